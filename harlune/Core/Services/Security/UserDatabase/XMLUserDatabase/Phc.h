// Password hash strings ("HRLN_PHC", module 0x0148): "$id[$version]$params$salt$hash"
// parsed into a record whose parts the crypto adapter derives password hashes
// from. The service is registered by the user database.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct PHC_INTERNALS;

struct PHCRecord {
    MSTR* pmstrID;        // algorithm id, "pbkdf2-sha256"
    MSTR* pmstrVersion;   // whole version field, or null
    MSTR* pmstrParams;    // "i=1000,ie=utf8"
    MSTR* pmstrSalt;      // raw salt bytes
    MSTR* pmstrHash;      // raw hash bytes
    PHC_INTERNALS* pInternals;
};

// Sizes of what a new record holds: 20 random salt bytes, a 60-byte key.
constexpr uint32_t HRLN_PHC_SALT_SIZE = 20;
constexpr uint32_t HRLN_PHC_HASH_SIZE = 60;
// Parameter items a record may have ("i=1000,ie=utf8" has two).
constexpr uint32_t HRLN_PHC_MAX_PARAMS = 10;

// Parses a modern string or a legacy "salt:hash:kdf:iterations:digest" one.
HRESULT32 HRLN_PHC_Decode(HRLN_STRARG a_strText, PHCRecord* a_pPHC);
// The value of the first parameter item that begins with the name (given
// with its "="), as a new string of the String service.
HRESULT32 HRLN_PHC_GetParam(const PHCRecord* a_pPHC, HRLN_STRARG a_strName, MSTR** a_ppmstrValue);
// The modern string of the record (a new string; no "=" padding).
HRESULT32 HRLN_PHC_ToString(const PHCRecord* a_pPHC, MSTR** a_ppmstrText);
// A record for a new password: the configured id and parameters, a fresh salt.
HRESULT32 HRLN_PHC_New(PHCRecord* a_pPHC);
HRESULT32 HRLN_PHC_Free(PHCRecord* a_pPHC);

struct HRLN_PHC_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_PHC_Decode) Decode;
    decltype(&HRLN_PHC_GetParam) GetParam;
    decltype(&HRLN_PHC_ToString) ToString;
    decltype(&HRLN_PHC_New) New;
    decltype(&HRLN_PHC_Free) Free;
};
HRLN_SLOT_CHECK(HRLN_PHC_IF, Decode, 0);
HRLN_SLOT_CHECK(HRLN_PHC_IF, Free, 4);

// Registers the service under the name; started by the user database.
HRESULT32 HRLN_PHC_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
