/*
 * Decodes the arguments a page sends with a command. decode_arguments refuses a bytes payload, and
 * parse_arguments screens the text for NUL bytes and, through json_depth, for deep nesting before
 * nlohmann parses it. decode_arguments then looks up each ArgSpec's key in order, and decode_one
 * converts that key's value by its kind into the matching slot of an ArgValue vector. The first
 * failure stops decoding and becomes one argument-error string; describe, mismatch and
 * out_of_range give the reason's wording. The field readers serve object readers and phrase their
 * errors per field.
 */
#include "arguments.h"

#include <limits>

namespace zorv {

namespace {

using nlohmann::json;

// Names the JSON type and, for scalars, the value: 5 gives "integer `5`" and "a" gives the quoted,
// escaped "string "a"". Invalid UTF-8 in a string is replaced rather than thrown on. Arrays and
// objects give only their kind.
std::string describe(const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case json::value_t::string:
        return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

// "invalid type" is for a value of the wrong JSON type; out_of_range's "invalid value" is for the
// right type outside the range, e.g. "invalid value: integer `300`, expected u8".
std::string mismatch(const json& value, std::string_view expected)
{
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string out_of_range(const json& value, std::string_view expected)
{
    return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

// Reads an unsigned integer literal no greater than max. Fractions, exponents and negatives are
// refused by their JSON type, whatever their value (5.0 included).
bool read_unsigned(
    const json& value, std::uint64_t max, std::uint64_t& out, std::string& reason, std::string_view expected)
{
    // nlohmann stores every non-negative integer literal as unsigned, so this branch sees all of
    // them.
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        if (out <= max)
            return true;
        reason = out_of_range(value, expected);
        return false;
    }
    // Only negative integer literals reach this branch, each refused as out of range.
    if (value.is_number_integer()) {
        // Only "-0" reads as a signed zero, and its value alone would name a valid 0.
        reason = value.get<std::int64_t>() == 0 ? "invalid value: negative zero `-0`, expected " + std::string(expected)
                                                : out_of_range(value, expected);
        return false;
    }
    // Floats, 5.0 among them, and non-numbers get a type mismatch.
    reason = mismatch(value, expected);
    return false;
}

bool is_optional(ArgKind kind)
{
    return kind == ArgKind::optional_string || kind == ArgKind::optional_whole || kind == ArgKind::optional_bool
        || kind == ArgKind::optional_value || kind == ArgKind::optional_object;
}

// Decodes one argument; on failure fills the reason and returns false. Values of the two
// any-value kinds and of objects are moved out of the parsed arguments rather than copied.
bool decode_one(const ArgSpec& spec, json* value, ArgValue& out, std::string& reason)
{
    // An optional kind decides two cases below: a missing key and a null value both leave out as
    // std::monostate, so present() reports false.
    bool optional = is_optional(spec.kind);
    // A required key that is missing returns false with an empty reason; decode_arguments then
    // words it as a missing required key.
    if (!value)
        return optional; // missing: absent for an optional argument, an error otherwise
    // For optional_value and optional_object, null is absent; any_value stores null as a JSON
    // value, and object refuses it below.
    if (value->is_null() && optional)
        return true;

    switch (spec.kind) {
    case ArgKind::string:
    case ArgKind::optional_string:
        if (!value->is_string()) {
            reason = mismatch(*value, "a string");
            return false;
        }
        out = value->get<std::string>();
        return true;
    case ArgKind::whole:
    case ArgKind::optional_whole: {
        std::uint64_t n = 0;
        if (!read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), n, reason, "u64"))
            return false;
        out = n;
        return true;
    }
    // Stored as a u64 like whole, but capped at the 32-bit maximum: 4294967296 is refused as out
    // of range.
    case ArgKind::size32: {
        std::uint64_t n = 0;
        if (!read_unsigned(*value, std::numeric_limits<std::uint32_t>::max(), n, reason, "u32"))
            return false;
        out = n;
        return true;
    }
    case ArgKind::number:
        if (!value->is_number()) {
            reason = mismatch(*value, "f64");
            return false;
        }
        // Signed and unsigned integers are accepted too and converted to double.
        out = value->get<double>();
        return true;
    case ArgKind::optional_bool:
        if (!value->is_boolean()) {
            reason = mismatch(*value, "a boolean");
            return false;
        }
        out = value->get<bool>();
        return true;
    case ArgKind::string_list: {
        if (!value->is_array()) {
            reason = mismatch(*value, "a sequence");
            return false;
        }
        std::vector<std::string> list;
        list.reserve(value->size());
        // The first non-string item fails the whole argument; the reason describes the item but
        // not its position.
        for (const json& item : *value) {
            if (!item.is_string()) {
                reason = mismatch(item, "a string");
                return false;
            }
            list.push_back(item.get<std::string>());
        }
        out = std::move(list);
        return true;
    }
    case ArgKind::byte_list: {
        if (!value->is_array()) {
            reason = mismatch(*value, "a sequence");
            return false;
        }
        std::vector<std::uint8_t> list;
        list.reserve(value->size());
        for (const json& item : *value) {
            std::uint64_t n = 0;
            // [1, 256] fails with "invalid value: integer `256`, expected u8"; -1 fails as out of
            // range and 1.0 as a type mismatch.
            if (!read_unsigned(item, 255, n, reason, "u8"))
                return false;
            list.push_back(static_cast<std::uint8_t>(n));
        }
        out = std::move(list);
        return true;
    }
    case ArgKind::any_value:
    case ArgKind::optional_value:
        // Moving is possible because the parsed arguments are a local of decode_arguments and are
        // discarded once decoding ends.
        out = std::move(*value);
        return true;
    case ArgKind::object:
    case ArgKind::optional_object:
        // The reader decides what else it reads (a record may also come as a sequence of its
        // fields); null is never a record.
        if (value->is_null() || (!spec.reader && !value->is_object())) {
            reason = mismatch(*value, "an object");
            return false;
        }
        // The reader runs before the move, so it checks the value in place; a non-empty string is
        // its failure reason.
        if (spec.reader) {
            reason = spec.reader(*value);
            if (!reason.empty())
                return false;
        }
        out = std::move(*value);
        return true;
    }
    return false;
}

// Parses the argument text; returns the parser's description of the fault, empty on success.
// Text that is JSON but not an object is accepted: every key is then missing.
std::string parse_arguments(const std::string& text, json& out)
{
    // The JSON reader takes a NUL byte for the end of its input; in JSON text it is never valid.
    if (auto nul = text.find('\0'); nul != std::string::npos)
        return "syntax error at byte " + std::to_string(nul + 1) + ": a NUL byte is not JSON text";
    // Passing the limit lets the scan stop at the first level past it: 513 nested "[" are refused
    // here, before the recursive parser sees them.
    if (json_depth(text, max_argument_depth) > max_argument_depth)
        return "nested deeper than " + std::to_string(max_argument_depth) + " arrays and objects";
    try {
        out = json::parse(text);
        return {};
    } catch (const json::exception& error) {
        // Parse errors and number overflows (an exponent past a double's range) alike.
        std::string_view what = error.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the description.
        if (auto end = what.find("] "); end != std::string_view::npos)
            what.remove_prefix(end + 2);
        // The returned description is non-empty, which the caller takes as failure.
        return std::string(what);
    }
}

// Unlike mismatch, the message names the field, so a caller can tell which member of a record was
// wrong.
Error field_error(std::string_view key, const json& value, std::string_view expected)
{
    return make_error(
        "invalid type for `" + std::string(key) + "`: " + describe(value) + ", expected " + std::string(expected));
}

} // namespace

// A single pass over bytes. Inside a string a backslash escapes the next byte, so \" does not end
// it. Brackets in strings are skipped: "[[]]" gives 2 and "\"[[\"" gives 0. Nothing else is
// validated.
std::size_t json_depth(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                // Returning at once keeps the scan short on hostile input; the result past the
                // limit is then limit + 1.
                if (deepest > limit)
                    return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::string argument_error(std::string_view key, std::string_view name, std::string_view reason)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + std::string(reason);
}

Result<DecodedArgs> decode_arguments(std::string_view name, std::span<const ArgSpec> args, const RequestBody& body)
{
    // One value per spec, all starting as std::monostate; index i of DecodedArgs answers for
    // args[i].
    std::vector<ArgValue> values(args.size());
    // A command without arguments accepts any body, bytes or text that is not JSON alike, since
    // nothing is parsed.
    if (args.empty())
        return DecodedArgs(std::move(values));

    if (std::holds_alternative<std::vector<std::uint8_t>>(body)) {
        const ArgSpec& first = args.front();
        return make_error(argument_error(first.key, name,
            "command " + std::string(name) + " expected a value for key " + std::string(first.key)
                + " but the IPC call used a bytes payload"));
    }

    json arguments;
    // A parse failure is reported against the first key, since no single argument is at fault.
    if (std::string reason = parse_arguments(std::get<std::string>(body), arguments); !reason.empty())
        return make_error(argument_error(args.front().key, name, reason));
    for (std::size_t i = 0; i < args.size(); ++i) {
        const ArgSpec& arg = args[i];
        json* value = nullptr;
        // For JSON that is not an object every key stays missing: "[]" leaves an optional argument
        // absent and fails a required one.
        if (arguments.is_object()) {
            auto it = arguments.find(arg.key);
            if (it != arguments.end())
                value = &*it;
        }
        std::string reason;
        // Decoding stops at the first failing argument; later arguments are not checked.
        if (!decode_one(arg, value, values[i], reason)) {
            if (reason.empty())
                reason = "command " + std::string(name) + " missing required key " + std::string(arg.key);
            return make_error(argument_error(arg.key, name, reason));
        }
    }
    return DecodedArgs(std::move(values));
}

Result<bool> read_bool_field(const json& value, std::string_view key)
{
    // The caller passes a field already found; null fails here like any other wrong type, e.g.
    // "invalid type for `name`: null, expected a boolean".
    if (!value.is_boolean())
        return field_error(key, value, "a boolean");
    return value.get<bool>();
}

Result<std::string> read_string_field(const json& value, std::string_view key)
{
    if (!value.is_string())
        return field_error(key, value, "a string");
    return value.get<std::string>();
}

Result<std::vector<std::string>> read_string_list_field(const json& value, std::string_view key)
{
    if (!value.is_array())
        return field_error(key, value, "a sequence of strings");
    std::vector<std::string> out;
    out.reserve(value.size());
    // As with string_list, one non-string item fails the whole field, and the error names the
    // field, not the item's position.
    for (const json& item : value) {
        if (!item.is_string())
            return field_error(key, item, "a string");
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace zorv
