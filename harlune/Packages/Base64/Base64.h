// Service "HRLN_Base64": bytes to Base64 text and back, in the standard and the
// URL-safe alphabet. Texts and data handed out are Mem blocks the caller frees.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

// Alphabet names accepted by the Ex operations.
inline constexpr const char* HRLN_BASE64_ALPHABET_STD = "base64";
inline constexpr const char* HRLN_BASE64_ALPHABET_URL = "base64url";

// a_unLength 0xFFFFFFFF: the input is a NUL-terminated text. The text out is
// NUL-terminated; empty input gives no text and length 0.
HRESULT32 HRLN_Base64_Encode(const void* a_pvData, uint32_t a_unLength, char** a_ppstrText, uint32_t* a_punTextLength);
HRESULT32 HRLN_Base64_EncodeEx(const void* a_pvData, uint32_t a_unLength, const char* a_strAlphabet, char** a_ppstrText,
                               uint32_t* a_punTextLength);
// The standard alphabet, padded, into a caller's buffer without the Mem
// service: the text's length, or 0 (an empty text) when it does not fit.
uint32_t HRLN_Base64_EncodeToBuffer(const void* a_pvData, uint32_t a_unLength, char* a_pBuffer, uint32_t a_unSize);
// Line breaks and blanks in the text are skipped; missing padding is supplied.
// The data out is followed by at least one zero byte.
HRESULT32 HRLN_Base64_Decode(const char* a_strText, uint32_t a_unLength, uint8_t** a_ppbyData, uint32_t* a_punDataLength);
HRESULT32 HRLN_Base64_DecodeEx(const char* a_strText, uint32_t a_unLength, const char* a_strAlphabet, uint8_t** a_ppbyData,
                               uint32_t* a_punDataLength);

struct HRLN_BASE64_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_Base64_Encode) Encode;
    decltype(&HRLN_Base64_Decode) Decode;
    decltype(&HRLN_Base64_EncodeEx) EncodeEx;
    decltype(&HRLN_Base64_DecodeEx) DecodeEx;
};
HRLN_SLOT_CHECK(HRLN_BASE64_IF, Encode, 0);
HRLN_SLOT_CHECK(HRLN_BASE64_IF, DecodeEx, 3);

struct HRLN_OMU_VALUE;
struct HRLN_HRSL2_RT_CTX;
// Template function "Base64Encode": the one argument as Base64 text.
HRESULT32 HRLN_Base64_B64_HRSL_Encode(HRLN_HRSL2_RT_CTX* a_pHrslCtxt, uint32_t a_unUserWord, const MSTR* a_pmstrName,
                                      int32_t a_nArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pvalResult);
// Start-up completion: registers "Base64Encode" with the template language.
HRESULT32 HRLN_Base64_StartupComplete();

// Package initialiser of the static list ("HRLN_Base64").
HRESULT32 HRLN_Base64_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
