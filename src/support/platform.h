// The thin layer over POSIX: a sleep, a centisecond clock counted from the
// process start, the local date and time, text-mode file streams and
// descriptors read in blocks.
#pragma once

#include <cstdint>
#include <cstdio>

#include <sys/types.h>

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

enum class FileKinds { Regular, RegularOrCharacterDevice };

// Opens `name` with the open(2) `flags`, without blocking and closed on exec,
// and keeps it only when it is of one of the `kinds` (then back in blocking
// mode). Returns the descriptor, or -1: an empty name, a missing file, a
// FIFO, a directory or a socket all fail at once.
// `size`, when given, receives the file's size as the check saw it.
int platformOpenChecked(const char* name, int flags, FileKinds kinds, std::int64_t* size = nullptr);

// Opens a file with a two-letter mode text: "rt" reads a regular file, "at"
// appends to a regular file (created when missing) or a character device.
// Returns nullptr on failure, as fopen does.
std::FILE* platformOpenText(const char* name, const char* mode);

// Opens a regular file for reading, as platformOpenChecked does, and returns
// its POSIX descriptor, or -1, with its size in `size` when given. The
// control file is opened here and nowhere else, so every check on what may
// be read sits in one place.
int platformOpenForReading(const char* name, std::int64_t* size = nullptr);

// One read(2) of at most `size` bytes into `buffer`, retried when a signal
// interrupts it. Returns the bytes read, 0 at the end of the file, -1 when
// the read failed.
int platformReadBlock(int descriptor, char* buffer, int size);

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

// The system call beneath platformWriteWhole. Tests put a recording one
// here; nullptr restores the real one.
using DescriptorWrite = ssize_t (*)(int fd, const void* bytes, size_t count);
void setDescriptorWrite(DescriptorWrite write);

// What tells one state of a file from another: the file itself (device and
// inode), its size, and its modification and change times in nanoseconds.
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t size;
    std::int64_t modifiedSeconds, modifiedNanoseconds;
    std::int64_t changedSeconds, changedNanoseconds;
};

// 0 with `identity` filled, or -1 when the name cannot be looked up.
int platformFileIdentity(const char* name, FileIdentity* identity);
bool sameFileIdentity(const FileIdentity& a, const FileIdentity& b);
