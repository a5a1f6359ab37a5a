// Text read line by line, from a file in large blocks or from bytes already
// in memory, by the same rules either way. The lines are exactly those of a
// text-mode read into a buffer of lineBufferSize: at most lineTextMax
// characters at a time, carriage returns dropped wherever they stand, a 0x1A
// byte ending the read that meets it and dropped, and a longer line read as
// several of lineTextMax characters. The control file and the templates are
// both read this way.
#pragma once

#include <cstdint>
#include <string_view>

// The buffer one text-mode read fills, its terminator included; every other
// line length derives from it.
constexpr int lineBufferSize = 1024;
constexpr int lineTextMax = lineBufferSize - 1;  // characters one read takes, line feed included
constexpr int readBlockSize = 64 * 1024;         // bytes asked of the file at a time

// Ends a text-mode read wherever it stands, and a request body read as text.
constexpr char endOfTextByte = 0x1A;

// What the read that gave the last line met, for a validator of the files
// read this way; the program itself reads only the text.
struct LineNotes {
    // Characters of the file's line from its start through this read:
    // carriage returns do not count, a zero byte and what follows it do. A
    // line read in several pieces counts them all, so its last piece holds
    // the whole length.
    std::int64_t physicalLength;
    bool runsOn;          // the read stopped at lineTextMax characters; the file's line may go on
    bool carriageReturn;  // a carriage return was dropped before a character of the text
    bool endOfText;       // a 0x1A ended the read
    bool zeroByte;        // a zero byte cut the text
};

struct LineReader {
    int descriptor;            // -1 when the reader reads `text`
    const char* text;          // the bytes read from memory; nullptr for a file
    int blockSize;             // bytes asked of each read, 1..readBlockSize
    std::int32_t lineNumber;   // number of the line last read, from 1
    std::size_t start;         // first byte not yet read as a line
    std::size_t filled;        // end of the bytes held
    std::int64_t position;     // where in the file the next block is read
    std::int64_t unread;       // bytes the file held when opened, not yet read; -1 unknown
    std::int64_t lineSoFar;    // characters of the file's line before the next read
    bool ended;                // no more bytes come: the file ended, a read failed, or the text is all held
    bool holdsZeroByte;        // a zero byte was met; lines are searched for one, as they end at it
    bool holdsEndOfText;       // a 0x1A was met; reads are searched for one, as they end at it
    bool holdsCarriageReturn;  // a carriage return was met; reads are searched for one, as they drop it
    bool lineFed;              // the line last read ended at a line feed of its own
    LineNotes notes;           // of the line last read
    // A line whose carriage returns are dropped is put together here.
    char line[lineTextMax];
    // What is left of a block when its last line runs on fits before the
    // next block.
    char block[lineTextMax + readBlockSize];
};

// Starts reading an open descriptor from the start of the file, whatever its
// position (the reader leaves that alone); the reader never closes it. A block size
// outside 1..readBlockSize reads full blocks. Given the file's size as its
// open saw it, the reader ends once it has read that much, without asking
// the file once more; it reads what was there when the request opened it.
void startLineReader(LineReader* reader, int descriptor, int blockSize = readBlockSize, std::int64_t size = -1);

// As above, from `offset` in the file on, reading at most `size` bytes: a
// line of the file read once more, exactly as the first read cut it.
void startLineReaderAt(LineReader* reader, int descriptor, std::int64_t offset, std::int64_t size);

// Starts reading the bytes of `text`, which must outlive the reader and are
// never changed: lines are views into them, but for a line that had a
// carriage return dropped, which is put together in the reader.
void startLineReader(LineReader* reader, std::string_view text);

// The next line, without its line feed; a view that holds until the next
// call. Every call counts as a line, also one at the end of the bytes, which
// yields an empty line. `lineFed` tells whether the read ended at a line
// feed: not when a 0x1A or the lineTextMax characters ended it, the bytes
// ended first, or a zero byte cut the text before its feed. `notes` tells
// what else the read met.
std::string_view readLine(LineReader* reader);

// Where the next line's read begins: its offset in the file (or the text).
// A line's read spans from this offset before it to this offset after it,
// the bytes dropped or cut off included.
std::int64_t lineReaderOffset(const LineReader* reader);

// True once every line has been read. For a text, or a file whose size was
// given, this holds right after the last line that took bytes; otherwise it
// may take one more, empty, line to find the end.
bool lineReaderDone(const LineReader* reader);
