// AES-CBC on buffers, the PBKDF2 password hash, serial numbers from bytes and
// the one-line text of a name.
#include <climits>
#include <cstring>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/Phc.h"

namespace {

// Password-hash ids and their digests, compared with case: the id is part of
// the stored hash string.
struct PHC_DIGEST {
    const char* strId;
    const char* strDigest;
};
constexpr PHC_DIGEST HRLN_CryptLib_g_aPHCDigests[] = {
    {"pbkdf2", "sha1"},
    {"pbkdf2-sha1", "sha1"},
    {"pbkdf2-sha256", "sha256"},
};

const EVP_MD* HRLN_CRYPTLIB_PHCDigest(HRLN_STRARG a_strId)
{
    const char* strId = MSTR_Raw(a_strId);
    const uint32_t unLength = MSTR_Len(a_strId);
    for (const PHC_DIGEST& entry : HRLN_CryptLib_g_aPHCDigests) {
        if (strId != nullptr && std::strlen(entry.strId) == unLength && std::memcmp(entry.strId, strId, unLength) == 0) {
            return EVP_get_digestbyname(entry.strDigest);
        }
    }
    return nullptr;
}

// The iteration count: the record's "i=" parameter as a number.
HRESULT32 HRLN_CRYPTLIB_PHCIterations(const PHCRecord* a_pPHC, size_t* a_punIterations)
{
    MSTR* pmstrValue = nullptr;
    HRESULT32 result = HRLN_CryptLib_g_pPHC->GetParam(a_pPHC, "i=", &pmstrValue);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CRYPTLIB_String()->ToSizet(pmstrValue, a_punIterations, nullptr);
    }
    HRLN_CRYPTLIB_String()->Free(&pmstrValue);
    return HRLN_RETAG(result, MODULE_PORT);
}

constexpr unsigned long NAME_COMMA_FLAGS = XN_FLAG_DUMP_UNKNOWN_FIELDS | XN_FLAG_SEP_COMMA_PLUS | ASN1_STRFLGS_ESC_2253 |
                                           ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_QUOTE | ASN1_STRFLGS_UTF8_CONVERT |
                                           ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER;
constexpr unsigned long NAME_LINE_FLAGS = (NAME_COMMA_FLAGS & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_MULTILINE;
static_assert(NAME_COMMA_FLAGS == 0x0101031B && NAME_LINE_FLAGS == 0x0104031B, "name print flags of stored texts");

}  // namespace

HRESULT32 HRLN_CRYPTLIB_EVP_AES_cbc_encrypt(const uint8_t* a_pbyInput, uint8_t* a_pOutput, uint32_t a_unInLength,
                                            uint32_t* a_punOutLength, uint32_t a_unKeyBits, const uint8_t* a_pbyKey,
                                            const uint8_t* a_pbyIV, uint32_t a_bEncrypt)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_punOutLength);
    const uint32_t unCapacity = *a_punOutLength;
    *a_punOutLength = 0;
    HRLN_GUARD_PTR(MODULE_PORT, a_pOutput);
    HRLN_GUARD_PTR(MODULE_PORT, a_pbyInput);
    HRLN_GUARD_PTR(MODULE_PORT, a_pbyKey);
    HRLN_GUARD_PTR(MODULE_PORT, a_pbyIV);
    if (a_unInLength % 16 != 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, CRYPT_NULL_PARAM, "(a_unInLength %% 16) == 0 was FALSE:\n    length must be multiple of 16\n");
    }
    const uint64_t ullNeeded = uint64_t{a_unInLength} + (a_bEncrypt != 0 ? 32 : 0);
    if (unCapacity < ullNeeded) {
        HRLN_FAIL(HRLN_LVL_FILE, CRYPT_NULL_PARAM, "insufficient out length\n");
    }
    if (a_unKeyBits != 128 && a_unKeyBits != 256) {
        HRLN_FAIL(HRLN_LVL_FILE, CRYPT_NULL_PARAM, "Invalid AES key size!\n");
    }
    HRLN_OSSL_PTR<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> pCipherCtx(EVP_CIPHER_CTX_new());
    if (pCipherCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_PORT, "pCipherCtx");
    }
    const EVP_CIPHER* pCipher = a_unKeyBits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    int nUpdate = 0;
    int nFinal = 0;
    const bool bOk = EVP_CipherInit_ex(pCipherCtx.get(), pCipher, nullptr, a_pbyKey, a_pbyIV, a_bEncrypt != 0 ? 1 : 0) == 1 &&
                     EVP_CIPHER_CTX_set_padding(pCipherCtx.get(), 0) == 1 &&
                     EVP_CipherUpdate(pCipherCtx.get(), a_pOutput, &nUpdate, a_pbyInput, static_cast<int>(a_unInLength)) == 1 &&
                     EVP_CipherFinal_ex(pCipherCtx.get(), a_pOutput + nUpdate, &nFinal) == 1;
    *a_punOutLength = static_cast<uint32_t>(nUpdate + nFinal);
    if (!bOk) {
        const char* strWhat = a_bEncrypt != 0 ? "AES encrypt" : "AES decrypt";
        HRLN_CRYPTLIB_LogOpenSSLError(strWhat, HRLN_LVL_WARNING, nullptr, nullptr);
        HRLN_FAIL(HRLN_LVL_FILE, CRYPT_FAILED, "%s failed\n", strWhat);
    }
    return CRYPT_OK;
}

HRESULT32 HRLN_CRYPTLIB_IsPHCAlgoSupported(HRLN_STRARG a_strId)
{
    return HRLN_CRYPTLIB_PHCDigest(a_strId) != nullptr ? CRYPT_OK : CRYPT_NOT_FOUND;
}

HRESULT32 HRLN_CRYPTLIB_HashPassword(const PHCRecord* a_pPHC, const MSTR* a_mstrPassword, uint32_t* a_punHashSize,
                                     uint8_t* a_pbyHash)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_mstrPassword);
    HRLN_GUARD_PTR(MODULE_PORT, a_pPHC);
    HRLN_GUARD_PTR(MODULE_PORT, a_punHashSize);
    HRLN_GUARD_PTR(MODULE_PORT, a_pbyHash);
    HRESULT32 result = HRLN_CRYPTLIB_LookUpPHC(__func__);
    size_t unIterations = 0;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CRYPTLIB_PHCIterations(a_pPHC, &unIterations);
    }
    // An unknown id never reaches the derivation: the library would take a
    // missing digest as its default.
    const EVP_MD* pDigest = HRLN_IS_ERROR(result) ? nullptr : HRLN_CRYPTLIB_PHCDigest(a_pPHC->pmstrID);
    if (!HRLN_IS_ERROR(result) && pDigest == nullptr) {
        result = CRYPT_FAILED;
        HRLN_BAILOUT(HRLN_LVL_FILE, result, "Unsupported password hash id\n");
    }
    if (!HRLN_IS_ERROR(result) && (unIterations == 0 || unIterations > INT_MAX || *a_punHashSize > INT_MAX)) {
        result = CRYPT_FAILED;
        HRLN_BAILOUT(HRLN_LVL_FILE, result, "Iteration count or hash length out of range\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        const MSTR* pmstrSalt = a_pPHC->pmstrSalt;
        const char* strPassword = a_mstrPassword->strContent != nullptr ? a_mstrPassword->strContent : "";
        const auto* pbySalt = reinterpret_cast<const unsigned char*>(pmstrSalt != nullptr && pmstrSalt->strContent != nullptr
                                                                          ? pmstrSalt->strContent
                                                                          : "");
        const int nSaltLength = pmstrSalt != nullptr ? static_cast<int>(pmstrSalt->unLength) : 0;
        if (PKCS5_PBKDF2_HMAC(strPassword, static_cast<int>(a_mstrPassword->unLength), pbySalt, nSaltLength,
                              static_cast<int>(unIterations), pDigest, static_cast<int>(*a_punHashSize), a_pbyHash) != 1) {
            result = CRYPT_FAILED;
            HRLN_BAILOUT(HRLN_LVL_FILE, result, "PKCS5_PBKDF2_HMAC returns an error\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        OPENSSL_cleanse(a_pbyHash, *a_punHashSize);
        *a_punHashSize = 0;
    }
    return result;
}

HRESULT32 HRLN_CRYPTLIB_X509_set_serialNumberEx(X509* a_pX509, const uint8_t* a_pbySerial, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pX509);
    HRLN_GUARD_PTR(MODULE_PORT, a_pbySerial);
    BIGNUM* pNumber = BN_bin2bn(a_pbySerial, static_cast<int>(a_unLength), nullptr);
    ASN1_INTEGER* piVal = pNumber != nullptr ? BN_to_ASN1_INTEGER(pNumber, nullptr) : nullptr;
    const bool bOk = piVal != nullptr && X509_set_serialNumber(a_pX509, piVal) != 0;
    ASN1_INTEGER_free(piVal);
    BN_free(pNumber);
    if (!bOk) {
        HRLN_FAIL(HRLN_LVL_FILE, CRYPT_FAILED,
                     "X509_set_serialNumber(a_pX509, piVal) != 0 was FALSE:\n    setting serial number failed\n");
    }
    return CRYPT_OK;
}

char* HRLN_CRYPTLIB_X509_NAME_oneline(const X509_NAME* a_pName, char* a_pstrBuf, uint32_t a_unSize, uint32_t a_unSelector)
{
    HRLN_GUARD_PTR_RET(MODULE_PORT, a_pName, nullptr);
    HRLN_BIO_PTR pBio(BIO_new(BIO_s_mem()));
    if (pBio == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_PORT, "pBIO");
        return nullptr;
    }
    const unsigned long ulFlags = a_unSelector != 0 ? NAME_COMMA_FLAGS : NAME_LINE_FLAGS;
    if (X509_NAME_print_ex(pBio.get(), a_pName, 0, ulFlags) < 0) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, CRYPT_FAILED, "iRet >= 0 was FALSE:\n    X509_NAME_print_ex failed\n");
        return nullptr;
    }
    char* pbyData = nullptr;
    const long lLength = BIO_ctrl(pBio.get(), BIO_CTRL_INFO, 0, &pbyData);
    if (pbyData == nullptr && lLength > 0) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, CRYPT_FAILED, "pbyData was HRLN_NULL no BIO membuf\n");
        return nullptr;
    }
    const size_t unLength = lLength > 0 ? static_cast<size_t>(lLength) : 0;
    char* pstrText = a_pstrBuf;
    if (pstrText == nullptr) {
        pstrText = static_cast<char*>(OPENSSL_malloc(unLength + 1));
        if (pstrText == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_PORT, "a_pstrBuf");
            return nullptr;
        }
    } else if (a_unSize < unLength + 1) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, CRYPT_NULL_PARAM, "a_size >= iLen was FALSE:\n    insufficient space for name online\n");
        return nullptr;
    }
    if (unLength > 0) {
        std::memcpy(pstrText, pbyData, unLength);
    }
    pstrText[unLength] = '\0';
    return pstrText;
}
