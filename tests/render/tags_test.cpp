#include "render/tags.h"
#include "render/tags_internal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "render/sample_gallery.h"
#include "support/request_channel.h"

namespace {

struct MatchCase {
    const char* tagText;
    const char* name;      // nullptr: no entry matches
    const char* argument;  // expected argument text of a prefix entry
};

// A prefix entry drops the one character after its name, whatever it is, and takes the rest as
// argument: thumb34 gives thumb with 4, while thumb3 gives thumb with nothing. The first fitting
// entry wins, so thumbimg has to be tried before thumb, which would also fit "thumbimg 2" and
// leave "mg 2".
const MatchCase matchCases[] = {
    // Whole names: the tag text is the name, letters in any case.
    {"control", "control", ""},
    {"version", "version", ""},
    {"copyright", "copyright", ""},
    {"result", "result", ""},
    {"base", "base", ""},
    {"Base", "base", ""},
    {"BASE", "base", ""},
    {"length", "length", ""},
    {"first", "first", ""},
    {"last", "last", ""},
    {"selected", "selected", ""},
    {"next", "next", ""},
    {"PrEv", "prev", ""},
    {"count", "count", ""},
    {"selectedphoto", "selectedphoto", ""},
    {"SELECTEDDESCRIPTION", "selecteddescription", ""},
    // Whole names take nothing before or after them.
    {"base 1", nullptr, nullptr},
    {" base ", nullptr, nullptr},
    {"base ", nullptr, nullptr},
    {"bas", nullptr, nullptr},
    {"{base", nullptr, nullptr},
    {"selectedphotos", nullptr, nullptr},
    {"version2", nullptr, nullptr},
    {"", nullptr, nullptr},
    {"color: red", nullptr, nullptr},
    // Prefix names: the name, one separator of any kind, then the arguments.
    {"thumbimg 2", "thumbimg", "2"},
    {"THUMBIMG 2", "thumbimg", "2"},
    {"thumbimg", "thumbimg", ""},
    {"thumbim", "thumb", "m"},
    {"thumb", "thumb", ""},
    {"thumb ", "thumb", ""},
    {"thumb 3", "thumb", "3"},
    {"thumb3", "thumb", ""},
    {"thumb34", "thumb", "4"},
    {"thumb\t-3", "thumb", "-3"},
    {"thumb  7", "thumb", " 7"},
    {"thumbnail 2", "thumb", "ail 2"},
    {"Description 4", "description", "4"},
    {"downloadlink 0 1", "downloadlink", "0 1"},
    {"downloadphoto,0 1", "downloadphoto", "0 1"},
    {"downloaddesc 2 3 junk", "downloaddesc", "2 3 junk"},
    {"downloaddescription", "downloaddesc", "iption"},
    // Too short for any name.
    {"thum", nullptr, nullptr},
    {"descriptio", nullptr, nullptr},
    {"download 1", nullptr, nullptr},
};

TEST(MatchTag, FindsTheFirstEntryAndItsArgumentText) {
    for (const MatchCase& c : matchCases) {
        SCOPED_TRACE(std::string("tag text \"") + c.tagText + "\"");
        // No row expects this text, so a prefix match that leaves the pointer alone fails the
        // comparison below.
        const char* argument = "untouched";
        const TagEntry* entry = matchTag(c.tagText, &argument);
        if (c.name == nullptr) {
            // The message is built only when the check fails, and then entry is not null, so its
            // name can be read.
            EXPECT_EQ(entry, nullptr) << "matched " << entry->name;
            continue;
        }
        // ASSERT ends the test here, because the next lines read through entry.
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->name, c.name);
        if (entry->kind == MatchKind::Prefix) {
            EXPECT_STREQ(argument, c.argument);
        }
    }
}

TEST(MatchTag, ArgumentTextPointsIntoTheTagText) {
    // The writers read their arguments where the tag stands, without a copy.
    const char tag[] = "thumb 12";
    const char* argument = nullptr;
    ASSERT_NE(matchTag(tag, &argument), nullptr);
    // The five letters of the name and one separator are passed over, so the argument starts at
    // index 6, on the 1.
    EXPECT_EQ(argument, tag + 6);
    EXPECT_EQ(matchTag(nullptr, &argument), nullptr);
}

// What a tag writes in place of the tag text.
std::string tagOutput(const char* tagText, const char* resultText = "") {
    const char* argument = "";
    const TagEntry* entry = matchTag(tagText, &argument);
    // ASSERT cannot be used in a function that returns a value, so the miss is recorded here and a
    // text that no row expects is returned below.
    EXPECT_NE(entry, nullptr) << tagText;
    if (entry == nullptr)
        return "<no such tag>";
    testing::internal::CaptureStdout();
    entry->write(resultText, argument);
    finishResponse();  // a tag writes only part of a reply
    return testing::internal::GetCapturedStdout();
}

class TagWriters : public SampleGalleryTest {};

struct PagingCase {
    const char* label;
    std::int32_t base, length, pageStep, photoCount;
    const char* first;
    const char* last;
    const char* next;
    const char* prev;
};

const PagingCase pagingCases[] = {
    {"first page of 25", 0, 10, 10, 25, "1", "10", "10", "0"},
    {"middle page", 10, 10, 10, 25, "11", "20", "20", "0"},
    {"step back past 0", 5, 10, 10, 25, "6", "15", "15", "0"},
    {"last page clamped to 5", 20, 5, 10, 25, "21", "25", "20", "10"},
    {"no length field", 7, 0, 0, 25, "8", "7", "7", "7"},
    {"negative length", 3, -5, -5, 25, "4", "-2", "-2", "8"},
    {"error page before any photo", 0, 0, 0, 0, "1", "0", "0", "0"},
    // Unvalidated values of an error page: every sum stays a 32-bit number.
    {"largest values", INT32_MAX, INT32_MAX, INT32_MIN, 0, "2147483647", "2147483647", "2147483647", "2147483647"},
    {"smallest values", INT32_MIN, INT32_MIN, INT32_MAX, 25, "-2147483647", "-2147483648", "-2147483648", "0"},
    {"largest base, smallest length", INT32_MAX, INT32_MIN, 1, 25, "2147483647", "-1", "-1", "2147483646"},
};

TEST_F(TagWriters, PagingValues) {
    for (const PagingCase& c : pagingCases) {
        SCOPED_TRACE(c.label);
        setPaging(c.base, c.length, c.pageStep, 0);
        // Replaces the count set by the fixture while the table keeps its 25 photos; the expected
        // values follow the count.
        galleryState.photoCount = c.photoCount;
        EXPECT_EQ(tagOutput("first"), c.first);
        EXPECT_EQ(tagOutput("last"), c.last);
        EXPECT_EQ(tagOutput("next"), c.next);
        EXPECT_EQ(tagOutput("prev"), c.prev);
        EXPECT_EQ(tagOutput("base"), std::to_string(c.base));
        EXPECT_EQ(tagOutput("length"), std::to_string(c.length));
        EXPECT_EQ(tagOutput("count"), std::to_string(c.photoCount));
    }
}

TEST_F(TagWriters, PlainValues) {
    setPaging(20, 5, 10, 3);
    EXPECT_EQ(tagOutput("selected"), "3");
    EXPECT_EQ(tagOutput("version"), "1.01 (2003 September 27)");
    EXPECT_EQ(tagOutput("copyright"), copyrightNotice);
    EXPECT_NE(copyrightNotice[0], 0);
    EXPECT_EQ(std::strchr(copyrightNotice, '\n'), nullptr);
    // The result text may carry markup and percent signs of its own.
    EXPECT_EQ(tagOutput("result", "(745) <b>Bad</b> 100%s"), "(745) <b>Bad</b> 100%s");
    EXPECT_EQ(tagOutput("result", ""), "");
}

// Each of the five markup characters is replaced, and an ampersand that already begins an entity
// is escaped again. The result tag differs: its text goes out unchanged, as PlainValues checks.
TEST_F(TagWriters, ControlNameHasItsMarkupEscaped) {
    const struct {
        const char* name;
        const char* written;
    } cases[] = {
        {"sample.ctl", "sample.ctl"},
        {"a<b.ctl", "a&lt;b.ctl"},
        {"<>&\"'", "&lt;&gt;&amp;&quot;&#39;"},
        {"x&amp;y", "x&amp;amp;y"},
        {"", ""},
    };
    for (const auto& c : cases) {
        setField(galleryState.controlFile, c.name);
        EXPECT_EQ(tagOutput("control"), c.written) << c.name;
    }
}

// The photo meant is base plus the number in the tag, or base plus selected for the two selected
// tags.
struct PhotoCase {
    std::int32_t base;
    std::int32_t selected;
    const char* tagText;
    const char* written;
};

const PhotoCase photoCases[] = {
    // Page-relative photo numbers, limited by the table alone.
    {10, 0, "thumb 3", "t13"},
    {10, 0, "thumb -3", "t7"},
    {10, 0, "thumb -10", "t0"},
    {10, 0, "thumb 14", "t24"},
    {10, 0, "thumb -11", ""},
    {10, 0, "thumb 15", ""},
    {0, 0, "thumbimg 7", "<img src=\"t7\">"},
    {10, 0, "thumbimg 2", "<img src=\"t12\">"},
    {10, 0, "thumbimg 99", ""},
    // Arguments that are absent or not numbers count as 0.
    {10, 0, "thumb", "t10"},
    {10, 0, "thumb x", "t10"},
    {10, 0, "thumb3", "t10"},
    {10, 0, "thumbnail 2", "t10"},
    {0, 0, "thumb 010", "t8"},
    {0, 0, "thumb 0x0C", "t12"},
    {0, 0, "thumb 08", "t0"},
    {0, 0, "thumb +4 rest", "t4"},
    // The exact sum decides; nothing wraps round into the table.
    {INT32_MIN, 0, "thumb -2147483648", ""},
    {10, 0, "thumb 2147483647", ""},
    {10, 0, "thumb 99999999999", ""},
    {INT32_MAX, 0, "thumb -2147483647", "t0"},
    // A field at its bound is written whole.
    {20, 0, "thumb", fullField.c_str()},
    // Descriptions, and a photo whose line was written over, which writes nothing.
    {10, 0, "description 3", "d13"},
    {10, 0, "description 4", ""},
    {10, 0, "thumb 4", ""},
    {10, 0, "thumbimg 4", ""},
    {10, 0, "downloadlink 4 0", ""},
    {10, 2, "selectedphoto", "i12"},
    {10, 2, "selecteddescription", "d12"},
    {10, 4, "selectedphoto", ""},
    {10, 4, "selecteddescription", ""},
    {10, 15, "selectedphoto", ""},
    {INT32_MAX, INT32_MAX, "selectedphoto", ""},
    {INT32_MIN, INT32_MIN, "selecteddescription", ""},
    // Download slots of the page's photos.
    {10, 0, "downloadlink 0 0", "<a href=\"u10a\">l10a</a>"},
    {10, 0, "downloadlink 0 1", "<a href=\"u10b\">l10b</a>"},
    {10, 0, "downloadlink 0\t 1", "<a href=\"u10b\">l10b</a>"},
    {10, 0, "downloadlink 0-1", ""},
    {10, 0, "downloadlink 0x0 01", "<a href=\"u10b\">l10b</a>"},
    {10, 0, "downloadlink 1", "<a href=\"u10a\">l10a</a>"},
    {10, 0, "downloadlink 0,1", "<a href=\"u10a\">l10a</a>"},
    {10, 0, "downloadlink", "<a href=\"u10a\">l10a</a>"},
    {10, 0, "downloadlink 0 2", ""},
    {10, 0, "downloadlink 0 5", ""},
    {10, 0, "downloadlink 0 9", ""},
    {10, 0, "downloadlink 0 -1", ""},
    {10, 0, "downloadphoto 0 1", "u10b"},
    {10, 0, "downloaddesc 0 1", "l10b"},
    {9, 0, "downloaddesc 1 0", "l10a"},
    // A target's spaces go out as "%20", a label's as they are.
    {10, 0, "downloadlink 1 0", "<a href=\"u%2011a\">l 11a</a>"},
    {10, 0, "downloadphoto 1 0", "u%2011a"},
    {10, 0, "downloaddesc 1 0", "l 11a"},
    {10, 0, "downloadlink 1 1", "<a href=\"u%2011b\">l 11b</a>"},
    {10, 0, "downloadphoto 1 1", "u%2011b"},
    {10, 0, "downloaddesc 1 1", "l 11b"},
    {10, 0, "downloadphoto 2 0", ""},
    {10, 0, "downloadphoto 3 8", "u13"},
    {10, 0, "downloadphoto 3 9", ""},
    {10, 0, "downloadphoto 15 0", ""},
    {INT32_MIN, 0, "downloadphoto -2147483648 0", ""},
};

TEST_F(TagWriters, PhotoTags) {
    for (const PhotoCase& c : photoCases) {
        SCOPED_TRACE(std::string(c.tagText) + " at base " + std::to_string(c.base) + ", selected " +
                     std::to_string(c.selected));
        // The length of 5 does not limit the photo tags: "thumb 14" still reaches photo 24,
        // outside the page.
        setPaging(c.base, 5, 5, c.selected);
        EXPECT_EQ(tagOutput(c.tagText), c.written);
    }
}

TEST_F(TagWriters, WithoutPhotoTableOnlyPagingValuesAreWritten) {
    // An error page rendered before the control file was read.
    releasePhotoTable(&galleryState);
    galleryState = GalleryState{};
    const char* photoTags[] = {"selectedphoto", "selecteddescription", "thumbimg 0",        "thumb 0",
                               "description 0", "downloadlink 0 0",    "downloadphoto 0 0", "downloaddesc 0 0"};
    for (const char* tag : photoTags)
        EXPECT_EQ(tagOutput(tag), "") << tag;
    EXPECT_EQ(tagOutput("count"), "0");
    EXPECT_EQ(tagOutput("first"), "1");

    // A count without a table must not reach into memory either.
    galleryState.photoCount = samplePhotoCount;
    for (const char* tag : photoTags)
        EXPECT_EQ(tagOutput(tag), "") << tag;
}

}  // namespace
