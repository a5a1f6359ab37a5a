/*
 * Walks the photo folder depth first and fills a flat list of albums whose parent and children are
 * positions in that list. walkCollection starts walkFolder at the top; each call adds its album,
 * takes in the folder's own files, then calls itself for the subfolders and removes the album
 * again if nothing was found. The Walk carries the lists, ignore rules and count through all
 * calls, while the inside list holds the real paths of the folders being walked at the moment.
 * Only after the walk is "unlisted" handed down from parent to child, and isInUnlistedAlbum relies
 * on that pass having run.
 */
#include "make/collection_walk.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "check/text_file.h"
#include "make/ignore_rules.h"

namespace fs = std::filesystem;

namespace {

constexpr char albumTextName[] = "album.txt";
// The limit given to readWholeFile; when that returns nothing, the album is treated as having an
// empty album.txt.
constexpr std::size_t albumTextLimit = std::size_t{64} * 1024;

// Strips the carriage return as well, so a line ending in CR LF compares equal to the same line
// without it.
std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return "";
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last + 1 - first));
}

// State shared by all the nested calls. The two lists belong to the caller of walkCollection. The
// top has to be canonical, because the real paths of links are compared with it by their text
// alone.
struct Walk {
    fs::path top;  // canonical
    std::vector<AlbumFolder>* folders;
    std::vector<std::string>* notes;
    IgnoreRules ignore{};
    int ignored = 0;
};

bool isInsideOrSame(const fs::path& inner, const fs::path& outer) {
    // Purely textual: for /p/a/b in /p/a it gives "b", for the same folder ".", and for /p/b
    // against /p/a "../b", which is refused. An empty result means the paths cannot be related.
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

// Walks one folder; its position in the list, or none when it holds no
// photos at any depth (it is then taken out again).
std::optional<std::size_t> walkFolder(Walk* walk, const fs::path& folder, const std::string& path,
                                      std::vector<fs::path>* inside, std::string* failure) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    // One unreadable folder stops the whole walk: every caller up the chain returns as soon as
    // failure is not empty.
    if (error) {
        *failure = "cannot read " + folder.string() + ": " + error.message();
        return std::nullopt;
    }
    // In the order of their names, which is their paths' within one folder;
    // the names kept beside them.
    std::vector<std::string> names;
    {
        // Entries are moved out, sorted with their names and moved back, so that names[i] belongs
        // to entries[i]. Both must keep this order, since the sidecar lookup below searches names
        // by halves and uses the position in entries.
        std::vector<std::pair<std::string, fs::directory_entry>> named;
        named.reserve(entries.size());
        for (fs::directory_entry& entry : entries)
            named.emplace_back(entry.path().filename().string(), std::move(entry));
        std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        names.reserve(named.size());
        for (std::size_t i = 0; i < named.size(); ++i) {
            names.push_back(std::move(named[i].first));
            entries[i] = std::move(named[i].second);
        }
    }

    // The album is added before its subfolders, which puts a parent ahead of its children. It is
    // reached by position from here on, because the nested calls grow the vector and may move its
    // elements, leaving a kept reference dangling.
    const std::size_t self = walk->folders->size();
    AlbumFolder album;
    album.path = path;
    album.name = path.empty() ? walk->top.filename().string() : fs::path(path).filename().string();
    walk->folders->push_back(std::move(album));

    IgnoreScope scope;
    // Read before any entry is looked at, so a folder's rules already apply to its own files. An
    // ignore file that could not be read becomes a note and does not stop the walk.
    if (std::string unread = readIgnoreFile(folder, path, &scope); !unread.empty())
        walk->notes->push_back(std::move(unread));
    else if (!scope.patterns.empty())
        walk->ignore.push_back(std::move(scope));
    const auto pathOf = [&](const std::string& name) { return path.empty() ? name : path + "/" + name; };

    // A sidecar is looked up in the listing, which has its name and type.
    const auto isRegularHere = [&](const std::string& name) {
        const auto at = std::lower_bound(names.begin(), names.end(), name);
        return at != names.end() && *at == name &&
               entries[static_cast<std::size_t>(at - names.begin())].is_regular_file(error);
    };
    std::vector<fs::directory_entry> subfolders;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const fs::directory_entry& entry = entries[i];
        const std::string& name = names[i];
        if (name.starts_with('.'))
            continue;
        if (!walk->ignore.empty() && isIgnored(walk->ignore, pathOf(name), entry.is_directory(error))) {
            // An ignored folder counts once, whatever it holds, since it is never entered.
            ++walk->ignored;
            continue;
        }
        if (entry.is_directory(error)) {
            // Subfolders wait until this folder's files are done. They keep the name order, which
            // becomes the order of children.
            subfolders.push_back(entry);
            continue;
        }
        // An album.txt that links out of the photo folder is no title of the owner's.
        if (name == albumTextName && entry.is_regular_file(error) &&
            (!entry.is_symlink(error) || linksInside(entry.path(), walk->top))) {
            (*walk->folders)[self].text = parseAlbumText(readWholeFile(entry.path(), albumTextLimit).value_or(""));
            continue;
        }
        if (!entry.is_regular_file(error) ||
            !(isPhotoName(entry.path().filename()) || isClipName(entry.path().filename())))
            continue;
        const std::string relative = path.empty() ? name : path + "/" + name;
        if (entry.is_symlink(error) && !linksInside(entry.path(), walk->top)) {
            walk->notes->push_back(relative + ": a link to a file outside the photo folder; not taken");
            continue;
        }
        MediaFile media = mediaFileFor(entry.path(), relative, isRegularHere);
        // The lookup above also finds ignored files, so a sidecar has to be tested on its own; the
        // photo stays and only loses its sidecar.
        if (!media.sidecar.empty() && isIgnored(walk->ignore, pathOf(media.sidecar.filename().string()), false))
            media.sidecar.clear();
        (*walk->folders)[self].media.push_back(std::move(media));
    }
    markPhotosBeside(&(*walk->folders)[self].media);

    for (const fs::directory_entry& entry : subfolders) {
        const std::string name = entry.path().filename().string();
        const std::string subPath = path.empty() ? name : path + "/" + name;
        const fs::path real = fs::canonical(entry.path(), error);
        if (error)
            continue;
        if (entry.is_symlink(error)) {
            if (!isInsideOrSame(real, walk->top)) {
                walk->notes->push_back(subPath + ": a link to a folder outside the photo folder; not followed");
                continue;
            }
            // Only the current chain is searched, so a folder linked from two places is walked in
            // both. If A holds a link to B and B one to A, walking A enters B and stops at the
            // link back, because A is still in the list.
            if (std::find(inside->begin(), inside->end(), real) != inside->end()) {
                walk->notes->push_back(subPath + ": a link back to a folder it lies in; not followed");
                continue;
            }
        }
        inside->push_back(real);
        // Walks the path as entered, not the real one, so that the album's path keeps the link's
        // name.
        const std::optional<std::size_t> child = walkFolder(walk, entry.path(), subPath, inside, failure);
        inside->pop_back();
        if (!failure->empty())
            return std::nullopt;
        if (child) {
            (*walk->folders)[*child].parent = self;
            (*walk->folders)[self].children.push_back(*child);
        }
    }

    const AlbumFolder& done = (*walk->folders)[self];
    // The top stays even when empty. For any other folder without children, everything below has
    // already removed itself, so the resize takes off just this album.
    if (done.media.empty() && done.children.empty() && !path.empty()) {
        walk->folders->resize(self);  // nothing of it, nor below it, stays
        return std::nullopt;
    }
    return self;
}

}  // namespace

AlbumText parseAlbumText(std::string_view text) {
    AlbumText album;
    bool first = true;
    for (const std::string_view raw : splitLines(text)) {
        const std::string line = trimmed(raw);
        // In any letter case: an owner who means to hide an album is taken at their word.
        if (std::equal(line.begin(), line.end(), std::begin(unlistedWord), std::end(unlistedWord) - 1,
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
            album.unlisted = true;
        } else if (first) {
            // The first line that is not "unlisted" is the title even when it is blank or starts
            // with "cover:"; a blank one leaves the title empty.
            album.title = line;
            first = false;
        } else if (line.starts_with("cover:")) {
            album.cover = trimmed(std::string_view(line).substr(6));
        } else if (!line.empty()) {
            if (!album.description.empty())
                album.description += ' ';
            album.description += line;
        }
    }
    return album;
}

std::string walkCollection(const fs::path& top, std::vector<AlbumFolder>* folders, std::vector<std::string>* notes,
                           int* ignored) {
    Walk walk{top, folders, notes};
    std::vector<fs::path> inside{top};
    std::string failure;
    walkFolder(&walk, top, "", &inside, &failure);
    // A parent comes before its children, so that one pass hands it down.
    for (AlbumFolder& folder : *folders) {
        if (!folder.parent) {
            if (folder.text.unlisted)
                notes->push_back(
                    "the top album.txt says \"unlisted\", which only an album below the top can be; "
                    "passed over");
            // Cleared so that the flag cannot pass from the top to every album.
            folder.text.unlisted = false;
            continue;
        }
        folder.unlisted = folder.text.unlisted || (*folders)[*folder.parent].unlisted;
    }
    if (ignored != nullptr)
        *ignored = walk.ignored;
    return failure;
}

bool isInUnlistedAlbum(const std::vector<AlbumFolder>& folders, std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    // Only the photo's own folder is compared, "trips/rome" for "trips/rome/a.jpg", which covers
    // any depth because the flag was handed down. A photo at the top gives "", the top's path.
    const std::string_view album = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    // Unlisted albums are few: only they are compared.
    return std::any_of(folders.begin(), folders.end(),
                       [&](const AlbumFolder& folder) { return folder.unlisted && folder.path == album; });
}
