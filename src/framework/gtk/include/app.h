#pragma once
// The web-view framework's application: built from registrations, then run on the main thread.
// Nothing of GTK or WebKit shows in this header, so src/main/main.cpp stays pure assembly.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_context.h"
#include "application.h"
#include "request.h"
#include "scheme.h"

namespace zorv {

using SetupHook = std::function<Result<void>(Application& app)>;

class App {
public:
    virtual ~App() = default;
    // Runs the event loop until the last window closes.
    virtual void run() = 0;
};

class AppBuilder {
public:
    AppBuilder& register_uri_scheme(std::string name, SchemeHandler handler);
    AppBuilder& command_handler(CommandHandler handler);
    AppBuilder& setup(SetupHook hook);
    // A folder the web process must reach when WebKit's sandbox is on.
    AppBuilder& add_sandbox_path(std::string path);

    // Initialises GTK and creates the web context; the error is the framework's description. A
    // display that cannot be opened is reported on standard error and ends the process here.
    Result<std::unique_ptr<App>> build(AppContext context, std::vector<std::string> arguments);

private:
    std::vector<std::pair<std::string, SchemeHandler>> m_schemes;
    CommandHandler m_command_handler;
    SetupHook m_setup;
    std::vector<std::string> m_sandbox_paths;
};

// The folder of the running executable, from /proc/self/exe.
std::string executable_dir();

} // namespace zorv
