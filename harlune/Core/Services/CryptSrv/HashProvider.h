// What the hash providers ("MD5" and the "SHA" family) share: the digest
// operations over the library's digest contexts, reached through a
// PortCryptLib table, and the unload rule of the packages of this module.
#pragma once

#include "harlune/Config/tqm/CryptLib/HrlnpCryptLib.h"
#include "harlune/Core/Services/CryptSrv/CryptSrv.h"

// Flags of a package of the hashing module (CryptService and the providers).
struct HRLN_CRYPT_PACKAGE {
    bool bCleanupRequested;
    bool bCleanedUp;
    bool bBusy;
};
// The unload rule: nothing while still referenced (unless forced) or busy;
// answers 0x60450005 once released (a_pfnRelease ran) or already, else 0x60460005.
HRESULT32 HRLN_CRYPT_Unload(HRLN_CRYPT_PACKAGE* a_pPackage, uint32_t a_unLoadCount, uint32_t a_unForce,
                            void (*a_pfnRelease)());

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

// The loaded callback for "PortCryptLib": stores the table in *a_pCookie
// (a const HRLN_PORTCRYPTLIB_IF**); 0xE684011A without one.
HRESULT32 HRLN_HASHPROV_CryptLibLoaded(HRLN_STRARG a_strServiceName, const void* a_pTable, void* a_pCookie, uintptr_t);
