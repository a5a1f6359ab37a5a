/*
 * Checks the date and time stamps in two ways. Fixed moments go through formatDateTimeStamp with a
 * table of buffer sizes, which pins down the exact text and where it is cut. The current time,
 * which cannot be known beforehand, is compared with the C library's local date taken just before
 * and just after the call, or only with ranges and a pattern.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "support/datetime.h"

namespace {

struct StampCase {
    const char* label;
    LocalDateTime moment;  // year, month, day, weekday, hour, minute, second, millisecond
    // Counts the terminator: the longest stamp here has 23 characters, so 24 holds it whole and 23
    // drops its last digit.
    int size;
    const char* expected;
};

const StampCase stampCases[] = {
    {"midnight on New Year's Day 2000", {2000, 1, 1, 6, 0, 0, 0, 0}, 1024, "2000/1/1 0:00:00:000"},
    {"12 hundredths", {1999, 4, 3, 6, 9, 5, 7, 120}, 1024, "1999/4/3 9:05:07:120"},
    {"the longest with a four-digit year", {2001, 12, 31, 1, 23, 59, 59, 990}, 1024, "2001/12/31 23:59:59:990"},
    {"exactly room for the longest", {2001, 12, 31, 1, 23, 59, 59, 990}, 24, "2001/12/31 23:59:59:990"},
    {"one byte short", {2001, 12, 31, 1, 23, 59, 59, 990}, 23, "2001/12/31 23:59:59:99"},
    {"cut inside the date", {2001, 12, 31, 1, 23, 59, 59, 990}, 8, "2001/12"},
    {"room for the terminator only", {2001, 12, 31, 1, 23, 59, 59, 990}, 1, ""},
};

TEST(DateTimeStamp, FormatsTheMomentWithinTheSize) {
    for (const StampCase& c : stampCases) {
        SCOPED_TRACE(c.label);
        char buffer[64];
        // The marks ensure that a missing terminator shows up as extra text in the comparison.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(formatDateTimeStamp(buffer, c.size, c.moment), buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST(DateTimeStamp, NoRoomMeansNothingWritten) {
    const LocalDateTime moment{2001, 12, 31, 1, 23, 59, 59, 990};
    for (int size : {0, -1}) {
        SCOPED_TRACE(size);
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(formatDateTimeStamp(buffer, size, moment), buffer);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
    }
}

// The calendar date of the C library's local time, as a stamp would begin.
std::string localDate(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return std::to_string(local.tm_year + 1900) + "/" + std::to_string(local.tm_mon + 1) + "/" +
           std::to_string(local.tm_mday);
}

TEST(ReadLocalDateTime, FillsEveryFieldInRange) {
    EXPECT_EQ(readLocalDateTime(nullptr), -1);

    LocalDateTime moment{};
    // Zero would pass the range check below even if the call never set the weekday, so the field
    // starts out of range.
    moment.weekday = -1;
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(readLocalDateTime(&moment), 0);
    const std::time_t after = std::time(nullptr);

    const std::string date =
        std::to_string(moment.year) + "/" + std::to_string(moment.month) + "/" + std::to_string(moment.day);
    // Midnight may fall between the two clock readings, so either date is right.
    EXPECT_TRUE(date == localDate(before) || date == localDate(after)) << date;
    EXPECT_GE(moment.weekday, 0);
    EXPECT_LE(moment.weekday, 6);
    EXPECT_GE(moment.hour, 0);
    EXPECT_LE(moment.hour, 23);
    EXPECT_GE(moment.minute, 0);
    EXPECT_LE(moment.minute, 59);
    EXPECT_GE(moment.second, 0);
    EXPECT_LE(moment.second, 59);
    EXPECT_GE(moment.millisecond, 0);
    EXPECT_LE(moment.millisecond, 990);
    EXPECT_EQ(moment.millisecond % 10, 0);
}

TEST(FormatTimestamp, WritesTheCurrentLocalStamp) {
    char buffer[1024];
    std::memset(buffer, '#', sizeof buffer);
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(formatTimestamp(buffer, sizeof buffer), buffer);
    const std::time_t after = std::time(nullptr);

    const std::string stamp = buffer;
    // The final 0 is literal: milliseconds come in steps of ten.
    const std::regex pattern(R"((\d{4,}/\d{1,2}/\d{1,2}) \d{1,2}:\d{2}:\d{2}:\d{2}0)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(stamp, parts, pattern)) << stamp;
    EXPECT_TRUE(parts[1] == localDate(before) || parts[1] == localDate(after)) << stamp;

    char small[6];
    EXPECT_EQ(formatTimestamp(small, sizeof small), small);
    // Six bytes hold five characters, for a four-digit year the year and its slash, so the later
    // stamp still agrees although its time has moved on.
    EXPECT_EQ(std::string(small), stamp.substr(0, 5));
}

}  // namespace
