// Safe arrays: one memory block per array (header, lines, payloads, time
// stamps, lock words), slots reached through generation-checked handles.
#include "harlune/Packages/HandleMgmt/HandleMgmt.h"

#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Timer.h"

// Hands out payload slots from arrays and takes them back by explicit free, by time-out or at
// shutdown. HRLN_HM_GetFreeSlot gives a slot a new handle, and HRLN_HM_Access and HRLN_HM_Release
// bracket each use with a count. HRLN_HM_Free releases an idle slot at once but only marks a busy
// one, which the last Release then gives back. The arrays hang in one global list, which the timer
// sweep walks for expired slots and HRLN_HM_Cleanup empties. HRLN_HM_Initialize must run first,
// since it sets the memory and timer interfaces the rest calls.
struct HRLN_HM_LINE {
    uint32_t unAccessCount;  // outstanding Access calls
    uint32_t unReserved;
    uint32_t unHandle;       // handle word of the slot's current owner
};

struct HRLN_HM_ARRAY {
    uint32_t unHandleCount;
    uint32_t unPayloadSize;
    // In milliseconds; 0 means the slots never expire, and the sweep passes over the whole array.
    uint32_t unTimeout;
    uint32_t unLockType;
    HRLN_HM_PFN_RELEASE pfnRelease;
    void* pvCookie;
    // This and the next three pointers lead into the array's own block, so freeing the array
    // structure frees them too. None may be freed or replaced alone.
    HRLN_HM_LINE* pLines;
    uint8_t* pbyPayloads;
    // Tick of each slot's last hand-out, Access or Release, from which its age is counted.
    uint32_t* punTimeStamps;
    uintptr_t* apvLocks;
    void (*pfnLock)(HRLN_HM_ARRAY* a_pArray, uint32_t a_unIndex);
    void (*pfnUnlock)(HRLN_HM_ARRAY* a_pArray, uint32_t a_unIndex);
    HRLN_HM_ARRAY* pNext;
    // Null for the head of the list, which is how DestroyArray tells whether the global head has
    // to move.
    HRLN_HM_ARRAY* pPrev;
    uint32_t unStride;  // payload size rounded up so every payload is aligned
};

// Holds a position only, no claim on any slot: slots may be freed or taken between two steps of an
// iteration.
struct HRLN_HM_CURSOR {
    uint32_t unLastIndex;
};

namespace {

constexpr uint32_t HM_GENERATION_MASK = 0x3FF;
constexpr uint32_t HM_INDEX_SHIFT = 10;
// Twenty bits of index reach 1048575, well above what HRLN_HM_MAX_HANDLE_COUNT lets an array hold,
// so an index never spills into the used bit.
constexpr uint32_t HM_INDEX_MASK = 0xFFFFF;
constexpr uint32_t HM_USED = 1u << 30;
constexpr uint32_t HM_MARKED = 1u << 31;
constexpr size_t HM_ALIGN = 8;

constexpr HRESULT32 HM_OK = HRLN_RESULT(ST_OK, MODULE_HANDLEMGMT);
// Besides null arguments this answers an index out of bounds, a stale generation and an unknown
// lock type.
constexpr HRESULT32 HM_BAD_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_HANDLEMGMT);
constexpr HRESULT32 HM_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_HANDLEMGMT);
constexpr HRESULT32 HM_NOT_ACCESSED = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HANDLEMGMT);

MCB* HRLN_HM_g_pMCB = nullptr;
const HRLN_MEM_IF* HRLN_HM_g_pMem = nullptr;
const HRLN_TIMER_IF* HRLN_HM_g_pTimer = nullptr;
HRLN_HM_ARRAY* HRLN_HM_g_pArrays = nullptr;
// Zero means no sweep is armed. Each path that ends the timer must reset it, or ArmSweep would try
// to reactivate a timer that is gone.
HRLN_TIMER_HANDLE HRLN_HM_g_hTimer = 0;
// Compared only while HRLN_HM_g_hTimer is non-zero, so it needs no reset when the timer ends.
uint32_t HRLN_HM_g_unSweepDue = 0;  // tick the armed sweep is due
bool HRLN_HM_g_bShuttingDown = false;
bool HRLN_HM_g_bCleanedUp = false;

// The library runs on one task: the lock operations only mark where a port
// with several tasks would lock.
void NoLock(HRLN_HM_ARRAY*, uint32_t) {}

uint32_t Now()
{
    return HRLN_HM_g_pTimer->GetTickCount();
}

// Rounds up to the next multiple of 8 by adding 7 and clearing the low three bits: 13 gives 20,
// then 16; 16 stays 16 and 0 stays 0. The mask works only while HM_ALIGN is a power of two.
size_t RoundUp(size_t a_unSize)
{
    return (a_unSize + HM_ALIGN - 1) & ~(HM_ALIGN - 1);
}

bool IsUsed(const HRLN_HM_LINE& a_line)
{
    return (a_line.unHandle & HM_USED) != 0;
}

bool IsMarked(const HRLN_HM_LINE& a_line)
{
    return (a_line.unHandle & HM_MARKED) != 0;
}

// Steps by the stride, not the payload size. The index is widened first so that the product is not
// cut to 32 bits. The caller must have checked the index.
void* PayloadOf(HRLN_HM_ARRAY* a_pArray, uint32_t a_unIndex)
{
    return a_pArray->pbyPayloads + static_cast<size_t>(a_unIndex) * a_pArray->unStride;
}

// Drops the marked bit, so the result equals the handle the owner was given even once the slot
// waits for deletion. The used bit stays in.
HRLN_HM_HANDLE HandleOf(const HRLN_HM_LINE& a_line)
{
    return a_line.unHandle & ~HM_MARKED;
}

// The slot a handle names, provided its generation is still the slot's.
HRESULT32 ResolveHandle(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_HANDLE a_hHandle, uint32_t* a_punIndex)
{
    if (a_hHandle == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, HM_BAD_PARAM, " Null Parameter: a_hHandle\n");
    }
    // The mask removes the used and marked bits above the index. Handle 0x40001401 shifted by 10
    // gives 0x100005, and masked gives slot 5.
    const uint32_t unIndex = (a_hHandle >> HM_INDEX_SHIFT) & HM_INDEX_MASK;
    if (unIndex >= a_hArrayHandle->unHandleCount) {
        HRLN_FAIL(HRLN_LVL_INFO, HM_BAD_PARAM,
                  "unIndex >= a_hArrayHandle->unHandleCount was TRUE:\n    Index out of bounds.\n");
    }
    const HRLN_HM_LINE& line = a_hArrayHandle->pLines[unIndex];
    // Only the generation is compared. A released slot keeps its generation until it is handed out
    // again, so its old handle still resolves here; callers have to test IsUsed themselves.
    if ((line.unHandle & HM_GENERATION_MASK) != (a_hHandle & HM_GENERATION_MASK)) {
        HRLN_FAIL(HRLN_LVL_INFO, HM_BAD_PARAM, "Entry %p: Counter mismatch\n", static_cast<const void*>(&line));
    }
    *a_punIndex = unIndex;
    return HM_OK;
}

// ResolveHandle for the operations on one slot, which log a failure at their own level.
HRESULT32 ResolveLine(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_HANDLE a_hHandle, uint32_t a_unLevel, uint32_t* a_punIndex)
{
    const HRESULT32 result = ResolveHandle(a_hArrayHandle, a_hHandle, a_punIndex);
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(a_unLevel, MODULE_HANDLEMGMT, " Failed: Retrieving line failed\n");
    }
    return result;
}

// Gives the slot back: its owner's release callback first, then a clean payload.
void ReleaseSlot(HRLN_HM_ARRAY* a_pArray, uint32_t a_unIndex)
{
    HRLN_HM_LINE& line = a_pArray->pLines[a_unIndex];
    if (a_pArray->pfnRelease != nullptr) {
        a_pArray->pfnLock(a_pArray, a_unIndex);
        // The slot is still marked used while the callback runs, so a GetFreeSlot made from inside
        // it cannot pick this slot. The callback's result is ignored.
        a_pArray->pfnRelease(a_pArray, HandleOf(line), PayloadOf(a_pArray, a_unIndex), 0, a_pArray->pvCookie);
        a_pArray->pfnUnlock(a_pArray, a_unIndex);
    }
    std::memset(PayloadOf(a_pArray, a_unIndex), 0, a_pArray->unPayloadSize);
    // Index and generation stay in the word: GetFreeSlot counts on from this generation to make
    // the next handle differ.
    line.unHandle &= ~(HM_USED | HM_MARKED);
    line.unAccessCount = 0;
}

// Counts the access without checking the slot or renewing its time stamp; both are up to the
// caller. Each call needs a matching HRLN_HM_Release, or a later Free can only mark the slot.
void AccessSlot(HRLN_HM_ARRAY* a_pArray, uint32_t a_unIndex, void** a_ppvPayload)
{
    ++a_pArray->pLines[a_unIndex].unAccessCount;
    a_pArray->pfnLock(a_pArray, a_unIndex);
    *a_ppvPayload = PayloadOf(a_pArray, a_unIndex);
}

void DestroyArray(HRLN_HM_ARRAY* a_pArray)
{
    // The array leaves the list before any release callback runs, so a walk over the list started
    // from a callback no longer meets it.
    if (a_pArray->pPrev != nullptr) {
        a_pArray->pPrev->pNext = a_pArray->pNext;
    } else if (HRLN_HM_g_pArrays == a_pArray) {
        HRLN_HM_g_pArrays = a_pArray->pNext;
    }
    if (a_pArray->pNext != nullptr) {
        a_pArray->pNext->pPrev = a_pArray->pPrev;
    }
    for (uint32_t unIndex = 0; unIndex < a_pArray->unHandleCount; ++unIndex) {
        const HRLN_HM_LINE& line = a_pArray->pLines[unIndex];
        // A used slot is released here even when it is still accessed: destroying an array does
        // not wait for outstanding Release calls.
        if (!IsUsed(line) && line.unAccessCount == 0) {
            continue;
        }
        if (a_pArray->pfnRelease != nullptr) {
            ReleaseSlot(a_pArray, unIndex);
        } else {
            // Without a callback there is nobody to tell about the leftover slot, so it is only
            // logged; its memory goes with the block.
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_HANDLEMGMT,
                     "HRLN_HM_FreeSafeArray: WARNING element %zu not clear (used: %d RefCount: %zu)\n",
                     static_cast<size_t>(unIndex), IsUsed(line) ? 1 : 0, static_cast<size_t>(line.unAccessCount));
        }
    }
    HRLN_HM_g_pMem->Free(a_pArray);
}

HRESULT32 HRLN_HM_Free(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_HANDLE a_hHandle);

// Milliseconds until the first slot with a time-out expires; 0: none can.
uint32_t NextExpiry(uint32_t a_unNow)
{
    uint32_t unNext = 0;
    for (HRLN_HM_ARRAY* pArray = HRLN_HM_g_pArrays; pArray != nullptr; pArray = pArray->pNext) {
        // Arrays without a time-out never keep the timer alive.
        if (pArray->unTimeout == 0) {
            continue;
        }
        for (uint32_t unIndex = 0; unIndex < pArray->unHandleCount; ++unIndex) {
            const HRLN_HM_LINE& line = pArray->pLines[unIndex];
            // A marked slot needs no sweep, since the last Release gives it back.
            if (!IsUsed(line) || IsMarked(line)) {
                continue;
            }
            // A slot is freed once it is older than the time-out: one past it.
            const uint32_t unAge = a_unNow - pArray->punTimeStamps[unIndex];
            // With a time-out of 1000 and an age of 400 this gives 601, the first millisecond at
            // which the age exceeds the time-out. A slot already at or past its time-out gives 1.
            // The unsigned age stays right when the tick counter wraps: now 5 and stamp 0xFFFFFFFB
            // make 10.
            const uint32_t unLeft = unAge < pArray->unTimeout ? pArray->unTimeout - unAge + 1 : 1;
            // Zero in unNext means no candidate yet, so the first slot found is taken whatever its
            // value.
            unNext = unNext == 0 || unLeft < unNext ? unLeft : unNext;
        }
    }
    return unNext;
}

// The sweep runs only while a slot can expire, when the first one does (at
// least HRLN_HM_CLEANUP_INTERVAL apart): a server at rest has no timer here.
HRESULT32 HRLN_HM_TimerCB(void*, HRESULT32 a_unStatus, HRLN_TIMER_HANDLE, uint32_t);

// Raises short waits to the interval: 30 becomes 100, 601 stays 601. An expired slot can therefore
// outlive its time-out by a little.
uint32_t SweepDelay(uint32_t a_unInMs)
{
    return a_unInMs < HRLN_HM_CLEANUP_INTERVAL ? HRLN_HM_CLEANUP_INTERVAL : a_unInMs;
}

// Makes sure a sweep comes no later than the given delay. It starts the timer or brings it
// forward, but never pushes it back, because an earlier sweep may be due for another slot.
void ArmSweep(uint32_t a_unInMs)
{
    const uint32_t unIn = SweepDelay(a_unInMs);
    const uint32_t unDue = Now() + unIn;
    if (HRLN_HM_g_hTimer == 0) {
        if (HRLN_IS_ERROR(HRLN_HM_g_pTimer->SetTimer(unIn, HRLN_HM_TimerCB, nullptr, &HRLN_HM_g_hTimer))) {
            // The zero lets the next GetFreeSlot on an array with a time-out try again.
            HRLN_HM_g_hTimer = 0;
            return;
        }
    } else if (static_cast<int32_t>(unDue - HRLN_HM_g_unSweepDue) < 0) {
        HRLN_HM_g_pTimer->ReactivateTimer(HRLN_HM_g_hTimer, static_cast<int32_t>(unIn));
    } else {
        return;
    }
    HRLN_HM_g_unSweepDue = unDue;
}

// Slots untouched for longer than their array's time-out are freed.
HRESULT32 HRLN_HM_TimerCB(void*, HRESULT32 a_unStatus, HRLN_TIMER_HANDLE, uint32_t)
{
    // A cancelled timer must not sweep; clearing the handle makes the next ArmSweep set a new one.
    if (HRLN_HAS_STATUS(a_unStatus, ST_CANCELLED)) {
        HRLN_HM_g_hTimer = 0;
        return HM_OK;
    }
    if (HRLN_HM_g_bShuttingDown) {
        HRLN_HM_g_hTimer = 0;
        const HRESULT32 result = HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_HANDLEMGMT);
        HRLN_FAIL(HRLN_LVL_VERBOSE, result, " Failed: INFO: Server is shutting down.\n");
    }
    const uint32_t unNow = Now();
    for (HRLN_HM_ARRAY* pArray = HRLN_HM_g_pArrays; pArray != nullptr; pArray = pArray->pNext) {
        if (pArray->unTimeout == 0) {
            continue;
        }
        for (uint32_t unIndex = 0; unIndex < pArray->unHandleCount; ++unIndex) {
            const HRLN_HM_LINE& line = pArray->pLines[unIndex];
            // An error from CheckElapsed is the sign that the slot has outlived its time-out.
            // HRLN_HM_Free then releases it, or only marks it if it is still accessed, so a
            // payload in use is not cleared by the sweep.
            if (IsUsed(line) && !IsMarked(line) &&
                HRLN_IS_ERROR(HRLN_HM_g_pTimer->CheckElapsed(unNow, pArray->punTimeStamps[unIndex], pArray->unTimeout,
                                                             nullptr))) {
                HRLN_HM_Free(pArray, HandleOf(line));
            }
        }
    }
    // Computed after the frees with a fresh tick, as release callbacks may have taken time or
    // filled new slots. It also picks up stamps renewed by Access and Release, which never touch
    // the timer themselves.
    const uint32_t unNext = NextExpiry(Now());
    if (unNext == 0) {
        // Nothing can expire any more, so the timer ends here and the next GetFreeSlot on an array
        // with a time-out starts another.
        HRLN_HM_g_hTimer = 0;
        return HM_OK;
    }
    const uint32_t unIn = SweepDelay(unNext);
    HRLN_HM_g_pTimer->ReactivateTimer(HRLN_HM_g_hTimer, static_cast<int32_t>(unIn));
    HRLN_HM_g_unSweepDue = unNow + unIn;
    return HRLN_RESULT(ST_CALL_AGAIN, MODULE_HANDLEMGMT);
}

// Works out the size of all the parts, takes one zeroed block, points the fields into it and links
// the array in as the new head. A count of 0 is accepted and gives an array in which GetFreeSlot
// finds no slot.
HRESULT32 HRLN_HM_CreateSafeArray(uint32_t a_unCount, uint32_t a_unPayloadSize, uint32_t a_unTimeoutMs,
                                  HRLN_HM_PFN_RELEASE a_pfnRelease, uint32_t a_unLockType, void* a_pvCookie,
                                  HRLN_HM_ARRAY** a_ppArrayHandle)
{
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_ppArrayHandle);
    *a_ppArrayHandle = nullptr;
    HRLN_GUARD_RUNNING(MODULE_HANDLEMGMT, HRLN_HM_g_bShuttingDown);
    // The limit itself is refused, so 65535 slots is the largest array.
    if (a_unCount >= HRLN_HM_MAX_HANDLE_COUNT) {
        const HRESULT32 result = HRLN_RESULT(ST_NO_MEMORY, MODULE_HANDLEMGMT);
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_HANDLEMGMT,
                 "can only handle arrays with maximum  HRLN_HM_MAX_HANDLE_COUNT handles.\n");
        return result;
    }
    if (a_unLockType > HRLN_HM_LOCK_PLATFORM) {
        HRLN_FAIL(HRLN_LVL_WARNING, HM_BAD_PARAM, "Unknown lock type: %zu\n", static_cast<size_t>(a_unLockType));
    }

    // With 3 slots of 20 bytes the stride is 24, the lines take 36 bytes rounded to 40, the
    // payloads 72 and the stamps 12 rounded to 16. Rounding each part keeps the one behind it
    // aligned to 8.
    const size_t unStride = RoundUp(a_unPayloadSize);
    const size_t unHeader = RoundUp(sizeof(HRLN_HM_ARRAY));
    const size_t unLines = RoundUp(sizeof(HRLN_HM_LINE) * a_unCount);
    const size_t unPayloads = unStride * a_unCount;
    const size_t unStamps = RoundUp(sizeof(uint32_t) * a_unCount);
    const size_t unLocks = a_unLockType == HRLN_HM_LOCK_NONE ? 0 : sizeof(uintptr_t) * a_unCount;
    const size_t unTotal = unHeader + unLines + unPayloads + unStamps + unLocks;
    // NewZeroed takes a 32-bit size. A larger total is handled as a failed allocation, since the
    // cast would otherwise cut it and yield a block too small for the offsets below.
    auto* pNewSafeArray = unTotal <= UINT32_MAX
                              ? static_cast<HRLN_HM_ARRAY*>(HRLN_HM_g_pMem->NewZeroed(static_cast<uint32_t>(unTotal)))
                              : nullptr;
    if (pNewSafeArray == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HANDLEMGMT, "pNewSafeArray");
    }
    auto* pbyBlock = reinterpret_cast<uint8_t*>(pNewSafeArray);
    pNewSafeArray->unHandleCount = a_unCount;
    pNewSafeArray->unPayloadSize = a_unPayloadSize;
    pNewSafeArray->unTimeout = a_unTimeoutMs;
    pNewSafeArray->unLockType = a_unLockType;
    pNewSafeArray->pfnRelease = a_pfnRelease;
    pNewSafeArray->pvCookie = a_pvCookie;
    pNewSafeArray->unStride = static_cast<uint32_t>(unStride);
    // The offsets must follow the order in which the sizes were summed: header, lines, payloads,
    // stamps, locks.
    pNewSafeArray->pLines = reinterpret_cast<HRLN_HM_LINE*>(pbyBlock + unHeader);
    pNewSafeArray->pbyPayloads = pbyBlock + unHeader + unLines;
    pNewSafeArray->punTimeStamps = reinterpret_cast<uint32_t*>(pbyBlock + unHeader + unLines + unPayloads);
    pNewSafeArray->apvLocks =
        unLocks != 0 ? reinterpret_cast<uintptr_t*>(pbyBlock + unHeader + unLines + unPayloads + unStamps) : nullptr;
    // Every lock type gets the same empty operations, so the lock words are reserved for
    // HRLN_HM_LOCK_COUNT but stay zero.
    pNewSafeArray->pfnLock = NoLock;
    pNewSafeArray->pfnUnlock = NoLock;
    for (uint32_t unIndex = 0; unIndex < a_unCount; ++unIndex) {
        // Each slot starts unused with generation 0 and its own index, so its first handle carries
        // generation 1.
        pNewSafeArray->pLines[unIndex].unHandle = unIndex << HM_INDEX_SHIFT;
    }
    // The array is not in the list yet at this point, so freeing the block is all the undoing
    // needed. With a count of 0 there is no lock to create and the call goes on.
    if (a_unLockType == HRLN_HM_LOCK_PLATFORM && a_unCount > 0) {
        // This platform creates no lock objects, so no lock word can be filled.
        HRLN_HM_g_pMem->Free(pNewSafeArray);
        HRLN_FAIL_MEMORY(MODULE_HANDLEMGMT, "pNewSafeArray->apvLocks[unIndex]");
    }

    pNewSafeArray->pNext = HRLN_HM_g_pArrays;
    if (HRLN_HM_g_pArrays != nullptr) {
        HRLN_HM_g_pArrays->pPrev = pNewSafeArray;
    }
    HRLN_HM_g_pArrays = pNewSafeArray;
    *a_ppArrayHandle = pNewSafeArray;
    return HM_OK;
}

HRESULT32 HRLN_HM_FreeSafeArray(HRLN_HM_ARRAY** a_ppArrayHandle)
{
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_ppArrayHandle);
    // The caller's pointer is cleared before the array goes, so a second call through the same
    // variable stops at the null check instead of freeing twice.
    HRLN_HM_ARRAY* pArray = *a_ppArrayHandle;
    *a_ppArrayHandle = nullptr;
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, pArray);
    DestroyArray(pArray);
    return HM_OK;
}

HRESULT32 HRLN_HM_Access(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_HANDLE a_hHandle, void** a_ppvPayload)
{
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_ppvPayload);
    *a_ppvPayload = nullptr;
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_hArrayHandle);
    // Has to stay ahead of the handle check and of any read from the array.
    // HRLN_HM_FreeArrayIfAlive probes with handle 0 and relies on hearing ST_SHUTTING_DOWN, at a
    // time when its array may already be destroyed.
    HRLN_GUARD_RUNNING(MODULE_HANDLEMGMT, HRLN_HM_g_bShuttingDown);
    uint32_t unIndex = 0;
    const HRESULT32 result = ResolveLine(a_hArrayHandle, a_hHandle, HRLN_LVL_INFO, &unIndex);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const HRLN_HM_LINE& line = a_hArrayHandle->pLines[unIndex];
    // A marked slot takes no new users, otherwise overlapping accesses could put off its deletion
    // for good.
    if (!IsUsed(line) || IsMarked(line)) {
        return HM_NOT_FOUND;
    }
    // Each access restarts the slot's time-out.
    a_hArrayHandle->punTimeStamps[unIndex] = Now();
    AccessSlot(a_hArrayHandle, unIndex, a_ppvPayload);
    return HM_OK;
}

HRESULT32 HRLN_HM_Release(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_HANDLE a_hHandle)
{
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_hArrayHandle);
    uint32_t unIndex = 0;
    const HRESULT32 result = ResolveLine(a_hArrayHandle, a_hHandle, HRLN_LVL_ERROR, &unIndex);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_HM_LINE& line = a_hArrayHandle->pLines[unIndex];
    // Refusing a zero count keeps the decrement below from wrapping to a huge value that would
    // make the slot look busy forever. A marked slot passes, since its users still have to let go.
    if (!IsUsed(line) || line.unAccessCount == 0) {
        HRLN_FAIL(HRLN_LVL_INFO, HM_NOT_ACCESSED, "Line unused or not accessed.\n");
    }
    --line.unAccessCount;
    // Idle time counts from the end of a use as well as from its start.
    a_hArrayHandle->punTimeStamps[unIndex] = Now();
    a_hArrayHandle->pfnUnlock(a_hArrayHandle, unIndex);
    // Completes a Free that came while the slot was busy. After two Access calls and a Free, the
    // first Release leaves the count at 1 and the slot in place; the second brings it to 0 and
    // releases it. The unlock comes first because ReleaseSlot takes the lock itself.
    if (IsMarked(line) && line.unAccessCount == 0) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_HANDLEMGMT, "HRLN_HM_Release: freeing handle %p\n",
                 reinterpret_cast<void*>(static_cast<uintptr_t>(a_hHandle)));
        ReleaseSlot(a_hArrayHandle, unIndex);
    }
    return HM_OK;
}

// Takes the lowest unused slot. Marked slots still count as used and are passed over. With a
// payload pointer the slot comes back already accessed and needs a Release; without one it is
// merely reserved, and Free or the time-out can take it at once.
HRESULT32 HRLN_HM_GetFreeSlot(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_HANDLE* a_phHandle, void** a_ppvPayload)
{
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_phHandle);
    *a_phHandle = 0;
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_hArrayHandle);
    uint32_t unIndex = 0;
    while (unIndex < a_hArrayHandle->unHandleCount && IsUsed(a_hArrayHandle->pLines[unIndex])) {
        ++unIndex;
    }
    if (unIndex == a_hArrayHandle->unHandleCount) {
        return HM_NOT_FOUND;
    }
    HRLN_HM_LINE& line = a_hArrayHandle->pLines[unIndex];
    // The mask lets generation 1023 go on to 0 without carrying into the index bits.
    const uint32_t unGeneration = (line.unHandle + 1) & HM_GENERATION_MASK;
    // The first hand-out of slot 5 gives 0x40000000 + 0x1400 + 1 = 0x40001401. Writing the whole
    // word also starts the slot without the marked bit.
    line.unHandle = HM_USED | (unIndex << HM_INDEX_SHIFT) | unGeneration;
    line.unAccessCount = 0;
    a_hArrayHandle->punTimeStamps[unIndex] = Now();
    // ReleaseSlot has cleared the payload already; doing it again gives the new owner zeros even
    // if something wrote through an old pointer since.
    std::memset(PayloadOf(a_hArrayHandle, unIndex), 0, a_hArrayHandle->unPayloadSize);
    if (a_hArrayHandle->unTimeout != 0) {
        // One more than the time-out, because a slot expires only once its age is past it, as
        // NextExpiry also reckons.
        ArmSweep(a_hArrayHandle->unTimeout + 1);
    }
    *a_phHandle = line.unHandle;
    if (a_ppvPayload != nullptr) {
        return HRLN_HM_Access(a_hArrayHandle, line.unHandle, a_ppvPayload);
    }
    return HM_OK;
}

HRESULT32 HRLN_HM_Free(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_HANDLE a_hHandle)
{
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_hArrayHandle);
    // Handle 0 is turned away before ResolveLine, so freeing a handle that was never filled leaves
    // no log entry.
    if (a_hHandle == 0) {
        return HM_BAD_PARAM;
    }
    uint32_t unIndex = 0;
    const HRESULT32 result = ResolveLine(a_hArrayHandle, a_hHandle, HRLN_LVL_FILE, &unIndex);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_HM_LINE& line = a_hArrayHandle->pLines[unIndex];
    void* const pvShown = reinterpret_cast<void*>(static_cast<uintptr_t>(a_hHandle));
    // Catches a second Free of a slot not handed out again since: its generation still matches,
    // but the used bit is gone.
    if (!IsUsed(line)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, HM_NOT_ACCESSED, "HRLN_HM_Free: Handle %p is unused!\n", pvShown);
    }
    if (line.unAccessCount == 0) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_HANDLEMGMT, "HRLN_HM_Free: Handle %p is not busy, deleting it\n", pvShown);
        ReleaseSlot(a_hArrayHandle, unIndex);
    } else {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_HANDLEMGMT, "HRLN_HM_Free: Handle %p is busy, just marking it for deletion\n",
                 pvShown);
        // The handle stays valid for Release but no longer for Access. Freeing a marked slot again
        // while it is busy succeeds and changes nothing.
        line.unHandle |= HM_MARKED;
    }
    return HM_OK;
}

// The lowest used, unmarked slot from a_unFrom on, or the count when none.
uint32_t NextLiveSlot(const HRLN_HM_ARRAY* a_pArray, uint32_t a_unFrom)
{
    uint32_t unIndex = a_unFrom;
    while (unIndex < a_pArray->unHandleCount &&
           (!IsUsed(a_pArray->pLines[unIndex]) || IsMarked(a_pArray->pLines[unIndex]))) {
        ++unIndex;
    }
    return unIndex;
}

// Neither counts an access nor renews the stamp, so a payload seen in an iteration is not held. A
// caller that keeps it must call HRLN_HM_Access with the handle, or the slot may be freed under
// it.
void HandOut(HRLN_HM_ARRAY* a_pArray, uint32_t a_unIndex, void** a_ppvPayload, HRLN_HM_HANDLE* a_phHandle)
{
    *a_ppvPayload = PayloadOf(a_pArray, a_unIndex);
    if (a_phHandle != nullptr) {
        *a_phHandle = HandleOf(a_pArray->pLines[a_unIndex]);
    }
}

HRESULT32 HRLN_HM_BeginIteration(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_CURSOR** a_phCursor, void** a_ppvPayload,
                                 HRLN_HM_HANDLE* a_phHandle)
{
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_phCursor);
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_ppvPayload);
    *a_phCursor = nullptr;
    *a_ppvPayload = nullptr;
    if (a_phHandle != nullptr) {
        *a_phHandle = 0;
    }
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_hArrayHandle);
    // The search comes before the cursor is allocated, so an array without live slots leaves the
    // cursor null and nothing to end.
    const uint32_t unIndex = NextLiveSlot(a_hArrayHandle, 0);
    if (unIndex == a_hArrayHandle->unHandleCount) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, HM_NOT_FOUND, "Array has no used elements.\n");
    }
    auto* pCtxt = static_cast<HRLN_HM_CURSOR*>(HRLN_HM_g_pMem->NewZeroed(sizeof(HRLN_HM_CURSOR)));
    if (pCtxt == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HANDLEMGMT, "pCtxt");
    }
    // The cursor remembers the slot just handed out; NextIteration starts one behind it.
    pCtxt->unLastIndex = unIndex;
    *a_phCursor = pCtxt;
    HandOut(a_hArrayHandle, unIndex, a_ppvPayload, a_phHandle);
    return HM_OK;
}

HRESULT32 HRLN_HM_NextIteration(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_CURSOR* a_pCursor, void** a_ppvPayload,
                                HRLN_HM_HANDLE* a_phHandle)
{
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_ppvPayload);
    *a_ppvPayload = nullptr;
    if (a_phHandle != nullptr) {
        *a_phHandle = 0;
    }
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_hArrayHandle);
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_pCursor);
    // Reports the end when the last slot was the one handed out before, or when called again after
    // the end. With 4 slots and 0 and 3 live, the third step finds 4 >= 4 and stops here.
    if (++a_pCursor->unLastIndex >= a_hArrayHandle->unHandleCount) {
        const HRESULT32 result = HRLN_RESULT(ST_OUT_OF_RANGE, MODULE_HANDLEMGMT);
        HRLN_FAIL(HRLN_LVL_INFO, result,
                  "a_pCursor->unLastIndex >= a_hArrayHandle->unHandleCount was TRUE:\n    Index out of bounds.\n");
    }
    const uint32_t unIndex = NextLiveSlot(a_hArrayHandle, a_pCursor->unLastIndex);
    a_pCursor->unLastIndex = unIndex;
    if (unIndex == a_hArrayHandle->unHandleCount) {
        // The other way to end: slots remained but none was live. With 4 slots and only 0 and 1
        // live, the third step searches from 2 and lands here. The payload is null at either end,
        // so callers can test that as well as the status.
        return HRLN_RESULT(ST_IGNORED, MODULE_HANDLEMGMT);
    }
    HandOut(a_hArrayHandle, unIndex, a_ppvPayload, a_phHandle);
    return HM_OK;
}

// Must be called once for each cursor BeginIteration returned, also when the iteration stops
// early, or the cursor's memory leaks. A null cursor is refused.
HRESULT32 HRLN_HM_EndIteration(HRLN_HM_ARRAY*, HRLN_HM_CURSOR** a_phCursor)
{
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_phCursor);
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, *a_phCursor);
    HRLN_HM_g_pMem->Free(*a_phCursor);
    *a_phCursor = nullptr;
    return HM_OK;
}

HRESULT32 HRLN_HM_GetOldestSlot(HRLN_HM_ARRAY* a_hArrayHandle, uint32_t a_unMinimumAgeMs, HRLN_HM_HANDLE* a_phHandle,
                                void** a_ppvPayload)
{
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_phHandle);
    *a_phHandle = 0;
    HRLN_GUARD_PTR(MODULE_HANDLEMGMT, a_hArrayHandle);
    if (a_hArrayHandle->unTimeout == 0) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, HM_NOT_ACCESSED,
                  "a_hArrayHandle->unTimeout == 0 was TRUE:\n    Given SafeArray has no timeout set at all\n");
    }
    const uint32_t unNow = Now();
    // UINT32_MAX can stand for none because array counts stay below 65536.
    uint32_t unOldestIndex = UINT32_MAX;
    uint32_t unOldestAge = a_unMinimumAgeMs;
    for (uint32_t unIndex = 0; unIndex < a_hArrayHandle->unHandleCount; ++unIndex) {
        const uint32_t unAge = unNow - a_hArrayHandle->punTimeStamps[unIndex];
        // Starting from the minimum age makes one comparison serve both tests. With ages 500, 900
        // and 900 and a minimum of 600, slot 1 wins: an equal age does not displace an earlier
        // slot, and an age of exactly the minimum does not qualify.
        if (IsUsed(a_hArrayHandle->pLines[unIndex]) && unAge > unOldestAge) {
            unOldestIndex = unIndex;
            unOldestAge = unAge;
        }
    }
    if (unOldestIndex == UINT32_MAX) {
        HRLN_FAIL(HRLN_LVL_INFO, HM_NOT_FOUND,
                  "unOldestIndex == HRLN_UINT_MAX was TRUE:\n    No oldest entry found matching the min timeout\n");
    }
    *a_phHandle = HandleOf(a_hArrayHandle->pLines[unOldestIndex]);
    if (a_ppvPayload != nullptr) {
        // Goes past HRLN_HM_Access, so the stamp is not renewed and the slot keeps its age. The
        // caller still owes a Release.
        AccessSlot(a_hArrayHandle, unOldestIndex, a_ppvPayload);
    }
    return HM_OK;
}

HRESULT32 HRLN_HM_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Set before anything is torn down, so release callbacks running below can neither create
    // arrays nor access slots.
    HRLN_HM_g_bShuttingDown = true;
    if (HRLN_HM_g_hTimer != 0 && HRLN_HM_g_pTimer != nullptr) {
        HRLN_HM_g_pTimer->KillTimer(HRLN_HM_g_hTimer, nullptr, nullptr);
        HRLN_HM_g_hTimer = 0;
    }
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_HM_g_bCleanedUp, a_unLoadCount, a_unForce, MODULE_HANDLEMGMT);
    // DestroyArray unlinks the head it is given, which moves HRLN_HM_g_pArrays on and ends the
    // loop. When the step says not to release yet, the arrays stay as they are.
    while (step.bReleaseNow && HRLN_HM_g_pArrays != nullptr) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_HANDLEMGMT, "Deleting Leaking head %p\n",
                 static_cast<void*>(HRLN_HM_g_pArrays));
        DestroyArray(HRLN_HM_g_pArrays);
    }
    return step.hrAnswer;
}

// Filled by position, so the order must match HRLN_HM_IF; swapping two entries with the same
// signature would compile and misdirect calls.
const HRLN_HM_IF HRLN_HM_g_Table = {
    sizeof(HRLN_HM_IF),     nullptr,
    HRLN_HM_CreateSafeArray, HRLN_HM_FreeSafeArray,
    HRLN_HM_Access,          HRLN_HM_Release,
    HRLN_HM_GetFreeSlot,     HRLN_HM_Free,
    HRLN_HM_BeginIteration,  HRLN_HM_NextIteration,
    HRLN_HM_EndIteration,    HRLN_HM_GetOldestSlot,
};

}  // namespace

HRESULT32 HRLN_HM_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_HM_g_pMCB = a_pMCB;
    HRLN_HM_g_pMem = a_pMCB->pMem;
    HRLN_HM_g_pTimer = a_pMCB->pTimer;
    // Resetting the state, the shutdown flag included, lets the service start again after a
    // clean-up. Any array still in the list would be forgotten here, so clean-up has to come
    // first.
    HRLN_HM_g_pArrays = nullptr;
    HRLN_HM_g_hTimer = 0;
    HRLN_HM_g_bShuttingDown = false;
    HRLN_HM_g_bCleanedUp = false;
    HRESULT32 result = HM_OK;
    // Both interfaces are called without further null checks by the functions in the table, so the
    // service must not start without them.
    if (HRLN_HM_g_pMem == nullptr || HRLN_HM_g_pTimer == nullptr) {
        result = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HANDLEMGMT);
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, "Service '%s' not found.\n", HRLN_HM_g_pMem == nullptr ? "Mem" : "Timer");
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_HM_g_Table, HRLN_HM_Cleanup, a_hModule,
                               HRLN_LVL_INFO, " Failed: Register Service failed.");
    // Success codes other than HM_OK are folded into HM_OK; errors pass through unchanged.
    return HRLN_IS_ERROR(result) ? result : HM_OK;
}
