// The "HRLN_JsonSchema" service: its state, start-up and clean-up and the
// table of operations.
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Packages/JSON/Schema/JsonSchemaInternal.h"

// Keeps the interfaces and shared objects the package works with, and starts and stops them.
// HRLN_JSONS_Initialize takes the core interfaces from the MCB, looks up the dependencies, then
// builds the URL decoder, the boolean nodes and the root list, each step only when the ones before
// it succeeded. HRLN_JSONS_Cleanup undoes this, using the JSON and Escaper services before letting
// them go. This flag, set by the clean-up and reset by a start, is what the guards of the
// operations look at.
bool HRLN_JSONS_g_bReleased = false;
const HRLN_MEM_IF* HRLN_JSONS_g_pMem = nullptr;
const HRLN_STRING_IF* HRLN_JSONS_g_pString = nullptr;
const HRLN_STREAM_IF* HRLN_JSONS_g_pStream = nullptr;
const HRLN_LISTMGMT_IF* HRLN_JSONS_g_pList = nullptr;
const HRLN_JSON_IF* HRLN_JSONS_g_pJSON = nullptr;
const HRLN_FILESYS_IF* HRLN_JSONS_g_pFileSys = nullptr;
const HRLN_ESCAPER_IF* HRLN_JSONS_g_pEscaper = nullptr;
HRLN_ESC_INSTANCE* HRLN_JSONS_g_pUrlDecoder = nullptr;
// Both point into the tree HRLN_JSONS_g_pBooleans owns, so they have to be cleared when it is
// deleted.
const HRLN_JSON_PARAM* HRLN_JSONS_g_pTrue = nullptr;
const HRLN_JSON_PARAM* HRLN_JSONS_g_pFalse = nullptr;

// The operation table below needs the addresses of these functions.
HRESULT32 HRLN_JSONS_Parse(HRLN_STRARG a_mstrSchema, HRLN_JSONS_SCHEMA** a_ppSchema);
HRESULT32 HRLN_JSONS_LoadSchema(HRLN_STRARG a_mstrPath, HRLN_JSON_USER a_hAccess, HRLN_JSONS_SCHEMA** a_ppSchema);
HRESULT32 HRLN_JSONS_Create(HRLN_JSON_PARAM* a_pNode, HRLN_JSONS_SCHEMA** a_ppSchema);
HRESULT32 HRLN_JSONS_Validate(HRLN_JSON_PARAM* a_pInstance, HRLN_JSONS_SCHEMA* a_pSchema);
HRESULT32 HRLN_JSONS_ParseValidated(HRLN_STRARG a_mstrJson, HRLN_JSONS_SCHEMA* a_pSchema, HRLN_JSON_PARAM** a_ppJson);
HRESULT32 HRLN_JSONS_GetLastErrorMessage(HRLN_JSONS_SCHEMA* a_pSchema, const MSTR** a_ppmstrLastError);

namespace {

HRLN_JSON_PARAM* HRLN_JSONS_g_pBooleans = nullptr;  // the tree of "[ true, false ]"

// Handed to HRLN_CleanupStep by address, so it carries state from one clean-up call to the next
// until a start resets it.
bool HRLN_JSONS_g_bStopped = false;

// The JSON service and the file service stay until the service stops; the
// Escaper goes at the first clean-up call.
const HRLN_SERVICE_DEP HRLN_JSONS_g_aServices[] = {
    HRLN_Dep("HRLN_JSON", &HRLN_JSONS_g_pJSON),
    HRLN_Dep("FileSys", &HRLN_JSONS_g_pFileSys),
    HRLN_Dep("Escaper", &HRLN_JSONS_g_pEscaper),
};
// Splits the table above: entries 0 and 1 wait for the final release, entry 2 goes early.
// Reordering the table means changing this index.
constexpr size_t JSONS_DEP_ESCAPER = 2;

HRESULT32 HRLN_JSONS_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Set first, so that guarded operations see it before the state below is taken apart.
    HRLN_JSONS_g_bReleased = true;
    // A repeated call finds null here and skips the deletion.
    if (HRLN_JSONS_g_pBooleans != nullptr && HRLN_JSONS_g_pJSON != nullptr) {
        HRLN_JSONS_g_pJSON->DeleteParam(&HRLN_JSONS_g_pBooleans);
    }
    HRLN_JSONS_g_pBooleans = nullptr;
    HRLN_JSONS_g_pTrue = nullptr;
    HRLN_JSONS_g_pFalse = nullptr;
    HRLN_JSONS_FreeAllMetaData();
    // The decoder came from the Escaper and is freed through it, so this has to precede the
    // release of that service below.
    if (HRLN_JSONS_g_pUrlDecoder != nullptr && HRLN_JSONS_g_pEscaper != nullptr) {
        HRLN_JSONS_g_pEscaper->FreeBuffer(&HRLN_JSONS_g_pUrlDecoder);
    }
    HRLN_JSONS_g_pUrlDecoder = nullptr;
    const HRLN_SERVICE_DEPS services(HRLN_JSONS_g_aServices);
    HRLN_SVC_FreeAll(HRLN_g_pMCB, services.subspan(JSONS_DEP_ESCAPER));
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_JSONS_g_bStopped, a_unLoadCount, a_unForce, MODULE_JSON);
    if (step.bReleaseNow) {
        HRLN_SVC_FreeAll(HRLN_g_pMCB, services.first(JSONS_DEP_ESCAPER));
    }
    return step.hrAnswer;
}

// Filled by position: the order must match the fields of HRLN_JSONS_IF, beginning with the size
// and a null second slot.
constexpr HRLN_JSONS_IF HRLN_JSONS_g_Interface = {
    sizeof(HRLN_JSONS_IF),  nullptr,          HRLN_JSONS_Create,
    HRLN_JSONS_Parse,       HRLN_JSONS_LoadSchema, HRLN_JSONS_Validate,
    HRLN_JSONS_ParseValidated, HRLN_JSONS_Delete, HRLN_JSONS_GetLastErrorMessage,
};

}  // namespace

HRESULT32 HRLN_JSONS_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_JSONS_g_pMem = a_pMCB->pMem;
    HRLN_JSONS_g_pString = a_pMCB->pString;
    HRLN_JSONS_g_pStream = a_pMCB->pStream;
    HRLN_JSONS_g_pList = a_pMCB->pListMgmt;
    // Both flags are reset so that the service can start again after a stop.
    HRLN_JSONS_g_bReleased = false;
    HRLN_JSONS_g_bStopped = false;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_JSONS_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_JSONS_g_pEscaper->NewInstance("WWW-URLENCODED_WITHOUT_PLUS", nullptr, &HRLN_JSONS_g_pUrlDecoder);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Creating URL decoder failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_JSONS_g_pJSON->Parse("[ true, false ]", &HRLN_JSONS_g_pBooleans);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Creating global schema array failed\n");
        } else {
            // Relies on the order in the parsed text: true is the first child, false its next
            // sibling.
            HRLN_JSONS_g_pTrue = HRLN_JSONS_g_pBooleans->value.object.pFirstChild;
            HRLN_JSONS_g_pFalse = HRLN_JSONS_g_pTrue->pNext;
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_JSONS_CreateRootList();
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Creating root schema list failed\n");
        }
    }
    // Also runs after a failed step, with that step's result passed in.
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_JSONS_g_Interface, HRLN_JSONS_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Registerservice failed.");
    return HRLN_RETAG(result, MODULE_JSON);
}
