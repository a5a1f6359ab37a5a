// `gallery check`: what gallery.cgi would make of a gallery, found before a
// visitor sees it. The control file and the templates are read through the
// very code the program reads them with, without its retry waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/error_code.h"

struct CheckOptions {
    std::string control;                            // the request's control value
    std::filesystem::path dir = ".";                // where gallery.cgi runs
    std::optional<std::filesystem::path> siteRoot;  // the folder the site's "/" serves
    std::string scriptUrl = "/cgi-bin/gallery.cgi";
    std::string user = "www-data";    // the web server's account
    std::string top = "gallery.ctl";  // a collection's top control file, when `control` names its folder
    bool json = false;
};

enum class Severity : std::int8_t { Error, Warning };

struct Finding {
    std::string file;   // as the owner names it: the folder's path, then the file's
    std::int32_t line;  // from 1, as the loader counts lines
    Severity severity;
    std::string text;
};

// The page a request with only the control field would get, when it fails.
struct PredictedFailure {
    std::optional<ErrorCode> code;  // none: the master template cannot be opened
    std::int32_t detail;
    std::string status;      // "404 Not Found", ...
    bool fallback;           // no error template known yet: the fixed page
    std::string cause = {};  // why the loader refused a photo line; the page never says
};

struct CheckReport {
    std::vector<Finding> findings;
    std::optional<PredictedFailure> failure;
    std::int32_t photoCount = 0;
    int errors = 0;
    int warnings = 0;
};

CheckReport checkGallery(const CheckOptions& options);

// The control files a reference leads to through its query part
// ("?control=2024/gallery.ctl&base=0"), decoded; none for another site's.
std::vector<std::string> linkedControls(std::string_view reference);
// Whether a linked control file is there, looked for from the folder the
// check runs in, as a request would open it.
bool isLinkedControlThere(const std::string& name);

// The report as compilers write theirs (FILE:LINE: error: TEXT), or as JSON;
// a clean gallery gets one summary line.
std::string formatReport(const CheckOptions& options, const CheckReport& report);

// 0 when clean, 1 with warnings only, 2 with an error.
int exitStatusOf(const CheckReport& report);
