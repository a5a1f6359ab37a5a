#include "gallery/error_code.h"

#include <cstdio>

#include "support/text.h"

namespace {

// Indexed by the code's value; the visitor sees these word for word.
constexpr const char* codeMessages[] = {
    "INI file not found.",
    "Bad parameter.",
    "Bad maximum number of photos in control file.",
    "Out of memory allocating for photos.",
    "Bad error file name in control file.",
    "Bad master file name in control file.",
    "Bad log file name in control file.",
    "Too many photos, change max number on line two of control file.",
    "Bad photo line in control file.",
    "Unable to access log.",
    "name of control file does not match first line of control file.",
};

// Eleven entries for codes 0 to 10; a new code needs its message at the matching position.
constexpr std::uint32_t codeMessageCount = sizeof(codeMessages) / sizeof(codeMessages[0]);

constexpr const char* unknownCodeMessage = "Internal error: Unknown error code.";

}  // namespace

const char* errorMessage(ErrorCode code) {
    // Tested as unsigned, so a code made from a negative number is unknown too.
    const auto index = static_cast<std::uint32_t>(code);
    return index < codeMessageCount ? codeMessages[index] : unknownCodeMessage;
}

char* buildErrorText(char* text, ErrorCode code, std::int32_t detail) {
    text[0] = 0;
    std::snprintf(text, errorTextSize, "(%i) ", static_cast<int>(detail));
    const int used = textLength(text);
    // Leaves a byte for the terminator: a detail of 12 gives "(12) ", five characters, so the
    // bound is 512 - 1 - 5 = 506.
    appendTextBounded(text, errorMessage(code), errorTextSize - 1 - used);
    return text;
}
