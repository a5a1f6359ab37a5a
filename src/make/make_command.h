// `gallery make`: from a folder of photos to a gallery ready to serve.
#pragma once

#include "make/make_options.h"

// Makes or brings up to date the gallery the options describe. Messages go
// to standard error, what --dry-run would write to standard output. 0 when
// the gallery was made (photos that could not be read are named and left
// out); 1 when nothing could be made or the control file was kept as it is.
int runMake(const MakeOptions& options, const char* programName);
