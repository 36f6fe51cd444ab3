// Service "FormulaAuthentication" (module 0x0005): the form login. The
// browser posts user name and password to "/FormLogin" and gets the session
// cookies ("korvane_vx_session", over TLS also
// "__Host-korvane_vx_secure_session"); every later request proves its user
// by them. The answers to a login and a logout come from callbacks the host
// installs (slot 10).
#pragma once

#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"

inline constexpr const char* HRLN_AUTH_FORM_COOKIE_NAME = "korvane_vx_session";
inline constexpr const char* HRLN_AUTH_FORM_SECURE_COOKIE_NAME = "__Host-korvane_vx_secure_session";

// The session token of a request: its session cookie's value when the login
// found the request's session, empty else (a cookie refused for this
// connection, a session made over TLS presented over plain HTTP, gives none).
// What the runtime's checks of the request's rights are asked with.
inline MSTR HRLN_AUTH_FORM_SessionToken(ECB* a_pECB)
{
    MSTR mstrCookie = MSTR_EMPTY_VIEW();
    if (a_pECB == nullptr || a_pECB->hUser == 0 || HRLN_IS_ERROR(HRLN_HTSRV_GetCookie(a_pECB, HRLN_AUTH_FORM_COOKIE_NAME, &mstrCookie)) ||
        mstrCookie.strContent == nullptr) {
        return MSTR_EMPTY_VIEW();
    }
    return mstrCookie;
}

// The parameter record of one form request: 7 entries of 512 bytes.
enum : uint32_t {
    HRLN_AUTH_FORM_REDIRECTION = 0,
    HRLN_AUTH_FORM_USER = 1,
    HRLN_AUTH_FORM_PASSWORD = 2,
    HRLN_AUTH_FORM_TOKEN = 3,
    HRLN_AUTH_FORM_COOKIE = 4,
    HRLN_AUTH_FORM_SECURE_COOKIE = 5,
    HRLN_AUTH_FORM_RESPONSE_PAGE = 6,
    HRLN_AUTH_FORM_PARAM_COUNT = 7,
};
constexpr uint32_t HRLN_AUTH_FORM_VALUE_SIZE = 512;
struct HRLN_AUTH_FORM_PARAMS {
    char strValue[HRLN_AUTH_FORM_VALUE_SIZE];
};

// A login or logout answer: (its cookie, or the record when that is zero;
// address of the request-block pointer; plain and secure Set-Cookie texts;
// the record). An answer takes the request (clears the pointer).
using HRLN_AUTH_FORM_PFN_ANSWER = HRESULT32 (*)(void* a_pvCookie, ECB** a_ppECB, const char* a_strPlainCookie,
                                                const char* a_strSecureCookie, void* a_pvParams);

// Slot 9: the user of a cookie value (and its name when asked for).
HRESULT32 HRLN_AUTH_FORM_GetUserName(const HRLN_SOCKADDR* a_pssRemoteAddress, HRLN_STRARG a_mstrCookie, uint32_t a_bSecure,
                                     MSTR* a_pmstrUserName, HRLN_USER_HANDLE* a_phUser);
// Slot 10: installs the host's login and logout answers.
HRESULT32 HRLN_AUTH_FORM_SetCallbacks(void* a_pvLoginCookie, HRLN_AUTH_FORM_PFN_ANSWER a_pfnLogin, void* a_pvLogoutCookie,
                                      HRLN_AUTH_FORM_PFN_ANSWER a_pfnLogout);

// Package initialiser of the static list ("FormulaAuthentication"); also
// registers the application "/FormLogin".
HRESULT32 HRLN_AUTH_FORM_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
