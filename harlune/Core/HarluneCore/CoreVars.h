// The core variable provider "Harlune": fourteen variables about the running
// server (directories, build, platform, times, up time, ports, version, time
// zone) published through "VarIF", and the same rows as the "harlune" section
// of the "GetHealthInfo" hook. Results carry module id 3.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_VARIF_TRANSPORT;

constexpr uint32_t HRLN_CVP_VARIABLE_COUNT = 14;
constexpr uint32_t HRLN_CVP_TEXT_SIZE = 510;  // a row's value text, NUL included

// Core start calls it once "VarIF" can be looked up, with the configured
// system and WWW root directories; the ports and the time zone come from the
// option query (MCB word 32). Answers the status of the "Hook" lookup (the
// health subscription follows when the Hook service arrives), or the status
// of the step that failed.
HRESULT32 HRLN_InitHarluneBasicVars(HRLN_STRARG a_strSystemRoot, HRLN_STRARG a_strWWWRoot);
// First thing of the core stop; always 0x00000003.
HRESULT32 HRLN_CVP_Shutdown();

// Fills variable a_unIndex of a transport record with the row's name, the
// current time stamp (property 4) and the value text (property 2).
HRESULT32 HRLN_SetCoreVariable(HRLN_VARIF_TRANSPORT* a_pTransport, uint32_t a_unIndex, const char* a_strValue);
