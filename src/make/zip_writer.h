// An album as one download: a zip of its photos, stored as they are (a
// photo does not compress), written so that the same photos with the same
// times give the same bytes, and written again only when they change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One photo of the download.
struct ZipEntry {
    std::string name;  // inside the archive, UTF-8, "/" between folders
    std::filesystem::path source;
    std::int64_t modified = 0;  // seconds since 1970 (UTC)
};

// Switches for the tests, which reach the ZIP64 records without writing
// gigabytes.
struct ZipWriteOptions {
    // The records of archives past 4 GB or 65,535 entries on any archive.
    bool forceZip64 = false;
    // Sizes and offsets from this one on take the ZIP64 records, as those
    // past 4 GB do; each field only where its own value reaches it.
    std::uint64_t zip64From = 0xffffffff;
};

// Writes the entries, in their order, as the zip `target` (through a part
// file renamed into place); "" or what went wrong. A name must be relative,
// without "." or ".." steps, and given once; a source that changes size
// while it is copied is an error.
[[nodiscard]] std::string writeZip(const std::filesystem::path& target, const std::vector<ZipEntry>& entries,
                                   const ZipWriteOptions& options = {});

// The length of the archive writeZip (without options) makes of the
// entries when their sources hold `sizes` bytes, in the same order.
std::uint64_t zipLength(const std::vector<ZipEntry>& entries, const std::vector<std::uint64_t>& sizes);

// What the central directory of an archive says of one entry.
struct ZipMember {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // the extended timestamp's, else the DOS time's as UTC
    std::uint32_t crc = 0;
};

// The archive's entries in their order; nothing when it is no zip that
// this tool could have written (spanning disks, a broken directory).
std::optional<std::vector<ZipMember>> readZipDirectory(const std::filesystem::path& zip);

// Whether `zip` holds exactly these entries as writeZip (without options)
// would write them: the same names in the same order, sizes, times and
// CRCs, and the length of the file such an archive has. Sizes and times are
// compared first; the sources are read for their CRCs only when all agree.
[[nodiscard]] bool zipHolds(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries);

// The CRC-32 of a file's bytes, as a zip records it; nothing when it cannot be read.
std::optional<std::uint32_t> fileCrc32(const std::filesystem::path& file);
