#include "make/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The bar as a terminal last shows it: the text after the last carriage
// return that starts a bar.
std::string lastBar(std::FILE* stream) {
    std::fflush(stream);
    std::string text;
    std::rewind(stream);
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream))
        text += static_cast<char>(c);
    const std::size_t start = text.rfind("\r[");
    return start == std::string::npos ? std::string() : text.substr(start + 1);
}

// A second of video weighs as a photo, so a run of photos and clips fills
// the bar by both; a clip reported past its length counts no further.
TEST(ProgressBar, FillsByPhotosAndBySecondsOfVideo) {
    const struct {
        const char* what;
        int photos;
        double seconds;
        int photosDone;
        double secondsDone;
        int filled;  // of 30
        const char* counts;
    } cases[] = {
        {"photos alone", 4, 0, 2, 0, 15, "2/4 photos, "},
        {"clips alone", 0, 90, 0, 45, 15, "0:45/1:30 of video, "},
        {"half the video of a mixed run", 2, 60, 0, 30, 14, "0/2 photos, "},
        {"the photos and half the video", 2, 60, 2, 30, 15, "0:30/1:00 of video, "},
        {"a clip reported past its end", 0, 60, 0, 100, 30, "1:00/1:00 of video, "},
        {"all done", 3, 10, 3, 10, 30, "3/3 photos, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        Progress progress;
        startProgress(&progress, stream, c.photos, c.seconds);
        // As on a terminal, which a test's file is not.
        progress.isTerminal = true;
        for (int i = 0; i < c.photosDone; ++i)
            advanceProgress(&progress);
        if (c.secondsDone > 0)
            advanceClipSeconds(&progress, c.secondsDone);
        const std::string bar = lastBar(stream);
        std::fclose(stream);
        std::string drawn = "[" + std::string(30, '.') + "] ";
        drawn.replace(1, static_cast<std::size_t>(c.filled), static_cast<std::size_t>(c.filled), '#');
        EXPECT_EQ(bar.substr(0, drawn.size()), drawn) << bar;
        EXPECT_NE(bar.find(c.counts), std::string::npos) << bar;
        EXPECT_EQ(bar.find("photos") != std::string::npos, c.photos > 0) << bar;
        EXPECT_EQ(bar.find("of video") != std::string::npos, c.seconds > 0) << bar;
    }
}

}  // namespace
