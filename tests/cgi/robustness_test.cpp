// Hostile and oversized input: the program must always answer with exactly
// one response, never crash, and keep every text inside its field.
#include <string>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"

namespace cgi {
namespace {

// Prints the three paging values a request can influence, so the page itself shows how the numbers
// were read. fields() spells out the same layout, and the two must change together.
constexpr std::string_view fieldsMaster = "b={base} l={length} s={selected}\n";

// The whole expected answer, header included. The s value is fixed at 0 because no case that uses
// this sends a selection.
std::string fields(int base, int length) {
    return std::string(header) + "b=" + std::to_string(base) + " l=" + std::to_string(length) + " s=0\n";
}

TEST(Robustness, LargeAndBinaryRequestsGetTheirPage) {
    struct Case {
        const char* what;
        CgiRequest request;
        std::string out;
    };
    const std::string megabyte(1 << 20, 'a');
    std::string manyPairs;
    // Each pair adds 4 bytes, so the loop ends at exactly 1048576 bytes after 262144 pairs.
    while (manyPairs.size() < (1u << 20))
        manyPairs += "x=y&";
    // The text before the megabyte, control=g.ctl&base=2, is exactly 20 characters, the length
    // announced below. A program that keeps to the length reads base 2; the rest of the body stays
    // behind it.
    CgiRequest shortLength = postRequest("control=g.ctl&base=2" + megabyte);
    shortLength.contentLength = "20";

    // The expected values show a difference to keep: an absent length prints 0, while a length
    // holding just a bare % prints 10. A base made of binary escapes or of the cut escape %2
    // prints 0.
    const Case cases[] = {
        {"1 MB value in a POST body", postRequest("control=g.ctl&base=1&big=" + megabyte), fields(1, 0)},
        {"1 MB of pairs in a POST body", postRequest("control=g.ctl&base=1&" + manyPairs), fields(1, 0)},
        {"1 MB body behind a short length", shortLength, fields(2, 0)},
        {"100 kB query string", getRequest("control=g.ctl&base=3&q=" + std::string(100000, 'q')), fields(3, 0)},
        {"binary bytes in the query", getRequest("control=g.ctl&base=%FF%00%01&x=\x01\x7f\x80\xfe%"), fields(0, 0)},
        {"stray separators and escapes", getRequest("control=g.ctl&%&=&&&%%%&==&==&length=%"), fields(0, 10)},
        {"escape cut short by the end", getRequest("control=g.ctl&length=3&base=%2"), fields(0, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case means the log can hold just this request's line, so the line
        // count below proves that one request was logged once.
        GalleryDir dir;
        const CgiResponse response = serveGallery(dir, pagingControlFile(), fieldsMaster, c.request);
        EXPECT_EQ(response.exitStatus, 0);
        EXPECT_EQ(response.out, c.out);
        // A missing log reads as empty text and fails the count. The count has to be an ASSERT,
        // since lines[0] is used right after it.
        const auto lines = splitLines(dir.read("access.log").value_or(""));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(isWellFormedLogLine(lines[0]));
    }
}

TEST(Robustness, OversizedTextsAreCutToTheirFields) {
    // A long text is no address, so none is logged; the URL keeps 511 characters.
    GalleryDir dir;
    writeGallery(dir, pagingControlFile(), fieldsMaster);
    CgiRequest request = getRequest("control=g.ctl");
    request.scriptName = std::string(100000, 's');
    request.remoteAddr = std::string(100000, 'r');
    const CgiResponse response = runClean(dir, request);
    const auto lines = splitLines(dir.read("access.log").value_or(""));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(isLogLine(lines[0], "", std::string(511, 's')));
}

TEST(Robustness, BinaryBytesInTheControlFileReachThePage) {
    // Every byte that is not a line end, carriage return, end-of-text byte,
    // space, quote, backslash or zero byte.
    std::string binary;
    // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
    // Leaving out six values keeps 249 bytes; with the two characters put before them that makes
    // 251, which still fits a 256-byte field.
    for (int byte = 1; byte < 256; ++byte)
        if (byte != '\n' && byte != '\r' && byte != 0x1A && byte != ' ' && byte != '"' && byte != '\\')
            binary += static_cast<char>(byte);
    GalleryDir dir;
    // The same bytes pass through both ways of writing a token: bare as the thumbnail, and in
    // quotes as the description, where the quotes let the space after the a belong to the text.
    writeGallery(dir, controlHeader() + "t/" + binary + " i/0.jpg 0 \"a " + binary + "\"\n",
                 "[{thumb 0}]\n[{description 0}]\n");
    const CgiResponse response = runClean(dir, getRequest("control=g.ctl"));
    EXPECT_EQ(response.exitStatus, 0);
    EXPECT_EQ(response.out, std::string(header) + "[t/" + binary + "]\n[a " + binary + "]\n")
        << visible(response.out);
}

TEST(Robustness, LongControlFileLinesAreReadInPieces) {
    struct Case {
        const char* what;
        std::string photos;
        std::string out;
    };
    std::string longPhotoLine = "t/0.jpg i/0.jpg 0 d0";
    // The entry itself is 20 characters, so 4980 spaces follow it. The first piece read holds the
    // complete photo, which is why that photo still counts while t/1.jpg on the next line does
    // not.
    longPhotoLine.resize(5000, ' ');
    const Case cases[] = {
        // The pieces after the first are spaces only: a blank line ends the list.
        {"photo line of 5000 characters", longPhotoLine + "\nt/1.jpg i/1.jpg 0 d1\n", "count=1 [t/0.jpg|]\n"},
        {"5000 characters after the blank line",
         "t/0.jpg i/0.jpg 0 d0\nt/1.jpg i/1.jpg 0 d1\n\n" + std::string(5000, '{') + "\n",
         "count=2 [t/0.jpg|t/1.jpg]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CgiResponse response = serveGallery(controlHeader() + c.photos, "count={count} [{thumb 0}|{thumb 1}]\n",
                                                  getRequest("control=g.ctl"));
        EXPECT_EQ(response.exitStatus, 0);
        EXPECT_EQ(response.out, std::string(header) + c.out);
    }
}

// Tokens longer than their 256-byte field, before or after spaces are
// encoded: the line may be cut to fit or refused, but nothing may overrun.
TEST(Robustness, OverlongTokensNeverOverrunTheirFields) {
    const std::string longWord(1000, 'w');
    // Inside the quotes are 201 characters, which fit a 256-byte field as written. With three
    // characters for each space, as in %20, they become 601, so a length check made before
    // encoding is not enough.
    const std::string manySpaces = "\"" + std::string(200, ' ') + "x\"";
    struct Case {
        const char* what;
        std::string photoLine;
    };
    // The number after the image tells how many label and link target pairs follow before the
    // description, so the lines with 1 fill all five fields and the others leave the link out.
    const Case cases[] = {
        {"thumbnail of 1000 characters", longWord + " i/0.jpg 1 label u/0.jpg desc"},
        {"image that grows past its field when encoded", "t/0.jpg " + manySpaces + " 1 label u/0.jpg desc"},
        {"link target that grows past its field", "t/0.jpg i/0.jpg 1 label " + manySpaces + " desc"},
        {"label of 1000 characters", "t/0.jpg i/0.jpg 1 " + longWord + " u/0.jpg desc"},
        {"description of 1000 characters", "t/0.jpg i/0.jpg 1 label u/0.jpg \"" + longWord + " x\""},
        {"unclosed quote running over three reads", "t/0.jpg i/0.jpg 0 \"" + std::string(3000, 'd')},
        {"line of 1023 characters without spaces", std::string(1023, 't')},
    };
    // Puts each field on a line of its own behind a two-character mark, so text running from one
    // field into another shows up as a line that is too long.
    constexpr std::string_view master =
        "T:{thumb 0}\nI:{selectedphoto}\nD:{description 0}\nL:{downloaddesc 0 0}\nU:{downloadphoto 0 0}\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CgiResponse response =
            serveGallery(controlHeader() + c.photoLine + "\n", master, getRequest("control=g.ctl"));
        EXPECT_EQ(response.exitStatus, 0);
        // Cuts off the header, so an answer shorter than the header makes substr throw, which also
        // fails the test.
        const std::string body = response.out.substr(header.size());
        // A refusal is as good as a cut line, but it must be the message for a bad photo line. The
        // checks below apply to a served page, so they are skipped.
        if (body.rfind("<p>Error: ", 0) == 0) {
            EXPECT_NE(body.find(message::badPhotoLine), std::string::npos) << visible(body);
            continue;
        }
        const auto lines = splitLines(body);
        ASSERT_EQ(lines.size(), 5u) << visible(body);
        // The limit is 258: 2 for the mark, 255 for the text a 256-byte field holds besides its
        // terminator, and 1 to spare.
        for (const std::string& line : lines)
            EXPECT_LE(line.size(), 2 + 255 + 1u) << visible(line);
    }
}

TEST(Robustness, HostileTemplatesAreStreamed) {
    std::string tags;
    // The index runs from -3 to 3 over and over, so the tags mix negative numbers, which name no
    // photo, with valid ones. The line grows beyond 120000 characters.
    for (int i = 0; i < 10000; ++i)
        tags += "{thumbimg " + std::to_string(i % 7 - 3) + "}";
    struct Case {
        const char* what;
        std::string master;
    };
    // The first template needs its explicit length of 20, because a string built from the bare
    // literal would stop at the first zero byte and hold just the a. The %n in the second would
    // write to memory if the template were ever used as a printf format.
    const Case cases[] = {
        {"zero bytes and end-of-text bytes", std::string("a\0b{base}\0\x1a{count}\n\0", 20)},
        {"braces and formats only", std::string(10000, '{') + "%s%n%p" + std::string(10000, '}') + "\n"},
        {"ten thousand tags on one line", tags + "\n"},
        {"no newline at all", std::string(5000, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CgiResponse response =
            serveGallery(controlHeader() + fivePhotoLines(), c.master, getRequest("control=g.ctl&base=2"));
        EXPECT_EQ(response.exitStatus, 0);
    }
}

}  // namespace
}  // namespace cgi
