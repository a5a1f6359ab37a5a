// deploy/gallery@.service's ExecStart, WorkingDirectory, account, umask and
// binds, applied as systemd applies them, with the socket that
// gallery@.socket would hand over coming from systemd-socket-activate: the
// command serves the gallery's pages and runs a pool of workers.
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi/cgi_fixtures.h"
#include "cgi/cgi_harness.h"
#include "cgi/fastcgi_client.h"
#include "cgi/service_unit.h"

namespace cgi {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ServiceUnit, ExecStartServesTheGalleryThroughAPoolOfWorkers) {
    // The unit starts a pool of its own: run once, with the pool's tables.
    if (!workerPoolMode())
        GTEST_SKIP() << "starts the unit's own pool: runs in the pool mode only";
    if (const std::string refusal = mountNamespaceRefusal(); !refusal.empty())
        GTEST_SKIP() << refusal;
    ServiceUnit shipped;
    ASSERT_TRUE(readServiceUnit(shippedUnitFile(), &shipped));
    ASSERT_EQ(shipped.workingDirectory, "%f") << "the workers run in the gallery's folder, where its names lead";

    GalleryDir dir;
    const ServiceUnit unit = unitForFolder(shipped, dir.path());
    const Account account = unitAccount(unit);
    writeGallery(dir, joinLines({"g.ctl", "10", "master.html", "error.html", "log/access.log"}) + fivePhotoLines(),
                 "page {base} of {count}\n");
    ASSERT_EQ(::mkdir(dir.path("log").c_str(), 0750), 0);
    ASSERT_EQ(::chown(dir.path("log").c_str(), account.uid, account.gid), 0);
    // The socket's folder lies outside the read-only gallery, as /run/gallery/ does.
    GalleryDir run;
    ASSERT_EQ(::chown(run.path().c_str(), account.uid, account.gid), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

    UnitPool pool;
    ASSERT_TRUE(startUnitPool(unit, dir.path(), run.path("gallery.sock"), &pool));
    const CgiResponse first = unitRequest(pool, getRequest("control=g.ctl&base=2&length=2"));
    EXPECT_EQ(first.out, std::string(header) + "page 2 of 5\n") << first.err;

    // The activator has become the pool, whose children are its workers.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::set<pid_t> workers = childrenOf(pool.pid);
    while (workers.size() < 4 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        workers = childrenOf(pool.pid);
    }
    EXPECT_EQ(workers.size(), 4u) << "workers of the pool " << pool.pid << " within 5 s";
    // Each request answered, by any of them, and logged by the unit's account.
    for (int base = 0; base < 5; ++base) {
        const CgiResponse page = unitRequest(pool, getRequest("control=g.ctl&base=" + std::to_string(base)));
        EXPECT_EQ(page.out, std::string(header) + "page " + std::to_string(base) + " of 5\n") << page.err;
    }
    ASSERT_TRUE(stopUnitPool(&pool));
    EXPECT_EQ(splitLines(dir.read("log/access.log").value_or("")).size(), 6u);
    struct stat log {};
    ASSERT_EQ(::stat(dir.path("log/access.log").c_str(), &log), 0);
    EXPECT_EQ(log.st_uid, account.uid) << "the log is " << account.name << "'s";
    EXPECT_EQ(log.st_mode & 0027, 0u) << "the unit's umask leaves others out: mode " << std::oct << log.st_mode;
}

}  // namespace
}  // namespace cgi
