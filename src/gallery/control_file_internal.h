// The walks that decide whether a photo line passes, for the tests and the
// fuzz target to hold against each other: the loader uses the one over bit
// masks where the processor has SSE2, the one over bytes elsewhere.
#pragma once

#include <string_view>

// A byte at a time: the reference.
[[nodiscard]] bool passesAsPhotoLineBytes(std::string_view line);
// Over masks of the line's spaces, quotes and backslashes, 64 bytes at a
// time: true only when the line certainly passes, false when it does not or
// when the masks alone cannot tell (a backslash inside quotes, a quote inside
// a plain token, a quoted token with no space after it, before the last
// download's target).
[[nodiscard]] bool passesOverMasksAlone(std::string_view line);
// The masks' verdict, or the byte walk's where they cannot tell.
[[nodiscard]] bool passesAsPhotoLineMasked(std::string_view line);
