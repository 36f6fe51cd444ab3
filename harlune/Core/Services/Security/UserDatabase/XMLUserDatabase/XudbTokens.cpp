// Security tokens against cross-site request forgery: three per session
// (single-use, multi-use, WebSocket), each the Base64 text of 20 random bytes.
#include <cstring>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

constexpr uint32_t XUDB_TOKEN_BYTES = 20;
constexpr uint32_t XUDB_MAX_TOKEN_ID = 5;

// While tokens are switched off every token handed out is this one.
MSTR HRLN_XUDB_g_mstrEmptyToken = MSTR_View("", 0);

HRESULT32 HRLN_XUDB_Base64TokenFactory(MSTR** a_ppmstrToken)
{
    *a_ppmstrToken = nullptr;
    if (HRLN_XUDB_g_bTokensOff) {
        *a_ppmstrToken = &HRLN_XUDB_g_mstrEmptyToken;
        return XUDB_IGNORED;
    }
    uint8_t abyRandom[XUDB_TOKEN_BYTES];
    HRESULT32 result = XUDB_FillRandom(abyRandom, sizeof(abyRandom));
    char* strText = nullptr;
    uint32_t unLength = 0;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_g_pCrypt->Base64Encode(abyRandom, sizeof(abyRandom), &strText, &unLength);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: B64 encoding failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = XUDB_Str().CreateFromBuffer(strText, unLength, a_ppmstrToken);
    }
    XUDB_Mem().SecureMemset(abyRandom, 0, sizeof(abyRandom));
    XUDB_Mem().Delete(reinterpret_cast<void**>(&strText));
    return HRLN_RETAG(result, MODULE_USERDB);
}

// Tokens are secrets: compared without an early exit.
bool XUDB_SameToken(const MSTR* a_pmstrToken, const MSTR& a_mstrPresented)
{
    if (a_pmstrToken == nullptr || a_pmstrToken->unLength == 0 || a_pmstrToken->unLength != a_mstrPresented.unLength) {
        return false;
    }
    uint8_t byDiff = 0;
    for (uint32_t i = 0; i < a_mstrPresented.unLength; ++i) {
        byDiff |= static_cast<uint8_t>(a_pmstrToken->strContent[i] ^ a_mstrPresented.strContent[i]);
    }
    return byDiff == 0;
}

HRESULT32 XUDB_TokenRecord(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_unTokenId, uint32_t a_unMaxId, uint32_t* a_punRecord)
{
    if (a_hUserHandle == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NULL_PARAM, " Null Parameter: a_pvUserHandle\n");
    }
    if (a_unTokenId > a_unMaxId) {
        HRLN_FAIL(HRLN_LVL_WARNING, XUDB_NULL_PARAM, "Invalid token id: %zu\n", static_cast<size_t>(a_unTokenId));
    }
    return HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, a_punRecord, nullptr);
}

HRESULT32 XUDB_NewToken(HRLN_XUDB_SESSION& a_session, uint32_t a_unSlot, const char* a_strFailure)
{
    HRLN_XUDB_FreeToken(&a_session.apTokens[a_unSlot]);
    const HRESULT32 result = HRLN_XUDB_Base64TokenFactory(&a_session.apTokens[a_unSlot]);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XUDB_CreateSessionToken", result, "%s", a_strFailure);
    }
    return result;
}

}  // namespace

void HRLN_XUDB_FreeToken(MSTR** a_ppmstrToken)
{
    if (*a_ppmstrToken == &HRLN_XUDB_g_mstrEmptyToken) {
        *a_ppmstrToken = nullptr;
        return;
    }
    if (*a_ppmstrToken != nullptr) {
        XUDB_Mem().SecureMemset((*a_ppmstrToken)->strContent, 0, (*a_ppmstrToken)->unLength);
    }
    XUDB_Str().Free(a_ppmstrToken);
}

HRESULT32 HRLN_XUDB_CopyToken(const MSTR* a_pmstrToken, MSTR** a_ppmstrCopy)
{
    *a_ppmstrCopy = nullptr;
    if (a_pmstrToken == nullptr) {
        return XUDB_OK;
    }
    if (a_pmstrToken == &HRLN_XUDB_g_mstrEmptyToken) {
        *a_ppmstrCopy = &HRLN_XUDB_g_mstrEmptyToken;
        return XUDB_OK;
    }
    return HRLN_RETAG(XUDB_Str().Copy(a_pmstrToken, a_ppmstrCopy), MODULE_USERDB);
}

HRESULT32 HRLN_XUDB_CreateSessionToken(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_unTokenId)
{
    uint32_t unRecord = 0;
    HRESULT32 result = XUDB_TokenRecord(a_hUserHandle, a_unTokenId, HRLN_XUDB_TOKENS - 1, &unRecord);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[unRecord];
    if (session.apTokens[a_unTokenId] != nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_USERDB, "Skipping token creation for %zu: already present\n", static_cast<size_t>(a_unTokenId));
        return HRLN_XUDB_g_bTokensOff ? XUDB_IGNORED : XUDB_OK;
    }
    if (a_unTokenId != 0) {
        if (session.apTokens[0] == nullptr) {
            result = XUDB_NewToken(session, 0, " Failed: Creating single use token failed\n");
        }
        return HRLN_IS_ERROR(result) ? result : XUDB_NewToken(session, a_unTokenId, " Failed: Creating multi use token failed\n");
    }
    // The first token of a session: all three are made anew.
    result = XUDB_NewToken(session, 0, " Failed: Creating single use token failed\n");
    if (!HRLN_IS_ERROR(result)) {
        result = XUDB_NewToken(session, 1, " Failed: Creating multi use token failed\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        result = XUDB_NewToken(session, 2, " Failed: Creating websocket token failed\n");
    }
    return result;
}

HRESULT32 HRLN_XUDB_DeleteSecToken(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_unTokenId)
{
    uint32_t unRecord = 0;
    const HRESULT32 result = XUDB_TokenRecord(a_hUserHandle, a_unTokenId, HRLN_XUDB_TOKENS - 1, &unRecord);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    MSTR*& pToken = HRLN_XUDB_g_aSessions[unRecord].apTokens[a_unTokenId];
    if (pToken == nullptr) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_USERDB, "No token to clear\n");
        return XUDB_IGNORED;
    }
    HRLN_XUDB_FreeToken(&pToken);
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_GetSecToken(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_unTokenId, MSTR* a_pmstrToken)
{
    XUDB_GUARD_PTR(a_pmstrToken);
    *a_pmstrToken = MSTR_EMPTY_VIEW();
    uint32_t unRecord = 0;
    HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, &unRecord, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: invalid user handle\n");
    }
    if (a_hUserHandle == 0) {
        return XUDB_IGNORED;  // nobody logged in: no session, no token
    }
    if (a_unTokenId > XUDB_MAX_TOKEN_ID) {
        HRLN_FAIL(HRLN_LVL_WARNING, XUDB_NULL_PARAM, "Invalid token id: %zu\n", static_cast<size_t>(a_unTokenId));
    }
    static constexpr uint32_t s_aunSlots[XUDB_MAX_TOKEN_ID + 1] = {0, 1, 2, 0, 1, 1};
    const uint32_t unSlot = s_aunSlots[a_unTokenId];
    HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[unRecord];
    if (session.apTokens[unSlot] == nullptr) {
        result = HRLN_XUDB_CreateSessionToken(a_hUserHandle, unSlot);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Creating token failed\n");
        }
    }
    if (session.apTokens[unSlot] == nullptr) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, XUDB_NOT_FOUND, "Still NULL\n");
    }
    *a_pmstrToken = *session.apTokens[unSlot];
    a_pmstrToken->byFlags |= MSTR_FLAG_READONLY;
    return result;
}

HRESULT32 HRLN_XUDB_CheckSecToken(ECB* a_pECB, HRLN_USER_HANDLE a_hUserHandle, const MSTR* a_pmstrToken, uint32_t a_unEncoding)
{
    if (a_hUserHandle == 0) {
        return XUDB_OK;
    }
    if (a_pECB == nullptr && a_pmstrToken == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_BAD_TOKEN, " Null Parameter: a_mstrToken\n");
    }
    uint32_t unRecord = 0;
    if (HRLN_IS_ERROR(HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, &unRecord, nullptr))) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_BAD_TOKEN, " Failed: invalid user handle\n");
    }
    MSTR mstrHeader = HRLN_XUDB_RequestHeader(a_pECB, "X-CSRF-Token-Single");
    if (mstrHeader.unLength == 0) {
        mstrHeader = HRLN_XUDB_RequestHeader(a_pECB, "X-CSRF-Token");
    }
    MSTR mstrPresented = mstrHeader;
    MSTR* pmstrDecoded = nullptr;
    HRESULT32 result = XUDB_OK;
    if (a_pmstrToken != nullptr && a_pmstrToken->unLength > 0 && a_pmstrToken->strContent != nullptr) {
        MSTR mstrArgument = *a_pmstrToken;
        if (a_unEncoding == 1) {
            if (HRLN_IS_ERROR(XUDB_Str().Copy(a_pmstrToken, &pmstrDecoded)) || pmstrDecoded == nullptr) {
                HRLN_MEMORY_ERROR(MODULE_USERDB, "strToken");
                result = XUDB_BAD_TOKEN;
            } else {
                if (HRLN_XUDB_g_pConv != nullptr) {
                    HRLN_XUDB_g_pConv->Decode_URL(pmstrDecoded->strContent);
                    pmstrDecoded->unLength = static_cast<uint32_t>(std::strlen(pmstrDecoded->strContent));
                }
                mstrArgument = *pmstrDecoded;
            }
        } else if (a_unEncoding != 0) {
            result = XUDB_BAD_TOKEN;
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, "Invalid encoding: %zu\n", static_cast<size_t>(a_unEncoding));
        }
        if (!HRLN_IS_ERROR(result) && mstrHeader.unLength > 0 &&
            (mstrHeader.unLength != mstrArgument.unLength ||
             std::memcmp(mstrHeader.strContent, mstrArgument.strContent, mstrHeader.unLength) != 0)) {
            result = XUDB_BAD_TOKEN;
            HRLN_BAILOUT(HRLN_LVL_FILE, result,
                         "HRLN_XUDB_g_pString->Strcmp(&mstrToken, &mstrEcbToken, HRLN_E_StringCompareMode_CaseSensitive ) == 0 was "
                         "FALSE:\n    Client presents string and ECB token but they do not match!\n");
        }
        mstrPresented = mstrArgument;
    }
    if (!HRLN_IS_ERROR(result)) {
        HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[unRecord];
        uint32_t unMatch = HRLN_XUDB_TOKENS;
        for (uint32_t i = 0; i < HRLN_XUDB_TOKENS && unMatch == HRLN_XUDB_TOKENS; ++i) {
            unMatch = XUDB_SameToken(session.apTokens[i], mstrPresented) ? i : unMatch;
        }
        if (unMatch == 0) {
            // An accepted single-use token renews all three.
            HRLN_XUDB_DeleteSecToken(a_hUserHandle, 0);
            if (HRLN_IS_ERROR(HRLN_XUDB_CreateSessionToken(a_hUserHandle, 0))) {
                result = XUDB_BAD_TOKEN;
                HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Creating new single use token failed\n");
            }
        } else if (unMatch == HRLN_XUDB_TOKENS && !HRLN_XUDB_g_bTokensOff) {
            result = XUDB_BAD_TOKEN;
            HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, "Invalid user token presented\n");
        }
    }
    XUDB_Str().Free(&pmstrDecoded);
    if (HRLN_IS_ERROR(result)) {
        return XUDB_BAD_TOKEN;
    }
    return HRLN_XUDB_g_bTokensOff ? XUDB_IGNORED : XUDB_OK;
}

uint32_t HRLN_XUDB_SecTokensOff()
{
    return HRLN_XUDB_g_bTokensOff ? 1 : 0;
}
