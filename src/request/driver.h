// The request flow, from form fields to rendered page.
#pragma once

#include <cstdint>

#include "request/form.h"
#include "gallery/gallery_state.h"

// Runs the whole request through the current request channel; returns the
// exit status: 1 for a rejected method or content type, 0 on every other
// path. Everything the request allocated is released when it returns, but
// for the photo table.
int runRequest();

// Reads the request's form fields with the bounds of a request: 64 pairs,
// names of 25 characters, values of 1024. Does not return for a rejected
// request.
FormParameters* readRequestForm(FormParameters* form);

// Room for the URL as the log records it, once every byte of it has become
// an escape.
constexpr int logUrlSize = 3 * (selfUrlSize - 1) + 1;

// Fills `url` (selfUrlSize bytes) with the URL that repeats the request: the
// script name and "?", then the control and paging fields that are present,
// cut at selfUrlSize - 1 characters. `loggedUrl` (logUrlSize bytes), when
// given, receives the same URL with the script name and each value encoded:
// every byte but letters, digits and "-._~/" as "%" and two capital hex digits.
void buildSelfUrl(FormParameters* form, const char* scriptName, char* url, char* loggedUrl = nullptr);

// The number a paging field's text gives: `absentValue` when there is no
// field (a null text), `noNumberValue` when its first 254 characters hold no
// number.
std::int32_t readPagingField(const char* text, std::int32_t absentValue, std::int32_t noNumberValue);

// -1 when base or selected is out of range for the photo table; otherwise 0,
// with length and selected clamped so the page stays inside the table.
int checkPaging(std::int32_t photoCount, std::int32_t base, std::int32_t* length, std::int32_t* selected);

// Appends the request's line (remote address, stamp, `loggedUrl`) to
// galleryState.logFile; -1 when the log cannot be opened, is another of the
// gallery's files, or does not take the line whole.
int appendLogLine(const char* loggedUrl);
