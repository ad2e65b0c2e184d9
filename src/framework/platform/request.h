#pragma once
// One call of the page as the framework hands it to the host's commands, and the handler that takes
// it. Both belong to the platform so the framework never needs to see the host's own types.

#include <functional>
#include <string>

#include "arguments.h"
#include "host.h"
#include "reply.h"

namespace zorv {

struct Request {
    std::string name;
    // The JSON text of the arguments, or a raw-bytes payload on which every keyed argument fails.
    RequestBody body;
    std::string window_label;
    ReplySink reply;
};

// The host's commands: false for a name it does not know. Whatever state the handler needs is
// bound into it by the program, so the framework never sees the host's types.
using CommandHandler = std::function<bool(Request& request, Host& host)>;

} // namespace zorv
