// Scopes with their symbols, and the constants of the data segment.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"

namespace {

// Keeps the compiler's nested scopes as a chain of symbol tables and collects the literals of a
// page in the data segment, each behind its size. Opening a scope puts a placeholder instruction
// into the code segment. Closing it, when the number of its symbols is known, turns the
// placeholder into the real instruction, so both calls have to enclose the scope's code. Lookups
// start at the current table of the compile context and climb through the parents. Tables fill
// from the front without gaps, so the first free entry ends a scan.
uint32_t HRSL_UsedEntries(const HRLN_HRSL2_SYMTAB* a_pTable)
{
    uint32_t unCount = 0;
    while (unCount < HRLN_HRSL2_MAX_SYMBOLS && a_pTable->aEntries[unCount].unType != HRLN_HRSL2_SYMBOL_FREE) {
        ++unCount;
    }
    return unCount;
}

// The listing line of the scope's first instruction, now that it became
// NEW_SYMTAB: overwritten in place with the same width.
void HRSL_RewriteListingLine(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unIndex, uint16_t a_wCount, uint16_t a_wId)
{
    STRM& messages = a_pCtx->strmMessages;
    // Without a listing text there is nothing to patch; the instruction itself has been rewritten
    // by the caller already.
    if (messages.strStream == nullptr) {
        return;
    }
    char strFind[16];
    // Index 26 gives "[001a] [". The second bracket is part of the search text, so that the
    // address column of a line matches and not just the same hex digits somewhere else.
    std::snprintf(strFind, sizeof(strFind), "[%04x] [", a_unIndex);
    const size_t unFind = std::strlen(strFind);
    // The bound is tested as a sum: subtracting unFind from a stream shorter than the search text
    // would wrap around.
    for (uint32_t unAt = 0; unAt + unFind <= messages.unStreamSize; ++unAt) {
        if (std::memcmp(messages.strStream + unAt, strFind, unFind) != 0) {
            continue;
        }
        char strLine[101];
        const int nLength = std::snprintf(strLine, sizeof(strLine), "[%04x] [%s] %s(%04x,%08x)!", a_unIndex, "---|---|---",
                                          HRLN_HRSL2_CommandName(HRLN_HRSL2_CMD_NEW_SYMTAB), a_wCount, a_wId);
        // The new line goes over the old bytes without a terminator and without moving what
        // follows. It is left out if it would reach past the end of the stream.
        if (nLength > 0 && unAt + static_cast<uint32_t>(nLength) <= messages.unStreamSize) {
            std::memcpy(messages.strStream + unAt, strLine, static_cast<size_t>(nLength));
        }
        // The search ends with the first match, whether or not the line could be replaced.
        return;
    }
}

}  // namespace

// Opens a scope below the current one and makes it current. There must be a current table already,
// since its pChild is set here. DeleteSymbolTable is the counterpart: it completes the RESERVE
// instruction written at the end and frees the table.
HRESULT32 HRLN_HRSL2_COMPILER_NewSymbolTable(HRLN_HRSL2_CMPL_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    // Ids only have to differ within one page; 0 is the global table.
    if (a_pCtx->wNextTableId == 0) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Too many scopes in one page.\n");
        return HRSL_NO_MEMORY;
    }
    auto* pTable = static_cast<HRLN_HRSL2_SYMTAB*>(HRSL_Mem().NewZeroed(sizeof(HRLN_HRSL2_SYMTAB)));
    if (pTable == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "pActualSymbolTable");
    }
    pTable->wId = a_pCtx->wNextTableId++;
    pTable->pParent = a_pCtx->pActualSymbolTable;
    // The parent's link lets DeleteSymbolTable find scopes that are still open below the one it
    // closes.
    a_pCtx->pActualSymbolTable->pChild = pTable;
    a_pCtx->pActualSymbolTable = pTable;
    HRSL_InitStream(&pTable->strmListing);
    HRLN_HRSL2_COMPILER_AddOutput(&pTable->strmListing,
                                  "----------------------------------------\nNew Symbol Table Id: %d\n[Address] Type:Name\n"
                                  "- - - - - - - - - - - - - - - - - - - - \n",
                                  pTable->wId);
    // Has to be taken before AddCommand appends RESERVE: the end of the code segment now is the
    // byte offset where that instruction will stand, and DeleteSymbolTable overwrites it there.
    pTable->unReservePosition = a_pCtx->strmCSeg.unStreamSize;
    return HRLN_HRSL2_COMPILER_AddCommand(a_pCtx, HRLN_HRSL2_CMD_RESERVE, 0, 0, 0);
}

// Closes the current scope and makes its parent current again. With two symbols in table 3, the
// RESERVE at its start becomes NEW_SYMTAB(2, 3) and DEL_SYMTAB(2, 3) is appended. A scope without
// symbols keeps its RESERVE and gets no closing instruction. The table is unlinked and freed even
// when writing the code fails; the error is still returned.
HRESULT32 HRLN_HRSL2_COMPILER_DeleteSymbolTable(HRLN_HRSL2_CMPL_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_HRSL2_SYMTAB* pTable = a_pCtx->pActualSymbolTable;
    // The table without a parent is the global one. It can't be closed here, because its removal
    // would leave no current table for later lookups.
    if (pTable == nullptr || pTable->pParent == nullptr) {
        return HRSL_BAD_STATE;
    }
    HRESULT32 result = HRSL_OK;
    // A scope still open below is closed first. The recursive call works on pActualSymbolTable,
    // hence the switch to the child; on return it has set the current table back to this one and
    // cleared pChild.
    if (pTable->pChild != nullptr) {
        a_pCtx->pActualSymbolTable = pTable->pChild;
        result = HRLN_HRSL2_COMPILER_DeleteSymbolTable(a_pCtx);
    }
    const uint16_t wCount = static_cast<uint16_t>(HRSL_UsedEntries(pTable));
    if (wCount > 0 && !HRLN_IS_ERROR(result)) {
        // The placeholder is read for its source line alone, which the new instruction takes over,
        // so that it still refers to the line where the scope began.
        HRLN_HRSL2_INSTRUCTION reserve{};
        HRLN_HRSL2_COMPILER_ReadInstruction(&a_pCtx->strmCSeg, pTable->unReservePosition, &reserve, nullptr);
        result = HRLN_HRSL2_COMPILER_WriteInstruction(&a_pCtx->strmCSeg, pTable->unReservePosition, HRLN_HRSL2_CMD_NEW_SYMTAB, 0,
                                                      wCount, pTable->wId, reserve.unSrcLine);
        if (HRLN_HRSL2_CompileLevelPasses(HRLN_HRSL2_SEV_COMPILE)) {
            // unReservePosition counts bytes while the listing numbers instructions, so the offset
            // is divided by the instruction size.
            HRSL_RewriteListingLine(a_pCtx, pTable->unReservePosition / HRLN_HRSL2_INSTRUCTION_SIZE, wCount, pTable->wId);
        }
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_HRSL2_COMPILER_AddCommand(a_pCtx, HRLN_HRSL2_CMD_DEL_SYMTAB, 0, wCount, pTable->wId);
        }
        // The scope's own listing joins the common one when the scope closes, so inner scopes
        // appear before the scope around them.
        if (pTable->strmListing.unStreamSize > 0) {
            HRSL_Strm().Write(&a_pCtx->strmSymbolListing, pTable->strmListing.strStream, pTable->strmListing.unStreamSize);
        }
        HRLN_HRSL2_COMPILER_AddOutput(&a_pCtx->strmSymbolListing, "----------------------------------------\n");
    }
    a_pCtx->pActualSymbolTable = pTable->pParent;
    pTable->pParent->pChild = nullptr;
    // Runs over the whole array, not just the used entries, so the pointer passed to Free is null
    // for an unnamed or unused one.
    for (HRLN_HRSL2_SYMBOL& entry : pTable->aEntries) {
        HRSL_Str().Free(&entry.pmstrName);
    }
    HRSL_Strm().FreeStream(&pTable->strmListing);
    HRSL_Mem().Free(pTable);
    return result;
}

// Returns the slot of a name within this one table, or -1. Length and bytes both have to match, so
// case counts and a name need not end in NUL. Unnamed entries are skipped but do not end the
// search.
int32_t HRLN_HRSL2_COMPILER_FindSymbol(const HRLN_HRSL2_SYMTAB* a_pTable, const char* a_strName, uint32_t a_unLength)
{
    for (uint32_t i = 0; i < HRLN_HRSL2_MAX_SYMBOLS && a_pTable->aEntries[i].unType != HRLN_HRSL2_SYMBOL_FREE; ++i) {
        const MSTR* pName = a_pTable->aEntries[i].pmstrName;
        if (pName != nullptr && pName->unLength == a_unLength && std::memcmp(pName->strContent, a_strName, a_unLength) == 0) {
            HRLN_LOG(HRLN_LVL_DEBUG, MODULE_HRSL, "Symbol \"%.*s\" found @ address: %zu.\n", static_cast<int>(a_unLength), a_strName,
                     static_cast<size_t>(i));
            return static_cast<int32_t>(i);
        }
    }
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_HRSL, "Symbol \"%.*s\" not found.\n", static_cast<int>(a_unLength), a_strName);
    return -1;
}

// Gives the entry itself where LookupSymbol gives its address. The innermost match wins, and null
// means that no scope in the chain knows the name. The pointer refers into the table and is dead
// once DeleteSymbolTable has closed that scope.
HRLN_HRSL2_SYMBOL* HRLN_HRSL2_COMPILER_SymbolEntry(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strName, uint32_t a_unLength)
{
    for (HRLN_HRSL2_SYMTAB* pTable = a_pCtx->pActualSymbolTable; pTable != nullptr; pTable = pTable->pParent) {
        const int32_t nIndex = HRLN_HRSL2_COMPILER_FindSymbol(pTable, a_strName, a_unLength);
        if (nIndex >= 0) {
            return &pTable->aEntries[nIndex];
        }
    }
    return nullptr;
}

// The result also tells where the name was found: HRSL_OK for the current scope, HRSL_NOTHING for
// an outer one, HRSL_NOT_FOUND for none. HRSL_NOTHING is not an error, so a caller testing with
// HRLN_IS_ERROR accepts both kinds of hit. On a miss the address stays 0xFFFFFFFF.
HRESULT32 HRLN_HRSL2_COMPILER_LookupSymbol(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strName, uint32_t a_unLength,
                                           uint32_t a_bLocalOnly, uint32_t* a_punAddress)
{
    *a_punAddress = 0xFFFFFFFFu;
    for (const HRLN_HRSL2_SYMTAB* pTable = a_pCtx->pActualSymbolTable; pTable != nullptr; pTable = pTable->pParent) {
        const int32_t nIndex = HRLN_HRSL2_COMPILER_FindSymbol(pTable, a_strName, a_unLength);
        if (nIndex >= 0) {
            *a_punAddress = HRLN_HRSL2_SymbolAddress(pTable->wId, static_cast<uint16_t>(nIndex));
            return pTable == a_pCtx->pActualSymbolTable ? HRSL_OK : HRSL_NOTHING;
        }
        if (a_bLocalOnly) {
            break;
        }
    }
    return HRSL_NOT_FOUND;
}

// Adds a name to the current scope, or returns HRSL_NOTHING if it is known already. With a_bShadow
// set, the current scope alone is asked, so a name of an outer scope can be declared anew; without
// it, an outer symbol counts as known. Length 0 skips the lookup and takes an unnamed slot each
// time.
HRESULT32 HRLN_HRSL2_COMPILER_AddSymbol(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strName, uint32_t a_unLength, uint32_t a_unType,
                                        uint32_t a_bShadow)
{
    HRLN_HRSL2_SYMTAB* pTable = a_pCtx->pActualSymbolTable;
    uint32_t unAddress = 0;
    if (a_unLength > 0 && !HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_LookupSymbol(a_pCtx, a_strName, a_unLength, a_bShadow, &unAddress))) {
        return HRSL_NOTHING;
    }
    // The next free slot is also the count of used ones. The slot number goes into the symbol's
    // address, so entries must not be moved or removed while the scope is open.
    const uint32_t unIndex = HRSL_UsedEntries(pTable);
    if (unIndex >= HRLN_HRSL2_MAX_SYMBOLS) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Too many symbols in one scope: %.*s\n", static_cast<int>(a_unLength),
                                  a_strName);
        return HRSL_NO_MEMORY;
    }
    if (a_unLength > 0 && HRLN_IS_ERROR(HRSL_Str().CreateFromBuffer(a_strName, a_unLength, &pTable->aEntries[unIndex].pmstrName))) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "pmstrName");
    }
    // The type is set after the name, since it is what marks the slot as used: if copying the name
    // fails, the slot still counts as free. For the same reason a_unType must not be
    // HRLN_HRSL2_SYMBOL_FREE.
    pTable->aEntries[unIndex].unType = a_unType;
    pTable->aEntries[unIndex].nParameters = HRLN_HRSL2_PARAMETERS_UNKNOWN;
    HRLN_HRSL2_COMPILER_AddOutput(&pTable->strmListing, "[%08x] %u:%.*s\n",
                                  HRLN_HRSL2_SymbolAddress(pTable->wId, static_cast<uint16_t>(unIndex)), a_unType,
                                  static_cast<int>(a_unLength), a_strName);
    return HRSL_OK;
}

// ---- constants -----------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_COMPILER_GetConstantAddress(HRLN_HRSL2_CMPL_CTX* a_pCtx, const void* a_pvValue, uint32_t a_unSize,
                                                 uint32_t /*a_bIsNumber*/, uint32_t* a_punAddress)
{
    // Walks the records {u32 size, bytes} from the start. A constant's address is the offset of
    // its size field: after one 8-byte number at 0, the next record starts at 12. HRSL_NOTHING
    // reports a match; HRSL_OK means not found, with the address set to the end of the stream,
    // where the record would go.
    const STRM& data = a_pCtx->strmDSeg;
    uint32_t unAt = 0;
    while (unAt + sizeof(uint32_t) <= data.unStreamSize) {
        uint32_t unSize = 0;
        std::memcpy(&unSize, data.strStream + unAt, sizeof(unSize));
        // The loop condition guarantees the four size bytes, so this subtraction can't wrap. A
        // size beyond the rest of the stream would send memcmp and the next step out of the
        // buffer.
        if (unSize > data.unStreamSize - unAt - sizeof(uint32_t)) {
            HRLN_FAIL(HRLN_LVL_INFO, HRSL_BAD_STATE, " Failed: Error reading constant size.\n");
        }
        // Equal bytes are the same constant: the literal kind says how to read them.
        if (unSize == a_unSize && (a_unSize == 0 || std::memcmp(data.strStream + unAt + sizeof(uint32_t), a_pvValue, a_unSize) == 0)) {
            *a_punAddress = unAt;
            return HRSL_NOTHING;
        }
        unAt += static_cast<uint32_t>(sizeof(uint32_t)) + unSize;
    }
    *a_punAddress = data.unStreamSize;
    return HRSL_OK;
}

namespace {

HRESULT32 HRSL_AddConstant(HRLN_HRSL2_CMPL_CTX* a_pCtx, const void* a_pvValue, uint32_t a_unSize, uint32_t a_bIsNumber,
                           uint32_t* a_punAddress, bool* a_pbNew)
{
    // Finds or appends a constant. The lookup's HRSL_OK stands for a value not yet stored and is
    // what sets a_pbNew. A value already there is reported to the caller as plain success, with
    // the existing address.
    HRESULT32 result = HRLN_HRSL2_COMPILER_GetConstantAddress(a_pCtx, a_pvValue, a_unSize, a_bIsNumber, a_punAddress);
    *a_pbNew = result == HRSL_OK;
    if (result != HRSL_OK) {
        return HRLN_IS_ERROR(result) ? result : HRSL_OK;
    }
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    // The address handed out is the old end of the stream, so the write position has to be there
    // before the size is written.
    strm.SetPos(&a_pCtx->strmDSeg, a_pCtx->strmDSeg.unStreamSize);
    result = strm.WriteSize(&a_pCtx->strmDSeg, a_unSize);
    if (!HRLN_IS_ERROR(result) && a_unSize > 0) {
        result = strm.Write(&a_pCtx->strmDSeg, a_pvValue, a_unSize);
    }
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_HRSL) : HRSL_OK;
}

}  // namespace

// Stores a number literal as the eight bytes of a double, whatever its notation. "0x10" and "16"
// both become 16.0 and therefore share one constant.
HRESULT32 HRLN_HRSL2_COMPILER_AddNumberConstant(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strNumber, uint32_t a_unLength,
                                                uint32_t* a_punAddress)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strNumber);
    double dValue = 0;
    if (a_unLength > 2 && a_strNumber[0] == '0' && (a_strNumber[1] == 'x' || a_strNumber[1] == 'X')) {
        char strHex[16] = {};
        char* strEnd = nullptr;
        uint32_t unValue = 0;
        // At most 15 characters are copied, so the zeroed buffer keeps its terminator. A literal
        // of 16 or more characters is refused by the next test before the cut copy is parsed.
        std::memcpy(strHex, a_strNumber, std::min<uint32_t>(a_unLength, sizeof(strHex) - 1));
        if (a_unLength >= sizeof(strHex) || HRLNP_ParseULong32(strHex, &strEnd, 16, &unValue) != ST_OK) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Number out of range: %.*s\n", static_cast<int>(a_unLength), a_strNumber);
            return HRSL_SYNTAX;
        }
        dValue = unValue;
    } else if (HRLN_IS_ERROR(HRLN_strtod(a_strNumber, a_unLength, &dValue, nullptr))) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Number out of range: %.*s\n", static_cast<int>(a_unLength), a_strNumber);
        return HRSL_SYNTAX;
    }
    bool bNew = false;
    const HRESULT32 result = HRSL_AddConstant(a_pCtx, &dValue, sizeof(dValue), 1, a_punAddress, &bNew);
    // A constant is listed when it is first stored; later uses of the same value add no line.
    if (bNew && !HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_COMPILER_AddOutput(&a_pCtx->strmConstantListing, "[%08x] # %lf(%d)\n", *a_punAddress, dValue,
                                      static_cast<int>(sizeof(dValue)));
    }
    return result;
}

HRESULT32 HRLN_HRSL2_COMPILER_AddStringConstant(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strText, uint32_t a_unLength,
                                                uint32_t* a_punAddress)
{
    bool bNew = false;
    const HRESULT32 result = HRSL_AddConstant(a_pCtx, a_strText, a_unLength, 0, a_punAddress, &bNew);
    if (bNew && !HRLN_IS_ERROR(result)) {
        // The text in the listing is cut at 492 bytes, while the number in brackets gives the full
        // length. The stored constant isn't cut.
        HRLN_HRSL2_COMPILER_AddOutput(&a_pCtx->strmConstantListing, "[%08x] $ \"%.*s\"(%u)\n", *a_punAddress,
                                      static_cast<int>(std::min<uint32_t>(a_unLength, 492)), a_strText, a_unLength);
    }
    return result;
}

// Declares the predefined names in the current scope and emits the code that gives them their
// values: a PUSH_LITERAL and a STOREVALUE for each. The entry label is optional and is created
// before any of that code.
HRESULT32 HRLN_HRSL2_COMPILER_AddSpecialConstants(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t* a_punEntryLabel)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRESULT32 result = HRSL_OK;
    if (a_punEntryLabel != nullptr && HRLN_IS_ERROR(result = HRLN_HRSL2_COMPILER_NewLabel(a_pCtx, a_punEntryLabel))) {
        return result;
    }
    struct SPECIAL {
        const char* strName;
        const char* strNumber;  // null: undefined, the empty value
    };
    // Three names need a number, but two records suffice: null and false share the constant 0.
    // With an empty data segment, 0 lands at address 0 and 1 at address 12.
    static constexpr SPECIAL SPECIALS[] = {{"null", "0"}, {"false", "0"}, {"true", "1"}, {"undefined", nullptr}};
    for (const SPECIAL& special : SPECIALS) {
        const uint32_t unName = static_cast<uint32_t>(std::strlen(special.strName));
        uint32_t unSymbol = 0;
        uint32_t unConstant = 0;
        // AddSymbol doesn't return an address, so the lookup follows. Both look at the current
        // scope alone. A name already declared there is no error; its existing symbol is given the
        // value.
        if (HRLN_IS_ERROR(result = HRLN_HRSL2_COMPILER_AddSymbol(a_pCtx, special.strName, unName, HRLN_HRSL2_SYMBOL_VARIABLE, 1)) ||
            HRLN_IS_ERROR(result = HRLN_HRSL2_COMPILER_LookupSymbol(a_pCtx, special.strName, unName, 1, &unSymbol))) {
            return result;
        }
        if (special.strNumber != nullptr) {
            // The length passed is 1, so the numbers in SPECIALS have to be single digits.
            result = HRLN_HRSL2_COMPILER_AddNumberConstant(a_pCtx, special.strNumber, 1, &unConstant);
            result = HRLN_IS_ERROR(result) ? result
                                           : HRLN_HRSL2_COMPILER_AddCommand(a_pCtx, HRLN_HRSL2_CMD_PUSH_LITERAL, 0,
                                                                            HRLN_HRSL2_LITERAL_NUMBER, unConstant);
        } else {
            result = HRLN_HRSL2_COMPILER_AddCommand(a_pCtx, HRLN_HRSL2_CMD_PUSH_LITERAL, 0, HRLN_HRSL2_LITERAL_UNDEFINED, 0);
        }
        result = HRLN_IS_ERROR(result) ? result : HRLN_HRSL2_COMPILER_AddCommand(a_pCtx, HRLN_HRSL2_CMD_STOREVALUE, 0, 0, unSymbol);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return HRSL_OK;
}
