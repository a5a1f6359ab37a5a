// `gallery make`: from a folder of photos to a gallery ready to serve.
#pragma once

#include "make/make_options.h"

// The exit statuses of a run (and of a dry run, for what it would do).
constexpr int makeComplete = 0;     // every photo was made or was up to date
constexpr int makeSkippedSome = 1;  // some photos were named and skipped; the rest was made
constexpr int makeStopped = 2;      // an error stopped the run, or the check found one in what it made

// Makes or brings up to date the gallery the options describe. Messages go
// to standard error, what --dry-run would do to standard output.
int runMake(const MakeOptions& options, const char* programName);
