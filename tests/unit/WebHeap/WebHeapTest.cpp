/*
 * Exercises a heap that hands out fixed-size blocks from classes, and the container allocator that
 * draws on it. Most tests build a heap of their own, either from the built-in class table or from
 * a tiny table that runs out after a few calls, and compare the block sizes and use counts it
 * reports between allocations and frees. The container workload uses the shared heap returned by
 * WebHeap::get(), so it compares against a count taken beforehand. The tests on poisoned memory
 * and double frees are built only when WEBHEAP_ADDRESS_SANITIZER is set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "app/runtime/src/ModuleAllocator.h"
#include "app/runtime/src/WebHeap.h"

#if WEBHEAP_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace {

TEST(WebHeap, ClassesHoldTheDocumentedTotal)
{
    WebHeap heap(WebHeap::kClasses, WebHeap::kClassCount, 1);
    EXPECT_EQ(heap.totalBytes(), 7542976u);
    EXPECT_EQ(heap.classCount(), 19u);
    // The third argument multiplies the number of blocks in a class, not their size: class 0 goes
    // from 6200 to 18600 blocks.
    WebHeap scaled(WebHeap::kClasses, WebHeap::kClassCount, 3);
    EXPECT_EQ(scaled.totalBytes(), 3u * 7542976u);
    EXPECT_EQ(scaled.classBlocks(0), 3u * 6200u);
}

TEST(WebHeap, SmallestFittingClassServes)
{
    struct Case {
        size_t request;
        size_t block;  // 0: refused
    };
    // A request is rounded up to a class: 33 bytes take a 48-byte block, and even 0 bytes take one
    // of 16. The largest block is 524288 bytes, so one byte more is refused, and the maximum
    // size_t must be refused without wrapping round to a small size.
    const Case cases[] = {
        {0, 16},         {1, 16},           {16, 16},     {17, 32},         {33, 48},
        {49, 64},        {129, 192},        {385, 512},   {4097, 8192},     {262145, 524288},
        {524288, 524288}, {524289, 0},      {size_t(-1), 0},
    };
    WebHeap heap(WebHeap::kClasses, WebHeap::kClassCount, 1);
    for (const Case& c : cases) {
        void* p = heap.allocate(c.request);
        if (c.block == 0) {
            EXPECT_EQ(p, nullptr) << c.request;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(heap.blockSize(p), c.block) << c.request;
        heap.free(c.request, p);
    }
    EXPECT_EQ(heap.blocksInUse(), 0u);
}

TEST(WebHeap, ExhaustedClassFallsToTheNextAndLastClassRunsOut)
{
    const WebHeapClass classes[] = {{16, 2}, {32, 2}, {48, 1}};
    WebHeap heap(classes, 3, 1);
    void* a = heap.allocate(17);
    void* b = heap.allocate(17);
    void* c = heap.allocate(17);  // 32-byte class exhausted: a 48-byte block
    EXPECT_EQ(heap.blockSize(a), 32u);
    EXPECT_EQ(heap.blockSize(b), 32u);
    EXPECT_EQ(heap.blockSize(c), 48u);
    EXPECT_EQ(heap.allocate(17), nullptr) << "no fitting class left";
    // The smaller class cannot serve the larger request even though it has room.
    EXPECT_EQ(heap.allocate(20), nullptr);
    EXPECT_NE(heap.allocate(1), nullptr);

    heap.free(0, b);
    EXPECT_EQ(heap.allocate(17), b) << "a returned block is served again";
}

TEST(WebHeap, FreeOfAnInteriorPointerReturnsTheWholeBlock)
{
    const WebHeapClass classes[] = {{64, 1}};
    WebHeap heap(classes, 1, 1);
    auto* p = static_cast<uint8_t*>(heap.allocate(64));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(heap.allocate(64), nullptr);
    // The heap works out the block from the address: offset 37 lies inside the 64 bytes at p, so
    // the free returns that whole block, and the next request gets p itself.
    heap.free(0, p + 37);
    EXPECT_EQ(heap.blocksInUse(), 0u);
    EXPECT_EQ(heap.allocate(64), p);
}

TEST(WebHeap, ForeignPointersAreIgnored)
{
    WebHeap heap(WebHeap::kClasses, WebHeap::kClassCount, 1);
    int onStack = 0;
    EXPECT_EQ(heap.blockSize(&onStack), 0u);
    EXPECT_EQ(heap.blockSizeAt(&onStack), 0u);
    heap.free(0, &onStack);
    heap.free(0, nullptr);
    EXPECT_EQ(heap.blocksInUse(), 0u);

    auto* p = static_cast<uint8_t*>(heap.allocate(40));
    EXPECT_EQ(heap.blockSizeAt(p), 48u);
    EXPECT_EQ(heap.blockSizeAt(p + 8), 0u) << "inside a block, not its start";
    heap.free(0, p);
}

TEST(WebHeap, ReallocateMovesDataAndKeepsTheOldBlockOnFailure)
{
    WebHeap heap(WebHeap::kClasses, WebHeap::kClassCount, 1);
    auto* p = static_cast<char*>(heap.allocate(16));
    std::memcpy(p, "0123456789abcdef", 16);
    auto* q = static_cast<char*>(heap.reallocate(40, p));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(heap.blockSize(q), 48u);
    EXPECT_EQ(std::memcmp(q, "0123456789abcdef", 16), 0);
    EXPECT_EQ(heap.blocksInUse(), 1u) << "the old block was freed";

    // On failure q stays valid and stays the caller's to free; storing the null over the only
    // pointer to it would lose the block.
    EXPECT_EQ(heap.reallocate(WebHeap::kMaxBlockSize + 1, q), nullptr);
    EXPECT_EQ(heap.blockSize(q), 48u);
    EXPECT_EQ(std::memcmp(q, "0123456789abcdef", 16), 0) << "old block kept";

    auto* r = static_cast<char*>(heap.reallocate(8, q));  // shrinking copies only what fits
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(r, "01234567", 8), 0);
    // Null here means freed, not failed: the count drops to 0.
    EXPECT_EQ(heap.reallocate(0, r), nullptr);
    EXPECT_EQ(heap.blocksInUse(), 0u);

    void* fresh = heap.reallocate(10, nullptr);
    EXPECT_EQ(heap.blockSize(fresh), 16u);
    heap.free(0, fresh);
}

#if WEBHEAP_ADDRESS_SANITIZER
TEST(WebHeap, SanitizerSeesBlockBoundsAndFreedBlocks)
{
    WebHeap heap(WebHeap::kClasses, WebHeap::kClassCount, 1);
    // Ten bytes are served from a 16-byte block: offsets 0 to 9 are open, and offset 10 is
    // poisoned until a larger request gets the block.
    auto* p = static_cast<char*>(heap.allocate(10));
    EXPECT_FALSE(__asan_address_is_poisoned(p + 9));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 10)) << "past the request, inside the block";
    heap.free(0, p);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 9));
    auto* q = static_cast<char*>(heap.allocate(16));
    ASSERT_EQ(q, p);
    EXPECT_FALSE(__asan_address_is_poisoned(q + 15));
    heap.free(0, q);
}

// Freed twice, a block would sit twice on the free list and serve two owners.
TEST(WebHeapDeathTest, DoubleFreeIsReported)
{
    WebHeap heap(WebHeap::kClasses, WebHeap::kClassCount, 1);
    void* p = heap.allocate(10);
    heap.free(0, p);
    // The death test runs in a child process, so the heap here is unharmed and can serve the next
    // case.
    EXPECT_DEATH(heap.free(0, p), "double free");
    void* q = heap.allocate(0);
    heap.free(0, q);
    EXPECT_DEATH(heap.free(0, q), "double free") << "a block of an empty request too";
}
#endif

// A semaphore whose functions return preset results and count their calls. The lambdas capture
// nothing and reach the object through the context pointer c, which Ops sets to this; the handle 7
// lets init check that it receives what create stored.
struct FakeSemaphore {
    int32_t createResult = 0;
    int32_t initResult = 0;
    int takes = 0;
    int gives = 0;
    uint32_t initCount = 0;

    WebHeapSemaphore Ops()
    {
        return {this,
                [](void* c, uintptr_t* h) {
                    *h = 7;
                    return static_cast<FakeSemaphore*>(c)->createResult;
                },
                [](void* c, uintptr_t h, uint32_t n) {
                    EXPECT_EQ(h, 7u);
                    static_cast<FakeSemaphore*>(c)->initCount = n;
                    return static_cast<FakeSemaphore*>(c)->initResult;
                },
                [](void* c, uintptr_t) { ++static_cast<FakeSemaphore*>(c)->takes; },
                [](void* c, uintptr_t) { ++static_cast<FakeSemaphore*>(c)->gives; }};
    }
};

TEST(WebHeap, SemaphoreGuardsOnlyOnceCreatedAndInitialised)
{
    struct Case {
        int32_t createResult;
        int32_t initResult;
        bool valid;
    };
    // Both steps must return 0: a create result of -1 or an init result of 5 leaves the heap
    // without its semaphore, yet still able to serve.
    const Case cases[] = {{0, 0, true}, {-1, 0, false}, {0, 5, false}};
    for (const Case& c : cases) {
        WebHeap heap(WebHeap::kClasses, WebHeap::kClassCount, 1);
        FakeSemaphore sem;
        sem.createResult = c.createResult;
        sem.initResult = c.initResult;
        heap.free(0, heap.allocate(8));
        EXPECT_EQ(sem.takes, 0);
        EXPECT_EQ(heap.initSemaphore(sem.Ops()), c.valid);
        heap.free(0, heap.allocate(8));
        // One allocate and one free after the set-up make two takes; the pair before it made none.
        EXPECT_EQ(sem.takes, c.valid ? 2 : 0);
        EXPECT_EQ(sem.gives, sem.takes);
        if (c.valid) {
            EXPECT_EQ(sem.initCount, 1u);
        }
    }
}

TEST(ModuleAllocator, ContainerWorkloadReturnsEveryBlock)
{
    WebHeap* heap = WebHeap::get();
    // The shared heap may already hold blocks from elsewhere, so the final count is compared with
    // this value and not with 0.
    const size_t before = heap->blocksInUse();
    {
        webstl::map<int, webstl::string> names{ModuleAllocator<std::pair<const int, webstl::string>>("EASTL map")};
        webstl::vector<int> numbers{ModuleAllocator<int>("EASTL vector")};
        webstl::set<webstl::string> unique;
        webstl::deque<int> queue;
        for (int i = 0; i < 2000; ++i) {
            names[i % 300] = webstl::string("value number ") + webstl::string(std::to_string(i).c_str());
            numbers.push_back(i);
            unique.insert(webstl::string(i % 2 ? "odd entries of the set" : "even entries of the set"));
            queue.push_back(i);
            if (queue.size() > 100) {
                queue.pop_front();
            }
        }
        // The numbers 1000 to 1999 remain, and their sum is 2999 times 500, which is 1499500.
        numbers.erase(numbers.begin(), numbers.begin() + 1000);
        numbers.shrink_to_fit();
        EXPECT_EQ(names.size(), 300u);
        EXPECT_EQ(std::accumulate(numbers.begin(), numbers.end(), 0LL), 1499500LL);
        EXPECT_EQ(unique.size(), 2u);
        EXPECT_GT(heap->blocksInUse(), before);
        EXPECT_NE(heap->blockSize(numbers.data()), 0u) << "container memory comes from the WebHeap";
    }
    EXPECT_EQ(heap->blocksInUse(), before);
}

TEST(ModuleAllocator, ExhaustionThrowsBadAlloc)
{
    webstl::vector<char> big;
    // One byte past the largest block fits no class, so the heap has nothing to give and the
    // failure must reach the caller as an exception.
    EXPECT_THROW(big.reserve(WebHeap::kMaxBlockSize + 1), std::bad_alloc);
}

}  // namespace
