/*
 * Reads patterns out of an ignore file's text and tests paths against them. readIgnoreFile fills
 * one scope through parseIgnoreText, and isIgnored goes through a list of such scopes, cutting
 * each scope's folder off the path before fnmatch sees it. The first match in any scope decides,
 * so an inner scope can add to an outer one but not undo it.
 */
#include "make/ignore_rules.h"

#include <fnmatch.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "check/text_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t ignoreFileLimit = std::uintmax_t{64} * 1024;

// Drops '\r' too, so a CRLF file gives the same patterns. The result is a view into `text` and
// lives no longer than it.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

}  // namespace

std::vector<std::string> parseIgnoreText(std::string_view text) {
    std::vector<std::string> patterns;
    for (const std::string_view raw : splitLines(text)) {
        std::string_view line = trimmed(raw);
        if (line.empty() || line.starts_with('#'))
            continue;
        // Patterns are relative to their folder: a leading '/' says no more.
        while (line.starts_with('/'))
            line.remove_prefix(1);
        // A line of slashes alone is empty by now and gives no pattern.
        if (!line.empty() && line != "/")
            patterns.emplace_back(line);
    }
    return patterns;
}

std::string readIgnoreFile(const fs::path& folder, const std::string& path, IgnoreScope* scope) {
    const fs::path file = folder / ignoreFileName;
    std::error_code error;
    // The link itself is looked at, not its target: a dangling link counts as a file that is there
    // and goes on to the read.
    if (!fs::exists(fs::symlink_status(file, error)))
        return "";
    const std::optional<std::string> text = readWholeFile(file, ignoreFileLimit);
    if (!text)
        return "cannot read " + file.string() + "; nothing in its folder is ignored";
    scope->folder = path;
    scope->patterns = parseIgnoreText(*text);
    return "";
}

bool isIgnored(const IgnoreRules& rules, const std::string& path, bool isFolder) {
    for (const IgnoreScope& scope : rules) {
        // The added '/' keeps a scope of "trip" from reaching into "trip2".
        if (!scope.folder.empty() && !path.starts_with(scope.folder + "/"))
            continue;
        // With the scope "2023/trip", "2023/trip/raw/a.jpg" becomes "raw/a.jpg"; the + 1 passes
        // the slash.
        const std::string inside = scope.folder.empty() ? path : path.substr(scope.folder.size() + 1);
        for (const std::string& pattern : scope.patterns) {
            const bool folderOnly = pattern.ends_with('/');
            if (folderOnly && !isFolder)
                continue;
            // Paths come without an ending slash, so the pattern must lose its own to match.
            const std::string bare = folderOnly ? pattern.substr(0, pattern.size() - 1) : pattern;
            if (::fnmatch(bare.c_str(), inside.c_str(), FNM_PATHNAME) == 0)
                return true;
        }
    }
    return false;
}
