// The HTTP status of a reply, as its CGI "Status" header line gives it.
#pragma once

#include "gallery/error_code.h"

inline constexpr char statusNotFound[] = "404 Not Found";
inline constexpr char statusBadRequest[] = "400 Bad Request";
inline constexpr char statusUnavailable[] = "503 Service Unavailable";
inline constexpr char statusInternalError[] = "500 Internal Server Error";

// The status of the error page of a code: the request names no gallery,
// asks for what is not there, finds its log unavailable, or meets a broken
// gallery (every other code, an unknown one included).
const char* errorStatus(ErrorCode code);
