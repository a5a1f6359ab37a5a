#include "gallery/worker_keep.h"

#include <cstdint>
#include <cstring>
#include <ctime>

#include "gallery/gallery_state.h"
#include "support/line_reader.h"
#include "support/platform.h"
#include "support/text.h"

namespace {

// A gallery as the loader left it. Its table owns its memory, and while the
// gallery is kept also the descriptor its lines are read from; a request
// that takes it reads the table where it lies, and galleryState.photos
// points at it for the length of that request.
struct KeptGallery {
    bool valid;
    FileIdentity identity;  // the control file, as it was before and after the read
    char controlFile[fieldSize];
    char logFile[fieldSize];
    char masterTemplate[fieldSize];
    char errorTemplate[fieldSize];
    std::int32_t photoCount;
    PhotoTable table;
    std::uint64_t lastUsed;  // the request that last took it
};

// How long a template must have stayed unchanged before its text is kept.
constexpr std::int64_t restedSeconds = 2;

// The text of a kept template, read whole once.
struct KeptText {
    bool held;
    FileIdentity identity;  // the file it was read from, as it was
    char bytes[readBlockSize];
};

struct WorkerKeep {
    bool on;
    KeptGallery galleries[keptGalleryLimit];
    KeptGallery* serving;  // the gallery of the request in hand, or nullptr
    std::uint64_t requests;
    KeptFile log;
    KeptFile templates[2];
    int nextTemplate;  // the slot a template not kept yet takes
};

WorkerKeep keep{false, {}, nullptr, 0, noKeptFile, {noKeptFile, noKeptFile}, 0};

// Beside the template slots, in the order of keep.templates; zero-filled, so
// a process that keeps nothing maps none of it.
KeptText keptTexts[2];

// The text slot of a template slot, or nullptr for any other.
KeptText* textOf(const KeptFile* slot) {
    if (!keep.on || slot == nullptr)
        return nullptr;
    for (int i = 0; i < 2; ++i)
        if (slot == &keep.templates[i])
            return &keptTexts[i];
    return nullptr;
}

void keepGallery(KeptGallery* kept, const FileIdentity& identity) {
    kept->valid = true;
    kept->identity = identity;
    copyText(kept->controlFile, galleryState.controlFile);
    copyText(kept->logFile, galleryState.logFile);
    copyText(kept->masterTemplate, galleryState.masterTemplate);
    copyText(kept->errorTemplate, galleryState.errorTemplate);
    kept->photoCount = galleryState.photoCount;
}

void dropGallery(KeptGallery* kept) {
    kept->valid = false;
    closePhotoSource(&kept->table);
}

// The slot a gallery loaded afresh goes to: its own, when it was kept
// before; else an empty one; else the one used least recently.
KeptGallery* slotFor(const char* controlFile) {
    KeptGallery* chosen = &keep.galleries[0];
    for (KeptGallery& kept : keep.galleries) {
        if (kept.valid && compareExact(kept.controlFile, controlFile) == 0)
            return &kept;
        if (chosen->valid && (!kept.valid || kept.lastUsed < chosen->lastUsed))
            chosen = &kept;
    }
    return chosen;
}

}  // namespace

void keepBetweenRequests(bool on) {
    keep.on = on;
    keep.serving = nullptr;
    bool pointsAtKept = false;
    for (KeptGallery& kept : keep.galleries) {
        pointsAtKept = pointsAtKept ||
                       (kept.table.lineStarts != nullptr && galleryState.photos.lineStarts == kept.table.lineStarts);
        dropGallery(&kept);
        GalleryPhotos photos{};
        photos.photos = kept.table;
        releasePhotoTable(&photos);
        kept.table = PhotoTable{};
    }
    // galleryState starts over either way: a table of its own is released,
    // one it only pointed at is gone.
    if (pointsAtKept)
        galleryState.photos = PhotoTable{};
    releasePhotoTable(&galleryState);
    closeKeptFile(&keep.log);
    for (KeptFile& slot : keep.templates)
        closeKeptFile(&slot);
    for (KeptText& text : keptTexts)
        text.held = false;
    keep.nextTemplate = 0;
}

int loadGallery(LoadFailure* failure) {
    if (!keep.on)
        return loadControlFile(failure);
    ++keep.requests;
    FileIdentity before{};
    const bool known = isControlNameInsideGallery(galleryState.controlFile) &&
                       platformFileIdentity(galleryState.controlFile, &before) == 0;
    for (KeptGallery& kept : keep.galleries) {
        if (known && kept.valid && compareExact(kept.controlFile, galleryState.controlFile) == 0 &&
            sameFileIdentity(kept.identity, before)) {
            copyText(galleryState.logFile, kept.logFile);
            copyText(galleryState.masterTemplate, kept.masterTemplate);
            copyText(galleryState.errorTemplate, kept.errorTemplate);
            galleryState.photos = kept.table;
            galleryState.photoCount = kept.photoCount;
            startPhotoReading(&galleryState);
            galleryState.opened.control = kept.identity;
            galleryState.opened.controlSeen = true;
            kept.lastUsed = keep.requests;
            keep.serving = &kept;
            return 0;
        }
    }
    // Loaded into a slot's own memory; the load closes the descriptor the
    // slot held, so what it kept is gone.
    KeptGallery* slot = slotFor(galleryState.controlFile);
    slot->valid = false;
    galleryState.photos = slot->table;
    const int result = loadControlFile(failure);
    slot->table = galleryState.photos;
    slot->lastUsed = keep.requests;
    keep.serving = slot;
    // Kept only when the file was the same before and after the read, so
    // that a replacement during the read is not kept as the new file.
    FileIdentity after{};
    if (result == 0 && known && platformFileIdentity(galleryState.controlFile, &after) == 0 &&
        sameFileIdentity(before, after))
        keepGallery(slot, after);
    return result;
}

void finishGallery() {
    if (!keep.on) {
        closePhotoSource(&galleryState.photos);
        return;
    }
    KeptGallery* slot = keep.serving;
    keep.serving = nullptr;
    if (slot == nullptr)
        return;
    if (!slot->valid || galleryState.reading.lineChanged)
        dropGallery(slot);
    // The slot holds the descriptor; galleryState only pointed at it.
    galleryState.photos.source = PhotoSource{};
}

KeptFile* keptLogFile() { return keep.on ? &keep.log : nullptr; }

KeptFile* keptTemplateFile(const char* path) {
    if (!keep.on)
        return nullptr;
    for (KeptFile& slot : keep.templates)
        if (slot.descriptor >= 0 && std::strcmp(slot.name, path) == 0)
            return &slot;
    KeptFile* slot = &keep.templates[keep.nextTemplate];
    // A template that takes the slot brings a text of its own.
    keptTexts[keep.nextTemplate].held = false;
    keep.nextTemplate = 1 - keep.nextTemplate;
    return slot;
}

std::string_view keptTemplateText(const KeptFile* slot, const FileIdentity& seen) {
    const KeptText* text = textOf(slot);
    if (text == nullptr || !text->held || !sameFileIdentity(text->identity, seen))
        return {};
    return {text->bytes, static_cast<std::size_t>(text->identity.size)};
}

char* templateTextRoom(const KeptFile* slot, const FileIdentity& seen) {
    KeptText* text = textOf(slot);
    if (text == nullptr || !isRegularFile(seen) || seen.size <= 0 || seen.size > readBlockSize)
        return nullptr;
    // A file changed within the last seconds could be written again with the
    // same size and times, as the file system keeps them coarsely: its text
    // is read each time until it has rested.
    if (seen.changedSeconds + restedSeconds >= static_cast<std::int64_t>(std::time(nullptr)))
        return nullptr;
    text->held = false;
    return text->bytes;
}

void keepTemplateText(const KeptFile* slot, const FileIdentity& seen) {
    KeptText* text = textOf(slot);
    if (text == nullptr)
        return;
    text->held = true;
    text->identity = seen;
}

std::int32_t keptGalleryCount() {
    std::int32_t count = 0;
    for (const KeptGallery& kept : keep.galleries)
        count += kept.valid ? 1 : 0;
    return count;
}
