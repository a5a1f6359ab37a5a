#include "app/fastcgi_worker.h"

#include <csignal>

#include <fcgiapp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gallery/worker_keep.h"
#include "request/request_flow.h"
#include "support/request_channel.h"

namespace {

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

}  // namespace

bool startedAsFastCgiWorker() {
    // Asked of the descriptor itself: the library's own test would first set
    // up its signal handlers, and a CGI request must keep the defaults (a
    // server's SIGTERM ends it).
    struct stat status {};
    if (::fstat(0, &status) != 0 || !S_ISSOCK(status.st_mode))
        return false;
    int listening = 0;
    socklen_t length = sizeof listening;
    return ::getsockopt(0, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

int serveFastCgiRequests() {
    if (FCGX_Init() != 0)
        return 1;
    FCGX_Request request;
    if (FCGX_InitRequest(&request, 0, 0) != 0)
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
