// The XML back-end service: its start with the "XUDB" escape instance, its
// clean-up and the table of operations.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/Security/UserDatabase/XmlBackend/XmlBackendInternal.h"

bool HRLN_XB_g_bShuttingDown = false;
const HRLN_XML_IF* HRLN_XB_g_pXML = nullptr;
const HRLN_ESCAPER_IF* HRLN_XB_g_pEscaper = nullptr;
HRLN_ESC_INSTANCE* HRLN_XB_g_pInstance = nullptr;

namespace {

bool HRLN_XB_g_bStopped = false;

const HRLN_SERVICE_DEP HRLN_XB_g_aServices[] = {
    HRLN_Dep("XML", &HRLN_XB_g_pXML),
    HRLN_Dep("Escaper", &HRLN_XB_g_pEscaper),
};

void HRLN_XB_FreeInstance()
{
    if (HRLN_XB_g_pInstance != nullptr && HRLN_XB_g_pEscaper != nullptr) {
        HRLN_XB_g_pEscaper->FreeBuffer(&HRLN_XB_g_pInstance);
    }
    HRLN_XB_g_pInstance = nullptr;
}

HRESULT32 HRLN_XB_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_XB_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_XB_g_bStopped, a_unLoadCount, a_unForce, MODULE_XMLBACKEND);
    if (step.bReleaseNow) {
        HRLN_XB_CloseAll();
        HRLN_XB_FreeInstance();
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_XB_g_aServices);
    }
    return step.hrAnswer;
}

constexpr HRLN_XMLBACKEND_IF HRLN_XB_g_Interface = {
    .unSize = sizeof(HRLN_XMLBACKEND_IF),
    .pfnGetMMI = nullptr,
    .OpenDB = HRLN_XB_OpenDB,
    .SaveDB = HRLN_XB_SaveDB,
    .CloseDB = HRLN_XB_CloseDB,
    .DeleteDB = HRLN_XB_DeleteDB,
    .AddUser = HRLN_XB_AddUser,
    .DeleteUser = HRLN_XB_DeleteUser,
    .GetAttribute = HRLN_XB_GetAttribute,
    .SetAttribute = HRLN_XB_SetAttribute,
    .FindFirstUser = HRLN_XB_FindFirstUser,
    .FindNextUser = HRLN_XB_FindNextUser,
    .FindCloseUser = HRLN_XB_FindCloseUser,
    .AddGroup = HRLN_XB_AddGroup,
    .DeleteGroup = HRLN_XB_DeleteGroup,
    .GetGroupAttribute = HRLN_XB_GetAttribute,
    .SetGroupAttribute = HRLN_XB_SetAttribute,
    .FindFirstGroup = HRLN_XB_FindFirstGroup,
    .FindNextGroup = HRLN_XB_FindNextGroup,
    .FindCloseGroup = HRLN_XB_FindCloseGroup,
    .GetGroupMappings = HRLN_XB_GetGroupMappings,
    .SetGroupMappings = HRLN_XB_SetGroupMappings,
    .FreeList = HRLN_XB_FreeList,
    .FindFirstAttribute = HRLN_XB_FindFirstAttribute,
    .FindFirstGlobalAttribute = HRLN_XB_FindFirstGlobalAttribute,
    .FindNextAttribute = HRLN_XB_FindNextAttribute,
    .FindCloseAttribute = HRLN_XB_FindCloseAttribute,
    .GetGlobalAttribute = HRLN_XB_GetGlobalAttribute,
    .SetGlobalAttribute = HRLN_XB_SetGlobalAttribute,
    .GetGroupPrivileges = HRLN_XB_GetGroupPrivileges,
    .SetGroupPrivileges = HRLN_XB_SetGroupPrivileges,
    .FreePrivilegeList = HRLN_XB_FreeList,
};

}  // namespace

HRESULT32 HRLN_XB_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_XB_g_bShuttingDown = false;
    HRLN_XB_g_bStopped = false;
    HRLN_XB_g_pInstance = nullptr;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_XB_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XB_g_pEscaper->NewInstance("XUDB", nullptr, &HRLN_XB_g_pInstance);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Caching XML encoder table failed\n");
        }
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_XB_g_Interface, HRLN_XB_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Registerservice failed.");
    return HRLN_RETAG(result, MODULE_XMLBACKEND);
}
