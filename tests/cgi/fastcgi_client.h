// The black-box tests through a resident FastCGI worker: with
// GALLERY_TEST_MODE=fastcgi, runCgi hands each request to a long-lived
// gallery.cgi started on a listening socket in the request's working
// directory, one worker per directory, reused by every later request there.
// With GALLERY_TEST_MODE=workers the same requests go to a pool of four
// workers that socket activation started (`gallery.cgi --workers 4`); with
// GALLERY_TEST_MODE=cgi-fcgi to one worker that `cgi-fcgi -start` started.
#pragma once

#include <chrono>
#include <set>
#include <string>

#include "cgi/cgi_harness.h"

namespace cgi {

// Whether the tests run through FastCGI workers (one, or a pool).
bool fastCgiMode();
// Whether they run through the pool, whose standard input is /dev/null.
bool workerPoolMode();
// Whether each worker is started by libfcgi's own starter (GALLERY_TEST_MODE
// =cgi-fcgi), which leaves its standard output and error closed.
bool starterMode();

// One request to the worker of `workDir` (started at the first request).
CgiResponse runFastCgi(const std::string& workDir, const CgiRequest& request, std::chrono::milliseconds timeout);

// One request over the FastCGI socket at `socketPath`, as a web server sends
// it: the connection retried while the socket is not yet listening, the
// reply taken apart within `timeout`.
CgiResponse fastCgiRequestOn(const std::string& socketPath, const CgiRequest& request,
                             std::chrono::milliseconds timeout = defaultTimeout);

// The records of `request` as a web server sends them; with `keepConnection`
// the first asks the worker to keep the connection for further requests
// (FCGI_KEEP_CONN).
std::string fastCgiRecords(const CgiRequest& request, bool keepConnection = false);

// Takes the whole records at the front of `received` into `response` and
// erases them; true when one of them ended the request.
bool takeFastCgiRecords(std::string& received, CgiResponse* response);

// The live processes whose parent is `parent`, from /proc.
std::set<int> childrenOf(int parent);

// The worker process of `workDir` (the pool's first process in a pool), or
// -1 when none has been started.
int fastCgiWorkerPid(const std::string& workDir);

}  // namespace cgi
