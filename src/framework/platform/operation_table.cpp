/*
 * Keeps the single list of the framework's operations and answers from it: the whole table, the
 * row of a name, and the reply to one call. A caller looks a name up with find_operation and
 * passes the row, the window-bound OperationBodies and the request body to run_operation.
 * run_operation never reads the row's grant, so whether a refused row may run is decided before it
 * is called. Arguments are decoded against the row first; then a row with a body dispatches
 * through its member pointer, and a row without one answers from its stub.
 */
#include "operation_table.h"

#include <algorithm>

#include "dialog_options.h"

namespace zorv {

namespace {

using enum ArgKind;
using enum Grant;
using enum Stub;
using B = OperationBodies;

// Grouped as the framework groups its operations. The capability grants what the program's
// pages may call, used or not; the refused rows are names the page API offers but the capability
// denies, kept here so the page API and this table list the same names.
const std::vector<OperationSpec> s_operations = {
    // application
    { "app.name", granted, {}, &B::app_name },
    { "app.version", granted, {}, &B::app_version },
    { "app.identifier", granted, {}, &B::app_identifier },
    { "app.framework_version", granted, {}, &B::app_framework_version },
    { "app.bundle_type", granted, {} },
    { "app.register_listener", granted, { { "event", string } } },
    { "app.remove_listener", granted, { { "event", string } } },
    { "app.supports_multiple_windows", granted, {}, &B::app_supports_multiple_windows },
    // events: listeners are kept by the page itself, so the host only delivers
    { "event.listen", granted, { { "event", string }, { "id", whole } } },
    { "event.unlisten", granted, { { "event", string }, { "id", whole } } },
    { "event.emit", granted, { { "event", string }, { "payload", optional_value } }, &B::event_emit },
    { "event.emit_to", granted, { { "target", string }, { "event", string }, { "payload", optional_value } },
        &B::event_emit_to },
    // images
    { "image.new", granted, {}, nullptr, not_here },
    { "image.from_bytes", granted, {}, nullptr, not_here },
    { "image.from_path", granted, {}, nullptr, not_here },
    { "image.rgba", granted, {}, nullptr, not_here },
    { "image.size", granted, {}, nullptr, not_here },
    // menus
    { "menu.new", granted, {}, nullptr, not_here },
    { "menu.create_default", granted, {}, nullptr, not_here },
    { "menu.append", granted, {}, nullptr, not_here },
    { "menu.prepend", granted, {}, nullptr, not_here },
    { "menu.insert", granted, {}, nullptr, not_here },
    { "menu.remove", granted, {}, nullptr, not_here },
    { "menu.remove_at", granted, {}, nullptr, not_here },
    { "menu.items", granted, {}, nullptr, not_here },
    { "menu.get", granted, {}, nullptr, not_here },
    { "menu.text", granted, {}, nullptr, not_here },
    { "menu.set_text", granted, {}, nullptr, not_here },
    { "menu.is_enabled", granted, {}, nullptr, not_here },
    { "menu.set_enabled", granted, {}, nullptr, not_here },
    { "menu.is_checked", granted, {}, nullptr, not_here },
    { "menu.set_checked", granted, {}, nullptr, not_here },
    { "menu.set_accelerator", granted, {}, nullptr, not_here },
    { "menu.set_icon", granted, {}, nullptr, not_here },
    { "menu.popup", granted, {}, nullptr, not_here },
    { "menu.set_as_app_menu", granted, {}, nullptr, not_here },
    { "menu.set_as_window_menu", granted, {}, nullptr, not_here },
    { "menu.set_as_mac_window_menu", granted, {}, nullptr, not_here },
    { "menu.set_as_mac_help_menu", granted, {}, nullptr, not_here },
    // paths
    { "path.resolve", granted, { { "paths", string_list } }, &B::path_resolve },
    { "path.resolve_directory", granted, { { "directory", string }, { "path", optional_string } },
        &B::path_resolve_directory },
    { "path.normalize", granted, { { "path", string } }, &B::path_normalize },
    { "path.join", granted, { { "paths", string_list } }, &B::path_join },
    { "path.dirname", granted, { { "path", string } }, &B::path_dirname },
    { "path.extname", granted, { { "path", string } }, &B::path_extname },
    { "path.basename", granted, { { "path", string }, { "ext", optional_string } }, &B::path_basename },
    { "path.is_absolute", granted, { { "path", string } }, &B::path_is_absolute },
    // resources
    { "resources.close", granted, {} },
    // tray
    { "tray.new", granted, {}, nullptr, not_here },
    { "tray.get_by_id", granted, {}, nullptr, not_here },
    { "tray.remove_by_id", granted, {}, nullptr, not_here },
    { "tray.set_icon", granted, {}, nullptr, not_here },
    { "tray.set_icon_as_template", granted, {}, nullptr, not_here },
    { "tray.set_icon_with_template", granted, {}, nullptr, not_here },
    { "tray.set_menu", granted, {}, nullptr, not_here },
    { "tray.set_show_menu_on_left_click", granted, {}, nullptr, not_here },
    { "tray.set_temp_dir_path", granted, {}, nullptr, not_here },
    { "tray.set_title", granted, {}, nullptr, not_here },
    { "tray.set_tooltip", granted, {}, nullptr, not_here },
    { "tray.set_visible", granted, {}, nullptr, not_here },
    // web views: one per window
    { "webview.all", granted, {}, &B::webview_all },
    { "webview.position", granted, {}, &B::webview_position },
    { "webview.size", granted, {}, &B::webview_size },
    { "webview.toggle_devtools", granted, {}, &B::webview_toggle_devtools },
    // windows: queries
    { "window.title", granted, {}, &B::window_title },
    { "window.theme", granted, {}, &B::window_theme },
    { "window.inner_position", granted, {}, &B::window_inner_position },
    { "window.outer_position", granted, {}, &B::window_outer_position },
    { "window.inner_size", granted, {}, &B::window_inner_size },
    { "window.outer_size", granted, {}, &B::window_outer_size },
    { "window.scale_factor", granted, {}, &B::window_scale_factor },
    { "window.current_monitor", granted, {}, &B::window_current_monitor },
    { "window.primary_monitor", granted, {}, &B::window_primary_monitor },
    { "window.available_monitors", granted, {}, &B::window_available_monitors },
    { "window.monitor_from_point", granted, { { "x", number }, { "y", number } }, &B::window_monitor_from_point },
    { "window.cursor_position", granted, {}, &B::window_cursor_position },
    { "window.all", granted, {}, &B::window_all },
    { "window.is_always_on_top", granted, {}, &B::window_is_always_on_top },
    { "window.is_closable", granted, {}, &B::window_is_closable },
    { "window.is_decorated", granted, {}, &B::window_is_decorated },
    { "window.is_enabled", granted, {}, &B::window_is_enabled },
    { "window.is_focused", granted, {}, &B::window_is_focused },
    { "window.is_fullscreen", granted, {}, &B::window_is_fullscreen },
    { "window.is_maximizable", granted, {}, &B::window_is_maximizable },
    { "window.is_maximized", granted, {}, &B::window_is_maximized },
    { "window.is_minimizable", granted, {}, &B::window_is_minimizable },
    { "window.is_minimized", granted, {}, &B::window_is_minimized },
    { "window.is_resizable", granted, {}, &B::window_is_resizable },
    { "window.is_visible", granted, {}, &B::window_is_visible },
    { "window.activity_name", granted, {} },
    { "window.scene_identifier", granted, {} },
    // windows: actions
    { "window.close", granted, {}, &B::window_close },
    { "window.minimize", granted, {}, &B::window_minimize },
    { "window.toggle_maximize", granted, {}, &B::window_toggle_maximize },
    { "window.toggle_maximize_from_drag", granted, {}, &B::window_toggle_maximize_from_drag },
    { "window.start_dragging", granted, {}, &B::window_start_dragging },
    { "window.set_title", granted, { { "title", string } }, &B::window_set_title },
    { "window.set_focus", granted, {}, &B::window_set_focus },
    { "window.set_fullscreen", granted, { { "value", optional_bool } }, &B::window_set_fullscreen },
    // the file chooser only: no message boxes, confirmations or save dialog
    { "dialog.open", granted, { { "options", optional_object, check_open_options } }, &B::dialog_open },
    { "dialog.save", refused, {}, nullptr, not_here },
    { "dialog.message", refused, {}, nullptr, not_here },
    { "dialog.ask", refused, {}, nullptr, not_here },
    { "dialog.confirm", refused, {}, nullptr, not_here },
    // opening an address only, and only those of opener_may_open; which program opens it is the
    // desktop's choice
    { "opener.open_url", granted, { { "url", string }, { "with", optional_string } }, &B::opener_open_url },
    { "opener.open_path", refused, {}, nullptr, not_here },
    { "opener.reveal_item_in_dir", refused, {}, nullptr, not_here },
};

} // namespace

// Views the namespace-scope vector, which is built once and lives until the program ends, so the
// span stays valid for every caller; rows come in the order they are written, grouped as the page
// API groups them.
std::span<const OperationSpec> operation_table()
{
    return s_operations;
}

const OperationSpec* find_operation(std::string_view name)
{
    // A linear scan with exact, case-sensitive comparison: "window.title" matches, while
    // "Window.title" or the bare prefix "window" find nothing. Should two rows share a name, the
    // first one written wins, and each lookup costs at most one comparison per row.
    auto it = std::find_if(
        s_operations.begin(), s_operations.end(), [name](const OperationSpec& spec) { return spec.name == name; });
    // The pointer points into the static vector and never dangles; it is null for an unknown name,
    // which the caller has to check because run_operation takes the row by reference.
    return it == s_operations.end() ? nullptr : &*it;
}

OperationBodies::Answer run_operation(const OperationSpec& spec, OperationBodies& bodies, const RequestBody& body)
{
    // Decoding comes first for every row, so even a row with no body, or with a not_here stub,
    // rejects arguments that do not fit its ArgSpec list; for "dialog.open" the ArgSpec names
    // check_open_options as the reader of the optional options object.
    auto decoded = decode_arguments(spec.name, spec.args, body);
    // A decoding failure becomes an ErrorReply carrying only the decoder's message, so the page's
    // call rejects with that text and no body runs.
    if (!decoded)
        return ErrorReply { decoded.error().message };
    // Rows without a body answer at once from their stub: "menu.new" is not_here and answers the
    // error "not on this system", while "app.bundle_type" keeps the default null_answer and
    // answers JSON null. A refused row such as "dialog.save" also has no body and is not_here, so
    // it answers the same error if it gets this far.
    if (!spec.body)
        return spec.stub == Stub::not_here ? error_reply("not on this system") : json_null();
    // Calls the row's member pointer on bodies, which dispatches to the implementation bound to
    // the calling window, with the decoded arguments. The Answer is returned as it is: an empty
    // one means the body kept the reply sink and answers later, as the file chooser does, so
    // nothing is answered here.
    return (bodies.*spec.body)(*decoded);
}

} // namespace zorv
