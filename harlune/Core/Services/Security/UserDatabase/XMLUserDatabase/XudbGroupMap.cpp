// External group mapping: which local groups an external group stands for,
// in the GROUPMAPPING section of the file and in a table of ten entries;
// users are linked to external groups by name.
#include <cstring>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

HRESULT32 HRLN_XUDB_AddGroupToMap(HRLN_XUDB_EXT_GROUP& a_entry, const MSTR* a_pmstrLocal)
{
    HRLN_XUDB_GROUP** ppFree = nullptr;
    for (HRLN_XUDB_GROUP*& pLocal : a_entry.apLocalGroups) {
        if (pLocal != nullptr && XUDB_Equals(pLocal->strName, a_pmstrLocal)) {
            HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_INITIALIZED, "Group already set for this mapping.\n");
        }
        ppFree = ppFree == nullptr && pLocal == nullptr ? &pLocal : ppFree;
    }
    if (ppFree == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NO_MEMORY, "ppstrFree was HRLN_NULL No more space to add realm to map.\n");
    }
    HRLN_XUDB_GROUP* pGroup = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_FindGroup(a_pmstrLocal, nullptr, &pGroup))) {
        uint32_t unIndex = 0;
        const HRESULT32 result = HRLN_XUDB_CreateGroup(HRLN_XUDB_SystemHandle(), a_pmstrLocal, HRLN_XUDB_REALM_MEMORY_ONLY, &unIndex);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Creating dynamic group failed\n");
        }
        pGroup = &HRLN_XUDB_g_aGroups[unIndex];
    }
    *ppFree = pGroup;
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_CopyExternalGroup(const GroupMapEntry& a_src, GroupMapEntry* a_pDst)
{
    if (a_pDst == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NULL_PARAM, " Null Parameter: a_pDst\n");
    }
    HRESULT32 result = HRLN_RETAG(XUDB_Str().Copy(a_src.pmstrName, &a_pDst->pmstrName), MODULE_USERDB);
    if (HRLN_IS_ERROR(result) || a_src.unMapCount == 0) {
        return result;
    }
    a_pDst->apmstrLocalGroups = static_cast<MSTR**>(XUDB_Mem().NewZeroed(a_src.unMapCount * sizeof(MSTR*)));
    if (a_pDst->apmstrLocalGroups == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_USERDB, "a_pDst->amstrLocalGroups");
    }
    a_pDst->unMapCount = a_src.unMapCount;
    for (uint32_t n = 0; n < a_src.unMapCount && !HRLN_IS_ERROR(result); ++n) {
        result = HRLN_RETAG(XUDB_Str().Copy(a_src.apmstrLocalGroups[n], &a_pDst->apmstrLocalGroups[n]), MODULE_USERDB);
    }
    return result;
}

bool XUDB_Holds(const GroupMapEntry& a_entry, const MSTR* a_pmstrName)
{
    for (uint32_t t = 0; t < a_entry.unMapCount; ++t) {
        const MSTR* pmstr = a_entry.apmstrLocalGroups[t];
        if (pmstr->unLength == a_pmstrName->unLength && std::memcmp(pmstr->strContent, a_pmstrName->strContent, pmstr->unLength) == 0) {
            return true;
        }
    }
    return false;
}

// Appends the names of the source the target does not hold yet (at most ten in all).
HRESULT32 HRLN_XUDB_UpdateExternalGroup(const GroupMapEntry& a_src, GroupMapEntry* a_pTarget)
{
    if (a_src.unMapCount > HRLN_AUTH_MAX_MAPPED_GROUPS) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_USERDB, "a_pSrc->unMapCount > HRLN_AUTH_MAX_MAPPED_GROUPS was TRUE:\n    Too many new mappings\n");
        return XUDB_OK;
    }
    uint32_t unMissing = 0;
    for (uint32_t n = 0; n < a_src.unMapCount; ++n) {
        unMissing += XUDB_Holds(*a_pTarget, a_src.apmstrLocalGroups[n]) ? 0 : 1;
    }
    if (a_pTarget->unMapCount + unMissing > HRLN_AUTH_MAX_MAPPED_GROUPS) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_USERDB, "unNewCount > HRLN_AUTH_MAX_MAPPED_GROUPS was TRUE:\n    Too many resulting mappings\n");
        return XUDB_OK;
    }
    if (unMissing == 0) {
        return XUDB_OK;
    }
    auto** apNames = static_cast<MSTR**>(XUDB_Mem().NewZeroed((a_pTarget->unMapCount + unMissing) * sizeof(MSTR*)));
    if (apNames == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_USERDB, "apNames");
    }
    for (uint32_t t = 0; t < a_pTarget->unMapCount; ++t) {
        apNames[t] = a_pTarget->apmstrLocalGroups[t];
    }
    XUDB_Mem().Delete(reinterpret_cast<void**>(&a_pTarget->apmstrLocalGroups));
    a_pTarget->apmstrLocalGroups = apNames;
    HRESULT32 result = XUDB_OK;
    for (uint32_t n = 0; n < a_src.unMapCount && !HRLN_IS_ERROR(result); ++n) {
        if (!XUDB_Holds(*a_pTarget, a_src.apmstrLocalGroups[n])) {
            result = HRLN_RETAG(XUDB_Str().Copy(a_src.apmstrLocalGroups[n], &a_pTarget->apmstrLocalGroups[a_pTarget->unMapCount]),
                                MODULE_USERDB);
            a_pTarget->unMapCount += HRLN_IS_ERROR(result) ? 0 : 1;
        }
    }
    return result;
}

// Rewrites GROUPMAPPING, writes the file and rebuilds the table; the first failure.
HRESULT32 XUDB_StoreMappings(uint32_t a_unCount, const GroupMapEntry* a_aEntries)
{
    HRESULT32 result = HRLN_RETAG(XUDB_XB().SetGroupMappings(HRLN_XUDB_g_hDB, a_unCount, a_aEntries), MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    XUDB_MarkChanged();
    const HRESULT32 resultWrite = HRLN_XUDB_WriteUserDataBase(nullptr, false);
    result = HRLN_XUDB_BuildGroupMapping(HRLN_XUDB_g_hDB);
    return HRLN_IS_ERROR(resultWrite) ? resultWrite : result;
}

// The caller must be an administrator; then GROUPMAPPING as read.
HRESULT32 XUDB_ReadMappings(HRLN_USER_HANDLE a_hUserHandle, const char* a_strAdminFailure, const char* a_strCaller, uint32_t* a_punCount,
                            GroupMapEntry** a_paEntries)
{
    HRESULT32 result = HRLN_XUDB_IsAdministrator(a_hUserHandle);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, result, "%s", a_strAdminFailure);
    }
    result = HRLN_RETAG(XUDB_XB().GetGroupMappings(HRLN_XUDB_g_hDB, a_punCount, a_paEntries), MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, result, " Failed: Fetching group mapping failed\n");
    }
    return XUDB_OK;
}

}  // namespace

HRESULT32 HRLN_XUDB_BuildGroupMapping(XmlBackendDb* a_hDB)
{
    uint32_t unCount = 0;
    GroupMapEntry* aEntries = nullptr;
    HRESULT32 result = HRLN_RETAG(XUDB_XB().GetGroupMappings(a_hDB, &unCount, &aEntries), MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (unCount > HRLN_XUDB_MAX_GROUP_MAP_ENTRIES) {
        XUDB_XB().FreeList(&unCount, &aEntries);
        HRLN_FAIL(HRLN_LVL_WARNING, XUDB_NO_FREE_SLOT,
                  "unGroupMapEntryCount >= HRLN_ARRAY_ELEMENTS(HRLN_XUDB_g_aGroupMapEntries) was TRUE:\n    No more Users allowed.\n");
    }
    // Every record is made anew: links are by name, no stale record may serve.
    for (HRLN_XUDB_EXT_GROUP& entry : HRLN_XUDB_g_aGroupMapEntries) {
        entry = HRLN_XUDB_EXT_GROUP{};
    }
    for (uint32_t i = 0; i < unCount && !HRLN_IS_ERROR(result); ++i) {
        const GroupMapEntry& source = aEntries[i];
        if (source.pmstrName == nullptr || source.pmstrName->unLength == 0) {
            result = XUDB_NOT_INITIALIZED;
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, "MSTR_Len(pGroup->mstrName)==0 was TRUE:\n    Userdatabase is corrupted.\n");
            break;
        }
        if (source.pmstrName->unLength >= HRLN_MAX_NAME_LEN) {
            result = XUDB_NOT_INITIALIZED;
            HRLN_BAILOUT(HRLN_LVL_ERROR, result,
                         "MSTR_Len(pGroup->mstrName) >= HRLN_ARRAY_ELEMENTS(pEntry->strSourceGroupName) was TRUE:\n    Group name too long.\n");
            break;
        }
        HRLN_XUDB_EXT_GROUP& entry = HRLN_XUDB_g_aGroupMapEntries[i];
        XUDB_CopyName(entry.strSourceGroupName, sizeof(entry.strSourceGroupName), source.pmstrName);
        for (uint32_t n = 0; n < source.unMapCount && !HRLN_IS_ERROR(result); ++n) {
            if (source.apmstrLocalGroups[n]->unLength == 0) {
                continue;
            }
            result = HRLN_XUDB_AddGroupToMap(entry, source.apmstrLocalGroups[n]);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Cannot set User Realm.\n");
            }
        }
    }
    XUDB_XB().FreeList(&unCount, &aEntries);
    return result;
}

uint32_t HRLN_XUDB_FindListEntry(const GroupMapEntry* a_aEntries, uint32_t a_unCount, HRLN_STRARG a_mstrName)
{
    for (uint32_t i = 0; i < a_unCount; ++i) {
        const MSTR* pmstr = a_aEntries[i].pmstrName;
        if (pmstr != nullptr && pmstr->unLength == MSTR_Len(a_mstrName) &&
            std::memcmp(pmstr->strContent, MSTR_Raw(a_mstrName), pmstr->unLength) == 0) {
            return i;
        }
    }
    return a_unCount;
}

const HRLN_XUDB_EXT_GROUP* HRLN_XUDB_FindExternalGroup(const char* a_strName)
{
    for (const HRLN_XUDB_EXT_GROUP& entry : HRLN_XUDB_g_aGroupMapEntries) {
        if (entry.strSourceGroupName[0] != '\0' && std::strcmp(entry.strSourceGroupName, a_strName) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

void HRLN_XUDB_FreeExternalLinks(HRLN_XUDB_USER* a_pUser)
{
    while (a_pUser->pExtGroups != nullptr) {
        HRLN_XUDB_EXT_LINK* pNext = a_pUser->pExtGroups->pNext;
        XUDB_Mem().Free(a_pUser->pExtGroups);
        a_pUser->pExtGroups = pNext;
    }
}

HRESULT32 HRLN_XUDB_AddExternalGroupToUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrExternalGroup)
{
    if (HRLN_XUDB_g_bShuttingDown) {
        return XUDB_NOT_FOUND;
    }
    XUDB_GUARD_PTR(a_mstrExternalGroup);
    HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, a_mstrExternalGroup, HRLN_XUDB_ACCESS_MEMBERSHIP);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
    }
    HRLN_XUDB_USER* pUser = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser))) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_FOUND, "pUserEntry was HRLN_NULL Cannot find user name in user database.\n");
    }
    const uint32_t unLength = MSTR_Len(a_mstrExternalGroup);
    HRLN_XUDB_EXT_GROUP* pEntry = nullptr;
    for (HRLN_XUDB_EXT_GROUP& entry : HRLN_XUDB_g_aGroupMapEntries) {
        if (entry.strSourceGroupName[0] != '\0' && XUDB_Equals(entry.strSourceGroupName, a_mstrExternalGroup)) {
            pEntry = &entry;
            break;
        }
    }
    for (HRLN_XUDB_EXT_GROUP& entry : HRLN_XUDB_g_aGroupMapEntries) {
        if (pEntry == nullptr && entry.strSourceGroupName[0] == '\0' && unLength > 0 && unLength < HRLN_MAX_NAME_LEN) {
            pEntry = &entry;
            XUDB_CopyName(entry.strSourceGroupName, sizeof(entry.strSourceGroupName), a_mstrExternalGroup);
        }
    }
    if (pEntry == nullptr) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_NOT_FOUND, "External group to add not found (and no room for new entry): '%.*s'\n",
                  static_cast<int>(unLength), MSTR_Raw(a_mstrExternalGroup));
    }
    auto* pLink = static_cast<HRLN_XUDB_EXT_LINK*>(XUDB_Mem().NewZeroed(sizeof(HRLN_XUDB_EXT_LINK)));
    if (pLink == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_USERDB, "pItem");
    }
    std::memcpy(pLink->strName, pEntry->strSourceGroupName, sizeof(pLink->strName));
    HRLN_XUDB_EXT_LINK** ppTail = &pUser->pExtGroups;
    while (*ppTail != nullptr) {
        ppTail = &(*ppTail)->pNext;
    }
    *ppTail = pLink;
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_GetMappedGroups(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrExternalGroup, uint32_t* a_punCount,
                                    GroupMapEntry** a_paGroups)
{
    XUDB_GUARD_PTR(a_punCount);
    XUDB_GUARD_PTR(a_paGroups);
    *a_punCount = 0;
    *a_paGroups = nullptr;
    uint32_t unCount = 0;
    GroupMapEntry* aEntries = nullptr;
    HRESULT32 result = XUDB_ReadMappings(a_hUserHandle, " Failed: Only Admins might display group mappings\n", __func__, &unCount, &aEntries);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (a_mstrExternalGroup.IsMissing()) {
        *a_punCount = unCount;
        *a_paGroups = aEntries;
        return XUDB_OK;
    }
    const uint32_t unFound = HRLN_XUDB_FindListEntry(aEntries, unCount, a_mstrExternalGroup);
    GroupMapEntry* pCopy = nullptr;
    if (unFound == unCount) {
        result = XUDB_NOT_FOUND;
    } else {
        pCopy = static_cast<GroupMapEntry*>(XUDB_Mem().NewZeroed(sizeof(GroupMapEntry)));
        if (pCopy == nullptr) {
            result = XUDB_NO_MEMORY;
            HRLN_MEMORY_ERROR(MODULE_USERDB, "pCopy");
        } else {
            result = HRLN_XUDB_CopyExternalGroup(aEntries[unFound], pCopy);
        }
    }
    XUDB_XB().FreeList(&unCount, &aEntries);
    uint32_t unCopies = pCopy != nullptr ? 1 : 0;
    if (HRLN_IS_ERROR(result)) {
        XUDB_XB().FreeList(&unCopies, &pCopy);
        return result;
    }
    *a_punCount = unCopies;
    *a_paGroups = pCopy;
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_RemoveGroupMapping(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrExternalGroup)
{
    XUDB_GUARD_PTR(a_mstrExternalGroup);
    uint32_t unCount = 0;
    GroupMapEntry* aEntries = nullptr;
    HRESULT32 result = XUDB_ReadMappings(a_hUserHandle, " Failed: Only Admins might manage group mappings\n", __func__, &unCount, &aEntries);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const uint32_t unFound = HRLN_XUDB_FindListEntry(aEntries, unCount, a_mstrExternalGroup);
    if (unFound == unCount) {
        XUDB_XB().FreeList(&unCount, &aEntries);
        return XUDB_NOT_FOUND;
    }
    // Users linked to the external group lose it (one link each).
    for (HRLN_XUDB_USER& user : HRLN_XUDB_g_aUsers) {
        for (HRLN_XUDB_EXT_LINK** ppLink = &user.pExtGroups; *ppLink != nullptr; ppLink = &(*ppLink)->pNext) {
            if (XUDB_Equals((*ppLink)->strName, a_mstrExternalGroup)) {
                HRLN_XUDB_EXT_LINK* pGone = *ppLink;
                *ppLink = pGone->pNext;
                XUDB_Mem().Free(pGone);
                break;
            }
        }
    }
    GroupMapEntry aWork[HRLN_XB_MAX_LIST_ITEMS] = {};
    uint32_t unWork = 0;
    for (uint32_t i = 0; i < unCount; ++i) {
        if (i != unFound) {
            aWork[unWork++] = aEntries[i];
        }
    }
    result = XUDB_StoreMappings(unWork, aWork);
    XUDB_XB().FreeList(&unCount, &aEntries);
    return result;
}

HRESULT32 HRLN_XUDB_AddMappedGroups(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_unMappedGroups, const GroupMapEntry* a_aGroups)
{
    if (a_unMappedGroups > HRLN_XUDB_MAX_GROUP_MAP_ENTRIES) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_NO_MEMORY, "a_unMappedGroups > HRLN_XUDB_MAX_GROUP_MAP_ENTRIES was TRUE:\n    Too many new mapped groups!\n");
    }
    if (a_unMappedGroups > 0) {
        XUDB_GUARD_PTR(a_aGroups);
    }
    uint32_t unCount = 0;
    GroupMapEntry* aEntries = nullptr;
    HRESULT32 result = XUDB_ReadMappings(a_hUserHandle, " Failed: Only Admins might manage group mappings\n", __func__, &unCount, &aEntries);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    uint32_t unNewCount = unCount;
    for (uint32_t g = 0; g < a_unMappedGroups && !HRLN_IS_ERROR(result); ++g) {
        if (a_aGroups[g].pmstrName == nullptr) {
            result = XUDB_NULL_PARAM;
        } else if (HRLN_XUDB_FindListEntry(aEntries, unCount, a_aGroups[g].pmstrName) == unCount) {
            ++unNewCount;
            // More would make the next read of the file fail.
            if (a_aGroups[g].unMapCount > HRLN_AUTH_MAX_MAPPED_GROUPS) {
                result = XUDB_NO_MEMORY;
                HRLN_BAILOUT(HRLN_LVL_FILE, result, "a_pSrc->unMapCount > HRLN_AUTH_MAX_MAPPED_GROUPS was TRUE:\n    Too many new mappings\n");
            }
        }
    }
    if (!HRLN_IS_ERROR(result) && unNewCount > HRLN_XUDB_MAX_GROUP_MAP_ENTRIES) {
        result = XUDB_NO_MEMORY;
        HRLN_BAILOUT(HRLN_LVL_FILE, result, "unNewCount > HRLN_XUDB_MAX_GROUP_MAP_ENTRIES was TRUE:\n    Too many resulting mapped groups!\n");
    }
    GroupMapEntry* aNew = nullptr;
    uint32_t unNew = 0;
    if (!HRLN_IS_ERROR(result)) {
        aNew = static_cast<GroupMapEntry*>(XUDB_Mem().NewZeroed((unNewCount > 0 ? unNewCount : 1) * sizeof(GroupMapEntry)));
        if (aNew == nullptr) {
            result = XUDB_NO_MEMORY;
            HRLN_MEMORY_ERROR(MODULE_USERDB, "aNewGroups");
        }
    }
    for (uint32_t i = 0; i < unCount && !HRLN_IS_ERROR(result); ++i) {
        result = HRLN_XUDB_CopyExternalGroup(aEntries[i], &aNew[unNew++]);
    }
    for (uint32_t g = 0; g < a_unMappedGroups && !HRLN_IS_ERROR(result); ++g) {
        const uint32_t unTarget = HRLN_XUDB_FindListEntry(aNew, unNew, a_aGroups[g].pmstrName);
        result = unTarget < unNew ? HRLN_XUDB_UpdateExternalGroup(a_aGroups[g], &aNew[unTarget])
                                  : HRLN_XUDB_CopyExternalGroup(a_aGroups[g], &aNew[unNew++]);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = XUDB_StoreMappings(unNew, aNew);
    }
    XUDB_XB().FreeList(&unNew, &aNew);
    XUDB_XB().FreeList(&unCount, &aEntries);
    return result;
}

HRESULT32 HRLN_XUDB_FreeGroupMappings(uint32_t* a_punCount, GroupMapEntry** a_paGroups)
{
    return HRLN_RETAG(XUDB_XB().FreeList(a_punCount, a_paGroups), MODULE_USERDB);
}
