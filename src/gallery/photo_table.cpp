#include "gallery/photo_table.h"

#include <climits>
#include <cstring>

#include "support/memory.h"

namespace {

constexpr int thumbnailText = 0;
constexpr int imageText = 1;

constexpr int labelText(std::int32_t slot) { return 2 + 2 * slot; }
constexpr int urlText(std::int32_t slot) { return 3 + 2 * slot; }
constexpr int descriptionText(std::int32_t downloadCount) { return 2 + 2 * downloadCount; }

// Blocks come from allocBlock, whose sizes are ints.
constexpr std::size_t largestBlock = INT_MAX;

constexpr std::int32_t firstRecordRoom = 64;
constexpr std::size_t firstTextsRoom = std::size_t{64} * 1024;

const PhotoRecord* recordAt(const GalleryPhotos& gallery, std::int32_t position) {
    if (gallery.photos.records == nullptr || position < 0 || position >= gallery.photoCount)
        return nullptr;
    return &gallery.photos.records[position];
}

std::string_view textOf(const PhotoTable& table, const PhotoRecord& record, int index) {
    std::uint64_t offset = record.textStart;
    for (int i = 0; i < index; ++i)
        offset += record.textLengths[i];
    return {table.texts + offset, record.textLengths[index]};
}

std::string_view photoText(const GalleryPhotos& gallery, std::int32_t position, int index) {
    const PhotoRecord* record = recordAt(gallery, position);
    return record != nullptr ? textOf(gallery.photos, *record, index) : std::string_view{};
}

// Moves a block's contents into a larger one; the old block is released.
// Nothing changes when the larger block cannot be had.
bool growBlock(void** block, std::size_t used, std::size_t newSize) {
    if (newSize > largestBlock)
        return false;
    void* larger = allocBlock(static_cast<int>(newSize));
    if (larger == nullptr)
        return false;
    if (used > 0)
        std::memcpy(larger, *block, used);
    freeBlock(*block);
    *block = larger;
    return true;
}

bool ensureRecordRoom(PhotoTable* table, std::int32_t used) {
    if (used < table->recordRoom)
        return true;
    const std::int32_t room = table->recordRoom > 0 ? table->recordRoom : firstRecordRoom;
    if (room > INT32_MAX / 2)
        return false;
    void* records = table->records;
    if (!growBlock(&records, static_cast<std::size_t>(used) * sizeof(PhotoRecord),
                   static_cast<std::size_t>(room) * 2 * sizeof(PhotoRecord)))
        return false;
    table->records = static_cast<PhotoRecord*>(records);
    table->recordRoom = room * 2;
    return true;
}

bool ensureTextRoom(PhotoTable* table) {
    const std::size_t needed = table->textsUsed + photoTextRoom;
    if (needed <= table->textsRoom)
        return true;
    void* texts = table->texts;
    // The hinted room first, once, while nothing has been moved yet.
    if (table->textsRoom < table->textsHint && needed <= table->textsHint &&
        growBlock(&texts, table->textsUsed, table->textsHint)) {
        table->texts = static_cast<char*>(texts);
        table->textsRoom = table->textsHint;
        return true;
    }
    std::size_t room = table->textsRoom > 0 ? table->textsRoom : firstTextsRoom;
    while (room < needed)
        room *= 2;
    if (!growBlock(&texts, table->textsUsed, room))
        return false;
    table->texts = static_cast<char*>(texts);
    table->textsRoom = room;
    return true;
}

std::size_t cutToField(std::string_view text) { return text.size() < fieldTextMax ? text.size() : fieldTextMax; }

}  // namespace

std::string_view photoThumbnail(const GalleryPhotos& gallery, std::int32_t position) {
    return photoText(gallery, position, thumbnailText);
}

std::string_view photoImage(const GalleryPhotos& gallery, std::int32_t position) {
    return photoText(gallery, position, imageText);
}

std::string_view photoDescription(const GalleryPhotos& gallery, std::int32_t position) {
    const PhotoRecord* record = recordAt(gallery, position);
    return record != nullptr ? textOf(gallery.photos, *record, descriptionText(record->downloadCount))
                             : std::string_view{};
}

std::int32_t photoDownloadCount(const GalleryPhotos& gallery, std::int32_t position) {
    const PhotoRecord* record = recordAt(gallery, position);
    return record != nullptr ? record->downloadCount : 0;
}

std::string_view downloadUrl(const GalleryPhotos& gallery, std::int32_t position, std::int32_t slot) {
    const PhotoRecord* record = recordAt(gallery, position);
    if (record == nullptr || slot < 0 || slot >= record->downloadCount)
        return {};
    return textOf(gallery.photos, *record, urlText(slot));
}

std::string_view downloadLabel(const GalleryPhotos& gallery, std::int32_t position, std::int32_t slot) {
    const PhotoRecord* record = recordAt(gallery, position);
    if (record == nullptr || slot < 0 || slot >= record->downloadCount)
        return {};
    return textOf(gallery.photos, *record, labelText(slot));
}

int preparePhotoTable(GalleryPhotos* gallery, std::int32_t expectedPhotos, std::size_t expectedTextBytes) {
    PhotoTable* table = &gallery->photos;
    gallery->photoCount = 0;
    table->textsUsed = 0;
    // Room beyond the block sizes is never asked for; the table then grows.
    table->textsHint = expectedTextBytes + photoTextRoom <= largestBlock ? expectedTextBytes + photoTextRoom : 0;
    const std::int32_t wanted = expectedPhotos > 0 ? expectedPhotos : 1;
    if (table->records != nullptr && table->recordRoom >= wanted)
        return 0;
    // The expected room at once, or else a small start that grows.
    const std::int32_t fallback = wanted < firstRecordRoom ? wanted : firstRecordRoom;
    for (const std::int32_t room : {wanted, fallback}) {
        if (table->records != nullptr && table->recordRoom >= room)
            return 0;
        if (static_cast<std::size_t>(room) * sizeof(PhotoRecord) > largestBlock)
            continue;
        auto* records = static_cast<PhotoRecord*>(allocBlock(room * static_cast<int>(sizeof(PhotoRecord))));
        if (records == nullptr)
            continue;
        freeBlock(table->records);
        table->records = records;
        table->recordRoom = room;
        return 0;
    }
    return table->records != nullptr ? 0 : -1;
}

char* reservePhotoText(GalleryPhotos* gallery) {
    PhotoTable* table = &gallery->photos;
    if (!ensureRecordRoom(table, gallery->photoCount) || !ensureTextRoom(table))
        return nullptr;
    return table->texts + table->textsUsed;
}

void commitPhoto(GalleryPhotos* gallery, const std::uint8_t* textLengths, std::int32_t downloadCount) {
    PhotoTable* table = &gallery->photos;
    PhotoRecord* record = &table->records[gallery->photoCount];
    record->textStart = table->textsUsed;
    record->downloadCount = static_cast<std::uint8_t>(downloadCount);
    const int texts = descriptionText(downloadCount) + 1;
    std::size_t total = 0;
    for (int i = 0; i < texts; ++i)
        total += textLengths[i];
    std::memcpy(record->textLengths, textLengths, static_cast<std::size_t>(texts));
    std::memset(record->textLengths + texts, 0, static_cast<std::size_t>(maxPhotoTexts - texts));
    table->textsUsed += total;
    ++gallery->photoCount;
}

int appendPhoto(GalleryPhotos* gallery, const PhotoTexts& photo) {
    if (photo.downloadCount < 0 || photo.downloadCount > maxDownloads)
        return -1;
    char* room = reservePhotoText(gallery);
    if (room == nullptr)
        return -1;
    std::uint8_t lengths[maxPhotoTexts] = {};
    int index = 0;
    auto put = [&](std::string_view text) {
        const std::size_t length = cutToField(text);
        if (length > 0)  // an empty view may have no data at all
            std::memcpy(room, text.data(), length);
        room += length;
        lengths[index++] = static_cast<std::uint8_t>(length);
    };
    put(photo.thumbnail);
    put(photo.image);
    for (std::int32_t slot = 0; slot < photo.downloadCount; ++slot) {
        put(photo.labels[slot]);
        put(photo.urls[slot]);
    }
    put(photo.description);
    commitPhoto(gallery, lengths, photo.downloadCount);
    return 0;
}

void releasePhotoTable(GalleryPhotos* gallery) {
    freeBlock(gallery->photos.records);
    freeBlock(gallery->photos.texts);
    *gallery = GalleryPhotos{};
}
