#include "dispatch.h"

#include <algorithm>
#include <memory>

#include "command.h"

namespace zorv {

namespace {

// Decodes, then runs the body with the states; the one place a command's reply is sent.
void run_command(const CommandSpec& spec, Request& request, HostStates& states, Host& host)
{
    auto decoded = decode_arguments(spec.name, spec.args, request.body);
    if (!decoded) {
        request.reply.send(ErrorReply { decoded.error().message });
        return;
    }
    CommandContext context { spec.name, request.window_label, states.allowed, states.launch, states.browsed,
        states.watchers, host };
    request.reply.send(spec.body(*decoded, context));
}

} // namespace

bool dispatch_command(Request& request, HostStates& states, Host& host)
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
