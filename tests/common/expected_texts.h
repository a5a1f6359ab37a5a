// The program's fixed texts as a visitor receives them, spelled once for all
// the tests: the header, the error messages, the rejection replies and the
// fallback page.
#pragma once

#include <string>
#include <string_view>

namespace expected {

inline constexpr std::string_view header = "Content-type: text/html\n\n";

namespace message {
inline constexpr std::string_view iniFileNotFound = "INI file not found.";
inline constexpr std::string_view badParameter = "Bad parameter.";
inline constexpr std::string_view badMaxPhotos = "Bad maximum number of photos in control file.";
inline constexpr std::string_view outOfMemory = "Out of memory allocating for photos.";
inline constexpr std::string_view badErrorFileName = "Bad error file name in control file.";
inline constexpr std::string_view badMasterFileName = "Bad master file name in control file.";
inline constexpr std::string_view badLogFileName = "Bad log file name in control file.";
inline constexpr std::string_view tooManyPhotos = "Too many photos, change max number on line one of control file.";
inline constexpr std::string_view badPhotoLine = "Bad photo line in control file.";
inline constexpr std::string_view logUnavailable = "Unable to access log.";
inline constexpr std::string_view controlNameMismatch =
    "name of control file does not match first line of control file.";
inline constexpr std::string_view unknownCode = "Internal error: Unknown error code.";

// Indexed by the code's value.
inline constexpr std::string_view byCode[] = {
    iniFileNotFound, badParameter,   badMaxPhotos, outOfMemory,    badErrorFileName,   badMasterFileName,
    badLogFileName,  tooManyPhotos,  badPhotoLine, logUnavailable, controlNameMismatch,
};
}  // namespace message

// The rejection bodies, without the header.
inline constexpr std::string_view methodReplyBody =
    "<head></head><body>Incorrect method used to pass data.  Please contact technical support.</body.";
inline constexpr std::string_view contentTypeReplyBody =
    "<head></head><body>Incorrect content type.  Please contact technical support.</body.";

inline std::string methodRejection() { return std::string(header) + std::string(methodReplyBody); }
inline std::string contentTypeRejection() { return std::string(header) + std::string(contentTypeReplyBody); }

// "(detail) message", as an error page shows it.
inline std::string errorText(long long detail, std::string_view message) {
    std::string text = "(";
    text.append(std::to_string(detail)).append(") ").append(message);
    return text;
}

// The page written when no template can be opened, header included.
inline std::string fallbackPage(std::string_view templatePath, std::string_view rawMessage) {
    std::string page(header);
    page += "<head></head><body>Unable to open source file ";
    page += templatePath;
    page += ".<p>Raw message is: ";
    page += rawMessage;
    page += "<P>Please report this to technical support.</body>";
    return page;
}

}  // namespace expected
