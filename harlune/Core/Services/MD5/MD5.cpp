#include "harlune/Core/Services/MD5/MD5.h"

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/CryptSrv/HashProvider.h"

namespace {

HRLN_CRYPT_PACKAGE HRLN_MD5_g_package{};
const HRLN_PORTCRYPTLIB_IF* HRLN_MD5_g_pCryptLib = nullptr;

constexpr char MD5_NAME[] = "MD5";
using MD5_ENTRIES = HRLN_HASHPROV_ENTRIES<&HRLN_MD5_g_pCryptLib, MD5_NAME>;
constexpr HASH_ALGO_ENTRY HRLN_MD5_g_Interface = MD5_ENTRIES::Table<MD5_NAME>(MD5_NAME);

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
    return HRLN_HASHPROV_Start(a_pMCB, a_strServiceName, &HRLN_MD5_g_Interface, HRLN_MD5_Cleanup, a_hModule,
                               &HRLN_MD5_g_pCryptLib);
}
