// RSA signatures, encryption and decryption over counted strings. They answer
// for the certificate service (module 0x011A).
#include <openssl/rsa.h>

#include <cstring>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Config/tqm/HrlnpUtils.h"

namespace {

constexpr const char* HRLN_CRYPTLIB_PSS_NAME = "PS256";

// "PS256": SHA-256 with PSS padding and a salt as long as the digest. Any
// other name is a digest of the library, signed with PKCS#1 v1.5.
const EVP_MD* HRLN_CRYPTLIB_SignatureDigest(const char* a_strDigestName, bool a_bPss)
{
    const EVP_MD* pDigest = EVP_get_digestbyname(a_bPss ? "SHA256" : a_strDigestName);
    if (pDigest == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "pDigest was HRLN_NULL unknown digest!\n");
    }
    return pDigest;
}

bool HRLN_CRYPTLIB_SetPss(EVP_PKEY_CTX* a_pKeyCtx, const EVP_MD* a_pDigest)
{
    return EVP_PKEY_CTX_set_rsa_padding(a_pKeyCtx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(a_pKeyCtx, EVP_MD_get_size(a_pDigest)) == 1;
}

const unsigned char* HRLN_CRYPTLIB_Bytes(const MSTR* a_pmstr)
{
    static const unsigned char s_byEmpty = 0;
    return a_pmstr->strContent != nullptr ? reinterpret_cast<const unsigned char*>(a_pmstr->strContent) : &s_byEmpty;
}

// One direction of the RSA cipher: the library's calls and how much shorter
// than the library's block the caller's output may be.
struct RSA_DIRECTION {
    int (*pfnInit)(EVP_PKEY_CTX*);
    int (*pfnRun)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);
    bool bOutputShorterByPadding;
    const char* strFailed;
};
constexpr RSA_DIRECTION HRLN_CryptLib_g_rsaEncrypt = {EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, false,
                                                      "iRet == 1 was FALSE:\n    RSA encrypt FAILED!\n"};
constexpr RSA_DIRECTION HRLN_CryptLib_g_rsaDecrypt = {EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, true,
                                                      "iRet == 1 was FALSE:\n    RSA decrypt FAILED!\n"};

// The output string's length is its capacity. The library wants room for a
// whole block; a decrypted text is shorter by the padding, which is what the
// caller's buffer is sized for, so the block goes through a scratch buffer.
HRESULT32 HRLN_CRYPTLIB_RsaCipher(const RSA_DIRECTION& a_direction, EVP_PKEY* a_pKey, const MSTR* a_pmstrIn, int a_nPadding,
                                  MSTR* a_pmstrOut)
{
    HRLN_PKEY_CTX_PTR pCtx(EVP_PKEY_CTX_new(a_pKey, nullptr));
    if (pCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pCtx");
    }
    const unsigned char* pbyIn = HRLN_CRYPTLIB_Bytes(a_pmstrIn);
    size_t unLength = 0;
    bool bOk = a_direction.pfnInit(pCtx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(pCtx.get(), a_nPadding) == 1 &&
               a_direction.pfnRun(pCtx.get(), nullptr, &unLength, pbyIn, a_pmstrIn->unLength) == 1;
    const uint32_t unCapacity = a_pmstrOut->unLength;
    const uint32_t unShorter = a_direction.bOutputShorterByPadding ? HRLN_CRYPTLIB_RSA_padding_overhead(a_nPadding) : 0;
    if (bOk && uint64_t{unCapacity} + unShorter < unLength) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NULL_PARAM, "output buffer too small!\n");
    }
    const HRLN_MEM_IF* pMem = HRLN_CRYPTLIB_Mem();
    const size_t unBlock = unLength;
    auto* pbyBlock = bOk ? static_cast<unsigned char*>(pMem->New(static_cast<uint32_t>(unBlock))) : nullptr;
    if (bOk && pbyBlock == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pbyBlock");
    }
    bOk = bOk && a_direction.pfnRun(pCtx.get(), pbyBlock, &unLength, pbyIn, a_pmstrIn->unLength) == 1 && unLength <= unCapacity &&
          a_pmstrOut->strContent != nullptr;
    if (bOk) {
        std::memcpy(a_pmstrOut->strContent, pbyBlock, unLength);
    }
    if (pbyBlock != nullptr) {
        OPENSSL_cleanse(pbyBlock, unBlock);
        pMem->Free(pbyBlock);
    }
    if (!bOk) {
        HRLN_FAIL(HRLN_LVL_PARAM, CERT_FAILED, "%s", a_direction.strFailed);
    }
    HRLN_CRYPTLIB_String()->SetLength(a_pmstrOut, static_cast<uint32_t>(unLength));
    return CERT_OK;
}

}  // namespace

HRESULT32 HRLN_CRYPTLIB_EVP_RSA_sign(const char* a_strDigestName, EVP_PKEY* a_pKey, const MSTR* a_pmstrData,
                                     MSTR** a_ppmstrSignature)
{
    HRLN_MD_CTX_PTR pMdCtx(EVP_MD_CTX_new());
    HRLN_GUARD_PTR(MODULE_CERT, a_ppmstrSignature);
    *a_ppmstrSignature = nullptr;
    HRLN_GUARD_PTR(MODULE_CERT, a_strDigestName);
    HRLN_GUARD_PTR(MODULE_CERT, a_pKey);
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrData);
    if (pMdCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pMdCtx");
    }
    const bool bPss = std::strcmp(a_strDigestName, HRLN_CRYPTLIB_PSS_NAME) == 0;
    const EVP_MD* pDigest = HRLN_CRYPTLIB_SignatureDigest(a_strDigestName, bPss);
    if (pDigest == nullptr) {
        return CERT_NOT_AVAILABLE;
    }
    EVP_PKEY_CTX* pKeyCtx = nullptr;
    size_t unLength = 0;
    bool bOk = EVP_DigestSignInit(pMdCtx.get(), &pKeyCtx, pDigest, nullptr, a_pKey) == 1 &&
               (!bPss || HRLN_CRYPTLIB_SetPss(pKeyCtx, pDigest)) &&
               EVP_DigestUpdate(pMdCtx.get(), HRLN_CRYPTLIB_Bytes(a_pmstrData), a_pmstrData->unLength) == 1 &&
               EVP_DigestSignFinal(pMdCtx.get(), nullptr, &unLength) == 1;
    if (!bOk) {
        HRLN_FAIL(HRLN_LVL_PARAM, CERT_FAILED, " Failed: RSA sign FAILED!\n");
    }
    MSTR* pmstrSignature = nullptr;
    char* pSignature = nullptr;
    if (HRLN_IS_ERROR(HRLN_CRYPTLIB_String()->CreatePresetString(static_cast<uint32_t>(unLength), &pmstrSignature,
                                                                 &pSignature))) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pmstrSignature");
    }
    bOk = EVP_DigestSignFinal(pMdCtx.get(), reinterpret_cast<unsigned char*>(pSignature), &unLength) == 1;
    if (!bOk) {
        HRLN_CRYPTLIB_String()->Free(&pmstrSignature);
        HRLN_FAIL(HRLN_LVL_PARAM, CERT_FAILED, " Failed: RSA sign FAILED!\n");
    }
    HRLN_CRYPTLIB_String()->SetLength(pmstrSignature, static_cast<uint32_t>(unLength));
    *a_ppmstrSignature = pmstrSignature;
    return CERT_OK;
}

HRESULT32 HRLN_CRYPTLIB_EVP_RSA_verify(const char* a_strDigestName, EVP_PKEY* a_pPublicRSAKey, const MSTR* a_pmstrData,
                                       const MSTR* a_pmstrSignature)
{
    HRLN_MD_CTX_PTR pMdCtx(EVP_MD_CTX_new());
    HRLN_GUARD_PTR(MODULE_CERT, a_strDigestName);
    HRLN_GUARD_PTR(MODULE_CERT, a_pPublicRSAKey);
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrData);
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrSignature);
    if (pMdCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pMdCtx");
    }
    const bool bPss = HRLN_stricmp(a_strDigestName, HRLN_CRYPTLIB_PSS_NAME) == 0;
    const EVP_MD* pDigest = HRLN_CRYPTLIB_SignatureDigest(a_strDigestName, bPss);
    if (pDigest == nullptr) {
        return CERT_NOT_AVAILABLE;
    }
    EVP_PKEY_CTX* pKeyCtx = nullptr;
    const bool bOk = EVP_DigestVerifyInit(pMdCtx.get(), &pKeyCtx, pDigest, nullptr, a_pPublicRSAKey) == 1 &&
                     (!bPss || HRLN_CRYPTLIB_SetPss(pKeyCtx, pDigest)) &&
                     EVP_DigestUpdate(pMdCtx.get(), HRLN_CRYPTLIB_Bytes(a_pmstrData), a_pmstrData->unLength) == 1 &&
                     EVP_DigestVerifyFinal(pMdCtx.get(), HRLN_CRYPTLIB_Bytes(a_pmstrSignature),
                                           a_pmstrSignature->unLength) == 1;
    if (!bOk) {
        HRLN_FAIL(HRLN_LVL_PARAM, CERT_FAILED, "iRet == 1 was FALSE:\n    RSA verify FAILED!\n");
    }
    return CERT_OK;
}

uint32_t HRLN_CRYPTLIB_RSA_padding_overhead(int a_nPadding)
{
    switch (a_nPadding) {
    case RSA_PKCS1_PADDING:
    case 2:  // SSLv2-compatible PKCS#1
        return RSA_PKCS1_PADDING_SIZE;
    case RSA_PKCS1_OAEP_PADDING:
        return 42;  // two SHA-1 lengths and two bytes
    default:
        return 0;
    }
}

HRESULT32 HRLN_CRYPTLIB_EVP_RSA_encrypt(EVP_PKEY* a_pKey, const MSTR* a_pmstrData, int a_nPadding,
                                        MSTR* a_pmstrEncryptedData)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrEncryptedData);
    HRLN_GUARD_PTR(MODULE_CERT, a_pKey);
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrData);
    return HRLN_CRYPTLIB_RsaCipher(HRLN_CryptLib_g_rsaEncrypt, a_pKey, a_pmstrData, a_nPadding, a_pmstrEncryptedData);
}

HRESULT32 HRLN_CRYPTLIB_EVP_RSA_decrypt(EVP_PKEY* a_pPrivateRSAKey, const MSTR* a_pmstrEncryptedData, int a_nPadding,
                                        MSTR* a_pmstrDecryptedData)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrDecryptedData);
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrEncryptedData);
    HRLN_GUARD_PTR(MODULE_CERT, a_pPrivateRSAKey);
    return HRLN_CRYPTLIB_RsaCipher(HRLN_CryptLib_g_rsaDecrypt, a_pPrivateRSAKey, a_pmstrEncryptedData, a_nPadding,
                                   a_pmstrDecryptedData);
}
