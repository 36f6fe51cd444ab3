// What the template compiler writes and the template runtime reads: the
// 12-byte instruction, its commands and condition bits, the constants of the
// data segment, symbol addresses, the fragment records, the compiled page in
// memory and the compiled file (".cms") that stores one page. Every number is
// little-endian; no pointer is ever written.
//
// Compiled file, after the persisted-stream head (order u8, capacity u32,
// length u32, position u32, flags u8):
//
//   u16 magic 0x00C3, u16 major 8, u16 minor 2, u16 fix 5, u32 flags 0x0B
//   u8  8   data segment   as embedded stream (order, capacity, length, position, flags, bytes)
//   u8  6   code segment   as embedded stream (instructions of 12 bytes)
//   u16 40, u16 function count, per function {u16 slot 20..39, u16 length, name}
//   u16 entries of the page's global symbol table
//   u16 1000, per source line {u16 length, text}
//   fragment stream as embedded stream, read position 0
//
// Data segment: records {u32 size, bytes}; a constant's address is the offset
// of its size word. Numbers are 8-byte doubles; strings carry no NUL.
// Fragment stream: records {u32 type, u32 length, bytes}; type = scope | kind.
// A SCRIPT_CALL record carries no bytes: its length word is the code address
// (instruction index) where its script starts.
#pragma once

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/HarluneCore/Stream.h"

struct HRLN_OMU_VALUE;
struct HRLN_FILESYS_FILE;
struct HRLN_FILESYS_IF;

// Result codes of the template packages (module 0x13).
constexpr HRESULT32 HRSL_OK = HRLN_RESULT(ST_OK, MODULE_HRSL);
constexpr HRESULT32 HRSL_NOTHING = HRLN_RESULT(ST_IGNORED, MODULE_HRSL);
constexpr HRESULT32 HRSL_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_HRSL);
constexpr HRESULT32 HRSL_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_HRSL);
constexpr HRESULT32 HRSL_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_HRSL);
constexpr HRESULT32 HRSL_SYNTAX = HRLN_RESULT(ST_MALFORMED, MODULE_HRSL);
constexpr HRESULT32 HRSL_BAD_STATE = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HRSL);
constexpr HRESULT32 HRSL_TOO_SMALL = HRLN_RESULT(ST_TOO_SMALL, MODULE_HRSL);
constexpr HRESULT32 HRSL_FAILED = HRLN_RESULT(ST_FAILED, MODULE_HRSL);
constexpr HRESULT32 HRSL_BAD_VERSION = HRLN_RESULT(ST_BAD_VERSION, MODULE_HRSL);
constexpr HRESULT32 HRSL_BAD_SEGMENT = HRLN_RESULT(ST_BAD_SEGMENT, MODULE_HRSL);
constexpr HRESULT32 HRSL_PATH_TOO_LONG = HRLN_RESULT(ST_PATH_TOO_LONG, MODULE_HRSL);
constexpr HRESULT32 HRSL_NOT_BUILT = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_HRSL);
// The code a too deeply nested script has always been refused with.
constexpr HRESULT32 HRSL_TOO_DEEP = HRLN_RESULT(ST_WRITE_FAILED, MODULE_HRSL);

// ---- instructions -------------------------------------------------------------------
enum : uint8_t {  // commands
    HRLN_HRSL2_CMD_ILLEGAL = 0,        // never emitted; ends the run
    HRLN_HRSL2_CMD_RESERVE = 1,        // start of a scope that has no symbols (yet)
    HRLN_HRSL2_CMD_GETVALUE = 2,       // operand: symbol address; pushes a copy
    HRLN_HRSL2_CMD_CALC = 3,           // arg16: operator token; operand 1: flags only
    HRLN_HRSL2_CMD_STOREVALUE = 4,     // operand: symbol address; pops into it
    HRLN_HRSL2_CMD_PREFIX = 5,         // arg16: +1 or 0xFFFF; operand: symbol address
    HRLN_HRSL2_CMD_POSTFIX = 6,        // as PREFIX, behind the GETVALUE
    HRLN_HRSL2_CMD_PUSH_LITERAL = 7,   // arg16: literal kind; operand: constant address
    HRLN_HRSL2_CMD_UNARY_NOT = 8,      // arg16: 1 "!", 0 "~" (both logical)
    HRLN_HRSL2_CMD_CALL_FUNCTION = 9,  // arg16: slot 20..39 (operand: argument count) or 0xFFFF (operand: symbol address)
    HRLN_HRSL2_CMD_NEW_SYMTAB = 10,    // arg16: entry count; operand: table id
    HRLN_HRSL2_CMD_DEL_SYMTAB = 11,    // arg16: entry count; operand: table id
    HRLN_HRSL2_CMD_JUMP = 12,          // operand: instruction index
    HRLN_HRSL2_CMD_OBJECT_CREATE = 13, // operand: argument count
    HRLN_HRSL2_CMD_CALL_METHOD = 14,   // arg16: low half of the object's address; operand: argument count
    HRLN_HRSL2_CMD_PUSH_CONSTANT = 15, // operand: a 32-bit integer
    HRLN_HRSL2_CMD_DOUBLE_STACK = 16,
    HRLN_HRSL2_CMD_END = 17,           // end of a script fragment's code
    HRLN_HRSL2_CMD_RETURN = 18,        // pops the return address
    HRLN_HRSL2_CMD_POPSTACK = 19,      // arg16: parameter count
    HRLN_HRSL2_CMD_NN1 = 20,           // never emitted; unknown command
    HRLN_HRSL2_CMD_COUNT = 21,
};

// Condition byte: every bit set in it must be set in the interpreter's flags.
enum : uint8_t {
    HRLN_HRSL2_COND_NST = 0x01,  // first instruction of a statement: clears stack and flags
    HRLN_HRSL2_COND_EQU = 0x02,
    HRLN_HRSL2_COND_NEQ = 0x04,
    HRLN_HRSL2_COND_ZER = 0x08,
    HRLN_HRSL2_COND_NZE = 0x10,
};

// arg16 of PUSH_LITERAL.
enum : uint16_t {
    HRLN_HRSL2_LITERAL_STRING = 100,
    HRLN_HRSL2_LITERAL_NUMBER = 110,
    HRLN_HRSL2_LITERAL_UNDEFINED = 120,
};

// arg16 of CALL_FUNCTION for a script function, and of PREFIX/POSTFIX for -1.
constexpr uint16_t HRLN_HRSL2_SCRIPT_FUNCTION = 0xFFFF;
constexpr uint16_t HRLN_HRSL2_DECREMENT = 0xFFFF;

// The instruction as it lies in the code segment: 12 bytes, no padding.
struct HRLN_HRSL2_INSTRUCTION {
    uint8_t byCmd;
    uint8_t byCond;
    uint16_t wArg16;
    uint32_t unOperand;
    uint32_t unSrcLine;
};
static_assert(sizeof(HRLN_HRSL2_INSTRUCTION) == 12, "the instruction is 12 bytes");
constexpr uint32_t HRLN_HRSL2_INSTRUCTION_SIZE = 12;

// Symbol address: table id in the high half, entry 0..49 in the low half.
constexpr uint32_t HRLN_HRSL2_SymbolAddress(uint16_t a_wTableId, uint16_t a_wEntry)
{
    return (static_cast<uint32_t>(a_wTableId) << 16) | a_wEntry;
}

// ---- fragments ---------------------------------------------------------------------
enum : uint32_t {  // fragment kinds (HRLN_HRSL2_FRAGTYPE)
    HRLN_HRSL2_FRAGTYPE_NONE = 0,
    HRLN_HRSL2_FRAGTYPE_TEXT = 1,             // literal text
    HRLN_HRSL2_FRAGTYPE_REFERENCE = 2,        // compilation only
    HRLN_HRSL2_FRAGTYPE_FASTCALL = 3,         // compilation only
    HRLN_HRSL2_FRAGTYPE_SCRIPT = 4,           // compilation only
    HRLN_HRSL2_FRAGTYPE_JS_SCRIPT = 5,        // compilation only
    HRLN_HRSL2_FRAGTYPE_COMPILED_SCRIPT = 6,  // code-segment tag of the file
    HRLN_HRSL2_FRAGTYPE_SCRIPT_CALL = 7,      // run code from the address in the length word
    HRLN_HRSL2_FRAGTYPE_DSEG = 8,             // data-segment tag of the file
    HRLN_HRSL2_FRAGTYPE_INCLUDE = 9,          // compilation only
    HRLN_HRSL2_FRAGTYPE_END = 10,             // end of the page
    HRLN_HRSL2_FRAGTYPE_COUNT = 11,

    HRLN_HRSL2_FRAG_KIND_MASK = 0x00FF,
    HRLN_HRSL2_FRAG_SCOPE_MASK = 0xFF00,
    HRLN_HRSL2_FRAG_SCOPE_ALWAYS = 0x0000,
    HRLN_HRSL2_FRAG_SCOPE_FILTER_FRAMED = 0x0100,  // outside the include guards: skipped when framed
};

// ---- limits ------------------------------------------------------------------------
enum : uint32_t {
    HRLN_HRSL2_MAX_FUNCTIONS = 40,          // function-name slots
    HRLN_HRSL2_FIRST_NAMED_FUNCTION = 20,   // slots the compiler fills: 20..39
    HRLN_HRSL2_MAX_SOURCE_LINES = 1000,
    HRLN_HRSL2_MAX_FRAGMENTS = 999,
    HRLN_HRSL2_MAX_FRAGMENT_LENGTH = 0x100000,  // one record's bytes
    HRLN_HRSL2_MAX_TEXT_PIECE = 16384,      // literal text taken at once by the fragmenter
    HRLN_HRSL2_MAX_SYMBOLS = 50,            // entries of one symbol table
    HRLN_HRSL2_MAX_LABELS = 1000,
    HRLN_HRSL2_MAX_COMPILER_STACK = 20,     // nesting of statement lists, expressions and calls
    HRLN_HRSL2_MAX_ARGUMENTS = 10,
    HRLN_HRSL2_MAX_LITERAL = 4096,
};

// ---- version -----------------------------------------------------------------------
enum : uint32_t {
    HRLN_HRSL2_VERSION_ENDIANESS = 0x01,        // 1: little-endian
    HRLN_HRSL2_VERSION_NUMBER_SIZE = 0x02,      // 1: numbers are 8-byte doubles
    HRLN_HRSL2_VERSION_CSCRIPT_CALL = 0x04,     // feature 'CScriptCall', never set here
    HRLN_HRSL2_VERSION_SRC_LEVEL_DEBUG = 0x08,  // source-line table present
};

struct HRLN_HRSL2_VERSION {
    uint16_t wMagic;
    uint16_t wMajor;
    uint16_t wMinor;
    uint16_t wFix;
    uint32_t uFlags;
};

// The version this runtime writes and loads: {0x00C3, 8, 2, 5, 0x0B}.
extern HRLN_HRSL2_VERSION HRLN_HRSL2_g_stVersion;
void HRLN_HRSL2_InitVersion();

// ---- the compiled page in memory -----------------------------------------------------
// A symbol table of the running page: the values follow the header in one Mem
// block. The global table of a loaded page has id 0; the runtime chains inner
// tables outward through pOuter.
struct HRLN_HRSL2_RT_SYMTAB {
    uint16_t wId;
    uint16_t wCount;
    HRLN_HRSL2_RT_SYMTAB* pOuter;
    HRLN_OMU_VALUE* pValues;  // wCount values, zeroed (empty) when made
};

// The parts of a page that the format fills; the runtime's page context holds
// one. Every stream has byte order 1 and growth 1.
struct HRLN_HRSL2_KEPT_PAGE;

struct HRLN_HRSL2_PAGE {
    STRM strmFragments;
    STRM strmDSeg;
    STRM strmCSeg;
    MSTR** apmstrFunctionNames;          // HRLN_HRSL2_MAX_FUNCTIONS slots (String service strings) or null
    HRLN_HRSL2_RT_SYMTAB* pActualSymtab; // the global table, null when the page has no symbols
    char** strSourceLine;                // unSourceLines texts (Mem blocks, NUL-terminated) or null
    uint32_t unSourceLines;              // entries of strSourceLine; line numbers at or above it have no text
    uint32_t unIp;                       // next instruction of the runtime
    uint32_t unCompileOption;            // 0 or 255, handed through to the compiler
    uint8_t byRunState;                  // bit 0x02: a script fragment is in progress
    // Set when the streams, function names and source lines are lent by a
    // kept page (read only, freed with it); the symbol table is the page's own.
    HRLN_HRSL2_KEPT_PAGE* pLender;
};

enum : uint8_t { HRLN_HRSL2_RUN_IN_PROGRESS = 0x02 };

// A zeroed page with its three streams initialised (order 1, growth 1).
void HRLN_HRSL2_InitPage(HRLN_HRSL2_PAGE* a_pPage);
// Frees every part the page holds (symbol values through OMUtils when the
// package holds it) and leaves it as HRLN_HRSL2_InitPage made it.
void HRLN_HRSL2_FreePage(HRLN_HRSL2_PAGE* a_pPage);
// A global symbol table of a_unCount empty values; replaces the page's.
HRESULT32 HRLN_HRSL2_NewPageSymtab(HRLN_HRSL2_PAGE* a_pPage, uint16_t a_wCount);
// Frees one runtime symbol table and the values in it.
void HRLN_HRSL2_FreeRtSymtab(HRLN_HRSL2_RT_SYMTAB* a_pTable);

// ---- reading and writing ---------------------------------------------------------------
// One u32 through the Stream service, reported under module 0x13.
HRESULT32 HRLN_HRSL2_STRM_ReadSize(STRM* a_pStream, uint32_t* a_punValue);
HRESULT32 HRLN_HRSL2_STRM_WriteSize(STRM* a_pStream, uint32_t a_unValue);

// A_nPosition -1 appends the 12 bytes; a byte position rewrites cmd, cond, arg16
// and operand there (keeping srcline) and restores the stream position.
HRESULT32 HRLN_HRSL2_COMPILER_WriteInstruction(STRM* a_pCode, int64_t a_nPosition, uint8_t a_byCmd, uint8_t a_byCond,
                                               uint16_t a_wArg16, uint32_t a_unOperand, uint32_t a_unSrcLine);
// Reads at the current position (a_nPosition -1) or at a byte position (the
// stream position is restored); a_punPosition gets the instruction's byte position.
HRESULT32 HRLN_HRSL2_COMPILER_ReadInstruction(STRM* a_pCode, int64_t a_nPosition, HRLN_HRSL2_INSTRUCTION* a_pInstruction,
                                              uint32_t* a_punPosition);

// The page as a compiled file into a_strmOutput (initialised here).
HRESULT32 HRLN_HRSL2_STRM_Page2CmplStrm(HRLN_HRSL2_PAGE* a_pPage, STRM* a_strmOutput);
// The page as a persisted stream into an open file.
HRESULT32 HRLN_HRSL2_STRM_Page2CmplFile(HRLN_HRSL2_PAGE* a_pPage, HRLN_FILESYS_FILE* a_hOutputFile);
// A compiled file from the start of the stream into the page. Refuses files of
// another version, truncated files and files whose counts, slots or embedded
// streams are out of bounds; a refused file leaves the page with what was read.
HRESULT32 HRLN_HRSL2_STRM_CmplStrm2Page(STRM* a_pStream, HRLN_HRSL2_PAGE* a_pPage);
// The same from an open file (a persisted stream).
HRESULT32 HRLN_HRSL2_STRM_CmplFile2Page(HRLN_FILESYS_FILE* a_hInputFile, HRLN_HRSL2_PAGE* a_pPage);
// The compiled file of the page at a_strPath into the page, as
// HRLN_HRSL2_STRM_CmplFile2Page loads it. The decoded page of the same bytes
// is kept (a few small pages): while the file holds those bytes, its parts are
// lent instead of decoded again. a_pfnPrepare runs first on a file whose bytes
// are not kept (an upgrade may replace the file and open it again).
// a_ullMade: the record (HRLN_HRSL2_MADE_Current) the file was found current
// under, 0 when none; the kept page is known by it from then on.
HRESULT32 HRLN_HRSL2_KEPT_LoadCompiled(const char* a_strPath, HRLN_FILESYS_FILE** a_phFile, HRLN_HRSL2_PAGE* a_pPage,
                                       HRESULT32 (*a_pfnPrepare)(void* a_pCookie, HRLN_FILESYS_FILE** a_phFile),
                                       void* a_pCookie, uint64_t a_ullMade);
// The record the page kept for the path is known by, while that record is
// current for the source as opened now (a_source); 0 otherwise.
uint64_t HRLN_HRSL2_KEPT_MadeCurrent(const HRLN_FILESYS_IF& a_fs, const char* a_strPath, const HRLNP_FILE_STAMP& a_source);
// Lends the page kept for the path when it is known by record a_ullMade.
HRESULT32 HRLN_HRSL2_KEPT_LendMade(const char* a_strPath, uint64_t a_ullMade, HRLN_HRSL2_PAGE* a_pPage);
// What a lent page gives back when it is freed.
void HRLN_HRSL2_KEPT_Return(HRLN_HRSL2_KEPT_PAGE* a_pKept);
// Forgets every kept page and output (at clean-up; pages still lent go when returned).
void HRLN_HRSL2_KEPT_ForgetAll();
// A page's output kept for the path, whether current or not.
bool HRLN_HRSL2_KEPT_HasOutput(const char* a_strPath);
// The output kept for the path while it was made from the record a_ullMade
// (HRLN_HRSL2_MADE_Current, 0: none); an output of another record is forgotten.
// The view lasts until the next call that keeps or forgets.
bool HRLN_HRSL2_KEPT_Output(const char* a_strPath, uint64_t a_ullMade, MSTR* a_pmstrOutput);
// Keeps the output of the page made from record a_ullMade (not when too large).
void HRLN_HRSL2_KEPT_KeepOutput(const char* a_strPath, uint64_t a_ullMade, const char* a_strBytes, uint32_t a_unLength);
// The version check of the reader: magic, fix, then flag bits 0, 3, 1, 2.
HRESULT32 HRLN_HRSL2_STRM_CheckFileVersion(const HRLN_HRSL2_VERSION* a_pstCurrentVersion);
// An embedded stream whose head keeps the invariants (position <= length <=
// capacity, length within the storage's remaining bytes, capacity not far
// beyond its data), read into a_pEmbedded; anything else is refused before a
// byte is allocated.
HRESULT32 HRLN_HRSL2_STRM_ReadCheckedStream(STRM* a_pStorage, STRM* a_pEmbedded);

// A stream as the file holds it (an embedded stream with no room beyond its
// data, so that equal pages give equal bytes); a_bFromStart writes read position 0.
HRESULT32 HRLN_HRSL2_STRM_WriteFileStream(STRM* a_pStorage, const STRM* a_pStream, bool a_bFromStart);
// A whole stream as a persisted stream into an open file, in the same form.
HRESULT32 HRLN_HRSL2_STRM_PersistStream(HRLN_FILESYS_FILE* a_hFile, const STRM* a_pStream);
// ---- which file is current -------------------------------------------------------------
// The stamp of an open file; false when the file system tells none. Stamps
// compare and settle by the platform's rule (HRLNP_FILE_SameStamp,
// HRLNP_FILE_StampSettled).
bool HRLN_HRSL2_StampOf(const HRLN_FILESYS_IF& a_fs, HRLN_FILESYS_FILE* a_hFile, HRLNP_FILE_STAMP* a_pStamp);
// The file at the path opens for the user and still has the stamp.
bool HRLN_HRSL2_FileStands(const HRLN_FILESYS_IF& a_fs, const char* a_strPath, uintptr_t a_hUser, const HRLNP_FILE_STAMP& a_stamp);
// A compiled file written after the last change of its source; one of the
// same tick is unproven (the source may have changed after it was read).
bool HRLN_HRSL2_CompiledIsCurrent(const HRLNP_FILE_STAMP& a_source, const HRLNP_FILE_STAMP& a_compiled);
// The source file a compiled file is made from, as it was opened for it.
struct HRLN_HRSL2_SOURCE {
    const char* strPath;
    uintptr_t hUser;
    HRLNP_FILE_STAMP stamp;
    bool bStamped;
};
// Opened to be compiled: what the compile reads from now on is noted
// (HRLN_HRSL2_MADE_Begin).
HRLN_HRSL2_SOURCE HRLN_HRSL2_SourceOf(const HRLN_FILESYS_IF& a_fs, const char* a_strPath, uintptr_t a_hUser, HRLN_FILESYS_FILE* a_hFile);

// What a compiled file was made from (HRSL2MadeFrom.cpp). A compile of the
// source begins: until its compiled file is stored it is not current.
void HRLN_HRSL2_MADE_Begin(const char* a_strSource, const HRLNP_FILE_STAMP& a_source);
// A file the compile under way read besides its source (an include), as opened;
// a_hFile null: it did not open, and the page was made without it.
void HRLN_HRSL2_MADE_Note(const HRLN_FILESYS_IF& a_fs, const char* a_strPath, HRLN_FILESYS_FILE* a_hFile);
// The compiled file of the source was stored from the compile under way.
void HRLN_HRSL2_MADE_Stored(const char* a_strSource);
// The compiled file of the source was stored by this process and every file
// its compile read besides the source has the stamp it had then (one it found
// missing still does not open).
bool HRLN_HRSL2_MADE_Stands(const HRLN_FILESYS_IF& a_fs, const char* a_strSource);
// The record of the source while it stands and the source still has the stamp
// its compile read (a_source: as opened now); 0 otherwise. A record made again
// has another number.
uint64_t HRLN_HRSL2_MADE_Current(const HRLN_FILESYS_IF& a_fs, const char* a_strSource, const HRLNP_FILE_STAMP& a_source);
// At clean-up.
void HRLN_HRSL2_MADE_ForgetAll();

// Writes a file through a_pfnWrite into "<path>.new", then puts it in the place
// of the file, so that a failed write never leaves a cut file behind. Paths
// "kind:name" are storage paths of FileSys, others web paths. Made from a
// source (a_pSource), the file is stored only when it holds what the source
// holds: the source was settled when opened and has the same stamp once the
// file is written (HRSL_NOTHING otherwise).
HRESULT32 HRLN_HRSL2_WriteFileReplacing(const HRLN_FILESYS_IF& a_fs, const char* a_strPath, uintptr_t a_hUser,
                                        HRESULT32 (*a_pfnWrite)(HRLN_FILESYS_FILE* a_hFile, void* a_pCookie), void* a_pCookie,
                                        const HRLN_HRSL2_SOURCE* a_pSource = nullptr);

// The user a package opens its own files with: slot 3 of the Authentication
// service's table, or the start-up user without that service.
uintptr_t HRLN_HRSL2_SystemUserOf(const void* a_pAuthentication);

// ---- listing names ------------------------------------------------------------------
// The command's listing name padded to 14 characters ("NN1" beyond the table).
const char* HRLN_HRSL2_CommandName(uint8_t a_byCmd);
// The condition's listing name: "NST|EQU|ZER", "---|---|---" for 0 (11 characters + NUL).
void HRLN_HRSL2_ConditionName(uint8_t a_byCond, char a_strName[12]);
// The fragment kind's name ("TEXT", "SCRIPT_CALL", ...).
const char* HRLN_HRSL2_FragmentKindName(uint32_t a_unKind);
