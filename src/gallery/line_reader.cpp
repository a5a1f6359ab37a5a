#include "gallery/line_reader.h"

#include <cstring>

#include "support/platform.h"

namespace {

constexpr char lineFeed = '\n';
constexpr char carriageReturn = '\r';
constexpr char endOfText = 0x1A;

// Carriage returns count for nothing, so they leave the text as it comes in;
// the rest is moved up over them. Returns the length that remains.
int dropCarriageReturns(char* text, int length) {
    char* const end = text + length;
    char* out = static_cast<char*>(std::memchr(text, carriageReturn, static_cast<std::size_t>(length)));
    if (out == nullptr)
        return length;
    for (const char* in = out + 1; in < end;) {
        const char* next = static_cast<const char*>(std::memchr(in, carriageReturn, static_cast<std::size_t>(end - in)));
        const char* runEnd = next != nullptr ? next : end;
        std::memmove(out, in, static_cast<std::size_t>(runEnd - in));
        out += runEnd - in;
        in = runEnd + 1;
    }
    return static_cast<int>(out - text);
}

// A 0x1A ends its read and is dropped, just as a line feed ends its read and
// is then cut off; both count toward the 1023 characters alike, so it can
// stand as a line feed.
void endTextAsLineFeed(char* text, int length) {
    char* const end = text + length;
    for (char* at = static_cast<char*>(std::memchr(text, endOfText, static_cast<std::size_t>(length))); at != nullptr;
         at = static_cast<char*>(std::memchr(at + 1, endOfText, static_cast<std::size_t>(end - at - 1))))
        *at = lineFeed;
}

// Moves the unread rest to the front and reads one more block behind it.
void refill(LineReader* reader) {
    const int rest = reader->filled - reader->start;
    if (reader->start > 0 && rest > 0)
        std::memmove(reader->block, reader->block + reader->start, static_cast<std::size_t>(rest));
    reader->start = 0;
    reader->filled = rest;
    char* const incoming = reader->block + rest;
    const int read = platformReadBlock(reader->descriptor, incoming, reader->blockSize);
    if (read <= 0) {
        reader->fileEnded = true;
        return;
    }
    const int kept = dropCarriageReturns(incoming, read);
    endTextAsLineFeed(incoming, kept);
    if (!reader->holdsZeroByte && std::memchr(incoming, 0, static_cast<std::size_t>(kept)) != nullptr)
        reader->holdsZeroByte = true;
    reader->filled = rest + kept;
}

}  // namespace

void startLineReader(LineReader* reader, int descriptor, int blockSize) {
    reader->descriptor = descriptor;
    reader->blockSize = blockSize > 0 && blockSize <= readBlockSize ? blockSize : readBlockSize;
    reader->lineNumber = 0;
    reader->start = 0;
    reader->filled = 0;
    reader->fileEnded = false;
    reader->holdsZeroByte = false;
}

std::string_view readLine(LineReader* reader) {
    ++reader->lineNumber;
    const char* line = nullptr;
    int length = 0;
    for (;;) {
        line = reader->block + reader->start;
        const int held = reader->filled - reader->start;
        const int window = held < lineTextMax ? held : lineTextMax;
        const char* feed = static_cast<const char*>(std::memchr(line, lineFeed, static_cast<std::size_t>(window)));
        if (feed != nullptr) {
            length = static_cast<int>(feed - line);
            reader->start += length + 1;
            break;
        }
        if (held >= lineTextMax || reader->fileEnded) {
            // A full read without a line feed, or the last text of the file.
            length = window;
            reader->start += length;
            break;
        }
        refill(reader);
    }
    // A zero byte ends the line's text, though the read went on past it.
    if (reader->holdsZeroByte) {
        const void* zero = std::memchr(line, 0, static_cast<std::size_t>(length));
        if (zero != nullptr)
            length = static_cast<int>(static_cast<const char*>(zero) - line);
    }
    return {line, static_cast<std::size_t>(length)};
}
