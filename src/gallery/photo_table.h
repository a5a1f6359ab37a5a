// The photo table: every photo of the gallery as its control-file line gives
// it. A photo's texts lie back to back in one growing arena and its record
// holds only their lengths, so the table costs what the control file holds,
// not what the field bounds would allow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int fieldSize = 256;               // every file name and photo field, terminator included
constexpr int fieldTextMax = fieldSize - 1;  // characters a field holds
constexpr int maxDownloads = 9;

// Texts of one photo, in arena order: thumbnail, image, then label and url of
// each download, then the description.
constexpr int maxPhotoTexts = 2 + 2 * maxDownloads + 1;

// The most a photo's texts can take, each field at its bound and terminated,
// so a line can be decoded straight into the arena.
constexpr int photoTextRoom = maxPhotoTexts * fieldSize;

struct PhotoRecord {
    std::uint64_t textStart;  // offset of the photo's first text in the arena
    std::uint8_t textLengths[maxPhotoTexts];
    std::uint8_t downloadCount;  // 0..9
};

// The table's memory: the records and the arena. How many records hold a
// photo is not the table's to say: that is the gallery's one count,
// photoCount, beside it in GalleryPhotos.
struct PhotoTable {
    PhotoRecord* records;
    std::int32_t recordRoom;  // records allocated
    char* texts;
    std::size_t textsUsed;
    std::size_t textsRoom;
    std::size_t textsHint;  // room the texts should start with
};

// A gallery's photos: the table and the number of complete photos in it.
// The readers below give nothing at or past photoCount, and only the building
// functions raise it, each photo once it is whole.
struct GalleryPhotos {
    PhotoTable photos;        // owned; built by loadControlFile
    std::int32_t photoCount;  // complete photos in the table
};

// One photo's texts on their way into the table.
struct PhotoTexts {
    std::string_view thumbnail;
    std::string_view image;
    std::string_view description;
    std::int32_t downloadCount;
    std::string_view urls[maxDownloads];
    std::string_view labels[maxDownloads];
};

// ---- Reading ----
// Empty texts and no downloads for a position outside 0..photoCount - 1.
std::string_view photoThumbnail(const GalleryPhotos& gallery, std::int32_t position);
std::string_view photoImage(const GalleryPhotos& gallery, std::int32_t position);
std::string_view photoDescription(const GalleryPhotos& gallery, std::int32_t position);
std::int32_t photoDownloadCount(const GalleryPhotos& gallery, std::int32_t position);
std::string_view downloadUrl(const GalleryPhotos& gallery, std::int32_t position, std::int32_t slot);
std::string_view downloadLabel(const GalleryPhotos& gallery, std::int32_t position, std::int32_t slot);

// ---- Building ----

// Makes an empty table (photoCount 0) with room for `expectedPhotos` records and
// `expectedTextBytes` of texts to begin with, so that a table whose size is
// known ahead is never moved; it grows as photos come. Room that cannot be
// had is only a hint: the table then starts small. -1 when not even that
// could be had. An earlier table's memory is kept and reused.
[[nodiscard]] int preparePhotoTable(GalleryPhotos* gallery, std::int32_t expectedPhotos,
                                    std::size_t expectedTextBytes = 0);

// Room for one more photo's texts (photoTextRoom bytes) at the arena's end,
// and for its record; nullptr when memory runs out. What is written there
// belongs to the table only once commitPhoto takes it.
char* reservePhotoText(GalleryPhotos* gallery);

// Takes the photo whose texts were written at the reserved room, their
// lengths in arena order (each at most fieldTextMax), and counts it.
void commitPhoto(GalleryPhotos* gallery, const std::uint8_t* textLengths, std::int32_t downloadCount);

// Copies a whole photo in, each text cut to fieldTextMax; -1 when memory runs
// out or the download count is outside 0..9.
[[nodiscard]] int appendPhoto(GalleryPhotos* gallery, const PhotoTexts& photo);

// Frees the table's memory; photoCount is 0 after.
void releasePhotoTable(GalleryPhotos* gallery);
