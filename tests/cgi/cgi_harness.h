// Runs the built gallery.cgi the way a web server does: one process per
// request, with only the CGI variables of the request in its environment, the
// body on standard input and a working directory that holds the gallery.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/expected_texts.h"
#include "common/scratch_dir.h"

namespace cgi {

// A CGI variable the request leaves unset stays absent from the environment;
// an empty string is a variable that is present and empty.
struct CgiRequest {
    std::optional<std::string> method;         // REQUEST_METHOD
    std::optional<std::string> contentType;    // CONTENT_TYPE
    std::optional<std::string> contentLength;  // CONTENT_LENGTH
    std::optional<std::string> queryString;    // QUERY_STRING
    std::optional<std::string> remoteAddr;     // REMOTE_ADDR
    std::optional<std::string> scriptName;     // SCRIPT_NAME
    std::string body;                          // written to standard input
    bool bodyInFile = false;                   // standard input a regular file holding the body, as a
                                               // server that spools large bodies gives it
    std::vector<std::string> arguments;        // the command line after the program's name
    // How the process is started, beyond what a request carries; any of
    // these makes the request a process of its own in every test mode.
    bool closeStandardOutput = false;   // descriptor 1 closed, as some spawners leave it
    bool closeStandardError = false;    // descriptor 2 closed
    std::string standardErrorFile;      // descriptor 2 appending to this file (in the gallery)
    std::optional<long> fileSizeLimit;  // RLIMIT_FSIZE in bytes: a write past it comes up short
    // Variables the server sets for the program beyond the request's own
    // ("NAME=value"), as SetEnv or setenv do.
    std::vector<std::string> serverEnvironment;
};

// Whether the request asks for a start that only a process of its own gives.
bool startsItsOwnProcess(const CgiRequest& request);

// The CGI variables the request sets, name and value, in a fixed order.
std::vector<std::pair<std::string, std::string>> cgiVariables(const CgiRequest& request);

// "GET" with the query string, a remote address and a script name.
CgiRequest getRequest(std::string query);
// "POST" of a form body; CONTENT_LENGTH is the body's size.
CgiRequest postRequest(std::string body);

struct CgiResponse {
    std::string out;        // every byte written to standard output
    std::string err;        // standard error, for failure messages
    int exitStatus = -1;    // -1 unless the process exited normally
    int termSignal = 0;     // the signal that ended it, if one did
    bool timedOut = false;  // killed by the guard
    double seconds = 0;     // wall time from start to exit
};

constexpr std::chrono::milliseconds defaultTimeout{20000};

// Runs one request with `workDir` as its working directory.
CgiResponse runCgi(const std::string& workDir, const CgiRequest& request,
                   std::chrono::milliseconds timeout = defaultTimeout);

// Starts every request at once (one thread each) and waits for all of them;
// the responses come back in the order of the requests.
std::vector<CgiResponse> runCgiConcurrently(const std::vector<std::pair<std::string, CgiRequest>>& requests,
                                            std::chrono::milliseconds timeout = defaultTimeout);

// The gallery's directory for a request: a fresh temporary directory.
using GalleryDir = ScratchDir;

// The fixed texts of the program.
using namespace expected;

// Lines of a log, each with its newline; a last piece without one is kept
// as it is so that a missing line end shows up.
std::vector<std::string> splitLines(const std::string& text);

// Checks one access-log line: remote address, one space, the date-time stamp,
// one space, the self URL and the newline.
::testing::AssertionResult isLogLine(const std::string& line, std::string_view remoteAddress,
                                     std::string_view selfUrl);
// Only the shape: a stamp after the address, something after it, one newline.
::testing::AssertionResult isWellFormedLogLine(const std::string& line);

// Exit status 0 or 1, no signal, no timeout, and standard output that begins
// with the header and holds no second one.
::testing::AssertionResult isCleanResponse(const CgiResponse& response);

// For failure messages: the bytes with control characters made visible.
std::string visible(std::string_view bytes);

}  // namespace cgi
