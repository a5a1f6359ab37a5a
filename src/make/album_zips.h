// An album as one download: for each folder of photos, a zip of its
// full-size downloads in originals/ beside them, planned from what the
// media jobs published, and whether the zip there already holds it.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "make/make_plan.h"
#include "make/theme_strings.h"

// A folder's name for the manifest's record of what the album publishes:
// its path with a "/" after it ("./" for the top), which no photo's path is.
std::string albumRecord(const std::string& albumPath);
bool isAlbumRecord(const std::string& record);

// "Harbour 2024" as a file's name: every "/", control byte and byte that is
// no UTF-8 as "-", no leading dot, at most 200 bytes; "photos" for nothing.
std::string safeFileName(const std::string& name);

// The zips of every folder of photos of the tree (none with --flat, nor
// without --album-zip), each of the photos and clips its gallery lists
// (those in `leftOut` are not), by name: a published original, else the web
// size. `files` gives the sizes; a zip is current when the one there holds
// exactly these entries.
ZipPlan planAlbumZips(const MakeTree& tree, const std::vector<MediaJob>& jobs, const MakeOptions& options,
                      const std::filesystem::path& out, const FileView& files,
                      const std::set<std::string>& leftOut = {});

// Whether a zip of the plan holds one of these photos.
bool zipsHoldAny(const ZipPlan& plan, const MakeTree& tree, const std::set<std::string>& relatives);

// "Download all (48 MB)" as the line the album's pages carry.
std::string albumZipLine(const AlbumZip& zip, const ThemeStrings& strings);
