// The access-log line of a request that gets past the control file: remote
// address, date-time stamp and the URL that repeats the request.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"

namespace cgi {
namespace {

// The page repeats the control file name and the base number, so each case can compare what the
// program used with what it logged.
constexpr std::string_view logMaster = "{control}|{base}\n";

// A control file name of 254 letters: the longest the program keeps.
std::string longName(std::size_t length) {
    // The letters run from a to z over and over, so a piece taken a few characters off does not
    // match.
    std::string name;
    for (std::size_t i = 0; i < length; ++i)
        name += static_cast<char>('a' + i % 26);
    return name;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One request and what it must leave behind. `controlName` is the file the gallery is written
// under; it differs from the default only where the control value is longer than the name kept
// from it.
struct LogCase {
    std::string what;
    CgiRequest request;
    std::string remote;  // expected at the start of the line
    std::string url;     // expected at its end
    std::string page;    // after the header
    std::string controlName = "g.ctl";
};

// Serves one request in a directory of its own, so the log must hold exactly one line. A failed
// ASSERT leaves this function only, and the cases after it in the caller's loop still run.
void checkLogCase(const LogCase& c) {
    SCOPED_TRACE(c.what);
    GalleryDir dir;
    const CgiResponse response =
        serveGallery(dir, controlHeader(c.controlName) + fivePhotoLines(), logMaster, c.request, c.controlName);
    EXPECT_EQ(response.exitStatus, 0);
    EXPECT_EQ(response.out, std::string(header) + c.page) << visible(response.out);
    const auto log = dir.read("access.log");
    // Both ASSERTs guard what follows: the log must exist before it is dereferenced and hold a
    // line before `lines[0]` is read.
    ASSERT_TRUE(log.has_value());
    const auto lines = splitLines(*log);
    ASSERT_EQ(lines.size(), 1u) << visible(*log);
    EXPECT_TRUE(isLogLine(lines[0], c.remote, c.url));
}

// An absent variable is not the same as an empty one: without SCRIPT_NAME the logged URL starts at
// `control=`, with an empty one it starts at the question mark.
CgiRequest withoutScriptName(CgiRequest request) {
    request.scriptName.reset();
    return request;
}

// `std::nullopt` leaves the address unset and "" sets it to nothing; the cases expect an empty
// address at the start of the line for both.
CgiRequest withRemote(CgiRequest request, std::optional<std::string> remote) {
    request.remoteAddr = std::move(remote);
    return request;
}

TEST(AccessLog, LineRepeatsTheRequest) {
    const std::string script = "/cgi-bin/gallery.cgi?";
    CgiRequest emptyScript = getRequest("control=g.ctl&base=1");
    emptyScript.scriptName = "";
    const LogCase cases[] = {
        {"all four fields", getRequest("control=g.ctl&base=1&length=2&selected=1"), "192.0.2.7",
         script + "control=g.ctl&base=1&length=2&selected=1", "g.ctl|1\n"},
        {"fields in their fixed order, others left out", getRequest("selected=1&length=2&x=9&base=0&control=g.ctl"),
         "192.0.2.7", script + "control=g.ctl&base=0&length=2&selected=1", "g.ctl|0\n"},
        {"no SCRIPT_NAME", withoutScriptName(getRequest("control=g.ctl&base=1")), "192.0.2.7", "control=g.ctl&base=1",
         "g.ctl|1\n"},
        {"empty SCRIPT_NAME", emptyScript, "192.0.2.7", "?control=g.ctl&base=1", "g.ctl|1\n"},
        {"values are encoded again", getRequest("control=g.ctl&base=1+2%263%3D"), "192.0.2.7",
         script + "control=g.ctl&base=1%202%263%3D", "g.ctl|1\n"},
        {"first of two fields of a name", getRequest("control=g.ctl&control=other.ctl&base=2&base=3"), "192.0.2.7",
         script + "control=g.ctl&base=2", "g.ctl|2\n"},
        {"POST body", postRequest("base=4&control=g.ctl"), "192.0.2.7", script + "control=g.ctl&base=4", "g.ctl|4\n"},
    };
    for (const LogCase& c : cases)
        checkLogCase(c);
}

// Only an address is recorded, whole and as the server gave it; anything
// else is recorded as no address, so a line begins with an address or with
// the space before its stamp, never with a text a visitor chose.
TEST(AccessLog, RemoteAddressIsLoggedOnlyWhenItIsOne) {
    const std::string ipv6Full = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
    const std::string ipv4Mapped = "0000:0000:0000:0000:0000:ffff:192.168.100.228";  // 45 characters
    const struct {
        const char* what;
        std::optional<std::string> remote;
        std::string logged;
    } cases[] = {
        {"IPv4", "192.0.2.7", "192.0.2.7"},
        {"IPv6 in full", ipv6Full, ipv6Full},
        {"IPv6 shortened", "2001:db8::1", "2001:db8::1"},
        {"IPv4-mapped IPv6 at its longest", ipv4Mapped, ipv4Mapped},
        {"IPv6 with a zone", "fe80::1%eth0", "fe80::1%eth0"},
        {"IPv6 with a zone of 15 characters", "fe80::1%" + std::string(15, 'z'), "fe80::1%" + std::string(15, 'z')},
        {"a zone of 16 characters", "fe80::1%" + std::string(16, 'z'), ""},
        {"an empty zone", "fe80::1%", ""},
        {"a zone with a space", "fe80::1%a b", ""},
        {"IPv4 with a zone", "192.0.2.7%eth0", ""},
        {"absent", std::nullopt, ""},
        {"empty", "", ""},
        {"a file name", "access.log", ""},
        {"a number", "64", ""},
        {"a path", "/etc/passwd", ""},
        {"an address and a line feed", "192.0.2.7\n", ""},
        {"an address and a space", "192.0.2.7 x", ""},
        {"IPv4 with a part too large", "192.0.2.256", ""},
    };
    for (const auto& c : cases)
        checkLogCase({c.what, withRemote(getRequest("control=g.ctl"), c.remote), c.logged,
                      "/cgi-bin/gallery.cgi?control=g.ctl", "g.ctl|0\n"});
}

// The logged URL is the request as it would be sent: each value encoded
// again, so a line keeps its fields and, replayed, gives the same page.
TEST(AccessLog, LoggedUrlReplaysToTheSameRequest) {
    const std::string master = "{control}|{base}|{length}|{selected}\n";
    const struct {
        const char* what;
        std::string query;
        std::string logged;  // after "/cgi-bin/gallery.cgi?"
    } cases[] = {
        {"an ordinary request", "control=g.ctl&base=1&length=2", "control=g.ctl&base=1&length=2"},
        {"a control name in a folder", "control=2024/g.ctl", "control=2024/g.ctl"},
        {"an encoded ampersand and equals sign", "control=g.ctl&base=0%26length%3D999",
         "control=g.ctl&base=0%26length%3D999"},
        {"a space", "control=g.ctl&base=1%202", "control=g.ctl&base=1%202"},
        {"a plus sign, which is a space", "control=g.ctl&length=2+3", "control=g.ctl&length=2%203"},
        {"a line feed", "control=g.ctl&selected=1%0A", "control=g.ctl&selected=1%0A"},
        {"a percent sign", "control=g.ctl&base=%2541", "control=g.ctl&base=%2541"},
        {"a byte above 0x7F", "control=g.ctl&length=3%C3%A4", "control=g.ctl&length=3%C3%A4"},
        {"a raw byte above 0x7F", "control=g.ctl&length=3\xC3", "control=g.ctl&length=3%C3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GalleryDir dir;
        std::string control = controlHeader("g.ctl") + fivePhotoLines();
        writeGallery(dir, control, master);
        dir.write("2024/g.ctl", controlHeader("2024/g.ctl") + fivePhotoLines());
        const CgiResponse first = runClean(dir, getRequest(c.query));
        const auto lines = splitLines(dir.read("access.log").value_or(""));
        ASSERT_EQ(lines.size(), 1u);
        const std::string script = "/cgi-bin/gallery.cgi?";
        ASSERT_TRUE(isLogLine(lines[0], "192.0.2.7", script + c.logged));
        // The line has its four fields (address, date, time, URL), and its URL
        // asks for the same page.
        EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ' '), 3);
        const CgiResponse replayed = runClean(dir, getRequest(c.logged));
        EXPECT_EQ(replayed.out, first.out);
        const auto after = splitLines(dir.read("access.log").value_or(""));
        ASSERT_EQ(after.size(), 2u);
        EXPECT_TRUE(isLogLine(after[1], "192.0.2.7", script + c.logged));
    }
}

TEST(AccessLog, SelfUrlIsCutAt511Characters) {
    // The control file keeps the first 254 characters of the value; the URL
    // keeps as much of it as fits, and the base piece no longer fits at all.
    const std::string value = longName(600);
    const std::string name = value.substr(0, 254);
    const std::string prefix = "/cgi-bin/gallery.cgi?control=";
    LogCase c{"600-character control value",
              getRequest("control=" + value + "&base=3"),
              "192.0.2.7",
              prefix + value.substr(0, 511 - prefix.size()),
              name + "|3\n",
              name};
    checkLogCase(c);
}

TEST(AccessLog, LineBreaksInFieldsCannotForgeLines) {
    const std::string name = longName(254);
    const std::string script = "/cgi-bin/gallery.cgi?control=";
    const std::string fake = "10.0.0.1 2000/1/1 0:00:00:000 control=evil";
    const std::string fakeLogged = "10.0.0.1%202000/1/1%200%3A00%3A00%3A000%20control%3Devil";
    // Characters of the control value past the 254 that name the file still
    // reach the URL, so a control value can carry a line break to the log.
    const LogCase cases[] = {
        {"line feed in the control value", getRequest("control=" + name + "%0A" + fake), "192.0.2.7",
         script + name + "%0A" + fakeLogged, name + "|0\n", name},
        {"carriage return in the control value", getRequest("control=" + name + "%0D" + fake), "192.0.2.7",
         script + name + "%0D" + fakeLogged, name + "|0\n", name},
        {"CR LF in the base field", getRequest("control=g.ctl&base=2%0D%0A" + fake), "192.0.2.7",
         script + "g.ctl&base=2%0D%0A" + fakeLogged, "g.ctl|2\n"},
        {"line feed in the selected field of a POST", postRequest("control=g.ctl&selected=%0A%0A"), "192.0.2.7",
         script + "g.ctl&selected=%0A%0A", "g.ctl|0\n"},
        // Written out, the URL's 511 characters grow to three times as many.
        {"line feeds filling the whole URL", getRequest("control=g.ctl&base=" + repeated("%0A", 600)), "192.0.2.7",
         script + "g.ctl&base=" + repeated("%0A", 511 - (script.size() + 11)), "g.ctl|0\n"},
    };
    for (const LogCase& c : cases)
        checkLogCase(c);
}

// All requests share one directory and so one log. The lines may come in any order, so each is
// recognised by its address, which no other request has.
TEST(AccessLog, ConcurrentRequestsEachAppendOneWholeLine) {
    constexpr int requestCount = 64;
    GalleryDir dir;
    writeGallery(dir, controlHeader() + fivePhotoLines(), logMaster);

    std::vector<std::pair<std::string, CgiRequest>> requests;
    std::map<std::string, std::string> urlByRemote;
    for (int i = 0; i < requestCount; ++i) {
        const std::string remote = "198.51.100." + std::to_string(i);
        // The base runs through 0 to 4, so neighbouring requests differ in both page and URL:
        // request 7 has base 2, request 8 has base 3. Pieces of two lines mixed together would not
        // match the URL stored for the address.
        const std::string fields = "control=g.ctl&base=" + std::to_string(i % 5);
        requests.emplace_back(dir.path(), withRemote(getRequest(fields), remote));
        urlByRemote[remote] = "/cgi-bin/gallery.cgi?" + fields;
    }
    const std::vector<CgiResponse> responses = runCgiConcurrently(requests);

    for (int i = 0; i < requestCount; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        ASSERT_TRUE(isCleanResponse(responses[i]));
        EXPECT_EQ(responses[i].exitStatus, 0);
        EXPECT_EQ(responses[i].out, std::string(header) + "g.ctl|" + std::to_string(i % 5) + "\n");
    }
    const auto log = dir.read("access.log");
    ASSERT_TRUE(log.has_value());
    const auto lines = splitLines(*log);
    // The right number of lines, a known address on each and no address twice together prove that
    // every request logged exactly once.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(requestCount)) << visible(*log);
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        // A line without a space is taken whole, and the lookup below then reports it as unknown.
        const std::string remote = line.substr(0, line.find(' '));
        const auto expected = urlByRemote.find(remote);
        ASSERT_NE(expected, urlByRemote.end()) << visible(line);
        EXPECT_TRUE(isLogLine(line, remote, expected->second));
        // `second` is false when the address was already in the set.
        EXPECT_TRUE(seen.insert(remote).second) << "two lines for " << remote;
    }
}

// However the program is started, a file it opens never becomes its
// standard output or error, and the file behind its standard error is no log.
TEST(AccessLog, TheStandardDescriptorsAsStartedNeverTakeTheLog) {
    const std::string page = std::string(header) + "g.ctl|0\n";
    auto started = [](auto change) {
        CgiRequest request = getRequest("control=g.ctl");
        change(request);
        return request;
    };
    const struct {
        std::string what;
        CgiRequest request;
        std::optional<std::string> out;  // none where the output goes nowhere
        int lines;
    } cases[] = {
        {"standard error closed", started([](CgiRequest& r) { r.closeStandardError = true; }), page, 1},
        {"standard output and error closed", started([](CgiRequest& r) {
             r.closeStandardOutput = true;
             r.closeStandardError = true;
         }),
         std::nullopt, 1},
        {"standard error appending to the log", started([](CgiRequest& r) { r.standardErrorFile = "access.log"; }),
         errorPage(711, message::logUnavailable, 5, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GalleryDir dir;
        writeGallery(dir, controlHeader() + fivePhotoLines(), logMaster);
        const CgiResponse response = runCgi(dir.path(), c.request);
        EXPECT_FALSE(response.timedOut);
        EXPECT_EQ(response.exitStatus, 0) << response.err;
        if (c.out)
            EXPECT_EQ(response.out, *c.out);
        else
            EXPECT_EQ(response.out, "");
        // The log holds the request's line and nothing of its page.
        const auto lines = splitLines(dir.read("access.log").value_or(""));
        ASSERT_EQ(static_cast<int>(lines.size()), c.lines);
        for (const std::string& line : lines)
            EXPECT_TRUE(isLogLine(line, "192.0.2.7", "/cgi-bin/gallery.cgi?control=g.ctl"));
    }
}

// A log on a full file system takes part of a line: the request fails, and
// the cut part is taken back so that the next request's line starts a line.
TEST(AccessLog, ALineCutByAFullFileSystemIsTakenBack) {
    GalleryDir dir;
    const std::string earlier = "192.0.2.1 2027/1/2 10:00:00:000 /cgi-bin/gallery.cgi?control=g.ctl\n";
    writeGallery(dir, controlHeader() + fivePhotoLines(), logMaster);
    dir.write("access.log", earlier);
    CgiRequest cut = getRequest("control=g.ctl&length=1&selected=2");
    cut.fileSizeLimit = static_cast<long>(earlier.size()) + 20;
    EXPECT_EQ(runClean(dir, cut).out, errorPage(711, message::logUnavailable, 5, 0));
    EXPECT_EQ(dir.read("access.log"), earlier);

    EXPECT_EQ(runClean(dir, getRequest("control=g.ctl&base=1")).out, std::string(header) + "g.ctl|1\n");
    const auto lines = splitLines(dir.read("access.log").value_or(""));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], earlier);
    EXPECT_TRUE(isLogLine(lines[1], "192.0.2.7", "/cgi-bin/gallery.cgi?control=g.ctl&base=1"));
}

}  // namespace
}  // namespace cgi
