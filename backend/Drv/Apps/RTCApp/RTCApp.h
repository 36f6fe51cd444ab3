// "/RTCAPP": the drive's real-time clock as JSON, for anyone (GET only).
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 InitializeRTCApp(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam);
