/*
 * Reads the keywords embedded in photos and builds one tree from them. The metadata holds flat
 * words as well as paths of several steps; keywordsOf brings both into the form of a KeywordPath
 * and drops repeats. buildKeywordTree goes over the photos twice, first for the paths and then for
 * the flat words, so that a flat word can join the nodes the paths made. finish then copies the
 * nodes out without the excluded and the empty ones. Keywords are compared in folded form
 * throughout, while the first spelling met is the one shown.
 */
#include "make/photo_keywords.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <set>

#include <fnmatch.h>

#include "make/utf8_text.h"

namespace fs = std::filesystem;

namespace {

// The small letter of a capital; every other code point as it is.
std::uint32_t smallLetter(std::uint32_t c) {
    // In ASCII and Latin-1 a small letter stands 0x20 above its capital; 0xd7, in the midst of the
    // capitals, is the multiplication sign.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7))
        return c + 0x20;
    // Capitals and small letters alternate here, the capitals even: 0x100 becomes 0x101. The
    // dotted capital I (0x130) and the dotless small i (0x131) are no pair and lie outside the
    // ranges.
    if ((c >= 0x100 && c <= 0x12f) || (c >= 0x132 && c <= 0x137) || (c >= 0x14a && c <= 0x177))
        return c % 2 == 0 ? c + 1 : c;
    // In these two ranges the capitals are the odd ones: 0x139 becomes 0x13a.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e))
        return c % 2 == 1 ? c + 1 : c;
    // The small letter of this one lies back in Latin-1, not beside it.
    if (c == 0x178)
        return 0xff;
    // Greek and Cyrillic capitals; 0x3a2 is a gap with no letter.
    if ((c >= 0x391 && c <= 0x3a9 && c != 0x3a2) || (c >= 0x410 && c <= 0x42f))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40f)
        return c + 0x50;
    return c;
}

// A keyword without its letter case, for comparing and sorting.
std::string folded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = decodeUtf8(text, at, &code);
        if (length == 0) {
            // A byte that starts no valid sequence is copied as it is, one at a time, so the loop
            // moves on and broken text still equals itself.
            out.push_back(text[at++]);
            continue;
        }
        appendUtf8(smallLetter(code), &out);
        at += length;
    }
    return out;
}

std::string fromLatin1(std::string_view text) {
    std::string out;
    // A Latin-1 byte is its own code point. The cast keeps bytes from 0x80 up from turning
    // negative where char is signed.
    for (const char c : text)
        appendUtf8(static_cast<unsigned char>(c), &out);
    return out;
}

std::string trimmed(std::string_view text) {
    // NUL counts as blank too, so zero bytes around a keyword make no second one of it.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

KeywordPath splitKeyword(std::string_view text, char separator) {
    KeywordPath path;
    std::size_t start = 0;
    // Empty steps are dropped: "Places||Rome|" split at "|" gives Places and Rome. After the last
    // step start is size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string step = trimmed(text.substr(start, end - start));
        if (!step.empty())
            path.push_back(std::move(step));
        start = end + 1;
    }
    return path;
}

// No separator is looked for, so "black/white" stays one step.
KeywordPath flatKeyword(std::string_view text) {
    std::string keyword = trimmed(text);
    return keyword.empty() ? KeywordPath{} : KeywordPath{std::move(keyword)};
}

std::string joined(const KeywordPath& path) {
    std::string text;
    for (const std::string& step : path) {
        if (!text.empty())
            text.push_back('|');
        text += step;
    }
    return text;
}

// The items of an XMP bag or sequence (or of a single text).
std::vector<std::string> xmpItems(const Exiv2::XmpData& xmp, const char* key) {
    std::vector<std::string> items;
    const auto datum = xmp.findKey(Exiv2::XmpKey(key));
    if (datum == xmp.end())
        return items;
    for (long i = 0; i < static_cast<long>(datum->count()); ++i)
        items.push_back(datum->toString(i));
    return items;
}

}  // namespace

bool sameKeyword(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

std::vector<std::string> defaultKeywordExcludes() { return {"Places|*", "People|*"}; }

std::vector<KeywordPath> keywordsOf(const Exiv2::Image& image) {
    std::vector<KeywordPath> keywords;
    std::set<std::string> seen;
    const auto add = [&](KeywordPath path) {
        // The key is the whole folded path: "rome" after "Rome" is dropped, but "Rome" and
        // "Places|Rome" both stay, and buildKeywordTree settles how they meet.
        if (!path.empty() && seen.insert(folded(joined(path))).second)
            keywords.push_back(std::move(path));
    };
    const Exiv2::XmpData& xmp = image.xmpData();
    for (const std::string& item : xmpItems(xmp, "Xmp.dc.subject"))
        add(flatKeyword(item));
    for (const Exiv2::Iptcdatum& datum : image.iptcData()) {
        if (datum.key() != "Iptc.Application2.Keywords")
            continue;
        const std::string text = datum.toString();
        // Bytes that are not valid UTF-8 are read as Latin-1, in which each byte is a character.
        add(flatKeyword(isUtf8(text) ? text : fromLatin1(text)));
    }
    for (const std::string& item : xmpItems(xmp, "Xmp.lr.hierarchicalSubject"))
        add(splitKeyword(item, '|'));
    for (const std::string& item : xmpItems(xmp, "Xmp.digiKam.TagsList"))
        add(splitKeyword(item, '/'));
    return keywords;
}

std::vector<KeywordPath> readPhotoKeywords(const fs::path& photo) {
    try {
        auto image = Exiv2::ImageFactory::open(photo.string());
        // Opening the image does not load its metadata; without this call keywordsOf would find
        // none.
        image->readMetadata();
        return keywordsOf(*image);
    } catch (const std::exception&) {
        return {};  // no metadata to read: a photo without keywords
    }
}

namespace {

// The tree while it is built: nodes in one list, linked by their places in it.
struct Node {
    std::string name;
    std::string path;  // the "|"-joined first spellings from the top
    // Indexes into the photo list given to buildKeywordTree, in the order they were added;
    // photoSet holds the same ones to keep out repeats.
    std::vector<std::size_t> photos;
    std::set<std::size_t> photoSet;
    std::map<std::string, std::size_t> children;  // by folded name
};

struct Builder {
    // Node 0 is the root, without a name or path. Nodes refer to each other by index because
    // push_back may move them, which would break pointers and references.
    std::vector<Node> nodes{Node{}};

    // Finds or adds a child by folded name: "rome" under a parent that has "Rome" gives that node,
    // whose spelling stays. A child of the root gets a path without a leading "|".
    std::size_t child(std::size_t parent, const std::string& name) {
        const std::string key = folded(name);
        const auto found = nodes[parent].children.find(key);
        if (found != nodes[parent].children.end())
            return found->second;
        const std::string path = parent == 0 ? name : nodes[parent].path + "|" + name;
        nodes.push_back(Node{name, path, {}, {}, {}});
        nodes[parent].children.emplace(key, nodes.size() - 1);
        return nodes.size() - 1;
    }

    void addPhoto(std::size_t node, std::size_t photo) {
        if (nodes[node].photoSet.insert(photo).second)
            nodes[node].photos.push_back(photo);
    }
};

bool excluded(const std::string& path, const std::vector<std::string>& excludes) {
    const std::string text = folded(path);
    return std::any_of(excludes.begin(), excludes.end(), [&](const std::string& pattern) {
        // The star matches "|" too, so "Places|*" takes "Places|Rome|Forum" as well as
        // "Places|Rome", but not "Places" itself.
        return ::fnmatch(folded(pattern).c_str(), text.c_str(), 0) == 0;
    });
}

// The node as handed out, or false when nothing of it is left.
bool finish(const Builder& built, std::size_t index, const std::vector<KeywordedPhoto>& photos,
            const std::vector<std::string>& excludes, KeywordNode* out) {
    const Node& node = built.nodes[index];
    // Returning before the children are visited drops everything below an excluded node. The root
    // is not tested, since a pattern of "*" would match its empty path.
    if (index != 0 && excluded(node.path, excludes))
        return false;
    out->name = node.name;
    // Flat words are added in a later pass, so a node may hold photo 4 before photo 1; sorting
    // brings back the order of the list.
    std::vector<std::size_t> order = node.photos;
    std::sort(order.begin(), order.end());
    for (const std::size_t photo : order)
        out->photos.push_back(photos[photo].photo);
    for (const auto& [key, child] : node.children) {  // the map sorts them by folded name
        KeywordNode kept;
        if (finish(built, child, photos, excludes, &kept))
            out->children.push_back(std::move(kept));
    }
    // A node stays if it has a photo or a child that stayed. With "Places|*" excluded, "Places"
    // goes too unless a photo is on it directly; the root stays even when empty.
    return index == 0 || !out->photos.empty() || !out->children.empty();
}

}  // namespace

KeywordNode buildKeywordTree(const std::vector<KeywordedPhoto>& photos, const std::vector<std::string>& excludes) {
    Builder built;
    const auto cleanPath = [](const KeywordPath& path) {
        KeywordPath clean;
        for (const std::string& step : path)
            if (!step.empty())
                clean.push_back(step);
        return clean;
    };
    // The hierarchies first, so that every flat keyword finds them whatever the order.
    for (std::size_t i = 0; i < photos.size(); ++i) {
        for (const KeywordPath& raw : photos[i].keywords) {
            const KeywordPath path = cleanPath(raw);
            if (path.size() < 2)
                continue;
            // The photo goes on the node of the last step alone: "Animals|Birds|Owl" makes three
            // nodes and puts it on Owl.
            std::size_t node = 0;
            for (const std::string& step : path)
                node = built.child(node, step);
            built.addPhoto(node, i);
        }
    }
    // Filled between the two passes, so it knows just the nodes that paths made. One name may
    // stand in several places, hence a list for each.
    std::map<std::string, std::vector<std::size_t>> hierarchyNodes;  // by folded name
    for (std::size_t n = 1; n < built.nodes.size(); ++n)
        hierarchyNodes[folded(built.nodes[n].name)].push_back(n);

    for (std::size_t i = 0; i < photos.size(); ++i) {
        // A flat word that repeats a step of the photo's own paths is skipped. With
        // "Animals|Birds|Owl" and a flat "Birds", the photo would else be on Birds as well as on
        // Owl, and on other nodes of that name.
        std::set<std::string> ownSteps;
        for (const KeywordPath& raw : photos[i].keywords) {
            const KeywordPath path = cleanPath(raw);
            if (path.size() >= 2)
                for (const std::string& step : path)
                    ownSteps.insert(folded(step));
        }
        for (const KeywordPath& raw : photos[i].keywords) {
            const KeywordPath path = cleanPath(raw);
            if (path.size() != 1)
                continue;
            const std::string key = folded(path.front());
            if (ownSteps.count(key) > 0)
                continue;
            const auto named = hierarchyNodes.find(key);
            if (named != hierarchyNodes.end()) {
                // A flat "Paris" goes on both "France|Paris" and "Texas|Paris", as nothing tells
                // which is meant. If such a node is excluded, the photo is dropped along with it.
                for (const std::size_t node : named->second)
                    built.addPhoto(node, i);
            } else {
                // No path uses the word, so it becomes a node at the top; later photos with the
                // same word find it through child.
                built.addPhoto(built.child(0, path.front()), i);
            }
        }
    }
    KeywordNode root;
    finish(built, 0, photos, excludes, &root);
    return root;
}
