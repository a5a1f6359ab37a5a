#include "make/control_writer.h"

#include <array>
#include <cstdio>

#include "gallery/control_file.h"

namespace {

constexpr std::string_view checksumWord = "; checksum ";
constexpr int checksumDigits = 16;

// Bytes the reader drops or stops at: a token cannot hold them.
constexpr bool isUnstorable(char c) { return c == '\n' || c == '\r' || c == endOfTextByte; }

constexpr bool isReferenceSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

constexpr char hexDigits[] = "0123456789ABCDEF";

// FNV-1a: enough to notice an edit; nothing here guards against forgery.
std::uint64_t checksumOf(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

void appendToken(std::string* line, std::string_view text, bool* ok) {
    std::optional<std::string> token = quoteToken(text);
    if (!token) {
        *ok = false;
        return;
    }
    if (!line->empty())
        *line += ' ';
    *line += *token;
}

constexpr std::string_view templateStampPrefix = "<!-- gallery make";
constexpr std::string_view templateStampEnd = " -->\n";

// The last line of `bytes` that starts with `prefix`; npos when none.
std::size_t lastLineStartingWith(std::string_view bytes, std::string_view prefix) {
    for (std::size_t at = bytes.rfind(prefix); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : bytes.rfind(prefix, at - 1)) {
        if (at == 0 || bytes[at - 1] == '\n')
            return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::string checksumText(std::string_view bytes) {
    std::array<char, checksumDigits + 1> text{};
    std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(checksumOf(bytes)));
    return std::string(text.data(), checksumDigits);
}

std::string templateStampLine(std::string_view writtenBefore) {
    return std::string(templateStampPrefix) + std::string(checksumWord) + checksumText(writtenBefore) +
           std::string(templateStampEnd);
}

StampCheck checkTemplateStamp(std::string_view fileBytes) {
    const std::size_t start = lastLineStartingWith(fileBytes, templateStampPrefix);
    if (start == std::string_view::npos)
        return StampCheck::NoStamp;
    return fileBytes.substr(start) == templateStampLine(fileBytes.substr(0, start)) ? StampCheck::Unchanged
                                                                                    : StampCheck::Edited;
}

std::optional<std::string> quoteToken(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(fieldTextMax))
        return std::nullopt;
    bool needsQuotes = text.empty() || text.front() == '"';
    for (const char c : text) {
        if (isUnstorable(c))
            return std::nullopt;
        if (c == ' ')
            needsQuotes = true;
    }
    if (!needsQuotes)
        return std::string(text);

    // Inside quotes a backslash escapes the next character, so both of the
    // characters that end or escape are escaped; a backslash before "n" is
    // then an escaped backslash and the pair cannot be read as one.
    std::string token;
    token.reserve(text.size() + 2);
    token += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            token += '\\';
        token += c;
    }
    token += '"';
    return token;
}

bool holdsControlByte(std::string_view text) {
    for (const char c : text)
        if (isControlByte(static_cast<unsigned char>(c)))
            return true;
    return false;
}

std::string encodeReference(std::string_view path) {
    std::string encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (isReferenceSafe(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hexDigits[byte >> 4];
            encoded += hexDigits[byte & 0x0f];
        }
    }
    return encoded;
}

std::string escapeHtml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

std::optional<std::string> photoLine(const PhotoTexts& photo) {
    if (photo.thumbnail.empty() || photo.image.empty() || photo.downloadCount < 0 ||
        photo.downloadCount > maxDownloads)
        return std::nullopt;
    bool ok = true;
    std::string line;
    appendToken(&line, photo.thumbnail, &ok);
    appendToken(&line, photo.image, &ok);
    line += ' ';
    line += static_cast<char>('0' + photo.downloadCount);
    for (std::int32_t i = 0; i < photo.downloadCount; ++i) {
        if (photo.labels[i].empty() || photo.urls[i].empty())
            return std::nullopt;
        appendToken(&line, photo.labels[i], &ok);
        appendToken(&line, photo.urls[i], &ok);
    }
    // An empty plain token would be no token; quoting keeps the column visible.
    if (photo.description.empty())
        line += " \"\"";
    else
        appendToken(&line, photo.description, &ok);
    if (!ok || line.size() > static_cast<std::size_t>(controlLineMax))
        return std::nullopt;
    return line;
}

std::string makerStampLine(std::string_view writtenBefore) {
    return std::string(makerStampPrefix) + std::string(checksumWord) + checksumText(writtenBefore) + "\n";
}

StampCheck checkMakerStamp(std::string_view fileBytes) {
    // The stamp is the last line that starts with the prefix.
    const std::size_t start = lastLineStartingWith(fileBytes, makerStampPrefix);
    if (start == std::string_view::npos)
        return StampCheck::NoStamp;
    const std::string_view before = fileBytes.substr(0, start);
    // The whole file must be what was written: bytes before the stamp, the
    // stamp line as it was made, and nothing after it.
    return fileBytes.substr(start) == makerStampLine(before) ? StampCheck::Unchanged : StampCheck::Edited;
}
