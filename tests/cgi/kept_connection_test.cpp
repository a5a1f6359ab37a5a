// Connections a web server keeps open to the workers (FCGI_KEEP_CONN): a
// worker answers request after request on one, and one that a server leaves
// idle never keeps a waiting connection from being served: a worker holds
// several connections at once and serves whichever has a request. A pool of four
// workers of its own, started on a listening socket as a spawner starts
// them; the other test modes skip it, as it is the same in each.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"
#include "cgi/fastcgi_client.h"
#include "common/expected_texts.h"

namespace cgi {
namespace {

using Clock = std::chrono::steady_clock;

class KeptConnections : public testing::Test {
protected:
    // The workers of the pool.
    [[nodiscard]] virtual int poolWorkers() const { return 4; }

    void SetUp() override {
        if (fastCgiMode())
            GTEST_SKIP() << "starts a pool of its own; runs in the CGI mode only";
        writeGallery(dir, controlHeader() + fivePhotoLines(), "page {base}\n");
        socketPath = dir.path() + "/workers.sock";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        ASSERT_GE(listener, 0);
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 512), 0);
        std::string program = GALLERY_CGI_PATH;
        std::string option = "--workers";
        std::string count = std::to_string(poolWorkers());
        char* argv[] = {program.data(), option.data(), count.data(), nullptr};
        char* envp[] = {nullptr};
        pool = ::fork();
        ASSERT_GE(pool, 0);
        if (pool == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (::dup2(listener, 0) < 0 || ::dup2(null, 1) < 0 || ::chdir(dir.path().c_str()) != 0)
                ::_exit(126);
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
        ::close(listener);
    }

    void TearDown() override {
        if (pool <= 0)
            return;
        ::kill(pool, SIGTERM);
        int status = 0;
        ::waitpid(pool, &status, 0);
    }

    // A connection to the pool, or -1.
    [[nodiscard]] int connectToPool() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    GalleryDir dir;
    std::string socketPath;
    pid_t pool = -1;
};

// Waits for the rest of one reply on `fd`, at most until `deadline`; the
// reply's end, or whether the connection closed, in `response` and `closed`.
bool readReply(int fd, Clock::time_point deadline, CgiResponse* response, bool* closed) {
    std::string received;
    char buffer[65536];
    *closed = false;
    while (Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            *closed = true;
            return false;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        if (takeFastCgiRecords(received, response))
            return true;
    }
    return false;
}

bool sendAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

TEST_F(KeptConnections, OneConnectionServesRequestAfterRequestUntilOneDoesNotAskToKeepIt) {
    const int fd = connectToPool();
    ASSERT_GE(fd, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Each page of its own, and the error page too, on the one connection.
    const std::string queries[] = {"control=g.ctl&base=1", "control=g.ctl&base=3", "control=g.ctl&base=99",
                                   "control=g.ctl&base=2"};
    for (const std::string& query : queries) {
        CgiResponse response;
        bool closed = false;
        ASSERT_TRUE(sendAll(fd, fastCgiRecords(getRequest(query), true)));
        ASSERT_TRUE(readReply(fd, deadline, &response, &closed)) << query << (closed ? ": closed" : ": no reply");
        EXPECT_EQ(response.exitStatus, 0) << query;
        if (query.ends_with("99"))
            EXPECT_NE(response.out.find("745"), std::string::npos) << response.out;
        else
            EXPECT_EQ(response.out, std::string(header) + "page " + query.substr(query.size() - 1) + "\n");
    }
    // A body the program refuses unread is read to its end, so that the next
    // request on the connection starts at its own first record.
    CgiRequest refused = getRequest("control=g.ctl");
    refused.method = "POST";
    refused.contentType = "text/plain";
    refused.body = std::string(20000, 'b');
    refused.contentLength = std::to_string(refused.body.size());
    for (const CgiRequest& request : {refused, getRequest("control=g.ctl&base=3")}) {
        CgiResponse response;
        bool closed = false;
        ASSERT_TRUE(sendAll(fd, fastCgiRecords(request, true)));
        ASSERT_TRUE(readReply(fd, deadline, &response, &closed)) << (closed ? "closed" : "no reply");
        if (request.method == "POST")
            EXPECT_NE(response.out.find("415"), std::string::npos) << response.out;
        else
            EXPECT_EQ(response.out, std::string(header) + "page 3\n");
    }
    // A page larger than one record holds goes out in several, and the
    // connection still serves the next request.
    const std::string bigPage = std::string(150000, 'x') + " {base}\n";
    std::ofstream(dir.path() + "/big.html") << bigPage;
    std::ofstream(dir.path() + "/big.ctl") << "big.ctl\n10\nbig.html\nerror.html\naccess.log\n" << fivePhotoLines();
    for (const char* query : {"control=big.ctl&base=2", "control=g.ctl&base=1"}) {
        CgiResponse response;
        bool closed = false;
        ASSERT_TRUE(sendAll(fd, fastCgiRecords(getRequest(query), true)));
        ASSERT_TRUE(readReply(fd, deadline, &response, &closed)) << query << (closed ? ": closed" : ": no reply");
        EXPECT_EQ(response.out, std::string(header) + (std::string(query).starts_with("control=big")
                                                           ? std::string(150000, 'x') + " 2\n"
                                                           : std::string("page 1\n")));
    }
    // A request that does not ask for it has its reply, then the connection closes.
    CgiResponse last;
    bool closed = false;
    ASSERT_TRUE(sendAll(fd, fastCgiRecords(getRequest("control=g.ctl&base=4"), false)));
    ASSERT_TRUE(readReply(fd, deadline, &last, &closed));
    EXPECT_EQ(last.out, std::string(header) + "page 4\n");
    CgiResponse none;
    EXPECT_FALSE(readReply(fd, deadline, &none, &closed));
    EXPECT_TRUE(closed);
    ::close(fd);
}

// 128 connections to 4 workers, each kept open and idle after its reply, as
// a server keeps them: more than the workers hold at once. Every one is
// answered, since a worker that holds all it can lets the connection idle
// the longest go for a waiting one. Without that, the workers would hold
// the first ones and the rest would wait for as long as those stay open.
TEST_F(KeptConnections, IdleKeptConnectionsNeverStallTheWaitingOnes) {
    constexpr int connections = 128;
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = connectToPool();
        ASSERT_GE(fd, 0) << "connection " << i;
        fds.push_back(fd);
        ASSERT_TRUE(sendAll(fd, fastCgiRecords(getRequest("control=g.ctl&base=" + std::to_string(i % 5)), true)));
    }
    std::vector<std::string> received(connections);
    std::vector<CgiResponse> responses(connections);
    std::vector<bool> answered(connections, false);
    int done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    char buffer[65536];
    while (done < connections && Clock::now() < deadline) {
        std::vector<pollfd> waiting;
        std::vector<int> which;
        for (int i = 0; i < connections; ++i)
            if (!answered[static_cast<std::size_t>(i)]) {
                waiting.push_back(pollfd{fds[static_cast<std::size_t>(i)], POLLIN, 0});
                which.push_back(i);
            }
        if (::poll(waiting.data(), waiting.size(), 200) <= 0)
            continue;
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            if (waiting[k].revents == 0)
                continue;
            const auto i = static_cast<std::size_t>(which[k]);
            const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
            ASSERT_GT(n, 0) << "connection " << i << " closed before its reply";
            received[i].append(buffer, static_cast<std::size_t>(n));
            if (takeFastCgiRecords(received[i], &responses[i])) {
                answered[i] = true;
                ++done;
                EXPECT_EQ(responses[i].out, std::string(header) + "page " + std::to_string(i % 5) + "\n");
            }
        }
    }
    EXPECT_EQ(done, connections);
    for (const int fd : fds)
        ::close(fd);
}

// One worker, so that every connection is held by that one.
class OneKeptWorker : public KeptConnections {
protected:
    [[nodiscard]] int poolWorkers() const override { return 1; }
};

// A server that sends its next request on a kept connection as soon as the
// last reply is in, as a busy one does, while a connection it opened beyond
// the kept ones waits on the listening socket. The worker holds both: the
// waiting one is answered while the kept one is still fed, and the kept one
// is never closed for it (a close would race with the next request on it).
TEST_F(OneKeptWorker, AWaitingConnectionIsServedWhileTheKeptOneIsFedWithoutPause) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const int kept = connectToPool();
    ASSERT_GE(kept, 0);
    CgiResponse first;
    bool closed = false;
    ASSERT_TRUE(sendAll(kept, fastCgiRecords(getRequest("control=g.ctl&base=1"), true)));
    ASSERT_TRUE(readReply(kept, deadline, &first, &closed));
    const int waiting = connectToPool();
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(sendAll(waiting, fastCgiRecords(getRequest("control=g.ctl&base=4"), true)));
    std::string fromWaiting;
    CgiResponse other;
    bool otherAnswered = false;
    int answeredOnKept = 0;
    // Fed without a pause: the next request goes out as each reply comes in,
    // until the waiting one has its reply, and a few more after it.
    int afterOther = 0;
    while (!closed && afterOther < 3 && Clock::now() < deadline) {
        CgiResponse response;
        ASSERT_TRUE(sendAll(kept, fastCgiRecords(getRequest("control=g.ctl&base=2"), true)))
            << "the kept connection closed after " << answeredOnKept << " requests";
        ASSERT_TRUE(readReply(kept, deadline, &response, &closed))
            << (closed ? "the kept connection closed" : "no reply on the kept connection");
        EXPECT_EQ(response.out, std::string(header) + "page 2\n");
        ++answeredOnKept;
        if (otherAnswered) {
            ++afterOther;
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::recv(waiting, buffer, sizeof buffer, MSG_DONTWAIT);
        ASSERT_NE(n, 0) << "the waiting connection closed";
        if (n > 0) {
            fromWaiting.append(buffer, static_cast<std::size_t>(n));
            otherAnswered = takeFastCgiRecords(fromWaiting, &other);
        }
    }
    ASSERT_TRUE(otherAnswered) << "no reply on the waiting connection while the kept one was fed " << answeredOnKept
                               << " times";
    EXPECT_EQ(other.out, std::string(header) + "page 4\n");
    EXPECT_FALSE(closed);
    ::close(kept);
    ::close(waiting);
}

// Several connections held by the one worker, with requests in an order of
// their own across them: each is answered on its own connection and none is
// closed, one whose server goes away within a request is closed without
// holding up the others, and a form's body read on a kept connection leaves
// the next request on it whole.
TEST_F(OneKeptWorker, ServesSeveralHeldConnectionsInTurnAndClosesOnlyWhatItsPeerClosed) {
    constexpr int connections = 6;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int fds[connections];
    for (int& fd : fds) {
        fd = connectToPool();
        ASSERT_GE(fd, 0);
    }
    auto ask = [&](int which, const CgiRequest& request, const std::string& expected) {
        SCOPED_TRACE(which);
        CgiResponse response;
        bool closed = false;
        ASSERT_TRUE(sendAll(fds[which], fastCgiRecords(request, true)));
        ASSERT_TRUE(readReply(fds[which], deadline, &response, &closed)) << (closed ? "closed" : "no reply");
        EXPECT_EQ(response.out, expected);
    };
    auto page = [](int base) { return std::string(header) + "page " + std::to_string(base) + "\n"; };
    // All of them asked at once before any reply is read, then one at a
    // time in another order.
    for (int i = 0; i < connections; ++i)
        ASSERT_TRUE(sendAll(fds[i], fastCgiRecords(getRequest("control=g.ctl&base=" + std::to_string(i % 5)), true)));
    for (int i = connections - 1; i >= 0; --i) {
        CgiResponse response;
        bool closed = false;
        ASSERT_TRUE(readReply(fds[i], deadline, &response, &closed)) << i << (closed ? ": closed" : ": no reply");
        EXPECT_EQ(response.out, page(i % 5)) << i;
    }
    for (const int i : {3, 0, 5, 1, 4, 2, 0, 0, 3})
        ask(i, getRequest("control=g.ctl&base=" + std::to_string(i % 5)), page(i % 5));
    // Half a request, then the server closes the connection.
    const std::string half = fastCgiRecords(getRequest("control=g.ctl&base=1"), true);
    ASSERT_TRUE(sendAll(fds[2], half.substr(0, half.size() / 2)));
    ::close(fds[2]);
    fds[2] = -1;
    // A form on a kept connection, then a request after it on the same one.
    ask(4, postRequest("control=g.ctl&base=3"), page(3));
    ask(4, getRequest("control=g.ctl&base=1"), page(1));
    for (const int i : {5, 1, 0, 3})
        ask(i, getRequest("control=g.ctl&base=" + std::to_string(i % 5)), page(i % 5));
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

}  // namespace
}  // namespace cgi
