// The template language package "HRSL2": its service table, its options and
// the operations that turn a page source into a compiled page. The compiled
// format is HRSL2Format.h, the compiler HRSL2Compiler.h.
//
// Built so far: the options (slot 19), the compile pipeline (slots 20 and 21),
// the precompiler at start. The runtime's slots (page contexts, functions,
// variable sources, running pages) answer "not implemented" (0xE6B20013).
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

// ---- the service ---------------------------------------------------------------------
struct HRLN_HRSL2_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRLN_PFN_UNTYPED CreateRuntimeCtx;      // 0  the runtime's slots: not built yet
    HRLN_PFN_UNTYPED FreeRuntimeCtx;        // 1
    HRLN_PFN_UNTYPED InheritRuntimeCtx;     // 2
    HRLN_PFN_UNTYPED AddFunction;           // 3
    HRLN_PFN_UNTYPED AddVarSource;          // 4
    HRLN_PFN_UNTYPED RenameVarSource;       // 5
    HRLN_PFN_UNTYPED Finalize;              // 6
    HRLN_PFN_UNTYPED RunContinue;           // 7
    HRLN_PFN_UNTYPED RunCmplStrm;           // 8
    HRLN_PFN_UNTYPED ProcessXMLTemplate;    // 9
    HRLN_PFN_UNTYPED IL_Error;              // 10
    HRLN_PFN_UNTYPED GetECB;                // 11
    HRLN_PFN_UNTYPED GetUserContext;        // 12
    HRLN_PFN_UNTYPED SetUserContext;        // 13
    HRLN_PFN_UNTYPED GetCurrentLineLen;     // 14
    HRLN_PFN_UNTYPED WriteStream;           // 15
    HRLN_PFN_UNTYPED CallFunction;          // 16
    HRLN_PFN_UNTYPED RunSrcStrm;            // 17
    HRLN_PFN_UNTYPED RunScriptlet;          // 18
    decltype(&HRLN_HRSL2_GetConfigOption) GetConfigOption;              // 19
    decltype(&HRLN_HRSL2_PAGE_CompileFile) CompileFile;                 // 20
    decltype(&HRLN_HRSL2_STRM_SrcStrm2CmplStrm) SrcStrm2CmplStrm;       // 21
};
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, AddFunction, 3);
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, GetConfigOption, 19);
HRLN_SLOT_CHECK(HRLN_HRSL2_IF, SrcStrm2CmplStrm, 21);

// Package initialiser of the static list ("HRSL2").
HRESULT32 HRLN_HRSL2_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
