// "/HANDBOOK": which handbook folder fits this device and the asked language
// (GET /HANDBOOK/AVAILABLE?LANG=DE-DE), for anyone.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HandbookAppInitialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam);
