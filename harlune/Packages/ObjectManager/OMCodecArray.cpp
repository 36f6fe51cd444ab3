// Arrays and matrices on the wire. Writer and reader agree on one layout, in
// every type mode:
//
//   lower bound, upper bound, element size (UInt32 each), element type identifier,
//   entry count (UInt32; 0 for an array without elements),
//   for a matrix with entries: dimension count, the dimensions, the innermost
//     element size (UInt32 each) and the innermost element type identifier,
//   then every entry as a value (with its type identifier in mode 0).
//
// The reader trusts none of it: bounds, counts, sizes and types are checked
// against each other and against the element type before anything is stored,
// the element block grows only as entries arrive, and an element whose data
// lies outside its slot (texts, counted strings, values) is stored the way
// such arrays hold it in memory, never as bytes copied over a slot.
#include "harlune/Packages/ObjectManager/OMCodec.h"
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"
#include "harlune/Packages/ObjectManager/OMRegistry.h"

#include <cstring>

namespace {

constexpr uint32_t MATRIX_MAX_DIMENSIONS = 10;
// A slot of a number type may be wider than the number, up to this size.
constexpr uint32_t MAX_DATA_SLOT = 16;
constexpr uint32_t FIRST_BLOCK_SLOTS = 64;

uint8_t* SlotAt(void* a_pBlock, uint32_t a_unIndex, uint32_t a_unSlotSize)
{
    return static_cast<uint8_t*>(a_pBlock) + static_cast<size_t>(a_unIndex) * a_unSlotSize;
}

HRESULT32 Refuse(const char* a_strFunction, const char* a_strWhat)
{
    HRLN_LOG(HRLN_LVL_INFO, MODULE_OM, "\"%s\" BAILED OUT %08X_err: Malformed array: %s\n", a_strFunction,
             static_cast<unsigned>(OMU_MALFORMED), a_strWhat);
    return OMU_MALFORMED;
}

HRESULT32 PutDword(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_unValue, const char* a_strFailure)
{
    const HRESULT32 hr = HRLN_OMU_EncodeDword(a_pCtxt, &a_unValue);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_OM, "\"HRLN_OMU_BIT_ArrayEncode\" BAILED OUT %08X_err:  Failed: %s\n",
                 static_cast<unsigned>(hr), a_strFailure);
    }
    return hr;
}

HRESULT32 GetDword(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_punValue, const char* a_strFailure)
{
    const HRESULT32 hr = HRLN_OMU_DecodeDword(a_pCtxt, a_punValue);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_OM, "\"HRLN_OMU_BIT_ArrayDecode\" BAILED OUT %08X_err:  Failed: %s\n",
                 static_cast<unsigned>(hr), a_strFailure);
    }
    return hr;
}

// ---- writing ----------------------------------------------------------------------------------

// One element as a value over its slot, as the slot holds it.
HRESULT32 EncodeElement(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_unDataType, uint32_t a_unSlotSize, uint8_t* a_pbySlot)
{
    HRLN_OMU_VALUE tmp = {};
    HRESULT32 hr = OMU_OK;
    switch (OMU_TypeLayout(a_unDataType).eForm) {
    case OMU_SLOT_DATA: hr = HRLN_OMUTILS_InitValue(&tmp, a_pbySlot, a_unSlotSize, a_unDataType, 0, 0); break;
    case OMU_SLOT_TEXT: {
        // A missing text goes out as a missing string.
        const char* str = *reinterpret_cast<char**>(a_pbySlot);
        hr = HRLN_OMUTILS_InitValue(&tmp, str, str != nullptr ? HRLN_LEN_NUL_TERMINATED : 0, a_unDataType, 0, 0);
        break;
    }
    case OMU_SLOT_MSTR:
        hr = HRLN_OMUTILS_InitValue(&tmp, *reinterpret_cast<MSTR**>(a_pbySlot), sizeof(HRLN_PT_String), a_unDataType, 0, 0);
        break;
    case OMU_SLOT_VALUE: hr = HRLN_OMUTILS_InitValue(&tmp, a_pbySlot, sizeof(HRLN_OMU_VALUE), HRLN_VT_VALUE, 0, 0); break;
    default:
        HRLN_FAIL(HRLN_LVL_PARAM, OMU_NOT_IMPLEMENTED, "Elements of type %u have no byte form\n",
                     static_cast<unsigned>(a_unDataType));
    }
    if (HRLN_IS_SUCCESS(hr)) {
        hr = HRLN_OMU_EncodeValue(a_pCtxt, &tmp);
    }
    HRLN_OMUTILS_CleanupValue(&tmp);  // it owns nothing
    return hr;
}

HRESULT32 EncodeMatrixShape(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_unDims, const uint32_t* a_aunDims,
                            uint32_t a_unInnerSize, uint32_t a_unInnerType)
{
    HRESULT32 hr = PutDword(a_pCtxt, a_unDims, "Encode matrix dimensions failed");
    for (uint32_t i = 0; i < a_unDims && HRLN_IS_SUCCESS(hr); ++i) {
        hr = PutDword(a_pCtxt, a_aunDims[i], "Encode matrix dimensions failed");
    }
    if (HRLN_IS_SUCCESS(hr)) {
        hr = PutDword(a_pCtxt, a_unInnerSize, "Encode array element size failed");
    }
    return HRLN_IS_SUCCESS(hr) ? OMU_EncodeTypeId(a_pCtxt, a_unInnerType) : hr;
}

// Whether the levels of a matrix really lie over one flat element block, one
// innermost array after the other, as every matrix operation assumes: the
// entries are written from that block.
bool LevelIsRegular(const HRLN_OMU_ARRAY* a_pLevel, const uint32_t* a_aunDims, uint32_t a_unDims, const uint8_t** a_ppbyNext,
                    uint32_t a_unSize, uint32_t a_unType)
{
    if (a_pLevel->unLowerBound != 0 || a_pLevel->unUpperBound + 1u != a_aunDims[0] || a_pLevel->RawArray == nullptr) {
        return false;
    }
    if (a_unDims == 1) {
        if (a_pLevel->unDataType != a_unType || a_pLevel->unElementSize != a_unSize || a_pLevel->RawArray != *a_ppbyNext) {
            return false;
        }
        *a_ppbyNext += static_cast<size_t>(a_aunDims[0]) * a_unSize;
        return true;
    }
    if (a_pLevel->unDataType != HRLN_VT_ARRAY || a_pLevel->unElementSize != sizeof(HRLN_OMU_ARRAY)) {
        return false;
    }
    const HRLN_OMU_ARRAY* aChildren = static_cast<const HRLN_OMU_ARRAY*>(a_pLevel->RawArray);
    for (uint32_t i = 0; i < a_aunDims[0]; ++i) {
        if (!LevelIsRegular(&aChildren[i], a_aunDims + 1, a_unDims - 1, a_ppbyNext, a_unSize, a_unType)) {
            return false;
        }
    }
    return true;
}

// ---- reading ----------------------------------------------------------------------------------

// What the header says, checked.
struct ARRAY_SHAPE {
    uint32_t unLower = 0;
    uint32_t unUpper = 0;
    uint32_t unCount = 0;
    uint32_t unType = 0;         // type of the entries (the innermost one for a matrix)
    uint32_t unSlotSize = 0;
    OMU_TYPE_LAYOUT layout = {};
    uint32_t unDims = 0;         // 0: a plain array
    uint32_t aunDims[MATRIX_MAX_DIMENSIONS] = {};
};

HRESULT32 DecodeElementType(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_punType)
{
    const HRESULT32 hr = OMU_DecodeTypeId(a_pCtxt, a_punType);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_OM, "\"HRLN_OMU_BIT_ArrayDecode\" BAILED OUT %08X_err:  Failed: Decoding array data type failed\n",
                 static_cast<unsigned>(hr));
    }
    return hr;
}

// The slot an entry of the type takes in this build's memory: data types take
// the size from the wire (at least the number's own), the others their record.
HRESULT32 SlotFor(const char* a_strFunction, uint32_t a_unType, uint32_t a_unWireSize, ARRAY_SHAPE* a_pShape)
{
    a_pShape->unType = a_unType;
    a_pShape->layout = OMU_TypeLayout(a_unType);
    switch (a_pShape->layout.eForm) {
    case OMU_SLOT_DATA:
        if (a_unWireSize == 0 || a_unWireSize > HRLN_OMU_MAX_ELEMENT ||
            (a_pShape->layout.unFixedSize != 0 &&
             (a_unWireSize < a_pShape->layout.unFixedSize || a_unWireSize > MAX_DATA_SLOT))) {
            return Refuse(a_strFunction, "element size does not fit the element type");
        }
        a_pShape->unSlotSize = a_unWireSize;
        return OMU_OK;
    case OMU_SLOT_TEXT: a_pShape->unSlotSize = sizeof(char*); return OMU_OK;
    case OMU_SLOT_MSTR: a_pShape->unSlotSize = sizeof(MSTR*); return OMU_OK;
    case OMU_SLOT_VALUE: a_pShape->unSlotSize = sizeof(HRLN_OMU_VALUE); return OMU_OK;
    default: return Refuse(a_strFunction, "element type cannot be read");
    }
}

HRESULT32 DecodeShape(HRLN_OMU_DECODE_CTXT* a_pCtxt, ARRAY_SHAPE* a_pShape)
{
    uint32_t unWireSize = 0;
    uint32_t unType = 0;
    HRESULT32 hr = GetDword(a_pCtxt, &a_pShape->unLower, "Decode lower array bounds failed");
    if (HRLN_IS_SUCCESS(hr)) {
        hr = GetDword(a_pCtxt, &a_pShape->unUpper, "Decode upper array bounds failed");
    }
    if (HRLN_IS_SUCCESS(hr)) {
        hr = GetDword(a_pCtxt, &unWireSize, "Decode array element size failed");
    }
    if (HRLN_IS_SUCCESS(hr)) {
        hr = DecodeElementType(a_pCtxt, &unType);
    }
    if (HRLN_IS_SUCCESS(hr)) {
        hr = GetDword(a_pCtxt, &a_pShape->unCount, "Decode array size failed");
    }
    if (HRLN_IS_ERROR(hr) || a_pShape->unCount == 0) {
        return hr;
    }
    const uint32_t unBoundsCount = a_pShape->unUpper + 1u - a_pShape->unLower;
    if (a_pShape->unUpper < a_pShape->unLower || unBoundsCount == 0) {
        return Refuse(__func__, "bounds");
    }
    if (OMU_TypeLayout(unType).eForm != OMU_SLOT_MATRIX) {
        if (unBoundsCount != a_pShape->unCount) {
            return Refuse(__func__, "entry count and bounds differ");
        }
        return SlotFor(__func__, unType, unWireSize, a_pShape);
    }
    // A matrix: the shape of its levels, then what its entries are.
    hr = GetDword(a_pCtxt, &a_pShape->unDims, "Decode matrix dimensions failed");
    if (HRLN_IS_SUCCESS(hr) && (a_pShape->unDims < 2 || a_pShape->unDims > MATRIX_MAX_DIMENSIONS)) {
        return Refuse(__func__, "dimension count");
    }
    uint64_t unProduct = 1;
    for (uint32_t i = 0; i < a_pShape->unDims && HRLN_IS_SUCCESS(hr); ++i) {
        hr = GetDword(a_pCtxt, &a_pShape->aunDims[i], "Decode matrix dimensions failed");
        unProduct *= a_pShape->aunDims[i];
        if (HRLN_IS_SUCCESS(hr) && (a_pShape->aunDims[i] == 0 || unProduct > a_pShape->unCount)) {
            return Refuse(__func__, "dimensions");
        }
    }
    if (HRLN_IS_SUCCESS(hr) && (unProduct != a_pShape->unCount || a_pShape->aunDims[0] != unBoundsCount ||
                                a_pShape->unLower != 0)) {
        return Refuse(__func__, "dimensions and entry count differ");
    }
    if (HRLN_IS_SUCCESS(hr)) {
        hr = GetDword(a_pCtxt, &unWireSize, "Decode array element size failed");
    }
    if (HRLN_IS_SUCCESS(hr)) {
        hr = DecodeElementType(a_pCtxt, &unType);
    }
    if (HRLN_IS_SUCCESS(hr) && OMU_TypeLayout(unType).eForm == OMU_SLOT_MATRIX) {
        return Refuse(__func__, "matrix of matrices");
    }
    return HRLN_IS_SUCCESS(hr) ? SlotFor(__func__, unType, unWireSize, a_pShape) : hr;
}

// Moves a decoded entry into its slot; the entry is left empty.
HRESULT32 StoreElement(const ARRAY_SHAPE& a_shape, HRLN_OMU_VALUE* a_pEntry, uint8_t* a_pbySlot)
{
    const OMU_SLOT_FORM eForm = a_shape.layout.eForm;
    if (eForm == OMU_SLOT_VALUE) {
        // Entries of value arrays come wrapped (the writer wraps each one);
        // the slot takes the inner value.
        if (a_pEntry->unDataType != HRLN_VT_VALUE || a_pEntry->pData == nullptr ||
            (a_pEntry->unFlags & HRLN_OMU_FLAG_OWNED) == 0) {
            return Refuse("HRLN_OMU_BIT_ArrayDecode", "entry of another kind");
        }
        std::memcpy(a_pbySlot, a_pEntry->pData, sizeof(HRLN_OMU_VALUE));
        OMU_Free(a_pEntry->pData);
        HRLN_OMUTILS_InitEmptyValue(a_pEntry);
        return OMU_OK;
    }
    // In mode 0 every entry names its own type: it must lie in a slot the same way.
    if (OMU_TypeLayout(a_pEntry->unDataType).eForm != eForm) {
        return Refuse("HRLN_OMU_BIT_ArrayDecode", "entry of another kind");
    }
    void* pRaw = nullptr;
    uint32_t unRaw = 0;
    const bool bData = HRLN_IS_SUCCESS(HRLN_OMUTILS_GetRawValue(a_pEntry, &pRaw, &unRaw)) && pRaw != nullptr;
    switch (eForm) {
    case OMU_SLOT_DATA:
        // Blocks fill their slot exactly; numbers fit into theirs.
        if (!bData || unRaw > a_shape.unSlotSize || (a_shape.layout.unFixedSize == 0 && unRaw != a_shape.unSlotSize)) {
            return Refuse("HRLN_OMU_BIT_ArrayDecode", "entry does not fit its slot");
        }
        std::memcpy(a_pbySlot, pRaw, unRaw);
        return OMU_OK;
    case OMU_SLOT_TEXT:
        // The slot holds a terminated text: one with a NUL inside would come back cut.
        if (bData && std::memchr(pRaw, '\0', unRaw) != nullptr) {
            return Refuse("HRLN_OMU_BIT_ArrayDecode", "text entry holds a NUL");
        }
        if (bData) {
            char* str = OMU_DupText(static_cast<const char*>(pRaw), unRaw);
            if (str == nullptr) {
                HRLN_FAIL_MEMORY(MODULE_OM, "pArray->RawArray");
            }
            *reinterpret_cast<char**>(a_pbySlot) = str;
        }
        return OMU_OK;
    default:
        // The slot takes the counted string over; the entry forgets it.
        *reinterpret_cast<void**>(a_pbySlot) = bData ? pRaw : nullptr;
        HRLN_OMUTILS_InitEmptyValue(a_pEntry);
        return OMU_OK;
    }
}

// Releases entries 0 .. a_unFilled-1 and the block, the way an array value would.
void ReleaseBlock(const ARRAY_SHAPE& a_shape, void* a_pBlock, uint32_t a_unFilled)
{
    if (a_unFilled == 0) {
        OMU_Free(a_pBlock);
        return;
    }
    HRLN_OMU_ARRAY record = {a_pBlock, 0, a_unFilled - 1, a_shape.unSlotSize, a_shape.unType};
    void* pRecord = &record;
    HRLN_OMU_BIT_ArrayCleanup(&pRecord);
}

// Every entry into a block that grows as they arrive, so that a count from
// the input never sizes an allocation before the bytes are there.
HRESULT32 DecodeElements(HRLN_OMU_DECODE_CTXT* a_pCtxt, const ARRAY_SHAPE& a_shape, void** a_ppBlock)
{
    void* pBlock = nullptr;
    uint32_t unCapacity = 0;
    for (uint32_t i = 0; i < a_shape.unCount; ++i) {
        if (i == unCapacity) {
            const uint64_t unWanted = unCapacity == 0 ? FIRST_BLOCK_SLOTS : static_cast<uint64_t>(unCapacity) * 2;
            const uint32_t unNew = unWanted < a_shape.unCount ? static_cast<uint32_t>(unWanted) : a_shape.unCount;
            void* pGrown = OMU_ReAlloc(pBlock, static_cast<size_t>(unNew) * a_shape.unSlotSize);
            if (pGrown == nullptr) {
                ReleaseBlock(a_shape, pBlock, i);
                HRLN_FAIL_MEMORY(MODULE_OM, "pArray->RawArray");
            }
            std::memset(SlotAt(pGrown, unCapacity, a_shape.unSlotSize), 0,
                        static_cast<size_t>(unNew - unCapacity) * a_shape.unSlotSize);
            pBlock = pGrown;
            unCapacity = unNew;
        }
        HRLN_OMU_VALUE entry = {};
        HRESULT32 hr = HRLN_OMU_DecodeValue(a_pCtxt, a_shape.unType, &entry);
        if (HRLN_IS_SUCCESS(hr)) {
            hr = StoreElement(a_shape, &entry, SlotAt(pBlock, i, a_shape.unSlotSize));
        }
        HRLN_OMUTILS_CleanupValue(&entry);
        if (HRLN_IS_ERROR(hr)) {
            // A slot that was being filled holds nothing yet (or what it got, released here).
            ReleaseBlock(a_shape, pBlock, i + 1);
            return hr;
        }
    }
    *a_ppBlock = pBlock;
    return OMU_OK;
}

}  // namespace

HRESULT32 HRLN_OMU_BIT_ArrayEncode(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    void* pRaw = nullptr;
    uint32_t unRawValLen = 0;
    HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, &unRawValLen);
    const HRLN_OMU_ARRAY* pArray = static_cast<const HRLN_OMU_ARRAY*>(pRaw);
    OMU_REFUSE_IF(0 == unRawValLen || HRLN_NULL == pArray, "0 == unRawValLen || HRLN_NULL == pArray", HRLN_LVL_PARAM,
                  OMU_BAD_STATE, "Empty data");
    HRESULT32 hr = PutDword(a_pCtxt, pArray->unLowerBound, "Encode lower array bounds failed");
    if (HRLN_IS_SUCCESS(hr)) {
        hr = PutDword(a_pCtxt, pArray->unUpperBound, "Encode upper array bounds failed");
    }
    if (HRLN_IS_SUCCESS(hr)) {
        hr = PutDword(a_pCtxt, pArray->unElementSize, "Encode array element size failed");
    }
    if (HRLN_IS_SUCCESS(hr)) {
        hr = OMU_EncodeTypeId(a_pCtxt, pArray->unDataType);
        if (HRLN_IS_ERROR(hr)) {
            OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Encode array element data type failed");
        }
    }
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    const uint32_t unBoundsCount = pArray->unUpperBound + 1u - pArray->unLowerBound;
    if (pArray->RawArray == nullptr || unBoundsCount == 0) {
        return PutDword(a_pCtxt, 0, "Encode array size");
    }
    void* pvElements = nullptr;
    uint32_t unCount = 0, unType = 0, unSize = 0, unDims = MATRIX_MAX_DIMENSIONS;
    uint32_t aunDims[MATRIX_MAX_DIMENSIONS] = {};
    hr = HRLN_OMUTILS_GetMatrixData(pArray, &pvElements, &unCount, &unType, &unSize, &unDims, aunDims);
    if (HRLN_IS_SUCCESS(hr) && pvElements == nullptr && unCount != 0) {
        hr = OMU_BAD_STATE;
    }
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Invalid matrix data");
    }
    const uint8_t* pbyNext = static_cast<const uint8_t*>(pvElements);
    if (pArray->unDataType == HRLN_VT_ARRAY && !LevelIsRegular(pArray, aunDims, unDims, &pbyNext, unSize, unType)) {
        HRLN_FAIL(HRLN_LVL_PARAM, OMU_BAD_STATE, " Failed: Invalid matrix data\n");
    }
    hr = PutDword(a_pCtxt, unCount, "Encode array size");
    if (HRLN_IS_SUCCESS(hr) && unCount != 0 && pArray->unDataType == HRLN_VT_ARRAY) {
        hr = EncodeMatrixShape(a_pCtxt, unDims, aunDims, unSize, unType);
    }
    for (uint32_t i = 0; i < unCount && HRLN_IS_SUCCESS(hr); ++i) {
        hr = EncodeElement(a_pCtxt, unType, unSize, SlotAt(pvElements, i, unSize));
    }
    return hr;
}

HRESULT32 HRLN_OMU_BIT_ArrayDecode(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    ARRAY_SHAPE shape;
    HRESULT32 hr = DecodeShape(a_pCtxt, &shape);
    if (HRLN_IS_ERROR(hr) || shape.unCount == 0) {
        // No entries: the value stays empty and nothing was allocated.
        return hr;
    }
    void* pBlock = nullptr;
    hr = DecodeElements(a_pCtxt, shape, &pBlock);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    HRLN_OMU_ARRAY* pArray = static_cast<HRLN_OMU_ARRAY*>(OMU_AllocZeroed(sizeof(HRLN_OMU_ARRAY)));
    if (pArray == nullptr) {
        ReleaseBlock(shape, pBlock, shape.unCount);
        HRLN_FAIL_MEMORY(MODULE_OM, "pArray");
    }
    if (shape.unDims == 0) {
        hr = HRLN_OMUTILS_InitArray(pArray, pBlock, shape.unLower, shape.unUpper, shape.unSlotSize, shape.unType);
    } else {
        hr = HRLN_OMUTILS_InitMatrix(pBlock, shape.unSlotSize, shape.unType, shape.unDims, shape.aunDims, pArray);
    }
    if (HRLN_IS_SUCCESS(hr)) {
        // The value takes the record over together with its elements.
        hr = HRLN_OMUTILS_InitValue(a_pValue, pArray, sizeof(HRLN_OMU_ARRAY), HRLN_VT_ARRAY, 0, 1);
        if (HRLN_IS_SUCCESS(hr)) {
            return OMU_OK;
        }
        if (shape.unDims != 0) {
            OMU_Free(pArray->RawArray);  // the matrix's level records
        }
    }
    ReleaseBlock(shape, pBlock, shape.unCount);
    OMU_Free(pArray);
    return HRLN_RETAG(hr, MODULE_OM);
}
