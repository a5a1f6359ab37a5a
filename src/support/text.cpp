/*
 * Copies, compares and scans byte texts without allocating or keeping any state; the callers own
 * every buffer. The named comparisons are settings of compareStrings, which walks both texts
 * together and leaves the ending to compareTails. The terminated scan measures its text and passes
 * it to the view form, which has a short path for plain decimals and a full one for signs, white
 * space and other radixes.
 */
#include "support/text.h"

#include <climits>
#include <cstring>

namespace {

constexpr unsigned char foldToCapital(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// Whole-text result once at least one text has reached its terminator.
int compareTails(const unsigned char* a, const unsigned char* b) {
    // The text that ended first sorts first: "ab" against "abc" gives -1.
    if (*a == 0 && *b == 0)
        return 0;
    return *a == 0 ? -1 : 1;
}

}  // namespace

int textLength(const char* text) { return static_cast<int>(std::strlen(text)); }

int wideLength(const WideChar* text) {
    const WideChar* end = text;
    while (*end)
        ++end;
    return static_cast<int>(end - text);
}

void copyText(char* destination, const char* source) {
    while ((*destination++ = *source++) != 0) {
    }
}

void copyTextBounded(char* destination, const char* source, int bound) {
    if (bound <= 0)
        return;
    char* out = destination;
    while (*source && bound > 0) {
        *out++ = *source++;
        --bound;
    }
    // With bound 4, "abcdef" is copied as "abcd" and the d is then overwritten, leaving "abc". The
    // source "abcd" ends the same way, while "abc" leaves one byte of the bound for its
    // terminator.
    if (bound == 0)
        out[-1] = 0;  // the bound ran out: the last byte becomes the terminator
    else
        *out = 0;
}

char* appendTextBounded(char* destination, const char* source, int bound) {
    char* out = destination + textLength(destination);
    // The bound counts the added characters only: "ab" with bound 3 can need 6 bytes in all.
    while (*source && bound > 0) {
        *out++ = *source++;
        --bound;
    }
    *out = 0;
    return destination;
}

const char* findChar(const char* text, int character) {
    if (text == nullptr)
        return nullptr;
    // strchr has the same rule: the character, else none, and searching for
    // 0 finds the terminator.
    return std::strchr(text, static_cast<char>(character & 0xFF));
}

char* findChar(char* text, int character) {
    return const_cast<char*>(findChar(static_cast<const char*>(text), character));
}

int compareStrings(const char* a, const char* b, Flag16 caseSensitive, int limit) {
    if (a == nullptr || b == nullptr) {
        if (a == b)
            return 0;
        return a == nullptr ? -1 : 1;
    }
    // Unsigned bytes make 0x80 and above sort after ASCII, whether or not plain char is signed.
    auto pa = reinterpret_cast<const unsigned char*>(a);
    auto pb = reinterpret_cast<const unsigned char*>(b);
    int compared = 0;
    while (*pa && *pb && (limit <= 0 || compared < limit)) {
        // Folding to capitals also decides how letters sort against the signs between the two
        // cases: 'a' comes before '_' when folded, after it when not.
        unsigned char ca = caseSensitive ? *pa : foldToCapital(*pa);
        unsigned char cb = caseSensitive ? *pb : foldToCapital(*pb);
        if (ca < cb)
            return -1;
        if (ca > cb)
            return 1;
        ++pa;
        ++pb;
        ++compared;
    }
    // This has to come before the tails: "abc" and "abd" with limit 2 stop at 'c' and 'd', and
    // compareTails would answer 1.
    if (limit > 0 && compared == limit)
        return 0;
    return compareTails(pa, pb);
}

int compareExact(const char* a, const char* b) { return compareStrings(a, b, 1, -1); }

int compareNoCase(const char* a, const char* b) { return compareStrings(a, b, 0, -1); }

int compareNoCasePrefix(const char* a, const char* b, int count) {
    return compareStrings(a, b, 0, count <= 0 ? -1 : count);
}

namespace {

constexpr bool isScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Value of c as a digit in `radix`, or -1.
constexpr int digitValue(char c, int radix) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    // A digit too large for the radix ends the number: "018" is octal 1 and takes two characters.
    return v < radix ? v : -1;
}

}  // namespace

int scanInteger(const char* text, std::int32_t* value) {
    return scanInteger(std::string_view(text, static_cast<std::size_t>(textLength(text))), value);
}

int scanInteger(std::string_view text, std::int32_t* value) {
    const std::size_t size = text.size();
    // Most numbers are a few plain decimal digits; nine of them cannot leave
    // 32 bits, so they need none of the rules below.
    if (size > 0 && text[0] >= '1' && text[0] <= '9') {
        // A first digit of 0 never gets here, as it selects the radix. A tenth digit sends the
        // text on to the full scan, which can saturate.
        const std::size_t most = size < 9 ? size : 9;
        std::int32_t plain = 0;
        std::size_t p = 0;
        for (; p < most && text[p] >= '0' && text[p] <= '9'; ++p)
            plain = plain * 10 + (text[p] - '0');
        if (p == size || text[p] < '0' || text[p] > '9') {
            *value = plain;
            return static_cast<int>(p);
        }
    }
    // Past the end reads as a terminator, which no rule below accepts.
    auto at = [&](std::size_t i) { return i < size ? text[i] : '\0'; };
    std::size_t p = 0;
    while (isScanSpace(at(p)))
        ++p;
    bool negative = false;
    if (at(p) == '+' || at(p) == '-')
        negative = (at(p++) == '-');
    int radix = 10;
    // A prefix without a hexadecimal digit is no prefix: "0xg" reads as octal 0 and takes one
    // character.
    if (at(p) == '0' && (at(p + 1) == 'x' || at(p + 1) == 'X') && digitValue(at(p + 2), 16) >= 0) {
        radix = 16;
        p += 2;
    } else if (at(p) == '0') {
        radix = 8;
    }
    if (digitValue(at(p), radix) < 0)
        return 0;
    // Accumulate the magnitude, saturating just past the 32-bit range.
    constexpr long long saturation = static_cast<long long>(INT32_MAX) + 1;
    // The cap is 2147483648, one past the largest positive value, so that -2147483648 still comes
    // out exactly. Digits beyond the cap are still consumed and count in the result.
    long long magnitude = 0;
    for (int d; (d = digitValue(at(p), radix)) >= 0; ++p) {
        magnitude = magnitude * radix + d;
        if (magnitude > saturation)
            magnitude = saturation;
    }
    long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX)
        signedValue = INT32_MAX;
    *value = static_cast<std::int32_t>(signedValue);
    return static_cast<int>(p);
}
