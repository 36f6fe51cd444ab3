// The connection table and the core socket callback (see Cib.h).
#include "harlune/Core/HTTPCore/Cib.h"

#include "harlune/Config/tqm/HrlnpMemory.h"
#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

constexpr HRESULT32 CIB_OK = HRLN_RESULT(ST_OK, MODULE_HTTPCORE);
constexpr HRESULT32 CIB_NOT_INITIALIZED = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HTTPCORE);
constexpr HRESULT32 CIB_NO_SLOT = HRLN_RESULT(ST_NO_FREE_SLOT, MODULE_HTTPCORE);
constexpr HRESULT32 CIB_DROPPED = HRLN_RESULT(ST_EXPIRED, MODULE_NONE);

// Storage is static: no allocation per connection.
CIB HRLN_CIB_g_aSlots[HRLN_CIB_MAX_CONNECTIONS];
char HRLN_CIB_g_aBuffers[HRLN_CIB_MAX_CONNECTIONS][HRLN_CIB_BUFFER_BLOCK];
bool HRLN_CIB_g_bSlotsUsed = false;
bool HRLN_CIB_g_bBuffersUsed = false;

bool HRLN_g_bCibMgmtInitialized = false;
uint32_t HRLN_CIB_g_unNextStart = 0;
HRLN_TIMER_HANDLE HRLN_CIB_g_hTimer = 0;
const HRLN_MEM_IF* HRLN_CIB_g_pMem = nullptr;
const HRLN_TIMER_IF* HRLN_CIB_g_pTimer = nullptr;
HRLN_CIB_HTTP HRLN_CIB_g_Http{};

// The HTTP core's critical section: empty on this single-task platform.
void HRLN_HTTP_EnterCritical() {}
void HRLN_HTTP_LeaveCritical() {}

uint32_t Now()
{
    return HRLNP_TIME_GetTickCount();
}

// Work noted while a socket event is delivered is stamped once, as the event
// ends: an answer written in many pieces costs one clock read, not one per
// piece, and a stamp taken at the end is never earlier than the work it
// marks. Whatever reads the stamps stamps what is noted first.
struct NOTED_WORK {
    uint8_t abNoted[HRLN_CIB_MAX_CONNECTIONS];
    uint8_t abSlots[HRLN_CIB_MAX_CONNECTIONS];
    uint32_t unCount;
    uint32_t unDepth;  // socket events being delivered (HTTP/2 delivers its streams' inside its own)
};
NOTED_WORK HRLN_CIB_g_Noted{};

void StampNoted(uint32_t a_unNow)
{
    NOTED_WORK& noted = HRLN_CIB_g_Noted;
    for (uint32_t i = 0; i < noted.unCount; ++i) {
        HRLN_CIB_g_aSlots[noted.abSlots[i]].unLastActivity = a_unNow;
        noted.abNoted[noted.abSlots[i]] = 0;
    }
    noted.unCount = 0;
}

// One socket event's delivery; the outermost one stamps the work noted in it.
class EVENT_SCOPE {
public:
    EVENT_SCOPE() { ++HRLN_CIB_g_Noted.unDepth; }
    ~EVENT_SCOPE()
    {
        if (--HRLN_CIB_g_Noted.unDepth == 0 && HRLN_CIB_g_Noted.unCount != 0) {
            StampNoted(Now());
        }
    }
    EVENT_SCOPE(const EVENT_SCOPE&) = delete;
    EVENT_SCOPE& operator=(const EVENT_SCOPE&) = delete;
};

uint32_t SlotIndex(const CIB* a_pConnId)
{
    return static_cast<uint32_t>(a_pConnId - HRLN_CIB_g_aSlots);
}

uint32_t SetSockCB(HRLN_CONNID a_pConnId, HRLN_SOCKS_PFN_SOCKCB a_pfnSockCB, void* a_pCookie)
{
    HRLN_CIB_g_Http.pSockIF->SetEventCB(a_pConnId->hSocket, a_pfnSockCB, a_pCookie);
    return 1;
}

bool InUse(const CIB& a_slot)
{
    return (a_slot.unSlotFlags & HRLN_CIB_SLOT_IN_USE) != 0;
}

// Tells the owner that the connection is dropped. An HTTP/1 socket is shut
// down first: output still queued for a peer that reads nothing is discarded,
// so the close that follows cannot wait for it forever. An HTTP/2 connection
// ends with GOAWAY (its owner drops what the peer did not take). A TLS
// connection kept alive without a request (a_bIdle) is closed as an answered
// one is, so that its close_notify ends it: the close waits for nothing of it
// longer than any close does.
void DropConnection(HRLN_CONNID a_pConnId, bool a_bIdle = false)
{
    const bool bIdleTls = a_bIdle && HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_TLS) != 0;
    if (a_pConnId->hSocket != nullptr && a_pConnId->pH2Conn == nullptr && !bIdleTls) {
        HRLN_CIB_g_Http.pSockIF->ShutDown(a_pConnId->hSocket, 2);
    }
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE);
    HRLN_HTTP_EnterCritical();
    HRLN_CIB_g_Http.DoExceptEvent(a_pConnId, CIB_DROPPED);
    HRLN_HTTP_LeaveCritical();
}

// A head still on its way: a new connection that sent nothing or part of its
// head (a TLS one still in its handshake too), or a kept-alive one in the
// middle of its next head. A head is bounded as a whole: a client trickling
// one byte at a time must not hold its slot for as long as it likes.
bool ReceivingHead(const CIB& a_slot)
{
    return a_slot.unHeadStart != 0 && a_slot.pH2Conn == nullptr && a_slot.pECB != nullptr &&
           (a_slot.pECB->unFlags & HRLN_FLAG_ALL_HEADER_RECEIVED) == 0;
}

// An HTTP/1 request whose body is still to come: it waits on its client, who
// is judged by the pace of its bytes, not by its last one.
bool AwaitsBody(const CIB& a_slot)
{
    return a_slot.pH2Conn == nullptr && a_slot.pECB != nullptr && (a_slot.pECB->unFlags & HRLN_FLAG_ALL_HEADER_RECEIVED) != 0 &&
           !HRLN_ECB_RequestReadWhole(a_slot.pECB);
}

// What a connection is doing. When the table is full a connection gives way
// that does no work: one with no request (an HTTP/1 connection kept alive, an
// HTTP/2 one without streams) or still without a whole head, at any age; a
// request under way only once it made no progress for the grace period (a
// body that comes slower than the minimum rate makes none). Of those the one
// stalled longest goes: a newcomer still in its handshake or its preface is
// the last to go for a client that renews its trickling connections.
enum class Work : uint8_t { None, Head, Request };

Work WorkOf(const CIB& a_slot)
{
    if (a_slot.pH2Conn != nullptr) {
        return a_slot.unStreams != 0 ? Work::Request : Work::None;
    }
    constexpr uint32_t unKeptAlive = HRLN_FLAG_DORMANT | HRLN_FLAG_NEW_CONNECTION;
    if (a_slot.pECB != nullptr && (a_slot.pECB->unFlags & unKeptAlive) == HRLN_FLAG_DORMANT) {
        return Work::None;
    }
    return ReceivingHead(a_slot) ? Work::Head : Work::Request;
}

// The tick since which the connection has done no work: a head counts from
// its start, so that trickling it in buys no time; an awaited body from the
// moment its pace ran out.
uint32_t IdleSince(const CIB& a_slot)
{
    if (ReceivingHead(a_slot)) {
        return a_slot.unHeadStart;
    }
    return AwaitsBody(a_slot) ? a_slot.tRequestPace.unDueMs : a_slot.unLastActivity;
}

// The tick from which the connection may give way to a newcomer: a request
// under way once it made no progress for the grace period, an awaited body as
// soon as it fell behind its pace; anything less at once (from when it fell
// idle, for the order).
uint32_t YieldsFrom(const CIB& a_slot)
{
    if (WorkOf(a_slot) != Work::Request || AwaitsBody(a_slot)) {
        return IdleSince(a_slot);
    }
    return a_slot.unLastActivity + HRLN_CIB_g_Http.unGracePeriod;
}

// Whether a_pCandidate gives way before a_pBest: the one that could give way
// earliest (the oldest head, the slowest body, the connection idle longest);
// ticks are compared as signed differences so that the order survives the
// wrap of the tick.
bool YieldsBefore(const CIB* a_pCandidate, const CIB* a_pBest)
{
    return a_pBest == nullptr || static_cast<int32_t>(YieldsFrom(*a_pCandidate) - YieldsFrom(*a_pBest)) < 0;
}

// Whether more than a_unLimit ms lie between a_unSince and a_unAt; a stamp
// after a_unAt (work seen since) lies within.
bool Exceeds(uint32_t a_unAt, uint32_t a_unSince, uint32_t a_unLimit)
{
    const int32_t nPassed = static_cast<int32_t>(a_unAt - a_unSince);
    return nPassed > 0 && static_cast<uint32_t>(nPassed) > a_unLimit;
}

// A stamp after the present was taken before a step of the drive's tick (set
// back, or on by half its range or more): the time counts from now, so that
// the time-out still comes.
void Restamp(uint32_t* a_punStamp, uint32_t a_unNow)
{
    if (*a_punStamp != 0 && static_cast<int32_t>(a_unNow - *a_punStamp) < 0) {
        *a_punStamp = a_unNow;
    }
}

HRESULT32 MaintenanceTimer(void*, HRESULT32 a_unStatus, HRLN_TIMER_HANDLE, uint32_t a_unElapsed)
{
    if (HRLN_HAS_STATUS(a_unStatus, ST_CANCELLED)) {
        return CIB_OK;
    }
    const uint32_t unNow = Now();
    StampNoted(unNow);
    // Idle and write times are taken at the tick this run was due. A run that
    // a busy task gets to late shares its turn with the timers due meanwhile:
    // a keep-alive among them (a WebSocket's) has not renewed its connection
    // yet, and the task's own delay is no peer's idleness.
    // The period is the one the timer was armed with (the time-outs are set
    // once, at start-up).
    const HRLN_CIB_HTTP& http = HRLN_CIB_g_Http;
    const uint32_t unInterval = HRLN_TIMER_Period(HRLN_CIB_MaintenanceInterval(http.unConnTimeout, http.unWriteTimeout));
    const uint32_t unAt = unNow - (a_unElapsed > unInterval ? a_unElapsed - unInterval : 0);
    CIB* apDue[HRLN_CIB_MAX_CONNECTIONS];
    uint32_t unDue = 0;
    for (CIB& slot : HRLN_CIB_g_aSlots) {
        if (!InUse(slot)) {
            continue;
        }
        for (uint32_t* punStamp : {&slot.unLastActivity, &slot.unHeadStart, &slot.unWriteStart}) {
            Restamp(punStamp, unNow);
        }
        HRLN_PaceRestamp(&slot.tRequestPace, unNow, http.unGracePeriod);
        const auto pvSocket = static_cast<void*>(slot.hSocket);
        if (http.unConnTimeout != 0 && Exceeds(unAt, IdleSince(slot), http.unConnTimeout)) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HTTPCORE, "HRLN_HTTP_CONN_TIMEOUT Socket %p\n", pvSocket);
            apDue[unDue++] = &slot;
        } else if (slot.unWriteStart != 0 && http.unWriteTimeout != 0 && Exceeds(unAt, slot.unWriteStart, http.unWriteTimeout)) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPCORE, "HRLN_HTTP_WRITE_TIMEOUT Socket %p\n", pvSocket);
            apDue[unDue++] = &slot;
        }
    }
    for (uint32_t i = 0; i < unDue; ++i) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HTTPCORE, "Drop timed out HTTP connection %p\n", static_cast<void*>(apDue[i]));
        // A kept-alive one is idle, not stalled: none of its writes is under way.
        DropConnection(apDue[i], WorkOf(*apDue[i]) == Work::None);
        if (InUse(*apDue[i])) {
            http.CloseConnection(apDue[i]->pECB);
        }
    }
    // Nothing left to time out: the next connection starts the timer again.
    for (const CIB& slot : HRLN_CIB_g_aSlots) {
        if (InUse(slot)) {
            return HRLN_RESULT(ST_CALL_AGAIN, MODULE_HTTPCORE);
        }
    }
    HRLN_CIB_g_hTimer = 0;
    // The last connection has ended: the heap its peak left free goes back to
    // the system (at most once a timer interval, never while one is open).
    HRLNP_ReleaseFreeMemory();
    return CIB_OK;
}

// The time-outs are looked at only while a connection is open.
void ArmMaintenance()
{
    if (HRLN_CIB_g_hTimer != 0) {
        return;
    }
    const uint32_t unInterval = HRLN_CIB_MaintenanceInterval(HRLN_CIB_g_Http.unConnTimeout, HRLN_CIB_g_Http.unWriteTimeout);
    if (unInterval != 0 &&
        HRLN_IS_ERROR(HRLN_CIB_g_pTimer->SetTimer(unInterval, MaintenanceTimer, nullptr, &HRLN_CIB_g_hTimer))) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_HTTPCORE, " Failed: Starting the connection timer failed\n");
        HRLN_CIB_g_hTimer = 0;
    }
}

bool HandlersComplete(const HRLN_CIB_HTTP& a_http)
{
    return a_http.pSockIF != nullptr && a_http.IsShuttingDown != nullptr && a_http.OnNewData != nullptr &&
           a_http.OnReadyForWrite != nullptr && a_http.DoExceptEvent != nullptr && a_http.SocketClosed != nullptr && a_http.PeerEnded != nullptr &&
           a_http.CloseConnection != nullptr && a_http.ResetRequest != nullptr;
}

}  // namespace

HRESULT32 HRLN_HTTP_SetFlag(HRLN_CONNID a_pConnId, uint32_t a_unFlags)
{
    if (a_pConnId != nullptr && a_pConnId->pECB != nullptr) {
        a_pConnId->pECB->unFlags |= a_unFlags;
    }
    return CIB_OK;
}

HRESULT32 HRLN_HTTP_ClearFlag(HRLN_CONNID a_pConnId, uint32_t a_unFlags)
{
    if (a_pConnId != nullptr && a_pConnId->pECB != nullptr) {
        a_pConnId->pECB->unFlags &= ~a_unFlags;
    }
    return CIB_OK;
}

uint32_t HRLN_HTTP_IsFlagSet(HRLN_CONNID a_pConnId, uint32_t a_unFlags)
{
    return a_pConnId != nullptr && a_pConnId->pECB != nullptr && (a_pConnId->pECB->unFlags & a_unFlags) == a_unFlags ? 1 : 0;
}

void HRLN_CIB_NoteWork(HRLN_CONNID a_pConnId)
{
    // Only the table's slots are judged by their work: an HTTP/2 stream's
    // slot is not, its connection notes the stream's work at its pace.
    if (a_pConnId < HRLN_CIB_g_aSlots || a_pConnId >= HRLN_CIB_g_aSlots + HRLN_CIB_MAX_CONNECTIONS) {
        return;
    }
    NOTED_WORK& noted = HRLN_CIB_g_Noted;
    if (noted.unDepth == 0) {
        a_pConnId->unLastActivity = Now();
        return;
    }
    const uint32_t unSlot = SlotIndex(a_pConnId);
    if (noted.abNoted[unSlot] == 0) {
        noted.abNoted[unSlot] = 1;
        noted.abSlots[noted.unCount++] = static_cast<uint8_t>(unSlot);
    }
}

void HRLN_CIB_NoteRequest(HRLN_CONNID a_pConnId, uint32_t a_unHeadBytes)
{
    // The pace is read only while a body is awaited: a request without one pays nothing for it.
    if (a_pConnId == nullptr || !AwaitsBody(*a_pConnId)) {
        return;
    }
    // No window of its own: a client that renews its connection starts with
    // what its head earned, never with a fresh grace period.
    const uint32_t unNow = Now();
    a_pConnId->tRequestPace = HRLN_NewPace(unNow, 0);
    HRLN_PaceMoved(&a_pConnId->tRequestPace, a_unHeadBytes, unNow, HRLN_CIB_MIN_REQUEST_RATE, HRLN_CIB_g_Http.unGracePeriod);
}

void HRLN_CIB_NoteBody(HRLN_CONNID a_pConnId, uint32_t a_unBytes)
{
    if (a_pConnId == nullptr) {
        return;
    }
    HRLN_CIB_NoteWork(a_pConnId);
    HRLN_PaceMoved(&a_pConnId->tRequestPace, a_unBytes, Now(), HRLN_CIB_MIN_REQUEST_RATE, HRLN_CIB_g_Http.unGracePeriod);
}

uint32_t HRLN_CIB_HeadStartAt(uint32_t a_unTick)
{
    return a_unTick != 0 ? a_unTick : 1;  // 0 stands for "no head"
}

uint32_t HRLN_CIB_MaintenanceInterval(uint32_t a_unConnTimeout, uint32_t a_unWriteTimeout)
{
    const uint32_t unShortest = a_unConnTimeout != 0 && a_unWriteTimeout != 0
                                    ? (a_unConnTimeout < a_unWriteTimeout ? a_unConnTimeout : a_unWriteTimeout)
                                    : (a_unConnTimeout != 0 ? a_unConnTimeout : a_unWriteTimeout);
    if (unShortest == 0) {
        return 0;
    }
    return unShortest <= 1 ? 1 : unShortest / 2;
}

HRLN_CONNID HRLN_CIB_Slot(uint32_t a_unIndex)
{
    return a_unIndex < HRLN_CIB_MAX_CONNECTIONS ? &HRLN_CIB_g_aSlots[a_unIndex] : nullptr;
}

HRESULT32 HRLN_CIB_StartUp(const HRLN_CIB_HTTP* a_pHttp)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pHttp);
    MCB* pMCB = HRLN_g_pMCB;
    if (!HandlersComplete(*a_pHttp) || pMCB == nullptr || pMCB->pMem == nullptr || pMCB->pTimer == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_HTTPCORE), " Null Parameter: a_pHttp\n");
    }
    HRLN_MEM_ClearTable(HRLN_CIB_g_aSlots, sizeof(HRLN_CIB_g_aSlots), &HRLN_CIB_g_bSlotsUsed);
    HRLN_CIB_g_unNextStart = 0;
    HRLN_CIB_g_pMem = pMCB->pMem;
    HRLN_CIB_g_pTimer = pMCB->pTimer;
    HRLN_CIB_g_Http = *a_pHttp;
    HRLN_g_bCibMgmtInitialized = true;
    // A slot's buffers are backed by memory only once a connection used them.
    HRLN_MEM_ClearTable(HRLN_CIB_g_aBuffers, sizeof(HRLN_CIB_g_aBuffers), &HRLN_CIB_g_bBuffersUsed);
    HRLN_CIB_g_hTimer = 0;
    return CIB_OK;
}

HRESULT32 HRLN_CIB_ShutDown()
{
    if (HRLN_CIB_g_hTimer != 0 && HRLN_CIB_g_pTimer != nullptr) {
        HRLN_CIB_g_pTimer->KillTimer(HRLN_CIB_g_hTimer, nullptr, nullptr);
        HRLN_CIB_g_hTimer = 0;
    }
    if (HRLN_g_bCibMgmtInitialized) {
        HRLN_HTTP_EnterCritical();
        for (CIB& slot : HRLN_CIB_g_aSlots) {
            if (InUse(slot)) {
                HRLN_CIB_g_Http.SocketClosed(slot.hSocket, HRLN_SOCKS_INTERRUPT_SHUTDOWN, &slot);
            }
        }
        HRLN_HTTP_LeaveCritical();
    }
    HRLN_g_bCibMgmtInitialized = false;
    return CIB_OK;
}

HRESULT32 HRLN_CIB_Exit()
{
    HRLN_g_bCibMgmtInitialized = false;
    HRLN_CIB_g_Http = HRLN_CIB_HTTP{};
    HRLN_CIB_g_pMem = nullptr;
    HRLN_CIB_g_pTimer = nullptr;
    return CIB_OK;
}

HRESULT32 HRLN_CIB_GetNextFree(HRLN_CONNID* a_ppConnId)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppConnId);
    *a_ppConnId = nullptr;
    if (!HRLN_g_bCibMgmtInitialized) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_HTTPCORE, "HRLN_g_bCibMgmtInitialized was FALSE:\n    CIB Mgmt Not Initialized.\n");
        return CIB_NOT_INITIALIZED;
    }
    const uint32_t unStart = HRLN_CIB_g_unNextStart;
    if (unStart > UINT32_MAX - HRLN_CIB_MAX_CONNECTIONS) {
        return CIB_NO_SLOT;
    }
    const uint32_t unNow = Now();
    StampNoted(unNow);
    CIB* pFree = nullptr;
    CIB* pYields = nullptr;
    for (uint32_t i = 0; i < HRLN_CIB_MAX_CONNECTIONS; ++i) {
        CIB& slot = HRLN_CIB_g_aSlots[(unStart + i) % HRLN_CIB_MAX_CONNECTIONS];
        if (!InUse(slot)) {
            pFree = &slot;
            break;
        }
        if (HRLN_HTTP_IsFlagSet(&slot, HRLN_FLAG_SLOT_RESERVED)) {
            continue;
        }
        const bool bMayYield = HRLN_CIB_g_Http.unGracePeriod == 0 || static_cast<int32_t>(unNow - YieldsFrom(slot)) > 0 ||
                               WorkOf(slot) != Work::Request;
        if (bMayYield && YieldsBefore(&slot, pYields)) {
            pYields = &slot;
        }
    }

    CIB* pResult = pFree;
    if (pResult != nullptr) {
        pResult->unSlotFlags |= HRLN_CIB_SLOT_IN_USE;
        pResult->tECB.unFlags |= HRLN_FLAG_SLOT_RESERVED;
    } else {
        if (pYields == nullptr) {
            return CIB_NO_SLOT;
        }
        static const char* const s_apstrWork[] = {"idle", "head", "stalled"};
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPCORE, "Drop %s CIB %p for a new connection\n",
                 s_apstrWork[static_cast<uint8_t>(WorkOf(*pYields))], static_cast<void*>(pYields));
        pResult = pYields;
        HRLN_HTTP_ClearFlag(pResult, HRLN_FLAG_DORMANT);
        HRLN_HTTP_SetFlag(pResult, HRLN_FLAG_SLOT_RESERVED);
        DropConnection(pResult);
        if (pResult->hSocket != nullptr) {
            // The owner only took note: the old connection must not live on in
            // the slot the new one gets.
            HRLN_CIB_CleanUp(pResult, 0);
        }
        HRLN_HTTP_ClearFlag(pResult, HRLN_FLAG_APP_OWNED | HRLN_FLAG_APP_CALL);
    }
    HRLN_CIB_g_unNextStart = (SlotIndex(pResult) + 1) % HRLN_CIB_MAX_CONNECTIONS;
    pResult->unLastActivity = unNow;
    ArmMaintenance();
    pResult->tECB.unFlags &= ~HRLN_FLAG_SLOT_RESERVED;
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HTTPCORE, "New HTTP connection: %p, Used Slot %tu\n", static_cast<void*>(pResult),
             static_cast<ptrdiff_t>(SlotIndex(pResult)));
    *a_ppConnId = pResult;
    return CIB_OK;
}

HRESULT32 CIB_Initialize(HRLN_CONNID a_pConnId)
{
    if (a_pConnId == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_HTTPCORE), " Null Parameter: a_ConnId\n");
    }
    if (!HRLN_g_bCibMgmtInitialized) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_HTTPCORE, "CIB Mgmt Not Initialized.\n");
        return CIB_NOT_INITIALIZED;
    }
    char* pBlock = HRLN_CIB_g_aBuffers[SlotIndex(a_pConnId)];
    // Written here rather than for every slot at the start: a slot no
    // connection took stays unbacked, like its buffers.
    a_pConnId->unFrontGuard = HRLN_CIB_FRONT_GUARD;
    a_pConnId->unBackGuard = HRLN_CIB_BACK_GUARD;
    a_pConnId->pECB = &a_pConnId->tECB;
    a_pConnId->hSocket = nullptr;
    a_pConnId->strReceiveBuffer = pBlock;
    a_pConnId->strHeaderBuffer = pBlock + HRLN_CIB_RECEIVE_BUFFER;
    a_pConnId->strStatusBuffer = a_pConnId->strHeaderBuffer + HRLN_MAX_HEADER_LEN;
    // Written only when not empty already: a buffer an HTTP/2 connection never
    // uses stays unbacked.
    for (char* strBuffer : {a_pConnId->strReceiveBuffer, a_pConnId->strHeaderBuffer, a_pConnId->strStatusBuffer}) {
        if (strBuffer[0] != '\0') {
            strBuffer[0] = '\0';
        }
    }
    a_pConnId->tWrite = HRLN_CIB_CALLBACK{};
    a_pConnId->tRead = HRLN_CIB_CALLBACK{};
    a_pConnId->tException = HRLN_CIB_CALLBACK{};
    a_pConnId->unFillCount = 0;
    a_pConnId->unReadStart = 0;
    a_pConnId->unWriteStart = 0;
    a_pConnId->unStreams = 0;
    a_pConnId->unLastActivity = Now();
    a_pConnId->unHeadStart = HRLN_CIB_HeadStartAt(a_pConnId->unLastActivity);
    a_pConnId->unSlotFlags &= ~(HRLN_CIB_SLOT_EXCEPTION_DELIVERED | HRLN_CIB_SLOT_CONTINUE_SENT | HRLN_CIB_SLOT_SENDS_FILES);
    a_pConnId->tOps = HRLN_CIB_g_Http.tConnOps;
    a_pConnId->tOps.fpSetSockCB = SetSockCB;
    a_pConnId->tOps.fpCleanUp = HRLN_CIB_CleanUp;
    a_pConnId->tOps.fpEnterCritical = HRLN_HTTP_EnterCritical;
    a_pConnId->tOps.fpLeaveCritical = HRLN_HTTP_LeaveCritical;
    a_pConnId->tOps.fpOrigSockCB = CoreSOCKCB;
    return CIB_OK;
}

HRESULT32 HRLN_CIB_CleanUp(HRLN_CONNID a_pConnId, uint32_t a_bKeepAlive)
{
    if (a_pConnId == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_HTTPCORE), " Null Parameter: a_ConnId\n");
    }
    if (!HRLN_g_bCibMgmtInitialized) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_HTTPCORE, "CIB Management not Initialized.\n");
        return CIB_NOT_INITIALIZED;
    }
    const bool bReserved = HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_SLOT_RESERVED) != 0;
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HTTPCORE, "HRLN_CIB_CleanUp: connid=%p, keep is %d\n", static_cast<void*>(a_pConnId),
             bReserved ? 1 : 0);
    if (a_pConnId->pECB != nullptr) {
        HRLN_CIB_g_Http.ResetRequest(a_pConnId->pECB, a_bKeepAlive);
    }
    if (a_bKeepAlive == 0) {
        if (a_pConnId->hSocket != nullptr) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HTTPCORE, "HRLN_CIB_CleanUp: connid=%p close socket %p\n",
                     static_cast<void*>(a_pConnId), static_cast<void*>(a_pConnId->hSocket));
            HRLN_CIB_g_Http.pSockIF->SocketClose(a_pConnId->hSocket);
        }
        a_pConnId->hSocket = nullptr;
        a_pConnId->unSlotFlags &= ~HRLN_CIB_SLOT_IN_USE;
        a_pConnId->pServer = nullptr;
    }
    if (bReserved) {
        a_pConnId->unSlotFlags |= HRLN_CIB_SLOT_IN_USE;
        a_pConnId->unLastActivity = Now();
    }
    a_pConnId->tWrite = HRLN_CIB_CALLBACK{};
    a_pConnId->tRead = HRLN_CIB_CALLBACK{};
    a_pConnId->tException = HRLN_CIB_CALLBACK{};
    a_pConnId->unFillCount = 0;
    a_pConnId->unChunkBytes = 0;
    if (a_pConnId->strStatusBuffer != nullptr) {
        // Request and response may hold credentials: nothing stays for the next user.
        if (a_pConnId->strStatusBuffer[0] != '\0') {
            a_pConnId->strStatusBuffer[0] = '\0';
        }
        // Only what was written since the last wipe: a kept-alive connection
        // pays for its own request, not for the whole buffers.
        const uint32_t unHeader = a_pConnId->unHeaderUsed < HRLN_MAX_HEADER_LEN ? a_pConnId->unHeaderUsed : HRLN_MAX_HEADER_LEN;
        const uint32_t unReceive =
            a_pConnId->unReceiveUsed < HRLN_CIB_RECEIVE_BUFFER ? a_pConnId->unReceiveUsed : HRLN_CIB_RECEIVE_BUFFER;
        HRLN_CIB_g_pMem->SecureMemset(a_pConnId->strHeaderBuffer, 0, unHeader);
        HRLN_CIB_g_pMem->SecureMemset(a_pConnId->strReceiveBuffer, 0, unReceive);
        a_pConnId->unHeaderUsed = 0;
        a_pConnId->unReceiveUsed = 0;
    }
    a_pConnId->unReadStart = 0;
    a_pConnId->unWriteStart = 0;
    a_pConnId->unHeadStart = 0;  // a kept-alive connection's next head starts with its first byte
    a_pConnId->tScan = HRLN_H1_SCAN{};
    a_pConnId->tChunk = HRLN_H1_CHUNK{};
    HRLN_CIB_FreeHeaders(a_pConnId);
    if (a_bKeepAlive != 0) {
        HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_WRITE, 0);
        HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_READ | HRLN_SOCK_EVENT_EXCEPT, 1);
    }
    return CIB_OK;
}

void HRLN_CIB_FreeHeaders(HRLN_CONNID a_pConnId)
{
    const HRLN_STRING_IF* pString = HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pString : nullptr;
    for (uint32_t i = 0; i < HRLN_CIB_MAX_RESPONSE_HEADERS && a_pConnId->unHeaderCount != 0; ++i) {
        const uint8_t byLasting = a_pConnId->abHeaderLasting[i];
        a_pConnId->abHeaderLasting[i] = 0;
        if (a_pConnId->apmstrHeaderNames[i] != nullptr) {
            if ((byLasting & HRLN_CIB_LASTING_NAME) == 0) {
                pString->Free(&a_pConnId->apmstrHeaderNames[i]);
            }
            a_pConnId->apmstrHeaderNames[i] = nullptr;
            --a_pConnId->unHeaderCount;
        }
        if (MSTR* pValue = a_pConnId->apmstrHeaderValues[i]) {
            if ((byLasting & HRLN_CIB_LASTING_VALUE) == 0) {
                HRLN_CIB_g_pMem->SecureMemset(pValue->strContent, 0, pValue->unLength);
                pString->Free(&a_pConnId->apmstrHeaderValues[i]);
            }
            a_pConnId->apmstrHeaderValues[i] = nullptr;
        }
    }
    if (a_pConnId->unHeaderCount != 0) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HTTPCORE, "Header count still nonzero (%zu) after cleaning up all elements!\n",
                 static_cast<size_t>(a_pConnId->unHeaderCount));
        a_pConnId->unHeaderCount = 0;
    }
}

HRESULT32 HRLN_HTTP_ChangeConnEvents(HRLN_CONNID a_pConnId, uint32_t a_unEvents, uint32_t a_bEnable)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    if (a_pConnId->pH2Stream != nullptr && a_pConnId->pECB != nullptr) {
        // A stream shares its connection's socket: its wishes go to the HTTP/2 connection.
        return a_pConnId->pECB->HTTP_EnableAsyncEvent(a_pConnId, a_unEvents, a_bEnable);
    }
    if (a_pConnId->hSocket == nullptr || HRLN_CIB_g_Http.pSockIF == nullptr) {
        return HRLN_RESULT(ST_FAILED, MODULE_HTTPCORE);
    }
    if (a_bEnable != 0) {
        return HRLN_RETAG(HRLN_CIB_g_Http.pSockIF->AddEvent(a_pConnId->hSocket, a_unEvents), MODULE_HTTPCORE);
    }
    if ((a_unEvents & HRLN_SOCK_EVENT_WRITE) != 0) {
        a_pConnId->unWriteStart = 0;
    }
    if ((a_unEvents & HRLN_SOCK_EVENT_READ) != 0) {
        a_pConnId->unReadStart = 0;
    }
    return HRLN_RETAG(HRLN_CIB_g_Http.pSockIF->ClearEvent(a_pConnId->hSocket, a_unEvents), MODULE_HTTPCORE);
}

HRESULT32 HRLN_CIB_EnableWriteEvents(HRLN_CONNID a_pConnId)
{
    return HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_WRITE | HRLN_SOCK_EVENT_EXCEPT, 1);
}

namespace {

HRESULT32 DeliverSocketEvent(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvent, HRLN_CONNID a_pConnId, uint16_t a_unLocalPort,
                             uint32_t a_unTlsInfo)
{
    const HRLN_CIB_HTTP& http = HRLN_CIB_g_Http;
    switch (a_unEvent) {
    case HRLN_SOCK_EVENT_READ:
    case HRLN_SOCK_EVENT_ACCEPT:
        return http.OnNewData(a_hSock, a_pConnId, a_unTlsInfo, a_unLocalPort, a_unEvent);
    case HRLN_SOCK_EVENT_WRITE:
        return http.OnReadyForWrite(a_hSock, a_pConnId);
    case HRLN_SOCK_EVENT_CLOSE:
    case HRLN_SOCK_EVENT_EXCEPT: {
        const HRESULT32 status = HRLN_RESULT(a_unEvent == HRLN_SOCK_EVENT_CLOSE ? ST_CONN_CLOSED : ST_PLATFORM, MODULE_NONE);
        return a_pConnId != nullptr ? http.PeerEnded(a_pConnId, status) : http.SocketClosed(a_hSock, HRLN_SOCK_EVENT_EXCEPT, nullptr);
    }
    case HRLN_SOCK_EVENT_RESERVED:
        return HRLN_RESULT(ST_OK, MODULE_CORE);
    default:
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE, "SocketCB: unknown Event\n");
        return HRLN_RESULT(ST_OK, MODULE_CORE);
    }
}

// Memory refused where no boundary of its own caught it: the connection may
// be half way through a step, so it ends (its owner told, as for a drop).
HRESULT32 EndRefusedConnection(HRLN_CONNID a_pConnId)
{
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, " Memory Error:allocation refused\n");
    if (a_pConnId != nullptr && InUse(*a_pConnId)) {
        DropConnection(a_pConnId);
        if (InUse(*a_pConnId) && a_pConnId->hSocket != nullptr) {
            HRLN_CIB_CleanUp(a_pConnId, 0);
        }
    }
    return HRLN_RESULT(ST_NO_MEMORY, MODULE_CORE);
}

}  // namespace

HRESULT32 HRLN_CIB_ConnectionGone(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    if (!HRLN_g_bCibMgmtInitialized || HRLN_CIB_g_Http.SocketClosed == nullptr) {
        return CIB_NOT_INITIALIZED;
    }
    HRLN_HTTP_EnterCritical();
    const HRESULT32 result = HRLN_CIB_g_Http.SocketClosed(a_pConnId->hSocket, HRLN_SOCK_EVENT_EXCEPT, a_pConnId);
    HRLN_HTTP_LeaveCritical();
    return HRLN_RETAG(result, MODULE_HTTPCORE);
}

// Every socket event of the core comes in here (HTTP/2 passes its own on to
// it), so this is the one place a stopping core refuses them.
HRESULT32 CoreSOCKCB(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvent, void* a_pConnId, uint16_t a_unLocalPort,
                     uint32_t a_unTlsInfo)
{
    const HRLN_CIB_HTTP& http = HRLN_CIB_g_Http;
    if (http.IsShuttingDown == nullptr || http.IsShuttingDown()) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_CORE), " Failed: INFO: Server is shutting down.\n");
    }
    auto* pConnId = static_cast<HRLN_CONNID>(a_pConnId);
    const EVENT_SCOPE event;
    HRLN_HTTP_EnterCritical();
    const HRESULT32 result = catchRefusedMemory([&] { return DeliverSocketEvent(a_hSock, a_unEvent, pConnId, a_unLocalPort, a_unTlsInfo); },
                                                [&] { return EndRefusedConnection(pConnId); });
    HRLN_HTTP_LeaveCritical();
    return HRLN_RETAG(result, MODULE_CORE);
}
