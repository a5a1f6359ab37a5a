// The pictures of a gallery: the web-size copy and the thumbnail of each
// photo, made from one decode of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

constexpr int webSize = 1600;   // long side of the web-size copy
constexpr int thumbSize = 400;  // long side of a thumbnail: sharp at 200 px on dense screens
constexpr int jpegQuality = 80;

struct ImageSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct PhotoSizes {
    ImageSize web;   // the web-size copy as written
    ImageSize full;  // the original as a viewer shows it, upright
};

// Once per process, before any worker starts; -1 when the image library
// cannot start. Each worker renders on its own thread alone.
int startImageLibrary(const char* programName);
void stopImageLibrary();

// What the image library reads of a photo before decoding it.
struct PhotoHeader {
    ImageSize full;  // the photo as a viewer shows it, upright
    // Location data in the metadata as this library sees it: the GPS
    // directory of the EXIF, or GPS properties in the XMP. A second opinion
    // beside the metadata library's, which misses some HEIF layouts.
    bool hasLocation = false;
};

// What a run reads of every photo before it decodes one. "" or why the
// photo cannot be made: not an image at all, or a format this build cannot
// read. Damage further into the file shows only when it is decoded.
[[nodiscard]] std::string readPhotoHeader(const std::filesystem::path& source, PhotoHeader* header);

// The size renderPhoto will give the web-size copy, worked out from the
// header without decoding the photo. "" or what went wrong.
[[nodiscard]] std::string plannedWebSize(const std::filesystem::path& source, ImageSize* web);

// Decodes `source` once, shrinking while it loads, upright and in sRGB, and
// writes the web-size copy and from it the thumbnail: JPEG, quality 80,
// progressive, without metadata, never larger than the photo. Each output is
// written under a temporary name and renamed, so a half-written picture
// never stands under its own name. "" or what went wrong.
[[nodiscard]] std::string renderPhoto(const std::filesystem::path& source, const std::filesystem::path& web,
                                      const std::filesystem::path& thumb, ImageSize* webSize);

// The size of a web-size copy already made, from its header.
[[nodiscard]] std::string readWebSize(const std::filesystem::path& web, ImageSize* size);
