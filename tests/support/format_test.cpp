/*
 * Checks the text formatter through tables of cases. A variable argument list cannot be stored in
 * a table, so each case holds a small function that makes one formatText call with its format and
 * arguments built in, and takes only the buffer and the limit from the test. runCases checks text,
 * result and the bytes after the terminator. Two further tests run such functions under a
 * RecordingHeap, first to count the scratch blocks taken and given back, then to refuse them from
 * a chosen request on. The last test calls formatInteger directly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/format.h"
#include "support/recording_heap.h"

namespace {

// No expected text contains this character, so a byte that still holds it was not written.
constexpr char untouched = '#';
// Cases with a limit of zero or less run unbounded, so this size alone keeps them inside the
// buffer; a new case must produce at most 95 characters.
constexpr int bufferSize = 96;

using Run = int (*)(char* destination, int limit);

struct FormatCase {
    const char* label;
    Run run;
    // In bytes, with the terminator included; zero or a negative number means no limit.
    int limit;
    const char* expected;
    // 0 when the whole output fitted, -1 when the limit cut it. The text is terminated in both
    // cases.
    int result;
};

const WideChar wideAbc[] = {'a', 'b', 'c', 0};
// The low bytes are 0x41 and 0x42, so narrowing gives "AB".
const WideChar wideHigh[] = {0x0141, 0x0142, 0};
// The middle unit is not zero but its low byte is, so the narrowed text ends after "a" and the "b"
// is not reached.
const WideChar wideLowZero[] = {'a', 0x0100, 'b', 0};
const WideChar wideHex[] = {0x0041, 0x00E9, 0};
const WideChar wideTop[] = {0xBEEF, 0x0001, 0};

// The results are only printed as numbers and must not be dereferenced, as they point to no
// object.
void* address(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

// For numbers the width is a minimum. Zero fill goes between sign and digits: "%05i" with -42
// gives "-", two zeros and "42". In "%10i" the 1 starts the width, then the 0 both extends it to
// 10 and turns on zero fill, hence eight zeros before 42. INT_MIN takes 11 characters, so width 12
// adds a single zero after the sign.
const FormatCase numberCases[] = {
    {"stamp format",
     [](char* d, int n) { return formatText(d, n, "%i/%i/%i %i:%02i:%02i:%03i", 1, 2, 2003, 4, 5, 6, 7); }, 1024,
     "1/2/2003 4:05:06:007", 0},
    {"width fills with spaces", [](char* d, int n) { return formatText(d, n, "%5i", 42); }, -1, "   42", 0},
    {"zero fill keeps the sign first", [](char* d, int n) { return formatText(d, n, "%05i", -42); }, -1, "-0042", 0},
    {"space fill goes before the sign", [](char* d, int n) { return formatText(d, n, "%5i", -42); }, -1, "  -42", 0},
    {"a zero inside the width turns on zero fill", [](char* d, int n) { return formatText(d, n, "%10i", 42); }, -1,
     "0000000042", 0},
    {"a longer number is never cut", [](char* d, int n) { return formatText(d, n, "%2i", 345); }, -1, "345", 0},
    {"exact width", [](char* d, int n) { return formatText(d, n, "%3i", -12); }, -1, "-12", 0},
    {"star width", [](char* d, int n) { return formatText(d, n, "%*i", 6, 42); }, -1, "    42", 0},
    {"star width -1 is none", [](char* d, int n) { return formatText(d, n, "%*i|", -1, 42); }, -1, "42|", 0},
    {"star after a zero keeps zero fill", [](char* d, int n) { return formatText(d, n, "%0*i", 4, 7); }, -1, "0007",
     0},
    {"zero", [](char* d, int n) { return formatText(d, n, "%i %u %x", 0, 0, 0); }, -1, "0 0 0", 0},
    {"most negative", [](char* d, int n) { return formatText(d, n, "%i", INT_MIN); }, -1, "-2147483648", 0},
    {"most negative zero filled", [](char* d, int n) { return formatText(d, n, "%012i", INT_MIN); }, -1,
     "-02147483648", 0},
    {"largest", [](char* d, int n) { return formatText(d, n, "%i", INT_MAX); }, -1, "2147483647", 0},
    {"unsigned reads all 32 bits", [](char* d, int n) { return formatText(d, n, "%u %u", -1, INT_MIN); }, -1,
     "4294967295 2147483648", 0},
    {"unsigned zero fill has no sign", [](char* d, int n) { return formatText(d, n, "%012u", -1); }, -1,
     "004294967295", 0},
    {"small and capital hex", [](char* d, int n) { return formatText(d, n, "%x %X", 255, 255); }, -1, "ff FF", 0},
    {"hex zero filled", [](char* d, int n) { return formatText(d, n, "%08X", 31); }, -1, "0000001F", 0},
    {"hex of a negative value", [](char* d, int n) { return formatText(d, n, "%x", -2); }, -1, "fffffffe", 0},
    {"null address", [](char* d, int n) { return formatText(d, n, "%p", nullptr); }, -1, "null", 0},
    {"null address is never filled", [](char* d, int n) { return formatText(d, n, "%8P|%08p", nullptr, nullptr); },
     -1, "NULL|null", 0},
    {"address in hex", [](char* d, int n) { return formatText(d, n, "%p %P", address(0xab), address(0xab)); }, -1,
     "ab AB", 0},
    {"address filled", [](char* d, int n) { return formatText(d, n, "%6p|%06P", address(0x1f), address(0x1f)); }, -1,
     "    1f|00001F", 0},
};

// For texts, truth values and characters the width is a maximum, so it cuts and never fills; width
// 0 leaves nothing. Values are reduced before use: 65536 has only zeros in its low 16 bits and
// prints as false, and character 0x142 keeps its low byte 0x42, which is "B".
const FormatCase textCases[] = {
    {"width is a maximum for texts", [](char* d, int n) { return formatText(d, n, "%3s", "abcdef"); }, -1, "abc", 0},
    {"texts are never filled", [](char* d, int n) { return formatText(d, n, "%10s|", "abc"); }, -1, "abc|", 0},
    {"width 0 takes nothing", [](char* d, int n) { return formatText(d, n, "[%0s]", "abc"); }, -1, "[]", 0},
    {"star width for a text", [](char* d, int n) { return formatText(d, n, "%*s", 2, "abc"); }, -1, "ab", 0},
    {"null text gives nothing and is consumed",
     [](char* d, int n) { return formatText(d, n, "[%s]%i", static_cast<const char*>(nullptr), 5); }, -1, "[]5", 0},
    {"empty text", [](char* d, int n) { return formatText(d, n, "[%s]", ""); }, -1, "[]", 0},
    {"bytes above 127 pass unchanged", [](char* d, int n) { return formatText(d, n, "%s", "\xE9\xFF"); }, -1,
     "\xE9\xFF", 0},
    {"truth values", [](char* d, int n) { return formatText(d, n, "%b %b %b", 1, 0, -1); }, -1, "true false true", 0},
    {"only the low 16 bits of a truth value count", [](char* d, int n) { return formatText(d, n, "%b", 65536); }, -1,
     "false", 0},
    {"truth width is a maximum", [](char* d, int n) { return formatText(d, n, "%3b|%9b", 1, 0); }, -1, "tru|false",
     0},
    {"character", [](char* d, int n) { return formatText(d, n, "%c%c", 65, 0x142); }, -1, "AB", 0},
    {"character width 0 gives nothing", [](char* d, int n) { return formatText(d, n, "[%0c%0C]", 65, 65); }, -1, "[]",
     0},
    {"character is never filled", [](char* d, int n) { return formatText(d, n, "%5c", 'B'); }, -1, "B", 0},
    {"wide character keeps its low byte", [](char* d, int n) { return formatText(d, n, "%C", 0x0141); }, -1, "A", 0},
    {"zero character is left out", [](char* d, int n) { return formatText(d, n, "[%c]", 0); }, -1, "[]", 0},
    {"wide text narrowed", [](char* d, int n) { return formatText(d, n, "%S %a", wideAbc, wideHigh); }, -1, "abc AB",
     0},
    {"wide width is a maximum",
     [](char* d, int n) { return formatText(d, n, "%2S|%0a|%9S", wideAbc, wideAbc, wideAbc); }, -1, "ab||abc", 0},
    {"a unit with a zero low byte ends the narrowed text",
     [](char* d, int n) { return formatText(d, n, "%S|", wideLowZero); }, -1, "a|", 0},
    {"null wide text gives nothing",
     [](char* d, int n) {
         // Each directive must consume its null pointer although it writes nothing; otherwise the
         // closing %i would not receive the 3.
         const WideChar* none = nullptr;
         return formatText(d, n, "[%S%a%U]%i", none, none, none, 3);
     },
     -1, "[]3", 0},
    {"wide text as hex units", [](char* d, int n) { return formatText(d, n, "%U", wideHex); }, -1, "004100E9", 0},
    {"hex units ignore the width", [](char* d, int n) { return formatText(d, n, "%2U", wideTop); }, -1, "BEEF0001",
     0},
};

// A character after the percent sign that starts no directive is copied as it is and consumes no
// argument. So "%-5i%+i%.i%i" writes "-5i", "+i" and ".i" as text, and the 7 goes to the final %i.
// A percent sign or a width that runs into the end of the format writes nothing.
const FormatCase directiveCases[] = {
    {"no d: the argument goes to the next directive", [](char* d, int n) { return formatText(d, n, "%d%i", 5); }, -1,
     "d5", 0},
    {"percent sign", [](char* d, int n) { return formatText(d, n, "100%%"); }, -1, "100%", 0},
    {"no length modifiers", [](char* d, int n) { return formatText(d, n, "%li", 9); }, -1, "li", 0},
    {"no flags", [](char* d, int n) { return formatText(d, n, "%-5i%+i%.i%i", 7); }, -1, "-5i+i.i7", 0},
    {"lone percent at the end", [](char* d, int n) { return formatText(d, n, "ab%"); }, -1, "ab", 0},
    {"width cut off by the end", [](char* d, int n) { return formatText(d, n, "ab%12"); }, -1, "ab", 0},
    {"literal text only", [](char* d, int n) { return formatText(d, n, "plain text"); }, -1, "plain text", 0},
};

// One byte is kept for the terminator, and the cut may fall anywhere inside a directive's output.
// With limit 5, "ab%6i" has room for "ab" and two of the five fill spaces, so the digit is lost
// and the result is -1. Reaching the limit is no failure in itself: limit 1 with empty output cuts
// nothing and gives 0.
const FormatCase limitCases[] = {
    {"four characters fit in five bytes", [](char* d, int n) { return formatText(d, n, "abcd"); }, 5, "abcd", 0},
    {"a fifth leaves no room for the terminator", [](char* d, int n) { return formatText(d, n, "abcde"); }, 5, "abcd",
     -1},
    {"six characters", [](char* d, int n) { return formatText(d, n, "abcdef"); }, 5, "abcd", -1},
    {"the limit counts directive output", [](char* d, int n) { return formatText(d, n, "a%sf", "bcde"); }, 5, "abcd",
     -1},
    {"the limit stops inside a number", [](char* d, int n) { return formatText(d, n, "%i", 123456); }, 5, "1234", -1},
    {"the limit stops inside the fill", [](char* d, int n) { return formatText(d, n, "ab%6i", 1); }, 5, "ab  ", -1},
    {"the limit stops inside narrowed text", [](char* d, int n) { return formatText(d, n, "ab%S", wideAbc); }, 4,
     "aba", -1},
    {"the limit stops inside hex units", [](char* d, int n) { return formatText(d, n, "%U", wideHex); }, 4, "004",
     -1},
    {"limit 1 with literal text", [](char* d, int n) { return formatText(d, n, "x"); }, 1, "", -1},
    {"limit 1 with a directive", [](char* d, int n) { return formatText(d, n, "%i", 7); }, 1, "", -1},
    {"limit 1 with output that is empty", [](char* d, int n) { return formatText(d, n, "%s", ""); }, 1, "", 0},
    {"limit 0 is no limit", [](char* d, int n) { return formatText(d, n, "%s", "abcdefgh"); }, 0, "abcdefgh", 0},
    {"a negative limit is no limit", [](char* d, int n) { return formatText(d, n, "%s", "abcdefgh"); }, -7,
     "abcdefgh", 0},
    {"a stamp cut to its bound", [](char* d, int n) { return formatText(d, n, "%i/%i/%i", 2003, 12, 31); }, 8,
     "2003/12", -1},
};

// Runs each case on a buffer full of marks: the text must match, and nothing
// may be written past its terminator.
void runCases(const FormatCase* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const FormatCase& c = cases[i];
        SCOPED_TRACE(c.label);
        char buffer[bufferSize];
        std::memset(buffer, untouched, sizeof buffer);
        const int result = c.run(buffer, c.limit);
        const void* end = std::memchr(buffer, 0, sizeof buffer);
        // The search stays within the buffer, so a missing terminator is found without reading
        // past the end. The assertion leaves this function, which skips the rest of the table,
        // because the string calls below need a terminated buffer.
        ASSERT_NE(end, nullptr) << "not terminated";
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(std::string(buffer), c.expected);
        const std::size_t length = std::strlen(buffer);
        // For "abc" the length is 3, so the remaining 96 - 3 - 1 = 92 bytes must all still be
        // marks.
        EXPECT_EQ(std::string(buffer + length + 1, bufferSize - length - 1),
                  std::string(bufferSize - length - 1, untouched))
            << "written past the terminator";
    }
}

// Takes the number of cases from the array's type, so a table can grow without a count to keep in
// step. The call inside passes two arguments and therefore reaches the overload above.
template <std::size_t N>
void runCases(const FormatCase (&cases)[N]) {
    runCases(cases, N);
}

TEST(FormatText, Numbers) { runCases(numberCases); }
TEST(FormatText, TextsTruthValuesAndCharacters) { runCases(textCases); }
TEST(FormatText, DirectivesOutsideTheTableAreText) { runCases(directiveCases); }
TEST(FormatText, ByteLimit) { runCases(limitCases); }

TEST(FormatText, AddressesWiderThan32BitsArePrintedInFull) {
    // With 32-bit pointers the value below would lose its upper half, and the expected text could
    // not appear.
    if (sizeof(void*) < 8)
        GTEST_SKIP() << "addresses are 32 bits here";
    char buffer[bufferSize];
    const std::uintptr_t wide = static_cast<std::uintptr_t>(0x123456789ABCDEF0ull);
    // The address has 16 digits, so width 19 adds three spaces; the fourth space in the expected
    // text is the one from the format.
    EXPECT_EQ(formatText(buffer, bufferSize, "%p %P %19p", address(wide), address(wide), address(wide)), 0);
    EXPECT_STREQ(buffer, "123456789abcdef0 123456789ABCDEF0    123456789abcdef0");
}

TEST(FormatText, NothingIsWrittenWithoutDestinationOrFormat) {
    char buffer[8];
    std::memset(buffer, untouched, sizeof buffer);
    // Even an empty format leaves the buffer alone: no terminator is written, so a caller cannot
    // read the buffer as a text afterwards unless it was one before.
    EXPECT_EQ(formatText(buffer, 8, ""), 0);
    EXPECT_EQ(formatText(buffer, 8, nullptr), 0);
    EXPECT_EQ(formatText(nullptr, 8, "abc"), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, untouched));
}

TEST(FormatText, HugeWidthsDoNotOverflow) {
    char buffer[8];
    // The width saturates instead of wrapping to a negative size.
    EXPECT_EQ(formatText(buffer, 8, "%99999999999999s|", "abc"), 0);
    EXPECT_STREQ(buffer, "abc|");
    EXPECT_EQ(formatText(buffer, 8, "%*s|", INT_MAX, "abc"), 0);
    EXPECT_STREQ(buffer, "abc|");
}

// Scratch blocks: how many each directive takes, and that every one goes back,
// also when the limit stops the output in the middle of a directive.
struct ScratchCase {
    const char* label;
    Run run;
    int limit;
    // The exact number of blocks asked for, so a change in how formatText uses scratch memory
    // shows up here even when its output stays the same.
    int requests;
};

// A number needs one block for its digits and a second only if fill is really added. The stamp has
// seven numbers, and 5, 6 and 7 are shorter than their widths, which makes 7 + 3 = 10. With limit
// 4 the first "%5i" takes its two blocks and already overruns, so the second directive asks for
// none.
const ScratchCase scratchCases[] = {
    {"plain text takes none",
     [](char* d, int n) { return formatText(d, n, "abc %s %b %c %U", "x", 1, 'y', wideHex); }, -1, 0},
    {"a number takes one", [](char* d, int n) { return formatText(d, n, "%i", 42); }, -1, 1},
    {"a number and its fill take two", [](char* d, int n) { return formatText(d, n, "%5i", 42); }, -1, 2},
    {"no fill block when the number is wide enough", [](char* d, int n) { return formatText(d, n, "%2i", 42); }, -1,
     1},
    {"a null address takes the number block only", [](char* d, int n) { return formatText(d, n, "%8p", nullptr); },
     -1, 1},
    {"narrowed wide text takes one", [](char* d, int n) { return formatText(d, n, "%S", wideAbc); }, -1, 1},
    {"the stamp",
     [](char* d, int n) { return formatText(d, n, "%i/%i/%i %i:%02i:%02i:%03i", 1, 2, 2003, 4, 5, 6, 7); }, 1024, 10},
    {"limit inside a filled number", [](char* d, int n) { return formatText(d, n, "%8i", 1); }, 3, 2},
    {"limit inside narrowed text", [](char* d, int n) { return formatText(d, n, "%S", wideAbc); }, 2, 1},
    {"limit before later directives", [](char* d, int n) { return formatText(d, n, "%5i%5i", 1, 2); }, 4, 2},
};

TEST(FormatText, EveryScratchBlockIsReleased) {
    for (const ScratchCase& c : scratchCases) {
        SCOPED_TRACE(c.label);
        char buffer[bufferSize];
        int requests = 0;
        int releases = 0;
        {
            RecordingHeap heap;
            c.run(buffer, c.limit);
            // The counts are copied while the recording heap is still in place; the checks run
            // after it has gone.
            requests = heapRecord.requests;
            releases = heapRecord.releases;
        }
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(releases, requests);
    }
}

// Without scratch blocks the output stays right; only the fill of numbers is
// lost, as nothing can hold the filled text.
struct ShortOfMemoryCase {
    const char* label;
    Run run;
    // The number, counted from 1, of the first request that gets no block; 1 means that none is
    // granted.
    int refuseFrom;
    const char* expected;
};

// In the last case the first number uses requests 1 and 2 and is filled. The second gets its
// digits from request 3 but is refused its fill at request 4, and the third gets no block at all,
// so both appear without fill: "  1 2 3".
const ShortOfMemoryCase shortOfMemoryCases[] = {
    {"no fill block", [](char* d, int n) { return formatText(d, n, "[%5i]", 42); }, 2, "[42]"},
    {"no fill block, zero fill", [](char* d, int n) { return formatText(d, n, "[%05i]", -42); }, 2, "[-42]"},
    {"no number block", [](char* d, int n) { return formatText(d, n, "[%5i]", 42); }, 1, "[42]"},
    {"no number block, most negative", [](char* d, int n) { return formatText(d, n, "%i", INT_MIN); }, 1,
     "-2147483648"},
    {"no number block, null address", [](char* d, int n) { return formatText(d, n, "%P", nullptr); }, 1, "NULL"},
    {"no block for narrowing",
     [](char* d, int n) { return formatText(d, n, "%S|%2a|%S", wideAbc, wideHigh, wideLowZero); }, 1, "abc|AB|a"},
    {"blocks run out halfway", [](char* d, int n) { return formatText(d, n, "%3i %3i %3i", 1, 2, 3); }, 4, "  1 2 3"},
};

TEST(FormatText, OutputWithoutScratchBlocks) {
    for (const ShortOfMemoryCase& c : shortOfMemoryCases) {
        SCOPED_TRACE(c.label);
        char buffer[bufferSize];
        int result = 0;
        int granted = 0;
        int releases = 0;
        {
            RecordingHeap heap(0, c.refuseFrom);
            result = c.run(buffer, bufferSize);
            // Only granted blocks can be given back: those before the first refusal, or fewer if
            // the run asked for fewer. With refuseFrom 4, three releases are expected however many
            // requests were refused after them.
            granted = heapRecord.refuseFrom - 1;
            if (heapRecord.requests < granted)
                granted = heapRecord.requests;
            releases = heapRecord.releases;
        }
        // Lost fill is not reported: the result stays 0, as -1 stands for output cut by the limit.
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(releases, granted);
    }
}

// formatInteger on its own, as formatText's number directives use it.
struct IntegerCase {
    char conversion;
    std::int32_t value;
    Flag16 zeroFill;
    // -1 means no width. A width smaller than the number, 0 included, does not cut it.
    int width;
    const char* expected;
};

// The value has 32 bits, so 'p' with -1 gives eight digits even where addresses are wider. A zero
// address becomes the word "null", which is not filled even with zero fill and width 8, while a
// plain zero with width 3 is filled to "000".
const IntegerCase integerCases[] = {
    {'i', 42, 0, -1, "42"},
    {'i', -42, 1, 5, "-0042"},
    {'i', -42, 0, 5, "  -42"},
    // clang-format off
    {'i', INT_MIN, 0, -1, "-2147483648"}, {'u', -1, 0, -1, "4294967295"}, {'x', 0xBEEF, 0, 6, "  beef"},
    // clang-format on
    {'X', 0xBEEF, 1, 6, "00BEEF"},
    {'p', 0, 1, 8, "null"},
    {'P', 0x1F, 1, 4, "001F"},
    {'p', -1, 0, -1, "ffffffff"},
    {'i', 0, 1, 3, "000"},
    {'i', 12345, 1, 0, "12345"},
};

TEST(FormatInteger, WritesFilledNumberText) {
    for (const IntegerCase& c : integerCases) {
        SCOPED_TRACE(testing::Message() << c.conversion << " " << c.value << " width " << c.width);
        // formatInteger is given no size, so its caller must provide room for the longer of the
        // width and the number, plus the terminator. The longest text here is INT_MIN with 11
        // characters.
        char scratch[32];
        std::memset(scratch, untouched, sizeof scratch);
        formatInteger(c.conversion, scratch, c.value, c.zeroFill, c.width);
        EXPECT_STREQ(scratch, c.expected);
    }
}

}  // namespace
