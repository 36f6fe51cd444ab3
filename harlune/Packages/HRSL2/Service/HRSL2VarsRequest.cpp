// The variable sources that read the request: COOKIE, HTTP (headers, the
// user, the server's URLs) and URL/ORIG_URL (query parameters, the URL).
// Every text they deliver is escaped, except the server URLs.
#include <cstdio>
#include <cstring>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnConfig.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

constexpr HRESULT32 NO_REQUEST = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HRSL);
constexpr uint32_t URL_TEXT_MAX = 512;

bool Named(const MSTR& a_mstr, const char* a_strName)
{
    const size_t unLength = std::strlen(a_strName);
    return a_mstr.strContent != nullptr && a_mstr.unLength == unLength && std::memcmp(a_mstr.strContent, a_strName, unLength) == 0;
}

void Trim(const char** a_pstr, uint32_t* a_punLength)
{
    while (*a_punLength > 0 && HRLN_IsSpace(**a_pstr)) {
        ++*a_pstr;
        --*a_punLength;
    }
    while (*a_punLength > 0 && HRLN_IsSpace((*a_pstr)[*a_punLength - 1])) {
        --*a_punLength;
    }
}

ECB* RequestOf(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strCaller)
{
    if (a_pCtx->pECB == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_WARNING, a_strCaller, NO_REQUEST,
                        "a_hHRSLContext->pECB was HRLN_NULL Can only be called due a HTTP Request.\n");
    }
    return a_pCtx->pECB;
}

HRESULT32 HeaderValue(const ECB* a_pECB, HRLN_STRARG a_strName, const char** a_pstrValue, uint32_t* a_punLength)
{
    MSTR value = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, a_strName, &value)) || value.strContent == nullptr) {
        return HRSL_NOT_FOUND;
    }
    *a_pstrValue = value.strContent;
    *a_punLength = value.unLength;
    Trim(a_pstrValue, a_punLength);
    return HRSL_OK;
}

// The decoded text (character references and escapes of ConvSrvc), then escaped.
HRESULT32 DecodedAndFinished(const char* a_strText, uint32_t a_unLength, HRLN_OMU_VALUE* a_pResult)
{
    if (a_unLength == 0) {
        return HRLN_HRSL2_VARS_Finalize("", 0, a_pResult);
    }
    STRM decoded;
    HRSL_InitStream(&decoded);
    HRESULT32 result = HRLN_RETAG(HRLN_HRSL2_g_pConvert->DecodeString(a_strText, a_unLength, &decoded), MODULE_HRSL);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, "HRLN_HRSL2_VARS_Cookie", result, " Failed: Decode failed\n");
    } else {
        result = HRLN_HRSL2_VARS_Finalize(decoded.strStream, decoded.unStreamSize, a_pResult);
    }
    HRSL_Strm().FreeStream(&decoded);
    return result;
}

HRESULT32 FormattedAndFinished(const HRLN_HRSL2_VAR_DATA& a_data, const char* a_strText, uint32_t a_unLength, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_HRSL2_VARS_ApplyFormat(a_data.mstrFormat, &a_strText, &a_unLength);
    return HRLN_HRSL2_VARS_Finalize(a_strText, a_unLength, a_pResult);
}

// The scheme, then the Host header with its port replaced by the configured one.
HRESULT32 ServerUrl(const ECB* a_pECB, const char* a_strScheme, uint32_t a_unOption, HRLN_OMU_VALUE* a_pResult)
{
    const char* strHost = "";
    uint32_t unHost = 0;
    HeaderValue(a_pECB, "host", &strHost, &unHost);
    const char* pColon = static_cast<const char*>(std::memchr(strHost, ':', unHost));
    const bool bOnePort = pColon != nullptr && std::memchr(pColon + 1, ':', unHost - (pColon + 1 - strHost)) == nullptr;
    char achUrl[URL_TEXT_MAX];
    uintptr_t uPort = 0;
    if (bOnePort && HRLN_g_pMCB->GetConfigOption != nullptr && !HRLN_IS_ERROR(HRLN_g_pMCB->GetConfigOption(a_unOption, &uPort, nullptr))) {
        std::snprintf(achUrl, sizeof(achUrl), "%s%.*s:%u", a_strScheme, static_cast<int>(pColon - strHost), strHost,
                      static_cast<unsigned>(uPort & 0xFFFF));
    } else {
        std::snprintf(achUrl, sizeof(achUrl), "%s%.*s", a_strScheme, static_cast<int>(unHost), strHost);
    }
    return HRSL_SetText(a_pResult, achUrl, static_cast<uint32_t>(std::strlen(achUrl)));
}

}  // namespace

// Cookies are found by their whole name between the pairs' separators (a
// name that only ends like another, "id" in "sid=1", is a different cookie).
HRESULT32 HRLN_HRSL2_VARS_Cookie(HRLN_HRSL2_RT_CTX* a_pCtx, void*, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pVarData);
    const ECB* pECB = RequestOf(a_pCtx, "HRLN_HRSL2_VARS_Cookie");
    const char* strHeader = nullptr;
    uint32_t unHeader = 0;
    if (pECB == nullptr) {
        return NO_REQUEST;
    }
    if (HRLN_IS_ERROR(HeaderValue(pECB, "cookie", &strHeader, &unHeader))) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, HRSL_NOT_FOUND, "strStart was HRLN_NULL Value for cookie not found.\n");
    }
    const MSTR& name = a_pVarData->mstrName;
    const char* pEnd = strHeader + unHeader;
    for (const char* pPair = strHeader; pPair < pEnd;) {
        const char* pPairEnd = pPair;
        while (pPairEnd < pEnd && *pPairEnd != ';' && *pPairEnd != '\r') {
            ++pPairEnd;
        }
        const char* pEquals = static_cast<const char*>(std::memchr(pPair, '=', static_cast<size_t>(pPairEnd - pPair)));
        const char* strName = pPair;
        uint32_t unName = static_cast<uint32_t>((pEquals != nullptr ? pEquals : pPairEnd) - pPair);
        Trim(&strName, &unName);
        if (name.strContent != nullptr && unName == name.unLength && std::memcmp(strName, name.strContent, unName) == 0) {
            const char* strValue = pEquals != nullptr ? pEquals + 1 : pPairEnd;
            uint32_t unValue = static_cast<uint32_t>(pPairEnd - strValue);
            Trim(&strValue, &unValue);
            return DecodedAndFinished(strValue, unValue, a_pResult);
        }
        pPair = pPairEnd + 1;
    }
    HRLN_FAIL(HRLN_LVL_VERBOSE, HRSL_NOT_FOUND, "strStart was HRLN_NULL Value for cookie not found.\n");
}

HRESULT32 HRLN_HRSL2_VARS_Http(HRLN_HRSL2_RT_CTX* a_pCtx, void*, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pVarData);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    const ECB* pECB = RequestOf(a_pCtx, "HRLN_HRSL2_VARS_Http");
    if (pECB == nullptr) {
        return NO_REQUEST;
    }
    const MSTR& name = a_pVarData->mstrName;
    const HRLN_AUTHENTICATION_IF* pAuth = HRSL_Auth();
    if (Named(name, "Username")) {
        MSTR user = MSTR_EMPTY_VIEW();
        if (pAuth == nullptr || pECB->hUser == 0 || HRLN_IS_ERROR(pAuth->GetUserName(pECB->hUser, &user, 0)) || user.unLength == 0) {
            HRLN_FAIL(HRLN_LVL_VERBOSE, HRSL_NOT_FOUND, "Varname not found.\n");
        }
        return HRLN_HRSL2_VARS_Finalize(user.strContent, user.unLength, a_pResult);
    }
    const HRESULT32 token = HRLN_HRSL2_ProcessSecToken(pECB->hUser, a_pVarData, a_pResult);
    if (!HRLN_HAS_STATUS(token, ST_NOT_FOUND)) {
        return token;
    }
    if (Named(name, "HTTP")) {
        const char* strRaw = pECB->strRawHeaders != nullptr ? pECB->strRawHeaders : "";
        return HRLN_HRSL2_VARS_Finalize(strRaw, static_cast<uint32_t>(std::strlen(strRaw)), a_pResult);
    }
    if (Named(name, "LoginTime")) {
        HRLN_TIME_PACKED login{};
        char achTime[URL_TEXT_MAX];
        uint32_t unTime = sizeof(achTime);
        if (pAuth == nullptr || pECB->hUser == 0 || HRLN_IS_ERROR(pAuth->IsValidUserHandle2(pECB->hUser, &login)) ||
            HRLN_IS_ERROR(HRLN_g_pMCB->pTimer->ToStringBufferP(&login, achTime, &unTime)) || unTime == 0) {
            HRLN_FAIL(HRLN_LVL_VERBOSE, HRSL_NOT_FOUND, "Varname not found.\n");
        }
        return HRLN_HRSL2_VARS_Finalize(achTime, unTime, a_pResult);
    }
    const bool bSecure = pECB->HTTP_IsFlagSet(pECB->ConnId, HRLN_FLAG_TLS) != 0;
    struct SERVER {
        const char* strName;
        const char* strScheme;
        uint32_t unOption;
    };
    const SERVER servers[] = {
        {"HR_HTTP_SERVER", "http://", HRLN_OPTION_PORTNR},
        {"HR_ALT_HTTP_SERVER", "http://", HRLN_OPTION_ALTERNATE_PORTNR},
        {"HR_HTTPS_SERVER", "https://", HRLN_OPTION_SSL_PORTNUMBER},
        {"HR_ALT_HTTPS_SERVER", "https://", HRLN_OPTION_ALTERNATE_SSL_PORTNR},
        {"HR_SERVER", bSecure ? "https://" : "http://", bSecure ? HRLN_OPTION_SSL_PORTNUMBER : HRLN_OPTION_PORTNR},
    };
    for (const SERVER& server : servers) {
        if (Named(name, server.strName)) {
            return ServerUrl(pECB, server.strScheme, server.unOption, a_pResult);
        }
    }
    const char* strValue = nullptr;
    uint32_t unValue = 0;
    if (HRLN_IS_ERROR(HeaderValue(pECB, &name, &strValue, &unValue)) || unValue == 0) {
        return HRSL_NOT_FOUND;
    }
    return FormattedAndFinished(*a_pVarData, strValue, unValue, a_pResult);
}

HRESULT32 HRLN_HRSL2_VARS_Url(HRLN_HRSL2_RT_CTX* a_pCtx, void*, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pVarData);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    HRSL_OM().CleanupValue(a_pResult);
    const ECB* pECB = RequestOf(a_pCtx, "HRLN_HRSL2_VARS_Url");
    if (pECB == nullptr) {
        return NO_REQUEST;
    }
    const char* strUrl = pECB->strQueryString;
    if (Named(a_pVarData->mstrSource, "ORIG_URL") && pECB->strOrigUrl != nullptr) {
        strUrl = pECB->strOrigUrl;
    } else if ((a_pCtx->page.byRunState & HRLN_HRSL2_RUN_OWN_URL) != 0 && a_pCtx->pmstrOwnURL != nullptr) {
        strUrl = a_pCtx->pmstrOwnURL->strContent;
    }
    if (strUrl == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, NO_REQUEST,
                  "a_hHRSLContext->pECB->strQueryString was HRLN_NULL Can only be called due a HTTP Request (2).\n");
    }
    const MSTR& name = a_pVarData->mstrName;
    const char* pQuery = std::strchr(strUrl, '?');
    const void* pHttp = HRLN_HRSL2_HTTPService();
    if (pQuery != nullptr && pHttp != nullptr && name.strContent != nullptr) {
        // The parameter as the query holds it, URL-decoded.
        using PFN_GET_URL_PARAM = HRESULT32 (*)(HRLN_STRARG a_strUrl, HRLN_STRARG a_strName, MSTR* a_pmstrValue);
        MSTR raw = MSTR_EMPTY_VIEW();
        if (!HRLN_IS_ERROR(HRLN_SlotOf<PFN_GET_URL_PARAM>(pHttp, 4)(strUrl, &name, &raw)) && raw.strContent != nullptr) {
            MSTR decoded = MSTR_EMPTY_VIEW();
            uint32_t bChanged = 0;
            HRESULT32 result = HRLN_HRSL2_g_pEscaper->internal_Decode(&raw, HRLN_HRSL2_g_pURLDecoder, 0, &decoded, &bChanged);
            if (!HRLN_IS_ERROR(result)) {
                const char* strValue = decoded.strContent != nullptr ? decoded.strContent : "";
                uint32_t unValue = decoded.strContent != nullptr ? decoded.unLength : 0;
                Trim(&strValue, &unValue);
                result = FormattedAndFinished(*a_pVarData, strValue, unValue, a_pResult);
            }
            if (bChanged) {
                HRLN_HRSL2_g_pEscaper->FreeBuffer(&decoded.strContent);
            }
            return result;
        }
    }
    if (Named(name, "URL") || Named(name, "QueryString")) {
        const char* strText = Named(name, "URL") ? strUrl : (pQuery != nullptr ? pQuery + 1 : "");
        const uint32_t unText = static_cast<uint32_t>(strnlen(strText, URL_TEXT_MAX));
        return FormattedAndFinished(*a_pVarData, strText, unText, a_pResult);
    }
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_HRSL, "Unknown URL parameter.\n");
    return HRSL_NOT_FOUND;
}
