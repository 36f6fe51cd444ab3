// Per-type operations of the built-in types: init, cleanup, compare and their
// array forms, reached through the type descriptor table.
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"

#include <cstring>

// The arguments every init needs.
#define OMU_GUARD_INIT_ARGS()                          \
    HRLN_GUARD_PTR(MODULE_OM, a_ppDst);                \
    HRLN_GUARD_PTR(MODULE_OM, a_pSrc);                 \
    HRLN_GUARD_PTR(MODULE_OM, a_punBufferSize);        \
    HRLN_GUARD_PTR(MODULE_OM, a_pbIsScalar)

namespace {

// Both bounds are inclusive: 0 to 9 gives 10, 3 to 3 gives 1. Unsigned wrap makes lower 1 with
// upper 0 give 0, which HRLN_OMU_BIT_ArrayInit reads as an empty array; the full range 0 to
// UINT32_MAX gives 0 too.
uint32_t CountOf(uint32_t a_unLower, uint32_t a_unUpper)
{
    return a_unUpper + 1u - a_unLower;
}

void** SlotOf(void* a_pBlock, uint32_t a_unIndex, uint32_t a_unElementSize)
{
    // The index is widened before the multiplication, so on a 64-bit host a large block cannot
    // wrap at 32 bits. Where the elements are records rather than pointers, the result is merely
    // the record's address and callers cast it.
    return reinterpret_cast<void**>(static_cast<uint8_t*>(a_pBlock) + static_cast<size_t>(a_unIndex) * a_unElementSize);
}

// The caller's name is a parameter so that the log names the operation that ran short, not this
// helper. HRLN_FAIL_AS also performs the return.
HRESULT32 MemoryError(const char* a_strFunction, const char* a_strWhat)
{
    HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strFunction, OMU_NO_MEMORY, " Memory Error:%s\n", a_strWhat);
}

// The init releases a taken-over source it did not keep.
void ReleaseTakenSource(uint32_t a_bCopy, uint32_t a_bTakeOver, void* a_pSrc)
{
    // Used by inits that stored the data in the word itself. With a_bCopy set the source stays the
    // caller's, even if a_bTakeOver is set too.
    if (a_bTakeOver && !a_bCopy) {
        OMU_Free(a_pSrc);
    }
}

// Data out of line: without copy the word takes the source (answers true).
bool TookSource(void** a_ppDst, void* a_pSrc, uint32_t a_bCopy, uint32_t* a_pbIsScalar)
{
    *a_pbIsScalar = 0;
    // In the no-copy case the word holds the caller's own pointer, so the source must not be freed
    // or reused while the word refers to it. The scalar flag is cleared in both cases, as the word
    // then holds an address.
    if (a_bCopy) {
        return false;
    }
    *a_ppDst = a_pSrc;
    return true;
}

// A private copy in a record of the given size: the word's record, or a new
// zeroed one that is freed again when filling it fails.
template <class FILL>
HRESULT32 CopyIntoRecord(const char* a_strFunction, void** a_ppDst, size_t a_unRecordSize, FILL a_fnFill)
{
    // Remembers who supplied the record. One that was already in the word must be at least
    // a_unRecordSize bytes and is left in place when filling fails.
    bool bMade = false;
    if (*a_ppDst == nullptr) {
        *a_ppDst = OMU_AllocZeroed(a_unRecordSize);
        if (*a_ppDst == nullptr) {
            return MemoryError(a_strFunction, "*a_ppDst");
        }
        bMade = true;
    }
    // The fill function only reports its status; freeing a new record and clearing the word happen
    // here, so fills must not free the record themselves.
    const HRESULT32 hr = a_fnFill(*a_ppDst);
    if (HRLN_IS_ERROR(hr) && bMade) {
        OMU_Free(*a_ppDst);
        *a_ppDst = nullptr;
    }
    return hr;
}

// A zeroed block for count elements, stored in *a_ppDst unless one is there.
void* ElementBlock(void** a_ppDst, uint32_t a_unCount, size_t a_unElementSize, uint32_t* a_punBufferSize)
{
    // Four elements of 8 bytes need 32 bytes. A block already in the word is used as it is, so it
    // has to be that large, and it is not zeroed again. A count of 0 with no block yields null,
    // because a zero-size allocation is refused.
    const size_t unBytes = static_cast<size_t>(a_unCount) * a_unElementSize;
    if (*a_ppDst == nullptr) {
        *a_ppDst = OMU_AllocZeroed(unBytes);
    }
    if (a_punBufferSize != nullptr) {
        *a_punBufferSize = static_cast<uint32_t>(unBytes);
    }
    return *a_ppDst;
}

// Array-init of element types whose elements are copied one by one; the
// first failure releases what was copied (a_fnRelease) and is the answer.
template <class COPY_ONE, class RELEASE>
HRESULT32 CopyEach(const char* a_strFunction, void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                   uint32_t a_unUpper, uint32_t a_bCopy, uint32_t a_unElementSize, COPY_ONE a_fnCopyOne,
                   RELEASE a_fnRelease)
{
    // Without copy the block is shared as it stands; neither the elements nor a_punBufferSize are
    // touched.
    if (!a_bCopy) {
        *a_ppDst = a_pSrc;
        return OMU_OK;
    }
    const uint32_t unCount = CountOf(a_unLower, a_unUpper);
    void* pBlock = ElementBlock(a_ppDst, unCount, a_unElementSize, a_punBufferSize);
    if (pBlock == nullptr) {
        return MemoryError(a_strFunction, "*a_ppDst");
    }
    for (uint32_t i = 0; i < unCount; ++i) {
        // Both blocks are walked with the same element size. A copy function gets slot addresses
        // and decides whether a slot is a pointer or a whole record.
        const HRESULT32 hr = a_fnCopyOne(SlotOf(a_pSrc, i, a_unElementSize), SlotOf(pBlock, i, a_unElementSize));
        if (HRLN_IS_ERROR(hr)) {
            // Releases the full range, not just the first i elements. This works because the slots
            // not yet reached are still zero, and release functions treat those as holding
            // nothing. Afterwards the word is null.
            a_fnRelease(a_ppDst, a_unLower, a_unUpper);
            return hr;
        }
    }
    return OMU_OK;
}

// Array-cleanup: each element, then the block; the word is cleared.
template <class RELEASE_ONE>
HRESULT32 ReleaseEach(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper, uint32_t a_unElementSize,
                      RELEASE_ONE a_fnReleaseOne)
{
    // The bounds must be the ones the block was made with, since the number of slots to release
    // comes from them alone. A null word is accepted and skips the loop.
    if (*a_pBuffer != nullptr) {
        const uint32_t unCount = CountOf(a_unLower, a_unUpper);
        for (uint32_t i = 0; i < unCount; ++i) {
            a_fnReleaseOne(SlotOf(*a_pBuffer, i, a_unElementSize));
        }
    }
    OMU_Free(*a_pBuffer);
    *a_pBuffer = nullptr;
    return OMU_OK;
}

}  // namespace

// ---- inits ------------------------------------------------------------------------------

HRESULT32 HRLN_OMU_BIT_ScalarInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t /*a_unDataType*/,
                                  uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar)
{
    OMU_GUARD_INIT_ARGS();
    // The data word is pointer-wide: room for every scalar and the node handle.
    OMU_REFUSE_IF(*a_punBufferSize > sizeof(void*), "*a_punBufferSize > sizeof(void*)", HRLN_LVL_ERROR, OMU_NULL_PARAM,
                  "Buffer size invalid");
    // Clears the whole word first, because a short value fills only part of it: a 2-byte value
    // would otherwise leave old bytes behind, and two equal values could differ as words.
    std::memset(a_ppDst, 0, sizeof(void*));
    std::memcpy(a_ppDst, a_pSrc, *a_punBufferSize);
    *a_pbIsScalar = 1;
    // Must follow the memcpy, as it may free the memory the value was read from.
    ReleaseTakenSource(a_bCopy, a_bTakeOver, a_pSrc);
    return OMU_OK;
}

HRESULT32 HRLN_OMU_BIT_NonScalarInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t /*a_unDataType*/,
                                     uint32_t a_bCopy, uint32_t /*a_bTakeOver*/, uint32_t* a_pbIsScalar)
{
    OMU_GUARD_INIT_ARGS();
    // Without copy the word points to the source, and a_bTakeOver is ignored: there is nothing to
    // release when the source itself is kept.
    if (TookSource(a_ppDst, a_pSrc, a_bCopy, a_pbIsScalar)) {
        return OMU_OK;
    }
    return CopyIntoRecord(__func__, a_ppDst, *a_punBufferSize, [&](void* a_pDst) {
        std::memcpy(a_pDst, a_pSrc, *a_punBufferSize);
        return OMU_OK;
    });
}

HRESULT32 HRLN_OMU_BIT_SmallInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                 uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar)
{
    // Only the size is checked here, since it is read before either init can run its own guards.
    HRLN_GUARD_PTR(MODULE_OM, a_punBufferSize);
    // A size of exactly HRLN_OMU_INLINE_MAX still goes into the word. Strings are stricter and
    // need one byte less.
    if (*a_punBufferSize <= HRLN_OMU_INLINE_MAX) {
        return HRLN_OMU_BIT_ScalarInit(a_ppDst, a_pSrc, a_punBufferSize, a_unDataType, a_bCopy, a_bTakeOver, a_pbIsScalar);
    }
    return HRLN_OMU_BIT_NonScalarInit(a_ppDst, a_pSrc, a_punBufferSize, a_unDataType, a_bCopy, a_bTakeOver, a_pbIsScalar);
}

HRESULT32 HRLN_OMU_BIT_StringInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t /*a_unDataType*/,
                                  uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar)
{
    OMU_GUARD_INIT_ARGS();
    const char* strSrc = static_cast<const char*>(a_pSrc);
    // A length given as HRLN_LEN_NUL_TERMINATED is replaced by the measured one, and the caller
    // gets it back in a_punBufferSize. It counts characters without the terminator.
    const uint32_t unCount =
        *a_punBufferSize == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(strSrc)) : *a_punBufferSize;
    *a_punBufferSize = unCount;
    // Strictly less, so that at least one zero byte follows the characters. With three characters
    // the word holds those three and then zeros; a text of exactly HRLN_OMU_INLINE_MAX characters
    // goes out of line. The scalar flag tells later code that the word is text and not an address.
    if (unCount < HRLN_OMU_INLINE_MAX) {
        // The zeroed rest of the word terminates the characters.
        std::memset(a_ppDst, 0, sizeof(void*));
        std::memcpy(a_ppDst, strSrc, unCount);
        *a_pbIsScalar = 1;
        ReleaseTakenSource(a_bCopy, a_bTakeOver, a_pSrc);
        return OMU_OK;
    }
    if (TookSource(a_ppDst, a_pSrc, a_bCopy, a_pbIsScalar)) {
        return OMU_OK;
    }
    *a_ppDst = OMU_DupText(strSrc, unCount);
    // The duplicate belongs to the word, and HRLN_OMU_BIT_StringCleanup frees it.
    return *a_ppDst != nullptr ? OMU_OK : MemoryError(__func__, "*a_ppDst");
}

HRESULT32 HRLN_OMU_BIT_BinaryStringInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t /*a_unDataType*/,
                                        uint32_t a_bCopy, uint32_t /*a_bTakeOver*/, uint32_t* a_pbIsScalar)
{
    OMU_GUARD_INIT_ARGS();
    // The size is that of the string record, not the length of its text; passing a text length is
    // refused here.
    OMU_REFUSE_IF(*a_punBufferSize != sizeof(HRLN_PT_String), "*a_punBufferSize != sizeof(HRLN_PT_String)", HRLN_LVL_ERROR,
                  OMU_NULL_PARAM, "Buffer size invalid");
    if (TookSource(a_ppDst, a_pSrc, a_bCopy, a_pbIsScalar)) {
        return OMU_OK;
    }
    // The String service makes the copy, so the word must be released with OMU_StrFree and not as
    // a plain block.
    return OMU_StrCopy(static_cast<const MSTR*>(a_pSrc), reinterpret_cast<MSTR**>(a_ppDst));
}

HRESULT32 HRLN_OMU_BIT_StreamInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t /*a_unDataType*/,
                                  uint32_t a_bCopy, uint32_t /*a_bTakeOver*/, uint32_t* a_pbIsScalar)
{
    OMU_GUARD_INIT_ARGS();
    if (TookSource(a_ppDst, a_pSrc, a_bCopy, a_pbIsScalar)) {
        return OMU_OK;
    }
    // The record size comes from the stream type, and the caller's a_punBufferSize is neither used
    // nor changed.
    return CopyIntoRecord(__func__, a_ppDst, OMU_StreamRecordSize(), [&](void* a_pDst) {
        const HRESULT32 hr = OMU_StreamCopy(static_cast<const STRM*>(a_pSrc), static_cast<STRM*>(a_pDst));
        if (HRLN_IS_ERROR(hr)) {
            // The name is spelled out because __func__ inside a lambda would name the lambda's
            // call operator.
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_OMU_BIT_StreamInit", hr, " Failed: Copying stream failed\n");
        }
        return hr;
    });
}

HRESULT32 HRLN_OMU_BIT_ObjectInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                  uint32_t a_bCopy, uint32_t /*a_bTakeOver*/, uint32_t* a_pbIsScalar)
{
    OMU_GUARD_INIT_ARGS();
    // The object type is checked even when only taking over, because the cleanup will later call
    // through this record's function words.
    if (a_unDataType != HRLN_VT_OBJECT) {
        HRLN_FAIL(HRLN_LVL_WARNING, OMU_NULL_PARAM, "a_unDataType == HRLN_VT_OBJECT was FALSE:\n    Wrong type\n");
    }
    if (TookSource(a_ppDst, a_pSrc, a_bCopy, a_pbIsScalar)) {
        return OMU_OK;
    }
    HRLN_OMU_OBJECT* pObject = static_cast<HRLN_OMU_OBJECT*>(a_pSrc);
    // An object that can copy itself is asked first. It answers in a value, from which
    // HRLN_OMUTILS_GetRawValue passes the object to the word. The buffer size goes into fpCopy,
    // which may change it.
    if (pObject->fpCopy != nullptr) {
        HRLN_OMU_VALUE tmp = {};
        HRESULT32 hr = pObject->fpCopy(pObject, &tmp, a_punBufferSize);
        if (HRLN_IS_ERROR(hr)) {
            return HRLN_RETAG(hr, MODULE_OM);
        }
        uint32_t unRaw = 0;
        hr = HRLN_OMUTILS_GetRawValue(&tmp, a_ppDst, &unRaw);
        if (!HRLN_IS_ERROR(hr) && *a_ppDst != nullptr) {
            static_cast<HRLN_OMU_OBJECT*>(*a_ppDst)->unShares = 0;  // a copy has its one owner
        }
        return hr;
    }
    // A bytewise copy needs at least the operation words it will call.
    OMU_REFUSE_IF(*a_punBufferSize < sizeof(HRLN_OMU_OBJECT), "*a_punBufferSize < sizeof(HRLN_OMU_OBJECT)",
                  HRLN_LVL_WARNING, OMU_BAD_STATE, "Object size unknown");
    return CopyIntoRecord(__func__, a_ppDst, *a_punBufferSize, [&](void* a_pDst) {
        // Pointers inside the object are copied as they are, so source and copy share what they
        // point to.
        std::memcpy(a_pDst, a_pSrc, *a_punBufferSize);
        // The source's count speaks of the source's holders. If 2 were carried over, the copy's
        // first two cleanups would only count down and its fpRelease would not run.
        static_cast<HRLN_OMU_OBJECT*>(a_pDst)->unShares = 0;
        return OMU_OK;
    });
}

HRESULT32 HRLN_OMU_BIT_ValueInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t /*a_unDataType*/,
                                 uint32_t a_bCopy, uint32_t /*a_bTakeOver*/, uint32_t* a_pbIsScalar)
{
    OMU_GUARD_INIT_ARGS();
    if (TookSource(a_ppDst, a_pSrc, a_bCopy, a_pbIsScalar)) {
        return OMU_OK;
    }
    *a_punBufferSize = sizeof(HRLN_OMU_VALUE);
    // A value inside a value: the word gets its own record, and the size reported is that of the
    // record, not of the data it holds.
    return CopyIntoRecord(__func__, a_ppDst, sizeof(HRLN_OMU_VALUE), [&](void* a_pDst) {
        HRLN_OMU_VALUE* pInner = static_cast<HRLN_OMU_VALUE*>(a_pDst);
        // Puts the record into a valid empty state first, so that HRLN_OMUTILS_CopyValue does not
        // start from raw memory.
        HRLN_OMUTILS_InitEmptyValue(pInner);
        const HRESULT32 hr = HRLN_OMUTILS_CopyValue(static_cast<const HRLN_OMU_VALUE*>(a_pSrc), pInner);
        if (HRLN_IS_ERROR(hr)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_OMU_BIT_ValueInit", hr, " Failed: Copying value failed\n");
        }
        return hr;
    });
}

// Makes an independent copy of identifier and bytes. What a_pDst pointed to before is overwritten
// and not released, so pass a record that owns nothing. On failure the bytes are left unowned.
HRESULT32 HRLN_OMU_BIT_ExtensionObjectCopy(const HRLN_OMU_EXTENSION_OBJECT* a_pSrc, HRLN_OMU_EXTENSION_OBJECT* a_pDst)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pSrc);
    HRLN_GUARD_PTR(MODULE_OM, a_pDst);
    HRESULT32 hr = HRLN_OMU_ID_CopyIdentifier(&a_pSrc->idType, &a_pDst->idType);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_FILE, hr, "Copying EO identifier failed");
    }
    a_pDst->unLength = a_pSrc->unLength;
    // Keeps the record from sharing the source's bytes: with length 0 nothing is allocated and the
    // pointer stays null.
    a_pDst->pbyValue = nullptr;
    if (a_pSrc->unLength != 0) {
        a_pDst->pbyValue = static_cast<uint8_t*>(OMU_Alloc(a_pSrc->unLength));
        if (a_pDst->pbyValue == nullptr) {
            // Undoes the identifier copy, so a failed record owns nothing and a later release of
            // it finds length 0.
            HRLN_OMU_ID_ClearIdentifier(&a_pDst->idType);
            a_pDst->unLength = 0;
            return MemoryError(__func__, "a_pDst->pbyValue");
        }
        std::memcpy(a_pDst->pbyValue, a_pSrc->pbyValue, a_pSrc->unLength);
    }
    return OMU_OK;
}

HRESULT32 HRLN_OMU_BIT_ExtensionObjectInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize,
                                           uint32_t /*a_unDataType*/, uint32_t a_bCopy, uint32_t /*a_bTakeOver*/,
                                           uint32_t* a_pbIsScalar)
{
    OMU_GUARD_INIT_ARGS();
    if (TookSource(a_ppDst, a_pSrc, a_bCopy, a_pbIsScalar)) {
        return OMU_OK;
    }
    *a_punBufferSize = sizeof(HRLN_OMU_EXTENSION_OBJECT);
    // The bytes are a second allocation beside the record. If copying fails, CopyIntoRecord frees
    // only the record, which is why the copy function undoes its own part.
    return CopyIntoRecord(__func__, a_ppDst, sizeof(HRLN_OMU_EXTENSION_OBJECT), [&](void* a_pDst) {
        const HRESULT32 hr = HRLN_OMU_BIT_ExtensionObjectCopy(static_cast<const HRLN_OMU_EXTENSION_OBJECT*>(a_pSrc),
                                                              static_cast<HRLN_OMU_EXTENSION_OBJECT*>(a_pDst));
        if (HRLN_IS_ERROR(hr)) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, "HRLN_OMU_BIT_ExtensionObjectInit", hr, " Failed: Copying EO failed\n");
        }
        return hr;
    });
}

// ---- arrays -----------------------------------------------------------------------------

namespace {

// Copies the element block of count elements of a type into a new block:
// through the type's array-init, bytewise for types whose slots hold the data
// itself, and element by element for types whose slots hold a reference.
HRESULT32 CopyElements(uint32_t a_unDataType, uint32_t a_unElementSize, void* a_pSrcBlock, uint32_t a_unLower,
                       uint32_t a_unUpper, void** a_ppDstBlock)
{
    const uint32_t unCount = CountOf(a_unLower, a_unUpper);
    const HRLN_OMU_TYPE_OPS* pOps = OMU_TypeOps(a_unDataType);
    if (pOps != nullptr && pOps->fpArrayInit != nullptr) {
        // A local copy, because array-inits that copy replace the element size with the byte size
        // of the whole block. The caller's element size has to survive for the release.
        uint32_t unSize = a_unElementSize;
        return pOps->fpArrayInit(a_ppDstBlock, a_pSrcBlock, &unSize, a_unLower, a_unUpper, a_unDataType, 1);
    }
    if (pOps == nullptr || pOps->fpInit == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, OMU_NOT_IMPLEMENTED, "fpInit was HRLN_NULL No initializer found!\n");
    }
    // Decides what a failure may free: only a block made here is freed and its word cleared.
    const bool bMade = *a_ppDstBlock == nullptr;
    void* pvRawArray = ElementBlock(a_ppDstBlock, unCount, a_unElementSize, nullptr);
    if (pvRawArray == nullptr) {
        return MemoryError(__func__, "pvRawArray");
    }
    if (pOps->fpCleanup == nullptr) {
        // Nothing to release per element: the slots hold the data itself.
        std::memcpy(pvRawArray, a_pSrcBlock, static_cast<size_t>(unCount) * a_unElementSize);
        return OMU_OK;
    }
    // From here on a slot is read as a pointer, so any other element size would make the loop read
    // across slot borders.
    if (a_unElementSize != sizeof(void*)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, OMU_NULL_PARAM, "Element size %u cannot hold a reference\n", a_unElementSize);
        if (bMade) {
            OMU_Free(pvRawArray);
            *a_ppDstBlock = nullptr;
        }
        return OMU_NULL_PARAM;
    }
    for (uint32_t i = 0; i < unCount; ++i) {
        void* pSrc = *SlotOf(a_pSrcBlock, i, a_unElementSize);
        // A missing element stays missing: the slot in the new block is already null.
        if (pSrc == nullptr) {
            continue;
        }
        uint32_t unLength = a_unElementSize;
        uint32_t bInline = 0;
        const HRESULT32 hr =
            pOps->fpInit(SlotOf(pvRawArray, i, a_unElementSize), pSrc, &unLength, a_unDataType, 1, 0, &bInline);
        if (HRLN_IS_ERROR(hr)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, hr, " Failed: Initializing complex value failed\n");
            // Unwinds the elements before the failing one: a failure at index 3 releases 0, 1 and
            // 2. Slot 3 is left to the init that failed there.
            for (uint32_t k = 0; k < i; ++k) {
                if (*SlotOf(pvRawArray, k, a_unElementSize) != nullptr) {
                    pOps->fpCleanup(SlotOf(pvRawArray, k, a_unElementSize));
                    // The slot is read again after the cleanup. Some cleanups, such as those of
                    // stream and value, leave the record for the caller to free; others clear the
                    // slot, and then OMU_Free gets null.
                    OMU_Free(*SlotOf(pvRawArray, k, a_unElementSize));
                }
            }
            if (bMade) {
                OMU_Free(pvRawArray);
                *a_ppDstBlock = nullptr;
            }
            return hr;
        }
    }
    return OMU_OK;
}

// Releases the elements of an element block and the block (the word is cleared).
HRESULT32 ReleaseElements(uint32_t a_unDataType, uint32_t a_unElementSize, void** a_ppBlock, uint32_t a_unLower,
                          uint32_t a_unUpper)
{
    HRESULT32 hr = OMU_OK;
    const HRLN_OMU_TYPE_OPS* pOps = OMU_TypeOps(a_unDataType);
    // The array-cleanup is preferred because it knows whether slots are pointers or records. Those
    // in this package also free the block and clear the word, so the OMU_Free at the end then gets
    // null.
    if (pOps != nullptr && pOps->fpArrayCleanup != nullptr) {
        hr = pOps->fpArrayCleanup(a_ppBlock, a_unLower, a_unUpper);
    } else if (pOps != nullptr && pOps->fpCleanup != nullptr) {
        const uint32_t unCount = CountOf(a_unLower, a_unUpper);
        for (uint32_t i = 0; i < unCount; ++i) {
            void** ppSlot = SlotOf(*a_ppBlock, i, a_unElementSize);
            // Skips elements that were never set; the cleanup functions expect a reference in the
            // slot.
            if (*ppSlot != nullptr) {
                pOps->fpCleanup(ppSlot);
                // Frees the record if the cleanup left it there; if the cleanup cleared the slot,
                // this does nothing.
                OMU_Free(*ppSlot);
                *ppSlot = nullptr;
            }
        }
    }
    // For types with no cleanup at all this is the only step, as their slots own nothing.
    OMU_Free(*a_ppBlock);
    *a_ppBlock = nullptr;
    return hr;
}

}  // namespace

HRESULT32 HRLN_OMU_BIT_ArrayInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t /*a_unDataType*/,
                                 uint32_t a_bCopy, uint32_t /*a_bTakeOver*/, uint32_t* a_pbIsScalar)
{
    OMU_GUARD_INIT_ARGS();
    if (TookSource(a_ppDst, a_pSrc, a_bCopy, a_pbIsScalar)) {
        return OMU_OK;
    }
    // The copy takes over bounds, element size and type first, with RawArray still null, so
    // CopyElements makes a fresh block instead of writing into the source's.
    const HRLN_OMU_ARRAY* pSrc = static_cast<const HRLN_OMU_ARRAY*>(a_pSrc);
    *a_punBufferSize = sizeof(HRLN_OMU_ARRAY);
    return CopyIntoRecord(__func__, a_ppDst, sizeof(HRLN_OMU_ARRAY), [&](void* a_pDst) {
        HRLN_OMU_ARRAY* pDst = static_cast<HRLN_OMU_ARRAY*>(a_pDst);
        *pDst = HRLN_OMU_ARRAY{nullptr, pSrc->unLowerBound, pSrc->unUpperBound, pSrc->unElementSize, pSrc->unDataType};
        // An empty array copies successfully: bounds 1 to 0 give a count of 0, and the copy keeps
        // those bounds with no block. Going on would ask for a block of 0 bytes and fail as out of
        // memory.
        if (CountOf(pSrc->unLowerBound, pSrc->unUpperBound) == 0 || pSrc->RawArray == nullptr) {
            return OMU_OK;
        }
        return CopyElements(pSrc->unDataType, pSrc->unElementSize, pSrc->RawArray, pSrc->unLowerBound,
                            pSrc->unUpperBound, &pDst->RawArray);
    });
}

HRESULT32 HRLN_OMU_BIT_ArrayCleanup(void** a_pBuffer)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    // Unlike most cleanups here, this one refuses a null word, so callers test the slot first.
    HRLN_GUARD_PTR(MODULE_OM, *a_pBuffer);
    HRLN_OMU_ARRAY* pArray = static_cast<HRLN_OMU_ARRAY*>(*a_pBuffer);
    if (pArray->RawArray == nullptr) {
        *pArray = HRLN_OMU_ARRAY{};
        return OMU_OK;
    }
    // Frees the elements and their block and clears RawArray. The array record itself is not
    // freed, and its bounds and type stay as they were.
    return ReleaseElements(pArray->unDataType, pArray->unElementSize, &pArray->RawArray, pArray->unLowerBound,
                           pArray->unUpperBound);
}

HRESULT32 HRLN_OMU_BIT_ScalarAInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                   uint32_t a_unUpper, uint32_t /*a_unDataType*/, uint32_t a_bCopy)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppDst);
    HRLN_GUARD_PTR(MODULE_OM, a_pSrc);
    HRLN_GUARD_PTR(MODULE_OM, a_punBufferSize);
    if (!a_bCopy) {
        *a_ppDst = a_pSrc;
        return OMU_OK;
    }
    // a_punBufferSize has two roles: it enters as the size of one element and leaves as the size
    // of the block. Bounds 0 to 9 with 4-byte elements turn 4 into 40. The element size is passed
    // by value, so it is read before being overwritten.
    void* pBlock = ElementBlock(a_ppDst, CountOf(a_unLower, a_unUpper), *a_punBufferSize, a_punBufferSize);
    if (pBlock == nullptr) {
        return MemoryError(__func__, "*a_ppDst");
    }
    // Uses the updated size, hence copies all elements in one go.
    std::memcpy(pBlock, a_pSrc, *a_punBufferSize);
    return OMU_OK;
}

HRESULT32 HRLN_OMU_BIT_StringAInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                   uint32_t a_unUpper, uint32_t /*a_unDataType*/, uint32_t a_bCopy)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppDst);
    HRLN_GUARD_PTR(MODULE_OM, a_pSrc);
    return CopyEach(
        __func__, a_ppDst, a_pSrc, a_punBufferSize, a_unLower, a_unUpper, a_bCopy, sizeof(char*),
        [](void** a_ppSrc, void** a_ppSlot) {
            // A null string stays null in the copy. The others are measured by their terminator,
            // so array strings cannot hold embedded zero characters.
            if (*a_ppSrc != nullptr) {
                *a_ppSlot = OMU_DupText(static_cast<const char*>(*a_ppSrc), HRLN_LEN_NUL_TERMINATED);
                if (*a_ppSlot == nullptr) {
                    return MemoryError("HRLN_OMU_BIT_StringAInit", "astrDst[unIndex]");
                }
            }
            return OMU_OK;
        },
        HRLN_OMU_BIT_StringACleanup);
}

HRESULT32 HRLN_OMU_BIT_BinaryStringAInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                         uint32_t a_unUpper, uint32_t /*a_unDataType*/, uint32_t a_bCopy)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppDst);
    HRLN_GUARD_PTR(MODULE_OM, a_pSrc);
    return CopyEach(
        __func__, a_ppDst, a_pSrc, a_punBufferSize, a_unLower, a_unUpper, a_bCopy, sizeof(MSTR*),
        [](void** a_ppSrc, void** a_ppSlot) {
            // Null slots are accepted and stay null; the rest become strings of their own,
            // released one by one by the cleanup passed below.
            return *a_ppSrc == nullptr ? OMU_OK
                                       : OMU_StrCopy(static_cast<const MSTR*>(*a_ppSrc), reinterpret_cast<MSTR**>(a_ppSlot));
        },
        HRLN_OMU_BIT_BinaryStringACleanup);
}

HRESULT32 HRLN_OMU_BIT_ValueAInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                  uint32_t a_unUpper, uint32_t /*a_unDataType*/, uint32_t a_bCopy)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppDst);
    HRLN_GUARD_PTR(MODULE_OM, a_pSrc);
    // The block is zeroed: every record not yet copied releases as nothing.
    return CopyEach(
        __func__, a_ppDst, a_pSrc, a_punBufferSize, a_unLower, a_unUpper, a_bCopy, sizeof(HRLN_OMU_VALUE),
        [](void** a_ppSrc, void** a_ppSlot) {
            // The values lie in the block itself, so the slot address is the record's address and
            // is not followed as a pointer.
            HRLN_OMU_VALUE* pDst = reinterpret_cast<HRLN_OMU_VALUE*>(a_ppSlot);
            HRLN_OMUTILS_InitEmptyValue(pDst);
            return HRLN_OMUTILS_CopyValue(reinterpret_cast<const HRLN_OMU_VALUE*>(a_ppSrc), pDst);
        },
        HRLN_OMU_BIT_ValueACleanup);
}

HRESULT32 HRLN_OMU_BIT_ExtensionObjectAInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                            uint32_t a_unUpper, uint32_t /*a_unDataType*/, uint32_t a_bCopy)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppDst);
    HRLN_GUARD_PTR(MODULE_OM, a_pSrc);
    // A record not yet copied holds the empty identifier kind 0 and no bytes.
    return CopyEach(
        __func__, a_ppDst, a_pSrc, a_punBufferSize, a_unLower, a_unUpper, a_bCopy, sizeof(HRLN_OMU_EXTENSION_OBJECT),
        [](void** a_ppSrc, void** a_ppSlot) {
            // The records lie in the block, one after another. A failing copy clears its own
            // record, so releasing the whole range afterwards meets it as empty.
            return HRLN_OMU_BIT_ExtensionObjectCopy(reinterpret_cast<const HRLN_OMU_EXTENSION_OBJECT*>(a_ppSrc),
                                                    reinterpret_cast<HRLN_OMU_EXTENSION_OBJECT*>(a_ppSlot));
        },
        HRLN_OMU_BIT_ExtensionObjectACleanup);
}

namespace {

// Limits the dimension array of HRLN_OMU_BIT_MatrixInit and is the capacity reported to
// HRLN_OMUTILS_GetMatrixData. Both must change together.
constexpr uint32_t MATRIX_MAX_DIMENSIONS = 5;

// Top record of a matrix whose first level lies in the block of the word.
HRLN_OMU_ARRAY MatrixTop(void* a_pBlock, uint32_t a_unLower, uint32_t a_unUpper)
{
    // A matrix word keeps only the block of its first level, while the bounds travel as arguments.
    // This rebuilds the missing top record for the matrix helpers; it is a temporary that borrows
    // the block and must not be cleaned up.
    return HRLN_OMU_ARRAY{a_pBlock, a_unLower, a_unUpper, sizeof(HRLN_OMU_ARRAY), HRLN_VT_ARRAY};
}

}  // namespace

// Copies in two stages: first all elements as one flat block, then a new set of level records laid
// over it. The word is written at the very end, so a failure leaves it as it was.
HRESULT32 HRLN_OMU_BIT_MatrixInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                  uint32_t a_unUpper, uint32_t /*a_unDataType*/, uint32_t a_bCopy)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppDst);
    HRLN_GUARD_PTR(MODULE_OM, a_pSrc);
    if (!a_bCopy) {
        *a_ppDst = a_pSrc;
        return OMU_OK;
    }
    const HRLN_OMU_ARRAY srcTop = MatrixTop(a_pSrc, a_unLower, a_unUpper);
    void* pvElements = nullptr;
    // unDims goes in as the room in aunDims and is then used as the number of dimensions found.
    uint32_t unCount = 0, unType = 0, unSize = 0, unDims = MATRIX_MAX_DIMENSIONS;
    uint32_t aunDims[MATRIX_MAX_DIMENSIONS] = {};
    HRESULT32 hr = HRLN_OMUTILS_GetMatrixData(&srcTop, &pvElements, &unCount, &unType, &unSize, &unDims, aunDims);
    // A matrix without elements is refused, unlike an empty array. This also keeps unCount - 1
    // below from wrapping to UINT32_MAX.
    if (HRLN_IS_SUCCESS(hr) && (pvElements == nullptr || unCount == 0)) {
        hr = OMU_BAD_STATE;
    }
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_FILE, hr, "Fetching matrix information failed");
    }
    void* pvCopy = nullptr;
    // The elements are copied as a single range whatever the dimensions: a 2 by 3 matrix has 6
    // elements and is copied with bounds 0 to 5.
    hr = CopyElements(unType, unSize, pvElements, 0, unCount - 1, &pvCopy);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    HRLN_OMU_ARRAY dstTop = {};
    hr = HRLN_OMUTILS_InitMatrix(pvCopy, unSize, unType, unDims, aunDims, &dstTop);
    if (HRLN_IS_ERROR(hr)) {
        // Without its level records nothing refers to the copied elements, so they are released
        // here, with the same type, size and bounds they were copied with.
        ReleaseElements(unType, unSize, &pvCopy, 0, unCount - 1);
        return hr;
    }
    *a_ppDst = dstTop.RawArray;
    // Reports the size of the first-level records alone: bounds 0 to 2 give three array records,
    // without deeper levels or elements. The pointer may be null.
    if (a_punBufferSize != nullptr) {
        *a_punBufferSize = static_cast<uint32_t>(CountOf(a_unLower, a_unUpper) * sizeof(HRLN_OMU_ARRAY));
    }
    return OMU_OK;
}

HRESULT32 HRLN_OMU_BIT_MatrixCleanup(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    if (*a_pBuffer == nullptr) {
        return OMU_OK;
    }
    // The bounds must be those of the first level as they were at init; the way to the elements is
    // found through them.
    const HRLN_OMU_ARRAY top = MatrixTop(*a_pBuffer, a_unLower, a_unUpper);
    void* pvElements = nullptr;
    uint32_t unCount = 0, unType = 0, unSize = 0;
    HRESULT32 hr = HRLN_OMUTILS_GetMatrixData(&top, &pvElements, &unCount, &unType, &unSize, nullptr, nullptr);
    // The elements are released first, because their address is read through the level records
    // that the next step frees. A type that is still HRLN_VT_ARRAY means no plain elements were
    // reached, and nothing is released as such.
    if (HRLN_IS_SUCCESS(hr) && pvElements != nullptr && unType != HRLN_VT_ARRAY) {
        hr = ReleaseElements(unType, unSize, &pvElements, 0, unCount - 1);
    }
    // Runs even when the lookup failed, whose status is still the answer. Only the element block
    // and this one are freed, so all level records have to lie in this block.
    OMU_Free(*a_pBuffer);
    *a_pBuffer = nullptr;
    return hr;
}

// ---- cleanups -----------------------------------------------------------------------------

// ---- cleanups -----------------------------------------------------------------------------

HRESULT32 HRLN_OMU_BIT_StringCleanup(void** a_pBuffer)
{
    // Meant for words that hold an address. A short string that HRLN_OMU_BIT_StringInit stored
    // inline must not come here, since its characters would be freed as a pointer.
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    OMU_Free(*a_pBuffer);
    *a_pBuffer = nullptr;
    return OMU_OK;
}

HRESULT32 HRLN_OMU_BIT_BinaryStringCleanup(void** a_pBuffer)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    // OMU_StrFree clears the word itself, also when it was null.
    OMU_StrFree(reinterpret_cast<MSTR**>(a_pBuffer));
    return OMU_OK;
}

HRESULT32 HRLN_OMU_BIT_StreamCleanup(void** a_pBuffer)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    // The word keeps its address on purpose: the caller needs it to free the record, as
    // ReleaseElements does right after the cleanup.
    if (*a_pBuffer != nullptr) {
        OMU_StreamFree(static_cast<STRM*>(*a_pBuffer));
    }
    return OMU_OK;  // the record itself goes with the value's block
}

HRESULT32 HRLN_OMU_BIT_ValueCleanup(void** a_pBuffer)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    if (*a_pBuffer != nullptr) {
        HRLN_OMUTILS_CleanupValue(static_cast<HRLN_OMU_VALUE*>(*a_pBuffer));
    }
    return OMU_OK;  // the record itself goes with the value's block
}

HRESULT32 HRLN_OMU_BIT_ObjectCleanup(void** a_pBuffer)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    HRLN_OMU_OBJECT* pObject = static_cast<HRLN_OMU_OBJECT*>(*a_pBuffer);
    // unShares counts the holders beyond the first. With a count of 1, the first cleanup lowers it
    // to 0 and clears its word, and the second one releases the object. Clearing the word keeps
    // the caller from freeing an object still in use.
    if (pObject != nullptr && pObject->unShares > 0) {
        // Another value still holds the object.
        --pObject->unShares;
        *a_pBuffer = nullptr;
        return OMU_OK;
    }
    // fpRelease disposes of the object, so the word is cleared even when it reports an error. An
    // object without it keeps its word set, and its memory is left for the caller to free.
    if (pObject != nullptr && pObject->fpRelease != nullptr) {
        const HRESULT32 hr = pObject->fpRelease(pObject);
        *a_pBuffer = nullptr;
        return HRLN_RETAG(hr, MODULE_OM);
    }
    return OMU_OK;
}

namespace {

// The identifier and the bytes of an extension object record.
void ReleaseExtensionObject(HRLN_OMU_EXTENSION_OBJECT* a_pEO)
{
    HRLN_OMU_ID_ClearIdentifier(&a_pEO->idType);
    // Mirrors the copy, which allocates bytes only for a length other than 0. The fields are reset
    // because array elements remain in their block after this call.
    if (a_pEO->unLength != 0) {
        OMU_Free(a_pEO->pbyValue);
    }
    a_pEO->pbyValue = nullptr;
    a_pEO->unLength = 0;
}

}  // namespace

HRESULT32 HRLN_OMU_BIT_ExtensionObjectCleanup(void** a_pBuffer)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    if (*a_pBuffer != nullptr) {
        ReleaseExtensionObject(static_cast<HRLN_OMU_EXTENSION_OBJECT*>(*a_pBuffer));
        // This cleanup frees the record as well, unlike those of stream and value. With the word
        // cleared, a caller that frees the slot afterwards passes null.
        OMU_Free(*a_pBuffer);
    }
    *a_pBuffer = nullptr;
    return OMU_OK;
}

HRESULT32 HRLN_OMU_BIT_StringACleanup(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    // Each slot is a pointer of its own, so the single-string cleanup fits unchanged; ReleaseEach
    // then frees the block of pointers.
    return ReleaseEach(a_pBuffer, a_unLower, a_unUpper, sizeof(char*), HRLN_OMU_BIT_StringCleanup);
}

HRESULT32 HRLN_OMU_BIT_BinaryStringACleanup(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    // The strings go back through the String service, while the pointer block is a plain block and
    // goes back through OMU_Free.
    return ReleaseEach(a_pBuffer, a_unLower, a_unUpper, sizeof(MSTR*), HRLN_OMU_BIT_BinaryStringCleanup);
}

HRESULT32 HRLN_OMU_BIT_ValueACleanup(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    // The values are part of the block, so only their content is cleaned up here and no record is
    // freed singly.
    return ReleaseEach(a_pBuffer, a_unLower, a_unUpper, sizeof(HRLN_OMU_VALUE), [](void** a_ppSlot) {
        HRLN_OMUTILS_CleanupValue(reinterpret_cast<HRLN_OMU_VALUE*>(a_ppSlot));
    });
}

HRESULT32 HRLN_OMU_BIT_ExtensionObjectACleanup(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pBuffer);
    // HRLN_OMU_BIT_ExtensionObjectCleanup would not do here: it takes the slot for a pointer and
    // frees what it points to, whereas these records are part of the block.
    return ReleaseEach(a_pBuffer, a_unLower, a_unUpper, sizeof(HRLN_OMU_EXTENSION_OBJECT), [](void** a_ppSlot) {
        ReleaseExtensionObject(reinterpret_cast<HRLN_OMU_EXTENSION_OBJECT*>(a_ppSlot));
    });
}

// ---- compares -----------------------------------------------------------------------------
// ---- compares -----------------------------------------------------------------------------

uint32_t HRLN_OMU_BIT_StringCompare(const void* a_pOne, const void* a_pTwo, uint32_t /*a_unLength*/)
{
    // Compares answer 1 for equal and 0 for different, the reverse of strcmp. A null on either
    // side counts as different, even if both are null.
    HRLN_GUARD_PTR_RET(MODULE_OM, a_pOne, 0);
    HRLN_GUARD_PTR_RET(MODULE_OM, a_pTwo, 0);
    return std::strcmp(static_cast<const char*>(a_pOne), static_cast<const char*>(a_pTwo)) == 0 ? 1 : 0;
}

uint32_t HRLN_OMU_BIT_BinaryStringCompare(const void* a_pOne, const void* a_pTwo, uint32_t /*a_unLength*/)
{
    // Two null strings are equal here, in contrast to HRLN_OMU_BIT_StringCompare.
    if (a_pOne == a_pTwo) {
        return 1;
    }
    if (a_pOne == nullptr || a_pTwo == nullptr) {
        return 0;
    }
    return OMU_StrEqual(static_cast<const MSTR*>(a_pOne), static_cast<const MSTR*>(a_pTwo));
}

uint32_t HRLN_OMU_BIT_StringArrayCompare(const void* a_pOne, const void* a_pTwo, uint32_t /*a_unDataType*/,
                                         uint32_t /*a_unElementSize*/, uint32_t a_unLower, uint32_t a_unUpper)
{
    const char* const* astrOne = static_cast<const char* const*>(a_pOne);
    const char* const* astrTwo = static_cast<const char* const*>(a_pTwo);
    // One pair of bounds serves both arrays; HRLN_OMU_BIT_ArrayCompare has checked that they
    // agree.
    const uint32_t unCount = CountOf(a_unLower, a_unUpper);
    for (uint32_t i = 0; i < unCount; ++i) {
        // Two slots that are both null make the arrays different, following the rule of the
        // single-string compare.
        if (!HRLN_OMU_BIT_StringCompare(astrOne[i], astrTwo[i], 0)) {
            return 0;
        }
    }
    return 1;
}

uint32_t HRLN_OMU_BIT_ArrayCompare(const void* a_pOne, const void* a_pTwo, uint32_t /*a_unLength*/)
{
    if (a_pOne == a_pTwo) {
        return 1;
    }
    if (a_pOne == nullptr || a_pTwo == nullptr) {
        return 0;
    }
    const HRLN_OMU_ARRAY* pOne = static_cast<const HRLN_OMU_ARRAY*>(a_pOne);
    const HRLN_OMU_ARRAY* pTwo = static_cast<const HRLN_OMU_ARRAY*>(a_pTwo);
    // Two records over the same block, or both without one, are equal at once; bounds and type are
    // not looked at.
    if (pOne->RawArray == pTwo->RawArray) {
        return 1;
    }
    // The bounds themselves must match, not just the count: 0 to 2 and 1 to 3 both hold three
    // elements, yet the arrays differ. The later steps rely on this and use the bounds, size and
    // type of the first array for both.
    if (pOne->RawArray == nullptr || pTwo->RawArray == nullptr || pOne->unLowerBound != pTwo->unLowerBound ||
        pOne->unUpperBound != pTwo->unUpperBound || pOne->unElementSize != pTwo->unElementSize ||
        pOne->unDataType != pTwo->unDataType) {
        return 0;
    }
    const HRLN_OMU_TYPE_OPS* pOps = OMU_TypeOps(pOne->unDataType);
    // A type's own array compare has priority because it knows the layout of its slots.
    if (pOps != nullptr && pOps->fpArrayCompare != nullptr) {
        return pOps->fpArrayCompare(pOne->RawArray, pTwo->RawArray, pOne->unDataType, pOne->unElementSize,
                                    pOne->unLowerBound, pOne->unUpperBound);
    }
    const uint32_t unCount = CountOf(pOne->unLowerBound, pOne->unUpperBound);
    for (uint32_t i = 0; i < unCount; ++i) {
        void* const* ppOne = SlotOf(pOne->RawArray, i, pOne->unElementSize);
        void* const* ppTwo = SlotOf(pTwo->RawArray, i, pOne->unElementSize);
        uint32_t bEqual = 0;
        // Types without a compare are judged by the bytes in their slots, padding included.
        if (pOps == nullptr || pOps->fpCompare == nullptr) {
            bEqual = std::memcmp(ppOne, ppTwo, pOne->unElementSize) == 0 ? 1 : 0;
        } else if (pOne->unDataType == HRLN_VT_ARRAY) {
            bEqual = pOps->fpCompare(ppOne, ppTwo, pOne->unElementSize);  // the slot is the record itself
        } else {
            bEqual = pOps->fpCompare(*ppOne, *ppTwo, pOne->unElementSize);  // the slot holds a reference
        }
        // The first difference settles the answer; arrays with a count of 0 skip the loop and are
        // equal.
        if (!bEqual) {
            return 0;
        }
    }
    return 1;
}
