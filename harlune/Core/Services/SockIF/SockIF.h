// The socket interface "SockIF": the only way the library touches sockets.
// Server sockets over one or more local addresses, client sockets, accepted
// connections, queued sends, one event callback per socket, and the event loop
// the background task runs once per cycle. Results carry the module id 0x000A.
#pragma once

#include "harlune/Config/tqm/HrlnpSocket.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"

// Socket events, one bit per callback.
enum HRLN_SOCK_Event : uint32_t {
    HRLN_SOCK_EVENT_READ = 1,         // data can be read
    HRLN_SOCK_EVENT_WRITE = 2,        // writable
    HRLN_SOCK_EVENT_CLOSE = 4,        // closed by the peer
    HRLN_SOCK_EVENT_EXCEPT = 8,       // error or exception
    HRLN_SOCK_EVENT_RESERVED = 16,    // never produced, passed through
    HRLN_SOCK_EVENT_CONNECT = 32,     // a client socket connected, or TLS set-up done
    HRLN_SOCK_EVENT_ACCEPT = 64,      // new connection on a listening socket
    HRLN_SOCK_EVENT_FORCED_READ = 128,  // socket layer only: TLS holds decrypted data
};
// Interest masks.
constexpr uint32_t HRLN_SOCK_MASK_LISTEN = 69;  // 1 + 4 + 64: switched by Enable/DisableListening
constexpr uint32_t HRLN_SOCK_MASK_SERVER = 93;  // 1 + 4 + 8 + 16 + 64: server and accepted sockets
constexpr uint32_t HRLN_SOCK_MASK_CLIENT = 61;  // 1 + 4 + 8 + 16 + 32: client sockets

// Loop interruption reasons.
enum : uint32_t {
    HRLN_SOCKS_INTERRUPT_WAKE = 0,
    HRLN_SOCKS_INTERRUPT_CLOSING = 4,
    HRLN_SOCKS_INTERRUPT_RESTART = 8,   // the HTTP layer's restart: no effect on the loop
    HRLN_SOCKS_INTERRUPT_SHUTDOWN = 16, // sticky: every later loop call ends at once
};

// Create flags of server and client sockets.
enum : uint32_t {
    HRLN_SOCKS_FLAG_USER = 1,  // copied to accepted sockets; for clients: TLS
    HRLN_SOCKS_FLAG_TLS = 2,
};

// Frames a connection's reader handles for one read event before the loop
// serves everyone else: a peer that sends faster than it is read (a burst of
// pings) delays no other connection by more than that.
constexpr uint32_t HRLN_SOCKS_FRAMES_PER_EVENT = 16;
// Most bytes a socket may hold queued by SendEx.
constexpr uint32_t HRLN_SOCKIF_MAX_TEMP_SEND_BUFFER = 1048576;
// The one socket list.
constexpr uint32_t HRLN_MAX_SOCKET_LISTS = 1;
constexpr uint32_t HRLN_SOCKS_SOCKET_COUNT = 40;

// A socket of a user: a socket record or, for a server opened on several
// addresses or ports, a virtual socket grouping them.
struct HRLN_SOCKS_Socket;
using HRLN_SOCK_HANDLE = HRLN_SOCKS_Socket*;

// (socket, event, cookie, local port, TLS information 0 plain / 1 TLS / 2 TLS with "h2").
// Answering 0x6043 to event 2 keeps the write interest.
using HRLN_SOCKS_PFN_SOCKCB = HRESULT32 (*)(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvent, void* a_pCookie,
                                            uint16_t a_unLocalPort, uint32_t a_unIsTls);
// Completion of a queued send: (socket, cookie, the socket's SendEx flags).
using HRLN_SOCKS_PFN_SENDEX_DONE = void (*)(HRLN_SOCK_HANDLE a_hSock, void* a_pCookie, uint32_t a_unFlags);

// ---- the operations ------------------------------------------------------------------
HRESULT32 HRLN_SOCKS_CreateServerSocket(uint32_t a_unListIndex, uint16_t a_unPlainPort, uint16_t a_unTlsPort,
                                        HRLN_SOCKS_PFN_SOCKCB a_pfnSockCB, void* a_pCookie, uint32_t a_unSocketType,
                                        uint32_t a_unCreateFlags, const HRLN_SOCKADDR* a_pPlainAddresses,
                                        const HRLN_SOCKADDR* a_pTlsAddresses, uintptr_t a_unUser1,
                                        uintptr_t a_unUser2, const void* a_pTlsConfig, HRLN_SOCK_HANDLE* a_VSocket);
HRESULT32 HRLN_SOCKS_ChangeSockCBCookie(HRLN_SOCK_HANDLE a_hSock, void* a_pCookie);
HRESULT32 HRLN_SOCKS_GetSockCBCookie(HRLN_SOCK_HANDLE a_hSock, void** a_ppCookie);
// Direct send; a length of -1 sends a NUL-terminated text. Would block: 0x6043000A.
HRESULT32 HRLN_SOCKS_Send(HRLN_SOCK_HANDLE a_hSock, const void* a_pBuffer, int32_t a_nLength, int32_t* a_pnSent);
// Queued send: the length, or -1.
int32_t HRLN_SOCKS_SendEx(HRLN_SOCK_HANDLE a_hSock, const void* a_pBuffer, int32_t a_nLength);
HRESULT32 HRLN_SOCKS_SendExDone(HRLN_SOCK_HANDLE a_hSock, HRLN_SOCKS_PFN_SENDEX_DONE a_pfnDone, void* a_pCookie);
int32_t HRLN_SOCKS_Receive(HRLN_SOCK_HANDLE a_hSock, void* a_pBuffer, int32_t a_nSize, uint32_t a_unFlags);
int32_t HRLN_SOCKS_SocketClose(HRLN_SOCK_HANDLE a_hSock);
HRESULT32 HRLN_SOCKS_SetEventCB(HRLN_SOCK_HANDLE a_hSock, HRLN_SOCKS_PFN_SOCKCB a_pfnSockCB, void* a_pCookie);
int32_t HRLN_SOCKS_ShutDown(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unHow);
HRESULT32 HRLN_SOCKS_AddEvent(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvents);
HRESULT32 HRLN_SOCKS_ClearEvent(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvents);
HRESULT32 HRLN_SOCKS_SetSSLConnection(HRLN_SOCK_HANDLE a_hSock);
HRESULT32 HRLN_SOCKS_GetSSLCDB(HRLN_SOCK_HANDLE a_hSock, void** a_ppBlock);
// One call of the event loop: at most 20 select rounds.
HRESULT32 HRLN_SOCKS_DoLoop(uint32_t a_unListIndex, int32_t a_nTimeoutMs);
// List -1: every list, and with reason 16 the TLS service learns of the shutdown.
HRESULT32 HRLN_SOCKS_InterruptLoop(int32_t a_nListIndex, uint32_t a_unReason);
HRESULT32 HRLN_SOCKS_WakeLoop(uint32_t a_unListIndex);
HRESULT32 HRLN_SOCKS_GetLastError(HRLN_SOCK_HANDLE a_hSock);
HRESULT32 HRLN_SOCKS_FillAddress(const uint8_t* a_pbyAddress, uint32_t a_unFamily, HRLN_SOCKADDR* a_pssAddress);
// "any" is 0.0.0.0 and "localhost" 127.0.0.1.
HRESULT32 HRLN_SOCKS_StringToAddr(const char* a_strText, HRLN_SOCKADDR* a_pAddress);
HRESULT32 HRLN_SOCKS_EnableListening(HRLN_SOCK_HANDLE a_hSock);
HRESULT32 HRLN_SOCKS_DisableListening(HRLN_SOCK_HANDLE a_hSock);
int32_t HRLN_SOCKS_ReceiveFrom(HRLN_SOCK_HANDLE a_hSock, void* a_pBuffer, int32_t a_nSize, uint16_t* a_punPort,
                               HRLN_SOCKADDR* a_pAddress);
int32_t HRLN_SOCKS_SendTo(HRLN_SOCK_HANDLE a_hSock, const HRLN_SOCKADDR* a_pLocalAddress, const void* a_pBuffer,
                          int32_t a_nLength, uint16_t a_unPort, const HRLN_SOCKADDR* a_pDestination);
HRESULT32 HRLN_SOCKS_SetSockOpt(HRLN_SOCK_HANDLE a_hSock, int32_t a_nLevel, int32_t a_nOption, int32_t a_nValue,
                                uint32_t a_unLength);
HRESULT32 HRLN_SOCKS_GetPeerName(HRLN_SOCK_HANDLE a_hSock, char* a_strBuffer, uint32_t a_unSize);
HRESULT32 HRLN_SOCKS_GetHostName(char* a_strBuffer, uint32_t a_unSize);
HRESULT32 HRLN_SOCKS_GetSocketInfo(HRLN_SOCK_HANDLE a_hSock, HRLN_SOCKADDR* a_pLocalAddress, uint16_t* a_punLocalPort,
                                   HRLN_SOCKADDR* a_pPeerAddress, uint16_t* a_punPeerPort);
HRESULT32 HRLN_SOCKS_CreateClientSocket(uint32_t a_unListIndex, uint16_t a_unRemotePort,
                                        const HRLN_SOCKADDR* a_pRemoteAddress, uint16_t a_unLocalPort,
                                        uint32_t a_unSocketType, HRLN_SOCKS_PFN_SOCKCB a_pfnSockCB, void* a_pCookie,
                                        uint32_t a_unFlags, const void* a_pTlsConfig, HRLN_SOCK_HANDLE* a_phSocket);
// Raises an exception event on the socket's list from another task.
HRESULT32 HRLN_SOCKS_ThrowException(HRLN_SOCK_HANDLE a_hSocket, void* a_hLock);

// Outside the table, for the HTTP core (same library). Bytes read from a
// stream socket and not used go back: the next receives answer them first and
// a socket watched for reading reports them as readable.
HRESULT32 HRLN_SOCKS_GiveBack(HRLN_SOCK_HANDLE a_hSock, const void* a_pData, uint32_t a_unLength);
// The owner tells the peer's end from a receive that answers 0: read events
// come without the one-byte look that tells data from the end. A new event
// callback (another owner) switches it off.
HRESULT32 HRLN_SOCKS_SetOwnerSeesEnd(HRLN_SOCK_HANDLE a_hSock, bool a_bOn);
// The peer announced its end and all it sent was read (a request that asked
// for the close, read whole): the close needs no linger unless bytes still
// wait for either side then.
HRESULT32 HRLN_SOCKS_SetPeerDone(HRLN_SOCK_HANDLE a_hSock);
// Sends up to a_unCount bytes of a Linux descriptor from *a_pllOffset (moved
// on by what went) on an accepted plain connection, behind what waits of
// earlier sends, as the socket takes them now; *a_pnSent below the count
// waits for the owner's next write event. A status ST_TRUNCATED: the file
// ended before the count; ST_NOT_IMPLEMENTED: not on this socket (TLS, not
// accepted).
HRESULT32 HRLN_SOCKS_SendFile(HRLN_SOCK_HANDLE a_hSock, int32_t a_nFd, int64_t* a_pllOffset, uint32_t a_unCount,
                              int32_t* a_pnSent);

// ---- the service table ("SockIF") ----------------------------------------------------------
struct HRLN_SOCKIF_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_SOCKS_CreateServerSocket) CreateServerSocket;  // 0
    decltype(&HRLN_SOCKS_ChangeSockCBCookie) ChangeSockCBCookie;  // 1
    decltype(&HRLN_SOCKS_GetSockCBCookie) GetSockCBCookie;        // 2
    decltype(&HRLN_SOCKS_Send) Send;                              // 3
    decltype(&HRLN_SOCKS_SendEx) SendEx;                          // 4
    decltype(&HRLN_SOCKS_SendExDone) SendExDone;                  // 5
    decltype(&HRLN_SOCKS_Receive) Receive;                        // 6
    decltype(&HRLN_SOCKS_SocketClose) SocketClose;                // 7
    decltype(&HRLN_SOCKS_SetEventCB) SetEventCB;                  // 8
    decltype(&HRLN_SOCKS_ShutDown) ShutDown;                      // 9
    decltype(&HRLN_SOCKS_AddEvent) AddEvent;                      // 10
    decltype(&HRLN_SOCKS_ClearEvent) ClearEvent;                  // 11
    decltype(&HRLN_SOCKS_SetSSLConnection) SetSSLConnection;      // 12
    decltype(&HRLN_SOCKS_GetSSLCDB) GetSSLCDB;                    // 13
    decltype(&HRLN_SOCKS_DoLoop) DoLoop;                          // 14
    decltype(&HRLN_SOCKS_InterruptLoop) InterruptLoop;            // 15
    decltype(&HRLN_SOCKS_WakeLoop) WakeLoop;                      // 16
    decltype(&HRLN_SOCKS_GetLastError) GetLastError;              // 17
    decltype(&HRLNP_htonl) htonl;                                 // 18
    decltype(&HRLNP_htons) htons;                                 // 19
    decltype(&HRLNP_ntohl) ntohl;                                 // 20
    decltype(&HRLNP_ntohs) ntohs;                                 // 21
    decltype(&HRLN_SOCKS_FillAddress) FillAddress;                // 22
    decltype(&HRLN_SOCKS_StringToAddr) StringToAddr;              // 23
    decltype(&HRLNP_ntop) ntop;                                   // 24
    decltype(&HRLN_SOCKS_EnableListening) EnableListening;        // 25
    decltype(&HRLN_SOCKS_DisableListening) DisableListening;      // 26
    decltype(&HRLN_SOCKS_ReceiveFrom) ReceiveFrom;                // 27
    decltype(&HRLN_SOCKS_SendTo) SendTo;                          // 28
    decltype(&HRLN_SOCKS_SetSockOpt) SetSockOpt;                  // 29
    decltype(&HRLN_SOCKS_GetPeerName) GetPeerName;                // 30
    decltype(&HRLN_SOCKS_GetHostName) GetHostName;                // 31
    decltype(&HRLN_SOCKS_GetSocketInfo) GetSocketInfo;            // 32
    decltype(&SOCK_GetHostAddress) GetHostAddress;                // 33
    decltype(&SOCK_GetAllAddresses) GetAllAddresses;              // 34
    decltype(&HRLN_SOCKS_CreateClientSocket) CreateClientSocket;  // 35
    decltype(&HRLN_SOCKS_GetAddrByNameAsync) GetAddrByNameAsync;  // 36
    decltype(&HRLN_SOCKS_ThrowException) ThrowException;          // 37
};
HRLN_SLOT_CHECK(HRLN_SOCKIF_IF, CreateServerSocket, 0);
HRLN_SLOT_CHECK(HRLN_SOCKIF_IF, DoLoop, 14);
HRLN_SLOT_CHECK(HRLN_SOCKIF_IF, WakeLoop, 16);
HRLN_SLOT_CHECK(HRLN_SOCKIF_IF, CreateClientSocket, 35);
HRLN_SLOT_CHECK(HRLN_SOCKIF_IF, ThrowException, 37);
static_assert(sizeof(HRLN_SOCKIF_IF) == 40 * sizeof(void*), "the SockIF table has 40 words");

// Starts the service (the socket layer with it) and registers it under the name.
HRESULT32 HRLN_SOCKS_InitializeService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule,
                                       void* a_pRecord = nullptr);
