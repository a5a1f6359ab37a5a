// Requests that wait out the five-second retry on purpose: a template or log
// that cannot be opened is tried every 50 ms for 5 s before the program gives
// up; and those that must not wait, because the error template is not yet
// known and an empty name can never open. Each path is one test, so that
// CTest runs them side by side, and the cases of a path run at the same time.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"

namespace cgi {
namespace {

// One request with its own gallery directory and the result expected from it. The flags default to
// the usual setup, with both templates written and no log line expected, so a case states only
// where it differs.
struct SlowCase {
    std::string what;
    std::optional<std::string> control;  // written as g.ctl
    CgiRequest request;
    std::string expectedOut;
    bool logLine = false;  // whether access.log holds one line afterwards
    bool writeMaster = true;
    bool writeError = true;
    std::string masterName = "master.html";
};

// Works in three steps: it prepares a directory for each case, runs the requests side by side,
// then checks the results. Running them together makes the waits overlap, so three cases that each
// retry for five seconds take about five seconds and not fifteen. The wait applies to the whole
// list, so cases that retry and cases that do not need separate calls.
void runSlowCases(const std::vector<SlowCase>& cases, Wait wait = Wait::Retry) {
    // The directories are held until the function returns, because the logs in them are read after
    // the requests have finished. Holding them by pointer keeps each object in place while the
    // vector grows.
    std::vector<std::unique_ptr<GalleryDir>> dirs;
    std::vector<std::pair<std::string, CgiRequest>> requests;
    for (const SlowCase& c : cases) {
        auto& dir = dirs.emplace_back(std::make_unique<GalleryDir>());
        if (c.control)
            dir->write("g.ctl", *c.control);
        if (c.writeMaster)
            dir->write(c.masterName, "page {base}\n");
        if (c.writeError)
            dir->write("error.html", errorTemplate);
        requests.emplace_back(dir->path(), c.request);
    }
    const std::vector<CgiResponse> responses = runCgiConcurrently(requests);
    // Cases, directories and responses are matched by index, so the first loop must add one
    // directory and one request for each case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SlowCase& c = cases[i];
        const CgiResponse& response = responses[i];
        SCOPED_TRACE(c.what);
        // A failed ASSERT returns from this function, which leaves the later cases of the list
        // unchecked.
        ASSERT_TRUE(isCleanResponse(response));
        EXPECT_EQ(response.exitStatus, 0);
        EXPECT_EQ(response.out, c.expectedOut) << visible(response.out);
        // The time is checked as well as the text, since the right page could also arrive after a
        // retry that should not have happened, or without one that should.
        EXPECT_TRUE(tookAsLongAs(response, wait));
        const auto log = dirs[i]->read("access.log");
        if (c.logLine) {
            ASSERT_TRUE(log.has_value());
            const auto lines = splitLines(*log);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(isWellFormedLogLine(lines[0]));
        } else {
            // The absence of a log is checked too: it shows that the request failed before its log
            // line was written.
            EXPECT_FALSE(log.has_value());
        }
    }
}

// Without a usable control field no control file is opened, so neither an error template nor a log
// is known. The gallery in each case is sound, which leaves the request itself as the cause of the
// failure.
TEST(RetryPath, NoControlFieldGivesFallbackPageAtOnce) {
    const std::string gallery = controlHeader() + fivePhotoLines();
    const std::string page = fallbackPage("", errorText(690, message::badParameter));
    CgiRequest shortBody = postRequest("base=1&control=g.ctl");
    // Five characters of the body are "base=", so the control field lies beyond the declared
    // length and is not seen.
    shortBody.contentLength = "5";

    runSlowCases(
        {
            {"empty query string", gallery, getRequest(""), page},
            {"base but no control", gallery, getRequest("base=10&length=5"), page},
            {"control in other letter case", gallery, getRequest("Control=g.ctl"), page},
            {"control value over 1024 characters", gallery, getRequest("control=" + std::string(1025, 'g')), page},
            {"control beyond the 64th pair", gallery, getRequest(formPairs(64) + "control=g.ctl"), page},
            {"empty POST body", gallery, postRequest(""), page},
            {"POST length ends before control", gallery, shortBody, page},
        },
        Wait::None);
}

// The control file is read from the top and the error template is named on its fourth line. A
// failure up to that line has no template to try, so the fallback page carries an empty template
// name and comes without a wait.
TEST(RetryPath, HeaderFailuresBeforeErrorTemplateGiveFallbackPageAtOnce) {
    // For a bad header line the detail number is the line's place in the file: 1 for the name, 2
    // for the capacity, 3 for the master template and 4 for the error template. A missing control
    // file and a failed allocation carry 0.
    auto failure = [](int detail, std::string_view message) { return fallbackPage("", errorText(detail, message)); };
    // The three lines that follow the capacity. They are valid, so the cases that use them fail on
    // the capacity alone.
    const std::string rest = "master.html\nerror.html\naccess.log\n";
    const CgiRequest request = getRequest("control=g.ctl");
    runSlowCases(
        {
            {"no control file", controlHeader(), getRequest("control=missing.ctl"),
             failure(0, message::iniFileNotFound)},
            {"empty control file", "", request, failure(1, message::controlNameMismatch)},
            {"first line names another file", controlHeader("other.ctl"), request,
             failure(1, message::controlNameMismatch)},
            {"first line longer than the name", controlHeader("g.ctl.old"), request,
             failure(1, message::controlNameMismatch)},
            {"capacity 0", "g.ctl\n0\n" + rest, request, failure(2, message::badMaxPhotos)},
            {"negative capacity", "g.ctl\n-3\n" + rest, request, failure(2, message::badMaxPhotos)},
            {"capacity of letters", "g.ctl\nten\n" + rest, request, failure(2, message::badMaxPhotos)},
            {"octal scan of 08 gives 0", "g.ctl\n08\n" + rest, request, failure(2, message::badMaxPhotos)},
            {"blank capacity line", "g.ctl\n\n" + rest, request, failure(2, message::badMaxPhotos)},
            {"table too large to allocate", "g.ctl\n2147483647\n" + rest, request, failure(0, message::outOfMemory)},
            {"blank master line", "g.ctl\n10\n\nerror.html\naccess.log\n", request,
             failure(3, message::badMasterFileName)},
            {"empty quoted master name", "g.ctl\n10\n\"\"\nerror.html\naccess.log\n", request,
             failure(3, message::badMasterFileName)},
            {"file ends after the master line", "g.ctl\n10\nmaster.html\n", request,
             failure(4, message::badErrorFileName)},
        },
        Wait::None);
}

// The log flag shows how far each request got. A missing master template and a bad base are
// noticed after the log line is written, while a bad photo line stops the load before that.
TEST(RetryPath, MissingTemplateGivesFallbackPage) {
    const std::string photos = fivePhotoLines();
    SlowCase missingMaster{"master template missing",
                           "g.ctl\n10\ntemplates/page.html\nerror.html\naccess.log\n" + photos,
                           getRequest("control=g.ctl"), fallbackPage("templates/page.html", ""), true};
    missingMaster.writeMaster = false;
    // The photo line has a thumb and nothing else. It follows the five header lines, which is why
    // the error text carries 6.
    SlowCase badLine{"error template missing for a bad photo line", controlHeader() + "t/0.jpg\n",
                     getRequest("control=g.ctl"), fallbackPage("error.html", errorText(6, message::badPhotoLine))};
    badLine.writeError = false;
    // The gallery has five photos, numbered 0 to 4, so base 5 is the first one out of range. The
    // error page for it then cannot be opened, and the fallback page reports both the template's
    // name and the original error.
    SlowCase badPaging{"error template missing for a bad base", controlHeader() + photos,
                       getRequest("control=g.ctl&base=5"),
                       fallbackPage("error.html", errorText(745, message::badParameter)), true};
    badPaging.writeError = false;
    runSlowCases({missingMaster, badLine, badPaging});
}

// The log is opened before the page is rendered, so a log that cannot be opened costs the visitor
// the page even though both templates are there. The gallery is loaded by then, which is why its
// own error page can show the count of 5 and the base of 0.
TEST(RetryPath, UnwritableLogGivesErrorPage) {
    const std::string photos = fivePhotoLines();
    const std::string page = errorPage(711, message::logUnavailable, 5, 0);
    runSlowCases({
        {"log in a missing directory", "g.ctl\n10\nmaster.html\nerror.html\nno-such-dir/access.log\n" + photos,
         getRequest("control=g.ctl"), page},
        {"log name is a directory", "g.ctl\n10\nmaster.html\nerror.html\n./\n" + photos, getRequest("control=g.ctl"),
         page},
    });
}

// The server's own error page stands in for the fallback page wherever the
// gallery has not named its own yet; the name comes from the server's
// environment alone, and is refused as a gallery's template would be.
TEST(RetryPath, TheServersErrorPageServesFailuresBeforeTheGallerysOwn) {
    constexpr std::string_view site = "<meta name=viewport><p>Site: {result}</p><a href=\"/\">Home</a>\n";
    // Writes out the expected page by hand, with the error text where the template has its result
    // tag. The status in the header is derived from the same text, so the two cannot disagree.
    const auto sitePage = [&](int detail, std::string_view message) {
        std::string page = failureHeader(statusOf(errorText(detail, message)));
        page += "<meta name=viewport><p>Site: " + errorText(detail, message) + "</p><a href=\"/\">Home</a>\n";
        return page;
    };
    // Takes the request by value and returns the changed copy, so a case can be built in a single
    // expression.
    const auto withServer = [](CgiRequest request, std::string variable) {
        request.serverEnvironment.push_back(std::move(variable));
        return request;
    };
    const std::string notFoundText = errorText(0, message::iniFileNotFound);
    struct Case {
        const char* what;
        CgiRequest request;
        std::string expected;
    };
    // The first two cases fail before the gallery's error template is known and get the site's
    // page. Base 9 fails after that, so the gallery's own page is used whatever the variable
    // holds, even the log's name. CGI hands request headers to the program as variables starting
    // with HTTP_, so a header called Gallery-Error-Template arrives under a different name and has
    // no effect. A page that is refused or missing is named in the fallback page.
    const Case cases[] = {
        {"no control file", withServer(getRequest("control=gone.ctl"), "GALLERY_ERROR_TEMPLATE=site.html"),
         sitePage(0, message::iniFileNotFound)},
        {"no control field", withServer(getRequest("base=0"), "GALLERY_ERROR_TEMPLATE=site.html"),
         sitePage(690, message::badParameter)},
        {"the gallery's own error page once it is known",
         withServer(getRequest("control=g.ctl&base=9"), "GALLERY_ERROR_TEMPLATE=site.html"),
         errorPage(745, message::badParameter, 5, 9)},
        {"without the variable", getRequest("control=gone.ctl"), fallbackPage("", notFoundText)},
        {"a visitor's header is no server variable",
         withServer(getRequest("control=gone.ctl"), "HTTP_GALLERY_ERROR_TEMPLATE=site.html"),
         fallbackPage("", notFoundText)},
        {"the environment as the page",
         withServer(getRequest("control=gone.ctl"), "GALLERY_ERROR_TEMPLATE=/proc/self/environ"),
         fallbackPage("/proc/self/environ", notFoundText)},
        // Tried once: no request ever holds it, and a missing one must not hold this one.
        {"a server's page that is not there",
         withServer(getRequest("control=gone.ctl"), "GALLERY_ERROR_TEMPLATE=missing.html"),
         fallbackPage("missing.html", notFoundText)},
        {"the log as the page", withServer(getRequest("control=g.ctl&base=9"), "GALLERY_ERROR_TEMPLATE=access.log"),
         errorPage(745, message::badParameter, 5, 9)},
    };
    // These cases run one after another, which costs little because none of them is meant to wait.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GalleryDir dir;
        // The site's page lies in the gallery directory itself, where the bare name in the
        // variable finds it.
        dir.write("site.html", site);
        writeGallery(dir, controlHeader() + fivePhotoLines(), "page {base}\n");
        const CgiResponse response = runClean(dir, c.request);
        EXPECT_EQ(response.out, c.expected) << visible(response.out);
        // This is what tells a single attempt from the five-second retry in the case of the
        // missing server page, whose text would be the same either way.
        EXPECT_TRUE(tookAsLongAs(response, Wait::None));
    }
}

}  // namespace
}  // namespace cgi
