/*
 * Decides which framework operations a page may call and which addresses the opener may open, from
 * fixed rules with no state. capability_admits combines three checks, all of which must pass: the
 * operation's exact name is in the granted list, the window label fits the label rule, and
 * is_app_origin accepts the page address. opener_may_open is a separate prefix test on the address
 * alone.
 */
#include "capability.h"

#include <algorithm>
#include <iterator>

namespace zorv {

namespace {

// Grouped as the framework groups its operations; the page itself uses only a few of them, but
// the capability grants what the program's pages may call, used or not.
constexpr std::string_view s_granted[] = {
    // application
    "app.name",
    "app.version",
    "app.identifier",
    "app.framework_version",
    "app.bundle_type",
    "app.register_listener",
    "app.remove_listener",
    "app.supports_multiple_windows",
    // events
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    // images
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // menus
    "menu.new",
    "menu.create_default",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.items",
    "menu.get",
    "menu.text",
    "menu.set_text",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.is_checked",
    "menu.set_checked",
    "menu.set_accelerator",
    "menu.set_icon",
    "menu.popup",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.set_as_mac_window_menu",
    "menu.set_as_mac_help_menu",
    // paths
    "path.resolve",
    "path.resolve_directory",
    "path.normalize",
    "path.join",
    "path.dirname",
    "path.extname",
    "path.basename",
    "path.is_absolute",
    // resources
    "resources.close",
    // tray
    "tray.new",
    "tray.get_by_id",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_icon_as_template",
    "tray.set_icon_with_template",
    "tray.set_menu",
    "tray.set_show_menu_on_left_click",
    "tray.set_temp_dir_path",
    "tray.set_title",
    "tray.set_tooltip",
    "tray.set_visible",
    // web views
    "webview.all",
    "webview.position",
    "webview.size",
    "webview.toggle_devtools",
    // windows: queries
    "window.title",
    "window.theme",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.scale_factor",
    "window.current_monitor",
    "window.primary_monitor",
    "window.available_monitors",
    "window.monitor_from_point",
    "window.cursor_position",
    "window.all",
    "window.is_always_on_top",
    "window.is_closable",
    "window.is_decorated",
    "window.is_enabled",
    "window.is_focused",
    "window.is_fullscreen",
    "window.is_maximizable",
    "window.is_maximized",
    "window.is_minimizable",
    "window.is_minimized",
    "window.is_resizable",
    "window.is_visible",
    "window.activity_name",
    "window.scene_identifier",
    // windows: actions
    "window.close",
    "window.minimize",
    "window.toggle_maximize",
    "window.toggle_maximize_from_drag",
    "window.start_dragging",
    "window.set_title",
    "window.set_focus",
    "window.set_fullscreen",
    // the file chooser only: no message boxes, confirmations or save dialog
    "dialog.open",
    // opening an address only, and only those of opener_may_open
    "opener.open_url",
};
// The count is checked at build time, so adding or removing a name without updating 101 stops the
// build.
static_assert(std::size(s_granted) == 101);

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing. Position 0 never throws.
bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::span<const std::string_view> granted_operations()
{
    return s_granted;
}

bool window_label_matches(std::string_view label)
{
    // "zorv-" alone matches, because the run may be empty. "Main" and "ZORV-x" do not, since the
    // comparison is exact.
    return label == "main" || starts_with(label, "zorv-");
}

bool capability_admits(std::string_view operation, std::string_view window_label, std::string_view page_uri)
{
    // A linear, exact, case-sensitive search over the 101 names. Because of the && order, the
    // label and origin checks run only for a granted name.
    return std::find(std::begin(s_granted), std::end(s_granted), operation) != std::end(s_granted)
        && window_label_matches(window_label) && is_app_origin(page_uri);
}

bool opener_may_open(std::string_view url)
{
    return starts_with(url, "https://") || starts_with(url, "http://") || starts_with(url, "mailto:")
        || starts_with(url, "ms-settings:");
}

} // namespace zorv
