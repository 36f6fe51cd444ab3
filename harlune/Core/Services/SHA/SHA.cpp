#include "harlune/Core/Services/SHA/SHA.h"

#include <cstring>
#include <iterator>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/CryptSrv/HashProvider.h"

namespace {

HRLN_CRYPT_PACKAGE HRLN_SHA_g_package{};
const HRLN_PORTCRYPTLIB_IF* HRLN_SHA_g_pCryptLib = nullptr;

HRESULT32 HRLN_SHA_Init(const char* a_strDigest, HRLN_CRYPT_CONTEXT* a_pContext)
{
    return HRLN_HASHPROV_Init(HRLN_SHA_g_pCryptLib, "SHA", a_strDigest, a_pContext);
}

HRESULT32 HRLN_SHA_Update(void* a_pContext, const uint8_t* a_pbyValue, uint32_t a_unLength)
{
    return HRLN_HASHPROV_Update(HRLN_SHA_g_pCryptLib, "SHA", a_pContext, a_pbyValue, a_unLength);
}

HRESULT32 HRLN_SHA_Final(HRLN_CRYPT_CONTEXT* a_pContext, uint8_t* a_pbyBuffer, uint32_t a_unBufferSize)
{
    return HRLN_HASHPROV_Final(HRLN_SHA_g_pCryptLib, a_pContext, a_pbyBuffer, a_unBufferSize);
}

HRESULT32 HRLN_SHA_CopyContext(HRLN_CRYPT_CONTEXT* a_pOutContext, void* a_pInContext)
{
    return HRLN_HASHPROV_CopyContext(HRLN_SHA_g_pCryptLib, a_pOutContext, a_pInContext);
}

uint32_t HRLN_SHA_GetHashLen(void* a_pData)
{
    return HRLN_HASHPROV_GetHashLen(HRLN_SHA_g_pCryptLib, a_pData);
}

// The library's digest name of each table.
template <const char* DIGEST>
HRESULT32 HRLN_SHA_InitDigest(HRLN_CRYPT_CONTEXT* a_pContext)
{
    return HRLN_SHA_Init(DIGEST, a_pContext);
}

constexpr char SHA1_NAME[] = "SHA1";
constexpr char SHA224_NAME[] = "SHA224";
constexpr char SHA256_NAME[] = "SHA256";
constexpr char SHA384_NAME[] = "SHA384";
constexpr char SHA512_NAME[] = "SHA512";

constexpr HASH_ALGO_ENTRY HRLN_SHA_Table(HRESULT32 (*a_pfnInit)(HRLN_CRYPT_CONTEXT*), const char* a_strName)
{
    return HASH_ALGO_ENTRY{sizeof(HASH_ALGO_ENTRY), nullptr,         a_pfnInit,
                           HRLN_SHA_GetHashLen,     HRLN_SHA_Final,  HRLN_SHA_Update,
                           HRLN_SHA_CopyContext,    HRLN_HASHPROV_NotSupported, a_strName};
}

// "SHA" computes SHA-1.
constexpr HASH_ALGO_ENTRY HRLN_SHA_g_Interface = HRLN_SHA_Table(HRLN_SHA_InitDigest<SHA1_NAME>, "SHA");

// One algorithm service of the package: its table, its reference on "SHA"
// and its own unload state.
struct SHA_HASH_RECORD {
    HASH_ALGO_ENTRY table;
    const void* pSHAService;
    HRLN_CRYPT_PACKAGE package;
};
SHA_HASH_RECORD HRLN_SHA_g_aRecords[] = {
    {HRLN_SHA_Table(HRLN_SHA_InitDigest<SHA1_NAME>, SHA1_NAME), nullptr, {}},
    {HRLN_SHA_Table(HRLN_SHA_InitDigest<SHA224_NAME>, SHA224_NAME), nullptr, {}},
    {HRLN_SHA_Table(HRLN_SHA_InitDigest<SHA256_NAME>, SHA256_NAME), nullptr, {}},
    {HRLN_SHA_Table(HRLN_SHA_InitDigest<SHA384_NAME>, SHA384_NAME), nullptr, {}},
    {HRLN_SHA_Table(HRLN_SHA_InitDigest<SHA512_NAME>, SHA512_NAME), nullptr, {}},
};

HRESULT32 HRLN_SHA_LoadedSHACB(HRLN_STRARG a_strServiceName, const void* a_pServiceCalltable, void* a_pCookie, uintptr_t)
{
    auto* pRecord = static_cast<SHA_HASH_RECORD*>(a_pCookie);
    if (a_pServiceCalltable == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_CERT),
                     "a_pServiceCalltable was HRLN_NULL SHA service not available!\n");
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_CERT);
    }
    if (MSTR_Len(a_strServiceName) == 3 && std::memcmp(MSTR_Raw(a_strServiceName), "SHA", 3) == 0) {
        pRecord->pSHAService = a_pServiceCalltable;
    }
    return HRLN_RESULT(ST_OK, MODULE_CERT);
}

// The unload callback of record N: gives its reference on "SHA" back.
template <size_t N>
HRESULT32 HRLN_SHA_CleanupHash(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    return HRLN_CRYPT_Unload(&HRLN_SHA_g_aRecords[N].package, a_unLoadCount, a_unForce, [] {
        if (HRLN_g_pMCB != nullptr) {
            HRLN_g_pMCB->FreeService("SHA", &HRLN_SHA_g_aRecords[N].pSHAService);
        }
    });
}
constexpr HRLN_PFN_SERVICE_CLEANUP HRLN_SHA_g_apfnCleanupHash[] = {
    HRLN_SHA_CleanupHash<0>, HRLN_SHA_CleanupHash<1>, HRLN_SHA_CleanupHash<2>, HRLN_SHA_CleanupHash<3>, HRLN_SHA_CleanupHash<4>,
};
static_assert(std::size(HRLN_SHA_g_apfnCleanupHash) == std::size(HRLN_SHA_g_aRecords), "one unload callback per record");

HRESULT32 HRLN_SHA_InitHashService(MCB* a_pMCB, size_t a_unIndex)
{
    SHA_HASH_RECORD& record = HRLN_SHA_g_aRecords[a_unIndex];
    record.pSHAService = nullptr;
    record.package = HRLN_CRYPT_PACKAGE{};
    a_pMCB->LookUpServiceEx("SHA", nullptr, HRLN_SHA_LoadedSHACB, &record);
    const HRESULT32 result = a_pMCB->RegisterService(record.table.strName, &record.table, HRLN_SHA_g_apfnCleanupHash[a_unIndex], 0);
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_SECURITY, " Failed: Registerservice failed.");
    }
    return result;
}

}  // namespace

HRESULT32 HRLN_SHA_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    return HRLN_CRYPT_Unload(&HRLN_SHA_g_package, a_unLoadCount, a_unForce, [] {
        if (HRLN_g_pMCB != nullptr) {
            HRLN_Free(HRLN_g_pMCB, "PortCryptLib", &HRLN_SHA_g_pCryptLib);
        }
    });
}

HRESULT32 HRLN_SHA_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    if (a_pMCB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    }
    HRLN_SHA_g_package = HRLN_CRYPT_PACKAGE{};
    HRLN_SHA_g_pCryptLib = nullptr;
    const HRESULT32 lookup = a_pMCB->LookUpServiceEx("PortCryptLib", nullptr, HRLN_HASHPROV_CryptLibLoaded, &HRLN_SHA_g_pCryptLib);
    const HRESULT32 result = a_pMCB->RegisterService(a_strServiceName, &HRLN_SHA_g_Interface, HRLN_SHA_Cleanup, a_hModule);
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_SECURITY, " Failed: Registerservice failed.");
        return HRLN_RETAG(result, HRLN_MODULE(lookup));
    }
    for (size_t i = 0; i < std::size(HRLN_SHA_g_aRecords); ++i) {
        HRLN_SHA_InitHashService(a_pMCB, i);
    }
    return HRLN_RETAG(result, HRLN_MODULE(lookup));
}
