// The one table of the host's commands: name, thread, arguments in decoding order, body.
// No command name appears anywhere else in the host.

#include "command.h"
#include "media_commands.h"
#include "page_log.h"

namespace zorv {

namespace {

using enum ArgKind;
using enum RunsOn;

const std::vector<CommandSpec> s_commands = {
    {"mac_menu", gui_thread, {{"menu", any_value}}, do_nothing},
    {"caption_max", gui_thread, {{"rect", optional_value}, {"look", optional_value}}, do_nothing},
    {"set_window_icon", gui_thread, {{"rgba", byte_list}, {"size", size32}}, do_nothing},
    {"package_family", gui_thread, {}, do_nothing},
    {"legacy_settings", gui_thread, {}, do_nothing},
    {"page_log", gui_thread, {{"level", string}, {"text", string}}, page_log},
    // Media
    {"media_url", gui_thread, {{"path", string}}, media_url},
};

}  // namespace

std::span<const CommandSpec> command_table()
{
    return s_commands;
}

}  // namespace zorv
