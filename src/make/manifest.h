// What a run published, kept in the output folder: for each photo and clip,
// every file made of it and when it was first published. A run appends a
// record as each one is made, so that a run that dies keeps what it did,
// and writes the whole again, one record a source, once it ends (unless it
// is so already and no record changes). A later
// run knows from it alone which files are the tool's, and removes those of
// sources that are gone.
//
// The file is text, one record a line, after the header line
// "gallery-manifest 2" (a version 1 manifest, without album records, is
// read as well). A record is fields between tabs: its kind, the source's
// name, then NAME=VALUE fields; names and values are written with '%', the
// control bytes and DEL as %XX, so they may hold any byte but NUL.
//   source  NAME  published=2024-05-01T10:00:00Z  [a photo's facts]  out=thumbs/a.jpg  out=...
//   removed NAME
//   album   /FOLDER  [secret=HEX]  page=2024/gallery.ctl  page=...
// An album record names the album by its folder after a '/' ("/" the top):
// the control files and templates the run wrote for it, and while it is
// unlisted the unguessable name they and its pictures go under.
// A photo's facts are what a rerun needs to know it current without
// opening it or its outputs: size=, mtime= and ctime= (nanoseconds),
// inode=, shape= (a checksum of the tool's version, the theme and the
// options that shape the outputs), full=, web=, small=, large= (WxH),
// taken=, caption=, exif=, location=, readable=, keywords=
// (paths between ",", steps between "|"). A photo in the feed has feed= (a
// checksum of what its entry shows) and updated= (when that last changed).
// An album's zip is the record of the album's path with a "/" after it
// ("./" for the top), its one out= the zip.
// A later record of a source replaces an earlier one; "removed" takes it
// out. A reader keeps the fields it knows and passes over the others, and
// a line cut short (no line feed) is passed over.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "make/file_view.h"
#include "make/make_plan.h"
#include "make/photo_metadata.h"
#include "make/source_stamp.h"

// In the output folder, which no deployment serves but its three picture
// folders.
constexpr char manifestName[] = ".gallery-manifest";
constexpr char manifestHeader[] = "gallery-manifest 2";
// What a version before the album records wrote; read as well.
constexpr char firstManifestHeader[] = "gallery-manifest 1";

struct ManifestEntry {
    std::string source;                // in the photo folder, '/' between folders
    std::string published;             // when first published, UTC: 2024-05-01T10:00:00Z
    std::vector<std::string> outputs;  // relative to the output folder, in the order made
    // A photo's, when `stamp.known`: the photo its outputs were made from.
    SourceStamp stamp{};
    std::string shape{};
    PhotoSizes sizes{};
    PhotoMetadata metadata{};
    // Its entry in the feed: a checksum of what it shows, and when that changed.
    std::string feedSum{};
    std::string updated{};
};

// What a photo's feed entry shows, and since when.
struct FeedMark {
    std::string sum;
    std::string updated;  // UTC, as `published`
};
using FeedMarks = std::map<std::string, FeedMark>;  // by source

// Two entries are one when their records read the same.
bool operator==(const ManifestEntry& a, const ManifestEntry& b);
// The same, field by field, without writing the records.
bool sameRecord(const ManifestEntry& a, const ManifestEntry& b);

using Manifest = std::map<std::string, ManifestEntry>;  // by source

// What a run published of one album.
struct AlbumRecord {
    std::string album;               // its folder in the photo folder; "" for the top
    std::string secret;              // while it is unlisted, its unguessable name; else ""
    std::vector<std::string> pages;  // its control files and templates, relative to the output folder
    bool operator==(const AlbumRecord&) const = default;
};

using AlbumRecords = std::map<std::string, AlbumRecord>;  // by album folder

// '%', the control bytes and DEL as %XX; the rest as it is.
std::string encodeManifestName(std::string_view name);
std::string decodeManifestName(std::string_view text);

// The record lines, each with its line feed.
std::string sourceRecord(const ManifestEntry& entry);
std::string removedRecord(const std::string& source);
std::string albumRecord(const AlbumRecord& album);

// The whole manifest, compacted: the header, one record a source, by name,
// then one an album.
std::string manifestText(const Manifest& manifest, const AlbumRecords& albums = {});

// The records of `text` folded into `manifest` and `albums`; "" or why the
// text is no manifest this version reads (another header, or a later
// version's).
// `compact` is told whether the text is as a compaction writes it: this
// version's header, then one record a source in the order of their names,
// then one an album in theirs, and nothing cut short or passed over.
[[nodiscard]] std::string readManifest(std::string_view text, Manifest* manifest, AlbumRecords* albums = nullptr,
                                       bool* compact = nullptr);

// "2024-05-01T10:00:00Z".
std::string utcStamp(std::time_t time);

// The files a job publishes, relative to `out`: its pictures, its clip's web
// copy, and its original when it has one.
std::vector<std::string> publishedFiles(const MediaJob& job, const std::filesystem::path& out);

// The manifest as a run found it, which the run's journal goes on from.
struct ManifestStart {
    std::filesystem::path file;  // the manifest in the output folder
    std::filesystem::path out;
    bool found = false;  // a manifest was there (none: nothing is removed)
    Manifest before;
    AlbumRecords albums;  // what earlier runs wrote of each album
    std::string beforeText;
    bool compact = false;    // beforeText is as a compaction writes it (readManifest)
    std::string runStarted;  // when the run started, as new sources are published at
    std::string shape;       // what shapes this run's outputs, as a photo's record holds it
};

// The checksum of what shapes a photo's outputs besides the photo: the
// tool's version, the theme and --keep-location.
std::string outputShape(const Theme& theme, bool keepLocation);

// For each media file of the tree, the facts its record holds, when it has
// a record of this run's shape.
std::vector<std::optional<MediaFacts>> recordedFacts(const MakeTree& tree, const ManifestStart& start);

// The manifest in `out` as `files` holds it; "" or why the run cannot go on
// from it (it cannot be read, or a later version wrote it).
[[nodiscard]] std::string readManifestStart(const std::filesystem::path& out, const FileView& files, std::time_t now,
                                            ManifestStart* start);

// When a job's source was first published: its record's time, else the
// run's when it is made now, else (a collection made before the manifest)
// its web size's time.
std::string publishedStamp(const MediaJob& job, const ManifestStart& start, const FileView& files);

// The record a job appends once it is made; none for a job not made. Every
// job made appends one, so that a dry run, which makes nothing, knows as
// well as the run that the manifest is written again.
std::optional<ManifestEntry> journalEntry(const MediaJob& job, const ManifestStart& start);

// Each album's record as the journal takes it before the pages are
// written: the pages it had and those it gets, and its unguessable name,
// so that a run that dies while it writes them leaves none unknown.
std::vector<AlbumRecord> journalAlbums(const ManifestStart& start, const PagePlan& pages);

// The outputs of one source taken down.
struct Removal {
    std::string source;
    std::vector<std::filesystem::path> files;  // those that are there
    bool gone = false;                         // the source is gone (not an output it no longer makes)
    bool pages = false;                        // an album's pages: `source` is its folder
};

struct ManifestPlan {
    std::filesystem::path file;
    std::string text;      // what the manifest becomes, compacted
    bool changed = false;  // the run writes it
    std::vector<Removal> removals;
    std::vector<std::filesystem::path> emptiedFolders;  // to remove once empty, deepest first
    int removed = 0;                                    // sources gone whose outputs go
    int albumsRemoved = 0;                              // albums gone whose pages go
    int kept = 0;          // sources gone whose outputs stay (--keep-removed, or withheld)
    std::string withheld;  // why nothing is removed; "" when the removal goes ahead
};

// The unguessable names the manifest keeps, by album folder.
std::map<std::string, std::string> unlistedNames(const ManifestStart& start);

// What the manifest becomes once the jobs are carried out and the pages
// planned, and the outputs to remove: those of the sources that are gone,
// and those a source no longer makes; the pages of albums that are gone
// and those an album no longer has (an unlisted album listed again, say),
// while they are as the run wrote them; none that the pages' --prune
// removes already. Each album's zip is its record; one no longer made (its
// album gone, or --album-zip dropped) is removed. The feed's marks go into
// the photos' records, which keep theirs when there is no feed.
ManifestPlan planManifest(const ManifestStart& start, const std::vector<MediaJob>& jobs, const PagePlan& pages,
                          const MakeOptions& options, const FileView& files, const ZipPlan& zips = {},
                          const FeedMarks& feed = {});
