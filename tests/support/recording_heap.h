// A heap under the block allocator that records what it is asked for and can
// refuse requests. Install it only around the calls under test: everything
// that allocates meanwhile, the test framework included, goes through it.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "support/memory.h"

struct HeapRecord {
    static constexpr int kept = 16;  // requests and releases remembered in order

    int requests = 0;
    int releases = 0;
    std::size_t sizes[kept] = {};
    void* granted[kept] = {};
    void* released[kept] = {};

    // Request r (counted from 1) fails when r <= refuseFirst, or when
    // refuseFrom > 0 and r >= refuseFrom.
    int refuseFirst = 0;
    int refuseFrom = 0;
};

inline HeapRecord heapRecord;

inline void* recordingRequest(std::size_t size) {
    HeapRecord& h = heapRecord;
    const int r = ++h.requests;
    const bool refused = r <= h.refuseFirst || (h.refuseFrom > 0 && r >= h.refuseFrom);
    void* allocation = refused ? nullptr : std::malloc(size);
    if (r <= HeapRecord::kept) {
        h.sizes[r - 1] = size;
        h.granted[r - 1] = allocation;
    }
    return allocation;
}

inline void recordingRelease(void* allocation) {
    HeapRecord& h = heapRecord;
    if (h.releases < HeapRecord::kept)
        h.released[h.releases] = allocation;
    ++h.releases;
    std::free(allocation);
}

// Puts the recording heap in place for its lifetime, with a fresh record.
struct RecordingHeap {
    explicit RecordingHeap(int refuseFirst = 0, int refuseFrom = 0) {
        heapRecord = HeapRecord{};
        heapRecord.refuseFirst = refuseFirst;
        heapRecord.refuseFrom = refuseFrom;
        setHeapFunctions(recordingRequest, recordingRelease);
    }
    ~RecordingHeap() { setHeapFunctions(nullptr, nullptr); }
    RecordingHeap(const RecordingHeap&) = delete;
    RecordingHeap& operator=(const RecordingHeap&) = delete;
};
