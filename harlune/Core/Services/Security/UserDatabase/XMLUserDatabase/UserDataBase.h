// What other packages call of the user database "UserDataBase" (module id
// 0x011E): the user handle, and the operations of its table that the
// authentication service copies into its own table or calls, typed by slot.
// Until the database package is built its service is a placeholder, reached
// through HRLN_SlotOf with these types; the package's own table keeps them.
#pragma once

#include "harlune/Config/tqm/HrlnpSocket.h"
#include "harlune/Core/HarluneCore/HrlnTypes.h"

struct ECB;
struct HRLN_AUTH_METHOD_IF;
struct HRLN_AUTH_USER_CREDENTIALS;
struct HRLN_XUDB_SECURITY_EVENT;

// A session of a logged-in user; 0 is nobody (anonymous).
using HRLN_USER_HANDLE = uintptr_t;

// Groups of a user: null-terminated array of pointers to the group records,
// each beginning with the group's NUL-terminated name. The database's own
// array; valid until the memberships change.
using HRLN_XUDB_REALMS = const char* const*;

// Completion of a login that a method finishes later: (cookie, the login
// object, status, user handle).
using HRLN_XUDB_PFN_LOGIN_COMPLETE = HRESULT32 (*)(void* a_pvCookie, HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRESULT32 a_hrStatus,
                                                   HRLN_USER_HANDLE a_hUser);
// The direct security-event callback.
using HRLN_XUDB_PFN_SECURITY_EVENT = HRESULT32 (*)(void* a_pvCookie, HRLN_XUDB_SECURITY_EVENT* a_pEvent);

using HRLN_XUDB_PFN_HookSecurityEvent = HRESULT32 (*)(HRLN_XUDB_PFN_SECURITY_EVENT a_pfnCallback, void* a_pvCookie);
using HRLN_XUDB_PFN_StartLoginProcess = HRESULT32 (*)(HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRLN_XUDB_PFN_LOGIN_COMPLETE a_pfnComplete,
                                                      void* a_pvCookie, HRLN_USER_HANDLE* a_phUser);
using HRLN_XUDB_PFN_Login = HRESULT32 (*)(const char* a_strUser, const char* a_strPassword, uint32_t a_unFlags, ECB* a_pECB,
                                          HRLN_USER_HANDLE* a_phUser);
using HRLN_XUDB_PFN_LoginEx = HRESULT32 (*)(const char* a_strUser, const char* a_strPassword, uint32_t a_unFlags,
                                            const HRLN_SOCKADDR* a_pRemoteAddress, HRLN_USER_HANDLE* a_phUser);
using HRLN_XUDB_PFN_Logout = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, ECB* a_pECB);
using HRLN_XUDB_PFN_LogoutEx = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, const HRLN_SOCKADDR* a_pRemoteAddress);
// Non-negative when the user belongs to one of the comma-separated groups.
using HRLN_XUDB_PFN_CheckUser = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, const char* a_strRealms);
using HRLN_XUDB_PFN_IsAdministrator = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser);
// Non-zero for the internal system user.
using HRLN_XUDB_PFN_IsSystemUser = uint32_t (*)(HRLN_USER_HANDLE a_hUser);
using HRLN_XUDB_PFN_GetSystemUserHandle = HRESULT32 (*)(HRLN_USER_HANDLE* a_phUser);
using HRLN_XUDB_PFN_TriggerUserHandle = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser);
using HRLN_XUDB_PFN_IsValidUserHandle = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, uint32_t a_bAddReference);
using HRLN_XUDB_PFN_GetRealms = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, HRLN_XUDB_REALMS* a_pRealms);
using HRLN_XUDB_PFN_GetUserName = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, MSTR* a_pmstrName, uintptr_t a_unReserved);
using HRLN_XUDB_PFN_GetSecToken = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, uint32_t a_unTokenId, MSTR* a_pmstrToken);
using HRLN_XUDB_PFN_CheckSecToken = HRESULT32 (*)(ECB* a_pECB, HRLN_USER_HANDLE a_hUser, const MSTR* a_pmstrToken, uint32_t a_unEncoding);
using HRLN_XUDB_PFN_SetAuthInfo = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, const char* a_strMethod, uint32_t a_bTLS,
                                                const HRLN_AUTH_METHOD_IF* a_pMethod);
using HRLN_XUDB_PFN_GetAuthInfo = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, const char** a_pstrMethod, uint32_t* a_pbTLS,
                                                const HRLN_AUTH_METHOD_IF** a_ppMethod);
using HRLN_XUDB_PFN_SecTokensOff = uint32_t (*)();
using HRLN_XUDB_PFN_TerminateSession = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser);
// Copies the first two 32-bit words of the session record (its login time).
using HRLN_XUDB_PFN_IsValidUserHandle2 = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, void* a_pvLoginTime);
// 1 when the user must change the password, else 0.
using HRLN_XUDB_PFN_MustChangePassword = uint32_t (*)(HRLN_USER_HANDLE a_hUser);

// Slots of the "UserDataBase" table.
enum : uint32_t {
    HRLN_XUDB_SLOT_HookSecurityEvent = 0,
    HRLN_XUDB_SLOT_StartLoginProcess = 1,
    HRLN_XUDB_SLOT_Login = 2,
    HRLN_XUDB_SLOT_LoginEx = 3,
    HRLN_XUDB_SLOT_Logout = 4,
    HRLN_XUDB_SLOT_LogoutEx = 5,
    HRLN_XUDB_SLOT_CheckUser = 6,
    HRLN_XUDB_SLOT_IsAdministrator = 7,
    HRLN_XUDB_SLOT_IsSystemUser = 8,
    HRLN_XUDB_SLOT_HasUserAdminRights = 9,
    HRLN_XUDB_SLOT_GetSystemUserHandle = 10,
    HRLN_XUDB_SLOT_TriggerUserHandle = 12,
    HRLN_XUDB_SLOT_IsValidUserHandle = 15,
    HRLN_XUDB_SLOT_GetRealms = 16,
    HRLN_XUDB_SLOT_GetUserName = 19,
    HRLN_XUDB_SLOT_GetSecToken = 38,
    HRLN_XUDB_SLOT_CheckSecToken = 39,
    HRLN_XUDB_SLOT_SetAuthInfo = 41,
    HRLN_XUDB_SLOT_GetAuthInfo = 42,
    HRLN_XUDB_SLOT_SecTokensOff = 43,
    HRLN_XUDB_SLOT_TerminateSession = 52,
    HRLN_XUDB_SLOT_IsValidUserHandle2 = 53,
    HRLN_XUDB_SLOT_MustChangePassword = 72,
    HRLN_XUDB_SLOT_COUNT = 83,
};
