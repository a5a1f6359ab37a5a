// The retrying open: files a concurrent request may hold for a moment are
// tried every 50 ms for up to 5 s. And the same open for a descriptor that a
// resident worker keeps from one request to the next.
#pragma once

#include <cstdint>

#include "support/platform.h"

constexpr std::int32_t retryPauseMs = 50;
constexpr std::int32_t retryLimitMs = 5000;

// Opens `name` for the mode "rt" (read a regular file) or "at" (append to a
// regular file, created when missing, or to a character device) and returns
// its descriptor; -1 once the retry time has run out, or at once for an empty
// name, an unknown mode or a file the open refuses (see platformOpenForReading).
[[nodiscard]] int openWithRetry(const char* name, const char* mode);

// A descriptor kept for as long as its name still leads to the same file
// with the same access: a file replaced, moved away or given other
// permissions is opened afresh, as it would be by a new process. -1 when
// none is kept. Which files are kept, and whether any are, is the worker's
// to say (gallery/worker_keep).
constexpr int keptNameMax = 255;
struct KeptFile {
    int descriptor;
    FileIdentity identity;
    char name[keptNameMax + 1];
};
constexpr KeptFile noKeptFile{-1, {}, {}};

// openWithRetry for a file that may stay open in `kept`: the kept descriptor
// when it still fits `name`, else a fresh open, kept in its place. With no
// `kept` (a process that keeps nothing) it is a plain open. `seen` receives
// the file as of now (its size included). Every descriptor it gives goes back
// through doneWithFile, or through dropFile when the file turned out
// unusable, so that the next request opens it afresh. `named`, when given,
// is what the name led to a moment ago in this request, and is taken for a
// fresh look. Without `retry` the open is tried once, for a file that no
// request ever holds.
[[nodiscard]] int openKeptWithRetry(KeptFile* kept, const char* name, const char* mode, FileIdentity* seen = nullptr,
                                    const FileIdentity* named = nullptr, bool retry = true);
void doneWithFile(const KeptFile* kept, int descriptor);
void dropFile(KeptFile* kept, int descriptor);

// Closes what `kept` holds; it keeps nothing after.
void closeKeptFile(KeptFile* kept);
