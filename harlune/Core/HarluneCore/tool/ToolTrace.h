// The library core's first part for a command-line driver: its records up to
// a level go to stderr, without the banner the core writes when an output is
// connected (a file tool prints what it was asked for and real errors only).
#pragma once

#include <cstdint>

#include "harlune/Core/HarluneCore/HrlnLog.h"

// Until HRLN_TOOL_CoreStarted only errors show: what the core's start warns
// of is the server's configuration, which a file tool has none of.
HRESULT32 HRLN_TOOL_InitFirstPart(uint32_t a_unTraceLevel);
void HRLN_TOOL_CoreStarted();
