// The HTTP/2 connection (RFC 7540): the client preface and the server's
// SETTINGS, frames read one at a time from the transport, the connection
// frames answered, flow control both ways, the queue of outgoing frames and
// its writer, connection errors as GOAWAY; streams from one server-wide pool,
// their header blocks collected, decoded, checked and rebuilt into an
// HTTP/1-style head, their DATA handed to the request layer and their
// responses framed. The socket and the request layer are reached through the
// two tables below, so the connection works over any transport.
#pragma once

#include "harlune/Core/HarluneCore/HrlnBudget.h"
#include "harlune/Core/HarluneCore/HrlnPace.h"
#include "harlune/Packages/H2/H2.h"
#include "harlune/Packages/H2/H2Frame.h"
#include "harlune/Packages/H2/Hpack.h"

constexpr uint32_t HRLN_H2_MAX_CONNECTIONS = 30;
constexpr uint32_t HRLN_H2_MAX_STREAMS = 30;        // in the whole server

// The server's streams are shared among its HTTP/2 connections. Each may have
// its share open: the pool divided among the connections and one more, so that
// a lone browser has half of it and a newcomer finds streams free at once;
// never less than one. The share follows the number of connections: it is
// announced as SETTINGS_MAX_CONCURRENT_STREAMS whenever it changes (one of our
// SETTINGS unacknowledged at a time, so a client coming and going cannot fill
// another's queue), and a stream beyond it is refused with REFUSED_STREAM.
uint32_t HRLN_H2_StreamShare(uint32_t a_unConnections);
// A connection's share is all it may count on: when the pool is taken, a
// connection above its share gives its slowest stream back to a connection
// within its share, whatever its streams do.
// A stream's work is a pace (HRLN_Pace): while it waits on its client (for
// window, for its socket to take its frames, for the rest of its request
// body), the bytes the client sends or takes buy their time at this rate, and
// no burst buys more than the window. A stream behind its pace is idle: it
// gives way first, and its bytes are no work of its connection (which then
// ends after the connection time-out, or gives way to a newcomer).
constexpr uint32_t HRLN_H2_STREAM_MIN_RATE = 1024;    // bytes a second
constexpr uint32_t HRLN_H2_STREAM_PACE_WINDOW = 1000; // ms
constexpr uint32_t HRLN_H2_FRAME_SLOTS = 20;        // queued frames of answers (HEADERS, CONTINUATION, DATA) per connection
// The largest payload the server puts in a frame: a full frame with its
// header fills one TLS record (16384 bytes), so a large answer goes out as
// whole records and no record carries only the tail of a frame.
constexpr uint32_t HRLN_H2_SENT_FRAME_SIZE = 16384 - HRLN_H2_FRAME_HEADER_SIZE;
// A stream queues DATA only while its connection's queue holds fewer unsent
// bytes than this: a large answer leaves at the pace the socket takes it, and
// a client that reads slowly costs the server little memory.
constexpr uint32_t HRLN_H2_QUEUED_DATA_BOUND = 4 * 16384;
// Frames the peer is owed (ACKs of its SETTINGS and PINGs, WINDOW_UPDATE,
// RST_STREAM) are never dropped: beyond the answers' slots they have slots of
// their own, enough to refuse every stream a client may open at once. A peer
// that fills them too does not read: it is ended with GOAWAY
// ENHANCE_YOUR_CALM, which always has the last slot.
constexpr uint32_t HRLN_H2_OWED_SLOTS = 32;
constexpr uint32_t HRLN_H2_ALL_SLOTS = HRLN_H2_FRAME_SLOTS + HRLN_H2_OWED_SLOTS + 1;
constexpr uint32_t HRLN_H2_MAX_HEADER_BLOCK = 65536; // a longer header block ends the connection
constexpr uint32_t HRLN_H2_HEADER_BLOCK_START = 2048; // the header block buffer kept between blocks
constexpr uint32_t HRLN_H2_MAX_HEAD = 8192;          // rebuilt head (the HTTP/1 head limit)
constexpr uint32_t HRLN_H2_HEADER_BLOCK_ON_STACK = 2048;  // a response's header block up to this is encoded on the stack
constexpr uint32_t HRLN_H2_WINDOW_STEP = 32768;      // receive windows are topped up in steps of at least this

// Frames that cost the server work and move nothing forward are budgeted per
// connection (HRLN_Budget). A peer that spends beyond it ends its connection
// with GOAWAY ENHANCE_YOUR_CALM.
// RST_STREAM from the peer, and streams we reset for the peer's error
// (PROTOCOL_ERROR, FLOW_CONTROL_ERROR): every reset stream was taken as a
// request, and resetting it frees the client's share of open streams at once.
constexpr uint32_t HRLN_H2_RESET_BURST = 200;
constexpr uint32_t HRLN_H2_RESETS_PER_SECOND = 20;
// DATA without data and without END_STREAM, HEADERS and CONTINUATION without
// a fragment and without END_HEADERS: no client needs them.
constexpr uint32_t HRLN_H2_EMPTY_FRAME_BURST = 100;
constexpr uint32_t HRLN_H2_EMPTY_FRAMES_PER_SECOND = 10;

// The budgets of a connection, one per kind of frame a client could send
// without end at no cost of its own.
enum HRLN_H2_BudgetKind : uint8_t {
    HRLN_H2_BUDGET_RESETS,
    HRLN_H2_BUDGET_EMPTY_FRAMES,
    HRLN_H2_BUDGET_SETTINGS,        // SETTINGS each answered with an ACK
    HRLN_H2_BUDGET_PINGS,           // PING each answered with an ACK
    HRLN_H2_BUDGET_WINDOW_UPDATES,  // on the connection and on streams
    HRLN_H2_BUDGET_PRIORITIES,
    HRLN_H2_BUDGET_IGNORED,         // unknown types, PING ACKs, SETTINGS ACKs beyond ours
    HRLN_H2_BUDGET_KINDS,
};
struct HRLN_H2_BudgetRule {
    uint32_t unBurst;
    uint32_t unPerSecond;
    const char* strWhat;  // for the log line of a connection that overspent
};
extern const HRLN_H2_BudgetRule HRLN_H2_g_aBudgetRules[HRLN_H2_BUDGET_KINDS];
// What a legitimate client's own traffic earns back: every DATA frame sent
// may draw a WINDOW_UPDATE for its stream and one for the connection, and a
// new stream one of each kind (its window enlarged, its priority changed).
constexpr uint32_t HRLN_H2_WINDOW_UPDATES_PER_DATA_FRAME = 2;

// Streams the server reset before their clients ended them: what the client
// had in flight then still arrives and is ignored (its DATA counted for the
// connection's window), up to the window the stream had left. The latest ones
// are remembered (a new mark takes the place of the lowest stream); the
// client's END_STREAM or RST_STREAM on the stream frees its mark.
constexpr uint32_t HRLN_H2_RESETS_REMEMBERED = 32;
struct HRLN_H2_ResetMark {
    uint32_t unSID;  // 0: unused
    int32_t nRecvWindow;
};


struct HRLN_H2_Conn;
struct HRLN_H2_Stream;

// The socket the connection runs on.
struct HRLN_H2_TRANSPORT {
    void* pvCookie;
    // Reads at most *a_punBytes; 0 bytes when nothing is there now.
    HRESULT32 (*Read)(void* a_pvCookie, void* a_pvBuffer, uint32_t* a_punBytes);
    // Sends what the socket takes now (*a_punSent).
    HRESULT32 (*Send)(void* a_pvCookie, const void* a_pvData, uint32_t a_unBytes, uint32_t* a_punSent);
    // Asks for (or stops) read and write events.
    void (*WantRead)(void* a_pvCookie, bool a_bEnable);
    void (*WantWrite)(void* a_pvCookie, bool a_bEnable);
    // The connection is over: close the socket.
    void (*Close)(void* a_pvCookie);
    // The connection did work: a request came, or bytes of a stream that keeps
    // its pace came in or left through the socket. Its idle time starts again;
    // frames that move nothing (PING, SETTINGS, a WINDOW_UPDATE that opens
    // nothing) and a stream's trickle do not count.
    void (*Progress)(void* a_pvCookie);
    // Puts bytes read and not used back in front of the socket's, which then
    // reads as readable (an error without memory for them). With it, a read
    // takes what the socket holds, up to a full frame's room; without it (the
    // transport holds bytes itself and tells of them), only what a frame needs.
    HRESULT32 (*GiveBack)(void* a_pvCookie, const void* a_pvData, uint32_t a_unBytes);
};

// The request layer.
struct HRLN_H2_REQUESTS {
    // A stream's request head is complete (HRLN_H2_Stream::pHead).
    HRESULT32 (*OnRequest)(HRLN_H2_Stream* a_pStream);
    // Request body bytes wait on the stream (HRLN_H2_ReadData).
    HRESULT32 (*OnData)(HRLN_H2_Stream* a_pStream);
    // The stream may write again (its queued frames went out, a window opened).
    HRESULT32 (*OnWritable)(HRLN_H2_Stream* a_pStream);
    // The stream ends without its request being completed (reset by the peer,
    // the connection ended); the record is freed after the call.
    void (*OnStreamGone)(HRLN_H2_Stream* a_pStream);
};

// Stream flags.
enum : uint8_t {
    HRLN_H2_STREAM_END_RECEIVED = 0x01,   // END_STREAM from the client
    HRLN_H2_STREAM_LOCAL_CLOSED = 0x02,   // answered: only the rest of the request body is awaited (and dropped)
    HRLN_H2_STREAM_RESPONSE_OPEN = 0x04,  // the final DATA frame is not written yet
    HRLN_H2_STREAM_CONTENT_LENGTH = 0x08,
    HRLN_H2_STREAM_WRITE_PENDING = 0x10,
    HRLN_H2_STREAM_HEADERS_SENT = 0x20,
    // The answer's last write stopped at the client (its window, or the
    // connection's unsent bytes at their bound): what the application offers
    // next does not start the client's pace afresh.
    HRLN_H2_STREAM_ANSWER_HELD = 0x40,
};

struct HRLN_H2_Stream {
    uint8_t byFlags;
    uint32_t unSID;
    int32_t nSendWindow;
    int32_t nRecvWindow;
    HRLN_H2_Stream* pPrev;
    HRLN_H2_Stream* pNext;
    HRLN_H2_Conn* pOwner;  // null: free record
    uint32_t unQueuedFrames;
    // The rebuilt request head (NUL-terminated) and its request line's length.
    char* pHead;
    uint32_t unHeadLength;
    uint32_t unRequestLine;
    // Request body: the unread part of the current DATA frame.
    const uint8_t* pbyData;
    uint32_t unDataLength;
    uint64_t ulContentLength;  // with HRLN_H2_STREAM_CONTENT_LENGTH
    uint64_t ulReceived;
    uint32_t unConsumed;       // body bytes read since the last WINDOW_UPDATE of the stream
    void* pvRequest;           // the request layer's record
    HRLN_Pace tPace;           // of its client's work: request body received, answer taken by the socket
};

struct HRLN_H2_Frame {
    uint32_t unSize;  // header and payload; 0: free slot
    uint32_t unSent;
    uint8_t* pbyFrame;
    HRLN_H2_Frame* pNext;  // the next queued frame, or the next free slot
    HRLN_H2_Stream* pStream;
    uint32_t unCapacity;  // of a buffer of its own: an unsent DATA frame grows into it
    bool bStaged;  // pbyFrame lies in the send batch of the socket event, not in a buffer of its own
};

struct HRLN_H2_Settings {
    uint32_t unHeaderTableSize;
    uint32_t unEnablePush;
    uint32_t unMaxConcurrentStreams;
    uint32_t unMaxFrameSize;
    uint32_t unMaxHeaderListSize;
    uint32_t unInitialWindowSize;
};

// Page-aligned in the server's pool: the fields and the start of the frame
// buffer, all that small frames touch, share one page.
struct alignas(4096) HRLN_H2_Conn {
    HRLN_H2_Stream* pFirstStream;
    bool bInUse;
    bool bPrefaceDone;
    bool bClosing;
    bool bBatching;         // inside a socket event: frames go out together at its end
    HRLN_H2_TRANSPORT tTransport;
    const HRLN_H2_REQUESTS* pRequests;
    HRLN_H2_FrameHeader tFrameHead;
    bool bHeaderRead;
    bool bDataPending;      // a DATA frame waits for its stream to read it
    uint32_t unInFill;      // bytes in abyIn: the current frame (header and payload), then bytes read ahead
    uint32_t unHBFSID;      // stream whose header block is being collected
    HRLN_H2_Stream* pHBFStream;  // null while collecting the block of a refused or reset stream
    bool bHBFTrailers;           // the block ends pHBFStream's request: its trailers
    uint8_t* pbyHBF;
    uint32_t unHBFLength;
    uint32_t unHBFCapacity;
    uint32_t unHighestSID;
    uint32_t unOpenStreams;
    HRLN_HPACK_Context* pEncoder;
    HRLN_HPACK_Context* pDecoder;
    int32_t nSendWindow;
    int32_t nRecvWindow;
    uint32_t unConsumed;    // bytes counted against the receive window since the last WINDOW_UPDATE
    HRLN_H2_Settings settings;  // the peer's
    bool bSettingsSeen;         // the client's first frame, its SETTINGS, came
    uint32_t unSettingsUnacked; // our SETTINGS frames the peer has not acknowledged
    uint32_t unShareAnnounced;  // the stream share our last SETTINGS announced
    HRLN_Budget aBudgets[HRLN_H2_BUDGET_KINDS];
    HRLN_H2_ResetMark aResets[HRLN_H2_RESETS_REMEMBERED];
    HRLN_H2_Frame aFrames[HRLN_H2_ALL_SLOTS];
    HRLN_H2_Frame* pFreeFrames;  // the free slots, linked
    uint32_t unFramesUsed;
    uint32_t unQueuedBytes;      // of the queued frames, not sent yet
    HRESULT32 owedFailure;  // an owed frame found no slot or memory: the connection ends at its next event
    HRLN_H2_Frame* pQueueHead;
    HRLN_H2_Frame* pQueueTail;
    uint8_t abyIn[HRLN_H2_FRAME_HEADER_SIZE + HRLN_H2_MAX_FRAME_SIZE];
};

// Whether the connection's unsent DATA has reached its bound: no stream queues more now.
inline bool HRLN_H2_DataAtBound(const HRLN_H2_Conn* a_pConn)
{
    return a_pConn->unQueuedBytes >= HRLN_H2_QUEUED_DATA_BOUND;
}

// The four settings the server sends, in this order (MAX_CONCURRENT_STREAMS
// carries the connection's share).
extern const uint8_t HRLN_H2_g_abyServerSettings[4 * HRLN_H2_SETTING_WIRE_SIZE];
// HTTP/2 connections open in the server.
uint32_t HRLN_H2_ConnectionsInUse();

HRESULT32 HRLN_H2_NewConn(const HRLN_H2_TRANSPORT& a_transport, const HRLN_H2_REQUESTS* a_pRequests,
                          HRLN_H2_Conn** a_ppConn);
// Ends the connection at once (no GOAWAY): its streams go, the transport closes.
void HRLN_H2_DeleteConnection(HRLN_H2_Conn** a_ppConn);
// Read event: the preface first (all 24 bytes), then frames. 0x6043013B while
// the connection waits for more; an error when the connection has ended (its
// record is freed then, *a_ppConn null).
HRESULT32 HRLN_H2_OnNewData(HRLN_H2_Conn** a_ppConn);
// Write event: drains the queue, then lets waiting streams write.
HRESULT32 HRLN_H2_OnWrite(HRLN_H2_Conn** a_ppConn);
// GOAWAY with the error code the result stands for, then the end.
void HRLN_H2_ConnectionError(HRLN_H2_Conn** a_ppConn, HRESULT32 a_result);

// Queues one frame (a_pvPayload may be null only without payload); a payload
// beyond HRLN_H2_SENT_FRAME_SIZE is split, every piece or none (0x6043013B
// when the slots or memory run short).
// A frame the peer is owed that finds no room ends the connection instead
// (the connection error, also kept for its next event).
HRESULT32 HRLN_H2_WriteFrame(HRLN_H2_Conn* a_pConn, uint32_t a_unLength, uint8_t a_byType, uint8_t a_byFlags,
                             HRLN_H2_Stream* a_pStream, uint32_t a_unSID, const void* a_pvPayload);
// Sends what the socket takes: 0x6042013B when the queue is empty, 0x6043013B when frames remain.
HRESULT32 HRLN_H2_SendQueue(HRLN_H2_Conn* a_pConn);
// SendQueue, except inside a socket event of the connection, whose end sends
// everything queued in one write.
HRESULT32 HRLN_H2_Flush(HRLN_H2_Conn* a_pConn);

// ---- streams (for the request layer) ----------------------------------------------------------
// The response head: ":status" and the fields as one header block
// (a_abLasting as for HRLN_HPACK_EncodeTo).
HRESULT32 HRLN_H2_SendHeaders(HRLN_H2_Stream* a_pStream, uint32_t a_unStatus, uint32_t a_unCount,
                              MSTR* const* a_apmstrNames, MSTR* const* a_apmstrValues, bool a_bEndStream,
                              const bool* a_abLasting = nullptr);
// Response body: as much as both send windows allow (*a_punSent; 0 with
// 0x6043013B while a window is closed or the slots are taken); a_bLast with the
// last bytes ends the stream.
HRESULT32 HRLN_H2_SendData(HRLN_H2_Stream* a_pStream, const void* a_pvData, uint32_t a_unLength, bool a_bLast,
                           uint32_t* a_punSent);
// The empty DATA frame with END_STREAM when the response is still open.
HRESULT32 HRLN_H2_EndOfStream(HRLN_H2_Stream* a_pStream);
// Request body: copies what the current DATA frame holds; 0x6042013B once the
// body is complete, 0x6043013B while more may come.
HRESULT32 HRLN_H2_ReadData(HRLN_H2_Stream* a_pStream, void* a_pvBuffer, uint32_t* a_punBytes);
// RST_STREAM with the code, and the record freed; ENHANCE_YOUR_CALM (after
// both) when a reset for the peer's error overspends the reset budget.
HRESULT32 HRLN_H2_ResetStream(HRLN_H2_Stream** a_ppStream, uint32_t a_unCode);
// The request is complete: the record goes back to the pool (END_STREAM is sent first when owed).
HRESULT32 HRLN_H2_FreeStream(HRLN_H2_Stream** a_ppStream);

// Stream records in use in the server.
uint32_t HRLN_H2_StreamsInUse();
