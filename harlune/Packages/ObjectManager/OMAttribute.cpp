// Attributes of process variables: the records from the attribute pool, their
// single element (quality, time stamps, value), the name table and the
// translation between result codes and quality codes.
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"

#include <cstring>

namespace {

// The quality HRLN_OMU_GetAttributeFields reports when there is no element to read one from.
constexpr uint32_t QUALITY_BAD = 0x80000000u;
// Answer of HRLN_OMU_ConvertQuality for a code that has no table row and does not have its two top
// bits clear.
constexpr HRESULT32 RESULT_UNKNOWN_QUALITY = HRLN_RESULT(ST_FAILED, MODULE_NONE);
// Answer of HRLN_OMU_ConvertResult when no row fits. It is no code of the table, so converting it
// back gives RESULT_UNKNOWN_QUALITY.
constexpr uint32_t QUALITY_UNKNOWN_RESULT = 0xFFFFFFFFu;

// One row of the name table. The search stops at a null strName, so the row with the null name has
// to stay last.
struct AttributeName {
    const char* strName;
    uint32_t eAttributeId;
};

// Searched in id order; names compare with exact length and case.
constexpr AttributeName ATTRIBUTE_NAMES[] = {
    {"Empty", 0},
    {"Description", 1},
    {"DisplayName", 2},
    {"AccessLevel", 3},
    {"UserAccessLevel", 4},
    {"Hidden", 5},
    {"Protected", 6},
    {"ValueRank", 7},
    {"InverseName", 8},
    {"ContainsNoLoops", 9},
    {"DataType", 10},
    {"EventNotifier", 11},
    {"Executable", 12},
    {"IsAbstract", 13},
    {"MinimumSamplingInterval", 14},
    {"Symmetric", 15},
    {"UserExecutable", 16},
    {"Value", 17},
    {"BrowseName", 18},
    {"Historizing", 19},
    {"WriteAccess", 20},
    {"UserWriteAccess", 21},
    {"MethodParamIn", 22},
    {"MethodParamOut", 23},
    {"MethodRetVal", 24},
    {"NodeClass", 25},
    {"NodeId", 26},
    {"TypeDefinition", 27},
    {"ArrayDimensions", 28},
    {"DataTypeDefinition", 29},
    {"RolePermissions", 30},
    {"UserRolePermissions", 31},
    {"AccessRestrictions", 32},
    {"AccessLevelEx", 33},
    {nullptr, HRLN_OMU_ATTR_NONE},
};

// One pair, read in both directions. HRLN_OMU_ConvertResult clears the low 16 bits before it
// compares, so an hrResult with a nonzero low half would never be found.
struct QualityResult {
    uint32_t unQuality;
    HRESULT32 hrResult;
};

// A fixed translation of code pairs: both columns stay numbers, so each pair
// reads as one entry of the translation.
constexpr QualityResult QUALITY_TABLE[] = {
    {0x00000000, 0x00000000}, {0x00A90000, 0x60430000}, {0x80000000, 0xE68D0000}, {0x80010000, 0xE6840000},
    {0x80020000, 0xE6820000}, {0x80030000, 0xE6870000}, {0x800A0000, 0xE8660000}, {0x800C0000, 0xE68B0000},
    {0x800E0000, 0xE8730000}, {0x80110000, 0xE86D0000}, {0x801F0000, 0xD4540000}, {0x80330000, 0xE8620000},
    {0x80340000, 0xE8670000}, {0x80350000, 0xE8640000}, {0x803A0000, 0xE8690000}, {0x803B0000, 0xE86C0000},
    {0x803C0000, 0xE8650000}, {0x803D0000, 0xE86A0000}, {0x803E0000, 0xD4810000}, {0x80400000, 0xE6B20000},
    {0x809F0000, 0xD6340000}, {0x80AE0000, 0xE6850000}, {0x80B20000, 0xE86F0000}, {0x804A0000, 0xE8700000},
    {0x804C0000, 0xE87E0000}, {0x804D0000, 0xE87C0000}, {0x804F0000, 0xD3C30000}, {0x80600000, 0xE87F0000},
    {0x806B0000, 0xE87D0000}, {0x806F0000, 0xE8800000}, {0x80740000, 0xE8810000}, {0x808A0000, 0xD3C60000},
    {0x80AB0000, 0xE6830000}, {0x80AF0000, 0xE8790000}, {0x80B60000, 0xD3C40000}, {0x80B70000, 0xE7120000},
};

// Results that stand for "good" or "bad" without an entry of their own.
constexpr QualityResult RESULT_EXTRAS[] = {
    {0x00000000, 0x60420000},
    {QUALITY_BAD, 0xD6330000},
    {QUALITY_BAD, 0xE6890000},
};

// Compares the address, not the contents: a copy of the marker in another variable counts as an
// ordinary time.
bool IsEmptyStampArg(const HRLN_TIME_PACKED* a_pStamp)
{
    return a_pStamp == HRLN_OMU_TIMESTAMP_EMPTY();
}

// The element an operation needs, logged as missing under the caller's name.
HRLN_OMU_ATTRIBUTE_ELEMENT* NeedElement(const HRLN_OMU_ATTRIBUTE* a_pAttribute, const char* a_strFunction)
{
    // a_pAttribute itself must not be null; the callers guard it first. After the log entry null
    // is returned, and the callers turn that into OMU_NULL_PARAM.
    if (a_pAttribute->avalAttributeValue == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strFunction, OMU_NULL_PARAM,
                        " Null Parameter: HRLN_OMU_ATT(a_pAttribute)->avalAttributeValue\n");
    }
    return a_pAttribute->avalAttributeValue;
}

// Makes sure the attribute has its element. An existing element is kept with its contents, so
// calling this again changes nothing. A count of 0 is accepted and creates none.
HRESULT32 HRLN_OMUTILS_CreateAttributeElements(HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t a_unCount)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pAttribute);
    if (a_unCount == 0) {
        return OMU_OK;
    }
    if (a_unCount > 1) {
        HRLN_FAIL(HRLN_LVL_PARAM, OMU_NULL_PARAM, "CreateAttributeElements can create at most one element but not %zu\n",
                  static_cast<size_t>(a_unCount));
    }
    if (a_pAttribute->avalAttributeValue != nullptr) {
        return OMU_OK;
    }
    // Zeroed memory matters: HRLN_OMU_SetAttributeValue cleans up the old value before it stores a
    // new one, and on a fresh element it must find zeros there, not leftover bytes.
    a_pAttribute->avalAttributeValue =
        static_cast<HRLN_OMU_ATTRIBUTE_ELEMENT*>(OMU_AllocZeroed(sizeof(HRLN_OMU_ATTRIBUTE_ELEMENT)));
    if (a_pAttribute->avalAttributeValue == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "pAttribute->avalAttributeValue");
    }
    return OMU_OK;
}

// Cleanup callback of the attribute vectors. It deletes the whole record, so attributes kept in
// such a vector have to come from HRLN_OMUTILS_CreateAttribute. The delete sets just the local
// pointer to null, not the caller's.
HRESULT32 HRLN_OMUTILS_CleanupAttributeCB(void* a_pvElement)
{
    HRLN_OMU_ATTRIBUTE* pAttribute = static_cast<HRLN_OMU_ATTRIBUTE*>(a_pvElement);
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_OM, "   HRLN_OMUTILS_CleanupAttributeCB: Cleaning up attribute %d\n",
             pAttribute != nullptr ? static_cast<int>(pAttribute->eAttributeId) : static_cast<int>(HRLN_OMU_ATTR_NONE));
    return HRLN_OMUTILS_DeleteAttribute(&pAttribute);
}

}  // namespace

// ---- making and releasing ------------------------------------------------------------------

HRESULT32 HRLN_OMUTILS_CreateAttribute(uint32_t a_eAttributeId, uint32_t a_unCount, HRLN_OMU_ATTRIBUTE** a_ppAttribute)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppAttribute);
    *a_ppAttribute = OMU_AttributeAlloc();
    if (*a_ppAttribute == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "*a_ppAttribute");
    }
    **a_ppAttribute = HRLN_OMU_ATTRIBUTE{a_eAttributeId, nullptr, 0};
    // The record was filled just above because this call takes a non-null avalAttributeValue for
    // an existing element and would then allocate nothing.
    const HRESULT32 hr = HRLN_OMUTILS_CreateAttributeElements(*a_ppAttribute, a_unCount);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, hr, " Failed: Creating attribute elements failed\n");
        // Gives the record back and sets *a_ppAttribute to null, so after a failure, for example
        // with a_unCount 2, the caller holds nothing to release.
        HRLN_OMUTILS_DeleteAttribute(a_ppAttribute);
        return hr;
    }
    return OMU_OK;
}

// Empties the element but does not free it, so it can be filled again.
// HRLN_OMUTILS_CleanupAttribute is the one that frees it.
HRESULT32 HRLN_OMUTILS_CleanupAttributeValue(HRLN_OMU_ATTRIBUTE_ELEMENT* a_pAttVal)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pAttVal);
    // Has to come before the memset, which would otherwise wipe the value while it still refers to
    // its data.
    HRLN_OMUTILS_CleanupValue(&a_pAttVal->value);
    std::memset(static_cast<void*>(a_pAttVal), 0, sizeof(*a_pAttVal));
    return OMU_OK;
}

// Releases the element and leaves the record itself in place, without an id. A second call finds
// no element and just sets the id again.
HRESULT32 HRLN_OMUTILS_CleanupAttribute(HRLN_OMU_ATTRIBUTE* a_pAttribute)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pAttribute);
    if (a_pAttribute->avalAttributeValue != nullptr) {
        HRLN_OMUTILS_CleanupValue(&a_pAttribute->avalAttributeValue->value);
        OMU_Free(a_pAttribute->avalAttributeValue);
        a_pAttribute->avalAttributeValue = nullptr;
    }
    a_pAttribute->eAttributeId = HRLN_OMU_ATTR_NONE;
    return OMU_OK;
}

// Sets the caller's pointer to null, so a second call with the same variable is refused by the
// guard and does not free twice.
HRESULT32 HRLN_OMUTILS_DeleteAttribute(HRLN_OMU_ATTRIBUTE** a_ppAttribute)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppAttribute);
    HRLN_GUARD_PTR(MODULE_OM, *a_ppAttribute);
    // The element is allocated apart from the record, so it has to be released before the record
    // goes back to the pool.
    HRLN_OMUTILS_CleanupAttribute(*a_ppAttribute);
    OMU_AttributeFree(*a_ppAttribute);
    *a_ppAttribute = nullptr;
    return OMU_OK;
}

// Elements this vector cleans up go through HRLN_OMUTILS_CleanupAttributeCB, which deletes them;
// do not also delete an attribute that the vector still holds.
HRESULT32 HRLN_OMUTILS_CreateAttributeVector(uint32_t a_unCapacity, HRLN_OMU_VECTOR** a_ppVector)
{
    return HRLN_OMUTILS_CreateVector(a_unCapacity, HRLN_OMUTILS_CleanupAttributeCB, a_ppVector);
}

// The same cleanup rule as for HRLN_OMUTILS_CreateAttributeVector, for a vector record the caller
// provides.
HRESULT32 HRLN_OMUTILS_InitAttributeVector(HRLN_OMU_VECTOR* a_pVector)
{
    return HRLN_OMUTILS_InitVector(a_pVector, HRLN_OMUTILS_CleanupAttributeCB);
}

// Fills an attribute in one call. With a_bInitialized 0 the record is taken as raw memory and
// blanked without releasing anything, so an attribute that already holds an element must be passed
// with a nonzero flag. An a_unCount of 0 leaves an attribute with an id and no element, and the
// data, quality and stamps are ignored.
HRESULT32 HRLN_OMUTILS_InitAttribute(HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t a_eAttributeId, const void* a_pvRawData,
                                     uint32_t a_unRawLength, uint32_t a_unCount, uint32_t a_unDataType,
                                     uint32_t a_bInitialized, uint32_t a_unQuality, const HRLN_TIME_PACKED* a_pFirst,
                                     const HRLN_TIME_PACKED* a_pSecond)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pAttribute);
    if (a_unCount > 1) {
        // Logged but not refused: the calls below pass a count of 1, so one value is stored.
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_OM, "InitAttribute called with too much raw values!\n");
    }
    if (!a_bInitialized) {
        *a_pAttribute = HRLN_OMU_ATTRIBUTE{};
    }
    if (a_unCount == 0) {
        const HRESULT32 hr = HRLN_OMUTILS_CleanupAttribute(a_pAttribute);
        if (HRLN_IS_ERROR(hr)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, hr, " Failed: Cleaning up attribute failed\n");
        }
        // Set after the cleanup, which resets the id to HRLN_OMU_ATTR_NONE.
        a_pAttribute->eAttributeId = a_eAttributeId;
        return OMU_OK;
    }
    // The id has to be in place before HRLN_OMU_SetAttributeFields runs, as that decides by the id
    // whether time stamps are kept.
    a_pAttribute->eAttributeId = a_eAttributeId;
    // The result is not looked at because the null test on the element right after covers a failed
    // allocation.
    HRLN_OMUTILS_CreateAttributeElements(a_pAttribute, 1);
    HRLN_OMU_ATTRIBUTE_ELEMENT* pElement = a_pAttribute->avalAttributeValue;
    if (pElement == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_OM, "misinitialized attribute!\n");
        HRLN_FAIL(HRLN_LVL_ERROR, OMU_BAD_STATE, "a_pAttribute->avalAttributeValue was HRLN_NULL misinitialized attribute!\n");
    }
    // A record that was in use may hold an old value, so it goes through SetValue; a record
    // blanked above has a fresh element and goes through InitValue.
    HRESULT32 hr = a_bInitialized
                       ? HRLN_OMUTILS_SetValue(&pElement->value, a_pvRawData, a_unRawLength, a_unDataType, 1, 0)
                       : HRLN_OMUTILS_InitValue(&pElement->value, a_pvRawData, a_unRawLength, a_unDataType, 1, 0);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    // The null value tells the call to leave the value alone, so the one just stored stays and the
    // quality and stamps are added to it.
    hr = HRLN_OMU_SetAttributeFields(a_pAttribute, nullptr, 0, a_unQuality, a_pFirst, a_pSecond);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Setting attribute fields failed");
    }
    return OMU_OK;
}

// ---- copying and comparing ----------------------------------------------------------------

HRESULT32 HRLN_OMUTILS_CopyAttributeValue(const HRLN_OMU_ATTRIBUTE_ELEMENT* a_pSrc, HRLN_OMU_ATTRIBUTE_ELEMENT* a_pDest)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pSrc);
    HRLN_GUARD_PTR(MODULE_OM, a_pDest);
    // Overwrites the destination without releasing it, so it must hold no value of its own;
    // HRLN_OMUTILS_CopyAttribute cleans it up first. Source and destination must differ, or the
    // source would be blanked before it is read.
    std::memset(static_cast<void*>(a_pDest), 0, sizeof(*a_pDest));
    a_pDest->unQuality = a_pSrc->unQuality;
    a_pDest->tsFirst = a_pSrc->tsFirst;
    a_pDest->tsSecond = a_pSrc->tsSecond;
    return HRLN_OMUTILS_CopyValue(&a_pSrc->value, &a_pDest->value);
}

// The destination needs no element, since one is created on demand. The source does need one: an
// attribute made with count 0 is refused with OMU_BAD_STATE.
HRESULT32 HRLN_OMUTILS_CopyAttribute(const HRLN_OMU_ATTRIBUTE* a_pSrc, HRLN_OMU_ATTRIBUTE* a_pDst)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pSrc);
    HRLN_GUARD_PTR(MODULE_OM, a_pDst);
    a_pDst->eAttributeId = a_pSrc->eAttributeId;
    if (a_pSrc->avalAttributeValue == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_OM, "misinitialized attribute\n");
        HRLN_FAIL(HRLN_LVL_ERROR, OMU_BAD_STATE, "pSrc->avalAttributeValue was HRLN_NULL Source Attribute value is NULL.\n");
    }
    if (a_pDst->avalAttributeValue == nullptr) {
        HRLN_OMUTILS_CreateAttributeElements(a_pDst, 1);
        if (a_pDst->avalAttributeValue == nullptr) {
            HRLN_FAIL(HRLN_LVL_ERROR, OMU_BAD_STATE,
                      "pDst->avalAttributeValue was HRLN_NULL Destination Attribute value is NULL.\n");
        }
    } else {
        // The element copy overwrites the destination: release what it held.
        HRLN_OMUTILS_CleanupAttributeValue(a_pDst->avalAttributeValue);
    }
    const HRESULT32 hr = HRLN_OMUTILS_CopyAttributeValue(a_pSrc->avalAttributeValue, a_pDst->avalAttributeValue);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_WARNING, hr, "Copying attribute value failed");
    }
    return OMU_OK;
}

// Returns 1 for equal and 0 for different. a_unFlags picks what is compared: with no flag set two
// non-null attributes count as equal, and the same pointer twice is equal under any flags.
uint32_t HRLN_OMUTILS_CompareAttribute(const HRLN_OMU_ATTRIBUTE* a_pOne, const HRLN_OMU_ATTRIBUTE* a_pTwo,
                                       uint32_t a_unFlags)
{
    if (a_pOne == a_pTwo) {
        return 1;
    }
    if (a_pOne == nullptr || a_pTwo == nullptr) {
        return 0;
    }
    constexpr uint32_t ELEMENT_FLAGS = HRLN_OMU_ATTCMP_VALUE | HRLN_OMU_ATTCMP_QUALITY | HRLN_OMU_ATTCMP_TIMESTAMP;
    const HRLN_OMU_ATTRIBUTE_ELEMENT* pOne = a_pOne->avalAttributeValue;
    const HRLN_OMU_ATTRIBUTE_ELEMENT* pTwo = a_pTwo->avalAttributeValue;
    // Elements matter just when a flag asks for one of their fields; a comparison by id alone
    // works without them.
    if ((a_unFlags & ELEMENT_FLAGS) != 0 && (pOne == nullptr || pTwo == nullptr)) {
        // Attributes without element agree only with each other.
        if (pOne != pTwo) {
            return 0;
        }
    } else if ((a_unFlags & ELEMENT_FLAGS) != 0) {
        if ((a_unFlags & HRLN_OMU_ATTCMP_VALUE) && !HRLN_OMUTILS_CompareValue(&pOne->value, &pTwo->value)) {
            return 0;
        }
        if ((a_unFlags & HRLN_OMU_ATTCMP_QUALITY) && pOne->unQuality != pTwo->unQuality) {
            return 0;
        }
        // tsFirst alone decides; a difference in tsSecond is not noticed.
        if ((a_unFlags & HRLN_OMU_ATTCMP_TIMESTAMP) && !OMU_TimeEqual(&pOne->tsFirst, &pTwo->tsFirst)) {
            return 0;
        }
    }
    // Stands outside the element branches so that two attributes without elements are still told
    // apart by id.
    if ((a_unFlags & HRLN_OMU_ATTCMP_ID) && a_pOne->eAttributeId != a_pTwo->eAttributeId) {
        return 0;
    }
    return 1;
}

// ---- names and fields ---------------------------------------------------------------------

HRESULT32 HRLN_OMU_GetAttributeIdFromString(const char* a_strData, uint32_t a_unDataLen, uint32_t* a_peAttributeId)
{
    HRLN_GUARD_PTR(MODULE_OM, a_peAttributeId);
    *a_peAttributeId = HRLN_OMU_ATTR_NONE;
    // The output is already HRLN_OMU_ATTR_NONE here, so a null text, a zero length and an unknown
    // name all leave that value behind.
    HRLN_GUARD_PTR(MODULE_OM, a_strData);
    HRLN_GUARD_SCALAR(MODULE_OM, a_unDataLen);
    for (const AttributeName* p = ATTRIBUTE_NAMES; p->strName != nullptr; ++p) {
        // The length is compared first, which keeps memcmp inside both texts and lets a_strData
        // come without a terminator. "ValueRank" with length 5 is therefore read as "Value" and
        // gives 17, while "Val" with length 3 matches nothing.
        if (std::strlen(p->strName) == a_unDataLen && std::memcmp(p->strName, a_strData, a_unDataLen) == 0) {
            *a_peAttributeId = p->eAttributeId;
            return OMU_OK;
        }
    }
    return OMU_NOT_FOUND;
}

HRESULT32 HRLN_OMU_GetAttributeFields(const HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t* a_peAttributeId,
                                      HRLN_OMU_VALUE** a_ppValue, uint32_t* a_punQuality, HRLN_TIME_PACKED* a_pFirst,
                                      HRLN_TIME_PACKED* a_pSecond)
{
    // Each output is optional and gets its default before a_pAttribute is checked, so the caller
    // has defined values even when the call fails. An attribute without element returns OMU_OK
    // with a null value, QUALITY_BAD and empty stamps.
    if (a_peAttributeId != nullptr) {
        *a_peAttributeId = HRLN_OMU_ATTR_NONE;
    }
    if (a_ppValue != nullptr) {
        *a_ppValue = nullptr;
    }
    if (a_punQuality != nullptr) {
        *a_punQuality = QUALITY_BAD;
    }
    if (a_pFirst != nullptr) {
        OMU_TimeEmpty(a_pFirst);
    }
    if (a_pSecond != nullptr) {
        OMU_TimeEmpty(a_pSecond);
    }
    HRLN_GUARD_PTR(MODULE_OM, a_pAttribute);
    if (a_peAttributeId != nullptr) {
        *a_peAttributeId = a_pAttribute->eAttributeId;
    }
    HRLN_OMU_ATTRIBUTE_ELEMENT* pElement = a_pAttribute->avalAttributeValue;
    if (pElement != nullptr) {
        // The pointer leads into the element and is no copy: it belongs to the attribute and must
        // not be used after the attribute is cleaned up.
        if (a_ppValue != nullptr) {
            *a_ppValue = &pElement->value;
        }
        if (a_punQuality != nullptr) {
            *a_punQuality = pElement->unQuality;
        }
        if (a_pFirst != nullptr) {
            *a_pFirst = pElement->tsFirst;
        }
        if (a_pSecond != nullptr) {
            *a_pSecond = pElement->tsSecond;
        }
    }
    return OMU_OK;
}

// Stores the code as given, without looking it up in the quality table. The attribute must already
// have its element.
HRESULT32 HRLN_OMU_SetAttributeQuality(HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t a_unQuality)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pAttribute);
    HRLN_OMU_ATTRIBUTE_ELEMENT* pElement = NeedElement(a_pAttribute, __func__);
    if (pElement == nullptr) {
        return OMU_NULL_PARAM;
    }
    pElement->unQuality = a_unQuality;
    return OMU_OK;
}

HRESULT32 HRLN_OMU_SetAttributeTimeStamp(HRLN_OMU_ATTRIBUTE* a_pAttribute, const HRLN_TIME_PACKED* a_pFirst,
                                         const HRLN_TIME_PACKED* a_pSecond)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pAttribute);
    HRLN_OMU_ATTRIBUTE_ELEMENT* pElement = NeedElement(a_pAttribute, __func__);
    if (pElement == nullptr) {
        return OMU_NULL_PARAM;
    }
    // Time stamps are kept for the value attribute alone; for other ids both are emptied, whatever
    // was passed.
    if (a_pAttribute->eAttributeId != HRLN_OMU_ATTR_VALUE) {
        OMU_TimeEmpty(&pElement->tsFirst);
        OMU_TimeEmpty(&pElement->tsSecond);
        return OMU_OK;
    }
    // The "empty" marker is honoured here too, so it is never read as a time.
    if (IsEmptyStampArg(a_pFirst)) {
        OMU_TimeEmpty(&pElement->tsFirst);
    } else if (a_pFirst != nullptr) {
        pElement->tsFirst = *a_pFirst;
    }
    if (IsEmptyStampArg(a_pSecond)) {
        OMU_TimeEmpty(&pElement->tsSecond);
    } else if (a_pSecond != nullptr) {
        pElement->tsSecond = *a_pSecond;
    }
    return OMU_OK;
}

HRESULT32 HRLN_OMU_SetAttributeValue(HRLN_OMU_ATTRIBUTE* a_pAttribute, HRLN_OMU_VALUE* a_pValue, uint32_t a_bMove)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pAttribute);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    HRLN_OMU_ATTRIBUTE_ELEMENT* pElement = NeedElement(a_pAttribute, __func__);
    if (pElement == nullptr) {
        return OMU_NULL_PARAM;
    }
    // The old value is released before the new one is stored, so a_pValue must not be this
    // attribute's own value, such as the pointer HRLN_OMU_GetAttributeFields hands out. If the
    // copy then fails, the old value is gone as well.
    HRLN_OMUTILS_CleanupValue(&pElement->value);
    return a_bMove ? HRLN_OMUTILS_DetachValue(a_pValue, &pElement->value)
                   : HRLN_OMUTILS_CopyValue(a_pValue, &pElement->value);
}

HRESULT32 HRLN_OMU_SetAttributeFields(HRLN_OMU_ATTRIBUTE* a_pAttribute, HRLN_OMU_VALUE* a_pValue, uint32_t a_bMove,
                                      uint32_t a_unQuality, const HRLN_TIME_PACKED* a_pFirst,
                                      const HRLN_TIME_PACKED* a_pSecond)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pAttribute);
    // Moving needs a value to move. Without a_bMove a null a_pValue is allowed and leaves the
    // stored value untouched.
    if (a_bMove) {
        HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    }
    HRLN_TIME_PACKED first = {};
    HRLN_TIME_PACKED second = {};
    // Null means now, the marker means empty, and other pointers are copied. With a_pFirst null
    // and a_pSecond the marker, the first stamp gets the current time and the second stays empty.
    // With both null the clock is read twice, so the two may differ slightly.
    if (a_pAttribute->eAttributeId == HRLN_OMU_ATTR_VALUE) {
        const HRLN_TIME_PACKED* apIn[2] = {a_pFirst, a_pSecond};
        HRLN_TIME_PACKED* apOut[2] = {&first, &second};
        for (int i = 0; i < 2; ++i) {
            if (apIn[i] == nullptr) {
                OMU_TimeNow(apOut[i]);
            } else if (IsEmptyStampArg(apIn[i])) {
                OMU_TimeEmpty(apOut[i]);
            } else {
                *apOut[i] = *apIn[i];
            }
        }
    } else {
        OMU_TimeEmpty(&first);
        OMU_TimeEmpty(&second);
    }
    // Comes first of the three setters, so an attribute without element fails here before anything
    // has changed. A failure in a later setter leaves the earlier fields already set.
    HRESULT32 hr = HRLN_OMU_SetAttributeQuality(a_pAttribute, a_unQuality);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Setting attribute quality failed");
    }
    // Both arguments are locals, neither null nor the marker, so this call replaces both stamps.
    hr = HRLN_OMU_SetAttributeTimeStamp(a_pAttribute, &first, &second);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Setting attribute TimeStamp failed");
    }
    if (a_pValue != nullptr) {
        hr = HRLN_OMU_SetAttributeValue(a_pAttribute, a_pValue, a_bMove);
        if (HRLN_IS_ERROR(hr)) {
            OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Setting attribute value failed");
        }
    }
    return OMU_OK;
}

// The size is 1 or 0, as an attribute has one element or none. It is set to 0 before a_pAttribute
// is checked.
HRESULT32 HRLN_OMUTILS_GetArraySize(const HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t* a_punArraySize)
{
    HRLN_GUARD_PTR(MODULE_OM, a_punArraySize);
    *a_punArraySize = 0;
    HRLN_GUARD_PTR(MODULE_OM, a_pAttribute);
    *a_punArraySize = a_pAttribute->avalAttributeValue != nullptr ? 1 : 0;
    return OMU_OK;
}

// ---- quality and result codes ------------------------------------------------------------

HRESULT32 HRLN_OMU_ConvertQuality(uint32_t a_unQuality)
{
    // The table goes before the general rule below: 0x00A90000 has its top bits clear too, but its
    // row gives 0x60430000, not 0. The whole code is compared, so 0x800A0001 does not match the
    // row of 0x800A0000.
    for (const QualityResult& row : QUALITY_TABLE) {
        if (row.unQuality == a_unQuality) {
            return row.hrResult;
        }
    }
    // Codes without a row whose two top bits are clear all become 0, for example 0x00000001.
    // 0x40000000 has one of these bits set and counts as unknown.
    if ((a_unQuality & 0xC0000000u) == 0) {
        return 0;
    }
    HRLN_LOG(HRLN_LVL_ERROR, MODULE_OM, "Unknown quality to convert: %08zx\n", static_cast<size_t>(a_unQuality));
    return RESULT_UNKNOWN_QUALITY;
}

uint32_t HRLN_OMU_ConvertResult(HRESULT32 a_hrResult)
{
    // The low 16 bits are dropped, so results that differ there alone share a quality: 0xE8660012
    // becomes 0xE8660000 and gives 0x800A0000.
    const HRESULT32 hrStatus = a_hrResult & 0xFFFF0000u;
    // These rows work in this direction alone: 0xE6890000 gives QUALITY_BAD, but
    // HRLN_OMU_ConvertQuality turns QUALITY_BAD into 0xE68D0000.
    for (const QualityResult& row : RESULT_EXTRAS) {
        if (row.hrResult == hrStatus) {
            return row.unQuality;
        }
    }
    for (const QualityResult& row : QUALITY_TABLE) {
        if (row.hrResult == hrStatus) {
            return row.unQuality;
        }
    }
    // Logs the full result, including the low bits that were masked off for the search.
    HRLN_LOG(HRLN_LVL_ERROR, MODULE_OM, "Unknown result to convert: %08lx\n", static_cast<unsigned long>(a_hrResult));
    return QUALITY_UNKNOWN_RESULT;
}
