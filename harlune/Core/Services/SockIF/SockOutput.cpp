// The output of the socket layer's entries: an accepted connection's queue
// of pieces (kept bytes, then at most one file piece) and the one drain that
// sends it, and the lingering close that lets the last answer reach the peer.
#include <algorithm>
#include <cstring>

#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/SockIF/SockIFInternal.h"

namespace {

constexpr HRESULT32 SL_OK = HRLN_RESULT(ST_OK, MODULE_SSL);
constexpr HRESULT32 SL_DEFECT = HRLN_RESULT(ST_FAILED, MODULE_SSL);

// The serving task never waits for one peer. What the socket does not take now
// waits in the entry's block and leaves as the socket becomes writable; sends
// made while a round delivers wait there too and leave together at its end.
// On a TLS connection the block holds bytes not yet encrypted: an answer's
// pieces become one record and one send, and bytes the library started on
// but could not pass on stay there for its retry, which needs them again.
// The block is the bound: its owner is told how much was taken (as a TLS
// connection's owner is), the connection is not read from while output waits
// (a client that sends without reading is not served further), and output
// that makes no progress for the send time-out ends the connection.
constexpr uint32_t kOutBytes = 16 * 1024;
// What one TLS send encrypts: four records, which leave in one send.
constexpr uint32_t kTlsBurst = 4 * kOutBytes;
// A close shuts the sending side once the output is out, then reads and drops
// what the peer still sends until it ends too, at most this long: closing with
// unread input resets the connection, and the peer would lose the last answer
// (an HTTP/2 GOAWAY, a 400) before reading it.
constexpr uint32_t kLingerMs = 2000;
constexpr int32_t kLingerReadBytes = 4096;
constexpr uint32_t kLingerReadsPerRound = 16;

uint32_t Since(uint32_t a_unNow, uint32_t a_unTick)
{
    return a_unNow - a_unTick;
}

bool IsAcceptedStream(const HRLN_SL_Entry* a_pEntry)
{
    return (a_pEntry->unState & (HRLN_SL_STATE_ACCEPTED | HRLN_SL_STATE_DATAGRAM)) == HRLN_SL_STATE_ACCEPTED;
}

bool KeepsOutput(const HRLN_SL_Entry* a_pEntry)
{
    return IsAcceptedStream(a_pEntry) && (a_pEntry->unMaskFlags & HRLN_SL_FLAG_TLS) == 0;
}

bool KeepsTlsOutput(const HRLN_SL_Entry* a_pEntry)
{
    return IsAcceptedStream(a_pEntry) && HRLN_SL_IsTlsWithBlock(a_pEntry);
}

// The TLS library holds records the socket did not take whole.
bool TlsRecordsWait(const HRLN_SL_Entry* a_pEntry)
{
    const uint16_t unBoth = HRLN_SL_FLAG_TLS | HRLN_SL_FLAG_ASYNC_SEND;
    return (a_pEntry->unMaskFlags & unBoth) == unBoth;
}

// Puts bytes behind the waiting output; false without room or memory.
bool AppendOut(HRLN_SL_Entry* a_pEntry, const void* a_pData, uint32_t a_unLength)
{
    if (HRLN_SL_OutBytes(a_pEntry) + a_unLength > kOutBytes) {
        return false;
    }
    if (a_pEntry->pOut == nullptr) {
        const HRLN_MEM_IF* pMem = HRLN_SL_g_pMCB != nullptr ? HRLN_SL_g_pMCB->pMem : nullptr;
        a_pEntry->pOut = static_cast<char*>(pMem != nullptr ? pMem->New(kOutBytes) : nullptr);
        if (a_pEntry->pOut == nullptr) {
            return false;
        }
    } else if (a_pEntry->unOutEnd + a_unLength > kOutBytes) {
        std::memmove(a_pEntry->pOut, a_pEntry->pOut + a_pEntry->unOutStart, HRLN_SL_OutBytes(a_pEntry));
        a_pEntry->unOutEnd -= a_pEntry->unOutStart;
        a_pEntry->unOutStart = 0;
    }
    std::memcpy(a_pEntry->pOut + a_pEntry->unOutEnd, a_pData, a_unLength);
    a_pEntry->unOutEnd += a_unLength;
    return true;
}

// The socket failed or the peer took nothing for too long: what waits is
// dropped and the socket shut, so the owner meets the end at its next read or
// write and nothing later reaches the peer after the gap.
void FailOut(HRLN_SL_Entry* a_pEntry, HRESULT32 a_result)
{
    HRLN_LOG(HRLN_LVL_INFO, MODULE_SSL, "Output of entry %u not taken (%08X): connection ended\n",
             static_cast<unsigned>(a_pEntry - a_pEntry->pList->pEntries), static_cast<unsigned>(a_result));
    a_pEntry->byOut |= HRLN_SL_OUT_FAILED;
    HRLN_SL_FreeOut(a_pEntry);  // a linger keeps its clock: its next step ends it
    HRLNP_SocketClose(a_pEntry->hRaw);
}

// Encrypts in bursts until the library takes no more. It takes whole records
// of a burst (a record's worth is what the block holds) and leaves the first
// it could not send with the library, which wants it offered again, kept by
// the caller; false when the connection failed.
bool SendNowTls(HRLN_SL_Entry* a_pEntry, const char* a_pData, uint32_t a_unLength, uint32_t* a_punSent)
{
    *a_punSent = 0;
    while (*a_punSent < a_unLength) {
        const uint32_t unPiece = std::min(a_unLength - *a_punSent, kTlsBurst);
        ++a_pEntry->byNesting;
        const int32_t n = HRLN_SOCKIF_g_pSSL->Send(a_pEntry->pTlsBlock, a_pData + *a_punSent, static_cast<int32_t>(unPiece));
        --a_pEntry->byNesting;
        if (n < 0) {
            FailOut(a_pEntry, HRLN_SL_ToLayer(HRLNP_GetSocketError(a_pEntry->hRaw)));
            return false;
        }
        *a_punSent += static_cast<uint32_t>(n);
        if (static_cast<uint32_t>(n) < unPiece) {
            break;
        }
    }
    return true;
}

// Non-blocking send of the pieces in order, as far as the socket takes them
// now: one gather send on a plain connection; false when it failed.
bool SendNow(HRLN_SL_Entry* a_pEntry, const HRLN_IOVEC* a_pVec, uint32_t a_unCount, uint32_t* a_punSent)
{
    *a_punSent = 0;
    if (HRLN_SL_IsTlsWithBlock(a_pEntry)) {
        for (uint32_t i = 0; i < a_unCount; ++i) {
            uint32_t unSent = 0;
            const uint32_t unPiece = static_cast<uint32_t>(a_pVec[i].nLength);
            if (!SendNowTls(a_pEntry, static_cast<const char*>(a_pVec[i].pData), unPiece, &unSent)) {
                return false;
            }
            *a_punSent += unSent;
            if (unSent < unPiece) {
                break;
            }
        }
        return true;
    }
    HRESULT32 result = SL_OK;
    const int32_t nSent = HRLNP_SocketSendGather(a_pEntry->hRaw, a_pVec, a_unCount, &result);
    *a_punSent = nSent > 0 ? static_cast<uint32_t>(nSent) : 0;
    if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_WOULD_BLOCK)) {
        FailOut(a_pEntry, result);
        return false;
    }
    return true;
}

// What the socket takes now of the owner's file piece; false when it failed.
bool SendFilePiece(HRLN_SL_Entry* a_pEntry, HRLN_SL_FilePiece* a_pFile)
{
    HRESULT32 result = SL_OK;
    const int32_t nCount = static_cast<int32_t>(std::min<uint32_t>(a_pFile->unLeft, INT32_MAX));
    const int32_t nSent = HRLNP_SocketSendFile(a_pEntry->hRaw, a_pFile->nFd, a_pFile->pllOffset, nCount, &result);
    a_pFile->unLeft -= nSent > 0 ? static_cast<uint32_t>(nSent) : 0;
    if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_WOULD_BLOCK)) {
        FailOut(a_pEntry, result);
        return false;
    }
    a_pFile->bEnded = HRLN_IS_SUCCESS(result) && nSent < nCount;
    return true;
}

// A send of an accepted connection: held while a round delivers, else
// drained behind what waits, the rest kept up to the bound.
HRESULT32 SendOrKeep(HRLN_SL_Entry* a_pEntry, const void* a_pBuffer, uint32_t a_unLength, int32_t& a_nSent)
{
    if ((a_pEntry->byOut & HRLN_SL_OUT_FAILED) != 0) {
        return HRLN_RESULT(ST_SOCK_SHUT_DOWN, MODULE_SSL);
    }
    // Bytes after a file piece: its owner gave up the rest of it (it sends
    // nothing else before the piece is out), so they do not wait behind it.
    a_pEntry->unFileLeft = 0;
    const auto* pData = static_cast<const char*>(a_pBuffer);
    if (a_pEntry->pList->bDelivering && AppendOut(a_pEntry, pData, a_unLength)) {
        a_pEntry->unState |= HRLN_SL_STATE_SEND_HELD;
        a_nSent = static_cast<int32_t>(a_unLength);
        return SL_OK;
    }
    uint32_t unSent = 0;
    HRLN_SL_DrainOut(a_pEntry, pData, a_unLength, &unSent);
    if ((a_pEntry->byOut & HRLN_SL_OUT_FAILED) != 0) {
        return HRLN_RESULT(ST_SOCK_SHUT_DOWN, MODULE_SSL);
    }
    const uint32_t unRoom = kOutBytes - HRLN_SL_OutBytes(a_pEntry);
    const uint32_t unKeep = a_unLength - unSent < unRoom ? a_unLength - unSent : unRoom;
    if (unKeep != 0 && AppendOut(a_pEntry, pData + unSent, unKeep)) {
        unSent += unKeep;
        HRLN_SL_OutputWaits(a_pEntry, false);
    }
    a_nSent = static_cast<int32_t>(unSent);
    return SL_OK;
}

// The peer said it is done and nothing waits on either side: closing now
// resets nothing, and the linger's extra round is saved (a request that asked
// for the close, its answer out). The socket is looked at unless the owner's
// receive since the last select took all it had.
bool NothingToLingerFor(HRLN_SL_Entry* a_pEntry)
{
    if ((a_pEntry->byOut & HRLN_SL_OUT_PEER_DONE) == 0 || HRLN_SL_OutBytes(a_pEntry) != 0 || HRLN_SL_HeldBytes(a_pEntry) != 0) {
        return false;
    }
    char chPeek = 0;
    const bool bEmptied = a_pEntry->unEmptiedAt != 0 && a_pEntry->unEmptiedAt == a_pEntry->pList->unSelects + 1;
    if (!bEmptied && HRLNP_SocketRecv(a_pEntry->hRaw, &chPeek, 1, HRLN_MSG_PEEK) > 0) {
        // It did send more: the linger waits for its end without a second look.
        a_pEntry->byOut &= ~HRLN_SL_OUT_PEER_DONE;
        return false;
    }
    // Nothing unread, or the peer's end: the close sends our end as a shutdown
    // would, and one system call less per connection.
    a_pEntry->byOut |= HRLN_SL_OUT_CLOSE_ONLY;
    return true;
}

// One step of a lingering close: the output, then the shut sending side, then
// what the peer still sends, read and dropped until it ends or time runs out.
// The socket is read once select reports it readable (bytes or the peer's
// end), not at every round while the peer has not answered our end yet.
void Linger(HRLN_SL_Entry* a_pEntry, uint32_t a_unNow)
{
    if ((a_pEntry->byOut & HRLN_SL_OUT_FAILED) != 0) {
        // A send failed since the close (the peer reset): nothing is left to wait for.
        HRLN_SL_FinishLinger(a_pEntry);
        return;
    }
    if (HRLN_SL_OutBytes(a_pEntry) != 0) {
        HRLN_SL_DrainOut(a_pEntry);
        if ((a_pEntry->byOut & HRLN_SL_OUT_FAILED) != 0 ||
            (HRLN_SL_OutBytes(a_pEntry) != 0 && Since(a_unNow, a_pEntry->unOutSince) >= HRLNP_SendTimeout())) {
            HRLN_SL_FinishLinger(a_pEntry);
        }
        return;
    }
    if ((a_pEntry->byOut & HRLN_SL_OUT_SEND_SHUT) == 0) {
        if (NothingToLingerFor(a_pEntry)) {
            HRLN_SL_FinishLinger(a_pEntry);
            return;
        }
        a_pEntry->byOut |= HRLN_SL_OUT_SEND_SHUT;
        a_pEntry->unOutSince = a_unNow;
        if (HRLN_IS_ERROR(HRLNP_SocketShutdownSend(a_pEntry->hRaw))) {
            HRLN_SL_FinishLinger(a_pEntry);
        }
        return;
    }
    if ((a_pEntry->byOut & HRLN_SL_OUT_READABLE) == 0) {
        if (Since(a_unNow, a_pEntry->unOutSince) >= kLingerMs) {
            HRLN_SL_FinishLinger(a_pEntry);
        }
        return;
    }
    a_pEntry->byOut &= ~HRLN_SL_OUT_READABLE;
    char achDrop[kLingerReadBytes];
    for (uint32_t i = 0; i < kLingerReadsPerRound; ++i) {
        const int32_t n = HRLNP_SocketRecv(a_pEntry->hRaw, achDrop, kLingerReadBytes, 0);
        if (n < 0 && HRLN_HAS_STATUS(HRLNP_GetSocketError(a_pEntry->hRaw), ST_WOULD_BLOCK)) {
            break;
        }
        if (n <= 0) {
            HRLN_SL_FinishLinger(a_pEntry);
            return;
        }
    }
    if (Since(a_unNow, a_pEntry->unOutSince) >= kLingerMs) {
        HRLN_SL_FinishLinger(a_pEntry);
    }
}

// Whether a close may linger: a connection's end whose peer may still send or
// read, while the server is not stopping.
bool MayLinger(HRLN_SL_Entry* a_pEntry)
{
    return KeepsOutput(a_pEntry) && a_pEntry->hRaw != HRLN_SOCK_INVALID_SOCKET && !HRLN_SL_Stopping(a_pEntry->pList) &&
           (a_pEntry->byOut & HRLN_SL_OUT_FAILED) == 0 &&
           (HRLN_SL_OutBytes(a_pEntry) != 0 || (a_pEntry->unState & HRLN_SL_STATE_END_REPORTED) == 0) &&
           !NothingToLingerFor(a_pEntry);
}

// The owner is gone, and with it its file piece's descriptor; the entry
// keeps its socket until the linger is over.
void StartLinger(HRLN_SL_Entry* a_pEntry)
{
    HRLN_SL_FreeHeld(a_pEntry);
    a_pEntry->unFileLeft = 0;
    a_pEntry->pfnSockCB = nullptr;
    a_pEntry->pCookie = nullptr;
    a_pEntry->unMaskFlags = 0;
    HRLN_SL_SetActive(a_pEntry, 0);
    a_pEntry->unState &= ~((HRLN_SL_EVENT_BITS << HRLN_SL_PENDING_SHIFT) | HRLN_SL_STATE_CLOSE_REQUESTED);
    a_pEntry->byOut |= HRLN_SL_OUT_LINGER;
    a_pEntry->unOutSince = HRLN_SL_Tick();
}

}  // namespace

uint32_t HRLN_SL_Tick()
{
    const uint32_t unNow = HRLNP_TIME_GetTickCount();
    return unNow != 0 ? unNow : 1;  // 0 means "not waiting"
}

void HRLN_SL_OutputWaits(HRLN_SL_Entry* a_pEntry, bool a_bMoved)
{
    if (a_bMoved || a_pEntry->unOutSince == 0) {
        a_pEntry->unOutSince = HRLN_SL_Tick();
    }
}

void HRLN_SL_OutputIdle(HRLN_SL_Entry* a_pEntry)
{
    a_pEntry->unOutSince = 0;
}

bool HRLN_SL_OutWaits(const HRLN_SL_Entry* a_pEntry)
{
    return HRLN_SL_OutBytes(a_pEntry) != 0 || a_pEntry->unFileLeft != 0 || TlsRecordsWait(a_pEntry);
}

void HRLN_SL_FreeOut(HRLN_SL_Entry* a_pEntry)
{
    HRLN_SL_WipeAndFree(a_pEntry->pOut, a_pEntry->unOutStart, a_pEntry->unOutEnd);
    a_pEntry->unFileLeft = 0;
    a_pEntry->unState &= ~HRLN_SL_STATE_SEND_HELD;
    if (!HRLN_SL_Lingering(a_pEntry)) {
        HRLN_SL_OutputIdle(a_pEntry);
    }
}

// The linger is over: the socket closes, the entry is free.
void HRLN_SL_FinishLinger(HRLN_SL_Entry* a_pEntry)
{
    const HRLN_SOCKET hRaw = a_pEntry->hRaw;
    const bool bNoShutdown = (a_pEntry->byOut & (HRLN_SL_OUT_SEND_SHUT | HRLN_SL_OUT_CLOSE_ONLY)) != 0;
    HRLN_SL_ReleaseEntry(a_pEntry);
    if (hRaw != HRLN_SOCK_INVALID_SOCKET) {
        (bNoShutdown ? HRLNP_SocketCloseShut : SOCK_SocketClose)(hRaw);
    }
}

bool HRLN_SL_LingerOnClose(HRLN_SL_Entry* a_pEntry)
{
    if (!MayLinger(a_pEntry)) {
        return false;
    }
    StartLinger(a_pEntry);
    return true;
}

HRESULT32 HRLN_SL_ShutDown(HRLN_SL_Entry* a_pEntry)
{
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    // A drop: what the peer did not take yet is not waited for.
    if (KeepsOutput(a_pEntry)) {
        HRLN_SL_DrainOut(a_pEntry);
        HRLN_SL_FreeOut(a_pEntry);
        a_pEntry->byOut |= HRLN_SL_OUT_FAILED;
    }
    return HRLN_SL_ToLayer(HRLNP_SocketClose(a_pEntry->hRaw));
}

HRESULT32 HRLN_SL_SocketSend(HRLN_SL_Entry* a_pEntry, const void* a_pBuffer, int32_t a_nLength, int32_t* a_pnSent,
                             uint32_t a_unWaitMs)
{
    int32_t nDummy = 0;
    int32_t& nSent = a_pnSent != nullptr ? *a_pnSent : nDummy;
    nSent = 0;
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    if (a_pEntry->pList == nullptr) {
        return SL_DEFECT;
    }
    if ((a_pEntry->unMaskFlags & HRLN_SL_FLAG_CLOSE_DEFERRED) != 0) {
        return SL_OK;
    }
    if (KeepsOutput(a_pEntry) || KeepsTlsOutput(a_pEntry)) {
        return a_nLength > 0 ? SendOrKeep(a_pEntry, a_pBuffer, static_cast<uint32_t>(a_nLength), nSent) : SL_OK;
    }
    if (HRLN_SL_IsTlsWithBlock(a_pEntry)) {
        ++a_pEntry->byNesting;
        const int32_t n = HRLN_SOCKIF_g_pSSL->Send(a_pEntry->pTlsBlock, a_pBuffer, a_nLength);
        --a_pEntry->byNesting;
        if (n < 0) {
            return HRLN_SL_ToLayer(HRLNP_GetSocketError(a_pEntry->hRaw));
        }
        nSent = n;
        return SL_OK;
    }
    HRESULT32 result = SL_OK;
    nSent = HRLNP_SocketSendWait(a_pEntry->hRaw, a_pBuffer, a_nLength, a_unWaitMs, &result);
    return HRLN_SL_ToLayer(result);
}

HRESULT32 HRLN_SL_SocketSendFile(HRLN_SL_Entry* a_pEntry, int32_t a_nFd, int64_t* a_pllOffset, uint32_t a_unCount,
                                 int32_t* a_pnSent)
{
    *a_pnSent = 0;
    const HRESULT32 checked = HRLN_SL_CheckEntry(a_pEntry);
    if (HRLN_IS_ERROR(checked)) {
        return checked;
    }
    if (a_pEntry->pList == nullptr || !KeepsOutput(a_pEntry)) {
        return HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_SSL);
    }
    if ((a_pEntry->unMaskFlags & HRLN_SL_FLAG_CLOSE_DEFERRED) != 0) {
        return SL_OK;
    }
    if ((a_pEntry->byOut & HRLN_SL_OUT_FAILED) != 0) {
        return HRLN_RESULT(ST_SOCK_SHUT_DOWN, MODULE_SSL);
    }
    // The answer's head, held for the round's end, goes first, then the file.
    HRLN_SL_FilePiece piece{a_nFd, a_pllOffset, a_unCount, false};
    HRLN_SL_DrainOut(a_pEntry, nullptr, 0, nullptr, &piece);
    *a_pnSent = static_cast<int32_t>(a_unCount - piece.unLeft);
    if ((a_pEntry->byOut & HRLN_SL_OUT_FAILED) != 0) {
        return HRLN_RESULT(ST_SOCK_SHUT_DOWN, MODULE_SSL);
    }
    return piece.bEnded ? HRLN_RESULT(ST_TRUNCATED, MODULE_SSL) : SL_OK;
}

void HRLN_SL_BeginDelivery(HRLN_SL_List* a_pList)
{
    a_pList->bDelivering = true;
}

void HRLN_SL_EndDelivery(HRLN_SL_List* a_pList)
{
    a_pList->bDelivering = false;
    for (uint32_t i = 0; i < a_pList->unCount; ++i) {
        HRLN_SL_Entry* pEntry = &a_pList->pEntries[i];
        if ((pEntry->unState & HRLN_SL_STATE_SEND_HELD) != 0 && HRLN_SL_DrainOut(pEntry) && HRLN_SL_Lingering(pEntry) &&
            NothingToLingerFor(pEntry)) {
            HRLN_SL_FinishLinger(pEntry);  // the answer held for the round was the last thing to wait for
        }
    }
}

bool HRLN_SL_DrainOut(HRLN_SL_Entry* a_pEntry, const void* a_pNew, uint32_t a_unNew, uint32_t* a_punNewSent,
                      HRLN_SL_FilePiece* a_pFile)
{
    a_pEntry->unState &= ~HRLN_SL_STATE_SEND_HELD;
    const uint32_t unKept = HRLN_SL_OutBytes(a_pEntry);
    HRLN_IOVEC aVec[2];
    uint32_t unPieces = 0;
    if (unKept != 0) {
        aVec[unPieces++] = HRLN_IOVEC{a_pEntry->pOut + a_pEntry->unOutStart, static_cast<int32_t>(unKept)};
    }
    if (a_unNew != 0) {
        aVec[unPieces++] = HRLN_IOVEC{a_pNew, static_cast<int32_t>(a_unNew)};
    }
    if (a_pFile != nullptr) {
        a_pEntry->unFileLeft = a_pFile->unLeft;
    }
    uint32_t unSent = 0;
    if (unPieces != 0 && !SendNow(a_pEntry, aVec, unPieces, &unSent)) {
        return false;
    }
    const uint32_t unFromKept = std::min(unSent, unKept);
    a_pEntry->unOutStart += unFromKept;
    if (a_punNewSent != nullptr) {
        *a_punNewSent = unSent - unFromKept;
    }
    if (unKept != 0 && unFromKept == unKept) {
        HRLN_SL_WipeAndFree(a_pEntry->pOut, a_pEntry->unOutStart, a_pEntry->unOutEnd);
    }
    const uint32_t unFileBefore = a_pEntry->unFileLeft;
    if (a_pFile != nullptr && unSent == unKept + a_unNew && a_pFile->unLeft != 0) {
        if (!SendFilePiece(a_pEntry, a_pFile)) {
            return false;
        }
        a_pEntry->unFileLeft = a_pFile->bEnded ? 0 : a_pFile->unLeft;
    }
    if (HRLN_SL_OutWaits(a_pEntry)) {
        HRLN_SL_OutputWaits(a_pEntry, unSent != 0 || a_pEntry->unFileLeft != unFileBefore);
    } else if (!HRLN_SL_Lingering(a_pEntry)) {
        HRLN_SL_OutputIdle(a_pEntry);
    }
    return HRLN_SL_OutBytes(a_pEntry) == 0;
}

uint32_t HRLN_SL_TendOutput(HRLN_SL_List* a_pList)
{
    uint32_t unDue = UINT32_MAX;
    uint32_t unNow = 0;
    const uint32_t unTimeout = HRLNP_SendTimeout();
    for (uint32_t i = 0; i < a_pList->unCount; ++i) {
        HRLN_SL_Entry* pEntry = &a_pList->pEntries[i];
        if ((pEntry->unState & HRLN_SL_STATE_USED) == 0 || pEntry->unOutSince == 0 || pEntry->hRaw == HRLN_SOCK_INVALID_SOCKET) {
            continue;
        }
        unNow = unNow != 0 ? unNow : HRLN_SL_Tick();
        if (HRLN_SL_Lingering(pEntry)) {
            Linger(pEntry, unNow);
            if (HRLN_SL_Lingering(pEntry)) {
                const uint32_t unLimit = HRLN_SL_OutBytes(pEntry) != 0 ? unTimeout : kLingerMs;
                const uint32_t unWaited = Since(unNow, pEntry->unOutSince);
                unDue = std::min(unDue, unWaited < unLimit ? unLimit - unWaited : 0);
            }
            continue;
        }
        if (!HRLN_SL_OutWaits(pEntry) || (pEntry->byOut & HRLN_SL_OUT_FAILED) != 0) {
            continue;
        }
        const uint32_t unWaited = Since(unNow, pEntry->unOutSince);
        if (unWaited < unTimeout) {
            unDue = std::min(unDue, unTimeout - unWaited);
        } else if (TlsRecordsWait(pEntry)) {
            // The TLS service meets the shut socket at its next write and ends the connection.
            HRLN_LOG(HRLN_LVL_INFO, MODULE_SSL, "TLS output of entry %u not taken for %u ms: connection ended\n",
                     static_cast<unsigned>(i), static_cast<unsigned>(unWaited));
            pEntry->byOut |= HRLN_SL_OUT_FAILED;
            HRLNP_SocketClose(pEntry->hRaw);
        } else {
            FailOut(pEntry, HRLN_RESULT(ST_SOCK_TIMED_OUT, MODULE_SSL));
        }
    }
    return unDue;
}
