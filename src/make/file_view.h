// What a make run's planner asks of the file system, and all that it asks:
// whether a file is there, its time, size and bytes, the size of a picture
// already made, a JPEG original's blocks before its picture, whether a zip
// holds an album, and what a folder holds. A run hands it the disk's
// answers; a test hands it a tree of its own, and sees every decision
// without a disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "make/photo_render.h"
#include "make/zip_writer.h"

enum class FileKind : std::int8_t { None, Folder, Regular, Other };

struct ListedFile {
    std::filesystem::path path;
    FileKind kind = FileKind::Regular;
};

// What one stat says of a file: its last write and which file it is.
struct FileStat {
    std::filesystem::file_time_type modified;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

struct FileView {
    // FileKind::None when nothing stands at the name.
    std::function<FileKind(const std::filesystem::path&)> kind;
    // The last write; none when the file is not there or cannot be asked.
    std::function<std::optional<std::filesystem::file_time_type>(const std::filesystem::path&)> modified;
    // The last write and the file's identity, from one stat; none when the
    // file is not there or cannot be asked.
    std::function<std::optional<FileStat>(const std::filesystem::path&)> stat;
    // Whether the two names are one file (a hard link).
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> sameFile;
    // The bytes of a file; none when it cannot be read.
    std::function<std::optional<std::string>(const std::filesystem::path&)> read;
    std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)> byteSize;
    // A picture's size from its header; none when it cannot be read.
    std::function<std::optional<ImageSize>(const std::filesystem::path&)> imageSize;
    // A JPEG's blocks before its first scan (its metadata and tables),
    // read block by block; none when it is no JPEG or cannot be read.
    std::function<std::optional<std::string>(const std::filesystem::path&)> jpegHead;
    // Whether the zip holds exactly these entries (zipHolds), which reads
    // the sources when its directory agrees with them.
    std::function<bool(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries)> holdsZip;
    // Everything under the folder at any depth, folders before what they
    // hold; the folders named in `passOver` directly under it not entered.
    // Of the files (all but folders), only those whose names `wanted` takes
    // when it is given, so that a search for a few makes no path of the
    // rest. Empty when the folder is not there.
    std::function<std::vector<ListedFile>(const std::filesystem::path& folder,
                                          const std::vector<std::string>& passOver,
                                          const std::function<bool(std::string_view name)>& wanted)>
        list;
};

// The file system as it is. Safe to ask from several threads at once.
FileView diskView();
