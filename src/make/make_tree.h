// A make run's first phase, reading the tree: the albums under the photo
// folder (or its one flat gallery), the photos and clips in them, and what
// each of those says of itself, read as a run reads it before it decodes
// anything. Nothing here writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "make/album_writer.h"
#include "make/collection_walk.h"
#include "make/gallery_output.h"
#include "make/make_options.h"
#include "make/media_file.h"
#include "make/photo_metadata.h"
#include "make/photo_render.h"
#include "make/source_stamp.h"
#include "make/video_clip.h"

// One media file of the tree and the folder inside thumbs/, photos/ and
// originals/ that its outputs go to ("" for the top).
struct TreeMedia {
    const MediaFile* file;
    std::string pictures;
};

// The tree as the walk found it. The entries of `media` point into
// `folders` (or `flat`), so the tree is moved, never copied.
struct MakeTree {
    std::filesystem::path photos;      // the photo folder, as its real path
    std::vector<AlbumFolder> folders;  // the albums, the top first; none with --flat
    std::vector<AlbumPlace> places;    // where each album's pages and pictures go
    std::vector<MediaFile> flat;       // with --flat, every photo and clip
    std::vector<TreeMedia> media;      // album by album, each by name
    std::vector<std::string> notes;    // links to folders not followed, and to files not taken
    int ignored = 0;                   // files and folders a .galleryignore names
    // The log every control file names: log/access.log, or the access.log
    // of a collection made before the log had a folder of its own.
    std::string logName = std::string(logFolderName) + "/" + accessLogName;

    MakeTree() = default;
    MakeTree(MakeTree&&) = default;
    MakeTree& operator=(MakeTree&&) = default;
    MakeTree(const MakeTree&) = delete;
    MakeTree& operator=(const MakeTree&) = delete;
};

// The albums and their media files (or, with --flat, every media file) under
// `photos`; "" or what stopped the walk. An unlisted album keeps its name
// in `unlistedNames` (by its folder), else gets a new one.
[[nodiscard]] std::string readTree(const MakeOptions& options, const std::filesystem::path& photos, MakeTree* tree,
                                   const std::map<std::string, std::string>& unlistedNames = {});

// Where a media file's way through the run stopped, so that its reason can
// be asked again once no worker runs.
enum class FailedAt : std::int8_t { None, Header, Plan, Render };

// What a photo or clip says of itself before it is decoded.
struct MediaFacts {
    std::string failure;  // why it cannot be made; "" when it can
    FailedAt failedAt = FailedAt::None;
    std::string warning;      // a sidecar that could not be read
    ImageSize full;           // as a viewer shows it, upright
    PhotoMetadata metadata;   // a photo's; a clip's date in its dateTaken
    ClipInfo clip;            // what ffprobe finds in a clip
    bool liveMotion = false;  // a short clip beside its photo: a live photo's motion
    std::string description;  // its sidecar's, else its own
    bool descriptionIsHtml = false;
    std::uintmax_t bytes = 0;  // the file's size
    // A photo's stamp when it was read, and what the manifest's record of
    // it gave: with `fromRecord` the facts above are the record's and
    // `recorded` the sizes its outputs were made in (the photo was not
    // opened); `changedSinceRecord` when the record's stamp no longer fits.
    SourceStamp stamp;
    bool fromRecord = false;
    bool changedSinceRecord = false;
    PhotoSizes recorded;
};

// What every photo and clip of the tree says of itself, in the order of
// `tree.media`, read by `workers` threads. The metadata library must have
// started; the image library starts at the first photo opened. A photo
// whose stamp is that of its facts in `recorded` (by the same order; none:
// no record) is not opened: its facts are the record's, and its sidecar is
// read.
std::vector<MediaFacts> readMedia(const MakeTree& tree, int workers,
                                  const std::vector<std::optional<MediaFacts>>& recorded = {});

// The --url prefix with the '/' every reference continues after.
std::string withTrailingSlash(std::string prefix);

// Calls `each` with 0 .. count-1, spread over `workers` threads (the
// caller's among them), and returns once every call has.
void forEachInParallel(std::size_t count, int workers, const std::function<void(std::size_t)>& each);
