// Package "HR.UserEditor" (module 0x0100): the template-side view of the user
// database for administrator pages: the function "GetUserData" (one user with
// his attributes and the caller's groups as an XML fragment) and the variable
// source "USER_EDITOR" with its variable "UserList" (the users the caller may
// read). Every value in the XML is escaped.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_OMU_VALUE;
struct HRLN_HRSL2_RT_CTX;
struct HRLN_HRSL2_VAR_DATA;

// Package initialiser of the static list.
HRESULT32 HRLN_USEREDITOR_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);

// Template function "GetUserData" ([user name]): the user of the argument, or
// of "User=" in the request's query; the empty text when the caller may not
// read him.
HRESULT32 HRLN_USEREDITOR_GetUserData(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t a_unFlags, const MSTR* a_pmstrName, int32_t a_nArgc,
                                      HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pvalResult);
// Variable source "USER_EDITOR": "UserList" into the result, or into the page
// when there is no result.
HRESULT32 HRLN_USEREDITOR_VarSourceCB(HRLN_HRSL2_RT_CTX* a_pCtx, void* a_pvCookie, HRLN_HRSL2_VAR_DATA* a_pVarData,
                                      HRLN_OMU_VALUE* a_pvalResult);
HRESULT32 HRLN_USEREDITOR_UserList(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pvalResult);
