// Form fields of a "GET" query string or a URL-encoded "POST" body, decoded
// into name/value pairs and looked up by name.
#pragma once

#include <cstdint>

struct FormPair {
    char* name;   // nullptr when the field overran its bound or had no memory
    char* value;  // likewise
};

struct FormParameters {
    std::int32_t pairCount;
    char* lastName;   // the name of the previous getParameter call
    FormPair* pairs;  // in arrival order
    std::int32_t lastNameSize;  // bytes of room in lastName
};

// Fills `form`. Does not return for a rejected request: the rejection reply
// is written and the process exits with status 1.
FormParameters* readFormParameters(FormParameters* form, int pairBound, int nameBound, int valueBound);

// The value of the next pair with `name` after the one returned last time for
// the same name; "" forgets the previous name and yields nullptr.
const char* getParameter(FormParameters* form, const char* name);

char* readInputField(int bound, int delimiter, std::int32_t* remaining);
char* readTextField(const char* source, int bound, int delimiter, std::int32_t* remaining);

int isLetter(int code);
