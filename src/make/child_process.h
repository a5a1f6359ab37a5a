// Running the video tools as child processes: an argument vector, never a
// shell, with what they print taken in as they print it, and never for
// longer than a time limit.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ChildResult {
    int status = -1;        // the exit status; -1 when it could not start or was killed
    std::string output;     // standard output, unless a line handler took it
    std::string errors;     // standard error, its last 16 KiB
    std::string failure;    // why it could not start or was stopped; "" when it ran to its end
    bool timedOut = false;  // stopped at its time limit
};

// Runs `argv` (argv[0] found on PATH) with standard input from /dev/null
// and waits for it, for `limit` at most: a child still running then (a
// tool waiting on a live stream, say) is killed and reaped, and `failure`
// says so. Each line of its standard output goes to `onLine` when one is
// given, else into `output`. While it runs, a run stopped by SIGINT,
// SIGTERM or SIGHUP kills it before removing its parts (startPartCleanup).
ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                     const std::function<void(std::string_view)>& onLine = nullptr);

// A time limit as the owner reads it: "800 ms", "15 s", "12 min", "3 h 20 min".
std::string limitText(std::chrono::milliseconds limit);

// Whether `program` is an executable file on PATH.
bool isOnPath(const std::string& program);
