// The framework's own operations, reached by the page as "group.operation" once the capability
// has admitted the call. Groups that belong to other systems (tray, menus, images) have nothing to
// do here; queries that exist only on other systems answer null.

#include <gdk/gdkwayland.h>

#include <functional>
#include <map>

#include "app_impl.h"
#include "capability.h"

namespace zorv {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Operation = std::function<Reply(GtkApp&, WindowRecord&, const json&)>;

Reply json_reply(const ordered_json& value)
{
    return JsonReply { value.dump(-1, ' ', false, json::error_handler_t::replace) };
}

GdkWindow* gdk_window_of(WindowRecord& window)
{
    return gtk_widget_get_window(GTK_WIDGET(window.window));
}

bool has_state(WindowRecord& window, GdkWindowState state)
{
    GdkWindow* gdk = gdk_window_of(window);
    return gdk && (gdk_window_get_state(gdk) & state);
}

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

std::string string_arg(const json& args, const char* key)
{
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Reply not_here(GtkApp&, WindowRecord&, const json&)
{
    return error_reply("not on this system");
}

Reply null_answer(GtkApp&, WindowRecord&, const json&)
{
    return json_null();
}

Reply answer(bool value)
{
    return JsonReply { value ? "true" : "false" };
}

// The web view fills the window, so its size is the window's inner size.
Reply view_size(GtkApp&, WindowRecord& window, const json&)
{
    int scale = scale_of(window);
    return json_reply(size(gtk_widget_get_allocated_width(GTK_WIDGET(window.view)) * scale,
        gtk_widget_get_allocated_height(GTK_WIDGET(window.view)) * scale));
}

// The window with the desktop's frame, in logical pixels.
GdkRectangle frame_of(WindowRecord& window)
{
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
    return !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
}

Reply window_position_unknown()
{
    return error_reply("Wayland does not tell programs where their windows are on the screen.");
}

// The pointer of the display's default seat, or null: a compositor may offer no seat at all (a
// headless one, or a kiosk without input), and GDK's seat calls do not survive a null seat.
GdkDevice* default_pointer()
{
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

Reply resizable(GtkApp&, WindowRecord& window, const json&)
{
    return answer(gtk_window_get_resizable(window.window));
}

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
    static const std::map<std::string, GUserDirectory> user_dirs
        = { { "desktop", G_USER_DIRECTORY_DESKTOP }, { "document", G_USER_DIRECTORY_DOCUMENTS },
              { "download", G_USER_DIRECTORY_DOWNLOAD }, { "music", G_USER_DIRECTORY_MUSIC },
              { "picture", G_USER_DIRECTORY_PICTURES }, { "public", G_USER_DIRECTORY_PUBLIC_SHARE },
              { "template", G_USER_DIRECTORY_TEMPLATES }, { "video", G_USER_DIRECTORY_VIDEOS } };
    if (auto it = user_dirs.find(name); it != user_dirs.end()) {
        const char* dir = g_get_user_special_dir(it->second);
        return dir ? std::optional<std::string>(dir) : std::nullopt;
    }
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

std::string normalize_path(const std::string& path)
{
    if (path.empty())
        return ".";
    bool absolute = path.front() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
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
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    return out.empty() ? "." : out;
}

std::vector<std::string> string_list(const json& args, const char* key)
{
    std::vector<std::string> out;
    auto it = args.find(key);
    if (it != args.end() && it->is_array())
        for (const json& item : *it)
            if (item.is_string())
                out.push_back(item.get<std::string>());
    return out;
}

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

std::string base_name(const std::string& path)
{
    std::string normal = normalize_path(path);
    auto slash = normal.rfind('/');
    return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

const std::map<std::string, Operation, std::less<>>& operation_table()
{
    static const std::map<std::string, Operation, std::less<>> table = {
        // application
        { "app.name",
            [](GtkApp& app, WindowRecord&, const json&) {
                return json_reply(std::string(app.context().config.product_name));
            } },
        { "app.version",
            [](GtkApp& app, WindowRecord&, const json&) {
                return json_reply(std::string(app.context().config.version_text));
            } },
        { "app.identifier",
            [](GtkApp& app, WindowRecord&, const json&) {
                return json_reply(std::string(app.context().config.identifier));
            } },
        { "app.framework_version",
            [](GtkApp&, WindowRecord&, const json&) {
                return json_reply(std::to_string(webkit_get_major_version()) + "."
                    + std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()));
            } },
        { "app.bundle_type", null_answer },
        { "app.register_listener", null_answer },
        { "app.remove_listener", null_answer },
        { "app.supports_multiple_windows", [](GtkApp&, WindowRecord&, const json&) { return answer(true); } },
        // events: listeners are kept by the page itself, so the host only delivers
        { "event.listen", null_answer },
        { "event.unlisten", null_answer },
        { "event.emit",
            [](GtkApp& app, WindowRecord&, const json& args) {
                auto payload = args.find("payload");
                app.emit_to({}, string_arg(args, "event"), payload == args.end() ? "null" : payload->dump());
                return json_null();
            } },
        { "event.emit_to",
            [](GtkApp& app, WindowRecord&, const json& args) {
                auto payload = args.find("payload");
                std::string target = string_arg(args, "target");
                // An empty label would mean every window to emit_to; a target names one window.
                if (!target.empty())
                    app.emit_to(target, string_arg(args, "event"), payload == args.end() ? "null" : payload->dump());
                return json_null();
            } },
        // paths
        { "path.resolve",
            [](GtkApp&, WindowRecord&, const json& args) {
                gchar* cwd = g_get_current_dir();
                std::vector<std::string> parts = { cwd };
                g_free(cwd);
                for (std::string& part : string_list(args, "paths")) {
                    if (!part.empty() && part.front() == '/')
                        parts = { part };
                    else
                        parts.push_back(part);
                }
                return json_reply(join_paths(parts));
            } },
        { "path.resolve_directory",
            [](GtkApp&, WindowRecord&, const json& args) -> Reply {
                auto folder = standard_folder(string_arg(args, "directory"));
                if (!folder)
                    return error_reply("unknown folder");
                std::string path = string_arg(args, "path");
                return json_reply(path.empty() ? *folder : join_paths({ *folder, path }));
            } },
        { "path.normalize",
            [](GtkApp&, WindowRecord&, const json& args) {
                return json_reply(normalize_path(string_arg(args, "path")));
            } },
        { "path.join",
            [](GtkApp&, WindowRecord&, const json& args) {
                return json_reply(join_paths(string_list(args, "paths")));
            } },
        { "path.dirname",
            [](GtkApp&, WindowRecord&, const json& args) {
                std::string normal = normalize_path(string_arg(args, "path"));
                auto slash = normal.rfind('/');
                return json_reply(slash == std::string::npos ? "." : slash == 0 ? "/" : normal.substr(0, slash));
            } },
        { "path.extname",
            [](GtkApp&, WindowRecord&, const json& args) {
                std::string base = base_name(string_arg(args, "path"));
                auto dot = base.rfind('.');
                return json_reply(dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1));
            } },
        { "path.basename",
            [](GtkApp&, WindowRecord&, const json& args) {
                std::string base = base_name(string_arg(args, "path"));
                std::string ext = string_arg(args, "ext");
                if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
                    base.resize(base.size() - ext.size());
                return json_reply(base);
            } },
        { "path.is_absolute",
            [](GtkApp&, WindowRecord&, const json& args) {
                std::string path = string_arg(args, "path");
                return answer(!path.empty() && path.front() == '/');
            } },
        { "resources.close", null_answer },
        // web views: one per window
        { "webview.all",
            [](GtkApp& app, WindowRecord&, const json&) {
                ordered_json list = ordered_json::array();
                for (const auto& record : app.windows())
                    list.push_back(ordered_json { { "label", record->label }, { "windowLabel", record->label } });
                return json_reply(list);
            } },
        { "webview.position", [](GtkApp&, WindowRecord&, const json&) { return json_reply(position(0, 0)); } },
        { "webview.size", view_size },
        { "webview.toggle_devtools",
            [](GtkApp&, WindowRecord& window, const json&) {
                WebKitSettings* settings = webkit_web_view_get_settings(window.view);
                if (webkit_settings_get_enable_developer_extras(settings)) {
                    WebKitWebInspector* inspector = webkit_web_view_get_inspector(window.view);
                    if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector))
                        webkit_web_inspector_close(inspector);
                    else
                        webkit_web_inspector_show(inspector);
                }
                return json_null();
            } },
        // windows: queries
        { "window.title",
            [](GtkApp&, WindowRecord& window, const json&) {
                const char* title = gtk_window_get_title(window.window);
                return json_reply(title ? title : "");
            } },
        { "window.theme",
            [](GtkApp&, WindowRecord&, const json&) {
                gboolean dark = FALSE;
                gchar* theme = nullptr;
                g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name",
                    &theme, nullptr);
                bool is_dark = dark || (theme && g_str_has_suffix(theme, "-dark"));
                g_free(theme);
                return json_reply(is_dark ? "dark" : "light");
            } },
        { "window.inner_position",
            [](GtkApp&, WindowRecord& window, const json&) {
                if (!screen_positions_known())
                    return window_position_unknown();
                int x = 0, y = 0;
                if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.view)))
                    gdk_window_get_origin(gdk, &x, &y);
                int scale = scale_of(window);
                return json_reply(position(x * scale, y * scale));
            } },
        { "window.outer_position",
            [](GtkApp&, WindowRecord& window, const json&) {
                if (!screen_positions_known())
                    return window_position_unknown();
                GdkRectangle frame = frame_of(window);
                int scale = scale_of(window);
                return json_reply(position(frame.x * scale, frame.y * scale));
            } },
        { "window.inner_size", view_size },
        { "window.outer_size",
            [](GtkApp&, WindowRecord& window, const json&) {
                GdkRectangle frame = frame_of(window);
                int scale = scale_of(window);
                return json_reply(size(frame.width * scale, frame.height * scale));
            } },
        { "window.scale_factor",
            [](GtkApp&, WindowRecord& window, const json&) { return json_reply(scale_of(window)); } },
        { "window.current_monitor",
            [](GtkApp&, WindowRecord& window, const json&) {
                GdkWindow* gdk = gdk_window_of(window);
                return json_reply(
                    gdk ? monitor_record(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk)) : nullptr);
            } },
        { "window.primary_monitor",
            [](GtkApp&, WindowRecord&, const json&) {
                return json_reply(monitor_record(gdk_display_get_primary_monitor(gdk_display_get_default())));
            } },
        { "window.available_monitors",
            [](GtkApp&, WindowRecord&, const json&) {
                GdkDisplay* display = gdk_display_get_default();
                ordered_json list = ordered_json::array();
                for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                    list.push_back(monitor_record(gdk_display_get_monitor(display, i)));
                return json_reply(list);
            } },
        { "window.monitor_from_point",
            [](GtkApp&, WindowRecord& window, const json& args) {
                int scale = scale_of(window);
                int x = args.value("x", 0), y = args.value("y", 0);
                return json_reply(
                    monitor_record(gdk_display_get_monitor_at_point(gdk_display_get_default(), x / scale, y / scale)));
            } },
        { "window.cursor_position",
            [](GtkApp&, WindowRecord& window, const json&) {
                if (!screen_positions_known())
                    return error_reply("Wayland does not tell programs where the pointer is on the screen.");
                GdkDevice* pointer = default_pointer();
                if (!pointer)
                    return error_reply("This display has no pointer.");
                int x = 0, y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                int scale = scale_of(window);
                return json_reply(position(x * scale, y * scale));
            } },
        { "window.all",
            [](GtkApp& app, WindowRecord&, const json&) {
                ordered_json list = ordered_json::array();
                for (const auto& record : app.windows())
                    list.push_back(record->label);
                return json_reply(list);
            } },
        // Nothing in the program keeps a window above others.
        { "window.is_always_on_top",
            [](GtkApp&, WindowRecord& window, const json&) {
                return answer(has_state(window, GDK_WINDOW_STATE_ABOVE));
            } },
        { "window.is_closable",
            [](GtkApp&, WindowRecord& window, const json&) {
                return answer(gtk_window_get_deletable(window.window));
            } },
        { "window.is_decorated",
            [](GtkApp&, WindowRecord& window, const json&) {
                return answer(gtk_window_get_decorated(window.window));
            } },
        { "window.is_enabled",
            [](GtkApp&, WindowRecord& window, const json&) {
                return answer(gtk_widget_is_sensitive(GTK_WIDGET(window.window)));
            } },
        { "window.is_focused",
            [](GtkApp&, WindowRecord& window, const json&) { return answer(gtk_window_is_active(window.window)); } },
        { "window.is_fullscreen",
            [](GtkApp&, WindowRecord& window, const json&) {
                return answer(has_state(window, GDK_WINDOW_STATE_FULLSCREEN));
            } },
        { "window.is_maximizable", resizable },
        { "window.is_maximized",
            [](GtkApp&, WindowRecord& window, const json&) { return answer(gtk_window_is_maximized(window.window)); } },
        { "window.is_minimizable", [](GtkApp&, WindowRecord&, const json&) { return answer(true); } },
        { "window.is_minimized",
            [](GtkApp&, WindowRecord& window, const json&) {
                return answer(has_state(window, GDK_WINDOW_STATE_ICONIFIED));
            } },
        { "window.is_resizable", resizable },
        { "window.is_visible",
            [](GtkApp&, WindowRecord& window, const json&) {
                return answer(gtk_widget_get_visible(GTK_WIDGET(window.window)));
            } },
        { "window.activity_name", null_answer },
        { "window.scene_identifier", null_answer },
        // windows: actions
        { "window.close",
            [](GtkApp&, WindowRecord& window, const json&) {
                // Destroyed once this reply has gone out, so the page's call still resolves.
                GtkWindow* target = window.window;
                g_idle_add(
                    [](gpointer data) noexcept {
                        gtk_widget_destroy(GTK_WIDGET(data));
                        return G_SOURCE_REMOVE;
                    },
                    target);
                return json_null();
            } },
        { "window.minimize",
            [](GtkApp&, WindowRecord& window, const json&) {
                gtk_window_iconify(window.window);
                return json_null();
            } },
        { "window.toggle_maximize",
            [](GtkApp&, WindowRecord& window, const json&) {
                toggle_maximize(window);
                return json_null();
            } },
        { "window.toggle_maximize_from_drag",
            [](GtkApp&, WindowRecord& window, const json&) {
                toggle_maximize(window);
                return json_null();
            } },
        { "window.start_dragging",
            [](GtkApp&, WindowRecord& window, const json&) {
                // The device is handed to GDK itself: its plain move drag looks the default seat up
                // again and dies on a display without one.
                GdkDevice* pointer = default_pointer();
                GdkWindow* gdk = gdk_window_of(window);
                if (!pointer)
                    return error_reply("This display has no pointer to move the window with.");
                if (!gdk)
                    return error_reply("The window is not on the screen.");
                int x = 0, y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                gdk_window_begin_move_drag_for_device(gdk, pointer, 1, x, y, gtk_get_current_event_time());
                return json_null();
            } },
        { "window.set_title",
            [](GtkApp&, WindowRecord& window, const json& args) {
                gtk_window_set_title(window.window, string_arg(args, "title").c_str());
                return json_null();
            } },
        { "window.set_focus",
            [](GtkApp&, WindowRecord& window, const json&) {
                gtk_window_present(window.window);
                return json_null();
            } },
        { "window.set_fullscreen",
            [](GtkApp&, WindowRecord& window, const json& args) {
                auto value = args.find("value");
                if (value != args.end() && value->is_boolean() && value->get<bool>())
                    gtk_window_fullscreen(window.window);
                else
                    gtk_window_unfullscreen(window.window);
                return json_null();
            } },
        // the opener: only addresses of the capability's patterns
        { "opener.open_url",
            [](GtkApp&, WindowRecord&, const json& args) -> Reply {
                std::string url = string_arg(args, "url");
                if (!opener_may_open(url))
                    return error_reply("Not allowed to open url " + url);
                auto opened = open_with_desktop(url);
                if (!opened)
                    return error_reply(opened.error().message);
                return json_null();
            } },
    };
    return table;
}

} // namespace

void run_dialog_operation(
    GtkApp& app, WindowRecord& window, const std::string& name, const nlohmann::json& args, ReplySink& reply);

void run_framework_operation(
    GtkApp& app, WindowRecord& window, const std::string& name, const std::string& arguments_json, ReplySink reply)
{
    json args = json::parse(arguments_json, nullptr, false);
    if (!args.is_object())
        args = json::object();
    if (name.starts_with("dialog.")) {
        run_dialog_operation(app, window, name, args, reply);
        return;
    }
    if (name.starts_with("tray.") || name.starts_with("menu.") || name.starts_with("image.")) {
        reply.send(not_here(app, window, args));
        return;
    }
    const auto& table = operation_table();
    auto it = table.find(name);
    if (it == table.end()) {
        reply.send(json_null());
        return;
    }
    reply.send(it->second(app, window, args));
}

} // namespace zorv
