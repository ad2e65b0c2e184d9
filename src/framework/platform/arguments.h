#pragma once
// The one decoder of the page's arguments, for the host's commands and the framework's own
// operations alike: argument kinds, the decoded values, and the argument error's form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace zorv {

enum class ArgKind {
    string,
    optional_string,
    whole, // 0 ..= 2^64 - 1
    optional_whole,
    optional_bool,
    size32, // 0 ..= 2^32 - 1
    number, // any JSON number, signed or with a fraction, read as a double
    string_list,
    byte_list, // integers 0 ..= 255
    any_value, // any JSON value, null included
    optional_value, // any JSON value but null; null counts as absent
    object, // read field by field by its own reader
    optional_object, // as object; missing or null counts as absent
};

// A decoded argument: absent (std::monostate) for an optional argument that was not given.
using ArgValue = std::variant<std::monostate, std::string, std::uint64_t, bool, double, std::vector<std::string>,
    std::vector<std::uint8_t>, nlohmann::json>;

// For the object kinds: checks the value and returns the mismatch's description, empty when it
// reads. The body reads the value again from the decoded JSON.
using ObjectReader = std::string (*)(const nlohmann::json& value);

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    ObjectReader reader = nullptr;
};

// The arguments as the page sent them: JSON text, or a raw-bytes payload on which every keyed
// argument fails.
using RequestBody = std::variant<std::string, std::vector<std::uint8_t>>;

// Argument text nested deeper than this is refused before anything walks it: the host copies and
// writes page values with recursion as deep as the value, and a stack is not a limit.
inline constexpr std::size_t max_argument_depth = 512;

class DecodedArgs {
public:
    explicit DecodedArgs(std::vector<ArgValue> values)
        : m_values(std::move(values))
    {
    }

    const std::string& string(std::size_t i) const { return std::get<std::string>(m_values.at(i)); }
    std::optional<std::string> optional_string(std::size_t i) const
    {
        if (auto* s = std::get_if<std::string>(&m_values.at(i)))
            return *s;
        return std::nullopt;
    }
    std::uint64_t whole(std::size_t i) const { return std::get<std::uint64_t>(m_values.at(i)); }
    std::optional<std::uint64_t> optional_whole(std::size_t i) const
    {
        if (auto* n = std::get_if<std::uint64_t>(&m_values.at(i)))
            return *n;
        return std::nullopt;
    }
    std::optional<bool> optional_bool(std::size_t i) const
    {
        if (auto* b = std::get_if<bool>(&m_values.at(i)))
            return *b;
        return std::nullopt;
    }
    double number(std::size_t i) const { return std::get<double>(m_values.at(i)); }
    const std::vector<std::string>& string_list(std::size_t i) const
    {
        return std::get<std::vector<std::string>>(m_values.at(i));
    }
    const std::vector<std::uint8_t>& byte_list(std::size_t i) const
    {
        return std::get<std::vector<std::uint8_t>>(m_values.at(i));
    }
    const nlohmann::json* value(std::size_t i) const { return std::get_if<nlohmann::json>(&m_values.at(i)); }
    bool present(std::size_t i) const { return !std::holds_alternative<std::monostate>(m_values.at(i)); }
    std::size_t size() const { return m_values.size(); }

private:
    std::vector<ArgValue> m_values;
};

// Decodes the arguments of the command or operation `name` in the order of `args`; the error is
// the whole argument-error string, for the first argument that fails.
Result<DecodedArgs> decode_arguments(std::string_view name, std::span<const ArgSpec> args, const RequestBody& body);

// "invalid args `{key}` for command `{name}`: {reason}"
std::string argument_error(std::string_view key, std::string_view name, std::string_view reason);

// The deepest nesting of arrays and objects in JSON text, counted without recursion and without
// parsing; brackets inside strings do not count. Stops counting once past `limit`.
std::size_t json_depth(std::string_view text, std::size_t limit);

// Field readers for object readers: a field that is present must have its type (null is none of
// them); the error names the field.
Result<bool> read_bool_field(const nlohmann::json& value, std::string_view key);
Result<std::string> read_string_field(const nlohmann::json& value, std::string_view key);
Result<std::vector<std::string>> read_string_list_field(const nlohmann::json& value, std::string_view key);

} // namespace zorv
