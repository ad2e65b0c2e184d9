// The one table of the host's commands: name, thread, arguments in decoding order, body.
// No command name appears anywhere else in the host.

#include "command.h"
#include "listing.h"
#include "page_log.h"
#include "place_groups.h"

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
    // Folder listing, home places and the folder tree's roots.
    {"list_dir", gui_thread, {{"path", optional_string}}, list_dir},
    {"places", gui_thread, {}, places},
    {"tree_roots", task, {}, tree_roots},
    {"tree_quick", task, {}, tree_quick},
};

}  // namespace

std::span<const CommandSpec> command_table()
{
    return s_commands;
}

}  // namespace zorv
