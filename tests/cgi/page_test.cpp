// Successful requests: the master template rendered with the gallery's
// photos and the request's paging values.
#include <string>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"

namespace cgi {
namespace {

// Most of the vocabulary on one page, with photos addressed from the page's
// base in both directions, slots that exist and slots that do not, and text
// that only looks like tags or formats. The last line has no newline.
constexpr std::string_view richTemplate =
    "<html><body>\n"
    "base={base} length={length} first={first} last={last} next={next} prev={prev} count={count} "
    "selected={selected}\n"
    "sel=[{selectedphoto}|{selecteddescription}]\n"
    "[{thumbimg 0}|{thumb 1}|{thumb -1}|{thumb 4}]\n"
    "[{description -1}|{description 0}|{description 1}|{description 2}|{description 3}]\n"
    "[{downloadlink -1 1}|{downloadphoto -1 0}|{downloaddesc -1 0}|{downloadlink 0 0}|{downloadlink 0 1}|"
    "{downloaddesc 1 0}]\n"
    "control={control} result=[{result}] version={version}\n"
    "kept: {unknown} {} { base } p {color: red} 100% %s%n {BASE}\n"
    "</body></html>";

// base 1, length 3, selected 3 on the five-photo gallery.
constexpr std::string_view richPage =
    "<html><body>\n"
    "base=1 length=3 first=2 last=4 next=4 prev=0 count=5 selected=3\n"
    "sel=[i/4.jpg|Fifth \"quoted\" photo]\n"
    "[<img src=\"t/1%20a.jpg\">|t/2.jpg|t/0.jpg|]\n"
    "[First photo|Second <b>photo</b>|Third||Fifth \"quoted\" photo]\n"
    "[<a href=\"d/0%20small.jpg\">Small</a>|d/0.jpg|Full size|<a href=\"d/1%20a.jpg\">Big one</a>||]\n"
    "control=g.ctl result=[] version=1.01 (2003 September 27)\n"
    "kept: {unknown} {} { base } p {color: red} 100% %s%n 1\n"
    "</body></html>";

// The same form fields travel once as a query string and once as a POST body, and both must give
// the same bytes. A difference between the two cases therefore points at how the fields are read,
// since the gallery and the template are shared.
TEST(Page, GetAndPostRenderTheMasterTemplate) {
    GalleryDir dir;
    writeGallery(dir, controlHeader() + fivePhotoLines(), richTemplate);
    // With base 1 and length 3 the page runs from photo 1 to photo 3, shown to people as first=2
    // and last=4. The next base is 1+3=4. The previous one would be 1-3=-2 and is raised to 0. The
    // selected photo counts from the base, so 3 means photo 1+3=4, i/4.jpg, which lies just past
    // the page.
    const std::string fields = "control=g.ctl&base=1&length=3&selected=3";

    struct {
        const char* what;
        CgiRequest request;
    } cases[] = {
        {"GET", getRequest(fields)},
        {"POST", postRequest(fields)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CgiResponse response = runClean(dir, c.request);
        EXPECT_EQ(response.exitStatus, 0);
        // The whole output is compared, header included, so a stray newline after the closing html
        // tag would fail here.
        EXPECT_EQ(response.out, std::string(header) + std::string(richPage)) << visible(response.out);
    }
}

// Formats the line expected from the paging template for a gallery of 25 photos. The derived
// values are passed in rather than computed here, so that the cases spell out the clamping
// results. Only the selected photo's name is worked out, as base plus selected: base 5 and
// selected 7 give i/12.jpg. The caller must therefore pass selected as already clamped.
std::string pagingLine(int base, int length, int selected, int first, int last, int next, int prev) {
    return "b=" + std::to_string(base) + " l=" + std::to_string(length) + " s=" + std::to_string(selected) +
           " f=" + std::to_string(first) + " la=" + std::to_string(last) + " n=" + std::to_string(next) +
           " p=" + std::to_string(prev) + " c=25 sp=i/" + std::to_string(base + selected) + ".jpg\n";
}

// Covers paging values that are accepted, though often adjusted, and so still render the master
// template. Values that are refused belong to the next test.
TEST(Page, PagingFieldsAreScannedAndClamped) {
    struct Case {
        const char* what;
        std::string fields;  // after control=g.ctl
        std::string line;
    };
    // A plus sign in a form field decodes to a space, so this is 253 leading spaces. Followed by
    // "7" the digit is character 254 and is read. Followed by "+7" the digit is character 255 and
    // is cut off, which leaves no number, and the length falls back to 10.
    const std::string spaces253(253, '+');
    // The shown length is clamped to the photos left, while next and prev step by the length asked
    // for. At base 20 a length of 10 shows 5 photos: prev is 20-10=10, and next stays at 20
    // because 30 is past the end. Selected is clamped to the last photo: at base 3 the largest
    // value becomes 21, since 3+21=24. A missing length gives 0, but a length field without a
    // number gives 10. Numbers take C prefixes, so 010 is 8 and 08 stops after the 0.
    const Case cases[] = {
        {"no paging fields", "", pagingLine(0, 0, 0, 1, 0, 0, 0)},
        {"length without a number", "&length=abc", pagingLine(0, 10, 0, 1, 10, 10, 0)},
        {"empty length", "&length=", pagingLine(0, 10, 0, 1, 10, 10, 0)},
        {"clamped length keeps its step", "&base=20&length=abc", pagingLine(20, 5, 0, 21, 25, 20, 10)},
        {"hexadecimal length", "&length=0x10", pagingLine(0, 16, 0, 1, 16, 16, 0)},
        {"octal length", "&length=010", pagingLine(0, 8, 0, 1, 8, 8, 0)},
        {"octal scan stops at 8", "&base=08&length=5", pagingLine(0, 5, 0, 1, 5, 5, 0)},
        {"digits then letters", "&base=12abc&length=5", pagingLine(12, 5, 0, 13, 17, 17, 7)},
        {"signs and leading space", "&base=%2B7&length=+3", pagingLine(7, 3, 0, 8, 10, 10, 4)},
        {"negative length", "&base=10&length=-5", pagingLine(10, -5, 0, 11, 5, 5, 15)},
        {"last photo as base", "&base=24&length=10&selected=3", pagingLine(24, 1, 0, 25, 25, 24, 14)},
        {"selected past the page", "&base=5&length=5&selected=7", pagingLine(5, 5, 7, 6, 10, 10, 0)},
        {"huge selected", "&base=3&selected=2147483647", pagingLine(3, 0, 21, 4, 3, 3, 3)},
        {"huge length", "&base=10&length=2147483647", pagingLine(10, 15, 0, 11, 25, 10, 0)},
        {"first of two base fields", "&base=4&base=9&length=2", pagingLine(4, 2, 0, 5, 6, 6, 2)},
        {"254 characters are scanned", "&length=" + spaces253 + "7", pagingLine(0, 7, 0, 1, 7, 7, 0)},
        {"the 255th character is cut", "&length=" + spaces253 + "+7", pagingLine(0, 10, 0, 1, 10, 10, 0)},
    };

    // One gallery serves the whole table, because nothing here looks at the log that the requests
    // share.
    GalleryDir dir;
    writeGallery(dir, pagingControlFile(), pagingTemplate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CgiResponse response = runClean(dir, getRequest("control=g.ctl" + c.fields));
        EXPECT_EQ(response.exitStatus, 0);
        EXPECT_EQ(response.out, std::string(header) + c.line);
    }
}

// These values are refused instead of clamped. The refusal comes after the request has been
// logged, so both the error page and the log line are checked, and the exit status is still 0.
TEST(Page, OutOfRangePagingShowsErrorPageAfterTheLogLine) {
    struct Case {
        const char* what;
        const char* fields;
        int shownBase;  // the error page shows base as it was read
    };
    // Photos run from 0 to 24, so 25 is the first base that is refused. A negative selected is
    // refused even where base plus selected would name a real photo, as 3-1=2 does here, whereas
    // one that is too large is clamped. The smallest base is written as a subtraction because
    // 2147483648 does not fit a 32-bit int before the minus sign is applied.
    const Case cases[] = {
        {"base equal to the photo count", "&base=25", 25}, {"negative base", "&base=-1&length=5", -1},
        {"largest base", "&base=2147483647", 2147483647},  {"smallest base", "&base=-2147483648", -2147483647 - 1},
        {"negative selected", "&base=3&selected=-1", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case keeps the log down to the one line that the count below
        // expects.
        GalleryDir dir;
        const CgiResponse response = serveGallery(dir, pagingControlFile(), pagingTemplate,
                                                  getRequest(std::string("control=g.ctl") + c.fields));
        EXPECT_EQ(response.exitStatus, 0);
        EXPECT_EQ(response.out, errorPage(745, message::badParameter, 25, c.shownBase));
        const auto log = dir.read("access.log");
        // The log is dereferenced next and its first line is indexed after that, so these checks
        // must stop the test rather than let it go on.
        ASSERT_TRUE(log.has_value());
        const auto lines = splitLines(*log);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(isLogLine(lines[0], "192.0.2.7", std::string("/cgi-bin/gallery.cgi?control=g.ctl") + c.fields));
    }
}

// Control files that differ in form from the plain one but load all the same.
TEST(Page, ControlFileVariantsLoad) {
    // The count shows how many photo lines were accepted, and the second thumb shows whether a
    // second photo was loaded. With a single photo that slot is empty, as in "t/q%201.jpg||".
    constexpr std::string_view master = "count={count} [{thumb 0}|{thumb 1}|{description 0}] {control}\n";
    struct Case {
        const char* what;
        std::string controlName;
        std::string query;
        std::string control;
        std::string page;  // after the header
    };
    // Puts a carriage return before each newline of the plain control file. The loaded gallery
    // must come out the same, with no carriage return left in a name or a description.
    std::string crlf;
    for (const char ch : controlHeader() + fivePhotoLines()) {
        if (ch == '\n')
            crlf += '\r';
        crlf += ch;
    }
    // A photo line holds the thumb, the image, the number of downloads and the description. The 0
    // means that no download label and file stand between the count and the description.
    const std::string photos = "t/0.jpg i/0.jpg 0 d0\nt/1.jpg i/1.jpg 0 d1\n";
    // The master template, error template and log names follow the name line and the capacity
    // line, in this order.
    const std::string tail = "master.html\nerror.html\naccess.log\n";
    // In the quoted description a backslash before a backslash or a quote is dropped, and so is
    // the one in \x, which leaves x. The pair \n stays as two characters and does not become a
    // line end. In the last case byte 26 separates two photos just as a newline would. The letter
    // after \x1a in that literal must not be a hexadecimal digit, or the C++ compiler would take
    // it into the escape.
    const Case cases[] = {
        {"name with leading spaces, other case and more words", "g.ctl", "control=g.ctl",
         "   G.CTL is this gallery\n10\n" + tail + photos, "count=2 [t/0.jpg|t/1.jpg|d0] g.ctl\n"},
        {"CR LF line ends", "g.ctl", "control=g.ctl", crlf, "count=5 [t/0.jpg|t/1%20a.jpg|First photo] g.ctl\n"},
        {"octal capacity", "g.ctl", "control=g.ctl", "g.ctl\n03\n" + tail + photos,
         "count=2 [t/0.jpg|t/1.jpg|d0] g.ctl\n"},
        {"hexadecimal capacity", "g.ctl", "control=g.ctl", "g.ctl\n0x3 photos\n" + tail + photos,
         "count=2 [t/0.jpg|t/1.jpg|d0] g.ctl\n"},
        {"capacity with letters after the digits", "g.ctl", "control=g.ctl", "g.ctl\n3rd\n" + tail + photos,
         "count=2 [t/0.jpg|t/1.jpg|d0] g.ctl\n"},
        {"quoted name holding a space", "my gallery.ctl", "control=my+gallery.ctl",
         "\"my gallery.ctl\"\n10\n" + tail + photos, "count=2 [t/0.jpg|t/1.jpg|d0] my gallery.ctl\n"},
        {"markup in the name is escaped", "a&b<c>\".ctl", "control=a%26b%3Cc%3E%22.ctl",
         "a&b<c>\".ctl\n10\n" + tail + photos, "count=2 [t/0.jpg|t/1.jpg|d0] a&amp;b&lt;c&gt;&quot;.ctl\n"},
        {"escapes in a quoted description", "g.ctl", "control=g.ctl",
         controlHeader() + R"(t/0.jpg i/0.jpg 0 "a\\b \"c\" d\ne \x")" + "\n",
         "count=1 [t/0.jpg||a\\b \"c\" d\\ne x] g.ctl\n"},
        {"a closing quote needs no space after it", "g.ctl", "control=g.ctl",
         controlHeader() + "\"t/q 1.jpg\"i/q.jpg 0 \"\"\n", "count=1 [t/q%201.jpg||] g.ctl\n"},
        {"byte 26 ends a read", "g.ctl", "control=g.ctl",
         controlHeader() + "t/0.jpg i/0.jpg 0 d0\x1at/1.jpg i/1.jpg 0 d1\n\x1a",
         "count=2 [t/0.jpg|t/1.jpg|d0] g.ctl\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CgiResponse response = serveGallery(c.control, master, getRequest(c.query), c.controlName);
        EXPECT_EQ(response.exitStatus, 0);
        EXPECT_EQ(response.out, std::string(header) + c.page) << visible(response.out);
    }
}

TEST(Page, TemplateLinesArePassedThroughByteForByte) {
    // Every byte but the line end, carriage return, end-of-text byte, braces
    // and the zero byte, which text-mode reading treats specially.
    std::string binary;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int byte = 1; byte < 256; ++byte)
        if (byte != '\n' && byte != '\r' && byte != 0x1A && byte != '{' && byte != '}')
            binary += static_cast<char>(byte);
    // Pieces of 1023 characters: the tag at 1020 is cut in two and stays
    // as it is; the tags at 100 and 2500 lie wholly inside the first and
    // third pieces.
    auto longLine = [](std::string_view first, std::string_view last) {
        std::string line(100, 'x');
        // The lengths place the tags: 100+6+914=1020 for the middle one and 1026+1474=2500 for the
        // last. The first piece ends after character 1022, so it holds "{ba" and the rest falls
        // into the second. Changing a filler length moves the tags and can undo the cut. The same
        // function builds the expected page, where the outer tags become "2" and "5" and the
        // middle one stays.
        line.append(first).append(914, 'x').append("{base}").append(1474, 'x').append(last).append(493, 'x');
        return line;
    };

    struct Case {
        const char* what;
        std::string master;
        std::string page;
    };
    // The requests ask for base 2 in a five-photo gallery, so a replaced base tag reads 2 and a
    // count tag reads 5. An empty template gives the header alone.
    const Case cases[] = {
        {"empty template", "", ""},
        {"binary bytes", binary + "\n{base}" + binary + "\n", binary + "\n2" + binary + "\n"},
        {"CR LF line ends", "a{base}\r\nb\r\n", "a2\nb\n"},
        {"a brace pair across two lines", "x{ba\nse}y\n", "x{ba\nse}y\n"},
        {"a long line read in pieces", longLine("{base}", "{count}") + "\n", longLine("2", "5") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CgiResponse response =
            serveGallery(controlHeader() + fivePhotoLines(), c.master, getRequest("control=g.ctl&base=2"));
        EXPECT_EQ(response.exitStatus, 0);
        EXPECT_EQ(response.out, std::string(header) + c.page) << visible(response.out);
    }
}

TEST(Page, LargeGalleryShowsItsFirstMiddleAndLastPhotos) {
    constexpr int photos = 100000;
    // The capacity is one more than the number of photos, so the table has room for the whole
    // gallery.
    std::string control = controlHeader("g.ctl", std::to_string(photos + 1));
    for (int k = 0; k < photos; ++k) {
        const std::string n = std::to_string(k);
        // The image name is quoted because it holds a space, which comes out as %20 in the page.
        // The 1 announces one download, made of the label Get and a file.
        control.append("t/").append(n).append(".jpg \"i/photo ").append(n).append(".jpg\" 1 Get d/").append(n);
        control.append(".zip \"Photo ").append(n).append("\"\n");
    }
    GalleryDir dir;
    writeGallery(dir, control,
                 "c={count} f={first} la={last} [{thumb 0}|{thumb 1}|{description 0}|{downloadlink 0 0}|"
                 "{selectedphoto}|{selecteddescription}]\n");

    // Builds the expected line from the base and the number of photos shown. Base 49999 with two
    // photos gives f=50000 and la=50001. Base 99999 shows one photo, so both are 100000 and the
    // second thumb is empty. No selected field is sent, so the selected photo is the base itself.
    auto page = [](int base, int shown) {
        const std::string n = std::to_string(base);
        const std::string next = shown > 1 ? "t/" + std::to_string(base + 1) + ".jpg" : "";
        return std::string(header) + "c=100000 f=" + std::to_string(base + 1) +
               " la=" + std::to_string(base + shown) + " [t/" + n + ".jpg|" + next + "|Photo " + n + "|<a href=\"d/" +
               n + ".zip\">Get</a>|i/photo%20" + n + ".jpg|Photo " + n + "]\n";
    };
    struct Case {
        int base;
        int shown;  // photos on the page: the last page has one
    };
    for (const Case c : {Case{0, 2}, Case{49999, 2}, Case{99999, 1}}) {
        SCOPED_TRACE(c.base);
        const CgiResponse response =
            runCgi(dir.path(), getRequest("control=g.ctl&length=2&base=" + std::to_string(c.base)));
        ASSERT_TRUE(isCleanResponse(response));
        EXPECT_EQ(response.out, page(c.base, c.shown)) << visible(response.out);
    }
}

// Tags reach any photo from any page, not only the page's own: from a
// page in the middle, the first and the last photo of the gallery, and
// just past both ends.
TEST(Page, TagsReachTheFirstAndLastPhotoFromTheMiddle) {
    constexpr int photos = 2000;
    std::string control = controlHeader("g.ctl", std::to_string(photos + 1));
    for (int k = 0; k < photos; ++k) {
        const std::string n = std::to_string(k);
        control.append("t/").append(n).append(".jpg i/").append(n).append(".jpg 1 Get d/").append(n);
        control.append(".zip \"Photo ").append(n).append("\"\n");
    }
    GalleryDir dir;
    // Offsets count from base 1000. So -1000 is photo 0 and 999 is photo 1999, the two ends, while
    // -1001 and 1000 would be photos -1 and 2000 and must leave their slots empty.
    writeGallery(dir, control,
                 "[{thumb -1000}|{description -1000}|{downloadlink -1000 0}|{thumb -1001}]"
                 "[{thumb 999}|{description 999}|{downloadphoto 999 0}|{thumb 1000}][{thumb 0}]\n");
    // A length of 12 covers photos 1000 to 1011, so apart from offset 0 the tags point well
    // outside the page.
    const CgiResponse response = runCgi(dir.path(), getRequest("control=g.ctl&length=12&base=1000"));
    ASSERT_TRUE(isCleanResponse(response));
    EXPECT_EQ(response.out, std::string(header) +
                                "[t/0.jpg|Photo 0|<a href=\"d/0.zip\">Get</a>|][t/1999.jpg|Photo 1999|d/1999.zip|]"
                                "[t/1000.jpg]\n")
        << visible(response.out);
}

}  // namespace
}  // namespace cgi
