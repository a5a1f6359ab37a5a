#include "request/form.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "support/line_reader.h"
#include "support/memory.h"
#include "support/request_channel.h"
#include "support/text.h"

namespace {

constexpr int endOfInput = -1;      // what a read yields once standard input has ended
constexpr int fieldStopByte = 255;  // ends a field wherever it stands

constexpr char formContentType[] = "application/x-www-form-urlencoded";

// The bound of a field that is taken but not kept: no block is obtained.
constexpr int dropBound = -1;

// Each reply is written whole, without a newline after its last tag. The
// status lines tell clients what the page says: the method or the body's
// type is not one the program takes.
constexpr char contentTypeReply[] =
    "Status: 415 Unsupported Media Type\n"
    "Content-type: text/html\n\n"
    "<head></head><body>Incorrect content type.  Please contact technical support.</body>";
constexpr char methodReply[] =
    "Status: 405 Method Not Allowed\n"
    "Allow: GET, POST\n"
    "Content-type: text/html\n\n"
    "<head></head><body>Incorrect method used to pass data.  Please contact technical support.</body>";

// Where the next getParameter search starts; one program holds one form.
std::int32_t lookupCursor = 0;

// Set once a read of the body has met the end of standard input.
bool inputEndMet = false;

void reject(const char* reply) {
    writeResponseText(reply);
    finishResponse();
}

// One body character as a text stream gives it: carriage returns are passed
// over, and the end-of-text byte ends the input. The end stays in the input
// (the byte is pushed back; past the end every read meets the end again),
// so every later read meets it again.
int takeInputChar() {
    int c = readRequestByte();
    while (c == '\r')
        c = readRequestByte();
    if (c < 0 || c == endOfTextByte) {
        if (c == endOfTextByte)
            unreadRequestByte(c);
        inputEndMet = true;
        return endOfInput;
    }
    return c;
}

// A negative count is no limit at all: it is left as it is, so it never
// reaches 0 and the body is read until its end.
void countTaken(std::int32_t* remaining) {
    if (*remaining > 0)
        --*remaining;
}

// The value of one escape digit; letters beyond F and other characters give
// values outside 0..15 on purpose, and the byte is taken modulo 256.
int escapeDigit(int c) {
    if (isLetter(c))
        return (c & ~0x20) - 55;
    return c - 48;
}

// The rules shared by both field readers. `take` yields the next character
// (0..255) or endOfInput. Every stored character takes at least one from the
// input, so a field never holds more than is left of it: a reader that knows
// that count asks for no more room than it gives.
template <typename Take>
char* readField(Take take, int bound, int delimiter, std::int32_t* remaining) {
    char* field = nullptr;
    if (bound >= 0) {
        const int room = *remaining >= 0 && *remaining < bound ? *remaining : bound;
        field = static_cast<char*>(std::malloc(static_cast<std::size_t>(room) + 1));
    }
    // Without a block the field is still taken from the input, so that the
    // next field starts where it should and reading comes to its end.
    int stored = 0;
    while (*remaining != 0) {
        int c = take();
        countTaken(remaining);
        if (c == endOfInput || c == delimiter || c == fieldStopByte)
            break;
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            // An escape cut short by the end of the input ends the field and
            // adds nothing to it.
            if (*remaining == 0)
                break;
            const int high = take();
            countTaken(remaining);
            if (high == endOfInput || *remaining == 0)
                break;
            const int low = take();
            countTaken(remaining);
            if (low == endOfInput)
                break;
            c = ((16 * escapeDigit(high) + escapeDigit(low)) % 256 + 256) % 256;
        }
        if (field == nullptr)
            continue;
        if (stored == bound) {
            // Too long: the field is none, and the next one starts right
            // after the characters taken so far.
            std::free(field);
            return nullptr;
        }
        field[stored++] = static_cast<char>(c);
    }
    if (field != nullptr)
        field[stored] = 0;
    return field;
}

// CONTENT_LENGTH: white space, an optional sign and decimal digits up to the
// first other character; no digits give 0. Beyond 32 bits it saturates.
std::int32_t parseContentLength(const char* text) {
    if (text == nullptr)
        return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = (*text++ == '-');
    long long magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > static_cast<long long>(INT32_MAX) + 1)
            magnitude = static_cast<long long>(INT32_MAX) + 1;
    }
    const long long value = negative ? -magnitude : magnitude;
    return value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

// Pairs beyond the table's room are still read, so that reading ends as it
// would otherwise, but they are dropped.
void storePair(FormParameters* form, int pairBound, char* name, char* value) {
    if (form->pairCount >= pairBound) {
        std::free(name);
        std::free(value);
        return;
    }
    form->pairs[form->pairCount].name = name;
    form->pairs[form->pairCount].value = value;
    ++form->pairCount;
}

FormPair* allocPairs(int pairBound) {
    if (pairBound <= 0 || pairBound > INT_MAX / static_cast<int>(sizeof(FormPair)))
        return nullptr;
    return static_cast<FormPair*>(allocBlock(pairBound * static_cast<int>(sizeof(FormPair))));
}

}  // namespace

int isLetter(int code) { return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') ? 1 : 0; }

char* readInputField(int bound, int delimiter, std::int32_t* remaining) {
    return readField(takeInputChar, bound, delimiter, remaining);
}

namespace {

// readTextField over a source whose length the caller knows, so that a whole
// query string decodes in one pass instead of being measured for every field.
char* readTextFieldOfLength(const char* source, std::int32_t length, int bound, int delimiter,
                            std::int32_t* remaining) {
    // The count says how many characters of the source are left; one that
    // does not fit the source would lead the reader outside it.
    if (*remaining < 0)
        *remaining = 0;
    if (*remaining > length)
        *remaining = length;
    auto take = [source, length, remaining]() {
        return int{static_cast<unsigned char>(source[length - *remaining])};
    };
    return readField(take, bound, delimiter, remaining);
}

}  // namespace

char* readTextField(const char* source, int bound, int delimiter, std::int32_t* remaining) {
    if (source == nullptr)
        source = "";
    return readTextFieldOfLength(source, textLength(source), bound, delimiter, remaining);
}

FormParameters* readFormParameters(FormParameters* form, int pairBound, int nameBound, int valueBound) {
    *form = FormParameters{};
    lookupCursor = 0;
    const char* method = requestVariable("REQUEST_METHOD");
    const bool isPost = compareExact(method, "POST") == 0;
    if (!isPost && compareExact(method, "GET") != 0) {
        reject(methodReply);
        return nullptr;
    }
    if (isPost && compareExact(requestVariable("CONTENT_TYPE"), formContentType) != 0) {
        reject(contentTypeReply);
        return nullptr;
    }

    form->pairCount = 0;
    // Without a table no field is read; the request then simply has none.
    form->pairs = allocPairs(pairBound);
    if (isPost) {
        std::int32_t remaining = parseContentLength(requestVariable("CONTENT_LENGTH"));
        inputEndMet = false;
        while (form->pairs != nullptr && remaining != 0 && !inputEndMet) {
            // Pairs past the table are still taken, but without blocks.
            const bool kept = form->pairCount < pairBound;
            char* name = readInputField(kept ? nameBound : dropBound, '=', &remaining);
            char* value = readInputField(kept ? valueBound : dropBound, '&', &remaining);
            storePair(form, pairBound, name, value);
        }
    } else {
        const char* query = requestVariable("QUERY_STRING");
        if (query == nullptr)
            query = "";
        const std::int32_t length = textLength(query);
        std::int32_t remaining = length;
        while (form->pairs != nullptr && remaining != 0) {
            const bool kept = form->pairCount < pairBound;
            char* name = readTextFieldOfLength(query, length, kept ? nameBound : dropBound, '=', &remaining);
            char* value = readTextFieldOfLength(query, length, kept ? valueBound : dropBound, '&', &remaining);
            storePair(form, pairBound, name, value);
        }
    }

    // Room for the longest name a pair can hold, so every name that can be
    // found is also remembered whole.
    form->lastNameSize = nameBound > 0 ? nameBound + 1 : 1;
    form->lastName = static_cast<char*>(allocBlock(form->lastNameSize));
    if (form->lastName != nullptr)
        form->lastName[0] = 0;
    return form;
}

void releaseFormParameters(FormParameters* form) {
    for (std::int32_t i = 0; i < form->pairCount; ++i) {
        std::free(form->pairs[i].name);
        std::free(form->pairs[i].value);
    }
    freeBlock(form->pairs);
    freeBlock(form->lastName);
    *form = FormParameters{};
    lookupCursor = 0;
}

const char* getParameter(FormParameters* form, const char* name) {
    if (name == nullptr)
        name = "";
    // Without room for the last name nothing is remembered: every lookup
    // starts at the first pair.
    if (form->lastName == nullptr || compareExact(name, form->lastName) != 0) {
        lookupCursor = 0;
        if (form->lastName != nullptr)
            copyTextBounded(form->lastName, name, form->lastNameSize);
    }
    if (name[0] == 0)
        return nullptr;
    for (std::int32_t i = lookupCursor; i < form->pairCount; ++i) {
        if (compareExact(form->pairs[i].name, name) == 0) {
            lookupCursor = i + 1;
            return form->pairs[i].value;
        }
    }
    return nullptr;
}
