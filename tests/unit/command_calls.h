#pragma once
// Calls commands the way the page does, through the dispatcher and the command table, with a
// fake host that runs tasks inline and records what the commands asked of it.

#include <optional>
#include <string>

#include "dispatch.h"
#include "fake_host.h"

namespace zorv::fakes {

// A reply in one line: JSON text as it is, "error: " and the message, or "bytes: " and a count.
inline std::string reply_text(const Reply& reply)
{
    if (auto* json = std::get_if<JsonReply>(&reply))
        return json->text;
    if (auto* error = std::get_if<ErrorReply>(&reply))
        return "error: " + error->message;
    if (auto* bytes = std::get_if<BytesReply>(&reply))
        return "bytes: " + std::to_string(bytes->bytes.size());
    return "file reply";
}

class CommandCalls {
public:
    Allowed& allowed() { return m_states.allowed; }

    Reply call(const std::string& name, const std::string& arguments, const std::string& window = "main")
    {
        std::optional<Reply> got;
        Request request { name, arguments, window, ReplySink([&got](Reply reply) { got = std::move(reply); }) };
        if (!dispatch_command(request, m_states, host))
            return ErrorReply { "Command " + name + " not found" };
        return std::move(*got);
    }
    std::string text(const std::string& name, const std::string& arguments)
    {
        return reply_text(call(name, arguments));
    }

    testing::FakeHost host;

private:
    HostStates m_states;
};

} // namespace zorv::fakes
