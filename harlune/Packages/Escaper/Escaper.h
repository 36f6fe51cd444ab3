// Service "Escaper": escapes and unescapes text by named escape tables from the
// Escaper section of WebCfg.xml (URL encoding, XML and JSON escapes, ...).
//
// Results: 0x0000010B when something was changed, 0x6063010B when the text came
// out as it went in. A result not made in place is handed out in the caller's
// MSTR record: when *a_pbChanged (optional) is set it is a new NUL-terminated
// buffer that the caller frees with FreeBuffer(&mstr.strContent); otherwise the
// record views the source. In place, the source (a writable MSTR for decoding)
// takes the result when it fits in the source's own length.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_ESC_TABLE;

// An encoder/decoder for one table name and optional context.
struct HRLN_ESC_INSTANCE {
    const HRLN_ESC_TABLE* pNameTable;     // the table of the name without context, or null
    const HRLN_ESC_TABLE* pContextTable;  // the table of the name with the context, or null
    uint32_t unDecType;                   // encoding of the plain text
    uint32_t unEncType;                   // encoding of the escaped text
};

// Character encodings of plain and escaped text.
enum : uint32_t {
    HRLN_ESC_ENC_ASCII = 1,
    HRLN_ESC_ENC_EXTENDED_ASCII = 2,
    HRLN_ESC_ENC_UTF8 = 3,
    HRLN_ESC_ENC_UTF16LE = 4,
    HRLN_ESC_ENC_UTF16BE = 5,
    HRLN_ESC_ENC_UTF32LE = 6,
    HRLN_ESC_ENC_UTF32BE = 7,
};

HRESULT32 HRLN_ESC_Decode(HRLN_STRARG a_mstrEncoded, HRLN_STRARG a_strTableName, HRLN_STRARG a_strContext,
                          uint32_t a_bInPlace, MSTR* a_pmstrResult, uint32_t* a_pbChanged);
HRESULT32 HRLN_ESC_Encode(HRLN_STRARG a_strPlain, HRLN_STRARG a_strTableName, HRLN_STRARG a_strContext,
                          uint32_t a_bInPlace, MSTR* a_pmstrResult, uint32_t* a_pbChanged);
// 0x0000010B when the text needs no escaping by the table, 0xD3C4010B otherwise.
HRESULT32 HRLN_ESC_Validate(HRLN_STRARG a_strText, HRLN_STRARG a_strTableName, HRLN_STRARG a_strContext);
HRESULT32 HRLN_ESC_internal_Decode(HRLN_STRARG a_mstrEncoded, const HRLN_ESC_INSTANCE* a_pInstance, uint32_t a_bInPlace,
                                   MSTR* a_pmstrResult, uint32_t* a_pbChanged);
HRESULT32 HRLN_ESC_EncodeEx(HRLN_STRARG a_strPlain, const HRLN_ESC_INSTANCE* a_pInstance, uint32_t a_bInPlace,
                            MSTR* a_pmstrResult, uint32_t* a_pbChanged);
// 0xD481010B when no table of that name (and context) exists.
HRESULT32 HRLN_ESC_NewInstance(HRLN_STRARG a_strTableName, HRLN_STRARG a_strContext, HRLN_ESC_INSTANCE** a_ppInstance);
// Frees an instance or a result buffer: a_ppvBuffer is the address of the pointer,
// which is cleared.
HRESULT32 HRLN_ESC_FreeBuffer(void* a_ppvBuffer);

struct HRLN_ESCAPER_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_ESC_Decode) Decode;
    decltype(&HRLN_ESC_Encode) Encode;
    decltype(&HRLN_ESC_Validate) Validate;
    decltype(&HRLN_ESC_internal_Decode) internal_Decode;
    decltype(&HRLN_ESC_EncodeEx) EncodeEx;
    decltype(&HRLN_ESC_NewInstance) NewInstance;
    decltype(&HRLN_ESC_FreeBuffer) FreeBuffer;
};
HRLN_SLOT_CHECK(HRLN_ESCAPER_IF, Decode, 0);
HRLN_SLOT_CHECK(HRLN_ESCAPER_IF, FreeBuffer, 6);

// Package initialiser of the static list ("Escaper").
HRESULT32 HRLN_ESC_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
