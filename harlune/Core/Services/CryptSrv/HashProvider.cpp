/*
 * Runs message digests through the EVP functions of a PortCryptLib table that the caller passes in
 * with each call, so no state is kept here. Init allocates a digest context and parks it in pData,
 * Update feeds it, and Final detaches it, writes the digest if a buffer is given and frees it.
 * CopyContext makes a second context that needs a Final of its own. A missing table yields an
 * error or a length of 0, never a call through null.
 */
#include "harlune/Core/Services/CryptSrv/HashProvider.h"

#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

constexpr HRESULT32 HASH_OK = HRLN_RESULT(ST_OK, MODULE_SECURITY);
constexpr HRESULT32 HASH_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_SECURITY);
// Stands for a missing table, an unknown digest name and a failed library call alike, so the
// status alone does not tell these apart.
constexpr HRESULT32 HASH_NOT_AVAILABLE = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SECURITY);
constexpr HRESULT32 HASH_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_SECURITY);

}  // namespace

// Writes pData only and leaves pAlgo to the caller. The old pData is overwritten without being
// freed, so the context must not be live when it comes in.
HRESULT32 HRLN_HASHPROV_Init(const HRLN_PORTCRYPTLIB_IF* a_pCryptLib, const char* a_strTag, const char* a_strDigest,
                             HRLN_CRYPT_CONTEXT* a_pContext)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pContext);
    // Cleared before anything can fail: after a failed start the context is empty, and a Final on
    // it returns HASH_OK without touching the library.
    a_pContext->pData = nullptr;
    if (a_pCryptLib == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HASH_NOT_AVAILABLE, "PortCryptLib was HRLN_NULL CryptLib not available\n");
    }
    const EVP_MD* pDigest = a_pCryptLib->EVP_get_digestbyname(a_strDigest);
    if (pDigest == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HASH_NOT_AVAILABLE, "p%sdgt was HRLN_NULL %s digest not available\n", a_strTag,
                     a_strDigest);
    }
    EVP_MD_CTX* pDigestCtx = a_pCryptLib->EVP_MD_CTX_new();
    if (pDigestCtx == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HASH_NO_MEMORY, " Memory Error:p%sctx\n", a_strTag);
    }
    if (a_pCryptLib->EVP_DigestInit_ex(pDigestCtx, pDigest, nullptr) == 0) {
        // HRLN_BAILOUT does not leave the function as HRLN_FAIL does, which gives room to free the
        // new context before returning.
        HRLN_BAILOUT(HRLN_LVL_WARNING, HASH_NOT_AVAILABLE, "EVP_DigestInit_ex == 0 was TRUE:\n    %s Initialization Error!\n",
                     a_strTag);
        a_pCryptLib->EVP_MD_CTX_free(pDigestCtx);
        return HASH_NOT_AVAILABLE;
    }
    a_pContext->pData = pDigestCtx;
    return HASH_OK;
}

HRESULT32 HRLN_HASHPROV_Update(const HRLN_PORTCRYPTLIB_IF* a_pCryptLib, const char* a_strTag, void* a_pData,
                               const uint8_t* a_pbyValue, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pData);
    // Tested before the length, so a null value pointer is refused even when the length is 0.
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pbyValue);
    if (a_unLength == 0) {
        return HASH_OK;
    }
    // A failed update does not free the context; the caller still owes it a Final.
    if (a_pCryptLib == nullptr || a_pCryptLib->EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(a_pData), a_pbyValue, a_unLength) != 1) {
        HRLN_FAIL(HRLN_LVL_WARNING, HASH_NOT_AVAILABLE, "%s DigestUpdate failed\n", a_strTag);
    }
    return HASH_OK;
}

HRESULT32 HRLN_HASHPROV_Final(const HRLN_PORTCRYPTLIB_IF* a_pCryptLib, HRLN_CRYPT_CONTEXT* a_pContext, uint8_t* a_pbyBuffer,
                              uint32_t a_unBufferSize)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pContext);
    auto* pDigestCtx = static_cast<EVP_MD_CTX*>(a_pContext->pData);
    // Detached before any exit that follows, so a second Final finds null and returns HASH_OK
    // instead of freeing the same context twice.
    a_pContext->pData = nullptr;
    if (pDigestCtx == nullptr) {
        return HASH_OK;
    }
    if (a_pCryptLib == nullptr) {
        // The provider's library is gone: the context cannot be freed through it.
        HRLN_FAIL(HRLN_LVL_WARNING, HASH_NOT_AVAILABLE, "PortCryptLib was HRLN_NULL CryptLib not available\n");
    }
    HRESULT32 result = HASH_OK;
    if (a_pbyBuffer != nullptr) {
        const int nHashLen = a_pCryptLib->EVP_MD_size(a_pCryptLib->EVP_MD_CTX_md(pDigestCtx));
        // The length comes from the context's own digest. For MD5 it is 16: a buffer of 15 is
        // refused, one of 16 or more is accepted and only its first 16 bytes are written. A length
        // of 0 or less is caught before the cast to unsigned.
        if (nHashLen <= 0 || a_unBufferSize < static_cast<uint32_t>(nHashLen)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, HASH_NULL_PARAM,
                         "a_unBufferSize >= (HRLN_SIZET)iHashLen was FALSE:\n    digest buffer too small.\n");
            result = HASH_NULL_PARAM;
        } else if (a_pCryptLib->EVP_DigestFinal_ex(pDigestCtx, a_pbyBuffer, nullptr) != 1) {
            result = HASH_NOT_AVAILABLE;
        }
    }
    // Reached after success, a short buffer and a failed digest alike, so a caller cannot retry
    // with a larger buffer.
    a_pCryptLib->EVP_MD_CTX_free(pDigestCtx);
    return result;
}

// An answer of 0 means that no length is known, so callers must not take it for a usable buffer
// size.
uint32_t HRLN_HASHPROV_GetHashLen(const HRLN_PORTCRYPTLIB_IF* a_pCryptLib, void* a_pData)
{
    if (a_pCryptLib == nullptr || a_pData == nullptr) {
        return 0;
    }
    const int nSize = a_pCryptLib->EVP_MD_size(a_pCryptLib->EVP_MD_CTX_md(static_cast<EVP_MD_CTX*>(a_pData)));
    return nSize > 0 ? static_cast<uint32_t>(nSize) : 0;
}

HRESULT32 HRLN_HASHPROV_CopyContext(const HRLN_PORTCRYPTLIB_IF* a_pCryptLib, HRLN_CRYPT_CONTEXT* a_pOutContext,
                                    void* a_pInData)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pOutContext);
    // Cleared before the source is checked, so every failure from here on leaves the destination
    // empty. A live context in it would be lost, not freed.
    a_pOutContext->pData = nullptr;
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pInData);
    if (a_pCryptLib == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HASH_NOT_AVAILABLE, "PortCryptLib was HRLN_NULL CryptLib not available\n");
    }
    EVP_MD_CTX* pOutCtx = a_pCryptLib->EVP_MD_CTX_new();
    if (pOutCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_SECURITY, "pOutCtx");
    }
    if (a_pCryptLib->EVP_MD_CTX_copy_ex(pOutCtx, static_cast<EVP_MD_CTX*>(a_pInData)) != 1) {
        // Nothing else holds the new context yet, so it has to be freed here before HRLN_FAIL
        // returns.
        a_pCryptLib->EVP_MD_CTX_free(pOutCtx);
        HRLN_FAIL(HRLN_LVL_WARNING, HASH_NOT_AVAILABLE, "EVP_MD_CTX_copy_ex failed\n");
    }
    a_pOutContext->pData = pOutCtx;
    return HASH_OK;
}

HRESULT32 HRLN_HASHPROV_NotSupported()
{
    return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_NONE);
}

HRESULT32 HRLN_HASHPROV_CryptLibAvailable(const void* a_pTable)
{
    // CryptLibRegistered stores the table before it calls this, so a null table is kept as well
    // and later digest calls answer HASH_NOT_AVAILABLE.
    if (a_pTable == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_CERT), "PortCryptLib was HRLN_NULL Cryptlib not available!\n");
    }
    return HRLN_RESULT(ST_OK, MODULE_CERT);
}
