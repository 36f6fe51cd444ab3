// The core variable provider "Harlune": fourteen variables about the running
// server (directories, build, platform, times, up time, ports, version, time
// zone) published through "VarIF", and the same rows as the "harlune" section
// of the "GetHealthInfo" hook. Results carry module id 3.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

// Core start calls it once "VarIF" can be looked up, with the configured
// system and WWW root directories.
HRESULT32 HRLN_InitHarluneBasicVars(HRLN_STRARG a_strSystemRoot, HRLN_STRARG a_strWWWRoot);
// First thing of the core stop; always 0x00000003.
HRESULT32 HRLN_CVP_Shutdown();
