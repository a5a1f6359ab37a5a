#include "make/gallery_output.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "make/control_writer.h"
#include "make/part_file.h"
#include "make/video_clip.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t descriptionRoom = fieldTextMax;

// Bytes of the UTF-8 character that starts at `at`; a stray byte counts alone.
std::size_t characterLength(std::string_view text, std::size_t at) {
    std::size_t length = 1;
    // Continuation bytes have the top bits 10, so c3 a9 followed by 21 gives a length of 2.
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xc0) == 0x80)
        ++length;
    return length;
}

// Bytes of what cannot be cut in an HTML text at `at`: a tag, an entity,
// else a character.
std::size_t htmlPieceLength(std::string_view text, std::size_t at) {
    if (text[at] == '<') {
        const std::size_t end = text.find('>', at);
        return end == std::string_view::npos ? text.size() - at : end + 1 - at;
    }
    if (text[at] == '&') {
        std::size_t end = at + 1;
        while (end < text.size() && end - at < 32 &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '#'))
            ++end;
        if (end < text.size() && text[end] == ';' && end > at + 1)
            return end + 1 - at;
    }
    return characterLength(text, at);
}

// A tag of an HTML description with its attribute values in single quotes:
// the description may stand inside a double-quoted attribute (an alt, a
// meta content) and still be markup on the page.
std::string singleQuotedTag(std::string_view tag) {
    std::string out;
    char quote = 0;
    for (const char c : tag) {
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
            out += '\'';
        } else if (quote != 0 && c == quote) {
            quote = 0;
            out += '\'';
        } else if (quote != 0 && c == '\'') {
            out += "&#39;";
        } else if (quote != 0 && c == '"') {
            out += "&quot;";
        } else {
            out += c;
        }
    }
    return out;
}

// An HTML piece as stored: a tag with single quotes, text with its double quotes as &quot;.
std::string storedHtmlPiece(std::string_view piece) {
    if (piece.starts_with("<") && !piece.starts_with("<!--"))
        return singleQuotedTag(piece);
    if (piece == "\"")
        return "&quot;";
    return std::string(piece);
}

std::string widthLabel(const ImageSize& size) { return std::to_string(size.width) + "w"; }

// A download's label from the strings' pattern: "Full size (W × H)", with a
// clip's length or a file's size where the pattern names them.
std::string sizeLabel(const ThemeStrings& strings, std::string_view key, const ImageSize& size,
                      std::string_view moreWord = "", std::string more = "") {
    // Sizes in pixels stand as digits alone, in every language.
    std::vector<std::pair<std::string_view, std::string>> words{{"w", std::to_string(size.width)},
                                                                {"h", std::to_string(size.height)}};
    if (!moreWord.empty())
        words.emplace_back(moreWord, std::move(more));
    return fillWords(themeText(strings, key), words);
}

// A clip's downloads: the web copy and the original (or, without one, the
// poster), then the poster up to the clip slot, which repeats the web copy.
// The texts hold views of `labels`, which the caller keeps.
struct ClipLabels {
    std::string video;
    std::string poster;
    std::string original;
};

void clipDownloads(const GalleryMedia& photo, const ThemeStrings& strings, ClipLabels* labels, PhotoTexts* texts) {
    labels->video = sizeLabel(strings, "download.video", photo.clipSize, "duration", durationText(photo.duration));
    labels->original =
        sizeLabel(strings, "download.original", photo.sizes.full, "size", byteSizeText(photo.originalBytes, strings));
    labels->poster = widthLabel(photo.sizes.web);
    // The poster is the clip's one picture: every width of the large view is it.
    for (const DownloadSlot slot : {smallSlot, middleSlot, largeSlot}) {
        texts->labels[slot] = labels->poster;
        texts->urls[slot] = photo.webReference;
    }
    texts->labels[webSlot] = labels->video;
    texts->urls[webSlot] = photo.clipReference;
    if (!photo.originalReference.empty()) {
        texts->labels[fullSlot] = labels->original;
        texts->urls[fullSlot] = photo.originalReference;
    }
    texts->labels[smallThumbSlot] = thumbDensityLabel;
    texts->urls[smallThumbSlot] = photo.thumbReference;
    texts->labels[factsSlot] = emptySlotLabel;
    texts->urls[factsSlot] = photo.webReference;
    texts->labels[clipSlot] = labels->video;
    texts->urls[clipSlot] = photo.clipReference;
    // The thumbnail is the poster so that a hidden cell's player fetches
    // nothing the grid has not: it carries the play mark and the duration.
    texts->labels[posterSlot] = "poster";
    texts->urls[posterSlot] = photo.thumbReference;
}

}  // namespace

std::string byteSizeText(std::uintmax_t bytes, const ThemeStrings& strings) {
    const double megabytes = static_cast<double>(bytes) / 1e6;
    const auto size = [&](std::string_view key, double value, int decimals) {
        return fillWords(themeText(strings, key), {{"n", numberText(strings, value, decimals)}});
    };
    if (megabytes >= 10)
        return size("size.megabytes", megabytes, 0);
    if (megabytes >= 1)
        return size("size.megabytes", megabytes, 1);
    return size("size.kilobytes", std::max(1.0, static_cast<double>(bytes) / 1e3), 0);
}

std::string storedDescription(std::string_view raw, bool isHtml, std::size_t room, bool* cut) {
    std::string clean(raw);
    for (char& c : clean)
        if (isControlByte(static_cast<unsigned char>(c)))
            c = ' ';
    std::string stored;
    *cut = false;
    for (std::size_t at = 0; at < clean.size();) {
        const std::size_t length = isHtml ? htmlPieceLength(clean, at) : characterLength(clean, at);
        const std::string_view piece = std::string_view(clean).substr(at, length);
        const std::string written = isHtml ? storedHtmlPiece(piece) : escapeHtml(piece);
        if (stored.size() + written.size() > room) {
            *cut = true;
            break;
        }
        stored += written;
        at += length;
    }
    // Spaces the cut or the control bytes left at the end show nothing.
    while (!stored.empty() && stored.back() == ' ')
        stored.pop_back();
    return stored;
}

bool comesBefore(PhotoOrder order, const std::string& aDate, const std::string& aName, const std::string& bDate,
                 const std::string& bName) {
    switch (order) {
    case PhotoOrder::Name: return aName < bName;
    case PhotoOrder::NameDesc: return bName < aName;
    case PhotoOrder::Date:
    case PhotoOrder::DateDesc: break;
    }
    // EXIF dates ("YYYY:MM:DD HH:MM:SS") sort as text; the undated come last either way.
    const bool aDated = !aDate.empty();
    const bool bDated = !bDate.empty();
    if (aDated != bDated)
        return aDated;
    if (aDate != bDate)
        return order == PhotoOrder::Date ? aDate < bDate : bDate < aDate;
    return aName < bName;
}

void sortPhotos(std::vector<GalleryMedia>* photos, PhotoOrder order) {
    std::stable_sort(photos->begin(), photos->end(), [order](const GalleryMedia& a, const GalleryMedia& b) {
        return comesBefore(order, a.dateTaken, a.relative, b.dateTaken, b.relative);
    });
}

namespace {

// Lines 1 to 5, the photo lines, the blank line and the stamp.
std::string wholeControlFile(const std::string& name, const ControlFileNames& files, const std::string& lines,
                             int photoCount) {
    const std::string ownName = quoteToken(name).value_or(name);
    std::string text = ownName + "\n";
    // The loader keeps one slot of the table spare.
    text += std::to_string(photoCount + 1) + "\n";
    text += quoteToken(files.master).value_or(files.master) + "\n" + quoteToken(files.error).value_or(files.error) +
            "\n" + quoteToken(files.log).value_or(files.log) + "\n";
    text += lines;
    text += "\n";
    text += makerStampLine(text);
    return text;
}

}  // namespace

std::string collectionLogName(const std::filesystem::path& out) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(out / accessLogName, error)))
        return accessLogName;
    return std::string(logFolderName) + "/" + accessLogName;
}

ControlFileText composeIndexFile(const std::string& name, const std::vector<IndexEntry>& entries,
                                 const ControlFileNames& files) {
    ControlFileText result;
    std::string lines;
    for (const IndexEntry& entry : entries) {
        PhotoTexts texts{};
        texts.thumbnail = entry.thumbReference;
        texts.image = entry.webReference;
        texts.downloadCount = 1;
        texts.labels[0] = entry.title;
        texts.urls[0] = entry.target;
        texts.description = entry.description;
        const std::optional<std::string> line = photoLine(texts);
        if (!line) {
            result.warnings.push_back(entry.title + ": the index entry does not fit a control file; left out");
            result.leftOut.push_back(entry.title);
            continue;
        }
        lines += *line;
        lines += '\n';
        ++result.photoCount;
    }
    result.text = wholeControlFile(name, files, lines, result.photoCount);
    return result;
}

ControlFileText composeControlFile(const std::string& name, const std::vector<GalleryMedia>& photos,
                                   const ThemeStrings& strings, const ControlFileNames& files) {
    ControlFileText result;
    std::string lines;
    for (const GalleryMedia& photo : photos) {
        const std::string web = sizeLabel(strings, "download.web", photo.sizes.web);
        // A JPEG made from the photo says so: "Full size (JPEG, W × H)".
        const std::string full =
            sizeLabel(strings, photo.originalAsJpeg ? "download.full-jpeg" : "download.full", photo.sizes.full);
        PhotoTexts texts{};
        texts.thumbnail = photo.thumbReference;
        texts.image = photo.webReference;
        const auto slot = [&](DownloadSlot at, std::string_view label, std::string_view url) {
            texts.labels[at] = label;
            texts.urls[at] = url;
        };
        const std::string widths[] = {widthLabel(photo.sizes.small), widthLabel(photo.sizes.web),
                                      widthLabel(photo.sizes.large)};
        slot(webSlot, web, photo.webReference);
        if (photo.originalReference.empty())
            slot(fullSlot, emptySlotLabel, photo.webReference);
        else
            slot(fullSlot, full, photo.originalReference);
        slot(smallSlot, widths[0], photo.smallReference);
        slot(middleSlot, widths[1], photo.webReference);
        slot(largeSlot, widths[2], photo.largeReference);
        slot(smallThumbSlot, thumbDensityLabel, photo.smallThumbReference);
        bool factsCut = false;
        const std::string facts = storedDescription(photo.facts, false, descriptionRoom, &factsCut);
        if (!facts.empty())
            slot(factsSlot, facts, photo.webReference);
        // What the line holds when it is too long for all of it: without the
        // facts, then with the two links alone (the page then shows the web
        // size in every width).
        std::int32_t counts[] = {facts.empty() ? smallThumbSlot + 1 : factsSlot + 1, smallThumbSlot + 1,
                                 fullSlot + 1};
        ClipLabels clipLabels;
        if (photo.kind == MediaKind::Clip) {
            clipDownloads(photo, strings, &clipLabels, &texts);
            // A clip's line must reach its web copy's slot to play in the
            // page; too long for that, it keeps its two downloads.
            counts[0] = posterSlot + 1;
            counts[1] = fullSlot + 1;
        }

        // The description takes what room the field and the line leave it.
        bool cut = false;
        std::string description;
        std::optional<std::string> line;
        for (const std::int32_t count : counts) {
            texts.downloadCount = count;
            description = storedDescription(photo.description, photo.descriptionIsHtml, descriptionRoom, &cut);
            texts.description = description;
            line = photoLine(texts);
            while (!line && !description.empty()) {
                const std::size_t room = description.size() > 16 ? description.size() - 16 : 0;
                description = storedDescription(photo.description, photo.descriptionIsHtml, room, &cut);
                texts.description = description;
                line = photoLine(texts);
            }
            if (line)
                break;
        }
        if (!line) {
            result.warnings.push_back(photo.relative +
                                      ": its name makes a reference longer than a control file holds; skipped");
            result.leftOut.push_back(photo.relative);
            continue;
        }
        if (cut)
            result.warnings.push_back(photo.relative + ": description cut to " + std::to_string(description.size()) +
                                      " bytes");
        lines += *line;
        lines += '\n';
        ++result.photoCount;
    }

    std::string text = wholeControlFile(name, files, lines, result.photoCount);
    result.text = std::move(text);
    return result;
}

std::string writeFileAtomically(const fs::path& target, std::string_view bytes) {
    PartFile file(target);
    {
        std::ofstream stream(file.part, std::ios::binary | std::ios::trunc);
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        stream.close();
        if (!stream)
            return "cannot write " + file.part.string();
    }
    return commitPart(&file);
}
