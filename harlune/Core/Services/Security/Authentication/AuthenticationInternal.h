// State the files of the authentication service share; only they and their
// tests include this.
#pragma once

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/CryptSrv/CryptSrv.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Packages/HRSL2/Service/HRSL2.h"
#include "harlune/Packages/Hook/Hook.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

constexpr HRESULT32 HTTPSEC_OK = HRLN_RESULT(ST_OK, MODULE_SECURITY);
constexpr HRESULT32 HTTPSEC_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_SECURITY);
constexpr HRESULT32 HTTPSEC_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_SECURITY);
constexpr HRESULT32 HTTPSEC_LATER = HRLN_RESULT(ST_LATER, MODULE_SECURITY);
constexpr HRESULT32 HTTPSEC_HANDLED = HRLN_RESULT(ST_HANDLED, MODULE_SECURITY);

// One registered method: the registry's copy of its name (Mem) and its table,
// held until clean-up. The first empty entry ends a registry.
struct HRLN_HTTPSEC_METHOD {
    char* strName;
    const HRLN_AUTH_METHOD_IF* pMethod;
};

extern HRLN_HTTPSEC_METHOD HRLN_HTTPSEC_g_aMethods[HRLN_AUTH_MAX_AUTH_METHODS];
extern HRLN_HTTPSEC_METHOD HRLN_HTTPSEC_g_aClientMethods[HRLN_AUTH_MAX_CLIENT_AUTH_METHODS];
extern bool HRLN_HTTPSEC_g_bShuttingDown;
extern const HRLN_USERDATABASE_IF* HRLN_HTTPSEC_g_pUserDataBase;
extern const HRLN_OMUTILS_IF* HRLN_HTTPSEC_g_pOMUtils;
extern const HRLN_HOOK_IF* HRLN_HTTPSEC_g_pHook;
extern HRLN_HOOK_HANDLE HRLN_HTTPSEC_g_hMustChangePassword;
extern const HRLN_HRSL2_IF* HRLN_HTTPSEC_g_pHRSL2;
// SHA-256 and Base64 of the session cookie.
extern const HRLN_CRYPTSERVICE_IF* HRLN_HTTPSEC_g_pCrypt;
extern HRLN_AUTHENTICATION_IF HRLN_HTTPSEC_g_Interface;

inline const HRLN_MEM_IF* HRLN_HTTPSEC_Mem()
{
    return HRLN_g_pMCB->pMem;
}

// The user database's table.
inline const HRLN_USERDATABASE_IF& HRLN_HTTPSEC_Udb()
{
    return *HRLN_HTTPSEC_g_pUserDataBase;
}

// Releases every registered method (names and held services).
void HRLN_HTTPSEC_FreeMethods();
// The completion handed to the user database's login start.
HRESULT32 HRLN_HTTPSEC_AsyncAuthCompleted(void* a_pvCookie, HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRESULT32 a_hrStatus,
                                          HRLN_USER_HANDLE a_hUser);
// Lets the method free its part of the login object, then frees the record.
HRESULT32 HRLN_HTTPSEC_FreeUserCred(HRLN_AUTH_USER_CREDENTIALS** a_ppActualUserCredentials, uintptr_t a_unSecond);

// Template function "PathToLogoffPage" and its registration with the template
// language once that service registers.
HRESULT32 HRLN_HTTPSEC_HRSL2Registered(HRLN_STRARG a_strServiceName, const void* a_pTable, void* a_pvCookie, uintptr_t a_unFourth);
HRESULT32 HRLN_HTTPSEC_FNC_PathToLogoffPage(HRLN_HRSL2_RT_CTX* a_hHRSLContext, uint32_t a_unFlags, const MSTR* a_pmstrName,
                                            int32_t a_nArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult);
