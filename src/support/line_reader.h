// Text files read line by line in large blocks. The lines are exactly those
// of a text-mode read of at most 1023 characters at a time: carriage returns
// are dropped wherever they stand, a 0x1A byte ends the read that meets it
// and is dropped, and a longer line is read as several of 1023 characters.
// The control file and the templates are both read this way.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int lineTextMax = 1023;         // characters one read takes, line feed included
constexpr int readBlockSize = 64 * 1024;  // bytes asked of the file at a time

struct LineReader {
    int descriptor;
    int blockSize;            // bytes asked of each read, 1..readBlockSize
    std::int32_t lineNumber;  // number of the line last read, from 1
    int start;                // first byte of the text not yet read as a line
    int filled;               // end of the text held in `block`
    std::int64_t position;    // where in the file the next block is read
    std::int64_t unread;      // bytes the file held when opened, not yet read; -1 unknown
    bool fileEnded;           // a read met the end of the file or failed
    bool holdsZeroByte;       // a zero byte came in; lines end at it
    bool holdsEndOfText;      // a 0x1A came in; reads end at it
    bool lineFed;             // the line last read ended at a line feed of its own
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

// The next line, without its line feed; a view into the reader's block that
// holds until the next call. Every call counts as a line, also one at the end
// of the file, which yields an empty line. `lineFed` tells whether the read
// ended at a line feed: not when a 0x1A or the 1023 characters ended it, the
// file ended first, or a zero byte cut the text before its feed.
std::string_view readLine(LineReader* reader);

// True once every line of the file has been read.
bool lineReaderDone(const LineReader* reader);
