// Initialisers of the packages, services and applications that are placeholders
// still (Placeholders.cpp): the change that builds one removes its line here and
// the core start's list includes the package's own header instead.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

#define HRLN_DECLARE_APP_INIT(name) \
    HRESULT32 name(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)

HRLN_DECLARE_APP_INIT(HRLN_SetupApp_Initialize);
HRLN_DECLARE_APP_INIT(HRLN_RUVOAPP_Initialize);
