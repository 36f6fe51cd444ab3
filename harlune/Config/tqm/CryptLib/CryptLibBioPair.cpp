// The socket BIO of one TLS connection: the library reads and writes the raw
// socket of the platform port through it, with no buffer of ours in between.
// Records go straight to the socket; only what the socket does not take now is
// kept (its own buffer, which exists while it holds bytes) and leaves on the
// next flush. While the TLS service holds the records (a burst of a large
// answer, a handshake flight and its tickets) they wait there, up to a bound,
// to leave in one send at its flush. The library reads ahead: a receive
// fills its record buffer with what the socket has, so a request costs one
// receive and no copy of ours. Bytes beyond a smaller request are kept the
// same way as output, until it asks for them.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"
#include "harlune/Config/tqm/HrlnpSocket.h"
#include "harlune/Core/HarluneCore/Mem.h"

static_assert(std::is_same_v<HRLN_RAW_SOCKET, HRLN_SOCKET>, "the BIO keeps the port's socket");

namespace {

constexpr HRESULT32 FLUSH_ALL_SENT = HRLN_RESULT(ST_HANDLED, MODULE_PORT);
constexpr HRESULT32 FLUSH_BYTES_LEFT = HRLN_RESULT(ST_CALL_AGAIN, MODULE_PORT);
constexpr HRESULT32 FLUSH_SOCKET_FAILED = HRLN_RESULT(ST_WRONG_STATE, MODULE_PORT);

// One receive fetches at least this much (a whole record and its header)
// when the library asks for less (the rest of a record it has in part).
constexpr int kReadAhead = 16384 + 2048;
// A request this large (its record buffer) is received into directly.
constexpr int kWholeRecord = 5 + 16384 + 256;
// Output kept for a slow peer grows up to about one record (and the alerts
// behind it, a close_notify); beyond, the library holds its next record and
// its caller learns that the peer does not read.
constexpr uint32_t kKeptOutBound = 17 * 1024;
// Records held for one send: four full ones and what a flight adds.
constexpr uint32_t kHeldOutBound = 4 * (16384 + 256);

BIO_METHOD* HRLN_CRYPTLIB_g_pSocketMethod = nullptr;

void FreeKept(HRLN_KEPT_BYTES* a_pKept)
{
    HRLN_CRYPTLIB_Mem()->Free(a_pKept->pbyData);
    *a_pKept = HRLN_KEPT_BYTES{};
}

uint32_t KeptBytes(const HRLN_KEPT_BYTES& a_kept)
{
    return a_kept.unEnd - a_kept.unStart;
}

// Keeps a_unLength more bytes behind those kept; false without memory. A
// buffer too small is replaced by one of at least a_unRoom bytes: what a
// slow socket leaves is kept at its size, a burst gets room for its records.
bool Keep(HRLN_KEPT_BYTES* a_pKept, const void* a_pvData, uint32_t a_unLength, uint32_t a_unRoom = 0)
{
    if (a_pKept->unEnd + a_unLength > a_pKept->unCapacity) {
        const uint32_t unKept = KeptBytes(*a_pKept);
        const uint32_t unCapacity = std::max(unKept + a_unLength, a_unRoom);
        auto* pbyData = static_cast<uint8_t*>(HRLN_CRYPTLIB_Mem()->New(unCapacity));
        if (pbyData == nullptr) {
            return false;
        }
        if (unKept != 0) {
            std::memcpy(pbyData, a_pKept->pbyData + a_pKept->unStart, unKept);
        }
        FreeKept(a_pKept);
        *a_pKept = HRLN_KEPT_BYTES{pbyData, 0, unKept, unCapacity};
    }
    std::memcpy(a_pKept->pbyData + a_pKept->unEnd, a_pvData, a_unLength);
    a_pKept->unEnd += a_unLength;
    return true;
}

void SocketFailed(BioPair* a_pPair, HRESULT32 a_result)
{
    const HRLN_HTTP_STATUS shown = HRLN_StatusToHttp(HRLN_STATUS(a_result));
    HRLN_LOG(HRLN_LVL_FILE, MODULE_PORT, "SENDING FAILED BUT DOES NOT INDICATE BLOCKING: %d/%d\n", static_cast<int>(shown.unCode),
             static_cast<int>(shown.unSubCode));
    a_pPair->bFailed = true;
    FreeKept(&a_pPair->out);
    a_pPair->unPending = 0;
}

// As much as the socket takes now, without waiting; -1 when it failed.
int32_t SendNow(BioPair* a_pPair, const void* a_pvData, uint32_t a_unLength)
{
    HRESULT32 result = CRYPT_OK;
    const int32_t nSent = HRLNP_SocketSendWait(a_pPair->hRawSocket, a_pvData, static_cast<int32_t>(a_unLength), 0, &result);
    if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_WOULD_BLOCK)) {
        SocketFailed(a_pPair, result);
        return -1;
    }
    return nSent > 0 ? nSent : 0;
}

// The kept output to the socket, as far as it takes it; false when it failed.
bool SendKept(BioPair* a_pPair)
{
    HRLN_KEPT_BYTES& out = a_pPair->out;
    if (KeptBytes(out) == 0) {
        return !a_pPair->bFailed;
    }
    const int32_t nSent = SendNow(a_pPair, out.pbyData + out.unStart, KeptBytes(out));
    if (nSent < 0) {
        return false;
    }
    out.unStart += static_cast<uint32_t>(nSent);
    if (KeptBytes(out) == 0) {
        FreeKept(&out);
    }
    a_pPair->unPending = KeptBytes(out);
    return true;
}

// A record (or a handshake flight) goes to the socket at once. Output kept
// from before goes first; while some of it stays, the record is kept behind
// it up to the bound, else the library is asked to retry.
int SocketWrite(BIO* a_pBio, const char* a_pData, int a_nLength)
{
    BIO_clear_retry_flags(a_pBio);
    auto* pPair = static_cast<BioPair*>(BIO_get_data(a_pBio));
    if (pPair == nullptr || pPair->bFailed) {
        return -1;
    }
    if (a_nLength <= 0) {
        return 0;
    }
    const auto unLength = static_cast<uint32_t>(a_nLength);
    if (pPair->unHold != 0) {
        // Past the bound what is held leaves now, and the record is held
        // behind what the socket did not take, within the bound.
        if (KeptBytes(pPair->out) + unLength > kHeldOutBound && !SendKept(pPair)) {
            return -1;
        }
        const uint32_t unHeld = KeptBytes(pPair->out) + unLength;
        if (unHeld > kHeldOutBound || !Keep(&pPair->out, a_pData, unLength, std::min(4 * unHeld, kHeldOutBound))) {
            BIO_set_retry_write(a_pBio);
            return -1;
        }
        pPair->unPending = KeptBytes(pPair->out);
        return a_nLength;
    }
    if (!SendKept(pPair)) {
        return -1;
    }
    if (pPair->unPending != 0) {
        if (pPair->unPending + static_cast<uint32_t>(a_nLength) > kKeptOutBound ||
            !Keep(&pPair->out, a_pData, static_cast<uint32_t>(a_nLength))) {
            BIO_set_retry_write(a_pBio);
            return -1;
        }
        pPair->unPending = KeptBytes(pPair->out);
        return a_nLength;
    }
    const int32_t nSent = SendNow(pPair, a_pData, static_cast<uint32_t>(a_nLength));
    if (nSent < 0) {
        return -1;
    }
    if (nSent < a_nLength && !Keep(&pPair->out, a_pData + nSent, static_cast<uint32_t>(a_nLength - nSent))) {
        if (nSent > 0) {
            return nSent;  // the library offers the rest again
        }
        BIO_set_retry_write(a_pBio);
        return -1;
    }
    pPair->unPending = KeptBytes(pPair->out);
    return a_nLength;
}

// Kept input first; else one receive of what the socket has. A socket that
// would block, or one the last receive emptied, asks the library to retry on
// the next readable event (a handshake's flight leaves, then the library reads
// again: the peer cannot have answered yet); the peer's end or a failure fails
// the read (no retry), so the TLS service sees it without the select loop
// looking first.
int SocketRead(BIO* a_pBio, char* a_pBuffer, int a_nSize)
{
    BIO_clear_retry_flags(a_pBio);
    auto* pPair = static_cast<BioPair*>(BIO_get_data(a_pBio));
    if (pPair == nullptr) {
        return -1;
    }
    if (a_nSize <= 0) {
        return 0;
    }
    HRLN_KEPT_BYTES& in = pPair->in;
    if (KeptBytes(in) != 0) {
        const uint32_t unCopy = std::min(KeptBytes(in), static_cast<uint32_t>(a_nSize));
        std::memcpy(a_pBuffer, in.pbyData + in.unStart, unCopy);
        in.unStart += unCopy;
        if (KeptBytes(in) == 0) {
            FreeKept(&in);
        }
        return static_cast<int>(unCopy);
    }
    if (pPair->bDrained) {
        BIO_set_retry_read(a_pBio);
        return -1;
    }
    char achAhead[kReadAhead];
    const bool bAhead = a_nSize < kWholeRecord;
    const int32_t nAsked = bAhead ? kReadAhead : a_nSize;
    const int32_t nReceived = HRLNP_SocketRecv(pPair->hRawSocket, bAhead ? achAhead : a_pBuffer, nAsked, 0);
    if (nReceived < 0 && HRLN_HAS_STATUS(HRLNP_GetSocketError(pPair->hRawSocket), ST_WOULD_BLOCK)) {
        BIO_set_retry_read(a_pBio);
        return -1;
    }
    if (nReceived <= 0) {
        return -1;
    }
    pPair->bDrained = nReceived < nAsked;
    if (!bAhead || nReceived <= a_nSize) {
        if (bAhead) {
            std::memcpy(a_pBuffer, achAhead, static_cast<size_t>(nReceived));
        }
        return nReceived;
    }
    if (!Keep(&in, achAhead + a_nSize, static_cast<uint32_t>(nReceived - a_nSize))) {
        // The bytes are gone from the socket: without memory the connection cannot go on.
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "TLS input read ahead could not be kept: no memory\n");
        return -1;
    }
    std::memcpy(a_pBuffer, achAhead, static_cast<size_t>(a_nSize));
    return a_nSize;
}

long SocketCtrl(BIO* a_pBio, int a_nCommand, long /*a_lArg*/, void* /*a_pvArg*/)
{
    auto* pPair = static_cast<BioPair*>(BIO_get_data(a_pBio));
    switch (a_nCommand) {
    case BIO_CTRL_FLUSH:
        // The handshake flushes its flights: what the socket does not take now
        // stays kept and leaves on a write event. Held records wait for the
        // holder's flush.
        if (pPair != nullptr && pPair->unHold == 0) {
            SendKept(pPair);
        }
        return 1;
    case BIO_CTRL_PENDING:
        // Input not decrypted yet: ours, or some in the library's read-ahead.
        if (pPair == nullptr) {
            return 0;
        }
        return static_cast<long>(KeptBytes(pPair->in)) + (pPair->pSSL != nullptr && SSL_has_pending(pPair->pSSL) != 0 ? 1 : 0);
    case BIO_CTRL_WPENDING:
        return pPair != nullptr ? static_cast<long>(KeptBytes(pPair->out)) : 0;
    case BIO_CTRL_DUP:
        return 1;
    default:
        return 0;
    }
}

int SocketCreate(BIO* a_pBio)
{
    BIO_set_data(a_pBio, nullptr);
    BIO_set_init(a_pBio, 1);
    return 1;
}

const BIO_METHOD* SocketMethod()
{
    if (HRLN_CRYPTLIB_g_pSocketMethod == nullptr) {
        BIO_METHOD* pMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "HRLN socket");
        if (pMethod == nullptr || BIO_meth_set_write(pMethod, SocketWrite) == 0 || BIO_meth_set_read(pMethod, SocketRead) == 0 ||
            BIO_meth_set_ctrl(pMethod, SocketCtrl) == 0 || BIO_meth_set_create(pMethod, SocketCreate) == 0) {
            BIO_meth_free(pMethod);
            return nullptr;
        }
        HRLN_CRYPTLIB_g_pSocketMethod = pMethod;
    }
    return HRLN_CRYPTLIB_g_pSocketMethod;
}

}  // namespace

void HRLN_CRYPTLIB_FreeSocketBioMethod()
{
    BIO_meth_free(HRLN_CRYPTLIB_g_pSocketMethod);
    HRLN_CRYPTLIB_g_pSocketMethod = nullptr;
}

HRESULT32 HRLN_CRYPTLIB_NewBioPair(SSL* a_pSSL, uint32_t /*a_unBufferSize*/, HRLN_RAW_SOCKET a_hRawSocket, BioPair** a_ppPair)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_ppPair);
    *a_ppPair = nullptr;
    HRLN_GUARD_PTR(MODULE_PORT, a_pSSL);
    auto* pPair = static_cast<BioPair*>(HRLN_CRYPTLIB_Mem()->NewZeroed(sizeof(BioPair)));
    if (pPair == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_PORT, "pPair");
    }
    pPair->hRawSocket = a_hRawSocket;
    pPair->pSSL = a_pSSL;
    const BIO_METHOD* pMethod = SocketMethod();
    pPair->pInternalBio = pMethod != nullptr ? BIO_new(pMethod) : nullptr;
    if (pPair->pInternalBio == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, CRYPT_NOT_AVAILABLE, "Creating the socket BIO failed\n");
        HRLN_CRYPTLIB_Mem()->Free(pPair);
        return CRYPT_NOT_AVAILABLE;
    }
    BIO_set_data(pPair->pInternalBio, pPair);
    // The SSL object owns the BIO, as its read and its write BIO.
    SSL_set_bio(a_pSSL, pPair->pInternalBio, pPair->pInternalBio);
    SSL_set_read_ahead(a_pSSL, 1);
    *a_ppPair = pPair;
    return CRYPT_OK;
}

void HRLN_CRYPTLIB_FreeBioPair(BioPair** a_ppPair)
{
    if (a_ppPair == nullptr || *a_ppPair == nullptr) {
        return;
    }
    BioPair* pPair = *a_ppPair;
    if (pPair->pInternalBio != nullptr) {
        // What the SSL object still writes (at its free) goes nowhere.
        BIO_set_data(pPair->pInternalBio, nullptr);
    }
    FreeKept(&pPair->out);
    FreeKept(&pPair->in);
    HRLN_CRYPTLIB_Mem()->Delete(reinterpret_cast<void**>(a_ppPair));
}

uint32_t HRLN_CRYPTLIB_GetPendingNetworkBytes(const BioPair* a_pPair)
{
    return a_pPair != nullptr ? a_pPair->unPending : 0;
}

HRESULT32 HRLN_CRYPTLIB_FlushNetworkBIO(BioPair* a_pPair)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pPair);
    if (!SendKept(a_pPair)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_PORT, "    !!! HRLN_CRYPTLIB_FlushNetworkBIO indicates an error!\n");
        return FLUSH_SOCKET_FAILED;
    }
    return a_pPair->unPending != 0 ? FLUSH_BYTES_LEFT : FLUSH_ALL_SENT;
}
