// Text files as the tool reads them whole: a theme's template, an album.txt,
// a control file it wrote, a sidecar. The request path reads its files
// through the line reader instead, in blocks and without allocating.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The file's bytes, at most `limit` of them (what lies beyond is not read);
// none when it cannot be opened or a read fails.
std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         std::uintmax_t limit = std::numeric_limits<std::uintmax_t>::max());

// The lines of a text, each without its newline: a last line without one
// counts, a newline at the very end starts no line of its own, and an empty
// text has none. The views point into `text`.
std::vector<std::string_view> splitLines(std::string_view text);
