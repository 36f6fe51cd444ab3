// Service "QuorvantHTTPSrv": what every drive application shares to answer a
// request: its route table matched and dispatched, URL numbers, the language
// cookie, the request's security token, the privilege check of the logged-in
// user and two ready answers about that user. Results carry module id 0x0115
// (GetURLParamLONG 0x0004).
#pragma once

#include "app/runtime/src/ModuleAllocator.h"
#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/Services/Security/FormLogin/FormLogin.h"

// The path parameters a handler gets: unHeap 1 when the block came from the
// Mem service (the handler frees it once it has answered), 0 on a stack.
struct RestPathParamBlock {
    uint32_t unHeap;
    uint32_t unCount;
    MSTR amstrParams[REST_MAX_URL_PARAMS];
};

// The session cookie whose value is the request's security token.
constexpr const char* QUOR_SESSION_COOKIE = HRLN_AUTH_FORM_COOKIE_NAME;
constexpr const char* QUOR_LANGUAGE_COOKIE = "korvane_automation_language";

// The first record of the table whose method is the request's, whose path
// parameters fit the capacity (*a_punCount on entry, 0 without a count) and
// whose pattern matches the path.
HRESULT32 REST_GetEndpoint(ECB* a_pECB, REST_ENDPOINT_CONFIG* const* a_apConfigs, const REST_ENDPOINT* a_aEndpoints,
                           uint32_t a_unEndpoints, const REST_ENDPOINT** a_ppEndpoint, uint32_t* a_punCount,
                           MSTR* a_amstrParams);
// Matches and runs the record: its handler, or the body reader of its descriptor.
HRESULT32 REST_CallEndpoint(ECB* a_pECB, REST_ENDPOINT_CONFIG* const* a_apConfigs, const REST_ENDPOINT* a_aEndpoints,
                            uint32_t a_unEndpoints);
HRESULT32 REST_NewEndpointConfig(HRLN_STRARG a_strPattern, REST_ENDPOINT_CONFIG** a_ppConfig);
HRESULT32 REST_FreeEndpointConfig(REST_ENDPOINT_CONFIG** a_ppConfig);
// The query parameter as a number: its first 11 characters, atol rules.
HRESULT32 HRLN_HTSRV_GetURLParamLONG(HRLN_STRARG a_strURL, HRLN_STRARG a_strAttribName, int32_t* a_pnValue);
HRESULT32 HRLN_SetLanguageFromCookie(ECB* a_pECB);
HRESULT32 HRLN_GetLanguageFromCookie(ECB* a_pECB, uint32_t* a_punLanguage);
// {"user":name,"token":CSRF token (not for Anonymous),"privileges":[...]}
HRESULT32 SendLoggedinUser(ECB* a_pECB);
// 0x115 when the session of the token holds the privilege, else 0xD4510115.
HRESULT32 HRLN_IsUserAuthorized(const char* a_strSecId, uint32_t a_unPrivilege);
// The privilege as a rule of the request (HRLN_ECB_Admit): the session of its
// token holds it (0x115), else 0xD4510115.
HRESULT32 HRLN_QUOR_PrivilegeRule(ECB* a_pECB, uintptr_t a_unPrivilege);
// "200 OK" text/html "realm1|realm2".
HRESULT32 SendLoggedinUserRealms(ECB* a_pECB);
// The session cookie's value, empty without one; always 0x115.
HRESULT32 HRLN_GetSecurityToken(ECB* a_pECB, webstl::string* a_pToken);
// The text split at "," and each field appended as u16; stops at the first that is none.
HRESULT32 HRLN_GetUrlParamNumberArray(MSTR a_mstrText, webstl::vector<uint16_t>* a_pValues);

// The bare table (no size or version words): slot k is word k.
struct QUOR_HTTPSRV_IF {
    decltype(&REST_GetEndpoint) GetEndpoint;                            // 0
    decltype(&REST_CallEndpoint) CallEndpoint;                          // 1
    decltype(&REST_NewEndpointConfig) NewEndpointConfig;                // 2
    decltype(&REST_FreeEndpointConfig) FreeEndpointConfig;              // 3
    decltype(&HRLN_HTSRV_GetURLParamLONG) GetURLParamLONG;              // 4
    decltype(&HRLN_SetLanguageFromCookie) SetLanguageFromCookie;        // 5
    decltype(&HRLN_GetLanguageFromCookie) GetLanguageFromCookie;        // 6
    decltype(&::SendLoggedinUser) SendLoggedinUser;                     // 7
    decltype(&HRLN_IsUserAuthorized) IsUserAuthorized;                  // 8
    decltype(&::SendLoggedinUserRealms) SendLoggedinUserRealms;         // 9
    decltype(&HRLN_GetSecurityToken) GetSecurityToken;                  // 10
    decltype(&HRLN_GetUrlParamNumberArray) GetUrlParamNumberArray;      // 11
};
static_assert(offsetof(QUOR_HTTPSRV_IF, GetUrlParamNumberArray) == 11 * sizeof(void*), "a bare table of 12 slots");

HRESULT32 HRLN_InitializeQuorvantHTTPSrv(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
