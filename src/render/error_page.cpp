#include "render/error_page.h"

#include <cstdlib>

#include "gallery/gallery_state.h"
#include "render/status.h"
#include "render/template.h"
#include "support/text.h"

namespace {

// Read once a process: a worker's stays for all its requests.
char serverErrorTemplate[fieldSize];

}  // namespace

void useServerErrorTemplate() {
    serverErrorTemplate[0] = 0;
    const char* name = std::getenv(serverErrorTemplateVariable);
    // A name too long for a template's field names no template.
    if (name != nullptr && textLength(name) < fieldSize)
        copyText(serverErrorTemplate, name);
}

void reportError(ErrorCode code, std::int32_t detail) {
    char text[errorTextSize];
    // An error template not yet read gets the server's, if any, tried once;
    // one that cannot be opened gets the fallback page.
    const bool own = galleryState.errorTemplate[0] != 0;
    renderTemplate(own ? galleryState.errorTemplate : serverErrorTemplate, buildErrorText(text, code, detail),
                   errorStatus(code), own);
}
