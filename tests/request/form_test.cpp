#include <gtest/gtest.h>

#include "common/expected_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "request/cgi_request.h"
#include "request/form.h"
#include "support/memory.h"

namespace {

using std::nullopt;

// One input for both ways of sending a form. A name ends at '=' and a value at '&', and the other
// sign is plain data in each: "a=1&&b=2" gives "&b" as its second name. In expected, nullopt
// stands for a field over its bound, "" for an empty one.
struct DecodingCase {
    const char* label;
    std::string fields;
    Pairs expected;
};

// One below, at and one above the bound for names. The 26th character is used up with the overlong
// name, so after name26 the value begins at the "=" itself.
const std::string name24(24, 'n');
const std::string name25(25, 'n');
const std::string name26(26, 'n');

// Decoding rules shared by the query string and the body.
// clang-format off
const DecodingCase decodingCases[] = {
    {"two fields", "control=a.ctl&base=10", {{"control", "a.ctl"}, {"base", "10"}}},
    {"empty field between", "a=1&&b=2", {{"a", "1"}, {"&b", "2"}}},
    {"ampersand inside a name", "a&b=1", {{"a&b", "1"}}},
    {"equals sign inside a value", "a=1=2", {{"a", "1=2"}}},
    {"trailing ampersand", "a=1&", {{"a", "1"}}},
    {"last field without value", "a=1&x", {{"a", "1"}, {"x", ""}}},
    {"empty name", "=x", {{"", "x"}}},
    {"empty input", "", {}},
    {"plus and escaped plus", "a+b%2Bc=d+e", {{"a b+c", "d e"}}},
    {"escapes in either case", "n=%41%2b%e9", {{"n", "A+\xE9"}}},
    {"letters beyond F wrap modulo 256", "n=%ZZ", {{"n", "S"}}},
    {"decoded zero ends the text", "n=a%00b&m=%G0c", {{"n", "a"}, {"m", ""}}},
    {"escaped ampersand does not end a value", "n=%26x&y=1", {{"n", "&x"}, {"y", "1"}}},
    // '=' as an escape digit: 16 * 13 + 1; the escape is no delimiter.
    {"escape swallows an equals sign", "n%=1", {{"n\xD1", ""}}},
    // '&' as an escape digit: 16 * 4 - 10 = '6'; the value goes on.
    {"escape swallows an ampersand", "n=%4&m=1", {{"n", "6m=1"}}},
    {"escape cut after the percent sign", "n=a%", {{"n", "a"}}},
    {"escape cut after one digit", "n=a%4", {{"n", "a"}}},
    {"name of 25 characters", name25 + "=v", {{name25, "v"}}},
    {"name of 26 characters", name26 + "=v", {{nullopt, "=v"}}},
    {"overlong name leaves its rest to the value", name26 + "xy=v&b=1", {{nullopt, "xy=v"}, {"b", "1"}}},
    {"escape counts as one character", name24 + "%41=v", {{name24 + "A", "v"}}},
    {"overrunning escape is taken whole", name25 + "%41=v", {{nullopt, "=v"}}},
    {"value of 1024 characters", "v=" + std::string(1024, 'x'), {{"v", std::string(1024, 'x')}}},
    // The overrun takes 1025 characters, so the next name starts at the "&".
    {"value of 1025 characters", "v=" + std::string(1025, 'x') + "&b=2", {{"v", nullopt}, {"&b", "2"}}},
    {"byte 255 ends a value", "a=1\xFF" "b=2", {{"a", "1"}, {"b", "2"}}},
    {"byte 255 ends a name", "a\xFF" "b=1", {{"a", "b=1"}}},
};
// clang-format on

class FormDecodingTest : public CgiRequestTest {};

TEST_F(FormDecodingTest, QueryStringFieldsDecode) {
    for (const DecodingCase& c : decodingCases) {
        SCOPED_TRACE(c.label);
        readGet(c.fields.c_str());
        EXPECT_EQ(pairsOf(form), c.expected);
    }
}

// The length sent is the exact byte count, so nothing may stay unread. A row with a carriage
// return or byte 26 would not fit both tests, as the body reader treats these bytes specially.
TEST_F(FormDecodingTest, BodyFieldsDecodeTheSameWay) {
    for (const DecodingCase& c : decodingCases) {
        SCOPED_TRACE(c.label);
        readPost(c.fields, std::to_string(c.fields.size()).c_str());
        EXPECT_EQ(pairsOf(form), c.expected);
        EXPECT_EQ(unreadInput(), "");
    }
}

TEST_F(FormDecodingTest, QueryStringIsTakenAsItStands) {
    // Only the body is read as text: here the carriage return and byte 26 are data.
    readGet("a=1\r\x1a&b=2");
    EXPECT_EQ(pairsOf(form), (Pairs{{"a", "1\r\x1a"}, {"b", "2"}}));
}

TEST_F(FormDecodingTest, AbsentQueryStringGivesNoPairs) {
    readGet(nullptr);
    EXPECT_EQ(form.pairCount, 0);
    EXPECT_EQ(getParameter(&form, "control"), nullptr);
}

// The length is read as a leading number: "12abc" is 12, which covers "a=1&b=2&c=3&" and leaves
// "d=4". Without digits it counts as 0 and nothing is read; a negative number, or one beyond 32
// bits, leads to reading up to the end of the input.
struct BodyCase {
    const char* label;
    std::string body;
    const char* contentLength;  // nullptr: CONTENT_LENGTH absent
    Pairs expected;
    std::string unread;  // what the request left on standard input
};

// clang-format off
const BodyCase bodyCases[] = {
    {"excess beyond the length is not read", "a=1&b=2", "3", {{"a", "1"}}, "&b=2"},
    {"digits up to the first other character", "a=1&b=2&c=3&d=4", "12abc",
     {{"a", "1"}, {"b", "2"}, {"c", "3"}}, "d=4"},
    {"white space and sign", "a=1&b=2", "  +7", {{"a", "1"}, {"b", "2"}}, ""},
    {"no digits", "a=1", "abc", {}, "a=1"},
    {"empty length", "a=1", "", {}, "a=1"},
    {"absent length", "a=1", nullptr, {}, "a=1"},
    {"zero length", "a=1", "0", {}, "a=1"},
    {"body ends right after an ampersand", "a=1&", "10", {{"a", "1"}, {"", ""}}, ""},
    {"body ends inside a name", "a=1&bc", "10", {{"a", "1"}, {"bc", ""}}, ""},
    {"body ends inside a value", "a=1", "10", {{"a", "1"}}, ""},
    {"negative length reads to the end", "a=1&b=2", "-1", {{"a", "1"}, {"b", "2"}}, ""},
    {"most negative length reads to the end", "a=1&b=2", "-2147483648", {{"a", "1"}, {"b", "2"}}, ""},
    {"length beyond 32 bits reads to the end", "a=1&b=2", "99999999999", {{"a", "1"}, {"b", "2"}}, ""},
    {"carriage returns are not counted", "a\r=1\r\n", "3", {{"a", "1"}}, "\r\n"},
    {"byte 26 ends the body", "a=1\x1a&b=2", "20", {{"a", "1"}}, "\x1a&b=2"},
    {"escape cut by the end of the body", "a=1%4", "10", {{"a", "1"}}, ""},
    {"escape cut by the length", "a=%41", "4", {{"a", ""}}, "1"},
};
// clang-format on

TEST_F(FormDecodingTest, BodyLengthAndEndOfInput) {
    for (const BodyCase& c : bodyCases) {
        SCOPED_TRACE(c.label);
        readPost(c.body, c.contentLength);
        EXPECT_EQ(pairsOf(form), c.expected);
        EXPECT_EQ(unreadInput(), c.unread);
    }
}

// Seventy fields meet a table of 64. Those from k64 on are left out of the form but still taken
// from the input, so the POST leaves nothing unread.
TEST_F(FormDecodingTest, PairsBeyondTheTableAreReadAndDropped) {
    std::string fields;
    for (int k = 0; k < 70; ++k)
        fields += (k ? "&k" : "k") + std::to_string(k) + "=" + std::to_string(k);

    readGet(fields.c_str());
    ASSERT_EQ(form.pairCount, 64);
    EXPECT_STREQ(form.pairs[63].name, "k63");
    EXPECT_EQ(getParameter(&form, "k64"), nullptr);

    readPost(fields, "-1");
    ASSERT_EQ(form.pairCount, 64);
    EXPECT_STREQ(form.pairs[63].value, "63");
    EXPECT_EQ(unreadInput(), "");
}

TEST_F(FormDecodingTest, GetIgnoresTheBodyAndPostTheQueryString) {
    setenv("CONTENT_TYPE", "text/plain", 1);
    putOnStandardInput("b=2");
    readGet("a=1");
    EXPECT_EQ(pairsOf(form), (Pairs{{"a", "1"}}));
    EXPECT_EQ(unreadInput(), "b=2");

    setenv("QUERY_STRING", "a=1", 1);
    readPost("b=2", "3");
    EXPECT_EQ(pairsOf(form), (Pairs{{"b", "2"}}));
}

// Counts allocBlock requests and refuses every one from `failFrom` on.
int heapRequests = 0;
int failFrom = 0;
// The count goes up before the comparison, so failFrom = 1 refuses even the first request and 2
// grants just that one. Each test must reset both numbers, as they outlive it.
void* limitedHeap(std::size_t size) { return ++heapRequests >= failFrom ? nullptr : std::malloc(size); }

TEST_F(FormDecodingTest, NoTableMeansNoFields) {
    heapRequests = 0;
    failFrom = 1;
    setHeapFunctions(limitedHeap, nullptr);
    readGet("control=a&base=1");
    setHeapFunctions(nullptr, nullptr);
    EXPECT_EQ(form.pairCount, 0);
    EXPECT_EQ(getParameter(&form, "control"), nullptr);
}

// With lastName present, the second call would move on to "2". Without it nothing tells that "a"
// was asked for before, so the search begins anew.
TEST_F(FormDecodingTest, NoRoomForTheLastNameMeansEveryLookupStartsAtTheFirstPair) {
    heapRequests = 0;
    failFrom = 2;  // the table is obtained, lastName is not
    setHeapFunctions(limitedHeap, nullptr);
    readGet("a=1&a=2");
    // limitedHeap is taken out before the ASSERT, which could end the test early and leave it in
    // place for later ones.
    setHeapFunctions(nullptr, nullptr);
    ASSERT_EQ(form.lastName, nullptr);
    EXPECT_STREQ(getParameter(&form, "a"), "1");
    EXPECT_STREQ(getParameter(&form, "a"), "1");
}

// Reading fields one at a time: the remaining count and where the next field starts.
struct FieldStep {
    int bound;
    char delimiter;
    Text field;
    // The delimiter is counted too: reading "ab=" takes 7 down to 4.
    std::int32_t remainingAfter;
};

class FieldReaderTest : public CgiRequestTest {
protected:
    // The steps form a chain, each starting from the count the last one left. The source pointer
    // stays the same, so the place follows from length less count: "ab=cd&e" with 4 left starts at
    // 7 - 4 = 3, on "cd".
    void expectText(const char* source, std::int32_t remaining, std::initializer_list<FieldStep> steps) {
        int index = 0;
        for (const FieldStep& step : steps) {
            SCOPED_TRACE(testing::Message() << source << ", step " << index++);
            char* field = readTextField(source, step.bound, step.delimiter, &remaining);
            EXPECT_EQ(textOf(field), step.field);
            EXPECT_EQ(remaining, step.remainingAfter);
            // The caller owns each field. An overrun gives a null pointer, which free accepts.
            std::free(field);
        }
    }

    void expectInput(const std::string& body, std::int32_t remaining, std::initializer_list<FieldStep> steps) {
        putOnStandardInput(body);
        int index = 0;
        for (const FieldStep& step : steps) {
            SCOPED_TRACE(testing::Message() << "step " << index++);
            char* field = readInputField(step.bound, step.delimiter, &remaining);
            EXPECT_EQ(textOf(field), step.field);
            EXPECT_EQ(remaining, step.remainingAfter);
            std::free(field);
        }
    }
};

TEST_F(FieldReaderTest, TextFieldsFollowTheRemainingCount) {
    expectText("ab=cd&e", 7, {{25, '=', "ab", 4}, {25, '&', "cd", 1}, {25, '=', "e", 0}, {25, '&', "", 0}});
    // Starting part way: the count says how much of the source is left.
    expectText("ab=cd&e", 4, {{25, '&', "cd", 1}});
    // An overrun takes bound + 1 characters; the next field starts after them.
    expectText("abcdef=x", 8, {{3, '=', nullopt, 4}, {3, '=', "ef", 1}, {3, '&', "x", 0}});
    expectText("=x", 2, {{0, '=', "", 1}, {0, '&', nullopt, 0}});
    // Counts that do not fit the source never lead the reader outside it.
    expectText("ab", 99, {{25, '&', "ab", 0}});
    // For a text a negative count means that nothing is left, and it becomes 0; for standard input
    // it lifts the limit and stays as it is.
    expectText("ab", -3, {{25, '&', "", 0}});
}

TEST_F(FieldReaderTest, InputSkipsCarriageReturnsAndStopsAtByte26ForGood) {
    // The carriage returns cost nothing; byte 26 and every read after it
    // meet the end, each taking one from the count.
    // clang-format off
    expectInput("a\r\rb&c\x1a" "d=1", 100,
                {{25, '&', "ab", 97}, {25, '&', "c", 95}, {25, '&', "", 94}, {25, '=', "", 93}});
    // clang-format on
}

TEST_F(FieldReaderTest, InputEndIsStickyAndANegativeCountStaysPut) {
    expectInput("ab", -1, {{25, '&', "ab", -1}, {25, '&', "", -1}, {25, '=', "", -1}});
}

// The count covers "%" and "4", and the unfinished escape gives no character. Taking the "1" as
// well would bring the count to -1, which for later reads means no limit.
TEST_F(FieldReaderTest, InputEscapeNeverReadsPastTheCount) {
    expectInput("%41%42", 2, {{25, '&', "", 0}});
    EXPECT_EQ(unreadInput(), "1%42");
}

// The range goes beyond one byte, so a check of the low eight bits alone would fail: 256 + 'A' =
// 321 is no letter. The result must be exactly 1 or 0.
TEST_F(FieldReaderTest, IsLetterHoldsForTheAsciiLettersOnly) {
    for (int code = -1; code < 512; ++code) {
        const bool letter = (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
        EXPECT_EQ(isLetter(code), letter ? 1 : 0) << code;
    }
}

class LookupTest : public CgiRequestTest {};

TEST_F(LookupTest, RepeatedNamesWalkThroughTheirPairs) {
    readGet("a=1&b=2&a=3");
    const std::pair<const char*, Text> calls[] = {
        {"a", "1"}, {"a", "3"}, {"a", nullopt}, {"a", nullopt}, {"", nullopt}, {"a", "1"}, {"b", "2"}, {"a", "1"},
    };
    int index = 0;
    for (const auto& [name, expected] : calls) {
        EXPECT_EQ(textOf(getParameter(&form, name)), expected) << "call " << index++ << " with " << name;
    }
}

TEST_F(LookupTest, NamesMatchExactly) {
    readGet("Control=x&control=y&=z");
    EXPECT_STREQ(getParameter(&form, "control"), "y");
    EXPECT_STREQ(getParameter(&form, "Control"), "x");
    EXPECT_EQ(getParameter(&form, "CONTROL"), nullptr);
    EXPECT_EQ(getParameter(&form, ""), nullptr);  // the empty-named pair is never found
}

// The first null is a hit: the pair is found, but its value overran. The walk still moves past it,
// so the second call reaches "2".
TEST_F(LookupTest, AnOverlongValueIsFoundAsNone) {
    readGet(("a=" + std::string(1025, 'x') + "&b=1&a=2").c_str());
    EXPECT_EQ(getParameter(&form, "a"), nullptr);
    EXPECT_STREQ(getParameter(&form, "a"), "2");
}

// All 25 characters have to be remembered. With a shortened copy the second call would take the
// name for a new one and give "1" again.
TEST_F(LookupTest, TheLongestNameWalksToo) {
    readGet((name25 + "=1&" + name25 + "=2").c_str());
    EXPECT_STREQ(getParameter(&form, name25.c_str()), "1");
    EXPECT_STREQ(getParameter(&form, name25.c_str()), "2");
    EXPECT_EQ(getParameter(&form, name25.c_str()), nullptr);
}

// The two rejection replies, byte for byte.
const std::string contentTypeReply = expected::contentTypeRejection();
const std::string methodReply = expected::methodRejection();

struct RejectionCase {
    const char* method;       // nullptr: absent
    const char* contentType;  // nullptr: absent
    const std::string& reply;
};

// The method is checked before the content type: "POST " is refused for its method although its
// type is right. Both must match exactly, so other case, a trailing blank or an added charset is
// refused.
const RejectionCase rejectionCases[] = {
    {nullptr, nullptr, methodReply},
    {"get", nullptr, methodReply},
    {"HEAD", nullptr, methodReply},
    {"POST ", "application/x-www-form-urlencoded", methodReply},
    {"", nullptr, methodReply},
    {"POST", nullptr, contentTypeReply},
    {"POST", "application/x-www-form-urlencoded; charset=UTF-8", contentTypeReply},
    {"POST", "Application/x-www-form-urlencoded", contentTypeReply},
    {"POST", "multipart/form-data", contentTypeReply},
};

class RejectionTest : public CgiRequestTest {};

TEST_F(RejectionTest, WrongMethodOrContentTypeGetsItsReplyAndNoForm) {
    for (const RejectionCase& c : rejectionCases) {
        SCOPED_TRACE(testing::Message() << (c.method ? c.method : "(no method)") << " / "
                                        << (c.contentType ? c.contentType : "(no content type)"));
        // The row before must leave nothing behind: the right content type set for "POST " would
        // otherwise still stand at the row of POST without a type.
        clearCgiVariables();
        if (c.method != nullptr)
            setenv("REQUEST_METHOD", c.method, 1);
        if (c.contentType != nullptr)
            setenv("CONTENT_TYPE", c.contentType, 1);
        setenv("QUERY_STRING", "control=a.ctl", 1);
        testing::internal::CaptureStdout();
        FormParameters rejected{};
        const FormParameters* result = readFormParameters(&rejected, 64, 25, 1024);
        std::fflush(stdout);
        const std::string reply = testing::internal::GetCapturedStdout();
        // The checks wait until the capture is over, so that their failure messages stay out of
        // the reply.
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(rejected.pairCount, 0);
        EXPECT_EQ(rejected.pairs, nullptr);  // nothing was obtained for a rejected request
        EXPECT_EQ(reply, c.reply);
    }
}

}  // namespace
