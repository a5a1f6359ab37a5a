/*
 * Maps an error code to a static status string, which callers must not free.
 */
#include "render/status.h"

const char* errorStatus(ErrorCode code) {
    switch (code) {
    case ErrorCode::IniFileNotFound:
    case ErrorCode::ControlNameMismatch: return statusNotFound;  // the request names no gallery
    case ErrorCode::BadParameter: return statusBadRequest;
    case ErrorCode::LogUnavailable: return statusUnavailable;
    // A code added without its own case becomes a 500.
    default: return statusInternalError;
    }
}
