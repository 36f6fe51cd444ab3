// The timer table: due order, reactivation modes, missed calls, capacity,
// stale handles, the tick's wrap, and the random source.
#include <cstring>
#include <functional>
#include <vector>

#include "TimerFixture.h"

namespace {

constexpr HRESULT32 TIMER_OK = 0x0000000B;
constexpr HRESULT32 CALL_AGAIN = 0x60430000;
constexpr HRESULT32 DONE = 0x00000000;

struct Call {
    HRESULT32 unStatus;
    HRLN_TIMER_HANDLE hTimer;
    uint32_t unElapsed;
    uint32_t unTick;
    int nId;
};

// One owner of timers: records every callback and answers as told.
struct Recorder {
    std::vector<Call>* pLog;
    int nId;
    uint32_t (*pfnTick)();
    HRESULT32 unAnswer = DONE;
    std::function<void(HRLN_TIMER_HANDLE)> onDue;

    static HRESULT32 Callback(void* a_pvCookie, HRESULT32 a_unStatus, HRLN_TIMER_HANDLE a_hTimer, uint32_t a_unElapsed)
    {
        auto* self = static_cast<Recorder*>(a_pvCookie);
        self->pLog->push_back({a_unStatus, a_hTimer, a_unElapsed, self->pfnTick(), self->nId});
        if (a_unStatus == 0x60550000 && self->onDue) {
            self->onDue(a_hTimer);
        }
        return self->unAnswer;
    }
};

class TimerTest : public TimerFixture {
protected:
    std::vector<Call> m_calls;
    std::vector<Recorder> m_owners = std::vector<Recorder>(HRLN_TIMER_MAX_TIMER + 1);

    static uint32_t CurrentTick() { return Tick(); }

    // The owners go before the core: cancel what is left while they exist.
    void TearDown() override { StopTimerService(); }

    HRLN_TIMER_HANDLE Set(int a_nId, uint32_t a_unInterval, HRESULT32 a_unAnswer = DONE)
    {
        Recorder& owner = m_owners[static_cast<size_t>(a_nId)];
        owner = Recorder{&m_calls, a_nId, CurrentTick, a_unAnswer, {}};
        HRLN_TIMER_HANDLE hTimer = 0;
        EXPECT_EQ(m_pTimer->SetTimer(a_unInterval, Recorder::Callback, &owner, &hTimer), TIMER_OK);
        return hTimer;
    }
    uint32_t Update(uint32_t a_unMaxCalls = 10)
    {
        uint32_t unWait = 0;
        m_pTimer->DoTimerUpdate(&unWait, a_unMaxCalls);
        return unWait;
    }
    std::vector<int> FiredIds() const
    {
        std::vector<int> ids;
        for (const Call& call : m_calls) {
            ids.push_back(call.nId);
        }
        return ids;
    }
};

TEST_F(TimerTest, ShortIntervalIsRaisedToTwentyMilliseconds)
{
    Set(0, 5);
    EXPECT_EQ(Update(), 20u);
    Advance(19);
    EXPECT_EQ(Update(), 20u);  // never less than 20 while not due
    EXPECT_TRUE(m_calls.empty());
    Advance(1);
    Update();
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].unStatus, 0x60550000u);
    EXPECT_EQ(m_calls[0].unElapsed, 20u);
}

TEST_F(TimerTest, EmptyTableWaitsTwoSeconds)
{
    uint32_t unWait = 0;
    EXPECT_EQ(m_pTimer->DoTimerUpdate(&unWait, 10), 0x6063000Bu);
    EXPECT_EQ(unWait, 2000u);
    EXPECT_EQ(m_pTimer->DoTimerUpdate(&unWait, 0), 0xE683000Bu);
}

TEST_F(TimerTest, TableHoldsOneHundredTimers)
{
    std::vector<HRLN_TIMER_HANDLE> handles;
    for (int i = 0; i < static_cast<int>(HRLN_TIMER_MAX_TIMER); ++i) {
        handles.push_back(Set(i, 1000));
    }
    HRLN_TIMER_HANDLE hExtra = 7;
    EXPECT_EQ(m_pTimer->SetTimer(1000, Recorder::Callback, &m_owners[100], &hExtra), 0xE687000Bu);
    EXPECT_EQ(hExtra, 0u);
    EXPECT_EQ(m_pTimer->KillTimer(handles[42], nullptr, nullptr), 0x0000000Bu);
    EXPECT_NE(Set(100, 1000), 0u);
}

TEST_F(TimerTest, HandleOfAnEndedTimerIsRefusedAfterReuse)
{
    const HRLN_TIMER_HANDLE hOld = Set(0, 100);
    Advance(100);
    Update();  // answers DONE: the timer ends
    const HRLN_TIMER_HANDLE hNew = Set(1, 100);
    EXPECT_EQ(hNew & 0xFFFF, hOld & 0xFFFF) << "the entry is reused";
    EXPECT_NE(hNew, hOld);

    void* pvCookie = nullptr;
    uint32_t unMissed = 0;
    EXPECT_EQ(m_pTimer->GetCookie(hOld, &pvCookie), 0xD3CE000Bu);
    EXPECT_EQ(m_pTimer->ReactivateTimer(hOld, -2), 0xD3CE000Bu);
    EXPECT_EQ(m_pTimer->SuspendTimer(hOld), 0xD3CE000Bu);
    EXPECT_EQ(m_pTimer->KillTimer(hOld, nullptr, nullptr), 0xD3CE000Bu);
    EXPECT_EQ(m_pTimer->GetOverflowCount(hOld, &unMissed), 0xD3CE000Bu);
    EXPECT_EQ(m_pTimer->GetCookie(0, &pvCookie), 0xE683000Bu);
    EXPECT_EQ(m_pTimer->GetCookie(0x10000 | 100, &pvCookie), 0xE683000Bu);
    EXPECT_EQ(m_pTimer->GetCookie(hNew, &pvCookie), TIMER_OK);
    EXPECT_EQ(pvCookie, &m_owners[1]);
}

TEST_F(TimerTest, ContinueCountsTheMissedPeriods)
{
    const HRLN_TIMER_HANDLE hTimer = Set(0, 100);
    EXPECT_EQ(m_pTimer->SuspendTimer(hTimer), TIMER_OK);
    EXPECT_EQ(m_pTimer->SuspendTimer(hTimer), 0x6063000Bu) << "already out of the list";
    Advance(350);
    EXPECT_EQ(m_pTimer->ReactivateTimer(hTimer, HRLN_TIMER_CONTINUE), TIMER_OK);
    uint32_t unMissed = 0;
    EXPECT_EQ(m_pTimer->GetOverflowCount(hTimer, &unMissed), TIMER_OK);
    EXPECT_EQ(unMissed, 3u);
    EXPECT_EQ(Update(), 50u);
    Advance(49);
    Update();
    EXPECT_TRUE(m_calls.empty());
    Advance(1);
    Update();
    EXPECT_EQ(m_calls.size(), 1u);
}

TEST_F(TimerTest, MaxCallsLimitsOneUpdate)
{
    for (int i = 0; i < 12; ++i) {
        Set(i, 100);
    }
    Advance(500);
    EXPECT_EQ(Update(10), 1u) << "two timers are still overdue";
    EXPECT_EQ(m_calls.size(), 10u);
    EXPECT_EQ(Update(10), 2000u);
    EXPECT_EQ(m_calls.size(), 12u);
}

TEST_F(TimerTest, TimersSetInOneMillisecondFireNewestFirst)
{
    Set(1, 100);
    Set(2, 100);
    Set(3, 100);
    Advance(100);
    Update();
    EXPECT_EQ(FiredIds(), (std::vector<int>{3, 2, 1}));
}

TEST_F(TimerTest, PeriodicTimerKeepsItsSchedule)
{
    Set(0, 100, CALL_AGAIN);
    for (int i = 0; i < 10; ++i) {
        Advance(50);
        Update();
    }
    ASSERT_EQ(m_calls.size(), 5u);
    for (const Call& call : m_calls) {
        EXPECT_EQ(call.unElapsed, 100u);
    }
}

// A timer made due now fires in the next update and holds no other timer back.
TEST_F(TimerTest, DueNowFiresAtOnce)
{
    const HRLN_TIMER_HANDLE hSlow = Set(1, 1000);
    Set(2, 100);
    Advance(30);
    EXPECT_EQ(m_pTimer->ReactivateTimer(hSlow, HRLN_TIMER_DUE_NOW), TIMER_OK);
    EXPECT_EQ(Update(), 70u);
    EXPECT_EQ(FiredIds(), (std::vector<int>{1}));
    Advance(70);
    Update();
    EXPECT_EQ(FiredIds(), (std::vector<int>{1, 2}));
}

TEST_F(TimerTest, ReactivationModes)
{
    struct Case {
        const char* name;
        int32_t nValue;
        uint32_t unAdvanceBefore;  // time between setting and reactivating
        uint32_t unFiresAfter;     // from the reactivation
    };
    const Case cases[] = {
        {"new interval, no minimum", 5, 40, 5},
        {"re-enter keeps the due time", HRLN_TIMER_REENTER, 40, 60},
        {"restart counts one interval from now", HRLN_TIMER_RESTART, 40, 100},
        {"due now", HRLN_TIMER_DUE_NOW, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls.clear();
        const HRLN_TIMER_HANDLE hTimer = Set(0, 100);
        Advance(c.unAdvanceBefore);
        EXPECT_EQ(m_pTimer->SuspendTimer(hTimer), TIMER_OK);
        EXPECT_EQ(m_pTimer->ReactivateTimer(hTimer, c.nValue), TIMER_OK);
        if (c.unFiresAfter > 0) {
            Advance(c.unFiresAfter - 1);
            Update();
            EXPECT_TRUE(m_calls.empty());
            Advance(1);
        }
        Update();
        EXPECT_EQ(m_calls.size(), 1u);
    }
}

TEST_F(TimerTest, KillNotifiesTheGivenCallbackOnce)
{
    const HRLN_TIMER_HANDLE hTimer = Set(0, 100);
    Recorder& other = m_owners[1];
    other = Recorder{&m_calls, 1, CurrentTick, DONE, {}};
    EXPECT_EQ(m_pTimer->KillTimer(hTimer, Recorder::Callback, &other), TIMER_OK);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].nId, 1);
    EXPECT_EQ(m_calls[0].unStatus, 0xE6910000u);
    Advance(200);
    Update();
    EXPECT_EQ(m_calls.size(), 1u);
}

TEST_F(TimerTest, KillFromItsOwnCallbackEndsItAfterTheCallback)
{
    const HRLN_TIMER_HANDLE hTimer = Set(0, 100, CALL_AGAIN);
    m_owners[0].onDue = [this](HRLN_TIMER_HANDLE a_hSelf) {
        EXPECT_EQ(m_pTimer->KillTimer(a_hSelf, nullptr, nullptr), TIMER_OK);
        EXPECT_EQ(m_calls.size(), 1u) << "no notification while the callback runs";
    };
    Advance(100);
    EXPECT_EQ(Update(), 2000u);
    ASSERT_EQ(m_calls.size(), 2u);
    EXPECT_EQ(m_calls[1].unStatus, 0xE6910000u);
    void* pvCookie = nullptr;
    EXPECT_EQ(m_pTimer->GetCookie(hTimer, &pvCookie), 0xD3CE000Bu);
}

TEST_F(TimerTest, KillingASuspendedTimerFreesItsEntry)
{
    const HRLN_TIMER_HANDLE hTimer = Set(0, 100);
    EXPECT_EQ(m_pTimer->SuspendTimer(hTimer), TIMER_OK);
    EXPECT_EQ(m_pTimer->KillTimer(hTimer, nullptr, nullptr), TIMER_OK);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].unStatus, 0xE6910000u);
    void* pvCookie = nullptr;
    EXPECT_EQ(m_pTimer->GetCookie(hTimer, &pvCookie), 0xD3CE000Bu);
}

TEST_F(TimerTest, CallbackMayChangeItsOwnInterval)
{
    Set(0, 100, CALL_AGAIN);
    m_owners[0].onDue = [this](HRLN_TIMER_HANDLE a_hSelf) { m_pTimer->ReactivateTimer(a_hSelf, 300); };
    Advance(100);
    EXPECT_EQ(Update(), 300u);
    Advance(300);
    Update();
    EXPECT_EQ(m_calls.size(), 2u);
}

// The 32-bit millisecond tick wraps after 49.7 days of uptime.
TEST_F(TimerTest, PeriodicTimersKeepTheirScheduleAcrossTheTickWrap)
{
    SetTick(0xFFFFF000u);  // 4096 ms before the wrap
    Set(0, 1000, CALL_AGAIN);
    Set(1, 300, CALL_AGAIN);
    for (int i = 0; i < 100; ++i) {
        Advance(100);
        Update();
    }
    int nSlow = 0;
    int nFast = 0;
    for (const Call& call : m_calls) {
        (call.nId == 0 ? nSlow : nFast)++;
        EXPECT_EQ(call.unElapsed, call.nId == 0 ? 1000u : 300u);
    }
    EXPECT_EQ(nSlow, 10);
    EXPECT_EQ(nFast, 33);
}

TEST_F(TimerTest, ContinueCountsMissedPeriodsAcrossTheTickWrap)
{
    SetTick(0xFFFFFF00u);
    const HRLN_TIMER_HANDLE hTimer = Set(0, 100);
    EXPECT_EQ(m_pTimer->SuspendTimer(hTimer), TIMER_OK);
    Advance(350);  // now past the wrap
    EXPECT_EQ(m_pTimer->ReactivateTimer(hTimer, HRLN_TIMER_CONTINUE), TIMER_OK);
    uint32_t unMissed = 0;
    m_pTimer->GetOverflowCount(hTimer, &unMissed);
    EXPECT_EQ(unMissed, 3u);
    EXPECT_EQ(Update(), 50u);
}

// A step of the drive's tick back, or on by half its range or more, leaves
// a timer the time it had left (compared modulo 2^32 it would lie out of reach
// for weeks); a smaller step on is time that passed.
TEST_F(TimerTest, DueTimesSurviveAStepOfTheTick)
{
    constexpr uint32_t DAY = 86400000u;
    struct Case {
        const char* strName;
        uint32_t unStep;
        bool bDueAtOnce;
    };
    const Case cases[] = {
        {"back an hour", 0u - 3600000u, false},  {"back a millisecond", 0xFFFFFFFFu, false},
        {"on by half the range", 0x80000000u, false}, {"on by 40 days", 40 * DAY, false},
        {"on by a day", DAY, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        m_calls.clear();
        const HRLN_TIMER_HANDLE hTimer = Set(0, 1000, CALL_AGAIN);
        Advance(400);
        Update();
        SetTick(Tick() + c.unStep);
        if (c.bDueAtOnce) {
            Update();
            EXPECT_EQ(m_calls.size(), 1u);
        } else {
            EXPECT_EQ(Update(), 600u);
            Advance(599);
            Update();
            EXPECT_TRUE(m_calls.empty());
            Advance(1);
            Update();
            EXPECT_EQ(m_calls.size(), 1u);
        }
        Advance(1000);
        Update();
        EXPECT_EQ(m_calls.size(), 2u) << "the period goes on";
        m_pTimer->KillTimer(hTimer, nullptr, nullptr);
    }
}

TEST_F(TimerTest, StopCancelsEveryTimerAndRefusesNewOnes)
{
    Set(0, 100);
    const HRLN_TIMER_HANDLE hSuspended = Set(1, 100);
    m_pTimer->SuspendTimer(hSuspended);
    StopTimerService();
    ASSERT_EQ(m_calls.size(), 2u);
    EXPECT_EQ(m_calls[0].unStatus, 0xE6910000u);
    EXPECT_EQ(m_calls[1].unStatus, 0xE6910000u);
    HRLN_TIMER_HANDLE hTimer = 0;
    EXPECT_EQ(m_pTimer->SetTimer(100, Recorder::Callback, &m_owners[2], &hTimer), 0xE68B000Bu);
}

TEST_F(TimerTest, RandomValuesComeFromTheOperatingSystem)
{
    uint8_t abyFirst[20] = {};
    uint8_t abySecond[20] = {};
    m_pTimer->SeedRandom(7);
    EXPECT_EQ(m_pTimer->FillRandom(abyFirst, sizeof(abyFirst)), TIMER_OK);
    m_pTimer->SeedRandom(7);
    EXPECT_EQ(m_pTimer->FillRandom(abySecond, sizeof(abySecond)), TIMER_OK);
    EXPECT_NE(std::memcmp(abyFirst, abySecond, sizeof(abyFirst)), 0) << "a seed must not repeat a sequence";
    EXPECT_EQ(m_pTimer->FillRandom(nullptr, 4), 0xE683000Bu);
    for (int i = 0; i < 100; ++i) {
        EXPECT_GE(m_pTimer->Random(), 0);
    }
}

TEST_F(TimerTest, TickIsNeverZero)
{
    SetTick(0);
    EXPECT_EQ(m_pTimer->GetTickCount(), 1u);
}

}  // namespace
