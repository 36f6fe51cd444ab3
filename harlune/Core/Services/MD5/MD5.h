// Package "MD5": the MD5 digest as a hash provider of CryptService.
#pragma once

#include "harlune/Core/Services/CryptSrv/CryptSrv.h"

// Package initialiser of the static list ("MD5") and its unload callback.
HRESULT32 HRLN_InitializeMD5Service(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
HRESULT32 HRLN_MD5_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce);
