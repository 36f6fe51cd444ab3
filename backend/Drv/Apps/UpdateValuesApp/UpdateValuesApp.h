// "/UPDATEVALUES": the current display texts of a list of parameter values in
// one request, so that a page refreshes many values at once (logged-in users).
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_UpdateValuesApp_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                          uintptr_t a_unParam);
