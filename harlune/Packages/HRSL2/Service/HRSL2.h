// The template language package "HRSL2": its service table, its options, the
// operations that turn a page source into a compiled page and those that run
// pages: page runtime contexts, the function registry, variable sources and
// XML templates. The compiled format is HRSL2Format.h, the compiler
// HRSL2Compiler.h, the runtime's own records HRSL2Runtime.h.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Format.h"

// ---- options (section CONFIGURATION_DATA/HRSL2 of WebCfg.xml) ---------------------------
enum : uint32_t {
    HRLN_HRSL_PREC_MAX_INC_EXCL_PATHS = 10,
    HRLN_HRSL2_PATH_SIZE = 512,  // joined paths; a longer one is refused
};

// Message severities, and the log levels that let them through (a message of
// severity s is written when the configured level is at most s).
enum : uint32_t {
    HRLN_HRSL2_SEV_ILLEGAL = 0,
    HRLN_HRSL2_SEV_COMPILE = 1,  // the assembler listing
    HRLN_HRSL2_SEV_INFO = 2,
    HRLN_HRSL2_SEV_WARNING = 3,
    HRLN_HRSL2_SEV_ERROR = 4,
    HRLN_HRSL2_SEV_FATAL = 5,
    HRLN_HRSL2_LEVEL_SILENT = 6,
};

// File types of page sources.
enum : uint32_t {
    HRLN_HRSL2_FILETYPE_UNKNOWN = 0,
    HRLN_HRSL2_FILETYPE_HTML = 1,
    HRLN_HRSL2_FILETYPE_JS = 2,
    HRLN_HRSL2_FILETYPE_CSS = 3,
    HRLN_HRSL2_FILETYPE_XML = 4,
};

struct HRLN_HRSL2_RT_CTX;
struct HRLN_OMU_VALUE;
// An external function: (context, the flags word of its registration, the name
// it was called by, argument count, arguments (null for none), result). The
// arguments belong to the caller; the result starts empty.
using HRLN_HRSL2_PFN_FUNCTION = HRESULT32 (*)(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t a_unFlags, const MSTR* a_pmstrName,
                                              int32_t a_nArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult);

// A record of a function registry: the name views the registrant's text.
struct HRLN_HRSL2_FUNCTION {
    MSTR mstrName;
    HRLN_HRSL2_PFN_FUNCTION pfnFunction;
    uint32_t unFlags;
};
enum : uint32_t {
    HRLN_HRSL2_MAX_GLOBAL_FUNCTIONS = 60,   // a registration must leave one record free
    HRLN_HRSL2_MAX_CONTEXT_FUNCTIONS = 10,
    HRLN_HRSL2_DEFAULT_INSTRUCTION_BUDGET = 5000000,
};

// The option block, reset to its defaults at every load. Strings are owned
// String-service strings (null: not configured).
struct HRLN_HRSL2_CONFIG {
    uint32_t unIncludePaths;
    MSTR* apmstrIncludePath[HRLN_HRSL_PREC_MAX_INC_EXCL_PATHS];
    uint32_t unExcludePaths;
    MSTR* apmstrExcludePath[HRLN_HRSL_PREC_MAX_INC_EXCL_PATHS];
    uint32_t unDoPrecompile;    // default 1
    uint32_t unDoTranslate;     // default 0; stored only
    uint32_t unDoPatchVersion;  // default 1
    MSTR* pmstrFromVersion;
    MSTR* pmstrToVersion;
    MSTR* pmstrTranslateConfigPath;  // stored only
    MSTR* pmstrCompileExtension;     // null: ".cms"
    MSTR* pmstrShrinkExtension;      // null: ".shk"
    MSTR* pmstrTranslateLog;         // stored only
    MSTR* pmstrLogFilePathName;      // the precompiler's log file
    uint32_t unCompileLogLevel;      // default 1
    uint32_t unRuntimeLogLevel;      // default 1
    MSTR* pmstrExtensions;           // URL pattern of the page application
    MSTR* pmstrCompileExtensions;    // "|.html|...": sources to compile
    MSTR* apmstrFileType[4];         // HTML, JS, CSS, XML extension lists
    MSTR mstrWebsitePrefix;          // view of the server's prefix (empty: none)
    // Instructions a page may run before its task gets control back (0: no
    // limit): a script that loops ends with a run-time message instead of
    // blocking the server's only task.
    uint32_t unInstructionBudget;
    uint32_t unFunctions;            // the global function registry
    HRLN_HRSL2_FUNCTION astExternalFunctions[HRLN_HRSL2_MAX_GLOBAL_FUNCTIONS];
    STRM strmPrecompilerLog;
    char achLogLine[HRLN_HRSL2_PATH_SIZE];
};
extern HRLN_HRSL2_CONFIG HRLN_HRSL2_g_Config;

// Resets the block, then reads the section of that name (null: "HRSL2").
HRESULT32 HRLN_HRSL2_LoadConfig(HRLN_STRARG a_strSectionName);
// Reads the GLOBAL and PRE-COMPILER elements of a section node.
struct HRLN_XML_PT_internalNode;
HRESULT32 HRLN_HRSL2_LoadConfigSection(HRLN_XML_PT_internalNode* a_ndeSection);
// The defaults, without reading anything.
void HRLN_HRSL2_ResetConfig();
// Applies one option (name without regard to case).
HRESULT32 HRLN_HRSL2_ParseOption(HRLN_STRARG a_strName, HRLN_STRARG a_strValue);
// Whether a text names a log level (Compiler, Info, Warning, Error, Fatal or
// Silent, without regard to case); the options take any other as Silent.
bool HRLN_HRSL2_IsLevelName(HRLN_STRARG a_strValue);
// One option by name, slot 19. Always answers 0x00000013; an unknown name is
// logged and leaves *a_puValue as it was. What *a_puValue gets:
//   IncludePath, ExcludePath        the address of the 10-entry MSTR* list
//   DoPrecompile, DoTranslate,      the address of the flag word when it is set, else 0
//   DoPatchVersion
//   DoShrinkHTML                    0 (not supported, logged)
//   CompileLogLevel, RuntimeLogLevel the level number
//   CompileExtension, ShrinkExtension the address of the NUL-terminated text
//   every other option              the MSTR* (0 when not configured)
HRESULT32 HRLN_HRSL2_GetConfigOption(HRLN_STRARG a_strName, uintptr_t* a_puValue);
// The type (1 HTML .. 4 XML) of the first file-type list the path matches; left
// as it was without a match. *a_pbCompile (optional): 1 when the path matches
// CompileExtensions.
HRESULT32 HRLN_HRSL2_GetFileType(const char* a_strPath, uint32_t* a_punFileType, uint32_t* a_pbCompile);
void HRLN_HRSL2_FreeConfig();
// ".cms" unless configured otherwise.
const char* HRLN_HRSL2_CompileExtension();
// Whether a message of that severity passes the configured compile log level.
bool HRLN_HRSL2_CompileLevelPasses(uint32_t a_unSeverity);

// ---- compiling files ------------------------------------------------------------------
// Compiles a source stream (from its position) into a compiled file in
// a_strmOutput; compiler messages (with CompileLogLevel 1 the whole listing)
// go to a_strmMessages when given. Slot 21.
HRESULT32 HRLN_HRSL2_STRM_SrcStrm2CmplStrm(STRM* a_pSource, uint32_t a_unFileType, uint32_t a_unPageOption, STRM* a_strmOutput,
                                           STRM* a_strmMessages);
// Compiles a page file into its compiled file (path plus CompileExtension)
// unless that is current; a_bFramed compiles only the text between the include
// guards. Without a message stream the messages go to "<path>.log". Slot 20.
HRESULT32 HRLN_HRSL2_PAGE_CompileFile(HRLN_STRARG a_strPath, uint32_t a_bFramed, STRM* a_strmMessages);

// ---- precompiler ----------------------------------------------------------------------
// At start when DoPrecompile is set: compiles what changed below the include
// paths and writes the log to LogFilePathName.
HRESULT32 HRLN_HRSL2_PREC_DoPrecompilation();
// One run; the log goes into a_strmOutput when given, else to LogFilePathName.
HRESULT32 HRLN_HRSL2_PREC_Run(STRM* a_strmOutput);

// ---- the runtime's face ------------------------------------------------------------------
struct ECB;

// A variable request handed to a variable source: four counted strings, each
// the bare marker when not given. A value asks to write it.
struct HRLN_HRSL2_VAR_DATA {
    MSTR mstrName;
    MSTR mstrSource;
    MSTR mstrFormat;
    MSTR mstrValue;
};

// A variable source: (context, its cookie, request, result value made empty).
using HRLN_HRSL2_PFN_VARSOURCE = HRESULT32 (*)(HRLN_HRSL2_RT_CTX* a_pCtx, void* a_pvCookie, HRLN_HRSL2_VAR_DATA* a_pVarData,
                                               HRLN_OMU_VALUE* a_pResult);
// Output and finish callbacks of a context: (cookie, context, status, request,
// text); the finish callback gets the whole output, or null after an error.
using HRLN_HRSL2_PFN_OUTPUT = HRESULT32 (*)(void* a_pvCookie, HRLN_HRSL2_RT_CTX* a_pCtx, HRESULT32 a_unStatus, ECB* a_pECB,
                                            const MSTR* a_pmstrText);

// Data and template kinds of ProcessXMLTemplate.
enum : uint32_t {
    HRLN_HRSL2_XML_HANDLE = 1,  // an XML document of the caller
    HRLN_HRSL2_XML_TEXT = 2,    // XML text (first character "<") or a file path
    HRLN_HRSL2_XML_TABLE = 3,   // a template table (templates only)
};

// ---- the service ---------------------------------------------------------------------
HRESULT32 HRLN_HRSL2_PAGE_CreateRuntimeCtx(ECB* a_pECB, HRLN_HRSL2_PFN_OUTPUT a_fcOutput, HRLN_HRSL2_PFN_OUTPUT a_fcScriptfinished,
                                           void* a_pvCookie, HRLN_HRSL2_RT_CTX** a_phRuntimeCtx);
HRESULT32 HRLN_HRSL2_PAGE_FreeRuntimeCtx(HRLN_HRSL2_RT_CTX* a_pRuntimeCtx);
HRESULT32 HRLN_HRSL2_PAGE_InheritRuntimeCtx(HRLN_HRSL2_RT_CTX* a_pParent, HRLN_HRSL2_RT_CTX** a_phInheritedRuntimeCtx);
// With no context the global registry (60 records, 59 usable), else the
// context's (10, 9 usable). The name's text must outlive the registration.
HRESULT32 HRLN_HRSL2_FNC_AddFunction(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_STRARG a_strName, HRLN_HRSL2_PFN_FUNCTION a_pfnFunction,
                                     uint32_t a_unFlags);
HRESULT32 HRLN_HRSL2_VARS_AddVarSource(uintptr_t a_unIgnored, HRLN_STRARG a_mstrVarsource, HRLN_HRSL2_PFN_VARSOURCE a_pFunctionCB,
                                       void* a_pvCookie);
HRESULT32 HRLN_HRSL2_VARS_RenameVarSource(HRLN_STRARG a_strOldName, HRLN_STRARG a_strNewName);
// A delivered text escaped with the "URL" escaper into a text value.
HRESULT32 HRLN_HRSL2_VARS_Finalize(const char* a_strText, uint32_t a_unLength, HRLN_OMU_VALUE* a_pResult);
// Continues a paused page: a_pValue becomes the result of the call that paused.
HRESULT32 HRLN_HRSL2_PAGE_RunContinue(void* a_pvCookie, HRESULT32 a_unStatus, HRLN_OMU_VALUE* a_pValue);
HRESULT32 HRLN_HRSL2_PAGE_RunCmplStrm(HRLN_HRSL2_RT_CTX* a_pCtx, STRM* a_pstrmCompiled);
// Data and template by kind (HRLN_HRSL2_XML_*): a document handle, a text
// (NUL-terminated), or a template table; with a path the compiled template is
// stored there; with a result the templates run and it gets the text.
HRESULT32 HRLN_HRSL2_TEMPL_ProcessXMLTemplate(ECB* a_pECB, const void* a_pvData, uint32_t a_unDataType, const void* a_pvTemplate,
                                              uint32_t a_unTemplateType, HRLN_STRARG a_strCompiledPath, HRLN_OMU_VALUE* a_pResult);
// A run-time message into the page: severity 2 INFO, 3 WARNING, 4 ERROR.
HRESULT32 HRLN_HRSL2_IL_Error(HRLN_HRSL2_RT_CTX* a_hHRSLContext, uint32_t a_unSeverity, const char* a_strMethodName,
                              const char* a_strFormat, ...) __attribute__((format(printf, 4, 5)));
HRESULT32 HRLN_HRSL2_GetECB(HRLN_HRSL2_RT_CTX* a_hHRSLContext, ECB** a_ppECB);
HRESULT32 HRLN_HRSL2_GetUserContext(HRLN_HRSL2_RT_CTX* a_hHRSLContext, uintptr_t* a_phUserContext);
HRESULT32 HRLN_HRSL2_SetUserContext(HRLN_HRSL2_RT_CTX* a_hHRSLContext, uintptr_t a_hUserContext);
HRESULT32 HRLN_HRSL2_GetCurrentLineLen(HRLN_HRSL2_RT_CTX* a_hHRSLContext, uint32_t* a_punCurrentLineLen);
HRESULT32 HRLN_HRSL2_WriteStream(HRLN_HRSL2_RT_CTX* a_hHRSLContext, STRM* a_pOutStream);
// A function of the global registry called from C (the context's own are not searched).
HRESULT32 HRLN_HRSL2_FNC_CallFunction(HRLN_HRSL2_RT_CTX* a_hHRSLContext, HRLN_STRARG a_strName, int32_t a_nArgc,
                                      HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult);
HRESULT32 HRLN_HRSL2_PAGE_RunSrcStrm(STRM* a_pSource, ECB* a_pECB, HRLN_HRSL2_RT_CTX* a_pCallingCtx,
                                     HRLN_HRSL2_PFN_OUTPUT a_fcScriptfinished, void* a_pvCookie, STRM* a_strmMessages);
// Resolver of PROCESS and DEFAULT variables of a scriptlet, asked first: (context,
// its argument, request, result).
using HRLN_HRSL2_PFN_SCRIPTLET_VAR = HRLN_HRSL2_PFN_VARSOURCE;
// Runs a script text; its output is appended to a_pOutput (unchanged when it fails).
HRESULT32 HRLN_HRSL2_PAGE_RunScriptlet(ECB* a_pECB, STRM* a_pSource, STRM* a_pOutput, HRLN_HRSL2_PFN_SCRIPTLET_VAR a_pfnVariable,
                                       void* a_pvVariableArg);

struct HRLN_HRSL2_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_HRSL2_PAGE_CreateRuntimeCtx) CreateRuntimeCtx;       // 0
    decltype(&HRLN_HRSL2_PAGE_FreeRuntimeCtx) FreeRuntimeCtx;           // 1
    decltype(&HRLN_HRSL2_PAGE_InheritRuntimeCtx) InheritRuntimeCtx;     // 2
    decltype(&HRLN_HRSL2_FNC_AddFunction) AddFunction;                  // 3
    decltype(&HRLN_HRSL2_VARS_AddVarSource) AddVarSource;               // 4
    decltype(&HRLN_HRSL2_VARS_RenameVarSource) RenameVarSource;         // 5
    decltype(&HRLN_HRSL2_VARS_Finalize) Finalize;                       // 6
    decltype(&HRLN_HRSL2_PAGE_RunContinue) RunContinue;                 // 7
    decltype(&HRLN_HRSL2_PAGE_RunCmplStrm) RunCmplStrm;                 // 8
    decltype(&HRLN_HRSL2_TEMPL_ProcessXMLTemplate) ProcessXMLTemplate;  // 9
    decltype(&HRLN_HRSL2_IL_Error) IL_Error;                            // 10
    decltype(&HRLN_HRSL2_GetECB) GetECB;                                // 11
    decltype(&HRLN_HRSL2_GetUserContext) GetUserContext;                // 12
    decltype(&HRLN_HRSL2_SetUserContext) SetUserContext;                // 13
    decltype(&HRLN_HRSL2_GetCurrentLineLen) GetCurrentLineLen;          // 14
    decltype(&HRLN_HRSL2_WriteStream) WriteStream;                      // 15
    decltype(&HRLN_HRSL2_FNC_CallFunction) CallFunction;                // 16
    decltype(&HRLN_HRSL2_PAGE_RunSrcStrm) RunSrcStrm;                   // 17
    decltype(&HRLN_HRSL2_PAGE_RunScriptlet) RunScriptlet;               // 18
    decltype(&HRLN_HRSL2_GetConfigOption) GetConfigOption;              // 19
    decltype(&HRLN_HRSL2_PAGE_CompileFile) CompileFile;                 // 20
    decltype(&HRLN_HRSL2_STRM_SrcStrm2CmplStrm) SrcStrm2CmplStrm;       // 21
};
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, CreateRuntimeCtx, 0);
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, AddFunction, 3);
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, AddVarSource, 4);
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, IL_Error, 10);
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, GetECB, 11);
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, WriteStream, 15);
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, RunScriptlet, 18);
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, GetConfigOption, 19);
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, SrcStrm2CmplStrm, 21);

// Package initialiser of the static list ("HRSL2").
HRESULT32 HRLN_HRSL2_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
