// Platform port: sockets (see HrlnpSocket.h).
#include "harlune/Config/tqm/HrlnpSocket.h"

#include <algorithm>
#include <atomic>

#include "app/runtime/src/HostSocketIf.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

constexpr HRESULT32 SOCK_OK = HRLN_RESULT(ST_OK, MODULE_SOCKET);
constexpr HRESULT32 SOCK_NULL = HRLN_RESULT(ST_NULL_PARAM, MODULE_SOCKET);
constexpr HRESULT32 SOCK_PLATFORM = HRLN_RESULT(ST_PLATFORM, MODULE_SOCKET);
// Traces at this level belong to rare events such as bind, listen, rebind or a refused connection.
constexpr uint32_t HOST_TRACE_LEVEL = 3;
// Every connection's accept and close: at the default level a short
// connection shows as its request's one line, as a kept-alive one does.
constexpr uint32_t HOST_TRACE_DETAIL = 5;
// Used by the first listen and by the one after a rebind, so a rebound listener queues as many
// waiting connections as before.
constexpr int32_t LISTEN_BACKLOG = 32;

// Listening sockets bound to "any" are recorded so that a change of the
// allowed address can rebind them. The socket layer keeps a handle of the
// record, not the platform socket: the platform socket changes at a rebind and
// its number may be given to another socket afterwards.
constexpr uint32_t LISTENER_COUNT = 5;
// Record i answers to handle 0x40000000 + i, so the five records take 0x40000000 to 0x40000004.
// Platform socket numbers have to stay below this range, or IsListenerHandle could not tell the
// two kinds apart.
constexpr HRLN_SOCKET LISTENER_HANDLE_BASE = 0x40000000;
// A port has at most one record, because RecordListener looks for the port before it takes a free
// slot. unAddress is the address really bound, 0 for every address, and is what a rebind compares
// with the address allowed by then.
struct HRLNP_LISTENER {
    bool bUsed;
    uint16_t unPort;
    HRLN_SOCKET hCurrent;  // -1 while a rebind left it closed
    uint32_t unAddress;    // network order
};
// Plain memory without a lock, as is the accepted table below: calls that read or change the
// records must not overlap. Just the rebind flag and the host access pointer are atomic.
HRLNP_LISTENER HRLNP_g_aListeners[LISTENER_COUNT];

// Connections accepted on another address than the loopback address, so that a
// rebind can drop them.
constexpr uint32_t ACCEPTED_COUNT = 100;
// Both sockets are platform numbers, not library handles. hListener is compared with a listener's
// hCurrent during a rebind, so the match has to be made before that listener's socket is replaced.
struct HRLNP_ACCEPTED {
    bool bUsed;
    HRLN_SOCKET hAccepted;
    HRLN_SOCKET hListener;  // platform socket it came from
    uint32_t unLocalAddress;
    uint16_t unPort;
};
HRLNP_ACCEPTED HRLNP_g_aAccepted[ACCEPTED_COUNT];
// Records in use: a close looks no further than the last of them (none for
// loopback connections).
uint32_t HRLNP_g_unAccepted = 0;

// Set by SOCK_SocketMarkRebind and taken by SOCK_SocketCheckRebind. Several marks before one check
// lead to a single rebind.
std::atomic<bool> HRLNP_g_bRebindPending{false};
// Points at the host's own structure; no copy is made here, so it has to stay valid for as long as
// it is set.
std::atomic<const HRLNP_SOCK_HOST_ACCESS*> HRLNP_g_pHostAccess{nullptr};


// True for a handle in the reserved range whose record is in use. The range is tested first
// because the index into the table is computed from the handle: 0x40000003 gives index 3, while a
// platform socket such as 12 would give a negative one.
bool IsListenerHandle(HRLN_SOCKET a_hSocket)
{
    return a_hSocket >= LISTENER_HANDLE_BASE && a_hSocket < LISTENER_HANDLE_BASE + static_cast<int32_t>(LISTENER_COUNT) &&
           HRLNP_g_aListeners[a_hSocket - LISTENER_HANDLE_BASE].bUsed;
}

// The platform socket behind a socket of the library.
HRLN_SOCKET Platform(HRLN_SOCKET a_hSocket)
{
    // A listener that a rebind left closed yields -1 here, so callers have to expect a negative
    // number. Anything that is not a live listener handle is passed through unchanged.
    return IsListenerHandle(a_hSocket) ? HRLNP_g_aListeners[a_hSocket - LISTENER_HANDLE_BASE].hCurrent : a_hSocket;
}

// The reverse of Platform: finds the record that currently holds a platform socket, or null when
// the socket was not recorded.
HRLNP_LISTENER* ListenerOf(HRLN_SOCKET a_hPlatform)
{
    // Closed listeners hold -1 as their socket, so without this test an invalid socket would match
    // the first of them.
    if (a_hPlatform < 0) {
        return nullptr;
    }
    for (HRLNP_LISTENER& l : HRLNP_g_aListeners) {
        if (l.bUsed && l.hCurrent == a_hPlatform) {
            return &l;
        }
    }
    return nullptr;
}

// The pointer must come from HRLNP_g_aListeners, since the handle is its index plus the base: the
// third record gives 0x40000002.
HRLN_SOCKET HandleOf(const HRLNP_LISTENER* a_pListener)
{
    return LISTENER_HANDLE_BASE + static_cast<int32_t>(a_pListener - HRLNP_g_aListeners);
}

// Stores a bound listener under its port. When the port already has a record, just the socket and
// the address change and the slot stays the same; this is how a handle given out earlier stays
// valid across a rebind.
void RecordListener(uint16_t a_unPort, HRLN_SOCKET a_hSocket, uint32_t a_unAddress)
{
    HRLNP_LISTENER* pFree = nullptr;
    for (HRLNP_LISTENER& l : HRLNP_g_aListeners) {
        if (l.bUsed && l.unPort == a_unPort) {
            l.hCurrent = a_hSocket;
            l.unAddress = a_unAddress;
            return;
        }
        // The first free slot is only remembered, because the port's own record may still follow
        // further back in the table.
        if (!l.bUsed && pFree == nullptr) {
            pFree = &l;
        }
    }
    // With all five records taken the listener is not recorded. It still works under its platform
    // number, but a change of the allowed address does not rebind it.
    if (pFree != nullptr) {
        *pFree = HRLNP_LISTENER{true, a_unPort, a_hSocket, a_unAddress};
    }
}

// Empties the record and keeps the counter in step. The record must be in use, otherwise the
// unsigned counter would be lowered without a matching entry and could wrap below zero.
void DropAccepted(HRLNP_ACCEPTED& a_accepted)
{
    a_accepted = HRLNP_ACCEPTED{};
    --HRLNP_g_unAccepted;
}

// Drops the record of an accepted platform socket, if there is one; a socket without a record
// changes nothing.
void ForgetAccepted(HRLN_SOCKET a_hSocket)
{
    // A local copy is counted down, since DropAccepted lowers the global counter during the walk.
    // With records 0 and 3 in use it starts at 2 and reaches 0 at slot 3, so slots 4 to 99 are not
    // looked at.
    uint32_t unLeft = HRLNP_g_unAccepted;
    for (uint32_t i = 0; i < ACCEPTED_COUNT && unLeft != 0; ++i) {
        HRLNP_ACCEPTED& a = HRLNP_g_aAccepted[i];
        if (!a.bUsed) {
            continue;
        }
        --unLeft;
        if (a.hAccepted == a_hSocket) {
            DropAccepted(a);
        }
    }
}

// The socket's records in both tables go with it.
void ForgetSocket(HRLN_SOCKET a_hSocket)
{
    // Resolved first: once the record is emptied, the handle no longer leads to its platform
    // socket.
    const HRLN_SOCKET hPlatform = Platform(a_hSocket);
    ForgetAccepted(hPlatform);
    // A handle clears its slot directly, which also works for a listener that is down. The other
    // branch serves a listener named by its platform number, as when a creation fails after the
    // bind has already recorded it.
    if (IsListenerHandle(a_hSocket)) {
        HRLNP_g_aListeners[a_hSocket - LISTENER_HANDLE_BASE] = HRLNP_LISTENER{};
    } else if (HRLNP_LISTENER* pListener = ListenerOf(hPlatform)) {
        *pListener = HRLNP_LISTENER{};
    }
}

// The allowed local address of a port (network order), 0 for every address.
uint32_t AllowedAddress(uint16_t a_unPort)
{
    // Loaded once, so that the tests and the call below use the same structure even if
    // SOCK_SetHostAccess changes the pointer in between.
    const HRLNP_SOCK_HOST_ACCESS* pAccess = HRLNP_g_pHostAccess.load();
    // The loopback server's port is exempt from the access settings. Without a host callback there
    // is no restriction either, as 0 means that every address is allowed.
    if (a_unPort == HRLNP_LOOPBACK_SERVER_PORT || pAccess == nullptr || pAccess->pfnGetAllowedIpAddress == nullptr) {
        return 0;
    }
    return pAccess->pfnGetAllowedIpAddress(a_unPort);
}

// Reads the runtime's last error for a platform socket and puts the socket module's id on it.
// Where the socket is going to be closed, call this first, while the socket still exists.
HRESULT32 LastError(HostSocketIf& a_host, HRLN_SOCKET a_hPlatform)
{
    return HRLN_RETAG(HRLNP_MapSocketError(a_host.getLastError(a_hPlatform)), MODULE_SOCKET);
}

HRESULT32 NoRuntime()
{
    // HRLN_FAIL logs the text and also leaves the function with the code, which is why no return
    // follows.
    HRLN_FAIL(HRLN_LVL_ERROR, SOCK_PLATFORM, "No socket service of the runtime.\n");
}

// A send's runtime and the status word it answers in (the caller's, or its
// own), which starts as success or says that there is no runtime.
struct SEND_CALL {
    // The reference is bound to the caller's word, or to own when the caller passed null, so the
    // send functions can write a result without testing the pointer. Members are initialised in
    // the order they are declared, so host and own are ready before result is bound.
    explicit SEND_CALL(HRESULT32* a_pResult) : result(a_pResult != nullptr ? *a_pResult : own)
    {
        // Overwrites whatever the caller's word held before, so a result left from an earlier send
        // cannot be mistaken for this one's.
        result = host.isAvailable() ? SOCK_OK : NoRuntime();
    }
    HostSocketIf host;
    HRESULT32 own = SOCK_OK;
    HRESULT32& result;
};

// Takes the port in host order and the address in network order. An address of 0 means every local
// address.
HRLN_SOCKADDR AnyAddress(uint16_t a_unPort, uint32_t a_unNetAddr)
{
    HRLN_SOCKADDR address{};
    address.unFamily = HRLN_AF_INET;
    address.unPort = HRLNP_htons(a_unPort);
    address.unAddr = a_unNetAddr;
    return address;
}

}  // namespace

// The longest stall, in milliseconds, that HRLNP_SocketSend accepts. It is asked for at each send,
// so a changed setting counts from the next one; a missing callback or an answer of 0 falls back
// on the default.
uint32_t HRLNP_SendTimeout()
{
    MCB* pMCB = HRLN_g_pMCB;
    const uint32_t unTimeout = pMCB != nullptr && pMCB->GetConnTimeout != nullptr ? pMCB->GetConnTimeout() : 0;
    return unTimeout != 0 ? unTimeout : HRLNP_DEFAULT_SEND_TIMEOUT;
}

// Null lifts the address restriction and leaves SOCK_GetAllAddresses without a source. Listeners
// already bound keep their address until a rebind has been marked and checked.
void SOCK_SetHostAccess(const HRLNP_SOCK_HOST_ACCESS* a_pAccess)
{
    HRLNP_g_pHostAccess.store(a_pAccess);
}

// Starts from an empty state: the runtime closes its sockets first, then both tables, the counter
// and a pending rebind are cleared to match. The answer is success even without a runtime; later
// calls report that. The host access pointer is kept.
HRESULT32 HRLNP_SocketSystemInit()
{
    HostSocketIf host;
    if (host.isAvailable()) {
        host.closeAll();
    }
    for (HRLNP_LISTENER& l : HRLNP_g_aListeners) {
        l = HRLNP_LISTENER{};
    }
    for (HRLNP_ACCEPTED& a : HRLNP_g_aAccepted) {
        a = HRLNP_ACCEPTED{};
    }
    HRLNP_g_unAccepted = 0;
    HRLNP_g_bRebindPending.store(false);
    return HRLN_RESULT(ST_OK, MODULE_NONE);
}

// Closes nothing. Sockets still open stay so until they are closed one by one or the next
// HRLNP_SocketSystemInit closes them.
HRESULT32 HRLNP_SocketSystemExit()
{
    return HRLN_RESULT(ST_OK, MODULE_NONE);
}

// Translates the runtime's error numbers, which are Linux errno values, into status codes without
// a module id; LastError adds the id. So 104 becomes ST_SOCK_RESET, and a number not listed stays
// ST_PLATFORM.
HRESULT32 HRLNP_MapSocketError(int32_t a_nHostError)
{
    uint16_t unStatus = ST_PLATFORM;
    switch (a_nHostError) {
    case 0: unStatus = ST_OK; break;
    // Callers test for this status to tell a socket that is merely busy from one that has failed.
    case 11: unStatus = ST_WOULD_BLOCK; break;
    case 12: unStatus = ST_SOCK_NO_BUFFERS; break;
    case 90: unStatus = ST_SOCK_MSG_SIZE; break;
    case 92: unStatus = ST_SOCK_NO_PROTO_OPT; break;
    case 93: unStatus = ST_SOCK_NO_PROTO; break;
    case 98: unStatus = ST_SOCK_ADDR_IN_USE; break;
    case 101: unStatus = ST_SOCK_NET_UNREACH; break;
    case 103: unStatus = ST_SOCK_ABORTED; break;
    case 104: unStatus = ST_SOCK_RESET; break;
    case 106: unStatus = ST_SOCK_CONNECTED; break;
    case 107: unStatus = ST_SOCK_NOT_CONNECTED; break;
    case 108: unStatus = ST_SOCK_SHUT_DOWN; break;
    case 110: unStatus = ST_SOCK_TIMED_OUT; break;
    case 111: unStatus = ST_SOCK_REFUSED; break;
    case 113: unStatus = ST_SOCK_HOST_UNREACH; break;
    case 114: unStatus = ST_SOCK_ALREADY; break;
    case 115: unStatus = ST_SOCK_IN_PROGRESS; break;
    default: break;
    }
    return HRLN_RESULT(unStatus, MODULE_NONE);
}

// The error of a library socket for callers outside this layer. Unlike LastError it accepts
// listener handles and leaves the module id at none.
HRESULT32 HRLNP_GetSocketError(HRLN_SOCKET a_hSocket)
{
    HostSocketIf host;
    if (!host.isAvailable()) {
        return HRLN_RESULT(ST_PLATFORM, MODULE_NONE);
    }
    return HRLNP_MapSocketError(host.getLastError(Platform(a_hSocket)));
}

// Family and protocol are ignored, and a type other than HRLN_SOCK_DGRAM gives a stream socket.
// The number returned is the platform's; a listener handle comes into being later, at the bind.
HRLN_SOCKET SOCK_SocketCreate(int32_t, int32_t a_nType, int32_t)
{
    HostSocketIf host;
    if (!host.isAvailable()) {
        return HRLN_SOCK_INVALID_SOCKET;
    }
    const HRLN_SOCKET hSocket = host.createSocket(a_nType == HRLN_SOCK_DGRAM ? HOST_SOCK_DGRAM : HOST_SOCK_STREAM);
    if (hSocket < 0) {
        return HRLN_SOCK_INVALID_SOCKET;
    }
    // The results are not looked at: an option the runtime refuses does not fail the creation.
    // Address reuse has to be set before the bind, and it lets a rebind take a port again soon
    // after the old listener was closed.
    for (int32_t nOption : {HOST_SO_NODELAY, HOST_SO_KEEPALIVE, HOST_SO_REUSEADDR}) {
        host.setSockOpt(hSocket, nOption, 1);
    }
    return hSocket;
}

// The send and accept paths rely on this mode: a call that cannot go on has to come back with
// ST_WOULD_BLOCK instead of holding the task.
HRESULT32 HRLNP_SetNonBlocking(HRLN_SOCKET a_hSocket)
{
    HostSocketIf host;
    if (!host.isAvailable()) {
        return NoRuntime();
    }
    const HRLN_SOCKET hPlatform = Platform(a_hSocket);
    return host.setSockOpt(hPlatform, HOST_SO_NONBLOCKING, 1) == 0 ? SOCK_OK : LastError(host, hPlatform);
}

// Binds in one of two ways. A given address is bound as it stands and not recorded; address 0 is
// replaced by the one the access settings allow for the port, and the socket is recorded so that a
// rebind can move it. Answers 0 or -1; the reason is left with the runtime's last error.
int32_t SOCK_SocketBind(HRLN_SOCKET a_hSocket, uint16_t a_unPort, HRLN_SOCKADDR* a_pAddress)
{
    HostSocketIf host;
    if (!host.isAvailable() || a_pAddress == nullptr) {
        return -1;
    }
    hostTrace(TRACE_MASK_BACKGROUND, HOST_TRACE_LEVEL, "SOCK_SocketBind - a_hSock:%08X a_Port:%d IPAddr:%s",
              static_cast<unsigned>(a_hSocket), a_unPort, HRLNP_IP4_TEXT(a_pAddress->unAddr).sz);
    // The port is written into the caller's own structure, so it carries the port afterwards even
    // when the bind fails.
    SOCK_SetPortToSockaddr(a_pAddress, a_unPort);
    if (a_pAddress->unAddr != 0) {
        return host.bind(Platform(a_hSocket), a_pAddress) == 0 ? 0 : -1;
    }
    // Works on a copy, so the caller's address keeps saying "any" and does not freeze the address
    // allowed today.
    HRLN_SOCKADDR allowed = *a_pAddress;
    allowed.unAddr = AllowedAddress(a_unPort);
    hostTrace(TRACE_MASK_BACKGROUND, HOST_TRACE_LEVEL, "SOCK_SocketBind - IPAddr/Port:%s:%d",
              HRLNP_IP4_TEXT(allowed.unAddr).sz, a_unPort);
    // Uses the number as it is, without Platform: on this path the caller passes a fresh platform
    // socket, not a listener handle.
    if (host.bind(a_hSocket, &allowed) == 0) {
        // The record comes after the successful bind, so a refused one leaves the table as it was.
        // For a port already known this swaps the new socket in under the old handle.
        RecordListener(a_unPort, a_hSocket, allowed.unAddr);
        return 0;
    }
    // The listener stays down (a rebind or a restart tries again): binding it
    // to every address instead would open it to the interfaces the access
    // settings shut out, and after "address in use" only hide that error.
    // "Any address" is the runtime's to choose: it names the one it tried.
    hostTrace(TRACE_MASK_BACKGROUND, 1, "SOCK_SocketBind - a_hSock:%08X err:%d port %d on %s refused, the listener stays down",
              static_cast<unsigned>(a_hSocket), host.getLastError(a_hSocket), a_unPort,
              allowed.unAddr == 0 ? "any address" : HRLNP_IP4_TEXT(allowed.unAddr).sz);
    return -1;
}

int32_t SOCK_SocketListen(HRLN_SOCKET a_hSocket, int32_t a_nBackLog)
{
    HostSocketIf host;
    hostTrace(TRACE_MASK_BACKGROUND, HOST_TRACE_LEVEL, "SOCK_SocketListen - a_hSock:%08X a_iBackLog:%d",
              static_cast<unsigned>(a_hSocket), a_nBackLog);
    // Without a runtime the listen is not attempted and the answer is -1, the same as for a
    // refused one.
    return host.isAvailable() && host.listen(Platform(a_hSocket), a_nBackLog) == 0 ? 0 : -1;
}

namespace {

// Closes a socket whose creation failed and reports the stage it failed at.
HRESULT32 CreationFailed(HRLN_SOCKET a_hSocket, HRESULT32 a_result, uint32_t a_unStage, uint32_t* a_punStage)
{
    // Nothing to close if the creation itself failed. Otherwise SOCK_SocketClose is used rather
    // than the runtime's close, because it also removes the listener record that a successful bind
    // made before the listen failed.
    if (a_hSocket != HRLN_SOCK_INVALID_SOCKET) {
        SOCK_SocketClose(a_hSocket);
    }
    if (a_punStage != nullptr) {
        *a_punStage = a_unStage;
    }
    return a_result;
}

// For steps that answer just 0 or -1: logs the given reason, then goes the same way with the
// general platform error.
HRESULT32 CreationFailed(HRLN_SOCKET a_hSocket, uint32_t a_unStage, uint32_t* a_punStage, const char* a_strReason)
{
    HRLN_BAILOUT(HRLN_LVL_ERROR, SOCK_PLATFORM, "%s", a_strReason);
    return CreationFailed(a_hSocket, SOCK_PLATFORM, a_unStage, a_punStage);
}

}  // namespace

// Takes a new socket through creation, non-blocking mode, bind and, for streams, listen. If a step
// fails, the socket is closed, *a_pRawSocket stays invalid and *a_punStage names the step. After
// success the stage is HRLNP_STAGE_CREATE as well, so it tells something only together with a
// failed result.
HRESULT32 HRLNP_ServerSocketCreateInternal(uint32_t a_unType, HRLN_SOCKADDR* a_pAddress, uint16_t a_unPort,
                                           HRLN_SOCKET* a_pRawSocket, uint32_t* a_punStage)
{
    HRLN_GUARD_PTR(MODULE_SOCKET, a_pRawSocket);
    HRLN_GUARD_PTR(MODULE_SOCKET, a_pAddress);
    *a_pRawSocket = HRLN_SOCK_INVALID_SOCKET;
    const HRLN_SOCKET hSocket =
        SOCK_SocketCreate(HRLN_AF_INET, static_cast<int32_t>(a_unType), a_unType == HRLN_SOCK_DGRAM ? 17 : 0);
    if (hSocket == HRLN_SOCK_INVALID_SOCKET) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKET,
                 "(tmpSocket == HRLN_SOCK_INVALID_SOCKET) was TRUE:\n    Raw socket creation failed\n");
        return CreationFailed(hSocket, SOCK_PLATFORM, HRLNP_STAGE_CREATE, a_punStage);
    }
    const HRESULT32 result = HRLNP_SetNonBlocking(hSocket);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Setting nonblocking mode failed\n");
        return CreationFailed(hSocket, result, HRLNP_STAGE_NONBLOCKING, a_punStage);
    }
    // Also sets the port in *a_pAddress, and decides whether the socket gets a listener record.
    if (SOCK_SocketBind(hSocket, a_unPort, a_pAddress) != 0) {
        return CreationFailed(hSocket, HRLNP_STAGE_BIND, a_punStage, " Failed: Bind() failed\n");
    }
    // Datagram sockets are ready after the bind; they have no listen step.
    if (a_unType == HRLN_SOCK_STREAM && SOCK_SocketListen(hSocket, LISTEN_BACKLOG) != 0) {
        return CreationFailed(hSocket, HRLNP_STAGE_LISTEN, a_punStage, " Failed: Listen() failed\n");
    }
    if (a_punStage != nullptr) {
        *a_punStage = HRLNP_STAGE_CREATE;
    }
    // A recorded listener is given out by its handle, which outlives a rebind. One bound to a
    // given address, or one the full table could not take, has no record and is given out by its
    // platform number.
    const HRLNP_LISTENER* pListener = ListenerOf(hSocket);
    *a_pRawSocket = pListener != nullptr ? HandleOf(pListener) : hSocket;
    return SOCK_OK;
}

// Creates a non-blocking client socket, binds it if a local port is given and starts the connect
// if a peer is given. Failures close the socket and name a stage, as for a server socket. The
// number given out is the platform socket.
HRESULT32 HRLNP_ClientSocketCreate(uint32_t a_unType, uint16_t a_unLocalPort, uint16_t a_unRemotePort,
                                   const HRLN_SOCKADDR* a_pRemoteAddress, HRLN_SOCKET* a_pRawSocket,
                                   uint32_t* a_punStage)
{
    HRLN_GUARD_PTR(MODULE_SOCKET, a_pRawSocket);
    HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET, "%s()\n", __func__);
    *a_pRawSocket = HRLN_SOCK_INVALID_SOCKET;
    HostSocketIf host;
    const int32_t nFamily = a_pRemoteAddress != nullptr ? a_pRemoteAddress->unFamily : uint16_t{HRLN_AF_INET};
    const HRLN_SOCKET hSocket = SOCK_SocketCreate(nFamily, static_cast<int32_t>(a_unType), 0);
    if (hSocket == HRLN_SOCK_INVALID_SOCKET) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_SOCKET,
                 "(tmpSocket == HRLN_SOCK_INVALID_SOCKET) was TRUE:\n    Raw socket creation failed\n");
        return CreationFailed(hSocket, SOCK_PLATFORM, HRLNP_STAGE_CREATE, a_punStage);
    }
    HRESULT32 result = SOCK_SocketSetSockOpt(hSocket, 0, HRLN_SO_REUSEADDR, 1, sizeof(int32_t));
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, "Setting socket option HRLN_SO_REUSEADDR failed\n");
        return CreationFailed(hSocket, result, HRLNP_STAGE_NONBLOCKING, a_punStage);
    }
    // Set before the connect, so that the connect starts and returns instead of waiting for the
    // peer.
    result = HRLNP_SetNonBlocking(hSocket);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Setting nonblocking mode failed\n");
        return CreationFailed(hSocket, result, HRLNP_STAGE_NONBLOCKING, a_punStage);
    }
    // A client socket is no listener: it is bound as it is and never recorded
    // for rebinding; without a local port the connect chooses one.
    const HRLN_SOCKADDR local = AnyAddress(a_unLocalPort, 0);
    // The runtime's bind is called directly. SOCK_SocketBind would take address 0 for a listener,
    // put the allowed address in its place and record the socket.
    if (a_unLocalPort != 0 && host.bind(hSocket, &local) != 0) {
        result = LastError(host, hSocket);
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Bind() failed\n");
        return CreationFailed(hSocket, result, HRLNP_STAGE_BIND, a_punStage);
    }
    // Without a peer, or with family 0 in its address, the socket is left unconnected and the
    // creation still succeeds.
    if (a_unType == HRLN_SOCK_STREAM && a_pRemoteAddress != nullptr && a_pRemoteAddress->unFamily != 0) {
        result = SOCK_SocketConnect(hSocket, a_unRemotePort, a_pRemoteAddress);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Connect failed\n");
            // A failed connect is reported under the stage a server socket uses for its listen.
            return CreationFailed(hSocket, result, HRLNP_STAGE_LISTEN, a_punStage);
        }
    }
    if (a_punStage != nullptr) {
        *a_punStage = HRLNP_STAGE_CREATE;
    }
    *a_pRawSocket = hSocket;
    // Hands on the connect's own result instead of plain success, as a started connect need not be
    // finished yet.
    return result;
}

// Starts a connect on a platform socket. The port comes from a_unPort and replaces whatever the
// address holds; the caller's address is left alone because a copy is changed.
HRESULT32 SOCK_SocketConnect(HRLN_SOCKET a_hSocket, uint16_t a_unPort, const HRLN_SOCKADDR* a_pAddress)
{
    HRLN_GUARD_PTR(MODULE_SOCKET, a_pAddress);
    HostSocketIf host;
    if (!host.isAvailable()) {
        return NoRuntime();
    }
    HRLN_SOCKADDR remote = *a_pAddress;
    SOCK_SetPortToSockaddr(&remote, a_unPort);
    HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET, "(%08X), Port:%d %s()\n", static_cast<unsigned>(a_hSocket), a_unPort, __func__);
    HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET, "ss_family:%d,IP:%s )\n", remote.unFamily, HRLNP_IP4_TEXT(remote.unAddr).sz);
    if (host.connect(a_hSocket, &remote) == 0) {
        return SOCK_OK;
    }
    // On a non-blocking socket "in progress" is the normal answer, not a failure. It becomes
    // ST_CONNECT_PENDING, so 115 from the runtime means wait, while 111 is handed on as
    // ST_SOCK_REFUSED.
    const HRESULT32 result = LastError(host, a_hSocket);
    return HRLN_HAS_STATUS(result, ST_SOCK_IN_PROGRESS) ? HRLN_RESULT(ST_CONNECT_PENDING, MODULE_SOCKET) : result;
}

// Takes one waiting connection, checks it against the access settings, makes it non-blocking and
// records it for a rebind. *a_pAcceptedSocket is valid only after success. The port given out is
// the local one in host order, while the address is the peer's.
HRESULT32 SOCK_SocketAccept(HRLN_SOCKET a_hListener, uint16_t* a_punPort, HRLN_SOCKADDR* a_pPeerAddress,
                            HRLN_SOCKET* a_pAcceptedSocket)
{
    const HRLN_SOCKET hListener = Platform(a_hListener);
    HRLN_GUARD_PTR(MODULE_SOCKET, a_pAcceptedSocket);
    *a_pAcceptedSocket = HRLN_SOCK_INVALID_SOCKET;
    HostSocketIf host;
    if (!host.isAvailable()) {
        return NoRuntime();
    }
    HRLN_SOCKADDR peer{};
    const HRLN_SOCKET hSocket = host.accept(hListener, &peer);
    if (hSocket < 0) {
        // This is also the way out when no connection is waiting; the status is then
        // ST_WOULD_BLOCK.
        return LastError(host, hListener);
    }
    // The connection's own local address and port decide, so that listeners the
    // table could not take are checked as well.
    HRLN_SOCKADDR local{};
    host.getSockName(hSocket, &local);
    const uint16_t unPort = HRLNP_ntohs(local.unPort);
    // The loopback constant is in host order and the socket's address in network order, so one
    // side has to be converted before they are compared.
    const bool bLoopback = local.unAddr == HRLNP_htonl(HRLNP_LOOPBACK_ADDR);
    if (!bLoopback) {
        const uint32_t unAllowed = AllowedAddress(unPort);
        // An allowed address of 0 admits every local address. Otherwise the connection must have
        // come in on exactly the allowed one.
        if (unAllowed != 0 && unAllowed != local.unAddr) {
            // The address traced as SourceIP is this end's local address, not the peer's.
            hostTrace(TRACE_MASK_BACKGROUND, HOST_TRACE_LEVEL,
                      "SOCK_SocketAccept - SourceIP(%08X) not granted for remote access (AllowedIP:%08X), closing connection!",
                      HRLNP_ntohl(local.unAddr), HRLNP_ntohl(unAllowed));
            host.close(hSocket);
            return HRLN_RESULT(ST_SOCK_REFUSED, MODULE_NONE);
        }
    }
    // A connection that cannot be made non-blocking is given up, because a send to a slow peer
    // could then hold the task inside the runtime.
    if (host.setSockOpt(hSocket, HOST_SO_NONBLOCKING, 1) != 0) {
        // The error is read before the close, while the socket still exists.
        const HRESULT32 result = LastError(host, hSocket);
        host.close(hSocket);
        return result;
    }
    if (a_punPort != nullptr) {
        *a_punPort = unPort;
    }
    if (a_pPeerAddress != nullptr) {
        *a_pPeerAddress = peer;
    }
    *a_pAcceptedSocket = hSocket;
    hostTrace(TRACE_MASK_BACKGROUND, HOST_TRACE_DETAIL, "SOCK_SocketAccept - ListenSock:%08X ConnSock:%08X",
              static_cast<unsigned>(a_hListener), static_cast<unsigned>(hSocket));
    // Loopback connections take no record: a change of the allowed address does not concern them,
    // and their close then has less to search.
    if (!bLoopback) {
        for (HRLNP_ACCEPTED& a : HRLNP_g_aAccepted) {
            if (!a.bUsed) {
                // hListener is the listener's platform socket of this moment, which a rebind looks
                // for. If all 100 records are taken, the connection is served without one and a
                // rebind does not shut it down.
                a = HRLNP_ACCEPTED{true, hSocket, hListener, local.unAddr, unPort};
                ++HRLNP_g_unAccepted;
                break;
            }
        }
    }
    return SOCK_OK;
}

// Sends until everything has gone, a real error occurs or the peer has taken nothing for
// a_unWaitMs. Returns the bytes sent, which may be fewer than asked, and the reason in the result.
// The limit applies to each stall, so a slow peer that keeps taking a little can make the whole
// call last longer.
int32_t HRLNP_SocketSendWait(HRLN_SOCKET a_hSocket, const void* a_pBuffer, int32_t a_nLength, uint32_t a_unWaitMs,
                             HRESULT32* a_pResult)
{
    SEND_CALL call(a_pResult);
    HostSocketIf& host = call.host;
    HRESULT32& result = call.result;
    if (!host.isAvailable()) {
        return 0;
    }
    // Nothing to send counts as success, with 0 bytes.
    if (a_nLength <= 0) {
        return 0;
    }
    const auto* pData = static_cast<const uint8_t*>(a_pBuffer);
    const HRLN_SOCKET hSocket = Platform(a_hSocket);
    int32_t nSent = 0;
    // The wait is timed from the first send the peer takes nothing of since
    // the last progress: a send that goes through at once reads no clock.
    uint32_t unStalledSince = 0;
    bool bStalled = false;
    while (nSent < a_nLength) {
        const int32_t n = host.send(hSocket, pData + nSent, a_nLength - nSent, 1);
        if (n > 0) {
            nSent += n;
            // Progress ends the stall, so the next one gets the full waiting time again.
            bStalled = false;
            continue;
        }
        if (n < 0) {
            const HRESULT32 error = LastError(host, hSocket);
            // Would-block falls through to the waiting below, as does a send that took 0 bytes.
            // Any other error ends the call, and the bytes that went before it are still counted
            // in the return value.
            if (!HRLN_HAS_STATUS(error, ST_WOULD_BLOCK)) {
                result = error;
                return nSent;
            }
        }
        const uint32_t unNow = HRLNP_TIME_GetTickCount();
        if (!bStalled) {
            unStalledSince = unNow;
            bStalled = true;
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 0x20, that is 32 ms.
        const uint32_t unWaited = unNow - unStalledSince;
        // With a wait of 0 the first stall already ends the call, since 0 >= 0, and the result is
        // would-block instead of a timeout. With 5000, a stall that began at tick 1000 ends at the
        // first look from tick 6000 on.
        if (unWaited >= a_unWaitMs) {
            if (a_unWaitMs == 0) {
                result = HRLN_RESULT(ST_WOULD_BLOCK, MODULE_SOCKET);
            } else {
                // A peer that takes nothing must not hold the only task any longer.
                result = HRLN_RESULT(ST_SOCK_TIMED_OUT, MODULE_SOCKET);
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET, "Send on socket %08X timed out after %u ms, %d of %d bytes sent\n",
                         static_cast<unsigned>(a_hSocket), static_cast<unsigned>(unWaited), nSent, a_nLength);
            }
            return nSent;
        }
        // Sleep in the runtime's select until the peer takes data again.
        HRLN_FD_SET writable{};
        // The set is built anew in each round, because select overwrites it with its answer.
        host.fdSet(hSocket, &writable);
        // The check above guarantees that some time is left: 2000 ms into a 5000 ms limit it
        // sleeps at most 3000. A select that runs out is no error here; the loop tries the send
        // once more and then finds the limit reached.
        if (host.select(0, nullptr, &writable, nullptr, static_cast<int32_t>(a_unWaitMs - unWaited)) < 0) {
            result = LastError(host, hSocket);
            return nSent;
        }
    }
    return nSent;
}

// All or nothing: either the whole length or -1. After -1 the peer may already have received a
// part, and the caller is not told how much.
int32_t HRLNP_SocketSend(HRLN_SOCKET a_hSocket, const void* a_pBuffer, int32_t a_nLength)
{
    if (a_nLength == 0) {
        return 0;
    }
    HRESULT32 result = SOCK_OK;
    const int32_t nSent = HRLNP_SocketSendWait(a_hSocket, a_pBuffer, a_nLength, HRLNP_SendTimeout(), &result);
    // The count is compared too, so a negative length, for which HRLNP_SocketSendWait reports
    // success with 0 bytes, also ends as -1.
    return HRLN_IS_ERROR(result) || nSent != a_nLength ? -1 : nSent;
}

// Sends from an open file descriptor without waiting. The loop does not move *a_pllOffset itself
// but relies on the runtime to advance it by what was sent, so after would-block the caller can go
// on from the same offset.
int32_t HRLNP_SocketSendFile(HRLN_SOCKET a_hSocket, int32_t a_nFd, int64_t* a_pllOffset, int32_t a_nCount,
                             HRESULT32* a_pResult)
{
    SEND_CALL call(a_pResult);
    if (!call.host.isAvailable()) {
        return 0;
    }
    const HRLN_SOCKET hSocket = Platform(a_hSocket);
    int32_t nSent = 0;
    while (nSent < a_nCount) {
        const int32_t n = call.host.sendFile(hSocket, a_nFd, a_pllOffset, a_nCount - nSent);
        if (n == 0) {
            // The result stays success here, so a file shorter than expected shows only in a count
            // below a_nCount.
            return nSent;  // the file ends here
        }
        if (n < 0) {
            const HRESULT32 error = LastError(call.host, hSocket);
            // The bytes already sent are returned along with the would-block, so the caller has to
            // look at both.
            call.result = HRLN_HAS_STATUS(error, ST_WOULD_BLOCK) ? HRLN_RESULT(ST_WOULD_BLOCK, MODULE_SOCKET) : error;
            return nSent;
        }
        nSent += n;
    }
    return nSent;
}

// Sends several pieces in order without waiting, and returns the bytes sent over all of them.
// After would-block the caller has to work out from that count where to resume.
int32_t HRLNP_SocketSendGather(HRLN_SOCKET a_hSocket, const HRLN_IOVEC* a_pVec, uint32_t a_unCount, HRESULT32* a_pResult)
{
    SEND_CALL call(a_pResult);
    // The count must fit the local array below; a larger one sends nothing.
    if (!call.host.isAvailable() || a_unCount == 0 || a_unCount > HRLN_IOV_MAX) {
        return 0;
    }
    // A copy, because the loop shortens the pieces as they go out; the caller's vector stays as it
    // was.
    HRLN_IOVEC aLeft[HRLN_IOV_MAX];
    std::copy(a_pVec, a_pVec + a_unCount, aLeft);
    HRLN_IOVEC* pLeft = aLeft;
    uint32_t unLeft = a_unCount;
    const HRLN_SOCKET hSocket = Platform(a_hSocket);
    int32_t nSent = 0;
    while (unLeft != 0) {
        // Empty pieces are dropped at the front, so the runtime is not asked to send nothing while
        // real data follows.
        if (pLeft->nLength == 0) {
            ++pLeft;
            --unLeft;
            continue;
        }
        int32_t n = call.host.sendGather(hSocket, pLeft, static_cast<int32_t>(unLeft));
        if (n < 0) {
            const HRESULT32 error = LastError(call.host, hSocket);
            call.result = HRLN_HAS_STATUS(error, ST_WOULD_BLOCK) ? HRLN_RESULT(ST_WOULD_BLOCK, MODULE_SOCKET) : error;
            return nSent;
        }
        nSent += n;
        // What went comes off the front; a socket that took part of the
        // pieces is asked again, as a plain send is, until it takes nothing.
        while (unLeft != 0 && n >= pLeft->nLength) {
            // Takes off the pieces that went completely. With lengths 100, 50 and 200 and 120
            // bytes sent, the first goes and n drops to 20, which is less than 50, so the walk
            // stops at the second.
            n -= pLeft->nLength;
            ++pLeft;
            --unLeft;
        }
        // What is left of n lies inside the front piece: in the example its data starts 20 bytes
        // later and 30 bytes remain. When everything has gone, pLeft points past the last piece
        // and must not be touched.
        if (unLeft != 0) {
            pLeft->pData = static_cast<const uint8_t*>(pLeft->pData) + n;
            pLeft->nLength -= n;
        }
    }
    return nSent;
}

// Hands the runtime's answer back unchanged; the reason for a negative one comes from
// HRLNP_GetSocketError. HRLN_MSG_PEEK is the one flag passed on, the others are dropped.
int32_t HRLNP_SocketRecv(HRLN_SOCKET a_hSocket, void* a_pBuffer, int32_t a_nSize, uint32_t a_unFlags)
{
    HostSocketIf host;
    if (!host.isAvailable()) {
        return -1;
    }
    return host.recv(Platform(a_hSocket), a_pBuffer, a_nSize, (a_unFlags & HRLN_MSG_PEEK) != 0 ? 1 : 0);
}

// Sends one datagram to an IPv4 address. The port argument replaces the one in the address, on a
// copy, so the same address can be used for several ports.
int32_t SOCK_SocketSendTo(HRLN_SOCKET a_hSocket, const void* a_pBuffer, int32_t a_nLength, uint16_t a_unPort,
                          const HRLN_SOCKADDR* a_pAddress)
{
    HostSocketIf host;
    if (!host.isAvailable() || a_pBuffer == nullptr || a_pAddress == nullptr || a_pAddress->unFamily != HRLN_AF_INET) {
        return -1;
    }
    HRLN_SOCKADDR target = *a_pAddress;
    SOCK_SetPortToSockaddr(&target, a_unPort);
    const int32_t n = host.sendTo(Platform(a_hSocket), a_pBuffer, a_nLength, 0, &target);
    if (n < 0) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET, "webSock_SendTo() failed with error %d\n", host.getLastError(Platform(a_hSocket)));
    }
    return n;
}

// Receives one datagram. The sender's port and address are written only after success, the port in
// host order; inside the address it stays in network order.
int32_t SOCK_SocketReceiveFrom(HRLN_SOCKET a_hSocket, void* a_pBuffer, int32_t a_nSize, uint16_t* a_punPort,
                               HRLN_SOCKADDR* a_pAddress)
{
    HostSocketIf host;
    if (!host.isAvailable()) {
        return -1;
    }
    HRLN_SOCKADDR from{};
    const int32_t n = host.recvFrom(Platform(a_hSocket), a_pBuffer, a_nSize, 0, &from);
    if (n < 0) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET, "webSock_RecvFrom() failed with error %d\n", host.getLastError(Platform(a_hSocket)));
        return n;
    }
    if (a_punPort != nullptr) {
        *a_punPort = HRLNP_ntohs(from.unPort);
    }
    if (a_pAddress != nullptr) {
        *a_pAddress = from;
    }
    return n;
}

// Maps the library's option numbers to the runtime's. 0 stands for an option without a
// counterpart, so no real mapping may have that value.
int32_t HRLNP_MapSocketOption(int32_t a_nOption)
{
    switch (a_nOption) {
    case HRLN_SO_DEBUG:
    case HRLN_SO_REUSEADDR:
    case HRLN_SO_TYPE:
    case HRLN_SO_ERROR:
    case HRLN_SO_KEEPALIVE:
        return HOST_SO_GENERIC;
    case HRLN_IP_MULTICAST_IF: return HOST_SO_MULTICAST_IF;
    case HRLN_IP_MULTICAST_TTL: return HOST_SO_MULTICAST_TTL;
    case HRLN_IP_MULTICAST_LOOP: return HOST_SO_MULTICAST_LOOP;
    case HRLN_IP_ADD_MEMBERSHIP: return HOST_SO_ADD_MEMBERSHIP;
    case HRLN_IP_DROP_MEMBERSHIP: return HOST_SO_DROP_MEMBERSHIP;
    default: return 0;
    }
}

// The level and the length of the value are ignored, as the value is passed as an int32_t.
HRESULT32 SOCK_SocketSetSockOpt(HRLN_SOCKET a_hSocket, int32_t, int32_t a_nOption, int32_t a_nValue, uint32_t)
{
    HostSocketIf host;
    if (!host.isAvailable()) {
        return NoRuntime();
    }
    int32_t nHostOption = HRLNP_MapSocketOption(a_nOption);
    // An unknown option is not refused here: it is logged and passed on as HOST_SO_GENERIC, and
    // the runtime's answer decides the result.
    if (nHostOption == 0) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET, "\n\rUnknown HRLN_SOCK_IP: %d\n", a_nOption);
        nHostOption = HOST_SO_GENERIC;
    }
    const HRLN_SOCKET hPlatform = Platform(a_hSocket);
    return host.setSockOpt(hPlatform, nHostOption, a_nValue) == 0 ? SOCK_OK : LastError(host, hPlatform);
}

namespace {

// a_bShutSend: shut the sending side first, unless a lingering close did.
HRESULT32 CloseSocket(HRLN_SOCKET a_hSocket, bool a_bShutSend)
{
    HostSocketIf host;
    if (!host.isAvailable()) {
        return NoRuntime();
    }
    // Linger is set only once a stop has been asked for. If it cannot be set, that is logged and
    // the close goes on.
    if (HRLN_MCB_StopAsked(HRLN_g_pMCB) &&
        HRLN_IS_ERROR(SOCK_SocketSetSockOpt(a_hSocket, 0, HRLN_SO_LINGER, 1, sizeof(int32_t)))) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET, "Seting NOLINGER on socket %p failed: %x\n",
                 reinterpret_cast<void*>(static_cast<intptr_t>(a_hSocket)), static_cast<unsigned>(SOCK_PLATFORM));
    }
    hostTrace(TRACE_MASK_BACKGROUND, HOST_TRACE_DETAIL, "SOCK_SocketClose - a_hSock:%08X", static_cast<unsigned>(a_hSocket));
    // Has to come before ForgetSocket, after which a listener handle no longer resolves to its
    // platform socket.
    const HRLN_SOCKET hPlatform = Platform(a_hSocket);
    // A closed listener's record goes too: a rebind must not bring back a
    // listener whose server is gone.
    ForgetSocket(a_hSocket);
    // A listener that a rebind left down has no platform socket any more; removing its record was
    // the whole close.
    if (hPlatform < 0) {
        return SOCK_OK;
    }
    if (a_bShutSend) {
        // The result is ignored, since a socket that was never connected cannot be shut down and
        // still has to be closed.
        host.shutdown(hPlatform, 1);
    }
    return host.close(hPlatform) == 0 ? SOCK_OK : LastError(host, hPlatform);
}

}  // namespace

HRESULT32 SOCK_SocketClose(HRLN_SOCKET a_hSocket)
{
    return CloseSocket(a_hSocket, true);
}

// For a socket whose sending side HRLNP_SocketShutdownSend has already shut; otherwise the same as
// SOCK_SocketClose.
HRESULT32 HRLNP_SocketCloseShut(HRLN_SOCKET a_hSocket)
{
    return CloseSocket(a_hSocket, false);
}

// Shuts both directions and removes the socket's records. In spite of the name it does not call
// the runtime's close, which SOCK_SocketClose does.
HRESULT32 HRLNP_SocketClose(HRLN_SOCKET a_hSocket)
{
    HostSocketIf host;
    if (!host.isAvailable()) {
        return NoRuntime();
    }
    const HRLN_SOCKET hPlatform = Platform(a_hSocket);
    ForgetSocket(a_hSocket);
    if (hPlatform < 0) {
        return SOCK_OK;
    }
    return host.shutdown(hPlatform, 2) == 0 ? SOCK_OK : LastError(host, hPlatform);
}

// Half of a lingering close: the peer sees the end of the data while this side can still receive.
// The records stay, so the socket has to be closed later.
HRESULT32 HRLNP_SocketShutdownSend(HRLN_SOCKET a_hSocket)
{
    HostSocketIf host;
    if (!host.isAvailable()) {
        return NoRuntime();
    }
    const HRLN_SOCKET hPlatform = Platform(a_hSocket);
    return host.shutdown(hPlatform, 1) == 0 ? SOCK_OK : LastError(host, hPlatform);
}

// Each output may be null, and the runtime is asked only for the ends that are wanted. A listener
// has no peer, so pass null for both peer outputs there. If the peer lookup fails, the local
// outputs have already been written.
HRESULT32 SOCK_GetSocketInfo(HRLN_SOCKET a_hSocket, HRLN_SOCKADDR* a_pLocalAddress, uint16_t* a_punLocalPort,
                             HRLN_SOCKADDR* a_pPeerAddress, uint16_t* a_punPeerPort)
{
    HostSocketIf host;
    if (!host.isAvailable()) {
        return NoRuntime();
    }
    const HRLN_SOCKET hPlatform = Platform(a_hSocket);
    if (a_pLocalAddress != nullptr || a_punLocalPort != nullptr) {
        HRLN_SOCKADDR local{};
        if (host.getSockName(hPlatform, &local) != 0) {
            return SOCK_PLATFORM;
        }
        if (a_pLocalAddress != nullptr) {
            *a_pLocalAddress = local;
        }
        if (a_punLocalPort != nullptr) {
            *a_punLocalPort = HRLNP_ntohs(local.unPort);
        }
    }
    if (a_pPeerAddress != nullptr || a_punPeerPort != nullptr) {
        HRLN_SOCKADDR peer{};
        if (host.getPeerName(hPlatform, &peer) != 0) {
            return SOCK_PLATFORM;
        }
        if (a_pPeerAddress != nullptr) {
            *a_pPeerAddress = peer;
        }
        if (a_punPeerPort != nullptr) {
            *a_punPeerPort = HRLNP_ntohs(peer.unPort);
        }
    }
    return SOCK_OK;
}

HRESULT32 SOCK_GetPeerName(HRLN_SOCKET a_hSocket, char* a_strBuffer, uint32_t a_unBufferSize)
{
    HRLN_GUARD_PTR(MODULE_SOCKET, a_strBuffer);
    // 16 is the longest IPv4 text: four numbers of three digits, three dots and the terminator.
    if (a_unBufferSize < 16) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET, "unBufferSize>a_unBufferSize was TRUE:\n    Buffer too small\n");
        return HRLN_RESULT(ST_TOO_SMALL, MODULE_SOCKET);
    }
    HostSocketIf host;
    HRLN_SOCKADDR peer{};
    if (!host.isAvailable() || host.getPeerName(Platform(a_hSocket), &peer) != 0) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_SOCKET, "iRetVal != 0 was TRUE:\n    getpeername reports an error.\n");
        return SOCK_PLATFORM;
    }
    if (peer.unFamily != HRLN_AF_INET) {
        const HRESULT32 result = HRLN_RESULT(ST_FAILED, MODULE_SOCKET);
        HRLN_FAIL(HRLN_LVL_WARNING, result, "Unknown address family: %d\n", peer.unFamily);
    }
    HRLNP_Ip4ToText(peer.unAddr, a_strBuffer, a_unBufferSize);
    return SOCK_OK;
}

// Fills in the host's interface addresses with port 0. a_pAddresses needs room for two entries,
// and the count is cleared first, so a failure after that leaves it at 0.
HRESULT32 SOCK_GetAllAddresses(uint32_t* a_punCount, HRLN_SOCKADDR* a_pAddresses)
{
    HRLN_GUARD_PTR(MODULE_SOCKET, a_punCount);
    HRLN_GUARD_PTR(MODULE_SOCKET, a_pAddresses);
    *a_punCount = 0;
    const HRLNP_SOCK_HOST_ACCESS* pAccess = HRLNP_g_pHostAccess.load();
    if (pAccess == nullptr || pAccess->pfnGetIfAddresses == nullptr) {
        const HRESULT32 result = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SOCKET);
        HRLN_FAIL(HRLN_LVL_WARNING, result, "The interface addresses are not known.\n");
    }
    uint32_t aunAddresses[2] = {0, 0};
    // The callback gets an array of two and must not write more. The count it returns may be
    // larger; the loop and the count given out are both cut to 2.
    const uint32_t unCount = pAccess->pfnGetIfAddresses(aunAddresses);
    hostTrace(TRACE_MASK_BACKGROUND, HOST_TRACE_LEVEL, "CWebSrvBackground: dwIpAddrIBN: %lu, dwIpAddrFIELDBUS: %lu\n",
              static_cast<unsigned long>(aunAddresses[0]), static_cast<unsigned long>(aunAddresses[1]));
    for (uint32_t i = 0; i < unCount && i < 2; ++i) {
        hostTrace(TRACE_MASK_BACKGROUND, HOST_TRACE_LEVEL, "CWebSrvBackground: dwIpAddr in string: %s\n",
                  HRLNP_IP4_TEXT(aunAddresses[i]).sz);
        a_pAddresses[i] = AnyAddress(0, aunAddresses[i]);
    }
    *a_punCount = unCount < 2 ? unCount : 2;
    return SOCK_OK;
}

namespace {

// Leaves in a_set the sockets the runtime reported in a_ready. A runtime that
// answers in the order asked is followed in one walk; any other order is
// looked up socket by socket.
void KeepReady(HostSocketIf& a_host, HRLN_FD_SET& a_set, const HRLN_FD_SET& a_ready)
{
    // Both counts are cut to the array size, so that a wrong count cannot lead past the end of a
    // set.
    const uint32_t unAsked = std::min(a_set.unCount, HRLN_FD_SETSIZE);
    const uint32_t unReady = std::min(a_ready.unCount, HRLN_FD_SETSIZE);
    HRLN_SOCKET anKept[HRLN_FD_SETSIZE];
    uint32_t unKept = 0;
    // Walks the asked sockets with one finger on the ready ones. Asked 5, 7, 9 and ready 7, 9: 5
    // is passed over, 7 and 9 match in turn and the walk ends with both found.
    for (uint32_t i = 0; i < unAsked && unKept < unReady; ++i) {
        if (Platform(a_set.anSocket[i]) == a_ready.anSocket[unKept]) {
            // Keeps the caller's own number, so a listener comes back as its handle and not as the
            // platform socket.
            anKept[unKept++] = a_set.anSocket[i];
        }
    }
    // Some ready sockets were not met, so the order differed. With 9, 7 ready for the same request
    // the walk finds only 9; the result is thrown away and each asked socket is looked up instead.
    if (unKept < unReady) {
        unKept = 0;
        for (uint32_t i = 0; i < unAsked; ++i) {
            const HRLN_SOCKET hPlatform = Platform(a_set.anSocket[i]);
            if (hPlatform >= 0 && a_host.fdIsSet(hPlatform, &a_ready) != 0) {
                anKept[unKept++] = a_set.anSocket[i];
            }
        }
    }
    // Written back at the end, because both walks still read a_set while they collect.
    std::copy(anKept, anKept + unKept, a_set.anSocket);
    a_set.unCount = unKept;
}

}  // namespace

// Waits on library sockets: translates the three sets into platform sockets, lets the runtime
// select, and cuts the caller's sets down to what is ready. The first argument is ignored. A
// negative answer leaves the caller's sets untouched, since the runtime works on copies.
int32_t SOCK_SocketSelect(int32_t, HRLN_FD_SET* a_pRead, HRLN_FD_SET* a_pWrite, HRLN_FD_SET* a_pExcept,
                          int32_t a_nTimeoutMs)
{
    HostSocketIf host;
    if (!host.isAvailable()) {
        return -1;
    }
    HRLN_FD_SET* apSets[3] = {a_pRead, a_pWrite, a_pExcept};
    // The runtime's sets are a count and the sockets: filled here directly
    // instead of a call per socket (the library's sets hold each socket once).
    HRLN_FD_SET aHost[3];
    for (int k = 0; k < 3; ++k) {
        aHost[k].unCount = 0;
        // A set the caller left out reaches the runtime as an empty set, not as null.
        if (apSets[k] == nullptr) {
            continue;
        }
        for (uint32_t i = 0; i < apSets[k]->unCount && i < HRLN_FD_SETSIZE; ++i) {
            const HRLN_SOCKET hPlatform = Platform(apSets[k]->anSocket[i]);
            // Listeners that are down are left out of the wait and so cannot be reported ready.
            // They take part again under the same handle once a rebind has brought them back.
            if (hPlatform >= 0) {
                aHost[k].anSocket[aHost[k].unCount++] = hPlatform;
            }
        }
    }
    const int32_t nReady = host.select(0, &aHost[0], &aHost[1], &aHost[2], a_nTimeoutMs);
    if (nReady < 0) {
        return nReady;
    }
    // Each set keeps its ready sockets in their order, listeners by their handle.
    for (int k = 0; k < 3; ++k) {
        if (apSets[k] != nullptr) {
            KeepReady(host, *apSets[k], aHost[k]);
        }
    }
    return nReady;
}

// Touches nothing but the atomic flag. The rebind itself happens at the next
// SOCK_SocketCheckRebind, where the tables may be changed.
void SOCK_SocketMarkRebind()
{
    HRLNP_g_bRebindPending.store(true);
}

// Moves the recorded listeners to the address allowed now. For each one affected, its connections
// are shut down, the old socket is closed, and a new one is created, bound and set listening under
// the same record, so handles held elsewhere stay good. Returns success if no rebind was marked.
HRESULT32 SOCK_SocketCheckRebind()
{
    // Reads and clears the flag in one step, so a mark that arrives while the rebind is running is
    // kept for the next check.
    if (!HRLNP_g_bRebindPending.exchange(false)) {
        return SOCK_OK;
    }
    HostSocketIf host;
    if (!host.isAvailable()) {
        return NoRuntime();
    }
    hostTrace(TRACE_MASK_BACKGROUND, HOST_TRACE_LEVEL, "SOCK_SocketCheckRebind_Internal");
    // result follows the listener at hand and is overwritten by the next one, while failed keeps
    // the first error of the loop.
    HRESULT32 result = SOCK_OK;
    HRESULT32 failed = SOCK_OK;
    for (HRLNP_LISTENER& listener : HRLNP_g_aListeners) {
        if (!listener.bUsed) {
            continue;
        }
        hostTrace(TRACE_MASK_BACKGROUND, HOST_TRACE_LEVEL, "SOCK_SocketCheckRebind - ListenSock:%08X Port:%d SrcAddr:%08X",
                  static_cast<unsigned>(listener.hCurrent), listener.unPort, HRLNP_ntohl(listener.unAddress));
        const uint32_t unAllowed = AllowedAddress(listener.unPort);
        // One a refused bind left down is tried again whatever the address.
        const bool bDown = listener.hCurrent < 0;
        if ((listener.unAddress == unAllowed && !bDown) || listener.unPort == HRLNP_LOOPBACK_SERVER_PORT) {
            continue;
        }
        hostTrace(TRACE_MASK_BACKGROUND, HOST_TRACE_LEVEL, "SOCK_SocketCheckRebind - Closing socket: Port:%d SrcAddr:%08X",
                  listener.unPort, HRLNP_ntohl(listener.unAddress));
        // Connections on the old address are shut down, not closed: the socket
        // layer still owns their sockets and closes them when it sees the end.
        for (HRLNP_ACCEPTED& accepted : HRLNP_g_aAccepted) {
            // Has to run while hCurrent still holds the old socket, because that number links a
            // connection to its listener.
            if (accepted.bUsed && accepted.hListener == listener.hCurrent) {
                host.shutdown(accepted.hAccepted, 2);
                DropAccepted(accepted);
            }
        }
        // The old socket must go before the new one can take the same port. Setting the record to
        // -1 means that a failure further down leaves the listener marked as down.
        if (listener.hCurrent >= 0) {
            host.shutdown(listener.hCurrent, 2);
            host.close(listener.hCurrent);
            listener.hCurrent = HRLN_SOCK_INVALID_SOCKET;
        }
        const HRLN_SOCKET hSocket = SOCK_SocketCreate(HRLN_AF_INET, HRLN_SOCK_STREAM, 6);
        if (hSocket == HRLN_SOCK_INVALID_SOCKET) {
            result = SOCK_PLATFORM;
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, "Rebinding port %d: socket creation failed\n", listener.unPort);
            break;
        }
        // Address 0 makes SOCK_SocketBind put in the allowed address and, as the port is already
        // recorded, update this very record through the table.
        HRLN_SOCKADDR any = AnyAddress(listener.unPort, 0);
        result = HRLNP_SetNonBlocking(hSocket);
        if (HRLN_IS_SUCCESS(result) && SOCK_SocketBind(hSocket, listener.unPort, &any) != 0) {
            result = LastError(host, hSocket);
        }
        if (HRLN_IS_SUCCESS(result) && SOCK_SocketListen(hSocket, LISTEN_BACKLOG) != 0) {
            result = LastError(host, hSocket);
        }
        if (HRLN_IS_ERROR(result)) {
            // The other listeners are still rebound: one left on its old,
            // wider address would keep serving where it may not.
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, "Rebinding port %d failed\n", listener.unPort);
            // True when the bind went through and the listen failed: the record already names the
            // new socket and must not keep it once it is closed.
            if (listener.hCurrent == hSocket) {
                listener.hCurrent = HRLN_SOCK_INVALID_SOCKET;
            }
            // The runtime's close is used on purpose: SOCK_SocketClose would delete a record that
            // still named the socket, and the port could not be tried again at the next rebind.
            host.close(hSocket);
            failed = HRLN_IS_ERROR(failed) ? failed : result;
        }
    }
    // If the first listener fails and the second succeeds, result is success again, but the first
    // one's error is what the caller gets.
    return HRLN_IS_ERROR(failed) ? failed : result;
}
