// Part files in-process: their names, a part put in place or dropped, and a
// run stopped by a signal, which removes its parts and kills the encoders
// writing them before it ends.
#include "make/part_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/child_wait.h"
#include "common/scratch_dir.h"
#include "make/child_process.h"

namespace {

namespace fs = std::filesystem;

TEST(PartName, IsHiddenBesideItsTargetAndKnownAgain) {
    EXPECT_EQ(partName("/site/photos/2024/a.jpg"), fs::path("/site/photos/2024/.a.jpg.part"));
    EXPECT_EQ(partName("gallery.ctl"), fs::path(".gallery.ctl.part"));
    const struct {
        const char* name;
        bool part;
    } cases[] = {
        {".a.jpg.part", true},       {"/site/thumbs/.x.part", true},
        {".gallery.ctl.part", true}, {"a.jpg.part", false},
        {"notes.part", false},       {".part", false},
        {"..part", false},           {".htaccess", false},
        {".a.jpg.part.jpg", false},  {"/site/.part/a.jpg", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPartName(c.name), c.part) << c.name;
    EXPECT_TRUE(isPartName(partName("/site/photos/a b.jpg")));
}

TEST(PartFile, IsPutInPlaceWhole) {
    ScratchDir dir;
    const fs::path target = dir.path("a.jpg");
    dir.write(".a.jpg.part", "left by a run that was killed");
    dir.write("a.jpg", "before");
    {
        PartFile file(target);
        EXPECT_FALSE(fs::exists(file.part)) << "a stale part is never written into";
        dir.write(".a.jpg.part", "after");
        EXPECT_EQ(dir.read("a.jpg"), "before");
        ASSERT_EQ(commitPart(&file), "");
        EXPECT_EQ(dir.read("a.jpg"), "after");
        EXPECT_FALSE(fs::exists(file.part));
    }
    EXPECT_EQ(dir.read("a.jpg"), "after");

    // A part not put in place goes with its record, and the target stays.
    {
        PartFile file(target);
        dir.write(".a.jpg.part", "half");
    }
    EXPECT_FALSE(dir.exists(".a.jpg.part"));
    EXPECT_EQ(dir.read("a.jpg"), "after");

    // Part and target one file (a hard link to the photo, made again): the part's name goes all the same.
    {
        PartFile file(target);
        fs::create_hard_link(target, file.part);
        ASSERT_EQ(commitPart(&file), "");
        EXPECT_FALSE(fs::exists(file.part));
        EXPECT_EQ(dir.read("a.jpg"), "after");
    }

    // A part that cannot be renamed says so.
    PartFile missing(dir.path("gone/b.jpg"));
    fs::create_directory(dir.path("gone"));
    dir.write("gone/.b.jpg.part", "bytes");
    fs::rename(dir.path("gone"), dir.path("moved"));
    EXPECT_EQ(commitPart(&missing), "cannot rename " + dir.path("gone/.b.jpg.part") + " to " +
                                        dir.path("gone/b.jpg") + ": No such file or directory");
}

// Another thread's umask of a moment (the image library's code cache sets
// 0066 around its temporary files) does not make an output unreadable to
// the web server; a hard link to a photo keeps the owner's mode.
TEST(PartFile, TakesTheRunsModeWhateverTheUmaskWasAsItWasMade) {
    ScratchDir dir;
    const mode_t before = ::umask(022);
    rememberOutputMode();
    ::umask(0066);
    {
        PartFile file(dir.path("a.jpg"));
        dir.write(".a.jpg.part", "picture");
        ASSERT_EQ(commitPart(&file), "");
    }
    dir.write("photo.jpg", "the owner's");
    ::chmod(dir.path("photo.jpg").c_str(), 0600);
    {
        PartFile file(dir.path("b.jpg"));
        fs::create_hard_link(dir.path("photo.jpg"), file.part);
        ASSERT_EQ(commitPart(&file), "");
    }
    ::umask(before);
    struct stat made {};
    ASSERT_EQ(::stat(dir.path("a.jpg").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0644U);
    ASSERT_EQ(::stat(dir.path("photo.jpg").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0600U);
}

// Waits up to ten seconds for `fd` to be readable or closed at its other end.
bool readableWithin(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 10000) == 1;
}

// In a process of its own, as a run is: one part put in place, one in hand
// and an encoder running, when SIGTERM comes.
TEST(PartCleanup, AStoppedRunKillsItsEncoderRemovesItsPartsAndEndsByTheSignal) {
    ScratchDir dir;
    int ready[2];
    int encoderAlive[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(encoderAlive), 0);
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        ::close(ready[0]);
        ::close(encoderAlive[0]);
        startPartCleanup(1);
        PartFile done(dir.path("done.jpg"));
        dir.write(".done.jpg.part", "whole");
        if (!commitPart(&done).empty())
            ::_exit(3);
        PartFile inHand(dir.path("clip.mp4"));
        dir.write(".clip.mp4.part", "half");
        // The encoder holds the write end of encoderAlive until it dies, and
        // says its process id once it runs.
        (void)runChild({"sh", "-c", "echo $$; exec sleep 120"}, std::chrono::seconds(120),
                       [&](std::string_view line) {
                           const std::string said = std::string(line) + "\n";
                           (void)!::write(ready[1], said.data(), said.size());
                       });
        ::_exit(4);  // the encoder was not killed
    }
    ::close(ready[1]);
    ::close(encoderAlive[1]);

    ASSERT_TRUE(readableWithin(ready[0])) << "the run's encoder did not start within 10 s";
    char said[32] = {};
    ASSERT_GT(::read(ready[0], said, sizeof said - 1), 0);
    const pid_t encoder = static_cast<pid_t>(std::stol(said));
    EXPECT_TRUE(dir.exists(".clip.mp4.part"));

    ASSERT_EQ(::kill(run, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(endsWithin(run, std::chrono::seconds(10), &status, "the run sent SIGTERM"));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    const bool encoderGone = readableWithin(encoderAlive[0]);
    if (!encoderGone)
        ::kill(encoder, SIGKILL);
    EXPECT_TRUE(encoderGone) << "the encoder outlived its run by 10 s";
    EXPECT_FALSE(dir.exists(".clip.mp4.part"));
    EXPECT_EQ(dir.read("done.jpg"), "whole");
    ::close(ready[0]);
    ::close(encoderAlive[0]);
}

}  // namespace
