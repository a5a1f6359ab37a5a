#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "support/clock.h"
#include "common/scratch_dir.h"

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

TEST(OpenWithRetry, FileThatOpensAtOnceIsNotPausedFor) {
    ScratchDir dir;
    const std::string existing = dir.write("template.html", "<p>x</p>\n");
    const std::string log = dir.path("access.log");

    const std::int32_t start = currentTick();
    std::FILE* read = openWithRetry(existing.c_str(), "rt");
    std::FILE* append = openWithRetry(log.c_str(), "at");
    const std::int32_t took = elapsedSince(start);

    ASSERT_NE(read, nullptr);
    ASSERT_NE(append, nullptr);
    EXPECT_LT(took, retryPauseMs);  // one attempt each, no pause
    char line[32] = {};
    EXPECT_NE(std::fgets(line, sizeof line, read), nullptr);
    EXPECT_STREQ(line, "<p>x</p>\n");
    std::fclose(read);
    // Append mode created the missing log, and appends to it.
    std::fputs("one\n", append);
    std::fclose(append);
    append = openWithRetry(log.c_str(), "at");
    ASSERT_NE(append, nullptr);
    std::fputs("two\n", append);
    std::fclose(append);
    EXPECT_EQ(dir.read("access.log"), "one\ntwo\n");
}

// Files that never open: the call gives up once the retry time has passed,
// after the pause that follows its last attempt.
class NeverOpens : public testing::TestWithParam<const char*> {};

TEST_P(NeverOpens, GivesUpAfterTheRetryTime) {
    ScratchDir dir;
    const std::string name = GetParam()[0] ? dir.path(GetParam()) : std::string();
    const std::int32_t start = currentTick();
    std::FILE* file = openWithRetry(name.c_str(), "rt");
    const std::int32_t took = elapsedSince(start);
    EXPECT_EQ(file, nullptr);
    if (file != nullptr)
        std::fclose(file);
    EXPECT_GE(took, retryLimitMs);
    EXPECT_LT(took, retryLimitMs + 1000);
}

std::string nameOfCase(const testing::TestParamInfo<const char*>& info) {
    const char* names[] = {"MissingFile", "MissingDirectory", "EmptyName"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Names, NeverOpens, testing::Values("missing.html", "no-such-dir/x.log", ""), nameOfCase);

TEST(OpenWithRetry, FileThatAppearsLaterIsOpenedByTheNextAttempt) {
    ScratchDir dir;
    const std::string name = dir.path("late.html");
    const std::int32_t start = currentTick();
    std::int32_t createdAt = 0;
    std::thread creator([&] {
        pauseMs(2000);
        dir.write("late.tmp", "late\n");
        std::rename(dir.path("late.tmp").c_str(), name.c_str());  // appears whole
        createdAt = currentTick();
    });
    std::FILE* file = openWithRetry(name.c_str(), "rt");
    const std::int32_t openedAt = currentTick();
    creator.join();

    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_GE(openedAt - start, 2000);
    // Soon after the file's appearance: one 50 ms pause, the clock's step,
    // and room for a busy machine's scheduling. Spelled as a number, not as
    // the constant, so that a longer pause cannot pass.
    EXPECT_LE(openedAt - createdAt, 200);
}

TEST(OpenWithRetry, PolicyIsFiftyMillisecondsForFiveSeconds) {
    // What concurrent requests rely on: a held file is tried again soon, and
    // a request gives up after about five seconds.
    EXPECT_EQ(retryPauseMs, 50);
    EXPECT_EQ(retryLimitMs, 5000);
}

}  // namespace
