// A photo collection as a tree of albums: every folder under the photo
// folder that holds photos, itself or further down, with its own photos and
// what its album.txt says about it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "make/media_file.h"

// What a folder's album.txt says: line 1 the title, a line "cover: NAME"
// the cover photo, a line "unlisted" (anywhere) keeps the album off the
// site's pages, every other line the description.
struct AlbumText {
    std::string title;        // empty: the folder's name
    std::string description;  // lines joined by spaces
    std::string cover;        // a photo's name in the folder (or below it); empty: the first in the album's order
    bool unlisted = false;    // in no index, under a name no visitor guesses; its link is the owner's to give
};

constexpr char unlistedWord[] = "unlisted";

struct AlbumFolder {
    std::string path;                   // inside the photo folder, '/' between folders; "" for the top
    std::string name;                   // the folder's own name
    std::vector<MediaFile> media;       // its own photos and clips, by name; `relative` holds the path from the top
    std::vector<std::size_t> children;  // sub-albums, as positions in the walk's list, by name
    std::optional<std::size_t> parent;  // none for the top
    AlbumText text;
    // An album by keyword (gallery make --tags): its photos lie in other
    // folders, and it has no folder of its own in the photo folder.
    bool byKeyword = false;
    // Its own album.txt, or that of an album it lies in, says "unlisted".
    bool unlisted = false;
};

// Reads album.txt's text.
AlbumText parseAlbumText(std::string_view text);

// Whether a photo or clip (its name in the photo folder) lies in an
// unlisted album, at any depth; what a page for many albums asks before it
// shows one.
bool isInUnlistedAlbum(const std::vector<AlbumFolder>& folders, std::string_view relative);

// The folders of the collection in walk order (a parent before its
// children, the top first). Folders without photos anywhere below are left
// out; a link to a folder is followed when it leads inside `top` and not
// back into a folder it lies in (which would never end). `notes` gets one
// line for each link not followed. What a .galleryignore names is passed
// over and counted in `ignored`. "" or what stopped the walk.
[[nodiscard]] std::string walkCollection(const std::filesystem::path& top, std::vector<AlbumFolder>* folders,
                                         std::vector<std::string>* notes, int* ignored = nullptr);
