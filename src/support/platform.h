// The thin layer over POSIX: a sleep, a centisecond clock counted from the
// process start, the processor's vector units, the local date and time,
// and files opened with checks,
// read in blocks and appended to in one write.
#pragma once

#include <cstdint>

#include <sys/types.h>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file opened later becomes standard input, output or error, and takes
// the identities of the standard files that the opens below refuse. Called
// first in main, before anything is opened. 0, or -1 when /dev/null cannot
// be opened.
[[nodiscard]] int platformSettleStandardDescriptors();

// Hundredths of a second since the process started (the start instant is
// taken before main runs).
std::int64_t platformCentisecondsSinceStart();

void platformSleep(std::int32_t milliseconds);

// Whether the processor, and the system for it, run AVX2 together with
// POPCNT, BMI1 and BMI2: what the C library found as the program started.
bool platformHasWideVectors();

struct PlatformDateTime {
    int year, month, day, weekday;  // weekday: 0 = Sunday
    int hour, minute, second, hundredths;
};
// 0, or -1 when the local date and time cannot be read.
[[nodiscard]] int platformLocalDateTime(PlatformDateTime* now);

// Whether the `length` bytes at `text` are an IPv6 address, or when
// `ipv6Only` is false also an IPv4 one in dotted decimal, as inet_pton(3)
// reads them.
bool platformIsInternetAddress(const char* text, int length, bool ipv6Only);

// A file as one look at it found it: the file itself (device and inode), its
// size, its modification and change times in nanoseconds, and who may use it
// and how (mode, owner, group).
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t size;
    std::int64_t modifiedSeconds, modifiedNanoseconds;
    std::int64_t changedSeconds, changedNanoseconds;
    std::uint32_t mode, owner, group;
};

// 0 with `identity` filled, or -1 when the name cannot be looked up.
[[nodiscard]] int platformFileIdentity(const char* name, FileIdentity* identity);
// The same file in the same state: inode, size and both times unchanged.
bool sameFileIdentity(const FileIdentity& a, const FileIdentity& b);
// The same file with the same access, whatever its contents.
bool sameFileAndAccess(const FileIdentity& a, const FileIdentity& b);

// What an open gives for a file that is there but never one of a gallery's
// files; unlike a missing file (-1), waiting will not change it.
constexpr int openRefused = -2;

// Opens a regular file for reading and returns its POSIX descriptor, or -1.
// The open never blocks and the descriptor is closed on exec; what is not a
// regular file (a FIFO, a directory, a socket, a device) fails at once, as a
// missing file does. A file of the kernel's own (procfs, sysfs) and the file
// behind the process's standard input, output or error are refused with
// openRefused: under a name such as /dev/stdin or /proc/self/environ they
// hold the request itself. Every file the program reads is opened here, so
// every check on what may be read sits in one place. `size` or `identity`,
// when given, receives the file as the check saw it.
[[nodiscard]] int platformOpenForReading(const char* name, std::int64_t* size = nullptr);
[[nodiscard]] int platformOpenForReading(const char* name, FileIdentity* identity);

// Opens a file to append to, creating it when missing, with the same checks
// but for the kernel's files: a regular file, or a character device such as
// /dev/null, which is then put back in blocking mode. A log created here gets
// the mode 0640 (less what the umask takes): it holds every visitor's
// address, for its owner and a group of log readers only; an existing file
// keeps its mode. It is opened for reading as well where the file allows,
// so that platformAppendLine can look at its last byte. The descriptor, -1,
// or openRefused.
[[nodiscard]] int platformOpenForAppending(const char* name, FileIdentity* identity = nullptr);

// The same file (device and inode), whatever its state.
bool sameFile(const FileIdentity& a, const FileIdentity& b);
// Whether the identity is that of a regular file.
bool isRegularFile(const FileIdentity& identity);

// One pread(2) of at most `size` bytes into `buffer` at `offset` in the file,
// retried when a signal interrupts it; the descriptor's own position stays as
// it is, so that a descriptor kept between requests needs no seek. Returns
// the bytes read, 0 at the end of the file, -1 when the read failed.
[[nodiscard]] int platformReadBlockAt(int descriptor, char* buffer, int size, std::int64_t offset);

void platformClose(int descriptor);

// Appends one line to a log opened by platformOpenForAppending, in one
// write, so that lines appended at the same moment by other requests never
// interleave with it. `buffer[0]` is room the line does not use: when the
// file's last byte is not a line feed (another writer's line was cut), the
// line is written from there with a line feed first, so that it is not glued
// onto the cut one. A short count is a failure and the rest is never written
// after it, where it could land behind another process's line; the cut part
// is taken back when no one has appended since. Returns 0, or -1 when the
// line did not go out whole.
[[nodiscard]] int platformAppendLine(int descriptor, char* buffer, int length);
// The same for a file looked at a moment before: `seen`, of the same file,
// tells its kind and size, so the descriptor is not looked at again.
[[nodiscard]] int platformAppendLine(int descriptor, char* buffer, int length, const FileIdentity& seen);

// The system call beneath platformAppendLine. Tests put a recording one
// here; nullptr restores the real one.
using DescriptorWrite = ssize_t (*)(int fd, const void* bytes, size_t count);
void setDescriptorWrite(DescriptorWrite write);
