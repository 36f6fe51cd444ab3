// Shared by the String service's own files only.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/String.h"

// The service answers under two module ids: making, views and numbers under the
// core's, searching and changing characters under the stream module's.
constexpr HRESULT32 STR_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_CORE); }
constexpr HRESULT32 STR_OK = HRLN_RESULT(ST_OK, MODULE_CORE);
constexpr HRESULT32 MSTR_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_STREAM); }
constexpr HRESULT32 MSTR_OK = HRLN_RESULT(ST_OK, MODULE_STREAM);

// An MSTR* argument that does not carry the marker is a text cast to MSTR*.
inline bool HRLN_MSTR_IsCString(const MSTR* a_pmstr)
{
    return !HRLN_HasMstrMarker(a_pmstr);
}

// In-place operations take HRLN_STRARG like the others; the caller's string must
// be writable, as it must be for a text.
inline MSTR* HRLN_MSTR_Mutable(HRLN_STRARG a_s)
{
    return const_cast<MSTR*>(a_s.Mstr());
}

inline void HRLN_MSTR_MakeNullString(MSTR* a_pmstr)
{
    *a_pmstr = MSTR_NULL_STRING();
}
inline void HRLN_MSTR_MakeEmptyView(MSTR* a_pmstr)
{
    *a_pmstr = MSTR_EMPTY_VIEW();
}
// A view of a_unLength characters at a_str carrying the given flags.
inline void HRLN_MSTR_MakeView(MSTR* a_pmstr, char* a_str, uint32_t a_unLength, uint8_t a_byFlags)
{
    *a_pmstr = MSTR{{MSTR_MARKER_0, MSTR_MARKER_1}, a_byFlags, 0, a_unLength, a_str};
}
// fReadOnly of a string argument: a text is writable.
inline uint8_t HRLN_MSTR_ReadOnlyBit(HRLN_STRARG a_s)
{
    return a_s.IsMstr() ? static_cast<uint8_t>(a_s.Mstr()->byFlags & MSTR_FLAG_READONLY) : 0;
}

// Blocks of the Mem service; null while the core is down.
void* HRLN_STRING_MemNew(uint32_t a_unSize);
// A zeroed array of a_unCount elements; null also when the size passes 32 bits.
void* HRLN_STRING_MemNewArray(uint32_t a_unCount, size_t a_unElementSize);
void HRLN_STRING_MemFree(void* a_pvBlock);
char* HRLN_STRING_MemNewStringFromBuffer(const char* a_str, uint32_t a_unLength);

// Characters a string this service made holds from its current start (which
// shifts and trims move), or UINT32_MAX when it is not known.
uint32_t HRLN_MSTR_OwnedRoom(const MSTR* a_pmstr);
