// The access log rotated while requests run, with the logrotate snippet that
// is installed for the galleries: renamed, and a new log created in its
// place. Every request's line lands whole in exactly one of the two files,
// whether each request is a process of its own or a resident worker keeps
// the log open across the rename.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"

namespace cgi {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The installed snippet, for the folder `dir` instead of /srv/gallery.
std::string snippetFor(const std::string& dir) {
    std::string snippet = readFile(std::string(GALLERY_SOURCE_DIR) + "/deploy/gallery.logrotate");
    const std::string layout = "/srv/gallery";
    for (std::size_t at = snippet.find(layout); at != std::string::npos; at = snippet.find(layout, at + dir.size()))
        snippet.replace(at, layout.size(), dir);
    return snippet;
}

TEST(LogRotation, EveryLineLandsInExactlyOneLog) {
    if (std::string(LOGROTATE_PATH).empty())
        GTEST_SKIP() << "logrotate is not installed";
    GalleryDir dir;
    writeGallery(dir, controlHeader() + fivePhotoLines(), "page {base}\n");
    dir.write("rotate.conf", snippetFor(dir.path()));
    ASSERT_NE(readFile(dir.path("rotate.conf")).find(dir.path() + "/access.log"), std::string::npos);

    // Each request names its number in the length field, which the line
    // repeats whatever the clamping. The senders go on until the rotation
    // is over and a few more requests have followed it.
    constexpr int threads = 4;
    constexpr int before = 30;
    constexpr int after = 20;
    std::atomic<int> next{1};
    std::atomic<int> sent{0};
    std::atomic<bool> rotationOver{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&] {
            for (int left = after; left > 0;) {
                const int number = next++;
                const CgiResponse response =
                    runCgi(dir.path(), getRequest("control=g.ctl&length=" + std::to_string(number)));
                if (response.out != std::string(header) + "page 0\n")
                    ++failures;
                ++sent;
                if (rotationOver)
                    --left;
            }
        });
    }
    while (sent < threads * before)
        std::this_thread::yield();
    const std::string command = std::string(LOGROTATE_PATH) + " --force --state " + dir.path("rotate.state") + " " +
                                dir.path("rotate.conf") + " 2>&1";
    const int rotated = std::system(command.c_str());
    rotationOver = true;
    for (std::thread& sender : senders)
        sender.join();
    ASSERT_EQ(rotated, 0) << command;
    EXPECT_EQ(failures, 0);

    const auto current = dir.read("access.log");
    const auto previous = dir.read("access.log.1");
    ASSERT_TRUE(current.has_value());
    ASSERT_TRUE(previous.has_value()) << "the log was not rotated";
    std::map<int, int> seen;
    for (const std::string* log : {&*previous, &*current}) {
        for (const std::string& line : splitLines(*log)) {
            EXPECT_TRUE(isWellFormedLogLine(line)) << visible(line);
            const auto at = line.find("&length=");
            ASSERT_NE(at, std::string::npos) << visible(line);
            ++seen[std::atoi(line.c_str() + at + 8)];
        }
    }
    EXPECT_EQ(static_cast<int>(seen.size()), sent.load());
    for (const auto& [number, count] : seen)
        EXPECT_EQ(count, 1) << "request " << number;
    EXPECT_FALSE(splitLines(*previous).empty());
    EXPECT_FALSE(splitLines(*current).empty());
}

}  // namespace
}  // namespace cgi
