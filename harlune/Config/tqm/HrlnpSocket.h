// Platform port: sockets over the runtime's socket service. Above plain
// forwarding it binds listeners to the interface address the host allows for
// their port, refuses connections that arrived on another one, rebinds the
// listeners when the allowed addresses change, maps the runtime's error
// numbers (Linux numbering) to result codes and offers a send that waits for a
// slow peer, but not forever. Results carry the module id 0x0118 unless said.
#pragma once

#include "app/runtime/api/HostLocator.h"
#include "harlune/Core/HarluneCore/HrlnTypes.h"

// The library's address record is the platform's: family 2, port and IPv4
// address in network order, eight zero bytes. Lists end with family 0.
using HRLN_SOCKADDR = HostSockAddr;
// Select sets: a count and at most 40 sockets.
using HRLN_FD_SET = HostFdSet;
constexpr uint32_t HRLN_FD_SETSIZE = HOST_FD_SETSIZE;

using HRLN_SOCKET = int32_t;
constexpr HRLN_SOCKET HRLN_SOCK_INVALID_SOCKET = -1;

enum : uint16_t {
    HRLN_AF_INET = 2,
};
enum : uint32_t {
    HRLN_SOCK_STREAM = 1,
    HRLN_SOCK_DGRAM = 2,
    HRLN_MSG_PEEK = 2,  // receive flag
};
// Library socket options (Linux numbering), mapped to the runtime's own.
enum : int32_t {
    HRLN_SO_DEBUG = 1,
    HRLN_SO_REUSEADDR = 2,
    HRLN_SO_TYPE = 3,
    HRLN_SO_ERROR = 4,
    HRLN_SO_KEEPALIVE = 9,
    HRLN_SO_LINGER = 13,
    HRLN_IP_MULTICAST_IF = 32,
    HRLN_IP_MULTICAST_TTL = 33,
    HRLN_IP_MULTICAST_LOOP = 34,
    HRLN_IP_ADD_MEMBERSHIP = 35,
    HRLN_IP_DROP_MEMBERSHIP = 36,
};
// Stages of a socket creation, for the socket layer's log.
enum : uint32_t {
    HRLNP_STAGE_CREATE = 0,
    HRLNP_STAGE_NONBLOCKING = 1,
    HRLNP_STAGE_BIND = 2,
    HRLNP_STAGE_LISTEN = 3,
    HRLNP_STAGE_ILLEGAL = 4,
};
// The host's loopback address, always allowed, and the built-in loopback
// server's port, whose listener is never restricted nor rebound.
constexpr uint32_t HRLNP_LOOPBACK_ADDR = 0x7F000001;  // host order
constexpr uint16_t HRLNP_LOOPBACK_SERVER_PORT = 5001;
// How long a send waits for a peer that does not take data when no connection
// time-out is configured.
constexpr uint32_t HRLNP_DEFAULT_SEND_TIMEOUT = 10000;
// The connection time-out, or the default: how long output may make no progress.
uint32_t HRLNP_SendTimeout();

// What the host integration tells the port about its interfaces. Addresses in
// network order; 0 means every address.
struct HRLNP_SOCK_HOST_ACCESS {
    // The local address connections to a listening port must arrive on.
    uint32_t (*pfnGetAllowedIpAddress)(uint16_t a_unPort);
    // The device's interface addresses (commissioning, then fieldbus where the
    // device has one); answers how many were written (at most 2).
    uint32_t (*pfnGetIfAddresses)(uint32_t a_aunAddresses[2]);
};
// Set by the host integration (null: every address allowed, no interfaces known).
void SOCK_SetHostAccess(const HRLNP_SOCK_HOST_ACCESS* a_pAccess);

// ---- system ---------------------------------------------------------------------
// Closes every runtime socket of the module and clears both tables.
HRESULT32 HRLNP_SocketSystemInit();
HRESULT32 HRLNP_SocketSystemExit();

// ---- errors -------------------------------------------------------------------------
// The result code of a runtime error number.
HRESULT32 HRLNP_MapSocketError(int32_t a_nHostError);
// The result code of a socket's last runtime error.
HRESULT32 HRLNP_GetSocketError(HRLN_SOCKET a_hSocket);

// ---- creation ---------------------------------------------------------------------
HRLN_SOCKET SOCK_SocketCreate(int32_t a_nFamily, int32_t a_nType, int32_t a_nProtocol);
HRESULT32 HRLNP_SetNonBlocking(HRLN_SOCKET a_hSocket);
// Port in host order. Address 0 binds to the address allowed for the port and
// records the listener; any other address is bound as it is. 0 or -1.
int32_t SOCK_SocketBind(HRLN_SOCKET a_hSocket, uint16_t a_unPort, HRLN_SOCKADDR* a_pAddress);
int32_t SOCK_SocketListen(HRLN_SOCKET a_hSocket, int32_t a_nBackLog);
// A listening (type 1) or datagram socket on the port. A recorded listener is
// given out as a handle of the port that stays valid across rebinds.
HRESULT32 HRLNP_ServerSocketCreateInternal(uint32_t a_unType, HRLN_SOCKADDR* a_pAddress, uint16_t a_unPort,
                                           HRLN_SOCKET* a_pRawSocket, uint32_t* a_punStage);
HRESULT32 HRLNP_ClientSocketCreate(uint32_t a_unType, uint16_t a_unLocalPort, uint16_t a_unRemotePort,
                                   const HRLN_SOCKADDR* a_pRemoteAddress, HRLN_SOCKET* a_pRawSocket,
                                   uint32_t* a_punStage);
HRESULT32 SOCK_SocketConnect(HRLN_SOCKET a_hSocket, uint16_t a_unPort, const HRLN_SOCKADDR* a_pAddress);
// Accepts on a listener; a connection that arrived on a local address other
// than the one allowed for its port is closed (0xEA5C0000). Port in host order.
HRESULT32 SOCK_SocketAccept(HRLN_SOCKET a_hListener, uint16_t* a_punPort, HRLN_SOCKADDR* a_pPeerAddress,
                            HRLN_SOCKET* a_pAcceptedSocket);

// ---- data -------------------------------------------------------------------------
// Sends everything, waiting while the peer takes nothing, at most the
// connection time-out between two pieces; the length, or -1.
int32_t HRLNP_SocketSend(HRLN_SOCKET a_hSocket, const void* a_pBuffer, int32_t a_nLength);
// Sends what the socket takes; waits at most a_unWaitMs while it takes nothing
// (0: not at all). Answers the bytes sent and in *a_pResult the port's status:
// success when all went out, 0xEA420118 (would block) with what went out so
// far, 0xEA5B0118 when the wait ran out, or the mapped error.
int32_t HRLNP_SocketSendWait(HRLN_SOCKET a_hSocket, const void* a_pBuffer, int32_t a_nLength, uint32_t a_unWaitMs,
                             HRESULT32* a_pResult);
// Sends up to a_nCount bytes of a Linux descriptor from *a_pllOffset (moved on
// by what went) as the socket takes them, without waiting. Answers the bytes
// sent and in *a_pResult the status as HRLNP_SocketSendWait without a wait
// gives it; success with fewer bytes than asked means the file ended there.
int32_t HRLNP_SocketSendFile(HRLN_SOCKET a_hSocket, int32_t a_nFd, int64_t* a_pllOffset, int32_t a_nCount,
                             HRESULT32* a_pResult);
// A piece of a gather send.
using HRLN_IOVEC = HostIoVec;
constexpr uint32_t HRLN_IOV_MAX = HOST_IOV_MAX;
// Sends the pieces in order (at most HRLN_IOV_MAX) as one gather send, as
// much as the socket takes now, without waiting. Answers the bytes sent and in *a_pResult the status as
// HRLNP_SocketSendWait without a wait gives it.
int32_t HRLNP_SocketSendGather(HRLN_SOCKET a_hSocket, const HRLN_IOVEC* a_pVec, uint32_t a_unCount, HRESULT32* a_pResult);
// Flag HRLN_MSG_PEEK leaves the data. Bytes, 0 at the peer's end, -1.
int32_t HRLNP_SocketRecv(HRLN_SOCKET a_hSocket, void* a_pBuffer, int32_t a_nSize, uint32_t a_unFlags);
int32_t SOCK_SocketSendTo(HRLN_SOCKET a_hSocket, const void* a_pBuffer, int32_t a_nLength, uint16_t a_unPort,
                          const HRLN_SOCKADDR* a_pAddress);
int32_t SOCK_SocketReceiveFrom(HRLN_SOCKET a_hSocket, void* a_pBuffer, int32_t a_nSize, uint16_t* a_punPort,
                               HRLN_SOCKADDR* a_pAddress);

// ---- options, close ------------------------------------------------------------------
HRESULT32 SOCK_SocketSetSockOpt(HRLN_SOCKET a_hSocket, int32_t a_nLevel, int32_t a_nOption, int32_t a_nValue,
                                uint32_t a_unLength);
// The runtime option of a library option (0 when unknown: the caller logs it).
int32_t HRLNP_MapSocketOption(int32_t a_nOption);
HRESULT32 SOCK_SocketClose(HRLN_SOCKET a_hSocket);
// SOCK_SocketClose without the shutdown of the sending side: for a socket that
// HRLNP_SocketShutdownSend shut already (a second shutdown would only fail), or
// one with nothing unread, whose close sends the end by itself.
HRESULT32 HRLNP_SocketCloseShut(HRLN_SOCKET a_hSocket);
// Shuts the socket down in both directions and forgets it in both tables.
HRESULT32 HRLNP_SocketClose(HRLN_SOCKET a_hSocket);
// Ends the sending direction only: the peer reads the end after everything sent.
HRESULT32 HRLNP_SocketShutdownSend(HRLN_SOCKET a_hSocket);

// ---- addresses -------------------------------------------------------------------------
// Each output only when asked; ports in host order.
HRESULT32 SOCK_GetSocketInfo(HRLN_SOCKET a_hSocket, HRLN_SOCKADDR* a_pLocalAddress, uint16_t* a_punLocalPort,
                             HRLN_SOCKADDR* a_pPeerAddress, uint16_t* a_punPeerPort);
HRESULT32 SOCK_GetPeerName(HRLN_SOCKET a_hSocket, char* a_strBuffer, uint32_t a_unBufferSize);
// "%d.%d.%d.%d" of an address in network order (cut to the buffer).
void HRLNP_Ip4ToText(uint32_t a_unNetAddr, char* a_strBuffer, uint32_t a_unSize);
// The same as a temporary, for traces: HRLNP_IP4_TEXT(address).sz
struct HRLNP_IP4_TEXT {
    explicit HRLNP_IP4_TEXT(uint32_t a_unNetAddr) { HRLNP_Ip4ToText(a_unNetAddr, sz, sizeof(sz)); }
    char sz[16];
};
// "%d.%d.%d.%d" of an IPv4 record (answers 0x00000003; module id 0x0003).
HRESULT32 HRLNP_ntop(const HRLN_SOCKADDR* a_pssAddress, uint32_t* a_punBufferLen, char* a_strAddress);
uint32_t HRLNP_htonl(uint32_t a_unValue);
uint16_t HRLNP_htons(uint16_t a_unValue);
uint32_t HRLNP_ntohl(uint32_t a_unValue);
uint16_t HRLNP_ntohs(uint16_t a_unValue);
void SOCK_SetPortToSockaddr(HRLN_SOCKADDR* a_pssAddress, uint16_t a_unPort);
int32_t SOCK_GetHostName(char* a_strBuffer, uint32_t a_unSize);
// "127.0.0.1" gives the loopback address, any other text 0.0.0.0 (listeners
// bind "any" and the port chooses the allowed address itself).
HRESULT32 SOCK_SocketInetAddr(HRLN_SOCKADDR* a_pAddress, const char* a_strText);
HRESULT32 SOCK_GetHostAddress(const char* a_strHostName, uint32_t a_unFamily, uint32_t* a_punCount,
                              HRLN_SOCKADDR* a_pAddresses);
using HRLN_SOCKS_PFN_ADDR_DONE = void (*)(void* a_pCookie, HRESULT32 a_unStatus, uint32_t a_unCount,
                                          HRLN_SOCKADDR* a_pAddresses);
HRESULT32 HRLN_SOCKS_GetAddrByNameAsync(const char* a_pszHostName, uint32_t a_unFamily, uint32_t a_unMaxResults,
                                        HRLN_SOCKADDR* a_aAddresses, HRLN_SOCKS_PFN_ADDR_DONE a_cbDone,
                                        void* a_pCookie);
// The device's interface addresses (at most 2 records).
HRESULT32 SOCK_GetAllAddresses(uint32_t* a_punCount, HRLN_SOCKADDR* a_pAddresses);

// The port's own minimal name resolution.
enum : int32_t {
    HRLNP_AI_PASSIVE = 1,
    HRLNP_AI_NUMERICHOST = 4,
};
struct HRLNP_ADDRINFO {
    int32_t nFlags;
    int32_t nFamily;
    int32_t nSockType;
    int32_t nProtocol;
    uint32_t unAddrLen;
    HRLN_SOCKADDR* pAddr;
    char* strCanonName;
    HRLNP_ADDRINFO* pNext;
};
int32_t HRLNP_getaddrinfo(const char* a_strNode, const char* a_strService, const HRLNP_ADDRINFO* a_pHints,
                          HRLNP_ADDRINFO** a_ppResult);
void HRLNP_freeaddrinfo(HRLNP_ADDRINFO* a_pInfo);

// ---- select -------------------------------------------------------------------------------
// Waits until a socket of the sets (each socket at most once in a set) is
// ready or the time-out (ms) ran out; each set keeps its ready sockets in
// their order. The runtime's result: ready
// count, 0 on time-out, negative on failure (sets unchanged).
int32_t SOCK_SocketSelect(int32_t a_nIgnored, HRLN_FD_SET* a_pRead, HRLN_FD_SET* a_pWrite, HRLN_FD_SET* a_pExcept,
                          int32_t a_nTimeoutMs);

// ---- rebind -------------------------------------------------------------------------------
// Called when the allowed interface addresses changed (may come from another task).
void SOCK_SocketMarkRebind();
// Called by the background task: rebinds every listener whose bound address is
// no longer the allowed one, once per mark.
HRESULT32 SOCK_SocketCheckRebind();
