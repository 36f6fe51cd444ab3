// The core variable provider "Harlune": the server's own process variables
// (roots, build, times, ports, time zone) published through the variable
// interface at core start and withdrawn first thing at core stop.
#pragma once

#include "harlune/Core/HarluneCore/HrlnTypes.h"

HRESULT32 HRLN_InitHarluneBasicVars();
HRESULT32 HRLN_CVP_Shutdown();
