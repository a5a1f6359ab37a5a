#include "render/error_page.h"

#include "gallery/gallery_state.h"
#include "render/status.h"
#include "render/template.h"

void reportError(ErrorCode code, std::int32_t detail) {
    char text[errorTextSize];
    // An error template not yet read (or not openable) gets the fallback page.
    renderTemplate(galleryState.errorTemplate, buildErrorText(text, code, detail), errorStatus(code));
}
