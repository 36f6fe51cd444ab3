// "/DIAGNOSTICAPP": the drive's faults and alarms and the runtime's diagnostic
// buffer as JSON, for users with privilege 1.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_DiagnosticApp_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                        uintptr_t a_unParam);
