// "/STATUSAPP?type=...": small status documents of the drive for the pages
// (motor state, product, logged-in user and realms, initial setup, system
// information once or as a stream of events).
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_StatusApp_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                    uintptr_t a_unParam);
