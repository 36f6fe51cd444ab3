// The setup application "/SETUPAPP": the network interfaces' state, the NTP
// setting, the web protocols of the interfaces and the first administrator.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_SetupApp_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                   uintptr_t a_unParam);
