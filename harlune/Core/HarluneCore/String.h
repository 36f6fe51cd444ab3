// The String service: counted strings (MSTR) that own their characters or view
// someone else's, and the operations on them. Registered as "String"; its table
// is MCB word 66.
//
// Arguments of type HRLN_STRARG take either an MSTR or a NUL-terminated text.
// Arguments of type MSTR* must be counted strings; a text cast to MSTR* is
// recognised by the missing marker and refused.
//
// An owned string is one block of the Mem service: the record, a capacity word,
// the characters and a terminator byte. Free it with HRLN_MSTR_Free.
#pragma once

#include <cstddef>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"

// Compare modes of the search and compare operations.
enum : uint32_t {
    HRLN_E_StringCompareMode_IgnoreCase = 1,     // ASCII letters without case
    HRLN_E_StringCompareMode_CaseSensitive = 2,
    HRLN_E_StringCompareMode_Binary = 3,         // byte for byte, NUL included; MSTR only
};

// ---- making, freeing and views --------------------------------------------------
HRESULT32 HRLN_MSTR_Create(uint32_t a_unCapacity, MSTR** a_ppmstrNew);
HRESULT32 HRLN_MSTR_SetLength(MSTR* a_pmstrToSet, uint32_t a_unLength);
HRESULT32 HRLN_MSTR_CreatePresetString(uint32_t a_unLength, MSTR** a_ppmstrNew, char** a_pstrContent);
HRESULT32 HRLN_MSTR_CreateFromBuffer(const char* a_strSource, uint32_t a_unLength, MSTR** a_ppmstrNew);
HRESULT32 HRLN_MSTR_SetStringFromLong(int32_t a_lValue, uint32_t a_unRadix, MSTR* a_pmstrToSet);
HRESULT32 HRLN_MSTR_SetStringFromBuffer(const char* a_strSource, uint32_t a_unLength, MSTR* a_pmstrToSet);
HRESULT32 HRLN_MSTR_SetReadOnlyFromBuffer(const char* a_strSource, uint32_t a_unLength, MSTR* a_pmstrToSet);
HRESULT32 HRLN_MSTR_Free(MSTR** a_ppmstrToFree);
HRESULT32 HRLN_MSTR_Copy(HRLN_STRARG a_pmstrSource, MSTR** a_ppmstrNew);
HRESULT32 HRLN_MSTR_Clone(HRLN_STRARG a_pmstrSource, MSTR* a_pmstrNew);
HRESULT32 HRLN_MSTR_substr(HRLN_STRARG a_pmstrSource, uint32_t a_unStart, uint32_t a_unCount, MSTR* a_pmstrNew);
HRESULT32 HRLN_MSTR_Shift(MSTR* a_pmstrSource, uint32_t a_unCount);

// ---- flags and tests (answer 1 or 0) ---------------------------------------------
HRESULT32 HRLN_MSTR_SetReadOnly(MSTR* a_pmstrToSet, uint32_t a_unFlag);
uint32_t HRLN_MSTR_IsReadOnly(HRLN_STRARG a_pmstrSource);
uint32_t HRLN_MSTR_IsEmpty(HRLN_STRARG a_pmstrSource);
uint32_t HRLN_MSTR_IsNull(HRLN_STRARG a_pmstrSource);
uint32_t HRLN_MSTR_StrnLen(HRLN_STRARG a_pmstrSource, uint32_t a_unMax);
uint32_t HRLN_MSTR_IsAnyAddress(HRLN_STRARG a_pmstrSource);
uint32_t HRLN_MSTR_IsLoopbackAddress(HRLN_STRARG a_pmstrSource);

// ---- C-string mode: a NUL behind the characters for the length of one call ------
HRESULT32 HRLN_MSTR_ToCString(HRLN_STRARG a_pmstrString);
HRESULT32 HRLN_MSTR_RevertCString(HRLN_STRARG a_pmstrString);

// ---- changing characters in place (texts are changed in place too) ---------------
HRESULT32 HRLN_MSTR_strupper(HRLN_STRARG a_pmstrToChange);
HRESULT32 HRLN_MSTR_strlwr(HRLN_STRARG a_pmstrToChange);
HRESULT32 HRLN_MSTR_strrev(HRLN_STRARG a_pmstrToChange);
HRESULT32 HRLN_MSTR_strreplace(HRLN_STRARG a_pmstrToChange, char a_chFind, char a_chReplace);
HRESULT32 HRLN_MSTR_strcpy(MSTR* a_pmstrDestination, HRLN_STRARG a_pmstrSource, uint32_t a_unMaxLen);
// Appends within the capacity of a string made by this service (0x604C0050 when
// cut); into a view the caller guarantees the room.
HRESULT32 HRLN_MSTR_strcatFromBuffer(MSTR* a_pmstrDestination, const char* a_strSource, uint32_t a_unLength);
HRESULT32 HRLN_MSTR_strcat(MSTR* a_pmstrDestination, HRLN_STRARG a_pmstrSource, uint32_t a_unMaxLen,
                           uint32_t a_unMaxTake);

// ---- searching and comparing ---------------------------------------------------------
HRESULT32 HRLN_MSTR_strstr(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrPattern, uint32_t a_unMode, MSTR* a_pmstrFound);
HRESULT32 HRLN_MSTR_strnstr(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrPattern, uint32_t a_unMode, uint32_t a_unMaxLen,
                            MSTR* a_pmstrFound);
HRESULT32 HRLN_MSTR_strchr(HRLN_STRARG a_pmstrSource, char a_ch, MSTR* a_pmstrFound);
HRESULT32 HRLN_MSTR_strrchr(HRLN_STRARG a_pmstrSource, char a_ch, MSTR* a_pmstrFound);
HRESULT32 HRLN_MSTR_IndexOf(HRLN_STRARG a_pmstrString, char a_ch, uint32_t a_unStart, uint32_t a_unIgnoreCase,
                            uint32_t* a_punPosition);
HRESULT32 HRLN_MSTR_strpbrk(HRLN_STRARG a_pmstrSource, const char* a_strControl, MSTR* a_pmstrFound);
uint32_t HRLN_MSTR_strcspn(HRLN_STRARG a_pmstrSource, const char* a_strControl);
uint32_t HRLN_MSTR_strspn(HRLN_STRARG a_pmstrSource, const char* a_strControl);
uint32_t HRLN_MSTR_GetOffset(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrInner);
int32_t HRLN_MSTR_strncmp(HRLN_STRARG a_pmstrLeftSide, HRLN_STRARG a_pmstrRightSide, uint32_t a_unMaxLen, uint32_t a_unMode);
int32_t HRLN_MSTR_strcmp(HRLN_STRARG a_pmstrLeftSide, HRLN_STRARG a_pmstrRightSide, uint32_t a_unMode);
uint32_t HRLN_MSTR_BeginsWith(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrPattern, uint32_t a_unMode);
// '*' any run, '?' one character, anchored at both ends; 0x00000050 or 0xD4810050.
HRESULT32 HRLN_MSTR_Glob(HRLN_STRARG a_pmstrData, HRLN_STRARG a_pmstrPattern);

// ---- trimming, splitting and joining -------------------------------------------------
// Modes HRLN_MSTR_TRIM_LEFT, _RIGHT and _ALL.
HRESULT32 HRLN_MSTR_Trim(HRLN_STRARG a_pmstrString, uint32_t a_unMode, HRLN_STRARG a_pmstrWhiteSpaces);
// Fields are views into the source; the caller frees the array with the Mem service.
HRESULT32 HRLN_MSTR_Split(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrSeparators, uint32_t* a_punFieldCount,
                          MSTR** a_pamstrFields);
// Fields are owned copies; the caller frees each and the array with the Mem service.
HRESULT32 HRLN_MSTR_CSplit(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrSeparators, uint32_t* a_punFieldCount,
                           char*** a_pastrFields);
HRESULT32 HRLN_MSTR_Join(const MSTR* a_amstrFields, uint32_t a_unFieldCount, const char* a_strSeparator,
                         MSTR** a_pamstrJoined);
HRESULT32 HRLN_MSTR_CJoin(const char* const* a_astrFields, uint32_t a_unFieldCount, const char* a_strSeparator,
                          MSTR** a_pamstrJoined);

// ---- numbers (the consumed count is optional) -------------------------------------------
HRESULT32 HRLN_MSTR_ToDouble(HRLN_STRARG a_pmstrSource, double* a_pdOut, uint32_t* a_punConsumed);
HRESULT32 HRLN_MSTR_ToLong(HRLN_STRARG a_pmstrSource, int32_t* a_ploOut, uint32_t* a_punConsumed);
HRESULT32 HRLN_MSTR_ToShort(HRLN_STRARG a_pmstrSource, int16_t* a_psnOut, uint32_t* a_punConsumed);
HRESULT32 HRLN_MSTR_ToByte(HRLN_STRARG a_pmstrSource, int8_t* a_pchOut, uint32_t* a_punConsumed);
HRESULT32 HRLN_MSTR_ToULong(HRLN_STRARG a_pmstrSource, uint32_t* a_pulOut, uint32_t* a_punConsumed);
HRESULT32 HRLN_MSTR_ToUShort(HRLN_STRARG a_pmstrSource, uint16_t* a_pusOut, uint32_t* a_punConsumed);
HRESULT32 HRLN_MSTR_ToUByte(HRLN_STRARG a_pmstrSource, uint8_t* a_pbyOut, uint32_t* a_punConsumed);
// Values keep the 32-bit ranges of the controller, whatever the width of the type.
HRESULT32 HRLN_MSTR_ToPtrDiff(HRLN_STRARG a_pmstrSource, ptrdiff_t* a_pnOut, uint32_t* a_punConsumed);
HRESULT32 HRLN_MSTR_ToSizet(HRLN_STRARG a_pmstrSource, size_t* a_punOut, uint32_t* a_punConsumed);

struct HRLN_STRING_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_MSTR_Create) Create;                             // 0
    decltype(&HRLN_MSTR_SetLength) SetLength;                       // 1
    decltype(&HRLN_MSTR_CreatePresetString) CreatePresetString;     // 2
    decltype(&HRLN_MSTR_CreateFromBuffer) CreateFromBuffer;         // 3
    decltype(&HRLN_MSTR_SetStringFromLong) SetStringFromLong;       // 4
    decltype(&HRLN_MSTR_SetStringFromBuffer) SetStringFromBuffer;   // 5
    decltype(&HRLN_MSTR_SetReadOnlyFromBuffer) SetReadOnlyFromBuffer; // 6
    decltype(&HRLN_MSTR_Free) Free;                                 // 7
    decltype(&HRLN_MSTR_Copy) Copy;                                 // 8
    decltype(&HRLN_MSTR_Trim) Trim;                                 // 9
    decltype(&HRLN_MSTR_Clone) Clone;                               // 10
    decltype(&HRLN_MSTR_substr) substr;                             // 11
    decltype(&HRLN_MSTR_ToDouble) ToDouble;                         // 12
    decltype(&HRLN_MSTR_ToLong) ToLong;                             // 13
    decltype(&HRLN_MSTR_ToShort) ToShort;                           // 14
    decltype(&HRLN_MSTR_ToByte) ToByte;                             // 15
    decltype(&HRLN_MSTR_ToULong) ToULong;                           // 16
    decltype(&HRLN_MSTR_ToUShort) ToUShort;                         // 17
    decltype(&HRLN_MSTR_ToUByte) ToUByte;                           // 18
    decltype(&HRLN_MSTR_ToPtrDiff) ToPtrDiff;                       // 19
    decltype(&HRLN_MSTR_ToSizet) ToSizet;                           // 20
    decltype(&HRLN_MSTR_strstr) Strstr;                             // 21
    decltype(&HRLN_MSTR_strnstr) strnstr;                           // 22
    decltype(&HRLN_MSTR_strcat) strcat;                             // 23
    decltype(&HRLN_MSTR_strcatFromBuffer) strcatFromBuffer;         // 24
    decltype(&HRLN_MSTR_strcpy) strcpy;                             // 25
    decltype(&HRLN_MSTR_GetOffset) GetOffset;                       // 26
    decltype(&HRLN_MSTR_StrnLen) StrnLen;                           // 27
    decltype(&HRLN_MSTR_IsEmpty) IsEmpty;                           // 28
    decltype(&HRLN_MSTR_IsNull) IsNull;                             // 29
    decltype(&HRLN_MSTR_SetReadOnly) SetReadOnly;                   // 30
    decltype(&HRLN_MSTR_IsReadOnly) IsReadOnly;                     // 31
    decltype(&HRLN_MSTR_strchr) Strchr;                             // 32
    decltype(&HRLN_MSTR_strrchr) strrchr;                           // 33
    decltype(&HRLN_MSTR_strncmp) strncmp;                           // 34
    decltype(&HRLN_MSTR_strcmp) Strcmp;                             // 35
    decltype(&HRLN_MSTR_BeginsWith) BeginsWith;                     // 36
    decltype(&HRLN_MSTR_strpbrk) strpbrk;                           // 37
    decltype(&HRLN_MSTR_strcspn) strcspn;                           // 38
    decltype(&HRLN_MSTR_strspn) strspn;                             // 39
    decltype(&HRLN_MSTR_strrev) strrev;                             // 40
    decltype(&HRLN_MSTR_strlwr) strlwr;                             // 41
    decltype(&HRLN_MSTR_strupper) strupper;                         // 42
    decltype(&HRLN_MSTR_IndexOf) IndexOf;                           // 43
    decltype(&HRLN_MSTR_Shift) Shift;                               // 44
    decltype(&HRLN_MSTR_RevertCString) RevertCString;               // 45
    decltype(&HRLN_MSTR_ToCString) ToCString;                       // 46
    decltype(&HRLN_MSTR_Glob) Glob;                                 // 47
    decltype(&HRLN_MSTR_Split) Split;                               // 48
    decltype(&HRLN_MSTR_CSplit) CSplit;                             // 49
    decltype(&HRLN_MSTR_Join) Join;                                 // 50
    decltype(&HRLN_MSTR_CJoin) CJoin;                               // 51
    decltype(&HRLN_MSTR_strreplace) strreplace;                     // 52
    decltype(&HRLN_MSTR_IsAnyAddress) IsAnyAddress;                 // 53
    decltype(&HRLN_MSTR_IsLoopbackAddress) IsLoopbackAddress;       // 54
};
HRLN_SLOT_CHECK(HRLN_STRING_IF, Create, 0);
HRLN_SLOT_CHECK(HRLN_STRING_IF, Trim, 9);
HRLN_SLOT_CHECK(HRLN_STRING_IF, Strstr, 21);
HRLN_SLOT_CHECK(HRLN_STRING_IF, IsEmpty, 28);
HRLN_SLOT_CHECK(HRLN_STRING_IF, Strchr, 32);
HRLN_SLOT_CHECK(HRLN_STRING_IF, Strcmp, 35);
HRLN_SLOT_CHECK(HRLN_STRING_IF, Glob, 47);
HRLN_SLOT_CHECK(HRLN_STRING_IF, IsLoopbackAddress, 54);

// Registers the table under the given name (core start passes "String").
HRESULT32 HRLN_String_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord = nullptr);
// The service's table, for the core's MCB word 66.
const HRLN_STRING_IF* HRLN_String_GetInterface();
