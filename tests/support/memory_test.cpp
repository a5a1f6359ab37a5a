/*
 * Checks the block allocator, its alignment setting, the low-memory handler registry and the
 * global allocation operators built on the same blocks. A test puts a RecordingHeap beneath the
 * allocator for the length of an inner scope, makes its calls there, and then compares heapRecord
 * with the sizes, addresses and order it expects. The expectations mostly stand outside that
 * scope, because anything allocated through the global operators inside it would count as a
 * request too. Alignment, registry and handler log are shared by the whole process, so the fixture
 * resets them around each test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <new>

#include "support/memory.h"
#include "support/recording_heap.h"

namespace {

// Kept as an int so that sums with block sizes stay in int, the type allocBlock takes; the
// overflow test below relies on this to work out its limit.
constexpr int header = static_cast<int>(sizeof(void*));

std::uintptr_t addressOf(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Low-memory handlers log their context values in call order and the sizes
// they are told; each answers "released" as long as `successesLeft` for its
// context allows. The log is a fixed buffer: handlers run while the heap
// refuses every request.
constexpr int loggedCalls = 16;
// The extra byte holds the terminator, so the log can be compared as a string even when all
// sixteen entries are used.
char handlerCalls[loggedCalls + 1];
int handlerSizes[loggedCalls];
int handlerCallCount = 0;
// Indexed by the handler's context, so contexts must lie between 0 and 9; the same limit keeps
// each logged context a single digit.
int successesLeft[10];

// Leaves handlerSizes and successesLeft alone: old sizes lie beyond the reset count, and the
// remaining successes belong to the test's setup.
void clearHandlerLog() {
    handlerCalls[0] = 0;
    handlerCallCount = 0;
}

// Logs the call before deciding the answer, so refusals show up in the log as well. With
// successesLeft at 2 for a context, three calls answer 1, 1 and 0, and later ones go on answering
// 0.
std::int16_t firstHandler(std::int32_t context, int size) {
    if (handlerCallCount < loggedCalls) {
        handlerCalls[handlerCallCount] = static_cast<char>('0' + context);
        handlerCalls[handlerCallCount + 1] = 0;
        handlerSizes[handlerCallCount] = size;
    }
    // Counts calls beyond the buffer too, so a reader of handlerSizes has to stop at loggedCalls
    // as well as at this count.
    ++handlerCallCount;
    if (successesLeft[context] == 0)
        return 0;
    --successesLeft[context];
    return 1;
}

// Separate functions with the same behaviour: unregistering goes by function, so the tests need
// distinct ones, while the shared log still shows the order across them.
std::int16_t secondHandler(std::int32_t context, int size) { return firstHandler(context, size); }
std::int16_t otherHandler(std::int32_t context, int size) { return firstHandler(context, size); }

// The alignment and the registry are process-wide: every test starts and
// leaves them as the program starts, with the real heap beneath.
class MemoryBlockTest : public testing::Test {
protected:
    void SetUp() override { restore(); }
    void TearDown() override { restore(); }

    static void restore() {
        setHeapFunctions(nullptr, nullptr);
        resetBlockAlignmentForTesting();
        for (LowMemoryHandler h : {firstHandler, secondHandler, otherHandler}) {
            // One call frees one slot, and a handler may be registered several times, so this
            // repeats until the call reports that none is left.
            while (unregisterLowMemoryHandler(h) == 0) {
            }
        }
        clearHandlerLog();
        for (int& n : successesLeft)
            n = 0;
    }
};

// With an alignment of 1 there is no padding: for a size of 13 and an 8-byte header word the heap
// is asked for 21 bytes and the block starts 8 bytes into them. Size 0 still yields a block, made
// of the header alone.
TEST_F(MemoryBlockTest, InitialAlignmentPutsTheBlockRightAfterTheHeaderWord) {
    for (int size : {0, 1, 13, 1000}) {
        SCOPED_TRACE(size);
        void* block = nullptr;
        {
            RecordingHeap heap;
            block = allocBlock(size);
            // Freed while the recording heap is still in place, so that the release is recorded
            // and the memory goes back to the heap that granted it.
            freeBlock(block);
        }
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(heapRecord.requests, 1);
        EXPECT_EQ(heapRecord.sizes[0], static_cast<std::size_t>(size + header));
        EXPECT_EQ(addressOf(block), addressOf(heapRecord.granted[0]) + header);
        ASSERT_EQ(heapRecord.releases, 1);
        EXPECT_EQ(heapRecord.released[0], heapRecord.granted[0]);
    }
}

TEST_F(MemoryBlockTest, BlocksCanBeWrittenInFull) {
    // Under the sanitizers an underlying allocation that is too small shows here.
    ASSERT_EQ(setBlockAlignment(64), 0);
    for (int size : {1, 7, 64, 4097}) {
        unsigned char* block = static_cast<unsigned char*>(allocBlock(size));
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < size; ++i)
            block[i] = static_cast<unsigned char>(i);
        freeBlock(block);
    }
}

// Each step sets an alignment; the alignment in force afterwards shows in the
// size of the next underlying request.
struct AlignmentStep {
    std::int16_t requested;
    int result;
    int inForce;
};

// The rows build on each other, as the alignment carries over from one to the next. A valid value
// below the current one is accepted without effect: 8 after 16 returns 0 and leaves 16 in force.
// Zero, negative values, values that are not powers of two and 512 return -1 and change nothing.
const AlignmentStep alignmentSteps[] = {
    {1, 0, 1},    {0, -1, 1},    {-8, -1, 1},  {3, -1, 1},  {2, 0, 2},     {16, 0, 16}, {8, 0, 16},
    {12, -1, 16}, {512, -1, 16}, {24, -1, 16}, {16, 0, 16}, {256, 0, 256}, {1, 0, 256}, {-256, -1, 256},
};

TEST_F(MemoryBlockTest, AlignmentOnlyGrowsAndTakesOnlyPowersOfTwoUpTo256) {
    constexpr int size = 40;
    for (const AlignmentStep& step : alignmentSteps) {
        SCOPED_TRACE(testing::Message() << "setBlockAlignment(" << step.requested << ")");
        EXPECT_EQ(setBlockAlignment(step.requested), step.result);
        void* block = nullptr;
        {
            RecordingHeap heap;
            block = allocBlock(size);
            freeBlock(block);
        }
        ASSERT_NE(block, nullptr);
        const std::uintptr_t start = addressOf(heapRecord.granted[0]);
        // The extra alignment - 1 bytes cover the worst start address. With size 40, an 8-byte
        // header and alignment 16 the request is 63 bytes: from a start of 1001 the first multiple
        // of 16 past the header is 1024, 23 bytes in, and 23 + 40 is exactly 63.
        EXPECT_EQ(heapRecord.sizes[0], static_cast<std::size_t>(size + header + step.inForce - 1));
        EXPECT_EQ(addressOf(block) % static_cast<std::uintptr_t>(step.inForce), 0u);
        // The first multiple of the alignment after the header word.
        EXPECT_GE(addressOf(block), start + header);
        EXPECT_LT(addressOf(block), start + header + static_cast<std::uintptr_t>(step.inForce));
        EXPECT_EQ(heapRecord.released[0], heapRecord.granted[0]);
    }
}

// Releasing must not work out the heap's start address from the alignment now in force: the early
// block was placed under 1 and is freed under 128, yet the address handed back has to be the one
// granted.
TEST_F(MemoryBlockTest, BlockFromBeforeAnAlignmentChangeIsReleasedAfterIt) {
    void* early = nullptr;
    void* late = nullptr;
    {
        RecordingHeap heap;
        early = allocBlock(24);
        ASSERT_EQ(setBlockAlignment(128), 0);
        late = allocBlock(24);
        freeBlock(early);
        freeBlock(late);
    }
    ASSERT_NE(early, nullptr);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(addressOf(late) % 128, 0u);
    ASSERT_EQ(heapRecord.releases, 2);
    EXPECT_EQ(heapRecord.released[0], heapRecord.granted[0]);
    EXPECT_EQ(heapRecord.released[1], heapRecord.granted[1]);
}

TEST_F(MemoryBlockTest, FreeingNullReleasesNothing) {
    {
        RecordingHeap heap;
        freeBlock(nullptr);
    }
    EXPECT_EQ(heapRecord.releases, 0);
}

TEST_F(MemoryBlockTest, SizesThatCannotBeRequestedGiveNoBlock) {
    // The last value is the smallest size whose sum with the header no longer fits an int; with an
    // 8-byte header that is INT_MAX - 7. Such sizes must be turned down before the heap is asked,
    // hence zero requests.
    for (int size : {-1, INT_MIN, INT_MAX, INT_MAX - header + 1}) {
        SCOPED_TRACE(size);
        void* block = nullptr;
        {
            RecordingHeap heap;
            block = allocBlock(size);
        }
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(heapRecord.requests, 0);
    }
}

TEST_F(MemoryBlockTest, EmptyRegistryGivesNoBlockAfterOneRequest) {
    void* block = nullptr;
    {
        // The argument is how many requests the heap refuses before it grants one; 1000 is far
        // more than a test here makes, so it stands for a heap that stays exhausted.
        RecordingHeap heap(1000);
        block = allocBlock(100);
    }
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(heapRecord.requests, 1);
    EXPECT_EQ(callLowMemoryHandlers(100), 0);
}

// A failing heap with handlers registered: which handlers run, in what order,
// and how often the heap is asked.
struct RetryCase {
    const char* label;
    int successes[3];  // for the contexts 1, 2 and 3, registered in that order
    int handlers;
    int heapFailures;
    bool gotBlock;
    const char* calls;
    int requests;
};

// A refused request starts a walk through the handlers; a success ends the walk and brings one
// more request, and a walk without success gives up. In the last row context 2 succeeds twice:
// three requests fail, each followed by a walk over 1 and 2, and the third walk finds no success,
// giving "121212" and 3 requests.
const RetryCase retryCases[] = {
    {"the second handler releases memory", {0, 1, 0}, 2, 1, true, "12", 2},
    {"no handler releases memory", {0, 0, 0}, 2, 1000, false, "12", 1},
    {"the first success ends the walk", {1, 1, 1}, 3, 1, true, "1", 2},
    {"retried as long as it takes", {5, 0, 0}, 1, 3, true, "111", 4},
    {"retried until the handler gives up", {3, 0, 0}, 1, 1000, false, "1111", 4},
    {"every retry walks from the first handler", {0, 2, 0}, 2, 1000, false, "121212", 3},
};

TEST_F(MemoryBlockTest, LowMemoryHandlersAreAskedInOrderBeforeEachRetry) {
    constexpr int size = 10;
    for (const RetryCase& c : retryCases) {
        SCOPED_TRACE(c.label);
        // SetUp runs once for the whole test, so each case has to clear the handlers, log and
        // successes of the case before it.
        restore();
        for (int i = 0; i < c.handlers; ++i) {
            successesLeft[i + 1] = c.successes[i];
            ASSERT_EQ(registerLowMemoryHandler(firstHandler, i + 1), 0);
        }
        void* block = nullptr;
        {
            RecordingHeap heap(c.heapFailures);
            block = allocBlock(size);
            // Also reached with null in the cases where no block was obtained, which freeBlock
            // accepts.
            freeBlock(block);
        }
        EXPECT_EQ(block != nullptr, c.gotBlock);
        EXPECT_STREQ(handlerCalls, c.calls);
        EXPECT_EQ(heapRecord.requests, c.requests);
        // Every handler is told the size of the underlying allocation.
        for (int i = 0; i < handlerCallCount && i < loggedCalls; ++i)
            EXPECT_EQ(handlerSizes[i], size + header) << "call " << i;
    }
}

// The loop follows the constant, while the literal "01234567" pins it to eight. No context has
// successes left, so the walk reaches every slot and the log lists the whole registry.
TEST_F(MemoryBlockTest, RegistryHoldsEightHandlers) {
    for (int i = 0; i < lowMemoryHandlerSlots; ++i)
        EXPECT_EQ(registerLowMemoryHandler(firstHandler, i), 0) << "registration " << i + 1;
    EXPECT_EQ(registerLowMemoryHandler(secondHandler, 8), -1);
    EXPECT_EQ(callLowMemoryHandlers(1), 0);
    EXPECT_STREQ(handlerCalls, "01234567");  // the refused one is not among them
}

// The handlers all refuse, so callLowMemoryHandlers serves as a probe that logs the contexts still
// registered. From "1234", removing firstHandler takes context 1 and leaves "234"; removing it
// again takes context 3 and leaves "24"; a third attempt finds nothing and returns -1.
TEST_F(MemoryBlockTest, UnregisteringRemovesOnlyTheFirstSlotAndKeepsTheOrder) {
    EXPECT_EQ(unregisterLowMemoryHandler(firstHandler), -1);  // empty registry
    ASSERT_EQ(registerLowMemoryHandler(firstHandler, 1), 0);
    ASSERT_EQ(registerLowMemoryHandler(secondHandler, 2), 0);
    ASSERT_EQ(registerLowMemoryHandler(firstHandler, 3), 0);
    ASSERT_EQ(registerLowMemoryHandler(otherHandler, 4), 0);

    const struct {
        LowMemoryHandler handler;
        int result;
        const char* remaining;
    } steps[] = {
        {firstHandler, 0, "234"}, {firstHandler, 0, "24"}, {firstHandler, -1, "24"},
        {otherHandler, 0, "2"},   {secondHandler, 0, ""},  {secondHandler, -1, ""},
    };
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(index++);
        EXPECT_EQ(unregisterLowMemoryHandler(step.handler), step.result);
        clearHandlerLog();
        EXPECT_EQ(callLowMemoryHandlers(1), 0);
        EXPECT_STREQ(handlerCalls, step.remaining);
    }
    // The freed slots can be used again.
    for (int i = 0; i < lowMemoryHandlerSlots; ++i)
        EXPECT_EQ(registerLowMemoryHandler(otherHandler, i), 0);
}

// Context 1 refuses and context 2 succeeds, so context 3 is never asked. A direct call hands the
// size on unchanged, without the header that allocBlock adds.
TEST_F(MemoryBlockTest, CallingHandlersReportsTheFirstSuccess) {
    EXPECT_EQ(callLowMemoryHandlers(64), 0);
    successesLeft[2] = 1;
    ASSERT_EQ(registerLowMemoryHandler(firstHandler, 1), 0);
    ASSERT_EQ(registerLowMemoryHandler(secondHandler, 2), 0);
    ASSERT_EQ(registerLowMemoryHandler(otherHandler, 3), 0);
    EXPECT_EQ(callLowMemoryHandlers(64), 1);
    EXPECT_STREQ(handlerCalls, "12");
    EXPECT_EQ(handlerSizes[0], 64);
    EXPECT_EQ(handlerSizes[1], 64);
}

// The global allocation operators draw on the same blocks.
// The operators go through blocks too, but always aligned for any ordinary
// type, which a header word alone after the heap's start would not give.
TEST_F(MemoryBlockTest, GlobalOperatorsUseBlocks) {
    constexpr std::size_t newAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    // Addresses are kept as integers because the checks run after the memory has been released.
    std::uintptr_t single = 0;
    std::uintptr_t array = 0;
    {
        RecordingHeap heap;
        // The operators are called as functions because a compiler may leave out the allocation of
        // a new expression, but not these calls.
        void* one = ::operator new(24);
        void* many = ::operator new[](40);
        single = addressOf(one);
        array = addressOf(many);
        ::operator delete(one);
        ::operator delete[](many);
    }
    ASSERT_EQ(heapRecord.requests, 2);
    // The block alignment is still 1 here, so the padding comes from the operators themselves.
    // With an 8-byte header and a default alignment of 16 the requests are 47 and 63 bytes.
    EXPECT_EQ(heapRecord.sizes[0], static_cast<std::size_t>(24 + header) + newAlignment - 1);
    EXPECT_EQ(heapRecord.sizes[1], static_cast<std::size_t>(40 + header) + newAlignment - 1);
    EXPECT_EQ(single % newAlignment, 0u);
    EXPECT_EQ(array % newAlignment, 0u);
    EXPECT_GE(single, addressOf(heapRecord.granted[0]) + header);
    EXPECT_LT(single, addressOf(heapRecord.granted[0]) + header + newAlignment);
    ASSERT_EQ(heapRecord.releases, 2);
    EXPECT_EQ(heapRecord.released[0], heapRecord.granted[0]);
    EXPECT_EQ(heapRecord.released[1], heapRecord.granted[1]);
}

TEST_F(MemoryBlockTest, ExhaustedHeapThrowsFromNewAndNullFromNothrowNew) {
    int thrown = 0;
    // Starts out non-null so that the null checks at the end prove that the nothrow forms returned
    // null.
    void* quiet = &thrown;
    void* quietArray = &thrown;
    {
        RecordingHeap heap(1000);
        try {
            ::operator delete(::operator new(16));
        } catch (const std::bad_alloc&) {
            ++thrown;
        }
        try {
            ::operator delete[](::operator new[](16));
        } catch (const std::bad_alloc&) {
            ++thrown;
        }
        quiet = ::operator new(16, std::nothrow);
        quietArray = ::operator new[](16, std::nothrow);
    }
    EXPECT_EQ(thrown, 2);
    EXPECT_EQ(quiet, nullptr);
    EXPECT_EQ(quietArray, nullptr);
}

// Two refusals meet two successes: request, handler, request, handler, then a third request that
// is granted. The handler's successes are then used up, so one more refusal would have made the
// operator throw.
TEST_F(MemoryBlockTest, NewRetriesThroughTheHandlers) {
    successesLeft[1] = 2;
    ASSERT_EQ(registerLowMemoryHandler(firstHandler, 1), 0);
    bool gotBlock = false;
    {
        RecordingHeap heap(2);
        void* block = ::operator new(8);
        gotBlock = block != nullptr;
        ::operator delete(block);
    }
    EXPECT_TRUE(gotBlock);
    EXPECT_STREQ(handlerCalls, "11");
    EXPECT_EQ(heapRecord.requests, 3);
}

}  // namespace
