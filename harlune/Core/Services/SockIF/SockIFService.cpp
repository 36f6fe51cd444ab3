// The socket interface service: start-up and clean-up, its one socket list,
// its table, and the loop control.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/SockIF/SockIFInternal.h"

// Starts and stops the socket interface service, owns its single socket list and steers the loop
// that serves it. The start resets the shared state in HRLN_SOCKIF_g, brings up the secure layer,
// looks up the services and builds the list before it passes the function table on for
// registration. The loop and timer calls read HRLN_SOCKIF_g.pList and answer an error while there
// is none. bShuttingDown begins true, so the state counts as stopped until a start clears it.
HRLN_SOCKIF_STATE HRLN_SOCKIF_g{nullptr, nullptr, nullptr, nullptr, true, nullptr, -2, {}};

namespace {

constexpr HRESULT32 SOCKIF_OK = HRLN_RESULT(ST_OK, MODULE_SOCKIF);
constexpr HRESULT32 SOCKIF_BAD_LIST = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SOCKIF);

// Filled by position, so the order must follow the members of HRLN_SOCKIF_IF; two swapped entries
// of the same signature would still compile. The first member carries the table's own size.
constexpr HRLN_SOCKIF_IF HRLN_SOCKIF_g_Interface = {
    sizeof(HRLN_SOCKIF_IF),
    nullptr,
    HRLN_SOCKS_CreateServerSocket,
    HRLN_SOCKS_ChangeSockCBCookie,
    HRLN_SOCKS_GetSockCBCookie,
    HRLN_SOCKS_Send,
    HRLN_SOCKS_SendEx,
    HRLN_SOCKS_SendExDone,
    HRLN_SOCKS_Receive,
    HRLN_SOCKS_SocketClose,
    HRLN_SOCKS_SetEventCB,
    HRLN_SOCKS_ShutDown,
    HRLN_SOCKS_AddEvent,
    HRLN_SOCKS_ClearEvent,
    HRLN_SOCKS_SetSSLConnection,
    HRLN_SOCKS_GetSSLCDB,
    HRLN_SOCKS_DoLoop,
    HRLN_SOCKS_InterruptLoop,
    HRLN_SOCKS_WakeLoop,
    HRLN_SOCKS_GetLastError,
    HRLNP_htonl,
    HRLNP_htons,
    HRLNP_ntohl,
    HRLNP_ntohs,
    HRLN_SOCKS_FillAddress,
    HRLN_SOCKS_StringToAddr,
    HRLNP_ntop,
    HRLN_SOCKS_EnableListening,
    HRLN_SOCKS_DisableListening,
    HRLN_SOCKS_ReceiveFrom,
    HRLN_SOCKS_SendTo,
    HRLN_SOCKS_SetSockOpt,
    HRLN_SOCKS_GetPeerName,
    HRLN_SOCKS_GetHostName,
    HRLN_SOCKS_GetSocketInfo,
    SOCK_GetHostAddress,
    SOCK_GetAllAddresses,
    HRLN_SOCKS_CreateClientSocket,
    HRLN_SOCKS_GetAddrByNameAsync,
    HRLN_SOCKS_ThrowException,
};

// The start's lookup and the clean-up's HRLN_SVC_FreeAll use this same array, so a service added
// here is both fetched and given back.
const HRLN_SERVICE_DEP HRLN_SOCKIF_g_aServices[] = {
    HRLN_Dep("Mem", &HRLN_SOCKIF_g.pMem),
    HRLN_Dep("Timer", &HRLN_SOCKIF_g.pTimer),
    HRLN_Dep("Stream", &HRLN_SOCKIF_g.pStream),
};
bool HRLN_SOCKIF_g_bStopped = true;

HRESULT32 HRLN_SOCKS_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Set on every call, even when the release has to wait, so that no new list is made from here
    // on.
    HRLN_SOCKIF_g.bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_SOCKIF_g_bStopped, a_unLoadCount, a_unForce, MODULE_SOCKIF);
    // The order matters: HRLN_SL_ListDelete frees its block through the MCB that HRLN_SL_Cleanup
    // clears, and the list itself is freed through pMem, which HRLN_SVC_FreeAll gives back. The
    // list may be null when the start failed before making it.
    if (step.bReleaseNow) {
        // The list with every socket, the socket layer, then the services.
        if (HRLN_SOCKIF_g.pList != nullptr) {
            HRLN_SOCKS_DeleteSocketList();
        }
        HRLN_SL_Cleanup();
        HRLN_SVC_FreeAll(HRLN_SOCKIF_g.pMCB, HRLN_SOCKIF_g_aServices);
        HRLN_SOCKIF_g.pMCB = nullptr;
    }
    return step.hrAnswer;
}

}  // namespace

HRESULT32 HRLN_SOCKS_InitializeService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_SOCKIF_g = HRLN_SOCKIF_STATE{a_pMCB, nullptr, nullptr, nullptr, false, nullptr, -2, {}};
    HRLN_SOCKIF_g.aDefaultAddresses[0].unFamily = HRLN_AF_INET;
    HRLN_SOCKIF_g_bStopped = false;

    // The layer starts before the list is made because HRLN_SL_ListCreate allocates through the
    // MCB stored here. The lookup must also come first, since the list's own memory is taken from
    // pMem.
    HRESULT32 result = HRLN_SL_Startup(a_pMCB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Cannot start Socket IF");
    } else {
        result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_SOCKIF_g_aServices);
    }
    if (!HRLN_IS_ERROR(result)) {
        // A service without its list could only answer errors: it does not start.
        result = HRLN_SOCKS_CreateSocketList();
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_SOCKIF_g_Interface, HRLN_SOCKS_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Register Service failed.");
    return HRLN_RETAG(result, MODULE_SOCKIF);
}

HRESULT32 HRLN_SOCKS_CreateSocketList()
{
    HRLN_GUARD_RUNNING(MODULE_SOCKIF, HRLN_SOCKIF_g.bShuttingDown);
    // There is room for one list: a second call fails with ST_NO_MEMORY and leaves the existing
    // list alone.
    if (HRLN_SOCKIF_g.pList != nullptr) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "(unSlot == (HRLN_SIZET) -1) was TRUE:\n    Couldn't find a free socket list slot\n");
        return HRLN_RESULT(ST_NO_MEMORY, MODULE_SOCKIF);
    }
    auto* pList = static_cast<HRLN_SOCKS_SocketList*>(HRLN_SOCKIF_g.pMem->NewZeroed(sizeof(HRLN_SOCKS_SocketList)));
    if (pList == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_SOCKIF, "pbyList");
    }
    for (HRLN_SOCKS_Socket& sock : pList->aSockets) {
        sock.pList = pList;
        // Marks the slot as free; HRLN_SOCKS_DeleteSocketList closes just the slots without this
        // flag.
        sock.unFlags = HRLN_SOCKS_FLAG_INVALID;
    }
    for (HRLN_SOCKS_VirtualSocket& v : pList->aVirtual) {
        v.pList = pList;
    }
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_SOCKIF, "Created socklist: L %p S %p V %p N %zu\n", static_cast<void*>(pList),
             static_cast<void*>(pList->aSockets), static_cast<void*>(pList->aVirtual), static_cast<size_t>(0));
    pList->unLastError = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_NONE);
    pList->unCount = HRLN_SOCKS_SOCKET_COUNT;
    const HRESULT32 result = HRLN_SL_ListCreate(HRLN_SOCKS_SOCKET_COUNT, pList, &pList->pSLList);
    if (HRLN_IS_ERROR(result)) {
        HRLN_SOCKIF_g.pMem->Free(pList);
        return result;
    }
    pList->unFlags = HRLN_SOCKS_LIST_USER_ERRORS;
    // Published last, so a failure above leaves no half-built list behind. Index 0 stands for this
    // list, -2 for none.
    HRLN_SOCKIF_g.pList = pList;
    HRLN_SOCKIF_g.nDefaultList = 0;
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_SOCKIF, "Created Socket List %zu\n", static_cast<size_t>(0));
    return SOCKIF_OK;
}

HRESULT32 HRLN_SOCKS_DeleteSocketList()
{
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_SOCKIF, "Deleting Socket List 0x%p\n",
             reinterpret_cast<void*>(static_cast<intptr_t>(HRLN_SOCKIF_g.nDefaultList)));
    HRLN_SOCKS_SocketList* pList = HRLN_SOCKIF_g.pList;
    if (HRLN_SOCKIF_g.nDefaultList != 0 || pList == nullptr) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "Passed list is invalid\n");
        return SOCKIF_BAD_LIST;
    }
    pList->unFlags |= HRLN_SOCKS_LIST_DELETING;
    HRLN_SL_InterruptLoop(pList->pSLList, HRLN_SOCKS_INTERRUPT_SHUTDOWN);
    // The list is withdrawn before its sockets are closed, so a loop call, timer update or second
    // deletion made meanwhile finds no list. The local pList keeps it reachable for the rest of
    // this method.
    HRLN_SOCKIF_g.nDefaultList = -2;
    HRLN_SOCKIF_g.pList = nullptr;
    pList->unLastError = 0;
    for (HRLN_SOCKS_Socket& sock : pList->aSockets) {
        if ((sock.unFlags & HRLN_SOCKS_FLAG_INVALID) == 0) {
            // A queue still waiting for its peer is dropped with the list.
            sock.unFlags |= HRLN_SOCKS_FLAG_CLOSE_PENDING;
            HRLN_SOCKS_SocketClose(&sock);
        }
    }
    for (HRLN_SOCKS_VirtualSocket& v : pList->aVirtual) {
        HRLN_SOCKIF_g.pMem->Free(v.apPlain);
        HRLN_SOCKIF_g.pMem->Free(v.apTls);
    }
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_SOCKIF, "Deleted Socket List %zu\n", static_cast<size_t>(0));
    // Comes after the closes above, which still work on the layer's entries, and before the Free,
    // because the pointer being cleared lies inside pList.
    HRLN_SL_ListDelete(&pList->pSLList);
    HRLN_SOCKIF_g.pMem->Free(pList);
    return SOCKIF_OK;
}

HRESULT32 HRLN_SOCKS_DoLoop(uint32_t a_unListIndex, int32_t a_nTimeoutMs)
{
    if (a_unListIndex >= HRLN_MAX_SOCKET_LISTS) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "unIndex >= HRLN_MAX_SOCKET_LISTS was TRUE:\n    Slot index out of bounds\n");
        return SOCKIF_BAD_LIST;
    }
    HRLN_SOCKS_SocketList* pList = HRLN_SOCKIF_g.pList;
    if (pList == nullptr) {
        return SOCKIF_BAD_LIST;
    }
    // The index was needed for the range check alone; whichever valid index is given, the one list
    // is run.
    return HRLN_RETAG(HRLN_SL_CallDoLoop(pList->pSLList, a_nTimeoutMs), MODULE_SOCKIF);
}

HRESULT32 HRLN_SOCKS_InterruptLoop(int32_t a_nListIndex, uint32_t a_unReason)
{
    HRLN_SOCKS_SocketList* pList = HRLN_SOCKIF_g.pList;
    // -1 addresses every list and, for a shutdown, the TLS service too, even when no list exists.
    // Index 0 reaches the list alone. Another index is logged, but the answer is still success.
    if (a_nListIndex == -1) {
        if (pList != nullptr) {
            HRLN_SL_InterruptLoop(pList->pSLList, a_unReason);
        }
        const HRLN_SSL_IF* pSSL = HRLN_SL_SSL();
        if (a_unReason == HRLN_SOCKS_INTERRUPT_SHUTDOWN && pSSL != nullptr) {
            pSSL->NotifyShutdown();
        }
    } else if (a_nListIndex == 0) {
        if (pList != nullptr) {
            HRLN_SL_InterruptLoop(pList->pSLList, a_unReason);
        }
    } else {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "unIndex >= HRLN_MAX_SOCKET_LISTS was TRUE:\n    Slot index out of bounds\n");
    }
    return SOCKIF_OK;
}

HRESULT32 HRLN_SOCKS_WakeLoop(uint32_t a_unListIndex)
{
    // The cast turns 0xFFFFFFFF into -1, which wakes every list; the TLS service is not notified,
    // as the reason is no shutdown.
    return HRLN_SOCKS_InterruptLoop(static_cast<int32_t>(a_unListIndex), HRLN_SOCKS_INTERRUPT_WAKE);
}

HRESULT32 HRLN_SOCKIF_HandleTimerUpdate(HRLN_SOCKS_SocketList* a_pList, uint32_t* a_punWaitMs)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_punWaitMs);
    if (a_pList == nullptr || a_pList != HRLN_SOCKIF_g.pList || HRLN_SOCKIF_g.pTimer == nullptr) {
        return SOCKIF_BAD_LIST;
    }
    // The timers only ever shorten the wait.
    uint32_t unTimerWait = *a_punWaitMs;
    // Works on a copy, so an error leaves the caller's wait untouched. With a wait of 500, a timer
    // answer of 120 gives 120, while 900 leaves 500.
    const HRESULT32 result = HRLN_SOCKIF_g.pTimer->DoTimerUpdate(&unTimerWait, 10);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_SOCKIF);
    }
    *a_punWaitMs = unTimerWait < *a_punWaitMs ? unTimerWait : *a_punWaitMs;
    return SOCKIF_OK;
}
