// What the files of the form login share; nobody else includes it.
#pragma once

#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/Security/FormLogin/FormLogin.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/JSON/Service/Json.h"

constexpr HRESULT32 FORM_OK = HRLN_RESULT(ST_OK, MODULE_SECURITY);
constexpr HRESULT32 FORM_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_SECURITY);
constexpr HRESULT32 FORM_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_SECURITY);
constexpr HRESULT32 FORM_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_SECURITY);
constexpr HRESULT32 FORM_CREDENTIALS = HRLN_RESULT(ST_CREDENTIALS, MODULE_SECURITY);
constexpr HRESULT32 FORM_NOT_IMPLEMENTED = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_SECURITY);

// The AuthForm settings, read once at start.
struct HRLN_AUTH_FORM_CONFIG {
    MSTR* pmstrLoginPage;
    MSTR* pmstrResponsePage;
    MSTR* pmstrLogoffPage;
    MSTR* pmstrLogoutResponsePage;
    MSTR* pmstrSameSite;
    bool bAcceptUncertainLogin;
};

struct HRLN_AUTH_FORM_STATE {
    bool bShuttingDown;
    const HRLN_AUTHENTICATION_IF* pAuth;
    const HRLN_USERDATABASE_IF* pUserDataBase;
    const HRLN_HTTPSERVICE_IF* pHTTPService;
    const HRLN_ESCAPER_IF* pEscaper;
    const HRLN_JSON_IF* pJSON;
    HRLN_ESC_INSTANCE* pDecoder;  // "WWW-URLENCODED": the form's values
    HRLN_ESC_INSTANCE* pEncoder;  // the target handed to the login page
    HRLN_AUTH_FORM_CONFIG config;
    void* pvLoginCookie;
    HRLN_AUTH_FORM_PFN_ANSWER pfnLogin;
    void* pvLogoutCookie;
    HRLN_AUTH_FORM_PFN_ANSWER pfnLogout;
};
extern HRLN_AUTH_FORM_STATE HRLN_AUTH_FORM_g;

#define FORM_GUARD_RUNNING() HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_AUTH_FORM_g.bShuttingDown)

inline const HRLN_MEM_IF& FORM_Mem()
{
    return *HRLN_g_pMCB->pMem;
}
inline const HRLN_STRING_IF& FORM_Str()
{
    return *HRLN_g_pMCB->pString;
}
inline const char* FORM_Text(const MSTR* a_pmstr)
{
    return a_pmstr != nullptr && a_pmstr->strContent != nullptr ? a_pmstr->strContent : "";
}
inline uint32_t FORM_Len(const MSTR* a_pmstr)
{
    return a_pmstr != nullptr && a_pmstr->strContent != nullptr ? a_pmstr->unLength : 0;
}

// The method's table (FormLogin.cpp).
extern const HRLN_AUTH_METHOD_IF HRLN_AUTH_FORM_g_Interface;
// The application "/FormLogin" (FormLoginRequest.cpp).
HRESULT32 HRLN_AUTH_FORM_OnNewRequest(ECB* a_pECB);
// Answers a login (non-empty plain value) or a logout through the host's
// callback; owns the record from the call on (wipes and frees it).
HRESULT32 HRLN_AUTH_FORM_SendLoginResponse(ECB** a_ppECB, HRLN_AUTH_FORM_PARAMS* a_aParams, const MSTR* a_pmstrPlain,
                                           const MSTR* a_pmstrSecure);
