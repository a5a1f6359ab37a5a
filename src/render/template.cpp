#include "render/template.h"

#include <cstring>

#include "gallery/error_code.h"
#include "gallery/file_roles.h"
#include "gallery/gallery_state.h"
#include "gallery/photo_table.h"
#include "gallery/worker_keep.h"
#include "render/status.h"
#include "render/tags.h"
#include "support/line_reader.h"
#include "support/platform.h"
#include "support/request_channel.h"
#include "support/retry_open.h"
#include "support/text.h"

namespace {

// One read delivers at most lineTextMax characters; a longer line comes in pieces.
constexpr int templateLineSize = lineBufferSize;

void writeSpan(const char* from, const char* to) {
    if (to > from)
        writeResponse(from, static_cast<std::size_t>(to - from));
}

// Writes one piece into the response with its recognised tags replaced. A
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

// A phone shows the fallback page at its own width, not as a shrunk desktop page.
constexpr char fallbackHead[] =
    "<head><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"></head>";

void writeHeader(const char* status) {
    if (status != nullptr) {
        writeResponseText("Status: ");
        writeResponseText(status);
        writeResponseText("\n");
    }
    writeResponseText("Content-type: text/html\n\n");
}

}  // namespace

void renderTemplate(const char* templatePath, const char* resultText, const char* failureStatus, bool retry) {
    if (templatePath == nullptr)
        templatePath = "";
    if (resultText == nullptr)
        resultText = "";

    // The header depends on whether the template opens, so it waits for the
    // open; it still precedes every byte of the page.
    FileIdentity seen{};
    KeptFile* const slot = keptTemplateFile(templatePath);
    // The log's check looked the master template up a moment ago.
    const OpenedFiles& opened = galleryState.opened;
    const FileIdentity* named = opened.masterNamedSeen && compareExact(templatePath, galleryState.masterTemplate) == 0
                                    ? &opened.masterNamed
                                    : nullptr;
    int file = openKeptWithRetry(slot, templatePath, "rt", &seen, named, retry);
    if (file >= 0 && !isDistinctTemplate(seen)) {
        dropFile(slot, file);
        file = -1;
    }
    writeHeader(file >= 0 || failureStatus != nullptr ? failureStatus : statusInternalError);
    if (file < 0) {
        // The name comes from the control file, which a visitor's request
        // chose; markup in it is defused as in {control}.
        writeResponseText(fallbackHead);
        writeResponseText("<body>Unable to open source file ");
        writeEscapedText(templatePath, fieldSize);
        writeResponseText(".<p>Raw message is: ");
        writeResponseText(resultText);
        writeResponseText("<P>Please report this to technical support.</body>");
        finishResponse();
        return;
    }

    // The template streams through the reader's block, so rendering takes no
    // memory from the heap. Each read is rendered as it comes, its line feed
    // included; a failed read ends the pass just as the end of the file does.
    // A worker reads an unchanged template once, and then its kept text.
    LineReader reader;
    std::string_view text = keptTemplateText(slot, seen);
    if (text.empty()) {
        char* room = templateTextRoom(slot, seen);
        const auto size = static_cast<int>(seen.size);
        if (room != nullptr && platformReadBlockAt(file, room, size, 0) == size) {
            keepTemplateText(slot, seen);
            text = std::string_view(room, static_cast<std::size_t>(size));
        }
    }
    if (!text.empty())
        startLineReader(&reader, text);
    else
        startLineReader(&reader, file, readBlockSize, seen.size);
    char piece[templateLineSize];
    while (!lineReaderDone(&reader)) {
        const std::string_view line = readLine(&reader);
        if (line.empty() && !reader.lineFed)
            continue;
        std::memcpy(piece, line.data(), line.size());
        std::size_t length = line.size();
        if (reader.lineFed)
            piece[length++] = '\n';
        piece[length] = 0;
        renderPiece(piece, resultText);
    }
    doneWithFile(slot, file);
    finishResponse();
}
