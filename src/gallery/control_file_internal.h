// The walks that decide whether a photo line passes, for the tests and the
// fuzz target to hold against each other: the loader uses the one over bit
// masks where the processor has SSE2, the one over bytes elsewhere.
#pragma once

#include <cstdint>
#include <string_view>

// A byte at a time: the reference.
[[nodiscard]] bool passesAsPhotoLineBytes(std::string_view line);

// The masks' two makings: 16 bytes at a time (SSE2, or a byte at a time
// without it), or 32 with the processor's own bit counts and bit steps
// (AVX2, POPCNT, BMI1 and BMI2), where it has them.
enum class MaskWidth : std::uint8_t { Narrow, Wide };
[[nodiscard]] bool maskWidthUsable(MaskWidth width);

// Over masks of the line's spaces, quotes and backslashes, 64 bytes at a
// time: true only when the line certainly passes, false when it does not or
// when the masks alone cannot tell (a backslash inside quotes, a quote inside
// a plain token, a quoted token with no space after it, before the last
// download's target). A width the processor lacks walks narrow.
[[nodiscard]] bool passesOverMasksAlone(std::string_view line, MaskWidth width);

// The masks' verdict at the widest usable width, or the byte walk's where
// they cannot tell.
[[nodiscard]] bool passesAsPhotoLineMasked(std::string_view line);
