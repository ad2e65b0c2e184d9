// A burst of writes to a watched file: how many "file:changed" events reach the pages, what the
// watch costs the writer against an unwatched file, and what the event thread spends while busy
// and while nothing changes.

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "access.h"
#include "watching.h"

using namespace zorv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Each burst is this many one-byte appends, so the watched file grows by 10,000 bytes per run.
constexpr int s_writes = 10000;
constexpr int s_runs = 5;

// Counts emit_all calls, which arrive from the watcher's side, so both fields are atomic.
// spawn_task and run_blocking run their work inline on the caller's thread.
class CountingHost : public Host {
public:
    Result<void> emit_all(std::string_view, std::string_view) override
    {
        // fetch_add returns the old count, so only the very first emission records its thread;
        // later emissions leave m_emitter as it was.
        if (m_count.fetch_add(1) == 0)
            m_emitter.store(pthread_self());
        return {};
    }
    Result<void> open_window(const WindowOptions&) override { return {}; }
    Result<void> request_print(const std::string&) override { return {}; }
    void spawn_task(std::function<void()> work) override { work(); }
    bool run_blocking(std::function<void()> work) override
    {
        work();
        return true;
    }

    std::atomic<long> m_count { 0 };
    std::atomic<pthread_t> m_emitter {};
};

// Returns -1 if the thread's clock can't be read. Otherwise it converts seconds and nanoseconds to
// ms, e.g. 1 s and 500,000,000 ns give 1500 ms.
double thread_cpu_ms(pthread_t thread)
{
    clockid_t clock;
    timespec spent {};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &spent) != 0)
        return -1;
    return spent.tv_sec * 1e3 + spent.tv_nsec / 1e6;
}

// Time on the CPU of every thread but this one: the watcher's thread and the event thread.
double watch_threads_cpu_ms()
{
    // The first field of each task's schedstat is its time on the CPU in nanoseconds, divided by
    // 1e6 below to give ms. Tasks whose file can't be opened or parsed add nothing.
    double total = 0;
    std::string self = std::to_string(::gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self)
            continue;
        if (FILE* stat = std::fopen((task.path() / "schedstat").c_str(), "r")) {
            unsigned long long on_cpu = 0;
            if (std::fscanf(stat, "%llu", &on_cpu) == 1)
                total += on_cpu / 1e6;
            std::fclose(stat);
        }
    }
    return total;
}

// All writes as fast as they go, or one every `pace`.
double burst_ms(const std::string& path, Clock::duration pace = {})
{
    // The file is opened without O_CREAT, so it must already exist; main creates both files first.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    auto start = Clock::now();
    for (int i = 0; i < s_writes; ++i) {
        if (pace != Clock::duration {})
            std::this_thread::sleep_until(start + i * pace);
        if (::write(fd, "x", 1) != 1)
            std::perror("write");
    }
    double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::close(fd);
    return elapsed;
}

// Takes the upper middle; with the five runs used here that is the third smallest value.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    char pattern[] = "/tmp/zorv-bench-watch-XXXXXX";
    std::string folder = ::mkdtemp(pattern);
    std::filesystem::create_directory(folder + "/quiet");
    std::string watched = folder + "/watched.txt", unwatched = folder + "/quiet/unwatched.txt";
    // Creates both files empty so that burst_ms can open them for appending.
    for (const auto& path : { watched, unwatched })
        ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0644));

    CountingHost host;
    Allowed allowed;
    Launch launch;
    Browsed browsed;
    Watchers watchers;
    // Only the watched file is allowed, and the bench stops unless watch_file answers with a
    // JsonReply.
    allow_path(allowed, watched);
    CommandContext context { "watch_file", "main", allowed, launch, browsed, watchers, host };
    if (!std::holds_alternative<JsonReply>(watch_file(DecodedArgs({ watched }), context))) {
        std::fprintf(stderr, "the file could not be watched\n");
        return 1;
    }

    std::vector<double> subject, floor, events, busy_cpu, idle_thread_us, idle_watch_us;
    bool within_bound = true;
    for (int run = 0; run < s_runs; ++run) {
        floor.push_back(burst_ms(unwatched));

        long before = host.m_count.load();
        pthread_t emitter = host.m_emitter.load();
        // No event has been emitted before run 0, so no emitter thread is known yet. The first
        // busy figure is therefore that thread's whole CPU time so far.
        double cpu_before = run == 0 ? 0 : thread_cpu_ms(emitter);
        double elapsed = burst_ms(watched);
        // The trailing emit falls due 150 ms after the last one; give the queue time to drain too.
        std::this_thread::sleep_for(500ms);
        // Read again because the first run's burst is what sets it.
        emitter = host.m_emitter.load();
        long sent = host.m_count.load() - before;
        // One event per 150 ms of burst plus two. A 30 ms burst gives 30/150 = 0 and a bound of 2,
        // and 1500 ms gives 12.
        long bound = static_cast<long>(elapsed / 150.0) + 2;
        within_bound = within_bound && sent >= 1 && sent <= bound;
        subject.push_back(elapsed);
        events.push_back(static_cast<double>(sent));
        busy_cpu.push_back(thread_cpu_ms(emitter) - cpu_before);

        // Idle cost is CPU time gained over one second with no writes, turned from ms into us by
        // the factor 1e3.
        double thread_idle = thread_cpu_ms(emitter), watch_idle = watch_threads_cpu_ms();
        std::this_thread::sleep_for(1s);
        idle_thread_us.push_back((thread_cpu_ms(emitter) - thread_idle) * 1e3);
        idle_watch_us.push_back((watch_threads_cpu_ms() - watch_idle) * 1e3);
        std::printf("run %d: %d writes in %.2f ms (unwatched %.2f ms), %ld events (bound %ld), event thread "
                    "%.3f ms busy, %.1f us idle for 1 s (both watch threads %.1f us)\n",
            run + 1, s_writes, elapsed, floor.back(), sent, bound, busy_cpu.back(), idle_thread_us.back(),
            idle_watch_us.back());
    }

    // The same writes spread over a second and a half: the bound, not the burst, limits the events.
    std::vector<double> paced_events;
    for (int run = 0; run < s_runs; ++run) {
        long before = host.m_count.load();
        double elapsed = burst_ms(watched, 150us);
        std::this_thread::sleep_for(500ms);
        long sent = host.m_count.load() - before;
        long bound = static_cast<long>(elapsed / 150.0) + 2;
        // The paced writes span well over one 150 ms interval, so at least two events are required
        // here, against one for the burst.
        within_bound = within_bound && sent >= 2 && sent <= bound;
        paced_events.push_back(static_cast<double>(sent));
        std::printf(
            "paced run %d: %d writes over %.0f ms, %ld events (bound %ld)\n", run + 1, s_writes, elapsed, sent, bound);
    }
    std::filesystem::remove_all(folder);

    // The ratio compares the median watched burst with the median unwatched one, run for run under
    // the same write count.
    std::printf("bench watch-burst: ratio %.2f (median %.2f ms, floor %.2f ms, %d runs)\n",
        median(subject) / median(floor), median(subject), median(floor), s_runs);
    std::printf("bench watch-burst-events: median %.0f events (%d runs)\n", median(events), s_runs);
    std::printf("bench watch-burst-paced-events: median %.0f events (%d runs)\n", median(paced_events), s_runs);
    std::printf("bench watch-burst-busy-cpu: median %.3f ms (%d runs)\n", median(busy_cpu), s_runs);
    std::printf("bench watch-burst-idle-thread-cpu: median %.1f us (%d runs)\n", median(idle_thread_us), s_runs);
    std::printf("bench watch-burst-idle-watch-threads-cpu: median %.1f us (%d runs)\n", median(idle_watch_us), s_runs);
    // Any run, burst or paced, outside its bound makes the exit status 1.
    if (!within_bound) {
        std::printf("events outside the bound of one per 150 ms plus the trailing one\n");
        return 1;
    }
    return 0;
}
