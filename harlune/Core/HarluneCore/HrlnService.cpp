#include "harlune/Core/HarluneCore/HrlnService.h"

#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"

HRESULT32 HRLN_SVC_LookUpOne(MCB* a_pMCB, const HRLN_SERVICE_DEP& a_dep, const char* a_strCaller)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_pMCB);
    if (*a_dep.ppTable != nullptr) {
        return HRLN_RESULT(ST_OK, MODULE_MCB);
    }
    const HRESULT32 result = a_pMCB->LookUpService(a_dep.strName, a_dep.ppTable);
    if (HRLN_IS_ERROR(result)) {
        *a_dep.ppTable = nullptr;
        if (a_strCaller != nullptr) {
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, a_strCaller, result, "Service '%s' not found.\n", a_dep.strName);
        } else {
            HRLN_LOG(HRLN_LVL_WARNING, HRLN_MODULE(result), "Service '%s' not found.\n", a_dep.strName);
        }
    }
    return result;
}

HRESULT32 HRLN_SVC_LookUp(MCB* a_pMCB, HRLN_SERVICE_DEPS a_deps, const char* a_strCaller,
                          HRLN_PFN_SERVICE_REGISTERED a_pfnRegistered)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_pMCB);
    for (const HRLN_SERVICE_DEP& dep : a_deps) {
        *dep.ppTable = nullptr;
    }
    for (size_t i = 0; i < a_deps.size(); ++i) {
        const HRLN_SERVICE_DEP& dep = a_deps[i];
        switch (dep.eKind) {
        case HRLN_DEP_AT_START: {
            const HRESULT32 result = HRLN_SVC_LookUpOne(a_pMCB, dep, a_strCaller);
            if (HRLN_IS_ERROR(result)) {
                HRLN_SVC_FreeAll(a_pMCB, a_deps.first(i));
                return result;
            }
            break;
        }
        case HRLN_DEP_OPTIONAL:
            HRLN_SVC_LookUpOne(a_pMCB, dep, nullptr);
            break;
        case HRLN_DEP_WHEN_REGISTERED:
            if (a_pfnRegistered != nullptr) {
                a_pMCB->LookUpServiceEx(dep.strName, nullptr, a_pfnRegistered, nullptr);
            }
            break;
        case HRLN_DEP_ON_USE:
            break;
        }
    }
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

const HRLN_SERVICE_DEP* HRLN_SVC_Bind(HRLN_SERVICE_DEPS a_deps, HRLN_STRARG a_strServiceName, const void* a_pTable)
{
    const char* strName = MSTR_Raw(a_strServiceName);
    const uint32_t unLength = MSTR_Len(a_strServiceName);
    if (strName == nullptr) {
        return nullptr;
    }
    for (const HRLN_SERVICE_DEP& dep : a_deps) {
        if (dep.eKind == HRLN_DEP_WHEN_REGISTERED && std::strlen(dep.strName) == unLength &&
            std::memcmp(dep.strName, strName, unLength) == 0) {
            *dep.ppTable = a_pTable;
            return &dep;
        }
    }
    return nullptr;
}

void HRLN_SVC_FreeAll(MCB* a_pMCB, HRLN_SERVICE_DEPS a_deps)
{
    for (size_t i = a_deps.size(); i-- > 0;) {
        const HRLN_SERVICE_DEP& dep = a_deps[i];
        if (*dep.ppTable != nullptr && a_pMCB != nullptr) {
            a_pMCB->FreeService(dep.strName, dep.ppTable);
        }
        *dep.ppTable = nullptr;
    }
}

HRESULT32 HRLN_SVC_FinishStart(HRESULT32 a_result, MCB* a_pMCB, HRLN_STRARG a_strServiceName, const void* a_pTable,
                               HRLN_PFN_SERVICE_CLEANUP a_pfnCleanup, uintptr_t a_hModule, uint32_t a_unLevel,
                               const char* a_strReason, const char* a_strCaller)
{
    HRESULT32 result = a_result;
    if (!HRLN_IS_ERROR(result)) {
        result = a_pMCB->RegisterService(a_strServiceName, a_pTable, a_pfnCleanup, a_hModule);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(a_unLevel, a_strCaller, result, "%s", a_strReason);
        }
    }
    if (HRLN_IS_ERROR(result) && a_pfnCleanup != nullptr) {
        a_pfnCleanup(0, 1);
    }
    return result;
}
