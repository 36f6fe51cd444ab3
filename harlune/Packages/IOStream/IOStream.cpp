// IOStream: every operation moves the stream's one position to the read or the
// write position, runs the Stream operation and keeps the moved position.
#include "harlune/Packages/IOStream/IOStream.h"

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"

namespace {

MCB* HRLN_IOSTREAM_g_pMCB = nullptr;
const HRLN_MEM_IF* HRLN_IOSTREAM_g_pMem = nullptr;
const HRLN_STREAM_IF* HRLN_IOSTREAM_g_pStream = nullptr;
bool HRLN_IOSTREAM_g_fShuttingDown = true;
bool HRLN_IOSTREAM_g_fCleanedUp = false;

constexpr HRESULT32 IOS_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_IOSTREAM); }
constexpr HRESULT32 IOS_OK = HRLN_RESULT(ST_OK, MODULE_IOSTREAM);

const HRLN_STREAM_IF* S()
{
    return HRLN_IOSTREAM_g_pStream;
}

HRESULT32 Retag(HRESULT32 a_result)
{
    return HRLN_RETAG(a_result, MODULE_IOSTREAM);
}

// Runs a Stream operation at *a_punPosition and keeps where it left the stream.
// A failed operation leaves the stored position as it was.
template <class OP>
HRESULT32 AtPosition(HRLN_IOSTREAM* a_pStream, uint32_t* a_punPosition, OP a_op)
{
    HRESULT32 result = S()->SetPos(&a_pStream->tStream, *a_punPosition);
    if (HRLN_IS_ERROR(result)) {
        return Retag(result);
    }
    result = a_op(&a_pStream->tStream);
    if (HRLN_IS_SUCCESS(result)) {
        S()->GetPos(&a_pStream->tStream, a_punPosition);
    }
    return Retag(result);
}

template <class OP>
HRESULT32 AtReadPos(HRLN_IOSTREAM* a_pStream, OP a_op)
{
    return AtPosition(a_pStream, &a_pStream->unReadPos, a_op);
}

template <class OP>
HRESULT32 AtWritePos(HRLN_IOSTREAM* a_pStream, OP a_op)
{
    return AtPosition(a_pStream, &a_pStream->unWritePos, a_op);
}

HRESULT32 SetPosition(HRLN_IOSTREAM* a_pStream, uint32_t* a_punPosition, uint32_t a_unPosition)
{
    const HRESULT32 result = S()->SetPos(&a_pStream->tStream, a_unPosition);
    if (HRLN_IS_SUCCESS(result)) {
        *a_punPosition = a_unPosition;
    }
    return Retag(result);
}

HRESULT32 ShiftPosition(HRLN_IOSTREAM* a_pStream, uint32_t* a_punPosition, int32_t a_nOffset)
{
    return AtPosition(a_pStream, a_punPosition, [a_nOffset](STRM* s) { return S()->ShiftPos(s, a_nOffset); });
}

#define HRLN_IOSTREAM_GUARD_RUNNING() HRLN_GUARD_RUNNING(MODULE_IOSTREAM, HRLN_IOSTREAM_g_fShuttingDown)

const HRLN_IOSTREAM_IF HRLN_IOSTREAM_g_Interface = {
    sizeof(HRLN_IOSTREAM_IF),
    nullptr,
    HRLN_IOSTREAM_Create,
    HRLN_IOSTREAM_Free,
    HRLN_IOSTREAM_GetReadPos,
    HRLN_IOSTREAM_SetReadPos,
    HRLN_IOSTREAM_ShiftReadPos,
    HRLN_IOSTREAM_GetWritePos,
    HRLN_IOSTREAM_SetWritePos,
    HRLN_IOSTREAM_ShiftWritePos,
    HRLN_IOSTREAM_Compact,
    HRLN_IOSTREAM_Detach,
    HRLN_IOSTREAM_Attach,
    HRLN_IOSTREAM_Peek,
    HRLN_IOSTREAM_GetBufferSize,
    HRLN_IOSTREAM_GetLength,
    HRLN_IOSTREAM_IsEmpty,
    HRLN_IOSTREAM_IsEOF,
    HRLN_IOSTREAM_fread,
    HRLN_IOSTREAM_Read,
    HRLN_IOSTREAM_ReadString,
    HRLN_IOSTREAM_ReadUChar,
    HRLN_IOSTREAM_ReadChar,
    HRLN_IOSTREAM_ReadUShort,
    HRLN_IOSTREAM_ReadShort,
    HRLN_IOSTREAM_ReadULong,
    HRLN_IOSTREAM_ReadLong,
    HRLN_IOSTREAM_ReadDWord,
    HRLN_IOSTREAM_ReadSize,
    HRLN_IOSTREAM_ReadFloat,
    HRLN_IOSTREAM_ReadDouble,
    HRLN_IOSTREAM_Write,
    HRLN_IOSTREAM_WriteString,
    HRLN_IOSTREAM_WriteUChar,
    HRLN_IOSTREAM_WriteChar,
    HRLN_IOSTREAM_WriteUShort,
    HRLN_IOSTREAM_WriteShort,
    HRLN_IOSTREAM_WriteULong,
    HRLN_IOSTREAM_WriteLong,
    HRLN_IOSTREAM_WriteDWord,
    HRLN_IOSTREAM_WriteSize,
    HRLN_IOSTREAM_WriteFloat,
    HRLN_IOSTREAM_WriteDouble,
    HRLN_IOSTREAM_Print,
};

}  // namespace

// ---- start and end --------------------------------------------------------------------

HRESULT32 HRLN_IOSTREAM_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_IOSTREAM_g_pMCB = a_pMCB;
    HRLN_IOSTREAM_g_pMem = a_pMCB->pMem;
    HRLN_IOSTREAM_g_pStream = a_pMCB->pStream;
    HRLN_IOSTREAM_g_fShuttingDown = false;
    HRLN_IOSTREAM_g_fCleanedUp = false;
    return Retag(HRLN_FINISH_START(IOS_OK, a_pMCB, a_strServiceName, &HRLN_IOSTREAM_g_Interface, HRLN_IOSTREAM_Cleanup,
                                   a_hModule, HRLN_LVL_INFO, " Failed: Registerservice failed."));
}

HRESULT32 HRLN_IOSTREAM_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_IOSTREAM_g_fShuttingDown = true;
    // Nothing to release: the streams belong to their owners.
    return HRLN_CleanupStep(&HRLN_IOSTREAM_g_fCleanedUp, a_unLoadCount, a_unForce, MODULE_IOSTREAM).hrAnswer;
}

// ---- records --------------------------------------------------------------------------

HRESULT32 HRLN_IOSTREAM_Create(uint8_t a_byStreamEndian, HRLN_IOSTREAM** a_ppStream)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_ppStream);
    *a_ppStream = nullptr;
    HRLN_IOSTREAM_GUARD_RUNNING();
    auto* pIOStream = static_cast<HRLN_IOSTREAM*>(HRLN_IOSTREAM_g_pMem->NewZeroed(sizeof(HRLN_IOSTREAM)));
    if (pIOStream == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_IOSTREAM, "pIOStream");
    }
    S()->InitStreamEx(&pIOStream->tStream, a_byStreamEndian, HRLN_ENDIAN_HOST);
    *a_ppStream = pIOStream;
    return IOS_OK;
}

HRESULT32 HRLN_IOSTREAM_Free(HRLN_IOSTREAM** a_ppStream)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_ppStream);
    HRLN_IOSTREAM* a_pStream = *a_ppStream;
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    S()->FreeStream(&a_pStream->tStream);
    HRLN_IOSTREAM_g_pMem->Free(a_pStream);
    *a_ppStream = nullptr;
    return IOS_OK;
}

HRESULT32 HRLN_IOSTREAM_Detach(HRLN_IOSTREAM* a_pStream, MSTR** a_ppmstrOut)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_ppmstrOut);
    *a_ppmstrOut = nullptr;
    HRLN_IOSTREAM_GUARD_RUNNING();
    const uint8_t byStreamEndian = a_pStream->tStream.byStreamEndian;
    const uint8_t byHostEndian = a_pStream->tStream.byHostEndian;
    const HRESULT32 result = S()->DetachString(&a_pStream->tStream, a_ppmstrOut);
    if (HRLN_IS_ERROR(result)) {
        return Retag(result);
    }
    S()->InitStreamEx(&a_pStream->tStream, byStreamEndian, byHostEndian);
    a_pStream->unReadPos = 0;
    a_pStream->unWritePos = 0;
    return IOS_OK;
}

HRESULT32 HRLN_IOSTREAM_Attach(HRLN_IOSTREAM* a_pStream, char* a_strBuffer, uint32_t a_unLength, uint8_t a_byStreamEndian,
                               uint32_t a_unOwned)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    const HRESULT32 result = S()->Attach(&a_pStream->tStream, a_strBuffer, a_unLength, a_byStreamEndian, a_unOwned);
    if (HRLN_IS_SUCCESS(result)) {
        a_pStream->unReadPos = 0;
        a_pStream->unWritePos = 0;
    }
    return Retag(result);
}

// Drops what has been read; what was written stays where it is relative to the data.
HRESULT32 HRLN_IOSTREAM_Compact(HRLN_IOSTREAM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    HRLN_IOSTREAM_GUARD_RUNNING();
    const uint32_t unLengthBefore = S()->GetLength(&a_pStream->tStream);
    HRESULT32 result = S()->SetPos(&a_pStream->tStream, a_pStream->unReadPos);
    if (HRLN_IS_SUCCESS(result)) {
        result = S()->Compact(&a_pStream->tStream);
    }
    if (HRLN_IS_ERROR(result)) {
        return Retag(result);
    }
    const uint32_t unDropped = unLengthBefore - S()->GetLength(&a_pStream->tStream);
    a_pStream->unReadPos = 0;
    // A write position among the dropped bytes ends up at the start.
    a_pStream->unWritePos = a_pStream->unWritePos > unDropped ? a_pStream->unWritePos - unDropped : 0;
    return IOS_OK;
}

// ---- positions ------------------------------------------------------------------------

HRESULT32 HRLN_IOSTREAM_GetReadPos(HRLN_IOSTREAM* a_pStream, uint32_t* a_punPosition)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_punPosition);
    *a_punPosition = 0;
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    *a_punPosition = a_pStream->unReadPos;
    return IOS_OK;
}

HRESULT32 HRLN_IOSTREAM_GetWritePos(HRLN_IOSTREAM* a_pStream, uint32_t* a_punPosition)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_punPosition);
    *a_punPosition = 0;
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    *a_punPosition = a_pStream->unWritePos;
    return IOS_OK;
}

HRESULT32 HRLN_IOSTREAM_SetReadPos(HRLN_IOSTREAM* a_pStream, uint32_t a_unPosition)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    HRLN_IOSTREAM_GUARD_RUNNING();
    return SetPosition(a_pStream, &a_pStream->unReadPos, a_unPosition);
}

HRESULT32 HRLN_IOSTREAM_SetWritePos(HRLN_IOSTREAM* a_pStream, uint32_t a_unPosition)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    HRLN_IOSTREAM_GUARD_RUNNING();
    return SetPosition(a_pStream, &a_pStream->unWritePos, a_unPosition);
}

HRESULT32 HRLN_IOSTREAM_ShiftReadPos(HRLN_IOSTREAM* a_pStream, int32_t a_nOffset)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    return ShiftPosition(a_pStream, &a_pStream->unReadPos, a_nOffset);
}

HRESULT32 HRLN_IOSTREAM_ShiftWritePos(HRLN_IOSTREAM* a_pStream, int32_t a_nOffset)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    return ShiftPosition(a_pStream, &a_pStream->unWritePos, a_nOffset);
}

// ---- queries --------------------------------------------------------------------------

HRESULT32 HRLN_IOSTREAM_Peek(HRLN_IOSTREAM* a_pStream, MSTR* a_pmstrView)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pmstrView);
    *a_pmstrView = MSTR_EMPTY_VIEW();
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    const HRESULT32 result = S()->SetPos(&a_pStream->tStream, a_pStream->unReadPos);
    if (HRLN_IS_ERROR(result)) {
        return Retag(result);
    }
    if (a_pStream->tStream.strStream != nullptr) {
        a_pmstrView->strContent = S()->StringFromActPos(&a_pStream->tStream);
        a_pmstrView->unLength = S()->StrLenFromActPos(&a_pStream->tStream);
    }
    return IOS_OK;
}

uint32_t HRLN_IOSTREAM_GetBufferSize(HRLN_IOSTREAM* a_pStream)
{
    HRLN_GUARD_PTR_RET(MODULE_IOSTREAM, a_pStream, 0);
    return S()->GetLength(&a_pStream->tStream);
}

uint32_t HRLN_IOSTREAM_GetLength(HRLN_IOSTREAM* a_pStream)
{
    if (a_pStream == nullptr || HRLN_IS_ERROR(S()->SetPos(&a_pStream->tStream, a_pStream->unReadPos))) {
        return 0;
    }
    return S()->GetReadableSize(&a_pStream->tStream);
}

uint32_t HRLN_IOSTREAM_IsEmpty(HRLN_IOSTREAM* a_pStream)
{
    if (HRLN_IOSTREAM_g_fShuttingDown || a_pStream == nullptr) {
        return 1;
    }
    return S()->IsEmpty(&a_pStream->tStream);
}

uint32_t HRLN_IOSTREAM_IsEOF(HRLN_IOSTREAM* a_pStream)
{
    if (HRLN_IOSTREAM_g_fShuttingDown || a_pStream == nullptr) {
        return 0;
    }
    return a_pStream->unReadPos == S()->GetLength(&a_pStream->tStream) ? 1 : 0;
}

// ---- reading --------------------------------------------------------------------------

HRESULT32 HRLN_IOSTREAM_fread(HRLN_IOSTREAM* a_pStream, void* a_strBuffer, uint32_t* a_punBytes)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_strBuffer);
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_punBytes);
    return AtReadPos(a_pStream, [&](STRM* s) { return S()->fread(s, a_strBuffer, a_punBytes); });
}

HRESULT32 HRLN_IOSTREAM_Read(HRLN_IOSTREAM* a_pStream, const char** a_pstrBuffer, uint32_t* a_punBytes)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_punBytes);
    return AtReadPos(a_pStream, [&](STRM* s) { return S()->Read(s, a_pstrBuffer, a_punBytes); });
}

HRESULT32 HRLN_IOSTREAM_ReadString(HRLN_IOSTREAM* a_pStream, MSTR* a_pmstrView, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    return AtReadPos(a_pStream, [&](STRM* s) { return S()->ReadString(s, a_pmstrView, a_unLength); });
}

HRESULT32 HRLN_IOSTREAM_ReadChar(HRLN_IOSTREAM* a_pStream, char* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pValue);
    return AtReadPos(a_pStream, [&](STRM* s) { return S()->ReadChar(s, a_pValue, 1); });
}

#define HRLN_IOSTREAM_TYPED(Name, Type)                                                       \
    HRESULT32 HRLN_IOSTREAM_Read##Name(HRLN_IOSTREAM* a_pStream, Type* a_pValue)              \
    {                                                                                         \
        HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);                                           \
        HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pValue);                                            \
        return AtReadPos(a_pStream, [&](STRM* s) { return S()->Read##Name(s, a_pValue); });   \
    }                                                                                         \
    HRESULT32 HRLN_IOSTREAM_Write##Name(HRLN_IOSTREAM* a_pStream, Type a_value)               \
    {                                                                                         \
        HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);                                           \
        return AtWritePos(a_pStream, [&](STRM* s) { return S()->Write##Name(s, a_value); });  \
    }

HRLN_IOSTREAM_TYPED(UChar, uint8_t)
HRLN_IOSTREAM_TYPED(UShort, uint16_t)
HRLN_IOSTREAM_TYPED(Short, int16_t)
HRLN_IOSTREAM_TYPED(ULong, uint32_t)
HRLN_IOSTREAM_TYPED(Long, int32_t)
HRLN_IOSTREAM_TYPED(DWord, uint32_t)
HRLN_IOSTREAM_TYPED(Size, uint32_t)
HRLN_IOSTREAM_TYPED(Float, float)
HRLN_IOSTREAM_TYPED(Double, double)

// ---- writing --------------------------------------------------------------------------

HRESULT32 HRLN_IOSTREAM_Write(HRLN_IOSTREAM* a_pStream, const void* a_strBuffer, uint32_t a_unSize)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    return AtWritePos(a_pStream, [&](STRM* s) { return S()->Write(s, a_strBuffer, a_unSize); });
}

HRESULT32 HRLN_IOSTREAM_WriteString(HRLN_IOSTREAM* a_pStream, HRLN_STRARG a_strString, uint32_t a_unWithLength)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    return AtWritePos(a_pStream, [&](STRM* s) { return S()->WriteString(s, a_strString, a_unWithLength); });
}

HRESULT32 HRLN_IOSTREAM_WriteChar(HRLN_IOSTREAM* a_pStream, char a_value)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    return AtWritePos(a_pStream, [&](STRM* s) { return S()->WriteChar(s, a_value); });
}

HRESULT32 HRLN_IOSTREAM_Print(HRLN_IOSTREAM* a_pStream, const char* a_strFormat, ...)
{
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_IOSTREAM, a_strFormat);
    va_list args;
    va_start(args, a_strFormat);
    const HRESULT32 result = AtWritePos(a_pStream, [&](STRM* s) { return S()->VPrint(s, a_strFormat, args); });
    va_end(args);
    return result;
}
