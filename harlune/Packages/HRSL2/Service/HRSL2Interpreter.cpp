// The interpreter: the walk over a page's fragments, the command loop over its
// code, the value stack, symbol tables, calls of script functions, external
// functions and object methods, the instruction budget and run-time messages.
//
// Every address the code names is checked against the page before use (jump
// targets, return addresses, constants, symbols, function slots), so a damaged
// or hostile compiled file ends its run with an error instead of reading or
// jumping outside the page.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Runs a compiled page as a machine that can stop and go on later. HRLN_HRSL2_IL_Run reads the
// fragments in order, sends text to the output and starts HRLN_HRSL2_IL_ParseLoop at the
// instruction a script fragment names; the loop tests each instruction's condition bits and hands
// it to Execute, whose helpers work on the value stack, the symbol table chain and the call
// frames. Progress lives in the context (ip, fragment position, run flag), so a pause simply
// returns and the next Run continues. Errors empty the value stack through EndRun, while frames
// and tables stay until HRLN_HRSL2_IL_FreeRunState.
constexpr HRLN_OMU_VALUE EMPTY_VALUE = {nullptr, 0, HRLN_VT_EMPTY, HRLN_OMU_FLAG_INLINE};

// Instructions since the server's task gave control to a page (nested runs of
// inserted pages and templates count with their caller).
uint32_t HRLN_HRSL2_g_unInstructions = 0;
// Number of HRLN_HRSL2_IL_Run calls now on the C stack, kept by RUN_DEPTH; 0 means no page is
// running.
uint32_t HRLN_HRSL2_g_unRunDepth = 0;

// Scope guard for one HRLN_HRSL2_IL_Run. The outermost one clears the instruction counter and
// nested ones leave it: if a page has run 5000 instructions and inserts one that runs 3000, it
// goes on at 8000. A run resumed after a pause is an outermost run again and starts from 0.
struct RUN_DEPTH {
    RUN_DEPTH()
    {
        if (HRLN_HRSL2_g_unRunDepth++ == 0) {
            HRLN_HRSL2_g_unInstructions = 0;
        }
    }
    ~RUN_DEPTH() { --HRLN_HRSL2_g_unRunDepth; }
    // A copy would lower the depth in its destructor without having raised it, and the unsigned
    // counter would wrap below 0.
    RUN_DEPTH(const RUN_DEPTH&) = delete;
    RUN_DEPTH& operator=(const RUN_DEPTH&) = delete;
};

// The division drops a broken record at the end: ten and a half records give 10, so valid indexes
// are 0 to 9. Jump, call and return targets are all checked against this count.
uint32_t InstructionCount(const HRLN_HRSL2_RT_CTX* a_pCtx)
{
    return a_pCtx->page.strmCSeg.unStreamSize / HRLN_HRSL2_INSTRUCTION_SIZE;
}

// Leaves exactly one of ZER and NZE set and the other condition bits as they were. Both push and
// pop end here, so a conditional instruction tests the value that was moved last, even one that
// has just left the stack.
void SetValueTest(HRLN_HRSL2_RT_CTX* a_pCtx, const HRLN_OMU_VALUE* a_pValue)
{
    a_pCtx->byFlags &= static_cast<uint8_t>(~(HRLN_HRSL2_COND_ZER | HRLN_HRSL2_COND_NZE));
    a_pCtx->byFlags |= HRSL_OM().IsZeroFloat(a_pValue) != 0 ? HRLN_HRSL2_COND_ZER : HRLN_HRSL2_COND_NZE;
}

// A run that ends with an error leaves an empty stack.
HRESULT32 EndRun(HRLN_HRSL2_RT_CTX* a_pCtx, HRESULT32 a_result)
{
    // Flushing also clears the condition flags. Call frames and symbol tables are left alone;
    // HRLN_HRSL2_IL_FreeRunState releases them.
    HRLN_HRSL2_IL_FlushValueStack(a_pCtx);
    return a_result;
}

// Reports damaged code twice, as a run-time message and in the server log, then empties the stack.
// It answers HRSL_IL_MALFORMED in every case, so callers can return its result directly.
HRESULT32 Malformed(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strWhat)
{
    HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Fatal: %s", a_strWhat);
    HRLN_BAILOUT_AS(HRLN_LVL_ERROR, "HRLN_HRSL2_IL_ParseLoop", HRSL_IL_MALFORMED, "%s\n", a_strWhat);
    return EndRun(a_pCtx, HRSL_IL_MALFORMED);
}

// A 32-bit integer out of a value (a copy is converted, the value stays).
HRESULT32 ValueAsI4(const HRLN_OMU_VALUE* a_pValue, int32_t* a_pnValue)
{
    HRLN_OMU_VALUE copy = EMPTY_VALUE;
    // The source may be a symbol that is read again, such as the entry address of a script
    // function, so the conversion must not change it.
    HRESULT32 result = HRSL_OM().CopyValue(a_pValue, &copy);
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_ArgI4(&copy, a_pnValue);
    }
    HRSL_OM().CleanupValue(&copy);
    return result;
}

// An instruction index taken from a value (a return or function address).
HRESULT32 CodeAddress(HRLN_HRSL2_RT_CTX* a_pCtx, const HRLN_OMU_VALUE* a_pValue, uint32_t* a_punIp)
{
    int32_t nIp = -1;
    // For a page of 50 instructions the values 0 to 49 pass, while -1, 50 and a value that is no
    // number end the run. The output is written after this test, so on failure the caller's index
    // keeps its old value.
    if (HRLN_IS_ERROR(ValueAsI4(a_pValue, &nIp)) || nIp < 0 || static_cast<uint32_t>(nIp) >= InstructionCount(a_pCtx)) {
        return Malformed(a_pCtx, "Code address out of the page.");
    }
    *a_punIp = static_cast<uint32_t>(nIp);
    return HRSL_IL_OK;
}

// ---- symbol tables --------------------------------------------------------------------------

// The innermost table the current function may drop: those above the table
// that was current when it was called (the whole chain outside functions).
const HRLN_HRSL2_RT_SYMTAB* FrameBase(const HRLN_HRSL2_RT_CTX* a_pCtx)
{
    return a_pCtx->pFrame != nullptr ? a_pCtx->pFrame->pSymtabAtCall : nullptr;
}

// The open table of that id within the current function, or null.
HRLN_HRSL2_RT_SYMTAB* OpenTable(const HRLN_HRSL2_RT_CTX* a_pCtx, uint16_t a_wId)
{
    const HRLN_HRSL2_RT_SYMTAB* pBase = FrameBase(a_pCtx);
    // Stopping at the frame's base matters for recursion. When a function with table 2 calls
    // itself, the chain still holds the caller's table 2; without the stop, the new activation
    // would take that table for its own and drop it.
    for (HRLN_HRSL2_RT_SYMTAB* p = a_pCtx->page.pActualSymtab; p != nullptr && p != pBase; p = p->pOuter) {
        if (p->wId == a_wId) {
            return p;
        }
    }
    return nullptr;
}

// Drops the innermost tables down to (and with) a_pLast, or down to a_pStop
// without dropping it.
void DropTables(HRLN_HRSL2_RT_CTX* a_pCtx, const HRLN_HRSL2_RT_SYMTAB* a_pLast, const HRLN_HRSL2_RT_SYMTAB* a_pStop)
{
    // Two ways to stop: a_pLast is freed and then ends the loop, a_pStop ends it while still open.
    // With both null the whole chain goes, and so it does if neither is in the chain.
    while (a_pCtx->page.pActualSymtab != nullptr && a_pCtx->page.pActualSymtab != a_pStop) {
        HRLN_HRSL2_RT_SYMTAB* pTable = a_pCtx->page.pActualSymtab;
        // Unlinked before it is freed, so the context never points at a table that is gone.
        a_pCtx->page.pActualSymtab = pTable->pOuter;
        HRLN_HRSL2_FreeRtSymtab(pTable);
        if (pTable == a_pLast) {
            break;
        }
    }
}

// Finds the value slot behind a symbol address. The search runs through the whole chain, past the
// current frame's base, so a function also reaches tables that were open when it was called; the
// innermost table with the id wins. The pointer handed out is good while that table stays open.
// Errors do not flush the stack here; the callers do that.
HRESULT32 GetSymById(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t a_unAddress, HRLN_OMU_VALUE** a_ppValue)
{
    if (a_pCtx->page.pActualSymtab == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_IL_GetSymById", HRSL_IL_BAD_STATE,
                     "pActualSymTab was HRLN_NULL Current Symtab is NULL.\n");
    }
    // The upper 16 bits name the table and the lower 16 the slot: 0x00030002 is slot 2 of table 3.
    const uint16_t wId = static_cast<uint16_t>(a_unAddress >> 16);
    const uint32_t unIndex = a_unAddress & 0xFFFF;
    HRLN_HRSL2_RT_SYMTAB* pTable = a_pCtx->page.pActualSymtab;
    while (pTable != nullptr && pTable->wId != wId) {
        pTable = pTable->pOuter;
    }
    if (pTable == nullptr) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Fatal: Symbol table not found.");
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_HRSL2_IL_GetSymById", HRSL_IL_MALFORMED, "Symbol table not found.\n");
    }
    // A table of 4 values accepts the indexes 0 to 3; a table of 0 values accepts none.
    if (unIndex >= pTable->wCount) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Fatal: Illegal symbol address.");
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_HRSL2_IL_GetSymById", HRSL_IL_MALFORMED, "Symbol adress out of bounds.\n");
    }
    *a_ppValue = &pTable->pValues[unIndex];
    return HRSL_IL_OK;
}

// Opens a scope of a_wCount empty values as the innermost table. After a script call this has to
// run before PopStack, which stores the parameters in the new table.
HRESULT32 NewSymtab(HRLN_HRSL2_RT_CTX* a_pCtx, uint16_t a_wCount, uint16_t a_wId)
{
    if (a_wCount > HRLN_HRSL2_MAX_SYMBOLS) {
        return Malformed(a_pCtx, "Symbol table too large.");
    }
    // A table still open under this id was left by a jump (continue): it is
    // entered anew.
    HRLN_HRSL2_RT_SYMTAB* pOpen = OpenTable(a_pCtx, a_wId);
    // With the chain 5, 3, 1 from the inside out, entering 3 again drops 5 and 3, and the new
    // table 3 then sits on 1. OpenTable looks within the current function, so a caller's table of
    // that id is untouched.
    if (pOpen != nullptr) {
        DropTables(a_pCtx, pOpen, nullptr);
    }
    // Header and values share one block, the values starting right behind the header (pTable + 1),
    // so neither can outlive the other.
    const uint32_t unSize = sizeof(HRLN_HRSL2_RT_SYMTAB) + a_wCount * sizeof(HRLN_OMU_VALUE);
    auto* pTable = static_cast<HRLN_HRSL2_RT_SYMTAB*>(HRSL_Mem().NewZeroed(unSize));
    if (pTable == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_HRSL2, "pActualSymTab");
        return EndRun(a_pCtx, HRSL_IL_NO_MEMORY);
    }
    pTable->wId = a_wId;
    pTable->wCount = a_wCount;
    pTable->pValues = reinterpret_cast<HRLN_OMU_VALUE*>(pTable + 1);
    for (uint16_t i = 0; i < a_wCount; ++i) {
        // Each slot gets the proper empty state, with its type and flag, so that a read before the
        // first store finds a valid value.
        pTable->pValues[i] = EMPTY_VALUE;
    }
    // Linked in last, when its slots are ready, so the chain holds finished tables.
    pTable->pOuter = a_pCtx->page.pActualSymtab;
    a_pCtx->page.pActualSymtab = pTable;
    return HRSL_IL_OK;
}

// Closes the named scope along with the scopes still open inside it. The id is looked for within
// the current function, so a function cannot close a table of its caller: such an id counts as
// malformed code.
HRESULT32 DelSymtab(HRLN_HRSL2_RT_CTX* a_pCtx, uint16_t a_wId)
{
    if (a_pCtx->page.pActualSymtab == nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL2, "Try to free not existing symtab!\n");
        // This case is no error: Execute has seen the missing table beforehand and set its end
        // flag, so the loop stops with HRSL_IL_OK.
        return EndRun(a_pCtx, HRSL_IL_OK);
    }
    // break, continue and return leave inner scopes by a jump: every table up
    // to the one named goes.
    HRLN_HRSL2_RT_SYMTAB* pTable = OpenTable(a_pCtx, a_wId);
    if (pTable == nullptr) {
        return Malformed(a_pCtx, "Symbol table to close is not open.");
    }
    DropTables(a_pCtx, pTable, nullptr);
    return HRSL_IL_OK;
}

// ---- calls ------------------------------------------------------------------------------------

// The arguments of one call, popped off the value stack. Most calls take a
// few: those live here, and only a longer list takes a block of its own.
struct CALL_ARGS {
    HRLN_OMU_VALUE aInline[4];
    // Null, aInline or a separate block. As it may point into the structure itself, a CALL_ARGS
    // must not be copied or moved while it holds arguments.
    HRLN_OMU_VALUE* pValues = nullptr;
    // Set once the values have been popped, so it counts slots that FreeArguments has to clean.
    uint32_t unCount = 0;
};

// Pops a_unCount values into the call's arguments, the first popped last.
HRESULT32 PopArguments(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t a_unCount, CALL_ARGS* a_pArgs)
{
    // Set before the early return, so a call without arguments passes a null list and a count of
    // 0.
    a_pArgs->pValues = nullptr;
    a_pArgs->unCount = 0;
    if (a_unCount == 0) {
        return HRSL_IL_OK;
    }
    // Checking the whole count first means the pops below cannot run the stack empty, which is why
    // their results are not looked at. It also bounds the allocation by the depth of the stack.
    if (a_unCount > a_pCtx->unStackDepth) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Value stack under run: more pops than pushes.");
        HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_IL_PopValue", HRSL_IL_MALFORMED, "More Value stack pop's than pushes!\n");
        return EndRun(a_pCtx, HRSL_IL_MALFORMED);
    }
    // Up to 4 arguments use the inline slots; 5 or more take a block that FreeArguments gives
    // back.
    auto* aArgs = a_unCount <= std::size(a_pArgs->aInline)
                      ? a_pArgs->aInline
                      : static_cast<HRLN_OMU_VALUE*>(HRSL_Mem().NewZeroed(a_unCount * sizeof(HRLN_OMU_VALUE)));
    if (aArgs == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_HRSL2, "aValInParam");
        return EndRun(a_pCtx, HRSL_IL_NO_MEMORY);
    }
    // Filled from the back: after pushes of a, b, c the first pop gives c to slot 2, then b to 1
    // and a to 0. The routine thus sees its arguments in the order they were pushed.
    for (uint32_t i = a_unCount; i-- > 0;) {
        aArgs[i] = EMPTY_VALUE;
        HRLN_HRSL2_IL_PopValue(a_pCtx, &aArgs[i]);
    }
    a_pArgs->pValues = aArgs;
    a_pArgs->unCount = a_unCount;
    return HRSL_IL_OK;
}

// The interpreter keeps ownership of the arguments during a call, so they are cleaned here whether
// the call succeeded or failed.
void FreeArguments(CALL_ARGS* a_pArgs)
{
    for (uint32_t i = 0; i < a_pArgs->unCount; ++i) {
        HRSL_OM().CleanupValue(&a_pArgs->pValues[i]);
    }
    // Inline slots are part of the caller's local variable and must not be handed to the
    // allocator.
    if (a_pArgs->pValues != a_pArgs->aInline) {
        HRSL_Mem().Free(a_pArgs->pValues);
    }
    a_pArgs->pValues = nullptr;
    a_pArgs->unCount = 0;
}

// Calls a C function through the page's name slot. The function is looked up before its arguments
// are popped. On success the stack has lost the arguments and gained one result, and ip stands
// behind the call.
HRESULT32 CallExternal(HRLN_HRSL2_RT_CTX* a_pCtx, uint16_t a_wSlot, uint32_t a_unArgc)
{
    // The slot number comes from the compiled code, so its range is tested before it indexes the
    // name table. An unused slot yields null and is refused below like a bad number.
    const MSTR* pName = a_wSlot < HRLN_HRSL2_MAX_FUNCTIONS && a_pCtx->page.apmstrFunctionNames != nullptr
                            ? a_pCtx->page.apmstrFunctionNames[a_wSlot]
                            : nullptr;
    if (pName == nullptr) {
        return Malformed(a_pCtx, "Function slot without name.");
    }
    HRLN_HRSL2_PFN_FUNCTION pfn = nullptr;
    uint32_t unFlags = 0;
    // The context's own functions come first and the global table second, so a context can replace
    // a built-in under the same name.
    if (a_pCtx->unFunctions == 0 ||
        HRLN_IS_ERROR(HRLN_HRSL2_IL_FindFunction(a_pCtx->unFunctions, a_pCtx->astExternalFunctions, pName, &pfn, &unFlags))) {
        const HRLN_HRSL2_CONFIG& c = HRLN_HRSL2_g_Config;
        if (HRLN_IS_ERROR(HRLN_HRSL2_IL_FindFunction(c.unFunctions, c.astExternalFunctions, pName, &pfn, &unFlags))) {
            HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, nullptr, "External function not found: %.*s.",
                                static_cast<int>(pName->unLength), pName->strContent);
            return EndRun(a_pCtx, HRSL_IL_NOT_FOUND);
        }
    }
    CALL_ARGS args;
    HRESULT32 result = PopArguments(a_pCtx, a_unArgc, &args);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Starts empty, so a routine that sets no result still leaves one value on the stack, which
    // the code after the call can pop.
    HRLN_OMU_VALUE value = EMPTY_VALUE;
    result = pfn(a_pCtx, unFlags, pName, static_cast<int32_t>(a_unArgc), args.pValues, &value);
    FreeArguments(&args);
    if (HRSL_IsPauseOrDie(result)) {
        HRSL_OM().CleanupValue(&value);
        // Moved before leaving: a paused run goes on behind the call instead of calling the
        // routine a second time. No result is pushed in this case and the stack is not flushed.
        ++a_pCtx->page.unIp;
        return HRLN_RETAG(result, MODULE_HRSL2);
    }
    if (HRLN_IS_ERROR(result)) {
        HRSL_OM().CleanupValue(&value);
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_INFO, nullptr,
                            "Called function '%.*s' returned an error! (internal support id: %08X).",
                            static_cast<int>(pName->unLength), pName->strContent, static_cast<unsigned>(result));
        // The routine's own result code goes back to the caller, after the stack is emptied.
        return EndRun(a_pCtx, result);
    }
    ++a_pCtx->page.unIp;
    // Moving hands the result over to the stack. If the stack is full, the push cleans the value
    // itself.
    return HRLN_HRSL2_IL_PushValue(a_pCtx, &value, HRLN_HRSL2_PUSH_MOVE);
}

// Starts a script function whose entry index is stored in a symbol. Nothing is popped here: the
// arguments and the return address stay on the stack until the function's own PopStack instruction
// takes them.
HRESULT32 CallScript(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t a_unAddress)
{
    HRLN_OMU_VALUE* pFunction = nullptr;
    HRESULT32 result = GetSymById(a_pCtx, a_unAddress, &pFunction);
    if (HRLN_IS_ERROR(result)) {
        return EndRun(a_pCtx, result);
    }
    uint32_t unTarget = 0;
    result = CodeAddress(a_pCtx, pFunction, &unTarget);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Without this limit endless recursion would go on allocating frames until the instruction
    // budget ran out, or without end when the budget is 0.
    if (a_pCtx->unCallDepth >= HRLN_HRSL2_MAX_CALL_DEPTH) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Script function calls nested deeper than %u.",
                            static_cast<unsigned>(HRLN_HRSL2_MAX_CALL_DEPTH));
        HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_IL_ParseLoop", HRSL_IL_NO_MEMORY, "Call stack too deep.\n");
        return EndRun(a_pCtx, HRSL_IL_NO_MEMORY);
    }
    // The zeroed block matters: bEntered 0 tells PopStack that the call still awaits its entry,
    // and unSaved 0 tells HRLN_HRSL2_IL_FreeRunState that no values are held yet.
    auto* pFrame = static_cast<HRLN_HRSL2_FRAME*>(HRSL_Mem().NewZeroed(sizeof(HRLN_HRSL2_FRAME)));
    if (pFrame == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_HRSL2, "pFrame");
        return EndRun(a_pCtx, HRSL_IL_NO_MEMORY);
    }
    pFrame->pCaller = a_pCtx->pFrame;
    // Marks where the callers' tables begin. OpenTable stops there, and Return drops what lies
    // above it.
    pFrame->pSymtabAtCall = a_pCtx->page.pActualSymtab;
    a_pCtx->pFrame = pFrame;
    ++a_pCtx->unCallDepth;
    // The ip is set, not counted up. The way back is the address on the value stack, not a field
    // of the frame.
    a_pCtx->page.unIp = unTarget;
    return HRSL_IL_OK;
}

// Entry of a script function: its parameters and return address are the top
// values of the stack (entry 0 the return address, then the arguments in
// order); what lies below them is the caller's pending work, kept aside until
// the return, since the body's statements clear the stack.
HRESULT32 PopStack(HRLN_HRSL2_RT_CTX* a_pCtx, uint16_t a_wParameters)
{
    HRLN_HRSL2_FRAME* pFrame = a_pCtx->pFrame;
    HRLN_HRSL2_RT_SYMTAB* pTable = a_pCtx->page.pActualSymtab;
    // Execute has noticed the missing table too and set its end flag, so the run stops with
    // HRSL_IL_OK.
    if (pTable == nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL2, "SymTab never has to be NULL here!\n");
        return EndRun(a_pCtx, HRSL_IL_OK);
    }
    // Three things are required: a call in progress, no earlier entry for it, and a table opened
    // since the call. Without the last, the parameters would overwrite the caller's variables.
    if (pFrame == nullptr || pFrame->bEntered || pTable == pFrame->pSymtabAtCall) {
        return Malformed(a_pCtx, "Function entered without a call.");
    }
    // Example with 2 parameters and the stack x, y, a, b, r, where r is the return address: 3
    // values are taken, unFirst is 2, and x and y are the pending work. The two limits below keep
    // the reads within the stack and the writes within the table; with just a and r on the stack,
    // the second parameter stays empty.
    uint32_t unTake = a_wParameters + 1u;
    unTake = unTake < a_pCtx->unStackDepth ? unTake : a_pCtx->unStackDepth;
    unTake = unTake < pTable->wCount ? unTake : pTable->wCount;
    if (unTake == 0) {
        return Malformed(a_pCtx, "Function entered without a return address.");
    }
    const uint32_t unFirst = a_pCtx->unStackDepth - unTake;
    // The return address is on top and goes to entry 0, from where the function's code has to
    // fetch it again before it returns.
    HRSL_OM().DetachValue(&a_pCtx->aValueStack[a_pCtx->unStackDepth - 1], &pTable->pValues[0]);
    for (uint32_t i = 1; i < unTake; ++i) {
        // In the example a (stack slot 2) goes to entry 1 and b (slot 3) to entry 2.
        HRSL_OM().DetachValue(&a_pCtx->aValueStack[unFirst + i - 1], &pTable->pValues[i]);
    }
    for (uint32_t i = 0; i < unFirst; ++i) {
        pFrame->aSaved[i] = EMPTY_VALUE;
        HRSL_OM().DetachValue(&a_pCtx->aValueStack[i], &pFrame->aSaved[i]);
    }
    // Set after the moves, so the count covers filled slots. From here on the frame owns these
    // values, and either Return or HRLN_HRSL2_IL_FreeRunState takes them over.
    pFrame->unSaved = unFirst;
    pFrame->bEntered = 1;
    // The contents have moved out, but the depth still counts the old slots. Flushing sets it to 0
    // and clears the condition flags, so the body starts on an empty stack.
    HRLN_HRSL2_IL_FlushValueStack(a_pCtx);
    return HRSL_IL_OK;
}

// Ends a script function. The return address must be on top of the stack; what lies below it,
// normally the result, is passed on to the caller.
HRESULT32 Return(HRLN_HRSL2_RT_CTX* a_pCtx)
{
    HRLN_HRSL2_FRAME* pFrame = a_pCtx->pFrame;
    // A frame that was called but not entered has saved nothing and its arguments still lie on the
    // stack, so it cannot be unwound here.
    if (pFrame == nullptr || !pFrame->bEntered) {
        return Malformed(a_pCtx, "Return without a call.");
    }
    HRLN_OMU_VALUE address = EMPTY_VALUE;
    HRESULT32 result = HRLN_HRSL2_IL_PopValue(a_pCtx, &address);
    if (HRLN_IS_ERROR(result)) {
        return EndRun(a_pCtx, result);
    }
    uint32_t unTarget = 0;
    // The target is checked again here, since the code could have changed the entry that held the
    // address.
    result = CodeAddress(a_pCtx, &address, &unTarget);
    HRSL_OM().CleanupValue(&address);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Tested before anything is moved. The function may have left more values than fit above the
    // saved ones.
    if (pFrame->unSaved + a_pCtx->unStackDepth > HRLN_HRSL2_VALUE_STACK) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Value stack overflow: %d items.",
                            static_cast<int>(pFrame->unSaved + a_pCtx->unStackDepth));
        return EndRun(a_pCtx, HRSL_IL_NO_MEMORY);
    }
    // The caller's pending values go back beneath what the function left.
    DropTables(a_pCtx, nullptr, pFrame->pSymtabAtCall);
    const uint32_t unLeft = a_pCtx->unStackDepth;
    // With x and y saved and r left, r moves from slot 0 to 2, then x and y fill 0 and 1, giving
    // x, y, r. Going from the top down keeps overlapping moves intact: 3 values shifted by 1 go 2
    // to 3, 1 to 2, 0 to 1. These are plain structure copies, and since each old slot is
    // overwritten, no value ends up with two owners.
    for (uint32_t i = unLeft; i-- > 0;) {
        a_pCtx->aValueStack[i + pFrame->unSaved] = a_pCtx->aValueStack[i];
    }
    for (uint32_t i = 0; i < pFrame->unSaved; ++i) {
        a_pCtx->aValueStack[i] = pFrame->aSaved[i];
    }
    a_pCtx->unStackDepth = unLeft + pFrame->unSaved;
    a_pCtx->pFrame = pFrame->pCaller;
    --a_pCtx->unCallDepth;
    // The saved values now belong to the stack, so the frame is released without cleaning them.
    HRSL_Mem().Free(pFrame);
    a_pCtx->page.unIp = unTarget;
    return HRSL_IL_OK;
}

// ---- objects -----------------------------------------------------------------------------------

HRESULT32 ObjectCreate(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t a_unArgc)
{
    CALL_ARGS args;
    HRESULT32 result = PopArguments(a_pCtx, a_unArgc, &args);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The three values start empty so that the shared cleanup below works from whichever step
    // failed. Each step runs only if the one before it succeeded.
    HRLN_OMU_VALUE className = EMPTY_VALUE;
    HRLN_OMU_VALUE serviceName = EMPTY_VALUE;
    HRLN_OMU_VALUE object = EMPTY_VALUE;
    const char* strClass = nullptr;
    const char* strService = nullptr;
    uint32_t unClass = 0;
    uint32_t unService = 0;
    // The class name lies above the service name, so it comes off first.
    result = HRLN_HRSL2_IL_PopValue(a_pCtx, &className);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_IL_PopValue(a_pCtx, &serviceName);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_ArgText(&className, &strClass, &unClass);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_ArgText(&serviceName, &strService, &unService);
    }
    if (!HRLN_IS_ERROR(result)) {
        const MSTR mstrService = MSTR_View(strService, unService);
        const MSTR mstrClass = MSTR_View(strClass, unClass);
        result = HRSL_OM().CreateObject(&mstrService, &mstrClass, a_unArgc, args.pValues, a_pCtx, &object);
        if (HRLN_IS_ERROR(result)) {
            HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, nullptr, "Error creating object.\n");
        }
    }
    // The names are cleaned after CreateObject, which works on views of their text.
    FreeArguments(&args);
    HRSL_OM().CleanupValue(&className);
    HRSL_OM().CleanupValue(&serviceName);
    if (HRLN_IS_ERROR(result)) {
        HRSL_OM().CleanupValue(&object);
        return EndRun(a_pCtx, result);
    }
    ++a_pCtx->page.unIp;
    return HRLN_HRSL2_IL_PushValue(a_pCtx, &object, HRLN_HRSL2_PUSH_MOVE);
}

// A text value becomes a temporary String object, so that its methods apply.
HRESULT32 AsObject(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pValue, HRLN_OMU_OBJECT** a_ppObject)
{
    if (a_pValue->unDataType == HRLN_VT_LPSTR) {
        HRLN_OMU_VALUE object = EMPTY_VALUE;
        const HRESULT32 result = HRSL_OM().CreateObject("HRSL2_String", "String", 1, a_pValue, a_pCtx, &object);
        // The text is cleaned whether or not the object was made. On success the object takes its
        // place in a_pValue, so the caller's single cleanup releases the temporary.
        HRSL_OM().CleanupValue(a_pValue);
        if (HRLN_IS_ERROR(result)) {
            HRSL_OM().CleanupValue(&object);
            return result;
        }
        *a_pValue = object;
    }
    // Passing this test means the object pointer and its fpCallMethod are not null, which lets
    // CallMethod use both without asking again.
    if (a_pValue->unDataType != HRLN_VT_OBJECT || HRLN_IS_ERROR(HRSL_OM().GetObject(a_pValue, a_ppObject)) ||
        *a_ppObject == nullptr || (*a_ppObject)->fpCallMethod == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HRSL2_IL_ParseLoop", HRSL_IL_BAD_STATE, "Value has no object type.\n");
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, nullptr, "Variable is not an object.\n");
        return HRSL_IL_BAD_STATE;
    }
    return HRSL_IL_OK;
}

// Expects the method name, the object and then the arguments to have been pushed in that order;
// note that the name lies at the bottom. The object value is held until the call is over, because
// pObject is reached through it.
HRESULT32 CallMethod(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t a_unArgc)
{
    CALL_ARGS args;
    HRESULT32 result = PopArguments(a_pCtx, a_unArgc, &args);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_OMU_VALUE object = EMPTY_VALUE;
    HRLN_OMU_VALUE method = EMPTY_VALUE;
    HRLN_OMU_VALUE value = EMPTY_VALUE;
    HRLN_OMU_OBJECT* pObject = nullptr;
    const char* strMethod = nullptr;
    uint32_t unMethod = 0;
    result = HRLN_HRSL2_IL_PopValue(a_pCtx, &object);
    if (!HRLN_IS_ERROR(result)) {
        result = AsObject(a_pCtx, &object, &pObject);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_IL_PopValue(a_pCtx, &method);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_ArgText(&method, &strMethod, &unMethod);
    }
    if (!HRLN_IS_ERROR(result)) {
        const MSTR mstrMethod = MSTR_View(strMethod, unMethod);
        result = pObject->fpCallMethod(pObject, &mstrMethod, a_unArgc, args.pValues, &value);
        if (HRLN_IS_ERROR(result)) {
            HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, nullptr, "External method returned an error: %08X.\n",
                                static_cast<unsigned>(result));
        }
    }
    FreeArguments(&args);
    HRSL_OM().CleanupValue(&object);
    HRSL_OM().CleanupValue(&method);
    if (HRLN_IS_ERROR(result)) {
        HRSL_OM().CleanupValue(&value);
        return EndRun(a_pCtx, result);
    }
    // Moved before the pause test, so a resumed run does not call the method again.
    ++a_pCtx->page.unIp;
    if (HRSL_IsPause(result)) {
        // A pausing method leaves nothing on the stack; its value is dropped.
        HRSL_OM().CleanupValue(&value);
        return HRLN_RESULT(ST_LATER, MODULE_HRSL2);
    }
    return HRLN_HRSL2_IL_PushValue(a_pCtx, &value, HRLN_HRSL2_PUSH_MOVE);
}

// ---- literals ------------------------------------------------------------------------------------

HRESULT32 PushLiteral(HRLN_HRSL2_RT_CTX* a_pCtx, uint16_t a_wKind, uint32_t a_unAddress)
{
    HRLN_OMU_VALUE value = EMPTY_VALUE;
    // The undefined literal has no data, so its address is not looked at.
    if (a_wKind == HRLN_HRSL2_LITERAL_UNDEFINED) {
        return HRLN_HRSL2_IL_PushValue(a_pCtx, &value, HRLN_HRSL2_PUSH_MOVE);
    }
    const STRM& dseg = a_pCtx->page.strmDSeg;
    uint32_t unSize = 0;
    // The address is compared first so that the subtraction cannot wrap. In a segment of 100
    // bytes, address 96 leaves just room for the length field and 97 is refused.
    if (dseg.strStream == nullptr || a_unAddress > dseg.unStreamSize || dseg.unStreamSize - a_unAddress < sizeof(unSize)) {
        return Malformed(a_pCtx, "Constant address out of the data segment.");
    }
    // Copied instead of read through a pointer, since a record may start at an address that is not
    // aligned for an integer.
    std::memcpy(&unSize, dseg.strStream + a_unAddress, sizeof(unSize));
    const char* pData = dseg.strStream + a_unAddress + sizeof(unSize);
    // Compared by subtraction, because adding a huge length to the address could wrap and pass.
    // With 100 bytes and address 20, at most 76 bytes of data are accepted.
    if (unSize > dseg.unStreamSize - a_unAddress - sizeof(unSize)) {
        return Malformed(a_pCtx, "Constant longer than the data segment.");
    }
    HRESULT32 result = HRSL_IL_OK;
    if (a_wKind == HRLN_HRSL2_LITERAL_NUMBER) {
        double dValue = 0.0;
        if (unSize != sizeof(dValue)) {
            return Malformed(a_pCtx, "Number constant of a wrong size.");
        }
        // The bytes are taken in the machine's own order. By the test below 3.0 becomes the
        // integer 3, while 3.5 and 2147483648.0 stay doubles; a NaN fails the comparisons and
        // stays a double too.
        std::memcpy(&dValue, pData, sizeof(dValue));
        // Integral numbers in the 32-bit range are integers.
        result = dValue >= -2147483648.0 && dValue <= 2147483647.0 && std::trunc(dValue) == dValue
                     ? HRSL_SetI4(&value, static_cast<int32_t>(dValue))
                     : HRSL_SetR8(&value, dValue);
    } else if (a_wKind == HRLN_HRSL2_LITERAL_STRING) {
        result = HRSL_SetText(&value, pData, unSize);
    } else {
        return Malformed(a_pCtx, "Unknown literal kind.");
    }
    if (HRLN_IS_ERROR(result)) {
        HRSL_OM().CleanupValue(&value);
        return EndRun(a_pCtx, result);
    }
    return HRLN_HRSL2_IL_PushValue(a_pCtx, &value, HRLN_HRSL2_PUSH_MOVE);
}

// ---- one instruction ---------------------------------------------------------------------------

HRESULT32 Calc(HRLN_HRSL2_RT_CTX* a_pCtx, const HRLN_HRSL2_INSTRUCTION& a_ins)
{
    HRLN_OMU_VALUE left = EMPTY_VALUE;
    HRLN_OMU_VALUE right = EMPTY_VALUE;
    HRLN_OMU_VALUE result = EMPTY_VALUE;
    // The right side was pushed last and comes off first: for a - b the stack holds a, then b.
    HRESULT32 hr = HRLN_HRSL2_IL_PopValue(a_pCtx, &right);
    if (!HRLN_IS_ERROR(hr)) {
        hr = HRLN_HRSL2_IL_PopValue(a_pCtx, &left);
    }
    if (!HRLN_IS_ERROR(hr)) {
        hr = HRLN_HRSL2_IL_DoCalc(a_pCtx, &left, &right, a_ins.wArg16, &result);
        if (HRLN_IS_ERROR(hr)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HRSL2_IL_ParseLoop", hr, " Failed: Error calculating Values.\n");
        }
    }
    if (!HRLN_IS_ERROR(hr) && a_ins.unOperand == 0) {
        // The push sets flags from the result's value. The EQU and NEQ bits are held as DoCalc
        // left them and put back, so a conditional jump can still test the comparison itself.
        const uint8_t byTruth = a_pCtx->byFlags & (HRLN_HRSL2_COND_EQU | HRLN_HRSL2_COND_NEQ);
        hr = HRLN_HRSL2_IL_PushValue(a_pCtx, &result, HRLN_HRSL2_PUSH_MOVE);
        a_pCtx->byFlags = static_cast<uint8_t>((a_pCtx->byFlags & ~(HRLN_HRSL2_COND_EQU | HRLN_HRSL2_COND_NEQ)) | byTruth);
    }
    HRSL_OM().CleanupValue(&left);
    HRSL_OM().CleanupValue(&right);
    // Needed for the paths on which the result was not pushed.
    HRSL_OM().CleanupValue(&result);
    return HRLN_IS_ERROR(hr) ? EndRun(a_pCtx, hr) : hr;
}

// Moves the top of the stack into a symbol. The value is gone from the stack afterwards, so code
// that needs it again has to double it first.
HRESULT32 StoreValue(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t a_unAddress)
{
    HRLN_OMU_VALUE* pSymbol = nullptr;
    HRESULT32 result = GetSymById(a_pCtx, a_unAddress, &pSymbol);
    if (HRLN_IS_ERROR(result)) {
        return EndRun(a_pCtx, result);
    }
    HRLN_OMU_VALUE value = EMPTY_VALUE;
    result = HRLN_HRSL2_IL_PopValue(a_pCtx, &value);
    if (HRLN_IS_ERROR(result)) {
        return EndRun(a_pCtx, result);
    }
    // The old value goes (an object loses one owner), the new one moves in.
    HRSL_OM().DetachValue(&value, pSymbol);
    return HRSL_IL_OK;
}

// Serves prefix and postfix alike, as it pushes nothing: whether the old or the new value is seen
// depends on whether the code reads the symbol before or after this step. The step is signed, so
// 0xFFFF means -1 and turns 5 into 4.
HRESULT32 Increment(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t a_unAddress, uint16_t a_wStep)
{
    HRLN_OMU_VALUE* pSymbol = nullptr;
    HRESULT32 result = GetSymById(a_pCtx, a_unAddress, &pSymbol);
    if (HRLN_IS_ERROR(result)) {
        return EndRun(a_pCtx, result);
    }
    int32_t nValue = 0;
    // Here the symbol itself is converted, unlike in ValueAsI4, since the new integer overwrites
    // it anyway.
    if (HRLN_IS_ERROR(HRSL_ArgI4(pSymbol, &nValue))) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Value cannot be counted: it is no number.");
        return EndRun(a_pCtx, HRLN_RESULT(ST_OUT_OF_RANGE, MODULE_HRSL2));
    }
    // Wraps like every 32-bit integer operation of the language.
    const int32_t nNew = static_cast<int32_t>(static_cast<uint32_t>(nValue) + static_cast<uint32_t>(static_cast<int16_t>(a_wStep)));
    return HRSL_SetI4(pSymbol, nNew);
}

// Replaces the top value, taken as a 32-bit integer, by 1 if it is 0 and by 0 otherwise.
HRESULT32 UnaryNot(HRLN_HRSL2_RT_CTX* a_pCtx)
{
    HRLN_OMU_VALUE value = EMPTY_VALUE;
    HRESULT32 result = HRLN_HRSL2_IL_PopValue(a_pCtx, &value);
    int32_t nValue = 0;
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_ArgI4(&value, &nValue);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_SetI4(&value, nValue == 0 ? 1 : 0);
    }
    if (HRLN_IS_ERROR(result)) {
        HRSL_OM().CleanupValue(&value);
        return EndRun(a_pCtx, result);
    }
    return HRLN_HRSL2_IL_PushValue(a_pCtx, &value, HRLN_HRSL2_PUSH_MOVE);
}

// Pops the top value, pushes a copy and then the original, so the stack grows by one. The copy has
// to come first, because the moving push gives the original away.
HRESULT32 DoubleStack(HRLN_HRSL2_RT_CTX* a_pCtx)
{
    HRLN_OMU_VALUE value = EMPTY_VALUE;
    HRESULT32 result = HRLN_HRSL2_IL_PopValue(a_pCtx, &value);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_IL_PushValue(a_pCtx, &value, HRLN_HRSL2_PUSH_COPY);
    }
    if (!HRLN_IS_ERROR(result)) {
        return HRLN_HRSL2_IL_PushValue(a_pCtx, &value, HRLN_HRSL2_PUSH_MOVE);
    }
    // Reached when the pop or the first push failed; the original is still owned here then.
    HRSL_OM().CleanupValue(&value);
    return EndRun(a_pCtx, result);
}

// Runs one instruction. Answers HRSL_IL_OK to go on (ip moved), anything else
// ends the loop with that result.
HRESULT32 Execute(HRLN_HRSL2_RT_CTX* a_pCtx, const HRLN_HRSL2_INSTRUCTION& a_ins, bool* a_pbEnd)
{
    // A reference into the context, so a change to ip survives a pause.
    uint32_t& ip = a_pCtx->page.unIp;
    HRESULT32 result = HRSL_IL_OK;
    switch (a_ins.byCmd) {
    // Ends the loop as a normal stop, not as an error, with ip moved on.
    case HRLN_HRSL2_CMD_ILLEGAL:
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL2, "Illegal Command in CSeg.\n");
        ++ip;
        *a_pbEnd = true;
        return HRSL_IL_OK;
    // Does nothing; ip moves on below.
    case HRLN_HRSL2_CMD_RESERVE:
        break;
    case HRLN_HRSL2_CMD_GETVALUE: {
        HRLN_OMU_VALUE* pSymbol = nullptr;
        result = GetSymById(a_pCtx, a_ins.unOperand, &pSymbol);
        if (!HRLN_IS_ERROR(result)) {
            // Sharing clones an object value and copies other types, so changing the pushed value
            // does not touch a plain variable.
            result = HRLN_HRSL2_IL_PushValue(a_pCtx, pSymbol, HRLN_HRSL2_PUSH_SHARE);
        }
        break;
    }
    case HRLN_HRSL2_CMD_CALC:
        result = Calc(a_pCtx, a_ins);
        break;
    case HRLN_HRSL2_CMD_STOREVALUE:
        result = StoreValue(a_pCtx, a_ins.unOperand);
        break;
    case HRLN_HRSL2_CMD_PREFIX:
    case HRLN_HRSL2_CMD_POSTFIX:
        result = Increment(a_pCtx, a_ins.unOperand, a_ins.wArg16);
        break;
    case HRLN_HRSL2_CMD_PUSH_LITERAL:
        result = PushLiteral(a_pCtx, a_ins.wArg16, a_ins.unOperand);
        break;
    case HRLN_HRSL2_CMD_UNARY_NOT:
        result = UnaryNot(a_pCtx);
        break;
    case HRLN_HRSL2_CMD_CALL_FUNCTION:
        // Both move ip themselves.
        return a_ins.wArg16 == HRLN_HRSL2_SCRIPT_FUNCTION ? CallScript(a_pCtx, a_ins.unOperand)
                                                           : CallExternal(a_pCtx, a_ins.wArg16, a_ins.unOperand);
    case HRLN_HRSL2_CMD_NEW_SYMTAB:
        result = NewSymtab(a_pCtx, a_ins.wArg16, static_cast<uint16_t>(a_ins.unOperand));
        break;
    case HRLN_HRSL2_CMD_DEL_SYMTAB:
        // Asked before the call, because DelSymtab answers HRSL_IL_OK in this state and the loop
        // would otherwise go on.
        if (a_pCtx->page.pActualSymtab == nullptr) {
            *a_pbEnd = true;
        }
        result = DelSymtab(a_pCtx, static_cast<uint16_t>(a_ins.unOperand));
        break;
    case HRLN_HRSL2_CMD_JUMP:
        // A target equal to the instruction count is refused too. Conditional jumps use this same
        // command: the loop skips it when its condition bits are not met.
        if (a_ins.unOperand >= InstructionCount(a_pCtx)) {
            return Malformed(a_pCtx, "Jump out of the page.");
        }
        ip = a_ins.unOperand;
        return HRSL_IL_OK;
    case HRLN_HRSL2_CMD_OBJECT_CREATE:
        return ObjectCreate(a_pCtx, a_ins.unOperand);
    case HRLN_HRSL2_CMD_CALL_METHOD:
        return CallMethod(a_pCtx, a_ins.unOperand);
    case HRLN_HRSL2_CMD_PUSH_CONSTANT: {
        HRLN_OMU_VALUE value = EMPTY_VALUE;
        // The operand is read as signed, so 0xFFFFFFFF pushes -1.
        result = HRSL_SetI4(&value, static_cast<int32_t>(a_ins.unOperand));
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_HRSL2_IL_PushValue(a_pCtx, &value, HRLN_HRSL2_PUSH_MOVE);
        }
        break;
    }
    case HRLN_HRSL2_CMD_DOUBLE_STACK:
        result = DoubleStack(a_pCtx);
        break;
    case HRLN_HRSL2_CMD_END:
        ++ip;
        *a_pbEnd = true;
        return HRSL_IL_OK;
    case HRLN_HRSL2_CMD_RETURN:
        return Return(a_pCtx);
    case HRLN_HRSL2_CMD_POPSTACK:
        if (a_pCtx->page.pActualSymtab == nullptr) {
            *a_pbEnd = true;
        }
        result = PopStack(a_pCtx, a_ins.wArg16);
        break;
    // An unknown command stops the run like the end command, with a log entry and no error.
    default:
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL2, "Unknown Command in CSeg.\n");
        ++ip;
        *a_pbEnd = true;
        return HRSL_IL_OK;
    }
    // Some helpers have already flushed the stack on their error; a second flush finds it empty
    // and changes nothing.
    if (HRLN_IS_ERROR(result) || *a_pbEnd) {
        return HRLN_IS_ERROR(result) ? EndRun(a_pCtx, result) : result;
    }
    // The shared step for commands that run straight on. Jumps, calls and returns have left above
    // with an ip of their own.
    ++ip;
    return HRSL_IL_OK;
}

// The output waits for the socket: the run stops between two steps and goes
// on from the write completion, so a client that reads slowly gets every byte
// and one that reads nothing holds no more than the writer's bound.
bool PausesForOutput(HRLN_HRSL2_RT_CTX* a_pCtx)
{
    // The waiting flag is tested first, so the request is asked to pause only when output is held
    // up. ip or the fragment position has already moved on, so a resumed run repeats nothing.
    return a_pCtx->bOutputWaits != 0 && HRLN_HRSL2_REQ_PauseForOutput(a_pCtx, HRLN_HRSL2_WAIT_OUTPUT);
}

HRESULT32 FragmentError(const char* a_strWhat, HRESULT32 a_result)
{
    HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HRSL2_IL_Run", a_result, " Failed: %s\n", a_strWhat);
    return a_result;
}

}  // namespace

// ---- the value stack ----------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_IL_PushValue(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pValue, uint32_t a_unMode)
{
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pValue);
    // Refused before a slot is touched, so the stack stays as it was.
    if (a_pCtx->unStackDepth >= HRLN_HRSL2_VALUE_STACK) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Value stack overflow: %d items.",
                            static_cast<int>(a_pCtx->unStackDepth));
        HRLN_BAILOUT(HRLN_LVL_WARNING, HRSL_IL_NO_MEMORY, "Value stack too small.\n");
        // A value handed over is taken either way.
        if (a_unMode == HRLN_HRSL2_PUSH_MOVE) {
            HRSL_OM().CleanupValue(a_pValue);
        }
        return HRSL_IL_NO_MEMORY;
    }
    HRLN_OMU_VALUE* pSlot = &a_pCtx->aValueStack[a_pCtx->unStackDepth];
    *pSlot = EMPTY_VALUE;
    HRESULT32 result = HRSL_IL_OK;
    switch (a_unMode) {
    case HRLN_HRSL2_PUSH_COPY:
        // Copy leaves the caller's value in its hands, and so does share; move takes it over.
        result = HRSL_OM().CopyValue(a_pValue, pSlot);
        break;
    case HRLN_HRSL2_PUSH_SHARE:
        result = a_pValue->unDataType == HRLN_VT_OBJECT ? HRSL_OM().CloneValue(a_pValue, pSlot) : HRSL_OM().CopyValue(a_pValue, pSlot);
        break;
    case HRLN_HRSL2_PUSH_MOVE:
        result = HRSL_OM().DetachValue(a_pValue, pSlot);
        break;
    default:
        return HRSL_IL_OK;
    }
    if (HRLN_IS_ERROR(result)) {
        HRSL_OM().CleanupValue(pSlot);
        return HRLN_RETAG(result, MODULE_HRSL2);
    }
    // The depth grows only after the slot is filled, so a failed push leaves no half-made value on
    // the stack.
    ++a_pCtx->unStackDepth;
    SetValueTest(a_pCtx, pSlot);
    return HRSL_IL_OK;
}

// Moves the top value into a_pValue. The target must already be a valid value, as the move
// replaces what it holds; callers here start from EMPTY_VALUE.
HRESULT32 HRLN_HRSL2_IL_PopValue(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pValue);
    if (a_pCtx->unStackDepth == 0) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Value stack under run: more pops than pushes.");
        HRLN_FAIL(HRLN_LVL_WARNING, HRSL_IL_MALFORMED, "More Value stack pop's than pushes!\n");
    }
    // Lowered first: with a depth of 3 the top is slot 2. The slot no longer counts as part of the
    // stack afterwards.
    --a_pCtx->unStackDepth;
    HRSL_OM().DetachValue(&a_pCtx->aValueStack[a_pCtx->unStackDepth], a_pValue);
    SetValueTest(a_pCtx, a_pValue);
    return HRSL_IL_OK;
}

HRESULT32 HRLN_HRSL2_IL_FlushValueStack(HRLN_HRSL2_RT_CTX* a_hCompiledPage)
{
    HRLN_GUARD_PTR(MODULE_HRSL2, a_hCompiledPage);
    for (uint32_t i = 0; i < a_hCompiledPage->unStackDepth; ++i) {
        HRSL_OM().CleanupValue(&a_hCompiledPage->aValueStack[i]);
    }
    a_hCompiledPage->unStackDepth = 0;
    // The flags describe values that are gone, so a condition must not be tested on them. The NST
    // bit returns with the next instruction.
    a_hCompiledPage->byFlags = 0;
    return HRSL_IL_OK;
}

// Releases what an ended or abandoned run has left: stack, frames with their saved values, and
// symbol tables. Frames go before tables, so no frame is left pointing at a freed table.
void HRLN_HRSL2_IL_FreeRunState(HRLN_HRSL2_RT_CTX* a_pCtx)
{
    // The values are cleaned through this service; without it the state is left as it is.
    if (HRLN_HRSL2_g_pOMUtils == nullptr) {
        return;
    }
    HRLN_HRSL2_IL_FlushValueStack(a_pCtx);
    while (a_pCtx->pFrame != nullptr) {
        HRLN_HRSL2_FRAME* pFrame = a_pCtx->pFrame;
        // Filled when a run ended inside a script function; these are the callers' pending values.
        for (uint32_t i = 0; i < pFrame->unSaved; ++i) {
            HRSL_OM().CleanupValue(&pFrame->aSaved[i]);
        }
        a_pCtx->pFrame = pFrame->pCaller;
        HRSL_Mem().Free(pFrame);
    }
    a_pCtx->unCallDepth = 0;
    DropTables(a_pCtx, nullptr, nullptr);
}

// Gives a running page its full budget again at whatever depth it runs, whereas RUN_DEPTH clears
// the counter for an outermost run.
void HRLN_HRSL2_IL_ResetBudget()
{
    HRLN_HRSL2_g_unInstructions = 0;
}

// ---- functions -----------------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_IL_FindFunction(uint32_t a_unCount, const HRLN_HRSL2_FUNCTION* a_astFunctions, const MSTR* a_pmstrName,
                                     HRLN_HRSL2_PFN_FUNCTION* a_ppfnFunction, uint32_t* a_punFlags)
{
    // Searches from the front and stops at the first match. A null table or a null name counts as
    // not found, and the two outputs are then left unchanged.
    for (uint32_t i = 0; a_astFunctions != nullptr && a_pmstrName != nullptr && i < a_unCount; ++i) {
        const HRLN_HRSL2_FUNCTION& f = a_astFunctions[i];
        // Lengths are compared first, so the byte comparison stays inside both names and neither
        // needs a terminating zero. Upper and lower case differ: "Write" does not find "write".
        if (f.mstrName.strContent != nullptr && f.mstrName.unLength == a_pmstrName->unLength &&
            std::memcmp(f.mstrName.strContent, a_pmstrName->strContent, a_pmstrName->unLength) == 0) {
            *a_ppfnFunction = f.pfnFunction;
            *a_punFlags = f.unFlags;
            return HRSL_IL_OK;
        }
    }
    return HRSL_IL_NOT_FOUND;
}

// ---- the loops -----------------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_IL_ParseLoop(HRLN_HRSL2_RT_CTX* a_hPageRuntimeCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL2, a_hPageRuntimeCtx);
    HRLN_HRSL2_RT_CTX* pCtx = a_hPageRuntimeCtx;
    const uint32_t unBudget = HRLN_HRSL2_g_Config.unInstructionBudget;
    for (;;) {
        // A budget of 0 means no limit. Skipped instructions count as well, so a loop of unmet
        // conditions also ends; with a budget of 1000 the 1001st round stops the run.
        if (unBudget != 0 && ++HRLN_HRSL2_g_unInstructions > unBudget) {
            HRLN_HRSL2_IL_Error(pCtx, HRLN_HRSL2_SEV_ERROR, nullptr,
                                "Script stopped: it ran %u instructions without giving the server back control.",
                                static_cast<unsigned>(unBudget));
            HRLN_BAILOUT(HRLN_LVL_WARNING, HRSL_IL_BUDGET, "Instruction budget of %u exhausted.\n", static_cast<unsigned>(unBudget));
            return EndRun(pCtx, HRSL_IL_BUDGET);
        }
        HRLN_HRSL2_INSTRUCTION ins{};
        // The index is tested before the read, and the byte offset is worked out in 64 bits so
        // that the product cannot wrap.
        if (pCtx->page.unIp >= InstructionCount(pCtx) ||
            HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_ReadInstruction(&pCtx->page.strmCSeg, static_cast<int64_t>(pCtx->page.unIp) *
                                                                                       HRLN_HRSL2_INSTRUCTION_SIZE,
                                                              &ins, nullptr))) {
            HRLN_HRSL2_IL_Error(pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Fatal: Error reading from CSeg!!!");
            HRLN_BAILOUT(HRLN_LVL_ERROR, HRSL_IL_MALFORMED, "Fatal: Error reading from CSeg!!!\n");
            return EndRun(pCtx, HRSL_IL_MALFORMED);
        }
        // NST is set in each round, so it does not hold an instruction back; it serves as a mark,
        // used below.
        pCtx->byFlags |= HRLN_HRSL2_COND_NST;
        // Noted before the condition test, so a message names the line of the instruction being
        // handled.
        pCtx->unCurrentSourceLine = ins.unSrcLine;
        // An instruction runs if its condition bits are all present in the flags. One that asks
        // for ZER is passed over while NZE is set; one without condition bits runs in any case.
        if ((ins.byCond & ~pCtx->byFlags) != 0) {
            ++pCtx->page.unIp;
            continue;
        }
        // The mark makes the instruction start on an empty stack, dropping what earlier code left
        // there, such as the unused result of a call. This is why PopStack puts the caller's
        // pending values aside.
        if ((ins.byCond & HRLN_HRSL2_COND_NST) != 0) {
            HRLN_HRSL2_IL_FlushValueStack(pCtx);
        }
        bool bEnd = false;
        const HRESULT32 result = Execute(pCtx, ins, &bEnd);
        // Tests for anything other than HRSL_IL_OK, since a pause has to leave the loop just as an
        // error does.
        if (result != HRSL_IL_OK || bEnd) {
            return result;
        }
        // Asked after the instruction is complete and ip has moved, so the next Run starts with
        // the following one.
        if (PausesForOutput(pCtx)) {
            return HRLN_RESULT(ST_LATER, MODULE_HRSL2);
        }
    }
}

HRESULT32 HRLN_HRSL2_IL_Run(HRLN_HRSL2_RT_CTX* a_hCompiledPage)
{
    HRLN_GUARD_PTR(MODULE_HRSL2, a_hCompiledPage);
    HRLN_HRSL2_RT_CTX* pCtx = a_hCompiledPage;
    const RUN_DEPTH depth;
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    HRESULT32 result = HRSL_IL_OK;
    // An earlier run paused inside a script. The fragment position is already behind that script's
    // entry, so the loop is finished first and the walk then goes on with the next fragment.
    if ((pCtx->page.byRunState & HRLN_HRSL2_RUN_IN_PROGRESS) != 0) {
        result = HRLN_HRSL2_IL_ParseLoop(pCtx);
        // The flag stays set here; it is what makes the next Run come back into the loop.
        if (HRSL_IsPauseOrDie(result)) {
            return result;
        }
        pCtx->page.byRunState &= static_cast<uint8_t>(~HRLN_HRSL2_RUN_IN_PROGRESS);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Script interpreting reports an error.\n");
            return result;
        }
    }
    STRM& fragments = pCtx->page.strmFragments;
    while (fragments.unPosition < fragments.unStreamSize) {
        // Asked before the fragment's head is read, so the position still points at a whole
        // fragment when the walk resumes.
        if (PausesForOutput(pCtx)) {
            return HRSL_PAUSED;
        }
        uint32_t unType = 0;
        uint32_t unLength = 0;
        // A fragment starts with two numbers, type and length, and the reads move the position
        // past them.
        if (HRLN_IS_ERROR(HRLN_HRSL2_STRM_ReadSize(&fragments, &unType))) {
            return FragmentError("Error reading fragment type.", HRSL_IL_MALFORMED);
        }
        if (HRLN_IS_ERROR(HRLN_HRSL2_STRM_ReadSize(&fragments, &unLength))) {
            return FragmentError("Error reading compiled script.", HRSL_IL_MALFORMED);
        }
        const uint32_t unKind = unType & HRLN_HRSL2_FRAG_KIND_MASK;
        const uint32_t unLeft = fragments.unStreamSize - fragments.unPosition;
        // For a script call the second number is no byte count but the index of the first
        // instruction, so there are no bytes to check or skip.
        const bool bHasBytes = unKind != HRLN_HRSL2_FRAGTYPE_SCRIPT_CALL;
        if (bHasBytes && unLength > unLeft) {
            return FragmentError("Fragment longer than its page.", HRSL_IL_MALFORMED);
        }
        // A fragment with this filter is left out of framed pages. Its bytes must be skipped, or
        // the next type would be read from the middle of them.
        if ((unType & HRLN_HRSL2_FRAG_SCOPE_MASK) == HRLN_HRSL2_FRAG_SCOPE_FILTER_FRAMED && pCtx->unFramed != 0) {
            if (bHasBytes) {
                strm.SetPos(&fragments, fragments.unPosition + unLength);
            }
            continue;
        }
        switch (unKind) {
        case HRLN_HRSL2_FRAGTYPE_SCRIPT_CALL:
            pCtx->page.byRunState |= HRLN_HRSL2_RUN_IN_PROGRESS;
            // The index is not tested here; the loop refuses one outside the page before its first
            // read.
            pCtx->page.unIp = unLength;
            result = HRLN_HRSL2_IL_ParseLoop(pCtx);
            // An error noted for the request ends the page here, so the remaining fragments are
            // not sent.
            if (pCtx->pECB != nullptr && HRLN_IS_ERROR(pCtx->pECB->unError)) {
                return result;
            }
            if (HRSL_IsPauseOrDie(result)) {
                return result;
            }
            pCtx->page.byRunState &= static_cast<uint8_t>(~HRLN_HRSL2_RUN_IN_PROGRESS);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
            break;
        // Ends the page even if more bytes follow.
        case HRLN_HRSL2_FRAGTYPE_END:
            return result;
        case HRLN_HRSL2_FRAGTYPE_TEXT: {
            const char* strText = fragments.strStream + fragments.unPosition;
            // The position moves before the output is attempted, so a later Run does not send the
            // same text twice. strText was taken beforehand and still points at the start of the
            // bytes.
            strm.SetPos(&fragments, fragments.unPosition + unLength);
            result = HRLN_HRSL2_PAGE_Output(pCtx, strText, unLength);
            if (HRLN_IS_ERROR(result)) {
                return FragmentError("Error writing output.", result);
            }
            break;
        }
        // An unknown kind ends the run instead of being skipped.
        default:
            HRLN_BAILOUT(HRLN_LVL_INFO, HRSL_IL_MALFORMED, "Unexpected Fragtype @runtime: %zu.\n", static_cast<size_t>(unType));
            return HRSL_IL_MALFORMED;
        }
    }
    return result;
}

// ---- run-time messages -----------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_IL_Error(HRLN_HRSL2_RT_CTX* a_hHRSLContext, uint32_t a_unSeverity, const char* a_strMethodName,
                              const char* a_strFormat, ...)
{
    HRLN_GUARD_PTR(MODULE_HRSL2, a_hHRSLContext);
    HRLN_GUARD_PTR(MODULE_HRSL2, a_strFormat);
    HRLN_HRSL2_RT_CTX* pCtx = a_hHRSLContext;
    const uint32_t unLevel = HRLN_HRSL2_g_Config.unRuntimeLogLevel;
    // The level itself is filtered out too: with level 2, severities 0 to 2 are ignored and 3 is
    // reported.
    if (a_unSeverity <= unLevel) {
        return HRLN_RESULT(ST_IGNORED, MODULE_HRSL2);
    }
    const char* strMethod = a_strMethodName != nullptr ? a_strMethodName : "INTERPRETER";
    const char* strSource = "No source available";
    const uint32_t unLine = pCtx->unCurrentSourceLine;
    // A line is quoted if its number lies within the table and its text is there and not empty;
    // otherwise the default text stands.
    if (pCtx->page.strSourceLine != nullptr && unLine < pCtx->page.unSourceLines && unLine < HRLN_HRSL2_MAX_SOURCE_LINES &&
        pCtx->page.strSourceLine[unLine] != nullptr && pCtx->page.strSourceLine[unLine][0] != '\0') {
        // The line is printed as it stands; a '%' in it stays a character.
        for (char* p = pCtx->page.strSourceLine[unLine]; *p != '\0'; ++p) {
            // Changes the page's stored line, so later messages show it in this form too: "a % b"
            // is quoted as "a $ b".
            if (*p == '%') {
                *p = '$';
            }
        }
        strSource = pCtx->page.strSourceLine[unLine];
    }
    va_list args;
    va_start(args, a_strFormat);
    // A message too long for the buffer is cut, not refused; a negative count is a formatting
    // failure.
    const int nBody = std::vsnprintf(pCtx->achMessage, sizeof(pCtx->achMessage), a_strFormat, args);
    va_end(args);
    if (nBody < 0) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_TOO_SMALL, MODULE_HRSL2), " Failed: Buffer to small.\n");
    }
    // Neither the message nor the quoted line may end the comment early.
    char achSource[HRLN_HRSL2_MESSAGE_SIZE];
    // A copy, because the next step writes into the text and the page's line should keep its own
    // characters.
    std::snprintf(achSource, sizeof(achSource), "%s", strSource);
    HRLN_HRSL2_NeutraliseCommentEnd(achSource);
    HRLN_HRSL2_NeutraliseCommentEnd(pCtx->achMessage);
    const char* strSeverity = HRLN_HRSL2_SeverityName(a_unSeverity);
    int nLength = 0;
    // At this level the instruction index is printed as well, in hexadecimal: index 26 appears as
    // 001a.
    if (unLevel == HRLN_HRSL2_SEV_COMPILE) {
        nLength = std::snprintf(pCtx->achMessageHeader, sizeof(pCtx->achMessageHeader),
                                "\r\n<!-- HRSL2 Runtime Message (%s):\r\n     IL Line # Src Line# (MethodName) Source Text\r\n"
                                "     ==============================\r\n     %04x    # %06d  #(%s) %s\r\n     %s\r\n-->\r\n",
                                strSeverity, static_cast<unsigned>(pCtx->page.unIp), static_cast<int>(unLine), strMethod, achSource,
                                pCtx->achMessage);
    } else {
        nLength = std::snprintf(pCtx->achMessageHeader, sizeof(pCtx->achMessageHeader),
                                "\r\n<!-- HRSL2 Runtime Message (%s):\r\n     Src Line# (MethodName) Source Text\r\n"
                                "     ==============================\r\n     %06d  #(%s) %s\r\n     %s\r\n-->\r\n",
                                strSeverity, static_cast<int>(unLine), strMethod, achSource, pCtx->achMessage);
    }
    // Unlike the message body, a cut frame is refused: its end is the closing "-->", and without
    // it the rest of the page would vanish into the comment.
    if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(pCtx->achMessageHeader)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_TOO_SMALL, MODULE_HRSL2), " Failed: Buffer to small.\n");
    }
    // A page answering a request never shows its source to the client.
    if (pCtx->pECB != nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HRSL2, "%s %.*s", pCtx->pECB->strPath, nLength, pCtx->achMessageHeader);
        return HRSL_OK;
    }
    const HRESULT32 result = HRLN_HRSL2_PAGE_Output(pCtx, pCtx->achMessageHeader, static_cast<uint32_t>(nLength));
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error writing output.\n");
    }
    return result;
}
