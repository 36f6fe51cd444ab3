// The "HRLN_JSON" service: its state, start-up and clean-up, the table of
// operations, and the list that keeps the text of every parsed document.
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Packages/JSON/Service/JsonInternal.h"

// Starts and stops the JSON service and holds the state its operations share. Initialize copies
// the core interfaces out of the control block, looks up the other services, creates one JSON
// encoder and one list of parsed texts, and registers the table of operations with its clean-up
// routine. This flag is true until Initialize clears it and true again from the first clean-up
// call, so guarded operations refuse outside that span. The list is keyed by the address of a
// document's root, which ties a kept text to its tree. Escape and FreeEscaped form a pair around
// the shared encoder.
bool HRLN_JSON_g_bShuttingDown = true;
const HRLN_MEM_IF* HRLN_JSON_g_pMem = nullptr;
const HRLN_STRING_IF* HRLN_JSON_g_pString = nullptr;
const HRLN_STREAM_IF* HRLN_JSON_g_pStream = nullptr;
const HRLN_LISTMGMT_IF* HRLN_JSON_g_pList = nullptr;
const HRLN_OMUTILS_IF* HRLN_JSON_g_pOMUtils = nullptr;
const HRLN_ESCAPER_IF* HRLN_JSON_g_pEscaper = nullptr;
const HRLN_IOSTREAM_IF* HRLN_JSON_g_pIoStream = nullptr;
const HRLN_XML_IF* HRLN_JSON_g_pXML = nullptr;
const HRLN_FILESYS_IF* HRLN_JSON_g_pFileSys = nullptr;
const HRLN_CONVSRVC_IF* HRLN_JSON_g_pConv = nullptr;
HRLN_ESC_INSTANCE* HRLN_JSON_g_pEscJson = nullptr;
HRLN_LIST_HANDLE HRLN_JSON_g_hParsedTexts = nullptr;

namespace {

bool HRLN_JSON_g_bStopped = false;  // the stream service is given back

// Looked up at start in this order. All but the stream service go back at the
// first clean-up call; the stream service stays until the service stops.
const HRLN_SERVICE_DEP HRLN_JSON_g_aServices[] = {
    HRLN_Dep("OMUtils", &HRLN_JSON_g_pOMUtils), HRLN_Dep("Escaper", &HRLN_JSON_g_pEscaper),
    HRLN_Dep("HRLN_IOStream", &HRLN_JSON_g_pIoStream), HRLN_Dep("XML", &HRLN_JSON_g_pXML),
    HRLN_Dep("FileSys", &HRLN_JSON_g_pFileSys), HRLN_Dep("ConvSrvc", &HRLN_JSON_g_pConv),
};
// Position of HRLN_IOStream in the table above, counted from 0. Clean-up splits the table here:
// entries 0 and 1 and entries 3 to 5 go back first, entry 2 later. Reordering the table means
// changing this number too.
constexpr size_t JSON_DEP_IOSTREAM = 2;

// Node keys are compared as addresses, whole.
int32_t JSON_CompareRoots(uintptr_t a_unKey1, uintptr_t a_unKey2)
{
    // Compares instead of subtracting, because a difference of addresses may not fit the 32-bit
    // answer: two keys 0x100000000 apart would be cut to 0 and taken for the same root.
    return a_unKey1 == a_unKey2 ? 0 : (a_unKey1 > a_unKey2 ? 1 : -1);
}

// The copy of a parsed text goes when its root goes.
HRESULT32 JSON_ReleaseParsedText(uintptr_t /*a_unKey*/, void* a_pvCopy)
{
    MSTR* pmstrCopy = static_cast<MSTR*>(a_pvCopy);
    if (pmstrCopy != nullptr && HRLN_JSON_g_pString != nullptr) {
        // Free gets the address of the local pointer, so the list's own value is not cleared by
        // this call.
        HRLN_JSON_g_pString->Free(&pmstrCopy);
    }
    return JSON_OK;
}

HRESULT32 HRLN_JSON_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_JSON_g_bShuttingDown = true;
    // Operations refuse from now on: what they use goes at the first call.
    if (HRLN_JSON_g_pEscJson != nullptr && HRLN_JSON_g_pEscaper != nullptr) {
        // The encoder instance has to go while the escaper interface is still held; the next step
        // gives that service back.
        HRLN_JSON_g_pEscaper->FreeBuffer(&HRLN_JSON_g_pEscJson);
    }
    HRLN_JSON_g_pEscJson = nullptr;
    const HRLN_SERVICE_DEPS services(HRLN_JSON_g_aServices);
    HRLN_SVC_FreeAll(HRLN_g_pMCB, services.first(JSON_DEP_IOSTREAM));
    HRLN_SVC_FreeAll(HRLN_g_pMCB, services.subspan(JSON_DEP_IOSTREAM + 1));
    if (HRLN_JSON_g_hParsedTexts != nullptr && HRLN_JSON_g_pList != nullptr) {
        // The list was created with JSON_ReleaseParsedText, which needs the string interface. That
        // one comes from the control block, not from the service table, so it is still there at
        // this point.
        HRLN_JSON_g_pList->DeleteList(&HRLN_JSON_g_hParsedTexts, 1);
    }
    // With the handle null, a further clean-up call skips the deletion and
    // HRLN_JSON_ForgetParsedText returns without touching the list.
    HRLN_JSON_g_hParsedTexts = nullptr;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_JSON_g_bStopped, a_unLoadCount, a_unForce, MODULE_JSON);
    if (step.bReleaseNow) {
        // Deleting a writer does not test the shutting-down flag, and it frees the writer's stream
        // through this service. Holding the service back lets writers be deleted between two
        // clean-up calls.
        HRLN_SVC_FreeAll(HRLN_g_pMCB, services.subspan(JSON_DEP_IOSTREAM, 1));
    }
    return step.hrAnswer;
}

// Fills two slots of the table, so that the entries after them keep their positions.
HRESULT32 HRLN_JSON_Reserved()
{
    return JSON_OK;
}

// The entries are matched to the members of HRLN_JSON_IF by position alone. An entry put in or
// taken out in the middle shifts those behind it, so the order must follow the declaration.
constexpr HRLN_JSON_IF HRLN_JSON_g_Interface = {
    sizeof(HRLN_JSON_IF),
    nullptr,
    HRLN_JSON_Parse,
    HRLN_JSON_ParseFile,
    HRLN_JSON_DeleteParam,
    HRLN_JSON_StartIteration,
    HRLN_JSON_GetNextParam,
    HRLN_JSON_GetNextParamAs,
    HRLN_JSON_EndIteration,
    HRLN_JSON_GetRawParam,
    HRLN_JSON_GetParamAsArray,
    HRLN_JSON_GetParam,
    HRLN_JSON_GetName,
    HRLN_JSON_GetParamAs,
    HRLN_JSON_GetChildCount,
    HRLN_JSON_GetArrayLength,
    HRLN_JSON_GetArrayElement,
    HRLN_JSON_IsType,
    HRLN_JSON_GetType,
    HRLN_JSON_Reserved,
    HRLN_JSON_Reserved,
    HRLN_JSON_Writer_Create,
    HRLN_JSON_Writer_Delete,
    HRLN_JSON_Writer_GetCookie,
    HRLN_JSON_Writer_Finalize,
    HRLN_JSON_Writer_Compact,
    HRLN_JSON_Writer_Detach,
    HRLN_JSON_Writer_GetData,
    HRLN_JSON_Writer_GetBufferSize,
    HRLN_JSON_Writer_GetLength,
    HRLN_JSON_Writer_IsEmpty,
    HRLN_JSON_Writer_IsEOF,
    HRLN_JSON_Writer_IsRoot,
    HRLN_JSON_Writer_IsFinalized,
    HRLN_JSON_Writer_GetWritePos,
    HRLN_JSON_Writer_SetWritePos,
    HRLN_JSON_Writer_ShiftWritePos,
    HRLN_JSON_Writer_ShiftReadPos,
    HRLN_JSON_Writer_Write,
    HRLN_JSON_Writer_BeginNode,
    HRLN_JSON_Writer_EndNode,
    HRLN_JSON_Writer_WriteBoolNode,
    HRLN_JSON_Writer_WriteUCharNode,
    HRLN_JSON_Writer_WriteUShortNode,
    HRLN_JSON_Writer_WriteULongNode,
    HRLN_JSON_Writer_WriteCharNode,
    HRLN_JSON_Writer_WriteShortNode,
    HRLN_JSON_Writer_WriteLongNode,
    HRLN_JSON_Writer_WriteFloatNode,
    HRLN_JSON_Writer_WriteDoubleNode,
    HRLN_JSON_Writer_WriteSizeNode,
    HRLN_JSON_Writer_WritePtrdiffNode,
    HRLN_JSON_Writer_WriteStringNode,
    HRLN_JSON_Writer_WriteNull,
    HRLN_JSON_Writer_WriteValueNode,
    HRLN_JSON_Writer_WriteJson,
    HRLN_JSON_Writer_WriteGuidNode,
    HRLN_JSON_Writer_WriteTimeNode,
    HRLN_JSON_Writer_WriteBinBufferNode,
    HRLN_JSON_Writer_WriteNode,
    HRLN_JSON_Writer_WriteParam,
    HRLN_JSON_Writer_WriteXml,
    HRLN_JSON_Writer_DetachAndDelete,
    HRLN_JSON_Writer_WriteFile,
    HRLN_JSON_Writer_SetOptions,
    HRLN_JSON_Writer_GetOptions,
    HRLN_JSON_SPrintf,
    HRLN_JSON_WPrintf,
    HRLN_JSON_VSPrintf,
    HRLN_JSON_VWPrintf,
    HRLN_JSON_PPrintf,
    HRLN_JSON_VPPrintf,
    HRLN_JSON_Scanf,
    HRLN_JSON_VSScanf,
    HRLN_JSON_JScanf,
    HRLN_JSON_VJScanf,
    HRLN_JSON_GetPrevParam,
    HRLN_JSON_GetPrevParamAs,
    HRLN_JSON_GetParent,
    HRLN_JSON_GetNthChild,
    HRLN_RJP_HashOperator,
    HRLN_RJP_Get,
    HRLN_JSON_Param_ToStringDefault,
    HRLN_JSON_Param_ToString,
    HRLN_JSON_Param_ToFile,
    HRLN_JSON_Param_ToFileEx,
    HRLN_JSON_Writer_InsertNode,
    HRLN_JSON_Writer_DetachRootNode,
};

}  // namespace

HRESULT32 HRLN_JSON_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_JSON_g_pMem = a_pMCB->pMem;
    HRLN_JSON_g_pString = a_pMCB->pString;
    HRLN_JSON_g_pStream = a_pMCB->pStream;
    HRLN_JSON_g_pList = a_pMCB->pListMgmt;
    HRLN_JSON_g_bShuttingDown = false;
    // Reset as well, so that a service started again after a stop goes through both stages of
    // clean-up once more.
    HRLN_JSON_g_bStopped = false;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_JSON_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_JSON_g_pEscaper->NewInstance("JSON", nullptr, &HRLN_JSON_g_pEscJson);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Creating encoder instance failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_JSON_g_pList->NewList(JSON_CompareRoots, JSON_ReleaseParsedText, nullptr, &HRLN_JSON_g_hParsedTexts);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Creating root schema list failed\n");
        }
    }
    // Reached after a failed step too: the result so far goes in, and what comes back is answered
    // under the JSON id.
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_JSON_g_Interface, HRLN_JSON_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Registerservice failed.");
    return JSON_Retag(result);
}

HRESULT32 HRLN_JSON_KeepParsedText(HRLN_JSON_PARAM* a_pRoot, MSTR* a_pmstrCopy)
{
    // The root's address is the key and the copy is the value, so the text can be found again from
    // the tree alone. Whatever error the list gives, the caller sees JSON_NO_MEMORY.
    const HRESULT32 result =
        HRLN_JSON_g_pList->AddTail(HRLN_JSON_g_hParsedTexts, reinterpret_cast<uintptr_t>(a_pRoot), a_pmstrCopy);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, " Memory Error:pRoot\n");
    }
    return JSON_OK;
}

// Takes the address as a key without asking whether the node is a root; a node that was not
// entered by HRLN_JSON_KeepParsedText matches no key. The list may be gone already when a tree
// outlives clean-up.
void HRLN_JSON_ForgetParsedText(const HRLN_JSON_PARAM* a_pNode)
{
    if (HRLN_JSON_g_hParsedTexts != nullptr && HRLN_JSON_g_pList->GetEntries(HRLN_JSON_g_hParsedTexts) != 0) {
        HRLN_JSON_g_pList->RemoveElement(HRLN_JSON_g_hParsedTexts, reinterpret_cast<uintptr_t>(a_pNode), 1, 1);
    }
}

HRESULT32 HRLN_JSON_DeleteParam(HRLN_JSON_PARAM** a_ppParameter)
{
    JSON_GUARD_PTR(a_ppParameter);
    HRLN_JSON_PARAM* pParam = *a_ppParameter;
    // The caller's pointer is cleared below, so a second delete through the same variable ends
    // here with an error instead of freeing the tree twice.
    JSON_GUARD_PTR(pParam);
    *a_ppParameter = nullptr;
    // A subtree still linked into its tree leaves it first: the parent must not
    // keep a freed child.
    HRLN_JSON_Unlink(pParam);
    HRLN_JSON_FreeTree(pParam);
    return JSON_OK;
}

HRESULT32 HRLN_JSON_GetName(const HRLN_JSON_PARAM* a_pParameter, MSTR* a_pmstrName)
{
    JSON_GUARD_PTR(a_pmstrName);
    if (a_pParameter == nullptr) {
        *a_pmstrName = MSTR_EMPTY_VIEW();
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, " Null Parameter: a_pParameter\n");
    }
    if (a_pParameter->pmstrName != nullptr) {
        *a_pmstrName = HRLN_JSON_NameOf(a_pParameter);
    }
    return JSON_OK;
}

// Avoids a copy when nothing needs escaping. The output starts as a view of the input and is
// replaced when the encoder reports a change: abc stays a view with the flag false, while a text
// holding a double quote comes back in a new buffer with the flag true. The view is valid only as
// long as the input text.
HRESULT32 HRLN_JSON_Escape(HRLN_STRARG a_strText, MSTR* a_pmstrOut, bool* a_pbOwned)
{
    *a_pbOwned = false;
    *a_pmstrOut = HRLN_JSON_View(a_strText);
    // Tested before the encoder, so an empty text succeeds even after clean-up has dropped the
    // instance.
    if (MSTR_Len(a_strText) == 0) {
        return JSON_OK;
    }
    if (HRLN_JSON_g_pEscJson == nullptr) {
        return JSON_SHUTTING_DOWN;
    }
    MSTR mstrResult = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    const HRESULT32 result = HRLN_JSON_g_pEscaper->EncodeEx(a_strText, HRLN_JSON_g_pEscJson, 0, &mstrResult, &bChanged);
    if (HRLN_IS_ERROR(result)) {
        return JSON_Retag(result);
    }
    if (bChanged) {
        *a_pmstrOut = mstrResult;
        *a_pbOwned = true;
    }
    return JSON_OK;
}

void HRLN_JSON_FreeEscaped(MSTR* a_pmstrOut, bool a_bOwned)
{
    // Without ownership the content belongs to whoever passed the text to HRLN_JSON_Escape, and
    // must not be freed here.
    if (a_bOwned && HRLN_JSON_g_pEscaper != nullptr) {
        HRLN_JSON_g_pEscaper->FreeBuffer(&a_pmstrOut->strContent);
    }
}
