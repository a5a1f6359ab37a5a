// How the form fields of a GET query string or a POST body reach the page.
#include <string>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"

namespace cgi {
namespace {

constexpr std::string_view fieldsMaster = "b={base} l={length} s={selected}\n";

// The line fieldsMaster renders to. A length of 0 stands for an absent field, while a field that
// is present without a number gives 10.
std::string fields(int base, int length, int selected = 0) {
    return "b=" + std::to_string(base) + " l=" + std::to_string(length) + " s=" + std::to_string(selected) + "\n";
}

// A literal with its zero bytes.
template <std::size_t n>
std::string bytes(const char (&text)[n]) {
    // Only the literal's closing zero is dropped. Building the string from a plain pointer would
    // stop at the first zero byte inside it.
    return std::string(text, n - 1);
}

struct FormCase {
    std::string what;
    CgiRequest request;
    std::string page;      // after the header
    std::string url = "";  // the log line's URL when not empty
};

// All cases share one gallery, so the log is emptied before each request; the single line found
// afterwards must belong to that request.
void checkFormCases(const std::vector<FormCase>& cases) {
    GalleryDir dir;
    writeGallery(dir, pagingControlFile(), fieldsMaster);
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("access.log", "");
        const CgiResponse response = runClean(dir, c.request);
        EXPECT_EQ(response.exitStatus, 0);
        EXPECT_EQ(response.out, std::string(header) + c.page) << visible(response.out);
        if (!c.url.empty()) {
            const auto lines = splitLines(dir.read("access.log").value_or(""));
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(isLogLine(lines[0], "192.0.2.7", "/cgi-bin/gallery.cgi?" + c.url));
        }
    }
}

// Declares a length of the test's choosing, which may disagree with the body's real size.
CgiRequest withLength(CgiRequest request, std::string length) {
    request.contentLength = std::move(length);
    return request;
}

TEST(FormInput, PostBodyIsReadAsTextUpToItsLength) {
    const std::string body = "control=g.ctl&base=2&length=3";
    CgiRequest withQuery = postRequest("control=g.ctl");
    withQuery.queryString = "control=other.ctl&base=4";
    checkFormCases({
        {"carriage returns are skipped and not counted",
         withLength(postRequest("control=g.ctl\r&base=\r\r1&length=4"), "20"), fields(1, 0), "control=g.ctl&base=1"},
        {"byte 26 ends the input", postRequest("control=g.ctl&length=2\x1a&base=3"), fields(0, 2),
         "control=g.ctl&length=2"},
        {"length shorter than the body", withLength(postRequest(body), "20"), fields(2, 0), "control=g.ctl&base=2"},
        {"length with a sign and leading space", withLength(postRequest(body), " +20"), fields(2, 0)},
        {"length with letters after the digits", withLength(postRequest("control=g.ctl&base=3"), "13abc"),
         fields(0, 0), "control=g.ctl"},
        {"negative length reads to the end", withLength(postRequest(body), "-1"), fields(2, 3),
         "control=g.ctl&base=2&length=3"},
        {"length beyond the body", withLength(postRequest("control=g.ctl&base=2"), "1000"), fields(2, 0),
         "control=g.ctl&base=2"},
        {"body ending right after an ampersand", withLength(postRequest("control=g.ctl&base=1&"), "40"),
         fields(1, 0)},
        {"binary bytes in other fields",
         postRequest(bytes("x=\x01\x02\x80\xfe&y=a\0b&control=g.ctl&length=3&z=\xff")), fields(0, 3)},
        {"the query string is not read", withQuery, fields(0, 0), "control=g.ctl"},
    });
}

TEST(FormInput, QueryStringFieldsAreDecoded) {
    CgiRequest getWithBody = getRequest("control=g.ctl&base=1");
    getWithBody.body = "control=other.ctl&base=3";
    const std::string plus1023(1023, '+');
    checkFormCases({
        {"escapes and plus signs", getRequest("control=g%2Ectl&base=%32&length=%2b3"), fields(2, 3)},
        {"%26 stays inside the value", getRequest("control=g.ctl&base=1%26length=4"), fields(1, 0),
         "control=g.ctl&base=1%26length%3D4"},
        {"a last field without = is present and empty", getRequest("control=g.ctl&length"), fields(0, 10)},
        {"an ampersand in a name is part of it", getRequest("control=g.ctl&&length=2"), fields(0, 0)},
        {"byte 255 ends a field", getRequest("control=g.ctl\xffjunk&length=2"), fields(0, 0), "control=g.ctl"},
        {"a name of 25 characters takes the ampersand as its 26th",
         getRequest(std::string(25, 'n') + "&length=7&control=g.ctl"), fields(0, 0)},
        {"a name of 26 characters is dropped with exactly them",
         getRequest(std::string(26, 'n') + "&length=7&control=g.ctl"), fields(0, 7)},
        {"a value of 1024 characters is kept", getRequest("control=g.ctl&length=7" + plus1023), fields(0, 7)},
        {"a value of 1025 characters counts as absent", getRequest("control=g.ctl&length=7+" + plus1023),
         fields(0, 0)},
        {"the 64th pair is looked up", getRequest(formPairs(62) + "control=g.ctl&length=4"), fields(0, 4)},
        {"the 65th pair is not", getRequest(formPairs(63) + "control=g.ctl&length=4"), fields(0, 0)},
        {"1000 pairs", getRequest("control=g.ctl&length=2&" + formPairs(998)), fields(0, 2)},
        {"a GET body is not read", getWithBody, fields(1, 0)},
    });
}

}  // namespace
}  // namespace cgi
