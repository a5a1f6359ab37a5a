// Running the video tools as child processes: an argument vector, never a
// shell, with what they print taken in as they print it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ChildResult {
    int status = -1;      // the exit status; -1 when it could not start or was killed
    std::string output;   // standard output, unless a line handler took it
    std::string errors;   // standard error, its last 16 KiB
    std::string failure;  // why it could not start; "" when it did
};

// Runs `argv` (argv[0] found on PATH) with standard input from /dev/null
// and waits for it. Each line of its standard output goes to `onLine` when
// one is given, else into `output`. While it runs, a run stopped by SIGINT,
// SIGTERM or SIGHUP kills it before removing its parts (startPartCleanup).
ChildResult runChild(const std::vector<std::string>& argv,
                     const std::function<void(std::string_view)>& onLine = nullptr);

// Whether `program` is an executable file on PATH.
bool isOnPath(const std::string& program);
