// The encode and decode contexts: their sources and targets (files of the
// FileSys service, streams, a byte counter), the chunked reading under a
// decode context and the element reader every primitive decoder uses.
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Packages/ObjectManager/OMCodec.h"
#include "harlune/Packages/ObjectManager/OMInternal.h"

#include <cstring>

namespace {

// Moves encoded elements between a context and its end: a file, a stream or, when writing, a mere
// byte count. Init picks the function pointers that fit the kind of end, and the codecs then call
// fpWrite or fpGetNextElement without knowing what lies behind. A read goes through ReadBytes,
// which asks fpReadChunk for more input when unAvailable runs out. Init comes first, then an
// optional type mode, then the elements, and last Cleanup, which closes the file or frees the
// stream.
constexpr HRESULT32 OMU_FAILED = HRLN_RESULT(ST_FAILED, MODULE_OM);
constexpr HRESULT32 OMU_TOO_LARGE = HRLN_RESULT(ST_ELEMENT_TOO_LARGE, MODULE_OM);

bool LastChunk(const HRLN_OMU_DECODE_CTXT* a_pCtxt)
{
    return (a_pCtxt->unFlags & HRLN_OMU_CTXT_FLAG_LAST_CHUNK) != 0;
}

// A read that needs more bytes after the last chunk.
HRESULT32 PastLastChunk(const char* a_strFunction, const char* a_strReader)
{
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_OM,
             "\"%s\" BAILED OUT %08X_err: a_pCtxt->bLastChunk was TRUE:\n    %s: reached last chunk. No read anymore.\n",
             a_strFunction, static_cast<unsigned>(OMU_FAILED), a_strReader);
    return OMU_FAILED;
}

HRESULT32 NoRuleForKind(const char* a_strFunction, const char* a_strText)
{
    HRLN_LOG(HRLN_LVL_WARNING, MODULE_OM, "\"%s\" BAILED OUT %08X_err: %s", a_strFunction,
             static_cast<unsigned>(OMU_NOT_IMPLEMENTED), a_strText);
    return OMU_NOT_IMPLEMENTED;
}

// Closes a context's file (flushed when written) or frees its stream.
HRESULT32 ReleaseEnd(const char* a_strFunction, uint32_t a_eKind, void* a_pEnd, bool a_bFlush, const char* a_strNoRule)
{
    if (a_eKind == HRLN_OMU_CTXT_FILE) {
        OMU_FileClose(static_cast<HRLN_FILESYS_FILE*>(a_pEnd), a_bFlush);
        return OMU_OK;
    }
    if (a_eKind == HRLN_OMU_CTXT_STREAM) {
        OMU_StreamFree(static_cast<STRM*>(a_pEnd));
        return OMU_OK;
    }
    return NoRuleForKind(a_strFunction, a_strNoRule);
}

// Success when a context's stream holds bytes or its file is open.
HRESULT32 EmptyAnswer(const char* a_strFunction, uint32_t a_eKind, const void* a_pSource)
{
    if (a_eKind == HRLN_OMU_CTXT_STREAM) {
        return OMU_StreamIsEmpty(static_cast<const STRM*>(a_pSource)) ? OMU_FAILED : OMU_OK;
    }
    if (a_eKind == HRLN_OMU_CTXT_FILE) {
        return a_pSource == nullptr ? OMU_FAILED : OMU_OK;
    }
    return NoRuleForKind(a_strFunction, "De-/Encoding rule no default implementation for empty found.\n");
}

// Text of a path argument for log lines.
struct PathText {
    int nLength;
    // Borrowed from the path argument, so it is not freed and lasts no longer than that argument.
    // PathOf stores an empty string instead of null, so it can go straight to a %s format.
    const char* str;
};
PathText PathOf(HRLN_STRARG a_strPath)
{
    return PathText{static_cast<int>(MSTR_Len(a_strPath)), MSTR_Raw(a_strPath) != nullptr ? MSTR_Raw(a_strPath) : ""};
}

// The UInt32 length before an element, little-endian as every number on the wire.
void LengthBytes(uint32_t a_unLength, uint8_t* a_pbyOut)
{
    // Shifting by 8 * i puts the lowest byte first whatever the byte order of the host: 258, or
    // 0x00000102, gives 02 01 00 00.
    for (uint32_t i = 0; i < 4; ++i) {
        a_pbyOut[i] = static_cast<uint8_t>(a_unLength >> (8 * i));
    }
}

// ---- writers ---------------------------------------------------------------------------

HRESULT32 HRLN_OMU_WriteToStream(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_bWithLength, uint32_t a_unLength,
                                 const void* a_pvData)
{
    STRM* pStream = static_cast<STRM*>(a_pCtxt->pTarget);
    // The length word goes out before the data and also when there is no data. A missing string
    // arrives as a null pointer with HRLN_OMU_NULL_LENGTH and leaves just these four bytes.
    if (a_bWithLength) {
        uint8_t abyLength[4];
        LengthBytes(a_unLength, abyLength);
        const HRESULT32 hr = OMU_StreamWrite(pStream, abyLength, sizeof(abyLength));
        if (HRLN_IS_ERROR(hr)) {
            HRLN_FAIL(HRLN_LVL_PARAM, hr, " Failed: Could not encode to stream the preset length.\n");
        }
    }
    // With a null pointer a_unLength can be the null marker, which is no byte count. If this write
    // fails, the length word is already in the stream.
    if (a_pvData != nullptr && a_unLength != 0) {
        const HRESULT32 hr = OMU_StreamWrite(pStream, a_pvData, a_unLength);
        if (HRLN_IS_ERROR(hr)) {
            HRLN_FAIL(HRLN_LVL_PARAM, hr, " Failed: Could not encode to stream.\n");
        }
    }
    return OMU_OK;
}

// Keeps the same order of length word and data as HRLN_OMU_WriteToStream. OMU_FileWrite answers
// with a byte count, not a result code, so a short write is a failure too.
HRESULT32 HRLN_OMU_WriteToFile(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_bWithLength, uint32_t a_unLength,
                               const void* a_pvData)
{
    HRLN_FILESYS_FILE* pFile = static_cast<HRLN_FILESYS_FILE*>(a_pCtxt->pTarget);
    if (a_bWithLength) {
        uint8_t abyLength[4];
        LengthBytes(a_unLength, abyLength);
        if (OMU_FileWrite(pFile, abyLength, sizeof(abyLength)) != static_cast<int32_t>(sizeof(abyLength))) {
            HRLN_FAIL(HRLN_LVL_PARAM, OMU_FAILED, "Could not encode to file the preset length.\n");
        }
    }
    if (a_pvData != nullptr && a_unLength != 0 &&
        OMU_FileWrite(pFile, a_pvData, a_unLength) != static_cast<int32_t>(a_unLength)) {
        HRLN_FAIL(HRLN_LVL_PARAM, OMU_FAILED, "Could not encode to file.\n");
    }
    return OMU_OK;
}

// Serves as fpWrite while HRLN_OMU_GetEncodedSize measures a value, so it must count what the real
// writers put out: a 5-byte string with its length adds 4 + 5 = 9, a missing one 4, a bare 2-byte
// number 2.
HRESULT32 HRLN_OMU_WriteToCounter(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_bWithLength, uint32_t a_unLength,
                                  const void* a_pvData)
{
    // A missing string or block writes only its length word.
    a_pCtxt->unCounted += (a_bWithLength ? 4u : 0u) + (a_pvData != nullptr ? a_unLength : 0u);
    return OMU_OK;
}

// ---- chunk readers -----------------------------------------------------------------------

HRESULT32 HRLN_OMU_ReadChunkFromFile(HRLN_OMU_DECODE_CTXT* a_pCtxt)
{
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    if (LastChunk(a_pCtxt)) {
        return PastLastChunk(__func__, "HRLN_OMU_ReadChunk");
    }
    const int32_t nRead = OMU_FileRead(static_cast<HRLN_FILESYS_FILE*>(a_pCtxt->pSource), a_pCtxt->pbyBuffer,
                                       HRLN_OMU_CHUNK_SIZE);
    // Tested while the count is still signed; after the cast below a negative answer would pass
    // for a huge number of bytes.
    if (nRead < 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, OMU_FAILED, " Failed: Reading file failed\n");
    }
    // A short read marks the end. A file of exactly one chunk fills the buffer without setting the
    // flag; the next call reads 0 bytes, sets it and leaves unAvailable at 0, and a call after
    // that fails.
    if (static_cast<uint32_t>(nRead) < HRLN_OMU_CHUNK_SIZE) {
        a_pCtxt->unFlags |= HRLN_OMU_CTXT_FLAG_LAST_CHUNK;
    }
    a_pCtxt->unTotal += static_cast<uint32_t>(nRead);
    a_pCtxt->pbyCursor = a_pCtxt->pbyBuffer;
    a_pCtxt->unAvailable = static_cast<uint32_t>(nRead);
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_OM, "HRLN_OMU_ReadChunkFromFile: READ %08zu SUM %08zu REM %08zu LAST %1d\n",
             static_cast<size_t>(nRead), static_cast<size_t>(a_pCtxt->unTotal), static_cast<size_t>(0),
             LastChunk(a_pCtxt) ? 1 : 0);
    return OMU_OK;
}

// A stream that holds a buffer from the start is the only chunk; otherwise
// its producer hands over one buffer after the other (its buffer event
// answers non-zero while more follow).
HRESULT32 HRLN_OMU_ReadChunkFromStream(HRLN_OMU_DECODE_CTXT* a_pCtxt)
{
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    if (LastChunk(a_pCtxt)) {
        return PastLastChunk(__func__, "HRLN_OMU_ReadChunkFromStream");
    }
    STRM* pStream = static_cast<STRM*>(a_pCtxt->pSource);
    const bool bFirst = a_pCtxt->pbyBuffer == nullptr;
    // A buffer present at the first call is used as it is, and the producer is not asked.
    // Otherwise OMU_StreamNextBuffer has to supply one; when it answers 0, the buffer it left is
    // still read, but as the last.
    if (bFirst && pStream->strStream != nullptr) {
        a_pCtxt->unFlags |= HRLN_OMU_CTXT_FLAG_LAST_CHUNK;
    } else if (OMU_StreamNextBuffer(pStream) == 0) {
        a_pCtxt->unFlags |= HRLN_OMU_CTXT_FLAG_LAST_CHUNK;
    }
    // The flag is set before failing so that a repeated read stops at the top instead of asking
    // the producer again.
    if (pStream->strStream == nullptr) {
        a_pCtxt->unFlags |= HRLN_OMU_CTXT_FLAG_LAST_CHUNK;
        HRLN_FAIL(HRLN_LVL_PARAM, OMU_FAILED, "No more buffers available.\n");
    }
    // Clamped so that the subtraction for unAvailable cannot wrap: position 12 in a stream of 10
    // bytes becomes 10 and leaves 0 bytes.
    const uint32_t unPosition = pStream->unPosition <= pStream->unStreamSize ? pStream->unPosition : pStream->unStreamSize;
    a_pCtxt->pbyBuffer = reinterpret_cast<uint8_t*>(pStream->strStream);
    a_pCtxt->pbyCursor = a_pCtxt->pbyBuffer + unPosition;
    a_pCtxt->unAvailable = pStream->unStreamSize - unPosition;
    a_pCtxt->unTotal += a_pCtxt->unAvailable;
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_OM, "HRLN_OMU_ReadChunkFromStream: READ %08zu SUM %08zu REM %08zu LAST %u\n",
             static_cast<size_t>(a_pCtxt->unAvailable), static_cast<size_t>(a_pCtxt->unTotal), static_cast<size_t>(0),
             LastChunk(a_pCtxt) ? 1u : 0u);
    return OMU_OK;
}

// Exactly a_unLength bytes of the input. What lies in the current chunk is
// handed out in place; an element that runs past the chunk's end is gathered
// into the temporary buffer from as many chunks as it takes, so no source
// ever hands out bytes beyond what it read.
HRESULT32 ReadBytes(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_unLength, const uint8_t** a_ppbyData)
{
    static const uint8_t s_byNothing = 0;
    // A zero length succeeds without touching the source, even at the end of the input, and yields
    // a non-null pointer. That is how an empty string differs from a missing one, for which
    // HRLN_OMU_GetNextElement leaves the pointer null.
    if (a_unLength == 0) {
        *a_ppbyData = a_pCtxt->pbyCursor != nullptr ? a_pCtxt->pbyCursor : &s_byNothing;
        return OMU_OK;
    }
    // A loop and not a single test, because a chunk may hold 0 bytes. It ends with input or with
    // the chunk reader's error.
    while (a_pCtxt->unAvailable == 0) {
        // Nothing left of this chunk: the element may lie wholly in the next.
        const HRESULT32 hr = a_pCtxt->fpReadChunk(a_pCtxt);
        if (HRLN_IS_ERROR(hr)) {
            HRLN_FAIL(HRLN_LVL_INFO, hr, " Failed: Reading next chunk failed 2\n");
        }
    }
    // The pointer handed out leads into the chunk and holds only until the next chunk is read.
    if (a_unLength <= a_pCtxt->unAvailable) {
        *a_ppbyData = a_pCtxt->pbyCursor;
        a_pCtxt->pbyCursor += a_unLength;
        a_pCtxt->unAvailable -= a_unLength;
        return OMU_OK;
    }
    if (a_pCtxt->unTempSize < a_unLength) {
        // Kept in a local until tested, so a failed allocation leaves pbyTempBuffer and unTempSize
        // as they were, still matching each other.
        uint8_t* pbyTemp = static_cast<uint8_t*>(OMU_ReAlloc(a_pCtxt->pbyTempBuffer, a_unLength));
        if (pbyTemp == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_OM, "a_pCtxt->pbyTempBuffer");
        }
        a_pCtxt->pbyTempBuffer = pbyTemp;
        a_pCtxt->unTempSize = a_unLength;
    }
    uint32_t unGot = 0;
    for (;;) {
        // For 10 bytes with 3 left in the chunk, the first round copies 3; after the next chunk
        // the second copies 7 and leaves the rest of that chunk to later elements.
        const uint32_t unTake = a_pCtxt->unAvailable < a_unLength - unGot ? a_pCtxt->unAvailable : a_unLength - unGot;
        std::memcpy(a_pCtxt->pbyTempBuffer + unGot, a_pCtxt->pbyCursor, unTake);
        unGot += unTake;
        a_pCtxt->pbyCursor += unTake;
        a_pCtxt->unAvailable -= unTake;
        if (unGot == a_unLength) {
            break;
        }
        // The old chunk may be overwritten now, as its bytes are already gathered. If this fails,
        // they are consumed and the element cannot be read again.
        const HRESULT32 hr = a_pCtxt->fpReadChunk(a_pCtxt);
        if (HRLN_IS_ERROR(hr)) {
            HRLN_FAIL(HRLN_LVL_INFO, hr, " Failed: Reading next chunk failed 1\n");
        }
    }
    *a_ppbyData = a_pCtxt->pbyTempBuffer;
    return OMU_OK;
}

// The element reader that HRLN_OMU_DecodeCtxtInit installs. a_punElementLen works both ways:
// without a prefix it brings in the number of bytes wanted, with one it is overwritten by the
// length found in the input.
HRESULT32 HRLN_OMU_GetNextElement(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_bWithLength, uint32_t* a_punElementLen,
                                  const uint8_t** a_ppvValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_punElementLen);
    HRLN_GUARD_PTR(MODULE_OM, a_ppvValue);
    *a_ppvValue = nullptr;
    if (a_pCtxt->nStatus < 0) {
        *a_punElementLen = 0;
        return OMU_FAILED;
    }
    if (a_bWithLength) {
        const uint8_t* pbyLength = nullptr;
        const HRESULT32 hr = ReadBytes(a_pCtxt, 4, &pbyLength);
        if (HRLN_IS_ERROR(hr)) {
            *a_punElementLen = 0;
            HRLN_FAIL(HRLN_LVL_INFO, hr, " Failed: Reading length failed\n");
        }
        *a_punElementLen = static_cast<uint32_t>(pbyLength[0]) | (static_cast<uint32_t>(pbyLength[1]) << 8) |
                           (static_cast<uint32_t>(pbyLength[2]) << 16) | (static_cast<uint32_t>(pbyLength[3]) << 24);
        // The null marker stands for a missing element: success with length 0 and a null pointer.
        // It must be tested before the size limit, which would take it for a length.
        if (*a_punElementLen == HRLN_OMU_NULL_LENGTH) {
            *a_punElementLen = 0;
            return OMU_OK;
        }
    }
    const uint32_t unLength = *a_punElementLen;
    // Checked before ReadBytes, which could otherwise allocate a temporary buffer as large as a
    // corrupt prefix demands. A limit of 0 switches the check off.
    if (a_pCtxt->unMaxElementLength != 0 && unLength > a_pCtxt->unMaxElementLength) {
        HRLN_FAIL(HRLN_LVL_FILE, OMU_TOO_LARGE, "Element to read is too large: requested %zu bytes\n",
                     static_cast<size_t>(unLength));
    }
    return ReadBytes(a_pCtxt, unLength, a_ppvValue);
}

HRESULT32 OpenDecodeFile(uintptr_t a_hUser, HRLN_STRARG a_strPath, HRLN_OMU_DECODE_CTXT* a_pCtxt)
{
    const PathText path = PathOf(a_strPath);
    HRLN_FILESYS_FILE* pFile = nullptr;
    if (HRLN_IS_ERROR(OMU_FileOpen(a_hUser, a_strPath, "rb", &pFile))) {
        HRLN_FAIL(HRLN_LVL_FILE, OMU_FAILED, "Opening decode file %.*s failed\n", path.nLength, path.str);
    }
    // Stored before the length is checked, so that the cleanup in HRLN_OMU_DecodeCtxtInit also
    // closes a file refused as empty.
    a_pCtxt->pSource = pFile;
    uint32_t unLength = 0;
    if (HRLN_IS_ERROR(OMU_FileLength(pFile, &unLength)) || unLength == 0) {
        HRLN_FAIL(HRLN_LVL_FILE, OMU_FAILED, "Decode file %.*s is empty\n", path.nLength, path.str);
    }
    a_pCtxt->pbyBuffer = static_cast<uint8_t*>(OMU_AllocZeroed(HRLN_OMU_CHUNK_SIZE));
    if (a_pCtxt->pbyBuffer == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "a_pCtxt->pbyBuffer");
    }
    return OMU_OK;
}

}  // namespace

// ---- decode context ------------------------------------------------------------------------

HRESULT32 HRLN_OMU_DecodeCtxtSetMode(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_unMode)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    // Has to come after Init, which zeroes the context. The mode changes the layout of
    // identifiers, so it must match the one the data was written with.
    a_pCtxt->unTypeMode = a_unMode;
    return OMU_OK;
}

HRESULT32 HRLN_OMU_EncodeCtxtSetMode(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_unMode)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    a_pCtxt->unTypeMode = a_unMode;
    return OMU_OK;
}

// For a file a_lpvSource is a path argument and the file is opened here; for a stream it is the
// STRM itself, which the context takes over, since HRLN_OMU_DecodeCtxtCleanup frees it. No chunk
// is read yet.
HRESULT32 HRLN_OMU_DecodeCtxtInit(uintptr_t a_hUser, HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_unFlags, uint32_t a_eKind,
                                  const void* a_lpvSource)
{
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_lpvSource);
    *a_pCtxt = HRLN_OMU_DECODE_CTXT{};
    // Set before anything can fail, because the cleanup below chooses how to release the source by
    // this field.
    a_pCtxt->eSourceKind = a_eKind;
    HRESULT32 hr = OMU_OK;
    if (a_eKind == HRLN_OMU_CTXT_FILE) {
        a_pCtxt->fpReadChunk = HRLN_OMU_ReadChunkFromFile;
        hr = OpenDecodeFile(a_hUser, HRLN_STRARG::FromMarked(a_lpvSource), a_pCtxt);
    } else if (a_eKind == HRLN_OMU_CTXT_STREAM) {
        a_pCtxt->pSource = const_cast<void*>(a_lpvSource);
        a_pCtxt->fpReadChunk = HRLN_OMU_ReadChunkFromStream;
    } else {
        hr = NoRuleForKind(__func__, "De-/Encoding rule no default implementation found.\n");
    }
    if (HRLN_IS_ERROR(hr)) {
        // For an unknown kind nothing was acquired, and the cleanup would only log the missing
        // rule a second time.
        if (a_eKind == HRLN_OMU_CTXT_STREAM || a_eKind == HRLN_OMU_CTXT_FILE) {
            HRLN_OMU_DecodeCtxtCleanup(a_pCtxt);
        }
        *a_pCtxt = HRLN_OMU_DECODE_CTXT{};
        return hr;
    }
    a_pCtxt->fpGetNextElement = HRLN_OMU_GetNextElement;
    a_pCtxt->unMaxDepth = HRLN_OMU_MAX_NESTING;
    // A caller may choose only the length prefix; the last-chunk flag shares this word and is left
    // to the chunk readers.
    a_pCtxt->unFlags = a_unFlags & HRLN_OMU_CTXT_FLAG_LENGTH;
    a_pCtxt->unMaxElementLength = HRLN_OMU_MAX_ELEMENT;
    return OMU_OK;
}

// Releases what the context holds even while the server stops: the file and
// its buffers would be lost otherwise.
HRESULT32 HRLN_OMU_DecodeCtxtCleanup(HRLN_OMU_DECODE_CTXT* a_pCtxt)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    const HRESULT32 hr = ReleaseEnd(__func__, a_pCtxt->eSourceKind, a_pCtxt->pSource, false,
                                    "De-/Encding rule no default implementation found.\n");
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    OMU_Free(a_pCtxt->pbyBuffer);
    OMU_Free(a_pCtxt->pbyTempBuffer);
    *a_pCtxt = HRLN_OMU_DECODE_CTXT{};
    return OMU_OK;
}

// The answer runs against the name: OMU_FAILED means empty, OMU_OK not empty. An open file counts
// as not empty even when all its bytes have been read.
HRESULT32 HRLN_OMU_IsDecodeEmpty(const HRLN_OMU_DECODE_CTXT* a_pCtxt)
{
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    return EmptyAnswer(__func__, a_pCtxt->eSourceKind, a_pCtxt->pSource);
}

// ---- encode context ---------------------------------------------------------------------------

HRESULT32 HRLN_OMU_EncodeCtxtInit(uintptr_t a_hUser, HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_unFlags, uint32_t a_eKind,
                                  const void* a_lpvTarget)
{
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_lpvTarget);
    *a_pCtxt = HRLN_OMU_ENCODE_CTXT{};
    if (a_eKind == HRLN_OMU_CTXT_FILE) {
        const HRLN_STRARG strPath = HRLN_STRARG::FromMarked(a_lpvTarget);
        HRLN_FILESYS_FILE* pFile = nullptr;
        if (HRLN_IS_ERROR(OMU_FileOpen(a_hUser, strPath, "wb", &pFile))) {
            const PathText path = PathOf(strPath);
            HRLN_FAIL(HRLN_LVL_FILE, OMU_FAILED, "Opening export file %.*s failed\n", path.nLength, path.str);
        }
        a_pCtxt->pTarget = pFile;
        a_pCtxt->fpWrite = HRLN_OMU_WriteToFile;
    } else if (a_eKind == HRLN_OMU_CTXT_STREAM) {
        // The context takes the stream over: HRLN_OMU_EncodeCtxtCleanup frees it, so the encoded
        // bytes must be taken out before that.
        a_pCtxt->pTarget = const_cast<void*>(a_lpvTarget);
        a_pCtxt->fpWrite = HRLN_OMU_WriteToStream;
    } else {
        return NoRuleForKind(__func__, "De-/Encoding rule no default implementation found.\n");
    }
    a_pCtxt->unFlags = a_unFlags & HRLN_OMU_CTXT_FLAG_LENGTH;
    a_pCtxt->eTargetKind = a_eKind;
    return OMU_OK;
}

// Like the decode cleanup it runs even while the server stops. The context ends up zeroed, so a
// later write finds no fpWrite and PutElement answers OMU_BAD_STATE.
HRESULT32 HRLN_OMU_EncodeCtxtCleanup(HRLN_OMU_ENCODE_CTXT* a_pCtxt)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    const HRESULT32 hr = ReleaseEnd(__func__, a_pCtxt->eTargetKind, a_pCtxt->pTarget, true,
                                    "De-/Encoding rule no default implementation found.\n");
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    *a_pCtxt = HRLN_OMU_ENCODE_CTXT{};
    return OMU_OK;
}

HRESULT32 HRLN_OMU_IsEncodeEmpty(const HRLN_OMU_ENCODE_CTXT* a_pCtxt)
{
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    return EmptyAnswer(__func__, a_pCtxt->eTargetKind, a_pCtxt->pTarget);
}

// Measures by a trial run: HRLN_OMU_EncodeValue encodes the value into a local context that only
// counts. The given context lends its flags and type mode, on which the size depends, and is
// itself not written to.
HRESULT32 HRLN_OMU_GetEncodedSize(const HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue, uint32_t* a_punSize)
{
    HRLN_GUARD_PTR(MODULE_OM, a_punSize);
    *a_punSize = 0;
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    HRLN_OMU_ENCODE_CTXT counter = {};
    counter.unFlags = a_pCtxt->unFlags;
    counter.eTargetKind = HRLN_OMU_CTXT_COUNTER;
    counter.unTypeMode = a_pCtxt->unTypeMode;
    counter.fpWrite = HRLN_OMU_WriteToCounter;
    HRESULT32 hr = HRLN_OMU_EncodeValue(&counter, a_pValue);
    // A total too large for the 32-bit result is reported here instead of being cut off by the
    // cast below.
    if (HRLN_IS_SUCCESS(hr) && counter.unCounted > UINT32_MAX) {
        hr = OMU_OUT_OF_RANGE;
    }
    if (HRLN_IS_ERROR(hr)) {
        HRLN_FAIL(HRLN_LVL_PARAM, hr, " Failed: Encoding value failed\n");
    }
    *a_punSize = static_cast<uint32_t>(counter.unCounted);
    return OMU_OK;
}
