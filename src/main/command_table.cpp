// The one table of the host's commands: name, thread, arguments in decoding order, body.
// No command name appears anywhere else in the host.

#include "command.h"
#include "file_reads.h"
#include "page_log.h"
#include "windows.h"

namespace zorv {

namespace {

using enum ArgKind;
using enum RunsOn;

const std::vector<CommandSpec> s_commands = {
    // File reads, the launch file and new windows.
    {"open_file", gui_thread, {{"path", string}, {"limit", optional_whole}, {"fromEnd", optional_bool}}, open_file},
    {"choose_file", gui_thread, {{"path", string}, {"limit", optional_whole}, {"fromEnd", optional_bool}}, choose_file},
    {"read_range", gui_thread, {{"path", string}, {"offset", whole}, {"length", whole}}, read_range},
    {"peek_file", gui_thread, {{"path", string}, {"limit", optional_whole}}, peek_file},
    {"launch_file", gui_thread, {}, launch_file},
    {"new_window", task, {{"path", optional_string}}, new_window},

    // Commands with nothing to do on this platform, and the page log.
    {"mac_menu", gui_thread, {{"menu", any_value}}, do_nothing},
    {"caption_max", gui_thread, {{"rect", optional_value}, {"look", optional_value}}, do_nothing},
    {"set_window_icon", gui_thread, {{"rgba", byte_list}, {"size", size32}}, do_nothing},
    {"package_family", gui_thread, {}, do_nothing},
    {"legacy_settings", gui_thread, {}, do_nothing},
    {"page_log", gui_thread, {{"level", string}, {"text", string}}, page_log},
};

}  // namespace

std::span<const CommandSpec> command_table()
{
    return s_commands;
}

}  // namespace zorv
