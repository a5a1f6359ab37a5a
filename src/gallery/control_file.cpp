#include "gallery/control_file.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gallery/gallery_state.h"
#include "support/line_reader.h"
#include "support/format.h"
#include "support/platform.h"
#include "support/text.h"

namespace {

constexpr char space = ' ';
constexpr char quote = '"';
constexpr char backslash = '\\';

constexpr std::int64_t shortestPhotoLine = 6;

int failLoad(const LineReader* reader, LoadFailure* failure, ErrorCode code, std::int32_t detail) {
    *failure = LoadFailure{code, detail, reader->lineNumber, {}};
    return -1;
}

// Why a photo line was refused, in the owner's words; -1 for the caller to return.
int refusePhotoLine(char* cause, const char* text, std::int32_t download = 0) {
    formatText(cause, loadCauseSize, text, static_cast<int>(download));
    return -1;
}


// Copies a short run in a few word-sized moves that may overlap, never
// touching a byte outside either run; the compiler's own expansion of a
// memcpy this short starts slowly.
void copyShort(char* to, const char* from, std::size_t length) {
    if (length >= 16) {
        for (std::size_t at = 0; at + 16 <= length; at += 16)
            std::memcpy(to + at, from + at, 16);
        std::memcpy(to + length - 16, from + length - 16, 16);
    } else if (length >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + length - 8, from + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + length - 4, from + length - 4, 4);
    } else {
        for (std::size_t at = 0; at < length; ++at)
            to[at] = from[at];
    }
}

// A token on its way into a field of fieldSize bytes. For a reference each
// space becomes "%20"; the text stops at the first piece that would not fit
// whole, so a cut never splits a "%20".
struct FieldWriter {
    char* field;
    int stored;
    bool full;

    void put(const char* run, std::size_t length) {
        if (full)
            return;
        const std::size_t room = static_cast<std::size_t>(fieldTextMax - stored);
        const std::size_t taken = length < room ? length : room;
        copyShort(field + stored, run, taken);
        stored += static_cast<int>(taken);
        full = taken < length;
    }
    void putEncodedSpace() {
        if (full || stored + 3 > fieldTextMax) {
            full = true;
            return;
        }
        field[stored++] = '%';
        field[stored++] = '2';
        field[stored++] = '0';
    }
};

// The first `c` in [from, end), or `end`.
const char* findOr(const char* from, const char* end, char c) {
    const void* found = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

// A run of the token's characters; as a reference its spaces are encoded.
void putRun(FieldWriter* writer, const char* run, const char* end, bool encode) {
    if (!encode) {
        writer->put(run, static_cast<std::size_t>(end - run));
        return;
    }
    for (;;) {
        const char* gap = findOr(run, end, space);
        writer->put(run, static_cast<std::size_t>(gap - run));
        if (gap == end)
            return;
        writer->putEncodedSpace();
        run = gap + 1;
    }
}

// Takes the next token into `field` (fieldSize bytes, not terminated here)
// and returns its length, or -1 when the line has no token left; `encode`
// stores every space of it as "%20". Too long a token is cut to what a field
// holds; the rest of it is still consumed so the next token starts where it
// should. The token's ends and escapes are found with memchr and the runs
// between them copied whole: a byte-by-byte scan costs several times more.
int takeTokenText(std::string_view& line, char* field, bool encode, TokenReading* reading = nullptr) {
    trimLeadingSpaces(line);
    if (line.empty())
        return -1;

    const char* rest = line.data();
    const char* const end = rest + line.size();
    FieldWriter writer{field, 0, false};
    if (*rest != quote) {
        // A plain token ends at its first space, so it has none to encode.
        const char* tokenEnd = findOr(rest, end, space);
        writer.put(rest, static_cast<std::size_t>(tokenEnd - rest));
        rest = tokenEnd < end ? tokenEnd + 1 : end;  // the space that ended it goes too
    } else {
        ++rest;
        const char* closing = findOr(rest, end, quote);  // unless an escape takes it
        for (;;) {
            const char* escape = findOr(rest, closing, backslash);
            putRun(&writer, rest, escape, encode);
            rest = escape;
            if (rest == closing)
                break;
            ++rest;  // the backslash
            if (rest == end)
                break;  // a backslash ending the line stands for nothing
            // A backslash-n pair is kept whole; other escapes store the character alone.
            if (*rest == 'n')
                writer.put(rest - 1, 2);
            else
                putRun(&writer, rest, rest + 1, encode);
            if (rest == closing)
                closing = findOr(rest + 1, end, quote);  // the quote was escaped; the token goes on
            ++rest;
        }
        if (rest < end)
            ++rest;  // the closing quote; the next token may follow at once
        else if (reading != nullptr)
            reading->unclosedQuote = true;
    }
    line.remove_prefix(static_cast<std::size_t>(rest - line.data()));
    if (reading != nullptr)
        reading->cut = writer.full;
    return writer.stored;
}

// encodeSpaces over a text of known length in a fieldSize room, in place:
// the cut is found first, then the text is spread out from its end, so no
// copy of it is needed. Returns the new length.
int encodeSpacesIn(char* text, int length) {
    int spaces = 0;
    for (int i = 0; i < length; ++i)
        spaces += text[i] == space ? 1 : 0;
    if (spaces == 0)
        return length;
    int taken = length;
    int encoded = length + 2 * spaces;
    if (encoded > fieldTextMax) {
        // The cut never splits a "%20", which would leave a broken reference.
        taken = 0;
        encoded = 0;
        for (; taken < length; ++taken) {
            const int width = text[taken] == space ? 3 : 1;
            if (encoded + width > fieldTextMax)
                break;
            encoded += width;
        }
    }
    int to = encoded;
    for (int from = taken - 1; from >= 0; --from) {
        if (text[from] == space) {
            text[--to] = '0';
            text[--to] = '2';
            text[--to] = '%';
        } else {
            text[--to] = text[from];
        }
    }
    return encoded;
}

// Takes one token into the room at `*cursor` and steps past it; the room
// there is at least fieldSize bytes, so the cut works as in any field.
// Returns the token's length, 0 for an empty token and -1 for a missing one.
int takeRoomToken(std::string_view& line, char** cursor, bool isReference) {
    // References go into the page as URLs; labels and descriptions are visible text.
    const int length = takeTokenText(line, *cursor, isReference);
    if (length > 0)
        *cursor += length;
    return length;
}

// What skipping a token found: none left on the line, an empty one, or one
// that stores at least one character.
enum class TokenFound : std::int8_t { Missing, Empty, Stored };

// Steps past one token as takeTokenText does, storing nothing: a token
// stores a character unless it is a pair of quotes, or a quote and a
// backslash ending the line. Photo fields are short, so a plain walk over
// their bytes beats a search call per token.
TokenFound skipToken(const char*& at, const char* end) {
    while (at < end && *at == space)
        ++at;
    if (at == end)
        return TokenFound::Missing;
    if (*at != quote) {
        while (at < end && *at != space)
            ++at;
        if (at < end)
            ++at;  // the space that ended it goes too
        return TokenFound::Stored;
    }
    ++at;
    const bool stores = at < end && *at != quote && !(*at == backslash && at + 1 == end);
    while (at < end && *at != quote) {
        if (*at == backslash && ++at == end)
            break;  // a backslash ending the line stands for nothing
        ++at;
    }
    if (at < end)
        ++at;  // the closing quote
    return stores ? TokenFound::Stored : TokenFound::Empty;
}

#if defined(__SSE2__)
// The first 64 bytes of a line (fewer when it is shorter) as bit masks, bit
// i for byte i: where its spaces, quotes and backslashes are.
struct ByteMasks {
    std::uint64_t space;
    std::uint64_t quote;
    std::uint64_t backslash;
    std::uint64_t held;  // the bytes the masks cover
};

constexpr std::size_t maskedBytes = 64;

std::uint64_t bytesEqual(const char* block, char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t mask = 0;
    for (std::ptrdiff_t part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        mask |=
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))))
            << (16 * part);
    }
    return mask;
}

ByteMasks maskLine(std::string_view line) {
    alignas(16) char window[maskedBytes];
    const char* block = line.data();
    const std::size_t held = line.size() < maskedBytes ? line.size() : maskedBytes;
    if (held < maskedBytes) {
        // A short line is copied out, so no load reaches past its end.
        std::memset(window, 0, sizeof window);
        std::memcpy(window, line.data(), held);
        block = window;
    }
    const std::uint64_t heldMask = held == maskedBytes ? ~std::uint64_t{0} : (std::uint64_t{1} << held) - 1;
    return {bytesEqual(block, space) & heldMask, bytesEqual(block, quote) & heldMask,
            bytesEqual(block, backslash) & heldMask, heldMask};
}

// The lowest bit of `mask` at or above `from`, or 64 when there is none.
int nextBit(std::uint64_t mask, int from) {
    if (from >= 64)
        return 64;
    const std::uint64_t above = mask & (~std::uint64_t{0} << from);
    return above == 0 ? 64 : __builtin_ctzll(above);
}

// What a token walk over the masks found; Unsure when the walk left the
// masked bytes or met a backslash, for the byte walk to settle.
enum class MaskedToken : std::int8_t { Empty, Stored, Unsure };

// skipToken over the masks, from byte `at`: the same walk, a few bit steps
// a token.
inline MaskedToken skipMaskedToken(const ByteMasks& masks, std::size_t lineSize, int& at) {
    const int start = nextBit(~masks.space & masks.held, at);
    if (start == 64)
        return MaskedToken::Unsure;
    const bool wholeLine = lineSize <= maskedBytes;
    if (((masks.quote >> start) & 1) == 0) {
        const int gap = nextBit(masks.space, start);
        if (gap == 64 && !wholeLine)
            return MaskedToken::Unsure;
        at = gap == 64 ? static_cast<int>(lineSize) : gap + 1;
        return MaskedToken::Stored;
    }
    const int closing = nextBit(masks.quote, start + 1);
    if (nextBit(masks.backslash, start + 1) < closing || (closing == 64 && !wholeLine))
        return MaskedToken::Unsure;
    const int contentEnd = closing == 64 ? static_cast<int>(lineSize) : closing;
    at = closing == 64 ? static_cast<int>(lineSize) : closing + 1;
    return contentEnd > start + 1 ? MaskedToken::Stored : MaskedToken::Empty;
}

// passesAsPhotoLine over the masks, for a line whose required tokens lie in
// its first 64 bytes, without backslashes, with a one-digit download count:
// nearly every line. 1 passes, 0 does not, -1 unsure.
int passesMasked(std::string_view line) {
    const ByteMasks masks = maskLine(line);
    const std::size_t size = line.size();
    int at = 0;
    for (int field = 0; field < 2; ++field) {
        const MaskedToken found = skipMaskedToken(masks, size, at);
        if (found != MaskedToken::Stored)
            return found == MaskedToken::Empty ? 0 : -1;
    }
    // The count: one digit ending its word reads as itself, whatever the radix.
    const int digit = nextBit(~masks.space & masks.held, at);
    if (digit >= 64 || static_cast<std::size_t>(digit) >= size || line[static_cast<std::size_t>(digit)] < '0' ||
        line[static_cast<std::size_t>(digit)] > '9')
        return -1;
    if (static_cast<std::size_t>(digit) + 1 < size && line[static_cast<std::size_t>(digit) + 1] != space)
        return -1;
    const int downloadCount = line[static_cast<std::size_t>(digit)] - '0';
    at = digit + 1;
    for (int i = 0; i < 2 * downloadCount; ++i) {
        const MaskedToken found = skipMaskedToken(masks, size, at);
        if (found != MaskedToken::Stored)
            return found == MaskedToken::Empty ? 0 : -1;
    }
    return 1;
}
#endif

// Whether takePhotoLineApart would take the line, found without taking it
// apart: what the loader asks of every line. The description, which may be
// empty, need not be read at all.
bool passesAsPhotoLine(std::string_view line) {
#if defined(__SSE2__)
    const int masked = passesMasked(line);
    if (masked >= 0)
        return masked == 1;
#endif
    const char* at = line.data();
    const char* const end = at + line.size();
    // The thumbnail, then the image: each must store a character.
    for (int field = 0; field < 2; ++field)
        if (skipToken(at, end) != TokenFound::Stored)
            return false;
    std::string_view rest(at, static_cast<std::size_t>(end - at));
    std::int32_t downloadCount = 0;
    if (takeInteger(rest, &downloadCount) != 0 || downloadCount < 0 || downloadCount > maxDownloads)
        return false;
    at = rest.data();
    for (std::int32_t i = 0; i < 2 * downloadCount; ++i)
        if (skipToken(at, end) != TokenFound::Stored)
            return false;
    return true;
}

}  // namespace

int checkPhotoLine(std::string_view line, char* cause) {
    if (passesAsPhotoLine(line))
        return 0;
    // A refused line is rare: the taking apart says why.
    PhotoLineTexts taken;
    return takePhotoLineApart(line, &taken, cause);
}

int takePhotoLineApart(std::string_view line, PhotoLineTexts* photo, char* cause) {
    std::uint8_t* lengths = photo->textLengths;
    char* cursor = photo->texts;
    const int thumbnail = takeRoomToken(line, &cursor, true);
    const int image = takeRoomToken(line, &cursor, true);
    if (thumbnail <= 0)
        return refusePhotoLine(cause, "the thumbnail is empty");
    if (image <= 0)
        return refusePhotoLine(cause, image < 0 ? "no image after the thumbnail" : "the image is empty");
    lengths[0] = static_cast<std::uint8_t>(thumbnail);
    lengths[1] = static_cast<std::uint8_t>(image);

    std::int32_t downloadCount = 0;
    trimLeadingSpaces(line);
    if (line.empty())
        return refusePhotoLine(cause, "no download count after the image");
    if (takeInteger(line, &downloadCount) != 0)
        return refusePhotoLine(cause, "the download count is not a number");
    if (downloadCount < 0 || downloadCount > maxDownloads)
        return refusePhotoLine(cause, "the download count is not 0 to 9");

    int index = 2;
    for (int i = 0; i < downloadCount; ++i) {
        const int labelLength = takeRoomToken(line, &cursor, false);
        const int urlLength = takeRoomToken(line, &cursor, true);
        if (labelLength < 0)
            return refusePhotoLine(cause, "download %i has no label", i + 1);
        if (labelLength == 0)
            return refusePhotoLine(cause, "download %i has an empty label", i + 1);
        if (urlLength < 0)
            return refusePhotoLine(cause, "download %i has no link target", i + 1);
        if (urlLength == 0)
            return refusePhotoLine(cause, "download %i has an empty link target", i + 1);
        lengths[index++] = static_cast<std::uint8_t>(labelLength);
        lengths[index++] = static_cast<std::uint8_t>(urlLength);
    }

    // Optional: an empty description is fine.
    const int description = takeRoomToken(line, &cursor, false);
    lengths[index] = static_cast<std::uint8_t>(description > 0 ? description : 0);
    photo->downloadCount = static_cast<std::uint8_t>(downloadCount);
    return 0;
}

namespace {

// Lines 3 to 5 each name a file by their first token.
int readFileNameLine(LineReader* reader, char* field) {
    std::string_view line = readLine(reader);
    (void)takeToken(line, field);  // a line without a token leaves the field empty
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

void trimLeadingSpaces(std::string_view& line) {
    std::size_t leading = 0;
    while (leading < line.size() && line[leading] == space)
        ++leading;
    line.remove_prefix(leading);
}

void dropFirstWord(std::string_view& line) {
    const void* rest = std::memchr(line.data(), space, line.size());
    line.remove_prefix(rest == nullptr ? line.size()
                                       : static_cast<std::size_t>(static_cast<const char*>(rest) - line.data()));
}

int takeInteger(std::string_view& line, std::int32_t* value) {
    trimLeadingSpaces(line);
    if (line.empty())
        return -1;
    std::int32_t scanned = 0;
    const int taken = scanInteger(line, &scanned);
    if (taken == 0)
        return -1;
    *value = scanned;
    // The number's word goes with whatever follows its digits ("12abc" is 12).
    line.remove_prefix(static_cast<std::size_t>(taken));
    dropFirstWord(line);
    return 0;
}

int takeTokenNoting(std::string_view& line, char* field, bool reference, TokenReading* reading) {
    *reading = TokenReading{};
    const int length = takeTokenText(line, field, reference, reading);
    field[length > 0 ? length : 0] = 0;
    return length < 0 ? -1 : 0;
}

int takeToken(std::string_view& line, char* field) {
    const int length = takeTokenText(line, field, false);
    field[length > 0 ? length : 0] = 0;
    return length < 0 ? -1 : 0;
}

void encodeSpaces(char* text) {
    const int length = encodeSpacesIn(text, textLength(text));
    text[length] = 0;
}

namespace {

// As every load starts: no count may outlive its table, since the error
// page reads entries by it, and no earlier source is read for this one.
void forgetPhotos(GalleryState* state) {
    closePhotoSource(&state->photos);
    state->photoCount = 0;
    startPhotoReading(state);
}

// Reads the control file's lines into galleryState; the file or the text
// holds `fileSize` bytes. Both entries below come here.
int readControlLines(LineReader* reader, std::int64_t fileSize, LoadFailure* failure) {
    GalleryState* state = &galleryState;

    // Line 1 repeats the control file's name, so a request cannot point the
    // gallery at some other text file.
    char ownName[fieldSize];
    std::string_view line = readLine(reader);
    (void)takeToken(line, ownName);  // a line without a token leaves the name empty
    if (ownName[0] == 0 || compareNoCase(ownName, state->controlFile) != 0)
        return failLoad(reader, failure, ErrorCode::ControlNameMismatch, reader->lineNumber);

    std::int32_t maxPhotos = 0;
    line = readLine(reader);
    if (takeInteger(line, &maxPhotos) != 0 || maxPhotos <= 0)
        return failLoad(reader, failure, ErrorCode::BadMaxPhotos, reader->lineNumber);

    // The size bounds what the table will hold: no photo line is shorter
    // than "a b 0" and its line feed. For a file it is the size the open's
    // check saw: the file is a regular one.
    std::int32_t expectedPhotos = maxPhotos;
    const std::int64_t mostPhotoLines = fileSize / shortestPhotoLine + 1;
    if (mostPhotoLines < expectedPhotos)
        expectedPhotos = static_cast<std::int32_t>(mostPhotoLines);
    if (maxPhotos > photoCapacityLimit || preparePhotoTable(state, expectedPhotos, fileSize) != 0)
        return failLoad(reader, failure, ErrorCode::OutOfMemory, 0);

    if (readFileNameLine(reader, state->masterTemplate) != 0)
        return failLoad(reader, failure, ErrorCode::BadMasterFileName, reader->lineNumber);
    if (readFileNameLine(reader, state->errorTemplate) != 0)
        return failLoad(reader, failure, ErrorCode::BadErrorFileName, reader->lineNumber);
    if (readFileNameLine(reader, state->logFile) != 0)
        return failLoad(reader, failure, ErrorCode::BadLogFileName, reader->lineNumber);

    // The list ends at a blank line or the end of the file; what follows a
    // blank line is never read. Each line is checked whole, but only where
    // its read began and ended is kept: the photo lines follow one another,
    // so one offset a photo tells both.
    bool listEnded = false;
    char cause[loadCauseSize];
    setFirstLineStart(state, lineReaderOffset(reader));
    while (state->photoCount < maxPhotos && !listEnded) {
        line = readLine(reader);
        trimLeadingSpaces(line);
        if (line.empty()) {
            listEnded = true;
            continue;
        }
        if (checkPhotoLine(line, cause) != 0) {
            failLoad(reader, failure, ErrorCode::BadPhotoLine, reader->lineNumber);
            copyTextBounded(failure->cause, cause, loadCauseSize);
            return -1;
        }
        // A good line is counted as its place is kept.
        if (appendPhotoLine(state, lineReaderOffset(reader)) != 0)
            return failLoad(reader, failure, ErrorCode::OutOfMemory, 0);
    }
    // The table keeps one slot spare: a list that fills it is refused.
    if (state->photoCount == maxPhotos)
        return failLoad(reader, failure, ErrorCode::TooManyPhotos, 0);
    return 0;
}

}  // namespace

int loadControlFile(LoadFailure* failure) {
    GalleryState* state = &galleryState;
    forgetPhotos(state);

    // A name that could leave the gallery's tree is a file that is not there.
    FileIdentity identity{};
    const int descriptor =
        isControlNameInsideGallery(state->controlFile) ? platformOpenForReading(state->controlFile, &identity) : -1;
    if (descriptor < 0) {
        *failure = LoadFailure{ErrorCode::IniFileNotFound, 0, 0, {}};
        return -1;
    }
    state->opened.control = identity;
    state->opened.controlSeen = true;
    // The reader's block lives on the stack: loading allocates nothing but
    // the photo table.
    // The photos' lines are read again from this descriptor until the page
    // (or the error page, which shows the photos read before a failure) is
    // written: the file that was checked, whatever is renamed into place.
    state->photos.source = PhotoSource{SourceKind::File, descriptor, nullptr, 0, identity.size};
    LineReader reader;
    startLineReader(&reader, descriptor, readBlockSize, identity.size);
    return readControlLines(&reader, identity.size, failure);
}

int loadControlText(std::string_view text, LoadFailure* failure) {
    GalleryState* state = &galleryState;
    forgetPhotos(state);
    // No file serves the gallery, so none can be one of its other files.
    state->opened.controlSeen = false;
    state->photos.source = PhotoSource{SourceKind::Text, -1, text.data() != nullptr ? text.data() : "", text.size(),
                                       static_cast<std::int64_t>(text.size())};
    LineReader reader;
    startLineReader(&reader, text);
    return readControlLines(&reader, static_cast<std::int64_t>(text.size()), failure);
}
