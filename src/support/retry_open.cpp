/*
 * Opens files by name, trying again while an open fails in a way that may pass, and can leave one
 * descriptor open in a KeptFile for later calls. A keeping open first checks that the kept name
 * still leads to the same file with the same access, and otherwise closes it and opens afresh.
 * Callers hand each descriptor back, which closes it unless it is the kept one, or drop it, which
 * closes it either way.
 */
#include "support/retry_open.h"

#include <cstring>

#include "support/clock.h"
#include "support/platform.h"

namespace {

// The one open both the plain and the keeping open retry.
int openOnce(const char* name, bool appending, FileIdentity* identity) {
    return appending ? platformOpenForAppending(name, identity) : platformOpenForReading(name, identity);
}

int retryOpen(const char* name, const char* mode, FileIdentity* identity, bool retry = true) {
    // A file may appear or be released in a moment; an empty name never can.
    if (name == nullptr || name[0] == 0 || mode == nullptr)
        return -1;
    const bool appending = mode[0] == 'a';
    if (!appending && mode[0] != 'r')
        return -1;
    const std::int32_t start = currentTick();
    for (;;) {
        const int fd = openOnce(name, appending, identity);
        if (fd >= 0)
            return fd;
        if (fd == openRefused || !retry)
            return -1;  // no wait makes it a file the gallery may use
        // The limit is checked after the pause, so with exact pauses the last of 100 tries comes
        // at 4950 ms.
        pauseMs(retryPauseMs);
        if (elapsedSince(start) >= retryLimitMs)
            return -1;
    }
}

}  // namespace

int openWithRetry(const char* name, const char* mode) { return retryOpen(name, mode, nullptr); }

int openKeptWithRetry(KeptFile* kept, const char* name, const char* mode, FileIdentity* seen,
                      const FileIdentity* named, bool retry) {
    if (kept != nullptr && kept->descriptor >= 0) {
        FileIdentity now{};
        if (named != nullptr)
            now = *named;
        // Size and times are not compared, so a log that has grown keeps its descriptor.
        if (name != nullptr && std::strcmp(kept->name, name) == 0 &&
            (named != nullptr || platformFileIdentity(name, &now) == 0) && sameFileAndAccess(now, kept->identity)) {
            if (seen != nullptr)
                *seen = now;
            return kept->descriptor;
        }
        closeKeptFile(kept);
    }
    FileIdentity identity{};
    const int fd = retryOpen(name, mode, &identity, retry);
    if (fd < 0)
        return -1;
    if (seen != nullptr)
        *seen = identity;
    // A longer name is not kept, so doneWithFile closes its descriptor. A null name has already
    // failed in retryOpen.
    if (kept != nullptr && std::strlen(name) <= keptNameMax) {
        kept->descriptor = fd;
        kept->identity = identity;
        std::memcpy(kept->name, name, std::strlen(name) + 1);
    }
    return fd;
}

void doneWithFile(const KeptFile* kept, int descriptor) {
    if (descriptor >= 0 && (kept == nullptr || descriptor != kept->descriptor))
        platformClose(descriptor);
}

void dropFile(KeptFile* kept, int descriptor) {
    // Forgotten as well as closed, since the system may give the same number to another file.
    if (kept != nullptr && descriptor >= 0 && descriptor == kept->descriptor)
        *kept = noKeptFile;
    platformClose(descriptor);
}

void closeKeptFile(KeptFile* kept) {
    if (kept->descriptor >= 0)
        platformClose(kept->descriptor);
    *kept = noKeptFile;
}
