// One binary operation of the language with its type rules, and the value
// helpers the runtime's files share (arguments as text or numbers, results).
//
// Integer operations wrap in 32 bits through unsigned arithmetic; the
// remainder of INT_MIN by -1 and shifts by 32 or more are defined here, never
// left to the processor.
#include <cmath>
#include <cstring>

#include "harlune/Packages/HRSL2/Service/HRSL2Compiler.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Start state for a local value, so that CleanupValue has a well-formed value to work on even if a
// conversion fails before writing anything.
constexpr HRLN_OMU_VALUE EMPTY_VALUE = {nullptr, 0, HRLN_VT_EMPTY, HRLN_OMU_FLAG_INLINE};
// Answers both an operator refused for texts and one refused for empty operands.
constexpr HRESULT32 NOT_FOR_TEXTS = HRLN_RESULT(ST_MALFORMED, MODULE_HRSL);

// Keeps the four condition bits in one of two states: EQU with NZE for true, NEQ with ZER for
// false. EQU therefore means a true result, not equal operands: 7 - 7 gives 0 and sets NEQ and
// ZER.
void SetTruth(HRLN_HRSL2_RT_CTX* a_pCtx, bool a_bTrue)
{
    // Both pairs are cleared first, as a bit left from the previous operation would make the flags
    // contradict each other. Other bits of byFlags are kept.
    a_pCtx->byFlags &= static_cast<uint8_t>(~(HRLN_HRSL2_COND_EQU | HRLN_HRSL2_COND_NEQ | HRLN_HRSL2_COND_ZER | HRLN_HRSL2_COND_NZE));
    a_pCtx->byFlags |= a_bTrue ? (HRLN_HRSL2_COND_EQU | HRLN_HRSL2_COND_NZE) : (HRLN_HRSL2_COND_NEQ | HRLN_HRSL2_COND_ZER);
}

// Has to hold before a double is cast to int32_t, since C++ leaves the cast undefined outside that
// range. NaN fails both comparisons and is thus refused too.
bool InI4Range(double a_d)
{
    return a_d >= -2147483648.0 && a_d <= 2147483647.0;
}

// Decides whether an operand may use the 32-bit rules. Text is not listed, so even a text holding
// a whole number is calculated as a double.
bool IsIntegerLike(HRLN_OMU_VALUE* a_pValue)
{
    switch (a_pValue->unDataType) {
    case HRLN_VT_I2:
    case HRLN_VT_I4:
    case HRLN_VT_I1:
    case HRLN_VT_UI1:
    case HRLN_VT_UI2:
    case HRLN_VT_INT:
        return true;
    // A double counts if it is whole and fits: 3.0 does, 3.5 and 3000000000.0 do not. So 2.0 + 3.0
    // is stored as the I4 value 5.
    case HRLN_VT_R8: {
        double d = 0.0;
        return !HRLN_IS_ERROR(HRSL_ArgR8(a_pValue, &d)) && InI4Range(d) && std::trunc(d) == d;
    }
    default:
        return false;
    }
}

HRESULT32 IntResult(HRLN_HRSL2_RT_CTX* a_pCtx, int32_t a_n, HRLN_OMU_VALUE* a_pResult)
{
    SetTruth(a_pCtx, a_n != 0);
    return HRSL_SetI4(a_pResult, a_n);
}

// Stores the type HRLN_VT_INT, whereas a comparison of two integers goes through IntResult and is
// stored as I4.
HRESULT32 TruthResult(HRLN_HRSL2_RT_CTX* a_pCtx, bool a_b, HRLN_OMU_VALUE* a_pResult)
{
    SetTruth(a_pCtx, a_b);
    return HRSL_SetNumber(a_pResult, HRLN_VT_INT, a_b ? 1 : 0, 4);
}

int32_t Shift(int32_t a_n, int32_t a_nBy, uint32_t a_unOperator)
{
    // Only the low byte of the count matters: 256 shifts by 0, and -1 becomes 255, which the cases
    // below treat as 32 or more.
    const uint32_t unBy = static_cast<uint32_t>(a_nBy) & 0xFF;
    const uint32_t u = static_cast<uint32_t>(a_n);
    switch (a_unOperator) {
    case HRLN_HRSL2_TOK_SHIFT_LEFT:
        // Shifting the unsigned copy keeps a negative left operand within defined behaviour.
        return unBy >= 32 ? 0 : static_cast<int32_t>(u << unBy);
    case HRLN_HRSL2_TOK_SHIFT_RIGHT:
        // From 32 on the result is what the sign fill arrives at: -8 >> 31 is already -1, and so
        // is -8 >> 40.
        return unBy >= 32 ? (a_n < 0 ? -1 : 0) : (a_n >> unBy);
    default:  // ">>>": the left operand as unsigned
        // Zeros come in from the left, so -1 >>> 28 gives 15.
        return unBy >= 32 ? 0 : static_cast<int32_t>(u >> unBy);
    }
}

// The integer rules; false for an operator they do not know (result 0).
int32_t IntegerOperation(int32_t a, int32_t b, uint32_t a_unOperator)
{
    // 2147483647 + 1 comes out as -2147483648 and 65536 * 65536 as 0. On the signed operands such
    // an overflow would be undefined.
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    switch (a_unOperator) {
    case HRLN_HRSL2_TOK_PLUS: return static_cast<int32_t>(ua + ub);
    case HRLN_HRSL2_TOK_MINUS: return static_cast<int32_t>(ua - ub);
    case HRLN_HRSL2_TOK_MULTIPLY: return static_cast<int32_t>(ua * ub);
    case HRLN_HRSL2_TOK_MODULO:
        // A remainder by zero is no error, unlike a division: 7 % 0 gives 7. The double path gets
        // the same answer because it calls this function.
        if (b == 0) {
            return a;
        }
        return b == -1 ? 0 : a % b;  // INT_MIN % -1 traps on x86
    case HRLN_HRSL2_TOK_BIT_AND: return a & b;
    case HRLN_HRSL2_TOK_BIT_OR: return a | b;
    case HRLN_HRSL2_TOK_BIT_XOR: return a ^ b;
    case HRLN_HRSL2_TOK_SHIFT_LEFT:
    case HRLN_HRSL2_TOK_SHIFT_RIGHT:
    case HRLN_HRSL2_TOK_SHIFT_RIGHT_ZERO: return Shift(a, b, a_unOperator);
    case HRLN_HRSL2_TOK_EQUAL: return a == b;
    case HRLN_HRSL2_TOK_NOT_EQUAL: return a != b;
    case HRLN_HRSL2_TOK_LESS: return a < b;
    case HRLN_HRSL2_TOK_GREATER: return a > b;
    case HRLN_HRSL2_TOK_LESS_EQUAL: return a <= b;
    case HRLN_HRSL2_TOK_GREATER_EQUAL: return a >= b;
    case HRLN_HRSL2_TOK_LOGICAL_AND: return a != 0 && b != 0;
    case HRLN_HRSL2_TOK_LOGICAL_OR: return a != 0 || b != 0;
    // Division does not get here, since HRLN_HRSL2_IL_DoCalc sends it to DoubleOperation.
    default: return 0;
    }
}

// Names the operators that DoubleOperation must hand to the integer rules. The remainder is among
// them, so 7.5 % 2 is worked out as 7 % 2 and gives 1.
bool IsBitOperation(uint32_t a_unOperator)
{
    switch (a_unOperator) {
    case HRLN_HRSL2_TOK_BIT_OR:
    case HRLN_HRSL2_TOK_BIT_XOR:
    case HRLN_HRSL2_TOK_BIT_AND:
    case HRLN_HRSL2_TOK_SHIFT_LEFT:
    case HRLN_HRSL2_TOK_SHIFT_RIGHT:
    case HRLN_HRSL2_TOK_SHIFT_RIGHT_ZERO:
    case HRLN_HRSL2_TOK_MODULO:
        return true;
    default:
        return false;
    }
}

// Reached by each numeric division and by operands that are not both integer-like. The result is
// stored as R8 whatever the operator, so 6 / 2 gives 3.0 and a true comparison 1.0.
HRESULT32 DoubleOperation(HRLN_HRSL2_RT_CTX* a_pCtx, double a, double b, uint32_t a_unOperator, HRLN_OMU_VALUE* a_pResult)
{
    double d = 0.0;
    if (IsBitOperation(a_unOperator)) {
        // Comes before the casts below, which are only defined within this range. 3000000000.0 & 1
        // is refused here.
        if (!InI4Range(a) || !InI4Range(b)) {
            HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Bit operation on value would cause overflow.!!!");
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_IL_DoCalc", HRSL_IL_OVERFLOW, "Bit operation on value would cause overflow.\n");
        }
        // The casts drop the fraction towards zero: 5.9 | 0 gives 5 and -5.9 | 0 gives -5.
        const int32_t n = IntegerOperation(static_cast<int32_t>(a), static_cast<int32_t>(b), a_unOperator);
        // For ">>>" the bits are read as unsigned, which a double can hold: -1.5 >>> 0 gives
        // 4294967295. The integer path stores -1 >>> 0 as I4, hence -1.
        d = a_unOperator == HRLN_HRSL2_TOK_SHIFT_RIGHT_ZERO ? static_cast<double>(static_cast<uint32_t>(n)) : static_cast<double>(n);
    } else {
        switch (a_unOperator) {
        case HRLN_HRSL2_TOK_PLUS: d = a + b; break;
        case HRLN_HRSL2_TOK_MINUS: d = a - b; break;
        case HRLN_HRSL2_TOK_MULTIPLY: d = a * b; break;
        case HRLN_HRSL2_TOK_DIVIDE:
            // Negative zero compares equal to 0.0 and is caught as well.
            if (b == 0.0) {
                HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, nullptr, "Division by zero!");
                HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_IL_DoCalc", HRSL_IL_DIVISION, "Division by zero\n");
            }
            d = a / b;
            break;
        // Doubles are compared exactly, without a tolerance, so 0.1 + 0.2 == 0.3 is false.
        case HRLN_HRSL2_TOK_EQUAL: d = a == b; break;
        case HRLN_HRSL2_TOK_NOT_EQUAL: d = a != b; break;
        case HRLN_HRSL2_TOK_LESS: d = a < b; break;
        case HRLN_HRSL2_TOK_GREATER: d = a > b; break;
        case HRLN_HRSL2_TOK_LESS_EQUAL: d = a <= b; break;
        case HRLN_HRSL2_TOK_GREATER_EQUAL: d = a >= b; break;
        case HRLN_HRSL2_TOK_LOGICAL_AND: d = a != 0.0 && b != 0.0; break;
        case HRLN_HRSL2_TOK_LOGICAL_OR: d = a != 0.0 || b != 0.0; break;
        default: d = 0.0; break;
        }
    }
    SetTruth(a_pCtx, d != 0.0);
    return HRSL_SetR8(a_pResult, d);
}

// An object operand stands for its value.
HRESULT32 ObjectToValue(HRLN_OMU_VALUE* a_pValue)
{
    HRLN_OMU_OBJECT* pObject = nullptr;
    // Anything that is not an object passes unchanged. So does an object value whose object cannot
    // be had; the caller's conversion to text then decides about it.
    if (a_pValue->unDataType != HRLN_VT_OBJECT || HRLN_IS_ERROR(HRSL_OM().GetObject(a_pValue, &pObject)) || pObject == nullptr) {
        return HRSL_OK;
    }
    if (pObject->fpToValue == nullptr) {
        return HRSL_BAD_PARAM;
    }
    // The conversion goes into a separate value, so a failing fpToValue leaves the operand as it
    // was.
    HRLN_OMU_VALUE value = EMPTY_VALUE;
    const HRESULT32 result = pObject->fpToValue(pObject, &value);
    if (HRLN_IS_ERROR(result)) {
        HRSL_OM().CleanupValue(&value);
        return result;
    }
    // The operand itself now holds the value in place of the object, and the caller's variable
    // changes with it.
    HRSL_OM().DetachValue(&value, a_pValue);
    return HRSL_OK;
}

// Handles two operands of which at least one is text and at least one cannot become a number. Both
// are converted to text in place. Comparisons set the condition flags through TruthResult, while
// joining does not touch them.
HRESULT32 TextOperation(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pLeft, HRLN_OMU_VALUE* a_pRight, uint32_t a_unOperator,
                        HRLN_OMU_VALUE* a_pResult)
{
    const char* strLeft = nullptr;
    const char* strRight = nullptr;
    uint32_t unLeft = 0;
    uint32_t unRight = 0;
    // Objects have to be resolved before their text is asked for. Each step runs only if the ones
    // before it succeeded, so result holds the first failure.
    HRESULT32 result = ObjectToValue(a_pLeft);
    if (!HRLN_IS_ERROR(result)) {
        result = ObjectToValue(a_pRight);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_ArgText(a_pLeft, &strLeft, &unLeft);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_ArgText(a_pRight, &strRight, &unRight);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_IL_DoCalc", result, " Failed: Unexpected conversion error of value.\n");
    }
    switch (a_unOperator) {
    case HRLN_HRSL2_TOK_EQUAL:
    case HRLN_HRSL2_TOK_NOT_EQUAL: {
        // Comparing the lengths first keeps memcmp within both texts. The match is by bytes, so
        // upper and lower case differ. Neither pointer is null, as HRSL_ArgText puts "" in place
        // of a missing text.
        const bool bEqual = unLeft == unRight && std::memcmp(strLeft, strRight, unLeft) == 0;
        return TruthResult(a_pCtx, a_unOperator == HRLN_HRSL2_TOK_EQUAL ? bEqual : !bEqual, a_pResult);
    }
    case HRLN_HRSL2_TOK_PLUS: {
        // One trailing NUL of each side is not part of the text.
        unLeft -= unLeft > 0 && strLeft[unLeft - 1] == '\0' ? 1 : 0;
        unRight -= unRight > 0 && strRight[unRight - 1] == '\0' ? 1 : 0;
        // The sum is formed in 64 bits, since two 32-bit lengths could wrap. Past this check the
        // 32-bit sums below cannot, not even with the extra byte for the NUL.
        if (unLeft + static_cast<uint64_t>(unRight) >= 0x7FFFFFFF) {
            HRLN_FAIL_MEMORY(MODULE_HRSL, "strTemp");
        }
        // The terminating NUL is allocated but not counted in the stored length: "ab" + "cd" takes
        // 5 bytes and is stored with length 4.
        char* strJoined = static_cast<char*>(HRSL_Mem().New(unLeft + unRight + 1));
        if (strJoined == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_HRSL, "strTemp");
        }
        std::memcpy(strJoined, strLeft, unLeft);
        std::memcpy(strJoined + unLeft, strRight, unRight);
        strJoined[unLeft + unRight] = '\0';
        result = HRSL_OM().SetValue(a_pResult, strJoined, unLeft + unRight, HRLN_VT_LPSTR, 0, 1);
        // On success the buffer stays with a_pResult and must not be freed here. Only a failed
        // SetValue leaves it to this function.
        if (HRLN_IS_ERROR(result)) {
            HRSL_Mem().Free(strJoined);
        }
        return result;
    }
    default:
        // Ordering is refused as well as arithmetic: "a" < "b" ends here with a warning.
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, nullptr, "Operation not allowed for strings.");
        HRLN_FAIL_AS(HRLN_LVL_VERBOSE, "HRLN_HRSL2_IL_DoCalc", NOT_FOR_TEXTS, " Failed: Error during string operations.\n");
    }
}

}  // namespace

// Tries the rules in a fixed order: empty operands, texts, integers, then doubles. The operands
// are converted in place on the way, so a caller must not count on their types afterwards.
HRESULT32 HRLN_HRSL2_IL_DoCalc(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pLeft, HRLN_OMU_VALUE* a_pRight, uint32_t a_unOperator,
                               HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pLeft);
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pRight);
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pResult);
    // The result is emptied before the operands are read, so a_pResult must not be the same value
    // as either of them.
    HRSL_OM().CleanupValue(a_pResult);
    const bool bLeftEmpty = a_pLeft->unDataType == HRLN_VT_EMPTY;
    const bool bRightEmpty = a_pRight->unDataType == HRLN_VT_EMPTY;
    // Empty equals only empty: compared with 0 or "" it is unequal. This must come before the
    // conversions, where an empty value would otherwise be read as text "".
    if (bLeftEmpty || bRightEmpty) {
        if (a_unOperator == HRLN_HRSL2_TOK_EQUAL) {
            return TruthResult(a_pCtx, bLeftEmpty && bRightEmpty, a_pResult);
        }
        if (a_unOperator == HRLN_HRSL2_TOK_NOT_EQUAL) {
            return TruthResult(a_pCtx, bLeftEmpty != bRightEmpty, a_pResult);
        }
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, nullptr, "Syntax: Empty values could only be compared but not processed\n");
        HRLN_FAIL(HRLN_LVL_VERBOSE, NOT_FOR_TEXTS, " Failed: Error during empty value operations.\n");
    }
    // An object takes the text path only beside a text operand; two objects are treated as
    // numbers.
    const bool bText = a_pLeft->unDataType == HRLN_VT_LPSTR || a_pRight->unDataType == HRLN_VT_LPSTR;
    // One operand that cannot become a number is enough to treat both as texts, so 5 + "a" gives
    // "5a". If both can, a text operand is calculated as a number.
    if (bText && (HRLN_IS_ERROR(HRSL_OM().IsConvertable(a_pLeft, HRLN_VT_R8)) ||
                  HRLN_IS_ERROR(HRSL_OM().IsConvertable(a_pRight, HRLN_VT_R8)))) {
        return TextOperation(a_pCtx, a_pLeft, a_pRight, a_unOperator, a_pResult);
    }
    // Division is kept out so that 7 / 2 gives 3.5 and not 3.
    if (a_unOperator != HRLN_HRSL2_TOK_DIVIDE && IsIntegerLike(a_pLeft) && IsIntegerLike(a_pRight)) {
        int32_t a = 0;
        int32_t b = 0;
        if (HRLN_IS_ERROR(HRSL_ArgI4(a_pLeft, &a)) || HRLN_IS_ERROR(HRSL_ArgI4(a_pRight, &b))) {
            HRLN_FAIL(HRLN_LVL_WARNING, HRSL_IL_BAD_STATE, " Failed: Unexpected conversion error of value.\n");
        }
        return IntResult(a_pCtx, IntegerOperation(a, b, a_unOperator), a_pResult);
    }
    double a = 0.0;
    double b = 0.0;
    // A failure on the left becomes HRSL_IL_BAD_STATE and the right operand is not converted at
    // all. A failure on the right keeps its own code.
    const HRESULT32 result = HRLN_IS_ERROR(HRSL_ArgR8(a_pLeft, &a)) ? HRSL_IL_BAD_STATE : HRSL_ArgR8(a_pRight, &b);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_HRSL2), " Failed: Unexpected conversion error of value.\n");
    }
    return DoubleOperation(a_pCtx, a, b, a_unOperator, a_pResult);
}

// ---- value helpers -------------------------------------------------------------------------------

HRESULT32 HRSL_ArgTextOrNull(HRLN_OMU_VALUE* a_pValue, const char** a_pstrText, uint32_t* a_punLength)
{
    *a_pstrText = nullptr;
    *a_punLength = 0;
    if (a_pValue == nullptr) {
        return HRSL_NULL_PARAM;
    }
    // An empty value is no text, which is not a failure.
    if (a_pValue->unDataType == HRLN_VT_EMPTY) {
        return HRSL_OK;
    }
    // Converts the caller's value itself: a number passed in is a text afterwards.
    HRESULT32 result = HRSL_OM().ConvertValue(a_pValue, HRLN_VT_LPSTR);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // A value without content after the conversion is treated like an empty one: success with a
    // null pointer.
    if (HRSL_OM().HasValue(a_pValue) == 0) {
        return HRSL_OK;
    }
    void* pRaw = nullptr;
    result = HRSL_OM().GetRawValue(a_pValue, &pRaw, a_punLength);
    *a_pstrText = static_cast<const char*>(pRaw);
    return result;
}

// For callers that need a usable pointer on success, such as memcpy or a %.*s format. An empty
// value comes back as "" with length 0. On an error the pointer may still be null, so the result
// has to be checked first.
HRESULT32 HRSL_ArgText(HRLN_OMU_VALUE* a_pValue, const char** a_pstrText, uint32_t* a_punLength)
{
    const HRESULT32 result = HRSL_ArgTextOrNull(a_pValue, a_pstrText, a_punLength);
    if (!HRLN_IS_ERROR(result) && *a_pstrText == nullptr) {
        *a_pstrText = "";
        *a_punLength = 0;
    }
    return result;
}

HRESULT32 HRSL_ArgI4(HRLN_OMU_VALUE* a_pValue, int32_t* a_pnValue)
{
    *a_pnValue = 0;
    if (a_pValue == nullptr) {
        return HRSL_NULL_PARAM;
    }
    HRESULT32 result = HRSL_OM().ConvertValue(a_pValue, HRLN_VT_I4);
    // Unlike the text helpers, a value without content is an error here, so a caller can tell it
    // from a real 0.
    if (HRLN_IS_ERROR(result) || HRSL_OM().HasValue(a_pValue) == 0) {
        return HRLN_IS_ERROR(result) ? result : HRSL_BAD_PARAM;
    }
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    result = HRSL_OM().GetRawValue(a_pValue, &pRaw, &unLength);
    if (!HRLN_IS_ERROR(result) && pRaw != nullptr) {
        // Copying the bytes makes no assumption about the alignment of the raw data.
        std::memcpy(a_pnValue, pRaw, sizeof(*a_pnValue));
    }
    return result;
}

HRESULT32 HRSL_ArgR8(HRLN_OMU_VALUE* a_pValue, double* a_pdValue)
{
    *a_pdValue = 0.0;
    if (a_pValue == nullptr) {
        return HRSL_NULL_PARAM;
    }
    HRESULT32 result = HRSL_OM().ConvertValue(a_pValue, HRLN_VT_R8);
    if (HRLN_IS_ERROR(result) || HRSL_OM().HasValue(a_pValue) == 0) {
        return HRLN_IS_ERROR(result) ? result : HRSL_BAD_PARAM;
    }
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 raw = HRSL_OM().GetRawValue(a_pValue, &pRaw, &unLength);
    // The length is checked because eight bytes are copied below; shorter raw data is refused and
    // the output stays 0.0.
    if (HRLN_IS_ERROR(raw) || pRaw == nullptr || unLength < sizeof(double)) {
        return HRLN_IS_ERROR(raw) ? raw : HRSL_BAD_PARAM;
    }
    std::memcpy(a_pdValue, pRaw, sizeof(*a_pdValue));
    return result;
}

// A null text is stored as an empty text, and its length is then forced to 0 so that nothing is
// read behind "".
HRESULT32 HRSL_SetText(HRLN_OMU_VALUE* a_pResult, const char* a_strText, uint32_t a_unLength)
{
    return HRSL_OM().SetValue(a_pResult, a_strText != nullptr ? a_strText : "", a_strText != nullptr ? a_unLength : 0,
                              HRLN_VT_LPSTR, 1, 0);
}

// Takes the number as a 32-bit pattern whose meaning comes from a_unType. The first a_unSize bytes
// of it are copied, which on a little-endian machine are the low ones: size 2 turns 0x12345 into
// 0x2345.
HRESULT32 HRSL_SetNumber(HRLN_OMU_VALUE* a_pResult, uint32_t a_unType, uint32_t a_unValue, uint32_t a_unSize)
{
    uint8_t aby[4] = {};
    std::memcpy(aby, &a_unValue, a_unSize < sizeof(aby) ? a_unSize : sizeof(aby));
    return HRSL_OM().SetValue(a_pResult, aby, a_unSize, a_unType, 1, 0);
}

HRESULT32 HRSL_SetI4(HRLN_OMU_VALUE* a_pResult, int32_t a_nValue)
{
    // The cast keeps the bits, so -1 travels as 0xFFFFFFFF and HRSL_ArgI4 reads it back as -1.
    return HRSL_SetNumber(a_pResult, HRLN_VT_I4, static_cast<uint32_t>(a_nValue), sizeof(a_nValue));
}

HRESULT32 HRSL_SetR8(HRLN_OMU_VALUE* a_pResult, double a_dValue)
{
    // Calls SetValue directly, because eight bytes do not fit the 32-bit value of HRSL_SetNumber.
    return HRSL_OM().SetValue(a_pResult, &a_dValue, sizeof(a_dValue), HRLN_VT_R8, 1, 0);
}
