/*
 * Decodes, checks and writes UTF-8 one code point at a time, with isUtf8 stepping through a text
 * by the lengths decodeUtf8 returns.
 */
#include "make/utf8_text.h"

// Returns the bytes used, or 0 with *code untouched for a malformed sequence; at must lie before
// the end of text.
std::size_t decodeUtf8(std::string_view text, std::size_t at, std::uint32_t* code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
    // 0xc0 and 0xc1 could only begin overlong forms, so two-byte leads start at 0xc2.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1fU;
        least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0fU;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07U;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0U) != 0x80)
            return 0;
        // Each following byte adds six bits: c3 a9 starts as 3 and becomes 0xe9.
        value = (value << 6) | (byte(at + i) & 0x3fU);
    }
    // Catches overlong forms the lead byte lets through, such as e0 9f bf, which gives 0x7ff.
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    *code = value;
    return length;
}

// Does not check for surrogates or values past 0x10ffff; unescaped refuses surrogates before
// calling. 0x20ac becomes e2 82 ac.
void appendUtf8(std::uint32_t code, std::string* out) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xc0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xe0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out->push_back(static_cast<char>(0xf0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

// An empty text passes.
bool isUtf8(std::string_view text) {
    std::uint32_t code = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = decodeUtf8(text, at, &code);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}
