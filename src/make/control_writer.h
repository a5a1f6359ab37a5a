// Writing a control file that the loader reads back exactly: quoting tokens,
// encoding references, escaping descriptions, bounding lines, and the stamp
// line by which the tool that wrote a file recognises it later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gallery/photo_table.h"
#include "support/line_reader.h"

// The longest line the loader takes in one read: its buffer, less the line
// feed and the terminator.
constexpr int controlLineMax = lineTextMax - 1;

// The text written for one token so that takeToken stores exactly `text`,
// or nothing when no token can carry it: it is longer than a field holds, or
// holds a line feed, carriage return or 0x1A, which the reader never stores.
std::optional<std::string> quoteToken(std::string_view text);

// A byte below 0x20, or DEL: a line feed would split a control file's line,
// and none of them shows in a page. Names holding one go to short names;
// texts get spaces in their place.
constexpr bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool holdsControlByte(std::string_view text);

// A reference as the page uses it: every byte other than ASCII letters,
// digits and "-._~/" as %XX (capital hex digits).
std::string encodeReference(std::string_view path);

// Text for a page: "&", "<", ">", double and single quote as entities.
std::string escapeHtml(std::string_view text);

// One photo line: thumbnail, image, the download count with each label and
// target, then the description (quoted even when empty, so it shows as one).
// Nothing when a text cannot be a token, a field the loader requires is
// empty, the count is outside 0..9 or the line is longer than controlLineMax.
std::optional<std::string> photoLine(const PhotoTexts& photo);

// The line that ends a file the tool wrote (line feed included): "# gallery
// make", then a checksum of the file's bytes before it. The loader never
// reads it, since it follows the blank line that ends the photo list.
std::string makerStampLine(std::string_view writtenBefore);

// What a control file's stamp says about it.
enum class StampCheck : std::int8_t {
    Unchanged,  // the stamp's checksum matches the bytes before it
    Edited,     // a stamp, but the bytes before it changed since
    NoStamp,    // no stamp line: not written by the tool, or it was removed
};
StampCheck checkMakerStamp(std::string_view fileBytes);

// The checksum the stamps hold: 16 hexadecimal digits.
std::string checksumText(std::string_view bytes);

// The same stamp for a template the tool wrote, as an HTML comment on the
// last line, which the page shows nowhere.
std::string templateStampLine(std::string_view writtenBefore);
StampCheck checkTemplateStamp(std::string_view fileBytes);
