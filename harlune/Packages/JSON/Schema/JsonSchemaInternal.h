// Records and package state of the "HRLN_JsonSchema" service; only its own
// files and its tests include this.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/JSON/Schema/JsonSchema.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

constexpr HRESULT32 JSONS_OK = HRLN_RESULT(ST_OK, MODULE_JSON);
constexpr HRESULT32 JSONS_IGNORED = HRLN_RESULT(ST_IGNORED, MODULE_JSON);
constexpr HRESULT32 JSONS_BAD_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_JSON);
constexpr HRESULT32 JSONS_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_JSON);
constexpr HRESULT32 JSONS_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_JSON);
constexpr HRESULT32 JSONS_NOT_IMPLEMENTED = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_JSON);
// A violated keyword (the validators' own code; reported under 0x012C).
constexpr HRESULT32 JSONS_INVALID = HRLN_RESULT(ST_FAILED, MODULE_NONE);
constexpr HRESULT32 JSONS_FAILED = HRLN_RESULT(ST_FAILED, MODULE_JSON);

// Nested schema validations at most (the top schema counts as one).
constexpr uint32_t HRLN_JSONS_MAX_STACK_DEPTH = 18;
constexpr uint32_t HRLN_JSONS_FRAMES = 20;

struct HRLN_JSONS_CONTEXT;
struct HRLN_JSONS_KEYWORD;

using HRLN_JSONS_PFN_VALIDATE = HRESULT32 (*)(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData);
using HRLN_JSONS_PFN_FREE = void (*)(HRLN_JSONS_SCHEMA* a_pSchema, void* a_pvData);

struct HRLN_JSONS_VALIDATOR {
    HRLN_JSONS_PFN_VALIDATE pfnValidate;  // null while the chain is empty
    HRLN_JSONS_PFN_FREE pfnFree;
    const HRLN_JSONS_KEYWORD* pRow;       // null for "type" and boolean schemas
    void* pvData;
    HRLN_JSONS_VALIDATOR* pNext;
};

enum : uint8_t {
    HRLN_JSONS_OWNS_TREE = 0x01,
    HRLN_JSONS_ALIAS = 0x02,       // shares the validators and node of a referenced schema
    HRLN_JSONS_REF_TARGET = 0x04,  // compiled as the target of a "$ref"
};

struct HRLN_JSONS_SCHEMA {
    const HRLN_JSON_PARAM* pNode;  // null for a container
    MSTR mstrSchema;               // "$schema" (kept, no effect)
    MSTR* pmstrId;                 // absolute id, or null
    MSTR mstrName;                 // member name under "properties" / "dependentSchemas"
    uint32_t unMaxContains;        // "contains" container: 0xFFFFFFFF when absent
    uint32_t unMinContains;
    HRLN_JSONS_VALIDATOR tFirstValidator;
    HRLN_JSONS_SCHEMA* pFirstChild;
    HRLN_JSONS_SCHEMA* pNextSibling;
    HRLN_JSONS_SCHEMA* pParent;
    MSTR* pmstrLastError;
    uint8_t byFlags;
};

using HRLN_JSONS_PFN_COMPILE = HRESULT32 (*)(HRLN_JSONS_SCHEMA* a_pSchema, const HRLN_JSONS_KEYWORD* a_pRow,
                                             const HRLN_JSON_PARAM* a_pValue);

struct HRLN_JSONS_KEYWORD {
    const char* strKeyword;
    HRLN_JSONS_PFN_COMPILE pfnCompile;
    HRLN_JSONS_PFN_VALIDATE pfnValidate;
};

// One failure per nesting level.
struct HRLN_JSONS_FRAME {
    const HRLN_JSON_PARAM* pInstance;
    const HRLN_JSONS_SCHEMA* pSchema;
    const HRLN_JSONS_VALIDATOR* pValidator;
    HRESULT32 hrResult;
};

struct HRLN_JSONS_CONTEXT {
    const HRLN_JSONS_SCHEMA* pSchema;  // schema of the running validator
    const HRLN_JSONS_KEYWORD* pRow;
    uint32_t unDepth;
    HRLN_JSONS_FRAME aFrames[HRLN_JSONS_FRAMES];
};

// ---- package state ------------------------------------------------------------------
extern bool HRLN_JSONS_g_bReleased;
extern const HRLN_MEM_IF* HRLN_JSONS_g_pMem;
extern const HRLN_STRING_IF* HRLN_JSONS_g_pString;
extern const HRLN_STREAM_IF* HRLN_JSONS_g_pStream;
extern const HRLN_LISTMGMT_IF* HRLN_JSONS_g_pList;
extern const HRLN_JSON_IF* HRLN_JSONS_g_pJSON;
extern const HRLN_FILESYS_IF* HRLN_JSONS_g_pFileSys;
extern const HRLN_ESCAPER_IF* HRLN_JSONS_g_pEscaper;
extern HRLN_ESC_INSTANCE* HRLN_JSONS_g_pUrlDecoder;
extern const HRLN_JSON_PARAM* HRLN_JSONS_g_pTrue;   // the canonical boolean schemas
extern const HRLN_JSON_PARAM* HRLN_JSONS_g_pFalse;

// ---- compiling (JsonSchemaCompile.cpp) ------------------------------------------------
// a_byFlags: flags the record carries while its members are compiled.
HRESULT32 HRLN_JSONS_internal_Create(HRLN_JSONS_SCHEMA* a_pParent, const HRLN_JSON_PARAM* a_pNode, HRLN_JSONS_SCHEMA** a_ppSchema,
                                     uint8_t a_byFlags = 0);
HRESULT32 HRLN_JSONS_AddValidator(HRLN_JSONS_SCHEMA* a_pSchema, HRLN_JSONS_PFN_VALIDATE a_pfnValidate, HRLN_JSONS_PFN_FREE a_pfnFree,
                                  void* a_pvData, const HRLN_JSONS_KEYWORD* a_pRow);
HRESULT32 HRLN_JSONS_Delete(HRLN_JSONS_SCHEMA** a_ppSchema);
// The metadata of the schemas that registered ids, anchors and pending references.
void HRLN_JSONS_FreeAllMetaData();
HRESULT32 HRLN_JSONS_CreateRootList();

// ---- validating (JsonSchemaValidate.cpp) ----------------------------------------------
HRESULT32 HRLN_JSONS_internal_Validate(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance,
                                       const HRLN_JSONS_SCHEMA* a_pSchema);
// Validators of the keyword table.
HRESULT32 HRLN_JSONS_V_Ref(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_Const(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_Enum(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_Type(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_TypeList(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_If(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_MaxLength(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_MinLength(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_ExclusiveMaximum(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_ExclusiveMinimum(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_Maximum(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_Minimum(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_MultipleOf(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_AdditionalProperties(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_NoAdditionalProperties(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_DependentRequired(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_DependentSchemas(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_MaxProperties(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_MinProperties(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_Properties(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_PropertyNames(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_Required(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_AdditionalItems(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_NoAdditionalItems(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_Contains(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_Items(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_ItemsTuple(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_MaxItems(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_MinItems(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_UniqueItems(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_AllOf(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_AnyOf(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_OneOf(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_Not(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_True(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);
HRESULT32 HRLN_JSONS_V_False(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*);

// ---- node helpers ---------------------------------------------------------------------------
// The first member of exactly that name (names are never split at '.').
const HRLN_JSON_PARAM* HRLN_JSONS_Member(const HRLN_JSON_PARAM* a_pObject, const MSTR& a_mstrName);
inline const HRLN_JSON_PARAM* HRLN_JSONS_Member(const HRLN_JSON_PARAM* a_pObject, const char* a_strName)
{
    return HRLN_JSONS_Member(a_pObject, MSTR_View(a_strName));
}
inline MSTR HRLN_JSONS_Text(const MSTR* a_pmstr)
{
    return a_pmstr != nullptr ? MSTR_View(a_pmstr->strContent, a_pmstr->unLength) : MSTR_View("", 0);
}
inline bool HRLN_JSONS_IsContainer(const HRLN_JSON_PARAM* a_pNode)
{
    return a_pNode != nullptr && HRLN_JSON_TYPE_HAS_CHILDREN(a_pNode->eType);
}
// A number of the instance as a double (the nearest one: infinity beyond the
// range); a string as the double its text holds; false when it is none.
bool HRLN_JSONS_ToDouble(const HRLN_JSON_PARAM* a_pNode, double* a_pdValue);
