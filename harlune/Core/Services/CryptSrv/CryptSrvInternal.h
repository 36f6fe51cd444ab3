// State of the CryptService package shared by its files.
#pragma once

#include "harlune/Core/Services/CryptSrv/HashProvider.h"

extern bool HRLN_CRYPT_g_bShuttingDown;
extern const HRLN_BASE64_IF* HRLN_CRYPT_g_pBase64;

// Both registries: the provider tables in registration order, each holding a
// reference on its service.
struct HRLN_CRYPT_REGISTRY {
    const void* apTables[HRLN_CRYPTSRV_MAX_HASH_ALGOS];
    const char* astrNames[HRLN_CRYPTSRV_MAX_HASH_ALGOS];
    uint32_t unCount;
};
extern HRLN_CRYPT_REGISTRY HRLN_CRYPT_g_hashes;
extern HRLN_CRYPT_REGISTRY HRLN_CRYPT_g_ciphers;

// Gives every registered provider back and empties both registries.
void HRLN_CRYPT_ReleaseProviders();
