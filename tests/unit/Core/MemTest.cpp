/*
 * These tests cover the core's memory table: plain and zeroed allocation, growing, string copies,
 * appending, wiping and fixed pools. They call through the table in the control block and ask
 * WebHeap for the real size of a block. The refusals matter as much as the successes: a failed
 * call must leave the caller's block, length and content as they were, and it often leaves a line
 * in the trace. A few checks rely on a freed block being handed out again first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TestCore.h"
#include "app/runtime/src/WebHeap.h"

#if WEBHEAP_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif
#include "harlune/Core/HarluneCore/Mem.h"

namespace {

TEST(Mem, TableIsWordSixtyThreeAndRegisteredAsMem)
{
    TestCore core;
    ASSERT_NE(core.Mcb()->pMem, nullptr);
    EXPECT_EQ(core.Mcb()->pMem->unSize, sizeof(HRLN_MEM_IF));
    const HRLN_MEM_IF* pMem = nullptr;
    EXPECT_EQ(HRLN_LookUp(core.Mcb(), "Mem", &pMem), 2u);
    // The lookup answers the same table that the core holds, not a copy.
    EXPECT_EQ(pMem, core.Mcb()->pMem);
    EXPECT_EQ(HRLN_Free(core.Mcb(), "Mem", &pMem), 2u);
    EXPECT_TRUE(core.TraceContains("Registering (STATIC       ) Service:     Mem\n"));
}

TEST(Mem, SizesAreRaisedToMultiplesOfEight)
{
    TestCore core;
    const HRLN_MEM_IF* mem = core.Mcb()->pMem;
    EXPECT_EQ(mem->New(0), nullptr);
    struct Case {
        uint32_t size;
        size_t block;
    };
    // The request is rounded up to 8 first, then the heap picks its block: 17 becomes 24 and lands
    // in a block of 32. 524288 is the largest request that succeeds.
    const Case cases[] = {{1, 16}, {8, 16}, {17, 32}, {41, 48}, {524288, 524288}};
    for (const Case& c : cases) {
        void* p = mem->New(c.size);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(WebHeap::get()->blockSize(p), c.block);
        EXPECT_EQ(mem->Free(p), static_cast<HRESULT32>(MODULE_MEM));
    }
    EXPECT_EQ(mem->New(524289), nullptr);
    // Adding 7 to this size in 32 bits would wrap to 6 and round down to 0.
    EXPECT_EQ(mem->New(0xFFFFFFFFu), nullptr) << "rounding must not wrap to a small block";
    EXPECT_EQ(mem->Free(nullptr), static_cast<HRESULT32>(MODULE_MEM));
}

#if WEBHEAP_ADDRESS_SANITIZER
// The rounding to 8 bytes must not hide a short overrun from the sanitizer.
TEST(Mem, SanitizerSeesTheRequestNotTheRoundedSize)
{
    TestCore core;
    const HRLN_MEM_IF* mem = core.Mcb()->pMem;
    auto* p = static_cast<char*>(mem->New(10));
    ASSERT_NE(p, nullptr);
    // For a request of 10, byte 9 is the last usable one. Byte 10 must be poisoned although
    // rounding gives 16, and growing to 19 has to move that edge.
    EXPECT_FALSE(__asan_address_is_poisoned(p + 9));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 10));
    auto* q = static_cast<char*>(mem->ReAlloc(p, 19));
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(__asan_address_is_poisoned(q + 18));
    EXPECT_TRUE(__asan_address_is_poisoned(q + 19));
    mem->Free(q);
}
#endif

TEST(Mem, ReAllocDeleteAndZeroed)
{
    TestCore core;
    const HRLN_MEM_IF* mem = core.Mcb()->pMem;
    auto* p = static_cast<char*>(mem->NewZeroed(24));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(p[i], 0);
    }
    // The block is neither freed nor moved, so p stays usable below.
    EXPECT_EQ(mem->ReAlloc(p, 0), p) << "size 0 answers the block unchanged";
    std::memcpy(p, "abc", 4);
    // Only q may be used from here on, as growing can move the block. 100 is rounded to 104 and
    // lands in a block of 128.
    auto* q = static_cast<char*>(mem->ReAlloc(p, 100));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "abc");
    EXPECT_EQ(WebHeap::get()->blockSize(q), 128u);

    void* block = q;
    // Takes the address of the pointer so that it can set it to null after freeing, which makes a
    // second call harmless. A null address is refused.
    EXPECT_EQ(mem->Delete(&block), static_cast<HRESULT32>(MODULE_MEM));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(mem->Delete(&block), static_cast<HRESULT32>(MODULE_MEM)) << "already null: nothing to do";
    EXPECT_EQ(mem->Delete(nullptr), HRLN_RESULT(ST_NULL_PARAM, MODULE_MEM));
    EXPECT_TRUE(core.TraceContains("\"HRLN_MEM_Delete\" BAILED OUT E6830011_err:  Null Parameter: a_ppvBlock\n"));
}

TEST(Mem, StringCopies)
{
    TestCore core;
    const HRLN_MEM_IF* mem = core.Mcb()->pMem;
    char* s = mem->NewString("hello");
    EXPECT_STREQ(s, "hello");
    // Copies five characters and adds the terminator that the source does not have at that place.
    char* t = mem->NewStringFromBuffer("hello world", 5);
    EXPECT_STREQ(t, "hello");
    char* u = mem->NewStringFromBuffer("measured", HRLN_LEN_NUL_TERMINATED);
    EXPECT_STREQ(u, "measured");
    for (char* p : {s, t, u}) {
        mem->Free(p);
    }
    EXPECT_EQ(mem->NewStringFromBuffer(nullptr, 3), nullptr);
    EXPECT_TRUE(core.TraceContains(" Null Parameter: a_strToCopy\n"));
    // 600000 is above the largest request of 524288, so the allocation fails and null comes back.
    EXPECT_EQ(mem->NewStringFromBuffer("x", 600000), nullptr);
    EXPECT_TRUE(core.TraceContains("BAILED OUT E6870011_err:  Memory Error:strReturn\n"));
}

TEST(Mem, AddMemBlockAppendsWithTerminator)
{
    TestCore core;
    const HRLN_MEM_IF* mem = core.Mcb()->pMem;
    void* block = nullptr;
    uint32_t length = 0;
    // Starting from a null block and length 0, the first call allocates. Block and length are
    // passed by address because both change with each append.
    ASSERT_NE(mem->AddMemBlock(&block, &length, "abc", 3), nullptr);
    EXPECT_EQ(length, 3u);
    // The terminator is written behind the data but not counted in the length.
    EXPECT_EQ(std::memcmp(block, "abc\0", 4), 0);
    ASSERT_NE(mem->AddMemBlock(&block, &length, "defg", 4), nullptr);
    EXPECT_EQ(length, 7u);
    EXPECT_STREQ(static_cast<char*>(block), "abcdefg");
    mem->Free(block);
}

TEST(Mem, AddMemBlockSizeArithmeticCannotOverflow)
{
    TestCore core;
    const HRLN_MEM_IF* mem = core.Mcb()->pMem;
    void* block = mem->New(16);
    std::memcpy(block, "keep", 5);
    // A length near the 32-bit limit: the sum wraps to a few bytes, and a
    // block of that size would be overrun by the copies.
    struct Case {
        uint32_t length;
        uint32_t dataLength;
    };
    // In 32 bits the sums wrap: 0xFFFFFFF0 + 0x20 gives 0x10, 0xFFFFFFFF + 1 gives 0 and 4 +
    // 0xFFFFFFFE gives 2.
    const Case cases[] = {{0xFFFFFFF0u, 0x20u}, {0xFFFFFFFFu, 1u}, {4u, 0xFFFFFFFEu}};
    static const char data[64] = "payload";
    for (const Case& c : cases) {
        uint32_t length = c.length;
        void* before = block;
        EXPECT_EQ(mem->AddMemBlock(&block, &length, data, c.dataLength), nullptr) << c.length << "+" << c.dataLength;
        EXPECT_EQ(block, before) << "old block kept";
        EXPECT_EQ(length, c.length) << "length untouched";
    }
    EXPECT_STREQ(static_cast<char*>(block), "keep");
    EXPECT_TRUE(core.TraceContains(" Memory Error:pbyTempBuff\n"));
    mem->Free(block);
}

TEST(Mem, SecureReAllocWipesTheOldBuffer)
{
    TestCore core;
    const HRLN_MEM_IF* mem = core.Mcb()->pMem;
    auto* secret = static_cast<char*>(mem->New(16));
    // Fifteen characters and the terminator fill the block exactly.
    std::memcpy(secret, "s3cr3t-password", 16);
    // The caller states the old size, 16, which is the range to copy and wipe.
    auto* moved = static_cast<char*>(mem->SecureReAlloc(secret, 16, 64));
    ASSERT_NE(moved, nullptr);
    EXPECT_STREQ(moved, "s3cr3t-password");
    // Taken again, the freed block shows what was left in it: zeros behind
    // the free-list link in its first word.
    auto* reused = static_cast<char*>(mem->New(16));
    ASSERT_EQ(reused, secret) << "the pools hand out the last freed block first";
    for (size_t i = sizeof(void*); i < 16; ++i) {
        EXPECT_EQ(reused[i], 0) << i;
    }
    mem->Free(reused);
    // The new size is above the largest request, so nothing is moved and the old buffer still
    // belongs to the caller.
    EXPECT_EQ(mem->SecureReAlloc(moved, 64, 600000), nullptr);
    EXPECT_STREQ(moved, "s3cr3t-password") << "failure keeps the old buffer";
    EXPECT_TRUE(core.TraceContains(" Memory Error:pvNewBuffer\n"));

    char text[] = "wipe me";
    // The length is measured up to the terminator, which itself stays. Seven characters are
    // overwritten and the result is still a string.
    EXPECT_EQ(mem->SecureMemset(text, 'x', HRLN_LEN_NUL_TERMINATED), text);
    EXPECT_STREQ(text, "xxxxxxx");
    EXPECT_EQ(mem->SecureMemset(nullptr, 0, 4), nullptr);
    EXPECT_TRUE(core.TraceContains(" Null Parameter: a_pMemoryBlock\n"));
    mem->Free(moved);
}

TEST(Mem, ClearTableLeavesAnUnusedTableUnreadAndZeroesAUsedOneAcrossPageEdges)
{
    // A table that starts and ends inside a page, with bytes set on either side of each edge.
    alignas(4096) static uint8_t area[4 * 4096];
    uint8_t* table = area + 100;
    const size_t size = sizeof(area) - 200;
    // The table starts 100 bytes into a page, so offset 4096 - 101 is the last byte of the first
    // page and 4096 - 100 the first byte of the second. The first and last bytes of the table are
    // set as well.
    const size_t set[] = {0, 4096 - 101, 4096 - 100, 2 * 4096 - 100, 3 * 4096 + 7, size - 1};
    for (size_t at : set) {
        table[at] = 0xA5;
    }
    area[99] = 1;  // outside the table: stays
    area[sizeof(area) - 100] = 2;
    EXPECT_FALSE(HRLN_MEM_IsZero(table, size));
    EXPECT_FALSE(HRLN_MEM_IsZero(table + size - 1, 1));
    // A table its owner never used is taken as the loader left it: not read, not written.
    bool bUsed = false;
    // The first call only sets the flag and the second does the clearing, so the owner calls this
    // before each use with the same flag.
    HRLN_MEM_ClearTable(table, size, &bUsed);
    EXPECT_TRUE(bUsed);
    EXPECT_EQ(table[0], 0xA5);
    HRLN_MEM_ClearTable(table, size, &bUsed);
    EXPECT_TRUE(HRLN_MEM_IsZero(table, size));
    EXPECT_EQ(area[99], 1);
    EXPECT_EQ(area[sizeof(area) - 100], 2);
    EXPECT_TRUE(HRLN_MEM_IsZero(table, 0));
    // Size 0 is accepted with the flag already set.
    HRLN_MEM_ClearTable(table, 0, &bUsed);
}

TEST(Mem, FixedPoolsAreNamedElementSizes)
{
    TestCore core;
    const HRLN_MEM_IF* mem = core.Mcb()->pMem;
    HRLN_MEM_POOL pool = 0;
    struct Case {
        uint32_t count;
        uint32_t size;
        HRLN_MEM_POOL* handle;
        const char* log;
    };
    const Case refusals[] = {
        {100, 28, nullptr, " Null Parameter: a_phPool\n"},
        {0, 28, &pool, " Scalar Parameter is zero: a_unNumberOfElements\n"},
        {100, 0, &pool, " Scalar Parameter is zero: a_unSizeOfElement\n"},
    };
    for (const Case& c : refusals) {
        EXPECT_EQ(mem->MemPoolFixConstruct("test", c.count, c.size, c.handle), HRLN_RESULT(ST_NULL_PARAM, MODULE_MEMPOOL));
        EXPECT_TRUE(core.TraceContains(c.log)) << c.log;
    }
    ASSERT_EQ(mem->MemPoolFixConstruct("test", 100, 28, &pool), static_cast<HRESULT32>(MODULE_MEMPOOL));
    // The handle is the element size itself, so it can be shared by pools of equal elements and
    // holds no count.
    EXPECT_EQ(pool, 28u);
    // The element count is not enforced.
    std::vector<void*> elements;
    for (int i = 0; i < 150; ++i) {
        void* p = mem->MemPoolFixAlloc(pool);
        ASSERT_NE(p, nullptr);
        elements.push_back(p);
    }
    for (void* p : elements) {
        EXPECT_EQ(mem->MemPoolFixFree(pool, p), static_cast<HRESULT32>(MODULE_MEMPOOL));
    }
    EXPECT_EQ(mem->MemPoolFixFree(pool, nullptr), HRLN_RESULT(ST_NULL_PARAM, MODULE_MEMPOOL));
    // Success is plain 0 here, unlike the other pool calls, which return the module number.
    EXPECT_EQ(mem->MemPoolFixDestruct(&pool), 0u);
}

}  // namespace
