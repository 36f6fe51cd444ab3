// The "HRSL2" service: start with its options and the precompiler, clean-up,
// and the table of operations.
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/HRSL2/CMS-Patcher/CmsPatcher.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

bool HRLN_HRSL2_g_bShuttingDown = false;
const HRLN_FILESYS_IF* HRLN_HRSL2_g_pFileSys = nullptr;
const HRLN_XML_IF* HRLN_HRSL2_g_pXML = nullptr;
const HRLN_OMUTILS_IF* HRLN_HRSL2_g_pOMUtils = nullptr;
const void* HRLN_HRSL2_g_pAuthentication = nullptr;
const HRLN_CMSP_IF* HRLN_HRSL2_g_pCmsPatcher = nullptr;

namespace {

bool HRLN_HRSL2_g_bStopped = false;

const HRLN_SERVICE_DEP HRLN_HRSL2_g_aServices[] = {
    HRLN_Dep("FileSys", &HRLN_HRSL2_g_pFileSys),
    HRLN_Dep("OMUtils", &HRLN_HRSL2_g_pOMUtils),
    // The system user for the package's own files; the start-up user stands in without it.
    HRLN_Dep("Authentication", &HRLN_HRSL2_g_pAuthentication, HRLN_DEP_OPTIONAL),
    // Only the precompiler's upgrades need it.
    HRLN_Dep("CmsPatcher", &HRLN_HRSL2_g_pCmsPatcher, HRLN_DEP_OPTIONAL),
    HRLN_Dep("XML", &HRLN_HRSL2_g_pXML),
};

// The page runtime's operations are not built yet.
HRESULT32 HRLN_HRSL2_NotBuilt()
{
    return HRSL_NOT_BUILT;
}

const HRLN_PFN_UNTYPED HRSL_NOT_BUILT_OP = reinterpret_cast<HRLN_PFN_UNTYPED>(&HRLN_HRSL2_NotBuilt);

const HRLN_HRSL2_IF HRLN_HRSL2_g_Interface = {
    sizeof(HRLN_HRSL2_IF), nullptr,
    HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP,
    HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP,
    HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP, HRSL_NOT_BUILT_OP,
    HRSL_NOT_BUILT_OP,
    HRLN_HRSL2_GetConfigOption,
    HRLN_HRSL2_PAGE_CompileFile,
    HRLN_HRSL2_STRM_SrcStrm2CmplStrm,
};

HRESULT32 HRLN_HRSL2_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_HRSL2_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_HRSL2_g_bStopped, a_unLoadCount, a_unForce, MODULE_HRSL);
    if (step.bReleaseNow) {
        HRLN_HRSL2_FreeConfig();
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_HRSL2_g_aServices);
    }
    return step.hrAnswer;
}

}  // namespace

HRESULT32 HRLN_HRSL2_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_HRSL2_g_bShuttingDown = false;
    HRLN_HRSL2_g_bStopped = false;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_HRSL2_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_InitVersion();
        result = HRLN_HRSL2_LoadConfig(a_strServiceName);
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_HRSL2_g_Interface, HRLN_HRSL2_Cleanup, a_hModule,
                               HRLN_LVL_INFO, " Failed: Register service failed.\n");
    if (!HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_PREC_DoPrecompilation();
    }
    return HRLN_RETAG(result, MODULE_HRSL);
}
