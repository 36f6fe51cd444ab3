// The "HRSL2" service: start with its services, escapers, options, variable
// sources, built-in functions, page application and script classes; clean-up;
// and the table of operations.
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/VarIF/VarIF.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/HRSL2/CMS-Patcher/CmsPatcher.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

// Holds the service pointers and flags the package shares, and starts and stops the package. The
// start binds the required services, then makes the escapers, loads the options and sets up
// variable sources and built-ins, each step running only if those before it succeeded. The
// operations table is published after that, followed by the page application and the parts that
// need both registered. Clean-up raises the shutdown flag first and releases services only when
// the clean-up step allows it. Two services are left out of the start and bound by their accessor
// functions on first use.
bool HRLN_HRSL2_g_bShuttingDown = false;
const HRLN_FILESYS_IF* HRLN_HRSL2_g_pFileSys = nullptr;
const HRLN_XML_IF* HRLN_HRSL2_g_pXML = nullptr;
const HRLN_OMUTILS_IF* HRLN_HRSL2_g_pOMUtils = nullptr;
const void* HRLN_HRSL2_g_pAuthentication = nullptr;
const HRLN_CMSP_IF* HRLN_HRSL2_g_pCmsPatcher = nullptr;
const HRLN_ESCAPER_IF* HRLN_HRSL2_g_pEscaper = nullptr;
const HRLN_CONVSRVC_IF* HRLN_HRSL2_g_pConvert = nullptr;
const HRLN_VARIF_IF* HRLN_HRSL2_g_pVarIF = nullptr;
HRLN_ESC_INSTANCE* HRLN_HRSL2_g_pURLEncoder = nullptr;
HRLN_ESC_INSTANCE* HRLN_HRSL2_g_pURLDecoder = nullptr;

namespace {

// Kept between calls of the clean-up for HRLN_CleanupStep, and reset by each start.
bool HRLN_HRSL2_g_bStopped = false;
const void* HRLN_HRSL2_g_pDefAppService = nullptr;
const void* HRLN_HRSL2_g_pHTTPService = nullptr;

// The order matters: the accessors below pick DefAppService as entry 2 and HTTPService as entry 6,
// counted from 0. A row added or removed before them must change those indexes too.
const HRLN_SERVICE_DEP HRLN_HRSL2_g_aServices[] = {
    HRLN_Dep("FileSys", &HRLN_HRSL2_g_pFileSys),
    HRLN_Dep("OMUtils", &HRLN_HRSL2_g_pOMUtils),
    // The default application looks this package up in turn: bound when first needed.
    HRLN_Dep("DefAppService", &HRLN_HRSL2_g_pDefAppService, HRLN_DEP_ON_USE),
    // The system user for the package's own files; the start-up user stands in without it.
    HRLN_Dep("Authentication", &HRLN_HRSL2_g_pAuthentication, HRLN_DEP_OPTIONAL),
    HRLN_Dep("Escaper", &HRLN_HRSL2_g_pEscaper),
    HRLN_Dep("ConvSrvc", &HRLN_HRSL2_g_pConvert),
    HRLN_Dep("HTTPService", &HRLN_HRSL2_g_pHTTPService, HRLN_DEP_ON_USE),
    // Only the precompiler's upgrades need it.
    HRLN_Dep("CmsPatcher", &HRLN_HRSL2_g_pCmsPatcher, HRLN_DEP_OPTIONAL),
    HRLN_Dep("XML", &HRLN_HRSL2_g_pXML),
    // Process variables; pages cannot run without.
    HRLN_Dep("VarIF", &HRLN_HRSL2_g_pVarIF),
};

// Filled by position, so the entries must stay in the order of the fields of HRLN_HRSL2_IF, with
// the table's size first.
const HRLN_HRSL2_IF HRLN_HRSL2_g_Interface = {
    sizeof(HRLN_HRSL2_IF),
    nullptr,
    HRLN_HRSL2_PAGE_CreateRuntimeCtx,
    HRLN_HRSL2_PAGE_FreeRuntimeCtx,
    HRLN_HRSL2_PAGE_InheritRuntimeCtx,
    HRLN_HRSL2_FNC_AddFunction,
    HRLN_HRSL2_VARS_AddVarSource,
    HRLN_HRSL2_VARS_RenameVarSource,
    HRLN_HRSL2_VARS_Finalize,
    HRLN_HRSL2_PAGE_RunContinue,
    HRLN_HRSL2_PAGE_RunCmplStrm,
    HRLN_HRSL2_TEMPL_ProcessXMLTemplate,
    HRLN_HRSL2_IL_Error,
    HRLN_HRSL2_GetECB,
    HRLN_HRSL2_GetUserContext,
    HRLN_HRSL2_SetUserContext,
    HRLN_HRSL2_GetCurrentLineLen,
    HRLN_HRSL2_WriteStream,
    HRLN_HRSL2_FNC_CallFunction,
    HRLN_HRSL2_PAGE_RunSrcStrm,
    HRLN_HRSL2_PAGE_RunScriptlet,
    HRLN_HRSL2_GetConfigOption,
    HRLN_HRSL2_PAGE_CompileFile,
    HRLN_HRSL2_STRM_SrcStrm2CmplStrm,
};

void FreeEscapers()
{
    // The instances can only be freed through the Escaper service, so this has to run before the
    // services are given back.
    if (HRLN_HRSL2_g_pEscaper != nullptr) {
        HRLN_HRSL2_g_pEscaper->FreeBuffer(&HRLN_HRSL2_g_pURLEncoder);
        HRLN_HRSL2_g_pEscaper->FreeBuffer(&HRLN_HRSL2_g_pURLDecoder);
    }
    HRLN_HRSL2_g_pURLEncoder = nullptr;
    HRLN_HRSL2_g_pURLDecoder = nullptr;
}

HRESULT32 HRLN_HRSL2_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Raised before anything is released; from here on HRLN_HRSL2_PAGE_FreeRuntimeCtx refuses to
    // work until the next start lowers it.
    HRLN_HRSL2_g_bShuttingDown = true;
    HRLN_HRSL2_VARS_Release();
    HRLN_HRSL2_KEPT_ForgetAll();
    HRLN_HRSL2_MADE_ForgetAll();
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_HRSL2_g_bStopped, a_unLoadCount, a_unForce, MODULE_HRSL);
    // The variable sources and kept pages are dropped on every call, but escapers, options and
    // services go only when the step says so. The caller gets the step's answer either way.
    if (step.bReleaseNow) {
        FreeEscapers();
        HRLN_HRSL2_FreeConfig();
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_HRSL2_g_aServices);
        // Nulled so that the accessors look these two up again after a new start instead of
        // returning the old pointers.
        HRLN_HRSL2_g_pDefAppService = nullptr;
        HRLN_HRSL2_g_pHTTPService = nullptr;
    }
    return step.hrAnswer;
}

// The two escapers: "URL" for every value a page is given, "WWW-URLENCODED"
// for query values.
HRESULT32 NewEscapers()
{
    HRESULT32 result = HRLN_HRSL2_g_pEscaper->NewInstance("URL", nullptr, &HRLN_HRSL2_g_pURLEncoder);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_HRSL), " Failed: Creating XSS encoder instance failed\n");
    }
    result = HRLN_HRSL2_g_pEscaper->NewInstance("WWW-URLENCODED", nullptr, &HRLN_HRSL2_g_pURLDecoder);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_HRSL), " Failed: Creating URL decoder instance failed\n");
    }
    return HRSL_OK;
}

// What runs only once the service and its application are registered.
void StartRuntime(MCB* a_pMCB, uintptr_t a_hModule)
{
    // The results of these calls are not looked at, so a failure here does not change the answer
    // of the start.
    HRLN_HRSL2_VARS_AddVarSource(0, "POST", HRLN_HRSL2_APP_VarSourcePost, nullptr);
    HRLN_InitializeHRSLClassString("HRSL2_String", a_pMCB, a_hModule);
    HRLN_InitializeHRSLClassArray("HRSL2_Array", a_pMCB, a_hModule);
    // Comes last, when the POST source and the script classes have been set up.
    HRLN_HRSL2_PREC_DoPrecompilation();
}

}  // namespace

// A failed lookup is not remembered: each call tries again while the pointer is null, so callers
// must expect null and may ask again later.
const void* HRLN_HRSL2_HTTPService()
{
    if (HRLN_HRSL2_g_pHTTPService == nullptr && HRLN_g_pMCB != nullptr) {
        HRLN_SVC_LookUpOne(HRLN_g_pMCB, HRLN_HRSL2_g_aServices[6], nullptr);
    }
    return HRLN_HRSL2_g_pHTTPService;
}

// Works like the HTTPService accessor, on entry 2 of the table.
const void* HRLN_HRSL2_DefAppService()
{
    if (HRLN_HRSL2_g_pDefAppService == nullptr && HRLN_g_pMCB != nullptr) {
        HRLN_SVC_LookUpOne(HRLN_g_pMCB, HRLN_HRSL2_g_aServices[2], nullptr);
    }
    return HRLN_HRSL2_g_pDefAppService;
}

HRESULT32 HRLN_HRSL2_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    // Both flags may still be set from an earlier clean-up; left up, the shutdown flag would stop
    // contexts from being freed.
    HRLN_HRSL2_g_bShuttingDown = false;
    HRLN_HRSL2_g_bStopped = false;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_HRSL2_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        // Needs the lookup to have succeeded, since it calls the Escaper service without a null
        // check.
        result = NewEscapers();
    }
    if (!HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_InitVersion();
        result = HRLN_HRSL2_LoadConfig(a_strServiceName);
    }
    const MSTR* pExtensions = HRLN_HRSL2_g_Config.pmstrExtensions;
    // The extensions are used only after the options loaded. Without configured extensions, or
    // with a file service that lacks this operation, the step is skipped and the start goes on.
    if (!HRLN_IS_ERROR(result) && pExtensions != nullptr && HRLN_HRSL2_g_pFileSys->RegisterShadowFile != nullptr) {
        HRLN_HRSL2_g_pFileSys->RegisterShadowFile(pExtensions->strContent, HRLN_HRSL2_CompileExtension(), 1);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_VARS_Init();
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_FNC_RegisterBuiltins();
    }
    // Runs after a failure too and is handed the failed result, so every start past the null check
    // ends here.
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_HRSL2_g_Interface, HRLN_HRSL2_Cleanup, a_hModule,
                               HRLN_LVL_INFO, " Failed: Register service failed.\n");
    if (!HRLN_IS_ERROR(result)) {
        // Registered after the service itself; if it fails, the runtime part is skipped and the
        // start reports the error.
        result = HRLN_HRSL2_APP_Register(a_pMCB, a_hModule);
    }
    if (!HRLN_IS_ERROR(result)) {
        StartRuntime(a_pMCB, a_hModule);
    }
    return HRLN_RETAG(result, MODULE_HRSL);
}
