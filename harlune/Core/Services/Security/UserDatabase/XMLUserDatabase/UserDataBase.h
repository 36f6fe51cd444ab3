// Service "UserDataBase" (module 0x011E): users, groups, privileges,
// external group mappings, settings and password history kept in the user
// database file; logins with brute-force protection, sessions behind user
// handles, security tokens, session variables, restore points, access checks
// and security events. Every other package reaches users only through this
// table (the authentication service copies some of its operations).
#pragma once

#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "harlune/Config/tqm/HrlnpSocket.h"
#include "harlune/Core/HarluneCore/HrlnTypes.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/Security/UserDatabase/XmlBackend/XmlBackend.h"

struct ECB;
struct HRLN_AUTH_METHOD_IF;
struct HRLN_AUTH_USER_CREDENTIALS;

// Every record of the user table is taken: a state of the drive (409), not
// the caller's mistake nor a failure of the server.
constexpr HRESULT32 HRLN_XUDB_TABLE_FULL = 0xD571011Eu;

// A session of a logged-in user: its record's generation in bits 16-31, the
// record's index in bits 0-15, never a pointer. 0 is nobody (anonymous).
using HRLN_USER_HANDLE = uintptr_t;

// Groups of a user: null-terminated array of pointers to the group records,
// each beginning with the group's NUL-terminated name. The database's own
// array; valid until the memberships change.
using HRLN_XUDB_REALMS = const char* const*;

// The user every request without a login acts as.
inline constexpr const char* HRLN_XUDB_ANONYMOUS = "Anonymous";
// The system's own user and group: nobody else holds the name.
inline constexpr const char* HRLN_XUDB_SYSTEM_NAME = "__SYSTEM__";

// The two marker passwords of a login: the identity is established already
// (no password is checked), and no credentials at all (always refused).
inline const char* const HRLN_XUDB_PASSWORD_TRUSTED = reinterpret_cast<const char*>(uintptr_t{1});
inline const char* const HRLN_XUDB_PASSWORD_REFUSED = reinterpret_cast<const char*>(~uintptr_t{0});

// Login flags.
constexpr uint32_t HRLN_XUDB_LOGIN_REUSABLE = 0x01;     // share a session of the same user
constexpr uint32_t HRLN_XUDB_LOGIN_VERIFY_ONLY = 0x04;  // check the password only: no login events

// Flags of AddUser, kept as the user's entry flags.
constexpr uint32_t HRLN_XUDB_USER_HIDDEN = 0x01;
constexpr uint32_t HRLN_XUDB_USER_NOT_STORED = 0x02;    // memory only
constexpr uint32_t HRLN_XUDB_USER_TEMPORARY = 0x04;     // deleted with its last session; implies 0x02
constexpr uint32_t HRLN_XUDB_USER_ROOT = 0x10;
constexpr uint32_t HRLN_XUDB_USER_MUST_CHANGE = 0x20;
constexpr uint32_t HRLN_XUDB_USER_HASHED_A1 = 0x40;     // the stored hash is made over the digest A1
constexpr uint32_t HRLN_XUDB_USER_SKIP_POLICY = 0x80;
constexpr uint32_t HRLN_XUDB_USER_READY_HASH = 0x100;   // the password is a ready password hash string

// Flags of AddRealm, AddGroups and CreateGroup.
constexpr uint32_t HRLN_XUDB_REALM_NO_WRITE = 0x02;     // AddGroups: the file is not written at the end
constexpr uint32_t HRLN_XUDB_REALM_MEMORY_ONLY = 0x04;  // no GROUP element; a group: temporary
constexpr uint32_t HRLN_XUDB_REALM_CREATE = 0x08;       // create the group when it does not exist

// Access kinds of CheckAccess.
enum : int32_t {
    HRLN_XUDB_ACCESS_READ = 1,
    HRLN_XUDB_ACCESS_MODIFY = 2,
    HRLN_XUDB_ACCESS_PASSWORD = 3,
    HRLN_XUDB_ACCESS_ADMIN = 4,
    HRLN_XUDB_ACCESS_DELETE = 5,
    HRLN_XUDB_ACCESS_MEMBERSHIP = 6,
    HRLN_XUDB_ACCESS_GROUP = 7,
    HRLN_XUDB_ACCESS_ADMIN2 = 8,
};

// Security event kinds.
enum : uint32_t {
    HRLN_XUDB_EVENT_LOGOUT = 1,
    HRLN_XUDB_EVENT_LOGIN = 2,            // codes below
    HRLN_XUDB_EVENT_BRUTE_FORCE_STEP = 3,
    HRLN_XUDB_EVENT_BLOCK_LIFTED = 4,
    HRLN_XUDB_EVENT_SESSION_EXPIRED = 5,
    HRLN_XUDB_EVENT_PASSWORD_CHANGED = 6,
    HRLN_XUDB_EVENT_PASSWORD_EXPIRED = 7,
    HRLN_XUDB_EVENT_DEACTIVATED = 8,
    HRLN_XUDB_EVENT_RENAMED = 9,
    HRLN_XUDB_EVENT_GROUP_CREATED = 10,
    HRLN_XUDB_EVENT_GROUP_DELETED = 11,
    HRLN_XUDB_EVENT_MEMBER_ADDED = 12,
    HRLN_XUDB_EVENT_MEMBER_REMOVED = 13,
    HRLN_XUDB_EVENT_INVALID_REQUEST = 22,
};
// Codes of the login event (kind 2).
enum : uint32_t {
    HRLN_XUDB_LOGIN_OK = 1,
    HRLN_XUDB_LOGIN_FAILED = 2,
    HRLN_XUDB_LOGIN_BLOCKED = 3,
    HRLN_XUDB_LOGIN_UNKNOWN_USER = 4,
    HRLN_XUDB_LOGIN_NO_SESSION = 5,
    HRLN_XUDB_LOGIN_VETOED = 6,
};

// The hooks of the service (facility 0x011E), by id.
constexpr uint32_t HRLN_XUDB_HOOK_FACILITY = 0x011E;
enum : uint32_t {
    HRLN_XUDB_HOOK_SEC_EVENT = 1,
    HRLN_XUDB_HOOK_CREATE_USER = 2,
    HRLN_XUDB_HOOK_CHANGE_PASSWORD = 3,
    HRLN_XUDB_HOOK_CHANGE_USER_ATTRIBUTE = 4,
    HRLN_XUDB_HOOK_DELETE_USER = 5,
    HRLN_XUDB_HOOK_ADD_GROUP = 6,
    HRLN_XUDB_HOOK_DELETE_GROUP = 7,
    HRLN_XUDB_HOOK_BEGIN_LOGIN = 8,
    HRLN_XUDB_HOOK_VALIDATE_PASSWORD_CHANGE = 9,
};

// Record of "SecEvent". A subscriber refuses (the login event with code 1)
// by writing an error into hrResult.
struct HRLN_XUDB_SECURITY_EVENT {
    HRLN_USER_HANDLE hUser;
    ECB* pECB;
    uint32_t unKind;
    uint32_t unCode;
    HRESULT32 hrResult;
    HRLN_SOCKADDR tRemoteAddress;
    const void* pvClientId;  // the client id, or tRemoteAddress
    uint32_t unClientIdLength;
    MSTR mstrUserName;
};

// Records of the other eight hooks; each ends with the result a subscriber
// sets to an error to refuse the change. Texts are views, valid for the call.
struct HRLN_XUDB_BEGIN_LOGIN_EVENT {
    MSTR mstrUserName;
    MSTR mstrPassword;  // empty for the marker passwords
    uint32_t unFlags;
    ECB* pECB;
    const HRLN_SOCKADDR* pRemoteAddress;
    HRESULT32 hrResult;
};
struct HRLN_XUDB_VALIDATE_PASSWORD_CHANGE_EVENT {
    MSTR mstrUserName;
    MSTR mstrOldPassword;
    ECB* pECB;
    HRESULT32 hrResult;  // on entry the result of the old-password check
};
struct HRLN_XUDB_CREATE_USER_EVENT {
    HRLN_USER_HANDLE hCaller;
    MSTR mstrUserName;
    MSTR mstrPassword;
    uint32_t unFlags;
    HRESULT32 hrResult;
};
struct HRLN_XUDB_CHANGE_PASSWORD_EVENT {
    HRLN_USER_HANDLE hCaller;
    ECB* pECB;
    MSTR mstrUserName;
    MSTR mstrOldPassword;
    MSTR mstrNewPassword;
    HRESULT32 hrResult;
};
struct HRLN_XUDB_CHANGE_ATTRIBUTE_EVENT {
    HRLN_USER_HANDLE hCaller;
    MSTR mstrUserName;  // null string for a global attribute
    MSTR mstrAttribute;
    MSTR mstrValue;     // null string when the attribute is removed
    HRESULT32 hrResult;
};
struct HRLN_XUDB_DELETE_USER_EVENT {
    HRLN_USER_HANDLE hCaller;
    MSTR mstrUserName;
    uint32_t unWrite;
    HRESULT32 hrResult;
};
struct HRLN_XUDB_ADD_GROUP_EVENT {
    HRLN_USER_HANDLE hCaller;
    MSTR mstrUserName;
    uint32_t unGroups;
    const HRLN_STRARG* aGroups;
    MSTR mstrA1;  // AddRealm's digest hash text, or the null string
    uint32_t unFlags;
    HRESULT32 hrResult;
};
struct HRLN_XUDB_DELETE_GROUP_EVENT {
    HRLN_USER_HANDLE hCaller;
    MSTR mstrUserName;
    MSTR mstrGroupName;
    HRESULT32 hrResult;
};

// An entry of EffectiveUserAttributes' list (keyed by name, owned by the list).
enum : uint32_t {
    HRLN_XUDB_ORIGIN_USER = 0,
    HRLN_XUDB_ORIGIN_GLOBAL = 1,
};
struct HRLN_XUDB_EFFECTIVE_ATTRIBUTE {
    MSTR* pmstrName;
    MSTR* pmstrValue;
    uint32_t unOrigin;
};

// A user-name enumeration (EnumUserNames .. EnumClose).
struct HRLN_XUDB_ENUM;

// The direct security-event callback: the record the subscribers of
// "SecEvent" see too; an error answer counts like a subscriber's.
using HRLN_XUDB_PFN_SECURITY_EVENT = HRESULT32 (*)(void* a_pvCookie, HRLN_XUDB_SECURITY_EVENT* a_pEvent);
// Completion of a login that a method finishes later: (cookie, the login
// object, status, user handle).
using HRLN_XUDB_PFN_LOGIN_COMPLETE = HRESULT32 (*)(void* a_pvCookie, HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRESULT32 a_hrStatus,
                                                   HRLN_USER_HANDLE a_hUser);

// ---- the operations, in slot order ---------------------------------------------------------------
HRESULT32 HRLN_XUDB_HookSecurityEvent(HRLN_XUDB_PFN_SECURITY_EVENT a_pSecEventCB, void* a_pvCookie);                  // 0
// Hands the login object to its method's GetUser (the object's second word is the method's table).
HRESULT32 HRLN_XUDB_StartLoginProcess(HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRLN_XUDB_PFN_LOGIN_COMPLETE a_pfnComplete,
                                      void* a_pvCookie, HRLN_USER_HANDLE* a_phUser);                                     // 1
// The password may be one of the marker passwords.
HRESULT32 HRLN_XUDB_Login(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword, uint32_t a_unFlags, ECB* a_pECB,
                          HRLN_USER_HANDLE* a_phUser);                                                                   // 2
HRESULT32 HRLN_XUDB_LoginEx(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword, uint32_t a_unFlags,
                            const HRLN_SOCKADDR* a_pssRemoteAddress, HRLN_USER_HANDLE* a_phUser);                        // 3
HRESULT32 HRLN_XUDB_Logout(HRLN_USER_HANDLE a_hUserHandle, ECB* a_pECB);                                                  // 4
HRESULT32 HRLN_XUDB_LogoutEx(HRLN_USER_HANDLE a_hUserHandle, const HRLN_SOCKADDR* a_pssRemoteAddress);                    // 5
HRESULT32 HRLN_XUDB_CheckUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrRealm);                                   // 6
HRESULT32 HRLN_XUDB_IsAdministrator(HRLN_USER_HANDLE a_hUserHandle);                                                      // 7
uint32_t HRLN_XUDB_IsSystemUser(HRLN_USER_HANDLE a_hUserHandle);                                                          // 8
HRESULT32 HRLN_XUDB_HasUserAdminRights(HRLN_USER_HANDLE a_hUserHandle);                                                   // 9
HRESULT32 HRLN_XUDB_GetSystemUserHandle(HRLN_USER_HANDLE* a_phUser);                                                      // 10
HRESULT32 HRLN_XUDB_CheckBlocked(const void* a_pvClientId, uint32_t a_unClientIdLen);                                     // 11
HRESULT32 HRLN_XUDB_TriggerUserHandle(HRLN_USER_HANDLE a_hUserHandle);                                                    // 12
// A new string with the hexadecimal A1.
HRESULT32 HRLN_XUDB_GetA1FromUser(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrRealmName, HRLN_STRARG a_strAlgo,
                                  MSTR** a_ppmstrHexA1);                                                                 // 13
HRESULT32 HRLN_XUDB_CopyNonceFromUser(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_unWhich, uint8_t* a_pbyNonce);           // 14
HRESULT32 HRLN_XUDB_IsValidUserHandle(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_bAddReference);                          // 15
HRESULT32 HRLN_XUDB_GetRealms(HRLN_USER_HANDLE a_hUserHandle, HRLN_XUDB_REALMS* a_pamstrRealms);                          // 16
HRESULT32 HRLN_XUDB_GetRealmsByUsername(HRLN_STRARG a_mstrUserName, HRLN_XUDB_REALMS* a_pamstrRealms);                    // 17
HRESULT32 HRLN_XUDB_GroupIsRealm(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrGroupName,
                                 uint32_t* a_pbIsRealm);                                                                 // 18
// A view of the table's own name.
HRESULT32 HRLN_XUDB_GetUserName(HRLN_USER_HANDLE a_hUserHandle, MSTR* a_pmstrName, uintptr_t a_unReserved);              // 19
HRESULT32 HRLN_XUDB_GetUserAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrAttribute,
                                     MSTR** a_ppmstrValue, uint32_t* a_pbFreeValue);                                     // 20
HRESULT32 HRLN_XUDB_SetUserAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrAttribute,
                                     HRLN_STRARG a_mstrValue);                                                           // 21
HRESULT32 HRLN_XUDB_EffectiveUserAttributes(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName,
                                            HRLN_LIST_HANDLE* a_phAttributeList);                                        // 22
HRESULT32 HRLN_XUDB_DeleteUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, uint32_t a_bWrite);            // 23
HRESULT32 HRLN_XUDB_AddUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword,
                            uint32_t a_unFlags);                                                                         // 24
HRESULT32 HRLN_XUDB_AddRealm(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrGroupName,
                             HRLN_STRARG a_mstrA1, uint32_t a_unFlags);                                                  // 25
HRESULT32 HRLN_XUDB_AddGroups(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, uint32_t a_unGroups,
                              const HRLN_STRARG* a_aGroups, uint32_t a_unFlags);                                         // 26
HRESULT32 HRLN_XUDB_AddExternalGroupToUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName,
                                           HRLN_STRARG a_mstrExternalGroup);                                             // 27
HRESULT32 HRLN_XUDB_DeleteRealms(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName);                             // 28
HRESULT32 HRLN_XUDB_DeleteRealm(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrGroupName); // 29
HRESULT32 HRLN_XUDB_CheckPassword(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword);                                // 30
HRESULT32 HRLN_XUDB_ChangePassword(HRLN_USER_HANDLE a_hUserHandle, ECB* a_pECB, HRLN_STRARG a_mstrUserName,
                                   HRLN_STRARG a_mstrOldPassword, HRLN_STRARG a_mstrNewPassword);                        // 31
HRESULT32 HRLN_XUDB_EnumUserNames(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_bLoggedInOnly, HRLN_XUDB_ENUM** a_ppEnum);   // 32
// A new string per name; null and 0x6063011E at the end.
HRESULT32 HRLN_XUDB_NextUserName(HRLN_XUDB_ENUM* a_pEnum, MSTR** a_ppmstrName);                                           // 33
HRESULT32 HRLN_XUDB_EnumClose(HRLN_XUDB_ENUM** a_ppEnum);                                                                 // 34
uint32_t HRLN_XUDB_ExistUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName);                                 // 35
HRESULT32 HRLN_XUDB_ActiveUserCount(uint32_t* a_punUserCount);                                                           // 36
HRESULT32 HRLN_XUDB_SetUserName(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrNewName,
                                HRLN_STRARG a_mstrPassword);                                                             // 37
// A view of the session's own token (never freed by the caller).
HRESULT32 HRLN_XUDB_GetSecToken(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_unTokenId, MSTR* a_pmstrToken);                // 38
HRESULT32 HRLN_XUDB_CheckSecToken(ECB* a_pECB, HRLN_USER_HANDLE a_hUserHandle, const MSTR* a_pmstrToken,
                                  uint32_t a_unEncoding);                                                                // 39
HRESULT32 HRLN_XUDB_GetActiveSessions(HRLN_STRARG a_mstrUserName, uint32_t* a_punActiveSessions);                        // 40
HRESULT32 HRLN_XUDB_SetAuthInfo(HRLN_USER_HANDLE a_hUserHandle, const char* a_strMethod, uint32_t a_bTLS,
                                const HRLN_AUTH_METHOD_IF* a_pMethod);                                                   // 41
HRESULT32 HRLN_XUDB_GetAuthInfo(HRLN_USER_HANDLE a_hUserHandle, const char** a_pstrMethod, uint32_t* a_pbTLS,
                                const HRLN_AUTH_METHOD_IF** a_ppMethod);                                                 // 42
uint32_t HRLN_XUDB_SecTokensOff();                                                                                       // 43
HRESULT32 HRLN_XUDB_PersistUserDataBase();                                                                               // 44
HRESULT32 HRLN_XUDB_ReloadUserDataBase();                                                                                // 45
uint32_t HRLN_XUDB_UserEntryCount();                                                                                     // 46
HRESULT32 HRLN_XUDB_CheckAccess(HRLN_USER_HANDLE a_hUserHandle, ECB* a_pECB, HRLN_STRARG a_mstrUserName,
                                HRLN_STRARG a_mstrGroupOrPassword, int32_t a_nAccessType);                               // 47
HRESULT32 HRLN_XUDB_ExistGroup(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrGroupName, uint32_t* a_pbExists);       // 48
HRESULT32 HRLN_XUDB_CreateGroup(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName, uint32_t a_unFlags,
                                uint32_t* a_punIndex);                                                                   // 49
HRESULT32 HRLN_XUDB_DeleteGroup(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName);                                  // 50
uint32_t HRLN_XUDB_IsProtectedGroup(HRLN_STRARG a_mstrName);                                                              // 51
// Ends the session at once, whoever holds references to it (a logout).
HRESULT32 HRLN_XUDB_TerminateSession(HRLN_USER_HANDLE a_hUserHandle);                                                     // 52
// Copies the session's packed login time (8 bytes).
HRESULT32 HRLN_XUDB_IsValidUserHandle2(HRLN_USER_HANDLE a_hUserHandle, void* a_pvLoginTime);                              // 53
HRESULT32 HRLN_XUDB_PasswordExpired(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, uint32_t* a_pbExpired);   // 54
HRESULT32 HRLN_XUDB_PasswordPrewarning(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, uint32_t* a_pbPrewarning); // 55
HRESULT32 HRLN_XUDB_GetPasswordExpiry(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_TIME* a_pExpiry);  // 56
HRESULT32 HRLN_XUDB_GetNextUserAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, MSTR** a_ppmstrName,
                                         MSTR** a_ppmstrValue, HRLN_XB_ATTR_CURSOR* a_phCursor);                         // 57
HRESULT32 HRLN_XUDB_GetGlobalAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName, MSTR** a_ppmstrValue,
                                       uint32_t* a_pbFound);                                                             // 58
HRESULT32 HRLN_XUDB_SetGlobalAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue);  // 59
HRESULT32 HRLN_XUDB_GetNextGlobalAttribute(HRLN_USER_HANDLE a_hUserHandle, MSTR** a_ppmstrName, MSTR** a_ppmstrValue,
                                           void** a_ppCursor);                                                           // 60
// The stored value itself (valid until the variable changes).
HRESULT32 HRLN_XUDB_GetSessionAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_pmstrKey, const MSTR** a_ppmstrValue); // 61
HRESULT32 HRLN_XUDB_SetSessionAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_pmstrKey, HRLN_STRARG a_pmstrValue);  // 62
HRESULT32 HRLN_XUDB_GlobalSetSessionVar(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_pmstrKey,
                                        HRLN_STRARG a_pmstrValue);                                                       // 63
HRESULT32 HRLN_XUDB_DeleteRestorePoint(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName);                           // 64
HRESULT32 HRLN_XUDB_CreateRestorePoint(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName);                           // 65
HRESULT32 HRLN_XUDB_ActivateRestorePoint(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName);                         // 66
HRESULT32 HRLN_XUDB_SetHashedPasswordString(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName,
                                            HRLN_STRARG a_mstrPHC);                                                      // 67
HRESULT32 HRLN_XUDB_GetMappedGroups(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrExternalGroup, uint32_t* a_punCount,
                                    GroupMapEntry** a_paGroups);                                                         // 68
HRESULT32 HRLN_XUDB_RemoveGroupMapping(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrExternalGroup);                  // 69
HRESULT32 HRLN_XUDB_AddMappedGroups(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_unMappedGroups, const GroupMapEntry* a_aGroups); // 70
HRESULT32 HRLN_XUDB_FreeGroupMappings(uint32_t* a_punCount, GroupMapEntry** a_paGroups);                                  // 71
uint32_t HRLN_XUDB_MustChangePassword(HRLN_USER_HANDLE a_hUserHandle);                                                    // 72
uint32_t HRLN_XUDB_UserHasPrivilege(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrPrivilege);                         // 73
uint32_t HRLN_XUDB_UserNameHasPrivilege(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPrivilege);                         // 74
uint32_t HRLN_XUDB_GroupHasPrivilege(HRLN_STRARG a_mstrGroupName, HRLN_STRARG a_mstrPrivilege);                           // 75
HRESULT32 HRLN_XUDB_AddPrivilege(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrGroupName, HRLN_STRARG a_mstrPrivilege); // 76
HRESULT32 HRLN_XUDB_RemovePrivilege(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrGroupName,
                                    HRLN_STRARG a_mstrPrivilege);                                                        // 77
// Lists of counted strings (keys and elements), freed with DeleteList(&list, 1).
HRESULT32 HRLN_XUDB_GetUserPrivileges(HRLN_USER_HANDLE a_hUserHandle, HRLN_LIST_HANDLE* a_phPrivilegeList);               // 78
HRESULT32 HRLN_XUDB_GetUserNamePrivileges(HRLN_STRARG a_mstrUserName, HRLN_LIST_HANDLE* a_phPrivilegeList);               // 79
HRESULT32 HRLN_XUDB_GetGroupPrivileges(HRLN_STRARG a_mstrGroupName, HRLN_LIST_HANDLE* a_phPrivilegeList);                 // 80
HRESULT32 HRLN_XUDB_SuspendWrite(uint32_t a_bSuspend);                                                                   // 81
HRESULT32 HRLN_XUDB_RaiseSecurityEvent(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, ECB* a_pECB,
                                       const HRLN_SOCKADDR* a_pssRemoteAddress, const void* a_pvClientId,
                                       uint32_t a_unClientIdLen, uint32_t a_unKind, uint32_t a_unCode);                  // 82

// Types of the operations other packages call through the table.
using HRLN_XUDB_PFN_HookSecurityEvent = decltype(&HRLN_XUDB_HookSecurityEvent);
using HRLN_XUDB_PFN_StartLoginProcess = decltype(&HRLN_XUDB_StartLoginProcess);
using HRLN_XUDB_PFN_Login = decltype(&HRLN_XUDB_Login);
using HRLN_XUDB_PFN_LoginEx = decltype(&HRLN_XUDB_LoginEx);
using HRLN_XUDB_PFN_Logout = decltype(&HRLN_XUDB_Logout);
using HRLN_XUDB_PFN_LogoutEx = decltype(&HRLN_XUDB_LogoutEx);
using HRLN_XUDB_PFN_CheckUser = decltype(&HRLN_XUDB_CheckUser);
using HRLN_XUDB_PFN_IsAdministrator = decltype(&HRLN_XUDB_IsAdministrator);
using HRLN_XUDB_PFN_IsSystemUser = decltype(&HRLN_XUDB_IsSystemUser);
using HRLN_XUDB_PFN_GetSystemUserHandle = decltype(&HRLN_XUDB_GetSystemUserHandle);
using HRLN_XUDB_PFN_TriggerUserHandle = decltype(&HRLN_XUDB_TriggerUserHandle);
using HRLN_XUDB_PFN_IsValidUserHandle = decltype(&HRLN_XUDB_IsValidUserHandle);
using HRLN_XUDB_PFN_GetRealms = decltype(&HRLN_XUDB_GetRealms);
using HRLN_XUDB_PFN_GetUserName = decltype(&HRLN_XUDB_GetUserName);
using HRLN_XUDB_PFN_GetSecToken = decltype(&HRLN_XUDB_GetSecToken);
using HRLN_XUDB_PFN_CheckSecToken = decltype(&HRLN_XUDB_CheckSecToken);
using HRLN_XUDB_PFN_SetAuthInfo = decltype(&HRLN_XUDB_SetAuthInfo);
using HRLN_XUDB_PFN_GetAuthInfo = decltype(&HRLN_XUDB_GetAuthInfo);
using HRLN_XUDB_PFN_SecTokensOff = decltype(&HRLN_XUDB_SecTokensOff);
using HRLN_XUDB_PFN_TerminateSession = decltype(&HRLN_XUDB_TerminateSession);
using HRLN_XUDB_PFN_IsValidUserHandle2 = decltype(&HRLN_XUDB_IsValidUserHandle2);
using HRLN_XUDB_PFN_MustChangePassword = decltype(&HRLN_XUDB_MustChangePassword);

struct HRLN_USERDATABASE_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_XUDB_HookSecurityEvent) HookSecurityEvent;                  // 0
    decltype(&HRLN_XUDB_StartLoginProcess) StartLoginProcess;
    decltype(&HRLN_XUDB_Login) Login;
    decltype(&HRLN_XUDB_LoginEx) LoginEx;
    decltype(&HRLN_XUDB_Logout) Logout;
    decltype(&HRLN_XUDB_LogoutEx) LogoutEx;                                    // 5
    decltype(&HRLN_XUDB_CheckUser) CheckUser;
    decltype(&HRLN_XUDB_IsAdministrator) IsAdministrator;
    decltype(&HRLN_XUDB_IsSystemUser) IsSystemUser;
    decltype(&HRLN_XUDB_HasUserAdminRights) HasUserAdminRights;
    decltype(&HRLN_XUDB_GetSystemUserHandle) GetSystemUserHandle;              // 10
    decltype(&HRLN_XUDB_CheckBlocked) CheckBlocked;
    decltype(&HRLN_XUDB_TriggerUserHandle) TriggerUserHandle;
    decltype(&HRLN_XUDB_GetA1FromUser) GetA1FromUser;
    decltype(&HRLN_XUDB_CopyNonceFromUser) CopyNonceFromUser;
    decltype(&HRLN_XUDB_IsValidUserHandle) IsValidUserHandle;                  // 15
    decltype(&HRLN_XUDB_GetRealms) GetRealms;
    decltype(&HRLN_XUDB_GetRealmsByUsername) GetRealmsByUsername;
    decltype(&HRLN_XUDB_GroupIsRealm) GroupIsRealm;
    decltype(&HRLN_XUDB_GetUserName) GetUserName;
    decltype(&HRLN_XUDB_GetUserAttribute) GetUserAttribute;                    // 20
    decltype(&HRLN_XUDB_SetUserAttribute) SetUserAttribute;
    decltype(&HRLN_XUDB_EffectiveUserAttributes) EffectiveUserAttributes;
    decltype(&HRLN_XUDB_DeleteUser) DeleteUser;
    decltype(&HRLN_XUDB_AddUser) AddUser;
    decltype(&HRLN_XUDB_AddRealm) AddRealm;                                    // 25
    decltype(&HRLN_XUDB_AddGroups) AddGroups;
    decltype(&HRLN_XUDB_AddExternalGroupToUser) AddExternalGroupToUser;
    decltype(&HRLN_XUDB_DeleteRealms) DeleteRealms;
    decltype(&HRLN_XUDB_DeleteRealm) DeleteRealm;
    decltype(&HRLN_XUDB_CheckPassword) CheckPassword;                          // 30
    decltype(&HRLN_XUDB_ChangePassword) ChangePassword;
    decltype(&HRLN_XUDB_EnumUserNames) EnumUserNames;
    decltype(&HRLN_XUDB_NextUserName) NextUserName;
    decltype(&HRLN_XUDB_EnumClose) EnumClose;
    decltype(&HRLN_XUDB_ExistUser) ExistUser;                                  // 35
    decltype(&HRLN_XUDB_ActiveUserCount) ActiveUserCount;
    decltype(&HRLN_XUDB_SetUserName) SetUserName;
    decltype(&HRLN_XUDB_GetSecToken) GetSecToken;
    decltype(&HRLN_XUDB_CheckSecToken) CheckSecToken;
    decltype(&HRLN_XUDB_GetActiveSessions) GetActiveSessions;                  // 40
    decltype(&HRLN_XUDB_SetAuthInfo) SetAuthInfo;
    decltype(&HRLN_XUDB_GetAuthInfo) GetAuthInfo;
    decltype(&HRLN_XUDB_SecTokensOff) SecTokensOff;
    decltype(&HRLN_XUDB_PersistUserDataBase) PersistUserDataBase;
    decltype(&HRLN_XUDB_ReloadUserDataBase) ReloadUserDataBase;                // 45
    decltype(&HRLN_XUDB_UserEntryCount) UserEntryCount;
    decltype(&HRLN_XUDB_CheckAccess) CheckAccess;
    decltype(&HRLN_XUDB_ExistGroup) ExistGroup;
    decltype(&HRLN_XUDB_CreateGroup) CreateGroup;
    decltype(&HRLN_XUDB_DeleteGroup) DeleteGroup;                              // 50
    decltype(&HRLN_XUDB_IsProtectedGroup) IsProtectedGroup;
    decltype(&HRLN_XUDB_TerminateSession) TerminateSession;
    decltype(&HRLN_XUDB_IsValidUserHandle2) IsValidUserHandle2;
    decltype(&HRLN_XUDB_PasswordExpired) PasswordExpired;
    decltype(&HRLN_XUDB_PasswordPrewarning) PasswordPrewarning;                // 55
    decltype(&HRLN_XUDB_GetPasswordExpiry) GetPasswordExpiry;
    decltype(&HRLN_XUDB_GetNextUserAttribute) GetNextUserAttribute;
    decltype(&HRLN_XUDB_GetGlobalAttribute) GetGlobalAttribute;
    decltype(&HRLN_XUDB_SetGlobalAttribute) SetGlobalAttribute;
    decltype(&HRLN_XUDB_GetNextGlobalAttribute) GetNextGlobalAttribute;        // 60
    decltype(&HRLN_XUDB_GetSessionAttribute) GetSessionAttribute;
    decltype(&HRLN_XUDB_SetSessionAttribute) SetSessionAttribute;
    decltype(&HRLN_XUDB_GlobalSetSessionVar) GlobalSetSessionVar;
    decltype(&HRLN_XUDB_DeleteRestorePoint) DeleteRestorePoint;
    decltype(&HRLN_XUDB_CreateRestorePoint) CreateRestorePoint;                // 65
    decltype(&HRLN_XUDB_ActivateRestorePoint) ActivateRestorePoint;
    decltype(&HRLN_XUDB_SetHashedPasswordString) SetHashedPasswordString;
    decltype(&HRLN_XUDB_GetMappedGroups) GetMappedGroups;
    decltype(&HRLN_XUDB_RemoveGroupMapping) RemoveGroupMapping;
    decltype(&HRLN_XUDB_AddMappedGroups) AddMappedGroups;                      // 70
    decltype(&HRLN_XUDB_FreeGroupMappings) FreeGroupMappings;
    decltype(&HRLN_XUDB_MustChangePassword) MustChangePassword;
    decltype(&HRLN_XUDB_UserHasPrivilege) UserHasPrivilege;
    decltype(&HRLN_XUDB_UserNameHasPrivilege) UserNameHasPrivilege;
    decltype(&HRLN_XUDB_GroupHasPrivilege) GroupHasPrivilege;                  // 75
    decltype(&HRLN_XUDB_AddPrivilege) AddPrivilege;
    decltype(&HRLN_XUDB_RemovePrivilege) RemovePrivilege;
    decltype(&HRLN_XUDB_GetUserPrivileges) GetUserPrivileges;
    decltype(&HRLN_XUDB_GetUserNamePrivileges) GetUserNamePrivileges;
    decltype(&HRLN_XUDB_GetGroupPrivileges) GetGroupPrivileges;                // 80
    decltype(&HRLN_XUDB_SuspendWrite) SuspendWrite;
    decltype(&HRLN_XUDB_RaiseSecurityEvent) RaiseSecurityEvent;                // 82
};
static_assert(sizeof(HRLN_USERDATABASE_IF) == 85 * sizeof(void*), "the UserDataBase table has 83 operations");

// Slots of the "UserDataBase" table, for callers that hold it untyped.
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
    HRLN_XUDB_SLOT_RaiseSecurityEvent = 82,
    HRLN_XUDB_SLOT_COUNT = 83,
};
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, HookSecurityEvent, HRLN_XUDB_SLOT_HookSecurityEvent);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, StartLoginProcess, HRLN_XUDB_SLOT_StartLoginProcess);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, Login, HRLN_XUDB_SLOT_Login);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, LoginEx, HRLN_XUDB_SLOT_LoginEx);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, Logout, HRLN_XUDB_SLOT_Logout);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, LogoutEx, HRLN_XUDB_SLOT_LogoutEx);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, CheckUser, HRLN_XUDB_SLOT_CheckUser);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, IsAdministrator, HRLN_XUDB_SLOT_IsAdministrator);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, IsSystemUser, HRLN_XUDB_SLOT_IsSystemUser);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, HasUserAdminRights, HRLN_XUDB_SLOT_HasUserAdminRights);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, GetSystemUserHandle, HRLN_XUDB_SLOT_GetSystemUserHandle);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, TriggerUserHandle, HRLN_XUDB_SLOT_TriggerUserHandle);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, IsValidUserHandle, HRLN_XUDB_SLOT_IsValidUserHandle);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, GetRealms, HRLN_XUDB_SLOT_GetRealms);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, GetUserName, HRLN_XUDB_SLOT_GetUserName);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, GetUserAttribute, 20);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, AddUser, 24);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, ChangePassword, 31);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, SetUserName, 37);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, GetSecToken, HRLN_XUDB_SLOT_GetSecToken);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, CheckSecToken, HRLN_XUDB_SLOT_CheckSecToken);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, SetAuthInfo, HRLN_XUDB_SLOT_SetAuthInfo);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, GetAuthInfo, HRLN_XUDB_SLOT_GetAuthInfo);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, SecTokensOff, HRLN_XUDB_SLOT_SecTokensOff);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, ReloadUserDataBase, 45);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, CheckAccess, 47);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, CreateGroup, 49);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, TerminateSession, HRLN_XUDB_SLOT_TerminateSession);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, IsValidUserHandle2, HRLN_XUDB_SLOT_IsValidUserHandle2);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, GetGlobalAttribute, 58);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, GetSessionAttribute, 61);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, DeleteRestorePoint, 64);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, SetHashedPasswordString, 67);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, GetMappedGroups, 68);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, MustChangePassword, HRLN_XUDB_SLOT_MustChangePassword);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, UserHasPrivilege, 73);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, GetGroupPrivileges, 80);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, SuspendWrite, 81);
HRLN_SLOT_CHECK(HRLN_USERDATABASE_IF, RaiseSecurityEvent, HRLN_XUDB_SLOT_RaiseSecurityEvent);

// The database's one lock, taken by every entry of its table, its callbacks
// and its timer: the runtime calls the database from its own tasks (the host's
// user-management table) while the background task serves requests.
// Recursive, so that hooks raised inside an operation may call the database
// again. A caller on another task that reads what the database hands out as
// views holds it around the whole use.
std::recursive_mutex& HRLN_XUDB_Mutex();
// Around every entry, under the lock: what the client is told, what is served
// and what is stored agree. A call during which the database file could not
// be written answers that failure (unless it failed already), and once the
// outermost entry ends the tables are read back from the file: its change
// is undone. Enter answers what Leave needs.
bool HRLN_XUDB_EnterEntry();
HRESULT32 HRLN_XUDB_LeaveEntry(bool a_bFailedBefore);
template <auto FN>
struct HRLN_XUDB_Serialised;
template <class R, class... A, R (*FN)(A...)>
struct HRLN_XUDB_Serialised<FN> {
    static R Call(A... a_args)
    {
        const std::lock_guard lock(HRLN_XUDB_Mutex());
        const bool bFailedBefore = HRLN_XUDB_EnterEntry();
        if constexpr (std::is_void_v<R>) {
            FN(a_args...);
            HRLN_XUDB_LeaveEntry(bFailedBefore);
        } else {
            R result = FN(a_args...);
            const HRESULT32 hrStore = HRLN_XUDB_LeaveEntry(bFailedBefore);
            if constexpr (std::is_same_v<R, HRESULT32>) {
                result = hrStore != 0 && !HRLN_IS_ERROR(result) ? hrStore : result;
            }
            return result;
        }
    }
};

// What a session may do is kept beside it as its session variables (the
// host's privileges, made at login). The database tells when that copy may
// be stale: a session whose variables were made before the last change of
// the tables gets them made again by the resolver (for its handle, under the
// lock) before any of them is read. The host registers it; a change the
// database does not see (the host's own role table) calls RightsChanged.
using HRLN_XUDB_PFN_RIGHTS = void (*)(HRLN_USER_HANDLE a_hUser);
void HRLN_XUDB_SetRightsResolver(HRLN_XUDB_PFN_RIGHTS a_pfnResolve);
void HRLN_XUDB_RightsChanged();
// The one reading of the attribute DEACTIVATED: "true" in any letter case.
bool HRLN_XUDB_IsDeactivatedValue(const char* a_strValue, uint32_t a_unLength);

// Whether the first setup is done: the global attribute "RUVO_FIRST_SETUP_DONE"
// is exactly "TRUE", or some user (a hidden one too) is in the role "Drive
// Administrator". A database that holds an administrator (an older backup,
// one written by the runtime or by hand) is set up whatever its mark says:
// first setup there would give anybody a second administrator. Through the
// system user's handle.
inline bool HRLN_XUDB_FirstSetupDone(const HRLN_USERDATABASE_IF& a_udb, HRLN_USER_HANDLE a_hSystem)
{
    MSTR* pmstrValue = nullptr;
    uint32_t bFound = 0;
    const HRESULT32 result = a_udb.GetGlobalAttribute(a_hSystem, "RUVO_FIRST_SETUP_DONE", &pmstrValue, &bFound);
    const bool bMarked = !HRLN_IS_ERROR(result) && bFound != 0 && pmstrValue != nullptr && pmstrValue->strContent != nullptr &&
                         pmstrValue->unLength == 4 && std::memcmp(pmstrValue->strContent, "TRUE", 4) == 0;
    HRLN_MSTR_Free(&pmstrValue);
    if (bMarked) {
        return true;
    }
    HRLN_XUDB_ENUM* pEnum = nullptr;
    if (HRLN_IS_ERROR(a_udb.EnumUserNames(a_hSystem, 0, &pEnum))) {
        return true;  // not known: first setup stays closed
    }
    bool bAdministrator = false;
    MSTR* pmstrName = nullptr;
    while (!bAdministrator && !HRLN_IS_ERROR(a_udb.NextUserName(pEnum, &pmstrName)) && pmstrName != nullptr) {
        HRLN_XUDB_REALMS aGroups = nullptr;
        if (!HRLN_IS_ERROR(a_udb.GetRealmsByUsername(pmstrName, &aGroups))) {
            for (HRLN_XUDB_REALMS p = aGroups; p != nullptr && *p != nullptr && !bAdministrator; ++p) {
                bAdministrator = std::strcmp(*p, "Drive Administrator") == 0;
            }
        }
        HRLN_MSTR_Free(&pmstrName);
    }
    HRLN_MSTR_Free(&pmstrName);
    a_udb.EnumClose(&pEnum);
    return bAdministrator;
}

// A restore point of the whole database over one request's changes: Undo
// returns to it (a user added, renamed or given groups is as before); it is
// deleted either way. Made with the system user's handle.
class HRLN_XUDB_Transaction {
public:
    explicit HRLN_XUDB_Transaction(const HRLN_USERDATABASE_IF& a_udb) : m_udb(a_udb)
    {
        static size_t s_unCount = 0;
        std::snprintf(m_strName, sizeof(m_strName), "ue_transaction_%08zu", ++s_unCount);
        m_result = m_udb.GetSystemUserHandle(&m_hSystem);
        if (!HRLN_IS_ERROR(m_result)) {
            m_result = m_udb.CreateRestorePoint(m_hSystem, m_strName);
        }
    }
    ~HRLN_XUDB_Transaction()
    {
        if (!HRLN_IS_ERROR(m_result)) {
            m_udb.DeleteRestorePoint(m_hSystem, m_strName);
        }
    }
    HRLN_XUDB_Transaction(const HRLN_XUDB_Transaction&) = delete;
    HRLN_XUDB_Transaction& operator=(const HRLN_XUDB_Transaction&) = delete;

    HRESULT32 Saved() const { return m_result; }
    void Undo()
    {
        if (!HRLN_IS_ERROR(m_result)) {
            m_udb.ActivateRestorePoint(m_hSystem, m_strName);
        }
    }

private:
    const HRLN_USERDATABASE_IF& m_udb;
    char m_strName[32];
    HRLN_USER_HANDLE m_hSystem = 0;
    HRESULT32 m_result = 0;
};

// Names the database keeps for itself: its own user and group "__SYSTEM__"
// (the file rules keep the configuration folders for it) and "Anonymous"
// (every request without a login) in any letter case, since the user editor
// and the parameter lists compare them so; the groups every visitor and
// every user is in ("harlune", "User") as they are written. No user or group
// is created, renamed or read from a file under one of them.
bool HRLN_XUDB_IsReservedName(HRLN_STRARG a_mstrName);
// Login refuses a name or password with a control character (read as a C
// string "a\0b" is "a"): a name or password is never set with one either.
bool HRLN_XUDB_HasControl(HRLN_STRARG a_mstrText);

// The user table's own checks, which the platform port decides with.
// True for the built-in anonymous user's name (matched exactly, as the table does).
bool HRLN_XUDB_IsAnonymous(HRLN_STRARG a_pmstrUserName);
// 0x011E when the password matches what is stored for the user: its hash, or
// the digest of a user known only by that.
HRESULT32 HRLN_XUDB_CheckStoredPassword(HRLN_STRARG a_pmstrUserName, HRLN_STRARG a_pmstrPassword);
// Drops a plain-text password attribute from the user's stored element.
HRESULT32 HRLN_XUDB_DropPlainPassword(HRLN_STRARG a_pmstrUserName, const HRLN_XMLBACKEND_IF* a_pXB);
// 1 when the user belongs to the group: directly, as an external group, or
// through the local groups an external group of the user is mapped to.
uint32_t HRLN_XUDB_IsMember(HRLN_STRARG a_pmstrUserName, HRLN_STRARG a_pmstrGroupName);

// Package initialiser of the static list ("UserDataBase"); it registers
// "HRLN_PHC" itself.
HRESULT32 HRLN_XUDB_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
