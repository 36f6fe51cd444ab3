// Service "Authentication" (module id 0x0005): the one door through which the
// HTTP engine and the applications reach users. It keeps the registry of
// authentication methods (services with an HRLN_AUTH_METHOD_IF table, such as
// the form login), finds the user of each request by asking them in turn,
// lets a method answer a request that needs a login, and offers the user
// database's operations that applications need, copied unchanged from the
// "UserDataBase" table when the service starts.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/Services/Security/Authentication/CredentialHandler.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"

struct ECB;

// The login object of one user search: made zeroed for each search, handed to
// the method's search (which fills pUserCredentials) and to the user
// database's login start (which calls pMethod's GetUser).
struct HRLN_AUTH_USER_CREDENTIALS {
    const char* strMethodName;  // the registry's copy of the method's name
    const HRLN_AUTH_METHOD_IF* pMethod;
    void* pUserCredentials;
    uint32_t unKind;  // method-specific
    ECB* pECB;
    MSTR mstrFound;  // what the method's search found in the request (a view), for its GetUser
};

// Operation table of an authentication method service.
struct HRLN_AUTH_METHOD_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    // Does the request carry credentials of this method; 0x6042 ends the search.
    HRESULT32 (*Search)(ECB* a_pECB, const char* a_strAuthInfo, HRLN_AUTH_USER_CREDENTIALS* a_pCredentials);       // 0
    // Does a server's authentication-request header ask for this method.
    HRESULT32 (*SearchClient)(const char* a_strResponseHeader);                                                      // 1
    // Answers a request that needs a login.
    HRESULT32 (*SendNeedsAuth)(ECB** a_ppECB, const char* a_strRealm);                                              // 2
    // The user of the credentials; 0x6044 when the answer comes through the completion.
    HRESULT32 (*GetUser)(HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRLN_XUDB_PFN_LOGIN_COMPLETE a_pfnComplete,
                         void* a_pvCookie, HRLN_USER_HANDLE* a_phUser);                                              // 3
    HRESULT32 (*AddAuthHeader)(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pHandler, const HRLN_SOCKADDR* a_pRemoteAddress,
                               char* a_strRequestHeader, uintptr_t a_unFourth);                                      // 4
    HRESULT32 (*FreeCredentials)(HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, uintptr_t a_unSecond);                   // 5
    HRESULT32 (*FreeInternalAuthValues)(void** a_ppValues);                                                         // 6
    const char* (*MethodName)();                                                                                    // 7
    HRESULT32 (*LogoffPage)(const char** a_pstrPage, uint32_t* a_punLength);                                        // 8
    HRLN_PFN_UNTYPED pfnMethodSpecific1;                                                                            // 9
    HRLN_PFN_UNTYPED pfnMethodSpecific2;                                                                            // 10
};
HRLN_SLOT_CHECK(HRLN_AUTH_METHOD_IF, Search, 0);
HRLN_SLOT_CHECK(HRLN_AUTH_METHOD_IF, GetUser, 3);
HRLN_SLOT_CHECK(HRLN_AUTH_METHOD_IF, LogoffPage, 8);

// Completion of a user search that finishes later: (cookie, login object, status, user).
using HRLN_HTTPSEC_PFN_AUTH_COMPLETE = HRLN_XUDB_PFN_LOGIN_COMPLETE;

constexpr uint32_t HRLN_AUTH_MAX_AUTH_METHODS = 10;
constexpr uint32_t HRLN_AUTH_MAX_CLIENT_AUTH_METHODS = 4;
// What a needs-authentication answer uses when the caller names nothing.
constexpr const char* HRLN_HTTPSEC_DEFAULT_REALM = "harlune";
constexpr const char* HRLN_HTTPSEC_DEFAULT_METHOD = "FormulaAuthentication";

// Registers the service of that name as a method: success with the status 0;
// 0x6063 when it is registered under that name already; 0xE684 when its table
// is registered under another name; 0xE687 when all 10 (client: 4) are taken.
HRESULT32 HRLN_HTTPSEC_AddAuthenticationMethod(const char* a_strServiceName);
HRESULT32 HRLN_HTTPSEC_AddClientAuthenticationMethod(const char* a_strServiceName);
// The table of the registered method of that name (exact); 0xD4810005 without one.
HRESULT32 HRLN_HTTPSEC_GetAuthMethod(const char* a_strName, const HRLN_AUTH_METHOD_IF** a_ppMethod);
// Lets the method (default "FormulaAuthentication") answer the request with
// the realm (default "harlune").
HRESULT32 HRLN_HTTPSEC_SendNeedsAuth_Response(ECB** a_ppECB, const char* a_strRealm, const char* a_strMethod);
// Finds the user of a request: sets its hUser and pAuthMethod. 0x60440005: the
// answer comes later through the completion (or a hook subscriber took the
// request); 0x60420005: a method ended the search; any other answer leaves
// the request to be dispatched, without a user it runs as anonymous.
HRESULT32 HRLN_HTTPSEC_SearchAuthentication(ECB* a_pECB, const char* a_strAuthInfo, HRLN_HTTPSEC_PFN_AUTH_COMPLETE a_pfnComplete,
                                            void* a_pvCookie);
// Lets the client method that understands the server's authentication request
// (stored in the handler) add its authorization to an outgoing request.
HRESULT32 HRLN_HTTPSEC_AddAuthRequestHeader(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler,
                                            const HRLN_SOCKADDR* a_pssRemoteAddress, char* a_strRequestHeader, uintptr_t a_unFourth);

// The session cookie of a user handle: a new counted string holding the
// Base64 value of the cookie record, built over the session's plain (0) or
// secure (1) secret; the caller frees it with the String service. A session
// without a secret (logged out) gets none.
HRESULT32 HRLN_HTTPSEC_BuildCookie(const HRLN_SOCKADDR* a_pssRemoteAddress, HRLN_USER_HANDLE a_hUser, uint32_t a_bSecure,
                                   MSTR** a_pmstrCookie);
// Verifies a cookie value (up to its first ','); with a_phUser the handle
// gets a reference that the caller gives back with Logout/LogoutEx. A value
// that does not decode answers an error too.
HRESULT32 HRLN_HTTPSEC_CheckCookie(HRLN_STRARG a_mstrCookie, const HRLN_SOCKADDR* a_pssRemoteAddress, uint32_t a_bSecure,
                                   HRLN_USER_HANDLE* a_phUser);


struct HRLN_AUTHENTICATION_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRLN_XUDB_PFN_HookSecurityEvent HookSecurityEvent;                  // 0
    HRLN_XUDB_PFN_GetRealms GetRealms;                                  // 1
    HRLN_XUDB_PFN_GetUserName GetUserName;                              // 2
    HRLN_XUDB_PFN_GetSystemUserHandle GetSystemUserHandle;              // 3
    HRLN_XUDB_PFN_TriggerUserHandle TriggerUserHandle;                  // 4
    decltype(&HRLN_HTTPSEC_AddAuthenticationMethod) AddAuthenticationMethod;
    HRLN_XUDB_PFN_CheckUser CheckUser;                                  // 6
    HRLN_XUDB_PFN_IsAdministrator IsAdministrator;
    HRLN_XUDB_PFN_IsSystemUser IsSystemUser;
    HRLN_XUDB_PFN_IsAdministrator HasUserAdminRights;
    HRLN_XUDB_PFN_IsValidUserHandle IsValidUserHandle;                  // 10
    decltype(&HRLN_HTTPSEC_SendNeedsAuth_Response) SendNeedsAuth_Response;
    decltype(&HRLN_HTTPSEC_SearchAuthentication) SearchAuthentication;
    decltype(&HRLN_HTTPSEC_AddAuthRequestHeader) AddAuthRequestHeader;
    decltype(&HRLN_HTTPSEC_AddClientAuthenticationMethod) AddClientAuthenticationMethod;
    HRLN_XUDB_PFN_GetAuthInfo GetAuthInfo;                              // 15
    HRLN_XUDB_PFN_Login Login;
    HRLN_XUDB_PFN_LoginEx LoginEx;
    HRLN_XUDB_PFN_Logout Logout;
    HRLN_XUDB_PFN_LogoutEx LogoutEx;
    HRLN_XUDB_PFN_GetSecToken GetSecToken;                              // 20
    HRLN_XUDB_PFN_CheckSecToken CheckSecToken;
    HRLN_XUDB_PFN_SecTokensOff SecTokensDisabled;
    decltype(&HRLN_HTTPSEC_CreateClientCredentialHandler) CreateClientCredentialHandler;  // 23
    decltype(&HRLN_HTTPSEC_GetAuthenticateCallback) GetAuthenticateCallback;
    decltype(&HRLN_HTTPSEC_GetAuthMethod) GetAuthMethod;                // 25
    decltype(&HRLN_HTTPSEC_SetClientUsername) SetClientUsername;
    decltype(&HRLN_HTTPSEC_GetClientUsername) GetClientUsername;
    decltype(&HRLN_HTTPSEC_SetClientPassword) SetClientPassword;
    decltype(&HRLN_HTTPSEC_GetClientPassword) GetClientPassword;
    decltype(&HRLN_HTTPSEC_SetHost) SetHost;                            // 30
    decltype(&HRLN_HTTPSEC_GetHost) GetHost;
    decltype(&HRLN_HTTPSEC_SetInternalAuthValues) SetInternalAuthValues;
    decltype(&HRLN_HTTPSEC_GetInternalAuthValues) GetInternalAuthValues;
    decltype(&HRLN_HTTPSEC_SetClientAuthMethod) SetClientAuthMethod;
    decltype(&HRLN_HTTPSEC_GetClientAuthMethod) GetClientAuthMethod;    // 35
    decltype(&HRLN_HTTPSEC_SetResponseHeader) SetResponseHeader;
    decltype(&HRLN_HTTPSEC_GetResponseHeader) GetResponseHeader;
    decltype(&HRLN_HTTPSEC_ResetCredentialHandlerForReuse) ResetCredentialHandlerForReuse;
    decltype(&HRLN_HTTPSEC_FreeClientCredentialHandler) FreeClientCredentialHandler;
    decltype(&HRLN_HTTPSEC_BuildCookie) BuildCookie;                    // 40
    decltype(&HRLN_HTTPSEC_CheckCookie) CheckCookie;
    HRLN_XUDB_PFN_TerminateSession TerminateSession;
    HRLN_XUDB_PFN_IsValidUserHandle2 IsValidUserHandle2;                // 43
};
HRLN_SLOT_CHECK(HRLN_AUTHENTICATION_IF, HookSecurityEvent, 0);
HRLN_SLOT_CHECK(HRLN_AUTHENTICATION_IF, GetSystemUserHandle, 3);
HRLN_SLOT_CHECK(HRLN_AUTHENTICATION_IF, CheckUser, 6);
HRLN_SLOT_CHECK(HRLN_AUTHENTICATION_IF, SearchAuthentication, 12);
HRLN_SLOT_CHECK(HRLN_AUTHENTICATION_IF, GetAuthInfo, 15);
HRLN_SLOT_CHECK(HRLN_AUTHENTICATION_IF, SecTokensDisabled, 22);
HRLN_SLOT_CHECK(HRLN_AUTHENTICATION_IF, GetAuthMethod, 25);
HRLN_SLOT_CHECK(HRLN_AUTHENTICATION_IF, SetClientAuthMethod, 34);
HRLN_SLOT_CHECK(HRLN_AUTHENTICATION_IF, GetResponseHeader, 37);
HRLN_SLOT_CHECK(HRLN_AUTHENTICATION_IF, CheckCookie, 41);
HRLN_SLOT_CHECK(HRLN_AUTHENTICATION_IF, IsValidUserHandle2, 43);
static_assert(sizeof(HRLN_AUTHENTICATION_IF) == 46 * sizeof(void*), "the Authentication table has 46 words");

// Package initialiser of the static list ("Authentication").
HRESULT32 HRLN_HTTPSEC_InitializeService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
