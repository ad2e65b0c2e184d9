#include "setup.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "page_scripts.h"
#include "windows.h"

namespace zorv {

WindowOptions& dress_window(WindowOptions& options)
{
    options.init_scripts.emplace_back(scripts::start_script);
    options.decorations = true;
    return options;
}

std::uint64_t parse_eval_wait(const char* value)
{
    constexpr std::uint64_t fallback = 8;
    if (!value || !g_utf8_validate(value, -1, nullptr))
        return fallback;
    std::string_view text(value);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return fallback;
    std::uint64_t wait = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return fallback;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (wait > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return fallback;
        wait = wait * 10 + digit;
    }
    return wait;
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
        WindowOptions options;
        options.label = std::string(entry->label);
        options.page = std::string(entry->page);
        options.title = std::string(entry->title);
        options.width = entry->width;
        options.height = entry->height;
        options.min_width = entry->min_width;
        options.min_height = entry->min_height;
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
