#include "gallery/worker_keep.h"

#include <cstdint>
#include <cstring>

#include "gallery/gallery_state.h"
#include "support/platform.h"
#include "support/text.h"

namespace {

// The gallery as the loader left it. The photo table itself stays in
// galleryState, untouched between requests; what a request resets is
// copied back from here.
struct KeptGallery {
    bool valid;
    FileIdentity identity;  // the control file, as it was before and after the read
    char controlFile[fieldSize];
    char logFile[fieldSize];
    char masterTemplate[fieldSize];
    char errorTemplate[fieldSize];
    std::int32_t photoCount;
};

struct WorkerKeep {
    bool on;
    KeptGallery gallery;
    KeptFile log;
    KeptFile templates[2];
    int nextTemplate;  // the slot a template not kept yet takes
};

WorkerKeep keep{false, {}, noKeptFile, {noKeptFile, noKeptFile}, 0};

void keepGallery(const FileIdentity& identity) {
    KeptGallery& kept = keep.gallery;
    kept.valid = true;
    kept.identity = identity;
    copyText(kept.controlFile, galleryState.controlFile);
    copyText(kept.logFile, galleryState.logFile);
    copyText(kept.masterTemplate, galleryState.masterTemplate);
    copyText(kept.errorTemplate, galleryState.errorTemplate);
    kept.photoCount = galleryState.photoCount;
}

}  // namespace

void keepBetweenRequests(bool on) {
    keep.on = on;
    keep.gallery.valid = false;
    closeKeptFile(&keep.log);
    for (KeptFile& slot : keep.templates)
        closeKeptFile(&slot);
    keep.nextTemplate = 0;
}

int loadGallery(LoadFailure* failure) {
    if (!keep.on)
        return loadControlFile(failure);
    KeptGallery& kept = keep.gallery;
    FileIdentity before{};
    const bool known = isControlNameInsideGallery(galleryState.controlFile) &&
                       platformFileIdentity(galleryState.controlFile, &before) == 0;
    if (known && kept.valid && compareExact(kept.controlFile, galleryState.controlFile) == 0 &&
        sameFileIdentity(kept.identity, before)) {
        copyText(galleryState.logFile, kept.logFile);
        copyText(galleryState.masterTemplate, kept.masterTemplate);
        copyText(galleryState.errorTemplate, kept.errorTemplate);
        galleryState.photoCount = kept.photoCount;
        galleryState.opened.control = kept.identity;
        galleryState.opened.controlSeen = true;
        return 0;
    }
    kept.valid = false;  // the table is about to be rebuilt
    const int result = loadControlFile(failure);
    // Kept only when the file was the same before and after the read, so
    // that a replacement during the read is not kept as the new file.
    FileIdentity after{};
    if (result == 0 && known && platformFileIdentity(galleryState.controlFile, &after) == 0 &&
        sameFileIdentity(before, after))
        keepGallery(after);
    return result;
}

KeptFile* keptLogFile() { return keep.on ? &keep.log : nullptr; }

KeptFile* keptTemplateFile(const char* path) {
    if (!keep.on)
        return nullptr;
    for (KeptFile& slot : keep.templates)
        if (slot.descriptor >= 0 && std::strcmp(slot.name, path) == 0)
            return &slot;
    KeptFile* slot = &keep.templates[keep.nextTemplate];
    keep.nextTemplate = 1 - keep.nextTemplate;
    return slot;
}
