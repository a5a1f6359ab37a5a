#include "support/memory.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

struct HandlerSlot {
    LowMemoryHandler handler;
    std::int32_t context;
};

HandlerSlot handlerSlots[lowMemoryHandlerSlots];
int handlersInUse = 0;

std::int16_t blockAlignment = 1;

void* realHeapRequest(std::size_t size) { return std::malloc(size); }
void realHeapRelease(void* allocation) { std::free(allocation); }

HeapRequest heapRequest = realHeapRequest;
HeapRelease heapRelease = realHeapRelease;

constexpr int headerSize = static_cast<int>(sizeof(void*));

}  // namespace

// Blocks handed out before a change go to the new release function when freed, so it must be able
// to take them.
void setHeapFunctions(HeapRequest request, HeapRelease release) {
    heapRequest = request ? request : realHeapRequest;
    heapRelease = release ? release : realHeapRelease;
}

namespace {

// A block whose address is a multiple of `alignment` (a power of two): a gap,
// the header word holding the underlying allocation, then the block.
void* allocAlignedBlock(int size, std::uintptr_t alignment) {
    if (size < 0)
        return nullptr;
    const int overhead = headerSize + static_cast<int>(alignment) - 1;
    if (size > INT_MAX - overhead)
        return nullptr;  // the underlying size cannot be expressed
    const int underlyingSize = size + overhead;
    void* underlying = heapRequest(static_cast<std::size_t>(underlyingSize));
    while (underlying == nullptr) {
        if (!callLowMemoryHandlers(underlyingSize))
            return nullptr;
        underlying = heapRequest(static_cast<std::size_t>(underlyingSize));
    }
    // Moved along the allocation rather than made from a number, so the
    // block stays a pointer into it.
    char* const earliest = static_cast<char*>(underlying) + headerSize;
    const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(earliest) & (alignment - 1);
    char* const block = earliest + (misalignment == 0 ? 0 : alignment - misalignment);
    reinterpret_cast<void**>(block)[-1] = underlying;
    return block;
}

}  // namespace

void* allocBlock(int size) { return allocAlignedBlock(size, static_cast<std::uintptr_t>(blockAlignment)); }

void freeBlock(void* block) {
    if (block == nullptr)
        return;
    heapRelease(static_cast<void**>(block)[-1]);
}

int registerLowMemoryHandler(LowMemoryHandler handler, std::int32_t context) {
    if (handlersInUse == lowMemoryHandlerSlots)
        return -1;
    handlerSlots[handlersInUse++] = HandlerSlot{handler, context};
    return 0;
}

int unregisterLowMemoryHandler(LowMemoryHandler handler) {
    for (int i = 0; i < handlersInUse; ++i) {
        if (handlerSlots[i].handler != handler)
            continue;
        // Closing the gap keeps the registration order, which is the order of the calls.
        for (int j = i + 1; j < handlersInUse; ++j)
            handlerSlots[j - 1] = handlerSlots[j];
        --handlersInUse;
        return 0;
    }
    return -1;
}

int callLowMemoryHandlers(int size) {
    for (int i = 0; i < handlersInUse; ++i) {
        if (handlerSlots[i].handler(handlerSlots[i].context, size))
            return 1;
    }
    return 0;
}

int setBlockAlignment(std::int16_t alignment) {
    switch (alignment) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
    case 128:
    case 256: break;
    default: return -1;  // unsupported, whatever the alignment in force
    }
    if (alignment > blockAlignment) {  // the alignment only grows
        blockAlignment = alignment;
    }
    return 0;
}

void resetBlockAlignmentForTesting() { blockAlignment = 1; }

void* allocBlockForNew(std::size_t size) {
    // What `new` must honour for every type of ordinary alignment; a header
    // word alone after the heap's start would leave such objects misaligned.
    constexpr std::uintptr_t newAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    // Tested before the cast, which would turn 2^32 + 8 into 8.
    if (size > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    const auto alignment = std::max(static_cast<std::uintptr_t>(blockAlignment), newAlignment);
    return allocAlignedBlock(static_cast<int>(size), alignment);
}
