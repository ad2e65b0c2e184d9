#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "job_group.h"
#include "task_pool.h"

using namespace zorv;

TEST(JobGroup, EveryJobRunsOnceWhateverThePoolDoes)
{
    TaskPool pool(-1);
    std::vector<std::function<void()>> held; // helpers a slow pool starts only after finish()
    struct Case {
        const char* pool;
        JobGroup::Queue queue;
    };
    const Case cases[] = {
        { "real", [&](std::function<void()> work) { return pool.push(std::move(work)); } },
        { "refusing", [](std::function<void()>) { return false; } },
        { "none", JobGroup::Queue() },
        { "late",
            [&](std::function<void()> work) {
                held.push_back(std::move(work));
                return true;
            } },
    };
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> runs(200);
        {
            JobGroup group(c.queue, 3);
            for (auto& count : runs)
                group.add([&count] {
                    std::this_thread::yield();
                    ++count;
                });
            group.finish();
            for (auto& count : runs)
                EXPECT_EQ(count.load(), 1) << c.pool;
        }
        // The group and its jobs' data are gone: a helper starting now must find nothing to run.
        for (auto& helper : held)
            helper();
        held.clear();
    }
}
