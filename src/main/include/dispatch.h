#pragma once
// The command dispatcher: matches a request against the command table, decodes its arguments and
// runs its body inline or as a task, so that every accepted request gets exactly one reply.

#include "request.h"
#include "states.h"

namespace zorv {

// Called on the GUI thread, once per request. Returns false, leaving the reply unsent, for a name
// outside the table; the framework then answers "Command {name} not found". The states outlive
// every task the dispatcher starts: main() owns them for the whole run.
bool dispatch_command(Request& request, HostStates& states, Host& host);

} // namespace zorv
