// The one table of the host's commands: name, thread, arguments in decoding order, body.
// No command name appears anywhere else in the host.

#include "command.h"
#include "file_reads.h"
#include "handoffs.h"
#include "listing.h"
#include "media_commands.h"
#include "office_fonts.h"
#include "page_log.h"
#include "place_groups.h"
#include "printing.h"
#include "watching.h"
#include "windows.h"

namespace zorv {

namespace {

using enum ArgKind;
using enum RunsOn;

const std::vector<CommandSpec> s_commands = {
    // File reads, the launch file and new windows.
    { "open_file", gui_thread, { { "path", string }, { "limit", optional_whole }, { "fromEnd", optional_bool } },
        open_file },
    { "choose_file", gui_thread, { { "path", string }, { "limit", optional_whole }, { "fromEnd", optional_bool } },
        choose_file },
    { "read_range", gui_thread, { { "path", string }, { "offset", whole }, { "length", whole } }, read_range },
    { "peek_file", gui_thread, { { "path", string }, { "limit", optional_whole } }, peek_file },
    { "launch_file", gui_thread, {}, launch_file },
    { "new_window", task, { { "path", optional_string } }, new_window },
    // Commands with nothing to do on this platform, and the page log.
    { "mac_menu", gui_thread, { { "menu", any_value } }, do_nothing },
    { "caption_max", gui_thread, { { "rect", optional_value }, { "look", optional_value } }, do_nothing },
    { "set_window_icon", gui_thread, { { "rgba", byte_list }, { "size", size32 } }, do_nothing },
    { "package_family", gui_thread, {}, do_nothing },
    { "legacy_settings", gui_thread, {}, do_nothing },
    { "page_log", gui_thread, { { "level", string }, { "text", string } }, page_log },
    // Folder listing, home places and the folder tree's roots.
    { "list_dir", gui_thread, { { "path", optional_string } }, list_dir },
    { "places", gui_thread, {}, places },
    { "tree_roots", task, {}, tree_roots },
    { "tree_quick", task, {}, tree_quick },
    // Sound and film of opened files.
    { "media_url", gui_thread, { { "path", string } }, media_url },
    // Printing through the web view, and the fonts of the Office suite's cache.
    { "printers", task, {}, printers },
    { "print_run", task, { { "options", object, check_wanted } }, print_run },
    { "print_preview", task, { { "options", object, check_wanted } }, print_preview },
    { "printer_preferences", task, { { "name", string } }, printer_preferences },
    { "office_font", task, { { "family", string } }, office_font },
    // Hand-offs to the desktop.
    { "show_in_folder", gui_thread, { { "path", string } }, show_in_folder },
    { "file_properties", gui_thread, { { "path", string } }, file_properties },
    { "network_list", task, { { "path", string } }, network_list },
    { "assoc_read", gui_thread, { { "exts", string_list } }, assoc_read },
    { "assoc_write", gui_thread, { { "want", string_list }, { "all", string_list } }, assoc_write },
    // Following the shown file on disk.
    { "watch_file", gui_thread, { { "path", string } }, watch_file },
};

} // namespace

std::span<const CommandSpec> command_table()
{
    return s_commands;
}

} // namespace zorv
