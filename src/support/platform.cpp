#include "support/platform.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/time.h>
#include <unistd.h>

#if defined(__x86_64__) && !defined(__clang__)
#include <sys/platform/x86.h>  // its inline functions return _Bool, which clang's C++ does not know
#elif defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

std::int64_t monotonicCentiseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 100 + now.tv_nsec / 10000000;
}

// Taken during static initialisation, before main runs.
const std::int64_t processStart = monotonicCentiseconds();

}  // namespace

std::int64_t platformCentisecondsSinceStart() { return monotonicCentiseconds() - processStart; }

void platformSleep(std::int32_t milliseconds) {
    if (milliseconds <= 0)
        return;
    timespec rest{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

bool platformHasWideVectors() {
#if defined(__x86_64__) && !defined(__clang__)
    // What the C library found as it started: no question to the processor,
    // each of which costs microseconds on a virtual machine.
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT) && CPU_FEATURE_ACTIVE(BMI1) &&
           CPU_FEATURE_ACTIVE(BMI2);
#elif defined(__x86_64__)
    constexpr unsigned popcntBit = 1u << 23;  // leaf 1, ecx
    constexpr unsigned osSavesBit = 1u << 27;
    constexpr unsigned avxBit = 1u << 28;
    constexpr unsigned bmi1Bit = 1u << 3;  // leaf 7, ebx
    constexpr unsigned avx2Bit = 1u << 5;
    constexpr unsigned bmi2Bit = 1u << 8;
    constexpr unsigned vectorStates = 0x6;  // the system saves the XMM and YMM registers
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const unsigned wanted1 = popcntBit | osSavesBit | avxBit;
    if ((ecx & wanted1) != wanted1)
        return false;
    unsigned stateLow = 0, stateHigh = 0;
    __asm__("xgetbv" : "=a"(stateLow), "=d"(stateHigh) : "c"(0));
    if ((stateLow & vectorStates) != vectorStates)
        return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const unsigned wanted7 = bmi1Bit | avx2Bit | bmi2Bit;
    return (ebx & wanted7) == wanted7;
#else
    return false;
#endif
}

int platformLocalDateTime(PlatformDateTime* now) {
    if (now == nullptr)
        return -1;
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0)
        return -1;
    const time_t seconds = tv.tv_sec;
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return -1;
    now->year = local.tm_year + 1900;
    now->month = local.tm_mon + 1;
    now->day = local.tm_mday;
    now->weekday = local.tm_wday;
    now->hour = local.tm_hour;
    now->minute = local.tm_min;
    now->second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in range
    now->hundredths = static_cast<int>(tv.tv_usec / 10000);
    return 0;
}

bool platformIsInternetAddress(const char* text, int length, bool ipv6Only) {
    constexpr int longest = 45;  // an IPv4-mapped IPv6 address
    if (text == nullptr || length <= 0 || length > longest)
        return false;
    char address[longest + 1];
    std::memcpy(address, text, static_cast<std::size_t>(length));
    address[length] = 0;
    unsigned char binary[16];
    return ::inet_pton(AF_INET6, address, binary) == 1 || (!ipv6Only && ::inet_pton(AF_INET, address, binary) == 1);
}

namespace {

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size),
                        st.st_mtim.tv_sec,
                        st.st_mtim.tv_nsec,
                        st.st_ctim.tv_sec,
                        st.st_ctim.tv_nsec,
                        static_cast<std::uint32_t>(st.st_mode),
                        static_cast<std::uint32_t>(st.st_uid),
                        static_cast<std::uint32_t>(st.st_gid)};
}

enum class FileKinds { Regular, RegularOrCharacterDevice };

// The regular files behind descriptors 0, 1 and 2, looked at once, at the
// start: they stay the same for the life of the process.
struct StandardFiles {
    bool looked;
    bool regular[3];
    FileIdentity identity[3];
};
StandardFiles standardFiles{};

void lookAtStandardFiles() {
    standardFiles.looked = true;
    for (int fd = 0; fd < 3; ++fd) {
        struct stat standard {};
        standardFiles.regular[fd] = ::fstat(fd, &standard) == 0 && S_ISREG(standard.st_mode);
        if (standardFiles.regular[fd])
            standardFiles.identity[fd] = identityOf(standard);
    }
}

bool isStandardFile(const struct stat& status) {
    // A program that never settled its descriptors (a test) looks now.
    if (!standardFiles.looked)
        lookAtStandardFiles();
    const FileIdentity file = identityOf(status);
    for (int fd = 0; fd < 3; ++fd)
        if (standardFiles.regular[fd] && sameFile(standardFiles.identity[fd], file))
            return true;
    return false;
}

// procfs and sysfs make up their regular files as they are read: the
// process's environment, its command line, the kernel's settings.
bool isKernelFile(int fd) {
    struct statfs filesystem {};
    if (::fstatfs(fd, &filesystem) != 0)
        return true;  // a file whose filesystem cannot be told is not served
    return filesystem.f_type == PROC_SUPER_MAGIC || filesystem.f_type == SYSFS_MAGIC;
}

// A log the program creates: for its owner and a group of log readers.
constexpr mode_t createdLogMode = 0640;

// Opens `name` with the open(2) `flags`, without blocking and closed on exec,
// and keeps it only when it is of one of the `kinds`; a device is then put
// back in blocking mode (on a regular file the flag changes nothing).
int openChecked(const char* name, int flags, FileKinds kinds, FileIdentity* seen) {
    if (name == nullptr || name[0] == 0)
        return -1;
    // Non-blocking, so that a FIFO or a device cannot hold the request in
    // the open itself; the check below then refuses what is not a file.
    int fd = ::open(name, flags | O_NONBLOCK | O_CLOEXEC, createdLogMode);
    // A log its owner made writable only is still appended to.
    if (fd < 0 && errno == EACCES && (flags & O_ACCMODE) == O_RDWR)
        fd = ::open(name, (flags & ~O_ACCMODE) | O_WRONLY | O_NONBLOCK | O_CLOEXEC, createdLogMode);
    if (fd < 0)
        return -1;
    struct stat status {};
    const bool accepted =
        ::fstat(fd, &status) == 0 &&
        (S_ISREG(status.st_mode) || (kinds == FileKinds::RegularOrCharacterDevice && S_ISCHR(status.st_mode)));
    // Reads and writes of a regular file never wait, whatever the flag says;
    // a device gets back the blocking mode asked for (F_SETFL leaves the
    // access mode and the creation flags as they are).
    if (!accepted || (!S_ISREG(status.st_mode) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        return -1;
    }
    if (S_ISREG(status.st_mode) && (isStandardFile(status) || (kinds == FileKinds::Regular && isKernelFile(fd)))) {
        ::close(fd);
        return openRefused;
    }
    if (seen != nullptr)
        *seen = identityOf(status);
    return fd;
}

}  // namespace

int platformSettleStandardDescriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor: this one, as those below it are open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0)
            return -1;
        if (null != fd) {
            const bool moved = ::dup2(null, fd) == fd;
            ::close(null);
            if (!moved)
                return -1;
        }
    }
    lookAtStandardFiles();
    return 0;
}

int platformOpenForReading(const char* name, FileIdentity* identity) {
    return openChecked(name, O_RDONLY, FileKinds::Regular, identity);
}

int platformOpenForReading(const char* name, std::int64_t* size) {
    FileIdentity identity{};
    const int fd = platformOpenForReading(name, &identity);
    if (fd >= 0 && size != nullptr)
        *size = identity.size;
    return fd;
}

int platformOpenForAppending(const char* name, FileIdentity* identity) {
    return openChecked(name, O_RDWR | O_APPEND | O_CREAT, FileKinds::RegularOrCharacterDevice, identity);
}

int platformReadBlockAt(int descriptor, char* buffer, int size, std::int64_t offset) {
    for (;;) {
        const ssize_t n = pread(descriptor, buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EINTR)
            return -1;
    }
}

void platformClose(int descriptor) {
    if (descriptor >= 0)
        close(descriptor);
}

namespace {
DescriptorWrite descriptorWrite = ::write;
}  // namespace

void setDescriptorWrite(DescriptorWrite write) { descriptorWrite = write != nullptr ? write : ::write; }

namespace {

// Whether the file ends in the middle of a line: its last byte, read where
// the descriptor allows it, is not a line feed. An empty file, a device and a
// log that cannot be read end no line. The size from fstat may be that of a
// line another request is writing this moment, counted in up to a page
// boundary; the end as the seek for a hole finds it is taken under the
// file's write lock where the file system has one, so it is the end of
// lines written whole (or cut for good).
bool endsInCutLine(int fd, const FileIdentity& file) {
    if (!S_ISREG(file.mode) || file.size == 0)
        return false;
    off_t end = ::lseek(fd, static_cast<off_t>(file.size - 1), SEEK_HOLE);
    if (end <= 0)
        end = static_cast<off_t>(file.size);
    char last = 0;
    return ::pread(fd, &last, 1, end - 1) == 1 && last != '\n';
}

// After a short count: the `written` bytes just before the descriptor's
// position are the cut line. They are taken back only while they are still
// the end of the file; once another process has appended, or the file was
// truncated under the line (copytruncate), the file is left as it is and the
// next writer starts on a line of its own. Never to a size the file lacks.
void takeBackCutLine(int fd, ssize_t written) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat status {};
    if (end < written || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != end)
        return;
    (void)::ftruncate(fd, end - written);
}

}  // namespace

int platformAppendLine(int fd, char* buffer, int length) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0)
        return -1;
    return platformAppendLine(fd, buffer, length, identityOf(status));
}

int platformAppendLine(int fd, char* buffer, int length, const FileIdentity& seen) {
    if (fd < 0 || buffer == nullptr)
        return -1;
    char* from = buffer + 1;
    int count = length;
    if (endsInCutLine(fd, seen)) {
        buffer[0] = '\n';
        from = buffer;
        ++count;
    }
    ssize_t n = 0;
    do {
        n = descriptorWrite(fd, from, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n == count)
        return 0;
    if (n > 0)
        takeBackCutLine(fd, n);
    return -1;
}

int platformFileIdentity(const char* name, FileIdentity* identity) {
    struct stat status {};
    if (name == nullptr || name[0] == 0 || ::stat(name, &status) != 0)
        return -1;
    *identity = identityOf(status);
    return 0;
}

bool sameFileIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedSeconds == b.modifiedSeconds &&
           a.modifiedNanoseconds == b.modifiedNanoseconds && a.changedSeconds == b.changedSeconds &&
           a.changedNanoseconds == b.changedNanoseconds;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) { return a.device == b.device && a.inode == b.inode; }

bool isRegularFile(const FileIdentity& identity) { return S_ISREG(identity.mode); }

bool sameFileAndAccess(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.owner == b.owner && a.group == b.group;
}
