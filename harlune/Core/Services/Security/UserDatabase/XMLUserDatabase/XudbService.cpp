// The user database service: its state, its start in the fixed order of steps,
// its clean-up, the start-up completion work and the table of operations.
#include <mutex>

#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

bool HRLN_XUDB_g_bShuttingDown = false;
bool HRLN_XUDB_g_bStartupComplete = false;
bool HRLN_XUDB_g_bA1Pending = false;
bool HRLN_XUDB_g_bSuspendWrite = false;
bool HRLN_XUDB_g_bChanged = false;
uint32_t HRLN_XUDB_g_unRightsStamp = 1;
bool HRLN_XUDB_g_bStoreFailed = false;
bool HRLN_XUDB_g_bUndoPending = false;
bool HRLN_XUDB_g_bTokensOff = false;
MSTR* HRLN_XUDB_g_pmstrApplicationName = nullptr;
XmlBackendDb* HRLN_XUDB_g_hDB = nullptr;
const HRLN_XML_IF* HRLN_XUDB_g_pXML = nullptr;
const HRLN_CRYPTSERVICE_IF* HRLN_XUDB_g_pCrypt = nullptr;
const HRLN_PORTCRYPTLIB_IF* HRLN_XUDB_g_pPortCrypt = nullptr;
const HRLN_HOOK_IF* HRLN_XUDB_g_pHook = nullptr;
const HRLN_CONVSRVC_IF* HRLN_XUDB_g_pConv = nullptr;
const HRLN_XMLBACKEND_IF* HRLN_XUDB_g_pXB = nullptr;
const HRLN_PHC_IF* HRLN_XUDB_g_pPHC = nullptr;
HRLN_XUDB_SETTINGS HRLN_XUDB_g_Settings = {};
HRLN_XUDB_PFN_SECURITY_EVENT HRLN_XUDB_g_pSecEventCB = nullptr;
void* HRLN_XUDB_g_pSecEventCookie = nullptr;
HRLN_HOOK_HANDLE HRLN_XUDB_g_ahHooks[9] = {};
HRLN_XUDB_USER HRLN_XUDB_g_aUsers[HRLN_XUDB_REAL_MAX_USER_ENTRIES] = {};
HRLN_XUDB_DIGESTS HRLN_XUDB_g_aDigests[HRLN_XUDB_REAL_MAX_USER_ENTRIES] = {};
HRLN_XUDB_GROUP HRLN_XUDB_g_aGroups[HRLN_XUDB_MAX_GROUPS] = {};
HRLN_XUDB_EXT_GROUP HRLN_XUDB_g_aGroupMapEntries[HRLN_XUDB_MAX_GROUP_MAP_ENTRIES] = {};
HRLN_XUDB_SESSION HRLN_XUDB_g_aSessions[HRLN_XUDB_MAX_SESSIONS] = {};
HRLN_XUDB_SESSION HRLN_XUDB_g_NullSession = {};
HRLN_XUDB_BRUTE_FORCE HRLN_XUDB_g_aBruteForce[HRLN_XUDB_BFP_RECORDS] = {};
uint32_t HRLN_XUDB_g_unBruteForceStep = 0;
HRLN_XUDB_RESTORE_POINT HRLN_XUDB_g_aRestorePoints[HRLN_XUDB_MAX_RESTORE_POINTS] = {};
HRLN_TIMER_HANDLE HRLN_XUDB_g_hTimer = 0;  // the brute-force decay, while a record exists

namespace {

// Every entry of the table runs under the database's one lock.
#define XUDB_ENTRY(fn) HRLN_XUDB_Serialised<fn>::Call

bool HRLN_XUDB_g_bStopped = false;
bool HRLN_XUDB_g_bStarted = false;  // registered: the completion work may run

// "HRLN_PHC" is this package's own: registered by the start, looked up after.
HRLN_SERVICE_DEP HRLN_XUDB_g_aServices[] = {
    HRLN_Dep("CryptService", &HRLN_XUDB_g_pCrypt),
    HRLN_Dep("PortCryptLib", &HRLN_XUDB_g_pPortCrypt),
    HRLN_Dep("Hook", &HRLN_XUDB_g_pHook, HRLN_DEP_OPTIONAL),
    HRLN_Dep("ConvSrvc", &HRLN_XUDB_g_pConv, HRLN_DEP_OPTIONAL),
    HRLN_Dep("XmlBackend", &HRLN_XUDB_g_pXB),
    HRLN_Dep("HRLN_PHC", &HRLN_XUDB_g_pPHC, HRLN_DEP_ON_USE),
};
const HRLN_SERVICE_DEP& HRLN_XUDB_g_phcDep = HRLN_XUDB_g_aServices[5];

// The variables set without a login belong to nobody once the start is complete.
HRESULT32 HRLN_XUDB_ClearNullSessionCB()
{
    if (HRLN_XUDB_g_bStarted) {
        HRLN_XUDB_ClearSession(&HRLN_XUDB_g_NullSession);
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_StartupCompleteCB()
{
    if (!HRLN_XUDB_g_bStarted || HRLN_XUDB_g_bShuttingDown) {
        return XUDB_OK;
    }
    HRLN_XUDB_g_bA1Pending = true;
    HRESULT32 result = HRLN_XUDB_CalcA1Hashes(HRLN_XUDB_DB_FILE, true);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Calculating A1 hashes failed\n");
    }
    const HRESULT32 resultMigrate = HRLN_XUDB_MigrateA1Hashes();
    if (HRLN_IS_ERROR(resultMigrate)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, resultMigrate, " Failed: Migrating A1 hashes failed\n");
        result = resultMigrate;
    }
    HRLN_XUDB_g_bA1Pending = false;
    // The hashes made from plain passwords stay in memory when the file
    // cannot take them now: the next write stores them.
    HRLN_XUDB_g_bStoreFailed = false;
    HRLN_XUDB_g_bStartupComplete = true;
    return result;
}

HRESULT32 HRLN_XUDB_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_XUDB_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_XUDB_g_bStopped, a_unLoadCount, a_unForce, MODULE_USERDB);
    if (!step.bReleaseNow) {
        return step.hrAnswer;
    }
    HRLN_XUDB_HRSL_Cleanup();
    HRLN_XUDB_g_bStarted = false;
    HRLN_XUDB_UnregisterHooks();
    if (HRLN_XUDB_g_hTimer != 0 && HRLN_g_pMCB != nullptr) {
        XUDB_Timer().KillTimer(HRLN_XUDB_g_hTimer, nullptr, nullptr);
    }
    HRLN_XUDB_g_hTimer = 0;
    if (HRLN_g_pMCB != nullptr) {
        if (HRLN_XUDB_g_hDB != nullptr) {
            HRLN_XUDB_WriteUserDataBase(nullptr, false);
        }
        HRLN_XUDB_ReleaseAllSessions();
        HRLN_XUDB_ReleaseUserTable();
        for (HRLN_XUDB_USER& user : HRLN_XUDB_g_aUsers) {
            HRLN_XUDB_FreeUserRecord(&user);
        }
        HRLN_XUDB_FreeSettings();
        HRLN_XUDB_ClearSession(&HRLN_XUDB_g_NullSession);
        HRLN_XUDB_FreeRestorePoints();
        XUDB_Str().Free(&HRLN_XUDB_g_pmstrApplicationName);
    }
    HRLN_XUDB_g_pSecEventCB = nullptr;
    HRLN_XUDB_g_pSecEventCookie = nullptr;
    HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_XUDB_g_aServices);
    return step.hrAnswer;
}

constexpr HRLN_USERDATABASE_IF HRLN_XUDB_g_Interface = {
    .unSize = sizeof(HRLN_USERDATABASE_IF),
    .pfnGetMMI = nullptr,
    .HookSecurityEvent = XUDB_ENTRY(HRLN_XUDB_HookSecurityEvent),
    .StartLoginProcess = XUDB_ENTRY(HRLN_XUDB_StartLoginProcess),
    .Login = XUDB_ENTRY(HRLN_XUDB_Login),
    .LoginEx = XUDB_ENTRY(HRLN_XUDB_LoginEx),
    .Logout = XUDB_ENTRY(HRLN_XUDB_Logout),
    .LogoutEx = XUDB_ENTRY(HRLN_XUDB_LogoutEx),
    .CheckUser = XUDB_ENTRY(HRLN_XUDB_CheckUser),
    .IsAdministrator = XUDB_ENTRY(HRLN_XUDB_IsAdministrator),
    .IsSystemUser = XUDB_ENTRY(HRLN_XUDB_IsSystemUser),
    .HasUserAdminRights = XUDB_ENTRY(HRLN_XUDB_HasUserAdminRights),
    .GetSystemUserHandle = XUDB_ENTRY(HRLN_XUDB_GetSystemUserHandle),
    .CheckBlocked = XUDB_ENTRY(HRLN_XUDB_CheckBlocked),
    .TriggerUserHandle = XUDB_ENTRY(HRLN_XUDB_TriggerUserHandle),
    .GetA1FromUser = XUDB_ENTRY(HRLN_XUDB_GetA1FromUser),
    .CopyNonceFromUser = XUDB_ENTRY(HRLN_XUDB_CopyNonceFromUser),
    .IsValidUserHandle = XUDB_ENTRY(HRLN_XUDB_IsValidUserHandle),
    .GetRealms = XUDB_ENTRY(HRLN_XUDB_GetRealms),
    .GetRealmsByUsername = XUDB_ENTRY(HRLN_XUDB_GetRealmsByUsername),
    .GroupIsRealm = XUDB_ENTRY(HRLN_XUDB_GroupIsRealm),
    .GetUserName = XUDB_ENTRY(HRLN_XUDB_GetUserName),
    .GetUserAttribute = XUDB_ENTRY(HRLN_XUDB_GetUserAttribute),
    .SetUserAttribute = XUDB_ENTRY(HRLN_XUDB_SetUserAttribute),
    .EffectiveUserAttributes = XUDB_ENTRY(HRLN_XUDB_EffectiveUserAttributes),
    .DeleteUser = XUDB_ENTRY(HRLN_XUDB_DeleteUser),
    .AddUser = XUDB_ENTRY(HRLN_XUDB_AddUser),
    .AddRealm = XUDB_ENTRY(HRLN_XUDB_AddRealm),
    .AddGroups = XUDB_ENTRY(HRLN_XUDB_AddGroups),
    .AddExternalGroupToUser = XUDB_ENTRY(HRLN_XUDB_AddExternalGroupToUser),
    .DeleteRealms = XUDB_ENTRY(HRLN_XUDB_DeleteRealms),
    .DeleteRealm = XUDB_ENTRY(HRLN_XUDB_DeleteRealm),
    .CheckPassword = XUDB_ENTRY(HRLN_XUDB_CheckPassword),
    .ChangePassword = XUDB_ENTRY(HRLN_XUDB_ChangePassword),
    .EnumUserNames = XUDB_ENTRY(HRLN_XUDB_EnumUserNames),
    .NextUserName = XUDB_ENTRY(HRLN_XUDB_NextUserName),
    .EnumClose = XUDB_ENTRY(HRLN_XUDB_EnumClose),
    .ExistUser = XUDB_ENTRY(HRLN_XUDB_ExistUser),
    .ActiveUserCount = XUDB_ENTRY(HRLN_XUDB_ActiveUserCount),
    .SetUserName = XUDB_ENTRY(HRLN_XUDB_SetUserName),
    .GetSecToken = XUDB_ENTRY(HRLN_XUDB_GetSecToken),
    .CheckSecToken = XUDB_ENTRY(HRLN_XUDB_CheckSecToken),
    .GetActiveSessions = XUDB_ENTRY(HRLN_XUDB_GetActiveSessions),
    .SetAuthInfo = XUDB_ENTRY(HRLN_XUDB_SetAuthInfo),
    .GetAuthInfo = XUDB_ENTRY(HRLN_XUDB_GetAuthInfo),
    .SecTokensOff = XUDB_ENTRY(HRLN_XUDB_SecTokensOff),
    .PersistUserDataBase = XUDB_ENTRY(HRLN_XUDB_PersistUserDataBase),
    .ReloadUserDataBase = XUDB_ENTRY(HRLN_XUDB_ReloadUserDataBase),
    .UserEntryCount = XUDB_ENTRY(HRLN_XUDB_UserEntryCount),
    .CheckAccess = XUDB_ENTRY(HRLN_XUDB_CheckAccess),
    .ExistGroup = XUDB_ENTRY(HRLN_XUDB_ExistGroup),
    .CreateGroup = XUDB_ENTRY(HRLN_XUDB_CreateGroup),
    .DeleteGroup = XUDB_ENTRY(HRLN_XUDB_DeleteGroup),
    .IsProtectedGroup = XUDB_ENTRY(HRLN_XUDB_IsProtectedGroup),
    .TerminateSession = XUDB_ENTRY(HRLN_XUDB_TerminateSession),
    .IsValidUserHandle2 = XUDB_ENTRY(HRLN_XUDB_IsValidUserHandle2),
    .PasswordExpired = XUDB_ENTRY(HRLN_XUDB_PasswordExpired),
    .PasswordPrewarning = XUDB_ENTRY(HRLN_XUDB_PasswordPrewarning),
    .GetPasswordExpiry = XUDB_ENTRY(HRLN_XUDB_GetPasswordExpiry),
    .GetNextUserAttribute = XUDB_ENTRY(HRLN_XUDB_GetNextUserAttribute),
    .GetGlobalAttribute = XUDB_ENTRY(HRLN_XUDB_GetGlobalAttribute),
    .SetGlobalAttribute = XUDB_ENTRY(HRLN_XUDB_SetGlobalAttribute),
    .GetNextGlobalAttribute = XUDB_ENTRY(HRLN_XUDB_GetNextGlobalAttribute),
    .GetSessionAttribute = XUDB_ENTRY(HRLN_XUDB_GetSessionAttribute),
    .SetSessionAttribute = XUDB_ENTRY(HRLN_XUDB_SetSessionAttribute),
    .GlobalSetSessionVar = XUDB_ENTRY(HRLN_XUDB_GlobalSetSessionVar),
    .DeleteRestorePoint = XUDB_ENTRY(HRLN_XUDB_DeleteRestorePoint),
    .CreateRestorePoint = XUDB_ENTRY(HRLN_XUDB_CreateRestorePoint),
    .ActivateRestorePoint = XUDB_ENTRY(HRLN_XUDB_ActivateRestorePoint),
    .SetHashedPasswordString = XUDB_ENTRY(HRLN_XUDB_SetHashedPasswordString),
    .GetMappedGroups = XUDB_ENTRY(HRLN_XUDB_GetMappedGroups),
    .RemoveGroupMapping = XUDB_ENTRY(HRLN_XUDB_RemoveGroupMapping),
    .AddMappedGroups = XUDB_ENTRY(HRLN_XUDB_AddMappedGroups),
    .FreeGroupMappings = XUDB_ENTRY(HRLN_XUDB_FreeGroupMappings),
    .MustChangePassword = XUDB_ENTRY(HRLN_XUDB_MustChangePassword),
    .UserHasPrivilege = XUDB_ENTRY(HRLN_XUDB_UserHasPrivilege),
    .UserNameHasPrivilege = XUDB_ENTRY(HRLN_XUDB_UserNameHasPrivilege),
    .GroupHasPrivilege = XUDB_ENTRY(HRLN_XUDB_GroupHasPrivilege),
    .AddPrivilege = XUDB_ENTRY(HRLN_XUDB_AddPrivilege),
    .RemovePrivilege = XUDB_ENTRY(HRLN_XUDB_RemovePrivilege),
    .GetUserPrivileges = XUDB_ENTRY(HRLN_XUDB_GetUserPrivileges),
    .GetUserNamePrivileges = XUDB_ENTRY(HRLN_XUDB_GetUserNamePrivileges),
    .GetGroupPrivileges = XUDB_ENTRY(HRLN_XUDB_GetGroupPrivileges),
    .SuspendWrite = XUDB_ENTRY(HRLN_XUDB_SuspendWrite),
    .RaiseSecurityEvent = XUDB_ENTRY(HRLN_XUDB_RaiseSecurityEvent),
};

// Steps 2 to 13 of the start; the first failure ends it.
HRESULT32 HRLN_XUDB_StartSteps(HRLN_STRARG a_strServiceName, MCB* a_pMCB)
{
    HRESULT32 result = XUDB_Str().Copy(a_strServiceName, &HRLN_XUDB_g_pmstrApplicationName);
    if (HRLN_IS_ERROR(result) || HRLN_XUDB_g_pmstrApplicationName == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_USERDB, "HRLN_XUDB_g_strApplicationName");
    }
    result = XUDB_XB().OpenDB(HRLN_XUDB_g_pmstrApplicationName, HRLN_XUDB_DB_FILE, &HRLN_XUDB_g_hDB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_USERDB), " Failed: Opening database failed\n");
    }
    HRLN_XUDB_ReadSettings();
    result = HRLN_XUDB_InitBruteForce();
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Initialization of Brute Force Protection failed\n");
    }
    result = a_pMCB->RegisterCompletionCB(XUDB_ENTRY(HRLN_XUDB_ClearNullSessionCB));
    if (!HRLN_IS_ERROR(result)) {
        // Registered by this start; a registration left by an earlier one serves too.
        HRLN_PHC_Initialize("HRLN_PHC", a_pMCB, 0, nullptr);
        result = HRLN_SVC_LookUpOne(a_pMCB, HRLN_XUDB_g_phcDep, "HRLN_XUDB_Initialize");
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_USERDB), " Failed: Initializing PHC Service failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_InitUserDataBase(false);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_ReadUserDataBase(nullptr);
    }
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_USERDB);
    }
    HRLN_XUDB_ClearRestorePoints();
    HRLN_TIME_PACKED tNow{};
    XUDB_Timer().GetSystemTimeP(&tNow);
    XUDB_Timer().SeedRandom(tNow.unWord0 + tNow.unWord1);
    result = a_pMCB->RegisterCompletionCB(XUDB_ENTRY(HRLN_XUDB_StartupCompleteCB));
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_HRSL_Initialize(a_pMCB);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_USERDB), " Failed: Initializing XUDB HRSL Service failed\n");
        }
    }
    return HRLN_RETAG(result, MODULE_USERDB);
}

}  // namespace

void HRLN_XUDB_ArmDecay()
{
    if (HRLN_XUDB_g_hTimer != 0 || HRLN_XUDB_g_bShuttingDown || !HRLN_XUDB_BruteForceRecordsLeft()) {
        return;
    }
    if (HRLN_IS_ERROR(XUDB_Timer().SetTimer(1000, XUDB_ENTRY(HRLN_XUDB_TimerTick), nullptr, &HRLN_XUDB_g_hTimer))) {
        HRLN_XUDB_g_hTimer = 0;
    }
}

HRLN_USER_HANDLE HRLN_XUDB_SystemHandle()
{
    HRLN_USER_HANDLE hSystem = 0;
    HRLN_XUDB_GetSystemUserHandle(&hSystem);
    return hSystem;
}

HRESULT32 HRLN_XUDB_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    const std::lock_guard lock(HRLN_XUDB_Mutex());
    HRLN_XUDB_g_bShuttingDown = false;
    HRLN_XUDB_g_bStopped = false;
    HRLN_XUDB_g_bStarted = false;
    HRLN_XUDB_g_bStartupComplete = false;
    HRLN_XUDB_g_bA1Pending = false;
    HRLN_XUDB_g_bSuspendWrite = false;
    HRLN_XUDB_g_bChanged = false;
    HRLN_XUDB_g_bStoreFailed = false;
    HRLN_XUDB_g_bUndoPending = false;
    HRLN_XUDB_g_bTokensOff = false;
    HRLN_XUDB_g_pmstrApplicationName = nullptr;
    HRLN_XUDB_g_hDB = nullptr;
    HRLN_XUDB_g_Settings = HRLN_XUDB_SETTINGS{};
    HRLN_XUDB_g_pSecEventCB = nullptr;
    HRLN_XUDB_g_pSecEventCookie = nullptr;
    HRLN_XUDB_g_hTimer = 0;
    HRLN_XUDB_g_NullSession = HRLN_XUDB_SESSION{};
    for (HRLN_XUDB_RESTORE_POINT& point : HRLN_XUDB_g_aRestorePoints) {
        point = HRLN_XUDB_RESTORE_POINT{};
    }
    for (HRLN_HOOK_HANDLE& hHook : HRLN_XUDB_g_ahHooks) {
        hHook = nullptr;
    }
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_XUDB_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_StartSteps(a_strServiceName, a_pMCB);
    }
    HRLN_XUDB_g_bStarted = !HRLN_IS_ERROR(result);
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_XUDB_g_Interface, XUDB_ENTRY(HRLN_XUDB_Cleanup), a_hModule,
                               HRLN_LVL_WARNING, " Failed: Register Service failed.");
    if (!HRLN_IS_ERROR(result)) {
        // A hook that cannot be registered leaves the service running without it.
        HRLN_XUDB_RegisterHooks();
    }
    return HRLN_RETAG(result, MODULE_USERDB);
}
