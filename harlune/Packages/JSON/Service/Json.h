// Service "HRLN_JSON": the JSON node model, the text parser, typed access to
// parsed trees, the streaming writer with its text, binary and node-tree
// back-ends, print and scan templates and relative JSON pointers. Other
// packages look it up as "HRLN_JSON" and call through HRLN_JSON_IF. Results
// carry module id 0x012C.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_OMU_VALUE;
struct HRLN_GUID;
struct HRLN_TIME_PACKED;
struct HRLN_XML_PT_internalNode;
struct HRLN_LIST;

// Node types. The parser makes 0 to 7; the node-tree writer makes 1 to 4 and 7 to 9.
enum : uint32_t {
    HRLN_JSON_E_Type_None = 0,
    HRLN_JSON_E_Type_String = 1,
    HRLN_JSON_E_Type_Number = 2,
    HRLN_JSON_E_Type_Object = 3,
    HRLN_JSON_E_Type_Array = 4,
    HRLN_JSON_E_Type_True = 5,
    HRLN_JSON_E_Type_False = 6,
    HRLN_JSON_E_Type_Null = 7,
    HRLN_JSON_E_Type_Boolean = 8,
    HRLN_JSON_E_Type_Integer = 9,
};

constexpr bool HRLN_JSON_TYPE_HAS_CHILDREN(uint32_t a_eType)
{
    return a_eType == HRLN_JSON_E_Type_Object || a_eType == HRLN_JSON_E_Type_Array;
}

// Deepest value the parser takes: the root is at depth 0.
constexpr uint32_t HRLN_JSON_MAX_DEPTH = 20;
// Values one parse may make (every name-value pair, element, object and array
// is one node): about a quarter of the nodes the heap holds, so that a tree a
// request keeps never leaves another request's parse without memory. A text
// of more is refused before the heap runs short, with a status a client is
// answered as 413 sub-code 4 (the configured error document names the limit).
constexpr uint32_t HRLN_JSON_MAX_PARSED_NODES = 4096;
constexpr uint16_t ST_TOO_MANY_VALUES = HRLN_HttpToStatus(413, 4, true);

// One node of a tree. A name or value whose pointer refers to the node's own
// embedded header is a view into the text of the parsed document; any other
// is a String-service string the node owns.
struct HRLN_JSON_PARAM {
    uint32_t eType;
    HRLN_JSON_PARAM* pParent;
    HRLN_JSON_PARAM* pLastSibling;  // the first node of a chain: the last one; others null; a node alone: itself
    HRLN_JSON_PARAM* pNext;
    HRLN_JSON_PARAM* pPrev;
    MSTR mstrName;                  // embedded header of a name view
    MSTR* pmstrName;                // null: no name (array elements, roots)
    union {
        MSTR mstrValue;             // scalars: embedded header of a value view
        struct {
            uint32_t unChildren;
            HRLN_JSON_PARAM* pFirstChild;
        } object;                   // objects and arrays
    } value;
    MSTR* pmstrValue;               // scalars only; null for writer-made nulls
};

// Cursor of an iteration over the children of an object or array.
struct HRLN_JSON_CURSOR {
    HRLN_JSON_PARAM* pContainer;
    HRLN_JSON_PARAM* pCurrent;
};

// Writer options: they shape the text where a node tree is serialised.
struct HRLN_JSON_WRITER_OPTIONS {
    uint32_t unIndent;                // blanks per nesting level, 0 for none
    const char* strNewline;           // null for none
    const char* strItemSeparator;     // null means ","
    const char* strNameSeparator;     // null means ":"
};

struct HRLN_JSON_WRITER;
// Consumes output of a text or binary writer: (cookie, writer). Its result is not examined.
using HRLN_JSON_PFN_FLUSH = HRESULT32 (*)(void* a_pvCookie, HRLN_JSON_WRITER* a_pWriter);

// InsertNode modes.
enum : uint32_t {
    HRLN_JSON_INSERT_FIRST_CHILD = 1,
    HRLN_JSON_INSERT_LAST_CHILD = 2,
    HRLN_JSON_INSERT_BEFORE = 3,
    HRLN_JSON_INSERT_AFTER = 4,
    HRLN_JSON_INSERT_REPLACE = 5,
};

// A string argument of a print template: counted or plain, told apart by the
// type it was made from (never by its bytes); both null stands for JSON null.
// A plain aggregate, so that it passes through the variable argument list.
struct HRLN_JSON_STR {
    const MSTR* pmstr;
    const char* str;
};
inline HRLN_JSON_STR HRLN_JSON_Str(const char* a_str)
{
    return HRLN_JSON_STR{nullptr, a_str};
}
inline HRLN_JSON_STR HRLN_JSON_Str(const MSTR* a_pmstr)
{
    return HRLN_JSON_STR{a_pmstr, nullptr};
}
inline HRLN_JSON_STR HRLN_JSON_Str(HRLN_STRARG a_s)
{
    return HRLN_JSON_STR{a_s.Mstr(), a_s.Text()};
}
inline HRLN_STRARG HRLN_JSON_StrArg(const HRLN_JSON_STR& a_s)
{
    return a_s.pmstr != nullptr ? HRLN_STRARG(a_s.pmstr) : HRLN_STRARG(a_s.str);
}

// Print and scan templates: the callback of %C takes the writer (print) or the
// current node (scan) and the address of the argument list, from which it may
// take further arguments.
using HRLN_JSON_PFN_PRINT_CB = HRESULT32 (*)(HRLN_JSON_WRITER* a_pWriter, va_list* a_pArgs);
using HRLN_JSON_PFN_SCAN_CB = HRESULT32 (*)(HRLN_JSON_PARAM* a_pNode, va_list* a_pArgs);
// Template arguments by directive (print):
//   %M HRLN_JSON_STR (HRLN_JSON_Str(text))   %B uint32_t   %D double
//   %S size_t   %P ptrdiff_t   %O const HRLN_JSON_WRITER_OPTIONS*   %C HRLN_JSON_PFN_PRINT_CB
//   %K, %V HRLN_LIST*, HRLN_JSON_STR name   %L HRLN_LIST*, HRLN_JSON_STR key name, HRLN_JSON_STR value name
//   inside an array: uint32_t count and a pointer to the elements (%M: const MSTR* const*)
// (scan): %M const MSTR** (view into the tree), %B uint32_t*, %D double*, %S size_t*,
//   %P ptrdiff_t*, %C HRLN_JSON_PFN_SCAN_CB; inside an array: uint32_t* maximum in/out and the array.

// Object-model type ids of the typed access and the value writers: see OMUtils.h.
// Native sizes here: HRLN_VT_BOOL uint32_t, HRLN_VT_SIZET size_t, HRLN_VT_PTRDIFF
// ptrdiff_t (values limited to the 32-bit range), HRLN_VT_BYTESTRING an MSTR view
// into the tree, HRLN_VT_BINARY_STRING an MSTR* of the String service.

using HRLN_JSON_USER = uintptr_t;  // access identity handed to the file service

struct HRLN_JSON_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRESULT32 (*Parse)(HRLN_STRARG a_mstrObject, HRLN_JSON_PARAM** a_ppRoot);                                       // 0
    HRESULT32 (*ParseFile)(HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser, HRLN_JSON_PARAM** a_ppRoot);            // 1
    HRESULT32 (*DeleteParam)(HRLN_JSON_PARAM** a_ppParameter);                                                      // 2
    HRESULT32 (*StartIteration)(HRLN_JSON_PARAM* a_pRootParam, HRLN_JSON_CURSOR** a_ppCursor);                      // 3
    HRESULT32 (*GetNextParam)(HRLN_JSON_CURSOR* a_pCursor, MSTR* a_pmstrName, HRLN_JSON_PARAM** a_ppNextParam);     // 4
    HRESULT32 (*GetNextParamAs)(HRLN_JSON_CURSOR* a_pCursor, uint32_t a_unAsType, MSTR* a_pmstrName, void* a_pvValue); // 5
    HRESULT32 (*EndIteration)(HRLN_JSON_CURSOR** a_ppCursor);                                                       // 6
    HRESULT32 (*GetRawParam)(const HRLN_JSON_PARAM* a_pParameter, uint32_t a_unAsType, void* a_pvRawValue);         // 7
    HRESULT32 (*GetParamAsArray)(HRLN_JSON_PARAM* a_pRoot, HRLN_STRARG a_strPath, uint32_t a_unAsType, void** a_pahValues,
                                 uint32_t* a_punCount);                                                            // 8
    HRESULT32 (*GetParam)(HRLN_JSON_PARAM* a_pParent, HRLN_STRARG a_strPath, HRLN_JSON_PARAM** a_ppParameter);      // 9
    HRESULT32 (*GetName)(const HRLN_JSON_PARAM* a_pParameter, MSTR* a_pmstrName);                                   // 10
    HRESULT32 (*GetParamAs)(HRLN_JSON_PARAM* a_pRoot, HRLN_STRARG a_strPath, uint32_t a_unAsType, void* a_pvValue); // 11
    HRESULT32 (*GetChildCount)(const HRLN_JSON_PARAM* a_pParameter, uint32_t* a_punChildCount);                     // 12
    HRESULT32 (*GetArrayLength)(const HRLN_JSON_PARAM* a_pParameter, uint32_t* a_punArrayLength);                   // 13
    HRESULT32 (*GetArrayElement)(HRLN_JSON_PARAM* a_pParameter, uint32_t a_unIndex, HRLN_JSON_PARAM** a_ppArrayElement); // 14
    uint32_t (*IsType)(const HRLN_JSON_PARAM* a_pParameter, uint32_t a_eType);                                      // 15
    uint32_t (*GetType)(const HRLN_JSON_PARAM* a_pParameter);                                                       // 16
    HRESULT32 (*Reserved1)();                                                                                       // 17
    HRESULT32 (*Reserved2)();                                                                                       // 18
    HRESULT32 (*Writer_Create)(HRLN_JSON_WRITER** a_ppWriter, HRLN_JSON_PFN_FLUSH a_pfnFlush, void* a_pvCookie,
                               uint32_t a_bBinary);                                                                // 19
    HRESULT32 (*Writer_Delete)(HRLN_JSON_WRITER** a_ppWriter);                                                      // 20
    HRESULT32 (*Writer_GetCookie)(HRLN_JSON_WRITER* a_pWriter, void** a_ppvCookie);                                 // 21
    HRESULT32 (*Writer_Finalize)(HRLN_JSON_WRITER* a_pWriter);                                                      // 22
    HRESULT32 (*Writer_Compact)(HRLN_JSON_WRITER* a_pWriter);                                                       // 23
    HRESULT32 (*Writer_Detach)(HRLN_JSON_WRITER* a_pWriter, MSTR** a_ppmstrDetached);                               // 24
    HRESULT32 (*Writer_GetData)(HRLN_JSON_WRITER* a_pWriter, char* a_strBuffer, uint32_t* a_punBytes);              // 25
    uint32_t (*Writer_GetBufferSize)(HRLN_JSON_WRITER* a_pWriter);                                                  // 26
    uint32_t (*Writer_GetLength)(HRLN_JSON_WRITER* a_pWriter);                                                      // 27
    uint32_t (*Writer_IsEmpty)(HRLN_JSON_WRITER* a_pWriter);                                                        // 28
    uint32_t (*Writer_IsEOF)(HRLN_JSON_WRITER* a_pWriter);                                                          // 29
    uint32_t (*Writer_IsRoot)(HRLN_JSON_WRITER* a_pWriter);                                                         // 30
    uint32_t (*Writer_IsFinalized)(HRLN_JSON_WRITER* a_pWriter);                                                    // 31
    HRESULT32 (*Writer_GetWritePos)(HRLN_JSON_WRITER* a_pWriter, uint32_t* a_punPos);                               // 32
    HRESULT32 (*Writer_SetWritePos)(HRLN_JSON_WRITER* a_pWriter, uint32_t a_unPos);                                 // 33
    HRESULT32 (*Writer_ShiftWritePos)(HRLN_JSON_WRITER* a_pWriter, int32_t a_nOffset);                              // 34
    HRESULT32 (*Writer_ShiftReadPos)(HRLN_JSON_WRITER* a_pWriter, int32_t a_nOffset);                               // 35
    HRESULT32 (*Writer_Write)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strData);                                  // 36
    HRESULT32 (*Writer_BeginNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_eNodeType);       // 37
    HRESULT32 (*Writer_EndNode)(HRLN_JSON_WRITER* a_pWriter, uint32_t a_eNodeType);                                 // 38
    HRESULT32 (*Writer_WriteBoolNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_bValue);      // 39
    HRESULT32 (*Writer_WriteUCharNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint8_t a_byValue);     // 40
    HRESULT32 (*Writer_WriteUShortNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint16_t a_usValue);   // 41
    HRESULT32 (*Writer_WriteULongNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_unValue);    // 42
    HRESULT32 (*Writer_WriteCharNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, int8_t a_chValue);       // 43
    HRESULT32 (*Writer_WriteShortNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, int16_t a_snValue);     // 44
    HRESULT32 (*Writer_WriteLongNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, int32_t a_lValue);       // 45
    HRESULT32 (*Writer_WriteFloatNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, float a_fValue);        // 46
    HRESULT32 (*Writer_WriteDoubleNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, double a_dValue);      // 47
    HRESULT32 (*Writer_WriteSizeNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, size_t a_unValue);       // 48
    HRESULT32 (*Writer_WritePtrdiffNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, ptrdiff_t a_nValue);  // 49
    HRESULT32 (*Writer_WriteStringNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue); // 50
    HRESULT32 (*Writer_WriteNull)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName);                             // 51
    HRESULT32 (*Writer_WriteValueNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName,
                                       const HRLN_OMU_VALUE* a_valValue);                                          // 52
    HRESULT32 (*Writer_WriteJson)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue);    // 53
    HRESULT32 (*Writer_WriteGuidNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, const HRLN_GUID* a_pValue); // 54
    HRESULT32 (*Writer_WriteTimeNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName,
                                      const HRLN_TIME_PACKED* a_ptiValue);                                         // 55
    HRESULT32 (*Writer_WriteBinBufferNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue); // 56
    HRESULT32 (*Writer_WriteNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_unDataType,
                                  const void* a_pvValue);                                                          // 57
    HRESULT32 (*Writer_WriteParam)(HRLN_JSON_WRITER* a_pWriter, const HRLN_JSON_PARAM* a_pParam);                   // 58
    HRESULT32 (*Writer_WriteXml)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrOuterName,
                                 HRLN_XML_PT_internalNode* a_ndeElement);                                          // 59
    HRESULT32 (*Writer_DetachAndDelete)(HRLN_JSON_WRITER** a_ppWriter, MSTR** a_ppmstrDetached);                    // 60
    HRESULT32 (*Writer_WriteFile)(HRLN_JSON_WRITER** a_ppWriter, HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser);  // 61
    HRESULT32 (*Writer_SetOptions)(HRLN_JSON_WRITER* a_pWriter, const HRLN_JSON_WRITER_OPTIONS* a_pOptions);        // 62
    HRESULT32 (*Writer_GetOptions)(HRLN_JSON_WRITER* a_pWriter, HRLN_JSON_WRITER_OPTIONS* a_pOptions);              // 63
    HRESULT32 (*SPrintf)(MSTR** a_ppmstrOut, const char* a_strFormat, ...);                                         // 64
    HRESULT32 (*WPrintf)(HRLN_JSON_WRITER* a_pWriter, const char* a_strFormat, ...);                                // 65
    HRESULT32 (*VSPrintf)(MSTR** a_ppmstrOut, const char* a_strFormat, va_list a_args);                             // 66
    HRESULT32 (*VWPrintf)(HRLN_JSON_WRITER* a_pWriter, const char* a_strFormat, va_list a_args);                    // 67
    HRESULT32 (*PPrintf)(HRLN_JSON_PARAM** a_ppParam, const char* a_strFormat, ...);                                // 68
    HRESULT32 (*VPPrintf)(HRLN_JSON_PARAM** a_ppParam, const char* a_strFormat, va_list a_args);                    // 69
    HRESULT32 (*Scanf)(HRLN_STRARG a_strJson, const char* a_strFormat, HRLN_JSON_PARAM** a_ppJson, uint32_t* a_punCount,
                       ...);                                                                                       // 70
    HRESULT32 (*VSScanf)(HRLN_STRARG a_strJson, const char* a_strFormat, HRLN_JSON_PARAM** a_ppJson, uint32_t* a_punCount,
                         va_list a_args);                                                                          // 71
    HRESULT32 (*JScanf)(HRLN_JSON_PARAM* a_pJson, const char* a_strFormat, uint32_t* a_punCount, ...);              // 72
    HRESULT32 (*VJScanf)(HRLN_JSON_PARAM* a_pJson, const char* a_strFormat, uint32_t* a_punCount, va_list a_args);  // 73
    HRESULT32 (*GetPrevParam)(HRLN_JSON_CURSOR* a_pCursor, MSTR* a_pmstrName, HRLN_JSON_PARAM** a_ppPrevParam);     // 74
    HRESULT32 (*GetPrevParamAs)(HRLN_JSON_CURSOR* a_pCursor, uint32_t a_unAsType, MSTR* a_pmstrName, void* a_pvValue); // 75
    HRESULT32 (*GetParent)(HRLN_JSON_PARAM* a_pChild, HRLN_JSON_PARAM** a_ppParent);                                // 76
    HRESULT32 (*GetNthChild)(HRLN_JSON_PARAM* a_pParent, uint32_t a_unNumber, MSTR* a_pmstrName, HRLN_JSON_PARAM** a_ppChild); // 77
    HRESULT32 (*RJP_HashOperator)(HRLN_JSON_PARAM* a_pNode, HRLN_JSON_PARAM** a_ppResult);                           // 78
    HRESULT32 (*RJP_Get)(HRLN_JSON_PARAM* a_pStart, HRLN_STRARG a_strPointer, HRLN_JSON_PARAM** a_pResultNode);     // 79
    HRESULT32 (*Param_ToStringDefault)(const HRLN_JSON_PARAM* a_pParam, MSTR** a_ppmstrResult);                     // 80
    HRESULT32 (*Param_ToString)(const HRLN_JSON_PARAM* a_pParam, const HRLN_JSON_WRITER_OPTIONS* a_pOptions,
                                MSTR** a_ppmstrResult);                                                            // 81
    HRESULT32 (*Param_ToFile)(const HRLN_JSON_PARAM* a_pParam, HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser);    // 82
    HRESULT32 (*Param_ToFileEx)(const HRLN_JSON_PARAM* a_pParam, const HRLN_JSON_WRITER_OPTIONS* a_pOptions,
                                HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser);                                  // 83
    HRESULT32 (*Writer_InsertNode)(HRLN_JSON_PARAM* a_pReference, HRLN_STRARG a_mstrName, HRLN_JSON_PARAM** a_ppChild,
                                   uint32_t a_unMode);                                                             // 84
    HRESULT32 (*Writer_DetachRootNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_JSON_PARAM** a_ppRoot);                    // 85
};

HRLN_SLOT_CHECK(HRLN_JSON_IF, Parse, 0);
HRLN_SLOT_CHECK(HRLN_JSON_IF, GetParamAs, 11);
HRLN_SLOT_CHECK(HRLN_JSON_IF, Writer_Create, 19);
HRLN_SLOT_CHECK(HRLN_JSON_IF, Writer_Detach, 24);
HRLN_SLOT_CHECK(HRLN_JSON_IF, Writer_BeginNode, 37);
HRLN_SLOT_CHECK(HRLN_JSON_IF, Writer_WriteBoolNode, 39);
HRLN_SLOT_CHECK(HRLN_JSON_IF, Writer_WriteSizeNode, 48);
HRLN_SLOT_CHECK(HRLN_JSON_IF, Writer_WriteStringNode, 50);
HRLN_SLOT_CHECK(HRLN_JSON_IF, Writer_WriteNode, 57);
HRLN_SLOT_CHECK(HRLN_JSON_IF, SPrintf, 64);
HRLN_SLOT_CHECK(HRLN_JSON_IF, VJScanf, 73);
HRLN_SLOT_CHECK(HRLN_JSON_IF, RJP_Get, 79);
HRLN_SLOT_CHECK(HRLN_JSON_IF, Writer_DetachRootNode, 85);
static_assert(sizeof(HRLN_JSON_IF) == 88 * sizeof(void*), "the HRLN_JSON table has 86 operations");

// Package initialiser of the static list ("HRLN_JSON").
HRESULT32 HRLN_JSON_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
