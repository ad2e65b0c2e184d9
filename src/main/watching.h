#pragma once
// Following the shown file: a watch on its folder per window, and the thread that turns what the
// watcher sees under the file's name into "file:changed" for every page.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "command.h"
#include "watcher.h"

namespace zorv {

Reply watch_file(const DecodedArgs& args, CommandContext& context);

// A created or modified entry one of whose paths ends in exactly `name`.
bool counts_as_change(const WatchEvent& event, std::string_view name);

// At most one emit per interval. The first change after a quiet interval is sent at once; changes
// within the interval are folded into one trailing emit when it ends, so the last state of a
// burst is always reported. Time comes in from the caller, which keeps this free of any clock.
class Debounce {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration interval = std::chrono::milliseconds(150);

    // The last emit is taken to be a second before the start, so the first change always passes.
    explicit Debounce(Clock::time_point start)
        : m_last_emit(start - std::chrono::seconds(1))
    {
    }

    // A change seen at `now`; true when it is to be sent now.
    bool change(Clock::time_point now);
    // When a trailing emit is owed, the time it falls due.
    std::optional<Clock::time_point> due() const;
    // A wait for due() ended at `now`; true when the trailing emit is to be sent now.
    bool tick(Clock::time_point now);

private:
    Clock::time_point m_last_emit;
    bool m_owed = false;
};

// The event thread of one watch: ends when the watcher is gone and its items are drained, or when
// the application can no longer take events.
void forward_changes(WatchSource source, Host& host, std::string name);

} // namespace zorv
