// The thin layer over POSIX: a sleep, a centisecond clock counted from the
// process start, the local date and time, text-mode file streams and
// descriptors read in blocks.
#pragma once

#include <cstdint>
#include <cstdio>

// Hundredths of a second since the process started (the start instant is
// taken before main runs).
std::int64_t platformCentisecondsSinceStart();

void platformSleep(std::int32_t milliseconds);

struct PlatformDateTime {
    int year, month, day, weekday;  // weekday: 0 = Sunday
    int hour, minute, second, hundredths;
};
// 0, or -1 when the local date and time cannot be read.
int platformLocalDateTime(PlatformDateTime* now);

// Opens a file with a two-letter mode text: "rt" reads, "at" appends (and
// creates a missing file). Returns nullptr on failure, as fopen does.
std::FILE* platformOpenText(const char* name, const char* mode);

// Opens a file for reading and returns its POSIX descriptor, or -1 when it
// cannot be opened. The control file is opened here and nowhere else, so
// every check on what may be read sits in one place.
int platformOpenForReading(const char* name);

// One read(2) of at most `size` bytes into `buffer`, retried when a signal
// interrupts it. Returns the bytes read, 0 at the end of the file, -1 when
// the read failed.
int platformReadBlock(int descriptor, char* buffer, int size);

// The size in bytes of the regular file open on the descriptor; -1 when it
// has none (a pipe, a device) or cannot be told.
std::int64_t platformFileSize(int descriptor);

void platformClose(int descriptor);

// One text-mode read of at most size-1 characters, stopping after the first
// newline (which is stored). Carriage returns are dropped before they count;
// a 0x1A byte ends this read and is dropped, and the next read goes on after
// it. Returns the number of characters stored, always terminated.
int readTextLine(std::FILE* file, char* buffer, int size);

// True once a read met the end of the file or the stream failed.
bool textFileEnded(std::FILE* file);

// Writes `length` bytes to the file's descriptor in one write, bypassing the
// stream's buffer, so that lines appended by concurrent requests to a file
// opened with "at" never interleave. Returns 0, or -1 when not all went out.
int platformWriteWhole(std::FILE* file, const char* bytes, int length);
