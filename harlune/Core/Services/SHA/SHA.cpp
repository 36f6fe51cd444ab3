#include "harlune/Core/Services/SHA/SHA.h"

#include <cstring>
#include <iterator>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/CryptSrv/HashProvider.h"

namespace {

HRLN_CRYPT_PACKAGE HRLN_SHA_g_package{};
const HRLN_PORTCRYPTLIB_IF* HRLN_SHA_g_pCryptLib = nullptr;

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
    HRLN_CRYPT_PACKAGE package;
};
SHA_HASH_RECORD HRLN_SHA_g_aRecords[] = {
    {SHA_ENTRIES::Table<SHA1_NAME>(SHA1_NAME), nullptr, {}},
    {SHA_ENTRIES::Table<SHA224_NAME>(SHA224_NAME), nullptr, {}},
    {SHA_ENTRIES::Table<SHA256_NAME>(SHA256_NAME), nullptr, {}},
    {SHA_ENTRIES::Table<SHA384_NAME>(SHA384_NAME), nullptr, {}},
    {SHA_ENTRIES::Table<SHA512_NAME>(SHA512_NAME), nullptr, {}},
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
    const HRESULT32 result = HRLN_HASHPROV_Start(a_pMCB, a_strServiceName, &HRLN_SHA_g_Interface, HRLN_SHA_Cleanup, a_hModule,
                                                 &HRLN_SHA_g_pCryptLib);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    for (size_t i = 0; i < std::size(HRLN_SHA_g_aRecords); ++i) {
        HRLN_SHA_InitHashService(a_pMCB, i);
    }
    return result;
}
