// gallery.cgi as a resident FastCGI responder: started with a listening
// socket (as standard input by a web server or a spawner, or as descriptor 3
// by socket activation), it serves one request after another through the
// very same request flow.
#pragma once

// The listening socket the program was started with: standard input when it
// is one; else, for a program started without a request (no REQUEST_METHOD),
// the first socket that socket activation passes (LISTEN_PID naming this
// process, LISTEN_FDS at least 1, descriptor 3 listening). -1 for a CGI
// request.
[[nodiscard]] int listeningSocket();

// Accepts and serves requests on `listening` until SIGTERM, which lets the
// request in hand finish first. Returns the exit status.
[[nodiscard]] int serveFastCgiRequests(int listening);
