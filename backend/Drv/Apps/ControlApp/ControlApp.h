// "/CONTROLAPP": the control panel. A POST carries one control command (take
// control, turn the motor, stop, tuning, give control back) and is answered
// with the panel's JSON; a GET answers the tuning settings of a V515_3 drive.
// The control of a user who logs out goes back.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_ControlApp_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                     uintptr_t a_unParam);
