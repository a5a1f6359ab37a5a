/*
 * Checks the text that goes into a gallery's control file, mostly by reading it back with the
 * loader's own functions. The tests build up from a single token, through percent-encoded
 * references and escaped HTML, to a photo line and then a whole stamped file. Text that no token
 * or line can carry must come back as an empty optional, not as a damaged token. The load test
 * works on the global galleryState, so it sets the control name, loads, and only then reads the
 * photos. A stamp is computed from the text before it, so it is added last.
 */
#include "make/control_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gallery/control_file.h"
#include "gallery/gallery_state.h"

namespace {

// A token as written, then one more token, read back as the loader reads a
// line: the token must neither stop early nor swallow the next one.
struct ReadBack {
    std::string field;
    std::string next;
};

// The second takeToken call goes on from where the first left the line, so a token that stops
// early or runs on shows up in `next`. The line is a view into `text`, which therefore has to stay
// alive through both calls.
ReadBack readToken(const std::string& written) {
    const std::string text = written + " next";
    std::string_view line(text);
    char field[fieldSize];
    char next[fieldSize];
    EXPECT_EQ(takeToken(line, field), 0) << written;
    EXPECT_EQ(takeToken(line, next), 0) << written;
    return ReadBack{field, next};
}

TEST(QuoteToken, ReadsBackExactlyThroughTakeToken) {
    // Both texts are exactly fieldTextMax bytes. The second needs quoting, so its written form is
    // longer than the limit: the limit holds for the text as read back, not for the token as
    // written.
    const std::string longest(fieldTextMax, 'x');
    const std::string longestQuoted = std::string(fieldTextMax - 1, ' ') + "\"";
    const char* const texts[] = {
        "plain.jpg",
        "two words",
        " leading and trailing ",
        "\"starts with a quote",
        "ends with a quote\"",
        "say \"hi\".jpg",
        "back\\slash",
        "line\\nbreak",  // backslash then n: both must come back
        "ends in backslash\\",
        "\\",
        "\\\\",
        "tab\there",
        "Äpfel groß.jpg",
        "x#1.jpg",
        "Web size (1600 × 1200)",
        "&amp; &lt;b&gt;",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::optional<std::string> token = quoteToken(text);
        // The optional is checked before it is dereferenced below; a refused text ends the test
        // here, with the text named by the trace.
        ASSERT_TRUE(token.has_value());
        const ReadBack back = readToken(*token);
        EXPECT_EQ(back.field, text);
        EXPECT_EQ(back.next, "next");
    }
    for (const std::string& text : {longest, longestQuoted}) {
        const ReadBack back = readToken(quoteToken(text).value());
        EXPECT_EQ(back.field, text);
        EXPECT_EQ(back.next, "next");
    }
}

// Without the pair of quotes an empty field would leave nothing on the line, and the token after
// it would be read in its place.
TEST(QuoteToken, EmptyTextIsAnEmptyQuotedToken) {
    EXPECT_EQ(quoteToken("").value(), "\"\"");
    const ReadBack back = readToken("\"\"");
    EXPECT_EQ(back.field, "");
    EXPECT_EQ(back.next, "next");
}

TEST(QuoteToken, RefusesWhatNoTokenCanCarry) {
    // One byte over the limit is enough to be refused. The other three are short but hold a line
    // feed, a carriage return or the byte 0x1A; a line feed, for one, would split the control
    // file's line in two.
    const std::string tooLong(fieldTextMax + 1, 'x');
    for (const std::string& text : {tooLong, std::string("a\nb"), std::string("a\rb"), std::string("a\x1a")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(quoteToken(text).has_value());
    }
}

// The input is a plain path, never one already encoded: a percent sign is itself encoded, so "%20"
// becomes "%2520". Encoding goes byte by byte, so the two UTF-8 bytes of "Ä" give "%C3%84".
TEST(EncodeReference, EncodesEveryByteButTheUnreservedOnesAndSlash) {
    struct Case {
        const char* path;
        const char* reference;
    };
    const Case cases[] = {
        {"/photos/a-b_c.d~e/01.jpg", "/photos/a-b_c.d~e/01.jpg"},
        {"/photos/03 night sky.jpg", "/photos/03%20night%20sky.jpg"},
        {"/photos/x#1.jpg", "/photos/x%231.jpg"},
        {"/photos/say \"hi\".jpg", "/photos/say%20%22hi%22.jpg"},
        {"/photos/Äpfel groß.jpg", "/photos/%C3%84pfel%20gro%C3%9F.jpg"},
        {"/a%20b?c&d=e+f", "/a%2520b%3Fc%26d%3De%2Bf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(encodeReference(c.path), c.reference);
    }
}

// An ampersand that the escaping itself adds must not be escaped again: "<b>" gives "&lt;b&gt;",
// not "&amp;lt;b&amp;gt;". Bytes outside ASCII pass through as they are.
TEST(EscapeHtml, EscapesMarkupCharacters) {
    EXPECT_EQ(escapeHtml("Fish & chips <b>\"hot\"</b> 'n' more"),
              "Fish &amp; chips &lt;b&gt;&quot;hot&quot;&lt;/b&gt; &#39;n&#39; more");
    EXPECT_EQ(escapeHtml("Grüße"), "Grüße");
}

TEST(PhotoLine, RefusesMissingFieldsAndOverlongLines) {
    PhotoTexts photo{};
    photo.thumbnail = "/thumbs/a.jpg";
    photo.image = "/photos/a.jpg";
    // The description may be empty, yet it is still written as a quoted token, so the line keeps
    // its four tokens: thumbnail, image, download count, description.
    EXPECT_EQ(photoLine(photo).value(), "/thumbs/a.jpg /photos/a.jpg 0 \"\"");

    PhotoTexts noImage = photo;
    noImage.image = "";
    EXPECT_FALSE(photoLine(noImage).has_value());

    // A count of 1 makes slot 0 part of the line, so its label is required as well as its URL.
    PhotoTexts emptyLabel = photo;
    emptyLabel.downloadCount = 1;
    emptyLabel.urls[0] = "/photos/a.jpg";
    EXPECT_FALSE(photoLine(emptyLabel).has_value());

    // Five fields of 255 bytes fit no line buffer.
    const std::string wide(fieldTextMax, 'w');
    // Each field is within its own limit, so only the length of the whole line, over 5 × 255 =
    // 1275 bytes, can be the cause of the refusal.
    PhotoTexts overlong = photo;
    overlong.thumbnail = overlong.image = overlong.description = wide;
    overlong.downloadCount = 1;
    overlong.labels[0] = overlong.urls[0] = wide;
    EXPECT_FALSE(photoLine(overlong).has_value());
}

// Lines the writer makes load back as the same photos.
TEST(PhotoLine, LoadsBackThroughTheLoader) {
    const std::string control = "say \"hi\" gallery.ctl";

    PhotoTexts first{};
    first.thumbnail = "/thumbs/%C3%84pfel%20gro%C3%9F.jpg";
    first.image = "/photos/%C3%84pfel%20gro%C3%9F.jpg";
    first.downloadCount = 2;
    first.labels[0] = "Web size (1600 × 1200)";
    first.urls[0] = first.image;
    first.labels[1] = "Full size (4000 × 3000)";
    first.urls[1] = "/originals/%C3%84pfel%20gro%C3%9F.jpg";
    first.description = "Apples &amp; pears, \\n not a break, a \\ backslash";
    PhotoTexts second{};
    second.thumbnail = "/thumbs/x%231.jpg";
    second.image = "/photos/x%231.jpg";

    std::string text = quoteToken(control).value() + "\n3\nmaster.html\nerror.html\naccess.log\n";
    text += photoLine(first).value() + "\n" + photoLine(second).value() + "\n\n";
    // The stamp is worked out from the text as it stands, before the append, so it covers every
    // line above it and not itself.
    text += makerStampLine(text);

    // The same name that the text's first line carries in quoted form, set here unquoted before
    // the load.
    std::snprintf(galleryState.controlFile, fieldSize, "%s", control.c_str());
    LoadFailure failure{};
    ASSERT_EQ(loadControlText(text, &failure), 0) << "line " << failure.line;
    GalleryPhotos& table = galleryState;
    // The count has to be right before the photos are read by index.
    ASSERT_EQ(galleryState.photoCount, 2);
    EXPECT_EQ(photoThumbnail(table, 0), first.thumbnail);
    EXPECT_EQ(photoImage(table, 0), first.image);
    ASSERT_EQ(photoDownloadCount(table, 0), 2);
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(downloadLabel(table, 0, slot), first.labels[slot]);
        EXPECT_EQ(downloadUrl(table, 0, slot), first.urls[slot]);
    }
    EXPECT_EQ(photoDescription(table, 0), first.description);
    EXPECT_EQ(photoImage(table, 1), second.image);
    EXPECT_EQ(photoDescription(table, 1), "");
    EXPECT_EQ(checkMakerStamp(text), StampCheck::Unchanged);
}

TEST(MakerStamp, TellsAnEditFromTheFileAsWritten) {
    const std::string body = "gallery.ctl\n2\nmaster.html\nerror.html\naccess.log\nt.jpg p.jpg 0 \"\"\n\n";
    const std::string written = body + makerStampLine(body);
    // With position 0, rfind only looks at the very start, so this makes sure the stamp did not
    // land ahead of the body. The next check finds its 14-character prefix directly after the
    // body.
    ASSERT_EQ(written.rfind("# gallery make", 0), std::string::npos);
    EXPECT_EQ(written.substr(body.size(), 14), "# gallery make");

    struct Case {
        const char* name;
        std::string file;
        StampCheck check;
    };
    std::string changedByte = written;
    // The body ends in a space, two quotes and two line feeds, so the fifth byte from the end is
    // the space before the empty description. The length stays the same, so only the content can
    // give the edit away.
    changedByte[body.size() - 5] = 'X';
    std::string changedChecksum = written;
    // A '0' turns into '1' and anything else into '0', so the byte differs whatever the checksum
    // was.
    changedChecksum[written.size() - 2] = changedChecksum[written.size() - 2] == '0' ? '1' : '0';
    // A file whose stamp was removed gives the same answer as one that never had a stamp. Text
    // after the stamp counts as an edit, and the prefix counts only at the start of a line.
    const Case cases[] = {
        {"as written", written, StampCheck::Unchanged},
        {"a byte changed", changedByte, StampCheck::Edited},
        {"the checksum changed", changedChecksum, StampCheck::Edited},
        {"a line added after the stamp", written + "extra\n", StampCheck::Edited},
        {"the stamp removed", body, StampCheck::NoStamp},
        {"never stamped", "gallery.ctl\n2\n", StampCheck::NoStamp},
        {"the prefix inside a line only", "x # gallery make; checksum 0\n", StampCheck::NoStamp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkMakerStamp(c.file), c.check);
    }
}

}  // namespace
