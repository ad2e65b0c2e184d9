#pragma once
// Internal to the GTK framework: the application, its windows and the GUI-thread helper.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "gobject_ptr.h"
#include "restart_limit.h"
#include "task_pool.h"

namespace zorv {

class GtkApp;

// Work from other threads reaches the GUI thread only through this.
void run_on_gui(std::function<void()> work);

struct WindowRecord {
    GtkApp* app = nullptr;
    std::string label;
    GtkWindow* window = nullptr; // owned by GTK's toplevel list until destroyed
    WebKitWebView* view = nullptr;
    std::vector<gulong> view_handlers;
    // Reloads after the web process ended: a few, then the window is left as it is.
    RestartLimit page_restarts { 3, std::chrono::seconds(30) };
    // Set between a drop and the arrival of its data.
    bool drop_pending = false;
    int drop_x = 0;
    int drop_y = 0;
};

class GtkApp final : public App, public Application {
public:
    GtkApp(AppContext context, std::vector<std::string> arguments, CommandHandler handler, SetupHook setup);
    ~GtkApp() override;

    // Website data is kept under `website_folders` (data, then cache), or in memory without them.
    Result<void> create_web_context(const std::vector<std::pair<std::string, SchemeHandler>>& schemes,
        const std::vector<std::string>& sandbox_paths,
        const std::optional<std::pair<std::string, std::string>>& website_folders);

    // App
    void run() override;

    // Application
    const AppContext& context() const override { return m_context; }
    const std::vector<std::string>& arguments() const override { return m_arguments; }
    Result<void> build_window(const WindowOptions& options) override;
    void evaluate_script(const std::string& label, std::string script) override;

    // Host
    Result<void> emit_all(std::string_view event, std::string_view payload_json) override;
    Result<void> open_window(const WindowOptions& options) override;
    Result<void> request_print(const std::string& label) override;
    void spawn_task(std::function<void()> work) override;
    bool run_blocking(std::function<void()> work) override;
    bool queue_blocking(std::function<void()> work) override;

    // GUI thread only.
    WindowRecord* find_window(std::string_view label);
    WindowRecord* find_window(WebKitWebView* view);
    const std::vector<std::unique_ptr<WindowRecord>>& windows() const { return m_windows; }
    void emit_to(std::string_view label, std::string_view event, std::string_view payload_json);
    WindowRecord* add_window(std::unique_ptr<WindowRecord> record);
    void forget_window(WindowRecord* record);
    const CommandHandler& command_handler() const { return m_command_handler; }
    WebKitWebContext* web_context() const { return m_web_context.get(); }
    bool running() const { return m_running.load(); }

private:
    static void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) noexcept;

    AppContext m_context;
    std::vector<std::string> m_arguments;
    CommandHandler m_command_handler;
    SetupHook m_setup;
    GObjectPtr<WebKitWebContext> m_web_context;
    std::vector<std::unique_ptr<WindowRecord>> m_windows;
    std::vector<std::unique_ptr<SchemeHandler>> m_scheme_handlers;
    std::atomic<bool> m_running { false };
    TaskPool m_tasks;
    TaskPool m_blocking;
};

// Window building and the web view's signals (window.cpp).
Result<WindowRecord*> create_window(GtkApp& app, const WindowOptions& options);

// The IPC channel's host side (channel.cpp).
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) noexcept;

// Framework operations the capability admitted (operations.cpp): decodes by the operation table
// and replies once.
void run_framework_operation(GtkApp& app, WindowRecord& window, Request& request);

// The file chooser; replies with a path, a list of paths or null once the user has answered
// (dialogs.cpp).
struct OpenOptions;
void open_file_chooser(WindowRecord& window, const OpenOptions& options, ReplySink reply);

// Schemes (schemes.cpp).
void register_app_scheme(GtkApp& app, WebKitWebContext* context);
void register_custom_scheme(GtkApp& app, WebKitWebContext* context, const std::string& name, SchemeHandler* handler);

// The desktop opener: starts xdg-open with the address, without waiting (opener.cpp).
Result<void> open_with_desktop(const std::string& target);

} // namespace zorv
