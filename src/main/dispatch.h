#pragma once
// The command dispatcher: matches a request against the command table, decodes its arguments and
// runs its body inline or as a task, so that every accepted request gets exactly one reply.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "command.h"
#include "host.h"
#include "reply.h"
#include "state_registry.h"

namespace zorv {

struct Request {
    std::string name;
    // The JSON text of the arguments, or a raw-bytes payload on which every keyed argument fails.
    std::variant<std::string, std::vector<std::uint8_t>> body;
    std::string window_label;
    ReplySink reply;
};

// Called on the GUI thread, once per request. Returns false, leaving the reply unsent, for a name
// outside the table; the framework then answers "Command {name} not found".
// Decodes a command's arguments in table order; the error is the whole argument-error string.
Result<std::vector<ArgValue>> decode_arguments(
    const CommandSpec& spec, const std::variant<std::string, std::vector<std::uint8_t>>& body);

bool dispatch_command(Request& request, const StateRegistry& states, Host& host);

} // namespace zorv
