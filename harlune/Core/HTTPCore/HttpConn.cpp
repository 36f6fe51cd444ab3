// Connections of the HTTP core: accept into a slot, the read path that
// assembles and checks a request head, write readiness, errors and closes.
#include <cstring>

#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HTTPCore/HttpInternal.h"

namespace {

// A receive of the connection (a_bPeek: the bytes stay); *a_pbEnded: it
// answered 0, the peer ended the stream.
HRESULT32 ReceiveConnData(HRLN_CONNID a_pConnId, void* a_pBuffer, uint32_t* a_punBytes, uint32_t a_bPeek, bool* a_pbEnded);

// Fixed answers written without a request block.
constexpr char ANSWER_503[] = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\nServer Overloaded\r\n";
constexpr char ANSWER_400[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\nBad Request\r\n";
// The head's fields are too large, not wrong: 431 (RFC 6585) names the cause.
constexpr char ANSWER_431[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\nRequest Header Fields Too Large\r\n";
static_assert(sizeof(ANSWER_503) - 1 == 74 && sizeof(ANSWER_400) - 1 == 60, "the fixed answers keep their lengths");
// A request whose memory was refused: prebuilt, since its own answer would need memory too.
constexpr char ANSWER_503_MEMORY[] =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Rounds of the drain before a fixed answer: the unread request bytes must be
// gone when the socket closes, or the peer gets a reset in place of the answer.
constexpr uint32_t DRAIN_ROUNDS = 8;

constexpr HRESULT32 BAD_REQUEST_HEAD = CORE_RESULT(ST_BAD_REQUEST_HEAD);

const HRLN_SOCKIF_IF& SockIF()
{
    return *HRLN_HTTP_g.pSockIF;
}

void RaiseBadRequestEvent()
{
    if (HRLN_HTTP_g.pUserDB != nullptr) {
        HRLN_HTTP_g.pUserDB->RaiseSecurityEvent(0, nullptr, nullptr, nullptr, nullptr, 0, HRLN_XUDB_EVENT_INVALID_REQUEST, 2);
    }
}

void FixedAnswerSent(HRLN_SOCK_HANDLE a_hSock, void* a_pvCookie, uint32_t)
{
    if (a_pvCookie != nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "Closing Socket %p, error establishing connid.\n", static_cast<void*>(a_hSock));
    }
    SockIF().EnableListening(a_hSock);
}

// Reads away what the peer sent, queues a fixed answer and closes the socket
// once it is out; the listener accepts nothing meanwhile.
void SendFixedAnswer(HRLN_SOCK_HANDLE a_hSock, const char* a_strAnswer, uint32_t a_unLength, bool a_bNoSlot)
{
    const HRLN_SOCKIF_IF& sockIf = SockIF();
    sockIf.DisableListening(a_hSock);
    for (uint32_t i = 0; i < DRAIN_ROUNDS; ++i) {
        if (sockIf.Receive(a_hSock, HRLN_HTTP_g.aDrain, HRLN_HTTP_DRAIN_BUFFER, 0) < static_cast<int32_t>(HRLN_HTTP_DRAIN_BUFFER)) {
            break;
        }
    }
    sockIf.SendEx(a_hSock, a_strAnswer, static_cast<int32_t>(a_unLength));
    sockIf.SendExDone(a_hSock, FixedAnswerSent, a_bNoSlot ? a_hSock : nullptr);
}

}  // namespace

// The client hears of the refusal and may try again (RFC 9110 15.6.4) instead
// of finding the connection closed. An HTTP/1 connection gets the prebuilt
// answer and closes once it is out; an HTTP/2 stream answers through its own
// frames and the connection goes on.
bool HRLN_HTTP_AnswerRefusedMemory(HRLN_CONNID a_pConnId, HRESULT32 a_unResult)
{
    if (!HRLN_HAS_STATUS(a_unResult, ST_NO_MEMORY) || (a_pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) == 0 ||
        !HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_ALL_HEADER_RECEIVED) || HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_DATA_SENT) ||
        a_pConnId->tRead.pfnCallback != nullptr || a_pConnId->tWrite.pfnCallback != nullptr ||
        a_pConnId->tException.pfnCallback != nullptr || a_pConnId->hSocket == nullptr) {
        return false;
    }
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE | HRLN_FLAG_APP_OWNED | HRLN_FLAG_APP_CALL | HRLN_FLAG_CLOSING);
    if (a_pConnId->pH2Stream != nullptr) {
        ECB* pECB = a_pConnId->pECB;
        HTTP_SendResponse(&pECB, "", "503 Service Unavailable", nullptr, "retry-after", "1");
        return true;
    }
    SendFixedAnswer(a_pConnId->hSocket, ANSWER_503_MEMORY, sizeof(ANSWER_503_MEMORY) - 1, false);
    a_pConnId->tOps.fpCleanUp(a_pConnId, 0);
    return true;
}

namespace {

// The server record a connection arrived on: its port, taking its address.
void FindServerRecord(HRLN_CONNID a_pConnId)
{
    const ECB* pECB = a_pConnId->pECB;
    const std::string_view local = HRLN_ECB_LocalAddress(pECB);
    a_pConnId->pServer = nullptr;
    for (uint32_t i = 0; i < HRLN_HTTP_g.unServers; ++i) {
        const HRLN_CORE_SERVER_ENTRY& server = HRLN_HTTP_g.aServers[i];
        if (server.unPort == pECB->unLocalPort && HRLN_CORE_ServerTakes(server, local)) {
            a_pConnId->pServer = &HRLN_HTTP_g.aServers[i];
            return;
        }
    }
}

HRESULT32 HandleAcceptEvent(HRLN_CONNID a_pConnId, HRLN_SOCK_HANDLE a_hSock, uint32_t a_unTlsInfo)
{
    HRLN_CONNID pConnId = a_pConnId;
    const HRESULT32 result = HRLN_CreateConnInfo(a_hSock, &pConnId);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: CreateConInfo failed.\n");
        if (a_unTlsInfo == 0) {
            SendFixedAnswer(a_hSock, ANSWER_503, sizeof(ANSWER_503) - 1, true);
        }
        // A TLS socket has no session yet to carry the answer: it is only closed.
        SockIF().SocketClose(a_hSock);
        return HRLN_RETAG(result, MODULE_CORE);
    }
    SockIF().ChangeSockCBCookie(a_hSock, pConnId);
    if (a_unTlsInfo != 0) {
        HRLN_HTTP_SetFlag(pConnId, HRLN_FLAG_TLS);
    } else {
        pConnId->unSlotFlags |= HRLN_CIB_SLOT_SENDS_FILES;
    }
    // A plain socket's receive answers 0 at the peer's end, a TLS socket's read
    // passes the close event on: the read path tells the end itself, the select
    // loop need not look first.
    HRLN_SOCKS_SetOwnerSeesEnd(a_hSock, true);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE, "New accept Socket event for socket: %p\n", static_cast<void*>(a_hSock));
    return HTTP_OK;
}

HRESULT32 ParseHead(HRLN_CONNID a_pConnId, uint32_t a_unHeadLength)
{
    ECB* pECB = a_pConnId->pECB;
    a_pConnId->unReadStart = 0;
    HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_READ, 0);
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_ALL_HEADER_RECEIVED);
    HRLN_CIB_NoteWork(a_pConnId);  // a request begins
    a_pConnId->strReceiveBuffer[a_unHeadLength] = '\0';
    const HRESULT32 result = a_pConnId->tOps.fpParseHeader(pECB, a_pConnId->strReceiveBuffer, a_unHeadLength);
    if (HRLN_HAS_STATUS(result, ST_HEAD_TOO_LARGE) && a_pConnId->pH2Stream == nullptr) {
        // Too many fields: left unanswered by the parser, the fixed 431 text follows.
        return result;
    }
    if (HRLN_IS_ERROR(result)) {
        // The parser answered the refused head with the 400 document, and that
        // answer closed the request: the slot is reset already (an HTTP/1
        // socket closes once the answer is out, an HTTP/2 stream is reset
        // alone). Nothing of the request is left to touch here.
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HandleReadEvent", result, " Failed: ParseHeader failed.\n");
        return HTTP_OK;
    }
    HRLN_CIB_NoteRequest(a_pConnId, a_unHeadLength);  // the parse tells whether a body is awaited
    return a_pConnId->tOps.fpHeadersParsed(a_pConnId);
}

// The client preface of HTTP/2: the connection is the HTTP/2 service's from
// now on; the bytes held go back to the socket for it to read.
HRESULT32 HandOverToH2(HRLN_CONNID a_pConnId, uint32_t a_unHeld)
{
    HRESULT32 result = HRLN_SOCKS_GiveBack(a_pConnId->hSocket, a_pConnId->strReceiveBuffer, a_unHeld);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HandleReadEvent", HRLN_RETAG(result, MODULE_CORE), " Failed: Keeping the preface\n");
    }
    const uint32_t unPrevious = a_pConnId->unFillCount;
    a_pConnId->unFillCount = 0;
    a_pConnId->tScan = HRLN_H1_SCAN{};
    result = HRLN_HTTP_g.pH2->ReadClientPreface(a_pConnId, a_unHeld, unPrevious);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HandleReadEvent", result, " Failed: HTTP/2 connection refused\n");
    }
    // The HTTP/2 service ends the connection itself on any failure.
    return HTTP_OK;
}

// Whether the head so far is the client preface: on a connection that
// negotiated "h2", or (plain connections) a client with prior knowledge. Its
// first line is enough: no HTTP/1 client sends "PRI * HTTP/2.0", and a
// preface broken after it is the HTTP/2 service's to refuse with GOAWAY. It
// counts only as the first bytes of a connection: after an HTTP/1 request it
// is one more HTTP/1 request (and refused), so an HTTP/1 proxy or filter in
// front never has a request pass it inside HTTP/2.
bool IsPreface(HRLN_CONNID a_pConnId, const char* a_pBuffer, uint32_t a_unHeld)
{
    constexpr uint32_t PREFACE_LINE = 16;  // "PRI * HTTP/2.0\r\n"
    if (HRLN_HTTP_g.pH2 == nullptr || a_pConnId->pH2Conn != nullptr || a_unHeld < 4 ||
        HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_DORMANT)) {
        return false;
    }
    if (HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_H2)) {
        return true;
    }
    return !HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_TLS) &&
           std::memcmp(a_pBuffer, HRLN_H2_PREFACE, a_unHeld < PREFACE_LINE ? a_unHeld : PREFACE_LINE) == 0;
}

// A connection that negotiated "h2" and holds nothing yet: its first bytes
// are the preface, which the HTTP/2 service reads itself (the receive buffer
// stays untouched).
bool NegotiatedH2(HRLN_CONNID a_pConnId)
{
    return HRLN_HTTP_g.pH2 != nullptr && a_pConnId->pH2Conn == nullptr && a_pConnId->unFillCount == 0 &&
           HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_H2) && !HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_NO_METHOD_CHECK);
}

// The head so far: read behind the held bytes, scan them; of a complete head
// the bytes behind it go back to the socket (body, pipelined requests: every
// later reader takes them first), then the head is parsed. *a_pbEnded: the
// peer ended the stream.
HRESULT32 ReadHead(HRLN_CONNID a_pConnId, bool* a_pbEnded)
{
    if (a_pConnId->pH2Stream != nullptr) {
        // A stream's head was rebuilt whole from its header block.
        return ParseHead(a_pConnId, a_pConnId->unFillCount);
    }
    if (NegotiatedH2(a_pConnId)) {
        return HandOverToH2(a_pConnId, 0);
    }
    if (a_pConnId->unFillCount >= HRLN_CIB_RECEIVE_BUFFER - 1) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HandleReadEvent", CORE_RESULT(ST_NO_MEMORY), "Headers don't fit in our receive buffer\n");
    }
    char* pBuffer = a_pConnId->strReceiveBuffer;
    uint32_t unBytes = HRLN_CIB_RECEIVE_BUFFER - 1 - a_pConnId->unFillCount;
    HRESULT32 result = ReceiveConnData(a_pConnId, pBuffer + a_pConnId->unFillCount, &unBytes, 0, a_pbEnded);
    if (HRLN_IS_ERROR(result) || *a_pbEnded) {
        return result;
    }
    if (unBytes != 0 && a_pConnId->unHeadStart == 0) {
        // The read event has just stamped its start: the head starts then (0 means no head).
        a_pConnId->unHeadStart = HRLN_CIB_HeadStartAt(a_pConnId->unReadStart);
    }
    const uint32_t unHeld = a_pConnId->unFillCount + unBytes;
    pBuffer[unHeld] = '\0';
    if (unHeld + 1 > a_pConnId->unReceiveUsed) {
        a_pConnId->unReceiveUsed = unHeld + 1;
    }
    const bool bCheckMethod = !HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_NO_METHOD_CHECK);
    if (bCheckMethod && IsPreface(a_pConnId, pBuffer, unHeld)) {
        return HandOverToH2(a_pConnId, unHeld);
    }
    switch (HRLN_H1_ScanHead(&a_pConnId->tScan, pBuffer, unHeld, bCheckMethod)) {
    case HRLN_H1_SCAN_METHOD_LONG:
        RaiseBadRequestEvent();
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HandleReadEvent", BAD_REQUEST_HEAD, "Request method too long!\n");
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HandleReadEvent", BAD_REQUEST_HEAD, " Failed: Verb checking failed\n");
    case HRLN_H1_SCAN_METHOD_CHARS:
        RaiseBadRequestEvent();
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HandleReadEvent", BAD_REQUEST_HEAD,
                        "Request method does not consist entirely of uppercase chars!\n");
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HandleReadEvent", BAD_REQUEST_HEAD, " Failed: Verb checking failed\n");
    case HRLN_H1_SCAN_TOO_LONG:
        RaiseBadRequestEvent();
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HandleReadEvent", CORE_RESULT(ST_HEAD_TOO_LARGE),
                     "Header to long (exceeds HRLN_MAX_HEADER_LEN)\n");
    case HRLN_H1_SCAN_MORE:
        a_pConnId->unFillCount = unHeld;
        return HTTP_OK;
    case HRLN_H1_SCAN_DONE:
        break;
    }
    const uint32_t unHeadLength = a_pConnId->tScan.unHeadLength;
    if (unHeld > unHeadLength) {
        result = HRLN_SOCKS_GiveBack(a_pConnId->hSocket, pBuffer + unHeadLength, unHeld - unHeadLength);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HandleReadEvent", HRLN_RETAG(result, MODULE_CORE),
                         " Failed: Keeping the bytes behind the head\n");
        }
    }
    a_pConnId->unFillCount = unHeadLength;
    return ParseHead(a_pConnId, unHeadLength);
}

// A read event once the head is in: the body for the application's read
// callback (a chunked body's size lines are read first).
HRESULT32 ReadAfterHead(HRLN_CONNID a_pConnId, bool* a_pbEnded)
{
    ECB* pECB = a_pConnId->pECB;
    if (!HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_TLS) && a_pConnId->pH2Stream == nullptr) {
        // The select loop did not look: data or the peer's end?
        char chPeek = 0;
        uint32_t unPeek = 1;
        const HRESULT32 result = ReceiveConnData(a_pConnId, &chPeek, &unPeek, 1, a_pbEnded);
        if (HRLN_IS_ERROR(result) || *a_pbEnded) {
            return result;
        }
    }
    if (HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_CHUNKED_REQUEST) && a_pConnId->unChunkBytes == 0 &&
        (pECB->unStateBits & HRLN_ECB_FINAL_CHUNK) == 0) {
        const HRESULT32 result = HRLN_CORE_ReadChunk(a_pConnId);
        if (HRLN_HAS_STATUS(result, ST_CALL_AGAIN)) {
            return CORE_RESULT(ST_CALL_AGAIN);
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HandleReadEvent", result, " Failed: HRLN_CORE_ReadChunk failed.\n");
        }
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE, "HRLN_HandleReadEvent: new chunk %zu bytes\n",
                 static_cast<size_t>(a_pConnId->unChunkBytes));
    }
    if (a_pConnId->tRead.pfnCallback != nullptr) {
        HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_READ_EVENT);
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE,
                 "===== HRLN_HandleReadEvent cbfReadFunc CallApplication - HRE_PIPELINED_REQUEST SAP: 0x%p=====\n",
                 static_cast<void*>(a_pConnId));
        return HRLN_CallApplicationCB(&a_pConnId->tRead, pECB, pECB->unError, HRLN_SOCK_EVENT_READ);
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE,
             "===== HRLN_HandleReadEvent cbfReadFunc CallApplication - Pipelined Request in Queue SAP: 0x%p=====\n",
             static_cast<void*>(a_pConnId));
    // Nobody waits for the bytes: the socket says nothing more until someone asks.
    HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_READ, 0);
    return HTTP_OK;
}

HRESULT32 HandleReadEvent(HRLN_CONNID a_pConnId, bool* a_pbEnded)
{
    if (!HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_ALL_HEADER_RECEIVED)) {
        return ReadHead(a_pConnId, a_pbEnded);
    }
    return ReadAfterHead(a_pConnId, a_pbEnded);
}

HRESULT32 OnReadEvent(HRLN_CONNID a_pConnId, uint16_t a_unLocalPort, uint32_t a_unTlsInfo)
{
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_NEW_CONNECTION);
    if (a_unLocalPort != 0 && (a_unLocalPort == HRLN_HTTP_g.unAlternatePort || a_unLocalPort == HRLN_HTTP_g.unAlternateSslPort)) {
        HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_ALTERNATE_PORT);
    }
    a_pConnId->unReadStart = HRLNP_TIME_GetTickCount();
    a_pConnId->pECB->unLocalPort = a_unLocalPort;
    if (a_unTlsInfo == 2) {
        HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_H2);
    }
    bool bEnded = false;
    HRESULT32 result = HandleReadEvent(a_pConnId, &bEnded);
    if (bEnded) {
        // What the peer's close event does.
        return HRLN_HTTP_PeerEnded(a_pConnId, HRLN_RESULT(ST_CONN_CLOSED, MODULE_NONE));
    }
    if (HRLN_HAS_STATUS(result, ST_LATER)) {
        return result;
    }
    HRLN_CONNID pConnId = a_pConnId;
    if (HRLN_IS_SUCCESS(result)) {
        HRLN_TidyClosedConnection(&pConnId);
        return result;
    }
    HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_H1_OnNewData", result, " Failed: Read event error. (Client drops connection?)\n");
    if (HRLN_HTTP_AnswerRefusedMemory(a_pConnId, result)) {
        return result;
    }
    const bool bHeadTooLarge = HRLN_HAS_STATUS(result, ST_HEAD_TOO_LARGE);
    if ((bHeadTooLarge || HRLN_HAS_STATUS(result, ST_BAD_REQUEST_HEAD)) && a_pConnId->hSocket != nullptr && a_pConnId->pH2Stream == nullptr) {
        HRLN_SOCK_HANDLE hSock = a_pConnId->hSocket;
        if (bHeadTooLarge) {
            SendFixedAnswer(hSock, ANSWER_431, sizeof(ANSWER_431) - 1, false);
        } else {
            SendFixedAnswer(hSock, ANSWER_400, sizeof(ANSWER_400) - 1, false);
        }
        // The slot is freed now; the socket closes once the answer is out.
        HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE | HRLN_FLAG_APP_OWNED | HRLN_FLAG_APP_CALL);
        a_pConnId->tOps.fpCleanUp(a_pConnId, 0);
        return result;
    }
    if (HRLN_HAS_STATUS(result, ST_MALFORMED) && a_pConnId->hSocket != nullptr && a_pConnId->pH2Stream == nullptr) {
        // A chunked body the decoder refuses: nothing behind it can be framed,
        // so the request ends now with the fixed 400 (unless its answer has
        // begun) and the connection with it.
        if (!HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_DATA_SENT)) {
            SendFixedAnswer(a_pConnId->hSocket, ANSWER_400, sizeof(ANSWER_400) - 1, false);
        }
        HRLN_HTTP_MarkClosing(a_pConnId);
        HRLN_HTTP_DoExceptEvent(a_pConnId, result);
        if ((a_pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) != 0) {
            HRLN_HTTP_AbortConnection(a_pConnId);
        }
        return result;
    }
    HRLN_HTTP_MarkClosing(a_pConnId);
    HRLN_HTTP_DoExceptEvent(a_pConnId, result);
    return result;
}

// The peer ended its sending side (a FIN, not an error) once its request was
// in: it may still read (RFC 9112 9.6), so the answer under way goes out and
// the connection closes after it. A peer that has gone altogether shows as a
// failed write. Before the head is whole, while a body is awaited, and for an
// application that asked to hear of the peer's end (an event stream, a drive
// job given up when its client goes), its end ends the request as before.
bool AnswersAfterPeerEnd(HRLN_CONNID a_pConnId, HRESULT32 a_unStatus)
{
    constexpr uint32_t unEndsNow = HRLN_FLAG_UPGRADE | HRLN_FLAG_CLOSING;
    if (!HRLN_HAS_STATUS(a_unStatus, ST_CONN_CLOSED) || a_pConnId->pECB == nullptr || a_pConnId->pH2Conn != nullptr ||
        a_pConnId->pH2Stream != nullptr || a_pConnId->tRead.pfnCallback != nullptr || HRLN_HTTP_OwnerWatchesPeer(a_pConnId) ||
        (a_pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) == 0 || !HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_ALL_HEADER_RECEIVED) ||
        (a_pConnId->pECB->unFlags & unEndsNow) != 0) {
        return false;
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE, "Peer ended its side of %p: answering, then closing\n", static_cast<void*>(a_pConnId));
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE);
    HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_READ, 0);
    return true;
}

}  // namespace

bool HRLN_HTTP_DrainRequestBody(HRLN_CONNID a_pConnId)
{
    ECB* pECB = a_pConnId->pECB;
    const bool bChunked = HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_CHUNKED_REQUEST) != 0;
    // The drain reads what has arrived, no more: a read that finds nothing is no fault here.
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_READ_EVENT);
    for (uint32_t i = 0; i < DRAIN_ROUNDS; ++i) {
        if (bChunked && (pECB->unStateBits & HRLN_ECB_FINAL_CHUNK) != 0) {
            return true;
        }
        if (bChunked && a_pConnId->unChunkBytes == 0) {
            const HRESULT32 result = HRLN_CORE_ReadChunk(a_pConnId);
            if (HRLN_IS_ERROR(result) || HRLN_HAS_STATUS(result, ST_CALL_AGAIN)) {
                return false;
            }
            continue;
        }
        uint32_t* punLeft = bChunked ? &a_pConnId->unChunkBytes : &pECB->unContentLength;
        if (*punLeft == 0) {
            return true;
        }
        uint32_t unBytes = *punLeft < HRLN_HTTP_DRAIN_BUFFER ? *punLeft : HRLN_HTTP_DRAIN_BUFFER;
        bool bEnded = false;
        if (HRLN_IS_ERROR(ReceiveConnData(a_pConnId, HRLN_HTTP_g.aDrain, &unBytes, 0, &bEnded)) || unBytes == 0) {
            return false;
        }
        *punLeft -= unBytes;
    }
    return bChunked ? (pECB->unStateBits & HRLN_ECB_FINAL_CHUNK) != 0 : pECB->unContentLength == 0;
}

bool HRLN_HTTP_IsConnValid(HRLN_CONNID a_pConnId)
{
    const ECB* pECB = HRLN_ECB(a_pConnId);
    return pECB != nullptr && (pECB->unStateBits & HRLN_ECB_IN_EXCEPTION) == 0 && (pECB->unFlags & HRLN_FLAG_CLOSING) == 0;
}

bool HRLN_HTTP_IsConnUsable(HRLN_CONNID a_pConnId)
{
    return HRLN_HTTP_IsConnValid(a_pConnId) && a_pConnId->hSocket != nullptr;
}

HRESULT32 HTTP_OnNewData(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID a_pConnId, uint32_t a_unTlsInfo, uint16_t a_unLocalPort,
                         uint32_t a_unEvent)
{
    if (a_pConnId != nullptr && a_pConnId->tOps.fpOnNewData != nullptr) {
        return a_pConnId->tOps.fpOnNewData(a_hSock, a_pConnId, a_unTlsInfo, a_unLocalPort, a_unEvent);
    }
    return HRLN_H1_OnNewData(a_hSock, a_pConnId, a_unTlsInfo, a_unLocalPort, a_unEvent);
}

HRESULT32 HRLN_H1_OnNewData(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID a_pConnId, uint32_t a_unTlsInfo, uint16_t a_unLocalPort,
                            uint32_t a_unEvent)
{
    if (a_unTlsInfo != 0 && a_pConnId != nullptr) {
        HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_TLS);
    }
    if (a_unEvent == HRLN_SOCK_EVENT_ACCEPT) {
        return HandleAcceptEvent(a_pConnId, a_hSock, a_unTlsInfo);
    }
    if (a_unEvent != HRLN_SOCK_EVENT_READ) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_CORE, "HRLN_H1_OnNewData: Unexpected event received: %zu\n", static_cast<size_t>(a_unEvent));
        HRLN_TidyClosedConnection(&a_pConnId);
        return HTTP_OK;
    }
    if (a_pConnId == nullptr) {
        SockIF().SocketClose(a_hSock);
        HRLN_FAIL(HRLN_LVL_INFO, CORE_RESULT(ST_NOT_INITIALIZED),
                  "a_hConnId was HRLN_NULL Unexpected read event on non existing ConnId!\n");
    }
    return OnReadEvent(a_pConnId, a_unLocalPort, a_unTlsInfo);
}

HRESULT32 HRLN_HTTP_internal_ReadConnData(HRLN_CONNID a_pConnId, void* a_pBuffer, uint32_t* a_punBytes, uint32_t a_bPeek)
{
    bool bEnded = false;
    return ReceiveConnData(a_pConnId, a_pBuffer, a_punBytes, a_bPeek, &bEnded);
}

HRESULT32 HRLN_HTTP_ReceiveTellingEnd(HRLN_CONNID a_pConnId, void* a_pBuffer, uint32_t* a_punBytes, bool* a_pbEnded)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pConnId);
    HRLN_GUARD_PTR(MODULE_CORE, a_punBytes);
    HRLN_GUARD_PTR(MODULE_CORE, a_pbEnded);
    return ReceiveConnData(a_pConnId, a_pBuffer, a_punBytes, 0, a_pbEnded);
}

namespace {

HRESULT32 ReceiveConnData(HRLN_CONNID a_pConnId, void* a_pBuffer, uint32_t* a_punBytes, uint32_t a_bPeek, bool* a_pbEnded)
{
    *a_pbEnded = false;
    const uint32_t unWanted = *a_punBytes;
    *a_punBytes = 0;
    if (a_pConnId->hSocket == nullptr) {
        return CORE_RESULT(ST_FAILED);
    }
    if (unWanted == 0) {
        return HTTP_OK;
    }
    const int32_t n = SockIF().Receive(a_pConnId->hSocket, a_pBuffer, static_cast<int32_t>(unWanted), a_bPeek != 0 ? 2 : 0);
    if (n >= 0) {
        *a_punBytes = static_cast<uint32_t>(n);
        if (n > 0 && a_bPeek == 0 && a_pConnId->pH2Conn == nullptr && HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_ALL_HEADER_RECEIVED)) {
            // A request's body moves. (Bytes of a head are not work until it is whole;
            // HTTP/2 tells its own work from frames that cost the client nothing.)
            HRLN_CIB_NoteBody(a_pConnId, static_cast<uint32_t>(n));
        }
        // A TLS socket's end comes as its close event: its 0 only says that no
        // decrypted byte waits now.
        *a_pbEnded = n == 0 && !HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_TLS);
        return HTTP_OK;
    }
    const HRESULT32 error = SockIF().GetLastError(a_pConnId->hSocket);
    if (HRLN_HAS_STATUS(error, ST_WOULD_BLOCK)) {
        if (!HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_READ_EVENT)) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE, "EWOULDBLOCK received, ignored\n");
            return HTTP_OK;
        }
        HRLN_BAILOUT(HRLN_LVL_INFO, CORE_RESULT(ST_UNEXPECTED_READ), "EWOULDBLOCK received, unexpected read\n");
        HRLN_FAIL(HRLN_LVL_INFO, CORE_RESULT(ST_UNEXPECTED_READ), " Failed: Receive\n");
    }
    if (HRLN_HAS_STATUS(error, ST_SOCK_RESET)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, CORE_RESULT(ST_CONN_RESET), "(Non Fatal) recv() failed, connection reset by peer.\n");
        HRLN_FAIL(HRLN_LVL_INFO, CORE_RESULT(ST_CONN_RESET), " Failed: Receive\n");
    }
    HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(HRLN_IS_ERROR(error) ? error : CORE_RESULT(ST_PLATFORM), MODULE_CORE), " Failed: Receive\n");
}

}  // namespace

HRESULT32 HRLN_CreateConnInfo(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID* a_ppConnId)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_ppConnId);
    if (*a_ppConnId == nullptr) {
        const HRESULT32 result = HRLN_CIB_GetNextFree(a_ppConnId);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: No free ConnId.\n");
        }
    }
    HRLN_CONNID pConnId = *a_ppConnId;
    CIB_Initialize(pConnId);
    pConnId->hSocket = a_hSock;
    pConnId->tScan = HRLN_H1_SCAN{};
    ECB* pECB = pConnId->pECB;
    HRLN_ECB_InitECB(pECB);
    pECB->unFlags |= HRLN_FLAG_NEW_CONNECTION;
    pECB->ConnId = pConnId;
    uint16_t unLocalPort = 0;
    uint16_t unRemotePort = 0;
    SockIF().GetSocketInfo(a_hSock, &pECB->tLocalAddr, &unLocalPort, &pECB->tRemoteAddr, &unRemotePort);
    pECB->tLocalAddr.unPort = 0;
    pECB->tRemoteAddr.unPort = 0;
    pECB->unLocalPort = unLocalPort;
    pECB->unRemotePort = unRemotePort;
    HRLNP_Ip4ToText(pECB->tRemoteAddr.unAddr, pECB->strRemoteAddr, sizeof(pECB->strRemoteAddr));
    HRLNP_Ip4ToText(pECB->tLocalAddr.unAddr, pECB->strLocalAddr, sizeof(pECB->strLocalAddr));
    FindServerRecord(pConnId);
    return HTTP_OK;
}

HRESULT32 HTTP_OnReadyForWrite(HRLN_SOCK_HANDLE, HRLN_CONNID a_pConnId)
{
    if (a_pConnId == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, CORE_RESULT(ST_WRITE_FAILED), "No CIB for Socket.\n");
    }
    a_pConnId->unWriteStart = HRLNP_TIME_GetTickCount();
    if (a_pConnId->tWrite.pfnCallback == nullptr) {
        return CORE_RESULT(ST_CALL_AGAIN);
    }
    ECB* pECB = a_pConnId->pECB;
    const HRESULT32 result = HRLN_CallApplicationCB(&a_pConnId->tWrite, pECB, pECB->unError, HRLN_SOCK_EVENT_WRITE);
    HRLN_TidyClosedConnection(&a_pConnId);
    return HRLN_RETAG(result, MODULE_CORE);
}

HRESULT32 HRLN_HTTP_DoExceptEvent(HRLN_CONNID a_pConnId, HRESULT32 a_unStatus)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pConnId);
    if ((a_pConnId->unSlotFlags & HRLN_CIB_SLOT_EXCEPTION_DELIVERED) != 0) {
        return CORE_RESULT(ST_IGNORED);
    }
    a_pConnId->unSlotFlags |= HRLN_CIB_SLOT_EXCEPTION_DELIVERED;
    ECB* pECB = a_pConnId->pECB;
    if (pECB == nullptr) {
        return CORE_RESULT(ST_IGNORED);
    }
    if (a_pConnId->pH2Conn != nullptr && a_pConnId->pH2Stream == nullptr && HRLN_HTTP_g.pH2 != nullptr &&
        a_pConnId->tException.pfnCallback == nullptr && a_pConnId->tRead.pfnCallback == nullptr &&
        a_pConnId->tWrite.pfnCallback == nullptr) {
        // The slot carries an HTTP/2 connection: it ends with its streams.
        return HRLN_RETAG(HRLN_HTTP_g.pH2->CloseConnection(a_pConnId, a_unStatus), MODULE_CORE);
    }
    if (!HRLN_HAS_STATUS(a_unStatus, ST_SHUTTING_DOWN)) {
        // (A stop leaves the connection sound: its owner may still end the answer.)
        pECB->unError = a_unStatus;
    }
    if (a_pConnId->tException.pfnCallback != nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE, "===== HRLN_HTTP_DoExceptEvent cbfExceptionFunc - ECB: 0x%p =====\n",
                 static_cast<void*>(pECB));
        const HRLN_CIB_CALLBACK notifier = a_pConnId->tException;
        const HRESULT32 result = HRLN_HTTP_CallGuarded([&] {
            return reinterpret_cast<HRLN_PFN_ECB_CB>(notifier.pfnCallback)(pECB, reinterpret_cast<void*>(notifier.unCookie), a_unStatus);
        });
        return HRLN_RETAG(result, MODULE_CORE);
    }
    if (a_pConnId->tRead.pfnCallback != nullptr) {
        return HRLN_CallApplicationCB(&a_pConnId->tRead, pECB, a_unStatus, HRLN_SOCK_EVENT_EXCEPT);
    }
    if (a_pConnId->tWrite.pfnCallback != nullptr) {
        return HRLN_CallApplicationCB(&a_pConnId->tWrite, pECB, a_unStatus, HRLN_SOCK_EVENT_EXCEPT);
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE, "HRLN_HTTP_DoExceptEvent - no callback!! - ECB: 0x%p =====\n", static_cast<void*>(pECB));
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE | HRLN_FLAG_APP_OWNED);
    return HRLN_RETAG(HRLN_HTTP_InternalCloseConnection(pECB), MODULE_CORE);
}

HRESULT32 HRLN_HTTP_PeerEnded(HRLN_CONNID a_pConnId, HRESULT32 a_unStatus)
{
    if (AnswersAfterPeerEnd(a_pConnId, a_unStatus)) {
        return HTTP_OK;
    }
    const bool bBodyAwaited = a_pConnId->tRead.pfnCallback != nullptr;
    const HRESULT32 result = HRLN_HTTP_DoExceptEvent(a_pConnId, a_unStatus);
    if (HRLN_IS_ERROR(result)) {
        return HTTP_SocketClosed(a_pConnId->hSocket, HRLN_SOCK_EVENT_EXCEPT, a_pConnId);
    }
    // An owner that closed from inside its callback (a WebSocket session) left
    // the close to the core: the slot must not outlive the peer.
    HRLN_CONNID pConnId = a_pConnId;
    HRLN_TidyClosedConnection(&pConnId);
    if (bBodyAwaited && (a_pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) != 0 && a_pConnId->hSocket != nullptr &&
        !HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_DORMANT)) {
        // The body awaited can no longer come: an owner that only took note (a
        // login form, an upload) would hold the slot until the time-out.
        HRLN_HTTP_AbortConnection(a_pConnId);
    }
    return result;
}

HRESULT32 HTTP_SocketClosed(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unReason, HRLN_CONNID a_pConnId)
{
    if (a_pConnId == nullptr) {
        if (a_hSock != nullptr) {
            SockIF().SocketClose(a_hSock);
        }
        return HTTP_OK;
    }
    if ((a_pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) == 0) {
        return HTTP_OK;
    }
    ECB* pECB = a_pConnId->pECB;
    const HRESULT32 dropped = HRLN_RESULT(ST_EXPIRED, MODULE_NONE);
    if (a_unReason == dropped) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE, "===== HRLN_HTTP_SocketClosed TIMEOUT - ECB: 0x%p =====", static_cast<void*>(pECB));
    }
    // The server stops: the connection itself is sound, so its owner may still
    // end its answer (an event stream's last chunk), written as far as the
    // socket takes it now.
    const bool bStopping = a_unReason == HRLN_SOCKS_INTERRUPT_SHUTDOWN;
    pECB->unError = bStopping ? 0 : a_unReason == dropped ? dropped : HRLN_RESULT(ST_CONN_CLOSED, MODULE_NONE);
    const HRESULT32 status = bStopping ? HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_NONE) : pECB->unError;
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE);
    HRESULT32 result = HTTP_OK;
    if (a_pConnId->tRead.pfnCallback != nullptr) {
        result = HRLN_CallApplicationCB(&a_pConnId->tRead, pECB, status, HRLN_SOCK_EVENT_EXCEPT);
    } else if (a_pConnId->tWrite.pfnCallback != nullptr) {
        result = HRLN_CallApplicationCB(&a_pConnId->tWrite, pECB, status, HRLN_SOCK_EVENT_EXCEPT);
    } else {
        result = HRLN_HTTP_DoExceptEvent(a_pConnId, bStopping ? status : dropped);
    }
    if (HRLN_IS_ERROR(result) || (a_pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) != 0) {
        // Nobody took the close: the request ends here.
        HRLN_HTTP_AbortConnection(a_pConnId);
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE, "===== HRLN_HTTP_SocketClosed - now calling TidyClosedConnection- ECB: 0x%p =====",
             static_cast<void*>(pECB));
    result = HRLN_TidyClosedConnection(&a_pConnId);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Tidy Closed Connection failed.\n");
    }
    return result;
}

HRESULT32 HRLN_TidyClosedConnection(HRLN_CONNID* a_ppConnId)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_ppConnId);
    HRLN_CONNID pConnId = *a_ppConnId;
    *a_ppConnId = nullptr;
    if (pConnId != nullptr && HRLN_HTTP_IsFlagSet(pConnId, HRLN_FLAG_CLOSING) &&
        (pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) != 0) {
        return HRLN_RETAG(HRLN_HTTP_InternalCloseConnection(pConnId->pECB), MODULE_CORE);
    }
    return HTTP_OK;
}

HRESULT32 HRLN_HTTP_MarkClosing(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pConnId);
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_APP_OWNED | HRLN_FLAG_APP_CALL | HRLN_FLAG_KEEP_ALIVE);
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_CLOSING);
    a_pConnId->unReadStart = 0;
    if (a_pConnId->hSocket != nullptr) {
        HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_READ, 0);
    }
    return HTTP_OK;
}

HRESULT32 HRLN_HTTP_AbortConnection(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pConnId);
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_ABORTED);
    HRLN_HTTP_MarkClosing(a_pConnId);
    HRLN_HTTP_InternalCloseConnection(a_pConnId->pECB);
    if ((a_pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) != 0 && a_pConnId->hSocket != nullptr) {
        a_pConnId->tOps.fpCleanUp(a_pConnId, 0);
    }
    return HTTP_OK;
}
