// The system's own formatter. Its directives differ from printf's: 'i' is the
// only signed decimal, a width is a minimum for numbers but a maximum for
// texts, a '0' anywhere in the width turns on zero fill, 'b' prints a truth
// value, and 'S', 'a', 'U', 'C' take wide text.
#pragma once

#include <cstdint>

#include "support/text.h"

// 0 when the whole format was written; -1 when `limit` (the destination's
// size in bytes; 0 or less for none) stopped it, leaving limit-1 characters.
int formatText(char* destination, int limit, const char* format, ...);

// One number's text for 'i', 'u', 'x', 'X', 'p' and 'P', filled to `width`
// (-1 for none). `scratch` must hold width + 16 bytes.
void formatInteger(char conversion, char* scratch, std::int32_t value, Flag16 zeroFill, int width);
