// Package "SHA": the SHA-1 and SHA-2 digests as hash providers of CryptService.
// "SHA" itself computes SHA-1; the package also registers "SHA1", "SHA224",
// "SHA256", "SHA384" and "SHA512", each holding a reference on "SHA".
#pragma once

#include "harlune/Core/Services/CryptSrv/CryptSrv.h"

// Package initialiser of the static list ("SHA") and its unload callback.
HRESULT32 HRLN_SHA_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
HRESULT32 HRLN_SHA_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce);
