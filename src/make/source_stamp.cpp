/*
 * Folds one stat call into a stamp whose two times are 64-bit nanosecond counts, so that two
 * stamps can be compared member by member.
 */
#include "make/source_stamp.h"

#include <sys/stat.h>

namespace {

constexpr std::int64_t nanosecondsPerSecond = 1000000000;

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * nanosecondsPerSecond + time.tv_nsec;
}

}  // namespace

SourceStamp stampOf(const std::filesystem::path& file, std::uint64_t* device) {
    struct stat status {};
    SourceStamp stamp;
    // A symbolic link is followed, so the stamp is its target's; a failed call leaves *device as
    // it was.
    if (::stat(file.c_str(), &status) != 0)
        return stamp;
    stamp.size = static_cast<std::uintmax_t>(status.st_size);
    stamp.modifiedNs = nanoseconds(status.st_mtim);
    stamp.changedNs = nanoseconds(status.st_ctim);
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    stamp.known = true;
    if (device != nullptr)
        *device = static_cast<std::uint64_t>(status.st_dev);
    return stamp;
}
