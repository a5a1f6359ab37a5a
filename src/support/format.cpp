#include "support/format.h"

#include <climits>
#include <cstdarg>
#include <cstdint>

#include "support/memory.h"

namespace {

constexpr int noWidth = -1;

// Wider fields saturate here, so that a width plus the scratch extras is
// still an int.
constexpr int widestField = INT_MAX - 64;

// Longest unfilled number text: an address in full hex, or '-' and the ten
// digits of the most negative 32-bit value.
constexpr int addressDigits = static_cast<int>(2 * sizeof(std::uintptr_t));
constexpr int longestNumberText = addressDigits > 11 ? addressDigits : 11;

constexpr char smallDigits[] = "0123456789abcdef";
constexpr char capitalDigits[] = "0123456789ABCDEF";

// Where the formatter writes: the destination, the characters written so far
// and the limit (0 or less for none).
struct Output {
    char* destination;
    int count;
    int limit;
};

// Writes one character; false once the limit is reached, and then that
// character has been replaced by the terminator.
bool emit(Output* out, char c) {
    out->destination[out->count++] = c;
    if (out->limit >= 1 && out->count >= out->limit) {
        out->destination[out->count - 1] = 0;
        return false;
    }
    return true;
}

// Writes at most `most` characters of `text` (all of them when `most` is
// negative). A null text writes nothing.
bool emitText(Output* out, const char* text, int most) {
    if (text == nullptr)
        return true;
    for (; *text && most != 0; ++text, --most) {
        if (!emit(out, *text))
            return false;
    }
    return true;
}

// Digits of `magnitude` from the most significant, without leading zeros;
// returns the position of the terminator written after them.
char* writeDigits(char* out, std::uint64_t magnitude, unsigned radix, const char* digits) {
    char reversed[24];
    int n = 0;
    do {
        reversed[n++] = digits[magnitude % radix];
        magnitude /= radix;
    } while (magnitude != 0);
    while (n > 0)
        *out++ = reversed[--n];
    *out = 0;
    return out;
}

// Fills the text in `scratch` to `width` characters. The filled text is built
// in a block of its own; without one the text stays unfilled.
void fillToWidth(char* scratch, int length, Flag16 zeroFill, int width) {
    if (length >= width)
        return;
    char* filled = static_cast<char*>(allocBlock(width + 1));
    if (filled == nullptr)
        return;
    const char fill = zeroFill ? '0' : ' ';
    // With zero fill the sign stays in front of the zeros.
    const int signLength = (zeroFill && scratch[0] == '-') ? 1 : 0;
    int at = 0;
    if (signLength)
        filled[at++] = '-';
    for (int i = length; i < width; ++i)
        filled[at++] = fill;
    for (int i = signLength; i < length; ++i)
        filled[at++] = scratch[i];
    filled[at] = 0;
    copyText(scratch, filled);
    freeBlock(filled);
}

// The common body of formatInteger and of addresses wider than 32 bits.
void writeNumber(char conversion, char* scratch, std::uint64_t magnitude, bool negative, Flag16 zeroFill, int width) {
    const bool address = conversion == 'p' || conversion == 'P';
    if (address && magnitude == 0) {
        copyText(scratch, conversion == 'p' ? "null" : "NULL");
        return;
    }
    char* out = scratch;
    if (negative)
        *out++ = '-';
    switch (conversion) {
    case 'i':
    case 'u': out = writeDigits(out, magnitude, 10, smallDigits); break;
    case 'x':
    case 'p': out = writeDigits(out, magnitude, 16, smallDigits); break;
    case 'X':
    case 'P': out = writeDigits(out, magnitude, 16, capitalDigits); break;
    default:
        *out = 0;  // not a number conversion: no text
        return;
    }
    fillToWidth(scratch, static_cast<int>(out - scratch), zeroFill, width < 0 ? 0 : width);
}

// A number directive: the text is built in a scratch block and then emitted.
bool emitNumber(Output* out, char conversion, std::uint64_t magnitude, bool negative, Flag16 zeroFill, int width) {
    const int fieldWidth = width < 0 ? 0 : width;
    char* block = static_cast<char*>(allocBlock(fieldWidth + longestNumberText + 1));
    if (block == nullptr) {
        // No block: the number still fits here, only the fill is left out.
        char local[longestNumberText + 1];
        writeNumber(conversion, local, magnitude, negative, zeroFill, noWidth);
        return emitText(out, local, -1);
    }
    writeNumber(conversion, block, magnitude, negative, zeroFill, width);
    const bool fits = emitText(out, block, -1);
    freeBlock(block);
    return fits;
}

// A unit's low 8 bits as a character. A unit whose low byte is zero ends the
// narrowed text, since a text cannot hold a zero byte.
bool emitNarrowed(Output* out, const WideChar* text, int most) {
    if (text == nullptr)
        return true;
    const int length = wideLength(text);
    char* narrowed = static_cast<char*>(allocBlock(length + 1));
    if (narrowed == nullptr) {
        // No block: narrow each unit on the way out instead.
        for (; *text && (*text & 0xFF) != 0 && most != 0; ++text, --most) {
            if (!emit(out, static_cast<char>(*text & 0xFF)))
                return false;
        }
        return true;
    }
    for (int i = 0; i <= length; ++i)
        narrowed[i] = static_cast<char>(text[i] & 0xFF);
    const bool fits = emitText(out, narrowed, most);
    freeBlock(narrowed);
    return fits;
}

// Each unit as four capital hexadecimal digits, most significant first.
bool emitWideHex(Output* out, const WideChar* text) {
    if (text == nullptr)
        return true;
    for (; *text; ++text) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            if (!emit(out, capitalDigits[(*text >> shift) & 0xF]))
                return false;
        }
    }
    return true;
}

// 'c' and 'C': one character, nothing for a width of 0 or a zero byte.
bool emitCharacter(Output* out, int value, int width) {
    const char c = static_cast<char>(value & 0xFF);
    if (width == 0 || c == 0)
        return true;
    return emit(out, c);
}

// The value as the conversion reads it: signed for 'i', unsigned 32-bit for
// the others. The magnitude of -2147483648 only fits once widened.
std::uint64_t magnitudeOf(char conversion, std::int32_t value) {
    if (conversion == 'i' && value < 0)
        return static_cast<std::uint64_t>(-static_cast<std::int64_t>(value));
    return static_cast<std::uint32_t>(value);
}

int addDigit(int width, int digit) {
    const int soFar = width < 0 ? 0 : width;
    if (soFar > (widestField - digit) / 10)
        return widestField;
    return soFar * 10 + digit;
}

}  // namespace

void formatInteger(char conversion, char* scratch, std::int32_t value, Flag16 zeroFill, int width) {
    writeNumber(conversion, scratch, magnitudeOf(conversion, value), conversion == 'i' && value < 0, zeroFill, width);
}

int formatText(char* destination, int limit, const char* format, ...) {
    if (destination == nullptr || format == nullptr || *format == 0)
        return 0;
    Output out{destination, 0, limit};
    std::va_list args;
    va_start(args, format);
    bool fits = true;
    const char* p = format;
    while (fits && *p) {
        if (*p != '%') {
            fits = emit(&out, *p++);
            continue;
        }
        ++p;
        int width = noWidth;
        Flag16 zeroFill = 0;
        for (;;) {
            if (*p >= '0' && *p <= '9') {
                if (*p == '0')
                    zeroFill = 1;
                width = addDigit(width, *p - '0');
                ++p;
            } else if (*p == '*') {
                width = va_arg(args, int);
                if (width < 0)
                    width = noWidth;
                else if (width > widestField)
                    width = widestField;
                ++p;
                break;
            } else {
                break;
            }
        }
        const char conversion = *p;
        if (conversion == 0)
            break;  // a directive cut off by the end of the format
        ++p;
        switch (conversion) {
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            const std::int32_t value = va_arg(args, int);
            fits = emitNumber(&out, conversion, magnitudeOf(conversion, value), conversion == 'i' && value < 0,
                              zeroFill, width);
            break;
        }
        case 'p':
        case 'P':
            fits = emitNumber(&out, conversion, reinterpret_cast<std::uintptr_t>(va_arg(args, const void*)), false,
                              zeroFill, width);
            break;
        case 's': fits = emitText(&out, va_arg(args, const char*), width); break;
        case 'S':
        case 'a': fits = emitNarrowed(&out, va_arg(args, const WideChar*), width); break;
        case 'U': fits = emitWideHex(&out, va_arg(args, const WideChar*)); break;
        case 'b': fits = emitText(&out, (va_arg(args, int) & 0xFFFF) ? "true" : "false", width); break;
        case 'c':
        case 'C': fits = emitCharacter(&out, va_arg(args, int), width); break;
        default:
            fits = emit(&out, conversion);  // '%%' and unknown directives stand for themselves
            break;
        }
    }
    va_end(args);
    if (!fits)
        return -1;
    destination[out.count] = 0;
    return 0;
}
