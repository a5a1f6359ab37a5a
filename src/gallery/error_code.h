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

constexpr int errorTextSize = 512;

// The HTTP status of a reply, as its CGI "Status" header line gives it.
inline constexpr char statusNotFound[] = "404 Not Found";
inline constexpr char statusBadRequest[] = "400 Bad Request";
inline constexpr char statusUnavailable[] = "503 Service Unavailable";
inline constexpr char statusInternalError[] = "500 Internal Server Error";

// The status of the error page of a code: the request names no gallery,
// asks for what is not there, finds its log unavailable, or meets a broken
// gallery (every other code, an unknown one included).
const char* errorStatus(ErrorCode code);

// The fixed message of a code; unknown codes get the internal-error message.
const char* errorMessage(ErrorCode code);

// Builds "(detail) message" into `text` (errorTextSize bytes) and returns it.
char* buildErrorText(char* text, ErrorCode code, std::int32_t detail);
