// Each file of a gallery in one role only. A log that is also a template
// would show its visitors on the page, a control file that is also the log
// would load what visitors wrote into it, and a template that is the control
// file would show the gallery's own settings. Character devices are exempt
// (/dev/null is a fine log), and the master and error template may be one file.
#pragma once

#include "support/platform.h"

// Whether the log, as its open saw it, is none of the control file, the
// master template and the error template; on success it is noted in
// galleryState.opened for the templates' check.
[[nodiscard]] bool isDistinctLog(const FileIdentity& log);

// Whether a template, as its open saw it, is neither the control file nor
// the log.
[[nodiscard]] bool isDistinctTemplate(const FileIdentity& page);
