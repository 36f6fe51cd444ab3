// Software timers: a fixed table of 100 entries, linked in due order and fired
// from the socket loop by HRLN_TIMER_DoTimerUpdate.
#include "harlune/Core/HarluneCore/Timer.h"

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/TimerInternal.h"
#include "harlune/Core/Services/SockIF/SockIF.h"

namespace {

// Index 0 is a real entry, so an empty link needs a value past the table. With 100 entries this is
// 101, distinct also from 100, which SetTimer's search uses to mean that no entry is free.
constexpr uint32_t HRLN_TIMER_NONE = HRLN_TIMER_MAX_TIMER + 1;  // no entry in a link

// One byte holds the state in bits 0 to 2 and the missed-call count in bits 3 to 7. An entry in
// use with 3 missed calls therefore reads 0x19.
enum : uint8_t {
    TIMER_FLAG_IN_USE = 0x01,
    TIMER_FLAG_KILL = 0x02,
    TIMER_FLAG_SUSPENDED = 0x04,
    TIMER_MISSED_SHIFT = 3,
    TIMER_MISSED_MASK = 0xF8,
};

// An entry in use is either linked in the due list, suspended, or unlinked because its callback is
// running. The links are table indexes, so unlinking never moves an entry and a reference to it
// stays usable while callbacks change the list.
struct HRLN_TIMER_ENTRY {
    uint32_t unInterval;
    // The tick from which elapsed time and the next period are counted: set at creation, at each
    // firing and on a restart, and moved forward when periods are skipped.
    uint32_t unLast;
    // The tick at which the timer fires, and the sort key of the list. It must not change while
    // the entry is linked, except by the shift Now() gives every entry alike.
    uint32_t unDue;
    uint32_t unPrev;
    uint32_t unNext;
    HRLN_PFN_TIMER pfnCallback;
    void* pvCookie;
    HRLN_TIMER_HANDLE hTimer;
    // Upper half of the handle. It outlives the entry's reuse, so a handle to the previous timer
    // no longer matches.
    uint16_t unGeneration;
    uint8_t byFlags;
};

// The table and both list ends change together: the first entry has no unPrev, the last no unNext,
// and both ends are HRLN_TIMER_NONE when the list is empty. There is no lock here.
HRLN_TIMER_ENTRY HRLN_TIMER_g_aTimerList[HRLN_TIMER_MAX_TIMER];
uint32_t HRLN_TIMER_g_unFirst = HRLN_TIMER_NONE;
uint32_t HRLN_TIMER_g_unLast = HRLN_TIMER_NONE;
uint32_t HRLN_TIMER_g_unRunning = HRLN_TIMER_NONE;  // entry whose callback runs now
uint32_t HRLN_TIMER_g_unWakeTime = 0;
bool HRLN_TIMER_g_bWakeTimeSet = false;
uint32_t HRLN_TIMER_g_unSeen = 0;  // the tick the service last read
// Starts true, so SetTimer is refused until Initialize has built the table.
bool HRLN_TIMER_g_bShuttingDown = true;
bool HRLN_TIMER_g_bStopped = true;
MCB* HRLN_TIMER_g_pMCB = nullptr;
const HRLN_STREAM_IF* HRLN_TIMER_g_pStream = nullptr;
// The socket interface comes up after the timers; its WakeLoop cuts the loop's wait short.
const HRLN_SOCKIF_IF* HRLN_TIMER_g_pSockIF = nullptr;

// Stream is looked up at start. SockIF is filled in by SockIFRegistered once that service appears,
// so its pointer can be null while timers already run.
const HRLN_SERVICE_DEP HRLN_TIMER_g_aServices[] = {
    HRLN_Dep("Stream", &HRLN_TIMER_g_pStream),
    HRLN_Dep("SockIF", &HRLN_TIMER_g_pSockIF, HRLN_DEP_WHEN_REGISTERED),
};

constexpr HRESULT32 TIMER_OK = HRLN_RESULT(ST_OK, MODULE_TIMER);
constexpr HRESULT32 TIMER_IGNORED = HRLN_RESULT(ST_IGNORED, MODULE_TIMER);
// These two are what a callback receives as its reason: cancelled means its entry is already
// freed, due means an ordinary firing that its answer can prolong.
constexpr HRESULT32 TIMER_CANCELLED = HRLN_RESULT(ST_CANCELLED, MODULE_NONE);
constexpr HRESULT32 TIMER_DUE = HRLN_RESULT(ST_TIMER_DUE, MODULE_NONE);

// The first entry has no predecessor, just like an unlinked one, so the list head has to be
// compared as well.
bool InList(uint32_t a_unIndex)
{
    return HRLN_TIMER_g_aTimerList[a_unIndex].unPrev != HRLN_TIMER_NONE || HRLN_TIMER_g_unFirst == a_unIndex;
}

uint32_t MissedCalls(const HRLN_TIMER_ENTRY& a_entry)
{
    return (a_entry.byFlags & TIMER_MISSED_MASK) >> TIMER_MISSED_SHIFT;
}

// Replaces the count and leaves the three state bits alone. Five bits hold 0 to 31 and higher bits
// are cut off, so 33 would read back as 1.
void SetMissedCalls(HRLN_TIMER_ENTRY& a_entry, uint32_t a_unMissed)
{
    a_entry.byFlags = static_cast<uint8_t>((a_entry.byFlags & ~TIMER_MISSED_MASK) |
                                           ((a_unMissed << TIMER_MISSED_SHIFT) & TIMER_MISSED_MASK));
}

// The tick as the timers read it. Due times are compared modulo 2^32, so a
// step of the drive's tick back, or ahead by half its range or more (which
// reads as a step back), would put every due time out of reach for up to 24
// days: the entries move with such a step and keep the time they had left.
uint32_t Now()
{
    // Example: the last tick seen was 5000 and the clock now reads 2000. The step is -3000 modulo
    // 2^32, so a due time of 5400 becomes 2400 and the timer still has 400 left.
    const uint32_t unNow = HRLNP_TIME_GetTickCount();
    const uint32_t unStep = unNow - HRLN_TIMER_g_unSeen;
    HRLN_TIMER_g_unSeen = unNow;
    if (static_cast<int32_t>(unStep) >= 0) {
        return unNow;
    }
    // Suspended and running entries are moved too, since their times are used again later. The
    // list needs no sorting because all its due times move by the same amount.
    for (HRLN_TIMER_ENTRY& entry : HRLN_TIMER_g_aTimerList) {
        if ((entry.byFlags & TIMER_FLAG_IN_USE) != 0) {
            entry.unDue += unStep;
            entry.unLast += unStep;
        }
    }
    // The expected wake time moves along, so the early-call check in DoTimerUpdate still compares
    // like with like.
    HRLN_TIMER_g_unWakeTime += unStep;
    return unNow;
}

// Clears the entry for reuse without telling the owner. Callers unlink first: a linked entry is
// only logged here and then cleared all the same, which would leave its neighbours pointing at it.
void FreeEntry(uint32_t a_unIndex)
{
    HRLN_TIMER_ENTRY& entry = HRLN_TIMER_g_aTimerList[a_unIndex];
    if (InList(a_unIndex) || entry.unNext != HRLN_TIMER_NONE) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_TIMER, "Timer is not unlinked\n");
    }
    // The generation is saved across the clearing and raised by one, so ResolveHandle refuses old
    // handles. After 0xFFFF it goes on at 1.
    const uint16_t unGeneration = static_cast<uint16_t>(entry.unGeneration + 1);
    entry = HRLN_TIMER_ENTRY{};
    entry.unPrev = HRLN_TIMER_NONE;
    entry.unNext = HRLN_TIMER_NONE;
    // Generation 0 would make the handle of entry 0 null.
    entry.unGeneration = unGeneration == 0 ? 1 : unGeneration;
}

// Frees the entry and tells its owner it was cancelled; answers the owner's status.
HRESULT32 FreeWithNotification(uint32_t a_unIndex, uint32_t a_unNow)
{
    // A copy is taken because FreeEntry wipes the callback, cookie and handle. Freeing comes first
    // so that the callback sees its handle as invalid already and may set a new timer in the same
    // entry.
    const HRLN_TIMER_ENTRY entry = HRLN_TIMER_g_aTimerList[a_unIndex];
    FreeEntry(a_unIndex);
    if (entry.pfnCallback == nullptr) {
        return TIMER_OK;
    }
    return HRLN_RETAG(entry.pfnCallback(entry.pvCookie, TIMER_CANCELLED, entry.hTimer, a_unNow - entry.unLast),
                      MODULE_TIMER);
}

// Takes the entry out of the list and, if it is marked for killing, also frees it and notifies the
// owner. The entry must be linked: for an unlinked one both ends would be set to HRLN_TIMER_NONE
// and the whole list lost. After a kill the entry may already belong to another timer.
HRESULT32 Unlink(uint32_t a_unIndex)
{
    HRLN_TIMER_ENTRY& entry = HRLN_TIMER_g_aTimerList[a_unIndex];
    if (entry.unPrev != HRLN_TIMER_NONE) {
        HRLN_TIMER_g_aTimerList[entry.unPrev].unNext = entry.unNext;
    } else {
        HRLN_TIMER_g_unFirst = entry.unNext;
    }
    if (entry.unNext != HRLN_TIMER_NONE) {
        HRLN_TIMER_g_aTimerList[entry.unNext].unPrev = entry.unPrev;
    } else {
        HRLN_TIMER_g_unLast = entry.unPrev;
    }
    entry.unPrev = HRLN_TIMER_NONE;
    entry.unNext = HRLN_TIMER_NONE;
    if (entry.byFlags & TIMER_FLAG_KILL) {
        return FreeWithNotification(a_unIndex, Now());
    }
    return TIMER_OK;
}

// The old predecessor is read from next before next.unPrev is overwritten. The list's last entry
// stays the same, because something always follows the new one.
void LinkBefore(uint32_t a_unIndex, uint32_t a_unBefore)
{
    HRLN_TIMER_ENTRY& entry = HRLN_TIMER_g_aTimerList[a_unIndex];
    HRLN_TIMER_ENTRY& next = HRLN_TIMER_g_aTimerList[a_unBefore];
    entry.unNext = a_unBefore;
    entry.unPrev = next.unPrev;
    if (next.unPrev != HRLN_TIMER_NONE) {
        HRLN_TIMER_g_aTimerList[next.unPrev].unNext = a_unIndex;
    } else {
        HRLN_TIMER_g_unFirst = a_unIndex;
    }
    next.unPrev = a_unIndex;
}

void Append(uint32_t a_unIndex)
{
    HRLN_TIMER_ENTRY& entry = HRLN_TIMER_g_aTimerList[a_unIndex];
    entry.unNext = HRLN_TIMER_NONE;
    entry.unPrev = HRLN_TIMER_g_unLast;
    if (HRLN_TIMER_g_unLast != HRLN_TIMER_NONE) {
        HRLN_TIMER_g_aTimerList[HRLN_TIMER_g_unLast].unNext = a_unIndex;
    } else {
        HRLN_TIMER_g_unFirst = a_unIndex;
    }
    HRLN_TIMER_g_unLast = a_unIndex;
}

// Sets the due time for the mode and links the entry in due order; among equal
// due times the newest goes first.
HRESULT32 Insert(uint32_t a_unIndex, int32_t a_nMode)
{
    HRLN_TIMER_ENTRY& entry = HRLN_TIMER_g_aTimerList[a_unIndex];
    // Free, killed or callback-less entries must not enter the list, where they would come up as
    // due.
    if ((entry.byFlags & TIMER_FLAG_IN_USE) == 0 || (entry.byFlags & TIMER_FLAG_KILL) != 0 ||
        entry.pfnCallback == nullptr) {
        return TIMER_IGNORED;
    }
    const uint32_t unNow = Now();
    switch (a_nMode) {
    // The next period starts at unLast, which DoTimerUpdate sets to the time of firing before it
    // calls the callback. If the callback outlasted the period, or the timer was suspended, the
    // new due time may already lie behind.
    case HRLN_TIMER_CONTINUE: {
        SetMissedCalls(entry, 0);
        // A zero interval would divide by zero below. The timer is due at once instead, and
        // DoTimerUpdate can fire it again in the same pass until its call limit is reached.
        if (entry.unInterval == 0) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_TIMER, "Lap time must be set.\n");
            entry.unDue = entry.unLast;
            break;
        }
        entry.unDue = entry.unLast + entry.unInterval;
        if (!HRLN_TIMER_IsNotEarlier(entry.unDue, unNow)) {
            // Skip the periods that passed unseen; modular, so the tick may wrap.
            const uint32_t unBehind = unNow - entry.unDue;
            // Rounds up, so the new due time is the first one on the period grid that is not
            // before now. With unLast 1000, interval 100 and now 1350, the timer is 250 behind
            // 1100: (250 + 99) / 100 gives 3 skipped, unLast 1300 and due 1400. The sum is 64-bit
            // because it can pass 2^32.
            const uint32_t unSkipped = static_cast<uint32_t>((uint64_t{unBehind} + entry.unInterval - 1) / entry.unInterval);
            const uint32_t unAdvance = static_cast<uint32_t>(uint64_t{unSkipped} * entry.unInterval);
            entry.unLast += unAdvance;
            entry.unDue += unAdvance;
            SetMissedCalls(entry, unSkipped);
        }
        break;
    }
    // Only the start of the period is set here; ReactivateTimer has worked out the due time
    // beforehand.
    case HRLN_TIMER_RESTART:
        entry.unLast = unNow;
        break;
    case HRLN_TIMER_DUE_NOW:
        entry.unDue = unNow;
        break;
    // Keeps the due time the caller stored, as SetTimer does for a new timer.
    case HRLN_TIMER_REENTER:
        break;
    // Any other value is a delay counted from now: 500 at tick 2000 gives a due time of 2500.
    default:
        entry.unDue = unNow + static_cast<uint32_t>(a_nMode);
        break;
    }

    if (HRLN_TIMER_g_unFirst == HRLN_TIMER_NONE) {
        Append(a_unIndex);
        return TIMER_OK;
    }
    // Equality counts as not earlier, which is what puts a new timer ahead of older ones with the
    // same due time.
    if (HRLN_TIMER_IsNotEarlier(HRLN_TIMER_g_aTimerList[HRLN_TIMER_g_unFirst].unDue, entry.unDue)) {
        LinkBefore(a_unIndex, HRLN_TIMER_g_unFirst);
        return TIMER_OK;
    }
    // The walk is bounded by the table size so that a broken link cannot loop.
    uint32_t unWalk = HRLN_TIMER_g_unFirst;
    // The limit allows 101 rounds, enough for the 99 other entries of a full table and one more to
    // meet the end of the list.
    for (uint32_t unSteps = 0; unSteps <= HRLN_TIMER_MAX_TIMER; ++unSteps) {
        if (unWalk == HRLN_TIMER_NONE) {
            Append(a_unIndex);
            return TIMER_OK;
        }
        const HRLN_TIMER_ENTRY& other = HRLN_TIMER_g_aTimerList[unWalk];
        if (other.unNext == unWalk) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_TIMER, "timer link consistency check #1\n");
        }
        if (other.unPrev == unWalk) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_TIMER, "timer link consistency check #2\n");
        }
        if (HRLN_TIMER_IsNotEarlier(other.unDue, entry.unDue)) {
            LinkBefore(a_unIndex, unWalk);
            return TIMER_OK;
        }
        unWalk = other.unNext;
    }
    const HRESULT32 result = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_TIMER);
    HRLN_FAIL(HRLN_LVL_ERROR, result, "No valid position for timer found, this cannot happen! Ups!\n");
}

// Resolves a handle to its entry index; logs and answers the failure otherwise.
HRESULT32 ResolveHandle(HRLN_TIMER_HANDLE a_hTimer, uint32_t* a_punIndex)
{
    if (a_hTimer == 0) {
        const HRESULT32 result = HRLN_RESULT(ST_NULL_PARAM, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Null Parameter: a_hTimer\n");
    }
    const uint32_t unIndex = a_hTimer & 0xFFFF;
    // Checked before the table is read, since 16 bits can name far more entries than there are.
    if (unIndex >= HRLN_TIMER_MAX_TIMER) {
        const HRESULT32 result = HRLN_RESULT(ST_NULL_PARAM, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_ERROR, result,
                  "unIndex >= HRLN_ARRAY_ELEMENTS(HRLN_TIMER_g_aTimerList) was TRUE:\n    Index out of bounds!\n");
    }
    const HRLN_TIMER_ENTRY& entry = HRLN_TIMER_g_aTimerList[unIndex];
    // Comparing the whole handle also checks the generation, so a handle to a timer that has ended
    // fails even if its entry is in use again.
    if ((entry.byFlags & TIMER_FLAG_IN_USE) == 0 || entry.hTimer != a_hTimer) {
        const HRESULT32 result = HRLN_RESULT(ST_BAD_HANDLE, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Timer handle invalid.\n");
    }
    *a_punIndex = unIndex;
    return TIMER_OK;
}

void WakeSocketLoop()
{
    // Without a socket interface there is no wait to cut short through it, so this is not an
    // error.
    if (HRLN_TIMER_g_pSockIF == nullptr) {
        return;
    }
    HRLN_TIMER_g_pSockIF->WakeLoop(0);
}

HRESULT32 SockIFRegistered(HRLN_STRARG a_strServiceName, const void* a_pTable, void*, uintptr_t)
{
    // A registration that arrives after Cleanup has begun must not bind the pointer again once the
    // services have been given back.
    HRLN_GUARD_RUNNING(MODULE_TIMER, HRLN_TIMER_g_bShuttingDown);
    HRLN_SVC_Bind(HRLN_TIMER_g_aServices, a_strServiceName, a_pTable);
    return TIMER_OK;
}

}  // namespace

HRESULT32 HRLN_TIMER_SetTimer(uint32_t a_unInterval, HRLN_PFN_TIMER a_lpTimerFunc, void* a_pvCookie,
                              HRLN_TIMER_HANDLE* a_phTimer)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_phTimer);
    *a_phTimer = 0;
    HRLN_GUARD_FN(MODULE_TIMER, a_lpTimerFunc);
    HRLN_GUARD_RUNNING(MODULE_TIMER, HRLN_TIMER_g_bShuttingDown);

    uint32_t unIndex = 0;
    // The first free entry is taken. A running or suspended timer keeps its in-use flag, so its
    // entry cannot be handed out here.
    while (unIndex < HRLN_TIMER_MAX_TIMER && (HRLN_TIMER_g_aTimerList[unIndex].byFlags & TIMER_FLAG_IN_USE)) {
        ++unIndex;
    }
    if (unIndex == HRLN_TIMER_MAX_TIMER) {
        const HRESULT32 result = HRLN_RESULT(ST_NO_MEMORY, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_INFO, result, "pEntry was HRLN_NULL No free timer slots, increase HRLN_TIMER_MAX_TIMER.\n");
    }

    // Remembered to tell below whether the list was empty before this timer.
    const uint32_t unPrevFirst = HRLN_TIMER_g_unFirst;
    // Read before the entry is marked in use, so a clock step found here cannot shift times that
    // are not filled in yet. Insert reads the clock again, and by then the entry is complete and
    // moves with the others.
    const uint32_t unNow = Now();
    HRLN_TIMER_ENTRY& entry = HRLN_TIMER_g_aTimerList[unIndex];
    entry.unInterval = HRLN_TIMER_Period(a_unInterval);
    entry.unLast = unNow;
    entry.unDue = unNow + entry.unInterval;
    entry.pfnCallback = a_lpTimerFunc;
    entry.pvCookie = a_pvCookie;
    // A reused entry starts clean: no missed calls of the timer that had it before.
    entry.byFlags = TIMER_FLAG_IN_USE;
    entry.hTimer = unIndex | (static_cast<uint32_t>(entry.unGeneration) << 16);

    if (HRLN_IS_ERROR(Insert(unIndex, HRLN_TIMER_REENTER))) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_TIMER, " Failed: Timer cannot set to active timer list, removing timer.\n");
        FreeEntry(unIndex);
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_TIMER);
    }
    *a_phTimer = entry.hTimer;
    // The loop sleeps for the wait computed from the old first timer. Only a new first timer can
    // be due sooner; one further back leaves that wait right.
    if (unPrevFirst == HRLN_TIMER_NONE || HRLN_TIMER_g_unFirst == unIndex) {
        WakeSocketLoop();
    }
    return TIMER_OK;
}

// Gives a timer a new interval (zero or more) or applies one of the modes. Linked and suspended
// timers are linked again at once, while one whose callback runs only has its values changed.
HRESULT32 HRLN_TIMER_ReactivateTimer(HRLN_TIMER_HANDLE a_hTimer, int32_t a_nIntervalOrMode)
{
    uint32_t unIndex = 0;
    const HRESULT32 resolved = ResolveHandle(a_hTimer, &unIndex);
    if (HRLN_IS_ERROR(resolved)) {
        return resolved;
    }
    HRLN_TIMER_ENTRY& entry = HRLN_TIMER_g_aTimerList[unIndex];
    const uint32_t unNow = Now();

    if ((entry.byFlags & TIMER_FLAG_SUSPENDED) == 0 && !InList(unIndex)) {
        // Its callback runs now: DoTimerUpdate links it again when the callback asks.
        if (a_nIntervalOrMode >= 0) {
            // This new interval is what lasts: if the callback asks to be called again, Insert
            // computes the due time afresh from unLast and the interval.
            entry.unInterval = static_cast<uint32_t>(a_nIntervalOrMode);
            entry.unDue = unNow + entry.unInterval;
        } else if (a_nIntervalOrMode == HRLN_TIMER_RESTART) {
            entry.unDue = unNow + entry.unInterval;
        } else {
            return TIMER_OK;
        }
        entry.byFlags &= static_cast<uint8_t>(~TIMER_FLAG_SUSPENDED);
        return TIMER_OK;
    }
    // The due time may change only outside the list. The entry survives this, since a linked one
    // is never left marked for killing.
    if (InList(unIndex)) {
        Unlink(unIndex);
    }
    if (a_nIntervalOrMode >= 0) {
        entry.unInterval = static_cast<uint32_t>(a_nIntervalOrMode);
    } else if (a_nIntervalOrMode == HRLN_TIMER_RESTART) {
        // Insert sets only unLast for a restart, so the full interval from now has to be stored
        // here.
        entry.unDue = unNow + entry.unInterval;
    }
    entry.byFlags &= static_cast<uint8_t>(~TIMER_FLAG_SUSPENDED);
    return Insert(unIndex, a_nIntervalOrMode);
}

// Ends a timer and reports the cancellation to its owner, either right here or, if its callback is
// running, from DoTimerUpdate when that returns. A callback passed in replaces the stored one
// together with its cookie and gets the report instead.
HRESULT32 HRLN_TIMER_KillTimer(HRLN_TIMER_HANDLE a_hTimer, HRLN_PFN_TIMER a_lpTimerFunc, void* a_pvCookie)
{
    uint32_t unIndex = 0;
    const HRESULT32 resolved = ResolveHandle(a_hTimer, &unIndex);
    if (HRLN_IS_ERROR(resolved)) {
        return resolved;
    }
    HRLN_TIMER_ENTRY& entry = HRLN_TIMER_g_aTimerList[unIndex];
    if (a_lpTimerFunc != nullptr) {
        entry.pfnCallback = a_lpTimerFunc;
        entry.pvCookie = a_pvCookie;
    }
    // Set before unlinking, because Unlink frees and notifies only when it finds this flag.
    entry.byFlags |= TIMER_FLAG_KILL;
    if (InList(unIndex)) {
        return Unlink(unIndex);
    }
    // The running callback still uses this entry, so freeing waits until it has returned.
    if (unIndex == HRLN_TIMER_g_unRunning) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_TIMER, "KillTimer: nothing to do for unlinked timer.\n");
        return TIMER_OK;
    }
    // A suspended timer would otherwise hold its entry for good.
    return FreeWithNotification(unIndex, Now());
}

// Takes the timer out of the list but keeps its entry and handle until it is reactivated or
// killed.
HRESULT32 HRLN_TIMER_SuspendTimer(HRLN_TIMER_HANDLE a_hTimer)
{
    uint32_t unIndex = 0;
    const HRESULT32 resolved = ResolveHandle(a_hTimer, &unIndex);
    if (HRLN_IS_ERROR(resolved)) {
        return resolved;
    }
    // Set even when the timer is not linked: if it suspends itself from its own callback, this
    // flag stops DoTimerUpdate from linking it again.
    HRLN_TIMER_g_aTimerList[unIndex].byFlags |= TIMER_FLAG_SUSPENDED;
    if (!InList(unIndex)) {
        return TIMER_IGNORED;
    }
    return Unlink(unIndex);
}

// Fires the due timers, at most a_unMaxCalls of them, and tells the caller how long it may wait.
// Answers ST_CALL_AGAIN if at least one fired callback asked to go on.
HRESULT32 HRLN_TIMER_DoTimerUpdate(uint32_t* a_punWaitMs, uint32_t a_unMaxCalls)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_punWaitMs);
    HRLN_GUARD_SCALAR(MODULE_TIMER, a_unMaxCalls);
    if (HRLN_TIMER_g_unFirst == HRLN_TIMER_NONE) {
        *a_punWaitMs = HRLN_TIMER_IDLE_WAIT;
        return TIMER_IGNORED;
    }
    // One reading serves the whole pass, so timers that become due while callbacks run are left
    // for the next one.
    const uint32_t unNow = Now();
    // Being early is only logged; the due test below decides what fires.
    if (HRLN_TIMER_g_bWakeTimeSet && !HRLN_TIMER_IsNotEarlier(unNow, HRLN_TIMER_g_unWakeTime)) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TIMER,
                 "DoTimerUpdate called too early, this could be cause of an interrupt loop delay: %zu\n",
                 static_cast<size_t>(HRLN_TIMER_g_unWakeTime - unNow));
    }

    HRESULT32 result = TIMER_OK;
    uint32_t unCalls = 0;
    // The first entry is fetched anew each round, since a callback may set, kill or reactivate
    // other timers.
    while (HRLN_TIMER_g_unFirst != HRLN_TIMER_NONE && unCalls < a_unMaxCalls) {
        const uint32_t unIndex = HRLN_TIMER_g_unFirst;
        HRLN_TIMER_ENTRY& entry = HRLN_TIMER_g_aTimerList[unIndex];
        // Due once the clock has reached the due time, whatever the last period was.
        if (!HRLN_TIMER_IsNotEarlier(unNow, entry.unDue)) {
            break;
        }
        // Unlinked before the call, which is how ReactivateTimer and KillTimer recognise a timer
        // whose callback is running.
        Unlink(unIndex);
        // Taken before unLast is overwritten. A timer with interval 100 and unLast 1000 that fires
        // at 1130 is told 130 and, if it continues, is next due at 1230.
        const uint32_t unElapsed = unNow - entry.unLast;
        entry.unLast = unNow;
        ++unCalls;
        if (entry.pfnCallback == nullptr) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_TIMER, "Timer DUE and callback function on pos %zu is NULL!\n",
                     static_cast<size_t>(unIndex));
            FreeEntry(unIndex);
            continue;
        }
        HRLN_TIMER_g_unRunning = unIndex;
        // A callback whose memory is refused tries again at its next period.
        const HRESULT32 answer = catchRefusedMemory(
            [&] { return entry.pfnCallback(entry.pvCookie, TIMER_DUE, entry.hTimer, unElapsed); },
            [] { return HRLN_RESULT(ST_CALL_AGAIN, MODULE_TIMER); });
        HRLN_TIMER_g_unRunning = HRLN_TIMER_NONE;
        // An error is only logged. Whether the timer lives on depends on the kill flag and on
        // ST_CALL_AGAIN.
        if (HRLN_IS_ERROR(answer)) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_TIMER, "Timer callback signals an error\n");
        }
        if (entry.byFlags & TIMER_FLAG_KILL) {
            // Killed from inside its own callback: the owner still gets its notification.
            FreeWithNotification(unIndex, unNow);
        } else if (HRLN_HAS_STATUS(answer, ST_CALL_AGAIN)) {
            result = HRLN_RESULT(ST_CALL_AGAIN, MODULE_TIMER);
            // A timer suspended during its callback stays in use but unlinked. If linking fails,
            // the owner is told, as the timer would otherwise vanish silently.
            if ((entry.byFlags & TIMER_FLAG_SUSPENDED) == 0 && HRLN_IS_ERROR(Insert(unIndex, HRLN_TIMER_CONTINUE))) {
                FreeWithNotification(unIndex, unNow);
            }
        } else {
            // Any other answer ends the timer. The owner chose this itself, so no cancellation is
            // sent.
            FreeEntry(unIndex);
        }
    }

    uint32_t unWait = HRLN_TIMER_IDLE_WAIT;
    if (HRLN_TIMER_g_unFirst != HRLN_TIMER_NONE) {
        const uint32_t unDue = HRLN_TIMER_g_aTimerList[HRLN_TIMER_g_unFirst].unDue;
        // Due timers remain here when the call limit stopped the pass, so the caller should come
        // back almost at once.
        if (HRLN_TIMER_IsNotEarlier(unNow, unDue)) {
            unWait = 1;
        } else {
            // With now at 1000 and the first due time at 1250 the wait is 250. Very short waits
            // are raised to the minimum, even if the timer then fires a little late.
            unWait = unDue - unNow;
            if (unWait < HRLN_TIMER_MIN_INTERVAL) {
                unWait = HRLN_TIMER_MIN_INTERVAL;
            }
        }
    }
    *a_punWaitMs = unWait;
    HRLN_TIMER_g_unWakeTime = unNow + unWait;
    HRLN_TIMER_g_bWakeTimeSet = true;
    return result;
}

HRESULT32 HRLN_TIMER_GetCookie(HRLN_TIMER_HANDLE a_hTimer, void** a_phCookie)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_phCookie);
    *a_phCookie = nullptr;
    uint32_t unIndex = 0;
    const HRESULT32 resolved = ResolveHandle(a_hTimer, &unIndex);
    if (HRLN_IS_ERROR(resolved)) {
        return resolved;
    }
    *a_phCookie = HRLN_TIMER_g_aTimerList[unIndex].pvCookie;
    return TIMER_OK;
}

// Answers how many periods were skipped when the timer was last linked to continue. A callback
// thus reads the count from before its present firing, and the next such linking replaces it.
HRESULT32 HRLN_TIMER_GetOverflowCount(HRLN_TIMER_HANDLE a_hTimer, uint32_t* a_lpdwMissedCalls)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_lpdwMissedCalls);
    *a_lpdwMissedCalls = 0;
    uint32_t unIndex = 0;
    const HRESULT32 resolved = ResolveHandle(a_hTimer, &unIndex);
    if (HRLN_IS_ERROR(resolved)) {
        return resolved;
    }
    *a_lpdwMissedCalls = MissedCalls(HRLN_TIMER_g_aTimerList[unIndex]);
    return TIMER_OK;
}

const HRLN_STREAM_IF* HRLN_TIMER_GetStream()
{
    return HRLN_TIMER_g_pStream;
}

namespace {

HRESULT32 HRLN_TIMER_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Set before the services are released, so neither SetTimer nor SockIFRegistered can undo the
    // shutdown.
    HRLN_TIMER_g_bShuttingDown = true;
    // The services go at the first call already: nothing starts timers any more.
    HRLN_SVC_FreeAll(HRLN_TIMER_g_pMCB, HRLN_TIMER_g_aServices);
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_TIMER_g_bStopped, a_unLoadCount, a_unForce, MODULE_TIMER);
    // Until release is due the entries stay as they are, and DoTimerUpdate, which does not check
    // the shutdown flag, can still fire them.
    if (!step.bReleaseNow) {
        return step.hrAnswer;
    }
    for (uint32_t unIndex = 0; unIndex < HRLN_TIMER_MAX_TIMER; ++unIndex) {
        // Copied because the entry is cleared before its owner is told. Each copy is made only
        // when the loop gets there, so a timer killed by an earlier callback is found free and not
        // notified twice.
        const HRLN_TIMER_ENTRY entry = HRLN_TIMER_g_aTimerList[unIndex];
        if ((entry.byFlags & TIMER_FLAG_IN_USE) == 0) {
            continue;
        }
        if (InList(unIndex)) {
            Unlink(unIndex);
        }
        FreeEntry(unIndex);
        if (entry.pfnCallback != nullptr) {
            entry.pfnCallback(entry.pvCookie, TIMER_CANCELLED, entry.hTimer, 0);
        }
    }
    HRLN_TIMER_g_pMCB = nullptr;
    return step.hrAnswer;
}

}  // namespace

HRESULT32 HRLN_TIMER_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    for (uint32_t unIndex = 0; unIndex < HRLN_TIMER_MAX_TIMER; ++unIndex) {
        HRLN_TIMER_g_aTimerList[unIndex] = HRLN_TIMER_ENTRY{};
        HRLN_TIMER_g_aTimerList[unIndex].unPrev = HRLN_TIMER_NONE;
        HRLN_TIMER_g_aTimerList[unIndex].unNext = HRLN_TIMER_NONE;
        // Starts at 1 so that entry 0 gets the handle 0x00010000 rather than the null handle.
        HRLN_TIMER_g_aTimerList[unIndex].unGeneration = 1;
    }
    HRLN_TIMER_g_unFirst = HRLN_TIMER_NONE;
    HRLN_TIMER_g_unLast = HRLN_TIMER_NONE;
    HRLN_TIMER_g_unRunning = HRLN_TIMER_NONE;
    // A wake time from an earlier run says nothing about this one.
    HRLN_TIMER_g_bWakeTimeSet = false;
    // The baseline for finding clock steps. Against a baseline of 0, a tick of 0x90000000 would
    // look like a step back.
    HRLN_TIMER_g_unSeen = HRLNP_TIME_GetTickCount();
    // Must be cleared before the services are looked up, because SockIFRegistered is refused while
    // it is set.
    HRLN_TIMER_g_bShuttingDown = false;
    HRLN_TIMER_g_bStopped = false;
    HRLN_TIMER_g_pMCB = a_pMCB;

    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_TIMER_g_aServices, SockIFRegistered);
    // The timer table is offered last, when the list and flags are ready for calls from other
    // services.
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, HRLN_TIMER_GetTable(), HRLN_TIMER_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, "Failed: Register service failed.");
    return HRLN_RETAG(result, MODULE_TIMER);
}
