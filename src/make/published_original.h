// A photo's original as it is published: its picture as the file holds it,
// and of its metadata only what is on the list below, whatever block it came
// in. The file is rebuilt from the parts that are kept (a JPEG's segments, a
// PNG's or WebP's chunks), so that a block this tool does not know cannot
// pass; TIFF, whose metadata shares the image's own directory, is rewritten
// by the metadata library with everything off the list cleared.
#pragma once

#include <string>
#include <string_view>

// The list: date and time, camera and lens, exposure, orientation, the
// caption and title, copyright and artist, and how the picture is stored
// (its resolution, colour space); with `keepLocation` also GPS and the
// place names. An EXIF, IPTC or XMP key as the metadata library names it.
bool isKeptKey(std::string_view key, bool keepLocation);

struct PublishedOriginal {
    std::string bytes;
    // Something off the list was left out (metadata, a block this tool
    // does not know, data after the picture): the source itself could not
    // be published as it stands.
    bool leftOut = false;
};

// The original of a photo whose bytes are `source`, in the format its file
// name's `extension` says (".jpg", ".png", ".webp", ".tif", ".gif", in
// lower case). "" or why it cannot be published.
[[nodiscard]] std::string publishedOriginal(std::string_view source, std::string_view extension, bool keepLocation,
                                            PublishedOriginal* original);

// The part of a photo's bytes that holds all the metadata the metadata
// library reads of it: a JPEG's blocks before its picture, any other
// format whole.
std::string_view metadataPart(std::string_view photo);

// Whether the blocks before a JPEG original's first scan (`head`, as a
// FileView's jpegHead reads them) hold nothing off the list: an original an
// earlier version of the tool published with more is written again.
bool headHoldsOnlyKept(std::string_view head, bool keepLocation);

// A JPEG the image library made of a photo whose own file cannot be
// rebuilt (HEIF, AVIF), with the metadata it read from it: cut down to the
// list, as publishedOriginal does. Its pixels are upright already, so no
// orientation is kept. "" or what went wrong.
[[nodiscard]] std::string jpegWithKeptMetadata(std::string_view jpeg, bool keepLocation, std::string* out);
