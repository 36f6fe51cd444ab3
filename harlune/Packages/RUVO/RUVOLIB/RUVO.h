// Package "HRLN_RUVO" (module 0x013D): the runtime's user-management table
// (kvtr_s_vtable, app/runtime/api/HostKvtr.h). It turns the runtime's texts and
// arrays into calls of the user database and the results back into the
// runtime's numbers; a session token is the session cookie value of a login,
// the SYSTEM token (random, made at start) stands for the system user.
#pragma once

#include "app/runtime/api/HostKvtr.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"

// Package initialiser of the static list; hands the table to the runtime.
HRESULT32 HRLN_RUVO_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);

// The runtime's number of a user database result.
int32_t HRLN_RUVO_MapResult(HRESULT32 a_result);

// The password-policy consistency check of new attribute values (of a user,
// or global ones without a user).
HRESULT32 HRLN_RUVO_ValidateNewAttributes(HRLN_USER_HANDLE a_hUser, HRLN_STRARG a_strUser, uint32_t a_unCount,
                                          kvtr_texts a_astrNames, kvtr_texts a_astrValues);

// The table the package hands to the runtime.
const kvtr_s_vtable* HRLN_RUVO_Table();
