// The failure codes of a request and the numbered error text a visitor sees
// for each.
#pragma once

#include <cstdint>

enum class ErrorCode : std::uint32_t {
    IniFileNotFound = 0,
    BadParameter = 1,
    BadMaxPhotos = 2,
    OutOfMemory = 3,
    BadErrorFileName = 4,
    BadMasterFileName = 5,
    BadLogFileName = 6,
    TooManyPhotos = 7,
    BadPhotoLine = 8,
    LogUnavailable = 9,
    ControlNameMismatch = 10,
};

// A failure as its error page names it: the code, and the number shown
// before the code's message.
struct Failure {
    ErrorCode code;
    std::int32_t detail;
};

// The failures of a request that no line of a control file numbers.
inline constexpr Failure noControlField{ErrorCode::BadParameter, 690};
inline constexpr Failure logUnavailable{ErrorCode::LogUnavailable, 711};
inline constexpr Failure badPaging{ErrorCode::BadParameter, 745};

constexpr int errorTextSize = 512;

// The fixed message of a code; unknown codes get the internal-error message.
const char* errorMessage(ErrorCode code);

// Builds "(detail) message" into `text` (errorTextSize bytes) and returns it.
char* buildErrorText(char* text, ErrorCode code, std::int32_t detail);
