/*
 * Reads a file whole into a string and cuts a text into lines, whose views last only as long as
 * that text.
 */
#include "check/text_file.h"

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

std::optional<std::string> readWholeFile(const fs::path& file, std::uintmax_t limit) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    // Read in pieces, so that the limit is a bound and never a size to allocate.
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        // With a limit of 70000 the second read asks for only 4464 bytes.
        const std::uintmax_t want = std::min<std::uintmax_t>(sizeof buffer, limit - bytes.size());
        stream.read(buffer, static_cast<std::streamsize>(want));
        // A short last read fails the stream yet still delivers bytes, so they are appended before
        // the test.
        bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
        if (!stream)
            break;
    }
    // Reaching the end sets eof and fail but not bad.
    if (stream.bad())
        return std::nullopt;
    return bytes;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // For "a\n" this gives 2, the size, so no empty line follows.
        start = end + 1;
    }
    return lines;
}
