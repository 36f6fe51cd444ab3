// What the HPACK files share: the configured encoder lists, the Huffman coder,
// the dynamic table's operations and the result codes.
#pragma once

#include "harlune/Packages/H2/Hpack.h"

constexpr HRESULT32 HPACK_OK = HRLN_RESULT(ST_OK, MODULE_H2);
constexpr HRESULT32 HPACK_IGNORED = HRLN_RESULT(ST_IGNORED, MODULE_H2);
constexpr HRESULT32 HPACK_COMPRESSION_ERROR = HRLN_RESULT(ST_H2_COMPRESSION, MODULE_H2);

struct HRLN_HPACK_CONFIG {
    uint32_t unIncrementalCount;
    const HRLN_HPACK_FIELD* aIncremental;
    uint32_t unNeverIndexedCount;
    const HRLN_HPACK_FIELD* aNeverIndexed;
    const HRLN_HUFF_CODER* pCoder;
};
extern HRLN_HPACK_CONFIG HRLN_HPACK_g_Config;
// Counts the starts and releases of HPACK: an encoder's kept block follows the lists it was written with.
extern uint32_t HRLN_HPACK_g_unLists;

// Adds an entry as the newest (RFC 7541 section 4.4): name and value are copied
// before older entries are evicted, so they may point into an entry that goes.
// An entry larger than the maximum empties the table and answers 0x6063013B.
HRESULT32 HRLN_HPACK_AddEntry(HRLN_HPACK_Context* a_pContext, HRLN_HPACK_STR a_name, HRLN_HPACK_STR a_value);

// The static indexes whose names are a_unLength long (*a_punCount of them), in
// index order.
const uint8_t* HRLN_HPACK_StaticNamesOfLength(uint32_t a_unLength, uint32_t* a_punCount);

// Drops the encoder's server-wide forms of recent fields (they follow the
// configured lists).
void HRLN_HPACK_ForgetForms();

// ASCII comparison without regard to case.
bool HRLN_HPACK_EqualNoCase(const char* a_p1, uint32_t a_unLen1, const char* a_p2, uint32_t a_unLen2);
