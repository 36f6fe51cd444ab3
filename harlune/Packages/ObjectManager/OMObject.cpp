// Objects of script classes: a class is a service registered under the class
// name whose table holds one operation that builds the object; the object
// model keeps the classes it has used until it shuts down.
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"
#include "harlune/Packages/ObjectManager/OMRegistry.h"

namespace {

struct CLASS_ENTRY {
    const HRLN_OMU_CLASS_IF* pTable;  // null: the entry is free
    char* strName;                    // the name the service was looked up by
};

CLASS_ENTRY HRLN_OMU_g_aClasses[HRLN_OMU_MAX_CLASSES];

void ReleaseEntry(CLASS_ENTRY* a_pEntry)
{
    const void* pTable = a_pEntry->pTable;
    OMU_FreeService(a_pEntry->strName, &pTable);
    OMU_Free(a_pEntry->strName);
    *a_pEntry = CLASS_ENTRY{};
}

// The page source names the service, so any registered service could be
// asked: only tables of the class shape are called.
bool IsClassTable(const void* a_pTable)
{
    const HRLN_OMU_CLASS_IF* pClass = static_cast<const HRLN_OMU_CLASS_IF*>(a_pTable);
    return pClass != nullptr && pClass->unSize == sizeof(HRLN_OMU_CLASS_IF) && pClass->CreateObject != nullptr;
}

}  // namespace

HRESULT32 HRLN_OMU_GetObject(const HRLN_OMU_VALUE* a_pValue, HRLN_OMU_OBJECT** a_ppObject)
{
    constexpr HRESULT32 NOT_AN_OBJECT = HRLN_RESULT(ST_NULL_PARAM, MODULE_HRSL);
    HRLN_GUARD_PTR_RET(MODULE_HRSL, a_ppObject, NOT_AN_OBJECT);
    *a_ppObject = nullptr;
    HRLN_GUARD_PTR_RET(MODULE_HRSL, a_pValue, NOT_AN_OBJECT);
    uint32_t unDataType = HRLN_VT_ILLEGAL;
    HRLN_OMUTILS_GetDataType(a_pValue, &unDataType);
    if (unDataType != HRLN_VT_OBJECT) {
        return NOT_AN_OBJECT;
    }
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 hr = HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, &unLength);
    if (HRLN_IS_ERROR(hr)) {
        return HRLN_RETAG(hr, MODULE_HRSL);
    }
    *a_ppObject = static_cast<HRLN_OMU_OBJECT*>(pRaw);
    return HRLN_RESULT(ST_OK, MODULE_HRSL);
}

HRESULT32 HRLN_OMU_CreateObject(HRLN_STRARG a_mstrServiceName, HRLN_STRARG a_mstrObjectName, uint32_t a_unArgc,
                                HRLN_OMU_VALUE* a_avalArgv, void* a_pContext, HRLN_OMU_VALUE* a_pObjPointer)
{
    HRLN_GUARD_PTR(MODULE_OM, a_mstrServiceName);
    HRLN_GUARD_PTR(MODULE_OM, a_mstrObjectName);
    HRLN_GUARD_PTR(MODULE_OM, a_pObjPointer);
    char* strServiceName = OMU_DupText(MSTR_Raw(a_mstrServiceName), MSTR_Len(a_mstrServiceName));
    if (strServiceName == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "strServiceName");
    }
    const void* pTable = nullptr;
    const HRESULT32 hrLookUp = OMU_LookUpService(strServiceName, &pTable);
    if (HRLN_IS_ERROR(hrLookUp) || pTable == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_OM, "\"%s\" BAILED OUT %08X_err: Service '%s' not found.\n", __func__,
                 static_cast<unsigned>(hrLookUp), strServiceName);
        OMU_Free(strServiceName);
        return HRLN_IS_ERROR(hrLookUp) ? hrLookUp : OMU_NOT_FOUND;
    }
    const uint16_t unModule = HRLN_MODULE(hrLookUp);
    if (!IsClassTable(pTable)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, OMU_NULL_PARAM, "Service '%s' is not a script class.\n", strServiceName);
        OMU_FreeService(strServiceName, &pTable);
        OMU_Free(strServiceName);
        return OMU_NULL_PARAM;
    }
    CLASS_ENTRY* pEntry = nullptr;
    bool bNewEntry = false;
    for (CLASS_ENTRY& entry : HRLN_OMU_g_aClasses) {
        if (entry.pTable == pTable) {
            pEntry = &entry;
            bNewEntry = false;
            break;
        }
        if (entry.pTable == nullptr && pEntry == nullptr) {
            pEntry = &entry;
            bNewEntry = true;
        }
    }
    if (pEntry != nullptr && bNewEntry) {
        // The entry keeps this lookup's reference until the package stops.
        *pEntry = CLASS_ENTRY{static_cast<const HRLN_OMU_CLASS_IF*>(pTable), strServiceName};
    } else {
        // Known already (or no room): this lookup's reference goes back at once.
        OMU_FreeService(strServiceName, &pTable);
        OMU_Free(strServiceName);
        if (pEntry == nullptr) {
            HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NOT_FOUND, unModule), "No room for another object class.\n");
        }
    }
    const HRESULT32 hr = pEntry->pTable->CreateObject(a_mstrObjectName, a_unArgc, a_avalArgv, a_pContext, a_pObjPointer);
    if (HRLN_IS_ERROR(hr) && bNewEntry) {
        ReleaseEntry(pEntry);  // a failed call leaves the registry as it was
    }
    return HRLN_RETAG(hr, unModule);
}

void OMU_ReleaseClasses()
{
    for (CLASS_ENTRY& entry : HRLN_OMU_g_aClasses) {
        if (entry.pTable != nullptr) {
            ReleaseEntry(&entry);
        }
    }
}
