// Password hash strings ("HRLN_PHC"): "$id[$version]$params$salt$hash" parsed
// into a record whose parts the crypto adapter derives password hashes from.
// The service is registered by the user database.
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

struct HRLN_PHC_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRESULT32 (*Decode)(HRLN_STRARG a_strText, PHCRecord* a_pPHC);
    // The value of the first parameter item that begins with the name (given
    // with its "="), as a new string of the String service.
    HRESULT32 (*GetParam)(const PHCRecord* a_pPHC, HRLN_STRARG a_strName, MSTR** a_ppmstrValue);
    HRESULT32 (*ToString)(const PHCRecord* a_pPHC, MSTR** a_ppmstrText);
    HRESULT32 (*New)(PHCRecord* a_pPHC);
    HRESULT32 (*Free)(PHCRecord* a_pPHC);
};
HRLN_SLOT_CHECK(HRLN_PHC_IF, Decode, 0);
HRLN_SLOT_CHECK(HRLN_PHC_IF, Free, 4);
