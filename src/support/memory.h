// Memory blocks: the program's own blocks (the photo table, the form's pair
// list, the formatter's texts) and those of the global allocation operators
// (memory_operators.cpp) come from here; only the form's field texts are the
// C library's own, released with free (request/form). A block
// sits behind a header word that holds the address of its underlying heap
// allocation, so it can start on the chosen alignment and still be released
// from its own address.
#pragma once

#include <cstddef>
#include <cstdint>

using LowMemoryHandler = std::int16_t (*)(std::int32_t context, int size);

constexpr int lowMemoryHandlerSlots = 8;

void* allocBlock(int size);   // nullptr when memory is exhausted
void freeBlock(void* block);  // nullptr is ignored

// A block for the global operator new: aligned for any ordinary type, else
// as allocBlock; nullptr when memory is exhausted. Released with freeBlock.
void* allocBlockForNew(std::size_t size);

[[nodiscard]] int registerLowMemoryHandler(LowMemoryHandler handler, std::int32_t context);
[[nodiscard]] int unregisterLowMemoryHandler(LowMemoryHandler handler);
[[nodiscard]] int callLowMemoryHandlers(int size);
[[nodiscard]] int setBlockAlignment(std::int16_t alignment);

// The heap beneath the blocks. Tests put a failing or counting heap here; the
// program itself always runs on the C library's heap. Passing nullptr for
// either restores the real one.
using HeapRequest = void* (*)(std::size_t size);
using HeapRelease = void (*)(void* allocation);
void setHeapFunctions(HeapRequest request, HeapRelease release);

// Test support only: puts the block alignment back to its initial 1. The
// program never calls it; for the program the alignment only grows.
void resetBlockAlignmentForTesting();
