/*
 * Filters trace records by level and passes the remaining ones to a single output callback. The
 * callback, its cookie and the threshold are globals of this file, which the setters write and the
 * two trace functions read for each record. Callers reach the functions through pointers in the
 * MCB; hooking replaces three of these pointers and resetting puts the built-in functions back.
 * Until an output is set, records go nowhere.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/McbCore.h"

namespace {

HRLN_PFN_TRACE_OUTPUT HRLN_g_fpDebugOutputCB = nullptr;
void* HRLN_g_pvDebugOutputCookie = nullptr;
uint32_t HRLN_g_unTraceLevel = HRLN_LVL_INFO;

// The terminator needs one byte, so the longest record that goes out has 1023 characters.
constexpr size_t kTraceBufferSize = 1024;

// The level sits in the 11 bits from bit 16 up: 0x00C80002 gives 0xC8, level 200. Larger numbers
// mean more detail, so a record passes when its level is not above the threshold.
uint32_t LevelOf(uint32_t a_unCode)
{
    return (a_unCode >> 16) & 0x7FF;
}

}  // namespace

// Passing a null callback disconnects the output.
void HRLN_MCB_SetTraceOutput(HRLN_PFN_TRACE_OUTPUT a_pfnOutput, void* a_pCookie)
{
    HRLN_g_fpDebugOutputCB = a_pfnOutput;
    HRLN_g_pvDebugOutputCookie = a_pCookie;
    // Information like the start's other steps: at the milestone level the
    // console shows where the servers listen and the requests, not this.
    if (a_pfnOutput != nullptr && HRLN_g_unTraceLevel >= HRLN_LVL_INFO) {
        // The length is -1 here and not a count, so an output must be able to take a text that
        // ends at its terminator.
        a_pfnOutput(HRLN_BUILD_TEXT " Debug Output connected!\n", -1, a_pCookie);
    }
}

HRESULT32 HRLN_MCB_Trace(uint32_t a_unCode, uint32_t /*a_unLine*/, const char* /*a_strFile*/, const char* a_strFormat,
                         ...)
{
    if (a_strFormat == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_MCB);
    }
    // The level test comes before any formatting: dropped records cost nothing.
    if (LevelOf(a_unCode) > HRLN_g_unTraceLevel) {
        return HRLN_RESULT(ST_TRACE_DROPPED, MODULE_MCB);
    }
    // A separate status from the level's, so a caller can tell a filtered record from one that had
    // nowhere to go.
    if (HRLN_g_fpDebugOutputCB == nullptr) {
        return HRLN_RESULT(ST_IGNORED, MODULE_MCB);
    }
    char buffer[kTraceBufferSize];
    const char* strText = buffer;
    va_list args;
    va_start(args, a_strFormat);
    size_t unLength = 0;
    if (std::strcmp(a_strFormat, "%s") == 0) {
        // A record formatted by its caller (the access record of every
        // request) goes out as it is, without a copy.
        strText = va_arg(args, const char*);
        if (strText == nullptr) {
            strText = "(null)";  // as the C library prints it
        }
        // The limit below holds for this text as well, although it never enters the buffer.
        unLength = std::strlen(strText);
    } else {
        // vsnprintf returns the length the whole text would need, so 1024 or more means it was
        // cut. A negative result is mapped to the same value, and one test then rejects both.
        const int n = std::vsnprintf(buffer, sizeof(buffer), a_strFormat, args);
        unLength = n < 0 ? kTraceBufferSize : static_cast<size_t>(n);
    }
    va_end(args);
    // A cut record would mislead more than a missing one.
    if (unLength >= kTraceBufferSize) {
        return HRLN_RESULT(ST_NO_MEMORY, MODULE_MCB);
    }
    HRLN_g_fpDebugOutputCB(strText, static_cast<int32_t>(unLength), HRLN_g_pvDebugOutputCookie);
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

// Sends a finished message by its length, so it needs no terminator and is not bound to the buffer
// size of HRLN_MCB_Trace. The output is checked before the level here: without one, even a record
// that would be dropped reports the missing callback.
HRESULT32 HRLN_MCB_TRACEBUFFER(uint32_t a_unCode, uint32_t /*a_unLine*/, const char* /*a_strFile*/,
                               const char* a_strMessage, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strMessage);
    HRLN_GUARD_FN(MODULE_MCB, HRLN_g_fpDebugOutputCB);
    if (LevelOf(a_unCode) > HRLN_g_unTraceLevel) {
        return HRLN_RESULT(ST_TRACE_DROPPED, MODULE_MCB);
    }
    HRLN_g_fpDebugOutputCB(a_strMessage, static_cast<int32_t>(a_unLength), HRLN_g_pvDebugOutputCookie);
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

// Only the last of the seven arguments has an effect; it is cut to 32 bits.
HRESULT32 HRLN_MCB_SetTraceLevel(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t a_unLevel)
{
    HRLN_g_unTraceLevel = static_cast<uint32_t>(a_unLevel);
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

HRESULT32 HRLN_MCB_GetTraceSettings(void* /*a_hHandle*/, uint32_t* a_pun1, uint32_t* a_pun2, uint32_t* a_pun3,
                                    uint32_t* a_pun4, uint32_t* a_pun5, uint32_t* a_punLevel)
{
    for (uint32_t* pFlag : {a_pun1, a_pun2, a_pun3}) {
        if (pFlag != nullptr) {
            *pFlag = 1;
        }
    }
    // These two are written as a pair: if either pointer is null, the other is left untouched.
    if (a_pun4 != nullptr && a_pun5 != nullptr) {
        *a_pun4 = 0;
        *a_pun5 = 0;
    }
    if (a_punLevel != nullptr) {
        *a_punLevel = HRLN_g_unTraceLevel;
    }
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

HRESULT32 HRLN_MCB_GetTraceOutput(HRLN_PFN_TRACE_OUTPUT* a_ppfnOutput, void** a_ppvCookie)
{
    if (a_ppfnOutput != nullptr) {
        *a_ppfnOutput = HRLN_g_fpDebugOutputCB;
    }
    if (a_ppvCookie != nullptr) {
        *a_ppvCookie = HRLN_g_pvDebugOutputCookie;
    }
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

// Replaces trace, level setter and settings query in the MCB; TraceBuffer keeps its function.
HRESULT32 HRLN_MCB_HookTrace(const HRLN_TRACE_FUNCTIONS* a_pNewTraceFunctions, HRLN_TRACE_FUNCTIONS* a_pPrevious)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_pNewTraceFunctions);
    MCB* pMCB = HRLN_g_pMCB;
    if (pMCB == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_MCB);
    }
    // The new trace takes over the current threshold.
    if (a_pNewTraceFunctions->pfnSetTraceLevel != nullptr) {
        a_pNewTraceFunctions->pfnSetTraceLevel(0, 1, 1, 1, 0, 0, HRLN_g_unTraceLevel);
    }
    // Taken before the pointers are overwritten, so the caller can restore them later. It must not
    // be the same structure as the new functions, which are read only afterwards.
    if (a_pPrevious != nullptr) {
        *a_pPrevious = {pMCB->Trace, pMCB->SetTraceLevel, pMCB->GetTraceSettings};
    }
    pMCB->Trace = a_pNewTraceFunctions->pfnTrace;
    pMCB->SetTraceLevel = a_pNewTraceFunctions->pfnSetTraceLevel;
    pMCB->GetTraceSettings = a_pNewTraceFunctions->pfnGetTraceSettings;
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

// Restores the built-in functions, whatever a hook reported as previous. The threshold is the one
// last set here, not one a hook kept for itself.
HRESULT32 HRLN_MCB_ResetTraceHook()
{
    MCB* pMCB = HRLN_g_pMCB;
    if (pMCB == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_MCB);
    }
    pMCB->Trace = HRLN_MCB_Trace;
    pMCB->TraceBuffer = HRLN_MCB_TRACEBUFFER;
    pMCB->SetTraceLevel = HRLN_MCB_SetTraceLevel;
    pMCB->GetTraceSettings = HRLN_MCB_GetTraceSettings;
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}
