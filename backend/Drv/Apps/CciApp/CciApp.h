// "/CCIAPP": commissioning commands from the browser through the drive's
// command channel. A POST starts one command (answered at once, or parked
// until the command has ended when it asks "Async"); a GET polls an answer by
// its command handler or downloads the archive an upload command left.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_CciApp_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                 uintptr_t a_unParam);
