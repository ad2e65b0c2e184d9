// Windows: one GtkWindow with one web view each, its scripts, and the web view's rules for
// navigation, new windows, drops and the end of its web process.

#include <cstdio>

#include "app_impl.h"
#include "asset_service.h"
#include "capability.h"
#include "drops.h"
#include "page_scripts.h"

namespace zorv {

namespace {

void add_script(WebKitUserContentManager* manager, std::string_view source)
{
    std::string text(source);
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

std::string label_script(const std::string& label)
{
    nlohmann::json text = label;
    return "window.zorvNative&&window.zorvNative.__setLabel&&window.zorvNative.__setLabel("
        + text.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

bool is_web_address(std::string_view uri)
{
    return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:");
}

// The main frame never leaves the application origin: web addresses go to the desktop (after the
// capability's address check), everything else is refused. New-window requests open nothing; the
// opener's click rule has already sent the links it takes.
gboolean on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) noexcept
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (is_app_origin(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The policy admits no frames, so every navigation asked for here is the main frame's.
    if (is_web_address(uri) && opener_may_open(uri))
        (void)open_with_desktop(std::string(uri));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// WebKit would load a dropped file as the page; the drop is taken here and handed to the page as
// an event instead. Data asked for by WebKit during the drag's motion passes through untouched.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) noexcept
{
    auto* record = static_cast<WindowRecord*>(data);
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    if (!g_list_find(gdk_drag_context_list_targets(context), GDK_ATOM_TO_POINTER(uri_list)))
        return FALSE;
    record->drop_pending = true;
    record->drop_x = x;
    record->drop_y = y;
    gtk_drag_get_data(widget, context, uri_list, time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
    guint time, gpointer data) noexcept
{
    auto* record = static_cast<WindowRecord*>(data);
    if (!record->drop_pending)
        return;
    record->drop_pending = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const guchar* bytes = gtk_selection_data_get_data(selection);
    gint length = gtk_selection_data_get_length(selection);
    std::vector<std::string> paths;
    if (bytes && length > 0)
        paths = dropped_paths(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty())
        record->app->emit_to(record->label, drop_event, drop_payload(paths, record->drop_x, record->drop_y));
}

// A web process that ends takes the page with it and leaves the window blank; the page is loaded
// again in a new one, unless it keeps ending. Only we could end it through the API, and we never do.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) noexcept
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    auto* record = static_cast<WindowRecord*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory" : "it crashed";
    RestartLimit& limit = record->page_restarts;
    if (!limit.admit(RestartLimit::Clock::now())) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit.within()).count();
        std::fprintf(stderr,
            "Zorv: the page of window %s ended again (%s); after %d reloads within %lld s it is not loaded again.\n",
            record->label.c_str(), why, limit.most(), static_cast<long long>(seconds));
        return;
    }
    std::fprintf(stderr, "Zorv: the page of window %s ended (%s); it is loaded again.\n", record->label.c_str(), why);
    webkit_web_view_reload(view);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept
{
    return nullptr;
}

void on_destroy(GtkWidget*, gpointer data) noexcept
{
    auto* record = static_cast<WindowRecord*>(data);
    for (gulong handler : record->view_handlers)
        g_signal_handler_disconnect(record->view, handler);
    record->view_handlers.clear();
    record->app->forget_window(record);
}

} // namespace

Result<WindowRecord*> create_window(GtkApp& app, const WindowOptions& options)
{
    if (app.find_window(options.label))
        return make_error("a window with the label " + options.label + " already exists");

    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The page API first, then the plug-ins' start-up scripts, then the window's own.
    add_script(manager.get(), scripts::page_api);
    add_script(manager.get(), scripts::dialog_api);
    add_script(manager.get(), scripts::opener_api);
    add_script(manager.get(), label_script(options.label));
    add_script(manager.get(), scripts::dialog_init);
    add_script(manager.get(), scripts::opener_init);
    for (const std::string& script : options.init_scripts)
        add_script(manager.get(), script);

    auto record = std::make_unique<WindowRecord>();
    record->app = &app;
    record->label = options.label;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    if (options.min_width > 0 || options.min_height > 0) {
        GdkGeometry geometry {};
        geometry.min_width = options.min_width;
        geometry.min_height = options.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager", manager.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    record->window = GTK_WINDOW(window);
    record->view = view;

    WindowRecord* owned = app.add_window(std::move(record));
    owned->view_handlers = {
        g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), owned),
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), owned),
        g_signal_connect(view, "create", G_CALLBACK(on_create), owned),
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), owned),
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), owned),
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), owned),
    };
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), owned);

    std::string uri = std::string(app_origin) + "/" + options.page;
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_show_all(window);
    return owned;
}

} // namespace zorv
