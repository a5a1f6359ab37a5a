// The one way a failure reaches the visitor: a numbered message rendered
// through the gallery's error template, or the fallback page.
#pragma once

#include <cstdint>

#include "gallery/error_code.h"

// Writes the whole error response, header included.
void reportError(ErrorCode code, std::int32_t detail);
