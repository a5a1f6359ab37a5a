#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/scratch_dir.h"
#include "gallery/gallery_state.h"
#include "request/cgi_request.h"
#include "request/request_flow.h"
#include "request/request_flow_internal.h"
#include "support/platform.h"
#include "support/text.h"

namespace {

struct SelfUrlCase {
    const char* label;
    const char* scriptName;  // nullptr: SCRIPT_NAME absent
    std::string query;
    std::string expected;
};

const std::string longControl(600, 'c');
const std::string longScript(600, 's');
const std::string script510(510, 's');

const SelfUrlCase selfUrlCases[] = {
    {"script and two fields", "/scripts/page", "control=a.ctl&base=10", "/scripts/page?control=a.ctl&base=10"},
    {"no script name", nullptr, "control=a.ctl&base=10", "control=a.ctl&base=10"},
    {"empty script name", "", "control=x", "?control=x"},
    {"no control field", "/scripts/page", "base=10", "/scripts/page?&base=10"},
    {"fixed order, other fields left out", "/s", "selected=2&length=5&x=1&base=1&control=c",
     "/s?control=c&base=1&length=5&selected=2"},
    {"first of repeated fields", "/s", "control=a&control=b&base=1&base=2", "/s?control=a&base=1"},
    {"decoded values are not encoded again", "/s", "control=a+b%26c%0A", "/s?control=a b&c\n"},
    {"empty values are present", "/s", "base=&length=", "/s?&base=&length="},
    {"an overlong value counts as absent", "/s", "base=1&control=" + std::string(1025, 'x'), "/s?&base=1"},
    {"long control value cut at 511", "/s", "control=" + longControl, "/s?control=" + longControl.substr(0, 500)},
    {"long script name cut at 511", longScript.c_str(), "control=a", longScript.substr(0, 511)},
    {"a piece that finds no room is left out", script510.c_str(), "control=a", script510 + "?"},
};

class SelfUrlTest : public CgiRequestTest {};

TEST_F(SelfUrlTest, PiecesInOrderCutAtTheLimit) {
    for (const SelfUrlCase& c : selfUrlCases) {
        SCOPED_TRACE(c.label);
        readGet(c.query.c_str());
        char url[selfUrlSize];
        buildSelfUrl(&form, c.scriptName, url);
        EXPECT_EQ(std::string(url), c.expected);
    }
}

TEST_F(SelfUrlTest, AnEarlierLookupDoesNotShiftTheFields) {
    readGet("control=a&control=b&base=1");
    getParameter(&form, "control");  // the walk for "control" now stands after its first pair
    char url[selfUrlSize];
    buildSelfUrl(&form, nullptr, url);
    EXPECT_STREQ(url, "control=a&base=1");
}

struct PagingFieldCase {
    const char* text;  // nullptr: no such field
    std::int32_t noNumberValue;
    std::int32_t expected;
};

// 254 characters with the digit last, and 255 where the cut drops the digit.
const std::string digitAt254 = std::string(253, ' ') + "7";
const std::string digitAt255 = std::string(254, ' ') + "7";

TEST(PagingFieldTest, AbsentEmptyAndNumberTexts) {
    const PagingFieldCase cases[] = {
        {nullptr, 10, 0},
        {"", 10, 10},
        {"abc", 10, 10},
        {"abc", 0, 0},
        {"0x10", 10, 16},
        {"010", 10, 8},
        {"08", 0, 0},
        {"12abc", 0, 12},
        {"-5", 10, -5},
        {" +7", 10, 7},
        // The text is cut to 254 characters before it is scanned.
        {digitAt254.c_str(), 10, 7},
        {digitAt255.c_str(), 10, 10},
    };
    for (const PagingFieldCase& c : cases) {
        EXPECT_EQ(readPagingField(c.text, 0, c.noNumberValue), c.expected)
            << (c.text ? c.text : "(absent)") << " / " << c.noNumberValue;
    }
}

struct PagingCase {
    std::int32_t photoCount;
    std::int32_t base;
    std::int32_t length;
    std::int32_t selected;
    int result;
    std::int32_t lengthAfter;    // checked only when the result is 0
    std::int32_t selectedAfter;  // likewise
};

TEST(PagingCheckTest, RangesAndClamps) {
    constexpr std::int32_t max = INT32_MAX;
    constexpr std::int32_t min = INT32_MIN;
    const PagingCase cases[] = {
        {25, 0, 0, 0, 0, 0, 0},
        // clang-format off
        {25, 0, 10, 2, 0, 10, 2},
        // clang-format on
        {25, 20, 5, 4, 0, 5, 4},  // the page ends exactly at the last photo
        {25, 20, 6, 5, 0, 5, 4},
        {25, 24, 10, 5, 0, 1, 0},
        {25, 10, -5, 3, 0, -5, 3},  // no lower bound on length
        {25, 2, 3, 20, 0, 3, 20},   // selected may lie past the page, inside the table
        {25, 0, max, max, 0, 25, 24},
        {max, max - 1, max, max, 0, 1, 0},
        {max, 5, min, 0, 0, min, 0},
        {25, 25, 1, 0, -1, 0, 0},
        {25, -1, 1, 0, -1, 0, 0},
        {25, 0, 1, -1, -1, 0, 0},
        {25, min, 0, 0, -1, 0, 0},
        {25, 3, 0, min, -1, 0, 0},
        {0, 0, 0, 0, -1, 0, 0},  // a gallery without photos always fails
        {-5, 0, 0, 0, -1, 0, 0},
    };
    for (const PagingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.photoCount << ", base " << c.base << ", length " << c.length
                                        << ", selected " << c.selected);
        std::int32_t length = c.length;
        std::int32_t selected = c.selected;
        ASSERT_EQ(checkPaging(c.photoCount, c.base, &length, &selected), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(length, c.lengthAfter);
        EXPECT_EQ(selected, c.selectedAfter);
    }
}

// The URL as the log records it: each value, and the script name, encoded
// again, so that a line has a fixed number of fields and replays to the
// request the program saw; the cut is the self URL's, at 511 decoded
// characters.
TEST_F(SelfUrlTest, TheLoggedUrlEncodesEachValueAgain) {
    const auto escapedNewlines = [](int count) {
        std::string text;
        for (int k = 0; k < count; ++k)
            text += "%0A";
        return text;
    };
    const SelfUrlCase cases[] = {
        {"an ordinary request stays as it is", "/cgi-bin/gallery.cgi", "control=gallery.ctl&base=10&length=5",
         "/cgi-bin/gallery.cgi?control=gallery.ctl&base=10&length=5"},
        {"a control name in a folder", "/s", "control=2024/summer.ctl", "/s?control=2024/summer.ctl"},
        {"field separators in a value", "/s", "base=0%26length%3D999", "/s?&base=0%26length%3D999"},
        {"a space and a plus", "/s", "control=a+b%2Bc%20d", "/s?control=a%20b%2Bc%20d"},
        {"line breaks and a percent sign", "/s", "control=%0D%0A%25", "/s?control=%0D%0A%25"},
        {"bytes from 0x80 up", "/s", "control=%C3%84pfel", "/s?control=%C3%84pfel"},
        {"unreserved bytes stay", "/s", "control=a-b.c_d~e/f", "/s?control=a-b.c_d~e/f"},
        {"the script name too", "/cgi bin\r\n", "control=x", "/cgi%20bin%0D%0A?control=x"},
        {"cut where the decoded URL reaches 511", "/s", "control=" + escapedNewlines(600),
         "/s?control=" + escapedNewlines(511 - 11)},
    };
    for (const SelfUrlCase& c : cases) {
        SCOPED_TRACE(c.label);
        readGet(c.query.c_str());
        char url[selfUrlSize];
        char logged[logUrlSize];
        buildSelfUrl(&form, c.scriptName, url, logged);
        EXPECT_EQ(std::string(logged), c.expected);
    }
}

// The bounds a request's form is read with: each at the bound, and one past.
class RequestFormTest : public CgiRequestTest {
protected:
    void readRequest(const std::string& query) {
        releaseForm();
        setenv("REQUEST_METHOD", "GET", 1);
        setenv("QUERY_STRING", query.c_str(), 1);
        ASSERT_NE(readRequestForm(&form), nullptr);  // a GET is never rejected
    }
};

std::string numberedPairs(int count) {
    std::string query;
    for (int i = 0; i < count; ++i)
        query.append("p").append(std::to_string(i)).append("=").append(std::to_string(i)).append("&");
    return query;
}

TEST_F(RequestFormTest, BoundsOfPairsNamesAndValues) {
    const std::string name25(25, 'n');
    const std::string name26(26, 'n');
    struct Case {
        const char* what;
        std::string query;
        std::string name;   // looked up after the read
        const char* value;  // nullptr: none
        std::int32_t pairCount;
    };
    const std::string value1024(1024, 'v');
    const Case cases[] = {
        {"64 pairs are all kept", numberedPairs(64), "p63", "63", 64},
        {"a 65th pair is dropped", numberedPairs(65), "p64", nullptr, 64},
        {"a name of 25 characters", name25 + "=x", name25, "x", 1},
        {"a name of 26 characters is none", name26 + "=x", name26, nullptr, 1},
        {"a value of 1024 characters", "v=" + value1024, "v", value1024.c_str(), 1},
        {"a value of 1025 characters is none", "v=" + value1024 + "w", "v", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        readRequest(c.query);
        EXPECT_EQ(form.pairCount, c.pairCount);
        getParameter(&form, "");
        EXPECT_EQ(textOf(getParameter(&form, c.name.c_str())), textOf(c.value));
    }
}

// Every write call the platform makes while the recorder is in place.
std::vector<std::string> recordedWrites;

ssize_t recordingWrite(int fd, const void* bytes, size_t count) {
    recordedWrites.emplace_back(static_cast<const char*>(bytes), count);
    return ::write(fd, bytes, count);
}

TEST(AccessLogLine, GoesOutInOneWrite) {
    // Lines of requests running at the same time must never interleave, so
    // the whole line has to reach the file in a single write.
    ScratchDir dir;
    galleryState = GalleryState{};
    copyText(galleryState.logFile, dir.path("access.log").c_str());
    copyText(galleryState.remoteAddress, "192.0.2.7");
    const std::string url = "/s?control=g.ctl&base=" + std::string(400, '1');

    recordedWrites.clear();
    setDescriptorWrite(recordingWrite);
    const int result = appendLogLine(url.c_str());
    setDescriptorWrite(nullptr);
    galleryState = GalleryState{};

    ASSERT_EQ(result, 0);
    const std::string log = dir.read("access.log").value_or("");
    ASSERT_EQ(recordedWrites.size(), 1u);
    EXPECT_EQ(recordedWrites[0], log);
    EXPECT_EQ(log.rfind("192.0.2.7 ", 0), 0u) << log;
    EXPECT_EQ(log.substr(log.size() - url.size() - 1), url + "\n");
}

}  // namespace
