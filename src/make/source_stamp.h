// What the file system says of a photo without opening it: enough to tell
// that it is the file a run made its outputs from. A photo replaced by
// another and its times set back (touch -r) keeps its size and times but
// not its change time, and a copy put in its place has another inode.
#pragma once

#include <cstdint>
#include <filesystem>

struct SourceStamp {
    std::uintmax_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint64_t inode = 0;
    bool known = false;  // false: not asked, or the file could not be asked

    bool operator==(const SourceStamp&) const = default;
};

// One stat call; an unknown stamp when it fails. `device`, when given,
// takes the file system the file is on: with the inode, which file it is.
SourceStamp stampOf(const std::filesystem::path& file, std::uint64_t* device = nullptr);
