// Control files that fail once the error template is known: the visitor gets
// the gallery's error page with the numbered message, and no log line is
// written. (Failures before that point are in retry_paths_test.cpp.)
#include <string>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"

namespace cgi {
namespace {

std::string padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

TEST(ControlFile, FailuresAfterTheErrorTemplateShowTheErrorPage) {
    struct Case {
        const char* what;
        std::string control;
        int detail;
        std::string_view message;
        int count;  // complete photo entries when the failure was found
    };
    const std::string templates = "g.ctl\n10\nmaster.html\nerror.html\n";
    const std::string head = controlHeader();
    const std::string good = "t/0.jpg i/0.jpg 0 d0\n";
    // One line of 2000 characters is read as lines 6 and 7, so the bad line
    // after it is line 8.
    const std::string twoReads = padded("t/0.jpg i/0.jpg 0 d0", 1023) + padded("t/1.jpg i/1.jpg 0 d1", 977) + "\n";
    const Case cases[] = {
        {"blank log file line", templates + "   \n", 5, message::badLogFileName, 0},
        {"empty quoted log file name", templates + "\"\"\n", 5, message::badLogFileName, 0},
        {"file ends before the log file line", templates, 5, message::badLogFileName, 0},
        {"photo line with a thumbnail only", head + "t/0.jpg\n", 6, message::badPhotoLine, 0},
        {"empty quoted image", head + "t/0.jpg \"\" 0\n", 6, message::badPhotoLine, 0},
        {"no download count", head + "t/0.jpg i/0.jpg\n", 6, message::badPhotoLine, 0},
        {"download count of letters", head + "t/0.jpg i/0.jpg x d0\n", 6, message::badPhotoLine, 0},
        {"download count of -1", head + "t/0.jpg i/0.jpg -1 d0\n", 6, message::badPhotoLine, 0},
        {"download count of 10 on the second photo line", head + good + "t/1.jpg i/1.jpg 10 a b\n", 7,
         message::badPhotoLine, 1},
        {"fewer downloads than counted", head + "t/0.jpg i/0.jpg 2 \"Full size\" d/0.jpg\n", 6, message::badPhotoLine,
         0},
        {"empty download label", head + "t/0.jpg i/0.jpg 1 \"\" d/0.jpg d0\n", 6, message::badPhotoLine, 0},
        {"a line of tabs is not blank", head + good + "\t\t\n", 7, message::badPhotoLine, 1},
        {"line numbers count the reads of a long line", head + twoReads + "t/2.jpg\n", 8, message::badPhotoLine, 2},
        {"table filled", controlHeader("g.ctl", "3") + good + good + good, 0, message::tooManyPhotos, 3},
        {"table filled before a blank line", controlHeader("g.ctl", "0x3") + good + good + good + "\nmore\n", 0,
         message::tooManyPhotos, 3},
        {"capacity of one holds no photo", controlHeader("g.ctl", "1") + good, 0, message::tooManyPhotos, 1},
        {"no photos fails the paging check", head, 745, message::badParameter, 0},
        {"blank first photo line fails the paging check", head + "\n" + good, 745, message::badParameter, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GalleryDir dir;
        const CgiResponse response = serveGallery(dir, c.control, "page {base}\n", getRequest("control=g.ctl"));
        EXPECT_EQ(response.exitStatus, 0);
        EXPECT_EQ(response.out, errorPage(c.detail, c.message, c.count, 0)) << visible(response.out);
        // Only a request that got past the control file leaves a log line.
        EXPECT_EQ(dir.exists("access.log"), c.detail == 745);
    }
}

}  // namespace
}  // namespace cgi
