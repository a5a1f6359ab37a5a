// The gallery's control file: the header lines naming its templates and log,
// then one line per photo up to a blank line or the end of the file.
#pragma once

#include <cstdint>

constexpr int lineBufferSize = 1024;

// 0 when the file loaded; -1 after the failure has been shown to the visitor.
int loadControlFile();

// Line routines; each works in place on a lineBufferSize line buffer and
// removes what it read from the front.
void trimLeadingSpaces(char* line);
void dropFirstWord(char* line);
int takeInteger(char* line, std::int32_t* value);
int takeToken(char* line, char* field);  // field holds fieldSize bytes

// Replaces every space of a fieldSize text by "%20", cut to fit the field.
void encodeSpaces(char* text);
