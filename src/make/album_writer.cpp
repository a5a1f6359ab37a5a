#include "make/album_writer.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

#include "gallery/photo_table.h"
#include "make/control_writer.h"

namespace fs = std::filesystem;

namespace {

// Past this, a picture's file name has too little room left in a 255-byte reference.
constexpr std::size_t pictureFolderRoom = 160;


bool isReservedName(const std::string& name, bool atTop, const std::string& topControl) {
    for (const char* reserved :
         {"gallery.ctl", ownPhotosControlName, "master.html", "error.html", indexTemplateName, ownPhotosTemplateName})
        if (name == reserved)
            return true;
    if (!atTop)
        return false;
    for (const char* reserved : {"thumbs", "photos", "originals", "access.log", shortAlbumsFolder})
        if (name == reserved)
            return true;
    return name == topControl;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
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

std::string readTheme(const fs::path& folder, Theme* theme) {
    const std::pair<const char*, std::string*> files[] = {
        {"master.html", &theme->master}, {"error.html", &theme->error}, {indexTemplateName, &theme->index}};
    for (const auto& [name, text] : files) {
        std::ifstream stream(folder / name, std::ios::binary);
        if (!stream)
            return "cannot read the theme's " + (folder / name).string();
        text->assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        if (!text->empty() && text->back() != '\n')
            *text += '\n';
    }
    return "";
}

std::string pageText(std::string_view raw) {
    std::string text;
    for (const char c : escapeHtml(raw))
        text += c == '{' ? std::string("&#123;") : std::string(1, c);
    return text;
}

std::string albumReference(const std::string& control) {
    return "?control=" + encodeReference(control) + "&base=0&length=" + std::to_string(themePageLength);
}

AlbumPlace placeAlbum(const std::string& path, bool hasPhotos, bool hasAlbums, const std::string& topControl,
                      const std::string& urlPrefix) {
    AlbumPlace place;
    place.folder = path;
    place.pictures = path;
    if (!path.empty()) {
        bool tooLong = albumReference(path + "/gallery.ctl").size() > static_cast<std::size_t>(fieldTextMax) ||
                       (urlPrefix + "originals/" + encodeReference(path) + "/").size() > pictureFolderRoom;
        // Every folder on the way is checked: a short parent's child lies under its own short name.
        std::string parentPath;
        for (const auto& part : fs::path(path)) {
            tooLong = tooLong || isReservedName(part.string(), parentPath.empty(), topControl);
            parentPath = joined(parentPath, part.string());
        }
        if (tooLong) {
            // Named after the folder's path, so that it keeps its name from one run to the next.
            place.shortName = true;
            place.folder = std::string(shortAlbumsFolder) + "/" + checksumText(path);
            place.pictures = place.folder;
        }
    }
    const std::string own = joined(place.folder, ownPhotosControlName);
    place.control = path.empty() ? topControl : joined(place.folder, "gallery.ctl");
    if (hasPhotos && hasAlbums)
        place.ownControl = own;
    return place;
}

std::string fillTemplate(std::string_view theme, const std::string& title, const std::string& description,
                         const std::vector<Crumb>& trail) {
    std::string nav;
    if (!trail.empty()) {
        nav = "<nav class=\"trail\" aria-label=\"Albums\"><ol>";
        for (std::size_t i = 0; i < trail.size(); ++i) {
            const std::string text = i == 0 ? std::string("Home") : pageText(trail[i].title);
            if (i + 1 == trail.size())
                nav += "<li aria-current=\"page\">" + text + "</li>";
            else
                nav += "<li><a href=\"" + escapeHtml(albumReference(trail[i].control)) + "\">" + text + "</a></li>";
        }
        nav += "</ol>";
        if (trail.size() >= 2) {
            const Crumb& up = trail[trail.size() - 2];
            nav += "<a class=\"up\" rel=\"up\" href=\"" + escapeHtml(albumReference(up.control)) + "\">Up to " +
                   (trail.size() == 2 ? std::string("Home") : pageText(up.title)) + "</a>";
        }
        nav += "</nav>";
    }
    const std::pair<std::string_view, std::string> words[] = {
        {"@trail@", nav},
        {"@description@",
         description.empty() ? std::string() : "<p class=\"about\">" + pageText(description) + "</p>"},
        {"@title@", pageText(title)},
    };
    // In one pass, so that a title holding "@trail@" stays a title.
    std::string text;
    for (std::size_t at = 0; at < theme.size();) {
        bool replaced = false;
        for (const auto& [word, with] : words) {
            if (theme.substr(at, word.size()) == word) {
                text += with;
                at += word.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            text += theme[at++];
    }
    return text;
}

std::string stampTemplate(std::string filled) {
    filled += templateStampLine(filled);
    return filled;
}
