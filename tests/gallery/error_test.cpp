#include "gallery/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "request/gallery_state.h"
#include "temp_files.h"

namespace {

ErrorCode codeOf(std::uint32_t value) { return static_cast<ErrorCode>(value); }

TEST(ErrorMessage, EveryCodeHasItsFixedMessage) {
    struct Case {
        std::uint32_t code;
        const char* message;
    };
    const Case cases[] = {
        {0, "INI file not found."},
        {1, "Bad parameter."},
        {2, "Bad maximum number of photos in control file."},
        {3, "Out of memory allocating for photos."},
        {4, "Bad error file name in control file."},
        {5, "Bad master file name in control file."},
        {6, "Bad log file name in control file."},
        {7, "Too many photos, change max number on line one of control file."},
        {8, "Bad photo line in control file."},
        {9, "Unable to access log."},
        {10, "name of control file does not match first line of control file."},
        {11, "Internal error: Unknown error code."},
        {1000, "Internal error: Unknown error code."},
        {0x80000000u, "Internal error: Unknown error code."},
        {static_cast<std::uint32_t>(-1), "Internal error: Unknown error code."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(errorMessage(codeOf(c.code)), c.message);
    }
}

TEST(BuildErrorText, DetailInParenthesesThenMessage) {
    struct Case {
        std::uint32_t code;
        std::int32_t detail;
        const char* text;
    };
    const Case cases[] = {
        {8, 7, "(7) Bad photo line in control file."},
        {11, 3, "(3) Internal error: Unknown error code."},
        {static_cast<std::uint32_t>(-1), 3, "(3) Internal error: Unknown error code."},
        {2, -5, "(-5) Bad maximum number of photos in control file."},
        {0, 0, "(0) INI file not found."},
        // The longest text there is: a ten-digit negative detail and the longest message.
        {7, INT32_MIN, "(-2147483648) Too many photos, change max number on line one of control file."},
        {1, INT32_MAX, "(2147483647) Bad parameter."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[errorTextSize];
        std::fill(std::begin(text), std::end(text), 'x');  // leftovers must not show
        EXPECT_EQ(buildErrorText(text, codeOf(c.code), c.detail), text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(ReportError, RendersTheTextThroughTheErrorTemplate) {
    ScratchDir files;
    const std::string templatePath = files.write("error.html", "<p>{result}</p>\n");
    galleryState = GalleryState{};
    templatePath.copy(galleryState.errorTemplate, sizeof galleryState.errorTemplate - 1);

    testing::internal::CaptureStdout();
    reportError(ErrorCode::LogUnavailable, 711);
    const std::string page = testing::internal::GetCapturedStdout();
    galleryState = GalleryState{};

    EXPECT_TRUE(pageStartsWith(page, "Content-type: text/html\n\n"));
    EXPECT_TRUE(pageContains(page, "<p>(711) Unable to access log.</p>"));
}

}  // namespace
