// The pages of a collection: where each album's control files and
// templates go, the references between them, and its templates written from
// the owner's one theme with its title and its trail filled in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Photos on a page of the default theme, in every link it writes.
constexpr int themePageLength = 5;

constexpr char indexTemplateName[] = "index.html";
// The gallery of a folder's own photos beside its albums, and its master.
constexpr char ownPhotosControlName[] = "photos.ctl";
constexpr char ownPhotosTemplateName[] = "photos.html";
// Where an album goes whose path would make references too long, or whose
// name is one the tool writes beside it.
constexpr char shortAlbumsFolder[] = "~albums";

// The theme's three templates, with the words the tool fills in:
// @title@, @description@, @trail@ (the links from the top, and one level up).
struct Theme {
    std::string master;  // a gallery's page
    std::string error;
    std::string index;  // an album index's page
};

// The theme installed with the program, or the source tree's when the
// program runs from its build folder.
std::filesystem::path defaultThemeFolder();
[[nodiscard]] std::string readTheme(const std::filesystem::path& folder, Theme* theme);

// Text for a template or a control file's texts: HTML-escaped, and every
// "{" as "&#123;", so that no name can become a tag.
std::string pageText(std::string_view raw);

// The query-only link to an album's first page: "?control=NAME&base=0&length=5".
std::string albumReference(const std::string& control);

struct AlbumPlace {
    std::string folder;      // in the output folder, for its control files and templates ("" for the top)
    std::string pictures;    // inside thumbs/, photos/ and originals/ ("" for the top)
    std::string control;     // its index's control name, else its gallery's
    std::string ownControl;  // the gallery of its own photos beside its albums; "" when there is none
    bool shortName = false;
};

// The place of the album at `path` ("" the top, named `topControl`).
AlbumPlace placeAlbum(const std::string& path, bool hasPhotos, bool hasAlbums, const std::string& topControl,
                      const std::string& urlPrefix);

// One step of the trail: an album's title and its control name.
struct Crumb {
    std::string title;  // as found, not yet escaped
    std::string control;
};

// A template of the theme with the album's texts filled in: `trail` runs
// from the top to the page itself (its last step), `description` may be
// empty. The stamp line is added by stampTemplate.
std::string fillTemplate(std::string_view theme, const std::string& title, const std::string& description,
                         const std::vector<Crumb>& trail);
std::string stampTemplate(std::string filled);
