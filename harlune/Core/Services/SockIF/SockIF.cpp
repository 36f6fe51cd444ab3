// The socket interface's sockets: records on socket-layer entries, server,
// client and accepted sockets, virtual sockets, direct and queued sends, and
// the callback that turns the layer's events into its users' events.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/SockIF/SockIFInternal.h"

namespace {

constexpr HRESULT32 SOCKIF_OK = HRLN_RESULT(ST_OK, MODULE_SOCKIF);
constexpr HRESULT32 SOCKIF_NULL = HRLN_RESULT(ST_NULL_PARAM, MODULE_SOCKIF);
constexpr HRESULT32 SOCKIF_BAD_LIST = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SOCKIF);
constexpr HRESULT32 SOCKIF_NO_RECORD = HRLN_RESULT(ST_NO_FREE_SLOT, MODULE_SOCKIF);
constexpr HRESULT32 SOCKIF_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_SOCKIF);
constexpr HRESULT32 SOCKIF_CALL_AGAIN = HRLN_RESULT(ST_CALL_AGAIN, MODULE_SOCKIF);
constexpr HRESULT32 SOCKIF_DONE = HRLN_RESULT(ST_HANDLED, MODULE_SOCKIF);

HRESULT32 ToSockIF(HRESULT32 a_result)
{
    return HRLN_RETAG(a_result, MODULE_SOCKIF);
}

HRESULT32 CheckList(uint32_t a_unListIndex, HRLN_SOCKS_SocketList** a_ppList)
{
    *a_ppList = nullptr;
    if (a_unListIndex >= HRLN_MAX_SOCKET_LISTS) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "unIndex >= HRLN_MAX_SOCKET_LISTS was TRUE:\n    Slot index out of bounds\n");
    }
    if (a_unListIndex >= HRLN_MAX_SOCKET_LISTS || HRLN_SOCKIF_g.pList == nullptr) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "pList was HRLN_NULL Invalid list\n");
        return SOCKIF_BAD_LIST;
    }
    *a_ppList = HRLN_SOCKIF_g.pList;
    return SOCKIF_OK;
}

bool IsValid(const HRLN_SOCKS_Socket* a_pSock)
{
    return (a_pSock->unFlags & (HRLN_SOCKS_FLAG_USED | HRLN_SOCKS_FLAG_INVALID)) == HRLN_SOCKS_FLAG_USED;
}

HRLN_SOCKS_Socket* AllocRecord(HRLN_SOCKS_SocketList* a_pList)
{
    for (HRLN_SOCKS_Socket& sock : a_pList->aSockets) {
        if ((sock.unFlags & HRLN_SOCKS_FLAG_USED) == 0) {
            sock.unFlags = HRLN_SOCKS_FLAG_USED | HRLN_SOCKS_FLAG_INVALID;
            sock.pList = a_pList;
            sock.pEntry = nullptr;
            sock.pParent = nullptr;
            sock.pfnSockCB = nullptr;
            sock.pCookie = nullptr;
            sock.pVirtual = nullptr;
            sock.pfnSendExDone = nullptr;
            sock.pSendExCookie = nullptr;
            HRLN_SOCKIF_g.pStream->InitStream(&sock.tSendQueue);
            return &sock;
        }
    }
    return nullptr;
}

void ReleaseRecord(HRLN_SOCKS_Socket* a_pSock)
{
    a_pSock->unFlags = static_cast<uint16_t>((a_pSock->unFlags & ~HRLN_SOCKS_FLAG_USED) | HRLN_SOCKS_FLAG_INVALID);
    a_pSock->pEntry = nullptr;
}

uint32_t RecordTls(const HRLN_SOCKS_Socket* a_pSock)
{
    return (a_pSock->unFlags & HRLN_SOCKS_FLAG_IS_TLS) != 0 ? 1 : 0;
}

HRESULT32 UserCallback(HRLN_SOCKS_Socket* a_pSock, uint32_t a_unEvent, uint16_t a_unLocalPort, uint32_t a_unIsTls)
{
    if (a_pSock->pfnSockCB == nullptr) {
        return SOCKIF_OK;
    }
    return a_pSock->pfnSockCB(a_pSock, a_unEvent, a_pSock->pCookie, a_unLocalPort, a_unIsTls);
}

void SendExTerminate(HRLN_SOCKS_Socket* a_pSock)
{
    const HRLN_SOCKS_PFN_SENDEX_DONE pfnDone = a_pSock->pfnSendExDone;
    void* pCookie = a_pSock->pSendExCookie;
    const uint32_t unFlags = a_pSock->unFlags;
    a_pSock->unFlags &= ~HRLN_SOCKS_SENDEX_FLAGS;
    a_pSock->pfnSendExDone = nullptr;
    a_pSock->pSendExCookie = nullptr;
    if (pfnDone != nullptr) {
        pfnDone(a_pSock, pCookie, unFlags);
    }
}

int32_t InternalClose(HRLN_SOCKS_Socket* a_pSock);

// The queue is out: completion and a pending close may run now.
HRESULT32 FinishQueue(HRLN_SOCKS_Socket* a_pSock)
{
    a_pSock->unFlags = static_cast<uint16_t>((a_pSock->unFlags & ~HRLN_SOCKS_FLAG_SENDEX_QUEUED) | HRLN_SOCKS_FLAG_SENDEX_DRAINED);
    if ((a_pSock->unFlags & HRLN_SOCKS_FLAG_SENDEX_DONE_REQ) != 0) {
        SendExTerminate(a_pSock);
    }
    if ((a_pSock->unFlags & HRLN_SOCKS_FLAG_CLOSE_PENDING) != 0) {
        a_pSock->unFlags &= ~HRLN_SOCKS_FLAG_CLOSE_PENDING;
        InternalClose(a_pSock);
    }
    return SOCKIF_DONE;
}

// Sends what the socket takes of the queue now; the rest waits for the next
// write event, so a peer that reads slowly holds up nobody else.
HRESULT32 DoSendEx(HRLN_SOCKS_Socket* a_pSock)
{
    const HRLN_STREAM_IF* pStream = HRLN_SOCKIF_g.pStream;
    STRM* pQueue = &a_pSock->tSendQueue;
    pStream->RESET(pQueue);
    const uint32_t unQueued = pStream->GetReadableSize(pQueue);
    if (unQueued == 0) {
        return FinishQueue(a_pSock);
    }
    int32_t nSent = 0;
    const HRESULT32 result = HRLN_SL_SocketSend(a_pSock->pEntry, pStream->StringFromActPos(pQueue),
                                                static_cast<int32_t>(unQueued), &nSent, 0);
    if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_WOULD_BLOCK)) {
        FinishQueue(a_pSock);
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: HRLN_SL_Send reports error while sending chunk.\n");
        return ToSockIF(result);
    }
    uint32_t unTaken = nSent > 0 ? static_cast<uint32_t>(nSent) : 0;
    pStream->Read(pQueue, nullptr, &unTaken);
    pStream->Compact(pQueue);
    return pStream->GetReadableSize(pQueue) != 0 ? SOCKIF_CALL_AGAIN : FinishQueue(a_pSock);
}

int32_t InternalClose(HRLN_SOCKS_Socket* a_pSock)
{
    a_pSock->pfnSockCB = nullptr;
    a_pSock->pCookie = nullptr;
    // The queue is sent first and its end closes the socket; a second close
    // (the peer left, the connection timed out) drops what is left.
    if ((a_pSock->unFlags & (HRLN_SOCKS_FLAG_SENDEX_QUEUED | HRLN_SOCKS_FLAG_SENDEX_DRAINED | HRLN_SOCKS_FLAG_CLOSE_PENDING)) ==
            HRLN_SOCKS_FLAG_SENDEX_QUEUED &&
        IsValid(a_pSock)) {
        a_pSock->unFlags |= HRLN_SOCKS_FLAG_CLOSE_PENDING;
        // Only the draining matters now: unread input must not wake the loop.
        HRLN_SL_ClearEvent(a_pSock->pEntry, HRLN_SOCK_EVENT_READ | HRLN_SOCK_EVENT_CLOSE | HRLN_SOCK_EVENT_ACCEPT);
        return 0;
    }
    a_pSock->unFlags &= ~HRLN_SOCKS_FLAG_CLOSE_PENDING;
    if (!IsValid(a_pSock)) {
        a_pSock->unFlags &= ~HRLN_SOCKS_FLAG_USED;
        HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RESULT(ST_FAILED, MODULE_SOCKIF), "Attempt to close invalid socket: %p\n",
                     static_cast<void*>(a_pSock));
        return -1;
    }
    SendExTerminate(a_pSock);
    HRLN_SL_Entry* pEntry = a_pSock->pEntry;
    ReleaseRecord(a_pSock);
    HRLN_SOCKIF_g.pStream->FreeStream(&a_pSock->tSendQueue);
    return HRLN_IS_ERROR(HRLN_SL_Close(pEntry)) ? -1 : 0;
}

// Removes a member from its virtual socket; the empty place moves to the end.
void LeaveVirtual(HRLN_SOCKS_Socket* a_pSock)
{
    HRLN_SOCKS_VirtualSocket* pVirtual = a_pSock->pVirtual;
    a_pSock->pVirtual = nullptr;
    for (auto [ppArray, punCount] : {std::pair{&pVirtual->apPlain, &pVirtual->unPlainCount},
                                     std::pair{&pVirtual->apTls, &pVirtual->unTlsCount}}) {
        for (uint32_t i = 0; i < *punCount; ++i) {
            if ((*ppArray)[i] != a_pSock) {
                continue;
            }
            for (uint32_t k = i; k + 1 < *punCount; ++k) {
                (*ppArray)[k] = (*ppArray)[k + 1];
            }
            (*ppArray)[--*punCount] = nullptr;
            if (*punCount == 0) {
                HRLN_SOCKIF_g.pMem->Free(*ppArray);
                *ppArray = nullptr;
            }
            return;
        }
    }
}

int32_t CloseMembers(HRLN_SOCKS_Socket** a_apMembers, uint32_t a_unCount)
{
    int32_t nResult = 0;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        if (a_apMembers[i] != nullptr) {
            a_apMembers[i]->pVirtual = nullptr;
            nResult = InternalClose(a_apMembers[i]) < 0 ? -1 : nResult;
        }
    }
    return nResult;
}

void ClearVirtual(HRLN_SOCKS_VirtualSocket* a_pVirtual)
{
    HRLN_SOCKIF_g.pMem->Free(a_pVirtual->apPlain);
    HRLN_SOCKIF_g.pMem->Free(a_pVirtual->apTls);
    HRLN_SOCKS_SocketList* pList = a_pVirtual->pList;
    *a_pVirtual = HRLN_SOCKS_VirtualSocket{};
    a_pVirtual->pList = pList;
}

struct ServerParams {
    HRLN_SOCKS_SocketList* pList;
    HRLN_SOCKS_PFN_SOCKCB pfnSockCB;
    void* pCookie;
    uint32_t unSocketType;
    uint32_t unCreateFlags;
    uintptr_t aunUser[2];
    const void* pTlsConfig;
};

// One member socket per address record of the list, on one port.
HRESULT32 InternalCreateServerSocket(const ServerParams& a_params, uint16_t a_unPort, bool a_bTls,
                                     const HRLN_SOCKADDR* a_pAddresses, HRLN_SOCKS_Socket*** a_papSockets,
                                     uint8_t* a_punCount)
{
    *a_papSockets = nullptr;
    *a_punCount = 0;
    uint32_t unCount = 0;
    while (unCount < HRLN_SOCKS_SOCKET_COUNT && a_pAddresses[unCount].unFamily != 0) {
        ++unCount;
    }
    if (unCount == 0) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_SOCKIF, "(unCount == 1) was TRUE:\n    No valid addresses passed\n");
        return SOCKIF_NULL;
    }
    auto** apSockets = static_cast<HRLN_SOCKS_Socket**>(HRLN_SOCKIF_g.pMem->NewZeroed(unCount * sizeof(HRLN_SOCKS_Socket*)));
    if (apSockets == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_SOCKIF, "*a_paSockets");
    }
    const uint32_t unFlags = a_params.unCreateFlags | (a_bTls ? HRLN_SOCKS_FLAG_TLS : 0u);
    const char* strPrefix = a_bTls ? "SSL-" : "";
    HRESULT32 result = SOCKIF_OK;
    uint32_t unMade = 0;
    for (; unMade < unCount; ++unMade) {
        HRLN_SOCKS_Socket* pSock = AllocRecord(a_params.pList);
        if (pSock == nullptr) {
            result = SOCKIF_NO_RECORD;
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "pSockEntry was HRLN_NULL No free socket in socket list.\n");
            break;
        }
        HRLN_SL_Entry* pEntry = nullptr;
        result = HRLN_SL_ServerCreate(a_params.pList->pSLList, a_params.unSocketType, &a_pAddresses[unMade], a_unPort,
                                      HRLN_SOCKS_SocketCallback, pSock, unFlags, a_params.pTlsConfig, &pEntry);
        if (HRLN_IS_ERROR(result)) {
            ReleaseRecord(pSock);
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "Creating server socket failed\n");
            break;
        }
        pSock->pEntry = pEntry;
        pSock->pfnSockCB = a_params.pfnSockCB;
        pSock->pCookie = a_params.pCookie;
        pSock->unFlags = static_cast<uint16_t>(HRLN_SOCKS_FLAG_USED | (a_bTls ? HRLN_SOCKS_FLAG_IS_TLS : 0));
        pSock->unLocalPort = a_unPort;
        pSock->aunUser[0] = a_params.aunUser[0];
        pSock->aunUser[1] = a_params.aunUser[1];
        pSock->tLocalAddress = a_pAddresses[unMade];
        apSockets[unMade] = pSock;
        char strAddress[16] = {};
        HRLNP_Ip4ToText(a_pAddresses[unMade].unAddr, strAddress, sizeof(strAddress));
        if (a_pAddresses[unMade].unFamily == HRLN_AF_INET) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_SOCKIF, "IPv4-%sSocket successfully created: 0x%p (%s:%d)\n", strPrefix,
                     static_cast<void*>(pEntry), strAddress, a_unPort);
        } else {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_SOCKIF, "Socket successfully created but unknown AF_: 0x%p. Assuming IPv4!\n",
                     static_cast<void*>(pEntry));
        }
    }
    if (HRLN_IS_ERROR(result)) {
        CloseMembers(apSockets, unMade);
        HRLN_SOCKIF_g.pMem->Free(apSockets);
        return ToSockIF(result);
    }
    *a_papSockets = apSockets;
    *a_punCount = static_cast<uint8_t>(unCount);
    return SOCKIF_OK;
}

// A connection on a listener: a record for it, or, with none free, the
// connection accepted and closed at once so the listener is not woken again.
HRESULT32 HandleAcceptEvent(HRLN_SOCKS_Socket* a_pListener, uint32_t a_unIsTls)
{
    HRLN_SOCKS_SocketList* pList = a_pListener->pList;
    HRLN_SOCKS_Socket* pSock = AllocRecord(pList);
    if (pSock == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKIF,
                 "No free socket to spawn. Accepting will fail. Just calling accept for killing the READ event\n");
        HRLN_SL_Entry* pEntry = nullptr;
        if (HRLN_IS_SUCCESS(HRLN_SL_Accept(pList->pSLList, a_pListener->pEntry, nullptr, nullptr, nullptr, &pEntry))) {
            HRLN_SL_Close(pEntry);
        }
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKIF, "No resources to accept new connection.\n");
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKIF, "hAcceptedSocket was HRLN_NULL Accepting new connection failed.\n");
        return SOCKIF_NO_RECORD;
    }
    HRLN_SL_Entry* pEntry = nullptr;
    uint16_t unPort = 0;
    HRLN_SOCKADDR peer{};
    const HRESULT32 result = HRLN_SL_Accept(pList->pSLList, a_pListener->pEntry, pSock, &unPort, &peer, &pEntry);
    if (HRLN_IS_ERROR(result)) {
        ReleaseRecord(pSock);
        HRLN_FAIL(HRLN_LVL_INFO, SOCKIF_NO_RECORD, " Failed: HRLN_SL_Accept failed.\n");
    }
    pSock->pEntry = pEntry;
    pSock->pParent = a_pListener;
    pSock->pfnSockCB = a_pListener->pfnSockCB;
    pSock->pCookie = a_pListener->pCookie;
    pSock->unLocalPort = a_pListener->unLocalPort;
    pSock->aunUser[0] = a_pListener->aunUser[0];
    pSock->aunUser[1] = a_pListener->aunUser[1];
    pSock->tLocalAddress = a_pListener->tLocalAddress;
    pSock->unFlags = static_cast<uint16_t>(HRLN_SOCKS_FLAG_USED | (a_unIsTls != 0 ? HRLN_SOCKS_FLAG_IS_TLS : 0));
    return UserCallback(pSock, HRLN_SOCK_EVENT_ACCEPT, pEntry->unLocalPort, a_unIsTls);
}

HRLN_SOCKS_Socket* ParentOrSelf(HRLN_SOCK_HANDLE a_hSock)
{
    return a_hSock->pParent != nullptr ? a_hSock->pParent : a_hSock;
}

}  // namespace

HRLN_SOCKS_SocketList* HRLN_SOCKS_ListOf(HRLN_SOCK_HANDLE a_hSock)
{
    // Records and virtual sockets both begin with the list.
    return a_hSock != nullptr ? *reinterpret_cast<HRLN_SOCKS_SocketList* const*>(a_hSock) : nullptr;
}

HRLN_SOCKS_VirtualSocket* HRLN_SOCKS_AsVirtual(HRLN_SOCK_HANDLE a_hSock)
{
    HRLN_SOCKS_SocketList* pList = HRLN_SOCKIF_g.pList;
    if (pList == nullptr || a_hSock == nullptr) {
        return nullptr;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(a_hSock);
    const auto* pFirst = reinterpret_cast<const uint8_t*>(&pList->aVirtual[0]);
    const auto* pEnd = reinterpret_cast<const uint8_t*>(&pList->aVirtual[HRLN_SOCKS_SOCKET_COUNT]);
    return p >= pFirst && p < pEnd ? reinterpret_cast<HRLN_SOCKS_VirtualSocket*>(a_hSock) : nullptr;
}

HRESULT32 HRLN_SOCKS_CreateServerSocket(uint32_t a_unListIndex, uint16_t a_unPlainPort, uint16_t a_unTlsPort,
                                        HRLN_SOCKS_PFN_SOCKCB a_pfnSockCB, void* a_pCookie, uint32_t a_unSocketType,
                                        uint32_t a_unCreateFlags, const HRLN_SOCKADDR* a_pPlainAddresses,
                                        const HRLN_SOCKADDR* a_pTlsAddresses, uintptr_t a_unUser1,
                                        uintptr_t a_unUser2, const void* a_pTlsConfig, HRLN_SOCK_HANDLE* a_VSocket)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_VSocket);
    *a_VSocket = nullptr;
    HRLN_GUARD_RUNNING(MODULE_SOCKIF, HRLN_SOCKIF_g.bShuttingDown);
    ServerParams params{nullptr, a_pfnSockCB, a_pCookie, a_unSocketType, a_unCreateFlags, {a_unUser1, a_unUser2}, a_pTlsConfig};
    HRESULT32 result = CheckList(a_unListIndex, &params.pList);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const HRLN_SOCKADDR* pPlain = a_pPlainAddresses != nullptr ? a_pPlainAddresses : HRLN_SOCKIF_g.aDefaultAddresses;
    const HRLN_SOCKADDR* pTls = a_pTlsAddresses != nullptr ? a_pTlsAddresses : pPlain;
    HRLN_SOCKS_Socket** apPlain = nullptr;
    HRLN_SOCKS_Socket** apTls = nullptr;
    uint8_t unPlainCount = 0;
    uint8_t unTlsCount = 0;
    if (a_unPlainPort != 0) {
        result = InternalCreateServerSocket(params, a_unPlainPort, false, pPlain, &apPlain, &unPlainCount);
    }
    if (HRLN_IS_SUCCESS(result) && a_unTlsPort != 0) {
        result = InternalCreateServerSocket(params, a_unTlsPort, true, pTls, &apTls, &unTlsCount);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: InternalCreateServerSocket failed.\n");
        CloseMembers(apPlain, unPlainCount);
        HRLN_SOCKIF_g.pMem->Free(apPlain);
        return result;
    }
    if (unPlainCount + unTlsCount == 1) {
        *a_VSocket = unPlainCount == 1 ? apPlain[0] : apTls[0];
        HRLN_SOCKIF_g.pMem->Free(apPlain);
        HRLN_SOCKIF_g.pMem->Free(apTls);
    } else {
        HRLN_SOCKS_VirtualSocket* pVirtual = nullptr;
        for (HRLN_SOCKS_VirtualSocket& v : params.pList->aVirtual) {
            if (v.bUsed == 0) {
                pVirtual = &v;
                break;
            }
        }
        if (pVirtual == nullptr) {
            // Without a handle nobody could close the members: they go at once.
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "No free slots in virtual socket list!\n");
            CloseMembers(apPlain, unPlainCount);
            CloseMembers(apTls, unTlsCount);
            HRLN_SOCKIF_g.pMem->Free(apPlain);
            HRLN_SOCKIF_g.pMem->Free(apTls);
            return SOCKIF_NO_MEMORY;
        }
        *pVirtual = HRLN_SOCKS_VirtualSocket{params.pList, 1, unPlainCount, apPlain, unTlsCount, apTls};
        for (uint32_t i = 0; i < unPlainCount; ++i) {
            apPlain[i]->pVirtual = pVirtual;
        }
        for (uint32_t i = 0; i < unTlsCount; ++i) {
            apTls[i]->pVirtual = pVirtual;
        }
        *a_VSocket = reinterpret_cast<HRLN_SOCK_HANDLE>(pVirtual);
    }
    HRLN_SOCKS_InterruptLoop(0, HRLN_SOCKS_INTERRUPT_WAKE);
    return SOCKIF_OK;
}

HRESULT32 HRLN_SOCKS_CreateClientSocket(uint32_t a_unListIndex, uint16_t a_unRemotePort,
                                        const HRLN_SOCKADDR* a_pRemoteAddress, uint16_t a_unLocalPort,
                                        uint32_t a_unSocketType, HRLN_SOCKS_PFN_SOCKCB a_pfnSockCB, void* a_pCookie,
                                        uint32_t a_unFlags, const void* a_pTlsConfig, HRLN_SOCK_HANDLE* a_phSocket)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_phSocket);
    *a_phSocket = nullptr;
    HRLN_GUARD_RUNNING(MODULE_SOCKIF, HRLN_SOCKIF_g.bShuttingDown);
    HRLN_SOCKS_SocketList* pList = nullptr;
    HRESULT32 result = CheckList(a_unListIndex, &pList);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_SOCKS_Socket* pSock = AllocRecord(pList);
    if (pSock == nullptr) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "pSockEntry was HRLN_NULL Cannot find empty socket slot.\n");
        return SOCKIF_NO_RECORD;
    }
    HRLN_SL_Entry* pEntry = nullptr;
    result = HRLN_SL_ClientCreate(pList->pSLList, a_unSocketType, a_unLocalPort, a_unRemotePort, a_pRemoteAddress,
                                  a_unFlags, a_pTlsConfig, HRLN_SOCKS_SocketCallback, pSock, &pEntry);
    if (HRLN_IS_ERROR(result)) {
        ReleaseRecord(pSock);
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "Creating client socket failed\n");
        return result;
    }
    pSock->pEntry = pEntry;
    pSock->pfnSockCB = a_pfnSockCB;
    pSock->pCookie = a_pCookie;
    pSock->unLocalPort = a_unLocalPort;
    pSock->unFlags = static_cast<uint16_t>(HRLN_SOCKS_FLAG_USED | ((a_unFlags & 1) != 0 ? HRLN_SOCKS_FLAG_IS_TLS : 0));
    *a_phSocket = pSock;
    HRLN_SOCKS_InterruptLoop(0, HRLN_SOCKS_INTERRUPT_WAKE);
    return result;
}

HRESULT32 HRLN_SOCKS_SocketCallback(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent, void* a_hSock, uint16_t a_unLocalPort,
                                    uint32_t a_unIsTls)
{
    auto* pSock = static_cast<HRLN_SOCKS_Socket*>(a_hSock);
    switch (a_unEvent) {
    case HRLN_SOCK_EVENT_CLOSE:
    case HRLN_SOCK_EVENT_EXCEPT:
        if (a_unEvent == HRLN_SOCK_EVENT_CLOSE && a_pEntry != nullptr) {
            a_pEntry->unState |= HRLN_SL_STATE_END_REPORTED;
        }
        if ((pSock->unFlags & HRLN_SOCKS_FLAG_CLOSE_PENDING) != 0) {
            // Nobody is left to read what a closed socket still had queued.
            return InternalClose(pSock) < 0 ? HRLN_RESULT(ST_FAILED, MODULE_SOCKIF) : SOCKIF_OK;
        }
        return UserCallback(pSock, a_unEvent, a_unLocalPort, a_unIsTls);
    case HRLN_SOCK_EVENT_READ:
    case HRLN_SOCK_EVENT_RESERVED:
        return UserCallback(pSock, a_unEvent, a_unLocalPort, a_unIsTls);
    case HRLN_SOCK_EVENT_WRITE: {
        HRESULT32 sendAnswer = SOCKIF_OK;
        if ((pSock->unFlags & (HRLN_SOCKS_FLAG_SENDEX | HRLN_SOCKS_FLAG_SENDEX_QUEUED | HRLN_SOCKS_FLAG_SENDEX_DRAINED)) ==
            (HRLN_SOCKS_FLAG_SENDEX | HRLN_SOCKS_FLAG_SENDEX_QUEUED)) {
            sendAnswer = DoSendEx(pSock);
        }
        if (!IsValid(pSock)) {
            return sendAnswer;
        }
        if (HRLN_HAS_STATUS(sendAnswer, ST_CALL_AGAIN)) {
            return sendAnswer;
        }
        const HRESULT32 userAnswer = UserCallback(pSock, HRLN_SOCK_EVENT_WRITE, a_unLocalPort, RecordTls(pSock));
        if (IsValid(pSock) && !HRLN_HAS_STATUS(userAnswer, ST_CALL_AGAIN)) {
            HRLN_SL_ClearEvent(pSock->pEntry, HRLN_SOCK_EVENT_WRITE);
        }
        return userAnswer;
    }
    case HRLN_SOCK_EVENT_CONNECT: {
        const HRESULT32 answer = UserCallback(pSock, HRLN_SOCK_EVENT_CONNECT, a_unLocalPort, RecordTls(pSock));
        if (HRLN_IS_ERROR(answer)) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKIF, "Connect callback answered %08X\n", static_cast<unsigned>(answer));
        }
        if (IsValid(pSock)) {
            HRLN_SL_ClearEvent(pSock->pEntry, HRLN_SOCK_EVENT_CONNECT);
        }
        return answer;
    }
    case HRLN_SOCK_EVENT_ACCEPT:
        return HandleAcceptEvent(pSock, a_unIsTls);
    default: {
        const HRESULT32 result = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_SOCKIF);
        HRLN_FAIL(HRLN_LVL_ERROR, result, "No handling for event %zu\n", static_cast<size_t>(a_unEvent));
    }
    }
}

HRESULT32 HRLN_SOCKS_ChangeSockCBCookie(HRLN_SOCK_HANDLE a_hSock, void* a_pCookie)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    a_hSock->pCookie = a_pCookie;
    return SOCKIF_OK;
}

HRESULT32 HRLN_SOCKS_GetSockCBCookie(HRLN_SOCK_HANDLE a_hSock, void** a_ppCookie)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_ppCookie);
    *a_ppCookie = nullptr;
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    *a_ppCookie = a_hSock->pCookie;
    return SOCKIF_OK;
}

HRESULT32 HRLN_SOCKS_SetEventCB(HRLN_SOCK_HANDLE a_hSock, HRLN_SOCKS_PFN_SOCKCB a_pfnSockCB, void* a_pCookie)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    if (a_pfnSockCB == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, SOCKIF_NULL, " Null Parameter: a_pfnSockCB\n");
    }
    a_hSock->pfnSockCB = a_pfnSockCB;
    a_hSock->pCookie = a_pCookie;
    if (a_hSock->pEntry != nullptr) {
        a_hSock->pEntry->unMaskFlags &= static_cast<uint16_t>(~HRLN_SL_FLAG_OWNER_SEES_END);
    }
    return SOCKIF_OK;
}

HRESULT32 HRLN_SOCKS_GiveBack(HRLN_SOCK_HANDLE a_hSock, const void* a_pData, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock->pEntry);
    return HRLN_RETAG(HRLN_SL_GiveBack(a_hSock->pEntry, a_pData, a_unLength), MODULE_SOCKIF);
}

HRESULT32 HRLN_SOCKS_SetOwnerSeesEnd(HRLN_SOCK_HANDLE a_hSock, bool a_bOn)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock->pEntry);
    if (a_bOn) {
        a_hSock->pEntry->unMaskFlags |= HRLN_SL_FLAG_OWNER_SEES_END;
    } else {
        a_hSock->pEntry->unMaskFlags &= static_cast<uint16_t>(~HRLN_SL_FLAG_OWNER_SEES_END);
    }
    return SOCKIF_OK;
}

HRESULT32 HRLN_SOCKS_SetPeerDone(HRLN_SOCK_HANDLE a_hSock)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock->pEntry);
    a_hSock->pEntry->byOut |= HRLN_SL_OUT_PEER_DONE;
    return SOCKIF_OK;
}

HRESULT32 HRLN_SOCKS_Send(HRLN_SOCK_HANDLE a_hSock, const void* a_pBuffer, int32_t a_nLength, int32_t* a_pnSent)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_pnSent);
    *a_pnSent = 0;
    HRLN_GUARD_RUNNING(MODULE_SOCKIF, HRLN_SOCKIF_g.bShuttingDown);
    if ((a_hSock->unFlags & HRLN_SOCKS_FLAG_SENDEX) != 0) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF,
                 "(a_hSock->Flags.bSendExMode != HRLN_FALSE) was TRUE:\n    Sending on socket that is in SendEx mode is forbidden!\n");
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SOCKIF);
    }
    const int32_t nLength = a_nLength == -1 && a_pBuffer != nullptr
                                ? static_cast<int32_t>(std::strlen(static_cast<const char*>(a_pBuffer)))
                                : a_nLength;
    const HRESULT32 result = HRLN_SL_SocketSend(a_hSock->pEntry, a_pBuffer, nLength, a_pnSent, HRLNP_SendTimeout());
    return HRLN_HAS_STATUS(result, ST_WOULD_BLOCK) ? SOCKIF_CALL_AGAIN : ToSockIF(result);
}

HRESULT32 HRLN_SOCKS_SendFile(HRLN_SOCK_HANDLE a_hSock, int32_t a_nFd, int64_t* a_pllOffset, uint32_t a_unCount,
                              int32_t* a_pnSent)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_pllOffset);
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_pnSent);
    *a_pnSent = 0;
    HRLN_GUARD_RUNNING(MODULE_SOCKIF, HRLN_SOCKIF_g.bShuttingDown);
    if ((a_hSock->unFlags & HRLN_SOCKS_FLAG_SENDEX) != 0) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SOCKIF);
    }
    return ToSockIF(HRLN_SL_SocketSendFile(a_hSock->pEntry, a_nFd, a_pllOffset, a_unCount, a_pnSent));
}

int32_t HRLN_SOCKS_SendEx(HRLN_SOCK_HANDLE a_hSock, const void* a_pBuffer, int32_t a_nLength)
{
    HRLN_GUARD_PTR_RET(MODULE_SOCKIF, a_hSock, -1);
    if (!IsValid(a_hSock) || a_nLength < 0) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, HRLN_RESULT(ST_FAILED, MODULE_SOCKIF), "Attempt to send on invalid socket: %p\n",
                     static_cast<void*>(a_hSock));
        return -1;
    }
    a_hSock->unFlags |= HRLN_SOCKS_FLAG_SENDEX;
    const HRLN_STREAM_IF* pStream = HRLN_SOCKIF_g.pStream;
    const uint64_t ulQueued = pStream->GetLength(&a_hSock->tSendQueue);
    if (ulQueued + static_cast<uint64_t>(a_nLength) > HRLN_SOCKIF_MAX_TEMP_SEND_BUFFER) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, SOCKIF_NO_MEMORY, "Cannot buffer more bytes. Increase HRLN_SOCKIF_MAX_TEMP_SEND_BUFFER\n");
        return -1;
    }
    if (a_pBuffer != nullptr && a_nLength > 0) {
        pStream->SetPos(&a_hSock->tSendQueue, static_cast<uint32_t>(ulQueued));
        if (HRLN_IS_ERROR(pStream->AppendString(&a_hSock->tSendQueue, static_cast<const char*>(a_pBuffer),
                                                static_cast<uint32_t>(a_nLength)))) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, SOCKIF_NO_MEMORY, " Failed: Appending buffer to data stream failed\n");
            return -1;
        }
    }
    a_hSock->unFlags = static_cast<uint16_t>((a_hSock->unFlags & ~HRLN_SOCKS_FLAG_SENDEX_DRAINED) | HRLN_SOCKS_FLAG_SENDEX_QUEUED);
    HRLN_SL_AddEvent(a_hSock->pEntry, HRLN_SOCK_EVENT_WRITE);
    const HRESULT32 result = DoSendEx(a_hSock);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: HRLN_SOCKS_DoSendEx reports error while sending chunk.\n");
        return -1;
    }
    return a_nLength;
}

HRESULT32 HRLN_SOCKS_SendExDone(HRLN_SOCK_HANDLE a_hSock, HRLN_SOCKS_PFN_SENDEX_DONE a_pfnDone, void* a_pCookie)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    if ((a_hSock->unFlags & HRLN_SOCKS_FLAG_SENDEX) == 0) {
        return HRLN_RESULT(ST_IGNORED, MODULE_SOCKIF);
    }
    a_hSock->pfnSendExDone = a_pfnDone;
    a_hSock->pSendExCookie = a_pCookie;
    if ((a_hSock->unFlags & HRLN_SOCKS_FLAG_SENDEX_DONE_REQ) != 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_SOCKIF, "SendEx already terminating on socket %p\n", static_cast<void*>(a_hSock));
    }
    a_hSock->unFlags |= HRLN_SOCKS_FLAG_SENDEX_DONE_REQ;
    if ((a_hSock->unFlags & HRLN_SOCKS_FLAG_SENDEX_QUEUED) == 0) {
        SendExTerminate(a_hSock);
    }
    return SOCKIF_OK;
}

int32_t HRLN_SOCKS_Receive(HRLN_SOCK_HANDLE a_hSock, void* a_pBuffer, int32_t a_nSize, uint32_t a_unFlags)
{
    HRLN_GUARD_PTR_RET(MODULE_SOCKIF, a_hSock, -1);
    int32_t nReceived = 0;
    return HRLN_IS_ERROR(HRLN_SL_SocketReceive(a_hSock->pEntry, a_pBuffer, a_nSize, a_unFlags, &nReceived)) ? -1 : nReceived;
}

int32_t HRLN_SOCKS_SocketClose(HRLN_SOCK_HANDLE a_hSock)
{
    HRLN_GUARD_PTR_RET(MODULE_SOCKIF, a_hSock, -1);
    if (HRLN_SOCKS_VirtualSocket* pVirtual = HRLN_SOCKS_AsVirtual(a_hSock)) {
        const int32_t nPlain = CloseMembers(pVirtual->apPlain, pVirtual->unPlainCount);
        const int32_t nTls = CloseMembers(pVirtual->apTls, pVirtual->unTlsCount);
        ClearVirtual(pVirtual);
        return nPlain < nTls ? nPlain : nTls;
    }
    if (a_hSock->pVirtual != nullptr) {
        HRLN_SOCKS_VirtualSocket* pVirtual = a_hSock->pVirtual;
        LeaveVirtual(a_hSock);
        if (pVirtual->unPlainCount + pVirtual->unTlsCount == 0) {
            ClearVirtual(pVirtual);
        }
    }
    return InternalClose(a_hSock);
}

int32_t HRLN_SOCKS_ShutDown(HRLN_SOCK_HANDLE a_hSock, uint32_t)
{
    HRLN_GUARD_PTR_RET(MODULE_SOCKIF, a_hSock, -1);
    if (HRLN_SOCKS_VirtualSocket* pVirtual = HRLN_SOCKS_AsVirtual(a_hSock)) {
        int32_t nResult = 0;
        for (auto [apMembers, unCount] : {std::pair{pVirtual->apPlain, pVirtual->unPlainCount},
                                          std::pair{pVirtual->apTls, pVirtual->unTlsCount}}) {
            for (uint32_t i = 0; i < unCount; ++i) {
                apMembers[i]->pVirtual = nullptr;
                nResult = HRLN_IS_ERROR(HRLN_SL_ShutDown(apMembers[i]->pEntry)) ? -1 : nResult;
            }
        }
        ClearVirtual(pVirtual);
        return nResult;
    }
    return HRLN_IS_ERROR(HRLN_SL_ShutDown(a_hSock->pEntry)) ? -1 : 0;
}

HRESULT32 HRLN_SOCKS_AddEvent(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvents)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    if (a_hSock->pEntry == nullptr) {
        return SOCKIF_OK;
    }
    if ((a_unEvents & HRLN_SOCK_EVENT_WRITE) != 0 && (a_hSock->unFlags & HRLN_SOCKS_FLAG_SENDEX) != 0) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "WRITE event must not be set for a socket in SendEx-Mode!\n");
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SOCKIF);
    }
    return ToSockIF(HRLN_SL_AddEvent(a_hSock->pEntry, a_unEvents));
}

HRESULT32 HRLN_SOCKS_ClearEvent(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvents)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    return a_hSock->pEntry == nullptr ? SOCKIF_OK : ToSockIF(HRLN_SL_ClearEvent(a_hSock->pEntry, a_unEvents));
}

HRESULT32 HRLN_SOCKS_EnableListening(HRLN_SOCK_HANDLE a_hSock)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    return HRLN_SOCKS_AddEvent(ParentOrSelf(a_hSock), HRLN_SOCK_MASK_LISTEN);
}

HRESULT32 HRLN_SOCKS_DisableListening(HRLN_SOCK_HANDLE a_hSock)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    return HRLN_SOCKS_ClearEvent(ParentOrSelf(a_hSock), HRLN_SOCK_MASK_LISTEN);
}

HRESULT32 HRLN_SOCKS_SetSSLConnection(HRLN_SOCK_HANDLE a_hSock)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    a_hSock->unFlags |= HRLN_SOCKS_FLAG_IS_TLS;
    HRLN_SL_SetSockOpt(a_hSock->pEntry, 0, 0, 0, 0);
    return SOCKIF_OK;
}

HRESULT32 HRLN_SOCKS_GetSSLCDB(HRLN_SOCK_HANDLE a_hSock, void** a_ppBlock)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    return ToSockIF(HRLN_SL_GetCDB(a_hSock->pEntry, a_ppBlock));
}

HRESULT32 HRLN_SOCKS_GetLastError(HRLN_SOCK_HANDLE a_hSock)
{
    HRLN_GUARD_PTR_RET(MODULE_SOCKIF, a_hSock, static_cast<HRESULT32>(-1));
    HRESULT32 error = 0;
    return HRLN_IS_ERROR(HRLN_SL_GetLastError(a_hSock->pEntry, &error)) ? static_cast<HRESULT32>(-1) : error;
}

HRESULT32 HRLN_SOCKS_FillAddress(const uint8_t* a_pbyAddress, uint32_t a_unFamily, HRLN_SOCKADDR* a_pssAddress)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_pbyAddress);
    HRLN_GUARD_SCALAR(MODULE_SOCKIF, a_unFamily);
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_pssAddress);
    if (a_unFamily != HRLN_AF_INET) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF, "unknown address family.\n");
        return HRLN_RESULT(ST_UNKNOWN_FAMILY, MODULE_SOCKIF);
    }
    a_pssAddress->unFamily = HRLN_AF_INET;
    std::memcpy(&a_pssAddress->unAddr, a_pbyAddress, sizeof(a_pssAddress->unAddr));
    std::memset(a_pssAddress->abyZero, 0, sizeof(a_pssAddress->abyZero));
    return SOCKIF_OK;
}

HRESULT32 HRLN_SOCKS_StringToAddr(const char* a_strText, HRLN_SOCKADDR* a_pAddress)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_strText);
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_pAddress);
    const char* strText = a_strText;
    if (std::strcmp(strText, "any") == 0) {
        strText = "0.0.0.0";
    } else if (std::strcmp(strText, "localhost") == 0) {
        strText = "127.0.0.1";
    }
    return ToSockIF(SOCK_SocketInetAddr(a_pAddress, strText));
}

int32_t HRLN_SOCKS_ReceiveFrom(HRLN_SOCK_HANDLE a_hSock, void* a_pBuffer, int32_t a_nSize, uint16_t* a_punPort,
                               HRLN_SOCKADDR* a_pAddress)
{
    HRLN_GUARD_PTR_RET(MODULE_SOCKIF, a_hSock, -1);
    const int32_t n = HRLN_SL_ReceiveFrom(a_hSock->pEntry, a_pBuffer, a_nSize, a_punPort, a_pAddress);
    if (n < 0) {
        HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RESULT(ST_PLATFORM, MODULE_SOCKIF), " Failed: HRLN_SL_ReceiveFrom returns an error\n");
    }
    return n;
}

namespace {

// Sends a datagram on one record unless it was asked for another local address.
int32_t InternalSendTo(HRLN_SOCKS_Socket* a_pSock, const HRLN_SOCKADDR* a_pLocalAddress, const void* a_pBuffer,
                       int32_t a_nLength, uint16_t a_unPort, const HRLN_SOCKADDR* a_pDestination, bool* a_pbSkipped)
{
    *a_pbSkipped = false;
    if (a_pLocalAddress != nullptr && std::memcmp(&a_pLocalAddress->unAddr, &a_pSock->tLocalAddress.unAddr, 12) != 0) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_SOCKIF, "Cannot send with given address\n");
        *a_pbSkipped = true;
        return 0;
    }
    const int32_t n = HRLN_SL_SendTo(a_pSock->pEntry, a_pBuffer, a_nLength, a_unPort, a_pDestination);
    if (n < 0) {
        HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RESULT(ST_PLATFORM, MODULE_SOCKIF), " Failed: SendTo reports an error\n");
    }
    return n;
}

}  // namespace

int32_t HRLN_SOCKS_SendTo(HRLN_SOCK_HANDLE a_hSock, const HRLN_SOCKADDR* a_pLocalAddress, const void* a_pBuffer,
                          int32_t a_nLength, uint16_t a_unPort, const HRLN_SOCKADDR* a_pDestination)
{
    HRLN_GUARD_PTR_RET(MODULE_SOCKIF, a_hSock, -1);
    bool bSkipped = false;
    HRLN_SOCKS_VirtualSocket* pVirtual = HRLN_SOCKS_AsVirtual(a_hSock);
    if (pVirtual == nullptr) {
        const int32_t n = InternalSendTo(a_hSock, a_pLocalAddress, a_pBuffer, a_nLength, a_unPort, a_pDestination, &bSkipped);
        if (bSkipped) {
            HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RESULT(ST_SOCK_ADDR_REFUSED, MODULE_SOCKIF), " Failed: HRLN_SOCKS_internalSendTo returns an error\n");
            return -1;
        }
        if (n < 0) {
            HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RESULT(ST_PLATFORM, MODULE_SOCKIF), " Failed: HRLN_SOCKS_internalSendTo returns an error\n");
        }
        return n;
    }
    int32_t nExpected = -1;
    const char* astrTag[2] = {"(1)", "(2)"};
    int k = 0;
    for (auto [apMembers, unCount] : {std::pair{pVirtual->apPlain, pVirtual->unPlainCount},
                                      std::pair{pVirtual->apTls, pVirtual->unTlsCount}}) {
        for (uint32_t i = 0; i < unCount; ++i) {
            const int32_t n = InternalSendTo(apMembers[i], a_pLocalAddress, a_pBuffer, a_nLength, a_unPort, a_pDestination, &bSkipped);
            if (bSkipped) {
                continue;
            }
            if (n < 0) {
                HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RESULT(ST_PLATFORM, MODULE_SOCKIF), " Failed: HRLN_SOCKS_internalSendTo reports an error\n");
            } else if (nExpected >= 0 && n != nExpected) {
                HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKIF,
                         "*a_pnSent != loExpect was TRUE:\n    Sizes of sending same content on different sockets differ %s\n", astrTag[k]);
            } else {
                nExpected = n;
                continue;
            }
            HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RESULT(ST_PLATFORM, MODULE_SOCKIF), " Failed: HRLN_SOCKS_virtualSendTo returns an error\n");
            return -1;
        }
        ++k;
    }
    return nExpected < 0 ? 0 : nExpected;
}

HRESULT32 HRLN_SOCKS_SetSockOpt(HRLN_SOCK_HANDLE a_hSock, int32_t a_nLevel, int32_t a_nOption, int32_t a_nValue,
                                uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    return ToSockIF(HRLN_SL_SetSockOpt(a_hSock->pEntry, a_nLevel, a_nOption, a_nValue, a_unLength));
}

HRESULT32 HRLN_SOCKS_GetPeerName(HRLN_SOCK_HANDLE a_hSock, char* a_strBuffer, uint32_t a_unSize)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    return ToSockIF(HRLN_SL_GetPeerName(a_hSock->pEntry, a_strBuffer, a_unSize));
}

HRESULT32 HRLN_SOCKS_GetHostName(char* a_strBuffer, uint32_t a_unSize)
{
    return ToSockIF(HRLN_SL_GetHostName(a_strBuffer, a_unSize));
}

HRESULT32 HRLN_SOCKS_GetSocketInfo(HRLN_SOCK_HANDLE a_hSock, HRLN_SOCKADDR* a_pLocalAddress, uint16_t* a_punLocalPort,
                                   HRLN_SOCKADDR* a_pPeerAddress, uint16_t* a_punPeerPort)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSock);
    // A server on several addresses has no one socket to answer for.
    if (HRLN_SOCKS_AsVirtual(a_hSock) != nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_SOCKIF), "A server of several sockets has no one address.\n");
    }
    return ToSockIF(HRLN_SL_GetSocketInfo(a_hSock->pEntry, a_pLocalAddress, a_punLocalPort, a_pPeerAddress, a_punPeerPort));
}

HRESULT32 HRLN_SOCKS_ThrowException(HRLN_SOCK_HANDLE a_hSocket, void* a_hLock)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hLock);
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_hSocket);
    HRLN_SOCKS_SocketList* pList = HRLN_SOCKS_ListOf(a_hSocket);
    HRLN_GUARD_PTR(MODULE_SOCKIF, pList);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_SOCKIF, "ThrowException for list %p\n", static_cast<void*>(pList));
    return ToSockIF(HRLN_SL_ThrowException(a_hSocket->pEntry, a_hLock));
}
