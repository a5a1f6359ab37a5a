// The executor of a run: each step of the plan done in the output folder.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include "check/gallery_check.h"
#include "check/report_writer.h"
#include "make/beneath_open.h"
#include "make/gallery_output.h"
#include "make/make_executor.h"
#include "make/part_file.h"
#include "make/photo_metadata.h"
#include "make/published_original.h"
#include "make/video_clip.h"

namespace fs = std::filesystem;

namespace {

void complain(const std::string& message) { std::fprintf(stderr, "gallery make: %s\n", message.c_str()); }

// Held for the whole of a run that writes: a second run at the same time
// would take the first one's parts for stale ones and remove them.
struct OutputLock {
    int fd = -1;
    OutputLock() = default;
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    ~OutputLock() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string lockOutput(const fs::path& out, OutputLock* lock) {
    lock->fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock->fd < 0)
        return "cannot open " + out.string() + ": " + std::strerror(errno);
    if (::flock(lock->fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? "another gallery make is writing " + out.string() + " now"
                                    : "cannot lock " + out.string() + ": " + std::strerror(errno);
    return "";
}

// The manifest's journal: a record appended as each job is made, in one
// write, so that a run that dies keeps every record it finished.
struct Journal {
    int fd = -1;
    std::mutex lock;
    // The run's manifest as it found it, which outlives the journal's use:
    // held, not copied, as it holds every record.
    const ManifestStart* start = nullptr;
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() { close(); }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

bool appendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string openJournal(const ManifestStart& start, Journal* journal) {
    journal->start = &start;
    journal->fd = ::open(start.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (journal->fd < 0)
        return "cannot open " + start.file.string() + ": " + std::strerror(errno);
    // A new journal gets its header; one whose last record a dying run cut
    // short gets the line feed that keeps the next record apart from it.
    std::string lead;
    if (start.beforeText.empty())
        lead = std::string(manifestHeader) + "\n";
    else if (start.beforeText.back() != '\n')
        lead = "\n";
    if (!lead.empty() && !appendAll(journal->fd, lead))
        return "cannot write " + start.file.string() + ": " + std::strerror(errno);
    return "";
}

void appendRecord(Journal* journal, const std::string& record) {
    const std::lock_guard<std::mutex> hold(journal->lock);
    if (journal->fd >= 0 && !appendAll(journal->fd, record))
        complain("cannot write " + journal->start->file.string() + ": " + std::strerror(errno));
}

// The hard link of --link-originals, made to the very file that was read
// and found to hold nothing off the list, through its descriptor.
bool linkedAsRead(int fd, const fs::path& target) {
    PartFile file(target);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.part.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    return commitPart(&file).empty();
}

// A photo's published original: written anew with only the kept metadata
// (a HEIF or AVIF photo's as a JPEG made from it), so that nothing off the
// list is published and a later edit of the photo changes nothing
// published; with --link-originals, a hard link to a photo that has nothing
// to leave out.
std::string publishPhotoOriginal(MediaJob* job, const MakeOptions& options) {
    const MediaFile& source = *job->source;
    std::string failure;
    std::string published;
    if (job->originalAsJpeg) {
        std::string jpeg;
        failure = fullSizeJpeg(source, &jpeg);
        if (failure.empty())
            failure = jpegWithKeptMetadata(jpeg, options.keepLocation, &published);
    } else {
        const std::optional<FileDescriptor> file = openInPhotoFolder(source.photoFolder, source.relative, &failure);
        if (!file)
            return failure;
        const std::optional<std::string> bytes = readDescriptor(file->get(), static_cast<std::size_t>(-1));
        if (!bytes)
            return "cannot read it: " + std::string(std::strerror(errno));
        PublishedOriginal original;
        failure =
            publishedOriginal(*bytes, lowerCase(source.file.extension().string()), options.keepLocation, &original);
        if (failure.empty() && options.linkOriginals && !original.leftOut &&
            linkedAsRead(file->get(), job->original)) {
            job->originalIsCopy = false;
            return "";
        }
        published = std::move(original.bytes);
    }
    if (!failure.empty())
        return failure;
    job->originalIsCopy = true;
    return writeFileAtomically(job->original, published);
}

// The clip's original as published: never the clip itself, which may hold
// anything, but a copy of its streams, written as a part and renamed.
std::string publishClipOriginal(const MediaJob& job) {
    PartFile file(job.original);
    std::string failure = writeClipOriginal(job.source->file, job.facts.clip, job.originalKeepsLocation, file.part,
                                            clipTimeLimit(job.facts.clip));
    if (!failure.empty())
        return failure;
    return commitPart(&file);
}

void publish(MediaJob* job, const MakeOptions& options) {
    const bool clip = job->source->kind == MediaKind::Clip;
    if (job->noOriginal.empty())
        job->noOriginal = clip ? publishClipOriginal(*job) : publishPhotoOriginal(job, options);
    job->hasOriginal = job->noOriginal.empty();
    std::error_code error;
    if (job->hasOriginal) {
        if (clip)
            job->originalBytes = fs::file_size(job->original, error);
        // A HEIF or AVIF photo's original of an earlier run stood under its
        // own name, as a link to it.
        if (job->originalAsJpeg)
            fs::remove(fs::path(job->original).replace_extension(), error);
        return;
    }
    // An original left from an earlier run may be the file as it was.
    fs::remove(job->original, error);
    if (!job->warning.empty())
        job->warning += "; ";
    job->warning += "no full-size download: " + job->noOriginal;
}

void render(MediaJob* job) {
    job->failure = renderPhoto(*job->source, job->pictures, &job->sizes);
    if (!job->failure.empty())
        job->failedAt = FailedAt::Render;
}

void encode(MediaJob* job, int videoSize, int threads, const std::function<void(double)>& onSeconds) {
    const MediaFile& source = *job->source;
    const ClipInfo& clip = job->facts.clip;
    const std::chrono::milliseconds limit = clipTimeLimit(clip);
    const auto webCopy = [&] {
        return makeWebCopy(source.file, clip, job->clipWeb, videoSize, threads, onSeconds, limit);
    };
    if (job->remux || threads >= 2) {
        // A remux reads and writes, and leaves the cores to the poster's
        // decode; an encode of two threads or more lends it one of them
        // while it fills its lookahead.
        std::string posterFailure;
        std::thread poster([&] {
            posterFailure =
                makeClipPictures(source.file, clip, job->pictures.web, job->pictures.thumb, &job->sizes.web, limit);
        });
        job->failure = webCopy();
        poster.join();
        if (job->failure.empty())
            job->failure = posterFailure;
    } else {
        job->failure =
            makeClipPictures(source.file, clip, job->pictures.web, job->pictures.thumb, &job->sizes.web, limit);
        if (job->failure.empty())
            job->failure = webCopy();
    }
}

// The gallery as gallery.cgi would read it, checked as `gallery check` does,
// for the account that made it; an error stops the run.
int checkWhatWasMade(const fs::path& out, const PagePlan& plan) {
    CheckOptions check;
    check.dir = out;
    if (const passwd* account = ::getpwuid(::getuid()))
        check.user = account->pw_name;
    int status = makeComplete;
    for (const PlannedPage& page : plan.pages) {
        if (page.control.empty())
            continue;
        check.control = page.control;
        const CheckReport report = checkGallery(check);
        for (const Finding& finding : report.findings)
            std::fputs(findingLine(finding).c_str(), stderr);
        if (report.errors > 0)
            status = makeStopped;
    }
    return status;
}

}  // namespace

MakeExecutor runExecutor(const MakeOptions& options) {
    MakeExecutor run;
    const auto lock = std::make_shared<OutputLock>();
    run.claimOutput = [lock](const fs::path& out) {
        std::error_code error;
        fs::create_directories(out, error);
        if (error)
            return "cannot make " + out.string() + ": " + error.message();
        return lockOutput(out, lock.get());
    };
    run.prepare = [](const std::vector<MediaJob>& jobs, int threads) {
        std::error_code error;
        // Folders first, so that workers never race to make the same one;
        // each once, as an album's photos share theirs.
        std::unordered_set<std::string_view> folders;
        const auto make = [&](const fs::path& file) {
            const std::string_view name = file.native();
            if (folders.insert(name.substr(0, name.rfind('/'))).second)
                fs::create_directories(file.parent_path(), error);
        };
        for (const MediaJob& job : jobs) {
            for (const fs::path* file : pictureFiles(job))
                make(*file);
            make(job.original);
        }
        startPartCleanup(threads);
    };
    const auto journal = std::make_shared<Journal>();
    run.openManifest = [journal](const ManifestStart& start) { return openJournal(start, journal.get()); };
    run.record = [journal](MediaJob* job) {
        // A link to the photo as its original changes its change time and
        // nothing else; any other change since it was read leaves its stamp
        // unknown, and the next run reads it.
        if (job->facts.stamp.known) {
            const SourceStamp read = job->facts.stamp;
            SourceStamp now = stampOf(job->source->file);
            if (now.size != read.size || now.modifiedNs != read.modifiedNs || now.inode != read.inode)
                now = SourceStamp{};
            job->facts.stamp = now;
        }
        if (journal->start == nullptr)
            return;
        if (const std::optional<ManifestEntry> entry = journalEntry(*job, *journal->start))
            appendRecord(journal.get(), sourceRecord(*entry));
    };
    run.recordAlbums = [journal](const std::vector<AlbumRecord>& albums) {
        std::string records;
        for (const AlbumRecord& album : albums)
            records += albumRecord(album);
        if (!records.empty())
            appendRecord(journal.get(), records);
    };
    run.removeOutputs = [journal](const Removal& removal) {
        for (const fs::path& file : removal.files) {
            std::error_code error;
            if (!fs::remove(file, error) && error)
                complain("cannot remove " + file.string() + ": " + error.message());
        }
        if (removal.gone && !removal.pages)
            appendRecord(journal.get(), removedRecord(removal.source));
    };
    run.writeManifest = [journal](const ManifestPlan& plan) -> std::string {
        journal->close();
        return plan.changed ? writeFileAtomically(plan.file, plan.text) : "";
    };
    run.render = render;
    run.encode = [videoSize = options.videoSize](MediaJob* job, int threads,
                                                 const std::function<void(double)>& onSeconds) {
        encode(job, videoSize, threads, onSeconds);
    };
    run.publish = [options](MediaJob* job) { publish(job, options); };
    run.settle = [](const MediaJob& job, bool leftOut) {
        if (!job.failure.empty())
            complain(job.source->relative + ": " + job.failure + "; skipped");
        if (!leftOut)
            return;
        // No control file lists it (the composing said so), so nothing of
        // it stays: as the dry run says, it is skipped.
        std::error_code error;
        for (const fs::path* file : pictureFiles(job))
            fs::remove(*file, error);
        fs::remove(job.original, error);
        if (!job.clipWeb.empty())
            fs::remove(job.clipWeb, error);
    };
    run.removeStale = [](const fs::path& part) {
        std::error_code error;
        fs::remove(part, error);
    };
    // Made for the owner to give to the web server's account; only that
    // account need enter it, as the log holds the visitors' addresses.
    run.makeLogFolder = [](const fs::path& folder) -> std::string {
        std::error_code error;
        if (!fs::create_directory(folder, error) && error)
            return "cannot make " + folder.string() + ": " + error.message();
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, error);
        return "";
    };
    run.writeAlbumZip = [](const AlbumZip& zip) -> std::string {
        if (zip.current)
            return "";
        std::error_code error;
        fs::create_directories(zip.target.parent_path(), error);
        return writeZip(zip.target, zip.entries, zip.write);
    };
    run.writePage = [](const PlannedPage& page) -> std::string {
        if (!page.changed)
            return "";
        std::error_code error;
        fs::create_directories(page.target.parent_path(), error);
        return writeFileAtomically(page.target, page.bytes);
    };
    run.prune = [](const fs::path& file) {
        std::error_code error;
        if (!fs::remove(file, error) || error)
            complain("cannot remove " + file.string() + ": " + error.message());
    };
    run.removeEmptyFolders = [](const std::vector<fs::path>& folders) {
        std::error_code error;
        for (const fs::path& folder : folders)
            if (fs::is_empty(folder, error))
                fs::remove(folder, error);
    };
    run.report = [](const MakeSummary& summary) {
        std::fprintf(stderr, "gallery make: %s in %s: %d made, %d up to date, %d skipped%s; %s (%.1f s)\n",
                     holdingsText(summary.photos, summary.clips).c_str(), summary.out.c_str(), summary.made,
                     summary.current, summary.skipped, removedAndIgnoredText(summary, "removed").c_str(),
                     pagesText(summary, "written", "unchanged").c_str(), summary.seconds);
        std::fputs(unlistedText(summary, false).c_str(), stderr);
    };
    run.checkMade = checkWhatWasMade;
    return run;
}
