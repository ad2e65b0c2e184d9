/*
 * Reads and writes the JSON of the print commands: papers, printers, print options (Wanted) and
 * the outcome of a print (Done). The writers build ordered_json, so keys come out in the order
 * they are set, and invalid UTF-8 is replaced. The readers accept options either as an object
 * keyed by name or as an array by position in s_wanted_keys. Their errors name the field and the
 * kind of value found. The printer answer is a fallback worked out once from the locale variables
 * and then cached. print_run only asks the host to print the calling window and reports the
 * outcome, and print_preview only checks its options.
 */
#include "printing.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <glib.h>

namespace zorv {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string dump(const ordered_json& value)
{
    // Compact output with no indentation; invalid UTF-8 is replaced instead of throwing.
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Names a value in a reader's error; containers only by their kind, so an error stays short.
std::string describe(const json& value)
{
    if (value.is_structured() || value.is_null())
        return value.type_name();
    // Example: the string "x" is described as string `"x"`, and an array as just array.
    return std::string(value.type_name()) + " `" + value.dump(-1, ' ', false, json::error_handler_t::replace) + "`";
}

Error field_error(std::string_view key, const json& value, std::string_view expected)
{
    return make_error(
        "invalid type for `" + std::string(key) + "`: " + describe(value) + ", expected " + std::string(expected));
}

Result<std::string> read_string(const json& value, std::string_view key)
{
    if (!value.is_string())
        return field_error(key, value, "a string");
    return value.get<std::string>();
}

Result<bool> read_bool(const json& value, std::string_view key)
{
    if (!value.is_boolean())
        return field_error(key, value, "a boolean");
    return value.get<bool>();
}

// An integer literal within [min, max]; fractions and exponents are refused by their JSON type.
Result<std::int64_t> read_integer(
    const json& value, std::string_view key, std::int64_t min, std::int64_t max, std::string_view expected)
{
    // nlohmann stores a non-negative integer literal as unsigned, so this branch checks only the
    // upper bound; each caller here passes a negative min. A float such as 2.0 matches neither
    // branch and is refused.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(max))
            return static_cast<std::int64_t>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= min && n <= max)
            return n;
    }
    return field_error(key, value, expected);
}

Result<std::int64_t> read_i64(const json& value, std::string_view key)
{
    return read_integer(value, key, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
        "an integer in the signed 64-bit range");
}

// Leaves `out` untouched on error; the value is converted to the field's type on assignment.
template <class T, class U> Result<void> assign(Result<T> read, U& out)
{
    if (!read)
        return std::move(read).error();
    out = std::move(read).value();
    return {};
}

Result<Paper> paper_from(const json& id, const json& w, const json& h)
{
    Paper paper;
    // Fields are read in the order id, w, h, and the first one that fails is the one reported.
    ZORV_TRY(assign(read_string(id, "id"), paper.id));
    ZORV_TRY(assign(read_i64(w, "w"), paper.w));
    ZORV_TRY(assign(read_i64(h, "h"), paper.h));
    return paper;
}

// A key's index is both its position in the array form and its case in read_wanted_field, so
// adding a key means changing both.
constexpr std::array<std::string_view, 10> s_wanted_keys = { "deviceName", "toPdf", "sourceFile", "paper", "landscape",
    "pageRanges", "copies", "colour", "collate", "sides" };

Result<void> read_wanted_field(std::size_t index, const json& value, Wanted& wanted)
{
    std::string_view key = s_wanted_keys[index];
    switch (index) {
    case 0:
        return assign(read_string(value, key), wanted.device_name);
    case 1:
        return assign(read_bool(value, key), wanted.to_pdf);
    case 2:
        return assign(read_bool(value, key), wanted.source_file);
    // Errors from the paper reader are prefixed with "in `paper`: " so they still point at the
    // field.
    case 3: {
        auto paper = read_paper(value);
        if (!paper)
            return make_error("in `paper`: " + paper.error().message);
        wanted.paper = std::move(paper).value();
        return {};
    }
    case 4:
        return assign(read_bool(value, key), wanted.landscape);
    case 5:
        return assign(read_string(value, key), wanted.page_ranges);
    case 6:
        return assign(read_integer(value, key, std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max(), "an integer in the signed 32-bit range"),
            wanted.copies);
    case 7:
        return assign(read_bool(value, key), wanted.colour);
    case 8:
        return assign(read_bool(value, key), wanted.collate);
    // The default case is index 9, "sides".
    default:
        return assign(read_string(value, key), wanted.sides);
    }
}

ordered_json paper_json(const Paper& paper)
{
    ordered_json out = ordered_json::object();
    out["id"] = paper.id;
    out["w"] = paper.w;
    out["h"] = paper.h;
    return out;
}

ordered_json printer_json(const Printer& printer)
{
    ordered_json out = ordered_json::object();
    out["name"] = printer.name;
    out["display"] = printer.display;
    out["isDefault"] = printer.is_default;
    out["duplex"] = printer.duplex;
    out["colour"] = printer.colour;
    out["collate"] = printer.collate;
    out["maxCopies"] = printer.max_copies;
    out["defPaper"] = printer.def_paper;
    ordered_json papers = ordered_json::array();
    for (const Paper& paper : printer.papers)
        papers.push_back(paper_json(paper));
    out["papers"] = std::move(papers);
    return out;
}

// A variable counts for the locale only when it holds real text: "C" and "POSIX" name no
// region, and a value that is not UTF-8 cannot name one either.
bool names_a_locale(std::optional<std::string_view> value)
{
    return value && !value->empty() && *value != "C" && *value != "POSIX"
        && g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    // The four-iterator form makes texts of different lengths unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

// Regions that use Letter paper, written with a hyphen to match the region after '_' is replaced.
constexpr std::array<std::string_view, 13> s_letter_regions = { "en-US", "en-CA", "fr-CA", "es-MX", "es-CL", "es-CO",
    "es-VE", "en-PH", "es-DO", "es-GT", "es-NI", "es-PA", "es-PR" };

// An unset variable gives nothing, while a set but empty one gives an empty view; names_a_locale
// refuses both.
std::optional<std::string_view> environment(const char* name)
{
    if (const char* value = std::getenv(name))
        return std::string_view(value);
    return std::nullopt;
}

// Filled by the first call to fallback_printers and never cleared.
std::mutex s_printers_mutex;
std::optional<Printers> s_printers;

} // namespace

std::string write_paper(const Paper& paper)
{
    return dump(paper_json(paper));
}

std::string write_printer(const Printer& printer)
{
    return dump(printer_json(printer));
}

std::string write_printers(const Printers& printers)
{
    ordered_json out = ordered_json::object();
    ordered_json list = ordered_json::array();
    for (const Printer& printer : printers.printers)
        list.push_back(printer_json(printer));
    out["printers"] = std::move(list);
    out["fallbackPaper"] = printers.fallback_paper;
    // "native" is written only when true, never as false.
    if (printers.native)
        out["native"] = true;
    return dump(out);
}

std::string write_wanted(const Wanted& wanted)
{
    ordered_json out = ordered_json::object();
    out["deviceName"] = wanted.device_name;
    out["toPdf"] = wanted.to_pdf;
    out["sourceFile"] = wanted.source_file;
    // An absent paper is written as null, which read_paper accepts back.
    out["paper"] = wanted.paper ? paper_json(*wanted.paper) : ordered_json(nullptr);
    out["landscape"] = wanted.landscape;
    out["pageRanges"] = wanted.page_ranges;
    out["copies"] = wanted.copies;
    out["colour"] = wanted.colour;
    out["collate"] = wanted.collate;
    out["sides"] = wanted.sides;
    return dump(out);
}

std::string write_done(const Done& done)
{
    ordered_json out = ordered_json::object();
    out["ok"] = done.ok;
    // reason and saved appear only when they are set.
    if (done.reason)
        out["reason"] = *done.reason;
    if (done.saved)
        out["saved"] = *done.saved;
    return dump(out);
}

Result<std::optional<Paper>> read_paper(const json& value)
{
    if (value.is_null())
        return std::optional<Paper>();
    // An object must have all three keys, and extra keys are ignored. An array must be exactly id,
    // w, h in order, as in ["x", 1, 2].
    if (value.is_object()) {
        for (const char* key : { "id", "w", "h" })
            if (!value.contains(key))
                return make_error("missing field `" + std::string(key) + "`");
        auto paper = paper_from(value["id"], value["w"], value["h"]);
        if (!paper)
            return std::move(paper).error();
        return std::optional<Paper>(std::move(paper).value());
    }
    if (value.is_array()) {
        if (value.size() != 3)
            return make_error("invalid length " + std::to_string(value.size()) + ", expected a paper of 3 values");
        auto paper = paper_from(value[0], value[1], value[2]);
        if (!paper)
            return std::move(paper).error();
        return std::optional<Paper>(std::move(paper).value());
    }
    return make_error("invalid type: " + describe(value) + ", expected a paper as a map, a sequence of 3 or null");
}

Result<Wanted> read_wanted(const json& value)
{
    Wanted wanted;
    // In an object, unknown keys are ignored and missing ones keep Wanted's defaults. Checks run
    // in s_wanted_keys order, so the first bad field in that order is the one reported.
    if (value.is_object()) {
        for (std::size_t i = 0; i < s_wanted_keys.size(); ++i) {
            auto it = value.find(s_wanted_keys[i]);
            if (it != value.end())
                ZORV_TRY(read_wanted_field(i, *it, wanted));
        }
        return wanted;
    }
    // A shorter array sets only its leading fields; for example, two values set deviceName and
    // toPdf.
    if (value.is_array()) {
        if (value.size() > s_wanted_keys.size())
            return make_error("invalid length " + std::to_string(value.size()) + ", expected at most 10 values");
        for (std::size_t i = 0; i < value.size(); ++i)
            ZORV_TRY(read_wanted_field(i, value[i], wanted));
        return wanted;
    }
    return make_error("invalid type: " + describe(value) + ", expected print options as a map or a sequence");
}

std::string check_wanted(const json& value)
{
    auto wanted = read_wanted(value);
    // An empty string means the options are valid.
    return wanted ? std::string() : wanted.error().message;
}

// Takes the first of LC_PAPER, LC_ALL and LANG that names a locale, then cuts off the codeset and
// modifier. Example: "en_US.UTF-8" becomes "en-US" and gives NorthAmericaLetter. "de_DE" or a bare
// "en" gives ISOA4, and so does no usable variable, since the text stays empty.
std::string paper_for_locale(std::optional<std::string_view> lc_paper, std::optional<std::string_view> lc_all,
    std::optional<std::string_view> lang)
{
    std::string_view text;
    for (auto value : { lc_paper, lc_all, lang }) {
        if (names_a_locale(value)) {
            text = *value;
            break;
        }
    }
    text = text.substr(0, text.find_first_of(".@"));
    std::string region(text);
    std::replace(region.begin(), region.end(), '_', '-');
    for (std::string_view tag : s_letter_regions)
        if (equal_ignoring_ascii_case(region, tag))
            return "NorthAmericaLetter";
    return "ISOA4";
}

// The environment is read only on the first call; later changes to it are not seen.
Printers fallback_printers()
{
    {
        std::lock_guard lock(s_printers_mutex);
        if (s_printers)
            return *s_printers;
    }
    // Worked out unlocked: two first calls may both get here, and both store the same value.
    Printers fresh { {}, paper_for_locale(environment("LC_PAPER"), environment("LC_ALL"), environment("LANG")), true };
    {
        std::lock_guard lock(s_printers_mutex);
        s_printers = fresh;
    }
    return fresh;
}

Reply printers(const DecodedArgs&, CommandContext& context)
{
    std::optional<Printers> found;
    // When the pool does not run the job or it leaves nothing, the value is worked out on this
    // thread, so an answer is always given.
    if (!context.host.run_blocking([&found] { found = fallback_printers(); }) || !found)
        found = fallback_printers();
    return JsonReply { write_printers(*found) };
}

Reply print_run(const DecodedArgs& args, CommandContext& context)
{
    // The options were checked while decoding; nothing of them reaches the print operation.
    auto wanted = read_wanted(*args.value(0));
    if (!wanted)
        return error_reply(wanted.error().message);
    Done done;
    // Asks for the window that sent the command; a refusal's message becomes the reason, and saved
    // is never set here.
    auto queued = context.host.request_print(context.window_label);
    done.ok = queued.ok();
    if (!queued)
        done.reason = queued.error().message;
    return JsonReply { write_done(done) };
}

Reply print_preview(const DecodedArgs& args, CommandContext&)
{
    // Only checks the options; the answer is null whenever they read.
    auto wanted = read_wanted(*args.value(0));
    if (!wanted)
        return error_reply(wanted.error().message);
    return json_null();
}

Reply printer_preferences(const DecodedArgs&, CommandContext&)
{
    // Always refused, whatever the arguments.
    return error_reply("not on this system");
}

} // namespace zorv
