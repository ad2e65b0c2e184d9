#pragma once
// The async runtime: worker threads for task commands and a separate blocking pool for file and
// locale work, both GLib thread pools.

#include <functional>
#include <memory>

namespace zorv {

class TaskPool {
public:
    // `max_threads` of -1 lets the pool grow without bound (the blocking pool).
    explicit TaskPool(int max_threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // False when the work could not be queued.
    bool push(std::function<void()> work);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Queues work on the blocking pool and waits for it on the calling thread; false when it could
// not run.
bool run_and_wait(TaskPool& pool, std::function<void()> work);

} // namespace zorv
