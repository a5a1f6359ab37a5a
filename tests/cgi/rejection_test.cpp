// Requests that the program refuses before it looks at any gallery: a method
// other than GET or POST, or a POST body that is not a URL-encoded form.
#include <optional>
#include <string>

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

}  // namespace
}  // namespace cgi
