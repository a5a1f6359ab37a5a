/*
 * Checks the fixed message behind an error code and the text built from a code and a detail
 * number, against expected texts shared with other tests.
 */
#include "gallery/error_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "common/expected_texts.h"

namespace {

// Casts without a range check, so a test can pass numbers that have no message of their own, such
// as 11.
ErrorCode codeOf(std::uint32_t value) { return static_cast<ErrorCode>(value); }

TEST(ErrorMessage, EveryCodeHasItsFixedMessage) {
    using namespace expected::message;
    std::uint32_t code = 0;
    for (std::string_view message : byCode) {
        SCOPED_TRACE(code);
        EXPECT_EQ(errorMessage(codeOf(code)), message);
        ++code;
    }
    // The loop has counted the table's entries, so this pins codes 0 to 10 and makes 11 the first
    // unknown one below.
    EXPECT_EQ(code, 11u);
    for (std::uint32_t unknown : {11u, 1000u, 0x80000000u, static_cast<std::uint32_t>(-1)}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(errorMessage(codeOf(unknown)), unknownCode);
    }
}

TEST(BuildErrorText, DetailInParenthesesThenMessage) {
    struct Case {
        std::uint32_t code;
        std::int32_t detail;
        std::string text;
    };
    using namespace expected::message;
    // The first case spells its text out, which pins the format without the helper that builds the
    // others.
    const Case cases[] = {
        {8, 7, "(7) Bad photo line in control file."},
        {11, 3, expected::errorText(3, unknownCode)},
        {static_cast<std::uint32_t>(-1), 3, expected::errorText(3, unknownCode)},
        {2, -5, expected::errorText(-5, badMaxPhotos)},
        {0, 0, expected::errorText(0, iniFileNotFound)},
        // The longest text there is: a ten-digit negative detail and the longest message.
        {7, INT32_MIN, expected::errorText(INT32_MIN, tooManyPhotos)},
        {1, INT32_MAX, expected::errorText(INT32_MAX, badParameter)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[errorTextSize];
        std::fill(std::begin(text), std::end(text), 'x');  // leftovers must not show
        EXPECT_EQ(buildErrorText(text, codeOf(c.code), c.detail), text);
        // Compares characters up to the terminating zero, so a missing terminator would let the x
        // filling show.
        EXPECT_EQ(text, c.text);
    }
}

}  // namespace
