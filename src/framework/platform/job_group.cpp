#include "job_group.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zorv {

// Helpers hold this, not the group, so one that starts after the group is gone touches only it.
struct JobGroup::Shared {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    unsigned helpers = 0; // queued or running helpers
    unsigned running = 0; // jobs a helper has taken and not yet ended

    // Takes the next job under the lock; false when there is none.
    bool take(std::function<void()>& job)
    {
        if (jobs.empty())
            return false;
        job = std::move(jobs.front());
        jobs.pop_front();
        return true;
    }
};

JobGroup::JobGroup(Queue queue, unsigned helpers)
    : m_shared(std::make_shared<Shared>())
    , m_queue(std::move(queue))
    , m_helpers(helpers)
{
}

JobGroup::~JobGroup()
{
    finish();
}

void JobGroup::add(std::function<void()> job)
{
    bool start_helper = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->jobs.push_back(std::move(job));
        if (m_queue && m_shared->helpers < m_helpers) {
            ++m_shared->helpers;
            start_helper = true;
        }
    }
    if (start_helper && !m_queue([shared = m_shared] { help(shared); })) {
        std::lock_guard lock(m_shared->mutex);
        --m_shared->helpers;
    }
}

void JobGroup::finish()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_shared->mutex);
            if (!m_shared->take(job))
                break;
        }
        job();
    }
    // The wait is for jobs that are running on other threads, never for a helper to start.
    std::unique_lock lock(m_shared->mutex);
    m_shared->idle.wait(lock, [&] { return m_shared->running == 0; });
}

void JobGroup::help(const std::shared_ptr<Shared>& shared)
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->take(job)) {
                --shared->helpers;
                return;
            }
            ++shared->running;
        }
        job();
        job = nullptr; // what it holds is released before the group may think it done
        std::lock_guard lock(shared->mutex);
        if (--shared->running == 0)
            shared->idle.notify_all();
    }
}

} // namespace zorv
