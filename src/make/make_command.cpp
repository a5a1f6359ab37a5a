#include "make/make_command.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include "check/gallery_check.h"
#include "gallery/control_file.h"
#include "make/album_writer.h"
#include "make/collection_walk.h"
#include "make/control_writer.h"
#include "make/gallery_output.h"
#include "make/photo_metadata.h"
#include "make/part_file.h"
#include "make/photo_render.h"
#include "make/photo_source.h"
#include "make/progress.h"
#include "make/video_clip.h"

namespace fs = std::filesystem;

namespace {

constexpr char thumbsFolder[] = "thumbs";
constexpr char photosFolder[] = "photos";
constexpr char originalsFolder[] = "originals";
constexpr char scriptName[] = "viewer.js";                          // in photos/, which every deployment serves
constexpr std::uintmax_t sidecarLimit = std::uintmax_t{64} * 1024;  // far more than a description keeps

// Where a photo's way through the run stopped.
enum class FailedAt : std::int8_t { None, Header, Plan, Render };

// One photo's way through the run.
struct PhotoJob {
    const SourcePhoto* source;
    std::string pictureName;   // the JPEG outputs' path inside thumbs/ and photos/
    std::string originalName;  // the original's inside originals/
    PictureTargets pictures;
    fs::path original;
    bool picturesCurrent;  // every thumbnail and web-size copy is newer than the photo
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
    // A clip's:
    std::string clipWebName;  // the web copy's path inside photos/
    fs::path clipWeb;         // the web copy, beside the web-size photos
    bool remux = false;       // the web copy is the clip's own streams
    int plannedThreads = 0;   // an encode of the first wave: its part of the cores; 0: worked out when it starts
    ClipInfo clip;
    bool liveMotion = false;  // a live photo's motion: left out without a word
    ImageSize clipSize;
    std::uintmax_t originalBytes = 0;
};

// Whether the job's photo or clip goes into its gallery.
bool isListed(const PhotoJob& job) { return job.failure.empty() && !job.liveMotion; }

// The cores the run may keep busy, shared by photo workers (one each) and
// encodes (as many as their ffmpeg is given threads), so that together
// they never ask for more than there are.
class CoreBudget {
public:
    explicit CoreBudget(int cores) : free_(cores), cores_(cores) {}
    // Up to `wanted` cores, as many as are free once one is: an encode
    // that waited for all it asked would leave the others idle meanwhile.
    int take(int wanted) {
        std::unique_lock<std::mutex> hold(lock_);
        freed_.wait(hold, [&] { return free_ >= 1; });
        const int taken = std::clamp(wanted, 1, free_);
        free_ -= taken;
        return taken;
    }
    void give(int cores) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            free_ += cores;
        }
        freed_.notify_all();
    }
    int cores() const { return cores_; }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    int free_;
    int cores_;
};

// What the workers share besides the jobs.
struct WorkShare {
    CoreBudget budget;
    std::atomic<int> clipsToEncode{0};  // clips not yet finished
    int workers = 1;
};

// The five pictures of a photo, largest first.
std::array<const fs::path*, 5> pictureFiles(const PhotoJob& job) {
    const PictureTargets& p = job.pictures;
    return {&p.large, &p.web, &p.small, &p.thumb, &p.smallThumb};
}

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

// The description written beside a photo or clip, in place of its own; one
// that cannot be read leaves `own` (what the file itself says) in place.
void takeSidecar(PhotoJob* job, const char* own) {
    const SourcePhoto& source = *job->source;
    if (source.sidecar.empty())
        return;
    const std::optional<std::string> sidecar = readWholeFile(source.sidecar, sidecarLimit);
    if (sidecar) {
        job->description = *sidecar;
        job->descriptionIsHtml = source.sidecarIsHtml;
    } else {
        job->warning = "cannot read " + source.sidecar.string() + "; " + own + " is used";
    }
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
    takeSidecar(job, "the photo's own caption");

    job->originalIsCopy = !options.keepLocation && job->metadata.hasLocation;
    job->noOriginal = originalProblem(job->metadata, options.keepLocation);
    // Up to date: the pictures are current and so is the original, or there
    // is none, as there is to be none. A web size that cannot be read is
    // made again.
    std::error_code error;
    const bool originalDone =
        job->noOriginal.empty() ? job->originalCurrent : !fs::exists(job->original, error) && !error;
    if (job->picturesCurrent && originalDone && readMadeSizes(job->pictures, &job->sizes).empty()) {
        job->hasOriginal = job->noOriginal.empty();
        return;
    }
    if (options.dryRun) {
        job->failure = plannedSizes(source.file, &job->sizes);
        job->failedAt = job->failure.empty() ? FailedAt::None : FailedAt::Plan;
        job->made = job->failure.empty();
        job->hasOriginal = job->noOriginal.empty();
        return;
    }
    job->failure = renderPhoto(source.file, job->pictures, &job->sizes);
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

// The clip's original as published: a hard link when it has no location
// to remove, else a copy without it, written as a part and renamed.
std::string publishClipOriginal(const PhotoJob& job) {
    if (!job.originalIsCopy)
        return publishOriginal(job);
    PartFile file(job.original);
    std::string failure = copyClipWithoutLocation(job.source->file, job.clip, file.part);
    if (!failure.empty())
        return failure;
    return commitPart(&file);
}

// A clip's way through the run, once ffprobe has read it (probeClips):
// its date, description and sizes; then, unless its outputs are current,
// its poster and thumbnail, its web copy and its original.
void processClip(PhotoJob* job, const MakeOptions& options, WorkShare* share, Progress* progress) {
    const SourcePhoto& source = *job->source;
    if (!job->failure.empty())
        return;
    if (source.photoBeside && job->clip.duration < liveMotionSeconds) {
        job->liveMotion = true;
        return;
    }
    job->metadata.dateTaken = clipDateTaken(job->clip);
    job->description = job->clip.description;
    takeSidecar(job, "the clip's own description");
    job->sizes.full = job->clip.shown;
    job->remux = remuxesAsIs(job->clip, options.videoSize);
    job->clipSize = job->remux ? job->clip.shown : webCopySize(job->clip, options.videoSize);
    job->originalIsCopy = !options.keepLocation && job->clip.hasLocation;
    job->hasOriginal = true;
    std::error_code error;
    if (job->picturesCurrent && job->originalCurrent && readWebSize(job->pictures.web, &job->sizes.web).empty()) {
        job->originalBytes = fs::file_size(job->original, error);
        return;
    }
    if (options.dryRun) {
        job->sizes.web = webCopySize(job->clip, webSize);
        job->originalBytes = fs::file_size(source.file, error);
        job->made = true;
        return;
    }
    // An encode takes its share of the cores: all of them for a clip alone,
    // one each when there are as many clips as workers.
    const int clipsLeft = std::max(1, std::min(share->workers, share->clipsToEncode.load()));
    const int fair = job->plannedThreads > 0 ? job->plannedThreads : share->budget.cores() / clipsLeft;
    const int threads = share->budget.take(std::max(1, fair));
    double counted = 0;
    const auto webCopy = [&] {
        return makeWebCopy(source.file, job->clip, job->clipWeb, options.videoSize, threads, [&](double seconds) {
            const double now = std::min(seconds, job->clip.duration);
            if (now > counted) {
                advanceClipSeconds(progress, now - counted);
                counted = now;
            }
        });
    };
    if (job->remux || threads >= 2) {
        // A remux reads and writes, and leaves the cores to the poster's
        // decode; an encode of two threads or more lends it one of them
        // while it fills its lookahead.
        std::string posterFailure;
        std::thread poster([&] {
            posterFailure =
                makeClipPictures(source.file, job->clip, job->pictures.web, job->pictures.thumb, &job->sizes.web);
        });
        job->failure = webCopy();
        poster.join();
        if (job->failure.empty())
            job->failure = posterFailure;
    } else {
        job->failure =
            makeClipPictures(source.file, job->clip, job->pictures.web, job->pictures.thumb, &job->sizes.web);
        if (job->failure.empty())
            job->failure = webCopy();
    }
    // As for a photo, an original whose location cannot be removed is not
    // published, and the clip goes in without it.
    if (job->failure.empty())
        job->noOriginal = publishClipOriginal(*job);
    share->budget.give(threads);
    if (counted < job->clip.duration)
        advanceClipSeconds(progress, job->clip.duration - counted);
    if (!job->failure.empty())
        return;
    job->made = true;
    job->hasOriginal = job->noOriginal.empty();
    if (!job->hasOriginal) {
        fs::remove(job->original, error);
        job->warning += (job->warning.empty() ? "" : "; ") + std::string("no full-size download: ") + job->noOriginal;
        return;
    }
    job->originalBytes = fs::file_size(job->original, error);
}

// What ffprobe finds in every clip, read by the workers before any photo
// is made, so that the progress bar knows the seconds to come.
void probeClips(std::vector<PhotoJob>* jobs, int workers) {
    std::vector<PhotoJob*> clips;
    for (PhotoJob& job : *jobs)
        if (job.source->isClip)
            clips.push_back(&job);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < clips.size(); index = next++)
            clips[index]->failure = probeClip(clips[index]->source->file, &clips[index]->clip);
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < std::min<int>(workers, static_cast<int>(clips.size())); ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
}

void runWorkers(std::vector<PhotoJob>* jobs, const MakeOptions& options, int workers, int cores, Progress* progress) {
    // The clips first, the longest first: an encode outlasts many photos,
    // and one started last would hold the run's end.
    std::vector<PhotoJob*> order;
    for (PhotoJob& job : *jobs)
        order.push_back(&job);
    std::stable_sort(order.begin(), order.end(), [](const PhotoJob* a, const PhotoJob* b) {
        if (a->source->isClip != b->source->isClip)
            return a->source->isClip;
        return a->clip.duration > b->clip.duration;
    });
    WorkShare share{CoreBudget(cores)};
    share.workers = workers;
    for (const PhotoJob& job : *jobs)
        if (job.source->isClip)
            ++share.clipsToEncode;
    // The clips that start together split the cores between them, the
    // longest taking the threads left over, whichever worker starts first.
    const int firstWave = std::min(workers, share.clipsToEncode.load());
    for (int i = 0; i < firstWave; ++i)
        order[static_cast<std::size_t>(i)]->plannedThreads = cores / firstWave + (i < cores % firstWave ? 1 : 0);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < order.size(); index = next++) {
            PhotoJob& job = *order[index];
            if (job.source->isClip) {
                processClip(&job, options, &share, progress);
                --share.clipsToEncode;
            } else {
                const int core = share.budget.take(1);
                processPhoto(&job, options);
                share.budget.give(core);
                advanceProgress(progress);
            }
            // Skips are named once the reasons are sure (confirmReasons).
            if (job.failure.empty() && !job.warning.empty())
                reportLine(progress, "gallery make: " + job.source->relative + ": " + job.warning);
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
            PhotoSizes sizes;
            again = plannedSizes(job.source->file, &sizes);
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
    if (name == masterTemplateName || name == errorTemplateName || name == accessLogName || name == logFolderName)
        return "--name must differ from the templates, the log and its folder: " + name;
    if (!quoteToken(name))
        return "--name cannot be written into a control file: " + name;
    if (options.urlPrefix.find_first_of(std::string{'\n', '\r', endOfTextByte}) != std::string::npos)
        return "--url cannot hold line breaks";
    return "";
}

// The outputs of every photo still in the folder; the rest of the three
// output folders is what --prune removes.
void pruneOutputs(const fs::path& out, const std::vector<PhotoJob>& jobs, bool dryRun) {
    std::set<fs::path> keep{out / photosFolder / scriptName};
    for (const PhotoJob& job : jobs) {
        for (const fs::path* file : pictureFiles(job))
            keep.insert(*file);
        keep.insert(job.original);
        if (!job.clipWeb.empty())
            keep.insert(job.clipWeb);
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

// The control files and templates this tool wrote for albums that are gone:
// those whose stamp still holds, outside the three output folders and not
// among this run's pages. One edited by hand is the owner's and stays.
void prunePages(const fs::path& out, const std::vector<fs::path>& pages, bool dryRun) {
    const std::set<fs::path> keep(pages.begin(), pages.end());
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(out, error), end; !error && walk != end; walk.increment(error)) {
        const fs::path& path = walk->path();
        if (walk->is_directory(error)) {
            const std::string name = path.filename().string();
            // The log folder holds no pages, and belongs to the web server's
            // account, whose folder the owner may not be able to read.
            if (walk.depth() == 0 &&
                (name == thumbsFolder || name == photosFolder || name == originalsFolder || name == logFolderName))
                walk.disable_recursion_pending();
            continue;
        }
        const bool control = path.extension() == ".ctl";
        if ((!control && path.extension() != ".html") || keep.contains(path) || !walk->is_regular_file(error))
            continue;
        const std::optional<std::string> text = readWholeFile(path, walk->file_size(error));
        if (text && (control ? checkMakerStamp(*text) : checkTemplateStamp(*text)) == StampCheck::Unchanged)
            files.push_back(path);
    }
    for (const fs::path& file : files) {
        if (dryRun)
            std::printf("would remove %s\n", file.c_str());
        else if (!fs::remove(file, error) || error)
            complain("cannot remove " + file.string() + ": " + error.message());
    }
    if (dryRun)
        return;
    // An album's folder goes once emptied, and so do the folders above it
    // that held nothing else; a folder the tool never wrote in stays.
    std::set<fs::path> emptied;
    for (const fs::path& file : files)
        for (fs::path folder = file.parent_path(); folder != out && isInside(folder, out);
             folder = folder.parent_path())
            emptied.insert(folder);
    for (auto folder = emptied.rbegin(); folder != emptied.rend(); ++folder)
        if (fs::is_empty(*folder, error))
            fs::remove(*folder, error);
}

// Parts that a run killed outright (no handler runs for SIGKILL, nor when
// the machine stops) left in the gallery: in the three output folders,
// whose files are all the tool's, and beside the files it writes at the top.
std::vector<fs::path> staleParts(const fs::path& out, const std::vector<fs::path>& pages) {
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
    for (const fs::path& page : pages) {
        const fs::path part = partName(page);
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
    int clips = 0;  // of those made or up to date
};

// What the galleries hold: "5 photos", or "3 photos and 2 clips".
std::string holdingsText(int entries, int clips) {
    const auto counted = [](int count, const char* noun) {
        return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
    };
    return clips == 0 ? counted(entries, "photo")
                      : counted(entries - clips, "photo") + " and " + counted(clips, "clip");
}

// What a dry run prints for each photo, in the order of their names: what
// the run would make of it, and the files it would write.
void printPlan(const std::vector<PhotoJob>& jobs, const std::set<std::string>& leftOut) {
    for (const PhotoJob& job : jobs) {
        const char* name = job.source->relative.c_str();
        if (!job.failure.empty()) {
            std::printf("would skip %s: %s\n", name, job.failure.c_str());
        } else if (leftOut.contains(job.source->relative)) {
            std::printf("would skip %s: its name makes a reference longer than a control file holds\n", name);
        } else if (job.liveMotion) {
            std::printf("would leave out %s: the motion of a live photo beside it\n", name);
        } else if (!job.made) {
            std::printf("up to date: %s\n", name);
        } else if (job.source->isClip) {
            std::printf("would make %s\nwould write %s\nwould write %s\nwould write %s (%s)\nwould write %s (%s)\n",
                        name, job.pictures.thumb.c_str(), job.pictures.web.c_str(), job.clipWeb.c_str(),
                        job.remux ? "the clip's streams in MP4" : "encoded", job.original.c_str(),
                        job.originalIsCopy ? "a copy without its location" : "a link to the clip");
        } else {
            std::printf("would make %s\n", name);
            for (const fs::path* file : pictureFiles(job))
                std::printf("would write %s\n", file->c_str());
            if (!job.hasOriginal)
                std::printf("would publish no full-size download of %s: %s\n", name, job.noOriginal.c_str());
            else
                std::printf("would write %s (%s)\n", job.original.c_str(),
                            job.originalIsCopy ? "a copy without its location" : "a link to the photo");
        }
    }
}

// A file the run writes: a control file or a template, with its bytes.
struct Page {
    fs::path target;
    std::string control;  // the control name, for a control file; "" for a template
    std::string bytes;
    int photoCount = 0;
    bool changed = false;  // its bytes differ from what the file holds
    bool plain = false;    // no template: written with no stamp, never the owner's
};

// A control file edited by hand is the owner's work: the run stops before
// any photo is touched, unless --force.
std::string editedControlFile(const fs::path& file, bool force) {
    std::error_code error;
    if (!fs::exists(file, error))
        return "";
    const std::optional<std::string> existing = readWholeFile(file, fs::file_size(file, error));
    if (!existing)
        return "cannot read " + file.string();
    if (checkMakerStamp(*existing) != StampCheck::Unchanged && !force)
        return file.string() +
               " was edited by hand since gallery make wrote it (or gallery make never did); "
               "it is left as it is. Run again with --force to replace it.";
    return "";
}

// The photo lines of a control file's text, each as the loader's tokens.
std::vector<std::vector<std::string>> photoLineTokens(std::string_view text) {
    std::vector<std::vector<std::string>> lines;
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (++number <= 5)
            continue;
        if (line.find_first_not_of(' ') == std::string_view::npos)
            break;
        std::vector<std::string> tokens;
        char field[fieldSize];
        while (takeToken(line, field) == 0)
            tokens.emplace_back(field);
        lines.push_back(std::move(tokens));
    }
    return lines;
}

// A top control file that this tool wrote as one flat gallery of photos in
// subfolders: made into albums, its pages would show other photos under
// every bookmark, so the run stops unless --force.
std::string flatGalleryAtTop(const fs::path& file, const std::string& prefix, bool force) {
    std::error_code error;
    if (force || !fs::is_regular_file(file, error))
        return "";
    const std::optional<std::string> text = readWholeFile(file, fs::file_size(file, error));
    if (!text || checkMakerStamp(*text) != StampCheck::Unchanged)
        return "";
    const std::string thumbs = prefix + thumbsFolder + "/";
    bool fromSubfolders = false;
    for (const std::vector<std::string>& tokens : photoLineTokens(*text)) {
        // An index's entries lead to albums; a flat gallery's never do.
        if (tokens.size() >= 5 && tokens[4].starts_with("?control="))
            return "";
        if (!tokens.empty() && tokens[0].starts_with(thumbs) &&
            tokens[0].find('/', thumbs.size()) != std::string::npos)
            fromSubfolders = true;
    }
    if (!fromSubfolders)
        return "";
    return file.string() +
           " is a gallery made with --flat of photos in subfolders; made into albums, it would become an index and "
           "every bookmark of its pages would show something else. Run again with --flat to keep it, or with "
           "--force to make the albums.";
}

// Whether each page differs from what is there; a template edited by hand
// is left as it is (and dropped from the list), with a warning.
void comparePages(std::vector<Page>* pages, bool force) {
    std::vector<Page> kept;
    for (Page& page : *pages) {
        std::error_code error;
        const std::optional<std::string> before = fs::exists(page.target, error)
                                                      ? readWholeFile(page.target, fs::file_size(page.target, error))
                                                      : std::nullopt;
        page.changed = !before || *before != page.bytes;
        if (before && page.changed && page.control.empty() && !page.plain && !force &&
            checkTemplateStamp(*before) != StampCheck::Unchanged) {
            complain(page.target.string() +
                     " was edited by hand since gallery make wrote it (or gallery make never did); it is left as it "
                     "is. Run again with --force to write it from the theme.");
            continue;
        }
        kept.push_back(std::move(page));
    }
    *pages = std::move(kept);
}

// The gallery as gallery.cgi would read it, checked as `gallery check` does,
// for the account that made it; an error stops the run.
int checkWhatWasMade(const fs::path& out, const std::vector<Page>& pages) {
    CheckOptions check;
    check.dir = out;
    if (const passwd* account = ::getpwuid(::getuid()))
        check.user = account->pw_name;
    int status = makeComplete;
    for (const Page& page : pages) {
        if (page.control.empty())
            continue;
        check.control = page.control;
        const CheckReport report = checkGallery(check);
        for (const Finding& finding : report.findings)
            std::fprintf(stderr, "%s:%d: %s: %s\n", finding.file.c_str(), static_cast<int>(finding.line),
                         finding.severity == Severity::Error ? "error" : "warning", finding.text.c_str());
        if (report.errors > 0)
            status = makeStopped;
    }
    return status;
}

std::string photoReference(const std::string& prefix, const char* folder, const std::string& name) {
    return prefix + encodeReference(std::string(folder) + "/" + name);
}

bool isAbsoluteUrl(const std::string& prefix) {
    return prefix.starts_with("https://") || prefix.starts_with("http://");
}

PageWords pageWords(const MakeOptions& options) {
    const std::string prefix = withTrailingSlash(options.urlPrefix);
    return PageWords{options.perPage, options.footer, photoReference(prefix, photosFolder, scriptName),
                     isAbsoluteUrl(prefix)};
}

GalleryPhoto galleryPhotoOf(const PhotoJob& job, const std::string& prefix, bool withFacts) {
    GalleryPhoto photo;
    photo.relative = job.source->relative;
    photo.dateTaken = job.metadata.dateTaken;
    photo.thumbReference = photoReference(prefix, thumbsFolder, job.pictureName);
    photo.webReference = photoReference(prefix, photosFolder, job.pictureName);
    photo.smallReference = photoReference(prefix, photosFolder, std::string(smallWebFolder) + "/" + job.pictureName);
    photo.largeReference = photoReference(prefix, photosFolder, std::string(largeWebFolder) + "/" + job.pictureName);
    photo.smallThumbReference =
        photoReference(prefix, thumbsFolder, std::string(smallThumbFolder) + "/" + job.pictureName);
    if (withFacts)
        photo.facts = job.metadata.facts;
    if (job.hasOriginal)
        photo.originalReference = photoReference(prefix, originalsFolder, job.originalName);
    photo.sizes = job.sizes;
    photo.description = job.description;
    photo.descriptionIsHtml = job.descriptionIsHtml;
    if (job.source->isClip) {
        photo.isClip = true;
        photo.clipReference = photoReference(prefix, photosFolder, job.clipWebName);
        photo.clipSize = job.clipSize;
        photo.duration = job.clip.duration;
        photo.originalBytes = job.originalBytes;
    }
    return photo;
}

// "2024:05:01 10:00:00" as "2024-05-01".
std::string dayOf(const std::string& dateTaken) {
    std::string day = dateTaken.substr(0, 10);
    for (char& c : day)
        if (c == ':')
            c = '-';
    return day;
}

// What an index says of an album: its photos at every depth, their dates
// and its cover.
struct AlbumStats {
    int count = 0;
    std::string earliest;  // EXIF dates; empty when no photo is dated
    std::string latest;
    std::string coverThumb;
    std::string coverWeb;
};

void addDates(AlbumStats* stats, const std::string& earliest, const std::string& latest) {
    if (!earliest.empty() && (stats->earliest.empty() || earliest < stats->earliest))
        stats->earliest = earliest;
    if (!latest.empty() && (stats->latest.empty() || latest > stats->latest))
        stats->latest = latest;
}

std::string statsText(const AlbumStats& stats) {
    std::string text = std::to_string(stats.count) + (stats.count == 1 ? " photo" : " photos");
    if (!stats.earliest.empty()) {
        const std::string first = dayOf(stats.earliest);
        const std::string last = dayOf(stats.latest);
        // U+2013 EN DASH between the first and the last day.
        text += ", " + (first == last ? first : first + " \xe2\x80\x93 " + last);
    }
    return text;
}

// Everything a run composes from the photos it made: the pages to write and
// the photos no control file could list.
struct Composed {
    std::vector<Page> pages;
    std::set<std::string> leftOut;
    int photoCount = 0;  // photos the galleries list
    int albums = 0;
};

void addControl(Composed* composed, const fs::path& out, const std::string& name, const ControlFileText& control) {
    for (const std::string& warning : control.warnings)
        complain(warning);
    composed->leftOut.insert(control.leftOut.begin(), control.leftOut.end());
    composed->pages.push_back(Page{out / name, name, control.text, control.photoCount});
}

void addTemplate(Composed* composed, const fs::path& out, const std::string& name, std::string text) {
    composed->pages.push_back(Page{out / name, "", stampTemplate(std::move(text))});
}

std::string collectionTitle(const MakeOptions& options, const AlbumFolder& top) {
    if (!options.title.empty())
        return options.title;
    return top.text.title.empty() ? top.name : top.text.title;
}

// Only a gallery with a clip needs the players: the others' pages stay lighter.
bool holdsClip(const std::vector<GalleryPhoto>& photos) {
    return std::any_of(photos.begin(), photos.end(), [](const GalleryPhoto& photo) { return photo.isClip; });
}

// A single gallery of every photo.
Composed composeFlat(const MakeOptions& options, const fs::path& out, const std::vector<PhotoJob>& jobs,
                     const Theme& theme, const std::string& title, const std::string& logName) {
    const std::string prefix = withTrailingSlash(options.urlPrefix);
    const PageWords words = pageWords(options);
    std::vector<GalleryPhoto> photos;
    for (const PhotoJob& job : jobs)
        if (isListed(job))
            photos.push_back(galleryPhotoOf(job, prefix, options.exif));
    sortPhotos(&photos, options.order);
    Composed composed;
    const ControlFileText control =
        composeControlFile(options.controlName, photos,
                           ControlFileNames{masterTemplateName, errorTemplateName, logName});
    composed.photoCount = control.photoCount;
    composed.albums = 1;
    addControl(&composed, out, options.controlName, control);
    PageWords galleryWords = words;
    galleryWords.clips = holdsClip(photos);
    addTemplate(&composed, out, masterTemplateName, fillTemplate(theme.master, title, "", {}, galleryWords));
    addTemplate(&composed, out, errorTemplateName, fillTemplate(theme.error, title, "", {}, words));
    return composed;
}

// Every album's gallery, index and templates, the deepest first, so that an
// index finds what its sub-albums hold.
Composed composeCollection(const MakeOptions& options, const fs::path& out, const std::vector<AlbumFolder>& folders,
                           const std::vector<AlbumPlace>& places, const std::vector<PhotoJob>& jobs,
                           const Theme& theme, const std::string& logName) {
    const std::string prefix = withTrailingSlash(options.urlPrefix);
    const PageWords words = pageWords(options);
    std::map<std::string, const PhotoJob*> jobOf;
    for (const PhotoJob& job : jobs)
        jobOf[job.source->relative] = &job;
    Composed composed;
    composed.albums = static_cast<int>(folders.size());
    std::vector<AlbumStats> stats(folders.size());
    std::vector<std::string> titles(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i)
        titles[i] = i == 0 ? collectionTitle(options, folders[0])
                           : (folders[i].text.title.empty() ? folders[i].name : folders[i].text.title);
    // A lone gallery needs no trail.
    const bool withTrail = folders.size() > 1;
    const auto trailOf = [&](std::size_t album) {
        std::vector<Crumb> trail;
        for (std::optional<std::size_t> at = album; at; at = folders[*at].parent)
            trail.insert(trail.begin(), Crumb{titles[*at], places[*at].control});
        return trail;
    };

    for (std::size_t i = folders.size(); i-- > 0;) {
        const AlbumFolder& folder = folders[i];
        const AlbumPlace& place = places[i];
        const std::vector<Crumb> trail = withTrail ? trailOf(i) : std::vector<Crumb>{};
        const std::string errorName =
            place.folder.empty() ? std::string(errorTemplateName) : place.folder + "/" + errorTemplateName;
        AlbumStats& own = stats[i];
        std::string ownThumb;
        std::string ownWeb;
        if (!folder.photos.empty()) {
            std::vector<GalleryPhoto> photos;
            for (const SourcePhoto& source : folder.photos) {
                const PhotoJob& job = *jobOf.at(source.relative);
                if (isListed(job))
                    photos.push_back(galleryPhotoOf(job, prefix, options.exif));
            }
            sortPhotos(&photos, options.order);
            const bool beside = !place.ownControl.empty();
            const std::string control = beside ? place.ownControl : place.control;
            const std::string master = (place.folder.empty() ? std::string() : place.folder + "/") +
                                       (beside ? ownPhotosTemplateName : masterTemplateName);
            const ControlFileText text =
                composeControlFile(control, photos, ControlFileNames{master, errorName, logName});
            addControl(&composed, out, control, text);
            std::vector<Crumb> ownTrail = trail;
            if (beside)
                ownTrail.push_back(Crumb{"Photos", control});
            PageWords galleryWords = words;
            galleryWords.clips = holdsClip(photos);
            addTemplate(&composed, out, master,
                        fillTemplate(theme.master, titles[i], folder.text.description, ownTrail, galleryWords));
            const std::set<std::string> left(text.leftOut.begin(), text.leftOut.end());
            for (const GalleryPhoto& photo : photos) {
                if (left.contains(photo.relative))
                    continue;
                ++own.count;
                addDates(&own, photo.dateTaken, photo.dateTaken);
                const std::string inAlbum =
                    folder.path.empty() ? photo.relative : photo.relative.substr(folder.path.size() + 1);
                if (own.coverThumb.empty() || inAlbum == folder.text.cover) {
                    own.coverThumb = photo.thumbReference;
                    own.coverWeb = photo.webReference;
                }
            }
            ownThumb = own.coverThumb;
            ownWeb = own.coverWeb;
        }
        composed.photoCount += own.count;
        if (folder.children.empty()) {
            addTemplate(&composed, out, errorName, fillTemplate(theme.error, titles[i], "", trail, words));
            continue;
        }

        // The index: its own photos first, then the albums in their order.
        std::vector<IndexEntry> entries;
        const AlbumStats ownStats = own;
        if (!folder.photos.empty() && ownStats.count > 0)
            entries.push_back(IndexEntry{ownThumb, ownWeb, pageText("Photos"),
                                         albumReference(place.ownControl, options.perPage),
                                         pageText(statsText(ownStats))});
        std::vector<std::size_t> children = folder.children;
        std::stable_sort(children.begin(), children.end(), [&](std::size_t a, std::size_t b) {
            return comesBefore(options.albumOrder, stats[a].latest, folders[a].name, stats[b].latest,
                               folders[b].name);
        });
        for (const std::size_t child : children) {
            const AlbumStats& sub = stats[child];
            if (sub.count == 0)
                continue;
            entries.push_back(IndexEntry{sub.coverThumb, sub.coverWeb, pageText(titles[child]),
                                         albumReference(places[child].control, options.perPage),
                                         pageText(statsText(sub))});
            own.count += sub.count;
            addDates(&own, sub.earliest, sub.latest);
            // A cover named in album.txt may lie in a sub-album; else the first entry's cover.
            if (own.coverThumb.empty())
                own.coverThumb = sub.coverThumb, own.coverWeb = sub.coverWeb;
        }
        if (!folder.text.cover.empty() && ownThumb != own.coverThumb)
            for (const PhotoJob& job : jobs) {
                const std::string& relative = job.source->relative;
                const std::string inAlbum = folder.path.empty() ? relative
                                                                : (relative.starts_with(folder.path + "/")
                                                                       ? relative.substr(folder.path.size() + 1)
                                                                       : std::string());
                if (isListed(job) && inAlbum == folder.text.cover) {
                    own.coverThumb = photoReference(prefix, thumbsFolder, job.pictureName);
                    own.coverWeb = photoReference(prefix, photosFolder, job.pictureName);
                }
            }
        const std::string indexName = (place.folder.empty() ? std::string() : place.folder + "/") + indexTemplateName;
        addControl(&composed, out, place.control,
                   composeIndexFile(place.control, entries, ControlFileNames{indexName, errorName, logName}));
        addTemplate(&composed, out, indexName,
                    fillTemplate(theme.index, titles[i], folder.text.description, trail, words));
        addTemplate(&composed, out, errorName, fillTemplate(theme.error, titles[i], "", trail, words));
    }
    return composed;
}

void makeFolders(const std::vector<Page>& pages, const std::vector<PhotoJob>& jobs) {
    std::error_code error;
    // Folders first, so that workers never race to make the same one.
    for (const PhotoJob& job : jobs) {
        for (const fs::path* file : pictureFiles(job))
            fs::create_directories(file->parent_path(), error);
        fs::create_directories(job.original.parent_path(), error);
    }
    for (const Page& page : pages)
        fs::create_directories(page.target.parent_path(), error);
}

}  // namespace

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
    Theme theme;
    const std::string themeFailure = readTheme(options.theme.empty() ? defaultThemeFolder() : options.theme, &theme);
    if (!themeFailure.empty()) {
        complain(themeFailure);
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

    // The photos, and for a collection the albums they are in with the
    // folder each album's outputs go to.
    std::vector<AlbumFolder> folders;
    std::vector<AlbumPlace> places;
    std::vector<SourcePhoto> flatSources;
    std::vector<std::pair<const SourcePhoto*, std::string>> sources;  // the photo, its outputs' folder
    if (options.flat) {
        const std::string searchFailure = findPhotos(photosDir, &flatSources);
        if (!searchFailure.empty()) {
            complain(searchFailure);
            return makeStopped;
        }
        for (const SourcePhoto& source : flatSources)
            sources.emplace_back(&source, "");
    } else {
        std::vector<std::string> notes;
        const std::string walkFailure = walkCollection(photosDir, &folders, &notes);
        for (const std::string& note : notes)
            complain(note);
        if (!walkFailure.empty()) {
            complain(walkFailure);
            return makeStopped;
        }
        for (const AlbumFolder& folder : folders) {
            places.push_back(placeAlbum(folder.path, !folder.photos.empty(), !folder.children.empty(),
                                        options.controlName, withTrailingSlash(options.urlPrefix)));
            for (const SourcePhoto& source : folder.photos)
                sources.emplace_back(&source, places.back().pictures);
        }
    }

    // Edited control files are checked before any photo is touched.
    {
        std::vector<std::string> controls{options.controlName};
        for (const AlbumPlace& place : places) {
            controls.push_back(place.control);
            if (!place.ownControl.empty())
                controls.push_back(place.ownControl);
        }
        for (const std::string& control : controls) {
            const std::string edited = editedControlFile(out / control, options.force);
            if (!edited.empty()) {
                complain(edited);
                return makeStopped;
            }
        }
        if (!options.flat) {
            const std::string flat =
                flatGalleryAtTop(out / options.controlName, withTrailingSlash(options.urlPrefix), options.force);
            if (!flat.empty()) {
                complain(flat);
                return makeStopped;
            }
        }
    }

    const int workers =
        options.jobs > 0 ? options.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    if (startImageLibrary(programName) != 0) {
        complain("the image library cannot start");
        return makeStopped;
    }

    std::vector<PhotoJob> jobs;
    jobs.reserve(sources.size());
    for (const auto& [source, pictures] : sources) {
        PhotoJob job{};
        job.source = source;
        if (options.flat || pictures == fs::path(source->relative).parent_path().generic_string()) {
            job.pictureName = source->webName;
            job.originalName = source->relative;
        } else {
            const std::string name = fs::path(source->relative).filename().string();
            job.pictureName = pictures + "/" + webNameFor(name);
            job.originalName = pictures + "/" + name;
        }
        job.pictures = PictureTargets{
            out / photosFolder / job.pictureName,
            out / photosFolder / smallWebFolder / job.pictureName,
            out / photosFolder / largeWebFolder / job.pictureName,
            out / thumbsFolder / job.pictureName,
            out / thumbsFolder / smallThumbFolder / job.pictureName,
        };
        job.original = out / originalsFolder / job.originalName;
        const fs::file_time_type modified = source->modified;
        if (source->isClip) {
            // A clip's pictures are its poster and thumbnail, beside its web copy.
            job.clipWebName = clipWebNameFor(job.originalName);
            job.clipWeb = out / photosFolder / job.clipWebName;
            job.picturesCurrent = isNewerOrSame(job.pictures.thumb, modified) &&
                                  isNewerOrSame(job.pictures.web, modified) && isNewerOrSame(job.clipWeb, modified);
        } else {
            const auto files = pictureFiles(job);
            job.picturesCurrent = std::all_of(files.begin(), files.end(), [modified](const fs::path* file) {
                return isNewerOrSame(*file, modified);
            });
        }
        job.originalCurrent = originalIsCurrent(job.original, *source);
        jobs.push_back(std::move(job));
    }

    const int threads = std::min<int>(workers, std::max<int>(1, static_cast<int>(jobs.size())));
    // All ffmpeg processes together are given about a thread per core; --jobs
    // sets how many cores that is.
    const int cores =
        options.jobs > 0 ? options.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    if (!options.dryRun) {
        makeFolders({}, jobs);
        startPartCleanup(threads);
    }
    startMetadataLibrary();
    Progress progress;
    probeClips(&jobs, threads);
    int photoCount = 0;
    double clipSeconds = 0;
    for (const PhotoJob& job : jobs) {
        if (!job.source->isClip)
            ++photoCount;
        else if (job.failure.empty())
            clipSeconds += job.clip.duration;
    }
    startProgress(&progress, stderr, photoCount, clipSeconds);
    runWorkers(&jobs, options, threads, cores, &progress);
    endProgress(&progress);
    stopMetadataLibrary();
    confirmReasons(&jobs);
    if (!options.dryRun)
        for (const PhotoJob& job : jobs)
            if (!job.failure.empty())
                complain(job.source->relative + ": " + job.failure + "; skipped");

    const std::string topTitle = options.title.empty() ? (folders.empty() ? photosDir.filename().string()
                                                                          : collectionTitle(options, folders[0]))
                                                       : options.title;
    const std::string logName = collectionLogName(out);
    Composed composed = options.flat ? composeFlat(options, out, jobs, theme, topTitle, logName)
                                     : composeCollection(options, out, folders, places, jobs, theme, logName);
    if (!theme.script.empty())
        composed.pages.push_back(Page{out / photosFolder / scriptName, "", theme.script, 0, false, true});
    comparePages(&composed.pages, options.force);

    Tally tally;
    for (const PhotoJob& job : jobs) {
        if (job.liveMotion)
            continue;
        if (!job.failure.empty() || composed.leftOut.contains(job.source->relative)) {
            ++tally.skipped;
        } else {
            ++(job.made ? tally.made : tally.current);
            tally.clips += job.source->isClip ? 1 : 0;
        }
    }
    const int outcome = tally.skipped > 0 ? makeSkippedSome : makeComplete;
    int written = 0;
    for (const Page& page : composed.pages)
        written += page.changed ? 1 : 0;
    const Page* top = nullptr;
    for (const Page& page : composed.pages)
        if (page.control == options.controlName)
            top = &page;
    const bool topChanged = top == nullptr || top->changed;
    // One gallery says what became of its control file; a collection counts its files.
    const std::string pagesSummary =
        composed.albums == 1
            ? options.controlName + (options.dryRun ? (topChanged ? " would be written" : " would stay as it is")
                                                    : (topChanged ? " written" : " unchanged"))
            : std::to_string(composed.albums) + " albums; " + std::to_string(written) + " of " +
                  std::to_string(composed.pages.size()) + " control files and templates" +
                  (options.dryRun ? " would be written" : " written");

    std::vector<fs::path> targets;
    for (const Page& page : composed.pages)
        targets.push_back(page.target);
    const std::vector<fs::path> stale = staleParts(out, targets);

    if (options.dryRun) {
        printPlan(jobs, composed.leftOut);
        for (const Page& page : composed.pages) {
            if (!page.control.empty())
                std::printf(page.changed ? "would write %s (%d photos)\n" : "%s would stay as it is (%d photos)\n",
                            page.target.c_str(), page.photoCount);
            else if (page.changed)
                std::printf("would write %s\n", page.target.c_str());
        }
        for (const fs::path& part : stale)
            std::printf("would remove %s (left by a run that was stopped)\n", part.c_str());
        if (options.prune) {
            pruneOutputs(out, jobs, true);
            prunePages(out, targets, true);
        }
        std::printf("gallery make: dry run: %s for %s: %d to make, %d up to date, %d to skip; %s\n",
                    holdingsText(composed.photoCount, tally.clips).c_str(), out.c_str(), tally.made, tally.current,
                    tally.skipped, pagesSummary.c_str());
        if (tally.made > 0)
            std::printf(
                "gallery make: the photos to make were read as far as their headers, as a run reads them before it "
                "decodes them: one damaged further in (cut short, say) is listed here and skipped by the run\n");
        stopImageLibrary();
        return outcome;
    }

    for (const fs::path& part : stale)
        fs::remove(part, error);
    makeFolders(composed.pages, {});
    // The log folder is made for the owner to give to the web server's
    // account; only that account need enter it, as the log holds the
    // visitors' addresses. One that is there is left as it is.
    if (logName != accessLogName && !fs::is_directory(out / logFolderName, error)) {
        if (!fs::create_directory(out / logFolderName, error) && error) {
            complain("cannot make " + (out / logFolderName).string() + ": " + error.message());
            stopImageLibrary();
            return makeStopped;
        }
        fs::permissions(out / logFolderName, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        error);
    }
    for (const Page& page : composed.pages) {
        if (!page.changed)
            continue;
        const std::string failure = writeFileAtomically(page.target, page.bytes);
        if (!failure.empty()) {
            complain(failure);
            stopImageLibrary();
            return makeStopped;
        }
    }
    if (options.prune) {
        pruneOutputs(out, jobs, false);
        prunePages(out, targets, false);
    }

    std::fprintf(stderr, "gallery make: %s in %s: %d made, %d up to date, %d skipped; %s (%.1f s)\n",
                 holdingsText(composed.photoCount, tally.clips).c_str(), out.c_str(), tally.made, tally.current,
                 tally.skipped, pagesSummary.c_str(), secondsSinceStart(progress));
    stopImageLibrary();
    // The check's warnings are for the owner to read; only an error stops.
    return checkWhatWasMade(out, composed.pages) == makeStopped ? makeStopped : outcome;
}
