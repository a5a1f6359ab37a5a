/*
 * Checks the text that goes into a control file, calling the functions directly instead of running
 * the built tool. One test feeds raw descriptions to the cleaning and shortening step, another
 * composes a whole file whose single photo has very long references, and the last composes a photo
 * and a clip in four languages and looks for their labels. The two composing tests take their
 * words from the default theme's own files, so a reworded label there has to be changed in the
 * expected texts here too.
 */
#include "make/gallery_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "make/album_writer.h"
#include "make/control_writer.h"

namespace {

// An empty return from readThemeStrings means success. Warnings fail the calling test as well. The
// checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value, so a failed read still hands back whatever was filled in.
ThemeStrings stringsOf(std::string_view language) {
    ThemeStrings strings;
    std::vector<std::string> warnings;
    EXPECT_EQ(readThemeStrings(defaultThemeFolder(), language, &strings, &warnings), "");
    EXPECT_TRUE(warnings.empty());
    return strings;
}

TEST(StoredDescription, CleansEscapesTextKeepsHtmlAndCutsBetweenCharacters) {
    constexpr bool html = true;
    constexpr bool text = false;
    struct Case {
        const char* name;
        std::string raw;
        bool isHtml;
        // Counted in bytes of the stored text, after escaping: "abc&amp;" takes 3 + 5 = 8, so room
        // for 7 keeps only "abc".
        std::size_t room;
        std::string stored;
        // True only when text was left out for lack of room. Line breaks trimmed from the end, as
        // in "two\r\n", do not count as a cut.
        bool cut;
    };
    const Case cases[] = {
        {"control bytes become spaces", "one\ntwo\r\tthree\x01", text, 255, "one two  three", false},
        {"markup is escaped", "a & b <c>", text, 255, "a &amp; b &lt;c&gt;", false},
        {"an entity is never split", "abc&def", text, 7, "abc", true},
        {"the entity fits exactly", "abc&def", text, 8, "abc&amp;", true},
        {"a two-byte letter is never split", "ab\xc3\xa9z", text, 3, "ab", true},
        {"a four-byte character fits whole", "\xf0\x9f\x93\xb7 photo", text, 4, "\xf0\x9f\x93\xb7", true},
        {"a cut leaves no trailing space", "word next", text, 5, "word", true},
        {"exactly the room", "12345", text, 5, "12345", false},
        // Plain text is escaped once: what was written is what a visitor reads.
        {"text that looks like HTML", "<b>Fish</b> &amp; chips", text, 255, "&lt;b&gt;Fish&lt;/b&gt; &amp;amp; chips",
         false},
        {"HTML as written", "<b>Fish</b> &amp; chips", html, 255, "<b>Fish</b> &amp; chips", false},
        {"HTML line breaks become spaces", "one\n<br>two\r\n", html, 255, "one <br>two", false},
        {"HTML is never cut inside a tag", "ab<i>c</i>", html, 4, "ab", true},
        {"HTML is never cut inside an entity", "ab&eacute;", html, 8, "ab", true},
        {"a lone ampersand in HTML is one byte", "a & b", html, 3, "a &", true},
        {"HTML is never cut inside a character", "ab\xc3\xa9", html, 3, "ab", true},
        // Safe inside a double-quoted attribute (alt, og:description), still markup on the page.
        {"HTML text quotes become entities, attribute values single quotes",
         "say \"hi\" <a href=\"x.html\" title='it&#39;s'>it's</a>", html, 255,
         "say &quot;hi&quot; <a href='x.html' title='it&#39;s'>it's</a>", false},
        {"a single quote inside a double-quoted value", "<b class=\"a'b\">x</b>", html, 255,
         "<b class='a&#39;b'>x</b>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so a call that never sets the flag fails
        // in every case.
        bool cut = !c.cut;
        EXPECT_EQ(storedDescription(c.raw, c.isHtml, c.room, &cut), c.stored);
        EXPECT_EQ(cut, c.cut);
    }
}

// A line that the longest description would push past the loader's line
// buffer keeps a shorter description instead of breaking the file.
TEST(ComposeControlFile, ShortensADescriptionToFitTheLine) {
    // Repeated in the name and all six references, so that the line is already long before the
    // description is added.
    const std::string longName(200, 'n');
    GalleryMedia photo;
    photo.relative = longName + ".jpg";
    photo.thumbReference = "/thumbs/" + longName;
    photo.webReference = "/photos/" + longName;
    photo.originalReference = "/originals/" + longName;
    photo.smallReference = "/photos/~800/" + longName;
    photo.largeReference = "/photos/~2400/" + longName;
    photo.smallThumbReference = "/thumbs/~200/" + longName;
    photo.sizes = PhotoSizes{{1600, 1200}, {800, 600}, {2400, 1800}, {4000, 3000}};
    // The written length is what counts: these 300 bytes would take 600 in the line.
    photo.description = std::string(300, '\\');  // each stored backslash is written as two

    const ControlFileText control = composeControlFile("gallery.ctl", {photo}, stringsOf("en"));
    ASSERT_EQ(control.photoCount, 1);
    std::size_t longest = 0;
    // Measures each line without its newline; anything after the last newline is not measured.
    for (std::size_t start = 0, end; (end = control.text.find('\n', start)) != std::string::npos; start = end + 1)
        longest = std::max(longest, end - start);
    EXPECT_LE(longest, static_cast<std::size_t>(controlLineMax));
    // Stops the test here on a wrong count, since the next check reads the first warning.
    ASSERT_EQ(control.warnings.size(), 1u);
    EXPECT_NE(control.warnings[0].find(photo.relative + ": description cut to"), std::string::npos);
    EXPECT_EQ(control.text.substr(0, 14), "gallery.ctl\n2\n");
    EXPECT_EQ(checkMakerStamp(control.text), StampCheck::Unchanged);
}

// The labels a control file holds are in the pages' language: its words,
// its decimal sign and its units, the pixel sizes as digits alone.
TEST(ComposeControlFile, WritesTheDownloadLabelsInThePagesLanguage) {
    GalleryMedia heif;
    heif.relative = "a.heic";
    heif.thumbReference = "/thumbs/a.jpg";
    heif.webReference = "/photos/a.jpg";
    heif.originalReference = "/originals/a.heic.jpg";
    heif.originalAsJpeg = true;
    // The first size appears in the web label and the last in the original's; the middle two are
    // in none of the labels checked.
    heif.sizes = PhotoSizes{{1600, 1200}, {800, 600}, {2400, 1800}, {4000, 3000}};
    // Copied, so the sizes and whatever else is not set below carry over; that is why
    // originalAsJpeg has to be turned off again.
    GalleryMedia clip = heif;
    clip.relative = "v.mp4";
    clip.originalAsJpeg = false;
    clip.originalReference = "/originals/v.mp4";
    clip.kind = MediaKind::Clip;
    clip.clipReference = "/photos/v.mp4";
    clip.clipSize = {1280, 720};
    // Seconds: 83 is 60 + 23, shown as 1:23.
    clip.duration = 83;
    // Shown in decimal megabytes with one digit after the sign: 4.2 MB.
    clip.originalBytes = 4'210'000;
    const struct {
        const char* language;
        std::vector<std::string> labels;  // the HEIF photo's two, then the clip's two
    } cases[] = {
        {"en",
         {"Web size (1600 × 1200)", "Full size (JPEG, 4000 × 3000)", "Video (1280 × 720, 1:23)",
          "Original (4000 × 3000, 4.2 MB)"}},
        {"de",
         {"Webgröße (1600 × 1200)", "Originalgröße (JPEG, 4000 × 3000)", "Video (1280 × 720, 1:23)",
          "Original (4000 × 3000, 4,2 MB)"}},
        {"fr",
         {"Taille web (1600 × 1200)", "Taille réelle (JPEG, 4000 × 3000)", "Vidéo (1280 × 720, 1:23)",
          "Original (4000 × 3000, 4,2\u00a0Mo)"}},
        {"nl",
         {"Webformaat (1600 × 1200)", "Volledig formaat (JPEG, 4000 × 3000)", "Video (1280 × 720, 1:23)",
          "Origineel (4000 × 3000, 4,2 MB)"}},
    };
    for (const auto& c : cases) {
        const ControlFileText control = composeControlFile("gallery.ctl", {heif, clip}, stringsOf(c.language));
        // The surrounding quotes make the label match as a whole field, not as part of a longer
        // one. Its position in the file is not checked.
        for (const std::string& label : c.labels)
            EXPECT_NE(control.text.find("\"" + label + "\""), std::string::npos) << c.language << ": " << label;
    }
    const ThemeStrings german = stringsOf("de");
    // Rounding at the edges: 999 bytes go up to a full kilobyte, 45.6 million lose their decimal,
    // and 1.05 million keep one, rounded up to 1,1.
    EXPECT_EQ(byteSizeText(999, german), "1 kB");
    EXPECT_EQ(byteSizeText(45'600'000, german), "46 MB");
    EXPECT_EQ(byteSizeText(1'050'000, stringsOf("fr")), "1,1\u00a0Mo");
}

}  // namespace
