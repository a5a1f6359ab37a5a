#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/scratch_dir.h"
#include "support/clock.h"
#include "support/platform.h"
#include "support/retry_open.h"

namespace {

TEST(OpenWithRetry, FileThatOpensAtOnceIsNotPausedFor) {
    ScratchDir dir;
    const std::string existing = dir.write("template.html", "<p>x</p>\n");
    const std::string log = dir.path("access.log");

    const std::int32_t start = currentTick();
    const int read = openWithRetry(existing.c_str(), "rt");
    const int append = openWithRetry(log.c_str(), "at");
    const std::int32_t took = elapsedSince(start);

    ASSERT_GE(read, 0);
    ASSERT_GE(append, 0);
    EXPECT_LT(took, retryPauseMs);  // one attempt each, no pause
    char text[32] = {};
    EXPECT_EQ(::read(read, text, sizeof text - 1), 9);
    EXPECT_STREQ(text, "<p>x</p>\n");
    ::close(read);
    // Append mode created the missing log, and appends to it.
    char one[] = " one\n";
    EXPECT_EQ(platformAppendLine(append, one, 4), 0);
    ::close(append);
    const int again = openWithRetry(log.c_str(), "at");
    ASSERT_GE(again, 0);
    char two[] = " two\n";
    EXPECT_EQ(platformAppendLine(again, two, 4), 0);
    ::close(again);
    EXPECT_EQ(dir.read("access.log"), "one\ntwo\n");
    // Reading needs a file that is there; neither mode takes another letter.
    EXPECT_EQ(openWithRetry(existing.c_str(), "xt"), -1);
    EXPECT_EQ(openWithRetry(existing.c_str(), nullptr), -1);
}

// Files that never open: the call gives up once the retry time has passed,
// after the pause that follows its last attempt. What is not a file of the
// right kind counts as a failed attempt, and an attempt never blocks. An
// empty name can never open, so it fails at once.
struct NeverOpensCase {
    const char* label;
    const char* name;  // in the scratch directory; "" for the empty name
    const char* mode;
    enum { Nothing, Fifo, Directory } make;
    bool retried;
};

class NeverOpens : public testing::TestWithParam<NeverOpensCase> {};

TEST_P(NeverOpens, GivesUpAfterTheRetryTime) {
    const NeverOpensCase& c = GetParam();
    ScratchDir dir;
    const std::string name = c.name[0] ? dir.path(c.name) : std::string();
    if (c.make == NeverOpensCase::Fifo) {
        ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    }
    if (c.make == NeverOpensCase::Directory) {
        ASSERT_TRUE(std::filesystem::create_directory(name));
    }
    const std::int32_t start = currentTick();
    const int file = openWithRetry(name.c_str(), c.mode);
    const std::int32_t took = elapsedSince(start);
    EXPECT_EQ(file, -1);
    if (file >= 0)
        ::close(file);
    if (c.retried) {
        EXPECT_GE(took, retryLimitMs);
        EXPECT_LT(took, retryLimitMs + 1000);
    } else {
        EXPECT_LT(took, retryPauseMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NeverOpens,
    testing::Values(NeverOpensCase{"MissingFile", "missing.html", "rt", NeverOpensCase::Nothing, true},
                    NeverOpensCase{"MissingDirectory", "no-such-dir/x.log", "at", NeverOpensCase::Nothing, true},
                    NeverOpensCase{"FifoToRead", "pipe.html", "rt", NeverOpensCase::Fifo, true},
                    NeverOpensCase{"FifoToAppend", "pipe.log", "at", NeverOpensCase::Fifo, true},
                    NeverOpensCase{"DirectoryToRead", "folder", "rt", NeverOpensCase::Directory, true},
                    NeverOpensCase{"EmptyName", "", "rt", NeverOpensCase::Nothing, false}),
    [](const testing::TestParamInfo<NeverOpensCase>& info) { return std::string(info.param.label); });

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
    const int file = openWithRetry(name.c_str(), "rt");
    const std::int32_t openedAt = currentTick();
    creator.join();

    ASSERT_GE(file, 0);
    ::close(file);
    EXPECT_GE(openedAt - start, 2000);
    // Soon after the file's appearance: one 50 ms pause, the clock's step,
    // and room for a busy machine's scheduling. Spelled as a number, not as
    // the constant, so that a longer pause cannot pass.
    EXPECT_LE(openedAt - createdAt, 200);
}

// The inode behind a descriptor, or 0 when it is closed.
ino_t inodeOf(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? status.st_ino : 0;
}

TEST(OpenKeptWithRetry, KeepsADescriptorOnlyWhileItsNameLeadsToTheSameFile) {
    ScratchDir dir;
    const std::string page = dir.write("page.html", "one");
    const std::string other = dir.write("other.html", "two!");
    KeptFile kept = noKeptFile;
    FileIdentity seen{};

    const int first = openKeptWithRetry(&kept, page.c_str(), "rt", &seen);
    ASSERT_GE(first, 0);
    EXPECT_EQ(seen.size, 3);
    doneWithFile(&kept, first);
    EXPECT_EQ(openKeptWithRetry(&kept, page.c_str(), "rt", &seen), first);  // unchanged: the same one
    // Written anew in place: still the same file, at its new size.
    dir.write("page.html", "one more");
    EXPECT_EQ(openKeptWithRetry(&kept, page.c_str(), "rt", &seen), first);
    EXPECT_EQ(seen.size, 8);

    // Each of these makes the next open a fresh one, of the file the name
    // now leads to.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"replaced by a rename",
         [&] {
             dir.write("page.new", "three");
             ASSERT_EQ(std::rename(dir.path("page.new").c_str(), page.c_str()), 0);
         }},
        {"given other permissions", [&] { ASSERT_EQ(::chmod(page.c_str(), 0600), 0); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        const ino_t before = inodeOf(kept.descriptor);
        const mode_t modeBefore = kept.identity.mode;
        c.change();
        const int fd = openKeptWithRetry(&kept, page.c_str(), "rt", &seen);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(fd, kept.descriptor);
        struct stat now {};
        ASSERT_EQ(::stat(page.c_str(), &now), 0);
        EXPECT_EQ(inodeOf(fd), now.st_ino);
        EXPECT_TRUE(inodeOf(fd) != before || kept.identity.mode != modeBefore);
        doneWithFile(&kept, fd);
    }

    // Another name takes the slot.
    const int switched = openKeptWithRetry(&kept, other.c_str(), "rt", &seen);
    EXPECT_EQ(seen.size, 4);
    EXPECT_EQ(std::string(kept.name), other);
    doneWithFile(&kept, switched);

    // Closing the kept one leaves the slot empty.
    const int held = kept.descriptor;
    closeKeptFile(&kept);
    EXPECT_EQ(kept.descriptor, -1);
    EXPECT_EQ(::fcntl(held, F_GETFD), -1);

    // Without a slot nothing is kept: a plain open, closed when done with,
    // or when dropped.
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "done with");
        const int plain = openKeptWithRetry(nullptr, other.c_str(), "rt", &seen);
        ASSERT_GE(plain, 0);
        EXPECT_EQ(seen.size, 4);
        if (drop)
            dropFile(nullptr, plain);
        else
            doneWithFile(nullptr, plain);
        EXPECT_EQ(::fcntl(plain, F_GETFD), -1);
    }
}

TEST(OpenKeptWithRetry, ADroppedDescriptorIsClosedAndNotKept) {
    ScratchDir dir;
    const std::string page = dir.write("page.html", "one");
    KeptFile kept = noKeptFile;
    const int fd = openKeptWithRetry(&kept, page.c_str(), "rt");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(kept.descriptor, fd);
    dropFile(&kept, fd);
    EXPECT_EQ(kept.descriptor, -1);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    // The next open is a fresh one, kept again.
    const int again = openKeptWithRetry(&kept, page.c_str(), "rt");
    ASSERT_GE(again, 0);
    EXPECT_EQ(kept.descriptor, again);
    closeKeptFile(&kept);
}

TEST(OpenWithRetry, PolicyIsFiftyMillisecondsForFiveSeconds) {
    // What concurrent requests rely on: a held file is tried again soon, and
    // a request gives up after about five seconds.
    EXPECT_EQ(retryPauseMs, 50);
    EXPECT_EQ(retryLimitMs, 5000);
}

}  // namespace
