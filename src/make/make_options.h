// What `gallery make` is asked to do, as its command line gives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "make/photo_keywords.h"

namespace CLI {
class App;
}

// How photos stand in a gallery, and albums in an index (by their latest photo).
enum class PhotoOrder : std::int8_t { Date, DateDesc, Name, NameDesc };

// The spelling on the command line: date, date-desc, name, name-desc.
PhotoOrder orderNamed(const std::string& name);

struct MakeOptions {
    std::filesystem::path photos;  // read only, never written
    std::filesystem::path out;
    std::string urlPrefix = "/";
    std::string controlName = "gallery.ctl";
    PhotoOrder order = PhotoOrder::Date;
    PhotoOrder albumOrder = PhotoOrder::DateDesc;
    std::string title;            // the top's; empty: its album.txt or the folder's name
    std::filesystem::path theme;  // empty: the default theme
    std::string language = "en";  // the pages' words, from the theme's strings/LANGUAGE.txt
    bool flat = false;            // one gallery of every photo, subfolders included
    int jobs = 0;                 // 0: one worker per core
    int videoSize = 1280;         // long side of a clip's web copy
    bool keepLocation = false;    // published originals keep GPS and place names
    // A photo's original is a hard link to it when its metadata holds nothing
    // off the list, and so follows later edits of the photo.
    bool linkOriginals = false;
    bool prune = false;
    bool keepRemoved = false;  // the outputs of photos and clips that are gone stay
    bool force = false;
    bool dryRun = false;
    int perPage = 20;    // photos on a page, in every link the pages and indexes write
    std::string footer;  // the owner's line at the foot of every page
    bool exif = false;   // a line of the camera's settings under each caption
    bool tags = false;   // a Tags album at the top, an album for each keyword
    std::vector<std::string> tagsExclude = defaultKeywordExcludes();  // keyword trees kept off the pages
    bool albumZip = false;  // each folder of photos as one zip in originals/
    // Where the pages are served, for the feed's links: a path on the
    // --url's site, or an absolute URL.
    std::string scriptUrl = "/cgi-bin/gallery.cgi";
};

// The workers of a run: --jobs, else one per core.
int oneWorkerPerCore(const MakeOptions& options);

// Adds the `make` subcommand with its options, filled into `options` when
// the command line is parsed.
CLI::App* addMakeCommand(CLI::App* parent, MakeOptions* options);
