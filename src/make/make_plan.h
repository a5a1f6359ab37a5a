// A make run's plan: what becomes of each photo and clip, with its targets,
// whether they are current and what it will publish; the pages to write and
// whether each changed; the files to prune and the parts a stopped run left.
// Worked out from the tree and a FileView alone, a value with no side
// effect: the run's executor carries it out, the dry run's prints it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "make/album_writer.h"
#include "make/file_view.h"
#include "make/make_options.h"
#include "make/make_tree.h"
#include "make/photo_render.h"
#include "make/zip_writer.h"

// The output folders beside the pages, each with the tree's own paths inside.
constexpr char thumbsFolder[] = "thumbs";
constexpr char photosFolder[] = "photos";
constexpr char originalsFolder[] = "originals";
constexpr char scriptName[] = "viewer.js";  // in photos/, which every deployment serves
constexpr char feedName[] = "feed.xml";     // in photos/ too, with an absolute --url

enum class MediaStep : std::int8_t {
    Make,      // an output is missing, older than the file or unreadable: made (again)
    Current,   // every output is there and newer: left as it is
    Skip,      // it cannot be made: named with the reason and left out
    LeaveOut,  // a live photo's motion: left out without a word
};

// One photo's or clip's job. The planner fills in what the run is to do and
// what it expects to come of it; carrying it out puts in what came.
struct MediaJob {
    const MediaFile* source = nullptr;
    MediaFacts facts;
    MediaStep step = MediaStep::Make;
    // The targets.
    std::string pictureName;   // the JPEG outputs' path inside thumbs/ and photos/
    std::string originalName;  // the original's inside originals/
    PictureTargets pictures;   // a clip's: its poster as `web` and its thumbnail; empty: not written
    std::filesystem::path original;
    std::string clipWebName;  // a clip's web copy inside photos/
    std::filesystem::path clipWeb;
    // What it publishes.
    // A copy with only the kept metadata, not a link to the photo (a
    // photo's is one unless --link-originals finds nothing to leave out).
    bool originalIsCopy = false;
    bool originalKeepsLocation = false;  // --keep-location: GPS and place names stay in it
    bool originalAsJpeg = false;         // a HEIF or AVIF photo: its full size is a JPEG made from it
    std::string noOriginal;              // why there is no full-size download; "" when there is one
    bool remux = false;                  // a clip's web copy is its own streams
    ImageSize clipSize;                  // the web copy's frame
    // What came of it (before the work: what the plan expects).
    PhotoSizes sizes;
    bool hasOriginal = false;
    std::uintmax_t originalBytes = 0;
    bool made = false;    // made in this run (in a dry run: would be)
    std::string failure;  // set when it is skipped
    FailedAt failedAt = FailedAt::None;
    std::string warning;     // set when it goes in with less than it should
    int plannedThreads = 0;  // an encode of the first wave: its part of the cores; 0: worked out when it starts
};

// The pictures a photo or clip writes, largest first: a photo's five, less
// the widths its size makes the same as its web size; a clip's poster and
// thumbnail.
std::vector<const std::filesystem::path*> pictureFiles(const MediaJob& job);

// Every file the job makes: its pictures, its original and a clip's web copy.
std::vector<const std::filesystem::path*> madeFiles(const MediaJob& job);

// Whether the job's photo or clip goes into its gallery.
bool isListed(const MediaJob& job);

// Each media file's job, in the order of `tree.media` (`facts` in the same
// order), asked of `files` by `workers` threads at once.
std::vector<MediaJob> planMedia(const MakeTree& tree, std::vector<MediaFacts> facts, const MakeOptions& options,
                                const std::filesystem::path& out, const FileView& files, int workers);

// A control file edited by hand, or a flat gallery at the top that albums
// would replace: the owner's, so the run stops before it touches anything.
// "" or why it stops.
[[nodiscard]] std::string ownersPages(const MakeTree& tree, const MakeOptions& options,
                                      const std::filesystem::path& out, const FileView& files);

// An album's photos as one download, in originals/ beside them.
struct AlbumZip {
    std::size_t folder = 0;  // the album's place in the tree's folders
    std::string record;      // its name in the manifest, albumRecord(path)
    std::filesystem::path target;
    std::string reference;  // as the pages link it, encoded
    std::vector<ZipEntry> entries;
    std::uintmax_t bytes = 0;  // the archive's length, as writeZip makes it
    bool current = false;      // the zip there holds exactly these entries
    ZipWriteOptions write;
};

struct ZipPlan {
    std::vector<AlbumZip> zips;
    std::set<std::string> albums;  // the records of every album of the tree, with a zip or not
};

// The zip of the album at `folder`, when it has one.
const AlbumZip* zipOf(const ZipPlan& plan, std::size_t folder);

// A file the run writes: a control file or a template, with its bytes.
struct PlannedPage {
    std::filesystem::path target;
    std::string control;  // the control name, for a control file; "" for a template
    std::string bytes;
    // What a control file lists: a gallery's photos and clips, or an
    // index's entries (its albums, and its own photos as one).
    int photos = 0;
    int clips = 0;
    int entries = 0;
    bool index = false;
    bool byKeyword = false;  // an album by keyword's gallery: its photos are counted in their folders'
    bool changed = false;    // its bytes differ from what the file holds
    bool plain = false;      // no template: written with no stamp, never the owner's
    std::string album{};     // the album's folder in the photo folder whose page it is ("" the top)
};

// An album kept off the site's pages, as the run's summary gives its link.
struct UnlistedAlbum {
    std::string album;   // its folder in the photo folder
    std::string secret;  // the unguessable name its pages and pictures go under
    std::string link;    // its first page: --url and the query, or the query alone
    bool drawn = false;  // named in this run (a dry run's is not the run's)
};

struct PagePlan {
    std::vector<PlannedPage> pages;  // a template edited by hand is not among them
    std::set<std::string> leftOut;   // media no control file could list, by relative name
    int albums = 0;
    std::vector<std::string> warnings;              // for the owner, in the order they were found
    std::vector<std::filesystem::path> staleParts;  // left by a run killed outright
    std::filesystem::path logFolder;                // the log's folder to make, when it is not there
    std::vector<UnlistedAlbum> unlisted;            // each album whose own album.txt says "unlisted"
    // Each unlisted album's folder under its own name, by album: where a
    // manifest without album records leaves its listed pages.
    std::map<std::string, std::string> listedFolders;
    // With --prune: the outputs of media that are gone and the pages of
    // albums that are gone, then the folders to remove once empty, deepest
    // first.
    std::vector<std::filesystem::path> pruned;
    std::vector<std::filesystem::path> prunedFolders;
};

// The pages of the tree once its media jobs are carried out (their sizes
// are in the pages), compared with what `files` holds; the files to prune
// and the stale parts.
// The albums' galleries are composed, and the pages compared, `workers` at
// once.
PagePlan planPages(const MakeTree& tree, const std::vector<MediaJob>& jobs, const MakeOptions& options,
                   const Theme& theme, const std::filesystem::path& out, const FileView& files,
                   const ZipPlan& zips = {}, int workers = 1);

// The composing part of planPages: every gallery, index and template of the
// tree, before they are compared with what is there.
PagePlan composePages(const MakeTree& tree, const std::vector<MediaJob>& jobs, const MakeOptions& options,
                      const Theme& theme, const std::filesystem::path& out, const ZipPlan& zips = {},
                      int workers = 1);
