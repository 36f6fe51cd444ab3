// TLS connections: the block of each connection, its socket events (handshake,
// decryption into the record buffer, flushing), sending and receiving for the
// owner, the close_notify exchange and the deletion, possibly later than asked.
#include <algorithm>
#include <cstring>

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/SockSSL/SSLInternal.h"

namespace {

// A client's TLS 1.3 key update costs a key derivation (and, when it asks for
// ours, one more and an answer): a burst, then a rate, as for HTTP/2 control
// frames; clients update keys after gigabytes, not many times a second.
constexpr uint32_t SSL_KEY_UPDATE_BURST = 50;
constexpr uint32_t SSL_KEY_UPDATES_PER_SECOND = 5;
// The most plaintext one record carries: a send writes a record per piece.
constexpr int32_t SSL_RECORD_PLAIN = 16384;

void Link(TlsConnectionContext* a_pCtx)
{
    a_pCtx->pPrev = HRLN_SSL_g.pTail;
    a_pCtx->pNext = nullptr;
    if (HRLN_SSL_g.pTail != nullptr) {
        HRLN_SSL_g.pTail->pNext = a_pCtx;
    } else {
        HRLN_SSL_g.pHead = a_pCtx;
    }
    HRLN_SSL_g.pTail = a_pCtx;
}

void Unlink(TlsConnectionContext* a_pCtx)
{
    (a_pCtx->pPrev != nullptr ? a_pCtx->pPrev->pNext : HRLN_SSL_g.pHead) = a_pCtx->pNext;
    (a_pCtx->pNext != nullptr ? a_pCtx->pNext->pPrev : HRLN_SSL_g.pTail) = a_pCtx->pPrev;
    a_pCtx->pPrev = nullptr;
    a_pCtx->pNext = nullptr;
}

const HRLN_PORTTLSLIB_IF& TLS()
{
    return *HRLN_SSL_g.pTLSLib;
}

// Records the library writes from here on wait in the socket BIO, to leave
// together at the release: a flight's messages, a burst of a large answer.
void HoldRecords(TlsConnectionContext* a_pCtx)
{
    ++a_pCtx->pBioPair->unHold;
}

// What the socket did not take leaves on a write event; while records are
// held, their release sends them first.
void SendLater(TlsConnectionContext* a_pCtx)
{
    if (a_pCtx->pBioPair->unHold == 0 && TLS().GetPendingNetworkBytes(a_pCtx->pBioPair) != 0) {
        a_pCtx->byFlagsA |= SSL_A_LOCKED;
        a_pCtx->pfnStartAsyncSend(a_pCtx->pSocket);
    }
}

// Ends a hold: once the last one ends, the held records go to the socket and
// what it does not take leaves on a write event. false when the socket failed.
bool ReleaseRecords(TlsConnectionContext* a_pCtx)
{
    BioPair* pPair = a_pCtx->pBioPair;
    if (--pPair->unHold != 0 || TLS().GetPendingNetworkBytes(pPair) == 0) {
        return true;
    }
    if (HRLN_IS_ERROR(TLS().FlushNetworkBIO(pPair))) {
        return false;
    }
    SendLater(a_pCtx);
    return true;
}

// Our close_notify on a connection we end: without it a client that reads to
// the end cannot tell the end from a cut. Written once (the deletion hands it
// to the socket, not waiting for it); the library refuses it while a
// handshake runs or after a fatal alert.
void SendCloseNotify(TlsConnectionContext* a_pCtx)
{
    SSL* pSSL = a_pCtx->pSSLConn;
    if (pSSL == nullptr || a_pCtx->pBioPair == nullptr || (a_pCtx->byFlagsB & SSL_B_ABORTED) != 0 ||
        (TLS().SSL_get_shutdown(pSSL) & SSL_SENT_SHUTDOWN) != 0 || TLS().SSL_is_init_finished(pSSL) == 0) {
        return;
    }
    HRLN_SSL_ClearErrors();
    TLS().SSL_shutdown(pSSL);
    HRLN_SSL_ClearErrors();
}

uint32_t Protocol(const TlsConnectionContext* a_pCtx)
{
    return (a_pCtx->byFlagsB & SSL_B_H2) != 0 ? 2 : 1;
}

// The buffer of decrypted bytes is taken when bytes come and given back once
// they are read: an idle connection holds none.
bool TakeRecordBuffer(TlsRecord* a_pRec)
{
    if (a_pRec->pstrBuffer == nullptr) {
        a_pRec->pstrBuffer = static_cast<char*>(HRLN_SSL_g.pMem->New(SSL_RECORD_SIZE));
        a_pRec->unSize = SSL_RECORD_SIZE;
    }
    return a_pRec->pstrBuffer != nullptr;
}

void ReturnRecordBuffer(TlsRecord* a_pRec)
{
    if (a_pRec->pstrBuffer != nullptr) {
        // Decrypted request bytes may carry credentials.
        // Only what was written: pages never used stay unbacked.
        HRLN_SSL_g.pMem->SecureMemset(a_pRec->pstrBuffer, 0, static_cast<uint32_t>(a_pRec->nWritten));
        HRLN_SSL_g.pMem->Free(a_pRec->pstrBuffer);
    }
    *a_pRec = TlsRecord{};
}

// Frees what a context holds and the context itself (it is out of the list).
void FreeContext(TlsConnectionContext* a_pCtx)
{
    if (a_pCtx->pBioPair != nullptr) {
        TLS().FreeBioPair(&a_pCtx->pBioPair);
    }
    ReturnRecordBuffer(&a_pCtx->rRecord);
    if (a_pCtx->pSSLConn != nullptr) {
        // Marked as shut down, so that its session stays cacheable.
        TLS().SSL_set_shutdown(a_pCtx->pSSLConn, SSL_SENT_SHUTDOWN);
        TLS().SSL_free(a_pCtx->pSSLConn);
    }
    if (a_pCtx->pPeerX509 != nullptr) {
        HRLN_SSL_g.pCrypt->X509_free(a_pCtx->pPeerX509);
    }
    if (a_pCtx->hPeerCert != nullptr) {
        HRLN_SSL_g.pCert->FreeCert(&a_pCtx->hPeerCert);
    }
    if (a_pCtx->hServerCert != nullptr) {
        HRLN_SSL_g.pCert->FreeCert(&a_pCtx->hServerCert);
    }
    HRLN_SSL_g.pMem->Free(a_pCtx);
}

// Calls the owner with the lock bit set, so that a delete request from inside
// the callback only marks the block.
HRESULT32 HRLN_SSL_CallSockCB(HRLN_SL_Entry* a_pSocket, uint32_t a_unEvent, TlsConnectionContext* a_pCtx)
{
    if (a_pCtx->pfnSockCB == nullptr) {
        return SSL_OK;
    }
    a_pCtx->byFlagsA |= SSL_A_LOCKED;
    const HRESULT32 answer = a_pCtx->pfnSockCB(a_pSocket != nullptr ? a_pSocket : a_pCtx->pSocket, a_unEvent, a_pCtx->pCookie,
                                               a_pCtx->unLocalPort, Protocol(a_pCtx));
    a_pCtx->byFlagsA &= static_cast<uint8_t>(~SSL_A_LOCKED);
    const HRESULT32 result = HRLN_RETAG(answer, MODULE_TLS);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Calling socket CB failed\n");
    }
    return result;
}

// The close_notify exchange, then the deletion or the owner's closed event.
void CloseSequence(TlsConnectionContext* a_pCtx)
{
    if (a_pCtx->pSSLConn != nullptr) {
        SSL* pSSL = a_pCtx->pSSLConn;
        const int nShutdown = TLS().SSL_get_shutdown(pSSL);
        a_pCtx->byFlagsA &= static_cast<uint8_t>(~SSL_A_WAIT_CLOSE_NOTIFY);
        if ((nShutdown & (SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN)) == 0) {
            HRLN_SSL_ClearErrors();
            int nResult = TLS().SSL_shutdown(pSSL);
            HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_shutdown sent CloseNotify : %d\n", nResult);
            if (nResult == 0) {
                HRLN_SSL_ClearErrors();
                nResult = TLS().SSL_shutdown(pSSL);
                if (nResult != 1) {
                    a_pCtx->byFlagsA |= SSL_A_WAIT_CLOSE_NOTIFY;
                    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_shutdown : want to %s CloseNotify\n", "receive");
                }
            } else if (nResult < 0) {
                const int nError = TLS().SSL_get_error(pSSL, nResult);
                if (nError == SSL_ERROR_WANT_READ || nError == SSL_ERROR_WANT_WRITE) {
                    a_pCtx->byFlagsA |= SSL_A_WAIT_CLOSE_NOTIFY;
                    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_shutdown : want to %s CloseNotify\n",
                             nError == SSL_ERROR_WANT_READ ? "receive" : "send");
                } else {
                    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_shutdown failed : %d\n", nError);
                    HRLN_SSL_ClearErrors();
                }
            }
        } else if ((nShutdown & SSL_RECEIVED_SHUTDOWN) != 0 && (nShutdown & SSL_SENT_SHUTDOWN) == 0) {
            HRLN_SSL_ClearErrors();
            TLS().SSL_shutdown(pSSL);
            HRLN_SSL_ClearErrors();
        }
    }
    if ((a_pCtx->byFlagsA & SSL_A_WAIT_CLOSE_NOTIFY) != 0) {
        return;
    }
    if ((a_pCtx->byFlagsA & SSL_A_DELETE) != 0) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "DELETING CDB (1) %p\n", static_cast<void*>(a_pCtx));
        void* pCopy = a_pCtx;
        HRLN_SSL_DeleteSSLConnCtx(&pCopy);
        return;
    }
    if (a_pCtx->pfnSockCB != nullptr) {
        HRLN_SSL_CallSockCB(nullptr, HRLN_SOCK_EVENT_CLOSE, a_pCtx);
        if (HRLN_SSL_IsLive(a_pCtx) && (a_pCtx->byFlagsA & SSL_A_DELETE) != 0) {
            void* pCopy = a_pCtx;
            HRLN_SSL_DeleteSSLConnCtx(&pCopy);
        }
    }
}

// Runs the close sequence when the owner asked for the deletion meanwhile;
// while records are held it waits for their release, whose send the
// deletion would otherwise cut short to what the socket takes at once.
void CloseIfRequested(TlsConnectionContext* a_pCtx)
{
    if (HRLN_SSL_IsLive(a_pCtx) && (a_pCtx->byFlagsA & SSL_A_DELETE) != 0 &&
        (a_pCtx->pBioPair == nullptr || a_pCtx->pBioPair->unHold == 0)) {
        CloseSequence(a_pCtx);
    }
}

HRESULT32 Fail(TlsConnectionContext* a_pCtx)
{
    CloseSequence(a_pCtx);
    return SSL_FAILED;
}

// The peer's close (or a socket failure) passed to the owner, who closes.
HRESULT32 PassEndEvent(HRLN_SL_Entry* a_pSocket, uint32_t a_unEvent, TlsConnectionContext* a_pCtx)
{
    HRLN_SSL_CallSockCB(a_pSocket, a_unEvent, a_pCtx);
    if (!HRLN_SSL_IsLive(a_pCtx)) {
        return SSL_OK;
    }
    a_pCtx->pfnStopAsyncSend(a_pCtx->pSocket);
    if (!HRLN_SSL_IsLive(a_pCtx)) {
        return SSL_OK;
    }
    a_pCtx->byFlagsA &= static_cast<uint8_t>(~SSL_A_LOCKED);
    CloseIfRequested(a_pCtx);
    return SSL_OK;
}

// A read that failed in the socket with nothing in the library's error queue:
// the peer ended the connection (the read path sees it, the select loop does
// not look first) or the socket failed. The owner gets the close event, as
// when the select loop finds the end.
bool SocketEnded(TlsConnectionContext* a_pCtx, int a_nResult, int a_nError)
{
    return a_nResult < 0 && a_nError == SSL_ERROR_SYSCALL && HRLN_SSL_g.pCrypt->ERR_peek_error() == 0 &&
           (a_pCtx->byFlagsB & SSL_B_ABORTED) == 0;
}

// Classifies a failed SSL_accept; true means "wait for the next event".
bool AcceptMayWait(TlsConnectionContext* a_pCtx, int a_nResult)
{
    const char* strCall = "SSL_accept";
    const int nError = TLS().SSL_get_error(a_pCtx->pSSLConn, a_nResult);
    switch (nError) {
    case SSL_ERROR_WANT_READ:
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "%s waiting for READ %p\n", strCall, static_cast<void*>(a_pCtx));
        return true;
    case SSL_ERROR_WANT_WRITE:
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "%s waiting for WRITE %p\n", strCall, static_cast<void*>(a_pCtx));
        return true;
    case SSL_ERROR_ZERO_RETURN:
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "%s closed %p\n", strCall, static_cast<void*>(a_pCtx));
        return true;
    case SSL_ERROR_SYSCALL:
        if (HRLN_SSL_g.pCrypt->ERR_peek_error() != 0) {
            HRLN_SSL_ErrorFromOpenSSL(strCall);
            return false;
        }
        if (a_nResult == 0) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "%s: terminated, returned %d/%d\n", strCall, a_nResult, nError);
            return true;
        }
        HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "%s: error indicated, returned %d/%d\n", strCall, a_nResult, nError);
        return false;
    default:
        if (HRLN_SSL_g.pCrypt->ERR_peek_error() != 0) {
            HRLN_SSL_ErrorFromOpenSSL(strCall);
        } else {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "%s returns %d/%d\n", strCall, a_nResult, nError);
        }
        return false;
    }
}

// Handshake, peer check, decryption and the owner's readable event.
HRESULT32 HRLN_SSLHandleReadEvent(TlsConnectionContext* a_pCtx)
{
    SSL* pSSL = a_pCtx->pSSLConn;
    if (TLS().SSL_is_init_finished(pSSL) == 0) {
        HRLN_SSL_ClearErrors();
        HoldRecords(a_pCtx);
        const int nResult = TLS().SSL_accept(pSSL);
        if (!ReleaseRecords(a_pCtx) || (a_pCtx->byFlagsB & SSL_B_ABORTED) != 0) {
            return Fail(a_pCtx);
        }
        if (nResult <= 0) {
            if (SocketEnded(a_pCtx, nResult, TLS().SSL_get_error(pSSL, nResult))) {
                HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_accept: socket closed %p\n", static_cast<void*>(a_pCtx));
                return PassEndEvent(nullptr, HRLN_SOCK_EVENT_CLOSE, a_pCtx);
            }
            return AcceptMayWait(a_pCtx, nResult) ? SSL_OK : Fail(a_pCtx);
        }
        if (HRLN_SSL_g.unALPNCount != 0) {
            const unsigned char* pbySelected = nullptr;
            unsigned int unLength = 0;
            TLS().SSL_get0_alpn_selected(pSSL, &pbySelected, &unLength);
            if (unLength == 2 && std::memcmp(pbySelected, "h2", 2) == 0) {
                a_pCtx->byFlagsB |= SSL_B_H2;
                HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL: Client selected h2 via ALPN\n");
            }
        }
        a_pCtx->unRecordState = SSL_REC_FINISHED;
    }
    if ((a_pCtx->byFlagsB & SSL_B_CHECK_PEER) != 0) {
        a_pCtx->byFlagsB &= static_cast<uint8_t>(~SSL_B_CHECK_PEER);
        X509* pPeer = TLS().SSL_get_peer_certificate(pSSL);
        if (pPeer != nullptr) {
            HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_Server: got cert from client\n");
            if (TLS().SSL_get_verify_result(pSSL) != X509_V_OK) {
                HRLN_SSL_ErrorFromOpenSSL("SSL_Server: peer (client) certificate");
                HRLN_SSL_g.pCrypt->X509_free(pPeer);
                HRLN_BAILOUT(HRLN_LVL_PARAM, SSL_FAILED, " Failed: Verify client cert failed\n");
                return Fail(a_pCtx);
            }
            if (a_pCtx->pPeerX509 != nullptr) {
                HRLN_SSL_g.pCrypt->X509_free(a_pCtx->pPeerX509);
            }
            a_pCtx->pPeerX509 = pPeer;
        }
    }
    a_pCtx->unRecordState = SSL_REC_OPEN;
    if ((a_pCtx->byFlagsA & SSL_A_DATA_WAITING) == 0) {
        TlsRecord& rec = a_pCtx->rRecord;
        if (!TakeRecordBuffer(&rec)) {
            HRLN_MEMORY_ERROR(MODULE_TLS, "pSSLCtx->rRecord.pstrBuffer");
            return Fail(a_pCtx);
        }
        HRLN_SSL_ClearErrors();
        const int nRead = TLS().SSL_read(pSSL, rec.pstrBuffer + rec.nLength, static_cast<int>(rec.unSize) - rec.nLength);
        if (nRead <= 0 && rec.nLength == 0) {
            ReturnRecordBuffer(&rec);
        }
        if ((a_pCtx->byFlagsB & SSL_B_ABORTED) != 0) {
            return Fail(a_pCtx);
        }
        if (nRead > 0) {
            rec.nLength += nRead;
            rec.nWritten = rec.nLength > rec.nWritten ? rec.nLength : rec.nWritten;
            a_pCtx->byFlagsA |= SSL_A_DATA_WAITING;
            a_pCtx->pfnModifyEvent(a_pCtx->pSocket, 1);
        } else {
            const int nError = TLS().SSL_get_error(pSSL, nRead);
            switch (nError) {
            case SSL_ERROR_NONE:
                HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_read none\n");
                break;
            case SSL_ERROR_WANT_READ:
                // A record read ahead only in part: the socket tells of the rest.
                HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_read waiting for READ %p\n", static_cast<void*>(a_pCtx));
                a_pCtx->pfnModifyEvent(a_pCtx->pSocket, 0);
                return SSL_OK;
            case SSL_ERROR_WANT_WRITE:
                HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_read waiting for WRITE %p\n", static_cast<void*>(a_pCtx));
                return SSL_OK;
            case SSL_ERROR_ZERO_RETURN:
                // The peer sends nothing more and may wait for our close_notify
                // before it closes: answer it and close, as on the TCP close.
                HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_read done\n");
                CloseSequence(a_pCtx);
                return SSL_OK;
            case SSL_ERROR_SYSCALL:
                if (SocketEnded(a_pCtx, nRead, nError)) {
                    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_read: socket closed %p\n", static_cast<void*>(a_pCtx));
                    return PassEndEvent(nullptr, HRLN_SOCK_EVENT_CLOSE, a_pCtx);
                }
                if (HRLN_SSL_g.pCrypt->ERR_peek_error() != 0) {
                    HRLN_SSL_ErrorFromOpenSSL("SSL_Read");
                } else if (nRead < 0) {
                    HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL_read indicated error, returned %d/%d\n", nRead, nError);
                } else {
                    HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL_read indicates closed\n");
                }
                return Fail(a_pCtx);
            default:
                HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL_read FAILED, returns %d (%d)\n", nRead, nError);
                HRLN_SSL_ClearErrors();
                return Fail(a_pCtx);
            }
        }
    }
    HRESULT32 result = SSL_OK;
    if ((a_pCtx->byFlagsA & SSL_A_DATA_WAITING) != 0) {
        result = HRLN_SSL_CallSockCB(nullptr, HRLN_SOCK_EVENT_READ, a_pCtx);
        if (!HRLN_SSL_IsLive(a_pCtx)) {
            return result;
        }
        TlsRecord& rec = a_pCtx->rRecord;
        if (rec.nUsed >= rec.nLength) {
            ReturnRecordBuffer(&rec);
            a_pCtx->byFlagsA &= static_cast<uint8_t>(~SSL_A_DATA_WAITING);
            // Besides the library's decrypted bytes, records the socket BIO read
            // ahead with the last one: the socket will not tell of them.
            const int nPending = TLS().SSL_pending(pSSL);
            const int nInPair = HRLN_SSL_g.pCrypt->BIO_pending(a_pCtx->pBioPair->pInternalBio);
            if (nPending > 0 || nInPair > 0) {
                HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_read pending=%d+%d\n", nPending, nInPair);
            } else {
                a_pCtx->pfnModifyEvent(a_pCtx->pSocket, 0);
            }
        }
        if (HRLN_IS_ERROR(result)) {
            CloseSequence(a_pCtx);
            return result;
        }
    }
    CloseIfRequested(a_pCtx);
    return result;
}

// Until the handshake is done, what a read event makes leaves in one send
// at its end: the flight, or the session ticket together with the owner's
// first answer when the request came with the handshake's end.
HRESULT32 HandleReadEventHeld(TlsConnectionContext* a_pCtx)
{
    if (TLS().SSL_is_init_finished(a_pCtx->pSSLConn) != 0) {
        return HRLN_SSLHandleReadEvent(a_pCtx);
    }
    HoldRecords(a_pCtx);
    const HRESULT32 result = HRLN_SSLHandleReadEvent(a_pCtx);
    // A context deleted meanwhile sent its held records as it went; one that
    // failed has been through its close already.
    if (HRLN_SSL_IsLive(a_pCtx) && !ReleaseRecords(a_pCtx) && !HRLN_IS_ERROR(result)) {
        return Fail(a_pCtx);
    }
    CloseIfRequested(a_pCtx);
    return result;
}

HRESULT32 HRLN_SSL_HandleWriteEvent(TlsConnectionContext* a_pCtx)
{
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL: WRITE_EVENT\n");
    if (a_pCtx->pSSLConn == nullptr) {
        return SSL_NULL;
    }
    HRESULT32 result = SSL_SENT;
    if (TLS().GetPendingNetworkBytes(a_pCtx->pBioPair) != 0) {
        const HRESULT32 flushed = HRLN_RETAG(TLS().FlushNetworkBIO(a_pCtx->pBioPair), MODULE_TLS);
        if (HRLN_IS_ERROR(flushed)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, flushed, " Failed: Flushing network BIO failed\n");
            CloseSequence(a_pCtx);
            return flushed;
        }
        if (HRLN_HAS_STATUS(flushed, ST_HANDLED)) {
            a_pCtx->pfnStopAsyncSend(a_pCtx->pSocket);
            if (!HRLN_SSL_IsLive(a_pCtx)) {
                return SSL_SENT;
            }
            a_pCtx->byFlagsA &= static_cast<uint8_t>(~SSL_A_LOCKED);
        } else {
            result = SSL_PENDING;
        }
    }
    CloseIfRequested(a_pCtx);
    return result;
}

}  // namespace

bool HRLN_SSL_IsLive(const TlsConnectionContext* a_pCtx)
{
    for (const TlsConnectionContext* p = HRLN_SSL_g.pHead; p != nullptr; p = p->pNext) {
        if (p == a_pCtx) {
            return true;
        }
    }
    return false;
}

void HRLN_SSL_ClearErrors()
{
    if (HRLN_SSL_g.pCrypt != nullptr) {
        while (HRLN_SSL_g.pCrypt->ERR_get_error() != 0) {
        }
    }
}

HRESULT32 HRLN_SSL_ErrorFromOpenSSL(const char* a_strCaller)
{
    char strError[200] = {};
    const unsigned long ulError = HRLN_SSL_g.pCrypt->ERR_get_error();
    HRLN_SSL_g.pCrypt->ERR_error_string_n(ulError, strError, sizeof(strError));
    HRLN_LOG(HRLN_LVL_FILE, MODULE_TLS, "%s : ErrorFromOpenSSL: %s\n", a_strCaller, strError);
    // What else is queued belongs to this failure too.
    HRLN_SSL_ClearErrors();
    return SSL_FAILED;
}

HRLN_USER_HANDLE HRLN_SSL_SystemUser()
{
    HRLN_USER_HANDLE hUser = 0;
    if (HRLN_SSL_g.pAuth != nullptr && HRLN_SSL_g.pAuth->GetSystemUserHandle != nullptr) {
        HRLN_SSL_g.pAuth->GetSystemUserHandle(&hUser);
    }
    return hUser;
}

HRESULT32 HRLN_SSL_CreateSSLConnCtx(int32_t a_hRawSocket, HRLN_SL_PFN_SOCKCB a_pfnSockCB, HRLN_SL_PFN_ENTRY_CB a_pfnStartAsyncSend,
                                    HRLN_SL_PFN_ENTRY_CB a_pfnStopAsyncSend, HRLN_SL_PFN_MODIFY_EVENT_CB a_pfnModifyEvent,
                                    HRLN_SL_PFN_CLOSE_REQUEST_CB a_pfnRaiseException, void* a_pCookie, uint16_t a_unLocalPort,
                                    HRLN_SL_Entry* a_pSocket, uint32_t /*a_unServerName*/, const void* /*a_pTlsConfig*/,
                                    void** a_ppCDBSSL)
{
    HRLN_GUARD_PTR(MODULE_TLS, a_ppCDBSSL);
    *a_ppCDBSSL = nullptr;
    HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "HRLN_SSL_CreateSSLConnCtx: socket=%p\n", static_cast<void*>(a_pSocket));
    HRLN_GUARD_RUNNING(MODULE_TLS, HRLN_SSL_g.bShuttingDown);
    if (HRLN_SSL_g.pTLSLib == nullptr || HRLN_SSL_g.pCrypt == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, SSL_NOT_READY, "HRLN_SSL_g_pTLSLib was HRLN_NULL TLSlib not available\n");
    }
    if (HRLN_SSL_g.pCert == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, SSL_NOT_READY, "HRLN_SSL_g_pCert was HRLN_NULL Cert service not available\n");
    }
    // A reload waiting for its old connections does not stop new clients:
    // they are served with the new context.
    if (HRLN_SSL_g.bReInitInProgress) {
        HRLN_FAIL(HRLN_LVL_INFO, SSL_BUSY, "HRLN_SSL_g_bReInitInProgress was TRUE:\n    ReInit in progress\n");
    }
    HRLN_SSL_RenewWhenCalendarSet();
    auto* pCtx = static_cast<TlsConnectionContext*>(HRLN_SSL_g.pMem->NewZeroed(sizeof(TlsConnectionContext)));
    if (pCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_TLS, "pSSLCtx");
    }
    HRESULT32 result = SSL_OK;
    if (!HRLN_SSL_g.bCertMgtInitialized) {
        result = HRLN_SSL_ReInitAll(HRLN_SSL_g.bHasServerStore ? 1 : 0);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: ReLoadAll(.\n");
            HRLN_SSL_g.pMem->Free(pCtx);
            return result;
        }
    }
    pCtx->tKeyUpdates = HRLN_NewBudget(SSL_KEY_UPDATE_BURST, SSL_KEY_UPDATES_PER_SECOND, HRLN_g_pMCB->pTimer->GetTickCount());
    pCtx->unLocalPort = a_unLocalPort;
    pCtx->hRawSocket = a_hRawSocket;
    pCtx->pSocket = a_pSocket;
    pCtx->pfnSockCB = a_pfnSockCB;
    pCtx->pfnStartAsyncSend = a_pfnStartAsyncSend;
    pCtx->pfnStopAsyncSend = a_pfnStopAsyncSend;
    pCtx->pfnModifyEvent = a_pfnModifyEvent;
    pCtx->pfnRaiseException = a_pfnRaiseException;
    pCtx->pCookie = a_pCookie;
    pCtx->unRecordState = SSL_REC_HANDSHAKE;
    pCtx->byFlagsB = SSL_B_CHECK_PEER;
    uint32_t unFailIfNoCert = 0;
    CertHandle hCert = nullptr;
    pCtx->pSSLConn = HRLN_SSL_g.pCtx != nullptr ? TLS().SSL_new(HRLN_SSL_g.pCtx) : nullptr;
    if (pCtx->pSSLConn == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_TLS, "pOSSLConn");
        result = SSL_NO_MEMORY;
    }
    if (!HRLN_IS_ERROR(result) && a_unLocalPort != 0) {
        const int32_t nIndex = HRLN_SSL_FindCertReqPort(a_unLocalPort);
        if (nIndex >= 0) {
            pCtx->byFlagsA |= SSL_A_CERT_REQUEST;
            unFailIfNoCert = HRLN_SSL_g.abCertReqFailIfNoCert[nIndex];
            if (HRLN_SSL_g.cfg.bFailIfNoTrustedClientCerts != 0 && !HRLN_SSL_g.bTrustedClientsAvailable) {
                result = SSL_NULL;
                HRLN_LOG(HRLN_LVL_FILE, MODULE_TLS,
                         "HRLN_SSL_g_bTrustedClientsAvailable was FALSE:\n    NO trusted client certs available although SSL "
                         "client certificate request configured\n");
            }
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        HRLN_SSL_GetServerCert(pCtx, nullptr, a_pSocket, &hCert);
        if (HRLN_SSL_g.cfg.certs.bValidateAlways != 0 && HRLN_SSL_g.pCert->IsCertValid(hCert) == 0) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "HRLN_SSL_CreateSSLConnCtx: no or invalid servercert\n");
            if (HRLN_SSL_g.cfg.certs.bAutoCreate != 0) {
                const HRLN_USER_HANDLE hUser = HRLN_SSL_SystemUser();
                HRLN_SSL_ReInitServerCerts(hUser, 1, 1);
                HRLN_SSL_InitServerCertMgt(hUser);
                HRLN_SSL_GetServerCert(pCtx, nullptr, a_pSocket, &hCert);
            }
        }
        if (hCert == nullptr) {
            result = SSL_NOT_READY;
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, "hServerCert was HRLN_NULL no server certificate available!\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        X509* pX509 = nullptr;
        EVP_PKEY* pKey = nullptr;
        HRLN_SSL_g.pCert->GetX509Handle(hCert, &pX509);
        HRLN_SSL_g.pCert->GetKeyHandle(hCert, 1, &pKey);
        HRLN_SSL_ClearErrors();
        if (pX509 == nullptr || TLS().SSL_use_certificate(pCtx->pSSLConn, pX509) < 1) {
            result = SSL_FAILED;
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, "iResult > 0 was FALSE:\n    OpenSSL cannot load server cert\n");
        } else if (pKey == nullptr || TLS().SSL_use_PrivateKey(pCtx->pSSLConn, pKey) < 1) {
            result = SSL_FAILED;
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, "iResult > 0 was FALSE:\n    OpenSSL cannot load server key\n");
        }
        HRLN_SSL_ClearErrors();
    }
    if (!HRLN_IS_ERROR(result)) {
        int nMode = SSL_VERIFY_NONE;
        if ((pCtx->byFlagsA & SSL_A_CERT_REQUEST) != 0) {
            nMode = unFailIfNoCert != 0 ? (SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT) : SSL_VERIFY_PEER;
        }
        TLS().SSL_set_ex_data(pCtx->pSSLConn, HRLN_SSL_g.nExIndex, pCtx);
        TLS().SSL_set_verify(pCtx->pSSLConn, nMode, HRLN_SSL_VerifyInfoCB);
        result = HRLN_RETAG(TLS().NewBioPair(pCtx->pSSLConn, 0, a_hRawSocket, &pCtx->pBioPair), MODULE_TLS);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Creating BIO pair failed\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        FreeContext(pCtx);
        return result;
    }
    *a_ppCDBSSL = pCtx;
    Link(pCtx);
    ++HRLN_SSL_g.unSessionCount;
    ++HRLN_SSL_g.unCreatedSinceFlush;
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL: + sessioncount=%zu\n", HRLN_SSL_g.unSessionCount);
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "HRLN_SSL_CreateSSLConnCtx: successful : CTX=%p SSL=%p\n", static_cast<void*>(pCtx),
             static_cast<void*>(pCtx->pSSLConn));
    return SSL_OK;
}

HRESULT32 HRLN_SSL_DeleteSSLConnCtx(void** a_ppCtxSSL)
{
    HRLN_GUARD_PTR(MODULE_TLS, a_ppCtxSSL);
    auto* pCtx = static_cast<TlsConnectionContext*>(*a_ppCtxSSL);
    HRLN_GUARD_PTR(MODULE_TLS, pCtx);
    if (!HRLN_SSL_IsLive(pCtx)) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "HRLN_SSL_DeleteSSLConnCtx %p, already CLOSED\n", static_cast<void*>(pCtx));
        return SSL_OK;
    }
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "HRLN_SSL_DeleteSSLConnCtx %p, lock=%d\n", static_cast<void*>(pCtx),
             (pCtx->byFlagsA & SSL_A_LOCKED) != 0 ? 1 : 0);
    if ((pCtx->byFlagsA & SSL_A_LOCKED) != 0) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "Setting delete flag for connection %p\n", static_cast<void*>(pCtx));
        if ((TLS().SSL_get_shutdown(pCtx->pSSLConn) & (SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN)) == 0) {
            HRLN_SSL_ClearErrors();
            TLS().SSL_shutdown(pCtx->pSSLConn);
            HRLN_SSL_ClearErrors();
        }
        pCtx->byFlagsA |= SSL_A_DELETE;
        return SSL_NOT_READY;
    }
    *a_ppCtxSSL = nullptr;
    SendCloseNotify(pCtx);
    if (pCtx->pBioPair != nullptr && TLS().GetPendingNetworkBytes(pCtx->pBioPair) != 0) {
        // The alert and records still held (a close inside a held read
        // event): as much as the socket takes now, nothing waited for.
        TLS().FlushNetworkBIO(pCtx->pBioPair);
    }
    pCtx->pfnModifyEvent(pCtx->pSocket, 0);
    Unlink(pCtx);
    const bool bOldContext = (pCtx->byFlagsB & SSL_B_OLD_CONTEXT) != 0;
    FreeContext(pCtx);
    --HRLN_SSL_g.unSessionCount;
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL: DELETED ConnCtx=%p sessioncount=%zu\n", static_cast<void*>(pCtx),
             HRLN_SSL_g.unSessionCount);
    if (bOldContext) {
        HRLN_SSL_OldConnectionGone();
    }
    if (HRLN_SSL_g.unCreatedSinceFlush >= SSL_FLUSH_EVERY && HRLN_SSL_g.cfg.bServerCache != 0 && HRLN_SSL_g.pCtx != nullptr) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL: flushing session cache, hits=%li\n", TLS().SSL_CTX_sess_hits(HRLN_SSL_g.pCtx));
        HRLN_SSL_g.unCreatedSinceFlush = 0;
        TLS().SSL_CTX_flush_sessions(HRLN_SSL_g.pCtx);
    }
    return SSL_OK;
}

HRESULT32 HRLN_SSL_SOCKCB(HRLN_SL_Entry* a_pSocket, uint32_t a_unEvent, void* a_pCtx, uint32_t a_unRequested)
{
    HRLN_GUARD_PTR(MODULE_TLS, a_pCtx);
    if (HRLN_SSL_g.pMem == nullptr) {
        return SSL_NULL;
    }
    auto* pCtx = static_cast<TlsConnectionContext*>(a_pCtx);
    if (!HRLN_SSL_IsLive(pCtx)) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "HRLN_SSL_SOCKCB %p, already CLOSED\n", a_pCtx);
        return SSL_OK;
    }
    switch (a_unEvent) {
    case HRLN_SOCK_EVENT_CLOSE:
    case HRLN_SOCK_EVENT_EXCEPT:
    case HRLN_SOCK_EVENT_RESERVED:
        return PassEndEvent(a_pSocket, a_unEvent, pCtx);
    case HRLN_SOCK_EVENT_WRITE:
        return HRLN_SSL_HandleWriteEvent(pCtx);
    case HRLN_SOCK_EVENT_READ:
    case HRLN_SOCK_EVENT_FORCED_READ:
        // The socket may hold more than its last receive left.
        if (pCtx->pBioPair != nullptr) {
            pCtx->pBioPair->bDrained = false;
        }
        if ((pCtx->byFlagsA & SSL_A_WAIT_CLOSE_NOTIFY) != 0) {
            pCtx->byFlagsA &= static_cast<uint8_t>(~SSL_A_WAIT_CLOSE_NOTIFY);
            CloseSequence(pCtx);
            return SSL_FAILED;
        }
        if ((a_unRequested & (HRLN_SOCK_EVENT_READ | HRLN_SOCK_EVENT_FORCED_READ)) == 0) {
            CloseIfRequested(pCtx);
            return SSL_OK;
        }
        if (HRLN_SSL_g.bShuttingDown) {
            HRLN_BAILOUT(HRLN_LVL_VERBOSE, SSL_STOPPING, " Failed: INFO: Server is shutting down.\n");
            CloseSequence(pCtx);
            return SSL_STOPPING;
        }
        return HandleReadEventHeld(pCtx);
    default:
        CloseIfRequested(pCtx);
        return SSL_NULL;
    }
}

int32_t HRLN_SSL_Send(void* a_pCtxSSL, const void* a_pbyBuffer, int32_t a_lDataLength)
{
    HRLN_GUARD_PTR_RET(MODULE_TLS, a_pCtxSSL, -1);
    HRLN_GUARD_PTR_RET(MODULE_TLS, a_pbyBuffer, -1);
    HRLN_GUARD_SCALAR_RET(MODULE_TLS, a_lDataLength, -1);
    auto* pCtx = static_cast<TlsConnectionContext*>(a_pCtxSSL);
    if (a_lDataLength < 0 || pCtx->pSSLConn == nullptr) {
        return -1;
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_TLS, "### HRLN_SSL_Send: %ld/%ld\n", static_cast<long>(a_lDataLength),
             static_cast<long>(a_lDataLength));
    HRLN_SSL_ClearErrors();
    // A record per piece, the pieces' records in one send (a single record
    // goes as it is written). A piece the socket cannot take now stays with
    // the library (written, not yet sent): the owner offers it again from the
    // first byte not counted as taken.
    const auto* pbyData = static_cast<const uint8_t*>(a_pbyBuffer);
    const bool bBurst = a_lDataLength > SSL_RECORD_PLAIN;
    int32_t nTaken = 0;
    bool bFailed = false;
    if (bBurst) {
        HoldRecords(pCtx);
    }
    while (nTaken < a_lDataLength) {
        const int32_t nPiece = std::min(a_lDataLength - nTaken, SSL_RECORD_PLAIN);
        const int nCount = TLS().SSL_write(pCtx->pSSLConn, pbyData + nTaken, nPiece);
        if (nCount >= 1) {
            nTaken += nCount;
            continue;
        }
        const int nError = TLS().SSL_get_error(pCtx->pSSLConn, nCount);
        if (nError == SSL_ERROR_WANT_READ) {
            HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_write : waiting for READ event\n");
            bFailed = nTaken == 0;
        } else if (nError != SSL_ERROR_WANT_WRITE) {
            HRLN_SSL_ErrorFromOpenSSL("SSL_write");
            bFailed = true;
        } else {
            HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL_write : waiting for WRITE event: \n");
        }
        break;
    }
    // A single record went to the socket as it was written.
    bool bSent = true;
    if (bBurst) {
        bSent = ReleaseRecords(pCtx);
    } else {
        SendLater(pCtx);
    }
    return bSent && !bFailed ? nTaken : -1;
}

int32_t HRLN_SSL_Receive(void* a_pCtxSSL, void* a_pBuffer, int32_t a_nSize, uint32_t a_unFlags)
{
    HRLN_GUARD_PTR_RET(MODULE_TLS, a_pCtxSSL, -1);
    auto* pCtx = static_cast<TlsConnectionContext*>(a_pCtxSSL);
    TlsRecord& rec = pCtx->rRecord;
    if (rec.pstrBuffer == nullptr || pCtx->unRecordState != SSL_REC_OPEN || a_pBuffer == nullptr || a_nSize <= 0) {
        return 0;
    }
    const int32_t nAvailable = rec.nLength - rec.nUsed;
    if (nAvailable < 0) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, SSL_NOT_READY, "act < used\n");
        return -1;
    }
    const int32_t nCopy = nAvailable < a_nSize ? nAvailable : a_nSize;
    std::memcpy(a_pBuffer, rec.pstrBuffer + rec.nUsed, static_cast<size_t>(nCopy));
    if ((a_unFlags & HRLN_MSG_PEEK) == 0) {
        rec.nUsed += nCopy;
    }
    if (rec.nUsed >= rec.nLength) {
        pCtx->byFlagsA &= static_cast<uint8_t>(~SSL_A_DATA_WAITING);
        if ((a_unFlags & HRLN_MSG_PEEK) == 0) {
            ReturnRecordBuffer(&rec);
        }
    }
    return nCopy;
}

HRESULT32 HRLN_SSL_GetNotification(void* a_pCtxSSL, uint32_t* a_punNotif)
{
    HRLN_GUARD_PTR(MODULE_TLS, a_punNotif);
    if (a_pCtxSSL == nullptr) {
        *a_punNotif = 128;
        return SSL_NULL;
    }
    *a_punNotif = static_cast<TlsConnectionContext*>(a_pCtxSSL)->unNotification;
    return SSL_OK;
}

namespace {

// The library has read a key update of the client. Its state is told by the
// state's name: the adapter table has no call for the state itself.
bool IsClientKeyUpdate(const SSL* a_pSSL, int a_nWhere)
{
    constexpr char KEY_UPDATE_READ[] = "TLSv1.3 read client key update";
    return (a_nWhere & SSL_CB_LOOP) != 0 && std::strcmp(TLS().SSL_state_string_long(a_pSSL), KEY_UPDATE_READ) == 0;
}

}  // namespace

void HRLN_SSL_InfoCB(const SSL* a_pSSL, int a_nWhere, int /*a_nRet*/)
{
    const bool bRenegotiation = (a_nWhere & SSL_CB_HANDSHAKE_START) != 0 && TLS().SSL_renegotiate_pending(const_cast<SSL*>(a_pSSL)) == 1;
    const bool bKeyUpdate = IsClientKeyUpdate(a_pSSL, a_nWhere);
    if (!bRenegotiation && !bKeyUpdate) {
        return;
    }
    auto* pCtx = static_cast<TlsConnectionContext*>(TLS().SSL_get_ex_data(a_pSSL, HRLN_SSL_g.nExIndex));
    if (pCtx == nullptr || (bKeyUpdate && HRLN_Spend(&pCtx->tKeyUpdates, HRLN_g_pMCB->pTimer->GetTickCount()))) {
        return;
    }
    // The descriptor is the socket layer's: it is asked to close the entry, and
    // the next read handling fails the connection.
    pCtx->hRawSocket = -1;
    pCtx->byFlagsB |= SSL_B_ABORTED;
    if (pCtx->pfnRaiseException != nullptr) {
        pCtx->pfnRaiseException(pCtx->pSocket, 0);
    }
    if (bRenegotiation) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "## SSL RENEGOTIATE requested, ABORTED!\n");
    } else {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "Too many TLS key updates from the peer: connection ended\n");
    }
}

void HRLN_SSL_ShutdownAll()
{
    for (TlsConnectionContext* p = HRLN_SSL_g.pHead; p != nullptr; p = p->pNext) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL ShutdownAll: shutdown ctx=%p with exception\n", static_cast<void*>(p));
        if (p->pfnRaiseException != nullptr) {
            p->pfnRaiseException(p->pSocket, p->pNext == nullptr ? 1 : 0);
        }
    }
}
