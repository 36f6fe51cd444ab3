// Properties: values tagged with an item property id and a status, the lists
// of them that variable requests carry, and the fixed table of item properties.
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"
#include "harlune/Packages/ObjectManager/OMRegistry.h"

#include <cstring>

namespace {

// One row of the fixed table. Its strings are literals that live as long as the program, which is
// why HRLN_OMUTILS_GetPropertyInfo can hand out the pointers without copying; callers must not
// free them.
struct ITEM_PROPERTY {
    // An empty name ends the table. Both lookups read the first character of every row they reach,
    // so this must not be null, and a new row has to go above the empty one.
    const char* strName;
    const char* strXsdType;
    uint32_t unDataType;   // HRLN_VT_ILLEGAL: no fixed type
    // Has to be unique in the table: the lookup by id stops at the first match, so a second row
    // with the same id would never be reached.
    uint32_t unPropId;
    const char* strDescription;
};

// Page authors name properties by these names; the order is the lookup order.
constexpr ITEM_PROPERTY HRLN_OMU_g_aItemProperties[] = {
    {"dataType", "xsd:QName", HRLN_VT_ILLEGAL, 1, "Item Canonical Data Type"},
    {"value", "anyType", HRLN_VT_ILLEGAL, 2, "Item Value"},
    {"quality", "OPCQuality", HRLN_VT_I4, 3, "Item Quality"},
    {"timestamp", "xsd:dateTime", HRLN_VT_DATETIME, 4, "Item Timestamp"},
    {"accessRights", "xsd:string", HRLN_VT_LPSTR, 5, "Item Access Rights"},
    {"scanRate", "xsd:float", HRLN_VT_R4, 6, "Server Scan Rate"},
    {"euType", "xsd:string", HRLN_VT_LPSTR, 7, "Item EU Type"},
    {"euInfo", "xsd:ArrayOfString", HRLN_VT_ILLEGAL, 8, "Item EU Info"},
    {"engineeringUnits", "xsd:string", HRLN_VT_LPSTR, 100, "EU Units"},
    {"description", "xsd:string", HRLN_VT_LPSTR, 101, "Item Description"},
    {"highEU", "xsd:double", HRLN_VT_R8, 102, "High EU"},
    {"lowEU", "xsd:double", HRLN_VT_R8, 103, "Low EU"},
    {"highIR", "xsd:double", HRLN_VT_R8, 104, "High Instrument Range"},
    {"lowIR", "xsd:double", HRLN_VT_R8, 105, "Low Instrument Range"},
    {"closeLabel", "xsd:string", HRLN_VT_LPSTR, 106, "Contact Close Label"},
    {"openLabel", "xsd:string", HRLN_VT_LPSTR, 107, "Contact Open Label"},
    {"timeZone", "xsd:unsignedInt", HRLN_VT_UI4, 108, "Item Timezone"},
    {"minimumValue", "anyType", HRLN_VT_ILLEGAL, 109, "Minimum Value"},
    {"maximumValue", "anyType", HRLN_VT_ILLEGAL, 110, "Maximum Value"},
    {"valuePrecision", "xsd:double", HRLN_VT_R8, 111, "Value Precision"},
    {"maxAge", "xsd:unsignedInt", HRLN_VT_UI4, 112, "Maximum Age of a cached Variable"},
    {"diagnosticInfo", "xsd:string", HRLN_VT_LPSTR, 113, "Extended Diagnostic Info - if applicable"},
    {"behavior", "xsd:int", HRLN_VT_ILLEGAL, 5001, "Behavior of a simulated variable"},
    {"name", "xsd:string", HRLN_VT_LPSTR, 5002, "Name as a property"},
    {"delta", "xsd:double", HRLN_VT_R8, 5003, "Delta jump of a random variable"},
    {"modInterval", "xsd:int", HRLN_VT_I4, 5004, "Modification time window of a random variable"},
    {"link", "xsd:string", HRLN_VT_LPSTR, 5005, "URL to a file variable"},
    {"browseInfos", "xsd:int", HRLN_VT_I4, 5006, "Flag whether Item is expandable or not"},
    {"sensoractorIndex", "xsd:unsignedInt", HRLN_VT_UI4, 5101, "The index of a sensor or actor"},
    {"extSource", "xsd:string", HRLN_VT_LPSTR, 5102, "Name of an external var provider"},
    {"eventSource", "xsd:string", HRLN_VT_LPSTR, 5103, "Name of the event this variable generates"},
    {"relationTo", "xsd:string", HRLN_VT_LPSTR, 5104, "Name of the Variable where combined data exist"},
    {"relatedWith", "xsd:string", HRLN_VT_LPSTR, 5105, "Name of the Branch where single data exist"},
    {"", "", 0, 0, ""},
};

// The property's value from raw data, always copied; a failing value
// operation is the answer, never hidden behind success.
HRESULT32 FillProperty(const char* a_strFunction, HRLN_OMU_PROPERTY* a_pProperty, uint32_t a_unPropId, const void* a_pvData,
                       uint32_t a_unLength, uint32_t a_unDataType, bool a_bReplace)
{
    // Id and status are written before the value. If the value operation fails they stay written,
    // and the returned code is what tells the caller that the value was not set.
    a_pProperty->unPropId = a_unPropId;
    a_pProperty->hrStatus = 0;
    // Replacing goes through SetValue because the slot may already hold a value; InitValue is for
    // one that holds nothing yet. The trailing 1 and 0 ask for a copy without taking over the
    // source, so a_pvData still belongs to the caller.
    const HRESULT32 hr = a_bReplace ? HRLN_OMUTILS_SetValue(&a_pProperty->value, a_pvData, a_unLength, a_unDataType, 1, 0)
                                    : HRLN_OMUTILS_InitValue(&a_pProperty->value, a_pvData, a_unLength, a_unDataType, 1, 0);
    if (HRLN_IS_ERROR(hr)) {
        // The caller passes its own __func__, so the log names the public operation and not this
        // helper.
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_OM, "\"%s\" BAILED OUT %08X_err:  Failed: Setting property value failed\n",
                 a_strFunction, static_cast<unsigned>(hr));
        return HRLN_RETAG(hr, MODULE_OM);
    }
    return OMU_OK;
}

}  // namespace

// The caller has to clear parr_Property before the first call. A list that already has an array is
// refused, since overwriting the pointer would lose the old array.
HRESULT32 HRLN_OMUTILS_CreateResponseProperties(HRLN_OMU_PROPERTIES* a_pProperties, uint32_t a_unCount)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pProperties);
    OMU_REFUSE_IF(a_pProperties->parr_Property != nullptr, "HRLN_NULL != a_pProperties->parr_Property", HRLN_LVL_WARNING,
                  OMU_NULL_PARAM, "Property Array already exist.");
    OMU_REFUSE_IF(a_unCount == 0, "0 == a_unCount", HRLN_LVL_WARNING, OMU_NULL_PARAM, "At least one Property must be created.");
    // Zeroed memory gives every slot a defined id, status and value from the start. The local
    // pointer keeps the list unchanged if the allocation fails.
    HRLN_OMU_PROPERTY* aProperties =
        static_cast<HRLN_OMU_PROPERTY*>(OMU_AllocZeroed(static_cast<size_t>(a_unCount) * sizeof(HRLN_OMU_PROPERTY)));
    if (aProperties == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "a_pProperties->parr_Property");
    }
    a_pProperties->parr_Property = aProperties;
    a_pProperties->unCount = a_unCount;
    // Marks the array as allocated for this list, in contrast to one that the caller supplied.
    a_pProperties->bOwned = 1;
    return OMU_OK;
}

// Pass 0 for a_bSet when the property holds no value yet, and nonzero when it may already hold one
// that has to be replaced.
HRESULT32 HRLN_OMUTILS_InitProperty(HRLN_OMU_PROPERTY* a_pProperty, uint32_t a_unPropId, const void* a_pvData,
                                    uint32_t a_unLength, uint32_t a_unDataType, uint32_t a_bSet)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pProperty);
    return FillProperty(__func__, a_pProperty, a_unPropId, a_pvData, a_unLength, a_unDataType, a_bSet != 0);
}

// Uses the first suitable slot from the front. With the slots 3, 1, free, setting id 1 overwrites
// the second slot when a_bAppend is 0, but fills the third when it is set, which leaves two
// entries with id 1.
HRESULT32 HRLN_OMUTILS_SetProperty(HRLN_OMU_PROPERTIES* a_pProperties, uint32_t a_unPropId, const void* a_pvData,
                                   uint32_t a_unLength, uint32_t a_unDataType, uint32_t a_bAppend)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pProperties);
    HRLN_OMU_PROPERTY* pProperties = a_pProperties->parr_Property;
    // The null test sits in the loop condition, so a list without an array ends in the "no room"
    // answer whatever its count says.
    for (uint32_t i = 0; pProperties != nullptr && i < a_pProperties->unCount; ++i) {
        const uint32_t unId = pProperties[i].unPropId;
        if (unId == HRLN_OMU_PROP_FREE || (!a_bAppend && unId == a_unPropId)) {
            return FillProperty(__func__, &pProperties[i], a_unPropId, a_pvData, a_unLength, a_unDataType, true);
        }
    }
    // The array is never enlarged here, so the list has to be created with enough slots.
    // OMU_NO_MEMORY means that the list is full, not that an allocation failed.
    HRLN_FAIL(HRLN_LVL_INFO, OMU_NO_MEMORY, "No room in property array to set new property.\n");
}

// Returns a pointer into the list, not a copy: it is valid only as long as the array, and writing
// through it changes the list. Both outputs may be null. If an id occurs twice, the first slot
// wins.
HRESULT32 HRLN_OMUTILS_GetProperty(const HRLN_OMU_PROPERTIES* a_pProperties, uint32_t a_unPropId,
                                   HRLN_OMU_PROPERTY** a_ppProperty, HRESULT32* a_phrStatus)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pProperties);
    HRLN_OMU_PROPERTY* pProperties = a_pProperties->parr_Property;
    for (uint32_t i = 0; pProperties != nullptr && i < a_pProperties->unCount; ++i) {
        if (pProperties[i].unPropId == a_unPropId) {
            if (a_ppProperty != nullptr) {
                *a_ppProperty = &pProperties[i];
            }
            if (a_phrStatus != nullptr) {
                *a_phrStatus = pProperties[i].hrStatus;
            }
            return OMU_OK;
        }
    }
    // The outputs are left untouched in this case, so the caller has to check the result before
    // using them.
    return OMU_NOT_FOUND;
}

// Changes only the id. Value and status stay, so whatever the property held before is now found
// under the new id.
HRESULT32 HRLN_OMUTILS_SetPropertyType(HRLN_OMU_PROPERTY* a_pProperty, uint32_t a_unPropId)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pProperty);
    a_pProperty->unPropId = a_unPropId;
    return OMU_OK;
}

// The value is copied last, so after a failure the destination already carries the source's id and
// status.
HRESULT32 HRLN_OMUTILS_CopyProperty(const HRLN_OMU_PROPERTY* a_pSrc, HRLN_OMU_PROPERTY* a_pDest)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pSrc);
    HRLN_GUARD_PTR(MODULE_OM, a_pDest);
    a_pDest->aunReserved[0] = a_pSrc->aunReserved[0];
    a_pDest->aunReserved[1] = a_pSrc->aunReserved[1];
    a_pDest->unPropId = a_pSrc->unPropId;
    a_pDest->hrStatus = a_pSrc->hrStatus;
    const HRESULT32 hr = HRLN_OMUTILS_CopyValue(&a_pSrc->value, &a_pDest->value);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_WARNING, hr, "Copying property value failed");
    }
    return OMU_OK;
}

// The new property is all zero and has to be released with HRLN_OMUTILS_DeleteProperty. When the
// allocation fails, the caller's pointer is null.
HRESULT32 HRLN_OMUTILS_CreateProperty(HRLN_OMU_PROPERTY** a_ppProperty)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppProperty);
    *a_ppProperty = static_cast<HRLN_OMU_PROPERTY*>(OMU_AllocZeroed(sizeof(HRLN_OMU_PROPERTY)));
    if (*a_ppProperty == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "*a_ppProperty");
    }
    return OMU_OK;
}

// Only for properties allocated on their own. A slot of a list lies inside a larger block and must
// not be passed to OMU_Free. The caller's pointer is cleared, so a second call finds null and
// returns OMU_OK.
HRESULT32 HRLN_OMUTILS_DeleteProperty(HRLN_OMU_PROPERTY** a_ppProperty)
{
    HRLN_GUARD_PTR(MODULE_OM, a_ppProperty);
    if (*a_ppProperty != nullptr) {
        // The value lies inside the block that is freed next, so it has to be cleaned up first.
        HRLN_OMUTILS_CleanupValue(&(*a_ppProperty)->value);
        OMU_Free(*a_ppProperty);
        *a_ppProperty = nullptr;
    }
    return OMU_OK;
}

// Releases the value but not the struct, which makes it the right call for list slots and embedded
// properties.
HRESULT32 HRLN_OMUTILS_CleanupProperty(HRLN_OMU_PROPERTY* a_pProperty)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pProperty);
    HRLN_OMUTILS_CleanupValue(&a_pProperty->value);
    // Replaces the old id so that a search for it no longer finds this slot.
    a_pProperty->unPropId = HRLN_OMU_PROP_CLEANED;
    a_pProperty->hrStatus = 0;
    return OMU_OK;
}

// Each output may be null. Id 5101 gives HRLN_VT_UI4 and "sensoractorIndex". Id 1 also succeeds
// but gives HRLN_VT_ILLEGAL, so success does not mean that the property has a fixed type.
HRESULT32 HRLN_OMUTILS_GetPropertyInfo(uint32_t a_unPropId, uint32_t* a_punDataType, const char** a_pstrName,
                                       const char** a_pstrXsdType, const char** a_pstrDescription)
{
    // The end row is recognized before its id is compared, so id 0 is answered with OMU_NOT_FOUND.
    for (const ITEM_PROPERTY* pRow = HRLN_OMU_g_aItemProperties; pRow->strName[0] != '\0'; ++pRow) {
        if (pRow->unPropId != a_unPropId) {
            continue;
        }
        if (a_punDataType != nullptr) {
            *a_punDataType = pRow->unDataType;
        }
        if (a_pstrName != nullptr) {
            *a_pstrName = pRow->strName;
        }
        if (a_pstrXsdType != nullptr) {
            *a_pstrXsdType = pRow->strXsdType;
        }
        if (a_pstrDescription != nullptr) {
            *a_pstrDescription = pRow->strDescription;
        }
        return OMU_OK;
    }
    return OMU_NOT_FOUND;
}

HRESULT32 PropNNameToPropId(HRLN_STRARG a_mstrName, uint32_t* a_punPropId)
{
    // The output is checked and preset before the name is looked at, so even a null name leaves
    // HRLN_OMU_PROP_NONE in it.
    HRLN_GUARD_PTR(MODULE_OM, a_punPropId);
    *a_punPropId = HRLN_OMU_PROP_NONE;
    HRLN_GUARD_PTR(MODULE_OM, a_mstrName);
    const char* strName = MSTR_Raw(a_mstrName);
    const uint32_t unLength = MSTR_Len(a_mstrName);
    for (const ITEM_PROPERTY* pRow = HRLN_OMU_g_aItemProperties; pRow->strName[0] != '\0'; ++pRow) {
        // Comparing lengths first keeps memcmp inside both strings and rules out prefixes: "value"
        // has 5 characters and cannot match "valuePrecision" with 14. The match is case-sensitive,
        // so "datatype" does not find "dataType".
        if (std::strlen(pRow->strName) == unLength && std::memcmp(pRow->strName, strName, unLength) == 0) {
            *a_punPropId = pRow->unPropId;
            return OMU_OK;
        }
    }
    return OMU_NOT_FOUND;
}
