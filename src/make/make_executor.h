// The one way a make plan is carried out, step by step: the run's executor
// renders, encodes, publishes, writes and removes; the dry run's says each
// step in the conditional instead and touches nothing in the output folder.
// Both are handed the same plan in the same order, so what a dry run lists
// is what the run does; only a failure found while decoding or encoding,
// which a dry run never does, can part them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "make/make_plan.h"
#include "make/manifest.h"
#include "make/make_report.h"
#include "make/progress.h"

struct MakeExecutor {
    // Before the tree is read: the output folder made and held for the
    // whole run, so that no second run writes it at once; "" or what
    // stopped it.
    std::function<std::string(const std::filesystem::path& out)> claimOutput;
    // Before the first job: the folders the jobs write in, and room for the
    // parts of `threads` workers.
    std::function<void(const std::vector<MediaJob>& jobs, int threads)> prepare;
    // Before the first job: the manifest's journal, which each job made is
    // appended to; begun when there is none. "" or what stops the run.
    // `start` is held, not copied, and must last as long as the executor
    // records.
    std::function<std::string(const ManifestStart& start)> openManifest;
    // A photo's pictures, with their sizes; a failure in job->failure.
    std::function<void(MediaJob* job)> render;
    // A clip's poster, thumbnail and web copy, `threads` for the encoder,
    // `onSeconds` told the seconds of the clip done.
    std::function<void(MediaJob* job, int threads, const std::function<void(double)>& onSeconds)> encode;
    // The original, once the pictures are made.
    std::function<void(MediaJob* job)> publish;
    // A job made and published: its record appended to the manifest, with
    // the photo's stamp as publishing left it.
    std::function<void(MediaJob* job)> record;
    // What became of a job, once the pages say which names they could not
    // hold (`leftOut`): those are skipped, their outputs taken back.
    std::function<void(const MediaJob& job, bool leftOut)> settle;
    std::function<void(const std::filesystem::path& part)> removeStale;
    // Before the pages are written: the albums' records that changed
    // appended to the manifest's journal.
    std::function<void(const std::vector<AlbumRecord>& albums)> recordAlbums;
    // The folder of the log, before the pages that name it; "" or what
    // stops the run.
    std::function<std::string(const std::filesystem::path& folder)> makeLogFolder;
    // Every album's zip of the plan, current or not, before the pages that
    // link it; "" or what stops the run.
    std::function<std::string(const AlbumZip& zip)> writeAlbumZip;
    // Every page of the plan, changed or not; "" or what stops the run.
    std::function<std::string(const PlannedPage& page)> writePage;
    std::function<void(const std::filesystem::path& file)> prune;
    // The folders a prune may have emptied, deepest first.
    std::function<void(const std::vector<std::filesystem::path>& folders)> removeEmptyFolders;
    // What was published of a source that is gone (or that it no longer
    // makes) removed, and the manifest told.
    std::function<void(const Removal& removal)> removeOutputs;
    // The manifest written whole, one record a source, when it changed; ""
    // or what went wrong.
    std::function<std::string(const ManifestPlan& plan)> writeManifest;
    std::function<void(const MakeSummary& summary)> report;
    // The check of what was made; makeStopped when it finds an error.
    std::function<int(const std::filesystem::path& out, const PagePlan& plan)> checkMade;
};

MakeExecutor runExecutor(const MakeOptions& options);
MakeExecutor dryRunExecutor();

// Carries out every media job through `executor`, `workers` at once, the
// clips to encode first, the longest first; `cores` shared between photo
// workers and encodes. Progress and warnings go to `progress`.
void carryOutMedia(std::vector<MediaJob>* jobs, const MakeExecutor& executor, int workers, int cores,
                   Progress* progress);

// Each failure's reason asked again, one file at a time with no worker
// running and the image library's trace of errors cleared first, so that
// no other photo's lines are in it.
void confirmReasons(std::vector<MediaJob>* jobs);
