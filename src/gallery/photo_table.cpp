#include "gallery/photo_table.h"

#include <climits>
#include <cstring>

#include "gallery/control_file.h"
#include "support/line_reader.h"
#include "support/memory.h"
#include "support/platform.h"

namespace {

constexpr int thumbnailText = 0;
constexpr int imageText = 1;

// Position of a text in arena order: with two downloads, labels are at 2 and 4, urls at 3 and 5,
// and the description at 6.
constexpr int labelText(std::int32_t slot) { return 2 + 2 * slot; }
constexpr int urlText(std::int32_t slot) { return 3 + 2 * slot; }
constexpr int descriptionText(std::int32_t downloadCount) { return 2 + 2 * downloadCount; }

// Blocks come from allocBlock, whose sizes are ints.
constexpr std::size_t largestBlock = INT_MAX;

constexpr std::int32_t firstStartRoom = 64;

// Sources below this size have 4-byte offsets: half the memory a page
// faults in for the table of a large gallery.
constexpr std::int64_t narrowSourceLimit = std::int64_t{1} << 32;

std::size_t startWidth(const PhotoTable& table) {
    return table.wideStarts ? sizeof(std::int64_t) : sizeof(std::uint32_t);
}

bool allocStarts(PhotoTable* table, std::int32_t room, std::int32_t used) {
    const std::size_t width = startWidth(*table);
    if (room <= 0 || static_cast<std::size_t>(room) * width > largestBlock)
        return false;
    void* starts = allocBlock(room * static_cast<int>(width));
    if (starts == nullptr)
        return false;
    if (used > 0)
        std::memcpy(starts, table->lineStarts, static_cast<std::size_t>(used) * width);
    freeBlock(table->lineStarts);
    table->lineStarts = starts;
    table->startRoom = room;
    return true;
}

void setLineStart(PhotoTable* table, std::int32_t index, std::int64_t offset) {
    if (table->wideStarts)
        static_cast<std::int64_t*>(table->lineStarts)[index] = offset;
    else
        static_cast<std::uint32_t*>(table->lineStarts)[index] = static_cast<std::uint32_t>(offset);
}

// The bytes of the source from `start` to `end`, from the block in hand or
// read into it; an empty view when they cannot all be had. A line longer
// than the block is not held: it is read through a reader of its own.
std::string_view heldBytes(GalleryPhotos* gallery, std::int64_t start, std::int64_t end) {
    const PhotoSource& source = gallery->photos.source;
    if (source.kind == SourceKind::Text) {
        if (end > static_cast<std::int64_t>(source.textSize))
            return {};
        return {source.text + start, static_cast<std::size_t>(end - start)};
    }
    PhotoReading& reading = gallery->reading;
    const bool held =
        reading.heldLength > 0 && start >= reading.heldStart && end <= reading.heldStart + reading.heldLength;
    if (!held) {
        // The page's photos follow one another in the file: one read from
        // the first of them serves the rest.
        const int read = platformReadBlockAt(source.descriptor, reading.held, heldBlockSize, start);
        reading.heldStart = start;
        reading.heldLength = read > 0 ? read : 0;
        if (end > start + reading.heldLength)
            return {};  // the file is shorter than it was: it was written over
    }
    return {reading.held + (start - reading.heldStart), static_cast<std::size_t>(end - start)};
}

// Reads photo `position`'s line again and takes it apart into the reading's
// room; false when the read does not give the same line, cut at the same
// place, that passes the loader's rules once more.
bool takeLineApart(GalleryPhotos* gallery, std::int32_t position) {
    const PhotoSource& source = gallery->photos.source;
    const std::int64_t start = photoLineStart(gallery->photos, position);
    const std::int64_t end = photoLineStart(gallery->photos, position + 1);
    const std::int64_t span = end - start;
    if (span <= 0 || source.kind == SourceKind::None)
        return false;
    // The reader is the loader's, so a line is cut, and its carriage
    // returns and 0x1A dropped, exactly as its first read did.
    LineReader reader;
    const bool inMemory = source.kind == SourceKind::Text || span <= heldBlockSize;
    char last = 0;  // the span's last byte
    if (inMemory) {
        const std::string_view bytes = heldBytes(gallery, start, end);
        if (bytes.empty())
            return false;
        last = bytes.back();
        startLineReader(&reader, bytes);
    } else {
        startLineReaderAt(&reader, source.descriptor, start, span);
        if (platformReadBlockAt(source.descriptor, &last, 1, end - 1) != 1)
            return false;
    }
    std::string_view line = readLine(&reader);
    const std::int64_t consumed = inMemory ? lineReaderOffset(&reader) : lineReaderOffset(&reader) - start;
    if (consumed != span)
        return false;
    // The read must also stop as the first one did: at a line feed or a
    // 0x1A, after lineTextMax characters, or at the end of what the load
    // read. A line that only ran into the end of the span is longer now.
    if (!reader.notes.runsOn && end != source.checkedSize && last != '\n' && last != endOfTextByte)
        return false;
    trimLeadingSpaces(line);
    char cause[loadCauseSize];
    return !line.empty() && takePhotoLineApart(line, &gallery->reading.taken, cause) == 0;
}

// The photo at `position` taken apart, or nullptr when there is no such
// photo or its line no longer reads as it did.
const PhotoLineTexts* photoAt(GalleryPhotos& gallery, std::int32_t position) {
    if (gallery.photos.lineStarts == nullptr || position < 0 || position >= gallery.photoCount)
        return nullptr;
    PhotoReading& reading = gallery.reading;
    if (reading.takenPosition != position) {
        reading.takenPosition = position;
        reading.takenWhole = takeLineApart(&gallery, position);
        if (!reading.takenWhole)
            reading.lineChanged = true;
    }
    return reading.takenWhole ? &reading.taken : nullptr;
}

std::string_view textOf(const PhotoLineTexts& photo, int index) {
    std::size_t offset = 0;
    for (int i = 0; i < index; ++i)
        offset += photo.textLengths[i];
    return {photo.texts + offset, photo.textLengths[index]};
}

std::string_view photoText(GalleryPhotos& gallery, std::int32_t position, int index) {
    const PhotoLineTexts* photo = photoAt(gallery, position);
    return photo != nullptr ? textOf(*photo, index) : std::string_view{};
}

}  // namespace

std::string_view photoThumbnail(GalleryPhotos& gallery, std::int32_t position) {
    return photoText(gallery, position, thumbnailText);
}

std::string_view photoImage(GalleryPhotos& gallery, std::int32_t position) {
    return photoText(gallery, position, imageText);
}

std::string_view photoDescription(GalleryPhotos& gallery, std::int32_t position) {
    const PhotoLineTexts* photo = photoAt(gallery, position);
    return photo != nullptr ? textOf(*photo, descriptionText(photo->downloadCount)) : std::string_view{};
}

std::int32_t photoDownloadCount(GalleryPhotos& gallery, std::int32_t position) {
    const PhotoLineTexts* photo = photoAt(gallery, position);
    return photo != nullptr ? photo->downloadCount : 0;
}

std::string_view downloadUrl(GalleryPhotos& gallery, std::int32_t position, std::int32_t slot) {
    const PhotoLineTexts* photo = photoAt(gallery, position);
    if (photo == nullptr || slot < 0 || slot >= photo->downloadCount)
        return {};
    return textOf(*photo, urlText(slot));
}

std::string_view downloadLabel(GalleryPhotos& gallery, std::int32_t position, std::int32_t slot) {
    const PhotoLineTexts* photo = photoAt(gallery, position);
    if (photo == nullptr || slot < 0 || slot >= photo->downloadCount)
        return {};
    return textOf(*photo, labelText(slot));
}

std::int64_t photoLineStart(const PhotoTable& table, std::int32_t position) {
    if (table.wideStarts)
        return static_cast<const std::int64_t*>(table.lineStarts)[position];
    return static_cast<const std::uint32_t*>(table.lineStarts)[position];
}

int preparePhotoTable(GalleryPhotos* gallery, std::int32_t expectedPhotos, std::int64_t sourceSize) {
    PhotoTable* table = &gallery->photos;
    gallery->photoCount = 0;
    startPhotoReading(gallery);
    const bool wide = sourceSize >= narrowSourceLimit;
    if (wide != table->wideStarts) {
        // Offsets of the other width: the room is counted anew.
        freeBlock(table->lineStarts);
        table->lineStarts = nullptr;
        table->startRoom = 0;
        table->wideStarts = wide;
    }
    // One offset more than photos: where the last line's read ended.
    const std::int32_t wanted = expectedPhotos > 0 && expectedPhotos < INT32_MAX ? expectedPhotos + 1 : 2;
    if (table->lineStarts != nullptr && table->startRoom >= wanted)
        return 0;
    // The expected room at once, or else a small start that grows.
    const std::int32_t fallback = wanted < firstStartRoom ? wanted : firstStartRoom;
    for (const std::int32_t room : {wanted, fallback}) {
        if (table->lineStarts != nullptr && table->startRoom >= room)
            return 0;
        if (allocStarts(table, room, 0))
            return 0;
    }
    return table->lineStarts != nullptr ? 0 : -1;
}

void setFirstLineStart(GalleryPhotos* gallery, std::int64_t offset) { setLineStart(&gallery->photos, 0, offset); }

int appendPhotoLine(GalleryPhotos* gallery, std::int64_t lineEnd) {
    PhotoTable* table = &gallery->photos;
    const std::int32_t used = gallery->photoCount + 1;
    if (used >= table->startRoom) {
        if (table->startRoom > INT32_MAX / 2 || !allocStarts(table, table->startRoom * 2, used))
            return -1;
    }
    setLineStart(table, used, lineEnd);
    ++gallery->photoCount;
    return 0;
}

void startPhotoReading(GalleryPhotos* gallery) {
    PhotoReading& reading = gallery->reading;
    reading.heldStart = 0;
    reading.heldLength = 0;
    reading.takenPosition = -1;
    reading.takenWhole = false;
    reading.lineChanged = false;
}

void closePhotoSource(PhotoTable* table) {
    if (table->source.kind == SourceKind::File)
        platformClose(table->source.descriptor);
    table->source = PhotoSource{};
}

void releasePhotoTable(GalleryPhotos* gallery) {
    closePhotoSource(&gallery->photos);
    freeBlock(gallery->photos.lineStarts);
    gallery->photos = PhotoTable{};
    gallery->photoCount = 0;
    startPhotoReading(gallery);
}
