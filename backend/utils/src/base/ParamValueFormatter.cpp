/*
 * Turns drive parameter values into display text, and typed text back into clamped integers. The
 * integer entry points widen their value into formatInteger, where the display type picks the
 * notation and, for hexadecimal, the parameter format picks the width. Each formatting call
 * replaces the caller's string. The parse functions for the single widths all go through
 * parseClamped and report a clamped value through errno, so a caller has to read errno before
 * another library call changes it.
 */
#include "backend/utils/src/base/ParamValueFormatter.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "app/runtime/src/WebsrvHelp.h"

namespace {

void assignFormatted(webstl::string& a_out, const char* a_strFormat, ...) __attribute__((format(printf, 2, 3)));

void assignFormatted(webstl::string& a_out, const char* a_strFormat, ...)
{
    // One byte more than TEXT_MAX leaves room for the terminating NUL.
    char szText[ParamValueFormatter::TEXT_MAX + 1];
    va_list args;
    va_start(args, a_strFormat);
    const int n = std::vsnprintf(szText, sizeof(szText), a_strFormat, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what it stored, so a longer
    // text has to be cut to TEXT_MAX here or the assign would read past the buffer. A negative
    // return is a formatting failure and gives an empty string.
    a_out.assign(szText, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), ParamValueFormatter::TEXT_MAX));
}

// A number as printf writes it with the same arguments (to_chars gives the
// same digits, exactly rounded): a drive status formats values for every
// request, and the format's parse cost more than the digits.
template <class... ARGS>
bool assignChars(webstl::string& a_out, ARGS... a_args)
{
    // The longest text comes from the largest float with six decimals: a sign, 39 digits, the
    // point and 6 decimals make 47 characters.
    char szText[64];
    const std::to_chars_result r = std::to_chars(szText, szText + sizeof(szText), a_args...);
    if (r.ec != std::errc{}) {
        // The output string is untouched on failure, so the caller has to supply another way to
        // fill it.
        return false;
    }
    a_out.assign(szText, std::min<size_t>(static_cast<size_t>(r.ptr - szText), ParamValueFormatter::TEXT_MAX));
    return true;
}

// Width in bytes of a format's values, 0 when the format names none.
uint32_t formatWidth(uint32_t a_unFormat)
{
    switch (a_unFormat) {
    case ParamValueFormatter::FMT_UINT8:
    case ParamValueFormatter::FMT_INT8:
        return 1;
    case ParamValueFormatter::FMT_UINT16:
    case ParamValueFormatter::FMT_INT16:
        return 2;
    case ParamValueFormatter::FMT_DRVUWORD:
    case ParamValueFormatter::FMT_DRVWORD:
        return 4;
    default:
        return 0;
    }
}

}  // namespace

// The 64-bit parameter holds the full range of both int32_t and uint32_t, so one function serves
// all the entry points; a_bSigned carries the signedness of the original type.
void ParamValueFormatter::formatInteger(int64_t a_llValue, bool a_bSigned, uint32_t a_unFormat,
                                        uint32_t a_unDisplay, webstl::string& a_out)
{
    hostTrace(TRACE_MASK_PARAM_FORMAT, 3, "value: %d, paramFormat: %d, displayType: %d",
              static_cast<int>(a_llValue), static_cast<int>(a_unFormat), static_cast<int>(a_unDisplay));
    const auto unBits = static_cast<uint32_t>(a_llValue);  // two's complement of a negative value
    switch (a_unDisplay) {
    case DISPLAY_HEX: {
        // The width follows the parameter's format, not the C++ type of the value: 300 (0x12C)
        // with FMT_UINT8 shows only its low byte, "2C H".
        const uint32_t unWidth = formatWidth(a_unFormat);
        if (unWidth == 1) {
            assignFormatted(a_out, "%02hhX H", static_cast<unsigned char>(unBits));
        } else if (unWidth == 2) {
            assignFormatted(a_out, "%04hX H", static_cast<unsigned short>(unBits));
        } else {
            // Four-byte formats and those without a width land here, as two groups of four digits:
            // 0x12345678 gives "1234 5678 H". A negative value is sign-extended first, so -1 with
            // FMT_UNKNOWN gives "FFFF FFFF H".
            assignFormatted(a_out, "%04hX %04hX H", static_cast<unsigned short>(unBits >> 16),
                            static_cast<unsigned short>(unBits));
        }
        return;
    }
    case DISPLAY_BIN: {
        char szDigits[33];
        size_t n = 0;
        // Digits are collected lowest bit first and turned round below, so 5 shows as "101 B". The
        // test on n lets zero produce one digit. Leading zeros are not written, and the format's
        // width plays no part: -1 gives 32 ones even from an int8_t, the most the buffer must
        // hold.
        for (uint32_t unRest = unBits; unRest != 0 || n == 0; unRest >>= 1) {
            szDigits[n++] = (unRest & 1) != 0 ? '1' : '0';
        }
        a_out.clear();
        while (n > 0) {
            a_out += szDigits[--n];
        }
        a_out += " B";
        return;
    }
    case DISPLAY_CHAR: {
        // A lone byte of 128 or more is no text of its own (and no valid
        // UTF-8 in a page): it shows as nothing.
        const auto byChar = static_cast<unsigned char>(unBits);
        if (byChar >= 128) {
            a_out.clear();
        } else {
            // A zero byte becomes a space, which keeps a NUL out of the text.
            a_out.assign(1, byChar == 0 ? ' ' : static_cast<char>(byChar));
        }
        return;
    }
    case DISPLAY_HIDDEN:
        // The number of stars is fixed, so the text tells nothing about the size of the value.
        a_out.assign(5, '*');
        return;
    default:
        // Signedness comes from the entry point's type, not from a_unFormat: the byte 0xC8 shows
        // as 200 through the uint8_t entry and as -56 through the int8_t one.
        if (a_bSigned) {
            assignChars(a_out, static_cast<long long>(a_llValue));
        } else {
            assignChars(a_out, static_cast<unsigned long long>(a_llValue));
        }
        return;
    }
}

// One entry per integer format, each over the one formatting step.
#define PARAM_FORMAT_ENTRY(NAME, T)                                                                   \
    void ParamValueFormatter::NAME(T a_value, uint32_t a_unFormat, uint32_t a_unDisplay, webstl::string& a_out) \
    {                                                                                                 \
        formatInteger(a_value, std::is_signed_v<T>, a_unFormat, a_unDisplay, a_out);                  \
    }
// The type given here decides both the widening to 64 bits and the signed or unsigned decimal
// output.
PARAM_FORMAT_ENTRY(formatValueType1, uint8_t)
PARAM_FORMAT_ENTRY(formatValueType2, int8_t)
PARAM_FORMAT_ENTRY(formatValueType3, uint16_t)
PARAM_FORMAT_ENTRY(formatValueType4, uint32_t)
PARAM_FORMAT_ENTRY(formatValueType5, int32_t)
PARAM_FORMAT_ENTRY(formatValueType6, int16_t)
#undef PARAM_FORMAT_ENTRY

void ParamValueFormatter::formatNumber(float a_value, uint32_t a_unDecimals, webstl::string& a_out)
{
    if (a_unDecimals == 0) {
        // NaN has to leave before the clamp below: it fails both comparisons and would reach the
        // integer cast, which is undefined for it.
        if (std::isnan(a_value)) {
            assignFormatted(a_out, "%.0f", static_cast<double>(a_value));
            return;
        }
        const double dRounded = std::round(static_cast<double>(a_value));  // halves away from zero
        // The limits are tested before the cast because converting a double outside the int32_t
        // range is undefined; infinities saturate too. So 2.5 gives 3, where "%.0f" would give 2,
        // and -0.4 gives "0" without a minus sign.
        const int32_t nValue = dRounded >= INT32_MAX   ? INT32_MAX
                               : dRounded <= INT32_MIN ? INT32_MIN
                                                       : static_cast<int32_t>(dRounded);
        assignChars(a_out, nValue);
    } else if (a_unDecimals <= 6) {
        // Infinities and NaN go to printf, as does a value that assignChars could not write, so
        // the output string is set on every path.
        if (!std::isfinite(a_value) ||
            !assignChars(a_out, static_cast<double>(a_value), std::chars_format::fixed, static_cast<int>(a_unDecimals))) {
            assignFormatted(a_out, "%.*f", static_cast<int>(a_unDecimals), static_cast<double>(a_value));
        }
    } else {
        // "%f" writes six decimals, so a request for 8 still shows 6.
        assignFormatted(a_out, "%f", static_cast<double>(a_value));
    }
}

long ParamValueFormatter::parseClamped(const char* a_strText, char** a_ppEnd, int a_nBase, long a_lMin, long a_lMax)
{
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise look like a clamped result.
    errno = 0;
    const long lValue = std::strtol(a_strText, a_ppEnd, a_nBase);
    // Text too large for long comes back from strtol as LONG_MAX and is clamped here like any
    // other large number. Text without digits gives 0, which only the end pointer tells apart from
    // a typed zero.
    if (lValue > a_lMax) {
        errno = ERANGE;
        return a_lMax;
    }
    if (lValue < a_lMin) {
        errno = ERANGE;
        return a_lMin;
    }
    return lValue;
}

int8_t ParamValueFormatter::parseI8(const char* a_strText, char** a_ppEnd, int a_nBase)
{
    // The clamp has already brought the value into range, so the cast loses nothing: "200" gives
    // 127, not -56.
    return static_cast<int8_t>(parseClamped(a_strText, a_ppEnd, a_nBase, INT8_MIN, INT8_MAX));
}

uint8_t ParamValueFormatter::parseU8(const char* a_strText, char** a_ppEnd, int a_nBase)
{
    // Parsing is signed, so "-1" arrives as -1 and is clamped to 0 with ERANGE instead of wrapping
    // to 255.
    return static_cast<uint8_t>(parseClamped(a_strText, a_ppEnd, a_nBase, 0, UINT8_MAX));
}

int16_t ParamValueFormatter::parseI16(const char* a_strText, char** a_ppEnd, int a_nBase)
{
    return static_cast<int16_t>(parseClamped(a_strText, a_ppEnd, a_nBase, INT16_MIN, INT16_MAX));
}

uint16_t ParamValueFormatter::parseU16(const char* a_strText, char** a_ppEnd, int a_nBase)
{
    return static_cast<uint16_t>(parseClamped(a_strText, a_ppEnd, a_nBase, 0, UINT16_MAX));
}
