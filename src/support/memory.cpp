#include "support/memory.h"

#include <climits>
#include <cstdlib>
#include <new>

namespace {

struct HandlerSlot {
    LowMemoryHandler handler;
    std::int32_t context;
};

HandlerSlot handlerSlots[lowMemoryHandlerSlots];
int handlersInUse = 0;

std::int16_t blockAlignment = 1;
std::uintptr_t alignmentMask = ~std::uintptr_t{0};

void* realHeapRequest(std::size_t size) { return std::malloc(size); }
void realHeapRelease(void* allocation) { std::free(allocation); }

HeapRequest heapRequest = realHeapRequest;
HeapRelease heapRelease = realHeapRelease;

constexpr int headerSize = static_cast<int>(sizeof(void*));

}  // namespace

void setHeapFunctions(HeapRequest request, HeapRelease release) {
    heapRequest = request ? request : realHeapRequest;
    heapRelease = release ? release : realHeapRelease;
}

void* allocBlock(int size) {
    if (size < 0)
        return nullptr;
    const int overhead = headerSize + blockAlignment - 1;
    if (size > INT_MAX - overhead)
        return nullptr;  // the underlying size cannot be expressed
    const int underlyingSize = size + overhead;
    void* underlying = heapRequest(static_cast<std::size_t>(underlyingSize));
    while (underlying == nullptr) {
        if (!callLowMemoryHandlers(underlyingSize))
            return nullptr;
        underlying = heapRequest(static_cast<std::size_t>(underlyingSize));
    }
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(underlying);
    const std::uintptr_t block = (start + headerSize + (blockAlignment - 1)) & alignmentMask;
    reinterpret_cast<void**>(block)[-1] = underlying;
    return reinterpret_cast<void*>(block);
}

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
    if (alignment <= blockAlignment)
        return 0;  // the alignment only grows
    switch (alignment) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: case 256:
        blockAlignment = alignment;
        alignmentMask = ~(static_cast<std::uintptr_t>(alignment) - 1);
        return 0;
    default:
        return -1;
    }
}

// The global allocation operators. Library code expects an exhausted heap to
// throw; the system's own callers use allocBlock and test for nullptr.
namespace {

void* allocateOrThrow(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX))
        throw std::bad_alloc();
    void* block = allocBlock(static_cast<int>(size));
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void* allocateOrNull(std::size_t size) noexcept {
    if (size > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    return allocBlock(static_cast<int>(size));
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* block) noexcept { freeBlock(block); }
void operator delete[](void* block) noexcept { freeBlock(block); }
void operator delete(void* block, std::size_t) noexcept { freeBlock(block); }
void operator delete[](void* block, std::size_t) noexcept { freeBlock(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { freeBlock(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { freeBlock(block); }
