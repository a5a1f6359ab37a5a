#include "make/make_executor.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "make/progress.h"

namespace {

// The photo workers run as a batch, every one of them, the caller's own
// thread among them; the caller is itself again once they are done, and a
// policy it had of its own (idle) is left as it was.
TEST(CarryOutMedia, WorkersRunAsABatchAndTheCallerGetsItsPolicyBack) {
    const struct {
        const char* what;
        int before;
        int during;
    } cases[] = {
        {"an ordinary run", SCHED_OTHER, SCHED_BATCH},
        {"a run the owner made idle", SCHED_IDLE, SCHED_IDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const sched_param none{};
        ASSERT_EQ(::sched_setscheduler(0, c.before, &none), 0);
        std::vector<MediaFile> files(6);
        std::vector<MediaJob> jobs(files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            jobs[i].source = &files[i];
        std::mutex lock;
        std::set<int> policies;
        std::size_t rendered = 0;
        MakeExecutor executor;
        executor.render = [&](MediaJob* job) {
            const std::lock_guard<std::mutex> hold(lock);
            policies.insert(::sched_getscheduler(0));
            ++rendered;
            job->failure = "left undone";  // nothing to publish or record
        };
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        Progress progress{};
        startProgress(&progress, stream, static_cast<int>(jobs.size()));
        carryOutMedia(&jobs, executor, 3, 3, &progress);
        endProgress(&progress);
        std::fclose(stream);
        EXPECT_EQ(rendered, jobs.size());
        EXPECT_EQ(policies, std::set<int>{c.during});
        EXPECT_EQ(::sched_getscheduler(0), c.before);
    }
    const sched_param none{};
    (void)::sched_setscheduler(0, SCHED_OTHER, &none);
}

}  // namespace
