// The global allocation operators, routed to the memory blocks. Library code
// expects an exhausted heap to throw; the system's own callers use allocBlock
// and test for nullptr. They sit in an object of their own, built with
// exceptions, that every program using `new` links whole; gallery.cgi never
// uses it and links no exception runtime.
#include <new>

#include "support/memory.h"

namespace {

void* allocateOrThrow(std::size_t size) {
    void* block = allocBlockForNew(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocBlockForNew(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocBlockForNew(size); }
void operator delete(void* block) noexcept { freeBlock(block); }
void operator delete[](void* block) noexcept { freeBlock(block); }
void operator delete(void* block, std::size_t) noexcept { freeBlock(block); }
void operator delete[](void* block, std::size_t) noexcept { freeBlock(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { freeBlock(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { freeBlock(block); }
