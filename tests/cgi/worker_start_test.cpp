// How gallery.cgi becomes a resident worker: which listening socket it
// takes (standard input, or descriptor 3 when socket activation names this
// very process), and the pool sizes `--workers N` accepts. Each test starts
// the program itself on a socket of its own, so it runs once, with the
// black-box tables' one-process mode; the worker modes skip it.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"
#include "cgi/fastcgi_client.h"

namespace cgi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto exitWait = std::chrono::seconds(10);

// A listening socket in the gallery's directory.
struct Listener {
    int descriptor = -1;
    std::string path;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    explicit Listener(const GalleryDir& dir) : path(dir.path("worker.sock")) {
        descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            ADD_FAILURE() << "socket path too long: " << path;
            return;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(descriptor, 16) != 0)
            ADD_FAILURE() << "listening socket: " << std::strerror(errno);
    }
    // A TCP socket on the loopback address, its port chosen by the system.
    explicit Listener(std::uint16_t* port) {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(descriptor, 16) != 0 ||
            ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "listening socket: " << std::strerror(errno);
        *port = ntohs(address.sin_port);
    }
    ~Listener() {
        if (descriptor >= 0)
            ::close(descriptor);
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

// How the program is started on the socket.
struct Start {
    bool onStandardInput = false;          // else as descriptor 3, standard input /dev/null
    std::optional<std::string> listenPid;  // LISTEN_PID: a number, or "self" for the started process's own
    std::optional<std::string> listenFds;  // LISTEN_FDS
    std::vector<std::string> arguments;
    bool afterStarterEnds = false;                    // started only once the process that forked it has ended
    std::optional<std::string> webServerAddresses{};  // FCGI_WEB_SERVER_ADDRS
};

// Writes `value` in decimal at `out`, terminated; only what a child may do
// between fork and exec.
void writeDecimal(char* out, long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *out++ = digits[--count];
    *out = 0;
}

// Starts gallery.cgi in `dir` as `start` says, its standard output and
// error into files of the directory; -1 when it could not be.
pid_t startProgram(const GalleryDir& dir, const Listener& listener, const Start& start) {
    std::string program = GALLERY_CGI_PATH;
    std::vector<std::string> words{program};
    words.insert(words.end(), start.arguments.begin(), start.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            variables.push_back(std::string(name) + "=" + value);
    if (start.listenFds)
        variables.push_back("LISTEN_FDS=" + *start.listenFds);
    if (start.webServerAddresses)
        variables.push_back("FCGI_WEB_SERVER_ADDRS=" + *start.webServerAddresses);
    // The started process's own pid is known only in the child: room for it.
    const bool ownPid = start.listenPid == "self";
    if (start.listenPid)
        variables.push_back("LISTEN_PID=" + (ownPid ? std::string(24, ' ') : *start.listenPid));
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* ownPidDigits = ownPid ? envp[variables.size() - 1] + std::strlen("LISTEN_PID=") : nullptr;

    const std::string out = dir.path("worker.out");
    const std::string err = dir.path("worker.err");
    const pid_t starter = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (ownPidDigits != nullptr)
        writeDecimal(ownPidDigits, static_cast<long>(::getpid()));
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int outFile = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (null < 0 || outFile < 0 || errFile < 0 || ::dup2(outFile, 1) < 0 || ::dup2(errFile, 2) < 0 ||
        ::chdir(dir.path().c_str()) != 0)
        ::_exit(126);
    const int socketAt = start.onStandardInput ? 0 : 3;
    if (!start.onStandardInput && ::dup2(null, 0) < 0)
        ::_exit(126);
    // dup2 onto itself would leave the descriptor closed at exec.
    if (listener.descriptor == socketAt ? ::fcntl(socketAt, F_SETFD, 0) != 0
                                        : ::dup2(listener.descriptor, socketAt) < 0)
        ::_exit(126);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    while (start.afterStarterEnds && ::getppid() == starter)
        ::usleep(1000);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// Waits up to `exitWait` for the process to end; its wait status, or
// nothing (the process killed) with a failure saying so.
std::optional<int> waitForExit(pid_t pid, const char* what) {
    const auto deadline = Clock::now() + exitWait;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "gallery.cgi did not end within " << exitWait.count() << " s " << what;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

std::string describeStatus(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "signal " + std::to_string(WTERMSIG(status));
}

// One GET of the gallery over the socket at `path`: the page the worker
// wrote, or a failure saying what was missing within the time allowed.
std::string askWorker(const std::string& path, const std::string& query) {
    const CgiResponse response = fastCgiRequestOn(path, getRequest(query), exitWait);
    if (response.exitStatus < 0)
        ADD_FAILURE() << "no end of the request within " << exitWait.count() << " s; had \"" << visible(response.out)
                      << "\" " << response.err;
    return response.out;
}

class WorkerStart : public testing::Test {
protected:
    void SetUp() override {
        if (fastCgiMode())
            GTEST_SKIP() << "starts gallery.cgi on a socket of its own: the one-process mode runs it";
        writeGallery(dir, controlHeader() + fivePhotoLines(), "page {base}\n");
    }

    // Stops a worker or pool with SIGTERM, as its unit does, and expects a
    // clean end.
    void stop(pid_t pid) {
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        const std::optional<int> status = waitForExit(pid, "after SIGTERM");
        if (status) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(*status);
        }
    }

    GalleryDir dir;
};

// Socket activation's variables are taken only when LISTEN_PID names the
// process itself: one that inherited them from its parent is no worker, and
// without a request it answers as a CGI program started without one.
TEST_F(WorkerStart, SocketActivationIsTakenOnlyWhenListenPidIsTheProcesssOwn) {
    struct Case {
        const char* what;
        std::optional<std::string> listenPid;
        std::string listenFds;
        bool serves;  // a worker on descriptor 3; else it answers at once and ends
    };
    const Case cases[] = {
        {"its own pid", "self", "1", true},
        {"its parent's pid", std::to_string(::getpid()), "1", false},
        {"no LISTEN_PID", std::nullopt, "1", false},
        {"its own pid, no descriptors", "self", "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Listener listener(dir);
        const pid_t pid = startProgram(dir, listener, Start{false, c.listenPid, c.listenFds, {}});
        ASSERT_GT(pid, 0);
        if (c.serves) {
            EXPECT_EQ(askWorker(listener.path, "control=g.ctl&base=2"), std::string(header) + "page 2\n");
            stop(pid);
        } else {
            const std::optional<int> status = waitForExit(pid, "with no request to answer");
            if (status) {
                EXPECT_TRUE(WIFEXITED(*status)) << describeStatus(*status);
            }
            EXPECT_EQ(dir.read("worker.out").value_or(""), methodRejection());
        }
    }
}

// `--workers N` takes 1 to 256: a pool of that many workers, each serving
// the socket; a number outside them is refused, and the refusal names them.
TEST_F(WorkerStart, TheWorkersOptionTakesOneTo256) {
    struct Case {
        const char* count;
        int workers;  // 0: refused
    };
    const Case cases[] = {{"1", 1}, {"256", 256}, {"0", 0}, {"257", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const Listener listener(dir);
        const pid_t pool =
            startProgram(dir, listener, Start{true, std::nullopt, std::nullopt, {"--workers", c.count}});
        ASSERT_GT(pool, 0);
        if (c.workers == 0) {
            const std::optional<int> status = waitForExit(pool, "after refusing the count");
            if (status) {
                EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << describeStatus(*status);
            }
            EXPECT_EQ(dir.read("worker.err").value_or(""), "gallery.cgi: --workers takes a number from 1 to 256\n");
        } else {
            // Every worker started, and one of them answers.
            const auto deadline = Clock::now() + exitWait;
            std::set<int> workers = childrenOf(pool);
            int status = 0;
            bool ended = false;
            while (workers.size() != static_cast<std::size_t>(c.workers) && Clock::now() < deadline && !ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ended = ::waitpid(pool, &status, WNOHANG) == pool;
                workers = childrenOf(pool);
            }
            if (ended) {
                ADD_FAILURE() << "the pool ended: " << describeStatus(status) << "; "
                              << dir.read("worker.err").value_or("");
                continue;
            }
            EXPECT_EQ(workers.size(), static_cast<std::size_t>(c.workers))
                << "workers of the pool after " << exitWait.count() << " s";
            EXPECT_EQ(askWorker(listener.path, "control=g.ctl&base=1"), std::string(header) + "page 1\n");
            stop(pool);
            EXPECT_TRUE(childrenOf(pool).empty());
        }
    }
}

// Whether the process has ended: gone, or a zombie that no parent of its own
// collects (the worker's parent here is the test's server, gone before it).
bool processEnded(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    return end == std::string::npos || text.compare(end + 1, 3, " Z ") == 0;
}

// A worker that a server starts as its own child, as lighttpd's bin-path
// does, ends once that server has ended and removed the socket: a stop
// signal lost while the worker was still starting would otherwise leave it
// in `accept` for good. One whose socket keeps its name serves on, as a
// spawner's workers do once the spawner has exited. The server here is a
// process of the test's own, which starts the worker and ends when told.
TEST_F(WorkerStart, AWorkerEndsWithTheServerThatStartedItOnceItsSocketIsGone) {
    struct Case {
        const char* what;
        bool removeSocket;     // the server removes the socket's name as it ends
        bool startedAfterEnd;  // the worker starts only once the server has ended
    };
    const Case cases[] = {
        {"the server removes the socket and ends", true, false},
        {"the server removed the socket and ended as the worker was starting", true, true},
        {"the starter ends and leaves the socket, as a spawner does", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Listener listener(dir);
        ASSERT_EQ(listener.path.front(), '/');
        int toServer[2];
        int fromServer[2];
        ASSERT_EQ(::pipe(toServer), 0);
        ASSERT_EQ(::pipe(fromServer), 0);
        Start start{true, std::nullopt, std::nullopt, {}};
        start.afterStarterEnds = c.startedAfterEnd;
        const pid_t server = ::fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            ::close(toServer[1]);
            ::close(fromServer[0]);
            const pid_t worker = startProgram(dir, listener, start);
            if (::write(fromServer[1], &worker, sizeof worker) != sizeof worker)
                ::_exit(1);
            char go = 0;
            if (!c.startedAfterEnd && ::read(toServer[0], &go, 1) != 1)
                ::_exit(1);
            if (c.removeSocket)
                ::unlink(listener.path.c_str());
            ::_exit(0);
        }
        ::close(toServer[0]);
        ::close(fromServer[1]);
        pid_t worker = -1;
        ASSERT_EQ(::read(fromServer[0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
        ::close(fromServer[0]);
        ASSERT_GT(worker, 0);
        if (!c.startedAfterEnd) {
            // Serving before its server ends.
            EXPECT_EQ(askWorker(listener.path, "control=g.ctl&base=1"), std::string(header) + "page 1\n");
            ASSERT_EQ(::write(toServer[1], "x", 1), 1);
        }
        ::close(toServer[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(server, &status, 0), server);
        if (c.removeSocket) {
            const auto deadline = Clock::now() + exitWait;
            while (!processEnded(worker) && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(processEnded(worker)) << "the worker ran on " << exitWait.count() << " s after its server";
        } else {
            // The name still reaches it: it serves on.
            EXPECT_EQ(askWorker(listener.path, "control=g.ctl&base=3"), std::string(header) + "page 3\n");
            EXPECT_FALSE(processEnded(worker));
        }
        if (!processEnded(worker)) {
            ::kill(worker, SIGTERM);
            const auto deadline = Clock::now() + exitWait;
            while (!processEnded(worker) && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!processEnded(worker))
                ::kill(worker, SIGKILL);
        }
    }
}

}  // namespace
}  // namespace cgi

namespace cgi {
namespace {

// One GET over TCP to the loopback `port`: what came back before the worker
// ended the request or closed the connection, within `exitWait`.
CgiResponse askOverTcp(std::uint16_t port, const std::string& query) {
    CgiResponse response;
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connection < 0 || ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
        if (connection >= 0)
            ::close(connection);
        return response;
    }
    const std::string records = fastCgiRecords(getRequest(query));
    if (::send(connection, records.data(), records.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(records.size()))
        ADD_FAILURE() << "send: " << std::strerror(errno);
    std::string received;
    const auto deadline = Clock::now() + exitWait;
    for (;;) {
        pollfd entry{connection, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            ADD_FAILURE() << "neither a reply nor a close within " << exitWait.count() << " s";
            break;
        }
        char block[4096];
        const ssize_t got = ::recv(connection, block, sizeof block, 0);
        if (got <= 0)
            break;
        received.append(block, static_cast<std::size_t>(got));
        if (takeFastCgiRecords(received, &response))
            break;
    }
    ::close(connection);
    return response;
}

}  // namespace

// A worker reached over TCP answers only the web servers that
// FCGI_WEB_SERVER_ADDRS names, when it names any; another peer's
// connection is closed unanswered and the worker goes on serving.
TEST_F(WorkerStart, OverTcpOnlyTheWebServersNamedAreAnswered) {
    struct Case {
        const char* what;
        std::optional<std::string> addresses;
        bool answered;
    };
    const Case cases[] = {
        {"no list", std::nullopt, true},
        {"the loopback address named", "127.0.0.1", true},
        {"named among others, with spaces", "10.0.0.1, 127.0.0.1 ,192.0.2.7", true},
        {"only other addresses", "10.0.0.1,127.0.0.10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint16_t port = 0;
        const Listener listener(&port);
        Start start{true, std::nullopt, std::nullopt, {}};
        start.webServerAddresses = c.addresses;
        const pid_t worker = startProgram(dir, listener, start);
        ASSERT_GT(worker, 0);
        for (int request = 0; request < 2; ++request) {
            const CgiResponse response = askOverTcp(port, "control=g.ctl&base=2");
            if (c.answered) {
                EXPECT_NE(response.out.find("page 2"), std::string::npos) << visible(response.out);
            } else {
                EXPECT_EQ(response.out, "");
            }
        }
        stop(worker);
    }
}

}  // namespace cgi
