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
    FileIdentity masterNamed;  // the file the master template's name led to when the log was checked
    bool controlSeen;
    bool logSeen;
    bool masterNamedSeen;
};

// The record in groups, one per concern, and GalleryState inheriting all of
// them: each field keeps its one name (galleryState.base,
// galleryState.photoCount), a function that needs one concern can take just
// that group (the photo table's readers take GalleryPhotos), and the whole
// stays a plain aggregate that `GalleryState{}` zero-fills.

// The gallery's files: the names the request and the control file give, and
// the files as this request's opens saw them.
struct GalleryFiles {
    char controlFile[fieldSize];
    char logFile[fieldSize];
    char masterTemplate[fieldSize];
    char errorTemplate[fieldSize];
    OpenedFiles opened;
};

// The page the request asks for, as the paging checks leave it.
struct PagingValues {
    std::int32_t base;      // first photo of the page, from 0
    std::int32_t length;    // photos on the page, after clamping
    std::int32_t pageStep;  // the requested length before clamping
    std::int32_t selected;  // selected photo, counted from base
};

// Who asked, and the URL that repeats the request.
struct Visitor {
    char remoteAddress[remoteAddressSize];
    char selfUrl[selfUrlSize];
};

struct GalleryState : GalleryFiles, PagingValues, GalleryPhotos, Visitor {};

// Zero-filled at process start; lives as long as the process.
extern GalleryState galleryState;
