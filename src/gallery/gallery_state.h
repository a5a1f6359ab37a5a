// The one record through which the parts of a request share its state: the
// request fields the request flow fills, the gallery the loader fills, and
// the paging values the tags read.
#pragma once

#include <cstdint>

#include "gallery/photo_table.h"

constexpr int remoteAddressSize = 20;
constexpr int selfUrlSize = 512;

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
};

// Zero-filled at process start; lives as long as the process.
extern GalleryState galleryState;
