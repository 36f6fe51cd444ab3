// What the files of the user database package share: its tables, its state
// and the internal operations the parts call on each other. Only the
// package's own files (and its tests) include this.
#pragma once

#include "harlune/Config/tqm/CryptLib/HrlnpCryptLib.h"
#include "harlune/Config/tqm/System/HrlnpXudb.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/CryptSrv/CryptSrv.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/Phc.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Hook/Hook.h"

// ---- result codes -------------------------------------------------------------------------------
constexpr HRESULT32 XUDB_RESULT(uint16_t a_status)
{
    return HRLN_RESULT(a_status, MODULE_USERDB);
}
constexpr HRESULT32 XUDB_OK = XUDB_RESULT(ST_OK);
constexpr HRESULT32 XUDB_IGNORED = XUDB_RESULT(ST_IGNORED);
constexpr HRESULT32 XUDB_NULL_PARAM = XUDB_RESULT(ST_NULL_PARAM);
constexpr HRESULT32 XUDB_NO_MEMORY = XUDB_RESULT(ST_NO_MEMORY);
constexpr HRESULT32 XUDB_NOT_FOUND = XUDB_RESULT(ST_NOT_FOUND);
constexpr HRESULT32 XUDB_FORBIDDEN = XUDB_RESULT(ST_FORBIDDEN);
constexpr HRESULT32 XUDB_CREDENTIALS = XUDB_RESULT(ST_CREDENTIALS);
constexpr HRESULT32 XUDB_READ_ONLY = XUDB_RESULT(ST_READ_ONLY);
constexpr HRESULT32 XUDB_PROTECTED = XUDB_RESULT(ST_PROTECTED);
constexpr HRESULT32 XUDB_NOT_AUTHENTICATED = XUDB_RESULT(ST_NOT_AUTHENTICATED);
constexpr HRESULT32 XUDB_NOT_SUFFICIENT = XUDB_RESULT(ST_NOT_SUFFICIENT);
constexpr HRESULT32 XUDB_MALFORMED = XUDB_RESULT(ST_MALFORMED);
constexpr HRESULT32 XUDB_INVALID_INPUT = XUDB_RESULT(ST_MALFORMED_REQUEST);
constexpr HRESULT32 XUDB_EXISTS = XUDB_RESULT(ST_ALREADY_REGISTERED);
constexpr HRESULT32 XUDB_POLICY = XUDB_RESULT(ST_POLICY);
constexpr HRESULT32 XUDB_EXPIRED = XUDB_RESULT(ST_EXPIRED);
constexpr HRESULT32 XUDB_SHUTTING_DOWN = XUDB_RESULT(ST_SHUTTING_DOWN);
constexpr HRESULT32 XUDB_NOT_INITIALIZED = XUDB_RESULT(ST_NOT_INITIALIZED);
constexpr HRESULT32 XUDB_BAD_TOKEN = XUDB_RESULT(ST_BAD_TOKEN);
constexpr HRESULT32 XUDB_BAD_STATE = XUDB_RESULT(ST_BAD_STATE);
constexpr HRESULT32 XUDB_NOT_IMPLEMENTED = XUDB_RESULT(ST_NOT_IMPLEMENTED);
constexpr HRESULT32 XUDB_TOO_SMALL = XUDB_RESULT(ST_TOO_SMALL);
constexpr HRESULT32 XUDB_NO_FREE_SLOT = XUDB_RESULT(ST_NO_FREE_SLOT);
constexpr HRESULT32 XUDB_CALL_AGAIN = XUDB_RESULT(ST_CALL_AGAIN);
constexpr HRESULT32 PHC_OK = HRLN_RESULT(ST_OK, MODULE_PHC);
// The database file could not be written (a server error, not the client's).
constexpr HRESULT32 XUDB_STORE_FAILED = XUDB_RESULT(ST_WRITE_FAILED);

// The shutting-down check every public operation makes.
#define XUDB_GUARD_RUNNING() HRLN_GUARD_RUNNING(MODULE_USERDB, HRLN_XUDB_g_bShuttingDown)
#define XUDB_GUARD_PTR(p) HRLN_GUARD_PTR(MODULE_USERDB, p)

// ---- limits and reserved names ---------------------------------------------------------------------
constexpr uint32_t HRLN_XUDB_REAL_MAX_USER_ENTRIES = 68;
constexpr uint32_t HRLN_XUDB_MAX_GROUPS = 32;
constexpr uint32_t HRLN_XUDB_MAX_REALMS = 33;
constexpr uint32_t HRLN_XUDB_MAX_SESSIONS = 9;
constexpr uint32_t HRLN_XUDB_MAX_GROUP_MAP_ENTRIES = 10;
constexpr uint32_t HRLN_AUTH_MAX_MAPPED_GROUPS = 10;
constexpr uint32_t HRLN_MAX_NAME_LEN = 101;       // names: 100 characters and a NUL
constexpr uint32_t HRLN_XUDB_MAX_PASSWORD = 100;
constexpr uint32_t HRLN_XUDB_A1_SIZE = 150;       // a digest hash text: 149 characters and a NUL
constexpr uint32_t HRLN_XUDB_ALGOS = 3;           // MD5, SHA256, SHA512
constexpr uint32_t HRLN_XUDB_NONCE_SIZE = 18;
constexpr uint32_t HRLN_XUDB_TOKENS = 3;          // single-use, multi-use, WebSocket
constexpr uint32_t HRLN_XUDB_BFP_CID_SIZE = 16;
constexpr uint32_t HRLN_XUDB_BFP_RECORDS = 11;    // one client each
constexpr uint32_t HRLN_XUDB_MAX_RESTORE_POINTS = 10;
constexpr uint32_t HRLN_XUDB_MAX_GROUP_PRIVILEGES = 20;
// A hash shorter than this would accept a large share of wrong passwords.
constexpr uint32_t HRLN_XUDB_MIN_HASH_LENGTH = 16;

// Records of the user table with a fixed meaning.
enum : uint32_t {
    XUDB_ANONYMOUS = 0,
    XUDB_SYSTEM = 1,
    XUDB_ROOT = 2,
    XUDB_FIRST_ORDINARY = 3,
};

inline constexpr const char* HRLN_XUDB_REALM_HARLUNE = "harlune";
inline constexpr const char* HRLN_XUDB_REALM_REAL_USERS = "User";
inline constexpr const char* HRLN_XUDB_REALM_ADMIN = "Drive Administrator";
inline constexpr const char* HRLN_XUDB_DB_FILE = "UserDataBase.xml";
inline constexpr const char* HRLN_XUDB_SAFETY_RESTORE_POINT = "BeforeActivationRestorePoint";

// ---- the tables ------------------------------------------------------------------------------------
struct HRLN_XUDB_GROUP {
    char strName[HRLN_MAX_NAME_LEN];  // first: a pointer to the record is a pointer to its name
    uint32_t unFlags;                 // HRLN_XUDB_REALM_MEMORY_ONLY (temporary), HRLN_XUDB_REALM_CREATE
    HRLN_LIST_HANDLE hPrivileges;
};

// An external group and the local groups it stands for.
struct HRLN_XUDB_EXT_GROUP {
    char strSourceGroupName[HRLN_MAX_NAME_LEN];
    HRLN_XUDB_GROUP* apLocalGroups[HRLN_AUTH_MAX_MAPPED_GROUPS];
};

// A user's link to an external group, by name: table positions change when
// the mapping is rebuilt.
struct HRLN_XUDB_EXT_LINK {
    char strName[HRLN_MAX_NAME_LEN];
    HRLN_XUDB_EXT_LINK* pNext;
};

struct HRLN_XUDB_AGING {
    HRLN_TIME tLastChange;  // all zero: never changed
    int32_t nMaxAge;        // seconds; 0 or less: none
    int32_t nMinAge;
    int32_t nPrewarning;
};

struct HRLN_XUDB_USER {
    char strName[HRLN_MAX_NAME_LEN];
    char strPassword[HRLN_MAX_NAME_LEN];  // plain password, only for the digest hashes
    HRLN_XUDB_GROUP* apRealms[HRLN_XUDB_MAX_REALMS + 1];  // the last stays null: callers walk to the first null
    char strQ5Hash[HRLN_XUDB_A1_SIZE];
    HRLN_XB_USER ndeElement;  // null for a user that is not stored
    uint32_t unFlags;         // HRLN_XUDB_USER_*
    PHCRecord tPassword;      // the decoded HASHED_A1 or HASHED_PASSWORD
    uint32_t unHistoryLen;
    uint32_t unInactivityTimeout;
    uint32_t unGlobalTimeout;
    HRLN_XUDB_EXT_LINK* pExtGroups;
    HRLN_XUDB_AGING tAging;
};

// A user's digest hashes, set only beside a realm: an empty (all zero) record
// has none. They are kept in a table of their own at the record's index, so a
// walk over the user records (a name search, a release) reads a few pages
// instead of one page per record.
struct HRLN_XUDB_DIGESTS {
    char aastrA1[HRLN_XUDB_ALGOS][HRLN_XUDB_MAX_REALMS][HRLN_XUDB_A1_SIZE];
};

struct HRLN_XUDB_SESSION {
    HRLN_TIME_PACKED tLoginTime;  // first: IsValidUserHandle2 copies it
    uint32_t unLoginTick;
    uint32_t unLastActivity;
    uint32_t unUserIndex;
    uint32_t unRefCount;
    uint16_t unGeneration;
    uint32_t unFlags;
    MSTR* apTokens[HRLN_XUDB_TOKENS];
    uint8_t abyNonce[2][HRLN_XUDB_NONCE_SIZE];
    uintptr_t aunAuthInfo[2];
    HRLN_SOCKADDR tClientAddress;
    HRLN_LIST_HANDLE hSessionVars;
    uint32_t unRightsStamp;  // HRLN_XUDB_g_unRightsStamp when its variables were last made
};
constexpr uint32_t XUDB_SESSION_REUSABLE = 0x01;
constexpr uint32_t XUDB_SESSION_AUTH_FLAG = 0x02;
// Logged in over TLS: the session is not taken over plain HTTP.
constexpr uint32_t XUDB_SESSION_TLS_LOGIN = 0x04;
// Why a session record is released.
enum : uint32_t {
    XUDB_RELEASE_LOGOUT = 0,
    XUDB_RELEASE_ENDED = 1,  // by a change of the user: told as a logout
    XUDB_RELEASE_EXPIRED = 5,
};

struct HRLN_XUDB_BRUTE_FORCE {
    uint8_t abyClientId[HRLN_XUDB_BFP_CID_SIZE];
    uint32_t unIdLength;
    uint32_t unLevel;
    uint32_t unBlockStart;
};

struct HRLN_XUDB_RESTORE_POINT {
    MSTR* pmstrName;
    HRLN_XUDB_SESSION aSessions[HRLN_XUDB_MAX_SESSIONS];
};

struct HRLN_XUDB_SETTINGS {
    MSTR* pmstrPhcParams;
    MSTR* pmstrPhcId;
    uint32_t unMinLen;
    uint32_t unCharClasses;
    uint32_t unMinNumerics;
    uint32_t unMinSpecials;
    uint32_t unMinUpper;
    uint32_t unMinLower;
    MSTR* pmstrProtectedGroups;
    MSTR* amstrProtected;  // views into pmstrProtectedGroups
    uint32_t unProtected;
    uint32_t unMaxAge;
    uint32_t unMinAge;
    uint32_t unPrewarning;
    uint32_t unHistoryLen;
    uint32_t unInactivityTimeout;
    uint32_t unGlobalTimeout;
    uint32_t unGoodLoginFactor;
    uint32_t unBadLoginFactor;
    uint32_t unBruteForceLevel;
    uint32_t unMaxBruteForceLevel;
    uint32_t unMaxBlockDuration;
};

// A row of the settings table.
enum : uint16_t {
    XUDB_SETTING_TEXT = 39,
    XUDB_SETTING_SIZE = 80,
    XUDB_SETTING_TIME = 21,
};
struct HRLN_XUDB_SETTING_ROW {
    const char* strKey;
    uint16_t unType;
    uint16_t bPerUser;
    const char* strDefaultText;  // texts
    uint32_t unDefault;          // sizes and times (seconds)
    MSTR* HRLN_XUDB_SETTINGS::*pText;
    uint32_t HRLN_XUDB_SETTINGS::*pNumber;
};
extern const HRLN_XUDB_SETTING_ROW HRLN_XUDB_g_aSettings[20];

// ---- package state (XudbService.cpp) -----------------------------------------------------------------
extern bool HRLN_XUDB_g_bShuttingDown;
extern bool HRLN_XUDB_g_bStartupComplete;
extern bool HRLN_XUDB_g_bA1Pending;
extern bool HRLN_XUDB_g_bSuspendWrite;
extern bool HRLN_XUDB_g_bChanged;
// Moves on with every change of the tables: what a session was given from
// them (its privileges) is made again when its stamp differs.
extern uint32_t HRLN_XUDB_g_unRightsStamp;
// A write of the database file failed during the entry under way.
extern bool HRLN_XUDB_g_bStoreFailed;
// A change the file did not take is still in the tables (its undo could not
// read the file): nothing is saved until an undo succeeds.
extern bool HRLN_XUDB_g_bUndoPending;
extern bool HRLN_XUDB_g_bTokensOff;
extern MSTR* HRLN_XUDB_g_pmstrApplicationName;
extern XmlBackendDb* HRLN_XUDB_g_hDB;
extern const HRLN_XML_IF* HRLN_XUDB_g_pXML;
extern const HRLN_CRYPTSERVICE_IF* HRLN_XUDB_g_pCrypt;
extern const HRLN_PORTCRYPTLIB_IF* HRLN_XUDB_g_pPortCrypt;
extern const HRLN_HOOK_IF* HRLN_XUDB_g_pHook;
extern const HRLN_CONVSRVC_IF* HRLN_XUDB_g_pConv;
extern const HRLN_XMLBACKEND_IF* HRLN_XUDB_g_pXB;
extern const HRLN_PHC_IF* HRLN_XUDB_g_pPHC;
extern HRLN_XUDB_SETTINGS HRLN_XUDB_g_Settings;
extern HRLN_XUDB_PFN_SECURITY_EVENT HRLN_XUDB_g_pSecEventCB;
extern void* HRLN_XUDB_g_pSecEventCookie;
extern HRLN_HOOK_HANDLE HRLN_XUDB_g_ahHooks[9];
extern HRLN_XUDB_USER HRLN_XUDB_g_aUsers[HRLN_XUDB_REAL_MAX_USER_ENTRIES];
extern HRLN_XUDB_DIGESTS HRLN_XUDB_g_aDigests[HRLN_XUDB_REAL_MAX_USER_ENTRIES];
extern HRLN_XUDB_GROUP HRLN_XUDB_g_aGroups[HRLN_XUDB_MAX_GROUPS];
extern HRLN_XUDB_EXT_GROUP HRLN_XUDB_g_aGroupMapEntries[HRLN_XUDB_MAX_GROUP_MAP_ENTRIES];
extern HRLN_XUDB_SESSION HRLN_XUDB_g_aSessions[HRLN_XUDB_MAX_SESSIONS];
extern HRLN_XUDB_SESSION HRLN_XUDB_g_NullSession;
extern HRLN_XUDB_BRUTE_FORCE HRLN_XUDB_g_aBruteForce[HRLN_XUDB_BFP_RECORDS];
extern uint32_t HRLN_XUDB_g_unBruteForceStep;
extern HRLN_XUDB_RESTORE_POINT HRLN_XUDB_g_aRestorePoints[HRLN_XUDB_MAX_RESTORE_POINTS];

inline const HRLN_MEM_IF& XUDB_Mem()
{
    return *HRLN_g_pMCB->pMem;
}
inline const HRLN_STRING_IF& XUDB_Str()
{
    return *HRLN_g_pMCB->pString;
}
inline const HRLN_TIMER_IF& XUDB_Timer()
{
    return *HRLN_g_pMCB->pTimer;
}
inline const HRLN_LISTMGMT_IF& XUDB_List()
{
    return *HRLN_g_pMCB->pListMgmt;
}
inline const HRLN_STREAM_IF& XUDB_Stream()
{
    return *HRLN_g_pMCB->pStream;
}
inline const HRLN_XMLBACKEND_IF& XUDB_XB()
{
    return *HRLN_XUDB_g_pXB;
}

// A counted view of a string argument (its characters, not a copy); the
// null string for a missing one.
inline MSTR XUDB_View(HRLN_STRARG a_str)
{
    return a_str.IsMissing() ? MSTR_NULL_STRING() : MSTR_View(MSTR_Raw(a_str), MSTR_Len(a_str));
}
// Whether the text equals the string argument, byte for byte.
bool XUDB_Equals(const char* a_str, HRLN_STRARG a_strOther);
// The reserved names every user holds as groups: "harlune" and "User".
bool XUDB_IsJoinableReserved(HRLN_STRARG a_mstrName);
// What a name given to a user or group is: fit; reserved, in its own spelling
// or one that reads the same (fullwidth forms); or malformed: not UTF-8, a
// control character, a blank at either end, or anywhere a no-break or other
// wide blank or an invisible character, which would let two names look alike.
enum class XUDB_NAME : uint8_t { FIT, RESERVED, MALFORMED };
XUDB_NAME XUDB_JudgeName(HRLN_STRARG a_mstrName);
bool XUDB_EqualsNoCase(HRLN_STRARG a_str, const char* a_strOther);
// For secrets (hashes, digests): every byte of a_pvA is looked at, whatever
// differs, so the time tells nothing of where a guess went wrong.
bool XUDB_EqualsConstantTime(const void* a_pvA, uint32_t a_unA, const void* a_pvB, uint32_t a_unB);
// Copies at most a_unSize - 1 characters and a NUL.
void XUDB_CopyName(char* a_strOut, uint32_t a_unSize, HRLN_STRARG a_str);
// Random bytes for secrets (nonces, tokens, salts): the operating system's source.
HRESULT32 XUDB_FillRandom(void* a_pvBuffer, uint32_t a_unLength);
// Parses a whole text as an unsigned 32-bit number (any base the String service takes).
HRESULT32 XUDB_ToNumber(HRLN_STRARG a_str, uint32_t* a_punValue);

// ---- handles and sessions (XudbHandles.cpp) --------------------------------------------------------
inline HRLN_USER_HANDLE XUDB_HandleOf(uint32_t a_unRecord)
{
    return (static_cast<HRLN_USER_HANDLE>(HRLN_XUDB_g_aSessions[a_unRecord].unGeneration) << 16) | a_unRecord;
}
HRESULT32 HRLN_XUDB_UserHandleToUserIndex(HRLN_USER_HANDLE a_hUserHandle, bool a_bSkipTimeout, uint32_t* a_punRecord,
                                          uint32_t* a_punUserIndex);
HRESULT32 HRLN_XUDB_GetUserEntryOfHandle(HRLN_USER_HANDLE a_hUserHandle, uint32_t* a_punRecord, HRLN_XUDB_USER** a_ppUser);
HRESULT32 HRLN_XUDB_BuildUserHandle(const HRLN_SOCKADDR* a_pssRemoteAddress, uint32_t a_unUserIndex, uint32_t a_unFlags,
                                    HRLN_USER_HANDLE* a_ppvUserHandle);
HRESULT32 HRLN_XUDB_internal_Logout(HRLN_USER_HANDLE a_hUserHandle, bool a_bQuiet, ECB* a_pECB,
                                    const HRLN_SOCKADDR* a_pssRemoteAddress, const void* a_pvClientId, uint32_t a_unClientIdLen);
void HRLN_XUDB_ReleaseSession(uint32_t a_unRecord, uint32_t a_unReason);
// Moves the record to a generation it never had: older handles stay invalid.
void HRLN_XUDB_NextGeneration(uint32_t a_unRecord);
// Frees what a record owns (tokens, variables) and clears it; no event.
void HRLN_XUDB_ClearSession(HRLN_XUDB_SESSION* a_pSession);
// After a change that a session of the user must not outlive (his password,
// his deactivation, his deletion): every session of the user ends but the one
// of the handle, when that is the user's own (who changed his own password
// stays logged in); a_hKeep 0 keeps none. a_strWhy names the change in the log.
void HRLN_XUDB_EndUserSessions(uint32_t a_unUserIndex, HRLN_USER_HANDLE a_hKeep, const char* a_strWhy);
void HRLN_XUDB_ReleaseAllSessions();
void HRLN_XUDB_SweepHandles();
// The time-out of a user's sessions in ms (0xFFFFFFFF: none).
uint32_t HRLN_XUDB_SessionTimeout(uint32_t a_unUserIndex);
HRESULT32 HRLN_XUDB_TimerTick(void* a_pvCookie, HRESULT32 a_unStatus, HRLN_TIMER_HANDLE a_hTimer, uint32_t a_unElapsedMs);
HRLN_USER_HANDLE HRLN_XUDB_SystemHandle();

// The template-language functions: registered at start-up completion,
// their services given back first at clean-up.
struct HRLN_OMU_VALUE;
HRESULT32 HRLN_XUDB_HRSL_Initialize(MCB* a_pMCB);
void HRLN_XUDB_HRSL_Cleanup();
// A template value as a new counted string (the value is converted to text in place).
HRESULT32 HRLN_XUDB_Val2MStr(HRLN_OMU_VALUE* a_valValue, MSTR** a_ppmstrOut);

// ---- the request of a call (XudbRequest.cpp) -------------------------------------------------------
// Who a login or logout is for: the runtime caller's id of a runtime call
// (no request then), else the request and its remote address.
struct HRLN_XUDB_CLIENT {
    ECB* pECB;
    const HRLN_SOCKADDR* pRemoteAddress;
    const void* pvClientId;
    uint32_t unClientIdLength;
};
HRLN_XUDB_CLIENT HRLN_XUDB_ClientOfRequest(ECB* a_pECB);
// A request header; an empty view when there is none.
MSTR HRLN_XUDB_RequestHeader(ECB* a_pECB, const char* a_strName);

// ---- login (XudbLogin.cpp) ---------------------------------------------------------------------------
HRESULT32 HRLN_XUDB_internal_Login(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword, uint32_t a_unFlags, ECB* a_pECB,
                                   const HRLN_SOCKADDR* a_pssRemoteAddress, const void* a_pvClientId, uint32_t a_unClientIdLen,
                                   HRLN_USER_HANDLE* a_phUser);
HRESULT32 HRLN_XUDB_CalcA1(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword, HRLN_STRARG a_mstrRealm,
                           HRLN_STRARG a_strAlgo, char* a_strHexA1, uint32_t a_unSize);
HRESULT32 HRLN_XUDB_BuildA1(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrPassword, uint32_t a_unSlot);
// Encodings of HRLN_convertEncoding.
enum : uint32_t {
    HRLN_ENCODING_ISO_8859_1 = 0,
    HRLN_ENCODING_UTF8 = 1,
    HRLN_ENCODING_UTF16LE = 2,
};
HRESULT32 HRLN_convertEncoding(char* a_strDest, uint32_t* a_punDestLen, uint32_t a_unDestEncoding, const char* a_strSrc,
                               uint32_t a_unSrcLen, uint32_t a_unSrcEncoding);

// ---- brute-force protection (XudbBruteForce.cpp) ---------------------------------------------------
HRESULT32 HRLN_XUDB_UpdateBruteForceDB(ECB* a_pECB, const void* a_pvClientId, uint32_t a_unClientIdLen, HRESULT32 a_hrLogin);
HRESULT32 HRLN_XUDB_InitBruteForce();
// Whether a client's level is still to decay.
bool HRLN_XUDB_BruteForceRecordsLeft();
// The decay ticks only while a record exists: the first record starts it
// (XudbService.cpp), HRLN_XUDB_TimerTick ends it with the last.
void HRLN_XUDB_ArmDecay();
extern HRLN_TIMER_HANDLE HRLN_XUDB_g_hTimer;

// ---- password hashes (Phc.cpp) -------------------------------------------------------------------------
// Gives the record an owned copy of the hash bytes.
HRESULT32 HRLN_PHC_SetHash(PHCRecord* a_pPHC, const uint8_t* a_pbyHash, uint32_t a_unLength);
HRESULT32 HRLN_XUDB_HashPassword(const PHCRecord* a_pPHC, HRLN_STRARG a_mstrPassword, uint8_t* a_pbyHash, uint32_t* a_punHashLen);
HRESULT32 HRLN_XUDB_internal_CheckHashedPassword(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrPassword);
HRESULT32 HRLN_XUDB_CheckHashedPassword(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrPassword);

// ---- tokens and session variables (XudbTokens.cpp, XudbSessionVars.cpp) -------------------------------
HRESULT32 HRLN_XUDB_CreateSessionToken(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_unTokenId);
HRESULT32 HRLN_XUDB_DeleteSecToken(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_unTokenId);
HRESULT32 HRLN_XUDB_GetUserHandle(HRLN_USER_HANDLE a_hUserHandle, HRLN_XUDB_SESSION** a_ppSession);
HRESULT32 HRLN_XUDB_CopySessionVars(HRLN_LIST_HANDLE a_hSource, HRLN_LIST_HANDLE* a_phCopy);
HRESULT32 HRLN_XUDB_CopyToken(const MSTR* a_pmstrToken, MSTR** a_ppmstrCopy);
void HRLN_XUDB_FreeToken(MSTR** a_ppmstrToken);

// ---- restore points (XudbRestorePoints.cpp) -----------------------------------------------------------
void HRLN_XUDB_ClearRestorePoints();
void HRLN_XUDB_FreeRestorePoints();

// ---- password ageing (XudbAging.cpp) --------------------------------------------------------------------
uint32_t HRLN_XUDB_PasswordOldEnough(HRLN_STRARG a_mstrUserName);
HRESULT32 HRLN_XUDB_SetPasswordChanged(HRLN_XUDB_USER* a_pUser);
HRESULT32 HRLN_XUDB_LoadAgingConfig(HRLN_XUDB_USER* a_pUser);
HRESULT32 HRLN_XUDB_UpdateAgingConfig(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrAttribute, HRLN_STRARG a_mstrValue);
HRESULT32 HRLN_XUDB_GetTimeValue(HRLN_STRARG a_mstrText, int32_t* a_pnSeconds);

// ---- access rules and events (XudbAccess.cpp) ------------------------------------------------------------
HRESULT32 HRLN_XUDB_CompareRealms(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName);
// Raises a hook of the service with its record (the record's result word is
// the last field, an HRESULT32); answers that result under the service's id.
HRESULT32 HRLN_XUDB_RaiseHook(uint32_t a_unHook, void* a_pRecord, HRESULT32* a_phrResult);
HRESULT32 HRLN_XUDB_RegisterHooks();
void HRLN_XUDB_UnregisterHooks();
// The event with no request, address or client id.
HRESULT32 HRLN_XUDB_Event(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, uint32_t a_unKind, uint32_t a_unCode);

// ---- the user table (XudbUsers.cpp) -----------------------------------------------------------------------
HRESULT32 HRLN_XUDB_InitUserDataBase(bool a_bReload);
HRESULT32 HRLN_XUDB_ReadUserDataBase(HRLN_STRARG a_mstrFileName);
void HRLN_XUDB_ReleaseUserTable();
HRESULT32 HRLN_XUDB_GetUserIndex(HRLN_STRARG a_mstrUserName, uint32_t* a_punIndex);
HRESULT32 HRLN_XUDB_GetUserEntry(HRLN_STRARG a_mstrUserName, HRLN_XUDB_USER** a_ppUser);
HRESULT32 HRLN_XUDB_GetFreeUserEntry(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrIsRoot, HRLN_XUDB_USER** a_ppUser);
// The user of a name, or (no name) of the handle.
HRESULT32 HRLN_XUDB_UserOfNameOrHandle(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_XUDB_USER** a_ppUser);
// The same user once the caller's read access is checked; failures logged for a_strCaller.
HRESULT32 HRLN_XUDB_ReadableUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, const char* a_strCaller,
                                 HRLN_XUDB_USER** a_ppUser);
inline uint32_t XUDB_IndexOf(const HRLN_XUDB_USER* a_pUser)
{
    return static_cast<uint32_t>(a_pUser - HRLN_XUDB_g_aUsers);
}
// The digest hashes of a record of the user table.
inline auto& XUDB_A1(const HRLN_XUDB_USER* a_pUser)
{
    return HRLN_XUDB_g_aDigests[XUDB_IndexOf(a_pUser)].aastrA1;
}
inline bool HRLN_XUDB_IsAnonymousUserEntry(const HRLN_XUDB_USER* a_pUser)
{
    return a_pUser == &HRLN_XUDB_g_aUsers[XUDB_ANONYMOUS];
}
inline bool HRLN_XUDB_IsSystemUserEntry(const HRLN_XUDB_USER* a_pUser)
{
    return a_pUser == &HRLN_XUDB_g_aUsers[XUDB_SYSTEM];
}
bool HRLN_XUDB_IsRootUserEntry(const HRLN_XUDB_USER* a_pUser);
bool HRLN_XUDB_IsRootUserName(HRLN_STRARG a_mstrUserName);
HRESULT32 HRLN_XUDB_internal_SetGlobalAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue);
// Sets or removes an attribute of the user's element as the system user would,
// without access check or hook; marks the database changed.
HRESULT32 HRLN_XUDB_StoreUserAttribute(HRLN_XUDB_USER* a_pUser, const char* a_strName, HRLN_STRARG a_mstrValue);
// The value of a user attribute as a new string, or null.
MSTR* HRLN_XUDB_ReadUserAttribute(const HRLN_XUDB_USER* a_pUser, const char* a_strName);
void HRLN_XUDB_FreeUserRecord(HRLN_XUDB_USER* a_pUser);

// ---- the file (XudbWrite.cpp) ------------------------------------------------------------------------------
HRESULT32 HRLN_XUDB_WriteUserDataBase(HRLN_STRARG a_mstrFileName, bool a_bForce);
// What a user may do changed in memory (his groups, a group's privileges,
// the tables read again): every session's privileges are made again.
inline void XUDB_RightsMoved()
{
    ++HRLN_XUDB_g_unRightsStamp;
}
inline void XUDB_MarkChanged()
{
    HRLN_XUDB_g_bChanged = true;
    XUDB_RightsMoved();
}

// ---- settings and passwords (XudbSettings.cpp, XudbPassword.cpp) ----------------------------------------------
HRESULT32 HRLN_XUDB_ReadSettings();
void HRLN_XUDB_FreeSettings();
HRESULT32 HRLN_XUDB_BuildProtectedList();
const HRLN_XUDB_SETTING_ROW* HRLN_XUDB_FindSetting(HRLN_STRARG a_mstrName);
// Reads one row again (root attribute, configuration, default).
HRESULT32 HRLN_XUDB_ReadSettingRow(const HRLN_XUDB_SETTING_ROW* a_pRow);
HRESULT32 HRLN_XUDB_ApplyPolicy(const HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrPassword);
uint32_t HRLN_XUDB_GetEffectiveAttribute(const HRLN_XUDB_USER* a_pUser);
HRESULT32 HRLN_XUDB_AddCurrentPassword(HRLN_XUDB_USER* a_pUser);
HRESULT32 HRLN_XUDB_EvictOldPasswords(HRLN_XUDB_USER* a_pUser, uint32_t a_unKeep, MSTR** a_ppmstrHistory);
HRESULT32 HRLN_XUDB_ApplyHistoryLength(uint32_t a_unLength);
HRESULT32 HRLN_XUDB_UpdatePasswordHistoryConfig(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrValue);

// ---- groups (XudbGroups.cpp) ----------------------------------------------------------------------------------
HRESULT32 HRLN_XUDB_FindGroup(HRLN_STRARG a_mstrName, uint32_t* a_punIndex, HRLN_XUDB_GROUP** a_ppGroup);
HRESULT32 HRLN_XUDB_AddRealmToUser(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrGroupName, uint32_t* a_punSlot);
HRESULT32 HRLN_XUDB_RebuildUserRealms(HRLN_XUDB_USER* a_pUser);
bool HRLN_XUDB_IsGroupUnused(const HRLN_XUDB_GROUP* a_pGroup);
void HRLN_XUDB_RemoveUnusedGroups();
// Clears a group record and every reference of the mapping table to it.
void HRLN_XUDB_ClearGroup(HRLN_XUDB_GROUP* a_pGroup);
// Whether the user's realm list (up to the first free slot) holds the group.
bool HRLN_XUDB_UserHasRealm(const HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrGroupName);
uint32_t HRLN_XUDB_UsedRealms(const HRLN_XUDB_USER* a_pUser);

// ---- stored hashes (XudbHashes.cpp) ----------------------------------------------------------------------------
enum : uint32_t {
    XUDB_HASH_PASSWORD = 0,  // HASHED_PASSWORD
    XUDB_HASH_A1 = 1,        // HASHED_A1
};
HRESULT32 HRLN_XUDB_LoadPassword(HRLN_STRARG a_mstrPHC, HRLN_XUDB_USER* a_pUser);
HRESULT32 HRLN_XUDB_StorePasswordEntry(HRLN_XUDB_USER* a_pUser, uint32_t a_unKind, HRLN_STRARG a_mstrPHC);
HRESULT32 HRLN_XUDB_StorePassword(HRLN_XUDB_USER* a_pUser, uint32_t a_unKind, HRLN_STRARG a_mstrPassword);
bool HRLN_XUDB_IsSamePassword(HRLN_STRARG a_mstrPHC, HRLN_STRARG a_mstrPassword);
HRESULT32 HRLN_XUDB_GetAlgoIndex(HRLN_STRARG a_strAlgo, uint32_t* a_punIndex);
HRESULT32 HRLN_XUDB_AddA1ToUser(HRLN_XUDB_USER* a_pUser, uint32_t a_unSlot, HRLN_STRARG a_mstrA1, HRLN_STRARG a_strAlgo);
HRESULT32 HRLN_XUDB_AddRealmWithAllA1_Ex(HRLN_XUDB_USER* a_pUser, uint32_t a_unSlot, bool a_bWrite);
HRESULT32 HRLN_XUDB_UpdateA1(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrPassword);
HRESULT32 HRLN_XUDB_CalcA1Hashes(HRLN_STRARG a_mstrFileName, bool a_bRemovePlain);
HRESULT32 HRLN_XUDB_MigrateA1Hashes();
bool XUDB_HasPasswordHash(const HRLN_XUDB_USER* a_pUser);

// ---- privileges and external groups (XudbPrivileges.cpp, XudbGroupMap.cpp) -------------------------------------
HRESULT32 HRLN_XUDB_Privileges_Init(XmlBackendDb* a_hDB);
void HRLN_XUDB_FreeGroupPrivileges(HRLN_XUDB_GROUP* a_pGroup);
void HRLN_XUDB_FreeAllPrivileges();
HRESULT32 HRLN_XUDB_BuildGroupMapping(XmlBackendDb* a_hDB);
const HRLN_XUDB_EXT_GROUP* HRLN_XUDB_FindExternalGroup(const char* a_strName);
// Position of the entry of that name (case-sensitive) in a list the back-end
// read (GROUPS or GROUPMAPPING); a_unCount when there is none.
uint32_t HRLN_XUDB_FindListEntry(const GroupMapEntry* a_aEntries, uint32_t a_unCount, HRLN_STRARG a_mstrName);
void HRLN_XUDB_FreeExternalLinks(HRLN_XUDB_USER* a_pUser);
