// When the database file is written: after every change unless writing is
// suspended, and the reload of the file; a change the file did not take is
// undone when the entry that made it ends.
#include <cstring>
#include <utility>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

// Entries under way on the task that holds the lock.
uint32_t HRLN_XUDB_g_unEntryDepth = 0;

// Everything a read of the file builds. The read builds in place, so the
// tables in use step aside while it runs and come back when it fails: a read
// cut short (no memory) must not leave fewer users than the file holds. The
// realm pointers of the records point into the group table in place; they
// hold again whenever the tables are back there.
struct XUDB_TABLES {
    XmlBackendDb* hDB;
    HRLN_XUDB_USER aUsers[HRLN_XUDB_REAL_MAX_USER_ENTRIES];
    HRLN_XUDB_DIGESTS aDigests[HRLN_XUDB_REAL_MAX_USER_ENTRIES];
    HRLN_XUDB_GROUP aGroups[HRLN_XUDB_MAX_GROUPS];
    HRLN_XUDB_EXT_GROUP aGroupMapEntries[HRLN_XUDB_MAX_GROUP_MAP_ENTRIES];
    HRLN_XUDB_SETTINGS settings;
    bool bChanged;
};
// Static: the undo must not depend on memory it may not get.
XUDB_TABLES s_aside;

void XUDB_SwapTables()
{
    std::swap(s_aside.hDB, HRLN_XUDB_g_hDB);
    std::swap(s_aside.aUsers, HRLN_XUDB_g_aUsers);
    std::swap(s_aside.aDigests, HRLN_XUDB_g_aDigests);
    std::swap(s_aside.aGroups, HRLN_XUDB_g_aGroups);
    std::swap(s_aside.aGroupMapEntries, HRLN_XUDB_g_aGroupMapEntries);
    std::swap(s_aside.settings, HRLN_XUDB_g_Settings);
    std::swap(s_aside.bChanged, HRLN_XUDB_g_bChanged);
}

// Frees the tables in place (the sessions are cleared too).
void XUDB_FreeTables()
{
    HRLN_XUDB_ReleaseUserTable();
    HRLN_XUDB_FreeSettings();
    HRLN_XUDB_InitUserDataBase(false);
}

// ---- what lives in memory only, carried over into the tables read -------------------------------------
// In place: the tables just read; aside: those in use before. A realm pointer
// of an aside record names a group of the aside table by its position in the
// table in place.

// The group read that stands for the aside one: the one of its name, or,
// for a group the file never held, the aside record moved over (its
// privileges along). Null when the table read has no room left.
HRLN_XUDB_GROUP* XUDB_GroupReadFor(const HRLN_XUDB_GROUP* a_pAside)
{
    HRLN_XUDB_GROUP& aside = s_aside.aGroups[a_pAside - HRLN_XUDB_g_aGroups];
    HRLN_XUDB_GROUP* pGroup = nullptr;
    if (!HRLN_IS_ERROR(HRLN_XUDB_FindGroup(aside.strName, nullptr, &pGroup))) {
        return pGroup;
    }
    for (HRLN_XUDB_GROUP& group : HRLN_XUDB_g_aGroups) {
        if (group.strName[0] == '\0') {
            group = aside;
            aside.hPrivileges = nullptr;
            return &group;
        }
    }
    return nullptr;
}

// Whether a user element of the aside document holds a membership of that name.
bool XUDB_ElementHasGroup(HRLN_XB_USER a_ndeUser, const char* a_strGroup)
{
    bool bFound = false;
    HRLN_XB_GROUP hGroup = nullptr;
    HRLN_XB_GROUP_CURSOR* pCursor = nullptr;
    for (HRESULT32 r = XUDB_XB().FindFirstGroup(a_ndeUser, &hGroup, &pCursor); !bFound && !HRLN_IS_ERROR(r) && hGroup != nullptr;
         r = XUDB_XB().FindNextGroup(&hGroup, &pCursor)) {
        MSTR* pmstrName = nullptr;
        XUDB_XB().GetGroupAttribute(hGroup, "NAME", &pmstrName);
        bFound = pmstrName != nullptr && XUDB_Equals(a_strGroup, pmstrName);
        XUDB_Str().Free(&pmstrName);
    }
    XUDB_XB().FindCloseGroup(&pCursor);
    return bFound;
}

// Gives the user read the membership of slot a_unSlot of the aside user
// (with its digests), unless he has it already.
void XUDB_AddAsideRealm(HRLN_XUDB_USER& a_user, const HRLN_XUDB_USER& a_aside, const HRLN_XUDB_DIGESTS& a_asideDigests,
                        uint32_t a_unSlot)
{
    HRLN_XUDB_GROUP* pGroup = XUDB_GroupReadFor(a_aside.apRealms[a_unSlot]);
    uint32_t s = 0;
    while (s < HRLN_XUDB_MAX_REALMS && a_user.apRealms[s] != nullptr && a_user.apRealms[s] != pGroup) {
        ++s;
    }
    if (pGroup == nullptr || s == HRLN_XUDB_MAX_REALMS || a_user.apRealms[s] != nullptr) {
        return;
    }
    a_user.apRealms[s] = pGroup;
    for (uint32_t a = 0; a < HRLN_XUDB_ALGOS; ++a) {
        std::memcpy(XUDB_A1(&a_user)[a][s], a_asideDigests.aastrA1[a][a_unSlot], HRLN_XUDB_A1_SIZE);
    }
}

// Users that are not stored (temporary ones too) and the memberships a
// stored user holds in memory only are no part of the file: an undo by
// reading it must not take them away. What the file did not take (the
// change that failed) is a membership the user's element holds: it stays out.
void XUDB_KeepMemoryOnly()
{
    for (uint32_t u = 0; u < HRLN_XUDB_REAL_MAX_USER_ENTRIES; ++u) {
        HRLN_XUDB_USER& aside = s_aside.aUsers[u];
        if (aside.strName[0] == '\0' || u == XUDB_SYSTEM) {
            continue;
        }
        HRLN_XUDB_USER* pUser = nullptr;
        const bool bRead = !HRLN_IS_ERROR(HRLN_XUDB_GetUserEntry(aside.strName, &pUser));
        if ((aside.unFlags & HRLN_XUDB_USER_NOT_STORED) != 0 && !bRead &&
            !HRLN_IS_ERROR(HRLN_XUDB_GetFreeUserEntry(aside.strName, HRLN_STRARG(), &pUser))) {
            // The record moves over whole; its memberships point anew.
            HRLN_XUDB_DIGESTS& asideDigests = s_aside.aDigests[u];
            *pUser = aside;
            std::memset(pUser->apRealms, 0, sizeof(pUser->apRealms));
            std::memset(XUDB_A1(pUser), 0, sizeof(XUDB_A1(pUser)));
            for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS && aside.apRealms[s] != nullptr; ++s) {
                XUDB_AddAsideRealm(*pUser, aside, asideDigests, s);
            }
            std::memset(&aside, 0, sizeof(aside));
            std::memset(&asideDigests, 0, sizeof(asideDigests));
            continue;
        }
        for (uint32_t s = 0; bRead && aside.ndeElement != nullptr && s < HRLN_XUDB_MAX_REALMS && aside.apRealms[s] != nullptr; ++s) {
            if (!XUDB_ElementHasGroup(aside.ndeElement, s_aside.aGroups[aside.apRealms[s] - HRLN_XUDB_g_aGroups].strName)) {
                XUDB_AddAsideRealm(*pUser, aside, s_aside.aDigests[u], s);
            }
        }
    }
}

// Reads the file into empty tables beside the ones in use and swaps them in
// only when the read succeeded whole; otherwise the tables in use stay.
bool XUDB_ReadStoredTables()
{
    XUDB_SwapTables();
    HRLN_XUDB_InitUserDataBase(false);
    // Half-built tables are never saved.
    HRLN_XUDB_g_bSuspendWrite = true;
    HRESULT32 result = HRLN_XUDB_ReadUserDataBase(HRLN_XUDB_DB_FILE);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_ReadSettings();
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_ERROR, "HRLN_XUDB_RestoreStored", result, " Failed: Reading the stored database again failed\n");
        XUDB_FreeTables();
        XUDB_SwapTables();
        return false;
    }
    XUDB_KeepMemoryOnly();
    XUDB_SwapTables();
    XUDB_FreeTables();
    XUDB_SwapTables();
    return true;
}

// The tables as the file holds them, with what lives in memory only (users
// not stored, temporary ones, memberships kept in memory) carried over. The
// read numbers the user records anew: the sessions and the session copies of
// the restore points keep their users by name. When the file cannot be read,
// everything stays as it is and the undo is tried again when the next entry
// begins.
void XUDB_RestoreStored()
{
    constexpr uint32_t XUDB_GONE = UINT32_MAX;
    static char s_astrNames[HRLN_XUDB_REAL_MAX_USER_ENTRIES][HRLN_MAX_NAME_LEN];
    for (uint32_t u = 0; u < HRLN_XUDB_REAL_MAX_USER_ENTRIES; ++u) {
        std::memcpy(s_astrNames[u], HRLN_XUDB_g_aUsers[u].strName, HRLN_MAX_NAME_LEN);
    }
    HRLN_XUDB_SESSION aKept[HRLN_XUDB_MAX_SESSIONS];
    for (uint32_t r = 0; r < HRLN_XUDB_MAX_SESSIONS; ++r) {
        HRLN_XUDB_SESSION& live = HRLN_XUDB_g_aSessions[r];
        aKept[r] = live;
        const uint16_t unGeneration = live.unGeneration;
        live = HRLN_XUDB_SESSION{};
        live.unGeneration = unGeneration;
    }
    const bool bSuspended = HRLN_XUDB_g_bSuspendWrite;
    const bool bRead = XUDB_ReadStoredTables();
    HRLN_XUDB_g_bSuspendWrite = bSuspended;
    if (!bRead && !HRLN_XUDB_g_bUndoPending) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_USERDB, "Database file not read back: the tables stay as they are, nothing is saved until it is\n");
    }
    HRLN_XUDB_g_bUndoPending = !bRead;
    // Where each former record's user stands now.
    uint32_t aunNow[HRLN_XUDB_REAL_MAX_USER_ENTRIES];
    for (uint32_t u = 0; u < HRLN_XUDB_REAL_MAX_USER_ENTRIES; ++u) {
        aunNow[u] = u;
        const bool bFixed = u == XUDB_SYSTEM || u == XUDB_ANONYMOUS;
        if (bRead && !bFixed && HRLN_IS_ERROR(HRLN_XUDB_GetUserIndex(s_astrNames[u], &aunNow[u]))) {
            aunNow[u] = XUDB_GONE;
        }
    }
    const auto keep = [&](HRLN_XUDB_SESSION& a_session) {
        const uint32_t unNow = a_session.unUserIndex < HRLN_XUDB_REAL_MAX_USER_ENTRIES ? aunNow[a_session.unUserIndex] : XUDB_GONE;
        if (a_session.unLastActivity == 0 || unNow == XUDB_GONE) {
            HRLN_XUDB_ClearSession(&a_session);
            return false;
        }
        a_session.unUserIndex = unNow;
        return true;
    };
    for (uint32_t r = 0; r < HRLN_XUDB_MAX_SESSIONS; ++r) {
        // The read took records of its own (the system user's): they go, the
        // kept ones come back with the generations their handles carry.
        HRLN_XUDB_SESSION& live = HRLN_XUDB_g_aSessions[r];
        HRLN_XUDB_ClearSession(&live);
        if (keep(aKept[r])) {
            live = aKept[r];
        } else {
            HRLN_XUDB_NextGeneration(r);
        }
    }
    for (HRLN_XUDB_RESTORE_POINT& point : HRLN_XUDB_g_aRestorePoints) {
        for (HRLN_XUDB_SESSION& copy : point.aSessions) {
            keep(copy);
        }
    }
}

bool XUDB_MayRestore()
{
    return HRLN_XUDB_g_bStartupComplete && !HRLN_XUDB_g_bShuttingDown && HRLN_XUDB_g_hDB != nullptr;
}

}  // namespace

bool HRLN_XUDB_EnterEntry()
{
    // An undo the file could not serve is tried again before anything else
    // reads or changes the tables.
    if (HRLN_XUDB_g_unEntryDepth == 0 && HRLN_XUDB_g_bUndoPending && !HRLN_XUDB_g_bStoreFailed && XUDB_MayRestore()) {
        XUDB_RestoreStored();
    }
    ++HRLN_XUDB_g_unEntryDepth;
    return HRLN_XUDB_g_bStoreFailed;
}

HRESULT32 HRLN_XUDB_LeaveEntry(bool a_bFailedBefore)
{
    const bool bFailed = HRLN_XUDB_g_bStoreFailed && !a_bFailedBefore;
    if (HRLN_XUDB_g_unEntryDepth > 0) {
        --HRLN_XUDB_g_unEntryDepth;
    }
    if (HRLN_XUDB_g_unEntryDepth == 0 && HRLN_XUDB_g_bStoreFailed) {
        HRLN_XUDB_g_bStoreFailed = false;
        if (XUDB_MayRestore()) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_USERDB, "Database file not written: changes undone\n");
            XUDB_RestoreStored();
        }
    }
    return bFailed ? XUDB_STORE_FAILED : 0;
}

HRESULT32 HRLN_XUDB_WriteUserDataBase(HRLN_STRARG a_mstrFileName, bool a_bForce)
{
    // Suspension and the changed flag concern the database file itself; a
    // copy under another name (a restore point) is always written.
    const bool bRegular = MSTR_Len(a_mstrFileName) == 0 || XUDB_Equals(HRLN_XUDB_DB_FILE, a_mstrFileName);
    if (bRegular && HRLN_XUDB_g_bSuspendWrite) {
        return XUDB_IGNORED;
    }
    if (bRegular && !a_bForce && !HRLN_XUDB_g_bChanged) {
        return XUDB_OK;
    }
    // A call whose save failed is undone as a whole when it ends: no later
    // save of it may store half of it.
    if (bRegular && HRLN_XUDB_g_bStoreFailed) {
        return XUDB_STORE_FAILED;
    }
    // The tables still hold a change the file did not take: saving them (a
    // restore point too) would store it. This change fails as a failed save
    // and is undone with it.
    if (HRLN_XUDB_g_bUndoPending) {
        HRLN_XUDB_g_bStoreFailed = true;
        return XUDB_STORE_FAILED;
    }
    if (HRLN_XUDB_g_hDB == nullptr) {
        return XUDB_NULL_PARAM;
    }
    const HRESULT32 result = XUDB_XB().SaveDB(HRLN_XUDB_g_hDB, HRLN_XUDB_g_pmstrApplicationName,
                                              bRegular ? HRLN_STRARG(HRLN_XUDB_DB_FILE) : a_mstrFileName);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_USERDB), " Failed: Saving database failed\n");
        // The file keeps what it had: the change goes back when the entry ends.
        HRLN_XUDB_g_bStoreFailed = HRLN_XUDB_g_bStoreFailed || bRegular;
        // A storage failure, whatever the drive said (a full drive's status reads as "too large");
        // memory refused on the way is a want of room the client may try again after.
        return HRLN_HAS_STATUS(result, ST_NO_MEMORY) ? XUDB_RESULT(ST_NO_MEMORY) : XUDB_STORE_FAILED;
    }
    if (bRegular) {
        HRLN_XUDB_g_bChanged = false;
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_SuspendWrite(uint32_t a_bSuspend)
{
    XUDB_GUARD_RUNNING();
    const bool bSuspend = a_bSuspend != 0;
    if (bSuspend == HRLN_XUDB_g_bSuspendWrite) {
        return XUDB_OK;
    }
    HRLN_XUDB_g_bSuspendWrite = bSuspend;
    // What changed meanwhile reaches the file in one save.
    return bSuspend ? XUDB_OK : HRLN_XUDB_WriteUserDataBase(nullptr, false);
}

HRESULT32 HRLN_XUDB_ReloadUserDataBase()
{
    XUDB_GUARD_RUNNING();
    HRESULT32 result = HRLN_XUDB_InitUserDataBase(true);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Cannot init Userdatabase.\n");
    }
    result = HRLN_XUDB_ReadUserDataBase(HRLN_XUDB_DB_FILE);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Cannot read Userdatabase.\n");
    }
    HRLN_XUDB_g_bUndoPending = false;
    return XUDB_OK;
}
