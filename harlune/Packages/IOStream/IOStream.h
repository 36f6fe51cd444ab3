// The IOStream service "HRLN_IOStream": a stream used as a pipe, with a write
// position where bytes are appended and a separate read position where they
// are consumed, as a protocol reader needs when bytes arrive in pieces.
#pragma once

#include "harlune/Core/HarluneCore/Stream.h"

// The stream comes first, so every Stream operation accepts an IOStream handle.
struct HRLN_IOSTREAM {
    // The struct is embedded by value at offset 0, so the address of an HRLN_IOSTREAM is also the
    // address of its STRM. A field placed above it would make every such use of the pointer read
    // the wrong bytes.
    STRM tStream;
    // Positions are unsigned 32-bit values and cannot express a place before the start, which is
    // why the shift calls take a signed offset while the get and set calls use uint32_t.
    uint32_t unReadPos;
    // The distance from unReadPos to this position is what was appended and not yet consumed: with
    // 4 and 10, six bytes are waiting.
    uint32_t unWritePos;
};

// The new handle comes back through a_ppStream. The byte order is given here once for the stream,
// while Attach takes its own for a buffer that already exists.
HRESULT32 HRLN_IOSTREAM_Create(uint8_t a_byStreamEndian, HRLN_IOSTREAM** a_ppStream);
// Takes the address of the handle, unlike the calls that work on a stream, so the implementation
// can clear the caller's pointer.
HRESULT32 HRLN_IOSTREAM_Free(HRLN_IOSTREAM** a_ppStream);
HRESULT32 HRLN_IOSTREAM_GetReadPos(HRLN_IOSTREAM* a_pStream, uint32_t* a_punPosition);
HRESULT32 HRLN_IOSTREAM_SetReadPos(HRLN_IOSTREAM* a_pStream, uint32_t a_unPosition);
// A signed offset allows steps in both directions, such as -2 to go from 10 back to 8. A single
// step reaches at most INT32_MAX forward; a farther jump needs SetReadPos.
HRESULT32 HRLN_IOSTREAM_ShiftReadPos(HRLN_IOSTREAM* a_pStream, int32_t a_nOffset);
HRESULT32 HRLN_IOSTREAM_GetWritePos(HRLN_IOSTREAM* a_pStream, uint32_t* a_punPosition);
HRESULT32 HRLN_IOSTREAM_SetWritePos(HRLN_IOSTREAM* a_pStream, uint32_t a_unPosition);
HRESULT32 HRLN_IOSTREAM_ShiftWritePos(HRLN_IOSTREAM* a_pStream, int32_t a_nOffset);
HRESULT32 HRLN_IOSTREAM_Compact(HRLN_IOSTREAM* a_pStream);
HRESULT32 HRLN_IOSTREAM_Detach(HRLN_IOSTREAM* a_pStream, MSTR** a_ppmstrOut);
// Works on a handle the caller already has, so one must exist first. a_strBuffer is not const, so
// read-only text cannot be passed without a cast.
HRESULT32 HRLN_IOSTREAM_Attach(HRLN_IOSTREAM* a_pStream, char* a_strBuffer, uint32_t a_unLength, uint8_t a_byStreamEndian,
                               uint32_t a_unOwned);
// Fills an MSTR supplied by the caller, where Detach hands one back through a pointer to a
// pointer.
HRESULT32 HRLN_IOSTREAM_Peek(HRLN_IOSTREAM* a_pStream, MSTR* a_pmstrView);
// This call and the three after it return their answer directly and have no separate error code,
// so their value must not be tested with HRLN_IS_ERROR.
uint32_t HRLN_IOSTREAM_GetBufferSize(HRLN_IOSTREAM* a_pStream);
uint32_t HRLN_IOSTREAM_GetLength(HRLN_IOSTREAM* a_pStream);
uint32_t HRLN_IOSTREAM_IsEmpty(HRLN_IOSTREAM* a_pStream);
uint32_t HRLN_IOSTREAM_IsEOF(HRLN_IOSTREAM* a_pStream);
// The count is passed by address, so it can carry a size in both directions, while Write takes its
// size by value. The bytes go into a buffer the caller provides.
HRESULT32 HRLN_IOSTREAM_fread(HRLN_IOSTREAM* a_pStream, void* a_strBuffer, uint32_t* a_punBytes);
// Hands back a pointer to bytes instead of filling a caller's buffer as fread does; the const
// forbids changing them through it.
HRESULT32 HRLN_IOSTREAM_Read(HRLN_IOSTREAM* a_pStream, const char** a_pstrBuffer, uint32_t* a_punBytes);
HRESULT32 HRLN_IOSTREAM_ReadString(HRLN_IOSTREAM* a_pStream, MSTR* a_pmstrView, uint32_t a_unLength);
HRESULT32 HRLN_IOSTREAM_ReadUChar(HRLN_IOSTREAM* a_pStream, uint8_t* a_pValue);
HRESULT32 HRLN_IOSTREAM_ReadChar(HRLN_IOSTREAM* a_pStream, char* a_pValue);
HRESULT32 HRLN_IOSTREAM_ReadUShort(HRLN_IOSTREAM* a_pStream, uint16_t* a_pValue);
HRESULT32 HRLN_IOSTREAM_ReadShort(HRLN_IOSTREAM* a_pStream, int16_t* a_pValue);
HRESULT32 HRLN_IOSTREAM_ReadULong(HRLN_IOSTREAM* a_pStream, uint32_t* a_pValue);
HRESULT32 HRLN_IOSTREAM_ReadLong(HRLN_IOSTREAM* a_pStream, int32_t* a_pValue);
HRESULT32 HRLN_IOSTREAM_ReadDWord(HRLN_IOSTREAM* a_pStream, uint32_t* a_pValue);
HRESULT32 HRLN_IOSTREAM_ReadSize(HRLN_IOSTREAM* a_pStream, uint32_t* a_pValue);
HRESULT32 HRLN_IOSTREAM_ReadFloat(HRLN_IOSTREAM* a_pStream, float* a_pValue);
HRESULT32 HRLN_IOSTREAM_ReadDouble(HRLN_IOSTREAM* a_pStream, double* a_pValue);
HRESULT32 HRLN_IOSTREAM_Write(HRLN_IOSTREAM* a_pStream, const void* a_strBuffer, uint32_t a_unSize);
HRESULT32 HRLN_IOSTREAM_WriteString(HRLN_IOSTREAM* a_pStream, HRLN_STRARG a_strString, uint32_t a_unWithLength);
HRESULT32 HRLN_IOSTREAM_WriteUChar(HRLN_IOSTREAM* a_pStream, uint8_t a_value);
HRESULT32 HRLN_IOSTREAM_WriteChar(HRLN_IOSTREAM* a_pStream, char a_value);
HRESULT32 HRLN_IOSTREAM_WriteUShort(HRLN_IOSTREAM* a_pStream, uint16_t a_value);
HRESULT32 HRLN_IOSTREAM_WriteShort(HRLN_IOSTREAM* a_pStream, int16_t a_value);
HRESULT32 HRLN_IOSTREAM_WriteULong(HRLN_IOSTREAM* a_pStream, uint32_t a_value);
HRESULT32 HRLN_IOSTREAM_WriteLong(HRLN_IOSTREAM* a_pStream, int32_t a_value);
HRESULT32 HRLN_IOSTREAM_WriteDWord(HRLN_IOSTREAM* a_pStream, uint32_t a_value);
HRESULT32 HRLN_IOSTREAM_WriteSize(HRLN_IOSTREAM* a_pStream, uint32_t a_value);
HRESULT32 HRLN_IOSTREAM_WriteFloat(HRLN_IOSTREAM* a_pStream, float a_value);
HRESULT32 HRLN_IOSTREAM_WriteDouble(HRLN_IOSTREAM* a_pStream, double a_value);
// The attribute makes the compiler check the arguments from the third on against the format in the
// second, so an integer passed for "%s" is reported while building.
HRESULT32 HRLN_IOSTREAM_Print(HRLN_IOSTREAM* a_pStream, const char* a_strFormat, ...) __attribute__((format(printf, 2, 3)));

// Callers reach an operation by its place in this table, so the order is a contract: a slot must
// not be moved or removed, and a new operation belongs after the last one. The slot numbers count
// from Create and leave out the two members before it.
struct HRLN_IOSTREAM_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    // Each slot takes its type from the prototype above through decltype, so a changed signature
    // changes the slot with it and the two cannot drift apart.
    decltype(&HRLN_IOSTREAM_Create) Create;                 // 0
    decltype(&HRLN_IOSTREAM_Free) Free;                     // 1
    decltype(&HRLN_IOSTREAM_GetReadPos) GetReadPos;         // 2
    decltype(&HRLN_IOSTREAM_SetReadPos) SetReadPos;         // 3
    decltype(&HRLN_IOSTREAM_ShiftReadPos) ShiftReadPos;     // 4
    decltype(&HRLN_IOSTREAM_GetWritePos) GetWritePos;       // 5
    decltype(&HRLN_IOSTREAM_SetWritePos) SetWritePos;       // 6
    decltype(&HRLN_IOSTREAM_ShiftWritePos) ShiftWritePos;   // 7
    decltype(&HRLN_IOSTREAM_Compact) Compact;               // 8
    decltype(&HRLN_IOSTREAM_Detach) Detach;                 // 9
    decltype(&HRLN_IOSTREAM_Attach) Attach;                 // 10
    decltype(&HRLN_IOSTREAM_Peek) Peek;                     // 11
    decltype(&HRLN_IOSTREAM_GetBufferSize) GetBufferSize;   // 12
    decltype(&HRLN_IOSTREAM_GetLength) GetLength;           // 13
    decltype(&HRLN_IOSTREAM_IsEmpty) IsEmpty;               // 14
    decltype(&HRLN_IOSTREAM_IsEOF) IsEOF;                   // 15
    decltype(&HRLN_IOSTREAM_fread) fread;                   // 16
    decltype(&HRLN_IOSTREAM_Read) Read;                     // 17
    decltype(&HRLN_IOSTREAM_ReadString) ReadString;         // 18
    decltype(&HRLN_IOSTREAM_ReadUChar) ReadUChar;           // 19
    decltype(&HRLN_IOSTREAM_ReadChar) ReadChar;             // 20
    decltype(&HRLN_IOSTREAM_ReadUShort) ReadUShort;         // 21
    decltype(&HRLN_IOSTREAM_ReadShort) ReadShort;           // 22
    decltype(&HRLN_IOSTREAM_ReadULong) ReadULong;           // 23
    decltype(&HRLN_IOSTREAM_ReadLong) ReadLong;             // 24
    decltype(&HRLN_IOSTREAM_ReadDWord) ReadDWord;           // 25
    decltype(&HRLN_IOSTREAM_ReadSize) ReadSize;             // 26
    decltype(&HRLN_IOSTREAM_ReadFloat) ReadFloat;           // 27
    decltype(&HRLN_IOSTREAM_ReadDouble) ReadDouble;         // 28
    decltype(&HRLN_IOSTREAM_Write) Write;                   // 29
    decltype(&HRLN_IOSTREAM_WriteString) WriteString;       // 30
    decltype(&HRLN_IOSTREAM_WriteUChar) WriteUChar;         // 31
    decltype(&HRLN_IOSTREAM_WriteChar) WriteChar;           // 32
    decltype(&HRLN_IOSTREAM_WriteUShort) WriteUShort;       // 33
    decltype(&HRLN_IOSTREAM_WriteShort) WriteShort;         // 34
    decltype(&HRLN_IOSTREAM_WriteULong) WriteULong;         // 35
    decltype(&HRLN_IOSTREAM_WriteLong) WriteLong;           // 36
    decltype(&HRLN_IOSTREAM_WriteDWord) WriteDWord;         // 37
    decltype(&HRLN_IOSTREAM_WriteSize) WriteSize;           // 38
    decltype(&HRLN_IOSTREAM_WriteFloat) WriteFloat;         // 39
    decltype(&HRLN_IOSTREAM_WriteDouble) WriteDouble;       // 40
    decltype(&HRLN_IOSTREAM_Print) Print;                   // 41
};
// These checks pin the first and last slot and two between them: a member inserted before fread
// would move it from 16 to 17. Two neighbours swapped between pinned slots keep these numbers, so
// there the order rests on the numbered list above.
HRLN_SLOT_CHECK(HRLN_IOSTREAM_IF, Create, 0);
HRLN_SLOT_CHECK(HRLN_IOSTREAM_IF, fread, 16);
HRLN_SLOT_CHECK(HRLN_IOSTREAM_IF, Write, 29);
HRLN_SLOT_CHECK(HRLN_IOSTREAM_IF, Print, 41);

// Keeps the MCB and its Mem and Stream tables and registers the table
// under a_strServiceName ("HRLN_IOStream") with HRLN_IOSTREAM_Cleanup.
HRESULT32 HRLN_IOSTREAM_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord = nullptr);
HRESULT32 HRLN_IOSTREAM_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce);
