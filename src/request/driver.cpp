#include "request/driver.h"

#include <cstdlib>
#include <cstring>

#include "gallery/control_file.h"
#include "gallery/error_code.h"
#include "gallery/gallery_state.h"
#include "render/error_page.h"
#include "render/template.h"
#include "support/clock.h"
#include "support/datetime.h"
#include "support/platform.h"
#include "support/request_channel.h"
#include "support/text.h"

namespace {

constexpr int pairBound = 64;
constexpr int nameBound = 25;
constexpr int valueBound = 1024;

constexpr int scratchSize = 2048;
constexpr int stampBound = 1024;
constexpr int pagingTextSize = 255;  // 254 characters and the terminator

constexpr std::int32_t detailNoControl = 690;
constexpr std::int32_t detailNoLog = 711;
constexpr std::int32_t detailBadPaging = 745;

constexpr std::int32_t lengthWithoutNumber = 10;

// Escaped address, stamp and escaped URL, each at its longest, with two spaces, the
// newline and the terminator.
constexpr int logAddressSize = 3 * (remoteAddressSize - 1) + 1;
constexpr int logLineSize = (logAddressSize - 1) + 1 + (stampBound - 1) + 1 + (logUrlSize - 1) + 1 + 1;

// Program-wide, so the form's blocks stay reachable until the process ends.
FormParameters form;

// First the log line's stamp, then the copies of the paging fields.
char scratch[scratchSize];

// The first pair of `name`: the reset before the lookup makes sure the
// search does not go on after a pair an earlier lookup returned.
const char* firstValue(FormParameters* parameters, const char* name) {
    getParameter(parameters, "");
    return getParameter(parameters, name);
}

void appendUrlPiece(char* url, const char* piece) {
    const int room = selfUrlSize - 1 - textLength(url);
    if (room > 0)
        appendTextBounded(url, piece, room);
}

void appendUrlField(FormParameters* parameters, char* url, const char* prefix, const char* name) {
    const char* value = firstValue(parameters, name);
    if (value == nullptr)
        return;
    appendUrlPiece(url, prefix);
    appendUrlPiece(url, value);
}

void resetState() {
    galleryState.controlFile[0] = 0;
    galleryState.logFile[0] = 0;
    galleryState.masterTemplate[0] = 0;
    galleryState.errorTemplate[0] = 0;
    galleryState.remoteAddress[0] = 0;
    galleryState.photoCount = 0;
    galleryState.base = 0;
    galleryState.length = 0;
    galleryState.pageStep = 0;
    galleryState.selected = 0;
}

}  // namespace

void buildSelfUrl(FormParameters* parameters, const char* scriptName, char* url) {
    url[0] = 0;
    if (scriptName != nullptr) {
        appendUrlPiece(url, scriptName);
        appendUrlPiece(url, "?");
    }
    appendUrlField(parameters, url, "control=", "control");
    appendUrlField(parameters, url, "&base=", "base");
    appendUrlField(parameters, url, "&length=", "length");
    appendUrlField(parameters, url, "&selected=", "selected");
}

std::int32_t readPagingField(const char* text, std::int32_t absentValue, std::int32_t noNumberValue) {
    if (text == nullptr)
        return absentValue;
    copyTextBounded(scratch, text, pagingTextSize);
    std::int32_t value = 0;
    if (scanInteger(scratch, &value) == 0)
        return noNumberValue;
    return value;
}

int checkPaging(std::int32_t photoCount, std::int32_t base, std::int32_t* length, std::int32_t* selected) {
    if (base < 0 || base >= photoCount || *selected < 0)
        return -1;
    // Sums in 64 bits: base, length and selected may each be near the 32-bit limit.
    const std::int64_t count = photoCount;
    if (std::int64_t{base} + *length > count)
        *length = static_cast<std::int32_t>(count - base);
    if (std::int64_t{base} + *selected >= count)
        *selected = static_cast<std::int32_t>(count - base - 1);
    return 0;
}

void escapeForLog(char* escaped, const char* url) {
    constexpr char hexDigits[] = "0123456789ABCDEF";
    char* out = escaped;
    for (const char* p = url; *p != 0; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            *out++ = '%';
            *out++ = hexDigits[c >> 4];
            *out++ = hexDigits[c & 0x0F];
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    *out = 0;
}

namespace {

// A resident worker keeps the log open between requests.
KeptFile keptLog = noKeptFile;

}  // namespace

// The line goes out in one write, so that lines of requests running at the
// same time never interleave.
int appendLogLine() {
    const int log = openKeptWithRetry(&keptLog, galleryState.logFile, "at");
    if (log < 0)
        return -1;
    formatTimestamp(scratch, stampBound);
    // The address may come from a request header behind a proxy, so it is
    // escaped like the URL: a line break in either cannot forge a line. The
    // line has room for each part at its longest.
    char line[logLineSize];
    char* at = line;
    escapeForLog(at, galleryState.remoteAddress);
    at += std::strlen(at);
    *at++ = ' ';
    const std::size_t stampLength = std::strlen(scratch);
    std::memcpy(at, scratch, stampLength);
    at += stampLength;
    *at++ = ' ';
    escapeForLog(at, galleryState.selfUrl);
    at += std::strlen(at);
    *at++ = '\n';
    platformWriteWhole(log, line, static_cast<int>(at - line));
    doneWithFile(&keptLog, log);
    return 0;
}

FormParameters* readRequestForm(FormParameters* parameters) {
    return readFormParameters(parameters, pairBound, nameBound, valueBound);
}

namespace {

// The gallery a resident worker loaded last, kept while its control file is
// the same file, unchanged: same device and inode, size, and modification
// and change times to the nanosecond.
struct KeptGallery {
    bool valid;
    FileIdentity identity;
    char controlFile[fieldSize];
    char logFile[fieldSize];
    char masterTemplate[fieldSize];
    char errorTemplate[fieldSize];
    std::int32_t photoCount;
};

bool keepGalleries = false;
KeptGallery kept;

void keepGallery(const FileIdentity& identity) {
    kept.valid = true;
    kept.identity = identity;
    copyText(kept.controlFile, galleryState.controlFile);
    copyText(kept.logFile, galleryState.logFile);
    copyText(kept.masterTemplate, galleryState.masterTemplate);
    copyText(kept.errorTemplate, galleryState.errorTemplate);
    kept.photoCount = galleryState.photoCount;
}

// The loader, or the gallery kept from an earlier request of this worker.
int loadGallery(LoadFailure* failure) {
    if (!keepGalleries)
        return loadControlFile(failure);
    FileIdentity before{};
    const bool known = isControlNameInsideGallery(galleryState.controlFile) &&
                       platformFileIdentity(galleryState.controlFile, &before) == 0;
    if (known && kept.valid && compareExact(kept.controlFile, galleryState.controlFile) == 0 &&
        sameFileIdentity(kept.identity, before)) {
        copyText(galleryState.logFile, kept.logFile);
        copyText(galleryState.masterTemplate, kept.masterTemplate);
        copyText(galleryState.errorTemplate, kept.errorTemplate);
        galleryState.photoCount = kept.photoCount;
        return 0;
    }
    kept.valid = false;  // the table is about to be rebuilt
    const int result = loadControlFile(failure);
    // Kept only when the file was the same before and after the read, so
    // that a replacement during the read is not kept as the new file.
    FileIdentity after{};
    if (result == 0 && known && platformFileIdentity(galleryState.controlFile, &after) == 0 &&
        sameFileIdentity(before, after))
        keepGallery(after);
    return result;
}

// The request after its form has been read.
int serveRequest() {
    resetState();

    if (const char* remoteAddress = requestVariable("REMOTE_ADDR"))
        copyTextBounded(galleryState.remoteAddress, remoteAddress, remoteAddressSize);
    buildSelfUrl(&form, requestVariable("SCRIPT_NAME"), galleryState.selfUrl);

    const char* control = firstValue(&form, "control");
    if (control == nullptr) {
        reportError(ErrorCode::BadParameter, detailNoControl);
        return 0;
    }
    copyTextBounded(galleryState.controlFile, control, fieldSize - 1);

    LoadFailure failure{};
    if (loadGallery(&failure) != 0) {
        reportError(failure.code, failure.detail);
        return 0;
    }

    // Written before the paging checks, so a request they refuse is logged too.
    if (galleryState.logFile[0] != 0 && appendLogLine() != 0) {
        reportError(ErrorCode::LogUnavailable, detailNoLog);
        return 0;
    }

    galleryState.base = readPagingField(firstValue(&form, "base"), 0, 0);
    galleryState.length = readPagingField(firstValue(&form, "length"), 0, lengthWithoutNumber);
    galleryState.pageStep = galleryState.length;
    galleryState.selected = readPagingField(firstValue(&form, "selected"), 0, 0);
    if (checkPaging(galleryState.photoCount, galleryState.base, &galleryState.length, &galleryState.selected) != 0) {
        reportError(ErrorCode::BadParameter, detailBadPaging);
        return 0;
    }

    renderTemplate(galleryState.masterTemplate, "");
    return 0;
}

}  // namespace

void keepLoadedGalleries(bool keep) {
    keepGalleries = keep;
    kept.valid = false;
    keepOpenFiles(keep);
}

int runRequest() {
    // A rejected method or content type has had its reply.
    if (readRequestForm(&form) == nullptr)
        return 1;
    const int status = serveRequest();
    finishResponse();
    releaseFormParameters(&form);
    return status;
}
