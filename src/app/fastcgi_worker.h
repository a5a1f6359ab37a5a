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

// For a worker that a server starts itself: the worker ends once that
// server has ended and the listening socket's name is gone with it, as a
// server removes the sockets of its workers as it stops. A stop signal lost
// while the worker was starting (sent before it could take it) then leaves
// no worker behind, in `accept` on a socket nothing can reach. One whose
// socket keeps its name serves on, as a spawner's workers do once the
// spawner has exited. Nothing for a socket without an absolute name. Asked
// while the worker waits for a connection, once a second; false when the
// name is gone already, and the worker has nothing to serve.
[[nodiscard]] bool followServer(int listening);

// Accepts and serves requests on `listening` until SIGTERM, which lets the
// request in hand finish first. Returns the exit status.
[[nodiscard]] int serveFastCgiRequests(int listening);
