// The two walks that decide whether a photo line passes, for the tests and
// the fuzz target to hold against each other: the loader uses the one over
// bit masks where the processor has SSE2, the one over bytes elsewhere.
#pragma once

#include <string_view>

// A byte at a time: the reference.
[[nodiscard]] bool passesAsPhotoLineBytes(std::string_view line);
// Over masks of the line's spaces, quotes and backslashes, 64 bytes at a time.
[[nodiscard]] bool passesAsPhotoLineMasked(std::string_view line);
