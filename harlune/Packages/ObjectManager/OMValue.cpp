// Generic operations on value records, array records and matrices.
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"

#include <cstdarg>
#include <cstring>

namespace {

// The state that the cleanup, detach and failure paths here leave a record in. It has the inline
// flag but not the has-value flag, so HRLN_OMUTILS_HasValue answers 0 and
// HRLN_OMUTILS_CleanupValue finds no block to release.
constexpr HRLN_OMU_VALUE EMPTY_VALUE = {nullptr, 0, HRLN_VT_EMPTY, HRLN_OMU_FLAG_INLINE};

bool IsInline(const HRLN_OMU_VALUE* a_pValue)
{
    return (a_pValue->unFlags & HRLN_OMU_FLAG_INLINE) != 0;
}

// Raw data of a value that is known to hold one.
void* RawOf(const HRLN_OMU_VALUE* a_pValue)
{
    // An inline value keeps its bytes in the record itself, starting at the record's own address.
    // Such a pointer is good only while that record stays in place and is not overwritten; copying
    // the record gives the copy its own bytes at another address.
    return IsInline(a_pValue) ? const_cast<HRLN_OMU_VALUE*>(a_pValue) : a_pValue->pData;
}

// Releases an owned block of a type the way a value holding it would: what
// the type's cleanup releases, then the block (the cleanup may have freed it).
HRESULT32 ReleaseOwnedBlock(uint32_t a_unDataType, void* a_pBlock)
{
    HRESULT32 hr = OMU_OK;
    const HRLN_OMU_TYPE_OPS* pOps = OMU_TypeOps(a_unDataType);
    if (pOps != nullptr && pOps->fpCleanup != nullptr) {
        // The cleanup gets the address of this function's own parameter. If it changes the
        // pointer, OMU_Free below sees the change, but the caller's pointer stays as it was and
        // has to be reset by the caller.
        hr = HRLN_RETAG(pOps->fpCleanup(&a_pBlock), MODULE_OM);
    }
    OMU_Free(a_pBlock);
    // The block is freed even when the type's cleanup failed; the status tells about the cleanup
    // alone.
    return hr;
}

// Number of elements of an array record (bounds are 32-bit on the wire, so
// an upper bound of 0xFFFFFFFF over lower bound 0 is an empty array).
uint32_t CountOf(const HRLN_OMU_ARRAY* a_pArray)
{
    // Both bounds are inclusive: bounds 2 and 5 give 5 + 1 - 2 = 4 elements, and equal bounds give
    // one.
    return a_pArray->unUpperBound + 1u - a_pArray->unLowerBound;
}

}  // namespace

// Overwrites the record without looking at it, so it suits memory with undefined contents. A
// record that owns a block must go through HRLN_OMUTILS_CleanupValue instead, or the block is
// lost.
HRESULT32 HRLN_OMUTILS_InitEmptyValue(HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    *a_pValue = EMPTY_VALUE;
    return OMU_OK;
}

// The new record is all zero bits, so unlike EMPTY_VALUE it lacks the inline flag. It has neither
// a value nor an owned block, and can go straight to HRLN_OMUTILS_SetValue. The caller releases it
// with HRLN_OMUTILS_DeleteValue.
HRESULT32 HRLN_OMUTILS_CreateValue(HRLN_OMU_VALUE** a_ppValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppValue);
    *a_ppValue = nullptr;
    HRLN_OMU_VALUE* pVal = static_cast<HRLN_OMU_VALUE*>(OMU_AllocZeroed(sizeof(HRLN_OMU_VALUE)));
    if (pVal == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "pVal");
    }
    *a_ppValue = pVal;
    return OMU_OK;
}

// Releases what the record owns and leaves it as EMPTY_VALUE on each path past the null check,
// also when the type's cleanup reports an error. A second call on the same record therefore frees
// nothing.
HRESULT32 HRLN_OMUTILS_CleanupValue(HRLN_OMU_VALUE* a_pValueToClear)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValueToClear);
    // A reference shares its data with another record that is responsible for it, so the link is
    // dropped and nothing is freed. OMU_IGNORED lets the caller tell this case from a real
    // release.
    if (a_pValueToClear->unFlags & HRLN_OMU_FLAG_REFERENCE) {
        *a_pValueToClear = EMPTY_VALUE;
        return OMU_IGNORED;
    }
    HRESULT32 hr = OMU_OK;
    // Owned and inline can be set together, as HRLN_OMUTILS_InitValue does for a short copied
    // value. Then pData holds bytes of the value and not an address, so a block is freed only if
    // owned is set and inline is not.
    const bool bOwnedBlock = (a_pValueToClear->unFlags & (HRLN_OMU_FLAG_OWNED | HRLN_OMU_FLAG_INLINE)) == HRLN_OMU_FLAG_OWNED;
    if (bOwnedBlock && a_pValueToClear->pData != nullptr) {
        hr = ReleaseOwnedBlock(a_pValueToClear->unDataType, a_pValueToClear->pData);
    }
    *a_pValueToClear = EMPTY_VALUE;
    return hr;
}

// Cleans up the value, frees the record and clears the caller's pointer. If the cleanup fails, the
// record is not freed and the pointer is kept; the record is already empty by then, so a repeated
// call has just the record left to free.
HRESULT32 HRLN_OMUTILS_DeleteValue(HRLN_OMU_VALUE** a_ppValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppValue);
    HRLN_GUARD_PTR(MODULE_OM, *a_ppValue);
    const HRESULT32 hr = HRLN_OMUTILS_CleanupValue(*a_ppValue);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_FAIL(HRLN_LVL_WARNING, hr, " Failed: Value cleanup failed\n");
    }
    OMU_Free(*a_ppValue);
    *a_ppValue = nullptr;
    return OMU_OK;
}

// Fills a record through the init callback of its type. Copy or take-over makes the record the
// owner of the data; with neither it borrows the caller's block, which must then outlive it. The
// old contents are overwritten and not released, which is why HRLN_OMUTILS_SetValue cleans up
// first.
HRESULT32 HRLN_OMUTILS_InitValue(HRLN_OMU_VALUE* a_pValue, const void* a_pvRawData, uint32_t a_unRawLength,
                                 uint32_t a_unDataType, uint32_t a_bCopy, uint32_t a_bTakeOver)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    *a_pValue = EMPTY_VALUE;
    // Null data is a valid value: the record gets type, length and the has-value flag with a null
    // pointer. This comes before the type lookup, so it also works for types without callbacks,
    // such as the HRLN_VT_END terminator of string arrays.
    if (a_pvRawData == nullptr) {
        *a_pValue = HRLN_OMU_VALUE{nullptr, a_unRawLength, a_unDataType, HRLN_OMU_FLAG_HASVALUE};
        return OMU_OK;
    }
    const HRLN_OMU_TYPE_OPS* pOps = OMU_TypeOps(a_unDataType);
    if (pOps == nullptr || pOps->fpInit == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, OMU_NOT_IMPLEMENTED, "fpInitValue was HRLN_NULL No InitValue callback found!\n");
    }
    void* pSrc = const_cast<void*>(a_pvRawData);
    uint32_t unLength = a_unRawLength;
    // A first proposal based on the length given. The callback receives it by address and may
    // change it, and the flags below follow what it leaves there.
    uint32_t bInline = a_unRawLength <= HRLN_OMU_INLINE_MAX ? 1 : 0;
    a_pValue->pData = nullptr;
    // The callback gets the address of pData, the first field, which is also where inline bytes
    // start. The length goes in by address too, since a caller may pass HRLN_LEN_NUL_TERMINATED in
    // place of a real length; the record stores what comes back.
    const HRESULT32 hr = pOps->fpInit(&a_pValue->pData, pSrc, &unLength, a_unDataType, a_bCopy, a_bTakeOver, &bInline);
    if (HRLN_IS_ERROR(hr)) {
        // HRLN_BAILOUT reports and carries on, while HRLN_FAIL leaves the function. The record can
        // therefore still be reset before the return.
        HRLN_BAILOUT(HRLN_LVL_PARAM, hr, " Failed: fpInitValue reports an error\n");
        // An init that failed halfway leaves nothing we own in the record.
        *a_pValue = EMPTY_VALUE;
        return hr;
    }
    a_pValue->unDataType = a_unDataType;
    a_pValue->unLength = unLength;
    // Owned follows the caller's arguments and inline follows the callback. A short value copied
    // inline gets has-value, inline and owned; a long borrowed one gets has-value alone, so
    // cleanup leaves its block in place.
    a_pValue->unFlags = HRLN_OMU_FLAG_HASVALUE | (bInline ? uint32_t{HRLN_OMU_FLAG_INLINE} : 0u) |
                        ((a_bCopy || a_bTakeOver) ? uint32_t{HRLN_OMU_FLAG_OWNED} : 0u);
    // With both set, the record holds a copy and the source block has no owner left, so it is
    // released here. The error returns above come earlier, so this release does not take place
    // after a failed init.
    if (a_bCopy && a_bTakeOver) {
        // The caller's block went over with all it holds, like a kept one.
        ReleaseOwnedBlock(a_unDataType, pSrc);
    }
    return OMU_OK;
}

// Replaces the contents of an initialized record. The old value is released before the new data is
// read, so a_pvRawData must not point into the value being replaced. The status of that cleanup is
// dropped, and a failed init leaves the record empty.
HRESULT32 HRLN_OMUTILS_SetValue(HRLN_OMU_VALUE* a_pValue, const void* a_pvRawData, uint32_t a_unRawLength,
                                uint32_t a_unDataType, uint32_t a_bCopy, uint32_t a_bTakeOver)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    HRLN_OMUTILS_CleanupValue(a_pValue);
    return HRLN_OMUTILS_InitValue(a_pValue, a_pvRawData, a_unRawLength, a_unDataType, a_bCopy, a_bTakeOver);
}

// Makes an independent copy: the output owns its data even if the input was a reference or
// borrowed its block. The output must be initialized, as its old value is released first. If the
// copy fails, the output is left empty.
HRESULT32 HRLN_OMUTILS_CopyValue(const HRLN_OMU_VALUE* a_pInValue, HRLN_OMU_VALUE* a_pOutValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pInValue);
    HRLN_GUARD_PTR(MODULE_OM, a_pOutValue);
    OMU_REFUSE_IF(a_pInValue == a_pOutValue, "a_pInValue == a_pOutValue", HRLN_LVL_WARNING, OMU_NULL_PARAM,
                  "INPUT and OUTPUT must not be the same pointer!");
    // A source without a value empties the output. If the output had a value, the caller gets the
    // status of its cleanup, which is OMU_IGNORED when that value was a reference.
    if (!(a_pInValue->unFlags & HRLN_OMU_FLAG_HASVALUE)) {
        if (a_pOutValue->unFlags & HRLN_OMU_FLAG_HASVALUE) {
            return HRLN_OMUTILS_CleanupValue(a_pOutValue);
        }
        *a_pOutValue = EMPTY_VALUE;
        return OMU_OK;
    }
    const HRLN_OMU_VALUE in = *a_pInValue;  // the raw data of an inline value is its record
    HRLN_OMUTILS_CleanupValue(a_pOutValue);
    const HRESULT32 hr = HRLN_OMUTILS_InitValue(a_pOutValue, RawOf(&in), in.unLength, in.unDataType, 1, 0);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, hr, " Failed: Setting out value failed\n");
    }
    return hr;
}

// Copies the record but not the data behind it. The output's old contents are overwritten without
// release, so it should be empty on entry. Apart from owned objects, the clone is a reference:
// cleaning it frees nothing, and a block it points to must outlive it.
HRESULT32 HRLN_OMUTILS_CloneValue(const HRLN_OMU_VALUE* a_pInValue, HRLN_OMU_VALUE* a_pOutValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pInValue);
    HRLN_GUARD_PTR(MODULE_OM, a_pOutValue);
    *a_pOutValue = *a_pInValue;
    // An object qualifies only if this record owns it as a separate block. Inline, borrowed and
    // reference records have no share of their own to double, so they take the reference path
    // below.
    const bool bOwnedObject = a_pInValue->unDataType == HRLN_VT_OBJECT && a_pInValue->pData != nullptr &&
                              (a_pInValue->unFlags & (HRLN_OMU_FLAG_OWNED | HRLN_OMU_FLAG_INLINE | HRLN_OMU_FLAG_REFERENCE)) ==
                                  HRLN_OMU_FLAG_OWNED;
    if (bOwnedObject) {
        // A second owner of the same object (see HRLN_OMU_OBJECT).
        ++static_cast<HRLN_OMU_OBJECT*>(a_pInValue->pData)->unShares;
        return OMU_OK;
    }
    a_pOutValue->unFlags |= HRLN_OMU_FLAG_REFERENCE;
    return OMU_OK;
}

// Moves the value, with its ownership, from input to output and leaves the input empty. A raw
// pointer taken earlier stays good if the value is a separate block, but not if it was inline,
// since those bytes lived in the input record.
HRESULT32 HRLN_OMUTILS_DetachValue(HRLN_OMU_VALUE* a_pInValue, HRLN_OMU_VALUE* a_pOutValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pInValue);
    HRLN_GUARD_PTR(MODULE_OM, a_pOutValue);
    // With the same record on both sides, the cleanup below would destroy the value before it
    // could be moved.
    if (a_pInValue == a_pOutValue) {
        HRLN_FAIL(HRLN_LVL_WARNING, OMU_BAD_STATE, "Detaching with same src and target not supported\n");
    }
    HRLN_OMUTILS_CleanupValue(a_pOutValue);
    *a_pOutValue = *a_pInValue;
    // Just the low four flag bits go over to the new record: flags of 0x15 would arrive as 0x05.
    a_pOutValue->unFlags &= 0x0F;
    *a_pInValue = EMPTY_VALUE;
    return OMU_OK;
}

// Hands out a pointer to the value's own data, not a copy; the caller must not free it. Success
// does not promise a non-null pointer: a value set from null data gives null together with its
// stored length.
HRESULT32 HRLN_OMUTILS_GetRawValue(const HRLN_OMU_VALUE* a_pValue, void** a_ppRawValue, uint32_t* a_punSize)
{
    // The outputs are checked and cleared before the value is, so a null or empty value still
    // leaves the caller with null and size 0.
    HRLN_GUARD_PTR(MODULE_OM, a_ppRawValue);
    HRLN_GUARD_PTR(MODULE_OM, a_punSize);
    *a_ppRawValue = nullptr;
    *a_punSize = 0;
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    if (!(a_pValue->unFlags & HRLN_OMU_FLAG_HASVALUE)) {
        HRLN_FAIL(HRLN_LVL_DEBUG, OMU_BAD_STATE, "HRLN_OMUTILS_IS_VALID_VALUE(a_pValue) was FALSE:\n    Value not valid\n");
    }
    *a_ppRawValue = RawOf(a_pValue);
    *a_punSize = a_pValue->unLength;
    return OMU_OK;
}

HRESULT32 HRLN_OMUTILS_GetRawValueEx(const HRLN_OMU_VALUE* a_pValue, void** a_ppRawValue, uint32_t* a_punSize,
                                     uint32_t* a_punDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_punDataType);
    // On failure a_pValue may be null, so its type is read only after success; otherwise the
    // caller gets HRLN_VT_ILLEGAL.
    const HRESULT32 hr = HRLN_OMUTILS_GetRawValue(a_pValue, a_ppRawValue, a_punSize);
    *a_punDataType = HRLN_IS_ERROR(hr) ? HRLN_VT_ILLEGAL : a_pValue->unDataType;
    return hr;
}

// The record itself is passed to the conversion, so it is no read-only access, and raw pointers
// taken before the call should be fetched again. If the conversion fails, both outputs keep what
// they held before.
HRESULT32 HRLN_OMUTILS_GetRawValueAs(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType, void** a_ppRawValue,
                                     uint32_t* a_punSize)
{
    const HRESULT32 hr = HRLN_OMUTILS_ConvertValue(a_pValue, a_unDataType);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    return HRLN_OMUTILS_GetRawValue(a_pValue, a_ppRawValue, a_punSize);
}

// Does not ask for a value: an empty record reports its type with success, where
// HRLN_OMUTILS_GetRawValueEx fails.
HRESULT32 HRLN_OMUTILS_GetDataType(const HRLN_OMU_VALUE* a_pValue, uint32_t* a_punDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    HRLN_GUARD_PTR(MODULE_OM, a_punDataType);
    *a_punDataType = a_pValue->unDataType;
    return OMU_OK;
}

uint32_t HRLN_OMUTILS_HasValue(const HRLN_OMU_VALUE* a_pValue)
{
    return a_pValue != nullptr && (a_pValue->unFlags & HRLN_OMU_FLAG_HASVALUE) ? 1 : 0;
}

uint32_t HRLN_OMUTILS_IsZeroFloat(const HRLN_OMU_VALUE* a_pValue)
{
    if (a_pValue == nullptr) {
        return 0;
    }
    // Tested ahead of type and length, so a record without raw data counts as zero whatever its
    // type. A non-null one must be R4 with 4 bytes or R8 with 8 bytes to get as far as the byte
    // comparison.
    if (a_pValue->pData == nullptr) {
        return 1;
    }
    // Only the bytes of the value count: -0.0 has its sign bit set.
    static constexpr uint8_t ZEROS[8] = {};
    if (a_pValue->unDataType == HRLN_VT_R4 && a_pValue->unLength == 4) {
        return std::memcmp(RawOf(a_pValue), ZEROS, 4) == 0 ? 1 : 0;
    }
    if (a_pValue->unDataType == HRLN_VT_R8 && a_pValue->unLength == 8) {
        return std::memcmp(RawOf(a_pValue), ZEROS, 8) == 0 ? 1 : 0;
    }
    return 0;
}

// Answers 1 for equal and 0 for different. Type, length and storage form must match before the
// data is compared, by the type's callback if there is one and byte by byte if not. Two null
// pointers are equal; one null pointer is not equal to a record.
uint32_t HRLN_OMUTILS_CompareValue(const HRLN_OMU_VALUE* a_pOne, const HRLN_OMU_VALUE* a_pTwo)
{
    if (a_pOne == a_pTwo) {
        return 1;
    }
    if (a_pOne == nullptr || a_pTwo == nullptr) {
        return 0;
    }
    // Owned and reference are left out, so a clone can equal its source. Inline is included: the
    // same bytes held inline in one record and in a block in the other compare as different.
    constexpr uint32_t SHAPE = HRLN_OMU_FLAG_INLINE | HRLN_OMU_FLAG_HASVALUE;
    if ((a_pOne->unFlags & SHAPE) != (a_pTwo->unFlags & SHAPE) || a_pOne->unDataType != a_pTwo->unDataType ||
        a_pOne->unLength != a_pTwo->unLength) {
        return 0;
    }
    // Records without a value give null here, so a type's compare callback has to cope with null
    // on either side.
    const void* pOne = (a_pOne->unFlags & HRLN_OMU_FLAG_HASVALUE) ? RawOf(a_pOne) : nullptr;
    const void* pTwo = (a_pTwo->unFlags & HRLN_OMU_FLAG_HASVALUE) ? RawOf(a_pTwo) : nullptr;
    const HRLN_OMU_TYPE_OPS* pOps = OMU_TypeOps(a_pOne->unDataType);
    if (pOps != nullptr && pOps->fpCompare != nullptr) {
        return pOps->fpCompare(pOne, pTwo, a_pOne->unLength);
    }
    if (pOne == pTwo) {
        return 1;
    }
    if (pOne == nullptr || pTwo == nullptr) {
        return 0;
    }
    return std::memcmp(pOne, pTwo, a_pOne->unLength) == 0 ? 1 : 0;
}

// Builds an array of copied strings from a_unCount arguments of type const char*, closed by one
// extra record of type HRLN_VT_END. A null argument becomes a string value without data, and a
// count of 0 gives an array with just the terminator.
HRESULT32 HRLN_OMUTILS_CreateStringValues(HRLN_OMU_VALUE** a_ppValues, uint32_t a_unCount, ...)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppValues);
    *a_ppValues = nullptr;
    // The count is widened before 1 is added, so the addition is done in size_t and not in 32
    // bits.
    HRLN_OMU_VALUE* pValueArray =
        static_cast<HRLN_OMU_VALUE*>(OMU_AllocZeroed((static_cast<size_t>(a_unCount) + 1) * sizeof(HRLN_OMU_VALUE)));
    if (pValueArray == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "pValueArray");
    }
    va_list args;
    va_start(args, a_unCount);
    HRESULT32 hr = OMU_OK;
    uint32_t unMade = 0;
    for (; unMade < a_unCount; ++unMade) {
        const char* str = va_arg(args, const char*);
        hr = HRLN_OMUTILS_InitValue(&pValueArray[unMade], str, HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0);
        if (HRLN_IS_ERROR(hr)) {
            break;
        }
    }
    va_end(args);
    // unMade is the index after the last good string, on success and on failure alike. If the
    // third string fails, the terminator goes to index 2 over the emptied record, and
    // HRLN_OMUTILS_FreeStringValues cleans indexes 0 and 1.
    HRLN_OMUTILS_InitValue(&pValueArray[unMade], nullptr, 0, HRLN_VT_END, 0, 0);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_OMUTILS_FreeStringValues(pValueArray);
        return hr;
    }
    *a_ppValues = pValueArray;
    return OMU_OK;
}

// Takes no count: the walk ends at the HRLN_VT_END record, so the array must have one and its type
// must not be overwritten. The records are one block, which is freed once after their contents.
HRESULT32 HRLN_OMUTILS_FreeStringValues(HRLN_OMU_VALUE* a_pValues)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValues);
    for (HRLN_OMU_VALUE* p = a_pValues; p->unDataType != HRLN_VT_END; ++p) {
        HRLN_OMUTILS_CleanupValue(p);
    }
    OMU_Free(a_pValues);
    return OMU_OK;
}

// ---- arrays ----------------------------------------------------------------------------

HRESULT32 HRLN_OMUTILS_InitArray(HRLN_OMU_ARRAY* a_pArray, void* a_pvRawArray, uint32_t a_unLower, uint32_t a_unUpper,
                                 uint32_t a_unElementSize, uint32_t a_unDataType)
{
    // Describes the caller's element block without copying it; the array record does not own it.
    // The record is written after the checks, so a refused call leaves it unchanged.
    HRLN_GUARD_PTR(MODULE_OMVALUE, a_pArray);
    HRLN_GUARD_SCALAR(MODULE_OMVALUE, a_unElementSize);
    constexpr HRESULT32 BAD = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_OMVALUE);
    // Upper 0xFFFFFFFF over lower 0 passes and wraps to the empty array.
    if (a_unUpper < a_unLower) {
        // The format uses %zu, so the 32-bit bounds are widened to size_t to match it in the
        // variable argument list.
        HRLN_FAIL(HRLN_LVL_PARAM, BAD, "Upper Bound (%zu) is smaller than Lower Bound (%zu)!\n",
                  static_cast<size_t>(a_unUpper), static_cast<size_t>(a_unLower));
    }
    if (a_unDataType < 1 || a_unDataType > 32768) {
        HRLN_FAIL(HRLN_LVL_PARAM, BAD, "Strange Data Type: 0x%zx\n", static_cast<size_t>(a_unDataType));
    }
    *a_pArray = HRLN_OMU_ARRAY{a_pvRawArray, a_unLower, a_unUpper, a_unElementSize, a_unDataType};
    return HRLN_RESULT(ST_OK, MODULE_OMVALUE);
}

// Either output may be null if it isn't wanted. An empty array reports lower 0 and upper
// 0xFFFFFFFF, so callers should work out upper + 1 - lower in 32 bits and not loop up to the upper
// bound.
HRESULT32 HRLN_OMUTILS_GetArrayBounds(const HRLN_OMU_ARRAY* a_pArray, uint32_t* a_punLower, uint32_t* a_punUpper)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pArray);
    if (a_punLower != nullptr) {
        *a_punLower = a_pArray->unLowerBound;
    }
    if (a_punUpper != nullptr) {
        *a_punUpper = a_pArray->unUpperBound;
    }
    return OMU_OK;
}

HRESULT32 HRLN_OMUTILS_GetArrayDataType(const HRLN_OMU_ARRAY* a_pArray, uint32_t* a_punDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pArray);
    if (a_punDataType != nullptr) {
        *a_punDataType = a_pArray->unDataType;
    }
    return OMU_OK;
}

HRESULT32 HRLN_OMUTILS_GetArrayElementSize(const HRLN_OMU_ARRAY* a_pArray, uint32_t* a_punSize)
{
    HRLN_GUARD_PTR(MODULE_OM, a_punSize);
    *a_punSize = 0;
    HRLN_GUARD_PTR(MODULE_OM, a_pArray);
    *a_punSize = a_pArray->unElementSize;
    return OMU_OK;
}

// Returns the block the record points to, still owned by whoever supplied it. For an outer matrix
// level it holds the child array records, not elements.
HRESULT32 HRLN_OMUTILS_GetRawArray(const HRLN_OMU_ARRAY* a_pArray, void** a_ppRawValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pArray);
    HRLN_GUARD_PTR(MODULE_OM, a_ppRawValue);
    *a_ppRawValue = a_pArray->RawArray;
    return OMU_OK;
}

// ---- matrices ----------------------------------------------------------------------------

namespace {

// Fills a_pCurrent for the dimensions a_aiDims[0 .. a_unDims-1], taking container
// records from *a_ppNextContainer and elements from *a_ppNextElement.
void HRLN_OMUTILS_InitMatrixLevel(HRLN_OMU_ARRAY* a_pCurrent, const uint32_t* a_aiDims, uint32_t a_unDims,
                                  HRLN_OMU_ARRAY** a_ppNextContainer, uint8_t** a_ppNextElement,
                                  uint32_t a_unElementSize, uint32_t a_unDataType)
{
    const uint32_t unCount = a_aiDims[0];
    // The innermost level takes the next run of elements and moves the shared cursor on, so rows
    // lie one after another. With 4 elements of 4 bytes, row k starts at byte 16 * k.
    if (a_unDims == 1) {
        *a_pCurrent = HRLN_OMU_ARRAY{*a_ppNextElement, 0, unCount - 1, a_unElementSize, a_unDataType};
        *a_ppNextElement += static_cast<size_t>(unCount) * a_unElementSize;
        return;
    }
    // All siblings are reserved before the first of them is filled, because the levels below draw
    // from the same cursor. For dimensions 2, 3, 4 the top takes records 0 and 1, child 0 takes 2
    // to 4 and child 1 takes 5 to 7. A count of 0 stores upper bound 0xFFFFFFFF, the empty array.
    HRLN_OMU_ARRAY* pChildren = *a_ppNextContainer;
    *a_ppNextContainer += unCount;
    *a_pCurrent = HRLN_OMU_ARRAY{pChildren, 0, unCount - 1, sizeof(HRLN_OMU_ARRAY), HRLN_VT_ARRAY};
    for (uint32_t i = 0; i < unCount; ++i) {
        HRLN_OMUTILS_InitMatrixLevel(&pChildren[i], a_aiDims + 1, a_unDims - 1, a_ppNextContainer, a_ppNextElement,
                                     a_unElementSize, a_unDataType);
    }
}

}  // namespace

HRESULT32 HRLN_OMUTILS_InitMatrix(void* a_pvElements, uint32_t a_unElementSize, uint32_t a_unDataType,
                                  uint32_t a_unDimensionCount, const uint32_t* a_aiDimensions, HRLN_OMU_ARRAY* a_pMatrix)
{
    // Lays a tree of array records over one contiguous element block, with the last dimension
    // running fastest. The elements stay the caller's and must cover the product of all
    // dimensions. The container records are one allocation, and the RawArray of a_pMatrix points
    // to its start.
    HRLN_GUARD_PTR(MODULE_OM, a_pMatrix);
    HRLN_GUARD_PTR(MODULE_OM, a_pvElements);
    HRLN_GUARD_PTR(MODULE_OM, a_aiDimensions);
    OMU_REFUSE_IF(a_unDimensionCount < 2, "a_unDimensionCount < 2", HRLN_LVL_FILE, OMU_NULL_PARAM,
                  "Need at least two array dimensions to form a Matrix. Use Array instead!");
    // Containers for every level but the innermost: d0 + d0*d1 + ... fits in the
    // product of (dk + 1), which is what we reserve.
    // A count that does not fit 32 bits is as faulty as one that wraps to zero.
    uint64_t unContainers = 1;
    // Dimensions 2, 3, 4 reserve (2 + 1) * (3 + 1) = 12 records, of which 2 + 6 = 8 are used. The
    // product is at most 32 bits before each step, so multiplying cannot overflow 64 bits. A
    // dimension of 0 adds a factor of 1 and is accepted.
    for (uint32_t k = 0; k + 1 < a_unDimensionCount && unContainers != 0; ++k) {
        unContainers *= static_cast<uint64_t>(a_aiDimensions[k]) + 1;
        if (unContainers > 0xFFFFFFFFu) {
            unContainers = 0;
        }
    }
    OMU_REFUSE_IF(unContainers == 0, "unContainers == 0", HRLN_LVL_FILE, OMU_NULL_PARAM,
                  "Faulty dimension array: produces ZERO size");
    HRLN_OMU_ARRAY* aContainers =
        static_cast<HRLN_OMU_ARRAY*>(OMU_AllocZeroed(static_cast<size_t>(unContainers) * sizeof(HRLN_OMU_ARRAY)));
    if (aContainers == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "aContainers");
    }
    HRLN_OMU_ARRAY* pNextContainer = aContainers;
    uint8_t* pNextElement = static_cast<uint8_t*>(a_pvElements);
    HRLN_OMUTILS_InitMatrixLevel(a_pMatrix, a_aiDimensions, a_unDimensionCount, &pNextContainer, &pNextElement,
                                 a_unElementSize, a_unDataType);
    return OMU_OK;
}

HRESULT32 HRLN_OMUTILS_GetMatrixEntryCount(const HRLN_OMU_ARRAY* a_pMatrix, uint32_t* a_punCount)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pMatrix);
    HRLN_GUARD_PTR(MODULE_OM, a_punCount);
    uint32_t unCount = 1;
    for (const HRLN_OMU_ARRAY* p = a_pMatrix; p != nullptr;) {
        unCount *= CountOf(p);
        // Follows the first child of each level, which is enough because siblings have equal
        // counts: 2 * 3 * 4 = 24. An empty level ends the descent with a product of 0, as it has
        // no first child to read.
        p = (p->unDataType == HRLN_VT_ARRAY && CountOf(p) > 0) ? static_cast<const HRLN_OMU_ARRAY*>(p->RawArray) : nullptr;
    }
    *a_punCount = unCount;
    return OMU_OK;
}

HRESULT32 HRLN_OMUTILS_GetMatrixDimensions(const HRLN_OMU_ARRAY* a_pMatrix, uint32_t* a_punDimLen,
                                           uint32_t* a_aiMatrixDimensions)
{
    // *a_punDimLen is the room in the output on entry and the number of dimensions on success. A 2
    // x 3 x 4 matrix with room for 5 gives 2, 3, 4, 0, 0 and length 3. A level with no elements
    // ends the list, so 2 x 0 x 4 reports 2, 0.
    HRLN_GUARD_PTR(MODULE_OM, a_pMatrix);
    HRLN_GUARD_PTR(MODULE_OM, a_punDimLen);
    HRLN_GUARD_PTR(MODULE_OM, a_aiMatrixDimensions);
    HRLN_GUARD_SCALAR(MODULE_OM, *a_punDimLen);
    std::memset(a_aiMatrixDimensions, 0, *a_punDimLen * sizeof(uint32_t));
    a_aiMatrixDimensions[0] = CountOf(a_pMatrix);
    if (a_pMatrix->unDataType == HRLN_VT_ARRAY && a_aiMatrixDimensions[0] > 0 && a_pMatrix->RawArray != nullptr) {
        // Each level passes on one slot less. When the room runs out before the innermost level,
        // the inner call is refused for length 0; the caller then gets that error, with
        // *a_punDimLen unchanged and the dimensions filled in part.
        uint32_t unInner = *a_punDimLen - 1;
        const HRESULT32 hr = HRLN_OMUTILS_GetMatrixDimensions(static_cast<const HRLN_OMU_ARRAY*>(a_pMatrix->RawArray),
                                                              &unInner, a_aiMatrixDimensions + 1);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
        *a_punDimLen = 1 + unInner;
        return OMU_OK;
    }
    *a_punDimLen = 1;
    return OMU_OK;
}

HRESULT32 HRLN_OMUTILS_GetMatrixData(const HRLN_OMU_ARRAY* a_pMatrix, void** a_ppvElements, uint32_t* a_punCount,
                                     uint32_t* a_punDataType, uint32_t* a_punElementSize, uint32_t* a_punDimLen,
                                     uint32_t* a_aiMatrixDimensions)
{
    // These two outputs are cleared before the guard below rejects the null matrix, so a caller
    // that ignores the status sees no elements and no dimensions.
    if (a_pMatrix == nullptr) {
        if (a_ppvElements != nullptr) {
            *a_ppvElements = nullptr;
        }
        if (a_punDimLen != nullptr) {
            *a_punDimLen = 0;
        }
    }
    HRLN_GUARD_PTR(MODULE_OM, a_pMatrix);
    const HRLN_OMU_ARRAY* pInner = a_pMatrix;
    // Goes down to the first innermost array. In a matrix laid out by HRLN_OMUTILS_InitMatrix its
    // RawArray is the start of the whole element block. If an outer level is empty, the descent
    // stops there, and type and size describe that container level.
    while (pInner->unDataType == HRLN_VT_ARRAY && CountOf(pInner) > 0 && pInner->RawArray != nullptr) {
        pInner = static_cast<const HRLN_OMU_ARRAY*>(pInner->RawArray);
    }
    if (a_ppvElements != nullptr) {
        *a_ppvElements = pInner->RawArray;
    }
    if (a_punDataType != nullptr) {
        *a_punDataType = pInner->unDataType;
    }
    if (a_punElementSize != nullptr) {
        *a_punElementSize = pInner->unElementSize;
    }
    if (a_punCount != nullptr) {
        HRLN_OMUTILS_GetMatrixEntryCount(a_pMatrix, a_punCount);
    }
    // The dimensions need both pointers. With just one of them given, it is left untouched and the
    // call still succeeds.
    if (a_punDimLen != nullptr && a_aiMatrixDimensions != nullptr) {
        return HRLN_OMUTILS_GetMatrixDimensions(a_pMatrix, a_punDimLen, a_aiMatrixDimensions);
    }
    return OMU_OK;
}
