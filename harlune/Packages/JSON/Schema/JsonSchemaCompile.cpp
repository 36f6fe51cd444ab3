// Compiling JSON Schema documents: the keyword table, one compile step per
// keyword, identifiers, anchors and references, and freeing compiled schemas.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "harlune/Packages/JSON/Schema/JsonSchemaInternal.h"

namespace {

// Limits of one compilation. A reference compiles its target anew, so a
// document whose references fan out could otherwise grow without bound.
constexpr uint32_t JSONS_MAX_NESTING = 128;
// Each call of HRLN_JSONS_internal_Create that passes the limit check takes one, containers and
// placeholders included. An "if" costs at least four: its container and three children.
constexpr uint32_t JSONS_MAX_RECORDS = 20000;

// The outermost HRLN_JSONS_Create refills this. It starts at zero, so HRLN_JSONS_internal_Create
// refuses to work before that has happened.
uint32_t HRLN_JSONS_g_unRecordsLeft = 0;
uint32_t HRLN_JSONS_g_unCompiles = 0;  // nested top-level compilations running
// Maps the address of a schema to its JSONS_METADATA. The list owns the metadata and releases it
// through JSONS_ReleaseMetaData.
HRLN_LIST* HRLN_JSONS_g_pRootList = nullptr;

// Ids, anchors and pending references of one root (and of each "$defs" holder).
struct JSONS_METADATA {
    // References whose target was not found while compiling; HRLN_JSONS_ResolvePendingRef works
    // through them once the root is complete.
    HRLN_LIST* pPending;
    HRLN_LIST* pIds;
    HRLN_LIST* pAnchors;
};

// An unresolved "$ref" and the empty schema that stands in for its target. pRefNode points into
// the document tree and its text is read again later, so the tree must still exist then.
struct JSONS_PENDING {
    HRLN_JSONS_SCHEMA* pRoot;
    HRLN_JSONS_SCHEMA* pPlaceholder;
    const HRLN_JSON_PARAM* pRefNode;
};

const HRLN_LISTMGMT_IF* L()
{
    return HRLN_JSONS_g_pList;
}

// The keys are compared and not subtracted: a pointer difference cut to 32 bits could come out as
// 0 or with the wrong sign for different addresses.
int32_t JSONS_CompareHandles(uintptr_t a_unKey1, uintptr_t a_unKey2)
{
    return a_unKey1 == a_unKey2 ? 0 : (a_unKey1 > a_unKey2 ? 1 : -1);
}

// Serves as the release callback of the root list and is also called directly, with key 0, when
// HRLN_JSONS_NewMetaData fails halfway. Any of the three lists may therefore still be null.
HRESULT32 JSONS_ReleaseMetaData(uintptr_t /*a_unKey*/, void* a_pvMeta)
{
    auto* pMeta = static_cast<JSONS_METADATA*>(a_pvMeta);
    for (HRLN_LIST** ppList : {&pMeta->pPending, &pMeta->pIds, &pMeta->pAnchors}) {
        if (*ppList != nullptr) {
            L()->DeleteList(ppList, 1);
        }
    }
    HRLN_JSONS_g_pMem->Free(pMeta);
    return JSONS_OK;
}

// Id and anchor entries own their key text; the schema is only referred to.
HRESULT32 JSONS_ReleaseNamedEntry(uintptr_t a_unKey, void* /*a_pvSchema*/)
{
    MSTR* pmstrKey = reinterpret_cast<MSTR*>(a_unKey);
    if (pmstrKey != nullptr) {
        HRLN_JSONS_g_pString->Free(&pmstrKey);
    }
    return JSONS_OK;
}

// Null stands both for a root list that does not exist and for a schema without metadata, so
// callers need only one test.
JSONS_METADATA* JSONS_FindMetaData(const HRLN_JSONS_SCHEMA* a_pSchema)
{
    if (HRLN_JSONS_g_pRootList == nullptr) {
        return nullptr;
    }
    HRLN_LIST_CURSOR cursor = nullptr;
    void* pvMeta = nullptr;
    const HRESULT32 result =
        L()->SearchElementStateless(HRLN_JSONS_g_pRootList, reinterpret_cast<uintptr_t>(a_pSchema), &cursor, &pvMeta);
    return HRLN_IS_ERROR(result) ? nullptr : static_cast<JSONS_METADATA*>(pvMeta);
}

// Finds or creates, so the steps for ids, anchors, references and definitions can each call it
// without knowing which of them came first.
HRESULT32 HRLN_JSONS_NewMetaData(HRLN_JSONS_SCHEMA* a_pSchema, JSONS_METADATA** a_ppMeta)
{
    *a_ppMeta = JSONS_FindMetaData(a_pSchema);
    if (*a_ppMeta != nullptr) {
        return JSONS_OK;
    }
    // Zeroed memory lets the clean-up below tell lists that were made from those that were not.
    auto* pMeta = static_cast<JSONS_METADATA*>(HRLN_JSONS_g_pMem->NewZeroed(sizeof(JSONS_METADATA)));
    if (pMeta == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:pMeta\n");
    }
    HRESULT32 result = L()->NewList(nullptr, nullptr, nullptr, &pMeta->pPending);
    if (!HRLN_IS_ERROR(result)) {
        // Ids and anchors are searched by their text and so need the string comparison. The
        // pending list is only walked in order and has no comparison.
        result = L()->NewList(HRLN_LIST_COMPARE_STRING, JSONS_ReleaseNamedEntry, nullptr, &pMeta->pIds);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = L()->NewList(HRLN_LIST_COMPARE_STRING, JSONS_ReleaseNamedEntry, nullptr, &pMeta->pAnchors);
    }
    if (!HRLN_IS_ERROR(result)) {
        // Adding to the root list comes last, because from then on the list owns the record. If
        // any step fails, the record is not in the list and is released directly.
        result = L()->AddTail(HRLN_JSONS_g_pRootList, reinterpret_cast<uintptr_t>(a_pSchema), pMeta);
    }
    if (HRLN_IS_ERROR(result)) {
        JSONS_ReleaseMetaData(0, pMeta);
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:pMeta\n");
    }
    *a_ppMeta = pMeta;
    return JSONS_OK;
}

// Works in the middle of a compilation because a new schema is linked to its parent before its
// keywords are compiled. The argument must not be null.
HRLN_JSONS_SCHEMA* JSONS_TopmostRoot(HRLN_JSONS_SCHEMA* a_pSchema)
{
    HRLN_JSONS_SCHEMA* p = a_pSchema;
    while (p->pParent != nullptr) {
        p = p->pParent;
    }
    return p;
}

// The id of the schema or its nearest ancestor with one; with a_bCut the id
// without its last '/' and what follows.
HRESULT32 HRLN_JSONS_MakeBase(const HRLN_JSONS_SCHEMA* a_pSchema, bool a_bCut, MSTR* a_pmstrBase)
{
    // The result is a view of the stored id and stays valid only while that schema keeps it. With
    // a_bCut, "x/y/z" gives "x/y"; an id without any '/' is returned whole.
    for (const HRLN_JSONS_SCHEMA* p = a_pSchema; p != nullptr; p = p->pParent) {
        if (p->pmstrId != nullptr && p->pmstrId->unLength != 0) {
            *a_pmstrBase = HRLN_JSONS_Text(p->pmstrId);
            if (a_bCut) {
                for (uint32_t i = a_pmstrBase->unLength; i > 0; --i) {
                    if (a_pmstrBase->strContent[i - 1] == '/') {
                        // Only the length of the view is reduced; the stored id keeps its full
                        // text.
                        a_pmstrBase->unLength = i - 1;
                        break;
                    }
                }
            }
            return JSONS_OK;
        }
    }
    // Callers take this as "no base" and use the text alone, not as a failure of the compilation.
    return HRLN_RESULT(ST_NOT_FOUND, MODULE_NONE);
}

bool JSONS_IsAbsolute(const MSTR& a_mstrText)
{
    // The length is compared first because the text is a view and may be shorter than the prefix.
    // The match is case-sensitive, and text with any other prefix is treated as relative.
    const auto Begins = [&](const char* a_strPrefix) {
        const uint32_t n = static_cast<uint32_t>(std::strlen(a_strPrefix));
        return a_mstrText.unLength >= n && std::memcmp(a_mstrText.strContent, a_strPrefix, n) == 0;
    };
    return Begins("http://") || Begins("https://");
}

// base + separator + text as a new string.
HRESULT32 JSONS_Join(const MSTR& a_mstrBase, const char* a_strSeparator, const MSTR& a_mstrText, MSTR** a_ppmstrOut)
{
    const uint32_t unSep = static_cast<uint32_t>(std::strlen(a_strSeparator));
    // Joining "x/y", "#" and "p" needs 3 + 1 + 1 = 5 characters and gives "x/y#p".
    const uint32_t unLength = a_mstrBase.unLength + unSep + a_mstrText.unLength;
    char* str = nullptr;
    const HRESULT32 result = HRLN_JSONS_g_pString->CreatePresetString(unLength, a_ppmstrOut, &str);
    if (HRLN_IS_ERROR(result) || str == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:pId\n");
    }
    std::memcpy(str, a_mstrBase.strContent, a_mstrBase.unLength);
    std::memcpy(str + a_mstrBase.unLength, a_strSeparator, unSep);
    std::memcpy(str + a_mstrBase.unLength + unSep, a_mstrText.strContent, a_mstrText.unLength);
    return JSONS_OK;
}

// Takes over a_pmstrKey in either outcome: the list entry owns it after success, and it is freed
// here after a failure, so callers must not free it. Entries go to the topmost root, where a
// reference from anywhere in the document can find them.
HRESULT32 JSONS_Register(HRLN_JSONS_SCHEMA* a_pSchema, MSTR* a_pmstrKey, bool a_bAnchor)
{
    JSONS_METADATA* pMeta = nullptr;
    HRESULT32 result = HRLN_JSONS_NewMetaData(JSONS_TopmostRoot(a_pSchema), &pMeta);
    if (!HRLN_IS_ERROR(result)) {
        result = L()->AddTail(a_bAnchor ? pMeta->pAnchors : pMeta->pIds, reinterpret_cast<uintptr_t>(a_pmstrKey), a_pSchema);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_JSONS_g_pString->Free(&a_pmstrKey);
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:pId\n");
    }
    return JSONS_OK;
}

HRLN_JSONS_SCHEMA* JSONS_Lookup(HRLN_LIST* a_pList, const MSTR& a_mstrKey)
{
    HRLN_LIST_CURSOR cursor = nullptr;
    void* pvSchema = nullptr;
    // The address of the caller's view serves as the key. That is enough for a search, as the list
    // compares texts and not addresses.
    const HRESULT32 result = L()->SearchElementStateless(a_pList, reinterpret_cast<uintptr_t>(&a_mstrKey), &cursor, &pvSchema);
    return HRLN_IS_ERROR(result) ? nullptr : static_cast<HRLN_JSONS_SCHEMA*>(pvSchema);
}

// ---- keyword compile steps -------------------------------------------------------------

bool JSONS_IsString(const HRLN_JSON_PARAM* a_pValue)
{
    return a_pValue->eType == HRLN_JSON_E_Type_String;
}

// Makes the id absolute against the nearest base and registers it. With "x/y" on an ancestor, "z"
// becomes "x/z". A value that is not a string leaves the schema without a new id.
HRESULT32 JSONS_Parser_Id(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD*, const HRLN_JSON_PARAM* a_pValue)
{
    if (!JSONS_IsString(a_pValue)) {
        return JSONS_IGNORED;
    }
    const MSTR mstrText = HRLN_JSONS_Text(a_pValue->pmstrValue);
    MSTR mstrBase = MSTR_EMPTY_VIEW();
    MSTR* pmstrId = nullptr;
    HRESULT32 result = JSONS_OK;
    if (!JSONS_IsAbsolute(mstrText) && !HRLN_IS_ERROR(HRLN_JSONS_MakeBase(a_pSchema, true, &mstrBase))) {
        result = JSONS_Join(mstrBase, "/", mstrText, &pmstrId);
    } else {
        result = HRLN_RETAG(HRLN_JSONS_g_pString->CreateFromBuffer(mstrText.strContent, mstrText.unLength, &pmstrId), MODULE_JSON);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Creating absolute ID failed\n");
    }
    // A schema may carry "$id" more than once; the earlier text is released before the new one
    // replaces it.
    if (a_pSchema->pmstrId != nullptr) {
        HRLN_JSONS_g_pString->Free(&a_pSchema->pmstrId);
    }
    a_pSchema->pmstrId = pmstrId;
    MSTR* pmstrKey = nullptr;
    // The schema and the list entry free their texts separately, so each needs its own copy.
    // Sharing one string would free it twice.
    result = HRLN_RETAG(HRLN_JSONS_g_pString->Copy(pmstrId, &pmstrKey), MODULE_JSON);
    if (HRLN_IS_ERROR(result) || pmstrKey == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:pId\n");
    }
    return JSONS_Register(a_pSchema, pmstrKey, false);
}

HRESULT32 JSONS_Parser_Schema(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD*, const HRLN_JSON_PARAM* a_pValue)
{
    // This is a view of text in the document tree, not a copy, which is one reason why the tree
    // must outlive the schema.
    a_pSchema->mstrSchema = JSONS_IsString(a_pValue) ? HRLN_JSONS_Text(a_pValue->pmstrValue) : MSTR_View("", 0);
    return JSONS_OK;
}

HRESULT32 JSONS_Parser_Anchor(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD*, const HRLN_JSON_PARAM* a_pValue)
{
    if (!JSONS_IsString(a_pValue)) {
        return JSONS_IGNORED;
    }
    const MSTR mstrText = HRLN_JSONS_Text(a_pValue->pmstrValue);
    MSTR mstrBase = MSTR_View("", 0);
    // The result can be ignored because mstrBase starts out empty: without an id the key is just
    // "#p". With the id "x/y" it is "x/y#p", the same spelling that JSONS_RefKey produces without
    // the cut.
    HRLN_JSONS_MakeBase(a_pSchema, false, &mstrBase);
    MSTR* pmstrAnchor = nullptr;
    const HRESULT32 result = JSONS_Join(mstrBase, "#", mstrText, &pmstrAnchor);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_JSON), " Failed: Creating absolute ID failed\n");
    }
    return JSONS_Register(a_pSchema, pmstrAnchor, true);
}

// Whether every schema from a_pFrom up to a_pAncestor was reached through a
// "$ref" alone: such a chain never descends into the instance.
bool JSONS_IsPureRefChain(const HRLN_JSONS_SCHEMA* a_pFrom, const HRLN_JSONS_SCHEMA* a_pAncestor)
{
    // HRLN_JSONS_REF_TARGET is set on schemas compiled for a "$ref". The ancestor itself is not
    // tested, so a schema that refers directly to itself counts as a pure chain.
    for (const HRLN_JSONS_SCHEMA* p = a_pFrom; p != a_pAncestor; p = p->pParent) {
        if ((p->byFlags & HRLN_JSONS_REF_TARGET) == 0) {
            return false;
        }
    }
    return true;
}

// Ends in one of three ways: the target is a schema already under way, it is compiled here as a
// child, or an empty placeholder is queued until all ids and anchors are known. Each way gives a
// validator whose data is that schema.
HRESULT32 JSONS_Parser_Ref(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    const MSTR mstrRef = JSONS_IsString(a_pValue) ? HRLN_JSONS_Text(a_pValue->pmstrValue) : MSTR_View("", 0);
    HRLN_JSONS_SCHEMA* pRoot = JSONS_TopmostRoot(a_pSchema);
    HRLN_JSON_PARAM* pTarget = nullptr;
    if (mstrRef.unLength != 0 && mstrRef.strContent[0] == '#') {
        // From the nearest schema with an id, else from the top of the document.
        const HRLN_JSON_PARAM* pStart = nullptr;
        // Containers and placeholders have no id, so the schema found here always comes from a
        // real node.
        for (const HRLN_JSONS_SCHEMA* p = a_pSchema; p != nullptr && pStart == nullptr; p = p->pParent) {
            if (p->pmstrId != nullptr && p->pmstrId->unLength != 0) {
                pStart = p->pNode;
            }
        }
        if (pStart == nullptr) {
            pStart = pRoot->pNode;
            // The root schema may have been compiled from a node inside a larger tree, so the
            // climb goes on through the node's own parents.
            while (pStart != nullptr && pStart->pParent != nullptr) {
                pStart = pStart->pParent;
            }
        }
        const MSTR mstrPointer = MSTR_View(mstrRef.strContent + 1, mstrRef.unLength - 1);
        if (mstrPointer.unLength == 0) {
            pTarget = const_cast<HRLN_JSON_PARAM*>(pStart);
        } else if (pStart != nullptr) {
            MSTR mstrDecoded = MSTR_EMPTY_VIEW();
            uint32_t bChanged = 0;
            // Percent escapes are undone before the pointer is split, and RJP_Get then handles the
            // '~' escapes: "#/$defs/a%20b" looks for the member "a b" of "$defs".
            const HRESULT32 result = HRLN_JSONS_g_pEscaper->internal_Decode(&mstrPointer, HRLN_JSONS_g_pUrlDecoder, 0, &mstrDecoded, &bChanged);
            if (!HRLN_IS_ERROR(result)) {
                // A failed lookup is no error yet. pTarget stays null and the text is queued,
                // since "#p" may be the name of an anchor.
                HRLN_JSONS_g_pJSON->RJP_Get(const_cast<HRLN_JSON_PARAM*>(pStart), &mstrDecoded, &pTarget);
            }
            // bChanged tells whether decoding made a buffer of its own. It is released only after
            // the lookup, which reads from it.
            if (bChanged) {
                HRLN_JSONS_g_pEscaper->FreeBuffer(&mstrDecoded.strContent);
            }
        }
    } else if (mstrRef.unLength != 0 && a_pSchema->pNode != nullptr) {
        // Text without '#' is first tried as a relative pointer from this schema's own node, so
        // "1/a" means member "a" of the node's parent. If that finds nothing, the text is queued
        // as a possible id.
        HRLN_JSONS_g_pJSON->RJP_Get(const_cast<HRLN_JSON_PARAM*>(a_pSchema->pNode), &mstrRef, &pTarget);
    }
    HRLN_JSONS_SCHEMA* pData = nullptr;
    HRESULT32 result = JSONS_OK;
    if (pTarget != nullptr && pTarget == pRoot->pNode) {
        pData = pRoot;  // the whole document: a recursive reference
    } else if (pTarget != nullptr) {
        // A target already being compiled further up is referred to, not compiled
        // again; a chain of references alone that leads back is a cycle.
        const HRLN_JSONS_SCHEMA* pAncestor = a_pSchema;
        // The search starts at a_pSchema itself and compares nodes, so it recognises a target by
        // identity and not by how the reference was written.
        while (pAncestor != nullptr && pAncestor->pNode != pTarget) {
            pAncestor = pAncestor->pParent;
        }
        if (pAncestor != nullptr) {
            if (JSONS_IsPureRefChain(a_pSchema, pAncestor)) {
                HRLN_FAIL(HRLN_LVL_FILE, JSONS_FAILED, "Reference cycle: %.*s\n", static_cast<int>(mstrRef.unLength), mstrRef.strContent);
            }
            pData = const_cast<HRLN_JSONS_SCHEMA*>(pAncestor);
        } else {
            // The target becomes a child of the referring schema. Two references to one definition
            // compile it twice, and each copy counts against JSONS_MAX_RECORDS.
            result = HRLN_JSONS_internal_Create(a_pSchema, pTarget, &pData, HRLN_JSONS_REF_TARGET);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
        }
    } else {
        // The placeholder has no node yet. As a child of a_pSchema it lets HRLN_JSONS_MakeBase
        // find the right base later, and it is freed with its parent if a step below fails.
        result = HRLN_JSONS_internal_Create(a_pSchema, nullptr, &pData);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: AddChildSchema failed\n");
        }
        JSONS_METADATA* pMeta = nullptr;
        result = HRLN_JSONS_NewMetaData(pRoot, &pMeta);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: GetMetaData failed\n");
        }
        auto* pPending = static_cast<JSONS_PENDING*>(HRLN_JSONS_g_pMem->NewZeroed(sizeof(JSONS_PENDING)));
        if (pPending == nullptr) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:pRef\n");
        }
        *pPending = JSONS_PENDING{pRoot, pData, a_pValue};
        result = L()->AddTail(pMeta->pPending, 0, pPending);
        if (HRLN_IS_ERROR(result)) {
            // The list did not take the entry, so it is still owned here.
            HRLN_JSONS_g_pMem->Free(pPending);
            HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:pRef\n");
        }
    }
    // There is no free callback because pData may be an ancestor or the root. Children are freed
    // through the schema tree, and freeing them here too would release them twice.
    return HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, pData, a_pRow);
}

// Adds no validator. The definitions are compiled so that their ids and anchors get registered;
// they take part in validation only where a "$ref" leads to them.
HRESULT32 JSONS_Parser_Defs(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD*, const HRLN_JSON_PARAM* a_pValue)
{
    if (a_pValue->eType != HRLN_JSON_E_Type_Object) {
        HRLN_FAIL(HRLN_LVL_FILE, JSONS_BAD_PARAM,
                   "HRLN_JSONS_g_pJSON->IsParamType( a_pValue, HRLN_JSON_E_Type_Object ) was FALSE:\n    $defs node is no object!\n");
    }
    JSONS_METADATA* pMeta = nullptr;
    HRESULT32 result = HRLN_JSONS_NewMetaData(a_pSchema, &pMeta);
    for (const HRLN_JSON_PARAM* p = a_pValue->value.object.pFirstChild; p != nullptr && !HRLN_IS_ERROR(result); p = p->pNext) {
        HRLN_JSONS_SCHEMA* pDefinition = nullptr;
        result = HRLN_JSONS_internal_Create(a_pSchema, p, &pDefinition);
    }
    return result;
}

// Keywords whose data is the value node itself.
HRESULT32 JSONS_Parser_Node(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    // The validator reads the node straight from the document tree, so it has nothing to free and
    // the tree must stay unchanged.
    return HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, const_cast<HRLN_JSON_PARAM*>(a_pValue), a_pRow);
}

struct JSONS_TYPE_NAME {
    const char* strName;
    uint32_t unCode;
};
// The order of the rows does not matter, but the codes must agree with what HRLN_JSONS_V_Type and
// HRLN_JSONS_V_TypeList expect. Zero is kept for names that are not listed.
constexpr JSONS_TYPE_NAME s_aTypeNames[] = {
    {"null", 7}, {"boolean", 8}, {"object", 3}, {"array", 4}, {"number", 2}, {"string", 1}, {"integer", 9},
};

// An unknown name or a value that is no string gives 0 and not an error, so the schema still
// compiles.
uintptr_t JSONS_TypeCode(const HRLN_JSON_PARAM* a_pName)
{
    if (!JSONS_IsString(a_pName)) {
        return 0;
    }
    const MSTR mstrName = HRLN_JSONS_Text(a_pName->pmstrValue);
    for (const JSONS_TYPE_NAME& entry : s_aTypeNames) {
        if (mstrName.unLength == std::strlen(entry.strName) && std::memcmp(mstrName.strContent, entry.strName, mstrName.unLength) == 0) {
            return entry.unCode;
        }
    }
    return 0;
}

// Release callback for validator data that is one plain memory block.
void JSONS_FreeBlock(HRLN_JSONS_SCHEMA*, void* a_pvData)
{
    HRLN_JSONS_g_pMem->Free(a_pvData);
}

HRESULT32 JSONS_Parser_Type(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD*, const HRLN_JSON_PARAM* a_pValue)
{
    if (a_pValue->eType == HRLN_JSON_E_Type_String) {
        // The code itself is stored in the data pointer. The free callback must stay null, as
        // there is no memory behind that value.
        return HRLN_JSONS_AddValidator(a_pSchema, HRLN_JSONS_V_Type, nullptr, reinterpret_cast<void*>(JSONS_TypeCode(a_pValue)), nullptr);
    }
    if (a_pValue->eType != HRLN_JSON_E_Type_Array) {
        return JSONS_OK;
    }
    // {count, codes}
    const uint32_t unCount = a_pValue->value.object.unChildren;
    // One extra entry holds the count in front: ["string", "null"] becomes {2, 1, 7}. An empty
    // array gives {0}.
    auto* punList = static_cast<uint32_t*>(HRLN_JSONS_g_pMem->NewZeroed((unCount + 1) * sizeof(uint32_t)));
    if (punList == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:pTypeList\n");
    }
    punList[0] = unCount;
    uint32_t i = 1;
    // The writes have no bound of their own and rely on unChildren matching the number of linked
    // children.
    for (const HRLN_JSON_PARAM* p = a_pValue->value.object.pFirstChild; p != nullptr; p = p->pNext) {
        punList[i++] = static_cast<uint32_t>(JSONS_TypeCode(p));
    }
    const HRESULT32 result = HRLN_JSONS_AddValidator(a_pSchema, HRLN_JSONS_V_TypeList, JSONS_FreeBlock, punList, nullptr);
    if (HRLN_IS_ERROR(result)) {
        // HRLN_JSONS_AddValidator does not take over its data when it fails, so the block is still
        // owned here.
        HRLN_JSONS_g_pMem->Free(punList);
    }
    return result;
}

// A container schema holding the given nodes as its children, in order.
HRESULT32 JSONS_Container(HRLN_JSONS_SCHEMA* a_pSchema, std::initializer_list<const HRLN_JSON_PARAM*> a_nodes,
                          HRLN_JSONS_SCHEMA** a_ppContainer)
{
    // A null node means that no keywords are compiled for the container. It is linked to a_pSchema
    // at once, so after a failure it is freed along with that schema and needs no clean-up here.
    HRESULT32 result = HRLN_JSONS_internal_Create(a_pSchema, nullptr, a_ppContainer);
    for (const HRLN_JSON_PARAM* pNode : a_nodes) {
        if (HRLN_IS_ERROR(result)) {
            break;
        }
        HRLN_JSONS_SCHEMA* pChild = nullptr;
        result = HRLN_JSONS_internal_Create(*a_ppContainer, pNode, &pChild);
    }
    return result;
}

HRESULT32 JSONS_ContainerOfChildren(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSON_PARAM* a_pValue, bool a_bNamed,
                                    HRLN_JSONS_SCHEMA** a_ppContainer)
{
    HRESULT32 result = HRLN_JSONS_internal_Create(a_pSchema, nullptr, a_ppContainer);
    // JSONS_Parser_Named passes null for a value of the wrong type. The container then stays
    // empty, which relies on HRLN_JSONS_IsContainer accepting a null pointer.
    for (const HRLN_JSON_PARAM* p = HRLN_JSONS_IsContainer(a_pValue) ? a_pValue->value.object.pFirstChild : nullptr;
         p != nullptr && !HRLN_IS_ERROR(result); p = p->pNext) {
        HRLN_JSONS_SCHEMA* pChild = nullptr;
        result = HRLN_JSONS_internal_Create(*a_ppContainer, p, &pChild);
        if (!HRLN_IS_ERROR(result) && a_bNamed) {
            // The name is a view into the document tree. It is what links a child of "properties"
            // to the member it applies to.
            pChild->mstrName = HRLN_JSONS_Text(p->pmstrName);
        }
    }
    return result;
}

// "then" and "else" are looked up beside "if", so their order in the document does not matter. A
// missing branch is replaced by the constant true node, which keeps the children at three in the
// fixed order condition, then, else.
HRESULT32 JSONS_Parser_If(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    const HRLN_JSON_PARAM* pThen = HRLN_JSONS_Member(a_pSchema->pNode, "then");
    const HRLN_JSON_PARAM* pElse = HRLN_JSONS_Member(a_pSchema->pNode, "else");
    HRLN_JSONS_SCHEMA* pContainer = nullptr;
    const HRESULT32 result = JSONS_Container(a_pSchema,
                                             {a_pValue, pThen != nullptr ? pThen : HRLN_JSONS_g_pTrue, pElse != nullptr ? pElse : HRLN_JSONS_g_pTrue},
                                             &pContainer);
    return HRLN_IS_ERROR(result) ? result : HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, pContainer, a_pRow);
}

// Reports the keyword by a result code, whereas keywords that are not in the table are skipped in
// silence.
HRESULT32 JSONS_Parser_NotImplemented(HRLN_JSONS_SCHEMA*, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM*)
{
    HRLN_FAIL(HRLN_LVL_ERROR, JSONS_NOT_IMPLEMENTED, "Keyword not implemented: %.*s\n", static_cast<int>(std::strlen(a_pRow->strKeyword)),
               a_pRow->strKeyword);
}

// A count limit: a whole non-negative number, else 0.
uintptr_t JSONS_Size(const HRLN_JSON_PARAM* a_pValue)
{
    double d = 0.0;
    // The negated comparison also refuses NaN, which d < 0.0 would let through. The upper bound
    // keeps the conversion within 32 bits.
    if (!HRLN_JSONS_ToDouble(a_pValue, &d) || !(d >= 0.0) || d > static_cast<double>(UINT32_MAX)) {
        return 0;
    }
    // Fractions are dropped, so 2.9 counts as 2.
    return static_cast<uintptr_t>(std::floor(d));
}

HRESULT32 JSONS_Parser_Size(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    // The limit travels in the data pointer itself, so there is no block to free.
    return HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, reinterpret_cast<void*>(JSONS_Size(a_pValue)), a_pRow);
}

HRESULT32 JSONS_Parser_Number(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    double d = 0.0;
    const HRESULT32 result = HRLN_JSONS_g_pJSON->GetRawParam(a_pValue, HRLN_VT_R8, &d);
    // A result that is no error but carries ST_IGNORED is refused as well, because d would then
    // not hold the number of the schema.
    if (HRLN_IS_ERROR(result) || HRLN_HAS_STATUS(result, ST_IGNORED)) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_IS_ERROR(result) ? result : JSONS_BAD_PARAM, " Failed: Converting number failed\n");
    }
    // A double may be wider than a pointer, so unlike the count limits it gets its own block,
    // which JSONS_FreeBlock releases.
    auto* pdValue = static_cast<double*>(HRLN_JSONS_g_pMem->New(sizeof(double)));
    if (pdValue == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:pdblValue\n");
    }
    *pdValue = d;
    const HRESULT32 hr = HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, JSONS_FreeBlock, pdValue, a_pRow);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_JSONS_g_pMem->Free(pdValue);
    }
    return hr;
}

// additionalProperties / additionalItems: a schema, false, or nothing.
HRESULT32 JSONS_Parser_Additional(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue,
                                  HRLN_JSONS_PFN_VALIDATE a_pfnFalseForm)
{
    // The three forms need different work: an object is compiled as a child, false gets a
    // validator without data, and true needs none because it allows everything.
    switch (a_pValue->eType) {
        case HRLN_JSON_E_Type_Object: {
            HRLN_JSONS_SCHEMA* pChild = nullptr;
            const HRESULT32 result = HRLN_JSONS_internal_Create(a_pSchema, a_pValue, &pChild);
            return HRLN_IS_ERROR(result) ? result : HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, pChild, a_pRow);
        }
        case HRLN_JSON_E_Type_False:
            return HRLN_JSONS_AddValidator(a_pSchema, a_pfnFalseForm, nullptr, nullptr, a_pRow);
        case HRLN_JSON_E_Type_True:
            return JSONS_OK;
        default:
            return JSONS_IGNORED;
    }
}

HRESULT32 JSONS_Parser_AdditionalProperties(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    return JSONS_Parser_Additional(a_pSchema, a_pRow, a_pValue, HRLN_JSONS_V_NoAdditionalProperties);
}

HRESULT32 JSONS_Parser_AdditionalItems(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    return JSONS_Parser_Additional(a_pSchema, a_pRow, a_pValue, HRLN_JSONS_V_NoAdditionalItems);
}

// properties / dependentSchemas: a container of schemas named by their members.
HRESULT32 JSONS_Parser_Named(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    HRLN_JSONS_SCHEMA* pContainer = nullptr;
    // A value that is no object still gets a validator, with an empty container as its data.
    const HRESULT32 result =
        JSONS_ContainerOfChildren(a_pSchema, a_pValue->eType == HRLN_JSON_E_Type_Object ? a_pValue : nullptr, true, &pContainer);
    return HRLN_IS_ERROR(result) ? result : HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, pContainer, a_pRow);
}

// For keywords with one schema as value. The child is the validator's data and is freed through
// the schema tree, hence the null callback.
HRESULT32 JSONS_Parser_Child(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    HRLN_JSONS_SCHEMA* pChild = nullptr;
    const HRESULT32 result = HRLN_JSONS_internal_Create(a_pSchema, a_pValue, &pChild);
    return HRLN_IS_ERROR(result) ? result : HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, pChild, a_pRow);
}

HRESULT32 JSONS_Parser_Required(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    // The names stay in the schema's tree; a value that is no array lists none.
    void* pvData = a_pValue->eType == HRLN_JSON_E_Type_Array ? const_cast<HRLN_JSON_PARAM*>(a_pValue) : nullptr;
    return HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, pvData, a_pRow);
}

bool JSONS_IsSchemaNode(const HRLN_JSON_PARAM* a_pValue)
{
    return a_pValue->eType == HRLN_JSON_E_Type_Object || a_pValue->eType == HRLN_JSON_E_Type_True ||
           a_pValue->eType == HRLN_JSON_E_Type_False;
}

HRESULT32 JSONS_Parser_Contains(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    if (!JSONS_IsSchemaNode(a_pValue)) {
        return JSONS_FAILED;
    }
    HRLN_JSONS_SCHEMA* pContainer = nullptr;
    // The schema is wrapped in a container because the two limits are stored on the container and
    // not on the schema itself.
    const HRESULT32 result = JSONS_Container(a_pSchema, {a_pValue}, &pContainer);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // UINT32_MAX stands for a limit that is absent or unusable, the same marker a new record
    // starts with. A given limit must therefore stay below it, which is why the test uses >= here.
    // Fractions are dropped: 2.9 gives 2.
    const auto Limit = [&](const char* a_strName) -> uint32_t {
        const HRLN_JSON_PARAM* pLimit = HRLN_JSONS_Member(a_pSchema->pNode, a_strName);
        double d = 0.0;
        if (pLimit == nullptr || !HRLN_JSONS_ToDouble(pLimit, &d) || !(d >= 0.0) || d >= static_cast<double>(UINT32_MAX)) {
            return UINT32_MAX;
        }
        return static_cast<uint32_t>(std::floor(d));
    };
    // Both limits are members beside "contains" and are read from the schema's own node, so it
    // does not matter whether they come before or after it.
    pContainer->unMaxContains = Limit("maxContains");
    pContainer->unMinContains = Limit("minContains");
    return HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, pContainer, a_pRow);
}

HRESULT32 JSONS_Parser_Items(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    // An array gives one schema per position and its own validator; an object or a boolean is a
    // single schema and goes through JSONS_Parser_Child.
    if (a_pValue->eType == HRLN_JSON_E_Type_Array) {
        HRLN_JSONS_SCHEMA* pContainer = nullptr;
        const HRESULT32 result = JSONS_ContainerOfChildren(a_pSchema, a_pValue, false, &pContainer);
        return HRLN_IS_ERROR(result) ? result : HRLN_JSONS_AddValidator(a_pSchema, HRLN_JSONS_V_ItemsTuple, nullptr, pContainer, a_pRow);
    }
    if (!JSONS_IsSchemaNode(a_pValue)) {
        HRLN_FAIL(HRLN_LVL_FILE, JSONS_BAD_PARAM, "Items might only be arrays or objects\n!");
    }
    return JSONS_Parser_Child(a_pSchema, a_pRow, a_pValue);
}

HRESULT32 JSONS_Parser_UniqueItems(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    // False asks for nothing, so no validator is added.
    if (a_pValue->eType == HRLN_JSON_E_Type_False) {
        return JSONS_OK;
    }
    if (a_pValue->eType != HRLN_JSON_E_Type_True) {
        return JSONS_FAILED;
    }
    return HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, nullptr, a_pRow);
}

HRESULT32 JSONS_Parser_Of(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    if (a_pValue->eType != HRLN_JSON_E_Type_Array) {
        return JSONS_FAILED;
    }
    HRLN_JSONS_SCHEMA* pContainer = nullptr;
    // The alternatives keep their document order and get no names, as they are told apart only by
    // position.
    const HRESULT32 result = JSONS_ContainerOfChildren(a_pSchema, a_pValue, false, &pContainer);
    return HRLN_IS_ERROR(result) ? result : HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, pContainer, a_pRow);
}

// Negating a boolean schema is settled while compiling: "not": true becomes the validator that
// "false" uses, and the other way round. Only an object needs a child to be run and inverted.
HRESULT32 JSONS_Parser_Not(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow, const HRLN_JSON_PARAM* a_pValue)
{
    switch (a_pValue->eType) {
        case HRLN_JSON_E_Type_True: return HRLN_JSONS_AddValidator(a_pSchema, HRLN_JSONS_V_False, nullptr, nullptr, nullptr);
        case HRLN_JSON_E_Type_False: return HRLN_JSONS_AddValidator(a_pSchema, HRLN_JSONS_V_True, nullptr, nullptr, nullptr);
        case HRLN_JSON_E_Type_Object: {
            HRLN_JSONS_SCHEMA* pContainer = nullptr;
            const HRESULT32 result = JSONS_Container(a_pSchema, {a_pValue}, &pContainer);
            return HRLN_IS_ERROR(result) ? result : HRLN_JSONS_AddValidator(a_pSchema, a_pRow->pfnValidate, nullptr, pContainer, a_pRow);
        }
        default: return JSONS_FAILED;
    }
}

// The keywords, searched in this order by exact name. Keywords that only act
// through another ("then", "else", "maxContains", "minContains") and every
// other member are skipped.
const HRLN_JSONS_KEYWORD s_aKeywords[] = {
    {"$id", JSONS_Parser_Id, nullptr},
    {"$schema", JSONS_Parser_Schema, nullptr},
    {"$ref", JSONS_Parser_Ref, HRLN_JSONS_V_Ref},
    {"$defs", JSONS_Parser_Defs, nullptr},
    {"$anchor", JSONS_Parser_Anchor, nullptr},
    {"const", JSONS_Parser_Node, HRLN_JSONS_V_Const},
    {"enum", JSONS_Parser_Node, HRLN_JSONS_V_Enum},
    {"type", JSONS_Parser_Type, nullptr},
    {"if", JSONS_Parser_If, HRLN_JSONS_V_If},
    {"format", JSONS_Parser_NotImplemented, nullptr},
    {"maxLength", JSONS_Parser_Size, HRLN_JSONS_V_MaxLength},
    {"minLength", JSONS_Parser_Size, HRLN_JSONS_V_MinLength},
    {"pattern", JSONS_Parser_NotImplemented, nullptr},
    {"exclusiveMaximum", JSONS_Parser_Number, HRLN_JSONS_V_ExclusiveMaximum},
    {"exclusiveMinimum", JSONS_Parser_Number, HRLN_JSONS_V_ExclusiveMinimum},
    {"maximum", JSONS_Parser_Number, HRLN_JSONS_V_Maximum},
    {"minimum", JSONS_Parser_Number, HRLN_JSONS_V_Minimum},
    {"multipleOf", JSONS_Parser_Number, HRLN_JSONS_V_MultipleOf},
    {"additionalProperties", JSONS_Parser_AdditionalProperties, HRLN_JSONS_V_AdditionalProperties},
    {"dependentRequired", JSONS_Parser_Node, HRLN_JSONS_V_DependentRequired},
    {"dependentSchemas", JSONS_Parser_Named, HRLN_JSONS_V_DependentSchemas},
    {"maxProperties", JSONS_Parser_Size, HRLN_JSONS_V_MaxProperties},
    {"minProperties", JSONS_Parser_Size, HRLN_JSONS_V_MinProperties},
    {"properties", JSONS_Parser_Named, HRLN_JSONS_V_Properties},
    {"propertyNames", JSONS_Parser_Child, HRLN_JSONS_V_PropertyNames},
    {"required", JSONS_Parser_Required, HRLN_JSONS_V_Required},
    {"additionalItems", JSONS_Parser_AdditionalItems, HRLN_JSONS_V_AdditionalItems},
    {"contains", JSONS_Parser_Contains, HRLN_JSONS_V_Contains},
    {"items", JSONS_Parser_Items, HRLN_JSONS_V_Items},
    {"maxItems", JSONS_Parser_Size, HRLN_JSONS_V_MaxItems},
    {"minItems", JSONS_Parser_Size, HRLN_JSONS_V_MinItems},
    {"uniqueItems", JSONS_Parser_UniqueItems, HRLN_JSONS_V_UniqueItems},
    {"allOf", JSONS_Parser_Of, HRLN_JSONS_V_AllOf},
    {"anyOf", JSONS_Parser_Of, HRLN_JSONS_V_AnyOf},
    {"oneOf", JSONS_Parser_Of, HRLN_JSONS_V_OneOf},
    {"not", JSONS_Parser_Not, HRLN_JSONS_V_Not},
};
// A row that is added or removed needs this number changed with it.
static_assert(sizeof(s_aKeywords) / sizeof(s_aKeywords[0]) == 36, "the keyword table has 36 rows");

const HRLN_JSONS_KEYWORD* JSONS_FindKeyword(const MSTR& a_mstrName)
{
    for (const HRLN_JSONS_KEYWORD& row : s_aKeywords) {
        // Equal length is required before the bytes are compared, so a name that is only the
        // beginning of a keyword does not match.
        if (a_mstrName.unLength == std::strlen(row.strKeyword) && std::memcmp(a_mstrName.strContent, row.strKeyword, a_mstrName.unLength) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// The key of a reference: relative to the cut base ("/" between), or with
// a_bCut false to the whole base (nothing between); the text alone without a base.
HRESULT32 JSONS_RefKey(const HRLN_JSONS_SCHEMA* a_pSchema, const MSTR& a_mstrRef, bool a_bCut, MSTR** a_ppmstrKey)
{
    // With the id "x/y", the reference "z" gives "x/z" with the cut. For "#p" the cut gives "x/#p"
    // and the whole base gives "x/y#p", which is how JSONS_Parser_Anchor spells its key.
    MSTR mstrBase = MSTR_EMPTY_VIEW();
    if (!JSONS_IsAbsolute(a_mstrRef) && !HRLN_IS_ERROR(HRLN_JSONS_MakeBase(a_pSchema, a_bCut, &mstrBase))) {
        return JSONS_Join(mstrBase, a_bCut ? "/" : "", a_mstrRef, a_ppmstrKey);
    }
    return JSONS_Join(MSTR_View("", 0), "", a_mstrRef, a_ppmstrKey);
}

HRLN_JSONS_SCHEMA* JSONS_LookupKey(const JSONS_METADATA* a_pMeta, const MSTR& a_mstrKey)
{
    // Ids win over anchors if both hold the same key.
    HRLN_JSONS_SCHEMA* pTarget = JSONS_Lookup(a_pMeta->pIds, a_mstrKey);
    return pTarget != nullptr ? pTarget : JSONS_Lookup(a_pMeta->pAnchors, a_mstrKey);
}

// References that the document's ids and anchors resolve once it is compiled.
HRESULT32 HRLN_JSONS_ResolvePendingRef(JSONS_METADATA* a_pMeta)
{
    HRESULT32 result = JSONS_OK;
    HRLN_LIST_CURSOR cursor = nullptr;
    uintptr_t unKey = 0;
    void* pvPending = nullptr;
    // The iteration has its own result code, so running off the end of the list is not taken for a
    // failed reference. The first reference that fails ends the loop.
    for (HRESULT32 step = L()->GetFirstElementStateless(a_pMeta->pPending, &unKey, &pvPending, &cursor);
         !HRLN_IS_ERROR(step) && cursor != nullptr && !HRLN_IS_ERROR(result);
         step = L()->GetNextElementStateless(a_pMeta->pPending, &unKey, &pvPending, &cursor)) {
        const auto* pPending = static_cast<const JSONS_PENDING*>(pvPending);
        HRLN_JSONS_SCHEMA* pPlaceholder = pPending->pPlaceholder;
        const MSTR mstrRef = JSONS_IsString(pPending->pRefNode) ? HRLN_JSONS_Text(pPending->pRefNode->pmstrValue) : MSTR_View("", 0);
        MSTR* pmstrKey = nullptr;
        HRLN_JSONS_SCHEMA* pTarget = nullptr;
        // The base is searched upwards from the placeholder, so the key follows the ids around the
        // "$ref" and not those around its target.
        result = JSONS_RefKey(pPlaceholder, mstrRef, true, &pmstrKey);
        if (HRLN_IS_ERROR(result)) {
            break;
        }
        pTarget = JSONS_LookupKey(a_pMeta, *pmstrKey);
        // An anchor of a document with ids is registered under the whole base.
        if (pTarget == nullptr && mstrRef.unLength != 0 && mstrRef.strContent[0] == '#') {
            MSTR* pmstrAnchor = nullptr;
            if (!HRLN_IS_ERROR(JSONS_RefKey(pPlaceholder, mstrRef, false, &pmstrAnchor))) {
                pTarget = JSONS_LookupKey(a_pMeta, *pmstrAnchor);
                HRLN_JSONS_g_pString->Free(&pmstrAnchor);
            }
        }
        if (pTarget == nullptr) {
            HRLN_BAILOUT(HRLN_LVL_FILE, JSONS_NOT_FOUND, "Deferred resolving of path failed: %.*s\n", static_cast<int>(pmstrKey->unLength),
                         pmstrKey->strContent);
            result = JSONS_NOT_FOUND;
        } else {
            // The placeholder takes over the target's content, and its validator chain and data
            // are then shared with the target. The alias flag records this, so that
            // HRLN_JSONS_Delete frees only the placeholder's own record.
            pPlaceholder->pNode = pTarget->pNode;
            pPlaceholder->mstrSchema = pTarget->mstrSchema;
            pPlaceholder->mstrName = pTarget->mstrName;
            pPlaceholder->tFirstValidator = pTarget->tFirstValidator;
            pPlaceholder->byFlags = static_cast<uint8_t>((pPlaceholder->byFlags | HRLN_JSONS_ALIAS) & ~HRLN_JSONS_OWNS_TREE);
        }
        HRLN_JSONS_g_pString->Free(&pmstrKey);
    }
    // The list is emptied after a failure too, since the entries point at placeholders that the
    // failed compilation is about to delete.
    L()->RemoveAllElements(a_pMeta->pPending, 1);
    return result;
}

// Frees the record and the two strings it owns. mstrName and mstrSchema are views into the
// document tree and are left alone; links and validators must be dealt with before.
void JSONS_FreeRecord(HRLN_JSONS_SCHEMA* a_pSchema)
{
    if (a_pSchema->pmstrLastError != nullptr) {
        HRLN_JSONS_g_pString->Free(&a_pSchema->pmstrLastError);
    }
    if (a_pSchema->pmstrId != nullptr) {
        HRLN_JSONS_g_pString->Free(&a_pSchema->pmstrId);
    }
    HRLN_JSONS_g_pMem->Free(a_pSchema);
}

void JSONS_Unlink(HRLN_JSONS_SCHEMA* a_pSchema)
{
    HRLN_JSONS_SCHEMA* pParent = a_pSchema->pParent;
    if (pParent == nullptr) {
        return;
    }
    // Walking over the links and not the records treats the first child and later siblings alike.
    HRLN_JSONS_SCHEMA** pp = &pParent->pFirstChild;
    while (*pp != nullptr && *pp != a_pSchema) {
        pp = &(*pp)->pNextSibling;
    }
    if (*pp != nullptr) {
        *pp = a_pSchema->pNextSibling;
    }
    // With its links cleared, the schema counts as a root, and a second call does nothing.
    a_pSchema->pParent = nullptr;
    a_pSchema->pNextSibling = nullptr;
}

// Counts the schema itself and gives 0 for null. HRLN_JSONS_internal_Create refuses a parent that
// is already at JSONS_MAX_NESTING, so 128 is the deepest level that can exist.
uint32_t JSONS_Nesting(const HRLN_JSONS_SCHEMA* a_pSchema)
{
    uint32_t n = 0;
    for (const HRLN_JSONS_SCHEMA* p = a_pSchema; p != nullptr; p = p->pParent) {
        ++n;
    }
    return n;
}

}  // namespace

// Must run before a document with ids, anchors, definitions or unresolved references is compiled,
// as HRLN_JSONS_NewMetaData appends to this list.
HRESULT32 HRLN_JSONS_CreateRootList()
{
    return L()->NewList(JSONS_CompareHandles, JSONS_ReleaseMetaData, nullptr, &HRLN_JSONS_g_pRootList);
}

void HRLN_JSONS_FreeAllMetaData()
{
    if (HRLN_JSONS_g_pRootList != nullptr && HRLN_JSONS_g_pList != nullptr) {
        L()->DeleteList(&HRLN_JSONS_g_pRootList, 1);
    }
    // The pointer is cleared even when the list service is already gone, so later deletions do not
    // try to use the list.
    HRLN_JSONS_g_pRootList = nullptr;
}

const HRLN_JSON_PARAM* HRLN_JSONS_Member(const HRLN_JSON_PARAM* a_pObject, const MSTR& a_mstrName)
{
    if (a_pObject == nullptr || a_pObject->eType != HRLN_JSON_E_Type_Object) {
        return nullptr;
    }
    // The comparison is exact and case-sensitive, and the first of several members with the same
    // name is returned.
    for (const HRLN_JSON_PARAM* p = a_pObject->value.object.pFirstChild; p != nullptr; p = p->pNext) {
        const MSTR* pmstrName = p->pmstrName;
        if (pmstrName != nullptr && pmstrName->unLength == a_mstrName.unLength &&
            (a_mstrName.unLength == 0 || std::memcmp(pmstrName->strContent, a_mstrName.strContent, a_mstrName.unLength) == 0)) {
            return p;
        }
    }
    return nullptr;
}

namespace {

// A number's text as the nearest double, whatever its size: one beyond the
// double range is the infinity of its sign, one below it a zero. Taken as a
// value that "does not convert", it would pass every bound it lies beyond.
bool JSONS_NearestDouble(const HRLN_JSON_PARAM* a_pNode, double* a_pdValue)
{
    const MSTR text = HRLN_JSONS_Text(a_pNode->pmstrValue);
    // strtod needs a terminated string, while the view only has a length, so the text is copied
    // with room for the '\0'.
    auto* strCopy = static_cast<char*>(HRLN_JSONS_g_pMem->New(text.unLength + 1));
    if (strCopy == nullptr) {
        return false;
    }
    std::memcpy(strCopy, text.strContent, text.unLength);
    strCopy[text.unLength] = '\0';
    char* pEnd = nullptr;
    const double d = std::strtod(strCopy, &pEnd);
    // The whole text must be used up: "12a" is refused although strtod would read 12 from it, and
    // so is an empty text.
    const bool bWhole = text.unLength != 0 && pEnd == strCopy + text.unLength;
    HRLN_JSONS_g_pMem->Free(strCopy);
    if (bWhole) {
        *a_pdValue = d;
    }
    return bWhole;
}

}  // namespace

bool HRLN_JSONS_ToDouble(const HRLN_JSON_PARAM* a_pNode, double* a_pdValue)
{
    *a_pdValue = 0.0;
    if (a_pNode == nullptr || HRLN_JSONS_IsContainer(a_pNode) || a_pNode->eType == HRLN_JSON_E_Type_Null) {
        return false;
    }
    // The service's own conversion comes first. If it fails, only numbers go on to the text
    // conversion below, so a string that does not convert yields false.
    if (a_pNode->eType != HRLN_JSON_E_Type_None && !HRLN_IS_ERROR(HRLN_JSONS_g_pJSON->GetRawParam(a_pNode, HRLN_VT_R8, a_pdValue))) {
        return true;
    }
    return (a_pNode->eType == HRLN_JSON_E_Type_Number || a_pNode->eType == HRLN_JSON_E_Type_Integer) && JSONS_NearestDouble(a_pNode, a_pdValue);
}

// Validators are kept in the order they are added. When this fails, a_pvData still belongs to the
// caller, which has to free it.
HRESULT32 HRLN_JSONS_AddValidator(HRLN_JSONS_SCHEMA* a_pSchema, HRLN_JSONS_PFN_VALIDATE a_pfnValidate, HRLN_JSONS_PFN_FREE a_pfnFree,
                                  void* a_pvData, const HRLN_JSONS_KEYWORD* a_pRow)
{
    if (a_pfnValidate == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_JSON, "Need validator callback!\n");
    }
    const HRLN_JSONS_VALIDATOR validator{a_pfnValidate, a_pfnFree, a_pRow, a_pvData, nullptr};
    // A null callback marks the embedded first slot as free. A schema with a single validator
    // therefore needs no further allocation.
    if (a_pSchema->tFirstValidator.pfnValidate == nullptr) {
        a_pSchema->tFirstValidator = validator;
        return JSONS_OK;
    }
    auto* pValidator = static_cast<HRLN_JSONS_VALIDATOR*>(HRLN_JSONS_g_pMem->NewZeroed(sizeof(HRLN_JSONS_VALIDATOR)));
    if (pValidator == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:pValidator\n");
    }
    *pValidator = validator;
    // The chain starts at the embedded slot, so pLast is never null.
    HRLN_JSONS_VALIDATOR* pLast = &a_pSchema->tFirstValidator;
    while (pLast->pNext != nullptr) {
        pLast = pLast->pNext;
    }
    pLast->pNext = pValidator;
    return JSONS_OK;
}

// Makes one record, links it below its parent and compiles the members of its node, whose steps
// call back here for nested schemas. On failure everything built for this record is deleted and
// the result stays null; on success the parent owns it, or the caller if there is no parent.
HRESULT32 HRLN_JSONS_internal_Create(HRLN_JSONS_SCHEMA* a_pParent, const HRLN_JSON_PARAM* a_pNode, HRLN_JSONS_SCHEMA** a_ppSchema,
                                     uint8_t a_byFlags)
{
    if (a_ppSchema == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_BAD_PARAM, " Null Parameter: a_ppSchema\n");
    }
    *a_ppSchema = nullptr;
    // Both limits are tested before anything is allocated. The depth limit also bounds the
    // recursion of compiling and deleting.
    if (HRLN_JSONS_g_unRecordsLeft == 0 || JSONS_Nesting(a_pParent) >= JSONS_MAX_NESTING) {
        HRLN_FAIL(HRLN_LVL_FILE, JSONS_NO_MEMORY, "Schema too large or nested too deep\n");
    }
    --HRLN_JSONS_g_unRecordsLeft;
    auto* pSchema = static_cast<HRLN_JSONS_SCHEMA*>(HRLN_JSONS_g_pMem->NewZeroed(sizeof(HRLN_JSONS_SCHEMA)));
    if (pSchema == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:pSchema\n");
    }
    // Zero would be a valid limit, so "not given" needs this value in place of the zero left by
    // NewZeroed.
    pSchema->unMaxContains = UINT32_MAX;
    pSchema->unMinContains = UINT32_MAX;
    pSchema->byFlags = a_byFlags;
    if (a_pParent != nullptr) {
        // Linking comes before the keywords because their steps follow pParent to find bases, the
        // root and targets under way. New children go to the end, which keeps the order that
        // containers such as the one for "if" depend on.
        HRLN_JSONS_SCHEMA** pp = &a_pParent->pFirstChild;
        while (*pp != nullptr) {
            pp = &(*pp)->pNextSibling;
        }
        *pp = pSchema;
        pSchema->pParent = a_pParent;
    }
    HRESULT32 result = JSONS_OK;
    if (a_pNode != nullptr) {
        pSchema->pNode = a_pNode;
        switch (a_pNode->eType) {
            case HRLN_JSON_E_Type_Object:
            case HRLN_JSON_E_Type_Array:
                // Members are compiled in document order, not table order, so a step sees only the
                // ids set by members before it. Elements of an array never match a keyword and
                // leave the schema without validators.
                for (const HRLN_JSON_PARAM* p = a_pNode->value.object.pFirstChild; p != nullptr; p = p->pNext) {
                    const HRLN_JSONS_KEYWORD* pRow = a_pNode->eType == HRLN_JSON_E_Type_Object ? JSONS_FindKeyword(HRLN_JSONS_Text(p->pmstrName))
                                                                                              : nullptr;
                    if (pRow == nullptr) {
                        continue;
                    }
                    const HRESULT32 hr = pRow->pfnCompile(pSchema, pRow, p);
                    if (HRLN_IS_ERROR(hr)) {
                        HRLN_BAILOUT(HRLN_LVL_FILE, hr, " Failed: Schema parser reports an error\n");
                        result = hr;
                        // Ends the loop over the members only; the clean-up happens once, below.
                        break;
                    }
                }
                break;
            case HRLN_JSON_E_Type_True:
                result = HRLN_JSONS_AddValidator(pSchema, HRLN_JSONS_V_True, nullptr, nullptr, nullptr);
                break;
            case HRLN_JSON_E_Type_False:
                result = HRLN_JSONS_AddValidator(pSchema, HRLN_JSONS_V_False, nullptr, nullptr, nullptr);
                break;
            default:
                result = JSONS_NOT_IMPLEMENTED;
                HRLN_BAILOUT(HRLN_LVL_WARNING, result, "Unknown type: %u\n", a_pNode->eType);
                break;
        }
    }
    // Only a schema without a parent resolves references. While a nested one is finishing, ids and
    // anchors further on in the document are not registered yet.
    JSONS_METADATA* pMeta = HRLN_IS_ERROR(result) ? nullptr : JSONS_FindMetaData(pSchema);
    if (pMeta != nullptr && pSchema->pParent == nullptr) {
        result = HRLN_JSONS_ResolvePendingRef(pMeta);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Adding schema data failed\n");
        // Deleting also unlinks the record, so the parent keeps no pointer to freed memory.
        HRLN_JSONS_Delete(&pSchema);
        return HRLN_RETAG(result, MODULE_JSON);
    }
    *a_ppSchema = pSchema;
    return JSONS_OK;
}

// Frees a schema with everything below it; a null handle counts as success. The caller's pointer
// is cleared before the work starts.
HRESULT32 HRLN_JSONS_Delete(HRLN_JSONS_SCHEMA** a_ppSchema)
{
    if (a_ppSchema == nullptr || *a_ppSchema == nullptr) {
        return JSONS_OK;
    }
    HRLN_JSONS_SCHEMA* pSchema = *a_ppSchema;
    *a_ppSchema = nullptr;
    // The loop takes the first child each time, because both branches unlink it; otherwise it
    // would not end.
    while (pSchema->pFirstChild != nullptr) {
        HRLN_JSONS_SCHEMA* pChild = pSchema->pFirstChild;
        // An alias shares its validators with the schema it was resolved to, so only the record
        // itself may go.
        if ((pChild->byFlags & HRLN_JSONS_ALIAS) != 0) {
            JSONS_Unlink(pChild);
            JSONS_FreeRecord(pChild);
        } else {
            HRLN_JSONS_Delete(&pChild);
        }
    }
    JSONS_Unlink(pSchema);
    if ((pSchema->byFlags & HRLN_JSONS_ALIAS) == 0) {
        for (HRLN_JSONS_VALIDATOR* p = &pSchema->tFirstValidator; p != nullptr;) {
            // The next pointer is read before the current block is freed.
            HRLN_JSONS_VALIDATOR* pNext = p->pNext;
            if (p->pfnFree != nullptr && p->pvData != nullptr) {
                p->pfnFree(pSchema, p->pvData);
            }
            // The first validator is part of the schema record and not a block of its own.
            if (p != &pSchema->tFirstValidator) {
                HRLN_JSONS_g_pMem->Free(p);
            }
            p = pNext;
        }
    }
    // The tree goes after the children and validators, which hold pointers and views into it.
    if ((pSchema->byFlags & HRLN_JSONS_OWNS_TREE) != 0 && pSchema->pNode != nullptr && HRLN_JSONS_g_pJSON != nullptr) {
        HRLN_JSON_PARAM* pTree = const_cast<HRLN_JSON_PARAM*>(pSchema->pNode);
        HRLN_JSONS_g_pJSON->DeleteParam(&pTree);
    }
    if (HRLN_JSONS_g_pRootList != nullptr && JSONS_FindMetaData(pSchema) != nullptr) {
        // Removing the entry matters because its key is an address: a later schema allocated at
        // the same place would otherwise find the old metadata.
        L()->RemoveElement(HRLN_JSONS_g_pRootList, reinterpret_cast<uintptr_t>(pSchema), 1, 1);
    }
    JSONS_FreeRecord(pSchema);
    return JSONS_OK;
}

// ---- the operations of the table ----------------------------------------------------------

HRESULT32 HRLN_JSONS_Create(HRLN_JSON_PARAM* a_pNode, HRLN_JSONS_SCHEMA** a_ppSchema)
{
    HRLN_GUARD_RUNNING(MODULE_JSON, HRLN_JSONS_g_bReleased || HRLN_JSONS_g_pJSON == nullptr);
    // Only the outermost call refills the record budget, so a compilation started from within
    // another one draws on what is left.
    if (HRLN_JSONS_g_unCompiles++ == 0) {
        HRLN_JSONS_g_unRecordsLeft = JSONS_MAX_RECORDS;
    }
    const HRESULT32 result = HRLN_JSONS_internal_Create(nullptr, a_pNode, a_ppSchema);
    --HRLN_JSONS_g_unCompiles;
    return result;
}

namespace {

// A schema of a tree made for it: the schema owns the tree, or it goes.
HRESULT32 JSONS_CreateOwning(HRLN_JSON_PARAM* a_pTree, HRLN_JSONS_SCHEMA** a_ppSchema)
{
    // Ownership is marked only after success. Had it been set earlier, the clean-up of a failed
    // compilation and the lines below would both delete the tree.
    const HRESULT32 result = HRLN_JSONS_Create(a_pTree, a_ppSchema);
    if (HRLN_IS_ERROR(result)) {
        HRLN_JSONS_g_pJSON->DeleteParam(&a_pTree);
        return result;
    }
    (*a_ppSchema)->byFlags |= HRLN_JSONS_OWNS_TREE;
    return JSONS_OK;
}

}  // namespace

HRESULT32 HRLN_JSONS_Parse(HRLN_STRARG a_mstrSchema, HRLN_JSONS_SCHEMA** a_ppSchema)
{
    HRLN_GUARD_PTR(MODULE_JSON, a_ppSchema);
    *a_ppSchema = nullptr;
    HRLN_GUARD_PTR(MODULE_JSON, a_mstrSchema);
    HRLN_GUARD_RUNNING(MODULE_JSON, HRLN_JSONS_g_bReleased || HRLN_JSONS_g_pJSON == nullptr);
    HRLN_JSON_PARAM* pTree = nullptr;
    HRESULT32 result = HRLN_JSONS_g_pJSON->Parse(a_mstrSchema, &pTree);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Parsing schema definition failed\n");
    }
    // From here on the tree belongs to JSONS_CreateOwning, which hands it to the schema or deletes
    // it, so nothing is left to free here.
    return JSONS_CreateOwning(pTree, a_ppSchema);
}

HRESULT32 HRLN_JSONS_LoadSchema(HRLN_STRARG a_mstrPath, HRLN_JSON_USER a_hAccess, HRLN_JSONS_SCHEMA** a_ppSchema)
{
    HRLN_GUARD_PTR(MODULE_JSON, a_ppSchema);
    *a_ppSchema = nullptr;
    // This test precedes the remaining guards, so a package without its MCB answers
    // ST_NOT_INITIALIZED even when the path is null.
    if (HRLN_g_pMCB == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_JSON);
    }
    HRLN_GUARD_PTR(MODULE_JSON, a_mstrPath);
    HRLN_GUARD_RUNNING(MODULE_JSON, HRLN_JSONS_g_bReleased || HRLN_JSONS_g_pJSON == nullptr);
    HRLN_JSON_PARAM* pTree = nullptr;
    HRESULT32 result = HRLN_JSONS_g_pJSON->ParseFile(a_mstrPath, a_hAccess, &pTree);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Parsing schema file failed\n");
    }
    // From this point a loaded schema is the same as a parsed one: deleting the schema deletes the
    // tree read from the file.
    return JSONS_CreateOwning(pTree, a_ppSchema);
}
