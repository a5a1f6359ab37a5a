#include "cgi/fastcgi_client.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cgi {
namespace {

using Clock = std::chrono::steady_clock;

// Record types and the responder role of the FastCGI protocol.
constexpr unsigned char beginRequest = 1;
constexpr unsigned char endRequest = 3;
constexpr unsigned char params = 4;
constexpr unsigned char stdinRecord = 5;
constexpr unsigned char stdoutRecord = 6;
constexpr unsigned char stderrRecord = 7;
constexpr int responderRole = 1;
constexpr int requestId = 1;

struct Worker {
    pid_t pid;
    std::string socketPath;
    pid_t starter = -1;  // a starter that is still to be reaped
};

// Guards the map and the counter below. startWorker raises the counter without locking, because
// workerFor already holds the lock when it calls.
std::mutex workersLock;
std::map<std::string, Worker> workers;
int workerCount = 0;

// Waits up to `bound` for the child `pid` to end; whether it did.
bool waitForEnd(pid_t pid, std::chrono::milliseconds bound, int* status) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// At the end of the test program: every worker is told to stop and must end
// within five seconds; one that does not is killed and fails the program,
// rather than the suite waiting on it.
void stopWorkers() {
    std::lock_guard<std::mutex> guard(workersLock);
    bool allEnded = true;
    for (auto& [dir, worker] : workers) {
        int status = 0;
        // A starter's worker is this process's to wait for once the starter
        // has gone.
        if (worker.starter > 0 && !waitForEnd(worker.starter, std::chrono::seconds(5), &status)) {
            std::fprintf(stderr, "cgi-fcgi %d did not end; killed\n", static_cast<int>(worker.starter));
            ::kill(worker.starter, SIGKILL);
            ::waitpid(worker.starter, &status, 0);
            allEnded = false;
        }
        ::kill(worker.pid, SIGTERM);
        if (!waitForEnd(worker.pid, std::chrono::seconds(5), &status)) {
            std::fprintf(stderr, "the worker %d of %s did not end within 5 s of SIGTERM; killed\n",
                         static_cast<int>(worker.pid), dir.c_str());
            ::kill(worker.pid, SIGKILL);
            ::waitpid(worker.pid, &status, 0);
            allEnded = false;
        }
        ::unlink(worker.socketPath.c_str());
    }
    workers.clear();
    if (!allEnded)
        std::_Exit(1);
}

void stopWorkersAtExit() {
    static const bool registered = [] { return std::atexit(stopWorkers) == 0; }();
    (void)registered;
}

// The sanitizer settings of a sanitizer build, and nothing else: a worker's
// environment is a spawner's, with nothing of a request.
std::vector<std::string> spawnerEnvironment() {
    std::vector<std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    return env;
}

// The process, among the children of `parent` or of this process, that
// runs `program` in `dir`: a worker of a starter that may have left it to
// this process (its subreaper) already.
pid_t childRunningIn(pid_t parent, const std::string& program, const std::string& dir) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return -1;
    pid_t found = -1;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string base = "/proc/" + name;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 ||
            (ppid != ::getpid() && ppid != parent) || state == 'Z')
            continue;
        std::ifstream cmdline(base + "/cmdline");
        std::string first;
        std::getline(cmdline, first, '\0');
        std::error_code ignored;
        if (first == program && std::filesystem::read_symlink(base + "/cwd", ignored) == dir) {
            found = std::stoi(name);
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// As libfcgi's own starter starts a worker: `cgi-fcgi -start -connect SOCK
// gallery.cgi` makes the socket, starts the program on it as standard input
// with descriptors 1 and 2 closed, and exits.
Worker startWithStarter(const std::string& workDir, const std::string& socketPath) {
    static const bool adopted = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    if (!adopted)
        throw std::runtime_error(std::string("PR_SET_CHILD_SUBREAPER: ") + std::strerror(errno));
    std::vector<std::string> envStrings = spawnerEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {CGI_FCGI_PATH, "-start", "-connect", socketPath, GALLERY_CGI_PATH};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t starter = ::fork();
    if (starter < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (starter == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (::chdir(workDir.c_str()) != 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
            ::_exit(126);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // The socket listens before the starter starts the program; the starter
    // then lingers a while before it exits, and is reaped at the end.
    std::error_code ignored;
    const std::string dir = std::filesystem::canonical(workDir, ignored).string();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    pid_t worker = childRunningIn(starter, GALLERY_CGI_PATH, dir);
    while (worker < 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        worker = childRunningIn(starter, GALLERY_CGI_PATH, dir);
    }
    stopWorkersAtExit();
    if (worker < 0) {
        int status = 0;
        ::kill(starter, SIGKILL);
        ::waitpid(starter, &status, 0);
        throw std::runtime_error("no worker of cgi-fcgi -start running in " + dir + " within 10 s");
    }
    return Worker{worker, socketPath, starter};
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit, so a path exactly as long as the array is
    // refused too.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A pool of four under socket activation: the activator makes the socket,
// hands it over as descriptor 3 at the first connection and becomes the pool.
Worker startPool(const std::string& workDir, const std::string& socketPath) {
    std::vector<std::string> args = {SOCKET_ACTIVATE_PATH, "-l", socketPath};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            args.push_back(std::string("--setenv=") + name + "=" + value);
    for (const char* word : {GALLERY_CGI_PATH, "--workers", "4"})
        args.emplace_back(word);
    std::vector<char*> argv;
    for (std::string& word : args)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (::chdir(workDir.c_str()) != 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0)
            ::_exit(126);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    // Connections wait in the socket's queue once it is there.
    for (int tries = 0; tries < 500 && ::access(socketPath.c_str(), F_OK) != 0; ++tries)
        ::usleep(10000);
    stopWorkersAtExit();
    return Worker{pid, socketPath};
}

Worker startWorker(const std::string& workDir) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string socketPath = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/gallery-fcgi-" +
                                   std::to_string(::getpid()) + "-" + std::to_string(++workerCount) + ".sock";
    ::unlink(socketPath.c_str());
    if (workerPoolMode())
        return startPool(workDir, socketPath);
    if (starterMode())
        return startWithStarter(workDir, socketPath);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(socketPath);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 128) != 0)
        throw std::runtime_error(std::string("listening socket: ") + std::strerror(errno));

    std::vector<std::string> envStrings = spawnerEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = GALLERY_CGI_PATH;
    char* argv[] = {program.data(), nullptr};

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        if (::dup2(listener, 0) < 0 || ::chdir(workDir.c_str()) != 0)
            ::_exit(126);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(listener);
    stopWorkersAtExit();
    return Worker{pid, socketPath};
}

Worker workerFor(const std::string& workDir) {
    std::lock_guard<std::mutex> guard(workersLock);
    auto found = workers.find(workDir);
    if (found != workers.end())
        return found->second;
    return workers.emplace(workDir, startWorker(workDir)).first->second;
}

void appendRecord(std::string& out, unsigned char type, std::string_view content) {
    do {
        const std::size_t length = std::min<std::size_t>(content.size(), 65535);
        const unsigned char header[8] = {
            1, type, 0, requestId, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length & 0xFF),
            0, 0};
        out.append(reinterpret_cast<const char*>(header), 8);
        out.append(content.substr(0, length));
        content.remove_prefix(length);
    } while (!content.empty());
}

void appendLength(std::string& out, std::size_t length) {
    if (length < 128) {
        out += static_cast<char>(length);
        return;
    }
    // The top bit marks the four-byte form: 300 becomes 0x80 0x00 0x01 0x2C, while 127 still takes
    // one byte.
    out += static_cast<char>(0x80 | ((length >> 24) & 0x7F));
    out += static_cast<char>((length >> 16) & 0xFF);
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
}

}  // namespace

std::string fastCgiRecords(const CgiRequest& request, bool keepConnection) {
    std::string wire;
    const unsigned char begin[8] = {0, responderRole, static_cast<unsigned char>(keepConnection ? 1 : 0), 0, 0, 0, 0,
                                    0};
    appendRecord(wire, beginRequest, std::string_view(reinterpret_cast<const char*>(begin), 8));
    std::string pairs;
    for (const auto& [name, value] : cgiVariables(request)) {
        appendLength(pairs, name.size());
        appendLength(pairs, value.size());
        pairs.append(name).append(value);
    }
    // Records of at most 65535 bytes each; a pair may span two of them.
    for (std::size_t at = 0; at < pairs.size(); at += 65535)
        appendRecord(wire, params, std::string_view(pairs).substr(at, 65535));
    appendRecord(wire, params, "");
    if (!request.body.empty())
        appendRecord(wire, stdinRecord, request.body);
    appendRecord(wire, stdinRecord, "");
    return wire;
}

bool takeFastCgiRecords(std::string& received, CgiResponse* response) {
    bool ended = false;
    std::size_t at = 0;
    while (received.size() - at >= 8) {
        const auto* h = reinterpret_cast<const unsigned char*>(received.data() + at);
        const std::size_t length = (std::size_t{h[4]} << 8) | h[5];
        const std::size_t total = 8 + length + h[6];
        if (received.size() - at < total)
            break;
        const std::string_view content(received.data() + at + 8, length);
        if (h[1] == stdoutRecord)
            response->out.append(content);
        else if (h[1] == stderrRecord)
            response->err.append(content);
        else if (h[1] == endRequest && length >= 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(content.data());
            response->exitStatus = static_cast<int>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                                    (std::uint32_t{b[2]} << 8) | b[3]);
            ended = true;
        }
        at += total;
    }
    received.erase(0, at);
    return ended;
}

bool fastCgiMode() {
    const char* mode = std::getenv("GALLERY_TEST_MODE");
    return mode != nullptr && (std::strcmp(mode, "fastcgi") == 0 || std::strcmp(mode, "workers") == 0 ||
                               std::strcmp(mode, "cgi-fcgi") == 0);
}

bool starterMode() {
    const char* mode = std::getenv("GALLERY_TEST_MODE");
    return mode != nullptr && std::strcmp(mode, "cgi-fcgi") == 0;
}

bool workerPoolMode() {
    const char* mode = std::getenv("GALLERY_TEST_MODE");
    return mode != nullptr && std::strcmp(mode, "workers") == 0;
}

int fastCgiWorkerPid(const std::string& workDir) {
    std::lock_guard<std::mutex> guard(workersLock);
    auto found = workers.find(workDir);
    return found == workers.end() ? -1 : found->second.pid;
}

CgiResponse runFastCgi(const std::string& workDir, const CgiRequest& request, std::chrono::milliseconds timeout) {
    const Worker worker = workerFor(workDir);
    CgiResponse response = fastCgiRequestOn(worker.socketPath, request, timeout);
    if (response.exitStatus < 0 && !response.timedOut) {
        // The connection closed without an end: the worker died.
        int status = 0;
        if (::waitpid(worker.pid, &status, WNOHANG) == worker.pid && WIFSIGNALED(status))
            response.termSignal = WTERMSIG(status);
    }
    return response;
}

std::set<int> childrenOf(int parent) {
    std::set<int> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return children;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the command may hold spaces, so read
        // after its closing parenthesis.
        const auto close = line.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == parent && state != 'Z')
            children.insert(std::stoi(name));
    }
    ::closedir(proc);
    return children;
}

CgiResponse fastCgiRequestOn(const std::string& socketPath, const CgiRequest& request,
                             std::chrono::milliseconds timeout) {
    CgiResponse response;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + timeout;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(socketPath);
    // The activator names its socket a moment before it listens on it.
    int connected = -1;
    while (fd >= 0 && (connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) != 0 &&
           (errno == ECONNREFUSED || errno == ENOENT) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd < 0 || connected != 0)
        throw std::runtime_error(std::string("connect to the worker: ") + std::strerror(errno));
    const std::string wire = fastCgiRecords(request);
    std::size_t sent = 0;
    std::string received;
    bool ended = false;
    bool open = true;
    char buffer[65536];
    while (open && !ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            response.timedOut = true;
            break;
        }
        pollfd pfd{fd, static_cast<short>(POLLIN | (sent < wire.size() ? POLLOUT : 0)), 0};
        if (::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0)
            continue;
        if ((pfd.revents & POLLOUT) && sent < wire.size()) {
            const ssize_t n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }
        if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                received.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                open = false;
        }
        // Take apart the records that have arrived whole.
        ended = takeFastCgiRecords(received, &response) || ended;
    }
    ::close(fd);
    response.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ended && !response.timedOut)
        response.err += "the worker closed the connection without ending the request";
    return response;
}

}  // namespace cgi
