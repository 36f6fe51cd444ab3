// The memory BIO pair of one TLS connection and the callback that moves its
// bytes between the pair and the raw socket of the platform port. The library
// reads and writes the internal BIO; before a read the callback fills the pair
// from the socket, around a write it drains the pair to the socket.
#include <type_traits>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"
#include "harlune/Config/tqm/HrlnpSocket.h"
#include "harlune/Core/HarluneCore/Mem.h"

static_assert(std::is_same_v<HRLN_RAW_SOCKET, HRLN_SOCKET>, "the pair keeps the port's socket");

namespace {

constexpr HRESULT32 FLUSH_ALL_SENT = HRLN_RESULT(ST_HANDLED, MODULE_PORT);
constexpr HRESULT32 FLUSH_BYTES_LEFT = HRLN_RESULT(ST_CALL_AGAIN, MODULE_PORT);
constexpr HRESULT32 FLUSH_SOCKET_FAILED = HRLN_RESULT(ST_WRONG_STATE, MODULE_PORT);

// Before a read of the library: what the pair does not hold yet comes from the
// socket, as much as the pair takes (one receive for a record's header and
// body; what is read ahead stays in the pair, which the TLS service counts as
// data to read). A socket that would block leaves the library without data; it
// retries on the next readable event. The peer's end fails the read (no
// retry), so the TLS service sees it without the select loop looking first.
// A failed read returns before the pair's own read, which would clear the retry
// flags of the last one: cleared here, or the library would wait for more.
long HRLN_CRYPTLIB_FillFromSocket(BioPair* a_pPair, size_t a_unRequested)
{
    if (BIO_ctrl_wpending(a_pPair->pNetworkBio) >= a_unRequested) {
        return 1;
    }
    char* pFree = nullptr;
    const int nSpace = BIO_nwrite0(a_pPair->pNetworkBio, &pFree);
    if (nSpace <= 0) {
        return 1;
    }
    const int32_t nReceived = HRLNP_SocketRecv(a_pPair->hRawSocket, pFree, nSpace, 0);
    if (nReceived > 0) {
        BIO_nwrite(a_pPair->pNetworkBio, &pFree, nReceived);
    } else if (nReceived == 0) {
        BIO_clear_retry_flags(a_pPair->pInternalBio);
        return -1;
    } else {
        if (!HRLN_HAS_STATUS(HRLNP_GetSocketError(a_pPair->hRawSocket), ST_WOULD_BLOCK)) {
            BIO_clear_retry_flags(a_pPair->pInternalBio);
            return -1;
        }
        BIO_set_flags(a_pPair->pNetworkBio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
    }
    return 1;
}

// Around a write of the library: one readable block of the pair to the socket,
// as much of it as the socket takes now. The server's one task never waits for
// a slow peer here: what the socket did not take stays pending for the next
// flush.
long HRLN_CRYPTLIB_DrainToSocket(BioPair* a_pPair, long a_lReturn)
{
    a_pPair->unPending = static_cast<uint32_t>(BIO_ctrl_pending(a_pPair->pNetworkBio));
    if (a_pPair->unPending == 0) {
        return a_lReturn;
    }
    char* pData = nullptr;
    const int nReadable = BIO_nread0(a_pPair->pNetworkBio, &pData);
    if (nReadable <= 0) {
        return a_lReturn;
    }
    HRESULT32 result = CRYPT_OK;
    const int32_t nSent = HRLNP_SocketSendWait(a_pPair->hRawSocket, pData, nReadable, 0, &result);
    if (nSent > 0) {
        BIO_nread(a_pPair->pNetworkBio, &pData, nSent);
        a_pPair->unPending = static_cast<uint32_t>(BIO_ctrl_pending(a_pPair->pNetworkBio));
    }
    if (!HRLN_IS_ERROR(result) || HRLN_HAS_STATUS(result, ST_WOULD_BLOCK)) {
        return a_lReturn;
    }
    const HRLN_HTTP_STATUS shown = HRLN_StatusToHttp(HRLN_STATUS(result));
    HRLN_LOG(HRLN_LVL_FILE, MODULE_PORT, "SENDING FAILED BUT DOES NOT INDICATE BLOCKING: %d/%d\n",
             static_cast<int>(shown.unCode), static_cast<int>(shown.unSubCode));
    return -1;
}

long HRLN_CRYPTLIB_NetworkBIOCallback(BIO* a_pBio, int a_nOperation, const char* /*a_pArg*/, size_t a_unLength,
                                      int a_nArg, long /*a_lArg*/, int a_nReturn, size_t* /*a_punProcessed*/)
{
    auto* pPair = reinterpret_cast<BioPair*>(BIO_get_callback_arg(a_pBio));
    const long lDefault = (a_nOperation & BIO_CB_RETURN) != 0 ? a_nReturn : 1;
    if (pPair == nullptr) {
        return lDefault;
    }
    switch (a_nOperation) {
    case BIO_CB_READ:
        return a_unLength != 0 ? HRLN_CRYPTLIB_FillFromSocket(pPair, a_unLength) : lDefault;
    case BIO_CB_WRITE:
    case BIO_CB_WRITE | BIO_CB_RETURN:
        return HRLN_CRYPTLIB_DrainToSocket(pPair, lDefault);
    case BIO_CB_CTRL:
        if (a_nArg == BIO_CTRL_FLUSH) {
            HRLN_CRYPTLIB_FlushNetworkBIO(pPair);
        }
        return lDefault;
    default:
        return lDefault;
    }
}

}  // namespace

HRESULT32 HRLN_CRYPTLIB_NewBioPair(SSL* a_pSSL, uint32_t a_unBufferSize, HRLN_RAW_SOCKET a_hRawSocket, BioPair** a_ppPair)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_ppPair);
    *a_ppPair = nullptr;
    HRLN_GUARD_PTR(MODULE_PORT, a_pSSL);
    auto* pPair = static_cast<BioPair*>(HRLN_CRYPTLIB_Mem()->NewZeroed(sizeof(BioPair)));
    if (pPair == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_PORT, "pPair");
    }
    pPair->hRawSocket = a_hRawSocket;
    if (BIO_new_bio_pair(&pPair->pInternalBio, a_unBufferSize, &pPair->pNetworkBio, a_unBufferSize) == 0) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, CRYPT_NOT_AVAILABLE,
                     "0 == BIO_new_bio_pair(&pPair->pInternalBio, a_unBufferSize, &pPair->pNetworkBio, a_unBufferSize ) "
                     "was TRUE:\n    Creating BIO pair failed\n");
        HRLN_CRYPTLIB_FreeBioPair(&pPair);
        return CRYPT_NOT_AVAILABLE;
    }
    BIO_set_callback_ex(pPair->pInternalBio, HRLN_CRYPTLIB_NetworkBIOCallback);
    BIO_set_callback_arg(pPair->pInternalBio, reinterpret_cast<char*>(pPair));
    // The SSL object holds the internal BIO twice, as read and as write BIO.
    BIO_up_ref(pPair->pInternalBio);
    SSL_set0_rbio(a_pSSL, pPair->pInternalBio);
    SSL_set0_wbio(a_pSSL, pPair->pInternalBio);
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
        BIO_set_callback_ex(pPair->pInternalBio, nullptr);
        BIO_set_callback_arg(pPair->pInternalBio, nullptr);
    }
    BIO_free(pPair->pNetworkBio);
    pPair->pNetworkBio = nullptr;
    HRLN_CRYPTLIB_Mem()->Delete(reinterpret_cast<void**>(a_ppPair));
}

uint32_t HRLN_CRYPTLIB_GetPendingNetworkBytes(const BioPair* a_pPair)
{
    return a_pPair != nullptr ? a_pPair->unPending : 0;
}

HRESULT32 HRLN_CRYPTLIB_FlushNetworkBIO(BioPair* a_pPair)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pPair);
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_PORT, "--> HRLN_CRYPTLIB_FlushNetworkBIO PENDING %zu\n",
             static_cast<size_t>(a_pPair->unPending));
    if (HRLN_CRYPTLIB_DrainToSocket(a_pPair, 1) < 0) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_PORT, "    !!! HRLN_CRYPTLIB_FlushNetworkBIO indicates an error!\n");
        return FLUSH_SOCKET_FAILED;
    }
    return a_pPair->unPending != 0 ? FLUSH_BYTES_LEFT : FLUSH_ALL_SENT;
}
