// The "XML" service: its table, start and release, and the document-level
// operations that only read or set record fields.
#include "harlune/Core/Services/XML/XmlInternal.h"

#include "harlune/Core/Services/XML/XmlServices.h"

MCB* HRLN_XML_g_pMCB = nullptr;
bool HRLN_XML_g_bReleased = false;
const HRLN_MEM_IF* HRLN_XML_g_pMem = nullptr;
const HRLN_STRING_IF* HRLN_XML_g_pString = nullptr;
const HRLN_FILESYS_IF* HRLN_XML_g_pFile = nullptr;
const HRLN_ESCAPER_IF* HRLN_XML_g_pEsc = nullptr;
const HRLN_OMUTILS_IF* HRLN_XML_XPATH_g_pOMU = nullptr;
const HRLN_CONVSRVC_IF* HRLN_XML_g_pConv = nullptr;
bool HRLN_XML_g_bConvLookedUp = false;

namespace {

bool HRLN_XML_g_bReleaseDone = false;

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

HRESULT32 HRLN_XML_Release(uint32_t a_unFirst, uint32_t a_unSecond)
{
    HRLN_XML_g_bReleased = true;
    MCB* pMCB = HRLN_XML_g_pMCB;
    if (pMCB != nullptr) {
        if (HRLN_XML_XPATH_g_pOMU != nullptr) {
            HRLN_Free(pMCB, "OMUtils", &HRLN_XML_XPATH_g_pOMU);
        }
        if (HRLN_XML_g_pConv != nullptr) {
            HRLN_Free(pMCB, "ConvSrvc", &HRLN_XML_g_pConv);
        }
        if (HRLN_XML_g_pEsc != nullptr) {
            XML_EscFreeInstances();
            HRLN_Free(pMCB, "Escaper", &HRLN_XML_g_pEsc);
        }
        if (HRLN_XML_g_pFile != nullptr) {
            HRLN_Free(pMCB, "FileSys", &HRLN_XML_g_pFile);
        }
        if (HRLN_XML_g_pString != nullptr) {
            HRLN_Free(pMCB, "String", &HRLN_XML_g_pString);
        }
    }
    HRLN_XML_XPATH_g_pOMU = nullptr;
    HRLN_XML_g_pConv = nullptr;
    HRLN_XML_g_pEsc = nullptr;
    HRLN_XML_g_pFile = nullptr;
    HRLN_XML_g_pString = nullptr;
    if (HRLN_XML_g_bReleaseDone) {
        return XML_RESULT(ST_ALREADY_DONE);
    }
    if (a_unFirst != 0 && a_unSecond == 0) {
        return XML_RESULT(ST_NOT_NOW);
    }
    HRLN_XML_g_bReleaseDone = true;
    return XML_RESULT(ST_ALREADY_DONE);
}

HRESULT32 HRLN_XML_DelayedServiceLoaded(HRLN_STRARG a_strServiceName, const void* a_pTable, void* /*a_pCookie*/,
                                        uintptr_t /*a_unFourth*/)
{
    const char* strName = MSTR_Raw(a_strServiceName);
    const uint32_t unNameLen = MSTR_Len(a_strServiceName);
    if (a_pTable == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, XML_RESULT(ST_NOT_INITIALIZED), "missing required service %.*s\n",
                     static_cast<int>(unNameLen), strName ? strName : "");
        return XML_RESULT(ST_NOT_INITIALIZED);
    }
    if (XML_StrEqual(strName, unNameLen, "Escaper", 7, false)) {
        HRLN_XML_g_pEsc = static_cast<const HRLN_ESCAPER_IF*>(a_pTable);
        return XML_EscCreateInstances();
    }
    if (XML_StrEqual(strName, unNameLen, "FileSys", 7, false)) {
        HRLN_XML_g_pFile = static_cast<const HRLN_FILESYS_IF*>(a_pTable);
    } else if (XML_StrEqual(strName, unNameLen, "OMUtils", 7, false)) {
        HRLN_XML_XPATH_g_pOMU = static_cast<const HRLN_OMUTILS_IF*>(a_pTable);
    }
    return XML_OK;
}

}  // namespace

HRESULT32 HRLN_XML_DeleteSheet(HRLN_XML_SHEET a_shtXMLSheet)
{
    XML_GUARD_PTR(a_shtXMLSheet);
    XML_FreePIList(a_shtXMLSheet->p_piRoot);
    HRLN_XML_NODE nde = a_shtXMLSheet->ndeRoot;
    while (nde != nullptr && nde->pPrevSibling != nullptr) {
        nde = nde->pPrevSibling;
    }
    while (nde != nullptr) {
        HRLN_XML_NODE ndeNext = nde->pNextSibling;
        XML_FreeNodeTree(nde);
        nde = ndeNext;
    }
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

HRESULT32 HRLN_XML_InitializeXMLService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    if (a_pMCB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    }
    HRLN_XML_g_pMCB = a_pMCB;
    HRLN_XML_g_pMem = nullptr;
    HRLN_XML_g_pString = nullptr;
    HRLN_XML_g_pFile = nullptr;
    HRLN_XML_g_pEsc = nullptr;
    HRLN_XML_XPATH_g_pOMU = nullptr;
    HRLN_XML_g_pConv = nullptr;
    HRLN_XML_g_bConvLookedUp = false;
    HRLN_XML_g_bReleased = false;
    HRLN_XML_g_bReleaseDone = false;

    HRLN_XML_XPATH_Initialize();

    HRESULT32 r = HRLN_LookUp(a_pMCB, "Mem", &HRLN_XML_g_pMem);
    const char* strMissing = "Mem";
    if (HRLN_IS_SUCCESS(r)) {
        r = HRLN_LookUp(a_pMCB, "String", &HRLN_XML_g_pString);
        strMissing = "String";
    }
    if (HRLN_IS_ERROR(r)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, r, "Service '%s' not found.\n", strMissing);
        HRLN_XML_Release(0, 1);
        return r;
    }
    a_pMCB->LookUpServiceEx("FileSys", nullptr, HRLN_XML_DelayedServiceLoaded, nullptr);
    a_pMCB->LookUpServiceEx("Escaper", nullptr, HRLN_XML_DelayedServiceLoaded, nullptr);
    a_pMCB->LookUpServiceEx("OMUtils", nullptr, HRLN_XML_DelayedServiceLoaded, nullptr);

    r = a_pMCB->RegisterService(a_strServiceName, &HRLN_XML_g_Table, HRLN_XML_Release, a_hModule);
    if (HRLN_IS_ERROR(r)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, r, " Failed: Register Service failed.");
        HRLN_XML_Release(0, 1);
    }
    return r;
}
