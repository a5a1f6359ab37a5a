#include "gallery/control_file.h"

#include <climits>
#include <cstdio>

#include "gallery/error.h"
#include "request/gallery_state.h"
#include "support/memory.h"
#include "support/platform.h"
#include "support/text.h"

namespace {

constexpr char space = ' ';
constexpr char quote = '"';
constexpr char backslash = '\\';

constexpr int fieldTextMax = fieldSize - 1;  // characters a field holds before its terminator

// Largest table whose size in bytes still fits an int.
constexpr std::int32_t photoTableLimit = static_cast<std::int32_t>(INT_MAX / sizeof(PhotoEntry));

struct ControlReader {
    std::FILE* file;
    std::int32_t lineNumber;  // number of the line in `line`, from 1
    char line[lineBufferSize];
};

// Every read counts as a line, also one at the end of the file, so a
// missing line fails the check of the line it stands for.
void readControlLine(ControlReader* reader) {
    readTextLine(reader->file, reader->line, lineBufferSize);
    ++reader->lineNumber;
    char* feed = findChar(reader->line, '\n');
    if (feed != nullptr)
        *feed = 0;
}

int failLoad(ControlReader* reader, ErrorCode code, std::int32_t detail) {
    std::fclose(reader->file);
    reader->file = nullptr;
    reportError(code, detail);
    return -1;
}

// Too long a token is cut to what its field holds; the rest of it is still
// consumed so the next token starts where it should.
void storeTokenChar(char* field, int* stored, char c) {
    if (*stored < fieldTextMax)
        field[(*stored)++] = c;
}

// Takes one photo line, already trimmed and not blank, into `photo`.
int readPhotoLine(char* line, PhotoEntry* photo) {
    takeToken(line, photo->thumbnail);
    takeToken(line, photo->image);
    if (photo->thumbnail[0] == 0 || photo->image[0] == 0)
        return -1;

    std::int32_t downloadCount = 0;
    if (takeInteger(line, &downloadCount) != 0 || downloadCount < 0 || downloadCount > maxDownloads)
        return -1;
    photo->downloadCount = downloadCount;

    // References go into the page as URLs; labels and descriptions are visible text.
    encodeSpaces(photo->thumbnail);
    encodeSpaces(photo->image);
    for (int i = 0; i < downloadCount; ++i) {
        DownloadLink* link = &photo->downloads[i];
        takeToken(line, link->label);
        takeToken(line, link->url);
        if (link->label[0] == 0 || link->url[0] == 0)
            return -1;
        encodeSpaces(link->url);
    }

    takeToken(line, photo->description);  // optional: an empty description is fine
    return 0;
}

// Lines 3 to 5 each name a file by their first token.
int readFileNameLine(ControlReader* reader, char* field) {
    readControlLine(reader);
    takeToken(reader->line, field);
    return field[0] == 0 ? -1 : 0;
}

}  // namespace

void trimLeadingSpaces(char* line) {
    const char* rest = line;
    while (*rest == space)
        ++rest;
    if (rest != line)
        copyText(line, rest);
}

void dropFirstWord(char* line) {
    const char* rest = findChar(line, space);
    if (rest == nullptr)
        line[0] = 0;
    else
        copyText(line, rest);
}

int takeInteger(char* line, std::int32_t* value) {
    trimLeadingSpaces(line);
    if (line[0] == 0)
        return -1;
    std::int32_t scanned = 0;
    const int taken = scanInteger(line, &scanned);
    if (taken == 0)
        return -1;
    *value = scanned;
    // The number's word goes with whatever follows its digits ("12abc" is 12).
    copyText(line, line + taken);
    dropFirstWord(line);
    return 0;
}

int takeToken(char* line, char* field) {
    trimLeadingSpaces(line);
    if (line[0] == 0) {
        field[0] = 0;
        return -1;
    }

    int stored = 0;
    const char* rest = line;
    if (*rest == quote) {
        ++rest;
        while (*rest != 0 && *rest != quote) {
            if (*rest != backslash) {
                storeTokenChar(field, &stored, *rest++);
                continue;
            }
            ++rest;
            if (*rest == 0)
                break;  // a backslash ending the line stands for nothing
            // A backslash-n pair is kept whole; other escapes store the character alone.
            if (*rest == 'n')
                storeTokenChar(field, &stored, backslash);
            storeTokenChar(field, &stored, *rest++);
        }
        if (*rest == quote)
            ++rest;  // the closing quote; the next token may follow at once
    } else {
        while (*rest != 0 && *rest != space)
            storeTokenChar(field, &stored, *rest++);
        if (*rest == space)
            ++rest;
    }
    field[stored] = 0;
    copyText(line, rest);
    return 0;
}

void encodeSpaces(char* text) {
    char encoded[fieldSize];
    int length = 0;
    for (const char* source = text; *source != 0; ++source) {
        const bool isSpace = *source == space;
        // The cut never splits a "%20", which would leave a broken reference.
        if (length + (isSpace ? 3 : 1) > fieldTextMax)
            break;
        if (isSpace) {
            encoded[length++] = '%';
            encoded[length++] = '2';
            encoded[length++] = '0';
        } else {
            encoded[length++] = *source;
        }
    }
    encoded[length] = 0;
    copyText(text, encoded);
}

int loadControlFile() {
    GalleryState* state = &galleryState;
    if (state->photos != nullptr) {
        freeBlock(state->photos);
        state->photos = nullptr;
    }
    // No count may outlive its table: the error page reads entries by it.
    state->photoCount = 0;

    ControlReader reader;
    reader.lineNumber = 0;
    reader.line[0] = 0;
    reader.file = platformOpenText(state->controlFile, "rt");
    if (reader.file == nullptr) {
        reportError(ErrorCode::IniFileNotFound, 0);
        return -1;
    }

    // Line 1 repeats the control file's name, so a request cannot point the
    // gallery at some other text file.
    char ownName[fieldSize];
    readControlLine(&reader);
    takeToken(reader.line, ownName);
    if (ownName[0] == 0 || compareNoCase(ownName, state->controlFile) != 0)
        return failLoad(&reader, ErrorCode::ControlNameMismatch, reader.lineNumber);

    std::int32_t maxPhotos = 0;
    readControlLine(&reader);
    if (takeInteger(reader.line, &maxPhotos) != 0 || maxPhotos <= 0)
        return failLoad(&reader, ErrorCode::BadMaxPhotos, reader.lineNumber);

    if (maxPhotos > photoTableLimit)
        return failLoad(&reader, ErrorCode::OutOfMemory, 0);
    const int tableSize = maxPhotos * static_cast<int>(sizeof(PhotoEntry));
    state->photos = static_cast<PhotoEntry*>(allocBlock(tableSize));
    if (state->photos == nullptr)
        return failLoad(&reader, ErrorCode::OutOfMemory, 0);

    if (readFileNameLine(&reader, state->masterTemplate) != 0)
        return failLoad(&reader, ErrorCode::BadMasterFileName, reader.lineNumber);
    if (readFileNameLine(&reader, state->errorTemplate) != 0)
        return failLoad(&reader, ErrorCode::BadErrorFileName, reader.lineNumber);
    if (readFileNameLine(&reader, state->logFile) != 0)
        return failLoad(&reader, ErrorCode::BadLogFileName, reader.lineNumber);

    // The list ends at a blank line or the end of the file; what follows a
    // blank line is never read.
    bool listEnded = false;
    while (state->photoCount < maxPhotos && !listEnded) {
        readControlLine(&reader);
        trimLeadingSpaces(reader.line);
        if (reader.line[0] == 0) {
            listEnded = true;
            continue;
        }
        if (readPhotoLine(reader.line, &state->photos[state->photoCount]) != 0)
            return failLoad(&reader, ErrorCode::BadPhotoLine, reader.lineNumber);
        ++state->photoCount;
    }
    // The table keeps one slot spare: a list that fills it is refused.
    if (state->photoCount == maxPhotos)
        return failLoad(&reader, ErrorCode::TooManyPhotos, 0);

    std::fclose(reader.file);
    return 0;
}
