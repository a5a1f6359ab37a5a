// The program's fixed texts as a visitor receives them, spelled once for all
// the tests: the header, the error messages, the rejection replies and the
// fallback page.
#pragma once

#include <string>
#include <string_view>

namespace expected {

// The header of a page that succeeds.
inline constexpr std::string_view header = "Content-type: text/html\n\n";

// The header of a reply that reports a failure, with its status.
inline std::string failureHeader(std::string_view status) {
    std::string text = "Status: ";
    text.append(status).append("\n").append(header);
    return text;
}

namespace status {
inline constexpr std::string_view notFound = "404 Not Found";
inline constexpr std::string_view badRequest = "400 Bad Request";
inline constexpr std::string_view methodNotAllowed = "405 Method Not Allowed";
inline constexpr std::string_view unsupportedMediaType = "415 Unsupported Media Type";
inline constexpr std::string_view internalError = "500 Internal Server Error";
inline constexpr std::string_view unavailable = "503 Service Unavailable";
}  // namespace status

namespace message {
inline constexpr std::string_view iniFileNotFound = "INI file not found.";
inline constexpr std::string_view badParameter = "Bad parameter.";
inline constexpr std::string_view badMaxPhotos = "Bad maximum number of photos in control file.";
inline constexpr std::string_view outOfMemory = "Out of memory allocating for photos.";
inline constexpr std::string_view badErrorFileName = "Bad error file name in control file.";
inline constexpr std::string_view badMasterFileName = "Bad master file name in control file.";
inline constexpr std::string_view badLogFileName = "Bad log file name in control file.";
inline constexpr std::string_view tooManyPhotos = "Too many photos, change max number on line two of control file.";
inline constexpr std::string_view badPhotoLine = "Bad photo line in control file.";
inline constexpr std::string_view logUnavailable = "Unable to access log.";
inline constexpr std::string_view controlNameMismatch =
    "name of control file does not match first line of control file.";
inline constexpr std::string_view unknownCode = "Internal error: Unknown error code.";

// Indexed by the code's value.
inline constexpr std::string_view byCode[] = {
    iniFileNotFound, badParameter,  badMaxPhotos, outOfMemory,    badErrorFileName,    badMasterFileName,
    badLogFileName,  tooManyPhotos, badPhotoLine, logUnavailable, controlNameMismatch,
};
}  // namespace message

// The status of an error page: by the message its error text ends with; an
// empty text (a master template that cannot be opened) is a failure of the
// program's own.
inline std::string_view statusOf(std::string_view errorText) {
    auto endsWith = [&](std::string_view message) {
        return errorText.size() >= message.size() && errorText.substr(errorText.size() - message.size()) == message;
    };
    if (endsWith(message::iniFileNotFound) || endsWith(message::controlNameMismatch))
        return status::notFound;
    if (endsWith(message::badParameter))
        return status::badRequest;
    if (endsWith(message::logUnavailable))
        return status::unavailable;
    return status::internalError;
}

// The rejection bodies, without the header.
inline constexpr std::string_view methodReplyBody =
    "<head></head><body>Incorrect method used to pass data.  Please contact technical support.</body>";
inline constexpr std::string_view contentTypeReplyBody =
    "<head></head><body>Incorrect content type.  Please contact technical support.</body>";

inline std::string methodRejection() {
    std::string reply = "Status: ";
    reply.append(status::methodNotAllowed).append("\nAllow: GET, POST\n").append(header).append(methodReplyBody);
    return reply;
}
inline std::string contentTypeRejection() {
    return failureHeader(status::unsupportedMediaType).append(contentTypeReplyBody);
}

// "(detail) message", as an error page shows it.
inline std::string errorText(long long detail, std::string_view message) {
    std::string text = "(";
    text.append(std::to_string(detail)).append(") ").append(message);
    return text;
}

// The page written when no template can be opened, header included; its
// status follows from the error text it quotes.
inline std::string fallbackPage(std::string_view templatePath, std::string_view rawMessage) {
    std::string page = failureHeader(statusOf(rawMessage));
    page +=
        "<head><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"></head><body>Unable to open source file ";
    page += templatePath;
    page += ".<p>Raw message is: ";
    page += rawMessage;
    page += "<P>Please report this to technical support.</body>";
    return page;
}

}  // namespace expected
