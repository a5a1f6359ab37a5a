// The one way a failure reaches the visitor: a numbered message rendered
// through the gallery's error template, or the fallback page.
#pragma once

#include <cstdint>

#include "gallery/error_code.h"

// The server's own error page, for a failure before a gallery has named its
// own (no control file, no control field): the name that the process's
// environment gives in serverErrorTemplateVariable, or none. Taken from the
// process alone, never from a request, so that no visitor can name a file.
inline constexpr char serverErrorTemplateVariable[] = "GALLERY_ERROR_TEMPLATE";
void useServerErrorTemplate();

// Writes the whole error response, header included.
void reportError(ErrorCode code, std::int32_t detail);
