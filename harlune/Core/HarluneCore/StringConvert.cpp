// The String service's number conversions.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/StringInternal.h"

namespace {

// Integer texts longer than this are refused unless the number ends earlier.
constexpr uint32_t MAX_INTEGER_TEXT = 25;

// Picks both the 32-bit parser and the minus check. The parsed value travels in an int64_t, which
// holds the full range of either kind.
enum class IntKind { Signed, Unsigned };

// Parses the first 25 characters of the string in base 0 (decimal, 0x hex, 0 octal)
// within the 32-bit range of the kind. Logs under the caller's name and type word.
HRESULT32 ParseInteger(HRLN_STRARG a_s, IntKind a_kind, const char* a_strFunction, const char* a_strType,
                       int64_t* a_pllValue, uint32_t* a_punConsumed)
{
    // Zeroed before any parsing, so each failure path below reports 0 consumed characters.
    if (a_punConsumed != nullptr) {
        *a_punConsumed = 0;
    }
    char buffer[MAX_INTEGER_TEXT + 1];
    // A string without characters is handled as length 0: the buffer becomes an empty text and the
    // parser decides the status.
    const char* str = MSTR_Raw(a_s);
    const uint32_t unLen = str ? MSTR_Len(a_s) : 0;
    const uint32_t unCopy = unLen < MAX_INTEGER_TEXT ? unLen : MAX_INTEGER_TEXT;
    if (unCopy != 0) {
        std::memcpy(buffer, str, unCopy);
    }
    // The parser gets no length and a counted string need not end with a NUL, so this byte is what
    // stops it. The array has one extra element for it.
    buffer[unCopy] = '\0';

    // The C strtoul family accepts a minus sign and negates in the unsigned type, which would turn
    // "-1" into 4294967295. The first character after the blanks is therefore tested here, and "
    // -5" is refused too.
    if (a_kind == IntKind::Unsigned) {
        const char* p = buffer;
        while (HRLN_IsBlank(*p)) {
            ++p;
        }
        if (*p == '-') {
            HRLN_FAIL_AS(HRLN_LVL_FILE, a_strFunction, STR_RESULT(ST_NULL_PARAM), "found negative value: '%s'!\n", buffer);
        }
    }
    char* strEnd = nullptr;
    uint16_t status = ST_OK;
    // Each branch widens from its own 32-bit type: 4294967295 stays positive and -1 stays -1.
    if (a_kind == IntKind::Unsigned) {
        uint32_t unValue = 0;
        status = HRLNP_ParseULong32(buffer, &strEnd, 0, &unValue);
        *a_pllValue = unValue;
    } else {
        int32_t nValue = 0;
        status = HRLNP_ParseLong32(buffer, &strEnd, 0, &nValue);
        *a_pllValue = nValue;
    }
    if (status != ST_OK) {
        const HRESULT32 r = STR_RESULT(status);
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, a_strFunction, r, "Parsing %s value '%s' failed%s\n", a_strType, buffer,
                        status == ST_OUT_OF_RANGE ? ": value is out of range" : ": value is empty or invalid");
        *a_pllValue = 0;
        return r;
    }
    // Counted from the start of the buffer, so skipped leading blanks are included: "  42;" gives
    // 4.
    const uint32_t unUsed = static_cast<uint32_t>(strEnd - buffer);
    // When the parser used all 25 characters and the source goes on, the number may have been cut,
    // so it is refused. Leading blanks or zeros can lead here. A text of exactly 25 characters
    // passes, and so does "12;" followed by a long tail, because only 2 characters were used.
    if (unUsed == MAX_INTEGER_TEXT && unLen > MAX_INTEGER_TEXT) {
        const HRESULT32 r = STR_RESULT(ST_NOT_INITIALIZED);
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, a_strFunction, r, "Source string too long\n");
        *a_pllValue = 0;
        return r;
    }
    if (a_punConsumed != nullptr) {
        *a_punConsumed = unUsed;
    }
    return STR_OK;
}

// Stores the result even on failure, when the value is 0. T must hold the whole 32-bit range of
// the kind, since the cast is not checked here.
template <class T>
HRESULT32 ParseInto(HRLN_STRARG a_s, IntKind a_kind, const char* a_strFunction, const char* a_strType, T* a_pOut,
                    uint32_t* a_punConsumed)
{
    int64_t llValue = 0;
    const HRESULT32 r = ParseInteger(a_s, a_kind, a_strFunction, a_strType, &llValue, a_punConsumed);
    *a_pOut = static_cast<T>(llValue);
    return r;
}

// A 32-bit parse narrowed to a smaller type: the value cut to its width is
// stored even when it lies outside [a_llMin, a_llMax].
template <class T, class WIDE>
HRESULT32 ParseNarrow(HRLN_STRARG a_s, T* a_pOut, uint32_t* a_punConsumed,
                      HRESULT32 (*a_pfnParse)(HRLN_STRARG, WIDE*, uint32_t*), int64_t a_llMin, int64_t a_llMax,
                      const char* a_strParseFailed, const char* a_strOutOfBounds)
{
    WIDE wide = 0;
    const HRESULT32 r = a_pfnParse(a_s, &wide, a_punConsumed);
    // On a failed parse the output holds 0, and the status of the wide parse is passed on
    // unchanged.
    if (HRLN_IS_ERROR(r)) {
        HRLN_FAIL(HRLN_LVL_PARAM, r, "%s", a_strParseFailed);
    }
    *a_pOut = static_cast<T>(wide);
    // The limits are int64_t, so a signed or unsigned WIDE compares without wrapping. The consumed
    // count is already set and stays valid on a range error.
    if (wide < a_llMin || wide > a_llMax) {
        HRLN_FAIL(HRLN_LVL_FILE, STR_RESULT(ST_OUT_OF_RANGE), "%s", a_strOutOfBounds);
    }
    return STR_OK;
}

}  // namespace

// The output is zeroed before the source is checked, so a null source leaves 0 there. Base 0
// applies: "0x1F" gives 31 and "010" gives 8.
HRESULT32 HRLN_MSTR_ToLong(HRLN_STRARG a_pmstrSource, int32_t* a_ploOut, uint32_t* a_punConsumed)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_ploOut);
    *a_ploOut = 0;
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrSource);
    return ParseInto(a_pmstrSource, IntKind::Signed, __func__, "LONG", a_ploOut, a_punConsumed);
}

HRESULT32 HRLN_MSTR_ToULong(HRLN_STRARG a_pmstrSource, uint32_t* a_pulOut, uint32_t* a_punConsumed)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pulOut);
    *a_pulOut = 0;
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrSource);
    return ParseInto(a_pmstrSource, IntKind::Unsigned, __func__, "ULONG", a_pulOut, a_punConsumed);
}

// "3000000000" is out of range here even where ptrdiff_t has 64 bits, because the signed 32-bit
// parser sets the limit.
HRESULT32 HRLN_MSTR_ToPtrDiff(HRLN_STRARG a_pmstrSource, ptrdiff_t* a_pnOut, uint32_t* a_punConsumed)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pnOut);
    *a_pnOut = 0;
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrSource);
    return ParseInto(a_pmstrSource, IntKind::Signed, __func__, "PTRDIFF", a_pnOut, a_punConsumed);
}

HRESULT32 HRLN_MSTR_ToSizet(HRLN_STRARG a_pmstrSource, size_t* a_punOut, uint32_t* a_punConsumed)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_punOut);
    *a_punOut = 0;
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrSource);
    return ParseInto(a_pmstrSource, IntKind::Unsigned, __func__, "PTRDIFF", a_punOut, a_punConsumed);
}

// The source pointer is checked inside HRLN_MSTR_ToLong. "40000" stores -25536 and returns
// ST_OUT_OF_RANGE.
HRESULT32 HRLN_MSTR_ToShort(HRLN_STRARG a_pmstrSource, int16_t* a_psnOut, uint32_t* a_punConsumed)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_psnOut);
    *a_psnOut = 0;
    return ParseNarrow(a_pmstrSource, a_psnOut, a_punConsumed, HRLN_MSTR_ToLong, INT16_MIN, INT16_MAX,
                       " Failed: Parsing long value failed!\n", "Parsed short value is out of bounds!\n");
}

HRESULT32 HRLN_MSTR_ToByte(HRLN_STRARG a_pmstrSource, int8_t* a_pchOut, uint32_t* a_punConsumed)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pchOut);
    *a_pchOut = 0;
    return ParseNarrow(a_pmstrSource, a_pchOut, a_punConsumed, HRLN_MSTR_ToLong, INT8_MIN, INT8_MAX,
                       " Failed: Parsing long value failed!\n", "Parsed byte value is out of bounds!\n");
}

// Negative texts already fail in HRLN_MSTR_ToULong, so only the upper limit can decide. "65536"
// stores 0 with a range error, so the status is needed to tell it from a real zero.
HRESULT32 HRLN_MSTR_ToUShort(HRLN_STRARG a_pmstrSource, uint16_t* a_pusOut, uint32_t* a_punConsumed)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pusOut);
    *a_pusOut = 0;
    return ParseNarrow(a_pmstrSource, a_pusOut, a_punConsumed, HRLN_MSTR_ToULong, 0, UINT16_MAX,
                       " Failed: Parsing unsigned long value failed!\n", "Parsed unsigned short value is out of bounds!\n");
}

// "300" stores 44 (300 - 256) and returns ST_OUT_OF_RANGE.
HRESULT32 HRLN_MSTR_ToUByte(HRLN_STRARG a_pmstrSource, uint8_t* a_pbyOut, uint32_t* a_punConsumed)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pbyOut);
    *a_pbyOut = 0;
    return ParseNarrow(a_pmstrSource, a_pbyOut, a_punConsumed, HRLN_MSTR_ToULong, 0, UINT8_MAX,
                       " Failed: Parsing unsigned long value failed!\n", "Parsed unsigned byte value is out of bounds!\n");
}

HRESULT32 HRLN_MSTR_ToDouble(HRLN_STRARG a_pmstrSource, double* a_pdOut, uint32_t* a_punConsumed)
{
    // Unlike the integer conversions, nothing here zeroes the output, so the early returns leave
    // *a_pdOut as it was.
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrSource);
    HRLN_GUARD_PTR(MODULE_CORE, a_pdOut);
    const char* str = MSTR_Raw(a_pmstrSource);
    // A string without characters ends here with ST_NOT_FOUND instead of being parsed as an empty
    // text.
    if (str == nullptr) {
        if (a_punConsumed != nullptr) {
            *a_punConsumed = 0;
        }
        return STR_RESULT(ST_NOT_FOUND);
    }
    // A counted string need not end with a NUL: hand over its length so the
    // text is copied first.
    const uint32_t unLength = a_pmstrSource.IsMstr() ? MSTR_Len(a_pmstrSource) : HRLN_LEN_NUL_TERMINATED;
    return HRLN_RETAG(HRLN_strtod(str, unLength, a_pdOut, a_punConsumed), MODULE_CORE);
}
