/*
 * Publishes an MD5 table, built from the shared hash provider template over the PortCryptLib
 * pointer, as a service: the initialiser looks up that dependency and registers the table, and the
 * clean-up gives the dependency back.
 */
#include "harlune/Core/Services/MD5/MD5.h"

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/CryptSrv/HashProvider.h"

namespace {

bool HRLN_MD5_g_bStopped = false;
const HRLN_PORTCRYPTLIB_IF* HRLN_MD5_g_pCryptLib = nullptr;
const HRLN_SERVICE_DEP HRLN_MD5_g_aServices[] = {
    HRLN_Dep("PortCryptLib", &HRLN_MD5_g_pCryptLib, HRLN_DEP_WHEN_REGISTERED),
};

constexpr char MD5_NAME[] = "MD5";
using MD5_ENTRIES = HRLN_HASHPROV_ENTRIES<&HRLN_MD5_g_pCryptLib, MD5_NAME>;
// The template argument selects the algorithm, the function argument is the name the table
// carries.
constexpr HASH_ALGO_ENTRY HRLN_MD5_g_Interface = MD5_ENTRIES::Table<MD5_NAME>(MD5_NAME);

}  // namespace

HRESULT32 HRLN_MD5_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Given back at every call, before the decision.
    HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_MD5_g_aServices);
    return HRLN_CleanupStep(&HRLN_MD5_g_bStopped, a_unLoadCount, a_unForce, MODULE_SECURITY).hrAnswer;
}

HRESULT32 HRLN_InitializeMD5Service(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    // The flag is static and outlives an earlier run, so each start resets it.
    HRLN_MD5_g_bStopped = false;
    // Not tested here: HRLN_FINISH_START receives the look-up's result together with what it needs
    // to register.
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_MD5_g_aServices, MD5_ENTRIES::CryptLibRegistered);
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_MD5_g_Interface, HRLN_MD5_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Register Service Failed.\n");
    return HRLN_RETAG(result, MODULE_SECURITY);
}
