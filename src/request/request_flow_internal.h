// The steps of the request flow that its tests and fuzz target reach one by
// one; nothing outside the request layer calls them.
#pragma once

#include <cstdint>

#include "gallery/gallery_state.h"
#include "request/form.h"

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
[[nodiscard]] int checkPaging(std::int32_t photoCount, std::int32_t base, std::int32_t* length,
                              std::int32_t* selected);

// Appends the request's line (remote address, stamp, `loggedUrl`) to
// galleryState.logFile; -1 when the log cannot be opened, is another of the
// gallery's files, or does not take the line whole.
[[nodiscard]] int appendLogLine(const char* loggedUrl);
