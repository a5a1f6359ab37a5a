// Requests one after another in one gallery: in FastCGI mode they all go to
// the same resident worker, so these sequences show any state an earlier
// request leaves behind, and that a kept gallery, template or log follows
// every change of its file. One process per request passes them trivially.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"
#include "cgi/fastcgi_client.h"
#include "gallery/worker_keep.h"

namespace cgi {
namespace {

constexpr std::string_view master = "c={count} b={base} l={length} s={selected} [{thumb 0}|{thumb 1}|{thumb 2}]\n";

std::string pageOf(int count, int base, int length, int selected, const std::string& cells) {
    return std::string(header) + "c=" + std::to_string(count) + " b=" + std::to_string(base) +
           " l=" + std::to_string(length) + " s=" + std::to_string(selected) + " [" + cells + "]\n";
}

std::string photoLines(const std::string& prefix, int count) {
    std::string lines;
    for (int k = 0; k < count; ++k)
        lines += prefix + std::to_string(k) + " i" + std::to_string(k) + " 0\n";
    return lines;
}

struct Step {
    const char* what;
    CgiRequest request;
    std::string expected;
};

void runSteps(const GalleryDir& dir, const std::vector<Step>& steps) {
    int served = -1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const CgiResponse response = runClean(dir, step.request);
        EXPECT_EQ(response.out, step.expected) << visible(response.out);
        if (fastCgiMode()) {
            // The same worker served every step.
            const int pid = fastCgiWorkerPid(dir.path());
            EXPECT_NE(pid, -1);
            if (served != -1) {
                EXPECT_EQ(pid, served);
            }
            served = pid;
        }
    }
}

TEST(RequestSequence, NothingCarriesOverFromAnEarlierRequest) {
    GalleryDir dir;
    writeGallery(dir, controlHeader("g.ctl", "2000") + photoLines("t", 1500), master);
    dir.write("small.ctl", controlHeader("small.ctl") + photoLines("s", 2));
    CgiRequest posted = postRequest("control=g.ctl&base=7&length=2&selected=1");
    runSteps(dir, {
                      // clang-format off
        {"an error page", getRequest("control=g.ctl&base=5000"), errorPage(745, message::badParameter, 1500, 5000)},
                      // clang-format on
                      {"then a page", getRequest("control=g.ctl"), pageOf(1500, 0, 0, 0, "t0|t1|t2")},
                      {"a large gallery", getRequest("control=g.ctl&base=1497&length=9"),
                       pageOf(1500, 1497, 3, 0, "t1497|t1498|t1499")},
                      {"then a small one", getRequest("control=small.ctl&length=9"), pageOf(2, 0, 2, 0, "s0|s1|")},
                      {"a POST", posted, pageOf(1500, 7, 2, 1, "t7|t8|t9")},
                      {"then a GET", getRequest("control=g.ctl"), pageOf(1500, 0, 0, 0, "t0|t1|t2")},
                      {"a form of 64 pairs", getRequest(formPairs(63) + "control=g.ctl"),
                       pageOf(1500, 0, 0, 0, "t0|t1|t2")},
                      {"then one of none", getRequest(""), fallbackPage("", errorText(690, message::badParameter))},
                      {"a rejected method",
                       [] {
                           CgiRequest r = getRequest("control=g.ctl");
                           r.method = "PUT";
                           return r;
                       }(),
                       methodRejection()},
                      {"then a page again", getRequest("control=small.ctl&selected=1"), pageOf(2, 0, 0, 1, "s0|s1|")},
                  });
}

TEST(RequestSequence, AnAddressIsLoggedOnlyForItsOwnRequest) {
    GalleryDir dir;
    writeGallery(dir, controlHeader() + photoLines("a", 3), master);
    CgiRequest withAddress = getRequest("control=g.ctl");
    withAddress.remoteAddr = "198.51.100.1";
    CgiRequest withoutAddress = getRequest("control=g.ctl&base=1");
    withoutAddress.remoteAddr.reset();
    CgiRequest withText = getRequest("control=g.ctl&base=2");
    withText.remoteAddr = "not an address";
    runSteps(dir, {{"an address", withAddress, pageOf(3, 0, 0, 0, "a0|a1|a2")},
                   {"then none", withoutAddress, pageOf(3, 1, 0, 0, "a1|a2|")},
                   {"then one that is no address", withText, pageOf(3, 2, 0, 0, "a2||")}});
    const auto lines = splitLines(dir.read("access.log").value_or(""));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(isLogLine(lines[0], "198.51.100.1", "/cgi-bin/gallery.cgi?control=g.ctl"));
    EXPECT_TRUE(isLogLine(lines[1], "", "/cgi-bin/gallery.cgi?control=g.ctl&base=1"));
    EXPECT_TRUE(isLogLine(lines[2], "", "/cgi-bin/gallery.cgi?control=g.ctl&base=2"));
}

TEST(RequestSequence, AGalleryThatFailsToLoadLeavesTheOthersWhole) {
    // The failing file has good photo lines before its bad one, so its load
    // has begun to fill the table when it stops.
    GalleryDir dir;
    writeGallery(dir, controlHeader() + photoLines("a", 3), master);
    dir.write("bad.ctl", controlHeader("bad.ctl") + photoLines("b", 4) + "only-a-thumbnail\n");
    const CgiRequest first = getRequest("control=g.ctl&base=1");
    runSteps(dir,
             {{"the first gallery", first, pageOf(3, 1, 0, 0, "a1|a2|")},
              {"one that fails to load", getRequest("control=bad.ctl"), errorPage(10, message::badPhotoLine, 4, 0)},
              {"the first gallery again", first, pageOf(3, 1, 0, 0, "a1|a2|")}});
}

// Sets the file's modification time back to `when`, so that only its change
// time (and maybe its inode) tells the new state from the old.
void restoreModificationTime(const GalleryDir& dir, const std::string& name, const timespec& when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path(name).c_str(), times, 0), 0);
}

timespec modificationTime(const GalleryDir& dir, const std::string& name) {
    struct stat status {};
    EXPECT_EQ(::stat(dir.path(name).c_str(), &status), 0);
    return status.st_mtim;
}

TEST(RequestSequence, AKeptGallerySeesEveryChangeOfItsControlFile) {
    GalleryDir dir;
    const std::string first = controlHeader() + photoLines("a", 3);
    writeGallery(dir, first, master);
    const CgiRequest request = getRequest("control=g.ctl");
    runSteps(dir, {{"the gallery as written", request, pageOf(3, 0, 0, 0, "a0|a1|a2")}});

    // Rewritten in place, same size, the old modification time put back:
    // only the change time differs.
    const timespec written = modificationTime(dir, "g.ctl");
    {
        const int fd = ::open(dir.path("g.ctl").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string same = controlHeader() + photoLines("b", 3);
        ASSERT_EQ(same.size(), first.size());
        ASSERT_EQ(::pwrite(fd, same.data(), same.size(), 0), static_cast<ssize_t>(same.size()));
        ::close(fd);
    }
    restoreModificationTime(dir, "g.ctl", written);
    runSteps(dir, {{"rewritten in place", request, pageOf(3, 0, 0, 0, "b0|b1|b2")}});

    // Replaced by a rename: a new inode with the same size and times.
    dir.write("g.ctl.new", controlHeader() + photoLines("c", 3));
    restoreModificationTime(dir, "g.ctl.new", written);
    ASSERT_EQ(std::rename(dir.path("g.ctl.new").c_str(), dir.path("g.ctl").c_str()), 0);
    runSteps(dir, {{"replaced by a rename", request, pageOf(3, 0, 0, 0, "c0|c1|c2")}});

    // Grown by a line.
    dir.write("g.ctl", controlHeader() + photoLines("c", 3) + "d3 i3 0\n");
    runSteps(dir, {{"grown", request, pageOf(4, 0, 0, 0, "c0|c1|c2")}});

    // Removed: the next request finds no control file.
    ASSERT_EQ(std::remove(dir.path("g.ctl").c_str()), 0);
    runSteps(dir, {{"removed", request, fallbackPage("", errorText(0, message::iniFileNotFound))}});

    // Written anew, and an unchanged file is served from what was kept.
    dir.write("g.ctl", controlHeader() + photoLines("e", 2));
    runSteps(dir, {{"written anew", request, pageOf(2, 0, 0, 0, "e0|e1|")},
                   {"unchanged", request, pageOf(2, 0, 0, 0, "e0|e1|")}});
}

// Copied over in place between two requests, with a shorter file, one of
// the same length and an empty one: the next request shows the file as it
// now is, or the error its first line now gives.
TEST(RequestSequence, AControlFileCopiedOverInPlaceIsReadAsItNowIs) {
    const std::string first = controlHeader() + photoLines("a", 3);
    struct Case {
        const char* what;
        std::string written;
        std::string expected;
    };
    const Case cases[] = {
        {"shorter", controlHeader() + photoLines("a", 2), pageOf(2, 0, 0, 0, "a0|a1|")},
        {"same length", controlHeader() + photoLines("z", 3), pageOf(3, 0, 0, 0, "z0|z1|z2")},
        {"empty", "", fallbackPage("", errorText(1, message::controlNameMismatch))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GalleryDir dir;
        writeGallery(dir, first, master);
        const CgiRequest request = getRequest("control=g.ctl");
        runSteps(dir, {{"as written", request, pageOf(3, 0, 0, 0, "a0|a1|a2")}});
        {
            const int fd = ::open(dir.path("g.ctl").c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
            ::close(fd);
        }
        runSteps(dir, {{"copied over", request, c.expected}});
    }
}

// What a process holds open, from /proc: its files apart from its sockets.
struct OpenDescriptors {
    int files = 0;                            // every descriptor but a socket's
    std::set<std::string> sockets;            // each socket once, however many descriptors it has
    std::multiset<std::string> controlFiles;  // the names of the control files among the files
    std::string listed;                       // each descriptor and what it leads to, for a failure
};

OpenDescriptors openDescriptorsOf(int pid) {
    OpenDescriptors open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code gone;  // closed since the listing
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (gone)
            continue;
        open.listed.append(entry.path().filename().string()).append(" ").append(target).append("\n");
        if (target.rfind("socket:", 0) == 0) {
            open.sockets.insert(target);
            continue;
        }
        ++open.files;
        if (std::filesystem::path(target).extension() == ".ctl")
            open.controlFiles.insert(std::filesystem::path(target).filename().string());
    }
    return open;
}

// More galleries in turn than a worker keeps: each page is its own
// gallery's, and the worker holds no more files for having served them
// all, twice over: the kept galleries' control files, each once, the log
// and the template, and what it started with. Its sockets are counted
// apart: the client has its reply before the worker has closed its end of
// the connection, so the connection of the request just answered may
// still be open when they are counted.
TEST(RequestSequence, AWorkerServingManyGalleriesKeepsFewOpen) {
    constexpr int galleries = 40;
    GalleryDir dir;
    writeGallery(dir, controlHeader() + photoLines("a", 3), master);
    for (int g = 0; g < galleries; ++g) {
        std::string name = "g";
        name.append(std::to_string(g)).append(".ctl");
        std::string prefix = "p";
        prefix.append(std::to_string(g)).append("-");
        dir.write(name, controlHeader(name) + photoLines(prefix, 2));
    }
    int filesAfterFirstRound = -1;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int g = 0; g < galleries; ++g) {
            std::string prefix = "p";
            prefix.append(std::to_string(g)).append("-");
            const std::string cells = prefix + "0|" + prefix + "1|";
            runSteps(dir, {{"one gallery of many",
                            getRequest(std::string("control=g").append(std::to_string(g)).append(".ctl")),
                            pageOf(2, 0, 0, 0, cells)}});
        }
        if (fastCgiMode()) {
            const int pid = fastCgiWorkerPid(dir.path());
            ASSERT_NE(pid, -1);
            const OpenDescriptors open = openDescriptorsOf(pid);
            if (round == 0)
                filesAfterFirstRound = open.files;
            else
                EXPECT_LE(open.files, filesAfterFirstRound) << open.listed;
            EXPECT_LT(open.files, galleries) << open.listed;
            EXPECT_LE(open.controlFiles.size(), static_cast<std::size_t>(keptGalleryLimit)) << open.listed;
            const std::set<std::string> distinct(open.controlFiles.begin(), open.controlFiles.end());
            EXPECT_EQ(distinct.size(), open.controlFiles.size()) << open.listed;
            // The listening socket, and at most the one connection.
            EXPECT_LE(open.sockets.size(), 2u) << open.listed;
        }
    }
}

int lineCount(const GalleryDir& dir, const std::string& name) {
    const std::string text = dir.read(name).value_or("");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(RequestSequence, AWorkerSeesEveryChangeOfItsTemplatesAndLog) {
    GalleryDir dir;
    writeGallery(dir, controlHeader() + photoLines("a", 3), "one {count}\n");
    const CgiRequest request = getRequest("control=g.ctl");
    const CgiRequest badPaging = getRequest("control=g.ctl&base=9");
    const std::string page(header);
    runSteps(dir, {{"the template as written", request, page + "one 3\n"}});

    // Rewritten in place, longer and then shorter: the same file, new text.
    dir.write("master.html", "two, a longer one {count}\n");
    runSteps(dir, {{"rewritten longer", request, page + "two, a longer one 3\n"}});
    dir.write("master.html", "3 {count}\n");
    runSteps(dir, {{"rewritten shorter", request, page + "3 3\n"}});

    // Replaced by a rename.
    dir.write("master.html.new", "four {count}\n");
    ASSERT_EQ(std::rename(dir.path("master.html.new").c_str(), dir.path("master.html").c_str()), 0);
    runSteps(dir, {{"replaced by a rename", request, page + "four 3\n"}});

    // The error template follows its changes too, and neither template
    // takes the other's place.
    const std::string errorTextShown = errorText(745, message::badParameter);
    runSteps(dir, {{"an error page", badPaging, errorPage(745, message::badParameter, 3, 9)},
                   {"the page after it", request, page + "four 3\n"}});
    dir.write("error.html", "[{result}]\n");
    runSteps(dir, {{"the error template rewritten", badPaging,
                    failureHeader(statusOf(message::badParameter)) + "[" + errorTextShown + "]\n"},
                   {"and the page once more", request, page + "four 3\n"}});

    // The log rotated away: later lines go to a new log of that name, and
    // every request has its one line.
    const int before = lineCount(dir, "access.log");
    EXPECT_EQ(before, 8);
    ASSERT_EQ(std::rename(dir.path("access.log").c_str(), dir.path("access.log.1").c_str()), 0);
    runSteps(dir, {{"after the rotation", request, page + "four 3\n"}});
    EXPECT_EQ(lineCount(dir, "access.log.1"), before);
    EXPECT_EQ(lineCount(dir, "access.log"), 1);

    // Removed: the next request creates it again.
    ASSERT_EQ(std::remove(dir.path("access.log").c_str()), 0);
    runSteps(dir, {{"after the removal", request, page + "four 3\n"}});
    EXPECT_EQ(lineCount(dir, "access.log"), 1);
    EXPECT_EQ(lineCount(dir, "access.log.1"), before);
}

// A worker keeps the text of a template that has stayed unchanged for a
// while; rewritten in place with the same length, the template is still
// read afresh. (The wait lets the template's change time grow old enough for
// its text to be kept; the pages are the same however long it takes.)
TEST(RequestSequence, ATemplateAtRestRewrittenInPlaceIsReadAfresh) {
    GalleryDir dir;
    writeGallery(dir, controlHeader() + photoLines("a", 3), "rest {count}\n");
    const CgiRequest request = getRequest("control=g.ctl");
    const std::string page(header);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    runSteps(dir, {{"the template at rest", request, page + "rest 3\n"}, {"once more", request, page + "rest 3\n"}});
    dir.write("master.html", "best {count}\n");
    runSteps(dir, {{"rewritten with the same length", request, page + "best 3\n"},
                   {"and again", request, page + "best 3\n"}});
}

}  // namespace
}  // namespace cgi
