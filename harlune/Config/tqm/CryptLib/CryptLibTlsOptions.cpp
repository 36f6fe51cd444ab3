// Context options and the thunks of PortTLSLib: each does what the library's
// macro of the member's name does, on the library's current calls.
#include <ctime>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"

namespace {

int KindOf(const X509* a_pX509)
{
    const EVP_PKEY* pKey = a_pX509 != nullptr ? X509_get0_pubkey(a_pX509) : nullptr;
    return pKey != nullptr ? EVP_PKEY_get_base_id(pKey) : EVP_PKEY_NONE;
}

}  // namespace

int HRLN_TLSLIB_SSL_use_certificate(SSL* a_pSSL, X509* a_pX509)
{
    if (a_pSSL == nullptr || a_pX509 == nullptr) {
        return SSL_use_certificate(a_pSSL, a_pX509);
    }
    if (SSL_get_certificate(a_pSSL) == a_pX509) {
        return 1;
    }
    // What the connection took from its context goes: it holds this one alone.
    SSL_certs_clear(a_pSSL);
    if (SSL_use_certificate(a_pSSL, a_pX509) != 1) {
        return 0;
    }
    // A context holds one pair a kind of key: another kind would give the
    // connections that follow two to choose from.
    SSL_CTX* pCtx = SSL_get_SSL_CTX(a_pSSL);
    const X509* pHeld = SSL_CTX_get0_certificate(pCtx);
    if (pHeld == nullptr || KindOf(pHeld) == KindOf(a_pX509)) {
        if (SSL_CTX_use_certificate(pCtx, a_pX509) != 1) {
            ERR_clear_error();
        }
    }
    return 1;
}

int HRLN_TLSLIB_SSL_use_PrivateKey(SSL* a_pSSL, EVP_PKEY* a_pKey)
{
    if (a_pSSL == nullptr || a_pKey == nullptr) {
        return SSL_use_PrivateKey(a_pSSL, a_pKey);
    }
    if (SSL_get_privatekey(a_pSSL) == a_pKey) {
        return 1;
    }
    if (SSL_use_PrivateKey(a_pSSL, a_pKey) != 1) {
        return 0;
    }
    SSL_CTX* pCtx = SSL_get_SSL_CTX(a_pSSL);
    if (SSL_CTX_get0_certificate(pCtx) == SSL_get_certificate(a_pSSL) && SSL_CTX_get0_privatekey(pCtx) != a_pKey &&
        SSL_CTX_use_PrivateKey(pCtx, a_pKey) != 1) {
        ERR_clear_error();
    }
    return 1;
}

long HRLN_TLSLIB_SSL_CTX_sess_number(SSL_CTX* a_pCtx)
{
    return SSL_CTX_ctrl(a_pCtx, SSL_CTRL_SESS_NUMBER, 0, nullptr);
}

uint64_t HRLN_TLSLIB_SSL_CTX_set_options(SSL_CTX* a_pCtx, uint64_t a_ullOptions)
{
    return SSL_CTX_set_options(a_pCtx, a_ullOptions | SSL_OP_ALL);
}

long HRLN_TLSLIB_SSL_CTX_get_mode(SSL_CTX* a_pCtx)
{
    return SSL_CTX_ctrl(a_pCtx, SSL_CTRL_MODE, 0, nullptr);
}

long HRLN_TLSLIB_SSL_CTX_set_mode(SSL_CTX* a_pCtx, long a_lMode)
{
    return SSL_CTX_ctrl(a_pCtx, SSL_CTRL_MODE, a_lMode, nullptr);
}

long HRLN_TLSLIB_SSL_CTX_add_extra_chain_cert(SSL_CTX* a_pCtx, X509* a_pX509)
{
    return SSL_CTX_ctrl(a_pCtx, SSL_CTRL_EXTRA_CHAIN_CERT, 0, a_pX509);
}

long HRLN_TLSLIB_SSL_CTX_clear_extra_chain_certs(SSL_CTX* a_pCtx)
{
    return SSL_CTX_ctrl(a_pCtx, SSL_CTRL_CLEAR_EXTRA_CHAIN_CERTS, 0, nullptr);
}

long HRLN_TLSLIB_SSL_CTX_sess_set_cache_size(SSL_CTX* a_pCtx, long a_lSize)
{
    return SSL_CTX_ctrl(a_pCtx, SSL_CTRL_SET_SESS_CACHE_SIZE, a_lSize, nullptr);
}

long HRLN_TLSLIB_SSL_CTX_set_session_cache_mode(SSL_CTX* a_pCtx, long a_lMode)
{
    return SSL_CTX_ctrl(a_pCtx, SSL_CTRL_SET_SESS_CACHE_MODE, a_lMode, nullptr);
}

void HRLN_TLSLIB_SSL_CTX_flush_sessions(SSL_CTX* a_pCtx)
{
    SSL_CTX_flush_sessions(a_pCtx, static_cast<long>(std::time(nullptr)));
}

long HRLN_TLSLIB_SSL_CTX_sess_hits(SSL_CTX* a_pCtx)
{
    return SSL_CTX_ctrl(a_pCtx, SSL_CTRL_SESS_HIT, 0, nullptr);
}

namespace {

// The key's DH parameters as temporary DH of an SSL object or context: the
// library takes over a reference, the caller keeps its own.
template <class OBJECT>
long HRLN_TLSLIB_SetTmpDH(OBJECT* a_pObject, EVP_PKEY* a_pDHKey, int (*a_pfnSet0)(OBJECT*, EVP_PKEY*))
{
    if (a_pObject == nullptr || a_pDHKey == nullptr || EVP_PKEY_up_ref(a_pDHKey) != 1) {
        return 0;
    }
    if (a_pfnSet0(a_pObject, a_pDHKey) != 1) {
        EVP_PKEY_free(a_pDHKey);
        return 0;
    }
    return 1;
}

}  // namespace

long HRLN_TLSLIB_SSL_set_tmp_dh(SSL* a_pSSL, EVP_PKEY* a_pDHKey)
{
    return HRLN_TLSLIB_SetTmpDH(a_pSSL, a_pDHKey, SSL_set0_tmp_dh_pkey);
}

long HRLN_TLSLIB_SSL_CTX_set_tmp_dh(SSL_CTX* a_pCtx, EVP_PKEY* a_pDHKey)
{
    return HRLN_TLSLIB_SetTmpDH(a_pCtx, a_pDHKey, SSL_CTX_set0_tmp_dh_pkey);
}

long HRLN_TLSLIB_SSL_CTX_set_ecdh_groups(SSL_CTX* a_pCtx, uint32_t a_unMinKeyLength)
{
    if (a_unMinKeyLength == 0) {
        return 1;
    }
    int anGroups[std::size(HRLN_CryptLib_g_aCurves)];
    long lCount = 0;
    for (const HRLN_CRYPTLIB_CURVE& curve : HRLN_CryptLib_g_aCurves) {
        if (curve.unBits >= a_unMinKeyLength) {
            anGroups[lCount++] = curve.nNid;
        }
    }
    // An empty list is refused by the library.
    return SSL_CTX_ctrl(a_pCtx, SSL_CTRL_SET_GROUPS, lCount, anGroups);
}

HRESULT32 HRLN_TLSLIB_SSL_CTX_set_no_renegotiation(SSL_CTX* a_pCtx)
{
    return SSL_CTX_set_options(a_pCtx, SSL_OP_ALL | SSL_OP_NO_RENEGOTIATION) != 0 ? HRLN_RESULT(ST_OK, MODULE_NONE)
                                                                                  : HRLN_RESULT(ST_FAILED, MODULE_NONE);
}
