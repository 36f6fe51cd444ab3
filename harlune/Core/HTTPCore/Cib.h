// The connection table: 30 fixed slots, one per HTTP connection, each binding
// a socket to its request block, its receive, header and status buffers, the
// response headers and the callbacks an application registered. The table
// finds a slot for every accepted socket (when all are taken, the connection
// doing the least work gives way), cleans slots between requests and at close,
// and drops connections that did no work or stuck in a write too long. CoreSOCKCB is the socket
// callback of every HTTP server: it hands socket events to the HTTP core.
// Results carry the module id 0x0001 (CoreSOCKCB: 0x0003).
#pragma once

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HTTPCore/H1Codec.h"
#include "harlune/Core/HarluneCore/HrlnPace.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/SockIF/SockIF.h"

constexpr uint32_t HRLN_CIB_MAX_CONNECTIONS = 30;
constexpr uint32_t HRLN_CIB_RECEIVE_BUFFER = 16385;  // 16384 and a terminator
constexpr uint32_t HRLN_MAX_HEADER_LEN = 8192;
constexpr uint32_t HRLN_CIB_STATUS_BUFFER = 512;
constexpr uint32_t HRLN_CIB_BUFFER_BLOCK = HRLN_CIB_RECEIVE_BUFFER + HRLN_MAX_HEADER_LEN + HRLN_CIB_STATUS_BUFFER;
constexpr uint32_t HRLN_CIB_MAX_RESPONSE_HEADERS = 80;
constexpr uint32_t HRLN_CIB_LENGTH_TEXT = 24;
constexpr uint32_t HRLN_CIB_FRONT_GUARD = 0xF0C20A01;
constexpr uint32_t HRLN_CIB_BACK_GUARD = 0x0C1B0C1B;

// Defaults of the HTTPCORE settings the table works with (ms).
constexpr uint32_t HTTP_CONN_TIMEOUT_DEFAULT = 10000;
constexpr uint32_t HTTP_WRITE_TIMEOUT_DEFAULT = 500;
constexpr uint32_t HTTP_CONN_GRACE_PERIOD_DEFAULT = 2000;
// The slowest pace at which a client's request (its head and its body) counts
// as work, in bytes a second over the grace period: about the slowest mobile
// link still in use. A client trickling its body below it is idle.
constexpr uint32_t HRLN_CIB_MIN_REQUEST_RATE = 512;

// Flags of abHeaderLasting: which of an entry's strings outlive the request.
enum : uint8_t {
    HRLN_CIB_LASTING_NAME = 1,
    HRLN_CIB_LASTING_VALUE = 2,
};

// Slot flags.
enum : uint32_t {
    HRLN_CIB_SLOT_IN_USE = 1u << 0,
    HRLN_CIB_SLOT_EXCEPTION_DELIVERED = 1u << 1,
    HRLN_CIB_SLOT_CONTINUE_SENT = 1u << 2,  // the request's "100 Continue" is out
    // Set once, when the connection is accepted: it is the core's own plain
    // HTTP/1 socket, so an answer's body may go from a file's descriptor (TLS
    // must encrypt and HTTP/2 frame the bytes). Read by every file answer.
    HRLN_CIB_SLOT_SENDS_FILES = 1u << 3,
};

// A connection's operations: the HTTP core's for HTTP/1; HTTP/2 replaces some.
struct HRLN_CIB_OPS {
    uint32_t (*fpSetSockCB)(HRLN_CONNID a_pConnId, HRLN_SOCKS_PFN_SOCKCB a_pfnSockCB, void* a_pCookie);
    HRESULT32 (*fpOnNewData)(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID a_pConnId, uint32_t a_unTlsInfo, uint16_t a_unLocalPort,
                             uint32_t a_unEvent);
    HRESULT32 (*fpReadData)(HRLN_CONNID a_pConnId, void* a_pBuffer, uint32_t* a_punBytes, uint32_t a_bPeek);
    HRESULT32 (*fpSendData)(HRLN_CONNID a_pConnId, const void* a_pData, uint32_t a_unBytes, uint32_t* a_punSent);
    HRESULT32 (*fpHeadersParsed)(HRLN_CONNID a_pConnId);
    HRESULT32 (*fpWriteHeaders)(HRLN_CONNID a_pConnId, char* a_strBuffer, uint32_t a_unBufferSize);
    HRESULT32 (*fpCreateConnInfo)(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID* a_ppConnId);
    HRESULT32 (*fpCleanUp)(HRLN_CONNID a_pConnId, uint32_t a_bKeepAlive);
    HRESULT32 (*fpParseHeader)(ECB* a_pECB, char* a_strHead, uint32_t a_unLength);
    void (*fpEnterCritical)();
    void (*fpLeaveCritical)();
    HRLN_SOCKS_PFN_SOCKCB fpOrigSockCB;
};

// Per-slot callback pair registered by an application.
struct HRLN_CIB_CALLBACK {
    void* pfnCallback;
    uintptr_t unCookie;
};

struct CIB {
    uint32_t unFrontGuard;
    HRLN_CIB_OPS tOps;
    void* pH2Conn;
    void* pH2Stream;
    ECB* pECB;
    HRLN_SOCK_HANDLE hSocket;       // null when closed
    char* strReceiveBuffer;         // 16385 bytes
    uint32_t unFillCount;           // bytes of the current head in the receive buffer
    uint32_t unReceiveUsed;         // bytes of the receive buffer written since the last wipe
    uint32_t unChunkBytes;          // bytes of the current request body chunk still to read
    HRLN_H1_SCAN tScan;             // where the search for the end of the head stands
    HRLN_H1_CHUNK tChunk;           // the chunk-size line decoder of a chunked request body
    HRLN_CIB_CALLBACK tWrite;       // HTTP_WriteRemoteAsync
    HRLN_CIB_CALLBACK tRead;        // HTTP_ReadRemoteAsync
    HRLN_CIB_CALLBACK tException;   // HTTP_SetExceptionNotifier
    HRLN_CIB_CALLBACK tUpgrade;     // new owner of the socket after an upgrade
    uint32_t unSlotFlags;
    ECB tECB;
    char* strHeaderBuffer;          // 8192 bytes
    uint32_t unHeaderUsed;          // bytes of the header buffer written since the last wipe
    char* strStatusBuffer;          // 512 bytes
    MSTR* apmstrHeaderNames[HRLN_CIB_MAX_RESPONSE_HEADERS];
    MSTR* apmstrHeaderValues[HRLN_CIB_MAX_RESPONSE_HEADERS];
    uint32_t unHeaderCount;
    // Entries whose name and value outlive the request (configuration, the date
    // of the second): the slot refers to them and frees nothing.
    uint8_t abHeaderLasting[HRLN_CIB_MAX_RESPONSE_HEADERS];
    // A content-length value lives here, not in a copy of its own (an entry
    // that refers to it is lasting).
    MSTR mstrLength;
    char strLength[HRLN_CIB_LENGTH_TEXT];
    uint32_t unLastActivity;        // tick of the last work (HRLN_CIB_NoteWork) or the assignment
    uint32_t unHeadStart;           // tick the head being received began (assignment, or the first
                                    // byte of a kept-alive connection's next head), 0 for none
    void* pServer;                  // server record the connection arrived on
    uint32_t unReadStart;           // tick the current read event started, 0 for none
    uint32_t unWriteStart;          // tick the current write-ready event was delivered, 0 for none
    uint32_t unStreams;             // HTTP/2: streams of the connection with a request under way
    HRLN_Pace tRequestPace;         // HTTP/1: the pace of the request's bytes while its body is awaited
    uint32_t unBackGuard;
};

// What the HTTP core gives the table at its start: the socket interface, the
// HTTPCORE settings, the entry points the table and CoreSOCKCB call, and the
// operations of its connections.
struct HRLN_CIB_HTTP {
    const HRLN_SOCKIF_IF* pSockIF;
    uint32_t unConnTimeout;   // HTTP_CONN_TIMEOUT: idle ms before a drop, 0 none
    uint32_t unWriteTimeout;  // HTTP_WRITE_TIMEOUT: ms a write may stay pending, 0 none
    uint32_t unGracePeriod;   // HTTP_CONN_GRACE_PERIOD: idle ms before a busy slot may be taken
    bool (*IsShuttingDown)();
    // HTTP_OnNewData: events 1 and 64.
    HRESULT32 (*OnNewData)(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID a_pConnId, uint32_t a_unTlsInfo, uint16_t a_unLocalPort,
                           uint32_t a_unEvent);
    HRESULT32 (*OnReadyForWrite)(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID a_pConnId);
    // HRLN_HTTP_DoExceptEvent: tells the connection's owner of an error or drop.
    HRESULT32 (*DoExceptEvent)(HRLN_CONNID a_pConnId, HRESULT32 a_unStatus);
    HRESULT32 (*SocketClosed)(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unReason, HRLN_CONNID a_pConnId);
    // The peer ended the connection or it failed: the owner hears of it, and
    // the request closes unless the owner keeps it.
    HRESULT32 (*PeerEnded)(HRLN_CONNID a_pConnId, HRESULT32 a_unStatus);
    // HRLN_HTTP_InternalCloseConnection.
    HRESULT32 (*CloseConnection)(ECB* a_pECB);
    // ECB_CleanUp: resets the request block between requests and at close.
    HRESULT32 (*ResetRequest)(ECB* a_pECB, uint32_t a_bKeepAlive);
    // Operations 2 to 7 and 9 of every connection (the others are the table's).
    HRLN_CIB_OPS tConnOps;
};

// A tick as the start of a head (never 0, which stands for none).
uint32_t HRLN_CIB_HeadStartAt(uint32_t a_unTick);
HRESULT32 HRLN_CIB_StartUp(const HRLN_CIB_HTTP* a_pHttp);
HRESULT32 HRLN_CIB_ShutDown();
HRESULT32 HRLN_CIB_Exit();
// Assigns a slot: a free one, else the slot of the connection doing the least
// work (see HRLN_CIB_NoteWork); 0xE7120001 when every slot does real work.
HRESULT32 HRLN_CIB_GetNextFree(HRLN_CONNID* a_ppConnId);
// The connection did work: a request began, a body or an answer moved. This
// alone renews its idle time; what a client can send at no cost (bytes of a
// head, HTTP/2 PING, SETTINGS, WINDOW_UPDATE) does not. Only the table's
// slots are noted: an HTTP/2 connection notes its streams' work itself.
void HRLN_CIB_NoteWork(HRLN_CONNID a_pConnId);
// A request's head (a_unHeadBytes long) was parsed: while its body is
// awaited its client is judged by the pace of its bytes
// (HRLN_CIB_MIN_REQUEST_RATE over the grace period), the head's counted too,
// so that a new connection buys no time of its own.
void HRLN_CIB_NoteRequest(HRLN_CONNID a_pConnId, uint32_t a_unHeadBytes);
// Bytes of a request's body were received: work, and time on its pace.
void HRLN_CIB_NoteBody(HRLN_CONNID a_pConnId, uint32_t a_unBytes);
// Binds a fresh slot: buffers, request block, operations.
HRESULT32 CIB_Initialize(HRLN_CONNID a_pConnId);
// Resets a slot after a request (keep-alive: the socket stays and read events
// are on again) or at close (the socket is closed, the slot free).
HRESULT32 HRLN_CIB_CleanUp(HRLN_CONNID a_pConnId, uint32_t a_bKeepAlive);
HRESULT32 HRLN_HTTP_ChangeConnEvents(HRLN_CONNID a_pConnId, uint32_t a_unEvents, uint32_t a_bEnable);
// A receive of the connection's socket that tells the peer's end (*a_pbEnded)
// from nothing there yet: on a plain socket both read no bytes.
HRESULT32 HRLN_HTTP_ReceiveTellingEnd(HRLN_CONNID a_pConnId, void* a_pBuffer, uint32_t* a_punBytes, bool* a_pbEnded);
HRESULT32 HRLN_CIB_EnableWriteEvents(HRLN_CONNID a_pConnId);
// Frees the response headers of the slot; values are wiped first.
void HRLN_CIB_FreeHeaders(HRLN_CONNID a_pConnId);
// The connection under a slot without a socket of its own (an HTTP/2
// stream's) is gone: its owner hears of it as of a closed socket and the
// request ends, also while the server stops, when socket events are no longer
// delivered (its file and memory go back then too).
HRESULT32 HRLN_CIB_ConnectionGone(HRLN_CONNID a_pConnId);
// The socket callback of every HTTP server; the cookie is the connection.
HRESULT32 CoreSOCKCB(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvent, void* a_pConnId, uint16_t a_unLocalPort,
                     uint32_t a_unTlsInfo);
// Period of the maintenance timer: half the shorter non-zero time-out (1 ms
// for time-outs of 1 ms or less); 0: no time-out, no timer.
uint32_t HRLN_CIB_MaintenanceInterval(uint32_t a_unConnTimeout, uint32_t a_unWriteTimeout);
// The slot of an index (0 to 29), for the HTTP core's walks.
HRLN_CONNID HRLN_CIB_Slot(uint32_t a_unIndex);
