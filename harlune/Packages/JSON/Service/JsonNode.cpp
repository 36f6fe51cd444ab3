// The node model: making, linking, unlinking and freeing nodes, their names
// and values, and the insertion of a tree into another.
#include "harlune/Packages/JSON/Service/JsonInternal.h"

namespace {

void JSON_FreeString(MSTR** a_ppmstr)
{
    if (*a_ppmstr != nullptr && HRLN_JSON_g_pString != nullptr) {
        HRLN_JSON_g_pString->Free(a_ppmstr);
    }
    *a_ppmstr = nullptr;
}

HRESULT32 JSON_CopyString(const char* a_str, uint32_t a_unLength, MSTR** a_ppmstr)
{
    *a_ppmstr = nullptr;
    if (HRLN_JSON_g_pString == nullptr) {
        return JSON_SHUTTING_DOWN;
    }
    const HRESULT32 result = HRLN_JSON_g_pString->CreateFromBuffer(a_unLength != 0 ? a_str : "", a_unLength, a_ppmstr);
    return HRLN_IS_ERROR(result) ? JSON_NO_MEMORY : JSON_OK;
}

// The chain's first node holds its last node, the others hold null: an append
// reaches the end in one step instead of walking the chain (and a chain built
// by n appends costs n steps, not n squared).
void JSON_SetLast(HRLN_JSON_PARAM* a_pContainer, HRLN_JSON_PARAM* a_pLast)
{
    if (HRLN_JSON_PARAM* pFirst = a_pContainer->value.object.pFirstChild) {
        pFirst->pLastSibling = a_pLast;
    }
}

HRLN_JSON_PARAM* JSON_LastChild(const HRLN_JSON_PARAM* a_pContainer)
{
    const HRLN_JSON_PARAM* pFirst = a_pContainer->value.object.pFirstChild;
    return pFirst != nullptr ? pFirst->pLastSibling : nullptr;
}

void JSON_LinkBetween(HRLN_JSON_PARAM* a_pContainer, HRLN_JSON_PARAM* a_pPrev, HRLN_JSON_PARAM* a_pNext,
                      HRLN_JSON_PARAM* a_pChild)
{
    HRLN_JSON_PARAM* pLast = a_pNext == nullptr ? a_pChild : JSON_LastChild(a_pContainer);
    JSON_SetLast(a_pContainer, nullptr);
    a_pChild->pParent = a_pContainer;
    a_pChild->pPrev = a_pPrev;
    a_pChild->pNext = a_pNext;
    a_pChild->pLastSibling = nullptr;
    if (a_pPrev != nullptr) {
        a_pPrev->pNext = a_pChild;
    } else {
        a_pContainer->value.object.pFirstChild = a_pChild;
    }
    if (a_pNext != nullptr) {
        a_pNext->pPrev = a_pChild;
    }
    ++a_pContainer->value.object.unChildren;
    JSON_SetLast(a_pContainer, pLast);
}

void JSON_FreeOne(HRLN_JSON_PARAM* a_pNode)
{
    if (!HRLN_JSON_TYPE_HAS_CHILDREN(a_pNode->eType)) {
        HRLN_JSON_ClearValue(a_pNode);
    }
    HRLN_JSON_ClearName(a_pNode);
    HRLN_JSON_ForgetParsedText(a_pNode);
    HRLN_JSON_g_pMem->Free(a_pNode);
}

HRESULT32 JSON_NotAContainer(const char* a_strFunction)
{
    HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strFunction, JSON_BAD_PARAM,
                 "HRLN_JSON_TYPE_HAS_CHILDREN( a_pReference->eType ) was FALSE:\n    Only objects and arrays have children!\n");
}

}  // namespace

HRESULT32 HRLN_JSON_NewParam(uint32_t a_eType, HRLN_JSON_PARAM** a_ppParam)
{
    auto* pParam = static_cast<HRLN_JSON_PARAM*>(HRLN_JSON_g_pMem->NewZeroed(sizeof(HRLN_JSON_PARAM)));
    *a_ppParam = pParam;
    if (pParam == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, " Memory Error:pParam\n");
    }
    pParam->eType = a_eType;
    pParam->pLastSibling = pParam;
    return JSON_OK;
}

HRESULT32 HRLN_JSON_AppendChild(HRLN_JSON_PARAM* a_pContainer, HRLN_JSON_PARAM* a_pChild)
{
    JSON_GUARD_PTR(a_pContainer);
    JSON_GUARD_PTR(a_pChild);
    JSON_LinkBetween(a_pContainer, JSON_LastChild(a_pContainer), nullptr, a_pChild);
    return JSON_OK;
}

void HRLN_JSON_Unlink(HRLN_JSON_PARAM* a_pNode)
{
    HRLN_JSON_PARAM* pContainer = a_pNode->pParent;
    if (pContainer == nullptr) {
        return;
    }
    HRLN_JSON_PARAM* pLast = JSON_LastChild(pContainer);
    if (pLast == a_pNode) {
        pLast = a_pNode->pPrev;
    }
    JSON_SetLast(pContainer, nullptr);
    if (a_pNode->pPrev != nullptr) {
        a_pNode->pPrev->pNext = a_pNode->pNext;
    } else {
        pContainer->value.object.pFirstChild = a_pNode->pNext;
    }
    if (a_pNode->pNext != nullptr) {
        a_pNode->pNext->pPrev = a_pNode->pPrev;
    }
    --pContainer->value.object.unChildren;
    JSON_SetLast(pContainer, pLast);
    a_pNode->pParent = nullptr;
    a_pNode->pPrev = nullptr;
    a_pNode->pNext = nullptr;
    a_pNode->pLastSibling = a_pNode;
}

void HRLN_JSON_FreeTree(HRLN_JSON_PARAM* a_pRoot)
{
    // Children first, then their container, walking the links instead of
    // recursing: trees built by writers have no depth limit.
    HRLN_JSON_PARAM* pNode = a_pRoot;
    while (pNode != nullptr) {
        if (HRLN_JSON_TYPE_HAS_CHILDREN(pNode->eType) && pNode->value.object.pFirstChild != nullptr) {
            pNode = pNode->value.object.pFirstChild;
            continue;
        }
        HRLN_JSON_PARAM* pNext = nullptr;
        while (pNode != nullptr) {
            HRLN_JSON_PARAM* const pParent = pNode == a_pRoot ? nullptr : pNode->pParent;
            pNext = pNode == a_pRoot ? nullptr : pNode->pNext;
            JSON_FreeOne(pNode);
            if (pNext != nullptr || pParent == nullptr) {
                break;
            }
            pParent->value.object.pFirstChild = nullptr;
            pParent->value.object.unChildren = 0;
            pNode = pParent;
        }
        pNode = pNext;
    }
}

// ---- names and values ----------------------------------------------------------------

void HRLN_JSON_SetNameView(HRLN_JSON_PARAM* a_pParam, const char* a_str, uint32_t a_unLength)
{
    HRLN_JSON_ClearName(a_pParam);
    a_pParam->mstrName = MSTR_View(a_str, a_unLength);
    a_pParam->pmstrName = &a_pParam->mstrName;
}

void HRLN_JSON_SetValueView(HRLN_JSON_PARAM* a_pParam, const char* a_str, uint32_t a_unLength)
{
    HRLN_JSON_ClearValue(a_pParam);
    a_pParam->value.mstrValue = MSTR_View(a_str, a_unLength);
    a_pParam->pmstrValue = &a_pParam->value.mstrValue;
}

namespace {

// A copy of the text handed to the node as its name or its value.
HRESULT32 JSON_SetCopy(HRLN_JSON_PARAM* a_pParam, const char* a_str, uint32_t a_unLength, void (*a_pfnAdopt)(HRLN_JSON_PARAM*, MSTR*))
{
    MSTR* pmstr = nullptr;
    const HRESULT32 result = JSON_CopyString(a_str, a_unLength, &pmstr);
    if (!HRLN_IS_ERROR(result)) {
        a_pfnAdopt(a_pParam, pmstr);
        return JSON_OK;
    }
    HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Copying text into param failed\n");
}

}  // namespace

HRESULT32 HRLN_JSON_SetNameCopy(HRLN_JSON_PARAM* a_pParam, const char* a_str, uint32_t a_unLength)
{
    return JSON_SetCopy(a_pParam, a_str, a_unLength, HRLN_JSON_AdoptName);
}

HRESULT32 HRLN_JSON_SetValueCopy(HRLN_JSON_PARAM* a_pParam, const char* a_str, uint32_t a_unLength)
{
    return JSON_SetCopy(a_pParam, a_str, a_unLength, HRLN_JSON_AdoptValue);
}

void HRLN_JSON_AdoptName(HRLN_JSON_PARAM* a_pParam, MSTR* a_pmstrName)
{
    HRLN_JSON_ClearName(a_pParam);
    a_pParam->pmstrName = a_pmstrName;
}

void HRLN_JSON_AdoptValue(HRLN_JSON_PARAM* a_pParam, MSTR* a_pmstrValue)
{
    HRLN_JSON_ClearValue(a_pParam);
    a_pParam->pmstrValue = a_pmstrValue;
}

void HRLN_JSON_ClearName(HRLN_JSON_PARAM* a_pParam)
{
    if (a_pParam->pmstrName != &a_pParam->mstrName) {
        JSON_FreeString(&a_pParam->pmstrName);
    }
    a_pParam->pmstrName = nullptr;
    a_pParam->mstrName = MSTR{};
}

void HRLN_JSON_ClearValue(HRLN_JSON_PARAM* a_pParam)
{
    if (a_pParam->pmstrValue != &a_pParam->value.mstrValue) {
        JSON_FreeString(&a_pParam->pmstrValue);
    }
    a_pParam->pmstrValue = nullptr;
    if (!HRLN_JSON_TYPE_HAS_CHILDREN(a_pParam->eType)) {
        a_pParam->value.mstrValue = MSTR{};
    }
}

MSTR HRLN_JSON_NameOf(const HRLN_JSON_PARAM* a_pParam)
{
    const MSTR* p = a_pParam->pmstrName;
    return p != nullptr ? MSTR_View(p->strContent, p->unLength) : MSTR_View("", 0);
}

MSTR HRLN_JSON_ValueOf(const HRLN_JSON_PARAM* a_pParam)
{
    const MSTR* p = HRLN_JSON_TYPE_HAS_CHILDREN(a_pParam->eType) ? nullptr : a_pParam->pmstrValue;
    return p != nullptr ? MSTR_View(p->strContent, p->unLength) : MSTR_View("", 0);
}

bool HRLN_JSON_HasName(const HRLN_JSON_PARAM* a_pParam)
{
    return a_pParam->pmstrName != nullptr;
}

bool HRLN_JSON_IsMember(const HRLN_JSON_PARAM* a_pParam)
{
    return a_pParam->pmstrName != nullptr && a_pParam->pParent != nullptr && a_pParam->pParent->eType == HRLN_JSON_E_Type_Object;
}

bool HRLN_JSON_IsInSubtree(const HRLN_JSON_PARAM* a_pNode, const HRLN_JSON_PARAM* a_pRoot)
{
    for (const HRLN_JSON_PARAM* p = a_pNode; p != nullptr; p = p->pParent) {
        if (p == a_pRoot) {
            return true;
        }
    }
    return false;
}

// ---- inserting a tree ------------------------------------------------------------------

HRESULT32 HRLN_JSON_Writer_InsertNode(HRLN_JSON_PARAM* a_pReference, HRLN_STRARG a_mstrName, HRLN_JSON_PARAM** a_ppChild,
                                      uint32_t a_unMode)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_pReference);
    JSON_GUARD_PTR(a_ppChild);
    HRLN_JSON_PARAM* pChild = *a_ppChild;
    if (pChild == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, " Null Parameter: *a_ppChild\n");
    }
    // Everything is checked before anything changes: a refused child stays the caller's.
    if (pChild->pParent != nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "pChild->pParent != HRLN_NULL was TRUE:\n    Child is still linked into a tree.\n");
    }
    if (HRLN_JSON_IsInSubtree(a_pReference, pChild)) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "Recursive linking of nodes forbidden!\n");
    }
    HRLN_JSON_PARAM* pContainer = nullptr;
    switch (a_unMode) {
        case HRLN_JSON_INSERT_FIRST_CHILD:
        case HRLN_JSON_INSERT_LAST_CHILD:
            if (!HRLN_JSON_TYPE_HAS_CHILDREN(a_pReference->eType)) {
                return JSON_NotAContainer(__func__);
            }
            pContainer = a_pReference;
            break;
        case HRLN_JSON_INSERT_BEFORE:
        case HRLN_JSON_INSERT_AFTER:
        case HRLN_JSON_INSERT_REPLACE:
            // Replacing a root would free the caller's tree under its feet.
            if (a_pReference->pParent == nullptr) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, " Null Parameter: a_pReference->pParent\n");
            }
            pContainer = a_pReference->pParent;
            if (!HRLN_JSON_TYPE_HAS_CHILDREN(pContainer->eType)) {
                return JSON_NotAContainer(__func__);
            }
            break;
        default:
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "Unknown insertion mode: %u\n", a_unMode);
    }
    if (!a_mstrName.IsMissing()) {
        const HRESULT32 result = HRLN_JSON_SetNameCopy(pChild, MSTR_Raw(a_mstrName), MSTR_Len(a_mstrName));
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Copying name failed\n");
        }
    }
    switch (a_unMode) {
        case HRLN_JSON_INSERT_FIRST_CHILD:
            JSON_LinkBetween(pContainer, nullptr, pContainer->value.object.pFirstChild, pChild);
            break;
        case HRLN_JSON_INSERT_LAST_CHILD:
            HRLN_JSON_AppendChild(pContainer, pChild);
            break;
        case HRLN_JSON_INSERT_BEFORE:
            JSON_LinkBetween(pContainer, a_pReference->pPrev, a_pReference, pChild);
            break;
        case HRLN_JSON_INSERT_AFTER:
            JSON_LinkBetween(pContainer, a_pReference, a_pReference->pNext, pChild);
            break;
        default: {  // replace
            JSON_LinkBetween(pContainer, a_pReference, a_pReference->pNext, pChild);
            HRLN_JSON_Unlink(a_pReference);
            HRLN_JSON_FreeTree(a_pReference);
            break;
        }
    }
    *a_ppChild = nullptr;
    return JSON_OK;
}
