#include "setup.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "digits.h"
#include "windows.h"

namespace zorv {

std::uint64_t parse_eval_wait(const char* value)
{
    constexpr std::uint64_t fallback = 8;
    if (!value || !g_utf8_validate(value, -1, nullptr))
        return fallback;
    std::string_view text(value);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return parse_decimal(text).value_or(fallback);
}

void run_eval_hook(Application& app, std::string script, std::uint64_t wait_seconds)
{
    // Sleep in chunks: one sleep_for of 2^64 seconds would overflow the clock's representation.
    constexpr std::uint64_t chunk = 1u << 30;
    while (wait_seconds > 0) {
        std::uint64_t step = std::min(wait_seconds, chunk);
        std::this_thread::sleep_for(std::chrono::seconds(step));
        wait_seconds -= step;
    }
    app.evaluate_script("main", std::move(script));
}

Result<void> app_setup(Application& app, HostStates& states)
{
    if (const WindowEntry* entry = main_window_entry(app.context())) {
        WindowOptions options = window_options_of(*entry);
        ZORV_TRY(app.build_window(dress_window(options)));
    }

    // The variable is only a switch here; the page log looks it up again on every call.
    if (std::getenv("ZORV_PAGE_LOG")) {
        const char* script = std::getenv("ZORV_EVAL");
        if (script && g_utf8_validate(script, -1, nullptr)) {
            std::uint64_t wait = parse_eval_wait(std::getenv("ZORV_EVAL_WAIT"));
            // Nothing depends on the hook, so a thread that cannot start is simply not there.
            try {
                std::thread(run_eval_hook, std::ref(app), std::string(script), wait).detach();
            } catch (const std::system_error&) {
            }
        }
    }

    launch_walk(app.arguments(), states.allowed, states.launch);
    return {};
}

} // namespace zorv
