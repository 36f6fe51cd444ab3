/*
 * Registers one package service and five algorithm services, all with tables from the same hash
 * provider template over one PortCryptLib pointer. The package service comes first, because each
 * algorithm service looks it up and holds a reference on it. Unloading runs per service: each has
 * its own stop flag and releases its dependencies only when HRLN_CleanupStep says so.
 */
#include "harlune/Core/Services/SHA/SHA.h"

#include <iterator>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/CryptSrv/HashProvider.h"

namespace {

bool HRLN_SHA_g_bStopped = false;
const HRLN_PORTCRYPTLIB_IF* HRLN_SHA_g_pCryptLib = nullptr;
const HRLN_SERVICE_DEP HRLN_SHA_g_aServices[] = {
    HRLN_Dep("PortCryptLib", &HRLN_SHA_g_pCryptLib, HRLN_DEP_WHEN_REGISTERED),
};

// Named arrays, because a string literal cannot be a template argument.
constexpr char SHA_NAME[] = "SHA";
constexpr char SHA1_NAME[] = "SHA1";
constexpr char SHA224_NAME[] = "SHA224";
constexpr char SHA256_NAME[] = "SHA256";
constexpr char SHA384_NAME[] = "SHA384";
constexpr char SHA512_NAME[] = "SHA512";
using SHA_ENTRIES = HRLN_HASHPROV_ENTRIES<&HRLN_SHA_g_pCryptLib, SHA_NAME>;

// "SHA" computes SHA-1.
constexpr HASH_ALGO_ENTRY HRLN_SHA_g_Interface = SHA_ENTRIES::Table<SHA1_NAME>(SHA_NAME);

// One algorithm service of the package: its table, its reference on "SHA"
// and its own unload state.
struct SHA_HASH_RECORD {
    HASH_ALGO_ENTRY table;
    const void* pSHAService;
    bool bStopped;
    // Empty until HRLN_SHA_InitHashService fills it, since the entry points at this record's own
    // pSHAService.
    HRLN_SERVICE_DEP aServices[1];
};
// The position is the N of HRLN_SHA_CleanupHash, so a new record needs a callback at the same
// place in HRLN_SHA_g_apfnCleanupHash.
SHA_HASH_RECORD HRLN_SHA_g_aRecords[] = {
    {SHA_ENTRIES::Table<SHA1_NAME>(SHA1_NAME), nullptr, false, {}},
    {SHA_ENTRIES::Table<SHA224_NAME>(SHA224_NAME), nullptr, false, {}},
    {SHA_ENTRIES::Table<SHA256_NAME>(SHA256_NAME), nullptr, false, {}},
    {SHA_ENTRIES::Table<SHA384_NAME>(SHA384_NAME), nullptr, false, {}},
    {SHA_ENTRIES::Table<SHA512_NAME>(SHA512_NAME), nullptr, false, {}},
};

// The unload callback of record N: gives its reference on "SHA" back.
template <size_t N>
HRESULT32 HRLN_SHA_CleanupHash(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // The callback receives no context, so the record's index is compiled into it: one
    // instantiation for each record.
    SHA_HASH_RECORD& record = HRLN_SHA_g_aRecords[N];
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&record.bStopped, a_unLoadCount, a_unForce, MODULE_SECURITY);
    // Until the step allows it, the reference stays and the algorithm can go on using "SHA".
    if (step.bReleaseNow) {
        HRLN_SVC_FreeAll(HRLN_g_pMCB, record.aServices);
    }
    return step.hrAnswer;
}
constexpr HRLN_PFN_SERVICE_CLEANUP HRLN_SHA_g_apfnCleanupHash[] = {
    HRLN_SHA_CleanupHash<0>, HRLN_SHA_CleanupHash<1>, HRLN_SHA_CleanupHash<2>, HRLN_SHA_CleanupHash<3>, HRLN_SHA_CleanupHash<4>,
};
// Compares the counts only; the order has to be kept by hand.
static_assert(std::size(HRLN_SHA_g_apfnCleanupHash) == std::size(HRLN_SHA_g_aRecords), "one unload callback per record");

// Registers record N under its algorithm name, holding a reference on "SHA".
HRESULT32 HRLN_SHA_InitHashService(MCB* a_pMCB, size_t a_unIndex)
{
    SHA_HASH_RECORD& record = HRLN_SHA_g_aRecords[a_unIndex];
    record.bStopped = false;
    // Written anew at each start; the look-up stores the service in the record, which therefore
    // must stay in static storage.
    record.aServices[0] = HRLN_Dep("SHA", &record.pSHAService);
    const HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, record.aServices);
    return HRLN_FINISH_START(result, a_pMCB, record.table.strName, &record.table, HRLN_SHA_g_apfnCleanupHash[a_unIndex], 0,
                             HRLN_LVL_INFO, " Failed: Registerservice failed.");
}

}  // namespace

HRESULT32 HRLN_SHA_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_SHA_g_bStopped, a_unLoadCount, a_unForce, MODULE_SECURITY);
    if (step.bReleaseNow) {
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_SHA_g_aServices);
    }
    return step.hrAnswer;
}

HRESULT32 HRLN_SHA_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_SHA_g_bStopped = false;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_SHA_g_aServices, SHA_ENTRIES::CryptLibRegistered);
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_SHA_g_Interface, HRLN_SHA_Cleanup, a_hModule,
                               HRLN_LVL_INFO, " Failed: Registerservice failed.");
    // Without "SHA" the algorithm services would have nothing to refer to, so none is tried.
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_SECURITY);
    }
    // A record that does not register leaves the package and the others working.
    for (size_t i = 0; i < std::size(HRLN_SHA_g_aRecords); ++i) {
        HRLN_SHA_InitHashService(a_pMCB, i);
    }
    // Still the result of "SHA" itself, whatever became of the records.
    return HRLN_RETAG(result, MODULE_SECURITY);
}
