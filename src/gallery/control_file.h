// The gallery's control file: the header lines naming its templates and log,
// then one line per photo up to a blank line or the end of the file.
#pragma once

#include <cstdint>
#include <string_view>

#include "gallery/error_code.h"
#include "gallery/photo_table.h"
#include "support/line_reader.h"

// The line that `gallery make` writes after the blank line that ends the
// photo list, where the loader never reads; its checksum follows.
constexpr char makerStampPrefix[] = "# gallery make";

// Room for the cause of a refused photo line, terminator included.
constexpr int loadCauseSize = 48;

// The largest capacity line 2 may give: a table of 5,380-byte records, the
// size a photo's fixed fields once took, must still fit 32 bits.
constexpr std::int32_t photoCapacityLimit = 399160;

// What stopped a load: the code and detail of its error page, and the line
// of the control file it comes from (0 when it comes from no line).
struct LoadFailure {
    ErrorCode code;
    std::int32_t detail;
    std::int32_t line;
    // Why a photo line was refused ("download 2 has no link target"), for
    // the owner's tools; no page shows it. Empty for every other failure.
    char cause[loadCauseSize];
};

// Reads galleryState.controlFile into galleryState: the three file names,
// the photo table and photoCount. 0 when the file loaded; -1 with `failure`
// filled otherwise (the photos read before the failure stay readable).
// Writes no output: showing the failure is the caller's. The table's source
// is the descriptor of the file as opened here, open until the table is
// loaded again or its source closed.
[[nodiscard]] int loadControlFile(LoadFailure* failure);

// The same load from the control file's bytes in memory, read by the same
// rules: line 1 must still repeat galleryState.controlFile, which is only
// compared, never opened. The photos' lines are read again from `text`,
// which must outlive every read of the table.
[[nodiscard]] int loadControlText(std::string_view text, LoadFailure* failure);

// Takes one photo line apart into `photo` by the loader's rules, the line
// as a read gave it with its leading spaces trimmed and not blank: 0, or -1
// with why the line is refused in `cause` (loadCauseSize bytes). The loader
// checks each line this way, and the photo table takes a line apart again
// this way when a tag asks for its texts.
[[nodiscard]] int takePhotoLineApart(std::string_view line, PhotoLineTexts* photo, char* cause);

// Whether takePhotoLineApart takes the line, by a walk over its tokens that
// stores none of them: 0, or -1 with the cause as takePhotoLineApart gives it.
[[nodiscard]] int checkPhotoLine(std::string_view line, char* cause);

// Whether a control name stays inside the gallery's tree: not empty, not
// absolute, and no "/"-separated part is "..". Others load as a missing file.
bool isControlNameInsideGallery(const char* name);

// Line routines; each works on a view of one line (at most lineTextMax
// characters) and removes what it read from the view's front, so successive
// calls walk along the line.
void trimLeadingSpaces(std::string_view& line);
void dropFirstWord(std::string_view& line);
[[nodiscard]] int takeInteger(std::string_view& line, std::int32_t* value);
[[nodiscard]] int takeToken(std::string_view& line, char* field);  // field holds fieldSize bytes

// What reading a token met, for a validator of control files.
struct TokenReading {
    bool cut;            // longer than a field holds (for a reference: once its spaces became "%20")
    bool unclosedQuote;  // a quoted token that ran to the end of the line
};

// takeToken as the loader takes each photo field: a reference (`reference`)
// gets its spaces as "%20". `reading` tells what the reading met.
[[nodiscard]] int takeTokenNoting(std::string_view& line, char* field, bool reference, TokenReading* reading);

// Replaces every space of a fieldSize text by "%20", cut to fit the field.
void encodeSpaces(char* text);
