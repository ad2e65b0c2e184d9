#include "app_impl.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

#include "asset_service.h"
#include "user_folders.h"

namespace zorv {

namespace {

void invoke_boxed(gpointer data) noexcept
{
    delete static_cast<std::function<void()>*>(data);
}

gboolean run_boxed(gpointer data) noexcept
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// GTK's reason, with the display it could not open: GTK leaves the name out when it came from the
// environment rather than from a command-line option.
std::string display_failure_reason(const GErrorPtr& error)
{
    std::string reason = error ? error.message() : "Cannot open display: ";
    if (!reason.ends_with(": "))
        return reason;
    for (const char* variable : { "DISPLAY", "WAYLAND_DISPLAY" }) {
        const char* name = g_getenv(variable);
        if (name && *name)
            return reason + name;
    }
    return reason + "no display is named in DISPLAY or WAYLAND_DISPLAY";
}

// GLib derives its data and cache folders from HOME, and GTK and GDK write in them (the list of
// recent files; the cache folder stands in for a missing runtime folder and is made at once).
// With HOME empty or relative they would be relative to the working folder, so GLib is given the
// folders of our own rule before anything asks it, with the account's home taken as GLib takes it
// for an unset HOME, even when that folder does not exist (writing there then simply fails).
void agree_on_user_folders()
{
    for (auto [which, variable] :
        { std::pair { UserFolder::data, "XDG_DATA_HOME" }, std::pair { UserFolder::cache, "XDG_CACHE_HOME" } }) {
        const char* value = g_getenv(variable);
        if (value && g_path_is_absolute(value))
            continue;
        if (auto folder = user_folder_from(which, value, g_getenv("HOME"), account_home_entry))
            g_setenv(variable, folder->c_str(), TRUE);
    }
}

} // namespace

void run_on_gui(std::function<void()> work)
{
    // From the GUI thread itself this runs at once, which keeps inline replies inline.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT, run_boxed, new std::function<void()>(std::move(work)), invoke_boxed);
}

std::string executable_dir()
{
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (!exe)
        return ".";
    gchar* dir = g_path_get_dirname(exe);
    std::string out(dir);
    g_free(dir);
    g_free(exe);
    return out;
}

AppBuilder& AppBuilder::register_uri_scheme(std::string name, SchemeHandler handler)
{
    m_schemes.emplace_back(std::move(name), std::move(handler));
    return *this;
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler)
{
    m_command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::add_sandbox_path(std::string path)
{
    m_sandbox_paths.push_back(std::move(path));
    return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(AppContext context, std::vector<std::string> arguments)
{
    // Decided before GLib is given its folders, which may name a home that does not exist.
    auto data_base = user_folder(UserFolder::data);
    auto cache_base = user_folder(UserFolder::cache);
    std::optional<std::pair<std::string, std::string>> website_folders;
    if (data_base && cache_base)
        website_folders.emplace(*data_base + "/zorvviewer", *cache_base + "/zorvviewer");
    agree_on_user_folders();
    GErrorPtr error;
    // GTK gets no arguments of ours to parse: the setup hook reads them as they were given. A
    // display that cannot be opened is the framework's own start-up failure, reported here and
    // ended at once like every start-up failure; it is not one of the program's build errors.
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, error.out())) {
        std::fprintf(stderr, "GTK could not be initialised: %s\n", display_failure_reason(error).c_str());
        std::fflush(stderr);
        std::abort();
    }
    auto app = std::make_unique<GtkApp>(
        std::move(context), std::move(arguments), std::move(m_command_handler), std::move(m_setup));
    ZORV_TRY(app->create_web_context(m_schemes, m_sandbox_paths, website_folders));
    return std::unique_ptr<App>(std::move(app));
}

GtkApp::GtkApp(AppContext context, std::vector<std::string> arguments, CommandHandler handler, SetupHook setup)
    : m_context(std::move(context))
    , m_arguments(std::move(arguments))
    , m_command_handler(std::move(handler))
    , m_setup(std::move(setup))
    , m_tasks(static_cast<int>(std::max(4u, std::thread::hardware_concurrency())))
    , m_blocking(-1)
{
}

GtkApp::~GtkApp() = default;

Result<void> GtkApp::create_web_context(const std::vector<std::pair<std::string, SchemeHandler>>& schemes,
    const std::vector<std::string>& sandbox_paths,
    const std::optional<std::pair<std::string, std::string>>& website_folders)
{
    // Data folders of our own, so the page's local storage lasts between runs. With no absolute
    // folder to keep them in, website data lives in memory for this run only: GLib's folders
    // would then be relative and WebKit would write them into the working folder.
    GObjectPtr<WebKitWebsiteDataManager> manager;
    if (website_folders) {
        manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
            WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                website_folders->first.c_str(), "base-cache-directory", website_folders->second.c_str(), nullptr)));
    } else {
        std::fprintf(stderr, "Zorv has no home folder to keep its settings in; they last until it ends.\n");
        manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
    }
    m_web_context
        = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    WebKitWebContext* context = m_web_context.get();

    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), this);
    register_app_scheme(*this, context);
    for (const auto& [name, handler] : schemes) {
        m_scheme_handlers.push_back(std::make_unique<SchemeHandler>(handler));
        register_custom_scheme(*this, context, name, m_scheme_handlers.back().get());
    }
    // The folders only matter when WebKit's sandbox is on (it is off unless switched on). WebKit
    // 2.50 crashes in add_path_to_sandbox when HOME is empty, and takes absolute paths only.
    if (webkit_web_context_get_sandbox_enabled(context)) {
        std::vector<std::string> paths = sandbox_paths;
        paths.push_back(executable_dir() + "/webext");
        for (const std::string& path : paths)
            if (g_path_is_absolute(path.c_str()))
                webkit_web_context_add_path_to_sandbox(context, path.c_str(), TRUE);
    }

    if (!m_context.default_icon_rgba.empty()) {
        auto bytes = g_bytes_new_static(m_context.default_icon_rgba.data(), m_context.default_icon_rgba.size());
        auto icon = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
        g_bytes_unref(bytes);
        gtk_window_set_default_icon(icon.get());
    }
    return {};
}

void GtkApp::on_initialize_web_extensions(WebKitWebContext* context, gpointer) noexcept
{
    std::string extensions = executable_dir() + "/webext";
    webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
}

void GtkApp::run()
{
    m_running = true;
    // The setup hook runs once the loop runs, before any window event or command is served.
    run_on_gui([this] {
        if (!m_setup)
            return;
        auto result = m_setup(*this);
        if (!result) {
            std::fprintf(stderr, "Failed to setup app: %s\n", result.error().message.c_str());
            std::fflush(stderr);
            std::abort();
        }
    });
    // run_on_gui from the main thread before the loop runs executes at once; that is the same
    // moment for the hook, since nothing else is queued yet.
    gtk_main();
    m_running = false;
}

Result<void> GtkApp::build_window(const WindowOptions& options)
{
    auto record = create_window(*this, options);
    if (!record)
        return std::move(record).error();
    return {};
}

void GtkApp::evaluate_script(const std::string& label, std::string script)
{
    if (!m_running)
        return;
    run_on_gui([this, label, script = std::move(script)] {
        if (WindowRecord* record = find_window(label))
            webkit_web_view_evaluate_javascript(record->view, script.data(), static_cast<gssize>(script.size()),
                nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

namespace {

std::string event_script(std::string_view event, std::string_view payload_json)
{
    // Both travel as string literals and are parsed in the page, so no text of theirs is ever
    // evaluated as script.
    nlohmann::json name = std::string(event);
    nlohmann::json payload = std::string(payload_json);
    return "window.zorvNative&&window.zorvNative.__event&&window.zorvNative.__event("
        + name.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ","
        + payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

} // namespace

void GtkApp::emit_to(std::string_view label, std::string_view event, std::string_view payload_json)
{
    std::string script = event_script(event, payload_json);
    for (const auto& record : m_windows) {
        if (label.empty() || record->label == label)
            webkit_web_view_evaluate_javascript(record->view, script.data(), static_cast<gssize>(script.size()),
                nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

Result<void> GtkApp::emit_all(std::string_view event, std::string_view payload_json)
{
    if (!m_running)
        return make_error("the application has ended");
    run_on_gui(
        [this, event = std::string(event), payload = std::string(payload_json)] { emit_to({}, event, payload); });
    return {};
}

Result<void> GtkApp::open_window(const WindowOptions& options)
{
    if (!m_running)
        return make_error("the application has ended");
    auto outcome = std::make_shared<std::promise<Result<void>>>();
    auto future = outcome->get_future();
    run_on_gui([this, options, outcome] { outcome->set_value(build_window(options)); });
    return future.get();
}

Result<void> GtkApp::request_print(const std::string& label)
{
    if (!m_running)
        return make_error("the application has ended");
    run_on_gui([this, label] {
        WindowRecord* record = find_window(label);
        if (!record)
            return;
        auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(record->view));
        webkit_print_operation_run_dialog(operation.get(), nullptr);
    });
    return {};
}

void GtkApp::spawn_task(std::function<void()> work)
{
    // A pool that cannot take work means the process is ending; the request's sink then answers.
    m_tasks.push(std::move(work));
}

bool GtkApp::run_blocking(std::function<void()> work)
{
    return run_and_wait(m_blocking, std::move(work));
}

bool GtkApp::queue_blocking(std::function<void()> work)
{
    return m_blocking.push(std::move(work));
}

WindowRecord* GtkApp::find_window(std::string_view label)
{
    for (auto& record : m_windows)
        if (record->label == label)
            return record.get();
    return nullptr;
}

WindowRecord* GtkApp::find_window(WebKitWebView* view)
{
    for (auto& record : m_windows)
        if (record->view == view)
            return record.get();
    return nullptr;
}

WindowRecord* GtkApp::add_window(std::unique_ptr<WindowRecord> record)
{
    m_windows.push_back(std::move(record));
    return m_windows.back().get();
}

void GtkApp::forget_window(WindowRecord* record)
{
    std::erase_if(m_windows, [record](const auto& owned) { return owned.get() == record; });
    if (m_windows.empty())
        gtk_main_quit();
}

} // namespace zorv
