// The "XML" service: its table, start and release, and the document-level
// operations that only read or set record fields.
#include "harlune/Core/Services/XML/XmlInternal.h"

#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/XML/XmlServices.h"

// Set at start and needed again by release, which hands the services back through it.
MCB* HRLN_XML_g_pMCB = nullptr;
// Set by the first release call and cleared by a new start.
bool HRLN_XML_g_bReleased = false;
// This pointer and the four below are filled through HRLN_XML_g_aServices, either during start or
// later by HRLN_XML_DelayedServiceLoaded. Those marked HRLN_DEP_WHEN_REGISTERED can still be null
// while the service runs.
const HRLN_MEM_IF* HRLN_XML_g_pMem = nullptr;
const HRLN_STRING_IF* HRLN_XML_g_pString = nullptr;
const HRLN_FILESYS_IF* HRLN_XML_g_pFile = nullptr;
const HRLN_ESCAPER_IF* HRLN_XML_g_pEsc = nullptr;
const HRLN_OMUTILS_IF* HRLN_XML_XPATH_g_pOMU = nullptr;

namespace {

// Kept between release calls by HRLN_CleanupStep and cleared at start, so that the service can be
// released again after a restart.
bool HRLN_XML_g_bReleaseDone = false;

// Positions in the table below. Mem must stay first, because the release list is cut right behind
// it, and XML_DEP_ESCAPER must match the Escaper entry, or its instances would be created when
// another service arrives.
enum : size_t { XML_DEP_MEM, XML_DEP_ESCAPER = 3 };
const HRLN_SERVICE_DEP HRLN_XML_g_aServices[] = {
    HRLN_Dep("Mem", &HRLN_XML_g_pMem),
    HRLN_Dep("String", &HRLN_XML_g_pString),
    HRLN_Dep("FileSys", &HRLN_XML_g_pFile, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("Escaper", &HRLN_XML_g_pEsc, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("OMUtils", &HRLN_XML_XPATH_g_pOMU, HRLN_DEP_WHEN_REGISTERED),
};
// Mem is held until the core stops: documents still held elsewhere are freed with it.
const HRLN_SERVICE_DEPS HRLN_XML_g_released = HRLN_SERVICE_DEPS(HRLN_XML_g_aServices).subspan(XML_DEP_MEM + 1);

// A null document gives a null node without a failure, so calls can be chained.
HRLN_XML_NODE HRLN_XML_GetRootNode(HRLN_XML_SHEET a_shtXMLSheet)
{
    return a_shtXMLSheet != nullptr ? a_shtXMLSheet->ndeRoot : nullptr;
}

HRLN_XML_SHEET HRLN_XML_GetNodeSheet(HRLN_XML_NODE a_ndeNode)
{
    return a_ndeNode != nullptr ? a_ndeNode->p_shtXMLSheet : nullptr;
}

uint32_t HRLN_XML_IsModified(HRLN_XML_SHEET a_shtXMLSheet)
{
    HRLN_GUARD_PTR_RET(MODULE_XML, a_shtXMLSheet, 0);
    return a_shtXMLSheet->XML_SheetOptions.bfModified;
}

// Only the lowest bit counts: 1 and 3 set the flag, 2 clears it.
HRESULT32 HRLN_XML_SetModified(HRLN_XML_SHEET a_shtXMLSheet, uint32_t a_unValue)
{
    XML_GUARD_PTR(a_shtXMLSheet);
    a_shtXMLSheet->XML_SheetOptions.bfModified = a_unValue & 1;
    return XML_OK;
}

uint32_t HRLN_XML_IsReadOnly(HRLN_XML_SHEET a_shtXMLSheet)
{
    HRLN_GUARD_PTR_RET(MODULE_XML, a_shtXMLSheet, 0);
    return a_shtXMLSheet->XML_SheetOptions.bfReadOnly;
}

// Takes the lowest bit, as HRLN_XML_SetModified does, and only records it; nothing is checked or
// locked here.
HRESULT32 HRLN_XML_SetReadOnly(HRLN_XML_SHEET a_shtXMLSheet, uint32_t a_unValue)
{
    XML_GUARD_PTR(a_shtXMLSheet);
    a_shtXMLSheet->XML_SheetOptions.bfReadOnly = a_unValue & 1;
    return XML_OK;
}

// Documents are used by the single web task; entering and leaving lock nothing.
HRESULT32 HRLN_XML_EnterSheet(HRLN_XML_SHEET a_shtXMLSheet)
{
    XML_GUARD_PTR(a_shtXMLSheet);
    return XML_OK;
}

HRESULT32 HRLN_XML_LeaveSheet(HRLN_XML_SHEET a_shtXMLSheet)
{
    XML_GUARD_PTR(a_shtXMLSheet);
    return XML_OK;
}

// Can be called more than once; the load count and the force flag go to HRLN_CleanupStep, which
// decides the answer.
HRESULT32 HRLN_XML_Release(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_XML_g_bReleased = true;
    // The services go at the first call already: operations refuse from now on.
    XML_EscFreeInstances();
    // Must follow the freeing of the escaper instances, since this gives back the Escaper service
    // they came from.
    HRLN_SVC_FreeAll(HRLN_XML_g_pMCB, HRLN_XML_g_released);
    return HRLN_CleanupStep(&HRLN_XML_g_bReleaseDone, a_unLoadCount, a_unForce, MODULE_XML).hrAnswer;
}

// Receives a service table, stores it in the matching global and answers with a status. A null
// table means that the service could not be provided and is reported as a failure.
HRESULT32 HRLN_XML_DelayedServiceLoaded(HRLN_STRARG a_strServiceName, const void* a_pTable, void* /*a_pCookie*/,
                                        uintptr_t /*a_unFourth*/)
{
    const char* strName = MSTR_Raw(a_strServiceName);
    if (a_pTable == nullptr) {
        // The name comes with a length, hence "%.*s", and a null name is printed as an empty one.
        HRLN_FAIL(HRLN_LVL_ERROR, XML_RESULT(ST_NOT_INITIALIZED), "missing required service %.*s\n",
                  static_cast<int>(MSTR_Len(a_strServiceName)), strName ? strName : "");
    }
    const HRLN_SERVICE_DEP* pBound = HRLN_SVC_Bind(HRLN_XML_g_aServices, a_strServiceName, a_pTable);
    // The Escaper is the only service that needs work after binding. If creating its instances
    // fails, that status is the answer.
    return pBound == &HRLN_XML_g_aServices[XML_DEP_ESCAPER] ? XML_EscCreateInstances() : XML_OK;
}

}  // namespace

// Frees the document with everything it owns: instructions, all top-level trees, then text and DTD
// if they belong to it, and the record last. Pointers to the document or its nodes are invalid
// afterwards; the caller has to clear its own.
HRESULT32 HRLN_XML_DeleteSheet(HRLN_XML_SHEET a_shtXMLSheet)
{
    XML_GUARD_PTR(a_shtXMLSheet);
    XML_FreePIList(a_shtXMLSheet->p_piRoot);
    HRLN_XML_NODE nde = a_shtXMLSheet->ndeRoot;
    // ndeRoot need not be the first top-level node, so the walk goes back first; otherwise the
    // nodes before the root would be leaked.
    while (nde != nullptr && nde->pPrevSibling != nullptr) {
        nde = nde->pPrevSibling;
    }
    while (nde != nullptr) {
        // Read before the node is freed, as the link lies in the node itself.
        HRLN_XML_NODE ndeNext = nde->pNextSibling;
        XML_FreeNodeTree(nde);
        nde = ndeNext;
    }
    // Text and DTD are freed only when the flags say that the document owns them; otherwise the
    // memory belongs to someone else. The flags are part of the record, which is why the record
    // goes last.
    if (a_shtXMLSheet->XML_SheetOptions.bfOwnsText) {
        XML_MemFree(const_cast<void*>(a_shtXMLSheet->mstrXMLOrigXMLDoc.Ptr()));
    }
    if (a_shtXMLSheet->XML_SheetOptions.bfOwnsDTD) {
        XML_StrFree(&a_shtXMLSheet->pmstrDTD);
    }
    XML_MemFree(a_shtXMLSheet);
    return XML_OK;
}

namespace {

// Filled by position, so the order must follow HRLN_XML_IF exactly. Functions with the same
// signature, such as HRLN_XML_IsModified and HRLN_XML_IsReadOnly, could be swapped without a
// compile error. HRLN_XML_GetXMLSheetAttribute fills two slots on purpose of the layout, so
// neither entry may be dropped.
const HRLN_XML_IF HRLN_XML_g_Table = {
    sizeof(HRLN_XML_IF),
    nullptr,
    HRLN_XML_CreateSheet,
    HRLN_XML_LoadXMLFileHandle,
    HRLN_XML_LoadXMLFile,
    HRLN_XML_SaveXMLFile,
    HRLN_XML_GetSheetDoc,
    HRLN_XML_DeleteSheet,
    HRLN_XML_CreateNode,
    HRLN_XML_DeleteNode,
    HRLN_XML_ExpandNode,
    HRLN_XML_ExpandContent,
    HRLN_XML_AddAttribute,
    HRLN_XML_DeleteAttribute,
    HRLN_XML_AddXMLSheetPI,
    HRLN_XML_DeleteXMLSheetPI,
    HRLN_XML_MoveNode,
    HRLN_XML_GetNodeSheet,
    HRLN_XML_IsModified,
    HRLN_XML_SetModified,
    HRLN_XML_IsReadOnly,
    HRLN_XML_SetReadOnly,
    HRLN_XML_GetRootNode,
    HRLN_XML_GetNode,
    HRLN_XML_CopyNode,
    HRLN_XML_GetChildCount,
    HRLN_XML_IsFirstChild,
    HRLN_XML_GetTagName,
    GetTagnameNamespace,
    HRLN_XML_GetContent,
    HRLN_XML_GetNamespaceUri,
    HRLN_XML_GetDTD,
    HRLN_XML_GetXMLSheetBOM,
    HRLN_XML_GetXMLSheetAttribute,
    HRLN_XML_GetXMLSheetAttribute,
    HRLN_XML_GetXMLText,
    HRLN_XML_GetXMLTextAsync,
    HRLN_XML_GetNodeTextAsync,
    HRLN_XML_GetValueAsNumber,
    HRLN_XML_GetValueAsBool,
    HRLN_XML_SetTagName,
    HRLN_XML_SetContent,
    HRLN_XML_SetDTD,
    HRLN_XML_SetXMLSheetBom,
    HRLN_XML_SetXMLSheetAttribute,
    HRLN_XML_QueryAttributeByName,
    HRLN_XML_QueryAttributeByValue,
    HRLN_XML_FindNodeByTagname,
    HRLN_XML_FindNodeByAttribute,
    HRLN_XML_GetFirstAttribute,
    HRLN_XML_GetNextAttribute,
    HRLN_XML_GetAttributeData,
    HRLN_XML_EnterSheet,
    HRLN_XML_LeaveSheet,
    HRLN_XML_GetRealContent,
    HRLN_XML_EscapeContent,
    SXFeedParser,
    HRLN_XML_SXGetNextFrag,
    SXQuitParser,
    HRLN_XML_W_CtxtInit,
    HRLN_XML_W_WriteXmlDeclaration,
    HRLN_XML_W_WriteXmlDeclarationEnd,
    HRLN_XML_W_CtxtDelete,
    HRLN_XML_W_WriteTagStart,
    HRLN_XML_W_WriteTagEnd,
    HRLN_XML_W_WriteTagValue,
    HRLN_XML_W_WriteAttribute,
    HRLN_XML_W_WriteComment,
    HRLN_XML_XPath,
    HRLN_XML_XPathString,
    HRLN_XML_FreeXPathStringArray,
    HRLN_XML_TestXPathPreparser,
};

}  // namespace

// Resets the state left by an earlier run, looks up the services and then registers the table
// together with the release function.
HRESULT32 HRLN_XML_InitializeXMLService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    // The core pointer and both flags are set before the lookup, which is given a callback into
    // this file.
    HRLN_XML_g_pMCB = a_pMCB;
    HRLN_XML_g_bReleased = false;
    HRLN_XML_g_bReleaseDone = false;

    HRLN_XML_XPATH_Initialize();

    // HRLN_XML_DelayedServiceLoaded is passed along for services whose table is delivered later.
    const HRESULT32 r = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_XML_g_aServices, HRLN_XML_DelayedServiceLoaded);
    // The lookup status goes in as well, so a failed lookup and a failed registration are both
    // answered here.
    return HRLN_FINISH_START(r, a_pMCB, a_strServiceName, &HRLN_XML_g_Table, HRLN_XML_Release, a_hModule, HRLN_LVL_ERROR,
                             " Failed: Register Service failed.");
}
