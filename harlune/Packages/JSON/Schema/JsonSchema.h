// Service "HRLN_JsonSchema": compiles JSON Schema documents (a draft 2019-09
// keyword subset) held as node trees of "HRLN_JSON" and validates instance
// trees against them, keeping a one-line report of the last failure. Results
// carry module id 0x012C.
#pragma once

#include "harlune/Packages/JSON/Service/Json.h"

struct HRLN_JSONS_SCHEMA;

struct HRLN_JSONS_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    // Compiles the caller's tree, which must outlive the schema.
    HRESULT32 (*Create)(HRLN_JSON_PARAM* a_pNode, HRLN_JSONS_SCHEMA** a_ppSchema);                               // 0
    // Parses and compiles a text; the schema owns the tree.
    HRESULT32 (*Parse)(HRLN_STRARG a_mstrSchema, HRLN_JSONS_SCHEMA** a_ppSchema);                                // 1
    HRESULT32 (*LoadSchema)(HRLN_STRARG a_mstrPath, HRLN_JSON_USER a_hAccess, HRLN_JSONS_SCHEMA** a_ppSchema);   // 2
    HRESULT32 (*Validate)(HRLN_JSON_PARAM* a_pInstance, HRLN_JSONS_SCHEMA* a_pSchema);                           // 3
    HRESULT32 (*ParseValidated)(HRLN_STRARG a_mstrJson, HRLN_JSONS_SCHEMA* a_pSchema, HRLN_JSON_PARAM** a_ppJson); // 4
    HRESULT32 (*Delete)(HRLN_JSONS_SCHEMA** a_ppSchema);                                                         // 5
    // The report of the last failed validation, owned by the schema; null after a pass.
    HRESULT32 (*GetLastErrorMessage)(HRLN_JSONS_SCHEMA* a_pSchema, const MSTR** a_ppmstrLastError);              // 6
};
HRLN_SLOT_CHECK(HRLN_JSONS_IF, Create, 0);
HRLN_SLOT_CHECK(HRLN_JSONS_IF, Validate, 3);
HRLN_SLOT_CHECK(HRLN_JSONS_IF, GetLastErrorMessage, 6);

// Package initialiser of the static list ("HRLN_JsonSchema").
HRESULT32 HRLN_JSONS_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
