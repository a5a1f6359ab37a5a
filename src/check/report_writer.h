// Findings written out: as compilers write theirs, one "FILE:LINE:
// error|warning: TEXT" line each, so that editors jump to the line, or as one
// JSON object for scripts. `gallery check` writes its reports with these and
// `gallery make` the findings of the check it runs on what it made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/gallery_check.h"

// "error" or "warning".
std::string_view severityName(Severity severity);

// A JSON string: the text between quotes, '"' and '\' escaped, bytes below
// 0x20 as \u00XX; every other byte, UTF-8 or not, as it is.
std::string jsonString(std::string_view text);

// One finding's line, newline included.
std::string findingLine(const Finding& finding);

// Every finding's line, or `clean` (a line, newline included) when there is none.
std::string textReport(const std::vector<Finding>& findings, std::string_view clean);

// One JSON object on one line: the members of `head` (written already,
// "name":value, separated by commas), then "errors", "warnings" and
// "findings", an array of {"file","line","severity","text"}.
std::string jsonReport(std::string_view head, int errors, int warnings, const std::vector<Finding>& findings);
