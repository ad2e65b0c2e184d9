#pragma once
// A host for unit tests: tasks run inline, and what the commands asked of it is recorded. Each
// request can be told to fail, as the framework's would when a window or the application is gone.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host.h"

namespace zorv::testing {

class FakeHost : public Host {
public:
    using Clock = std::chrono::steady_clock;
    struct Emit {
        std::string event, payload;
        Clock::time_point at;
    };

    FakeHost() = default;
    // false: the blocking pool refuses work, as it does while the runtime shuts down.
    explicit FakeHost(bool pool_runs)
        : pool_runs(pool_runs)
    {
    }

    // Emits come from other threads (a watch's event thread), so they are kept under the lock and
    // announced to emits() below.
    Result<void> emit_all(std::string_view event, std::string_view payload) override
    {
        std::lock_guard lock(m_mutex);
        m_emits.push_back({ std::string(event), std::string(payload), Clock::now() });
        m_changed.notify_all();
        if (m_fail_emits)
            return make_error("The application has ended.");
        return {};
    }
    Result<void> open_window(const WindowOptions& options) override
    {
        std::lock_guard lock(m_mutex);
        opened.push_back(options.label);
        windows.push_back(options);
        if (open_error)
            return make_error(*open_error);
        return {};
    }
    Result<void> request_print(const std::string& label) override
    {
        std::lock_guard lock(m_mutex);
        printed.push_back(label);
        if (print_error)
            return make_error(*print_error);
        return {};
    }
    void spawn_task(std::function<void()> work) override { work(); }
    bool run_blocking(std::function<void()> work) override
    {
        {
            std::lock_guard lock(m_mutex);
            ++runs;
        }
        if (!pool_runs)
            return false;
        work();
        return true;
    }

    // Waits until `count` emits were seen (three seconds at most), then for `settle` more.
    std::vector<Emit> emits(std::size_t count, std::chrono::milliseconds settle = std::chrono::milliseconds(0))
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(3), [&] { return m_emits.size() >= count; });
        lock.unlock();
        return settled(settle);
    }
    // What was emitted once `wait` has passed.
    std::vector<Emit> settled(std::chrono::milliseconds wait)
    {
        std::this_thread::sleep_for(wait);
        std::lock_guard lock(m_mutex);
        return m_emits;
    }
    // From now on every emit fails, as after the application has ended; set under the lock since
    // an event thread may be emitting.
    void fail_emits()
    {
        std::lock_guard lock(m_mutex);
        m_fail_emits = true;
    }

    // Set before the commands run. The records are written under the lock, since commands may call
    // from several threads at once, and read by the test once the commands are done.
    bool pool_runs = true;
    std::optional<std::string> open_error;
    std::optional<std::string> print_error;

    std::vector<std::string> opened;
    std::vector<WindowOptions> windows;
    std::vector<std::string> printed;
    int runs = 0; // run_blocking calls, refused ones too

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Emit> m_emits;
    bool m_fail_emits = false;
};

} // namespace zorv::testing
