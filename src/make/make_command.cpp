#include "make/make_command.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include "check/gallery_check.h"
#include "make/control_writer.h"
#include "make/gallery_output.h"
#include "make/photo_metadata.h"
#include "make/part_file.h"
#include "make/photo_render.h"
#include "make/photo_source.h"
#include "make/progress.h"

namespace fs = std::filesystem;

namespace {

constexpr char thumbsFolder[] = "thumbs";
constexpr char photosFolder[] = "photos";
constexpr char originalsFolder[] = "originals";
constexpr std::uintmax_t sidecarLimit = std::uintmax_t{64} * 1024;  // far more than a description keeps

// Where a photo's way through the run stopped.
enum class FailedAt : std::int8_t { None, Header, Plan, Render };

// One photo's way through the run.
struct PhotoJob {
    const SourcePhoto* source;
    fs::path thumb;
    fs::path web;
    fs::path original;
    bool picturesCurrent;  // the thumbnail and the web size are newer than the photo
    bool originalCurrent;
    // Filled by the worker:
    std::string failure;  // set when the photo is skipped
    FailedAt failedAt = FailedAt::None;
    std::string warning;  // set when it goes in with less than it should
    bool made = false;    // made in this run (in a dry run: would be)
    bool hasOriginal = false;
    std::string noOriginal;       // why there is no full-size download
    bool originalIsCopy = false;  // a copy without the location, not a link
    PhotoMetadata metadata;
    std::string description;
    bool descriptionIsHtml = false;
    PhotoSizes sizes;
};

void complain(const std::string& message) { std::fprintf(stderr, "gallery make: %s\n", message.c_str()); }

bool isNewerOrSame(const fs::path& output, fs::file_time_type than) {
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(output, error);
    return !error && time >= than;
}

// A hard-linked original is the photo itself and never newer than it.
bool originalIsCurrent(const fs::path& original, const SourcePhoto& source) {
    std::error_code error;
    if (fs::equivalent(original, source.file, error))
        return true;
    return isNewerOrSame(original, source.modified);
}

bool isInside(const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

std::optional<std::string> readWholeFile(const fs::path& file, std::uintmax_t limit) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(limit));
    stream.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    return bytes;
}

// Why the photo's original cannot be offered for download; "" when it can.
std::string originalProblem(const PhotoMetadata& metadata, bool keepLocation) {
    if (keepLocation)
        return "";
    if (!metadata.readable)
        return "its metadata cannot be read, so a location in it could not be removed";
    if (metadata.hasLocation && !metadata.writable)
        return "the location cannot be removed from a file of its format";
    return "";
}

// The published original: a hard link to the photo when nothing needs
// removing (no second copy on disk), else a copy without its location.
std::string publishOriginal(const PhotoJob& job) {
    PartFile file(job.original);
    if (!job.originalIsCopy) {
        std::error_code error;
        fs::create_hard_link(job.source->file, file.part, error);
        if (error) {
            // Another file system, or links not allowed: a copy serves as well.
            fs::copy_file(job.source->file, file.part, fs::copy_options::overwrite_existing, error);
            if (error)
                return "cannot copy it to " + job.original.string() + ": " + error.message();
        }
    } else {
        std::string failure = copyWithoutLocation(job.source->file, file.part);
        if (!failure.empty())
            return failure;
        // The copy is published only when neither library finds a location in it.
        PhotoHeader copy;
        if (!readPhotoHeader(file.part, &copy).empty() || copy.hasLocation ||
            readPhotoMetadata(file.part).hasLocation)
            return "its location data could not be removed";
    }
    return commitPart(&file);
}

// What every run reads of a photo; then, unless its outputs are current,
// makes them (or, in a dry run, works out what they would be).
void processPhoto(PhotoJob* job, const MakeOptions& options) {
    const SourcePhoto& source = *job->source;
    PhotoHeader header;
    job->failure = readPhotoHeader(source.file, &header);
    if (!job->failure.empty()) {
        job->failedAt = FailedAt::Header;
        return;
    }
    job->sizes.full = header.full;
    job->metadata = readPhotoMetadata(source.file);
    // A location either library sees is one to remove.
    job->metadata.hasLocation = job->metadata.hasLocation || header.hasLocation;
    job->description = job->metadata.description;
    if (!source.sidecar.empty()) {
        const std::optional<std::string> sidecar = readWholeFile(source.sidecar, sidecarLimit);
        if (sidecar) {
            job->description = *sidecar;
            job->descriptionIsHtml = source.sidecarIsHtml;
        } else {
            job->warning = "cannot read " + source.sidecar.string() + "; the photo's own caption is used";
        }
    }

    job->originalIsCopy = !options.keepLocation && job->metadata.hasLocation;
    job->noOriginal = originalProblem(job->metadata, options.keepLocation);
    // Up to date: the pictures are current and so is the original, or there
    // is none, as there is to be none. A web size that cannot be read is
    // made again.
    std::error_code error;
    const bool originalDone =
        job->noOriginal.empty() ? job->originalCurrent : !fs::exists(job->original, error) && !error;
    if (job->picturesCurrent && originalDone && readWebSize(job->web, &job->sizes.web).empty()) {
        job->hasOriginal = job->noOriginal.empty();
        return;
    }
    if (options.dryRun) {
        job->failure = plannedWebSize(source.file, &job->sizes.web);
        job->failedAt = job->failure.empty() ? FailedAt::None : FailedAt::Plan;
        job->made = job->failure.empty();
        job->hasOriginal = job->noOriginal.empty();
        return;
    }
    job->failure = renderPhoto(source.file, job->web, job->thumb, &job->sizes.web);
    if (!job->failure.empty()) {
        job->failedAt = FailedAt::Render;
        return;
    }
    job->made = true;
    if (job->noOriginal.empty())
        job->noOriginal = publishOriginal(*job);
    job->hasOriginal = job->noOriginal.empty();
    if (!job->hasOriginal) {
        // An original left from an earlier run may be the photo as it now is.
        std::error_code ignored;
        fs::remove(job->original, ignored);
        if (!job->warning.empty())
            job->warning += "; ";
        job->warning += "no full-size download: " + job->noOriginal;
    }
}

void runWorkers(std::vector<PhotoJob>* jobs, const MakeOptions& options, int workers, Progress* progress) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < jobs->size(); index = next++) {
            PhotoJob& job = (*jobs)[index];
            processPhoto(&job, options);
            // Skips are named once the reasons are sure (confirmReasons).
            if (job.failure.empty() && !job.warning.empty())
                reportLine(progress, "gallery make: " + job.source->relative + ": " + job.warning);
            advanceProgress(progress);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
}

// Each failure's reason asked again, one photo at a time with no worker
// running and the image library's trace of errors cleared first, so that
// no other photo's lines are in it.
void confirmReasons(std::vector<PhotoJob>* jobs) {
    for (PhotoJob& job : *jobs) {
        if (job.failure.empty())
            continue;
        forgetImageErrors();
        std::string again;
        switch (job.failedAt) {
        case FailedAt::Header: {
            PhotoHeader header;
            again = readPhotoHeader(job.source->file, &header);
            break;
        }
        case FailedAt::Plan: {
            ImageSize size;
            again = plannedWebSize(job.source->file, &size);
            break;
        }
        case FailedAt::Render: again = decodeFailure(job.source->file); break;
        case FailedAt::None: break;
        }
        // A failure that does not come again (writing an output, say) keeps
        // the reason it came with, which names the file it could not write.
        if (!again.empty())
            job.failure = again;
    }
    forgetImageErrors();
}

std::string checkNames(const MakeOptions& options) {
    const std::string& name = options.controlName;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return "--name must be a file name without a folder: " + name;
    if (name == masterTemplateName || name == errorTemplateName || name == accessLogName)
        return "--name must differ from the templates and the log: " + name;
    if (!quoteToken(name))
        return "--name cannot be written into a control file: " + name;
    if (options.urlPrefix.find_first_of(std::string{'\n', '\r', endOfTextByte}) != std::string::npos)
        return "--url cannot hold line breaks";
    return "";
}

// The outputs of every photo still in the folder; the rest of the three
// output folders is what --prune removes.
void pruneOutputs(const fs::path& out, const std::vector<PhotoJob>& jobs, bool dryRun) {
    std::set<fs::path> keep;
    for (const PhotoJob& job : jobs) {
        keep.insert(job.thumb);
        keep.insert(job.web);
        keep.insert(job.original);
    }
    for (const char* folder : {thumbsFolder, photosFolder, originalsFolder}) {
        std::error_code error;
        if (!fs::is_directory(out / folder, error))
            continue;
        std::vector<fs::path> files;
        std::vector<fs::path> folders;
        for (fs::recursive_directory_iterator walk(out / folder, error), end; !error && walk != end;
             walk.increment(error)) {
            if (walk->is_directory(error))
                folders.push_back(walk->path());
            else if (!keep.contains(walk->path()))
                files.push_back(walk->path());
        }
        for (const fs::path& file : files) {
            if (dryRun) {
                std::printf("would remove %s\n", file.c_str());
            } else if (!fs::remove(file, error) || error) {
                complain("cannot remove " + file.string() + ": " + error.message());
            }
        }
        if (dryRun)
            continue;
        // Deepest first, so a folder emptied of folders goes too.
        std::sort(folders.rbegin(), folders.rend());
        for (const fs::path& empty : folders)
            if (fs::is_empty(empty, error))
                fs::remove(empty, error);
    }
}

// Parts that a run killed outright (no handler runs for SIGKILL, nor when
// the machine stops) left in the gallery: in the three output folders,
// whose files are all the tool's, and beside the files it writes at the top.
std::vector<fs::path> staleParts(const fs::path& out, const std::string& controlName) {
    std::vector<fs::path> parts;
    std::error_code error;
    for (const char* folder : {thumbsFolder, photosFolder, originalsFolder}) {
        if (!fs::is_directory(out / folder, error))
            continue;
        for (fs::recursive_directory_iterator walk(out / folder, error), end; !error && walk != end;
             walk.increment(error))
            if (isPartName(walk->path()) && !walk->is_directory(error))
                parts.push_back(walk->path());
    }
    for (const std::string& name : {controlName, std::string(masterTemplateName), std::string(errorTemplateName)}) {
        const fs::path part = partName(out / name);
        if (fs::is_regular_file(part, error))
            parts.push_back(part);
    }
    return parts;
}

// Held for the whole of a run that writes: a second run at the same time
// would take the first one's parts for stale ones and remove them.
struct OutputLock {
    int fd = -1;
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

void copyTemplateIfAbsent(const fs::path& target, std::string_view text, bool dryRun) {
    std::error_code error;
    if (fs::exists(target, error))
        return;
    if (dryRun) {
        std::printf("would write %s\n", target.c_str());
        return;
    }
    const std::string failure = writeFileAtomically(target, text);
    if (!failure.empty())
        complain(failure);
}

std::string withTrailingSlash(std::string prefix) {
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    return prefix;
}

// How the photos came out, as the summary counts them.
struct Tally {
    int made = 0;
    int current = 0;
    int skipped = 0;
};

// What a dry run prints for each photo, in the order of their names: what
// the run would make of it, and the files it would write.
void printPlan(const std::vector<PhotoJob>& jobs, const std::set<std::string>& leftOut) {
    for (const PhotoJob& job : jobs) {
        const char* name = job.source->relative.c_str();
        if (!job.failure.empty()) {
            std::printf("would skip %s: %s\n", name, job.failure.c_str());
        } else if (leftOut.contains(job.source->relative)) {
            std::printf("would skip %s: its name makes a reference longer than a control file holds\n", name);
        } else if (!job.made) {
            std::printf("up to date: %s\n", name);
        } else {
            std::printf("would make %s\nwould write %s\nwould write %s\n", name, job.thumb.c_str(), job.web.c_str());
            if (!job.hasOriginal)
                std::printf("would publish no full-size download of %s: %s\n", name, job.noOriginal.c_str());
            else
                std::printf("would write %s (%s)\n", job.original.c_str(),
                            job.originalIsCopy ? "a copy without its location" : "a link to the photo");
        }
    }
}

}  // namespace

// The gallery as gallery.cgi would read it, checked as `gallery check` does,
// for the account that made it; an error stops the run.
static int checkWhatWasMade(const MakeOptions& options) {
    CheckOptions check;
    check.control = options.controlName;
    check.dir = options.out;
    if (const passwd* account = ::getpwuid(::getuid()))
        check.user = account->pw_name;
    const CheckReport report = checkGallery(check);
    for (const Finding& finding : report.findings)
        std::fprintf(stderr, "%s:%d: %s: %s\n", finding.file.c_str(), static_cast<int>(finding.line),
                     finding.severity == Severity::Error ? "error" : "warning", finding.text.c_str());
    return report.errors > 0 ? makeStopped : makeComplete;
}

int runMake(const MakeOptions& options, const char* programName) {
    const std::string nameProblem = checkNames(options);
    if (!nameProblem.empty()) {
        complain(nameProblem);
        return makeStopped;
    }
    std::error_code error;
    const fs::path photosDir = fs::canonical(options.photos, error);
    if (error) {
        complain("cannot read " + options.photos.string() + ": " + error.message());
        return makeStopped;
    }
    const fs::path out = fs::weakly_canonical(fs::absolute(options.out), error);
    if (error || out == photosDir || isInside(out, photosDir) || isInside(photosDir, out)) {
        complain("the output folder must lie outside the photo folder, and the photo folder outside it");
        return makeStopped;
    }

    OutputLock lock;
    if (!options.dryRun) {
        fs::create_directories(out, error);
        if (error) {
            complain("cannot make " + out.string() + ": " + error.message());
            return makeStopped;
        }
        const std::string lockFailure = lockOutput(out, &lock);
        if (!lockFailure.empty()) {
            complain(lockFailure);
            return makeStopped;
        }
    }

    // An edited control file is the owner's work; it is checked before any
    // photo is touched.
    const fs::path controlPath = out / options.controlName;
    if (fs::exists(controlPath, error)) {
        const std::optional<std::string> existing = readWholeFile(controlPath, fs::file_size(controlPath, error));
        if (!existing) {
            complain("cannot read " + controlPath.string());
            return makeStopped;
        }
        if (checkMakerStamp(*existing) != StampCheck::Unchanged && !options.force) {
            complain(controlPath.string() +
                     " was edited by hand since gallery make wrote it (or gallery make never did); "
                     "it is left as it is. Run again with --force to replace it.");
            return makeStopped;
        }
    }

    const int workers =
        options.jobs > 0 ? options.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    if (startImageLibrary(programName) != 0) {
        complain("the image library cannot start");
        return makeStopped;
    }
    std::vector<SourcePhoto> sources;
    const std::string searchFailure = findPhotos(photosDir, &sources);
    if (!searchFailure.empty()) {
        complain(searchFailure);
        stopImageLibrary();
        return makeStopped;
    }

    std::vector<PhotoJob> jobs;
    jobs.reserve(sources.size());
    for (const SourcePhoto& source : sources) {
        PhotoJob job{};
        job.source = &source;
        job.thumb = out / thumbsFolder / source.webName;
        job.web = out / photosFolder / source.webName;
        job.original = out / originalsFolder / source.relative;
        job.picturesCurrent = isNewerOrSame(job.thumb, source.modified) && isNewerOrSame(job.web, source.modified);
        job.originalCurrent = originalIsCurrent(job.original, source);
        jobs.push_back(std::move(job));
    }

    const std::vector<fs::path> stale = staleParts(out, options.controlName);
    if (!options.dryRun) {
        for (const fs::path& part : stale)
            fs::remove(part, error);
        // Folders first, so that workers never race to make the same one.
        for (const PhotoJob& job : jobs)
            for (const fs::path* file : {&job.thumb, &job.web, &job.original})
                fs::create_directories(file->parent_path(), error);
    }

    const int threads = std::min<int>(workers, std::max<int>(1, static_cast<int>(jobs.size())));
    if (!options.dryRun)
        startPartCleanup(threads);
    startMetadataLibrary();
    Progress progress;
    startProgress(&progress, stderr, static_cast<int>(jobs.size()));
    runWorkers(&jobs, options, threads, &progress);
    endProgress(&progress);
    stopMetadataLibrary();
    confirmReasons(&jobs);
    if (!options.dryRun)
        for (const PhotoJob& job : jobs)
            if (!job.failure.empty())
                complain(job.source->relative + ": " + job.failure + "; skipped");

    const std::string prefix = withTrailingSlash(options.urlPrefix);
    std::vector<GalleryPhoto> photos;
    for (const PhotoJob& job : jobs) {
        if (!job.failure.empty())
            continue;
        GalleryPhoto photo;
        photo.relative = job.source->relative;
        photo.dateTaken = job.metadata.dateTaken;
        photo.thumbReference = prefix + encodeReference(std::string(thumbsFolder) + "/" + job.source->webName);
        photo.webReference = prefix + encodeReference(std::string(photosFolder) + "/" + job.source->webName);
        if (job.hasOriginal)
            photo.originalReference =
                prefix + encodeReference(std::string(originalsFolder) + "/" + job.source->relative);
        photo.sizes = job.sizes;
        photo.description = job.description;
        photo.descriptionIsHtml = job.descriptionIsHtml;
        photos.push_back(std::move(photo));
    }
    sortPhotos(&photos, options.order);
    const ControlFileText control = composeControlFile(options.controlName, photos);
    for (const std::string& warning : control.warnings)
        complain(warning);

    const std::set<std::string> leftOut(control.leftOut.begin(), control.leftOut.end());
    Tally tally;
    for (const PhotoJob& job : jobs) {
        if (!job.failure.empty() || leftOut.contains(job.source->relative))
            ++tally.skipped;
        else
            ++(job.made ? tally.made : tally.current);
    }
    const int outcome = tally.skipped > 0 ? makeSkippedSome : makeComplete;

    // Unchanged bytes are not written again: a rerun leaves every file as it was.
    const std::optional<std::string> before =
        fs::exists(controlPath, error) ? readWholeFile(controlPath, fs::file_size(controlPath, error)) : std::nullopt;
    const bool controlChanged = !before || *before != control.text;

    if (options.dryRun) {
        printPlan(jobs, leftOut);
        if (controlChanged)
            std::printf("would write %s (%d photos)\n", controlPath.c_str(), control.photoCount);
        else
            std::printf("%s would stay as it is (%d photos)\n", controlPath.c_str(), control.photoCount);
        copyTemplateIfAbsent(out / masterTemplateName, starterMasterTemplate, true);
        copyTemplateIfAbsent(out / errorTemplateName, starterErrorTemplate, true);
        for (const fs::path& part : stale)
            std::printf("would remove %s (left by a run that was stopped)\n", part.c_str());
        if (options.prune)
            pruneOutputs(out, jobs, true);
        std::printf("gallery make: dry run: %d photos for %s: %d to make, %d up to date, %d to skip; %s %s\n",
                    control.photoCount, out.c_str(), tally.made, tally.current, tally.skipped,
                    options.controlName.c_str(), controlChanged ? "would be written" : "would stay as it is");
        if (tally.made > 0)
            std::printf(
                "gallery make: the photos to make were read as far as their headers, as a run reads them before it "
                "decodes them: one damaged further in (cut short, say) is listed here and skipped by the run\n");
        stopImageLibrary();
        return outcome;
    }

    if (controlChanged) {
        const std::string failure = writeFileAtomically(controlPath, control.text);
        if (!failure.empty()) {
            complain(failure);
            stopImageLibrary();
            return makeStopped;
        }
    }
    copyTemplateIfAbsent(out / masterTemplateName, starterMasterTemplate, false);
    copyTemplateIfAbsent(out / errorTemplateName, starterErrorTemplate, false);
    if (options.prune)
        pruneOutputs(out, jobs, false);

    std::fprintf(stderr, "gallery make: %d photos in %s: %d made, %d up to date, %d skipped; %s %s (%.1f s)\n",
                 control.photoCount, out.c_str(), tally.made, tally.current, tally.skipped,
                 options.controlName.c_str(), controlChanged ? "written" : "unchanged", secondsSinceStart(progress));
    stopImageLibrary();
    // The check's warnings are for the owner to read; only an error stops.
    return checkWhatWasMade(options) == makeStopped ? makeStopped : outcome;
}
