/*
 * Checks one gallery by loading its control file as a request would, then reading the same file
 * and both templates again for what loading does not report. checkGallery enters the gallery's
 * folder, fills the global galleryState through loadControlFile, and hands a single Checker to
 * each step, which adds findings to its report. The template, log and same-file checks take their
 * names from galleryState, so they run after a load that succeeded. The steps also fill in
 * report.failure, the page a request would get, and formatReport turns the finished report into
 * JSON or text.
 */
#include "check/gallery_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string_view>
#include <system_error>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check/report_writer.h"
#include "gallery/control_file.h"
#include "gallery/gallery_state.h"
#include "render/status.h"
#include "render/tags.h"
#include "support/line_reader.h"
#include "support/platform.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace {

// Carries the report through all the steps. It holds the options by reference, so the caller's
// CheckOptions must outlive it, and checkGallery fills its members by position, so their order
// matters.
struct Checker {
    const CheckOptions& options;
    CheckReport report;
    // --site-root as an absolute path: the check runs inside --dir, while
    // the owner named the root from the folder the check was started in.
    std::optional<fs::path> siteRoot;

    // Findings name files as seen from where the check was started, not from inside the gallery's
    // folder. With a dir of "pics", "a.ctl" becomes "pics/a.ctl"; an absolute name, or a dir of
    // ".", leaves the name alone.
    std::string shown(const std::string& name) const {
        if (name.empty() || name[0] == '/' || options.dir == ".")
            return name;
        return (options.dir / name).string();
    }

    // Counts the finding and stores it in one place, so the two totals agree with the list. Go
    // through here and do not push to report.findings directly, or the exit status no longer
    // matches.
    void add(const std::string& file, std::int32_t line, Severity severity, std::string text) {
        (severity == Severity::Error ? report.errors : report.warnings) += 1;
        // A line number below 1, as from a failure tied to no line, becomes 1, so each finding
        // points at a line that can exist.
        report.findings.push_back(Finding{shown(file), line < 1 ? 1 : line, severity, std::move(text)});
    }
    void error(const std::string& file, std::int32_t line, std::string text) {
        add(file, line, Severity::Error, std::move(text));
    }
    void warning(const std::string& file, std::int32_t line, std::string text) {
        add(file, line, Severity::Warning, std::move(text));
    }
};

// Quotes a text for a message and writes control bytes as escapes, so a stray byte cannot break up
// the report's line: a tab between a and b comes out as "a\x09b". Bytes from 0x80 up pass
// unchanged, so UTF-8 names stay readable, and a quote inside the text is not escaped.
std::string shownText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed; they would
        // then pass the test for less than 0x20 and be escaped as control bytes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Gives the wording a visitor would see for a failure, so that a finding can quote it. The result
// is a string of its own because the buffer it is built in ends with the call.
std::string pageText(Failure failure) {
    char text[errorTextSize];
    return buildErrorText(text, failure.code, failure.detail);
}

// ---- The control file, read line by line as the loader reads it ----

struct ControlLine {
    // This can run ahead of an editor's line number, since each piece of a long line is counted as
    // a line.
    std::int32_t number;  // the loader's count
    std::string text;     // what the loader reads: up to a zero byte
    // A copy taken right after the read, as the reader's own notes change with the next one.
    LineNotes notes;
    bool followed;               // bytes of the file follow this read
    std::int64_t longLine = -1;  // on the first piece of a line of lineTextMax characters or more: its length
};

// Reads the whole control file into memory, one entry for each read, so later steps can look ahead
// past the end of the photo list. A file that cannot be opened gives an empty list, and the steps
// that use it then find nothing to say; the load has its own report of that case.
std::vector<ControlLine> readControlLines(const std::string& name) {
    std::vector<ControlLine> lines;
    std::int64_t size = -1;
    const int file = platformOpenForReading(name.c_str(), &size);
    if (file < 0)
        return lines;
    auto reader = std::make_unique<LineReader>();
    startLineReader(reader.get(), file, readBlockSize, size);
    std::size_t firstPiece = 0;  // where the file's current line began
    // Closes one line of the file, which may have been read in several pieces. If pieces 7, 8 and
    // 9 belong together, 7 and 8 run on and 9 does not; the full length is then stored on piece 7,
    // and firstPiece moves to 10 for the next line.
    auto endFileLine = [&](std::int64_t length) {
        if (length >= lineTextMax && firstPiece < lines.size())
            lines[firstPiece].longLine = length;
        firstPiece = lines.size();
    };
    while (!lineReaderDone(reader.get())) {
        const std::string_view text = readLine(reader.get());
        // The text is copied into the entry because the reader is gone once this function returns.
        // Whether bytes follow is asked after the read, so it is false for the last entry.
        lines.push_back(ControlLine{reader->lineNumber, std::string(text), reader->notes,
                                    !lineReaderDone(reader.get())});
        if (!reader->notes.runsOn)
            endFileLine(reader->notes.physicalLength);
    }
    if (!lines.empty() && lines.back().notes.runsOn)
        endFileLine(lines.back().notes.physicalLength);  // the file ended in the middle of a long line
    platformClose(file);
    return lines;
}

// An empty line counts as blank, and so does one of spaces alone. A tab does not, so a line
// holding just a tab does not end the photo list.
bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// Whether a line would load as a photo line's start: two tokens, then a
// download count. Notes after the list do not.
bool looksLikePhotoLine(std::string_view line) {
    // The view was passed by value, so taking tokens from it leaves the caller's line as it was.
    // "a.jpg b.jpg 0" passes; "See you later" has its two tokens but fails at the count.
    char field[fieldSize];
    for (int token = 0; token < 2; ++token) {
        if (takeToken(line, field) != 0)
            return false;
    }
    std::int32_t count = 0;
    return takeInteger(line, &count) == 0 && count >= 0 && count <= maxDownloads;
}

// ---- References ----

bool isReferenceByte(unsigned char c) {
    // The bytes that may stand unescaped in the path of a reference. "%", "?", "=" and "&" are
    // left out on purpose: strayReferenceByte judges those by where they stand.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A scheme such as "https:" is a reference's own and stays as it is.
std::size_t schemeLength(std::string_view reference) {
    // Letters followed by a colon make a scheme, and the colon is counted: "https:" gives 6.
    // "img/a:b" gives 0 because the slash ends the run of letters first, and so does a reference
    // that begins with a colon or is empty.
    std::size_t i = 0;
    while (i < reference.size() &&
           ((reference[i] >= 'a' && reference[i] <= 'z') || (reference[i] >= 'A' && reference[i] <= 'Z')))
        ++i;
    return i > 0 && i < reference.size() && reference[i] == ':' ? i + 1 : 0;
}

// The first byte of a stored reference that is to be written as %XX. A
// query part ("?control=a.ctl&base=0") keeps its "?", "=" and "&".
std::optional<unsigned char> strayReferenceByte(std::string_view reference) {
    // Without a "?" this is npos, the greatest size_t value, so the test i >= query below fails
    // for each position and "=" or "&" in a plain path is reported.
    const std::size_t query = reference.find('?');
    for (std::size_t i = schemeLength(reference); i < reference.size(); ++i) {
        const auto c = static_cast<unsigned char>(reference[i]);
        if (i >= query && (c == '?' || c == '=' || c == '&'))
            continue;
        // A whole escape is stepped over as one, the loop's own ++i taking the third byte. A "%"
        // without two hex digits after it falls through and is returned as stray: in "50%.jpg" the
        // "." is no hex digit, so the answer is "%".
        if (c == '%' && i + 2 < reference.size() && isHex(reference[i + 1]) && isHex(reference[i + 2])) {
            i += 2;
            continue;
        }
        if (!isReferenceByte(c))
            return c;
    }
    return std::nullopt;
}

// Turns each %XX into its byte in a single pass, so decoded text is not decoded again: "%2541"
// becomes "%41", not "A". An incomplete or malformed escape is copied as it stands.
std::string decodePercent(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            // Both digits were tested just before, so stoi has a valid number here and cannot
            // throw.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Lists the control files a reference leads to, in order and with repeats kept. References with a
// scheme or a leading "//" belong to another site and give none. The path before the "?" is not
// looked at: "?control=a.ctl&base=0" and "/x?control=a.ctl" both give "a.ctl".
std::vector<std::string> linkedControls(std::string_view reference) {
    std::vector<std::string> names;
    if (schemeLength(reference) > 0 || reference.starts_with("//") || reference.find('?') == std::string_view::npos)
        return names;
    const std::string_view query = reference.substr(reference.find('?') + 1);
    // Walks the query field by field. The test is <= so that an empty last field is still visited;
    // there end is query.size(), at becomes one more than that, and the loop stops. With < the
    // result would be the same, but end + 1 must still be stepped past or the loop would not
    // finish.
    for (std::size_t at = 0; at <= query.size();) {
        std::size_t end = query.find('&', at);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view field = query.substr(at, end - at);
        at = end + 1;
        // 8 is the length of "control=". The value is decoded after the query has been split, so
        // an escaped "&" (%26) inside a name does not cut it short.
        if (field.starts_with("control="))
            names.push_back(decodePercent(field.substr(8)));
    }
    return names;
}

// The name is looked up relative to the current folder, so this must be called from inside the
// gallery's folder, as checkGallery arranges. The name is tested before the disk is touched, so
// one the program would refuse counts as not there even if such a file exists. An error in looking
// also gives false.
bool isLinkedControlThere(const std::string& name) {
    std::error_code ignored;
    return isControlNameInsideGallery(name.c_str()) && fs::is_regular_file(name, ignored);
}

namespace {

// With --site-root: a warning when the file a reference names is not
// there; nothing for another site's, nor for a query alone.
void checkSiteFile(Checker* checker, const std::string& file, std::int32_t line, const std::string& what,
                   const std::string& reference) {
    // Does nothing without --site-root, so callers need not ask first.
    if (!checker->options.siteRoot || schemeLength(reference) > 0 || reference.rfind("//", 0) == 0)
        return;
    // A relative reference is resolved as a browser does it, from the folder of the script's URL.
    // With a script at "/cgi-bin/show", "img/a.jpg" is looked for as "/cgi-bin/img/a.jpg", while
    // "/img/a.jpg" stays as it is.
    const fs::path scriptDir = fs::path(checker->options.scriptUrl).parent_path();
    // The query and fragment are cut off before decoding; the other way round, a file name with an
    // escaped "?" (%3F) would be cut in the middle.
    std::string pathPart = reference.substr(0, reference.find_first_of("?#"));
    pathPart = decodePercent(pathPart);
    const fs::path site = pathPart.rfind('/', 0) == 0 ? fs::path(pathPart) : scriptDir / pathPart;
    // Looked for from the folder the check runs in, named as the owner gave the root.
    std::error_code ignored;
    // relative_path drops the leading slash. Joining an absolute path with "/" would throw the
    // site root away and look in the machine's own root folder. The lookup uses the absolute root,
    // the message the root as the owner wrote it.
    if (!fs::exists(*checker->siteRoot / site.relative_path(), ignored))
        checker->warning(file, line,
                         what + " " + shownText(reference) + " names " +
                             (*checker->options.siteRoot / site.relative_path()).string() + ", which is not there");
}

// ---- The photo lines ----

void checkPhotoLine(Checker* checker, const std::string& control, const ControlLine& line,
                    std::map<std::string, std::int32_t>* photosSeen) {
    // A view that each take moves along the line, so the tokens must be taken in the order the
    // line holds them: thumbnail, image, count, a label and a link for each download, then the
    // description.
    std::string_view rest = line.text;
    char field[fieldSize];
    TokenReading reading{};
    std::vector<std::pair<std::string, std::string>> references;  // what, stored text

    // Takes the next token into the shared field buffer and warns of an open quote or a cut.
    // References are also kept, as stored, for the checks after parsing; labels and the
    // description are not. For `t.jpg i.jpg 1 Zip a.zip "A cat"` that leaves t.jpg, i.jpg and
    // a.zip. It returns false when no token could be taken.
    auto take = [&](const char* what, bool reference) -> bool {
        if (takeTokenNoting(rest, field, reference, &reading) != 0)
            return false;
        if (reading.unclosedQuote)
            checker->warning(control, line.number,
                             std::string("the quote that opens the ") + what +
                                 " is never closed; it runs to the end of the line");
        if (reading.cut)
            checker->warning(control, line.number,
                             std::string("the ") + what + " is longer than 255 characters" +
                                 (reference ? " once its spaces are written as %20" : "") + " and is cut to " +
                                 shownText(field));
        if (reference)
            references.emplace_back(what, field);
        return true;
    };

    // A line that cannot be parsed this far is left with the warnings already given; none of the
    // checks on its references run.
    if (!take("thumbnail", true) || !take("image", true))
        return;
    std::int32_t count = 0;
    if (takeInteger(rest, &count) != 0 || count < 0 || count > maxDownloads)
        return;
    for (std::int32_t slot = 0; slot < count; ++slot) {
        if (!take("download label", false) || !take("download link", true))
            return;
    }
    trimLeadingSpaces(rest);
    // Must be noted before the token is taken, since taking it moves past the quote. It decides
    // whether the warning below adds the advice on quoting.
    const bool quoted = !rest.empty() && rest[0] == '"';
    if (take("description", false)) {
        const std::string description = field;
        trimLeadingSpaces(rest);
        // An unquoted description of two words ends up here: Red car is read as the description
        // "Red", and "car" is left over.
        if (!rest.empty())
            checker->warning(control, line.number,
                             "the text " + shownText(rest) + " after the description " + shownText(description) +
                                 " is never read" +
                                 (quoted ? "" : "; a description with spaces is written in double quotes"));
    }

    for (const auto& [what, reference] : references) {
        // Just the first stray byte of a reference is named, so one with several shows the next
        // after the first is mended. "a+b.jpg" gives '+' and %2B; a byte that cannot be printed is
        // shown in hex, such as 0xE9 with %E9.
        if (const auto stray = strayReferenceByte(reference)) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", *stray);
            const std::string shownByte = *stray >= 0x20 && *stray < 0x7F
                                              ? std::string("'") + static_cast<char>(*stray) + "'"
                                              : "0x" + std::string(hex);
            checker->warning(control, line.number,
                             "the " + what + " " + shownText(reference) + " holds the byte " + shownByte +
                                 ", to be written as %" + hex);
        }
    }
    // A link to another gallery of the same folder names its control file.
    for (const auto& [what, reference] : references) {
        for (const std::string& name : linkedControls(reference)) {
            if (!isLinkedControlThere(name))
                checker->warning(control, line.number,
                                 "the " + what + " " + shownText(reference) + " leads to the control file " +
                                     shownText(name) + ", which is not there");
        }
    }
    if (references.size() >= 2) {
        // An index may show one photo as the cover of two albums: the albums it leads to count too.
        std::string key = references[0].second + "\n" + references[1].second;
        // Adds each linked control file to the key, so two index lines with the same cover that
        // lead to a.ctl and b.ctl get different keys and no warning.
        for (const auto& [what, reference] : references)
            for (const std::string& name : linkedControls(reference))
                key += "\n" + name;
        // emplace leaves an entry that is already there untouched, so a third copy of a photo is
        // also reported against the first line, not the second.
        const auto [seen, fresh] = photosSeen->emplace(key, line.number);
        if (!fresh)
            checker->warning(control, line.number,
                             "the same photo as line " + std::to_string(seen->second) + " (thumbnail and image)");
    }

    // A line may name one file in several slots (a clip's poster): each is looked for once.
    std::set<std::string> looked;
    for (const auto& [what, reference] : references)
        if (looked.insert(reference).second)
            checkSiteFile(checker, control, line.number, "the " + what, reference);
}

// ---- Templates ----

bool startsLikeATag(std::string_view text) {
    // Finds a tag text that begins with a known name, in any letter case, and yet was not matched
    // as a tag. It is asked after matchTag has failed, to tell a likely misspelling from braces
    // that are plain text, as in a script or style sheet.
    for (const TagEntry& entry : tagVocabulary) {
        const std::size_t length = std::strlen(entry.name);
        if (text.size() >= length &&
            compareNoCasePrefix(std::string(text).c_str(), entry.name, static_cast<int>(length)) == 0)
            return true;
    }
    return false;
}

// True for every tag whose name begins with "download". Such a tag takes two numbers, the second
// of them the download slot; a new tag with that beginning would be checked the same way.
bool isTwoArgumentTag(const TagEntry& entry) { return std::strncmp(entry.name, "download", 8) == 0; }

// Reads a template in the reader's pieces and warns of tags that would not do what they seem to.
// isError tells the error template from the master page, as {result} belongs to the former. The
// caller must have seen that the file opens, since a failure here is silent.
void checkTemplate(Checker* checker, const std::string& name, bool isError) {
    std::int64_t size = -1;
    const int file = platformOpenForReading(name.c_str(), &size);
    if (file < 0)
        return;  // reported by the caller
    // The pieces the page renderer reads: a tag closes within one of them.
    auto reader = std::make_unique<LineReader>();
    startLineReader(reader.get(), file, readBlockSize, size);
    // Counted here and not taken from the reader, whose number also rises with each piece of a
    // long line.
    std::int32_t line = 1;
    bool hasResult = false;
    while (!lineReaderDone(reader.get())) {
        const std::string piece(readLine(reader.get()));
        // A file the page loads by a reference written as it stands (the
        // theme's script, say) is to be there too; one a tag fills in is
        // checked where the control file gives it.
        for (std::size_t at = piece.find(" src=\""); at != std::string::npos; at = piece.find(" src=\"", at + 1)) {
            // 6 is the length of the searched text, from its leading space to its opening quote.
            // That space keeps attributes such as data-src from matching.
            const std::size_t start = at + 6;
            const std::size_t end = piece.find('"', start);
            const std::string reference = piece.substr(start, end == std::string::npos ? end : end - start);
            // A value whose closing quote is not in this piece is passed over, and so is an empty
            // one or one with a "{", whose final text is not known from the template.
            if (end != std::string::npos && !reference.empty() && reference.find('{') == std::string::npos)
                checkSiteFile(checker, name, line, "the file", reference);
        }
        const char* scan = piece.c_str();
        for (;;) {
            // A tag runs from a "{" to the next "}", whatever lies between: "{a {b}" is one tag
            // text, "a {b". A "{" with no "}" in the same piece ends the scan of that piece.
            const char* open = std::strchr(scan, '{');
            const char* close = open != nullptr ? std::strchr(open + 1, '}') : nullptr;
            if (close == nullptr)
                break;
            const std::string tagText(open + 1, close);
            const char* argument = "";
            const TagEntry* entry = matchTag(tagText.c_str(), &argument);
            const std::string shownTag = "{" + tagText + "}";
            if (entry == nullptr) {
                if (startsLikeATag(tagText))
                    checker->warning(name, line,
                                     shownTag +
                                         " is not a tag, though it starts like one; it is written as it stands");
            } else if (entry->kind == MatchKind::Prefix) {
                const std::size_t nameLength = std::strlen(entry->name);
                // A prefix tag is matched by its opening letters alone, so a longer word that
                // begins with its name is taken as that tag, with the rest of the word as
                // argument. This is often a misspelling, hence a warning of its own in place of
                // the number check.
                if (tagText.size() > nameLength && tagText[nameLength] != ' ') {
                    checker->warning(name, line,
                                     shownTag + " is read as the tag {" + entry->name + "} with the argument " +
                                         shownText(argument));
                } else if (argument[0] != 0) {
                    std::int32_t first = 0;
                    std::int32_t second = 0;
                    // The count of bytes used tells where the second number begins. For a
                    // two-number tag "3 6" is accepted; "3 x" is not, because the second scan
                    // takes nothing.
                    const int used = scanInteger(argument, &first);
                    const bool numbers =
                        used > 0 && (!isTwoArgumentTag(*entry) || scanInteger(argument + used, &second) > 0);
                    // The range test in the next branch relies on this one: second is known to
                    // have been read when it is reached. A tag with no argument at all gets
                    // neither warning.
                    if (!numbers)
                        checker->warning(name, line,
                                         shownTag + ": " + shownText(argument) + " is not " +
                                             (isTwoArgumentTag(*entry) ? "two numbers" : "a number") +
                                             "; 0 is taken instead");
                    else if (isTwoArgumentTag(*entry) && (second < 0 || second >= maxDownloads))
                        // Slots 0 to 8 are all a line holds (a clip's web copy is 6).
                        checker->warning(name, line,
                                         shownTag + " names download " + std::to_string(second) +
                                             ", which no photo line holds (downloads are 0 to " +
                                             std::to_string(maxDownloads - 1) + "); it is always empty");
                }
            } else if (std::strcmp(entry->name, "result") == 0) {
                hasResult = true;
                if (!isError)
                    checker->warning(name, line, "{result} is always empty on the master page");
            }
            // The scan goes on after the closing brace, so a "{" inside the tag just handled does
            // not start another one.
            scan = close + 1;
        }
        // Warnings name the lines an editor shows: a long line read in
        // pieces, or one cut by a 0x1A, is still one line.
        if (!reader->notes.runsOn && !reader->notes.endOfText)
            ++line;
    }
    platformClose(file);
    if (isError && !hasResult)
        checker->warning(name, 1, "the error template has no {result}: its pages will not say what went wrong");
}

// ---- The log ----

// Whether `user` could write to a file of this status, by its permission bits.
bool writableBy(const struct stat& status, uid_t uid, const std::vector<gid_t>& groups) {
    // The superuser is not held back by the permission bits.
    if (uid == 0)
        return true;
    // Only one class of bits counts, the first that fits: owner, then group, then others. With
    // mode 0466 the owner may not write although the group and others may, so each branch must
    // return its answer and not fall through to the next.
    if (status.st_uid == uid)
        return (status.st_mode & S_IWUSR) != 0;
    if (std::find(groups.begin(), groups.end(), status.st_gid) != groups.end())
        return (status.st_mode & S_IWGRP) != 0;
    return (status.st_mode & S_IWOTH) != 0;
}

bool searchableBy(const struct stat& status, uid_t uid, const std::vector<gid_t>& groups) {
    if (uid == 0)
        return true;
    // Takes the classes in the same order as writableBy. On a folder the execute bit means the
    // right to reach names inside it.
    if (status.st_uid == uid)
        return (status.st_mode & S_IXUSR) != 0;
    if (std::find(groups.begin(), groups.end(), status.st_gid) != groups.end())
        return (status.st_mode & S_IXGRP) != 0;
    return (status.st_mode & S_IXOTH) != 0;
}

void checkLog(Checker* checker, const std::string& control, const std::string& log) {
    struct stat status {};
    const bool exists = ::stat(log.c_str(), &status) == 0;
    // Regular files and character devices go on; a folder or a pipe, for example, ends here. The
    // failure is assigned without asking whether one is set, because a log refusal is met before
    // the page is made.
    if (exists && !S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode)) {
        checker->error(control, 5,
                       "the log " + shownText(log) + " is not a file: every request gets " +
                           pageText(logUnavailable));
        checker->report.failure =
            PredictedFailure{logUnavailable.code, logUnavailable.detail, statusUnavailable, false};
        return;
    }
    struct stat discard {};
    // The device number is compared, not the name, so another node for the same null device gets
    // no warning either.
    if (exists && S_ISCHR(status.st_mode) &&
        !(::stat("/dev/null", &discard) == 0 && S_ISCHR(discard.st_mode) && discard.st_rdev == status.st_rdev))
        checker->warning(control, 5,
                         "the log " + shownText(log) +
                             " is a device other than /dev/null: each request's line is written to it and"
                             " kept in no file, and a device that refuses the line (such as /dev/full)"
                             " gives every request " +
                             pageText(logUnavailable));
    // getpwnam returns storage of the library's own, which another call to it may overwrite. The
    // entry is used down to the end of this function, so no second account lookup may come in
    // between.
    const passwd* account = ::getpwnam(checker->options.user.c_str());
    if (account == nullptr) {
        checker->warning(control, 5,
                         "there is no account " + shownText(checker->options.user) +
                             " here, so whether the web server can write the log was not checked");
        return;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // A negative result means the list did not fit; count then holds the number needed, and the
    // second call has room for it. An account in 70 groups fails with the first 64 places and
    // succeeds with 70.
    if (::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        ::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count);
    }
    // Drops the unused places. They hold group 0, and left in the list they would make the account
    // look like a member of that group.
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    const std::string who = shownText(checker->options.user);
    // For a log that exists, the write bit of the file itself decides and the folder's bits are
    // not asked about. Devices get no permission check here.
    if (exists) {
        if (S_ISREG(status.st_mode) && !writableBy(status, account->pw_uid, groups))
            checker->warning(control, 5,
                             "the account " + who + " cannot append to the log " + shownText(log) +
                                 ": its requests would get " + pageText(logUnavailable));
        return;
    }
    // A bare file name has no parent path, so its folder is the current one, which is the
    // gallery's.
    const fs::path folder = fs::path(log).has_parent_path() ? fs::path(log).parent_path() : fs::path(".");
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) {
        checker->error(control, 5,
                       "the log's folder " + shownText(folder.string()) + " is not there: every request gets " +
                           pageText(logUnavailable));
        checker->report.failure =
            PredictedFailure{logUnavailable.code, logUnavailable.detail, statusUnavailable, false};
        return;
    }
    // A log in a folder of its own is created again by the next request
    // after each rotation, so the account needs the folder, not one file.
    const std::string remedy = fs::path(log).has_parent_path()
                                   ? "give that account the folder " + shownText(folder.string())
                                   : "create it for that account";
    // Making a new file takes both rights on the folder: write to add the name and search to reach
    // it.
    if (!writableBy(folderStatus, account->pw_uid, groups) || !searchableBy(folderStatus, account->pw_uid, groups))
        checker->warning(control, 5,
                         "the account " + who + " cannot create the log " + shownText(log) + " (" + remedy +
                             "): its requests would get " + pageText(logUnavailable));
}

// ---- The whole gallery ----

void checkControlText(Checker* checker, const std::string& control, bool loaded) {
    // Reads the file again on its own account, since the load keeps no record of such things as
    // dropped bytes and split lines. This part also runs after a failed load, where a stray byte
    // may explain the failure.
    const std::vector<ControlLine> lines = readControlLines(control);
    if (!lines.empty() && lines[0].text.rfind("\xEF\xBB\xBF", 0) == 0)
        checker->warning(control, 1, "the file begins with a UTF-8 byte-order mark, which becomes part of line 1");

    // Where the loader stops: the first blank line from line 6 on.
    std::size_t listEnd = lines.size();
    for (std::size_t i = 5; i < lines.size(); ++i) {
        if (isBlank(lines[i].text)) {
            listEnd = i;
            break;
        }
    }
    // Includes the blank line that ends the list, because its blankness may itself need
    // explaining: a line that starts with a zero byte reads as empty, and the warning about the
    // NUL byte then stands beside the lost photos.
    for (std::size_t i = 0; i < lines.size() && i <= listEnd; ++i) {
        const ControlLine& line = lines[i];
        const bool read = i < 5 || i < listEnd;
        if (!read && i != listEnd)
            continue;
        // The length sits on the first piece alone, so a long line is reported once. When it is an
        // exact multiple of lineTextMax, the last full piece is followed by an empty one, which
        // among the photo lines ends the list.
        if (line.longLine >= 0)
            checker->warning(control, line.number,
                             "a line of " + std::to_string(line.longLine) +
                                 " characters is read as several lines of at most " + std::to_string(lineTextMax) +
                                 ", and later line numbers rise" +
                                 (line.longLine % lineTextMax == 0 ? "; its last piece is a blank line" : ""));
        if (line.text.find('\t') != std::string::npos && read)
            checker->warning(control, line.number, "a tab is part of a token; tokens are separated by spaces");
        if (line.notes.zeroByte)
            checker->warning(control, line.number, "a NUL byte ends the line there; the rest of it is never read");
        if (line.notes.carriageReturn)
            checker->warning(control, line.number, "a carriage return inside the line is dropped in reading");
        if (line.notes.endOfText && line.followed)
            checker->warning(control, line.number,
                             "the byte 0x1A ends the line here; what follows it is read as the next line");
    }
    if (listEnd < lines.size()) {
        std::int32_t firstLater = 0;
        int later = 0;
        for (std::size_t i = listEnd + 1; i < lines.size(); ++i) {
            const std::string_view text = lines[i].text;
            // Counts what looks like photos and leaves notes out, so free text kept below the
            // blank line gives no warning.
            if (isBlank(text) || text.rfind(makerStampPrefix, 0) == 0 || !looksLikePhotoLine(text))
                continue;
            if (firstLater == 0)
                firstLater = lines[i].number;
            ++later;
        }
        if (later > 0)
            checker->warning(control, lines[listEnd].number,
                             "a blank line ends the photo list: the " + std::to_string(later) + " photo line" +
                                 (later == 1 ? "" : "s") + " after it, from line " + std::to_string(firstLater) +
                                 ", " + (later == 1 ? "is" : "are") + " never read");
    }
    // Past this point the load's results are relied on: the photo count, and photo lines that were
    // accepted.
    if (!loaded)
        return;
    if (lines.size() >= 2) {
        // A copy of the view, as takeInteger moves it along. The test allows ten places for each
        // photo plus 100: with 20 photos a capacity of 300 passes and 301 is warned about. It is
        // done in 64 bits so that a large count cannot overflow.
        std::string_view capacityLine = lines[1].text;
        std::int32_t capacity = 0;
        if (takeInteger(capacityLine, &capacity) == 0 &&
            static_cast<std::int64_t>(capacity) > 10 * static_cast<std::int64_t>(checker->report.photoCount) + 100)
            checker->warning(control, 2,
                             "a capacity of " + std::to_string(capacity) + " for " +
                                 std::to_string(checker->report.photoCount) +
                                 " photos: a number just above the count is enough");
    }
    std::map<std::string, std::int32_t> photosSeen;
    // photosSeen is shared by all the lines, and they are taken in file order, so a repeat is
    // reported on the later line.
    for (std::size_t i = 5; i < listEnd; ++i)
        checkPhotoLine(checker, control, lines[i], &photosSeen);
}

bool identityOf(const std::string& name, FileIdentity* identity) {
    return platformFileIdentity(name.c_str(), identity) == 0;
}

// Compares the four files by identity and not by name, so one file reached by two spellings or
// through a link is found as well. Needs galleryState as the load has just filled it.
void checkSameFiles(Checker* checker, const std::string& control) {
    const std::pair<const char*, std::string> files[] = {
        {"the control file", control},
        {"the master template", galleryState.masterTemplate},
        {"the error template", galleryState.errorTemplate},
        {"the log", galleryState.logFile},
    };
    // These names index files, lineOf, identities and known, so all of them must keep the same
    // order.
    enum { controlFile, masterTemplate, errorTemplate, logFile };
    const std::int32_t lineOf[] = {1, 3, 4, 5};
    FileIdentity identities[4]{};
    bool known[4]{};
    // An empty name, or a file that is not there yet, such as a log before its first request,
    // takes no part in the comparison.
    for (int i = 0; i < 4; ++i)
        known[i] = !files[i].second.empty() && identityOf(files[i].second, &identities[i]);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < i; ++j) {
            // Devices are exempt: /dev/null may stand for anything.
            if (!known[i] || !known[j] || !sameFile(identities[i], identities[j]) || !isRegularFile(identities[i]))
                continue;
            const std::string same = std::string(files[i].first) + " " + shownText(files[i].second) +
                                     " is the same file as " + files[j].first;
            if (i == errorTemplate && j == masterTemplate) {
                // One template used for both pages is merely warned about, and the predicted page
                // is left alone.
                checker->warning(control, lineOf[i], same);
            } else if (i == logFile) {
                checker->error(control, lineOf[i],
                               same + ", which the program refuses: every request gets " + pageText(logUnavailable));
                // The log comes before the page: its refusal is what a request meets first.
                const bool errorPageRefused =
                    known[errorTemplate] && sameFile(identities[logFile], identities[errorTemplate]);
                // Replaces a failure set earlier, including one for the master template. The
                // fallback flag is set when the log is also the error template, for then no error
                // page can be made from it.
                checker->report.failure =
                    PredictedFailure{logUnavailable.code, logUnavailable.detail, statusUnavailable, errorPageRefused};
            } else if (i == masterTemplate) {
                checker->error(control, lineOf[i],
                               same + ", which the program refuses: every page is the fixed fallback page (500)");
                // Keeps a failure that is already known, such as an empty gallery or a log that
                // cannot be used.
                if (!checker->report.failure)
                    checker->report.failure = PredictedFailure{std::nullopt, 0, statusInternalError, true};
            } else {
                checker->warning(control, lineOf[i],
                                 same + ", which the program refuses: error pages are the fixed fallback page");
            }
        }
}

}  // namespace

// Runs every step and returns the report sorted. It changes the process's current folder and the
// global galleryState while it works, so two checks must not run at once in one process. The
// folder is put back before the sort; galleryState keeps what this load put there.
CheckReport checkGallery(const CheckOptions& options) {
    Checker checker{options, {}, std::nullopt};
    // A longer name is cut here first, so the load, the findings and the checks below all use the
    // same shortened one.
    const std::string control = options.control.substr(0, fieldSize - 2);  // as the request flow keeps it

    std::error_code failed;
    // Must come before the folder is changed; afterwards a relative root would be resolved from
    // inside the gallery.
    if (options.siteRoot)
        checker.siteRoot = fs::absolute(*options.siteRoot, failed);
    const fs::path previous = fs::current_path(failed);
    fs::current_path(options.dir, failed);
    // The current folder has not changed at this point, so returning without going back to the
    // previous one is right. Nothing has been loaded, and the report holds this single error.
    if (failed) {
        checker.error(options.dir.string(), 1, "cannot enter the folder: " + failed.message());
        return checker.report;
    }

    // As a request starts: nothing of an earlier load but the table's memory.
    GalleryState fresh{};
    // The table's pointer is carried over before the old state is overwritten; dropping it would
    // lose the memory it points to.
    fresh.photos = galleryState.photos;
    galleryState = fresh;
    copyText(galleryState.controlFile, control.c_str());
    LoadFailure failure{};
    const int loaded = loadControlFile(&failure);
    checker.report.photoCount = galleryState.photoCount;
    if (loaded != 0) {
        // Starts from the text the page would show and adds what the owner needs to mend it. For a
        // missing file or a full table the line is also set by hand, to 1 and to 2, where the
        // mending is done.
        std::string text = pageText({failure.code, failure.detail});
        std::int32_t line = failure.line;
        if (failure.code == ErrorCode::IniFileNotFound) {
            text += isControlNameInsideGallery(control.c_str())
                        ? " There is no such control file (or it is not a regular file)."
                        : " The program refuses a control name that begins with \"/\" or has a \"..\" part.";
            line = 1;
        } else if (failure.code == ErrorCode::ControlNameMismatch) {
            text += " Line 1 must repeat the control value " + shownText(control) + ".";
        } else if (failure.code == ErrorCode::TooManyPhotos) {
            text += " The capacity on line 2 must be above the number of photos (" +
                    std::to_string(galleryState.photoCount) + " read).";
            line = 2;
        }
        // The page says only that the line is bad; the report says why.
        const std::string cause = failure.code == ErrorCode::BadPhotoLine ? failure.cause : "";
        if (!cause.empty())
            text += " (" + cause + ")";
        checker.error(control, line, text);
        // An error template name still empty means that the load stopped before it had one, so the
        // error page has to be the fallback.
        checker.report.failure = PredictedFailure{failure.code, failure.detail, errorStatus(failure.code),
                                                  galleryState.errorTemplate[0] == 0, cause};
    } else if (galleryState.photoCount == 0) {
        checker.error(control, 6, pageText(badPaging) + " The gallery has no photos, so every page fails.");
        checker.report.failure = PredictedFailure{badPaging.code, badPaging.detail, statusBadRequest, false};
    }

    // Runs whether or not the load worked, but a name the program refuses is not opened here
    // either.
    if (isControlNameInsideGallery(control.c_str()))
        checkControlText(&checker, control, loaded == 0);

    if (loaded == 0) {
        const std::string master = galleryState.masterTemplate;
        const std::string errorPage = galleryState.errorTemplate;
        // Opened just to learn whether it can be, as checkTemplate says nothing when it cannot.
        // The handle is closed at once and the template is opened again there.
        if (const int file = platformOpenForReading(master.c_str()); file >= 0) {
            platformClose(file);
            checkTemplate(&checker, master, false);
        } else {
            checker.error(control, 3,
                          "the master template " + shownText(master) +
                              " cannot be opened: every page is the fixed fallback page (500)");
            if (!checker.report.failure)
                checker.report.failure = PredictedFailure{std::nullopt, 0, statusInternalError, true};
        }
        if (const int file = platformOpenForReading(errorPage.c_str()); file >= 0) {
            platformClose(file);
            checkTemplate(&checker, errorPage, true);
        } else {
            checker.warning(control, 4,
                            "the error template " + shownText(errorPage) +
                                " cannot be opened: error pages are the fixed fallback page");
        }
        // The log is checked after the templates, so its failure replaces theirs, just as a
        // request meets the log first.
        checkLog(&checker, control, galleryState.logFile);
        checkSameFiles(&checker, control);
    }

    // Goes back before returning, so the caller's relative paths mean what they did before. The
    // names in the findings were already written for that folder by shown.
    fs::current_path(previous, failed);
    // By file, then line; findings of one line keep the order they were found in.
    std::stable_sort(checker.report.findings.begin(), checker.report.findings.end(),
                     [](const Finding& a, const Finding& b) {
                         return a.file != b.file ? a.file < b.file : a.line < b.line;
                     });
    return checker.report;
}

// Writes the report in one of two forms. In JSON, page is null when no failure is predicted, and
// otherwise describes the page that requests would get.
std::string formatReport(const CheckOptions& options, const CheckReport& report) {
    if (options.json) {
        std::string head = "\"control\":" + jsonString(options.control) +
                           ",\"photos\":" + std::to_string(report.photoCount) + ",\"page\":";
        if (report.failure) {
            // A failure without a code stands for the fixed fallback page with no error number.
            // Its code is written as null and it gets no message, as there is no code to look one
            // up by.
            const bool fromTemplate = report.failure->code.has_value();
            head += "{\"code\":" +
                    (fromTemplate ? std::to_string(static_cast<std::uint32_t>(*report.failure->code)) : "null") +
                    ",\"detail\":" + std::to_string(report.failure->detail) +
                    ",\"status\":" + jsonString(report.failure->status) +
                    ",\"fallback\":" + (report.failure->fallback ? "true" : "false");
            if (fromTemplate)
                head += ",\"message\":" + jsonString(errorMessage(*report.failure->code));
            if (!report.failure->cause.empty())
                head += ",\"cause\":" + jsonString(report.failure->cause);
            head += "}";
        } else {
            head += "null";
        }
        return jsonReport(head, report.errors, report.warnings, report.findings);
    }
    return textReport(report.findings, options.control + ": " + std::to_string(report.photoCount) + " photo" +
                                           (report.photoCount == 1 ? "" : "s") +
                                           ", the control file, both templates and the log check clean\n");
}

// Errors outrank warnings: one error and three warnings give 2, three warnings alone give 1, and a
// report with neither gives 0.
int exitStatusOf(const CheckReport& report) { return report.errors > 0 ? 2 : report.warnings > 0 ? 1 : 0; }
