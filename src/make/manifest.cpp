/*
 * Keeps a text record of what was published from each photo, clip and album, and works out from it
 * what a later run may skip, must keep or can remove. readManifestStart loads the earlier records
 * into a ManifestStart, which recordedFacts and unlistedNames turn into what the reading of the
 * tree needs. During a run, journalEntry and journalAlbums give the records to note; at its end
 * planManifest compares the old records with the jobs and pages and yields the removals and the
 * new text. Nothing here writes or deletes a file. The writing functions and readManifest share
 * one line format and must change together.
 */
#include "make/manifest.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "check/text_file.h"
#include "make/control_writer.h"
#include "make/album_zips.h"
#include "support/version.h"

namespace fs = std::filesystem;

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";
// A first line that starts with this word and a space but is neither known header is taken for a
// later format, and not for a foreign file.
constexpr char manifestWord[] = "gallery-manifest";

// Tab and newline part the fields and records, so neither may stand in a name, and "%" is escaped
// because it begins an escape. Bytes from 0x80 up pass unchanged, which keeps UTF-8 names
// readable; callers must convert to unsigned char first, or those bytes could be negative and fall
// below 0x20.
bool needsEscape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '%'; }

// Gives -1 for anything but a hex digit. Lower case is read too, though encodeManifestName writes
// upper case.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Empty fields are kept, so a tab followed by another gives an empty field between them, and an
// empty line gives one empty field. The views point into `line`, whose text must outlive them.
std::vector<std::string_view> splitFields(std::string_view line, char separator = '\t') {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find(separator, start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

// Compares the paths by their text alone and follows no links. For the folder out/photos,
// out/photos/a.jpg gives "a.jpg" and is inside, the folder itself gives "." and is not, and out/b
// gives "../b" and is not. Only the first step is looked at, so a path such as
// out/photos/x/../../b would pass: normalize a path that comes from a record before asking.
bool isInside(const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// When a photo made by a version before the manifest was first published:
// its web size's time, else the run's.
std::string madeBefore(const MediaJob& job, const FileView& files, const std::string& runStarted) {
    const std::optional<fs::file_time_type> time = files.modified(job.pictures.web);
    if (!time)
        return runStarted;
    return utcStamp(std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(*time)));
}


template <typename Number>
bool readNumber(std::string_view digits, Number* value) {
    // The digits must reach to the end of the text: "12px" stops at "p" and is refused, as is an
    // empty text.
    const char* end = digits.data() + digits.size();
    return !digits.empty() && std::from_chars(digits.data(), end, *value).ptr == end;
}

// Takes what appendSize writes: "1600x1200" gives width 1600 and height 1200. "1600" has no "x"
// and "1x2x3" leaves "2x3" for the height, so both are refused. The width may already be set when
// the height is refused.
bool readSize(std::string_view text, ImageSize* size) {
    const std::size_t x = text.find('x');
    return x != std::string_view::npos && readNumber(text.substr(0, x), &size->width) &&
           readNumber(text.substr(x + 1), &size->height);
}

// A photo's keywords in one field: paths between ",", steps between "|",
// each step's own "|" and "," written as %XX like the control bytes.
std::string keywordsText(const std::vector<KeywordPath>& keywords) {
    std::string text;
    for (const KeywordPath& path : keywords) {
        if (!text.empty())
            text += ',';
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (i > 0)
                text += '|';
            // The general escape comes first, so a "%7C" that really stands in a keyword has
            // become "%257C" and is not mistaken for a "|" afterwards.
            for (const char c : encodeManifestName(path[i]))
                text += c == '|' ? "%7C" : c == ',' ? "%2C" : std::string(1, c);
        }
    }
    return text;
}

// Splits first and decodes each step last; the other way round, an escaped "," or "|" would part a
// keyword. "Places|Rome%2C IT,Trees" gives two paths, Places then "Rome, IT", and Trees. The empty
// text is answered early because splitFields would make one path with one empty step of it.
std::vector<KeywordPath> keywordsFrom(std::string_view text) {
    std::vector<KeywordPath> keywords;
    if (text.empty())
        return keywords;
    for (const std::string_view path : splitFields(text, ',')) {
        KeywordPath steps;
        for (const std::string_view step : splitFields(path, '|'))
            steps.push_back(decodeManifestName(step));
        keywords.push_back(std::move(steps));
    }
    return keywords;
}

// The fields of a photo's facts, by name; a record's fields are put in
// their slots as they are read, a later one of a name in place of an
// earlier.
constexpr const char* factNames[] = {"size",  "mtime", "ctime",   "inode", "shape",    "full",     "web",     "small",
                                     "large", "taken", "caption", "exif",  "location", "readable", "keywords"};
// The slots of FactFields follow factNames by index. readFacts wants every slot filled, so a name
// added to the list without being written by appendSourceRecord would make each record incomplete
// and have all photos read again.
constexpr std::size_t factCount = std::size(factNames);
using FactFields = std::array<std::optional<std::string_view>, factCount>;

// A name not in the list is passed over without a word, so an unknown field does not spoil its
// record.
void putFact(FactFields* fields, std::string_view name, std::string_view value) {
    for (std::size_t i = 0; i < factCount; ++i)
        if (name == factNames[i]) {
            (*fields)[i] = value;
            return;
        }
}

// A photo's facts from the fields of its record; the stamp stays unknown
// when one of them is missing or unreadable, so that the photo is read.
void readFacts(const FactFields& fields, ManifestEntry* entry) {
    // Looks a slot up by its name. A name missing from factNames would give an empty optional,
    // which the code below dereferences unasked, so the names used here must be in that list.
    const auto field = [&](std::string_view name) {
        for (std::size_t i = 0; i < factCount; ++i)
            if (name == factNames[i])
                return fields[i];
        return std::optional<std::string_view>();
    };
    for (const std::optional<std::string_view>& value : fields)
        if (!value)
            return;
    // Filled apart from the entry and put in place at the very end. The sizes go straight into the
    // entry, so after an early return some may be set; what counts is stamp.known, which the users
    // of these facts ask first.
    SourceStamp stamp;
    PhotoSizes& sizes = entry->sizes;
    if (!readNumber(*field("size"), &stamp.size) || !readNumber(*field("mtime"), &stamp.modifiedNs) ||
        !readNumber(*field("ctime"), &stamp.changedNs) || !readNumber(*field("inode"), &stamp.inode) ||
        !readSize(*field("full"), &sizes.full) || !readSize(*field("web"), &sizes.web) ||
        !readSize(*field("small"), &sizes.small) || !readSize(*field("large"), &sizes.large))
        return;
    PhotoMetadata& metadata = entry->metadata;
    metadata.dateTaken = decodeManifestName(*field("taken"));
    metadata.description = decodeManifestName(*field("caption"));
    metadata.facts = decodeManifestName(*field("exif"));
    // Anything other than "1" reads as false.
    metadata.hasLocation = *field("location") == "1";
    metadata.readable = *field("readable") == "1";
    metadata.keywords = keywordsFrom(*field("keywords"));
    entry->shape = std::string(*field("shape"));
    stamp.known = true;
    entry->stamp = stamp;
}

// Only a name as a run draws it goes into a path: any other is drawn anew.
bool isUnguessableName(std::string_view name) {
    // The length and the narrow alphabet rule out "/" and "..", so a secret edited by hand cannot
    // lead out of its folder. A refused one is left empty, and unlistedNames then does not pass it
    // on.
    return name.size() == 32 && std::all_of(name.begin(), name.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string isOrAreText(int count) { return std::to_string(count) + (count == 1 ? " is" : " are"); }

}  // namespace

// Makes a name fit for one field of a record: "50%" followed by a tab and "a" becomes "50%25%09a".
// decodeManifestName gives the same bytes back.
std::string encodeManifestName(std::string_view name) {
    std::string text;
    text.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (needsEscape(byte)) {
            text += '%';
            text += hexDigits[byte >> 4];
            text += hexDigits[byte & 0xf];
        } else {
            text += c;
        }
    }
    return text;
}

std::string decodeManifestName(std::string_view text) {
    std::string name;
    name.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands, so "50%" stays "50%". The
        // bound lets an escape end exactly at the end of the text.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            name += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            name += text[i];
        }
    }
    return name;
}

namespace {

// The same escapes as encodeManifestName, written straight into the line without a string in
// between. The two must agree: a "removed" record is written with the other one and has to name
// the same source.
void appendEncoded(std::string* line, std::string_view name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (needsEscape(byte)) {
            *line += '%';
            *line += hexDigits[byte >> 4];
            *line += hexDigits[byte & 0xf];
        } else {
            *line += c;
        }
    }
}

void appendNumber(std::string* line, std::uint64_t value) {
    // The longest 64-bit number takes 20 characters, a minus sign included, so 24 are enough and
    // the result of to_chars need not be checked.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    line->append(digits, end);
}

void appendNumber(std::string* line, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    line->append(digits, end);
}

// The counterpart of readSize: the width, an "x" and the height, with no spaces.
void appendSize(std::string* line, const ImageSize& size) {
    appendNumber(line, static_cast<std::int64_t>(size.width));
    *line += 'x';
    appendNumber(line, static_cast<std::int64_t>(size.height));
}

// A source's record appended to `line`, so that the whole manifest is
// written into one buffer.
void appendSourceRecord(std::string* line, const ManifestEntry& entry) {
    *line += "source\t";
    // The name is encoded because it may hold a tab or a newline. The fields published, shape,
    // feed and updated go in as they stand, so their values must hold neither.
    appendEncoded(line, entry.source);
    *line += "\tpublished=";
    *line += entry.published;
    // A photo's facts are written all together or not at all, since readFacts has no use for a
    // part of them. Without a known stamp they could not be matched to the file anyway.
    if (entry.stamp.known) {
        const SourceStamp& stamp = entry.stamp;
        const PhotoMetadata& metadata = entry.metadata;
        *line += "\tsize=";
        // The cast picks one of the two overloads of appendNumber, whatever integer type the size
        // has.
        appendNumber(line, static_cast<std::uint64_t>(stamp.size));
        *line += "\tmtime=";
        appendNumber(line, stamp.modifiedNs);
        *line += "\tctime=";
        appendNumber(line, stamp.changedNs);
        *line += "\tinode=";
        appendNumber(line, stamp.inode);
        *line += "\tshape=";
        *line += entry.shape;
        *line += "\tfull=";
        appendSize(line, entry.sizes.full);
        *line += "\tweb=";
        appendSize(line, entry.sizes.web);
        *line += "\tsmall=";
        appendSize(line, entry.sizes.small);
        *line += "\tlarge=";
        appendSize(line, entry.sizes.large);
        *line += "\ttaken=";
        appendEncoded(line, metadata.dateTaken);
        *line += "\tcaption=";
        appendEncoded(line, metadata.description);
        *line += "\texif=";
        appendEncoded(line, metadata.facts);
        *line += metadata.hasLocation ? "\tlocation=1" : "\tlocation=0";
        *line += metadata.readable ? "\treadable=1" : "\treadable=0";
        *line += "\tkeywords=";
        *line += keywordsText(metadata.keywords);
    }
    // The feed's two fields go together: without a sum, `updated` is not written, and sameRecord
    // does not compare it either.
    if (!entry.feedSum.empty()) {
        *line += "\tfeed=";
        *line += entry.feedSum;
        *line += "\tupdated=";
        *line += entry.updated;
    }
    // One field for each output, in the order of the list, which readManifest keeps.
    for (const std::string& output : entry.outputs) {
        *line += "\tout=";
        appendEncoded(line, output);
    }
    *line += '\n';
}

}  // namespace

std::string sourceRecord(const ManifestEntry& entry) {
    std::string line;
    appendSourceRecord(&line, entry);
    return line;
}

// A journal line that takes back the record of `source` read before it; a "source" line further
// down puts the source in again.
std::string removedRecord(const std::string& source) { return "removed\t" + encodeManifestName(source) + "\n"; }

std::string albumRecord(const AlbumRecord& album) {
    // The "/" in front keeps the top album, whose folder is "", from giving an empty field, which
    // readManifest would skip. The top is written as "/" and the album 2024/trip as "/2024/trip";
    // the reader takes the first character off again.
    std::string line = "album\t" + encodeManifestName("/" + album.album);
    if (!album.secret.empty())
        line += "\tsecret=" + album.secret;
    for (const std::string& page : album.pages)
        line += "\tpage=" + encodeManifestName(page);
    return line + "\n";
}

// Writes the compacted form: the header, the sources in the order of the map, then the albums in
// theirs. It is this order that readManifest reports through `compact`.
std::string manifestText(const Manifest& manifest, const AlbumRecords& albums) {
    std::string text = std::string(manifestHeader) + "\n";
    // About the size of a photo's record, so that the buffer grows seldom.
    text.reserve(manifest.size() * 512);
    for (const auto& [source, entry] : manifest)
        appendSourceRecord(&text, entry);
    for (const auto& [folder, album] : albums)
        text += albumRecord(album);
    return text;
}

// Reads a compacted manifest as well as one with journal lines after it. A later record of a name
// replaces the earlier one whole, with no merging of fields, so the order of the lines matters.
// Returns "" or why the text cannot be used; a damaged or unknown line is no such reason and is
// skipped. `albums` and `compact` may be null.
std::string readManifest(std::string_view text, Manifest* manifest, AlbumRecords* albums, bool* compact) {
    manifest->clear();
    if (albums != nullptr)
        albums->clear();
    bool inOrder = false;
    // Told however the reading ends.
    struct Tell {
        bool* compact;
        // A reference, so that the destructor sees the value inOrder has at the end and not the
        // false it starts with. inOrder must be declared before `tell` for that.
        const bool& inOrder;
        ~Tell() {
            if (compact != nullptr)
                *compact = inOrder;
        }
    } tell{compact, inOrder};
    // An empty file is a journal its run had only begun.
    if (text.empty())
        return "";
    const std::size_t end = text.find('\n');
    const std::string_view header = text.substr(0, end);
    // The first format's header is accepted too, but its text does not count as compact, so
    // planManifest writes it out anew.
    if (header != manifestHeader && header != firstManifestHeader) {
        if (header.starts_with(std::string(manifestWord) + " "))
            return "it was written by a later version of gallery make (" + std::string(header) + ")";
        return "it is no manifest of gallery make";
    }
    // A header without its newline is all there is, so there are no records to read.
    if (end == std::string_view::npos)
        return "";
    inOrder = header == manifestHeader;
    const std::string* lastSource = nullptr;
    const std::string* lastAlbum = nullptr;
    std::string_view rest = text.substr(end + 1);
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        // What stands before the break was written in full and is kept. A last line such as a
        // "source" record without its newline is dropped, since its fields may be incomplete.
        if (feed == std::string_view::npos) {
            inOrder = false;
            break;  // cut short by a run that died while writing it
        }
        const std::vector<std::string_view> fields = splitFields(rest.substr(0, feed));
        rest = rest.substr(feed + 1);
        // A record needs its kind and a name; without both the line is skipped, and the text no
        // longer counts as compact.
        if (fields.size() < 2 || fields[1].empty()) {
            inOrder = false;
            continue;
        }
        const std::string source = decodeManifestName(fields[1]);
        if (fields[0] == "album") {
            // With no place to put albums, or without the leading "/" that albumRecord writes, the
            // line is passed over.
            if (albums == nullptr || !source.starts_with('/')) {
                inOrder = false;
                continue;
            }
            AlbumRecord album{source.substr(1), "", {}};
            // Each name must be greater than the one before it, so a folder named twice also
            // counts as out of order.
            if (lastAlbum != nullptr && !(*lastAlbum < album.album))
                inOrder = false;
            for (std::size_t i = 2; i < fields.size(); ++i) {
                // The secret is taken only in the form a run draws it; the album and its pages are
                // kept either way.
                if (fields[i].starts_with("secret=") && isUnguessableName(fields[i].substr(7)))
                    album.secret = std::string(fields[i].substr(7));
                else if (fields[i].starts_with("page=") && fields[i].size() > 5)
                    album.pages.push_back(decodeManifestName(fields[i].substr(5)));
            }
            const auto at = albums->insert_or_assign(albums->end(), album.album, std::move(album));
            lastAlbum = &at->first;
            continue;
        }
        if (fields[0] == "removed") {
            inOrder = false;
            // lastSource points to a key inside the map, which the next line may free, so it is
            // let go first.
            lastSource = nullptr;  // its record may be the one taken out
            manifest->erase(source);
            continue;
        }
        if (fields[0] != "source") {
            inOrder = false;
            continue;
        }
        // Every source before the first album, in the order of their names.
        if (lastAlbum != nullptr || (lastSource != nullptr && !(*lastSource < source)))
            inOrder = false;
        ManifestEntry entry;
        entry.source = source;
        FactFields named;
        for (std::size_t i = 2; i < fields.size(); ++i) {
            const std::string_view field = fields[i];
            // Split at the first "=", so a caption such as "a=b" stays whole. A field without one
            // is ignored.
            const std::size_t equals = field.find('=');
            if (equals == std::string_view::npos)
                continue;
            const std::string_view name = field.substr(0, equals);
            const std::string_view value = field.substr(equals + 1);
            // Repeated `out` fields add up to the list of outputs, while for the other names the
            // last value stands.
            if (name == "published")
                entry.published = std::string(value);
            else if (name == "feed")
                entry.feedSum = std::string(value);
            else if (name == "updated")
                entry.updated = std::string(value);
            else if (name == "out" && !value.empty())
                entry.outputs.push_back(decodeManifestName(value));
            else
                putFact(&named, name, value);
        }
        // Done while the text is still there, since the slots hold views into it; the entry gets
        // copies.
        readFacts(named, &entry);
        // A compacted manifest is in the order of its names: each goes at the end.
        lastSource = &manifest->insert_or_assign(manifest->end(), source, std::move(entry))->first;
    }
    return "";
}

// The time 0 gives "1970-01-01T00:00:00Z". Such a stamp has 20 characters for years of four
// digits, and the buffer holds 31 and the closing null.
std::string utcStamp(std::time_t time) {
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

namespace {

// `file` relative to `out`, as lexically_relative gives it; a name the run
// made by appending to `out`, as every output's is, without taking either
// apart.
std::string relativeName(const fs::path& file, const fs::path& out) {
    const std::string_view name = file.native();
    const std::string_view folder = out.native();
    // With `out` as /g/out, the file /g/out/photos/a.jpg gives photos/a.jpg at once.
    // /g/output/a.jpg begins with the same letters but has no "/" after them, so it goes the
    // longer way below.
    if (!folder.empty() && folder.back() != '/' && name.size() > folder.size() + 1 && name.starts_with(folder) &&
        name[folder.size()] == '/') {
        const std::string_view rest = name.substr(folder.size() + 1);
        // Slashes that are doubled or stand at either end are left to lexically_relative, which
        // takes paths apart by their steps.
        if (rest.front() != '/' && rest.back() != '/' && rest.find("//") == std::string_view::npos)
            return std::string(rest);
    }
    return file.lexically_relative(out).generic_string();
}

}  // namespace

// The outputs of one job as its record names them, relative to `out`. Records are compared with
// their outputs in order, so putting the same files in another order here would make every record
// look changed.
std::vector<std::string> publishedFiles(const MediaJob& job, const fs::path& out) {
    std::vector<std::string> files;
    const auto add = [&](const fs::path& file) {
        if (!file.empty())
            files.push_back(relativeName(file, out));
    };
    // A clip publishes only its web picture and its thumb. The comparison is of addresses, so
    // pictureFiles must point to the job's own fields and not to copies.
    for (const fs::path* picture : pictureFiles(job))
        if (job.source->kind == MediaKind::Photo || picture == &job.pictures.web || picture == &job.pictures.thumb)
            add(*picture);
    add(job.clipWeb);
    if (job.hasOriginal)
        add(job.original);
    return files;
}

// Having no manifest is no error: `found` is then not set and the records stay as they were.
// Anything there that is not a regular file, or cannot be read, stops with a message, so that a
// run does not go on as if nothing had been published. The shape is not set here, yet
// recordedFacts and entryFor need it.
std::string readManifestStart(const fs::path& out, const FileView& files, std::time_t now, ManifestStart* start) {
    start->file = out / manifestName;
    start->out = out;
    start->runStarted = utcStamp(now);
    const FileKind kind = files.kind(start->file);
    if (kind == FileKind::None)
        return "";
    const std::optional<std::string> text = kind == FileKind::Regular ? files.read(start->file) : std::nullopt;
    if (!text)
        return "cannot read " + start->file.string();
    std::string problem = readManifest(*text, &start->before, &start->albums, &start->compact);
    if (!problem.empty())
        return start->file.string() + " cannot be read: " + problem +
               ". Move it away to make the collection as if for the first time (nothing is then removed).";
    start->found = true;
    // Kept byte for byte, so that planManifest can tell whether the new text differs.
    start->beforeText = *text;
    return "";
}

// Equality is that of the written line, so fields that would not be written do not count.
// sameRecord asks the same without building the two strings.
bool operator==(const ManifestEntry& a, const ManifestEntry& b) { return sourceRecord(a) == sourceRecord(b); }

// A field added to appendSourceRecord must be compared here too, or planManifest could take a
// manifest for unchanged while that field differs.
bool sameRecord(const ManifestEntry& a, const ManifestEntry& b) {
    // What sourceRecord writes, and only that: a photo's facts only with
    // its stamp, the feed's mark only when there is one.
    if (a.source != b.source || a.published != b.published || a.outputs != b.outputs ||
        a.stamp.known != b.stamp.known || a.feedSum != b.feedSum || (!a.feedSum.empty() && a.updated != b.updated))
        return false;
    // Without a stamp neither record writes any facts, so whatever sizes or metadata they hold
    // make no difference.
    if (!a.stamp.known)
        return true;
    const PhotoMetadata& x = a.metadata;
    const PhotoMetadata& y = b.metadata;
    const auto sameSize = [](const ImageSize& p, const ImageSize& q) {
        return p.width == q.width && p.height == q.height;
    };
    return a.stamp == b.stamp && a.shape == b.shape && sameSize(a.sizes.full, b.sizes.full) &&
           sameSize(a.sizes.web, b.sizes.web) && sameSize(a.sizes.small, b.sizes.small) &&
           sameSize(a.sizes.large, b.sizes.large) && x.dateTaken == y.dateTaken && x.description == y.description &&
           x.facts == y.facts && x.hasLocation == y.hasLocation && x.readable == y.readable &&
           keywordsText(x.keywords) == keywordsText(y.keywords);
}

// A mark of what a photo's outputs depend on besides the photo: the version, the theme's texts and
// whether locations are kept. recordedFacts leaves out records with another mark, so those photos
// are opened again.
std::string outputShape(const Theme& theme, bool keepLocation) {
    // FNV-1a, 64 bits: a change of any byte shows.
    std::uint64_t hash = 14695981039346656037ULL;
    const auto add = [&](std::string_view bytes) {
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ULL;
        }
        // Without a mark between them, "ab" then "c" would give the same hash as "a" then "bc",
        // and text moved from one theme file to the next would go unseen.
        hash ^= 0xff;  // between the parts
        hash *= 1099511628211ULL;
    };
    for (const std::string_view part :
         {std::string_view(versionText), std::string_view(theme.master), std::string_view(theme.error),
          std::string_view(theme.index), std::string_view(theme.script), std::string_view(keepLocation ? "1" : "0")})
        add(part);
    std::string text(16, '0');
    // Goes from the last digit to the first, four bits at a time: a hash ending in 0x2F puts F at
    // place 15 and 2 at place 14. Leading zeros stay, so the text has 16 digits for any hash.
    for (int i = 15; i >= 0; --i, hash >>= 4)
        text[static_cast<std::size_t>(i)] = hexDigits[hash & 0xf];
    return text;
}

// Gives readMedia one slot for each entry of the tree's media, in the same order. A slot stays
// empty when the photo is new, its record has no known stamp, or its outputs were made in another
// shape. start.shape must be set before.
std::vector<std::optional<MediaFacts>> recordedFacts(const MakeTree& tree, const ManifestStart& start) {
    std::vector<std::optional<MediaFacts>> facts(tree.media.size());
    for (std::size_t i = 0; i < tree.media.size(); ++i) {
        const auto known = start.before.find(tree.media[i].file->relative);
        if (known == start.before.end() || !known->second.stamp.known || known->second.shape != start.shape)
            continue;
        MediaFacts recorded;
        recorded.stamp = known->second.stamp;
        // The full size goes in twice: as the photo's own fact, and within the sizes its outputs
        // were made in.
        recorded.full = known->second.sizes.full;
        recorded.recorded = known->second.sizes;
        recorded.metadata = known->second.metadata;
        facts[i] = std::move(recorded);
    }
    return facts;
}

namespace {

// The record of a job as it stands now: a photo's with its facts.
ManifestEntry entryFor(const MediaJob& job, const ManifestStart& start, std::string published) {
    ManifestEntry entry{job.source->relative, std::move(published), publishedFiles(job, start.out)};
    // Clips get no stamp in their records, and neither does a photo whose stamp could not be
    // taken; both are recorded by name, date and outputs.
    if (job.source->kind == MediaKind::Photo && job.facts.stamp.known) {
        entry.stamp = job.facts.stamp;
        entry.shape = start.shape;
        entry.sizes = job.sizes;
        // Set after the job's sizes are copied, since the full size is to be the one in the facts.
        entry.sizes.full = job.facts.full;
        entry.metadata = job.facts.metadata;
    }
    return entry;
}

}  // namespace

// The first date wins: a photo recorded as published in 2020 and made again today keeps 2020.
// Without a record, one made in this run gets the time the run started, and one found already made
// gets the time of its web picture.
std::string publishedStamp(const MediaJob& job, const ManifestStart& start, const FileView& files) {
    const auto known = start.before.find(job.source->relative);
    return known != start.before.end() ? known->second.published
           : job.made                  ? start.runStarted
                                       : madeBefore(job, files, start.runStarted);
}

// Nothing is noted for a photo or clip that was up to date or failed, so its earlier record stays
// in force. The date follows the rule of publishedStamp, where a made job never needs to look at a
// file's time.
std::optional<ManifestEntry> journalEntry(const MediaJob& job, const ManifestStart& start) {
    if (!job.made || !job.failure.empty())
        return std::nullopt;
    const auto known = start.before.find(job.source->relative);
    return entryFor(job, start, known != start.before.end() ? known->second.published : start.runStarted);
}

namespace {

// Whether a page is still as gallery make wrote it, stamp and all: one the
// owner edited is the owner's.
bool isAsWritten(const fs::path& file, const FileView& files) {
    // The extension chooses the check: a control file carries one kind of stamp and a template
    // another. Anything that is not a regular file, has another extension or cannot be read counts
    // as not ours, so it is not removed.
    const bool control = file.extension() == ".ctl";
    if (files.kind(file) != FileKind::Regular || (!control && file.extension() != ".html"))
        return false;
    const std::optional<std::string> text = files.read(file);
    return text && (control ? checkMakerStamp(*text) : checkTemplateStamp(*text)) == StampCheck::Unchanged;
}

// Each album's record as this run leaves it, and the removal of the pages
// earlier runs wrote that no page of this run is: all of an album that is
// gone (unless `keepGone`), or those its pages no longer take (an unlisted
// album's under its old name). The folders they empty go into `folders`.
AlbumRecords planAlbumPages(const ManifestStart& start, const PagePlan& pages, const FileView& files, bool keepGone,
                            ManifestPlan* plan, std::set<fs::path>* folders) {
    const fs::path& out = start.out;
    AlbumRecords next;
    // Starts with the files that pruning takes away already, so that they are not listed for
    // removal a second time.
    std::set<fs::path> written(pages.pruned.begin(), pages.pruned.end());
    for (const PlannedPage& page : pages.pages) {
        written.insert(page.target);
        if (page.plain)
            continue;
        AlbumRecord& album = next[page.album];
        album.album = page.album;
        album.pages.push_back(page.target.lexically_relative(out).generic_string());
    }
    // The secret goes only to albums that have a page in this run, as an album without one gets no
    // record here.
    for (const UnlistedAlbum& unlisted : pages.unlisted)
        if (const auto at = next.find(unlisted.album); at != next.end())
            at->second.secret = unlisted.secret;
    // An unlisted album that a manifest without album records knew listed
    // left its pages under its own name: those as the tool wrote them go.
    AlbumRecords known = start.albums;
    for (const auto& [album, listed] : pages.listedFolders) {
        if (!start.found || start.albums.contains(album))
            continue;
        AlbumRecord& record = known[album];
        record.album = album;
        for (const char* name : {"gallery.ctl", ownPhotosControlName, masterTemplateName, ownPhotosTemplateName,
                                 indexTemplateName, errorTemplateName})
            record.pages.push_back(listed.empty() ? std::string(name) : listed + "/" + name);
    }
    const fs::path roots[] = {out / thumbsFolder, out / photosFolder, out / originalsFolder};
    for (const auto& [folder, before] : known) {
        const bool gone = !next.contains(folder);
        // The old record is carried over whole, so that a later run still knows which pages belong
        // to the album and can remove them.
        if (gone && keepGone) {
            next[folder] = before;
            continue;
        }
        if (!plan->withheld.empty())
            continue;
        Removal removal{folder, {}, gone, true};
        for (const std::string& page : before.pages) {
            // Only pages outside the picture folders, whatever ".." would say.
            const fs::path file = (out / page).lexically_normal();
            if (written.contains(file) || !isInside(file, out) ||
                std::any_of(std::begin(roots), std::end(roots),
                            [&](const fs::path& root) { return isInside(file, root); }) ||
                !isAsWritten(file, files))
                continue;
            removal.files.push_back(file);
            // Notes each folder between the page and `out`, which itself is left out:
            // out/2024/trip/gallery.ctl gives out/2024/trip and out/2024.
            for (fs::path up = file.parent_path(); up != out && isInside(up, out); up = up.parent_path())
                folders->insert(up);
        }
        plan->albumsRemoved += gone ? 1 : 0;
        // A gone album is entered even when none of its files may go, for instance because the
        // owner edited them all; one still there is entered only when it has a file to remove.
        if (gone || !removal.files.empty())
            plan->removals.push_back(std::move(removal));
    }
    return next;
}

}  // namespace

// The album records to note before the pages change. Each holds the pages recorded earlier
// together with those of this run, so if the run breaks off halfway, both the old and the new ones
// are known to the next.
std::vector<AlbumRecord> journalAlbums(const ManifestStart& start, const PagePlan& pages) {
    AlbumRecords records;
    for (const PlannedPage& page : pages.pages) {
        if (page.plain)
            continue;
        AlbumRecord& album = records[page.album];
        // True at an album's first page only. Beginning with the recorded pages in their own order
        // lets an album with nothing new compare equal to its old record further down.
        if (album.pages.empty()) {
            album.album = page.album;
            if (const auto before = start.albums.find(page.album); before != start.albums.end())
                album.pages = before->second.pages;
        }
        const std::string name = page.target.lexically_relative(start.out).generic_string();
        if (std::find(album.pages.begin(), album.pages.end(), name) == album.pages.end())
            album.pages.push_back(name);
    }
    for (const UnlistedAlbum& unlisted : pages.unlisted)
        if (const auto at = records.find(unlisted.album); at != records.end())
            at->second.secret = unlisted.secret;
    // Only what the journal does not hold yet, so that a rerun that changes
    // nothing writes nothing.
    std::vector<AlbumRecord> list;
    for (auto& [folder, album] : records)
        if (const auto before = start.albums.find(folder); before == start.albums.end() || before->second != album)
            list.push_back(std::move(album));
    return list;
}

// The names that readTree gives unlisted albums again, by folder, so that their links last. Listed
// albums have no secret and are left out.
std::map<std::string, std::string> unlistedNames(const ManifestStart& start) {
    std::map<std::string, std::string> names;
    for (const auto& [folder, album] : start.albums)
        if (!album.secret.empty())
            names[folder] = album.secret;
    return names;
}

// Builds the next records in `next`, decides whether anything may be removed at all, then sets the
// old records against the new to find the files to go. The decision must come before the removals,
// and old records that are kept must be in `next` before the comparison, or their files would
// count as abandoned.
ManifestPlan planManifest(const ManifestStart& start, const std::vector<MediaJob>& jobs, const PagePlan& pages,
                          const MakeOptions& options, const FileView& files, const ZipPlan& zips,
                          const FeedMarks& feed) {
    const Manifest& before = start.before;
    const fs::path& out = start.out;
    const std::string& runStarted = start.runStarted;
    ManifestPlan plan;
    plan.file = start.file;
    Manifest next;
    // The sources' names stay in the jobs and zips for the whole plan.
    std::unordered_set<std::string_view> present;
    present.reserve(jobs.size() + zips.zips.size());
    bool journaled = false;
    for (const MediaJob& job : jobs) {
        const std::string& source = job.source->relative;
        // Every job counts as present, even one that failed or is left out, so that a photo which
        // merely cannot be read is not taken for one that is gone.
        present.insert(source);
        const auto known = before.find(source);
        if (journalEntry(job, start))
            journaled = true;
        // A job that is neither listed nor failed gets no record here. If it had one before, its
        // outputs are removed below, but it is not counted among the removed, since its source is
        // still present.
        if (isListed(job) && !pages.leftOut.contains(source)) {
            ManifestEntry entry =
                entryFor(job, start,
                         known != before.end() ? known->second.published : publishedStamp(job, start, files));
            // Without a new mark from the feed the earlier one is carried over, so that an entry
            // does not lose the time it was last updated.
            if (const auto mark = feed.find(source); mark != feed.end()) {
                entry.feedSum = mark->second.sum;
                entry.updated = mark->second.updated;
            } else if (known != before.end()) {
                entry.feedSum = known->second.feedSum;
                entry.updated = known->second.updated;
            }
            // The jobs come in the tree's order, mostly that of the names.
            next.insert_or_assign(next.end(), source, std::move(entry));
        } else if (!job.failure.empty() && known != before.end()) {
            // A photo that cannot be made now keeps what it published before.
            next.insert_or_assign(next.end(), source, known->second);
        }
    }

    for (const AlbumZip& zip : zips.zips) {
        // The zip's record name goes among the sources present, as a photo's does, so that the
        // same comparison finds zips no longer made.
        present.insert(zip.record);
        const auto known = before.find(zip.record);
        ManifestEntry entry;
        entry.source = zip.record;
        entry.published = known != before.end() ? known->second.published : runStarted;
        entry.outputs = {zip.target.lexically_relative(out).generic_string()};
        next[zip.record] = std::move(entry);
    }

    // The guard counts photos and clips; an album's zip goes with them.
    int gone = 0;
    int held = 0;
    for (const auto& [source, entry] : before) {
        if (isAlbumRecord(source))
            continue;
        ++held;
        gone += present.contains(source) ? 0 : 1;
    }
    // Fewer than half must be left for the guard to act. Of 10 recorded, 5 gone leaves 5 * 2 = 10,
    // which is not below 10, and the removal goes ahead; 6 gone leaves 4 * 2 = 8, and nothing is
    // removed. A single recorded photo that is gone is withheld too.
    if (gone > 0 && !options.keepRemoved && !options.force && (held - gone) * 2 < held)
        plan.withheld = "the photo folder holds only " + std::to_string(held - gone) + " of the " +
                        std::to_string(held) + " photos and clips that " + plan.file.string() +
                        " lists (is a disk not mounted?); nothing is removed. If the other " + isOrAreText(gone) +
                        " gone for good, run again with --force to remove what was published of them.";
    const bool keepGone = options.keepRemoved || !plan.withheld.empty();

    for (const auto& [source, entry] : before) {
        // A zip no longer made of an album still there goes, whatever is kept.
        const bool album = isAlbumRecord(source);
        // Carrying the old record over unchanged also keeps its outputs: the comparison below then
        // finds no difference for it. Zips are kept in the same way but not counted.
        if (!present.contains(source) && keepGone && !(album && zips.albums.contains(source))) {
            next[source] = entry;
            plan.kept += album ? 0 : 1;
        }
    }
    // Only a source whose outputs are not those it had can leave one to
    // remove; when none has, nothing is looked for. The two maps are in
    // the same order, and are walked side by side.
    std::vector<const Manifest::value_type*> outputsChanged;
    // With a, b and d before and a, c and d now, a matches, b meets c and is noted as changed, and
    // d is found after stepping past c. Names that are only in the new records are passed over, as
    // they had no outputs to lose.
    auto now = next.begin();
    for (const auto& record : before) {
        while (now != next.end() && now->first < record.first)
            ++now;
        if (now == next.end() || now->first != record.first || now->second.outputs != record.second.outputs)
            outputsChanged.push_back(&record);
    }
    const bool anyChanged = !outputsChanged.empty();
    // Every file a source now makes stays, whoever made it before, and so
    // does what --prune removes already.
    std::set<fs::path> claimed;
    // Building this set costs time for every job, so it is done only when a removal is possible.
    if (plan.withheld.empty() && anyChanged) {
        claimed.insert(pages.pruned.begin(), pages.pruned.end());
        for (const MediaJob& job : jobs)
            for (const fs::path* file : madeFiles(job))
                claimed.insert(*file);
        // The kept records are in `next` as well, so files of photos that are gone but kept are
        // claimed along with those of this run.
        for (const auto& [source, entry] : next)
            for (const std::string& output : entry.outputs)
                claimed.insert(out / output);
    }

    std::set<fs::path> folders;
    const fs::path roots[] = {out / thumbsFolder, out / photosFolder, out / originalsFolder};
    const auto isPublished = [&](const fs::path& file) {
        return std::any_of(std::begin(roots), std::end(roots),
                           [&](const fs::path& root) { return isInside(file, root); });
    };
    if (plan.withheld.empty()) {
        for (const Manifest::value_type* record : outputsChanged) {
            const auto& [source, entry] = *record;
            // gone is false for a source that is still there but has changed its outputs; its
            // removal then lists just the files it no longer makes.
            Removal removal{source, {}, !present.contains(source)};
            for (const std::string& output : entry.outputs) {
                // Only what the tool publishes, inside its three folders,
                // whatever a name with ".." in it would say.
                const fs::path file = (out / output).lexically_normal();
                if (claimed.contains(file) || !isPublished(file) || files.kind(file) == FileKind::None)
                    continue;
                removal.files.push_back(file);
                // Climbs from the file to just below its root: out/thumbs/2024/trip/a.jpg gives
                // out/thumbs/2024/trip and out/thumbs/2024, and stops at out/thumbs, so the three
                // folders themselves are not up for removal.
                for (fs::path folder = file.parent_path();
                     std::find(std::begin(roots), std::end(roots), folder) == std::end(roots) &&
                     isInside(folder, out);
                     folder = folder.parent_path())
                    folders.insert(folder);
            }
            if (removal.gone && !isAlbumRecord(source))
                ++plan.removed;
            if (removal.gone || !removal.files.empty())
                plan.removals.push_back(std::move(removal));
        }
    }
    // Called once plan.withheld is settled, because it reads that. It adds to the same removals
    // and the same set of folders.
    const AlbumRecords albums = planAlbumPages(start, pages, files, keepGone, &plan, &folders);
    // A folder sorts before what lies in it, so the reverse order gives the deepest first:
    // out/photos/2024/trip comes before out/photos/2024, which can be empty only once the other is
    // gone.
    plan.emptiedFolders.assign(folders.rbegin(), folders.rend());
    // A manifest as a compaction left it whose records all stay as they
    // are is not written out again to be compared, nor written.
    const bool noneJournaled = start.found && !journaled && journalAlbums(start, pages).empty();
    // The sizes are compared before std::equal, which is given no end for the old records and
    // would run past them if the new ones were more.
    const bool asBefore = noneJournaled && start.compact && albums == start.albums && next.size() == before.size() &&
                          std::equal(next.begin(), next.end(), before.begin(), [](const auto& a, const auto& b) {
                              return a.first == b.first && sameRecord(a.second, b.second);
                          });
    if (asBefore) {
        plan.text = start.beforeText;
    } else {
        plan.text = manifestText(next, albums);
        // After journaling, the file holds lines that beforeText does not, so it is to be written
        // again even when the new text is equal to the old. The same holds when no manifest was
        // found.
        plan.changed = !noneJournaled || plan.text != start.beforeText;
    }
    return plan;
}
