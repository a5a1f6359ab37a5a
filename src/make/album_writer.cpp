#include "make/album_writer.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "check/text_file.h"
#include "gallery/photo_table.h"
#include "make/control_writer.h"
#include "make/gallery_output.h"

namespace fs = std::filesystem;

namespace {

// Past this, a picture's file name has too little room left in a 255-byte reference.
constexpr std::size_t pictureFolderRoom = 160;


bool isReservedName(const std::string& name, bool atTop, const std::string& topControl) {
    for (const char* reserved :
         {"gallery.ctl", ownPhotosControlName, "master.html", "error.html", indexTemplateName, ownPhotosTemplateName,
          "gallery-pages.ctl", "gallery-pages.html", "photos-pages.ctl", "photos-pages.html"})
        if (name == reserved)
            return true;
    if (!atTop)
        return false;
    for (const char* reserved : {"thumbs", "photos", "originals", accessLogName, logFolderName, shortAlbumsFolder,
                                 smallWebFolder, largeWebFolder, smallThumbFolder, tagsAlbumName})
        if (name == reserved)
            return true;
    return name == topControl;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// One line of the script without the spaces that part no two words: kept
// in quotes, between words, and between two "+" or two "-". A line with a
// slash outside quotes may hold a regular expression, and one with a
// backslash a quote that does not end its string: each stays as it is
// (nothing returned).
std::optional<std::string> withoutSpaces(std::string_view line) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if ((quote == 0 && c == '/') || c == '\\')
            return std::nullopt;
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote = c;
        } else if (c == ' ') {
            const char before = out.empty() ? ' ' : out.back();
            const char after = i + 1 < line.size() ? line[i + 1] : ' ';
            if (!((isWordByte(before) && isWordByte(after)) || (before == after && (after == '+' || after == '-'))))
                continue;
        }
        out += c;
    }
    return out;
}

// The theme's text without the lines that are only there for whoever reads
// the theme: in a template, lines that are one CSS comment; in the script,
// comment lines and indentation. Every page carries what is left.
std::string withoutNotes(std::string_view text, bool script) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(at, end - at);
        at = end;
        std::string_view bare = line;
        while (!bare.empty() && (bare.front() == ' ' || bare.front() == '\t'))
            bare.remove_prefix(1);
        std::string_view trimmed = bare;
        while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' '))
            trimmed.remove_suffix(1);
        const bool scriptNote = trimmed.empty() || trimmed.starts_with("//");
        const bool styleNote =
            trimmed.starts_with("/*") && trimmed.ends_with("*/") && trimmed.find("*/") == trimmed.size() - 2;
        if (script ? scriptNote : styleNote)
            continue;
        if (!script) {
            out += line;
            continue;
        }
        const std::optional<std::string> compact = withoutSpaces(bare);
        out += compact.value_or(std::string(bare));
        // After a semicolon, a brace or a comma a line break ends no
        // statement: the next line follows on the same one.
        if (compact && out.size() >= 2 && out.back() == '\n' &&
            std::string_view(";{,").find(out[out.size() - 2]) != std::string_view::npos)
            out.pop_back();
    }
    return out;
}

// Every word of `words` in `text` replaced, in one pass, so that what one
// puts in is never read as another.
std::string replaceWords(std::string_view text, const std::vector<std::pair<std::string, std::string>>& words) {
    // Only where a word can start is each word tried: the text between is
    // copied whole.
    std::string starts;
    for (const auto& [word, with] : words)
        if (!word.empty() && starts.find(word.front()) == std::string::npos)
            starts += word.front();
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t next = text.find_first_of(starts, at);
        if (next == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, next - at);
        at = next;
        bool replaced = false;
        for (const auto& [word, with] : words) {
            if (!word.empty() && text.substr(at, word.size()) == word) {
                out += with;
                at += word.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

}  // namespace

fs::path defaultThemeFolder() {
    std::error_code error;
    const fs::path program = fs::canonical("/proc/self/exe", error);
    const fs::path build = fs::weakly_canonical(GALLERY_BUILD_DIR, error);
    const fs::path relative = program.lexically_relative(build);
    if (!relative.empty() && *relative.begin() != "..")
        return GALLERY_SOURCE_THEME;
    return GALLERY_INSTALLED_THEME;
}

bool isLanguageCode(std::string_view code) {
    // Letters, then parts after "-": a file's name, never a path.
    if (code.size() < 2 || code.size() > 16 || code.front() == '-' || code.back() == '-')
        return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string readTheme(const fs::path& folder, Theme* theme, std::string_view language,
                      std::vector<std::string>* warnings) {
    if (!isLanguageCode(language))
        return "not a language code: " + std::string(language);
    // An owner's theme made before there were strings speaks the default theme's words.
    std::error_code error;
    const fs::path strings = fs::is_directory(folder / stringsFolderName, error) ? folder : defaultThemeFolder();
    std::vector<std::string> ignored;
    if (std::string problem = readThemeStrings(strings, language, &theme->strings, warnings ? warnings : &ignored);
        !problem.empty())
        return problem;
    // The rules the pages share are optional: a theme without them, an
    // owner's made before there were any, writes each page's own rules alone.
    std::string shared;
    if (const std::optional<std::string> rules = readWholeFile(folder / sharedStyleName)) {
        shared = withoutNotes(*rules, false);
        while (!shared.empty() && shared.back() == '\n')
            shared.pop_back();
    }
    const std::pair<const char*, std::string*> files[] = {
        {"master.html", &theme->master}, {"error.html", &theme->error}, {indexTemplateName, &theme->index}};
    for (const auto& [name, text] : files) {
        std::optional<std::string> bytes = readWholeFile(folder / name);
        if (!bytes)
            return "cannot read the theme's " + (folder / name).string();
        *text = std::move(*bytes);
        if (!text->empty() && text->back() != '\n')
            *text += '\n';
        // Written into the page itself, so that a page is still one request.
        *text = fillThemeTexts(replaceWords(withoutNotes(*text, false), {{sharedStyleWord, shared}}), theme->strings,
                               TextPlace::html);
    }
    // The script is optional: a theme without one makes pages without keys.
    if (const std::optional<std::string> script = readWholeFile(folder / "viewer.js"))
        theme->script = fillThemeTexts(withoutNotes(*script, true), theme->strings, TextPlace::script);
    return "";
}

std::string pageText(std::string_view raw) {
    std::string text;
    for (const char c : escapeHtml(raw)) {
        if (c == '{')
            text += "&#123;";
        else
            text += isControlByte(static_cast<unsigned char>(c)) ? ' ' : c;
    }
    return text;
}

std::string pagesIndexName(const std::string& control) {
    const std::size_t dot = control.rfind(".ctl");
    const std::string stem = dot != std::string::npos && dot + 4 == control.size() ? control.substr(0, dot) : control;
    return stem + "-pages.ctl";
}

int pageCount(int photos, int length) { return length > 0 ? (photos + length - 1) / length : 0; }

std::string albumReference(const std::string& control, int length) {
    return "?control=" + encodeReference(control) + "&base=0&length=" + std::to_string(length);
}

namespace {

// The place of an album at `path`; `ownTop`: its first step is the tool's
// own album at the top, not a folder's; `unsafe`: its name cannot be a
// folder's. A short name is the checksum of `shortKey`.
AlbumPlace placeAt(const std::string& path, bool ownTop, bool unsafe, const std::string& shortKey, bool hasPhotos,
                   bool hasAlbums, const std::string& topControl, const std::string& urlPrefix) {
    AlbumPlace place;
    place.folder = path;
    place.pictures = path;
    if (!path.empty()) {
        bool tooLong = unsafe ||
                       albumReference(path + "/gallery.ctl", defaultPageLength).size() >
                           static_cast<std::size_t>(fieldTextMax) ||
                       (urlPrefix + "originals/" + encodeReference(path) + "/").size() > pictureFolderRoom ||
                       holdsControlByte(path);
        // Every folder on the way is checked: a short parent's child lies under its own short name.
        std::string parentPath;
        for (const auto& part : fs::path(path)) {
            const bool atTop = parentPath.empty();
            if (!(atTop && ownTop))
                tooLong = tooLong || isReservedName(part.string(), atTop, topControl);
            parentPath = joined(parentPath, part.string());
        }
        if (tooLong) {
            // Named after the folder's path, so that it keeps its name from one run to the next.
            place.shortName = true;
            place.folder = std::string(shortAlbumsFolder) + "/" + checksumText(shortKey);
            place.pictures = place.folder;
        }
    }
    const std::string own = joined(place.folder, ownPhotosControlName);
    place.control = path.empty() ? topControl : joined(place.folder, "gallery.ctl");
    if (hasPhotos && hasAlbums)
        place.ownControl = own;
    return place;
}

}  // namespace

AlbumPlace placeAlbum(const std::string& path, bool hasPhotos, bool hasAlbums, const std::string& topControl,
                      const std::string& urlPrefix) {
    return placeAt(path, false, false, path, hasPhotos, hasAlbums, topControl, urlPrefix);
}

AlbumPlace placeKeywordAlbum(const std::vector<std::string>& steps, bool hasPhotos, bool hasAlbums,
                             const std::string& topControl, const std::string& urlPrefix) {
    std::string path = tagsAlbumName;
    // No folder's path begins with "/", so no folder album shares a short name with a keyword's.
    std::string key = "/" + path;
    bool unsafe = false;
    for (const std::string& step : steps) {
        unsafe = unsafe || step.empty() || step.find('/') != std::string::npos || step.starts_with('.');
        path += "/" + step;
        key += '/';
        for (const char c : step)
            key += c == '%' ? "%25" : c == '/' ? "%2F" : std::string(1, c);
    }
    return placeAt(path, true, unsafe, key, hasPhotos, hasAlbums, topControl, urlPrefix);
}

std::string unguessableName() {
    unsigned char bytes[16];
    for (std::size_t got = 0; got < sizeof bytes;) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "";
        got += static_cast<std::size_t>(n);
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string name;
    for (const unsigned char byte : bytes) {
        name += digits[byte >> 4];
        name += digits[byte & 0xf];
    }
    return name;
}

AlbumPlace placeUnlistedAlbum(const std::string& folder, const std::string& root, const std::string& path,
                              bool hasPhotos, bool hasAlbums, const std::string& urlPrefix) {
    AlbumPlace place;
    place.folder = folder;
    const bool fits =
        albumReference(folder + "/gallery.ctl", defaultPageLength).size() <= static_cast<std::size_t>(fieldTextMax) &&
        (urlPrefix + "originals/" + encodeReference(folder) + "/").size() <= pictureFolderRoom &&
        !holdsControlByte(folder) && !isReservedName(fs::path(folder).filename().string(), false, "");
    if (!fits) {
        place.shortName = true;
        place.folder = root + "/" + checksumText(path);
    }
    place.pictures = place.folder;
    place.control = joined(place.folder, "gallery.ctl");
    if (hasPhotos && hasAlbums)
        place.ownControl = joined(place.folder, ownPhotosControlName);
    return place;
}

namespace {

// Calls `each` with every block between `open` and `close` and the text
// around them; returns the text with each block replaced by what it gives.
template <typename Each>
std::string expandBlocks(std::string_view text, std::string_view open, std::string_view close, Each each) {
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t start = text.find(open, at);
        const std::size_t end = start == std::string_view::npos ? start : text.find(close, start + open.size());
        if (end == std::string_view::npos) {
            out += text.substr(at);
            return out;
        }
        out += text.substr(at, start - at);
        out += each(text.substr(start + open.size(), end - start - open.size()));
        at = end + close.size();
    }
}

std::string number(int n) { return std::to_string(n); }

const ThemeStrings& stringsOf(const PageWords& words) {
    // Without strings every word shows as its key, so that the mistake is seen.
    static const ThemeStrings none;
    return words.strings != nullptr ? *words.strings : none;
}

// The links between a gallery's pages by number: each page's, the one shown
// marked by the template's rule on its base in the link; past pageNumbersMax the script
// draws them, and the link to the pages index serves without it.
std::string pageLinks(const std::string& control, const PageWords& words) {
    const int pages = pageCount(words.photos, words.length);
    if (pages > pageNumbersMax)
        return "<a class=all href=\"" + escapeHtml(albumReference(pagesIndexName(control), words.length)) + "\">" +
               fillWords(themeText(stringsOf(words), "pages.all"), {{"n", numberText(stringsOf(words), pages, 0)}}) +
               "</a>";
    std::string links;
    for (int page = 0; page < pages; ++page) {
        const std::string base = number(page * words.length);
        // An encoded name holds no "&" of its own: the link is written as the theme's are.
        links += "<a href=\"?control=" + encodeReference(control) + "&base=" + base +
                 "&length=" + number(words.length) + "\">" + number(page + 1) + "</a>\n";
    }
    return links;
}

// The blocks written once per photo of a page.
std::string photoBlocks(std::string_view text, int length) {
    const std::string l = number(length);
    return expandBlocks(text, "<!--each-->", "<!--/each-->", [&](std::string_view block) {
        std::string out;
        for (int n = 0; n < length; ++n) {
            const std::string last = expandBlocks(block, "<!--last-->", "<!--/last-->", [&](std::string_view b) {
                return n + 1 == length ? std::string(b) : std::string();
            });
            const std::string near = expandBlocks(last, "<!--near-->", "<!--/near-->", [&](std::string_view b) {
                std::string all;
                for (int base = 1; n == 0 && base < length; ++base)
                    all += replaceWords(b, {{"@b@", number(base)}, {"@b-1@", number(base - 1)}});
                return all;
            });
            const std::string prev = n == 0 ? "base={prev}&length=" + l + "&selected=" + number(length - 1)
                                            : "base={base}&length=" + l + "&selected=" + number(n - 1);
            const std::string next = n + 1 == length ? "base={next}&length=" + l + "&selected=0"
                                                     : "base={base}&length=" + l + "&selected=" + number(n + 1);
            out += replaceWords(near, {{"@n@", number(n)},
                                       {"@n-1@", number(n - 1)},
                                       {"@n+1@", number(n + 1)},
                                       {"@prev@", prev},
                                       {"@next@", next}});
        }
        return out;
    });
}

}  // namespace

std::string fillTemplate(std::string_view theme, const std::string& control, const std::string& title,
                         const std::string& description, const std::vector<Crumb>& trail, const PageWords& words) {
    const ThemeStrings& strings = stringsOf(words);
    const std::string home = themeText(strings, "trail.home");
    std::string nav;
    if (!trail.empty()) {
        nav = "<nav class=\"trail\" aria-label=\"" + themeText(strings, "trail.label") + "\"><ol>";
        for (std::size_t i = 0; i < trail.size(); ++i) {
            const std::string text = i == 0 ? home : pageText(trail[i].title);
            if (i + 1 == trail.size())
                nav += "<li aria-current=\"page\">" + text + "</li>";
            else
                nav += "<li><a href=\"" + escapeHtml(albumReference(trail[i].control, words.length)) + "\">" + text +
                       "</a></li>";
        }
        nav += "</ol>";
        if (trail.size() >= 2) {
            const Crumb& up = trail[trail.size() - 2];
            nav += "<a class=\"up\" rel=\"up\" href=\"" + escapeHtml(albumReference(up.control, words.length)) +
                   "\">" +
                   fillWords(themeText(strings, "trail.up"),
                             {{"album", trail.size() == 2 ? home : pageText(up.title)}}) +
                   "</a>";
        }
        nav += "</nav>";
    }
    std::string text = photoBlocks(theme, words.length);
    text = expandBlocks(text, "<!--og-->", "<!--/og-->", [&](std::string_view block) {
        return words.linkPreviews ? std::string(block) : std::string();
    });
    text = expandBlocks(text, "<!--clip-->", "<!--/clip-->",
                        [&](std::string_view block) { return words.clips ? std::string(block) : std::string(); });
    const int pages = pageCount(words.photos, words.length);
    text = expandBlocks(text, "<!--paged-->", "<!--/paged-->",
                        [&](std::string_view block) { return pages > 1 ? std::string(block) : std::string(); });
    const std::string& top = trail.empty() ? control : trail.front().control;
    if (words.noindex) {
        // In the head, which every page of the theme closes.
        const std::size_t head = text.find("</head>");
        text.insert(head == std::string::npos ? 0 : head, std::string(noindexMeta) + "\n");
    }
    text = expandBlocks(text, "<!--feed-->", "<!--/feed-->", [&](std::string_view block) {
        return words.feed.empty() ? std::string() : std::string(block);
    });
    return replaceWords(
        text, {
                  {"@trail@", nav},
                  {"@description@",
                   description.empty() ? std::string() : "<p class=\"about\">" + pageText(description) + "</p>"},
                  {"@title@", pageText(title)},
                  {"@control-url@", encodeReference(control)},
                  {"@length@", number(words.length)},
                  {"@footer@", words.footer.empty() ? std::string() : "<p>" + pageText(words.footer) + "</p>"},
                  {"@script@", escapeHtml(words.script)},
                  {"@pages@", pages > 1 ? pageLinks(control, words) : std::string()},
                  {"@lastbase@", number(pages > 0 ? (pages - 1) * words.length : 0)},
                  {"@home@", escapeHtml(albumReference(top, words.length))},
                  {"@entries@", words.entries},
                  {"@feed@", escapeHtml(words.feed)},
                  {"@album-zip@", words.albumZip},
              });
}

std::string stampTemplate(std::string filled) {
    filled += templateStampLine(filled);
    return filled;
}
