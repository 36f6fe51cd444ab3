// Records of the socket interface and of the secure socket layer beneath it,
// shared by the files of the package only.
//
// The socket layer (HRLN_SL_, module id 0x0117) owns the platform sockets in a
// fixed entry table, hands TLS sockets to the "SSL" service and runs the select
// loop (HRLN_SCKSRV_, module id 0x0118). The socket interface puts one record
// on every entry: its user's callback and cookie, the queued send, the accept
// logic and virtual sockets.
#pragma once

#include <atomic>

#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/Services/SockIF/SockIF.h"
#include "harlune/Core/Services/SockSSL/SSL.h"

struct HRLN_SOCKS_SocketList;

// ---- socket layer ---------------------------------------------------------------------
// State word of an entry.
enum : uint32_t {
    HRLN_SL_STATE_USED = 1u << 0,
    HRLN_SL_STATE_OPEN = 1u << 1,
    HRLN_SL_STATE_DATAGRAM = 1u << 2,
    HRLN_SL_STATE_LAST = 1u << 3,
    HRLN_SL_STATE_LOST = 1u << 4,       // listener lost, waiting for its restart
    HRLN_SL_STATE_LISTENER = 1u << 5,
    HRLN_SL_PENDING_SHIFT = 6,          // event e pending at bit 6 + log2(e)
    HRLN_SL_ACTIVE_SHIFT = 16,          // active mask at bits 16 to 25
    HRLN_SL_STATE_CLOSE_REQUESTED = 1u << 26,
    HRLN_SL_STATE_END_REPORTED = 1u << 27,  // the owner has heard of the peer's end: nothing new to read
    HRLN_SL_STATE_UNREAD_DATA = 1u << 28,   // data waits that the owner does not want yet
    HRLN_SL_STATE_ACCEPTED = 1u << 29,      // a server's end of a connection
    HRLN_SL_STATE_SEND_HELD = 1u << 30,     // output held for the end of the round that delivers
};
constexpr uint32_t HRLN_SL_EVENT_BITS = 0x3FF;

// What became of an entry's output.
enum : uint8_t {
    HRLN_SL_OUT_FAILED = 1u << 0,      // the peer took nothing for the time-out, or the socket failed
    HRLN_SL_OUT_LINGER = 1u << 1,      // closed by its owner: the output drains, then what the peer still sends
    HRLN_SL_OUT_SEND_SHUT = 1u << 2,   // lingering with the sending side shut
    HRLN_SL_OUT_READABLE = 1u << 3,    // lingering: select reported bytes or the peer's end to read
    HRLN_SL_OUT_CLOSE_ONLY = 1u << 4,  // nothing unread and the peer done: the close alone ends the connection
    HRLN_SL_OUT_PEER_DONE = 1u << 5,   // the peer sends nothing more: a close lingers only for bytes that wait
};

// Flags beside the requested mask (bits 0 to 9) of an entry.
enum : uint16_t {
    HRLN_SL_FLAG_USER = 1u << 10,
    HRLN_SL_FLAG_TLS = 1u << 11,
    HRLN_SL_FLAG_ASYNC_SEND = 1u << 12,
    HRLN_SL_FLAG_CLOSE_DEFERRED = 1u << 13,
    HRLN_SL_FLAG_READ_NEEDED = 1u << 14,
    HRLN_SL_FLAG_OWNER_SEES_END = 1u << 15,  // read events without the one-byte look: the owner reads the end itself
};

// What a select round found for an entry.
enum : uint8_t {
    HRLN_SL_READY_READ = 1u << 0,
    HRLN_SL_READY_WRITE = 1u << 1,
    HRLN_SL_READY_EXCEPT = 1u << 2,
    HRLN_SL_READY_FORCED = 1u << 3,  // marked whatever select says (forced read, given-back bytes)
};

struct HRLN_SL_List;

struct HRLN_SL_Entry {
    HRLN_SL_Entry* pSelf;
    HRLN_SOCKET hRaw;              // -1 when none
    HRLN_SOCKADDR tAddress;        // local address of a listener, peer of an accepted socket
    uint32_t unState;
    HRLN_SL_PFN_SOCKCB pfnSockCB;
    void* pCookie;
    uint16_t unLocalPort;
    uint16_t unMaskFlags;          // requested mask and HRLN_SL_FLAG_*
    uint8_t byNesting;             // calls into the "SSL" service running for the entry
    uint8_t byReady;               // HRLN_SL_READY_*: what the running round found, until it is marked
    HRLN_SL_List* pList;
    void* pTlsBlock;
    uint32_t unTlsConfigPresent;
    uint8_t abyTlsConfig[HRLN_SSL_CONFIG_SIZE];
    // Bytes the owner read and gave back: receives take them before the socket's.
    char* pHeld;
    uint32_t unHeldStart;
    uint32_t unHeldEnd;
    // The output queue of an accepted connection, in order: kept bytes in one
    // block (taken when needed, given back once out), then at most one file
    // piece. The piece's descriptor stays its owner's, lent to each of its
    // sends only: the queue keeps what is left of it, so nothing sent later
    // overtakes it and its wait counts, but never a descriptor that the
    // owner's end (reset, time-out, stop) could close under it.
    char* pOut;
    uint32_t unOutStart;
    uint32_t unOutEnd;
    uint32_t unFileLeft;  // bytes of the owner's file piece the socket has not taken yet
    uint32_t unOutSince;  // tick of the stuck output's last progress, of a linger's step; 0: not waiting
    uint8_t byOut;        // HRLN_SL_OUT_*
    // 1 + the list's selects when the owner's last receive took less than it
    // asked (the socket had nothing more); 0 when it did not.
    uint32_t unEmptiedAt;
};

struct HRLN_SL_List {
    uint32_t unCount;
    HRLN_SOCKS_SocketList* pOwner;
    std::atomic<uint32_t> unInterrupt;  // written by other tasks
    HRLN_SOCKET hSigSender;             // -1: the platform has no wake-up socket
    HRLN_SOCKET hSigReceiver;
    HRLN_SL_Entry* pEntries;
    std::atomic<HRLN_SL_Entry*> pExceptSocket;
    std::atomic<void*> hExceptLock;
    // Sends made while a round delivers its events wait in their entries and
    // leave together at the round's end: a client reading many connections is
    // woken once per round instead of once per answer.
    bool bDelivering;
    // Selects made so far: a receive and a close between the same two saw
    // the socket at the same moment, as far as the peer can tell.
    uint32_t unSelects;
};

inline uint32_t HRLN_SL_Requested(const HRLN_SL_Entry* a_pEntry) { return a_pEntry->unMaskFlags & HRLN_SL_EVENT_BITS; }
inline uint32_t HRLN_SL_Active(const HRLN_SL_Entry* a_pEntry) { return (a_pEntry->unState >> HRLN_SL_ACTIVE_SHIFT) & HRLN_SL_EVENT_BITS; }
inline void HRLN_SL_SetRequested(HRLN_SL_Entry* a_pEntry, uint32_t a_unMask)
{
    a_pEntry->unMaskFlags = static_cast<uint16_t>((a_pEntry->unMaskFlags & ~HRLN_SL_EVENT_BITS) | (a_unMask & HRLN_SL_EVENT_BITS));
}
inline void HRLN_SL_SetActive(HRLN_SL_Entry* a_pEntry, uint32_t a_unMask)
{
    a_pEntry->unState = (a_pEntry->unState & ~(HRLN_SL_EVENT_BITS << HRLN_SL_ACTIVE_SHIFT)) |
                        ((a_unMask & HRLN_SL_EVENT_BITS) << HRLN_SL_ACTIVE_SHIFT);
}
inline bool HRLN_SL_IsOpen(const HRLN_SL_Entry* a_pEntry)
{
    return (a_pEntry->unState & (HRLN_SL_STATE_USED | HRLN_SL_STATE_OPEN)) == (HRLN_SL_STATE_USED | HRLN_SL_STATE_OPEN);
}
inline uint32_t HRLN_SL_OutBytes(const HRLN_SL_Entry* a_pEntry) { return a_pEntry->unOutEnd - a_pEntry->unOutStart; }
inline bool HRLN_SL_Lingering(const HRLN_SL_Entry* a_pEntry) { return (a_pEntry->byOut & HRLN_SL_OUT_LINGER) != 0; }

HRESULT32 HRLN_SL_Startup(MCB* a_pMCB);
HRESULT32 HRLN_SL_Cleanup();
const HRLN_SSL_IF* HRLN_SL_SSL();
HRESULT32 HRLN_SL_ListCreate(uint32_t a_unCount, HRLN_SOCKS_SocketList* a_pOwner, HRLN_SL_List** a_ppList);
HRESULT32 HRLN_SL_ListDelete(HRLN_SL_List** a_ppList);
HRESULT32 HRLN_SL_ServerCreate(HRLN_SL_List* a_pList, uint32_t a_unSocketType, const HRLN_SOCKADDR* a_pAddress,
                               uint16_t a_unPort, HRLN_SL_PFN_SOCKCB a_pfnSockCB, void* a_pCookie, uint32_t a_unFlags,
                               const void* a_pTlsConfig, HRLN_SL_Entry** a_ppEntry);
HRESULT32 HRLN_SL_ClientCreate(HRLN_SL_List* a_pList, uint32_t a_unSocketType, uint16_t a_unLocalPort,
                               uint16_t a_unRemotePort, const HRLN_SOCKADDR* a_psaRemoteAddress, uint32_t a_unFlags,
                               const void* a_pTlsConfig, HRLN_SL_PFN_SOCKCB a_pfnSockCB, void* a_pCookie,
                               HRLN_SL_Entry** a_ppEntry);
HRESULT32 HRLN_SL_Accept(HRLN_SL_List* a_pList, HRLN_SL_Entry* a_pListener, void* a_pCookie, uint16_t* a_punPort,
                         HRLN_SOCKADDR* a_pPeerAddress, HRLN_SL_Entry** a_ppEntry);
HRESULT32 HRLN_SL_Close(HRLN_SL_Entry* a_pEntry);
HRESULT32 HRLN_SL_ShutDown(HRLN_SL_Entry* a_pEntry);
HRESULT32 HRLN_SL_AddEvent(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvents);
HRESULT32 HRLN_SL_ClearEvent(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvents);
// Sends on an entry. An accepted plain connection never waits: what the
// socket does not take now is kept for it up to a bound (*a_pnSent tells how
// much was taken), and while a round delivers, small sends are held for its
// end. Other plain sockets wait as in HRLNP_SocketSendWait.
HRESULT32 HRLN_SL_SocketSend(HRLN_SL_Entry* a_pEntry, const void* a_pBuffer, int32_t a_nLength, int32_t* a_pnSent,
                             uint32_t a_unWaitMs);
// Sends from a file on an accepted plain connection: what waits of earlier
// sends goes first, then up to a_unCount bytes of the Linux descriptor from
// *a_pllOffset (moved on by what went), as much as the socket takes now.
// Fewer bytes with success: the rest stays the queue's file piece (its output
// waits, and no progress for the send time-out ends the connection) until
// the owner's next send; its write event comes when the socket takes more.
// ST_TRUNCATED: the file ended before the count. Other entries:
// ST_NOT_IMPLEMENTED.
HRESULT32 HRLN_SL_SocketSendFile(HRLN_SL_Entry* a_pEntry, int32_t a_nFd, int64_t* a_pllOffset, uint32_t a_unCount,
                                 int32_t* a_pnSent);
// Puts bytes in front of what the entry's next receives answer; a socket
// watched for reading reports them as readable.
HRESULT32 HRLN_SL_GiveBack(HRLN_SL_Entry* a_pEntry, const void* a_pData, uint32_t a_unLength);
inline uint32_t HRLN_SL_HeldBytes(const HRLN_SL_Entry* a_pEntry) { return a_pEntry->unHeldEnd - a_pEntry->unHeldStart; }
HRESULT32 HRLN_SL_SocketReceive(HRLN_SL_Entry* a_pEntry, void* a_pBuffer, int32_t a_nSize, uint32_t a_unFlags,
                                int32_t* a_pnReceived);
int32_t HRLN_SL_SendTo(HRLN_SL_Entry* a_pEntry, const void* a_pBuffer, int32_t a_nLength, uint16_t a_unPort,
                       const HRLN_SOCKADDR* a_pAddress);
int32_t HRLN_SL_ReceiveFrom(HRLN_SL_Entry* a_pEntry, void* a_pBuffer, int32_t a_nSize, uint16_t* a_punPort,
                            HRLN_SOCKADDR* a_pAddress);
HRESULT32 HRLN_SL_SetSockOpt(HRLN_SL_Entry* a_pEntry, int32_t a_nLevel, int32_t a_nOption, int32_t a_nValue,
                             uint32_t a_unLength);
HRESULT32 HRLN_SL_GetPeerName(HRLN_SL_Entry* a_pEntry, char* a_strBuffer, uint32_t a_unSize);
HRESULT32 HRLN_SL_GetSocketInfo(HRLN_SL_Entry* a_pEntry, HRLN_SOCKADDR* a_pLocalAddress, uint16_t* a_punLocalPort,
                                HRLN_SOCKADDR* a_pPeerAddress, uint16_t* a_punPeerPort);
HRESULT32 HRLN_SL_GetHostName(char* a_strBuffer, uint32_t a_unSize);
HRESULT32 HRLN_SL_GetLastError(HRLN_SL_Entry* a_pEntry, HRESULT32* a_pError);
HRESULT32 HRLN_SL_GetCDB(HRLN_SL_Entry* a_pEntry, void** a_ppBlock);
HRESULT32 HRLN_SL_InterruptLoop(HRLN_SL_List* a_pList, uint32_t a_unReason);
// Whether the server is stopping, as the socket layer knows it: the list's
// sticky shutdown (the stop event), or a stop asked of the core before it came.
bool HRLN_SL_Stopping(const HRLN_SL_List* a_pList);
HRESULT32 HRLN_SL_ThrowException(HRLN_SL_Entry* a_pEntry, void* a_hLock);
HRESULT32 HRLN_SL_OnEvent(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent);
HRESULT32 HRLN_SL_CallDoLoop(HRLN_SL_List* a_pList, int32_t a_nTimeoutMs);
// The events a round delivers: sends of accepted plain connections made in
// between are held and leave at the end, in order per connection.
void HRLN_SL_BeginDelivery(HRLN_SL_List* a_pList);
void HRLN_SL_EndDelivery(HRLN_SL_List* a_pList);
// Advances the lingering closes and ends connections whose output made no
// progress for the send time-out; answers the milliseconds until the next
// such step is due (UINT32_MAX: none).
uint32_t HRLN_SL_TendOutput(HRLN_SL_List* a_pList);
// A file piece an owner's send lends the queue: the descriptor stays the
// owner's, the offset moves on by what went, unLeft counts down, and bEnded
// says the file ended before it.
struct HRLN_SL_FilePiece {
    int32_t nFd;
    int64_t* pllOffset;
    uint32_t unLeft;
    bool bEnded;
};
// The one drain of an entry's output queue, for every path (a send, a send
// from a file, the end of a round, a writable socket, a close): the kept
// bytes, then the caller's new bytes (*a_punNewSent: how many of them went),
// then its file piece, as much as the socket takes now, the kept and new
// bytes of a plain connection in one gather send. A failed socket ends the
// output (HRLN_SL_OUT_FAILED). True when no kept bytes wait.
bool HRLN_SL_DrainOut(HRLN_SL_Entry* a_pEntry, const void* a_pNew = nullptr, uint32_t a_unNew = 0,
                      uint32_t* a_punNewSent = nullptr, HRLN_SL_FilePiece* a_pFile = nullptr);
// Whether output waits for the peer: kept bytes, what is left of a file
// piece, or records the TLS library could not send whole.
bool HRLN_SL_OutWaits(const HRLN_SL_Entry* a_pEntry);
// Opens a new platform listener for an entry whose listener was lost.
HRESULT32 HRLN_SL_ReopenListener(HRLN_SL_Entry* a_pEntry);

// ---- between the socket layer's two files (SockLayer.cpp: entries and events;
// SockOutput.cpp: what entries send) ----------------------------------------------------
extern MCB* HRLN_SL_g_pMCB;
extern const HRLN_SSL_IF* HRLN_SOCKIF_g_pSSL;
inline HRESULT32 HRLN_SL_ToLayer(HRESULT32 a_result) { return HRLN_RETAG(a_result, MODULE_SSL); }
HRESULT32 HRLN_SL_CheckEntry(const HRLN_SL_Entry* a_pSocket);
bool HRLN_SL_IsTlsWithBlock(const HRLN_SL_Entry* a_pEntry);
// A connection's buffer wiped and given back, its bounds cleared.
void HRLN_SL_WipeAndFree(char*& a_pBuffer, uint32_t& a_unStart, uint32_t& a_unEnd);
void HRLN_SL_FreeHeld(HRLN_SL_Entry* a_pEntry);
// A fresh entry keeps only its place in the list.
void HRLN_SL_ReleaseEntry(HRLN_SL_Entry* a_pEntry);
// The clock of waiting output, never 0 (0 means "not waiting").
uint32_t HRLN_SL_Tick();
// The clock of output that waits for its peer (unOutSince), one rule for kept
// bytes, TLS records the library holds and a file: it starts when output first
// waits, a step that moves bytes renews it, and it stops when nothing waits;
// output that waits the send time-out without moving ends the connection
// (HRLN_SL_TendOutput). A lingering close times its own steps on it.
void HRLN_SL_OutputWaits(HRLN_SL_Entry* a_pEntry, bool a_bMoved);
void HRLN_SL_OutputIdle(HRLN_SL_Entry* a_pEntry);
void HRLN_SL_FreeOut(HRLN_SL_Entry* a_pEntry);
// The linger is over: the socket closes, the entry is free.
void HRLN_SL_FinishLinger(HRLN_SL_Entry* a_pEntry);
// A close whose output or peer may still need the socket lingers: true when
// the entry now does (its owner is gone, the socket stays).
bool HRLN_SL_LingerOnClose(HRLN_SL_Entry* a_pEntry);

// ---- select loop ----------------------------------------------------------------------
constexpr uint32_t HRLN_SCKSRV_MAX_ROUNDS = 20;
constexpr uint32_t HRLN_SCKSRV_MAX_WAIT = 2000;
HRESULT32 HRLN_SCKSRV_Init(uint32_t a_unSocketSize);
HRESULT32 HRLN_SCKSRV_Cleanup();
HRESULT32 HRLN_SCKSRV_Select(HRLN_SL_List* a_pList, int32_t a_nTimeoutMs);
// The owner list's timer hook: fires due timers, lowers *a_punWaitMs to the next one.
HRESULT32 HRLN_SOCKIF_HandleTimerUpdate(HRLN_SOCKS_SocketList* a_pList, uint32_t* a_punWaitMs);

// ---- socket interface --------------------------------------------------------------------
enum : uint16_t {
    HRLN_SOCKS_FLAG_USED = 1u << 1,
    HRLN_SOCKS_FLAG_INVALID = 1u << 2,
    HRLN_SOCKS_FLAG_IS_TLS = 1u << 3,
    HRLN_SOCKS_FLAG_CLOSE_PENDING = 1u << 4,
    HRLN_SOCKS_FLAG_SENDEX = 1u << 5,
    HRLN_SOCKS_FLAG_SENDEX_DONE_REQ = 1u << 6,
    HRLN_SOCKS_FLAG_SENDEX_DRAINED = 1u << 7,
    HRLN_SOCKS_FLAG_SENDEX_QUEUED = 1u << 8,
};
constexpr uint16_t HRLN_SOCKS_SENDEX_FLAGS = HRLN_SOCKS_FLAG_SENDEX | HRLN_SOCKS_FLAG_SENDEX_DONE_REQ |
                                             HRLN_SOCKS_FLAG_SENDEX_DRAINED | HRLN_SOCKS_FLAG_SENDEX_QUEUED;

struct HRLN_SOCKS_VirtualSocket;

struct HRLN_SOCKS_Socket {
    HRLN_SOCKS_SocketList* pList;
    HRLN_SL_Entry* pEntry;
    HRLN_SOCKS_Socket* pParent;  // listener of an accepted socket
    HRLN_SOCKS_PFN_SOCKCB pfnSockCB;
    void* pCookie;
    uint16_t unLocalPort;
    uint16_t unFlags;
    uintptr_t aunUser[2];
    STRM tSendQueue;
    HRLN_SOCKS_PFN_SENDEX_DONE pfnSendExDone;
    void* pSendExCookie;
    HRLN_SOCKADDR tLocalAddress;
    HRLN_SOCKS_VirtualSocket* pVirtual;
};

struct HRLN_SOCKS_VirtualSocket {
    HRLN_SOCKS_SocketList* pList;
    uint32_t bUsed;
    uint8_t unPlainCount;
    HRLN_SOCKS_Socket** apPlain;
    uint8_t unTlsCount;
    HRLN_SOCKS_Socket** apTls;
};

enum : uint32_t {
    HRLN_SOCKS_LIST_DELETING = 1u << 0,
    HRLN_SOCKS_LIST_USER_ERRORS = 1u << 3,  // errors go to the user's callback
};

struct HRLN_SOCKS_SocketList {
    uint32_t unIndex;
    HRESULT32 unLastError;
    uint32_t unCount;
    HRLN_SOCKS_Socket aSockets[HRLN_SOCKS_SOCKET_COUNT];
    HRLN_SOCKS_VirtualSocket aVirtual[HRLN_SOCKS_SOCKET_COUNT];
    HRLN_SL_List* pSLList;
    uint32_t unFlags;
};

// Service state shared by the package's files.
struct HRLN_SOCKIF_STATE {
    MCB* pMCB;
    const HRLN_MEM_IF* pMem;
    const HRLN_TIMER_IF* pTimer;
    const HRLN_STREAM_IF* pStream;
    bool bShuttingDown;
    HRLN_SOCKS_SocketList* pList;
    int32_t nDefaultList;  // 0 while the list exists, -2 otherwise
    HRLN_SOCKADDR aDefaultAddresses[2];
};
extern HRLN_SOCKIF_STATE HRLN_SOCKIF_g;

// The service's own callback on every socket-layer entry it makes.
HRESULT32 HRLN_SOCKS_SocketCallback(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent, void* a_hSock, uint16_t a_unLocalPort,
                                    uint32_t a_unIsTls);
// The list of a handle (socket record or virtual socket), or null.
HRLN_SOCKS_SocketList* HRLN_SOCKS_ListOf(HRLN_SOCK_HANDLE a_hSock);
HRLN_SOCKS_VirtualSocket* HRLN_SOCKS_AsVirtual(HRLN_SOCK_HANDLE a_hSock);
HRESULT32 HRLN_SOCKS_CreateSocketList();
HRESULT32 HRLN_SOCKS_DeleteSocketList();
