// Predicates of location steps: the text between '[' and ']' is evaluated once
// per node of the set by precedence climbing over object-model values, and the
// result's type and value decide whether the node stays.
#include "harlune/Core/Services/XML/XmlXPath.h"

#include "harlune/Config/tqm/HrlnpUtils.h"

namespace {

// Filters a node set by one bracketed predicate. FilterWithPredicates sets up a fresh context for
// each node from a_unFirst on and runs ParseExpression, which draws operands from GetOperand and
// operators from GetNextToken, folds them with DoCalc and leaves one value for XPATH_Keeps to
// judge. The context is the shared state: cursor and remaining length move together, and the saved
// pair allows one token to be put back. The object-model service must be present before the
// helpers run, as they call through its pointer without a test.
constexpr HRESULT32 XPATH_SYNTAX = XML_RESULT(ST_MALFORMED);
constexpr HRESULT32 XPATH_END = XML_RESULT(ST_IGNORED);

// Operands and operators share one id space because one tokenizer returns both. The ids are only
// compared for equality; binding strength is kept apart in unPrecedence.
enum : uint16_t {
    XPATH_TOK_LITERAL = 100,
    XPATH_TOK_NUMBER = 110,
    XPATH_TOK_VARIABLE = 120,
    XPATH_TOK_FUNCTION = 240,
    XPATH_TOK_PATH = 420,
    XPATH_TOK_UNION = 690,
    XPATH_TOK_AND = 710,
    XPATH_TOK_EQUAL = 800,
    XPATH_TOK_NOT_EQUAL = 810,
    XPATH_TOK_LESS = 900,
    XPATH_TOK_GREATER = 910,
    XPATH_TOK_LESS_EQUAL = 920,
    XPATH_TOK_GREATER_EQUAL = 930,
    XPATH_TOK_END = 1998,
};

struct XPATH_OPERATOR {
    const char* str;
    uint16_t unLen;
    uint16_t unPrecedence;
    uint16_t unId;
};

// The first match wins, so "<=" must stand before "<" and ">=" before ">"; otherwise "<=" would
// read as "<" and leave "=" behind. A higher precedence binds tighter. Each value must exceed the
// 100 that FilterWithPredicates starts with, or the operator would end the expression.
const XPATH_OPERATOR HRLN_XML_XPATH_operatorTable[] = {
    {"|", 1, 200, XPATH_TOK_UNION},          {"=", 1, 400, XPATH_TOK_EQUAL},
    {"!=", 2, 400, XPATH_TOK_NOT_EQUAL},     {"<=", 2, 500, XPATH_TOK_LESS_EQUAL},
    {">=", 2, 500, XPATH_TOK_GREATER_EQUAL}, {"<", 1, 500, XPATH_TOK_LESS},
    {">", 1, 500, XPATH_TOK_GREATER},        {"&&", 2, 360, XPATH_TOK_AND},
};

// State of one evaluation for one node. unPosition is the absolute index into pNodeSet, whereas
// XPATH_Keeps gets a position counted from a_unFirst.
struct HRLN_XML_XPATH_CONTEXT {
    const char* strCursor;
    uint32_t unRemaining;
    HRLN_XML_NODE_SET* pNodeSet;
    uint32_t unPosition;
    // Start of the last token, after its leading blanks. Only one token is remembered, so putting
    // it back has to happen before the next GetNextToken call.
    const char* strSavedCursor;
    uint32_t unSavedRemaining;
    HRLN_XML_XPATH_VariableCallback pfnVariable;
    void* pCookie;
};

// The core functions are named so that the tokenizer knows them; no token
// sequence calls them (a call reads as a path).
HRESULT32 HRLN_XML_XPATH_CoreFunction(HRLN_XML_XPATH_CONTEXT* /*a_pCtx*/, HRLN_OMU_VALUE* /*a_pResult*/)
{
    return XML_OK;
}

struct XPATH_FUNCTION {
    const char* str;
    uint32_t unLen;
    HRESULT32 (*pfnEntry)(HRLN_XML_XPATH_CONTEXT*, HRLN_OMU_VALUE*);
};
#define XPATH_FN(name) {name, sizeof(name) - 1, HRLN_XML_XPATH_CoreFunction}
[[maybe_unused]] const XPATH_FUNCTION HRLN_XML_XPATH_functionTable[] = {
    XPATH_FN("last"),          XPATH_FN("position"),        XPATH_FN("count"),            XPATH_FN("id"),
    XPATH_FN("local-name"),    XPATH_FN("namespace-uri"),   XPATH_FN("name"),             XPATH_FN("string"),
    XPATH_FN("concat"),        XPATH_FN("starts-with"),     XPATH_FN("contains"),         XPATH_FN("substring-before"),
    XPATH_FN("substring-after"), XPATH_FN("substring"),     XPATH_FN("string-length"),    XPATH_FN("normalize-space"),
    XPATH_FN("translate"),     XPATH_FN("boolean"),         XPATH_FN("not"),              XPATH_FN("true"),
    XPATH_FN("false"),         XPATH_FN("lang"),            XPATH_FN("number"),           XPATH_FN("sum"),
    XPATH_FN("floor"),         XPATH_FN("ceiling"),         XPATH_FN("round"),
};

const HRLN_OMUTILS_IF* XPATH_OMU() { return HRLN_XML_XPATH_g_pOMU; }

// Blanks and the first character of each operator end a span. An operator with a new first
// character must be added here as well as to the table, or the operand before it would swallow it.
bool XPATH_IsSpanEnd(char c)
{
    return HRLN_IsBlank(c) || c == '!' || c == '=' || c == '<' || c == '>' || c == '|' || c == '&';
}

// The bound is not checked: a count above unRemaining would wrap the unsigned length. Callers keep
// to it; a literal whose closing quote sits at index k passes k + 1, and k is below unRemaining.
void XPATH_Advance(HRLN_XML_XPATH_CONTEXT* a_pCtx, uint32_t a_unCount)
{
    a_pCtx->strCursor += a_unCount;
    a_pCtx->unRemaining -= a_unCount;
}

// Classifies the token at the cursor; what is no operator, variable, literal or number counts as a
// path. With a null a_punLen it only peeks: blanks are skipped but the token stays unread.
HRESULT32 HRLN_XML_XPATH_GetNextToken(HRLN_XML_XPATH_CONTEXT* a_pCtx, uint16_t* a_punId, uint16_t* a_punPrecedence,
                                      const char** a_pstrStart, uint16_t* a_punLen)
{
    while (a_pCtx->unRemaining > 0 && HRLN_IsBlank(*a_pCtx->strCursor)) {
        XPATH_Advance(a_pCtx, 1);
    }
    a_pCtx->strSavedCursor = a_pCtx->strCursor;
    a_pCtx->unSavedRemaining = a_pCtx->unRemaining;
    const char* str = a_pCtx->strCursor;
    // A zero character ends the text just as the length does. The cursor is not moved, so further
    // calls report the end again.
    if (a_pCtx->unRemaining == 0 || *str == '\0') {
        *a_punId = XPATH_TOK_END;
        *a_punPrecedence = 0;
        if (a_pstrStart != nullptr) {
            *a_pstrStart = str;
        }
        if (a_punLen != nullptr) {
            *a_punLen = 0;
        }
        return XPATH_END;
    }
    uint32_t unSpan = 0;
    while (unSpan < a_pCtx->unRemaining && str[unSpan] != '\0' && !XPATH_IsSpanEnd(str[unSpan])) {
        ++unSpan;
    }
    uint16_t unId = XPATH_TOK_PATH;
    uint16_t unPrecedence = 200;
    const char* strToken = str;
    uint32_t unTokenLen = unSpan;
    uint32_t unPass = unSpan;
    // An empty span means an operator character stands at the cursor. If no entry matches, as for
    // a single &, the length stays 0 and nothing is consumed; where an operator is expected,
    // ParseExpression rejects that zero length.
    if (unSpan == 0) {
        unTokenLen = 0;
        for (const XPATH_OPERATOR& op : HRLN_XML_XPATH_operatorTable) {
            // The length test comes first so that memcmp stays inside the predicate when a single
            // character is left.
            if (op.unLen <= a_pCtx->unRemaining && std::memcmp(str, op.str, op.unLen) == 0) {
                unId = op.unId;
                unPrecedence = op.unPrecedence;
                unTokenLen = op.unLen;
                break;
            }
        }
        unPass = unTokenLen;
    } else if (str[0] == '$') {
        // The $ remains part of the token, so the variable callback receives $x with length 2.
        unId = XPATH_TOK_VARIABLE;
        unPrecedence = 150;
    } else if (str[0] == '"' || str[0] == '\'') {
        const char* strEndString = nullptr;
        // The span may have stopped at a blank or operator inside the quotes, so the closing quote
        // is searched in the raw text. It must be the same character as the opening one; the other
        // kind may occur inside, and there is no escape.
        for (uint32_t k = 1; k < a_pCtx->unRemaining && str[k] != '\0'; ++k) {
            if (str[k] == str[0]) {
                strEndString = str + k;
                break;
            }
        }
        if (strEndString == nullptr) {
            HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_FOUND), "strEndString was HRLN_NULL Missing closing '\"'.\n");
        }
        unId = XPATH_TOK_LITERAL;
        strToken = str + 1;
        // For 'ab' the token is ab with length 2, while 4 characters are passed over.
        unTokenLen = static_cast<uint32_t>(strEndString - strToken);
        unPass = unTokenLen + 2;
    } else {
        double d = 0;
        // A minus sign does not end a span, so -1 arrives here whole. What the conversion turns
        // down stays a path.
        if (HRLN_strtod(str, unSpan, &d, nullptr) == HRLN_RESULT(ST_OK, MODULE_PORT)) {
            unId = XPATH_TOK_NUMBER;
        }
    }
    // The length is handed out in 16 bits, so a longer token would be truncated by the cast below.
    if (unTokenLen > 0xFFFF) {
        HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "XPath predicate token too long.\n");
    }
    *a_punId = unId;
    *a_punPrecedence = unPrecedence;
    if (a_pstrStart != nullptr) {
        *a_pstrStart = strToken;
    }
    if (a_punLen != nullptr) {
        *a_punLen = static_cast<uint16_t>(unTokenLen);
        XPATH_Advance(a_pCtx, unPass);
    }
    return XML_OK;
}

// Turns one token into a value. The caller must pass an empty initialised value, because success
// is possible without a write to it. A table operator or the end of the text is a syntax error
// here, which is how [] and a missing right operand fail.
HRESULT32 HRLN_XML_XPATH_GetOperand(HRLN_XML_XPATH_CONTEXT* a_pCtx, HRLN_OMU_VALUE* a_pValue)
{
    uint16_t unId = 0;
    uint16_t unPrecedence = 0;
    const char* strToken = nullptr;
    uint16_t unLen = 0;
    HRESULT32 r = HRLN_XML_XPATH_GetNextToken(a_pCtx, &unId, &unPrecedence, &strToken, &unLen);
    if (HRLN_IS_ERROR(r)) {
        HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Error retrieving next token.\n");
    }
    const HRLN_OMUTILS_IF* pOMU = XPATH_OMU();
    switch (unId) {
    case XPATH_TOK_VARIABLE:
        // With no callback set, the operand stays empty and DoCalc applies its rules for empty
        // values.
        if (a_pCtx->pfnVariable != nullptr) {
            a_pCtx->pfnVariable(a_pCtx->pCookie, strToken, unLen, a_pValue);
        }
        return XML_OK;
    case XPATH_TOK_NUMBER: {
        double d = 0;
        // The tokenizer passes on only the text range, so the number is converted a second time.
        HRLN_strtod(strToken, unLen, &d, nullptr);
        return HRLN_RETAG(pOMU->InitValue(a_pValue, &d, sizeof(d), HRLN_VT_R8, 1, 0), MODULE_XML);
    }
    case XPATH_TOK_LITERAL:
        return HRLN_RETAG(pOMU->InitValue(a_pValue, strToken, unLen, HRLN_VT_LPSTR, 1, 0), MODULE_XML);
    case XPATH_TOK_PATH: {
        const MSTR mstrPath = MSTR_View(strToken, unLen);
        // The path starts at the node under test, so @id means that node's own attribute.
        HRLN_XML_NODE ndeTest = a_pCtx->pNodeSet->Content.ndeArray[a_pCtx->unPosition];
        r = HRLN_XML_XPath(ndeTest, &mstrPath, a_pCtx->pfnVariable, a_pCtx->pCookie, 0, a_pValue);
        // Finding nothing is an answer and not an error, so the expression goes on; other failures
        // end the whole filtering.
        return HRLN_HAS_STATUS(r, ST_NOT_FOUND) ? XML_OK : r;
    }
    default:
        HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "Unexpected Token during operator scan.\n");
    }
}

bool XPATH_IsEmpty(const HRLN_OMU_VALUE* a_pValue)
{
    return a_pValue->unDataType == HRLN_VT_EMPTY || !XPATH_OMU()->HasValue(a_pValue);
}

HRESULT32 XPATH_SetBool(HRLN_OMU_VALUE* a_pResult, bool a_bValue)
{
    // A boolean is stored as a 32-bit number. XPATH_Keeps copies the same width back, so both
    // places must agree.
    const uint32_t unValue = a_bValue ? 1 : 0;
    return HRLN_RETAG(XPATH_OMU()->InitValue(a_pResult, &unValue, sizeof(unValue), HRLN_VT_BOOL, 1, 0), MODULE_XML);
}

// Converts the value in place, so its original type is lost afterwards. DoCalc calls this only
// after it has found both sides to be numeric.
HRESULT32 XPATH_ToDouble(HRLN_OMU_VALUE* a_pValue, double* a_pd)
{
    const HRLN_OMUTILS_IF* pOMU = XPATH_OMU();
    HRESULT32 r = pOMU->ConvertValue(a_pValue, HRLN_VT_R8);
    void* pvRaw = nullptr;
    uint32_t unLen = 0;
    if (HRLN_IS_SUCCESS(r)) {
        r = pOMU->GetRawValue(a_pValue, &pvRaw, &unLen);
    }
    // A success without data or with another size is an error too, as the memcpy below reads
    // exactly sizeof(double) bytes.
    if (HRLN_IS_ERROR(r) || pvRaw == nullptr || unLen != sizeof(double)) {
        const HRESULT32 rFail = HRLN_IS_ERROR(r) ? HRLN_RETAG(r, MODULE_XML) : XML_RESULT(ST_OUT_OF_RANGE);
        HRLN_FAIL(HRLN_LVL_WARNING, rFail, " Failed: Unexpected conversion error of value.\n");
    }
    std::memcpy(a_pd, pvRaw, sizeof(double));
    return XML_OK;
}

// Looks for an exact, case-sensitive match. A failure on the way, or another element type, counts
// as not found, so the caller cannot tell it from a real miss.
uint32_t HRLN_XML_XPATH_ArrayContainsString(const HRLN_OMU_VALUE* a_pText, const HRLN_OMU_VALUE* a_pArray)
{
    const HRLN_OMUTILS_IF* pOMU = XPATH_OMU();
    void* pvText = nullptr;
    uint32_t unTextLen = 0;
    void* pvArray = nullptr;
    uint32_t unArrayLen = 0;
    if (HRLN_IS_ERROR(pOMU->GetRawValue(a_pText, &pvText, &unTextLen)) ||
        HRLN_IS_ERROR(pOMU->GetRawValue(a_pArray, &pvArray, &unArrayLen)) || pvText == nullptr || pvArray == nullptr) {
        return 0;
    }
    const auto* pArray = static_cast<const HRLN_OMU_ARRAY*>(pvArray);
    void* pvElements = nullptr;
    uint32_t unLower = 0;
    uint32_t unUpper = 0;
    uint32_t unType = 0;
    if (HRLN_IS_ERROR(pOMU->GetRawArray(pArray, &pvElements)) || HRLN_IS_ERROR(pOMU->GetArrayBounds(pArray, &unLower, &unUpper)) ||
        HRLN_IS_ERROR(pOMU->GetArrayDataType(pArray, &unType)) || pvElements == nullptr || unType != HRLN_VT_LPSTR ||
        unUpper < unLower) {
        return 0;
    }
    const auto* astr = static_cast<char* const*>(pvElements);
    // The bounds are inclusive and the raw elements are indexed from 0: bounds 5 and 7 give the
    // indexes 0, 1 and 2.
    for (uint32_t i = 0; i <= unUpper - unLower; ++i) {
        const char* strElement = astr[i];
        if (strElement != nullptr && std::strlen(strElement) == unTextLen && std::memcmp(strElement, pvText, unTextLen) == 0) {
            return 1;
        }
    }
    return 0;
}

// Same length and characters of two text values.
bool XPATH_SameText(const HRLN_OMU_VALUE* a_pOne, const HRLN_OMU_VALUE* a_pTwo)
{
    void* pvOne = nullptr;
    void* pvTwo = nullptr;
    uint32_t unOneLen = 0;
    uint32_t unTwoLen = 0;
    if (HRLN_IS_ERROR(XPATH_OMU()->GetRawValue(a_pOne, &pvOne, &unOneLen)) ||
        HRLN_IS_ERROR(XPATH_OMU()->GetRawValue(a_pTwo, &pvTwo, &unTwoLen))) {
        return false;
    }
    // Two empty texts are equal whatever their pointers; otherwise both pointers must be set
    // before memcmp sees them.
    return unOneLen == unTwoLen && (unOneLen == 0 || (pvOne != nullptr && pvTwo != nullptr && std::memcmp(pvOne, pvTwo, unOneLen) == 0));
}

// Compares operands that are not both numeric. Only = and != are supported, so 'abc' < 'abd' is a
// syntax error that fails the whole filter.
HRESULT32 HRLN_XML_XPATH_DoStringCalc(HRLN_OMU_VALUE* a_pLeft, uint16_t a_unOperator, HRLN_OMU_VALUE* a_pRight,
                                      HRLN_OMU_VALUE* a_pResult)
{
    const HRLN_OMUTILS_IF* pOMU = XPATH_OMU();
    // The types are noted before the conversion, which can change unDataType; the branches below
    // depend on what the operands were at first.
    const uint32_t unLeftType = a_pLeft->unDataType;
    const uint32_t unRightType = a_pRight->unDataType;
    if (unLeftType != HRLN_VT_ARRAY) {
        pOMU->ConvertValue(a_pLeft, HRLN_VT_LPSTR);
    }
    if (unRightType != HRLN_VT_ARRAY) {
        pOMU->ConvertValue(a_pRight, HRLN_VT_LPSTR);
    }
    bool bEqual = false;
    // For = both sides must have been texts from the start, or one a text and the other an array
    // that holds it. Two arrays match no branch, so bEqual stays false.
    if (unLeftType == HRLN_VT_LPSTR && unRightType == HRLN_VT_LPSTR) {
        bEqual = XPATH_SameText(a_pLeft, a_pRight);
    } else if (unLeftType == HRLN_VT_ARRAY && unRightType != HRLN_VT_ARRAY) {
        bEqual = unRightType == HRLN_VT_LPSTR && HRLN_XML_XPATH_ArrayContainsString(a_pRight, a_pLeft) != 0;
    } else if (unRightType == HRLN_VT_ARRAY && unLeftType != HRLN_VT_ARRAY) {
        bEqual = unLeftType == HRLN_VT_LPSTR && HRLN_XML_XPATH_ArrayContainsString(a_pLeft, a_pRight) != 0;
    }
    switch (a_unOperator) {
    case XPATH_TOK_EQUAL:
        return XPATH_SetBool(a_pResult, bEqual);
    case XPATH_TOK_NOT_EQUAL: {
        // With an array, != is the exact opposite of =: for an array of a and b, != 'a' is false
        // and != 'c' is true.
        if (unLeftType == HRLN_VT_ARRAY || unRightType == HRLN_VT_ARRAY) {
            return XPATH_SetBool(a_pResult, !bEqual);
        }
        // Texts after conversion: a node reads as its tag name here.
        return XPATH_SetBool(a_pResult, !XPATH_SameText(a_pLeft, a_pRight));
    }
    default:
        HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "Operator cannot compare these operands.\n");
    }
}

HRESULT32 HRLN_XML_XPATH_DoCalc(HRLN_OMU_VALUE* a_pLeft, uint16_t a_unOperator, HRLN_OMU_VALUE* a_pRight, HRLN_OMU_VALUE* a_pResult)
{
    const HRLN_OMUTILS_IF* pOMU = XPATH_OMU();
    const bool bLeftEmpty = XPATH_IsEmpty(a_pLeft);
    const bool bRightEmpty = XPATH_IsEmpty(a_pRight);
    // Empty operands are settled before any conversion: two are equal, one empty and one filled
    // are unequal. Other operators, && included, fail on them.
    if (bLeftEmpty || bRightEmpty) {
        if (a_unOperator == XPATH_TOK_EQUAL) {
            return XPATH_SetBool(a_pResult, bLeftEmpty && bRightEmpty);
        }
        if (a_unOperator == XPATH_TOK_NOT_EQUAL) {
            return XPATH_SetBool(a_pResult, bLeftEmpty != bRightEmpty);
        }
        HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "Operator needs two operands.\n");
    }
    // Texts count as numbers when the service can convert both, so '1.0' and '1' can compare
    // equal. One operand that cannot be converted sends both to the text comparison.
    const bool bNumbers = (a_pLeft->unDataType == HRLN_VT_R8 && a_pRight->unDataType == HRLN_VT_R8) ||
                          (HRLN_IS_SUCCESS(pOMU->IsConvertable(a_pLeft, HRLN_VT_R8)) &&
                           HRLN_IS_SUCCESS(pOMU->IsConvertable(a_pRight, HRLN_VT_R8)));
    if (!bNumbers) {
        return HRLN_XML_XPATH_DoStringCalc(a_pLeft, a_unOperator, a_pRight, a_pResult);
    }
    double l = 0;
    double r = 0;
    HRESULT32 rc = XPATH_ToDouble(a_pLeft, &l);
    if (HRLN_IS_SUCCESS(rc)) {
        rc = XPATH_ToDouble(a_pRight, &r);
    }
    if (HRLN_IS_ERROR(rc)) {
        return rc;
    }
    switch (a_unOperator) {
    case XPATH_TOK_EQUAL: return XPATH_SetBool(a_pResult, l == r);
    case XPATH_TOK_NOT_EQUAL: return XPATH_SetBool(a_pResult, l != r);
    case XPATH_TOK_LESS: return XPATH_SetBool(a_pResult, l < r);
    case XPATH_TOK_GREATER: return XPATH_SetBool(a_pResult, r < l);
    case XPATH_TOK_LESS_EQUAL: return XPATH_SetBool(a_pResult, !(r < l));
    case XPATH_TOK_GREATER_EQUAL: return XPATH_SetBool(a_pResult, r <= l);
    // Both sides are already evaluated, so nothing is short-circuited: 5 && 0 is simply false.
    case XPATH_TOK_AND: return XPATH_SetBool(a_pResult, l != 0 && r != 0);
    default:
        return XML_OK;  // no calculation: the result stays empty
    }
}

// Folds operators that bind tighter than a_unMinPrecedence into valLeft. In a < 3 && b = 2 the 3
// is read with minimum 500, so && (360) is put back and a < 3 is calculated first; the right side
// of && is then read with minimum 360, which takes in = (400). On error a_pResult is not written.
HRESULT32 HRLN_XML_XPATH_ParseExpression(HRLN_XML_XPATH_CONTEXT* a_pCtx, uint16_t a_unMinPrecedence, HRLN_OMU_VALUE* a_pResult)
{
    const HRLN_OMUTILS_IF* pOMU = XPATH_OMU();
    HRLN_OMU_VALUE valLeft;
    HRLN_OMU_VALUE valRight;
    HRLN_OMU_VALUE valResult;
    pOMU->InitEmptyValue(&valLeft);
    pOMU->InitEmptyValue(&valRight);
    pOMU->InitEmptyValue(&valResult);
    HRESULT32 r = HRLN_XML_XPATH_GetOperand(a_pCtx, &valLeft);
    if (HRLN_IS_ERROR(r)) {
        pOMU->CleanupValue(&valLeft);
        HRLN_FAIL(HRLN_LVL_VERBOSE, r, " Failed: Can't read left operator.\n");
    }
    while (a_pCtx->unRemaining != 0) {
        uint16_t unId = 0;
        uint16_t unPrecedence = 0;
        uint16_t unLen = 0;
        r = HRLN_XML_XPATH_GetNextToken(a_pCtx, &unId, &unPrecedence, nullptr, &unLen);
        if (HRLN_IS_ERROR(r)) {
            HRLN_BAILOUT(HRLN_LVL_VERBOSE, r, " Failed: Error reading token.\n");
            break;
        }
        // Blanks before the closing bracket lead here. r then holds XPATH_END, and that becomes
        // the return value.
        if (unId == XPATH_TOK_END) {
            break;
        }
        if (unLen == 0) {
            r = XPATH_SYNTAX;
            HRLN_BAILOUT(HRLN_LVL_VERBOSE, r, "wTokenLen == 0 was TRUE:\n    Error reading XPath predicate token.\n");
            break;
        }
        // Equal precedence stops too, which groups from the left: 1 < 2 < 3 is (1 < 2) < 3. The
        // operator is put back for the calling level, which reads it next.
        if (unPrecedence <= a_unMinPrecedence) {
            a_pCtx->strCursor = a_pCtx->strSavedCursor;
            a_pCtx->unRemaining = a_pCtx->unSavedRemaining;
            break;
        }
        r = HRLN_XML_XPATH_ParseExpression(a_pCtx, unPrecedence, &valRight);
        if (HRLN_IS_ERROR(r)) {
            HRLN_BAILOUT(HRLN_LVL_VERBOSE, r, " Failed: recursive call of parse expression reports an error.\n");
            break;
        }
        r = HRLN_XML_XPATH_DoCalc(&valLeft, unId, &valRight, &valResult);
        // The next round fills valRight again, so it must be released first. The breaks above
        // leave that to the shared cleanup after the loop.
        pOMU->CleanupValue(&valRight);
        if (HRLN_IS_ERROR(r)) {
            HRLN_BAILOUT(HRLN_LVL_VERBOSE, r, " Failed: Calc of operators failed.\n");
            break;
        }
        pOMU->DetachValue(&valResult, &valLeft);
    }
    pOMU->CleanupValue(&valRight);
    pOMU->CleanupValue(&valResult);
    if (HRLN_IS_ERROR(r)) {
        pOMU->CleanupValue(&valLeft);
        return r;
    }
    pOMU->DetachValue(&valLeft, a_pResult);
    return r;
}

// Whether the node at a_unPosition stays, by the predicate's result.
bool XPATH_Keeps(const HRLN_OMU_VALUE* a_pValue, uint32_t a_unPosition)
{
    void* pvRaw = nullptr;
    uint32_t unLen = 0;
    // No value drops the node. So does a text result, which falls to the default below.
    if (!XPATH_OMU()->HasValue(a_pValue) || HRLN_IS_ERROR(XPATH_OMU()->GetRawValue(a_pValue, &pvRaw, &unLen))) {
        return false;
    }
    switch (a_pValue->unDataType) {
    case HRLN_VT_R8: {
        double d = 0;
        std::memcpy(&d, pvRaw, sizeof(d));
        // A number is a position, not a truth value. Positions count from 0: with a_unFirst 3, the
        // node in slot 5 has position 2 and stays for [2]. A fraction such as 1.5 keeps no node.
        return d == static_cast<double>(a_unPosition);
    }
    case HRLN_VT_BOOL: {
        uint32_t un = 0;
        std::memcpy(&un, pvRaw, sizeof(un));
        return un != 0;
    }
    case HRLN_VT_XMLNODE: {
        HRLN_XML_NODE nde = nullptr;
        std::memcpy(&nde, pvRaw, sizeof(nde));
        return nde != nullptr;
    }
    case HRLN_VT_ARRAY:
        return true;
    default:
        return false;
    }
}

}  // namespace

HRESULT32 HRLN_XML_XPATH_FilterWithPredicates(HRLN_XML_NODE_SET* a_pNodeSet, uint32_t a_unFirst,
                                              HRLN_XML_XPATH_VariableCallback a_pfnVariable, void* a_pCookie,
                                              const char* a_strPredicate, uint32_t a_unPredicateLen)
{
    XML_GUARD_PTR(a_pNodeSet);
    // With no node to test, the predicate is not looked at, so a malformed one is reported only
    // when the set has nodes from a_unFirst on.
    if (a_pNodeSet->unNodeCount <= a_unFirst) {
        return XML_OK;
    }
    // The length test must come before the last character is indexed and before 2 is subtracted
    // below, as both would wrap for a text that is too short.
    if (a_strPredicate == nullptr || a_unPredicateLen < 2 || a_strPredicate[0] != '[' ||
        a_strPredicate[a_unPredicateLen - 1] != ']') {
        HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "Missing '[' or ']' bracket.\n");
    }
    if (XPATH_OMU() == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, XML_RESULT(ST_NOT_INITIALIZED), "HRLN_XML_XPATH_g_pOMU was HRLN_NULL Predicates need values\n");
    }
    HRESULT32 r = XML_OK;
    // Kept nodes move up in place: a node is evaluated before its slot is reused.
    // The text between the brackets is read up to its length; the closing ']'
    // is never part of it.
    uint32_t unKept = a_unFirst;
    for (uint32_t i = a_unFirst; i < a_pNodeSet->unNodeCount; ++i) {
        // A new context per node starts the text over. For [a=1] the length 5 leaves the 3
        // characters a=1.
        HRLN_XML_XPATH_CONTEXT ctx = {a_strPredicate + 1, a_unPredicateLen - 2, a_pNodeSet, i, nullptr, 0, a_pfnVariable, a_pCookie};
        HRLN_OMU_VALUE valResult;
        XPATH_OMU()->InitEmptyValue(&valResult);
        // Each node costs at least 1, and a longer predicate costs more. A refused charge skips
        // the evaluation and ends the filter like a syntax error.
        r = HRLN_XML_XPATH_Charge(1 + a_unPredicateLen / XPATH_CHARACTERS_PER_WORK);
        if (HRLN_IS_SUCCESS(r)) {
            r = HRLN_XML_XPATH_ParseExpression(&ctx, 100, &valResult);
        }
        if (HRLN_IS_ERROR(r)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, r, " Failed: Error parsing XPath predicate expression.\n");
            XPATH_OMU()->CleanupValue(&valResult);
            // Nodes already kept are dropped as well, so an error never leaves a half-filtered
            // set; those before a_unFirst remain.
            a_pNodeSet->unNodeCount = a_unFirst;
            return r;
        }
        if (XPATH_Keeps(&valResult, i - a_unFirst)) {
            a_pNodeSet->Content.ndeArray[unKept++] = a_pNodeSet->Content.ndeArray[i];
        }
        XPATH_OMU()->CleanupValue(&valResult);
    }
    // The count may shrink only now, because the loop above runs to the old one.
    a_pNodeSet->unNodeCount = unKept;
    a_pNodeSet->unKind = XPATH_SET_NODES;
    return r;
}
