/*
 * Checks the platform layer against the real system: opening files, appending log lines, the clock
 * and sleep, and processor detection. File tests work in a ScratchDir and compare the contents or
 * modes left behind. For interrupted writes, setDescriptorWrite swaps in halfWrite, which writes
 * part of a line and then runs a callback from shortWrites, often a forked process that changes
 * the same log. The real write has to be put back before the next line is appended, in the child
 * as well as in the parent.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
        // Reading is tried before appending, since the append creates missing.log and would make a
        // later read succeed.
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
            // O_APPEND makes the system place each write at the current end of the file, which
            // matters when several processes share a log.
            EXPECT_NE(flags & O_APPEND, 0);
            // Close-on-exec keeps the descriptor from leaking into a program started with exec.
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

// A line as platformAppendLine takes it: a byte of room, then the line.
int appendLine(int fd, const std::string& line) {
    // The count passed on leaves out the spare byte: for "line\n" the buffer holds 6 characters
    // and the count is 5. The copy also gives the call memory it may write to.
    std::string buffer = " " + line;
    return platformAppendLine(fd, buffer.data(), static_cast<int>(line.size()));
}

// A newline goes in front just when the file has content that does not end in one; an empty file
// and one ending in a newline get the line alone.
TEST(PlatformAppendLine, StartsANewLineAfterACutOne) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "line\n"},
        {"old\n", "old\nline\n"},
        {"old\n192.0.2.7 2027/1/2 10:00:00:000 /g?control=g.ctl&len",
         "old\n192.0.2.7 2027/1/2 10:00:00:000 "
         "/g?control=g.ctl&len\nline\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ScratchDir dir;
        const std::string path = dir.write("access.log", c.before);
        const int file = platformOpenForAppending(path.c_str());
        ASSERT_GE(file, 0);
        EXPECT_EQ(appendLine(file, "line\n"), 0);
        platformClose(file);
        EXPECT_EQ(dir.read("access.log"), c.after);
    }
    // A device has no stored last byte to look at, and the append must succeed all the same.
    const int null = platformOpenForAppending("/dev/null");
    ASSERT_GE(null, 0);
    EXPECT_EQ(appendLine(null, "line\n"), 0);
    platformClose(null);
    EXPECT_EQ(appendLine(-1, "x\n"), -1);
}

TEST(PlatformOpen, ALogItCreatesIsReadableByItsOwnerAndGroupOnly) {
    ScratchDir dir;
    // A umask of 022 leaves 0640 as it is but would turn 0666 into 0644, so the mode check can
    // tell the two apart. The mask is process-wide and is put back before the assertions, which
    // may leave the test early.
    const mode_t previous = ::umask(022);
    const int created = platformOpenForAppending(dir.path("new.log").c_str());
    const std::string existing = dir.write("old.log", "");
    ::chmod(existing.c_str(), 0664);
    // Opening a file that already exists must leave its mode alone, hence the 0664 expected below.
    const int kept = platformOpenForAppending(existing.c_str());
    ::umask(previous);
    ASSERT_GE(created, 0);
    ASSERT_GE(kept, 0);
    platformClose(created);
    platformClose(kept);
    struct stat status {};
    ASSERT_EQ(::stat(dir.path("new.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(existing.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0664u);
}

// A write that takes only half of what it is given, as on a full file
// system, after which `between` runs what other processes do meanwhile.
struct ShortWrites {
    int calls = 0;
    std::function<void()> between;
};
// Global because the write hook is a plain function without a context argument through which to
// pass this.
ShortWrites shortWrites;

ssize_t halfWrite(int fd, const void* bytes, size_t count) {
    ++shortWrites.calls;
    // The callback runs after this write, so another process finds the cut part already in the
    // file.
    const ssize_t written = ::write(fd, bytes, count / 2);
    if (shortWrites.between)
        shortWrites.between();
    return written;
}

// Runs `work` in a process of its own, as another request would, and waits
// for it (five seconds at most).
void inAnotherProcess(const std::function<void()>& work) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child inherits the hook through fork; without this reset its own append would be cut
        // in half and run the callback again, forking further. It leaves through _exit so that the
        // test program's exit handlers and buffered output do not run twice.
        setDescriptorWrite(nullptr);
        work();
        ::_exit(0);
    }
    // The low bits of -1 do not read as a normal exit, so WIFEXITED is false when the wait runs
    // out before a status was stored. The wait is 500 rounds of 10 ms.
    int status = -1;
    for (int waited = 0; waited < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++waited)
        ::usleep(10000);
    if (!WIFEXITED(status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the other writer did not end within five seconds";
    }
}

// After a short write the appender may take back its part just while that part is still the end of
// the file. If another process has added a line, the cut part stays and that line begins after a
// newline. If the log was truncated to nothing, cutting back to the old length of 4 would instead
// stretch the file with zero bytes.
TEST(PlatformAppendLine, AShortCountIsAFailureWhoseCutLineNeverJoinsAnother) {
    const std::string line = "192.0.2.7 2027/1/2 10:00:00:000 /g?control=g.ctl&length=1&selected=2\n";
    const std::string cut = line.substr(0, line.size() / 2);
    const std::string other = "198.51.100.1 2027/1/2 10:00:00:010 /g?control=g.ctl\n";
    const std::string next = "203.0.113.9 2027/1/2 10:00:01:000 /g?control=g.ctl&base=5\n";
    ScratchDir dir;
    const std::string path = dir.path("access.log");
    const struct {
        const char* what;
        std::function<void()> between;
        std::string after;  // the log once the next line is appended
    } cases[] = {
        {"no one else writes: the cut part is taken back", nullptr, "old\n" + next},
        {"another request appends after the cut part: its line starts anew",
         [&] {
             inAnotherProcess([&] {
                 const int fd = platformOpenForAppending(path.c_str());
                 (void)appendLine(fd, other);
             });
         },
         "old\n" + cut + "\n" + other + next},
        {"the log is copied and truncated under the cut part: it stays empty",
         [&] { inAnotherProcess([&] { (void)::truncate(path.c_str(), 0); }); }, next},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("access.log", "old\n");
        const int fd = platformOpenForAppending(path.c_str());
        ASSERT_GE(fd, 0);
        shortWrites = ShortWrites{0, c.between};
        setDescriptorWrite(halfWrite);
        const int result = appendLine(fd, line);
        // Put back before the expectations, so that the next append on the same descriptor is
        // written whole.
        setDescriptorWrite(nullptr);
        EXPECT_EQ(result, -1);
        // The rest is never written in a second call.
        EXPECT_EQ(shortWrites.calls, 1);
        EXPECT_EQ(appendLine(fd, next), 0);
        platformClose(fd);
        EXPECT_EQ(dir.read("access.log"), c.after);
    }
}

TEST(PlatformClock, CountsHundredthsAndSleeps) {
    const std::int64_t before = platformCentisecondsSinceStart();
    platformSleep(50);
    const std::int64_t after = platformCentisecondsSinceStart();
    EXPECT_GE(before, 0);
    // 50 is in milliseconds, so at least 5 hundredths must pass. The upper bound leaves room for a
    // busy machine yet fails if the 50 were taken as hundredths.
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


// The C library's reading of the processor, or the program's own, agrees
// with the compiler's runtime on every feature the wide masks need.
TEST(PlatformProcessor, FindsWideVectorsAsTheCompilerRuntimeDoes) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    // All four features are required together, so a processor lacking one of them counts as having
    // no wide vectors. The test compares answers and therefore holds on processors with or without
    // them.
    const bool expected = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                          __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    EXPECT_EQ(platformHasWideVectors(), expected);
#else
    EXPECT_FALSE(platformHasWideVectors());
#endif
}

}  // namespace
