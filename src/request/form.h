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
    char* lastName;             // the name of the previous getParameter call
    FormPair* pairs;            // in arrival order
    std::int32_t lastNameSize;  // bytes of room in lastName
};

// Fills `form` (its earlier contents are not looked at; release them first)
// and returns it. For a rejected request the rejection reply is written and
// the result is nullptr: the request ends there, with exit status 1.
FormParameters* readFormParameters(FormParameters* form, int pairBound, int nameBound, int valueBound);

// Gives back everything readFormParameters obtained, so that a resident
// worker serves its next request from nothing.
void releaseFormParameters(FormParameters* form);

// The value of the next pair with `name` after the one returned last time for
// the same name; "" forgets the previous name and yields nullptr.
const char* getParameter(FormParameters* form, const char* name);

char* readInputField(int bound, int delimiter, std::int32_t* remaining);
char* readTextField(const char* source, int bound, int delimiter, std::int32_t* remaining);

int isLetter(int code);
