// The Escaper service: start-up with its tables, clean-up and the table of operations.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/Escaper/EscaperInternal.h"

namespace {

bool HRLN_ESC_g_bStopped = false;
const void* HRLN_ESC_g_pMem = nullptr;
const void* HRLN_ESC_g_pStream = nullptr;
const void* HRLN_ESC_g_pString = nullptr;
const void* HRLN_ESC_g_pXML = nullptr;

}  // namespace

namespace {

HRESULT32 HRLN_ESC_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    constexpr HRESULT32 UNLOADED = HRLN_RESULT(ST_ALREADY_DONE, MODULE_ESCAPER);
    HRLN_ESC_g_bShuttingDown = true;
    if (HRLN_ESC_g_bStopped) {
        return UNLOADED;
    }
    if (a_unLoadCount != 0 && a_unForce == 0) {
        return HRLN_RESULT(ST_NOT_NOW, MODULE_ESCAPER);
    }
    HRLN_ESC_g_bStopped = true;
    HRLN_ESC_FreeAllTables();
    if (HRLN_g_pMCB != nullptr) {
        HRLN_g_pMCB->FreeService("Mem", &HRLN_ESC_g_pMem);
        HRLN_g_pMCB->FreeService("Stream", &HRLN_ESC_g_pStream);
        HRLN_g_pMCB->FreeService("String", &HRLN_ESC_g_pString);
        HRLN_g_pMCB->FreeService("XML", &HRLN_ESC_g_pXML);
    }
    return UNLOADED;
}

constexpr HRLN_ESCAPER_IF HRLN_ESC_g_Interface = {
    sizeof(HRLN_ESCAPER_IF), nullptr,
    HRLN_ESC_Decode,         HRLN_ESC_Encode,     HRLN_ESC_Validate,   HRLN_ESC_internal_Decode,
    HRLN_ESC_EncodeEx,       HRLN_ESC_NewInstance, HRLN_ESC_FreeBuffer,
};

}  // namespace

HRESULT32 HRLN_ESC_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    if (a_pMCB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    }
    HRLN_ESC_g_bShuttingDown = false;
    HRLN_ESC_g_bStopped = false;
    HRLN_ESC_FreeAllTables();
    struct LOOKUP {
        const char* strName;
        const void** ppTable;
    };
    const LOOKUP aLookups[] = {{"Mem", &HRLN_ESC_g_pMem}, {"Stream", &HRLN_ESC_g_pStream}, {"String", &HRLN_ESC_g_pString}, {"XML", &HRLN_ESC_g_pXML}};
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_ESCAPER);
    for (const LOOKUP& lookup : aLookups) {
        result = a_pMCB->LookUpService(lookup.strName, lookup.ppTable);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, "Service '%s' not found.\n", lookup.strName);
            break;
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_ESC_LoadDefaultTables();
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_ESC_LoadConfig();
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Error reading escape tables from WebCfg.xml.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_ESC_DecodeTables();
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Error parsing WEBCFG.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = a_pMCB->RegisterService(a_strServiceName, &HRLN_ESC_g_Interface, HRLN_ESC_Cleanup, a_hModule);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Register Service failed.");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_ESC_Cleanup(0, 1);
    }
    return HRLN_RETAG(result, MODULE_ESCAPER);
}
