#pragma once
// The command table's vocabulary: what a body receives; the argument kinds are the one decoder's
// (arguments.h). The table itself (command_table.cpp) lists every command with its arguments, thread and body.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "host.h"
#include "reply.h"
#include "states.h"

namespace zorv {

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
