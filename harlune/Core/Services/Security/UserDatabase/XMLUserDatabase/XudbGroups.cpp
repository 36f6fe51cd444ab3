// Groups and the realm slots of the users: creating and deleting groups with
// the reserved and protected names, membership queries, and rebuilding a
// user's slots from the file.
#include <cstring>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

// Adds the group to a user of the creation step and writes its element.
HRESULT32 XUDB_JoinNewGroup(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrName)
{
    // Whether the group is new to the user has to be settled before the call below. For an
    // ordinary user HRLN_XUDB_AddRealmToUser answers XUDB_OK both when it fills a slot and when it
    // finds the group already there, so its status cannot tell the two apart.
    uint32_t unSlot = 0;
    bool bNew = true;
    for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS && a_pUser->apRealms[s] != nullptr; ++s) {
        bNew = bNew && !XUDB_Equals(a_pUser->apRealms[s]->strName, a_mstrName);
    }
    const HRESULT32 result = HRLN_XUDB_AddRealmToUser(a_pUser, a_mstrName, &unSlot);
    // This status comes back when the system user already holds the group, which is no failure for
    // a creation step. It also covers a caller who is the system user and so appears twice in the
    // member list.
    if (HRLN_HAS_STATUS(result, ST_NOT_INITIALIZED)) {
        return XUDB_OK;
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_VERBOSE, "HRLN_XUDB_CreateGroup", result, " Failed: Error adding realm\n");
    }
    // A membership that existed before already has its slot, so the element is written just for a
    // new one; otherwise repeating the creation would write it a second time.
    return bNew ? HRLN_XUDB_AddRealmWithAllA1_Ex(a_pUser, unSlot, true) : XUDB_OK;
}

}  // namespace

// Linear search by name. A record whose name is empty counts as free and is never returned, even
// for an empty search name. On failure the outputs become 0 and null, and since 0 is also a real
// index, callers have to look at the status.
HRESULT32 HRLN_XUDB_FindGroup(HRLN_STRARG a_mstrName, uint32_t* a_punIndex, HRLN_XUDB_GROUP** a_ppGroup)
{
    for (uint32_t i = 0; i < HRLN_XUDB_MAX_GROUPS; ++i) {
        if (HRLN_XUDB_g_aGroups[i].strName[0] != '\0' && XUDB_Equals(HRLN_XUDB_g_aGroups[i].strName, a_mstrName)) {
            if (a_punIndex != nullptr) {
                *a_punIndex = i;
            }
            if (a_ppGroup != nullptr) {
                *a_ppGroup = &HRLN_XUDB_g_aGroups[i];
            }
            return XUDB_OK;
        }
    }
    if (a_punIndex != nullptr) {
        *a_punIndex = 0;
    }
    if (a_ppGroup != nullptr) {
        *a_ppGroup = nullptr;
    }
    return XUDB_NOT_FOUND;
}

// Reserved names are protected whatever the settings say; the configured list is consulted after
// that. The answer is 1 or 0, and HRLN_XUDB_DeleteGroup refuses a group for which it is 1.
uint32_t HRLN_XUDB_IsProtectedGroup(HRLN_STRARG a_mstrName)
{
    if (HRLN_XUDB_IsReservedName(a_mstrName)) {
        return 1;
    }
    const HRLN_XUDB_SETTINGS& s = HRLN_XUDB_g_Settings;
    for (uint32_t i = 0; s.amstrProtected != nullptr && i < s.unProtected; ++i) {
        const MSTR& mstrName = s.amstrProtected[i];
        // Lengths are compared first, so memcmp stays inside both names and a mere prefix does not
        // match: a protected "admins" does not protect "admin".
        if (mstrName.unLength == MSTR_Len(a_mstrName) && std::memcmp(mstrName.strContent, MSTR_Raw(a_mstrName), mstrName.unLength) == 0) {
            return 1;
        }
    }
    return 0;
}

// Creates the group or, if it exists, updates its flags, then joins the system user, the root user
// and the caller to it. A new group answers XUDB_OK and raises an event; an existing one answers
// XUDB_IGNORED without one. The index is written once the joins have succeeded and stays 0 on
// failure.
HRESULT32 HRLN_XUDB_CreateGroup(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName, uint32_t a_unFlags, uint32_t* a_punIndex)
{
    if (a_punIndex != nullptr) {
        *a_punIndex = 0;
    }
    XUDB_GUARD_PTR(a_mstrName);
    XUDB_GUARD_RUNNING();
    const uint32_t unLength = MSTR_Len(a_mstrName);
    if (unLength > 0 && std::memchr(MSTR_Raw(a_mstrName), ',', unLength) != nullptr) {
        return XUDB_NULL_PARAM;  // a comma separates the groups of a realm list
    }
    HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, nullptr, a_mstrName, HRLN_XUDB_ACCESS_GROUP);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
    }
    if (unLength == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NULL_PARAM,
                  "HRLN_XUDB_g_pString->IsEmpty( a_mstrName ) was TRUE:\n    Empty group names are forbidden\n");
    }
    // The longest accepted name has HRLN_MAX_NAME_LEN - 1 characters, which leaves room for the
    // terminating zero in a buffer of that size.
    if (unLength >= HRLN_MAX_NAME_LEN) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NULL_PARAM, "MSTR_Len(a_mstrName) >= HRLN_MAX_NAME_LEN was TRUE:\n    Group name too long\n");
    }
    // "Creating" a built-in group would make the caller its member; only the
    // system makes the built-in groups, as they are written.
    const bool bBuiltIn = HRLN_XUDB_IsSystemUser(a_hUserHandle) != 0 &&
                          (XUDB_Equals(HRLN_XUDB_SYSTEM_NAME, a_mstrName) || XUDB_IsJoinableReserved(a_mstrName));
    const XUDB_NAME eName = XUDB_JudgeName(a_mstrName);
    // A reserved name passes just for the system user and just for the built-in groups; a
    // malformed one fails for the system user as well. Both refusals are reported as an event
    // before the call returns.
    if ((eName == XUDB_NAME::RESERVED && !bBuiltIn) || eName == XUDB_NAME::MALFORMED) {
        HRLN_XUDB_Event(a_hUserHandle, a_mstrName, HRLN_XUDB_EVENT_INVALID_REQUEST, 2);
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_INVALID_INPUT, "Group name reserved or with a character names may not hold\n");
    }
    uint32_t unIndex = 0;
    HRLN_XUDB_GROUP* pGroup = nullptr;
    const bool bExisting = !HRLN_IS_ERROR(HRLN_XUDB_FindGroup(a_mstrName, &unIndex, &pGroup));
    if (bExisting) {
        // The stripped flag HRLN_XUDB_REALM_MEMORY_ONLY is what HRLN_XUDB_RemoveUnusedGroups looks
        // for. Creating a temporary group explicitly therefore turns it into one that stays when
        // its last member leaves.
        pGroup->unFlags = a_unFlags & ~(HRLN_XUDB_REALM_MEMORY_ONLY | HRLN_XUDB_REALM_CREATE);
    } else {
        // Takes the first record with an empty name. In a full table pGroup stays null and no name
        // is stored; the system user's join below then cannot find the group and ends the call
        // with XUDB_NOT_FOUND.
        for (uint32_t i = 0; i < HRLN_XUDB_MAX_GROUPS && pGroup == nullptr; ++i) {
            if (HRLN_XUDB_g_aGroups[i].strName[0] == '\0') {
                unIndex = i;
                pGroup = &HRLN_XUDB_g_aGroups[i];
                XUDB_CopyName(pGroup->strName, sizeof(pGroup->strName), a_mstrName);
                pGroup->unFlags = a_unFlags;
            }
        }
    }
    HRLN_XUDB_USER* pCaller = nullptr;
    // The status can be ignored because the function sets pCaller to null first and fills it just
    // for a valid, unexpired handle. A null caller is skipped in the loop below.
    HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pCaller);
    // Root is listed by its own entry, if that entry is in use, so a caller who is root is left
    // out of the third place. The system user comes first and is always present.
    HRLN_XUDB_USER* apMembers[] = {&HRLN_XUDB_g_aUsers[XUDB_SYSTEM],
                                   HRLN_XUDB_g_aUsers[XUDB_ROOT].strName[0] != '\0' ? &HRLN_XUDB_g_aUsers[XUDB_ROOT] : nullptr,
                                   pCaller != nullptr && !HRLN_XUDB_IsRootUserEntry(pCaller) ? pCaller : nullptr};
    const bool bSystemGroup = XUDB_Equals(HRLN_XUDB_SYSTEM_NAME, a_mstrName);
    for (HRLN_XUDB_USER* pMember : apMembers) {
        // For the system's own group the others are skipped here, because HRLN_XUDB_AddRealmToUser
        // would refuse them with XUDB_INVALID_INPUT and that error would end the whole creation.
        const bool bJoins = pMember != nullptr && (!bSystemGroup || HRLN_XUDB_IsSystemUserEntry(pMember));
        result = bJoins ? XUDB_JoinNewGroup(pMember, a_mstrName) : XUDB_OK;
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    if (a_punIndex != nullptr) {
        *a_punIndex = unIndex;
    }
    if (bExisting) {
        return XUDB_IGNORED;
    }
    HRLN_XUDB_Event(a_hUserHandle, a_mstrName, HRLN_XUDB_EVENT_GROUP_CREATED, 1);
    return XUDB_OK;
}

// The order matters: find the group, refuse protected ones, take members out, check that nobody is
// left, take root out, and clear the record last. User slots hold pointers to group records, so
// clearing earlier would leave members pointing at a blank record.
HRESULT32 HRLN_XUDB_DeleteGroup(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName)
{
    XUDB_GUARD_PTR(a_mstrName);
    XUDB_GUARD_RUNNING();
    HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, nullptr, a_mstrName, HRLN_XUDB_ACCESS_GROUP);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
    }
    HRLN_XUDB_GROUP* pGroup = nullptr;
    result = HRLN_XUDB_FindGroup(a_mstrName, nullptr, &pGroup);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Realm not found\n");
    }
    if (HRLN_XUDB_IsProtectedGroup(a_mstrName) != 0) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_PROTECTED, "HRLN_XUDB_IsProtectedGroup( a_mstrName ) was TRUE:\n    Group is protected and can't be deleted\n");
    }
    // The name lives in the record the deletion clears.
    char strName[HRLN_MAX_NAME_LEN];
    std::memcpy(strName, pGroup->strName, sizeof(strName));
    HRLN_XUDB_USER* pCaller = nullptr;
    HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pCaller);
    // Just the system user and root may take other members out on the way. For another caller the
    // group must already be without ordinary members, and the caller counts as one: whoever
    // created the group and still belongs to it gets the "still used" refusal below.
    if (HRLN_XUDB_IsSystemUser(a_hUserHandle) != 0 || (pCaller != nullptr && HRLN_XUDB_IsRootUserEntry(pCaller))) {
        for (uint32_t i = 0; i < HRLN_XUDB_REAL_MAX_USER_ENTRIES; ++i) {
            HRLN_XUDB_USER& user = HRLN_XUDB_g_aUsers[i];
            // The system and root entries are passed over because HRLN_XUDB_IsGroupUnused does not
            // count them either; root is handled separately further down.
            if (i != XUDB_SYSTEM && i != XUDB_ROOT && user.strName[0] != '\0' && HRLN_XUDB_UserHasRealm(&user, strName)) {
                char strUser[HRLN_MAX_NAME_LEN];
                std::memcpy(strUser, user.strName, sizeof(strUser));
                HRLN_XUDB_DeleteRealm(a_hUserHandle, strUser, strName);
            }
        }
    }
    // The results of the removals above are not looked at, so this test is what catches a
    // membership that could not be removed. It leaves the group record in place in that case.
    if (!HRLN_XUDB_IsGroupUnused(pGroup)) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_PROTECTED, "Cannot delete group %s: still used!\n", strName);
    }
    // Through the system user: whoever deletes the group, the root user leaves it.
    const HRLN_XUDB_USER& root = HRLN_XUDB_g_aUsers[XUDB_ROOT];
    if (root.strName[0] != '\0' && HRLN_XUDB_UserHasRealm(&root, strName)) {
        char strRoot[HRLN_MAX_NAME_LEN];
        std::memcpy(strRoot, root.strName, sizeof(strRoot));
        HRLN_XUDB_DeleteRealm(HRLN_XUDB_SystemHandle(), strRoot, strName);
    }
    HRLN_XUDB_ClearGroup(pGroup);
    // The record is blank by now, so the event gets the name from the local copy.
    HRLN_XUDB_Event(a_hUserHandle, strName, HRLN_XUDB_EVENT_GROUP_DELETED, 1);
    return XUDB_OK;
}

// Puts the group into the user's first free slot and reports the slot number. The table entry
// alone changes here; writing the element to the file is left to the caller, as XUDB_JoinNewGroup
// does with HRLN_XUDB_AddRealmWithAllA1_Ex.
HRESULT32 HRLN_XUDB_AddRealmToUser(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrGroupName, uint32_t* a_punSlot)
{
    XUDB_RightsMoved();
    XUDB_GUARD_PTR(a_pUser);
    // An empty name marks an unused user record. The system entry is exempt from that test, as it
    // is in HRLN_XUDB_UserHandleToUserIndex.
    if (!HRLN_XUDB_IsSystemUserEntry(a_pUser) && a_pUser->strName[0] == '\0') {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NULL_PARAM, "a_pUserEntry->strName[0]=='\\0' was TRUE:\n    Invalid user index passed.\n");
    }
    HRLN_XUDB_GROUP* pGroup = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_FindGroup(a_mstrGroupName, nullptr, &pGroup))) {
        HRLN_FAIL(HRLN_LVL_WARNING, XUDB_NOT_FOUND, " Failed: Unknown realm\n");
    }
    // The file rules give the system's group the configuration folders: no
    // user holds it, whoever asks (the system user too, for another user).
    if (XUDB_Equals(HRLN_XUDB_SYSTEM_NAME, pGroup->strName) && !HRLN_XUDB_IsSystemUserEntry(a_pUser)) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_INVALID_INPUT, "Group %s is the system's own\n", pGroup->strName);
    }
    uint32_t unFree = HRLN_XUDB_MAX_REALMS;
    // One pass does two jobs: it looks for the group in each slot, including those behind a gap,
    // and remembers the first free slot on the way. HRLN_XUDB_MAX_REALMS stands for "none found
    // yet".
    for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS; ++s) {
        if (a_pUser->apRealms[s] == pGroup) {
            if (a_punSlot != nullptr) {
                *a_punSlot = s;
            }
            // The slot number is already stored at this point, so the system user's caller gets it
            // together with the special status. Other users get plain XUDB_OK for a group they
            // already hold.
            if (HRLN_XUDB_IsSystemUserEntry(a_pUser)) {
                HRLN_FAIL(HRLN_LVL_VERBOSE, XUDB_NOT_INITIALIZED, "Realm %.*s already set for user %s.\n",
                          static_cast<int>(MSTR_Len(a_mstrGroupName)), MSTR_Raw(a_mstrGroupName), a_pUser->strName);
            }
            return XUDB_OK;
        }
        // Keeps the lowest gap: with slots A, null, B, null the value becomes 1 and stays 1.
        // Filling from the front matters because the membership loops stop at the first null slot
        // and would miss a group stored behind a gap.
        unFree = unFree == HRLN_XUDB_MAX_REALMS && a_pUser->apRealms[s] == nullptr ? s : unFree;
    }
    if (unFree == HRLN_XUDB_MAX_REALMS) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NO_MEMORY, "unFreeIndex == HRLN_SIZET_MAX was TRUE:\n    No more space to add realm.\n");
    }
    a_pUser->apRealms[unFree] = pGroup;
    if (a_punSlot != nullptr) {
        *a_punSlot = unFree;
    }
    return XUDB_OK;
}

// Reloads the slots and their A1 values from the user's element. The groups must be in the group
// table beforehand, since an unknown name ends the rebuild with an error. Slots filled before such
// an error keep their content.
HRESULT32 HRLN_XUDB_RebuildUserRealms(HRLN_XUDB_USER* a_pUser)
{
    XUDB_RightsMoved();
    for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS; ++s) {
        a_pUser->apRealms[s] = nullptr;
    }
    // A1 values belong to a slot number, not to a group. Without this an old value would remain in
    // a slot that another group may take, or that stays empty.
    std::memset(XUDB_A1(a_pUser), 0, sizeof(XUDB_A1(a_pUser)));
    // A user without an element in the file ends up with no memberships, and that is a success.
    if (a_pUser->ndeElement == nullptr) {
        return XUDB_OK;
    }
    HRLN_XB_GROUP hGroup = nullptr;
    HRLN_XB_GROUP_CURSOR* pCursor = nullptr;
    HRESULT32 result = XUDB_OK;
    uint32_t unSlot = 0;
    // At most as many memberships as there are slots.
    for (HRESULT32 r = XUDB_XB().FindFirstGroup(a_pUser->ndeElement, &hGroup, &pCursor);
         !HRLN_IS_ERROR(r) && hGroup != nullptr && unSlot < HRLN_XUDB_MAX_REALMS; r = XUDB_XB().FindNextGroup(&hGroup, &pCursor)) {
        MSTR* pmstrName = nullptr;
        XUDB_XB().GetGroupAttribute(hGroup, "NAME", &pmstrName);
        if (pmstrName == nullptr) {
            // The loop is left with a break rather than a return so that the cursor is still
            // closed below.
            result = XUDB_NOT_FOUND;
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Group has no name\n");
            break;
        }
        HRLN_XUDB_GROUP* pGroup = nullptr;
        result = HRLN_XUDB_FindGroup(pmstrName, nullptr, &pGroup);
        // Freed before the status is tested, so the failing path releases the name too.
        XUDB_Str().Free(&pmstrName);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Finding realm entry failed\n");
            break;
        }
        a_pUser->apRealms[unSlot] = pGroup;
        static constexpr const char* s_astrA1[HRLN_XUDB_ALGOS] = {"A1", "A1-SHA256", "A1-SHA512"};
        // The position in the name list is also the first index into the A1 table: 0 for "A1", 1
        // for "A1-SHA256", 2 for "A1-SHA512". HRLN_XUDB_GroupIsRealm reads the same three indexes,
        // so the order must not change.
        for (uint32_t a = 0; a < HRLN_XUDB_ALGOS; ++a) {
            MSTR* pmstrA1 = nullptr;
            XUDB_XB().GetGroupAttribute(hGroup, s_astrA1[a], &pmstrA1);
            // A missing attribute is stored as an empty string, which HRLN_XUDB_GroupIsRealm takes
            // as "no value for this algorithm".
            XUDB_CopyName(XUDB_A1(a_pUser)[a][unSlot], HRLN_XUDB_A1_SIZE, pmstrA1 != nullptr ? HRLN_STRARG(pmstrA1) : HRLN_STRARG(""));
            XUDB_Str().Free(&pmstrA1);
        }
        // Moves on after a slot is complete, so the filled slots run from 0 without gaps.
        ++unSlot;
    }
    XUDB_XB().FindCloseGroup(&pCursor);
    // The status of the cursor calls is not part of the result: an error from them just ends the
    // list. A failure here means an element without a name or with an unknown group.
    return result;
}

bool HRLN_XUDB_UserHasRealm(const HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrGroupName)
{
    for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS && a_pUser->apRealms[s] != nullptr; ++s) {
        // A slot can still point at a record that has been blanked, because the unused test passes
        // over the system and root users. Such a slot is no membership, but it does not end the
        // list either; a null slot does.
        if (a_pUser->apRealms[s]->strName[0] != '\0' && XUDB_Equals(a_pUser->apRealms[s]->strName, a_mstrGroupName)) {
            return true;
        }
    }
    return false;
}

// Counts up to the first null slot, so slots A, B, null give 2. The result is a true count as long
// as the slots have no gaps.
uint32_t HRLN_XUDB_UsedRealms(const HRLN_XUDB_USER* a_pUser)
{
    uint32_t unCount = 0;
    while (unCount < HRLN_XUDB_MAX_REALMS && a_pUser->apRealms[unCount] != nullptr) {
        ++unCount;
    }
    return unCount;
}

// "Unused" means that no ordinary user holds the group. The system user and root join groups at
// creation, so counting them would make nearly no group ever unused.
bool HRLN_XUDB_IsGroupUnused(const HRLN_XUDB_GROUP* a_pGroup)
{
    for (uint32_t i = 0; i < HRLN_XUDB_REAL_MAX_USER_ENTRIES; ++i) {
        if (i == XUDB_SYSTEM || i == XUDB_ROOT || HRLN_XUDB_g_aUsers[i].strName[0] == '\0') {
            continue;
        }
        for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS && HRLN_XUDB_g_aUsers[i].apRealms[s] != nullptr; ++s) {
            if (HRLN_XUDB_g_aUsers[i].apRealms[s] == a_pGroup) {
                return false;
            }
        }
    }
    return true;
}

void HRLN_XUDB_RemoveUnusedGroups()
{
    for (HRLN_XUDB_GROUP& group : HRLN_XUDB_g_aGroups) {
        // Three conditions must hold before the mapping is even looked at: the record is in use,
        // it is marked as memory only, and no ordinary user holds it. Groups without that mark
        // stay although they have no members.
        if (group.strName[0] == '\0' || (group.unFlags & HRLN_XUDB_REALM_MEMORY_ONLY) == 0 || !HRLN_XUDB_IsGroupUnused(&group)) {
            continue;
        }
        // A temporary local group a mapping names stays while the mapping does.
        bool bMapped = false;
        for (const HRLN_XUDB_EXT_GROUP& entry : HRLN_XUDB_g_aGroupMapEntries) {
            for (const HRLN_XUDB_GROUP* pLocal : entry.apLocalGroups) {
                bMapped = bMapped || pLocal == &group;
            }
        }
        if (!bMapped) {
            HRLN_XUDB_ClearGroup(&group);
        }
    }
}

void HRLN_XUDB_ClearGroup(HRLN_XUDB_GROUP* a_pGroup)
{
    XUDB_RightsMoved();
    // The privileges must go first, because the assignment at the end overwrites the record and
    // with it whatever it refers to.
    HRLN_XUDB_FreeGroupPrivileges(a_pGroup);
    // Nothing of the mapping may name a record another group takes later.
    for (HRLN_XUDB_EXT_GROUP& entry : HRLN_XUDB_g_aGroupMapEntries) {
        // The loop variable is a reference to the pointer, so the assignment changes the mapping
        // entry itself and not a copy.
        for (HRLN_XUDB_GROUP*& pLocal : entry.apLocalGroups) {
            pLocal = pLocal == a_pGroup ? nullptr : pLocal;
        }
    }
    *a_pGroup = HRLN_XUDB_GROUP{};
}

// ---- operations of the table ---------------------------------------------------------------------------

HRESULT32 HRLN_XUDB_GetRealms(HRLN_USER_HANDLE a_hUserHandle, HRLN_XUDB_REALMS* a_pamstrRealms)
{
    XUDB_GUARD_PTR(a_pamstrRealms);
    *a_pamstrRealms = nullptr;
    // Handle 0 is not an error here: it stands for a client without a login and yields the groups
    // of the anonymous user.
    HRLN_XUDB_USER* pUser = &HRLN_XUDB_g_aUsers[XUDB_ANONYMOUS];
    if (a_hUserHandle != 0 && HRLN_IS_ERROR(HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pUser))) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_AUTHENTICATED, "Given user handle is invalid.\n");
    }
    // A group record begins with its name: the slots are the list of names.
    *a_pamstrRealms = reinterpret_cast<HRLN_XUDB_REALMS>(pUser->apRealms);
    // The caller receives the user's live slots, not a copy. There is nothing to free, and later
    // changes to the memberships show through the same pointer.
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_GetRealmsByUsername(HRLN_STRARG a_mstrUserName, HRLN_XUDB_REALMS* a_pamstrRealms)
{
    XUDB_GUARD_PTR(a_pamstrRealms);
    *a_pamstrRealms = nullptr;
    HRLN_XUDB_USER* pUser = nullptr;
    const HRESULT32 result = HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Cannot find user name in user database.\n");
    }
    *a_pamstrRealms = reinterpret_cast<HRLN_XUDB_REALMS>(pUser->apRealms);
    // As in HRLN_XUDB_GetRealms, the list is the user entry's own slot array and changes along
    // with it.
    return XUDB_OK;
}

// Answers two questions at once. The status says whether the user is a member of the group, and
// the output says whether there is a credential to log in with there. A member without one gets
// XUDB_OK and 0.
HRESULT32 HRLN_XUDB_GroupIsRealm(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrGroupName,
                                 uint32_t* a_pbIsRealm)
{
    XUDB_GUARD_PTR(a_pbIsRealm);
    *a_pbIsRealm = 0;
    XUDB_GUARD_PTR(a_mstrUserName);
    XUDB_GUARD_PTR(a_mstrGroupName);
    HRLN_XUDB_USER* pUser = nullptr;
    HRESULT32 result = HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Cannot find user name in user database.\n");
    }
    result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, nullptr, HRLN_XUDB_ACCESS_READ);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
    }
    for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS && pUser->apRealms[s] != nullptr; ++s) {
        // The slot number matters beyond the match, because the A1 values are stored per slot. A
        // stored password counts for each group of the user, whereas an A1 value counts just for
        // the group in its slot.
        if (XUDB_Equals(pUser->apRealms[s]->strName, a_mstrGroupName)) {
            *a_pbIsRealm = pUser->strPassword[0] != '\0' || XUDB_A1(pUser)[0][s][0] != '\0' || XUDB_A1(pUser)[1][s][0] != '\0' ||
                                   XUDB_A1(pUser)[2][s][0] != '\0'
                               ? 1
                               : 0;
            return XUDB_OK;
        }
    }
    HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_FOUND, "Given realm not found on given user\n");
}
