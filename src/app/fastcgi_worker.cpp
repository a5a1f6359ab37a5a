#include "app/fastcgi_worker.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fastcgi.h>
#include <fcgiapp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "gallery/worker_keep.h"
#include "request/request_flow.h"
#include "support/request_channel.h"

namespace {

// The first descriptor that socket activation passes.
constexpr int activatedSocket = 3;

// Written by the SIGTERM handler, read by the accept loop.
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t serving = 0;

void onTerminate(int) {
    // Between requests there is nothing to finish.
    if (!serving)
        _exit(0);
    stopRequested = 1;
}

// The listening socket's absolute name in the file system when the worker
// follows the server that started it (followServer), else empty; and that
// server.
char listeningName[sizeof(sockaddr_un::sun_path) + 1];
pid_t startingServer = 0;

// How often a worker that follows its server, idle on the listening socket,
// asks whether that server has ended.
constexpr int serverCheckMs = 1000;

// Whether the server that started the worker has ended and taken the
// listening socket's name with it, as a server that stops removes the
// sockets of the workers it started: nothing can reach the worker any more.
// A spawner that exits once its workers run leaves the name.
bool listeningNameGone() {
    struct stat status {};
    return listeningName[0] == '/' && ::stat(listeningName, &status) != 0 && errno == ENOENT;
}

bool serverEnded() { return ::getppid() != startingServer && listeningNameGone(); }

// Waits for a connection on `listening`, for the library's accept; false
// once the server that the worker follows has ended. (The kernel's signal
// for a parent's end would cut short the library's own wait for a new
// connection's first bytes, and lose that connection.)
bool awaitConnection(int listening) {
    if (listeningName[0] == 0)
        return true;
    for (;;) {
        pollfd waiting{listening, POLLIN, 0};
        if (::poll(&waiting, 1, serverCheckMs) != 0)
            return true;
        if (serverEnded())
            return false;
    }
}

// A worker serves one connection at a time. A kept connection left idle
// this long while another connection waits on the listening socket is
// closed, as the waiting one would otherwise wait for as long as the server
// keeps the idle one.
constexpr int keptIdleMs = 100;

// A server that feeds a kept connection as fast as it answers never leaves
// it idle, and the connections it opened beyond the kept ones would wait on
// the listening socket for as long as it goes on. The server itself ends
// that without a race, closing a kept connection after so many requests or
// so long idle (the nginx template sets both); a worker that closes one
// may find the server's next request already on its way, which the server
// must then send again or fail. So a worker gives up a kept connection for
// a waiting one only as a last resort, for a server without such a bound:
// once, on this connection, a connection has been seen waiting at the end
// of each request for this long.
constexpr std::int64_t keptWaitingLimitNs = 1'000'000'000;

[[nodiscard]] std::int64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The page of the request in hand, sent as FastCGI records: the whole reply
// with its closing records in one write, or, for a page larger than the
// buffer, a record each time the buffer fills. The library's own writer
// sends a record for every 8 KiB.
constexpr std::size_t pageBufferSize = 65535;  // the most one record holds
constexpr std::size_t headerSize = FCGI_HEADER_LEN;

struct PageOut {
    int connection;
    int requestId;
    std::size_t held;
    bool failed;  // a write failed: the connection is not kept
    char bytes[pageBufferSize];
};

// Zero-filled, so that it costs a CGI request no pages of the program file.
PageOut page{};

void putHeader(unsigned char* header, int type, int requestId, std::size_t length) {
    header[0] = FCGI_VERSION_1;
    header[1] = static_cast<unsigned char>(type);
    header[2] = static_cast<unsigned char>((requestId >> 8) & 0xFF);
    header[3] = static_cast<unsigned char>(requestId & 0xFF);
    header[4] = static_cast<unsigned char>((length >> 8) & 0xFF);
    header[5] = static_cast<unsigned char>(length & 0xFF);
    header[6] = 0;  // no padding
    header[7] = 0;
}

// Writes the vectors whole, again after a short write; false when the
// connection failed.
bool writeVectors(int descriptor, iovec* vectors, int count) {
    while (count > 0) {
        const ssize_t written = ::writev(descriptor, vectors, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= vectors->iov_len) {
            left -= vectors->iov_len;
            ++vectors;
            --count;
        }
        if (count > 0) {
            vectors->iov_base = static_cast<char*>(vectors->iov_base) + left;
            vectors->iov_len -= left;
        }
    }
    return true;
}

// Sends what the buffer holds as one stdout record, followed by `closing`
// (the reply's last records) when there is any.
void sendPage(const unsigned char* closing, std::size_t closingSize) {
    unsigned char header[headerSize];
    iovec vectors[3];
    int count = 0;
    if (page.held > 0) {
        putHeader(header, FCGI_STDOUT, page.requestId, page.held);
        vectors[count++] = iovec{header, headerSize};
        vectors[count++] = iovec{page.bytes, page.held};
    }
    if (closingSize > 0)
        vectors[count++] = iovec{const_cast<unsigned char*>(closing), closingSize};
    if (!page.failed && count > 0 && !writeVectors(page.connection, vectors, count))
        page.failed = true;
    page.held = 0;
}

// The end of the reply: the empty stdout record and the end of the request
// with the program's status, sent with the rest of the page.
void finishPage(int status) {
    unsigned char closing[2 * headerSize + 8];
    putHeader(closing, FCGI_STDOUT, page.requestId, 0);
    putHeader(closing + headerSize, FCGI_END_REQUEST, page.requestId, 8);
    unsigned char* body = closing + 2 * headerSize;
    const auto appStatus = static_cast<std::uint32_t>(status);
    body[0] = static_cast<unsigned char>(appStatus >> 24);
    body[1] = static_cast<unsigned char>(appStatus >> 16);
    body[2] = static_cast<unsigned char>(appStatus >> 8);
    body[3] = static_cast<unsigned char>(appStatus);
    body[4] = FCGI_REQUEST_COMPLETE;
    body[5] = body[6] = body[7] = 0;
    sendPage(closing, sizeof closing);
}

FCGX_Request* requestOf(void* context) { return static_cast<FCGX_Request*>(context); }

const char* connectionVariable(void* context, const char* name) {
    return FCGX_GetParam(name, requestOf(context)->envp);
}
int connectionReadByte(void* context) { return FCGX_GetChar(requestOf(context)->in); }
void connectionUnreadByte(void* context, int byte) { FCGX_UnGetChar(byte, requestOf(context)->in); }
void connectionWrite(void*, const char* bytes, std::size_t length) {
    while (length > 0) {
        if (page.held == pageBufferSize)
            sendPage(nullptr, 0);
        const std::size_t room = pageBufferSize - page.held;
        const std::size_t taken = length < room ? length : room;
        std::memcpy(page.bytes + page.held, bytes, taken);
        page.held += taken;
        bytes += taken;
        length -= taken;
    }
}

// The rest of the request's body, read so that the next request on a kept
// connection starts at its own first record.
void drainBody(FCGX_Stream* in) {
    char rest[4096];
    while (FCGX_GetStr(rest, sizeof rest, in) > 0) {
    }
}

// What became of a kept connection while the worker waited on it.
enum class KeptConnection : std::int8_t { Request, Idle, Gone };

// Waits for the next request on the kept `connection`: Request once it has
// something to read (or failed, for the library to find), Gone once the
// server has closed it, Idle once it has been idle for keptIdleMs while a
// connection waits on `listening`.
KeptConnection awaitKeptConnection(int connection, int listening) {
    pollfd both[2] = {{connection, POLLIN, 0}, {listening, POLLIN, 0}};
    int ready = ::poll(both, 1, keptIdleMs);
    while (ready == 0 || (ready < 0 && errno == EINTR))
        ready = ::poll(both, 2, -1);
    if (ready < 0 || both[0].revents == 0)
        return ready < 0 ? KeptConnection::Request : KeptConnection::Idle;
    // A server that closed a connection sends nothing on it before.
    return (both[0].revents & POLLHUP) != 0 ? KeptConnection::Gone : KeptConnection::Request;
}

// Whether a connection waits on `listening`.
bool connectionWaiting(int listening) {
    pollfd waiting{listening, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0;
}

bool isListeningSocket(int descriptor) {
    // Asked of the descriptor itself: the library's own test would first set
    // up its signal handlers, and a CGI request must keep the defaults (a
    // server's SIGTERM ends it).
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode))
        return false;
    int listening = 0;
    socklen_t length = sizeof listening;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

// A decimal number of the environment, -1 when absent or anything else.
long environmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == 0)
        return -1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return errno == 0 && *end == 0 && value >= 0 ? value : -1;
}

}  // namespace

int listeningSocket() {
    if (isListeningSocket(0))
        return 0;
    if (std::getenv("REQUEST_METHOD") != nullptr)
        return -1;
    // The variables are meant for this process alone: LISTEN_PID tells a
    // process that inherited them that they are not its own.
    if (environmentNumber("LISTEN_PID") != static_cast<long>(::getpid()) || environmentNumber("LISTEN_FDS") < 1)
        return -1;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return isListeningSocket(activatedSocket) ? activatedSocket : -1;
}

bool followServer(int listening) {
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path))
        return true;
    // A name need not end in a zero within the address; a relative one is
    // the server's, from a folder the worker is not in.
    const std::size_t nameLength = length - offsetof(sockaddr_un, sun_path);
    if (address.sun_path[0] != '/')
        return true;
    std::memcpy(listeningName, address.sun_path, nameLength);
    listeningName[nameLength] = 0;
    startingServer = ::getppid();
    // A server that ended as the worker was starting took the name already.
    return !listeningNameGone();
}

int serveFastCgiRequests(int listening) {
    if (FCGX_Init() != 0)
        return 1;
    FCGX_Request request;
    if (FCGX_InitRequest(&request, listening, 0) != 0)
        return 1;

    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    // A client that goes away must not end the worker.
    std::signal(SIGPIPE, SIG_IGN);

    keepBetweenRequests(true);
    const RequestChannel channel{connectionVariable, connectionReadByte, connectionUnreadByte, connectionWrite,
                                 &request};
    // The library keeps the connection between requests when the server
    // asks for it (FCGI_KEEP_CONN); it offers no call for the connection's
    // descriptor or that flag, which its request record holds.
    bool connectionWaits = false;
    // The connection of the last request and, while a connection has been
    // seen waiting at the end of each request on it since, when it was
    // first seen (else 0).
    int keptConnection = -1;
    std::int64_t waitingSeenNs = 0;
    while (!stopRequested) {
        const KeptConnection kept =
            request.ipcFd >= 0 ? awaitKeptConnection(request.ipcFd, listening) : KeptConnection::Request;
        if (kept != KeptConnection::Request) {
            // Nothing is left to read or to send on it, gone or idle: closed
            // at once, without the library's wait for the server's end.
            ::close(request.ipcFd);
            request.ipcFd = -1;
            keptConnection = -1;
        }
        // A connection is known to wait when the kept one was let go of for it.
        if (request.ipcFd < 0 && kept != KeptConnection::Idle && !connectionWaits && !awaitConnection(listening))
            break;
        connectionWaits = false;
        if (FCGX_Accept_r(&request) < 0)
            break;
        serving = 1;
        page.connection = request.ipcFd;
        page.requestId = request.requestId;
        page.held = 0;
        page.failed = false;
        useRequestChannel(&channel);
        const int status = runRequest();
        useRequestChannel(nullptr);
        if (request.keepConnection)
            drainBody(request.in);
        // Asked before the reply's end goes out, so that the end and the
        // close reach the server as close together as they can. The clock
        // is read only while a connection waits.
        bool giveUp = false;
        if (request.keepConnection && request.ipcFd == keptConnection) {
            if (!connectionWaiting(listening))
                waitingSeenNs = 0;
            else if (waitingSeenNs == 0)
                waitingSeenNs = monotonicNs();
            else
                giveUp = monotonicNs() - waitingSeenNs > keptWaitingLimitNs;
        } else {
            keptConnection = request.ipcFd;
            waitingSeenNs = 0;
        }
        finishPage(status);
        const bool keep = request.keepConnection && !page.failed && FCGX_GetError(request.in) == 0;
        if (keep && giveUp) {
            ::close(request.ipcFd);
            request.ipcFd = -1;
            connectionWaits = true;
        }
        if (!keep || giveUp)
            keptConnection = -1;
        FCGX_Free(&request, keep ? 0 : 1);
        serving = 0;
    }
    return 0;
}
