// Galleries on disk for the black-box tests: control files, templates and
// the pages and error texts the program is expected to write for them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "cgi/cgi_harness.h"
#include "support/version.h"

namespace cgi {

// Each line followed by a newline.
std::string joinLines(std::initializer_list<std::string_view> lines);

// "p0=0&p1=1&...": `count` pairs, each followed by an ampersand.
std::string formPairs(int count);

// Lines 1 to 5 of a control file naming master.html, error.html and access.log.
std::string controlHeader(std::string_view name = "g.ctl", std::string_view maxPhotos = "10");

// The error template of every test gallery, and the page it gives.
inline constexpr std::string_view errorTemplate = "<p>Error: {result}</p>\ncount={count} base={base}\n";
std::string errorPage(int detail, std::string_view message, int count, int base);

// Five photos with downloads, quoting and spaces; see the .cpp for the table.
std::string fivePhotoLines();

// Twenty-five photos "t/k.jpg i/k.jpg 0 dk" in a table of 26.
std::string pagingControlFile();
// One line of paging values and the selected photo.
inline constexpr std::string_view pagingTemplate =
    "b={base} l={length} s={selected} f={first} la={last} n={next} p={prev} c={count} sp={selectedphoto}\n";

// Writes g.ctl (or `controlName`) with `control`, master.html with `master`
// and error.html with the error template.
void writeGallery(const GalleryDir& dir, std::string_view control, std::string_view master,
                  const std::string& controlName = "g.ctl");

// How long a reply may take: one without a retry comes well within two
// seconds; one that waits out the 5000 ms retry takes 4.9 to 6.5 (slack for a
// coarse clock and a busy machine).
enum class Wait { None, Retry };
::testing::AssertionResult tookAsLongAs(const CgiResponse& response, Wait wait);

// Runs one request on a gallery already written in `dir` and checks that the
// response is clean (see isCleanResponse).
CgiResponse runClean(const GalleryDir& dir, const CgiRequest& request);

// Writes the gallery into `dir` (as writeGallery does), then runClean.
CgiResponse serveGallery(const GalleryDir& dir, std::string_view control, std::string_view master,
                         const CgiRequest& request, const std::string& controlName = "g.ctl");

// The same in a fresh directory of its own, for cases that look only at the
// response.
CgiResponse serveGallery(std::string_view control, std::string_view master, const CgiRequest& request,
                         const std::string& controlName = "g.ctl");

}  // namespace cgi
