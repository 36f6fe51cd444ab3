// XML templates: the template table, the runtime context of one run, and the
// operations the template files of the package share.
//
// Compiled template file: one persisted stream holding the compiled page of
// all sections (HRSL2Format.h), then u32 template count (at most 100) and per
// template {u32 INDEX, u32 name length (at most 99), name, 5 x u32 section
// positions (BEFORE, HEAD, LINE, FOOT, AFTER): byte offsets of the section's
// first fragment record, 0xFFFFFFFF for none}.
#pragma once

#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

struct HRLN_XML_PT_internalSheet;
struct HRLN_XML_PT_internalNode;

enum : uint32_t {
    HRLN_HRSL2_MAX_TEMPLATES = 100,       // entries; one compilation takes 99
    HRLN_HRSL2_TEMPLATE_NAME = 100,       // name buffer; names hold at most 99 characters
    HRLN_HRSL2_TEMPLATE_LEVELS = 10,      // element levels with their own ArrayIndex
    HRLN_HRSL2_TEMPLATE_PREFIX = 512,     // the run's "A&B&" prefix
    HRLN_HRSL2_NO_SECTION = 0xFFFFFFFFu,
};

// Sections, in file order; also the walk's states.
enum : uint32_t {
    HRLN_HRSL2_TEMPL_BEFORE = 0,
    HRLN_HRSL2_TEMPL_HEAD = 1,
    HRLN_HRSL2_TEMPL_LINE = 2,
    HRLN_HRSL2_TEMPL_FOOT = 3,
    HRLN_HRSL2_TEMPL_AFTER = 4,
    HRLN_HRSL2_TEMPL_SECTIONS = 5,
};

// Flag bits of a run.
enum : uint8_t {
    HRLN_HRSL2_TEMPL_OWNS_DATA = 0x01,
    HRLN_HRSL2_TEMPL_RESULT_MODE = 0x02,
    HRLN_HRSL2_TEMPL_IN_SECTION = 0x04,
};

struct HRLN_HRSL2_TEMPL_ENTRY {
    char strName[HRLN_HRSL2_TEMPLATE_NAME];
    uint32_t unIndex;
    uint32_t aunPosition[HRLN_HRSL2_TEMPL_SECTIONS];
};

struct HRLN_HRSL2_TEMPL_TABLE {
    HRLN_XML_PT_internalNode* ndeCursor;
    char strPrefix[HRLN_HRSL2_TEMPLATE_NAME];
    uint32_t unMaxIndex;
    HRLN_HRSL2_TEMPL_ENTRY aEntries[HRLN_HRSL2_MAX_TEMPLATES];
};

struct HRLN_HRSL2_TEMPL_CTX {
    HRLN_XML_PT_internalSheet* shtData;
    HRLN_HRSL2_TEMPL_TABLE table;
    char strRunPrefix[HRLN_HRSL2_TEMPLATE_PREFIX];
    HRLN_HRSL2_RT_CTX* pCtxPageRuntime;
    uint32_t ArrayIndex[HRLN_HRSL2_TEMPLATE_LEVELS];
    uint32_t NodeIndex;
    uint32_t NodeLevel;
    HRLN_XML_PT_internalNode* ndeCurrent;
    HRLN_XML_PT_internalNode* ndeVariable;  // what variables refer to while a section runs
    uint32_t unState;
    uint32_t unPass;
    char* strDataFileName;
    char* strTemplateFileName;
    uint8_t byFlags;
};

// A zeroed context with its page runtime context (a child of a_pParent, or a
// new one for the request); every section position empty.
HRESULT32 HRLN_HRSL2_TEMPL_NewContext(HRLN_HRSL2_RT_CTX* a_pParent, ECB* a_pECB, HRLN_HRSL2_TEMPL_CTX** a_ppCtx);
HRESULT32 HRLN_HRSL2_TEMPL_CleanupCtxTemplateRuntime(HRLN_HRSL2_TEMPL_CTX** a_ppCtxTemplRuntime);
// The walk's start on the data document's root.
void HRLN_HRSL2_TEMPL_PrepareWalk(HRLN_HRSL2_TEMPL_CTX* a_pCtx);
HRESULT32 HRLN_HRSL2_TEMPL_Run(HRLN_HRSL2_TEMPL_CTX* a_pCtx);
HRESULT32 HRLN_HRSL2_TEMPL_FinalizeRuntime(HRLN_HRSL2_TEMPL_CTX** a_ppProcessData, HRESULT32 a_unStatus, HRLN_OMU_VALUE* a_pResult);

// Files and compilation (HRSL2TemplFile.cpp).
HRESULT32 HRLN_HRSL2_TEMPL_Compile(HRLN_HRSL2_TEMPL_TABLE* a_pTable, HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, uint32_t* a_punCount);
HRESULT32 HRLN_HRSL2_TEMPL_FinalizeCompiler(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCompileCtx, HRLN_HRSL2_TEMPL_CTX* a_pCtx);
// Compiles the templates of a document from its root's first child element.
HRESULT32 HRLN_HRSL2_TEMPL_CompileDocument(HRLN_XML_PT_internalSheet* a_shtTemplate, HRLN_HRSL2_TEMPL_CTX* a_pCtx);
HRESULT32 HRLN_HRSL2_TEMPL_StoreCompiledTemplate(HRLN_STRARG a_mstrPathToFile, HRLN_HRSL2_TEMPL_CTX* a_pCtxTemplateRuntime);
// As StoreCompiledTemplate; compiled from a_pSource, stored only when it holds
// what the source holds (HRLN_HRSL2_WriteFileReplacing).
HRESULT32 HRLN_HRSL2_TEMPL_StoreCompiledOf(HRLN_STRARG a_mstrPathToFile, HRLN_HRSL2_TEMPL_CTX* a_pCtxTemplateRuntime,
                                           const HRLN_HRSL2_SOURCE* a_pSource);
HRESULT32 HRLN_HRSL2_TEMPL_GetXMLData(HRLN_HRSL2_TEMPL_CTX* a_pCtx, const char* a_strData, const char* a_strTemplate);
// The template table of a compiled template file from the stream position,
// checked against the page's fragment stream.
HRESULT32 HRLN_HRSL2_TEMPL_ReadTable(STRM* a_pStream, HRLN_HRSL2_TEMPL_CTX* a_pCtx);
