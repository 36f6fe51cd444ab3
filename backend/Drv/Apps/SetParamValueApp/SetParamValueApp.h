// "/SETPARAMVALUE": writes one drive parameter from the browser. Drive
// administrators write any parameter on the models that have them; elsewhere
// only parameters of a user parameter list the caller may write.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_SetParamValue_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                        uintptr_t a_unParam);
