// A pool of resident workers on one listening socket: `gallery.cgi
// --workers N`. The first process only keeps the pool: it starts N workers,
// starts a new one for each that dies, and on SIGTERM passes the signal on,
// so that each finishes its request in hand, then exits once all have.
#pragma once

constexpr int workerCountMax = 256;

// Runs the pool until SIGTERM or SIGINT; returns the exit status (0 after a
// clean stop, 1 when no worker could be started).
[[nodiscard]] int runWorkerPool(int listening, int workerCount);
