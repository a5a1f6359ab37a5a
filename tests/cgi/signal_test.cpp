// SIGTERM, as a web server sends it: a CGI request ends at once, whatever it
// is waiting for; a resident worker first finishes the request in hand.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"
#include "common/child_wait.h"
#include "cgi/fastcgi_client.h"

namespace cgi {
namespace {

using Clock = std::chrono::steady_clock;

// A gallery whose master template is missing: its page waits out the retry.
void writeSlowGallery(const GalleryDir& dir) {
    dir.write("g.ctl", controlHeader() + fivePhotoLines());
    dir.write("error.html", errorTemplate);
}

TEST(Signal, ACgiRequestEndsAtOnce) {
    GalleryDir dir;
    writeSlowGallery(dir);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(126);
        std::freopen("/dev/null", "w", stdout);
        char method[] = "REQUEST_METHOD=GET";
        char query[] = "QUERY_STRING=control=g.ctl";
        char* envp[] = {method, query, nullptr};
        std::string program = GALLERY_CGI_PATH;
        char* argv[] = {program.data(), nullptr};
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sent = Clock::now();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(endsWithin(pid, std::chrono::seconds(10), &status, "the request sent SIGTERM"));
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_LT(seconds, 1.0);
}

TEST(Signal, AWorkerFinishesTheRequestInHandThenExits) {
    GalleryDir dir;
    writeSlowGallery(dir);
    // A first request starts the worker.
    const CgiResponse first = runFastCgi(dir.path(), getRequest("control=missing.ctl"), defaultTimeout);
    ASSERT_EQ(first.out, fallbackPage("", errorText(0, message::iniFileNotFound)));
    const int pid = fastCgiWorkerPid(dir.path());
    ASSERT_GT(pid, 0);

    CgiResponse slow;
    std::thread request([&] { slow = runFastCgi(dir.path(), getRequest("control=g.ctl"), defaultTimeout); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    request.join();

    // The request in hand got its whole page, after its full wait.
    EXPECT_EQ(slow.out, fallbackPage("master.html", ""));
    EXPECT_GE(slow.seconds, 4.9);
    int status = 0;
    ASSERT_TRUE(endsWithin(pid, std::chrono::seconds(10), &status, "the worker sent SIGTERM"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace cgi
