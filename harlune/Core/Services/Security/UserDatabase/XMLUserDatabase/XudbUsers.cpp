// The user table: the three reserved records, building it from the file,
// look-ups by name, user names and counts, user attributes and the
// enumeration of user and global attributes.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

struct HRLN_XUDB_ENUM {
    uint32_t unNext;
    uint32_t bLoggedInOnly;
};

namespace {

// Attributes whose change is a deletion-grade right (kind 5): nobody sets
// them on himself, and nobody on the root user.
constexpr const char* XUDB_POLICY_ATTRIBUTES[] = {
    "PW_CHANGED",      "PW_MAX_AGE",      "PW_MIN_AGE",   "PW_PREWARNING", "PW_HISTORY",  "PW_HISTORY_LEN", "PW_MIN_LEN",
    "PW_CHAR_CLASSES", "PW_MIN_NUMERICS", "PW_MIN_SPECIALS", "PW_MIN_UPPER", "PW_MIN_LOWER", "DEACTIVATED",  "HIDDEN",
};
// Attributes that limit a user beside those and every per-user setting (his
// time-outs): only an administrator changes any of them, so that nobody
// lifts his own limits.
constexpr const char* XUDB_LIMIT_ATTRIBUTES[] = {"MUST_CHANGE_PASSWORD", "PW_EXPIRED"};
// Credentials and the root mark: only the operations made for them change
// them (as the system user), never a plain attribute write of a user.
constexpr const char* XUDB_SYSTEM_ATTRIBUTES[] = {"IS_ROOT", "PASSWORD", "HASHED_PASSWORD", "HASHED_A1", "Q5HASH"};

template <size_t N>
bool XUDB_IsOneOf(HRLN_STRARG a_mstrName, const char* const (&a_astrNames)[N])
{
    for (const char* strName : a_astrNames) {
        if (XUDB_Equals(strName, a_mstrName)) {
            return true;
        }
    }
    return false;
}

bool XUDB_IsLimit(HRLN_STRARG a_mstrName)
{
    const HRLN_XUDB_SETTING_ROW* pSetting = HRLN_XUDB_FindSetting(a_mstrName);
    return (pSetting != nullptr && pSetting->bPerUser != 0) || XUDB_IsOneOf(a_mstrName, XUDB_POLICY_ATTRIBUTES) ||
           XUDB_IsOneOf(a_mstrName, XUDB_LIMIT_ATTRIBUTES);
}

bool XUDB_IsTrue(const MSTR* a_pmstrValue)
{
    return a_pmstrValue != nullptr && XUDB_EqualsNoCase(a_pmstrValue, "true");
}

HRESULT32 XUDB_CreateAnonymousUser()
{
    HRLN_XUDB_USER& anonymous = HRLN_XUDB_g_aUsers[XUDB_ANONYMOUS];
    HRLN_XUDB_FreeUserRecord(&anonymous);
    XUDB_CopyName(anonymous.strName, sizeof(anonymous.strName), HRLN_XUDB_ANONYMOUS);
    anonymous.unFlags = HRLN_XUDB_USER_NOT_STORED;
    return HRLN_XUDB_AddRealmToUser(&anonymous, HRLN_XUDB_REALM_HARLUNE, nullptr);
}

// The system user holds the built-in groups; its name is set while the file is read.
HRESULT32 XUDB_PrepareSystemUser(HRLN_USER_HANDLE a_hSystem)
{
    HRLN_XUDB_USER& system = HRLN_XUDB_g_aUsers[XUDB_SYSTEM];
    XUDB_CopyName(system.strName, sizeof(system.strName), HRLN_XUDB_SYSTEM_NAME);
    system.unInactivityTimeout = UINT32_MAX;
    system.unGlobalTimeout = UINT32_MAX;
    for (const char* strGroup : {HRLN_XUDB_SYSTEM_NAME, HRLN_XUDB_REALM_ADMIN, HRLN_XUDB_REALM_HARLUNE}) {
        HRESULT32 result = HRLN_XUDB_CreateGroup(a_hSystem, strGroup, 0, nullptr);
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_XUDB_AddRealmToUser(&system, strGroup, nullptr);
        }
        if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_NOT_INITIALIZED)) {
            return result;
        }
    }
    return XUDB_OK;
}

// The memberships of a USER element with their digest hashes.
HRESULT32 XUDB_ReadMemberships(HRLN_USER_HANDLE a_hSystem, HRLN_XUDB_USER* a_pUser)
{
    HRLN_XB_GROUP hGroup = nullptr;
    HRLN_XB_GROUP_CURSOR* pCursor = nullptr;
    HRESULT32 result = XUDB_OK;
    for (HRESULT32 r = XUDB_XB().FindFirstGroup(a_pUser->ndeElement, &hGroup, &pCursor); !HRLN_IS_ERROR(r) && hGroup != nullptr;
         r = XUDB_XB().FindNextGroup(&hGroup, &pCursor)) {
        MSTR* pmstrName = nullptr;
        XUDB_XB().GetGroupAttribute(hGroup, "NAME", &pmstrName);
        // An edited or restored file gives nobody the system's group, nor a
        // group whose name no path may make.
        const bool bRefused = pmstrName != nullptr && pmstrName->unLength != 0 && XUDB_JudgeName(pmstrName) != XUDB_NAME::FIT &&
                              !XUDB_IsJoinableReserved(pmstrName);
        if (bRefused) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_USERDB, "User %s: membership in reserved or malformed group %.*s ignored\n", a_pUser->strName,
                     static_cast<int>(pmstrName->unLength), pmstrName->strContent);
        }
        if (pmstrName == nullptr || pmstrName->unLength == 0 || bRefused) {
            XUDB_Str().Free(&pmstrName);
            continue;
        }
        result = HRLN_XUDB_CreateGroup(a_hSystem, pmstrName, 0, nullptr);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_XUDB_BuildUserDataBase", result, " Failed: Creating group failed\n");
        }
        uint32_t unSlot = 0;
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_XUDB_AddRealmToUser(a_pUser, pmstrName, &unSlot);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_XUDB_BuildUserDataBase", result, " Failed: Cannot set User Realm.\n");
            }
        }
        static constexpr const char* s_astrA1[][2] = {{"A1", "MD5"}, {"A1-SHA256", "SHA256"}, {"A1-SHA512", "SHA512"}};
        for (const auto& pair : s_astrA1) {
            MSTR* pmstrA1 = nullptr;
            XUDB_XB().GetGroupAttribute(hGroup, pair[0], &pmstrA1);
            if (!HRLN_IS_ERROR(result) && pmstrA1 != nullptr && pmstrA1->unLength > 0) {
                result = HRLN_XUDB_AddA1ToUser(a_pUser, unSlot, pmstrA1, pair[1]);
                if (HRLN_IS_ERROR(result)) {
                    HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_XUDB_BuildUserDataBase", result, " Failed: Cannot set A1 to realm.\n");
                }
            }
            XUDB_Str().Free(&pmstrA1);
        }
        if (!HRLN_IS_ERROR(result)) {
            const HRESULT32 resultSystem = HRLN_XUDB_AddRealmToUser(&HRLN_XUDB_g_aUsers[XUDB_SYSTEM], pmstrName, nullptr);
            result = HRLN_HAS_STATUS(resultSystem, ST_NOT_INITIALIZED) ? XUDB_OK : resultSystem;
        }
        XUDB_Str().Free(&pmstrName);
        if (HRLN_IS_ERROR(result)) {
            break;
        }
    }
    XUDB_XB().FindCloseGroup(&pCursor);
    return result;
}

// A number attribute of a USER element into the record; a missing one leaves 0.
HRESULT32 XUDB_ReadNumber(const HRLN_XUDB_USER* a_pUser, const char* a_strName, uint32_t* a_punValue)
{
    MSTR* pmstrValue = HRLN_XUDB_ReadUserAttribute(a_pUser, a_strName);
    HRESULT32 result = XUDB_OK;
    if (pmstrValue != nullptr) {
        result = XUDB_ToNumber(pmstrValue, a_punValue);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_XUDB_BuildUserDataBase", result, "%s of user %s is no number\n", a_strName,
                            a_pUser->strName);
        }
    }
    XUDB_Str().Free(&pmstrValue);
    return result;
}

// One USER element into a record.
HRESULT32 XUDB_ReadUser(HRLN_USER_HANDLE a_hSystem, HRLN_XB_USER a_hElement, bool a_bFirst)
{
    MSTR* pmstrName = nullptr;
    HRESULT32 result = XUDB_XB().GetAttribute(a_hElement, "NAME", &pmstrName);
    if (HRLN_IS_ERROR(result) || pmstrName == nullptr) {
        XUDB_Str().Free(&pmstrName);
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XUDB_BuildUserDataBase", HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_USERDB) : XUDB_NOT_FOUND,
                     " Failed: Error accessing user database.\n");
    }
    if (pmstrName->unLength == 0) {
        XUDB_Str().Free(&pmstrName);
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_XUDB_BuildUserDataBase", XUDB_NOT_INITIALIZED,
                     "MSTR_Len(pmstrDecoded)==0 was TRUE:\n    User database is corrupted.\n");
    }
    if (a_bFirst && !XUDB_Equals(HRLN_XUDB_ANONYMOUS, pmstrName)) {
        result = XUDB_CreateAnonymousUser();
        if (HRLN_IS_ERROR(result)) {
            XUDB_Str().Free(&pmstrName);
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XUDB_BuildUserDataBase", result, " Failed: Creating ANONYMOUS user failed\n");
        }
    }
    // An edited or restored file names no user as the system does.
    const XUDB_NAME eName = XUDB_JudgeName(pmstrName);
    if ((eName == XUDB_NAME::RESERVED && !XUDB_Equals(HRLN_XUDB_ANONYMOUS, pmstrName)) || eName == XUDB_NAME::MALFORMED) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_USERDB, "User %.*s with a reserved or malformed name ignored\n", static_cast<int>(pmstrName->unLength),
                 pmstrName->strContent);
        XUDB_Str().Free(&pmstrName);
        return XUDB_OK;
    }
    MSTR* pmstrIsRoot = nullptr;
    XUDB_XB().GetAttribute(a_hElement, "IS_ROOT", &pmstrIsRoot);
    HRLN_XUDB_USER* pUser = nullptr;
    result = HRLN_XUDB_GetFreeUserEntry(pmstrName, pmstrIsRoot, &pUser);
    const bool bRoot = XUDB_IsTrue(pmstrIsRoot);
    XUDB_Str().Free(&pmstrIsRoot);
    XUDB_Str().Free(&pmstrName);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_XUDB_BuildUserDataBase", result, " Failed: No free user entry\n");
    }
    pUser->ndeElement = a_hElement;
    pUser->unFlags |= bRoot ? HRLN_XUDB_USER_ROOT : 0;
    MSTR* pmstrValue = HRLN_XUDB_ReadUserAttribute(pUser, "PASSWORD");
    if (pmstrValue != nullptr && pmstrValue->unLength > 0 && HRLN_XUDB_IsAnonymousUserEntry(pUser)) {
        XUDB_Str().Free(&pmstrValue);
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_XUDB_BuildUserDataBase", XUDB_MALFORMED,
                     "HRLN_XUDB_IsAnonymousUserEntry( pUserEntry ) was TRUE:\n    Anonymous user must not have a password.\n");
    }
    if (pmstrValue != nullptr) {
        XUDB_CopyName(pUser->strPassword, sizeof(pUser->strPassword), pmstrValue);
        XUDB_Mem().SecureMemset(pmstrValue->strContent, 0, pmstrValue->unLength);
    }
    XUDB_Str().Free(&pmstrValue);
    pmstrValue = HRLN_XUDB_ReadUserAttribute(pUser, "Q5HASH");
    XUDB_CopyName(pUser->strQ5Hash, sizeof(pUser->strQ5Hash), pmstrValue != nullptr ? HRLN_STRARG(pmstrValue) : HRLN_STRARG(""));
    XUDB_Str().Free(&pmstrValue);
    pmstrValue = HRLN_XUDB_ReadUserAttribute(pUser, "HASHED_A1");
    pUser->unFlags |= pmstrValue != nullptr ? HRLN_XUDB_USER_HASHED_A1 : 0;
    if (pmstrValue == nullptr) {
        pmstrValue = HRLN_XUDB_ReadUserAttribute(pUser, "HASHED_PASSWORD");
    }
    if (pmstrValue != nullptr) {
        result = HRLN_XUDB_LoadPassword(pmstrValue, pUser);
        XUDB_Str().Free(&pmstrValue);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_XUDB_BuildUserDataBase", result, " Failed: Loading password failed\n");
        }
    }
    result = XUDB_ReadMemberships(a_hSystem, pUser);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_XUDB_LoadAgingConfig(pUser);
    result = XUDB_ReadNumber(pUser, "INACTIVITY_TIMEOUT", &pUser->unInactivityTimeout);
    if (!HRLN_IS_ERROR(result)) {
        result = XUDB_ReadNumber(pUser, "GLOBAL_TIMEOUT", &pUser->unGlobalTimeout);
    }
    pmstrValue = HRLN_XUDB_ReadUserAttribute(pUser, "HIDDEN");
    pUser->unFlags |= XUDB_IsTrue(pmstrValue) ? HRLN_XUDB_USER_HIDDEN : 0;
    XUDB_Str().Free(&pmstrValue);
    return result;
}

HRESULT32 HRLN_XUDB_BuildUserDataBase()
{
    XUDB_RightsMoved();
    const HRLN_USER_HANDLE hSystem = HRLN_XUDB_SystemHandle();
    HRESULT32 result = XUDB_PrepareSystemUser(hSystem);
    HRLN_XB_USER hElement = nullptr;
    uintptr_t unCursor = 0;
    if (!HRLN_IS_ERROR(result)) {
        XUDB_XB().FindFirstUser(HRLN_XUDB_g_hDB, &hElement, &unCursor);
        if (hElement == nullptr) {
            result = XUDB_CreateAnonymousUser();
        }
    }
    for (uint32_t unCount = 0; !HRLN_IS_ERROR(result) && hElement != nullptr; ++unCount) {
        if (unCount >= HRLN_XUDB_REAL_MAX_USER_ENTRIES) {
            result = XUDB_NO_FREE_SLOT;
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, "unUserCount >= HRLN_XUDB_REAL_MAX_USER_ENTRIES was TRUE:\n    No more Users allowed.\n");
            break;
        }
        result = XUDB_ReadUser(hSystem, hElement, unCount == 0);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Error parsing user Database.\n");
            break;
        }
        XUDB_XB().FindNextUser(&hElement, &unCursor);
    }
    XUDB_XB().FindCloseUser(&unCursor);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_BuildGroupMapping(HRLN_XUDB_g_hDB);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Error building user database group mapping.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_Privileges_Init(HRLN_XUDB_g_hDB);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Error initializing privileges.\n");
        }
    }
    HRLN_XUDB_g_aUsers[XUDB_SYSTEM].strName[0] = '\0';
    return result;
}

// Set by the first clear since the module was loaded.
bool s_bTablesUsed = false;

// Empties the three tables (sessions keep their generations). Until their
// first clear they are still the loader's zero fill and are not even read.
void XUDB_ClearTables()
{
    if (!s_bTablesUsed) {
        s_bTablesUsed = true;
        return;
    }
    for (HRLN_XUDB_USER& user : HRLN_XUDB_g_aUsers) {
        HRLN_XUDB_FreeUserRecord(&user);
    }
    for (HRLN_XUDB_GROUP& group : HRLN_XUDB_g_aGroups) {
        HRLN_XUDB_ClearGroup(&group);
    }
    for (HRLN_XUDB_SESSION& session : HRLN_XUDB_g_aSessions) {
        HRLN_XUDB_ClearSession(&session);
    }
    for (HRLN_XUDB_EXT_GROUP& entry : HRLN_XUDB_g_aGroupMapEntries) {
        entry = HRLN_XUDB_EXT_GROUP{};
    }
}

}  // namespace

// ---- loading ----------------------------------------------------------------------------------------

HRESULT32 HRLN_XUDB_InitUserDataBase(bool a_bReload)
{
    XUDB_GUARD_RUNNING();
    HRLN_XUDB_g_bSuspendWrite = false;
    if (a_bReload) {
        // Sessions first: releasing one may delete a temporary user in the document.
        HRLN_XUDB_ReleaseAllSessions();
        HRLN_XUDB_ReleaseUserTable();
    }
    XUDB_ClearTables();
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_ReadUserDataBase(HRLN_STRARG a_mstrFileName)
{
    if (HRLN_g_pMCB == nullptr) {
        return XUDB_NOT_INITIALIZED;
    }
    XUDB_GUARD_RUNNING();
    HRESULT32 result = XUDB_OK;
    if (HRLN_XUDB_g_hDB == nullptr) {
        result = HRLN_RETAG(XUDB_XB().OpenDB(HRLN_XUDB_g_pmstrApplicationName,
                                             MSTR_Len(a_mstrFileName) > 0 ? a_mstrFileName : HRLN_STRARG(HRLN_XUDB_DB_FILE),
                                             &HRLN_XUDB_g_hDB),
                            MODULE_USERDB);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Opening database failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_BuildUserDataBase();
    }
    if (HRLN_IS_ERROR(result)) {
        // Nothing may point into the document the release closes.
        HRLN_XUDB_ReleaseUserTable();
        XUDB_ClearTables();
        return result;
    }
    HRLN_XUDB_g_bChanged = false;
    // The protected groups hold for every database read, a reload included.
    HRLN_XUDB_BuildProtectedList();
    return XUDB_OK;
}

void HRLN_XUDB_ReleaseUserTable()
{
    if (HRLN_XUDB_g_hDB != nullptr && HRLN_XUDB_g_pXB != nullptr) {
        XUDB_XB().CloseDB(&HRLN_XUDB_g_hDB);
    }
    HRLN_XUDB_g_hDB = nullptr;
    XUDB_Mem().Delete(reinterpret_cast<void**>(&HRLN_XUDB_g_Settings.amstrProtected));
    HRLN_XUDB_g_Settings.unProtected = 0;
    for (HRLN_XUDB_USER& user : HRLN_XUDB_g_aUsers) {
        HRLN_XUDB_FreeExternalLinks(&user);
        HRLN_PHC_Free(&user.tPassword);
        if (user.ndeElement != nullptr) {  // unused records stay unwritten
            user.ndeElement = nullptr;
        }
    }
    HRLN_XUDB_FreeAllPrivileges();
}

void HRLN_XUDB_FreeUserRecord(HRLN_XUDB_USER* a_pUser)
{
    // A record never filled stays unwritten and its hashes unread: the tables'
    // unused pages keep no memory behind them.
    if (HRLN_MEM_IsZero(a_pUser, sizeof(*a_pUser))) {
        return;
    }
    HRLN_XUDB_FreeExternalLinks(a_pUser);
    HRLN_PHC_Free(&a_pUser->tPassword);
    XUDB_Mem().SecureMemset(a_pUser->strPassword, 0, sizeof(a_pUser->strPassword));
    std::memset(a_pUser, 0, sizeof(*a_pUser));
    std::memset(XUDB_A1(a_pUser), 0, sizeof(XUDB_A1(a_pUser)));
}

HRESULT32 HRLN_XUDB_GetFreeUserEntry(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrIsRoot, HRLN_XUDB_USER** a_ppUser)
{
    *a_ppUser = nullptr;
    const bool bAnonymous = XUDB_Equals(HRLN_XUDB_ANONYMOUS, a_mstrUserName);
    HRLN_XUDB_USER* pUser = nullptr;
    if (!a_mstrIsRoot.IsMissing() && XUDB_EqualsNoCase(a_mstrIsRoot, "true")) {
        if (HRLN_XUDB_g_aUsers[XUDB_ROOT].strName[0] != '\0') {
            HRLN_FAIL(HRLN_LVL_WARNING, XUDB_NO_MEMORY, "*pUserEntry->strName != '\\0' was TRUE:\n    Root user already set!\n");
        }
        pUser = &HRLN_XUDB_g_aUsers[bAnonymous ? XUDB_ANONYMOUS : XUDB_ROOT];
    } else if (bAnonymous) {
        pUser = &HRLN_XUDB_g_aUsers[XUDB_ANONYMOUS];
    } else {
        for (uint32_t i = XUDB_FIRST_ORDINARY; i < HRLN_XUDB_REAL_MAX_USER_ENTRIES && pUser == nullptr; ++i) {
            pUser = HRLN_XUDB_g_aUsers[i].strName[0] == '\0' ? &HRLN_XUDB_g_aUsers[i] : nullptr;
        }
        if (pUser == nullptr) {
            return HRLN_XUDB_TABLE_FULL;
        }
    }
    HRLN_XUDB_FreeUserRecord(pUser);
    XUDB_CopyName(pUser->strName, sizeof(pUser->strName), a_mstrUserName);
    *a_ppUser = pUser;
    return XUDB_OK;
}

// ---- look-ups ------------------------------------------------------------------------------------------

HRESULT32 HRLN_XUDB_GetUserIndex(HRLN_STRARG a_mstrUserName, uint32_t* a_punIndex)
{
    *a_punIndex = 0;
    XUDB_GUARD_RUNNING();
    for (uint32_t i = 0; i < HRLN_XUDB_REAL_MAX_USER_ENTRIES; ++i) {
        if (XUDB_Equals(HRLN_XUDB_g_aUsers[i].strName, a_mstrUserName)) {
            *a_punIndex = i;
            return XUDB_OK;
        }
    }
    return XUDB_NOT_FOUND;
}

HRESULT32 HRLN_XUDB_GetUserEntry(HRLN_STRARG a_mstrUserName, HRLN_XUDB_USER** a_ppUser)
{
    *a_ppUser = nullptr;
    uint32_t unIndex = 0;
    const HRESULT32 result = HRLN_XUDB_GetUserIndex(a_mstrUserName, &unIndex);
    if (!HRLN_IS_ERROR(result)) {
        *a_ppUser = &HRLN_XUDB_g_aUsers[unIndex];
    }
    return result;
}

HRESULT32 HRLN_XUDB_UserOfNameOrHandle(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_XUDB_USER** a_ppUser)
{
    *a_ppUser = nullptr;
    if (MSTR_Len(a_mstrUserName) > 0) {
        return HRLN_XUDB_GetUserEntry(a_mstrUserName, a_ppUser);
    }
    if (a_hUserHandle == 0) {
        *a_ppUser = &HRLN_XUDB_g_aUsers[XUDB_ANONYMOUS];
        return XUDB_OK;
    }
    return HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, a_ppUser);
}

bool HRLN_XUDB_IsRootUserEntry(const HRLN_XUDB_USER* a_pUser)
{
    if (a_pUser == nullptr) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_USERDB, " Null Parameter: a_pUserEntry\n");
        return false;
    }
    return a_pUser == &HRLN_XUDB_g_aUsers[XUDB_ROOT];
}

bool HRLN_XUDB_IsRootUserName(HRLN_STRARG a_mstrUserName)
{
    const char* strRoot = HRLN_XUDB_g_aUsers[XUDB_ROOT].strName;
    return strRoot[0] != '\0' && XUDB_Equals(strRoot, a_mstrUserName);
}

HRESULT32 HRLN_XUDB_GetUserName(HRLN_USER_HANDLE a_hUserHandle, MSTR* a_pmstrName, uintptr_t /*a_unReserved*/)
{
    XUDB_GUARD_PTR(a_pmstrName);
    *a_pmstrName = MSTR_View(HRLN_XUDB_ANONYMOUS);
    XUDB_GUARD_RUNNING();
    // The null handle is Anonymous's, which has no name to give.
    uint32_t unUserIndex = 0;
    if (HRLN_IS_ERROR(HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, nullptr, &unUserIndex))) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_AUTHENTICATED, "Given user handle is invalid.\n");
    }
    if (unUserIndex == XUDB_SYSTEM) {
        *a_pmstrName = MSTR_View(HRLN_XUDB_SYSTEM_NAME);
        return XUDB_OK;
    }
    const HRLN_XUDB_USER& user = HRLN_XUDB_g_aUsers[unUserIndex];
    if (HRLN_XUDB_IsAnonymousUserEntry(&user)) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_AUTHENTICATED,
                  "HRLN_XUDB_IsAnonymousUserEntry(pUserEntry) was TRUE:\n    Given user handle is anonymous.\n");
    }
    if (user.strName[0] == '\0') {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_AUTHENTICATED, "Given user handle is invalid (user deleted).\n");
    }
    *a_pmstrName = MSTR_View(user.strName);
    return XUDB_OK;
}

// ---- counts and enumerations -------------------------------------------------------------------------

uint32_t HRLN_XUDB_ExistUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName)
{
    uint32_t unIndex = 0;
    if (!HRLN_IS_ERROR(HRLN_XUDB_GetUserIndex(a_mstrUserName, &unIndex)) && unIndex != XUDB_ANONYMOUS &&
        !HRLN_IS_ERROR(HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, nullptr, HRLN_XUDB_ACCESS_READ))) {
        return 1;
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_USERDB, " Failed: Cannot find user name in user database.\n");
    return 0;
}

uint32_t HRLN_XUDB_UserEntryCount()
{
    uint32_t unCount = 0;
    for (const HRLN_XUDB_USER& user : HRLN_XUDB_g_aUsers) {
        unCount += user.strName[0] != '\0' ? 1 : 0;
    }
    return unCount;
}

HRESULT32 HRLN_XUDB_ActiveUserCount(uint32_t* a_punUserCount)
{
    XUDB_GUARD_PTR(a_punUserCount);
    *a_punUserCount = 0;
    XUDB_GUARD_RUNNING();
    HRLN_XUDB_SweepHandles();
    for (const HRLN_XUDB_SESSION& session : HRLN_XUDB_g_aSessions) {
        *a_punUserCount += session.unRefCount > 0 && session.unUserIndex != XUDB_SYSTEM ? 1 : 0;
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_GetActiveSessions(HRLN_STRARG a_mstrUserName, uint32_t* a_punActiveSessions)
{
    XUDB_GUARD_PTR(a_punActiveSessions);
    XUDB_GUARD_PTR(a_mstrUserName);
    *a_punActiveSessions = 0;
    uint32_t unIndex = 0;
    const HRESULT32 result = HRLN_XUDB_GetUserIndex(a_mstrUserName, &unIndex);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: User name not found.\n");
    }
    HRLN_XUDB_SweepHandles();
    for (const HRLN_XUDB_SESSION& session : HRLN_XUDB_g_aSessions) {
        *a_punActiveSessions += session.unRefCount > 0 && session.unUserIndex == unIndex ? 1 : 0;
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_EnumUserNames(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_bLoggedInOnly, HRLN_XUDB_ENUM** a_ppEnum)
{
    XUDB_GUARD_PTR(a_ppEnum);
    *a_ppEnum = nullptr;
    const HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, nullptr, nullptr, HRLN_XUDB_ACCESS_ADMIN);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Insufficient user rights.\n");
    }
    auto* pEnum = static_cast<HRLN_XUDB_ENUM*>(XUDB_Mem().NewZeroed(sizeof(HRLN_XUDB_ENUM)));
    if (pEnum == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_USERDB, "pEnum");
    }
    pEnum->bLoggedInOnly = a_bLoggedInOnly;
    *a_ppEnum = pEnum;
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_NextUserName(HRLN_XUDB_ENUM* a_pEnum, MSTR** a_ppmstrName)
{
    XUDB_GUARD_PTR(a_ppmstrName);
    *a_ppmstrName = nullptr;
    XUDB_GUARD_PTR(a_pEnum);
    for (uint32_t i = a_pEnum->unNext; i < HRLN_XUDB_REAL_MAX_USER_ENTRIES; ++i) {
        const HRLN_XUDB_USER& user = HRLN_XUDB_g_aUsers[i];
        if (user.strName[0] == '\0' || (user.unFlags & HRLN_XUDB_USER_HIDDEN) != 0) {
            continue;
        }
        bool bLoggedIn = a_pEnum->bLoggedInOnly == 0;
        for (const HRLN_XUDB_SESSION& session : HRLN_XUDB_g_aSessions) {
            bLoggedIn = bLoggedIn || (session.unRefCount > 0 && session.unUserIndex == i);
        }
        if (!bLoggedIn) {
            continue;
        }
        a_pEnum->unNext = i + 1;
        return HRLN_RETAG(XUDB_Str().Copy(user.strName, a_ppmstrName), MODULE_USERDB);
    }
    a_pEnum->unNext = HRLN_XUDB_REAL_MAX_USER_ENTRIES;
    return XUDB_IGNORED;
}

HRESULT32 HRLN_XUDB_EnumClose(HRLN_XUDB_ENUM** a_ppEnum)
{
    XUDB_GUARD_PTR(a_ppEnum);
    XUDB_Mem().Delete(reinterpret_cast<void**>(a_ppEnum));
    return XUDB_OK;
}

// ---- user attributes -----------------------------------------------------------------------------------

MSTR* HRLN_XUDB_ReadUserAttribute(const HRLN_XUDB_USER* a_pUser, const char* a_strName)
{
    MSTR* pmstrValue = nullptr;
    if (a_pUser->ndeElement != nullptr) {
        XUDB_XB().GetAttribute(a_pUser->ndeElement, a_strName, &pmstrValue);
    }
    return pmstrValue;
}

HRESULT32 HRLN_XUDB_StoreUserAttribute(HRLN_XUDB_USER* a_pUser, const char* a_strName, HRLN_STRARG a_mstrValue)
{
    if (a_pUser->ndeElement == nullptr) {
        return XUDB_IGNORED;
    }
    const HRESULT32 result = HRLN_RETAG(XUDB_XB().SetAttribute(a_pUser->ndeElement, a_strName, a_mstrValue), MODULE_USERDB);
    if (!HRLN_IS_ERROR(result)) {
        XUDB_MarkChanged();
    }
    return result;
}

HRESULT32 HRLN_XUDB_ReadableUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, const char* a_strCaller,
                                 HRLN_XUDB_USER** a_ppUser)
{
    *a_ppUser = nullptr;
    HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, nullptr, HRLN_XUDB_ACCESS_READ);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, a_strCaller, result, " Failed: Insufficient user rights.\n");
    }
    result = HRLN_XUDB_UserOfNameOrHandle(a_hUserHandle, a_mstrUserName, a_ppUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, result, " Failed: Cannot find user name in user database.\n");
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_GetUserAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrAttribute,
                                     MSTR** a_ppmstrValue, uint32_t* a_pbFreeValue)
{
    XUDB_GUARD_PTR(a_ppmstrValue);
    XUDB_GUARD_PTR(a_pbFreeValue);
    *a_ppmstrValue = nullptr;
    *a_pbFreeValue = 0;
    XUDB_GUARD_PTR(a_mstrAttribute);
    XUDB_GUARD_RUNNING();
    HRLN_XUDB_USER* pUser = nullptr;
    HRESULT32 result = HRLN_XUDB_ReadableUser(a_hUserHandle, a_mstrUserName, __func__, &pUser);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (pUser->ndeElement == nullptr) {
        return XUDB_NOT_FOUND;  // a user in memory only has no attributes
    }
    result = HRLN_RETAG(XUDB_XB().GetAttribute(pUser->ndeElement, a_mstrAttribute, a_ppmstrValue), MODULE_USERDB);
    *a_pbFreeValue = *a_ppmstrValue != nullptr ? 1 : 0;
    return result;
}

HRESULT32 HRLN_XUDB_SetUserAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrAttribute,
                                     HRLN_STRARG a_mstrValue)
{
    XUDB_GUARD_PTR(a_mstrAttribute);
    XUDB_GUARD_RUNNING();
    if (XUDB_IsOneOf(a_mstrAttribute, XUDB_SYSTEM_ATTRIBUTES) && HRLN_XUDB_IsSystemUser(a_hUserHandle) == 0) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_FORBIDDEN, "Attribute %.*s is set by its own operations only\n",
                  static_cast<int>(MSTR_Len(a_mstrAttribute)), MSTR_Raw(a_mstrAttribute));
    }
    const int32_t nKind = XUDB_IsOneOf(a_mstrAttribute, XUDB_POLICY_ATTRIBUTES) ? HRLN_XUDB_ACCESS_DELETE : HRLN_XUDB_ACCESS_MODIFY;
    HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, nullptr, nKind);
    if (!HRLN_IS_ERROR(result) && XUDB_IsLimit(a_mstrAttribute)) {
        result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, nullptr, HRLN_XUDB_ACCESS_ADMIN);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
    }
    HRLN_XUDB_USER* pUser = nullptr;
    result = HRLN_XUDB_UserOfNameOrHandle(a_hUserHandle, a_mstrUserName, &pUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Cannot find user name in user database.\n");
    }
    if (XUDB_Equals("NAME", a_mstrAttribute)) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_IMPLEMENTED, "User names need to be set using SetUserName()!\n");
    }
    HRLN_XUDB_CHANGE_ATTRIBUTE_EVENT record = {a_hUserHandle, MSTR_View(pUser->strName), XUDB_View(a_mstrAttribute),
                                               XUDB_View(a_mstrValue), XUDB_OK};
    result = HRLN_XUDB_RaiseHook(HRLN_XUDB_HOOK_CHANGE_USER_ATTRIBUTE, &record, &record.hrResult);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: User attribute change blocked by hook\n");
    }
    if (pUser->ndeElement != nullptr) {
        result = HRLN_RETAG(XUDB_XB().SetAttribute(pUser->ndeElement, a_mstrAttribute, a_mstrValue), MODULE_USERDB);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Setting user attribute failed\n");
        }
        XUDB_MarkChanged();
    }
    if (XUDB_Equals("INACTIVITY_TIMEOUT", a_mstrAttribute) || XUDB_Equals("GLOBAL_TIMEOUT", a_mstrAttribute)) {
        uint32_t unValue = 0;
        result = a_mstrValue.IsMissing() ? XUDB_OK : XUDB_ToNumber(a_mstrValue, &unValue);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, "%.*s is no number\n", static_cast<int>(MSTR_Len(a_mstrAttribute)), MSTR_Raw(a_mstrAttribute));
        }
        (XUDB_Equals("INACTIVITY_TIMEOUT", a_mstrAttribute) ? pUser->unInactivityTimeout : pUser->unGlobalTimeout) = unValue;
        // "inactivity" (seconds, what the user interfaces show) follows the
        // time-out that holds, so that no answer shows two values.
        if (XUDB_Equals("INACTIVITY_TIMEOUT", a_mstrAttribute) && pUser->ndeElement != nullptr) {
            char achSeconds[16];
            std::snprintf(achSeconds, sizeof(achSeconds), "%u", unValue / 1000 + (unValue % 1000 != 0 ? 1 : 0));
            XUDB_XB().SetAttribute(pUser->ndeElement, "inactivity", achSeconds);
        }
    } else if (XUDB_Equals("HIDDEN", a_mstrAttribute)) {
        pUser->unFlags = (pUser->unFlags & ~HRLN_XUDB_USER_HIDDEN) |
                         (!a_mstrValue.IsMissing() && XUDB_EqualsNoCase(a_mstrValue, "true") ? HRLN_XUDB_USER_HIDDEN : 0);
    } else if (XUDB_Equals("Q5HASH", a_mstrAttribute)) {
        XUDB_CopyName(pUser->strQ5Hash, sizeof(pUser->strQ5Hash), a_mstrValue.IsMissing() ? HRLN_STRARG("") : a_mstrValue);
    }
    HRLN_XUDB_UpdateAgingConfig(pUser, a_mstrAttribute, a_mstrValue);
    if (XUDB_Equals("PW_HISTORY_LEN", a_mstrAttribute)) {
        HRLN_XUDB_UpdatePasswordHistoryConfig(pUser, a_mstrValue);
    }
    result = HRLN_XUDB_WriteUserDataBase(nullptr, false);
    // A deactivated user may not log in: he keeps no session either (his own
    // one too, when he deactivated himself).
    if (XUDB_Equals("DEACTIVATED", a_mstrAttribute) && !a_mstrValue.IsMissing() &&
        HRLN_XUDB_IsDeactivatedValue(MSTR_Raw(a_mstrValue), MSTR_Len(a_mstrValue))) {
        HRLN_XUDB_EndUserSessions(XUDB_IndexOf(pUser), 0, "deactivated");
    }
    return result;
}

bool HRLN_XUDB_IsDeactivatedValue(const char* a_strValue, uint32_t a_unLength)
{
    const MSTR value = MSTR_View(a_strValue, a_unLength);
    return a_strValue != nullptr && XUDB_EqualsNoCase(&value, "true");
}

HRESULT32 HRLN_XUDB_GetNextUserAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, MSTR** a_ppmstrName,
                                         MSTR** a_ppmstrValue, HRLN_XB_ATTR_CURSOR* a_phCursor)
{
    XUDB_GUARD_PTR(a_ppmstrName);
    XUDB_GUARD_PTR(a_ppmstrValue);
    XUDB_GUARD_PTR(a_phCursor);
    *a_ppmstrName = nullptr;
    *a_ppmstrValue = nullptr;
    XUDB_GUARD_RUNNING();
    HRLN_XUDB_USER* pUser = nullptr;
    HRESULT32 result = HRLN_XUDB_ReadableUser(a_hUserHandle, a_mstrUserName, __func__, &pUser);
    if (!HRLN_IS_ERROR(result)) {
        result = *a_phCursor == nullptr ? XUDB_XB().FindFirstAttribute(pUser->ndeElement, a_ppmstrName, a_ppmstrValue, a_phCursor)
                                        : XUDB_XB().FindNextAttribute(a_ppmstrName, a_ppmstrValue, a_phCursor);
        result = HRLN_RETAG(result, MODULE_USERDB);
    }
    if (HRLN_IS_ERROR(result)) {
        XUDB_XB().FindCloseAttribute(a_phCursor);
        *a_phCursor = nullptr;
    }
    return result;
}

// ---- global attributes --------------------------------------------------------------------------------

namespace {

// Position of a global-attribute enumeration: the settings rows first, then the root's attributes.
struct XUDB_GLOBAL_CURSOR {
    uint32_t unRow;
    bool bRootStarted;
    HRLN_XB_ATTR_CURSOR hAttribute;
};

HRESULT32 XUDB_NextRootAttribute(XUDB_GLOBAL_CURSOR* a_pCursor, MSTR** a_ppmstrName, MSTR** a_ppmstrValue)
{
    for (;;) {
        HRESULT32 result = a_pCursor->bRootStarted
                               ? XUDB_XB().FindNextAttribute(a_ppmstrName, a_ppmstrValue, &a_pCursor->hAttribute)
                               : XUDB_XB().FindFirstGlobalAttribute(HRLN_XUDB_g_hDB, a_ppmstrName, a_ppmstrValue, &a_pCursor->hAttribute);
        a_pCursor->bRootStarted = true;
        if (HRLN_IS_ERROR(result)) {
            return HRLN_RETAG(result, MODULE_USERDB);
        }
        if (HRLN_XUDB_FindSetting(*a_ppmstrName) == nullptr) {
            return XUDB_OK;
        }
        XUDB_Str().Free(a_ppmstrName);
        XUDB_Str().Free(a_ppmstrValue);
    }
}

}  // namespace

HRESULT32 HRLN_XUDB_GetNextGlobalAttribute(HRLN_USER_HANDLE a_hUserHandle, MSTR** a_ppmstrName, MSTR** a_ppmstrValue, void** a_ppCursor)
{
    XUDB_GUARD_PTR(a_ppmstrName);
    XUDB_GUARD_PTR(a_ppmstrValue);
    XUDB_GUARD_PTR(a_ppCursor);
    *a_ppmstrName = nullptr;
    *a_ppmstrValue = nullptr;
    XUDB_GUARD_RUNNING();
    auto* pCursor = static_cast<XUDB_GLOBAL_CURSOR*>(*a_ppCursor);
    if (pCursor == nullptr) {
        const HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, nullptr, nullptr, HRLN_XUDB_ACCESS_ADMIN);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
        }
        pCursor = static_cast<XUDB_GLOBAL_CURSOR*>(XUDB_Mem().NewZeroed(sizeof(XUDB_GLOBAL_CURSOR)));
        if (pCursor == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_USERDB, "pCursor");
        }
        *a_ppCursor = pCursor;
    }
    HRESULT32 result = XUDB_OK;
    if (pCursor->unRow < std::size(HRLN_XUDB_g_aSettings)) {
        const char* strKey = HRLN_XUDB_g_aSettings[pCursor->unRow++].strKey;
        uint32_t bFound = 0;
        result = HRLN_XUDB_GetGlobalAttribute(a_hUserHandle, strKey, a_ppmstrValue, &bFound);
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_RETAG(XUDB_Str().Copy(strKey, a_ppmstrName), MODULE_USERDB);
        }
    } else {
        result = XUDB_NextRootAttribute(pCursor, a_ppmstrName, a_ppmstrValue);
    }
    if (HRLN_IS_ERROR(result)) {
        XUDB_Str().Free(a_ppmstrName);
        XUDB_Str().Free(a_ppmstrValue);
        XUDB_Mem().Delete(a_ppCursor);
    }
    return result;
}

HRESULT32 HRLN_XUDB_internal_SetGlobalAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue)
{
    XUDB_GUARD_PTR(a_mstrName);
    XUDB_GUARD_RUNNING();
    HRLN_XUDB_CHANGE_ATTRIBUTE_EVENT record = {a_hUserHandle, MSTR_NULL_STRING(), XUDB_View(a_mstrName), XUDB_View(a_mstrValue),
                                               XUDB_OK};
    HRESULT32 result = HRLN_XUDB_RaiseHook(HRLN_XUDB_HOOK_CHANGE_USER_ATTRIBUTE, &record, &record.hrResult);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Global attribute change blocked by hook\n");
    }
    result = HRLN_RETAG(XUDB_XB().SetGlobalAttribute(HRLN_XUDB_g_hDB, a_mstrName, a_mstrValue), MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Writing global attribute to DB failed\n");
    }
    XUDB_MarkChanged();
    return HRLN_XUDB_WriteUserDataBase(nullptr, false);
}
