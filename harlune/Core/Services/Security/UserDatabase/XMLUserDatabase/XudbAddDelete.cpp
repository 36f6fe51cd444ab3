// Adding and deleting users, and adding and removing their group memberships.
#include <cstring>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

HRESULT32 XUDB_InvalidInput(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, const char* a_strReason)
{
    HRLN_XUDB_Event(a_hUserHandle, a_mstrUserName, HRLN_XUDB_EVENT_INVALID_REQUEST, 2);
    HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_XUDB_AddUser", XUDB_INVALID_INPUT, "%s", a_strReason);
}

// The tests of AddUser before anything is made.
HRESULT32 XUDB_CheckNewUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword, uint32_t a_unFlags)
{
    const bool bReadyOrUnchecked = (a_unFlags & (HRLN_XUDB_USER_SKIP_POLICY | HRLN_XUDB_USER_READY_HASH)) != 0;
    if (MSTR_Len(a_mstrUserName) > HRLN_XUDB_MAX_PASSWORD) {
        return XUDB_InvalidInput(a_hUserHandle, a_mstrUserName, "Username too long\n");
    }
    if (MSTR_Len(a_mstrUserName) != 0 && XUDB_JudgeName(a_mstrUserName) != XUDB_NAME::FIT) {
        return XUDB_InvalidInput(a_hUserHandle, a_mstrUserName, "Username reserved or with a character names may not hold\n");
    }
    if ((a_unFlags & HRLN_XUDB_USER_READY_HASH) == 0 && MSTR_Len(a_mstrPassword) > HRLN_XUDB_MAX_PASSWORD) {
        return XUDB_InvalidInput(a_hUserHandle, a_mstrUserName, "Password too long\n");
    }
    if ((a_unFlags & HRLN_XUDB_USER_READY_HASH) == 0 && HRLN_XUDB_HasControl(a_mstrPassword)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XUDB_AddUser", XUDB_POLICY, "A password may not hold a control character\n");
    }
    if (HRLN_XUDB_IsSystemUser(a_hUserHandle) == 0) {
        const HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, nullptr, HRLN_XUDB_ACCESS_DELETE);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_XUDB_AddUser", result, " Failed: Insufficient user rights.\n");
        }
        if (MSTR_Len(a_mstrUserName) == 0) {
            return XUDB_InvalidInput(a_hUserHandle, a_mstrUserName, "Empty username\n");
        }
        if (!bReadyOrUnchecked && MSTR_Len(a_mstrPassword) == 0) {
            return XUDB_InvalidInput(a_hUserHandle, a_mstrUserName, "Empty password\n");
        }
    }
    uint32_t unIndex = 0;
    if (!HRLN_IS_ERROR(HRLN_XUDB_GetUserIndex(a_mstrUserName, &unIndex))) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XUDB_AddUser", XUDB_CREDENTIALS, "User %.*s already in user database\n",
                     static_cast<int>(MSTR_Len(a_mstrUserName)), MSTR_Raw(a_mstrUserName));
    }
    if (!bReadyOrUnchecked) {
        const HRESULT32 result = HRLN_XUDB_ApplyPolicy(nullptr, a_mstrPassword);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XUDB_AddUser", result, " Failed: Password check failed\n");
        }
    }
    return XUDB_OK;
}

// The steps of AddUser after the record is taken; a failure removes the user again.
HRESULT32 XUDB_CompleteNewUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrPassword, uint32_t a_unFlags)
{
    char strName[HRLN_MAX_NAME_LEN];
    std::memcpy(strName, a_pUser->strName, sizeof(strName));
    HRESULT32 result = HRLN_RETAG(XUDB_XB().AddUser(HRLN_XUDB_g_hDB, strName, &a_pUser->ndeElement), MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_XUDB_AddUser", result, " Failed: Adding user to DB failed\n");
    }
    XUDB_MarkChanged();
    // "User" is made when it is missing: every added user is a real user. The
    // built-in groups are the system's to give, whoever adds the user.
    const HRLN_STRARG aGroups[] = {HRLN_XUDB_REALM_HARLUNE, HRLN_XUDB_REALM_REAL_USERS};
    HRLN_XUDB_AddGroups(HRLN_XUDB_SystemHandle(), strName, 2, aGroups, HRLN_XUDB_REALM_NO_WRITE | HRLN_XUDB_REALM_CREATE);
    if ((a_unFlags & HRLN_XUDB_USER_READY_HASH) == 0) {
        result = HRLN_XUDB_ChangePassword(a_hUserHandle, nullptr, strName, nullptr, a_mstrPassword);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_XUDB_AddUser", result, " Failed: Setting password failed\n");
        }
    } else {
        result = HRLN_XUDB_SetHashedPasswordString(a_hUserHandle, strName, a_mstrPassword);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_XUDB_AddUser", result, " Failed: Setting hashed password failed\n");
        }
    }
    const struct {
        uint32_t unFlag;
        const char* strAttribute;
    } aMarks[] = {{HRLN_XUDB_USER_MUST_CHANGE, "MUST_CHANGE_PASSWORD"}, {HRLN_XUDB_USER_ROOT, "IS_ROOT"}, {HRLN_XUDB_USER_HIDDEN, "HIDDEN"}};
    for (const auto& mark : aMarks) {
        if ((a_unFlags & mark.unFlag) != 0) {
            HRLN_XUDB_StoreUserAttribute(a_pUser, mark.strAttribute, "true");
        }
    }
    HRLN_XUDB_WriteUserDataBase(nullptr, false);
    return result;
}

// Removes the memberships in the names from the user's element (or, for a
// user in memory only, from its slots) and rebuilds the slots.
HRESULT32 XUDB_RemoveMemberships(HRLN_XUDB_USER* a_pUser, const char (*a_astrGroups)[HRLN_MAX_NAME_LEN], uint32_t a_unGroups)
{
    XUDB_RightsMoved();
    if (a_pUser->ndeElement == nullptr) {
        for (uint32_t g = 0; g < a_unGroups; ++g) {
            uint32_t unTo = 0;
            for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS; ++s) {
                HRLN_XUDB_GROUP* pGroup = a_pUser->apRealms[s];
                a_pUser->apRealms[s] = nullptr;
                if (pGroup != nullptr && !XUDB_Equals(pGroup->strName, a_astrGroups[g])) {
                    a_pUser->apRealms[unTo++] = pGroup;
                }
            }
        }
        return XUDB_OK;
    }
    HRESULT32 result = XUDB_OK;
    for (uint32_t g = 0; g < a_unGroups; ++g) {
        const HRESULT32 r = HRLN_RETAG(XUDB_XB().DeleteGroup(a_pUser->ndeElement, a_astrGroups[g]), MODULE_USERDB);
        result = HRLN_IS_ERROR(r) ? r : result;
    }
    XUDB_MarkChanged();
    const HRESULT32 resultRebuild = HRLN_XUDB_RebuildUserRealms(a_pUser);
    const HRESULT32 resultWrite = HRLN_XUDB_WriteUserDataBase(nullptr, false);
    if (HRLN_IS_ERROR(resultRebuild)) {
        return resultRebuild;
    }
    return HRLN_IS_ERROR(result) ? result : resultWrite;
}

}  // namespace

HRESULT32 HRLN_XUDB_AddUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword, uint32_t a_unFlags)
{
    XUDB_GUARD_RUNNING();
    HRESULT32 result = XUDB_CheckNewUser(a_hUserHandle, a_mstrUserName, a_mstrPassword, a_unFlags);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_XUDB_CREATE_USER_EVENT record = {a_hUserHandle, XUDB_View(a_mstrUserName), XUDB_View(a_mstrPassword), a_unFlags, XUDB_OK};
    result = HRLN_XUDB_RaiseHook(HRLN_XUDB_HOOK_CREATE_USER, &record, &record.hrResult);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, "User creation blocked by hook\n");
    }
    HRLN_XUDB_USER* pUser = nullptr;
    result = HRLN_XUDB_GetFreeUserEntry(a_mstrUserName, (a_unFlags & HRLN_XUDB_USER_ROOT) != 0 ? HRLN_STRARG("true") : HRLN_STRARG(),
                                        &pUser);
    if (HRLN_IS_ERROR(result) || pUser == nullptr) {
        HRLN_FAIL(HRLN_LVL_FILE, result == HRLN_XUDB_TABLE_FULL ? result : XUDB_NO_MEMORY,
                  "pUserEntry was HRLN_NULL No more room for new users.\n");
    }
    pUser->unFlags = a_unFlags | ((a_unFlags & HRLN_XUDB_USER_TEMPORARY) != 0 ? uint32_t{HRLN_XUDB_USER_NOT_STORED} : 0u);
    if ((pUser->unFlags & HRLN_XUDB_USER_NOT_STORED) != 0) {
        return XUDB_IGNORED;
    }
    result = XUDB_CompleteNewUser(a_hUserHandle, pUser, a_mstrPassword, a_unFlags);
    if (HRLN_IS_ERROR(result)) {
        char strName[HRLN_MAX_NAME_LEN];
        std::memcpy(strName, pUser->strName, sizeof(strName));
        HRLN_XUDB_DeleteUser(HRLN_XUDB_SystemHandle(), strName, 1);
    }
    return result;
}

HRESULT32 HRLN_XUDB_DeleteUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, uint32_t a_bWrite)
{
    XUDB_GUARD_RUNNING();
    HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, nullptr, HRLN_XUDB_ACCESS_DELETE);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
    }
    uint32_t unIndex = 0;
    result = HRLN_XUDB_GetUserIndex(a_mstrUserName, &unIndex);
    if (HRLN_IS_ERROR(result) || unIndex == XUDB_SYSTEM) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_FOUND, " Failed: Cannot find user name in user database.\n");
    }
    HRLN_XUDB_USER* pUser = &HRLN_XUDB_g_aUsers[unIndex];
    if (HRLN_XUDB_IsAnonymousUserEntry(pUser)) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_PROTECTED, "HRLN_XUDB_IsAnonymousUserEntry( pUserEntry ) was TRUE:\n    Anonymous is protected from deletion!\n");
    }
    HRLN_XUDB_DELETE_USER_EVENT record = {a_hUserHandle, MSTR_View(pUser->strName), a_bWrite, XUDB_OK};
    result = HRLN_XUDB_RaiseHook(HRLN_XUDB_HOOK_DELETE_USER, &record, &record.hrResult);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, "User deletion blocked by hook\n");
    }
    if (pUser->ndeElement != nullptr) {
        XUDB_XB().DeleteUser(&pUser->ndeElement);
        XUDB_MarkChanged();
    }
    // Its sessions end with it; a temporary user must not be deleted twice.
    pUser->unFlags &= ~HRLN_XUDB_USER_TEMPORARY;
    HRLN_XUDB_EndUserSessions(unIndex, 0, "deleted");
    HRLN_XUDB_FreeUserRecord(pUser);
    // The deletion stands in memory; a file that could not be written says so.
    result = HRLN_XUDB_WriteUserDataBase(nullptr, a_bWrite != 0);
    return HRLN_IS_ERROR(result) ? result : XUDB_OK;
}

HRESULT32 HRLN_XUDB_AddRealm(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrGroupName,
                             HRLN_STRARG a_mstrA1, uint32_t a_unFlags)
{
    XUDB_GUARD_RUNNING();
    XUDB_GUARD_PTR(a_mstrGroupName);
    HRLN_XUDB_USER* pUser = nullptr;
    HRESULT32 result = HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Cannot find user name in user database.\n");
    }
    if ((a_unFlags & HRLN_XUDB_REALM_CREATE) != 0) {
        result = HRLN_XUDB_CreateGroup(a_hUserHandle, a_mstrGroupName, a_unFlags, nullptr);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Creating group failed\n");
        }
    }
    result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, a_mstrGroupName, HRLN_XUDB_ACCESS_MEMBERSHIP);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
    }
    HRLN_XUDB_ADD_GROUP_EVENT record = {a_hUserHandle, XUDB_View(a_mstrUserName), 1, &a_mstrGroupName, XUDB_View(a_mstrA1),
                                        a_unFlags, XUDB_OK};
    result = HRLN_XUDB_RaiseHook(HRLN_XUDB_HOOK_ADD_GROUP, &record, &record.hrResult);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: AddRealm() blocked by hook\n");
    }
    uint32_t unSlot = 0;
    result = HRLN_XUDB_AddRealmToUser(pUser, a_mstrGroupName, &unSlot);
    if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_NOT_INITIALIZED)) {
        return result;
    }
    HRLN_XUDB_AddA1ToUser(pUser, unSlot, MSTR_Len(a_mstrA1) > 0 ? a_mstrA1 : HRLN_STRARG(""), "MD5");
    if ((a_unFlags & HRLN_XUDB_REALM_MEMORY_ONLY) == 0) {
        result = HRLN_XUDB_AddRealmWithAllA1_Ex(pUser, unSlot, true);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Adding realm to DB failed\n");
        }
    }
    if (!HRLN_XUDB_IsSystemUserEntry(pUser)) {
        HRLN_XUDB_Event(a_hUserHandle, pUser->strName, HRLN_XUDB_EVENT_MEMBER_ADDED, 1);
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_AddGroups(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, uint32_t a_unGroups,
                              const HRLN_STRARG* a_aGroups, uint32_t a_unFlags)
{
    XUDB_GUARD_RUNNING();
    HRLN_XUDB_USER* pUser = nullptr;
    HRESULT32 result = HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Cannot find user name in user database.\n");
    }
    if (a_unGroups > 0) {
        XUDB_GUARD_PTR(a_aGroups);
    }
    for (uint32_t g = 0; g < a_unGroups && (a_unFlags & HRLN_XUDB_REALM_CREATE) != 0; ++g) {
        result = HRLN_XUDB_CreateGroup(a_hUserHandle, a_aGroups[g], a_unFlags & ~HRLN_XUDB_REALM_NO_WRITE, nullptr);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Creating group failed\n");
        }
    }
    // Every right first: a refusal changes no membership.
    for (uint32_t g = 0; g < a_unGroups; ++g) {
        result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, a_aGroups[g], HRLN_XUDB_ACCESS_MEMBERSHIP);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
        }
    }
    HRLN_XUDB_ADD_GROUP_EVENT record = {a_hUserHandle, XUDB_View(a_mstrUserName), a_unGroups, a_aGroups, MSTR_NULL_STRING(),
                                        a_unFlags, XUDB_OK};
    result = HRLN_XUDB_RaiseHook(HRLN_XUDB_HOOK_ADD_GROUP, &record, &record.hrResult);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: AddRealm() blocked by hook\n");
    }
    for (uint32_t g = 0; g < a_unGroups; ++g) {
        uint32_t unSlot = 0;
        result = HRLN_XUDB_AddRealmToUser(pUser, a_aGroups[g], &unSlot);
        if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_NOT_INITIALIZED)) {
            HRLN_FAIL(HRLN_LVL_VERBOSE, result, " Failed: Error adding realm\n");
        }
        if ((a_unFlags & HRLN_XUDB_REALM_MEMORY_ONLY) == 0) {
            result = HRLN_XUDB_AddRealmWithAllA1_Ex(pUser, unSlot, false);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Adding realm to DB failed\n");
            }
        }
    }
    if ((a_unFlags & HRLN_XUDB_REALM_NO_WRITE) == 0) {
        return HRLN_XUDB_WriteUserDataBase(nullptr, false);
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_DeleteRealm(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrGroupName)
{
    XUDB_GUARD_RUNNING();
    XUDB_GUARD_PTR(a_mstrGroupName);
    HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, a_mstrGroupName, HRLN_XUDB_ACCESS_MEMBERSHIP);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
    }
    HRLN_XUDB_USER* pUser = nullptr;
    result = HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Cannot find user name in user database.\n");
    }
    HRLN_XUDB_USER* pCaller = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pCaller)) || pCaller == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_FORBIDDEN, " Failed: Cannot map user handle.\n");
    }
    if (pCaller == pUser && XUDB_Equals(HRLN_XUDB_REALM_ADMIN, a_mstrGroupName)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, XUDB_PROTECTED, "User must not remove itself from the USERMGR group\n");
    }
    if (HRLN_XUDB_IsRootUserEntry(pUser)) {
        HRLN_XUDB_GROUP* pGroup = nullptr;
        if (!HRLN_IS_ERROR(HRLN_XUDB_FindGroup(a_mstrGroupName, nullptr, &pGroup)) && !HRLN_XUDB_IsGroupUnused(pGroup)) {
            HRLN_FAIL(HRLN_LVL_INFO, XUDB_PROTECTED, "Cannot remove group membership from root user: group is still used otherwise!\n");
        }
    }
    if (XUDB_Equals(HRLN_XUDB_REALM_HARLUNE, a_mstrGroupName)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, XUDB_READ_ONLY, "User must not be removed from HRLN_XUDB_REALM_HARLUNE\n");
    }
    if (XUDB_Equals(HRLN_XUDB_REALM_REAL_USERS, a_mstrGroupName)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, XUDB_READ_ONLY, "User must not be removed from HRLN_XUDB_REALM_REAL_USERS\n");
    }
    if (!HRLN_XUDB_UserHasRealm(pUser, a_mstrGroupName)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, XUDB_NOT_FOUND, "User %s is no member of any of the requested groups %.*s\n", pUser->strName,
                  static_cast<int>(MSTR_Len(a_mstrGroupName)), MSTR_Raw(a_mstrGroupName));
    }
    HRLN_XUDB_DELETE_GROUP_EVENT record = {a_hUserHandle, MSTR_View(pUser->strName), XUDB_View(a_mstrGroupName), XUDB_OK};
    result = HRLN_XUDB_RaiseHook(HRLN_XUDB_HOOK_DELETE_GROUP, &record, &record.hrResult);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: DeleteRealm() blocked by hook\n");
    }
    char astrGroup[1][HRLN_MAX_NAME_LEN];
    XUDB_CopyName(astrGroup[0], HRLN_MAX_NAME_LEN, a_mstrGroupName);
    result = XUDB_RemoveMemberships(pUser, astrGroup, 1);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Deleting realm in DB failed\n");
    }
    if (!HRLN_XUDB_IsSystemUserEntry(pUser) && !HRLN_XUDB_IsRootUserEntry(pUser)) {
        HRLN_XUDB_Event(a_hUserHandle, pUser->strName, HRLN_XUDB_EVENT_MEMBER_REMOVED, 1);
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_DeleteRealms(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName)
{
    XUDB_GUARD_RUNNING();
    HRLN_XUDB_USER* pUser = nullptr;
    HRESULT32 result = HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Cannot find user name in user database.\n");
    }
    HRLN_XUDB_USER* pCaller = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pCaller)) || pCaller == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_FORBIDDEN, " Failed: Cannot map user handle.\n");
    }
    // Every group is checked before any goes: memory and file stay alike.
    char astrGroups[HRLN_XUDB_MAX_REALMS][HRLN_MAX_NAME_LEN];
    uint32_t unGroups = 0;
    for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS && pUser->apRealms[s] != nullptr; ++s) {
        const char* strGroup = pUser->apRealms[s]->strName;
        if (strGroup[0] == '\0' || XUDB_Equals(HRLN_XUDB_REALM_HARLUNE, strGroup) ||
            (pCaller == pUser && XUDB_Equals(HRLN_XUDB_REALM_ADMIN, strGroup))) {
            continue;
        }
        result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, strGroup, HRLN_XUDB_ACCESS_MEMBERSHIP);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
        }
        std::memcpy(astrGroups[unGroups++], strGroup, HRLN_MAX_NAME_LEN);
    }
    return unGroups > 0 ? XUDB_RemoveMemberships(pUser, astrGroups, unGroups) : XUDB_OK;
}
