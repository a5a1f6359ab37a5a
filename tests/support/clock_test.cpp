/*
 * Checks the millisecond tick clock against itself: ticks are multiples of ten that do not run
 * backwards, differences are signed, and a pause lasts at least as long as asked.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "support/clock.h"

namespace {

TEST(Clock, TicksAdvanceInStepsOfTen) {
    const std::int32_t start = currentTick();
    std::int32_t last = start;
    int changes = 0;
    while (elapsedSince(start) < 200) {
        const std::int32_t tick = currentTick();
        ASSERT_EQ(tick % 10, 0) << tick;
        ASSERT_GE(tick, last);
        if (tick != last)
            ++changes;
        last = tick;
        pauseMs(1);
    }
    EXPECT_GE(start, 0);
    EXPECT_GE(changes, 5);  // about twenty steps in 200 ms
}

TEST(Clock, ElapsedTimeIsSignedAndPausesLastTheirTime) {
    const std::int32_t now = currentTick();
    EXPECT_GE(elapsedSince(now - 1000), 1000);
    EXPECT_LT(elapsedSince(now - 1000), 1500);
    // The difference starts near -1000 and grows while the test runs, so the bound leaves half a
    // second for a slow machine.
    EXPECT_LE(elapsedSince(now + 1000), -500);  // a tick still to come
    for (std::int32_t ms : {0, 30, 120}) {
        SCOPED_TRACE(ms);
        const std::int32_t before = currentTick();
        EXPECT_EQ(pauseMs(ms), 0);
        const std::int32_t took = elapsedSince(before);
        EXPECT_GE(took, ms);
        EXPECT_LT(took, ms + 500);
    }
}

}  // namespace
