#include "task_pool.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>

namespace zorv {

struct TaskPool::Impl {
    GThreadPool* pool = nullptr;
};

namespace {

void run_work(gpointer data, gpointer) noexcept
{
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
    (*work)();
}

} // namespace

TaskPool::TaskPool(int max_threads)
    : m_impl(std::make_unique<Impl>())
{
    // Shared pools would serialise task commands behind blocking work; each pool is its own.
    m_impl->pool = g_thread_pool_new(run_work, nullptr, max_threads, FALSE, nullptr);
}

TaskPool::~TaskPool()
{
    // Queued work runs before the pool goes: each item owns what it captured, and GLib would drop
    // an item it never ran without freeing it. (The program itself ends with _exit and never gets
    // here; tests and benchmarks do.)
    if (m_impl->pool)
        g_thread_pool_free(m_impl->pool, FALSE, TRUE);
}

bool TaskPool::push(std::function<void()> work)
{
    if (!m_impl->pool)
        return false;
    auto* boxed = new std::function<void()>(std::move(work));
    if (!g_thread_pool_push(m_impl->pool, boxed, nullptr)) {
        delete boxed;
        return false;
    }
    return true;
}

bool run_and_wait(TaskPool& pool, std::function<void()> work)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    bool queued = pool.push([shared, work = std::move(work)] {
        work();
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->done_signal.notify_one();
    });
    if (!queued)
        return false;
    std::unique_lock lock(shared->mutex);
    shared->done_signal.wait(lock, [&] { return shared->done; });
    return true;
}

} // namespace zorv
