// Restore points: the database file written under the point's name and a
// copy of the session records; activating one returns to that state, with a
// safety snapshot to fall back on.
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

// Longest name a restore point may have.
constexpr uint32_t XUDB_MAX_RESTORE_POINT_NAME = 64;

// The name is a file name next to the database: only a plain name of letters,
// digits, "_", "-" and "." (no ".."), and never the database's own files.
bool XUDB_IsRestorePointName(HRLN_STRARG a_mstrName)
{
    const char* str = MSTR_Raw(a_mstrName);
    const uint32_t unLength = MSTR_Len(a_mstrName);
    if (str == nullptr || unLength == 0 || unLength > XUDB_MAX_RESTORE_POINT_NAME) {
        return false;
    }
    for (uint32_t i = 0; i < unLength; ++i) {
        const char ch = str[i];
        if (!HRLN_IsAlnum(ch) && ch != '_' && ch != '-' && ch != '.') {
            return false;
        }
        if (ch == '.' && i + 1 < unLength && str[i + 1] == '.') {
            return false;
        }
    }
    const uint32_t unDb = static_cast<uint32_t>(std::strlen(HRLN_XUDB_DB_FILE));
    if (unLength >= unDb && HRLN_strnicmp(str, HRLN_XUDB_DB_FILE, unDb) == 0) {
        const MSTR mstrRest = MSTR_View(str + unDb, unLength - unDb);
        return !(mstrRest.unLength == 0 || XUDB_EqualsNoCase(&mstrRest, ".old") || XUDB_EqualsNoCase(&mstrRest, ".new"));
    }
    return true;
}

// Names a caller may give: the safety snapshot of an activation is the
// activation's own (a point of that name would be overwritten and deleted).
HRESULT32 XUDB_CheckName(HRLN_STRARG a_mstrName)
{
    if (XUDB_EqualsNoCase(a_mstrName, HRLN_XUDB_SAFETY_RESTORE_POINT)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_XUDB_CheckRestorePointName", XUDB_NULL_PARAM, "Restore point name %.*s cannot be used!\n",
                     static_cast<int>(MSTR_Len(a_mstrName)), MSTR_Raw(a_mstrName));
    }
    if (!XUDB_IsRestorePointName(a_mstrName)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_XUDB_CheckRestorePointName", XUDB_NULL_PARAM,
                     "Restore point name '%.*s' is not allowed\n", static_cast<int>(MSTR_Len(a_mstrName) <= 64 ? MSTR_Len(a_mstrName) : 64),
                     MSTR_Raw(a_mstrName) != nullptr ? MSTR_Raw(a_mstrName) : "");
    }
    return XUDB_OK;
}

HRLN_XUDB_RESTORE_POINT* XUDB_FindRestorePoint(HRLN_STRARG a_mstrName)
{
    for (HRLN_XUDB_RESTORE_POINT& point : HRLN_XUDB_g_aRestorePoints) {
        if (point.pmstrName != nullptr && point.pmstrName->unLength == MSTR_Len(a_mstrName) &&
            std::memcmp(point.pmstrName->strContent, MSTR_Raw(a_mstrName), point.pmstrName->unLength) == 0) {
            return &point;
        }
    }
    return nullptr;
}

void XUDB_FreeRestorePoint(HRLN_XUDB_RESTORE_POINT* a_pPoint)
{
    for (HRLN_XUDB_SESSION& session : a_pPoint->aSessions) {
        HRLN_XUDB_ClearSession(&session);
    }
    XUDB_Str().Free(&a_pPoint->pmstrName);
    *a_pPoint = HRLN_XUDB_RESTORE_POINT{};
}

HRESULT32 HRLN_XUDB_BackupUserSessions(HRLN_XUDB_RESTORE_POINT* a_pPoint)
{
    for (uint32_t r = 0; r < HRLN_XUDB_MAX_SESSIONS; ++r) {
        const HRLN_XUDB_SESSION& live = HRLN_XUDB_g_aSessions[r];
        HRLN_XUDB_SESSION& copy = a_pPoint->aSessions[r];
        copy = live;
        copy.hSessionVars = nullptr;
        for (uint32_t t = 0; t < HRLN_XUDB_TOKENS; ++t) {
            copy.apTokens[t] = nullptr;
            if (HRLN_IS_ERROR(HRLN_XUDB_CopyToken(live.apTokens[t], &copy.apTokens[t]))) {
                HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NO_MEMORY, " Failed: Copying token failed\n");
            }
        }
        if (live.hSessionVars != nullptr) {
            const HRESULT32 result = HRLN_XUDB_CopySessionVars(live.hSessionVars, &copy.hSessionVars);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Copying session vars failed\n");
            }
        }
    }
    return XUDB_OK;
}

HRESULT32 XUDB_CreateRestorePoint(HRLN_STRARG a_mstrName)
{
    const HRESULT32 result = HRLN_XUDB_WriteUserDataBase(a_mstrName, true);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_XUDB_CreateRestorePoint", result, " Failed: Creating restore point failed\n");
    }
    HRLN_XUDB_RESTORE_POINT* pPoint = nullptr;
    for (HRLN_XUDB_RESTORE_POINT& point : HRLN_XUDB_g_aRestorePoints) {
        pPoint = pPoint == nullptr && point.pmstrName == nullptr ? &point : pPoint;
    }
    if (pPoint == nullptr) {
        return result;  // ten in use: the file copy alone
    }
    if (HRLN_IS_ERROR(XUDB_Str().Copy(a_mstrName, &pPoint->pmstrName)) || pPoint->pmstrName == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_USERDB, "pBackup->pmstrName");
        return result;
    }
    HRLN_XUDB_BackupUserSessions(pPoint);
    return result;
}

// The sessions of the point replace the live ones; the point is freed.
HRESULT32 XUDB_RestoreSessions(HRLN_STRARG a_mstrName)
{
    HRLN_XUDB_RESTORE_POINT* pPoint = XUDB_FindRestorePoint(a_mstrName);
    if (pPoint == nullptr) {
        return XUDB_NOT_FOUND;
    }
    HRLN_XUDB_ReleaseAllSessions();
    for (uint32_t r = 0; r < HRLN_XUDB_MAX_SESSIONS; ++r) {
        HRLN_XUDB_ClearSession(&HRLN_XUDB_g_aSessions[r]);
        HRLN_XUDB_g_aSessions[r] = pPoint->aSessions[r];
        pPoint->aSessions[r] = HRLN_XUDB_SESSION{};
    }
    XUDB_FreeRestorePoint(pPoint);
    return XUDB_OK;
}

HRESULT32 XUDB_ReadFile(HRLN_STRARG a_mstrName)
{
    HRESULT32 result = HRLN_XUDB_InitUserDataBase(true);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_XUDB_ActivateRestorePoint", result, " Failed: Cannot init Userdatabase.\n");
    }
    result = HRLN_XUDB_ReadUserDataBase(a_mstrName);
    if (!HRLN_IS_ERROR(result)) {
        // The activated state is the database now, also after a restart.
        XUDB_MarkChanged();
        HRLN_XUDB_WriteUserDataBase(nullptr, false);
    }
    return result;
}

// Deletes the safety snapshot: its files and its record.
void XUDB_DropSafetyPoint()
{
    XUDB_XB().DeleteDB(HRLN_XUDB_g_pmstrApplicationName, HRLN_XUDB_SAFETY_RESTORE_POINT);
    char strOld[64];
    std::snprintf(strOld, sizeof(strOld), "%s.old", HRLN_XUDB_SAFETY_RESTORE_POINT);
    XUDB_XB().DeleteDB(HRLN_XUDB_g_pmstrApplicationName, strOld);
    HRLN_XUDB_RESTORE_POINT* pPoint = XUDB_FindRestorePoint(HRLN_XUDB_SAFETY_RESTORE_POINT);
    if (pPoint != nullptr) {
        XUDB_FreeRestorePoint(pPoint);
    }
}

}  // namespace

void HRLN_XUDB_ClearRestorePoints()
{
    for (HRLN_XUDB_RESTORE_POINT& point : HRLN_XUDB_g_aRestorePoints) {
        point = HRLN_XUDB_RESTORE_POINT{};
    }
}

void HRLN_XUDB_FreeRestorePoints()
{
    for (HRLN_XUDB_RESTORE_POINT& point : HRLN_XUDB_g_aRestorePoints) {
        XUDB_FreeRestorePoint(&point);
    }
}

HRESULT32 HRLN_XUDB_CreateRestorePoint(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName)
{
    XUDB_GUARD_RUNNING();
    const HRESULT32 result = HRLN_XUDB_IsAdministrator(a_hUserHandle);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Only Admins might create restore points\n");
    }
    const HRESULT32 resultName = XUDB_CheckName(a_mstrName);
    return HRLN_IS_ERROR(resultName) ? resultName : XUDB_CreateRestorePoint(a_mstrName);
}

HRESULT32 HRLN_XUDB_DeleteRestorePoint(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName)
{
    XUDB_GUARD_RUNNING();
    const HRESULT32 result = HRLN_XUDB_IsAdministrator(a_hUserHandle);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Only Admins might delete restore points\n");
    }
    const HRESULT32 resultName = XUDB_CheckName(a_mstrName);
    if (HRLN_IS_ERROR(resultName)) {
        return resultName;
    }
    XUDB_XB().DeleteDB(HRLN_XUDB_g_pmstrApplicationName, a_mstrName);
    HRLN_XUDB_RESTORE_POINT* pPoint = XUDB_FindRestorePoint(a_mstrName);
    if (pPoint != nullptr) {
        XUDB_FreeRestorePoint(pPoint);
    }
    return result;
}

HRESULT32 HRLN_XUDB_ActivateRestorePoint(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName)
{
    XUDB_GUARD_RUNNING();
    HRESULT32 result = HRLN_XUDB_IsAdministrator(a_hUserHandle);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Only Admins might activate restore points\n");
    }
    result = XUDB_CheckName(a_mstrName);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // A safety record of an earlier activation must not stand in for this one.
    XUDB_DropSafetyPoint();
    result = XUDB_CreateRestorePoint(HRLN_XUDB_SAFETY_RESTORE_POINT);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Creating restore point for activation failed\n");
    }
    result = XUDB_ReadFile(a_mstrName);
    if (!HRLN_IS_ERROR(result)) {
        XUDB_RestoreSessions(a_mstrName);
        XUDB_DropSafetyPoint();
        return result;
    }
    // Back to the state before: the safety snapshot, else the regular file.
    if (HRLN_IS_ERROR(XUDB_ReadFile(HRLN_XUDB_SAFETY_RESTORE_POINT))) {
        XUDB_ReadFile(nullptr);
    }
    XUDB_RestoreSessions(HRLN_XUDB_SAFETY_RESTORE_POINT);
    XUDB_DropSafetyPoint();
    HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Cannot activate restore point.\n");
}
