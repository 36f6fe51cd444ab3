// Service "ConvSrvc": text conversions used across the library: hexadecimal
// text, GUID text, the language table, 8-bit and 16-bit text to UTF-8 and back,
// URL encoding, entity and percent decoding, bracket matching and ISO 8601
// date-time texts. Results carry module id 0x0003.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/HarluneCore/Timer.h"

struct STRM;

struct HRLN_GUID {
    uint32_t unData1;
    uint16_t usData2;
    uint16_t usData3;
    uint8_t abyData4[8];
};
static_assert(sizeof(HRLN_GUID) == 16, "a GUID is 16 bytes");
constexpr uint32_t HRLN_GUID_STRING_SIZE = 37;  // 36 characters and the terminator

// Source type of a date-time text: with a zone ("Z" or an offset) or without.
enum : uint32_t {
    HRLN_CONV_SOURCE_WITH_ZONE = 21,
    HRLN_CONV_SOURCE_WITHOUT_ZONE = 22,
};

// New String-service strings; the caller frees them with HRLN_MSTR_Free.
HRESULT32 HRLN_CONV_HexToBinBuffer(HRLN_STRARG a_strHex, MSTR** a_ppmstrBinary);
HRESULT32 HRLN_CONV_BinBufferToHex(HRLN_STRARG a_mstrBinary, MSTR** a_ppmstrHex);
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; any failure clears the GUID.
HRESULT32 HRLN_CONV_Str2GUID(HRLN_STRARG a_mstrData, HRLN_GUID* a_pGuid);
// Writes the 36 upper-case characters into the string's buffer (at least 37 bytes).
HRESULT32 HRLN_CONV_GUID2Str(const HRLN_GUID* a_pGuid, MSTR* a_pmstrData);
HRESULT32 HRLN_CONV_GetLanguageID(const char* a_strLanguage, uint32_t a_unLength, uint32_t* a_punId);
HRESULT32 HRLN_CONV_GetLanguageString(uint32_t a_unId, const char** a_pstrLanguage);
HRESULT32 HRLN_CONV_GetLanguageCount(uint32_t* a_punCount);
// UTF-8 to 8-bit characters in place (the low 8 bits of each code point).
HRESULT32 HRLN_CONV_UTF8_To_Ascii(uint32_t a_unIgnored, char* a_strUtf8Text);
// New Mem buffers; the caller frees them with the Mem service.
HRESULT32 HRLN_CONV_Ascii_To_UTF8(uint32_t a_unIgnored, const char* a_strAsciiText, char** a_ppstrUtf8, uint32_t* a_punLength);
HRESULT32 HRLN_CONV_Unicode_To_UTF8(const uint16_t* a_wstrText, char** a_ppstrUtf8, uint32_t* a_punLength);
// URL-decodes a NUL-terminated path in place ("+" stays); backslashes become "/".
HRESULT32 HRLN_CONV_Decode_URL(char* a_strUrl);
// URL-encodes the path part (behind the third "/" of an "http..." URL) in place;
// "/" between its segments stays.
HRESULT32 HRLN_CONV_Encode_URL(char* a_strUrl, uint32_t a_unBufferSize);
// Entity ("&amp;", "%quot;") and percent ("%3C") decoding of at most a_unLength
// characters into the stream.
HRESULT32 HRLN_CONV_DecodeString(const char* a_strText, uint32_t a_unLength, STRM* a_pStream);
HRESULT32 HRLN_CONV_MapCharInString(char* a_strText, char a_chFind, char a_chReplace);
// ISO 8601 text, extended ("2023-07-28T10:15:00.000+02:00") or basic
// ("20230728T101500"), into UTC; every output is optional.
HRESULT32 HRLN_CONV_GetTimeFromString(const char* a_strTime, uint32_t a_unLength, uint32_t a_bExtended,
                                      HRLN_TIME_PACKED* a_pTimeValue, HRLN_TIME* a_pCalendar, uint32_t* a_punSourceType);
// Extended text of a time value (null: now); source type 21 adds the device's zone.
HRESULT32 HRLN_CONV_GetStringFromUtc(const HRLN_TIME_PACKED* a_pTimeValue, char* a_strBuffer, uint32_t a_unBufferSize,
                                     uint32_t a_unSourceType);
// Value of the digits "0"-"9" and "A"-"F" (a_unLength >= 1), without checks.
uint32_t HRLN_CONV_HexToULong(const char* a_strHex, uint32_t a_unLength);
// Finds a_pchSought in at most a_unLength characters, skipping backslash escapes
// and whole bracketed or quoted parts.
HRESULT32 HRLN_CONV_FindCorresponding(const char* a_strInput, uint32_t a_unLength, const char* a_pchSought, uintptr_t a_unUnused,
                                      const char** a_pstrWhereFound);

struct HRLN_CONVSRVC_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_CONV_HexToBinBuffer) HexToBinBuffer;
    decltype(&HRLN_CONV_BinBufferToHex) BinBufferToHex;
    decltype(&HRLN_CONV_Str2GUID) Str2GUID;
    decltype(&HRLN_CONV_GUID2Str) GUID2Str;
    decltype(&HRLN_CONV_GetLanguageID) GetLanguageID;
    decltype(&HRLN_CONV_GetLanguageString) GetLanguageString;
    decltype(&HRLN_CONV_GetLanguageCount) GetLanguageCount;
    decltype(&HRLN_CONV_UTF8_To_Ascii) UTF8_To_Ascii;
    decltype(&HRLN_CONV_Ascii_To_UTF8) Ascii_To_UTF8;
    decltype(&HRLN_CONV_Unicode_To_UTF8) Unicode_To_UTF8;
    decltype(&HRLN_CONV_Decode_URL) Decode_URL;
    decltype(&HRLN_CONV_Encode_URL) Encode_URL;
    decltype(&HRLN_CONV_DecodeString) DecodeString;
    decltype(&HRLN_CONV_MapCharInString) MapCharInString;
    decltype(&HRLN_CONV_GetTimeFromString) GetTimeFromString;
    decltype(&HRLN_CONV_GetStringFromUtc) GetStringFromUtc;
    decltype(&HRLN_CONV_HexToULong) HexToULong;
    decltype(&HRLN_CONV_FindCorresponding) FindCorresponding;
};
HRLN_SLOT_CHECK(HRLN_CONVSRVC_IF, HexToBinBuffer, 0);
HRLN_SLOT_CHECK(HRLN_CONVSRVC_IF, Decode_URL, 10);
HRLN_SLOT_CHECK(HRLN_CONVSRVC_IF, FindCorresponding, 17);

// Package initialiser of the static list ("ConvSrvc").
HRESULT32 InitializeConvSrvc(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
