/*
 * Runs one child process at a time per call, from spawn to reaping. runChild gives the child two
 * pipes, reads both in one poll loop until they end or the deadline passes, and then collects its
 * exit status. From spawn to reaping the child is registered through watchChild and forgetChild,
 * which have to stay paired. limitText words the limit for the failure message, and isOnPath
 * answers separately whether a program could be found at all.
 */
#include "make/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "make/part_file.h"

extern char** environ;

namespace {

// The reading loop lets errors grow to twice this before it cuts, and a last cut after the loop
// brings it down to this size.
constexpr std::size_t errorsKept = std::size_t{16} * 1024;

// A descriptor of -1 is one not held: whoever closes an end early sets it to -1, or the destructor
// would close that number again.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

bool openPipe(Pipe* pipe) {
    int ends[2];
    // Close-on-exec keeps these descriptors out of every spawned child; the child's own copies,
    // made by dup2 as streams 1 and 2, do not carry the flag.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    pipe->read = ends[0];
    pipe->write = ends[1];
    return true;
}

// The longest single wait of the reading loop, so that a limit of days
// still fits poll's milliseconds.
constexpr std::chrono::milliseconds longestPoll{60 * 60 * 1000};

}  // namespace

std::string limitText(std::chrono::milliseconds limit) {
    const long long ms = limit.count();
    if (ms < 1000)
        return std::to_string(ms) + " ms";
    // Rounds to the nearest unit: 1,500 ms gives "2 s", and 119,500 ms gives 120 s, which the next
    // step words as "2 min".
    const long long seconds = (ms + 500) / 1000;
    if (seconds < 120)
        return std::to_string(seconds) + " s";
    const long long minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return std::to_string(minutes) + " min";
    // 12,000,000 ms is 12,000 s, so 200 minutes: "3 h 20 min".
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

bool isOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry in PATH stands for the current folder.
        const std::string file = (folder.empty() ? std::string(".") : folder) + "/" + program;
        struct stat status {};
        // The regular file test is needed because a folder usually passes the X_OK check too.
        if (::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(file.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                     const std::function<void(std::string_view)>& onLine) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers starting, reading and reaping, on a clock that setting the system time
    // does not move. argv must hold at least the program's name.
    const Clock::time_point deadline = Clock::now() + limit;
    ChildResult result;
    Pipe out;
    Pipe err;
    if (!openPipe(&out) || !openPipe(&err)) {
        result.failure = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns its error number, so the message is made from that and not from errno.
    const int spawned = ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.failure = "cannot run " + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    const int watched = watchChild(pid);
    ::close(out.write);
    // While this process holds a write end, the read end never reports its end, and the loop would
    // run until the limit.
    out.write = -1;
    ::close(err.write);
    err.write = -1;

    // Both streams are read as they come, so that neither fills its pipe
    // while the other is waited on.
    std::string pending;
    pollfd streams[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        // Rounded up, so that a remaining 0.4 ms counts as 1 ms and the child is not killed before
        // its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            // Killed outright: a tool told to stop may still wait on its input.
            // What it left holding the pipes (a child of its own) is not read on.
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        const int ready = ::poll(streams, 2, static_cast<int>(std::min(left, longestPoll).count()));
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // poll passes over a negative descriptor; the Pipe still holds the real one and
                // closes it.
                streams[i].fd = -1;
                --open;
                continue;
            }
            const std::string_view piece(buffer, static_cast<std::size_t>(got));
            if (i == 1) {
                result.errors.append(piece);
                if (result.errors.size() > 2 * errorsKept)
                    result.errors.erase(0, result.errors.size() - errorsKept);
            } else if (onLine) {
                pending.append(piece);
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    // The view points into pending, which is cut right after, so a handler must
                    // copy what it keeps. From "ab\ncd" it gets "ab", and "cd" waits for more.
                    onLine(std::string_view(pending).substr(0, end));
                    pending.erase(0, end + 1);
                }
            } else {
                result.output.append(piece);
            }
        }
    }
    if (onLine && !pending.empty())
        onLine(pending);
    // A child that closed both streams is nearly always ending; one that
    // runs on without them is held to the same limit.
    int status = 0;
    // The wait doubles from 100 microseconds up to 50 ms: a child about to end is noticed quickly,
    // and a lingering one costs little.
    auto pause = std::chrono::microseconds(100);
    while (!result.timedOut) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (ended == 0 && Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(50000));
    }
    // SIGKILL cannot be caught, so this blocking wait is for the kernel to end the child, and it
    // leaves no zombie.
    if (result.timedOut)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    forgetChild(watched);
    if (result.errors.size() > errorsKept)
        result.errors.erase(0, result.errors.size() - errorsKept);
    // A child ended by a signal has no exit status and gives -1, as does one that timed out.
    result.status = WIFEXITED(status) && !result.timedOut ? WEXITSTATUS(status) : -1;
    if (result.timedOut)
        result.failure = argv[0] + " did not finish within " + limitText(limit) + " and was stopped";
    return result;
}
