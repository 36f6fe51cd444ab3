// The Stream service: a growable byte buffer with a length, a position and a
// capacity, written and read at the position, with typed numbers kept in the
// stream's own byte order. Registered as "Stream"; its table is MCB word 67.
#pragma once

#include <cstdarg>

#include "harlune/Core/HarluneCore/HrlnMcb.h"

// Byte orders. The two order bytes of a stream are only compared with each
// other: equal orders copy numbers as they lie in memory, different orders
// reverse their bytes. 1 is the memory order of the hosts the library runs on.
enum : uint8_t {
    // Being zero, this is what a record cleared with STRM{} holds, so such a record has no usable
    // order until it is set up or restored.
    HRLN_ENDIAN_NO_ENDIAN = 0,
    HRLN_ENDIAN_LITTLE_ENDIAN = 1,
    HRLN_ENDIAN_BIG_ENDIAN = 2,
    // An alias, not a third order: HOST for both orders copies numbers unchanged, while BIG_ENDIAN
    // against HOST reverses them. The number 0x12345678 lies in little-endian memory as 78 56 34
    // 12 and goes into a big-endian stream as 12 34 56 78.
    HRLN_ENDIAN_HOST = HRLN_ENDIAN_LITTLE_ENDIAN,
};

// Each flag is one bit of byFlags, so they can be combined. PersistToFile writes that byte into
// the file as it stands, which makes the bit values part of the stored format: giving a bit a new
// meaning changes how existing records are read.
enum : uint8_t {
    // Describes the buffer in memory, not the data. RestoreFromFile therefore drops the stored bit
    // and sets it again only after it has allocated a buffer itself.
    HRLN_STRM_FLAG_OWNED = 0x01,       // the stream frees the buffer
    HRLN_STRM_FLAG_READ_ONLY = 0x02,
    HRLN_STRM_FLAG_CSTRING = 0x04,     // a NUL stands behind the data, writes refused
    HRLN_STRM_FLAG_TOUCHED = 0x08,     // written, or a writable pointer handed out
    HRLN_STRM_FLAG_FIXED_SIZE = 0x10,  // never grows
    // The union of the bits above: 0x01 + 0x02 + 0x04 + 0x08 + 0x10 = 0x1F. RestoreFromFile masks
    // the stored byte with it, so a new flag 0x20 would be lost on restoring unless it is added
    // here as well. A stored 0xF3 becomes 0x13 under this mask and 0x12 once the owned bit is
    // taken off.
    HRLN_STRM_FLAGS_KNOWN = 0x1F,
};

// Buffer events handed to a stream's buffer event callback.
enum : uint32_t {
    // One callback type serves both directions, so a callback has to look at a_unEvent to know
    // whether data or room is wanted.
    HRLN_STRM_EVENT_NEXT_BUFFER = 1,   // the reader wants the next buffer
    HRLN_STRM_EVENT_BUFFER_FULL = 2,   // the writer found the buffer full
};

// The callback type below names STRM before the structure is defined, and the structure in turn
// holds such a callback; this declaration breaks the circle.
struct STRM;
// Answers non-zero when it made room (or supplied the next buffer).
using HRLN_STRM_PFN_BUFFER_EVENT = uint32_t (*)(STRM* a_pStream, uint32_t a_unEvent, void* a_pvCookie);

// Plain data: a caller may keep it on its stack or inside its own records.
struct STRM {
    // The fields keep position <= length <= capacity. RestoreFromFile refuses a stored position
    // behind the length and raises a capacity that is below it. SaveTxtFile relies on the rule
    // when it subtracts the position from the length: the numbers are unsigned, so a position past
    // the end would wrap to a huge count.
    uint32_t unStreamSize;    // length: valid bytes in the buffer
    uint32_t unPosition;      // next read or write, 0 .. length
    // Does not count the byte for a closing NUL. RestoreFromFile allocates one byte more than
    // this, so a stream with capacity 100 and length 100 still has index 100 to put the NUL in.
    uint32_t unCapacity;      // usable bytes of the buffer
    uint8_t byFlags;          // HRLN_STRM_FLAG_*
    uint8_t byStreamEndian;   // order of the numbers in the stream; 0 = not initialised
    // Not part of the stored record, as it belongs to the memory the stream is used in;
    // RestoreFromFile takes it from its caller.
    uint8_t byHostEndian;     // order of numbers in memory
    uint8_t chSave;           // byte replaced by the NUL in C-string mode
    // The length, not a NUL, tells where the data ends. Null is a valid state for an empty stream,
    // so check it before adding the position to it, as SaveTxtFile does.
    char* strStream;          // the buffer, or null
    // Neither the callback nor its cookie is stored in a file; both are null after RestoreFromFile
    // and have to be set again.
    HRLN_STRM_PFN_BUFFER_EVENT pfBufferEventCB;
    void* pvCookie;
};

// Saved by GetPosition, restored by RevertToPosition.
struct HRLN_STRM_POSITION {
    // Both values are offsets rather than pointers, so a saved pair does not depend on where the
    // buffer lies. Nothing in it names the stream it came from; the caller has to hand it back
    // with the right one.
    uint32_t unStreamSize;
    uint32_t unPosition;
};

// Open file of the FileSys service; the persistence operations only pass it on.
struct HRLN_FILESYS_FILE;

// The operations; other packages reach them through the table.
HRESULT32 HRLN_STRM_InitStream(STRM* a_pStream);
// The order of the stream comes before the order of memory, and both are uint8_t, so swapped
// arguments still compile. Passing the same value twice, as LoadTxtFile does, gives a stream that
// copies numbers without reversing them.
HRESULT32 HRLN_STRM_InitStreamEx(STRM* a_pStream, uint8_t a_byStreamEndian, uint8_t a_byHostEndian);
HRESULT32 HRLN_STRM_InitFixedStream(STRM* a_pStream, uint8_t a_byStreamEndian, uint8_t a_byHostEndian, uint32_t a_unSize);
HRESULT32 HRLN_STRM_SetEndian(STRM* a_pStream, uint8_t a_byStreamEndian, uint8_t a_byHostEndian);
// LoadTxtFile asks a fresh stream for the file length plus one and then fills strStream directly,
// so success has to mean that the buffer holds a_unNeeded bytes there. Take strStream after the
// call, not before, since this may be what creates the buffer.
HRESULT32 HRLN_STRM_ExpandStream(STRM* a_pStream, uint32_t a_unNeeded);
HRESULT32 HRLN_STRM_FreeStream(STRM* a_pStream);
HRESULT32 HRLN_STRM_Compact(STRM* a_pStream);
HRESULT32 HRLN_STRM_Attach(STRM* a_pStream, char* a_strBufferToAttach, uint32_t a_unLength, uint8_t a_byStreamEndian, uint32_t a_unOwned);
// Gives out the buffer, its length and its ownership, the counterparts of what Attach takes.
HRESULT32 HRLN_STRM_Detach(STRM* a_pStream, char** a_pstrBuffer, uint32_t* a_punLength, uint32_t* a_punOwned);
HRESULT32 HRLN_STRM_DetachString(STRM* a_pStream, MSTR** a_ppmstrOut);
HRESULT32 HRLN_STRM_Write(STRM* a_pStream, const void* a_strBufferToWrite, uint32_t a_unBufferSize);
// Untyped form: a_unSize has to match the object behind a_pvOut, which the compiler cannot check.
// A typed reader such as ReadUShort fixes the width through its pointer type instead.
HRESULT32 HRLN_STRM_ReadNumber(STRM* a_pStream, uint32_t a_unSize, void* a_pvOut);
HRESULT32 HRLN_STRM_WriteNumber(STRM* a_pStream, uint32_t a_unSize, const void* a_pvNumber);
HRESULT32 HRLN_STRM_ReadUChar(STRM* a_pStream, uint8_t* a_pbyOut);
HRESULT32 HRLN_STRM_WriteUChar(STRM* a_pStream, uint8_t a_byValue);
HRESULT32 HRLN_STRM_ReadUShort(STRM* a_pStream, uint16_t* a_pusOut);
HRESULT32 HRLN_STRM_WriteUShort(STRM* a_pStream, uint16_t a_usValue);
HRESULT32 HRLN_STRM_ReadULong(STRM* a_pStream, uint32_t* a_punOut);
HRESULT32 HRLN_STRM_WriteULong(STRM* a_pStream, uint32_t a_unValue);
// ULong, DWord and Size share the same uint32_t signatures, yet each has its own slots in the
// table, so none can be dropped as a duplicate without moving the slots behind it.
HRESULT32 HRLN_STRM_ReadDWord(STRM* a_pStream, uint32_t* a_punOut);
HRESULT32 HRLN_STRM_WriteDWord(STRM* a_pStream, uint32_t a_unValue);
HRESULT32 HRLN_STRM_ReadSize(STRM* a_pStream, uint32_t* a_punOut);
HRESULT32 HRLN_STRM_WriteSize(STRM* a_pStream, uint32_t a_unValue);
HRESULT32 HRLN_STRM_ReadChar(STRM* a_pStream, char* a_pchOut, uint32_t a_unCount);
HRESULT32 HRLN_STRM_WriteChar(STRM* a_pStream, char a_chValue);
HRESULT32 HRLN_STRM_ReadShort(STRM* a_pStream, int16_t* a_psOut);
HRESULT32 HRLN_STRM_WriteShort(STRM* a_pStream, int16_t a_sValue);
HRESULT32 HRLN_STRM_ReadLong(STRM* a_pStream, int32_t* a_pnOut);
HRESULT32 HRLN_STRM_WriteLong(STRM* a_pStream, int32_t a_nValue);
HRESULT32 HRLN_STRM_ReadFloat(STRM* a_pStream, float* a_pfOut);
HRESULT32 HRLN_STRM_WriteFloat(STRM* a_pStream, float a_fValue);
HRESULT32 HRLN_STRM_ReadDouble(STRM* a_pStream, double* a_pdOut);
HRESULT32 HRLN_STRM_WriteDouble(STRM* a_pStream, double a_dValue);
HRESULT32 HRLN_STRM_ReadString(STRM* a_pStream, MSTR* a_pmstrView, uint32_t a_unLength);
HRESULT32 HRLN_STRM_WriteString(STRM* a_pStream, HRLN_STRARG a_strString, uint32_t a_unWithLength);
// The attribute lets the compiler check the arguments from the third on against the format in the
// second. Pass arbitrary text through "%s" and not as the format itself, since a percent sign in
// it would be taken as a conversion.
HRESULT32 HRLN_STRM_Print(STRM* a_pStream, const char* a_strFormat, ...) __attribute__((format(printf, 2, 3)));
// The 0 tells the compiler that there are no arguments to compare, as they are already packed into
// a_args; it can still check the format. Treat a_args as used up after the call.
HRESULT32 HRLN_STRM_VPrint(STRM* a_pStream, const char* a_strFormat, va_list a_args) __attribute__((format(printf, 2, 0)));
HRESULT32 HRLN_STRM_Read(STRM* a_pStream, const char** a_pstrPointer, uint32_t* a_punAmount);
HRESULT32 HRLN_STRM_fread(STRM* a_pStream, void* a_strfreadPointer, uint32_t* a_punAmountTofread);
HRESULT32 HRLN_STRM_GetPosition(const STRM* a_pStream, HRLN_STRM_POSITION* a_pPosition);
HRESULT32 HRLN_STRM_RevertToPosition(STRM* a_pStream, const HRLN_STRM_POSITION* a_pPosition);
// Returns a bare count and not a status, so it must not be tested with HRLN_IS_ERROR like the
// HRESULT32 functions around it.
uint32_t HRLN_STRM_GetReadableSize(const STRM* a_pStream);
HRESULT32 HRLN_STRM_SetLength(STRM* a_pStream, uint32_t a_unCount);
uint32_t HRLN_STRM_GetFreeSize(const STRM* a_pStream);
uint32_t HRLN_STRM_GetRemainingSize(const STRM* a_pStream);
HRESULT32 HRLN_STRM_Clone(const STRM* a_pInStream, STRM* a_pOutStream);
HRESULT32 HRLN_STRM_Copy(const STRM* a_pInStream, STRM* a_pOutStream);
// The source is not const here, unlike in Clone and Copy, so expect it to be changed by the call.
HRESULT32 HRLN_STRM_DetachStream(STRM* a_pInStream, STRM* a_pOutStream);
uint32_t HRLN_STRM_IsEmpty(const STRM* a_pStream);
// The destination comes first, the reverse of Clone, Copy and DetachStream. Both parameters are
// plain STRM pointers, so the compiler does not notice swapped arguments.
HRESULT32 HRLN_STRM_WriteStream(STRM* a_pOutStream, STRM* a_pInStream);
HRESULT32 HRLN_STRM_AppendString(STRM* a_pStream, const char* a_strText, uint32_t a_unLength);
HRESULT32 HRLN_STRM_TruncateToActPos(STRM* a_pStream);
HRESULT32 HRLN_STRM_Insert(STRM* a_pOutStream, uint32_t a_unOffset, const STRM* a_pInStream, uint32_t a_unMaximum);
HRESULT32 HRLN_STRM_InsertString(STRM* a_pStream, uint32_t a_unOffset, const char* a_strText, uint32_t a_unLength);
HRESULT32 HRLN_STRM_MakeCString(STRM* a_pStream);
HRESULT32 HRLN_STRM_RestoreFromCString(STRM* a_pStream);
HRESULT32 HRLN_STRM_RESET(STRM* a_pStream);
HRESULT32 HRLN_STRM_Clear(STRM* a_pStream);
HRESULT32 HRLN_STRM_SetPos(STRM* a_pStream, uint32_t a_unPosition);
HRESULT32 HRLN_STRM_GetPos(const STRM* a_pStream, uint32_t* a_punPosition);
// The offset is signed and can point backwards, whereas SetPos takes an unsigned, absolute
// position.
HRESULT32 HRLN_STRM_ShiftPos(STRM* a_pStream, int32_t a_nOffset);
char* HRLN_STRM_StringBuffer(STRM* a_pStream);
uint32_t HRLN_STRM_NextBuffer(STRM* a_pStream);
HRESULT32 HRLN_STRM_SetBufferEventCB(STRM* a_pStream, HRLN_STRM_PFN_BUFFER_EVENT a_pfCallback, void* a_pvCookie);
uint32_t HRLN_STRM_GetLength(const STRM* a_pStream);
char* HRLN_STRM_StringFromActPos(STRM* a_pStream);
uint32_t HRLN_STRM_StrLenFromActPos(const STRM* a_pStream);
char* HRLN_STRM_GetEndPointer(const STRM* a_pStream);
uint32_t HRLN_STRM_IsTouched(const STRM* a_pStream);
HRESULT32 HRLN_STRM_WipeTouch(STRM* a_pStream);
HRESULT32 HRLN_STRM_GetStringFromPos(const STRM* a_pStream, const HRLN_STRM_POSITION* a_pPosition, const char** a_pstrPosition, uint32_t* a_punColumn);
HRESULT32 HRLN_STRM_TraceIt(const STRM* a_pStream, uint32_t a_unLevel);
// Appends a 14-byte head and the valid bytes at the file's current place: a stream of length 100
// takes 114 bytes, whatever its capacity.
HRESULT32 HRLN_STRM_PersistToFile(HRLN_FILESYS_FILE* a_hFile, const STRM* a_strmToPersist);
// Overwrites the STRM without freeing it, so the caller must not hand in a stream that still owns
// a buffer.
HRESULT32 HRLN_STRM_RestoreFromFile(HRLN_FILESYS_FILE* a_hFile, STRM* a_strmToLoad, uint8_t a_byHostEndian);
// Frees the old contents first, so unlike RestoreFromFile it needs a STRM that is already
// initialised. The one order given is used for stream and memory alike.
HRESULT32 HRLN_STRM_LoadTxtFile(HRLN_FILESYS_FILE* a_hFile, STRM* a_strmToLoad, uint8_t a_byEndian);
// Non-zero a_unWhole saves from the start, zero only from the position on.
HRESULT32 HRLN_STRM_SaveTxtFile(HRLN_FILESYS_FILE* a_hFile, const STRM* a_strmToSave, uint32_t a_unWhole);
HRESULT32 HRLN_STRM_ReadEmbeddedStream(STRM* a_strmStorage, STRM* a_strmEmbedding);
HRESULT32 HRLN_STRM_WriteEmbeddedStream(STRM* a_strmStorage, const STRM* a_strmEmbedding);

// The order of the members is a contract with callers that were built against it. The decltype
// entries take their types from the declarations above, so a changed signature changes the table's
// type along with it.
struct HRLN_STREAM_IF {
    // This field and pfnGetMMI come before slot 0 and are not counted in the slot numbers. With
    // entries of one pointer each, slot n lies n + 2 words from the start: on a 64-bit host
    // InitStream is at byte 16 and VPrint at 632.
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_STRM_InitStream) InitStream;                         // 0
    decltype(&HRLN_STRM_InitStreamEx) InitStreamEx;                     // 1
    decltype(&HRLN_STRM_InitFixedStream) InitFixedStream;               // 2
    decltype(&HRLN_STRM_SetEndian) SetEndian;                           // 3
    decltype(&HRLN_STRM_ExpandStream) ExpandStream;                     // 4
    decltype(&HRLN_STRM_FreeStream) FreeStream;                         // 5
    decltype(&HRLN_STRM_Compact) Compact;                               // 6
    decltype(&HRLN_STRM_Attach) Attach;                                 // 7
    decltype(&HRLN_STRM_Detach) Detach;                                 // 8
    decltype(&HRLN_STRM_DetachString) DetachString;                     // 9
    decltype(&HRLN_STRM_Write) Write;                                   // 10
    decltype(&HRLN_STRM_ReadNumber) ReadNumber;                         // 11
    decltype(&HRLN_STRM_WriteNumber) WriteNumber;                       // 12
    decltype(&HRLN_STRM_ReadUChar) ReadUChar;                           // 13
    decltype(&HRLN_STRM_WriteUChar) WriteUChar;                         // 14
    decltype(&HRLN_STRM_ReadUShort) ReadUShort;                         // 15
    decltype(&HRLN_STRM_WriteUShort) WriteUShort;                       // 16
    decltype(&HRLN_STRM_ReadULong) ReadULong;                           // 17
    decltype(&HRLN_STRM_WriteULong) WriteULong;                         // 18
    decltype(&HRLN_STRM_ReadDWord) ReadDWord;                           // 19
    decltype(&HRLN_STRM_WriteDWord) WriteDWord;                         // 20
    decltype(&HRLN_STRM_ReadSize) ReadSize;                             // 21
    decltype(&HRLN_STRM_WriteSize) WriteSize;                           // 22
    decltype(&HRLN_STRM_ReadChar) ReadChar;                             // 23
    decltype(&HRLN_STRM_WriteChar) WriteChar;                           // 24
    decltype(&HRLN_STRM_ReadShort) ReadShort;                           // 25
    decltype(&HRLN_STRM_WriteShort) WriteShort;                         // 26
    decltype(&HRLN_STRM_ReadLong) ReadLong;                             // 27
    decltype(&HRLN_STRM_WriteLong) WriteLong;                           // 28
    decltype(&HRLN_STRM_ReadFloat) ReadFloat;                           // 29
    decltype(&HRLN_STRM_WriteFloat) WriteFloat;                         // 30
    decltype(&HRLN_STRM_ReadDouble) ReadDouble;                         // 31
    decltype(&HRLN_STRM_WriteDouble) WriteDouble;                       // 32
    decltype(&HRLN_STRM_ReadString) ReadString;                         // 33
    decltype(&HRLN_STRM_WriteString) WriteString;                       // 34
    // Takes its arguments directly; a wrapper that already holds a va_list has to go through
    // VPrint in slot 77.
    decltype(&HRLN_STRM_Print) Print;                                   // 35
    decltype(&HRLN_STRM_Read) Read;                                     // 36
    decltype(&HRLN_STRM_fread) fread;                                   // 37
    decltype(&HRLN_STRM_GetPosition) GetPosition;                       // 38
    decltype(&HRLN_STRM_RevertToPosition) RevertToPosition;             // 39
    decltype(&HRLN_STRM_GetReadableSize) GetReadableSize;               // 40
    decltype(&HRLN_STRM_SetLength) SetLength;                           // 41
    decltype(&HRLN_STRM_GetFreeSize) GetFreeSize;                       // 42
    decltype(&HRLN_STRM_GetRemainingSize) GetRemainingSize;             // 43
    decltype(&HRLN_STRM_Clone) Clone;                                   // 44
    decltype(&HRLN_STRM_Copy) Copy;                                     // 45
    decltype(&HRLN_STRM_DetachStream) DetachStream;                     // 46
    decltype(&HRLN_STRM_IsEmpty) IsEmpty;                               // 47
    decltype(&HRLN_STRM_WriteStream) WriteStream;                       // 48
    decltype(&HRLN_STRM_AppendString) AppendString;                     // 49
    decltype(&HRLN_STRM_TruncateToActPos) TruncateToActPos;             // 50
    decltype(&HRLN_STRM_Insert) Insert;                                 // 51
    decltype(&HRLN_STRM_InsertString) InsertString;                     // 52
    decltype(&HRLN_STRM_MakeCString) MakeCString;                       // 53
    decltype(&HRLN_STRM_RestoreFromCString) RestoreFromCString;         // 54
    decltype(&HRLN_STRM_RESET) RESET;                                   // 55
    decltype(&HRLN_STRM_Clear) Clear;                                   // 56
    decltype(&HRLN_STRM_SetPos) SetPos;                                 // 57
    decltype(&HRLN_STRM_GetPos) GetPos;                                 // 58
    decltype(&HRLN_STRM_ShiftPos) ShiftPos;                             // 59
    decltype(&HRLN_STRM_StringBuffer) StringBuffer;                     // 60
    decltype(&HRLN_STRM_NextBuffer) NextBuffer;                         // 61
    decltype(&HRLN_STRM_SetBufferEventCB) SetBufferEventCB;             // 62
    decltype(&HRLN_STRM_GetLength) GetLength;                           // 63
    decltype(&HRLN_STRM_StringFromActPos) StringFromActPos;             // 64
    decltype(&HRLN_STRM_StrLenFromActPos) StrLenFromActPos;             // 65
    decltype(&HRLN_STRM_GetEndPointer) GetEndPointer;                   // 66
    decltype(&HRLN_STRM_IsTouched) IsTouched;                           // 67
    decltype(&HRLN_STRM_WipeTouch) WipeTouch;                           // 68
    decltype(&HRLN_STRM_GetStringFromPos) GetStringFromPos;             // 69
    decltype(&HRLN_STRM_TraceIt) TraceIt;                               // 70
    decltype(&HRLN_STRM_PersistToFile) PersistToFile;                   // 71
    decltype(&HRLN_STRM_RestoreFromFile) RestoreFromFile;               // 72
    decltype(&HRLN_STRM_LoadTxtFile) LoadTxtFile;                       // 73
    decltype(&HRLN_STRM_SaveTxtFile) SaveTxtFile;                       // 74
    decltype(&HRLN_STRM_ReadEmbeddedStream) ReadEmbeddedStream;         // 75
    decltype(&HRLN_STRM_WriteEmbeddedStream) WriteEmbeddedStream;       // 76
    // Stands at the end and not beside Print, so the slots from 36 on keep their numbers. A
    // further operation belongs behind this one, as slot 78.
    decltype(&HRLN_STRM_VPrint) VPrint;                                 // 77
};
// These checks tie chosen members to their slot numbers. An entry inserted between Write and
// ReadUChar, for example, would push ReadUChar from 13 to 14 and no longer match. Members between
// the checked ones, such as slots 15 and 16, keep their places only through the order of the list.
HRLN_SLOT_CHECK(HRLN_STREAM_IF, InitStream, 0);
HRLN_SLOT_CHECK(HRLN_STREAM_IF, Write, 10);
HRLN_SLOT_CHECK(HRLN_STREAM_IF, ReadUChar, 13);
HRLN_SLOT_CHECK(HRLN_STREAM_IF, WriteDouble, 32);
HRLN_SLOT_CHECK(HRLN_STREAM_IF, ReadString, 33);
HRLN_SLOT_CHECK(HRLN_STREAM_IF, Read, 36);
HRLN_SLOT_CHECK(HRLN_STREAM_IF, IsEmpty, 47);
HRLN_SLOT_CHECK(HRLN_STREAM_IF, MakeCString, 53);
HRLN_SLOT_CHECK(HRLN_STREAM_IF, WipeTouch, 68);
HRLN_SLOT_CHECK(HRLN_STREAM_IF, PersistToFile, 71);
// As the last slot, this one shifts with an insertion or removal anywhere before it.
HRLN_SLOT_CHECK(HRLN_STREAM_IF, VPrint, 77);

// Registers the table under a_strServiceName ("Stream"); the registry's status
// with module id 0x0008.
HRESULT32 HRLN_Stream_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord = nullptr);
// The table itself, for the core start that puts it into MCB word 67.
const HRLN_STREAM_IF* HRLN_Stream_GetInterface();
