/*
 * Turns the keywords of listed photos into extra albums at the end of the tree. Photos are first
 * matched to their jobs by relative name and filtered, then built into a keyword tree, which is
 * walked parent first to append one folder and one place per node. Folders refer to each other by
 * index, so folders and places must be equally long on entry and grow in step.
 */
#include "make/tag_albums.h"

#include <map>
#include <string>
#include <type_traits>

#include "make/album_writer.h"
#include "make/photo_keywords.h"

namespace {

// The tree's media point into the folders' own lists, which a longer list
// of folders moves and never copies.
static_assert(std::is_nothrow_move_constructible_v<AlbumFolder>);

struct Adding {
    MakeTree* tree;
    const std::map<std::string, const MediaFile*>& files;  // by relative name
    const MakeOptions& options;
};

// The keyword's album and the albums below it, a parent before its children.
void addNode(const Adding& adding, const KeywordNode& node, std::size_t parent, std::vector<std::string>* steps) {
    MakeTree& tree = *adding.tree;
    // The index this album is about to get; it must be read before the push, since both the parent
    // and the children below store it.
    const std::size_t self = tree.folders.size();
    AlbumFolder album;
    album.name = node.name;
    album.text.title = node.name;
    album.parent = parent;
    album.byKeyword = true;
    // at() throws for an unknown name; the photos given to buildKeywordTree and the entries of
    // files are filled side by side from the same names.
    for (const std::string& photo : node.photos)
        album.media.push_back(*adding.files.at(photo));
    tree.folders.push_back(std::move(album));
    tree.folders[parent].children.push_back(self);
    tree.places.push_back(placeKeywordAlbum(*steps, !node.photos.empty(), !node.children.empty(),
                                            adding.options.controlName, withTrailingSlash(adding.options.urlPrefix)));
    // steps holds the names from below the Tags album down to the current node, and each push is
    // undone after the child so that siblings start from the same path.
    for (const KeywordNode& child : node.children) {
        steps->push_back(child.name);
        addNode(adding, child, self, steps);
        steps->pop_back();
    }
}

}  // namespace

bool showsInKeywordAlbums(const MakeTree& tree, std::size_t folder, const MediaJob& job) {
    // An unlisted album's photos stay where only its link leads.
    return !tree.folders[folder].byKeyword && !tree.folders[folder].unlisted &&
           job.source->kind == MediaKind::Photo && isListed(job);
}

void addKeywordAlbums(MakeTree* tree, const std::vector<MediaJob>& jobs, const MakeOptions& options) {
    if (tree->folders.empty())
        return;
    std::map<std::string, const MediaJob*> jobOf;
    for (const MediaJob& job : jobs)
        jobOf[job.source->relative] = &job;
    std::map<std::string, const MediaFile*> files;
    std::vector<KeywordedPhoto> photos;
    for (std::size_t folder = 0; folder < tree->folders.size(); ++folder) {
        for (const MediaFile& file : tree->folders[folder].media) {
            const auto job = jobOf.find(file.relative);
            // A file without a job has no keywords to read and is passed over, as is one that its
            // folder keeps off Tags.
            if (job == jobOf.end() || !showsInKeywordAlbums(*tree, folder, *job->second))
                continue;
            files[file.relative] = &file;
            photos.push_back(KeywordedPhoto{file.relative, job->second->facts.metadata.keywords});
        }
    }
    const KeywordNode root = buildKeywordTree(photos, options.tagsExclude);
    if (root.children.empty())
        return;
    KeywordNode tags = root;
    tags.name = tagsAlbumName;
    std::vector<std::string> steps;
    // steps starts empty, so the name of the Tags album itself is not among the steps; its parent
    // is folder 0, the top.
    addNode(Adding{tree, files, options}, tags, 0, &steps);
    // Taken only after addNode, whose pushes may move the folders and would leave an earlier
    // reference dangling.
    const AlbumFolder& top = tree->folders[0];
    tree->places[0] =
        placeAlbum("", !top.media.empty(), true, options.controlName, withTrailingSlash(options.urlPrefix));
}
