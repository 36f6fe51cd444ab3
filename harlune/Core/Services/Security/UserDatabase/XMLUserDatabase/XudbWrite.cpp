// When the database file is written: after every change unless writing is
// suspended, and the reload of the file.
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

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
    if (HRLN_XUDB_g_hDB == nullptr) {
        return XUDB_NULL_PARAM;
    }
    const HRESULT32 result = XUDB_XB().SaveDB(HRLN_XUDB_g_hDB, HRLN_XUDB_g_pmstrApplicationName,
                                              bRegular ? HRLN_STRARG(HRLN_XUDB_DB_FILE) : a_mstrFileName);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_USERDB), " Failed: Saving database failed\n");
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
    return XUDB_OK;
}
