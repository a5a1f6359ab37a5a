/*
 * Builds the input and expected output of the gallery tests and runs requests against them. The
 * text builders return strings, writeGallery puts a control text and two templates into a
 * directory, and runClean sends one request there. Both serveGallery forms chain these steps, so
 * the files exist before the program starts. Nothing is kept between calls beyond what lies in the
 * directory.
 */
#include "cgi/cgi_fixtures.h"

namespace cgi {

std::string joinLines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string formPairs(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text.append("p").append(n).append("=").append(n).append("&");
    }
    return text;
}

// maxPhotos is text, not a number, so a test can pass a spelling such as "0x3". The five lines
// here make the first photo line number 6.
std::string controlHeader(std::string_view name, std::string_view maxPhotos) {
    return joinLines({name, maxPhotos, "master.html", "error.html", "access.log"});
}

// Fills in the placeholders of errorTemplate by hand, so a change to that template has to be made
// here too.
std::string errorPage(int detail, std::string_view message, int count, int base) {
    return failureHeader(statusOf(message)) + "<p>Error: " + errorText(detail, message) +
           "</p>\ncount=" + std::to_string(count) + " base=" + std::to_string(base) + "\n";
}

// photo  thumbnail     image         downloads (label -> target)                  description
//   0    t/0.jpg       i/0.jpg       Full size -> d/0.jpg, Small -> d/0%20small.jpg First photo
//   1    t/1%20a.jpg   i/1%20a.jpg   Big one -> d/1%20a.jpg                       Second <b>photo</b>
//   2    t/2.jpg       i/2.jpg       -                                            Third (unquoted: one word)
//   3    t/3.jpg       i/3.jpg       -                                            (none)
//   4    t/4.jpg       i/4.jpg       -                                            Fifth "quoted" photo
// A blank line ends the list; the line after it is never read.
std::string fivePhotoLines() {
    return joinLines({
        R"(t/0.jpg i/0.jpg 2 "Full size" d/0.jpg Small "d/0 small.jpg" "First photo")",
        R"(  "t/1 a.jpg" "i/1 a.jpg" 1 "Big one" "d/1 a.jpg" "Second <b>photo</b>")",
        R"(t/2.jpg i/2.jpg 0 Third photo)",
        R"(t/3.jpg i/3.jpg 0)",
        R"(t/4.jpg i/4.jpg 0 "Fifth \"quoted\" photo" trailing words)",
        "",
        "not a photo line {at all}",
    });
}

// The table size of 26 is one above the 25 photos, because a table that gets filled ends in the
// error page.
std::string pagingControlFile() {
    std::string text = controlHeader("g.ctl", "26");
    for (int k = 0; k < 25; ++k) {
        const std::string n = std::to_string(k);
        text += "t/" + n + ".jpg i/" + n + ".jpg 0 d" + n + "\n";
    }
    return text;
}

void writeGallery(const GalleryDir& dir, std::string_view control, std::string_view master,
                  const std::string& controlName) {
    dir.write(controlName, control);
    dir.write("master.html", master);
    dir.write("error.html", errorTemplate);
}

::testing::AssertionResult tookAsLongAs(const CgiResponse& response, Wait wait) {
    const bool fits =
        wait == Wait::Retry ? response.seconds >= 4.9 && response.seconds < 6.5 : response.seconds < 2.0;
    if (fits)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "took " << response.seconds << " s, " << (wait == Wait::Retry ? "not 4.9 to 6.5 s" : "not under 2 s");
}

// EXPECT lets the test go on after an unclean response, so the caller's own checks still run and
// report.
CgiResponse runClean(const GalleryDir& dir, const CgiRequest& request) {
    CgiResponse response = runCgi(dir.path(), request);
    EXPECT_TRUE(isCleanResponse(response));
    return response;
}

CgiResponse serveGallery(const GalleryDir& dir, std::string_view control, std::string_view master,
                         const CgiRequest& request, const std::string& controlName) {
    writeGallery(dir, control, master, controlName);
    return runClean(dir, request);
}

CgiResponse serveGallery(std::string_view control, std::string_view master, const CgiRequest& request,
                         const std::string& controlName) {
    // The directory is local to this call, so the caller cannot look at files such as access.log
    // afterwards.
    GalleryDir dir;
    return serveGallery(dir, control, master, request, controlName);
}

}  // namespace cgi
