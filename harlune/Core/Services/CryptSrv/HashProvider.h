// What the hash providers ("MD5" and the "SHA" family) share: the digest
// operations over the library's digest contexts, reached through a
// PortCryptLib table.
#pragma once

#include "harlune/Config/tqm/CryptLib/HrlnpCryptLib.h"
#include "harlune/Core/Services/CryptSrv/CryptSrv.h"

// Provider entries; a_strTag names the package in log texts ("MD5", "SHA").
// The context's data is a library digest context from Init to Final.
HRESULT32 HRLN_HASHPROV_Init(const HRLN_PORTCRYPTLIB_IF* a_pCryptLib, const char* a_strTag, const char* a_strDigest,
                             HRLN_CRYPT_CONTEXT* a_pContext);
HRESULT32 HRLN_HASHPROV_Update(const HRLN_PORTCRYPTLIB_IF* a_pCryptLib, const char* a_strTag, void* a_pData,
                               const uint8_t* a_pbyValue, uint32_t a_unLength);
HRESULT32 HRLN_HASHPROV_Final(const HRLN_PORTCRYPTLIB_IF* a_pCryptLib, HRLN_CRYPT_CONTEXT* a_pContext, uint8_t* a_pbyBuffer,
                              uint32_t a_unBufferSize);
uint32_t HRLN_HASHPROV_GetHashLen(const HRLN_PORTCRYPTLIB_IF* a_pCryptLib, void* a_pData);
HRESULT32 HRLN_HASHPROV_CopyContext(const HRLN_PORTCRYPTLIB_IF* a_pCryptLib, HRLN_CRYPT_CONTEXT* a_pOutContext,
                                    void* a_pInData);
HRESULT32 HRLN_HASHPROV_NotSupported();
// 0x011A, or 0xE684011A (logged) when no PortCryptLib table came.
HRESULT32 HRLN_HASHPROV_CryptLibAvailable(const void* a_pTable);

// The entries of a provider table over the package's PortCryptLib table
// (*PPCRYPTLIB); TAG names the package in log texts.
template <const HRLN_PORTCRYPTLIB_IF** PPCRYPTLIB, const char* TAG>
struct HRLN_HASHPROV_ENTRIES {
    template <const char* DIGEST>
    static HRESULT32 Init(HRLN_CRYPT_CONTEXT* a_pContext)
    {
        return HRLN_HASHPROV_Init(*PPCRYPTLIB, TAG, DIGEST, a_pContext);
    }
    static HRESULT32 Update(void* a_pData, const uint8_t* a_pbyValue, uint32_t a_unLength)
    {
        return HRLN_HASHPROV_Update(*PPCRYPTLIB, TAG, a_pData, a_pbyValue, a_unLength);
    }
    static HRESULT32 Final(HRLN_CRYPT_CONTEXT* a_pContext, uint8_t* a_pbyBuffer, uint32_t a_unBufferSize)
    {
        return HRLN_HASHPROV_Final(*PPCRYPTLIB, a_pContext, a_pbyBuffer, a_unBufferSize);
    }
    static HRESULT32 CopyContext(HRLN_CRYPT_CONTEXT* a_pOutContext, void* a_pInData)
    {
        return HRLN_HASHPROV_CopyContext(*PPCRYPTLIB, a_pOutContext, a_pInData);
    }
    static uint32_t GetHashLen(void* a_pData) { return HRLN_HASHPROV_GetHashLen(*PPCRYPTLIB, a_pData); }
    // The package's callback for "PortCryptLib", which may register after it.
    static HRESULT32 CryptLibRegistered(HRLN_STRARG, const void* a_pTable, void*, uintptr_t)
    {
        *PPCRYPTLIB = static_cast<const HRLN_PORTCRYPTLIB_IF*>(a_pTable);
        return HRLN_HASHPROV_CryptLibAvailable(a_pTable);
    }
    // A table for the library's digest DIGEST, published under NAME.
    template <const char* DIGEST>
    static constexpr HASH_ALGO_ENTRY Table(const char* a_strName)
    {
        return HASH_ALGO_ENTRY{sizeof(HASH_ALGO_ENTRY), nullptr,     Init<DIGEST>, GetHashLen,  Final,
                               Update,                  CopyContext, HRLN_HASHPROV_NotSupported, a_strName};
    }
};


