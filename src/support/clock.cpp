#include "support/clock.h"

#include "support/platform.h"

std::int32_t currentTick() {
    // Past this many whole seconds the milliseconds no longer fit 32 bits.
    constexpr std::int64_t lastCountableSecond = 4294966;
    const std::int64_t centiseconds = platformCentisecondsSinceStart();
    if (centiseconds / 100 > lastCountableSecond)
        return -1;
    // Ticks past 2147483647 turn negative: 214748365 centiseconds give -2147483646. Compare ticks
    // through elapsedSince, not directly.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(centiseconds * 10));
}

std::int32_t elapsedSince(std::int32_t tick) {
    // Unsigned subtraction: the difference of two ticks wraps instead of overflowing.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(currentTick()) - static_cast<std::uint32_t>(tick));
}

int pauseMs(std::int32_t milliseconds) {
    platformSleep(milliseconds);
    return 0;
}
