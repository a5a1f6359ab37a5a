#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "support/platform.h"
#include "common/scratch_dir.h"

namespace {

TEST(PlatformOpen, ReadsOnlyRegularFilesAndAppendsAlsoToDevices) {
    ScratchDir dir;
    const std::string existing = dir.write("a.txt", "x");
    const std::string folder = dir.path("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string name;
        bool reads;
        bool appends;
    } cases[] = {
        {existing, true, true}, {dir.path("missing.log"), false, true},  // appending creates it
        {"", false, false},     {"/dev/null", false, true},
        {folder, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t size = -1;
        const int read = platformOpenForReading(c.name.c_str(), &size);
        EXPECT_EQ(read >= 0, c.reads);
        if (read >= 0) {
            EXPECT_EQ(size, 1);
            platformClose(read);
        }
        const int append = platformOpenForAppending(c.name.c_str());
        EXPECT_EQ(append >= 0, c.appends);
        if (append >= 0) {
            const int flags = ::fcntl(append, F_GETFL);
            EXPECT_NE(flags & O_APPEND, 0);
            EXPECT_NE(::fcntl(append, F_GETFD) & FD_CLOEXEC, 0);
            // A device would otherwise refuse a write it cannot take at once.
            if (c.name == "/dev/null") {
                EXPECT_EQ(flags & O_NONBLOCK, 0);
            }
            platformClose(append);
        }
    }
    EXPECT_EQ(platformOpenForReading(nullptr), -1);
    EXPECT_EQ(platformOpenForAppending(nullptr), -1);
}

TEST(PlatformWriteWhole, AppendsAtTheEndOfTheFile) {
    ScratchDir dir;
    const std::string path = dir.write("access.log", "old\n");
    const int file = platformOpenForAppending(path.c_str());
    ASSERT_GE(file, 0);
    EXPECT_EQ(platformWriteWhole(file, "line\n", 5), 0);
    EXPECT_EQ(platformWriteWhole(file, "", 0), 0);
    platformClose(file);
    EXPECT_EQ(dir.read("access.log"), "old\nline\n");
    EXPECT_EQ(platformWriteWhole(-1, "x", 1), -1);
}

TEST(PlatformClock, CountsHundredthsAndSleeps) {
    const std::int64_t before = platformCentisecondsSinceStart();
    platformSleep(50);
    const std::int64_t after = platformCentisecondsSinceStart();
    EXPECT_GE(before, 0);
    EXPECT_GE(after - before, 5);
    EXPECT_LT(after - before, 50);
    platformSleep(0);
    platformSleep(-5);  // nothing to wait for

    PlatformDateTime now{};
    ASSERT_EQ(platformLocalDateTime(&now), 0);
    EXPECT_GE(now.hundredths, 0);
    EXPECT_LE(now.hundredths, 99);
    EXPECT_EQ(platformLocalDateTime(nullptr), -1);
}

}  // namespace
