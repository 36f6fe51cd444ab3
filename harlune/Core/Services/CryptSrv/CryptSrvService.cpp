// The CryptService package: its table, start and clean-up.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/CryptSrv/CryptSrvInternal.h"

namespace {

HRLN_CRYPT_PACKAGE HRLN_CRYPT_g_package{};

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
    HRLN_CRYPT_g_bShuttingDown = true;
    if (HRLN_g_pMCB != nullptr) {
        HRLN_Free(HRLN_g_pMCB, "HRLN_Base64", &HRLN_CRYPT_g_pBase64);
    }
    HRLN_CRYPT_ReleaseProviders();
    return HRLN_CRYPT_Unload(&HRLN_CRYPT_g_package, a_unLoadCount, a_unForce, [] {});
}

HRESULT32 InitializeCryptService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    if (a_pMCB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    }
    HRLN_CRYPT_g_package = HRLN_CRYPT_PACKAGE{};
    HRLN_CRYPT_g_bShuttingDown = false;
    HRLN_CRYPT_g_hashes = HRLN_CRYPT_REGISTRY{};
    HRLN_CRYPT_g_ciphers = HRLN_CRYPT_REGISTRY{};
    HRLN_CRYPT_g_pBase64 = nullptr;
    const HRESULT32 lookup = HRLN_LookUp(a_pMCB, "HRLN_Base64", &HRLN_CRYPT_g_pBase64);
    if (HRLN_IS_ERROR(lookup)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, lookup, "Service '%s' not found.\n", "HRLN_Base64");
        HRLN_CRYPT_Cleanup(0, 1);
        return lookup;
    }
    const HRESULT32 result = a_pMCB->RegisterService(a_strServiceName, &HRLN_CRYPT_g_Interface, HRLN_CRYPT_Cleanup, a_hModule);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Register Service Failed.\n");
        HRLN_CRYPT_Cleanup(0, 1);
    }
    return HRLN_RETAG(result, HRLN_MODULE(lookup));
}
