#pragma once
// The running application as the host's own code sees it: the framework services of Host plus
// what the setup hook and the script hook need. Implemented by the GTK framework.

#include <string>
#include <vector>

#include "app_context.h"
#include "host.h"
#include "window_options.h"

namespace zorv {

class Application : public Host {
public:
    virtual const AppContext& context() const = 0;
    // The process arguments as bytes, the program's own name first.
    virtual const std::vector<std::string>& arguments() const = 0;
    // Builds a window on the GUI thread (called there); the error is the framework's description.
    virtual Result<void> build_window(const WindowOptions& options) = 0;
    // Evaluates a script in the page of the window with that label; callable from any thread.
    // Does nothing when there is no such window. The result and any error are ignored.
    virtual void evaluate_script(const std::string& label, std::string script) = 0;
};

} // namespace zorv
