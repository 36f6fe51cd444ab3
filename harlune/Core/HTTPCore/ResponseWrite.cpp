// Writing the response body: buffered through the request block's stream (sent
// as the socket takes it, on write events), or directly in asynchronous mode,
// with chunked framing for responses without a length.
#include <cstring>

#include "harlune/Core/HTTPCore/FileBlock.h"
#include "harlune/Core/HTTPCore/HttpInternal.h"

namespace {

constexpr HRESULT32 INVALID_CONNECTION = ECB_RESULT(ST_FAILED);
// The mask keeps only the upper half of the result, which leaves the lower bits free for the
// module number that SendBody and others OR in.
constexpr HRESULT32 SEND_PENDING = ECB_RESULT(ST_WRONG_STATE) & 0xFFFF0000u;  // 0xD6330000 around a body send
// Upper bound for a preamble apart from the text of its extension: a leading CRLF, eight hex
// digits, ";", CRLF and the final CRLF come to 15 bytes. Callers add the extension's length and
// one byte for the terminator themselves.
constexpr uint32_t PREAMBLE_MAX = 28;

const HRLN_STREAM_IF& Stream()
{
    return *HRLN_HTTP_g.pStream;
}

// Direct writing applies only while neither buffered bit is set. An ECB that has begun a buffered
// write, or finished one, stays on the buffered path even with HRLN_ECB_ASYNC_MODE set, so bytes
// in the stream are not overtaken by a direct send.
bool InAsyncMode(const ECB* a_pECB)
{
    return (a_pECB->unStateBits & (HRLN_ECB_ASYNC_MODE | HRLN_ECB_BUFFERED_WRITING | HRLN_ECB_BUFFERED_DONE)) == HRLN_ECB_ASYNC_MODE;
}

// CRLF behind the previous chunk, the size in upper-case hex, ";" and the
// extension, CRLF, and one more CRLF for the final chunk. Written by hand: a
// template page writes a chunk per output piece, and formatting through
// printf was a visible part of its cost. Terminated.
uint32_t ChunkPreamble(char* a_strOut, uint32_t a_unSize, bool a_bFirst, bool a_bLast, HRLN_STRARG a_strExtension)
{
    char* p = a_strOut;
    if (!a_bFirst) {
        *p++ = '\r';
        *p++ = '\n';
    }
    // Eight digits are enough for any 32-bit size.
    char achDigits[8];
    uint32_t unDigits = 0;
    // The digits come out lowest first and are copied in reverse below: 6699 is collected as B, 2,
    // A, 1 and written as 1A2B. The test stands at the end so that size 0 still yields the one
    // digit "0" that the final chunk needs.
    do {
        achDigits[unDigits++] = "0123456789ABCDEF"[a_unSize & 0xF];
        a_unSize >>= 4;
    } while (a_unSize != 0);
    while (unDigits != 0) {
        *p++ = achDigits[--unDigits];
    }
    const uint32_t unExtension = MSTR_Len(a_strExtension);
    if (unExtension != 0) {
        *p++ = ';';
        std::memcpy(p, MSTR_Raw(a_strExtension), unExtension);
        p += unExtension;
    }
    *p++ = '\r';
    *p++ = '\n';
    if (a_bLast) {
        *p++ = '\r';
        *p++ = '\n';
    }
    *p = '\0';
    return static_cast<uint32_t>(p - a_strOut);
}

// Puts a preamble into the buffered stream at its current position, so the caller must have moved
// that to the end. For a chunk with data the caller has to append exactly a_unSize bytes next.
HRESULT32 AppendPreamble(ECB* a_pECB, uint32_t a_unSize, bool a_bLast, HRLN_STRARG a_strExtension)
{
    // The extension has no fixed limit here, so the buffer is sized by its length, with one byte
    // more for the terminator.
    char* strPreamble = static_cast<char*>(__builtin_alloca(PREAMBLE_MAX + MSTR_Len(a_strExtension) + 1));
    const uint32_t unLength =
        ChunkPreamble(strPreamble, a_unSize, (a_pECB->unStateBits & HRLN_ECB_CHUNK_WRITTEN) == 0, a_bLast, a_strExtension);
    // From now on each preamble of this response starts with the CRLF that ends the chunk before
    // it.
    a_pECB->unStateBits |= HRLN_ECB_CHUNK_WRITTEN;
    return Stream().AppendString(&a_pECB->tResponseStream, strPreamble, unLength);
}

// The internal exception notifier of buffered writing: the application hears
// of the failure, then the writing ends. When the server stops, the
// connection is sound: the application may still end its answer (the final
// chunk), and what is buffered goes out as far as the socket takes it now.
HRESULT32 BufferedWriteNotifier(ECB* a_pECB, void*, HRESULT32 a_unStatus)
{
    const bool bStopping = HRLN_HAS_STATUS(a_unStatus, ST_SHUTTING_DOWN);
    if (!bStopping) {
        // The bit is set only around the application's notifier, so code called from there can
        // tell that it runs inside a failure; it is cleared again before the writing is ended.
        a_pECB->unStateBits |= HRLN_ECB_IN_EXCEPTION;
    }
    if (a_pECB->pfnSavedNotifier != nullptr) {
        a_pECB->pfnSavedNotifier(a_pECB, a_pECB->pvSavedNotifierCookie, a_unStatus);
    }
    a_pECB->unStateBits &= static_cast<uint16_t>(~HRLN_ECB_IN_EXCEPTION);
    // The status chooses the path in HRLN_HTTP_WriteRemoteEx_CB. ST_WRITE_STARTED makes it try one
    // more send and, should that fail, return without closing; ST_FAILED takes its error path,
    // which runs the completion and closes the connection.
    return HRLN_HTTP_WriteRemoteEx_CB(a_pECB, nullptr, ECB_RESULT(bStopping ? ST_WRITE_STARTED : ST_FAILED) & 0xFFFF0000u);
}

}  // namespace

// Tells whether the application itself has a notifier on the connection. During buffered writing
// the slot holds BufferedWriteNotifier, so the answer lies in the saved pointer; otherwise the
// slot counts unless it is empty or holds the internal notifier.
bool HRLN_HTTP_OwnerWatchesPeer(HRLN_CONNID a_pConnId)
{
    const void* pfnNotifier = a_pConnId->tException.pfnCallback;
    if (pfnNotifier == reinterpret_cast<void*>(BufferedWriteNotifier)) {
        return a_pConnId->pECB->pfnSavedNotifier != nullptr;
    }
    return pfnNotifier != nullptr && pfnNotifier != reinterpret_cast<void*>(HRLN_HTTP_internal_ExceptionNotifier);
}

namespace {

// The bytes of a body buffer: a send buffer's data area, or the buffer itself.
const void* BodyData(const void* a_pvBuffer)
{
    void* pvData = nullptr;
    HRLN_HTTP_GetRawSendbuffer(const_cast<void*>(a_pvBuffer), &pvData);
    return pvData;
}

// Puts the status line in front of the header block in the header buffer;
// the length of the joined head, or 0 when both do not fit together.
uint32_t JoinHead(HRLN_CONNID a_pConnId)
{
    const uint32_t unStatus = static_cast<uint32_t>(std::strlen(a_pConnId->strStatusBuffer));
    const uint32_t unHeaders = static_cast<uint32_t>(std::strlen(a_pConnId->strHeaderBuffer));
    if (unStatus + unHeaders + 1 > HRLN_MAX_HEADER_LEN) {
        return 0;
    }
    // Source and target overlap, hence memmove; the extra byte carries the terminator along.
    std::memmove(a_pConnId->strHeaderBuffer + unStatus, a_pConnId->strHeaderBuffer, unHeaders + 1);
    std::memcpy(a_pConnId->strHeaderBuffer, a_pConnId->strStatusBuffer, unStatus);
    // unHeaderUsed only grows here: it covers the furthest byte written to the header buffer,
    // terminator included.
    if (unStatus + unHeaders + 1 > a_pConnId->unHeaderUsed) {
        a_pConnId->unHeaderUsed = unStatus + unHeaders + 1;
    }
    return unStatus + unHeaders;
}

// A body send of the direct writer: the connection counts as failed until the
// socket took the bytes.
HRESULT32 SendBody(HRLN_CONNID a_pConnId, const void* a_pvData, uint32_t a_unBytes, uint32_t* a_punSent)
{
    ECB* pECB = a_pConnId->pECB;
    pECB->unError = SEND_PENDING | MODULE_NONE;
    const HRESULT32 result = a_pConnId->tOps.fpSendData(a_pConnId, a_pvData, a_unBytes, a_punSent);
    if (HRLN_IS_SUCCESS(result)) {
        pECB->unError = result;
    }
    return result;
}

// The head of a direct write, joined with the first bytes of the body when
// they fit behind it (one send instead of two); *a_punTaken tells how many
// body bytes went with it.
HRESULT32 SendHead(HRLN_CONNID a_pConnId, const void* a_pvBody, uint32_t a_unBody, uint32_t* a_punTaken)
{
    *a_punTaken = 0;
    ECB* pECB = a_pConnId->pECB;
    HRESULT32 result = HRLN_HTTP_FinalizeHeaders(a_pConnId);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTTP_WriteRemote", result, " Failed: Finalizing headers failed.\n");
    }
    if (pECB->unVersion == HRLN_HTTP_VERSION_2) {
        // The header writer sent the head as a frame of its own.
        HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_IS_RESPONSE_WRITTEN);
        return ECB_OK;
    }
    const char* pBody = static_cast<const char*>(BodyData(a_pvBody));
    uint32_t unSent = 0;
    const uint32_t unHead = JoinHead(a_pConnId);
    // The two parts do not fit into one buffer, so they go out in two sends and no body is joined.
    // Each must be taken whole, because nothing keeps the rest of a half-sent head for a later
    // call.
    if (unHead == 0) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HTTPCORE, "unHeaderLen >= HRLN_MAX_HEADER_LEN was TRUE:\n    Header buffer too small\n");
        const uint32_t unStatus = static_cast<uint32_t>(std::strlen(a_pConnId->strStatusBuffer));
        result = a_pConnId->tOps.fpSendData(a_pConnId, a_pConnId->strStatusBuffer, unStatus, &unSent);
        if (HRLN_IS_SUCCESS(result) && unSent == unStatus) {
            const uint32_t unHeaders = static_cast<uint32_t>(std::strlen(a_pConnId->strHeaderBuffer));
            result = a_pConnId->tOps.fpSendData(a_pConnId, a_pConnId->strHeaderBuffer, unHeaders, &unSent);
            result = HRLN_IS_SUCCESS(result) && unSent != unHeaders ? ECB_RESULT(ST_WRITE_FAILED) : result;
        } else if (HRLN_IS_SUCCESS(result)) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_HTTPCORE, "Cannot send away status line. Giving up! Increase HRLN_MAX_HEADER_LEN\n");
            result = ECB_RESULT(ST_WRITE_FAILED);
        }
    } else {
        uint32_t unJoined = 0;
        const bool bChunked = HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_CHUNKED_RESPONSE) != 0;
        if (a_unBody != 0 && !HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_NO_BODY)) {
            char strPreamble[PREAMBLE_MAX + 1];
            // The joined chunk directly follows the head, so its preamble has no leading CRLF. A
            // body of 500 bytes gets "1F4" and CRLF, 5 bytes.
            const uint32_t unPreamble = bChunked ? ChunkPreamble(strPreamble, a_unBody, true, false, nullptr) : 0;
            // Head, preamble, body and one spare byte must stay within the header buffer's limit;
            // otherwise the head goes alone and unJoined remains 0.
            if (unHead + unPreamble + a_unBody + 1 <= HRLN_MAX_HEADER_LEN) {
                char* pAt = a_pConnId->strHeaderBuffer + unHead;
                std::memcpy(pAt, strPreamble, unPreamble);
                std::memcpy(pAt + unPreamble, pBody, a_unBody);
                unJoined = unPreamble + a_unBody;
                if (unHead + unJoined + 1 > a_pConnId->unHeaderUsed) {
                    a_pConnId->unHeaderUsed = unHead + unJoined + 1;
                }
            }
        }
        result = SendBody(a_pConnId, a_pConnId->strHeaderBuffer, unHead + unJoined, &unSent);
        // A short send is turned into an error here: the joined bytes live only in the header
        // buffer and no position in them is remembered for a second try.
        if (HRLN_IS_SUCCESS(result) && unSent != unHead + unJoined) {
            result = ECB_RESULT(ST_WRITE_FAILED);
        }
        // Only body bytes are reported to the caller; the preamble's bytes are left out of the
        // count.
        if (HRLN_IS_SUCCESS(result) && unJoined != 0) {
            *a_punTaken = a_unBody;
            if (bChunked) {
                // The chunk that went with the head counts as the first one, so the next preamble
                // has to begin with CRLF.
                pECB->unStateBits |= HRLN_ECB_CHUNK_WRITTEN;
            }
        }
    }
    if (HRLN_IS_ERROR(result)) {
        // The peer may have received part of a head, so the connection cannot carry another
        // response.
        HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE);
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HTTP_WriteRemote", result, "Cannot send Headers (Remote dropped connection?)!\n");
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTTP_WriteRemote", result, " Failed: ProcessHeaders failed.\n");
    }
    // Set only after the head went out completely; later direct writes then skip SendHead.
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_IS_RESPONSE_WRITTEN);
    return ECB_OK;
}

// What every direct write does before its body: a connection that failed
// ends the keep-alive and the write, the activity is noted, and the head goes
// out unless it went already, joined with the first a_unBody bytes of the body
// when they fit (*a_punTaken says how many).
HRESULT32 StartDirectWrite(const char* a_strFunction, HRLN_CONNID a_pConnId, const void* a_pvBody, uint32_t a_unBody,
                           uint32_t* a_punTaken)
{
    *a_punTaken = 0;
    const ECB* pECB = a_pConnId->pECB;
    // This also catches the pending value that a failed SendBody left behind, so one failed send
    // stops all direct writes that follow.
    if (HRLN_IS_ERROR(pECB->unError)) {
        HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE);
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strFunction, pECB->unError, " Failed: Server reports error.\n");
    }
    HRLN_ECB_NoteWriteActivity(a_pConnId);
    return HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_IS_RESPONSE_WRITTEN) ? ECB_OK
                                                                          : SendHead(a_pConnId, a_pvBody, a_unBody, a_punTaken);
}

// A chunk of a direct write: its preamble goes into the send buffer's room in
// front of the data, so both leave in one send.
HRESULT32 SendChunk(HRLN_CONNID a_pConnId, const void* a_pvBuffer, uint32_t a_unBytes, HRLN_STRARG a_strExtension, uint32_t* a_punTaken)
{
    ECB* pECB = a_pConnId->pECB;
    void* pvData = nullptr;
    HRLN_HTTP_GetRawSendbuffer(const_cast<void*>(a_pvBuffer), &pvData);
    char* pData = static_cast<char*>(pvData);
    const uint32_t unRoom = HRLN_HTTP_SendbufferRoom(a_pvBuffer);
    char strPreamble[HRLN_ECB_TEXT_BUFFER];
    // This has to come before ChunkPreamble, which writes without knowing the size of its buffer.
    if (MSTR_Len(a_strExtension) + PREAMBLE_MAX >= sizeof(strPreamble)) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HTTP_WriteRemote", ECB_RESULT(ST_TOO_SMALL), " Failed: Creating chunk preamble failed\n");
    }
    const uint32_t unPreamble =
        ChunkPreamble(strPreamble, a_unBytes, (pECB->unStateBits & HRLN_ECB_CHUNK_WRITTEN) == 0, false, a_strExtension);
    // The preamble is written backwards from the start of the data, so it must fit into the room
    // the send buffer keeps there; otherwise the copy below would hit memory in front of it.
    if (unPreamble > unRoom) {
        HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE);
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HTTP_WriteRemote", ECB_RESULT(ST_TOO_SMALL),
                     " Failed: Resulting chunk preamble too big for given send buffer\n");
    }
    std::memcpy(pData - unPreamble, strPreamble, unPreamble);
    uint32_t unSent = 0;
    const HRESULT32 result = SendBody(a_pConnId, pData - unPreamble, unPreamble + a_unBytes, &unSent);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HTTP_WriteRemote", result, " Failed: InternalSendClient reports error while sending chunk.\n");
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTTP_WriteRemote", result, " Failed: Error during send of fragment.\n");
    }
    // Set even when the preamble went out only in part: its remainder is sent from aPreambleOwed,
    // not built anew.
    pECB->unStateBits |= HRLN_ECB_CHUNK_WRITTEN;
    if (unSent < unPreamble) {
        // The rest of the preamble goes before any further data.
        const uint32_t unOwed = unPreamble - unSent;
        std::memcpy(pECB->aPreambleOwed, strPreamble + unSent, unOwed);
        pECB->unPreambleOwed = static_cast<uint8_t>(unOwed);
        pECB->unChunkBytesLeft = a_unBytes;
        *a_punTaken = 0;
        return result;
    }
    *a_punTaken = unSent - unPreamble;
    // The announced size binds the response: the next writes must supply exactly these bytes
    // before a new preamble may follow.
    pECB->unChunkBytesLeft = a_unBytes - *a_punTaken;
    return result;
}

// Sends what SendChunk could not get out of its preamble. ECB_OK means that nothing is owed any
// more and data may follow; ST_CALL_AGAIN means that the socket took only a part and data must
// still wait.
HRESULT32 SendOwedPreamble(HRLN_CONNID a_pConnId)
{
    ECB* pECB = a_pConnId->pECB;
    if (pECB->unPreambleOwed == 0) {
        return ECB_OK;
    }
    uint32_t unSent = 0;
    const HRESULT32 result = SendBody(a_pConnId, pECB->aPreambleOwed, pECB->unPreambleOwed, &unSent);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The unsent rest moves to the front, so the next try again starts at the first byte: with 3
    // owed and 1 sent, 2 bytes move down.
    std::memmove(pECB->aPreambleOwed, pECB->aPreambleOwed + unSent, pECB->unPreambleOwed - unSent);
    pECB->unPreambleOwed = static_cast<uint8_t>(pECB->unPreambleOwed - unSent);
    return pECB->unPreambleOwed == 0 ? ECB_OK : ECB_RESULT(ST_CALL_AGAIN);
}

// Swaps the writing bit for the done bit. InAsyncMode stays false with either of them, and the
// next HRLN_HTTP_WriteRemoteEx turns the swap round when it starts another round.
void FinishBuffered(ECB* a_pECB)
{
    a_pECB->unStateBits = static_cast<uint16_t>((a_pECB->unStateBits & ~HRLN_ECB_BUFFERED_WRITING) | HRLN_ECB_BUFFERED_DONE);
}

}  // namespace

// Sends once on the socket and does not loop: fewer bytes than offered is still ECB_OK, and
// *a_punSent tells how many went. It reads 0 on each failure and when the socket reports a
// negative count.
HRESULT32 HRLN_InternalSendClient(HRLN_CONNID a_pConnId, const void* a_pvData, uint32_t a_unBytes, uint32_t* a_punSent)
{
    if (a_punSent != nullptr) {
        *a_punSent = 0;
    }
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_DATA_SENT);
    if (HRLN_HTTP_g.pSockIF == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, ECB_RESULT(ST_PLATFORM), "HRLN_HTTP_g_pSockIF was HRLN_NULL HRLN_HTTP_g_pSockIF is invalid.\n");
    }
    if (a_pConnId == nullptr || a_pConnId->hSocket == nullptr || a_pConnId->pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, ECB_RESULT(ST_PLATFORM), "HRLN_HTTP_IsConnValid(a_pConnId) was FALSE:\n    Sending on invalid connection (1).\n");
    }
    HRLN_ECB_NoteWriteActivity(a_pConnId);
    int32_t nSent = 0;
    const HRESULT32 result =
        HRLN_HTTP_g.pSockIF->Send(a_pConnId->hSocket, a_pvData, static_cast<int32_t>(a_unBytes), &nSent);
    if (a_punSent != nullptr) {
        *a_punSent = nSent > 0 ? static_cast<uint32_t>(nSent) : 0;
    }
    if (HRLN_IS_ERROR(result)) {
        // Marks the ECB as failed, so that later writes and HRLN_HTTP_WriteRemoteEx_CB see the
        // error even if this caller drops the result.
        a_pConnId->pECB->unError = SEND_PENDING | MODULE_NONE;
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HTTPCORE), "Error sending data on socket: %p\n",
                  static_cast<void*>(a_pConnId->hSocket));
    }
    return ECB_OK;
}

// Queues head, chunk preamble and data in the response stream, then tries a first send at once.
// ECB_OK means that the bytes were accepted for sending, not that they left; *a_punBytes is not
// changed. A later failure is reported through the completion callback.
HRESULT32 HRLN_HTTP_WriteRemoteEx(HRLN_CONNID a_pConnId, const void* a_pvData, uint32_t* a_punBytes, HRLN_PFN_ECB_CB a_pfnComplete,
                                  void* a_pvCookie, HRLN_STRARG a_strExtension)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_DATA_SENT);
    if (!HRLN_HTTP_IsConnUsable(a_pConnId)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, INVALID_CONNECTION, "HRLN_HTTP_IsConnValid(a_pConnId) was FALSE:\n    Connection already invalid\n");
    }
    ECB* pECB = a_pConnId->pECB;
    if ((pECB->unStateBits & HRLN_ECB_TO_CLOSE) != 0) {
        HRLN_FAIL(HRLN_LVL_INFO, ECB_RESULT(ST_NOT_INITIALIZED),
                  "(ECB(a_pConnId)->bfWreFlags_ToClose != HRLN_FALSE) was TRUE:\n    Connection already set to close\n");
    }
    if (HRLN_IS_ERROR(pECB->unError)) {
        HRLN_FAIL(HRLN_LVL_INFO, pECB->unError, " Failed: Server reports error.\n");
    }
    if (InAsyncMode(pECB)) {
        HRLN_FAIL(HRLN_LVL_INFO, ECB_RESULT(ST_NOT_INITIALIZED), "Cannot execute WriteRemoteEx when async mode is in progress\n");
    }
    // Null keeps the completion registered earlier, which lets HRLN_HTTP_WriteRemote and
    // HRLN_HTTP_SendHeaders add output without displacing it. The cookie is replaced only together
    // with a different callback.
    if (a_pfnComplete != nullptr && a_pfnComplete != pECB->pfnWriteComplete) {
        pECB->pfnWriteComplete = a_pfnComplete;
        pECB->pvWriteCompleteCookie = a_pvCookie;
    }
    HRLN_ECB_NoteWriteActivity(a_pConnId);
    // Without a buffer or without a size the call has no body; it still puts out the head if that
    // is due.
    const uint32_t unBytes = a_pvData != nullptr && a_punBytes != nullptr ? *a_punBytes : 0;
    STRM* pStream = &pECB->tResponseStream;
    // The sum is formed in 64 bits, since two 32-bit sizes could wrap and pass the test. The check
    // precedes every append, so a refused write leaves the stream as it was.
    if (static_cast<uint64_t>(Stream().GetReadableSize(pStream)) + unBytes > HRLN_SOCKIF_MAX_TEMP_SEND_BUFFER) {
        HRLN_FAIL(HRLN_LVL_WARNING, ECB_RESULT(ST_NO_MEMORY),
                  "Cannot buffer more bytes since the max size of the temp send buffer would be exceeded\n");
    }
    // Appending happens at the current position, so it moves behind the bytes still waiting;
    // HRLN_HTTP_WriteRemoteEx_CB takes it back with RESET before it sends.
    Stream().SetPos(pStream, Stream().GetLength(pStream));
    HRESULT32 result = ECB_OK;
    if (!HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_IS_RESPONSE_WRITTEN) && pECB->unVersion == HRLN_HTTP_VERSION_2) {
        // The header writer sends the head as a frame of its own, ahead of the body.
        result = HRLN_HTTP_FinalizeHeaders(a_pConnId);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // With the flag set, the block below does not put a second, textual head into the stream.
        HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_IS_RESPONSE_WRITTEN);
    }
    if (!HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_IS_RESPONSE_WRITTEN)) {
        if (HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_NO_BODY)) {
            // The empty answer of a close: status line and the empty line only.
            std::memcpy(a_pConnId->strHeaderBuffer, "\r\n", 3);
        } else {
            result = HRLN_HTTP_FinalizeHeaders(a_pConnId);
            if (HRLN_IS_ERROR(result)) {
                HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE);
                return result;
            }
        }
        // Covers the three bytes of the bare answer: CR, LF and the terminator.
        if (a_pConnId->unHeaderUsed < 3) {
            a_pConnId->unHeaderUsed = 3;
        }
        result = Stream().AppendString(pStream, a_pConnId->strStatusBuffer, static_cast<uint32_t>(std::strlen(a_pConnId->strStatusBuffer)));
        if (HRLN_IS_SUCCESS(result)) {
            result = Stream().AppendString(pStream, a_pConnId->strHeaderBuffer, static_cast<uint32_t>(std::strlen(a_pConnId->strHeaderBuffer)));
        }
        HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_IS_RESPONSE_WRITTEN);
    }
    // For a bodiless answer the data is dropped without an error, and no preamble is written for
    // it.
    const bool bBody = unBytes != 0 && !HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_NO_BODY);
    // Each call with data becomes one chunk. Size 0 must not get here, because a "0" chunk would
    // end the body for the reader.
    if (HRLN_IS_SUCCESS(result) && bBody && HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_CHUNKED_RESPONSE)) {
        result = AppendPreamble(pECB, unBytes, false, a_strExtension);
    }
    if (HRLN_IS_SUCCESS(result) && bBody) {
        result = Stream().AppendString(pStream, static_cast<const char*>(a_pvData), unBytes);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, ECB_RESULT(ST_NO_MEMORY), "Appending send data to buffer stream failed\n");
    }
    if ((pECB->unStateBits & HRLN_ECB_BUFFERED_WRITING) == 0) {
        // A stream written in several rounds finds our notifier still in place:
        // saving it as the application's would make it call itself.
        if (a_pConnId->tException.pfnCallback != reinterpret_cast<void*>(BufferedWriteNotifier)) {
            pECB->pfnSavedNotifier = reinterpret_cast<HRLN_PFN_ECB_CB>(a_pConnId->tException.pfnCallback);
            pECB->pvSavedNotifierCookie = reinterpret_cast<void*>(a_pConnId->tException.unCookie);
        }
        a_pConnId->tException.pfnCallback = reinterpret_cast<void*>(BufferedWriteNotifier);
        a_pConnId->tException.unCookie = 0;
        // Set before the first send, since the callback clears the writing bit again as soon as
        // the stream is empty.
        pECB->unStateBits = static_cast<uint16_t>((pECB->unStateBits | HRLN_ECB_BUFFERED_WRITING) & ~HRLN_ECB_BUFFERED_DONE);
    }
    result = HRLN_HTTP_WriteRemoteEx_CB(pECB, nullptr, ECB_RESULT(ST_WRITE_STARTED) & 0xFFFF0000u);
    // ST_CALL_AGAIN comes back both with bytes waiting and with everything sent; only the writing
    // bit tells them apart. It is tested after the result because ST_HANDLED means that the
    // connection was closed, and then the ECB is not looked at. A failed first send also arrives
    // here with the bit still set, so the error is dealt with on a later event instead of inside
    // the application's write call.
    if (HRLN_HAS_STATUS(result, ST_CALL_AGAIN) && (pECB->unStateBits & HRLN_ECB_BUFFERED_WRITING) != 0 &&
        (a_pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) != 0) {
        // A write callback that is already in place is kept.
        if (a_pConnId->tWrite.pfnCallback == nullptr) {
            a_pConnId->tWrite.pfnCallback = reinterpret_cast<void*>(HRLN_HTTP_WriteRemoteEx_CB);
            a_pConnId->tWrite.unCookie = 0;
        }
        HRLN_CIB_EnableWriteEvents(a_pConnId);
    }
    return ECB_OK;
}

// Runs as the first try of a write, on write events and from BufferedWriteNotifier. Each run
// offers the socket at most one block of HRLN_HTTP_SEND_BLOCK bytes. ST_CALL_AGAIN means that the
// ECB lives on; ST_HANDLED means that the connection was closed here, so a caller must not go on
// using the ECB.
HRESULT32 HRLN_HTTP_WriteRemoteEx_CB(ECB* a_pECB, void*, HRESULT32 a_unStatus)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pECB);
    HRLN_CONNID pConnId = a_pECB->ConnId;
    const bool bFirstCall = HRLN_HAS_STATUS(a_unStatus, ST_WRITE_STARTED);
    const bool bToClose = (a_pECB->unStateBits & HRLN_ECB_TO_CLOSE) != 0;
    HRESULT32 failure = 0;
    if (HRLN_IS_ERROR(a_unStatus) || HRLN_IS_ERROR(a_pECB->unError)) {
        // The status handed in wins over the error stored in the ECB.
        const HRESULT32 status = HRLN_IS_ERROR(a_unStatus) ? a_unStatus : a_pECB->unError;
        if (bToClose) {
            HRLN_HTTP_ClearFlag(pConnId, HRLN_FLAG_APP_CALL);
            HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPCORE, "Error on ECB and connection already closed by app.\n");
            failure = ECB_RESULT(ST_WRONG_STATE);
        } else {
            HRLN_BAILOUT(HRLN_LVL_INFO, status, " Failed: Server reports error%s.\n", HRLN_IS_ERROR(a_unStatus) ? "" : " via ECB");
            failure = HRLN_RETAG(status, MODULE_HTTPCORE);
        }
    } else {
        STRM* pStream = &a_pECB->tResponseStream;
        // Back to the first waiting byte: a write leaves the position at the end, where nothing
        // would be readable.
        Stream().RESET(pStream);
        const uint32_t unLeft = Stream().GetReadableSize(pStream);
        if (unLeft != 0) {
            // With one block plus 100 bytes waiting, this run offers the block; even if the socket
            // takes it all, the last 100 wait for the next run.
            const uint32_t unOffer = unLeft < HRLN_HTTP_SEND_BLOCK ? unLeft : HRLN_HTTP_SEND_BLOCK;
            uint32_t unSent = 0;
            const HRESULT32 result = pConnId->tOps.fpSendData(pConnId, Stream().StringFromActPos(pStream), unOffer, &unSent);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: HTTP_SendRawData reports error while sending data.\n");
                failure = result;
            } else {
                // Reading without a target only moves the position past the bytes the socket took;
                // Compact then drops them, so the stream does not grow with the length of the
                // response.
                Stream().Read(pStream, nullptr, &unSent);
                Stream().Compact(pStream);
                if (Stream().GetReadableSize(pStream) != 0) {
                    return ECB_RESULT(ST_CALL_AGAIN);
                }
            }
        }
    }
    if (failure != 0) {
        // The application is still inside its write call, so neither the completion nor the close
        // may run now. The state stays as it is and a later run handles the failure.
        if (bFirstCall) {
            return ECB_RESULT(ST_CALL_AGAIN);
        }
        // Error, close bit and keep-alive are settled before the completion runs, so the
        // application sees the final state and a write attempted from there is refused.
        a_pECB->unError = failure;
        a_pECB->unStateBits |= HRLN_ECB_TO_CLOSE;
        HRLN_HTTP_ClearFlag(pConnId, HRLN_FLAG_KEEP_ALIVE);
        if (HRLN_PFN_ECB_CB pfnComplete = a_pECB->pfnWriteComplete) {
            // Cleared before the call: the completion then runs only once, and it can register a
            // new one for further output without that being wiped afterwards.
            a_pECB->pfnWriteComplete = nullptr;
            pfnComplete(a_pECB, a_pECB->pvWriteCompleteCookie, a_pECB->unError);
        }
        FinishBuffered(a_pECB);
        HRLN_HTTP_ClearFlag(pConnId, HRLN_FLAG_APP_OWNED);
        HRLN_HTTP_InternalCloseConnection(a_pECB);
        return ECB_RESULT(ST_HANDLED);
    }
    // Everything is out: the completion runs once and may write more.
    if (HRLN_PFN_ECB_CB pfnComplete = a_pECB->pfnWriteComplete) {
        a_pECB->pfnWriteComplete = nullptr;
        pfnComplete(a_pECB, a_pECB->pvWriteCompleteCookie, a_pECB->unError);
        // The completion wrote more and some of it is still waiting. The writing bit must stay
        // set, so FinishBuffered is skipped and later write events carry on.
        if (Stream().GetReadableSize(&a_pECB->tResponseStream) != 0) {
            return ECB_RESULT(ST_CALL_AGAIN);
        }
    } else if (HRLN_IS_ERROR(a_pECB->unError)) {
        a_pECB->unStateBits |= HRLN_ECB_TO_CLOSE;
    }
    FinishBuffered(a_pECB);
    // The bit is read afresh, as the completion may have asked for the close. A close requested
    // while data was waiting thus takes effect only after the stream has emptied.
    if ((a_pECB->unStateBits & HRLN_ECB_TO_CLOSE) != 0) {
        ECB* pECB = a_pECB;
        HRLN_HTTP_CloseConnection(&pECB, nullptr);
        return ECB_RESULT(ST_HANDLED);
    }
    if (pConnId != nullptr && pConnId->hSocket != nullptr) {
        HRLN_HTTP_EnableAsyncEvent(pConnId, HRLN_SOCK_EVENT_WRITE, 0);
    }
    return ECB_RESULT(ST_CALL_AGAIN);
}

// In asynchronous mode *a_punBytes returns how many body bytes were taken, and the caller offers
// the rest again. Outside that mode the data is buffered and *a_punBytes stays unchanged.
HRESULT32 HRLN_HTTP_WriteRemote(HRLN_CONNID a_pConnId, const void* a_pvData, uint32_t* a_punBytes, uint32_t a_bLast,
                                HRLN_STRARG a_strExtension)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_DATA_SENT);
    ECB* pECB = a_pConnId->pECB;
    HRLN_GUARD_PTR(MODULE_HTTPCORE, pECB);
    if (!InAsyncMode(pECB)) {
        return HRLN_HTTP_WriteRemoteEx(a_pConnId, a_pvData, a_punBytes, nullptr, nullptr, a_strExtension);
    }
    if (!HRLN_HTTP_IsConnUsable(a_pConnId)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, INVALID_CONNECTION, "HRLN_HTTP_IsConnValid(a_pConnId) was FALSE:\n    Connection already invalid\n");
    }
    const uint32_t unBytes = a_punBytes != nullptr ? *a_punBytes : 0;
    if (unBytes != 0 && a_pvData == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, ECB_RESULT(ST_NULL_PARAM), "Size is given, But Buffer is HRLN_NULL.\n");
    }
    // Zeroed after the size was read, so every return before the end reports that nothing was
    // taken.
    if (a_punBytes != nullptr) {
        *a_punBytes = 0;
    }
    uint32_t unTaken = 0;
    HRESULT32 result = StartDirectWrite("HRLN_HTTP_WriteRemote", a_pConnId, a_pvData, unBytes, &unTaken);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const bool bChunked = HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_CHUNKED_RESPONSE) != 0;
    if (HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_NO_BODY)) {
        unTaken = unBytes;  // a bodiless answer drops what it is given
    } else if (unTaken == 0 && unBytes != 0) {
        if (!bChunked) {
            result = SendBody(a_pConnId, BodyData(a_pvData), unBytes, &unTaken);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: InternalSendClient reports error while sending data.\n");
            }
        } else {
            result = SendOwedPreamble(a_pConnId);
            // While preamble bytes are owed no data may go, or it would land in the middle of the
            // size line. The caller sees 0 bytes taken and comes back with the same data.
            if (HRLN_IS_ERROR(result) || HRLN_HAS_STATUS(result, ST_CALL_AGAIN)) {
                return result;
            }
            if (pECB->unChunkBytesLeft != 0) {
                // The rest of a chunk announced before: no new preamble.
                const char* pData = static_cast<const char*>(BodyData(a_pvData));
                // Never more than the open chunk still needs: with 3104 bytes due and 5000
                // offered, 3104 go out at most, and the other 1896 need a chunk of their own on a
                // later call.
                const uint32_t unOffer = unBytes < pECB->unChunkBytesLeft ? unBytes : pECB->unChunkBytesLeft;
                result = SendBody(a_pConnId, pData, unOffer, &unTaken);
                pECB->unChunkBytesLeft -= unTaken;
            } else {
                // SendChunk writes its preamble in front of the data, and only a send buffer has
                // room there. The rest of an open chunk, handled above, needs no such room.
                if (!HRLN_HTTP_IS_SEND_BUFFER(a_pvData)) {
                    HRLN_FAIL(HRLN_LVL_PARAM, ECB_RESULT(ST_NULL_PARAM),
                              "HRLN_HTTP_IS_SEND_BUFFER( a_lpvBuffer ) was FALSE:\n    Given buffer is no send buffer!\n");
                }
                result = SendChunk(a_pConnId, a_pvData, unBytes, a_strExtension, &unTaken);
            }
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
        }
    }
    if (a_punBytes != nullptr) {
        *a_punBytes = unTaken;
    }
    // The final chunk may go only when the announced one is complete. If bytes or preamble are
    // still due, the call returns ECB_OK without it, and a later call has to pass a_bLast again.
    if (a_bLast != 0 && bChunked && pECB->unChunkBytesLeft == 0 && pECB->unPreambleOwed == 0) {
        char strFinal[PREAMBLE_MAX + 1];
        // After earlier chunks this is 7 bytes: CRLF, "0", CRLF, CRLF. For a body without chunks
        // it is 5, as the leading CRLF falls away.
        const uint32_t unFinal = ChunkPreamble(strFinal, 0, (pECB->unStateBits & HRLN_ECB_CHUNK_WRITTEN) == 0, true, nullptr);
        uint32_t unSent = 0;
        result = SendBody(a_pConnId, strFinal, unFinal, &unSent);
        // A partly sent final chunk is an error, because its rest is stored nowhere.
        if (HRLN_IS_ERROR(result) || unSent != unFinal) {
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_IS_ERROR(result) ? result : ECB_RESULT(ST_WRITE_FAILED),
                      " Failed: Cannot send final chunk preamble.\n");
        }
        // Keeps a repeated call with a_bLast from sending a second final chunk.
        HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_CHUNKED_RESPONSE);
    }
    return ECB_OK;
}

// Hands file bytes to the socket without a chunk preamble, so it does not suit a chunked response.
// *a_punBytes goes in as the wanted size and comes back as the count sent, which may be smaller.
HRESULT32 HRLN_HTTP_WriteRemoteFile(HRLN_CONNID a_pConnId, int32_t a_nFd, int64_t* a_pllOffset, uint32_t* a_punBytes)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pllOffset);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_punBytes);
    ECB* pECB = a_pConnId->pECB;
    HRLN_GUARD_PTR(MODULE_HTTPCORE, pECB);
    const uint32_t unWanted = *a_punBytes;
    *a_punBytes = 0;
    // Decided before any flag is set or the head is sent, so after ST_NOT_IMPLEMENTED the caller
    // can still write the same data another way.
    if (!InAsyncMode(pECB) || (a_pConnId->unSlotFlags & HRLN_CIB_SLOT_SENDS_FILES) == 0) {
        return ECB_RESULT(ST_NOT_IMPLEMENTED);
    }
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_DATA_SENT);
    if (!HRLN_HTTP_IsConnUsable(a_pConnId)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, INVALID_CONNECTION, "HRLN_HTTP_IsConnValid(a_pConnId) was FALSE:\n    Connection already invalid\n");
    }
    uint32_t unTaken = 0;
    // No body is given, so the head, if still due, goes out alone ahead of the file.
    const HRESULT32 started = StartDirectWrite("HRLN_HTTP_WriteRemoteFile", a_pConnId, nullptr, 0, &unTaken);
    if (HRLN_IS_ERROR(started)) {
        return started;
    }
    // As a body send: the connection counts as failed until the socket took the bytes.
    pECB->unError = SEND_PENDING | MODULE_NONE;
    int32_t nSent = 0;
    const HRESULT32 result = HRLN_SOCKS_SendFile(a_pConnId->hSocket, a_nFd, a_pllOffset, unWanted, &nSent);
    *a_punBytes = nSent > 0 ? static_cast<uint32_t>(nSent) : 0;
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HTTPCORE), "Error sending a file on socket: %p\n",
                  static_cast<void*>(a_pConnId->hSocket));
    }
    // Reached only on success; after a failed send the pending value stays and blocks further
    // direct writes.
    pECB->unError = ECB_OK;
    return HRLN_RETAG(result, MODULE_HTTPCORE);
}

// Registers the callback for write events and switches the ECB to direct writing. The switch has
// no effect on HRLN_HTTP_WriteRemote while a buffered bit is set, see InAsyncMode.
HRESULT32 HRLN_HTTP_WriteRemoteAsync(HRLN_CONNID a_pConnId, HRLN_PFN_ECB_CB a_pfnCallback, void* a_pvCookie)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_DATA_SENT);
    ECB* pECB = a_pConnId->pECB;
    HRLN_GUARD_PTR(MODULE_HTTPCORE, pECB);
    if (HRLN_IS_ERROR(pECB->unError)) {
        HRLN_FAIL(HRLN_LVL_INFO, pECB->unError, " Failed: Server reports error.\n");
    }
    HRLN_ECB_NoteWriteActivity(a_pConnId);
    a_pConnId->tWrite.pfnCallback = reinterpret_cast<void*>(a_pfnCallback);
    a_pConnId->tWrite.unCookie = reinterpret_cast<uintptr_t>(a_pvCookie);
    // Null ends the notification only: the asynchronous mode itself is not switched off.
    if (a_pfnCallback == nullptr) {
        return HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_WRITE, 0);
    }
    pECB->unStateBits |= HRLN_ECB_ASYNC_MODE;
    return HRLN_CIB_EnableWriteEvents(a_pConnId);
}

// A buffered write without data: it queues just the head, or nothing if that was already written.
// As HRLN_HTTP_WriteRemoteEx does the work, it is refused in asynchronous mode.
HRESULT32 HRLN_HTTP_SendHeaders(HRLN_CONNID a_pConnId)
{
    uint32_t unBytes = 0;
    const HRESULT32 result = HRLN_HTTP_WriteRemoteEx(a_pConnId, nullptr, &unBytes, nullptr, nullptr, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Sending headers failed\n");
    }
    return result;
}

// Appends the final chunk to the buffered stream (used by the close).
HRESULT32 HRLN_HTTP_AppendFinalChunk(ECB* a_pECB, HRLN_STRARG a_strExtension)
{
    // The final chunk must stand behind all bytes still waiting. Nothing is sent here; that is
    // left to the next run of HRLN_HTTP_WriteRemoteEx_CB.
    Stream().SetPos(&a_pECB->tResponseStream, Stream().GetLength(&a_pECB->tResponseStream));
    return AppendPreamble(a_pECB, 0, true, a_strExtension);
}
