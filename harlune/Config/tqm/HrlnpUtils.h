// Platform utilities of the web server library: bounded ASCII string helpers,
// number conversion, UTF-8, formatted printing and rounding. None of them
// allocates. Results carry the port's module id (0x0040).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "harlune/Core/HarluneCore/HrlnTypes.h"

// ---- bounded strings ----------------------------------------------------------
uint32_t HRLN_strlen(const char* a_str);
char* HRLN_strstr(const char* a_strHaystack, const char* a_strNeedle);
// Copies at most a_unMaxChars and at most a_unDstSize - 1 characters and always
// terminates. Answers the count copied, or, when the destination cut the source,
// a_unDstSize plus the length of the part left behind (up to a_unMaxChars).
uint32_t HRLN_strncpy(char* a_strDst, const char* a_strSrc, uint32_t a_unDstSize, uint32_t a_unMaxChars);
// HRLN_strncpy behind the current end; a destination that already fills
// a_unDstSize is left alone and its length answered.
uint32_t HRLN_strncat(char* a_strDst, const char* a_strSrc, uint32_t a_unDstSize, uint32_t a_unMaxChars);
void* HRLN_memmem(const void* a_pHaystack, const void* a_pNeedle, size_t a_unHaystackLen, size_t a_unNeedleLen);
char* HRLN_strnstr(const char* a_strHaystack, const char* a_strNeedle, size_t a_unMaxLen);
char* HRLN_stristr(const char* a_strHaystack, const char* a_strNeedle);
char* HRLN_strnistr(const char* a_strHaystack, const char* a_strNeedle, size_t a_unMaxLen);
// a_nLength -1: the whole text.
char* HRLN_strnchr(const char* a_strText, char a_ch, int32_t a_nLength);
int HRLN_strnicmp(const char* a_strA, const char* a_strB, size_t a_unCount);
int HRLN_stricmp(const char* a_strA, const char* a_strB);
char* HRLN_strrev(char* a_strText);
// 0 when the end of the text was reached, -1 when a_unMaxLen was.
int32_t HRLN_strlwr(char* a_strText, uint32_t a_unMaxLen);
int32_t HRLN_strupr(char* a_strText, uint32_t a_unMaxLen);

// Trim modes shared with the String service.
enum : uint32_t {
    HRLN_MSTR_TRIM_LEFT = 1,
    HRLN_MSTR_TRIM_RIGHT = 2,
    HRLN_MSTR_TRIM_ALL = 4,
};
// Trims the characters of the set from a NUL-terminated text in place.
HRESULT32 HRLN_MSTR_TrimCString(char* a_strString, uint32_t a_unFlags, HRLN_STRARG a_pmstrWhiteSpaces);

// ---- numbers -------------------------------------------------------------------
// Signed for radix 10, else the 32-bit pattern unsigned; digits above 9 lower case.
// A buffer too small keeps the leading characters and answers 0x604C0040.
HRESULT32 HRLN_itoa(int32_t a_nValue, char* a_strBuffer, uint32_t a_unSize, uint32_t a_unRadix);
HRESULT32 HRLN_ltoa(int32_t a_lValue, char* a_strBuffer, uint32_t a_unSize, uint32_t a_unRadix);
HRESULT32 HRLN_ultoa(uint32_t a_ulValue, char* a_strBuffer, uint32_t a_unSize, uint32_t a_unRadix);
// Hexadecimal text with optional "0x" prefix; a_nLength -1: up to the first non-digit.
// a_punDigits (optional) counts the prefix too.
HRESULT32 HRLNP_htoi(const char* a_strText, int32_t a_nLength, uint32_t* a_punValue, uint32_t* a_punDigits);
// strtol / strtoul in base a_nBase checked against the 32-bit ranges, without
// logging: ST_OK, ST_NULL_PARAM (nothing parsed) or ST_OUT_OF_RANGE. *a_pstrEnd
// is always set; the value only on ST_OK.
uint16_t HRLNP_ParseLong32(const char* a_strIn, char** a_pstrEnd, int a_nBase, int32_t* a_plValue);
uint16_t HRLNP_ParseULong32(const char* a_strIn, char** a_pstrEnd, int a_nBase, uint32_t* a_pulValue);
HRESULT32 HRLNP_strtol(const char* a_strIn, char** a_pstrEnd, int a_nBase, int32_t* a_ploOut);
HRESULT32 HRLNP_strtoul(const char* a_strIn, char** a_pstrEnd, int a_nBase, uint32_t* a_pulOut);
// a_unLength 0xFFFFFFFF: NUL-terminated. a_punConsumed is optional.
HRESULT32 HRLN_strtod(const char* a_strText, uint32_t a_unLength, double* a_pdValue, uint32_t* a_punConsumed);
bool HRLN_finite(double a_dValue);

enum : uint32_t { HRLN_ROUND_HALF_UP = 1 };
HRESULT32 HRLN_Round(double a_dValue, int32_t a_nDigits, uint32_t a_unStrategy, double* a_pdResult);

// ---- formatted text ---------------------------------------------------------------
// Always terminates. A text longer than the buffer (or than a_nMaxLength when that
// is positive) answers 0xE6870040 and the needed length negated in *a_pnLength.
HRESULT32 HRLNP_snprintf(char* a_strBuffer, uint32_t a_nBufferSize, int32_t a_nMaxLength, int32_t* a_pnLength,
                         const char* a_strFormat, ...) __attribute__((format(printf, 5, 6)));
// vsnprintf; a text that did not fit answers its needed length negated.
int32_t HRLNP_vsnprintf(char* a_strBuffer, uint32_t a_unBufferSize, uint32_t a_unIgnored, const char* a_strFormat,
                        va_list a_args) __attribute__((format(printf, 4, 0)));
int HRLNP_sscanf(const char* a_strText, const char* a_strFormat, ...) __attribute__((format(scanf, 2, 3)));

// ---- UTF-8 ---------------------------------------------------------------------------
// Decodes one well-formed sequence (up to U+10FFFF) and advances *a_ppText past it;
// a malformed one answers 0xE6830040 and leaves the pointer.
HRESULT32 HRLNP_DecodeUTF8Char(const char** a_ppText, size_t a_unRemaining, uint32_t* a_punCodepoint);
// The same for a character of the Basic Multilingual Plane only.
HRESULT32 HRLNP_MapUTF8Char(const char** a_ppText, size_t a_unRemaining, uint16_t* a_punCodeUnit);
// Encodes a NUL-terminated UTF-16 text; 0x604C0040 when the buffer ran out.
HRESULT32 HRLNP_MapUnicodeToUTF8(const uint16_t* a_pwText, uint32_t a_unBufferSize, char* a_strBuffer);
