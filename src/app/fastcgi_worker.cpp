#include "app/fastcgi_worker.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fastcgi.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <fcgiapp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

// A worker holds up to this many connections at once, with its listening
// socket, in one poll set, and serves one request at a time from whichever
// has one. A server that keeps connections open to the workers (nginx's
// keepalive) finds them all served without a close of the worker's own:
// a close races with the server's next request on the connection, which
// the server must then send again or fail.
constexpr int heldConnections = 16;

// At that many, a waiting connection takes the place of the one idle the
// longest, once idle this long: a server reuses the connection it used
// last, so the one idle longest is the one it is least likely to write to.
constexpr std::int64_t heldIdleLimitNs = 1'000'000'000;

[[nodiscard]] std::int64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The connections a worker holds: poll entry 0 is the listening socket,
// the others the connections (descriptor -1 when free, which poll skips),
// with when each last ended a request or was accepted.
struct HeldConnections {
    pollfd polled[heldConnections + 1];
    std::int64_t idleSinceNs[heldConnections + 1];
    int count;
    int next;  // where the round over ready entries goes on
};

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

// Whether the connection of `entry` has a request to read, or has failed
// for the library to find. false once the server has closed it: nothing is
// left to read or to send on it.
[[nodiscard]] bool hasRequest(const pollfd& entry) {
    if ((entry.revents & (POLLHUP | POLLRDHUP | POLLERR)) == 0)
        return true;
    char byte = 0;
    return ::recv(entry.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void release(HeldConnections* held, int slot) {
    ::close(held->polled[slot].fd);
    held->polled[slot].fd = -1;
    held->polled[slot].revents = 0;
    --held->count;
}

// The web servers FCGI_WEB_SERVER_ADDRS names, a comma-separated list of
// addresses, or null: read once as the worker starts.
const char* webServerAddresses = nullptr;

// Whether `text` is one of the comma-separated entries of `list`, spaces
// around an entry ignored.
[[nodiscard]] bool listNames(const char* list, const char* text) {
    const std::size_t length = std::strlen(text);
    const char* entry = list;
    for (;;) {
        while (*entry == ' ' || *entry == '\t')
            ++entry;
        const char* end = entry;
        while (*end != '\0' && *end != ',')
            ++end;
        const char* last = end;
        while (last > entry && (last[-1] == ' ' || last[-1] == '\t'))
            --last;
        if (static_cast<std::size_t>(last - entry) == length && std::memcmp(entry, text, length) == 0)
            return true;
        if (*end == '\0')
            return false;
        entry = end + 1;
    }
}

// A connection over TCP is taken only from a web server that
// FCGI_WEB_SERVER_ADDRS names, when it names any, as the library's own
// accept would; and its pages go out at once, since a page's last segment
// must not wait for the server's delayed acknowledgement of the one before.
// A Unix socket's peer is whoever may open the socket's name.
[[nodiscard]] bool admitPeer(int connection, const sockaddr_storage& peer) {
    if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)
        return true;
    const int on = 1;
    (void)::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (webServerAddresses == nullptr || *webServerAddresses == '\0')
        return true;
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = peer.ss_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr);
    return ::inet_ntop(peer.ss_family, address, text, sizeof text) != nullptr && listNames(webServerAddresses, text);
}

// Takes a waiting connection from `listening` into a free entry. The socket
// may be shared by several workers and is non-blocking: a connection that
// another worker took leaves nothing to accept, and no wait.
void acceptConnection(HeldConnections* held) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int connection =
        ::accept4(held->polled[0].fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (connection < 0)
        return;
    if (!admitPeer(connection, peer)) {
        ::close(connection);
        return;
    }
    int slot = 1;
    while (held->polled[slot].fd >= 0)
        ++slot;
    held->polled[slot] = pollfd{connection, POLLIN | POLLRDHUP, 0};
    held->idleSinceNs[slot] = monotonicNs();
    ++held->count;
}

// With every entry taken: the connection idle the longest, once idle for
// heldIdleLimitNs, among those with nothing ready (all of them when
// `afterPoll` is false), else 0; and in `waitMs` how long until one is.
[[nodiscard]] int longestIdle(const HeldConnections& held, bool afterPoll, int* waitMs) {
    int oldest = 0;
    for (int slot = 1; slot <= heldConnections; ++slot)
        if ((!afterPoll || held.polled[slot].revents == 0) &&
            (oldest == 0 || held.idleSinceNs[slot] < held.idleSinceNs[oldest]))
            oldest = slot;
    if (oldest == 0)
        return 0;
    const std::int64_t left = held.idleSinceNs[oldest] + heldIdleLimitNs - monotonicNs();
    if (left <= 0)
        return oldest;
    *waitMs = static_cast<int>(left / 1'000'000) + 1;
    return 0;
}

// Waits for the next entry with something to do, in a round over the ready
// ones from where the last round ended, the listening socket included, so
// that a new connection is taken as soon as its turn comes: the slot of a
// connection with a request to serve, or 0 once the server that the worker
// follows has ended. Accepts and closes connections on the way.
[[nodiscard]] int nextRequest(HeldConnections* held) {
    for (;;) {
        // At the limit, the listening socket waits out of the set until a
        // connection ends or one has been idle long enough to make room.
        int waitMs = -1;
        const int listening = held->polled[0].fd;
        const bool full = held->count == heldConnections;
        if (full && longestIdle(*held, false, &waitMs) == 0)
            held->polled[0].fd = -1;
        if (listeningName[0] != 0 && (waitMs < 0 || waitMs > serverCheckMs))
            waitMs = serverCheckMs;
        const int ready = ::poll(held->polled, heldConnections + 1, waitMs);
        held->polled[0].fd = listening;
        if (ready < 0)
            continue;  // EINTR
        if (ready == 0) {
            for (pollfd& entry : held->polled)
                entry.revents = 0;
            if (listeningName[0] != 0 && held->count == 0 && serverEnded())
                return 0;
            continue;
        }
        for (int turn = 0; turn <= heldConnections; ++turn) {
            const int slot = (held->next + turn) % (heldConnections + 1);
            if (held->polled[slot].revents == 0 || held->polled[slot].fd < 0)
                continue;
            held->next = (slot + 1) % (heldConnections + 1);
            if (slot == 0) {
                held->polled[0].revents = 0;
                int unused = 0;
                const int room = full ? longestIdle(*held, true, &unused) : -1;
                if (room > 0)
                    release(held, room);
                if (room != 0)
                    acceptConnection(held);
                break;
            }
            if (hasRequest(held->polled[slot]))
                return slot;
            release(held, slot);
            break;
        }
    }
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
    // The library reads a request from the connection it is handed and
    // never accepts one itself: with no listening socket of its own, a
    // connection that fails makes it close that connection and return.
    FCGX_Request request;
    if (FCGX_InitRequest(&request, -1, 0) != 0)
        return 1;
    webServerAddresses = std::getenv("FCGI_WEB_SERVER_ADDRS");
    const int flags = ::fcntl(listening, F_GETFL);
    if (flags < 0 || ::fcntl(listening, F_SETFL, flags | O_NONBLOCK) != 0)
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
    HeldConnections held{};
    held.polled[0] = pollfd{listening, POLLIN, 0};
    for (int slot = 1; slot <= heldConnections; ++slot)
        held.polled[slot] = pollfd{-1, POLLIN | POLLRDHUP, 0};
    while (!stopRequested) {
        const int slot = nextRequest(&held);
        if (slot == 0)
            break;
        // The library offers no call to hand it a connection: its request
        // record holds the descriptor, and the flag that keeps it, which
        // its accept would otherwise take for the end of a connection to
        // close.
        request.ipcFd = held.polled[slot].fd;
        request.keepConnection = 1;
        if (FCGX_Accept_r(&request) < 0) {
            // A protocol error or a connection that ended within a request:
            // the library closed it.
            held.polled[slot].fd = -1;
            held.polled[slot].revents = 0;
            --held.count;
            request.ipcFd = -1;
            continue;
        }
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
        finishPage(status);
        const bool keep = request.keepConnection && !page.failed && FCGX_GetError(request.in) == 0;
        FCGX_Free(&request, 0);
        request.ipcFd = -1;
        if (keep)
            held.idleSinceNs[slot] = monotonicNs();
        else
            release(&held, slot);
        serving = 0;
    }
    return 0;
}
