// A make run's last phase: what the run came to, counted as the owner reads
// it, photos and clips apart.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "make/make_plan.h"

// The exit statuses of a run (and of a dry run, for what it would do).
constexpr int makeComplete = 0;     // every photo was made or was up to date
constexpr int makeSkippedSome = 1;  // some photos were named and skipped; the rest was made
constexpr int makeStopped = 2;      // an error stopped the run, or the check found one in what it made
// The photo folder held none, or fewer than half, of the photos and clips
// the manifest lists (a disk not mounted): nothing was removed.
constexpr int makeWithheld = 1;

struct MakeSummary {
    std::filesystem::path out;
    std::string controlName;  // the top's
    int photos = 0;           // what the galleries list
    int clips = 0;
    int made = 0;  // photos and clips made (in a dry run: to make)
    int current = 0;
    int skipped = 0;  // named and left out: unreadable, or a name no control file holds
    int albums = 0;
    int pages = 0;         // control files and templates
    int pagesChanged = 0;  // of them, those written (to write)
    bool topChanged = false;
    int removed = 0;        // photos and clips gone whose outputs were removed (to remove)
    int albumsRemoved = 0;  // albums gone whose pages were removed (to remove)
    std::vector<UnlistedAlbum> unlisted;
    int ignored = 0;        // files and folders a .galleryignore names
    bool withheld = false;  // nothing was removed: too few photos and clips were found

    double seconds = 0;  // since the run started
};

MakeSummary summarize(const std::vector<MediaJob>& jobs, const PagePlan& plan, const std::filesystem::path& out,
                      const std::string& controlName);

// The exit status of what the summary counts, before the check.
int outcomeOf(const MakeSummary& summary);

// The lines that give the owner each unlisted album's link.
std::string unlistedText(const MakeSummary& summary, bool dryRun);

// ", 2 removed, 3 ignored" after the counts of a run's summary, each only
// when there are any; `removed` as the run or the dry run says it.
std::string removedAndIgnoredText(const MakeSummary& summary, const char* removed);

// "5 photos", "1 photo", or "3 photos and 2 clips".
std::string holdingsText(int photos, int clips);

// What a control file lists, as the owner reads it: "3 photos and 2 clips",
// or an index's "2 entries".
std::string listedText(const PlannedPage& page);

// "gallery.ctl written", or for a collection "3 albums; 5 of 12 control
// files and templates written"; `written`, `unchanged` as the run or the
// dry run says them.
std::string pagesText(const MakeSummary& summary, const char* written, const char* unchanged);
