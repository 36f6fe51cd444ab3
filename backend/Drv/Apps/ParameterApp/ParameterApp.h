// "/PARAMETERAPP": the parameter pages as JSON by their key ("PAGE"), the
// user-defined list "Setup_functions" among them, and the safety commissioning
// wizard's choices and values for drive administrators.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_ParameterApp_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                       uintptr_t a_unParam);
