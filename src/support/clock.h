// Clock, pauses and the retrying open: files a concurrent request may hold
// for a moment are tried every 50 ms for up to 5 s.
#pragma once

#include <cstdint>

constexpr std::int32_t retryPauseMs = 50;
constexpr std::int32_t retryLimitMs = 5000;

// Milliseconds since the process started, in steps of 10; -1 (all bits set)
// once more than 4294966 seconds have passed.
std::int32_t currentTick();
std::int32_t elapsedSince(std::int32_t tick);
int pauseMs(std::int32_t milliseconds);

// Opens `name` for the mode "rt" (read a regular file) or "at" (append to a
// regular file, created when missing, or to a character device) and returns
// its descriptor; -1 once the retry time has run out, or at once for an empty
// name or an unknown mode. `size`, when given, receives the file's size.
int openWithRetry(const char* name, const char* mode, std::int64_t* size = nullptr);
