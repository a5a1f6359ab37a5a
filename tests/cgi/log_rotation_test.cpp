// The access log rotated while requests run, with the logrotate snippet that
// is installed for the galleries: the log in its folder log/, renamed, and
// the next one created by the next request. Every request's line lands whole
// in exactly one of the two files, whether each request is a process of its
// own, a resident worker keeps the log open across the rename, or the pool
// runs as the shipped unit starts it, where only log/ is writable.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"
#include "cgi/fastcgi_client.h"
#include "cgi/service_unit.h"

namespace cgi {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The installed snippet, for the folder `dir` instead of /srv/gallery and
// the account that serves here instead of www-data.
std::string snippetFor(const std::string& dir, const Account& account) {
    const std::string snippet = readFile(std::string(GALLERY_SOURCE_DIR) + "/deploy/gallery.logrotate");
    return replaced(replaced(snippet, "/srv/gallery", dir), "www-data www-data", account.name + " " + account.group);
}

// A gallery whose control file names log/access.log, as gallery make
// writes one, with the folder given to `account` as the install gives it
// to www-data; the folder above is open to it, as /srv/gallery is.
void writeFolderLogGallery(const GalleryDir& dir, const Account& account) {
    writeGallery(dir, joinLines({"g.ctl", "10", "master.html", "error.html", "log/access.log"}) + fivePhotoLines(),
                 "page {base}\n");
    ASSERT_EQ(::mkdir(dir.path("log").c_str(), 0750), 0);
    ASSERT_EQ(::chown(dir.path("log").c_str(), account.uid, account.gid), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
}

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

enum class Logged { ExactlyOnce, AtMostOnce };

// Sends requests from four threads, each naming its number in the length
// field, which the line repeats whatever the clamping; runs logrotate with
// `conf` after the first 120 and goes on until 80 more have followed it.
// Then checks every reply and every line of log/access.log and
// log/access.log.1.
void rotateWhileServing(const GalleryDir& dir, const std::string& conf, Logged logged,
                        const std::function<CgiResponse(const CgiRequest&)>& send) {
    constexpr int threads = 4;
    constexpr int before = 30;
    constexpr int after = 20;
    std::atomic<int> next{1};
    std::atomic<int> sent{0};
    std::atomic<bool> rotationOver{false};
    std::atomic<int> failures{0};
    std::vector<std::string> failed(threads);
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int left = after; left > 0;) {
                const int number = next++;
                const CgiResponse response = send(getRequest("control=g.ctl&length=" + std::to_string(number)));
                if (response.out != std::string(header) + "page 0\n") {
                    ++failures;
                    failed[t] = visible(response.out.substr(0, 200)) + " " + response.err;
                }
                ++sent;
                if (rotationOver)
                    --left;
            }
        });
    }
    while (sent < threads * before)
        std::this_thread::yield();
    const std::string command =
        std::string(LOGROTATE_PATH) + " --force --state " + dir.path("rotate.state") + " " + conf + " 2>&1";
    const int rotated = std::system(command.c_str());
    rotationOver = true;
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(rotated, 0) << command;
    EXPECT_EQ(failures, 0) << "e.g. " << failed[0] << failed[1] << failed[2] << failed[3];

    // Nothing but the two logs: no file moved aside, none created by logrotate.
    EXPECT_EQ(filesIn(dir.path("log")), (std::set<std::string>{"access.log", "access.log.1"}));
    const std::string current = readFile(dir.path("log/access.log"));
    const std::string previous = readFile(dir.path("log/access.log.1"));
    EXPECT_FALSE(splitLines(previous).empty()) << "the log was not rotated";
    EXPECT_FALSE(splitLines(current).empty()) << "no line after the rotation";
    std::map<int, int> seen;
    for (const std::string* log : {&previous, &current}) {
        EXPECT_EQ(log->find('\0'), std::string::npos) << "zero bytes in the log";
        for (const std::string& line : splitLines(*log)) {
            EXPECT_TRUE(isWellFormedLogLine(line)) << visible(line);
            const auto at = line.find("&length=");
            ASSERT_NE(at, std::string::npos) << visible(line);
            ++seen[std::atoi(line.c_str() + at + 8)];
        }
    }
    for (const auto& [number, count] : seen) {
        EXPECT_GE(number, 1);
        EXPECT_LT(number, next.load());
        EXPECT_EQ(count, 1) << "request " << number;
    }
    if (logged == Logged::ExactlyOnce) {
        EXPECT_EQ(static_cast<int>(seen.size()), sent.load());
    }
}

TEST(LogRotation, EveryLineLandsInExactlyOneLog) {
    if (std::string(LOGROTATE_PATH).empty())
        GTEST_SKIP() << "logrotate is not installed";
    // The Debian package installs its own copy of the snippet.
    ASSERT_EQ(readFile(std::string(GALLERY_SOURCE_DIR) + "/debian/gallery-cgi.logrotate"),
              readFile(std::string(GALLERY_SOURCE_DIR) + "/deploy/gallery.logrotate"));
    ServiceUnit unit;
    ASSERT_TRUE(readServiceUnit(shippedUnitFile(), &unit));
    const Account account = unitAccount(unit);
    GalleryDir dir;
    writeFolderLogGallery(dir, account);
    dir.write("rotate.conf", snippetFor(dir.path(), account));
    ASSERT_NE(readFile(dir.path("rotate.conf")).find(dir.path() + "/log/access.log"), std::string::npos);
    rotateWhileServing(dir, dir.path("rotate.conf"), Logged::ExactlyOnce,
                       [&](const CgiRequest& request) { return runCgi(dir.path(), request); });
    // The next log is the program's, made by the first request after the
    // rename: were logrotate to create one too, whichever came second would
    // find the other's there, and logrotate moves the program's aside with
    // the lines in it. Seen where the program runs as another account than
    // the folder's (the tests as root).
    struct stat log {};
    ASSERT_EQ(::stat(dir.path("log/access.log").c_str(), &log), 0);
    if (account.uid != ::geteuid()) {
        EXPECT_EQ(log.st_uid, ::geteuid()) << "log/access.log was not created by the program";
    }
}

// The pool as the unit starts it: the gallery's folder read-only, log/
// writable, the workers as the unit's account; logrotate runs outside, as
// cron runs it. Renamed, the log's next file is created by the next request
// in the writable folder. Copied and truncated instead, the lines written
// between the copy and the truncation are lost, but none is cut, none comes
// twice and no zero bytes appear.
struct Rotation {
    const char* name;
    const char* replace;  // in the log folder's stanza
    const char* with;
    Logged logged;
};

void PrintTo(const Rotation& rotation, std::ostream* out) { *out << rotation.name; }

class LogRotationUnderTheUnit : public testing::TestWithParam<Rotation> {};

TEST_P(LogRotationUnderTheUnit, NoRequestFailsAndNoLineIsCutOrTwice) {
    if (!workerPoolMode())
        GTEST_SKIP() << "starts the unit's own pool: runs in the pool mode only";
    if (std::string(LOGROTATE_PATH).empty())
        GTEST_SKIP() << "logrotate is not installed";
    if (const std::string refusal = mountNamespaceRefusal(); !refusal.empty())
        GTEST_SKIP() << refusal;
    ServiceUnit shipped;
    ASSERT_TRUE(readServiceUnit(shippedUnitFile(), &shipped));
    GalleryDir dir;
    const ServiceUnit unit = unitForFolder(shipped, dir.path());
    const Account account = unitAccount(unit);
    writeFolderLogGallery(dir, account);
    // A gallery that has served before: its log is there when the unit starts.
    dir.write("log/access.log", "");
    ASSERT_EQ(::chown(dir.path("log/access.log").c_str(), account.uid, account.gid), 0);
    // The socket's folder lies outside the read-only gallery, as /run/gallery/ does.
    GalleryDir run;
    ASSERT_EQ(::chown(run.path().c_str(), account.uid, account.gid), 0);
    const std::string snippet = snippetFor(dir.path(), account);
    const std::string stanza = dir.path() + "/log/access.log";
    const std::size_t at = snippet.find(GetParam().replace, snippet.find(stanza));
    ASSERT_LT(at, snippet.find("\n}", snippet.find(stanza))) << GetParam().replace << " in " << snippet;
    dir.write("rotate.conf", std::string(snippet).replace(at, std::strlen(GetParam().replace), GetParam().with));

    UnitPool pool;
    ASSERT_TRUE(startUnitPool(unit, dir.path(), run.path("gallery.sock"), &pool));
    rotateWhileServing(dir, dir.path("rotate.conf"), GetParam().logged,
                       [&](const CgiRequest& request) { return unitRequest(pool, request); });
    EXPECT_TRUE(stopUnitPool(&pool));
}

INSTANTIATE_TEST_SUITE_P(Snippets, LogRotationUnderTheUnit,
                         testing::Values(Rotation{"Shipped", "nocreate", "nocreate", Logged::ExactlyOnce},
                                         Rotation{"CopyTruncate", "nocreate", "copytruncate", Logged::AtMostOnce}),
                         [](const testing::TestParamInfo<Rotation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cgi
