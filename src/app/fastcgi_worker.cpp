#include "app/fastcgi_worker.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcgiapp.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

FCGX_Request* requestOf(void* context) { return static_cast<FCGX_Request*>(context); }

const char* connectionVariable(void* context, const char* name) {
    return FCGX_GetParam(name, requestOf(context)->envp);
}
int connectionReadByte(void* context) { return FCGX_GetChar(requestOf(context)->in); }
void connectionUnreadByte(void* context, int byte) { FCGX_UnGetChar(byte, requestOf(context)->in); }
void connectionWrite(void* context, const char* bytes, std::size_t length) {
    FCGX_PutStr(bytes, static_cast<int>(length), requestOf(context)->out);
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
    while (!stopRequested) {
        if (FCGX_Accept_r(&request) < 0)
            break;
        serving = 1;
        useRequestChannel(&channel);
        const int status = runRequest();
        useRequestChannel(nullptr);
        FCGX_SetExitStatus(status, request.out);
        FCGX_Finish_r(&request);
        serving = 0;
    }
    return 0;
}
