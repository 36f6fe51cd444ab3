// The application "/FormLogin": a login (JSON or url-encoded body), "?LOGOUT"
// with the session's token, "?PKI" for the user a certificate named, and the
// answer through the host's login and logout callbacks.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/Services/Security/FormLogin/FormLoginInternal.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Takes a form request from arrival to answer. A GET is processed at once from its query string, a
// POST once its body has been read. Both are classified, their values go into a heap record, the
// redirect target is checked, and a login, logout or certificate handler runs. A handler that
// succeeds gives the record to the response function, which adds the cookie texts, calls the
// host's callback and frees the record. Otherwise the processing step redirects or sends an error.
// A nulled request pointer means the request has been answered.
enum FORM_REQUEST : uint32_t { FORM_REQUEST_NONE, FORM_REQUEST_LOGIN, FORM_REQUEST_LOGOUT, FORM_REQUEST_PKI };

// The request keys of entries 0 to 3 of the record.
constexpr const char* FORM_KEYS[] = {"Redirection", "Login", "Password", "MultiUseToken"};
constexpr uint32_t FORM_MAX_BODY = 1024;
constexpr uint32_t FORM_EVENT_BAD_REQUEST = 22;
constexpr uint32_t FORM_EVENT_CROSS_SITE_LOGIN = 23;
constexpr uint32_t FORM_EVENT_SEVERITY = 2;

constexpr HRESULT32 FORM_UNKNOWN_METHOD = HRLN_RESULT(ST_UNKNOWN_METHOD, MODULE_SECURITY);         // 400
constexpr HRESULT32 FORM_NOT_ALLOWED = HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_SECURITY);        // 405
constexpr HRESULT32 FORM_UNSUPPORTED_TYPE = HRLN_RESULT(ST_UNSUPPORTED_MEDIA_TYPE, MODULE_NONE);   // 415
constexpr HRESULT32 FORM_FORBIDDEN = HRLN_RESULT(ST_FORBIDDEN, MODULE_NONE);                       // 403
constexpr HRESULT32 FORM_NO_REQUEST_TYPE = HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_SECURITY);
constexpr HRESULT32 FORM_CROSS_SITE = HRLN_RESULT(ST_BAD_TOKEN, MODULE_SECURITY);
constexpr HRESULT32 FORM_REFUSED = HRLN_RESULT(ST_CREDENTIALS, MODULE_SECURITY);
// No session record (or memory) for the login: the server's want, told apart
// from wrong credentials.
constexpr HRESULT32 FORM_NO_SESSION = HRLN_RESULT(HRLN_HttpToStatus(503, 0, true), MODULE_SECURITY);  // 503

// ---- the parameter record ----------------------------------------------------------------------

// Longer values are cut to 511 characters (before any decoding).
void FORM_Copy(HRLN_AUTH_FORM_PARAMS& a_entry, const char* a_p, uint32_t a_unLength)
{
    // The last byte is kept for the terminator: a length of 600 copies 511 characters and ends the
    // string at index 511, a length of 5 ends it at index 5.
    const uint32_t unCopy = a_unLength < HRLN_AUTH_FORM_VALUE_SIZE - 1 ? a_unLength : HRLN_AUTH_FORM_VALUE_SIZE - 1;
    std::memmove(a_entry.strValue, a_p, unCopy);
    a_entry.strValue[unCopy] = '\0';
}

// An unset setting leaves the entry an empty string.
void FORM_CopyText(HRLN_AUTH_FORM_PARAMS& a_entry, const MSTR* a_pmstr)
{
    FORM_Copy(a_entry, FORM_Text(a_pmstr), FORM_Len(a_pmstr));
}

// Clears all 512 bytes and not just the string, so remains of a longer earlier value behind the
// terminator go too.
void FORM_Wipe(HRLN_AUTH_FORM_PARAMS& a_entry)
{
    FORM_Mem().SecureMemset(a_entry.strValue, 0, HRLN_AUTH_FORM_VALUE_SIZE);
}

// Wipes the password before the memory is returned and nulls the caller's pointer, so a further
// call does nothing. HRLN_AUTH_FORM_ProcessNewRequest relies on this when the record has already
// been handed on.
void FORM_FreeParams(HRLN_AUTH_FORM_PARAMS** a_paParams)
{
    if (*a_paParams != nullptr) {
        FORM_Wipe((*a_paParams)[HRLN_AUTH_FORM_PASSWORD]);
        FORM_Mem().Free(*a_paParams);
        *a_paParams = nullptr;
    }
}

// The memory is zeroed, so a key missing from the request reads as an empty string later. Returns
// null when memory is refused, which callers must check.
HRLN_AUTH_FORM_PARAMS* FORM_NewParams()
{
    auto* aParams = static_cast<HRLN_AUTH_FORM_PARAMS*>(FORM_Mem().NewZeroed(sizeof(HRLN_AUTH_FORM_PARAMS) * HRLN_AUTH_FORM_PARAM_COUNT));
    if (aParams == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_SECURITY, "aParams");
    }
    return aParams;
}

// A form value decoded in place; the decoder's copy of a password is wiped.
// Answers whether the decoded value holds a control character ("%00" too),
// which the copy, a C string, would hide.
bool FORM_Decode(HRLN_AUTH_FORM_PARAMS& a_entry)
{
    const MSTR raw = MSTR_View(a_entry.strValue);
    MSTR decoded = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    const HRESULT32 result = HRLN_AUTH_FORM_g.pEscaper->internal_Decode(&raw, HRLN_AUTH_FORM_g.pDecoder, 0, &decoded, &bChanged);
    // Without a changed copy the entry stays as it is and the answer is false, even if the raw
    // text holds a control character; the caller checks the raw text itself.
    if (bChanged == 0 || decoded.strContent == nullptr) {
        return false;
    }
    // Checked over the decoded length and before the copy: "a%00b" decodes to three characters,
    // but as a C string the entry would show only "a".
    const bool bControl = HRLN_HasControl(std::string_view(decoded.strContent, decoded.unLength));
    // If decoding failed, the entry keeps its raw text; the buffer is wiped and released either
    // way.
    if (!HRLN_IS_ERROR(result)) {
        FORM_Copy(a_entry, decoded.strContent, decoded.unLength);
    }
    FORM_Mem().SecureMemset(decoded.strContent, 0, decoded.unLength);
    HRLN_AUTH_FORM_g.pEscaper->FreeBuffer(&decoded.strContent);
    return bControl;
}

// A login name or password with a control character is refused before any
// look-up: "admin\0x" must not log in as "admin".
bool FORM_IsCredential(uint32_t a_unEntry)
{
    return a_unEntry == HRLN_AUTH_FORM_USER || a_unEntry == HRLN_AUTH_FORM_PASSWORD;
}

HRLN_AUTH_FORM_PARAMS* FORM_ParamsFromUrlEncoded(const char* a_strSource, bool* a_pbControl)
{
    HRLN_AUTH_FORM_PARAMS* aParams = FORM_NewParams();
    if (aParams == nullptr) {
        return nullptr;
    }
    // The index selects both the key and the record entry, so FORM_KEYS must stay in the order of
    // entries 0 to 3. The cookie and response page entries are never filled from the request.
    for (uint32_t i = 0; i < std::size(FORM_KEYS); ++i) {
        MSTR value = MSTR_EMPTY_VIEW();
        if (!HRLN_IS_ERROR(HRLN_AUTH_FORM_g.pHTTPService->GetURLParam(a_strSource, FORM_KEYS[i], &value)) && FORM_Len(&value) != 0) {
            // Looks at the value in its full length, before the copy can cut it.
            const bool bRawControl = HRLN_HasControl(std::string_view(value.strContent, value.unLength));
            FORM_Copy(aParams[i], value.strContent, value.unLength);
            // FORM_Decode stands first on purpose: with the operands swapped, a raw control
            // character would short-circuit the expression and leave the entry undecoded.
            const bool bControl = FORM_Decode(aParams[i]) || bRawControl;
            *a_pbControl = *a_pbControl || (bControl && FORM_IsCredential(i));
        }
    }
    // The response page comes from the configuration only; FORM_Logout replaces it with the logout
    // page.
    FORM_CopyText(aParams[HRLN_AUTH_FORM_RESPONSE_PAGE], HRLN_AUTH_FORM_g.config.pmstrResponsePage);
    return aParams;
}

// *a_pbUnreadable: the body is no JSON (refused memory is not the client's).
HRLN_AUTH_FORM_PARAMS* FORM_ParamsFromJson(const char* a_strBody, bool* a_pbControl, bool* a_pbUnreadable)
{
    HRLN_JSON_PARAM* pRoot = nullptr;
    const HRESULT32 result = HRLN_AUTH_FORM_g.pJSON->Parse(a_strBody, &pRoot);
    if (HRLN_IS_ERROR(result)) {
        *a_pbUnreadable = !HRLN_HAS_STATUS(result, ST_NO_MEMORY);
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_AUTH_FORM_ProcessNewRequest", HRLN_RETAG(result, MODULE_SECURITY),
                        " Failed: Parsing JSON from string failed\n");
        return nullptr;
    }
    HRLN_AUTH_FORM_PARAMS* aParams = FORM_NewParams();
    // The null test sits in the loop condition and not in an early return, so that the parsed tree
    // is still released below when no record could be allocated.
    for (uint32_t i = 0; aParams != nullptr && i < std::size(FORM_KEYS); ++i) {
        MSTR value = MSTR_EMPTY_VIEW();
        if (!HRLN_IS_ERROR(HRLN_AUTH_FORM_g.pJSON->GetParamAs(pRoot, FORM_KEYS[i], HRLN_VT_BYTESTRING, &value)) &&
            FORM_Len(&value) != 0) {
            // No FORM_Decode here, unlike the url-encoded form: a "%41" in a JSON password stays
            // those three characters.
            FORM_Copy(aParams[i], value.strContent, value.unLength);
            *a_pbControl = *a_pbControl || (FORM_IsCredential(i) && HRLN_HasControl(std::string_view(value.strContent, value.unLength)));
        }
    }
    if (aParams != nullptr) {
        FORM_CopyText(aParams[HRLN_AUTH_FORM_RESPONSE_PAGE], HRLN_AUTH_FORM_g.config.pmstrResponsePage);
    }
    // Comes after the loop, because by then the values have been copied into the record.
    HRLN_AUTH_FORM_g.pJSON->DeleteParam(&pRoot);
    return aParams;
}

// ---- request processing ------------------------------------------------------------------------

uint32_t FORM_Classify(const ECB* a_pECB)
{
    // The result keeps the question mark: for "/FormLogin?PKI" it is "?PKI". It is null when there
    // is no query.
    const char* strQuery = a_pECB->strQueryString != nullptr ? std::strchr(a_pECB->strQueryString, '?') : nullptr;
    if (HRLN_ECB_Method(a_pECB) == HRLN_HTTP_METHOD_GET) {
        // A GET can only be the certificate request. "?LOGOUT" sent by GET is classified as none
        // and ends in a 405.
        return strQuery != nullptr && std::strncmp(strQuery, "?PKI", 4) == 0 ? FORM_REQUEST_PKI : FORM_REQUEST_NONE;
    }
    // A POST without a query is a login; with a query it must be a logout, anything else is
    // refused.
    if (strQuery == nullptr) {
        return FORM_REQUEST_LOGIN;
    }
    // Only the first seven characters are compared, in exact case, so further parameters may
    // follow "?LOGOUT".
    return std::strncmp(strQuery, "?LOGOUT", 7) == 0 ? FORM_REQUEST_LOGOUT : FORM_REQUEST_NONE;
}

// Compares only the beginning and ignores case, so "Application/JSON; charset=utf-8" counts as
// "application/json". The length test keeps the comparison inside the header value.
bool FORM_TypeIs(const MSTR& a_contentType, const char* a_strType)
{
    const size_t unType = std::strlen(a_strType);
    return a_contentType.strContent != nullptr && a_contentType.unLength >= unType &&
           strncasecmp(a_contentType.strContent, a_strType, unType) == 0;
}

// Entry 0 becomes the redirect target (the given one, else the referer, else
// "/"), checked against the redirect whitelist. A path stays a path (a
// relative Location): the client's Host header never names the target.
HRESULT32 FORM_CheckRedirection(ECB* a_pECB, HRLN_AUTH_FORM_PARAMS* a_aParams)
{
    HRLN_AUTH_FORM_PARAMS& entry = a_aParams[HRLN_AUTH_FORM_REDIRECTION];
    // The request block's log line buffer is only borrowed. The finished target has to be copied
    // into the entry before an answer is sent, because answering writes the log line there.
    char* strScratch = a_pECB->strLogLine;
    const size_t unScratch = sizeof(a_pECB->strLogLine);
    MSTR referer = MSTR_EMPTY_VIEW();
    const char* pGiven = "/";
    int nGiven = 1;
    if (entry.strValue[0] != '\0') {
        pGiven = entry.strValue;
        nGiven = static_cast<int>(std::strlen(entry.strValue));
    } else if (!HRLN_IS_ERROR(a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, "referer", &referer)) && FORM_Len(&referer) != 0) {
        pGiven = referer.strContent;
        nGiven = static_cast<int>(referer.unLength);
    }
    // "page.html" is a path of this server, as "/page.html".
    const std::string_view given(pGiven, static_cast<size_t>(nGiven));
    const bool bPath = given.substr(0, 8).find("://") == std::string_view::npos;
    const int nWritten = std::snprintf(strScratch, unScratch, "%s%.*s", bPath && given.front() != '/' ? "/" : "", nGiven, pGiven);
    // Length is tested before the whitelist, so a target that snprintf had to cut is never put to
    // VerifyRedirect.
    HRESULT32 result = nWritten < 0 || static_cast<size_t>(nWritten) >= unScratch || static_cast<size_t>(nWritten) > HRLN_MAX_URL_LEN
                           ? FORM_NO_MEMORY
                           : HRLN_AUTH_FORM_g.pHTTPService->VerifyRedirect(a_pECB, strScratch, nullptr, 0);
    if (!HRLN_IS_ERROR(result)) {
        FORM_Copy(entry, strScratch, static_cast<uint32_t>(nWritten));
    }
    if (HRLN_IS_ERROR(result)) {
        // An empty entry is the signal to HRLN_AUTH_FORM_ProcessNewRequest to answer 403 and not
        // redirect.
        entry.strValue[0] = '\0';
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_AUTH_FORM_ProcessNewRequest", HRLN_RETAG(result, MODULE_SECURITY),
                     " Failed: Building login redirection failed\n");
    }
    return FORM_OK;
}

// One request on its way: the response step takes the record; the request
// block is null once answered.
struct FORM_WORK {
    // Address of the caller's pointer, so that whoever answers can clear it for everyone up the
    // chain.
    ECB** ppECB;
    // Null after FORM_Respond, which passes ownership on.
    HRLN_AUTH_FORM_PARAMS* aParams;
    // Both cookie values come from BuildCookie and are freed by HRLN_AUTH_FORM_ProcessNewRequest
    // once the handler is done.
    MSTR* pmstrPlain;
    MSTR* pmstrSecure;
    // Set as soon as a handler takes over the answer; it suppresses the fallback answer of
    // HRLN_AUTH_FORM_ProcessNewRequest.
    bool bResponded;
    bool bControl;  // the login name or password holds a control character
};

// Declared ahead because the handlers end in it, while its body needs the response function
// defined further down.
HRESULT32 FORM_Respond(FORM_WORK& a_work, const MSTR* a_pmstrPlain, const MSTR* a_pmstrSecure);

HRESULT32 FORM_Logout(FORM_WORK& a_work)
{
    ECB* pECB = *a_work.ppECB;
    const HRLN_USER_HANDLE hUser = pECB->hUser;
    // A request without a session has nothing to end: it skips the origin and token checks and
    // still gets the logout answer.
    if (hUser != 0) {
        const MSTR token = MSTR_View(a_work.aParams[HRLN_AUTH_FORM_TOKEN].strValue);
        // A page of another site ends no session; a client that tells no
        // origin (a tool) still logs out with the token.
        const HRESULT32 origin = pECB->IsSameOriginRequest(pECB->ConnId);
        const bool bForeign = origin != 1 && !HRLN_HAS_STATUS(origin, ST_NOT_FOUND);
        // The token is checked only when the origin has not already ruled the request out.
        if (bForeign || HRLN_IS_ERROR(HRLN_AUTH_FORM_g.pAuth->CheckSecToken(pECB, hUser, &token, 0))) {
            // Emptied so that the refusal ends in a 403 and not in a redirect.
            a_work.aParams[HRLN_AUTH_FORM_REDIRECTION].strValue[0] = '\0';
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_AUTH_FORM_ProcessNewRequest", FORM_FORBIDDEN, "Invalid logout try (CSRF protection)\n");
        }
        HRLN_AUTH_FORM_g.pAuth->Logout(hUser, pECB);
        // Clears both session secrets: outstanding cookies stop verifying.
        HRLN_AUTH_FORM_g.pAuth->TerminateSession(hUser);
    }
    FORM_CopyText(a_work.aParams[HRLN_AUTH_FORM_RESPONSE_PAGE], HRLN_AUTH_FORM_g.config.pmstrLogoutResponsePage);
    // Empty but not null: the response then writes cookie texts without a value, such as
    // "korvane_vx_session=; path=/...", which replace the browser's cookies. The zero length also
    // selects the logout callback.
    const MSTR empty = MSTR_View("", 0);
    return FORM_Respond(a_work, &empty, &empty);
}

// Works for the user already attached to the request block and reads no name or password. If no
// cookie can be built, the record stays with the caller, which redirects to the target without a
// cookie.
HRESULT32 FORM_Pki(FORM_WORK& a_work)
{
    ECB* pECB = *a_work.ppECB;
    const HRESULT32 result = HRLN_AUTH_FORM_g.pAuth->BuildCookie(&pECB->tRemoteAddr, pECB->hUser, 0, &a_work.pmstrPlain);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_AUTH_FORM_ProcessNewRequest", result, " Failed: PKI credentials invalid.\n");
    }
    HRLN_AUTH_FORM_g.pAuth->IsValidUserHandle(pECB->hUser, 1);
    // The null secure value leaves that entry empty, so the callback gets no secure cookie text.
    return FORM_Respond(a_work, a_work.pmstrPlain, nullptr);
}

// The origin and control character checks come before the credentials reach the authentication
// service. A refusal leaves the redirect target in place, so the caller sends the browser there
// without a cookie; only a missing session record is answered right here.
HRESULT32 FORM_Login(FORM_WORK& a_work)
{
    ECB* pECB = *a_work.ppECB;
    const char* strUser = a_work.aParams[HRLN_AUTH_FORM_USER].strValue;
    const HRESULT32 origin = pECB->IsSameOriginRequest(pECB->ConnId);
    if (origin != 1) {
        // Only a missing origin can be excused, and only by configuration. A request known to come
        // from another site is refused whatever the setting says.
        if (HRLN_HAS_STATUS(origin, ST_NOT_FOUND) && HRLN_AUTH_FORM_g.config.bAcceptUncertainLogin) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_SECURITY, "No origin information but configuration allows login request\n");
        } else {
            HRLN_AUTH_FORM_g.pUserDataBase->RaiseSecurityEvent(pECB->hUser, strUser, pECB, nullptr, nullptr, 0,
                                                              FORM_EVENT_CROSS_SITE_LOGIN, FORM_EVENT_SEVERITY);
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_AUTH_FORM_ProcessNewRequest", FORM_CROSS_SITE, "Login CSRF\n");
        }
    }
    if (a_work.bControl) {
        FORM_Wipe(a_work.aParams[HRLN_AUTH_FORM_PASSWORD]);
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_AUTH_FORM_ProcessNewRequest", FORM_REFUSED,
                     " Failed: Login name or password holds a control character\n");
    }
    HRLN_USER_HANDLE hUser = 0;
    const HRESULT32 login =
        HRLN_AUTH_FORM_g.pAuth->Login(strUser, a_work.aParams[HRLN_AUTH_FORM_PASSWORD].strValue, 0, pECB, &hUser);
    // Wiped straight after its last use and ahead of every return below, so no outcome of the
    // login keeps the clear text.
    FORM_Wipe(a_work.aParams[HRLN_AUTH_FORM_PASSWORD]);
    // A refused login gets no cookie: none can be made over a session
    // without a secret, and a 200 with cookies would pass for a login.
    if (HRLN_HAS_STATUS(login, ST_NO_MEMORY)) {
        // Keeps HRLN_AUTH_FORM_ProcessNewRequest from sending a second answer.
        a_work.bResponded = true;
        HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_AUTH_FORM_ProcessNewRequest", FORM_NO_SESSION,
                        " Failed: No session record for the login of %s\n", strUser);
        pECB->HTTP_ErrorResponse(a_work.ppECB, FORM_NO_SESSION, 0);
        return FORM_NO_SESSION;
    }
    // A zero handle counts as a refusal even if Login reported no error.
    if (HRLN_IS_ERROR(login) || hUser == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_AUTH_FORM_ProcessNewRequest", FORM_REFUSED, " Failed: User credentials invalid.\n");
    }
    // Done only after the new login succeeded, so a failed attempt leaves the earlier session
    // alone. It must precede the assignment below, which overwrites the old handle.
    if (pECB->hUser != 0) {
        HRLN_AUTH_FORM_g.pAuth->Logout(pECB->hUser, pECB);  // the reference of the request's earlier session
    }
    pECB->hUser = hUser;
    HRLN_AUTH_FORM_g.pAuth->IsValidUserHandle(hUser, 1);
    // The plain cookie is built for every login, the secure one only over TLS. The fourth argument
    // receives a value that the work record owns.
    HRESULT32 result = HRLN_AUTH_FORM_g.pAuth->BuildCookie(&pECB->tRemoteAddr, hUser, 0, &a_work.pmstrPlain);
    if (!HRLN_IS_ERROR(result) && pECB->HTTP_IsFlagSet(pECB->ConnId, HRLN_FLAG_TLS) != 0) {
        result = HRLN_AUTH_FORM_g.pAuth->BuildCookie(&pECB->tRemoteAddr, hUser, 1, &a_work.pmstrSecure);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_AUTH_FORM_ProcessNewRequest", result, " Failed: User credentials invalid.\n");
    }
    return FORM_Respond(a_work, a_work.pmstrPlain, a_work.pmstrSecure);
}

// The Set-Cookie text of a value: "<name>=<value>; path=/<SameSite>; [Secure; ]HttpOnly".
bool FORM_SetCookieText(HRLN_AUTH_FORM_PARAMS& a_entry, const char* a_strName, const MSTR* a_pmstrValue, const char* a_strSecure)
{
    const MSTR* pmstrSameSite = HRLN_AUTH_FORM_g.config.pmstrSameSite;
    // The SameSite text follows "path=/" directly, so the setting must bring its own leading
    // separator. With value "abc", no SameSite text and TLS the result is "korvane_vx_session=abc;
    // path=/; Secure; HttpOnly".
    const int nWritten = std::snprintf(a_entry.strValue, sizeof(a_entry.strValue), "%s=%.*s; path=/%.*s; %sHttpOnly", a_strName,
                                       static_cast<int>(FORM_Len(a_pmstrValue)), FORM_Text(a_pmstrValue),
                                       static_cast<int>(FORM_Len(pmstrSameSite)), FORM_Text(pmstrSameSite), a_strSecure);
    // snprintf returns the length it needed: 511 still fits with the terminator, 512 does not. A
    // cut text would lack its closing attributes, so the entry is emptied and the response fails.
    if (nWritten < 0 || static_cast<uint32_t>(nWritten) >= sizeof(a_entry.strValue)) {
        a_entry.strValue[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace

// The login response: owns the record from here on.
HRESULT32 HRLN_AUTH_FORM_SendLoginResponse(ECB** a_ppECB, HRLN_AUTH_FORM_PARAMS* a_aParams, const MSTR* a_pmstrPlain,
                                           const MSTR* a_pmstrSecure)
{
    // Errors are collected in this variable and not returned early, because every path has to
    // reach the end, where an open request is answered and the record freed.
    HRESULT32 result = FORM_OK;
    if (a_ppECB == nullptr || *a_ppECB == nullptr) {
        result = FORM_NULL_PARAM;
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Null Parameter: a_pECB\n");
    } else if (a_aParams == nullptr) {
        result = FORM_NULL_PARAM;
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Null Parameter: a_pCookie\n");
    } else if (FORM_Len(a_pmstrPlain) > HRLN_AUTH_FORM_VALUE_SIZE) {
        // This bound only stops values longer than a whole entry. One of exactly 512 characters
        // passes and is refused by FORM_SetCookieText, as name and attributes need room too.
        result = FORM_NO_MEMORY;
        HRLN_BAILOUT(HRLN_LVL_WARNING, result,
                     "(MSTR_Len(a_mstrPlainCookie) > HRLN_ARRAY_ELEMENTS(aParams->strValue)) was TRUE:\n    Given plain cookie is too large!\n");
    } else if (FORM_Len(a_pmstrSecure) > HRLN_AUTH_FORM_VALUE_SIZE) {
        result = FORM_NO_MEMORY;
        HRLN_BAILOUT(HRLN_LVL_WARNING, result,
                     "(MSTR_Len(a_mstrSecureCookie) > HRLN_ARRAY_ELEMENTS(aParams->strValue)) was TRUE:\n    Given secure cookie is too large!\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        HRLN_AUTH_FORM_PARAMS& plain = a_aParams[HRLN_AUTH_FORM_COOKIE];
        HRLN_AUTH_FORM_PARAMS& secure = a_aParams[HRLN_AUTH_FORM_SECURE_COOKIE];
        // Both entries start empty because an empty first character later means that no such
        // cookie is to be sent.
        plain.strValue[0] = '\0';
        secure.strValue[0] = '\0';
        // A session made over TLS stays there: its plain cookie is not sent over plain HTTP either.
        ECB* pECB = *a_ppECB;
        const bool bTls = pECB->HTTP_IsFlagSet != nullptr && pECB->HTTP_IsFlagSet(pECB->ConnId, HRLN_FLAG_TLS) != 0;
        // Null and empty differ here: null skips the cookie, an empty value writes a text that
        // blanks it.
        if (a_pmstrPlain != nullptr && !FORM_SetCookieText(plain, HRLN_AUTH_FORM_COOKIE_NAME, a_pmstrPlain, bTls ? "Secure; " : "")) {
            result = FORM_NO_MEMORY;
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Medium Buffer to small for session cookie string.\n");
        }
        if (a_pmstrSecure != nullptr && !FORM_SetCookieText(secure, HRLN_AUTH_FORM_SECURE_COOKIE_NAME, a_pmstrSecure, "Secure; ")) {
            result = FORM_NO_MEMORY;
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Medium Buffer to small for secure session cookie string.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        // The length of the plain value alone tells login from logout, so a login must never
        // arrive here with an empty one.
        const bool bLogin = FORM_Len(a_pmstrPlain) != 0;
        const HRLN_AUTH_FORM_PFN_ANSWER pfnAnswer = bLogin ? HRLN_AUTH_FORM_g.pfnLogin : HRLN_AUTH_FORM_g.pfnLogout;
        void* pvCookie = bLogin ? HRLN_AUTH_FORM_g.pvLoginCookie : HRLN_AUTH_FORM_g.pvLogoutCookie;
        const char* strPlain = a_aParams[HRLN_AUTH_FORM_COOKIE].strValue;
        const char* strSecure = a_aParams[HRLN_AUTH_FORM_SECURE_COOKIE].strValue;
        // Without an installed answer the browser still gets one (below).
        result = pfnAnswer != nullptr ? pfnAnswer(pvCookie != nullptr ? pvCookie : a_aParams, a_ppECB, strPlain[0] != '\0' ? strPlain : nullptr,
                                                  strSecure[0] != '\0' ? strSecure : nullptr, a_aParams)
                                      : FORM_NOT_IMPLEMENTED;
        if (HRLN_IS_ERROR(result) && bLogin) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Sending login reponse failed\n");
        } else if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Sending logout reponse failed\n");
        }
    }
    // A callback that answered has cleared the pointer. If it is still set, an error goes out,
    // even when the callback reported success without taking the request. The result then becomes
    // FORM_OK because the request is dealt with.
    if (a_ppECB != nullptr && *a_ppECB != nullptr) {
        (*a_ppECB)->HTTP_ErrorResponse(a_ppECB, HRLN_IS_ERROR(result) ? result : FORM_NOT_IMPLEMENTED, 0);
        result = FORM_OK;
    }
    // Has to come last, since the cookie texts given to the callback point into the record.
    FORM_FreeParams(&a_aParams);
    return result;
}

namespace {

// Clears the work record's pointer before the call, because the response function frees the record
// on every path and the caller would otherwise free it again.
HRESULT32 FORM_Respond(FORM_WORK& a_work, const MSTR* a_pmstrPlain, const MSTR* a_pmstrSecure)
{
    a_work.bResponded = true;
    HRLN_AUTH_FORM_PARAMS* aParams = a_work.aParams;
    a_work.aParams = nullptr;
    return HRLN_AUTH_FORM_SendLoginResponse(a_work.ppECB, aParams, a_pmstrPlain, a_pmstrSecure);
}

// Classifies the request, builds its record and runs it. An answer other
// than success is left to the caller to send (405, 415); every other path
// answers the request itself.
HRESULT32 HRLN_AUTH_FORM_ProcessNewRequest(ECB** a_ppECB, const char* a_strSource)
{
    ECB* pECB = *a_ppECB;
    const uint32_t unRequest = FORM_Classify(pECB);
    if (unRequest == FORM_REQUEST_NONE) {
        HRLN_FAIL(HRLN_LVL_INFO, FORM_NOT_ALLOWED, "Parsing request type failed\n");
    }
    MSTR contentType = MSTR_EMPTY_VIEW();
    // The result is not looked at: an empty view matches no type, so a login without the header
    // ends in the 415 below.
    pECB->HTTP_GetHTTPHeader(pECB->ConnId, "content-type", &contentType);
    FORM_WORK work{a_ppECB, nullptr, nullptr, nullptr, false, false};
    bool bUnreadable = false;
    if (unRequest == FORM_REQUEST_LOGIN && FORM_TypeIs(contentType, "application/json")) {
        work.aParams = FORM_ParamsFromJson(a_strSource, &work.bControl, &bUnreadable);
    } else if (unRequest != FORM_REQUEST_LOGIN || FORM_TypeIs(contentType, "application/x-www-form-urlencoded")) {
        // Logout and certificate requests skip the content type check and are always read as
        // url-encoded. The source is the query string of a GET and the body of a POST, so a
        // logout's token is taken from the body.
        work.aParams = FORM_ParamsFromUrlEncoded(a_strSource, &work.bControl);
    } else {
        HRLN_FAIL(HRLN_LVL_INFO, FORM_UNSUPPORTED_TYPE,
                  "Unsupported 'content-type' provided by client: only 'application/json' or 'application/x-www-form-urlencoded' are "
                  "supported!\n");
    }
    // No record means an unreadable JSON body or refused memory. Only the first sets bUnreadable
    // and is answered with 400; the other ends in a 403.
    if (work.aParams == nullptr) {
        HRLN_AUTH_FORM_g.pUserDataBase->RaiseSecurityEvent(pECB->hUser, nullptr, pECB, nullptr, nullptr, 0, FORM_EVENT_BAD_REQUEST,
                                                          FORM_EVENT_SEVERITY);
        HRLN_BAILOUT(HRLN_LVL_INFO, FORM_NO_REQUEST_TYPE, "Cannot determine request type\n");
    } else if (!HRLN_IS_ERROR(FORM_CheckRedirection(pECB, work.aParams))) {
        // Only a login needs these two, so values sent along with other requests are dropped
        // before a handler runs.
        if (unRequest != FORM_REQUEST_LOGIN) {
            FORM_Wipe(work.aParams[HRLN_AUTH_FORM_USER]);
            FORM_Wipe(work.aParams[HRLN_AUTH_FORM_PASSWORD]);
        }
        // The handlers' results are not used. What matters afterwards is whether bResponded is set
        // and whether the record still has a redirect target.
        switch (unRequest) {
        case FORM_REQUEST_LOGOUT:
            FORM_Logout(work);
            break;
        case FORM_REQUEST_PKI:
            FORM_Pki(work);
            break;
        default:
            FORM_Login(work);
            break;
        }
    }
    // Freed only now, because the response function reads both values while it formats the cookie
    // texts.
    FORM_Str().Free(&work.pmstrPlain);
    FORM_Str().Free(&work.pmstrSecure);
    // Reached when no handler took over the answer. A wrong password, for example, leaves
    // bResponded false and the target set, so the browser is redirected without a cookie.
    if (!work.bResponded && *a_ppECB != nullptr) {
        if (bUnreadable) {
            // A body that cannot be read is the client's mistake, not a refusal of rights.
            (*a_ppECB)->HTTP_SendResponse(a_ppECB, "The login's body is not valid JSON.\n", "400 Bad Request", "text/plain",
                                          nullptr, nullptr);
        } else if (work.aParams != nullptr && work.aParams[HRLN_AUTH_FORM_REDIRECTION].strValue[0] != '\0') {
            HRLN_AUTH_FORM_g.pHTTPService->SendObjectMoved(a_ppECB, work.aParams[HRLN_AUTH_FORM_REDIRECTION].strValue, 0);
        } else {
            (*a_ppECB)->HTTP_ErrorResponse(a_ppECB, FORM_FORBIDDEN, 0);
        }
    }
    // Does nothing after FORM_Respond, which has already taken the record.
    FORM_FreeParams(&work.aParams);
    return FORM_OK;
}

// Continues a POST once ReadRequest has its body. It owns the body and releases it on every path,
// including failed reads.
HRESULT32 HRLN_AUTH_FORM_RequestReadCB(void*, ECB* a_pECB, HRESULT32 a_unResult, uint32_t, void* a_pvBody)
{
    ECB* pECB = a_pECB;
    auto* strBody = static_cast<char*>(a_pvBody);
    HRESULT32 result = a_unResult;
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error signalled by POST handling\n");
    } else if (pECB == nullptr || HRLN_IS_ERROR(pECB->unError)) {
        result = pECB != nullptr ? pECB->unError : FORM_NULL_PARAM;
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error signalled by ECB\n");
    } else {
        // Gets the address of the local copy, which is nulled once the request is answered; the
        // test at the end depends on that.
        result = HRLN_AUTH_FORM_ProcessNewRequest(&pECB, strBody != nullptr ? strBody : "");
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Processing login request failed\n");
        }
    }
    if (strBody != nullptr) {
        // The body holds a password.
        FORM_Mem().SecureMemset(strBody, 0, static_cast<uint32_t>(std::strlen(strBody)));
        // Comes after processing, which has copied what it needs into its own record, and after
        // the wipe.
        FORM_Mem().Free(strBody);
    }
    // Sends what is still open, such as 405 and 415. A request block that already carries an error
    // gets no further answer here.
    if (pECB != nullptr && HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(pECB->unError)) {
        pECB->HTTP_ErrorResponse(&pECB, result, 0);
    }
    return FORM_OK;
}

}  // namespace

// Failures are answered here with an error response, so the caller gets FORM_OK for every request
// block that is not null.
HRESULT32 HRLN_AUTH_FORM_OnNewRequest(ECB* a_pECB)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pECB);
    ECB* pECB = a_pECB;
    HRESULT32 result = FORM_OK;
    switch (HRLN_ECB_Method(pECB)) {
    case HRLN_HTTP_METHOD_GET:
        // The whole query string serves as the source, so the redirect target of a certificate
        // request is read from the same text that classified it.
        result = HRLN_AUTH_FORM_ProcessNewRequest(&pECB, pECB->strQueryString != nullptr ? pECB->strQueryString : "");
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Processing GET request failed\n");
        }
        break;
    case HRLN_HTTP_METHOD_POST: {
        const HRLN_HTSRV_READREQUEST_OPTIONS options{FORM_MAX_BODY, nullptr, nullptr, 0, nullptr};
        // Once this succeeds, HRLN_AUTH_FORM_RequestReadCB is responsible for the answer; only a
        // failure to start reading is answered below.
        result = HRLN_AUTH_FORM_g.pHTTPService->ReadRequest(pECB, HRLN_HTSRV_E_RequestType_Raw, &options, HRLN_AUTH_FORM_RequestReadCB,
                                                            nullptr);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Scheduling POST handling failed\n");
        }
        break;
    }
    default:
        result = FORM_UNKNOWN_METHOD;
        HRLN_BAILOUT(HRLN_LVL_INFO, result, "Only Verb GET or POST is supported.\n");
        break;
    }
    // A null pointer means that processing has already answered, so no second response is sent.
    if (HRLN_IS_ERROR(result) && pECB != nullptr) {
        pECB->HTTP_ErrorResponse(&pECB, result, 0);
    }
    return FORM_OK;
}
