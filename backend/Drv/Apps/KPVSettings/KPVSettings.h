// "/KPVSETTINGS": one document the pages of the external drive-interface role
// keep on the drive, stored and answered unchanged (logged-in users).
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_KPVSettings_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                      uintptr_t a_unParam);
