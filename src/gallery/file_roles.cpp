#include "gallery/file_roles.h"

#include "gallery/gallery_state.h"
#include "support/text.h"

namespace {

// Whether `name` leads to the same regular file as `file`; a name that
// cannot be looked up leads to no file. What it led to is left in `named`.
bool namesFile(const char* name, const FileIdentity& file, FileIdentity* named, bool* found) {
    *found = name[0] != 0 && platformFileIdentity(name, named) == 0;
    return *found && sameFile(*named, file);
}

bool namesFile(const char* name, const FileIdentity& file) {
    FileIdentity named{};
    bool found = false;
    return namesFile(name, file, &named, &found);
}

}  // namespace

bool isDistinctLog(const FileIdentity& log) {
    const OpenedFiles& opened = galleryState.opened;
    if (isRegularFile(log)) {
        if (opened.controlSeen && sameFile(opened.control, log))
            return false;
        // The templates are opened after the log line is written, so they
        // are looked up by name here, before the line could reach them; the
        // master template's open takes what its name led to from here.
        OpenedFiles& noted = galleryState.opened;
        if (namesFile(galleryState.masterTemplate, log, &noted.masterNamed, &noted.masterNamedSeen))
            return false;
        if (compareExact(galleryState.errorTemplate, galleryState.masterTemplate) != 0 &&
            namesFile(galleryState.errorTemplate, log))
            return false;
    }
    galleryState.opened.log = log;
    galleryState.opened.logSeen = true;
    return true;
}

bool isDistinctTemplate(const FileIdentity& page) {
    const OpenedFiles& opened = galleryState.opened;
    if (!isRegularFile(page))
        return true;
    if (opened.controlSeen && sameFile(opened.control, page))
        return false;
    // An error page shown before the log was opened still must not show it.
    if (opened.logSeen)
        return !sameFile(opened.log, page);
    return !namesFile(galleryState.logFile, page);
}
