// The grammar: statements by recursive descent, expressions by precedence
// climbing, and the code each construct produces.
#include <cstdio>
#include <cstring>

#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"

namespace {

using TOKEN = HRLN_HRSL2_TOKEN_INFO;
using CTX = HRLN_HRSL2_CMPL_CTX;

// The lowest-precedence argument of ParseExpression: only operators that bind tighter are taken.
// These two lie close together but are told apart by exact value, since only a level called with
// PREC_PARENTHESES consumes the closing parenthesis.
constexpr uint32_t PREC_STATEMENT = 70;   // argument lists and statement expressions: "," ends them
constexpr uint32_t PREC_PARENTHESES = 80; // an expression that must end with ")"
constexpr uint32_t PREC_ADDITIVE = 700;
// Longest service name ParseNew accepts, without the terminator.
constexpr uint32_t SERVICE_NAME_MAX = 100;

// Every statement list, expression and call counts one level of nesting.
class DepthGuard {
public:
    // Counts up here and down in the destructor, so every early return of a parse function leaves
    // the depth balanced. A constructor cannot return a result, hence the separate Check, which
    // the parse function must call before it recurses.
    explicit DepthGuard(CTX* a_pCtx) : m_pCtx(a_pCtx) { ++m_pCtx->unStackDepth; }
    ~DepthGuard() { --m_pCtx->unStackDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

    HRESULT32 Check() const
    {
        // The limit itself is still allowed; one level more is refused. This keeps deeply nested
        // script text from using up the native stack.
        if (m_pCtx->unStackDepth <= HRLN_HRSL2_MAX_COMPILER_STACK) {
            return HRSL_OK;
        }
        HRLN_HRSL2_COMPILER_Error(m_pCtx, HRLN_HRSL2_SEV_ERROR, "Compilation stack too deep\n");
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_TOO_DEEP, "(a_pCtx)->unStackDepth > HRLN_HRSL2_MAX_COMPILER_STACK was TRUE:\n"
                                                "    Compilation stack too deep\n");
    }

private:
    CTX* m_pCtx;
};

// Leaves the calling function with the error if the expression failed. HRSL_NOTHING is no error
// and passes, so callers that care about an empty expression keep the result in a variable and
// test it after this.
#define HRSL_TRY(expr)                          \
    do {                                        \
        const HRESULT32 hrslTry_ = (expr);      \
        if (HRLN_IS_ERROR(hrslTry_)) {          \
            return hrslTry_;                    \
        }                                       \
    } while (0)

int TokLen(const TOKEN& a_tok)
{
    // The end of the text has no characters to show, so it prints as nothing through "%.*s".
    return a_tok.unToken == HRLN_HRSL2_TOK_EOS ? 0 : static_cast<int>(a_tok.unLength);
}

HRESULT32 Next(CTX* a_pCtx, TOKEN* a_pTok)
{
    return HRLN_HRSL2_LEX_GetNextToken(a_pCtx, a_pTok);
}

void Unget(CTX* a_pCtx)
{
    HRLN_HRSL2_LEX_UngetToken(a_pCtx);
}

HRESULT32 Emit(CTX* a_pCtx, uint8_t a_byCmd, uint8_t a_byCond = 0, uint16_t a_wArg16 = 0, uint32_t a_unOperand = 0)
{
    return HRLN_HRSL2_COMPILER_AddCommand(a_pCtx, a_byCmd, a_byCond, a_wArg16, a_unOperand);
}

// Messages from here on are about that token.
void At(CTX* a_pCtx, const TOKEN& a_tok)
{
    a_pCtx->unErrorPosition = a_tok.unPosition;
    a_pCtx->unErrorLine = a_tok.unLine;
}

// The format must take exactly one "%.*s", filled with the token's length and text. Returns the
// given result so that callers can report and leave in one statement.
HRESULT32 Fail(CTX* a_pCtx, HRESULT32 a_result, const char* a_strFormat, const TOKEN& a_tok)
{
    At(a_pCtx, a_tok);
    HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, a_strFormat, TokLen(a_tok), a_tok.strText);
    return a_result;
}

// A token that did not come: messages stand where it was due, behind the
// last token read, not at what came instead (which may be lines further on).
void AtMissing(CTX* a_pCtx)
{
    a_pCtx->unErrorPosition = a_pCtx->unTokenStart;
    a_pCtx->unErrorLine = HRLN_HRSL2_LEX_LineAt(a_pCtx, a_pCtx->unTokenStart);
}

// a_strExpected did not come; a_found came instead (just read or put back).
HRESULT32 Missing(CTX* a_pCtx, const char* a_strExpected, const TOKEN& a_found)
{
    AtMissing(a_pCtx);
    if (a_found.unToken == HRLN_HRSL2_TOK_EOS) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "%s expected, found the end of the script.\n", a_strExpected);
    } else {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "%s expected, found \"%.*s\".\n", a_strExpected, TokLen(a_found),
                                  a_found.strText);
    }
    return HRSL_SYNTAX;
}

// The next token must be a_unToken.
HRESULT32 Expect(CTX* a_pCtx, uint32_t a_unToken, const char* a_strExpected)
{
    TOKEN tok;
    HRSL_TRY(Next(a_pCtx, &tok));
    if (tok.unToken == a_unToken) {
        return HRSL_OK;
    }
    char achQuoted[16];
    // Room for 13 characters between the quotes; a longer expected text would be cut in the
    // message.
    std::snprintf(achQuoted, sizeof(achQuoted), "\"%s\"", a_strExpected);
    return Missing(a_pCtx, achQuoted, tok);
}

bool IsCompoundAssign(uint32_t a_unToken)
{
    // Relies on the compound assignment tokens being numbered without a gap from ADD to AND. A new
    // one has to lie in this range and needs its own case in CompoundOperator.
    return a_unToken >= HRLN_HRSL2_TOK_ADD_ASSIGN && a_unToken <= HRLN_HRSL2_TOK_AND_ASSIGN;
}

// The CALC operator of a compound assignment.
uint16_t CompoundOperator(uint32_t a_unToken)
{
    switch (a_unToken) {
    case HRLN_HRSL2_TOK_ADD_ASSIGN: return HRLN_HRSL2_TOK_PLUS;
    case HRLN_HRSL2_TOK_SUB_ASSIGN: return HRLN_HRSL2_TOK_MINUS;
    case HRLN_HRSL2_TOK_MUL_ASSIGN: return HRLN_HRSL2_TOK_MULTIPLY;
    case HRLN_HRSL2_TOK_DIV_ASSIGN: return HRLN_HRSL2_TOK_DIVIDE;
    case HRLN_HRSL2_TOK_MOD_ASSIGN: return HRLN_HRSL2_TOK_MODULO;
    case HRLN_HRSL2_TOK_XOR_ASSIGN: return HRLN_HRSL2_TOK_BIT_XOR;
    case HRLN_HRSL2_TOK_OR_ASSIGN: return HRLN_HRSL2_TOK_BIT_OR;
    // Callers test IsCompoundAssign first, so only the AND assignment is left to arrive here.
    default: return HRLN_HRSL2_TOK_BIT_AND;
    }
}

// Puts the text into the constants first, then emits the push with the address it was given there.
HRESULT32 PushString(CTX* a_pCtx, const char* a_strText, uint32_t a_unLength)
{
    uint32_t unAddress = 0;
    HRSL_TRY(HRLN_HRSL2_COMPILER_AddStringConstant(a_pCtx, a_strText, a_unLength, &unAddress));
    return Emit(a_pCtx, HRLN_HRSL2_CMD_PUSH_LITERAL, 0, HRLN_HRSL2_LITERAL_STRING, unAddress);
}

// Reserve and Place work as a pair for forward jumps: a label is reserved, jumped to while its
// address is still unknown, and placed once the code has reached the target.
HRESULT32 Reserve(CTX* a_pCtx, uint32_t* a_punLabel)
{
    return HRLN_HRSL2_COMPILER_ReserveLabel(a_pCtx, a_punLabel);
}

HRESULT32 Place(CTX* a_pCtx, uint32_t a_unLabel)
{
    return HRLN_HRSL2_COMPILER_SetReservedLabel(a_pCtx, a_unLabel);
}

HRESULT32 ParseExpressionRequired(CTX* a_pCtx, uint32_t a_unLowest);
HRESULT32 GetOperand(CTX* a_pCtx, bool* a_pbEmpty);
HRESULT32 Identifier(CTX* a_pCtx, const TOKEN& a_name, bool a_bDeclaration, int32_t a_nPrefix);
HRESULT32 ParseStatement(CTX* a_pCtx, const TOKEN& a_tok, uint32_t a_unMode, uint32_t a_unBreak, uint32_t a_unContinue);

// Expressions separated by "," up to the closing token.
HRESULT32 ParseArgumentList(CTX* a_pCtx, uint32_t a_unClosing, uint32_t* a_punCount)
{
    const DepthGuard guard(a_pCtx);
    HRSL_TRY(guard.Check());
    *a_punCount = 0;
    for (;;) {
        // An empty expression is not counted, which allows "f()" with 0 arguments and also "f(1,)"
        // with 1: after the comma the ")" is put back, HRSL_NOTHING comes back and the ")" then
        // closes the list. "f(,1)" fails, because a comma cannot start an operand.
        const HRESULT32 result = HRLN_HRSL2_COMPILER_ParseExpression(a_pCtx, PREC_STATEMENT);
        HRSL_TRY(result);
        if (result != HRSL_NOTHING && ++*a_punCount > HRLN_HRSL2_MAX_ARGUMENTS) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Too many arguments for function call.\n");
            return HRSL_SYNTAX;
        }
        TOKEN tok;
        HRSL_TRY(Next(a_pCtx, &tok));
        if (tok.unToken == HRLN_HRSL2_TOK_COMMA) {
            continue;
        }
        if (tok.unToken == a_unClosing) {
            return HRSL_OK;
        }
        Unget(a_pCtx);
        return Missing(a_pCtx, a_unClosing == HRLN_HRSL2_TOK_RPAREN ? "\")\" or \",\"" : "\"]\" or \",\"", tok);
    }
}

// Arguments in parentheses when "(" follows, else none.
HRESULT32 OptionalArguments(CTX* a_pCtx, uint32_t* a_punCount)
{
    TOKEN tok;
    HRSL_TRY(Next(a_pCtx, &tok));
    *a_punCount = 0;
    if (tok.unToken == HRLN_HRSL2_TOK_LPAREN) {
        return ParseArgumentList(a_pCtx, HRLN_HRSL2_TOK_RPAREN, a_punCount);
    }
    Unget(a_pCtx);
    return HRSL_OK;
}

// "new Class(args)": the object comes from the service "HRSL2_<Class>".
HRESULT32 ParseNew(CTX* a_pCtx)
{
    TOKEN cls;
    HRSL_TRY(Next(a_pCtx, &cls));
    if (cls.unToken != HRLN_HRSL2_TOK_IDENTIFIER) {
        return Fail(a_pCtx, HRSL_SYNTAX, "object class name expected, found '%.*s' instead.\n", cls);
    }
    char strService[SERVICE_NAME_MAX + 1];
    const int nService = std::snprintf(strService, sizeof(strService), "HRSL2_%.*s", TokLen(cls), cls.strText);
    // snprintf returns the full length even when it cuts, so a name that is too long is caught
    // here. The prefix takes 6 of the 100 characters, which leaves 94 for the class name.
    if (nService < 0 || nService > static_cast<int>(SERVICE_NAME_MAX)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, " Failed: Service name too long.\n");
    }
    // The stack order is fixed: service name, class name, then the arguments. The count of
    // OBJECT_CREATE covers the arguments only, not the two names. Array literals in GetOperand
    // follow the same order.
    HRSL_TRY(PushString(a_pCtx, strService, static_cast<uint32_t>(nService)));
    HRSL_TRY(PushString(a_pCtx, cls.strText, cls.unLength));
    uint32_t unCount = 0;
    HRSL_TRY(OptionalArguments(a_pCtx, &unCount));
    return Emit(a_pCtx, HRLN_HRSL2_CMD_OBJECT_CREATE, 0, 0, unCount);
}

// The object of a method call or element access; an unknown one keeps the address 0xFFFFFFFF.
HRESULT32 ObjectValue(CTX* a_pCtx, const TOKEN& a_name, bool a_bDeclaration, uint32_t* a_punAddress)
{
    At(a_pCtx, a_name);
    // An unknown object is only warned about and the access is still compiled, so the script
    // fails, if at all, when it runs.
    if (HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_LookupSymbol(a_pCtx, a_name.strText, a_name.unLength, a_bDeclaration, a_punAddress))) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "Access undefined symbol: %.*s\n", TokLen(a_name), a_name.strText);
    }
    return Emit(a_pCtx, HRLN_HRSL2_CMD_GETVALUE, 0, 0, *a_punAddress);
}

// Compiles "name(args)" with the name and "(" already read. The arguments are compiled before the
// name is looked up, so they lie below whatever is pushed next. A name with a symbol becomes a
// script call; any other gets a slot in the table of named functions.
HRESULT32 CallFunction(CTX* a_pCtx, const TOKEN& a_name)
{
    uint32_t unCount = 0;
    HRSL_TRY(ParseArgumentList(a_pCtx, HRLN_HRSL2_TOK_RPAREN, &unCount));
    uint32_t unAddress = 0;
    if (!HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_LookupSymbol(a_pCtx, a_name.strText, a_name.unLength, 0, &unAddress))) {
        // The function's entry takes its parameters off the top of the stack:
        // a missing argument is undefined, and a surplus one would be taken
        // from the caller's pending operands.
        const HRLN_HRSL2_SYMBOL* pFunction = HRLN_HRSL2_COMPILER_SymbolEntry(a_pCtx, a_name.strText, a_name.unLength);
        // The count is known once ParseFunction has read the parameter list. For a symbol without
        // a known count, such as a variable, the arguments are neither checked nor filled up.
        const int32_t nParameters = pFunction != nullptr ? pFunction->nParameters : HRLN_HRSL2_PARAMETERS_UNKNOWN;
        if (nParameters != HRLN_HRSL2_PARAMETERS_UNKNOWN && unCount > static_cast<uint32_t>(nParameters)) {
            At(a_pCtx, a_name);
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Too many arguments for function '%.*s': it takes %d.\n",
                                      TokLen(a_name), a_name.strText, static_cast<int>(nParameters));
            return HRSL_SYNTAX;
        }
        // Fills up to the declared count: for "function f(a, b, c)" the call "f(1)" has a count of
        // 1 and pushes two undefined values. They must come after the given arguments and before
        // the return address.
        for (uint32_t i = unCount; nParameters != HRLN_HRSL2_PARAMETERS_UNKNOWN && i < static_cast<uint32_t>(nParameters); ++i) {
            HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_PUSH_LITERAL, 0, HRLN_HRSL2_LITERAL_UNDEFINED, 0));
        }
        // A script function: the return address, then the call.
        HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_PUSH_CONSTANT, 0, 0, a_pCtx->unInstructionCounter + 2));
        // The operand means two things: the symbol's address for a script function, and the
        // argument count for a named one at the end of this method.
        return Emit(a_pCtx, HRLN_HRSL2_CMD_CALL_FUNCTION, 0, HRLN_HRSL2_SCRIPT_FUNCTION, unAddress);
    }
    MSTR** apNames = a_pCtx->apmstrFunctionNames;
    uint32_t unSlot = HRLN_HRSL2_MAX_FUNCTIONS;
    uint32_t unFree = HRLN_HRSL2_MAX_FUNCTIONS;
    // Looks for the name and remembers the lowest free slot on the way. A match further up wins
    // over a free slot, so each name is entered once and later calls share its slot. The search
    // stops at the match.
    for (uint32_t i = HRLN_HRSL2_FIRST_NAMED_FUNCTION; i < HRLN_HRSL2_MAX_FUNCTIONS && unSlot == HRLN_HRSL2_MAX_FUNCTIONS; ++i) {
        if (apNames[i] == nullptr) {
            unFree = unFree < i ? unFree : i;
        } else if (apNames[i]->unLength == a_name.unLength && std::memcmp(apNames[i]->strContent, a_name.strText, a_name.unLength) == 0) {
            unSlot = i;
        }
    }
    if (unSlot == HRLN_HRSL2_MAX_FUNCTIONS) {
        // All slots hold other names. A name already in the table can still be called, since it
        // never gets here.
        if (unFree == HRLN_HRSL2_MAX_FUNCTIONS) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "No more room for functions.\n");
            HRLN_FAIL(HRLN_LVL_WARNING, HRSL_NO_MEMORY, "No more room for functions.\n");
        }
        unSlot = unFree;
        if (HRLN_IS_ERROR(HRSL_Str().CreateFromBuffer(a_name.strText, a_name.unLength, &apNames[unSlot]))) {
            HRLN_FAIL_MEMORY(MODULE_HRSL, "apmstrFunctionNames[slot]");
        }
        HRLN_HRSL2_COMPILER_AddOutput(&a_pCtx->strmFunctionListing, "[%04x] %.*s\n", unSlot, TokLen(a_name), a_name.strText);
    }
    return Emit(a_pCtx, HRLN_HRSL2_CMD_CALL_FUNCTION, 0, static_cast<uint16_t>(unSlot), unCount);
}

// The rules of a name, decided by the token after it. Declaration form
// ("var") looks names up in the current scope only; a_nPrefix is +1 or -1
// behind "++" or "--".
HRESULT32 Identifier(CTX* a_pCtx, const TOKEN& a_name, bool a_bDeclaration, int32_t a_nPrefix)
{
    TOKEN tok;
    HRSL_TRY(Next(a_pCtx, &tok));
    const int nName = TokLen(a_name);
    uint32_t unAddress = 0;
    At(a_pCtx, a_name);
    switch (tok.unToken) {
    case HRLN_HRSL2_TOK_DOT: {
        TOKEN method;
        HRSL_TRY(Next(a_pCtx, &method));
        if (method.unToken != HRLN_HRSL2_TOK_IDENTIFIER) {
            return Fail(a_pCtx, HRSL_SYNTAX, "Identifier expected, got: %.*s\n", method);
        }
        // The method name goes below the object, and the arguments above both. The low half of the
        // object's address goes along in the command; an unknown object gives 0xFFFF there.
        HRSL_TRY(PushString(a_pCtx, method.strText, method.unLength));
        HRSL_TRY(ObjectValue(a_pCtx, a_name, a_bDeclaration, &unAddress));
        uint32_t unCount = 0;
        HRSL_TRY(OptionalArguments(a_pCtx, &unCount));
        return Emit(a_pCtx, HRLN_HRSL2_CMD_CALL_METHOD, 0, static_cast<uint16_t>(unAddress & 0xFFFF), unCount);
    }
    case HRLN_HRSL2_TOK_LBRACKET: {
        // Element access is compiled as a call of the method "@". The count tells the forms apart:
        // "a[i]" passes 1 argument, "a[i] = v" passes 2, and "a[i] += v" passes 3, with the
        // operator between index and value.
        HRSL_TRY(PushString(a_pCtx, "@", 1));
        HRSL_TRY(ObjectValue(a_pCtx, a_name, a_bDeclaration, &unAddress));
        HRSL_TRY(ParseExpressionRequired(a_pCtx, PREC_STATEMENT));
        HRSL_TRY(Expect(a_pCtx, HRLN_HRSL2_TOK_RBRACKET, "]"));
        uint32_t unCount = 1;
        TOKEN assign;
        HRSL_TRY(Next(a_pCtx, &assign));
        if (assign.unToken == HRLN_HRSL2_TOK_ASSIGN || IsCompoundAssign(assign.unToken)) {
            if (assign.unToken != HRLN_HRSL2_TOK_ASSIGN) {
                // The operator is passed as a number, so the object itself reads the element,
                // calculates and stores.
                HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_PUSH_CONSTANT, 0, 0, CompoundOperator(assign.unToken)));
                ++unCount;
            }
            const HRESULT32 result = ParseExpressionRequired(a_pCtx, PREC_STATEMENT);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: invalid assignment.\n");
            }
            ++unCount;
        } else {
            Unget(a_pCtx);
        }
        return Emit(a_pCtx, HRLN_HRSL2_CMD_CALL_METHOD, 0, static_cast<uint16_t>(unAddress & 0xFFFF), unCount);
    }
    case HRLN_HRSL2_TOK_LPAREN:
        // "var" only declares names, so "var f(1)" is refused instead of being compiled as a call.
        if (a_bDeclaration) {
            return Fail(a_pCtx, HRSL_SYNTAX, "Function call within var declaration: %.*s\n", a_name);
        }
        return CallFunction(a_pCtx, a_name);
    case HRLN_HRSL2_TOK_ASSIGN:
        if (a_nPrefix != 0) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "Prefix modifier not allowed here, ignored: %.*s\n", nName,
                                      a_name.strText);
        }
        // The symbol is added before the right side is parsed, so in "x = x + 1" with a new x the
        // right side already finds it and gives no warning about an uninitialised variable.
        HRSL_TRY(HRLN_HRSL2_COMPILER_AddSymbol(a_pCtx, a_name.strText, a_name.unLength, HRLN_HRSL2_SYMBOL_VARIABLE, a_bDeclaration));
        HRSL_TRY(HRLN_HRSL2_COMPILER_LookupSymbol(a_pCtx, a_name.strText, a_name.unLength, a_bDeclaration, &unAddress));
        HRSL_TRY(ParseExpressionRequired(a_pCtx, PREC_STATEMENT));
        return Emit(a_pCtx, HRLN_HRSL2_CMD_STOREVALUE, 0, 0, unAddress);
    default:
        break;
    }
    if (IsCompoundAssign(tok.unToken)) {
        if (a_nPrefix != 0) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "Prefix modifier not allowed here, ignored: %.*s\n", nName,
                                      a_name.strText);
        }
        // "a += 2" on an unknown a is only warned about: the name is added to the current scope,
        // looked up again for its address, and read like any other.
        if (HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_LookupSymbol(a_pCtx, a_name.strText, a_name.unLength, a_bDeclaration, &unAddress))) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "Access undefined symbol: %.*s\n", nName, a_name.strText);
            HRSL_TRY(HRLN_HRSL2_COMPILER_AddSymbol(a_pCtx, a_name.strText, a_name.unLength, HRLN_HRSL2_SYMBOL_VARIABLE, 1));
            HRSL_TRY(HRLN_HRSL2_COMPILER_LookupSymbol(a_pCtx, a_name.strText, a_name.unLength, 1, &unAddress));
        }
        // The old value must be pushed before the right side, because CALC takes them as left and
        // right operand: "a -= 2" gives GETVALUE a, push 2, CALC minus, STOREVALUE a.
        HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_GETVALUE, 0, 0, unAddress));
        HRSL_TRY(ParseExpressionRequired(a_pCtx, PREC_STATEMENT));
        HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_CALC, 0, CompoundOperator(tok.unToken), 0));
        return Emit(a_pCtx, HRLN_HRSL2_CMD_STOREVALUE, 0, 0, unAddress);
    }
    // A read. "++" on the next line belongs to the next statement.
    const bool bPostfix = (tok.unToken == HRLN_HRSL2_TOK_INCREMENT || tok.unToken == HRLN_HRSL2_TOK_DECREMENT) && !tok.bLineBreak;
    if (!bPostfix) {
        Unget(a_pCtx);
    }
    // The outcome is kept, because the symbol may be added just below and the postfix check at the
    // end has to know whether it existed before.
    const bool bFound =
        !HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_LookupSymbol(a_pCtx, a_name.strText, a_name.unLength, a_bDeclaration, &unAddress));
    // Used only when there is a prefix; for a plain read the value chosen here has no effect.
    const uint16_t wStep = a_nPrefix > 0 ? 1 : HRLN_HRSL2_DECREMENT;
    if (bFound) {
        if (a_nPrefix != 0) {
            // The prefix command comes before the read, so "++a" yields the changed value. The
            // postfix command at the end comes after it, so "a++" yields the old one.
            HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_PREFIX, 0, wStep, unAddress));
        }
        HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_GETVALUE, 0, 0, unAddress));
    } else {
        if (a_nPrefix != 0) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Prefixed increment on undefined symbol: %.*s\n", nName,
                                      a_name.strText);
        }
        HRSL_TRY(HRLN_HRSL2_COMPILER_AddSymbol(a_pCtx, a_name.strText, a_name.unLength, HRLN_HRSL2_SYMBOL_VARIABLE, 1));
        // A plain "var x" for a new name only adds the symbol and emits no code. Elsewhere the
        // read must leave a value on the stack, so the new variable is read after the warning.
        if (!a_bDeclaration) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "Using uninitialized Variable: %.*s\n", nName, a_name.strText);
            HRSL_TRY(HRLN_HRSL2_COMPILER_LookupSymbol(a_pCtx, a_name.strText, a_name.unLength, 1, &unAddress));
            HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_GETVALUE, 0, 0, unAddress));
        }
    }
    if (!bPostfix) {
        return HRSL_OK;
    }
    if (!bFound) {
        // The message is an error, but the result is HRSL_OK: the read is already compiled and
        // parsing goes on, so later errors in the script are reported too.
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Postfix increment on undefined symbol: %.*s\n", nName, a_name.strText);
        return HRSL_OK;
    }
    return Emit(a_pCtx, HRLN_HRSL2_CMD_POSTFIX, 0, tok.unToken == HRLN_HRSL2_TOK_INCREMENT ? 1 : HRLN_HRSL2_DECREMENT, unAddress);
}

// Compiles one operand with its unary operators and leaves its value on the stack. When a token
// that can only end an expression comes instead, it is put back, nothing is emitted and a_pbEmpty
// becomes true; the caller decides whether empty is allowed.
HRESULT32 GetOperand(CTX* a_pCtx, bool* a_pbEmpty)
{
    *a_pbEmpty = false;
    TOKEN tok;
    HRSL_TRY(Next(a_pCtx, &tok));
    uint32_t unAddress = 0;
    switch (tok.unToken) {
    case HRLN_HRSL2_TOK_IDENTIFIER:
        return Identifier(a_pCtx, tok, false, 0);
    case HRLN_HRSL2_TOK_STRING:
        return PushString(a_pCtx, tok.strText, tok.unLength);
    case HRLN_HRSL2_TOK_NUMBER:
        HRSL_TRY(HRLN_HRSL2_COMPILER_AddNumberConstant(a_pCtx, tok.strText, tok.unLength, &unAddress));
        return Emit(a_pCtx, HRLN_HRSL2_CMD_PUSH_LITERAL, 0, HRLN_HRSL2_LITERAL_NUMBER, unAddress);
    case HRLN_HRSL2_TOK_LPAREN: {
        // The inner call consumes the ")" itself unless the parentheses are empty. For "()" it
        // puts the ")" back and reports HRSL_NOTHING, so the token still has to be read here.
        const HRESULT32 result = HRLN_HRSL2_COMPILER_ParseExpression(a_pCtx, PREC_PARENTHESES);
        HRSL_TRY(result);
        if (result == HRSL_NOTHING) {
            *a_pbEmpty = true;
            return Expect(a_pCtx, HRLN_HRSL2_TOK_RPAREN, ")");
        }
        return HRSL_OK;
    }
    case HRLN_HRSL2_TOK_LBRACKET: {
        // An array literal; "[5]" is an empty array of capacity 5.
        uint32_t unCount = 0;
        // The number is the length of the text and must be changed along with it.
        HRSL_TRY(PushString(a_pCtx, "HRSL2_Array", 11));
        HRSL_TRY(PushString(a_pCtx, "Array", 5));
        HRSL_TRY(ParseArgumentList(a_pCtx, HRLN_HRSL2_TOK_RBRACKET, &unCount));
        return Emit(a_pCtx, HRLN_HRSL2_CMD_OBJECT_CREATE, 0, 0, unCount);
    }
    case HRLN_HRSL2_TOK_NOT:
    case HRLN_HRSL2_TOK_TILDE: {
        // "!!!a" recurses through this method without passing ParseExpression, so it needs a guard
        // of its own.
        const DepthGuard guard(a_pCtx);
        HRSL_TRY(guard.Check());
        bool bEmpty = false;
        // Takes a single operand, not an expression, so "!a == b" compares the negated a with b.
        HRSL_TRY(GetOperand(a_pCtx, &bEmpty));
        if (bEmpty) {
            TOKEN next;
            HRSL_TRY(Next(a_pCtx, &next));
            return Fail(a_pCtx, HRSL_SYNTAX, "Unexpected token reading operand: %.*s\n", next);
        }
        // One command serves both operators; the argument is 1 for "!" and 0 for "~".
        return Emit(a_pCtx, HRLN_HRSL2_CMD_UNARY_NOT, 0, tok.unToken == HRLN_HRSL2_TOK_NOT ? 1 : 0, 0);
    }
    case HRLN_HRSL2_TOK_INCREMENT:
    case HRLN_HRSL2_TOK_DECREMENT: {
        TOKEN name;
        HRSL_TRY(Next(a_pCtx, &name));
        if (name.unToken != HRLN_HRSL2_TOK_IDENTIFIER) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "In/Decrement operations only allowed on Identifiers.\n");
            return HRSL_SYNTAX;
        }
        return Identifier(a_pCtx, name, false, tok.unToken == HRLN_HRSL2_TOK_INCREMENT ? 1 : -1);
    }
    case HRLN_HRSL2_TOK_NEW:
        return ParseNew(a_pCtx);
    case HRLN_HRSL2_TOK_RPAREN:
    case HRLN_HRSL2_TOK_SEMICOLON:
    case HRLN_HRSL2_TOK_RBRACKET:
    case HRLN_HRSL2_TOK_EOS:
        // Put back because the token belongs to the caller: the ")" of "f()", the ";" of "for
        // (;;)" or the end of the text.
        Unget(a_pCtx);
        *a_pbEmpty = true;
        return HRSL_OK;
    default:
        return Fail(a_pCtx, HRSL_SYNTAX, "Unexpected token reading operand: %.*s\n", tok);
    }
}

// An expression that must not be empty.
HRESULT32 ParseExpressionRequired(CTX* a_pCtx, uint32_t a_unLowest)
{
    const HRESULT32 result = HRLN_HRSL2_COMPILER_ParseExpression(a_pCtx, a_unLowest);
    HRSL_TRY(result);
    if (result == HRSL_NOTHING) {
        // The token that ended the empty expression was put back, so it is read again to be named
        // in the message.
        TOKEN next;
        HRSL_TRY(Next(a_pCtx, &next));
        return Fail(a_pCtx, HRSL_SYNTAX, "Unexpected token reading operand: %.*s\n", next);
    }
    return HRSL_OK;
}

// "(" expression ")".
HRESULT32 ParseCondition(CTX* a_pCtx, bool* a_pbEmpty = nullptr)
{
    HRSL_TRY(Expect(a_pCtx, HRLN_HRSL2_TOK_LPAREN, "("));
    const HRESULT32 result = HRLN_HRSL2_COMPILER_ParseExpression(a_pCtx, PREC_PARENTHESES);
    HRSL_TRY(result);
    if (a_pbEmpty != nullptr) {
        *a_pbEmpty = result == HRSL_NOTHING;
    }
    // A filled condition has already had its ")" consumed by ParseExpression; reading another one
    // here would take a token of the statement behind it.
    return result == HRSL_NOTHING ? Expect(a_pCtx, HRLN_HRSL2_TOK_RPAREN, ")") : HRSL_OK;
}

enum class END_STYLE { EXPRESSION, KEYWORD };

// A statement ends at ";" on its line, at a line break or at the end of the text.
HRESULT32 StatementEnd(CTX* a_pCtx, END_STYLE a_eStyle)
{
    TOKEN tok;
    HRSL_TRY(Next(a_pCtx, &tok));
    if (tok.unToken == HRLN_HRSL2_TOK_EOS || (tok.bLineBreak && tok.unToken != HRLN_HRSL2_TOK_SEMICOLON)) {
        Unget(a_pCtx);
        return HRSL_OK;
    }
    if (tok.unToken == HRLN_HRSL2_TOK_SEMICOLON) {
        // A ";" on a later line is put back and then read as an empty statement of its own.
        if (tok.bLineBreak) {
            Unget(a_pCtx);
        }
        return HRSL_OK;
    }
    if (a_eStyle == END_STYLE::EXPRESSION) {
        AtMissing(a_pCtx);
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "';' expected.\n");
        return HRSL_SYNTAX;
    }
    return Fail(a_pCtx, HRSL_SYNTAX, "';' or newline expected, got: %.*s\n", tok);
}

// Names separated by "," in one statement: "a = 1, b = 2", "var x, y".
HRESULT32 IdentifierStatement(CTX* a_pCtx, const TOKEN& a_first, bool a_bDeclaration)
{
    // The declaration flag goes along to each name, so in "var x, y = 2" both names belong to the
    // current scope.
    HRSL_TRY(Identifier(a_pCtx, a_first, a_bDeclaration, 0));
    for (;;) {
        TOKEN tok;
        HRSL_TRY(Next(a_pCtx, &tok));
        if (tok.unToken != HRLN_HRSL2_TOK_COMMA) {
            Unget(a_pCtx);
            break;
        }
        TOKEN name;
        HRSL_TRY(Next(a_pCtx, &name));
        if (name.unToken != HRLN_HRSL2_TOK_IDENTIFIER) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Unexpected token \"%.*s\", expected was \"%s\"\n", TokLen(name),
                                      name.strText, "<Identifier>");
            return HRSL_SYNTAX;
        }
        HRSL_TRY(Identifier(a_pCtx, name, a_bDeclaration, 0));
    }
    return StatementEnd(a_pCtx, END_STYLE::EXPRESSION);
}

// The code is: condition, jump to else if zero, body, jump to exit, else body, exit. Without an
// else the label for it is placed right behind the body and the second jump is left out. Break and
// continue targets are handed on, since an if is not a loop.
HRESULT32 ParseIf(CTX* a_pCtx, uint32_t a_unBreak, uint32_t a_unContinue)
{
    HRSL_TRY(ParseCondition(a_pCtx));
    uint32_t unElse = 0;
    HRSL_TRY(Reserve(a_pCtx, &unElse));
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, HRLN_HRSL2_COND_ZER, 0, unElse));
    HRSL_TRY(HRLN_HRSL2_COMPILER_ParseStatements(a_pCtx, HRLN_HRSL2_PARSE_STATEMENT, a_unBreak, a_unContinue));
    TOKEN tok;
    HRSL_TRY(Next(a_pCtx, &tok));
    if (tok.unToken != HRLN_HRSL2_TOK_ELSE) {
        // The token was read only to look for an else and belongs to the next statement.
        Unget(a_pCtx);
        return Place(a_pCtx, unElse);
    }
    uint32_t unExit = 0;
    HRSL_TRY(Reserve(a_pCtx, &unExit));
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, 0, 0, unExit));
    // Must follow the jump to the exit; placed before it, a false condition would jump over the
    // else body as well.
    HRSL_TRY(Place(a_pCtx, unElse));
    HRSL_TRY(HRLN_HRSL2_COMPILER_ParseStatements(a_pCtx, HRLN_HRSL2_PARSE_STATEMENT, a_unBreak, a_unContinue));
    return Place(a_pCtx, unExit);
}

HRESULT32 ParseWhile(CTX* a_pCtx)
{
    uint32_t unLoop = 0;
    uint32_t unExit = 0;
    // Taken before the condition is compiled, so both the jump back and a continue evaluate the
    // condition again.
    HRSL_TRY(HRLN_HRSL2_COMPILER_NewLabel(a_pCtx, &unLoop));
    HRSL_TRY(Reserve(a_pCtx, &unExit));
    HRSL_TRY(ParseCondition(a_pCtx));
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, HRLN_HRSL2_COND_ZER, 0, unExit));
    HRSL_TRY(HRLN_HRSL2_COMPILER_ParseStatements(a_pCtx, HRLN_HRSL2_PARSE_STATEMENT, unExit, unLoop));
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, 0, 0, unLoop));
    return Place(a_pCtx, unExit);
}

HRESULT32 ParseDo(CTX* a_pCtx)
{
    uint32_t unLoop = 0;
    uint32_t unExit = 0;
    HRSL_TRY(HRLN_HRSL2_COMPILER_NewLabel(a_pCtx, &unLoop));
    HRSL_TRY(Reserve(a_pCtx, &unExit));
    HRSL_TRY(HRLN_HRSL2_COMPILER_ParseStatements(a_pCtx, HRLN_HRSL2_PARSE_STATEMENT, unExit, unLoop));
    HRSL_TRY(Expect(a_pCtx, HRLN_HRSL2_TOK_WHILE, "while"));
    HRSL_TRY(ParseCondition(a_pCtx));
    // Jumps back while the condition is not zero, the reverse of the test in while: the body has
    // already run once and the exit lies directly behind.
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, HRLN_HRSL2_COND_NZE, 0, unLoop));
    TOKEN tok;
    HRSL_TRY(Next(a_pCtx, &tok));
    // On the same line only a ";" may follow the condition; a line break or the end of the text
    // ends the statement as well.
    if (tok.unToken == HRLN_HRSL2_TOK_EOS || tok.bLineBreak) {
        Unget(a_pCtx);
    } else if (tok.unToken != HRLN_HRSL2_TOK_SEMICOLON) {
        Fail(a_pCtx, HRSL_SYNTAX, "';' or newline expected, got: %.*s\n", tok);
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, " Failed: Error detected while parsing do..while statement.\n");
    }
    return Place(a_pCtx, unExit);
}

// The step of a for loop is compiled behind the body, so a continue (which
// goes to the condition) skips it.
HRESULT32 ParseFor(CTX* a_pCtx)
{
    TOKEN tok;
    HRSL_TRY(Next(a_pCtx, &tok));
    if (tok.unToken != HRLN_HRSL2_TOK_LPAREN) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "'(' expected.\n");
        return HRSL_SYNTAX;
    }
    // An expression, not a statement: it may be empty, but "for (var i = 0; ...)" is refused,
    // because var cannot start an operand.
    HRSL_TRY(HRLN_HRSL2_COMPILER_ParseExpression(a_pCtx, PREC_STATEMENT));
    HRSL_TRY(Next(a_pCtx, &tok));
    if (tok.unToken != HRLN_HRSL2_TOK_SEMICOLON) {
        AtMissing(a_pCtx);
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "';' expected.\n");
        return HRSL_SYNTAX;
    }
    uint32_t unTest = 0;
    uint32_t unExit = 0;
    // The emitted order is test, jump to exit, body, step, jump to test. In the source the step
    // stands before the body, so it is skipped now and read again later.
    HRSL_TRY(HRLN_HRSL2_COMPILER_NewLabel(a_pCtx, &unTest));
    // The test starts a statement: what the step left on the stack goes.
    a_pCtx->bStatementMark = 1;
    const HRESULT32 condition = HRLN_HRSL2_COMPILER_ParseExpression(a_pCtx, PREC_STATEMENT);
    HRSL_TRY(condition);
    // The jump below needs the value of the test on the stack, so it must not be marked as the
    // start of a statement.
    a_pCtx->bStatementMark = 0;
    HRSL_TRY(Reserve(a_pCtx, &unExit));
    // Without a test the loop runs until a break.
    if (condition != HRSL_NOTHING) {
        HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, HRLN_HRSL2_COND_ZER, 0, unExit));
    }
    HRSL_TRY(Next(a_pCtx, &tok));
    if (tok.unToken != HRLN_HRSL2_TOK_SEMICOLON) {
        AtMissing(a_pCtx);
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "';' expected.\n");
        return HRSL_SYNTAX;
    }
    // Remembers where the step begins, with the line data that messages need. This must happen
    // right after the second ";" and before another token is read.
    const uint32_t unStepPosition = a_pCtx->strmSource.unPosition;
    const uint32_t unStepLine = a_pCtx->unLine;
    const char* strStepLineStart = a_pCtx->strLineStart;
    // Skips the step without compiling it. The count starts at 1 for the parenthesis of the for
    // itself: in "i = f(i))" it goes to 2, back to 1 and to 0 at the last ")", where the body
    // begins.
    for (uint32_t unDepth = 1; unDepth > 0;) {
        HRSL_TRY(Next(a_pCtx, &tok));
        if (tok.unToken == HRLN_HRSL2_TOK_LPAREN) {
            ++unDepth;
        } else if (tok.unToken == HRLN_HRSL2_TOK_RPAREN) {
            --unDepth;
        } else if (tok.unToken == HRLN_HRSL2_TOK_EOS || (tok.unToken >= HRLN_HRSL2_TOK_VAR && tok.unToken <= HRLN_HRSL2_TOK_RETURN)) {
            return Fail(a_pCtx, HRSL_SYNTAX, "Unexpected token while looking for ')' %.*s\n", tok);
        }
    }
    HRSL_TRY(HRLN_HRSL2_COMPILER_ParseStatements(a_pCtx, HRLN_HRSL2_PARSE_STATEMENT, unExit, unTest));
    // Parsing has to resume here after the step, so the position and all line data are kept and
    // later restored together; leaving one out would give wrong lines in later messages.
    const uint32_t unBodyEnd = a_pCtx->strmSource.unPosition;
    const uint32_t unBodyLine = a_pCtx->unLine;
    const char* strBodyLineStart = a_pCtx->strLineStart;
    const char* strBodyCurrentLine = a_pCtx->strCurrentLine;
    a_pCtx->strmSource.unPosition = unStepPosition;
    a_pCtx->unLine = unStepLine;
    a_pCtx->strLineStart = strStepLineStart;
    a_pCtx->strCurrentLine = nullptr;
    // Compiles the step behind the body. Its ")" was only skipped before, so it is read again to
    // check that the expression ends there.
    HRSL_TRY(HRLN_HRSL2_COMPILER_ParseExpression(a_pCtx, PREC_STATEMENT));
    HRSL_TRY(Expect(a_pCtx, HRLN_HRSL2_TOK_RPAREN, ")"));
    a_pCtx->strmSource.unPosition = unBodyEnd;
    a_pCtx->unLine = unBodyLine;
    a_pCtx->strLineStart = strBodyLineStart;
    a_pCtx->strCurrentLine = strBodyCurrentLine;
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, 0, 0, unTest));
    return Place(a_pCtx, unExit);
}

// The switch value stays on the stack while the cases are tested one after the other. Each case
// is: copy the value, case expression, compare, jump to the next test if unequal, body, jump into
// the body of the next case.
HRESULT32 ParseSwitch(CTX* a_pCtx)
{
    HRSL_TRY(ParseCondition(a_pCtx));
    HRSL_TRY(Expect(a_pCtx, HRLN_HRSL2_TOK_LBRACE, "{"));
    uint32_t unExit = 0;
    // The label the previous case body jumps to at its end; HRLN_HRSL2_NO_LABEL while no such jump
    // waits for its target.
    uint32_t unFallThrough = HRLN_HRSL2_NO_LABEL;
    HRSL_TRY(Reserve(a_pCtx, &unExit));
    for (;;) {
        TOKEN tok;
        HRSL_TRY(Next(a_pCtx, &tok));
        if (tok.unToken == HRLN_HRSL2_TOK_RBRACE) {
            break;
        }
        if (tok.unToken == HRLN_HRSL2_TOK_CASE) {
            uint32_t unNextTest = 0;
            HRSL_TRY(Reserve(a_pCtx, &unNextTest));
            // The comparison uses up a copy, so the value is still there for the next case.
            HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_DOUBLE_STACK));
            HRSL_TRY(ParseExpressionRequired(a_pCtx, PREC_STATEMENT));
            HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_CALC, 0, HRLN_HRSL2_TOK_EQUAL, 1));
            HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, HRLN_HRSL2_COND_NEQ, 0, unNextTest));
            HRSL_TRY(Expect(a_pCtx, HRLN_HRSL2_TOK_COLON, ":"));
            // Placed behind this case's test, so a body without a break runs on into the next one
            // untested. For "case 1: a(); case 2: b();" the value 1 runs a, jumps over the
            // comparison with 2 and runs b.
            if (unFallThrough != HRLN_HRSL2_NO_LABEL) {
                HRSL_TRY(Place(a_pCtx, unFallThrough));
            }
            // A break goes to the end of the switch. A continue is refused directly inside a case,
            // even when the switch stands in a loop; a loop inside the case brings its own
            // targets.
            HRSL_TRY(HRLN_HRSL2_COMPILER_ParseStatements(a_pCtx, HRLN_HRSL2_PARSE_CASE, unExit, HRLN_HRSL2_LABEL_NOT_ALLOWED));
            HRSL_TRY(Reserve(a_pCtx, &unFallThrough));
            HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, 0, 0, unFallThrough));
            // Placed behind the fall-through jump: only a failed test arrives here, not the end of
            // the body.
            HRSL_TRY(Place(a_pCtx, unNextTest));
        } else if (tok.unToken == HRLN_HRSL2_TOK_DEFAULT) {
            HRSL_TRY(Expect(a_pCtx, HRLN_HRSL2_TOK_COLON, ":"));
            uint32_t unDefault = 0;
            HRSL_TRY(HRLN_HRSL2_COMPILER_NewLabel(a_pCtx, &unDefault));
            if (unFallThrough != HRLN_HRSL2_NO_LABEL) {
                HRSL_TRY(Place(a_pCtx, unFallThrough));
                unFallThrough = HRLN_HRSL2_NO_LABEL;
            }
            HRSL_TRY(HRLN_HRSL2_COMPILER_ParseStatements(a_pCtx, HRLN_HRSL2_PARSE_CASE, unExit, HRLN_HRSL2_LABEL_NOT_ALLOWED));
        } else {
            return Fail(a_pCtx, HRSL_SYNTAX, "Unexpected token in switch/case unexpected token: %.*s\n", tok);
        }
    }
    // The last case falls through to the end of the switch.
    if (unFallThrough != HRLN_HRSL2_NO_LABEL) {
        HRSL_TRY(Place(a_pCtx, unFallThrough));
    }
    return Place(a_pCtx, unExit);
}

HRESULT32 ParseReturn(CTX* a_pCtx)
{
    // The state is kept in the context and not passed down, so a return is also accepted in blocks
    // and loops nested inside the function.
    if (a_pCtx->unFunctionState != HRLN_HRSL2_PARSE_FUNCTION) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Unexpected token: 'return'.\n");
        return HRSL_SYNTAX;
    }
    TOKEN tok;
    HRSL_TRY(Next(a_pCtx, &tok));
    // Unlike other statements a return needs its ";": a line break does not end it, so a value may
    // stand on the next line.
    if (tok.unToken != HRLN_HRSL2_TOK_SEMICOLON) {
        Unget(a_pCtx);
        HRSL_TRY(ParseExpressionRequired(a_pCtx, PREC_STATEMENT));
        HRSL_TRY(Next(a_pCtx, &tok));
        if (tok.unToken != HRLN_HRSL2_TOK_SEMICOLON) {
            AtMissing(a_pCtx);
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "';' expected.\n");
            return HRSL_SYNTAX;
        }
    }
    // The value stays on the stack for the caller.
    return Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, 0, 0, a_pCtx->unFunctionEndLabel);
}

// "function name(params) { body }": the symbol holds the entry address; the
// definition itself is jumped over.
HRESULT32 ParseFunction(CTX* a_pCtx)
{
    TOKEN name;
    HRSL_TRY(Next(a_pCtx, &name));
    if (name.unToken != HRLN_HRSL2_TOK_IDENTIFIER) {
        return Fail(a_pCtx, HRSL_SYNTAX, "Identifier expected, got: %.*s\n", name);
    }
    uint32_t unAfter = 0;
    // Reserved before the body is compiled, so that the code around the definition can jump past
    // it.
    HRSL_TRY(Reserve(a_pCtx, &unAfter));
    if (name.unLength == 10 && std::memcmp(name.strText, "OldInsertF", 10) == 0) {
        Fail(a_pCtx, HRSL_SYNTAX, "Function name '%.*s' is reserved and must not be used!\n", name);
        HRLN_FAIL(HRLN_LVL_WARNING, HRSL_SYNTAX, "Function name '%.*s' is reserved and must not be used!\n", TokLen(name), name.strText);
    }
    uint32_t unFunction = 0;
    if (HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_AddSymbol(a_pCtx, name.strText, name.unLength, HRLN_HRSL2_SYMBOL_FUNCTION, 1)) ||
        HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_LookupSymbol(a_pCtx, name.strText, name.unLength, 1, &unFunction))) {
        Fail(a_pCtx, HRSL_SYNTAX, "Error Adding function '%.*s' parameter list.\n", name);
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, "Error adding function.\n");
    }
    // The low half of the address is the index in the table. The reference has to be taken now,
    // because the tables opened below replace pActualSymbolTable.
    HRLN_HRSL2_SYMBOL& function = a_pCtx->pActualSymbolTable->aEntries[unFunction & 0xFFFFu];
    // The entry address: this push is at n, the store at n+1, the jump at n+2, so the function
    // begins at n+3. Another command among these three would need the 3 changed.
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_PUSH_CONSTANT, 0, 0, a_pCtx->unInstructionCounter + 3));
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_STOREVALUE, 0, 0, unFunction));
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, 0, 0, unAfter));
    // Parameters: entry 0 receives the return address.
    HRSL_TRY(HRLN_HRSL2_COMPILER_NewSymbolTable(a_pCtx));
    // The table's id is needed at the end, when this table is no longer the one taken from the
    // context here but has to supply the return address.
    const uint16_t wParameterTable = a_pCtx->pActualSymbolTable->wId;
    HRSL_TRY(Expect(a_pCtx, HRLN_HRSL2_TOK_LPAREN, "("));
    // The empty name reserves entry 0 ahead of the parameters, which therefore start at entry 1.
    HRSL_TRY(HRLN_HRSL2_COMPILER_AddSymbol(a_pCtx, "", 0, HRLN_HRSL2_SYMBOL_VARIABLE, 1));
    uint16_t wParameters = 0;
    TOKEN tok;
    HRSL_TRY(Next(a_pCtx, &tok));
    while (tok.unToken != HRLN_HRSL2_TOK_RPAREN) {
        // Anything but exactly HRSL_OK from AddSymbol refuses the parameter, so results that are
        // no errors count as a failure here, too.
        if (tok.unToken != HRLN_HRSL2_TOK_IDENTIFIER ||
            HRLN_HRSL2_COMPILER_AddSymbol(a_pCtx, tok.strText, tok.unLength, HRLN_HRSL2_SYMBOL_VARIABLE, 1) != HRSL_OK) {
            Fail(a_pCtx, HRSL_SYNTAX, "unexpected token '%.*s', expected ',' or ')'.\n", tok);
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Error parsing parameter list.\n");
            HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, " Failed: Error parsing function.\n");
        }
        ++wParameters;
        HRSL_TRY(Next(a_pCtx, &tok));
        if (tok.unToken == HRLN_HRSL2_TOK_COMMA) {
            // The token after the comma goes back to the loop test, so "(a, )" is accepted with 1
            // parameter and "()" with 0.
            HRSL_TRY(Next(a_pCtx, &tok));
        } else if (tok.unToken != HRLN_HRSL2_TOK_RPAREN) {
            Fail(a_pCtx, HRSL_SYNTAX, "unexpected token '%.*s', expected ',' or ')'.\n", tok);
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Error parsing parameter list.\n");
            HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, " Failed: Error parsing function.\n");
        }
    }
    HRSL_TRY(Expect(a_pCtx, HRLN_HRSL2_TOK_LBRACE, "{"));
    // Known to the calls from here on, those of its own body among them.
    function.nParameters = wParameters;
    // Takes the values CallFunction pushed: the return address lies on top, with the parameters
    // below it. The count leaves out the return address.
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_POPSTACK, 0, wParameters, 0));
    uint32_t unEnd = 0;
    HRSL_TRY(Reserve(a_pCtx, &unEnd));
    // The body gets a table of its own, apart from the parameters, so a var in the body may reuse
    // a parameter's name.
    HRSL_TRY(HRLN_HRSL2_COMPILER_NewSymbolTable(a_pCtx));
    // Functions can be defined inside functions, so the outer state and end label are saved and
    // put back, also when the body failed, before the error is returned.
    const uint32_t unOuterState = a_pCtx->unFunctionState;
    const uint32_t unOuterEnd = a_pCtx->unFunctionEndLabel;
    a_pCtx->unFunctionState = HRLN_HRSL2_PARSE_FUNCTION;
    a_pCtx->unFunctionEndLabel = unEnd;
    // Neither break nor continue is allowed at this level, even if the definition stands in a
    // loop: a jump out would leave the function without its return.
    const HRESULT32 body = HRLN_HRSL2_COMPILER_ParseStatements(a_pCtx, HRLN_HRSL2_PARSE_FUNCTION, HRLN_HRSL2_LABEL_NOT_ALLOWED,
                                                               HRLN_HRSL2_LABEL_NOT_ALLOWED);
    a_pCtx->unFunctionState = unOuterState;
    a_pCtx->unFunctionEndLabel = unOuterEnd;
    HRSL_TRY(body);
    HRSL_TRY(Place(a_pCtx, unEnd));
    // The returned value must survive: nothing here starts a statement.
    a_pCtx->bStatementMark = 0;
    HRSL_TRY(HRLN_HRSL2_COMPILER_DeleteSymbolTable(a_pCtx));
    // Fetches the return address on top of the returned value, where RETURN finds it.
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_GETVALUE, 0, 0, HRLN_HRSL2_SymbolAddress(wParameterTable, 0)));
    HRSL_TRY(HRLN_HRSL2_COMPILER_DeleteSymbolTable(a_pCtx));
    HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_RETURN));
    return Place(a_pCtx, unAfter);
}

// Compiles one statement whose first token has already been read. Break and continue labels are
// handed down through blocks and ifs and replaced by loops and switches.
HRESULT32 ParseStatement(CTX* a_pCtx, const TOKEN& a_tok, uint32_t a_unMode, uint32_t a_unBreak, uint32_t a_unContinue)
{
    switch (a_tok.unToken) {
    case HRLN_HRSL2_TOK_SEMICOLON:
        return HRSL_OK;
    case HRLN_HRSL2_TOK_LBRACE:
        // The "{" is consumed; block mode opens the scope, reads up to the matching "}" and closes
        // the scope again.
        return HRLN_HRSL2_COMPILER_ParseStatements(a_pCtx, HRLN_HRSL2_PARSE_BLOCK, a_unBreak, a_unContinue);
    case HRLN_HRSL2_TOK_IDENTIFIER:
        return IdentifierStatement(a_pCtx, a_tok, false);
    case HRLN_HRSL2_TOK_VAR: {
        TOKEN name;
        HRSL_TRY(Next(a_pCtx, &name));
        if (name.unToken != HRLN_HRSL2_TOK_IDENTIFIER) {
            return Fail(a_pCtx, HRSL_SYNTAX, "Identifier expected, got: %.*s\n", name);
        }
        return IdentifierStatement(a_pCtx, name, true);
    }
    case HRLN_HRSL2_TOK_IF:
        return ParseIf(a_pCtx, a_unBreak, a_unContinue);
    case HRLN_HRSL2_TOK_WHILE:
        return ParseWhile(a_pCtx);
    case HRLN_HRSL2_TOK_DO:
        return ParseDo(a_pCtx);
    case HRLN_HRSL2_TOK_FOR:
        return ParseFor(a_pCtx);
    case HRLN_HRSL2_TOK_SWITCH:
        return ParseSwitch(a_pCtx);
    case HRLN_HRSL2_TOK_BREAK:
    case HRLN_HRSL2_TOK_CONTINUE: {
        const bool bBreak = a_tok.unToken == HRLN_HRSL2_TOK_BREAK;
        // The labels are those of the innermost construct that set them;
        // HRLN_HRSL2_LABEL_NOT_ALLOWED means there is none.
        const uint32_t unTarget = bBreak ? a_unBreak : a_unContinue;
        if (unTarget == HRLN_HRSL2_LABEL_NOT_ALLOWED) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, bBreak ? "[----] break: Unexpected break statement.\n"
                                                                           : "[----] continue: Unexpected continue statement.\n");
            return HRSL_SYNTAX;
        }
        HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP, 0, 0, unTarget));
        return StatementEnd(a_pCtx, END_STYLE::KEYWORD);
    }
    case HRLN_HRSL2_TOK_RETURN:
        return ParseReturn(a_pCtx);
    case HRLN_HRSL2_TOK_FUNCTION:
        return ParseFunction(a_pCtx);
    case HRLN_HRSL2_TOK_NEW:
        return ParseNew(a_pCtx);
    case HRLN_HRSL2_TOK_DELETE:
        return StatementEnd(a_pCtx, END_STYLE::KEYWORD);
    case HRLN_HRSL2_TOK_NUMBER:
    case HRLN_HRSL2_TOK_STRING:
    case HRLN_HRSL2_TOK_LPAREN:
    case HRLN_HRSL2_TOK_NOT:
    case HRLN_HRSL2_TOK_TILDE:
    case HRLN_HRSL2_TOK_INCREMENT:
    case HRLN_HRSL2_TOK_DECREMENT: {
        // The token is the beginning of the expression itself, so ParseExpression has to read it
        // again.
        Unget(a_pCtx);
        const HRESULT32 result = HRLN_HRSL2_COMPILER_ParseExpression(a_pCtx, a_tok.unToken);
        if (HRLN_IS_ERROR(result)) {
            return Fail(a_pCtx, result, "Unexpected token: %.*s.\n", a_tok);
        }
        return StatementEnd(a_pCtx, END_STYLE::EXPRESSION);
    }
    default:
        (void)a_unMode;
        return Fail(a_pCtx, HRSL_SYNTAX, "Unexpected token: %.*s.\n", a_tok);
    }
}

}  // namespace

// Reads an operand, then as long as an operator binds tighter than the given level, compiles its
// right side and emits the calculation. The value ends up on the stack. Returns HRSL_NOTHING
// without emitting anything when there is no operand; the ending token is then still to be read.
HRESULT32 HRLN_HRSL2_COMPILER_ParseExpression(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unLowestPrecedence)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    const DepthGuard guard(a_pCtx);
    HRSL_TRY(guard.Check());
    bool bEmpty = false;
    HRSL_TRY(GetOperand(a_pCtx, &bEmpty));
    if (bEmpty) {
        return HRSL_NOTHING;
    }
    for (;;) {
        TOKEN tok;
        HRSL_TRY(Next(a_pCtx, &tok));
        if (tok.unToken == HRLN_HRSL2_TOK_NUMBER) {
            // "a -1" is a + (-1): a number behind an operand is added.
            Unget(a_pCtx);
            // At additive level or tighter the number is left to the caller's loop, which groups
            // from the left: in "a -1 -2" the call for -1 stops at -2, and the loop outside adds
            // it to the sum, giving (a + -1) + -2.
            if (a_unLowestPrecedence >= PREC_ADDITIVE) {
                break;
            }
            HRSL_TRY(ParseExpressionRequired(a_pCtx, PREC_ADDITIVE));
            HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_CALC, 0, HRLN_HRSL2_TOK_PLUS, 0));
            continue;
        }
        // Binary operators only: an assignment or a unary operator here ends the expression.
        if (tok.unToken >= HRLN_HRSL2_TOK_LOGICAL_OR && tok.unToken <= HRLN_HRSL2_TOK_MODULO &&
            tok.unPrecedence > a_unLowestPrecedence) {
            uint32_t unShortCut = HRLN_HRSL2_NO_LABEL;
            if (tok.unToken == HRLN_HRSL2_TOK_LOGICAL_OR || tok.unToken == HRLN_HRSL2_TOK_LOGICAL_AND) {
                // The left value stays as the result when it decides.
                HRSL_TRY(Reserve(a_pCtx, &unShortCut));
                // For "a || b" the code is: a, jump to the label if not zero, b, calculate, label.
                // "&&" jumps if zero. The jump has to stand before the right side, so that its
                // calls do not run when a decides.
                HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_JUMP,
                              tok.unToken == HRLN_HRSL2_TOK_LOGICAL_OR ? HRLN_HRSL2_COND_NZE : HRLN_HRSL2_COND_ZER, 0, unShortCut));
            }
            // Passing the operator's own precedence lets tighter operators join the right side
            // first: in "a + b * c" the product is finished before the sum is emitted.
            HRSL_TRY(ParseExpressionRequired(a_pCtx, tok.unPrecedence));
            HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_CALC, 0, static_cast<uint16_t>(tok.unToken), 0));
            if (unShortCut != HRLN_HRSL2_NO_LABEL) {
                HRSL_TRY(Place(a_pCtx, unShortCut));
            }
            continue;
        }
        if (a_unLowestPrecedence == PREC_PARENTHESES) {
            // The ")" is consumed only at the level that belongs to the parentheses. Levels for
            // right operands put it back, so in "(a + b)" the call for b leaves it for this one.
            if (tok.unToken == HRLN_HRSL2_TOK_RPAREN) {
                break;
            }
            Unget(a_pCtx);
            return Missing(a_pCtx, "\")\"", tok);
        }
        Unget(a_pCtx);
        break;
    }
    return HRSL_OK;
}

// Compiles statements until the mode's end is reached. A script ends at the end of the text,
// blocks and function bodies at their "}", a case body ahead of the next case, default or "}", and
// statement mode after one statement.
HRESULT32 HRLN_HRSL2_COMPILER_ParseStatements(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unMode, uint32_t a_unBreakLabel,
                                              uint32_t a_unContinueLabel)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    const DepthGuard guard(a_pCtx);
    HRSL_TRY(guard.Check());
    const bool bBlock = a_unMode == HRLN_HRSL2_PARSE_BLOCK;
    // These two modes own their closing brace: they consume it, and the end of the text before it
    // is an error.
    const bool bClosed = bBlock || a_unMode == HRLN_HRSL2_PARSE_FUNCTION;
    if (bBlock) {
        // Only a plain block opens its own scope here; ParseFunction opens and closes the tables
        // of a function itself.
        HRSL_TRY(HRLN_HRSL2_COMPILER_NewSymbolTable(a_pCtx));
    }
    for (;;) {
        // Set again for each statement, so the next command emitted begins with what earlier
        // statements left on the stack dropped.
        a_pCtx->bStatementMark = 1;
        TOKEN tok;
        HRSL_TRY(Next(a_pCtx, &tok));
        if (tok.unToken == HRLN_HRSL2_TOK_EOS) {
            if (bClosed) {
                HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Unexpected end of script.\n");
                return HRSL_SYNTAX;
            }
            if (a_unMode == HRLN_HRSL2_PARSE_SCRIPT) {
                // Only the whole script gets the END command. The other modes put the end token
                // back, so that the outer levels see it too.
                HRSL_TRY(Emit(a_pCtx, HRLN_HRSL2_CMD_END));
            } else {
                Unget(a_pCtx);
            }
            break;
        }
        if (tok.unToken == HRLN_HRSL2_TOK_RBRACE) {
            if (a_unMode == HRLN_HRSL2_PARSE_SCRIPT) {
                HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Unexpected end of script.\n");
                return HRSL_BAD_STATE;
            }
            // In case and statement mode the "}" belongs to the construct around it. "{ if (a) }"
            // therefore compiles with an empty body, and the block still finds its end.
            if (!bClosed) {
                Unget(a_pCtx);
            }
            break;
        }
        if (a_unMode == HRLN_HRSL2_PARSE_CASE && (tok.unToken == HRLN_HRSL2_TOK_CASE || tok.unToken == HRLN_HRSL2_TOK_DEFAULT)) {
            // ParseSwitch reads this token again to begin the next case.
            Unget(a_pCtx);
            break;
        }
        // Reached in the other modes: a case label must stand directly in the switch, not in a
        // block or as the body of an if.
        if (tok.unToken == HRLN_HRSL2_TOK_CASE || tok.unToken == HRLN_HRSL2_TOK_DEFAULT) {
            return Fail(a_pCtx, HRSL_SYNTAX, "Unexpected token: %.*s.\n", tok);
        }
        HRSL_TRY(ParseStatement(a_pCtx, tok, a_unMode, a_unBreakLabel, a_unContinueLabel));
        // One statement is the body of an if, else or loop; a body with several arrives as one
        // block.
        if (a_unMode == HRLN_HRSL2_PARSE_STATEMENT) {
            break;
        }
    }
    return bBlock ? HRLN_HRSL2_COMPILER_DeleteSymbolTable(a_pCtx) : HRSL_OK;
}
