// The user editor's state, start and clean-up.
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Packages/UserEditor/UserEditorInternal.h"

// Starts and stops the user editor and holds the interface pointers that its other code uses.
// HRLN_USEREDITOR_Initialize looks up the services, prepares the REST state, registers the
// template parts and finally the "/userapi" application. HRLN_USEREDITOR_Cleanup raises the
// shutdown flag, then undoes the application, the REST state and the services in the reverse
// order. The interface pointers can be used only between these two calls.
bool HRLN_UE_g_bShuttingDown = false;
const HRLN_AUTHENTICATION_IF* HRLN_UE_g_pAuth = nullptr;
const HRLN_HRSL2_IF* HRLN_UE_g_pHRSL2 = nullptr;
const HRLN_OMUTILS_IF* HRLN_UE_g_pOMUtils = nullptr;
const HRLN_USERDATABASE_IF* HRLN_UE_g_pUdb = nullptr;
const HRLN_JSON_IF* HRLN_UE_g_pJSON = nullptr;
const HRLN_HTTPSERVICE_IF* HRLN_UE_g_pHttp = nullptr;
const HRLN_ESCAPER_IF* HRLN_UE_g_pEscaper = nullptr;
const HRLN_JSONS_IF* HRLN_UE_g_pJSONS = nullptr;

namespace {

// Kept across calls of the clean-up by HRLN_CleanupStep and reset by the next start.
bool HRLN_UE_g_bStopped = false;
// Tells the clean-up whether there is an application to unregister, since a start can fail before
// that step.
bool HRLN_UE_g_bAppRegistered = false;
constexpr const char* kAppPath = "/userapi";
// The JSON packages come later in the static list: looking them up starts them.
const HRLN_SERVICE_DEP HRLN_UE_g_aServices[] = {
    HRLN_Dep("Authentication", &HRLN_UE_g_pAuth),
    HRLN_Dep("HRSL2", &HRLN_UE_g_pHRSL2),
    HRLN_Dep("OMUtils", &HRLN_UE_g_pOMUtils),
    HRLN_Dep("UserDataBase", &HRLN_UE_g_pUdb),
    HRLN_Dep("HRLN_JSON", &HRLN_UE_g_pJSON),
    HRLN_Dep("HTTPService", &HRLN_UE_g_pHttp),
    HRLN_Dep("Escaper", &HRLN_UE_g_pEscaper),
    HRLN_Dep("HRLN_JsonSchema", &HRLN_UE_g_pJSONS),
};

// The package offers no operations of its own through its table.
struct HRLN_USEREDITOR_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
};
// The size comes first in the table; the null entry offers no further function.
constexpr HRLN_USEREDITOR_IF HRLN_UE_g_Interface = {sizeof(HRLN_USEREDITOR_IF), nullptr};

HRESULT32 HRLN_USEREDITOR_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Set even when nothing is released in this call, so the template functions guarded by
    // HRLN_GUARD_RUNNING refuse work from here on.
    HRLN_UE_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_UE_g_bStopped, a_unLoadCount, a_unForce, MODULE_USEREDITOR);
    if (step.bReleaseNow) {
        // The order matters: first no new requests, then the patterns and schemas they read, and
        // last the interfaces, which HRLN_UE_CleanupRest still needs to free them.
        if (HRLN_UE_g_bAppRegistered && HRLN_g_pMCB != nullptr) {
            HRLN_g_pMCB->UnregisterApplication(kAppPath);
        }
        HRLN_UE_g_bAppRegistered = false;
        HRLN_UE_CleanupRest();
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_UE_g_aServices);
    }
    return step.hrAnswer;
}

HRESULT32 HRLN_UE_RegisterTemplateParts()
{
    HRESULT32 result = HRLN_UE_g_pHRSL2->AddVarSource(0, "USER_EDITOR", HRLN_USEREDITOR_VarSourceCB, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_USEREDITOR_Initialize", HRLN_RETAG(result, MODULE_USEREDITOR),
                     " Failed: Cannot Add VarSource.\n");
    }
    result = HRLN_UE_g_pHRSL2->AddFunction(nullptr, "GetUserData", HRLN_USEREDITOR_GetUserData, 0);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_USEREDITOR_Initialize", HRLN_RETAG(result, MODULE_USEREDITOR),
                     " Failed: Cannot Add Function.\n");
    }
    return UE_OK;
}

// Must be the last step of the start: from here on requests can reach HRLN_UE_OnNewRequest, which
// expects patterns and schemas to be complete.
HRESULT32 HRLN_UE_RegisterApplication(MCB* a_pMCB)
{
    const HRESULT32 result = a_pMCB->RegisterApplication(kAppPath, HRLN_UE_OnNewRequest, nullptr, 0);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_USEREDITOR_Initialize", HRLN_RETAG(result, MODULE_USEREDITOR),
                     " Failed: RegisterApplication failed.");
    }
    HRLN_UE_g_bAppRegistered = true;
    return UE_OK;
}

}  // namespace

HRESULT32 HRLN_USEREDITOR_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    // Both flags are static and keep the values of an earlier clean-up, so a restart has to reset
    // them.
    HRLN_UE_g_bShuttingDown = false;
    HRLN_UE_g_bStopped = false;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_UE_g_aServices);
    // Each step runs only if the ones before it succeeded; HRLN_UE_StartRest, for one, calls
    // through the pointers that the lookup fills.
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_UE_StartRest(a_pMCB);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_UE_RegisterTemplateParts();
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_UE_RegisterApplication(a_pMCB);
    }
    // Called after a failure too: it gets the result so far together with the clean-up function.
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_UE_g_Interface, HRLN_USEREDITOR_Cleanup, a_hModule,
                               HRLN_LVL_INFO, " Failed: Register Service failed.");
    return HRLN_RETAG(result, MODULE_USEREDITOR);
}
