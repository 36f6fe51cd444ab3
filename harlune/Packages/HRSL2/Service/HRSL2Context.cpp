// The compiler context: creation, instruction emission with its listing,
// labels and their resolution, messages, the compiler output, and the
// compilation of one script piece.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"

namespace {

// Holds the state of one compilation and turns script pieces into an instruction stream. Each
// piece is trimmed, attached to the lexer and parsed; the parser's instructions go through
// HRLN_HRSL2_COMPILER_AddCommand into the code stream, while jumps carry label numbers instead of
// addresses. After the last piece HRLN_HRSL2_COMPILER_FinishCompile replaces those numbers by
// instruction indexes, so it has to run once and last. Messages and the optional listing collect
// in streams of the context, which HRLN_HRSL2_COMPILER_GetCompilerOutput joins. The configured
// compile log level decides what is collected.
constexpr const char* SEPARATOR = "========================================\n";
// Longest text written for one message, without its NUL. HRSL_Message writes up to this many bytes
// from achMessage, so that buffer must hold at least one byte more.
constexpr uint32_t MESSAGE_MAX = 511;
// An error further right than this is reported without quoting its line, as the marker below it
// would stand too far out.
constexpr uint32_t COLUMN_MAX = 80;
constexpr uint32_t QUOTED_LINE_MAX = 128;

// The single switch for the listing: headings, instruction lines, stored source lines and the long
// form of the output all depend on it.
bool HRSL_Listing()
{
    return HRLN_HRSL2_g_Config.unCompileLogLevel <= HRLN_HRSL2_SEV_COMPILE;
}

// The piece's text from a line start up to its first CR or LF.
uint32_t HRSL_LineLength(const char* a_strLine, const char* a_strEnd)
{
    const char* p = a_strLine;
    // Stops at a NUL as well as at the end pointer, so a text shorter than its stated size is not
    // read past its terminator.
    while (p < a_strEnd && *p != '\r' && *p != '\n' && *p != '\0') {
        ++p;
    }
    return static_cast<uint32_t>(p - a_strLine);
}

// Frees one table with its names and listing, but not its parent or child. The caller has to read
// those links before the call.
void HRSL_FreeSymbolTable(HRLN_HRSL2_SYMTAB* a_pTable)
{
    for (HRLN_HRSL2_SYMBOL& entry : a_pTable->aEntries) {
        HRSL_Str().Free(&entry.pmstrName);
    }
    HRSL_Strm().FreeStream(&a_pTable->strmListing);
    HRSL_Mem().Free(a_pTable);
}

// A label is an index into aunLabels, and the slot holds its address or a marker. The first free
// slot is taken, so numbers of deleted labels are used again.
HRESULT32 HRSL_FirstFreeLabel(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unValue, uint32_t* a_punLabel)
{
    for (uint32_t i = 0; i < HRLN_HRSL2_MAX_LABELS; ++i) {
        if (a_pCtx->aunLabels[i] == HRLN_HRSL2_LABEL_FREE) {
            a_pCtx->aunLabels[i] = a_unValue;
            *a_punLabel = i;
            return HRSL_OK;
        }
    }
    *a_punLabel = HRLN_HRSL2_NO_LABEL;
    return HRSL_NO_MEMORY;
}

}  // namespace

// Builds an empty context that the caller releases with HRLN_HRSL2_COMPILER_FreeContext. The
// output pointer is cleared first, so it is null after any failure past that point.
HRESULT32 HRLN_HRSL2_COMPILER_CreateContext(HRLN_HRSL2_CMPL_CTX** a_ppCompileContext)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_ppCompileContext);
    *a_ppCompileContext = nullptr;
    // Zeroed memory matters: pointers not yet allocated read as null, which
    // HRLN_HRSL2_COMPILER_FreeContext checks when creation stops halfway.
    auto* pCtx = static_cast<HRLN_HRSL2_CMPL_CTX*>(HRSL_Mem().NewZeroed(sizeof(HRLN_HRSL2_CMPL_CTX)));
    if (pCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "ctxCompile");
    }
    for (STRM* pStream : {&pCtx->strmSource, &pCtx->strmSymbolListing, &pCtx->strmConstantListing, &pCtx->strmFunctionListing,
                          &pCtx->strmMessages, &pCtx->strmCSeg, &pCtx->strmDSeg}) {
        HRSL_InitStream(pStream);
    }
    // Zero cannot mean "free", because 0 is the address of the first instruction; each slot
    // therefore gets the marker explicitly.
    std::fill(std::begin(pCtx->aunLabels), std::end(pCtx->aunLabels), HRLN_HRSL2_LABEL_FREE);
    pCtx->unFunctionState = HRLN_HRSL2_PARSE_SCRIPT;
    pCtx->unFunctionEndLabel = HRLN_HRSL2_NO_LABEL;
    // Id 0 is the global table's, as its listing heading below says, so further tables count from
    // 1.
    pCtx->wNextTableId = 1;
    pCtx->apmstrFunctionNames = static_cast<MSTR**>(HRSL_Mem().NewZeroed(HRLN_HRSL2_MAX_FUNCTIONS * sizeof(MSTR*)));
    pCtx->pGlobalSymbolTable = static_cast<HRLN_HRSL2_SYMTAB*>(HRSL_Mem().NewZeroed(sizeof(HRLN_HRSL2_SYMTAB)));
    pCtx->strSourceLine = static_cast<char**>(HRSL_Mem().NewZeroed(HRLN_HRSL2_MAX_SOURCE_LINES * sizeof(char*)));
    // The three allocations are checked together, and the first one missing is named in the log.
    const char* strMissing = pCtx->apmstrFunctionNames == nullptr ? "ctxCompile->apmstrFunctionNames"
                             : pCtx->pGlobalSymbolTable == nullptr ? "ctxCompile->pActualSymbolTable"
                             : pCtx->strSourceLine == nullptr      ? "ctxCompile->strSourceLine"
                                                                   : nullptr;
    if (strMissing == nullptr && HRLN_IS_ERROR(HRSL_Str().Create(0, &pCtx->pmstrPrefixScript))) {
        strMissing = "ctxCompile->pmstrPrefixScript";
    }
    if (strMissing != nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRSL_NO_MEMORY, " Memory Error:%s\n", strMissing);
        HRLN_HRSL2_COMPILER_FreeContext(&pCtx);
        return HRSL_NO_MEMORY;
    }
    HRSL_InitStream(&pCtx->pGlobalSymbolTable->strmListing);
    // Parsing begins in the global scope. The actual table moves while inner scopes are open,
    // whereas pGlobalSymbolTable stays.
    pCtx->pActualSymbolTable = pCtx->pGlobalSymbolTable;
    // Headings are written once here, so that the entries added during parsing follow them in each
    // stream.
    if (HRSL_Listing()) {
        HRSL_Print(&pCtx->strmConstantListing, "%sList of used Constants\n[Address ] Type Value\n"
                                               "----------------------------------------\n", SEPARATOR);
        HRSL_Print(&pCtx->strmFunctionListing, "%sList of used Functions\n[Address ] Function name\n"
                                               "----------------------------------------\n", SEPARATOR);
        HRSL_Print(&pCtx->strmSymbolListing, "%sList of Symbol Tables\n----------------------------------------\n", SEPARATOR);
        HRSL_Print(&pCtx->strmMessages, "%sAssembler Listing\n----------------------------------------\n", SEPARATOR);
        HRSL_Print(&pCtx->pGlobalSymbolTable->strmListing,
                   "----------------------------------------\nNew Symbol Table Id: 0\n[Address] Type:Name\n"
                   "- - - - - - - - - - - - - - - - - - - - \n");
    }
    *a_ppCompileContext = pCtx;
    return HRSL_OK;
}

// Releases the context with all it still owns and sets the caller's pointer to null, so a second
// call does nothing and succeeds.
HRESULT32 HRLN_HRSL2_COMPILER_FreeContext(HRLN_HRSL2_CMPL_CTX** a_ppCompileContext)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_ppCompileContext);
    HRLN_HRSL2_CMPL_CTX* pCtx = *a_ppCompileContext;
    if (pCtx == nullptr) {
        return HRSL_OK;
    }
    HRSL_Str().Free(&pCtx->pmstrPrefixScript);
    for (STRM* pStream : {&pCtx->strmSource, &pCtx->strmSymbolListing, &pCtx->strmConstantListing, &pCtx->strmFunctionListing,
                          &pCtx->strmMessages, &pCtx->strmCSeg, &pCtx->strmDSeg}) {
        HRSL_Strm().FreeStream(pStream);
    }
    // From the innermost table out to the global one.
    HRLN_HRSL2_SYMTAB* pTable = pCtx->pActualSymbolTable;
    // The actual table may have a child below it, so the walk first goes down to the innermost
    // one; going up from the actual table alone would miss it.
    while (pTable != nullptr && pTable->pChild != nullptr) {
        pTable = pTable->pChild;
    }
    while (pTable != nullptr) {
        // Read before the table is freed, since the link lies in the memory about to go.
        HRLN_HRSL2_SYMTAB* pParent = pTable->pParent;
        HRSL_FreeSymbolTable(pTable);
        pTable = pParent;
    }
    // The array is null once HRLN_HRSL2_COMPILER_DetachSourceLines has handed it over; the lines
    // are then the new owner's to free.
    for (uint32_t i = 0; pCtx->strSourceLine != nullptr && i < HRLN_HRSL2_MAX_SOURCE_LINES; ++i) {
        HRSL_Mem().Free(pCtx->strSourceLine[i]);
    }
    HRSL_Mem().Free(pCtx->strSourceLine);
    for (uint32_t i = 0; pCtx->apmstrFunctionNames != nullptr && i < HRLN_HRSL2_MAX_FUNCTIONS; ++i) {
        HRSL_Str().Free(&pCtx->apmstrFunctionNames[i]);
    }
    HRSL_Mem().Free(pCtx->apmstrFunctionNames);
    HRSL_Mem().Free(pCtx);
    *a_ppCompileContext = nullptr;
    return HRSL_OK;
}

// ---- messages ------------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_COMPILER_AddOutput(STRM* a_pStream, const char* a_strFormat, ...)
{
    // With the listing off nothing is formatted at all; HRSL_NOTHING tells the caller that no text
    // was added.
    if (!HRSL_Listing()) {
        return HRSL_NOTHING;
    }
    char strLine[MESSAGE_MAX + 1];
    va_list args;
    va_start(args, a_strFormat);
    const int nLength = std::vsnprintf(strLine, sizeof(strLine), a_strFormat, args);
    va_end(args);
    if (nLength < 0) {
        return HRSL_TOO_SMALL;
    }
    // vsnprintf returns the length the full text would have had, not what fitted. A 600-character
    // line gives 600, of which only the 511 in the buffer may be written.
    const uint32_t unLength = std::min<uint32_t>(static_cast<uint32_t>(nLength), MESSAGE_MAX);
    return HRLN_RETAG(HRSL_Strm().Write(a_pStream, strLine, unLength), MODULE_HRSL);
}

namespace {

// " of PATH" for a piece of an include, else nothing.
const char* HRSL_PieceFile(const HRLN_HRSL2_CMPL_CTX* a_pCtx, const char** a_pstrPath)
{
    *a_pstrPath = a_pCtx->achPieceFile;
    // The word and the path are separate %s arguments: without a file name both are empty and the
    // message shows no trace of them.
    return a_pCtx->achPieceFile[0] != '\0' ? " of " : "";
}

// Writes one message in two steps: a heading with the place, then the formatted text. Severities
// below the configured level are dropped before any formatting. The text also stays in achMessage,
// cut to the buffer's size.
HRESULT32 HRSL_Message(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unSeverity, const char* a_strFormat, va_list a_args)
{
    if (!HRLN_HRSL2_CompileLevelPasses(a_unSeverity)) {
        return HRSL_NOTHING;
    }
    const char* strSeverity = HRLN_HRSL2_SeverityName(a_unSeverity);
    HRESULT32 result = HRSL_OK;
    // Listing lines come this way too; they get only the line number in front, as in "0012 ", and
    // no quoted source.
    if (a_unSeverity <= HRLN_HRSL2_SEV_COMPILE) {
        result = HRSL_Print(&a_pCtx->strmMessages, "%04u ", a_pCtx->unLine);
    } else {
        // Line and column of the token the message is about, in the file: the
        // piece's first line begins at the column the piece stands at.
        const STRM& src = a_pCtx->strmSource;
        const char* strText = src.strStream;
        // The position is capped at the end of the source, so an error at or past the last
        // character still points into the text.
        const uint32_t unAt = std::min(a_pCtx->unErrorPosition, src.unStreamSize);
        uint32_t unLineStart = unAt;
        // Goes back to the character behind the previous CR or LF, or to the start of the piece;
        // either character ends a line.
        while (strText != nullptr && unLineStart > 0 && strText[unLineStart - 1] != '\n' && strText[unLineStart - 1] != '\r') {
            --unLineStart;
        }
        const uint32_t unColumn = unAt - unLineStart;
        // Two columns are kept. For a piece standing at column 10 with an error 4 characters into
        // its first line, the message says position 14, but the marker is indented by 4 because
        // the quoted line starts with the piece. On later lines both are equal.
        const uint32_t unFileColumn = unColumn + (unLineStart == 0 ? a_pCtx->unPieceColumn : 0);
        const char* strPath = nullptr;
        const char* strOf = HRSL_PieceFile(a_pCtx, &strPath);
        if (strText != nullptr && unFileColumn <= COLUMN_MAX) {
            const uint32_t unLineLength =
                std::min(HRSL_LineLength(strText + unLineStart, strText + src.unStreamSize), QUOTED_LINE_MAX);
            // The blank before the padding makes up for the opening quote mark, so "^" stands
            // right under the character in question.
            result = HRSL_Print(&a_pCtx->strmMessages, "In line %u at position %u%s%s:\r\n'%.*s'\r\n %*s^-- here\r\n%s: ",
                                a_pCtx->unErrorLine, unFileColumn, strOf, strPath, static_cast<int>(unLineLength), strText + unLineStart,
                                static_cast<int>(unColumn), "", strSeverity);
        } else {
            result = HRSL_Print(&a_pCtx->strmMessages, "%s in line %04u%s%s:\r\n", strSeverity, a_pCtx->unErrorLine, strOf, strPath);
        }
    }
    // Formatted into the context and not into a local buffer, so the text can still be read there
    // after the call.
    const int nLength = std::vsnprintf(a_pCtx->achMessage, sizeof(a_pCtx->achMessage), a_strFormat, a_args);
    if (nLength < 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_COMPILER_Error", HRSL_TOO_SMALL, " Failed: Buffer to small.\n");
    }
    // The length is fixed before the comment ends are neutralised, so that replacement must not
    // change the length of the text.
    const uint32_t unLength = std::min<uint32_t>(static_cast<uint32_t>(nLength), MESSAGE_MAX);
    // A message must not end the HTML comment it is shown in.
    HRLN_HRSL2_NeutraliseCommentEnd(a_pCtx->achMessage);
    // If the heading could not be written, the text is left out as well, and the first error is
    // the one reported.
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_RETAG(HRSL_Strm().Write(&a_pCtx->strmMessages, a_pCtx->achMessage, unLength), MODULE_HRSL);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HRSL2_COMPILER_Error", result, " Failed: Error writing compile error message (2).\n");
    }
    return result;
}

}  // namespace

// Also carries the listing lines at compile severity, so a call does not by itself mean that the
// script has an error. The return value tells only whether the message was written or filtered
// out.
HRESULT32 HRLN_HRSL2_COMPILER_Error(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unSeverity, const char* a_strFormat, ...)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    va_list args;
    va_start(args, a_strFormat);
    const HRESULT32 result = HRSL_Message(a_pCtx, a_unSeverity, a_strFormat, args);
    va_end(args);
    return result;
}

// Sets where the next piece stands in its file, for use in messages. A null file name clears the
// stored one.
void HRLN_HRSL2_COMPILER_SetPlace(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unLine, uint32_t a_unColumn, const char* a_strFile)
{
    if (a_pCtx != nullptr) {
        a_pCtx->unPieceLine = a_unLine;
        a_pCtx->unPieceColumn = a_unColumn;
        // HRLN_HRSL2_COMPILER_DoCompile passes achPieceFile itself to keep the name; copying the
        // buffer onto itself is avoided by comparing the pointers.
        if (a_strFile != a_pCtx->achPieceFile) {
            HRLN_strncpy(a_pCtx->achPieceFile, a_strFile != nullptr ? a_strFile : "", sizeof(a_pCtx->achPieceFile),
                         a_strFile != nullptr ? static_cast<uint32_t>(std::strlen(a_strFile)) : 0);
        }
    }
}

// ---- emission ------------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_COMPILER_AddCommand(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint8_t a_byCmd, uint8_t a_byCond, uint16_t a_wArg16,
                                         uint32_t a_unOperand)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    // The first instruction after a statement mark is tagged with HRLN_HRSL2_COND_NST, whatever
    // condition the caller passed; a condition given here is replaced and logged. Clearing the
    // mark keeps the following instructions of the statement untagged.
    if (a_pCtx->bStatementMark) {
        if (a_byCond != 0) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Unexpected, new statement with conditional command.\n");
        }
        a_byCond = HRLN_HRSL2_COND_NST;
        a_pCtx->bStatementMark = 0;
    }
    if (HRSL_Listing()) {
        char strCond[12];
        HRLN_HRSL2_ConditionName(a_byCond, strCond);
        // Set only while the current source line has not been listed yet. A line that yields three
        // instructions is shown with the first, and the other two take the short form below.
        const char* strLine = a_pCtx->strCurrentLine;
        if (strLine != nullptr) {
            // The end comes from strmSource, so strCurrentLine has to point into that same text; a
            // pointer into another buffer would make the bound meaningless.
            const char* strEnd = a_pCtx->strmSource.strStream + a_pCtx->strmSource.unStreamSize;
            while (strLine < strEnd && (*strLine == ' ' || *strLine == '\t')) {
                ++strLine;
            }
            const uint32_t unLength = HRSL_LineLength(strLine, strEnd);
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_COMPILE, "[%04x] [%s] %s(%04x,%08x)# %.*s\n", a_pCtx->unInstructionCounter,
                                      strCond, HRLN_HRSL2_CommandName(a_byCmd), a_wArg16, a_unOperand, static_cast<int>(unLength),
                                      strLine);
            // Lines beyond the table's size are still listed but not stored.
            if (a_pCtx->unLine < HRLN_HRSL2_MAX_SOURCE_LINES) {
                char*& strStored = a_pCtx->strSourceLine[a_pCtx->unLine];
                // The same line can come up again, for instance when several pieces share it, so
                // the earlier copy is released first.
                HRSL_Mem().Free(strStored);
                strStored = HRSL_Mem().NewStringFromBuffer(strLine, unLength);
                if (strStored == nullptr) {
                    HRLN_FAIL_MEMORY(MODULE_HRSL, "a_pCtx->strSourceLine[a_pCtx->unLine]");
                }
            }
            // Marks the line as listed, so it is not repeated for the next instruction.
            a_pCtx->strCurrentLine = nullptr;
        } else {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_COMPILE, "[%04x] [%s] %s(%04x,%08x).\n", a_pCtx->unInstructionCounter,
                                      strCond, HRLN_HRSL2_CommandName(a_byCmd), a_wArg16, a_unOperand);
        }
    }
    // Counts instructions, not bytes, and labels take their addresses from it. It must advance
    // exactly once for each instruction added to strmCSeg, or jumps land on the wrong one.
    ++a_pCtx->unInstructionCounter;
    // Tells HRLN_HRSL2_COMPILER_DoCompile that the piece produced code and deserves an entry
    // point.
    a_pCtx->bEmitted = 1;
    // Position -1 adds the instruction at the end of the stream, while
    // HRLN_HRSL2_COMPILER_FinishCompile passes a byte offset to overwrite one.
    return HRLN_HRSL2_COMPILER_WriteInstruction(&a_pCtx->strmCSeg, -1, a_byCmd, a_byCond, a_wArg16, a_unOperand, a_pCtx->unLine);
}

// ---- labels --------------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_COMPILER_NewLabel(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t* a_punLabel)
{
    // The label stands for the instruction that comes next: with 7 instructions emitted, indexes 0
    // to 6, it gets address 7. It has to be made before the code it should point to.
    const HRESULT32 result = HRSL_FirstFreeLabel(a_pCtx, a_pCtx->unInstructionCounter, a_punLabel);
    if (HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR,
                                  "[----] NewLabel: Not enough memory for new Label: increase HRLN_HRSL2_MAX_LABELS.\n");
    }
    return result;
}

// For jumps forward, whose target is not known yet. The number can be used as an operand at once,
// but HRLN_HRSL2_COMPILER_SetReservedLabel must give it an address before the labels are resolved.
HRESULT32 HRLN_HRSL2_COMPILER_ReserveLabel(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t* a_punLabel)
{
    const HRESULT32 result = HRSL_FirstFreeLabel(a_pCtx, HRLN_HRSL2_LABEL_RESERVED, a_punLabel);
    if (HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR,
                                  "[----] ReserveLabel: Not enough memory for reserve Label: increase HRLN_HRSL2_MAX_LABELS.\n");
    }
    return result;
}

// Binds a reserved label to the next instruction. This works once per reservation, since the slot
// then holds an address and no longer the marker.
HRESULT32 HRLN_HRSL2_COMPILER_SetReservedLabel(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unLabel)
{
    // The range test comes first, because it guards the array access behind it.
    if (a_unLabel >= HRLN_HRSL2_MAX_LABELS || a_pCtx->aunLabels[a_unLabel] != HRLN_HRSL2_LABEL_RESERVED) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "[----] SetReservedLabel: Label not in reserved state: %d.\n",
                                  static_cast<int>(a_unLabel));
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_BAD_STATE, "Label is not in reserved state.\n");
    }
    a_pCtx->aunLabels[a_unLabel] = a_pCtx->unInstructionCounter;
    return HRSL_OK;
}

// Looks up a label's address and refuses those that lead to no instruction. The output is then
// HRLN_HRSL2_LABEL_ILLEGAL, so the caller gets a defined value in either case.
HRESULT32 HRLN_HRSL2_COMPILER_ReplaceLabelWithAdress(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unLabel, uint32_t* a_punAddress)
{
    const uint32_t unValue = a_unLabel < HRLN_HRSL2_MAX_LABELS ? a_pCtx->aunLabels[a_unLabel] : HRLN_HRSL2_LABEL_ILLEGAL;
    // Markers start at HRLN_HRSL2_LABEL_FREE, so real addresses must stay below it. The second
    // test refuses a target behind the code: with 10 instructions the last index is 9, and a label
    // at 10 is illegal. A jump to the end therefore needs an instruction emitted there.
    if (unValue >= HRLN_HRSL2_LABEL_FREE || unValue >= a_pCtx->unInstructionCounter) {
        *a_punAddress = HRLN_HRSL2_LABEL_ILLEGAL;
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "[----] ReplaceLabelWithAddress: Accessing an illegal label.\n");
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_BAD_STATE, "Accessing an illegal label.\n");
    }
    *a_punAddress = unValue;
    return HRSL_OK;
}

// Gives the slot back for reuse. Instructions that still carry this number would later resolve to
// whatever label takes the slot next, so only a label that no code refers to may be deleted.
HRESULT32 HRLN_HRSL2_COMPILER_DeleteLabel(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unLabel)
{
    if (a_unLabel >= HRLN_HRSL2_MAX_LABELS || a_pCtx->aunLabels[a_unLabel] >= HRLN_HRSL2_LABEL_FREE) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "[----] DeleteLabel: Deleting an illegal label.\n");
        return HRSL_BAD_STATE;
    }
    a_pCtx->aunLabels[a_unLabel] = HRLN_HRSL2_LABEL_FREE;
    return HRSL_OK;
}

// Goes through the finished code and writes addresses over label numbers in place. A second run
// would take those addresses for label numbers, so it may be called only once, after the last
// piece.
HRESULT32 HRLN_HRSL2_COMPILER_FinishCompile(HRLN_HRSL2_CMPL_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    STRM* pCode = &a_pCtx->strmCSeg;
    const uint32_t unCount = pCode->unStreamSize / HRLN_HRSL2_INSTRUCTION_SIZE;
    HRESULT32 result = HRSL_OK;
    for (uint32_t i = 0; i < unCount; ++i) {
        HRLN_HRSL2_INSTRUCTION instruction{};
        const int64_t nAt = static_cast<int64_t>(i) * HRLN_HRSL2_INSTRUCTION_SIZE;
        HRLN_HRSL2_COMPILER_ReadInstruction(pCode, nAt, &instruction, nullptr);
        // Only jumps and calls below HRLN_HRSL2_FIRST_NAMED_FUNCTION carry a label number. Other
        // operands mean something else and must stay as they are.
        const bool bLabel = instruction.byCmd == HRLN_HRSL2_CMD_JUMP ||
                            (instruction.byCmd == HRLN_HRSL2_CMD_CALL_FUNCTION && instruction.wArg16 < HRLN_HRSL2_FIRST_NAMED_FUNCTION);
        if (!bLabel) {
            continue;
        }
        uint32_t unAddress = 0;
        // A jump to nowhere would send the page's run anywhere: the page is refused.
        if (HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_ReplaceLabelWithAdress(a_pCtx, instruction.unOperand, &unAddress))) {
            // The error is kept and the loop goes on, so that each bad label gets its message in
            // one run; the instruction is written back with the illegal address.
            result = HRSL_BAD_STATE;
        }
        HRLN_HRSL2_COMPILER_WriteInstruction(pCode, nAt, instruction.byCmd, instruction.byCond, instruction.wArg16, unAddress,
                                             instruction.unSrcLine);
    }
    return result;
}

// ---- output --------------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_COMPILER_GetCompilerOutput(HRLN_HRSL2_CMPL_CTX* a_pCtx, STRM* a_pOutput)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pOutput);
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    const auto append = [&](STRM* a_pPart) {
        // Empty parts are skipped, so no write of zero bytes is made.
        if (a_pPart->unStreamSize > 0) {
            strm.Write(a_pOutput, a_pPart->strStream, a_pPart->unStreamSize);
        }
    };
    // Without the listing the output is just the messages, with no frame around them, and
    // HRSL_NOTHING says that there are none.
    if (!HRSL_Listing()) {
        if (a_pCtx->strmMessages.unStreamSize == 0) {
            return HRSL_NOTHING;
        }
        append(&a_pCtx->strmMessages);
        return HRSL_OK;
    }
    // Opens an HTML comment around the entire listing, closed by the last print. This is why
    // HRSL_Message neutralises comment ends in its text: one inside would end the comment early
    // and show the rest on the page.
    HRSL_Print(a_pOutput, "<!--\n\nCompiler Results\n%s\n", SEPARATOR);
    HRSL_Print(a_pOutput, "%sLabel listing\n[ ID ] Addr \"Info\"\n----------------------------------------\n", SEPARATOR);
    for (uint32_t i = 0; i < HRLN_HRSL2_MAX_LABELS; ++i) {
        const uint32_t unValue = a_pCtx->aunLabels[i];
        // Reserved labels appearing here were never given an address, which helps to find an
        // unfinished jump. Free slots are left out.
        if (unValue == HRLN_HRSL2_LABEL_RESERVED || unValue == HRLN_HRSL2_LABEL_ILLEGAL) {
            HRSL_Print(a_pOutput, "[%04x] %04x \"%s\"\n", i, unValue, unValue == HRLN_HRSL2_LABEL_RESERVED ? "RESERVED" : "ILLEGAL");
        } else if (unValue != HRLN_HRSL2_LABEL_FREE) {
            HRSL_Print(a_pOutput, "[%04x] %04x\n", i, unValue);
        }
    }
    HRSL_Print(a_pOutput, "%s\n", SEPARATOR);
    append(&a_pCtx->strmConstantListing);
    HRSL_Print(a_pOutput, "%s\n", SEPARATOR);
    append(&a_pCtx->strmFunctionListing);
    HRSL_Print(a_pOutput, "%s\n", SEPARATOR);
    append(&a_pCtx->strmSymbolListing);
    // The global table keeps its entries in its own stream, so they are fetched from the table and
    // follow the common symbol listing.
    append(&a_pCtx->pGlobalSymbolTable->strmListing);
    HRSL_Print(a_pOutput, "%s\n", SEPARATOR);
    append(&a_pCtx->strmMessages);
    HRSL_Print(a_pOutput, "%s\n-->\n", SEPARATOR);
    return HRSL_OK;
}

// Hands the array and its lines to the caller, who has to free HRLN_HRSL2_MAX_SOURCE_LINES entries
// and the array. Call it after the last instruction is emitted: with the listing on,
// HRLN_HRSL2_COMPILER_AddCommand stores lines through this pointer.
HRESULT32 HRLN_HRSL2_COMPILER_DetachSourceLines(HRLN_HRSL2_CMPL_CTX* a_pCtx, char*** a_pstrSourceLines)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pstrSourceLines);
    *a_pstrSourceLines = a_pCtx->strSourceLine;
    a_pCtx->strSourceLine = nullptr;
    return HRSL_OK;
}

// ---- one script piece ------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_COMPILER_DoCompile(HRLN_HRSL2_CMPL_CTX* a_pCompileContext, const char* a_strScript, uint32_t a_unScriptLen,
                                        uint32_t* a_punEntryLabel)
{
    // Set before the guards, so the caller finds "no label" and not an old value whichever way the
    // call ends.
    if (a_punEntryLabel != nullptr) {
        *a_punEntryLabel = HRLN_HRSL2_NO_LABEL;
    }
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCompileContext);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strScript);
    HRLN_GUARD_SCALAR(MODULE_HRSL, a_unScriptLen);
    HRLN_HRSL2_CMPL_CTX* pCtx = a_pCompileContext;
    // The two highest values, 0xFFFFFFFE and 0xFFFFFFFF, are no lengths but ask for the text to be
    // counted up to its NUL.
    if (a_unScriptLen >= 0xFFFFFFFEu) {
        a_unScriptLen = static_cast<uint32_t>(std::strlen(a_strScript));
    }
    const char* strStart = a_strScript;
    const char* strEnd = a_strScript + a_unScriptLen;
    const auto blank = [](char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; };
    while (strStart < strEnd && blank(*strStart)) {
        ++strStart;
    }
    // A script wrapped in an HTML comment: "<!--" and the closing "-->" go.
    if (strEnd - strStart >= 4 && std::memcmp(strStart, "<!--", 4) == 0) {
        strStart += 4;
        while (strStart < strEnd && blank(*strStart)) {
            ++strStart;
        }
    }
    // Takes blanks, dashes and ">" off the end one at a time, in whatever order they come: "a();",
    // a line break and "-->" leave "a();".
    while (strEnd > strStart && (blank(strEnd[-1]) || strEnd[-1] == '-' || strEnd[-1] == '>')) {
        --strEnd;
    }
    // The piece's place moves past what was cut from its front.
    uint32_t unLine = pCtx->unPieceLine;
    uint32_t unColumn = pCtx->unPieceColumn;
    HRLN_HRSL2_LEX_Walk(a_strScript, strStart, a_strScript + a_unScriptLen, &unLine, &unColumn);
    HRLN_HRSL2_COMPILER_SetPlace(pCtx, unLine, unColumn, pCtx->achPieceFile);
    HRESULT32 result = HRLN_HRSL2_LEX_Attach(pCtx, strStart, static_cast<uint32_t>(strEnd - strStart));
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error attaching input script.\n");
    }
    // Cleared for each piece, so that after parsing it speaks for this piece alone.
    pCtx->bEmitted = 0;
    pCtx->strCurrentLine = strStart;
    uint32_t unLabel = HRLN_HRSL2_NO_LABEL;
    if (a_punEntryLabel != nullptr) {
        // Made before parsing, so it points at the piece's first instruction: with 20 instructions
        // already emitted, the entry is address 20.
        result = HRLN_HRSL2_COMPILER_NewLabel(pCtx, &unLabel);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error creating Entry Point label\n");
        }
    }
    result = HRLN_HRSL2_COMPILER_ParseStatements(pCtx, HRLN_HRSL2_PARSE_SCRIPT, HRLN_HRSL2_LABEL_NOT_ALLOWED,
                                                 HRLN_HRSL2_LABEL_NOT_ALLOWED);
    if (a_punEntryLabel != nullptr) {
        // A piece that emitted nothing, such as one of comments only, gives its label back and has
        // no entry point. Kept, the label would point at the code of whichever piece comes next.
        if (pCtx->bEmitted) {
            *a_punEntryLabel = unLabel;
        } else {
            HRLN_HRSL2_COMPILER_DeleteLabel(pCtx, unLabel);
        }
    }
    // Messages from here on (the fragmenter's, unresolved labels) are about no piece.
    HRLN_HRSL2_COMPILER_SetPlace(pCtx, pCtx->unLine, 0, nullptr);
    // The script belongs to the caller, so the lexer is moved to an empty text and the line
    // pointer cleared; neither may be followed once this call has returned.
    HRLN_HRSL2_LEX_Attach(pCtx, "", 0);
    pCtx->strCurrentLine = nullptr;
    // Checked only after the place, lexer and label are put in order, so a failed piece leaves the
    // context in the same state as a good one in these respects.
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error compiling script.\n");
    }
    return result;
}
