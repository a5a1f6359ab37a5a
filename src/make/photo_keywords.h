// Albums by keyword: the keywords the owner gave each photo, read from its
// metadata, and the tree of them over a whole collection, each node an
// album of the photos that carry it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Exiv2 {
class Image;
}

// A keyword from the top of its hierarchy down: {"Animals", "Birds",
// "Heron"}; a flat keyword is a path of one.
using KeywordPath = std::vector<std::string>;

// The keywords of a photo in the order found, each path once (compared
// without letter case): Xmp.dc.subject and Iptc.Application2.Keywords as
// flat keywords, Xmp.lr.hierarchicalSubject split at "|" and
// Xmp.digiKam.TagsList split at "/". Steps are trimmed and empty ones left
// out; IPTC texts not in UTF-8 are taken as Latin-1. None for a photo
// without keywords or whose metadata cannot be read. The metadata library
// must be started (startMetadataLibrary).
std::vector<KeywordPath> readPhotoKeywords(const std::filesystem::path& photo);

// The same from a photo whose metadata is read already, so that a run opens
// each photo once; may throw as the metadata library does.
std::vector<KeywordPath> keywordsOf(const Exiv2::Image& image);

// "Places|*" and "People|*": trees the owner keeps off the pages unless
// told otherwise.
std::vector<std::string> defaultKeywordExcludes();

// One photo's keywords, as the tree is built from them.
struct KeywordedPhoto {
    std::string photo;  // how the caller names it: a path in the collection
    std::vector<KeywordPath> keywords;
};

// A keyword's album: the photos that carry it (in the order given, each
// once) and the keywords below it, sorted by name without letter case.
struct KeywordNode {
    std::string name;  // the first spelling met; "" for the root
    std::vector<std::string> photos;
    std::vector<KeywordNode> children;
};

// The collection's tree. Keywords are merged without letter case, the
// first spelling kept. A flat keyword that names a step of one of the
// photo's own hierarchical keywords adds nothing (editors write every step
// flat as well); one that names a node of another photo's hierarchy puts
// the photo in that node (each, if several have the name); any other is a
// node of its own at the top. A node whose "|"-joined path matches one of
// `excludes` (fnmatch, without letter case) is left out with all below it,
// and a flat keyword naming such a node with it; nodes left without photos
// or children go too.
KeywordNode buildKeywordTree(const std::vector<KeywordedPhoto>& photos, const std::vector<std::string>& excludes);

// Two keyword texts the same but for letter case: ASCII and the Latin,
// Greek and Cyrillic letters that have a case.
bool sameKeyword(std::string_view a, std::string_view b);
