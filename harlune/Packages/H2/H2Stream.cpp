// Streams: the pool, header blocks into requests, request bodies, responses.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/H2/H2ConnInternal.h"
#include "harlune/Packages/H2/H2Request.h"

namespace {

HRLN_H2_Stream HRLN_H2_g_aStreams[HRLN_H2_MAX_STREAMS];

// A header block is decoded and its head rebuilt before the request is handed
// on, so one record serves every stream.
struct H2_DECODED {
    HRLN_HPACK_FIELDS fields;
    char achArena[HRLN_H2_MAX_HEAD];
};
H2_DECODED HRLN_H2_g_decoded;
bool HRLN_H2_g_bDecodedInUse = false;  // a block decoded inside another's handling takes a record of its own

#define H2_STREAM_FAIL(code, ...) HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_H2_HandleStream", HRLN_H2_ErrorResult(code), __VA_ARGS__)

void FreeHead(HRLN_H2_Stream* a_pStream)
{
    if (a_pStream->pHead != nullptr) {
        HRLN_MEM_SecureMemset(a_pStream->pHead, 0, a_pStream->unHeadLength);
        HRLN_MEM_Free(a_pStream->pHead);
        a_pStream->pHead = nullptr;
    }
}

// The DATA frame held for a stream is done with: the connection reads on.
void ResumeReading(HRLN_H2_Conn* a_pConn)
{
    a_pConn->bDataPending = false;
    if (a_pConn->bHeaderRead) {
        HRLN_H2_FrameDone(a_pConn);
    }
    a_pConn->tTransport.WantRead(a_pConn->tTransport.pvCookie, true);
}

void FreeRecord(HRLN_H2_Stream* a_pStream)
{
    HRLN_H2_Conn* pConn = a_pStream->pOwner;
    if (a_pStream->pPrev != nullptr) {
        a_pStream->pPrev->pNext = a_pStream->pNext;
    } else if (pConn->pFirstStream == a_pStream) {
        pConn->pFirstStream = a_pStream->pNext;
    }
    if (a_pStream->pNext != nullptr) {
        a_pStream->pNext->pPrev = a_pStream->pPrev;
    }
    if (pConn->pHBFStream == a_pStream) {
        pConn->pHBFStream = nullptr;
    }
    // Frames still queued go out without their stream.
    for (HRLN_H2_Frame* pFrame = pConn->pQueueHead; pFrame != nullptr; pFrame = pFrame->pNext) {
        if (pFrame->pStream == a_pStream) {
            pFrame->pStream = nullptr;
        }
    }
    if (a_pStream->pbyData != nullptr && pConn->bDataPending) {
        ResumeReading(pConn);
    }
    FreeHead(a_pStream);
    --pConn->unOpenStreams;
    *a_pStream = HRLN_H2_Stream{};
}

// Receive windows: the bytes the request layer took (or padding) are given
// back to the peer once they add up to a step.
HRESULT32 Consumed(HRLN_H2_Conn* a_pConn, HRLN_H2_Stream* a_pStream, uint32_t a_unBytes)
{
    uint8_t abyIncrement[HRLN_H2_WINDOW_UPDATE_WIRE_SIZE];
    a_pConn->unConsumed += a_unBytes;
    if (a_pConn->unConsumed >= HRLN_H2_WINDOW_STEP) {
        HRLN_H2_WriteU32(abyIncrement, a_pConn->unConsumed);
        if (HRLN_IS_ERROR(HRLN_H2_WriteFrame(a_pConn, sizeof(abyIncrement), HRLN_H2_FRAME_WINDOW_UPDATE, 0, nullptr, 0, abyIncrement))) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "Sending CONN WINDOW_UPDATE failed\n");
        } else {
            a_pConn->nRecvWindow += static_cast<int32_t>(a_pConn->unConsumed);
            a_pConn->unConsumed = 0;
        }
    }
    if (a_pStream == nullptr) {
        return H2_OK;
    }
    a_pStream->unConsumed += a_unBytes;
    // A stream whose client has ended it needs no more window.
    if (a_pStream->unConsumed >= HRLN_H2_WINDOW_STEP && (a_pStream->byFlags & HRLN_H2_STREAM_END_RECEIVED) == 0) {
        HRLN_H2_WriteU32(abyIncrement, a_pStream->unConsumed);
        if (HRLN_IS_ERROR(HRLN_H2_WriteFrame(a_pConn, sizeof(abyIncrement), HRLN_H2_FRAME_WINDOW_UPDATE, 0, nullptr,
                                             a_pStream->unSID, abyIncrement))) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "Sending WINDOW_UPDATE failed\n");
        } else {
            a_pStream->nRecvWindow += static_cast<int32_t>(a_pStream->unConsumed);
            a_pStream->unConsumed = 0;
        }
    }
    return H2_OK;
}

// A body that is not its content-length (RFC 9113 section 8.1.1): too long
// already, or ended short.
bool BodyUnlikeLength(const HRLN_H2_Stream* a_pStream)
{
    if ((a_pStream->byFlags & HRLN_H2_STREAM_CONTENT_LENGTH) == 0) {
        return false;
    }
    return a_pStream->ulReceived > a_pStream->ulContentLength ||
           ((a_pStream->byFlags & HRLN_H2_STREAM_END_RECEIVED) != 0 && a_pStream->ulReceived != a_pStream->ulContentLength);
}

// Whether the rest of a body that nobody reads is still taken in: at most
// what one initial window lets a client send unasked. A longer one is stopped.
bool WorthDraining(const HRLN_H2_Stream* a_pStream)
{
    const uint64_t ulOwed = (a_pStream->byFlags & HRLN_H2_STREAM_CONTENT_LENGTH) != 0 && a_pStream->ulContentLength > a_pStream->ulReceived
                                ? a_pStream->ulContentLength - a_pStream->ulReceived
                                : 0;
    return a_pStream->ulReceived + ulOwed <= HRLN_H2_DEFAULT_WINDOW_SIZE;
}

// The response is complete. A client that has not ended its request yet
// keeps the stream open: it stays (without its request) until the body ends,
// so the body is still held to its content-length and the stream still
// counts against the streams the client may open; its bytes are dropped. A
// body too long for that is stopped with RST_STREAM NO_ERROR.
void FinishStream(HRLN_H2_Stream* a_pStream)
{
    HRLN_H2_Stream* pStream = a_pStream;
    pStream->byFlags = static_cast<uint8_t>((pStream->byFlags | HRLN_H2_STREAM_LOCAL_CLOSED) & ~HRLN_H2_STREAM_WRITE_PENDING);
    pStream->pvRequest = nullptr;
    if ((pStream->byFlags & HRLN_H2_STREAM_END_RECEIVED) != 0) {
        FreeRecord(pStream);
        return;
    }
    if (!WorthDraining(pStream)) {
        HRLN_H2_ResetStream(&pStream, HRLN_H2_NO_ERROR);
        return;
    }
    FreeHead(pStream);
    if (pStream->pbyData != nullptr) {
        HRLN_H2_Conn* pConn = pStream->pOwner;
        const uint32_t unUnread = pStream->unDataLength;
        pStream->pbyData = nullptr;
        pStream->unDataLength = 0;
        ResumeReading(pConn);
        Consumed(pConn, pStream, unUnread);
    }
}

// Frees the record of an answered stream that only drains its body, when the pool has no free one.
bool ReclaimDraining(HRLN_H2_Stream* a_pStream)
{
    if ((a_pStream->byFlags & HRLN_H2_STREAM_LOCAL_CLOSED) == 0) {
        return false;
    }
    HRLN_H2_Conn* pOwner = a_pStream->pOwner;
    HRLN_H2_Stream* pStream = a_pStream;
    HRLN_H2_ResetStream(&pStream, HRLN_H2_NO_ERROR);
    HRLN_H2_Flush(pOwner);
    return true;
}

// Whether the stream waits on its client alone: for the rest of its header
// block, for window or for its socket to take what it wrote, or for the rest
// of a request body nobody holds unread. A stream waiting on its application
// is not idle.
bool WaitsOnClient(const HRLN_H2_Stream& a_stream)
{
    return a_stream.pOwner->pHBFStream == &a_stream || a_stream.unQueuedFrames > 0 ||
           (a_stream.byFlags & HRLN_H2_STREAM_WRITE_PENDING) != 0 ||
           ((a_stream.byFlags & HRLN_H2_STREAM_END_RECEIVED) == 0 && a_stream.pbyData == nullptr);
}

// The application offers the stream's client more of the answer. A client
// that had taken all it was offered waited on the application: its pace
// starts afresh. An answer the client held back (by its window, by leaving
// its bytes unread) keeps the pace it has, and costs no clock read: every
// reader of the pace counts one from before a step of the tick from now.
void AnswerOffered(HRLN_H2_Stream* a_pStream)
{
    if ((a_pStream->byFlags & HRLN_H2_STREAM_ANSWER_HELD) == 0 && a_pStream->unQueuedFrames == 0) {
        a_pStream->tPace = HRLN_NewPace(HRLNP_TIME_GetTickCount(), HRLN_H2_STREAM_PACE_WINDOW);
    }
}

// How soon a stream of a connection above its share gives way (the highest
// first): one waiting on its client by how far it is behind its pace (ahead
// counts below zero), one waiting on its application last.
int64_t GivesWayRank(const HRLN_H2_Stream& a_stream, uint32_t a_unNow)
{
    if (!WaitsOnClient(a_stream)) {
        return INT64_MIN;
    }
    // A pace from before a step of the tick counts from now, as it will at its next byte.
    HRLN_Pace pace = a_stream.tPace;
    HRLN_PaceRestamp(&pace, a_unNow, HRLN_H2_STREAM_PACE_WINDOW);
    return int64_t{static_cast<int32_t>(a_unNow - pace.unDueMs)};
}

// Whether the stream's request reached the request layer (its rebuilt head
// is kept until the answer ends): then only RST_STREAM CANCEL may end it;
// before, REFUSED_STREAM tells the client it may send the request again
// (RFC 9113 section 8.7).
bool Processed(const HRLN_H2_Stream& a_stream)
{
    return a_stream.pHead != nullptr || (a_stream.byFlags & HRLN_H2_STREAM_LOCAL_CLOSED) != 0;
}

// The record of the slowest stream of a connection above a_unShare, reset
// for a connection within its share; null when no connection is above it.
HRLN_H2_Stream* ReclaimAboveShare(uint32_t a_unShare)
{
    const uint32_t unNow = HRLNP_TIME_GetTickCount();
    HRLN_H2_Stream* pSlowest = nullptr;
    int64_t lSlowest = INT64_MIN;
    for (HRLN_H2_Stream& stream : HRLN_H2_g_aStreams) {
        if (stream.pOwner == nullptr || stream.pOwner->unOpenStreams <= a_unShare) {
            continue;
        }
        const int64_t lRank = GivesWayRank(stream, unNow);
        if (pSlowest == nullptr || lRank > lSlowest) {
            pSlowest = &stream;
            lSlowest = lRank;
        }
    }
    if (pSlowest == nullptr) {
        return nullptr;
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_H2, "Stream %zu of connection %p above its share gives way\n", static_cast<size_t>(pSlowest->unSID),
             static_cast<void*>(pSlowest->pOwner));
    HRLN_H2_Conn* pOwner = pSlowest->pOwner;
    HRLN_H2_Stream* pStream = pSlowest;
    HRLN_H2_ResetStream(&pStream, Processed(*pSlowest) ? HRLN_H2_CANCEL : HRLN_H2_REFUSED_STREAM);
    HRLN_H2_Flush(pOwner);
    return pSlowest;
}

// Takes a record for the stream of the current frame; null when the pool or
// the connection's share of it is used up. A full pool gives up the records of
// answered streams first: their clients are told to stop their bodies, as they
// may be at any time; then the slowest of a connection above its share.
HRLN_H2_Stream* NewStream(HRLN_H2_Conn* a_pConn, uint32_t a_unSID)
{
    const uint32_t unShare = HRLN_H2_StreamShare(HRLN_H2_ConnectionsInUse());
    if (a_pConn->unOpenStreams >= unShare) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_H2, "Stream %zu beyond the share of %zu of connection %p\n", static_cast<size_t>(a_unSID),
                 static_cast<size_t>(unShare), static_cast<void*>(a_pConn));
        return nullptr;
    }
    HRLN_H2_Stream* pStream = nullptr;
    for (HRLN_H2_Stream& stream : HRLN_H2_g_aStreams) {
        if (pStream == nullptr && stream.pOwner == nullptr) {
            pStream = &stream;
        }
    }
    for (HRLN_H2_Stream& stream : HRLN_H2_g_aStreams) {
        if (pStream == nullptr && ReclaimDraining(&stream)) {
            pStream = &stream;
        }
    }
    if (pStream == nullptr) {
        pStream = ReclaimAboveShare(unShare);
    }
    if (pStream == nullptr) {
        return nullptr;
    }
    *pStream = HRLN_H2_Stream{};
    pStream->tPace = HRLN_NewPace(HRLNP_TIME_GetTickCount(), HRLN_H2_STREAM_PACE_WINDOW);
    a_pConn->tTransport.Progress(a_pConn->tTransport.pvCookie);  // a request begins
    pStream->pOwner = a_pConn;
    pStream->unSID = a_unSID;
    pStream->byFlags = HRLN_H2_STREAM_RESPONSE_OPEN;
    pStream->nSendWindow = static_cast<int32_t>(a_pConn->settings.unInitialWindowSize);
    // What we announced, not what is left of the connection's window.
    pStream->nRecvWindow = HRLN_H2_DEFAULT_WINDOW_SIZE;
    pStream->pNext = a_pConn->pFirstStream;
    if (a_pConn->pFirstStream != nullptr) {
        a_pConn->pFirstStream->pPrev = pStream;
    }
    a_pConn->pFirstStream = pStream;
    ++a_pConn->unOpenStreams;
    HRLN_Earn(&a_pConn->aBudgets[HRLN_H2_BUDGET_WINDOW_UPDATES], 1);
    HRLN_Earn(&a_pConn->aBudgets[HRLN_H2_BUDGET_PRIORITIES], 1);
    return pStream;
}

// Body bytes of a stream's frame (DATA, or none with the trailers that end
// it); a_unFrameLength counted against the windows already.
HRESULT32 ReceiveBody(HRLN_H2_Conn* a_pConn, HRLN_H2_Stream* a_pStream, const HRLN_H2_FrameView& a_view, uint32_t a_unFrameLength,
                      bool a_bEnd)
{
    HRLN_H2_Stream* pStream = a_pStream;
    pStream->ulReceived += a_view.unDataLength;
    if (a_view.unDataLength > 0 || a_bEnd) {
        HRLN_H2_StreamMoved(pStream, a_view.unDataLength);
    }
    if (a_bEnd) {
        pStream->byFlags |= HRLN_H2_STREAM_END_RECEIVED;
    }
    if (BodyUnlikeLength(pStream)) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "Body unlike its content-length: PROTOCOL ERROR SID %zu\n", static_cast<size_t>(pStream->unSID));
        Consumed(a_pConn, nullptr, a_unFrameLength);
        return HRLN_H2_ResetStream(&pStream, HRLN_H2_PROTOCOL_ERROR);
    }
    if ((pStream->byFlags & HRLN_H2_STREAM_LOCAL_CLOSED) != 0) {
        // Answered already: the body is dropped as it comes.
        Consumed(a_pConn, pStream, a_unFrameLength);
        if ((pStream->byFlags & HRLN_H2_STREAM_END_RECEIVED) != 0) {
            FreeRecord(pStream);
        } else if (!WorthDraining(pStream)) {
            HRLN_H2_ResetStream(&pStream, HRLN_H2_NO_ERROR);
        }
        return H2_OK;
    }
    // Padding never reaches the request: its share of the windows comes back at once.
    Consumed(a_pConn, pStream, a_view.unPadLength);
    pStream->pbyData = a_view.pbyData;
    pStream->unDataLength = a_view.unDataLength;
    if (a_view.unDataLength > 0) {
        a_pConn->bDataPending = true;
    } else {
        pStream->pbyData = nullptr;
    }
    // The frame stays in the buffer until the stream read it: a request layer
    // that reads later (after authentication, say) still gets the bytes.
    return a_pConn->pRequests->OnData(pStream);
}

// A response the server answers itself: 431 for a head too large, 503 with
// "retry-after" (as every refusal for memory) for a head without memory.
// Without room even for that, the stream is refused (the client may send it again).
HRESULT32 AnswerDirectly(HRLN_H2_Stream* a_pStream, uint32_t a_unStatus)
{
    MSTR mstrName = MSTR_View("retry-after");
    MSTR mstrValue = MSTR_View("1");
    MSTR* apmstrNames[] = {&mstrName};
    MSTR* apmstrValues[] = {&mstrValue};
    const uint32_t unFields = a_unStatus == 503 ? 1 : 0;
    HRLN_H2_Stream* pStream = a_pStream;
    if (HRLN_IS_ERROR(HRLN_H2_SendHeaders(pStream, a_unStatus, unFields, apmstrNames, apmstrValues, true))) {
        return HRLN_H2_ResetStream(&pStream, HRLN_H2_REFUSED_STREAM);
    }
    FinishStream(pStream);
    return H2_OK;
}

// The content-length field of the request, if any; false when it is not a number.
bool ContentLength(const HRLN_HPACK_FIELDS& a_fields, HRLN_H2_Stream* a_pStream)
{
    for (uint32_t i = 0; i < a_fields.unCount; ++i) {
        const HRLN_HPACK_FIELD& field = a_fields.aFields[i];
        if (field.name.unLength != 14 || std::memcmp(field.name.p, "content-length", 14) != 0) {
            continue;
        }
        uint64_t ulValue = 0;
        if (field.value.unLength == 0 || field.value.unLength > 18) {
            return false;
        }
        for (uint32_t c = 0; c < field.value.unLength; ++c) {
            if (field.value.p[c] < '0' || field.value.p[c] > '9') {
                return false;
            }
            ulValue = ulValue * 10 + static_cast<uint64_t>(field.value.p[c] - '0');
        }
        if ((a_pStream->byFlags & HRLN_H2_STREAM_CONTENT_LENGTH) != 0 && a_pStream->ulContentLength != ulValue) {
            return false;
        }
        a_pStream->byFlags |= HRLN_H2_STREAM_CONTENT_LENGTH;
        a_pStream->ulContentLength = ulValue;
    }
    return true;
}

// The header block is complete: decode it (always, so the table stays in
// step), then check and rebuild the request and hand it on. The block lies in
// the connection's buffer of fragments, or in the frame that carried it whole.
HRESULT32 HeadersComplete(HRLN_H2_Conn* a_pConn, const uint8_t* a_pbyBlock, uint32_t a_unLength)
{
    HRLN_H2_Stream* pStream = a_pConn->pHBFStream;
    const bool bTrailers = a_pConn->bHBFTrailers;
    H2_DECODED* pDecoded = !HRLN_H2_g_bDecodedInUse ? &HRLN_H2_g_decoded : static_cast<H2_DECODED*>(HRLN_MEM_New(sizeof(H2_DECODED)));
    if (pDecoded == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_H2, "pFields");
    }
    if (pDecoded == &HRLN_H2_g_decoded) {
        HRLN_H2_g_bDecodedInUse = true;
    }
    HRLN_HPACK_FIELDS* pFields = &pDecoded->fields;
    pFields->pArena = pDecoded->achArena;
    pFields->unArenaSize = sizeof(pDecoded->achArena);
    pFields->unArenaUsed = 0;
    HRESULT32 result = HRLN_HPACK_DecodeBlock(a_pConn->pDecoder, a_pbyBlock, a_unLength, pFields);
    a_pConn->unHBFSID = 0;
    a_pConn->unHBFLength = 0;
    a_pConn->pHBFStream = nullptr;
    a_pConn->bHBFTrailers = false;
    if (a_pConn->unHBFCapacity > HRLN_H2_HEADER_BLOCK_START) {
        HRLN_MEM_Free(a_pConn->pbyHBF);
        a_pConn->pbyHBF = nullptr;
        a_pConn->unHBFCapacity = 0;
    }
    HRLN_H2_PSEUDO pseudo{};
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Unpacking H2 headers failed\n");
    } else if (pStream == nullptr) {
        // A refused or reset stream: its block only kept the tables in step.
    } else if (bTrailers) {
        // The request layer has its head already: trailer fields are checked and dropped.
        if (!pFields->bTooLarge && HRLN_IS_ERROR(HRLN_H2_ValidateTrailers(pFields))) {
            result = HRLN_H2_ResetStream(&pStream, HRLN_H2_PROTOCOL_ERROR);
        }
    } else if (pFields->bTooLarge) {
        result = AnswerDirectly(pStream, 431);
        pStream = nullptr;
    } else if (HRLN_IS_ERROR(result = HRLN_H2_ValidateHeaders(pFields, &pseudo))) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Header validation error\n");
    } else if (!ContentLength(*pFields, pStream) || BodyUnlikeLength(pStream)) {
        // A malformed request: a stream error, the connection goes on.
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "Content-length corrupt or unlike the body: PROTOCOL ERROR\n");
        result = HRLN_H2_ResetStream(&pStream, HRLN_H2_PROTOCOL_ERROR);
    } else {
        const uint32_t unLength = HRLN_H2_RebuiltHeadLength(pFields, pseudo);
        if (unLength > HRLN_H2_MAX_HEAD) {
            result = AnswerDirectly(pStream, 431);
            pStream = nullptr;
        } else if ((pStream->pHead = static_cast<char*>(HRLN_MEM_New(unLength + 1))) == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_H2, "pStream->pHead");
            result = AnswerDirectly(pStream, 503);
            pStream = nullptr;
        } else {
            pStream->unHeadLength = HRLN_H2_RebuildHead(pFields, pseudo, pStream->pHead, &pStream->unRequestLine);
            pStream->pHead[pStream->unHeadLength] = '\0';
        }
    }
    // The decoded values may hold credentials.
    HRLN_MEM_SecureMemset(pDecoded->achArena, 0, pFields->unArenaUsed);
    if (pDecoded == &HRLN_H2_g_decoded) {
        HRLN_H2_g_bDecodedInUse = false;
    } else {
        HRLN_MEM_Free(pDecoded);
    }
    if (HRLN_IS_ERROR(result) || pStream == nullptr) {
        return result;
    }
    if (bTrailers) {
        return ReceiveBody(a_pConn, pStream, HRLN_H2_FrameView{}, 0, true);
    }
    return a_pConn->pRequests->OnRequest(pStream);
}

HRESULT32 AppendFragment(HRLN_H2_Conn* a_pConn, const HRLN_H2_FrameView& a_view)
{
    const bool bLast = (a_pConn->tFrameHead.unFlags & HRLN_H2_FLAG_END_HEADERS) != 0;
    if (bLast && a_pConn->unHBFLength == 0) {
        // A block in one frame (the usual case) is decoded where it lies: the
        // connection needs no buffer of fragments.
        return HeadersComplete(a_pConn, a_view.pbyData, a_view.unDataLength);
    }
    const uint32_t unNeeded = a_pConn->unHBFLength + a_view.unDataLength;
    if (unNeeded > HRLN_H2_MAX_HEADER_BLOCK) {
        H2_STREAM_FAIL(HRLN_H2_ENHANCE_YOUR_CALM, "Header block too large\n");
    }
    if (unNeeded > a_pConn->unHBFCapacity) {
        // Most blocks are small: the buffer grows only for the few that are not.
        uint32_t unCapacity = a_pConn->unHBFCapacity != 0 ? a_pConn->unHBFCapacity : HRLN_H2_HEADER_BLOCK_START;
        while (unCapacity < unNeeded) {
            unCapacity *= 2;
        }
        auto* pbyGrown = static_cast<uint8_t*>(HRLN_MEM_ReAlloc(a_pConn->pbyHBF, unCapacity));
        if (pbyGrown == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_H2, "pConn->pHBF");
        }
        a_pConn->pbyHBF = pbyGrown;
        a_pConn->unHBFCapacity = unCapacity;
    }
    if (a_view.unDataLength > 0) {
        std::memcpy(a_pConn->pbyHBF + a_pConn->unHBFLength, a_view.pbyData, a_view.unDataLength);
    }
    a_pConn->unHBFLength = unNeeded;
    return bLast ? HeadersComplete(a_pConn, a_pConn->pbyHBF, a_pConn->unHBFLength) : H2_OK;
}

}  // namespace

HRLN_H2_Stream* HRLN_H2_FindStream(HRLN_H2_Conn* a_pConn, uint32_t a_unSID)
{
    for (HRLN_H2_Stream* pStream = a_pConn->pFirstStream; pStream != nullptr; pStream = pStream->pNext) {
        if (pStream->unSID == a_unSID) {
            return pStream;
        }
    }
    return nullptr;
}

void HRLN_H2_MarkReset(HRLN_H2_Conn* a_pConn, uint32_t a_unSID, int32_t a_nRecvWindow)
{
    HRLN_H2_ResetMark* pMark = &a_pConn->aResets[0];
    for (HRLN_H2_ResetMark& mark : a_pConn->aResets) {
        if (mark.unSID < pMark->unSID) {
            pMark = &mark;
        }
    }
    *pMark = HRLN_H2_ResetMark{a_unSID, a_nRecvWindow};
}

HRLN_H2_ResetMark* HRLN_H2_FindReset(HRLN_H2_Conn* a_pConn, uint32_t a_unSID)
{
    for (HRLN_H2_ResetMark& mark : a_pConn->aResets) {
        if (mark.unSID == a_unSID) {
            return &mark;
        }
    }
    return nullptr;
}

bool HRLN_H2_PaceMoved(HRLN_H2_Stream* a_pStream, uint32_t a_unBytes, uint32_t a_unNow)
{
    HRLN_PaceMoved(&a_pStream->tPace, a_unBytes, a_unNow, HRLN_H2_STREAM_MIN_RATE, HRLN_H2_STREAM_PACE_WINDOW);
    return HRLN_PaceBehind(a_pStream->tPace, a_unNow) == 0;
}

void HRLN_H2_StreamMoved(HRLN_H2_Stream* a_pStream, uint32_t a_unBytes)
{
    if (HRLN_H2_PaceMoved(a_pStream, a_unBytes, HRLNP_TIME_GetTickCount())) {
        HRLN_H2_Conn* pConn = a_pStream->pOwner;
        pConn->tTransport.Progress(pConn->tTransport.pvCookie);
    }
}

void HRLN_H2_DropStream(HRLN_H2_Stream** a_ppStream)
{
    HRLN_H2_Stream* pStream = *a_ppStream;
    *a_ppStream = nullptr;
    if (pStream == nullptr || pStream->pOwner == nullptr) {
        return;
    }
    pStream->pOwner->pRequests->OnStreamGone(pStream);
    if (pStream->pOwner != nullptr) {
        FreeRecord(pStream);
    }
}

void HRLN_H2_WakeWriters(HRLN_H2_Conn* a_pConn)
{
    if (a_pConn->nSendWindow <= 0) {
        return;
    }
    for (HRLN_H2_Stream* pStream = a_pConn->pFirstStream; pStream != nullptr; pStream = pStream->pNext) {
        if ((pStream->byFlags & HRLN_H2_STREAM_WRITE_PENDING) != 0 && pStream->nSendWindow > 0) {
            a_pConn->tTransport.WantWrite(a_pConn->tTransport.pvCookie, true);
            return;
        }
    }
}

HRESULT32 HRLN_H2_HandleHeaders(HRLN_H2_Conn* a_pConn, const HRLN_H2_FrameView& a_view)
{
    const uint32_t unSID = a_pConn->tFrameHead.unSID;
    if (unSID % 2 == 0) {
        H2_STREAM_FAIL(HRLN_H2_PROTOCOL_ERROR, "a_pH2Conn->tFrameHead.unSID %% 2 == 0 was TRUE:\n    Remote sends even SID: PROTOCOL ERROR\n");
    }
    const bool bEnd = (a_pConn->tFrameHead.unFlags & HRLN_H2_FLAG_END_STREAM) != 0;
    HRLN_H2_Stream* pStream = HRLN_H2_FindStream(a_pConn, unSID);
    a_pConn->unHBFSID = unSID;
    a_pConn->pHBFStream = nullptr;
    if (pStream != nullptr) {
        // A second header block: the request's trailers, which must end it (RFC 9113 section 8.1).
        if ((pStream->byFlags & HRLN_H2_STREAM_END_RECEIVED) != 0) {
            H2_STREAM_FAIL(HRLN_H2_STREAM_CLOSED, "HEADERS frame received on half-closed stream: STREAM CLOSED!\n");
        }
        if (!bEnd) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "Trailers without END_STREAM: malformed request SID %zu\n", static_cast<size_t>(unSID));
            const HRESULT32 result = HRLN_H2_ResetStream(&pStream, HRLN_H2_PROTOCOL_ERROR);
            if (result != H2_OK) {
                return result;
            }
        } else {
            a_pConn->pHBFStream = pStream;
            a_pConn->bHBFTrailers = true;
        }
        return AppendFragment(a_pConn, a_view);
    }
    if (unSID <= a_pConn->unHighestSID) {
        HRLN_H2_ResetMark* pMark = HRLN_H2_FindReset(a_pConn, unSID);
        if (pMark != nullptr) {
            // Sent before our RST_STREAM reached the client: decoded for the tables, then dropped.
            if (bEnd) {
                pMark->unSID = 0;
            }
            return AppendFragment(a_pConn, a_view);
        }
        a_pConn->unHBFSID = 0;
        if (unSID < a_pConn->unHighestSID) {
            // A stream the client never opened and can no longer open (RFC 7540 section 5.1.1).
            H2_STREAM_FAIL(HRLN_H2_PROTOCOL_ERROR, "Stream identifier below a previous one: PROTOCOL ERROR\n");
        }
        H2_STREAM_FAIL(HRLN_H2_STREAM_CLOSED, "HEADERS frame received on closed stream: STREAM CLOSED!\n");
    }
    a_pConn->unHighestSID = unSID;
    pStream = NewStream(a_pConn, unSID);
    if (pStream == nullptr) {
        // Refused alone: the connection and its tables go on (the block is still decoded).
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, " Memory Error:pStream\n");
        uint8_t abyCode[HRLN_H2_RST_STREAM_WIRE_SIZE];
        HRLN_H2_WriteU32(abyCode, HRLN_H2_REFUSED_STREAM);
        HRLN_H2_WriteFrame(a_pConn, sizeof(abyCode), HRLN_H2_FRAME_RST_STREAM, 0, nullptr, unSID, abyCode);
        if (!bEnd) {
            HRLN_H2_MarkReset(a_pConn, unSID, HRLN_H2_DEFAULT_WINDOW_SIZE);
        }
    } else if (bEnd) {
        pStream->byFlags |= HRLN_H2_STREAM_END_RECEIVED;
    }
    a_pConn->pHBFStream = pStream;
    return AppendFragment(a_pConn, a_view);
}

HRESULT32 HRLN_H2_HandleContinuation(HRLN_H2_Conn* a_pConn, const HRLN_H2_FrameView& a_view)
{
    if (a_pConn->unHBFSID == 0 || a_pConn->tFrameHead.unSID != a_pConn->unHBFSID) {
        H2_STREAM_FAIL(HRLN_H2_PROTOCOL_ERROR, "a_pH2Conn->tFrameHead.unSID != a_pH2Conn->unHBFSID was TRUE:\n    CONTINUATION frame SID does not match expected HBFSID\n");
    }
    return AppendFragment(a_pConn, a_view);
}

HRESULT32 HRLN_H2_HandleData(HRLN_H2_Conn* a_pConn, const HRLN_H2_FrameView& a_view)
{
    const HRLN_H2_FrameHeader& head = a_pConn->tFrameHead;
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_H2, "HRLN_H2_HandleData: reading %zu bytes from DATA frame CONN %p SID %zu\n",
             static_cast<size_t>(head.unLength), static_cast<void*>(a_pConn), static_cast<size_t>(head.unSID));
    if (int64_t{head.unLength} > a_pConn->nRecvWindow) {
        H2_STREAM_FAIL(HRLN_H2_FLOW_CONTROL_ERROR, "Data frame exceeds the connection window\n");
    }
    a_pConn->nRecvWindow -= static_cast<int32_t>(head.unLength);
    HRLN_H2_Stream* pStream = HRLN_H2_FindStream(a_pConn, head.unSID);
    if (pStream == nullptr) {
        if (head.unSID > a_pConn->unHighestSID) {
            H2_STREAM_FAIL(HRLN_H2_PROTOCOL_ERROR, "pStream was HRLN_NULL Stream of DATA frame not found\n");
        }
        HRLN_H2_ResetMark* pMark = HRLN_H2_FindReset(a_pConn, head.unSID);
        if (pMark == nullptr) {
            // Ended by both sides, or reset by the client: it knows the stream is closed.
            H2_STREAM_FAIL(HRLN_H2_STREAM_CLOSED, "DATA frame on closed stream %zu: STREAM CLOSED\n", static_cast<size_t>(head.unSID));
        }
        if (int64_t{head.unLength} > pMark->nRecvWindow) {
            H2_STREAM_FAIL(HRLN_H2_FLOW_CONTROL_ERROR, "DATA frame beyond the window of reset stream %zu\n", static_cast<size_t>(head.unSID));
        }
        pMark->nRecvWindow -= static_cast<int32_t>(head.unLength);
        if ((head.unFlags & HRLN_H2_FLAG_END_STREAM) != 0) {
            pMark->unSID = 0;
        }
        // In flight when we reset the stream: ignored, its bytes count for the
        // connection only (RFC 9113 section 5.1).
        return Consumed(a_pConn, nullptr, head.unLength);
    }
    if ((pStream->byFlags & HRLN_H2_STREAM_END_RECEIVED) != 0) {
        H2_STREAM_FAIL(HRLN_H2_STREAM_CLOSED, "DATA frame after END_STREAM: STREAM CLOSED\n");
    }
    if (int64_t{head.unLength} > pStream->nRecvWindow) {
        H2_STREAM_FAIL(HRLN_H2_FLOW_CONTROL_ERROR, "Data frame exceeds frame size! SID %zu, requested %zu\n",
                       static_cast<size_t>(head.unSID), static_cast<size_t>(head.unLength));
    }
    pStream->nRecvWindow -= static_cast<int32_t>(head.unLength);
    return ReceiveBody(a_pConn, pStream, a_view, head.unLength, (head.unFlags & HRLN_H2_FLAG_END_STREAM) != 0);
}

HRESULT32 HRLN_H2_ReadData(HRLN_H2_Stream* a_pStream, void* a_pvBuffer, uint32_t* a_punBytes)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pStream);
    HRLN_GUARD_PTR(MODULE_H2, a_punBytes);
    HRLN_H2_Conn* pConn = a_pStream->pOwner;
    if (pConn == nullptr) {
        *a_punBytes = 0;
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_H2);
    }
    const uint32_t unCopy = *a_punBytes < a_pStream->unDataLength ? *a_punBytes : a_pStream->unDataLength;
    if (unCopy > 0) {
        HRLN_GUARD_PTR(MODULE_H2, a_pvBuffer);
        std::memcpy(a_pvBuffer, a_pStream->pbyData, unCopy);
        a_pStream->pbyData += unCopy;
        a_pStream->unDataLength -= unCopy;
    }
    *a_punBytes = unCopy;
    if (a_pStream->unDataLength == 0 && a_pStream->pbyData != nullptr) {
        // The frame is read: the connection reads on.
        a_pStream->pbyData = nullptr;
        ResumeReading(pConn);
    }
    if (unCopy > 0) {
        Consumed(pConn, a_pStream, unCopy);
        HRLN_H2_Flush(pConn);
    }
    if (a_pStream->unDataLength == 0 && (a_pStream->byFlags & HRLN_H2_STREAM_END_RECEIVED) != 0) {
        return H2_QUEUE_EMPTY;
    }
    return H2_IO_AGAIN;
}

HRESULT32 HRLN_H2_SendHeaders(HRLN_H2_Stream* a_pStream, uint32_t a_unStatus, uint32_t a_unCount, MSTR* const* a_apmstrNames,
                              MSTR* const* a_apmstrValues, bool a_bEndStream, const bool* a_abLasting)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pStream);
    HRLN_H2_Conn* pConn = a_pStream->pOwner;
    HRLN_GUARD_PTR(MODULE_H2, pConn);
    AnswerOffered(a_pStream);
    // The usual head is encoded on the stack; only a long one takes a buffer.
    uint8_t abyBlock[HRLN_H2_HEADER_BLOCK_ON_STACK];
    MSTR block = MSTR_EMPTY_VIEW();
    HRESULT32 result = H2_OK;
    if (HRLN_HPACK_EncodedBound(a_unCount, a_apmstrNames, a_apmstrValues) <= sizeof(abyBlock)) {
        block.strContent = reinterpret_cast<char*>(abyBlock);
        result = HRLN_HPACK_EncodeTo(pConn->pEncoder, a_unStatus, a_unCount, a_apmstrNames, a_apmstrValues, abyBlock,
                                     &block.unLength, a_abLasting);
    } else {
        result = HRLN_HPACK_Encode(pConn->pEncoder, a_unStatus, a_unCount, a_apmstrNames, a_apmstrValues, &block, a_abLasting);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Encoding headers failed\n");
    }
    const uint8_t byEnd = a_bEndStream ? HRLN_H2_FLAG_END_STREAM : 0;
    const uint32_t unMax = HRLN_H2_SENT_FRAME_SIZE;
    if (block.unLength <= unMax) {
        result = HRLN_H2_WriteFrame(pConn, block.unLength, HRLN_H2_FRAME_HEADERS, static_cast<uint8_t>(HRLN_H2_FLAG_END_HEADERS | byEnd),
                                    a_pStream, 0, block.strContent);
    } else {
        // A head beyond one frame: HEADERS, then CONTINUATION frames.
        result = HRLN_H2_WriteFrame(pConn, unMax, HRLN_H2_FRAME_HEADERS, byEnd, a_pStream, 0, block.strContent);
        if (result == H2_OK) {
            result = HRLN_H2_WriteFrame(pConn, block.unLength - unMax, HRLN_H2_FRAME_CONTINUATION, HRLN_H2_FLAG_END_HEADERS,
                                        a_pStream, 0, block.strContent + unMax);
        }
    }
    if (block.strContent != reinterpret_cast<char*>(abyBlock)) {
        HRLN_MEM_Free(block.strContent);
    }
    if (result != H2_OK) {
        HRLN_FAIL(HRLN_LVL_WARNING, H2_INTERNAL_ERROR, " Failed: Writing headers failed\n");
    }
    a_pStream->byFlags |= HRLN_H2_STREAM_HEADERS_SENT;
    if (a_bEndStream) {
        a_pStream->byFlags &= static_cast<uint8_t>(~HRLN_H2_STREAM_RESPONSE_OPEN);
    }
    return HRLN_H2_Flush(pConn) == H2_IO_AGAIN ? H2_OK : H2_OK;
}

HRESULT32 HRLN_H2_SendData(HRLN_H2_Stream* a_pStream, const void* a_pvData, uint32_t a_unLength, bool a_bLast, uint32_t* a_punSent)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pStream);
    HRLN_GUARD_PTR(MODULE_H2, a_punSent);
    *a_punSent = 0;
    HRLN_H2_Conn* pConn = a_pStream->pOwner;
    HRLN_GUARD_PTR(MODULE_H2, pConn);
    if ((a_pStream->byFlags & HRLN_H2_STREAM_RESPONSE_OPEN) == 0) {
        return HRLN_RESULT(ST_WRONG_STATE, MODULE_H2);
    }
    if (a_unLength == 0) {
        return a_bLast ? HRLN_H2_EndOfStream(a_pStream) : H2_OK;
    }
    AnswerOffered(a_pStream);
    const int32_t nWindow = pConn->nSendWindow < a_pStream->nSendWindow ? pConn->nSendWindow : a_pStream->nSendWindow;
    if (nWindow <= 0) {
        a_pStream->byFlags |= HRLN_H2_STREAM_WRITE_PENDING | HRLN_H2_STREAM_ANSWER_HELD;
        HRLN_H2_Flush(pConn);
        return H2_IO_AGAIN;
    }
    if (HRLN_H2_DataAtBound(pConn)) {
        // The socket has not taken what waits: the stream writes again once it has.
        a_pStream->byFlags |= HRLN_H2_STREAM_WRITE_PENDING | HRLN_H2_STREAM_ANSWER_HELD;
        pConn->tTransport.WantWrite(pConn->tTransport.pvCookie, true);
        HRLN_H2_Flush(pConn);
        return H2_IO_AGAIN;
    }
    // At most the frames one call may queue, so a long body leaves slots to others.
    uint32_t unChunk = a_unLength < static_cast<uint32_t>(nWindow) ? a_unLength : static_cast<uint32_t>(nWindow);
    unChunk = unChunk < 4 * HRLN_H2_SENT_FRAME_SIZE ? unChunk : 4 * HRLN_H2_SENT_FRAME_SIZE;
    if (unChunk == a_unLength) {
        a_pStream->byFlags &= static_cast<uint8_t>(~HRLN_H2_STREAM_ANSWER_HELD);
    } else if (unChunk == static_cast<uint32_t>(nWindow)) {
        a_pStream->byFlags |= HRLN_H2_STREAM_ANSWER_HELD;  // the client's window is the limit
    }
    bool bEnd = a_bLast && unChunk == a_unLength;
    // The stream's unsent DATA frame takes what it has room for; the rest goes in frames of its own.
    uint32_t unRoom = 0;
    HRLN_H2_Frame* pOpen = HRLN_H2_OpenDataFrame(pConn, a_pStream, &unRoom);
    const uint32_t unJoined = pOpen != nullptr ? std::min(unRoom, unChunk) : 0;
    if (unJoined > 0) {
        HRLN_H2_GrowDataFrame(pConn, pOpen, a_pvData, unJoined, bEnd && unJoined == unChunk);
    }
    if (unJoined < unChunk &&
        HRLN_H2_WriteFrame(pConn, unChunk - unJoined, HRLN_H2_FRAME_DATA, bEnd ? HRLN_H2_FLAG_END_STREAM : 0, a_pStream, 0,
                           static_cast<const uint8_t*>(a_pvData) + unJoined) != H2_OK) {
        unChunk = unJoined;
        bEnd = false;
        a_pStream->byFlags |= HRLN_H2_STREAM_WRITE_PENDING;
        if (unChunk == 0) {
            HRLN_H2_Flush(pConn);
            return H2_IO_AGAIN;
        }
    }
    pConn->nSendWindow -= static_cast<int32_t>(unChunk);
    a_pStream->nSendWindow -= static_cast<int32_t>(unChunk);
    HRLN_Earn(&pConn->aBudgets[HRLN_H2_BUDGET_WINDOW_UPDATES],
                 HRLN_H2_WINDOW_UPDATES_PER_DATA_FRAME * ((unChunk + HRLN_H2_SENT_FRAME_SIZE - 1) / HRLN_H2_SENT_FRAME_SIZE));
    *a_punSent = unChunk;
    if (bEnd) {
        a_pStream->byFlags &= static_cast<uint8_t>(~HRLN_H2_STREAM_RESPONSE_OPEN);
    } else if (unChunk < a_unLength) {
        a_pStream->byFlags |= HRLN_H2_STREAM_WRITE_PENDING;
    }
    const HRESULT32 sent = HRLN_H2_Flush(pConn);
    return HRLN_IS_ERROR(sent) ? sent : H2_OK;
}

HRESULT32 HRLN_H2_EndOfStream(HRLN_H2_Stream* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pStream);
    HRLN_H2_Conn* pConn = a_pStream->pOwner;
    HRLN_GUARD_PTR(MODULE_H2, pConn);
    if ((a_pStream->byFlags & HRLN_H2_STREAM_RESPONSE_OPEN) == 0) {
        return H2_QUEUE_EMPTY;
    }
    // The stream's last DATA frame, not sent yet, carries the END_STREAM itself.
    uint32_t unRoom = 0;
    HRLN_H2_Frame* pOpen = HRLN_H2_OpenDataFrame(pConn, a_pStream, &unRoom);
    if (pOpen != nullptr) {
        HRLN_H2_GrowDataFrame(pConn, pOpen, nullptr, 0, true);
    } else if (HRLN_H2_WriteFrame(pConn, 0, HRLN_H2_FRAME_DATA, HRLN_H2_FLAG_END_STREAM, a_pStream, 0, nullptr) != H2_OK) {
        return H2_IO_AGAIN;
    }
    a_pStream->byFlags &= static_cast<uint8_t>(~HRLN_H2_STREAM_RESPONSE_OPEN);
    HRLN_H2_Flush(pConn);
    return H2_OK;
}

HRESULT32 HRLN_H2_ResetStream(HRLN_H2_Stream** a_ppStream, uint32_t a_unCode)
{
    HRLN_GUARD_PTR(MODULE_H2, a_ppStream);
    HRLN_H2_Stream* pStream = *a_ppStream;
    *a_ppStream = nullptr;
    if (pStream == nullptr || pStream->pOwner == nullptr) {
        return H2_IGNORED;
    }
    HRLN_H2_Conn* pConn = pStream->pOwner;
    // A stream the client's own error makes us reset frees its share of open
    // streams at once, as the client's RST_STREAM would: the same budget.
    const HRESULT32 spent = a_unCode == HRLN_H2_PROTOCOL_ERROR || a_unCode == HRLN_H2_FLOW_CONTROL_ERROR
                                ? HRLN_H2_SpendBudget(pConn, HRLN_H2_BUDGET_RESETS)
                                : H2_OK;
    uint8_t abyCode[HRLN_H2_RST_STREAM_WIRE_SIZE];
    HRLN_H2_WriteU32(abyCode, a_unCode);
    HRLN_H2_WriteFrame(pConn, sizeof(abyCode), HRLN_H2_FRAME_RST_STREAM, 0, nullptr, pStream->unSID, abyCode);
    if ((pStream->byFlags & HRLN_H2_STREAM_END_RECEIVED) == 0) {
        HRLN_H2_MarkReset(pConn, pStream->unSID, pStream->nRecvWindow);
    }
    HRLN_H2_DropStream(&pStream);
    return spent;
}

HRESULT32 HRLN_H2_FreeStream(HRLN_H2_Stream** a_ppStream)
{
    HRLN_GUARD_PTR(MODULE_H2, a_ppStream);
    HRLN_H2_Stream* pStream = *a_ppStream;
    *a_ppStream = nullptr;
    if (pStream == nullptr || pStream->pOwner == nullptr) {
        return H2_IGNORED;
    }
    HRLN_H2_EndOfStream(pStream);
    HRLN_H2_Conn* pConn = pStream->pOwner;
    FinishStream(pStream);
    HRLN_H2_Flush(pConn);
    return H2_OK;
}

uint32_t HRLN_H2_StreamsInUse()
{
    uint32_t unUsed = 0;
    for (const HRLN_H2_Stream& stream : HRLN_H2_g_aStreams) {
        unUsed += stream.pOwner != nullptr ? 1 : 0;
    }
    return unUsed;
}

#undef H2_STREAM_FAIL
