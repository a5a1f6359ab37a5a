// gallery.cgi: one request per process as a web server runs a CGI program,
// or one request after another as a FastCGI responder (or a pool of them).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/fastcgi_worker.h"
#include "app/worker_pool.h"
#include "render/error_page.h"
#include "request/request_flow.h"
#include "support/platform.h"
#include "support/version.h"

namespace {

constexpr char usageText[] =
    "Usage: gallery.cgi [--help | --version]\n"
    "       gallery.cgi [--workers N]   (started with a listening socket)\n"
    "\n"
    "Writes the pages of a photo gallery. A web server runs it as a CGI program,\n"
    "one process per request; the request names a gallery by its control file.\n"
    "Started with a listening socket instead (as standard input, or by socket\n"
    "activation), it is a resident FastCGI worker serving one request after\n"
    "another.\n"
    "\n"
    "Options:\n"
    "  --help       say how the program is used\n"
    "  --version    print the version\n"
    "  --workers N  with a listening socket: keep a pool of N workers (1 to 256) on it\n"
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

// A worker's words: none, or --workers N. A server that hands over a
// listening socket names no request, so these are always the owner's.
int serveSocket(int listening, int argc, char** argv) {
    if (argc == 1)
        return followServer(listening) ? serveFastCgiRequests(listening) : 0;
    if (argc == 3 && std::strcmp(argv[1], "--workers") == 0) {
        char* end = nullptr;
        const long count = std::strtol(argv[2], &end, 10);
        if (*argv[2] != 0 && *end == 0 && count >= 1 && count <= workerCountMax)
            return runWorkerPool(listening, static_cast<int>(count));
        std::fprintf(stderr, "gallery.cgi: --workers takes a number from 1 to %d\n", workerCountMax);
        return 2;
    }
    return answerCommandLine(argv[1]);
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: a descriptor of 0 to 2 that the starter left closed
    // would be the next file opened, a control file then taken for standard
    // error and refused, or a log that the page is written into.
    if (platformSettleStandardDescriptors() != 0) {
        std::fputs("gallery.cgi: /dev/null cannot be opened\n", stderr);
        return 1;
    }
    // The process's environment: a worker's at its start, a CGI request's
    // as the server set it (SetEnv, setenv), which no visitor's header reaches.
    useServerErrorTemplate();
    const int listening = listeningSocket();
    if (listening >= 0)
        return serveSocket(listening, argc, argv);
    if (argc > 1 && std::getenv("REQUEST_METHOD") == nullptr)
        return answerCommandLine(argv[1]);
    return runRequest();
}
