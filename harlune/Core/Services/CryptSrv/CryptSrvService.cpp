// The CryptService package: its table, start and clean-up.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/CryptSrv/CryptSrvInternal.h"

namespace {

// HRLN_CleanupStep gets this flag by address, and the start clears it again; it is separate from
// HRLN_CRYPT_g_bShuttingDown, which makes the operations refuse.
bool HRLN_CRYPT_g_bStopped = false;
const HRLN_SERVICE_DEP HRLN_CRYPT_g_aServices[] = {HRLN_Dep("HRLN_Base64", &HRLN_CRYPT_g_pBase64)};

// The entries are matched to the struct by position alone. CipherGetKeyLen and CipherGetIVLen have
// the same signature, so swapping them would still compile; keep the order of
// HRLN_CRYPTSERVICE_IF.
constexpr HRLN_CRYPTSERVICE_IF HRLN_CRYPT_g_Interface = {
    sizeof(HRLN_CRYPTSERVICE_IF),
    nullptr,
    HRLN_CipherExists,
    HRLN_CipherInit,
    HRLN_CipherFree,
    HRLN_CipherSetKey,
    HRLN_CipherCrypt,
    HRLN_CipherDecrypt,
    HRLN_CipherGetKeyLen,
    HRLN_CipherGetIVLen,
    HRLN_GetAlgoName,
    HRLN_ListAlgos,
    HRLN_BIN2HEX,
    HRLN_HEX2BIN,
    HRLN_HashExists,
    HRLN_HashInit,
    HRLN_HashUpdate,
    HRLN_HashFinal,
    HRLN_GetHashLen,
    HRLN_HashCopyContext,
    HRLN_CRYPT_Base64Encode,
    HRLN_CRYPT_Base64Decode,
};

}  // namespace

HRESULT32 HRLN_CRYPT_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // From the first call on every operation refuses; the services go back at once.
    HRLN_CRYPT_g_bShuttingDown = true;
    HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_CRYPT_g_aServices);
    HRLN_CRYPT_ReleaseProviders();
    // Only the step's answer is used: everything held was given back above, so nothing is left to
    // wait for a later call.
    return HRLN_CleanupStep(&HRLN_CRYPT_g_bStopped, a_unLoadCount, a_unForce, MODULE_SECURITY).hrAnswer;
}

HRESULT32 InitializeCryptService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_CRYPT_g_bStopped = false;
    HRLN_CRYPT_g_bShuttingDown = false;
    // Both registries start empty again, so no provider table from an earlier run of the package
    // can be found by name.
    HRLN_CRYPT_g_hashes = HRLN_CRYPT_REGISTRY{};
    HRLN_CRYPT_g_ciphers = HRLN_CRYPT_REGISTRY{};
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_CRYPT_g_aServices);
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_CRYPT_g_Interface, HRLN_CRYPT_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Register Service Failed.\n");
    return HRLN_RETAG(result, MODULE_SECURITY);
}
