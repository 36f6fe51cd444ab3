/*
 * Gives drive applications a shared set of request helpers and publishes them as one function
 * table. Start-up looks up services into file-level pointers and then registers the table; a
 * lookup may fail, so the functions have to allow for a null pointer. REST_CallEndpoint lets
 * REST_GetEndpoint pick a record, then runs its handler or starts the reading of the body. The
 * privilege rule takes the token from HRLN_GetSecurityToken and hands it to HRLN_IsUserAuthorized.
 * The two answers about the logged-in user copy the token and the realm list under the user
 * database mutex and send after releasing it.
 */
#include "backend/Drv/Services/QuorvantHTTPSrv/QuorvantHTTPSrv.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/websrv2/src/DriveSideIf.h"
#include "backend/utils/src/contents/DriveAccessModeCache.h"
#include "backend/utils/src/contents/ContentIf.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"
#include "backend/utils/src/contents/ContentPrivilegeSet.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Packages/JSON/Service/Json.h"

namespace {

constexpr HRESULT32 QUOR_OK = HRLN_RESULT(ST_OK, MODULE_DRIVE);
constexpr HRESULT32 QUOR_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_DRIVE); }
// GetURLParamLONG converts at most this many characters, as the pages rely on.
constexpr uint32_t URL_LONG_DIGITS = 11;
constexpr uint32_t LANGUAGE_MAX = 255;
constexpr uint16_t ACCESS_MODE_READ_ERROR = 3;

// Handed to HRLN_CleanupStep at unload and reset at start, so that a service started again does
// not begin in the stopped state.
bool QUOR_g_bStopped = false;
// The lookup at start writes these pointers through the addresses in QUOR_g_aServices. Code that
// uses one must expect null, because each dependency is optional.
const HRLN_HTTPSERVICE_IF* QUOR_g_pHttp = nullptr;
const HRLN_AUTHENTICATION_IF* QUOR_g_pAuth = nullptr;
const HRLN_STRING_IF* QUOR_g_pString = nullptr;
const HRLN_JSON_IF* QUOR_g_pJson = nullptr;
const HRLN_STREAM_IF* QUOR_g_pStream = nullptr;
const HRLN_MEM_IF* QUOR_g_pMem = nullptr;
const void* QUOR_g_pUserDb = nullptr;
// A missing service is logged and the start goes on: operations that need it refuse.
const HRLN_SERVICE_DEP QUOR_g_aServices[] = {
    HRLN_Dep("HTTPService", &QUOR_g_pHttp, HRLN_DEP_OPTIONAL),
    HRLN_Dep("Authentication", &QUOR_g_pAuth, HRLN_DEP_OPTIONAL),
    HRLN_Dep("String", &QUOR_g_pString, HRLN_DEP_OPTIONAL),
    HRLN_Dep("HRLN_JSON", &QUOR_g_pJson, HRLN_DEP_OPTIONAL),
    HRLN_Dep("Stream", &QUOR_g_pStream, HRLN_DEP_OPTIONAL),
    HRLN_Dep("Mem", &QUOR_g_pMem, HRLN_DEP_OPTIONAL),
    HRLN_Dep("UserDataBase", &QUOR_g_pUserDb, HRLN_DEP_OPTIONAL),
};

// Filled by position, so the order must follow the slots of QUOR_HTTPSRV_IF. The compiler does not
// catch every swap: HRLN_SetLanguageFromCookie, SendLoggedinUser and SendLoggedinUserRealms have
// the same signature.
const QUOR_HTTPSRV_IF QUOR_g_Interface = {
    REST_GetEndpoint,
    REST_CallEndpoint,
    REST_NewEndpointConfig,
    REST_FreeEndpointConfig,
    HRLN_HTSRV_GetURLParamLONG,
    HRLN_SetLanguageFromCookie,
    HRLN_GetLanguageFromCookie,
    SendLoggedinUser,
    HRLN_IsUserAuthorized,
    SendLoggedinUserRealms,
    HRLN_GetSecurityToken,
    HRLN_GetUrlParamNumberArray,
};

HRESULT32 cleanUpQuorvantHTTPSrv(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // The step decides from the load count and the force flag whether the services are released
    // now; its answer is returned either way.
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&QUOR_g_bStopped, a_unLoadCount, a_unForce, MODULE_DRIVE);
    if (step.bReleaseNow) {
        HRLN_SVC_FreeAll(HRLN_g_pMCB, QUOR_g_aServices);
    }
    return step.hrAnswer;
}

// The answer text sent whole; the request block is the sender's from then on.
HRESULT32 SendText(ECB* a_pECB, HRLN_STRARG a_strBody, const char* a_strContentType)
{
    // The send takes the address of the pointer, so it gets a local copy and the caller's own
    // variable stays unchanged. That variable must not be used for the request afterwards.
    ECB* pECB = a_pECB;
    const HRESULT32 result = pECB->HTTP_SendResponse(&pECB, a_strBody, "200 OK", a_strContentType, HRLN_STRARG(), HRLN_STRARG());
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_DRIVE) : QUOR_OK;
}

}  // namespace

// a_apConfigs and a_aEndpoints run in parallel: config i holds the compiled pattern of record i.
// The first record that fits wins, so a more specific pattern has to stand before a general one
// that also matches the path.
HRESULT32 REST_GetEndpoint(ECB* a_pECB, REST_ENDPOINT_CONFIG* const* a_apConfigs, const REST_ENDPOINT* a_aEndpoints,
                           uint32_t a_unEndpoints, const REST_ENDPOINT** a_ppEndpoint, uint32_t* a_punCount,
                           MSTR* a_amstrParams)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_apConfigs);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_aEndpoints);
    if (QUOR_g_pHttp == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, QUOR_RESULT(ST_NULL_PARAM), " Null Parameter: pHttpSrv\n");
    }
    // The count is both input and output, so the capacity is read before it is set to 0. A caller
    // without a count has capacity 0 and can reach just the records without path parameters.
    const uint32_t unCapacity = a_punCount != nullptr ? *a_punCount : 0;
    if (a_punCount != nullptr) {
        *a_punCount = 0;
    }
    const uint32_t unMethod = HRLN_ECB_Method(a_pECB);
    for (uint32_t i = 0; i < a_unEndpoints; ++i) {
        const REST_ENDPOINT& endpoint = a_aEndpoints[i];
        // The capacity test keeps MatchEndpoint from being asked for more parameters than the
        // caller's array holds: with room for 2, a record with 3 is passed over. A record whose
        // config is null is passed over too.
        if (endpoint.unMethod != unMethod || endpoint.unParamCount > unCapacity || a_apConfigs[i] == nullptr) {
            continue;
        }
        if (HRLN_IS_ERROR(QUOR_g_pHttp->MatchEndpoint(a_pECB->ConnId, a_apConfigs[i], endpoint.unParamCount, a_amstrParams))) {
            continue;
        }
        if (a_ppEndpoint == nullptr) {
            HRLN_FAIL(HRLN_LVL_PARAM, QUOR_RESULT(ST_NULL_PARAM), " Null Parameter: pEndpoint\n");
        }
        *a_ppEndpoint = &endpoint;
        if (a_punCount != nullptr) {
            *a_punCount = endpoint.unParamCount;
        }
        return QUOR_OK;
    }
    return QUOR_RESULT(ST_NOT_FOUND);
}

// A record's handler takes precedence over its post descriptor; a record with neither is an error.
// Once the handler has been called, its result is returned as it comes, with just the module id
// replaced.
HRESULT32 REST_CallEndpoint(ECB* a_pECB, REST_ENDPOINT_CONFIG* const* a_apConfigs, const REST_ENDPOINT* a_aEndpoints,
                            uint32_t a_unEndpoints)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    MSTR amstrParams[REST_MAX_URL_PARAMS] = {};
    uint32_t unCount = REST_MAX_URL_PARAMS;
    const REST_ENDPOINT* pEndpoint = nullptr;
    HRESULT32 result = REST_GetEndpoint(a_pECB, a_apConfigs, a_aEndpoints, a_unEndpoints, &pEndpoint, &unCount, amstrParams);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Unknown endpoint\n");
    }
    if (pEndpoint->pfnHandler != nullptr) {
        REST_URL_PARAMS* pBlock = nullptr;
        // The parameters are copied from the stack to the heap because a handler may answer after
        // this function has returned. The block then belongs to the handler, and nothing here
        // frees it, even if the handler reports an error. Without path parameters the handler gets
        // null.
        if (unCount > 0) {
            auto* pParams = static_cast<RestPathParamBlock*>(QUOR_g_pMem != nullptr ? QUOR_g_pMem->New(sizeof(RestPathParamBlock)) : nullptr);
            if (pParams == nullptr) {
                HRLN_FAIL_MEMORY(MODULE_DRIVE, "pParams");
            }
            pParams->unHeap = 1;
            pParams->unCount = unCount;
            std::memcpy(pParams->amstrParams, amstrParams, sizeof(amstrParams));
            // The cast below relies on both types having the same layout. This check covers the
            // size alone, so a change to the order of the fields in one type must be made in the
            // other as well.
            static_assert(sizeof(RestPathParamBlock) == sizeof(REST_URL_PARAMS), "one block layout");
            pBlock = reinterpret_cast<REST_URL_PARAMS*>(pParams);
        }
        return HRLN_RETAG(pEndpoint->pfnHandler(a_pECB, pBlock), MODULE_DRIVE);
    }
    if (pEndpoint->pPostConfig != nullptr) {
        const REST_POST_CONFIG& post = *pEndpoint->pPostConfig;
        // QUOR_g_pHttp needs no test of its own here, since REST_GetEndpoint has already failed if
        // it is null. The path parameters matched above are not handed to this branch.
        result = QUOR_g_pHttp->ReadRequest(a_pECB, post.unRequestType, &post.tOptions, post.pfnComplete, nullptr);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Scheduling Post handling failed\n");
        }
        return HRLN_RETAG(result, MODULE_DRIVE);
    }
    HRLN_FAIL(HRLN_LVL_ERROR, QUOR_RESULT(ST_NOT_INITIALIZED), "Endpoint configuration provides no endpoint callback\n");
}

HRESULT32 REST_NewEndpointConfig(HRLN_STRARG a_strPattern, REST_ENDPOINT_CONFIG** a_ppConfig)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_ppConfig);
    *a_ppConfig = nullptr;
    // The output is already null here, so a missing pattern or a missing HTTP service leaves no
    // stale pointer with the caller.
    HRLN_GUARD_PTR(MODULE_DRIVE, a_strPattern);
    if (QUOR_g_pHttp == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, QUOR_RESULT(ST_NULL_PARAM), " Null Parameter: pHttpSrv\n");
    }
    const HRESULT32 result = QUOR_g_pHttp->NewEndpointConfig(a_strPattern, a_ppConfig);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Can't create new EndpointConfig.\n");
    }
    return QUOR_OK;
}

HRESULT32 REST_FreeEndpointConfig(REST_ENDPOINT_CONFIG** a_ppConfig)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_ppConfig);
    // The variable is set to null after the release, so a second call with it stops at this guard
    // instead of releasing the config twice.
    HRLN_GUARD_PTR(MODULE_DRIVE, *a_ppConfig);
    if (QUOR_g_pHttp != nullptr) {
        QUOR_g_pHttp->FreeEndpointConfig(a_ppConfig);
    }
    *a_ppConfig = nullptr;
    return QUOR_OK;
}

HRESULT32 HRLN_HTSRV_GetURLParamLONG(HRLN_STRARG a_strURL, HRLN_STRARG a_strAttribName, int32_t* a_pnValue)
{
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_strURL);
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_strAttribName);
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pnValue);
    if (QUOR_g_pHttp == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_DEFAPP), " Null Parameter: pHttpSrv\n");
    }
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    const HRESULT32 result = QUOR_g_pHttp->GetURLParam(a_strURL, a_strAttribName, &mstrValue);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DEFAPP), " Failed: Can't read URL parameter.\n");
    }
    char strDigits[URL_LONG_DIGITS + 1] = "";
    // Eleven characters are just enough for "-2147483648". Longer text is cut, not refused:
    // "123456789012" becomes "12345678901", which the clamp then takes to 2147483647. Text without
    // leading digits gives 0, as atol does.
    const uint32_t unLength = mstrValue.unLength < URL_LONG_DIGITS ? mstrValue.unLength : URL_LONG_DIGITS;
    if (unLength > 0) {
        std::memcpy(strDigits, mstrValue.strContent, unLength);
    }
    strDigits[unLength] = '\0';
    // Eleven digits can leave the 32-bit range: the nearest end of it is taken.
    *a_pnValue = static_cast<int32_t>(std::clamp<long>(std::atol(strDigits), INT32_MIN, INT32_MAX));
    return HRLN_RESULT(ST_OK, MODULE_DEFAPP);
}

HRESULT32 HRLN_GetLanguageFromCookie(ECB* a_pECB, uint32_t* a_punLanguage)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_punLanguage);
    if (QUOR_g_pHttp == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, QUOR_RESULT(ST_NULL_PARAM), " Null Parameter: pHttpSrv\n");
    }
    MSTR mstrCookie = MSTR_EMPTY_VIEW();
    HRESULT32 result = QUOR_g_pHttp->GetCookie(a_pECB, QUOR_LANGUAGE_COOKIE, &mstrCookie);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Error: Could not get cookie!\n");
    }
    result = HRLN_MSTR_ToULong(&mstrCookie, a_punLanguage, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Converting mstrCookie to ULONG failed!\n");
    }
    return QUOR_OK;
}

HRESULT32 HRLN_SetLanguageFromCookie(ECB* a_pECB)
{
    uint32_t unLanguage = 0;
    const HRESULT32 result = HRLN_GetLanguageFromCookie(a_pECB, &unLanguage);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Tested before the facade is looked at, so a number above 255 is refused even when no
    // language could be set.
    if (unLanguage > LANGUAGE_MAX) {
        HRLN_FAIL(HRLN_LVL_INFO, QUOR_RESULT(ST_MALFORMED_REQUEST), "langID exceeds HRLN_UCHAR_MAX!\n");
    }
    DriveFacadeIf* pFacade = driveSide()->facade();
    // Without a facade, or while the cached access mode is the read error value, the language
    // stays as it is and the caller still gets success.
    if (pFacade != nullptr && DriveAccessModeCache::get() != ACCESS_MODE_READ_ERROR) {
        pFacade->setLanguage(unLanguage);
    }
    return QUOR_OK;
}

HRESULT32 HRLN_IsUserAuthorized(const char* a_strSecId, uint32_t a_unPrivilege)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_strSecId);
    ExtOpiWebIf* pWeb = driveSide()->getExtOpiWebIf();
    ExtOpiWebRuvoIF* pRuvo = pWeb != nullptr ? pWeb->getWebRuvoIf() : nullptr;
    // A missing link in the chain counts as a refusal, so a caller cannot pass because the check
    // was unavailable.
    if (pRuvo == nullptr || pRuvo->IsUserAuthorized(a_strSecId, a_unPrivilege) == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, QUOR_RESULT(ST_FORBIDDEN),
                  "CWebsrvDeclare::getInstance().m_pExtOpiWebIf->getExtOpiWebRuvoIF()->IsUserAuthorized(secId, privilegeID) was "
                  "FALSE:\n    No authorization\n");
    }
    return QUOR_OK;
}

HRESULT32 HRLN_QUOR_PrivilegeRule(ECB* a_pECB, uintptr_t a_unPrivilege)
try {
    webstl::string token;
    const HRESULT32 result = HRLN_GetSecurityToken(a_pECB, &token);
    // A request without a session token arrives at the check with an empty string, not with an
    // error, and the check decides about it.
    return HRLN_IS_ERROR(result) ? result : HRLN_IsUserAuthorized(token.c_str(), static_cast<uint32_t>(a_unPrivilege));
}
HRLN_CATCH_MEMORY(MODULE_DRIVE)

HRESULT32 HRLN_GetSecurityToken(ECB* a_pECB, webstl::string* a_pToken)
try {
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pToken);
    // Cleared first, so a string that is used again cannot keep the token of an earlier request
    // when this one has none.
    a_pToken->clear();
    const MSTR mstrToken = HRLN_AUTH_FORM_SessionToken(a_pECB);
    if (mstrToken.strContent != nullptr) {
        a_pToken->assign(mstrToken.strContent, mstrToken.unLength);
    }
    return QUOR_OK;
}
HRLN_CATCH_MEMORY(MODULE_DRIVE)

HRESULT32 HRLN_GetUrlParamNumberArray(MSTR a_mstrText, webstl::vector<uint16_t>* a_pValues)
try {
    // Values are appended and the vector is not cleared first. On a failure the fields before the
    // bad one stay in it: "3,17,x" leaves 3 and 17 behind together with an error, so the caller
    // must check the result before using them.
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pValues);
    uint32_t unFields = 0;
    MSTR* amstrFields = nullptr;
    HRESULT32 result = HRLN_MSTR_Split(&a_mstrText, ",", &unFields, &amstrFields);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Reading input data failed!\n");
    }
    // The field array goes back however the loop ends.
    const std::unique_ptr<MSTR, void (*)(MSTR*)> fields(amstrFields, [](MSTR* a_p) { HRLN_g_pMCB->pMem->Free(a_p); });
    if (unFields == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, QUOR_RESULT(ST_NULL_PARAM), "unFields == 0 was TRUE:\n    Could not read any parameter\n");
    }
    for (uint32_t i = 0; i < unFields; ++i) {
        uint16_t unValue = 0;
        uint32_t unConsumed = 0;
        result = HRLN_MSTR_ToUShort(&amstrFields[i], &unValue, &unConsumed);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Convert string value to short failed\n");
        }
        // A conversion that consumed no characters found no number, even though it reported no
        // error.
        if (unConsumed == 0) {
            return QUOR_RESULT(ST_NULL_PARAM);
        }
        a_pValues->push_back(unValue);
    }
    return QUOR_OK;
}
HRLN_CATCH_MEMORY(MODULE_DRIVE)

HRESULT32 SendLoggedinUser(ECB* a_pECB)
try {
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    if (QUOR_g_pAuth == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, QUOR_RESULT(ST_NULL_PARAM), " Null Parameter: pAuthSrv\n");
    }
    // The name starts as "Anonymous", which the user database answers for the
    // anonymous handle with a refusal: that user is answered without a token.
    MSTR mstrUser = MSTR_EMPTY_VIEW();
    // The result is not tested, because a refusal is the expected answer for the anonymous user
    // and the name decides what follows.
    QUOR_g_pAuth->GetUserName(a_pECB->hUser, &mstrUser, 0);
    HRESULT32 result = QUOR_OK;
    const webstl::string user(mstrUser.strContent != nullptr ? mstrUser.strContent : "", mstrUser.unLength);
    ContentJsonWriter writer(200);
    writer.openLevel('{', "");
    writer.writeStringMember("user", user.c_str());
    if (user != "Anonymous") {
        MSTR mstrToken = MSTR_EMPTY_VIEW();
        std::unique_lock viewLock(HRLN_XUDB_Mutex());  // the token is the session's own text, until copied
        result = QUOR_g_pAuth->GetSecToken(a_pECB->hUser, 1, &mstrToken);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Getting security token failed!\n");
        }
        const webstl::string token(mstrToken.strContent != nullptr ? mstrToken.strContent : "", mstrToken.unLength);
        // Released as soon as the token is copied, so the mutex is not held while the privileges
        // are collected and the answer is sent. On the error path above, the lock's destructor
        // releases it.
        viewLock.unlock();
        writer.writeStringMember("token", token.c_str());
    }
    ContentPrivilegeSet privileges(a_pECB->hUser);
    const ContentText strPrivileges(privileges.createContent(""));
    // The ascending numbers of "[0,1,5]" as the array member.
    writer.openLevel('[', "privileges");
    std::string_view numbers(strPrivileges != nullptr ? strPrivileges.get() : "");
    // Each turn cuts off one piece up to "," or "]". For "[0,1,5]" the pieces are "[0", "1" and
    // "5", and the leading bracket is dropped by the search for the first digit. For "[]" the
    // single piece "[" has no digit, so the array stays empty.
    while (!numbers.empty()) {
        const size_t unEnd = numbers.find_first_of(",]");
        const std::string_view number = numbers.substr(0, unEnd);
        const size_t unFirst = number.find_first_of("0123456789");
        if (unFirst != std::string_view::npos) {
            // When the digits run to the end of the piece, the search returns npos; the count is
            // then very large and substr cuts it to what is left.
            const webstl::string digits(number.substr(unFirst, number.find_first_not_of("0123456789", unFirst) - unFirst));
            writer.writeNumberMember("", digits.c_str());
        }
        numbers.remove_prefix(unEnd == std::string_view::npos ? numbers.size() : unEnd + 1);
    }
    writer.closeLevel();
    writer.closeLevel();
    result = SendText(a_pECB, writer.text(), "application/json");
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Sending response json failed.\n");
    }
    return QUOR_OK;
}
HRLN_CATCH_MEMORY(MODULE_DRIVE)

HRESULT32 SendLoggedinUserRealms(ECB* a_pECB)
try {
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    if (QUOR_g_pAuth == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, QUOR_RESULT(ST_NULL_PARAM), " Null Parameter: pAuthSrv\n");
    }
    webstl::string realms;
    HRLN_XUDB_REALMS amstrRealms = nullptr;
    {
        const std::lock_guard viewLock(HRLN_XUDB_Mutex());  // the list is the user database's own
        // A failed lookup is not reported: the caller of the page gets "200 OK" with an empty
        // text, the same as for a user without realms.
        if (!HRLN_IS_ERROR(QUOR_g_pAuth->GetRealms(a_pECB->hUser, &amstrRealms)) && amstrRealms != nullptr) {
            for (uint32_t i = 0; amstrRealms[i] != nullptr; ++i) {
                if (i > 0) {
                    realms += '|';
                }
                realms += amstrRealms[i];
            }
        }
    }
    // Outside the block above, so the mutex is free again during the send; realms is a copy and no
    // longer depends on the database.
    return SendText(a_pECB, realms.c_str(), "text/html");
}
HRLN_CATCH_MEMORY(MODULE_DRIVE)

HRESULT32 HRLN_InitializeQuorvantHTTPSrv(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    QUOR_g_bStopped = false;
    // The lookup comes before the registration, so the service pointers are filled before others
    // can reach the table.
    const HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, QUOR_g_aServices);
    return HRLN_RETAG(HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &QUOR_g_Interface, cleanUpQuorvantHTTPSrv, a_hModule,
                                        HRLN_LVL_ERROR, " Failed: Registerservice Failed.\n"),
                      MODULE_DRIVE);
}
