#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gallery/control_file.h"
#include "gallery/control_file_internal.h"
#include "gallery/photo_table.h"

namespace {

// A line as the reader hands it over: a view into a larger block, whose
// bytes beyond the line must not matter to any routine.
struct LineBuffer {
    char block[lineBufferSize + 16];
    std::string_view text;
    explicit LineBuffer(const std::string& content) {
        std::memset(block, '#', sizeof block);
        const std::size_t length = content.size() < lineBufferSize - 1 ? content.size() : lineBufferSize - 1;
        std::memcpy(block, content.data(), length);
        // What follows the line in the block: a line feed, then more text.
        block[length] = '\n';
        text = std::string_view(block, length);
    }
    std::string rest() const { return std::string(text); }
};

// The widths of the masks this processor makes: the narrow one always.
std::vector<MaskWidth> usableWidths() {
    std::vector<MaskWidth> widths{MaskWidth::Narrow};
    if (maskWidthUsable(MaskWidth::Wide))
        widths.push_back(MaskWidth::Wide);
    return widths;
}

TEST(TrimLeadingSpaces, RemovesOnlyLeadingSpaceCharacters) {
    struct Case {
        const char* line;
        const char* after;
    };
    const Case cases[] = {
        {"   a b ", "a b "}, {"a  b", "a  b"}, {"\t a", "\t a"}, {" \t a", "\t a"}, {"    ", ""}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LineBuffer line(c.line);
        trimLeadingSpaces(line.text);
        EXPECT_EQ(line.rest(), c.after);
    }
}

TEST(DropFirstWord, KeepsTheSpaceThatEndedTheWord) {
    struct Case {
        const char* line;
        const char* after;
    };
    const Case cases[] = {
        {"word rest of line", " rest of line"},
        {"word", ""},
        {" lead", " lead"},
        {"\"quoted words\" next", " words\" next"},  // quotes mean nothing here
        {"tab\tword next", " next"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LineBuffer line(c.line);
        dropFirstWord(line.text);
        EXPECT_EQ(line.rest(), c.after);
    }
}

TEST(TakeInteger, ReadsLikePercentIAndDropsTheWholeWord) {
    constexpr std::int32_t untouched = 77;
    struct Case {
        const char* line;
        int result;
        std::int32_t value;
        const char* after;
    };
    const Case cases[] = {
        {"42 rest", 0, 42, " rest"},
        {"   42", 0, 42, ""},
        {"010 x", 0, 8, " x"},
        {"0x10 x", 0, 16, " x"},
        {"0X1f", 0, 31, ""},
        {"08 x", 0, 0, " x"},  // octal stops at the 8; the word still goes
        {"12abc def", 0, 12, " def"},
        {"-5 z", 0, -5, " z"},
        {"+3", 0, 3, ""},
        {"\t7 x", 0, 7, " x"},
        {"99999999999 x", 0, INT32_MAX, " x"},
        {"-99999999999", 0, INT32_MIN, ""},
        {"abc 5", -1, untouched, "abc 5"},
        {"  abc", -1, untouched, "abc"},  // left as trimmed
        {"- 5", -1, untouched, "- 5"},
        {"", -1, untouched, ""},
        {"    ", -1, untouched, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LineBuffer line(c.line);
        std::int32_t value = untouched;
        EXPECT_EQ(takeInteger(line.text, &value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(line.rest(), c.after);
    }
}

TEST(TakeInteger, ReadsNothingPastTheEndOfTheLine) {
    // The views are cut from a block in which the next line follows at once.
    struct Case {
        const char* block;
        std::size_t lineLength;
        int result;
        std::int32_t value;
    };
    const Case cases[] = {
        {"12345", 2, 0, 12},
        {"\t\n12", 1, -1, 0},
        {"0x\n1f", 2, 0, 0},  // "0x" alone is an octal 0 and an x
        {"-\n5", 1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        std::string_view line(c.block, c.lineLength);
        std::int32_t value = 0;
        EXPECT_EQ(takeInteger(line, &value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

TEST(TakeToken, PlainAndQuotedTokensWithEscapes) {
    struct Case {
        const char* line;
        int result;
        const char* field;
        const char* after;
    };
    const Case cases[] = {
        // Plain tokens end at a space, which is consumed with them.
        {"abc def", 0, "abc", "def"},
        {"  abc   def", 0, "abc", "  def"},
        {"abc", 0, "abc", ""},
        {"\tabc def", 0, "\tabc", "def"},    // a tab is an ordinary character
        {"ab\"c\\d e", 0, "ab\"c\\d", "e"},  // quotes and backslashes inside are literal
        // Nothing left to take.
        {"", -1, "", ""},
        {"     ", -1, "", ""},
        // Quoted tokens hold spaces; the rest starts right after the closing quote.
        {"\"a b\" c", 0, "a b", " c"},
        {"\"a b\"c", 0, "a b", "c"},
        {"\"\" next", 0, "", " next"},
        {"\"unclosed to the end", 0, "unclosed to the end", ""},
        // Escapes.
        {R"("say \"hi\" now" x)", 0, R"(say "hi" now)", " x"},
        {R"("a\\b")", 0, R"(a\b)", ""},
        {R"("a\nb")", 0, R"(a\nb)", ""},
        {R"("a\xb")", 0, "axb", ""},
        {R"("a\ b")", 0, "a b", ""},
        {R"("ab\)", 0, "ab", ""},           // a closing backslash stands for nothing
        {R"("a\\\"b")", 0, R"(a\"b)", ""},  // an escaped backslash escapes nothing
        {R"("a\\"b)", 0, R"(a\)", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LineBuffer line(c.line);
        char field[fieldSize];
        std::memset(field, '#', sizeof field);
        EXPECT_EQ(takeToken(line.text, field), c.result);
        EXPECT_STREQ(field, c.field);
        EXPECT_EQ(line.rest(), c.after);
    }
}

TEST(TakeToken, SuccessiveCallsWalkAlongOneLine) {
    LineBuffer line(R"(  thumbs/a.jpg "photos/a b.jpg"2 "Full size" u "last one" ignored words)");
    const char* expected[] = {"thumbs/a.jpg", "photos/a b.jpg", "2",    "Full size", "u",
                              "last one",     "ignored",        "words"};
    char field[fieldSize];
    for (const char* token : expected) {
        ASSERT_EQ(takeToken(line.text, field), 0);
        EXPECT_STREQ(field, token);
    }
    EXPECT_EQ(takeToken(line.text, field), -1);
    EXPECT_STREQ(field, "");
}

TEST(TakeToken, LongTokenIsCutToTheFieldAndFullyConsumed) {
    const std::string longText(300, 'x');
    const std::string cut(fieldSize - 1, 'x');
    for (const std::string& written : {longText + " next", "\"" + longText + " y\" next"}) {
        SCOPED_TRACE(written.substr(0, 1));
        LineBuffer line(written);
        char field[fieldSize + 8];
        std::memset(field, '#', sizeof field);
        ASSERT_EQ(takeToken(line.text, field), 0);
        EXPECT_EQ(std::string(field), cut);
        EXPECT_EQ(field[fieldSize], '#');  // nothing written past the field
        EXPECT_EQ(line.rest(), written[0] == '"' ? " next" : "next");
    }
}

TEST(EncodeSpaces, SpacesBecomePercent20AndTheResultFitsTheField) {
    const std::string full(fieldSize - 1, 'a');
    struct Case {
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {"a b c", "a%20b%20c"},
        {"  ", "%20%20"},
        {"100% sure", "100%%20sure"},
        {"%20", "%20"},
        {"none", "none"},
        {"", ""},
        {full, full},
        // 84 spaces after "a" reach 253 characters; the 85th would not fit whole.
        {std::string("a") + std::string(100, ' '),
         [] {
             std::string s = "a";
             for (int i = 0; i < 84; ++i)
                 s += "%20";
             return s;
         }()},
        {std::string(253, 'b') + " c", std::string(253, 'b')},
        {std::string(252, 'b') + " c", std::string(252, 'b') + "%20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[fieldSize];
        std::snprintf(text, sizeof text, "%s", c.text.c_str());
        encodeSpaces(text);
        EXPECT_EQ(std::string(text), c.encoded);
    }
}

// The loader checks each line without taking it apart and the table takes
// it apart only when a tag asks: both must judge every line alike, and
// refuse it for the same cause, and the walk over masks must judge as the
// walk over bytes. Lines of the bytes that steer a reading, in every
// arrangement a seeded walk reaches, some long enough to cross several of
// the 64-byte windows the masks cover.
TEST(CheckPhotoLine, JudgesEveryLineAsTakingItApartDoes) {
    const char alphabet[] = {' ', ' ', ' ', '"', '"', '\\', 'a', 'b', '0', '1', '2', '9', '-', '+', 'x', '8'};
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const std::string starts[] = {"",
                                  "a b ",
                                  "\"a b\" c ",
                                  "t.jpg i.jpg 2 ",
                                  "t i 1 \"\" ",
                                  std::string(60, 'a') + " b ",
                                  std::string("\"") + std::string(62, 'a') + "\\\" b 1 ",
                                  std::string("a \"") + std::string(120, 'b') + "\" 3 "};
    int passed = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string line = starts[next() % std::size(starts)];
        const std::size_t length = next() % (round % 10 == 0 ? 300 : 40);
        for (std::size_t i = 0; i < length; ++i)
            line += alphabet[next() % sizeof alphabet];
        LineBuffer buffer(line);
        std::string_view view = buffer.text;
        trimLeadingSpaces(view);
        if (view.empty())
            continue;
        char checked[loadCauseSize] = "";
        char taken[loadCauseSize] = "";
        PhotoLineTexts photo;
        const int check = checkPhotoLine(view, checked);
        const int takeApart = takePhotoLineApart(view, &photo, taken);
        ASSERT_EQ(check, takeApart) << "\"" << line << "\"";
        const bool passes = passesAsPhotoLineBytes(view);
        ASSERT_EQ(passesAsPhotoLineMasked(view), passes) << "\"" << line << "\"";
        // Neither making of the masks says a line passes that does not.
        for (const MaskWidth width : usableWidths())
            ASSERT_TRUE(passes || !passesOverMasksAlone(view, width)) << "\"" << line << "\"";
        if (check != 0) {
            ASSERT_STREQ(checked, taken) << "\"" << line << "\"";
        }
        passed += check == 0 ? 1 : 0;
    }
    // The walk reaches both outcomes often.
    EXPECT_GT(passed, 1000);
}


// The masks decide by themselves the lines `gallery make` writes, wherever
// their windows fall, and leave to the byte walk every line whose quotes or
// backslashes before the last download's target they cannot read alone.
TEST(CheckPhotoLine, MasksDecideMadeLinesAndLeaveTheRestToTheByteWalk) {
    const std::string made =
        R"x(/thumbs/03%20night%20sky-0.jpg /photos/03%20night%20sky-0.jpg 6 "Web size (1024 × 768)" )x"
        R"x(/photos/03%20night%20sky-0.jpg "Full size (1024 × 768)" /originals/03%20night%20sky-0.jpg 800w )x"
        R"x(/photos/~800/03%20night%20sky-0.jpg 1024w /photos/03%20night%20sky-0.jpg 1024w )x"
        R"x(/photos/03%20night%20sky-0.jpg 2x /thumbs/~200/03%20night%20sky-0.jpg "The harbour wall at dusk.")x";
    struct Case {
        std::string line;
        bool alone;   // the masks say it passes
        bool passes;  // the byte walk's verdict
    };
    const Case cases[] = {
        {made, true, true},
        {"t i 0", true, true},
        {"   t i 0", true, true},
        {R"(t i 0 "a \"quoted\" description)", true, true},
        {R"("a b" i 1 "Full size" u "the description")", true, true},
        {R"(t i 1 "label" "u\"x")", true, true},  // the last target's escape is past the decision
        {R"(t\ i 1 l u)", true, true},            // a backslash outside quotes is a byte like any
        {R"(t i 1 l u "unclosed)", true, true},
        {std::string("t i 1 \"") + std::string(30, 'a') + " " + std::string(40, 'b') + "\" u", true, true},
        {std::string("t i 1 l ") + std::string(56, 'u'), true, true},  // 64 bytes: the last window is whole
        {std::string("t i 1 l ") + std::string(57, 'u'), true, true},  // 65: the last window is shifted into place
        {std::string("t i 2 l u l ") + std::string(130, 'u'), true, true},
        {R"(t i 1 "say \"hi\"" u)", false, true},  // a backslash inside quotes
        {R"(t a"b 1 l u)", false, true},           // a quote inside a plain token
        {R"("t"i 1 l u)", false, true},            // a token right after a closing quote
        {R"(t i 1 "" u)", false, false},
        {R"(t i 1 l "")", false, false},
        {R"(t i 1 l ")", false, false},
        {R"(t i 1 l "\)", false, false},
        {"t i 2 l u l", false, false},
        {"t i 12 l u", false, false},
        {"t", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LineBuffer buffer(c.line);
        for (const MaskWidth width : usableWidths()) {
            SCOPED_TRACE(width == MaskWidth::Wide ? "wide" : "narrow");
            EXPECT_EQ(passesOverMasksAlone(buffer.text, width), c.alone);
        }
        EXPECT_EQ(passesAsPhotoLineBytes(buffer.text), c.passes);
        EXPECT_EQ(passesAsPhotoLineMasked(buffer.text), c.passes);
    }
}

}  // namespace
