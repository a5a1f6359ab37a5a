// The pages of a plan compared with what is there, the files --prune
// removes and the parts a run killed outright left.
#include <algorithm>
#include <map>
#include <optional>

#include "make/control_writer.h"
#include "make/make_plan.h"
#include "make/part_file.h"

namespace fs = std::filesystem;

namespace {

bool isInside(const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

// Whether each page differs from what is there; a template edited by hand
// is left as it is (and dropped from the list), with a warning.
void comparePages(PagePlan* plan, const FileView& files, bool force) {
    std::vector<PlannedPage> kept;
    for (PlannedPage& page : plan->pages) {
        const std::optional<std::string> before =
            files.kind(page.target) != FileKind::None ? files.read(page.target) : std::nullopt;
        page.changed = !before || *before != page.bytes;
        if (before && page.changed && page.control.empty() && !page.plain && !force &&
            checkTemplateStamp(*before) != StampCheck::Unchanged) {
            plan->warnings.push_back(page.target.string() +
                                     " was edited by hand since gallery make wrote it (or gallery make never did); "
                                     "it is left as it is. Run again with --force to write it from the theme.");
            continue;
        }
        kept.push_back(std::move(page));
    }
    plan->pages = std::move(kept);
}

// Parts that a run killed outright (no handler runs for SIGKILL, nor when
// the machine stops) left in the gallery: in the three output folders,
// whose files are all the tool's, and beside the files it writes at the top.
std::vector<fs::path> staleParts(const fs::path& out, const std::vector<PlannedPage>& pages, const FileView& files) {
    std::vector<fs::path> parts;
    for (const char* folder : {thumbsFolder, photosFolder, originalsFolder})
        for (const ListedFile& file : files.list(out / folder, {}, isPartFileName))
            if (file.kind != FileKind::Folder)
                parts.push_back(file.path);
    for (const PlannedPage& page : pages) {
        const fs::path part = partName(page.target);
        if (files.kind(part) == FileKind::Regular)
            parts.push_back(part);
    }
    return parts;
}

// The outputs of every photo and clip still in the folder stay; the rest of
// the three output folders is pruned, and their folders once empty.
void pruneOutputs(PagePlan* plan, const fs::path& out, const std::vector<MediaJob>& jobs, const ZipPlan& zips,
                  const FileView& files) {
    // The parts a stopped run left go as such, once.
    std::set<fs::path> keep(plan->staleParts.begin(), plan->staleParts.end());
    keep.insert(out / photosFolder / scriptName);
    for (const AlbumZip& zip : zips.zips)
        keep.insert(zip.target);
    for (const MediaJob& job : jobs)
        for (const fs::path* file : madeFiles(job))
            keep.insert(*file);
    for (const char* folder : {thumbsFolder, photosFolder, originalsFolder}) {
        std::vector<fs::path> folders;
        for (const ListedFile& file : files.list(out / folder, {}, {})) {
            if (file.kind == FileKind::Folder)
                folders.push_back(file.path);
            else if (!keep.contains(file.path))
                plan->pruned.push_back(file.path);
        }
        // Deepest first, so a folder emptied of folders goes too.
        std::sort(folders.rbegin(), folders.rend());
        plan->prunedFolders.insert(plan->prunedFolders.end(), folders.begin(), folders.end());
    }
}

// The control files and templates this tool wrote for albums that are gone:
// those whose stamp still holds, outside the three output folders and not
// among this run's pages. One edited by hand is the owner's and stays. An
// album's folder goes once emptied, and so do the folders above it that
// held nothing else; a folder the tool never wrote in stays.
void prunePages(PagePlan* plan, const fs::path& out, const FileView& files) {
    std::set<fs::path> keep;
    for (const PlannedPage& page : plan->pages)
        keep.insert(page.target);
    std::set<fs::path> emptied;
    for (const ListedFile& file : files.list(out, {thumbsFolder, photosFolder, originalsFolder, logFolderName}, {})) {
        const bool control = file.path.extension() == ".ctl";
        if (file.kind != FileKind::Regular || (!control && file.path.extension() != ".html") ||
            keep.contains(file.path))
            continue;
        const std::optional<std::string> text = files.read(file.path);
        if (!text || (control ? checkMakerStamp(*text) : checkTemplateStamp(*text)) != StampCheck::Unchanged)
            continue;
        plan->pruned.push_back(file.path);
        for (fs::path folder = file.path.parent_path(); folder != out && isInside(folder, out);
             folder = folder.parent_path())
            emptied.insert(folder);
    }
    plan->prunedFolders.insert(plan->prunedFolders.end(), emptied.rbegin(), emptied.rend());
}

}  // namespace

PagePlan planPages(const MakeTree& tree, const std::vector<MediaJob>& jobs, const MakeOptions& options,
                   const Theme& theme, const fs::path& out, const FileView& files, const ZipPlan& zips, int workers) {
    PagePlan plan = composePages(tree, jobs, options, theme, out, zips, workers);
    if (!theme.script.empty()) {
        PlannedPage script{out / photosFolder / scriptName, "", theme.script};
        script.plain = true;
        plan.pages.push_back(std::move(script));
    }
    // Each page is its album's: the album's folder in the output folder holds it.
    std::map<fs::path, std::string> albumOf;
    for (std::size_t i = 0; i < tree.places.size(); ++i)
        albumOf[tree.places[i].folder.empty() ? out : out / tree.places[i].folder] = tree.folders[i].path;
    for (PlannedPage& page : plan.pages)
        if (const auto at = albumOf.find(page.target.parent_path()); at != albumOf.end())
            page.album = at->second;
    for (std::size_t i = 0; i < tree.places.size(); ++i) {
        const AlbumFolder& folder = tree.folders[i];
        if (folder.unlisted)
            plan.listedFolders[folder.path] = placeAlbum(folder.path, !folder.media.empty(), !folder.children.empty(),
                                                         options.controlName, withTrailingSlash(options.urlPrefix))
                                                  .folder;
        const AlbumPlace& place = tree.places[i];
        if (place.secret.empty())
            continue;
        // The default prefix says nothing of the site: the query alone is the link.
        const std::string prefix = options.urlPrefix == "/" ? "" : withTrailingSlash(options.urlPrefix);
        plan.unlisted.push_back(UnlistedAlbum{tree.folders[i].path, place.secret,
                                              prefix + albumReference(place.control, options.perPage), place.drawn});
    }
    comparePages(&plan, files, options.force);
    // A log with a folder of its own gets the folder, once.
    if (tree.logName.find('/') != std::string::npos && files.kind(out / logFolderName) == FileKind::None)
        plan.logFolder = out / logFolderName;
    plan.staleParts = staleParts(out, plan.pages, files);
    if (options.prune) {
        pruneOutputs(&plan, out, jobs, zips, files);
        prunePages(&plan, out, files);
    }
    return plan;
}
