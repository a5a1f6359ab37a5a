// What a photo's own metadata says: when it was taken, its caption, and
// whether it carries a location.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "make/photo_keywords.h"

struct PhotoMetadata {
    std::string dateTaken;    // EXIF DateTimeOriginal, "YYYY:MM:DD HH:MM:SS"; empty when none
    std::string description;  // as the photo holds it, not yet cleaned
    // How it was taken, one line of plain text: "2024-05-01 10:00 · Canon
    // EOS R6 · RF24-105mm F4 · 50 mm · f/4 · 1/250 s · ISO 400", the parts
    // the photo has; empty when it has none. Never where it was taken.
    std::string facts;
    bool hasLocation = false;  // GPS data in EXIF or XMP
    // False when the library could not read the metadata: its published
    // original then holds none at all.
    bool readable = true;
    std::vector<KeywordPath> keywords;  // the owner's, as readPhotoKeywords reads them
};

// What cameras write as a caption by themselves ("OLYMPUS DIGITAL CAMERA"),
// and a caption of nothing but blanks: no description of the photo. Compared
// trimmed, in any letter case.
bool isCameraBoilerplate(std::string_view caption);

// The facts line from the EXIF values as their keys name them (an absent
// one empty): exposure and focal length as rationals "N/D".
struct ExifFacts {
    std::string dateTaken;  // "YYYY:MM:DD HH:MM:SS"
    std::string make;
    std::string model;
    std::string lens;
    std::string focalLength;
    std::string fNumber;
    std::string exposureTime;
    std::string iso;
};
std::string factsLine(const ExifFacts& exif);

// Once, before any worker starts: the XMP parser is not safe to set up
// from several threads at once.
void startMetadataLibrary();
void stopMetadataLibrary();

// The metadata of a photo's bytes, as read through its descriptor.
// Metadata the photo does not have (or a file the library cannot read) is
// left empty: a photo without metadata is an ordinary photo. A caption that
// is camera boilerplate counts as none, and the next source is asked.
PhotoMetadata readPhotoMetadata(std::string_view bytes);
