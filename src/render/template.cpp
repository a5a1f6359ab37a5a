#include "render/template.h"

#include <cstdio>

#include "gallery/error_code.h"
#include "render/tags.h"
#include "support/clock.h"
#include "support/platform.h"
#include "support/request_channel.h"
#include "support/text.h"

namespace {

// One read delivers at most 1023 characters; a longer line comes in pieces.
constexpr int templateLineSize = 1024;

void writeSpan(const char* from, const char* to) {
    if (to > from)
        writeResponse(from, static_cast<std::size_t>(to - from));
}

// Copies one piece to standard output with its recognised tags replaced. A
// tag must close within the piece; anything else passes through as text.
void renderPiece(char* piece, const char* resultText) {
    char* scan = piece;
    while (*scan != 0) {
        char* segment = scan;
        char* open = findChar(segment, '{');
        char* close = open != nullptr ? findChar(open + 1, '}') : nullptr;
        if (close == nullptr) {
            writeResponseText(segment);
            return;
        }
        // The tag text is matched in place, ended for the moment at its "}".
        *close = 0;
        const char* argumentText = "";
        const TagEntry* entry = matchTag(open + 1, &argumentText);
        if (entry != nullptr) {
            writeSpan(segment, open);
            entry->write(resultText, argumentText);
        }
        *close = '}';
        if (entry == nullptr)
            writeSpan(segment, close + 1);
        scan = close + 1;
    }
}

void writeHeader(const char* status) {
    if (status != nullptr) {
        writeResponseText("Status: ");
        writeResponseText(status);
        writeResponseText("\n");
    }
    writeResponseText("Content-type: text/html\n\n");
}

}  // namespace

void renderTemplate(const char* templatePath, const char* resultText, const char* failureStatus) {
    if (templatePath == nullptr)
        templatePath = "";
    if (resultText == nullptr)
        resultText = "";

    // The header depends on whether the template opens, so it waits for the
    // open; it still precedes every byte of the page.
    std::FILE* file = openWithRetry(templatePath, "rt");
    writeHeader(file != nullptr || failureStatus != nullptr ? failureStatus : statusInternalError);
    if (file == nullptr) {
        writeResponseText("<head></head><body>Unable to open source file ");
        writeResponseText(templatePath);
        writeResponseText(".<p>Raw message is: ");
        writeResponseText(resultText);
        writeResponseText("<P>Please report this to technical support.</body>");
        return;
    }

    // The stream reads into a buffer of the processor's own, so rendering
    // takes no memory from the heap.
    static char streamBuffer[BUFSIZ];
    std::setvbuf(file, streamBuffer, _IOFBF, sizeof streamBuffer);
    char line[templateLineSize];
    // A failed read sets the stream's error state, which ends the pass just
    // as the end of the file does.
    while (!textFileEnded(file)) {
        if (readTextLine(file, line, templateLineSize) == 0)
            continue;
        renderPiece(line, resultText);
    }
    std::fclose(file);
}
