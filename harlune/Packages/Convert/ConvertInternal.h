// State of the conversion service shared by its files.
#pragma once

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"

struct HRLN_CONV_STATE {
    bool bShuttingDown;
    const HRLN_MEM_IF* pMem;
    const HRLN_TIMER_IF* pTimer;
    const HRLN_STREAM_IF* pStream;
    const HRLN_STRING_IF* pString;
    const HRLN_ESCAPER_IF* pEscaper;
    HRLN_ESC_INSTANCE* pUrlEncoder;
    HRLN_ESC_INSTANCE* pUrlDecoder;
};
extern HRLN_CONV_STATE HRLN_CONV_g_State;

// Refuses work once the service is being unloaded (0xE68B0003).
#define HRLN_CONV_GUARD_RUNNING() HRLN_GUARD_RUNNING(MODULE_CORE, HRLN_CONV_g_State.bShuttingDown)
