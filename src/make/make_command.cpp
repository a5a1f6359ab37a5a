// A make run in its phases: read the tree, plan each photo and clip, carry
// the plan's jobs out, plan the pages from what came of them, carry those
// out, and report. A dry run is the same run with an executor that prints.
#include "make/make_command.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gallery/control_file.h"
#include "make/album_zips.h"
#include "make/control_writer.h"
#include "make/file_view.h"
#include "make/gallery_output.h"
#include "make/make_executor.h"
#include "make/make_plan.h"
#include "make/make_tree.h"
#include "make/manifest.h"
#include "make/photo_feed.h"
#include "make/photo_metadata.h"
#include "make/photo_render.h"
#include "make/progress.h"
#include "make/tag_albums.h"

namespace fs = std::filesystem;

namespace {

void complain(const std::string& message) { std::fprintf(stderr, "gallery make: %s\n", message.c_str()); }

// A guard clause of the run: a problem is said, and the run stops.
bool stops(const std::string& problem) {
    if (problem.empty())
        return false;
    complain(problem);
    return true;
}

// Compares the paths as text, so both must be canonical. For /a/b/c in /a/b the relative path is
// c; for /a/x it is ../x, whose first part marks it as outside.
bool isInside(const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

std::string checkNames(const MakeOptions& options) {
    const std::string& name = options.controlName;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return "--name must be a file name without a folder: " + name;
    if (name == masterTemplateName || name == errorTemplateName || name == accessLogName || name == logFolderName)
        return "--name must differ from the templates, the log and its folder: " + name;
    if (!quoteToken(name))
        return "--name cannot be written into a control file: " + name;
    if (options.urlPrefix.find_first_of(std::string{'\n', '\r', endOfTextByte}) != std::string::npos)
        return "--url cannot hold line breaks";
    return "";
}

// The two folders of a run, as their real paths, and the theme; "" or what
// keeps the run from starting.
std::string checkFolders(const MakeOptions& options, fs::path* photos, fs::path* out) {
    std::error_code error;
    *photos = fs::canonical(options.photos, error);
    if (error)
        return "cannot read " + options.photos.string() + ": " + error.message();
    *out = fs::weakly_canonical(fs::absolute(options.out), error);
    if (error || *out == *photos || isInside(*out, *photos) || isInside(*photos, *out))
        return "the output folder must lie outside the photo folder, and the photo folder outside it";
    return "";
}

// The photos and the seconds of clips the progress bar fills with.
void startBar(Progress* progress, const std::vector<MediaJob>& jobs) {
    int photos = 0;
    double clipSeconds = 0;
    for (const MediaJob& job : jobs) {
        if (job.source->kind == MediaKind::Photo)
            ++photos;
        else if (job.step == MediaStep::Make || job.step == MediaStep::Current)
            clipSeconds += job.facts.clip.duration;
    }
    startProgress(progress, stderr, photos, clipSeconds);
}

// The pages' steps in the order a run takes them: the parts a stopped run
// left go first, then the albums' zips, then the pages that link them, then
// what --prune removes. "" or what stopped the writing.
std::string carryOutPages(const PagePlan& plan, const ZipPlan& zips, const MakeExecutor& executor) {
    for (const fs::path& part : plan.staleParts)
        executor.removeStale(part);
    for (const AlbumZip& zip : zips.zips) {
        std::string failure = executor.writeAlbumZip(zip);
        if (!failure.empty())
            return failure;
    }
    if (!plan.logFolder.empty()) {
        std::string failure = executor.makeLogFolder(plan.logFolder);
        if (!failure.empty())
            return failure;
    }
    for (const PlannedPage& page : plan.pages) {
        std::string failure = executor.writePage(page);
        if (!failure.empty())
            return failure;
    }
    for (const fs::path& file : plan.pruned)
        executor.prune(file);
    executor.removeEmptyFolders(plan.prunedFolders);
    return "";
}

// What was published of sources that are gone removed, then their emptied
// folders, and the manifest written whole; "" or what went wrong.
std::string carryOutRemovals(const ManifestPlan& plan, const MakeExecutor& executor) {
    for (const Removal& removal : plan.removals)
        executor.removeOutputs(removal);
    executor.removeEmptyFolders(plan.emptiedFolders);
    return executor.writeManifest(plan);
}

// A photo folder with nothing in it where the manifest lists photos is most
// likely a disk not mounted: nothing is made or removed. "" or what is said.
std::string emptyPhotoFolder(const MakeTree& tree, const ManifestStart& start) {
    if (!tree.media.empty() || start.before.empty())
        return "";
    return "found no photos or clips in " + tree.photos.string() + ", and " + start.file.string() + " lists " +
           std::to_string(start.before.size()) + " (is a disk not mounted?); nothing is made or removed";
}

// Every way out of a run stops the image library, if a photo started it.
struct ImageLibraryRun {
    ImageLibraryRun() = default;
    ImageLibraryRun(const ImageLibraryRun&) = delete;
    ImageLibraryRun& operator=(const ImageLibraryRun&) = delete;
    ~ImageLibraryRun() { stopImageLibrary(); }
};

}  // namespace

int runMake(const MakeOptions& options, const char* programName) {
    fs::path photosDir;
    fs::path out;
    Theme theme;
    std::vector<std::string> themeWarnings;
    if (stops(checkNames(options)) || stops(checkFolders(options, &photosDir, &out)) ||
        stops(readTheme(options.theme.empty() ? defaultThemeFolder() : options.theme, &theme, options.language,
                        &themeWarnings)))
        return makeStopped;
    // A text the language lacks is written in English: the owner is told, and the run goes on.
    for (const std::string& warning : themeWarnings)
        complain(warning);
    const MakeExecutor executor = options.dryRun ? dryRunExecutor() : runExecutor(options);
    const FileView disk = diskView();
    if (stops(executor.claimOutput(out)))
        return makeStopped;
    ManifestStart manifest;
    if (stops(readManifestStart(out, disk, std::time(nullptr), &manifest)))
        return makeStopped;

    // Read the tree: the albums and their photos and clips.
    MakeTree tree;
    const std::string walked = readTree(options, photosDir, &tree, unlistedNames(manifest));
    tree.logName = collectionLogName(out);
    for (const std::string& note : tree.notes)
        complain(note);
    // Control files the owner edited stop the run before anything is read.
    if (stops(walked) || stops(ownersPages(tree, options, out, disk)))
        return makeStopped;
    if (stops(emptyPhotoFolder(tree, manifest)))
        return makeWithheld;
    // The image library starts at the first photo that needs it: a rerun
    // with nothing to make or read never does.
    nameImageLibrary(programName);
    const ImageLibraryRun imageLibrary;
    const int workers = oneWorkerPerCore(options);
    const int threads = std::min<int>(workers, std::max<int>(1, static_cast<int>(tree.media.size())));
    startMetadataLibrary();
    // A photo whose stamp is its record's is not opened.
    manifest.shape = outputShape(theme, options.keepLocation);
    std::vector<MediaFacts> facts = readMedia(tree, threads, recordedFacts(tree, manifest));

    // Plan each photo and clip, and carry out the jobs.
    std::vector<MediaJob> jobs = planMedia(tree, std::move(facts), options, out, disk, threads);
    if (imageLibraryFailed() && stops(std::string(imageLibraryCannotStart)))
        return makeStopped;
    executor.prepare(jobs, threads);
    if (stops(executor.openManifest(manifest)))
        return makeStopped;
    Progress progress;
    startBar(&progress, jobs);
    // All ffmpeg processes together are given about a thread per core;
    // --jobs sets how many cores that is.
    carryOutMedia(&jobs, executor, threads, workers, &progress);
    endProgress(&progress);
    stopMetadataLibrary();
    // Nothing is published of a run whose photos could not be made.
    if (imageLibraryFailed() && stops(std::string(imageLibraryCannotStart)))
        return makeStopped;
    confirmReasons(&jobs);

    // The albums by keyword, from what the photos said of themselves; their
    // control files are guarded as the folders' are.
    if (options.tags) {
        addKeywordAlbums(&tree, jobs, options);
        if (stops(ownersPages(tree, options, out, disk)))
            return makeStopped;
    }

    // Plan the albums' zips and the pages from what came of the jobs, then
    // the feed, and carry them out. A photo no control file can list is
    // in no zip either.
    ZipPlan zips = planAlbumZips(tree, jobs, options, out, disk);
    PagePlan pages = planPages(tree, jobs, options, theme, out, disk, zips, workers);
    if (zipsHoldAny(zips, tree, pages.leftOut)) {
        zips = planAlbumZips(tree, jobs, options, out, disk, pages.leftOut);
        pages = planPages(tree, jobs, options, theme, out, disk, zips, workers);
    }
    const FeedPlan feed = planFeed(tree, jobs, pages, options, manifest, disk);
    addFeed(&pages, feed);
    for (const MediaJob& job : jobs)
        executor.settle(job, pages.leftOut.contains(job.source->relative));
    for (const std::string& warning : pages.warnings)
        complain(warning);
    executor.recordAlbums(journalAlbums(manifest, pages));
    if (stops(carryOutPages(pages, zips, executor)))
        return makeStopped;

    // Remove what was published of the sources that are gone, as the
    // manifest lists it, unless too few are left to be sure they are.
    const ManifestPlan kept = planManifest(manifest, jobs, pages, options, disk, zips, feed.marks);
    stops(kept.withheld);
    if (stops(carryOutRemovals(kept, executor)))
        return makeStopped;

    // Report.
    MakeSummary summary = summarize(jobs, pages, out, options.controlName);
    summary.removed = kept.removed;
    summary.albumsRemoved = kept.albumsRemoved;
    summary.ignored = tree.ignored;
    summary.withheld = !kept.withheld.empty();
    summary.seconds = secondsSinceStart(progress);
    executor.report(summary);
    // The check's warnings are for the owner to read; only an error stops.
    return executor.checkMade(out, pages) == makeStopped ? makeStopped : outcomeOf(summary);
}
