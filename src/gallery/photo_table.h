// The photo table: where each photo's line lies in the control file, and
// nothing of its texts. The loader checks every line as it reads it and
// keeps only its place (8 bytes a photo); a photo's texts are taken apart
// again when a tag asks for them, from a block of the file in hand or from
// the file itself, so a page costs the photos it shows, not the gallery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int fieldSize = 256;               // every file name and photo field, terminator included
constexpr int fieldTextMax = fieldSize - 1;  // characters a field holds
constexpr int maxDownloads = 9;

// Texts of one photo, in line order: thumbnail, image, then label and url of
// each download, then the description.
constexpr int maxPhotoTexts = 2 + 2 * maxDownloads + 1;

// The most a photo's texts can take, each field at its bound and terminated,
// so a line can be taken apart straight into one room.
constexpr int photoTextRoom = maxPhotoTexts * fieldSize;

// One photo line taken apart: its texts back to back, in line order.
struct PhotoLineTexts {
    std::uint8_t textLengths[maxPhotoTexts];
    std::uint8_t downloadCount;  // 0..9
    char texts[photoTextRoom];
};

// Where the photo lines are read again: the control file as the load opened
// it (kept open until the page is written, so a file renamed into place
// meanwhile is not read in its stead), or the control text in memory.
// A zero-filled source is none.
enum class SourceKind : std::uint8_t { None, File, Text };
struct PhotoSource {
    SourceKind kind;
    int descriptor;    // of a File
    const char* text;  // of a Text
    std::size_t textSize;
    std::int64_t checkedSize;  // the bytes the load read: a line may end with them
};

// The table's memory: photoCount + 1 offsets into the source, photo k's line
// being the read from offset k to offset k + 1. They take 4 bytes each, or 8
// for a source of 4 GiB or more. How many photos it holds is not the table's
// to say: that is the gallery's one count, photoCount, beside it in
// GalleryPhotos.
struct PhotoTable {
    void* lineStarts;
    std::int32_t startRoom;  // offsets allocated
    bool wideStarts;         // 8-byte offsets
    PhotoSource source;      // owned while no worker keeps it (gallery/worker_keep)
};

// A block of the source, read at `heldStart`, from which the lines of a
// page are taken apart: one read serves all the photos of a page.
constexpr int heldBlockSize = 16 * 1024;

// What reading the photos of one table has in hand: the block, and the photo
// last taken apart, so that the tags of one photo take its line apart once.
struct PhotoReading {
    std::int64_t heldStart;
    std::int32_t heldLength;     // 0: nothing held
    std::int32_t takenPosition;  // the photo in `taken`, or -1
    bool takenWhole;             // its line read again as it was checked
    // A line read again no longer reads as it did when the load checked it:
    // the file was written over. A worker then drops what it kept of it.
    bool lineChanged;
    PhotoLineTexts taken;
    char held[heldBlockSize];
};

// A gallery's photos: the table and the number of complete photos in it.
// The readers below give nothing at or past photoCount, and only the loader
// raises it, each photo once its line has passed.
struct GalleryPhotos {
    PhotoTable photos;        // built by loadControlFile
    std::int32_t photoCount;  // photos in the table
    PhotoReading reading;
};

// One photo's texts, for a writer of control files.
struct PhotoTexts {
    std::string_view thumbnail;
    std::string_view image;
    std::string_view description;
    std::int32_t downloadCount;
    std::string_view urls[maxDownloads];
    std::string_view labels[maxDownloads];
};

// ---- Reading ----
// Empty texts and no downloads for a position outside 0..photoCount - 1, and
// for a photo whose line no longer reads as it did (see PhotoReading). A
// view holds until a text of another photo is asked for.
std::string_view photoThumbnail(GalleryPhotos& gallery, std::int32_t position);
std::string_view photoImage(GalleryPhotos& gallery, std::int32_t position);
std::string_view photoDescription(GalleryPhotos& gallery, std::int32_t position);
std::int32_t photoDownloadCount(GalleryPhotos& gallery, std::int32_t position);
std::string_view downloadUrl(GalleryPhotos& gallery, std::int32_t position, std::int32_t slot);
std::string_view downloadLabel(GalleryPhotos& gallery, std::int32_t position, std::int32_t slot);

// ---- Building ----

// Makes an empty table (photoCount 0) for a source of `sourceSize` bytes,
// with room for `expectedPhotos` lines to begin with, so that a table whose
// size is known ahead is never moved; it grows as photos come. Room that
// cannot be had is only a hint: the table then starts small. -1 when not
// even that could be had. An earlier table's memory is kept and reused; its
// source is left as it is.
[[nodiscard]] int preparePhotoTable(GalleryPhotos* gallery, std::int32_t expectedPhotos, std::int64_t sourceSize);

// Where photo `position`'s line begins (position photoCount: where the last
// one's read ended).
std::int64_t photoLineStart(const PhotoTable& table, std::int32_t position);

// Where the first photo line's read begins.
void setFirstLineStart(GalleryPhotos* gallery, std::int64_t offset);

// Counts one more photo, whose line's read ended at `lineEnd`; -1 when memory
// runs out.
[[nodiscard]] int appendPhotoLine(GalleryPhotos* gallery, std::int64_t lineEnd);

// Forgets what the reading holds: the table or its source changed.
void startPhotoReading(GalleryPhotos* gallery);

// Closes the source's descriptor, if any, and forgets the source.
void closePhotoSource(PhotoTable* table);

// Frees the table's memory and closes its source; photoCount is 0 after.
void releasePhotoTable(GalleryPhotos* gallery);
