/*
 * Turns a photo folder into a list of media files, each with the folder its outputs go to, then
 * gathers what each file says of itself before it is decoded. readTree comes first and fills the
 * MakeTree; readMedia takes that tree and gives one MediaFacts for each entry of its media, in the
 * same order. Both spread the work on single files over threads through forEachInParallel, where a
 * worker writes just the slot of its own index, so no lock is needed. What goes wrong with one
 * file stays in its facts, while a failed walk is returned as text and ends the reading.
 */
#include "make/make_tree.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "make/beneath_open.h"
#include "make/file_view.h"
#include "make/published_original.h"
#include "check/text_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t sidecarLimit = std::uintmax_t{64} * 1024;  // far more than a description keeps
constexpr std::size_t metadataReadAhead = std::size_t{1024} * 1024;

// The description written beside a photo or clip, in place of its own; one
// that cannot be read leaves `own` (what the file itself says) in place.
void takeSidecar(const MediaFile& source, MediaFacts* facts, const char* own) {
    if (source.sidecar.empty())
        return;
    // Read beneath the photo folder as the photo is: a sidecar that is a
    // link out of it is no description to publish.
    std::string failure;
    // The sidecar is looked for by the photo's own relative path with the extension exchanged:
    // trips/a.jpg with a sidecar ending in .txt gives trips/a.txt.
    const std::string relative =
        fs::path(source.relative).replace_extension(source.sidecar.extension()).generic_string();
    const std::optional<FileDescriptor> file = openInPhotoFolder(source.photoFolder, relative, &failure);
    const std::optional<std::string> sidecar =
        file ? readDescriptor(file->get(), sidecarLimit) : std::optional<std::string>();
    // A text that was read counts even when it is empty: it then blanks the description instead of
    // falling back to the file's own.
    if (sidecar) {
        facts->description = *sidecar;
        facts->descriptionIsHtml = source.sidecarIsHtml;
    } else {
        // A warning and not a failure, so the photo or clip is still made.
        facts->warning = "cannot read " + source.sidecar.string() + "; " + own + " is used";
    }
}

// The header comes first because it decides whether the photo can be made at all; the metadata,
// its description and the sidecar are read only after that. A failure in either step is marked
// FailedAt::Header.
MediaFacts readPhoto(const MediaFile& source) {
    MediaFacts facts;
    PhotoHeader header;
    facts.failure = readPhotoHeader(source, &header);
    if (!facts.failure.empty()) {
        facts.failedAt = FailedAt::Header;
        return facts;
    }
    facts.full = header.full;
    std::string failure;
    const std::optional<FileDescriptor> file = openInPhotoFolder(source.photoFolder, source.relative, &failure);
    // A JPEG's metadata lies before its picture, nearly always in its first
    // megabyte; any other photo, or a JPEG whose blocks run on, is read whole.
    std::optional<std::string> bytes = file ? readDescriptor(file->get(), metadataReadAhead) : std::nullopt;
    // As many bytes as were asked for means the file may go on, and a metadata part as long as
    // those bytes means its end was not among them. A 5 MB JPEG whose metadata ends at 40 KB is
    // not read again, and a 300 KB photo came whole the first time.
    if (bytes && bytes->size() == metadataReadAhead && metadataPart(*bytes).size() == bytes->size())
        bytes = readDescriptor(file->get(), static_cast<std::size_t>(-1));
    if (!bytes) {
        facts.failure = failure.empty() ? "cannot read it" : failure;
        facts.failedAt = FailedAt::Header;
        return facts;
    }
    facts.metadata = readPhotoMetadata(metadataPart(*bytes));
    // A location either library sees is one to remove.
    facts.metadata.hasLocation = facts.metadata.hasLocation || header.hasLocation;
    facts.description = facts.metadata.description;
    // Called after the photo's own caption is in place, since takeSidecar leaves that standing
    // when there is no sidecar or it cannot be read.
    takeSidecar(source, &facts, "the photo's own caption");
    return facts;
}

MediaFacts readClip(const MediaFile& source) {
    MediaFacts facts;
    facts.failure = probeClip(source.file, &facts.clip);
    if (!facts.failure.empty())
        return facts;
    // The motion of a live photo returns here with neither date, description nor size, and its
    // sidecar is not looked at.
    if (source.photoBeside && facts.clip.duration < liveMotionSeconds) {
        facts.liveMotion = true;
        return facts;
    }
    facts.metadata.dateTaken = clipDateTaken(facts.clip);
    facts.description = facts.clip.description;
    takeSidecar(source, &facts, "the clip's own description");
    facts.full = facts.clip.shown;
    // The form with an error code does not throw; an exception that left a worker thread would end
    // the whole program.
    std::error_code error;
    facts.bytes = fs::file_size(source.file, error);
    return facts;
}

}  // namespace

// An empty prefix becomes "/", "/pics" becomes "/pics/", and "/pics/" stays as it is.
std::string withTrailingSlash(std::string prefix) {
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    return prefix;
}

// The shared counter hands out each index once, to whichever thread is free, so one slow file does
// not hold up the rest. `each` runs on several threads at once and in no fixed order, and must not
// throw.
void forEachInParallel(std::size_t count, int workers, const std::function<void(std::size_t)>& each) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < count; index = next++)
            each(index);
    };
    std::vector<std::thread> threads;
    // The caller is one of the workers, so the loop starts at 1: 8 workers for 3 items start 2
    // threads, and a count of 0 starts none.
    const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), count);
    for (std::size_t i = 1; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
}

namespace {

// Each media file's stamp and time, `workers` at once: the walk names
// them, and a stat of each is the one a current photo costs.
void stampMedia(MakeTree* tree, int workers) {
    std::vector<MediaFile*> files;
    files.reserve(tree->media.size());
    for (MediaFile& file : tree->flat)
        files.push_back(&file);
    // The pointers lead into the tree's own vectors, which must not grow while the workers run.
    for (AlbumFolder& folder : tree->folders)
        for (MediaFile& file : folder.media)
            files.push_back(&file);
    forEachInParallel(files.size(), workers, [&](std::size_t index) { stampMediaFile(files[index]); });
}

}  // namespace

std::string readTree(const MakeOptions& options, const fs::path& photos, MakeTree* tree,
                     const std::map<std::string, std::string>& unlistedNames) {
    tree->photos = photos;
    if (options.flat) {
        std::string failure = findMediaFiles(photos, &tree->flat, &tree->ignored, &tree->notes);
        if (!failure.empty())
            return failure;
        // The list is complete by now, so the pointers put into media stay valid.
        for (MediaFile& file : tree->flat) {
            file.photoFolder = photos;
            tree->media.push_back(TreeMedia{&file, ""});
        }
        stampMedia(tree, oneWorkerPerCore(options));
        return "";
    }
    std::string failure = walkCollection(photos, &tree->folders, &tree->notes, &tree->ignored);
    if (!failure.empty())
        return failure;
    const std::string prefix = withTrailingSlash(options.urlPrefix);
    // Runs in step with folders and places, so that a folder's parent index serves for all three.
    // The walk must therefore give a parent before its children.
    std::vector<std::string> roots;  // each album's unguessable folder; "" for a listed one
    for (AlbumFolder& folder : tree->folders) {
        const bool hasPhotos = !folder.media.empty();
        const bool hasAlbums = !folder.children.empty();
        // An album marked unlisted itself gets a root of its own, even inside another unlisted
        // album; the next branch is for those that go under their parent's root.
        if (folder.text.unlisted) {
            // Kept from the run that drew it, so that the link the owner gave lasts.
            const auto known = unlistedNames.find(folder.path);
            const bool drawn = known == unlistedNames.end();
            const std::string secret = drawn ? unguessableName() : known->second;
            if (secret.empty())
                return "cannot draw an unguessable name for the unlisted album " + folder.path + ": " +
                       std::strerror(errno);
            const std::string root = std::string(shortAlbumsFolder) + "/" + secret;
            tree->places.push_back(placeUnlistedAlbum(root, root, folder.path, hasPhotos, hasAlbums, prefix));
            tree->places.back().secret = secret;
            tree->places.back().drawn = drawn;
            roots.push_back(root);
        } else if (folder.unlisted) {
            const std::size_t parent = *folder.parent;
            tree->places.push_back(placeUnlistedAlbum(tree->places[parent].folder + "/" + folder.name, roots[parent],
                                                      folder.path, hasPhotos, hasAlbums, prefix));
            roots.push_back(roots[parent]);
        } else {
            tree->places.push_back(placeAlbum(folder.path, hasPhotos, hasAlbums, options.controlName, prefix));
            roots.emplace_back();
        }
        // places.back() is the place just added for this folder, whichever branch added it.
        for (MediaFile& file : folder.media) {
            file.photoFolder = photos;
            tree->media.push_back(TreeMedia{&file, tree->places.back().pictures});
        }
    }
    stampMedia(tree, oneWorkerPerCore(options));
    return "";
}

std::vector<MediaFacts> readMedia(const MakeTree& tree, int workers,
                                  const std::vector<std::optional<MediaFacts>>& recorded) {
    std::vector<MediaFacts> facts(tree.media.size());
    forEachInParallel(tree.media.size(), workers, [&](std::size_t index) {
        const MediaFile& file = *tree.media[index].file;
        // A clip is probed in every run; the records are consulted for photos alone.
        if (file.kind == MediaKind::Clip) {
            facts[index] = readClip(file);
            return;
        }
        // The walk's stat when it took one, so that a current photo costs one.
        const SourceStamp stamp = file.stamp.known ? file.stamp : stampOf(file.file);
        // `recorded` may be empty or shorter than the tree, and an index beyond it counts as
        // having no record.
        const std::optional<MediaFacts>* record = index < recorded.size() ? &recorded[index] : nullptr;
        const bool hasRecord = record != nullptr && record->has_value() && (*record)->stamp.known;
        if (hasRecord && stamp.known && (*record)->stamp == stamp) {
            MediaFacts known = **record;
            known.fromRecord = true;
            // The stamp covers the photo and not its sidecar, so the description is set back to
            // the photo's own and the sidecar is read afresh.
            known.description = known.metadata.description;
            takeSidecar(file, &known, "the photo's own caption");
            facts[index] = std::move(known);
            return;
        }
        facts[index] = readPhoto(file);
        // This stamp was taken before the photo was opened. If the photo changes during the
        // reading, the stamp kept is the older one, and the next run finds that it no longer fits.
        facts[index].stamp = stamp;
        facts[index].changedSinceRecord = hasRecord;
    });
    return facts;
}
