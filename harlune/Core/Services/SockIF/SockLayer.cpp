// The secure socket layer: entries over the platform sockets, the hand-off of
// TLS sockets to the "SSL" service, and the delivery of one socket event.
// What an entry sends is SockOutput.cpp's.
#include <cstring>
#include <new>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/SockIF/SockIFInternal.h"

namespace {

// Keeps a fixed array of socket entries and carries each one from reservation through its events
// to its close, for plain and TLS sockets alike. Plain events go straight to the owner's callback;
// events of an entry with a TLS block pass through the "SSL" service, which calls back into this
// layer to reach the owner, switch events or pause for output. A close may come from inside such a
// callback, so it is deferred while byNesting is raised or an asynchronous send is pending, and
// finished by whoever unwinds last. The requested mask holds what the owner wants, the active mask
// what is currently watched. HRLN_SL_Startup must run before a list is created.
constexpr HRESULT32 SL_OK = HRLN_RESULT(ST_OK, MODULE_SSL);
constexpr HRESULT32 SL_NOT_USED = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SSL);
constexpr HRESULT32 SL_DEFECT = HRLN_RESULT(ST_FAILED, MODULE_SSL);
// Answer of HRLN_SL_Close when the entry stays in use for now: the close is noted and carried out
// by a later event or callback.
constexpr HRESULT32 SL_DEFERRED = HRLN_RESULT(ST_IGNORED, MODULE_SSL);
constexpr HRESULT32 SL_PLATFORM = HRLN_RESULT(ST_PLATFORM, MODULE_SSL);
constexpr HRESULT32 SL_NO_ENTRY = HRLN_RESULT(ST_NO_MEMORY, MODULE_SSL);
constexpr HRESULT32 SL_NO_SSL = HRLN_RESULT(ST_NULL_PARAM, MODULE_SSL);

const char* const kStageNames[] = {"create", "set nonblocking", "bind", "listen", "illegal"};
const char* StageName(uint32_t a_unStage)
{
    // The names are indexed by the HRLNP_STAGE values, so their order must match. A stage beyond
    // HRLNP_STAGE_ILLEGAL is clamped to that last name instead of reading past the array.
    return kStageNames[a_unStage > HRLNP_STAGE_ILLEGAL ? HRLNP_STAGE_ILLEGAL : a_unStage];
}

}  // namespace

// Gives this layer its memory service. It is null before HRLN_SL_Startup and after
// HRLN_SL_Cleanup; list creation then fails for want of memory, and the buffer and list frees are
// skipped.
MCB* HRLN_SL_g_pMCB = nullptr;
const HRLN_SSL_IF* HRLN_SOCKIF_g_pSSL = nullptr;
const HRLN_SERVICE_DEP HRLN_SL_g_aServices[] = {HRLN_Dep("SSL", &HRLN_SOCKIF_g_pSSL)};

HRESULT32 HRLN_SL_CheckEntry(const HRLN_SL_Entry* a_pSocket)
{
    HRLN_GUARD_PTR(MODULE_SSL, a_pSocket);
    // A released entry keeps its place in the array, so a stale pointer to it still points at
    // valid memory while the list lives. This bit tells that the slot is free, but not that it has
    // since been given to another connection.
    if ((a_pSocket->unState & HRLN_SL_STATE_USED) == 0) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_SSL, "(a_pSocket->portSocket.fUsed == HRLN_FALSE) was TRUE:\n    Given socket is not used\n");
        return SL_NOT_USED;
    }
    return SL_OK;
}

// A connection's buffer wiped before it goes back (requests may carry
// credentials, answers tokens and user data), and its bounds cleared.
void HRLN_SL_WipeAndFree(char*& a_pBuffer, uint32_t& a_unStart, uint32_t& a_unEnd)
{
    if (a_pBuffer != nullptr && HRLN_SL_g_pMCB != nullptr && HRLN_SL_g_pMCB->pMem != nullptr) {
        // Wipes from the start of the buffer and not from a_unStart, because bytes already
        // consumed are still in memory. The bounds must still be intact here; they are reset
        // below.
        HRLN_SL_g_pMCB->pMem->SecureMemset(a_pBuffer, 0, a_unEnd);
        HRLN_SL_g_pMCB->pMem->Free(a_pBuffer);
    }
    a_pBuffer = nullptr;
    a_unStart = 0;
    a_unEnd = 0;
}

void HRLN_SL_FreeHeld(HRLN_SL_Entry* a_pEntry)
{
    HRLN_SL_WipeAndFree(a_pEntry->pHeld, a_pEntry->unHeldStart, a_pEntry->unHeldEnd);
}

// A fresh entry keeps only its place in the list.
void HRLN_SL_ReleaseEntry(HRLN_SL_Entry* a_pEntry)
{
    // Both buffers have to go before the entry is overwritten, or their pointers would be lost.
    // The raw socket and the TLS block are not closed here: a caller that owns them must do that
    // itself. Of the state bits just HRLN_SL_STATE_LAST survives, so an entry that was used, open
    // and last ends up as last alone.
    HRLN_SL_FreeHeld(a_pEntry);
    HRLN_SL_FreeOut(a_pEntry);
    HRLN_SL_List* pList = a_pEntry->pList;
    const uint32_t unLast = a_pEntry->unState & HRLN_SL_STATE_LAST;
    *a_pEntry = HRLN_SL_Entry{};
    a_pEntry->pSelf = a_pEntry;
    a_pEntry->hRaw = HRLN_SOCK_INVALID_SOCKET;
    a_pEntry->pList = pList;
    a_pEntry->unState = unLast;
}

bool HRLN_SL_IsTlsWithBlock(const HRLN_SL_Entry* a_pEntry)
{
    return (a_pEntry->unMaskFlags & HRLN_SL_FLAG_TLS) != 0 && a_pEntry->pTlsBlock != nullptr;
}

namespace {

HRESULT32 ReserveEntry(HRLN_SL_List* a_pList, HRLN_SL_Entry** a_ppEntry)
{
    *a_ppEntry = nullptr;
    HRLN_SL_Entry* pOldestLinger = nullptr;
    // Takes the first free slot. While passing the used ones it remembers the lingering entry that
    // has waited longest, as a fallback for a full list.
    for (uint32_t i = 0; i < a_pList->unCount; ++i) {
        HRLN_SL_Entry* pEntry = &a_pList->pEntries[i];
        if ((pEntry->unState & HRLN_SL_STATE_USED) != 0) {
            // The signed difference keeps the age comparison right when the clock value wraps:
            // 0xFFFFFFF0 minus 0x00000010 is 0xFFFFFFE0, which is -32 as a signed number, so the
            // first counts as older. This holds while the two times lie less than half the 32-bit
            // range apart.
            if (HRLN_SL_Lingering(pEntry) &&
                (pOldestLinger == nullptr || static_cast<int32_t>(pEntry->unOutSince - pOldestLinger->unOutSince) < 0)) {
                pOldestLinger = pEntry;
            }
            continue;
        }
        // Resets whatever an earlier use left behind. It clears the used bit as well, so the bit
        // must be set after this call.
        HRLN_SL_ReleaseEntry(pEntry);
        pEntry->unState |= HRLN_SL_STATE_USED;
        *a_ppEntry = pEntry;
        return SL_OK;
    }
    if (pOldestLinger != nullptr) {
        // A lingering close is a courtesy: a new connection needs the entry more.
        HRLN_SL_FinishLinger(pOldestLinger);
        // The second scan finds a slot because finishing the linger gives the entry back; were it
        // still used and lingering, the same entry would be picked again.
        return ReserveEntry(a_pList, a_ppEntry);
    }
    HRLN_FAIL(HRLN_LVL_ERROR, SL_NO_ENTRY, " Failed: No more free entries in given list\n");
}

// An entry for a new socket, once the TLS service took its configuration.
HRESULT32 ReserveForCreate(HRLN_SL_List* a_pList, HRESULT32 a_tlsResult, const char* a_strTlsFailure, HRLN_SL_Entry** a_ppEntry)
{
    // a_tlsResult is worked out by the caller before this call, so a refused configuration costs
    // neither an entry nor a raw socket.
    if (HRLN_IS_ERROR(a_tlsResult)) {
        HRLN_FAIL(HRLN_LVL_ERROR, a_tlsResult, "%s", a_strTlsFailure);
    }
    const HRESULT32 result = ReserveEntry(a_pList, a_ppEntry);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Cannot reserve another entry\n");
    }
    return result;
}

void CopyTlsConfig(HRLN_SL_Entry* a_pEntry, const void* a_pTlsConfig, uint32_t a_unBytes, uint32_t a_unPresent)
{
    // Cleared first because a_unBytes may be smaller than the buffer; the rest must not hold old
    // bytes. a_unBytes must not exceed the size of abyTlsConfig. Without a configuration the
    // present mark is 0 whatever the caller passed.
    std::memset(a_pEntry->abyTlsConfig, 0, sizeof(a_pEntry->abyTlsConfig));
    if (a_pTlsConfig != nullptr) {
        std::memcpy(a_pEntry->abyTlsConfig, a_pTlsConfig, a_unBytes);
    }
    a_pEntry->unTlsConfigPresent = a_pTlsConfig != nullptr ? a_unPresent : 0;
}

// ---- callbacks of the "SSL" service ----------------------------------------------------------
HRESULT32 HRLN_StartAsyncSendCB(HRLN_SL_Entry* a_pEntry)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    if (a_pEntry->pList == nullptr) {
        return SL_DEFECT;
    }
    // While output is pending the socket is watched for writing and not for reading. The requested
    // mask is left alone, so HRLN_StopAsyncSendCB can restore from it what the owner wants,
    // including changes made in the meantime.
    HRLN_SL_SetActive(a_pEntry, (HRLN_SL_Active(a_pEntry) & ~HRLN_SOCK_EVENT_READ) | HRLN_SOCK_EVENT_WRITE);
    // Tested before the flag is set below, so repeated start calls during one pending send report
    // the wait just once.
    if ((a_pEntry->unMaskFlags & HRLN_SL_FLAG_ASYNC_SEND) == 0) {
        HRLN_SL_OutputWaits(a_pEntry, true);  // the library took a record it could not send whole
    }
    a_pEntry->unMaskFlags |= HRLN_SL_FLAG_ASYNC_SEND;
    return SL_OK;
}

HRESULT32 HRLN_StopAsyncSendCB(HRLN_SL_Entry* a_pEntry)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    // Must be cleared before the close below, since CanCloseNow refuses while it is set.
    a_pEntry->unMaskFlags &= ~HRLN_SL_FLAG_ASYNC_SEND;
    HRLN_SL_SetActive(a_pEntry, HRLN_SL_Requested(a_pEntry));
    // An empty requested mask means the owner wants no more events, as after a deferred close.
    // When the service calls this from within TlsEvent, byNesting is still raised, so
    // HRLN_SL_Close only defers again and the code after TlsEvent finishes the job.
    if ((a_pEntry->unMaskFlags & HRLN_SL_FLAG_CLOSE_DEFERRED) != 0 || HRLN_SL_Requested(a_pEntry) == 0) {
        return HRLN_SL_Close(a_pEntry);
    }
    return SL_OK;
}

HRESULT32 HRLN_ModifyEventCB(HRLN_SL_Entry* a_pEntry, uint32_t a_bNeedRead)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    // The need is remembered even if it cannot be applied now, because the owner has reading
    // switched off or a send is pending. HRLN_SL_AddEvent looks at this flag when reading is
    // requested later.
    if (a_bNeedRead != 0) {
        a_pEntry->unMaskFlags |= HRLN_SL_FLAG_READ_NEEDED;
    } else {
        a_pEntry->unMaskFlags &= ~HRLN_SL_FLAG_READ_NEEDED;
    }
    const uint32_t unActive = HRLN_SL_Active(a_pEntry);
    // Applies the change at once only if the owner wants to read and no send is pending. With READ
    // active, a need adds FORCED_READ beside it; when the need ends, FORCED_READ is taken away and
    // READ stays or is switched back on.
    if ((HRLN_SL_Requested(a_pEntry) & HRLN_SOCK_EVENT_READ) != 0 && (a_pEntry->unMaskFlags & HRLN_SL_FLAG_ASYNC_SEND) == 0) {
        if (a_bNeedRead != 0) {
            HRLN_SL_SetActive(a_pEntry, unActive | HRLN_SOCK_EVENT_FORCED_READ);
            return SL_OK;
        }
        if ((unActive & HRLN_SOCK_EVENT_READ) == 0) {
            HRLN_LOG(HRLN_LVL_DEBUG, MODULE_SSL, "HRLN_ModifyEventCB: NEED TO ACTIVATE READ EVENT\n");
            HRLN_SL_SetActive(a_pEntry, unActive | HRLN_SOCK_EVENT_READ);
        }
    }
    if (a_bNeedRead == 0) {
        HRLN_SL_SetActive(a_pEntry, HRLN_SL_Active(a_pEntry) & ~HRLN_SOCK_EVENT_FORCED_READ);
    }
    return SL_OK;
}

HRESULT32 HRLN_CloseRequestCB(HRLN_SL_Entry* a_pEntry, uint32_t a_bListFlag)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    // Only marks the wish; nothing is closed here, so the service can call this while it is still
    // working on the connection. The optional list flag is added atomically and keeps other
    // pending interrupt reasons.
    a_pEntry->unState |= HRLN_SL_STATE_CLOSE_REQUESTED;
    if (a_bListFlag != 0 && a_pEntry->pList != nullptr) {
        a_pEntry->pList->unInterrupt.fetch_or(HRLN_SOCKS_INTERRUPT_CLOSING);
    }
    return SL_OK;
}

// The owner's events from the "SSL" service. A failed answer makes the
// service close the connection: what the owner sent before goes to the
// library first, or its close_notify would overtake it.
HRESULT32 TlsOwnerEvent(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent, void* a_pCookie, uint16_t a_unLocalPort, uint32_t a_unProtocol)
{
    if (a_pEntry->pfnSockCB == nullptr) {
        return SL_OK;  // the owner closed: its close waits for the output
    }
    const HRESULT32 answer = a_pEntry->pfnSockCB(a_pEntry, a_unEvent, a_pCookie, a_unLocalPort, a_unProtocol);
    // The owner may have closed the entry inside its callback, so the state is checked again
    // before the output or the TLS block is touched.
    if ((a_pEntry->unState & HRLN_SL_STATE_USED) == 0 || !HRLN_SL_IsTlsWithBlock(a_pEntry)) {
        return answer;
    }
    if (HRLN_IS_ERROR(answer)) {
        HRLN_SL_DrainOut(a_pEntry);
    } else if (a_unEvent == HRLN_SOCK_EVENT_READ && a_pEntry->pfnSockCB == nullptr &&
               (a_pEntry->unMaskFlags & (HRLN_SL_FLAG_CLOSE_DEFERRED | HRLN_SL_FLAG_ASYNC_SEND)) == HRLN_SL_FLAG_CLOSE_DEFERRED &&
               HRLN_SL_OutBytes(a_pEntry) == 0) {
        // The owner closed while reading and the library has all it wrote:
        // the close_notify follows now, so that on a new connection it leaves
        // in one send with the answer. The service is inside its callback, so
        // it only marks the block and lets go of it when it is done.
        void* pBlock = a_pEntry->pTlsBlock;
        // A local copy of the pointer is passed, so the entry keeps its own pTlsBlock.
        // HRLN_SL_Close needs it later to delete the block for good once the nesting is gone.
        HRLN_SOCKIF_g_pSSL->DeleteSSLConnCtx(&pBlock);
    }
    return answer;
}

// Makes the TLS block of an accepted or connected socket.
HRESULT32 CreateTlsBlock(HRLN_SL_Entry* a_pEntry)
{
    if (HRLN_SOCKIF_g_pSSL == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, SL_NO_SSL, " Null Parameter: HRLN_SOCKIF_g_pSSL\n");
    }
    void* pBlock = nullptr;
    // The entry itself is handed over as the handle that the callbacks get back. The configuration
    // is passed just when it was marked present: entries from HRLN_SL_Accept can have one, while
    // those from HRLN_SL_ClientCreate pass null here.
    const HRESULT32 result = HRLN_SOCKIF_g_pSSL->CreateSSLConnCtx(
        a_pEntry->hRaw, TlsOwnerEvent, HRLN_StartAsyncSendCB, HRLN_StopAsyncSendCB, HRLN_ModifyEventCB,
        HRLN_CloseRequestCB, a_pEntry->pCookie, a_pEntry->unLocalPort, a_pEntry, 0,
        a_pEntry->unTlsConfigPresent != 0 ? a_pEntry->abyTlsConfig : nullptr, &pBlock);
    // A success without a block also counts as a failure; otherwise the entry would be marked as
    // TLS but be treated as having no block to send or receive through.
    if (HRLN_IS_ERROR(result) || pBlock == nullptr) {
        return HRLN_IS_ERROR(result) ? HRLN_SL_ToLayer(result) : HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SSL);
    }
    a_pEntry->pTlsBlock = pBlock;
    return SL_OK;
}

// Calls the "SSL" service's socket callback with the nesting count raised.
HRESULT32 TlsEvent(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent)
{
    // While the count is raised, a close from inside the callback is only noted, so the entry and
    // its block outlast the call. Whoever calls this method has to check afterwards for
    // HRLN_SL_FLAG_CLOSE_DEFERRED and carry out the close.
    ++a_pEntry->byNesting;
    const HRESULT32 answer =
        HRLN_SOCKIF_g_pSSL->SOCKCB(a_pEntry, a_unEvent, a_pEntry->pTlsBlock, HRLN_SL_Requested(a_pEntry));
    --a_pEntry->byNesting;
    return answer;
}

bool CanCloseNow(const HRLN_SL_Entry* a_pEntry)
{
    // Both conditions matter: a raised count means a caller further up the stack still uses the
    // entry, and a pending send means the TLS service still has records to write.
    return a_pEntry->byNesting == 0 && (a_pEntry->unMaskFlags & HRLN_SL_FLAG_ASYNC_SEND) == 0;
}

HRESULT32 UserEvent(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent)
{
    // No callback means that the owner has already closed, so an event arriving afterwards is
    // taken as another chance to finish the close.
    if (a_pEntry->pfnSockCB == nullptr) {
        HRLN_SL_Close(a_pEntry);
        return SL_OK;
    }
    return a_pEntry->pfnSockCB(a_pEntry, a_unEvent, a_pEntry->pCookie, a_pEntry->unLocalPort,
                               (a_pEntry->unMaskFlags & HRLN_SL_FLAG_TLS) != 0 ? 1 : 0);
}

// An event of a TLS socket goes to the "SSL" service, which calls the user
// with the plain events; a TLS failure closes the entry.
HRESULT32 TlsGroupEvent(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent)
{
    const HRESULT32 answer = TlsEvent(a_pEntry, a_unEvent);
    if (HRLN_IS_ERROR(answer)) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_SSL, "SSL reports a problem\n");
        // Cleared because the failed connection will send nothing more; left set, it would make
        // the HRLN_SL_Close below defer the close instead of releasing the entry.
        a_pEntry->unMaskFlags &= ~HRLN_SL_FLAG_ASYNC_SEND;
        if (a_pEntry->pfnSockCB != nullptr && (a_pEntry->unState & HRLN_SL_STATE_USED) != 0) {
            // The owner learns of the end before the entry goes (a failure that
            // waits for the peer's close_notify has not told it): a connection
            // of its still naming the entry would close the next one given it.
            ++a_pEntry->byNesting;
            UserEvent(a_pEntry, HRLN_SOCK_EVENT_CLOSE);
            --a_pEntry->byNesting;
        }
        HRLN_SL_Close(a_pEntry);
        return answer;
    }
    // Read after TlsEvent, because the owner may have closed during that call.
    const bool bDeferred = (a_pEntry->unMaskFlags & HRLN_SL_FLAG_CLOSE_DEFERRED) != 0;
    if (HRLN_HAS_STATUS(answer, ST_HANDLED)) {
        // ST_HANDLED ends the pending send as far as this entry is concerned, so that a deferred
        // close can go through now.
        a_pEntry->unMaskFlags &= ~HRLN_SL_FLAG_ASYNC_SEND;
        if (bDeferred) {
            HRLN_SL_Close(a_pEntry);
        }
        return answer;
    }
    if (bDeferred && CanCloseNow(a_pEntry)) {
        HRLN_SL_Close(a_pEntry);
        // Replaces the service's own answer because the entry has been closed by this method.
        return HRLN_RESULT(ST_HANDLED, MODULE_SSL);
    }
    return answer;
}

// Bytes the owner gave back on a TLS socket were decrypted already: they reach
// the owner as a read event, as on a plain socket. The TLS service would only
// look for a new record, find none and leave them waiting for the peer.
HRESULT32 HeldTlsEvent(HRLN_SL_Entry* a_pEntry)
{
    // Raised as in TlsEvent, so a close by the owner while it reads the held bytes is put off
    // until the callback has returned; the test below then carries it out.
    ++a_pEntry->byNesting;
    const HRESULT32 answer = UserEvent(a_pEntry, HRLN_SOCK_EVENT_READ);
    --a_pEntry->byNesting;
    if ((a_pEntry->unMaskFlags & HRLN_SL_FLAG_CLOSE_DEFERRED) != 0 && CanCloseNow(a_pEntry)) {
        HRLN_SL_Close(a_pEntry);
    }
    return answer;
}

}  // namespace

const HRLN_SSL_IF* HRLN_SL_SSL()
{
    return HRLN_SOCKIF_g_pSSL;
}

HRESULT32 HRLN_SL_Startup(MCB* a_pMCB)
{
    // Stored before the steps that can fail, so HRLN_SL_Cleanup has the MCB even after a partial
    // start.
    HRLN_SL_g_pMCB = a_pMCB;
    if (HRLN_IS_ERROR(HRLNP_SocketSystemInit())) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SSL, "(nRetVal != 0) was TRUE:\n    Initializing socket system failed\n");
        return SL_PLATFORM;
    }
    HRESULT32 result = HRLN_SCKSRV_Init(sizeof(HRLN_SL_Entry));
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Initializing SCKSRV failed\n");
    }
    // Comes before the lookup, which asks for a service of this same name and fills
    // HRLN_SOCKIF_g_pSSL.
    result = HRLN_SSL_InitService("SSL", a_pMCB, 0);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: SSL Service Initialization error");
    }
    // The platform's early-shutdown hook does nothing, so nothing is
    // registered for early shutdown.
    result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_SL_g_aServices);
    return HRLN_IS_ERROR(result) ? result : SL_OK;
}

HRESULT32 HRLN_SL_Cleanup()
{
    HRLN_SCKSRV_Cleanup();
    // Gives back the "SSL" reference while the MCB is still known. Lists have to be deleted before
    // this point, because closing a TLS entry calls that service.
    HRLN_SVC_FreeAll(HRLN_SL_g_pMCB, HRLN_SL_g_aServices);
    HRLN_SL_g_pMCB = nullptr;
    if (HRLN_IS_ERROR(HRLNP_SocketSystemExit())) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SSL, "(iRet != 0) was TRUE:\n    Cleanup of socket system failed\n");
        return SL_PLATFORM;
    }
    return SL_OK;
}

HRESULT32 HRLN_SL_ListCreate(uint32_t a_unCount, HRLN_SOCKS_SocketList* a_pOwner, HRLN_SL_List** a_ppList)
{
    HRLN_GUARD_PTR(MODULE_SSL, a_ppList);
    HRLN_GUARD_SCALAR(MODULE_SSL, a_unCount);
    *a_ppList = nullptr;
    const HRLN_MEM_IF* pMem = HRLN_SL_g_pMCB != nullptr ? HRLN_SL_g_pMCB->pMem : nullptr;
    // The list header and its entries share one block, with the entries directly behind the
    // header. A single Free therefore releases both, and pEntries must never be freed on its own.
    void* pBlock = pMem != nullptr ? pMem->NewZeroed(sizeof(HRLN_SL_List) + a_unCount * sizeof(HRLN_SL_Entry)) : nullptr;
    if (pBlock == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_SSL, "pList");
    }
    auto* pList = new (pBlock) HRLN_SL_List{};
    pList->unCount = a_unCount;
    pList->pOwner = a_pOwner;
    pList->pEntries = reinterpret_cast<HRLN_SL_Entry*>(static_cast<uint8_t*>(pBlock) + sizeof(HRLN_SL_List));
    for (uint32_t i = 0; i < a_unCount; ++i) {
        HRLN_SL_Entry* pEntry = new (&pList->pEntries[i]) HRLN_SL_Entry{};
        // Set before HRLN_SL_ReleaseEntry, which reads pList from the entry and writes it back
        // after the reset.
        pEntry->pList = pList;
        HRLN_SL_ReleaseEntry(pEntry);
    }
    // Needs at least one entry, since a count of zero would wrap the index. The mark is set after
    // the loop and survives later releases of the entry, so the end of the array stays
    // recognisable.
    pList->pEntries[a_unCount - 1].unState |= HRLN_SL_STATE_LAST;
    // No wake-up socket on this platform: an interruption waits for the round.
    pList->hSigSender = HRLN_SOCK_INVALID_SOCKET;
    pList->hSigReceiver = HRLN_SOCK_INVALID_SOCKET;
    *a_ppList = pList;
    return SL_OK;
}

HRESULT32 HRLN_SL_ListDelete(HRLN_SL_List** a_ppList)
{
    HRLN_GUARD_PTR(MODULE_SSL, a_ppList);
    HRLN_SL_List* pList = *a_ppList;
    HRLN_GUARD_PTR(MODULE_SSL, pList);
    // Set first, so that HRLN_SL_Stopping already answers true while the entries below are being
    // closed.
    HRLN_SL_InterruptLoop(pList, HRLN_SOCKS_INTERRUPT_SHUTDOWN);
    for (uint32_t i = 0; i < pList->unCount; ++i) {
        HRLN_SL_Entry* pEntry = &pList->pEntries[i];
        if (HRLN_SL_IsOpen(pEntry)) {
            HRLN_SL_Close(pEntry);
        }
    }
    // The list was built with placement new, so its destructor is called by hand before the raw
    // block goes back to the memory service.
    pList->~HRLN_SL_List();
    if (HRLN_SL_g_pMCB != nullptr && HRLN_SL_g_pMCB->pMem != nullptr) {
        HRLN_SL_g_pMCB->pMem->Free(pList);
    }
    *a_ppList = nullptr;
    return SL_OK;
}

HRESULT32 HRLN_SL_ServerCreate(HRLN_SL_List* a_pList, uint32_t a_unSocketType, const HRLN_SOCKADDR* a_pAddress,
                               uint16_t a_unPort, HRLN_SL_PFN_SOCKCB a_pfnSockCB, void* a_pCookie, uint32_t a_unFlags,
                               const void* a_pTlsConfig, HRLN_SL_Entry** a_ppEntry)
{
    HRLN_GUARD_PTR(MODULE_SSL, a_ppEntry);
    *a_ppEntry = nullptr;
    HRLN_GUARD_PTR(MODULE_SSL, a_pAddress);
    HRLN_GUARD_FN(MODULE_SSL, a_pfnSockCB);
    HRLN_GUARD_PTR(MODULE_SSL, a_pList);
    // Until the TLS service is built its placeholder refuses the configuration,
    // so a TLS listener never opens.
    const bool bTls = a_pTlsConfig != nullptr && (a_unFlags & HRLN_SOCKS_FLAG_TLS) != 0;
    HRLN_SL_Entry* pEntry = nullptr;
    // The service checks the configuration before an entry is reserved. A TLS listener without an
    // "SSL" service fails here with SL_NO_SSL, so it never falls back to accepting plain
    // connections.
    HRESULT32 result = ReserveForCreate(
        a_pList, bTls ? (HRLN_SOCKIF_g_pSSL != nullptr ? HRLN_SOCKIF_g_pSSL->ServerConfig(a_pTlsConfig, a_unPort, a_pAddress) : SL_NO_SSL) : SL_OK,
        " Failed: SSL Server Configuration\n", &pEntry);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The platform call gets a copy, so the caller's address stays unchanged. The copy is kept in
    // the entry as that call left it, for HRLN_SL_ReopenListener.
    HRLN_SOCKADDR address = *a_pAddress;
    HRLN_SOCKET hRaw = HRLN_SOCK_INVALID_SOCKET;
    uint32_t unStage = HRLNP_STAGE_CREATE;
    result = HRLNP_ServerSocketCreateInternal(a_unSocketType, &address, a_unPort, &hRaw, &unStage);
    if (HRLN_IS_ERROR(result)) {
        // No raw socket came out of the failed call, so giving back the entry is all the undoing
        // that is needed.
        HRLN_SL_ReleaseEntry(pEntry);
        HRLN_FAIL(HRLN_LVL_ERROR, SL_PLATFORM, "Server Socket Creation on port %d failed at %s.\n", a_unPort,
                     StageName(unStage));
    }
    pEntry->tAddress = address;
    pEntry->unState |= HRLN_SL_STATE_LISTENER | (a_unSocketType == HRLN_SOCK_DGRAM ? HRLN_SL_STATE_DATAGRAM : 0u);
    HRLN_SL_SetRequested(pEntry, HRLN_SOCK_MASK_SERVER);
    HRLN_SL_SetActive(pEntry, HRLN_SOCK_MASK_SERVER);
    pEntry->unMaskFlags |= ((a_unFlags & HRLN_SOCKS_FLAG_USER) != 0 ? HRLN_SL_FLAG_USER : 0) |
                           ((a_unFlags & HRLN_SOCKS_FLAG_TLS) != 0 ? HRLN_SL_FLAG_TLS : 0);
    pEntry->pfnSockCB = a_pfnSockCB;
    pEntry->pCookie = a_pCookie;
    pEntry->unLocalPort = a_unPort;
    pEntry->hRaw = hRaw;
    CopyTlsConfig(pEntry, a_pTlsConfig, HRLN_SSL_CONFIG_SIZE, 1);
    // Set last, when the raw socket, the callback and both event masks are in place.
    pEntry->unState |= HRLN_SL_STATE_OPEN;
    *a_ppEntry = pEntry;
    return SL_OK;
}

HRESULT32 HRLN_SL_ClientCreate(HRLN_SL_List* a_pList, uint32_t a_unSocketType, uint16_t a_unLocalPort,
                               uint16_t a_unRemotePort, const HRLN_SOCKADDR* a_psaRemoteAddress, uint32_t a_unFlags,
                               const void* a_pTlsConfig, HRLN_SL_PFN_SOCKCB a_pfnSockCB, void* a_pCookie,
                               HRLN_SL_Entry** a_ppEntry)
{
    HRLN_GUARD_PTR(MODULE_SSL, a_ppEntry);
    *a_ppEntry = nullptr;
    HRLN_GUARD_PTR(MODULE_SSL, a_psaRemoteAddress);
    HRLN_GUARD_FN(MODULE_SSL, a_pfnSockCB);
    HRLN_GUARD_PTR(MODULE_SSL, a_pList);
    const bool bTls = a_unFlags != 0 && a_pTlsConfig != nullptr;
    HRLN_SL_Entry* pEntry = nullptr;
    HRESULT32 result = ReserveForCreate(
        a_pList, bTls ? (HRLN_SOCKIF_g_pSSL != nullptr ? HRLN_SOCKIF_g_pSSL->ClientConfig(a_pTlsConfig, a_unSocketType, a_pTlsConfig) : SL_NO_SSL) : SL_OK,
        " Failed: SSL Client Configuration\n", &pEntry);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_SOCKET hRaw = HRLN_SOCK_INVALID_SOCKET;
    uint32_t unStage = HRLNP_STAGE_CREATE;
    result = HRLNP_ClientSocketCreate(a_unSocketType, a_unLocalPort, a_unRemotePort, a_psaRemoteAddress, &hRaw, &unStage);
    if (HRLN_IS_ERROR(result)) {
        HRLN_SL_ReleaseEntry(pEntry);
        HRLN_FAIL(HRLN_LVL_ERROR, SL_PLATFORM, "Client Socket Creation on port %d failed at %s.\n", a_unLocalPort,
                     StageName(unStage));
    }
    pEntry->tAddress = *a_psaRemoteAddress;
    // The remote port arrives as a separate argument and is written into the stored address, so
    // tAddress names the full peer.
    SOCK_SetPortToSockaddr(&pEntry->tAddress, a_unRemotePort);
    pEntry->unState |= a_unSocketType == HRLN_SOCK_DGRAM ? HRLN_SL_STATE_DATAGRAM : 0u;
    HRLN_SL_SetRequested(pEntry, HRLN_SOCK_MASK_CLIENT);
    HRLN_SL_SetActive(pEntry, HRLN_SOCK_MASK_CLIENT);
    pEntry->unMaskFlags |= (a_unFlags & HRLN_SOCKS_FLAG_USER) != 0 ? HRLN_SL_FLAG_TLS : 0;
    pEntry->pfnSockCB = a_pfnSockCB;
    pEntry->pCookie = a_pCookie;
    pEntry->unLocalPort = a_unLocalPort;
    pEntry->hRaw = hRaw;
    // The present mark is 0, so although these bytes are stored, CreateTlsBlock passes no
    // configuration for a client. The block itself is made when the connect event arrives, not
    // here.
    CopyTlsConfig(pEntry, a_pTlsConfig, 12, 0);
    pEntry->unState |= HRLN_SL_STATE_OPEN;
    *a_ppEntry = pEntry;
    // Plain success is translated to this layer's module; another success status of the platform
    // call reaches the caller unchanged.
    return result == HRLN_RESULT(ST_OK, MODULE_SOCKET) ? SL_OK : result;
}

HRESULT32 HRLN_SL_Accept(HRLN_SL_List* a_pList, HRLN_SL_Entry* a_pListener, void* a_pCookie, uint16_t* a_punPort,
                         HRLN_SOCKADDR* a_pPeerAddress, HRLN_SL_Entry** a_ppEntry)
{
    HRLN_GUARD_PTR(MODULE_SSL, a_ppEntry);
    *a_ppEntry = nullptr;
    HRESULT32 result = HRLN_SL_CheckEntry(a_pListener);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Cannot find SL listening socket\n");
    }
    // A null list means that the new entry is taken from the listener's own list.
    HRLN_SL_List* pList = a_pList != nullptr ? a_pList : a_pListener->pList;
    HRLN_SOCKADDR peer{};
    uint16_t unPort = 0;
    HRLN_SOCKET hRaw = HRLN_SOCK_INVALID_SOCKET;
    result = SOCK_SocketAccept(a_pListener->hRaw, &unPort, &peer, &hRaw);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Accept on socket failed\n");
    }
    HRLN_SL_Entry* pEntry = nullptr;
    // The connection is accepted before an entry is sought, so on a full list the raw socket has
    // to be closed here or it would leak. ReserveEntry may end a lingering connection to make
    // room.
    if (HRLN_IS_ERROR(ReserveEntry(pList, &pEntry))) {
        SOCK_SocketClose(hRaw);
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SSL, "Cannot reserve another entry\n");
        return SL_NO_ENTRY;
    }
    pEntry->tAddress = peer;
    pEntry->pCookie = a_pCookie;
    // The new connection starts with the listener's callback, local port and TLS configuration,
    // but with the cookie given by the caller.
    pEntry->pfnSockCB = a_pListener->pfnSockCB;
    pEntry->unLocalPort = a_pListener->unLocalPort;
    pEntry->unMaskFlags |= a_pListener->unMaskFlags & HRLN_SL_FLAG_USER;
    CopyTlsConfig(pEntry, a_pListener->unTlsConfigPresent != 0 ? a_pListener->abyTlsConfig : nullptr,
                  HRLN_SSL_CONFIG_SIZE, 1);
    // Both the requested mask and the raw socket are set before CreateTlsBlock, which passes hRaw
    // to the service; HRLN_ModifyEventCB would also read the mask.
    HRLN_SL_SetRequested(pEntry, HRLN_SOCK_MASK_SERVER);
    pEntry->hRaw = hRaw;
    if ((a_pListener->unMaskFlags & HRLN_SL_FLAG_TLS) != 0) {
        pEntry->unMaskFlags |= HRLN_SL_FLAG_TLS;
        result = CreateTlsBlock(pEntry);
        if (HRLN_IS_ERROR(result)) {
            // HRLN_SL_ReleaseEntry does not close the socket, so it is done here first, through
            // the local handle.
            SOCK_SocketClose(hRaw);
            HRLN_SL_ReleaseEntry(pEntry);
            HRLN_FAIL(HRLN_LVL_ERROR, result, "Cannot create SSL context!\n");
        }
        HRLN_SL_SetActive(pEntry, HRLN_SL_Requested(pEntry));
    } else {
        HRLN_SL_SetActive(pEntry, HRLN_SOCK_MASK_SERVER);
    }
    pEntry->unState |= HRLN_SL_STATE_OPEN | HRLN_SL_STATE_ACCEPTED;
    if (a_punPort != nullptr) {
        *a_punPort = unPort;
    }
    if (a_pPeerAddress != nullptr) {
        *a_pPeerAddress = peer;
    }
    *a_ppEntry = pEntry;
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_SSL, "HRLN_SL_Accept: accepted new entry %p, raw is %p\n", static_cast<void*>(pEntry),
             reinterpret_cast<void*>(static_cast<intptr_t>(hRaw)));
    return SL_OK;
}

HRESULT32 HRLN_SL_Close(HRLN_SL_Entry* a_pEntry)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    if (HRLN_SL_Lingering(a_pEntry)) {
        // A second close (the list goes) does not wait for the linger.
        HRLN_SL_FinishLinger(a_pEntry);
        return SL_OK;
    }
    const auto pvRaw = reinterpret_cast<void*>(static_cast<intptr_t>(a_pEntry->hRaw));
    // Draining first can empty the output, so the test below may find that the close need not be
    // deferred at all.
    if (HRLN_SL_IsTlsWithBlock(a_pEntry) && HRLN_SL_OutBytes(a_pEntry) != 0) {
        // Held bytes go to the library before its close_notify; while they or
        // their records wait for the socket the close is deferred.
        HRLN_SL_DrainOut(a_pEntry);
    }
    if (!CanCloseNow(a_pEntry)) {
        // From here on the owner is not called again, even though the entry lives on. Clearing the
        // requested mask also lets HRLN_StopAsyncSendCB recognise the close and finish it.
        a_pEntry->pfnSockCB = nullptr;
        HRLN_SL_SetRequested(a_pEntry, 0);
        a_pEntry->unMaskFlags |= HRLN_SL_FLAG_CLOSE_DEFERRED;
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_SSL, "SL_Close: deferring close of entry %p, raw is %p\n", static_cast<void*>(a_pEntry), pvRaw);
        return SL_DEFERRED;
    }
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_SSL, "SL_Close: closing entry %p, raw is %p\n", static_cast<void*>(a_pEntry), pvRaw);
    const HRLN_SOCKET hRaw = a_pEntry->hRaw;
    // The raw handle and the TLS mark are taken off the entry while the service deletes the block,
    // so a callback during that call does not treat the entry as a working TLS socket. The local
    // hRaw keeps the handle for restoring.
    a_pEntry->hRaw = HRLN_SOCK_INVALID_SOCKET;
    if (a_pEntry->pTlsBlock != nullptr && HRLN_SOCKIF_g_pSSL != nullptr) {
        a_pEntry->unMaskFlags &= ~HRLN_SL_FLAG_TLS;
        const HRESULT32 deleted = HRLN_SOCKIF_g_pSSL->DeleteSSLConnCtx(&a_pEntry->pTlsBlock);
        // Everything taken off is put back, because the connection is still in use by the service.
        // The deferred mark makes a later event or callback call this method again.
        if (HRLN_HAS_STATUS(deleted, ST_NOT_INITIALIZED)) {
            // The service still uses the block: it lets go later.
            a_pEntry->hRaw = hRaw;
            HRLN_SL_SetRequested(a_pEntry, 0);
            a_pEntry->unMaskFlags |= HRLN_SL_FLAG_TLS | HRLN_SL_FLAG_CLOSE_DEFERRED;
            return SL_DEFERRED;
        }
    }
    // Restored before the linger and the last drain, both of which still need the socket.
    a_pEntry->hRaw = hRaw;
    // When the entry lingers it stays used and its socket open, although the caller gets success.
    // HRLN_SL_FinishLinger ends it later, at the latest when a full list needs the slot or the
    // entry is closed again.
    if (HRLN_SL_LingerOnClose(a_pEntry)) {
        return SL_OK;
    }
    HRLN_SL_DrainOut(a_pEntry);  // the last answer before a stop: as much as the socket takes now
    // Read before the release, which resets the entry and with it this flag.
    const bool bCloseOnly = (a_pEntry->byOut & HRLN_SL_OUT_CLOSE_ONLY) != 0;
    HRLN_SL_ReleaseEntry(a_pEntry);
    if (hRaw == HRLN_SOCK_INVALID_SOCKET) {
        return SL_OK;
    }
    const HRESULT32 result = bCloseOnly ? HRLNP_SocketCloseShut(hRaw) : SOCK_SocketClose(hRaw);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Closing socket failed\n");
        return HRLN_SL_ToLayer(result);
    }
    return SL_OK;
}

HRESULT32 HRLN_SL_AddEvent(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvents)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    const uint32_t unRequested = HRLN_SL_Requested(a_pEntry) | a_unEvents;
    HRLN_SL_SetRequested(a_pEntry, unRequested);
    const uint32_t unActive = HRLN_SL_Active(a_pEntry);
    // During a pending send only the requested mask changes; HRLN_StopAsyncSendCB applies it
    // afterwards. If the active mask already matches, the loop need not be interrupted either.
    if ((a_pEntry->unMaskFlags & HRLN_SL_FLAG_ASYNC_SEND) != 0 || unRequested == unActive) {
        return SL_OK;
    }
    // With WRITE active and READ now added while the TLS service needs to read, the active mask
    // becomes WRITE and FORCED_READ. The second branch keeps a FORCED_READ that is already active,
    // which the plain copy in the last branch would drop.
    if ((a_unEvents & HRLN_SOCK_EVENT_READ) != 0 && (a_pEntry->unMaskFlags & HRLN_SL_FLAG_READ_NEEDED) != 0) {
        HRLN_SL_SetActive(a_pEntry, unActive | HRLN_SOCK_EVENT_FORCED_READ);
    } else if ((unActive & HRLN_SOCK_EVENT_FORCED_READ) != 0 && (unRequested & HRLN_SOCK_EVENT_READ) != 0) {
        HRLN_SL_SetActive(a_pEntry, unRequested | HRLN_SOCK_EVENT_FORCED_READ);
    } else {
        HRLN_SL_SetActive(a_pEntry, unRequested);
    }
    return HRLN_SL_InterruptLoop(a_pEntry->pList, HRLN_SOCKS_INTERRUPT_WAKE);
}

HRESULT32 HRLN_SL_ClearEvent(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvents)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    const uint32_t unRequested = HRLN_SL_Requested(a_pEntry) & ~a_unEvents;
    HRLN_SL_SetRequested(a_pEntry, unRequested);
    if ((a_pEntry->unMaskFlags & HRLN_SL_FLAG_ASYNC_SEND) != 0) {
        return SL_OK;
    }
    // FORCED_READ is not part of the requested mask, so copying that mask would lose it. Clearing
    // WRITE from READ, WRITE and FORCED_READ leaves READ and FORCED_READ; clearing READ removes
    // both read events.
    const bool bKeepForced = (HRLN_SL_Active(a_pEntry) & HRLN_SOCK_EVENT_FORCED_READ) != 0 &&
                             (a_unEvents & HRLN_SOCK_EVENT_READ) == 0;
    if (bKeepForced) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_SSL, "HRLN_SL_ClearEvent: RESTORING FORCED_READ EVENT\n");
    }
    HRLN_SL_SetActive(a_pEntry, unRequested | (bKeepForced ? uint32_t{HRLN_SOCK_EVENT_FORCED_READ} : 0u));
    return SL_OK;
}

HRESULT32 HRLN_SL_GiveBack(HRLN_SL_Entry* a_pEntry, const void* a_pData, uint32_t a_unLength)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked) || a_unLength == 0) {
        return checked;
    }
    const HRLN_MEM_IF* pMem = HRLN_SL_g_pMCB != nullptr ? HRLN_SL_g_pMCB->pMem : nullptr;
    const uint32_t unHeld = HRLN_SL_HeldBytes(a_pEntry);
    // The new buffer is obtained before the old one is touched, so running out of memory leaves
    // the held bytes as they were.
    auto* pHeld = static_cast<char*>(pMem != nullptr ? pMem->New(a_unLength + unHeld) : nullptr);
    if (pHeld == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_SSL, "pHeld");
    }
    // Given back now means read last: in front of what is still held.
    std::memcpy(pHeld, a_pData, a_unLength);
    if (unHeld != 0) {
        // With "CD" still held, giving back "AB" yields "ABCD". The copy must precede
        // HRLN_SL_FreeHeld, which wipes the old buffer and sets both bounds to 0; the new data
        // therefore starts at 0 and only the end has to be set.
        std::memcpy(pHeld + a_unLength, a_pEntry->pHeld + a_pEntry->unHeldStart, unHeld);
    }
    HRLN_SL_FreeHeld(a_pEntry);
    a_pEntry->pHeld = pHeld;
    a_pEntry->unHeldEnd = a_unLength + unHeld;
    return SL_OK;
}

HRESULT32 HRLN_SL_SocketReceive(HRLN_SL_Entry* a_pEntry, void* a_pBuffer, int32_t a_nSize, uint32_t a_unFlags,
                                int32_t* a_pnReceived)
{
    HRLN_GUARD_PTR(MODULE_SSL, a_pnReceived);
    *a_pnReceived = 0;
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    if (HRLN_SL_HeldBytes(a_pEntry) != 0) {
        // Given-back bytes alone: a short read, the socket is not asked.
        const uint32_t unHeld = HRLN_SL_HeldBytes(a_pEntry);
        // With 30 bytes held, a size of 100 takes 30 and a size of 10 takes 10, leaving 20 for the
        // next call. A negative size takes nothing. The caller must not read a short result as the
        // end of the data.
        const uint32_t unTake = a_nSize < 0 ? 0 : (static_cast<uint32_t>(a_nSize) < unHeld ? static_cast<uint32_t>(a_nSize) : unHeld);
        std::memcpy(a_pBuffer, a_pEntry->pHeld + a_pEntry->unHeldStart, unTake);
        // A peek leaves the start where it is, so the next call sees the same bytes. When the last
        // byte is taken the buffer is wiped and freed at once.
        if ((a_unFlags & HRLN_MSG_PEEK) == 0) {
            a_pEntry->unHeldStart += unTake;
            if (a_pEntry->unHeldStart == a_pEntry->unHeldEnd) {
                HRLN_SL_FreeHeld(a_pEntry);
            }
        }
        *a_pnReceived = static_cast<int32_t>(unTake);
        return SL_OK;
    }
    int32_t n = 0;
    const bool bTls = HRLN_SL_IsTlsWithBlock(a_pEntry);
    if (bTls) {
        // Raised so that a close arriving through the service during the read cannot release the
        // entry and its block under this call.
        ++a_pEntry->byNesting;
        n = HRLN_SOCKIF_g_pSSL->Receive(a_pEntry->pTlsBlock, a_pBuffer, a_nSize, a_unFlags);
        --a_pEntry->byNesting;
    } else {
        n = HRLNP_SocketRecv(a_pEntry->hRaw, a_pBuffer, a_nSize, a_unFlags);
        if ((a_unFlags & HRLN_MSG_PEEK) == 0) {
            // Notes a read that returned some data but less than asked. If 500 of 4096 bytes
            // arrive while unSelects is 7, the value becomes 8; a full read, an end or an error
            // stores 0.
            a_pEntry->unEmptiedAt = n > 0 && n < a_nSize ? a_pEntry->pList->unSelects + 1 : 0;
        }
    }
    if (n < 0) {
        return HRLN_SL_ToLayer(HRLNP_GetSocketError(a_pEntry->hRaw));
    }
    // Zero bytes from a plain stream mean that the peer has ended its side. A read of size 0 and
    // an empty datagram also return zero without being an end, so both are left out.
    if (n == 0 && a_nSize > 0 && !bTls && (a_pEntry->unState & HRLN_SL_STATE_DATAGRAM) == 0) {
        // A TLS socket's end comes as its close event.
        a_pEntry->unState |= HRLN_SL_STATE_END_REPORTED;
    } else if (n > 0 && (a_unFlags & HRLN_MSG_PEEK) == 0) {
        a_pEntry->unState &= ~HRLN_SL_STATE_UNREAD_DATA;
    }
    *a_pnReceived = n;
    return SL_OK;
}

int32_t HRLN_SL_SendTo(HRLN_SL_Entry* a_pEntry, const void* a_pBuffer, int32_t a_nLength, uint16_t a_unPort,
                       const HRLN_SOCKADDR* a_pAddress)
{
    // These two datagram calls go straight to the platform socket, past held bytes and TLS. An
    // unusable entry gives -1, as the return value is a byte count and has no room for the layer's
    // own codes.
    return HRLN_IS_ERROR(HRLN_SL_CheckEntry(a_pEntry)) ? -1 : SOCK_SocketSendTo(a_pEntry->hRaw, a_pBuffer, a_nLength, a_unPort, a_pAddress);
}

int32_t HRLN_SL_ReceiveFrom(HRLN_SL_Entry* a_pEntry, void* a_pBuffer, int32_t a_nSize, uint16_t* a_punPort,
                            HRLN_SOCKADDR* a_pAddress)
{
    return HRLN_IS_ERROR(HRLN_SL_CheckEntry(a_pEntry)) ? -1
                                               : SOCK_SocketReceiveFrom(a_pEntry->hRaw, a_pBuffer, a_nSize, a_punPort, a_pAddress);
}

HRESULT32 HRLN_SL_SetSockOpt(HRLN_SL_Entry* a_pEntry, int32_t a_nLevel, int32_t a_nOption, int32_t a_nValue,
                             uint32_t a_unLength)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    return HRLN_IS_ERROR(checked) ? checked : HRLN_SL_ToLayer(SOCK_SocketSetSockOpt(a_pEntry->hRaw, a_nLevel, a_nOption, a_nValue, a_unLength));
}

HRESULT32 HRLN_SL_GetPeerName(HRLN_SL_Entry* a_pEntry, char* a_strBuffer, uint32_t a_unSize)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    return HRLN_IS_ERROR(checked) ? checked : HRLN_SL_ToLayer(SOCK_GetPeerName(a_pEntry->hRaw, a_strBuffer, a_unSize));
}

HRESULT32 HRLN_SL_GetSocketInfo(HRLN_SL_Entry* a_pEntry, HRLN_SOCKADDR* a_pLocalAddress, uint16_t* a_punLocalPort,
                                HRLN_SOCKADDR* a_pPeerAddress, uint16_t* a_punPeerPort)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    return HRLN_SL_ToLayer(SOCK_GetSocketInfo(a_pEntry->hRaw, a_pLocalAddress, a_punLocalPort, a_pPeerAddress, a_punPeerPort));
}

HRESULT32 HRLN_SL_GetHostName(char* a_strBuffer, uint32_t a_unSize)
{
    if (SOCK_GetHostName(a_strBuffer, a_unSize) != 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_SSL, "(lRet != 0) was TRUE:\n    SOCK_GetHostName returns an error\n");
        return SL_PLATFORM;
    }
    return SL_OK;
}

HRESULT32 HRLN_SL_GetLastError(HRLN_SL_Entry* a_pEntry, HRESULT32* a_pError)
{
    HRLN_GUARD_PTR(MODULE_SSL, a_pError);
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    *a_pError = HRLNP_GetSocketError(a_pEntry->hRaw);
    return SL_OK;
}

HRESULT32 HRLN_SL_GetCDB(HRLN_SL_Entry* a_pEntry, void** a_ppBlock)
{
    HRLN_GUARD_PTR(MODULE_SSL, a_ppBlock);
    *a_ppBlock = nullptr;
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    if (a_pEntry->pList == nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_SSL, "pList was HRLN_NULL Entry is already defect.\n");
        return SL_NOT_USED;
    }
    // Both bits are compared with TLS alone, so the block is handed out only while no close is
    // deferred. A plain or closing socket gets success with a null block, which the caller has to
    // check for.
    if ((a_pEntry->unMaskFlags & (HRLN_SL_FLAG_TLS | HRLN_SL_FLAG_CLOSE_DEFERRED)) == HRLN_SL_FLAG_TLS) {
        *a_ppBlock = a_pEntry->pTlsBlock;
    }
    return SL_OK;
}

HRESULT32 HRLN_SL_InterruptLoop(HRLN_SL_List* a_pList, uint32_t a_unReason)
{
    HRLN_GUARD_PTR(MODULE_SSL, a_pList);
    // Reasons are added atomically, so a wake request cannot wipe out a shutdown set at the same
    // time. The call only leaves a mark and does not wait for the loop to notice it.
    a_pList->unInterrupt.fetch_or(a_unReason);
    return SL_OK;
}

bool HRLN_SL_Stopping(const HRLN_SL_List* a_pList)
{
    // Either source is enough: a shutdown of this one list, or a stop asked for through the MCB.
    return (a_pList->unInterrupt.load() & HRLN_SOCKS_INTERRUPT_SHUTDOWN) != 0 || HRLN_MCB_StopAsked(HRLN_SL_g_pMCB);
}

HRESULT32 HRLN_SL_ThrowException(HRLN_SL_Entry* a_pEntry, void* a_hLock)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    HRLN_SL_List* pList = a_pEntry->pList;
    HRLN_SL_Entry* pNone = nullptr;
    // The exchange succeeds only while no socket is recorded, so of two threads calling at once
    // exactly one wins. The loser gets SL_NOT_USED and the recorded socket stays as it was.
    if (!pList->pExceptSocket.compare_exchange_strong(pNone, a_pEntry)) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SSL, "a_hSocket->pListHead->pExceptSocket != HRLN_NULL was TRUE:\n    EXCEPT SOCKET ALREADY SET\n");
        return SL_NOT_USED;
    }
    void* pNoLock = nullptr;
    if (!pList->hExceptLock.compare_exchange_strong(pNoLock, a_hLock)) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SSL, "a_hSocket->pListHead->hExceptLock != HRLN_NULL was TRUE:\n    EXCEPT LOCK ALREADY SET\n");
        return SL_NOT_USED;
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_SSL, "Enqueue Exception for socket %p on socket list %p\n", static_cast<void*>(a_pEntry),
             static_cast<void*>(pList));
    // Uses the shutdown reason, so from here on HRLN_SL_Stopping answers true for this list.
    return HRLN_SL_InterruptLoop(pList, HRLN_SOCKS_INTERRUPT_SHUTDOWN);
}

HRESULT32 HRLN_SL_OnEvent(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        if (a_pEntry != nullptr) {
            HRLN_SL_Close(a_pEntry);
        }
        return checked;
    }
    if (a_pEntry->pList == nullptr) {
        HRLN_SL_Close(a_pEntry);
        return SL_DEFECT;
    }
    switch (a_unEvent) {
    case HRLN_SOCK_EVENT_READ:
    case HRLN_SOCK_EVENT_CLOSE:
    case HRLN_SOCK_EVENT_EXCEPT:
    case HRLN_SOCK_EVENT_RESERVED:
    case HRLN_SOCK_EVENT_ACCEPT:
    case HRLN_SOCK_EVENT_FORCED_READ: {
        if (HRLN_SL_IsTlsWithBlock(a_pEntry)) {
            const bool bRead = a_unEvent == HRLN_SOCK_EVENT_READ || a_unEvent == HRLN_SOCK_EVENT_FORCED_READ;
            // Held bytes are already decrypted, so a read goes directly to the owner. Close,
            // exception and the other events still go to the TLS service even when bytes are held.
            return bRead && HRLN_SL_HeldBytes(a_pEntry) != 0 ? HeldTlsEvent(a_pEntry) : TlsGroupEvent(a_pEntry, a_unEvent);
        }
        // A forced read serves the TLS service; an entry without a TLS block has nobody to handle
        // it, so the entry is closed and the owner is not called.
        if (a_unEvent == HRLN_SOCK_EVENT_FORCED_READ) {
            HRLN_SL_Close(a_pEntry);
            return SL_OK;
        }
        return UserEvent(a_pEntry, a_unEvent);
    }
    case HRLN_SOCK_EVENT_WRITE: {
        if ((a_pEntry->unMaskFlags & HRLN_SL_FLAG_ASYNC_SEND) != 0 && HRLN_SL_IsTlsWithBlock(a_pEntry)) {
            HRLN_SL_OutputWaits(a_pEntry, true);  // writable: the peer takes data again
            const HRESULT32 answer = TlsEvent(a_pEntry, a_unEvent);
            // Worked out after TlsEvent, when the nesting count is back down. A close asked for
            // inside that call, by the owner or through HRLN_StopAsyncSendCB, was only noted there
            // and can be done now.
            const bool bDeferredDone = (a_pEntry->unMaskFlags & HRLN_SL_FLAG_CLOSE_DEFERRED) != 0 && CanCloseNow(a_pEntry);
            if (HRLN_HAS_STATUS(answer, ST_HANDLED) || HRLN_IS_ERROR(answer) || bDeferredDone) {
                // The send is over, whether finished or failed. Clearing the flag lets the close
                // through, and the requested mask takes over again from the write-only watch.
                a_pEntry->unMaskFlags &= ~HRLN_SL_FLAG_ASYNC_SEND;
                HRLN_SL_SetActive(a_pEntry, HRLN_SL_Requested(a_pEntry));
                if ((a_pEntry->unMaskFlags & HRLN_SL_FLAG_CLOSE_DEFERRED) != 0) {
                    HRLN_SL_Close(a_pEntry);
                }
                return bDeferredDone && !HRLN_IS_ERROR(answer) ? HRLN_RESULT(ST_HANDLED, MODULE_SSL) : answer;
            }
            return answer;
        }
        if (a_pEntry->pfnSockCB == nullptr) {
            // Without an owner nobody is left to write, so the pending mark is dropped; otherwise
            // HRLN_SL_Close would keep deferring.
            a_pEntry->unMaskFlags &= ~HRLN_SL_FLAG_ASYNC_SEND;
            HRLN_SL_Close(a_pEntry);
            return SL_OK;
        }
        return UserEvent(a_pEntry, a_unEvent);
    }
    case HRLN_SOCK_EVENT_CONNECT: {
        if ((a_pEntry->unMaskFlags & HRLN_SL_FLAG_TLS) == 0) {
            return UserEvent(a_pEntry, a_unEvent);
        }
        // A client's TLS block is made only now, since the handshake needs a connected socket.
        // Once it exists, the connect event itself goes to the service like the other TLS events.
        HRESULT32 result = CreateTlsBlock(a_pEntry);
        if (HRLN_IS_SUCCESS(result)) {
            return TlsGroupEvent(a_pEntry, a_unEvent);
        }
        if (a_pEntry->pfnSockCB != nullptr) {
            // The owner hears of the failed setup as a close event and never sees the connect
            // event.
            UserEvent(a_pEntry, HRLN_SOCK_EVENT_CLOSE);
            result = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SSL);
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, "Cannot create SSLCDB\n");
        } else {
            result = HRLN_RESULT(ST_NULL_PARAM, MODULE_SSL);
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Function Pointer is NULL: a_hSocket->pfnSockCB\n");
        }
        HRLN_SL_Close(a_pEntry);
        return result;
    }
    default: {
        const HRESULT32 result = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SSL);
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, "Unknown event: %zu\n", static_cast<size_t>(a_unEvent));
        // An unknown event ends the connection, since nothing here would consume it.
        HRLN_SL_Close(a_pEntry);
        return result;
    }
    }
}

HRESULT32 HRLN_SL_ReopenListener(HRLN_SL_Entry* a_pEntry)
{
    HRLN_SOCKADDR address = a_pEntry->tAddress;
    // The port is passed separately from unLocalPort, as in HRLN_SL_ServerCreate, so it is cleared
    // in the copied address.
    address.unPort = 0;
    HRLN_SOCKET hRaw = HRLN_SOCK_INVALID_SOCKET;
    uint32_t unStage = HRLNP_STAGE_CREATE;
    const uint32_t unType = (a_pEntry->unState & HRLN_SL_STATE_DATAGRAM) != 0 ? HRLN_SOCK_DGRAM : HRLN_SOCK_STREAM;
    // A failure returns with the entry unchanged, so the same call can be tried again later.
    if (HRLN_IS_ERROR(HRLNP_ServerSocketCreateInternal(unType, &address, a_pEntry->unLocalPort, &hRaw, &unStage))) {
        HRLN_FAIL(HRLN_LVL_ERROR, SL_PLATFORM, "Server Socket Creation on port %d failed at %s.\n",
                     a_pEntry->unLocalPort, StageName(unStage));
    }
    // The old handle is overwritten without being closed, so the caller must have closed it
    // already. Callback, cookie, event masks and TLS configuration carry over, and the owner keeps
    // the same entry.
    a_pEntry->hRaw = hRaw;
    a_pEntry->unState = (a_pEntry->unState & ~HRLN_SL_STATE_LOST) | HRLN_SL_STATE_OPEN;
    return SL_OK;
}
