// Opening a file of the photo folder through the folder itself, so that no
// link leads a run out of it: what is checked is what is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// An open descriptor, closed when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// How a file is opened beneath its folder: openat2 keeps every step of the
// path, links included, beneath the folder and refuses magic links; a
// kernel without openat2 gets a walk that follows no link at all.
enum class BeneathMode : std::int8_t { Best, NoLinks };

// Opens the regular file `relative` (a path inside `folder`, '/' between
// its parts) for reading, resolved beneath the folder's descriptor as
// `mode` says; a name that is no regular file (a FIFO, a device) is refused
// without waiting on it. The descriptor, or none with the reason in
// `failure`.
std::optional<FileDescriptor> openBeneath(const std::filesystem::path& folder, const std::string& relative,
                                          std::string* failure, BeneathMode mode = BeneathMode::Best);

// A photo's or sidecar's file, as a run opens it: its real path (links to
// files and folders resolved) must lie inside `folder`, and that path, which
// holds no link, is opened beneath the folder, so that a link swapped in
// after the check still cannot lead out. As openBeneath.
std::optional<FileDescriptor> openInPhotoFolder(const std::filesystem::path& folder, const std::string& relative,
                                                std::string* failure);

// The first `limit` bytes of an open file (all of it when it is shorter);
// none when it cannot be read.
std::optional<std::string> readDescriptor(int fd, std::size_t limit);
