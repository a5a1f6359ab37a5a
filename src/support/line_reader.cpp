#include "support/line_reader.h"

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
        const char* next =
            static_cast<const char*>(std::memchr(in, carriageReturn, static_cast<std::size_t>(end - in)));
        const char* runEnd = next != nullptr ? next : end;
        std::memmove(out, in, static_cast<std::size_t>(runEnd - in));
        out += runEnd - in;
        in = runEnd + 1;
    }
    return static_cast<int>(out - text);
}

// Moves the unread rest to the front and reads one more block behind it.
void refill(LineReader* reader) {
    const int rest = reader->filled - reader->start;
    if (reader->start > 0 && rest > 0)
        std::memmove(reader->block, reader->block + reader->start, static_cast<std::size_t>(rest));
    reader->start = 0;
    reader->filled = rest;
    char* const incoming = reader->block + rest;
    const int read = reader->unread == 0
                         ? 0
                         : platformReadBlockAt(reader->descriptor, incoming, reader->blockSize, reader->position);
    if (read <= 0) {
        reader->fileEnded = true;
        return;
    }
    reader->position += read;
    if (reader->unread > 0)
        reader->unread = read < reader->unread ? reader->unread - read : 0;
    const int kept = dropCarriageReturns(incoming, read);
    // Most files hold neither byte; lines are searched for them only once
    // one has come in.
    if (!reader->holdsZeroByte && std::memchr(incoming, 0, static_cast<std::size_t>(kept)) != nullptr)
        reader->holdsZeroByte = true;
    if (!reader->holdsEndOfText && std::memchr(incoming, endOfText, static_cast<std::size_t>(kept)) != nullptr)
        reader->holdsEndOfText = true;
    reader->filled = rest + kept;
}

}  // namespace

void startLineReader(LineReader* reader, int descriptor, int blockSize, std::int64_t size) {
    reader->descriptor = descriptor;
    reader->position = 0;
    reader->unread = size >= 0 ? size : -1;
    reader->blockSize = blockSize > 0 && blockSize <= readBlockSize ? blockSize : readBlockSize;
    reader->lineNumber = 0;
    reader->start = 0;
    reader->filled = 0;
    reader->fileEnded = false;
    reader->holdsZeroByte = false;
    reader->holdsEndOfText = false;
    reader->lineFed = false;
}

std::string_view readLine(LineReader* reader) {
    ++reader->lineNumber;
    const char* line = nullptr;
    int length = 0;
    bool fed = false;
    for (;;) {
        line = reader->block + reader->start;
        const int held = reader->filled - reader->start;
        const int window = held < lineTextMax ? held : lineTextMax;
        const char* feed = static_cast<const char*>(std::memchr(line, lineFeed, static_cast<std::size_t>(window)));
        if (feed != nullptr) {
            length = static_cast<int>(feed - line);
            fed = true;
            break;
        }
        if (held >= lineTextMax || reader->fileEnded) {
            // A full read without a line feed, or the last text of the file.
            length = window;
            break;
        }
        refill(reader);
    }
    // The read takes the line and its feed; a 0x1A before the feed ends it
    // sooner, and the next read goes on after the 0x1A.
    int taken = fed ? length + 1 : length;
    if (reader->holdsEndOfText) {
        const void* mark = std::memchr(line, endOfText, static_cast<std::size_t>(length));
        if (mark != nullptr) {
            length = static_cast<int>(static_cast<const char*>(mark) - line);
            taken = length + 1;
            fed = false;
        }
    }
    reader->start += taken;
    // A zero byte ends the line's text, though the read went on past it.
    if (reader->holdsZeroByte) {
        const void* zero = std::memchr(line, 0, static_cast<std::size_t>(length));
        if (zero != nullptr) {
            length = static_cast<int>(static_cast<const char*>(zero) - line);
            fed = false;
        }
    }
    reader->lineFed = fed;
    return {line, static_cast<std::size_t>(length)};
}

bool lineReaderDone(const LineReader* reader) { return reader->fileEnded && reader->start >= reader->filled; }
