// What a resident worker keeps from one request to the next: the gallery it
// loaded last, and the descriptors of the log and the two templates. A
// process that serves one request keeps nothing, and each request still
// sees what a new process would.
#pragma once

#include "gallery/control_file.h"
#include "support/retry_open.h"

// The one switch: on for a resident worker, off (the start) for a process
// that serves one request. Turning it off forgets the kept gallery and
// closes every kept descriptor.
void keepBetweenRequests(bool keep);

// Loads galleryState.controlFile as loadControlFile does, or takes the kept
// gallery while its control file is the same file, unchanged: same device
// and inode, size, and modification and change times to the nanosecond.
[[nodiscard]] int loadGallery(LoadFailure* failure);

// Where openKeptWithRetry keeps the log's descriptor, and a template's (the
// master and the error template each in a slot of their own); nullptr while
// nothing is kept, which makes the open a plain one.
KeptFile* keptLogFile();
KeptFile* keptTemplateFile(const char* path);
