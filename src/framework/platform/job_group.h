#pragma once
// Work shared between the calling thread and a few helper threads of a pool.

#include <functional>
#include <memory>

namespace zorv {

// Jobs are added while the caller goes on with its own work; up to `helpers` threads of the pool
// take them as they come. finish() runs on the caller every job no helper has taken and waits
// only for the jobs helpers are already running, so a pool that is slow to start a helper, or
// cannot start one, costs no more than doing the work on the caller. Once finish() has returned
// no job runs any more: a helper that starts late finds nothing to do.
class JobGroup {
public:
    // Queues a helper on the pool without waiting; false when the pool cannot take it.
    using Queue = std::function<bool(std::function<void()>)>;

    JobGroup(Queue queue, unsigned helpers);
    ~JobGroup();
    JobGroup(const JobGroup&) = delete;
    JobGroup& operator=(const JobGroup&) = delete;

    void add(std::function<void()> job);
    void finish();

private:
    struct Shared;
    static void help(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
    Queue m_queue;
    unsigned m_helpers;
};

} // namespace zorv
