// Records and package state of the XML service, shared by its units only.
#pragma once

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

// ---- records ------------------------------------------------------------------
struct HRLN_XML_SheetOptions {
    uint8_t bfStandalone : 1;
    uint8_t bfOwnsText : 1;
    uint8_t bfReadOnly : 1;
    uint8_t bfModified : 1;
    uint8_t bfOwnsDTD : 1;
};

struct HRLN_XML_PT_internalPI {
    MSTR* pmstrText;
    MSTR mstrText;
    uint8_t byOwned;  // bit 0: text owned
    HRLN_XML_PT_internalPI* pNext;
};

struct HRLN_XML_PT_internalSheet {
    HRLN_XML_SheetOptions XML_SheetOptions;
    char strFileName[512];
    uintptr_t unFileOption;
    char strVersion[10];
    char strEncoding[20];
    char strStandalone[4];
    char strBOM[10];
    const char* strTextStart;
    const char* strTextEnd;
    const char* strParsePos;
    uint32_t hSync;  // reserved for a lock; documents are used by one task only
    HRLN_XML_PT_internalPI* p_piRoot;
    HRLN_XML_PT_internalPI* p_piLast;  // the list's end: appending takes constant time
    HRLN_XML_NODE ndeRoot;
    MSTR* pmstrDTD;
    MSTR mstrDTD;
    HRLN_STRARG mstrXMLOrigXMLDoc;  // the source text as the caller passed it
};

enum : uint8_t {
    XML_OWN_NAME = 1,     // node tag name, attribute name, PI text
    XML_OWN_CONTENT = 2,  // node content, attribute value
};

enum : uint32_t {
    XML_LAYOUT_CHILDREN = 1,      // child nodes were created from the content
    XML_LAYOUT_BREAK_START = 2,   // a line break stands before the start tag
    XML_LAYOUT_BREAK_END = 4,     // a line break stands before the end tag
};

struct HRLN_XML_PT_internalNode {
    MSTR* pmstrTagName;
    MSTR mstrTagName;
    MSTR* pmstrContent;
    MSTR mstrContent;
    const char* strTagStart;
    const char* strTagEnd;
    HRLN_XML_ATTRIBUTE pFirstAttribute;
    HRLN_XML_ATTRIBUTE pLastAttribute;  // the list's end: appending takes constant time
    HRLN_XML_NODE pParent;
    HRLN_XML_NODE pFirstChild;
    HRLN_XML_NODE pLastChild;
    HRLN_XML_NODE pPrevSibling;
    HRLN_XML_NODE pNextSibling;
    HRLN_XML_SHEET p_shtXMLSheet;
    uint8_t byOwned;
    uint32_t unKind;
    uint32_t unLayout;
    uint32_t unChildCount;
    uint32_t unStartIndent;
    uint32_t unEndIndent;
};

struct HRLN_XML_PT_internalAttribute {
    MSTR* pmstrAttrName;
    MSTR mstrAttrName;
    MSTR* pmstrValue;
    MSTR mstrValue;
    HRLN_XML_ATTRIBUTE pNext;
    uint8_t byOwned;
};

// Deepest element nesting the parser builds. Expansion recurses once per
// level, so network input must not decide how deep the stack goes.
constexpr uint32_t HRLN_XML_MAX_NESTING = 256;

// ---- package state (XmlService.cpp) ------------------------------------------
struct HRLN_FILESYS_IF;

extern MCB* HRLN_XML_g_pMCB;
extern bool HRLN_XML_g_bReleased;
extern const HRLN_MEM_IF* HRLN_XML_g_pMem;
extern const HRLN_STRING_IF* HRLN_XML_g_pString;
extern const HRLN_FILESYS_IF* HRLN_XML_g_pFile;  // "FileSys", called in XmlSupport.cpp only
extern const HRLN_ESCAPER_IF* HRLN_XML_g_pEsc;
extern const HRLN_OMUTILS_IF* HRLN_XML_XPATH_g_pOMU;

#define XML_GUARD_RUNNING() HRLN_GUARD_RUNNING(MODULE_XML, HRLN_XML_g_bReleased)
#define XML_GUARD_PTR(p) HRLN_GUARD_PTR(MODULE_XML, p)
#define XML_RESULT(status) HRLN_RESULT(status, MODULE_XML)
constexpr HRESULT32 XML_OK = HRLN_RESULT(ST_OK, MODULE_XML);

// Refuses a change of a read-only document; `sheet` is the expression that
// names the document, so the log shows the tested condition.
#define XML_GUARD_WRITABLE(sheet)                                                                   \
    do {                                                                                            \
        if ((sheet) != nullptr && (sheet)->XML_SheetOptions.bfReadOnly) {                          \
            HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_DOC_READ_ONLY),                                  \
                      #sheet "->XML_SheetOptions.bfReadOnly was TRUE:\n"                           \
                      "    Modifying a read only DOM is not possible.\n");                          \
        }                                                                                           \
    } while (0)

// The start of a query: its output is checked and cleared first, then the
// package's state and the input are checked.
#define XML_BEGIN_QUERY(out, cleared, in) \
    do {                                  \
        XML_GUARD_PTR(out);               \
        *(out) = cleared;                 \
        XML_GUARD_RUNNING();              \
        XML_GUARD_PTR(in);                \
    } while (0)

// The start of a change of a node or a document and its one text argument.
#define XML_BEGIN_NODE_EDIT(node, arg)              \
    do {                                            \
        XML_GUARD_RUNNING();                        \
        XML_GUARD_PTR(node);                        \
        XML_GUARD_PTR(arg);                         \
        XML_GUARD_WRITABLE(node->p_shtXMLSheet);    \
    } while (0)
#define XML_BEGIN_SHEET_EDIT(sheet, arg) \
    do {                                 \
        XML_GUARD_RUNNING();             \
        XML_GUARD_PTR(sheet);            \
        XML_GUARD_PTR(arg);              \
        XML_GUARD_WRITABLE(sheet);       \
    } while (0)

// Loading and saving need the file service.
#define XML_GUARD_FILESYS()                                                                 \
    do {                                                                                    \
        if (HRLN_XML_g_pFile == nullptr) {                                                  \
            HRLN_BAILOUT(HRLN_LVL_ERROR, XML_RESULT(ST_NOT_INITIALIZED),                     \
                         "HRLN_XML_g_pFile was HRLN_NULL No file sys service pointer present!\n"); \
            return XML_RESULT(ST_NOT_INITIALIZED);                                          \
        }                                                                                   \
    } while (0)

// A condition that failed, logged as "<cond> was TRUE/FALSE:\n    <reason>".
#define XML_FAIL(level, result, fmt, ...) HRLN_BAILOUT(level, result, fmt __VA_OPT__(, ) __VA_ARGS__)

// ---- services the package uses (XmlSupport.cpp) -------------------------------
void* XML_MemNew(size_t a_unSize);
void* XML_MemNewZeroed(size_t a_unSize);
void XML_MemFree(void* a_pBlock);
char* XML_MemNewStringFromBuffer(const char* a_str, uint32_t a_unLen);
HRESULT32 XML_StrCreateFromBuffer(const char* a_str, uint32_t a_unLen, MSTR** a_ppmstr);
HRESULT32 XML_StrCreatePreset(uint32_t a_unLen, MSTR** a_ppmstr, char** a_pstrChars);
void XML_StrFree(MSTR** a_ppmstr);
// Equality of two character runs; a_bIgnoreCase compares ASCII letters without case.
bool XML_StrEqual(const char* a_strOne, uint32_t a_unOneLen, const char* a_strTwo, uint32_t a_unTwoLen, bool a_bIgnoreCase);
HRESULT32 XML_StrToSizet(const MSTR* a_pmstr, uint64_t* a_punValue);

// A view of characters that belong to someone else.
inline void XML_SetView(MSTR* a_pmstr, const char* a_str, uint32_t a_unLen)
{
    *a_pmstr = MSTR_View(a_str, a_unLen);
}
inline void XML_ClearView(MSTR* a_pmstr) { *a_pmstr = MSTR_EMPTY_VIEW(); }
inline const char* XML_Raw(const MSTR* a_pmstr) { return a_pmstr ? a_pmstr->strContent : nullptr; }
inline uint32_t XML_Len(const MSTR* a_pmstr) { return a_pmstr ? a_pmstr->unLength : 0; }

// ---- records (XmlSupport.cpp) ----------------------------------------------
HRLN_XML_SHEET XML_NewSheet();
HRLN_XML_NODE XML_NewNode(uint32_t a_unKind);
// Frees a node, its attributes and its whole subtree, without recursion.
void XML_FreeNodeTree(HRLN_XML_NODE a_ndeNode);
void XML_FreeAttribute(HRLN_XML_ATTRIBUTE a_pAttr);
// Frees every attribute of a node; its list is empty then.
void XML_FreeAttributes(HRLN_XML_NODE a_ndeNode);
void XML_FreePIList(HRLN_XML_PT_internalPI* a_pPI);
// Appends a processing instruction to the document's prolog.
void XML_AppendPI(HRLN_XML_SHEET a_sht, HRLN_XML_PT_internalPI* a_pPI);
// Stores text into a record's string pair by memory flag; frees what it held before.
HRESULT32 XML_StoreText(MSTR** a_ppmstrField, MSTR* a_pmstrEmbedded, uint8_t* a_pbyOwned, uint8_t a_byOwnBit,
                        uint32_t a_unMemFlag, HRLN_STRARG a_strValue);
void XML_ReleaseText(MSTR** a_ppmstrField, MSTR* a_pmstrEmbedded, uint8_t* a_pbyOwned, uint8_t a_byOwnBit);
// Appends a new attribute (memory flag 8 or 2) to a node's list.
HRESULT32 HRLN_XML_internal_AddAttribute(HRLN_XML_NODE a_ndeNode, uint32_t a_unMemFlag, HRLN_STRARG a_strName,
                                         HRLN_STRARG a_strValue);
// Sets the modified bit of a node's document, when it has one.
void XML_MarkModified(HRLN_XML_SHEET a_sht);
// Whether the tag name's local part (behind the first ':') or the whole name is meant.
void XML_LocalName(const char* a_str, uint32_t a_unLen, const char** a_pstrLocal, uint32_t* a_punLocalLen);
// Names without a prefix are compared with the local part of stored names.
bool XML_HasNoPrefix(HRLN_STRARG a_strName);
// Whether a stored name (its local part with a_bLocal) equals the searched one.
bool XML_NameMatches(const MSTR* a_pmstrStored, HRLN_STRARG a_strSearch, bool a_bLocal, bool a_bIgnoreCase);
// Number of element ancestors of a node (0 for a top-level node).
uint32_t XML_NodeNesting(HRLN_XML_NODE a_ndeNode);

// ---- scanners (XmlParser.cpp) ------------------------------------------------
inline bool XML_IsTextBlank(char c) { return HRLN_IsSpace(c) || c == '\v' || c == '\f'; }
bool XML_IsBlankRun(const char* a_str, const char* a_strEnd);
const char* HRLN_XML_FindChar(const char* a_strPos, const char* a_strEnd, char a_chTarget, char a_chStop, bool a_bBlanksOnly);
const char* HRLN_XML_SkipBlanks(const char* a_strPos, const char* a_strEnd);
const char* XML_FindText(const char* a_strPos, const char* a_strEnd, const char* a_strPattern, uint32_t a_unPatternLen);
// Whether characters remain at a scan position (bounded by the end and by a NUL).
inline bool XML_More(const char* a_strPos, const char* a_strEnd)
{
    return a_strPos != nullptr && a_strPos < a_strEnd && *a_strPos != '\0';
}
inline bool XML_StartsWith(const char* a_strPos, const char* a_strEnd, const char* a_strPrefix, uint32_t a_unPrefixLen)
{
    return a_strPos != nullptr && a_strEnd - a_strPos >= static_cast<ptrdiff_t>(a_unPrefixLen) &&
           std::memcmp(a_strPos, a_strPrefix, a_unPrefixLen) == 0;
}
#define XML_STARTS_WITH(pos, end, lit) XML_StartsWith(pos, end, lit, sizeof(lit) - 1)

// Where and why the last text a sheet was made of was refused (the innermost
// refusal; none after a parse that succeeded), for a tool that shows it to a
// person. a_pstrAt points into that text.
void HRLN_XML_LastRefusal(const char** a_pstrAt, const char** a_pstrWhy);
// The same for the last location path: the offset in the expression (the
// service works on a copy of it) and why it was refused; false when it was not.
bool HRLN_XML_LastExpressionRefusal(uint32_t* a_punOffset, const char** a_pstrWhy);
// A refusal is kept until the next text or expression; the first one noted
// (the innermost) stays.
void HRLN_XML_NoteRefusal(const char* a_strAt, const char* a_strWhy);
void HRLN_XML_NoteExpressionRefusal(uint32_t a_unOffset, const char* a_strWhy);
void HRLN_XML_ForgetRefusal();

// ---- the operations of the table -----------------------------------------------------
HRESULT32 HRLN_XML_CreateSheet(HRLN_STRARG a_strXMLDoc, uint32_t a_unOwnFlag, uint32_t a_unDepth,
                               HRLN_XML_SHEET* a_pshtXMLSheet, uint32_t* a_punParsedLen);
HRESULT32 HRLN_XML_LoadXMLFileHandle(HRLN_FILESYS_FILE* a_hFile, HRLN_XML_SHEET* a_pshtXMLSheet);
HRESULT32 HRLN_XML_LoadXMLFile(HRLN_STRARG a_pmstrPathToXML, uintptr_t a_unOption1, uintptr_t a_unOption2,
                               HRLN_XML_SHEET* a_pshtXMLSheet);
HRESULT32 HRLN_XML_SaveXMLFile(HRLN_STRARG a_strPath, uintptr_t a_unOpenOption, uint32_t a_unIndent,
                               uint32_t a_unDeleteFlag, HRLN_XML_SHEET* a_pshtXMLSheet);
HRESULT32 HRLN_XML_GetSheetDoc(HRLN_XML_SHEET a_shtXMLDocument, MSTR* a_pmstrDoc);
HRESULT32 HRLN_XML_DeleteSheet(HRLN_XML_SHEET a_shtXMLSheet);
HRESULT32 HRLN_XML_CreateNode(HRLN_XML_NODE a_ndeReference, uint32_t a_unInsertionFlags, uint32_t a_unKind,
                              HRLN_XML_NODE* a_pndeValue);
HRESULT32 HRLN_XML_DeleteNode(HRLN_XML_NODE a_ndeNode);
HRESULT32 HRLN_XML_ExpandNode(HRLN_XML_NODE a_ndeNode, uint32_t a_unLevel, uint32_t a_unDepth);
HRESULT32 HRLN_XML_ExpandContent(HRLN_XML_NODE a_ndeNode, const char* a_strPosition, uint32_t a_unLevel,
                                 uint32_t a_unDepth);
HRESULT32 HRLN_XML_AddAttribute(HRLN_XML_NODE a_ndeNode, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrName,
                                HRLN_STRARG a_pmstrValue);
HRESULT32 HRLN_XML_DeleteAttribute(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_pmstrName, HRLN_STRARG a_pmstrValue);
HRESULT32 HRLN_XML_AddXMLSheetPI(HRLN_XML_SHEET a_shtXMLSheet, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrPI);
HRESULT32 HRLN_XML_DeleteXMLSheetPI(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrPITarget);
HRESULT32 HRLN_XML_MoveNode(HRLN_XML_NODE a_ndeNode, uint32_t a_unInsertionFlags, HRLN_XML_NODE a_ndeDestinationNode);
HRESULT32 HRLN_XML_GetNode(HRLN_XML_NODE a_ndeNode, uint32_t a_unNavigationFlags, uint32_t a_unKindMask,
                           HRLN_XML_NODE* a_pndeValue);
HRESULT32 HRLN_XML_CopyNode(HRLN_XML_NODE a_ndeSrcNode, HRLN_XML_NODE a_ndeReference, uint32_t a_unInsertionFlags,
                            uint32_t a_unDeep, HRLN_XML_NODE* a_pndeCopy);
HRESULT32 HRLN_XML_GetChildCount(HRLN_XML_NODE a_ndeNode, uint32_t a_unKindMask, uint32_t* a_punChildCount);
uint32_t HRLN_XML_IsFirstChild(HRLN_XML_NODE a_ndeNode, uint32_t a_unKindMask);
HRESULT32 HRLN_XML_GetTagName(HRLN_XML_NODE a_ndeNode, MSTR* a_pmstrName);
HRESULT32 GetTagnameNamespace(HRLN_XML_NODE a_ndeNode, MSTR* a_pmstrPrefix);
HRESULT32 HRLN_XML_GetContent(HRLN_XML_NODE a_ndeNode, MSTR* a_pmstrContent);
HRESULT32 HRLN_XML_GetNamespaceUri(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_strPrefix, MSTR* a_pmstrUri);
HRESULT32 HRLN_XML_GetDTD(HRLN_XML_SHEET a_shtSheet, MSTR* a_pmstrValue);
HRESULT32 HRLN_XML_GetXMLSheetBOM(HRLN_XML_SHEET a_shtXMLSheet, MSTR* a_pmstrValue);
HRESULT32 HRLN_XML_GetXMLSheetAttribute(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrAttributeName,
                                        MSTR* a_pmstrValue);
HRESULT32 HRLN_XML_GetXMLText(HRLN_XML_SHEET a_shtXMLSheet, uint32_t a_unIndent, char* a_strXMLText,
                              uint32_t* a_punXMLTextLen);
HRESULT32 HRLN_XML_GetXMLTextAsync(HRLN_XML_SHEET a_shtXMLSheet, char* a_strXMLText, uint32_t* a_punXMLTextLen,
                                   uint32_t a_unIndent, HRLN_XML_PFN_GetXMLText a_cbfGetXMLText, void* a_pCookie);
HRESULT32 HRLN_XML_GetNodeTextAsync(HRLN_XML_NODE a_ndeNode, char* a_strXMLText, uint32_t* a_punXMLTextLen,
                                    uint32_t a_unIndent, HRLN_XML_PFN_GetXMLText a_cbfGetXMLText, void* a_pCookie);
HRESULT32 HRLN_XML_GetValueAsNumber(HRLN_XML_NODE a_pNode, HRLN_STRARG a_strAttributeName, uint32_t* a_punValue);
HRESULT32 HRLN_XML_GetValueAsBool(HRLN_XML_NODE a_pNode, HRLN_STRARG a_strAttributeName, uint32_t* a_punValue);
HRESULT32 HRLN_XML_SetTagName(HRLN_XML_NODE a_ndeNode, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrName);
HRESULT32 HRLN_XML_SetContent(HRLN_XML_NODE a_ndeNode, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrValue);
HRESULT32 HRLN_XML_SetDTD(HRLN_XML_SHEET a_shtSheet, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrValue);
HRESULT32 HRLN_XML_SetXMLSheetBom(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrValue);
HRESULT32 HRLN_XML_SetXMLSheetAttribute(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrAttributeName,
                                        HRLN_STRARG a_pmstrValue);
HRESULT32 HRLN_XML_QueryAttributeByName(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_pmstrAttributeName,
                                        uint32_t a_unFullName, MSTR* a_pmstrValue);
HRESULT32 HRLN_XML_QueryAttributeByValue(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_pmstrAttributeValue, MSTR* a_pmstrName);
HRESULT32 HRLN_XML_FindNodeByTagname(HRLN_XML_NODE a_ndeNode, uint32_t a_unNavigationFlags, HRLN_STRARG a_pmstrTagName,
                                     HRLN_XML_NODE* a_pndeValue);
HRESULT32 HRLN_XML_FindNodeByAttribute(HRLN_XML_NODE a_ndeNode, uint32_t a_unNavigationFlags,
                                       HRLN_STRARG a_pmstrAttributeName, HRLN_STRARG a_pmstrAttributeValue,
                                       HRLN_XML_NODE* a_pndeValue);
HRESULT32 HRLN_XML_GetFirstAttribute(HRLN_XML_NODE a_ndeNode, HRLN_XML_ATTRIBUTE* a_phAttribute);
HRESULT32 HRLN_XML_GetNextAttribute(HRLN_XML_ATTRIBUTE a_hAttribute, HRLN_XML_ATTRIBUTE* a_phAttribute);
HRESULT32 HRLN_XML_GetAttributeData(HRLN_XML_ATTRIBUTE a_hCurrentAttribute, MSTR* a_pmstrName, MSTR* a_pmstrValue);
HRESULT32 HRLN_XML_GetRealContent(char* a_strLine);
HRESULT32 HRLN_XML_EscapeContent(HRLN_STRARG a_pmstrContent, uint32_t a_unItem, uint32_t a_unDirection,
                                 MSTR** a_ppmstrOutput);
HRESULT32 SXFeedParser(HRLN_XML_SXContext** a_ppContext, const char* a_szXMLString);
HRESULT32 HRLN_XML_SXGetNextFrag(HRLN_XML_SXContext* a_pContext, uint32_t* a_punKind, const char** a_pstrFragment,
                                 uint32_t* a_punLength, uint32_t* a_punComplete);
HRESULT32 SXQuitParser(HRLN_XML_SXContext** a_ppContext);
HRESULT32 HRLN_XML_W_CtxtInit(uintptr_t a_unOpenOption, const char* a_strFileName, uint32_t a_unNameLen,
                              HRLN_XML_W_Context** a_ppCtxt);
HRESULT32 HRLN_XML_W_WriteXmlDeclaration(HRLN_XML_W_Context* a_pCtxt, uint32_t a_unKeepOpen);
HRESULT32 HRLN_XML_W_WriteXmlDeclarationEnd(HRLN_XML_W_Context* a_pCtxt);
HRESULT32 HRLN_XML_W_CtxtDelete(HRLN_XML_W_Context** a_ppCtxt);
HRESULT32 HRLN_XML_W_WriteTagStart(HRLN_XML_W_Context* a_pCtxt, uint32_t a_unKeepOpen, HRLN_STRARG a_pmstrTagName);
HRESULT32 HRLN_XML_W_WriteTagEnd(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrTagName);
HRESULT32 HRLN_XML_W_WriteTagValue(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrValue);
HRESULT32 HRLN_XML_W_WriteAttribute(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrAttName, HRLN_STRARG a_pmstrValue);
HRESULT32 HRLN_XML_W_WriteComment(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrComment);
HRESULT32 HRLN_XML_XPath(HRLN_XML_NODE a_ndeStartNode, HRLN_STRARG a_pmstrExpression,
                         HRLN_XML_XPATH_VariableCallback a_pfnVariable, void* a_pCookie, uint32_t a_unMaxNodes,
                         HRLN_OMU_VALUE* a_valResult);
HRESULT32 HRLN_XML_XPathString(HRLN_XML_NODE a_ndeStartNode, const char* a_strExpression, uint32_t a_unLength,
                               char*** a_pastrValue);
HRESULT32 HRLN_XML_FreeXPathStringArray(char*** a_ppstrArray);
HRESULT32 HRLN_XML_TestXPathPreparser(const char* a_strExpression, uint32_t a_unLength, char* a_strOutbuffer,
                                      uint32_t a_unBufferSize);
HRESULT32 HRLN_XML_XPATH_Initialize();
