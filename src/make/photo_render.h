// The pictures of a gallery: the web-size copy and the thumbnail of each
// photo, made from one decode of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "make/media_file.h"

constexpr int webSize = 1600;        // long side of the web-size copy, the one offered for download
constexpr int smallWebSize = 800;    // for narrow screens
constexpr int largeWebSize = 2400;   // for wide or dense screens
constexpr int thumbSize = 400;       // long side of a thumbnail: sharp at 200 px on dense screens
constexpr int smallThumbSize = 200;  // the thumbnail for screens of one pixel per CSS pixel
constexpr int jpegQuality = 80;
constexpr int fullSizeJpegQuality = 92;  // a HEIF or AVIF photo's full-size download

struct ImageSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct PhotoSizes {
    ImageSize web;    // the web-size copy as written
    ImageSize small;  // the narrow-screen copy
    ImageSize large;  // the wide-screen copy: the web size itself when the photo is no larger
    ImageSize full;   // the original as a viewer shows it, upright
};

// Where renderPhoto writes a photo's pictures; a width left empty is not
// written (the photo is no larger than the web size beside it).
struct PictureTargets {
    std::filesystem::path web;
    std::filesystem::path small;
    std::filesystem::path large;
    std::filesystem::path thumb;
    std::filesystem::path smallThumb;
};

// The image library starts at its first need, once per process, from
// whichever thread asks first: a run that makes and reads no picture never
// starts it. Each worker renders on its own thread alone.
// The name it starts under; before any worker starts.
void nameImageLibrary(const char* programName);
// 0, or -1 when the image library cannot start; every call after the
// first gives the first one's answer. Each function below that needs the
// library starts it, and says `imageLibraryCannotStart` when it cannot.
int startImageLibrary(const char* programName);
constexpr std::string_view imageLibraryCannotStart = "the image library cannot start";
// Whether a start was tried and failed.
bool imageLibraryFailed();
// Stops the library if it started.
void stopImageLibrary();

// What the image library reads of a photo before decoding it.
struct PhotoHeader {
    ImageSize full;  // the photo as a viewer shows it, upright
    // Location data in the metadata as this library sees it: the GPS
    // directory of the EXIF, or GPS properties in the XMP. A second opinion
    // beside the metadata library's, which misses some HEIF layouts.
    bool hasLocation = false;
};

// Every photo is read through a descriptor opened beneath the photo folder
// (openInPhotoFolder), and only by the loader of the format its extension
// names: a file named .jpg holding another format is not read.

// What a run reads of every photo before it decodes one. "" or why the
// photo cannot be made: not an image at all, contents of another format
// than its name says, a format this build cannot read, or a file that is
// reached through a link out of the photo folder. Damage further into the
// file shows only when it is decoded.
[[nodiscard]] std::string readPhotoHeader(const MediaFile& source, PhotoHeader* header);

// The sizes renderPhoto will give the copies (web, small and large; the
// full size is left alone), worked out from the header without decoding
// the photo. "" or what went wrong.
[[nodiscard]] std::string plannedSizes(const MediaFile& source, PhotoSizes* sizes);

// Decodes `source` once, shrinking while it loads to the large copy,
// upright and in sRGB, and makes every other picture from that in memory:
// the web size, the small copy and the two thumbnails. JPEG, quality 80,
// progressive, without metadata, never larger than the photo. Each output is
// written under a temporary name and renamed, so a half-written picture
// never stands under its own name. "" or what went wrong.
[[nodiscard]] std::string renderPhoto(const MediaFile& source, const PictureTargets& targets, PhotoSizes* sizes);

// Whether a photo's full-size download is a JPEG made from it rather than
// its own file: HEIF and AVIF, whose metadata cannot be cut down in place.
bool fullSizeIsJpeg(const std::filesystem::path& name);

// The whole photo decoded, upright, and written as a JPEG of quality 92
// with the metadata the image library read from it (EXIF, XMP, IPTC, the
// ICC profile) but its orientation, to be cut down to the list before it
// is published (jpegWithKeptMetadata): the full-size download of a photo
// whose own file cannot be. "" or what went wrong.
[[nodiscard]] std::string fullSizeJpeg(const MediaFile& source, std::string* jpeg);

// The image library keeps one trace of errors for the whole process, which
// workers never clear: one worker's clearing would take another's reason
// away while its failure unwinds. A failure's trace may thus hold lines
// that other photos left there (a loader's complaint it got over, say);
// its reason is the first line that names no file but the photo's own
// (`ownFiles`: its source and outputs); never empty. A reason to be sure
// of is found again when no worker runs: clear the trace, then ask again.
std::string reasonFromTrace(std::string_view trace, const std::vector<std::string>& ownFiles);
void forgetImageErrors();

// What keeps the photo from being decoded as renderPhoto decodes it; ""
// when it decodes.
[[nodiscard]] std::string decodeFailure(const MediaFile& source);

// The sizes of the copies already made, from their headers.
[[nodiscard]] std::string readMadeSizes(const PictureTargets& targets, PhotoSizes* sizes);
// The size of a web-size copy already made, from its header.
[[nodiscard]] std::string readWebSize(const std::filesystem::path& web, ImageSize* size);

// A clip's poster frame (`png`, a PNG file's bytes) written as the clip's
// web-size picture and, with a play mark and `duration` drawn on it, as its
// thumbnail; as JPEG without metadata, each renamed into place. "" or what
// went wrong.
[[nodiscard]] std::string renderPoster(std::string_view png, const std::filesystem::path& web,
                                       const std::filesystem::path& thumb, const std::string& duration,
                                       ImageSize* webSize);
