// The select loop: rounds of "fire due timers, wait in select, mark what is
// ready", each round delivering what the previous one marked; and one loop
// call with its interruptions and thrown exceptions.
#include <algorithm>

#include "app/runtime/src/HostOsServicesIf.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/SockIF/SockIFInternal.h"

namespace {

constexpr HRESULT32 SCKSRV_OK = HRLN_RESULT(ST_OK, MODULE_SOCKET);

uint32_t HRLN_SCKSRV_g_unEntrySize = 0;
bool HRLN_SCKSRV_g_bRestartPending = false;

// Delivery order of pending events after an exception.
constexpr uint32_t kDeliveryOrder[] = {HRLN_SOCK_EVENT_CLOSE, HRLN_SOCK_EVENT_CONNECT, HRLN_SOCK_EVENT_FORCED_READ,
                                       HRLN_SOCK_EVENT_READ, HRLN_SOCK_EVENT_WRITE, HRLN_SOCK_EVENT_ACCEPT};

uint32_t PendingBit(uint32_t a_unEvent)
{
    return 1u << (HRLN_SL_PENDING_SHIFT + static_cast<uint32_t>(__builtin_ctz(a_unEvent)));
}

bool TakePending(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent)
{
    const uint32_t unBit = PendingBit(a_unEvent);
    const bool bPending = (a_pEntry->unState & unBit) != 0;
    a_pEntry->unState &= ~unBit;
    return bPending;
}

void ClearPending(HRLN_SL_Entry* a_pEntry)
{
    a_pEntry->unState &= ~(0xFFu << HRLN_SL_PENDING_SHIFT);
}

bool HasPending(const HRLN_SL_Entry* a_pEntry)
{
    return (a_pEntry->unState & (0xFFu << HRLN_SL_PENDING_SHIFT)) != 0;
}

bool HasRaw(const HRLN_SL_Entry* a_pEntry)
{
    return HRLN_SL_IsOpen(a_pEntry) && a_pEntry->hRaw != HRLN_SOCK_INVALID_SOCKET;
}

void HandlePendingEvents(HRLN_SL_Entry* a_pEntry)
{
    if (TakePending(a_pEntry, HRLN_SOCK_EVENT_EXCEPT)) {
        if ((a_pEntry->unState & HRLN_SL_STATE_LISTENER) != 0) {
            // A listener in trouble is closed and opened again by a later round.
            SOCK_SocketClose(a_pEntry->hRaw);
            a_pEntry->hRaw = HRLN_SOCK_INVALID_SOCKET;
            a_pEntry->unState = (a_pEntry->unState & ~HRLN_SL_STATE_OPEN) | HRLN_SL_STATE_LOST;
            ClearPending(a_pEntry);
            HRLN_SCKSRV_g_bRestartPending = true;
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET,
                     "HRLN_SCKSRV_HandlePendingEvents: processed EXCEPT event on listen socket\n");
        } else if ((HRLN_SL_Active(a_pEntry) & HRLN_SOCK_EVENT_EXCEPT) != 0) {
            HRLN_SL_OnEvent(a_pEntry, HRLN_SOCK_EVENT_EXCEPT);
            a_pEntry->unState &= ~HRLN_SL_STATE_OPEN;
            HRLN_LOG(HRLN_LVL_DEBUG, MODULE_SOCKET, "HRLN_SCKSRV_HandlePendingEvents: processed EXCEPT event\n");
        }
    }
    for (uint32_t unEvent : kDeliveryOrder) {
        if (!HRLN_SL_IsOpen(a_pEntry)) {
            break;
        }
        if (!TakePending(a_pEntry, unEvent)) {
            continue;
        }
        if ((HRLN_SL_Active(a_pEntry) & unEvent) == 0) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET, "Unexpected event found on socket %p: %zu\n",
                     static_cast<void*>(a_pEntry), static_cast<size_t>(unEvent));
            HRLN_SL_OnEvent(a_pEntry, unEvent);
            continue;
        }
        if (HRLN_IS_ERROR(HRLN_SL_OnEvent(a_pEntry, unEvent)) || !HRLN_SL_IsOpen(a_pEntry)) {
            ClearPending(a_pEntry);
        }
    }
    if (!HRLN_SL_IsOpen(a_pEntry) && HasPending(a_pEntry)) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_SOCKET, "Socket has still pending events: %d",
                 static_cast<int>((a_pEntry->unState >> HRLN_SL_PENDING_SHIFT) & 0xFF));
        ClearPending(a_pEntry);
    }
}

// Opens the lost listeners again; a failure leaves the flag set for the next round.
void RestartServerSockets(HRLN_SL_List* a_pList)
{
    for (uint32_t i = 0; i < a_pList->unCount; ++i) {
        HRLN_SL_Entry* pEntry = &a_pList->pEntries[i];
        const uint32_t unLost = HRLN_SL_STATE_USED | HRLN_SL_STATE_LOST;
        if ((pEntry->unState & (unLost | HRLN_SL_STATE_OPEN)) == unLost && HRLN_IS_ERROR(HRLN_SL_ReopenListener(pEntry))) {
            return;
        }
    }
    HRLN_SCKSRV_g_bRestartPending = false;
}

// A set of one round and, per member, the entry it watches for, so that what
// select reports leads back to the entries without a search.
struct WatchSet {
    HRLN_FD_SET tSet;
    uint32_t unAsked;  // members before select left only the ready ones
    uint16_t aunEntry[HRLN_FD_SETSIZE];
};

struct SelectSets {
    WatchSet read;
    WatchSet write;
    WatchSet except;
    uint32_t unForced;
    bool bAnyOpen;
    uint32_t unOutputDue;  // ms until a lingering close or waiting output needs a look
};

// Given-back bytes are readable whatever the socket says.
bool HeldReadable(const HRLN_SL_Entry* a_pEntry)
{
    return HRLN_SL_HeldBytes(a_pEntry) != 0 && (HRLN_SL_Active(a_pEntry) & HRLN_SOCK_EVENT_READ) != 0;
}

bool IsStreamListener(const HRLN_SL_Entry* a_pEntry)
{
    return (a_pEntry->unState & (HRLN_SL_STATE_LISTENER | HRLN_SL_STATE_DATAGRAM)) == HRLN_SL_STATE_LISTENER;
}

// Whether a readable socket could mark anything: otherwise select would wake
// every round for it and the loop spin. Given-back bytes come first (reported
// without select while the owner reads); an end the owner has heard of is not
// news; data the owner does not want yet hides the end behind it.
bool WatchReadable(const HRLN_SL_Entry* a_pEntry, uint32_t a_unActive)
{
    if (IsStreamListener(a_pEntry)) {
        return (a_unActive & HRLN_SOCK_EVENT_ACCEPT) != 0;
    }
    if (HRLN_SL_HeldBytes(a_pEntry) != 0 || (a_pEntry->unState & HRLN_SL_STATE_END_REPORTED) != 0) {
        return false;
    }
    if ((a_unActive & HRLN_SOCK_EVENT_READ) != 0) {
        return true;
    }
    return (a_unActive & HRLN_SOCK_EVENT_CLOSE) != 0 && (a_pEntry->unState & HRLN_SL_STATE_UNREAD_DATA) == 0;
}

void AddToSet(WatchSet& a_set, const HRLN_SL_Entry* a_pEntry)
{
    // A full set leaves the socket out for this round.
    if (a_set.tSet.unCount < HRLN_FD_SETSIZE) {
        a_set.aunEntry[a_set.tSet.unCount] = static_cast<uint16_t>(a_pEntry - a_pEntry->pList->pEntries);
        a_set.tSet.anSocket[a_set.tSet.unCount++] = a_pEntry->hRaw;
    }
}

// Output that waits for the socket comes before anything else of the entry:
// its owner reads nothing more until it is out (a lingering close: its
// output, then the peer's end).
bool WatchOutputOnly(const HRLN_SL_Entry* a_pEntry, SelectSets& a_sets)
{
    if (HRLN_SL_Lingering(a_pEntry)) {
        AddToSet(HRLN_SL_OutBytes(a_pEntry) != 0 ? a_sets.write : a_sets.read, a_pEntry);
        return true;
    }
    if (HRLN_SL_OutBytes(a_pEntry) == 0) {
        return false;
    }
    AddToSet(a_sets.write, a_pEntry);
    if ((HRLN_SL_Active(a_pEntry) & HRLN_SOCK_EVENT_EXCEPT) != 0) {
        AddToSet(a_sets.except, a_pEntry);
    }
    return true;
}

// Delivers what the last round marked and collects the sockets to watch.
void PrepareRound(HRLN_SL_List* a_pList, SelectSets& a_sets)
{
    a_sets.read.tSet.unCount = 0;
    a_sets.write.tSet.unCount = 0;
    a_sets.except.tSet.unCount = 0;
    a_sets.unForced = 0;
    a_sets.bAnyOpen = false;
    HRLN_SL_BeginDelivery(a_pList);
    for (uint32_t i = 0; i < a_pList->unCount; ++i) {
        HRLN_SL_Entry* pEntry = &a_pList->pEntries[i];
        if (HasRaw(pEntry)) {
            a_sets.bAnyOpen = true;
            if (HasPending(pEntry)) {
                HandlePendingEvents(pEntry);
            }
        }
    }
    HRLN_SL_EndDelivery(a_pList);
    a_sets.unOutputDue = HRLN_SL_TendOutput(a_pList);
    for (uint32_t i = 0; i < a_pList->unCount; ++i) {
        HRLN_SL_Entry* pEntry = &a_pList->pEntries[i];
        if (!HasRaw(pEntry) || WatchOutputOnly(pEntry, a_sets)) {
            continue;
        }
        const uint32_t unActive = HRLN_SL_Active(pEntry);
        if (WatchReadable(pEntry, unActive)) {
            AddToSet(a_sets.read, pEntry);
        }
        if ((unActive & (HRLN_SOCK_EVENT_WRITE | HRLN_SOCK_EVENT_CONNECT)) != 0) {
            AddToSet(a_sets.write, pEntry);
        }
        if ((unActive & HRLN_SOCK_EVENT_EXCEPT) != 0) {
            AddToSet(a_sets.except, pEntry);
        }
        if ((unActive & HRLN_SOCK_EVENT_FORCED_READ) != 0 || HeldReadable(pEntry)) {
            ++a_sets.unForced;
            pEntry->byReady |= HRLN_SL_READY_FORCED;
        }
    }
    for (WatchSet* pSet : {&a_sets.read, &a_sets.write, &a_sets.except}) {
        pSet->unAsked = pSet->tSet.unCount;
    }
}

// Notes in the entries what select left in a set (its ready members, in the
// order asked).
void NoteReady(HRLN_SL_List* a_pList, const WatchSet& a_set, uint8_t a_byReady)
{
    uint32_t j = 0;
    for (uint32_t i = 0; i < a_set.unAsked && j < a_set.tSet.unCount; ++i) {
        HRLN_SL_Entry* pEntry = &a_pList->pEntries[a_set.aunEntry[i]];
        if (pEntry->hRaw == a_set.tSet.anSocket[j]) {
            pEntry->byReady |= a_byReady;
            ++j;
        }
    }
}

// Forgets what a round noted in the entries that no marking read.
void ForgetReady(HRLN_SL_List* a_pList)
{
    for (uint32_t i = 0; i < a_pList->unCount; ++i) {
        a_pList->pEntries[i].byReady = 0;
    }
}

void Mark(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent, uint32_t& a_unMarked)
{
    a_pEntry->unState |= PendingBit(a_unEvent);
    ++a_unMarked;
}

// Marks the events select reported; answers how many were marked.
uint32_t MarkEvents(HRLN_SL_List* a_pList, const SelectSets& a_sets)
{
    NoteReady(a_pList, a_sets.read, HRLN_SL_READY_READ);
    NoteReady(a_pList, a_sets.write, HRLN_SL_READY_WRITE);
    NoteReady(a_pList, a_sets.except, HRLN_SL_READY_EXCEPT);
    uint32_t unMarked = 0;
    for (uint32_t i = 0; i < a_pList->unCount; ++i) {
        HRLN_SL_Entry* pEntry = &a_pList->pEntries[i];
        const uint8_t byReady = pEntry->byReady;
        if (byReady == 0) {
            continue;  // neither ready nor forced: nothing to mark
        }
        pEntry->byReady = 0;
        if (!HasRaw(pEntry)) {
            continue;
        }
        if (HRLN_SL_Lingering(pEntry)) {
            // The next round's look at the output goes on with it.
            if ((byReady & HRLN_SL_READY_READ) != 0) {
                pEntry->byOut |= HRLN_SL_OUT_READABLE;
            }
            continue;
        }
        const uint32_t unActive = HRLN_SL_Active(pEntry);
        if ((byReady & HRLN_SL_READY_EXCEPT) != 0) {
            ClearPending(pEntry);
            Mark(pEntry, HRLN_SOCK_EVENT_EXCEPT, unMarked);
            continue;
        }
        if (HRLN_SL_OutBytes(pEntry) != 0) {
            // The owner hears of writability once its output is out.
            if ((byReady & HRLN_SL_READY_WRITE) != 0 && HRLN_SL_DrainOut(pEntry) &&
                (unActive & HRLN_SOCK_EVENT_WRITE) != 0) {
                Mark(pEntry, HRLN_SOCK_EVENT_WRITE, unMarked);
            }
            continue;
        }
        bool bClosed = false;
        if (HRLN_SL_HeldBytes(pEntry) != 0) {
            // Given-back bytes come before whatever the socket says, its end included.
            if ((unActive & HRLN_SOCK_EVENT_READ) != 0) {
                Mark(pEntry, HRLN_SOCK_EVENT_READ, unMarked);
            }
        } else if ((byReady & HRLN_SL_READY_READ) != 0) {
            if (IsStreamListener(pEntry)) {
                if ((unActive & HRLN_SOCK_EVENT_ACCEPT) != 0) {
                    Mark(pEntry, HRLN_SOCK_EVENT_ACCEPT, unMarked);
                }
            } else if ((unActive & HRLN_SOCK_EVENT_READ) != 0 && (pEntry->unMaskFlags & HRLN_SL_FLAG_OWNER_SEES_END) != 0) {
                // The owner's receive answers 0 at the peer's end: no look needed.
                Mark(pEntry, HRLN_SOCK_EVENT_READ, unMarked);
            } else {
                // One byte looked at tells data from the peer's end: never both.
                char chPeek = 0;
                if (HRLNP_SocketRecv(pEntry->hRaw, &chPeek, 1, HRLN_MSG_PEEK) > 0) {
                    if ((unActive & HRLN_SOCK_EVENT_READ) != 0) {
                        Mark(pEntry, HRLN_SOCK_EVENT_READ, unMarked);
                    } else {
                        pEntry->unState |= HRLN_SL_STATE_UNREAD_DATA;
                    }
                } else if ((pEntry->unMaskFlags & HRLN_SL_FLAG_READ_NEEDED) == 0) {
                    // (Decrypted bytes still waiting for the owner come before the end.)
                    bClosed = true;
                    if ((unActive & HRLN_SOCK_EVENT_CLOSE) != 0) {
                        Mark(pEntry, HRLN_SOCK_EVENT_CLOSE, unMarked);
                    }
                }
            }
        }
        if (bClosed) {
            continue;
        }
        if ((byReady & HRLN_SL_READY_WRITE) != 0) {
            if ((unActive & HRLN_SOCK_EVENT_CONNECT) != 0) {
                Mark(pEntry, HRLN_SOCK_EVENT_CONNECT, unMarked);
            } else if ((unActive & HRLN_SOCK_EVENT_WRITE) != 0) {
                Mark(pEntry, HRLN_SOCK_EVENT_WRITE, unMarked);
            }
        }
        if ((unActive & HRLN_SOCK_EVENT_FORCED_READ) != 0) {
            Mark(pEntry, HRLN_SOCK_EVENT_FORCED_READ, unMarked);
        }
    }
    return unMarked;
}

void DeliverException(HRLN_SL_List* a_pList, HRLN_SL_Entry* a_pEntry)
{
    HRLN_LOG(HRLN_LVL_INFO, MODULE_SSL, "Raising EXCEPT event on socket list %p\n", static_cast<void*>(a_pList));
    if (a_pEntry != nullptr) {
        HRLN_SL_OnEvent(a_pEntry, HRLN_SOCK_EVENT_EXCEPT);
    }
    a_pList->pExceptSocket.store(nullptr);
    a_pList->hExceptLock.store(nullptr);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_SSL, "Exception signalled on socket list %p, release semaphore\n", static_cast<void*>(a_pList));
}

}  // namespace

HRESULT32 HRLN_SCKSRV_Init(uint32_t a_unSocketSize)
{
    HRLN_GUARD_SCALAR(MODULE_SOCKET, a_unSocketSize);
    HRLN_SCKSRV_g_unEntrySize = a_unSocketSize;
    HRLN_SCKSRV_g_bRestartPending = false;
    return SCKSRV_OK;
}

HRESULT32 HRLN_SCKSRV_Cleanup()
{
    return SCKSRV_OK;
}

HRESULT32 HRLN_SCKSRV_Select(HRLN_SL_List* a_pList, int32_t a_nTimeoutMs)
{
    HRLN_GUARD_PTR(MODULE_SOCKET, a_pList);
    const uint32_t unCallerWait = a_nTimeoutMs < 0 ? HRLN_SCKSRV_MAX_WAIT : static_cast<uint32_t>(a_nTimeoutMs);
    SelectSets sets{};
    for (uint32_t unRound = 1;; ++unRound) {
        uint32_t unWait = unCallerWait;
        if (HRLN_IS_ERROR(HRLN_SOCKIF_HandleTimerUpdate(a_pList->pOwner, &unWait))) {
            unWait = unCallerWait;
        }

        const uint32_t unInterrupt = a_pList->unInterrupt.load();
        if ((unInterrupt & HRLN_SOCKS_INTERRUPT_SHUTDOWN) != 0) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_SOCKET, "SHUTTING DOWN BECAUSE OF EXTERNAL EVENT %zu\n", static_cast<size_t>(unInterrupt));
            return HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_SOCKET);
        }
        if (HRLN_SCKSRV_g_bRestartPending) {
            RestartServerSockets(a_pList);
        }
        PrepareRound(a_pList, sets);
        if (!sets.bAnyOpen && a_nTimeoutMs == -1) {
            return HRLN_RESULT(ST_NOT_FOUND, MODULE_SOCKET);
        }
        unWait = std::min({unWait, sets.unOutputDue, HRLN_SCKSRV_MAX_WAIT});
        if (unWait == 0 || sets.unForced != 0) {
            unWait = 1;
        }
        const int32_t nReady = SOCK_SocketSelect(0, &sets.read.tSet, &sets.write.tSet, &sets.except.tSet, static_cast<int32_t>(unWait));
        ++a_pList->unSelects;
        if (nReady < 0) {
            ForgetReady(a_pList);
            // A select that keeps failing must not hold the only task: the call
            // ends with the error and the next call tries again.
            HRESULT32 error = HRLN_RETAG(HRLNP_GetSocketError(HRLN_SOCK_INVALID_SOCKET), MODULE_SOCKET);
            error = HRLN_IS_ERROR(error) ? error : HRLN_RESULT(ST_PLATFORM, MODULE_SOCKET);
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKET, "Select Reports Error %zu, continue without event handling\n",
                     static_cast<size_t>(HRLN_STATUS(error)));
            HostOsServicesIf os;
            if (os.isAvailable()) {
                os.yieldTask();
            }
            return error;
        }
        if (MarkEvents(a_pList, sets) == 0 && nReady == 0) {
            HostOsServicesIf os;
            if (os.isAvailable()) {
                os.yieldTask();
            }
            return HRLN_RESULT(ST_LOOP_IDLE, MODULE_SOCKET);
        }
        if (unRound >= HRLN_SCKSRV_MAX_ROUNDS) {
            return SCKSRV_OK;
        }
    }
}

HRESULT32 HRLN_SL_CallDoLoop(HRLN_SL_List* a_pList, int32_t a_nTimeoutMs)
{
    HRLN_GUARD_PTR(MODULE_SSL, a_pList);
    HRLN_SL_Entry* pExceptBefore = a_pList->pExceptSocket.load();
    void* hLockBefore = a_pList->hExceptLock.load();
    const HRESULT32 status = HRLN_RETAG(HRLN_SCKSRV_Select(a_pList, a_nTimeoutMs), MODULE_SSL);
    void* hLockNow = a_pList->hExceptLock.load();
    if (hLockBefore != nullptr && hLockNow != hLockBefore) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_SSL, "Socket list %p LOST its hExceptLock during DoLoop: %p -> %p\n",
                 static_cast<void*>(a_pList), hLockBefore, hLockNow);
    }
    if (hLockBefore != nullptr || hLockNow != nullptr) {
        HRLN_SL_Entry* pEntry = a_pList->pExceptSocket.load();
        DeliverException(a_pList, pEntry != nullptr ? pEntry : pExceptBefore);
    }
    const uint32_t unInterrupt = a_pList->unInterrupt.load();
    if ((unInterrupt & HRLN_SOCKS_INTERRUPT_SHUTDOWN) != 0) {
        for (uint32_t i = 0; i < a_pList->unCount; ++i) {
            HRLN_SL_Entry* pEntry = &a_pList->pEntries[i];
            const uint32_t unLost = HRLN_SL_STATE_USED | HRLN_SL_STATE_LOST;
            if ((pEntry->unState & (unLost | HRLN_SL_STATE_OPEN)) == unLost) {
                HRLN_SL_OnEvent(pEntry, HRLN_SOCK_EVENT_EXCEPT);
            }
        }
    }
    if ((unInterrupt & HRLN_SOCKS_INTERRUPT_CLOSING) != 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_SSL, "For CLOSING raise EXCEPT event on socket list %p\n", static_cast<void*>(a_pList));
        for (uint32_t i = 0; i < a_pList->unCount; ++i) {
            HRLN_SL_Entry* pEntry = &a_pList->pEntries[i];
            if ((pEntry->unState & (HRLN_SL_STATE_USED | HRLN_SL_STATE_CLOSE_REQUESTED)) ==
                (HRLN_SL_STATE_USED | HRLN_SL_STATE_CLOSE_REQUESTED)) {
                pEntry->unState &= ~HRLN_SL_STATE_CLOSE_REQUESTED;
                HRLN_LOG(HRLN_LVL_INFO, MODULE_SSL, "DoLOOP: Raise EXCEPT event on socket %p\n", static_cast<void*>(pEntry));
                HRLN_SL_OnEvent(pEntry, HRLN_SOCK_EVENT_EXCEPT);
            }
        }
        a_pList->unInterrupt.fetch_and(~HRLN_SOCKS_INTERRUPT_CLOSING);
    }
    return status;
}
