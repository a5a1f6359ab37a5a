// The plan of each photo and clip: its targets, whether they are current,
// what it publishes; and the owner's pages that stop a run before it starts.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "check/text_file.h"
#include "gallery/control_file.h"
#include "make/control_writer.h"
#include "make/gallery_output.h"
#include "make/make_plan.h"
#include "make/part_file.h"
#include "make/published_original.h"
#include "make/video_clip.h"

namespace fs = std::filesystem;

namespace {

bool isNewerOrSame(const FileView& files, const fs::path& output, fs::file_time_type than) {
    const std::optional<fs::file_time_type> time = files.modified(output);
    return time && *time >= than;
}

// A photo's original is a copy, newer than the photo; a link to it only
// with --link-originals (an earlier run's link is replaced by a copy). One
// stat of the original tells both, against the photo's own stat from the
// walk; a photo the walk did not stat is asked again.
bool photoOriginalIsCurrent(const FileView& files, const fs::path& original, const MediaFile& source,
                            bool linkOriginals) {
    if (!source.stamp.known) {
        if (files.sameFile(original, source.file))
            return linkOriginals;
        return isNewerOrSame(files, original, source.modified);
    }
    const std::optional<FileStat> made = files.stat(original);
    if (!made)
        return false;
    if (made->device == source.device && made->inode == source.stamp.inode)
        return linkOriginals;
    return made->modified >= source.modified;
}

// The longest file name a file system takes; an output's part name is the
// longest of its names.
constexpr std::size_t fileNameMax = 255;
// What a photo line holds beside its references: the labels, the count, the
// spaces and quotes, and a description of a few words.
constexpr std::size_t lineRoomBesideReferences = 240;

std::size_t referenceLength(const std::string& prefix, const std::string& folder, const std::string& name) {
    return prefix.size() + encodeReference(folder + "/" + name).size();
}

// Whether the outputs can take the names the media file gives them: names
// without control bytes, files whose part names a file system takes, and
// references that fit a token and, all of a line's together, a line.
bool namesFit(const MediaJob& job, const std::string& prefix) {
    std::vector<std::string> names{job.pictureName, job.originalName};
    if (!job.clipWebName.empty())
        names.push_back(job.clipWebName);
    for (const std::string& name : names)
        if (holdsControlByte(name) || partName(fs::path(name)).filename().string().size() > fileNameMax)
            return false;
    const std::string small = std::string(photosFolder) + "/" + smallWebFolder;
    const std::string large = std::string(photosFolder) + "/" + largeWebFolder;
    const std::string smallThumb = std::string(thumbsFolder) + "/" + smallThumbFolder;
    const std::size_t thumb = referenceLength(prefix, thumbsFolder, job.pictureName);
    const std::size_t web = referenceLength(prefix, photosFolder, job.pictureName);
    const std::size_t original = referenceLength(prefix, originalsFolder, job.originalName);
    std::size_t line = lineRoomBesideReferences;
    std::vector<std::size_t> references{thumb, web, original};
    if (job.clipWebName.empty()) {
        // The image and slots 0 to 6: the web size four times.
        references.push_back(referenceLength(prefix, small, job.pictureName));
        references.push_back(referenceLength(prefix, large, job.pictureName));
        references.push_back(referenceLength(prefix, smallThumb, job.pictureName));
        line += thumb + 4 * web + original + references[3] + references[4] + references[5];
    } else {
        // The poster as the image and slots 2 to 4 and 6, the web copy in 0
        // and 7, the thumbnail in 5 and 8.
        references.push_back(referenceLength(prefix, photosFolder, job.clipWebName));
        line += 3 * thumb + 5 * web + original + 2 * references[3];
    }
    return line <= static_cast<std::size_t>(controlLineMax) &&
           std::all_of(references.begin(), references.end(),
                       [](std::size_t length) { return length <= static_cast<std::size_t>(fieldTextMax); });
}

// The names of the job's outputs: the tree's own path inside each output
// folder, or the album's short name in place of its folders; a media file
// whose own name does not fit gets a short name of its own, after a
// checksum of its path (the same on every run), in `shortFolder`: the short
// names' folder, or for an unlisted album's photo its unguessable one.
void nameOutputs(MediaJob* job, const std::string& pictures, bool flat, const std::string& prefix,
                 const std::string& shortFolder) {
    const MediaFile& source = *job->source;
    if (flat || pictures == fs::path(source.relative).parent_path().generic_string()) {
        job->pictureName = source.webName;
        job->originalName = source.relative;
    } else {
        const std::string name = fs::path(source.relative).filename().string();
        job->pictureName = pictures + "/" + webNameFor(name);
        job->originalName = pictures + "/" + name;
    }
    job->clipWebName = source.kind == MediaKind::Clip ? clipWebNameFor(job->originalName) : std::string();
    if (namesFit(*job, prefix))
        return;
    // Its extension is one of the media names', which fits any name.
    job->originalName =
        shortFolder + "/" + checksumText(source.relative) + fs::path(source.relative).extension().string();
    job->pictureName = webNameFor(job->originalName);
    job->clipWebName = source.kind == MediaKind::Clip ? clipWebNameFor(job->originalName) : std::string();
}

// Where the job's outputs go. A width that would come out no smaller than
// the web size above it, or as large as it below it, is not written: the
// photo's slot for it names the web size instead, a candidate the browser
// drops.
void placeTargets(MediaJob* job, const std::string& pictures, bool flat, const std::string& prefix,
                  const fs::path& out, const std::string& shortFolder) {
    nameOutputs(job, pictures, flat, prefix, shortFolder);
    const bool photo = job->source->kind == MediaKind::Photo;
    const std::int32_t longSide = std::max(job->facts.full.width, job->facts.full.height);
    // Each name put together as text and made a path once: a path appended
    // to part by part is taken apart again at every part.
    const auto under = [&](bool written, std::initializer_list<std::string_view> parts) {
        if (!written)
            return fs::path();
        std::string name = out.native();
        for (const std::string_view part : parts) {
            if (name.empty() || name.back() != '/')
                name += '/';
            name += part;
        }
        return fs::path(std::move(name));
    };
    job->pictures = PictureTargets{
        under(true, {photosFolder, job->pictureName}),
        under(photo && longSide > smallWebSize, {photosFolder, smallWebFolder, job->pictureName}),
        under(photo && longSide > webSize, {photosFolder, largeWebFolder, job->pictureName}),
        under(true, {thumbsFolder, job->pictureName}),
        under(photo, {thumbsFolder, smallThumbFolder, job->pictureName}),
    };
    if (photo && fullSizeIsJpeg(job->source->relative)) {
        job->originalAsJpeg = true;
        job->originalName += ".jpg";
    }
    job->original = under(true, {originalsFolder, job->originalName});
    if (!job->clipWebName.empty())
        job->clipWeb = under(true, {photosFolder, job->clipWebName});
}

// A photo is current when its pictures are newer than it and so is its
// original, or there is none, as there is to be none. A web size that
// cannot be read is made again.
void planPhoto(MediaJob* job, const MakeOptions& options, const FileView& files) {
    const MediaFile& source = *job->source;
    const MediaFacts& facts = job->facts;
    job->sizes.full = facts.full;
    job->originalIsCopy = !options.linkOriginals || job->originalAsJpeg;
    job->originalKeepsLocation = options.keepLocation;
    job->hasOriginal = true;
    // Another file in its place (its times set back or not) is made again.
    if (facts.changedSinceRecord) {
        job->step = MediaStep::Make;
        return;
    }
    const auto targets = pictureFiles(*job);
    const bool picturesCurrent = std::all_of(targets.begin(), targets.end(), [&](const fs::path* file) {
        return isNewerOrSame(files, *file, source.modified);
    });
    bool originalDone = photoOriginalIsCurrent(files, job->original, source, options.linkOriginals);
    if (picturesCurrent && originalDone && facts.fromRecord) {
        // The sizes the manifest recorded: no output is opened.
        job->sizes.web = facts.recorded.web;
        job->sizes.small = facts.recorded.small;
        job->sizes.large = facts.recorded.large;
        job->step = MediaStep::Current;
        return;
    }
    // A JPEG original an earlier version published with more than the list
    // keeps (a place name, say) is written again; one this version recorded
    // is known to hold only the list.
    const std::string extension = lowerCase(job->original.extension().string());
    if (picturesCurrent && originalDone && (extension == ".jpg" || extension == ".jpeg") &&
        !files.sameFile(job->original, source.file)) {
        const std::optional<std::string> head = files.jpegHead(job->original);
        originalDone = head && headHoldsOnlyKept(*head, options.keepLocation);
    }
    if (picturesCurrent && originalDone) {
        // A width not written is the web size.
        const std::optional<ImageSize> web = files.imageSize(job->pictures.web);
        const auto sizeOf = [&](const fs::path& file) { return file.empty() ? web : files.imageSize(file); };
        const std::optional<ImageSize> small = web ? sizeOf(job->pictures.small) : std::nullopt;
        const std::optional<ImageSize> large = small ? sizeOf(job->pictures.large) : std::nullopt;
        if (large) {
            job->sizes.web = *web;
            job->sizes.small = *small;
            job->sizes.large = *large;
            job->step = MediaStep::Current;
            return;
        }
    }
    job->step = MediaStep::Make;
}

// A clip is current when its poster, thumbnail, web copy and original are
// newer than it. Its web copy is remuxed or encoded, as its streams allow.
void planClip(MediaJob* job, const MakeOptions& options, const FileView& files) {
    const MediaFile& source = *job->source;
    const MediaFacts& facts = job->facts;
    job->sizes.full = facts.full;
    job->remux = remuxesAsIs(facts.clip, options.videoSize);
    job->clipSize = job->remux ? facts.clip.shown : webCopySize(facts.clip, options.videoSize);
    // The original is always a copy of the clip's streams; the location
    // goes unless the owner keeps it.
    job->originalIsCopy = true;
    job->originalKeepsLocation = options.keepLocation;
    job->hasOriginal = true;
    const bool picturesCurrent = isNewerOrSame(files, job->pictures.thumb, source.modified) &&
                                 isNewerOrSame(files, job->pictures.web, source.modified) &&
                                 isNewerOrSame(files, job->clipWeb, source.modified);
    // An original an earlier run linked is the clip itself, and made again as a copy.
    const bool originalCurrent =
        !files.sameFile(job->original, source.file) && isNewerOrSame(files, job->original, source.modified);
    if (picturesCurrent && originalCurrent) {
        if (const std::optional<ImageSize> web = files.imageSize(job->pictures.web)) {
            job->sizes.web = *web;
            // As a failed size reads: the largest count there is.
            job->originalBytes = files.byteSize(job->original).value_or(static_cast<std::uintmax_t>(-1));
            job->step = MediaStep::Current;
            return;
        }
    }
    job->step = MediaStep::Make;
    // What the run is expected to write: the poster at the web size, and the
    // original as large as the clip (the copy of its streams is a little
    // smaller).
    job->sizes.web = webCopySize(facts.clip, webSize);
    job->originalBytes = facts.bytes;
}

// The photo lines of a control file's text, each as the loader's tokens.
std::vector<std::vector<std::string>> photoLineTokens(std::string_view text) {
    std::vector<std::vector<std::string>> lines;
    int number = 0;
    for (std::string_view line : splitLines(text)) {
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

// A control file edited by hand is the owner's work: the run stops before
// any photo is touched, unless --force.
std::string editedControlFile(const FileView& files, const fs::path& file, bool force) {
    if (files.kind(file) == FileKind::None)
        return "";
    const std::optional<std::string> existing = files.read(file);
    if (!existing)
        return "cannot read " + file.string();
    if (checkMakerStamp(*existing) != StampCheck::Unchanged && !force)
        return file.string() +
               " was edited by hand since gallery make wrote it (or gallery make never did); "
               "it is left as it is. Run again with --force to replace it.";
    return "";
}

// A top control file that this tool wrote as one flat gallery of photos in
// subfolders: made into albums, its pages would show other photos under
// every bookmark, so the run stops unless --force.
std::string flatGalleryAtTop(const FileView& files, const fs::path& file, const std::string& prefix, bool force) {
    if (force || files.kind(file) != FileKind::Regular)
        return "";
    const std::optional<std::string> text = files.read(file);
    if (!text || checkMakerStamp(*text) != StampCheck::Unchanged)
        return "";
    const std::string thumbs = prefix + thumbsFolder + "/";
    const std::string shortNames = thumbs + shortAlbumsFolder + "/";
    bool fromSubfolders = false;
    for (const std::vector<std::string>& tokens : photoLineTokens(*text)) {
        // An index's entries lead to albums; a flat gallery's never do.
        if (tokens.size() >= 5 && tokens[4].starts_with("?control="))
            return "";
        // A photo's own short name says nothing of the folder it came from.
        const std::size_t after =
            !tokens.empty() && tokens[0].starts_with(shortNames) ? shortNames.size() : thumbs.size();
        if (!tokens.empty() && tokens[0].starts_with(thumbs) && tokens[0].find('/', after) != std::string::npos)
            fromSubfolders = true;
    }
    if (!fromSubfolders)
        return "";
    return file.string() +
           " is a gallery made with --flat of photos in subfolders; made into albums, it would become an index and "
           "every bookmark of its pages would show something else. Run again with --flat to keep it, or with "
           "--force to make the albums.";
}

}  // namespace

std::vector<const fs::path*> pictureFiles(const MediaJob& job) {
    const PictureTargets& p = job.pictures;
    std::vector<const fs::path*> files;
    for (const fs::path* file : {&p.large, &p.web, &p.small, &p.thumb, &p.smallThumb})
        if (!file->empty())
            files.push_back(file);
    return files;
}

std::vector<const fs::path*> madeFiles(const MediaJob& job) {
    std::vector<const fs::path*> files = pictureFiles(job);
    for (const fs::path* file : {&job.original, &job.clipWeb})
        if (!file->empty())
            files.push_back(file);
    return files;
}

bool isListed(const MediaJob& job) { return job.failure.empty() && job.step != MediaStep::LeaveOut; }

std::vector<MediaJob> planMedia(const MakeTree& tree, std::vector<MediaFacts> facts, const MakeOptions& options,
                                const fs::path& out, const FileView& files, int workers) {
    std::vector<MediaJob> jobs(tree.media.size());
    forEachInParallel(jobs.size(), workers, [&](std::size_t index) {
        MediaJob& job = jobs[index];
        job.source = tree.media[index].file;
        job.facts = std::move(facts[index]);
        // A short name in an unlisted album stays inside its unguessable folder.
        const std::string& pictures = tree.media[index].pictures;
        const std::string shortFolder =
            isInUnlistedAlbum(tree.folders, job.source->relative)
                ? pictures.substr(0, pictures.find('/', std::string_view(shortAlbumsFolder).size() + 1))
                : std::string(shortAlbumsFolder);
        placeTargets(&job, pictures, options.flat, withTrailingSlash(options.urlPrefix), out, shortFolder);
        job.warning = job.facts.warning;
        if (!job.facts.failure.empty()) {
            job.step = MediaStep::Skip;
            job.failure = job.facts.failure;
            job.failedAt = job.facts.failedAt;
        } else if (job.facts.liveMotion) {
            job.step = MediaStep::LeaveOut;
        } else if (job.source->kind == MediaKind::Clip) {
            planClip(&job, options, files);
        } else {
            planPhoto(&job, options, files);
        }
    });
    return jobs;
}

std::string ownersPages(const MakeTree& tree, const MakeOptions& options, const fs::path& out,
                        const FileView& files) {
    std::vector<std::string> controls{options.controlName};
    for (const AlbumPlace& place : tree.places) {
        controls.push_back(place.control);
        if (!place.ownControl.empty())
            controls.push_back(place.ownControl);
    }
    for (const std::string& control : controls) {
        std::string edited = editedControlFile(files, out / control, options.force);
        if (!edited.empty())
            return edited;
    }
    if (options.flat)
        return "";
    return flatGalleryAtTop(files, out / options.controlName, withTrailingSlash(options.urlPrefix), options.force);
}
