// One photo of the gallery's photo table, as its control file line gives it.
#pragma once

#include <cstdint>

constexpr int fieldSize = 256;      // every file name and photo field, terminator included
constexpr int maxDownloads = 9;

struct DownloadLink {
    char url[fieldSize];    // link target, spaces as "%20"
    char label[fieldSize];  // link text, as written
};

struct PhotoEntry {
    char thumbnail[fieldSize];    // spaces as "%20"
    char image[fieldSize];        // spaces as "%20"
    char description[fieldSize];  // as written; may be empty
    std::int32_t downloadCount;   // filled slots of `downloads`, 0..9
    DownloadLink downloads[maxDownloads];
};
