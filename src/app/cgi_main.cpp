// gallery.cgi: one request per process as a web server runs a CGI program,
// or one request after another as a FastCGI responder.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/fastcgi_worker.h"
#include "request/request_flow.h"
#include "support/version.h"

namespace {

constexpr char usageText[] =
    "Usage: gallery.cgi [--help | --version]\n"
    "\n"
    "Writes the pages of a photo gallery. A web server runs it as a CGI program,\n"
    "one process per request; the request names a gallery by its control file.\n"
    "\n"
    "Form fields (GET query string or POST form body):\n"
    "  control   the gallery's control file, relative to the program's directory\n"
    "  base      first photo of the page, counted from 0\n"
    "  length    photos on the page\n"
    "  selected  the selected photo, counted from base\n"
    "\n"
    "The control file, the template tags and how to deploy the program are\n"
    "described in README.md at the top of the source tree.\n";

// Run by hand: the words are the user's. A server's words are those of an
// "isindex" query, which the request flow ignores.
int answerCommandLine(const char* word) {
    if (std::strcmp(word, "--help") == 0) {
        std::fputs(usageText, stdout);
        return 0;
    }
    if (std::strcmp(word, "--version") == 0) {
        std::printf("gallery.cgi %s\n", versionText);
        return 0;
    }
    std::fputs(usageText, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (startedAsFastCgiWorker())
        return serveFastCgiRequests();
    if (argc > 1 && std::getenv("REQUEST_METHOD") == nullptr)
        return answerCommandLine(argv[1]);
    return runRequest();
}
