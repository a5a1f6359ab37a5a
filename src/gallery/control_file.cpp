#include "gallery/control_file.h"
#include "gallery/control_file_internal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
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
// backslash ending the line. The reference walk, a byte at a time.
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

// The count of downloads that follows the image at `at`, or -1 when it is
// not one the loader takes; `at` moves past its word.
std::int32_t takeDownloadCount(const char*& at, const char* end) {
    std::string_view rest(at, static_cast<std::size_t>(end - at));
    std::int32_t downloadCount = 0;
    if (takeInteger(rest, &downloadCount) != 0 || downloadCount < 0 || downloadCount > maxDownloads)
        return -1;
    at = rest.data();
    return downloadCount;
}

// A line's bytes as bit masks, a window of 64 at a time, bit i for byte
// base + i: where its spaces, quotes and backslashes are, none past its end.
constexpr std::size_t windowBytes = 64;

struct WindowMasks {
    std::uint64_t space;
    std::uint64_t quote;
    std::uint64_t escape;
};

#if defined(__SSE2__)
std::uint64_t bytesEqual(const __m128i parts[4], char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part)
        mask |= static_cast<std::uint64_t>(
                    static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(parts[part], wanted))))
                << (16 * part);
    return mask;
}

WindowMasks maskWindow(const char* bytes) {
    __m128i parts[4];
    for (std::ptrdiff_t part = 0; part < 4; ++part)
        parts[part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    return {bytesEqual(parts, space), bytesEqual(parts, quote), bytesEqual(parts, backslash)};
}
#if defined(__x86_64__)
// The same masks from two loads of 32 bytes, where the processor has AVX2.
[[gnu::target("avx2")]] std::uint64_t bytesEqualWide(__m256i low, __m256i high, char c) {
    const __m256i wanted = _mm256_set1_epi8(c);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted))) |
           static_cast<std::uint64_t>(
               static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted))))
               << 32;
}

[[gnu::target("avx2")]] WindowMasks maskWindowWide(const char* bytes) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
    return {bytesEqualWide(low, high, space), bytesEqualWide(low, high, quote), bytesEqualWide(low, high, backslash)};
}
#endif
#else
WindowMasks maskWindow(const char* bytes) {
    WindowMasks masks{0, 0, 0};
    for (std::size_t i = 0; i < windowBytes; ++i) {
        masks.space |= static_cast<std::uint64_t>(bytes[i] == space) << i;
        masks.quote |= static_cast<std::uint64_t>(bytes[i] == quote) << i;
        masks.escape |= static_cast<std::uint64_t>(bytes[i] == backslash) << i;
    }
    return masks;
}
#endif

// The masks of the 64 bytes at `bytes`, made as the width says.
template <MaskWidth width>
WindowMasks maskWindowOf(const char* bytes) {
#if defined(__SSE2__) && defined(__x86_64__)
    if constexpr (width == MaskWidth::Wide)
        return maskWindowWide(bytes);
#endif
    return maskWindow(bytes);
}

// The masks of the window at `base` (below the line's size), reading no byte
// outside the line: a window that runs past the end is made of the line's
// last 64 bytes and shifted into place, and only a line shorter than a
// window is copied out, its zero bytes after being none of the three.
template <MaskWidth width>
WindowMasks lineWindow(const char* line, std::size_t size, std::size_t base) {
    if (base + windowBytes <= size)
        return maskWindowOf<width>(line + base);
    if (size >= windowBytes) {
        WindowMasks masks = maskWindowOf<width>(line + size - windowBytes);
        const std::size_t shift = base + windowBytes - size;
        masks.space >>= shift;
        masks.quote >>= shift;
        masks.escape >>= shift;
        return masks;
    }
    alignas(16) char window[windowBytes] = {};
    std::memcpy(window, line, size);
    return maskWindowOf<width>(window);
}

// The bits set in `bits`, in a few steps: without the processor's own count
// (not in the baseline x86-64) the compiler calls a slow library routine.
constexpr int bitCount(std::uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((bits * 0x0101010101010101u) >> 56);
}

// The wide walk runs where the processor also counts bits itself.
template <MaskWidth width>
int bitCountOf(std::uint64_t bits) {
    if constexpr (width == MaskWidth::Wide)
        return __builtin_popcountll(bits);
    return bitCount(bits);
}

// Bit i set when an odd number of bits at or below i are: taking every
// quote as opening or closing in turn, the bytes from an opening quote up
// to its closing one.
constexpr std::uint64_t oddPrefix(std::uint64_t bits) {
    for (int shift = 1; shift < 64; shift *= 2)
        bits ^= bits << shift;
    return bits;
}

// Whether the line passes, found over the masks alone: true only when it
// certainly does. Every quote is taken as opening or closing a quoted token
// in turn, and the tokens start at the bytes after a space outside quotes.
// That is the byte walk's own reading up to the first place where it would
// not be: a quote that opens where no token starts, a closing quote with
// other than a space after it, a backslash inside quotes. One of these
// before the last token checked, an empty quoted token, a count other than
// one digit ending its word, or too few tokens: the line is left to the
// byte walk. Each window is made once, with no branch a token, and the walk
// stops at the last download's target, never reading the description.
template <MaskWidth width>
bool passesOverMasksOf(std::string_view line) {
    const char* const bytes = line.data();
    const std::size_t size = line.size();
    std::int32_t wanted = 3;  // the token that decides: the count, then the last download's target
    std::int32_t found = 0;   // tokens started in the windows before
    bool counted = false;
    std::uint64_t inQuotes = 0;         // all ones when the window starts inside quotes
    std::uint64_t separatorBefore = 1;  // the byte before the window separates; the line's start does
    std::uint64_t closingBefore = 0;    // the byte before the window is a closing quote
    std::uint64_t openingBefore = 0;    // the byte before the window is an opening quote
    for (std::size_t base = 0; base < size; base += windowBytes) {
        const WindowMasks masks = lineWindow<width>(bytes, size, base);
        const std::uint64_t held =
            size - base >= windowBytes ? ~std::uint64_t{0} : (std::uint64_t{1} << (size - base)) - 1;
        const std::uint64_t quoted = oddPrefix(masks.quote) ^ inQuotes;
        const std::uint64_t opening = masks.quote & quoted;
        const std::uint64_t closing = masks.quote & ~quoted;
        const std::uint64_t separators = masks.space & ~quoted;
        const std::uint64_t starts = ~separators & held & ((separators << 1) | separatorBefore);
        // Where the reading above may part from the walk's, or a token is a
        // pair of quotes: marked at the byte where it shows.
        const std::uint64_t doubt = (opening & ~starts) | (masks.escape & quoted) |
                                    (((closing << 1) | closingBefore) & ~masks.space & held) |
                                    (((opening << 1) | openingBefore) & masks.quote);
        inQuotes = std::uint64_t{0} - (quoted >> 63);
        separatorBefore = separators >> 63;
        closingBefore = closing >> 63;
        openingBefore = opening >> 63;

        std::uint64_t fresh = starts;  // starts not yet counted
        int freshCount = bitCountOf<width>(fresh);
        while (found + freshCount >= wanted) {
            std::uint64_t bits = fresh;
            for (std::int32_t i = found + 1; i < wanted; ++i)
                bits &= bits - 1;
            const int at = __builtin_ctzll(bits);
            if ((doubt & ((std::uint64_t{1} << at) - 1)) != 0)
                return false;
            const std::size_t token = base + static_cast<std::size_t>(at);
            if (counted) {
                // The last target stores a character unless it is a pair of
                // quotes or a quote and a backslash ending the line.
                if (bytes[token] != quote)
                    return true;
                return token + 1 < size && bytes[token + 1] != quote &&
                       !(bytes[token + 1] == backslash && token + 2 == size);
            }
            // The count: one digit ending its word reads as itself, whatever the radix.
            const char digit = bytes[token];
            if (digit < '0' || digit > '9' || (token + 1 < size && bytes[token + 1] != space))
                return false;
            if (digit == '0')
                return true;
            counted = true;
            found = wanted;
            wanted += 2 * (digit - '0');
            fresh &= at == 63 ? 0 : ~std::uint64_t{0} << (at + 1);
            freshCount = bitCountOf<width>(fresh);
        }
        if (doubt != 0)
            return false;
        found += freshCount;
    }
    return false;
}

bool passesOverNarrowMasks(std::string_view line) { return passesOverMasksOf<MaskWidth::Narrow>(line); }

#if defined(__SSE2__) && defined(__x86_64__)
// The whole walk made again for AVX2, its bit counts and bit steps included.
[[gnu::target("avx2,popcnt,bmi,bmi2"), gnu::flatten]] bool passesOverWideMasks(std::string_view line) {
    return passesOverMasksOf<MaskWidth::Wide>(line);
}
#else
bool passesOverWideMasks(std::string_view line) { return passesOverNarrowMasks(line); }
#endif

// Asked once, as the program starts.
const bool wideMasksHeld = platformHasWideVectors();

}  // namespace

bool maskWidthUsable(MaskWidth width) { return width == MaskWidth::Narrow || wideMasksHeld; }

bool passesOverMasksAlone(std::string_view line, MaskWidth width) {
    return width == MaskWidth::Wide && wideMasksHeld ? passesOverWideMasks(line) : passesOverNarrowMasks(line);
}

bool passesAsPhotoLineBytes(std::string_view line) {
    const char* at = line.data();
    const char* const end = at + line.size();
    // The thumbnail, then the image: each must store a character.
    for (int field = 0; field < 2; ++field)
        if (skipToken(at, end) != TokenFound::Stored)
            return false;
    const std::int32_t downloadCount = takeDownloadCount(at, end);
    if (downloadCount < 0)
        return false;
    for (std::int32_t i = 0; i < 2 * downloadCount; ++i)
        if (skipToken(at, end) != TokenFound::Stored)
            return false;
    return true;
}

bool passesAsPhotoLineMasked(std::string_view line) {
    const bool passes = wideMasksHeld ? passesOverWideMasks(line) : passesOverNarrowMasks(line);
    return passes || passesAsPhotoLineBytes(line);
}

namespace {

// Whether takePhotoLineApart would take the line, found without taking it
// apart: what the loader asks of every line. The description, which may be
// empty, need not be read at all; each byte before it is looked at once.
bool passesAsPhotoLine(std::string_view line) {
#if defined(__SSE2__)
    return passesAsPhotoLineMasked(line);
#else
    return passesAsPhotoLineBytes(line);
#endif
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
