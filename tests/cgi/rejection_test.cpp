// Requests that the program refuses before it looks at any gallery: a method
// other than GET or POST, or a POST body that is not a URL-encoded form.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"

namespace cgi {
namespace {

struct RejectionCase {
    const char* what;
    std::optional<std::string> method;
    std::optional<std::string> contentType;
    bool wrongContentType;  // else the method reply
};

TEST(Rejection, RepliesByteForByteWithExitStatusOne) {
    const RejectionCase cases[] = {
        {"HEAD", "HEAD", std::nullopt, false},
        {"method in small letters", "get", std::nullopt, false},
        {"post in small letters", "post", "application/x-www-form-urlencoded", false},
        {"method absent", std::nullopt, std::nullopt, false},
        {"method empty", "", std::nullopt, false},
        {"method with a trailing space", "GET ", std::nullopt, false},
        {"PUT", "PUT", "application/x-www-form-urlencoded", false},
        {"POST with a charset parameter", "POST", "application/x-www-form-urlencoded; charset=UTF-8", true},
        {"POST without a content type", "POST", std::nullopt, true},
        {"POST with an empty content type", "POST", "", true},
        {"POST with the type in capitals", "POST", "Application/X-WWW-Form-Urlencoded", true},
        {"POST of a multipart form", "POST", "multipart/form-data; boundary=xyz", true},
    };

    // A gallery that would render if the request got through.
    GalleryDir dir;
    writeGallery(dir, controlHeader() + fivePhotoLines(), "page {base}\n");

    for (const RejectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        CgiRequest request;
        request.method = c.method;
        request.contentType = c.contentType;
        request.queryString = "control=g.ctl&base=1";
        request.body = "control=g.ctl&base=1";
        request.contentLength = std::to_string(request.body.size());
        request.remoteAddr = "192.0.2.7";
        request.scriptName = "/cgi-bin/gallery.cgi";

        const CgiResponse response = runCgi(dir.path(), request);
        EXPECT_FALSE(response.timedOut);
        EXPECT_EQ(response.termSignal, 0) << response.err;
        EXPECT_EQ(response.exitStatus, 1) << response.err;
        EXPECT_EQ(response.out, c.wrongContentType ? contentTypeRejection() : methodRejection())
            << visible(response.out);
        EXPECT_FALSE(dir.exists("access.log"));
    }
}

// Run by hand, without a web server's REQUEST_METHOD: the command line is
// the user's. Under a server it is ignored (servers pass an "isindex"
// query's words as arguments).
TEST(CommandLine, HelpVersionAndOtherWords) {
    GalleryDir dir;
    writeGallery(dir, controlHeader() + fivePhotoLines(), "page {base}\n");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool underServer;
        int exitStatus;
        const char* outStart;  // nullptr: the method rejection
        bool usageOnError;
    };
    const Case cases[] = {
        {"--help", {"--help"}, false, 0, "Usage: gallery.cgi", false},
        {"--version", {"--version"}, false, 0, "gallery.cgi 1.01 (2003 September 27)\n", false},
        {"an unknown word", {"--frobnicate"}, false, 2, "", true},
        {"no word at all", {}, false, 1, nullptr, false},
        {"words under a server", {"--version"}, true, 0, "Content-type: text/html\n\npage 0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CgiRequest request;
        if (c.underServer)
            request = getRequest("control=g.ctl");
        request.arguments = c.arguments;
        const CgiResponse response = runCgi(dir.path(), request);
        EXPECT_EQ(response.exitStatus, c.exitStatus) << response.err;
        if (c.outStart == nullptr)
            EXPECT_EQ(response.out, methodRejection());
        else if (c.exitStatus == 0 && !c.underServer && c.arguments[0] == "--version")
            EXPECT_EQ(response.out, c.outStart);
        else
            EXPECT_EQ(response.out.rfind(c.outStart, 0), 0u) << visible(response.out);
        EXPECT_EQ(response.err.rfind("Usage: gallery.cgi", 0) == 0, c.usageOnError) << response.err;
    }
}

}  // namespace
}  // namespace cgi
