// "/DRIVESTATUSAPP": the parameter selections of the drive status page and of
// the dashboard with their current values, stored by drive administrators,
// and the drive's connections with the number of status stream addresses.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_DriveStatusApp_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                         uintptr_t a_unParam);
