// Location paths: records shared by the path evaluator and the predicate
// evaluator of the XML package.
#pragma once

#include "harlune/Core/Services/XML/XmlInternal.h"

// Axis codes (bits 0..3 of a step's type) and node-test codes (bits 4..6).
enum : uint8_t {
    XPATH_AXIS_INVALID = 0,
    XPATH_AXIS_ANCESTOR = 1,
    XPATH_AXIS_ANCESTOR_OR_SELF = 2,
    XPATH_AXIS_ATTRIBUTE = 3,
    XPATH_AXIS_CHILD = 4,
    XPATH_AXIS_DESCENDANT = 5,
    XPATH_AXIS_DESCENDANT_OR_SELF = 6,
    XPATH_AXIS_FOLLOWING = 7,
    XPATH_AXIS_FOLLOWING_SIBLING = 8,
    XPATH_AXIS_NAMESPACE = 9,
    XPATH_AXIS_PARENT = 10,
    XPATH_AXIS_PRECEDING = 11,
    XPATH_AXIS_PRECEDING_SIBLING = 12,
    XPATH_AXIS_SELF = 13,
    XPATH_AXIS_ROOT = 14,
    XPATH_AXIS_COUNT = 15,

    XPATH_NT_INVALID = 0,
    XPATH_NT_NAME = 1,
    XPATH_NT_COMMENT = 2,
    XPATH_NT_TEXT = 3,
    XPATH_NT_PI = 4,
    XPATH_NT_NODE = 5,
    XPATH_NT_ANY = 6,
    XPATH_NT_COUNT = 7,
};

struct HRLN_XML_LOCATION_STEP {
    uint8_t byType;              // axis | node test << 4
    const char* strName;         // into the expression text, or none
    uint32_t unNameLen;
    const char* strPredicate;    // at the step's '[', or none
    uint32_t unPredicateLen;     // both brackets counted
};

inline uint8_t XPATH_Axis(const HRLN_XML_LOCATION_STEP* a_pStep) { return a_pStep->byType & 0x0F; }
inline uint8_t XPATH_NodeTest(const HRLN_XML_LOCATION_STEP* a_pStep) { return (a_pStep->byType >> 4) & 0x07; }

struct HRLN_XML_LOCATION_PATH {
    uint32_t unStepCount;
    HRLN_XML_LOCATION_STEP* pLocationSteps;
    HRLN_XML_XPATH_VariableCallback pfnVariable;
    void* pCookie;
};

enum : uint32_t {
    XPATH_SET_NODES = 0,
    XPATH_SET_TEXTS = 1,  // attribute values, owned by the set
};

struct HRLN_XML_NODE_SET {
    uint32_t unNodeCount;
    uint32_t unCapacity;   // most entries the set may hold
    uint32_t unAllocated;  // entries the array has now: it grows up to the capacity
    uint32_t unKind;
    union {
        HRLN_XML_NODE* ndeArray;
        char** pstrAttributes;
    } Content;
};

HRESULT32 HRLN_XML_CreateNodeSet(HRLN_XML_NODE a_ndeFirst, uint32_t a_unExpectedNodes, HRLN_XML_NODE_SET** a_ppNodeSet);
// Counts work of the running evaluation, nested paths of predicates included
// (a candidate node or a predicate asked). Past the limit the evaluation fails
// with 0xE865000C: paths nested in predicates multiply the work level by level.
HRESULT32 HRLN_XML_XPATH_Charge(uint32_t a_unWork);
constexpr uint32_t XPATH_CHARACTERS_PER_WORK = 4;
// Room for one more entry; 0xE687000C ("No space for node to add.") at the capacity.
HRESULT32 HRLN_XML_ReserveNodeSetEntry(HRLN_XML_NODE_SET* a_pNodeSet);
HRESULT32 HRLN_XML_FreeNodeSet(HRLN_XML_NODE_SET** a_ppNodeSet);
// Filters the nodes of the set from a_unFirst on (the candidates of one context
// node; positions count from there) and keeps those the predicate selects.
HRESULT32 HRLN_XML_XPATH_FilterWithPredicates(HRLN_XML_NODE_SET* a_pNodeSet, uint32_t a_unFirst,
                                              HRLN_XML_XPATH_VariableCallback a_pfnVariable, void* a_pCookie,
                                              const char* a_strPredicate, uint32_t a_unPredicateLen);
