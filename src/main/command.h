#pragma once
// The command table's vocabulary: argument kinds, decoded arguments, what a body receives.
// The table itself (command_table.cpp) lists every command with its arguments, thread and body.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.h"
#include "reply.h"
#include "states.h"

namespace zorv {

enum class ArgKind {
    string,
    optional_string,
    whole, // 0 ..= 2^64 - 1
    optional_whole,
    optional_bool,
    size32, // 0 ..= 2^32 - 1
    string_list,
    byte_list, // integers 0 ..= 255
    any_value, // any JSON value, null included
    optional_value, // any JSON value but null; null counts as absent
    object, // read field by field by the command's own reader
};

// A decoded argument: absent (std::monostate) for an optional argument that was not given.
using ArgValue = std::variant<std::monostate, std::string, std::uint64_t, bool, std::vector<std::string>,
    std::vector<std::uint8_t>, nlohmann::json>;

// For ArgKind::object: checks the value and returns the mismatch's description, empty when it
// reads. The command's body reads the value again from the decoded JSON.
using ObjectReader = std::string (*)(const nlohmann::json& value);

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    ObjectReader reader = nullptr;
};

enum class RunsOn { gui_thread, task };

// Everything a body may use. The calling window's label comes from the channel itself, never
// from anything the page sends.
struct CommandContext {
    std::string_view name;
    std::string window_label;
    Allowed& allowed;
    Launch& launch;
    Browsed& browsed;
    Watchers& watchers;
    Host& host;
};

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

private:
    std::vector<ArgValue> m_values;
};

using CommandBody = Reply (*)(const DecodedArgs& args, CommandContext& context);

struct CommandSpec {
    std::string_view name;
    RunsOn runs_on;
    std::vector<ArgSpec> args;
    CommandBody body;
};

// Every command of the host, in one table.
std::span<const CommandSpec> command_table();

} // namespace zorv
