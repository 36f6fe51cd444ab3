/*
 * Routes the core's trace records to stderr for a command-line driver, dropping those written
 * while the output is being connected. The requested level is kept aside and takes full effect
 * with the second call, once the core has started.
 */
#include "harlune/Core/HarluneCore/tool/ToolTrace.h"

#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/McbCore.h"

namespace {

// The banner is the one record written while the output is being connected.
bool g_bConnected = false;
uint32_t g_unTraceLevel = HRLN_LVL_ERROR;

void TraceToStderr(const char* a_strText, int32_t a_nLength, void*)
{
    if (g_bConnected) {
        // A negative length marks a NUL-terminated text.
        std::fwrite(a_strText, 1, a_nLength < 0 ? std::strlen(a_strText) : static_cast<size_t>(a_nLength), stderr);
    }
}

}  // namespace

HRESULT32 HRLN_TOOL_InitFirstPart(uint32_t a_unTraceLevel)
{
    g_bConnected = false;
    g_unTraceLevel = a_unTraceLevel;
    const HRESULT32 result =
        HRLN_MCB_InitFirstPart(TraceToStderr, nullptr, a_unTraceLevel < HRLN_LVL_ERROR ? a_unTraceLevel : HRLN_LVL_ERROR);
    g_bConnected = true;
    return result;
}

void HRLN_TOOL_CoreStarted()
{
    HRLN_MCB_SetTraceLevel(0, 0, 0, 0, 0, 0, g_unTraceLevel);
}
