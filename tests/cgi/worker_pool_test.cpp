// The pool of `gallery.cgi --workers N` under socket activation: it keeps N
// workers, starts one in place of each that dies, and stops cleanly. Runs in
// the pool mode of the black-box tests only; the other modes skip it.
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"
#include "cgi/fastcgi_client.h"
#include "common/child_wait.h"

namespace cgi {
namespace {

using Clock = std::chrono::steady_clock;

// Waits up to five seconds for `parent` to have `count` children.
std::set<int> waitForChildren(int parent, std::size_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::set<int> children = childrenOf(parent);
    while (children.size() != count && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        children = childrenOf(parent);
    }
    return children;
}

class WorkerPool : public testing::Test {
protected:
    void SetUp() override {
        if (!workerPoolMode())
            GTEST_SKIP() << "runs through the pool of workers only";
        writeGallery(dir, controlHeader() + fivePhotoLines(), "page {base}\n");
        ASSERT_EQ(runClean(dir, getRequest("control=g.ctl")).out, std::string(header) + "page 0\n");
        pool = fastCgiWorkerPid(dir.path());
        ASSERT_GT(pool, 0);
    }

    GalleryDir dir;
    int pool = -1;
};

TEST_F(WorkerPool, AKilledWorkerIsReplacedAndNoRequestIsLost) {
    const std::set<int> first = waitForChildren(pool, 4);
    ASSERT_EQ(first.size(), 4u);
    int served = 0;
    for (int round = 0; round < 3; ++round) {
        // Killed between requests, so that no request is in its hands, and
        // gone before the next: they wait in the socket's queue for the others.
        const std::set<int> before = childrenOf(pool);
        ASSERT_FALSE(before.empty());
        const int killed = *before.begin();
        ASSERT_EQ(::kill(killed, SIGKILL), 0);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (childrenOf(pool).count(killed) != 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int i = 0; i < 40; ++i) {
            const std::string query = "control=g.ctl&base=" + std::to_string(i % 5);
            const CgiResponse response = runClean(dir, getRequest(query));
            EXPECT_EQ(response.out, std::string(header) + "page " + std::to_string(i % 5) + "\n") << query;
            served += response.out.empty() ? 0 : 1;
        }
        const std::set<int> after = waitForChildren(pool, 4);
        EXPECT_EQ(after.size(), 4u) << "round " << round;
        EXPECT_EQ(after.count(killed), 0u) << "round " << round;
    }
    EXPECT_EQ(served, 120);
    const auto lines = splitLines(dir.read("access.log").value_or(""));
    EXPECT_EQ(lines.size(), 121u);
}

TEST_F(WorkerPool, SigtermStopsThePoolAndEveryWorker) {
    const std::set<int> workers = waitForChildren(pool, 4);
    ASSERT_EQ(workers.size(), 4u);
    ASSERT_EQ(::kill(pool, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(endsWithin(pool, std::chrono::seconds(10), &status, "the pool sent SIGTERM"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The workers were the pool's children and have been reaped by it.
    for (const int worker : workers)
        EXPECT_NE(::kill(worker, 0), 0) << "worker " << worker << " is still there";
}

}  // namespace
}  // namespace cgi
