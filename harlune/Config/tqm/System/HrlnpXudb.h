// Platform port of the user database: how a password is verified at login,
// what else happens when a password changes, and how group membership is
// decided. A platform that keeps its users elsewhere replaces these three;
// here they work on the user table over the XML back-end.
#pragma once

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"

// 0x011E when the password is right for the user ("Anonymous" takes the empty one).
HRESULT32 HRLNP_XUDB_LoginUser(HRLN_STRARG a_pmstrUserName, HRLN_STRARG a_pmstrPassword, const HRLN_XMLBACKEND_IF* a_pXB);
// After a password change: no plain-text password stays in the file.
HRESULT32 HRLNP_XUDB_ChangePassword(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_pmstrUserName, HRLN_STRARG a_pmstrNewPassword,
                                    const HRLN_XMLBACKEND_IF* a_pXB);
// 1 when the user belongs to the group: directly, as an external group, or
// through the local groups an external group of the user is mapped to.
uint32_t HRLNP_XUDB_HasGroup(HRLN_STRARG a_pmstrUserName, HRLN_STRARG a_pmstrGroupName, const HRLN_XMLBACKEND_IF* a_pXB);
