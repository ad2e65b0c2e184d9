#include "dispatch.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "command.h"

namespace zorv {

namespace {

using nlohmann::json;

std::string describe(const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
        return "integer `" + value.dump() + "`";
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
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        if (out <= max)
            return true;
        reason = out_of_range(value, expected);
        return false;
    }
    if (value.is_number_integer()) {
        // Only "-0" reads as a signed zero, and its value alone would name a valid 0.
        reason = value.get<std::int64_t>() == 0 ? "invalid value: negative zero `-0`, expected " + std::string(expected)
                                                : out_of_range(value, expected);
        return false;
    }
    reason = mismatch(value, expected);
    return false;
}

// Decodes one argument; on failure fills the reason and returns false. Values of the two
// any-value kinds and of objects are moved out of the parsed arguments rather than copied: a copy
// recurses once per nesting level, and the page may send arbitrarily deep JSON.
bool decode_one(const ArgSpec& spec, json* value, ArgValue& out, std::string& reason)
{
    bool optional = spec.kind == ArgKind::optional_string || spec.kind == ArgKind::optional_whole
        || spec.kind == ArgKind::optional_bool || spec.kind == ArgKind::optional_value;
    if (!value)
        return optional; // missing: absent for an optional argument, an error otherwise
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
    case ArgKind::size32: {
        std::uint64_t n = 0;
        if (!read_unsigned(*value, std::numeric_limits<std::uint32_t>::max(), n, reason, "u32"))
            return false;
        out = n;
        return true;
    }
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
            if (!read_unsigned(item, 255, n, reason, "u8"))
                return false;
            list.push_back(static_cast<std::uint8_t>(n));
        }
        out = std::move(list);
        return true;
    }
    case ArgKind::any_value:
    case ArgKind::optional_value:
        out = std::move(*value);
        return true;
    case ArgKind::object:
        // The command's reader decides what else it reads (a record may also come as a
        // sequence of its fields); null is never a record.
        if (value->is_null() || (!spec.reader && !value->is_object())) {
            reason = mismatch(*value, "an object");
            return false;
        }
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
    try {
        out = json::parse(text);
        return {};
    } catch (const json::exception& error) {
        // Parse errors and number overflows (an exponent past a double's range) alike.
        std::string_view what = error.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the description.
        if (auto end = what.find("] "); end != std::string_view::npos)
            what.remove_prefix(end + 2);
        return std::string(what);
    }
}

std::string argument_error(std::string_view key, std::string_view name, std::string_view reason)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + std::string(reason);
}

} // namespace

Result<std::vector<ArgValue>> decode_arguments(
    const CommandSpec& spec, const std::variant<std::string, std::vector<std::uint8_t>>& body)
{
    std::vector<ArgValue> values(spec.args.size());
    if (spec.args.empty())
        return values;

    if (std::holds_alternative<std::vector<std::uint8_t>>(body)) {
        const ArgSpec& first = spec.args.front();
        return make_error(argument_error(first.key, spec.name,
            "command " + std::string(spec.name) + " expected a value for key " + std::string(first.key)
                + " but the IPC call used a bytes payload"));
    }

    json arguments;
    if (std::string reason = parse_arguments(std::get<std::string>(body), arguments); !reason.empty())
        return make_error(argument_error(spec.args.front().key, spec.name, reason));
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
        const ArgSpec& arg = spec.args[i];
        json* value = nullptr;
        if (arguments.is_object()) {
            auto it = arguments.find(arg.key);
            if (it != arguments.end())
                value = &*it;
        }
        std::string reason;
        if (!decode_one(arg, value, values[i], reason)) {
            if (reason.empty())
                reason = "command " + std::string(spec.name) + " missing required key " + std::string(arg.key);
            return make_error(argument_error(arg.key, spec.name, reason));
        }
    }
    return values;
}

namespace {

template <class T>
T* state_for(const StateRegistry& states, std::string_view state_name, std::string_view command, std::string& missing)
{
    T* state = states.find<T>();
    if (!state && missing.empty())
        missing
            = "state not managed for field `" + std::string(state_name) + "` on command `" + std::string(command) + "`";
    return state;
}

// Decodes, fetches the states and runs the body; the one place a command's reply is sent.
void run_command(const CommandSpec& spec, Request& request, const StateRegistry& states, Host& host)
{
    auto decoded = decode_arguments(spec, request.body);
    if (!decoded) {
        request.reply.send(ErrorReply { decoded.error().message });
        return;
    }
    std::string missing;
    auto* allowed = state_for<Allowed>(states, "Allowed", spec.name, missing);
    auto* launch = state_for<Launch>(states, "Launch", spec.name, missing);
    auto* browsed = state_for<Browsed>(states, "Browsed", spec.name, missing);
    auto* watchers = state_for<Watchers>(states, "Watchers", spec.name, missing);
    if (!missing.empty()) {
        request.reply.send(ErrorReply { missing });
        return;
    }
    CommandContext context { spec.name, request.window_label, *allowed, *launch, *browsed, *watchers, host };
    DecodedArgs args(std::move(decoded).value());
    request.reply.send(spec.body(args, context));
}

} // namespace

bool dispatch_command(Request& request, const StateRegistry& states, Host& host)
{
    auto table = command_table();
    auto it
        = std::find_if(table.begin(), table.end(), [&](const CommandSpec& spec) { return spec.name == request.name; });
    if (it == table.end())
        return false;
    const CommandSpec& spec = *it;
    if (spec.runs_on == RunsOn::gui_thread) {
        run_command(spec, request, states, host);
        return true;
    }
    // Task commands move whole to a worker: nothing is decoded on the GUI thread.
    auto moved = std::make_shared<Request>(std::move(request));
    host.spawn_task([&spec, &states, &host, moved] { run_command(spec, *moved, states, host); });
    return true;
}

} // namespace zorv
