// The Escaper service: start-up with its tables, clean-up and the table of operations.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Escaper/EscaperInternal.h"

namespace {

// Starts and stops the package and publishes its operations. The start clears old state, looks up
// the XML service, loads the built-in tables, then the configured ones, and unescapes the latter
// before it registers the interface. Clean-up first makes the operations refuse and frees the
// tables and services when the clean-up step says so.
bool HRLN_ESC_g_bStopped = false;
const HRLN_XML_IF* HRLN_ESC_g_pXML = nullptr;

// Memory comes from the core's Mem word: buffers handed out stay freeable after
// the package stopped.
const HRLN_SERVICE_DEP HRLN_ESC_g_aServices[] = {HRLN_Dep("XML", &HRLN_ESC_g_pXML)};

HRESULT32 HRLN_ESC_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_ESC_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_ESC_g_bStopped, a_unLoadCount, a_unForce, MODULE_ESCAPER);
    if (step.bReleaseNow) {
        HRLN_ESC_FreeAllTables();
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_ESC_g_aServices);
    }
    return step.hrAnswer;
}

// Filled by position, so the entries must keep the member order of HRLN_ESCAPER_IF.
constexpr HRLN_ESCAPER_IF HRLN_ESC_g_Interface = {
    sizeof(HRLN_ESCAPER_IF), nullptr,
    HRLN_ESC_Decode,         HRLN_ESC_Encode,     HRLN_ESC_Validate,   HRLN_ESC_internal_Decode,
    HRLN_ESC_EncodeEx,       HRLN_ESC_NewInstance, HRLN_ESC_FreeBuffer,
};

}  // namespace

HRESULT32 HRLN_ESC_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    // Must be false before HRLN_ESC_DecodeTables runs below, since that decodes through
    // HRLN_ESC_internal_Decode.
    HRLN_ESC_g_bShuttingDown = false;
    HRLN_ESC_g_bStopped = false;
    // A repeated start needs empty lists: the default list is full after one load and would refuse
    // its first table.
    HRLN_ESC_FreeAllTables();
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_ESC_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_ESC_LoadDefaultTables();
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_ESC_LoadConfig(*HRLN_ESC_g_pXML);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Error reading escape tables from WebCfg.xml.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        // Comes after both loads, because the "XML" / "Attribute" table it decodes with may be a
        // configured or a built-in one.
        result = HRLN_ESC_DecodeTables();
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Error parsing WEBCFG.\n");
        }
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_ESC_g_Interface, HRLN_ESC_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Register Service failed.");
    return HRLN_RETAG(result, MODULE_ESCAPER);
}
