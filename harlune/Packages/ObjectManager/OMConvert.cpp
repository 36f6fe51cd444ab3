// Value conversion: the dispatch, the number path through a double with its
// range table and print formats, the per-type converts and the convertibility test.
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns a value into another type in place, and tells beforehand whether that would work.
// HRLN_OMUTILS_ConvertValue asks the convert function of the source type first and that of the
// target type second. Numbers and numeric texts meet in a double, which
// HRLN_OMUTILS_FromDoubleToValue checks against the target's range and stores; times, GUIDs, hex
// and XML names go through services. Except for objects, which convert themselves, results are
// built aside and replace the value once complete, so after a refusal the second function still
// finds the original. HRLN_OMUTILS_IsConvertable runs trial conversions on scratch values.
constexpr size_t PRINT_BUFFER = 255;
constexpr size_t DATE_TEXT_BUFFER = 30;
// Room for the 36 characters of a GUID text and the terminator.
constexpr size_t GUID_TEXT_BUFFER = 37;
// Takes 24 characters and a terminator, while the longest 64-bit decimal number needs 20.
constexpr size_t SIZE_TEXT_BUFFER = 25;
constexpr size_t GUID_BYTES = 16;
constexpr size_t PACKED_TIME_BYTES = 8;

bool IsText(uint32_t a_unType)
{
    return a_unType == HRLN_VT_LPSTR || a_unType == HRLN_VT_PURE_LPSTR || a_unType == HRLN_VT_BASE64;
}

// The raw data of these types is an MSTR and not the characters themselves, so TextOf must not be
// used on them. HRLN_OMU_BIT_BinaryStringConvert reads them through the MSTR.
bool IsCountedString(uint32_t a_unType)
{
    return a_unType == HRLN_VT_BINARY_STRING || a_unType == HRLN_VT_BYTESTRING || a_unType == HRLN_VT_XMLELEMENT;
}

// Characters and length of a text value (the raw data of types 18, 19, 24).
HRESULT32 TextOf(const HRLN_OMU_VALUE* a_pValue, const char** a_pstr, uint32_t* a_punLength)
{
    void* pRaw = nullptr;
    const HRESULT32 hr = HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, a_punLength);
    *a_pstr = static_cast<const char*>(pRaw);
    // A text without data comes back as "" with length 0, so callers can read it without a null
    // test. Otherwise the pointer leads into the value's own data and must not be used once the
    // value is replaced.
    if (HRLN_IS_SUCCESS(hr) && *a_pstr == nullptr) {
        *a_punLength = 0;
        *a_pstr = "";
    }
    return hr;
}

// Replaces the value by a text value holding its own copy of the characters.
HRESULT32 SetText(HRLN_OMU_VALUE* a_pValue, const char* a_str, uint32_t a_unLength)
{
    return HRLN_OMUTILS_SetValue(a_pValue, a_str, a_unLength, HRLN_VT_LPSTR, 1, 0);
}

// Saturating conversion, so that out-of-range numbers never reach an
// undefined float-to-integer cast; narrower targets then take the low bits.
int64_t TruncToInt64(double a_dbl)
{
    if (std::isnan(a_dbl)) {
        return 0;
    }
    // The limit sits a little below 2^63, about 9.223e18, because a double at or above 2^63 has no
    // int64_t to become.
    if (a_dbl >= 9.2e18) {
        return INT64_MAX;
    }
    if (a_dbl <= -9.2e18) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(a_dbl);
}

HRESULT32 HRLN_OMUTILS_PrintValue(double a_dbl, uint32_t a_unSourceType, char* a_pBuffer, uint32_t a_unSize)
{
    // Truncated once here and cut to the width of the source type in the switch. For -1.0, n is -1
    // and u is 0xFFFFFFFF.
    const int64_t n = TruncToInt64(a_dbl);
    const uint32_t u = static_cast<uint32_t>(n);
    int32_t nLength = 0;
    const auto Print = [&](const char* a_strFormat, auto... a_args) {
        return HRLN_RETAG(HRLNP_snprintf(a_pBuffer, a_unSize, 0, &nLength, a_strFormat, a_args...), MODULE_OM);
    };
    // A page's arithmetic prints whole numbers all the time: their digits are
    // written directly, the very text "%d" and "%u" give. A buffer too small
    // for them is left to the printer, which says so as always.
    const auto Whole = [&](int64_t a_nWhole) {
        // The longest result is "-2147483648", 11 characters and a terminator, so 16 are enough
        // for every 32-bit number.
        char strDigits[16];
        if (a_nWhole < 0) {
            HRLN_itoa(static_cast<int32_t>(a_nWhole), strDigits, sizeof(strDigits), 10);
        } else {
            HRLN_ultoa(static_cast<uint32_t>(a_nWhole), strDigits, sizeof(strDigits), 10);
        }
        const size_t unDigits = std::strlen(strDigits);
        // The terminator needs a place too: "12345" goes to the printer for a buffer of 5 and is
        // copied into one of 6.
        if (a_pBuffer == nullptr || unDigits >= a_unSize) {
            return a_nWhole < 0 ? Print("%d", static_cast<int>(a_nWhole)) : Print("%u", static_cast<unsigned>(a_nWhole));
        }
        std::memcpy(a_pBuffer, strDigits, unDigits + 1);
        return OMU_OK;
    };
    switch (a_unSourceType) {
    case HRLN_VT_EMPTY: return Print("%s", "empty");
    case HRLN_VT_I2: return Whole(static_cast<int16_t>(n));
    case HRLN_VT_I4:
    case HRLN_VT_INT: return Whole(static_cast<int32_t>(n));
    // Seven significant digits for a float and 15 for a double hide the binary tail: a float of
    // 0.1 prints as 0.1, where 15 digits would show 0.100000001490116.
    case HRLN_VT_R4: return Print("%.*G", 7, static_cast<double>(static_cast<float>(a_dbl)));
    case HRLN_VT_R8: return Print("%.*G", 15, a_dbl);
    case HRLN_VT_HEXCODE: return Print("%08X", u);
    case HRLN_VT_BOOL: return Print("%s", n != 0 ? "true" : "false");
    case HRLN_VT_DECIMAL: return Print("%.*f", 4, a_dbl);
    case HRLN_VT_I1: return Whole(static_cast<int8_t>(n));
    case HRLN_VT_UI1: return Whole(static_cast<uint8_t>(n));
    case HRLN_VT_UI2: return Whole(static_cast<uint16_t>(n));
    case HRLN_VT_UI4:
    case HRLN_VT_UINT: return Whole(u);
    // Split into upper word, bits 10 to 15 and the low ten bits, the last in decimal: 0x80080005
    // prints as "8008,0000,005".
    case HRLN_VT_HRESULT: return Print("%04x,%04x,%03d", u >> 16, u & 0xFC00u, static_cast<int>(u & 0x3FFu));
    case HRLN_VT_SIZET:
    // Printed straight from the double, without the cut to 32 bits that the other whole numbers
    // get.
    case HRLN_VT_PTRDIFF: return Print("%0.0f", a_dbl);
    default:
        HRLN_FAIL(HRLN_LVL_INFO, OMU_NULL_PARAM, "unsupported Variant Type.\n");
    }
}

// Both ends belong to the range. Each limit in the table below is held exactly by a double or, for
// DECIMAL, as the nearest one.
struct Range {
    double dblMin;
    double dblMax;
};

// A NaN fails both comparisons and so counts as out of range.
bool InRange(double a_dbl, Range a_range)
{
    return a_dbl >= a_range.dblMin && a_dbl <= a_range.dblMax;
}

constexpr Range RANGE_I2 = {-32768.0, 32767.0};
constexpr Range RANGE_I4 = {-2147483648.0, 2147483647.0};
// Spans the signed and the unsigned 32-bit numbers, so that -1 and 4294967295 are both accepted
// and end up as the same bits, 0xFFFFFFFF.
constexpr Range RANGE_HEX = {-2147483648.0, 4294967295.0};
constexpr Range RANGE_DECIMAL = {0.0, 922337203685477.6};
constexpr Range RANGE_I1 = {-128.0, 127.0};
constexpr Range RANGE_UI1 = {0.0, 255.0};
constexpr Range RANGE_UI2 = {0.0, 65535.0};
constexpr Range RANGE_UI4 = {0.0, 4294967295.0};

HRESULT32 NeedConv()
{
    if (!OMU_HaveConv()) {
        HRLN_FAIL(HRLN_LVL_ERROR, OMU_NOT_FOUND, "HRLN_OMU_g_pConv was HRLN_NULL Conversion Service not ready\n");
    }
    return OMU_OK;
}

// The conversion service and the value's raw data: what every conversion
// through a text form of the service needs first.
HRESULT32 ConvAndRaw(const HRLN_OMU_VALUE* a_pValue, void** a_ppRaw, uint32_t* a_punRaw)
{
    // The service is asked for first, so without it the value is not looked at and the caller gets
    // OMU_NOT_FOUND.
    const HRESULT32 hr = NeedConv();
    return HRLN_IS_ERROR(hr) ? hr : HRLN_OMUTILS_GetRawValue(a_pValue, a_ppRaw, a_punRaw);
}

// The value as a finite double: a NaN or INF is refused.
HRESULT32 ToFiniteDouble(const HRLN_OMU_VALUE* a_pValue, double* a_pdbl)
{
    const HRESULT32 hr = HRLN_OMUTILS_ToDouble(a_pValue, a_pdbl);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_DEBUG, hr, "Converting value to double failed.");
    }
    // An infinity would pass the R8 case of HRLN_OMUTILS_FromDoubleToValue, which has no range
    // test, so it has to be stopped before that call.
    if (std::isnan(*a_pdbl) || !std::isfinite(*a_pdbl)) {
        HRLN_FAIL(HRLN_LVL_DEBUG, OMU_OUT_OF_RANGE,
                  "(HRLN_isNan(dblCalcValue) || !HRLN_finite(dblCalcValue)) was TRUE:\n"
                  "    Conversion results in a NaN or INF\n");
    }
    return OMU_OK;
}

// Whether the number in a value fits the target; the scratch value is released.
HRESULT32 TestNumberFits(double a_dbl, uint32_t a_unSourceType, uint32_t a_unDataType, const char* a_strWhat)
{
    // The trial is a real conversion, so the answer cannot drift away from what
    // HRLN_OMUTILS_FromDoubleToValue accepts. The scratch value has to start zeroed, because that
    // function cleans up its target before filling it.
    HRLN_OMU_VALUE scratch = {};
    const HRESULT32 hr = HRLN_OMUTILS_FromDoubleToValue(a_dbl, &scratch, a_unSourceType, a_unDataType);
    HRLN_OMUTILS_CleanupValue(&scratch);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, hr, " Failed: Converting from double to value failed (%s).\n", a_strWhat);
    }
    return hr;
}

// Texts converted to DECIMAL must keep every digit a double holds exactly.
HRESULT32 HRLN_OMUTILS_CheckDecimalPrecision(const char* a_str, uint32_t a_unLength)
{
    // This is 2^53 - 1. The same text passes, "9007199254740992" is refused, a text of 17
    // characters is refused without a comparison, and one of 15 or fewer passes without one.
    static constexpr char MAX_EXACT[] = "9007199254740991";
    constexpr uint32_t MAX_EXACT_LEN = sizeof(MAX_EXACT) - 1;
    constexpr uint32_t MAX_NAME_LEN = 100;
    uint32_t unLength = a_unLength;
    if (unLength == HRLN_LEN_NUL_TERMINATED) {
        // The count stops at 101, so a long text is not walked to its end. A result of 101 is
        // refused by either length test below.
        unLength = static_cast<uint32_t>(strnlen(a_str, MAX_NAME_LEN + 1));
    }
    const char* strDigits = a_str;
    uint32_t unDigits = unLength;
    if (unDigits > 0 && (*strDigits == '+' || *strDigits == '-')) {
        ++strDigits;
        --unDigits;
    }
    char strTempBuffer[MAX_NAME_LEN + 1];
    const char* pDot = static_cast<const char*>(std::memchr(strDigits, '.', unDigits));
    if (pDot != nullptr) {
        if (unLength > MAX_NAME_LEN - 1) {
            HRLN_FAIL(HRLN_LVL_INFO, OMU_NO_MEMORY, "Decimal number to large for HRLN_MAX_NAME_LEN buffer.\n");
        }
        const size_t unBefore = static_cast<size_t>(pDot - strDigits);
        // Cutting the dot out leaves one run of digits to compare: "12.5" becomes "125" with
        // unDigits 3. The buffer gets no terminator, so the comparison has to be bounded by
        // unDigits.
        std::memcpy(strTempBuffer, strDigits, unBefore);
        std::memcpy(strTempBuffer + unBefore, pDot + 1, unDigits - unBefore - 1);
        unDigits -= 1;
        strDigits = strTempBuffer;
    }
    // The length tested still counts the sign and the dot.
    if (unLength > MAX_EXACT_LEN ||
        (unLength == MAX_EXACT_LEN && std::strncmp(strDigits, MAX_EXACT, std::min(unDigits, MAX_EXACT_LEN)) > 0)) {
        return OMU_OUT_OF_RANGE;
    }
    return OMU_OK;
}

// Step shared by the convertibility test of texts and streams.
HRESULT32 TestTextAsNumber(const char* a_str, uint32_t a_unLength, uint32_t a_unSourceType, uint32_t a_unDataType)
{
    double dbl = 0.0;
    const HRESULT32 hr = OMU_ParseDouble(a_str, a_unLength, &dbl);
    if (hr == OMU_OK && std::isfinite(dbl)) {
        return TestNumberFits(dbl, a_unSourceType, a_unDataType, "NOT convertable to double");
    }
    // A number was read here, but the test still answers no; TextToNumber, in contrast, converts
    // the value and passes OMU_TRUNCATED on.
    if (hr == OMU_TRUNCATED) {
        HRLN_FAIL(HRLN_LVL_DEBUG, OMU_UNREACHABLE, "Conversion results in an non convertable value!\n");
    }
    HRLN_FAIL(HRLN_LVL_DEBUG, OMU_OUT_OF_RANGE, "Conversion results in an over-/underflow or parsing error!\n");
}

// The value becomes a binary string taking over the counted string that a
// conversion made; a failed conversion leaves the value as it was.
HRESULT32 BecomeBinaryString(HRLN_OMU_VALUE* a_pValue, HRESULT32 a_hrMade, MSTR* a_pMade)
{
    if (HRLN_IS_ERROR(a_hrMade)) {
        return HRLN_RETAG(a_hrMade, MODULE_OM);
    }
    // The arguments 0, 1 hand the string over to the value, where 1, 0 would copy it. The callers
    // therefore do not free what they pass in.
    return HRLN_OMUTILS_SetValue(a_pValue, a_pMade, sizeof(HRLN_PT_String), HRLN_VT_BINARY_STRING, 0, 1);
}

// HRLN_FAIL logs and returns the status by itself, which is why no return statement follows it
// here.
HRESULT32 RefuseType()
{
    HRLN_FAIL(HRLN_LVL_DEBUG, OMU_UNREACHABLE, "Cannot convert to type.\n");
}

}  // namespace

// ---- dispatch ----------------------------------------------------------------------------

HRESULT32 HRLN_OMUTILS_ConvertValue(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    OMU_REFUSE_IF(a_unDataType == HRLN_VT_ILLEGAL, "a_unDataType == HRLN_VT_ILLEGAL", HRLN_LVL_DEBUG, OMU_UNREACHABLE,
                  "Cannot convert to type.");
    // The same type is settled before a convert function is called, so those functions need no
    // case for it; HRLN_OMU_BIT_DateConvert, for one, would refuse it.
    if (a_pValue->unDataType == a_unDataType) {
        return OMU_OK;
    }
    HRESULT32 hrOwn = OMU_OK;
    bool bTriedOwn = false;
    const HRLN_OMU_TYPE_OPS* pOwn = OMU_TypeOps(a_pValue->unDataType);
    if (pOwn != nullptr && pOwn->fpConvert != nullptr) {
        // A function that refuses must leave the value as it was, because the target's function
        // gets the same value next. Text to GUID shows why both are asked:
        // HRLN_OMU_BIT_StringConvert has no case for it, while HRLN_OMU_BIT_GuidConvert accepts a
        // text as its source.
        hrOwn = pOwn->fpConvert(a_pValue, a_unDataType);
        if (HRLN_IS_SUCCESS(hrOwn)) {
            return hrOwn;
        }
        bTriedOwn = true;
    }
    const HRLN_OMU_TYPE_OPS* pTarget = OMU_TypeOps(a_unDataType);
    if (pTarget != nullptr && pTarget->fpConvert != nullptr) {
        const HRESULT32 hr = pTarget->fpConvert(a_pValue, a_unDataType);
        // When both sides refuse, the source's own answer says more (a text
        // that is no number is a range failure, not a missing conversion).
        return (HRLN_IS_ERROR(hr) && bTriedOwn && HRLN_STATUS(hrOwn) != ST_NOT_IMPLEMENTED) ? hrOwn : hr;
    }
    // The target has no convert function, so the source's refusal is the final answer, with its
    // own status.
    if (bTriedOwn) {
        return hrOwn;
    }
    HRLN_FAIL(HRLN_LVL_VERBOSE, OMU_NOT_IMPLEMENTED, "Conversion missing\n");
}

// ---- the number path ------------------------------------------------------------------------

HRESULT32 HRLN_OMUTILS_ToDouble(const HRLN_OMU_VALUE* a_pValue, double* a_pdblValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    HRLN_GUARD_PTR(MODULE_OM, a_pdblValue);
    void* pvRawValue = nullptr;
    uint32_t unRawValLen = 0;
    HRLN_OMUTILS_GetRawValue(a_pValue, &pvRawValue, &unRawValLen);
    OMU_REFUSE_IF(pvRawValue == nullptr || unRawValLen == 0, "HRLN_NULL == pvRawValue || 0 == unRawValLen", HRLN_LVL_DEBUG,
                  OMU_BAD_STATE, "Empty value");
    // The first switch settles how many bytes the type needs and refuses types that have no
    // number, before a byte is read. The second one interprets the bytes, so a new numeric type
    // has to be entered in both.
    size_t unWidth = 0;
    switch (a_pValue->unDataType) {
    case HRLN_VT_EMPTY: *a_pdblValue = 0.0; return OMU_OK;
    case HRLN_VT_I1:
    case HRLN_VT_UI1: unWidth = 1; break;
    case HRLN_VT_I2:
    case HRLN_VT_UI2: unWidth = 2; break;
    case HRLN_VT_I4:
    case HRLN_VT_INT:
    case HRLN_VT_R4:
    case HRLN_VT_HEXCODE:
    case HRLN_VT_UI4:
    case HRLN_VT_UINT:
    case HRLN_VT_HRESULT:
    case HRLN_VT_BOOL: unWidth = 4; break;
    case HRLN_VT_R8:
    case HRLN_VT_DECIMAL: unWidth = 8; break;
    default:
        HRLN_FAIL(HRLN_LVL_INFO, OMU_UNREACHABLE, "unsupported Variant Type.\n");
    }
    // An inline record always has its data word to read from; a block must be
    // as large as the number it claims to hold.
    const bool bInline = (a_pValue->unFlags & HRLN_OMU_FLAG_INLINE) != 0;
    // Inline lengths are left out on purpose of the data word: HRLN_OMUTILS_FromDoubleToValue
    // stores a BOOL with length 1 but fills four bytes, and a test against unWidth would refuse
    // it.
    OMU_REFUSE_IF(!bInline && unRawValLen < unWidth, "unRawValLen < sizeof(number)", HRLN_LVL_DEBUG, OMU_BAD_STATE,
                  "Value too short for its type");
    // Copying into a zeroed local works for a block at any alignment. Where the inline data word
    // is narrower than the type, the bytes beyond it stay zero.
    uint8_t aby[8] = {};
    std::memcpy(aby, pvRawValue, std::min<size_t>(unWidth, bInline ? sizeof(void*) : unRawValLen));
    switch (a_pValue->unDataType) {
    case HRLN_VT_I1: { int8_t v; std::memcpy(&v, aby, 1); *a_pdblValue = v; break; }
    case HRLN_VT_UI1: { uint8_t v; std::memcpy(&v, aby, 1); *a_pdblValue = v; break; }
    case HRLN_VT_I2: { int16_t v; std::memcpy(&v, aby, 2); *a_pdblValue = v; break; }
    case HRLN_VT_UI2: { uint16_t v; std::memcpy(&v, aby, 2); *a_pdblValue = v; break; }
    case HRLN_VT_I4:
    case HRLN_VT_INT: { int32_t v; std::memcpy(&v, aby, 4); *a_pdblValue = v; break; }
    case HRLN_VT_R4: { float v; std::memcpy(&v, aby, 4); *a_pdblValue = v; break; }
    case HRLN_VT_BOOL: { uint32_t v; std::memcpy(&v, aby, 4); *a_pdblValue = v != 0 ? 1.0 : 0.0; break; }
    case HRLN_VT_R8:
    case HRLN_VT_DECIMAL: { double v; std::memcpy(&v, aby, 8); *a_pdblValue = v; break; }
    // What is left are the types read as unsigned 32-bit numbers: HEXCODE, UI4, UINT and HRESULT.
    // An HRESULT of 0x80000000 thus gives 2147483648 and not a negative number.
    default: { uint32_t v; std::memcpy(&v, aby, 4); *a_pdblValue = v; break; }
    }
    return OMU_OK;
}

HRESULT32 HRLN_OMUTILS_FromDoubleToValue(double a_dblValue, HRLN_OMU_VALUE* a_pValue, uint32_t a_unSourceType,
                                         uint32_t a_unDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    // The old content is gone even if the number is refused afterwards. Callers therefore pass a
    // zeroed temporary and not the value they are converting, and they clean it up after a
    // failure.
    HRLN_OMUTILS_CleanupValue(a_pValue);
    a_pValue->unDataType = a_unDataType;
    a_pValue->unFlags = HRLN_OMU_FLAG_INLINE;

    // Halves go up: 2.5 becomes 3 and -2.5 becomes -2. Only the whole-number targets use this; the
    // floating types and BOOL store or test the number as given.
    const double dblRounded = std::floor(a_dblValue + 0.5);
    Range range = {-HUGE_VAL, HUGE_VAL};
    uint32_t unWidth = 4;
    bool bInteger = true;
    switch (a_unDataType) {
    case HRLN_VT_EMPTY:
        a_pValue->unLength = 0;
        a_pValue->unFlags |= HRLN_OMU_FLAG_HASVALUE;
        return OMU_OK;
    case HRLN_VT_I2: range = RANGE_I2; unWidth = 2; break;
    case HRLN_VT_I4:
    case HRLN_VT_INT:
    case HRLN_VT_PTRDIFF: range = RANGE_I4; break;
    case HRLN_VT_HEXCODE:
    case HRLN_VT_HRESULT: range = RANGE_HEX; break;
    case HRLN_VT_I1: range = RANGE_I1; unWidth = 1; break;
    case HRLN_VT_UI1: range = RANGE_UI1; unWidth = 1; break;
    case HRLN_VT_UI2: range = RANGE_UI2; unWidth = 2; break;
    case HRLN_VT_UI4:
    case HRLN_VT_UINT:
    // SIZET gets the unsigned 32-bit range and PTRDIFF the signed one, the same limits that
    // SizeConvert applies to texts.
    case HRLN_VT_SIZET: range = RANGE_UI4; break;
    case HRLN_VT_R4: {
        const double dblMag = std::fabs(a_dblValue);
        // Zero is let through separately, because its magnitude lies below FLT_MIN. 1e-40 and 1e39
        // are refused, and so is a NaN, which fails both comparisons.
        if (a_dblValue != 0.0 && !(dblMag >= FLT_MIN && dblMag <= FLT_MAX)) {
            break;  // refused below
        }
        const float flt = static_cast<float>(a_dblValue);
        std::memcpy(&a_pValue->pData, &flt, sizeof(flt));
        a_pValue->unLength = 4;
        a_pValue->unFlags |= HRLN_OMU_FLAG_HASVALUE;
        return OMU_OK;
    }
    case HRLN_VT_R8:
    case HRLN_VT_DECIMAL: {
        // DECIMAL keeps the whole double: its range is far beyond 32 bits.
        if (a_unDataType == HRLN_VT_DECIMAL && !InRange(a_dblValue, RANGE_DECIMAL)) {
            break;
        }
        // The data word may be only four bytes wide, so the eight bytes get a block of their own.
        // The new record carries the OWNED flag and no longer the INLINE flag set at the top.
        double* pdblTemp = static_cast<double*>(OMU_Alloc(sizeof(double)));
        if (pdblTemp == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_OM, "pdblTemp");
        }
        *pdblTemp = a_dblValue;
        *a_pValue = HRLN_OMU_VALUE{pdblTemp, sizeof(double), a_unDataType, HRLN_OMU_FLAG_HASVALUE | HRLN_OMU_FLAG_OWNED};
        return OMU_OK;
    }
    case HRLN_VT_BOOL: {
        // True is all bits set here but 1 in TextToBool, so a reader has to test for non-zero, as
        // HRLN_OMUTILS_ToDouble does, and not for a certain number.
        const uint32_t unBool = a_dblValue == 0.0 ? 0u : 0xFFFFFFFFu;
        std::memcpy(&a_pValue->pData, &unBool, sizeof(unBool));
        a_pValue->unLength = 1;
        a_pValue->unFlags |= HRLN_OMU_FLAG_HASVALUE;
        return OMU_OK;
    }
    case HRLN_VT_LPSTR:
    case HRLN_VT_PURE_LPSTR: {
        char strBuffer[PRINT_BUFFER];
        // The source type picks the format: 1.0 becomes "true" from a BOOL, "1" from an I4 and
        // "1.0000" from a DECIMAL.
        const HRESULT32 hr = HRLN_OMUTILS_PrintValue(a_dblValue, a_unSourceType, strBuffer, sizeof(strBuffer));
        if (HRLN_IS_ERROR(hr)) {
            HRLN_FAIL(HRLN_LVL_INFO, hr, " Failed: Print value reports an error.\n");
        }
        return HRLN_OMUTILS_InitValue(a_pValue, strBuffer, HRLN_LEN_NUL_TERMINATED, a_unDataType, 1, 0);
    }
    default:
        // Tells a type without a case apart from a number that does not fit: the first ends in
        // OMU_UNREACHABLE, the second in OMU_OUT_OF_RANGE.
        bInteger = false;
        break;
    }
    if (!bInteger) {
        HRLN_FAIL(HRLN_LVL_INFO, OMU_UNREACHABLE, "unsupported Variant Type.\n");
    }
    // The number is tested before rounding, so 32767.4 is refused for I2 although it would round
    // to 32767. Since the limits are whole numbers, rounding cannot carry an accepted number past
    // them. R4 and DECIMAL are named because they get here only when refused, with the range still
    // open.
    if (a_unDataType == HRLN_VT_R4 || a_unDataType == HRLN_VT_DECIMAL || !InRange(a_dblValue, range)) {
        HRLN_FAIL(HRLN_LVL_INFO, OMU_OUT_OF_RANGE, "Conversion loose information.\n");
    }
    // Negative numbers for the unsigned 32-bit codes keep their two's complement.
    const uint32_t unBits = static_cast<uint32_t>(TruncToInt64(dblRounded));
    // Copies the low bytes, which come first in memory on a little-endian machine. For I2 and -2,
    // unBits is 0xFFFFFFFE and the two bytes FE FF are stored.
    std::memcpy(&a_pValue->pData, &unBits, unWidth);
    a_pValue->unLength = unWidth;
    a_pValue->unFlags |= HRLN_OMU_FLAG_HASVALUE;
    return OMU_OK;
}

// ---- per-type converts -----------------------------------------------------------------------

HRESULT32 HRLN_OMU_BIT_ScalarConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    double dblCalcValue = 0.0;
    HRESULT32 hr = ToFiniteDouble(a_pValue, &dblCalcValue);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    HRLN_OMU_VALUE tmp = {};
    // The source type goes along because a text target is formatted by it. The result is built in
    // tmp, so the value keeps its number if the range refuses it.
    hr = HRLN_OMUTILS_FromDoubleToValue(dblCalcValue, &tmp, a_pValue->unDataType, a_unDataType);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_OMUTILS_CleanupValue(&tmp);
        OMU_PASS_FAILURE(HRLN_LVL_VERBOSE, hr, "Converting from double to value failed (convertable to double).");
    }
    return HRLN_OMUTILS_DetachValue(&tmp, a_pValue);
}

namespace {

// Compares over the shorter of the two lengths, so both "T" and "TRUE!" match "true". Only the
// text is lowered, so a_strWord has to be given in lower case.
bool PrefixEqualNoCase(const char* a_str, uint32_t a_unLength, const char* a_strWord)
{
    const uint32_t unWord = static_cast<uint32_t>(std::strlen(a_strWord));
    const uint32_t n = std::min(a_unLength, unWord);
    for (uint32_t i = 0; i < n; ++i) {
        if (HRLN_AsciiLower(a_str[i]) != a_strWord[i]) {
            return false;
        }
    }
    return true;
}

HRESULT32 TextToBool(HRLN_OMU_VALUE* a_pValue, const char* a_str, uint32_t a_unLength)
{
    uint32_t unBool = 0;
    // The length is capped at 1 for the digits, so only the first character is compared with them.
    // A text such as "2" or "yes" matches none of the four and ends in OMU_NOT_FOUND.
    if (PrefixEqualNoCase(a_str, a_unLength, "true") || PrefixEqualNoCase(a_str, std::min(a_unLength, 1u), "1")) {
        unBool = 1;
    } else if (PrefixEqualNoCase(a_str, a_unLength, "false") || PrefixEqualNoCase(a_str, std::min(a_unLength, 1u), "0")) {
        unBool = 0;
    } else {
        HRLN_FAIL(HRLN_LVL_WARNING, OMU_NOT_FOUND, "Cannot convert to bool\n");
    }
    return HRLN_OMUTILS_SetValue(a_pValue, &unBool, sizeof(unBool), HRLN_VT_BOOL, 1, 0);
}

HRESULT32 TextToNumber(HRLN_OMU_VALUE* a_pValue, const char* a_str, uint32_t a_unLength, uint32_t a_unDataType)
{
    double dbl = 0.0;
    const HRESULT32 hrParse = OMU_ParseDouble(a_str, a_unLength, &dbl);
    // OMU_TRUNCATED still comes with a usable number, so the conversion goes on and that status is
    // returned at the end, with the value already converted.
    if ((hrParse != OMU_OK && hrParse != OMU_TRUNCATED) || !std::isfinite(dbl)) {
        HRLN_FAIL(HRLN_LVL_DEBUG, OMU_OUT_OF_RANGE, "Conversion results in an over-/underflow or parsing error!\n");
    }
    HRLN_OMU_VALUE tmp = {};
    const HRESULT32 hr = HRLN_OMUTILS_FromDoubleToValue(dbl, &tmp, a_pValue->unDataType, a_unDataType);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_OMUTILS_CleanupValue(&tmp);
        HRLN_FAIL(HRLN_LVL_INFO, hr, "Converting from double to value failed (NOT convertable to double).\n");
    }
    HRLN_OMUTILS_DetachValue(&tmp, a_pValue);
    return hrParse;
}

HRESULT32 TextToTime(HRLN_OMU_VALUE* a_pValue, const char* a_str, uint32_t a_unLength)
{
    HRESULT32 hr = NeedConv();
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    HRLN_TIME_PACKED time = {};
    // Passed by address, so the value takes whatever type the service leaves here;
    // HRLN_VT_DATETIME is only the starting point.
    uint32_t unType = HRLN_VT_DATETIME;
    hr = OMU_ConvTimeFromText(a_str, a_unLength, &time, &unType);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_DEBUG, hr, "Cannot convert string to time (invalid format?)");
    }
    return HRLN_OMUTILS_SetValue(a_pValue, &time, sizeof(time), unType, 1, 0);
}

HRESULT32 TextToBase64(HRLN_OMU_VALUE* a_pValue, const char* a_str, uint32_t a_unLength)
{
    char* strEncoded = nullptr;
    uint32_t unEncoded = 0;
    const HRESULT32 hr = OMU_Base64Encode(a_str, a_unLength, &strEncoded, &unEncoded);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "B64 encoding failed");
    }
    if (strEncoded == nullptr) {
        return HRLN_OMUTILS_SetValue(a_pValue, "", 0, HRLN_VT_BASE64, 1, 0);  // nothing to encode
    }
    // The encoded buffer is handed over to the value and not copied, so it is not freed here.
    return HRLN_OMUTILS_SetValue(a_pValue, strEncoded, unEncoded, HRLN_VT_BASE64, 0, 1);
}

}  // namespace

HRESULT32 HRLN_OMU_BIT_StringConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    const uint32_t unSource = a_pValue->unDataType;
    if (IsText(unSource)) {
        // Both types hold the same characters, so only the type id changes and the data stays
        // where it is.
        if ((unSource == HRLN_VT_LPSTR && a_unDataType == HRLN_VT_PURE_LPSTR) ||
            (unSource == HRLN_VT_PURE_LPSTR && a_unDataType == HRLN_VT_LPSTR)) {
            a_pValue->unDataType = a_unDataType;
            return OMU_OK;
        }
        const char* str = nullptr;
        uint32_t unLength = 0;
        const HRESULT32 hr = TextOf(a_pValue, &str, &unLength);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
        // The numeric targets are picked by ranges of type ids. A new id inside such a range goes
        // to TextToNumber without a change here, and is refused there unless
        // HRLN_OMUTILS_FromDoubleToValue has a case for it.
        if ((a_unDataType >= HRLN_VT_I2 && a_unDataType <= 5) || a_unDataType == HRLN_VT_HEXCODE ||
            (a_unDataType >= 9 && a_unDataType <= HRLN_VT_HRESULT)) {
            return TextToNumber(a_pValue, str, unLength, a_unDataType);
        }
        if (a_unDataType == HRLN_VT_BOOL) {
            return TextToBool(a_pValue, str, unLength);
        }
        if (a_unDataType == HRLN_VT_DATETIME) {
            return TextToTime(a_pValue, str, unLength);
        }
        if (a_unDataType == HRLN_VT_BASE64) {
            return TextToBase64(a_pValue, str, unLength);
        }
    }
    // This status matters to HRLN_OMUTILS_ConvertValue: it marks the conversion as merely absent
    // here, so that the answer of the target's function is reported instead.
    HRLN_FAIL(HRLN_LVL_DEBUG, OMU_NOT_IMPLEMENTED, "Conversion not implemented\n");
}

HRESULT32 HRLN_OMU_BIT_DateConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    OMU_REFUSE_IF(a_unDataType != HRLN_VT_LPSTR && a_unDataType != HRLN_VT_PURE_LPSTR,
                  "(a_unDataType != HRLN_VT_LPSTR) && (a_unDataType != HRLN_VT_PURE_LPSTR)", HRLN_LVL_DEBUG,
                  OMU_UNREACHABLE, "Cannot convert to type.");
    const uint32_t unSource = a_pValue->unDataType;
    if (unSource != HRLN_VT_DATETIME && unSource != HRLN_VT_LOCALTIME) {
        return RefuseType();
    }
    void* pRaw = nullptr;
    uint32_t unRaw = 0;
    HRESULT32 hr = ConvAndRaw(a_pValue, &pRaw, &unRaw);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    // The service reads a whole HRLN_TIME_PACKED through the pointer, so a shorter block must not
    // reach it.
    OMU_REFUSE_IF(pRaw == nullptr || unRaw < PACKED_TIME_BYTES, "HRLN_NULL == pRaw || unRaw < 8", HRLN_LVL_DEBUG,
                  OMU_BAD_STATE, "Empty value");
    char strBuffer[DATE_TEXT_BUFFER] = {};
    hr = OMU_ConvTimeToText(static_cast<const HRLN_TIME_PACKED*>(pRaw), strBuffer, sizeof(strBuffer), unSource);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_DEBUG, hr, "Cannot convert Utc to string (invalid format?).");
    }
    return SetText(a_pValue, strBuffer, HRLN_LEN_NUL_TERMINATED);
}

HRESULT32 HRLN_OMU_BIT_StreamConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    OMU_REFUSE_IF(a_unDataType != HRLN_VT_LPSTR || a_pValue->unDataType != HRLN_VT_STREAM, "a_unDataType != HRLN_VT_LPSTR",
                  HRLN_LVL_DEBUG, OMU_NOT_IMPLEMENTED, "Stream can only be converted to a HRLN_VT_LPSTR");
    void* strmRaw = nullptr;
    uint32_t unRawValLen = 0;
    HRLN_OMUTILS_GetRawValue(a_pValue, &strmRaw, &unRawValLen);
    OMU_REFUSE_IF(strmRaw == nullptr || unRawValLen == 0, "HRLN_NULL == strmRaw || 0 == unRawValLen", HRLN_LVL_DEBUG,
                  OMU_BAD_STATE, "Empty value");
    // The text gets its own terminated copy; a stream the value only refers
    // to stays untouched.
    uint32_t unLength = 0;
    // A stream that yields no bytes is not an error; it becomes an empty text of length 0.
    const char* pBytes = OMU_StreamBytes(static_cast<const STRM*>(strmRaw), &unLength);
    HRLN_OMU_VALUE text = {};
    const HRESULT32 hr = HRLN_OMUTILS_InitValue(&text, pBytes != nullptr ? pBytes : "", pBytes != nullptr ? unLength : 0,
                                                HRLN_VT_LPSTR, 1, 0);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    return HRLN_OMUTILS_DetachValue(&text, a_pValue);
}

HRESULT32 HRLN_OMU_BIT_Base64Convert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    // Both ends are tested, because HRLN_OMUTILS_ConvertValue may call a convert function for the
    // source type or for the target type.
    OMU_REFUSE_IF(a_unDataType != HRLN_VT_BINARY_STRING || a_pValue->unDataType != HRLN_VT_BASE64,
                  "a_unDataType != HRLN_VT_BINARY_STRING", HRLN_LVL_DEBUG, OMU_NOT_IMPLEMENTED,
                  "Base64 can only be converted to a HRLN_VT_BINARY_STRING");
    const char* str = nullptr;
    uint32_t unLength = 0;
    HRESULT32 hr = TextOf(a_pValue, &str, &unLength);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    uint8_t* pbyData = nullptr;
    uint32_t unData = 0;
    hr = OMU_Base64Decode(str, unLength, &pbyData, &unData);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "B64 decoding failed");
    }
    MSTR* pBinary = nullptr;
    hr = OMU_StrFromBuffer(pbyData, unData, &pBinary);
    // Freed before hr is looked at, so that both outcomes release it. The new string does not
    // refer to this buffer.
    OMU_Free(pbyData);
    return BecomeBinaryString(a_pValue, hr, pBinary);
}

HRESULT32 HRLN_OMU_BIT_BinaryStringConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    const uint32_t unSource = a_pValue->unDataType;
    // The two directions are not symmetric: three counted string types can become text, but a text
    // can only become a binary string, not a byte string or an XML element.
    const bool bToText = a_unDataType == HRLN_VT_LPSTR && IsCountedString(unSource);
    const bool bToBinary = a_unDataType == HRLN_VT_BINARY_STRING && unSource == HRLN_VT_LPSTR;
    if (!bToText && !bToBinary) {
        return OMU_NOT_IMPLEMENTED;
    }
    void* pRaw = nullptr;
    uint32_t unRaw = 0;
    HRESULT32 hr = ConvAndRaw(a_pValue, &pRaw, &unRaw);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    MSTR* pResult = nullptr;
    if (bToText) {
        OMU_REFUSE_IF(pRaw == nullptr, "HRLN_NULL == pRaw", HRLN_LVL_DEBUG, OMU_BAD_STATE, "Empty value");
        hr = OMU_ConvBinToHex(static_cast<const MSTR*>(pRaw), &pResult);
        if (HRLN_IS_ERROR(hr)) {
            return HRLN_RETAG(hr, MODULE_OM);
        }
        // SetText copies the characters, so the service's string is freed right after, whether or
        // not the copy worked.
        hr = SetText(a_pValue, pResult->strContent != nullptr ? pResult->strContent : "", pResult->unLength);
        OMU_StrFree(&pResult);
        return hr;
    }
    // Only a view of the characters held by the value, so the conversion must be finished before
    // BecomeBinaryString replaces that value. A text without data is passed on as "" with length
    // 0.
    const MSTR hex = MSTR_View(pRaw != nullptr ? static_cast<const char*>(pRaw) : "", pRaw != nullptr ? unRaw : 0);
    hr = OMU_ConvHexToBin(&hex, &pResult);
    return BecomeBinaryString(a_pValue, hr, pResult);
}

HRESULT32 HRLN_OMU_BIT_GuidConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    const uint32_t unSource = a_pValue->unDataType;
    if (unSource != HRLN_VT_GUID && unSource != HRLN_VT_LPSTR) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, OMU_NOT_IMPLEMENTED, "Unsupported SRC type: %zu\n", static_cast<size_t>(unSource));
    }
    // The source type was tested alone before this, so the log can tell an unsupported source from
    // an unsupported target.
    const bool bToText = unSource == HRLN_VT_GUID && a_unDataType == HRLN_VT_LPSTR;
    const bool bToGuid = unSource == HRLN_VT_LPSTR && a_unDataType == HRLN_VT_GUID;
    if (!bToText && !bToGuid) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, OMU_NOT_IMPLEMENTED, "Unsupported DST type: %zu\n",
                  static_cast<size_t>(a_unDataType));
    }
    void* pRaw = nullptr;
    uint32_t unRaw = 0;
    HRESULT32 hr = ConvAndRaw(a_pValue, &pRaw, &unRaw);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    if (bToText) {
        // The length must match exactly, because the service gets only the pointer and has no way
        // to see how many bytes lie behind it.
        if (pRaw == nullptr || unRaw != GUID_BYTES) {
            HRLN_FAIL(HRLN_LVL_WARNING, OMU_BAD_STATE, "misinitialized value\n");
        }
        char strBuffer[GUID_TEXT_BUFFER] = {};
        MSTR text = MSTR_View(strBuffer, 0);
        text.byFlags = 0;
        hr = OMU_ConvGuidToText(static_cast<const uint8_t*>(pRaw), &text);
        if (HRLN_IS_ERROR(hr)) {
            return HRLN_RETAG(hr, MODULE_OM);
        }
        // The length is counted in the buffer, up to 36 characters. The buffer started out zeroed,
        // so the text ends where the service stopped writing.
        return SetText(a_pValue, strBuffer, static_cast<uint32_t>(strnlen(strBuffer, sizeof(strBuffer) - 1)));
    }
    uint8_t abyGuid[GUID_BYTES] = {};
    hr = OMU_ConvTextToGuid(pRaw != nullptr ? static_cast<const char*>(pRaw) : "", pRaw != nullptr ? unRaw : 0, abyGuid);
    if (HRLN_IS_ERROR(hr)) {
        return HRLN_RETAG(hr, MODULE_OM);
    }
    // The bytes lie in a local array, so the value has to copy them.
    return HRLN_OMUTILS_SetValue(a_pValue, abyGuid, sizeof(abyGuid), HRLN_VT_GUID, 1, 0);
}

HRESULT32 HRLN_OMU_BIT_XMLNodeConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    OMU_REFUSE_IF(a_unDataType != HRLN_VT_LPSTR || a_pValue->unDataType != HRLN_VT_XMLNODE, "a_unDataType != HRLN_VT_LPSTR",
                  HRLN_LVL_DEBUG, OMU_NOT_IMPLEMENTED, "XMLNode can only be converted to a HRLN_VT_LPSTR");
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    if (!OMU_HaveXml()) {
        HRLN_FAIL(HRLN_LVL_PARAM, OMU_BAD_STATE, "HRLN_OMU_g_pXML was HRLN_NULL XML service not ready\n");
    }
    void* pRaw = nullptr;
    uint32_t unRawValLen = 0;
    HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, &unRawValLen);
    // The raw data is the place where a node pointer is stored, not the node itself. Hence the
    // second level of indirection, and the length test against the size of a pointer before it is
    // read.
    void* const* pNode = static_cast<void* const*>(pRaw);
    OMU_REFUSE_IF(unRawValLen < sizeof(void*) || pNode == nullptr || *pNode == nullptr,
                  "0 == unRawValLen || HRLN_NULL == pNode || HRLN_NULL == *pNode ", HRLN_LVL_PARAM, OMU_BAD_STATE,
                  "Empty data");
    const char* strName = nullptr;
    uint32_t unName = 0;
    // The resulting text is the node's tag name alone; a node without a name gives an empty text.
    const HRESULT32 hr = OMU_XmlTagName(*pNode, &strName, &unName);
    if (HRLN_IS_ERROR(hr)) {
        return HRLN_RETAG(hr, MODULE_OM);
    }
    return SetText(a_pValue, strName != nullptr ? strName : "", strName != nullptr ? unName : 0);
}

HRESULT32 HRLN_OMU_BIT_ObjectConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    void* pRaw = nullptr;
    uint32_t unRaw = 0;
    // For any other source pRaw stays null and the next test refuses the value. That is the case
    // when the object type is the target of a conversion and not its source.
    if (a_pValue->unDataType == HRLN_VT_OBJECT) {
        HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, &unRaw);
    }
    HRLN_OMU_OBJECT* pObject = static_cast<HRLN_OMU_OBJECT*>(pRaw);
    if (pObject == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, OMU_BAD_STATE, "pObject was HRLN_NULL Value is not a valid object\n");
    }
    if (pObject->fpConvert == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, OMU_BAD_STATE,
                  "pObject->fpConvert was HRLN_NULL Object does not provide a convert function\n");
    }
    // The object gets the very value that holds it as the place for the result, and its status is
    // returned as it is.
    return pObject->fpConvert(pObject, a_unDataType, a_pValue);
}

HRESULT32 HRLN_OMU_BIT_I8Convert(HRLN_OMU_VALUE* a_pValue, uint32_t /*a_unDataType*/)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    // Leaves the decision to the other side: HRLN_OMUTILS_ConvertValue goes on to the target
    // type's function and, if that fails too, reports its status and not this one.
    return OMU_NOT_IMPLEMENTED;
}

namespace {

// Sizes and differences are 32-bit numbers here, whatever size_t is.
HRESULT32 SizeConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType, uint32_t a_unOwnType)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    // a_unOwnType is the one type the calling wrapper stands for. It sets the signedness, and the
    // only pairs accepted are that type from and to HRLN_VT_LPSTR.
    const bool bSigned = a_unOwnType == HRLN_VT_PTRDIFF;
    if (a_pValue->unDataType == HRLN_VT_LPSTR && a_unDataType == a_unOwnType) {
        const char* str = nullptr;
        uint32_t unLength = 0;
        HRESULT32 hr = TextOf(a_pValue, &str, &unLength);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
        char strNumber[SIZE_TEXT_BUFFER] = {};
        // The scan needs a terminated text and the value gives a length, so at most 24 characters
        // are copied into a zeroed buffer.
        std::memcpy(strNumber, str, std::min<size_t>(unLength, sizeof(strNumber) - 1));
        long long llValue = 0;
        unsigned long long ullValue = 0;
        const int iRead = bSigned ? HRLNP_sscanf(strNumber, "%lld", &llValue) : HRLNP_sscanf(strNumber, "%llu", &ullValue);
        if (iRead != 1) {
            HRLN_FAIL(HRLN_LVL_FILE, OMU_MALFORMED, "iRead != 1 was TRUE:\n    Parsing %s from string failed\n",
                      bSigned ? "PTRDIFF" : "SIZET");
        }
        // The scan reads 64 bits so that numbers beyond 32 bits can be seen and refused:
        // "4294967296" does not fit SIZET. The search for a minus sign is needed because "%llu"
        // accepts "-5" and wraps it to a huge number.
        const bool bFits = bSigned ? (llValue >= INT32_MIN && llValue <= INT32_MAX)
                                   : (ullValue <= UINT32_MAX && std::strchr(strNumber, '-') == nullptr);
        if (!bFits) {
            HRLN_FAIL(HRLN_LVL_INFO, OMU_OUT_OF_RANGE, "Conversion loose information.\n");
        }
        // A negative difference keeps its two's complement: "-5" is stored as 0xFFFFFFFB.
        const uint32_t unBits = bSigned ? static_cast<uint32_t>(static_cast<int32_t>(llValue)) : static_cast<uint32_t>(ullValue);
        return HRLN_OMUTILS_SetValue(a_pValue, &unBits, sizeof(unBits), a_unOwnType, 0, 0);
    }
    if (a_pValue->unDataType == a_unOwnType && a_unDataType == HRLN_VT_LPSTR) {
        void* pRaw = nullptr;
        uint32_t unRaw = 0;
        const HRESULT32 hr = HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, &unRaw);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
        uint32_t unBits = 0;
        std::memcpy(&unBits, pRaw, sizeof(unBits));
        char strBuffer[SIZE_TEXT_BUFFER];
        int32_t nLength = 0;
        // The stored bits do not show their sign, so the type decides: 0xFFFFFFFB prints as "-5"
        // for PTRDIFF and as "4294967291" for SIZET.
        if (bSigned) {
            HRLNP_snprintf(strBuffer, sizeof(strBuffer), 0, &nLength, "%d", static_cast<int>(static_cast<int32_t>(unBits)));
        } else {
            HRLNP_snprintf(strBuffer, sizeof(strBuffer), 0, &nLength, "%u", unBits);
        }
        return SetText(a_pValue, strBuffer, HRLN_LEN_NUL_TERMINATED);
    }
    return OMU_NOT_IMPLEMENTED;
}

}  // namespace

HRESULT32 HRLN_OMU_BIT_SIZETConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    return SizeConvert(a_pValue, a_unDataType, HRLN_VT_SIZET);
}

HRESULT32 HRLN_OMU_BIT_PTRDIFFConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    return SizeConvert(a_pValue, a_unDataType, HRLN_VT_PTRDIFF);
}

// ---- convertibility ----------------------------------------------------------------------------

HRESULT32 HRLN_OMUTILS_IsConvertable(const HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType)
{
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    const uint32_t unSource = a_pValue->unDataType;
    if (unSource == a_unDataType) {
        return OMU_OK;
    }
    // Only the object knows what it can become, so it is asked itself; one without that function
    // is reported as OMU_BAD_STATE and not as "no".
    if (unSource == HRLN_VT_OBJECT) {
        void* pRaw = nullptr;
        uint32_t unRaw = 0;
        HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, &unRaw);
        HRLN_OMU_OBJECT* pObject = static_cast<HRLN_OMU_OBJECT*>(pRaw);
        if (pObject == nullptr || pObject->fpIsConvertable == nullptr) {
            HRLN_FAIL(HRLN_LVL_VERBOSE, OMU_BAD_STATE,
                      "pObject->fpIsConvertable was HRLN_NULL Object provides no isConvertible method.\n");
        }
        return pObject->fpIsConvertable(pObject, a_unDataType, unSource);
    }
    // Whether a number is convertible depends on its size, not only on the types: 70000 in an I4
    // passes for UI4 and fails for UI2.
    if (unSource < HRLN_VT_LPSTR && a_pValue->unLength != 0) {
        double dbl = 0.0;
        const HRESULT32 hr = ToFiniteDouble(a_pValue, &dbl);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
        return TestNumberFits(dbl, unSource, a_unDataType, "convertable to double");
    }
    if (a_unDataType == HRLN_VT_ILLEGAL) {
        return RefuseType();
    }
    struct Pair {
        uint32_t unFrom;
        uint32_t unTo;
    };
    // These pairs are accepted by type alone and the content is not read, so the conversion itself
    // can still fail, for example on a text that the hex parser refuses.
    static constexpr Pair TEXT_PAIRS[] = {
        {HRLN_VT_PURE_LPSTR, HRLN_VT_LPSTR}, {HRLN_VT_LPSTR, HRLN_VT_PURE_LPSTR},      {HRLN_VT_LPSTR, HRLN_VT_BASE64},
        {HRLN_VT_LPSTR, HRLN_VT_BINARY_STRING}, {HRLN_VT_BINARY_STRING, HRLN_VT_BASE64}, {HRLN_VT_BASE64, HRLN_VT_BINARY_STRING},
    };
    for (const Pair& pair : TEXT_PAIRS) {
        if (pair.unFrom == unSource && pair.unTo == a_unDataType) {
            return OMU_OK;
        }
    }
    if ((unSource == HRLN_VT_BASE64 || unSource == HRLN_VT_BINARY_STRING) && a_unDataType == HRLN_VT_LPSTR) {
        HRLN_FAIL(HRLN_LVL_INFO, OMU_UNREACHABLE, "Cannot convert whatever.\n");
    }
    if (unSource == HRLN_VT_DATETIME || unSource == HRLN_VT_LOCALTIME) {
        if (a_unDataType != HRLN_VT_LPSTR && a_unDataType != HRLN_VT_PURE_LPSTR) {
            return RefuseType();
        }
        // The test is a real conversion, and that replaces the value it works on. It therefore
        // runs on a copy, which is cleaned up after success and failure alike.
        HRLN_OMU_VALUE copy = {};
        HRESULT32 hr = HRLN_OMUTILS_CopyValue(a_pValue, &copy);
        if (HRLN_IS_SUCCESS(hr)) {
            hr = HRLN_OMU_BIT_DateConvert(&copy, a_unDataType);
        }
        HRLN_OMUTILS_CleanupValue(&copy);
        return hr;
    }
    if (unSource != HRLN_VT_LPSTR && unSource != HRLN_VT_PURE_LPSTR && unSource != HRLN_VT_STREAM) {
        return RefuseType();
    }
    const char* str = nullptr;
    uint32_t unLength = 0;
    if (unSource == HRLN_VT_STREAM) {
        void* pRaw = nullptr;
        uint32_t unRaw = 0;
        const HRESULT32 hr = HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, &unRaw);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
        // A stream without data is treated as an empty text, so that the steps below get a valid
        // pointer in each case.
        str = pRaw != nullptr ? OMU_StreamBytes(static_cast<const STRM*>(pRaw), &unLength) : nullptr;
        if (str == nullptr) {
            str = "";
            unLength = 0;
        }
    } else {
        const HRESULT32 hr = TextOf(a_pValue, &str, &unLength);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
    }
    uint32_t unTarget = a_unDataType;
    if (a_unDataType == HRLN_VT_BOOL) {
        const bool bOutOfLine = (a_pValue->unFlags & HRLN_OMU_FLAG_INLINE) == 0;
        // Only the exact lower-case words are settled here. Any other text has to pass as a number
        // that fits I4, so "1" is accepted through the number test.
        if (bOutOfLine && ((unLength == 4 && std::memcmp(str, "true", 4) == 0) ||
                           (unLength == 5 && std::memcmp(str, "false", 5) == 0))) {
            return OMU_OK;
        }
        unTarget = HRLN_VT_I4;
    }
    if (a_unDataType == HRLN_VT_DECIMAL) {
        // This has to look at the characters before they are parsed, because the digits that a
        // double cannot hold are gone afterwards.
        const HRESULT32 hr = HRLN_OMUTILS_CheckDecimalPrecision(str, unLength);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
    }
    // unTarget differs from a_unDataType only for BOOL, which is tested as I4 so that its text has
    // to be a number in the 32-bit range.
    return TestTextAsNumber(str, unLength, unSource, unTarget);
}
