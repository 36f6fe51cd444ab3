// Pointer vectors (attribute lists, property lists, lists of lists) and the
// identifier records that name types and extension objects.
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"

#include <cstring>

namespace {

// Used where no size is given: as the first capacity when 0 is requested and as the growth step
// when unGrowBy is 0.
constexpr uint32_t DEFAULT_VECTOR_STEP = 10;
constexpr HRESULT32 OMU_INDEX_RANGE = OMU_OUT_OF_RANGE;
// Identifier GUIDs are allocated, copied and compared with this size, so a GUID stored in a record
// must have at least this many bytes.
constexpr size_t GUID_BYTES = 16;

// Adds one step of empty slots. A vector with 10 slots and no step of its own goes to 20, with
// slots 10 to 19 set to null. The step is read first because the branch for missing slots resets
// unGrowBy.
HRESULT32 HRLN_OMUTILS_IncreaseVectorSize(HRLN_OMU_VECTOR* a_pVector)
{
    const uint32_t unStep = a_pVector->unGrowBy != 0 ? a_pVector->unGrowBy : DEFAULT_VECTOR_STEP;
    if (a_pVector->pData == nullptr) {
        a_pVector->unCapacity = 0;
        a_pVector->unCount = 0;
        a_pVector->unGrowBy = 0;
        return HRLN_OMUTILS_CreateVectorData(a_pVector, unStep);
    }
    const size_t unNew = static_cast<size_t>(a_pVector->unCapacity) + unStep;
    // The result goes to a local first; pData and unCapacity change together, and only after
    // success, so the capacity keeps matching the array.
    void** lpvData = static_cast<void**>(OMU_ReAlloc(a_pVector->pData, unNew * sizeof(void*)));
    if (lpvData == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "lpvData");
    }
    // A null slot means a free one throughout this code, so the new part has to be cleared before
    // HRLN_OMUTILS_AddVectorElement searches it.
    std::memset(lpvData + a_pVector->unCapacity, 0, unStep * sizeof(void*));
    a_pVector->pData = lpvData;
    a_pVector->unCapacity = static_cast<uint32_t>(unNew);
    return OMU_OK;
}

// Fits HRLN_OMUTILS_DeleteVector to the element callback. It clears just this local pointer, which
// is enough because the outer vector has emptied the slot before the callback runs.
HRESULT32 HRLN_OMUTILS_DeleteVectorCB(void* a_pvElement)
{
    HRLN_OMU_VECTOR* pVector = static_cast<HRLN_OMU_VECTOR*>(a_pvElement);
    return HRLN_OMUTILS_DeleteVector(&pVector);
}

}  // namespace

// Leaves the vector without slots and frees nothing it held before. HRLN_OMUTILS_AddVectorElement
// allocates slots on first use, while HRLN_OMUTILS_SetVectorElement refuses each index as long as
// the capacity is 0.
HRESULT32 HRLN_OMUTILS_InitVector(HRLN_OMU_VECTOR* a_pVector, HRLN_OMU_PFN_ELEMENT_CLEANUP a_fpCleanupCB)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pVector);
    *a_pVector = HRLN_OMU_VECTOR{nullptr, a_fpCleanupCB, 0, 0, 0};
    return OMU_OK;
}

// Gives the vector a fresh, empty slot array. An existing array is not freed, so pData should be
// null on entry. If the allocation fails, the vector is unchanged.
HRESULT32 HRLN_OMUTILS_CreateVectorData(HRLN_OMU_VECTOR* a_pVector, uint32_t a_unCapacity)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pVector);
    const uint32_t unCapacity = a_unCapacity != 0 ? a_unCapacity : DEFAULT_VECTOR_STEP;
    void** pData = static_cast<void**>(OMU_AllocZeroed(static_cast<size_t>(unCapacity) * sizeof(void*)));
    if (pData == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "a_pVector->pData");
    }
    a_pVector->pData = pData;
    a_pVector->unCapacity = unCapacity;
    a_pVector->unCount = 0;
    a_pVector->unGrowBy = 0;
    return OMU_OK;
}

HRESULT32 HRLN_OMUTILS_CreateVector(uint32_t a_unCapacity, HRLN_OMU_PFN_ELEMENT_CLEANUP a_fpCleanupCB,
                                    HRLN_OMU_VECTOR** a_ppVector)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppVector);
    *a_ppVector = nullptr;
    HRLN_OMU_VECTOR* pVector = static_cast<HRLN_OMU_VECTOR*>(OMU_AllocZeroed(sizeof(HRLN_OMU_VECTOR)));
    if (pVector == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "*a_ppVector");
    }
    HRLN_OMUTILS_InitVector(pVector, a_fpCleanupCB);
    const HRESULT32 hr = HRLN_OMUTILS_CreateVectorData(pVector, a_unCapacity);
    if (HRLN_IS_ERROR(hr)) {
        // The record has no slots at this point, so freeing it alone is enough; the caller's
        // pointer is still null from the start.
        OMU_Free(pVector);
        OMU_PASS_FAILURE(HRLN_LVL_WARNING, hr, "Creating vector data array failed");
    }
    *a_ppVector = pVector;
    return OMU_OK;
}

// Elements must be vectors on the heap, as made by HRLN_OMUTILS_CreateVector, because deleting one
// frees its record as well as its slots.
HRESULT32 HRLN_OMUTILS_CreateVectorOfVectors(uint32_t a_unCapacity, HRLN_OMU_VECTOR** a_ppVector)
{
    return HRLN_OMUTILS_CreateVector(a_unCapacity, HRLN_OMUTILS_DeleteVectorCB, a_ppVector);
}

// Stores the pointer in the first free slot and grows the vector if there is none. Gaps are
// reused, so index order need not be the order of adding: with A, null, C the next element gets
// index 1. If growing fails, the element isn't stored and stays with the caller.
HRESULT32 HRLN_OMUTILS_AddVectorElement(HRLN_OMU_VECTOR* a_pVector, void* a_pvElement, uint32_t* a_punIndex)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pVector);
    // Null can't be stored as an element, since it would look like a free slot.
    HRLN_GUARD_PTR(MODULE_OM, a_pvElement);
    uint32_t unIndex = 0;
    while (a_pVector->pData != nullptr && unIndex < a_pVector->unCapacity && a_pVector->pData[unIndex] != nullptr) {
        ++unIndex;
    }
    if (a_pVector->pData == nullptr || unIndex >= a_pVector->unCapacity) {
        const HRESULT32 hr = HRLN_OMUTILS_IncreaseVectorSize(a_pVector);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
        // The first null slot is the first new one (or index 0 of new slots).
        while (a_pVector->pData[unIndex] != nullptr) {
            ++unIndex;
        }
    }
    a_pVector->pData[unIndex] = a_pvElement;
    ++a_pVector->unCount;
    if (a_punIndex != nullptr) {
        *a_punIndex = unIndex;
    }
    return OMU_OK;
}

// Writes to a given slot within the present capacity and does not grow the vector. An element
// already in the slot is overwritten without a call to the cleanup callback, so the caller has to
// detach or delete it first if it needs releasing.
HRESULT32 HRLN_OMUTILS_SetVectorElement(HRLN_OMU_VECTOR* a_pVector, void* a_pvElement, uint32_t a_unIndex)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pVector);
    if (a_unIndex >= a_pVector->unCapacity) {
        return OMU_INDEX_RANGE;
    }
    if (a_pVector->pData == nullptr) {
        // Allocating the recorded capacity keeps the index check above valid for the new array.
        const HRESULT32 hr = HRLN_OMUTILS_CreateVectorData(a_pVector, a_pVector->unCapacity);
        if (HRLN_IS_ERROR(hr)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, hr, " Failed: Creating vector data failed\n");
            HRLN_FAIL(HRLN_LVL_ERROR, OMU_BAD_STATE, "a_pVector->pData was HRLN_NULL Error\n");
        }
    }
    a_pVector->pData[a_unIndex] = a_pvElement;
    if (a_pvElement != nullptr) {
        ++a_pVector->unCount;
    }
    return OMU_OK;
}

// Lends out the element; the vector keeps it. An empty slot within the capacity gives success with
// a null pointer, so callers must test the pointer as well as the status.
HRESULT32 HRLN_OMUTILS_GetVectorElement(const HRLN_OMU_VECTOR* a_pVector, uint32_t a_unIndex, void** a_ppvElement)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pVector);
    HRLN_GUARD_PTR(MODULE_OM, a_ppvElement);
    *a_ppvElement = nullptr;
    if (a_unIndex >= a_pVector->unCapacity) {
        return OMU_INDEX_RANGE;
    }
    if (a_pVector->pData != nullptr) {
        *a_ppvElement = a_pVector->pData[a_unIndex];
    }
    return OMU_OK;
}

// Takes the element out without running the cleanup callback, so the caller becomes responsible
// for it. If a_ppvElement is null, the pointer is simply dropped. The other elements keep their
// indexes, and an empty slot counts as success.
HRESULT32 HRLN_OMUTILS_DetachVectorElement(HRLN_OMU_VECTOR* a_pVector, uint32_t a_unIndex, void** a_ppvElement)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pVector);
    if (a_ppvElement != nullptr) {
        *a_ppvElement = nullptr;
    }
    if (a_unIndex >= a_pVector->unCapacity) {
        return OMU_INDEX_RANGE;
    }
    if (a_pVector->pData != nullptr && a_pVector->pData[a_unIndex] != nullptr) {
        if (a_ppvElement != nullptr) {
            *a_ppvElement = a_pVector->pData[a_unIndex];
        }
        a_pVector->pData[a_unIndex] = nullptr;
        // Keeps the unsigned count from wrapping below 0.
        if (a_pVector->unCount > 0) {
            --a_pVector->unCount;
        }
    }
    return OMU_OK;
}

HRESULT32 HRLN_OMUTILS_DeleteVectorElement(HRLN_OMU_VECTOR* a_pVector, uint32_t a_unIndex)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pVector);
    void* pvElement = nullptr;
    // Detaching comes before the callback, so the slot is already null while the element is being
    // released and can't hand out a released pointer, even if the callback fails.
    HRESULT32 hr = HRLN_OMUTILS_DetachVectorElement(a_pVector, a_unIndex, &pvElement);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Detaching vector element failed");
    }
    if (pvElement != nullptr && a_pVector->fpCleanupCB != nullptr) {
        hr = a_pVector->fpCleanupCB(pvElement);
        if (HRLN_IS_ERROR(hr)) {
            OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "fpCleanupCB reports an error");
        }
    }
    // Removing the last element gives up the slot array too, so the capacity drops to 0 and later
    // index access reports out of range. The call back into HRLN_OMUTILS_CleanupVector ends at
    // once: with a count of 0 its loop does not start.
    if (a_pVector->unCount == 0 && a_pVector->pData != nullptr) {
        hr = HRLN_OMUTILS_CleanupVector(a_pVector);
        if (HRLN_IS_ERROR(hr)) {
            OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Cleaning up empty vector failed");
        }
    }
    return OMU_OK;
}

// Frees the slot array and not the elements, which must be released or owned elsewhere. The
// cleanup callback stays, so the vector can be filled again.
HRESULT32 HRLN_OMUTILS_CleanupVectorDataOnly(HRLN_OMU_VECTOR* a_pVector)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pVector);
    OMU_Free(a_pVector->pData);
    a_pVector->pData = nullptr;
    a_pVector->unCapacity = 0;
    a_pVector->unCount = 0;
    a_pVector->unGrowBy = 0;
    return OMU_OK;
}

HRESULT32 HRLN_OMUTILS_CleanupVector(HRLN_OMU_VECTOR* a_pVector)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pVector);
    // Without a callback the elements are not the vector's to release, so dropping the slots is
    // enough.
    if (a_pVector->fpCleanupCB == nullptr) {
        OMU_Free(a_pVector->pData);
        *a_pVector = HRLN_OMU_VECTOR{};
        return OMU_OK;
    }
    // Deleting the last element releases the slots, which ends the walk.
    for (uint32_t unIndex = 0; a_pVector->pData != nullptr && unIndex < a_pVector->unCapacity && a_pVector->unCount != 0;
         ++unIndex) {
        if (a_pVector->pData[unIndex] == nullptr) {
            continue;
        }
        const HRESULT32 hr = HRLN_OMUTILS_DeleteVectorElement(a_pVector, unIndex);
        if (HRLN_IS_ERROR(hr)) {
            // An element that fails to clean up does not stop the others. Its error is reported
            // here but not returned, so callers see the status of the final release of the slots.
            HRLN_BAILOUT(HRLN_LVL_INFO, hr, "HRLN_OMUTILS_DeleteVectorElement reports error\n");
        }
    }
    // Often the slots are gone already. They are still there if the vector was empty from the
    // start or the last element's callback failed, since HRLN_OMUTILS_DeleteVectorElement returns
    // before freeing them in that case.
    return HRLN_OMUTILS_CleanupVectorDataOnly(a_pVector);
}

// For vectors made by HRLN_OMUTILS_CreateVector: it frees the record as well. A vector embedded in
// another structure needs HRLN_OMUTILS_CleanupVector instead.
HRESULT32 HRLN_OMUTILS_DeleteVector(HRLN_OMU_VECTOR** a_ppVector)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppVector);
    HRLN_GUARD_PTR(MODULE_OM, *a_ppVector);
    if ((*a_ppVector)->pData != nullptr) {
        const HRESULT32 hr = HRLN_OMUTILS_CleanupVector(*a_ppVector);
        if (HRLN_IS_ERROR(hr)) {
            OMU_PASS_FAILURE(HRLN_LVL_WARNING, hr, "Cleaning up vector failed");
        }
    }
    OMU_Free(*a_ppVector);
    *a_ppVector = nullptr;
    return OMU_OK;
}

// Counts the occupied slots and does not simply return unCount, which serves as an upper limit
// that ends the scan early. For A, null, B and a count of 2 it reads three slots and returns 2.
uint32_t HRLN_OMUTILS_GetVectorCount(const HRLN_OMU_VECTOR* a_pVector)
{
    if (a_pVector == nullptr || a_pVector->pData == nullptr || a_pVector->unCapacity == 0 || a_pVector->unCount == 0) {
        return 0;
    }
    uint32_t unUsed = 0;
    for (uint32_t i = 0; i < a_pVector->unCapacity && unUsed < a_pVector->unCount; ++i) {
        if (a_pVector->pData[i] != nullptr) {
            ++unUsed;
        }
    }
    return unUsed;
}

HRESULT32 HRLN_OMUTILS_CompactVector(HRLN_OMU_VECTOR* a_pVector)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pVector);
    const uint32_t unUsed = HRLN_OMUTILS_GetVectorCount(a_pVector);
    if (unUsed == 0 || a_pVector->pData == nullptr || unUsed == a_pVector->unCount) {
        return OMU_OK;
    }
    uint32_t unTo = 0;
    for (uint32_t unFrom = 0; unFrom < a_pVector->unCapacity; ++unFrom) {
        if (a_pVector->pData[unFrom] == nullptr) {
            continue;
        }
        // Elements move down in order, so A, null, B becomes A, B, null, and indexes saved earlier
        // may no longer fit. When source and target are the same slot, the move must be skipped,
        // or the second assignment would erase the element.
        if (unFrom != unTo) {
            a_pVector->pData[unTo] = a_pVector->pData[unFrom];
            a_pVector->pData[unFrom] = nullptr;
        }
        ++unTo;
    }
    a_pVector->unCount = unTo;
    return OMU_OK;
}

// Calls the callback for each occupied slot in index order until unCount elements were seen. The
// callback should not remove elements: the count is read again on each pass, so if each of three
// is deleted as it is visited, the walk ends after the second.
HRESULT32 HRLN_OMU_VectorWalk(HRLN_OMU_VECTOR* a_pVector, void* a_pCookie, HRLN_OMU_PFN_VECTOR_WALK a_fpCallback,
                              void* a_pCookie2)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pVector);
    HRLN_GUARD_FN(MODULE_OM, a_fpCallback);
    HRESULT32 hr = OMU_OK;
    if (a_pVector->pData == nullptr || a_pVector->unCapacity == 0 || a_pVector->unCount == 0) {
        return hr;
    }
    uint32_t unVisited = 0;
    for (uint32_t i = 0; i < a_pVector->unCapacity && unVisited < a_pVector->unCount; ++i) {
        void* pvElement = a_pVector->pData[i];
        if (pvElement == nullptr) {
            continue;
        }
        ++unVisited;
        hr = a_fpCallback(a_pCookie, pvElement, i, a_pCookie2);
        // Tested before the general error check, so that a deliberate stop comes back as
        // OMU_WALK_STOPPED whatever else the callback's result carries.
        if (HRLN_HAS_STATUS(hr, ST_WALK_STOPPED)) {
            return OMU_WALK_STOPPED;
        }
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
    }
    // The status of the last callback, which may be a non-error code other than OMU_OK.
    return hr;
}

// ---- identifiers --------------------------------------------------------------------------

HRESULT32 HRLN_OMU_ID_ClearIdentifier(HRLN_OMU_IDENTIFIER* a_pId)
{
    // Frees what the identifier type says the record holds and resets the record, so a second call
    // finds nothing to free. String and opaque identifiers share the same string field.
    HRLN_GUARD_PTR(MODULE_OM, a_pId);
    HRESULT32 hr = OMU_OK;
    switch (a_pId->eIdType) {
    case HRLN_OMU_ID_STRING:
    case HRLN_OMU_ID_OPAQUE: OMU_StrFree(&a_pId->data.string); break;
    case HRLN_OMU_ID_GUID: OMU_Free(a_pId->data.guid); break;
    case HRLN_OMU_ID_NUMERIC:
    case HRLN_OMU_ID_NONE: break;
    // For an unknown type it isn't known what the data field holds, so nothing is freed. The
    // record is still reset, and the caller gets an error.
    default:
        hr = OMU_BAD_STATE;
        HRLN_BAILOUT(HRLN_LVL_ERROR, hr, "Unknown ID type: %d\n", static_cast<int>(a_pId->eIdType));
        break;
    }
    *a_pId = HRLN_OMU_ID_EMPTY();
    return hr;
}

// Makes a deep copy, so both identifiers can be cleared independently. The destination's old
// contents are overwritten and not freed; clear it first if it holds a string or GUID. On failure
// it is left empty.
HRESULT32 HRLN_OMU_ID_CopyIdentifier(const HRLN_OMU_IDENTIFIER* a_pIdSource, HRLN_OMU_IDENTIFIER* a_pIdDestination)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pIdSource);
    HRLN_GUARD_PTR(MODULE_OM, a_pIdDestination);
    a_pIdDestination->unNamespace = a_pIdSource->unNamespace;
    a_pIdDestination->unSecond = a_pIdSource->unSecond;
    a_pIdDestination->eIdType = a_pIdSource->eIdType;
    a_pIdDestination->data.numeric = 0;
    HRESULT32 hr = OMU_OK;
    switch (a_pIdSource->eIdType) {
    case HRLN_OMU_ID_NUMERIC:
    case HRLN_OMU_ID_NONE: a_pIdDestination->data.numeric = a_pIdSource->data.numeric; break;
    case HRLN_OMU_ID_STRING:
    case HRLN_OMU_ID_OPAQUE:
        a_pIdDestination->data.string = nullptr;
        if (a_pIdSource->data.string != nullptr) {
            hr = OMU_StrCopy(a_pIdSource->data.string, &a_pIdDestination->data.string);
            if (HRLN_IS_ERROR(hr)) {
                hr = HRLN_RETAG(hr, MODULE_OM);
                if (a_pIdSource->eIdType == HRLN_OMU_ID_STRING) {
                    HRLN_BAILOUT(HRLN_LVL_WARNING, hr, " Failed: Memory Error during copy of string.\n");
                } else {
                    HRLN_BAILOUT(HRLN_LVL_WARNING, hr, " Failed: Memory Error during copy of blob ID.\n");
                }
            }
        }
        break;
    case HRLN_OMU_ID_GUID:
        // The destination gets a block of its own even if the source has no GUID bytes; that case
        // is stored as 16 zero bytes and not as null.
        a_pIdDestination->data.guid = static_cast<uint8_t*>(OMU_Alloc(GUID_BYTES));
        if (a_pIdDestination->data.guid == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_OM, "a_pIdDestination->data.guid");
            hr = OMU_NO_MEMORY;
        } else if (a_pIdSource->data.guid != nullptr) {
            std::memcpy(a_pIdDestination->data.guid, a_pIdSource->data.guid, GUID_BYTES);
        } else {
            std::memset(a_pIdDestination->data.guid, 0, GUID_BYTES);
        }
        break;
    default:
        hr = OMU_NULL_PARAM;
        HRLN_BAILOUT(HRLN_LVL_ERROR, hr, "Invalid source Identifier ID: %d\n", static_cast<int>(a_pIdSource->eIdType));
        break;
    }
    if (HRLN_IS_ERROR(hr)) {
        // With the source's type still set, the clearing below would try to free data that was not
        // copied, or report an unknown type a second time.
        a_pIdDestination->eIdType = HRLN_OMU_ID_NONE;  // nothing of the source is held
        HRLN_OMU_ID_ClearIdentifier(a_pIdDestination);
    }
    return hr;
}

// Compares namespace, type and data; unSecond takes no part. A null pointer is equal to nothing,
// not even to another null, because that test comes before the one for the same record.
uint32_t HRLN_OMU_ID_IdsAreEqual(const HRLN_OMU_IDENTIFIER* a_pOne, const HRLN_OMU_IDENTIFIER* a_pTwo)
{
    if (a_pOne == nullptr || a_pTwo == nullptr) {
        return 0;
    }
    if (a_pOne == a_pTwo) {
        return 1;
    }
    if (a_pOne->unNamespace != a_pTwo->unNamespace || a_pOne->eIdType != a_pTwo->eIdType) {
        return 0;
    }
    switch (a_pOne->eIdType) {
    case HRLN_OMU_ID_NUMERIC: return a_pOne->data.numeric == a_pTwo->data.numeric ? 1 : 0;
    case HRLN_OMU_ID_STRING:
    case HRLN_OMU_ID_OPAQUE:
        // A missing string equals just another missing string, and OMU_StrEqual is not called with
        // null. The GUID case below follows the same rule.
        if (a_pOne->data.string == nullptr || a_pTwo->data.string == nullptr) {
            return a_pOne->data.string == a_pTwo->data.string ? 1 : 0;
        }
        return OMU_StrEqual(a_pOne->data.string, a_pTwo->data.string);
    case HRLN_OMU_ID_GUID:
        if (a_pOne->data.guid == nullptr || a_pTwo->data.guid == nullptr) {
            return a_pOne->data.guid == a_pTwo->data.guid ? 1 : 0;
        }
        return std::memcmp(a_pOne->data.guid, a_pTwo->data.guid, GUID_BYTES) == 0 ? 1 : 0;
    case HRLN_OMU_ID_NONE: return 1;
    default:
        HRLN_BAILOUT(HRLN_LVL_WARNING, OMU_BAD_STATE, "HRLN_OMU_ID_IdsAreEqual: IdType is not expected: '%d'.\n",
                     static_cast<int>(a_pOne->eIdType));
        return 0;
    }
}
