// The user-management application "/ruvo": the logged-in user, user
// accounts, roles, password rules, anonymous access and the first setup.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_RUVOAPP_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                  uintptr_t a_unParam);
