/*
 * Checks the text helpers for length, bounded copying and appending, character search, comparison
 * and integer scanning. Most tests walk a constant table with one loop, and a scoped trace names
 * the row in any failure, so a new case usually needs only a new row. The copying and appending
 * tests write into a marked buffer and compare it whole, which catches a byte written too many as
 * well as one missing. The tests share only constants and build their own buffers, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/text.h"

namespace {

// Must not occur in the texts copied below, or a stray write of it would pass for an untouched
// byte.
constexpr char mark = '#';

// A buffer of marks, so that every byte a call writes can be seen.
struct Marked {
    // Larger than the longest source, 30 characters and a terminator, so a copy that ignored its
    // bound would still land inside and show up as a mismatch.
    char bytes[48];
    Marked() { std::memset(bytes, mark, sizeof bytes); }
    // The marks go in first, then the text with its terminator over them. The text may have at
    // most 47 characters.
    explicit Marked(const char* text) : Marked() { std::memcpy(bytes, text, std::strlen(text) + 1); }
    // Built from the full size, not up to a terminator, so the bytes after a zero are compared
    // too.
    std::string all() const { return std::string(bytes, sizeof bytes); }
};

// `expected` with the rest of the buffer still marked.
std::string markedAfter(const std::string& expected) {
    // The subtraction is unsigned, so `expected` may be at most 48 bytes. For "abc" and its
    // terminator, 4 bytes, 44 marks follow.
    return expected + std::string(sizeof(Marked::bytes) - expected.size(), mark);
}

TEST(TextLength, CountsCharactersAndUnitsBeforeTheTerminator) {
    EXPECT_EQ(textLength(""), 0);
    EXPECT_EQ(textLength("abc\xE9"), 4);
    const WideChar wide[] = {0x0100, 'a', 0xFFFF, 0};
    const WideChar emptyWide[] = {0};
    // The unit 0x0100 has a zero byte in it, so the count is 3 only if whole units are tested for
    // zero.
    EXPECT_EQ(wideLength(wide), 3);
    EXPECT_EQ(wideLength(emptyWide), 0);
}

struct BoundedCopyCase {
    const char* label;
    std::string source;
    int bound;
    // A std::string because it has to hold a zero byte. Empty means that not even a terminator is
    // written.
    std::string written;  // the bytes written, terminator included
};

// The bound includes the terminator: 30 characters with bound 20 give 19 characters and a zero,
// leaving 28 marks.
const BoundedCopyCase boundedCopyCases[] = {
    {"shorter than the bound", std::string(19, 's'), 20, std::string(19, 's') + '\0'},
    {"as long as the bound", std::string(20, 's'), 20, std::string(19, 's') + '\0'},
    {"longer than the bound", std::string(30, 's'), 20, std::string(19, 's') + '\0'},
    {"bound 1 writes only a terminator", "abc", 1, std::string(1, '\0')},
    {"bound 0 writes nothing", "abc", 0, ""},
    {"a negative bound writes nothing", "abc", -5, ""},
    {"empty source", "", 10, std::string(1, '\0')},
};

TEST(CopyTextBounded, WritesAtMostTheBoundTerminatorIncluded) {
    for (const BoundedCopyCase& c : boundedCopyCases) {
        SCOPED_TRACE(c.label);
        Marked destination;
        copyTextBounded(destination.bytes, c.source.c_str(), c.bound);
        EXPECT_EQ(destination.all(), markedAfter(c.written));
    }
}

TEST(CopyText, CopiesTheTerminatorAndMovesTextLeftInsideOneBuffer) {
    Marked destination;
    copyText(destination.bytes, "abc");
    EXPECT_EQ(destination.all(), markedAfter(std::string("abc") + '\0'));

    char line[] = "first second third";
    // Source and destination overlap here. The text moves 6 places left, so each character must be
    // read before the copy writes over it.
    copyText(line, line + 6);
    EXPECT_STREQ(line, "second third");
    char same[] = "stay";
    copyText(same, same);
    EXPECT_STREQ(same, "stay");
}

struct AppendCase {
    const char* label;
    const char* start;
    const char* source;
    // Counts characters taken from the source, with the terminator on top, unlike the bound of
    // copyTextBounded. "xy" and "abc" with bound 2 become "xyab" and a zero, 5 bytes.
    int bound;
    std::string written;
};

const AppendCase appendCases[] = {
    {"cut to the bound", "xy", "abc", 2, std::string("xyab") + '\0'},
    {"whole source", "xy", "abc", 10, std::string("xyabc") + '\0'},
    {"bound 0 rewrites the terminator", "xy", "abc", 0, std::string("xy") + '\0'},
    {"negative bound appends nothing", "xy", "abc", -1, std::string("xy") + '\0'},
    {"to an empty text", "", "abc", 3, std::string("abc") + '\0'},
};

TEST(AppendTextBounded, AppendsAtMostTheBoundThenATerminator) {
    for (const AppendCase& c : appendCases) {
        SCOPED_TRACE(c.label);
        Marked destination(c.start);
        // Compares addresses, not text: the call returns its destination.
        EXPECT_EQ(appendTextBounded(destination.bytes, c.source, c.bound), destination.bytes);
        EXPECT_EQ(destination.all(), markedAfter(c.written));
    }
}

TEST(FindChar, FindsTheFirstMatchOrTheTerminatorForZero) {
    const char* text = "a}b}";
    const struct {
        // Only the low byte counts: '}' + 256 finds the '}' at 1, and 0x100 acts as zero and finds
        // the terminator at 4.
        int sought;
        int position;  // -1 for none
    } cases[] = {
        {'}', 1}, {'a', 0}, {'z', -1}, {0, 4}, {'}' + 256, 1}, {0x100, 4}, {0xE9, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sought);
        const char* found = findChar(text, c.sought);
        EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - text), c.position);
    }
    // A null text yields null even when zero is sought, since it has no terminator to point at.
    // The cast selects the const form.
    EXPECT_EQ(findChar(static_cast<const char*>(nullptr), 'a'), nullptr);
    EXPECT_EQ(findChar(static_cast<const char*>(nullptr), 0), nullptr);
    // 0xE9 is 233 as an int, while the same char is negative where char is signed; they must still
    // match.
    EXPECT_EQ(*findChar("caf\xE9!", 0xE9), '\xE9');

    char writable[] = "{tag}";
    char* close = findChar(writable, '}');
    // An assertion, not an expectation, because the next statement writes through the pointer.
    ASSERT_EQ(close, writable + 4);
    *close = 0;  // the non-const form hands back a position that may be written
    EXPECT_STREQ(writable, "{tag");
}

struct CompareCase {
    const char* a;
    const char* b;
    Flag16 caseSensitive;
    int limit;
    int expected;
};

// Bytes compare as unsigned, so 0x7F sorts before 0x80. Folding to capitals can turn an order
// round: 'a' (97) follows '_' (95), but as 'A' (65) it precedes it.
const CompareCase compareCases[] = {
    // Null texts sort before every text, the empty one included.
    {nullptr, "", 1, -1, -1},
    {"", nullptr, 1, -1, 1},
    {nullptr, nullptr, 1, -1, 0},
    {nullptr, nullptr, 0, 3, 0},
    {nullptr, "abc", 0, 3, -1},
    // Case folding is to capitals, for the 26 ASCII letters only.
    {"ABC", "abc", 0, -1, 0},
    {"ABC", "abc", 1, -1, -1},
    {"a", "_", 0, -1, -1},
    {"a", "_", 1, -1, 1},
    {"\xE9", "\xC9", 0, -1, 1},
    {"\xE9", "z", 0, -1, 1},
    {"\x7F", "\x80", 1, -1, -1},
    // The ends of the folded range: 'a' and 'z' fold, their neighbours '`' and '{' do not.
    {"z", "Z", 0, -1, 0},
    {"a", "A", 0, -1, 0},
    {"`", "@", 0, -1, 1},
    {"{", "[", 0, -1, 1},
    // A shorter text sorts first.
    {"abc", "abcd", 0, -1, -1},
    {"abcd", "abc", 0, -1, 1},
    {"", "", 1, -1, 0},
    {"", "a", 1, -1, -1},
    // The limit counts pairs; 0 or less is no limit.
    {"abcx", "abcy", 1, 3, 0},
    {"abcx", "abcy", 1, 4, -1},
    {"abcx", "abcy", 1, 0, -1},
    {"abcx", "abcy", 1, -7, -1},
    {"abc", "abcd", 1, 3, 0},
    {"ab", "abcd", 1, 3, -1},
    {"abcd", "ab", 1, 3, 1},
    {"ab", "ab", 1, 5, 0},
    // Differences are never passed through as character differences.
    {"a", "z", 1, -1, -1},
    {"z", "a", 1, -1, 1},
};

TEST(CompareStrings, YieldsMinusOneZeroOrOne) {
    for (const CompareCase& c : compareCases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)") << ", case "
                                        << c.caseSensitive << ", limit " << c.limit);
        // A terminator within the limit takes part: "ab" against "abcd" with limit 3 meets the end
        // against 'c' and gives -1, while "abc" against "abcd" stops after three equal pairs and
        // gives 0.
        EXPECT_EQ(compareStrings(c.a, c.b, c.caseSensitive, c.limit), c.expected);
    }
}

TEST(CompareStrings, AnyNonzeroCaseFlagComparesExactly) {
    EXPECT_EQ(compareStrings("A", "a", -1, -1), -1);
    // The low byte of 0x100 is zero, so a flag narrowed to one byte would fold case and give 0.
    EXPECT_EQ(compareStrings("A", "a", 0x100, -1), -1);
}

struct WrapperCase {
    const char* a;
    const char* b;
    int exact;
    int noCase;
};

// "[" (91) sorts before "a" (97) exactly, but after it once folded to "A" (65), so the two results
// have opposite signs.
const WrapperCase wrapperCases[] = {
    {"ABC", "abc", -1, 0},  {"a", "_", 1, -1},    {"GET", "GET", 0, 0},    {nullptr, "GET", -1, -1},
    {"GET", nullptr, 1, 1}, {"get", "GET", 1, 0}, {"abc", "abcd", -1, -1}, {"[", "a", -1, 1},
};

TEST(CompareWrappers, ExactAndCaseFoldedWholeTexts) {
    for (const WrapperCase& c : wrapperCases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)"));
        EXPECT_EQ(compareExact(c.a, c.b), c.exact);
        EXPECT_EQ(compareNoCase(c.a, c.b), c.noCase);
    }
}

struct PrefixCase {
    const char* a;
    const char* b;
    int count;
    int expected;
};

// A count of 0 or less compares whole texts: "abcd" against "abc" with -2 gives 1. A text that
// ends before the count is reached sorts first, as "thu" does against "thumb".
const PrefixCase prefixCases[] = {
    {"thumb12", "thumb", 5, 0},
    {"thu", "thumb", 5, -1},
    {"THUMBIMG3", "thumbimg", 8, 0},
    // clang-format off
    {"abc", "abd", 0, -1},       {"abc", "ABC", 0, 0},           {"abcd", "abc", -2, 1},
    // clang-format on
    {"thumb", "THUMB", 5, 0},
    {"thumbs", "thumb", 6, 1},
    {nullptr, "thumb", 5, -1},
    {"x", nullptr, 1, 1},
    {"downloadlink", "download", 8, 0},
    {"_x", "ax", 1, 1},
};

TEST(CompareNoCasePrefix, ComparesAtMostCountCharactersCaseFolded) {
    for (const PrefixCase& c : prefixCases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)") << ", "
                                        << c.count);
        EXPECT_EQ(compareNoCasePrefix(c.a, c.b, c.count), c.expected);
    }
}

struct ScanCase {
    const char* text;
    // Counts from the start of the text, leading blanks and sign included: two spaces, a tab and
    // "-17" make 6.
    int taken;  // 0: no number, and the value is left alone
    std::int32_t value;
};

// A value out of range is held at INT_MAX or INT_MIN, yet all its digits count as taken:
// "3000000000" takes 10.
const ScanCase scanCases[] = {
    {"42", 2, 42},
    {"  \t-17 rest", 6, -17},
    {"+8", 2, 8},
    {"0x1F", 4, 31},
    {"0XfFg", 4, 255},
    {"017", 3, 15},
    {"018", 2, 1},  // 8 cannot continue an octal number
    {"0", 1, 0},
    {"0x", 1, 0},  // no hex digit: just the 0
    {"-0x10", 5, -16},
    {"12abc", 2, 12},
    {"7", 1, 7},
    {"999999999", 9, 999999999},  // the most plain digits taken at once
    {"123456789x", 9, 123456789},
    {"1234567890", 10, 1234567890},  // a tenth digit goes on by the full rules
    {"3000000000", 10, INT_MAX},
    {"2147483647", 10, INT_MAX},
    {"-2147483648", 11, INT_MIN},
    {"99999999999", 11, INT_MAX},
    {"-99999999999", 12, INT_MIN},
    {"", 0, 0},
    {"   ", 0, 0},
    {"-", 0, 0},
    {"+ 5", 0, 0},
    {"abc", 0, 0},
};

TEST(ScanInteger, ReadsNumbersTheWayPercentIDoes) {
    for (const ScanCase& c : scanCases) {
        SCOPED_TRACE(c.text);
        // No row expects this value, so a write where no number was found cannot go unnoticed.
        std::int32_t value = 12345;
        EXPECT_EQ(scanInteger(c.text, &value), c.taken);
        EXPECT_EQ(value, c.taken == 0 ? 12345 : c.value);
    }
}

}  // namespace
