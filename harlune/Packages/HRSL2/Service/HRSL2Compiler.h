// The template compiler: the compiler context with its emission, symbols,
// labels, constants and messages; the lexer; the parser; the fragmenter that
// cuts a page into text and script pieces; the pipeline that turns a page
// source into a compiled page. One compiler context compiles every script
// piece of one page; its labels are resolved when the page is finished.
//
// For the runtime: DEL_SYMTAB names the table it closes, and a break, continue
// or return leaves inner scopes by a JUMP that skips their DEL_SYMTAB, so the
// runtime drops every table up to and including the one named. The compiler
// guarantees that every JUMP and every SCRIPT_CALL address is an instruction
// index of the page; symbol addresses of unknown objects are 0xFFFFFFFF.
#pragma once

#include "harlune/Packages/HRSL2/Service/HRSL2.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Format.h"

// ---- tokens (the operator tokens double as CALC operator codes) ------------------------
enum HRLN_HRSL2_TOKEN : uint32_t {
    HRLN_HRSL2_TOK_ILLEGAL = 10,
    HRLN_HRSL2_TOK_WHITESPACE = 30,
    HRLN_HRSL2_TOK_LINEBREAK = 40,
    HRLN_HRSL2_TOK_STRING = 100,
    HRLN_HRSL2_TOK_NUMBER = 110,
    HRLN_HRSL2_TOK_LBRACE = 200,
    HRLN_HRSL2_TOK_RBRACE = 210,
    HRLN_HRSL2_TOK_LBRACKET = 220,
    HRLN_HRSL2_TOK_RBRACKET = 230,
    HRLN_HRSL2_TOK_LPAREN = 240,
    HRLN_HRSL2_TOK_RPAREN = 250,
    HRLN_HRSL2_TOK_SEMICOLON = 300,
    HRLN_HRSL2_TOK_COLON = 310,
    HRLN_HRSL2_TOK_DOT = 320,
    HRLN_HRSL2_TOK_QUESTION = 330,
    HRLN_HRSL2_TOK_AT = 340,
    HRLN_HRSL2_TOK_BACKSLASH = 350,
    HRLN_HRSL2_TOK_IDENTIFIER = 400,
    HRLN_HRSL2_TOK_COMMA = 450,
    HRLN_HRSL2_TOK_ASSIGN = 550,
    HRLN_HRSL2_TOK_ADD_ASSIGN = 560,
    HRLN_HRSL2_TOK_SUB_ASSIGN = 570,
    HRLN_HRSL2_TOK_MUL_ASSIGN = 580,
    HRLN_HRSL2_TOK_DIV_ASSIGN = 590,
    HRLN_HRSL2_TOK_MOD_ASSIGN = 600,
    HRLN_HRSL2_TOK_XOR_ASSIGN = 610,
    HRLN_HRSL2_TOK_OR_ASSIGN = 620,
    HRLN_HRSL2_TOK_AND_ASSIGN = 630,
    HRLN_HRSL2_TOK_LOGICAL_OR = 700,
    HRLN_HRSL2_TOK_LOGICAL_AND = 710,
    HRLN_HRSL2_TOK_BIT_OR = 750,
    HRLN_HRSL2_TOK_BIT_XOR = 760,
    HRLN_HRSL2_TOK_BIT_AND = 770,
    HRLN_HRSL2_TOK_EQUAL = 800,
    HRLN_HRSL2_TOK_NOT_EQUAL = 810,
    HRLN_HRSL2_TOK_LESS = 900,
    HRLN_HRSL2_TOK_GREATER = 910,
    HRLN_HRSL2_TOK_LESS_EQUAL = 920,
    HRLN_HRSL2_TOK_GREATER_EQUAL = 930,
    HRLN_HRSL2_TOK_SHIFT_RIGHT_ZERO = 950,
    HRLN_HRSL2_TOK_SHIFT_RIGHT = 960,
    HRLN_HRSL2_TOK_SHIFT_LEFT = 970,
    HRLN_HRSL2_TOK_PLUS = 1000,
    HRLN_HRSL2_TOK_MINUS = 1010,
    HRLN_HRSL2_TOK_MULTIPLY = 1050,
    HRLN_HRSL2_TOK_DIVIDE = 1060,
    HRLN_HRSL2_TOK_MODULO = 1070,
    HRLN_HRSL2_TOK_NOT = 1100,
    HRLN_HRSL2_TOK_TILDE = 1110,
    HRLN_HRSL2_TOK_INCREMENT = 1120,
    HRLN_HRSL2_TOK_DECREMENT = 1130,
    HRLN_HRSL2_TOK_VAR = 2010,
    HRLN_HRSL2_TOK_IF = 2100,
    HRLN_HRSL2_TOK_ELSE = 2110,
    HRLN_HRSL2_TOK_SWITCH = 2150,
    HRLN_HRSL2_TOK_CASE = 2160,
    HRLN_HRSL2_TOK_DEFAULT = 2170,
    HRLN_HRSL2_TOK_FOR = 2200,
    HRLN_HRSL2_TOK_BREAK = 2300,
    HRLN_HRSL2_TOK_CONTINUE = 2310,
    HRLN_HRSL2_TOK_DO = 2350,
    HRLN_HRSL2_TOK_WHILE = 2360,
    HRLN_HRSL2_TOK_NEW = 2400,
    HRLN_HRSL2_TOK_DELETE = 2410,
    HRLN_HRSL2_TOK_FUNCTION = 2490,
    HRLN_HRSL2_TOK_RETURN = 2500,
    HRLN_HRSL2_TOK_BLOCK_COMMENT = 10000,
    HRLN_HRSL2_TOK_LINE_COMMENT = 10100,
    HRLN_HRSL2_TOK_EOS = 50000,
};

// ---- compiler context -------------------------------------------------------------------
enum : uint32_t {
    HRLN_HRSL2_SYMBOL_FREE = 0,
    HRLN_HRSL2_SYMBOL_VARIABLE = 2,
    HRLN_HRSL2_SYMBOL_FUNCTION = 3,
};

// Label values: an instruction index, or one of these.
enum : uint32_t {
    HRLN_HRSL2_LABEL_FREE = 0xFFFFFFFDu,
    HRLN_HRSL2_LABEL_ILLEGAL = 0xFFFFFFFEu,
    HRLN_HRSL2_LABEL_RESERVED = 0xFFFFFFFFu,
};
constexpr uint32_t HRLN_HRSL2_NO_LABEL = HRLN_HRSL2_LABEL_ILLEGAL;  // label id when none could be had
constexpr uint32_t HRLN_HRSL2_LABEL_NOT_ALLOWED = HRLN_HRSL2_LABEL_FREE;  // break/continue label where they are not allowed

// Statement-list modes.
enum : uint32_t {
    HRLN_HRSL2_PARSE_STATEMENT = 1,  // one statement (bodies of if, else, while, do, for)
    HRLN_HRSL2_PARSE_BLOCK = 2,      // "{ ... }" with its own scope
    HRLN_HRSL2_PARSE_SCRIPT = 4,     // a whole script piece; emits END
    HRLN_HRSL2_PARSE_CASE = 8,       // statements of a case, up to case, default or "}"
    HRLN_HRSL2_PARSE_FUNCTION = 16,  // a function body up to "}"
};

// The parameter count of a symbol that is no function declared here.
constexpr int32_t HRLN_HRSL2_PARAMETERS_UNKNOWN = -1;

struct HRLN_HRSL2_SYMBOL {
    MSTR* pmstrName;  // null for the hidden return-address entry
    uint32_t unType;  // HRLN_HRSL2_SYMBOL_*
    // A function's parameter count, known from its declaration on: a call
    // hands over exactly that many values.
    int32_t nParameters;
};

// One scope of the compiler.
struct HRLN_HRSL2_SYMTAB {
    HRLN_HRSL2_SYMBOL aEntries[HRLN_HRSL2_MAX_SYMBOLS];
    HRLN_HRSL2_SYMTAB* pParent;
    HRLN_HRSL2_SYMTAB* pChild;
    uint16_t wId;
    uint32_t unReservePosition;  // byte position of its RESERVE in the code segment
    STRM strmListing;
};

struct HRLN_HRSL2_CMPL_CTX {
    STRM strmSource;                 // the current script piece (not owned)
    char achLiteral[HRLN_HRSL2_MAX_LITERAL];
    uint32_t unLiteralLength;
    char achMessage[512];
    uint32_t unTokenStart;           // position before the last token and its white space
    uint32_t unTokenLine;            // line count before it
    const char* strTokenLineStart;   // line start before it
    const char* strTokenCurrentLine; // unlisted line before it
    uint32_t unErrorPosition;        // where the token a message is about starts
    uint32_t unErrorLine;            // and its line
    const char* strLineStart;        // start of the current line of the piece
    // Where the piece stands in its file, so that messages and source lines
    // name the file's own line and column: its first line (from 1) and the
    // column of its first character (from 0), and the file when it is an
    // include (empty: the page).
    uint32_t unPieceLine;
    uint32_t unPieceColumn;
    char achPieceFile[HRLN_HRSL2_PATH_SIZE];
    uint32_t unCountedPosition;      // the line of this position of the piece is
    uint32_t unCountedLine;          // known: counting goes on from there
    HRLN_HRSL2_SYMTAB* pActualSymbolTable;
    HRLN_HRSL2_SYMTAB* pGlobalSymbolTable;
    STRM strmSymbolListing;
    STRM strmConstantListing;
    STRM strmFunctionListing;
    STRM strmMessages;               // the assembler listing and every message
    STRM strmCSeg;
    STRM strmDSeg;
    int32_t nPrefixMode;             // 0, +1 or -1 while the operand of "++"/"--" is read
    uint32_t unLine;
    uint32_t bLineCounted;
    MSTR** apmstrFunctionNames;      // HRLN_HRSL2_MAX_FUNCTIONS slots
    uint32_t aunLabels[HRLN_HRSL2_MAX_LABELS];
    uint32_t unInstructionCounter;
    uint32_t bEmitted;
    const char* strCurrentLine;      // source line not yet listed, or null
    char** strSourceLine;            // HRLN_HRSL2_MAX_SOURCE_LINES entries
    MSTR* pmstrPrefixScript;
    uint32_t unStackDepth;
    uint32_t unFunctionState;        // PARSE_FUNCTION while a body is parsed, else PARSE_SCRIPT
    uint32_t unFunctionEndLabel;     // where a return goes
    uint32_t bStatementMark;         // the next instruction starts a statement
    uint16_t wNextTableId;           // ids of this page's scopes: 1, 2, ...
};

HRESULT32 HRLN_HRSL2_COMPILER_CreateContext(HRLN_HRSL2_CMPL_CTX** a_ppCompileContext);
HRESULT32 HRLN_HRSL2_COMPILER_FreeContext(HRLN_HRSL2_CMPL_CTX** a_ppCompileContext);
// Compiles one script piece (a_unScriptLen 0xFFFFFFFF or 0xFFFFFFFE: up to its
// NUL). With a_punEntryLabel its code starts under a new label, which stays
// HRLN_HRSL2_NO_LABEL when nothing was emitted.
HRESULT32 HRLN_HRSL2_COMPILER_DoCompile(HRLN_HRSL2_CMPL_CTX* a_pCompileContext, const char* a_strScript, uint32_t a_unScriptLen,
                                        uint32_t* a_punEntryLabel);
// The place in its file of the next piece's first character (line from 1,
// column from 0; a_strFile null or empty for the page itself), for DoCompile
// and the messages about the attached text.
void HRLN_HRSL2_COMPILER_SetPlace(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unLine, uint32_t a_unColumn, const char* a_strFile);
// Replaces the labels in the code by instruction indexes; a label that marks
// nothing is an error.
HRESULT32 HRLN_HRSL2_COMPILER_FinishCompile(HRLN_HRSL2_CMPL_CTX* a_pCtx);
// The listing and messages (level 1) or the messages alone into a_pOutput;
// 0x60630013 when there is nothing to write.
HRESULT32 HRLN_HRSL2_COMPILER_GetCompilerOutput(HRLN_HRSL2_CMPL_CTX* a_pCtx, STRM* a_pOutput);
HRESULT32 HRLN_HRSL2_COMPILER_DetachSourceLines(HRLN_HRSL2_CMPL_CTX* a_pCtx, char*** a_pstrSourceLines);
HRESULT32 HRLN_HRSL2_COMPILER_AddCommand(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint8_t a_byCmd, uint8_t a_byCond, uint16_t a_wArg16,
                                         uint32_t a_unOperand);
// A compiler message of that severity (suppressed below CompileLogLevel: 0x60630013).
HRESULT32 HRLN_HRSL2_COMPILER_Error(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unSeverity, const char* a_strFormat, ...)
    __attribute__((format(printf, 3, 4)));
// One line into a listing stream, only at CompileLogLevel 1.
HRESULT32 HRLN_HRSL2_COMPILER_AddOutput(STRM* a_pStream, const char* a_strFormat, ...) __attribute__((format(printf, 2, 3)));

// Scopes and symbols.
HRESULT32 HRLN_HRSL2_COMPILER_NewSymbolTable(HRLN_HRSL2_CMPL_CTX* a_pCtx);
HRESULT32 HRLN_HRSL2_COMPILER_DeleteSymbolTable(HRLN_HRSL2_CMPL_CTX* a_pCtx);
// Index of the name in the table, or -1.
int32_t HRLN_HRSL2_COMPILER_FindSymbol(const HRLN_HRSL2_SYMTAB* a_pTable, const char* a_strName, uint32_t a_unLength);
// 0x00000013 found in the current table, 0x60630013 found outward, 0xD4810013
// not found (address 0xFFFFFFFF).
// The entry of the name, from the current table outward; null when unknown.
HRLN_HRSL2_SYMBOL* HRLN_HRSL2_COMPILER_SymbolEntry(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strName, uint32_t a_unLength);
HRESULT32 HRLN_HRSL2_COMPILER_LookupSymbol(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strName, uint32_t a_unLength,
                                           uint32_t a_bLocalOnly, uint32_t* a_punAddress);
// 0x60630013 when the name is there already (in the current table, or without
// a_bShadow in any enclosing one).
HRESULT32 HRLN_HRSL2_COMPILER_AddSymbol(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strName, uint32_t a_unLength, uint32_t a_unType,
                                        uint32_t a_bShadow);

// Constants of the data segment (equal constants are stored once).
HRESULT32 HRLN_HRSL2_COMPILER_GetConstantAddress(HRLN_HRSL2_CMPL_CTX* a_pCtx, const void* a_pvValue, uint32_t a_unSize,
                                                 uint32_t a_bIsNumber, uint32_t* a_punAddress);
HRESULT32 HRLN_HRSL2_COMPILER_AddNumberConstant(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strNumber, uint32_t a_unLength,
                                                uint32_t* a_punAddress);
HRESULT32 HRLN_HRSL2_COMPILER_AddStringConstant(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strText, uint32_t a_unLength,
                                                uint32_t* a_punAddress);
// null, false, true and undefined in the global table, under a new entry label when asked.
HRESULT32 HRLN_HRSL2_COMPILER_AddSpecialConstants(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t* a_punEntryLabel);

// Labels.
HRESULT32 HRLN_HRSL2_COMPILER_NewLabel(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t* a_punLabel);
HRESULT32 HRLN_HRSL2_COMPILER_ReserveLabel(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t* a_punLabel);
HRESULT32 HRLN_HRSL2_COMPILER_SetReservedLabel(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unLabel);
HRESULT32 HRLN_HRSL2_COMPILER_ReplaceLabelWithAdress(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unLabel, uint32_t* a_punAddress);
HRESULT32 HRLN_HRSL2_COMPILER_DeleteLabel(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unLabel);

// ---- lexer --------------------------------------------------------------------------------
struct HRLN_HRSL2_TOKEN_INFO {
    uint32_t unToken;
    uint32_t unPrecedence;
    const char* strText;  // into the source, or the literal buffer for strings
    uint32_t unLength;
    bool bLineBreak;      // a line break stood before the token
    uint32_t unPosition;  // where it starts in the piece
    uint32_t unLine;      // its line
};
HRESULT32 HRLN_HRSL2_LEX_GetNextToken(HRLN_HRSL2_CMPL_CTX* a_pCtx, HRLN_HRSL2_TOKEN_INFO* a_pToken);
// Puts the last token back (only the last one).
HRESULT32 HRLN_HRSL2_LEX_UngetToken(HRLN_HRSL2_CMPL_CTX* a_pCtx);
// Attaches a piece of script text to the lexer (not copied); its first line
// is the piece line SetPlace gave.
HRESULT32 HRLN_HRSL2_LEX_Attach(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strText, uint32_t a_unLength);
// The file's line of a position of the attached piece.
uint32_t HRLN_HRSL2_LEX_LineAt(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unPosition);
// Moves a line (from 1) and column (from 0) over the text from a_strFrom to
// a_strTo; CR LF, LF and a lone CR each end a line (a_strEnd: where the text
// really ends, to see the LF behind a CR). Gives the number of lines ended.
uint32_t HRLN_HRSL2_LEX_Walk(const char* a_strFrom, const char* a_strTo, const char* a_strEnd, uint32_t* a_punLine, uint32_t* a_punColumn);

// ---- parser -------------------------------------------------------------------------------
HRESULT32 HRLN_HRSL2_COMPILER_ParseStatements(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unMode, uint32_t a_unBreakLabel,
                                              uint32_t a_unContinueLabel);
// 0x60630013 for an empty expression.
HRESULT32 HRLN_HRSL2_COMPILER_ParseExpression(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unLowestPrecedence);

// ---- page compile context and fragmenter ------------------------------------------------
enum : uint32_t {
    HRLN_HRSL2_MAX_INCLUDE_DEPTH = 16,   // nested includes
    HRLN_HRSL2_MAX_INCLUDES = 100,       // includes of one page
    HRLN_HRSL2_GUARD_LENGTH = 124,
};

// An include whose text is still ahead of the cursor.
struct HRLN_HRSL2_INCLUDE {
    char strPath[HRLN_HRSL2_PATH_SIZE];
    uint32_t unRestAfter;  // bytes of the buffer behind the included text
    uint32_t unLineAfter;  // the includer's line and column behind the tag
    uint32_t unColumnAfter;
};

struct HRLN_HRSL2_PAGE_COMPILE_CTX {
    char achLine[512];
    STRM strmWork;                  // the fragment records (labels in SCRIPT_CALL records)
    uint32_t unFragments;
    const char* strFilePos;         // cursor
    const char* strSourceBuffer;
    const char* strSourceEnd;
    uint32_t bBufferOwned;
    HRLN_HRSL2_CMPL_CTX* pCompilerCtx;
    uint32_t unFileType;
    uint32_t unPageOption;
    uint32_t unScope;               // scope of text records
    uint32_t bGuardStartSeen;
    uint32_t bSpecialConstantsAdded;
    uint32_t unIncludes;
    uint32_t unActiveIncludes;      // entries of aActiveIncludes, the page's own first when known
    uint32_t bPagePath;
    HRLN_HRSL2_INCLUDE aActiveIncludes[HRLN_HRSL2_MAX_INCLUDE_DEPTH + 1];
    // The cursor's place in the file its text comes from (the page, or the
    // include whose text it is in): line from 1, column from 0.
    uint32_t unLine;
    uint32_t unColumn;
};

HRESULT32 HRLN_HRSL2_PAGE_CreateCtxPageCompile(HRLN_HRSL2_PAGE_COMPILE_CTX** a_ppCtx, uint32_t a_unPageOption);
HRESULT32 HRLN_HRSL2_PAGE_FreeCtxPageCompile(HRLN_HRSL2_PAGE_COMPILE_CTX** a_ppCtx);
// The page's own path, so that an include of it is refused as a cycle.
void HRLN_HRSL2_PAGE_SetCompilePath(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, HRLN_STRARG a_strPath);
HRESULT32 HRLN_HRSL2_FRGMT_ProcessFragments(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtxPageCompile);
HRESULT32 HRLN_HRSL2_PAGE_WriteFrag(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, uint32_t a_unType, const char* a_strData, uint32_t a_unLength);
HRESULT32 HRLN_HRSL2_FRGMT_BuildFragmentStream(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, STRM* a_pTarget, uint32_t* a_punPositions);
HRESULT32 HRLN_HRSL2_FRGMT_UpdateFragmentScope(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, uint32_t a_unFragmentScope);
// Whether an opening the fragmenter acts on starts at a_unAt of the text and
// holds no markup character: the reference ":=" and the script comment's
// start. Values in template output have their markup escaped, so these are
// the only openings they can carry.
bool HRLN_HRSL2_FRGMT_OpensAt(const char* a_strText, uint32_t a_unLength, uint32_t a_unAt);

// ---- pipeline -----------------------------------------------------------------------------
// Compiles the source (from its position) into the page; compiler output into
// a_strmMessages when given. a_strPath (optional) names the page for includes.
HRESULT32 HRLN_HRSL2_STRM_CompileStream(STRM* a_pSource, uint32_t a_unFileType, HRLN_HRSL2_PAGE* a_pPage, STRM* a_strmMessages,
                                        HRLN_STRARG a_strPath = nullptr);
HRESULT32 HRLN_HRSL2_STRM_CmplCtx2PageCtx(HRLN_HRSL2_CMPL_CTX* a_pCompilerCtx, HRLN_HRSL2_PAGE_COMPILE_CTX* a_pPageCompileCtx,
                                          HRLN_HRSL2_PAGE* a_pPage);
// Compiles an open source file into the page through the compiled format.
HRESULT32 HRLN_HRSL2_STRM_SrcFile2Page(HRLN_FILESYS_FILE* a_hSourceFile, uint32_t a_unFileType, uint32_t a_bStrip,
                                       STRM* a_strmMessages, HRLN_HRSL2_PAGE* a_pPage, HRLN_STRARG a_strPath = nullptr);
// Keeps only the text between the include guards (when both are there).
HRESULT32 HRLN_HRSL2_STRM_StripSrcStream(STRM* a_pSource);
// Index 0..4 of the byte-order mark the text starts with, or -1.
int32_t HRLN_HRSL2_STRM_SearchBOM(const char* a_strText, uint32_t a_unLength);

// The compiled file of a page path: the path cut at "?" plus CompileExtension.
HRESULT32 HRLN_HRSL2_PAGE_CompiledPath(HRLN_STRARG a_strPath, char* a_strOut, uint32_t a_unSize);
// Opens the page or its compiled form (the path plus a_strExtension, by default
// CompileExtension), whichever is current; *a_pbCompiled tells which, and
// *a_pSource the stamp of the source as opened (zero when it did not open).
// With a_pullKept and a_pSource: when the source opens and the page kept in
// memory was compiled from it as it stands (HRLN_HRSL2_KEPT_MadeCurrent), the
// compiled file is not opened: the source is given and *a_pullKept tells the
// record to lend that page by (0 otherwise).
HRESULT32 HRLN_HRSL2_PAGE_OpenScriptFile(HRLN_STRARG a_strPath, uintptr_t a_hUser, HRLN_FILESYS_FILE** a_phFile,
                                         uint32_t* a_pbCompiled, const char* a_strExtension = nullptr,
                                         HRLNP_FILE_STAMP* a_pSource = nullptr, uint64_t* a_pullKept = nullptr);
// Stores the page as the compiled file of the path (written aside, then put in
// its place); a file that cannot be written is not stored, silently.
HRESULT32 HRLN_HRSL2_PAGE_Page2CmplFilePath(HRLN_STRARG a_strPath, HRLN_HRSL2_PAGE* a_pPage);
// As Page2CmplFilePath; compiled from a_pSource, stored only when it holds
// what the source holds (HRLN_HRSL2_WriteFileReplacing).
HRESULT32 HRLN_HRSL2_PAGE_StoreCompiled(HRLN_STRARG a_strPath, HRLN_HRSL2_PAGE* a_pPage, const HRLN_HRSL2_SOURCE* a_pSource);
// The message stream as "<path>.log"; 0x60630013 when it is empty.
HRESULT32 HRLN_HRSL2_PAGE_WriteCompilerLogfile(HRLN_STRARG a_strPath, HRLN_FILESYS_FILE* a_hFile, STRM* a_strmMessages);
