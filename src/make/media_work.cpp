// The workers that carry out the media jobs of a plan, and the cores they
// share with the encodes.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <sched.h>

#include "make/make_executor.h"

namespace {

// The cores the run may keep busy, shared by photo workers (one each) and
// encodes (as many as their ffmpeg is given threads), so that together
// they never ask for more than there are.
class CoreBudget {
public:
    explicit CoreBudget(int cores) : free_(cores), cores_(cores) {}
    // Up to `wanted` cores, as many as are free once one is: an encode
    // that waited for all it asked would leave the others idle meanwhile.
    int take(int wanted) {
        std::unique_lock<std::mutex> hold(lock_);
        freed_.wait(hold, [&] { return free_ >= 1; });
        const int taken = std::clamp(wanted, 1, free_);
        free_ -= taken;
        return taken;
    }
    void give(int cores) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            free_ += cores;
        }
        freed_.notify_all();
    }
    int cores() const { return cores_; }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    int free_;
    int cores_;
};

// What the workers share besides the jobs.
struct WorkShare {
    CoreBudget budget;
    std::atomic<int> clipsToEncode{0};  // clips not yet finished
    int workers = 1;
};

bool isClipToMake(const MediaJob& job) { return job.source->kind == MediaKind::Clip && job.step == MediaStep::Make; }

// What a photo's decode costs, as near as the header tells: its pixels.
std::int64_t photoCost(const MediaJob& job) {
    return static_cast<std::int64_t>(job.facts.full.width) * job.facts.full.height;
}

// The order the workers take the jobs in: the clips first, the longest
// first, as an encode outlasts many photos and one started last would hold
// the run's end; then the photos, the largest first, so that the last ones
// taken are small and every worker runs out of work at about one time.
bool goesBefore(const MediaJob* a, const MediaJob* b) {
    if (isClipToMake(*a) != isClipToMake(*b))
        return isClipToMake(*a);
    if (isClipToMake(*a))
        return a->facts.clip.duration > b->facts.clip.duration;
    return photoCost(*a) > photoCost(*b);
}

void makePhoto(MediaJob* job, const MakeExecutor& executor, WorkShare* share) {
    const int core = share->budget.take(1);
    executor.render(job);
    if (job->failure.empty()) {
        job->made = true;
        executor.publish(job);
        executor.record(job);
    }
    share->budget.give(core);
}

// An encode takes its share of the cores: all of them for a clip alone,
// one each when there are as many clips as workers.
void makeClip(MediaJob* job, const MakeExecutor& executor, WorkShare* share, Progress* progress) {
    const int clipsLeft = std::max(1, std::min(share->workers, share->clipsToEncode.load()));
    const int fair = job->plannedThreads > 0 ? job->plannedThreads : share->budget.cores() / clipsLeft;
    const int threads = share->budget.take(std::max(1, fair));
    const double duration = job->facts.clip.duration;
    double counted = 0;
    executor.encode(job, threads, [&](double seconds) {
        const double now = std::min(seconds, duration);
        if (now > counted) {
            advanceClipSeconds(progress, now - counted);
            counted = now;
        }
    });
    // As for a photo, an original whose location cannot be removed is not
    // published, and the clip goes in without it.
    if (job->failure.empty())
        executor.publish(job);
    share->budget.give(threads);
    if (counted < duration)
        advanceClipSeconds(progress, duration - counted);
    if (job->failure.empty()) {
        job->made = true;
        executor.record(job);
    }
}

// The workers run as a batch: each photo's pipelines hand the work from
// thread to thread many times over (a worker to the image library's thread
// and back, once a strip), and a thread just woken would otherwise take the
// core from the one that woke it, which is about to wait anyway; the
// switches that saves are a few percent of a run. The threads and the
// encodes started within its lifetime inherit it; a run under a policy of
// the owner's choosing (idle, real-time) keeps that.
struct BatchScheduling {
    bool changed = false;
    BatchScheduling() {
        const sched_param none{};
        changed = ::sched_getscheduler(0) == SCHED_OTHER && ::sched_setscheduler(0, SCHED_BATCH, &none) == 0;
    }
    BatchScheduling(const BatchScheduling&) = delete;
    BatchScheduling& operator=(const BatchScheduling&) = delete;
    ~BatchScheduling() {
        const sched_param none{};
        if (changed)
            (void)::sched_setscheduler(0, SCHED_OTHER, &none);
    }
};

}  // namespace

void carryOutMedia(std::vector<MediaJob>* jobs, const MakeExecutor& executor, int workers, int cores,
                   Progress* progress) {
    std::vector<MediaJob*> order;
    for (MediaJob& job : *jobs)
        order.push_back(&job);
    std::stable_sort(order.begin(), order.end(), goesBefore);
    WorkShare share{CoreBudget(cores)};
    share.workers = workers;
    share.clipsToEncode = static_cast<int>(std::count_if(jobs->begin(), jobs->end(),
                                                         [](const MediaJob& job) { return isClipToMake(job); }));
    // The clips that start together split the cores between them, the
    // longest taking the threads left over, whichever worker starts first.
    const int firstWave = std::min(workers, share.clipsToEncode.load());
    for (int i = 0; i < firstWave; ++i)
        order[static_cast<std::size_t>(i)]->plannedThreads = cores / firstWave + (i < cores % firstWave ? 1 : 0);
    const BatchScheduling batch;
    forEachInParallel(order.size(), workers, [&](std::size_t index) {
        MediaJob& job = *order[index];
        if (job.source->kind == MediaKind::Clip) {
            if (job.step == MediaStep::Make) {
                makeClip(&job, executor, &share, progress);
                --share.clipsToEncode;
            } else if (job.step == MediaStep::Current) {
                advanceClipSeconds(progress, job.facts.clip.duration);
            }
        } else {
            if (job.step == MediaStep::Make)
                makePhoto(&job, executor, &share);
            advanceProgress(progress);
        }
        // Skips are named once the reasons are sure (confirmReasons).
        if (job.failure.empty() && !job.warning.empty())
            reportLine(progress, "gallery make: " + job.source->relative + ": " + job.warning);
    });
}

void confirmReasons(std::vector<MediaJob>* jobs) {
    for (MediaJob& job : *jobs) {
        if (job.failure.empty())
            continue;
        forgetImageErrors();
        std::string again;
        switch (job.failedAt) {
        case FailedAt::Header: {
            PhotoHeader header;
            again = readPhotoHeader(*job.source, &header);
            break;
        }
        case FailedAt::Plan: {
            PhotoSizes sizes;
            again = plannedSizes(*job.source, &sizes);
            break;
        }
        case FailedAt::Render: again = decodeFailure(*job.source); break;
        case FailedAt::None: break;
        }
        // A failure that does not come again (writing an output, say) keeps
        // the reason it came with, which names the file it could not write.
        if (!again.empty())
            job.failure = again;
    }
    forgetImageErrors();
}
