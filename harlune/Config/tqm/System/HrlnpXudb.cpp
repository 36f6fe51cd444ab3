// The user database's platform port on the XML user table: the table's own
// checks decide.
#include "harlune/Config/tqm/System/HrlnpXudb.h"

#include "harlune/Core/HarluneCore/HrlnLog.h"

HRESULT32 HRLNP_XUDB_LoginUser(HRLN_STRARG a_pmstrUserName, HRLN_STRARG a_pmstrPassword, const HRLN_XMLBACKEND_IF* /*a_pXB*/)
{
    HRLN_GUARD_PTR(MODULE_USERDB, a_pmstrUserName);
    if (HRLN_XUDB_IsAnonymous(a_pmstrUserName) && MSTR_Len(a_pmstrPassword) == 0) {
        return HRLN_RESULT(ST_OK, MODULE_USERDB);
    }
    return HRLN_XUDB_CheckStoredPassword(a_pmstrUserName, a_pmstrPassword);
}

HRESULT32 HRLNP_XUDB_ChangePassword(HRLN_USER_HANDLE /*a_hUserHandle*/, HRLN_STRARG a_pmstrUserName, HRLN_STRARG /*a_pmstrNewPassword*/,
                                    const HRLN_XMLBACKEND_IF* a_pXB)
{
    return HRLN_XUDB_DropPlainPassword(a_pmstrUserName, a_pXB);
}

uint32_t HRLNP_XUDB_HasGroup(HRLN_STRARG a_pmstrUserName, HRLN_STRARG a_pmstrGroupName, const HRLN_XMLBACKEND_IF* /*a_pXB*/)
{
    return HRLN_XUDB_IsMember(a_pmstrUserName, a_pmstrGroupName);
}
