// HTTP/2 on the slots of the HTTP core. The connection reads and writes
// through its slot's operations and takes the slot's socket events. Every
// stream gets a slot of its own whose rebuilt head the HTTP core parses and
// dispatches as it does an HTTP/1.1 request; the operations that differ (body
// reads, raw sends, socket events, the header writer, the request's end) are
// replaced on that slot by the ones here.
#include "harlune/Packages/H2/H2Http.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "harlune/Core/HTTPCore/HttpCore.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/H2/H2ConnInternal.h"

namespace {

// More slots than streams: a request block may be held a while after its
// stream ended (an application that still owns it).
constexpr uint32_t STREAM_SLOTS = 2 * HRLN_H2_MAX_STREAMS;

struct H2_STREAM_SLOT {
    CIB tCib;
    HRLN_H2_Stream* pStream;  // null once the stream ended
    HRLN_CONNID pConnId;      // the connection's slot
    bool bInUse;
    bool bEnding;    // the request is complete; its END_STREAM waits for a frame slot
    bool bReadOwed;  // body bytes (or the body's end) wait for the read callback
    bool bHasLength;
    uint64_t ulLength;  // the response's content-length
    uint64_t ulSent;
    char aHeader[HRLN_MAX_HEADER_LEN];
    char aStatus[HRLN_CIB_STATUS_BUFFER];
};

H2_STREAM_SLOT HRLN_H2_g_aSlots[STREAM_SLOTS];
// One past the highest slot ever taken (a request takes the lowest free one):
// walks stop there, so the pages of slots no load reached stay untouched.
uint32_t HRLN_H2_g_unSlotsReached = 0;

constexpr HRESULT32 H2_GONE_STREAM = HRLN_RESULT(ST_H2_STREAM_CLOSED, MODULE_H2);

// The stream slot whose request block this is, or null (a connection's own block).
H2_STREAM_SLOT* SlotOf(HRLN_CONNID a_pConnId)
{
    const auto unAddress = reinterpret_cast<uintptr_t>(a_pConnId);
    const auto unFirst = reinterpret_cast<uintptr_t>(&HRLN_H2_g_aSlots[0].tCib);
    if (unAddress < unFirst || (unAddress - unFirst) % sizeof(H2_STREAM_SLOT) != 0) {
        return nullptr;
    }
    const uintptr_t unIndex = (unAddress - unFirst) / sizeof(H2_STREAM_SLOT);
    return unIndex < STREAM_SLOTS ? &HRLN_H2_g_aSlots[unIndex] : nullptr;
}

// ---- the connection's transport: its slot -----------------------------------------------------

HRLN_CONNID ConnOf(void* a_pvCookie)
{
    return static_cast<HRLN_CONNID>(a_pvCookie);
}

HRESULT32 TransportRead(void* a_pvCookie, void* a_pvBuffer, uint32_t* a_punBytes)
{
    HRLN_CONNID pConnId = ConnOf(a_pvCookie);
    if (pConnId->hSocket == nullptr) {
        *a_punBytes = 0;
        return H2_INTERNAL_ERROR;
    }
    if ((pConnId->pECB->unFlags & HRLN_FLAG_TLS) != 0) {
        // The session passes the peer's end on as a close event.
        return pConnId->tOps.fpReadData(pConnId, a_pvBuffer, a_punBytes, 0);
    }
    bool bEnded = false;
    const HRESULT32 result = HRLN_HTTP_ReceiveTellingEnd(pConnId, a_pvBuffer, a_punBytes, &bEnded);
    return bEnded ? HRLN_RESULT(ST_CONN_CLOSED, MODULE_H2) : result;
}

HRESULT32 TransportSend(void* a_pvCookie, const void* a_pvData, uint32_t a_unBytes, uint32_t* a_punSent)
{
    HRLN_CONNID pConnId = ConnOf(a_pvCookie);
    return pConnId->tOps.fpSendData(pConnId, a_pvData, a_unBytes, a_punSent);
}

HRESULT32 TransportGiveBack(void* a_pvCookie, const void* a_pvData, uint32_t a_unBytes)
{
    return HRLN_SOCKS_GiveBack(ConnOf(a_pvCookie)->hSocket, a_pvData, a_unBytes);
}

void TransportWantRead(void* a_pvCookie, bool a_bEnable)
{
    HRLN_HTTP_ChangeConnEvents(ConnOf(a_pvCookie), HRLN_SOCK_EVENT_READ, a_bEnable ? 1 : 0);
}

void TransportWantWrite(void* a_pvCookie, bool a_bEnable)
{
    HRLN_HTTP_ChangeConnEvents(ConnOf(a_pvCookie), HRLN_SOCK_EVENT_WRITE, a_bEnable ? 1 : 0);
}

// The connection is over: its slot closes the socket and is free again.
void TransportClose(void* a_pvCookie)
{
    HRLN_CONNID pConnId = ConnOf(a_pvCookie);
    pConnId->pH2Conn = nullptr;
    pConnId->tOps.fpCleanUp(pConnId, 0);
}

// The connection did work (a request began, or a stream moved at its pace):
// its idle time (the connection time-out's) starts again. The connection
// notes it alone, so its streams' work is judged in one place.
void TransportProgress(void* a_pvCookie)
{
    HRLN_CIB_NoteWork(ConnOf(a_pvCookie));
}

// ---- streams on slots of their own --------------------------------------------------------------

// An event for the stream's slot, as the socket would deliver it to an HTTP/1 connection.
HRESULT32 Deliver(H2_STREAM_SLOT* a_pSlot, uint32_t a_unEvent)
{
    CIB& cib = a_pSlot->tCib;
    const ECB* pConnECB = a_pSlot->pConnId->pECB;
    const uint32_t unTls = (pConnECB->unFlags & HRLN_FLAG_TLS) != 0 ? 1 : 0;
    return cib.tOps.fpOrigSockCB(cib.hSocket, a_unEvent, &cib, pConnECB->unLocalPort, unTls);
}

// The connection's slot learns how many of its streams carry a request: an
// HTTP/2 connection without one is idle and gives way when the table is full.
// Counted afresh over the connection's own streams: an ended connection has none.
void CountStreams(HRLN_CONNID a_pConnId)
{
    if (a_pConnId == nullptr) {
        return;
    }
    uint32_t unStreams = 0;
    const auto* pConn = static_cast<const HRLN_H2_Conn*>(a_pConnId->pH2Conn);
    for (const HRLN_H2_Stream* pStream = pConn != nullptr ? pConn->pFirstStream : nullptr; pStream != nullptr; pStream = pStream->pNext) {
        const auto* pSlot = static_cast<const H2_STREAM_SLOT*>(pStream->pvRequest);
        unStreams += pSlot != nullptr && pSlot->bInUse && pSlot->pStream == pStream ? 1 : 0;
    }
    a_pConnId->unStreams = unStreams;
}

void ReleaseSlot(H2_STREAM_SLOT* a_pSlot)
{
    HRLN_CONNID pConnId = a_pSlot->pConnId;
    CIB& cib = a_pSlot->tCib;
    cib.pH2Stream = nullptr;
    cib.pH2Conn = nullptr;
    cib.hSocket = nullptr;
    cib.unSlotFlags = 0;
    cib.strReceiveBuffer = nullptr;
    // Whoever still holds the request block lands in the invalid one.
    cib.pECB = &HRLN_H2_g_InvalidECB;
    static_cast<HRLN_ECB_OPS&>(cib.tECB) = static_cast<const HRLN_ECB_OPS&>(HRLN_H2_g_InvalidECB);
    a_pSlot->pStream = nullptr;
    a_pSlot->pConnId = nullptr;
    a_pSlot->bEnding = false;
    a_pSlot->bReadOwed = false;
    a_pSlot->bInUse = false;
    CountStreams(pConnId);
}

// The stream's END_STREAM (when owed), then the stream and the slot are freed;
// without a frame slot for it the stream waits for the next write event.
void EndStream(H2_STREAM_SLOT* a_pSlot)
{
    HRLN_H2_Stream* pStream = a_pSlot->pStream;
    if (pStream != nullptr && HRLN_H2_EndOfStream(pStream) == H2_IO_AGAIN) {
        a_pSlot->bEnding = true;
        TransportWantWrite(a_pSlot->pConnId, true);
        return;
    }
    if (pStream != nullptr) {
        pStream->pvRequest = nullptr;
        HRLN_H2_FreeStream(&pStream);
    }
    ReleaseSlot(a_pSlot);
}

bool HasInput(const HRLN_H2_Stream* a_pStream)
{
    return a_pStream->pbyData != nullptr || (a_pStream->byFlags & HRLN_H2_STREAM_END_RECEIVED) != 0;
}

// Body bytes for the application's read callback; without one they wait in
// the stream until it asks.
void DeliverRead(H2_STREAM_SLOT* a_pSlot)
{
    a_pSlot->bReadOwed = false;
    if (a_pSlot->tCib.tRead.pfnCallback == nullptr) {
        a_pSlot->bReadOwed = true;
        return;
    }
    Deliver(a_pSlot, HRLN_SOCK_EVENT_READ);
    // A callback that left bytes of the frame gets them on the next round.
    if (a_pSlot->bInUse && a_pSlot->pStream != nullptr && a_pSlot->pStream->pbyData != nullptr &&
        a_pSlot->tCib.tRead.pfnCallback != nullptr) {
        a_pSlot->bReadOwed = true;
        TransportWantWrite(a_pSlot->pConnId, true);
    }
}

// A stream that waits to write and may.
bool Writable(const HRLN_H2_Stream* a_pStream)
{
    return a_pStream != nullptr && (a_pStream->byFlags & HRLN_H2_STREAM_WRITE_PENDING) != 0 && a_pStream->nSendWindow > 0 &&
           a_pStream->pOwner->nSendWindow > 0;
}

// Work owed to the streams of a connection: reads for late readers, END_STREAM
// frames that found no frame slot, writers that wait. True while some remains.
bool ServeOwed(HRLN_CONNID a_pConnId)
{
    bool bMore = false;
    for (H2_STREAM_SLOT& slot : std::span(HRLN_H2_g_aSlots, HRLN_H2_g_unSlotsReached)) {
        if (!slot.bInUse || slot.pConnId != a_pConnId) {
            continue;
        }
        if (slot.bEnding) {
            EndStream(&slot);
        } else if (slot.bReadOwed && slot.tCib.tRead.pfnCallback != nullptr) {
            DeliverRead(&slot);
        }
        bMore = bMore || (slot.bInUse && slot.pConnId == a_pConnId && (slot.bEnding || Writable(slot.pStream)));
        if (a_pConnId->pH2Conn == nullptr) {
            return false;
        }
    }
    if (bMore) {
        TransportWantWrite(a_pConnId, true);
    }
    return bMore;
}

// The status code of the status line ("HTTP/2.0 404 Not Found"), 200 without one.
uint32_t StatusOf(const char* a_strStatus)
{
    const char* p = a_strStatus != nullptr ? std::strchr(a_strStatus, ' ') : nullptr;
    if (p == nullptr || !(p[1] >= '1' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9' && p[3] >= '0' && p[3] <= '9')) {
        return 200;
    }
    return static_cast<uint32_t>((p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0'));
}

bool NameIs(const MSTR* a_pmstrName, std::string_view a_name)
{
    return a_pmstrName->unLength == a_name.size() &&
           HRLN_AsciiEqualNoCase(std::string_view(a_pmstrName->strContent, a_pmstrName->unLength), a_name);
}

// Fields of one hop that HTTP/2 forbids (RFC 7540 section 8.1.2.2).
bool IsConnectionField(const MSTR* a_pmstrName)
{
    return NameIs(a_pmstrName, "connection") || NameIs(a_pmstrName, "keep-alive") || NameIs(a_pmstrName, "proxy-connection") ||
           NameIs(a_pmstrName, "transfer-encoding") || NameIs(a_pmstrName, "upgrade");
}

bool ParseLength(const MSTR* a_pmstrValue, uint64_t* a_pulLength)
{
    uint64_t ulValue = 0;
    if (a_pmstrValue == nullptr || a_pmstrValue->unLength == 0 || a_pmstrValue->unLength > 18) {
        return false;
    }
    for (uint32_t i = 0; i < a_pmstrValue->unLength; ++i) {
        const char c = a_pmstrValue->strContent[i];
        if (c < '0' || c > '9') {
            return false;
        }
        ulValue = ulValue * 10 + static_cast<uint64_t>(c - '0');
    }
    *a_pulLength = ulValue;
    return true;
}

// The slot's header writer: ":status" and the response fields as one HEADERS
// frame; a response without a body ends the stream with it.
HRESULT32 StreamWriteHeaders(HRLN_CONNID a_pConnId, char* a_strBuffer, uint32_t)
{
    H2_STREAM_SLOT* pSlot = SlotOf(a_pConnId);
    if (pSlot == nullptr || pSlot->pStream == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, H2_GONE_STREAM, "Stream of the slot has ended\n");
    }
    MSTR* apmstrNames[HRLN_CIB_MAX_RESPONSE_HEADERS];
    MSTR* apmstrValues[HRLN_CIB_MAX_RESPONSE_HEADERS];
    bool abLasting[HRLN_CIB_MAX_RESPONSE_HEADERS];
    MSTR mstrEmpty = MSTR_View("");
    uint32_t unCount = 0;
    pSlot->bHasLength = false;
    // The fields may lie anywhere among the entries: the walk ends at the last one.
    uint32_t unLeft = a_pConnId->unHeaderCount;
    for (uint32_t i = 0; i < HRLN_CIB_MAX_RESPONSE_HEADERS && unLeft != 0; ++i) {
        MSTR* pName = a_pConnId->apmstrHeaderNames[i];
        if (pName == nullptr) {
            continue;
        }
        --unLeft;
        if (IsConnectionField(pName)) {
            continue;
        }
        MSTR* pValue = a_pConnId->apmstrHeaderValues[i] != nullptr ? a_pConnId->apmstrHeaderValues[i] : &mstrEmpty;
        if (NameIs(pName, "content-length")) {
            pSlot->bHasLength = ParseLength(pValue, &pSlot->ulLength);
        }
        apmstrNames[unCount] = pName;
        apmstrValues[unCount] = pValue;
        constexpr uint8_t byBoth = HRLN_CIB_LASTING_NAME | HRLN_CIB_LASTING_VALUE;
        abLasting[unCount] = (a_pConnId->abHeaderLasting[i] & byBoth) == byBoth;
        ++unCount;
    }
    const ECB* pECB = a_pConnId->pECB;
    const uint32_t unStatus = StatusOf(a_pConnId->strStatusBuffer);
    const bool bNoBody = (pECB->unFlags & HRLN_FLAG_NO_BODY) != 0 || HRLN_ECB_Method(pECB) == HRLN_HTTP_METHOD_HEAD ||
                         unStatus == 204 || unStatus == 304 || (pSlot->bHasLength && pSlot->ulLength == 0);
    pSlot->ulSent = 0;
    a_strBuffer[0] = '\0';
    return HRLN_H2_SendHeaders(pSlot->pStream, unStatus, unCount, apmstrNames, apmstrValues, bNoBody, abLasting);
}

// The slot's raw send and HTTP_SendRawData: DATA frames as far as the windows
// allow; with a content-length the frame that reaches it ends the stream.
HRESULT32 StreamSendData(HRLN_CONNID a_pConnId, const void* a_pvData, uint32_t a_unBytes, uint32_t* a_punSent)
{
    HRLN_GUARD_PTR(MODULE_H2, a_punSent);
    *a_punSent = 0;
    H2_STREAM_SLOT* pSlot = SlotOf(a_pConnId);
    if (pSlot == nullptr || pSlot->pStream == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, H2_GONE_STREAM, "Sending on a stream that has ended\n");
    }
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_DATA_SENT);
    HRLN_H2_Stream* pStream = pSlot->pStream;
    if (a_unBytes == 0) {
        return H2_OK;
    }
    if ((pStream->byFlags & HRLN_H2_STREAM_RESPONSE_OPEN) == 0) {
        // A response without a body (HEAD, 204, 304): what the application writes is dropped.
        *a_punSent = a_unBytes;
        return H2_OK;
    }
    uint32_t unOffer = a_unBytes;
    bool bLast = false;
    if (pSlot->bHasLength && pSlot->ulSent + a_unBytes >= pSlot->ulLength) {
        unOffer = static_cast<uint32_t>(pSlot->ulLength - pSlot->ulSent);
        bLast = true;
    }
    uint32_t unSent = 0;
    const HRESULT32 result = HRLN_H2_SendData(pStream, a_pvData, unOffer, bLast, &unSent);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    pSlot->ulSent += unSent;
    // Bytes beyond the announced length are not sent (the stream has ended).
    *a_punSent = bLast && unSent == unOffer ? a_unBytes : unSent;
    return H2_OK;
}

// The slot's raw read: what the current DATA frame holds.
HRESULT32 StreamReadData(HRLN_CONNID a_pConnId, void* a_pvBuffer, uint32_t* a_punBytes, uint32_t)
{
    H2_STREAM_SLOT* pSlot = SlotOf(a_pConnId);
    if (pSlot == nullptr || pSlot->pStream == nullptr) {
        *a_punBytes = 0;
        HRLN_FAIL(HRLN_LVL_INFO, H2_GONE_STREAM, "Reading from a stream that has ended\n");
    }
    return HRLN_H2_ReadData(pSlot->pStream, a_pvBuffer, a_punBytes);
}

// HTTP_ReadRemote: 0x6042013B once the body is complete (with its last
// bytes), 0x013B with bytes, 0x6043013B while nothing is there yet.
HRESULT32 StreamReadRemote(HRLN_CONNID a_pConnId, void* a_pvBuffer, uint32_t* a_punBytes)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    HRLN_GUARD_PTR(MODULE_H2, a_punBytes);
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_READ_EVENT);
    ECB* pECB = a_pConnId->pECB;
    if (pECB != nullptr && HRLN_IS_ERROR(pECB->unError)) {
        *a_punBytes = 0;
        HRLN_FAIL(HRLN_LVL_INFO, pECB->unError, " Failed: Server reports error.\n");
    }
    const HRESULT32 result = StreamReadData(a_pConnId, a_pvBuffer, a_punBytes, 0);
    if (HRLN_IS_ERROR(result) || result == H2_QUEUE_EMPTY) {
        return result;
    }
    pECB->unContentLength -= *a_punBytes < pECB->unContentLength ? *a_punBytes : pECB->unContentLength;
    return *a_punBytes != 0 ? H2_OK : H2_IO_AGAIN;
}

// HTTP_EnableAsyncEvent and every change of the slot's events: the stream's
// wishes, met by the connection's socket events.
HRESULT32 StreamEnableAsyncEvent(HRLN_CONNID a_pConnId, uint32_t a_unEvents, uint32_t a_bEnable)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    H2_STREAM_SLOT* pSlot = SlotOf(a_pConnId);
    if (pSlot == nullptr || pSlot->pStream == nullptr) {
        return H2_IGNORED;
    }
    HRLN_H2_Stream* pStream = pSlot->pStream;
    if ((a_unEvents & HRLN_SOCK_EVENT_WRITE) != 0) {
        if (a_bEnable == 0) {
            pStream->byFlags &= static_cast<uint8_t>(~HRLN_H2_STREAM_WRITE_PENDING);
        } else {
            pStream->byFlags |= HRLN_H2_STREAM_WRITE_PENDING;
            if (pStream->nSendWindow > 0 && pStream->pOwner->nSendWindow > 0) {
                TransportWantWrite(pSlot->pConnId, true);
            }
        }
    }
    if ((a_unEvents & HRLN_SOCK_EVENT_READ) != 0 && a_bEnable != 0 && HasInput(pStream)) {
        // Bytes that came before the reader asked: offered on the next round.
        pSlot->bReadOwed = true;
        TransportWantWrite(pSlot->pConnId, true);
    }
    return H2_OK;
}

uint32_t StreamSetSockCB(HRLN_CONNID, HRLN_SOCKS_PFN_SOCKCB, void*)
{
    return 0;  // the stream has no socket of its own
}

// The slot's clean-up: the request is over, its END_STREAM goes out (the
// connection's socket stays open).
HRESULT32 StreamCleanUp(HRLN_CONNID a_pConnId, uint32_t)
{
    H2_STREAM_SLOT* pSlot = SlotOf(a_pConnId);
    if (pSlot == nullptr || !pSlot->bInUse) {
        return H2_IGNORED;
    }
    // An answer given up after part of it went out must not end its stream
    // as a whole one: the stream is reset.
    const bool bAborted = HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_ABORTED) != 0;
    a_pConnId->hSocket = nullptr;
    HRLN_CIB_CleanUp(a_pConnId, 0);
    HRLN_H2_Stream* pStream = pSlot->pStream;
    if (bAborted && pStream != nullptr) {
        pStream->pvRequest = nullptr;
        HRLN_H2_ResetStream(&pStream, HRLN_H2_INTERNAL_ERROR);
        ReleaseSlot(pSlot);
        return H2_OK;
    }
    EndStream(pSlot);
    return H2_OK;
}

void PrepareSlot(H2_STREAM_SLOT* a_pSlot, HRLN_CONNID a_pConnId, HRLN_H2_Stream* a_pStream)
{
    a_pSlot->bInUse = true;
    a_pSlot->pStream = a_pStream;
    a_pSlot->pConnId = a_pConnId;
    a_pSlot->bEnding = false;
    a_pSlot->bReadOwed = false;
    a_pSlot->bHasLength = false;
    a_pSlot->ulLength = 0;
    a_pSlot->ulSent = 0;
    a_pSlot->aHeader[0] = '\0';
    a_pSlot->aStatus[0] = '\0';
    CIB& cib = a_pSlot->tCib;
    cib.unFrontGuard = HRLN_CIB_FRONT_GUARD;
    cib.unBackGuard = HRLN_CIB_BACK_GUARD;
    cib.tOps = a_pConnId->tOps;
    cib.tOps.fpReadData = StreamReadData;
    cib.tOps.fpSendData = StreamSendData;
    cib.tOps.fpWriteHeaders = StreamWriteHeaders;
    cib.tOps.fpCleanUp = StreamCleanUp;
    cib.tOps.fpSetSockCB = StreamSetSockCB;
    cib.pH2Conn = a_pConnId->pH2Conn;
    cib.pH2Stream = a_pStream;
    cib.pECB = &cib.tECB;
    cib.hSocket = a_pConnId->hSocket;
    // The rebuilt head stands where an HTTP/1 head would: in the receive buffer, complete.
    cib.strReceiveBuffer = a_pStream->pHead;
    cib.unFillCount = a_pStream->unHeadLength;
    cib.unReceiveUsed = 0;
    cib.unChunkBytes = 0;
    cib.tScan = HRLN_H1_SCAN{};
    cib.tChunk = HRLN_H1_CHUNK{};
    cib.tWrite = cib.tRead = cib.tException = cib.tUpgrade = HRLN_CIB_CALLBACK{};
    cib.unSlotFlags = HRLN_CIB_SLOT_IN_USE;
    cib.strHeaderBuffer = a_pSlot->aHeader;
    cib.unHeaderUsed = 0;
    cib.strStatusBuffer = a_pSlot->aStatus;
    cib.unLastActivity = a_pConnId->unLastActivity;
    cib.pServer = a_pConnId->pServer;
    cib.unReadStart = 0;
    cib.unWriteStart = 0;

    ECB& ecb = cib.tECB;
    const ECB& connECB = *a_pConnId->pECB;
    HRLN_ECB_InitECB(&ecb);
    ecb.ConnId = &cib;
    ecb.unFlags = (connECB.unFlags & HRLN_FLAG_TLS) | HRLN_FLAG_KEEP_ALIVE | HRLN_FLAG_H2 | HRLN_FLAG_NEW_CONNECTION;
    if ((a_pStream->byFlags & HRLN_H2_STREAM_END_RECEIVED) == 0 || (a_pStream->byFlags & HRLN_H2_STREAM_CONTENT_LENGTH) != 0) {
        ecb.unFlags |= HRLN_FLAG_HAS_BODY;
    }
    ecb.tLocalAddr = connECB.tLocalAddr;
    ecb.tRemoteAddr = connECB.tRemoteAddr;
    ecb.unLocalPort = connECB.unLocalPort;
    ecb.unRemotePort = connECB.unRemotePort;
    std::memcpy(ecb.strRemoteAddr, connECB.strRemoteAddr, sizeof(ecb.strRemoteAddr));
    std::memcpy(ecb.strLocalAddr, connECB.strLocalAddr, sizeof(ecb.strLocalAddr));
    ecb.unRequestCount = 0;
    ecb.HTTP_SendRawData = StreamSendData;
    ecb.HTTP_ReadRemote = StreamReadRemote;
    ecb.HTTP_EnableAsyncEvent = StreamEnableAsyncEvent;
}

// ---- the request layer of the connections ------------------------------------------------------

HRESULT32 OnRequest(HRLN_H2_Stream* a_pStream)
{
    H2_STREAM_SLOT* pSlot = nullptr;
    for (H2_STREAM_SLOT& slot : HRLN_H2_g_aSlots) {
        if (!slot.bInUse) {
            pSlot = &slot;
            break;
        }
    }
    if (pSlot == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_H2, "pStream");
        HRLN_H2_Stream* pStream = a_pStream;
        return HRLN_H2_ResetStream(&pStream, HRLN_H2_REFUSED_STREAM);
    }
    HRLN_H2_g_unSlotsReached = std::max(HRLN_H2_g_unSlotsReached, static_cast<uint32_t>(pSlot - HRLN_H2_g_aSlots) + 1);
    HRLN_CONNID pConnId = ConnOf(a_pStream->pOwner->tTransport.pvCookie);
    PrepareSlot(pSlot, pConnId, a_pStream);
    a_pStream->pvRequest = pSlot;
    CountStreams(pConnId);
    // The request starts as an HTTP/1.1 request does: on its slot's read event.
    Deliver(pSlot, HRLN_SOCK_EVENT_READ);
    return H2_OK;
}

HRESULT32 OnData(HRLN_H2_Stream* a_pStream)
{
    auto* pSlot = static_cast<H2_STREAM_SLOT*>(a_pStream->pvRequest);
    if (pSlot != nullptr) {
        DeliverRead(pSlot);
    }
    return H2_OK;
}

HRESULT32 OnWritable(HRLN_H2_Stream* a_pStream)
{
    auto* pSlot = static_cast<H2_STREAM_SLOT*>(a_pStream->pvRequest);
    if (pSlot != nullptr && !pSlot->bEnding && pSlot->tCib.tWrite.pfnCallback != nullptr) {
        Deliver(pSlot, HRLN_SOCK_EVENT_WRITE);
        // A writer that keeps its callback wants the next write event too, as on a socket.
        if (pSlot->pStream != nullptr && pSlot->tCib.tWrite.pfnCallback != nullptr) {
            pSlot->pStream->byFlags |= HRLN_H2_STREAM_WRITE_PENDING;
        }
    }
    return H2_OK;
}

// Reset by the peer or the connection ended: the request hears of it as of a
// dropped connection.
void OnStreamGone(HRLN_H2_Stream* a_pStream)
{
    auto* pSlot = static_cast<H2_STREAM_SLOT*>(a_pStream->pvRequest);
    a_pStream->pvRequest = nullptr;
    if (pSlot == nullptr) {
        return;
    }
    pSlot->pStream = nullptr;
    CountStreams(pSlot->pConnId);
    if (pSlot->bEnding || (pSlot->tCib.unSlotFlags & HRLN_CIB_SLOT_IN_USE) == 0) {
        ReleaseSlot(pSlot);
        return;
    }
    // Nothing reaches the connection's socket through the slot any more. The
    // owner hears of the end even while the server stops: it returns its file
    // and memory, and closing the request frees the slot.
    pSlot->tCib.hSocket = nullptr;
    HRLN_CIB_ConnectionGone(&pSlot->tCib);
}

const HRLN_H2_REQUESTS HRLN_H2_g_Requests = {OnRequest, OnData, OnWritable, OnStreamGone};

// The socket callback of an HTTP/2 connection; the cookie is its slot.
HRESULT32 HRLN_H2_OnEvent(HRLN_SOCK_HANDLE, uint32_t a_unEvent, void* a_pCookie, uint16_t, uint32_t)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pCookie);
    HRLN_CONNID pConnId = ConnOf(a_pCookie);
    HRLN_H2_Conn* pConn = static_cast<HRLN_H2_Conn*>(pConnId->pH2Conn);
    if (pConn == nullptr) {
        return H2_IGNORED;
    }
    switch (a_unEvent) {
    case HRLN_SOCK_EVENT_READ:
        HRLN_H2_OnNewData(&pConn);
        break;
    case HRLN_SOCK_EVENT_WRITE:
        HRLN_H2_OnWrite(&pConn);
        // The socket keeps the write event only for an answer of 0x6043.
        if (pConn != nullptr && (ServeOwed(pConnId) || pConn->pQueueHead != nullptr)) {
            return H2_IO_AGAIN;
        }
        break;
    case HRLN_SOCK_EVENT_CLOSE:
    case HRLN_SOCK_EVENT_EXCEPT:
    case HRLN_SOCK_EVENT_RESERVED:
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_H2, "HTTP/2 connection %p ends on socket event %zu\n", static_cast<void*>(pConn),
                 static_cast<size_t>(a_unEvent));
        HRLN_H2_DeleteConnection(&pConn);
        break;
    default:
        HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_H2), "Unhandled event: %zu\n",
                     static_cast<size_t>(a_unEvent));
        HRLN_H2_ConnectionError(&pConn, H2_INTERNAL_ERROR);
        break;
    }
    return H2_OK;
}

}  // namespace

HRESULT32 HRLN_H2_AttachConnection(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    if (a_pConnId->pH2Conn != nullptr) {
        return H2_IGNORED;
    }
    // A TLS session holds the bytes it decrypted and tells of them itself.
    const bool bTls = (a_pConnId->pECB->unFlags & HRLN_FLAG_TLS) != 0;
    const HRLN_H2_TRANSPORT transport = {a_pConnId,          TransportRead,  TransportSend,     TransportWantRead,
                                         TransportWantWrite, TransportClose, TransportProgress, bTls ? nullptr : TransportGiveBack};
    HRLN_H2_Conn* pConn = nullptr;
    const HRESULT32 result = HRLN_H2_NewConn(transport, &HRLN_H2_g_Requests, &pConn);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Creating H2 connection failed\n");
        a_pConnId->tOps.fpCleanUp(a_pConnId, 0);
        return result;
    }
    a_pConnId->pH2Conn = pConn;
    a_pConnId->unSlotFlags &= ~HRLN_CIB_SLOT_SENDS_FILES;  // its bytes are frames from now on
    a_pConnId->pECB->unVersion = HRLN_HTTP_VERSION_2;
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_H2);
    a_pConnId->tOps.fpSetSockCB(a_pConnId, HRLN_H2_OnEvent, a_pConnId);
    // The connection's reads tell the peer's end (its transport's read, or the
    // session's close event): read events need no look first. While it reads
    // nothing (a stream holds the frame read last) the select loop looks and
    // reports the close.
    HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_CLOSE, 1);
    HRLN_SOCKS_SetOwnerSeesEnd(a_pConnId->hSocket, true);
    // The preface and what followed it went back to the socket: read them now.
    HRLN_H2_OnNewData(&pConn);
    return H2_OK;
}

HRESULT32 HRLN_H2_DetachConnection(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    HRLN_H2_Conn* pConn = static_cast<HRLN_H2_Conn*>(a_pConnId->pH2Conn);
    if (pConn == nullptr) {
        return H2_IGNORED;
    }
    HRLN_H2_DeleteConnection(&pConn);
    return H2_OK;
}

HRESULT32 HRLN_H2_CompleteRequest(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    H2_STREAM_SLOT* pSlot = SlotOf(a_pConnId);
    if (pSlot == nullptr || pSlot->pStream == nullptr) {
        return H2_IGNORED;
    }
    return StreamCleanUp(a_pConnId, 0);
}

HRESULT32 HRLN_H2_EndOfStreamOf(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    H2_STREAM_SLOT* pSlot = SlotOf(a_pConnId);
    if (pSlot == nullptr || pSlot->pStream == nullptr) {
        return H2_IGNORED;
    }
    const HRESULT32 result = HRLN_H2_EndOfStream(pSlot->pStream);
    return result == H2_OK ? H2_IO_AGAIN : result;
}

HRESULT32 HRLN_H2_EndWithGoAway(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    auto* pConn = static_cast<HRLN_H2_Conn*>(a_pConnId->pH2Conn);
    if (pConn == nullptr) {
        return H2_IGNORED;
    }
    // GOAWAY (NO_ERROR) behind what is queued, sent as far as the socket takes it now.
    HRLN_H2_ConnectionError(&pConn, HRLN_RESULT(ST_H2_NO_ERROR, MODULE_H2));
    return H2_OK;
}

void HRLN_H2_EndAllConnections()
{
    for (uint32_t i = 0; i < HRLN_CIB_MAX_CONNECTIONS; ++i) {
        HRLN_H2_EndWithGoAway(HRLN_CIB_Slot(i));
    }
}
