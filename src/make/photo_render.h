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
bool imageLibraryReadsHeif();

// Decodes `source` once, shrinking while it loads, upright and in sRGB, and
// writes the web-size copy and from it the thumbnail: JPEG, quality 80,
// progressive, without metadata, never larger than the photo. Each output is
// written under a temporary name and renamed, so a half-written picture
// never stands under its own name. "" or what went wrong.
std::string renderPhoto(const std::filesystem::path& source, const std::filesystem::path& web,
                        const std::filesystem::path& thumb, PhotoSizes* sizes);

// The sizes of a photo whose outputs are already made, from headers only.
std::string readPhotoSizes(const std::filesystem::path& source, const std::filesystem::path& web, PhotoSizes* sizes);
