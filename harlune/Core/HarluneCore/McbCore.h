// The parts of core start and stop that build the module control block, its
// registry and its trace, for the core start-up and the unit-test fixture.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

// The library's build text, written in the trace banners.
#define HRLN_BUILD_TEXT "harlune P08.02.01.01, build Jul 28 2023 32 Bit"

// Clears every registry table, seeds the GUID counter and installs the trace
// output, its cookie and the threshold (the banner is written when there is an
// output).
HRESULT32 HRLN_MCB_InitFirstPart(HRLN_PFN_TRACE_OUTPUT a_pfnOutput, void* a_pCookie, uint32_t a_unTraceLevel);
// Fills the one static MCB and publishes it in HRLN_g_pMCB.
MCB* HRLN_MCB_Build();
// The words of the entry tables and callbacks, and those of the configuration.
void HRLN_MCB_FillEntryWords(MCB* a_pMCB);
void HRLN_MCB_FillConfigWords(MCB* a_pMCB);
// Starts HashTable2, creates the registry and its record pool, registers
// "HashTable2" first and puts its table into word 65.
HRESULT32 HRLN_MCB_CreateRegistry();
// Start-up completion: every parked lookup is answered with a null table;
// answers whether one of them reported a failure.
bool HRLN_MCB_AnswerPendingLookups();
// Core stop: unloads every registered module and deletes the registry.
void HRLN_MCB_UnloadAll();
// Clears the MCB; HRLN_g_pMCB is null afterwards.
void HRLN_MCB_Destroy();

// Stores the trace output and writes the banner to it.
void HRLN_MCB_SetTraceOutput(HRLN_PFN_TRACE_OUTPUT a_pfnOutput, void* a_pCookie);

// The built-in trace words, put back by ResetTraceHook.
HRESULT32 HRLN_MCB_Trace(uint32_t a_unCode, uint32_t a_unLine, const char* a_strFile, const char* a_strFormat, ...)
    __attribute__((format(printf, 4, 5)));
HRESULT32 HRLN_MCB_TRACEBUFFER(uint32_t a_unCode, uint32_t a_unLine, const char* a_strFile, const char* a_strMessage,
                               uint32_t a_unLength);
HRESULT32 HRLN_MCB_SetTraceLevel(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t a_unLevel);
HRESULT32 HRLN_MCB_GetTraceSettings(void* a_hHandle, uint32_t* a_pun1, uint32_t* a_pun2, uint32_t* a_pun3,
                                    uint32_t* a_pun4, uint32_t* a_pun5, uint32_t* a_punLevel);
HRESULT32 HRLN_MCB_GetTraceOutput(HRLN_PFN_TRACE_OUTPUT* a_ppfnOutput, void** a_ppvCookie);
HRESULT32 HRLN_MCB_HookTrace(const HRLN_TRACE_FUNCTIONS* a_pNewTraceFunctions, HRLN_TRACE_FUNCTIONS* a_pPrevious);
HRESULT32 HRLN_MCB_ResetTraceHook();

// Holders a registered service has (lookups not yet freed); UINT32_MAX when
// no service of that name is registered.
uint32_t HRLN_MCB_GetLoadCount(HRLN_STRARG a_strServiceName);

// Counts a registration under a module handle (handle 0 is not counted), and
// forgets the handle again.
HRESULT32 HRLN_MCB_RegisterModuleHandle(uintptr_t a_hModule);
void HRLN_MCB_ClearModuleHandle(uintptr_t a_hModule);

// Core start: the application, extension and server tables and the callback
// slots are emptied.
void HRLN_MCB_ClearEntryTables();
// The application, extension and server tables join the core stop here: the
// first unloads their entries in each unload attempt, the other two free them
// once every module is unloaded.
void HRLN_MCB_UnloadEntryTables();
void HRLN_MCB_FreeServerEntries();
void HRLN_MCB_FreeApplicationEntries();
// The configured servers' strings, freed while the String service is still up.
void HRLN_MCB_FreeServerConfiguration();
