/*
 * Feeds each case's end times, as seconds after a fixed start, to a limit of three per 30 s and
 * compares the admitted flags in order.
 */
#include <gtest/gtest.h>

#include "restart_limit.h"

using namespace zorv;
using namespace std::chrono_literals;

TEST(RestartLimit, AFewReloadsWithinAStretch)
{
    // Ends at these seconds, three reloads allowed within 30 s.
    struct Case {
        const char* name;
        std::vector<int> ends;
        std::vector<bool> admitted;
    };
    // In the last case the end at 29 s is refused because three ends lie within the stretch. Being
    // refused, it does not count, so at 30 s the end at 0 s drops out and the end is admitted
    // again.
    const Case cases[] = {
        { "three quick ends reload", { 0, 1, 2 }, { true, true, true } },
        { "the fourth quick end does not", { 0, 1, 2, 3, 4 }, { true, true, true, false, false } },
        { "ends spread out always reload", { 0, 20, 40, 60, 80 }, { true, true, true, true, true } },
        { "an end as old as the stretch no longer counts", { 0, 1, 2, 30 }, { true, true, true, true } },
        { "a refused end is not counted", { 0, 1, 2, 29, 30 }, { true, true, true, false, true } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new limit for each case keeps ends from one case out of the next.
        RestartLimit limit(3, 30s);
        RestartLimit::Clock::time_point start {};
        std::vector<bool> admitted;
        for (int end : c.ends)
            admitted.push_back(limit.admit(start + std::chrono::seconds(end)));
        EXPECT_EQ(admitted, c.admitted);
    }
}
