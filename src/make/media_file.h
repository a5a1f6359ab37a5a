// The media files of a folder: which files are photos and which are clips,
// and the names their outputs take inside the gallery.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "make/source_stamp.h"

// What a media file is, as its extension says; a clip is a photo's peer in
// every album, with a web copy and a poster in place of the photo's widths.
enum class MediaKind : std::int8_t { Photo, Clip };

struct MediaFile {
    std::string relative;  // path inside the photo folder, '/' between folders
    std::filesystem::path file;
    // The photo folder that `relative` is opened beneath (openInPhotoFolder):
    // a run reads the file only through it.
    std::filesystem::path photoFolder;
    MediaKind kind = MediaKind::Photo;
    // The description written beside the file: "a.html" (HTML, taken as it
    // stands), else "a.txt" (plain text) beside "a.jpg"; empty when neither.
    std::filesystem::path sidecar;
    bool sidecarIsHtml = false;
    std::string webName;  // the JPEG outputs' path inside thumbs/ and photos/
    std::filesystem::file_time_type modified;
    // The stat that gave `modified`, as the manifest's record is compared
    // with; unknown when the file was not asked (a rerun then asks).
    SourceStamp stamp{};
    // The file system of that stat: with the stamp's inode, which file the
    // photo is, so that an original linked to it is known without a stat.
    std::uint64_t device = 0;
    // A photo of the same name stem stands in the same folder: a short clip
    // beside it is a live photo's motion, not a clip of its own.
    bool photoBeside = false;
};

// ASCII letters in lower case, as file extensions are compared.
std::string lowerCase(std::string text);

// Whether a file name is a photo's: an image extension, in any case.
bool isPhotoName(const std::filesystem::path& name);

// Whether a file name is a clip's: a video extension, in any case.
bool isClipName(const std::filesystem::path& name);

// Whether the link `file` leads to a file inside `top` (the photo folder,
// as its real path); a link that leads nowhere does not.
bool linksInside(const std::filesystem::path& file, const std::filesystem::path& top);

// The web copy's path inside photos/: an .mp4 keeps its name, any other
// gets ".mp4" added.
std::string clipWebNameFor(const std::string& relative);

// Marks the clips that have a photo of the same name stem beside them.
void markPhotosBeside(std::vector<MediaFile>* files);

// Every photo and clip under `folder` (subfolders included, hidden names skipped),
// by relative path, whether or not this build can read it, but those a
// .galleryignore names (counted in `ignored`, `notes` told of one that
// cannot be read); a link to a file outside `folder` is not taken, with a
// line in `notes`. "" or what stopped the search.
[[nodiscard]] std::string findMediaFiles(const std::filesystem::path& folder, std::vector<MediaFile>* files,
                                         int* ignored = nullptr, std::vector<std::string>* notes = nullptr);

// The photo or clip `file`, named `relative` in messages and outputs, with
// its sidecar if it has one; not yet stamped (stampMediaFile).
MediaFile mediaFileFor(const std::filesystem::path& file, const std::string& relative);
// The same, its sidecar asked of `isRegular` (a name in the same folder:
// whether a regular file stands there), as a walk that listed the folder
// knows without asking the disk again.
MediaFile mediaFileFor(const std::filesystem::path& file, const std::string& relative,
                       const std::function<bool(const std::string& name)>& isRegular);

// Its stamp and its time from one stat; the stamp unknown when the stat fails.
void stampMediaFile(MediaFile* media);

// The outputs' name for a photo's relative path: JPEG photos keep theirs,
// others get ".jpg" added so that "a.png" and "a.jpg" never share outputs.
std::string webNameFor(const std::string& relative);
