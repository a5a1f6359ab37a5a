// `gallery make`: from a folder of photos to a gallery ready to serve.
#pragma once

#include "make/make_options.h"
#include "make/make_report.h"

// Makes or brings up to date the gallery the options describe. Messages go
// to standard error, what --dry-run would do to standard output.
int runMake(const MakeOptions& options, const char* programName);
