#include "support/line_reader.h"

#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "support/platform.h"

namespace {

constexpr char lineFeed = '\n';
constexpr char carriageReturn = '\r';

// The bytes held: the text itself, or the file's block.
const char* heldBytes(const LineReader* reader) { return reader->text != nullptr ? reader->text : reader->block; }

const char* find(const char* from, std::size_t length, char c) {
    return static_cast<const char*>(std::memchr(from, c, length));
}

// A zero byte, 0x1A or carriage return met on the way to a line's end marks
// the reader, and from then on each line is searched for that byte. Every
// byte that changes a read is below 0x1B, so one comparison a byte tells
// which bytes to look at: a tab is looked at and passed over.
void noteByte(LineReader* reader, char c) {
    if (c == 0)
        reader->holdsZeroByte = true;
    else if (c == endOfTextByte)
        reader->holdsEndOfText = true;
    else if (c == carriageReturn)
        reader->holdsCarriageReturn = true;
}

bool isLowByte(char c) { return static_cast<unsigned char>(c) <= static_cast<unsigned char>(endOfTextByte); }

// The low bytes of a vector's lanes as a mask, a bit a byte.
#if defined(__SSE2__) && defined(__x86_64__)
unsigned lowBytesNarrow(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i highestLow = _mm_set1_epi8(endOfTextByte);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highestLow), bytes)));
}

[[gnu::target("avx2")]] unsigned lowBytesWide(const char* at) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i highestLow = _mm256_set1_epi8(endOfTextByte);
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(bytes, highestLow), bytes)));
}

const bool wideVectorsHeld = platformHasWideVectors();

// The lanes of `lanes` bytes from `at` on, while whole vectors fit before
// `end`: a line feed found ends the search, other low bytes are noted.
template <std::size_t lanes, unsigned (*lowBytes)(const char*)>
const char* findLineFeedIn(LineReader* reader, const char** at, const char* end) {
    for (; static_cast<std::size_t>(end - *at) >= lanes; *at += lanes) {
        for (unsigned low = lowBytes(*at); low != 0; low &= low - 1) {
            const char* const c = *at + __builtin_ctz(low);
            if (*c == lineFeed)
                return c;
            noteByte(reader, *c);
        }
    }
    return nullptr;
}
#endif

// The first line feed of `length` bytes at `from`, or nullptr; the bytes
// before it that change a read are noted on the way. This is the one pass
// over a line's bytes before it is cut.
const char* findLineFeed(LineReader* reader, const char* from, std::size_t length) {
    const char* at = from;
    const char* const end = from + length;
#if defined(__SSE2__) && defined(__x86_64__)
    const char* const feed = wideVectorsHeld ? findLineFeedIn<32, lowBytesWide>(reader, &at, end)
                                             : findLineFeedIn<16, lowBytesNarrow>(reader, &at, end);
    if (feed != nullptr)
        return feed;
#endif
    for (; at < end; ++at) {
        if (!isLowByte(*at))
            continue;
        if (*at == lineFeed)
            return at;
        noteByte(reader, *at);
    }
    return nullptr;
}

// Moves the unread rest of a file's block to the front and reads one more
// block behind it. A text is held whole from the start, so it never comes here.
void refill(LineReader* reader) {
    const std::size_t rest = reader->filled - reader->start;
    if (reader->start > 0 && rest > 0)
        std::memmove(reader->block, reader->block + reader->start, rest);
    reader->start = 0;
    reader->filled = rest;
    char* const incoming = reader->block + rest;
    const int read = platformReadBlockAt(reader->descriptor, incoming, reader->blockSize, reader->position);
    if (read <= 0) {
        reader->ended = true;
        return;
    }
    reader->position += read;
    if (reader->unread > 0) {
        reader->unread = read < reader->unread ? reader->unread - read : 0;
        reader->ended = reader->unread == 0;
    }
    reader->filled = rest + static_cast<std::size_t>(read);
}

// The read's characters, `length` of them at `text`, become the line: a
// zero byte ends its text, though the read went on past it.
std::string_view finishLine(LineReader* reader, const char* text, std::size_t length, bool fed, bool endOfText,
                            bool carriageReturnInside) {
    LineNotes& notes = reader->notes;
    notes.runsOn = !fed && !endOfText && length == static_cast<std::size_t>(lineTextMax);
    notes.physicalLength = reader->lineSoFar + static_cast<std::int64_t>(length);
    reader->lineSoFar = notes.runsOn ? notes.physicalLength : 0;
    notes.carriageReturn = carriageReturnInside;
    notes.endOfText = endOfText;
    notes.zeroByte = false;
    if (reader->holdsZeroByte) {
        const char* zero = find(text, length, 0);
        if (zero != nullptr) {
            length = static_cast<std::size_t>(zero - text);
            fed = false;
            notes.zeroByte = true;
        }
    }
    reader->lineFed = fed;
    return {text, length};
}

// A read with a carriage return other than a line end's: its characters are
// put together in the reader's own buffer, byte by byte, taking more of the
// file as they are needed. Carriage returns are dropped before they count.
std::string_view assembleLine(LineReader* reader) {
    std::size_t built = 0;
    bool fed = false;
    bool endOfText = false;
    bool returnPassed = false;
    bool returnInside = false;
    bool zeroInside = false;
    for (;;) {
        const char* const bytes = heldBytes(reader);
        std::size_t at = reader->start;
        bool stopped = false;
        while (at < reader->filled && built < static_cast<std::size_t>(lineTextMax)) {
            const char c = bytes[at++];
            if (c == carriageReturn) {
                returnPassed = true;
                continue;
            }
            if (c == lineFeed || c == endOfTextByte) {
                fed = c == lineFeed;
                endOfText = !fed;
                stopped = true;
                break;
            }
            returnInside = returnInside || returnPassed;
            zeroInside = zeroInside || c == 0;
            reader->line[built++] = c;
        }
        reader->start = at;
        if (stopped || built == static_cast<std::size_t>(lineTextMax) || reader->ended)
            break;
        refill(reader);
    }
    // Dropped carriage returns let the line take bytes past those its
    // line-end search passed over; a zero byte among them still cuts it.
    if (zeroInside)
        reader->holdsZeroByte = true;
    return finishLine(reader, reader->line, built, fed, endOfText, returnInside);
}

}  // namespace

void startLineReader(LineReader* reader, int descriptor, int blockSize, std::int64_t size) {
    reader->descriptor = descriptor;
    reader->text = nullptr;
    reader->position = 0;
    reader->unread = size >= 0 ? size : -1;
    reader->blockSize = blockSize > 0 && blockSize <= readBlockSize ? blockSize : readBlockSize;
    reader->lineNumber = 0;
    reader->start = 0;
    reader->filled = 0;
    reader->lineSoFar = 0;
    reader->ended = size == 0;
    reader->holdsZeroByte = false;
    reader->holdsEndOfText = false;
    reader->holdsCarriageReturn = false;
    reader->lineFed = false;
    reader->notes = LineNotes{};
}

void startLineReaderAt(LineReader* reader, int descriptor, std::int64_t offset, std::int64_t size) {
    const std::int64_t length = size > 0 ? size : 0;
    const std::int64_t blockSize = length < readBlockSize ? length : readBlockSize;
    startLineReader(reader, descriptor, blockSize > 0 ? static_cast<int>(blockSize) : readBlockSize, length);
    reader->position = offset;
}

void startLineReader(LineReader* reader, std::string_view text) {
    startLineReader(reader, -1, readBlockSize, static_cast<std::int64_t>(text.size()));
    reader->text = text.data() != nullptr ? text.data() : "";
    reader->filled = text.size();
    reader->ended = true;
}

std::string_view readLine(LineReader* reader) {
    ++reader->lineNumber;
    const char* line = nullptr;
    std::size_t length = 0;
    bool fed = false;
    for (;;) {
        line = heldBytes(reader) + reader->start;
        const std::size_t held = reader->filled - reader->start;
        const std::size_t window = held < static_cast<std::size_t>(lineTextMax) ? held : lineTextMax;
        const char* feed = findLineFeed(reader, line, window);
        if (feed != nullptr) {
            length = static_cast<std::size_t>(feed - line);
            fed = true;
            break;
        }
        if (held >= static_cast<std::size_t>(lineTextMax) || reader->ended) {
            // A full read without a line feed, or the last text there is.
            length = window;
            break;
        }
        refill(reader);
    }
    // The read takes the line and its feed; a 0x1A before the feed ends it
    // sooner, and the next read goes on after the 0x1A.
    bool endOfText = false;
    if (reader->holdsEndOfText) {
        const char* mark = find(line, length, endOfTextByte);
        if (mark != nullptr) {
            length = static_cast<std::size_t>(mark - line);
            endOfText = true;
            fed = false;
        }
    }
    std::size_t textLength = length;
    if (reader->holdsCarriageReturn) {
        const char* mark = find(line, length, carriageReturn);
        if (mark != nullptr) {
            // A line that ends in CR LF is its bytes before the pair; a
            // carriage return anywhere else needs the line put together.
            if (!fed || mark != line + length - 1)
                return assembleLine(reader);
            textLength = length - 1;
        }
    }
    reader->start += (fed || endOfText) ? length + 1 : length;
    return finishLine(reader, line, textLength, fed, endOfText, false);
}

std::int64_t lineReaderOffset(const LineReader* reader) {
    if (reader->text != nullptr)
        return static_cast<std::int64_t>(reader->start);
    return reader->position - static_cast<std::int64_t>(reader->filled - reader->start);
}

bool lineReaderDone(const LineReader* reader) { return reader->ended && reader->start >= reader->filled; }
