/*
 * Writes ZIP archives of uncompressed entries, reads an archive's central directory back and tells
 * whether an archive still matches its source files. Writing goes straight through: each entry's
 * layout is settled from its size and offset, its local header and bytes go out, its CRC is
 * patched in, and its central header gathers in memory until the end records close the archive.
 * The predicted length runs on the same layout and record sizes as the writer, so a change to one
 * header's bytes must be made in its size function too. The reader accepts the ZIP64 forms the
 * writer makes.
 */
#include "make/zip_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "make/part_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t zip64Tag = 0x0001;
constexpr std::uint16_t timestampTag = 0x5455;

// The fixed part of each record, before its name and extra fields; the size functions below add up
// from these.
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t endSize = 22;
constexpr std::size_t zip64EndSize = 56;
constexpr std::size_t zip64LocatorSize = 20;
constexpr std::size_t timestampFieldSize = 9;    // tag, length, flags, modification time
constexpr std::size_t localZip64FieldSize = 20;  // tag, length, both sizes
// The signature's 4 bytes and five 2-byte fields (version, flags, method, time, date) stand before
// the CRC: 4 + 5 * 2 = 14.
constexpr std::size_t crcOffsetInLocal = 14;

// Both maxima are also the marks that send a reader to the ZIP64 records, so a real value that
// equals one cannot stand in the short field.
constexpr std::uint32_t max32 = 0xffffffff;
constexpr std::uint16_t max16 = 0xffff;

constexpr std::uint16_t utf8NameFlag = 1U << 11;
constexpr std::uint16_t versionPlain = 10;  // stored entries
constexpr std::uint16_t versionZip64 = 45;
// The high byte names Unix as the host, which makes readers take the upper half of the external
// attributes as a Unix mode.
constexpr std::uint16_t madeByUnix = (3U << 8) | 63U;
// The mode of a regular file, rw-r--r--, whatever the source file's own permissions are.
constexpr std::uint32_t regularFileAttributes = 0100644U << 16;

constexpr std::size_t copyBufferSize = std::size_t{1} << 20;

// DOS times begin in 1980 and the extended timestamp is 32 bits: every
// time is kept within both, so that the two always agree.
constexpr std::int64_t earliestTime = 315532800;  // 1980-01-01 00:00:00 UTC
constexpr std::int64_t latestTime = std::numeric_limits<std::int32_t>::max();

// Whoever compares a time with one read from an archive must clamp it here first, as zipHolds
// does: a file dated 1970 is stored as 1980-01-01.
std::int64_t storedTime(std::int64_t modified) { return std::clamp(modified, earliestTime, latestTime); }

// The DOS date and time of a moment, in UTC so that the bytes do not depend
// on the machine's time zone; the extended timestamp gives the moment itself.
struct DosTime {
    // Hours from bit 11, minutes from bit 5, and seconds halved in the low five bits.
    std::uint16_t time;
    // Years since 1980 from bit 9, the month (1 to 12) from bit 5, the day below.
    std::uint16_t date;
};

// Takes a time already clamped by storedTime; a year before 1980 would make the shifted year
// negative. 2024-03-09 13:45:31 gives the time 13 << 11 | 45 << 5 | 15 = 28079 and the date 44 <<
// 9 | 3 << 5 | 9 = 22633.
DosTime dosTime(std::int64_t stored) {
    const std::time_t moment = static_cast<std::time_t>(stored);
    std::tm parts{};
    ::gmtime_r(&moment, &parts);
    return DosTime{
        static_cast<std::uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2)),
        static_cast<std::uint16_t>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday)};
}

// The inverse of dosTime, read as UTC too. An odd second is lost on the way, 13:45:31 coming back
// as 13:45:30, which is why the reader prefers the extended timestamp.
std::int64_t fromDosTime(std::uint16_t time, std::uint16_t date) {
    std::tm parts{};
    parts.tm_year = (date >> 9) + 80;
    parts.tm_mon = ((date >> 5) & 0xf) - 1;
    parts.tm_mday = date & 0x1f;
    parts.tm_hour = time >> 11;
    parts.tm_min = (time >> 5) & 0x3f;
    parts.tm_sec = (time & 0x1f) * 2;
    return static_cast<std::int64_t>(::timegm(&parts));
}

// Low byte first, as every ZIP number is; bits above the sixteenth are dropped, so the caller
// keeps the value in range. The local signature 0x04034b50 comes out through put32 as the bytes 50
// 4b 03 04.
void put16(std::string* out, std::uint32_t value) {
    out->push_back(static_cast<char>(value & 0xff));
    out->push_back(static_cast<char>((value >> 8) & 0xff));
}
void put32(std::string* out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}
void put64(std::string* out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value & max32));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// No bounds check of its own: the caller makes sure that the bytes exist. The cast to unsigned
// char keeps a byte such as 0x80 from being sign-extended over the higher bits.
std::uint32_t get16(std::string_view in, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(in[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + 1])) << 8;
}
std::uint32_t get32(std::string_view in, std::size_t at) { return get16(in, at) | get16(in, at + 2) << 16; }
std::uint64_t get64(std::string_view in, std::size_t at) {
    return static_cast<std::uint64_t>(get32(in, at)) | static_cast<std::uint64_t>(get32(in, at + 4)) << 32;
}

// Where one entry stands and which of its fields need the ZIP64 records.
struct EntryLayout {
    std::uint64_t size;
    std::uint64_t offset;  // of its local header
    bool localZip64;       // its sizes in the local header's ZIP64 field
    bool sizesInCentral;   // its sizes in the central header's ZIP64 field
    bool offsetInCentral;
};

// Whether a size or an offset takes the ZIP64 records.
bool beyond32(std::uint64_t value, const ZipWriteOptions& options) {
    return options.forceZip64 || value >= options.zip64From;
}

// Size and offset are judged apart: a small file far into a large archive needs only its offset in
// ZIP64, a large file at the start only its sizes. The local header holds no offset, so only the
// size decides there.
EntryLayout layoutOf(std::uint64_t size, std::uint64_t offset, const ZipWriteOptions& options) {
    const bool large = beyond32(size, options);
    return EntryLayout{size, offset, large, large, beyond32(offset, options)};
}

// Both headers of an entry take their version from here, so a far offset raises it in the local
// header as well, though that has no ZIP64 field then.
std::uint16_t versionNeeded(const EntryLayout& entry) {
    return entry.localZip64 || entry.offsetInCentral ? versionZip64 : versionPlain;
}

// Four bytes of tag and length, then 8 for each value: 20 with the sizes, 12 with the offset
// alone, 28 with all three, and 0 when the field is left out.
std::size_t centralZip64FieldSize(const EntryLayout& entry) {
    const std::size_t values = (entry.sizesInCentral ? 2 : 0) + (entry.offsetInCentral ? 1 : 0);
    return values == 0 ? 0 : 4 + 8 * values;
}

std::size_t localRecordSize(const std::string& name, const EntryLayout& entry) {
    return localHeaderSize + name.size() + timestampFieldSize + (entry.localZip64 ? localZip64FieldSize : 0);
}

std::size_t centralRecordSize(const std::string& name, const EntryLayout& entry) {
    return centralHeaderSize + name.size() + timestampFieldSize + centralZip64FieldSize(entry);
}

// The length 5 counts the flags byte and the 32-bit time, not the 4 bytes of tag and length;
// together they make timestampFieldSize.
void putTimestamp(std::string* out, std::int64_t stored) {
    put16(out, timestampTag);
    put16(out, 5);
    out->push_back(1);  // the modification time alone
    put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(stored)));
}

// Its length must equal localRecordSize for the same name and layout, or zipLength and the offsets
// of writeZip drift apart.
std::string localHeader(const std::string& name, const EntryLayout& entry, std::int64_t stored, std::uint32_t crc) {
    std::string out;
    const DosTime dos = dosTime(stored);
    const std::uint32_t size32 = entry.localZip64 ? max32 : static_cast<std::uint32_t>(entry.size);
    put32(&out, localSignature);
    put16(&out, versionNeeded(entry));
    put16(&out, utf8NameFlag);
    put16(&out, 0);  // stored
    put16(&out, dos.time);
    put16(&out, dos.date);
    put32(&out, crc);
    // The compressed and the uncompressed size are the same number, as entries are stored as they
    // are.
    put32(&out, size32);
    put32(&out, size32);
    put16(&out, static_cast<std::uint32_t>(name.size()));
    put16(&out, static_cast<std::uint32_t>(timestampFieldSize + (entry.localZip64 ? localZip64FieldSize : 0)));
    out += name;
    putTimestamp(&out, stored);
    if (entry.localZip64) {
        put16(&out, zip64Tag);
        // Both sizes are required in a local ZIP64 field, 8 bytes each.
        put16(&out, 16);
        put64(&out, entry.size);
        put64(&out, entry.size);
    }
    return out;
}

// Appends the directory's record of an entry, which must carry the same name, time, CRC and sizes
// as its local header. Its length must equal centralRecordSize.
void putCentralHeader(std::string* out, const std::string& name, const EntryLayout& entry, std::int64_t stored,
                      std::uint32_t crc) {
    const DosTime dos = dosTime(stored);
    const std::uint32_t size32 = entry.sizesInCentral ? max32 : static_cast<std::uint32_t>(entry.size);
    put32(out, centralSignature);
    put16(out, madeByUnix);
    put16(out, versionNeeded(entry));
    put16(out, utf8NameFlag);
    put16(out, 0);
    put16(out, dos.time);
    put16(out, dos.date);
    put32(out, crc);
    put32(out, size32);
    put32(out, size32);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, static_cast<std::uint32_t>(timestampFieldSize + centralZip64FieldSize(entry)));
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, regularFileAttributes);
    put32(out, entry.offsetInCentral ? max32 : static_cast<std::uint32_t>(entry.offset));
    *out += name;
    putTimestamp(out, stored);
    if (centralZip64FieldSize(entry) > 0) {
        put16(out, zip64Tag);
        // The length leaves out the field's own tag and length, hence the 4 taken off.
        put16(out, static_cast<std::uint32_t>(centralZip64FieldSize(entry) - 4));
        // The order is fixed, sizes before offset, and only values whose 32-bit field holds the
        // maximum may appear; a reader has nothing else to tell them apart by.
        if (entry.sizesInCentral) {
            put64(out, entry.size);
            put64(out, entry.size);
        }
        if (entry.offsetInCentral)
            put64(out, entry.offset);
    }
}

// The count is compared with 65,535 itself, not only with more, because that number in the short
// record means "look in the ZIP64 one".
bool needsZip64End(std::uint64_t count, std::uint64_t directorySize, std::uint64_t directoryOffset,
                   const ZipWriteOptions& options) {
    return options.forceZip64 || count >= max16 || beyond32(directorySize, options) ||
           beyond32(directoryOffset, options);
}

std::string endRecords(std::uint64_t count, std::uint64_t directorySize, std::uint64_t directoryOffset,
                       const ZipWriteOptions& options) {
    std::string out;
    if (needsZip64End(count, directorySize, directoryOffset, options)) {
        // The ZIP64 end record comes right after the directory; the locator behind it holds this
        // position, so a reader working back from the end can find it.
        const std::uint64_t recordOffset = directoryOffset + directorySize;
        put32(&out, zip64EndSignature);
        // The record's size as the format counts it, without the signature (4 bytes) and this
        // field (8): 56 - 12 = 44.
        put64(&out, zip64EndSize - 12);
        put16(&out, madeByUnix);
        put16(&out, versionZip64);
        put32(&out, 0);
        put32(&out, 0);
        put64(&out, count);
        put64(&out, count);
        put64(&out, directorySize);
        put64(&out, directoryOffset);
        put32(&out, zip64LocatorSignature);
        put32(&out, 0);
        put64(&out, recordOffset);
        put32(&out, 1);
    }
    // Each short field is set to its maximum on its own account: an archive of three entries with
    // a far directory keeps the count 3 here and marks only the offset.
    const std::uint32_t count16 = options.forceZip64 || count >= max16 ? max16 : static_cast<std::uint32_t>(count);
    put32(&out, endSignature);
    put16(&out, 0);
    put16(&out, 0);
    put16(&out, count16);
    put16(&out, count16);
    put32(&out, beyond32(directorySize, options) ? max32 : static_cast<std::uint32_t>(directorySize));
    put32(&out, beyond32(directoryOffset, options) ? max32 : static_cast<std::uint32_t>(directoryOffset));
    put16(&out, 0);
    return out;
}

// The length of the archive writeZip makes of entries of these names and sizes.
std::uint64_t archiveLength(const std::vector<ZipEntry>& entries, const std::vector<std::uint64_t>& sizes,
                            const ZipWriteOptions& options) {
    // Replays the loop of writeZip without touching a file, so `sizes` must have one value for
    // each entry, in the same order. A 10-byte file named "a.txt" without ZIP64 records takes 30 +
    // 5 + 9 + 10 = 54 bytes, its directory record 46 + 5 + 9 = 60 and the end 22: 136 in all.
    std::uint64_t offset = 0;
    std::uint64_t directorySize = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const EntryLayout entry = layoutOf(sizes[i], offset, options);
        offset += localRecordSize(entries[i].name, entry) + sizes[i];
        directorySize += centralRecordSize(entries[i].name, entry);
    }
    const bool zip64 = needsZip64End(entries.size(), directorySize, offset, options);
    return offset + directorySize + (zip64 ? zip64EndSize + zip64LocatorSize : 0) + endSize;
}

// Returns "" for a name that stays below the folder it is unpacked in, by `/` steps, and fits the
// header's 16-bit length; else what is wrong with it.
std::string nameProblem(const std::string& name) {
    if (name.empty())
        return "an empty name";
    if (name.size() > max16)
        return "a name longer than 65,535 bytes";
    if (name.find('\0') != std::string::npos)
        return "a name with a zero byte";
    if (name.front() == '/')
        return "an absolute name";
    std::size_t start = 0;
    // The bound includes the name's end, so that the empty step after a closing slash is seen: for
    // "a/" the second round starts at 2, the size, and finds nothing there.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string_view step(name.data() + start, end - start);
        if (step.empty() || step == "." || step == "..")
            return "a name with an empty, \".\" or \"..\" step";
        start = end + 1;
    }
    return "";
}

std::string errnoText() { return std::strerror(errno); }

// A write may take only part of the bytes or be interrupted by a signal; the loop goes on from
// where it stopped. On false, errno still tells why.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// A descriptor closed with its record.
struct Descriptor {
    // -1 means that nothing is to be closed: the open failed, or the owner has closed it already.
    int fd = -1;
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Copies the whole of `from` to `to`, its CRC computed on the way in one pass.
std::string copyWithCrc(int from, int to, std::uint64_t size, char* buffer, std::uint32_t* crc) {
    // The caller's buffer must hold copyBufferSize bytes. `size` is what the local header already
    // claims, so the bytes copied have to come to exactly that.
    std::uint64_t copied = 0;
    std::uint32_t sum = 0;
    for (;;) {
        const ssize_t got = ::read(from, buffer, copyBufferSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return "cannot read it: " + errnoText();
        }
        if (got == 0)
            break;
        sum = static_cast<std::uint32_t>(libdeflate_crc32(sum, buffer, static_cast<std::size_t>(got)));
        if (!writeAll(to, buffer, static_cast<std::size_t>(got)))
            return "cannot write the archive: " + errnoText();
        copied += static_cast<std::uint64_t>(got);
        // A file that grows while it is read would otherwise be followed for as long as it grows.
        if (copied > size)
            break;
    }
    if (copied != size)
        return "it changed while it was copied";
    *crc = sum;
    return "";
}

}  // namespace

// All names are checked before the part file is opened, so a bad list fails without writing
// anything. Returns "" or what went wrong.
std::string writeZip(const fs::path& target, const std::vector<ZipEntry>& entries, const ZipWriteOptions& options) {
    // Holds views into the entries' names, which outlive it.
    std::set<std::string_view> names;
    for (const ZipEntry& entry : entries) {
        const std::string problem = nameProblem(entry.name);
        if (!problem.empty())
            return "cannot write " + target.string() + ": " + problem + " (\"" + entry.name + "\")";
        if (!names.insert(entry.name).second)
            return "cannot write " + target.string() + ": \"" + entry.name + "\" is named twice";
    }

    PartFile part(target);
    // Declared after the part file so that on an early return it is closed first.
    Descriptor out(::open(part.part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.fd < 0)
        return "cannot create " + part.part.string() + ": " + errnoText();
    const std::unique_ptr<char[]> buffer(new char[copyBufferSize]);
    std::string directory;
    std::uint64_t offset = 0;
    for (const ZipEntry& entry : entries) {
        const Descriptor in(::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC));
        // The size is taken from the open descriptor rather than the path, so it belongs to the
        // very file that is read next.
        struct stat facts {};
        if (in.fd < 0 || ::fstat(in.fd, &facts) != 0)
            return "cannot read " + entry.source.string() + ": " + errnoText();
        if (!S_ISREG(facts.st_mode))
            return "cannot put " + entry.source.string() + " in " + target.string() + ": it is no file";
        ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        const std::uint64_t size = static_cast<std::uint64_t>(facts.st_size);
        const EntryLayout layout = layoutOf(size, offset, options);
        const std::int64_t stored = storedTime(entry.modified);
        // The CRC is known once the bytes are copied: the header is written
        // first and its CRC put in after.
        const std::string header = localHeader(entry.name, layout, stored, 0);
        if (!writeAll(out.fd, header.data(), header.size()))
            return "cannot write " + part.part.string() + ": " + errnoText();
        std::uint32_t crc = 0;
        const std::string copied = copyWithCrc(in.fd, out.fd, size, buffer.get(), &crc);
        if (!copied.empty())
            return "cannot put " + entry.source.string() + " in " + target.string() + ": " + copied;
        std::string crcBytes;
        put32(&crcBytes, crc);
        // pwrite leaves the file position where it is, so the next header still lands behind the
        // bytes just copied.
        if (::pwrite(out.fd, crcBytes.data(), crcBytes.size(), static_cast<off_t>(offset + crcOffsetInLocal)) !=
            static_cast<ssize_t>(crcBytes.size()))
            return "cannot write " + part.part.string() + ": " + errnoText();
        putCentralHeader(&directory, entry.name, layout, stored, crc);
        offset += header.size() + size;
    }
    // Taken before the end records are appended to the same string, since they are not part of the
    // directory's size. By now `offset` is where the directory starts.
    const std::uint64_t directorySize = directory.size();
    directory += endRecords(entries.size(), directorySize, offset, options);
    if (!writeAll(out.fd, directory.data(), directory.size()))
        return "cannot write " + part.part.string() + ": " + errnoText();
    const int written = out.fd;
    // Given up before the explicit close, so that the destructor does not close it again. The
    // result of close is checked because some file systems report a failed write only then, and a
    // part file may be committed only when complete.
    out.fd = -1;
    if (::close(written) != 0)
        return "cannot write " + part.part.string() + ": " + errnoText();
    return commitPart(&part);
}

// Holds for an archive written with the default options; the sizes stand in the entries' order.
std::uint64_t zipLength(const std::vector<ZipEntry>& entries, const std::vector<std::uint64_t>& sizes) {
    return archiveLength(entries, sizes, ZipWriteOptions{});
}

// Lists the entries from the central directory alone, without reading their local headers or data.
// Anything unreadable, cut short or inconsistent gives nullopt rather than a partial list; an
// archive without entries gives an empty one.
std::optional<std::vector<ZipMember>> readZipDirectory(const fs::path& zip) {
    const Descriptor in(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat facts {};
    if (in.fd < 0 || ::fstat(in.fd, &facts) != 0 || !S_ISREG(facts.st_mode))
        return std::nullopt;
    const std::uint64_t length = static_cast<std::uint64_t>(facts.st_size);
    const auto readAt = [&](std::uint64_t at, std::uint64_t size) -> std::optional<std::string> {
        // Compared by subtraction, as at + size could wrap round with the 64-bit numbers an
        // archive claims. The check also keeps the string allocated below within the file's
        // length.
        if (at > length || size > length - at)
            return std::nullopt;
        std::string bytes(size, '\0');
        if (::pread(in.fd, bytes.data(), size, static_cast<off_t>(at)) != static_cast<ssize_t>(size))
            return std::nullopt;
        return bytes;
    };

    // The end record, behind at most a 65,535-byte comment.
    const std::uint64_t tailSize = std::min<std::uint64_t>(length, endSize + max16);
    const std::optional<std::string> tail = readAt(length - tailSize, tailSize);
    if (!tail || tail->size() < endSize)
        return std::nullopt;
    // Searches backwards for the signature nearest the end, starting one place too far because the
    // loop steps back first: with a 100-byte tail it starts at 79 and looks at 78, where a record
    // without a comment stands. It also stops at 0 without a match, hence the check after it.
    std::size_t end = tail->size() - endSize + 1;
    do {
        --end;
    } while (end > 0 && get32(*tail, end) != endSignature);
    if (get32(*tail, end) != endSignature)
        return std::nullopt;
    const std::uint64_t endOffset = length - tailSize + end;
    if (get16(*tail, end + 4) != 0 || get16(*tail, end + 6) != 0)
        return std::nullopt;  // spans disks
    std::uint64_t count = get16(*tail, end + 10);
    std::uint64_t directorySize = get32(*tail, end + 12);
    std::uint64_t directoryOffset = get32(*tail, end + 16);
    // One field at its maximum is enough to go to the ZIP64 record, which repeats all three values
    // in full.
    if (count == max16 || directorySize == max32 || directoryOffset == max32) {
        const std::optional<std::string> locator =
            endOffset >= zip64LocatorSize ? readAt(endOffset - zip64LocatorSize, zip64LocatorSize) : std::nullopt;
        if (!locator || get32(*locator, 0) != zip64LocatorSignature)
            return std::nullopt;
        const std::optional<std::string> record = readAt(get64(*locator, 8), zip64EndSize);
        if (!record || get32(*record, 0) != zip64EndSignature)
            return std::nullopt;
        count = get64(*record, 32);
        directorySize = get64(*record, 40);
        directoryOffset = get64(*record, 48);
    }
    // Each entry takes at least a header's bytes: a count beyond that is a broken directory.
    if (count > directorySize / centralHeaderSize + 1)
        return std::nullopt;
    const std::optional<std::string> directory = readAt(directoryOffset, directorySize);
    if (!directory)
        return std::nullopt;

    std::vector<ZipMember> members;
    members.reserve(count);
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // `at` never passes the directory's end, since the lengths are checked before each step
        // forward; so this subtraction cannot wrap.
        if (directory->size() - at < centralHeaderSize || get32(*directory, at) != centralSignature)
            return std::nullopt;
        const std::size_t nameSize = get16(*directory, at + 28);
        const std::size_t extraSize = get16(*directory, at + 30);
        const std::size_t commentSize = get16(*directory, at + 32);
        if (directory->size() - at - centralHeaderSize < nameSize + extraSize + commentSize)
            return std::nullopt;
        ZipMember member;
        member.crc = get32(*directory, at + 16);
        member.size = get32(*directory, at + 24);
        // Needed only to know whether the ZIP64 field holds a compressed size that must be stepped
        // over.
        const std::uint64_t compressed = get32(*directory, at + 20);
        const std::uint64_t headerOffset = get32(*directory, at + 42);
        // A first value, to the even second; an extended timestamp among the extra fields replaces
        // it.
        member.modified = fromDosTime(static_cast<std::uint16_t>(get16(*directory, at + 12)),
                                      static_cast<std::uint16_t>(get16(*directory, at + 14)));
        member.name = directory->substr(at + centralHeaderSize, nameSize);
        const std::string_view extra(directory->data() + at + centralHeaderSize + nameSize, extraSize);
        // Walks the tagged fields, passing over unknown tags by their length; fewer than 4 bytes
        // left at the end are ignored.
        for (std::size_t field = 0; field + 4 <= extra.size();) {
            const std::uint32_t tag = get16(extra, field);
            const std::size_t size = get16(extra, field + 2);
            if (extra.size() - field - 4 < size)
                return std::nullopt;
            const std::string_view value = extra.substr(field + 4, size);
            // Bit 0 of the flags says that a modification time follows, and 5 bytes are the flags
            // and that time.
            if (tag == timestampTag && size >= 5 && (value[0] & 1) != 0) {
                member.modified = static_cast<std::int32_t>(get32(value, 1));
            } else if (tag == zip64Tag) {
                // Only the fields the header leaves at their maximum, in this order.
                std::size_t next = 0;
                // Takes the next 8-byte value, or fails when the field is too short for what the
                // header announced.
                const auto take = [&](std::uint64_t* field64) {
                    if (next + 8 > value.size())
                        return false;
                    *field64 = get64(value, next);
                    next += 8;
                    return true;
                };
                std::uint64_t ignored = 0;
                // The tests run left to right, in the order the values are stored. When only the
                // offset is at its maximum, neither size is taken and the first 8 bytes are
                // rightly the offset.
                if ((member.size == max32 && !take(&member.size)) || (compressed == max32 && !take(&ignored)) ||
                    (headerOffset == max32 && !take(&ignored)))
                    return std::nullopt;
            }
            field += 4 + size;
        }
        members.push_back(std::move(member));
        at += centralHeaderSize + nameSize + extraSize + commentSize;
    }
    return members;
}

namespace {

// The CRC of the whole file, 0 for an empty one; nullopt when it cannot be opened or read. The
// buffer must hold copyBufferSize bytes and is handed in so that many files can share one.
std::optional<std::uint32_t> crcOfFile(const fs::path& file, char* buffer) {
    const Descriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return std::nullopt;
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint32_t sum = 0;
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer, copyBufferSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return sum;
        sum = static_cast<std::uint32_t>(libdeflate_crc32(sum, buffer, static_cast<std::size_t>(got)));
    }
}

}  // namespace

std::optional<std::uint32_t> fileCrc32(const fs::path& file) {
    const std::unique_ptr<char[]> buffer(new char[copyBufferSize]);
    return crcOfFile(file, buffer.get());
}

// Entries are matched by position, so the same files in another order do not match. The cheap
// comparisons of names, sizes, times and total length come first, and the sources are read for
// their CRCs only when all of those agree.
bool zipHolds(const fs::path& zip, const std::vector<ZipEntry>& entries) {
    const std::optional<std::vector<ZipMember>> members = readZipDirectory(zip);
    if (!members || members->size() != entries.size())
        return false;
    std::vector<std::uint64_t> sizes;
    sizes.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipMember& member = (*members)[i];
        std::error_code error;
        const std::uint64_t size = fs::file_size(entries[i].source, error);
        // The archive's time was clamped when written, so the source's goes through the same
        // clamp; otherwise a file from before 1980 would never match.
        if (error || member.name != entries[i].name || member.size != size ||
            member.modified != storedTime(entries[i].modified))
            return false;
        sizes.push_back(size);
    }
    std::error_code error;
    // Catches bytes added or missing anywhere in the archive, and a layout other than the default
    // options give, which the directory's entries alone would not show.
    if (fs::file_size(zip, error) != archiveLength(entries, sizes, ZipWriteOptions{}) || error)
        return false;
    const std::unique_ptr<char[]> buffer(new char[copyBufferSize]);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::optional<std::uint32_t> crc = crcOfFile(entries[i].source, buffer.get());
        if (!crc || *crc != (*members)[i].crc)
            return false;
    }
    return true;
}
