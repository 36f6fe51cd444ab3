// The session cookie: a 56-byte record naming the session's user handle and
// the client address of the login, protected by a SHA-256 digest over the
// record and the session's secret, carried in Base64.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/Security/Authentication/AuthenticationInternal.h"

namespace {

constexpr uint32_t HRLN_AUTH_COOKIE_HASH_LEN = 32;
constexpr uint32_t HRLN_AUTH_COOKIE_MAGIC = 0x4B565853;
// The part of the session secret the digest covers.
constexpr uint32_t HRLN_AUTH_COOKIE_SECRET_LEN = 18;

struct HRLN_AUTH_COOKIE_DATA {
    uint8_t abyHash[HRLN_AUTH_COOKIE_HASH_LEN];
    uint32_t unMagic;
    uint32_t hUser;
    uint8_t abySsRemoteAddress[16];
};
static_assert(sizeof(HRLN_AUTH_COOKIE_DATA) == 56, "the cookie record has 56 bytes");
constexpr uint32_t HRLN_HTTPSEC_g_unBase64Len = sizeof(HRLN_AUTH_COOKIE_DATA);
constexpr uint32_t COOKIE_SIGNED_LEN = sizeof(HRLN_AUTH_COOKIE_DATA) - HRLN_AUTH_COOKIE_HASH_LEN;

constexpr HRESULT32 HTTPSEC_MALFORMED = HRLN_RESULT(ST_MALFORMED, MODULE_SECURITY);
constexpr HRESULT32 HTTPSEC_CREDENTIALS = HRLN_RESULT(ST_CREDENTIALS, MODULE_SECURITY);

const HRLN_CRYPTSERVICE_IF* Crypt()
{
    return HRLN_HTTPSEC_g_pCrypt;
}

// The digest of the record's signed part and the session secret of the
// kind. A session without a secret (none, or cleared by its logout) has no
// cookie: every cookie made over the cleared secret would verify.
HRESULT32 HTTPSEC_CookieHash(const HRLN_AUTH_COOKIE_DATA& a_data, uint32_t a_bSecure, uint8_t* a_pbyHash, const char* a_strCaller)
{
    uint8_t abyData[COOKIE_SIGNED_LEN + HRLN_AUTH_COOKIE_SECRET_LEN] = {};
    std::memcpy(abyData, &a_data.unMagic, COOKIE_SIGNED_LEN);
    uint8_t* pbySecret = abyData + COOKIE_SIGNED_LEN;
    const HRESULT32 hrSecret = HRLN_HTTPSEC_Udb().CopyNonceFromUser(a_data.hUser, a_bSecure != 0 ? 1 : 0, pbySecret);
    bool bCleared = true;
    for (uint32_t i = 0; i < HRLN_AUTH_COOKIE_SECRET_LEN; ++i) {
        bCleared = bCleared && pbySecret[i] == 0;
    }
    if (HRLN_IS_ERROR(hrSecret) || bCleared) {
        HRLN_HTTPSEC_Mem()->SecureMemset(abyData, 0, sizeof(abyData));
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, HTTPSEC_CREDENTIALS, " Failed: The session has no secret.\n");
    }
    const HRLN_CRYPTSERVICE_IF* pCrypt = Crypt();
    HRLN_CRYPT_CONTEXT hContext{};
    HRESULT32 result = pCrypt != nullptr ? pCrypt->HashInit("SHA256", &hContext) : HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SECURITY);
    if (HRLN_IS_ERROR(result)) {
        HRLN_HTTPSEC_Mem()->SecureMemset(abyData, 0, sizeof(abyData));
        HRLN_FAIL_AS(HRLN_LVL_WARNING, a_strCaller, HRLN_RETAG(result, MODULE_SECURITY), " Failed: Cannot initialize Hash context.\n");
    }
    result = pCrypt->HashUpdate(hContext, abyData, sizeof(abyData));
    const HRESULT32 hrFinal = pCrypt->HashFinal(&hContext, a_pbyHash, HRLN_AUTH_COOKIE_HASH_LEN);
    HRLN_HTTPSEC_Mem()->SecureMemset(abyData, 0, sizeof(abyData));
    return HRLN_RETAG(HRLN_IS_ERROR(result) ? result : hrFinal, MODULE_SECURITY);
}

}  // namespace

HRESULT32 HRLN_HTTPSEC_BuildCookie(const HRLN_SOCKADDR* a_pssRemoteAddress, HRLN_USER_HANDLE a_hUser, uint32_t a_bSecure,
                                   MSTR** a_pmstrCookie)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_HTTPSEC_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pmstrCookie);
    *a_pmstrCookie = nullptr;
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pssRemoteAddress);
    HRLN_AUTH_COOKIE_DATA data{};
    data.unMagic = HRLN_AUTH_COOKIE_MAGIC;
    data.hUser = static_cast<uint32_t>(a_hUser);  // handles are 32-bit ids
    std::memcpy(data.abySsRemoteAddress, a_pssRemoteAddress, sizeof(data.abySsRemoteAddress));
    HRESULT32 result = HTTPSEC_CookieHash(data, a_bSecure, data.abyHash, __func__);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    char* strText = nullptr;
    uint32_t unTextLength = 0;
    result = Crypt()->Base64Encode(&data, sizeof(data), &strText, &unTextLength);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_g_pMCB->pString->CreateFromBuffer(strText, unTextLength, a_pmstrCookie);
    }
    HRLN_HTTPSEC_Mem()->Free(strText);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_SECURITY), " Failed: Creating cookie string failed\n");
    }
    return HTTPSEC_OK;
}

HRESULT32 HRLN_HTTPSEC_CheckCookie(HRLN_STRARG a_mstrCookie, const HRLN_SOCKADDR* /*a_pssRemoteAddress*/, uint32_t a_bSecure,
                                   HRLN_USER_HANDLE* a_phUser)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_HTTPSEC_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_mstrCookie);
    if (a_phUser != nullptr) {
        *a_phUser = 0;
    }
    const char* strValue = MSTR_Raw(a_mstrCookie);
    uint32_t unLength = MSTR_Len(a_mstrCookie);
    if (const void* pComma = std::memchr(strValue, ',', unLength)) {
        unLength = static_cast<uint32_t>(static_cast<const char*>(pComma) - strValue);
    }
    const HRLN_CRYPTSERVICE_IF* pCrypt = Crypt();
    if (pCrypt == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SECURITY), " Failed: Cannot initialize Hash context.\n");
    }
    uint8_t* pvBlob = nullptr;
    uint32_t unBlobLen = 0;
    pCrypt->Base64Decode(strValue, unLength, &pvBlob, &unBlobLen);
    if (pvBlob == nullptr) {
        // No user either way; an error, so that no caller takes it for a valid cookie.
        HRLN_FAIL(HRLN_LVL_INFO, HTTPSEC_MALFORMED, "pvBlob was HRLN_NULL Base 64 decoding failed.\n");
    }
    HRLN_AUTH_COOKIE_DATA data{};
    const bool bLength = unBlobLen == HRLN_HTTPSEC_g_unBase64Len;
    if (bLength) {
        std::memcpy(&data, pvBlob, sizeof(data));
    }
    HRLN_HTTPSEC_Mem()->Free(pvBlob);
    if (!bLength) {
        HRLN_FAIL(HRLN_LVL_INFO, HTTPSEC_MALFORMED,
                  "unBlobLen != HRLN_HTTPSEC_g_unBase64Len was TRUE:\n    Cookie has not the expected length.\n");
    }
    if (data.unMagic != HRLN_AUTH_COOKIE_MAGIC) {
        HRLN_FAIL(HRLN_LVL_INFO, HTTPSEC_MALFORMED,
                  "tCookieData.unMagic != HRLN_AUTH_COOKIE_MAGIC was TRUE:\n    Magic of Cookie is invalid.\n");
    }
    HRESULT32 result = HRLN_HTTPSEC_Udb().IsValidUserHandle(data.hUser, 0);
    if (HRLN_IS_ERROR(result) || data.hUser == 0) {
        // A cookie of ours whose session has ended (logged out, timed out,
        // ended by a change of its user): told apart from one without rights.
        return HRLN_IS_ERROR(result) ? HRLN_RESULT(ST_EXPIRED, MODULE_SECURITY) : HTTPSEC_CREDENTIALS;
    }
    uint8_t abyCalculated[HRLN_AUTH_COOKIE_HASH_LEN] = {};
    result = HTTPSEC_CookieHash(data, a_bSecure, abyCalculated, __func__);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Every byte compared, whichever differs: the time taken tells nothing of the digest.
    uint8_t byDiffer = 0;
    for (uint32_t i = 0; i < HRLN_AUTH_COOKIE_HASH_LEN; ++i) {
        byDiffer = static_cast<uint8_t>(byDiffer | (abyCalculated[i] ^ data.abyHash[i]));
    }
    if (byDiffer != 0) {
        HRLN_FAIL(HRLN_LVL_INFO, HTTPSEC_CREDENTIALS,
                  "HRLN_memcmp( pCalculatedHash, &tCookieData.abyHash, HRLN_AUTH_COOKIE_HASH_LEN ) != 0 was TRUE:\n"
                  "    Hash is conflicting.\n");
    }
    if (a_phUser != nullptr) {
        HRLN_HTTPSEC_Udb().IsValidUserHandle(data.hUser, 1);
        HRLN_HTTPSEC_Udb().TriggerUserHandle(data.hUser);
        *a_phUser = data.hUser;
    }
    return HTTPSEC_OK;
}
