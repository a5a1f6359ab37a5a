// The one record through which the parts of a request share its state: the
// request fields the request flow fills, the gallery the loader fills, and
// the paging values the tags read.
#pragma once

#include <cstdint>

#include "gallery/photo_table.h"
#include "support/platform.h"

// A visitor's address: IPv6 at its longest (IPv4-mapped), then "%" and a
// zone, as servers give it for a link-local address.
constexpr int ipv6TextMax = 45;
constexpr int addressZoneMax = 15;
constexpr int remoteAddressSize = ipv6TextMax + 1 + addressZoneMax + 1;
constexpr int selfUrlSize = 512;

// The control file and the log as this request's opens saw them, so that no
// file serves the gallery in two roles.
struct OpenedFiles {
    FileIdentity control;
    FileIdentity log;
    bool controlSeen;
    bool logSeen;
};

struct GalleryState {
    PhotoTable photos;  // owned; built by loadControlFile
    char controlFile[fieldSize];
    char logFile[fieldSize];
    char masterTemplate[fieldSize];
    char errorTemplate[fieldSize];
    char remoteAddress[remoteAddressSize];
    char selfUrl[selfUrlSize];
    std::int32_t base;        // first photo of the page, from 0
    std::int32_t length;      // photos on the page, after clamping
    std::int32_t pageStep;    // the requested length before clamping
    std::int32_t selected;    // selected photo, counted from base
    std::int32_t photoCount;  // complete entries in photos
    OpenedFiles opened;
};

// Zero-filled at process start; lives as long as the process.
extern GalleryState galleryState;
