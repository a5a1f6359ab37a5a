#include "gallery/control_file.h"

#include <cstdio>

#include "gallery/gallery_state.h"
#include "support/platform.h"
#include "support/text.h"

namespace {

constexpr char space = ' ';
constexpr char quote = '"';
constexpr char backslash = '\\';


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

int failLoad(ControlReader* reader, LoadFailure* failure, ErrorCode code, std::int32_t detail) {
    std::fclose(reader->file);
    reader->file = nullptr;
    *failure = LoadFailure{code, detail, reader->lineNumber};
    return -1;
}

// Too long a token is cut to what its field holds; the rest of it is still
// consumed so the next token starts where it should.
void storeTokenChar(char* field, int* stored, char c) {
    if (*stored < fieldTextMax)
        field[(*stored)++] = c;
}

// Takes one token into the arena at `*cursor` and steps past it; the field's
// room there is fieldSize bytes, so the cut and terminator work as in any
// field. Returns the token's length.
int takeArenaToken(char* line, char** cursor, bool isReference) {
    takeToken(line, *cursor);
    // References go into the page as URLs; labels and descriptions are visible text.
    if (isReference)
        encodeSpaces(*cursor);
    const int length = textLength(*cursor);
    *cursor += length;
    return length;
}

// Takes one photo line, already trimmed and not blank, into the texts at
// `room`; the photo is committed only when the whole line is good.
int readPhotoLine(char* line, PhotoTable* table, char* room) {
    std::uint8_t lengths[maxPhotoTexts] = {};
    char* cursor = room;
    lengths[0] = static_cast<std::uint8_t>(takeArenaToken(line, &cursor, true));
    lengths[1] = static_cast<std::uint8_t>(takeArenaToken(line, &cursor, true));
    if (lengths[0] == 0 || lengths[1] == 0)
        return -1;

    std::int32_t downloadCount = 0;
    if (takeInteger(line, &downloadCount) != 0 || downloadCount < 0 || downloadCount > maxDownloads)
        return -1;

    int index = 2;
    for (int i = 0; i < downloadCount; ++i) {
        const int labelLength = takeArenaToken(line, &cursor, false);
        const int urlLength = takeArenaToken(line, &cursor, true);
        if (labelLength == 0 || urlLength == 0)
            return -1;
        lengths[index++] = static_cast<std::uint8_t>(labelLength);
        lengths[index++] = static_cast<std::uint8_t>(urlLength);
    }

    // Optional: an empty description is fine.
    lengths[index] = static_cast<std::uint8_t>(takeArenaToken(line, &cursor, false));
    commitPhoto(table, lengths, downloadCount);
    return 0;
}

// Lines 3 to 5 each name a file by their first token.
int readFileNameLine(ControlReader* reader, char* field) {
    readControlLine(reader);
    takeToken(reader->line, field);
    return field[0] == 0 ? -1 : 0;
}

}  // namespace

bool isControlNameInsideGallery(const char* name) {
    if (name == nullptr || name[0] == 0 || name[0] == '/')
        return false;
    // No "/"-separated part may be "..": the name stays below the directory
    // the program runs in, whatever the request asks for.
    const char* part = name;
    for (;;) {
        const char* end = findChar(part, '/');
        const int length = end != nullptr ? static_cast<int>(end - part) : textLength(part);
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return false;
        if (end == nullptr)
            return true;
        part = end + 1;
    }
}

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

int loadControlFile(LoadFailure* failure) {
    GalleryState* state = &galleryState;
    // No count may outlive its table: the error page reads entries by it.
    state->photos.count = 0;
    state->photos.textsUsed = 0;
    state->photoCount = 0;

    ControlReader reader;
    reader.lineNumber = 0;
    reader.line[0] = 0;
    // A name that could leave the gallery's tree is a file that is not there.
    reader.file = isControlNameInsideGallery(state->controlFile) ? platformOpenText(state->controlFile, "rt") : nullptr;
    if (reader.file == nullptr) {
        *failure = LoadFailure{ErrorCode::IniFileNotFound, 0, 0};
        return -1;
    }

    // Line 1 repeats the control file's name, so a request cannot point the
    // gallery at some other text file.
    char ownName[fieldSize];
    readControlLine(&reader);
    takeToken(reader.line, ownName);
    if (ownName[0] == 0 || compareNoCase(ownName, state->controlFile) != 0)
        return failLoad(&reader, failure, ErrorCode::ControlNameMismatch, reader.lineNumber);

    std::int32_t maxPhotos = 0;
    readControlLine(&reader);
    if (takeInteger(reader.line, &maxPhotos) != 0 || maxPhotos <= 0)
        return failLoad(&reader, failure, ErrorCode::BadMaxPhotos, reader.lineNumber);

    if (maxPhotos > photoCapacityLimit || preparePhotoTable(&state->photos, maxPhotos) != 0)
        return failLoad(&reader, failure, ErrorCode::OutOfMemory, 0);

    if (readFileNameLine(&reader, state->masterTemplate) != 0)
        return failLoad(&reader, failure, ErrorCode::BadMasterFileName, reader.lineNumber);
    if (readFileNameLine(&reader, state->errorTemplate) != 0)
        return failLoad(&reader, failure, ErrorCode::BadErrorFileName, reader.lineNumber);
    if (readFileNameLine(&reader, state->logFile) != 0)
        return failLoad(&reader, failure, ErrorCode::BadLogFileName, reader.lineNumber);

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
        char* room = reservePhotoText(&state->photos);
        if (room == nullptr)
            return failLoad(&reader, failure, ErrorCode::OutOfMemory, 0);
        if (readPhotoLine(reader.line, &state->photos, room) != 0)
            return failLoad(&reader, failure, ErrorCode::BadPhotoLine, reader.lineNumber);
        ++state->photoCount;
    }
    // The table keeps one slot spare: a list that fills it is refused.
    if (state->photoCount == maxPhotos)
        return failLoad(&reader, failure, ErrorCode::TooManyPhotos, 0);

    std::fclose(reader.file);
    return 0;
}
