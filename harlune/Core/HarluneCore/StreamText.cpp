// Streams: length-prefixed strings, formatted text, tracing, line lookup and
// streams embedded in other streams.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/StreamInternal.h"

namespace {

// Length prefix of a missing string, and the one below it that is refused too.
constexpr uint32_t STRM_STRING_MISSING = 0xFFFFFFFFu;
constexpr uint32_t STRM_STRING_INVALID = 0xFFFFFFFEu;

// One formatted piece is at most this long including its terminator.
constexpr uint32_t STRM_PRINT_SCRATCH = 512;

// Either character ends a line by itself, so "\r\n" counts as two line ends with an empty line
// between them.
bool IsLineEnd(char a_ch)
{
    return a_ch == '\n' || a_ch == '\r';
}

}  // namespace

// ---- strings ------------------------------------------------------------------------

HRESULT32 HRLN_STRM_WriteString(STRM* a_pStream, HRLN_STRARG a_strString, uint32_t a_unWithLength)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    // A missing string differs from an empty one only in the prefix: 0xFFFFFFFF against 0. Without
    // a prefix neither leaves a trace in the stream.
    if (a_strString.IsMissing()) {
        return a_unWithLength ? HRLN_STRM_WriteULong(a_pStream, STRM_STRING_MISSING) : STRM_OK;
    }
    const uint32_t unLength = MSTR_Len(a_strString);
    // The prefix goes in front of the characters, and no terminator follows them: "abc" becomes
    // the number 3 and three bytes. If the prefix cannot be written, no characters are written
    // either.
    if (a_unWithLength) {
        const HRESULT32 result = HRLN_STRM_WriteULong(a_pStream, unLength);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    // An empty string may have no characters at all: reserve nothing, copy nothing.
    const char* strRaw = MSTR_Raw(a_strString);
    return unLength == 0 ? STRM_OK : HRLN_STRM_Write(a_pStream, strRaw, unLength);
}

// Works in two ways. With HRLN_LEN_NUL_TERMINATED the length is read from the prefix that
// HRLN_STRM_WriteString puts in front; with another value that value is the length, and the stream
// must hold bare characters at this point.
HRESULT32 HRLN_STRM_ReadString(STRM* a_pStream, MSTR* a_pmstrView, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    uint32_t unLength = a_unLength;
    if (unLength == HRLN_LEN_NUL_TERMINATED) {
        const HRESULT32 result = HRLN_STRM_ReadULong(a_pStream, &unLength);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // ST_IGNORED tells the caller that there was no string. The prefix has been consumed by
        // now, and the caller's view keeps its former contents.
        if (unLength == STRM_STRING_MISSING || unLength == STRM_STRING_INVALID) {
            return STRM_RESULT(ST_IGNORED);
        }
    }
    // Without a view only the prefix is consumed; the position stays on the first character.
    if (a_pmstrView == nullptr) {
        return STRM_OK;
    }
    // The subtraction relies on position <= size. The length is then cut to the bytes that are
    // left: a prefix of 10 with 4 bytes remaining gives a view of 4 characters.
    const uint32_t unLeft = a_pStream->strStream ? a_pStream->unStreamSize - a_pStream->unPosition : 0;
    const uint32_t unTaken = unLength < unLeft ? unLength : unLeft;
    // A view into the buffer: valid as long as the buffer is.
    *a_pmstrView = MSTR_EMPTY_VIEW();
    a_pmstrView->unLength = unTaken;
    a_pmstrView->strContent = a_pStream->strStream ? a_pStream->strStream + a_pStream->unPosition : nullptr;
    // Moved last, because the view's start is computed from the old position. The next read begins
    // behind the characters taken.
    return HRLN_STRM_ShiftPos(a_pStream, static_cast<int32_t>(unTaken));
}

// ---- formatted text -----------------------------------------------------------------

HRESULT32 HRLN_STRM_VPrint(STRM* a_pStream, const char* a_strFormat, va_list a_args)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_strFormat);
    // From here on there is one way out, past the free below. A return added in between would leak
    // the scratch block.
    char* strBuffer = static_cast<char*>(HRLN_STRM_MemNew(STRM_PRINT_SCRATCH));
    if (strBuffer == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_STREAM, "strBuffer");
    }
    const int32_t nLength = HRLNP_vsnprintf(strBuffer, STRM_PRINT_SCRATCH, 0, a_strFormat, a_args);
    // This result stands for a negative length from the formatter and for text of 512 characters
    // or more. The longest piece that passes has 511, since the terminator needs a byte of the
    // scratch too. The terminator itself is not written to the stream.
    HRESULT32 result = STRM_RESULT(ST_TOO_SMALL);
    // A piece that did not fit is dropped whole: half a record is worse than none.
    if (nLength >= 0 && static_cast<uint32_t>(nLength) < STRM_PRINT_SCRATCH) {
        result = HRLN_STRM_Write(a_pStream, strBuffer, static_cast<uint32_t>(nLength));
    }
    HRLN_STRM_MemFree(strBuffer);
    return result;
}

// Only packs the arguments for HRLN_STRM_VPrint, so the same length limit applies. The result is
// kept in a local because va_end must run before the return.
HRESULT32 HRLN_STRM_Print(STRM* a_pStream, const char* a_strFormat, ...)
{
    va_list args;
    va_start(args, a_strFormat);
    const HRESULT32 result = HRLN_STRM_VPrint(a_pStream, a_strFormat, args);
    va_end(args);
    return result;
}

// ---- tracing and line lookup --------------------------------------------------------

HRESULT32 HRLN_STRM_TraceIt(const STRM* a_pStream, uint32_t a_unLevel)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    MCB* pMCB = HRLN_g_pMCB;
    // Tracing is optional: without an MCB, a tracer or a buffer the call does nothing and still
    // succeeds.
    if (pMCB != nullptr && pMCB->TraceBuffer != nullptr && a_pStream->strStream != nullptr) {
        // Only the unread part is traced: with a size of 10 and position 4 these are the last 6
        // bytes. The position does not move.
        pMCB->TraceBuffer(HRLN_LOGCODE(a_unLevel, MODULE_STREAM), __LINE__, __FILE__,
                          a_pStream->strStream + a_pStream->unPosition, a_pStream->unStreamSize - a_pStream->unPosition);
    }
    return STRM_OK;
}

// Has two modes. Without a_punColumn it returns the address of the recorded position. With it, the
// start of the line holding that position is returned along with the column, counted from 0.
// Results point into the stream's buffer and are valid only as long as that is.
HRESULT32 HRLN_STRM_GetStringFromPos(const STRM* a_pStream, const HRLN_STRM_POSITION* a_pPosition, const char** a_pstrPosition,
                                     uint32_t* a_punColumn)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pPosition);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pstrPosition);
    const char* strBuffer = a_pStream->strStream;
    uint32_t p = a_pPosition->unPosition;
    // A record from before the stream shrank would point behind the data.
    if (strBuffer == nullptr || p > a_pStream->unStreamSize) {
        return STRM_RESULT(ST_OUT_OF_RANGE);
    }
    if (a_punColumn == nullptr) {
        *a_pstrPosition = strBuffer + p;
        return STRM_OK;
    }
    const uint32_t unLength = a_pStream->unStreamSize;
    // Moves from white space to the next visible character, so the line and column found belong to
    // that. It stops at the end of the data at the latest.
    while (p < unLength && HRLN_IsSpace(strBuffer[p])) {
        ++p;
    }
    // An empty stream ends here as well, before a byte of its buffer is looked at.
    if (p == 0) {
        *a_pstrPosition = strBuffer;
        *a_punColumn = 0;
        return STRM_OK;
    }
    // Only bytes the buffer really has are looked at behind the data.
    if (p < a_pStream->unCapacity && IsLineEnd(strBuffer[p])) {
        *a_pstrPosition = strBuffer + p + 1;
        *a_punColumn = 0xFFFFFFFFu;
        // Column 0xFFFFFFFF marks this case: the position stood on a line end, and the pointer is
        // the byte behind it.
        return STRM_OK;
    }
    // Walks back to the byte after the previous line end, or to the buffer's start. In "ab\ncd"
    // position 4 is the 'd': the walk stops at 3, which gives the line "cd" and column 1.
    uint32_t unStart = p;
    while (unStart > 0 && !IsLineEnd(strBuffer[unStart - 1])) {
        --unStart;
    }
    *a_pstrPosition = strBuffer + unStart;
    *a_punColumn = p - unStart;
    return STRM_OK;
}

// ---- embedded streams ---------------------------------------------------------------

HRESULT32 HRLN_STRM_WriteEmbeddedStream(STRM* a_strmStorage, const STRM* a_strmEmbedding)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_strmStorage);
    HRLN_GUARD_PTR(MODULE_STREAM, a_strmEmbedding);
    const STRM* pStream = a_strmEmbedding;
    // HRLN_STRM_ReadEmbeddedStream rejects a record that starts with this value, so such a stream
    // is refused before a byte of it reaches the storage.
    HRLN_STRM_GUARD_ENDIAN(pStream, "Write to uninitialized stream.");
    HRESULT32 result = HRLN_STRM_WriteUChar(a_strmStorage, pStream->byStreamEndian);
    // The record is byte order, capacity, size, position, flags and then the data.
    // HRLN_STRM_ReadEmbeddedStream reads the same sequence, so a change here needs the same change
    // there.
    const uint32_t aunSizes[] = {pStream->unCapacity, pStream->unStreamSize, pStream->unPosition};
    for (uint32_t unValue : aunSizes) {
        // The first error sticks: later steps are skipped, and it is returned at the end.
        if (HRLN_IS_SUCCESS(result)) {
            result = HRLN_STRM_WriteSize(a_strmStorage, unValue);
        }
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_STRM_WriteUChar(a_strmStorage, pStream->byFlags);
    }
    // Only the used bytes follow, not the spare room: capacity 64 with size 10 stores 10 bytes of
    // data.
    if (HRLN_IS_SUCCESS(result) && pStream->unStreamSize > 0) {
        result = HRLN_STRM_Write(a_strmStorage, pStream->strStream, pStream->unStreamSize);
    }
    return HRLN_IS_ERROR(result) ? result : STRM_OK;
}

// Rebuilds a stream from the record that HRLN_STRM_WriteEmbeddedStream made. The target is
// overwritten without freeing a buffer it may have, so pass one that owns nothing.
HRESULT32 HRLN_STRM_ReadEmbeddedStream(STRM* a_strmStorage, STRM* a_strmEmbedding)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_strmStorage);
    HRLN_GUARD_PTR(MODULE_STREAM, a_strmEmbedding);
    STRM* pStream = a_strmEmbedding;
    *pStream = STRM{};
    // The host order is taken from the storage and not from the record, since it describes the
    // machine that reads now.
    pStream->byHostEndian = a_strmStorage->byHostEndian;
    HRESULT32 result = HRLN_STRM_ReadUChar(a_strmStorage, &pStream->byStreamEndian);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (pStream->byStreamEndian == HRLN_ENDIAN_NO_ENDIAN) {
        HRLN_FAIL(HRLN_LVL_WARNING, STRM_RESULT(ST_NOT_INITIALIZED),
                  "( pStream->byStreamEndian == HRLN_ENDIAN_NO_ENDIAN ) was TRUE:\n    Reading corrupt stream.\n");
    }
    // Collected in locals first: until they are checked and a buffer exists, the stream shows no
    // sizes that its data could not back.
    uint32_t unCapacity = 0;
    uint32_t unLength = 0;
    uint32_t unPosition = 0;
    uint8_t byFlags = 0;
    for (uint32_t* punValue : {&unCapacity, &unLength, &unPosition}) {
        if (HRLN_IS_SUCCESS(result)) {
            result = HRLN_STRM_ReadSize(a_strmStorage, punValue);
        }
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_STRM_ReadUChar(a_strmStorage, &byFlags);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Only the flags the stream knows; ownership follows from the buffer made here.
    pStream->byFlags = byFlags & HRLN_STRM_FLAGS_KNOWN & static_cast<uint8_t>(~HRLN_STRM_FLAG_OWNED);
    // With capacity 0 no buffer is made, and the length and position just read are not taken over.
    if (unCapacity == 0) {
        return STRM_OK;
    }
    // A recorded length of 100 with 40 bytes left in the storage becomes 40. The position is
    // compared with this cut length afterwards, so a record with position 50 would then be
    // refused.
    const uint32_t unLeft = a_strmStorage->unStreamSize - a_strmStorage->unPosition;
    unLength = unLength < unLeft ? unLength : unLeft;
    // Every later read relies on position <= length.
    if (unPosition > unLength) {
        HRLN_FAIL(HRLN_LVL_WARNING, STRM_RESULT(ST_NOT_INITIALIZED),
                  "pStream->unPosition > pStream->unStreamSize was TRUE:\n    Reading corrupt stream.\n");
    }
    // The data must fit even when the recorded capacity is smaller: capacity 8 with length 20
    // allocates 21 bytes, one of them for the terminator. A size of UINT32_MAX is refused because
    // adding 1 would wrap it to 0.
    const uint32_t unBufferSize = unCapacity < unLength ? unLength : unCapacity;
    if (unBufferSize == UINT32_MAX || (pStream->strStream = static_cast<char*>(HRLN_STRM_MemNew(unBufferSize + 1))) == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_STREAM, "pStream->strStream");
    }
    // Set only once the block exists. From here the stream owns it, also when the read below
    // fails, so the caller has to free the stream in that case too.
    pStream->byFlags |= HRLN_STRM_FLAG_OWNED;
    pStream->unCapacity = unBufferSize;
    pStream->unStreamSize = unLength;
    pStream->unPosition = unPosition;
    result = HRLN_STRM_ReadChar(a_strmStorage, pStream->strStream, unLength);
    // Stays inside the block even when length and capacity are equal, thanks to the extra byte. It
    // is not counted in the size.
    pStream->strStream[unLength] = '\0';
    return HRLN_IS_ERROR(result) ? result : STRM_OK;
}
