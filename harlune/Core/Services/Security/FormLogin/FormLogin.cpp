// The method slots of "FormulaAuthentication": finding the session cookie of
// a request, its user, and the answer to a request that needs a login.
#include <cstdio>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/Security/FormLogin/FormLoginInternal.h"

namespace {

// Fills a table of authentication-method operations that work from a session cookie. The search
// step puts the request block and the plain cookie into a credentials record. The user step has
// the authentication service check that cookie, or over TLS the secure one, and delivers a user
// handle; the release step clears the record. A request that needs a login is redirected to the
// configured login page with its target attached. The operations share HRLN_AUTH_FORM_g, which
// also holds the answers the host installs for logins and logouts.
HRESULT32 HRLN_AUTH_FORM_SearchAuthentication(ECB* a_pECB, const char* /*a_strAuthInfo*/, HRLN_AUTH_USER_CREDENTIALS* a_pCredentials)
{
    FORM_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pECB);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pCredentials);
    MSTR mstrCookie = MSTR_EMPTY_VIEW();
    // An empty cookie counts as no cookie. The plain cookie decides here over TLS as well; the
    // secure one is read only in HRLN_AUTH_FORM_GetECBUserFromCookie.
    if (HRLN_IS_ERROR(HRLN_AUTH_FORM_g.pHTTPService->GetCookie(a_pECB, HRLN_AUTH_FORM_COOKIE_NAME, &mstrCookie)) ||
        mstrCookie.unLength == 0) {
        return FORM_NOT_FOUND;
    }
    // The record borrows the request block and must not outlive it.
    // HRLN_AUTH_FORM_GetECBUserFromCookie casts this pointer back to ECB*, so nothing else may be
    // stored here.
    a_pCredentials->pUserCredentials = a_pECB;
    a_pCredentials->unKind = 4;
    a_pCredentials->mstrFound = mstrCookie;
    return FORM_OK;
}

// Callers pass __func__, so the log names the slot that was called and not this helper.
HRESULT32 HRLN_AUTH_FORM_NotImplemented(const char* a_strCaller)
{
    HRLN_FAIL_AS(HRLN_LVL_WARNING, a_strCaller, FORM_NOT_IMPLEMENTED, "Function not implemented.\n");
}
HRESULT32 HRLN_AUTH_FORM_SearchClientAuthentication(const char*)
{
    return HRLN_AUTH_FORM_NotImplemented(__func__);
}
HRESULT32 HRLN_AUTH_FORM_AddAuthRequestHeader(HRLN_HTTPSEC_CREDENTIAL_HANDLER*, const HRLN_SOCKADDR*, char*, uintptr_t)
{
    return HRLN_AUTH_FORM_NotImplemented(__func__);
}
HRESULT32 HRLN_AUTH_FORM_FreeInternalAuthValues(void**)
{
    return HRLN_AUTH_FORM_NotImplemented(__func__);
}

// The request's target goes into "?Redirection=" percent-encoded: as it was
// received, a '&' in it would cut the parameter short and "%xx" would be
// decoded twice by the login page. The Location is a path of this server
// (a relative reference): the client's Host header never names its target,
// so a forged one cannot send a browser (or a cache) elsewhere.
HRESULT32 HRLN_AUTH_FORM_SendNeedsAuth_Response(ECB** a_ppECB, const char* /*a_strRealm*/)
{
    FORM_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_SECURITY, a_ppECB);
    HRLN_GUARD_PTR(MODULE_SECURITY, *a_ppECB);
    ECB* pECB = *a_ppECB;
    // A request without a target is sent back to "/" after the login.
    const MSTR target = MSTR_View(pECB->strQueryString != nullptr ? pECB->strQueryString : "/");
    MSTR encoded = MSTR_EMPTY_VIEW();
    uint32_t bAllocated = 0;
    const HRESULT32 result = HRLN_AUTH_FORM_g.pEscaper->EncodeEx(&target, HRLN_AUTH_FORM_g.pEncoder, 0, &encoded, &bAllocated);
    // The request is answered here before the error is returned.
    if (HRLN_IS_ERROR(result)) {
        pECB->HTTP_ErrorResponse(a_ppECB, result, 0);
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_SECURITY), " Failed: Encoding the redirection failed\n");
    }
    const MSTR* pmstrLogin = HRLN_AUTH_FORM_g.config.pmstrLoginPage;
    // Not the request block's scratch buffer: the answer writes its log line there.
    char strTarget[sizeof(pECB->strLogLine)];
    // The slash is added only where the setting lacks it: "login.html" and "/login.html" both give
    // "/login.html?Redirection=...", and an empty setting gives "/?Redirection=...".
    const char* strSlash = FORM_Len(pmstrLogin) != 0 && FORM_Text(pmstrLogin)[0] == '/' ? "" : "/";
    std::snprintf(strTarget, sizeof(strTarget), "%s%.*s%s%.*s", strSlash, static_cast<int>(FORM_Len(pmstrLogin)),
                  FORM_Text(pmstrLogin), "?Redirection=", static_cast<int>(encoded.unLength),
                  encoded.strContent != nullptr ? encoded.strContent : "");
    // The encoder reports whether it allocated a buffer, and only then is there one to give back.
    // This has to follow the formatting above, which still reads the encoded text.
    if (bAllocated != 0) {
        HRLN_AUTH_FORM_g.pEscaper->FreeBuffer(&encoded.strContent);
    }
    HRLN_AUTH_FORM_g.pHTTPService->SendObjectMoved(a_ppECB, strTarget, 0);
    return FORM_OK;
}

// Expects the record filled by HRLN_AUTH_FORM_SearchAuthentication. The handle is set to 0 before
// any look-up, so a request without a usable cookie leaves no stale user behind.
HRESULT32 HRLN_AUTH_FORM_GetECBUserFromCookie(HRLN_AUTH_USER_CREDENTIALS* a_pActualUserCredentials, HRLN_XUDB_PFN_LOGIN_COMPLETE,
                                              void*, HRLN_USER_HANDLE* a_phUserHandle)
{
    FORM_GUARD_RUNNING();
    if (a_pActualUserCredentials == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_AUTH_FORM_CheckCredentials", FORM_NULL_PARAM, " Null Parameter: a_pActualUserCredentials\n");
    }
    if (a_pActualUserCredentials->pUserCredentials == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_AUTH_FORM_CheckCredentials", FORM_NULL_PARAM,
                     " Null Parameter: a_pActualUserCredentials->pUserCredentials\n");
    }
    HRLN_GUARD_PTR(MODULE_SECURITY, a_phUserHandle);
    *a_phUserHandle = 0;
    ECB* pECB = static_cast<ECB*>(a_pActualUserCredentials->pUserCredentials);
    // Reduced to 0 or 1 because the value selects the cookie name and is also passed to
    // CheckCookie as the kind of cookie presented.
    const uint32_t bSecure = pECB->HTTP_IsFlagSet(pECB->ConnId, HRLN_FLAG_TLS) != 0 ? 1 : 0;
    // Over plain HTTP the search found the very cookie asked for here.
    MSTR mstrCookie = bSecure == 0 ? a_pActualUserCredentials->mstrFound : MSTR_EMPTY_VIEW();
    // Over TLS the view starts empty, so the secure cookie is always fetched; over plain HTTP this
    // look-up runs only if the record carries no cookie.
    if (mstrCookie.strContent == nullptr &&
        HRLN_IS_ERROR(HRLN_AUTH_FORM_g.pHTTPService->GetCookie(
            pECB, bSecure != 0 ? HRLN_AUTH_FORM_SECURE_COOKIE_NAME : HRLN_AUTH_FORM_COOKIE_NAME, &mstrCookie))) {
        return FORM_NOT_FOUND;
    }
    // Catches an empty value from either source, the record or the look-up.
    if (mstrCookie.unLength == 0) {
        return FORM_NOT_FOUND;
    }
    const HRESULT32 result = HRLN_AUTH_FORM_g.pAuth->CheckCookie(&mstrCookie, &pECB->tRemoteAddr, bSecure, a_phUserHandle);
    if (HRLN_HAS_STATUS(result, ST_EXPIRED)) {
        pECB->HTTP_SetFlag(pECB->ConnId, HRLN_FLAG_SESSION_ENDED);
    }
    // A session made over TLS is not taken over plain HTTP, whoever read its plain cookie.
    uint32_t bBoundToTls = 0;
    // The order of the tests matters: the handle is looked at only after CheckCookie succeeded,
    // and GetAuthInfo is asked only for a handle other than 0.
    if (!HRLN_IS_ERROR(result) && bSecure == 0 && *a_phUserHandle != 0 &&
        !HRLN_IS_ERROR(HRLN_AUTH_FORM_g.pAuth->GetAuthInfo(*a_phUserHandle, nullptr, &bBoundToTls, nullptr)) && bBoundToTls != 0) {
        // The handle obtained from CheckCookie is logged out before it is zeroed; the other way
        // round it would be lost.
        HRLN_AUTH_FORM_g.pAuth->Logout(*a_phUserHandle, nullptr);
        *a_phUserHandle = 0;
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_AUTH_FORM_CheckCredentials", FORM_CREDENTIALS, "Session of a TLS login presented over plain HTTP\n");
    }
    return HRLN_RETAG(result, MODULE_SECURITY);
}

// Frees no memory, since the record only borrows the request block. A second call on the same
// record finds the pointer cleared and returns FORM_NULL_PARAM.
HRESULT32 HRLN_AUTH_FORM_FreeUserCredentials(HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, uintptr_t)
{
    FORM_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pCredentials);
    if (a_pCredentials->pUserCredentials == nullptr) {
        return FORM_NULL_PARAM;
    }
    a_pCredentials->pUserCredentials = nullptr;
    return FORM_OK;
}

const char* HRLN_AUTH_FORM_GetName()
{
    return "Formula";
}

// An unset page yields "" with length 0, never a null pointer. The text belongs to the
// configuration, so the caller must not free it.
HRESULT32 HRLN_AUTH_FORM_GetLogoffPage(const char** a_pstrValue, uint32_t* a_punValueLen)
{
    FORM_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pstrValue);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_punValueLen);
    *a_pstrValue = FORM_Text(HRLN_AUTH_FORM_g.config.pmstrLogoffPage);
    *a_punValueLen = FORM_Len(HRLN_AUTH_FORM_g.config.pmstrLogoffPage);
    return FORM_OK;
}

}  // namespace

// Both outputs are optional. The handle is written even when the check fails, so callers must go
// by the result; the name is fetched only after a successful check.
HRESULT32 HRLN_AUTH_FORM_GetUserName(const HRLN_SOCKADDR* a_pssRemoteAddress, HRLN_STRARG a_mstrCookie, uint32_t a_bSecure,
                                     MSTR* a_pmstrUserName, HRLN_USER_HANDLE* a_phUser)
{
    FORM_GUARD_RUNNING();
    HRLN_USER_HANDLE hUser = 0;
    const HRESULT32 result = HRLN_AUTH_FORM_g.pAuth->CheckCookie(a_mstrCookie, a_pssRemoteAddress, a_bSecure, &hUser);
    if (a_phUser != nullptr) {
        *a_phUser = hUser;
    }
    if (!HRLN_IS_ERROR(result) && a_pmstrUserName != nullptr) {
        HRLN_AUTH_FORM_g.pAuth->GetUserName(hUser, a_pmstrUserName, 0);
    }
    return HRLN_RETAG(result, MODULE_SECURITY);
}

// A null cookie makes HRLN_AUTH_FORM_SendLoginResponse pass the parameter record as first argument
// instead. With a null callback, that function answers the request with an error.
HRESULT32 HRLN_AUTH_FORM_SetCallbacks(void* a_pvLoginCookie, HRLN_AUTH_FORM_PFN_ANSWER a_pfnLogin, void* a_pvLogoutCookie,
                                      HRLN_AUTH_FORM_PFN_ANSWER a_pfnLogout)
{
    HRLN_AUTH_FORM_g.pvLoginCookie = a_pvLoginCookie;
    HRLN_AUTH_FORM_g.pfnLogin = a_pfnLogin;
    HRLN_AUTH_FORM_g.pvLogoutCookie = a_pvLogoutCookie;
    HRLN_AUTH_FORM_g.pfnLogout = a_pfnLogout;
    return FORM_OK;
}

// The initialisers are positional, so their order must match HRLN_AUTH_METHOD_IF. The last two are
// stored untyped: a caller has to cast them back to the exact signature, and the compiler will not
// notice if one of those signatures changes.
const HRLN_AUTH_METHOD_IF HRLN_AUTH_FORM_g_Interface = {
    sizeof(HRLN_AUTH_METHOD_IF),
    nullptr,
    HRLN_AUTH_FORM_SearchAuthentication,
    HRLN_AUTH_FORM_SearchClientAuthentication,
    HRLN_AUTH_FORM_SendNeedsAuth_Response,
    HRLN_AUTH_FORM_GetECBUserFromCookie,
    HRLN_AUTH_FORM_AddAuthRequestHeader,
    HRLN_AUTH_FORM_FreeUserCredentials,
    HRLN_AUTH_FORM_FreeInternalAuthValues,
    HRLN_AUTH_FORM_GetName,
    HRLN_AUTH_FORM_GetLogoffPage,
    reinterpret_cast<HRLN_PFN_UNTYPED>(&HRLN_AUTH_FORM_GetUserName),
    reinterpret_cast<HRLN_PFN_UNTYPED>(&HRLN_AUTH_FORM_SetCallbacks),
};
