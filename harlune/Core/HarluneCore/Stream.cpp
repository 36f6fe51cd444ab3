// The Stream service: records, growth, writing and reading, positions, buffer
// hand-over and C-string mode.
#include <algorithm>
#include <cstring>

#include "harlune/Core/HarluneCore/StreamInternal.h"

namespace {

// Below this the buffer grows to this size at once, so small writes rarely copy.
constexpr uint32_t STRM_MIN_GROWTH = 512;

// Uses memmove because source and target may overlap, as when HRLN_STRM_Compact or
// HRLN_STRM_InsertString shifts data within one buffer. A count of 0 returns early since the
// pointers may then be null, which memmove does not allow even for no bytes.
void CopyBytes(void* a_pvDst, const void* a_pvSrc, uint32_t a_unCount)
{
    if (a_unCount != 0) {
        std::memmove(a_pvDst, a_pvSrc, a_unCount);
    }
}

// The end counts as inside (<=), so a source that points just behind the capacity is also carried
// over to a new buffer by GrowKeepingSource.
bool InBuffer(const STRM* a_pStream, const void* a_pv)
{
    const char* p = static_cast<const char*>(a_pv);
    return p != nullptr && a_pStream->strStream != nullptr && p >= a_pStream->strStream &&
           p <= a_pStream->strStream + a_pStream->unCapacity;
}

// Grows the stream so that a_unNeeded bytes fit behind the position; a source
// inside the stream's own buffer is followed to the new buffer.
HRESULT32 GrowKeepingSource(STRM* a_pStream, uint64_t a_ulNeeded, const char** a_ppSource)
{
    // Callers add 32-bit sizes in 64 bits; without this test the cast below would cut a huge sum
    // down to a small one and the growth would be too short.
    if (a_ulNeeded > UINT32_MAX) {
        return STRM_RESULT(ST_NO_MEMORY);
    }
    // The offset has to be taken before the growth: HRLN_STRM_ExpandStream frees an owned buffer,
    // after which the old pointer can no longer be used.
    const bool inside = InBuffer(a_pStream, *a_ppSource);
    const size_t offset = inside ? static_cast<size_t>(*a_ppSource - a_pStream->strStream) : 0;
    const HRESULT32 result = HRLN_STRM_ExpandStream(a_pStream, static_cast<uint32_t>(a_ulNeeded));
    if (inside && HRLN_IS_SUCCESS(result)) {
        *a_ppSource = a_pStream->strStream + offset;
    }
    return result;
}

// The length rises only when the position passes it, so overwriting in the middle keeps the data
// behind. With length 10 and position 2, 4 bytes give position 6 and length 10, while 12 bytes
// give position 14 and length 14.
void Advance(STRM* a_pStream, uint32_t a_unCount)
{
    a_pStream->unPosition += a_unCount;
    a_pStream->unStreamSize = std::max(a_pStream->unStreamSize, a_pStream->unPosition);
}

// Hands out up to *a_punAmount bytes at the position and moves past them.
HRESULT32 TakeBytes(STRM* a_pStream, const char** a_pstrBytes, uint32_t* a_punAmount)
{
    const uint32_t requested = *a_punAmount;
    // The position never exceeds the length here, or this unsigned difference would wrap. A stream
    // without a buffer has nothing left.
    const uint32_t left = a_pStream->strStream ? a_pStream->unStreamSize - a_pStream->unPosition : 0;
    *a_punAmount = std::min(requested, left);
    *a_pstrBytes = a_pStream->strStream ? a_pStream->strStream + a_pStream->unPosition : nullptr;
    a_pStream->unPosition += *a_punAmount;
    // A short read is still a success: with 10 bytes left, a request for 16 yields 10. Only the
    // next request, which finds nothing, returns ST_MISSING, and a request for 0 bytes succeeds
    // even at the end.
    return (requested > 0 && left == 0) ? STRM_RESULT(ST_MISSING) : STRM_OK;
}

}  // namespace

// Serves both directions, since reversing the bytes twice gives the original again. If the two
// byte orders differ, a 16-bit value held as 02 01 is stored as 01 02 and read back as 02 01. In
// that case source and target must not overlap, because the loop writes the target while it still
// reads the source.
void HRLN_STRM_CopyNumber(const STRM* a_pStream, void* a_pvDst, const void* a_pvSrc, uint32_t a_unSize)
{
    if (a_pStream->byStreamEndian == a_pStream->byHostEndian) {
        CopyBytes(a_pvDst, a_pvSrc, a_unSize);
        return;
    }
    const uint8_t* src = static_cast<const uint8_t*>(a_pvSrc);
    uint8_t* dst = static_cast<uint8_t*>(a_pvDst);
    for (uint32_t i = 0; i < a_unSize; ++i) {
        dst[i] = src[a_unSize - 1 - i];
    }
}

// ---- initialising -----------------------------------------------------------------

HRESULT32 HRLN_STRM_InitStreamEx(STRM* a_pStream, uint8_t a_byStreamEndian, uint8_t a_byHostEndian)
{
    // The record is overwritten without a look at its old content, so it may be uninitialised
    // memory. For the same reason a buffer it owned is not freed; a stream in use goes through
    // HRLN_STRM_FreeStream first.
    if (a_pStream == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "HRLN_STRM_InitWithEndian", STRM_RESULT(ST_NULL_PARAM), " Null Parameter: a_pStream\n");
        return STRM_RESULT(ST_NULL_PARAM);
    }
    *a_pStream = STRM{};
    a_pStream->byStreamEndian = a_byStreamEndian;
    a_pStream->byHostEndian = a_byHostEndian;
    return STRM_OK;
}

HRESULT32 HRLN_STRM_InitStream(STRM* a_pStream)
{
    return HRLN_STRM_InitStreamEx(a_pStream, HRLN_ENDIAN_HOST, HRLN_ENDIAN_HOST);
}

// Allocates one byte more than asked and attaches all of it, so a size of 100 gives capacity and
// length 101. Writes need one byte to stay free, which leaves exactly 100 bytes that can be
// written from position 0.
HRESULT32 HRLN_STRM_InitFixedStream(STRM* a_pStream, uint8_t a_byStreamEndian, uint8_t a_byHostEndian, uint32_t a_unSize)
{
    const HRESULT32 result = HRLN_STRM_InitStreamEx(a_pStream, a_byStreamEndian, a_byHostEndian);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The stream is already initialised here, but it has no buffer and does not carry the
    // fixed-size flag, so it can still grow like an ordinary one.
    if (a_unSize == 0) {
        return STRM_RESULT(ST_IGNORED);
    }
    // Adding the extra byte to this size would wrap to 0.
    if (a_unSize == UINT32_MAX) {
        HRLN_FAIL_MEMORY(MODULE_STREAM, "pvBuffer");
    }
    char* pvBuffer = static_cast<char*>(HRLN_STRM_MemNew(a_unSize + 1));
    if (pvBuffer == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_STREAM, "pvBuffer");
    }
    // The whole size counts as data from the start: never hand out stale heap bytes.
    std::memset(pvBuffer, 0, a_unSize + 1);
    HRLN_STRM_Attach(a_pStream, pvBuffer, a_unSize + 1, a_byStreamEndian, 1);
    // Set after HRLN_STRM_Attach, which assigns the flags anew and would drop it.
    a_pStream->byFlags |= HRLN_STRM_FLAG_FIXED_SIZE;
    return STRM_OK;
}

HRESULT32 HRLN_STRM_SetEndian(STRM* a_pStream, uint8_t a_byStreamEndian, uint8_t a_byHostEndian)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    a_pStream->byStreamEndian = a_byStreamEndian;
    a_pStream->byHostEndian = a_byHostEndian;
    return STRM_OK;
}

// Replaces the stream's buffer with the caller's without copying. The old buffer is freed first if
// it was owned, so the new one must not be that same buffer. The position starts at 0 and the
// whole length counts as data. With a_unOwned set, the stream frees the buffer later; otherwise it
// stays the caller's, even after growth has moved the stream to a buffer of its own.
HRESULT32 HRLN_STRM_Attach(STRM* a_pStream, char* a_strBufferToAttach, uint32_t a_unLength, uint8_t a_byStreamEndian, uint32_t a_unOwned)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    if (a_strBufferToAttach == nullptr && a_unLength != 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, STRM_RESULT(ST_NULL_PARAM), " Null Parameter: a_strBufferToAttach\n");
    }
    if (a_unLength == HRLN_LEN_NUL_TERMINATED) {
        a_unLength = static_cast<uint32_t>(std::strlen(a_strBufferToAttach));
    }
    // HRLN_STRM_FreeStream resets the whole record, so the callback, its cookie and the host byte
    // order are kept aside and put back.
    const HRLN_STRM_PFN_BUFFER_EVENT pfCallback = a_pStream->pfBufferEventCB;
    void* pvCookie = a_pStream->pvCookie;
    const uint8_t byHost = a_pStream->byHostEndian;
    HRLN_STRM_FreeStream(a_pStream);
    a_pStream->pfBufferEventCB = pfCallback;
    a_pStream->pvCookie = pvCookie;
    a_pStream->byHostEndian = byHost;
    a_pStream->byFlags = a_unOwned ? HRLN_STRM_FLAG_OWNED : 0;
    a_pStream->byStreamEndian = a_byStreamEndian;
    a_pStream->unStreamSize = a_unLength;
    // Capacity equals length, so there is no room behind the data: the first write at the end, or
    // a HRLN_STRM_MakeCString, has to grow the stream into a new buffer.
    a_pStream->unCapacity = a_unLength;
    a_pStream->strStream = a_strBufferToAttach;
    return STRM_OK;
}

// Frees only an owned buffer, then resets everything, including callback and byte orders. A second
// call does no harm, since the owned flag is gone by then.
HRESULT32 HRLN_STRM_FreeStream(STRM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    if ((a_pStream->byFlags & HRLN_STRM_FLAG_OWNED) != 0) {
        HRLN_STRM_MemFree(a_pStream->strStream);
    }
    *a_pStream = STRM{};
    return STRM_OK;
}

// Empties the stream but keeps buffer, capacity, ownership, fixed size, callback and byte orders,
// so it can be filled again without a new allocation. The byte saved for C-string mode is dropped
// along with the data it followed.
HRESULT32 HRLN_STRM_Clear(STRM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    a_pStream->unStreamSize = 0;
    a_pStream->unPosition = 0;
    a_pStream->chSave = 0;
    a_pStream->byFlags &= static_cast<uint8_t>(~(HRLN_STRM_FLAG_READ_ONLY | HRLN_STRM_FLAG_CSTRING | HRLN_STRM_FLAG_TOUCHED));
    return STRM_OK;
}

// ---- growth -------------------------------------------------------------------------

HRESULT32 HRLN_STRM_ExpandStream(STRM* a_pStream, uint32_t a_unNeeded)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    STRM* pStream = a_pStream;
    // The need is counted from the position, not from the end of the data. The comparison is
    // strict, so that at least one byte stays free behind what is written: with capacity 100 and
    // position 40, 59 bytes fit and 60 make the stream grow.
    if (pStream->unCapacity - pStream->unPosition > a_unNeeded) {
        return STRM_OK;
    }
    if ((pStream->byFlags & HRLN_STRM_FLAG_FIXED_SIZE) != 0) {
        HRLN_FAIL(HRLN_LVL_INFO, STRM_RESULT(ST_PROTECTED),
                  "HRLN_STRM_IS_FLAG_SET( pStream, HRLN_STRM_FLAG_FIXED_SIZE ) was TRUE:\n"
                  "    Stream has fixed size, must not be expanded\n");
    }
    // 30 % on top of what is needed keeps repeated small writes from copying often.
    const uint64_t ulWanted = static_cast<uint64_t>(pStream->unCapacity) + a_unNeeded;
    // Worked example: an empty stream that needs 100 bytes wants 130 and gets the minimum of 512,
    // hence capacity 511. If it then needs 600 more, 1111 plus 333 makes 1444, hence capacity
    // 1443. The sums are done in 64 bits, and a result beyond 32 bits is treated as a failed
    // allocation.
    const uint64_t ulNewSize = std::max<uint64_t>(ulWanted + ulWanted * 30 / 100, STRM_MIN_GROWTH);
    char* pNewStream = ulNewSize <= UINT32_MAX ? static_cast<char*>(HRLN_STRM_MemNew(static_cast<uint32_t>(ulNewSize))) : nullptr;
    // Nothing in the stream has changed up to here, so after a failure it is still usable with its
    // old buffer.
    if (pNewStream == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_STREAM, "pNewStream");
    }
    pNewStream[pStream->unStreamSize] = '\0';
    if (pStream->strStream != nullptr) {
        CopyBytes(pNewStream, pStream->strStream, pStream->unStreamSize);
    }
    // Only now, with the data copied, may the old buffer go. A buffer attached without ownership
    // is left alone, and from here on the stream works on its own copy, so later writes no longer
    // reach the caller's memory.
    if ((pStream->byFlags & HRLN_STRM_FLAG_OWNED) != 0) {
        HRLN_STRM_MemFree(pStream->strStream);
    }
    // One byte more than the capacity, so a terminator fits behind a full stream.
    pStream->unCapacity = static_cast<uint32_t>(ulNewSize - 1);
    pStream->byFlags |= HRLN_STRM_FLAG_OWNED;
    pStream->strStream = pNewStream;
    return STRM_OK;
}

// Drops the bytes already read and moves the rest to the front. With length 10 and position 4, 6
// bytes move and the stream ends with length 6 and position 0. The capacity stays the same;
// pointers and positions taken earlier no longer refer to the same data.
HRESULT32 HRLN_STRM_Compact(STRM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_STRM_GUARD_WRITABLE(a_pStream);
    if (a_pStream->unPosition > 0) {
        const uint32_t unRest = a_pStream->unStreamSize - a_pStream->unPosition;
        CopyBytes(a_pStream->strStream, a_pStream->strStream + a_pStream->unPosition, unRest);
        a_pStream->unStreamSize = unRest;
        a_pStream->unPosition = 0;
    }
    return STRM_OK;
}

// ---- writing ------------------------------------------------------------------------

HRESULT32 HRLN_STRM_Write(STRM* a_pStream, const void* a_strBufferToWrite, uint32_t a_unBufferSize)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    STRM* pStream = a_pStream;
    // A null source is allowed with an explicit size: position and length then move past that many
    // bytes, whose content this call does not set. Without a size there would be no string to
    // measure.
    if (a_strBufferToWrite == nullptr && a_unBufferSize == HRLN_LEN_NUL_TERMINATED) {
        HRLN_FAIL(HRLN_LVL_WARNING, STRM_RESULT(ST_NULL_PARAM),
                  "(a_unBufferSize == HRLN_ZERO_TERMINATED_STRING) was TRUE:\n"
                  "    When no string is given, the size must be explicitly set!\n");
    }
    HRLN_STRM_GUARD_WRITABLE(pStream);
    pStream->byFlags |= HRLN_STRM_FLAG_TOUCHED;
    const char* src = static_cast<const char*>(a_strBufferToWrite);
    uint32_t unSize = a_unBufferSize == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(src)) : a_unBufferSize;

    // Two ways to make room: without a callback the buffer grows, with one it keeps its size and
    // is emptied each time it is full. An exact fit also counts as full, which keeps the byte
    // behind the data free.
    if (unSize >= pStream->unCapacity - pStream->unPosition) {
        if (pStream->pfBufferEventCB == nullptr) {
            const HRESULT32 result = GrowKeepingSource(pStream, unSize, &src);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Cannot expand stream.\n");
            }
        } else {
            // Flushing copies piece by piece from the source, so on this path a null source is
            // refused.
            HRLN_GUARD_PTR(MODULE_STREAM, a_strBufferToWrite);
            // Fill what is free, let the owner flush, go on with the rest.
            while (unSize >= pStream->unCapacity - pStream->unPosition) {
                // With capacity 8, position 5 and 10 bytes to write, 3 are copied and the callback
                // runs. If it sets the position back to 0, the remaining 7 are fewer than 8, so
                // the loop ends and the copy below the loop stores them.
                const uint32_t unRoom = pStream->unCapacity - pStream->unPosition;
                CopyBytes(pStream->strStream + pStream->unPosition, src, unRoom);
                src += unRoom;
                unSize -= unRoom;
                pStream->unPosition = pStream->unCapacity;
                pStream->unStreamSize = pStream->unCapacity;
                // The callback has to make the room itself by changing the stream's position,
                // capacity or buffer; all of them are read again afterwards. Returning 0 stops the
                // write.
                const bool flushed = pStream->pfBufferEventCB(pStream, HRLN_STRM_EVENT_BUFFER_FULL, pStream->pvCookie) != 0;
                // A callback that answers yes but frees nothing would loop forever.
                if (!flushed || (unRoom == 0 && pStream->unCapacity == pStream->unPosition)) {
                    // Pieces from earlier rounds may already have been flushed, so a failed write
                    // can have passed on part of the data.
                    HRLN_FAIL(HRLN_LVL_PARAM, STRM_RESULT(ST_FAILED), "Buffer full and callback could not flush stream content.");
                }
            }
        }
    }
    if (src != nullptr) {
        CopyBytes(pStream->strStream + pStream->unPosition, src, unSize);
    }
    Advance(pStream, unSize);
    return STRM_OK;
}

// Makes room by growing only; unlike HRLN_STRM_Write it does not call the buffer callback, even if
// one is set. The value is written at the position and overwrites what is there.
HRESULT32 HRLN_STRM_WriteNumber(STRM* a_pStream, uint32_t a_unSize, const void* a_pvNumber)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pvNumber);
    STRM* pStream = a_pStream;
    HRLN_STRM_GUARD_ENDIAN(pStream, "Write to uninitialized stream.");
    HRLN_STRM_GUARD_WRITABLE(pStream);
    pStream->byFlags |= HRLN_STRM_FLAG_TOUCHED;
    if (a_unSize >= pStream->unCapacity - pStream->unPosition) {
        const HRESULT32 result = HRLN_STRM_ExpandStream(pStream, a_unSize);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Cannot expand stream.\n");
        }
    }
    HRLN_STRM_CopyNumber(pStream, pStream->strStream + pStream->unPosition, a_pvNumber, a_unSize);
    Advance(pStream, a_unSize);
    return STRM_OK;
}

// Takes the whole number or nothing: if too few bytes are left, the position stays and the caller
// can try again once there is more data. A null target skips the number.
HRESULT32 HRLN_STRM_ReadNumber(STRM* a_pStream, uint32_t a_unSize, void* a_pvOut)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    if (a_pStream->strStream == nullptr) {
        return STRM_RESULT(ST_NULL_PARAM);
    }
    if (a_pStream->unStreamSize - a_pStream->unPosition < a_unSize) {
        return STRM_RESULT(ST_MISSING);
    }
    if (a_pvOut != nullptr) {
        HRLN_STRM_CopyNumber(a_pStream, a_pvOut, a_pStream->strStream + a_pStream->unPosition, a_unSize);
    }
    a_pStream->unPosition += a_unSize;
    return STRM_OK;
}

// Typed numbers: one read and one write per type, each a ReadNumber or
// WriteNumber of the type's size that logs its own failure text.
#define HRLN_STRM_TYPED_READ(Name, Type, Level, Text)                          \
    HRESULT32 HRLN_STRM_Read##Name(STRM* a_pStream, Type* a_pOut)              \
    {                                                                          \
        const HRESULT32 result = HRLN_STRM_ReadNumber(a_pStream, sizeof(Type), a_pOut); \
        if (HRLN_IS_ERROR(result)) {                                           \
            HRLN_BAILOUT(Level, result, " Failed: Error reading " Text " value from stream.\n"); \
        }                                                                      \
        return result;                                                         \
    }
// The value is passed by address and its bytes are turned round as one unit, so float and double
// follow the stream's byte order just as the integers do.
#define HRLN_STRM_TYPED_WRITE(Name, Type, Text)                                \
    HRESULT32 HRLN_STRM_Write##Name(STRM* a_pStream, Type a_value)             \
    {                                                                          \
        const HRESULT32 result = HRLN_STRM_WriteNumber(a_pStream, sizeof(Type), &a_value); \
        if (HRLN_IS_ERROR(result)) {                                           \
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Error writing " Text " value to stream.\n"); \
        }                                                                      \
        return result;                                                         \
    }

// ULong, DWord and Size have the same 4-byte form in the stream and differ only in the logged
// text. A failed byte read is logged at a level of its own, HRLN_LVL_FILE.
HRLN_STRM_TYPED_READ(UChar, uint8_t, HRLN_LVL_FILE, "byte")
HRLN_STRM_TYPED_WRITE(UChar, uint8_t, "byte")
HRLN_STRM_TYPED_READ(UShort, uint16_t, HRLN_LVL_WARNING, "unsigned short")
HRLN_STRM_TYPED_WRITE(UShort, uint16_t, "unsigned short")
HRLN_STRM_TYPED_READ(ULong, uint32_t, HRLN_LVL_WARNING, "unsigned long")
HRLN_STRM_TYPED_WRITE(ULong, uint32_t, "unsigned long")
HRLN_STRM_TYPED_READ(DWord, uint32_t, HRLN_LVL_WARNING, "DWORD")
HRLN_STRM_TYPED_WRITE(DWord, uint32_t, "DWORD")
HRLN_STRM_TYPED_READ(Size, uint32_t, HRLN_LVL_WARNING, "SIZET")
HRLN_STRM_TYPED_WRITE(Size, uint32_t, "SIZET")
HRLN_STRM_TYPED_WRITE(Char, char, "character")
HRLN_STRM_TYPED_READ(Short, int16_t, HRLN_LVL_WARNING, "short")
HRLN_STRM_TYPED_WRITE(Short, int16_t, "short")
HRLN_STRM_TYPED_READ(Long, int32_t, HRLN_LVL_WARNING, "long")
HRLN_STRM_TYPED_WRITE(Long, int32_t, "unsigned long")
HRLN_STRM_TYPED_READ(Float, float, HRLN_LVL_WARNING, "float")
HRLN_STRM_TYPED_WRITE(Float, float, "float")
HRLN_STRM_TYPED_READ(Double, double, HRLN_LVL_WARNING, "double")
HRLN_STRM_TYPED_WRITE(Double, double, "double")

// Raw bytes, never reversed; a null destination skips them.
HRESULT32 HRLN_STRM_ReadChar(STRM* a_pStream, char* a_pchOut, uint32_t a_unCount)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    // All or nothing, as in HRLN_STRM_ReadNumber: a short stream leaves the position and the
    // target untouched.
    if (a_pStream->unStreamSize - a_pStream->unPosition < a_unCount) {
        return STRM_RESULT(ST_MISSING);
    }
    if (a_pchOut != nullptr) {
        CopyBytes(a_pchOut, a_pStream->strStream + a_pStream->unPosition, a_unCount);
    }
    a_pStream->unPosition += a_unCount;
    return STRM_OK;
}

// ---- reading ------------------------------------------------------------------------

HRESULT32 HRLN_STRM_Read(STRM* a_pStream, const char** a_pstrPointer, uint32_t* a_punAmount)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_punAmount);
    // The bytes are not copied: the caller gets a pointer into the stream's buffer, valid until
    // the stream grows, is compacted or is freed. The amount is the request on entry and the bytes
    // really handed out on return; a null a_pstrPointer just skips them.
    const char* strBytes = nullptr;
    const HRESULT32 result = TakeBytes(a_pStream, &strBytes, a_punAmount);
    if (a_pstrPointer != nullptr) {
        *a_pstrPointer = strBytes;
    }
    return result;
}

// The copying counterpart of HRLN_STRM_Read. The target must have room for the whole amount
// requested, and the amount returned may be smaller. A stream without a buffer is refused here as
// a null parameter, where HRLN_STRM_Read reports ST_MISSING.
HRESULT32 HRLN_STRM_fread(STRM* a_pStream, void* a_strfreadPointer, uint32_t* a_punAmountTofread)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_strfreadPointer);
    HRLN_GUARD_PTR(MODULE_STREAM, a_punAmountTofread);
    STRM* pStream = a_pStream;
    HRLN_GUARD_PTR(MODULE_STREAM, pStream->strStream);
    const char* strBytes = nullptr;
    const HRESULT32 result = TakeBytes(pStream, &strBytes, a_punAmountTofread);
    CopyBytes(a_strfreadPointer, strBytes, *a_punAmountTofread);
    return result;
}

uint32_t HRLN_STRM_NextBuffer(STRM* a_pStream)
{
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pStream, 0);
    STRM* pStream = a_pStream;
    if (pStream->pfBufferEventCB != nullptr) {
        return pStream->pfBufferEventCB(pStream, HRLN_STRM_EVENT_NEXT_BUFFER, pStream->pvCookie);
    }
    // Only logs; the code goes on and empties the stream.
    HRLN_BAILOUT(HRLN_LVL_PARAM, STRM_RESULT(ST_NULL_PARAM), " Null Parameter: pStream->pfBufferEventCB\n");
    // Nobody supplies a next buffer: the stream is read to its end.
    if ((pStream->byFlags & HRLN_STRM_FLAG_OWNED) != 0) {
        HRLN_STRM_MemFree(pStream->strStream);
    }
    pStream->strStream = nullptr;
    pStream->unStreamSize = 0;
    pStream->unPosition = 0;
    pStream->unCapacity = 0;
    // The buffer is gone, so the owned flag must go too, or a later HRLN_STRM_FreeStream would act
    // on it. Byte orders and the other flags remain.
    pStream->byFlags &= static_cast<uint8_t>(~(HRLN_STRM_FLAG_OWNED | HRLN_STRM_FLAG_CSTRING));
    return 0;
}

HRESULT32 HRLN_STRM_SetBufferEventCB(STRM* a_pStream, HRLN_STRM_PFN_BUFFER_EVENT a_pfCallback, void* a_pvCookie)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    a_pStream->pfBufferEventCB = a_pfCallback;
    a_pStream->pvCookie = a_pvCookie;
    return STRM_OK;
}

// ---- positions ----------------------------------------------------------------------

HRESULT32 HRLN_STRM_SetPos(STRM* a_pStream, uint32_t a_unPosition)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    // The position may equal the length, which is the end of the data where the next write
    // appends. Anything beyond is refused and leaves the position as it was, which keeps the
    // unsigned "length minus position" sums from wrapping.
    if (a_unPosition > a_pStream->unStreamSize) {
        return STRM_RESULT(ST_OUT_OF_RANGE);
    }
    a_pStream->unPosition = a_unPosition;
    return STRM_OK;
}

// From position 10 an offset of -3 gives 7. An offset of -11 wraps to 4294967295, which
// HRLN_STRM_SetPos refuses for any shorter stream, so the position stays at 10.
HRESULT32 HRLN_STRM_ShiftPos(STRM* a_pStream, int32_t a_nOffset)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    // Wrap-around arithmetic: a negative offset moves back, below 0 lands far beyond the length.
    return HRLN_STRM_SetPos(a_pStream, a_pStream->unPosition + static_cast<uint32_t>(a_nOffset));
}

HRESULT32 HRLN_STRM_GetPos(const STRM* a_pStream, uint32_t* a_punPosition)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_punPosition);
    *a_punPosition = a_pStream->unPosition;
    return STRM_OK;
}

HRESULT32 HRLN_STRM_RESET(STRM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    a_pStream->unPosition = 0;
    return STRM_OK;
}

// Records length and position together so that HRLN_STRM_RevertToPosition can take back what was
// appended since. Growth in between does no harm, because it keeps the data and only raises the
// capacity.
HRESULT32 HRLN_STRM_GetPosition(const STRM* a_pStream, HRLN_STRM_POSITION* a_pPosition)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pPosition);
    a_pPosition->unStreamSize = a_pStream->unStreamSize;
    a_pPosition->unPosition = a_pStream->unPosition;
    return STRM_OK;
}

HRESULT32 HRLN_STRM_RevertToPosition(STRM* a_pStream, const HRLN_STRM_POSITION* a_pPosition)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pPosition);
    // A record taken before the stream was compacted or replaced may no longer fit.
    if (a_pPosition->unStreamSize > a_pStream->unCapacity || a_pPosition->unPosition > a_pPosition->unStreamSize) {
        return STRM_RESULT(ST_OUT_OF_RANGE);
    }
    // Only the two numbers go back. Bytes that were overwritten within the old length keep their
    // new values.
    a_pStream->unStreamSize = a_pPosition->unStreamSize;
    a_pStream->unPosition = a_pPosition->unPosition;
    return STRM_OK;
}

// The count starts at the position, not at the start of the buffer: position 10 and count 20 make
// the length 30. The stream is not grown, so the new end must lie within the capacity.
HRESULT32 HRLN_STRM_SetLength(STRM* a_pStream, uint32_t a_unCount)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    const uint64_t ulLength = static_cast<uint64_t>(a_pStream->unPosition) + a_unCount;
    if (ulLength > a_pStream->unCapacity) {
        HRLN_FAIL(HRLN_LVL_WARNING, STRM_RESULT(ST_NO_MEMORY), "Length exeeds buffer size.\n");
    }
    a_pStream->unStreamSize = static_cast<uint32_t>(ulLength);
    return STRM_OK;
}

// Drops everything from the position on; the bytes stay in the buffer but no longer count as data.
HRESULT32 HRLN_STRM_TruncateToActPos(STRM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    a_pStream->unStreamSize = a_pStream->unPosition;
    return STRM_OK;
}

// ---- queries ------------------------------------------------------------------------

uint32_t HRLN_STRM_GetReadableSize(const STRM* a_pStream)
{
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pStream, 0);
    return a_pStream->unStreamSize - a_pStream->unPosition;
}

uint32_t HRLN_STRM_StrLenFromActPos(const STRM* a_pStream)
{
    return HRLN_STRM_GetReadableSize(a_pStream);
}

// Counts from the end of the data, whereas HRLN_STRM_Write measures its room from the position, so
// after a step back a write has more room than this says.
uint32_t HRLN_STRM_GetFreeSize(const STRM* a_pStream)
{
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pStream, 0);
    return a_pStream->unCapacity - a_pStream->unStreamSize;
}

// Only a fixed-size stream has a real limit; for others a large constant means that they can grow.
// The fixed value includes the byte that writes keep free: a fresh stream made for 100 bytes
// answers 101, and the largest write is 100.
uint32_t HRLN_STRM_GetRemainingSize(const STRM* a_pStream)
{
    if (a_pStream == nullptr) {
        return 0xFFFFFFFFu;
    }
    if ((a_pStream->byFlags & HRLN_STRM_FLAG_FIXED_SIZE) != 0) {
        return a_pStream->unCapacity - a_pStream->unPosition;
    }
    return 0x7FFFFFFFu;
}

uint32_t HRLN_STRM_GetLength(const STRM* a_pStream)
{
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pStream, 0);
    return a_pStream->unStreamSize;
}

// Looks at the length, not at the position: a stream that has been read to its end is still not
// empty.
uint32_t HRLN_STRM_IsEmpty(const STRM* a_pStream)
{
    return (a_pStream == nullptr || a_pStream->strStream == nullptr || a_pStream->unStreamSize == 0) ? 1 : 0;
}

// Points just behind the last data byte, so it must not be read through as data. Unlike
// HRLN_STRM_StringBuffer it does not mark the stream as touched.
char* HRLN_STRM_GetEndPointer(const STRM* a_pStream)
{
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pStream, nullptr);
    return a_pStream->strStream ? a_pStream->strStream + a_pStream->unStreamSize : nullptr;
}

uint32_t HRLN_STRM_IsTouched(const STRM* a_pStream)
{
    return (a_pStream != nullptr && (a_pStream->byFlags & HRLN_STRM_FLAG_TOUCHED) != 0) ? 1 : 0;
}

HRESULT32 HRLN_STRM_WipeTouch(STRM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    a_pStream->byFlags &= static_cast<uint8_t>(~HRLN_STRM_FLAG_TOUCHED);
    return STRM_OK;
}

// The caller may write through these pointers, so they count as touching.
char* HRLN_STRM_StringBuffer(STRM* a_pStream)
{
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pStream, nullptr);
    STRM* pStream = a_pStream;
    HRLN_GUARD_PTR_RET(MODULE_STREAM, pStream->strStream, nullptr);
    pStream->byFlags |= HRLN_STRM_FLAG_TOUCHED;
    return pStream->strStream;
}

char* HRLN_STRM_StringFromActPos(STRM* a_pStream)
{
    // Going through HRLN_STRM_StringBuffer brings its null checks and the touched flag along; a
    // null stream yields null before the position is read.
    char* strBuffer = HRLN_STRM_StringBuffer(a_pStream);
    return strBuffer ? strBuffer + a_pStream->unPosition : nullptr;
}

// ---- moving data --------------------------------------------------------------------

HRESULT32 HRLN_STRM_AppendString(STRM* a_pStream, const char* a_strText, uint32_t a_unLength)
{
    // Adds at the end of the data wherever the position is, and leaves the position alone, so a
    // reader in the middle can go on. HRLN_STRM_Write, by contrast, stores at the position and
    // moves it.
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_strText);
    STRM* pStream = a_pStream;
    HRLN_STRM_GUARD_WRITABLE(pStream);
    pStream->byFlags |= HRLN_STRM_FLAG_TOUCHED;
    const uint32_t unLength = a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strText)) : a_unLength;
    const char* src = a_strText;
    // Growth is counted from the position, so the unread part is added to the need. With length
    // 100, position 40 and 20 new bytes the need is 80, which makes sure that the capacity exceeds
    // 120.
    const HRESULT32 result = GrowKeepingSource(pStream, static_cast<uint64_t>(pStream->unStreamSize) + unLength - pStream->unPosition, &src);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Expand Stream failed.\n");
    }
    CopyBytes(pStream->strStream + pStream->unStreamSize, src, unLength);
    pStream->unStreamSize += unLength;
    return STRM_OK;
}

HRESULT32 HRLN_STRM_InsertString(STRM* a_pStream, uint32_t a_unOffset, const char* a_strText, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_strText);
    STRM* pStream = a_pStream;
    HRLN_STRM_GUARD_WRITABLE(pStream);
    // An offset equal to the length is allowed and appends.
    if (a_unOffset > pStream->unStreamSize) {
        HRLN_FAIL(HRLN_LVL_WARNING, STRM_RESULT(ST_OUT_OF_RANGE),
                  "(a_unOffset > pStream->unStreamSize) was TRUE:\n    Offset beyond the end of the stream\n");
    }
    const uint32_t unLength = a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strText)) : a_unLength;
    if (unLength == 0) {
        return STRM_OK;
    }
    pStream->byFlags |= HRLN_STRM_FLAG_TOUCHED;
    // Text from the stream's own buffer would move with the tail: take a copy.
    char* strCopy = nullptr;
    if (InBuffer(pStream, a_strText)) {
        strCopy = static_cast<char*>(HRLN_STRM_MemNew(unLength));
        if (strCopy == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_STREAM, "strCopy");
        }
        CopyBytes(strCopy, a_strText, unLength);
    }
    const char* src = strCopy ? strCopy : a_strText;
    const HRESULT32 result = GrowKeepingSource(pStream, static_cast<uint64_t>(pStream->unStreamSize) + unLength - pStream->unPosition, &src);
    if (HRLN_IS_SUCCESS(result)) {
        // Computed after the growth, which may have moved the buffer. The tail has to move before
        // the text goes in, or it would be overwritten: "XY" at offset 1 of "abcd" first shifts
        // "bcd" to offset 3 and then gives "aXYbcd".
        char* strAt = pStream->strStream + a_unOffset;
        CopyBytes(strAt + unLength, strAt, pStream->unStreamSize - a_unOffset);
        CopyBytes(strAt, src, unLength);
        pStream->unStreamSize += unLength;
        // Keeps the position on the same byte: in that example position 3 ("d") becomes 5. A
        // position exactly at the offset stays, so the inserted text is read next.
        if (pStream->unPosition > a_unOffset) {
            pStream->unPosition += unLength;
        }
    } else {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Expand Stream failed.\n");
    }
    // Reached on success and on failure alike, so the temporary copy does not leak.
    HRLN_STRM_MemFree(strCopy);
    return result;
}

// Inserts the unread part of the input stream, at most a_unMaximum bytes, where 0 means no limit.
// The input's position does not move, so the same bytes can be inserted again.
HRESULT32 HRLN_STRM_Insert(STRM* a_pOutStream, uint32_t a_unOffset, const STRM* a_pInStream, uint32_t a_unMaximum)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pOutStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pInStream);
    uint32_t unCount = a_pInStream->strStream ? a_pInStream->unStreamSize - a_pInStream->unPosition : 0;
    if (a_unMaximum != 0) {
        unCount = std::min(unCount, a_unMaximum);
    }
    // A stream without a buffer still needs a non-null pointer here to pass the null check in
    // HRLN_STRM_InsertString; the count is then 0, so nothing is read from it.
    const char* strFrom = a_pInStream->strStream ? a_pInStream->strStream + a_pInStream->unPosition : "";
    return HRLN_STRM_InsertString(a_pOutStream, a_unOffset, strFrom, unCount);
}

HRESULT32 HRLN_STRM_WriteStream(STRM* a_pOutStream, STRM* a_pInStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pOutStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pInStream);
    STRM* pInStream = a_pInStream;
    HRLN_GUARD_PTR(MODULE_STREAM, pInStream->strStream);
    const HRESULT32 result = HRLN_STRM_Write(a_pOutStream, pInStream->strStream + pInStream->unPosition,
                                             pInStream->unStreamSize - pInStream->unPosition);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Writing to current position failed\n");
    }
    // The input counts as read only after the write has succeeded; on failure its position is
    // unchanged.
    pInStream->unPosition = pInStream->unStreamSize;
    return STRM_OK;
}

// ---- handing buffers over -----------------------------------------------------------

HRESULT32 HRLN_STRM_Detach(STRM* a_pStream, char** a_pstrBuffer, uint32_t* a_punLength, uint32_t* a_punOwned)
{
    // Hands the buffer to the caller without freeing it and resets the stream. If a_punOwned comes
    // back as 1, the caller now has to free it. The length is that of all data, not just the
    // unread part, and the stream must be initialised again before its next use.
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pstrBuffer);
    *a_pstrBuffer = a_pStream->strStream;
    if (a_punLength != nullptr) {
        *a_punLength = a_pStream->unStreamSize;
    }
    if (a_punOwned != nullptr) {
        *a_punOwned = (a_pStream->byFlags & HRLN_STRM_FLAG_OWNED) != 0 ? 1 : 0;
    }
    *a_pStream = STRM{};
    return STRM_OK;
}

// Moves the whole record, including position, flags and callback, so exactly one stream owns the
// buffer afterwards. The output record is overwritten without being freed and must not own a
// buffer at that point.
HRESULT32 HRLN_STRM_DetachStream(STRM* a_pInStream, STRM* a_pOutStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pInStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pOutStream);
    *a_pOutStream = *a_pInStream;
    *a_pInStream = STRM{};
    return STRM_OK;
}

// Copies the record only: both streams share one buffer and both carry the owned flag if it was
// set. So only one of them may free or grow it, and the other must not be used after that.
// HRLN_STRM_Copy makes an independent stream instead.
HRESULT32 HRLN_STRM_Clone(const STRM* a_pInStream, STRM* a_pOutStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pInStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pOutStream);
    *a_pOutStream = *a_pInStream;
    return STRM_OK;
}

HRESULT32 HRLN_STRM_Copy(const STRM* a_pInStream, STRM* a_pOutStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pInStream);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pOutStream);
    STRM* pOutStream = a_pOutStream;
    *pOutStream = *a_pInStream;
    if (a_pInStream->strStream == nullptr) {
        // There is no buffer to own, so the flag taken over from the input must not stay.
        pOutStream->byFlags &= static_cast<uint8_t>(~HRLN_STRM_FLAG_OWNED);
        return STRM_OK;
    }
    // One byte more than the capacity, as in HRLN_STRM_ExpandStream, so that the terminator fits
    // even behind a full stream.
    pOutStream->strStream = static_cast<char*>(HRLN_STRM_MemNew(a_pInStream->unCapacity + 1));
    if (pOutStream->strStream == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_STREAM, "pOutStream->strStream");
        *pOutStream = STRM{};
        return STRM_RESULT(ST_NO_MEMORY);
    }
    CopyBytes(pOutStream->strStream, a_pInStream->strStream, a_pInStream->unStreamSize);
    pOutStream->strStream[a_pInStream->unStreamSize] = '\0';
    // The copy owns its new buffer even if the input only borrowed its own.
    pOutStream->byFlags |= HRLN_STRM_FLAG_OWNED;
    return STRM_OK;
}

// ---- C-string mode ------------------------------------------------------------------

HRESULT32 HRLN_STRM_MakeCString(STRM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    STRM* pStream = a_pStream;
    // A second call must not save again: it would store the terminator as the original byte and
    // lose the real one.
    if ((pStream->byFlags & HRLN_STRM_FLAG_CSTRING) != 0) {
        return STRM_RESULT(ST_IGNORED);
    }
    if ((pStream->byFlags & HRLN_STRM_FLAG_READ_ONLY) != 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, STRM_RESULT(ST_READ_ONLY), "Try to make C-String from a read-only stream.\n");
    }
    if (pStream->strStream == nullptr || pStream->unStreamSize >= pStream->unCapacity) {
        // Room for the one byte behind the data.
        const HRESULT32 result = HRLN_STRM_ExpandStream(pStream, pStream->unStreamSize - pStream->unPosition);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Stream expansion failed\n");
        }
    }
    // The byte behind the data can be real content, for example after HRLN_STRM_TruncateToActPos.
    // With "GET /x" cut to length 3, the space is saved and replaced by 0, so the buffer reads as
    // "GET" until HRLN_STRM_RestoreFromCString puts the space back.
    pStream->chSave = static_cast<uint8_t>(pStream->strStream[pStream->unStreamSize]);
    pStream->strStream[pStream->unStreamSize] = '\0';
    pStream->byFlags |= HRLN_STRM_FLAG_CSTRING;
    return STRM_OK;
}

HRESULT32 HRLN_STRM_RestoreFromCString(STRM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pStream);
    STRM* pStream = a_pStream;
    if ((pStream->byFlags & HRLN_STRM_FLAG_CSTRING) == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, STRM_RESULT(ST_NOT_INITIALIZED), "Stream is not in C-String mode.\n");
    }
    // The byte goes back at the current length, so the length must be the same as when
    // HRLN_STRM_MakeCString ran. A saved 0 needs no write, because the terminator already has that
    // value.
    if (pStream->chSave != 0 && pStream->strStream != nullptr && pStream->unStreamSize < pStream->unCapacity) {
        pStream->strStream[pStream->unStreamSize] = static_cast<char>(pStream->chSave);
    }
    pStream->chSave = 0;
    pStream->byFlags &= static_cast<uint8_t>(~HRLN_STRM_FLAG_CSTRING);
    return STRM_OK;
}
