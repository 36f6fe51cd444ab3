// A package's life as a service, written once: the services it depends on,
// looked up at start and given back at clean-up in one call each, and the
// answer its clean-up gives the registry.
//
//   const HRLN_SERVICE_DEP kDeps[] = {HRLN_Dep("XML", &g_pXml)};
//   start:     HRESULT32 r = HRLN_LOOKUP_SERVICES(a_pMCB, kDeps);
//              ...
//              r = HRLN_FINISH_START(r, a_pMCB, a_strServiceName, &kTable, Cleanup, a_hModule, level, reason);
//   clean-up:  const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&g_bStopped, a_unLoadCount, a_unForce, MODULE_X);
//              if (step.bReleaseNow) { ...; HRLN_SVC_FreeAll(HRLN_g_pMCB, kDeps); }
//              return step.hrAnswer;
#pragma once

#include <span>

#include "harlune/Core/HarluneCore/HrlnMcb.h"

// When a package comes by a service it depends on.
enum HRLN_DEP_KIND : uint8_t {
    HRLN_DEP_AT_START,         // looked up at start; a missing one ends the start
    HRLN_DEP_OPTIONAL,         // looked up at start; a missing one is logged and stays null
    HRLN_DEP_WHEN_REGISTERED,  // parked at start; the package's callback binds it (HRLN_SVC_Bind)
    HRLN_DEP_ON_USE,           // looked up when first needed (HRLN_SVC_LookUpOne), e.g. to break a start cycle
};

// One service a package depends on and the word of the package that holds its table.
struct HRLN_SERVICE_DEP {
    const char* strName;
    const void** ppTable;
    HRLN_DEP_KIND eKind;
};

template <class TABLE>
inline HRLN_SERVICE_DEP HRLN_Dep(const char* a_strName, const TABLE** a_ppTable, HRLN_DEP_KIND a_eKind = HRLN_DEP_AT_START)
{
    return {a_strName, reinterpret_cast<const void**>(a_ppTable), a_eKind};
}

using HRLN_SERVICE_DEPS = std::span<const HRLN_SERVICE_DEP>;

// Start: clears every word of the table (a new start holds nothing of an earlier
// core), then goes through it in order. A missing AT_START service is logged as
//   "\"<caller>\" BAILED OUT <code>_err: Service '<name>' not found.\n"
// (warning level) and ends the start with the registry's code, giving back what
// was bound so far; a missing OPTIONAL one is logged as "Service '<name>' not
// found.\n". WHEN_REGISTERED services are parked with a_pfnRegistered.
HRESULT32 HRLN_SVC_LookUp(MCB* a_pMCB, HRLN_SERVICE_DEPS a_deps, const char* a_strCaller,
                          HRLN_PFN_SERVICE_REGISTERED a_pfnRegistered = nullptr);
#define HRLN_LOOKUP_SERVICES(mcb, deps, ...) HRLN_SVC_LookUp(mcb, deps, __func__ __VA_OPT__(, ) __VA_ARGS__)

// One service of the table, unless its word holds it already. A missing one is
// logged in the BAILED OUT form under a_strCaller, or (caller null) as "Service
// '<name>' not found.\n"; its word stays null and the registry's code comes back.
HRESULT32 HRLN_SVC_LookUpOne(MCB* a_pMCB, const HRLN_SERVICE_DEP& a_dep, const char* a_strCaller);

// The entry a parked look-up's table belongs to: binds a_pTable to the
// WHEN_REGISTERED entry of that name and answers it, or null (nothing bound)
// when the table has no such entry.
const HRLN_SERVICE_DEP* HRLN_SVC_Bind(HRLN_SERVICE_DEPS a_deps, HRLN_STRARG a_strServiceName, const void* a_pTable);

// Clean-up: gives every table the words hold back, last entry first, and clears
// the words (also without an MCB, when the core is gone already).
void HRLN_SVC_FreeAll(MCB* a_pMCB, HRLN_SERVICE_DEPS a_deps);

// The last step of a start: registers the package's table unless a_result is an
// error already. A registration that fails is logged in the BAILED OUT form under
// a_strCaller with a_strReason at a_unLevel. After any failure the package's
// clean-up runs forced (0, 1), so a failed start holds nothing. Answers the
// start's result: a_result's error or the registry's answer.
HRESULT32 HRLN_SVC_FinishStart(HRESULT32 a_result, MCB* a_pMCB, HRLN_STRARG a_strServiceName, const void* a_pTable,
                               HRLN_PFN_SERVICE_CLEANUP a_pfnCleanup, uintptr_t a_hModule, uint32_t a_unLevel,
                               const char* a_strReason, const char* a_strCaller);
#define HRLN_FINISH_START(result, mcb, name, table, cleanup, hModule, level, reason) \
    HRLN_SVC_FinishStart(result, mcb, name, table, cleanup, hModule, level, reason, __func__)

// What a clean-up does with the registry's two words (a_unLoadCount: holders the
// service still has; a_unForce: stop regardless, on the last unload attempt and
// when a start fails): answer at once (stopped already: 0x6045; still held and not
// forced: 0x6046), or release now, after which the package counts as stopped and
// answers 0x6045. A package whose own rule differs keeps its branch after the call.
struct HRLN_CLEANUP_STEP {
    bool bReleaseNow;
    HRESULT32 hrAnswer;
};
inline HRLN_CLEANUP_STEP HRLN_CleanupStep(bool* a_pbStopped, uint32_t a_unLoadCount, uint32_t a_unForce, uint16_t a_unModule)
{
    if (*a_pbStopped) {
        return {false, HRLN_RESULT(ST_ALREADY_DONE, a_unModule)};
    }
    if (a_unLoadCount != 0 && a_unForce == 0) {
        return {false, HRLN_RESULT(ST_NOT_NOW, a_unModule)};
    }
    *a_pbStopped = true;
    return {true, HRLN_RESULT(ST_ALREADY_DONE, a_unModule)};
}
