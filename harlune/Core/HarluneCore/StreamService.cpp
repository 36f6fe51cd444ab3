// The Stream service's table, its start and the services it leans on.
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/StreamInternal.h"

namespace {

// HRLN_Stream_Initialize sets this. While it is null, HRLN_STRM_GetMCB answers with the core's
// HRLN_g_pMCB instead, so read the MCB through that function and not from here.
MCB* HRLN_STRM_g_pMCB = nullptr;

// The initializers are positional: their order must match the fields of HRLN_STREAM_IF exactly.
// Two neighbours with the same signature can be swapped without a compile error, and callers would
// then reach the wrong function. The first field carries the table's size in bytes.
const HRLN_STREAM_IF HRLN_STRM_g_Interface = {
    sizeof(HRLN_STREAM_IF),
    nullptr,
    HRLN_STRM_InitStream,
    HRLN_STRM_InitStreamEx,
    HRLN_STRM_InitFixedStream,
    HRLN_STRM_SetEndian,
    HRLN_STRM_ExpandStream,
    HRLN_STRM_FreeStream,
    HRLN_STRM_Compact,
    HRLN_STRM_Attach,
    HRLN_STRM_Detach,
    HRLN_STRM_DetachString,
    HRLN_STRM_Write,
    HRLN_STRM_ReadNumber,
    HRLN_STRM_WriteNumber,
    HRLN_STRM_ReadUChar,
    HRLN_STRM_WriteUChar,
    HRLN_STRM_ReadUShort,
    HRLN_STRM_WriteUShort,
    HRLN_STRM_ReadULong,
    HRLN_STRM_WriteULong,
    HRLN_STRM_ReadDWord,
    HRLN_STRM_WriteDWord,
    HRLN_STRM_ReadSize,
    HRLN_STRM_WriteSize,
    HRLN_STRM_ReadChar,
    HRLN_STRM_WriteChar,
    HRLN_STRM_ReadShort,
    HRLN_STRM_WriteShort,
    HRLN_STRM_ReadLong,
    HRLN_STRM_WriteLong,
    HRLN_STRM_ReadFloat,
    HRLN_STRM_WriteFloat,
    HRLN_STRM_ReadDouble,
    HRLN_STRM_WriteDouble,
    HRLN_STRM_ReadString,
    HRLN_STRM_WriteString,
    HRLN_STRM_Print,
    HRLN_STRM_Read,
    HRLN_STRM_fread,
    HRLN_STRM_GetPosition,
    HRLN_STRM_RevertToPosition,
    HRLN_STRM_GetReadableSize,
    HRLN_STRM_SetLength,
    HRLN_STRM_GetFreeSize,
    HRLN_STRM_GetRemainingSize,
    HRLN_STRM_Clone,
    HRLN_STRM_Copy,
    HRLN_STRM_DetachStream,
    HRLN_STRM_IsEmpty,
    HRLN_STRM_WriteStream,
    HRLN_STRM_AppendString,
    HRLN_STRM_TruncateToActPos,
    HRLN_STRM_Insert,
    HRLN_STRM_InsertString,
    HRLN_STRM_MakeCString,
    HRLN_STRM_RestoreFromCString,
    HRLN_STRM_RESET,
    HRLN_STRM_Clear,
    HRLN_STRM_SetPos,
    HRLN_STRM_GetPos,
    HRLN_STRM_ShiftPos,
    HRLN_STRM_StringBuffer,
    HRLN_STRM_NextBuffer,
    HRLN_STRM_SetBufferEventCB,
    HRLN_STRM_GetLength,
    HRLN_STRM_StringFromActPos,
    HRLN_STRM_StrLenFromActPos,
    HRLN_STRM_GetEndPointer,
    HRLN_STRM_IsTouched,
    HRLN_STRM_WipeTouch,
    HRLN_STRM_GetStringFromPos,
    HRLN_STRM_TraceIt,
    HRLN_STRM_PersistToFile,
    HRLN_STRM_RestoreFromFile,
    HRLN_STRM_LoadTxtFile,
    HRLN_STRM_SaveTxtFile,
    HRLN_STRM_ReadEmbeddedStream,
    HRLN_STRM_WriteEmbeddedStream,
    HRLN_STRM_VPrint,
};

// Looks the Mem table up anew on each call, so no pointer to it is kept across a change of the
// MCB. Null means that there is no MCB or that it has no Mem service.
const HRLN_MEM_IF* Mem()
{
    MCB* pMCB = HRLN_STRM_GetMCB();
    return pMCB != nullptr ? pMCB->pMem : nullptr;
}

}  // namespace

// Stores the MCB before registering, so the helpers below already use it while RegisterService
// runs. The table is handed over by address, which works because it has static storage. Errors
// come back under MODULE_STREAM_INIT.
HRESULT32 HRLN_Stream_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR_RET(MODULE_STREAM_INIT, a_pMCB, HRLN_RESULT(ST_NULL_PARAM, MODULE_STREAM_INIT));
    HRLN_STRM_g_pMCB = a_pMCB;
    return HRLN_RETAG(a_pMCB->RegisterService(a_strServiceName, &HRLN_STRM_g_Interface, nullptr, a_hModule), MODULE_STREAM_INIT);
}

// Hands out the same table that HRLN_Stream_Initialize registers. It needs no MCB and can be
// called before the service is started.
const HRLN_STREAM_IF* HRLN_Stream_GetInterface()
{
    return &HRLN_STRM_g_Interface;
}

MCB* HRLN_STRM_GetMCB()
{
    return HRLN_STRM_g_pMCB != nullptr ? HRLN_STRM_g_pMCB : HRLN_g_pMCB;
}

// Null stands both for a missing Mem service and for a failed allocation; callers report either
// one as out of memory.
void* HRLN_STRM_MemNew(uint32_t a_unSize)
{
    const HRLN_MEM_IF* pMem = Mem();
    return pMem != nullptr ? pMem->New(a_unSize) : nullptr;
}

// Accepts null, so callers need not test the block first.
void HRLN_STRM_MemFree(void* a_pvBlock)
{
    const HRLN_MEM_IF* pMem = Mem();
    if (pMem != nullptr && a_pvBlock != nullptr) {
        pMem->Free(a_pvBlock);
    }
}

// Turns the stream's data into a new string and then frees the stream. The copy covers the whole
// data from byte 0, whatever the read position is.
HRESULT32 HRLN_STRM_DetachString(STRM* a_pStream, MSTR** a_ppmstrOut)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_ppmstrOut);
    *a_ppmstrOut = nullptr;
    // An empty stream skips the copy: the caller gets a null string together with the result of
    // the free.
    if (a_pStream->strStream != nullptr && a_pStream->unStreamSize > 0) {
        MCB* pMCB = HRLN_STRM_GetMCB();
        const HRLN_STRING_IF* pString = pMCB != nullptr ? pMCB->pString : nullptr;
        if (pString == nullptr) {
            HRLN_FAIL(HRLN_LVL_WARNING, STRM_RESULT(ST_NOT_INITIALIZED), "Service '%s' not found.\n", "String");
        }
        // The stream stays as it is when no copy could be made: nothing is lost.
        const HRESULT32 result = pString->CreateFromBuffer(a_pStream->strStream, a_pStream->unStreamSize, a_ppmstrOut);
        if (HRLN_IS_ERROR(result)) {
            return HRLN_RETAG(result, MODULE_STREAM);
        }
    }
    // Reached only with a finished copy or with nothing to copy, so the data is released after the
    // string has its own.
    return HRLN_STRM_FreeStream(a_pStream);
}
