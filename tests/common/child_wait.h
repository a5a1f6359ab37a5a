// Waiting for a process the test started, always with a bound: a program
// that hangs fails its test, saying what was waited for, instead of
// stalling the suite.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>

// Waits up to `bound` for the child `pid` to end, its status in `status`.
// A process that becomes this one's child only when its starter exits (a
// worker of a spawner that lingers) is waited for too. On time-out it is
// killed and the wait fails.
inline ::testing::AssertionResult endsWithin(pid_t pid, std::chrono::milliseconds bound, int* status,
                                             const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid)
            return ::testing::AssertionSuccess();
        if (done < 0 && errno != EINTR && errno != ECHILD)
            return ::testing::AssertionFailure() << "waiting for " << what << ": errno " << errno;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, status, 0);
    return ::testing::AssertionFailure()
           << what << " (process " << pid << ") did not end within " << bound.count() << " ms; killed";
}

// A shell command that is killed after `seconds` (and SIGKILLed ten seconds
// later), with the exit status 124 of timeout(1) then.
inline std::string boundedCommand(int seconds = 300) { return "timeout -k 10 " + std::to_string(seconds) + " "; }
