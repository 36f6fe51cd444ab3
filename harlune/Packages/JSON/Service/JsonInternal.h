// Records, package state and shared steps of the "HRLN_JSON" service; only the
// package's own files and its tests include this.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/IOStream/IOStream.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

// ---- result codes ------------------------------------------------------------------
constexpr HRESULT32 JSON_OK = HRLN_RESULT(ST_OK, MODULE_JSON);
constexpr HRESULT32 JSON_NOTHING_TO_DO = HRLN_RESULT(ST_IGNORED, MODULE_JSON);  // also: the value is JSON null
constexpr HRESULT32 JSON_MALFORMED = HRLN_RESULT(ST_MALFORMED, MODULE_JSON);
constexpr HRESULT32 JSON_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_JSON);
constexpr HRESULT32 JSON_BAD_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_JSON);
constexpr HRESULT32 JSON_UNKNOWN_TYPE = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_JSON);
constexpr HRESULT32 JSON_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_JSON);
constexpr HRESULT32 JSON_SHUTTING_DOWN = HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_JSON);
constexpr HRESULT32 JSON_FAILED = HRLN_RESULT(ST_FAILED, MODULE_JSON);        // too deep, negative to unsigned
constexpr HRESULT32 JSON_MISUSE = HRLN_RESULT(ST_BAD_STATE, MODULE_JSON);     // writer used out of order
constexpr HRESULT32 JSON_NOT_SERIALISABLE = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_JSON);
constexpr HRESULT32 JSON_OUT_OF_RANGE = HRLN_RESULT(ST_OUT_OF_RANGE, MODULE_JSON);
constexpr HRESULT32 JSON_TOO_MANY_VALUES = HRLN_RESULT(ST_TOO_MANY_VALUES, MODULE_JSON);

constexpr HRESULT32 JSON_Retag(HRESULT32 a_result)
{
    return HRLN_RETAG(a_result, MODULE_JSON);
}

#define JSON_GUARD_RUNNING() HRLN_GUARD_RUNNING(MODULE_JSON, HRLN_JSON_g_bShuttingDown)
#define JSON_GUARD_PTR(p) HRLN_GUARD_PTR(MODULE_JSON, p)

// ---- package state (set at start-up and clean-up only) ---------------------------------
extern bool HRLN_JSON_g_bShuttingDown;
extern const HRLN_MEM_IF* HRLN_JSON_g_pMem;
extern const HRLN_STRING_IF* HRLN_JSON_g_pString;
extern const HRLN_STREAM_IF* HRLN_JSON_g_pStream;
extern const HRLN_LISTMGMT_IF* HRLN_JSON_g_pList;
extern const HRLN_OMUTILS_IF* HRLN_JSON_g_pOMUtils;
extern const HRLN_ESCAPER_IF* HRLN_JSON_g_pEscaper;
extern const HRLN_IOSTREAM_IF* HRLN_JSON_g_pIoStream;
extern const HRLN_XML_IF* HRLN_JSON_g_pXML;
extern const HRLN_FILESYS_IF* HRLN_JSON_g_pFileSys;
extern const HRLN_CONVSRVC_IF* HRLN_JSON_g_pConv;
extern HRLN_ESC_INSTANCE* HRLN_JSON_g_pEscJson;        // the escape table "JSON"
extern HRLN_LIST_HANDLE HRLN_JSON_g_hParsedTexts;      // {parsed root, its copy of the text}

// ---- nodes (JsonNode.cpp) ---------------------------------------------------------------
HRESULT32 HRLN_JSON_NewParam(uint32_t a_eType, HRLN_JSON_PARAM** a_ppParam);
// Appends at the end of the container's chain (walks the chain to keep every
// node's last-sibling field).
HRESULT32 HRLN_JSON_AppendChild(HRLN_JSON_PARAM* a_pContainer, HRLN_JSON_PARAM* a_pChild);
// Unlinks a node from its container; a root stays as it is.
void HRLN_JSON_Unlink(HRLN_JSON_PARAM* a_pNode);
// Frees a tree that is not linked anywhere, without recursion.
void HRLN_JSON_FreeTree(HRLN_JSON_PARAM* a_pRoot);
// Names and values: views into text the caller keeps, or owned copies.
void HRLN_JSON_SetNameView(HRLN_JSON_PARAM* a_pParam, const char* a_str, uint32_t a_unLength);
void HRLN_JSON_SetValueView(HRLN_JSON_PARAM* a_pParam, const char* a_str, uint32_t a_unLength);
HRESULT32 HRLN_JSON_SetNameCopy(HRLN_JSON_PARAM* a_pParam, const char* a_str, uint32_t a_unLength);
HRESULT32 HRLN_JSON_SetValueCopy(HRLN_JSON_PARAM* a_pParam, const char* a_str, uint32_t a_unLength);
// Takes over a String-service string as the node's name or value.
void HRLN_JSON_AdoptName(HRLN_JSON_PARAM* a_pParam, MSTR* a_pmstrName);
void HRLN_JSON_AdoptValue(HRLN_JSON_PARAM* a_pParam, MSTR* a_pmstrValue);
void HRLN_JSON_ClearName(HRLN_JSON_PARAM* a_pParam);
void HRLN_JSON_ClearValue(HRLN_JSON_PARAM* a_pParam);
// The text of a name or value as a view; empty when there is none.
MSTR HRLN_JSON_NameOf(const HRLN_JSON_PARAM* a_pParam);
MSTR HRLN_JSON_ValueOf(const HRLN_JSON_PARAM* a_pParam);
bool HRLN_JSON_HasName(const HRLN_JSON_PARAM* a_pParam);
// Whether a node's name is written: only members of an object carry one.
bool HRLN_JSON_IsMember(const HRLN_JSON_PARAM* a_pParam);
// Whether a_pNode lies in the subtree of a_pRoot (a_pRoot itself included).
bool HRLN_JSON_IsInSubtree(const HRLN_JSON_PARAM* a_pNode, const HRLN_JSON_PARAM* a_pRoot);
// Visits a tree in document order without recursion: a_enter(node, depth) for
// every node, a_leave(container, depth) after a container's children. The
// first failure ends the walk and is returned.
template <class ENTER, class LEAVE>
HRESULT32 HRLN_JSON_Walk(const HRLN_JSON_PARAM* a_pTop, ENTER a_enter, LEAVE a_leave)
{
    const HRLN_JSON_PARAM* p = a_pTop;
    uint32_t unDepth = 0;
    for (;;) {
        HRESULT32 result = a_enter(p, unDepth);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        if (HRLN_JSON_TYPE_HAS_CHILDREN(p->eType)) {
            if (p->value.object.pFirstChild != nullptr) {
                p = p->value.object.pFirstChild;
                ++unDepth;
                continue;
            }
            result = a_leave(p, unDepth);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
        }
        while (p != a_pTop && p->pNext == nullptr) {
            p = p->pParent;
            --unDepth;
            result = a_leave(p, unDepth);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
        }
        if (p == a_pTop) {
            return HRLN_RESULT(ST_OK, MODULE_JSON);
        }
        p = p->pNext;
    }
}
// Records a parsed root with the copy of its text.
HRESULT32 HRLN_JSON_KeepParsedText(HRLN_JSON_PARAM* a_pRoot, MSTR* a_pmstrCopy);
// Releases the text of a parsed root when the node is one.
void HRLN_JSON_ForgetParsedText(const HRLN_JSON_PARAM* a_pNode);

// ---- strings -------------------------------------------------------------------------------
inline MSTR HRLN_JSON_View(HRLN_STRARG a_s)
{
    return MSTR_View(MSTR_Raw(a_s), MSTR_Len(a_s));
}
inline bool HRLN_JSON_Equal(const MSTR& a_one, const char* a_str, uint32_t a_unLength)
{
    return a_one.unLength == a_unLength && (a_unLength == 0 || std::memcmp(a_one.strContent, a_str, a_unLength) == 0);
}
// The escape table "JSON" over a text: a new String-service string, or the
// text as it is (*a_pbOwned false) when nothing needed escaping.
HRESULT32 HRLN_JSON_Escape(HRLN_STRARG a_strText, MSTR* a_pmstrOut, bool* a_pbOwned);
void HRLN_JSON_FreeEscaped(MSTR* a_pmstrOut, bool a_bOwned);

// ---- parser (JsonParser.cpp) --------------------------------------------------------------
// Parses a counted text that the caller has already copied: the tree refers to it.
HRESULT32 HRLN_JSON_ParseText(const MSTR& a_mstrText, HRLN_JSON_PARAM** a_ppRoot);
// Where (a byte offset) and why the last text parsed was refused, the
// innermost reason; false when it was not. For a tool that shows it to a person.
bool HRLN_JSON_LastRefusal(uint32_t* a_punOffset, const char** a_pstrWhy);

// ---- typed access (JsonAccess.cpp) --------------------------------------------------------
HRESULT32 HRLN_JSON_GetTypeSize(uint32_t a_unAsType, uint32_t* a_punSize);
// The first member of that exact name (no path), or null.
HRLN_JSON_PARAM* HRLN_JSON_FindMember(const HRLN_JSON_PARAM* a_pObject, const char* a_strName, uint32_t a_unLength);
// Frees what a converted native value of that type holds (types 25 and 32).
void HRLN_JSON_FreeNative(uint32_t a_unAsType, void* a_pvValue);

// ---- writer --------------------------------------------------------------------------------
enum : uint32_t {
    JSON_WRITER_INITIALIZED = 0x1,
    JSON_WRITER_FINALIZED = 0x2,
    JSON_WRITER_BUSY = 0x4,
    JSON_WRITER_DELETE_PENDING = 0x8,
    JSON_WRITER_OPEN_UNIT = 0x10,  // one open node in the count above bit 4
};

constexpr uint32_t HRLN_JSON_ITEM_STACK_SIZE = 20;
constexpr uint32_t HRLN_JSON_NUMBER_SCRATCH = 101;
constexpr uint32_t HRLN_JSON_FLUSH_SIZE = 16384;

// One open object, array, streamed string or value frame.
struct HRLN_JSON_WRITER_NODE {
    uint32_t eType;
    uint32_t unItems;
    HRLN_JSON_WRITER_NODE* pOuter;
    HRLN_JSON_PARAM* pParam;  // tree writer: the node being filled
};

struct HRLN_JSON_BACKEND;

struct HRLN_JSON_WRITER {
    uint32_t unFlags;
    HRLN_JSON_WRITER_OPTIONS options;
    HRLN_JSON_PFN_FLUSH pfnFlush;
    void* pvCookie;
    HRLN_IOSTREAM* pStream;          // text and binary writers
    HRLN_JSON_WRITER_NODE* pNode;    // innermost open node
    HRESULT32 hrLast;                // last failure of a node operation
    HRLN_JSON_PARAM* pRoot;          // tree writer: the document
    const HRLN_JSON_BACKEND* pBackend;
    char achNumber[HRLN_JSON_NUMBER_SCRATCH];
    int32_t nItemIndex;              // -1: item stack empty
    uint32_t aunItems[HRLN_JSON_ITEM_STACK_SIZE];
    uint32_t unCalls;                // writer operations running (a delete waits for the outermost)
};

// The 20 operations of a back-end, after the writer.
struct HRLN_JSON_BACKEND {
    HRESULT32 (*BeginNode)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint32_t a_eType);
    HRESULT32 (*EndNode)(HRLN_JSON_WRITER* a_pWriter, uint32_t a_eType);
    HRESULT32 (*WriteBool)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint32_t a_bValue);
    HRESULT32 (*WriteUChar)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint8_t a_value);
    HRESULT32 (*WriteUShort)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint16_t a_value);
    HRESULT32 (*WriteULong)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint32_t a_value);
    HRESULT32 (*WriteChar)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, int8_t a_value);
    HRESULT32 (*WriteShort)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, int16_t a_value);
    HRESULT32 (*WriteLong)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, int32_t a_value);
    HRESULT32 (*WriteFloat)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, float a_value);
    HRESULT32 (*WriteDouble)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, double a_value);
    HRESULT32 (*WriteSize)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, size_t a_value);
    HRESULT32 (*WritePtrdiff)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, ptrdiff_t a_value);
    HRESULT32 (*WriteString)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strValue);
    HRESULT32 (*WriteStandaloneString)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strValue);
    HRESULT32 (*WritePreformatted)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strText);
    HRESULT32 (*WriteNull)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName);
    HRESULT32 (*WriteParam)(HRLN_JSON_WRITER* a_pWriter, const HRLN_JSON_PARAM* a_pParam);
    HRESULT32 (*WriteJson)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strJson);
    HRESULT32 (*WriteBinBuffer)(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strBytes);
};
static_assert(sizeof(HRLN_JSON_BACKEND) == 20 * sizeof(void*), "a back-end has 20 operations");

extern const HRLN_JSON_BACKEND HRLN_JWSAX;      // text
extern const HRLN_JSON_BACKEND HRLN_JWSAX_BIN;  // binary
extern const HRLN_JSON_BACKEND HRLN_JWDOM;      // node tree

// The number text of a value as every back-end writes it (into the writer's
// scratch); a double that is not finite has no text (null is written).
uint32_t HRLN_JSON_FormatDouble(HRLN_JSON_WRITER* a_pWriter, double a_dValue, int a_nPrecision);
// Opens a frame of the given type (and tree node) on the writer; PopFrame
// closes the innermost one and counts it off.
HRESULT32 HRLN_JSON_PushFrame(HRLN_JSON_WRITER* a_pWriter, uint32_t a_eType, HRLN_JSON_PARAM* a_pParam);
void HRLN_JSON_PopFrame(HRLN_JSON_WRITER* a_pWriter);
// The bytes as a hexadecimal string item (text and tree back-ends).
HRESULT32 HRLN_JSON_WriteBinBufferAsHex(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strBytes);
// Runs the flush step after a value of a text or binary writer.
void HRLN_JSON_FlushStep(HRLN_JSON_WRITER* a_pWriter);
// The writer checks every node operation makes before its back-end runs.
HRESULT32 HRLN_JSON_CheckWriter(HRLN_JSON_WRITER* a_pWriter);
HRESULT32 HRLN_JSON_CheckPushParam(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName);
// Brackets every writer operation that may run the flush step: a delete asked
// for meanwhile is carried out when the outermost one ends. AfterWrite stores a
// failure as the writer's last result and answers the result.
void HRLN_JSON_EnterWrite(HRLN_JSON_WRITER* a_pWriter);
HRESULT32 HRLN_JSON_AfterWrite(HRLN_JSON_WRITER* a_pWriter, HRESULT32 a_result);
// Item stack of the print templates.
HRESULT32 HRLN_JSON_Writer_PushType(HRLN_JSON_WRITER* a_pWriter, uint32_t a_eType);
HRESULT32 HRLN_JSON_Writer_PopType(HRLN_JSON_WRITER* a_pWriter);
bool HRLN_JSON_Writer_TopTypeIs(const HRLN_JSON_WRITER* a_pWriter, uint32_t a_eType);
HRESULT32 HRLN_JSON_Writer_WriteStandaloneString(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strValue);
// Writes a text through the file service: into a temporary file beside the
// target, then renamed over it.
HRESULT32 HRLN_JSON_WriteTextFile(HRLN_STRARG a_strPath, HRLN_JSON_USER a_hUser, const char* a_str, uint32_t a_unLength);

// ---- tree serialiser (JsonSerialize.cpp) ----------------------------------------------------
HRESULT32 HRLN_JSON_Param_ToStream(const HRLN_JSON_PARAM* a_pParam, const HRLN_JSON_WRITER_OPTIONS* a_pOptions,
                                   STRM* a_pStream);

// ---- the operations of the table -------------------------------------------------------------
HRESULT32 HRLN_JSON_Parse(HRLN_STRARG a_mstrObject, HRLN_JSON_PARAM** a_ppRoot);
HRESULT32 HRLN_JSON_ParseFile(HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser, HRLN_JSON_PARAM** a_ppRoot);
HRESULT32 HRLN_JSON_DeleteParam(HRLN_JSON_PARAM** a_ppParameter);
HRESULT32 HRLN_JSON_StartIteration(HRLN_JSON_PARAM* a_pRootParam, HRLN_JSON_CURSOR** a_ppCursor);
HRESULT32 HRLN_JSON_GetNextParam(HRLN_JSON_CURSOR* a_pCursor, MSTR* a_pmstrName, HRLN_JSON_PARAM** a_ppNextParam);
HRESULT32 HRLN_JSON_GetNextParamAs(HRLN_JSON_CURSOR* a_pCursor, uint32_t a_unAsType, MSTR* a_pmstrName, void* a_pvValue);
HRESULT32 HRLN_JSON_EndIteration(HRLN_JSON_CURSOR** a_ppCursor);
HRESULT32 HRLN_JSON_GetRawParam(const HRLN_JSON_PARAM* a_pParameter, uint32_t a_unAsType, void* a_pvRawValue);
HRESULT32 HRLN_JSON_GetParamAsArray(HRLN_JSON_PARAM* a_pRoot, HRLN_STRARG a_strPath, uint32_t a_unAsType, void** a_pahValues,
                                    uint32_t* a_punCount);
HRESULT32 HRLN_JSON_GetParam(HRLN_JSON_PARAM* a_pParent, HRLN_STRARG a_strPath, HRLN_JSON_PARAM** a_ppParameter);
HRESULT32 HRLN_JSON_GetName(const HRLN_JSON_PARAM* a_pParameter, MSTR* a_pmstrName);
HRESULT32 HRLN_JSON_GetParamAs(HRLN_JSON_PARAM* a_pRoot, HRLN_STRARG a_strPath, uint32_t a_unAsType, void* a_pvValue);
HRESULT32 HRLN_JSON_GetChildCount(const HRLN_JSON_PARAM* a_pParameter, uint32_t* a_punChildCount);
HRESULT32 HRLN_JSON_GetArrayLength(const HRLN_JSON_PARAM* a_pParameter, uint32_t* a_punArrayLength);
HRESULT32 HRLN_JSON_GetArrayElement(HRLN_JSON_PARAM* a_pParameter, uint32_t a_unIndex, HRLN_JSON_PARAM** a_ppArrayElement);
uint32_t HRLN_JSON_IsType(const HRLN_JSON_PARAM* a_pParameter, uint32_t a_eType);
uint32_t HRLN_JSON_GetType(const HRLN_JSON_PARAM* a_pParameter);
HRESULT32 HRLN_JSON_GetPrevParam(HRLN_JSON_CURSOR* a_pCursor, MSTR* a_pmstrName, HRLN_JSON_PARAM** a_ppPrevParam);
HRESULT32 HRLN_JSON_GetPrevParamAs(HRLN_JSON_CURSOR* a_pCursor, uint32_t a_unAsType, MSTR* a_pmstrName, void* a_pvValue);
HRESULT32 HRLN_JSON_GetParent(HRLN_JSON_PARAM* a_pChild, HRLN_JSON_PARAM** a_ppParent);
HRESULT32 HRLN_JSON_GetNthChild(HRLN_JSON_PARAM* a_pParent, uint32_t a_unNumber, MSTR* a_pmstrName, HRLN_JSON_PARAM** a_ppChild);

HRESULT32 HRLN_JSON_Writer_Create(HRLN_JSON_WRITER** a_ppWriter, HRLN_JSON_PFN_FLUSH a_pfnFlush, void* a_pvCookie,
                                  uint32_t a_bBinary);
HRESULT32 HRLN_JSON_Writer_Delete(HRLN_JSON_WRITER** a_ppWriter);
HRESULT32 HRLN_JSON_Writer_GetCookie(HRLN_JSON_WRITER* a_pWriter, void** a_ppvCookie);
HRESULT32 HRLN_JSON_Writer_Finalize(HRLN_JSON_WRITER* a_pWriter);
HRESULT32 HRLN_JSON_Writer_Compact(HRLN_JSON_WRITER* a_pWriter);
HRESULT32 HRLN_JSON_Writer_Detach(HRLN_JSON_WRITER* a_pWriter, MSTR** a_ppmstrDetached);
HRESULT32 HRLN_JSON_Writer_GetData(HRLN_JSON_WRITER* a_pWriter, char* a_strBuffer, uint32_t* a_punBytes);
HRESULT32 HRLN_JSON_Writer_Read(HRLN_JSON_WRITER* a_pWriter, const char** a_pstrBuffer, uint32_t* a_punBytes);
uint32_t HRLN_JSON_Writer_GetBufferSize(HRLN_JSON_WRITER* a_pWriter);
uint32_t HRLN_JSON_Writer_GetLength(HRLN_JSON_WRITER* a_pWriter);
uint32_t HRLN_JSON_Writer_IsEmpty(HRLN_JSON_WRITER* a_pWriter);
uint32_t HRLN_JSON_Writer_IsEOF(HRLN_JSON_WRITER* a_pWriter);
uint32_t HRLN_JSON_Writer_IsRoot(HRLN_JSON_WRITER* a_pWriter);
uint32_t HRLN_JSON_Writer_IsFinalized(HRLN_JSON_WRITER* a_pWriter);
HRESULT32 HRLN_JSON_Writer_GetReadPos(HRLN_JSON_WRITER* a_pWriter, uint32_t* a_punPos);
HRESULT32 HRLN_JSON_Writer_SetReadPos(HRLN_JSON_WRITER* a_pWriter, uint32_t a_unPos);
HRESULT32 HRLN_JSON_Writer_GetWritePos(HRLN_JSON_WRITER* a_pWriter, uint32_t* a_punPos);
HRESULT32 HRLN_JSON_Writer_SetWritePos(HRLN_JSON_WRITER* a_pWriter, uint32_t a_unPos);
HRESULT32 HRLN_JSON_Writer_ShiftWritePos(HRLN_JSON_WRITER* a_pWriter, int32_t a_nOffset);
HRESULT32 HRLN_JSON_Writer_ShiftReadPos(HRLN_JSON_WRITER* a_pWriter, int32_t a_nOffset);
HRESULT32 HRLN_JSON_Writer_Write(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strData);
HRESULT32 HRLN_JSON_Writer_BeginNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_eNodeType);
HRESULT32 HRLN_JSON_Writer_EndNode(HRLN_JSON_WRITER* a_pWriter, uint32_t a_eNodeType);
HRESULT32 HRLN_JSON_Writer_WriteBoolNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_bValue);
HRESULT32 HRLN_JSON_Writer_WriteUCharNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint8_t a_byValue);
HRESULT32 HRLN_JSON_Writer_WriteUShortNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint16_t a_usValue);
HRESULT32 HRLN_JSON_Writer_WriteULongNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_unValue);
HRESULT32 HRLN_JSON_Writer_WriteCharNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, int8_t a_chValue);
HRESULT32 HRLN_JSON_Writer_WriteShortNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, int16_t a_snValue);
HRESULT32 HRLN_JSON_Writer_WriteLongNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, int32_t a_lValue);
HRESULT32 HRLN_JSON_Writer_WriteFloatNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, float a_fValue);
HRESULT32 HRLN_JSON_Writer_WriteDoubleNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, double a_dValue);
HRESULT32 HRLN_JSON_Writer_WriteSizeNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, size_t a_unValue);
HRESULT32 HRLN_JSON_Writer_WritePtrdiffNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, ptrdiff_t a_nValue);
HRESULT32 HRLN_JSON_Writer_WriteStringNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue);
HRESULT32 HRLN_JSON_Writer_WriteNull(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName);
HRESULT32 HRLN_JSON_Writer_WriteValueNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, const HRLN_OMU_VALUE* a_valValue);
HRESULT32 HRLN_JSON_Writer_WriteJson(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue);
HRESULT32 HRLN_JSON_Writer_WriteGuidNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, const HRLN_GUID* a_pValue);
HRESULT32 HRLN_JSON_Writer_WriteTimeNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, const HRLN_TIME_PACKED* a_ptiValue);
HRESULT32 HRLN_JSON_Writer_WriteBinBufferNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue);
HRESULT32 HRLN_JSON_Writer_WriteNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_unDataType,
                                     const void* a_pvValue);
HRESULT32 HRLN_JSON_Writer_WriteParam(HRLN_JSON_WRITER* a_pWriter, const HRLN_JSON_PARAM* a_pParam);
HRESULT32 HRLN_JSON_Writer_WriteXml(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrOuterName, HRLN_XML_NODE a_ndeElement);
HRESULT32 HRLN_JSON_Writer_DetachAndDelete(HRLN_JSON_WRITER** a_ppWriter, MSTR** a_ppmstrDetached);
HRESULT32 HRLN_JSON_Writer_WriteFile(HRLN_JSON_WRITER** a_ppWriter, HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser);
HRESULT32 HRLN_JSON_Writer_SetOptions(HRLN_JSON_WRITER* a_pWriter, const HRLN_JSON_WRITER_OPTIONS* a_pOptions);
HRESULT32 HRLN_JSON_Writer_GetOptions(HRLN_JSON_WRITER* a_pWriter, HRLN_JSON_WRITER_OPTIONS* a_pOptions);
HRESULT32 HRLN_JSON_Writer_InsertNode(HRLN_JSON_PARAM* a_pReference, HRLN_STRARG a_mstrName, HRLN_JSON_PARAM** a_ppChild,
                                      uint32_t a_unMode);
HRESULT32 HRLN_JSON_Writer_DetachRootNode(HRLN_JSON_WRITER* a_pWriter, HRLN_JSON_PARAM** a_ppRoot);

HRESULT32 HRLN_JSON_SPrintf(MSTR** a_ppmstrOut, const char* a_strFormat, ...);
HRESULT32 HRLN_JSON_WPrintf(HRLN_JSON_WRITER* a_pWriter, const char* a_strFormat, ...);
HRESULT32 HRLN_JSON_VSPrintf(MSTR** a_ppmstrOut, const char* a_strFormat, va_list a_args);
HRESULT32 HRLN_JSON_VWPrintf(HRLN_JSON_WRITER* a_pWriter, const char* a_strFormat, va_list a_args);
HRESULT32 HRLN_JSON_PPrintf(HRLN_JSON_PARAM** a_ppParam, const char* a_strFormat, ...);
HRESULT32 HRLN_JSON_VPPrintf(HRLN_JSON_PARAM** a_ppParam, const char* a_strFormat, va_list a_args);
HRESULT32 HRLN_JSON_Scanf(HRLN_STRARG a_strJson, const char* a_strFormat, HRLN_JSON_PARAM** a_ppJson, uint32_t* a_punCount, ...);
HRESULT32 HRLN_JSON_VSScanf(HRLN_STRARG a_strJson, const char* a_strFormat, HRLN_JSON_PARAM** a_ppJson, uint32_t* a_punCount,
                            va_list a_args);
HRESULT32 HRLN_JSON_JScanf(HRLN_JSON_PARAM* a_pJson, const char* a_strFormat, uint32_t* a_punCount, ...);
HRESULT32 HRLN_JSON_VJScanf(HRLN_JSON_PARAM* a_pJson, const char* a_strFormat, uint32_t* a_punCount, va_list a_args);

HRESULT32 HRLN_RJP_HashOperator(HRLN_JSON_PARAM* a_pNode, HRLN_JSON_PARAM** a_ppResult);
HRESULT32 HRLN_RJP_Get(HRLN_JSON_PARAM* a_pStart, HRLN_STRARG a_strPointer, HRLN_JSON_PARAM** a_pResultNode);

HRESULT32 HRLN_JSON_Param_ToStringDefault(const HRLN_JSON_PARAM* a_pParam, MSTR** a_ppmstrResult);
HRESULT32 HRLN_JSON_Param_ToString(const HRLN_JSON_PARAM* a_pParam, const HRLN_JSON_WRITER_OPTIONS* a_pOptions,
                                   MSTR** a_ppmstrResult);
HRESULT32 HRLN_JSON_Param_ToFile(const HRLN_JSON_PARAM* a_pParam, HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser);
HRESULT32 HRLN_JSON_Param_ToFileEx(const HRLN_JSON_PARAM* a_pParam, const HRLN_JSON_WRITER_OPTIONS* a_pOptions,
                                   HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser);
