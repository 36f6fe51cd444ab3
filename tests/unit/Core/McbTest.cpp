/*
 * These tests check the core's control block: its version words, its environment calls, the
 * counting of module handles and the making of GUIDs. Each test starts its own TestCore and calls
 * through the function pointers of the block. The handle tests depend on the order of their calls,
 * since each step builds on the counts left by the one before. The GUID tests control time and
 * randomness from outside, either by holding the simulated clock or by swapping the timer table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "host/inproc/SimInProcess.h"

namespace {

TEST(Mcb, WordsAndVersionBlock)
{
    TestCore core;
    MCB* mcb = core.Mcb();
    EXPECT_EQ(mcb->unSize, sizeof(MCB));
    const HRLN_MMI* mmi = nullptr;
    EXPECT_EQ(mcb->GetMMI(&mmi), 2u);
    ASSERT_NE(mmi, nullptr);
    EXPECT_EQ(mmi->unSize, sizeof(HRLN_MMI));
    uint32_t mmiVersion = 0;
    uint32_t ifVersion = 0;
    mmi->pfnGetMMIVersion(&mmiVersion);
    mmi->pfnGetIFVersion(&ifVersion);
    EXPECT_EQ(mmiVersion, 0x00010001u);
    EXPECT_EQ(ifVersion, 0x00010001u);
    uint32_t word44 = 0;
    mcb->GetMMIVersion(&word44);
    EXPECT_EQ(word44, 0x00010001u);
    EXPECT_EQ(mcb->unEarlyShutdown, 0u);
    EXPECT_EQ(mcb->unShutdownRequested, 0u);
}

TEST(Mcb, NoEnvironmentOnThisPlatform)
{
    TestCore core;
    // Buffer and length are preset so that a failed query can be seen to set the length to 0 and
    // leave the buffer alone.
    char buffer[16] = "unchanged";
    uint32_t used = 99;
    EXPECT_EQ(core.Mcb()->GetEnv(&used, buffer, sizeof(buffer), "PATH"), HRLN_RESULT(ST_NOT_FOUND, MODULE_PORT));
    EXPECT_EQ(used, 0u);
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_EQ(core.Mcb()->QueryEnv("HOME"), HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB));
}

TEST(Mcb, DownAfterTheFixture)
{
    {
        // The inner block destroys the core, so the check after it sees the global pointer once
        // shutdown is done.
        TestCore core;
        EXPECT_EQ(HRLN_g_pMCB, core.Mcb());
        EXPECT_TRUE(core.TraceContains("harlune P08.02.01.01, build Jul 28 2023 32 Bit Debug Output connected!\n"));
    }
    EXPECT_EQ(HRLN_g_pMCB, nullptr);
}

// ---- module handles -----------------------------------------------------------

const struct {
    // A table starts with its own size in bytes, here one size word and one pointer. The tests
    // below only register it.
    uintptr_t unSize = 2 * sizeof(void*);
    void* pfnGetMMI = nullptr;
} g_table;

TEST(ModuleHandles, EachHandleIsCountedUpToItsMaximum)
{
    TestCore core(HRLN_LVL_VERBOSE);
    MCB* mcb = core.Mcb();
    const uintptr_t handle = 0x1000;
    ASSERT_EQ(mcb->RegisterService("dll-a", &g_table, nullptr, handle), 2u);
    // %p already carries the 0x prefix here.
    EXPECT_TRUE(core.TraceContains("RegisterModuleHandle : 0x1000 count=1\n"));
    EXPECT_TRUE(core.TraceContains("Registering (DLL: 0x1000) Service:     dll-a\n"));
    // Without a set maximum a handle may be used once. The refused attempt must not raise the
    // count: after the limit goes to 2, the same registration passes as the second use.
    EXPECT_EQ(mcb->RegisterService("dll-b", &g_table, nullptr, handle), HRLN_RESULT(ST_NULL_PARAM, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains("Module handle max reuse count exceeded\n"));

    EXPECT_EQ(mcb->SetMaxHandleUsage(handle, 2), 2u);
    EXPECT_EQ(mcb->RegisterService("dll-b", &g_table, nullptr, handle), 2u);
    EXPECT_EQ(mcb->SetMaxHandleUsage(0, 5), 2u) << "handle 0 is never counted";
    EXPECT_EQ(mcb->RegisterService("static", &g_table, nullptr, 0), 2u);

    // Removing a service gives up its handle's entry.
    EXPECT_EQ(mcb->UnregisterService("dll-a"), 2u);
    EXPECT_TRUE(core.TraceContains("ClearModuleHandle : 0x1000 count=0\n"));
    // The first removal dropped the entry although two services shared the handle. The second
    // finds none, and this is still a success.
    EXPECT_EQ(mcb->UnregisterService("dll-b"), 2u);
    EXPECT_TRUE(core.TraceContains("ClearModuleHandle : NOT FOUND 0x1000 count=0\n"));
}

TEST(ModuleHandles, TableHoldsOneHundredHandles)
{
    TestCore core;
    MCB* mcb = core.Mcb();
    // Setting a maximum creates the entry for an unknown handle, so these calls fill the table
    // without registering anything.
    for (uintptr_t h = 1; h <= 100; ++h) {
        ASSERT_EQ(mcb->SetMaxHandleUsage(h, 1), 2u) << h;
    }
    EXPECT_EQ(mcb->SetMaxHandleUsage(101, 1), HRLN_RESULT(ST_NO_MEMORY, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains("    No more free module slots\n"));
    EXPECT_TRUE(core.TraceContains(" Memory Error:pConfig\n"));
    EXPECT_EQ(mcb->RegisterService("dll-101", &g_table, nullptr, 101), HRLN_RESULT(ST_NO_MEMORY, MODULE_MCB));
    // Handle 100 already has its entry and needs no free slot, so it still registers in the full
    // table.
    EXPECT_EQ(mcb->RegisterService("dll-100", &g_table, nullptr, 100), 2u);
}

// ---- GUID -----------------------------------------------------------------------

// Time and counter come from the core's own Timer service over the simulated
// controller's clock, held at 2023-07-28 12:34:56.789 UTC.
TEST(Guid, TimeAndCounterOfTheTimerService)
{
    SimOptions options;
    options.bHoldClock = true;
    SimInProcess sim(options);
    // Days since 1970 and milliseconds of the day: 19566 * 86400 + 45296 = 1690547696 seconds,
    // with 789 milliseconds left.
    sim.clock().setDateTime(HostDateTime{19566, 45296789});
    // Numbers are stored with the low byte first: 1690547696 is 0x64C3B5F0 and 789 is 0x0315. The
    // last four bytes of a GUID are random and are left out.
    const uint8_t expected[12] = {
        0xF0, 0xB5, 0xC3, 0x64,  // 1690547696 s
        0x15, 0x03,              // 789 ms
        0x00, 0x00,
        0x3C, 0x62, 0x3B, 0x7F,  // counter seed
    };
    for (int round = 0; round < 2; ++round) {
        // A new core for each round while the simulated controller stays, so a counter carried
        // over would show in round 1.
        TestCore core;
        uint8_t first[16];
        uint8_t second[16];
        ASSERT_EQ(core.Mcb()->CreateGUID(first), static_cast<HRESULT32>(MODULE_PORT)) << core.TraceText();
        ASSERT_EQ(core.Mcb()->CreateGUID(second), static_cast<HRESULT32>(MODULE_PORT));
        EXPECT_EQ(std::memcmp(first, expected, sizeof(expected)), 0) << "round " << round << ": the counter restarts with the core";
        EXPECT_EQ(std::memcmp(first, second, 8), 0) << "same millisecond";
        uint32_t c1 = 0;
        uint32_t c2 = 0;
        std::memcpy(&c1, first + 8, 4);
        std::memcpy(&c2, second + 8, 4);
        // The counter moves on by 17 from one GUID to the next.
        EXPECT_EQ(c2 - c1, 17u);
    }
}

// The random draws cannot be predicted from the real service: a table with a
// counting random function shows which bits of the four draws are kept.
int32_t g_randomCalls = 0;

// A fixed time, so that only the random draws differ between calls. The year is stored as a
// distance from the base year.
HRESULT32 SomeSystemTime(HRLN_TIME* a_pTime)
{
    *a_pTime = HRLN_TIME{};
    a_pTime->nYear = 2023 - HRLN_TIME_BASE_YEAR;
    return MODULE_TIMER;
}

// Call n returns n * 0x1101, so the low byte is n and the next byte n * 0x11. Which byte of which
// draw was kept can then be read off the GUID.
int32_t CountingRandom()
{
    ++g_randomCalls;
    return 0x1100 * g_randomCalls + g_randomCalls;  // 0x1101, 0x2202, 0x3303, 0x4404, ...
}

TEST(Guid, RandomBytesFromFourDraws)
{
    TestCore core;
    MCB* mcb = core.Mcb();
    // All other entries stay null; CreateGUID gets by with these two.
    HRLN_TIMER_IF timer{};
    timer.GetSystemTime = SomeSystemTime;
    timer.Random = CountingRandom;
    const HRLN_TIMER_IF* saved = mcb->pTimer;
    mcb->pTimer = &timer;
    g_randomCalls = 0;

    uint8_t first[16];
    uint8_t second[16];
    ASSERT_EQ(mcb->CreateGUID(first), static_cast<HRESULT32>(MODULE_PORT));
    ASSERT_EQ(mcb->CreateGUID(second), static_cast<HRESULT32>(MODULE_PORT));
    // Put back before the test ends, because the local table is gone by the time the core shuts
    // down.
    mcb->pTimer = saved;

    // low byte, bits 8-15, low byte, bits 8-15
    EXPECT_EQ(std::memcmp(first + 12, "\x01\x22\x03\x44", 4), 0);
    // The draws go on with 0x5505, 0x6606, 0x7707 and 0x8808, so each GUID takes exactly four.
    EXPECT_EQ(std::memcmp(second + 12, "\x05\x66\x07\x88", 4), 0);
}

TEST(Guid, NeedsTheTimerService)
{
    TestCore core;
    const HRLN_TIMER_IF* saved = core.Mcb()->pTimer;
    core.Mcb()->pTimer = nullptr;
    uint8_t guid[16];
    EXPECT_EQ(core.Mcb()->CreateGUID(guid), HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_PORT));
    // With both faults present the null parameter is reported, so it is checked before the timer.
    EXPECT_EQ(core.Mcb()->CreateGUID(nullptr), HRLN_RESULT(ST_NULL_PARAM, MODULE_PORT));
    core.Mcb()->pTimer = saved;
}

}  // namespace
