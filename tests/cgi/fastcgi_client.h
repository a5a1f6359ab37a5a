// The black-box tests through a resident FastCGI worker: with
// GALLERY_TEST_MODE=fastcgi, runCgi hands each request to a long-lived
// gallery.cgi started on a listening socket in the request's working
// directory, one worker per directory, reused by every later request there.
#pragma once

#include <chrono>
#include <string>

#include "cgi/cgi_harness.h"

namespace cgi {

// Whether the tests run through FastCGI workers.
bool fastCgiMode();

// One request to the worker of `workDir` (started at the first request).
CgiResponse runFastCgi(const std::string& workDir, const CgiRequest& request, std::chrono::milliseconds timeout);

// The worker process of `workDir`, or -1 when none has been started.
int fastCgiWorkerPid(const std::string& workDir);

}  // namespace cgi
