// The gallery's texts: each photo's line in the control file, the control
// file as a whole, and writing files so that no reader sees half of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "make/make_options.h"
#include "make/media_file.h"
#include "make/photo_render.h"
#include "make/theme_strings.h"

// One photo or clip as its control-file line describes it.
struct GalleryMedia {
    std::string relative;        // in the photo folder: the name in messages and the order
    std::string dateTaken;       // empty when the photo has none
    std::string thumbReference;  // references as the page uses them, encoded
    std::string webReference;
    std::string smallReference;  // the other widths and the small thumbnail, for srcset alone
    std::string largeReference;
    std::string smallThumbReference;
    std::string originalReference;  // empty when no original is published
    bool originalAsJpeg = false;    // the original is a JPEG made from the photo (HEIF, AVIF)
    std::string facts;              // the camera's settings as one line, plain text; empty for none
    PhotoSizes sizes;
    std::string description;         // as found, not yet cleaned
    bool descriptionIsHtml = false;  // from an .html sidecar: markup, kept as written
    // A clip: its pictures are its poster, the web copy is a video.
    MediaKind kind = MediaKind::Photo;
    std::string clipReference;  // the web copy, encoded
    ImageSize clipSize;         // the web copy's frame
    double duration = 0;        // seconds
    std::uintmax_t originalBytes = 0;
};

// The download slots of a photo line, as the theme reads them.
enum DownloadSlot : std::int8_t {
    webSlot = 0,         // "Web size (W × H)": a link on the page
    fullSlot = 1,        // "Full size (W × H)", "Full size (JPEG, W × H)" for a JPEG made from the photo:
                         // a link on the page; the placeholder without an original
    smallSlot = 2,       // the narrow copy: its width as a srcset descriptor ("800w")
    middleSlot = 3,      // the web size again, as a srcset candidate
    largeSlot = 4,       // the wide copy
    smallThumbSlot = 5,  // the 1x thumbnail; its label the density of the thumbnail itself ("2x")
    factsSlot = 6,       // --exif: the camera's settings as its label; left off when there are none
    clipSlot = 7,        // a clip's web copy, and only a clip's: the theme's <video> is fed from it
    posterSlot = 8,      // a clip's poster: its thumbnail, which the page has fetched already
};
// Slot 5's label: the descriptor of the 400 px thumbnail in a cell's
// srcset ("{thumb N} {downloaddesc N 5}"), so that a cell past the end has
// no candidate at all where a descriptor alone would be fetched as a name.
constexpr char thumbDensityLabel[] = "2x";
// The label of a slot that holds nothing, so that the slots after it keep
// their numbers: an empty HTML comment, which CSS's :empty sees as nothing.
constexpr char emptySlotLabel[] = "<!---->";

// "245 MB", "3.4 MB", "820 kB": a file's size as a download label says it,
// in the language's words and decimal sign ("3,4 Mo").
std::string byteSizeText(std::uintmax_t bytes, const ThemeStrings& strings);

// The description as the control file stores it: newlines and other control
// bytes as spaces, plain text HTML-escaped (HTML as it stands, its double
// quotes outside tags as &quot; and its attribute values in single quotes,
// so that it can stand in an attribute), and cut to
// at most `room` bytes between two characters, never inside one, inside an
// entity or inside a tag. `cut` tells whether anything was left out.
std::string storedDescription(std::string_view raw, bool isHtml, std::size_t room, bool* cut);

// Date order: dated photos by date (the newest first in date-desc), then by
// name, the undated after them by name. Name order: by name alone.
void sortPhotos(std::vector<GalleryMedia>* photos, PhotoOrder order);
// The same order for any two items, by their dates and names.
bool comesBefore(PhotoOrder order, const std::string& aDate, const std::string& aName, const std::string& bDate,
                 const std::string& bName);

struct ControlFileText {
    std::string text;                   // the whole file, stamp line included
    std::vector<std::string> warnings;  // one per photo cut short or left out
    std::vector<std::string> leftOut;   // the photos (relative names) the file could not list
    int photoCount = 0;                 // photos the file lists
};

constexpr char masterTemplateName[] = "master.html";
constexpr char errorTemplateName[] = "error.html";
constexpr char accessLogName[] = "access.log";
// A new collection's log lies in a folder of its own, which the web server's
// account is given: a rotation renames the log away and the next request
// creates the next one there, in the one folder a confined server may write.
constexpr char logFolderName[] = "log";

// The log every control file of the collection in `out` names: the one at
// the top when the collection was made before the log folder (it has an
// access.log there), so that a rerun never moves a live site's log; else
// log/access.log.
std::string collectionLogName(const std::filesystem::path& out);

// Lines 3 to 5 of a control file, as paths from the folder gallery.cgi runs in.
struct ControlFileNames {
    std::string master = masterTemplateName;
    std::string error = errorTemplateName;
    std::string log = accessLogName;
};

// The control file named `name` for the photos in their order: its name,
// the capacity, the templates and log, one line per photo, a blank line and
// the stamp that tells a later run whether it was edited. The download
// labels are in the words of `strings`.
ControlFileText composeControlFile(const std::string& name, const std::vector<GalleryMedia>& photos,
                                   const ThemeStrings& strings, const ControlFileNames& files = {});

// One entry of an album index: a sub-album, shown by its cover.
struct IndexEntry {
    std::string thumbReference;  // the cover's, encoded
    std::string webReference;
    std::string title;        // for the page: escaped, "{" as "&#123;"
    std::string target;       // "?control=NAME&base=0&length=N"
    std::string description;  // for the page, as the title
};

// An index's control file: one line per entry, its title as download 0's
// label and the sub-album's first page as its target.
ControlFileText composeIndexFile(const std::string& name, const std::vector<IndexEntry>& entries,
                                 const ControlFileNames& files);

// Writes the bytes under a temporary name beside `target` and renames it
// into place; "" or what went wrong.
std::string writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);
