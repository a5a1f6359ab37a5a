// Text utilities: zero-terminated 8-bit texts, bounded copies, null-aware
// comparisons that fold only the 26 ASCII letters, and the "%i" number scan.
#pragma once

#include <cstdint>
#include <string_view>

using WideChar = std::uint16_t;  // one unit of a wide text, ended by a zero unit
using Flag16 = std::int16_t;     // a 16-bit truth value: nonzero is true

int textLength(const char* text);
int wideLength(const WideChar* text);

// Copies front to back, so the destination may lie at or before the source
// inside one buffer.
void copyText(char* destination, const char* source);

// Writes at most `bound` bytes, terminator included; a bound of 0 (or less)
// writes nothing, not even the terminator.
void copyTextBounded(char* destination, const char* source, int bound);

// Appends at most `bound` characters after the destination's text, then a
// terminator on top; keeping the result inside the buffer is the caller's job.
char* appendTextBounded(char* destination, const char* source, int bound);

// First position holding the character (its low 8 bits); searching for 0
// finds the terminator. A null text yields nullptr.
const char* findChar(const char* text, int character);
char* findChar(char* text, int character);

// The comparison core: exactly -1, 0 or 1. A null text sorts before every
// text. `caseSensitive` clear folds 'a'..'z' to capitals before comparing;
// a limit of 0 or less compares whole texts.
int compareStrings(const char* a, const char* b, Flag16 caseSensitive, int limit);
int compareExact(const char* a, const char* b);
int compareNoCase(const char* a, const char* b);
int compareNoCasePrefix(const char* a, const char* b, int count);

// Scans one integer from the front of `text` the way "%i" does: optional
// white space and sign, then 0x/0X hexadecimal, a leading 0 octal, decimal
// otherwise. Values beyond 32 bits saturate. Returns the number of characters
// the number took (white space and sign included), or 0 when no number could
// be read; `value` is written only on success.
int scanInteger(const char* text, std::int32_t* value);
// The same scan over a text that need not be terminated: it ends where the
// view does.
int scanInteger(std::string_view text, std::int32_t* value);
