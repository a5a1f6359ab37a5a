#include "render/tags.h"
#include "render/tags_internal.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "gallery/gallery_state.h"
#include "support/request_channel.h"
#include "support/text.h"
#include "support/version.h"

const char copyrightNotice[] = "Copyright 2026 the photo gallery page generator authors. All rights reserved.";

namespace {

// Paging values are 32-bit; sums of two of them are formed in 64 bits and
// brought back into range, so extreme requests still yield a number.
constexpr std::int32_t clampToInt32(std::int64_t value) {
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// In decimal, as "%i" writes it; the digits are laid down from the end.
void writeNumber(std::int64_t value) {
    const std::int32_t number = clampToInt32(value);
    std::uint32_t magnitude =
        number < 0 ? 0u - static_cast<std::uint32_t>(number) : static_cast<std::uint32_t>(number);
    char digits[12];
    char* at = digits + sizeof digits;
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0)
        *--at = '-';
    writeResponse(at, static_cast<std::size_t>(digits + sizeof digits - at));
}

// A fixed text, its length known where it is written.
template <std::size_t size>
void writeLiteral(const char (&text)[size]) {
    writeResponse(text, size - 1);
}

void writeText(std::string_view text) { writeResponse(text.data(), text.size()); }

// The table position of the photo `pageIndex` places from the page's first
// photo, or -1 when there is no such photo. The position is the exact sum,
// so nothing wraps into the table.
std::int32_t pagePosition(std::int32_t pageIndex) {
    const std::int64_t position = static_cast<std::int64_t>(galleryState.base) + pageIndex;
    if (position < 0 || position >= galleryState.photoCount)
        return -1;
    return static_cast<std::int32_t>(position);
}

// One number; an argument without one counts as 0.
std::int32_t oneArgument(const char* argumentText) {
    std::int32_t n = 0;
    if (scanInteger(argumentText, &n) == 0)
        return 0;
    return n;
}

// Two numbers, or both 0 when either is missing.
void twoArguments(const char* argumentText, std::int32_t* n, std::int32_t* m) {
    *n = 0;
    *m = 0;
    std::int32_t first = 0;
    std::int32_t second = 0;
    const int used = scanInteger(argumentText, &first);
    if (used == 0 || scanInteger(argumentText + used, &second) == 0)
        return;
    *n = first;
    *m = second;
}

// The control file name comes from the request, so markup in it is defused.
void writeControl(const char*, const char*) { writeEscapedText(galleryState.controlFile, fieldSize); }

void writeVersion(const char*, const char*) { writeResponseText(versionText); }

void writeCopyright(const char*, const char*) { writeResponseText(copyrightNotice); }

void writeResult(const char* resultText, const char*) {
    if (resultText != nullptr)
        writeResponseText(resultText);
}

void writeBase(const char*, const char*) { writeNumber(galleryState.base); }

void writeLength(const char*, const char*) { writeNumber(galleryState.length); }

void writeFirst(const char*, const char*) { writeNumber(static_cast<std::int64_t>(galleryState.base) + 1); }

void writeLast(const char*, const char*) {
    writeNumber(static_cast<std::int64_t>(galleryState.base) + galleryState.length);
}

void writeSelected(const char*, const char*) { writeNumber(galleryState.selected); }

// The following page's base while that page has a photo; else this page's.
void writeNext(const char*, const char*) {
    const std::int64_t following = static_cast<std::int64_t>(galleryState.base) + galleryState.length;
    writeNumber(following < galleryState.photoCount ? following : galleryState.base);
}

// Steps back by the requested page length, stopping at the first photo.
void writePrev(const char*, const char*) {
    const std::int64_t preceding = static_cast<std::int64_t>(galleryState.base) - galleryState.pageStep;
    writeNumber(preceding > 0 ? preceding : 0);
}

void writeCount(const char*, const char*) { writeNumber(galleryState.photoCount); }

// A photo text, when its photo exists and it is not empty; nothing else.
void writeIfPresent(std::string_view text) {
    if (!text.empty())
        writeText(text);
}

void writeSelectedPhoto(const char*, const char*) {
    const std::int32_t position = pagePosition(galleryState.selected);
    if (position >= 0)
        writeIfPresent(photoImage(galleryState, position));
}

void writeSelectedDescription(const char*, const char*) {
    const std::int32_t position = pagePosition(galleryState.selected);
    if (position >= 0)
        writeIfPresent(photoDescription(galleryState, position));
}

void writeThumbImg(const char*, const char* argumentText) {
    const std::int32_t position = pagePosition(oneArgument(argumentText));
    if (position < 0)
        return;
    const std::string_view thumbnail = photoThumbnail(galleryState, position);
    if (thumbnail.empty())
        return;
    writeLiteral("<img src=\"");
    writeText(thumbnail);
    writeLiteral("\">");
}

void writeThumb(const char*, const char* argumentText) {
    const std::int32_t position = pagePosition(oneArgument(argumentText));
    if (position >= 0)
        writeIfPresent(photoThumbnail(galleryState, position));
}

void writeDescription(const char*, const char* argumentText) {
    const std::int32_t position = pagePosition(oneArgument(argumentText));
    if (position >= 0)
        writeIfPresent(photoDescription(galleryState, position));
}

// Slot M of the photo N places from the page's first photo; both views are
// empty when there is no such photo or slot.
struct DownloadTexts {
    std::string_view url;
    std::string_view label;
};

DownloadTexts argumentDownload(const char* argumentText) {
    std::int32_t n = 0;
    std::int32_t m = 0;
    twoArguments(argumentText, &n, &m);
    const std::int32_t position = pagePosition(n);
    if (position < 0)
        return {};
    return {downloadUrl(galleryState, position, m), downloadLabel(galleryState, position, m)};
}

void writeDownloadLink(const char*, const char* argumentText) {
    const DownloadTexts link = argumentDownload(argumentText);
    if (link.url.empty() || link.label.empty())
        return;
    writeLiteral("<a href=\"");
    writeText(link.url);
    writeLiteral("\">");
    writeText(link.label);
    writeLiteral("</a>");
}

void writeDownloadPhoto(const char*, const char* argumentText) { writeIfPresent(argumentDownload(argumentText).url); }

void writeDownloadDesc(const char*, const char* argumentText) {
    writeIfPresent(argumentDownload(argumentText).label);
}

}  // namespace

// Tried in this order: a name that begins another ("thumb" in "thumbimg")
// comes after it.
constexpr TagEntry tagVocabulary[tagCount] = {
    {"control", MatchKind::Whole, writeControl},
    {"version", MatchKind::Whole, writeVersion},
    {"copyright", MatchKind::Whole, writeCopyright},
    {"result", MatchKind::Whole, writeResult},
    {"base", MatchKind::Whole, writeBase},
    {"length", MatchKind::Whole, writeLength},
    {"first", MatchKind::Whole, writeFirst},
    {"last", MatchKind::Whole, writeLast},
    {"selected", MatchKind::Whole, writeSelected},
    {"next", MatchKind::Whole, writeNext},
    {"prev", MatchKind::Whole, writePrev},
    {"count", MatchKind::Whole, writeCount},
    {"selectedphoto", MatchKind::Whole, writeSelectedPhoto},
    {"selecteddescription", MatchKind::Whole, writeSelectedDescription},
    {"thumbimg", MatchKind::Prefix, writeThumbImg},
    {"thumb", MatchKind::Prefix, writeThumb},
    {"description", MatchKind::Prefix, writeDescription},
    {"downloadlink", MatchKind::Prefix, writeDownloadLink},
    {"downloadphoto", MatchKind::Prefix, writeDownloadPhoto},
    {"downloaddesc", MatchKind::Prefix, writeDownloadDesc},
};

namespace {

constexpr std::array<int, tagCount> nameLengths = [] {
    std::array<int, tagCount> lengths{};
    for (int i = 0; i < tagCount; ++i)
        lengths[i] = static_cast<int>(std::char_traits<char>::length(tagVocabulary[i].name));
    return lengths;
}();

constexpr bool isSmallLetter(char c) { return c >= 'a' && c <= 'z'; }

// For each small letter, the entries whose names begin with it, in
// vocabulary order; -1 ends a list.
constexpr int mostPerLetter = 4;
using LetterEntries = std::array<std::int8_t, mostPerLetter + 1>;
constexpr std::array<LetterEntries, 26> entriesByLetter = [] {
    std::array<LetterEntries, 26> table{};
    for (LetterEntries& list : table)
        list.fill(-1);
    for (int i = 0; i < tagCount; ++i) {
        LetterEntries& list = table[static_cast<std::size_t>(tagVocabulary[i].name[0] - 'a')];
        std::size_t n = 0;
        while (list[n] != -1)
            ++n;
        list[n] = static_cast<std::int8_t>(i);
    }
    return table;
}();
static_assert(
    [] {
        for (const LetterEntries& list : entriesByLetter)
            if (list[mostPerLetter] != -1)
                return false;
        return true;
    }(),
    "more names begin with one letter than a list holds");
static_assert(
    [] {
        for (const TagEntry& entry : tagVocabulary)
            for (const char* c = entry.name; *c != 0; ++c)
                if (!isSmallLetter(*c))
                    return false;
        return true;
    }(),
    "the letter comparison below needs names of small letters only");

// The first `length` characters of `text` spell `name` in either case. The
// names are all small letters, so a character matches as itself or as its
// capital, and nothing else folds onto a letter.
bool spellsName(const char* text, const char* name, int length) {
    for (int i = 0; i < length; ++i)
        if (text[i] != name[i] && text[i] != name[i] - ('a' - 'A'))
            return false;
    return true;
}

}  // namespace

const TagEntry* matchTag(const char* tagText, const char** argumentText) {
    if (tagText == nullptr)
        return nullptr;
    // Every name begins with a small letter: only the entries of the tag's
    // first letter can match, and most tags are settled by that alone.
    const char first = (tagText[0] >= 'A' && tagText[0] <= 'Z') ? static_cast<char>(tagText[0] + 32) : tagText[0];
    if (!isSmallLetter(first))
        return nullptr;
    const int tagLength = static_cast<int>(std::strlen(tagText));
    for (const std::int8_t i : entriesByLetter[static_cast<std::size_t>(first - 'a')]) {
        if (i < 0)
            break;
        const auto index = static_cast<std::size_t>(static_cast<std::uint8_t>(i));
        const TagEntry& entry = tagVocabulary[index];
        const int nameLength = nameLengths[index];
        if (entry.kind == MatchKind::Whole) {
            if (tagLength != nameLength || !spellsName(tagText, entry.name, nameLength))
                continue;
            if (argumentText != nullptr)
                *argumentText = "";
            return &entry;
        }
        if (tagLength < nameLength || !spellsName(tagText, entry.name, nameLength))
            continue;
        // The one character after the name separates it from the arguments,
        // whatever that character is.
        if (argumentText != nullptr)
            *argumentText = tagLength > nameLength ? tagText + nameLength + 1 : tagText + tagLength;
        return &entry;
    }
    return nullptr;
}

void writeEscapedText(const char* text, int bound) {
    const char* run = text;
    const char* p = run;
    const char* end = text + bound;
    for (; p < end && *p != 0; ++p) {
        const char* reference = nullptr;
        switch (*p) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '"': reference = "&quot;"; break;
        case '\'': reference = "&#39;"; break;
        default: continue;
        }
        writeResponse(run, static_cast<std::size_t>(p - run));
        writeResponseText(reference);
        run = p + 1;
    }
    writeResponse(run, static_cast<std::size_t>(p - run));
}
