#include "app/worker_pool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/fastcgi_worker.h"

namespace {

// A worker that dies this soon after its start is not started again at once,
// so that one that cannot serve (a broken gallery folder, no memory) does not
// make the pool spin.
constexpr long quickDeathSeconds = 1;

struct WorkerSlot {
    pid_t pid;         // 0 when the slot waits for a worker
    std::time_t born;  // when its worker started
    std::time_t due;   // when an empty slot gets its worker
};

WorkerSlot slots[workerCountMax];

std::time_t now() {
    timespec moment{};
    ::clock_gettime(CLOCK_MONOTONIC, &moment);
    return moment.tv_sec;
}

// Forks a worker into `slot`; the child restores the signal mask the pool
// started with and serves until it is told to stop.
void startWorker(WorkerSlot* slot, int listening, const sigset_t& startMask, pid_t pool) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "gallery.cgi: cannot start a worker: %s\n", std::strerror(errno));
        slot->due = now() + quickDeathSeconds;
        return;
    }
    if (pid == 0) {
        // A pool killed outright must not leave its workers behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != pool)
            ::_exit(0);
        std::signal(SIGCHLD, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &startMask, nullptr);
        ::_exit(serveFastCgiRequests(listening));
    }
    slot->pid = pid;
    slot->born = now();
}

}  // namespace

int runWorkerPool(int listening, int workerCount) {
    // The pool's signals are taken one at a time from the mask rather than in
    // handlers, so that a stop and a worker's death never race.
    sigset_t watched;
    ::sigemptyset(&watched);
    ::sigaddset(&watched, SIGTERM);
    ::sigaddset(&watched, SIGINT);
    ::sigaddset(&watched, SIGCHLD);
    sigset_t startMask;
    ::sigprocmask(SIG_BLOCK, &watched, &startMask);
    // Inherited as ignored, SIGCHLD would reap the workers unseen.
    std::signal(SIGCHLD, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);

    const pid_t pool = ::getpid();
    int alive = 0;
    for (int i = 0; i < workerCount; ++i) {
        slots[i] = WorkerSlot{0, 0, 0};
        startWorker(&slots[i], listening, startMask, pool);
        alive += slots[i].pid != 0 ? 1 : 0;
    }
    if (alive == 0)
        return 1;

    bool stopping = false;
    while (!stopping || alive > 0) {
        const timespec wait{1, 0};
        const int signal = ::sigtimedwait(&watched, nullptr, &wait);
        if ((signal == SIGTERM || signal == SIGINT) && !stopping) {
            stopping = true;
            for (int i = 0; i < workerCount; ++i)
                if (slots[i].pid != 0)
                    ::kill(slots[i].pid, SIGTERM);
        }
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
            for (int i = 0; i < workerCount; ++i) {
                if (slots[i].pid != ended)
                    continue;
                --alive;
                slots[i].pid = 0;
                const bool quick = now() - slots[i].born < quickDeathSeconds;
                slots[i].due = quick ? now() + quickDeathSeconds : 0;
                if (!stopping && (WIFSIGNALED(status) || WEXITSTATUS(status) != 0))
                    std::fprintf(stderr, "gallery.cgi: worker %ld ended (%s %d); starting another\n",
                                 static_cast<long>(ended), WIFSIGNALED(status) ? "signal" : "status",
                                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            }
        }
        if (stopping)
            continue;
        for (int i = 0; i < workerCount; ++i) {
            if (slots[i].pid == 0 && now() >= slots[i].due) {
                startWorker(&slots[i], listening, startMask, pool);
                alive += slots[i].pid != 0 ? 1 : 0;
            }
        }
    }
    return 0;
}
