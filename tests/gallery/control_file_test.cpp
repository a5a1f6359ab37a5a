#include "gallery/control_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gallery/error_code.h"
#include "gallery/gallery_state.h"
#include "support/line_reader.h"
#include "support/memory.h"
#include "temp_files.h"

namespace {

// Control file texts name the control file as "@ctl" and the error template
// as "@err"; the fixture puts the scratch paths in their place.
const std::string header = "@ctl\n10\nmaster.html\n@err\naccess.log\n";

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty, since that is found at every
// position.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Changes the letters a to z and leaves all other bytes alone, whatever the locale is.
std::string upperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void setField(char* field, const std::string& text) { std::snprintf(field, fieldSize, "%s", text.c_str()); }

// While not 0, the heap beneath the loader refuses larger requests.
std::size_t heapGrantLimit = 0;

struct LoadOutcome {
    int result;
    LoadFailure failure;
    std::string output;  // everything written to standard output: nothing, ever
    int openFilesBefore;
    // Left open by the load: the control file, whose photo lines are read
    // again from it, and nothing else.
    int openFilesHeld;
};

// Where a load reads the control file from.
enum class Source : std::int8_t { File, Text };

class ControlFileTest : public testing::Test {
protected:
    // Clears the state first, so the test does not depend on what ran before it. The error
    // template is named by its full path, while the control file is named relative to the scratch
    // directory, which becomes the current one.
    void SetUp() override {
        resetState();
        errorPath = files.write("error.html", "ERR[{result}]\n");
        // Control names are relative to the directory the program runs in.
        previousDirectory = std::filesystem::current_path();
        std::filesystem::current_path(files.path());
        controlPath = "gallery.ctl";
    }
    // Returns to the earlier directory before the member files is destroyed, so the scratch
    // directory is no longer the current one when it is removed.
    void TearDown() override {
        resetState();
        std::filesystem::current_path(previousDirectory);
    }

    static void resetState() {
        releasePhotoTable(&galleryState);
        galleryState = GalleryState{};
    }

    // Puts in the current controlPath and errorPath, so a test that changes controlPath must do so
    // before it writes the file. "@ctlx" becomes "gallery.ctlx", which is how a name with extra
    // letters is made.
    std::string expand(const std::string& content) const {
        return replaceAll(replaceAll(content, "@ctl", controlPath), "@err", errorPath);
    }

    // The control file's text, for the load from memory; nothing is written.
    void setControl(const std::string& content) { controlText = expand(content); }

    // The control file on disk, for the load from the file.
    void writeControl(const std::string& content) {
        setControl(content);
        files.write(std::filesystem::path(controlPath).filename(), controlText);
    }

    // As the request flow leaves the state before the load.
    void prepareLoad() {
        // Sets the names and the count but leaves galleryState.photos alone, so a second load in
        // the same test meets the table of the first.
        setField(galleryState.controlFile, controlPath);
        galleryState.masterTemplate[0] = 0;
        galleryState.errorTemplate[0] = 0;
        galleryState.logFile[0] = 0;
        galleryState.photoCount = 0;
    }

    // Loads the control file, or the text setControl left, from memory.
    LoadOutcome loadCapturing(Source source = Source::File) {
        LoadOutcome outcome{};
        outcome.openFilesBefore = openFileCount();
        testing::internal::CaptureStdout();
        outcome.failure = LoadFailure{ErrorCode{99}, -99, -99, "stale"};
        if (heapGrantLimit > 0)
            setHeapFunctions([](std::size_t size) { return size > heapGrantLimit ? nullptr : std::malloc(size); },
                             nullptr);
        outcome.result = source == Source::File ? loadControlFile(&outcome.failure)
                                                : loadControlText(controlText, &outcome.failure);
        setHeapFunctions(nullptr, nullptr);
        outcome.output = testing::internal::GetCapturedStdout();
        outcome.openFilesHeld = openFileCount() - outcome.openFilesBefore;
        return outcome;
    }

    LoadOutcome loadText() { return loadCapturing(Source::Text); }

    ScratchDir files;
    std::filesystem::path previousDirectory;
    std::string controlPath;
    std::string errorPath;
    std::string controlText;
};

// ---------------------------------------------------------------- success

// Either line end, from the file and from memory.
class ControlFileLineEndTest : public ControlFileTest,
                               public testing::WithParamInterface<std::tuple<const char*, Source>> {};

TEST_P(ControlFileLineEndTest, StoresHeaderNamesAndPhotoFields) {
    const std::string lines[] = {
        "   " + upperCase(controlPath) + " further words",  // leading spaces, other letter case
        "0x10 photos",
        "\"master page.html\" ignored",
        "@err",
        "\"access log.txt\"",
        R"("thumbs/a b.jpg" "photos/a b.jpg" 2 "Full size" "photos/a b.jpg" Small photos/small.jpg "A quiet \"harbour\"" ignored)",
        "  t2.jpg i2.jpg 0 three word description",
        "t3.jpg i3.jpg 1 \"Get it\" \"get it.zip\"",
        "   ",
        "never read: \"unclosed \\ -1",
    };
    std::string content;
    for (const std::string& line : lines)
        content += line + std::get<0>(GetParam());
    writeControl(content);
    prepareLoad();

    const LoadOutcome outcome = loadCapturing(std::get<1>(GetParam()));

    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.openFilesHeld, std::get<1>(GetParam()) == Source::File ? 1 : 0);
    // File names are stored as written, spaces and all.
    EXPECT_STREQ(galleryState.masterTemplate, "master page.html");
    EXPECT_EQ(std::string(galleryState.errorTemplate), errorPath);
    EXPECT_STREQ(galleryState.logFile, "access log.txt");
    ASSERT_EQ(galleryState.photoCount, 3);
    GalleryPhotos& table = galleryState;
    EXPECT_EQ(photoThumbnail(table, 3), "");  // nothing past the count

    EXPECT_EQ(photoThumbnail(table, 0), "thumbs/a%20b.jpg");
    EXPECT_EQ(photoImage(table, 0), "photos/a%20b.jpg");
    ASSERT_EQ(photoDownloadCount(table, 0), 2);
    EXPECT_EQ(downloadLabel(table, 0, 0), "Full size");
    EXPECT_EQ(downloadUrl(table, 0, 0), "photos/a%20b.jpg");
    EXPECT_EQ(downloadLabel(table, 0, 1), "Small");
    EXPECT_EQ(downloadUrl(table, 0, 1), "photos/small.jpg");
    EXPECT_EQ(photoDescription(table, 0), "A quiet \"harbour\"");

    EXPECT_EQ(photoThumbnail(table, 1), "t2.jpg");
    EXPECT_EQ(photoImage(table, 1), "i2.jpg");
    EXPECT_EQ(photoDownloadCount(table, 1), 0);
    EXPECT_EQ(photoDescription(table, 1), "three");  // unquoted: first word only

    ASSERT_EQ(photoDownloadCount(table, 2), 1);
    EXPECT_EQ(downloadLabel(table, 2, 0), "Get it");
    EXPECT_EQ(downloadUrl(table, 2, 0), "get%20it.zip");
    EXPECT_EQ(photoDescription(table, 2), "");
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ControlFileLineEndTest,
                         testing::Combine(testing::Values("\n", "\r\n"), testing::Values(Source::File, Source::Text)),
                         [](const testing::TestParamInfo<std::tuple<const char*, Source>>& info) {
                             return std::string(std::get<0>(info.param)[0] == '\r' ? "CrLf" : "Lf") +
                                    (std::get<1>(info.param) == Source::File ? "FromFile" : "FromMemory");
                         });

TEST_F(ControlFileTest, NineDownloadsFillEverySlot) {
    std::string line = "t.jpg i.jpg 9";
    for (int slot = 1; slot <= 9; ++slot)
        line.append(" L").append(std::to_string(slot)).append(" u").append(std::to_string(slot));
    setControl(header + line + " last\n");
    prepareLoad();

    const LoadOutcome outcome = loadText();

    ASSERT_EQ(outcome.result, 0);
    ASSERT_EQ(photoDownloadCount(galleryState, 0), 9);
    EXPECT_EQ(downloadLabel(galleryState, 0, 0), "L1");
    EXPECT_EQ(downloadUrl(galleryState, 0, 8), "u9");
    EXPECT_EQ(downloadLabel(galleryState, 0, 8), "L9");
    EXPECT_EQ(photoDescription(galleryState, 0), "last");
}

TEST_F(ControlFileTest, QuotedFirstLineMatchesAControlNameWithSpaces) {
    controlPath = "my gallery.ctl";
    setControl("\"@ctl\" rest\n1\nm.html\n@err\nlog.txt\n");
    prepareLoad();
    const LoadOutcome outcome = loadText();
    EXPECT_EQ(outcome.result, 0);
}

struct ListEndCase {
    const char* name;
    std::string tail;  // what follows the five header lines
    std::int32_t photoCount;
};

// GoogleTest finds this by the parameter's type and prints the case's name with a failure in place
// of the raw bytes of the struct. It must stay in the namespace of the type.
void PrintTo(const ListEndCase& c, std::ostream* out) { *out << c.name; }

class ControlFileListEndTest : public ControlFileTest, public testing::WithParamInterface<ListEndCase> {};

TEST_P(ControlFileListEndTest, ListEndsAtBlankLineOrEndOfFile) {
    setControl(header + GetParam().tail);
    prepareLoad();
    const LoadOutcome outcome = loadText();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(galleryState.photoCount, GetParam().photoCount);
    EXPECT_EQ(outcome.openFilesHeld, 0);  // a text in memory needs no file
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFileListEndTest,
    testing::Values(ListEndCase{"EndsAfterHeader", "", 0},
                    ListEndCase{"BlankSixthLine", "    \nt.jpg i.jpg 0\n", 0},
                    ListEndCase{"EndOfTextFirstOnLine", "\x1At.jpg i.jpg 0\n", 0},
                    ListEndCase{"EndOfTextAfterLastLine", "t.jpg i.jpg 0\n\x1A", 1},
                    ListEndCase{"NoFinalNewline", "t.jpg i.jpg 0\nu.jpg j.jpg 0", 2},
                    ListEndCase{"AnythingAfterBlankLine", "t.jpg i.jpg 0\n\n\t\n\"\n-1 x\n", 1}),
    [](const testing::TestParamInfo<ListEndCase>& info) { return std::string(info.param.name); });
// clang-format on

// The table keeps one slot spare, so a list of maxPhotos photos is refused;
// line 2 is read like any number, in octal, hexadecimal or with letters after it.
struct CapacityCase {
    const char* name;
    // Kept as text, because the spelling is what is tested: "010" and "0x10" have to reach the
    // loader as written.
    const char* maxPhotos;
    int photoLines;
    const char* after;  // text after the photo lines
    bool loads;
};

void PrintTo(const CapacityCase& c, std::ostream* out) { *out << c.name; }

class ControlFileCapacityTest : public ControlFileTest, public testing::WithParamInterface<CapacityCase> {};

TEST_P(ControlFileCapacityTest, HoldsOneFewerPhotoThanDeclared) {
    const CapacityCase& c = GetParam();
    std::string content = std::string("@ctl\n") + c.maxPhotos + "\nmaster.html\n@err\naccess.log\n";
    for (int i = 0; i < c.photoLines; ++i)
        content.append("t").append(std::to_string(i)).append(".jpg i.jpg 0\n");
    setControl(content + c.after);
    prepareLoad();

    const LoadOutcome outcome = loadText();

    EXPECT_EQ(outcome.openFilesHeld, 0);
    EXPECT_EQ(galleryState.photoCount, c.photoLines);
    if (c.loads) {
        EXPECT_EQ(outcome.result, 0);
    } else {
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.failure.code, ErrorCode::TooManyPhotos);
        EXPECT_EQ(outcome.failure.detail, 0);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFileCapacityTest,
    testing::Values(CapacityCase{"ThreeHoldsTwo", "3", 2, "", true},
                    CapacityCase{"ThreeRefusesThree", "3", 3, "", false},
                    CapacityCase{"ThreeRefusesThreeBeforeBlank", "3", 3, "\n", false},
                    CapacityCase{"ThreeRefusesThreeBeforeMore", "3", 3, "t.jpg i.jpg 0\nx\n", false},
                    CapacityCase{"OneHoldsNone", "1", 0, "", true},
                    CapacityCase{"OneRefusesOne", "1", 1, "", false},
                    CapacityCase{"OctalHoldsSeven", "010", 7, "", true},
                    CapacityCase{"OctalRefusesEight", "010", 8, "", false},
                    CapacityCase{"HexHoldsFifteen", "0x10", 15, "", true},
                    CapacityCase{"HexRefusesSixteen", "0x10", 16, "", false},
                    CapacityCase{"DigitsWithLetters", "  4abc more", 3, "", true},
                    CapacityCase{"DigitsWithLettersRefused", "4abc", 4, "", false}),
    [](const testing::TestParamInfo<CapacityCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ControlFileTest, LongLineIsReadAsTwoLinesAndLaterNumbersRise) {
    // Exactly one read's worth: the photo, then spaces, which are ignored.
    std::string longLine = "a.jpg a2.jpg 0";
    longLine += std::string(lineBufferSize - 1 - longLine.size(), ' ');
    setControl(header + longLine + "b.jpg b2.jpg 0 desc\nbad-line\n");
    prepareLoad();

    const LoadOutcome outcome = loadText();

    EXPECT_EQ(outcome.result, -1);
    // The bad line is the file's seventh but the loader's eighth.
    EXPECT_EQ(outcome.failure.code, ErrorCode::BadPhotoLine);
    EXPECT_EQ(outcome.failure.detail, 8);
    EXPECT_EQ(outcome.failure.line, 8);
    ASSERT_EQ(galleryState.photoCount, 2);
    EXPECT_EQ(photoThumbnail(galleryState, 0), "a.jpg");
    EXPECT_EQ(photoDescription(galleryState, 0), "");
    EXPECT_EQ(photoThumbnail(galleryState, 1), "b.jpg");
    EXPECT_EQ(photoDescription(galleryState, 1), "desc");
}

// Each photo line stands between two neighbours, so a text cut or counted
// wrong also shows in the photo after it.
struct PhotoTextCase {
    const char* name;
    std::string line;
    std::string thumbnail;
    std::string image;
    std::vector<std::pair<std::string, std::string>> downloads;  // label, url
    std::string description;
};

void PrintTo(const PhotoTextCase& c, std::ostream* out) { *out << c.name; }

class ControlFilePhotoTextTest : public ControlFileTest, public testing::WithParamInterface<PhotoTextCase> {};

TEST_P(ControlFilePhotoTextTest, StoresEveryTextOfTheLine) {
    const PhotoTextCase& c = GetParam();
    setControl(header + "before.jpg b.jpg 0 before\n" + c.line + "\nafter.jpg a.jpg 1 L u after\n");
    prepareLoad();

    const LoadOutcome outcome = loadText();

    ASSERT_EQ(outcome.result, 0);
    ASSERT_EQ(galleryState.photoCount, 3);
    GalleryPhotos& table = galleryState;
    EXPECT_EQ(photoDescription(table, 0), "before");
    EXPECT_EQ(photoThumbnail(table, 1), c.thumbnail);
    EXPECT_EQ(photoImage(table, 1), c.image);
    ASSERT_EQ(photoDownloadCount(table, 1), static_cast<std::int32_t>(c.downloads.size()));
    for (std::int32_t slot = 0; slot < photoDownloadCount(table, 1); ++slot) {
        EXPECT_EQ(downloadLabel(table, 1, slot), c.downloads[slot].first);
        EXPECT_EQ(downloadUrl(table, 1, slot), c.downloads[slot].second);
    }
    EXPECT_EQ(photoDescription(table, 1), c.description);
    EXPECT_EQ(photoThumbnail(table, 2), "after.jpg");
    EXPECT_EQ(downloadUrl(table, 2, 0), "u");
    EXPECT_EQ(photoDescription(table, 2), "after");
}

std::string times(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

const std::string x255(fieldTextMax, 'x');
// Ends in a space, so it also shows that a space before the closing quote is kept.
const std::string wordsOf255 = times("ab ", 85);  // 255 characters, spaces included

// In SpacesEncodedUpToTheBound, 200 letters leave room for 55 more characters. Eighteen spaces
// take 54 as "%20" and reach 254; a nineteenth would reach 257, so the text ends one short of the
// bound instead of with half an escape. The fields of 256 and 257 characters are cut to their
// first 255, and the load still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFilePhotoTextTest,
    // clang-format off
    testing::Values(
        PhotoTextCase{"FieldsOfExactly255", x255 + " \"" + x255 + "\" 1 \"" + wordsOf255 + "\" u.zip", x255, x255,
                      {{wordsOf255, "u.zip"}}, ""},
        PhotoTextCase{"UrlAndDescriptionOfExactly255", "t.jpg i.jpg 1 L " + x255 + " \"" + wordsOf255 + "\"",
                      "t.jpg", "i.jpg", {{"L", x255}}, wordsOf255},
        PhotoTextCase{"FieldsOf256AreCut", x255 + "y i.jpg 0 \"" + x255 + "yz\"", x255, "i.jpg", {}, x255},
        // 252 characters and a space make exactly 255 once encoded.
        PhotoTextCase{"EncodedSpaceReaches255", "\"" + std::string(252, 't') + " \" i.jpg 0",
                      std::string(252, 't') + "%20", "i.jpg", {}, ""},
        // A second "%20" would pass 255, so the text ends before it.
        PhotoTextCase{"EncodedSpacePastTheBoundIsLeftOut", "t.jpg \"" + std::string(250, 'i') + "  b\" 0",
                      "t.jpg", std::string(250, 'i') + "%20", {}, ""},
        PhotoTextCase{"SpacesEncodedUpToTheBound", "t.jpg i.jpg 1 L \"" + std::string(200, 'u') + std::string(30, ' ') + "\"",
                      "t.jpg", "i.jpg", {{"L", std::string(200, 'u') + times("%20", 18)}}, ""},
        PhotoTextCase{"NineDownloads",
                      "t.jpg i.jpg 9 L0 \"u 0\" L1 \"u 1\" L2 \"u 2\" L3 \"u 3\" \"L 4\" u4 L5 u5 L6 u6 L7 u7 L8 \"u 8\" "
                      "\"nine downloads\" ignored",
                      "t.jpg", "i.jpg",
                      {{"L0", "u%200"}, {"L1", "u%201"}, {"L2", "u%202"}, {"L3", "u%203"}, {"L 4", "u4"},
                       {"L5", "u5"}, {"L6", "u6"}, {"L7", "u7"}, {"L8", "u%208"}},
                      "nine downloads"}),
    // clang-format on
    [](const testing::TestParamInfo<PhotoTextCase>& info) { return std::string(info.param.name); });

// The file is read a block at a time; a photo line may end at a block's last
// byte, have its line feed (or CR LF) split from it, run on into the next
// block, or end the file without a line feed at either place.
struct BlockEdgeCase {
    const char* name;
    int endsAt;           // offset in the file of the byte after the line's text
    const char* lineEnd;  // what follows the text; "" for the file's last line
};

void PrintTo(const BlockEdgeCase& c, std::ostream* out) { *out << c.name; }

class ControlFileBlockEdgeTest : public ControlFileTest, public testing::WithParamInterface<BlockEdgeCase> {};

TEST_P(ControlFileBlockEdgeTest, PhotoLineAtABlockEdgeLoadsWhole) {
    const BlockEdgeCase& c = GetParam();
    const std::string lead = "target.jpg \"big image.jpg\" 2 \"Full size\" \"full/big image.jpg\" Small s.jpg \"";
    std::string content = expand("@ctl\n100000\nmaster.html\n@err\naccess.log\n");
    int fillers = 0;
    while (content.size() + lead.size() + 100 < static_cast<std::size_t>(c.endsAt))
        content.append("f").append(std::to_string(fillers++)).append(".jpg g.jpg 0\n");
    const std::string description(c.endsAt - content.size() - lead.size() - 1, 'd');
    content += lead + description + "\"";
    ASSERT_EQ(content.size(), static_cast<std::size_t>(c.endsAt));
    const bool last = c.lineEnd[0] == 0;
    content += c.lineEnd;
    if (!last)
        content += "after.jpg a.jpg 0 after\n";
    files.write(std::filesystem::path(controlPath).filename(), content);
    prepareLoad();

    const LoadOutcome outcome = loadCapturing();

    ASSERT_EQ(outcome.result, 0);
    ASSERT_EQ(galleryState.photoCount, fillers + (last ? 1 : 2));
    GalleryPhotos& table = galleryState;
    EXPECT_EQ(photoThumbnail(table, fillers - 1), "f" + std::to_string(fillers - 1) + ".jpg");
    EXPECT_EQ(photoThumbnail(table, fillers), "target.jpg");
    EXPECT_EQ(photoImage(table, fillers), "big%20image.jpg");
    ASSERT_EQ(photoDownloadCount(table, fillers), 2);
    EXPECT_EQ(downloadLabel(table, fillers, 0), "Full size");
    EXPECT_EQ(downloadUrl(table, fillers, 0), "full/big%20image.jpg");
    EXPECT_EQ(downloadUrl(table, fillers, 1), "s.jpg");
    EXPECT_EQ(photoDescription(table, fillers), description);
    if (!last) {
        EXPECT_EQ(photoDescription(table, fillers + 1), "after");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFileBlockEdgeTest,
    testing::Values(BlockEdgeCase{"FeedIsTheBlocksLastByte", readBlockSize - 1, "\n"},
                    BlockEdgeCase{"FeedOpensTheNextBlock", readBlockSize, "\n"},
                    BlockEdgeCase{"CrLfSplitByTheBlocks", readBlockSize - 1, "\r\n"},
                    BlockEdgeCase{"LineRunsIntoTheNextBlock", readBlockSize + 40, "\n"},
                    BlockEdgeCase{"LastLineEndsWithTheBlock", readBlockSize, ""},
                    BlockEdgeCase{"LastLineEndsInTheNextBlock", readBlockSize + 40, ""},
                    BlockEdgeCase{"LastLineInTheFirstBlock", 3000, ""}),
    [](const testing::TestParamInfo<BlockEdgeCase>& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------- failures

struct FailureCase {
    const char* name;
    std::string content;  // "-": no control file at all
    ErrorCode code;
    std::int32_t detail;
    std::int32_t photoCount;  // complete entries left in the table
    const char* cause = "";   // what the owner's tools are told of a refused photo line
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ControlFileFailureTest : public ControlFileTest, public testing::WithParamInterface<FailureCase> {};

// Each case loads from memory and from the file, with the same outcome.
TEST_P(ControlFileFailureTest, ReportsCodeAndDetail) {
    const FailureCase& c = GetParam();
    std::vector<Source> sources = {Source::File};
    if (c.content != "-") {
        writeControl(c.content);
        sources.push_back(Source::Text);
    }
    for (const Source source : sources) {
        SCOPED_TRACE(source == Source::File ? "from the file" : "from memory");
        resetState();
        prepareLoad();

        const LoadOutcome outcome = loadCapturing(source);

        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.output, "");  // showing the failure is the request flow's
        EXPECT_EQ(outcome.failure.code, c.code);
        EXPECT_EQ(outcome.failure.detail, c.detail);
        // The line it comes from: the detail where that is a line number; the
        // capacity line for a table that cannot be had; none for a missing file.
        const std::int32_t line = c.code == ErrorCode::IniFileNotFound ? 0
                                  : c.code == ErrorCode::OutOfMemory   ? 2
                                                                       : c.detail;
        EXPECT_EQ(outcome.failure.line, line);
        EXPECT_STREQ(outcome.failure.cause, c.cause);
        EXPECT_EQ(galleryState.photoCount, c.photoCount);
        // The control file stays open for the photos the error page may show;
        // the next load or the end of the request closes it.
        const bool opened = source == Source::File && c.code != ErrorCode::IniFileNotFound;
        EXPECT_EQ(outcome.openFilesHeld, opened ? 1 : 0);
        closePhotoSource(&galleryState.photos);
        EXPECT_EQ(openFileCount(), outcome.openFilesBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFileFailureTest,
    testing::Values(
        FailureCase{"MissingFile", "-", ErrorCode::IniFileNotFound, 0, 0},
        FailureCase{"EmptyFile", "", ErrorCode::ControlNameMismatch, 1, 0},
        FailureCase{"BlankFirstLine", "   \n10\n", ErrorCode::ControlNameMismatch, 1, 0},
        FailureCase{"EmptyQuotedName", "\"\" @ctl\n10\n", ErrorCode::ControlNameMismatch, 1, 0},
        FailureCase{"OtherName", "other.ctl\n10\n", ErrorCode::ControlNameMismatch, 1, 0},
        FailureCase{"NameWithMore", "@ctlx\n10\n", ErrorCode::ControlNameMismatch, 1, 0},
        FailureCase{"MaxZero", "@ctl\n0\n", ErrorCode::BadMaxPhotos, 2, 0},
        FailureCase{"MaxNegative", "@ctl\n-5\n", ErrorCode::BadMaxPhotos, 2, 0},
        FailureCase{"MaxLetters", "@ctl\nmany\n", ErrorCode::BadMaxPhotos, 2, 0},
        FailureCase{"MaxMissing", "@ctl\n", ErrorCode::BadMaxPhotos, 2, 0},
        FailureCase{"MaxOctalEight", "@ctl\n08\n", ErrorCode::BadMaxPhotos, 2, 0},
        FailureCase{"MaxHugeNegative", "@ctl\n-99999999999\n", ErrorCode::BadMaxPhotos, 2, 0},
        // A table of the old 5,380-byte records must fit 32 bits; nothing is allocated.
        FailureCase{"MaxLargestInt", "@ctl\n2147483647\n", ErrorCode::OutOfMemory, 0, 0},
        FailureCase{"MaxBeyondInt", "@ctl\n99999999999\n", ErrorCode::OutOfMemory, 0, 0},
        FailureCase{"MaxJustTooLarge", "@ctl\n" + std::to_string(photoCapacityLimit + 1) + "\n",
                    ErrorCode::OutOfMemory, 0, 0},
        FailureCase{"MasterMissing", "@ctl\n10\n", ErrorCode::BadMasterFileName, 3, 0},
        FailureCase{"MasterBlank", "@ctl\n10\n   \n@err\n", ErrorCode::BadMasterFileName, 3, 0},
        FailureCase{"MasterEmptyQuoted", "@ctl\n10\n\"\" x\n@err\n", ErrorCode::BadMasterFileName, 3, 0},
        FailureCase{"LogMissing", "@ctl\n10\nmaster.html\n@err\n", ErrorCode::BadLogFileName, 5, 0},
        FailureCase{"LogEmptyQuoted", "@ctl\n10\nmaster.html\n@err\n\"\"\n", ErrorCode::BadLogFileName, 5, 0},
        FailureCase{"ThumbnailOnly", header + "a.jpg\n", ErrorCode::BadPhotoLine, 6, 0,
                    "no image after the thumbnail"},
        FailureCase{"EmptyImage", header + "a.jpg \"\" 0\n", ErrorCode::BadPhotoLine, 6, 0, "the image is empty"},
        FailureCase{"EmptyThumbnail", header + "\"\" b.jpg 0\n", ErrorCode::BadPhotoLine, 6, 0,
                    "the thumbnail is empty"},
        FailureCase{"TabsOnly", header + "\t\t\n", ErrorCode::BadPhotoLine, 6, 0, "no image after the thumbnail"},
        FailureCase{"CountMissing", header + "a.jpg b.jpg\n", ErrorCode::BadPhotoLine, 6, 0,
                    "no download count after the image"},
        FailureCase{"CountTen", header + "a.jpg b.jpg 10\n", ErrorCode::BadPhotoLine, 6, 0,
                    "the download count is not 0 to 9"},
        FailureCase{"CountNegative", header + "a.jpg b.jpg -1\n", ErrorCode::BadPhotoLine, 6, 0,
                    "the download count is not 0 to 9"},
        FailureCase{"CountLetters", header + "a.jpg b.jpg two\n", ErrorCode::BadPhotoLine, 6, 0,
                    "the download count is not a number"},
        FailureCase{"CountBeyondInt", header + "a.jpg b.jpg 99999999999\n", ErrorCode::BadPhotoLine, 6, 0,
                    "the download count is not 0 to 9"},
        FailureCase{"DownloadMissing", header + "a.jpg b.jpg 2 L1 u1\n", ErrorCode::BadPhotoLine, 6, 0,
                    "download 2 has no label"},
        FailureCase{"DownloadUrlMissing", header + "a.jpg b.jpg 1 L1\n", ErrorCode::BadPhotoLine, 6, 0,
                    "download 1 has no link target"},
        FailureCase{"DownloadEmptyLabel", header + "a.jpg b.jpg 1 \"\" u1\n", ErrorCode::BadPhotoLine, 6, 0,
                    "download 1 has an empty label"},
        FailureCase{"DownloadEmptyUrl", header + "a.jpg b.jpg 1 L1 \"\"\n", ErrorCode::BadPhotoLine, 6, 0,
                    "download 1 has an empty link target"},
        FailureCase{"SecondPhotoLine", header + "a.jpg b.jpg 0\nbad.jpg\n", ErrorCode::BadPhotoLine, 7, 1,
                    "no image after the thumbnail"},
        // 0x1A ends the read: the rest of the line is read as line 7.
        FailureCase{"EndOfTextMidLine", header + "a.jpg b.jpg 0 \"desc\x1Amore\"\n", ErrorCode::BadPhotoLine, 7, 1,
                    "no image after the thumbnail"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ControlFileTest, RefusedMemoryReportsOutOfMemory) {
    // Photo lines of about 270 bytes each: the offsets of 400 outgrow the
    // second limit, once the table has had to start small.
    std::string longPhotos;
    for (int i = 0; i < 400; ++i)
        longPhotos.append("t").append(std::to_string(i)).append(".jpg i.jpg 0 \"").append(250, 'd').append("\"\n");
    struct Case {
        const char* name;
        std::size_t grantLimit;
        std::string photoLines;
        bool tableAllocated;  // the first block of offsets was granted
    };
    const Case cases[] = {
        {"first block of the table", 16, "", false},
        {"offsets of a long list", 1024, longPhotos, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetState();
        setControl("@ctl\n1000\nmaster.html\n@err\naccess.log\n" + c.photoLines);
        prepareLoad();
        heapGrantLimit = c.grantLimit;
        const LoadOutcome outcome = loadText();
        heapGrantLimit = 0;

        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.failure.code, ErrorCode::OutOfMemory);
        EXPECT_EQ(outcome.failure.detail, 0);
        EXPECT_EQ(galleryState.photos.lineStarts != nullptr, c.tableAllocated);
        // What loaded before memory ran out is complete and counted, and
        // nothing past the count is offered.
        if (c.tableAllocated) {
            EXPECT_GT(galleryState.photoCount, 0);
            EXPECT_LT(galleryState.photoCount, 400);
        } else {
            EXPECT_EQ(galleryState.photoCount, 0);
        }
        for (std::int32_t i = 0; i < galleryState.photoCount; ++i) {
            EXPECT_EQ(photoThumbnail(galleryState, i), "t" + std::to_string(i) + ".jpg");
            EXPECT_EQ(photoDescription(galleryState, i), std::string(250, 'd'));
        }
        EXPECT_EQ(photoThumbnail(galleryState, galleryState.photoCount), "");
        EXPECT_EQ(outcome.openFilesHeld, 0);
    }
}

// Heap requests minus releases, while the counting heap is in place.
int liveHeapBlocks = 0;

TEST_F(ControlFileTest, ReloadReleasesThePreviousTable) {
    setControl(header + "t.jpg i.jpg 0\n");
    prepareLoad();
    LoadFailure failure{};
    ASSERT_EQ(loadControlText(controlText, &failure), 0);

    liveHeapBlocks = 0;
    setHeapFunctions(
        [](std::size_t size) {
            ++liveHeapBlocks;
            return std::malloc(size);
        },
        [](void* block) {
            --liveHeapBlocks;
            std::free(block);
        });
    prepareLoad();
    const int result = loadControlText(controlText, &failure);
    setHeapFunctions(nullptr, nullptr);

    ASSERT_EQ(result, 0);
    EXPECT_EQ(liveHeapBlocks, 0);  // the table's memory is reused, nothing leaks
}

TEST_F(ControlFileTest, FailedReloadLeavesNoCountFromTheEarlierTable) {
    setControl(header + "t.jpg i.jpg 0\nu.jpg j.jpg 0\n");
    prepareLoad();
    LoadFailure failure{};
    ASSERT_EQ(loadControlText(controlText, &failure), 0);
    ASSERT_EQ(galleryState.photoCount, 2);

    // A new table is allocated, then line 3 fails: its entries were never
    // filled, so the error page must not be offered any.
    setControl("@ctl\n5\n\n");
    setField(galleryState.controlFile, controlPath);
    const LoadOutcome outcome = loadText();

    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.failure.code, ErrorCode::BadMasterFileName);
    EXPECT_EQ(galleryState.photoCount, 0);
    EXPECT_EQ(photoThumbnail(galleryState, 0), "");  // the earlier table's first photo is not offered
}

// ------------------------------------------- failures before the error template
// Until line 4 has been accepted the error template stays empty, which is
// what gives these failures the fallback page.

TEST_F(ControlFileTest, FirstLineFailureLeavesNoErrorTemplate) {
    setControl("wrong.ctl\n10\n");
    prepareLoad();
    const LoadOutcome outcome = loadText();
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.failure.code, ErrorCode::ControlNameMismatch);
    EXPECT_EQ(outcome.failure.detail, 1);
    EXPECT_STREQ(galleryState.errorTemplate, "");
}

TEST_F(ControlFileTest, EmptyErrorTemplateNameReplacesAnEarlierOne) {
    setControl("@ctl\n10\nmaster.html\n\"\"\naccess.log\n");
    prepareLoad();
    setField(galleryState.errorTemplate, errorPath);  // line 4 replaces it with the empty name
    const LoadOutcome outcome = loadText();
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.failure.code, ErrorCode::BadErrorFileName);
    EXPECT_EQ(outcome.failure.detail, 4);
    EXPECT_STREQ(galleryState.errorTemplate, "");
}

}  // namespace

namespace {

TEST(ControlName, StaysInsideTheGalleryOrIsRefused) {
    const std::pair<const char*, bool> cases[] = {
        // clang-format off
        {"g.ctl", true},          {"2024/summer.ctl", true}, {"./g.ctl", true},       {"a..b.ctl", true},
        // clang-format on
        {"..a/b.ctl", true},
        {"a/b../c", true},
        {"...", true},
        {"a//b.ctl", true},
        {"", false},
        {"/etc/passwd", false},
        {"/g.ctl", false},
        {"..", false},
        {"../g.ctl", false},
        {"a/../g.ctl", false},
        {"a/..", false},
        {"a/../../x", false},
        {"../", false},
        {"./../g.ctl", false},
    };
    for (const auto& [name, inside] : cases)
        EXPECT_EQ(isControlNameInsideGallery(name), inside) << name;
}

}  // namespace
