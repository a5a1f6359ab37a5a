// The files and folders the owner keeps out of a run: a .galleryignore in
// any folder of photos lists them, one pattern a line, relative to that
// folder and matched as fnmatch with FNM_PATHNAME matches (a '*' stays
// within one folder); a pattern that ends in '/' names folders only, a line
// that starts with '#' is a comment, and there is no negation. What they
// name is not read: no photo, clip, sidecar or album.txt of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

constexpr char ignoreFileName[] = ".galleryignore";

struct IgnoreScope {
    std::string folder;  // inside the photo folder, '/' between folders; "" for the top
    std::vector<std::string> patterns;
};

// The scopes of the folders a walk stands in, the outermost first.
using IgnoreRules = std::vector<IgnoreScope>;

// The patterns of a .galleryignore's text, comments and blank lines left out.
std::vector<std::string> parseIgnoreText(std::string_view text);

// The scope of the .galleryignore in `folder` (at `path` in the photo
// folder), when it has one; "" or why it could not be read (nothing in that
// folder is then ignored).
[[nodiscard]] std::string readIgnoreFile(const std::filesystem::path& folder, const std::string& path,
                                         IgnoreScope* scope);

// Whether the entry at `path` (inside the photo folder) is one the rules name.
bool isIgnored(const IgnoreRules& rules, const std::string& path, bool isFolder);
