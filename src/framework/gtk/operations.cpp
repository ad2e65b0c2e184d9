// The bodies of the framework's own operations, reached by the page as "group.operation" once the
// capability has admitted the call; operation_table.cpp says which body answers which name, with
// which arguments. Groups that belong to other systems (tray, menus, images) have no body here.

#include <gdk/gdkwayland.h>

#include <algorithm>
#include <climits>
#include <map>

#include "app_impl.h"
#include "capability.h"
#include "dialog_options.h"
#include "operation_table.h"

namespace zorv {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Serialises on one line (indent -1) with non-ASCII text left as UTF-8. Invalid UTF-8 is replaced
// by U+FFFD instead of making the dump throw, so a bad string from GTK or the config still yields
// a reply.
Reply json_reply(const ordered_json& value)
{
    return JsonReply { value.dump(-1, ' ', false, json::error_handler_t::replace) };
}

// Null until the GtkWindow is realized. Every caller below checks for that before asking GDK
// anything.
GdkWindow* gdk_window_of(WindowRecord& window)
{
    return gtk_widget_get_window(GTK_WIDGET(window.window));
}

// A window that has no GDK window yet reports no state, so every flag reads false for it.
bool has_state(WindowRecord& window, GdkWindowState state)
{
    GdkWindow* gdk = gdk_window_of(window);
    return gdk && (gdk_window_get_state(gdk) & state);
}

// The integer factor between GTK's logical pixels and the device pixels the page is given. For
// example, 2 on a doubled display.
int scale_of(WindowRecord& window)
{
    return gtk_widget_get_scale_factor(GTK_WIDGET(window.window));
}

ordered_json position(int x, int y)
{
    return ordered_json { { "x", x }, { "y", y } };
}

ordered_json size(int width, int height)
{
    return ordered_json { { "width", width }, { "height", height } };
}

// GDK gives the monitor's area in logical pixels, and it is multiplied by the monitor's own scale.
// A 1920x1080 area at scale 2 reports size 3840x2160. A null monitor becomes JSON null, and a
// monitor without a model string gets a null name.
ordered_json monitor_record(GdkMonitor* monitor)
{
    if (!monitor)
        return nullptr;
    GdkRectangle area {};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return ordered_json { { "name", model ? json(model) : json(nullptr) },
        { "size", size(area.width * scale, area.height * scale) },
        { "position", position(area.x * scale, area.y * scale) }, { "scaleFactor", scale } };
}

// A coordinate of the page's as the int GDK takes; a double past int's range does not convert.
int clamped_int(double value)
{
    // Values past either end pin to INT_MIN or INT_MAX, so -3e10 gives INT_MIN. Values inside the
    // range truncate toward zero, so 12.7 gives 12.
    return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// An event's payload as JSON text; a missing or null payload is null.
std::string payload_text(const DecodedArgs& args, std::size_t index)
{
    // Dumping the parsed value again makes the text well-formed JSON for emit_to, with invalid
    // UTF-8 replaced rather than thrown on.
    const json* payload = args.value(index);
    return payload ? payload->dump(-1, ' ', false, json::error_handler_t::replace) : "null";
}

Reply answer(bool value)
{
    // The JSON literals are written out directly, with nothing to serialise.
    return JsonReply { value ? "true" : "false" };
}

// The web view fills the window, so its size is the window's inner size.
Reply view_size(WindowRecord& window)
{
    // The logical allocation is multiplied by the window's scale. An 800x600 view at scale 2
    // answers 1600x1200.
    int scale = scale_of(window);
    return json_reply(size(gtk_widget_get_allocated_width(GTK_WIDGET(window.view)) * scale,
        gtk_widget_get_allocated_height(GTK_WIDGET(window.view)) * scale));
}

// The window with the desktop's frame, in logical pixels.
GdkRectangle frame_of(WindowRecord& window)
{
    // Stays a zero rectangle while the window is unrealized, so outer position and size read as 0
    // then.
    GdkRectangle frame {};
    if (GdkWindow* gdk = gdk_window_of(window))
        gdk_window_get_frame_extents(gdk, &frame);
    return frame;
}

// A Wayland compositor tells a client nothing of where its windows or the pointer are on the
// screen: GDK's positions there are relative to the window's own surface, so they are refused
// rather than handed out as screen coordinates they are not.
bool screen_positions_known()
{
    // Tested on the default display, so a single check covers every window of the application.
    return !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
}

Reply window_position_unknown()
{
    // Answered as an error instead of a position, so the page never receives a made-up coordinate.
    return error_reply("Wayland does not tell programs where their windows are on the screen.");
}

// The pointer of the display's default seat, or null: a compositor may offer no seat at all (a
// headless one, or a kiosk without input), and GDK's seat calls do not survive a null seat.
GdkDevice* default_pointer()
{
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// Shared by window_is_resizable and window_is_maximizable, so a window that cannot be resized also
// reports that it cannot be maximized.
Reply resizable(WindowRecord& window)
{
    return answer(gtk_window_get_resizable(window.window));
}

// Decides from the state at the moment of the call, so two calls in a row ask for the original
// state again.
void toggle_maximize(WindowRecord& window)
{
    if (gtk_window_is_maximized(window.window))
        gtk_window_unmaximize(window.window);
    else
        gtk_window_maximize(window.window);
}

// A folder the page may name by a standard name.
std::optional<std::string> standard_folder(const std::string& name)
{
    // Built once on the first call. A name found here maps to an XDG user folder, which GLib may
    // not know; then the answer is nullopt, just as for an unknown name.
    static const std::map<std::string, GUserDirectory> user_dirs
        = { { "desktop", G_USER_DIRECTORY_DESKTOP }, { "document", G_USER_DIRECTORY_DOCUMENTS },
              { "download", G_USER_DIRECTORY_DOWNLOAD }, { "music", G_USER_DIRECTORY_MUSIC },
              { "picture", G_USER_DIRECTORY_PICTURES }, { "public", G_USER_DIRECTORY_PUBLIC_SHARE },
              { "template", G_USER_DIRECTORY_TEMPLATES }, { "video", G_USER_DIRECTORY_VIDEOS } };
    if (auto it = user_dirs.find(name); it != user_dirs.end()) {
        const char* dir = g_get_user_special_dir(it->second);
        return dir ? std::optional<std::string>(dir) : std::nullopt;
    }
    // The remaining names are GLib's base folders. Their strings are copied into the std::string
    // the optional holds.
    if (name == "home")
        return g_get_home_dir();
    if (name == "cache")
        return g_get_user_cache_dir();
    if (name == "config")
        return g_get_user_config_dir();
    if (name == "data")
        return g_get_user_data_dir();
    if (name == "runtime")
        return g_get_user_runtime_dir();
    if (name == "temp")
        return g_get_tmp_dir();
    return std::nullopt;
}

// Splits on '/', drops empty and "." segments, and lets ".." remove the name before it.
// "/a/./b/../c" gives "/a/c". In a relative path a leading ".." is kept, so "../x/.." gives "..".
// At the root of an absolute path it is dropped, so "/../a" gives "/a". An empty path gives ".".
std::string normalize_path(const std::string& path)
{
    if (path.empty())
        return ".";
    bool absolute = path.front() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The <= lets the last segment after the final slash be read. When find returns npos, end
    // becomes size(), start then moves past size() and the loop ends. For "a/" this reads "a" and
    // then an empty segment.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        // A ".." only removes a real name. When the list is empty or already ends in "..", a
        // relative path stacks another ".." and an absolute one drops it.
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // An absolute path with no names left comes out as "/", and a relative one comes out as ".".
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    return out.empty() ? "." : out;
}

// Empty parts are skipped, and one slash is inserted between pieces unless the text so far already
// ends in one. The result is then normalised. An absolute later part does not restart the path:
// {"a", "/b"} becomes "a//b" and then "a/b". {"/a/", "b", "../c"} gives "/a/c".
std::string join_paths(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += part;
    }
    return normalize_path(out);
}

// The last segment of the normalised path. "a/b/" gives "b", "/" gives an empty string, and ""
// gives ".".
std::string base_name(const std::string& path)
{
    std::string normal = normalize_path(path);
    auto slash = normal.rfind('/');
    return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

// One call's bodies, bound to the calling window; the table in operation_table.cpp says which
// body answers which operation.
class GtkOperations final : public OperationBodies {
public:
    // Built anew for each request by run_framework_operation. It holds only references, so it must
    // not outlive the app, the window or the request's reply.
    GtkOperations(GtkApp& app, WindowRecord& window, ReplySink& reply)
        : m_app(app)
        , m_window(window)
        , m_reply(reply)
    {
    }

    Answer app_name(const DecodedArgs& args) override;
    Answer app_version(const DecodedArgs& args) override;
    Answer app_identifier(const DecodedArgs& args) override;
    Answer app_framework_version(const DecodedArgs& args) override;
    Answer app_supports_multiple_windows(const DecodedArgs& args) override;
    Answer event_emit(const DecodedArgs& args) override;
    Answer event_emit_to(const DecodedArgs& args) override;
    Answer path_resolve(const DecodedArgs& args) override;
    Answer path_resolve_directory(const DecodedArgs& args) override;
    Answer path_normalize(const DecodedArgs& args) override;
    Answer path_join(const DecodedArgs& args) override;
    Answer path_dirname(const DecodedArgs& args) override;
    Answer path_extname(const DecodedArgs& args) override;
    Answer path_basename(const DecodedArgs& args) override;
    Answer path_is_absolute(const DecodedArgs& args) override;
    Answer webview_all(const DecodedArgs& args) override;
    Answer webview_position(const DecodedArgs& args) override;
    Answer webview_size(const DecodedArgs& args) override;
    Answer webview_toggle_devtools(const DecodedArgs& args) override;
    Answer window_title(const DecodedArgs& args) override;
    Answer window_theme(const DecodedArgs& args) override;
    Answer window_inner_position(const DecodedArgs& args) override;
    Answer window_outer_position(const DecodedArgs& args) override;
    Answer window_inner_size(const DecodedArgs& args) override;
    Answer window_outer_size(const DecodedArgs& args) override;
    Answer window_scale_factor(const DecodedArgs& args) override;
    Answer window_current_monitor(const DecodedArgs& args) override;
    Answer window_primary_monitor(const DecodedArgs& args) override;
    Answer window_available_monitors(const DecodedArgs& args) override;
    Answer window_monitor_from_point(const DecodedArgs& args) override;
    Answer window_cursor_position(const DecodedArgs& args) override;
    Answer window_all(const DecodedArgs& args) override;
    Answer window_is_always_on_top(const DecodedArgs& args) override;
    Answer window_is_closable(const DecodedArgs& args) override;
    Answer window_is_decorated(const DecodedArgs& args) override;
    Answer window_is_enabled(const DecodedArgs& args) override;
    Answer window_is_focused(const DecodedArgs& args) override;
    Answer window_is_fullscreen(const DecodedArgs& args) override;
    Answer window_is_maximizable(const DecodedArgs& args) override;
    Answer window_is_maximized(const DecodedArgs& args) override;
    Answer window_is_minimizable(const DecodedArgs& args) override;
    Answer window_is_minimized(const DecodedArgs& args) override;
    Answer window_is_resizable(const DecodedArgs& args) override;
    Answer window_is_visible(const DecodedArgs& args) override;
    Answer window_close(const DecodedArgs& args) override;
    Answer window_minimize(const DecodedArgs& args) override;
    Answer window_toggle_maximize(const DecodedArgs& args) override;
    Answer window_toggle_maximize_from_drag(const DecodedArgs& args) override;
    Answer window_start_dragging(const DecodedArgs& args) override;
    Answer window_set_title(const DecodedArgs& args) override;
    Answer window_set_focus(const DecodedArgs& args) override;
    Answer window_set_fullscreen(const DecodedArgs& args) override;
    Answer dialog_open(const DecodedArgs& args) override;
    Answer opener_open_url(const DecodedArgs& args) override;

private:
    GtkApp& m_app;
    WindowRecord& m_window;
    // The reply of this request. Only dialog_open takes it, by moving it out so the reply can be
    // sent later.
    ReplySink& m_reply;
};

// The three app_ bodies answer JSON strings read from the context's config.
GtkOperations::Answer GtkOperations::app_name(const DecodedArgs&)
{
    return json_reply(std::string(m_app.context().config.product_name));
}

GtkOperations::Answer GtkOperations::app_version(const DecodedArgs&)
{
    return json_reply(std::string(m_app.context().config.version_text));
}

GtkOperations::Answer GtkOperations::app_identifier(const DecodedArgs&)
{
    return json_reply(std::string(m_app.context().config.identifier));
}

// The WebKit library loaded at run time, as its three version numbers joined with dots.
GtkOperations::Answer GtkOperations::app_framework_version(const DecodedArgs&)
{
    return json_reply(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version())
        + "." + std::to_string(webkit_get_micro_version()));
}

GtkOperations::Answer GtkOperations::app_supports_multiple_windows(const DecodedArgs&)
{
    return answer(true);
}

// An empty label sends the event to every window. The payload travels as JSON text.
GtkOperations::Answer GtkOperations::event_emit(const DecodedArgs& args)
{
    m_app.emit_to({}, args.string(0), payload_text(args, 1));
    return json_null();
}

GtkOperations::Answer GtkOperations::event_emit_to(const DecodedArgs& args)
{
    const std::string& target = args.string(0);
    // An empty label would mean every window to emit_to; a target names one window.
    if (!target.empty())
        m_app.emit_to(target, args.string(1), payload_text(args, 2));
    // An empty target sends nothing but still answers null, so the page's call resolves either
    // way.
    return json_null();
}

// Starts from the process's current folder, which is copied before g_free releases GLib's string.
// An absolute part discards everything before it, and a relative part is appended; join_paths then
// normalises the result. With cwd "/home/u" and parts ["a", "/etc", "../x"], the list becomes
// ["/etc", "../x"] and the answer is "/etc/x". With no parts, the answer is the current folder.
GtkOperations::Answer GtkOperations::path_resolve(const DecodedArgs& args)
{
    gchar* cwd = g_get_current_dir();
    std::vector<std::string> parts = { cwd };
    g_free(cwd);
    for (const std::string& part : args.string_list(0)) {
        if (!part.empty() && part.front() == '/')
            parts = { part };
        else
            parts.push_back(part);
    }
    return json_reply(join_paths(parts));
}

// An unknown or unset folder is an error. With a missing or empty second argument the folder is
// answered exactly as GLib gives it, without normalising. Otherwise it is joined and normalised,
// so ("download", "x/../y.txt") gives the download folder plus "/y.txt".
GtkOperations::Answer GtkOperations::path_resolve_directory(const DecodedArgs& args)
{
    auto folder = standard_folder(args.string(0));
    if (!folder)
        return error_reply("unknown folder");
    std::string path = args.optional_string(1).value_or("");
    return json_reply(path.empty() ? *folder : join_paths({ *folder, path }));
}

GtkOperations::Answer GtkOperations::path_normalize(const DecodedArgs& args)
{
    return json_reply(normalize_path(args.string(0)));
}

GtkOperations::Answer GtkOperations::path_join(const DecodedArgs& args)
{
    return json_reply(join_paths(args.string_list(0)));
}

// Works on the normalised path. With no slash the answer is ".", with only the leading slash it is
// "/", and otherwise it is everything before the last slash. "/a/b/" gives "/a", "/a" gives "/",
// and "a" gives ".".
GtkOperations::Answer GtkOperations::path_dirname(const DecodedArgs& args)
{
    std::string normal = normalize_path(args.string(0));
    auto slash = normal.rfind('/');
    return json_reply(slash == std::string::npos ? "." : slash == 0 ? "/" : normal.substr(0, slash));
}

// The text after the last dot of the base name, without the dot. A name whose only dot is first
// counts as having none, so ".bashrc" gives "". "archive.tar.gz" gives "gz", and "a." gives "".
GtkOperations::Answer GtkOperations::path_extname(const DecodedArgs& args)
{
    std::string base = base_name(args.string(0));
    auto dot = base.rfind('.');
    return json_reply(dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1));
}

// The suffix is removed only when the name is longer than it. ("/x/file.txt", ".txt") gives
// "file", but ("/x/.txt", ".txt") keeps ".txt" so the answer is never empty through trimming.
GtkOperations::Answer GtkOperations::path_basename(const DecodedArgs& args)
{
    std::string base = base_name(args.string(0));
    std::string ext = args.optional_string(1).value_or("");
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
        base.resize(base.size() - ext.size());
    return json_reply(base);
}

// Judged on the raw string, not the normalised one: only a leading '/' counts.
GtkOperations::Answer GtkOperations::path_is_absolute(const DecodedArgs& args)
{
    const std::string& path = args.string(0);
    return answer(!path.empty() && path.front() == '/');
}

// Each window holds one web view, so both labels of every entry are the window's label.
GtkOperations::Answer GtkOperations::webview_all(const DecodedArgs&)
{
    ordered_json list = ordered_json::array();
    for (const auto& record : m_app.windows())
        list.push_back(ordered_json { { "label", record->label }, { "windowLabel", record->label } });
    return json_reply(list);
}

GtkOperations::Answer GtkOperations::webview_position(const DecodedArgs&)
{
    // The view fills its window from the top-left corner, so its position within the window is
    // always the origin.
    return json_reply(position(0, 0));
}

GtkOperations::Answer GtkOperations::webview_size(const DecodedArgs&)
{
    return view_size(m_window);
}

// Does nothing unless developer extras are on in the view's settings. The inspector counts as open
// when it is attached or has a web view of its own; then it is closed, and otherwise it is shown.
GtkOperations::Answer GtkOperations::webview_toggle_devtools(const DecodedArgs&)
{
    WebKitSettings* settings = webkit_web_view_get_settings(m_window.view);
    if (webkit_settings_get_enable_developer_extras(settings)) {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_window.view);
        if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector))
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
    }
    return json_null();
}

GtkOperations::Answer GtkOperations::window_title(const DecodedArgs&)
{
    // GTK gives null for a window whose title was never set, and that is answered as an empty
    // string.
    const char* title = gtk_window_get_title(m_window.window);
    return json_reply(title ? title : "");
}

GtkOperations::Answer GtkOperations::window_theme(const DecodedArgs&)
{
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    // g_object_get hands back its own copy of the theme name, which is freed below once it has
    // been tested.
    g_object_get(
        gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
    // Dark if the settings prefer a dark theme or the theme's name ends in "-dark", as in
    // "Name-dark".
    bool is_dark = dark || (theme && g_str_has_suffix(theme, "-dark"));
    g_free(theme);
    return json_reply(is_dark ? "dark" : "light");
}

GtkOperations::Answer GtkOperations::window_inner_position(const DecodedArgs&)
{
    if (!screen_positions_known())
        return window_position_unknown();
    int x = 0, y = 0;
    // The on-screen origin of the view's GDK window, in logical pixels. It stays 0,0 while the
    // view is unrealized, and is then multiplied by the window's scale.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window.view)))
        gdk_window_get_origin(gdk, &x, &y);
    int scale = scale_of(m_window);
    return json_reply(position(x * scale, y * scale));
}

GtkOperations::Answer GtkOperations::window_outer_position(const DecodedArgs&)
{
    if (!screen_positions_known())
        return window_position_unknown();
    // The top-left corner of the frame, so the desktop's decorations are included.
    GdkRectangle frame = frame_of(m_window);
    int scale = scale_of(m_window);
    return json_reply(position(frame.x * scale, frame.y * scale));
}

GtkOperations::Answer GtkOperations::window_inner_size(const DecodedArgs&)
{
    return view_size(m_window);
}

// Sizes do not depend on where the window sits, so unlike the positions this body answers on
// Wayland too. The frame's logical size is multiplied by the scale.
GtkOperations::Answer GtkOperations::window_outer_size(const DecodedArgs&)
{
    GdkRectangle frame = frame_of(m_window);
    int scale = scale_of(m_window);
    return json_reply(size(frame.width * scale, frame.height * scale));
}

GtkOperations::Answer GtkOperations::window_scale_factor(const DecodedArgs&)
{
    return json_reply(scale_of(m_window));
}

GtkOperations::Answer GtkOperations::window_current_monitor(const DecodedArgs&)
{
    GdkWindow* gdk = gdk_window_of(m_window);
    // A window not yet realized has no monitor, and the answer is null.
    return json_reply(
        gdk ? monitor_record(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk)) : nullptr);
}

GtkOperations::Answer GtkOperations::window_primary_monitor(const DecodedArgs&)
{
    // GDK may report no primary monitor, and monitor_record turns that into null.
    return json_reply(monitor_record(gdk_display_get_primary_monitor(gdk_display_get_default())));
}

GtkOperations::Answer GtkOperations::window_available_monitors(const DecodedArgs&)
{
    GdkDisplay* display = gdk_display_get_default();
    ordered_json list = ordered_json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        list.push_back(monitor_record(gdk_display_get_monitor(display, i)));
    return json_reply(list);
}

GtkOperations::Answer GtkOperations::window_monitor_from_point(const DecodedArgs& args)
{
    // The page's coordinates are device pixels, so they are divided by this window's scale before
    // GDK looks them up. At scale 2, (3000, 500) becomes (1500, 250), and integer division drops
    // any remainder.
    int scale = scale_of(m_window);
    int x = clamped_int(args.number(0)), y = clamped_int(args.number(1));
    return json_reply(
        monitor_record(gdk_display_get_monitor_at_point(gdk_display_get_default(), x / scale, y / scale)));
}

GtkOperations::Answer GtkOperations::window_cursor_position(const DecodedArgs&)
{
    // Wayland is refused first, then a display without a pointer. The logical position is
    // multiplied by this window's scale.
    if (!screen_positions_known())
        return error_reply("Wayland does not tell programs where the pointer is on the screen.");
    GdkDevice* pointer = default_pointer();
    if (!pointer)
        return error_reply("This display has no pointer.");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    int scale = scale_of(m_window);
    return json_reply(position(x * scale, y * scale));
}

GtkOperations::Answer GtkOperations::window_all(const DecodedArgs&)
{
    ordered_json list = ordered_json::array();
    for (const auto& record : m_app.windows())
        list.push_back(record->label);
    return json_reply(list);
}

GtkOperations::Answer GtkOperations::window_is_always_on_top(const DecodedArgs&)
{
    // Read from GDK's state flags, so an unrealized window reports false here as well as for
    // fullscreen and minimized.
    return answer(has_state(m_window, GDK_WINDOW_STATE_ABOVE));
}

GtkOperations::Answer GtkOperations::window_is_closable(const DecodedArgs&)
{
    // Closable is GTK's deletable property, and enabled, below, is the widget's sensitivity.
    return answer(gtk_window_get_deletable(m_window.window));
}

GtkOperations::Answer GtkOperations::window_is_decorated(const DecodedArgs&)
{
    return answer(gtk_window_get_decorated(m_window.window));
}

GtkOperations::Answer GtkOperations::window_is_enabled(const DecodedArgs&)
{
    return answer(gtk_widget_is_sensitive(GTK_WIDGET(m_window.window)));
}

GtkOperations::Answer GtkOperations::window_is_focused(const DecodedArgs&)
{
    // Focused means GTK counts the toplevel as active.
    return answer(gtk_window_is_active(m_window.window));
}

GtkOperations::Answer GtkOperations::window_is_fullscreen(const DecodedArgs&)
{
    return answer(has_state(m_window, GDK_WINDOW_STATE_FULLSCREEN));
}

GtkOperations::Answer GtkOperations::window_is_maximizable(const DecodedArgs&)
{
    return resizable(m_window);
}

GtkOperations::Answer GtkOperations::window_is_maximized(const DecodedArgs&)
{
    return answer(gtk_window_is_maximized(m_window.window));
}

GtkOperations::Answer GtkOperations::window_is_minimizable(const DecodedArgs&)
{
    // No property is consulted: every window reports that it can be minimized.
    return answer(true);
}

GtkOperations::Answer GtkOperations::window_is_minimized(const DecodedArgs&)
{
    return answer(has_state(m_window, GDK_WINDOW_STATE_ICONIFIED));
}

GtkOperations::Answer GtkOperations::window_is_resizable(const DecodedArgs&)
{
    return resizable(m_window);
}

GtkOperations::Answer GtkOperations::window_is_visible(const DecodedArgs&)
{
    return answer(gtk_widget_get_visible(GTK_WIDGET(m_window.window)));
}

GtkOperations::Answer GtkOperations::window_close(const DecodedArgs&)
{
    // Destroyed once this reply has gone out, so the page's call still resolves.
    GtkWindow* target = m_window.window;
    // The lambda captures nothing, so it converts to the plain callback GLib takes, and
    // G_SOURCE_REMOVE makes it run once. Destroying the window fires on_destroy in window.cpp,
    // which disconnects the view's handlers and calls forget_window for the record.
    g_idle_add(
        [](gpointer data) noexcept {
            gtk_widget_destroy(GTK_WIDGET(data));
            return G_SOURCE_REMOVE;
        },
        target);
    return json_null();
}

GtkOperations::Answer GtkOperations::window_minimize(const DecodedArgs&)
{
    gtk_window_iconify(m_window.window);
    return json_null();
}

GtkOperations::Answer GtkOperations::window_toggle_maximize(const DecodedArgs&)
{
    toggle_maximize(m_window);
    return json_null();
}

// Behaves exactly like window_toggle_maximize; nothing about the drag is used.
GtkOperations::Answer GtkOperations::window_toggle_maximize_from_drag(const DecodedArgs&)
{
    toggle_maximize(m_window);
    return json_null();
}

GtkOperations::Answer GtkOperations::window_start_dragging(const DecodedArgs&)
{
    // The device is handed to GDK itself: its plain move drag looks the default seat up again and
    // dies on a display without one.
    GdkDevice* pointer = default_pointer();
    GdkWindow* gdk = gdk_window_of(m_window);
    if (!pointer)
        return error_reply("This display has no pointer to move the window with.");
    if (!gdk)
        return error_reply("The window is not on the screen.");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The drag starts at the pointer's current logical position with button 1. It uses the time of
    // the event GTK is handling now.
    gdk_window_begin_move_drag_for_device(gdk, pointer, 1, x, y, gtk_get_current_event_time());
    return json_null();
}

GtkOperations::Answer GtkOperations::window_set_title(const DecodedArgs& args)
{
    gtk_window_set_title(m_window.window, args.string(0).c_str());
    return json_null();
}

GtkOperations::Answer GtkOperations::window_set_focus(const DecodedArgs&)
{
    gtk_window_present(m_window.window);
    return json_null();
}

GtkOperations::Answer GtkOperations::window_set_fullscreen(const DecodedArgs& args)
{
    // A missing flag counts as false and leaves fullscreen.
    if (args.optional_bool(0).value_or(false))
        gtk_window_fullscreen(m_window.window);
    else
        gtk_window_unfullscreen(m_window.window);
    return json_null();
}

GtkOperations::Answer GtkOperations::dialog_open(const DecodedArgs& args)
{
    // The decoder has read the options once already, so they read again.
    OpenOptions options;
    if (const json* value = args.value(0))
        options = read_open_options(*value).value();
    // The reply is moved into the file chooser, which now owns the answer. Returning nullopt tells
    // run_framework_operation to send nothing now.
    open_file_chooser(m_window, options, std::move(m_reply));
    return std::nullopt;
}

GtkOperations::Answer GtkOperations::opener_open_url(const DecodedArgs& args)
{
    const std::string& url = args.string(0);
    // The opener's address rule is applied before anything starts, and a refusal names the URL.
    if (!opener_may_open(url))
        return error_reply("Not allowed to open url " + url);
    auto opened = open_with_desktop(url);
    // Only a failure to start xdg-open is reported; the program is not waited for, so its own
    // outcome is never seen.
    if (!opened)
        return error_reply(opened.error().message);
    return json_null();
}
} // namespace

// Looks the name up in the operation table, then binds the bodies to this window and reply.
// run_operation decodes the body and calls the matching method. An answer it returns is sent at
// once; no answer means the body kept the reply and answers it later.
void run_framework_operation(GtkApp& app, WindowRecord& window, Request& request)
{
    const OperationSpec* spec = find_operation(request.name);
    if (!spec) {
        // The capability admits only names of the table; this is for a caller that skipped it.
        request.reply.send(ErrorReply { "Command " + request.name + " not allowed by ACL" });
        return;
    }
    GtkOperations bodies(app, window, request.reply);
    if (auto answer = run_operation(*spec, bodies, request.body))
        request.reply.send(std::move(*answer));
}

} // namespace zorv
