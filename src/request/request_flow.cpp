#include "request/request_flow.h"

#include <cstdlib>
#include <cstring>

#include "gallery/control_file.h"
#include "gallery/error_code.h"
#include "gallery/file_roles.h"
#include "gallery/gallery_state.h"
#include "gallery/worker_keep.h"
#include "render/error_page.h"
#include "render/template.h"
#include "request/request_flow_internal.h"
#include "support/retry_open.h"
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

constexpr std::int32_t lengthWithoutNumber = 10;

// Address, stamp and encoded URL, each at its longest, with two spaces, the
// newline and the terminator.
constexpr int logLineSize = (remoteAddressSize - 1) + 1 + (stampBound - 1) + 1 + (logUrlSize - 1) + 1 + 1;

// Program-wide, so the form's blocks stay reachable until the process ends.
FormParameters form;

// First the log line's stamp, then the copies of the paging fields.
char scratch[scratchSize];

// The self URL as the log records it.
char loggedUrl[logUrlSize];

// The first pair of `name`: the reset before the lookup makes sure the
// search does not go on after a pair an earlier lookup returned.
const char* firstValue(FormParameters* parameters, const char* name) {
    getParameter(parameters, "");
    return getParameter(parameters, name);
}

// The URL that repeats the request, written twice from the same pieces: as
// selfUrl, with the decoded values as they are, and as the log records it,
// with each value encoded again so that the logged URL replays to the same
// request and holds no space or line break. Both are cut where the decoded
// URL reaches selfUrlSize - 1 characters.
struct UrlWriter {
    char* self;
    char* logged;
    int room;  // decoded characters still to go
};

bool isUnreservedUrlByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

void putUrlPiece(UrlWriter* writer, const char* piece, bool encoded) {
    constexpr char hexDigits[] = "0123456789ABCDEF";
    int length = textLength(piece);
    if (length > writer->room)
        length = writer->room;
    std::memcpy(writer->self, piece, static_cast<std::size_t>(length));
    writer->self += length;
    *writer->self = 0;
    for (int k = 0; k < length; ++k) {
        const auto c = static_cast<unsigned char>(piece[k]);
        if (!encoded || isUnreservedUrlByte(c)) {
            *writer->logged++ = static_cast<char>(c);
        } else {
            *writer->logged++ = '%';
            *writer->logged++ = hexDigits[c >> 4];
            *writer->logged++ = hexDigits[c & 0x0F];
        }
    }
    *writer->logged = 0;
    writer->room -= length;
}

void putUrlField(FormParameters* parameters, UrlWriter* writer, const char* prefix, const char* name) {
    const char* value = firstValue(parameters, name);
    if (value == nullptr)
        return;
    putUrlPiece(writer, prefix, false);
    putUrlPiece(writer, value, true);
}

// A visitor's address as servers give it: an IPv4 or IPv6 address, the
// latter with a zone for a link-local address ("fe80::1%eth0").
bool isRemoteAddress(const char* text) {
    const char* zone = findChar(text, '%');
    const int addressLength = zone != nullptr ? static_cast<int>(zone - text) : textLength(text);
    if (addressLength > ipv6TextMax)
        return false;
    if (zone == nullptr)
        return platformIsInternetAddress(text, addressLength, false);
    const int zoneLength = textLength(zone + 1);
    if (zoneLength < 1 || zoneLength > addressZoneMax)
        return false;
    for (const char* p = zone + 1; *p != 0; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!isUnreservedUrlByte(c) || c == '~' || c == '/')
            return false;
    }
    return platformIsInternetAddress(text, addressLength, true);
}

// Each request starts from a clean state but for the photo table's memory,
// which the next load reuses, and the self URL, which it writes whole.
void resetState() {
    GalleryFiles& files = galleryState;
    files.controlFile[0] = 0;
    files.logFile[0] = 0;
    files.masterTemplate[0] = 0;
    files.errorTemplate[0] = 0;
    files.opened = OpenedFiles{};
    static_cast<PagingValues&>(galleryState) = PagingValues{};
    galleryState.photoCount = 0;
    galleryState.remoteAddress[0] = 0;
}

}  // namespace

void buildSelfUrl(FormParameters* parameters, const char* scriptName, char* url, char* loggedUrl) {
    char unusedLoggedUrl[logUrlSize];
    UrlWriter writer{url, loggedUrl != nullptr ? loggedUrl : unusedLoggedUrl, selfUrlSize - 1};
    url[0] = 0;
    writer.logged[0] = 0;
    if (scriptName != nullptr) {
        // The server's own text, encoded all the same: a space in it would
        // add a field to the log line.
        putUrlPiece(&writer, scriptName, true);
        putUrlPiece(&writer, "?", false);
    }
    putUrlField(parameters, &writer, "control=", "control");
    putUrlField(parameters, &writer, "&base=", "base");
    putUrlField(parameters, &writer, "&length=", "length");
    putUrlField(parameters, &writer, "&selected=", "selected");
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

// The line goes out in one write, so that lines of requests running at the
// same time never interleave; a line that does not go out whole fails the
// request, since the log would no longer hold every request it served, and
// is taken back where it can be (platformAppendLine).
int appendLogLine(const char* loggedUrl) {
    FileIdentity seen{};
    KeptFile* const kept = keptLogFile();
    const int log = openKeptWithRetry(kept, galleryState.logFile, "at", &seen);
    if (log < 0)
        return -1;
    if (!isDistinctLog(seen)) {
        dropFile(kept, log);
        return -1;
    }
    formatTimestamp(scratch, stampBound);
    // The address is one only the checks let through and the URL is encoded,
    // so neither can carry a space or a line break; the line has room for
    // each part at its longest, and a byte before it for the line feed that
    // ends another writer's cut line.
    char line[1 + logLineSize];
    char* at = line + 1;
    const std::size_t addressLength = std::strlen(galleryState.remoteAddress);
    std::memcpy(at, galleryState.remoteAddress, addressLength);
    at += addressLength;
    *at++ = ' ';
    const std::size_t stampLength = std::strlen(scratch);
    std::memcpy(at, scratch, stampLength);
    at += stampLength;
    *at++ = ' ';
    const std::size_t urlLength = std::strlen(loggedUrl);
    std::memcpy(at, loggedUrl, urlLength);
    at += urlLength;
    *at++ = '\n';
    if (platformAppendLine(log, line, static_cast<int>(at - line - 1), seen) != 0) {
        // A kept descriptor that failed is not trusted with the next line.
        dropFile(kept, log);
        return -1;
    }
    doneWithFile(kept, log);
    return 0;
}

FormParameters* readRequestForm(FormParameters* parameters) {
    return readFormParameters(parameters, pairBound, nameBound, valueBound);
}

namespace {

// The request after its form has been read, up to its page.
void servePage() {
    resetState();

    // Only an address is recorded: REMOTE_ADDR may be a text the visitor
    // chose (a proxy's header, a FastCGI port open to anyone), and a line
    // that began with it could be made to read as something else.
    const char* remoteAddress = requestVariable("REMOTE_ADDR");
    if (remoteAddress != nullptr && isRemoteAddress(remoteAddress))
        copyText(galleryState.remoteAddress, remoteAddress);
    buildSelfUrl(&form, requestVariable("SCRIPT_NAME"), galleryState.selfUrl, loggedUrl);

    const char* control = firstValue(&form, "control");
    if (control == nullptr) {
        reportError(noControlField.code, noControlField.detail);
        return;
    }
    copyTextBounded(galleryState.controlFile, control, fieldSize - 1);

    LoadFailure failure{};
    if (loadGallery(&failure) != 0) {
        reportError(failure.code, failure.detail);
        return;
    }

    // Written before the paging checks, so a request they refuse is logged too.
    if (galleryState.logFile[0] != 0 && appendLogLine(loggedUrl) != 0) {
        reportError(logUnavailable.code, logUnavailable.detail);
        return;
    }

    galleryState.base = readPagingField(firstValue(&form, "base"), 0, 0);
    galleryState.length = readPagingField(firstValue(&form, "length"), 0, lengthWithoutNumber);
    galleryState.pageStep = galleryState.length;
    galleryState.selected = readPagingField(firstValue(&form, "selected"), 0, 0);
    if (checkPaging(galleryState.photoCount, galleryState.base, &galleryState.length, &galleryState.selected) != 0) {
        reportError(badPaging.code, badPaging.detail);
        return;
    }

    renderTemplate(galleryState.masterTemplate, "");
}

int serveRequest() {
    servePage();
    // The page is written: the photos' lines are read no more.
    finishGallery();
    return 0;
}

}  // namespace

int runRequest() {
    // A rejected method or content type has had its reply.
    if (readRequestForm(&form) == nullptr)
        return 1;
    const int status = serveRequest();
    finishResponse();
    releaseFormParameters(&form);
    return status;
}
