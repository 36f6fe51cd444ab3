// The XML service: documents parsed lazily from text or files, navigation and
// queries, tree editing, serialisation, a streaming file writer, a fragment
// scanner and location-path queries. Other packages look it up as "XML" and
// call through HRLN_XML_IF; documents, nodes and attributes are opaque to them.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

// Declares the contract between the XML service and its callers: flag sets, callback types and one
// table of function pointers. A caller gets a sheet from CreateSheet or a load slot, goes from
// GetRootNode to nodes and attributes, edits or queries them, and ends with DeleteSheet. The
// scanner (SX) and the file writer (W_) work on contexts of their own and take no sheet. Handles
// point to types that are only declared here, so callers can pass them on but not look inside. The
// position of each table member is part of the contract.
struct HRLN_XML_PT_internalSheet;
struct HRLN_XML_PT_internalNode;
struct HRLN_XML_PT_internalAttribute;
struct HRLN_XML_SXContext;
struct HRLN_XML_W_Context;
struct HRLN_FILESYS_FILE;
// Only pointers to this type are used here. Code that reads a query result needs the object
// model's full definition.
struct HRLN_OMU_VALUE;

using HRLN_XML_SHEET = HRLN_XML_PT_internalSheet*;
using HRLN_XML_NODE = HRLN_XML_PT_internalNode*;
using HRLN_XML_ATTRIBUTE = HRLN_XML_PT_internalAttribute*;

// Navigation flags of GetNode, FindNodeByTagname and FindNodeByAttribute.
enum : uint32_t {
    HRLN_XML_NAV_PARENT = 1,
    HRLN_XML_NAV_FIRST_CHILD = 2,
    HRLN_XML_NAV_PREV_SIBLING = 4,
    HRLN_XML_NAV_NEXT_SIBLING = 8,
    HRLN_XML_NAV_FIRST_SIBLING = 16,
    HRLN_XML_NAV_LAST_SIBLING = 32,
    HRLN_XML_NAV_ROOT = 64,
    // A modifier rather than a direction. It has a bit of its own, so it can be added to one:
    // first child without regard to case is 2 | 128 = 130.
    HRLN_XML_NAV_IGNORE_CASE = 128,
};

// Node kinds; single bits so that a mask selects several.
enum : uint32_t {
    HRLN_XML_KIND_ELEMENT = 1,
    HRLN_XML_KIND_CDATA = 2,
    HRLN_XML_KIND_COMMENT = 4,
    HRLN_XML_KIND_TEXT = 8,
    // Covers the four kinds above (1 + 2 + 4 + 8 = 15) and leaves room: a further kind would be
    // included as long as its bit is below 0x10000.
    HRLN_XML_KIND_ALL = 0xFFFF,
};

// How an operation stores caller text into a record.
enum : uint32_t {
    // The characters must stay valid and unchanged for as long as the record refers to them.
    HRLN_XML_MEM_REFERENCE = 2,  // refer to the caller's characters
    // Ownership passes to the record, so the caller must not release the string afterwards.
    HRLN_XML_MEM_ADOPT = 4,      // take over the caller's String-service MSTR
    // The caller may reuse or release its text once the call is done.
    HRLN_XML_MEM_COPY = 8,       // keep an own copy
};

// Where CreateNode, MoveNode and CopyNode link a node, relative to a reference.
enum : uint32_t {
    // The insertion flags begin above the highest navigation flag, 128, so the two sets share no
    // bit.
    HRLN_XML_INSERT_WRAP = 256,
    HRLN_XML_INSERT_BEFORE = 1024,
    HRLN_XML_INSERT_AFTER = 2048,
    HRLN_XML_INSERT_FIRST_CHILD = 4096,
    HRLN_XML_INSERT_LAST_CHILD = 8192,
};

// Indent setting of the serializer that keeps the layout read by the parser.
constexpr uint32_t HRLN_XML_INDENT_KEEP = 65535;

// Fragment kinds of the streaming scanner.
enum : uint32_t {
    // Zero means no fragment kind. The others are single bits, so a caller can test several at
    // once: 0x0008 | 0x0010 matches both parts of an attribute.
    HRLN_XML_SX_NONE = 0,
    HRLN_XML_SX_START_TAG = 0x0001,
    HRLN_XML_SX_END_TAG = 0x0002,
    HRLN_XML_SX_EMPTY_END = 0x0004,
    HRLN_XML_SX_ATTR_NAME = 0x0008,
    HRLN_XML_SX_ATTR_VALUE = 0x0010,
    HRLN_XML_SX_COMMENT = 0x0020,
    HRLN_XML_SX_CDATA = 0x0040,
    HRLN_XML_SX_DECLARATION = 0x0080,
    HRLN_XML_SX_CHARDATA = 0x0100,
};

// EscapeContent items.
enum : uint32_t {
    // Selects what the text given to EscapeContent is. It goes into a_unItem; the direction is a
    // separate parameter.
    HRLN_XML_ESCAPE_TEXT = 1,
    HRLN_XML_ESCAPE_ATTRIBUTE = 2,
};

// Flush callback of the serializer: (buffer, length, final flag, cookie).
using HRLN_XML_PFN_GetXMLText = HRESULT32 (*)(char* a_strBuffer, uint32_t a_unLength, uint32_t a_unFinal, void* a_pCookie);
// Variable callback of location-path predicates: (cookie, name, name length, value out).
using HRLN_XML_XPATH_VariableCallback = HRESULT32 (*)(void* a_pCookie, const char* a_strName, uint32_t a_unNameLen,
                                                      HRLN_OMU_VALUE* a_pValue);

// Callers reach a function by its offset, so the order must not change: a member inserted in the
// middle would make already built callers call the wrong function. New members belong at the end.
// The numbers at the right are the slots that HRLN_SLOT_CHECK refers to below.
struct HRLN_XML_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    // Slot 0. The two members above are not counted, so slot n is the n-th pointer after them,
    // starting from 0.
    HRESULT32 (*CreateSheet)(HRLN_STRARG a_strXMLDoc, uint32_t a_unOwnFlag, uint32_t a_unDepth,
                             HRLN_XML_SHEET* a_pshtXMLSheet, uint32_t* a_punParsedLen);                       // 0
    HRESULT32 (*LoadXMLFileHandle)(HRLN_FILESYS_FILE* a_hFile, HRLN_XML_SHEET* a_pshtXMLSheet);               // 1
    HRESULT32 (*LoadXMLFile)(HRLN_STRARG a_pmstrPathToXML, uintptr_t a_unOption1, uintptr_t a_unOption2,
                             HRLN_XML_SHEET* a_pshtXMLSheet);                                                 // 2
    // Takes the address of the handle, unlike most sheet calls, so the call is able to change the
    // caller's variable. Read the handle again afterwards before using it, above all when
    // a_unDeleteFlag is set.
    HRESULT32 (*SaveXMLFile)(HRLN_STRARG a_strPath, uintptr_t a_unOpenOption, uint32_t a_unIndent,
                             uint32_t a_unDeleteFlag, HRLN_XML_SHEET* a_pshtXMLSheet);                        // 3
    HRESULT32 (*GetSheetDoc)(HRLN_XML_SHEET a_shtXMLDocument, MSTR* a_pmstrDoc);                               // 4
    // The handle is passed by value, so the caller's variable still holds the old pointer
    // afterwards and must not be used again. The same goes for node and attribute handles taken
    // from that sheet.
    HRESULT32 (*DeleteSheet)(HRLN_XML_SHEET a_shtXMLSheet);                                                    // 5
    // Position and kind are separate arguments: a new text as last child is
    // HRLN_XML_INSERT_LAST_CHILD with HRLN_XML_KIND_TEXT, that is 8192 and 8.
    HRESULT32 (*CreateNode)(HRLN_XML_NODE a_ndeReference, uint32_t a_unInsertionFlags, uint32_t a_unKind,
                            HRLN_XML_NODE* a_pndeValue);                                                      // 6
    // Passed by value as well, so the caller has to forget the handle itself.
    HRESULT32 (*DeleteNode)(HRLN_XML_NODE a_ndeNode);                                                          // 7
    HRESULT32 (*ExpandNode)(HRLN_XML_NODE a_ndeNode, uint32_t a_unLevel, uint32_t a_unDepth);                  // 8
    HRESULT32 (*ExpandContent)(HRLN_XML_NODE a_ndeNode, const char* a_strPosition, uint32_t a_unLevel,
                               uint32_t a_unDepth);                                                           // 9
    // One a_unMemFlag governs both name and value. With HRLN_XML_MEM_REFERENCE both texts have to
    // outlive the attribute; with HRLN_XML_MEM_ADOPT both are given away.
    HRESULT32 (*AddAttribute)(HRLN_XML_NODE a_ndeNode, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrName,
                              HRLN_STRARG a_pmstrValue);                                                      // 10
    HRESULT32 (*DeleteAttribute)(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_pmstrName, HRLN_STRARG a_pmstrValue);  // 11
    HRESULT32 (*AddXMLSheetPI)(HRLN_XML_SHEET a_shtXMLSheet, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrPI);      // 12
    HRESULT32 (*DeleteXMLSheetPI)(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrPITarget);                  // 13
    // The node to move comes first and the destination last. Both have the same type, so swapped
    // arguments compile without a warning.
    HRESULT32 (*MoveNode)(HRLN_XML_NODE a_ndeNode, uint32_t a_unInsertionFlags, HRLN_XML_NODE a_ndeDestinationNode); // 14
    // Returns the handle itself and no status, so there is no error code to examine. GetRootNode
    // has the same form.
    HRLN_XML_SHEET (*GetNodeSheet)(HRLN_XML_NODE a_ndeNode);                                                   // 15
    // Returns a plain number and not a status. Test it against 0, not with the HRESULT macros;
    // IsReadOnly and IsFirstChild are alike.
    uint32_t (*IsModified)(HRLN_XML_SHEET a_shtXMLSheet);                                                      // 16
    HRESULT32 (*SetModified)(HRLN_XML_SHEET a_shtXMLSheet, uint32_t a_unValue);                                // 17
    uint32_t (*IsReadOnly)(HRLN_XML_SHEET a_shtXMLSheet);                                                      // 18
    HRESULT32 (*SetReadOnly)(HRLN_XML_SHEET a_shtXMLSheet, uint32_t a_unValue);                                // 19
    HRLN_XML_NODE (*GetRootNode)(HRLN_XML_SHEET a_shtXMLSheet);                                                // 20
    // Direction and kind filter work together: HRLN_XML_NAV_NEXT_SIBLING with
    // HRLN_XML_KIND_ELEMENT | HRLN_XML_KIND_CDATA, that is 8 and 3, asks for a following sibling
    // of either kind.
    HRESULT32 (*GetNode)(HRLN_XML_NODE a_ndeNode, uint32_t a_unNavigationFlags, uint32_t a_unKindMask,
                         HRLN_XML_NODE* a_pndeValue);                                                         // 21
    // Here the reference node stands before the flags, whereas MoveNode has the flags in between.
    // Check the order when one call is changed into the other.
    HRESULT32 (*CopyNode)(HRLN_XML_NODE a_ndeSrcNode, HRLN_XML_NODE a_ndeReference, uint32_t a_unInsertionFlags,
                          uint32_t a_unDeep, HRLN_XML_NODE* a_pndeCopy);                                      // 22
    HRESULT32 (*GetChildCount)(HRLN_XML_NODE a_ndeNode, uint32_t a_unKindMask, uint32_t* a_punChildCount);     // 23
    uint32_t (*IsFirstChild)(HRLN_XML_NODE a_ndeNode, uint32_t a_unKindMask);                                  // 24
    HRESULT32 (*GetTagName)(HRLN_XML_NODE a_ndeNode, MSTR* a_pmstrName);                                       // 25
    HRESULT32 (*TagnameNamespace)(HRLN_XML_NODE a_ndeNode, MSTR* a_pmstrPrefix);                               // 26
    HRESULT32 (*GetContent)(HRLN_XML_NODE a_ndeNode, MSTR* a_pmstrContent);                                    // 27
    HRESULT32 (*GetNamespaceUri)(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_strPrefix, MSTR* a_pmstrUri);          // 28
    HRESULT32 (*GetDTD)(HRLN_XML_SHEET a_shtSheet, MSTR* a_pmstrValue);                                        // 29
    HRESULT32 (*GetXMLSheetBOM)(HRLN_XML_SHEET a_shtXMLSheet, MSTR* a_pmstrValue);                             // 30
    HRESULT32 (*GetXMLSheetAttribute)(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrAttributeName,
                                      MSTR* a_pmstrValue);                                                    // 31
    // Has the same signature as the slot before it, so the compiler cannot notice if the two are
    // exchanged, neither in a call nor where the table is filled.
    HRESULT32 (*GetXMLSheetAttribute2)(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrAttributeName,
                                       MSTR* a_pmstrValue);                                                   // 32
    // a_unIndent accepts HRLN_XML_INDENT_KEEP here and in the two asynchronous variants, which
    // take it after the buffer and its length instead of before them.
    HRESULT32 (*GetXMLText)(HRLN_XML_SHEET a_shtXMLSheet, uint32_t a_unIndent, char* a_strXMLText,
                            uint32_t* a_punXMLTextLen);                                                       // 33
    // The callback returns a status and gets its cookie as an untyped pointer, so the caller and
    // its callback must agree on the type behind it.
    HRESULT32 (*GetXMLTextAsync)(HRLN_XML_SHEET a_shtXMLSheet, char* a_strXMLText, uint32_t* a_punXMLTextLen,
                                 uint32_t a_unIndent, HRLN_XML_PFN_GetXMLText a_cbfGetXMLText, void* a_pCookie); // 34
    HRESULT32 (*GetNodeTextAsync)(HRLN_XML_NODE a_ndeNode, char* a_strXMLText, uint32_t* a_punXMLTextLen,
                                  uint32_t a_unIndent, HRLN_XML_PFN_GetXMLText a_cbfGetXMLText, void* a_pCookie); // 35
    // The result is an unsigned 32-bit number, so neither a negative value nor a fraction can be
    // returned through it.
    HRESULT32 (*GetValueAsNumber)(HRLN_XML_NODE a_pNode, HRLN_STRARG a_strAttributeName, uint32_t* a_punValue); // 36
    HRESULT32 (*GetValueAsBool)(HRLN_XML_NODE a_pNode, HRLN_STRARG a_strAttributeName, uint32_t* a_punValue);  // 37
    HRESULT32 (*SetTagName)(HRLN_XML_NODE a_ndeNode, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrName);            // 38
    HRESULT32 (*SetContent)(HRLN_XML_NODE a_ndeNode, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrValue);           // 39
    HRESULT32 (*SetDTD)(HRLN_XML_SHEET a_shtSheet, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrValue);             // 40
    // Unlike the other setters for names and contents, this one and SetXMLSheetAttribute take no
    // memory flag, so the caller cannot choose how the text is stored.
    HRESULT32 (*SetXMLSheetBom)(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrValue);                        // 41
    HRESULT32 (*SetXMLSheetAttribute)(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrAttributeName,
                                      HRLN_STRARG a_pmstrValue);                                              // 42
    HRESULT32 (*QueryAttributeByName)(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_pmstrAttributeName,
                                      uint32_t a_unFullName, MSTR* a_pmstrValue);                             // 43
    HRESULT32 (*QueryAttributeByValue)(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_pmstrAttributeValue,
                                       MSTR* a_pmstrName);                                                    // 44
    // The navigation argument carries the direction and, if wanted, HRLN_XML_NAV_IGNORE_CASE in
    // one number.
    HRESULT32 (*FindNodeByTagname)(HRLN_XML_NODE a_ndeNode, uint32_t a_unNavigationFlags, HRLN_STRARG a_pmstrTagName,
                                   HRLN_XML_NODE* a_pndeValue);                                               // 45
    HRESULT32 (*FindNodeByAttribute)(HRLN_XML_NODE a_ndeNode, uint32_t a_unNavigationFlags,
                                     HRLN_STRARG a_pmstrAttributeName, HRLN_STRARG a_pmstrAttributeValue,
                                     HRLN_XML_NODE* a_pndeValue);                                             // 46
    // Starts a walk over the attributes: GetAttributeData reads the current one and
    // GetNextAttribute leads on from it. The handle is the whole state of the walk, and the table
    // has no call to release it.
    HRESULT32 (*GetFirstAttribute)(HRLN_XML_NODE a_ndeNode, HRLN_XML_ATTRIBUTE* a_phAttribute);               // 47
    HRESULT32 (*GetNextAttribute)(HRLN_XML_ATTRIBUTE a_hAttribute, HRLN_XML_ATTRIBUTE* a_phAttribute);        // 48
    HRESULT32 (*GetAttributeData)(HRLN_XML_ATTRIBUTE a_hCurrentAttribute, MSTR* a_pmstrName, MSTR* a_pmstrValue); // 49
    HRESULT32 (*EnterSheet)(HRLN_XML_SHEET a_shtXMLSheet);                                                     // 50
    HRESULT32 (*LeaveSheet)(HRLN_XML_SHEET a_shtXMLSheet);                                                     // 51
    // There is neither a length nor an output parameter. The text must therefore mark its own end
    // and be writable, and a result can only show in the caller's buffer.
    HRESULT32 (*GetRealContent)(char* a_strLine);                                                              // 52
    // The output is a pointer to an MSTR pointer, so the caller supplies only a pointer variable
    // and no MSTR of its own.
    HRESULT32 (*EscapeContent)(HRLN_STRARG a_pmstrContent, uint32_t a_unItem, uint32_t a_unDirection,
                               MSTR** a_ppmstrOutput);                                                        // 53
    // Takes the address of the context pointer, as SXQuitParser does, while SXGetNextFrag takes
    // the pointer itself. Keep one variable for the whole scan, so that a change made by the first
    // or last call is seen. The text comes without a length and must be terminated.
    HRESULT32 (*SXFeedParser)(HRLN_XML_SXContext** a_ppContext, const char* a_szXMLString);                   // 54
    HRESULT32 (*SXGetNextFrag)(HRLN_XML_SXContext* a_pContext, uint32_t* a_punKind, const char** a_pstrFragment,
                               uint32_t* a_punLength, uint32_t* a_punComplete);                               // 55
    HRESULT32 (*SXQuitParser)(HRLN_XML_SXContext** a_ppContext);                                               // 56
    // Hands out the context that the other W_ calls need. W_CtxtDelete ends its use, although its
    // slot lies in the middle of the group; slot order is not call order.
    HRESULT32 (*W_CtxtInit)(uintptr_t a_unOpenOption, const char* a_strFileName, uint32_t a_unNameLen,
                            HRLN_XML_W_Context** a_ppCtxt);                                                   // 57
    HRESULT32 (*W_WriteXmlDeclaration)(HRLN_XML_W_Context* a_pCtxt, uint32_t a_unKeepOpen);                    // 58
    HRESULT32 (*W_WriteXmlDeclarationEnd)(HRLN_XML_W_Context* a_pCtxt);                                        // 59
    HRESULT32 (*W_CtxtDelete)(HRLN_XML_W_Context** a_ppCtxt);                                                  // 60
    HRESULT32 (*W_WriteTagStart)(HRLN_XML_W_Context* a_pCtxt, uint32_t a_unKeepOpen, HRLN_STRARG a_pmstrTagName); // 61
    HRESULT32 (*W_WriteTagEnd)(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrTagName);                       // 62
    HRESULT32 (*W_WriteTagValue)(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrValue);                       // 63
    HRESULT32 (*W_WriteAttribute)(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrAttName, HRLN_STRARG a_pmstrValue); // 64
    HRESULT32 (*W_WriteComment)(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrComment);                      // 65
    // The predicate code evaluates its paths with the same argument order, passing 0 for
    // a_unMaxNodes. As there, start with an empty initialised result value and clean it up through
    // the object-model service afterwards. A variable callback gets the name with its leading $
    // and a length, so it must not rely on a terminator.
    HRESULT32 (*XPath)(HRLN_XML_NODE a_ndeStartNode, HRLN_STRARG a_pmstrExpression,
                       HRLN_XML_XPATH_VariableCallback a_pfnVariable, void* a_pCookie, uint32_t a_unMaxNodes,
                       HRLN_OMU_VALUE* a_valResult);                                                          // 66
    // No count is returned with the array. The array goes back through FreeXPathStringArray, which
    // takes the address of the same variable.
    HRESULT32 (*XPathString)(HRLN_XML_NODE a_ndeStartNode, const char* a_strExpression, uint32_t a_unLength,
                             char*** a_pastrValue);                                                           // 67
    HRESULT32 (*FreeXPathStringArray)(char*** a_ppstrArray);                                                   // 68
    HRESULT32 (*TestXPathPreparser)(const char* a_strExpression, uint32_t a_unLength, char* a_strOutbuffer,
                                    uint32_t a_unBufferSize);                                                 // 69
};

// The checks pin selected members to their slots. A member inserted after SaveXMLFile would move
// GetRootNode from 20 to 21 and be noticed there. Two members exchanged between pins, such as
// slots 31 and 32, are not noticed.
HRLN_SLOT_CHECK(HRLN_XML_IF, CreateSheet, 0);
HRLN_SLOT_CHECK(HRLN_XML_IF, SaveXMLFile, 3);
HRLN_SLOT_CHECK(HRLN_XML_IF, GetRootNode, 20);
HRLN_SLOT_CHECK(HRLN_XML_IF, GetChildCount, 23);
HRLN_SLOT_CHECK(HRLN_XML_IF, GetContent, 27);
HRLN_SLOT_CHECK(HRLN_XML_IF, GetXMLText, 33);
HRLN_SLOT_CHECK(HRLN_XML_IF, GetValueAsNumber, 36);
HRLN_SLOT_CHECK(HRLN_XML_IF, QueryAttributeByName, 43);
HRLN_SLOT_CHECK(HRLN_XML_IF, FindNodeByAttribute, 46);
HRLN_SLOT_CHECK(HRLN_XML_IF, EscapeContent, 53);
HRLN_SLOT_CHECK(HRLN_XML_IF, SXFeedParser, 54);
HRLN_SLOT_CHECK(HRLN_XML_IF, W_CtxtInit, 57);
HRLN_SLOT_CHECK(HRLN_XML_IF, W_WriteComment, 65);
HRLN_SLOT_CHECK(HRLN_XML_IF, XPath, 66);
// Pins the last member, so an insertion anywhere before it shows up here at the latest. When a
// slot is appended, this pin stays and a new one can follow it.
HRLN_SLOT_CHECK(HRLN_XML_IF, TestXPathPreparser, 69);

// Package initialisation run by the core: (service name, MCB, module handle, registry record).
HRESULT32 HRLN_XML_InitializeXMLService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
