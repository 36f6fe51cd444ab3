// Safe arrays: handle generations, deferred freeing while accessed, expiry by
// the cleanup timer on a held clock, full arrays, iteration.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Packages/HandleMgmt/HandleMgmt.h"
#include "host/inproc/SimInProcess.h"

namespace {

// Success carries the module number in its low half, as the errors below do, so results are
// compared with 0x108 and not with 0.
constexpr HRESULT32 HM_OK = 0x00000108;
constexpr HRESULT32 HM_NOT_FOUND = 0xD4810108;
constexpr HRESULT32 HM_BAD_HANDLE = 0xE6830108;

// One release as the callback saw it. The tick lets a test measure how long after its last use a
// slot expired.
struct Released {
    HRLN_HM_HANDLE hHandle;
    uint32_t unTick;
};

// Time moves only when Run advances it, so expiry can be checked to the 10 ms step instead of
// against the speed of the machine.
SimOptions HeldClock()
{
    SimOptions options;
    options.unTickStart = 10000;
    options.bHoldClock = true;
    return options;
}

class HandleMgmtTest : public ::testing::Test {
protected:
    std::vector<Released> m_released;  // outlives the core: its stop still releases
    // Declared before the core, so it is built first and destroyed last: the core still finds its
    // clock while it stops.
    SimInProcess m_sim{HeldClock()};
    TestCore m_core;
    const HRLN_HM_IF* m_pHM = nullptr;
    HRLN_HM_ARRAY* m_pArray = nullptr;

    void SetUp() override
    {
        MCB* pMCB = m_core.Mcb();
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->PreRegisterService("HandleMgmt", HRLN_HM_Initialize)));
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "HandleMgmt", &m_pHM)));
    }
    void TearDown() override
    {
        // A test that has freed its array, or left it to the service, has a null pointer here. The
        // array goes before the reference, because freeing it is a call through m_pHM.
        if (m_pArray != nullptr) {
            m_pHM->FreeSafeArray(&m_pArray);
        }
        HRLN_Free(m_core.Mcb(), "HandleMgmt", &m_pHM);
    }

    // The cookie is the fixture that Create passed as this, which is how a static function reaches
    // the log. It runs inside Free, the last Release, the expiry sweep, FreeSafeArray or the
    // service stop, so the order of m_released is the order of release.
    static HRESULT32 OnRelease(HRLN_HM_ARRAY*, HRLN_HM_HANDLE a_hHandle, void* a_pvPayload, uint32_t a_unZero,
                               void* a_pvCookie)
    {
        auto* self = static_cast<HandleMgmtTest*>(a_pvCookie);
        EXPECT_NE(a_pvPayload, nullptr);
        EXPECT_EQ(a_unZero, 0u);
        self->m_released.push_back({a_hHandle, self->m_core.Mcb()->pTimer->GetTickCount()});
        return HM_OK;
    }
    // Payloads are 24 bytes, and a time-out of 0 means that slots do not expire. A failed ASSERT
    // leaves only this helper; the test itself goes on.
    void Create(uint32_t a_unCount, uint32_t a_unTimeout = 0)
    {
        ASSERT_EQ(m_pHM->CreateSafeArray(a_unCount, 24, a_unTimeout, OnRelease, HRLN_HM_LOCK_COUNT, this, &m_pArray),
                  HM_OK);
    }
    // The null payload pointer takes the slot without accessing it: one Access and one Release
    // later, Free can release it at once. Tests rely on this to control the access count.
    HRLN_HM_HANDLE Take()
    {
        HRLN_HM_HANDLE hHandle = 0;
        EXPECT_EQ(m_pHM->GetFreeSlot(m_pArray, &hHandle, nullptr), HM_OK);
        return hHandle;
    }
    // Lets the clock run in 10 ms steps, firing timers as the socket loop would.
    void Run(uint32_t a_unMs)
    {
        // A span that is no multiple of 10 is rounded up: Run(15) advances 20 ms. Timers are
        // served after each step, so a callback's tick is that of the step in which it fell due.
        for (uint32_t unDone = 0; unDone < a_unMs; unDone += 10) {
            m_sim.clock().advanceMs(10);
            uint32_t unWait = 0;
            m_core.Mcb()->pTimer->DoTimerUpdate(&unWait, 10);
        }
    }
};

TEST_F(HandleMgmtTest, ReusedSlotGetsANewGeneration)
{
    Create(4);
    const HRLN_HM_HANDLE hFirst = Take();
    // Bit 30 is set, the slot index starts at bit 10 and the generation fills the low ten bits.
    // Slot 0 in generation 1 gives 0x40000001, so even the first handle differs from 0.
    EXPECT_EQ(hFirst, (1u << 30) | (0u << 10) | 1u);
    void* pvPayload = nullptr;
    ASSERT_EQ(m_pHM->Access(m_pArray, hFirst, &pvPayload), HM_OK);
    // Dirties the whole payload, so that the zero found in byte 23, the last of 24, after reuse
    // can only come from clearing.
    std::memset(pvPayload, 0xAB, 24);
    ASSERT_EQ(m_pHM->Release(m_pArray, hFirst), HM_OK);
    EXPECT_EQ(m_pHM->Free(m_pArray, hFirst), HM_OK);
    ASSERT_EQ(m_released.size(), 1u);
    EXPECT_EQ(m_released[0].hHandle, hFirst);
    EXPECT_EQ(m_pHM->Access(m_pArray, hFirst, &pvPayload), HM_NOT_FOUND) << "freed, not yet reused";

    const HRLN_HM_HANDLE hSecond = Take();
    EXPECT_EQ(hSecond, hFirst + 1) << "same slot, generation one higher";
    // The answer changes with reuse: while the slot lay free the old handle was not found, now its
    // generation 1 no longer matches the slot's 2 and the handle itself is refused.
    EXPECT_EQ(m_pHM->Access(m_pArray, hFirst, &pvPayload), HM_BAD_HANDLE);
    EXPECT_EQ(pvPayload, nullptr);
    ASSERT_EQ(m_pHM->Access(m_pArray, hSecond, &pvPayload), HM_OK);
    EXPECT_EQ(static_cast<uint8_t*>(pvPayload)[23], 0) << "a taken slot starts zeroed";
    m_pHM->Release(m_pArray, hSecond);

    EXPECT_EQ(m_pHM->Access(m_pArray, 0, &pvPayload), HM_BAD_HANDLE);
    // Valid indexes are 0 to 3. The generation is 1, so the index is what makes this handle bad.
    EXPECT_EQ(m_pHM->Access(m_pArray, (1u << 30) | (4u << 10) | 1u, &pvPayload), HM_BAD_HANDLE) << "index 4 of 4";
    EXPECT_EQ(m_pHM->Free(m_pArray, 0), HM_BAD_HANDLE);
}

TEST_F(HandleMgmtTest, FreeWhileAccessedWaitsForTheLastRelease)
{
    Create(2);
    const HRLN_HM_HANDLE hHandle = Take();
    void* pvFirst = nullptr;
    void* pvSecond = nullptr;
    ASSERT_EQ(m_pHM->Access(m_pArray, hHandle, &pvFirst), HM_OK);
    // Each access counts: with two open, the slot needs two releases before a pending Free takes
    // effect.
    ASSERT_EQ(m_pHM->Access(m_pArray, hHandle, &pvSecond), HM_OK);
    EXPECT_EQ(pvFirst, pvSecond);
    EXPECT_EQ(m_pHM->Free(m_pArray, hHandle), HM_OK);
    EXPECT_TRUE(m_released.empty()) << "only marked";
    void* pvThird = nullptr;
    EXPECT_EQ(m_pHM->Access(m_pArray, hHandle, &pvThird), HM_NOT_FOUND) << "marked slots are not handed out";
    // The refused third access was not counted, so this takes the count from 2 to 1 and the next
    // one to 0, where the callback runs.
    EXPECT_EQ(m_pHM->Release(m_pArray, hHandle), HM_OK);
    EXPECT_TRUE(m_released.empty());
    EXPECT_EQ(m_pHM->Release(m_pArray, hHandle), HM_OK);
    EXPECT_EQ(m_released.size(), 1u);
    // Once the callback has run, the same handle gets a state error from Release and Free, where
    // Access on a freed slot answers not found.
    EXPECT_EQ(m_pHM->Release(m_pArray, hHandle), 0xE6840108u);
    EXPECT_EQ(m_pHM->Free(m_pArray, hHandle), 0xE6840108u);
}

TEST_F(HandleMgmtTest, IdleSlotsExpireAndAccessRestartsTheirClock)
{
    Create(4, 1000);
    const uint32_t unStart = m_core.Mcb()->pTimer->GetTickCount();
    const HRLN_HM_HANDLE hIdle = Take();
    const HRLN_HM_HANDLE hTouched = Take();
    Run(500);
    void* pvPayload = nullptr;
    ASSERT_EQ(m_pHM->Access(m_pArray, hTouched, &pvPayload), HM_OK);
    ASSERT_EQ(m_pHM->Release(m_pArray, hTouched), HM_OK);
    const uint32_t unTouched = m_core.Mcb()->pTimer->GetTickCount();

    // Ends 1700 ms after the start. The idle slot expires between 1000 and 1100 ms; the touched
    // one counts from 500 ms and so goes between 1500 and 1600 ms, which fixes the order of the
    // two releases.
    Run(1200);
    ASSERT_EQ(m_released.size(), 2u);
    EXPECT_EQ(m_released[0].hHandle, hIdle);
    EXPECT_GT(m_released[0].unTick - unStart, 1000u);
    EXPECT_LE(m_released[0].unTick - unStart, 1100u) << "within one sweep of the time-out";
    EXPECT_EQ(m_released[1].hHandle, hTouched);
    EXPECT_GT(m_released[1].unTick - unTouched, 1000u);
    EXPECT_LE(m_released[1].unTick - unTouched, 1100u);
}

// A server at rest has nothing here to wake it: the sweep is armed by the
// first slot that can expire, waits for the first one that does, and ends
// with the last.
TEST_F(HandleMgmtTest, TheSweepRunsOnlyWhileASlotCanExpire)
{
    // Asks how long the loop may sleep without moving the clock. It is still a real update, so a
    // timer already due would fire here.
    const auto waitMs = [this] {
        uint32_t unWait = 0;
        m_core.Mcb()->pTimer->DoTimerUpdate(&unWait, 10);
        return unWait;
    };
    Create(4, 5000);
    EXPECT_EQ(waitMs(), HRLN_TIMER_IDLE_WAIT) << "no slot taken";
    Take();
    Run(1000);
    const HRLN_HM_HANDLE hLater = Take();
    // Taken at 0 ms, the first slot expires after 5000 ms, and 1000 ms have passed. The second
    // slot, due at 6000 ms, must not push this wait back.
    EXPECT_GT(waitMs(), 3000u) << "the first expiry is 4 s away, not a sweep every 100 ms";
    // Reaches 5100 ms, past the first expiry but short of the second at 6000 ms. The next run ends
    // at 6100 ms and covers that one.
    Run(4100);
    ASSERT_EQ(m_released.size(), 1u);
    Run(1000);
    ASSERT_EQ(m_released.size(), 2u);
    EXPECT_EQ(m_released[1].hHandle, hLater);
    EXPECT_EQ(waitMs(), HRLN_TIMER_IDLE_WAIT) << "nothing left to expire";
}

TEST_F(HandleMgmtTest, OldestSlotOfAFullArray)
{
    // The time-out is far beyond the 200 ms used here, so nothing expires. It cannot be 0, since
    // GetOldestSlot refuses an array without one, as the end of this test shows.
    Create(3, 60000);
    const HRLN_HM_HANDLE hOldest = Take();
    Run(100);
    Take();
    Run(100);
    Take();
    // A value other than 0, to show that a failed call clears the handle.
    HRLN_HM_HANDLE hHandle = 7;
    EXPECT_EQ(m_pHM->GetFreeSlot(m_pArray, &hHandle, nullptr), HM_NOT_FOUND);
    EXPECT_EQ(hHandle, 0u);

    EXPECT_EQ(m_pHM->GetOldestSlot(m_pArray, 0, &hHandle, nullptr), HM_OK);
    EXPECT_EQ(hHandle, hOldest);
    // The oldest slot is exactly 200 ms old. The limit is strict, so an age equal to it does not
    // qualify.
    EXPECT_EQ(m_pHM->GetOldestSlot(m_pArray, 200, &hHandle, nullptr), HM_NOT_FOUND) << "none older than 200 ms";

    // Reclaim it: free, then take the slot again.
    EXPECT_EQ(m_pHM->Free(m_pArray, hOldest), HM_OK);
    const HRLN_HM_HANDLE hNew = Take();
    // Masks out the ten generation bits: the new handle names the same slot, though its generation
    // differs.
    EXPECT_EQ(hNew & ~0x3FFu, hOldest & ~0x3FFu);

    HRLN_HM_ARRAY* pNoTimeout = nullptr;
    ASSERT_EQ(m_pHM->CreateSafeArray(1, 8, 0, nullptr, HRLN_HM_LOCK_NONE, nullptr, &pNoTimeout), HM_OK);
    EXPECT_EQ(m_pHM->GetOldestSlot(pNoTimeout, 0, &hHandle, nullptr), 0xE6840108u);
    m_pHM->FreeSafeArray(&pNoTimeout);
    EXPECT_EQ(pNoTimeout, nullptr);
}

TEST_F(HandleMgmtTest, IterationSkipsSlotsMarkedForDeletion)
{
    Create(5);
    std::vector<HRLN_HM_HANDLE> handles;
    for (int i = 0; i < 4; ++i) {
        handles.push_back(Take());
    }
    void* pvPayload = nullptr;
    // Left open until after the iteration, so that the Free below can only mark the slot and the
    // cursor has to step over it.
    m_pHM->Access(m_pArray, handles[1], &pvPayload);
    m_pHM->Free(m_pArray, handles[1]);  // marked: still accessed

    HRLN_HM_CURSOR* pCursor = nullptr;
    HRLN_HM_HANDLE hHandle = 0;
    std::vector<HRLN_HM_HANDLE> seen;
    // Begin already delivers the first element, so it is recorded before the loop. The fifth slot
    // was not taken and is passed over like the marked one.
    ASSERT_EQ(m_pHM->BeginIteration(m_pArray, &pCursor, &pvPayload, &hHandle), HM_OK);
    seen.push_back(hHandle);
    while (m_pHM->NextIteration(m_pArray, pCursor, &pvPayload, &hHandle) == HM_OK) {
        seen.push_back(hHandle);
    }
    EXPECT_EQ(seen, (std::vector<HRLN_HM_HANDLE>{handles[0], handles[2], handles[3]}));
    EXPECT_EQ(m_pHM->NextIteration(m_pArray, pCursor, &pvPayload, &hHandle), 0xE8650108u) << "past the end";
    EXPECT_EQ(m_pHM->EndIteration(m_pArray, &pCursor), HM_OK);
    EXPECT_EQ(pCursor, nullptr);
    m_pHM->Release(m_pArray, handles[1]);

    HRLN_HM_ARRAY* pEmpty = nullptr;
    ASSERT_EQ(m_pHM->CreateSafeArray(2, 8, 0, nullptr, HRLN_HM_LOCK_NONE, nullptr, &pEmpty), HM_OK);
    // An empty array answers not found and hands out no cursor, so there is no iteration to end.
    EXPECT_EQ(m_pHM->BeginIteration(pEmpty, &pCursor, &pvPayload, nullptr), HM_NOT_FOUND);
    EXPECT_EQ(pCursor, nullptr);
    m_pHM->FreeSafeArray(&pEmpty);
}

TEST_F(HandleMgmtTest, CreationIsChecked)
{
    HRLN_HM_ARRAY* pArray = nullptr;
    EXPECT_EQ(m_pHM->CreateSafeArray(65536, 8, 0, nullptr, HRLN_HM_LOCK_NONE, nullptr, &pArray), 0xE6870108u);
    EXPECT_EQ(m_pHM->CreateSafeArray(4, 8, 0, nullptr, 3, nullptr, &pArray), 0xE6830108u);
    // This platform has no lock objects to put into the lock words.
    EXPECT_EQ(m_pHM->CreateSafeArray(4, 8, 0, nullptr, HRLN_HM_LOCK_PLATFORM, nullptr, &pArray), 0xE6870108u);
    EXPECT_EQ(pArray, nullptr);
    EXPECT_EQ(m_pHM->CreateSafeArray(4, 8, 0, nullptr, HRLN_HM_LOCK_NONE, nullptr, nullptr), 0xE6830108u);

    // Zero slots are allowed. The array is valid but full from the start.
    ASSERT_EQ(m_pHM->CreateSafeArray(0, 8, 0, nullptr, HRLN_HM_LOCK_NONE, nullptr, &pArray), HM_OK);
    HRLN_HM_HANDLE hHandle = 0;
    EXPECT_EQ(m_pHM->GetFreeSlot(pArray, &hHandle, nullptr), HM_NOT_FOUND);
    m_pHM->FreeSafeArray(&pArray);
}

TEST_F(HandleMgmtTest, FreeingAnArrayReleasesItsSlots)
{
    Create(3);
    const HRLN_HM_HANDLE hFirst = Take();
    void* pvPayload = nullptr;
    HRLN_HM_HANDLE hAccessed = 0;
    ASSERT_EQ(m_pHM->GetFreeSlot(m_pArray, &hAccessed, &pvPayload), HM_OK);
    EXPECT_NE(pvPayload, nullptr);
    // The second slot was taken with its payload and not released. Freeing the array does not wait
    // for that: both callbacks run before the call returns, in slot order.
    EXPECT_EQ(m_pHM->FreeSafeArray(&m_pArray), HM_OK);
    EXPECT_EQ(m_pArray, nullptr);
    ASSERT_EQ(m_released.size(), 2u);
    EXPECT_EQ(m_released[0].hHandle, hFirst);
    EXPECT_EQ(m_released[1].hHandle, hAccessed);
}

TEST_F(HandleMgmtTest, StopReleasesEveryArrayStillThere)
{
    Create(2);
    Take();
    m_pArray = nullptr;  // left for the stop
    m_core.Mcb()->unEarlyShutdown = 1;
    // HRLN_Free is given the address of m_pHM, so the table is kept in a copy. It can still be
    // called after the stop and answers with a shutdown error.
    const HRLN_HM_IF* pTable = m_pHM;
    HRLN_Free(m_core.Mcb(), "HandleMgmt", &m_pHM);
    EXPECT_EQ(m_released.size(), 1u);
    HRLN_HM_ARRAY* pArray = nullptr;
    EXPECT_EQ(pTable->CreateSafeArray(2, 8, 0, nullptr, HRLN_HM_LOCK_NONE, nullptr, &pArray), 0xE68B0108u);
}

}  // namespace
