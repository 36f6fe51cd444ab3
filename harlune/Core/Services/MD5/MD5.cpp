#include "harlune/Core/Services/MD5/MD5.h"

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/CryptSrv/HashProvider.h"

namespace {

HRLN_CRYPT_PACKAGE HRLN_MD5_g_package{};
const HRLN_PORTCRYPTLIB_IF* HRLN_MD5_g_pCryptLib = nullptr;

HRESULT32 MD5Init(HRLN_CRYPT_CONTEXT* a_pctxContext)
{
    return HRLN_HASHPROV_Init(HRLN_MD5_g_pCryptLib, "MD5", "MD5", a_pctxContext);
}

HRESULT32 MD5Update(void* a_ctxContext, const uint8_t* a_pbyValue, uint32_t a_unLength)
{
    return HRLN_HASHPROV_Update(HRLN_MD5_g_pCryptLib, "MD5", a_ctxContext, a_pbyValue, a_unLength);
}

HRESULT32 MD5Final(HRLN_CRYPT_CONTEXT* a_pctxContext, uint8_t* a_pbyBuffer, uint32_t a_unBufferSize)
{
    return HRLN_HASHPROV_Final(HRLN_MD5_g_pCryptLib, a_pctxContext, a_pbyBuffer, a_unBufferSize);
}

HRESULT32 MD5CopyContext(HRLN_CRYPT_CONTEXT* a_pOutContext, void* a_pInContext)
{
    return HRLN_HASHPROV_CopyContext(HRLN_MD5_g_pCryptLib, a_pOutContext, a_pInContext);
}

uint32_t HRLN_MD5_GetHashLen(void* /*a_pData*/)
{
    return HRLN_MD5_HASH_LEN;
}

constexpr HASH_ALGO_ENTRY HRLN_MD5_g_Interface = {
    sizeof(HASH_ALGO_ENTRY), nullptr, MD5Init, HRLN_MD5_GetHashLen, MD5Final, MD5Update, MD5CopyContext,
    HRLN_HASHPROV_NotSupported, "MD5",
};

}  // namespace

HRESULT32 HRLN_MD5_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Released at every call: the release is null-safe.
    if (HRLN_g_pMCB != nullptr) {
        HRLN_Free(HRLN_g_pMCB, "PortCryptLib", &HRLN_MD5_g_pCryptLib);
    }
    return HRLN_CRYPT_Unload(&HRLN_MD5_g_package, a_unLoadCount, a_unForce, [] {});
}

HRESULT32 HRLN_InitializeMD5Service(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    if (a_pMCB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    }
    HRLN_MD5_g_package = HRLN_CRYPT_PACKAGE{};
    HRLN_MD5_g_pCryptLib = nullptr;
    // The table arrives now or when "PortCryptLib" registers.
    const HRESULT32 lookup = a_pMCB->LookUpServiceEx("PortCryptLib", nullptr, HRLN_HASHPROV_CryptLibLoaded, &HRLN_MD5_g_pCryptLib);
    const HRESULT32 result = a_pMCB->RegisterService(a_strServiceName, &HRLN_MD5_g_Interface, HRLN_MD5_Cleanup, a_hModule);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Register Service Failed.\n");
    }
    return HRLN_RETAG(result, HRLN_MODULE(lookup));
}
