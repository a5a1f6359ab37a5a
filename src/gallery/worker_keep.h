// What a resident worker keeps from one request to the next: the galleries
// it loaded last, each with its photo table and the descriptor its lines
// are read from, and the descriptors of the log and the two templates. A
// process that serves one request keeps nothing, and each request still
// sees what a new process would.
#pragma once

#include <cstdint>
#include <string_view>

#include "gallery/control_file.h"
#include "support/retry_open.h"

// Galleries a worker keeps at most, each holding its control file open; the
// one used least recently makes room for another, so that a worker serving
// many albums never runs out of descriptors.
constexpr int keptGalleryLimit = 8;

// The one switch: on for a resident worker, off (the start) for a process
// that serves one request. Turning it off forgets the kept galleries and
// closes every kept descriptor.
void keepBetweenRequests(bool keep);

// Loads galleryState.controlFile as loadControlFile does, or takes a kept
// gallery while its control file is the same file, unchanged: same device
// and inode, size, and modification and change times to the nanosecond.
[[nodiscard]] int loadGallery(LoadFailure* failure);

// Once the request's page is written: a process that keeps nothing closes
// the control file; a worker drops the gallery when a line of it read again
// no longer read as it did (the file was written over), so that the next
// request loads it afresh.
void finishGallery();

// Where openKeptWithRetry keeps the log's descriptor, and a template's (the
// master and the error template each in a slot of their own); nullptr while
// nothing is kept, which makes the open a plain one.
KeptFile* keptLogFile();
KeptFile* keptTemplateFile(const char* path);

// A kept template's text, so that a worker reads an unchanged template once:
// the text read from the file of the slot when it was the file `seen` is
// now (same device and inode, size, modification and change times), or an
// empty view. A template larger than readBlockSize, or changed within the
// last seconds, is read each time.
std::string_view keptTemplateText(const KeptFile* slot, const FileIdentity& seen);
// Room for the text of the file `seen` in the slot, or nullptr when
// nothing is kept or it would not fit; keepTemplateText then keeps what was
// read into it.
char* templateTextRoom(const KeptFile* slot, const FileIdentity& seen);
void keepTemplateText(const KeptFile* slot, const FileIdentity& seen);

// How many galleries are kept now, for the tests.
std::int32_t keptGalleryCount();
