/*
 * Starts the gallery program for one request, feeds it the body, collects both output streams and
 * records how it ended; further functions check what came back. runCgi hands a request to the
 * FastCGI client when that mode is on and the request needs no process of its own; otherwise it
 * forks, moves bytes through pipes under one deadline and reaps the child. runCgiConcurrently runs
 * it on several threads, so the SIGPIPE setting is the one piece of process state it changes. The
 * checks return assertion results that quote the offending bytes through visible.
 */
#include "cgi/cgi_harness.h"

#include "cgi/fastcgi_client.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef GALLERY_CGI_PATH
#error "GALLERY_CGI_PATH must name the built gallery.cgi"
#endif

namespace cgi {

namespace {

using Clock = std::chrono::steady_clock;

// The child may stop reading its body early; the write must then fail with
// EPIPE instead of ending the test process.
void ignoreSigpipeOnce() {
    // The signal disposition belongs to the whole process, and runCgi may be entered by several
    // threads at once.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Resetting to -1 makes a second call do nothing, and runCgi reads -1 as "this stream is
// finished".
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Owns both ends, so an exception in runCgi leaks no descriptor. A copy would close the same
// numbers twice, perhaps after another thread had been given them again, hence no copying.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec is set in the same call that creates the pipe, since another thread may
        // fork at any moment. A write end inherited by that other child would keep this reader
        // from seeing end of file. The copies dup2 makes on 0, 1 and 2 do not carry the flag and
        // survive exec.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeFd(read);
        closeFd(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

// Sanitizer settings of the test run reach the child, with leak detection
// off: the program keeps its per-request memory until the process ends.
std::vector<std::string> childEnvironment(const CgiRequest& request) {
    std::vector<std::string> env;
    for (const auto& [name, value] : cgiVariables(request))
        env.push_back(name + "=" + value);
    // These entries already have the form NAME=value and are added unchanged.
    env.insert(env.end(), request.serverEnvironment.begin(), request.serverEnvironment.end());
    // A sanitizer build of the program reads its settings from these; the
    // program keeps everything it allocates reachable, so leak checks stay on.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

// Polls every 5 ms because waitpid has no timeout of its own. It asks at least once even when the
// deadline has passed. After false the child is still unreaped, and the caller must kill it and
// wait for it.
bool waitForExit(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return true;  // nothing left to wait for
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

// A new field that changes how the process is started must be listed here, or runCgi would pass
// the request to runFastCgi in FastCGI mode.
bool startsItsOwnProcess(const CgiRequest& request) {
    return !request.arguments.empty() || request.closeStandardOutput || request.closeStandardError ||
           !request.standardErrorFile.empty() || request.fileSizeLimit.has_value() ||
           !request.serverEnvironment.empty();
}

std::vector<std::pair<std::string, std::string>> cgiVariables(const CgiRequest& request) {
    std::vector<std::pair<std::string, std::string>> variables;
    // Tests whether the optional holds a value, not whether the text is empty: an empty query
    // string still gives "QUERY_STRING=", an unset one gives no entry.
    auto add = [&variables](const char* name, const std::optional<std::string>& value) {
        if (value)
            variables.emplace_back(name, *value);
    };
    add("REQUEST_METHOD", request.method);
    add("CONTENT_TYPE", request.contentType);
    add("CONTENT_LENGTH", request.contentLength);
    add("QUERY_STRING", request.queryString);
    add("REMOTE_ADDR", request.remoteAddr);
    add("SCRIPT_NAME", request.scriptName);
    return variables;
}

CgiRequest getRequest(std::string query) {
    CgiRequest request;
    request.method = "GET";
    request.queryString = std::move(query);
    request.remoteAddr = "192.0.2.7";
    request.scriptName = "/cgi-bin/gallery.cgi";
    return request;
}

CgiRequest postRequest(std::string body) {
    CgiRequest request;
    request.method = "POST";
    request.contentType = "application/x-www-form-urlencoded";
    // Taken before the body is moved from below; after the move its size is no longer reliable.
    request.contentLength = std::to_string(body.size());
    request.remoteAddr = "192.0.2.7";
    request.scriptName = "/cgi-bin/gallery.cgi";
    request.body = std::move(body);
    return request;
}

// Forks and executes the program, then serves its three streams from one poll loop until both
// outputs are closed or the deadline passes. Failures on the parent's side, such as pipe or fork,
// throw; failures in the child before exec appear as exit status 125, 126 or 127, which
// isCleanResponse rejects.
CgiResponse runCgi(const std::string& workDir, const CgiRequest& request, std::chrono::milliseconds timeout) {
    ignoreSigpipeOnce();
    // A command line is a thing of a process started by hand.
    if (fastCgiMode() && !startsItsOwnProcess(request))
        return runFastCgi(workDir, request, timeout);

    // Everything the child needs is built before the fork: between fork and
    // exec it may only make async-signal-safe calls (other threads may be
    // running requests of their own).
    const std::string program = GALLERY_CGI_PATH;
    std::vector<std::string> envStrings = childEnvironment(request);
    // envp and argv point into the strings of envStrings and words, so neither vector may change
    // after its pointers are taken.
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    Pipe in, out, err;
    // Stays -1 when the body goes through the pipe; the child picks its standard input by this
    // value.
    int spooled = -1;
    // The rewind matters because the child's descriptor shares this file offset: without it the
    // first read would already be at the end. A short write counts as a failure.
    if (request.bodyInFile) {
        // A file without a name, on a filesystem of files: what the child
        // sees as its standard input is a regular file.
        spooled = ::memfd_create("body", MFD_CLOEXEC);
        if (spooled < 0 ||
            ::write(spooled, request.body.data(), request.body.size()) != static_cast<ssize_t>(request.body.size()) ||
            ::lseek(spooled, 0, SEEK_SET) != 0)
            throw std::runtime_error(std::string("spooling the body: ") + std::strerror(errno));
    }
    CgiResponse response;
    // Taken before the fork, so the measured time includes starting the process.
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + timeout;

    // Joined before the fork because building a string may allocate. The child opens it before its
    // chdir, so a relative workDir is still resolved from the parent's directory.
    const std::string errorFile = request.standardErrorFile.empty() ? "" : workDir + "/" + request.standardErrorFile;
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // The child leaves with _exit, which skips exit handlers and does not flush stdio buffers
    // copied from the test process.
    if (pid == 0) {
        if (::dup2(spooled >= 0 ? spooled : in.read, 0) < 0 || ::dup2(out.write, 1) < 0 || ::dup2(err.write, 2) < 0)
            ::_exit(125);
        if (!errorFile.empty()) {
            const int file = ::open(errorFile.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
            if (file < 0 || ::dup2(file, 2) < 0)
                ::_exit(125);
            ::close(file);
        }
        if (request.closeStandardOutput)
            ::close(1);
        if (request.closeStandardError)
            ::close(2);
        if (request.fileSizeLimit) {
            // Soft and hard limit are set alike, so an unprivileged program cannot raise its limit
            // again.
            const rlimit limit{static_cast<rlim_t>(*request.fileSizeLimit),
                               static_cast<rlim_t>(*request.fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(125);
        }
        if (::chdir(workDir.c_str()) != 0)
            ::_exit(126);
        // An ignored SIGPIPE would survive exec; the server's child starts
        // with default dispositions and no blocked signals.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &defaultAction, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    // The parent must drop its copies of the child's ends. An open out.write or err.write would
    // keep the loop below from reaching end of file, and an open in.read would keep a write from
    // failing with EPIPE.
    closeFd(in.read);
    closeFd(out.write);
    closeFd(err.write);
    closeFd(spooled);

    std::size_t bodyWritten = 0;
    // With nothing to send, closing the pipe gives the child end of file at once. Otherwise the
    // write end becomes non-blocking: a blocking write of a large body could wait on a child that
    // is itself stuck on a full output pipe.
    if (request.body.empty() || request.bodyInFile)
        closeFd(in.write);
    else
        ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);

    char buffer[65536];
    bool killed = false;
    // Ends when both outputs are closed, even if part of the body is unsent. On a timeout the
    // output read so far stays in the response.
    while (out.read >= 0 || err.read >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd fds[3];
        int count = 0;
        // Only open descriptors are handed to poll, so positions shift as streams close; -1 marks
        // a stream left out of this round.
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (out.read >= 0) {
            outIndex = count;
            fds[count++] = {out.read, POLLIN, 0};
        }
        if (err.read >= 0) {
            errIndex = count;
            fds[count++] = {err.read, POLLIN, 0};
        }
        if (in.write >= 0) {
            inIndex = count;
            fds[count++] = {in.write, POLLOUT, 0};
        }
        // Waits 100 ms at most, or less near the deadline: with 250 ms left it waits up to 100,
        // with 40 left up to 40.
        const int ready =
            ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(std::min<long long>(left.count(), 100)));
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        // After a timeout or an interrupted call there are no events to act on; the next round
        // checks the deadline again.
        if (ready <= 0)
            continue;

        // Reads once per wakeup, up to 65536 bytes. Any event counts, including a hang-up, because
        // data may still be in the pipe then; later reads take the rest, and the one that returns
        // 0 closes the stream.
        auto drain = [&](int index, int& fd, std::string& sink) {
            if (index < 0 || fds[index].revents == 0)
                return;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                sink.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                closeFd(fd);
        };
        drain(outIndex, out.read, response.out);
        drain(errIndex, err.read, response.err);

        if (inIndex >= 0 && fds[inIndex].revents != 0) {
            // The pipe may accept only part. If it takes 65536 of 100000 bytes, the next write
            // starts at offset 65536 with 34464 left.
            const ssize_t n = ::write(in.write, request.body.data() + bodyWritten, request.body.size() - bodyWritten);
            if (n > 0) {
                bodyWritten += static_cast<std::size_t>(n);
                // Closing after the last byte gives the child its end of file.
                if (bodyWritten == request.body.size())
                    closeFd(in.write);
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                closeFd(in.write);  // EPIPE: the child has stopped reading
            }
        }
    }
    // A child that closed its outputs early may still be reading its input; without this it could
    // wait until the deadline.
    closeFd(in.write);

    int status = 0;
    // Closed outputs do not mean the process has ended, so the same deadline covers its exit too.
    if (!killed && !waitForExit(pid, deadline, status)) {
        ::kill(pid, SIGKILL);
        killed = true;
    }
    // SIGKILL cannot be caught, so this blocking wait is short; it reaps the child and fills in
    // status.
    if (killed)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    response.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    response.timedOut = killed;
    if (WIFEXITED(status))
        response.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        response.termSignal = WTERMSIG(status);
    return response;
}

std::vector<CgiResponse> runCgiConcurrently(const std::vector<std::pair<std::string, CgiRequest>>& requests,
                                            std::chrono::milliseconds timeout) {
    // Sized up front, so each thread writes only to its own element and no lock is needed.
    std::vector<CgiResponse> responses(requests.size());
    std::vector<std::string> failures(requests.size());
    std::vector<std::thread> threads;
    threads.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        threads.emplace_back([&, i] {
            // An exception that left the thread function would end the whole test process, so its
            // text is kept for the caller's thread.
            try {
                responses[i] = runCgi(requests[i].first, requests[i].second, timeout);
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    }
    // Every thread is joined before anything is thrown, since destroying a joinable thread calls
    // std::terminate. Of several failures, the first in request order is reported.
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& failure : failures)
        if (!failure.empty())
            throw std::runtime_error(failure);
    return responses;
}

// "a\n\nb" gives "a\n", "\n" and "b"; an empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

namespace {

// year/month/day hour:minute:second:millisecond; the clock counts
// hundredths, so the millisecond always ends in 0.
const std::regex& stampPattern() {
    static const std::regex pattern(R"(^\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{2}:\d{2}:\d{2}0$)");
    return pattern;
}

::testing::AssertionResult isStamp(const std::string& stamp) {
    if (!std::regex_match(stamp, stampPattern()))
        return ::testing::AssertionFailure() << "not a date-time stamp: \"" << visible(stamp) << "\"";
    // The pattern has already ensured seven numbers in this layout, so the result of sscanf needs
    // no check.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    std::sscanf(stamp.c_str(), "%d/%d/%d %d:%d:%d:%d", &year, &month, &day, &hour, &minute, &second, &millisecond);
    // Digits alone cannot be negative, so only month and day need a lower bound. The day is not
    // compared with the month: 2/31 passes.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 ||
        millisecond > 990)
        return ::testing::AssertionFailure() << "stamp out of range: \"" << stamp << "\"";
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult isLogLine(const std::string& line, std::string_view remoteAddress,
                                     std::string_view selfUrl) {
    const std::string prefix = std::string(remoteAddress) + " ";
    const std::string suffix = " " + std::string(selfUrl) + "\n";
    // The length test comes first so that prefix and suffix cannot overlap. With address "a" and
    // URL "u", the line "a u\n" starts with "a " and ends with " u\n", but its 4 characters are
    // fewer than the 5 required. It also keeps the subtractions below from wrapping.
    if (line.size() < prefix.size() + suffix.size() || line.compare(0, prefix.size(), prefix) != 0 ||
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
        return ::testing::AssertionFailure() << "log line \"" << visible(line) << "\" is not \"" << visible(prefix)
                                             << "<stamp>" << visible(suffix) << "\"";
    return isStamp(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
}

::testing::AssertionResult isWellFormedLogLine(const std::string& line) {
    // Finds the stamp without knowing address or URL. The shape takes any three digits as
    // milliseconds; isStamp then demands the final 0 and checks the ranges.
    static const std::regex shape(R"(^([^ \n]*) (\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{2}:\d{2}:\d{3}) ([^\n]*)\n$)");
    std::smatch match;
    if (!std::regex_match(line, match, shape))
        return ::testing::AssertionFailure() << "malformed log line \"" << visible(line) << "\"";
    return isStamp(match[2].str());
}

::testing::AssertionResult isCleanResponse(const CgiResponse& response) {
    // Tested first, because a run killed at the deadline normally has a termSignal as well and
    // would be reported as a crash.
    if (response.timedOut)
        return ::testing::AssertionFailure() << "killed after the timeout";
    if (response.termSignal != 0)
        return ::testing::AssertionFailure() << "ended by signal " << response.termSignal << "\n" << response.err;
    if (response.exitStatus != 0 && response.exitStatus != 1)
        return ::testing::AssertionFailure() << "exit status " << response.exitStatus << "\n" << response.err;
    // An optional status line (and the Allow line of a method rejection),
    // then the content type and the empty line.
    static const std::regex headerPattern(
        "^(Status: [1-5][0-9][0-9] [^\n]+\n(Allow: [^\n]+\n)?)?"
        "Content-type: text/html\n\n");
    std::smatch match;
    if (!std::regex_search(response.out, match, headerPattern))
        return ::testing::AssertionFailure()
               << "output does not begin with the header: \"" << visible(response.out.substr(0, 80)) << "\"";
    const auto headerEnd = static_cast<std::size_t>(match.length(0));
    // Searches the whole page, so a test template containing either of these texts would fail
    // here.
    if (response.out.find("Content-type:", headerEnd) != std::string::npos ||
        response.out.find("Status:", headerEnd) != std::string::npos)
        return ::testing::AssertionFailure() << "a second header in the output";
    // The matched header must have the length of the success header exactly when the output does
    // not start with "Status:".
    const bool succeeded = headerEnd == header.size();
    if (succeeded != (response.out.compare(0, 7, "Status:") != 0))
        return ::testing::AssertionFailure() << "status line out of place";
    return ::testing::AssertionSuccess();
}

// A backslash is doubled so that a backslash followed by n in the data is not mistaken for a
// newline. Bytes from 0x7F up are escaped too, so UTF-8 text appears as hex.
std::string visible(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative and print as FFFFFFE9
        // without this conversion.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n')
            shown += "\\n";
        else if (byte == '\\')
            shown += "\\\\";
        else if (byte < 0x20 || byte >= 0x7F) {
            // An escape takes four characters and the terminator, so eight is enough.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        } else
            shown += c;
    }
    return shown;
}

}  // namespace cgi
