// The pages of a collection: where each album's control files and
// templates go, the references between them, and its templates written from
// the owner's one theme with its title and its trail filled in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "check/collection_check.h"
#include "make/theme_strings.h"

// Photos on a page unless --per-page says otherwise, in every link written.
constexpr int defaultPageLength = 20;

constexpr char indexTemplateName[] = "index.html";
// The gallery of a folder's own photos beside its albums, and its master.
constexpr char ownPhotosControlName[] = "photos.ctl";
constexpr char ownPhotosTemplateName[] = "photos.html";
// Where an album goes whose path would make references too long, or whose
// name is one the tool writes beside it.
constexpr char shortAlbumsFolder[] = "~albums";
// The album of albums by keyword at the top (gallery make --tags), a name
// no folder album at the top takes.
constexpr char tagsAlbumName[] = "Tags";
// Beside the web size in photos/ and the thumbnail in thumbs/, the other
// sizes, under folders no album at the top can take.
constexpr char smallWebFolder[] = "~800";
constexpr char largeWebFolder[] = "~2400";
constexpr char smallThumbFolder[] = "~200";

// The theme's rules that every page shares, and the word of a template's
// <style> where they are written; a theme may go without them.
constexpr char sharedStyleName[] = "common.css";
constexpr char sharedStyleWord[] = "@common@";

// The theme's three templates, with the words the tool fills in:
// @title@, @description@, @trail@ (the links from the top, and one level up).
// The shared rules stand in each of them already, at @common@.
struct Theme {
    std::string master;  // a gallery's page
    std::string error;
    std::string index;   // an album index's page
    std::string script;  // viewer.js, copied as it is; "" when the theme has none
    // The words of the pages' language, which the templates' @text:KEY@ name.
    ThemeStrings strings;
};

// The theme installed with the program, or the source tree's when the
// program runs from its build folder.
std::filesystem::path defaultThemeFolder();
// The theme in `folder` in `language`: its templates with their @text:KEY@
// and @lang@ filled in from its strings/ folder, or from the default
// theme's when it has none. A text the language lacks is English, with a
// warning in `warnings`. "" or what keeps the theme from being read.
[[nodiscard]] std::string readTheme(const std::filesystem::path& folder, Theme* theme,
                                    std::string_view language = fallbackLanguage,
                                    std::vector<std::string>* warnings = nullptr);

// A language code a strings file may be named by: "de", "pt-BR".
bool isLanguageCode(std::string_view code);

// Text for a template or a control file's texts: HTML-escaped, every "{"
// as "&#123;", so that no name can become a tag, and control bytes (a
// folder's line feed) as spaces, so that a title stays on its line.
std::string pageText(std::string_view raw);

// The query-only link to an album's first page: "?control=NAME&base=0&length=N".
std::string albumReference(const std::string& control, int length);

struct AlbumPlace {
    std::string folder;      // in the output folder, for its control files and templates ("" for the top)
    std::string pictures;    // inside thumbs/, photos/ and originals/ ("" for the top)
    std::string control;     // its index's control name, else its gallery's
    std::string ownControl;  // the gallery of its own photos beside its albums; "" when there is none
    bool shortName = false;
    // An album whose album.txt says "unlisted": the unguessable name its
    // pages and pictures go under, and whether this run drew it.
    std::string secret;
    bool drawn = false;
};

// The place of the album at `path` ("" the top, named `topControl`).
AlbumPlace placeAlbum(const std::string& path, bool hasPhotos, bool hasAlbums, const std::string& topControl,
                      const std::string& urlPrefix);

// Pages a gallery links each by its number; a longer one has its numbers
// drawn by the script around the page shown, and a pages index, written
// beside its control file, for visitors without the script.
constexpr int pageNumbersMax = 15;
// The pages index of the gallery `control`: "a/gallery.ctl" as "a/gallery-pages.ctl".
std::string pagesIndexName(const std::string& control);
// The pages a gallery of `photos` shows `length` at a time.
int pageCount(int photos, int length);
// The place of an album by keyword, `steps` below the Tags album (none:
// Tags itself): under Tags/ as its steps name it, by the same rules as
// placeAlbum's, or under a short name of its own when a step cannot be a
// folder's name ("/" in it, "." or "..", or hidden, starting with ".").
AlbumPlace placeKeywordAlbum(const std::vector<std::string>& steps, bool hasPhotos, bool hasAlbums,
                             const std::string& topControl, const std::string& urlPrefix);
// 128 random bits as 32 hexadecimal digits, for an unlisted album's name;
// "" when the system gives no random bytes.
std::string unguessableName();

// The place of an unlisted album: `folder` is its unguessable folder
// (~albums/ and its name) or, for an album inside an unlisted one, its name
// inside that album's folder; `root` the unguessable folder it lies in,
// where an album whose name does not fit there goes by a checksum of its
// path instead.
AlbumPlace placeUnlistedAlbum(const std::string& folder, const std::string& root, const std::string& path,
                              bool hasPhotos, bool hasAlbums, const std::string& urlPrefix);

// One step of the trail: an album's title and its control name.
struct Crumb {
    std::string title;  // as found, not yet escaped
    std::string control;
};

// What every page of a run shares.
struct PageWords {
    int length = defaultPageLength;  // photos on a page
    std::string footer;              // the owner's, as given; "" for none
    std::string script;              // the reference of the page's script
    bool linkPreviews = false;       // the references are absolute: pages carry og: tags
    bool clips = false;              // the gallery holds a clip: its pages carry players
    int photos = 0;                  // the photos and clips the gallery lists, for its page links
    std::string entries;             // what an index's entries are: albums, or a gallery's pages
    bool noindex = false;            // an unlisted album's: search engines are asked to leave it out
    std::string feed;                // the feed's reference; "" when there is none
    std::string albumZip;            // the gallery's "Download all" line; "" for none
    // The trail's, the page links' and the index entries' words; the
    // theme's, which outlives the pages.
    const ThemeStrings* strings = nullptr;
};


// A template of the theme with the album's texts filled in: @control-url@
// is `control`, the control file the page serves, URL-encoded for the
// theme's links (the page's own {control} is text, right only in a form's
// field: an "&" or "#" in a name would end the link's value). `trail` runs
// from the top to the page itself (its last step), `description` may be
// empty. Each block between <!--each--> and <!--/each--> is written once for
// every photo of a page, n from 0, with @n@, @n-1@, @n+1@, and @prev@ and
// @next@ as the query (base=...&length=...&selected=..., after
// "control=...&") of the photo before and after it, across the page's ends.
// Inside it, a <!--last--> block is kept in the last photo's block alone,
// and a <!--near--> block, in the first photo's alone, is written for every
// base b from 1 to the page length less one, with @b@ and @b-1@. A block
// between <!--og--> and <!--/og--> is kept only with link previews, and one
// between <!--clip--> and <!--/clip--> only in a gallery that holds a clip,
// and one between <!--paged--> and <!--/paged--> only in a gallery of more
// than one page, where @pages@ is the links of its pages by number (or of
// its pages index, past pageNumbersMax) and @lastbase@ the base of its last.
// @home@ is the reference of the top's first page, @entries@ the word for
// an index's entries. A block between <!--feed--> and <!--/feed--> is kept
// only when there is a feed, @feed@ its reference; @album-zip@ is the
// album's download line. The stamp line is added by stampTemplate.
std::string fillTemplate(std::string_view theme, const std::string& control, const std::string& title,
                         const std::string& description, const std::vector<Crumb>& trail, const PageWords& words);
std::string stampTemplate(std::string filled);
