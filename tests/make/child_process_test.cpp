// Child processes in-process: the status, both streams and the lines of a
// child that exits, one killed, one not found, one that writes more than a
// pipe holds on both streams at once, and ones stopped at their time limit.
#include "make/child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "common/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far past what any of these children takes, as every wait of the tests is bounded.
constexpr std::chrono::milliseconds generous = 60s;

TEST(RunChild, GivesTheStatusAndBothStreams) {
    const struct {
        const char* what;
        std::vector<std::string> argv;
        int status;
        std::string output;
        std::string errors;
    } cases[] = {
        {"a child that exits", {"sh", "-c", "printf 'a\\nb'; exit 3"}, 3, "a\nb", ""},
        {"its standard error apart", {"sh", "-c", "echo out; echo oops >&2"}, 0, "out\n", "oops\n"},
        {"arguments as they are, through no shell",
         {"printf", "%s|", "a b", "$HOME", "'q'", "*", ""},
         0,
         "a b|$HOME|'q'|*||",
         ""},
        {"standard input is empty", {"cat"}, 0, "", ""},
        {"a child killed by a signal", {"sh", "-c", "echo before; kill -KILL $$"}, -1, "before\n", ""},
    };
    for (const auto& c : cases) {
        const ChildResult result = runChild(c.argv, generous);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.output, c.output) << c.what;
        EXPECT_EQ(result.errors, c.errors) << c.what;
        EXPECT_EQ(result.failure, "") << c.what;
        EXPECT_FALSE(result.timedOut) << c.what;
    }
}

TEST(RunChild, SaysWhyAProgramDidNotStart) {
    const ChildResult result = runChild({"no-such-program-of-the-tests"}, generous);
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.failure, "cannot run no-such-program-of-the-tests: No such file or directory");
}

TEST(RunChild, HandsOnEveryLineOfItsOutput) {
    std::vector<std::string> lines;
    const ChildResult result = runChild({"printf", "one\\ntwo\\n\\nlast without a newline"}, generous,
                                        [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last without a newline"}));
    EXPECT_EQ(result.output, "");
}

// Megabytes on both streams, standard error first: a reader that waited on
// one stream alone would never see the child end.
TEST(RunChild, TakesInAChildThatWritesALotOnBothStreams) {
    const ChildResult result =
        runChild({"sh", "-c",
                  "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 5000000 /dev/zero | tr '\\0' o; echo end >&2"},
                 generous);
    ASSERT_FALSE(result.timedOut) << "the child and its reader waited on each other";
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(5000000, 'o'));
    // Only the end of standard error is kept, where tools say what failed.
    EXPECT_EQ(result.errors, std::string(16 * 1024 - 4, 'e') + "end\n");

    std::size_t bytes = 0;
    std::size_t count = 0;
    const ChildResult lines =
        runChild({"sh", "-c", "yes 0123456789 | head -n 200000"}, generous, [&](std::string_view line) {
            bytes += line.size();
            count += line == "0123456789" ? 1 : 0;
        });
    EXPECT_EQ(lines.status, 0);
    EXPECT_EQ(count, 200000u);
    EXPECT_EQ(bytes, 2000000u);
}

// A child that would run for ever is stopped at its limit, whatever it does
// meanwhile, and reaped: the outcome is asserted, never how long it took.
TEST(RunChild, StopsAChildAtItsTimeLimitAndReapsIt) {
    const struct {
        const char* what;
        std::vector<std::string> argv;
    } cases[] = {
        {"a child that waits for ever", {"sleep", "600"}},
        {"a child that closed its streams and runs on", {"sh", "-c", "exec >&- 2>&-; exec sleep 600"}},
        // Its own child holds the pipes after it ended; that one ends once
        // nothing reads them.
        {"a child of its own that holds the pipes", {"sh", "-c", "(while echo more; do sleep 0.05; done) &"}},
    };
    for (const auto& c : cases) {
        const ChildResult result = runChild(c.argv, 200ms);
        EXPECT_TRUE(result.timedOut) << c.what;
        EXPECT_EQ(result.status, -1) << c.what;
        EXPECT_EQ(result.failure, c.argv[0] + " did not finish within 200 ms and was stopped") << c.what;
        // Reaped: this process has no child left, not even a zombie.
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.what;
        EXPECT_EQ(errno, ECHILD) << c.what;
    }
}

TEST(LimitText, SaysALimitInTheUnitThatSuitsIt) {
    const struct {
        std::chrono::milliseconds limit;
        const char* text;
    } cases[] = {{200ms, "200 ms"}, {15s, "15 s"}, {119s, "119 s"}, {12min, "12 min"}, {200min, "3 h 20 min"}};
    for (const auto& c : cases)
        EXPECT_EQ(limitText(c.limit), c.text);
}

TEST(IsOnPath, FindsOnlyExecutableFilesOnThePath) {
    ScratchDir dir;
    dir.write("first/plain", "not executable");
    dir.write("first/only", "not executable");
    dir.write("second/tool", "#!/bin/sh\n");
    dir.write("second/plain", "#!/bin/sh\n");
    fs::create_directories(dir.path("second/folder"));
    ::chmod(dir.path("second/tool").c_str(), 0755);
    ::chmod(dir.path("second/plain").c_str(), 0755);
    ::chmod(dir.path("first/plain").c_str(), 0644);
    ::chmod(dir.path("first/only").c_str(), 0644);
    const char* before = std::getenv("PATH");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("PATH", (dir.path("first") + ":" + dir.path("second")).c_str(), 1);
    const bool tool = isOnPath("tool");
    const bool plain = isOnPath("plain");
    const bool only = isOnPath("only");
    const bool folder = isOnPath("folder");
    const bool missing = isOnPath("sh");
    ::setenv("PATH", kept.c_str(), 1);
    EXPECT_TRUE(tool);
    EXPECT_TRUE(plain) << "found in the second folder, past the first's file that cannot run";
    EXPECT_FALSE(only) << "a file that cannot run";
    EXPECT_FALSE(folder);
    EXPECT_FALSE(missing);
}

}  // namespace
