#pragma once
// What the host's commands need of the web-view framework, without knowing GTK or WebKit.
// The framework implements it; tests implement it with fakes.

#include <functional>
#include <string>
#include <string_view>

#include "result.h"
#include "window_options.h"

namespace zorv {

class Host {
public:
    virtual ~Host() = default;

    // Sends an event with a JSON payload to the pages of every window. Callable from any thread;
    // fails once the application has ended.
    virtual Result<void> emit_all(std::string_view event, std::string_view payload_json) = 0;

    // Builds a window on the GUI thread. Called from a task thread, which waits for the outcome;
    // the error is the framework's description.
    virtual Result<void> open_window(const WindowOptions& options) = 0;

    // Queues the web view's print operation with the system print dialog for a window, without
    // waiting for it; fails at once when the request cannot be queued.
    virtual Result<void> request_print(const std::string& label) = 0;

    // Runs work on one of the async runtime's worker threads; nothing waits for it.
    virtual void spawn_task(std::function<void()> work) = 0;

    // Runs work on the async runtime's blocking pool and waits for it, from a task thread.
    // Returns false when the pool could not run it (the runtime is shutting down).
    virtual bool run_blocking(std::function<void()> work) = 0;

    // Queues work on the blocking pool without waiting for it, from any thread; false when it
    // was not queued, and then the caller does the work itself. A host without a pool queues none.
    virtual bool queue_blocking(std::function<void()>) { return false; }
};

} // namespace zorv
