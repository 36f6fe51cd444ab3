// "/WEBAPPSETTINGS/": the four settings of the pages' user interface, read by
// logged-in users and changed (POST or PUT) by users holding privilege 8.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_WebAppSettings_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                         uintptr_t a_unParam);
