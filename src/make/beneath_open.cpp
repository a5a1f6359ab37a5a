/*
 * Opens files for reading only while their path stays inside a given folder, and reads an open one
 * into memory. openInPhotoFolder first resolves links and passes the resolved path to openBeneath,
 * which asks the kernel to enforce the boundary or walks the path itself, then accepts only a
 * regular file. FileDescriptor owns each descriptor on the way, so an early return closes it.
 * Failures come back as an empty optional, with a sentence in `failure` where the caller passes
 * one.
 */
#include "make/beneath_open.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// EXDEV is the kernel's answer, and openWithoutLinks' own for "..", when a path would leave the
// folder; ELOOP comes from O_NOFOLLOW on a link.
std::string reasonOf(int error) {
    if (error == EXDEV || error == ELOOP)
        return "it is reached through a link that leads out of the photo folder";
    return std::strerror(error);
}

// openat2 beneath the folder: -1 with errno set, ENOSYS when the kernel
// has none.
int openat2Beneath(int folder, const std::string& relative, int flags) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // Links are still followed while they stay beneath the folder; an absolute one is refused with
    // EXDEV.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Part by part, none of them a link, none of them "..".
int openWithoutLinks(int folder, const std::string& relative, int flags) {
    // A duplicate, because `at` closes what it holds at each step and the caller's descriptor must
    // stay open.
    FileDescriptor at(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (at.get() < 0)
        return -1;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = relative.find('/', start);
        const std::string part =
            relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // O_NOFOLLOW does not stop "..", so it is refused by name, even in "a/../b", which would
        // end up inside.
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (slash == std::string::npos)
            return ::openat(at.get(), part.c_str(), flags | O_NOFOLLOW);
        // Empty parts are skipped, so "a//b" walks like "a/b" and a leading "/" does not restart
        // at the root.
        if (!part.empty() && part != ".") {
            FileDescriptor next(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0)
                return -1;
            at = std::move(next);
        }
        start = slash + 1;
    }
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test, assigning an object to itself would close its descriptor and lose it.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<FileDescriptor> openBeneath(const std::filesystem::path& folder, const std::string& relative,
                                          std::string* failure, BeneathMode mode) {
    const FileDescriptor top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) {
        *failure = "cannot open " + folder.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Never blocks on a FIFO put in a photo's place.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    if (mode == BeneathMode::Best)
        fd = openat2Beneath(top.get(), relative, flags);
    // EPERM counts as a missing call too, since a sandbox's system call filter may answer so.
    // Other errors, such as EXDEV, are final.
    if (mode == BeneathMode::NoLinks || (fd < 0 && (errno == ENOSYS || errno == EPERM)))
        fd = openWithoutLinks(top.get(), relative, flags);
    if (fd < 0) {
        *failure = "cannot open it: " + reasonOf(errno);
        return std::nullopt;
    }
    FileDescriptor file(fd);
    // Asked of the open descriptor, not the path, so the answer is about the very file that is
    // returned.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        *failure = "cannot open it: it is not a regular file";
        return std::nullopt;
    }
    // O_NONBLOCK was only for the opening; the other status flags are kept.
    const int fileFlags = ::fcntl(file.get(), F_GETFL);
    if (fileFlags < 0 || ::fcntl(file.get(), F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
        *failure = std::string("cannot open it: ") + std::strerror(errno);
        return std::nullopt;
    }
    return file;
}

std::optional<FileDescriptor> openInPhotoFolder(const std::filesystem::path& folder, const std::string& relative,
                                                std::string* failure) {
    std::error_code error;
    const std::filesystem::path top = std::filesystem::canonical(folder, error);
    // Skipped after a failure, so that the first error is the one reported.
    const std::filesystem::path real =
        error ? std::filesystem::path() : std::filesystem::canonical(folder / relative, error);
    if (error) {
        *failure = "cannot open it: " + error.message();
        return std::nullopt;
    }
    // With the folder /p, a link /p/a.jpg to /p/b/c.jpg gives "b/c.jpg", while one to /q/c.jpg
    // gives "../q/c.jpg" and is refused, as is the folder itself (".").
    const std::filesystem::path inside = real.lexically_relative(top);
    if (inside.empty() || *inside.begin() == ".." || inside == ".") {
        *failure = "cannot open it: " + reasonOf(EXDEV);
        return std::nullopt;
    }
    return openBeneath(top, inside.generic_string(), failure);
}

// Reads from the file's start with pread, leaving the descriptor's position alone. A longer file
// is cut at `limit` without notice; a read error discards what was read.
std::optional<std::string> readDescriptor(int fd, std::size_t limit) {
    struct stat status {};
    std::string bytes;
    // The size only saves reallocations; the loop relies on the end of file, as the file may
    // change meanwhile.
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        bytes.reserve(std::min(limit, static_cast<std::size_t>(status.st_size)));
    char buffer[65536];
    for (off_t at = 0; bytes.size() < limit;) {
        const ssize_t got = ::pread(fd, buffer, std::min(sizeof buffer, limit - bytes.size()), at);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            return bytes;
        at += got;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}
