// Group privileges: free-form names per group, kept in the group records and
// in the GROUPS section of the file.
#include <cstring>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

// A privilege list owns its names (key and element are the same string).
HRESULT32 HRLN_XUDB_FreePrivilegeName(uintptr_t a_unKey, void* /*a_pvElement*/)
{
    // The list calls this when it drops an entry. Only the key is freed; freeing the element as
    // well would release the same string twice.
    MSTR* pmstrName = reinterpret_cast<MSTR*>(a_unKey);
    XUDB_Str().Free(&pmstrName);
    return XUDB_OK;
}

// Lists made here compare their keys as strings and free them on removal. Only strings allocated
// by the string service may therefore be added, never a view or a caller's string.
HRESULT32 XUDB_NewPrivilegeList(HRLN_LIST_HANDLE* a_phList)
{
    return HRLN_RETAG(XUDB_List().NewList(HRLN_LIST_COMPARE_STRING, HRLN_XUDB_FreePrivilegeName, nullptr, a_phList), MODULE_USERDB);
}

// The copy belongs to the list once AddTail has succeeded. If it fails, the copy is still ours and
// is freed here.
HRESULT32 XUDB_AppendCopy(HRLN_LIST_HANDLE a_hList, HRLN_STRARG a_mstrName)
{
    MSTR* pmstrCopy = nullptr;
    if (HRLN_IS_ERROR(XUDB_Str().Copy(a_mstrName, &pmstrCopy)) || pmstrCopy == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_USERDB, "pmstrNew");
    }
    const HRESULT32 result = XUDB_List().AddTail(a_hList, reinterpret_cast<uintptr_t>(pmstrCopy), pmstrCopy);
    if (HRLN_IS_ERROR(result)) {
        XUDB_Str().Free(&pmstrCopy);
    }
    return HRLN_RETAG(result, MODULE_USERDB);
}

// A null list holds nothing: a group gets its list only when it has a first privilege, so this is
// an ordinary case.
bool XUDB_ListHas(HRLN_LIST_HANDLE a_hList, HRLN_STRARG a_mstrName)
{
    if (a_hList == nullptr) {
        return false;
    }
    // The list compares text and not addresses, so a view on the stack will do as the search key
    // for the length of the call.
    const MSTR mstrName = XUDB_View(a_mstrName);
    HRLN_LIST_CURSOR cursor = nullptr;
    return !HRLN_IS_ERROR(XUDB_List().SearchElementStateless(a_hList, reinterpret_cast<uintptr_t>(&mstrName), &cursor, nullptr));
}

// Rewrites GROUPS and writes the file; the status of the first that fails.
HRESULT32 XUDB_WritePrivileges(uint32_t a_unCount, const GroupMapEntry* a_aEntries)
{
    const HRESULT32 result = HRLN_RETAG(XUDB_XB().SetGroupPrivileges(HRLN_XUDB_g_hDB, a_unCount, a_aEntries), MODULE_USERDB);
    // If the backend refuses, the database is not marked as changed and no file is written.
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    XUDB_MarkChanged();
    return HRLN_XUDB_WriteUserDataBase(nullptr, false);
}

// The backend takes the GROUPS section as a whole, so this reads all entries, extends one of them
// or adds a new one, and hands everything back. The other groups have to be passed along unchanged
// or they would be lost.
HRESULT32 HRLN_XUDB_AddPrivilegeToDB(HRLN_STRARG a_mstrGroupName, HRLN_STRARG a_mstrPrivilege)
{
    uint32_t unCount = 0;
    GroupMapEntry* aRead = nullptr;
    HRESULT32 result = HRLN_RETAG(XUDB_XB().GetGroupPrivileges(HRLN_XUDB_g_hDB, &unCount, &aRead), MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Working copies that borrow the strings read and the caller's names.
    GroupMapEntry aWork[HRLN_XB_MAX_LIST_ITEMS] = {};
    // Declared out here because the changed entry points to it until the write is done.
    MSTR* apNames[HRLN_XUDB_MAX_GROUP_PRIVILEGES] = {};
    for (uint32_t i = 0; i < unCount; ++i) {
        aWork[i] = aRead[i];
    }
    MSTR mstrGroup = XUDB_View(a_mstrGroupName);
    MSTR mstrPrivilege = XUDB_View(a_mstrPrivilege);
    uint32_t unWork = unCount;
    uint32_t unSlot = HRLN_XUDB_FindListEntry(aWork, unCount, a_mstrGroupName);
    // An index equal to the count means that the group was not found. The new entry is put at just
    // that index, so unSlot fits both cases: with three groups read, the new one goes to slot 3
    // and unWork becomes 4.
    if (unSlot == unCount) {
        if (unWork + 1 > HRLN_XB_MAX_LIST_ITEMS) {
            result = XUDB_NO_MEMORY;
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, "unNewPrivileges + 1 > HRLN_ARRAY_ELEMENTS(aNewPrivileges) was TRUE:\n    Too many privilege mappings returned!\n");
        } else {
            aWork[unWork++] = GroupMapEntry{&mstrGroup, 0, nullptr};
        }
    }
    // The status is tested first for a reason: if the table was full, unSlot points behind its
    // last element and must not be used.
    if (!HRLN_IS_ERROR(result) && aWork[unSlot].unMapCount + 1 > HRLN_XUDB_MAX_GROUP_PRIVILEGES) {
        result = XUDB_NO_MEMORY;
        HRLN_BAILOUT(HRLN_LVL_PARAM, result,
                     "pGroupSlot->unMapCount + 1 > HRLN_ARRAY_ELEMENTS(apmstrPrivileges) was TRUE:\n    No room for more privileges!\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        GroupMapEntry& entry = aWork[unSlot];
        // The names move to a larger array, since the one that was read has no room for another.
        // With two names present the new one goes to index 2 and the count becomes 3.
        for (uint32_t n = 0; n < entry.unMapCount; ++n) {
            apNames[n] = entry.apmstrLocalGroups[n];
        }
        apNames[entry.unMapCount] = &mstrPrivilege;
        entry = GroupMapEntry{entry.pmstrName, entry.unMapCount + 1, apNames};
        result = XUDB_WritePrivileges(unWork, aWork);
    }
    // Only after the write, because the working entries still point to the strings that were read.
    XUDB_XB().FreeList(&unCount, &aRead);
    return result;
}

// Rebuilds the section without one name. XUDB_IGNORED says that the group has no entry at all,
// XUDB_NOT_FOUND that its entry lacks the privilege; in both cases nothing is written.
HRESULT32 HRLN_XUDB_RemovePrivilegeFromDB(HRLN_STRARG a_mstrGroupName, HRLN_STRARG a_mstrPrivilege)
{
    uint32_t unCount = 0;
    GroupMapEntry* aRead = nullptr;
    HRESULT32 result = HRLN_RETAG(XUDB_XB().GetGroupPrivileges(HRLN_XUDB_g_hDB, &unCount, &aRead), MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    GroupMapEntry aWork[HRLN_XB_MAX_LIST_ITEMS] = {};
    MSTR* apNames[HRLN_XUDB_MAX_GROUP_PRIVILEGES] = {};
    uint32_t unWork = 0;
    const uint32_t unSlot = HRLN_XUDB_FindListEntry(aRead, unCount, a_mstrGroupName);
    if (unSlot == unCount) {
        result = XUDB_IGNORED;
    } else if (aRead[unSlot].unMapCount == 0) {
        result = XUDB_NOT_FOUND;
    } else {
        uint32_t unNames = 0;
        bool bFound = false;
        for (uint32_t n = 0; n < aRead[unSlot].unMapCount; ++n) {
            MSTR* pmstrName = aRead[unSlot].apmstrLocalGroups[n];
            // The lengths are compared first, so memcmp stays inside both strings. Once a name has
            // matched, the rest are kept, so one call removes at most one name.
            const bool bThis = !bFound && pmstrName->unLength == MSTR_Len(a_mstrPrivilege) &&
                               std::memcmp(pmstrName->strContent, MSTR_Raw(a_mstrPrivilege), pmstrName->unLength) == 0;
            bFound = bFound || bThis;
            if (!bThis) {
                apNames[unNames++] = pmstrName;
            }
        }
        result = bFound ? XUDB_OK : XUDB_NOT_FOUND;
        for (uint32_t i = 0; i < unCount && bFound; ++i) {
            if (i != unSlot) {
                // The order of the groups is kept. A group that loses its last name is left out:
                // with three groups, of which the second had only this privilege, two are written.
                aWork[unWork++] = aRead[i];
            } else if (unNames > 0) {
                aWork[unWork++] = GroupMapEntry{aRead[i].pmstrName, unNames, apNames};
            }
        }
        if (bFound) {
            result = XUDB_WritePrivileges(unWork, aWork);
        }
    }
    XUDB_XB().FreeList(&unCount, &aRead);
    return result;
}

}  // namespace

// Loads the privileges from the file into the group records, creating groups that are named there.
// It is all or nothing for the lists: after an error every group's list is freed again. Groups
// created by then are not removed here.
HRESULT32 HRLN_XUDB_Privileges_Init(XmlBackendDb* a_hDB)
{
    const HRLN_USER_HANDLE hSystem = HRLN_XUDB_SystemHandle();
    uint32_t unCount = 0;
    GroupMapEntry* aEntries = nullptr;
    HRESULT32 result = HRLN_RETAG(XUDB_XB().GetGroupPrivileges(a_hDB, &unCount, &aEntries), MODULE_USERDB);
    for (uint32_t i = 0; i < unCount && !HRLN_IS_ERROR(result); ++i) {
        uint32_t unIndex = 0;
        result = HRLN_XUDB_CreateGroup(hSystem, aEntries[i].pmstrName, HRLN_XUDB_REALM_CREATE, &unIndex);
        if (result == XUDB_INVALID_INPUT) {
            // An edited or restored file: a name no path may make is left out.
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_USERDB, "Group %.*s with a reserved or malformed name ignored\n",
                     static_cast<int>(MSTR_Len(aEntries[i].pmstrName)), MSTR_Raw(aEntries[i].pmstrName));
            // The loop condition looks at this status, so without the reset one bad name would end
            // the loading.
            result = XUDB_OK;
            continue;
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Creating group failed\n");
            break;
        }
        HRLN_XUDB_GROUP& group = HRLN_XUDB_g_aGroups[unIndex];
        // A group may have a list already, for instance when two entries name it; the names then
        // join that list.
        if (group.hPrivileges == nullptr) {
            result = XUDB_NewPrivilegeList(&group.hPrivileges);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Creating privilege list failed\n");
                break;
            }
        }
        // The names pass to the list; the entry keeps only what is left.
        while (aEntries[i].unMapCount > 0 && !HRLN_IS_ERROR(result)) {
            // Taking names from the back and adding them at the head keeps the order of the file:
            // from "a", "b", "c" the list grows as "c", then "b c", then "a b c".
            MSTR*& pmstrName = aEntries[i].apmstrLocalGroups[aEntries[i].unMapCount - 1];
            result = HRLN_RETAG(XUDB_List().AddHead(group.hPrivileges, reinterpret_cast<uintptr_t>(pmstrName), pmstrName), MODULE_USERDB);
            if (!HRLN_IS_ERROR(result)) {
                // The list owns the name now. Clearing the slot and lowering the count keep
                // FreeList from releasing it a second time; if AddHead failed, the name stays with
                // the entry and is freed there.
                pmstrName = nullptr;
                --aEntries[i].unMapCount;
            }
        }
    }
    // The entries still own what was not handed to a list.
    XUDB_XB().FreeList(&unCount, &aEntries);
    if (HRLN_IS_ERROR(result)) {
        HRLN_XUDB_FreeAllPrivileges();
        return result;
    }
    return XUDB_OK;
}

// Deleting the list also frees its names, through the callback set in XUDB_NewPrivilegeList. A
// null group or one without a list is accepted.
void HRLN_XUDB_FreeGroupPrivileges(HRLN_XUDB_GROUP* a_pGroup)
{
    if (a_pGroup != nullptr && a_pGroup->hPrivileges != nullptr && HRLN_g_pMCB != nullptr) {
        XUDB_List().DeleteList(&a_pGroup->hPrivileges, 1);
    }
}

void HRLN_XUDB_FreeAllPrivileges()
{
    for (HRLN_XUDB_GROUP& group : HRLN_XUDB_g_aGroups) {
        HRLN_XUDB_FreeGroupPrivileges(&group);
    }
}

// Returns 0 both for an unknown group and for a group without the privilege; only the first is
// logged.
uint32_t HRLN_XUDB_GroupHasPrivilege(HRLN_STRARG a_mstrGroupName, HRLN_STRARG a_mstrPrivilege)
{
    HRLN_XUDB_GROUP* pGroup = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_FindGroup(a_mstrGroupName, nullptr, &pGroup))) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, XUDB_NOT_FOUND, " Failed: Group to receive new privilege not found\n");
        return 0;
    }
    return XUDB_ListHas(pGroup->hPrivileges, a_mstrPrivilege) ? 1 : 0;
}

// Asks each group in apRealms until one has the privilege. The first null slot ends the search, so
// the memberships must be stored without gaps. External groups in pExtGroups are not looked at
// here, unlike in HRLN_XUDB_IsMember.
uint32_t HRLN_XUDB_UserNameHasPrivilege(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPrivilege)
{
    HRLN_XUDB_USER* pUser = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser))) {
        return 0;
    }
    for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS && pUser->apRealms[s] != nullptr; ++s) {
        if (pUser->apRealms[s]->strName[0] != '\0' && HRLN_XUDB_GroupHasPrivilege(pUser->apRealms[s]->strName, a_mstrPrivilege) != 0) {
            return 1;
        }
    }
    return 0;
}

// Turns the handle into a name and asks by name. Handle 0 and a handle without a name have no
// privileges.
uint32_t HRLN_XUDB_UserHasPrivilege(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrPrivilege)
{
    MSTR mstrName = MSTR_EMPTY_VIEW();
    if (a_hUserHandle == 0 || HRLN_IS_ERROR(HRLN_XUDB_GetUserName(a_hUserHandle, &mstrName, 0))) {
        return 0;
    }
    return HRLN_XUDB_UserNameHasPrivilege(&mstrName, a_mstrPrivilege);
}

// Changes the group's list in memory first and the file second. The checks for rights, group and
// duplicates come before both, so a refused call leaves no trace.
HRESULT32 HRLN_XUDB_AddPrivilege(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrGroupName, HRLN_STRARG a_mstrPrivilege)
{
    XUDB_GUARD_RUNNING();
    XUDB_GUARD_PTR(a_mstrPrivilege);
    HRESULT32 result = HRLN_XUDB_IsAdministrator(a_hUserHandle);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Only Admins might manage privileges\n");
    }
    HRLN_XUDB_GROUP* pGroup = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_FindGroup(a_mstrGroupName, nullptr, &pGroup))) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NOT_FOUND, " Failed: Group to receive new privilege not found\n");
    }
    // Returns before a list is created or the file is touched, so adding a privilege twice does no
    // harm.
    if (XUDB_ListHas(pGroup->hPrivileges, a_mstrPrivilege)) {
        return XUDB_IGNORED;
    }
    if (pGroup->hPrivileges == nullptr) {
        result = XUDB_NewPrivilegeList(&pGroup->hPrivileges);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Creating privilege list failed\n");
        }
    }
    result = XUDB_AppendCopy(pGroup->hPrivileges, a_mstrPrivilege);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Called as soon as the list has changed, so it also happens when the file step below fails.
    XUDB_RightsMoved();
    // The file step may fail: memory keeps the privilege, the caller learns of it.
    result = HRLN_XUDB_AddPrivilegeToDB(a_mstrGroupName, a_mstrPrivilege);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Adding privilege to database failed\n");
    }
    return XUDB_OK;
}

// The counterpart of HRLN_XUDB_AddPrivilege, with the same order: rights, memory, file.
HRESULT32 HRLN_XUDB_RemovePrivilege(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrGroupName, HRLN_STRARG a_mstrPrivilege)
{
    XUDB_GUARD_RUNNING();
    XUDB_GUARD_PTR(a_mstrPrivilege);
    HRESULT32 result = HRLN_XUDB_IsAdministrator(a_hUserHandle);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Only Admins might manage privileges\n");
    }
    // Past this point the group is known to exist and to have a list with this name in it. That is
    // why the lookup below needs no check of its own before pGroup is used.
    if (HRLN_XUDB_GroupHasPrivilege(a_mstrGroupName, a_mstrPrivilege) == 0) {
        return XUDB_NOT_FOUND;
    }
    HRLN_XUDB_GROUP* pGroup = nullptr;
    HRLN_XUDB_FindGroup(a_mstrGroupName, nullptr, &pGroup);
    const MSTR mstrPrivilege = XUDB_View(a_mstrPrivilege);
    result = HRLN_RETAG(XUDB_List().RemoveElement(pGroup->hPrivileges, reinterpret_cast<uintptr_t>(&mstrPrivilege), 1, 1), MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    XUDB_RightsMoved();
    // A failure here is reported, but the privilege is already gone from memory and is not put
    // back.
    result = HRLN_XUDB_RemovePrivilegeFromDB(a_mstrGroupName, a_mstrPrivilege);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Removing privilege from DB failed\n");
    }
    return XUDB_OK;
}

// Gives the caller a list of copies, which the caller must delete; later changes to the group do
// not show in it. A group without a list gives success and a null handle, so callers must be ready
// for null.
HRESULT32 HRLN_XUDB_GetGroupPrivileges(HRLN_STRARG a_mstrGroupName, HRLN_LIST_HANDLE* a_phPrivilegeList)
{
    XUDB_GUARD_PTR(a_phPrivilegeList);
    *a_phPrivilegeList = nullptr;
    HRLN_XUDB_GROUP* pGroup = nullptr;
    HRESULT32 result = HRLN_XUDB_FindGroup(a_mstrGroupName, nullptr, &pGroup);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Group not found\n");
    }
    if (pGroup->hPrivileges == nullptr) {
        return XUDB_OK;
    }
    result = XUDB_NewPrivilegeList(a_phPrivilegeList);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Creating new privilege list failed\n");
    }
    HRLN_LIST_CURSOR cursor = nullptr;
    uintptr_t unKey = 0;
    // The position is kept in the local cursor and not in the list. The loop ends at the last
    // element or at the first copy that fails.
    for (HRESULT32 r = XUDB_List().GetFirstElementStateless(pGroup->hPrivileges, &unKey, nullptr, &cursor);
         !HRLN_IS_ERROR(r) && cursor != nullptr && !HRLN_IS_ERROR(result);
         r = XUDB_List().GetNextElementStateless(pGroup->hPrivileges, &unKey, nullptr, &cursor)) {
        result = XUDB_AppendCopy(*a_phPrivilegeList, reinterpret_cast<const MSTR*>(unKey));
    }
    if (HRLN_IS_ERROR(result)) {
        // A half-filled list is deleted, so the caller gets either all names or an error.
        XUDB_List().DeleteList(a_phPrivilegeList, 1);
    }
    return result;
}

// Unlike the call for a single group, this creates the list up front, so an unknown user and a
// user without privileges both get an empty list and success.
HRESULT32 HRLN_XUDB_GetUserNamePrivileges(HRLN_STRARG a_mstrUserName, HRLN_LIST_HANDLE* a_phPrivilegeList)
{
    XUDB_GUARD_PTR(a_phPrivilegeList);
    *a_phPrivilegeList = nullptr;
    HRESULT32 result = XUDB_NewPrivilegeList(a_phPrivilegeList);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Creating new privilege list failed\n");
    }
    HRLN_XUDB_USER* pUser = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser))) {
        return XUDB_OK;
    }
    // The union in membership order, each name once.
    for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS && pUser->apRealms[s] != nullptr && !HRLN_IS_ERROR(result); ++s) {
        const HRLN_XUDB_GROUP* pGroup = pUser->apRealms[s];
        HRLN_LIST_CURSOR cursor = nullptr;
        uintptr_t unKey = 0;
        // A group without a list starts with XUDB_NOT_FOUND, which skips the inner loop and goes
        // on to the next group.
        for (HRESULT32 r = pGroup->hPrivileges != nullptr
                               ? XUDB_List().GetFirstElementStateless(pGroup->hPrivileges, &unKey, nullptr, &cursor)
                               : XUDB_NOT_FOUND;
             !HRLN_IS_ERROR(r) && cursor != nullptr && !HRLN_IS_ERROR(result);
             r = XUDB_List().GetNextElementStateless(pGroup->hPrivileges, &unKey, nullptr, &cursor)) {
            const MSTR* pmstrName = reinterpret_cast<const MSTR*>(unKey);
            // Checked against what has been gathered so far: groups with "a b" and "b c" give "a b
            // c".
            if (!XUDB_ListHas(*a_phPrivilegeList, pmstrName)) {
                result = XUDB_AppendCopy(*a_phPrivilegeList, pmstrName);
            }
        }
    }
    if (HRLN_IS_ERROR(result)) {
        XUDB_List().DeleteList(a_phPrivilegeList, 1);
    }
    return result;
}

// Here a handle without a name is an error and the list stays null, whereas an unknown name in the
// call below gives an empty list.
HRESULT32 HRLN_XUDB_GetUserPrivileges(HRLN_USER_HANDLE a_hUserHandle, HRLN_LIST_HANDLE* a_phPrivilegeList)
{
    XUDB_GUARD_PTR(a_phPrivilegeList);
    *a_phPrivilegeList = nullptr;
    MSTR mstrName = MSTR_EMPTY_VIEW();
    const HRESULT32 result = HRLN_XUDB_GetUserName(a_hUserHandle, &mstrName, 0);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return HRLN_XUDB_GetUserNamePrivileges(&mstrName, a_phPrivilegeList);
}
