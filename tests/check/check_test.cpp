// `gallery check`: one row per message, with the line it names; the example
// gallery checks clean; and on the fixtures of the black-box tables the check
// predicts exactly the page gallery.cgi gives.
#include "check/gallery_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"
#include "common/expected_texts.h"
#include "common/scratch_dir.h"

namespace {

using expected::errorText;
namespace message = expected::message;

// The account the tests run as. It is the default in the check's options because that account can
// create the log in the scratch folder, which it owns. A uid with no passwd entry gives a null
// pointer, and "root" stands in. The name is copied into the string because getpwuid returns
// storage that a later call may overwrite.
std::string currentUser() {
    const passwd* account = ::getpwuid(::getuid());
    return account != nullptr ? account->pw_name : "root";
}

const std::string header = "g.ctl\n5\nmaster.html\nerror.html\naccess.log\n";
// Differs from the header above only in the log, which lies in a folder of its own. Nothing
// creates that folder by default: a case that wants it present writes a file such as
// log/access.log.1 into it.
const std::string folderLogHeader = "g.ctl\n5\nmaster.html\nerror.html\nlog/access.log\n";
const std::string twoPhotos = "t/a.jpg i/a.jpg 0 A\nt/b.jpg i/b.jpg 0 B\n";
// Must draw no finding itself, or rows that leave the template alone would fail. So its numbered
// tags have proper arguments and it has no {result}, which is reported on a master page.
const std::string goodMaster = "<p>{count} {thumb 0} {description 0}</p>\n";
// Needs {result}: an error template without it draws a warning of its own.
const std::string goodError = "<p>{result}</p>\n";

// One finding as the table spells it. The file is relative to the scratch folder unless it begins
// with "/", and the text may hold @DIR@ for the folder's path. Neither can be final here, because
// the folder exists only once the test runs.
struct Expected {
    std::string file;
    std::int32_t line;
    Severity severity;
    std::string text;
};

// The table fills this by position, so the order of the fields matters: a new one belongs at the
// end with a default, or the existing rows shift. Rows leave out trailing fields and take their
// defaults, which is why a row that sets the user must also spell out the control name.
struct CheckCase {
    const char* what;
    std::map<std::string, std::string> files;  // g.ctl, master.html and error.html default to a good gallery
    std::vector<Expected> findings;            // exactly these, in this order
    std::string control = "g.ctl";
    // Rows about a log that the server cannot create name "nobody" instead, an account other than
    // the owner of the scratch folder.
    std::string user = currentUser();
    bool siteRoot = false;  // the gallery's folder serves as the site's "/"
};

// Lays the case's files over a good gallery, writes the result and checks it, so a row states only
// what differs from a good one. The folder should be fresh, since files already in it are not
// removed.
CheckReport runCheck(const ScratchDir& dir, const CheckCase& c) {
    std::map<std::string, std::string> files = {
        {"g.ctl", header + twoPhotos}, {"master.html", goodMaster}, {"error.html", goodError}};
    // Assignment, not insert, lets a case replace a default file; insert would keep the good
    // content and the mistake would not reach the disk.
    for (const auto& [name, content] : c.files)
        files[name] = content;
    // A content of "-" means the file is not written at all, which is how a row takes away
    // master.html. An empty content still makes an empty file, as with logs/x, whose purpose is to
    // bring its folder into being.
    for (const auto& [name, content] : files)
        if (content != "-")
            dir.write(name, content);
    CheckOptions options;
    options.control = c.control;
    options.dir = dir.path();
    options.user = c.user;
    // With the root set, a photo path such as /i/a.jpg is looked up below the scratch folder and a
    // missing file is reported. Otherwise the option keeps its default.
    if (c.siteRoot)
        options.siteRoot = dir.path();
    return checkGallery(options);
}

// The longest description kept whole. One row appends "yz", making 257 characters, and expects the
// report to quote exactly this string. It must be defined above the table, because objects in one
// file are initialised in order. The table pads its long lines by subtraction: "t/a.jpg i/a.jpg 0
// A" has 19 characters, so 1023 - 19 spaces bring it to exactly 1023.
const std::string long255 = std::string(255, 'x');

// clang-format off
const CheckCase checkCases[] = {
    {"a clean gallery", {}, {}},
    // ---- What the page would be ----
    {"line 1 does not repeat the control value", {{"g.ctl", "other.ctl\n5\nm\ne\nl\n"}},
     {{"g.ctl", 1, Severity::Error,
       errorText(1, message::controlNameMismatch) + " Line 1 must repeat the control value \"g.ctl\"."}}},
    {"a byte-order mark before the name", {{"g.ctl", "\xEF\xBB\xBF" + header + twoPhotos}},
     {{"g.ctl", 1, Severity::Error,
       errorText(1, message::controlNameMismatch) + " Line 1 must repeat the control value \"g.ctl\"."},
      {"g.ctl", 1, Severity::Warning, "the file begins with a UTF-8 byte-order mark, which becomes part of line 1"}}},
    {"a capacity equal to the photo count", {{"g.ctl", "g.ctl\n2\nmaster.html\nerror.html\naccess.log\n" + twoPhotos}},
     {{"g.ctl", 2, Severity::Error,
       errorText(0, message::tooManyPhotos) + " The capacity on line 2 must be above the number of photos (2 read)."}}},
    {"an absolute control name", {}, {{"/etc/g.ctl", 1, Severity::Error,
       errorText(0, message::iniFileNotFound) +
           " The program refuses a control name that begins with \"/\" or has a \"..\" part."}}, "/etc/g.ctl"},
    {"a control name with a .. part", {}, {{"../g.ctl", 1, Severity::Error,
       errorText(0, message::iniFileNotFound) +
           " The program refuses a control name that begins with \"/\" or has a \"..\" part."}}, "../g.ctl"},
    {"no such control file", {}, {{"none.ctl", 1, Severity::Error,
       errorText(0, message::iniFileNotFound) + " There is no such control file (or it is not a regular file)."}},
     "none.ctl"},
    // The page says only that the line is bad; the report says why.
    {"a bad photo line", {{"g.ctl", header + "t/a.jpg i/a.jpg 2 Label only\n"}},
     {{"g.ctl", 6, Severity::Error, errorText(6, message::badPhotoLine) + " (download 2 has no label)"}}},
    {"a download without its link target", {{"g.ctl", header + "t/a.jpg i/a.jpg 1 Label\n"}},
     {{"g.ctl", 6, Severity::Error, errorText(6, message::badPhotoLine) + " (download 1 has no link target)"}}},
    {"a gallery without photos", {{"g.ctl", header}},
     {{"g.ctl", 6, Severity::Error, errorText(745, message::badParameter) + " The gallery has no photos, so every page fails."}}},
    {"a master template that cannot be opened", {{"master.html", "-"}},
     {{"g.ctl", 3, Severity::Error,
       "the master template \"master.html\" cannot be opened: every page is the fixed fallback page (500)"}}},
    {"a log that is a folder", {{"g.ctl", "g.ctl\n5\nmaster.html\nerror.html\nlogs\n" + twoPhotos}, {"logs/x", ""}},
     {{"g.ctl", 5, Severity::Error, "the log \"logs\" is not a file: every request gets " + errorText(711, message::logUnavailable)}}},
    // ---- What loads but is almost surely not meant ----
    {"a capacity far above the photos", {{"g.ctl", "g.ctl\n5000\nmaster.html\nerror.html\naccess.log\n" + twoPhotos}},
     {{"g.ctl", 2, Severity::Warning, "a capacity of 5000 for 2 photos: a number just above the count is enough"}}},
    {"photo lines after a stray blank line", {{"g.ctl", header + "t/a.jpg i/a.jpg 0\n\nt/b.jpg i/b.jpg 0\nnot a photo\n"}},
     {{"g.ctl", 7, Severity::Warning, "a blank line ends the photo list: the 1 photo line after it, from line 8, is never read"}}},
    {"a line of exactly 1023 characters", {{"g.ctl", header + "t/a.jpg i/a.jpg 0 A" + std::string(1023 - 19, ' ') + "\nt/b.jpg i/b.jpg 0\n"}},
     {{"g.ctl", 6, Severity::Warning,
       "a line of 1023 characters is read as several lines of at most 1023, and later line numbers rise; its last piece is a blank line"},
      {"g.ctl", 7, Severity::Warning, "a blank line ends the photo list: the 1 photo line after it, from line 8, is never read"}}},
    {"a description over 255 characters", {{"g.ctl", header + "t/a.jpg i/a.jpg 0 " + long255 + "yz\n"}},
     {{"g.ctl", 6, Severity::Warning, "the description is longer than 255 characters and is cut to \"" + long255 + "\""}}},
    {"an image that %20 pushes past 255", {{"g.ctl", header + "t/a.jpg \"" + std::string(250, 'i') + "  b\" 0\n"}},
     {{"g.ctl", 6, Severity::Warning,
       "the image is longer than 255 characters once its spaces are written as %20 and is cut to \"" +
           std::string(250, 'i') + "%20\""}}},
    {"a tab between tokens", {{"g.ctl", header + "t/a.jpg\ti/a.jpg 0 A\nt/b.jpg i/b.jpg 0\n"}},
     {{"g.ctl", 6, Severity::Error, errorText(6, message::badPhotoLine) + " (the download count is not a number)"},
      {"g.ctl", 6, Severity::Warning, "a tab is part of a token; tokens are separated by spaces"}}},
    {"a NUL byte", {{"g.ctl", header + std::string("t/a.jpg i/a.jpg 0 A\0B\n", 22)}},
     {{"g.ctl", 6, Severity::Warning, "a NUL byte ends the line there; the rest of it is never read"}}},
    {"a carriage return inside a line", {{"g.ctl", header + "t/a.jpg i/a\r.jpg 0 A\r\n"}},
     {{"g.ctl", 6, Severity::Warning, "a carriage return inside the line is dropped in reading"}}},
    {"a 0x1A inside a line", {{"g.ctl", header + "t/a.jpg i/a.jpg 0 A\x1At/b.jpg i/b.jpg 0\n"}},
     {{"g.ctl", 6, Severity::Warning, "the byte 0x1A ends the line here; what follows it is read as the next line"}}},
    {"an unclosed quote", {{"g.ctl", header + "t/a.jpg i/a.jpg 0 \"A long description\n"}},
     {{"g.ctl", 6, Severity::Warning, "the quote that opens the description is never closed; it runs to the end of the line"}}},
    {"text after the description", {{"g.ctl", header + "t/a.jpg i/a.jpg 0 Colorful flowers\nt/b.jpg i/b.jpg 0 \"Snow\" on  the ridge \n"}},
     {{"g.ctl", 6, Severity::Warning,
       "the text \"flowers\" after the description \"Colorful\" is never read; a description with spaces is written in double quotes"},
      {"g.ctl", 7, Severity::Warning, "the text \"on  the ridge \" after the description \"Snow\" is never read"}}},
    {"a download label with spaces, unquoted", {{"g.ctl", header + "t/a.jpg i/a.jpg 1 Full size i/a.jpg A\n"}},
     {{"g.ctl", 6, Severity::Warning,
       "the text \"A\" after the description \"i/a.jpg\" is never read; a description with spaces is written in double quotes"}}},
    {"a byte to be written as %XX", {{"g.ctl", header + "t/a.jpg i/a#1.jpg 0 A\n"}},
     {{"g.ctl", 6, Severity::Warning, "the image \"i/a#1.jpg\" holds the byte '#', to be written as %23"}}},
    {"the same photo twice", {{"g.ctl", header + "t/a.jpg i/a.jpg 0 A\nt/a.jpg i/a.jpg 0 Again\n"}},
     {{"g.ctl", 7, Severity::Warning, "the same photo as line 6 (thumbnail and image)"}}},
    {"one photo the cover of two albums, and of one album twice",
     {{"g.ctl", header + "t/a.jpg i/a.jpg 1 A ?control=g.ctl 2\nt/a.jpg i/a.jpg 1 B ?control=h.ctl 2\n"
                         "t/a.jpg i/a.jpg 1 C ?control=h.ctl 2\n"},
      {"h.ctl", "x"}},
     {{"g.ctl", 8, Severity::Warning, "the same photo as line 7 (thumbnail and image)"}}},
    {"a reference to a file that is not there", {{"g.ctl", header + "/t/a.jpg /i/a.jpg 0 A\n"}, {"t/a.jpg", "jpeg"}},
     {{"g.ctl", 6, Severity::Warning, "the image \"/i/a.jpg\" names @DIR@/i/a.jpg, which is not there"}}, "g.ctl",
     currentUser(), true},
    {"one file as both templates", {{"g.ctl", "g.ctl\n5\npage.html\npage.html\naccess.log\n" + twoPhotos},
                                     {"page.html", "<p>{result}</p>\n"}},
     {{"g.ctl", 4, Severity::Warning, "the error template \"page.html\" is the same file as the master template"},
      {"page.html", 1, Severity::Warning, "{result} is always empty on the master page"}}},
    {"the master template as log", {{"g.ctl", "g.ctl\n5\nmaster.html\nerror.html\nmaster.html\n" + twoPhotos}},
     {{"g.ctl", 5, Severity::Error,
       "the log \"master.html\" is the same file as the master template, which the program refuses: every request gets " +
           errorText(711, message::logUnavailable)}}},
    {"the control file as master template", {{"g.ctl", "g.ctl\n5\ng.ctl\nerror.html\naccess.log\n" + twoPhotos}},
     {{"g.ctl", 3, Severity::Error,
       "the master template \"g.ctl\" is the same file as the control file, which the program refuses: every page is "
       "the fixed fallback page (500)"}}},
    {"a device other than /dev/null as log", {{"g.ctl", "g.ctl\n5\nmaster.html\nerror.html\n/dev/zero\n" + twoPhotos}},
     {{"g.ctl", 5, Severity::Warning,
       "the log \"/dev/zero\" is a device other than /dev/null: each request's line is written to it and kept in no "
       "file, and a device that refuses the line (such as /dev/full) gives every request " +
           errorText(711, message::logUnavailable)}}},
    {"/dev/null as log", {{"g.ctl", "g.ctl\n5\nmaster.html\nerror.html\n/dev/null\n" + twoPhotos}}, {}},
    {"a log the server's account cannot create", {}, {{"g.ctl", 5, Severity::Warning,
       "the account \"nobody\" cannot create the log \"access.log\" (create it for that account): its requests would get " +
           errorText(711, message::logUnavailable)}}, "g.ctl", "nobody"},
    // A log in a folder of its own, as gallery make names it: the folder is what the account needs.
    {"a log in a folder the server's account can create it in", {{"g.ctl", folderLogHeader + twoPhotos}, {"log/access.log.1", ""}}, {}},
    {"a log in a folder the server's account cannot create it in", {{"g.ctl", folderLogHeader + twoPhotos}, {"log/access.log.1", ""}},
     {{"g.ctl", 5, Severity::Warning,
       "the account \"nobody\" cannot create the log \"log/access.log\" (give that account the folder \"log\"): its requests "
       "would get " + errorText(711, message::logUnavailable)}}, "g.ctl", "nobody"},
    {"a log whose folder is not there", {{"g.ctl", folderLogHeader + twoPhotos}},
     {{"g.ctl", 5, Severity::Error, "the log's folder \"log\" is not there: every request gets " + errorText(711, message::logUnavailable)}}},
    // ---- Line numbers: the loader's in the control file, where a long line or a 0x1A starts a new one ----
    {"a 0x1A and a long line in the control file", {{"g.ctl", "g.ctl\n10\nmaster.html\nerror.html\naccess.log\n"
                                                               "t/a.jpg i/a.jpg 0 A\x1At/b.jpg i/b.jpg 0 B\n" +
                                                               ("t/c.jpg i/c.jpg 0" + std::string(1023 - 17, ' ')) +
                                                               "t/d.jpg i/d.jpg 0 D\nt/a.jpg i/a.jpg 0 again\n"}},
     {{"g.ctl", 6, Severity::Warning, "the byte 0x1A ends the line here; what follows it is read as the next line"},
      {"g.ctl", 8, Severity::Warning, "a line of 1042 characters is read as several lines of at most 1023, and later line numbers rise"},
      {"g.ctl", 10, Severity::Warning, "the same photo as line 6 (thumbnail and image)"}}},
    {"an error after a 0x1A and a long line",
     {{"g.ctl", "g.ctl\n10\nmaster.html\nerror.html\naccess.log\n"
                "t/a.jpg i/a.jpg 0 A\x1At/b.jpg i/b.jpg 0 B\n" +
                    ("t/c.jpg i/c.jpg 0" + std::string(1023 - 17, ' ')) + "t/d.jpg i/d.jpg 0 D\nbad\n"}},
     {{"g.ctl", 6, Severity::Warning, "the byte 0x1A ends the line here; what follows it is read as the next line"},
      {"g.ctl", 8, Severity::Warning, "a line of 1042 characters is read as several lines of at most 1023, and later line numbers rise"},
      {"g.ctl", 10, Severity::Error, errorText(10, message::badPhotoLine) + " (no image after the thumbnail)"}}},
    // ---- Templates ----
    {"template lines as an editor counts them", {{"master.html", std::string(1500, 'x') + "\n" + std::string(2046, 'y') +
                                                                   "\na\x1A{thumb x}\x1A\n" + std::string("c\0d\n", 4) +
                                                                   "{thumbnail 0}\r\n"}},
     {{"master.html", 3, Severity::Warning, "{thumb x}: \"x\" is not a number; 0 is taken instead"},
      {"master.html", 5, Severity::Warning, "{thumbnail 0} is read as the tag {thumb} with the argument \"ail 0\""}}},
    {"a word that starts like a tag", {{"master.html", "<p>{count}</p>\n\n<i>{thumbnail 0}</i>\n"}},
     {{"master.html", 3, Severity::Warning, "{thumbnail 0} is read as the tag {thumb} with the argument \"ail 0\""}}},
    {"a tag name run on", {{"master.html", "{descriptions}\n"}},
     {{"master.html", 1, Severity::Warning, "{descriptions} is read as the tag {description} with the argument \"\""}}},
    {"not a tag but starting like one", {{"master.html", "{selectedphotos} {base 1}\n"}},
     {{"master.html", 1, Severity::Warning, "{selectedphotos} is not a tag, though it starts like one; it is written as it stands"},
      {"master.html", 1, Severity::Warning, "{base 1} is not a tag, though it starts like one; it is written as it stands"}}},
    {"a non-number where a number is read", {{"master.html", "{thumb x} {downloadlink 1}\n"}},
     {{"master.html", 1, Severity::Warning, "{thumb x}: \"x\" is not a number; 0 is taken instead"},
      {"master.html", 1, Severity::Warning, "{downloadlink 1}: \"1\" is not two numbers; 0 is taken instead"}}},
    // Slots 0 to 8 pass, the clip slot 6 among them; a slot past them is always empty.
    {"a download slot no line holds", {{"master.html", "<video src=\"{downloadphoto 0 6}\"></video> {downloadlink 4 8} {downloaddesc 0 9}\n"}},
     {{"master.html", 1, Severity::Warning, "{downloaddesc 0 9} names download 9, which no photo line holds (downloads are 0 to 8); it is always empty"}}},
    {"{result} on the master page and none on the error page", {{"master.html", "{result}\n"}, {"error.html", "<p>sorry</p>\n"}},
     {{"error.html", 1, Severity::Warning, "the error template has no {result}: its pages will not say what went wrong"},
      {"master.html", 1, Severity::Warning, "{result} is always empty on the master page"}}},
};
// clang-format on

TEST(GalleryCheck, EachMistakeWithItsLineAndText) {
    for (const CheckCase& c : checkCases) {
        // The rows share the same assertions, so a failure could not be matched to its row without
        // this label.
        SCOPED_TRACE(c.what);
        // A new folder for each row keeps the files and logs of one case out of the next.
        ScratchDir dir;
        const CheckReport report = runCheck(dir, c);
        // A copy, because the table is const and the paths in it still have to be completed.
        std::vector<Expected> want = c.findings;
        for (Expected& e : want) {
            // "/etc/g.ctl" stays as it is, while "g.ctl" gets the scratch folder in front, since
            // the report names files below the folder it was given.
            if (e.file[0] != '/')
                e.file = dir.path(e.file);
            // Searches again from the start after each replacement until no marker is left; 5 is
            // the length of "@DIR@". The loop ends because the folder's own path does not contain
            // the marker.
            for (std::size_t at; (at = e.text.find("@DIR@")) != std::string::npos;)
                e.text.replace(at, 5, dir.path());
        }
        // An assertion rather than an expectation: the loop below indexes both lists by the same
        // number and would run past the end of a shorter report. The default options print the
        // report as text.
        ASSERT_EQ(report.findings.size(), want.size()) << formatReport(CheckOptions{}, report);
        // Findings are compared position by position, so a change in the order of the report fails
        // here even when the same findings come out.
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(report.findings[i].file, want[i].file);
            EXPECT_EQ(report.findings[i].line, want[i].line);
            EXPECT_EQ(report.findings[i].severity, want[i].severity);
            EXPECT_EQ(report.findings[i].text, want[i].text);
        }
        // The exit status follows the worst finding: 2 if there is an error, 1 if there are only
        // warnings, 0 for an empty report. The row with a tab between tokens has an error and a
        // warning, and so expects 2.
        const bool anyError =
            std::any_of(want.begin(), want.end(), [](const Expected& e) { return e.severity == Severity::Error; });
        EXPECT_EQ(exitStatusOf(report), anyError ? 2 : want.empty() ? 0 : 1);
    }
}

// Compares whole outputs, so the order of the fields, the punctuation and the final newline are
// all pinned. The capacity of 5000 gives a single warning; as the gallery still loads, the JSON
// has a null page beside a warning count of 1.
TEST(GalleryCheck, ReportsAsCompilersDoAndAsJson) {
    ScratchDir dir;
    dir.write("g.ctl", "g.ctl\n5000\nmaster.html\nerror.html\naccess.log\n" + twoPhotos);
    dir.write("master.html", goodMaster);
    dir.write("error.html", goodError);
    CheckOptions options;
    options.control = "g.ctl";
    options.dir = dir.path();
    options.user = currentUser();
    const CheckReport report = checkGallery(options);
    // When there are findings the text form is just their lines, as file, line, severity and text;
    // the summary line appears only for an empty report.
    EXPECT_EQ(formatReport(options, report),
              dir.path("g.ctl") +
                  ":2: warning: a capacity of 5000 for 2 photos: a number just above the count is enough\n");
    // The same report is formatted a second time. The form is chosen when printing, so no new
    // check is needed.
    options.json = true;
    EXPECT_EQ(
        formatReport(options, report),
        "{\"control\":\"g.ctl\",\"photos\":2,\"page\":null,\"errors\":0,\"warnings\":1,\"findings\":[{\"file\":\"" +
            dir.path("g.ctl") +
            "\",\"line\":2,\"severity\":\"warning\",\"text\":\"a capacity of 5000 for 2 photos: a number just above "
            "the count is enough\"}]}\n");

    // Clean: one summary line.
    dir.write("g.ctl", header + twoPhotos);
    // The option is still set from above. The gallery was rewritten just before, so the next
    // statement runs the check anew instead of reusing the report that holds the old warning.
    options.json = false;
    EXPECT_EQ(formatReport(options, checkGallery(options)),
              "g.ctl: 2 photos, the control file, both templates and the log check clean\n");
}

// --dir and --site-root are both named from the folder the check starts in.
TEST(GalleryCheck, ARelativeSiteRootIsFoundFromTheCurrentFolder) {
    ScratchDir dir;
    // The paths begin with "/", so they are resolved against the site root and not against the
    // gallery's folder.
    dir.write("gallery/g.ctl", header + "/t/a.jpg /i/a.jpg 0 A\n");
    dir.write("gallery/master.html", goodMaster);
    dir.write("gallery/error.html", goodError);
    // Only the thumbnail exists below the root, so exactly one finding, for the image, is
    // expected. If the root were looked up from the gallery's folder instead, the thumbnail would
    // be missing too and the count below would be 2.
    dir.write("site/t/a.jpg", "jpeg");
    // The current folder belongs to the whole process, so it is saved here and put back before the
    // later assertions; otherwise the tests that follow would start inside the scratch folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    CheckOptions options;
    options.control = "g.ctl";
    options.dir = "gallery";
    options.siteRoot = "site";
    options.user = currentUser();
    const CheckReport report = checkGallery(options);
    // The check must leave the current folder as it found it. This is an expectation and not an
    // assertion because a failed assertion returns at once and would skip the restoring line
    // below.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir.path()));
    std::filesystem::current_path(previous);

    // The thumbnail is there; the image is named as the owner named the root.
    ASSERT_EQ(report.findings.size(), 1u) << formatReport(options, report);
    // The file is named with the folder as it was given, relative, and not turned into an absolute
    // path.
    EXPECT_EQ(report.findings[0].file, "gallery/g.ctl");
    EXPECT_EQ(report.findings[0].line, 6);
    // The site root as given, "site", followed by the photo's path.
    EXPECT_EQ(report.findings[0].text, "the image \"/i/a.jpg\" names site/i/a.jpg, which is not there");
}

// A small JSON reader, as strict as the format: a control byte inside a
// string, an unknown escape or a missing comma is refused.
struct Json {
    enum class Kind : std::int8_t { Null, Bool, Number, String, Array, Object };
    // Null as the default has two uses: the reader sets nothing for the word null, and a lookup of
    // a missing key can return a plain default value.
    Kind kind = Kind::Null;
    // Only the field that matches the kind is filled; the others keep their defaults, so reading
    // the wrong one gives false, 0 or empty rather than an error.
    bool truth = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // Tells a missing key from a key whose value is null, which at() cannot, because it gives a
    // null value for both.
    bool has(const std::string& key) const { return members.count(key) != 0; }
    // A missing key gives a shared null value instead of throwing, so a test can chain lookups and
    // have the comparison fail with a readable message. Otherwise the reference points into this
    // object and lasts no longer than it does.
    const Json& at(const std::string& key) const {
        static const Json missing;
        const auto found = members.find(key);
        return found != members.end() ? found->second : missing;
    }
};

// A recursive reader with one position shared by its methods. Each read method starts at the first
// character of its value and, on success, leaves the position just behind it. A failure leaves the
// position where it stopped, and nothing resets it, so an object serves for one call of read().
class JsonReader {
public:
    // Keeps a view and not a copy, so the text must outlive the reader. The values read own their
    // strings and do not depend on it.
    explicit JsonReader(std::string_view text) : text_(text) {}

    // The whole text as one value, or nothing.
    std::optional<Json> read() {
        Json value;
        if (!readValue(&value))
            return std::nullopt;
        // The report ends with a newline, so space after the value is allowed. Anything else left
        // over refuses the whole text, as in {"a":1}x.
        skipSpace();
        return at_ == text_.size() ? std::optional<Json>(value) : std::nullopt;
    }

private:
    void skipSpace() {
        // strchr also finds the terminating NUL of its list, so without the last test a NUL byte
        // in the text would pass as space.
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr && text_[at_] != 0)
            ++at_;
    }
    // Space before the character is consumed even when the character is not there. That does no
    // harm, because space has no meaning at the places where this is called.
    bool take(char c) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Near the end of the text substr returns what is left, so "nul" simply differs from "null".
    // What follows the word is not looked at: in "nullx" the x is left for the caller to refuse.
    bool takeWord(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }
    // The first character decides the kind. The caller must pass a fresh value, since null sets
    // nothing and strings are appended to what is there.
    bool readValue(Json* value) {
        skipSpace();
        if (at_ >= text_.size())
            return false;
        const char c = text_[at_];
        if (c == '{')
            return readObject(value);
        if (c == '[')
            return readArray(value);
        if (c == '"') {
            value->kind = Json::Kind::String;
            return readString(&value->text);
        }
        if (takeWord("null"))
            return true;
        if (takeWord("true") || takeWord("false")) {
            value->kind = Json::Kind::Bool;
            // The position is already behind the word, so these are its last two letters: "true"
            // ends in "ue" and "false" in "se".
            value->truth = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
            return true;
        }
        // Whatever matched nothing above ends up here, including a stray "]" or "}", and is
        // refused for having no digit.
        return readNumber(value);
    }
    bool readObject(Json* value) {
        value->kind = Json::Kind::Object;
        ++at_;
        // The empty object is settled before the loop. Inside it a key is required, so a comma
        // just before the closing brace is refused.
        if (take('}'))
            return true;
        do {
            // readString skips one character without looking at it, so the space must be gone and
            // the quote confirmed first.
            skipSpace();
            std::string key;
            // New in each round, so nothing of the previous member carries over into the next.
            Json member;
            // The parts are tried in this order and the first failure stops the rest: {"a" 1} ends
            // at the missing colon, before its value is read.
            if (at_ >= text_.size() || text_[at_] != '"' || !readString(&key) || !take(':') || !readValue(&member))
                return false;
            // If a key is repeated, the last value wins.
            value->members[key] = member;
        } while (take(','));
        // Without a comma the only thing allowed is the closing brace, so an object cut short,
        // such as {"a":1, fails here.
        return take('}');
    }
    bool readArray(Json* value) {
        value->kind = Json::Kind::Array;
        ++at_;
        if (take(']'))
            return true;
        do {
            Json item;
            // This also refuses a comma before the closing bracket: in [1,] the bracket reaches
            // readNumber, which finds no digit.
            if (!readValue(&item))
                return false;
            value->items.push_back(item);
        } while (take(','));
        // In [1 2] no comma follows the 1, so the loop ends and the 2 is found where the bracket
        // should be.
        return take(']');
    }
    bool readString(std::string* out) {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not negative where char
            // is signed. They would then count as below 0x20 and be refused.
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\') {
                *out += static_cast<char>(c);
                continue;
            }
            // A backslash as the last character has nothing to escape.
            if (at_ >= text_.size())
                return false;
            const char escape = text_[at_++];
            // The two strings run in parallel: the letter's place in the first gives the byte in
            // the second. "n" is at place 5, where the second has a newline. An addition must go
            // into both at the same place.
            const char* const simple = "\"\\/bfnrt";
            const char* const meant = "\"\\/\b\f\n\r\t";
            // A NUL after the backslash would match the terminator of the list, hence the second
            // condition.
            if (const char* found = std::strchr(simple, escape); found != nullptr && escape != 0) {
                *out += meant[found - simple];
                continue;
            }
            // All four hex digits must still be there, because the loop below reads them without
            // checking for the end.
            if (escape != 'u' || at_ + 4 > text_.size())
                return false;
            unsigned code = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = text_[at_++];
                const int digit = h >= '0' && h <= '9'   ? h - '0'
                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                         : -1;
                if (digit < 0)
                    return false;
                // Each digit moves the earlier ones up by four bits: 001f gives 0, 0, 1 and then 1
                // * 16 + 15 = 31.
                code = code * 16 + static_cast<unsigned>(digit);
            }
            // From 0x80 on a code would need more than one byte in UTF-8, while the line below
            // appends exactly one.
            if (code >= 0x80)
                return false;  // the report escapes only control bytes
            *out += static_cast<char>(code);
        }
        // The text ended before the closing quote.
        return false;
    }
    // Reads an optional minus and decimal digits, nothing more. In 1.5 it stops after the 1, and
    // the caller then refuses the point. That is enough for the report's counts and line numbers.
    bool readNumber(Json* value) {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-')
            ++at_;
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        // Refuses a lone minus as well, because the digits are counted from behind the sign.
        if (at_ == digits)
            return false;
        value->kind = Json::Kind::Number;
        value->number = std::stod(std::string(text_.substr(start, at_ - start)));
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

TEST(JsonReader, RefusesWhatIsNotJson) {
    // The tests below trust this reader to reject malformed reports, so it is tested first. The
    // texts break one rule each: a missing brace, colon or comma, a raw control byte, an unknown
    // escape, trailing text and a cut word.
    for (const char* text : {"{\"a\":1", "{\"a\" 1}", "[1 2]", "\"a\x01\"", "\"\\q\"", "{\"a\":1}x", "nul"})
        EXPECT_FALSE(JsonReader(text).read().has_value()) << text;
    // In a raw literal the backslashes are JSON's own, so the third item is x, a quote, a
    // backslash and the byte 0x01. The value is kept in a variable because at() returns references
    // into it.
    const std::optional<Json> value = JsonReader(R"({"a":[1,-2,"x\"\\\u0001"],"b":null,"c":true})").read();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->at("a").items.at(2).text, "x\"\\\x01");
    EXPECT_EQ(value->at("a").items.at(1).number, -2);
    EXPECT_TRUE(value->at("c").truth);
}

// The JSON report holds what the text report does, whatever bytes its texts
// hold: read back, every field is the report's own.
TEST(GalleryCheck, JsonReportsReadBackAsTheReport) {
    struct Case {
        const char* what;
        std::string control;
        std::string controlText;
        std::string cause;  // what the page object says of a refused photo line
    };
    const std::string weirdName = "q\"b\\s\x01\x1f.ctl";
    const Case cases[] = {
        {"a control name with a quote, a backslash and control bytes", weirdName, "other.ctl\n5\n", ""},
        {"warnings quoting a quote and a backslash", "g.ctl",
         header + "t/a.jpg i/a.jpg 0 \"say \\\"hi\\\"\" and \\ more\nt/b.jpg i/b#\\.jpg 0\n", ""},
        {"a refused photo line", "g.ctl", header + "t/a.jpg i/a.jpg 2 \"Full \\\"size\\\"\" u.jpg\n",
         "download 2 has no label"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // The control file is written under the case's own name, so the odd bytes are part of a
        // real file name.
        dir.write(c.control, c.controlText);
        dir.write("master.html", goodMaster);
        dir.write("error.html", goodError);
        CheckOptions options;
        options.control = c.control;
        options.dir = dir.path();
        options.user = currentUser();
        options.json = true;
        const CheckReport report = checkGallery(options);
        // With no findings the loop below would compare nothing and the case would pass without
        // testing any text.
        ASSERT_FALSE(report.findings.empty());
        const std::string json = formatReport(options, report);

        const std::optional<Json> read = JsonReader(json).read();
        ASSERT_TRUE(read.has_value()) << json;
        EXPECT_EQ(read->at("control").text, c.control);
        EXPECT_EQ(read->at("photos").number, report.photoCount);
        EXPECT_EQ(read->at("errors").number, report.errors);
        EXPECT_EQ(read->at("warnings").number, report.warnings);
        const std::vector<Json>& findings = read->at("findings").items;
        // The loop indexes both lists, so their lengths must agree before it starts.
        ASSERT_EQ(findings.size(), report.findings.size());
        for (std::size_t i = 0; i < findings.size(); ++i) {
            EXPECT_EQ(findings[i].at("file").text, report.findings[i].file);
            EXPECT_EQ(findings[i].at("line").number, report.findings[i].line);
            EXPECT_EQ(findings[i].at("severity").text,
                      report.findings[i].severity == Severity::Error ? "error" : "warning");
            EXPECT_EQ(findings[i].at("text").text, report.findings[i].text);
        }
        const Json& page = read->at("page");
        // The page is an object exactly when the report predicts a failure, and null when the
        // gallery loads. This is an assertion because the lines below read the failure.
        ASSERT_EQ(page.kind == Json::Kind::Object, report.failure.has_value());
        if (!report.failure)
            continue;
        // The page's own message, exactly; the cause stands beside it.
        EXPECT_EQ(page.at("message").text, std::string(errorMessage(*report.failure->code)));
        // With no cause the key is left out altogether rather than written as an empty string;
        // has() is needed to see the difference.
        EXPECT_EQ(page.has("cause"), !c.cause.empty());
        // Holds for both situations: a missing key reads as an empty text, which equals the case's
        // empty cause.
        EXPECT_EQ(page.at("cause").text, c.cause);
        EXPECT_EQ(report.failure->cause, c.cause);
    }
}

TEST(GalleryCheck, TheExampleGalleryChecksClean) {
    CheckOptions options;
    options.control = "gallery.ctl";
    options.dir = std::string(GALLERY_SOURCE_DIR) + "/examples/gallery";
    // The example's own folder serves as the site's "/", so a photo path that begins with "/" is
    // looked up among the example's files.
    options.siteRoot = options.dir;
    options.user = currentUser();
    const CheckReport report = checkGallery(options);
    EXPECT_TRUE(report.findings.empty()) << formatReport(options, report);
    // Shows that the photo list was really read to its end, which an empty list of findings alone
    // does not. Adding a photo to the example means changing this number.
    EXPECT_EQ(report.photoCount, 12);
}

// The check's prediction against what gallery.cgi answers, on control files
// of the black-box tables: the status line, and the error text the page
// shows (from the error template or the fallback page).
TEST(GalleryCheck, PredictsThePageGalleryCgiGives) {
    const std::string rest = "master.html\nerror.html\naccess.log\n";
    // Each pair is the control value requested and the content of g.ctl. The two need not match:
    // missing.ctl and ../g.ctl ask for a name other than the file that is written.
    const std::vector<std::pair<std::string, std::string>> fixtures = {
        {"g.ctl", cgi::controlHeader() + cgi::fivePhotoLines()},
        {"g.ctl", cgi::pagingControlFile()},
        {"g.ctl", ""},
        {"g.ctl", cgi::controlHeader("other.ctl")},
        {"g.ctl", cgi::controlHeader("g.ctl.old")},
        {"g.ctl", "g.ctl\n0\n" + rest},
        {"g.ctl", "g.ctl\nten\n" + rest},
        {"g.ctl", "g.ctl\n08\n" + rest},
        {"g.ctl", "g.ctl\n2147483647\n" + rest},
        {"g.ctl", "g.ctl\n10\n\nerror.html\naccess.log\n"},
        {"g.ctl", "g.ctl\n10\nmaster.html\n"},
        {"g.ctl", "g.ctl\n10\nmaster.html\nerror.html\n"},
        {"g.ctl", cgi::controlHeader() + "t/0.jpg\n"},
        {"g.ctl", cgi::controlHeader() + "t/0.jpg i/0.jpg 10\n"},
        {"g.ctl", cgi::controlHeader("g.ctl", "3") + "a b 0\nc d 0\ne f 0\n"},
        {"g.ctl", cgi::controlHeader()},
        {"g.ctl", cgi::controlHeader() + "   \nt/0.jpg i/0.jpg 0\n"},
        {"missing.ctl", cgi::controlHeader()},
        {"g.ctl", "g.ctl\n10\nmaster.html\nerror.html\nmaster.html\n" + cgi::fivePhotoLines()},
        {"g.ctl", "g.ctl\n10\nmaster.html\nerror.html\nerror.html\n" + cgi::fivePhotoLines()},
        {"g.ctl", "g.ctl\n10\nmaster.html\nerror.html\ng.ctl\n" + cgi::fivePhotoLines()},
        {"g.ctl", "g.ctl\n10\ng.ctl\nerror.html\naccess.log\n" + cgi::fivePhotoLines()},
        {"../g.ctl", cgi::controlHeader()},
    };
    for (const auto& [control, content] : fixtures) {
        // Nearly all rows ask for g.ctl, so the start of the content is needed to tell them apart
        // in a failure.
        SCOPED_TRACE(control + " holding " + cgi::visible(content.substr(0, 60)));
        ScratchDir dir;
        dir.write("g.ctl", content);
        dir.write("master.html", "page {base}\n");
        dir.write("error.html", cgi::errorTemplate);
        // The program answers first and the check then looks at the same folder, so both judge the
        // same files.
        const cgi::CgiResponse response = cgi::runCgi(dir.path(), cgi::getRequest("control=" + control));
        CheckOptions options;
        options.control = control;
        options.dir = dir.path();
        options.user = currentUser();
        const CheckReport report = checkGallery(options);

        // rfind from position 0 tests only the beginning of the output. A page that succeeds does
        // not start with a status line, so its presence marks a failure.
        const bool failed = response.out.rfind("Status: ", 0) == 0;
        // Works both ways: a failure the check missed and a failure it only imagined both stop the
        // test here. The output and the report are printed together to show which one it was.
        ASSERT_EQ(report.failure.has_value(), failed) << response.out << formatReport(options, report);
        if (!failed)
            continue;
        // 8 is the length of "Status: ". As many characters are compared as the predicted status
        // has, so the rest of the output does not matter.
        EXPECT_EQ(response.out.substr(8, report.failure->status.size()), report.failure->status);
        // The code is optional and must be tested before it is read further down.
        if (!report.failure->code.has_value()) {
            // A master template that cannot be used: the fallback page with no error text.
            EXPECT_TRUE(report.failure->fallback);
            EXPECT_NE(response.out.find("Raw message is: <P>"), std::string::npos) << response.out;
            continue;
        }
        // Builds the message from the predicted number and code, the way the table's expectations
        // do, and looks for it whole in the page. A wrong line number in the prediction therefore
        // fails too.
        const std::string text = errorText(report.failure->detail, errorMessage(*report.failure->code));
        EXPECT_NE(response.out.find(text), std::string::npos) << response.out;
        // Compares two truths, so the phrase of the fallback page must be present when the check
        // predicts that page and absent when it predicts the error template.
        EXPECT_EQ(response.out.find("Unable to open source file") != std::string::npos, report.failure->fallback);
    }
}

}  // namespace
