// What an album index says of its albums, and one run at a time on an
// output folder: the built gallery run on drawn photos.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "make/control_writer.h"
#include "make_fixture.h"

namespace maketest {
namespace {

// A name whose thumbnail's reference no control file holds, and whose part
// ("." NAME ".part") still fits a file name.
const std::string tooLong = std::string(245, 'l') + ".jpg";

// An index entry counts what its album's galleries list, at every depth,
// a photo whose name no reference holds among them under its short name.
TEST_F(MakeTest, AnIndexEntryCountsTheListedPhotosAndShowsTheNamedCover) {
    for (const std::string& name : {std::string("A/a1.jpg"), std::string("A/a2.jpg"), "A/" + tooLong,
                                    std::string("A/Sub/s.jpg"), "A/Sub/" + tooLong})
        drawPhoto(photo(name), 40, 30);
    scratch.write("photos/A/album.txt", "Album A\ncover:a2.jpg\n");
    const ToolRun run = make();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("gallery make: 5 photos in "), std::string::npos) << run.err;

    using Line = std::vector<std::string>;
    EXPECT_EQ(photoLines(control()), (std::vector<Line>{{"/thumbs/A/a2.jpg", "/photos/A/a2.jpg", "1", "Album A",
                                                         "?control=A/gallery.ctl&base=0&length=20", "5 photos"}}));
    // Without a cover named, the album's first photo by name is its cover: the long one, under its short name.
    const std::string subCover = "~albums/" + checksumText("A/Sub/" + tooLong) + ".jpg";
    EXPECT_EQ(photoLines(readText(site("A/gallery.ctl"))),
              (std::vector<Line>{{"/thumbs/A/a2.jpg", "/photos/A/a2.jpg", "1", "Photos",
                                  "?control=A/photos.ctl&base=0&length=20", "3 photos"},
                                 {"/thumbs/" + subCover, "/photos/" + subCover, "1", "Sub",
                                  "?control=A/Sub/gallery.ctl&base=0&length=20", "2 photos"}}));
    EXPECT_EQ(photoLines(readText(site("A/photos.ctl"))).size(), 3u);
    EXPECT_EQ(photoLines(readText(site("A/Sub/gallery.ctl"))).size(), 2u);
}

// A stand-in for ffprobe that holds the first run in its probe of a clip,
// with the output folder locked, until the test opens the gate; later
// probes fail at once.
constexpr char heldProbe[] =
    "#!/bin/sh\n"
    "if mkdir \"$GATE/started\" 2>/dev/null; then read line < \"$GATE/go\"; fi\n"
    "exit 1\n";

TEST_F(MakeTest, ASecondRunOnTheSameFolderIsRefusedWhileOneRuns) {
    scratch.write("bin/ffprobe", heldProbe);
    scratch.write("bin/ffmpeg", "#!/bin/sh\nexit 1\n");
    ::chmod(scratch.path("bin/ffprobe").c_str(), 0755);
    ::chmod(scratch.path("bin/ffmpeg").c_str(), 0755);
    fs::create_directories(scratch.path("gate"));
    ASSERT_EQ(::mkfifo(scratch.path("gate/go").c_str(), 0600), 0);
    // An MP4's first box, as a clip must begin before any probe of it.
    scratch.write("photos/a.mp4", std::string("\0\0\0\x10"
                                              "ftypisom\0\0\0\0",
                                              16) +
                                      "probed by the stand-in alone");
    drawPhoto(photo("b.jpg"), 40, 30);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (scratch.path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    ::setenv("GATE", scratch.path("gate").c_str(), 1);

    const pid_t first = startGallery(scratch, {"make", scratch.path("photos"), "--out", site(), "--jobs", "1"});
    ASSERT_GT(first, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < deadline) {
        held = scratch.exists("gate/started");
        if (!held && ::waitpid(first, &status, WNOHANG) == first)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!held)
        ::kill(first, SIGKILL);
    ASSERT_TRUE(held) << "the first run did not reach its probe within 60 s";

    ScratchDir second;
    const ToolRun refused = runGallery(second, {"make", scratch.path("photos"), "--out", site(), "--jobs", "1"});
    EXPECT_EQ(refused.status, 2) << refused.err;
    // The folder as the run names it, with or without its last slash.
    EXPECT_NE(refused.err.find("another gallery make is writing " + scratch.path("site")), std::string::npos)
        << refused.err;

    const int gate = ::open(scratch.path("gate/go").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(gate, 0) << "the first run's probe no longer waits at the gate";
    if (gate >= 0) {
        EXPECT_EQ(::write(gate, "go\n", 3), 3);
        ::close(gate);
    }
    ASSERT_TRUE(endsWithin(first, std::chrono::seconds(60), &status, "the first gallery make, its gate opened"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n"
                                                               << readText(scratch.path("tool.err"));

    // Once it ended, the folder is free again.
    const ToolRun after = runGallery(second, {"make", scratch.path("photos"), "--out", site(), "--jobs", "1"});
    EXPECT_EQ(after.err.find("another gallery make"), std::string::npos) << after.err;
}

}  // namespace
}  // namespace maketest
