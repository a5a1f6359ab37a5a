// The executor of a dry run: each step of the plan said on standard output
// in the conditional, and nothing done. It claims, makes, locks and writes
// nothing in the output folder; it reads each photo as far as a run does
// before decoding it, so the sizes it foresees are those the run gives.
#include <cstdio>

#include "make/gallery_output.h"
#include "make/make_executor.h"

namespace fs = std::filesystem;

namespace {

// Says what would become of one photo or clip. The order of the tests matters: a failure is told
// before anything else, and the files to write are listed only for a job that none of the earlier
// cases took. The failure may come from the render step below, so that has to run first.
void settle(const MediaJob& job, bool leftOut) {
    const char* name = job.source->relative.c_str();
    if (!job.failure.empty()) {
        std::printf("would skip %s: %s\n", name, job.failure.c_str());
    } else if (leftOut) {
        std::printf("would skip %s: its name makes a reference longer than a control file holds\n", name);
    } else if (job.step == MediaStep::LeaveOut) {
        std::printf("would leave out %s: the motion of a live photo beside it\n", name);
    } else if (!job.made) {
        // Not made means that the plan found nothing to do, so no file is listed.
        std::printf("up to date: %s\n", name);
    } else if (job.source->kind == MediaKind::Clip) {
        // A clip has four outputs: two still pictures, the clip for the web and the original.
        std::printf("would make %s\nwould write %s\nwould write %s\nwould write %s (%s)\nwould write %s (%s)\n", name,
                    job.pictures.thumb.c_str(), job.pictures.web.c_str(), job.clipWeb.c_str(),
                    job.remux ? "the clip's streams in MP4" : "encoded", job.original.c_str(),
                    job.originalKeepsLocation ? "a copy of its streams with its location"
                                              : "a copy of its streams without its location");
    } else {
        std::printf("would make %s\n", name);
        for (const fs::path* file : pictureFiles(job))
            std::printf("would write %s\n", file->c_str());
        // Without a download the plan's reason is printed instead. With one, the JPEG case is
        // tested before the copy case; when neither flag is set, the choice between link and copy
        // is still open, and the text names both.
        if (!job.hasOriginal)
            std::printf("would publish no full-size download of %s: %s\n", name, job.noOriginal.c_str());
        else
            std::printf("would write %s (%s)\n", job.original.c_str(),
                        job.originalAsJpeg   ? "a JPEG made from it, with only the kept metadata"
                        : job.originalIsCopy ? "a copy with only the kept metadata"
                                             : "a link to the photo when its metadata holds nothing off the list, "
                                               "else a copy with only the kept metadata");
    }
}

// A page with a control file is reported either way; one without is mentioned only when it would
// change. Both formats take the target first and the listing second, so they must keep that order.
std::string writePage(const PlannedPage& page) {
    if (!page.control.empty())
        std::printf(page.changed ? "would write %s (%s)\n" : "%s would stay as it is (%s)\n", page.target.c_str(),
                    listedText(page).c_str());
    else if (page.changed)
        std::printf("would write %s\n", page.target.c_str());
    // The empty text means no failure, as nothing was written that could fail.
    return "";
}

std::string writeAlbumZip(const AlbumZip& zip) {
    // The size is given only for an archive that would be written, in millions of bytes:
    // 12,345,678 bytes show as 12.3 MB.
    if (zip.current)
        std::printf("%s would stay as it is (%zu files)\n", zip.target.c_str(), zip.entries.size());
    else
        std::printf("would write %s (%zu files, %.1f MB)\n", zip.target.c_str(), zip.entries.size(),
                    static_cast<double>(zip.bytes) / 1e6);
    return "";
}

// Pages and media files share this step but are worded differently. For pages the source is an
// album, whose empty path is shown as "the top"; for the rest it is the photo or clip the files
// came from. The return keeps pages from being listed a second time by the loop below.
void removeOutputs(const Removal& removal) {
    const char* album = removal.source.empty() ? "the top" : removal.source.c_str();
    if (removal.pages) {
        for (const fs::path& file : removal.files)
            std::printf("would remove %s (%s %s)\n", file.c_str(),
                        removal.gone ? "a page of the album that is gone," : "a page no longer written of", album);
        return;
    }
    for (const fs::path& file : removal.files)
        std::printf("would remove %s (%s %s)\n", file.c_str(), removal.gone ? "published of" : "no longer made of",
                    removal.source.c_str());
}

void report(const MakeSummary& summary) {
    // The helpers take their verbs from here, which is how the same summary is told in the
    // conditional.
    std::printf("gallery make: dry run: %s for %s: %d to make, %d up to date, %d to skip%s; %s\n",
                holdingsText(summary.photos, summary.clips).c_str(), summary.out.c_str(), summary.made,
                summary.current, summary.skipped, removedAndIgnoredText(summary, "to remove").c_str(),
                pagesText(summary, "would be written", "would stay as it is").c_str());
    // Written with fputs because the text is finished: a percent sign in it is printed as it
    // stands.
    std::fputs(unlistedText(summary, true).c_str(), stdout);
    if (summary.made > 0)
        std::printf(
            "gallery make: the photos to make were read as far as their headers, as a run reads them before it "
            "decodes them: one damaged further in (cut short, say) is listed here and skipped by the run\n");
}

}  // namespace

// Fills in the steps one by one. Those worth telling print a line, the others get an empty body,
// and those that return a text return an empty one, so that the plan runs on to its end.
MakeExecutor dryRunExecutor() {
    MakeExecutor dry;
    dry.claimOutput = [](const fs::path&) { return std::string(); };
    dry.prepare = [](const std::vector<MediaJob>&, int) {};
    dry.openManifest = [](const ManifestStart&) { return std::string(); };
    dry.record = [](MediaJob*) {};
    // The sizes the run's decode would give, worked out from the header.
    dry.render = [](MediaJob* job) {
        // The one step that works on the job: it stores the sizes or the failure in it, and settle
        // later prints that failure as "would skip".
        job->failure = plannedSizes(*job->source, &job->sizes);
        if (!job->failure.empty())
            job->failedAt = FailedAt::Plan;
    };
    // What a clip's outputs come to is in the plan already.
    dry.encode = [](MediaJob*, int, const std::function<void(double)>&) {};
    dry.publish = [](MediaJob*) {};
    dry.settle = settle;
    dry.removeStale = [](const fs::path& part) {
        std::printf("would remove %s (left by a run that was stopped)\n", part.c_str());
    };
    dry.makeLogFolder = [](const fs::path& folder) {
        std::printf("would make %s (the access log's folder)\n", folder.c_str());
        return std::string();
    };
    dry.writeAlbumZip = writeAlbumZip;
    dry.writePage = writePage;
    dry.prune = [](const fs::path& file) { std::printf("would remove %s\n", file.c_str()); };
    // Silent, because no file was removed and so no folder has been emptied.
    dry.removeEmptyFolders = [](const std::vector<fs::path>&) {};
    dry.recordAlbums = [](const std::vector<AlbumRecord>&) {};
    dry.removeOutputs = removeOutputs;
    // An unchanged manifest is passed over without a word.
    dry.writeManifest = [](const ManifestPlan& plan) {
        if (plan.changed)
            std::printf("would write %s (what the run published)\n", plan.file.c_str());
        return std::string();
    };
    dry.report = report;
    // Nothing was made, so there is nothing to look for: the answer is complete whatever the plan
    // holds.
    dry.checkMade = [](const fs::path&, const PagePlan&) { return makeComplete; };
    return dry;
}
