/*
 * Boils a run's jobs and page plan down to counts, then turns the counts into the exit status and
 * the pieces of text the summary is put together from. What was removed, ignored or withheld is
 * not known to summarize, so those fields have to be filled in before outcomeOf and the texts read
 * them.
 */
#include "make/make_report.h"

namespace {

// Only 1 takes the singular, so none reads "0 photos". Both forms are passed whole for plurals
// such as "entries".
std::string counted(int count, const char* noun, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? noun : plural);
}

}  // namespace

// Reads `made` and `failure` as they stand, so it belongs after the jobs are carried out and the
// pages planned.
MakeSummary summarize(const std::vector<MediaJob>& jobs, const PagePlan& plan, const std::filesystem::path& out,
                      const std::string& controlName) {
    MakeSummary summary;
    summary.out = out;
    summary.controlName = controlName;
    for (const MediaJob& job : jobs) {
        if (job.step == MediaStep::LeaveOut)
            continue;
        // Tested before `made`: a photo that was made but that no control file could list counts
        // as skipped, not as both.
        if (!job.failure.empty() || plan.leftOut.contains(job.source->relative))
            ++summary.skipped;
        else
            ++(job.made ? summary.made : summary.current);
    }
    summary.albums = plan.albums;
    summary.unlisted = plan.unlisted;
    summary.pages = static_cast<int>(plan.pages.size());
    const PlannedPage* top = nullptr;
    for (const PlannedPage& page : plan.pages) {
        summary.pagesChanged += page.changed ? 1 : 0;
        // An album by keyword repeats photos of the folders' galleries; counted here too, a photo
        // with two keywords would add up to three.
        if (!page.index && !page.byKeyword) {
            summary.photos += page.photos;
            summary.clips += page.clips;
        }
        if (page.control == controlName)
            top = &page;
    }
    // With no page of that control name, the top counts as changed.
    summary.topChanged = top == nullptr || top->changed;
    return summary;
}

// Withheld removals outrank skipped photos when a run has both.
int outcomeOf(const MakeSummary& summary) {
    if (summary.withheld)
        return makeWithheld;
    return summary.skipped > 0 ? makeSkippedSome : makeComplete;
}

// Each piece brings its own leading comma, to follow a sentence already begun: 3 files and 1 album
// give ", 3 removed, 1 gone album's pages removed". Zero counts add nothing.
std::string removedAndIgnoredText(const MakeSummary& summary, const char* removed) {
    std::string text;
    if (summary.removed > 0)
        text += ", " + std::to_string(summary.removed) + " " + removed;
    if (summary.albumsRemoved > 0)
        text += ", " + counted(summary.albumsRemoved, "gone album's pages", "gone albums' pages") + " " + removed;
    if (summary.ignored > 0)
        text += ", " + std::to_string(summary.ignored) + " ignored";
    return text;
}

// A name drawn in a dry run is not the one the run will draw, so its link is held back; an album
// named earlier shows its link in both.
std::string unlistedText(const MakeSummary& summary, bool dryRun) {
    std::string text;
    for (const UnlistedAlbum& album : summary.unlisted) {
        if (dryRun && album.drawn)
            text += "gallery make: dry run: the unlisted album " + album.album +
                    " would get a new link, drawn by the run\n";
        else
            text += "gallery make: unlisted album " + album.album + ": " + album.link + "\n";
    }
    return text;
}

// Clips are tested first, so an empty gallery reads "0 photos".
std::string holdingsText(int photos, int clips) {
    if (clips == 0)
        return counted(photos, "photo", "photos");
    if (photos == 0)
        return counted(clips, "clip", "clips");
    return counted(photos, "photo", "photos") + " and " + counted(clips, "clip", "clips");
}

std::string listedText(const PlannedPage& page) {
    return page.index ? counted(page.entries, "entry", "entries") : holdingsText(page.photos, page.clips);
}

// `unchanged` serves only the single gallery; a collection with nothing new reads, say, "0 of 12".
std::string pagesText(const MakeSummary& summary, const char* written, const char* unchanged) {
    // One gallery says what became of its control file; a collection counts its files.
    if (summary.albums == 1)
        return summary.controlName + " " + (summary.topChanged ? written : unchanged);
    return std::to_string(summary.albums) + " albums; " + std::to_string(summary.pagesChanged) + " of " +
           std::to_string(summary.pages) + " control files and templates " + written;
}
