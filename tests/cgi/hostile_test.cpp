// Requests as a hostile visitor sends them: control names that lead out of
// the gallery or onto the request's own streams, files that are not files,
// forged log lines and very large forms. Every reply is exact, comes within
// its time, shows nothing from outside the gallery, and leaves the world
// outside the gallery as it was.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"
#include "cgi/fastcgi_client.h"

namespace cgi {
namespace {

// Stands in the files outside the gallery; run searches each reply for it.
constexpr std::string_view marker = "MARKER-outside-the-gallery";

// Every file below a directory with its bytes, to see that nothing changed.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        // Other entries are recorded but not opened, since reading a FIFO without a writer would
        // block. They still have a key, so a new or missing directory shows up in the comparison
        // too.
        if (entry.is_regular_file()) {
            std::ifstream stream(path, std::ios::binary);
            files[path] = std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        } else {
            files[path] = "(not a regular file)";
        }
    }
    return files;
}

struct Logged {
    std::string remote;
    std::string url;
};

struct HostileCase {
    std::string what;
    CgiRequest request;
    std::string expectedOut;
    Wait wait = Wait::None;
    int logLines = 0;  // lines access.log holds afterwards
    std::string control = controlHeader() + fivePhotoLines();
    std::function<void(const GalleryDir&)> prepare = {};  // further files of the gallery
    std::optional<Logged> logged = {};                    // when set, the log's one line
    std::string unchanged = {};                           // a file of the gallery that must keep its bytes
};

CgiRequest postOf(std::string body) { return postRequest(std::move(body)); }

// The one reply for a control file that is refused, whether the name leads to an existing file
// outside or to a FIFO inside. The template name is empty because no control file was loaded to
// supply one.
std::string notFound() { return fallbackPage("", errorText(0, message::iniFileNotFound)); }

// The FIFO never gets a writer, so a plain blocking open for reading would hang on it. A failed
// assertion returns from this function only; the caller goes on with the failure recorded.
void makeFifo(const GalleryDir& dir, const std::string& name) {
    ASSERT_EQ(::mkfifo(dir.path(name).c_str(), 0600), 0) << name;
}

class Hostile : public testing::Test {
protected:
    void SetUp() override {
        // A gallery of its own outside every test gallery, with a marker in
        // its page and a log it would write: nothing of it may show or change.
        outsideName = std::filesystem::path(outside.path()).filename().string();
        // Leads to the outside gallery from a directory that has the same parent.
        evilName = "../" + outsideName + "/evil.ctl";
        outside.write("evil.ctl", joinLines({evilName, "10", "../" + outsideName + "/evil.html",
                                             "../" + outsideName + "/evil.html", "../" + outsideName + "/evil.log",
                                             "t.jpg i.jpg 0"}));
        outside.write("evil.html", std::string(marker) + " {control}\n");
        outside.write("secret.txt", std::string(marker) + "\n");
        // Taken last, when all files of the outside gallery are in place.
        before = snapshot(outside.path());
    }

    void run(const std::vector<HostileCase>& cases) {
        std::vector<std::unique_ptr<GalleryDir>> dirs;
        std::vector<std::pair<std::string, CgiRequest>> requests;
        std::vector<std::string> unchangedBytes;
        for (const HostileCase& c : cases) {
            auto& dir = dirs.emplace_back(std::make_unique<GalleryDir>());
            writeGallery(*dir, c.control, "page {base}\n");
            if (c.prepare)
                c.prepare(*dir);
            unchangedBytes.push_back(c.unchanged.empty() ? "" : dir->read(c.unchanged).value_or("(missing)"));
            requests.emplace_back(dir->path(), c.request);
        }
        const std::vector<CgiResponse> responses = runCgiConcurrently(requests);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const HostileCase& c = cases[i];
            const CgiResponse& response = responses[i];
            SCOPED_TRACE(c.what);
            EXPECT_TRUE(isCleanResponse(response));
            EXPECT_EQ(response.out, c.expectedOut) << visible(response.out.substr(0, 400));
            EXPECT_EQ(response.out.find(marker), std::string::npos);
            EXPECT_TRUE(tookAsLongAs(response, c.wait));
            const auto lines = splitLines(dirs[i]->read("access.log").value_or(""));
            EXPECT_EQ(static_cast<int>(lines.size()), c.logLines);
            if (c.logged && lines.size() == 1) {
                EXPECT_TRUE(isLogLine(lines[0], c.logged->remote, c.logged->url));
            }
            if (!c.unchanged.empty()) {
                EXPECT_EQ(dirs[i]->read(c.unchanged).value_or("(missing)"), unchangedBytes[i]) << c.unchanged;
            }
        }
        EXPECT_EQ(snapshot(outside.path()), before);
    }

    ScratchDir outside;
    std::string outsideName;
    std::string evilName;
    std::map<std::string, std::string> before;
};

TEST_F(Hostile, ControlNamesThatLeaveTheGalleryAreNotFound) {
    run({
        {"absolute name of a system file", getRequest("control=/etc/passwd"), notFound()},
        {"absolute name outside", getRequest("control=" + outside.path("evil.ctl")), notFound()},
        {"dot-dot to a gallery outside", getRequest("control=" + evilName), notFound()},
        {"dot-dot inside the name", getRequest("control=sub/../g.ctl"), notFound()},
        {"dot-dot alone", getRequest("control=.."), notFound()},
        {"dot-dot at the end", getRequest("control=photos/.."), notFound()},
        {"an empty name", getRequest("control="), notFound()},
        {"the request's own input", getRequest("control=/dev/stdin"), notFound()},
        {"the request's input by descriptor", getRequest("control=/proc/self/fd/0"), notFound()},
        {"the input's descriptor link", getRequest("control=/dev/fd/0"), notFound()},
        {"the request's own output", getRequest("control=/dev/stdout"), notFound()},
        {"the output by descriptor", getRequest("control=/proc/self/fd/1"), notFound()},
        {"standard error", getRequest("control=/dev/stderr"), notFound()},
        // What the visitor would write as the control file, past the 0x1A
        // that ends the form and past what a small buffer holds.
        {"a body past 0x1A naming its own input",
         postOf("control=/dev/stdin&x=\x1A" + evilName + "\n399000\n/etc/passwd\n/etc/passwd\nmaster.html\n"),
         notFound()},
        {"a body of 100 KB naming its own input", postOf("control=/dev/stdin&x=" + std::string(100 * 1024, 'x')),
         notFound()},
        {"a FIFO as control file", getRequest("control=fifo.ctl"), notFound(), Wait::None, 0, controlHeader(),
         [](const GalleryDir& dir) { makeFifo(dir, "fifo.ctl"); }},
        {"a directory as control file", getRequest("control=photos"), notFound(), Wait::None, 0, controlHeader(),
         [](const GalleryDir& dir) { std::filesystem::create_directory(dir.path("photos")); }},
    });
}

TEST_F(Hostile, NamesInsideTheGalleryStillLoad) {
    const std::string page = std::string(header) + "page 0\n";
    auto inSubfolder = [](const GalleryDir& dir) {
        dir.write("2024/summer.ctl", controlHeader("2024/summer.ctl") + "t.jpg i.jpg 0\n");
    };
    run({
        {"a name in a subfolder", getRequest("control=2024/summer.ctl"), page, Wait::None, 1, controlHeader(),
         inSubfolder},
        {"a name after ./", getRequest("control=./g.ctl"), page, Wait::None, 1,
         controlHeader("./g.ctl") + "t.jpg i.jpg 0\n"},
        {"two dots inside a part", getRequest("control=a..b.ctl"), page, Wait::None, 1, controlHeader(),
         [](const GalleryDir& dir) { dir.write("a..b.ctl", controlHeader("a..b.ctl") + "t.jpg i.jpg 0\n"); }},
        // Line 1 still has to repeat the name as the request gives it.
        {"./ without line 1 repeating it", getRequest("control=./g.ctl"),
         fallbackPage("", errorText(1, message::controlNameMismatch))},
    });
}

TEST_F(Hostile, TemplatesAndLogsThatAreNotFilesCountAsMissing) {
    const std::string photos = fivePhotoLines();
    auto named = [&](const std::string& master, const std::string& error, const std::string& log) {
        return joinLines({"g.ctl", "10", master, error, log}) + photos;
    };
    const std::string page = std::string(header) + "page 0\n";
    run({
        {"a FIFO as master template", getRequest("control=g.ctl"), fallbackPage("pipe.html", ""), Wait::Retry, 1,
         named("pipe.html", "error.html", "access.log"), [](const GalleryDir& dir) { makeFifo(dir, "pipe.html"); }},
        {"a FIFO as error template", getRequest("control=g.ctl&base=99"),
         fallbackPage("pipe.html", errorText(745, message::badParameter)), Wait::Retry, 1,
         named("master.html", "pipe.html", "access.log"), [](const GalleryDir& dir) { makeFifo(dir, "pipe.html"); }},
        {"a FIFO as log", getRequest("control=g.ctl"), errorPage(711, message::logUnavailable, 5, 0), Wait::Retry, 0,
         named("master.html", "error.html", "pipe.log"), [](const GalleryDir& dir) { makeFifo(dir, "pipe.log"); }},
        {"endless zeros as master template", getRequest("control=g.ctl"), fallbackPage("/dev/zero", ""), Wait::Retry,
         1, named("/dev/zero", "error.html", "access.log")},
        {"endless random bytes as master template", getRequest("control=g.ctl"), fallbackPage("/dev/urandom", ""),
         Wait::Retry, 1, named("/dev/urandom", "error.html", "access.log")},
        {"a directory as master template", getRequest("control=g.ctl"), fallbackPage("photos", ""), Wait::Retry, 1,
         named("photos", "error.html", "access.log"),
         [](const GalleryDir& dir) { std::filesystem::create_directory(dir.path("photos")); }},
        // Character devices stay good logs, as long as they take the line.
        {"/dev/null as log", getRequest("control=g.ctl"), page, Wait::None, 0,
         named("master.html", "error.html", "/dev/null")},
        {"/dev/full as log: the line is lost, so the request fails", getRequest("control=g.ctl"),
         errorPage(711, message::logUnavailable, 5, 0), Wait::None, 0,
         named("master.html", "error.html", "/dev/full")},
    });
}

TEST_F(Hostile, ForgedLogLinesAndLargeFormsAreHarmless) {
    const std::string page = std::string(header) + "page 0\n";
    const std::string noControl = fallbackPage("", errorText(690, message::badParameter));
    CgiRequest forgedAddress = getRequest("control=g.ctl");
    forgedAddress.remoteAddr = "10.0.0.1\r\n10.9.9.99";  // no address, so none is logged
    CgiRequest forgedScript = getRequest("control=g.ctl");
    forgedScript.scriptName = "/cgi\r\nbin";
    std::string emptyPairs;
    while (emptyPairs.size() < 120 * 1024)
        emptyPairs += "=&";
    std::string bodyPairs;
    while (bodyPairs.size() < 1024 * 1024)
        bodyPairs += "=&";
    // clang-format off
    run({
        {"a line break in REMOTE_ADDR", forgedAddress, page, Wait::None, 1, controlHeader() + fivePhotoLines(), {},
         Logged{"", "/cgi-bin/gallery.cgi?control=g.ctl"}},
        {"a line break in SCRIPT_NAME", forgedScript, page, Wait::None, 1, controlHeader() + fivePhotoLines(), {},
         Logged{"192.0.2.7", "/cgi%0D%0Abin?control=g.ctl"}},
        {"120 KB query of empty pairs", getRequest(emptyPairs), noControl},
        {"120 KB query after the control field", getRequest("control=g.ctl&" + emptyPairs), page, Wait::None, 1},
        {"1 MB body of empty pairs", postOf(bodyPairs), noControl},
        {"1 MB body after the control field", postOf("control=g.ctl&" + bodyPairs), page, Wait::None, 1},
    });
    // clang-format on
}

TEST_F(Hostile, VisitorsCannotWriteAControlFileIntoTheLog) {
    // Five visitors whose REMOTE_ADDR spells the header of a control file
    // that points outside, then a request that loads the log as that file.
    GalleryDir dir;
    writeGallery(dir, controlHeader("gallery.ctl") + fivePhotoLines(), "page {base}\n", "gallery.ctl");
    dir.write("access.log", "");
    const std::string forged[] = {"access.log", "64", outside.path("secret.txt"), outside.path("secret.txt"),
                                  outside.path("x")};
    for (const std::string& remote : forged) {
        SCOPED_TRACE(remote);
        CgiRequest request = getRequest("control=gallery.ctl&length=5");
        request.remoteAddr = remote;
        EXPECT_EQ(runClean(dir, request).out, std::string(header) + "page 0\n");
    }
    const CgiResponse loaded = runClean(dir, getRequest("control=access.log&base=%3C%3Fphp+echo+1%3B+%3F%3E"));
    EXPECT_EQ(loaded.out, fallbackPage("", errorText(1, message::controlNameMismatch)));
    const auto lines = splitLines(dir.read("access.log").value_or(""));
    ASSERT_EQ(lines.size(), 5u);
    for (const std::string& line : lines)
        EXPECT_TRUE(isLogLine(line, "", "/cgi-bin/gallery.cgi?control=gallery.ctl&length=5"));
    EXPECT_EQ(snapshot(outside.path()), before);
}

TEST_F(Hostile, NoFileServesTheGalleryInTwoRoles) {
    const std::string photos = fivePhotoLines();
    auto named = [&](const std::string& master, const std::string& error, const std::string& log) {
        return joinLines({"g.ctl", "10", master, error, log}) + photos;
    };
    auto link = [](const std::string& target, const std::string& name) {
        return [=](const GalleryDir& dir) { ASSERT_EQ(::symlink(target.c_str(), dir.path(name).c_str()), 0); };
    };
    const std::string logRefused = errorPage(711, message::logUnavailable, 5, 0);
    // clang-format off
    run({
        {"the control file as its own log", getRequest("control=g.ctl"), logRefused, Wait::None, 0,
         named("master.html", "error.html", "g.ctl"), {}, {}, "g.ctl"},
        {"the master template as log", getRequest("control=g.ctl"), logRefused, Wait::None, 0,
         named("master.html", "error.html", "master.html"), {}, {}, "master.html"},
        {"a log linked to the master template", getRequest("control=g.ctl"), logRefused, Wait::None, 0,
         named("master.html", "error.html", "link.log"), link("master.html", "link.log"), {}, "master.html"},
        {"the error template as log", getRequest("control=g.ctl"),
         fallbackPage("error.html", errorText(711, message::logUnavailable)), Wait::None, 0,
         named("master.html", "error.html", "error.html"), {}, {}, "error.html"},
        {"the control file as master template", getRequest("control=g.ctl"), fallbackPage("g.ctl", ""), Wait::None, 1,
         named("g.ctl", "error.html", "access.log")},
        {"an error template hard-linked to the control file", getRequest("control=g.ctl&base=99"),
         fallbackPage("err.html", errorText(745, message::badParameter)), Wait::None, 1,
         named("master.html", "err.html", "access.log"),
         [](const GalleryDir& dir) { ASSERT_EQ(::link(dir.path("g.ctl").c_str(), dir.path("err.html").c_str()), 0); }},
        // What stays allowed: one template for both pages.
        {"master and error template one file", getRequest("control=g.ctl&base=99"),
         failureHeader(status::badRequest) + "page 99\n", Wait::None, 1,
         named("master.html", "master.html", "access.log")},
        // The name comes from the control file; its markup is shown as text.
        {"markup in the name of a missing template", getRequest("control=g.ctl"),
         fallbackPage("&lt;b&gt;x&lt;/b&gt;.html", ""), Wait::Retry, 1, named("<b>x</b>.html", "error.html", "access.log")},
    });
    // clang-format on
}

TEST_F(Hostile, TheRequestItselfIsNeverATemplateOrLog) {
    const std::string photos = fivePhotoLines();
    auto named = [&](const std::string& master, const std::string& log) {
        return joinLines({"g.ctl", "10", master, "error.html", log}) + photos;
    };
    auto spooled = [] {
        CgiRequest request =
            postRequest("control=g.ctl&x=" + std::string(70 * 1024, 'x') + "&y=<script>alert(1)</script>");
        request.bodyInFile = true;
        return request;
    };
    auto link = [](const std::string& target, const std::string& name) {
        return [=](const GalleryDir& dir) { ASSERT_EQ(::symlink(target.c_str(), dir.path(name).c_str()), 0); };
    };
    // A resident worker's standard input is its listening socket, which no
    // open takes: it waits out the retries as for any file that is not there.
    const Wait ownInput = fastCgiMode() ? Wait::Retry : Wait::None;
    CgiRequest scripted = getRequest("control=g.ctl&x=%3Cscript%3Ealert(1)%3C/script%3E");
    run({
        {"/dev/stdin as master template, the body in a file", spooled(), fallbackPage("/dev/stdin", ""), ownInput, 1,
         named("/dev/stdin", "access.log")},
        {"/proc/self/fd/0 as master template, the body in a file", spooled(), fallbackPage("/proc/self/fd/0", ""),
         ownInput, 1, named("/proc/self/fd/0", "access.log")},
        {"/proc/self/environ as master template", scripted, fallbackPage("/proc/self/environ", ""), Wait::None, 1,
         named("/proc/self/environ", "access.log")},
        // sysfs makes up its files as procfs does: the kernel's settings.
        {"a file of sysfs as master template", scripted, fallbackPage("/sys/devices/system/cpu/online", ""),
         Wait::None, 1, named("/sys/devices/system/cpu/online", "access.log")},
        {"a link in the gallery to /proc/self/environ", scripted, fallbackPage("page.html", ""), Wait::None, 1,
         named("page.html", "access.log"), link("/proc/self/environ", "page.html")},
        {"a control file linked to /proc/self/environ", getRequest("control=env.ctl"), notFound(), Wait::None, 0,
         controlHeader(), link("/proc/self/environ", "env.ctl")},
        // A pool that socket activation started reads /dev/null, a log
        // that keeps nothing, as /dev/null named as the log does.
        {"/dev/stdin as log, the body in a file", spooled(),
         workerPoolMode() ? std::string(header) + "page 0\n" : errorPage(711, message::logUnavailable, 5, 0),
         workerPoolMode() ? Wait::None : ownInput, 0, named("master.html", "/dev/stdin")},
    });
}

}  // namespace
}  // namespace cgi
