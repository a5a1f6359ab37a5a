// The clock and pauses, in the milliseconds the retrying open counts.
#pragma once

#include <cstdint>

// Milliseconds since the process started, in steps of 10; -1 (all bits set)
// once more than 4294966 seconds have passed.
std::int32_t currentTick();
std::int32_t elapsedSince(std::int32_t tick);
int pauseMs(std::int32_t milliseconds);
