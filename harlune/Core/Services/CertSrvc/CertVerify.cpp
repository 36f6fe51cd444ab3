// Checks on handles: key against certificate, issuer against issued, a chain
// against trusted certificates, and the plain handle test.
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"

namespace {

// The null-parameter result of the checks that return a CERTIO code. IsIssuer and IsCertValid
// return 1 or 0 and use 0 instead.
constexpr HRESULT32 CERTIO_NULL_PARAM = CERTIO_RESULT(ST_NULL_PARAM);

// May be null while the library is not available. The three public checks that use it test for
// this first; VerifyChain relies on VerifyCert having done so.
const HRLN_PORTCRYPTLIB_IF* Crypt()
{
    return HRLN_CERTS_g_pCryptLib;
}

// Library verification errors that mean "no trusted issuer".
bool HRLN_CERT_IsMissingIssuer(int a_nError)
{
    // Decides between the two failure reasons of VerifyChain. An expired certificate, for
    // instance, is not in this list and is reported as HRLN_CERT_REASON_OTHER.
    return a_nError == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT || a_nError == X509_V_ERR_UNABLE_TO_GET_CRL ||
           a_nError == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
}

// Has two answers: the result says whether the check could be carried out, a_punReason how it
// ended. A chain that fails verification still returns CERTIO_OK, so callers must read the reason.
// a_punReason must not be null and must already hold the verified state, as success does not write
// it.
HRESULT32 HRLN_CERT_VerifyChain(X509* a_pX509, const CertHandle* a_ahTrusted, uint32_t a_unCount, const char** a_pstrError,
                                uint32_t* a_punReason)
{
    HRLN_GUARD_PTR_RET(MODULE_CERTSTORE, a_ahTrusted, CERTIO_NULL_PARAM);
    X509_STORE_CTX* pCtx = Crypt()->X509_STORE_CTX_new();
    OPENSSL_STACK* pTrusted = Crypt()->OPENSSL_sk_new_null();
    HRESULT32 result = CERTIO_OK;
    // From here on errors are kept in result instead of being returned, so that the later steps
    // are skipped and the releases at the end still run.
    if (pCtx == nullptr || pTrusted == nullptr) {
        result = CERTIO_RESULT(ST_NO_MEMORY);
        HRLN_MEMORY_ERROR(MODULE_CERTSTORE, "pCtx");
    }
    for (uint32_t i = 0; i < a_unCount && !HRLN_IS_ERROR(result); ++i) {
        // Empty handles are passed over without an error. The push returns the new number of
        // entries, so 0 or less means failure. No reference is taken here; the trusted handles
        // must stay alive during the call.
        if (a_ahTrusted[i] != nullptr && a_ahTrusted[i]->pX509Cert != nullptr &&
            Crypt()->OPENSSL_sk_push(HRLN_STACK_X509, pTrusted, a_ahTrusted[i]->pX509Cert) <= 0) {
            result = CERTIO_RESULT(ST_NO_MEMORY);
            HRLN_MEMORY_ERROR(MODULE_CERTSTORE, "pTrustedList");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(Crypt()->X509_STORE_CTX_prepare_verify(pCtx, a_pX509, 0, reinterpret_cast<STACK_OF(X509)*>(pTrusted), nullptr),
                            MODULE_CERTSTORE);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: X509_STORE_CTX_prepare_verify failed\n");
        }
    }
    // 1 is the library's one success value; 0 and negative values both count as a failed
    // verification.
    if (!HRLN_IS_ERROR(result) && Crypt()->X509_verify_cert(pCtx) != 1) {
        const int nError = Crypt()->X509_STORE_CTX_get_error(pCtx);
        const char* strError = Crypt()->X509_verify_cert_error_string(nError);
        *a_punReason = HRLN_CERT_IsMissingIssuer(nError) ? HRLN_CERT_REASON_NO_TRUSTED_ISSUER : HRLN_CERT_REASON_OTHER;
        if (a_pstrError != nullptr) {
            *a_pstrError = strError;
        }
        // The certificate at which verification stopped belongs to the context, so its name has to
        // be read before the context is freed. The log shows "-" when there is none and "?" when
        // its name could not be formed.
        X509* pFailed = Crypt()->X509_STORE_CTX_get_current_cert(pCtx);
        HRLN_CERT_OSSL_TEXT_PTR pstrSubject(
            pFailed != nullptr ? Crypt()->X509_NAME_oneline(Crypt()->X509_get_subject_name(pFailed), nullptr, 0, HRLN_NAME_COMMA_SEPARATED)
                               : nullptr);
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "VerifyChain: '%s' FailedCert:%s\n", strError != nullptr ? strError : "",
                 pFailed == nullptr ? "-" : (pstrSubject != nullptr ? pstrSubject.get() : "?"));
        // Leftover library errors could otherwise be taken for those of a later, unrelated call.
        HRLN_CERT_ClearLibraryErrors();
    }
    if (pCtx != nullptr) {
        Crypt()->X509_STORE_CTX_free(pCtx);
    }
    Crypt()->Stack_typed_free(HRLN_STACK_X509, pTrusted);
    return result;
}

}  // namespace

// Tests whether the handle's private key belongs to its certificate. A signing request is refused
// before the key is looked at, so it is reported as such even when it has no key.
HRESULT32 HRLN_CERT_VerifyCertKey(CertHandle a_hCertificate)
{
    HRLN_GUARD_PTR_RET(MODULE_CERTSTORE, a_hCertificate, CERTIO_NULL_PARAM);
    HRLN_GUARD_PTR_RET(MODULE_CERTSTORE, a_hCertificate->pX509Cert, CERTIO_NULL_PARAM);
    if (a_hCertificate->unCertKind == HRLN_CERT_KIND_CSR) {
        HRLN_FAIL(HRLN_LVL_PARAM, CERTIO_NULL_PARAM, "is CSR\n");
    }
    HRLN_GUARD_PTR_RET(MODULE_CERTSTORE, a_hCertificate->pEVPKey, CERTIO_NULL_PARAM);
    if (Crypt() == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERTIO_RESULT(ST_NOT_INITIALIZED), "HRLN_CERTS_g_pCryptLib was HRLN_NULL PortCryptlib not available\n");
    }
    // Older entries are removed first, so that the error mapped below stems from this comparison.
    HRLN_CERT_ClearLibraryErrors();
    if (Crypt()->X509_check_private_key(a_hCertificate->pX509Cert, a_hCertificate->pEVPKey) != 1) {
        return HRLN_RETAG(HRLN_CERT_MapOpenSSLError("VerifyCertKey failed\n", HRLN_LVL_FILE), MODULE_CERTSTORE);
    }
    return CERTIO_OK;
}

// Answers 1 or 0 without an error code, so 0 also covers a null handle, a missing certificate and
// an unavailable library.
uint32_t HRLN_CERT_IsIssuer(CertHandle a_hX509CertIssued, CertHandle a_hX509CertIssuing)
{
    HRLN_GUARD_PTR_RET(MODULE_CERT, a_hX509CertIssued, 0);
    HRLN_GUARD_PTR_RET(MODULE_CERT, a_hX509CertIssuing, 0);
    X509* pX509Issuer = a_hX509CertIssuing->pX509Cert;
    HRLN_GUARD_PTR_RET(MODULE_CERT, pX509Issuer, 0);
    if (a_hX509CertIssued->pX509Cert == nullptr) {
        // HRLN_BAILOUT reports but does not leave the function, hence the return after it.
        HRLN_BAILOUT(HRLN_LVL_FILE, CERT_NOT_AVAILABLE, "Not a valid issued cert!\n");
        return 0;
    }
    if (Crypt() == nullptr) {
        return 0;
    }
    // The library wants the issuer first, the reverse of this function's parameters. It compares
    // names and extensions, not the signature, so 1 does not prove that the issuer signed the
    // certificate.
    return Crypt()->X509_check_issued(pX509Issuer, a_hX509CertIssued->pX509Cert) == X509_V_OK ? 1 : 0;
}

// Sorts out the requested behaviour and leaves the chain itself to VerifyChain. The reason and the
// error text get their defaults before the behaviour is examined, so the early returns after that
// leave them defined.
HRESULT32 HRLN_CERT_VerifyCert(CertHandle a_hCertificate, uintptr_t, const CertHandle* a_ahTrustedCerts, uint32_t a_unTrustedCount,
                               uintptr_t, uint32_t a_unBehavior, const char** a_pstrError, uint32_t* a_punReason)
{
    HRLN_GUARD_PTR_RET(MODULE_CERTSTORE, a_hCertificate, CERTIO_NULL_PARAM);
    HRLN_GUARD_PTR_RET(MODULE_CERTSTORE, a_punReason, CERTIO_NULL_PARAM);
    *a_punReason = HRLN_CERT_REASON_VERIFIED;
    if (a_pstrError != nullptr) {
        *a_pstrError = "";
    }
    if (!a_hCertificate->bIsFullCert) {
        return CERTIO_OK;
    }
    constexpr uint32_t KNOWN = HRLN_CERT_VERIFY_CRL | HRLN_CERT_VERIFY_NONE | HRLN_CERT_VERIFY_CHAIN;
    // At least one known bit is needed and no unknown one. The CRL bit passes this test and is
    // refused separately below, with its own message.
    if (a_unBehavior == 0 || (a_unBehavior & ~KNOWN) != 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERTIO_NULL_PARAM, "wrong behavior requested\n");
    }
    HRLN_GUARD_PTR_RET(MODULE_CERTSTORE, a_hCertificate->pX509Cert, CERTIO_NULL_PARAM);
    if ((a_unBehavior & HRLN_CERT_VERIFY_CRL) != 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERTIO_NULL_PARAM, "NYI CRL behaviour\n");
    }
    // Only the chain bit counts here: HRLN_CERT_VERIFY_NONE alone ends with CERTIO_OK, but
    // together with the chain bit the chain is checked.
    if ((a_unBehavior & HRLN_CERT_VERIFY_CHAIN) == 0) {
        return CERTIO_OK;
    }
    if (Crypt() == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERTIO_RESULT(ST_NOT_INITIALIZED), "HRLN_CERTS_g_pCryptLib was HRLN_NULL PortCryptlib not available\n");
    }
    return HRLN_CERT_VerifyChain(a_hCertificate->pX509Cert, a_ahTrustedCerts, a_unTrustedCount, a_pstrError, a_punReason);
}

// Only the pointer is tested. A handle whose pX509Cert is null counts as well, so callers that
// need the certificate must check that field themselves.
uint32_t HRLN_CERT_IsCertValid(CertHandle a_hCert)
{
    // Deliberately blind to the validity period: callers rely on expired
    // certificates counting as handles.
    HRLN_GUARD_PTR_RET(MODULE_CERT, a_hCert, 0);
    return 1;
}
