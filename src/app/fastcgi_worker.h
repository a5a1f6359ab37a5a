// gallery.cgi as a resident FastCGI responder: started with a listening
// socket as standard input (by a web server or a spawner), it serves one
// request after another through the very same request flow.
#pragma once

// Whether standard input is a listening socket rather than a CGI request.
bool startedAsFastCgiWorker();

// Accepts and serves requests until SIGTERM, which lets the request in hand
// finish first. Returns the exit status.
[[nodiscard]] int serveFastCgiRequests();
