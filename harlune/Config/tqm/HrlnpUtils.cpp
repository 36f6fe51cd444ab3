/*
 * Gives the library string, number, formatting and UTF-8 helpers that work in the caller's buffers
 * and report cut or malformed input through their results. The four substring finders share
 * FindSubstring, the case changers share MapCase, and the integer writers pass CheckIntegerArgs
 * before FormatInteger, which relies on its checks. Number parsing has two layers:
 * HRLNP_ParseLong32 and HRLNP_ParseULong32 work silently, while HRLNP_strtol and HRLNP_strtoul add
 * pointer checks and logging through ParseLogged. HRLNP_MapUTF8Char narrows HRLNP_DecodeUTF8Char
 * to one 16-bit unit. No state is kept between calls.
 */
#include "harlune/Config/tqm/HrlnpUtils.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

constexpr HRESULT32 PORT_OK = HRLN_RESULT(ST_OK, MODULE_PORT);

// Shared search of the bounded and unbounded substring finders.
char* FindSubstring(const char* a_strHaystack, const char* a_strNeedle, size_t a_unMaxLen, bool a_bIgnoreCase)
{
    if (a_strHaystack == nullptr || a_strNeedle == nullptr) {
        return nullptr;
    }
    const size_t unNeedle = std::strlen(a_strNeedle);
    // strnlen stops at the terminator or the limit, so the haystack needs no terminator within
    // a_unMaxLen. SIZE_MAX from the unbounded finders means the whole text.
    const size_t unHay = strnlen(a_strHaystack, a_unMaxLen);
    if (unNeedle > unHay) {
        return nullptr;
    }
    // The bound keeps i + k inside the measured haystack: 5 characters and a needle of 2 try
    // positions 0 to 3. An empty needle matches at once and answers the haystack itself.
    for (size_t i = 0; i + unNeedle <= unHay; ++i) {
        size_t k = 0;
        while (k < unNeedle && (a_bIgnoreCase ? HRLN_AsciiLower(a_strHaystack[i + k]) == HRLN_AsciiLower(a_strNeedle[k])
                                              : a_strHaystack[i + k] == a_strNeedle[k])) {
            ++k;
        }
        if (k == unNeedle) {
            return const_cast<char*>(a_strHaystack + i);
        }
    }
    return nullptr;
}

int32_t MapCase(char* a_strText, uint32_t a_unMaxLen, char (*a_pfnMap)(char))
{
    if (a_strText == nullptr) {
        return 0;
    }
    // The terminator must lie within the limit for a 0: "ab" with a limit of 2 is fully converted
    // and still answers -1, because index 2 is not looked at.
    for (uint32_t i = 0; i < a_unMaxLen; ++i) {
        if (a_strText[i] == '\0') {
            return 0;
        }
        a_strText[i] = a_pfnMap(a_strText[i]);
    }
    return -1;
}

// The text of a 32-bit magnitude with an optional sign; keeps the leading
// characters when the buffer is too small.
HRESULT32 FormatInteger(uint32_t a_unMagnitude, bool a_bNegative, char* a_strBuffer, uint32_t a_unSize,
                        uint32_t a_unRadix)
{
    // Radix 2 needs the most room: 32 digits and a sign.
    char digits[34];
    uint32_t n = 0;
    // Digits come out lowest first and are copied backwards below. The test at the end of the loop
    // lets 0 produce one digit.
    do {
        const uint32_t d = a_unMagnitude % a_unRadix;
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
        a_unMagnitude /= a_unRadix;
    } while (a_unMagnitude != 0);
    if (a_bNegative) {
        digits[n++] = '-';
    }
    // CheckIntegerArgs has ruled out size 0, so a_unSize - 1 cannot wrap. For -123 and a size of
    // 3, n is 4 and unFit is 2: the buffer gets "-1" and the answer is ST_TRUNCATED.
    const uint32_t unFit = n < a_unSize ? n : a_unSize - 1;
    for (uint32_t i = 0; i < unFit; ++i) {
        a_strBuffer[i] = digits[n - 1 - i];
    }
    a_strBuffer[unFit] = '\0';
    return unFit < n ? HRLN_RESULT(ST_TRUNCATED, MODULE_PORT) : PORT_OK;
}

HRESULT32 CheckIntegerArgs(const char* a_strBuffer, uint32_t a_unSize, uint32_t a_unRadix)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strBuffer);
    HRLN_GUARD_SCALAR(MODULE_PORT, a_unSize);
    // FormatInteger depends on this range: radix 0 would divide by zero, radix 1 would never
    // reduce the value, and above 36 the letters run out.
    if (a_unRadix < 2 || a_unRadix > 36) {
        const HRESULT32 r = HRLN_RESULT(ST_OUT_OF_RANGE, MODULE_PORT);
        HRLN_FAIL(HRLN_LVL_PARAM, r, " Failed: radix %u out of range\n", a_unRadix);
    }
    return PORT_OK;
}

bool InSet(char a_ch, const char* a_strSet, uint32_t a_unSetLen)
{
    // The set is counted, not terminated. With length 0 its pointer is not used at all.
    return a_unSetLen != 0 && std::memchr(a_strSet, a_ch, a_unSetLen) != nullptr;
}

}  // namespace

// ---- bounded strings ------------------------------------------------------------

uint32_t HRLN_strlen(const char* a_str)
{
    return a_str ? static_cast<uint32_t>(std::strlen(a_str)) : 0;
}

char* HRLN_strstr(const char* a_strHaystack, const char* a_strNeedle)
{
    return FindSubstring(a_strHaystack, a_strNeedle, SIZE_MAX, false);
}

uint32_t HRLN_strncpy(char* a_strDst, const char* a_strSrc, uint32_t a_unDstSize, uint32_t a_unMaxChars)
{
    if (a_strDst == nullptr || a_unDstSize == 0) {
        return 0;
    }
    // Only a_unMaxChars characters of the source are looked at, so it may lack a terminator if it
    // is at least that long. A null source counts as empty and clears the destination.
    const uint32_t unWant = a_strSrc ? static_cast<uint32_t>(strnlen(a_strSrc, a_unMaxChars)) : 0;
    const uint32_t unCopy = unWant < a_unDstSize - 1 ? unWant : a_unDstSize - 1;
    if (unCopy != 0) {
        // memmove lets source and destination overlap.
        std::memmove(a_strDst, a_strSrc, unCopy);
    }
    a_strDst[unCopy] = '\0';
    // Copying "abcdef" into 4 bytes stores "abc" and answers 4 + 3 = 7. A result of a_unDstSize or
    // more therefore means the text was cut; stopping at a_unMaxChars does not count as a cut.
    return unCopy < unWant ? a_unDstSize + (unWant - unCopy) : unCopy;
}

uint32_t HRLN_strncat(char* a_strDst, const char* a_strSrc, uint32_t a_unDstSize, uint32_t a_unMaxChars)
{
    if (a_strDst == nullptr) {
        return 0;
    }
    const uint32_t unCur = static_cast<uint32_t>(strnlen(a_strDst, a_unDstSize));
    // No terminator was found inside the destination, so there is no end to append to. Size 0 ends
    // here too.
    if (unCur >= a_unDstSize) {
        return unCur;
    }
    // The sum keeps the cut test of HRLN_strncpy valid: "ab" in 5 bytes plus "cdef" gives 2 + (3 +
    // 2) = 7, which is not below 5, and stores "abcd".
    return unCur + HRLN_strncpy(a_strDst + unCur, a_strSrc, a_unDstSize - unCur, a_unMaxChars);
}

void* HRLN_memmem(const void* a_pHaystack, const void* a_pNeedle, size_t a_unHaystackLen, size_t a_unNeedleLen)
{
    if (a_pHaystack == nullptr || a_pNeedle == nullptr) {
        return nullptr;
    }
    // The system's memmem takes each length right after its pointer, so the arguments change
    // places here.
    return memmem(a_pHaystack, a_unHaystackLen, a_pNeedle, a_unNeedleLen);
}

char* HRLN_strnstr(const char* a_strHaystack, const char* a_strNeedle, size_t a_unMaxLen)
{
    return FindSubstring(a_strHaystack, a_strNeedle, a_unMaxLen, false);
}

char* HRLN_stristr(const char* a_strHaystack, const char* a_strNeedle)
{
    return FindSubstring(a_strHaystack, a_strNeedle, SIZE_MAX, true);
}

char* HRLN_strnistr(const char* a_strHaystack, const char* a_strNeedle, size_t a_unMaxLen)
{
    return FindSubstring(a_strHaystack, a_strNeedle, a_unMaxLen, true);
}

char* HRLN_strnchr(const char* a_strText, char a_ch, int32_t a_nLength)
{
    if (a_strText == nullptr) {
        return nullptr;
    }
    // Any negative length searches up to the terminator. Otherwise memchr runs through embedded
    // NULs, so a_nLength must not reach past the caller's memory.
    if (a_nLength < 0) {
        return const_cast<char*>(std::strchr(a_strText, a_ch));
    }
    return static_cast<char*>(const_cast<void*>(std::memchr(a_strText, a_ch, static_cast<size_t>(a_nLength))));
}

int HRLN_strnicmp(const char* a_strA, const char* a_strB, size_t a_unCount)
{
    if (a_strA == nullptr || a_strB == nullptr) {
        // A null text sorts before any other, and two nulls are equal.
        return a_strA == a_strB ? 0 : (a_strA == nullptr ? -1 : 1);
    }
    for (size_t i = 0; i < a_unCount; ++i) {
        // Going through unsigned char makes bytes from 0x80 up sort after ASCII, whether or not
        // char is signed.
        const int a = static_cast<unsigned char>(HRLN_AsciiLower(a_strA[i]));
        const int b = static_cast<unsigned char>(HRLN_AsciiLower(a_strB[i]));
        // When a is 0 and equals b, both texts end here. HRLN_stricmp relies on this stop, as its
        // count of SIZE_MAX sets no real limit.
        if (a != b || a == 0) {
            return a - b;
        }
    }
    return 0;
}

int HRLN_stricmp(const char* a_strA, const char* a_strB)
{
    return HRLN_strnicmp(a_strA, a_strB, SIZE_MAX);
}

char* HRLN_strrev(char* a_strText)
{
    if (a_strText != nullptr) {
        size_t n = std::strlen(a_strText);
        // Swaps pairs from the outside in; with an odd length the middle character stays where it
        // is.
        for (size_t i = 0; i < n / 2; ++i) {
            const char c = a_strText[i];
            a_strText[i] = a_strText[n - 1 - i];
            a_strText[n - 1 - i] = c;
        }
    }
    return a_strText;
}

int32_t HRLN_strlwr(char* a_strText, uint32_t a_unMaxLen)
{
    return MapCase(a_strText, a_unMaxLen, HRLN_AsciiLower);
}

int32_t HRLN_strupr(char* a_strText, uint32_t a_unMaxLen)
{
    return MapCase(a_strText, a_unMaxLen, HRLN_AsciiUpper);
}

HRESULT32 HRLN_MSTR_TrimCString(char* a_strString, uint32_t a_unFlags, HRLN_STRARG a_pmstrWhiteSpaces)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_strString);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrWhiteSpaces);
    const char* strSet = MSTR_Raw(a_pmstrWhiteSpaces);
    const uint32_t unSet = MSTR_Len(a_pmstrWhiteSpaces);
    size_t unLen = std::strlen(a_strString);

    // This mode also removes characters inside the text and overrides the other two flags. With a
    // set of one space, " a b " becomes "ab", while left and right together give "a b". The write
    // index never passes the read index, so working in place loses nothing.
    if (a_unFlags & HRLN_MSTR_TRIM_ALL) {
        size_t w = 0;
        for (size_t r = 0; r < unLen; ++r) {
            if (!InSet(a_strString[r], strSet, unSet)) {
                a_strString[w++] = a_strString[r];
            }
        }
        a_strString[w] = '\0';
        return HRLN_RESULT(ST_OK, MODULE_STREAM);
    }
    // The right side goes first so that unLen is already the shortened length when the left side
    // is measured and moved. A text made only of set characters is empty by then.
    if (a_unFlags & HRLN_MSTR_TRIM_RIGHT) {
        while (unLen > 0 && InSet(a_strString[unLen - 1], strSet, unSet)) {
            --unLen;
        }
        a_strString[unLen] = '\0';
    }
    if (a_unFlags & HRLN_MSTR_TRIM_LEFT) {
        size_t unSkip = 0;
        while (unSkip < unLen && InSet(a_strString[unSkip], strSet, unSet)) {
            ++unSkip;
        }
        if (unSkip != 0) {
            // The extra byte moves the terminator along with the text.
            std::memmove(a_strString, a_strString + unSkip, unLen - unSkip + 1);
        }
    }
    return HRLN_RESULT(ST_OK, MODULE_STREAM);
}

// ---- numbers ------------------------------------------------------------------------

HRESULT32 HRLN_itoa(int32_t a_nValue, char* a_strBuffer, uint32_t a_unSize, uint32_t a_unRadix)
{
    const HRESULT32 r = CheckIntegerArgs(a_strBuffer, a_unSize, a_unRadix);
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    const bool bNegative = a_unRadix == 10 && a_nValue < 0;
    // Negating in unsigned arithmetic avoids overflow for INT32_MIN, which gives 2147483648.
    // Outside radix 10 the bit pattern is written: -1 in radix 16 is "ffffffff".
    const uint32_t unMagnitude = bNegative ? 0u - static_cast<uint32_t>(a_nValue) : static_cast<uint32_t>(a_nValue);
    return FormatInteger(unMagnitude, bNegative, a_strBuffer, a_unSize, a_unRadix);
}

HRESULT32 HRLN_ltoa(int32_t a_lValue, char* a_strBuffer, uint32_t a_unSize, uint32_t a_unRadix)
{
    return HRLN_itoa(a_lValue, a_strBuffer, a_unSize, a_unRadix);
}

HRESULT32 HRLN_ultoa(uint32_t a_ulValue, char* a_strBuffer, uint32_t a_unSize, uint32_t a_unRadix)
{
    const HRESULT32 r = CheckIntegerArgs(a_strBuffer, a_unSize, a_unRadix);
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    return FormatInteger(a_ulValue, false, a_strBuffer, a_unSize, a_unRadix);
}

HRESULT32 HRLNP_htoi(const char* a_strText, int32_t a_nLength, uint32_t* a_punValue, uint32_t* a_punDigits)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strText);
    HRLN_GUARD_PTR(MODULE_PORT, a_punValue);
    const uint32_t unLimit = a_nLength < 0 ? UINT32_MAX : static_cast<uint32_t>(a_nLength);
    uint32_t i = 0;
    // The second character is read only after a leading '0', so an empty text is not read past its
    // terminator.
    if (unLimit >= 2 && a_strText[0] == '0' && (a_strText[1] == 'x' || a_strText[1] == 'X')) {
        i = 2;
    }
    const uint32_t unFirstDigit = i;
    uint32_t unValue = 0;
    for (; i < unLimit; ++i) {
        const int d = HRLN_HexDigitValue(a_strText[i]);
        if (d < 0) {
            break;
        }
        // The check comes before the multiplication, so the largest accepted value is 0x7FFFFFFF
        // (0x7FFFFFF * 16 + 15). "80000000" fails at its eighth digit. Leading zeros do not count
        // towards the limit, and on failure neither output is written.
        if (unValue >= 0x8000000u) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_PORT, "Conversion failed, number too big.\n");
            return HRLN_RESULT(ST_MALFORMED, MODULE_PORT);
        }
        unValue = unValue * 16 + static_cast<uint32_t>(d);
    }
    // A prefix without digits, such as "0x", also ends here.
    if (i == unFirstDigit) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_PORT, "Conversion failed, no number.\n");
        return HRLN_RESULT(ST_MALFORMED, MODULE_PORT);
    }
    *a_punValue = unValue;
    if (a_punDigits != nullptr) {
        *a_punDigits = i;
    }
    return PORT_OK;
}

uint16_t HRLNP_ParseLong32(const char* a_strIn, char** a_pstrEnd, int a_nBase, int32_t* a_plValue)
{
    char* strEnd = nullptr;
    // strtol sets errno only on failure, so an old ERANGE would otherwise be taken for one of this
    // call.
    errno = 0;
    const long lValue = std::strtol(a_strIn, &strEnd, a_nBase);
    const bool bRange = errno == ERANGE;
    *a_pstrEnd = strEnd;
    // An end pointer still at the start means that no digit was read. The caller gets the end
    // pointer even so.
    if (strEnd == a_strIn) {
        return ST_NULL_PARAM;
    }
    // long is 64-bit here: the value must still fit the 32 bits callers store.
    if (bRange || lValue < INT32_MIN || lValue > INT32_MAX) {
        return ST_OUT_OF_RANGE;
    }
    *a_plValue = static_cast<int32_t>(lValue);
    return ST_OK;
}

uint16_t HRLNP_ParseULong32(const char* a_strIn, char** a_pstrEnd, int a_nBase, uint32_t* a_pulValue)
{
    char* strEnd = nullptr;
    errno = 0;
    const unsigned long ulValue = std::strtoul(a_strIn, &strEnd, a_nBase);
    bool bRange = errno == ERANGE;
    *a_pstrEnd = strEnd;
    if (strEnd == a_strIn) {
        return ST_NULL_PARAM;
    }
    // strtoul negates a "-n" text in its own width; redo that in 32 bits so the
    // range is the one of a 32-bit unsigned long.
    const char* p = a_strIn;
    // Skips the same white space as strtoul does in the C locale, only to find out whether a minus
    // sign follows.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    uint32_t unValue = 0;
    if (*p == '-') {
        // Negating again recovers the magnitude: "-1" arrives as 2^64 - 1, gives magnitude 1 and
        // ends as 0xFFFFFFFF. "-4294967296" has magnitude 2^32 and is out of range.
        const unsigned long ulMagnitude = 0ul - ulValue;
        bRange = bRange || ulMagnitude > UINT32_MAX;
        unValue = 0u - static_cast<uint32_t>(ulMagnitude);
    } else {
        bRange = bRange || ulValue > UINT32_MAX;
        unValue = static_cast<uint32_t>(ulValue);
    }
    if (bRange) {
        return ST_OUT_OF_RANGE;
    }
    *a_pulValue = unValue;
    return ST_OK;
}

namespace {

// Turns the bare status into a result of the port module. The function name is passed in so that
// the report carries the public function's name instead of this helper's.
HRESULT32 ReportParse(uint16_t a_status, const char* a_strIn, const char* a_strFunction)
{
    const HRESULT32 r = HRLN_RESULT(a_status, MODULE_PORT);
    if (a_status == ST_NULL_PARAM) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, a_strFunction, r, "No value could be parsed from string: %s\n", a_strIn);
    } else if (a_status == ST_OUT_OF_RANGE) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, a_strFunction, r, "Parsed value out of range. String: %s\n", a_strIn);
    }
    return r;
}

}  // namespace

namespace {

template <class T>
HRESULT32 ParseLogged(uint16_t (*a_pfnParse)(const char*, char**, int, T*), const char* a_strIn, char** a_pstrEnd,
                      int a_nBase, T* a_pOut, const char* a_strFunction)
{
    // The parsers write the end pointer without a null check, while for the public callers it is
    // optional; the local variable bridges the two.
    char* strEnd = nullptr;
    const uint16_t status = a_pfnParse(a_strIn, &strEnd, a_nBase, a_pOut);
    if (a_pstrEnd != nullptr) {
        *a_pstrEnd = strEnd;
    }
    return ReportParse(status, a_strIn, a_strFunction);
}

}  // namespace

HRESULT32 HRLNP_strtol(const char* a_strIn, char** a_pstrEnd, int a_nBase, int32_t* a_ploOut)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strIn);
    HRLN_GUARD_PTR(MODULE_PORT, a_ploOut);
    return ParseLogged(HRLNP_ParseLong32, a_strIn, a_pstrEnd, a_nBase, a_ploOut, __func__);
}

HRESULT32 HRLNP_strtoul(const char* a_strIn, char** a_pstrEnd, int a_nBase, uint32_t* a_pulOut)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strIn);
    HRLN_GUARD_PTR(MODULE_PORT, a_pulOut);
    return ParseLogged(HRLNP_ParseULong32, a_strIn, a_pstrEnd, a_nBase, a_pulOut, __func__);
}

HRESULT32 HRLN_strtod(const char* a_strText, uint32_t a_unLength, double* a_pdValue, uint32_t* a_punConsumed)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strText);
    HRLN_GUARD_PTR(MODULE_PORT, a_pdValue);
    char buffer[320];
    const char* p = a_strText;
    if (a_unLength != HRLN_LEN_NUL_TERMINATED) {
        // strtod needs a terminator, which a counted text may lack, so it works on a copy. At most
        // 319 characters are considered; whatever follows them does not reach the conversion.
        const uint32_t unCopy = a_unLength < sizeof(buffer) - 1 ? a_unLength : sizeof(buffer) - 1;
        std::memcpy(buffer, a_strText, unCopy);
        buffer[unCopy] = '\0';
        p = buffer;
    }
    char* strEnd = nullptr;
    errno = 0;
    const double dValue = std::strtod(p, &strEnd);
    // Counted from p, so the offset is the same in the copy and in the caller's text.
    const uint32_t unConsumed = static_cast<uint32_t>(strEnd - p);
    if (a_punConsumed != nullptr) {
        *a_punConsumed = unConsumed;
    }
    if (unConsumed == 0) {
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_PORT);
    }
    // The count of consumed characters is already stored here, but the value is left untouched.
    if (errno == ERANGE) {
        return HRLN_RESULT(ST_OUT_OF_RANGE, MODULE_PORT);
    }
    *a_pdValue = dValue;
    // "1.5abc" stores 1.5, reports 3 consumed characters and answers ST_IGNORED for the rest.
    return *strEnd == '\0' ? PORT_OK : HRLN_RESULT(ST_IGNORED, MODULE_PORT);
}

bool HRLN_finite(double a_dValue)
{
    // Infinity is larger than the maximum, and a comparison with NaN is false, so both answer
    // false.
    return std::fabs(a_dValue) <= std::numeric_limits<double>::max();
}

HRESULT32 HRLN_Round(double a_dValue, int32_t a_nDigits, uint32_t a_unStrategy, double* a_pdResult)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pdResult);
    if (a_unStrategy != HRLN_ROUND_HALF_UP) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "Unknown rounding strategy!\n");
        return HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_PORT);
    }
    const double dScale = std::pow(10.0, a_nDigits);
    *a_pdResult = std::floor(0.5 + a_dValue * dScale) / dScale;
    return PORT_OK;
}

// ---- formatted text ---------------------------------------------------------------------

int32_t HRLNP_vsnprintf(char* a_strBuffer, uint32_t a_unBufferSize, uint32_t /*a_unIgnored*/, const char* a_strFormat,
                        va_list a_args)
{
    const int n = std::vsnprintf(a_strBuffer, a_unBufferSize, a_strFormat, a_args);
    // A length equal to the size does not fit either, as the terminator needs a byte: "hello" in 5
    // bytes answers -5. A negative error from vsnprintf passes through as it is.
    if (n >= 0 && static_cast<uint32_t>(n) >= a_unBufferSize) {
        return -n;
    }
    return n;
}

HRESULT32 HRLNP_snprintf(char* a_strBuffer, uint32_t a_nBufferSize, int32_t a_nMaxLength, int32_t* a_pnLength,
                         const char* a_strFormat, ...)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strBuffer);
    HRLN_GUARD_SCALAR(MODULE_PORT, a_nBufferSize);
    HRLN_GUARD_PTR(MODULE_PORT, a_strFormat);
    va_list args;
    va_start(args, a_strFormat);
    const int n = std::vsnprintf(a_strBuffer, a_nBufferSize, a_strFormat, args);
    va_end(args);
    if (n < 0) {
        a_strBuffer[0] = '\0';
        if (a_pnLength != nullptr) {
            *a_pnLength = n;
        }
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_PORT);
    }
    // The guard on the size keeps this subtraction from wrapping.
    uint32_t unLimit = a_nBufferSize - 1;
    if (a_nMaxLength > 0 && static_cast<uint32_t>(a_nMaxLength) < unLimit) {
        unLimit = static_cast<uint32_t>(a_nMaxLength);
    }
    // a_nMaxLength cuts even when the buffer has room: "hello" with a maximum of 3 leaves "hel",
    // sets the length to -5 and answers ST_NO_MEMORY.
    if (static_cast<uint32_t>(n) > unLimit) {
        a_strBuffer[unLimit] = '\0';
        if (a_pnLength != nullptr) {
            *a_pnLength = -n;
        }
        return HRLN_RESULT(ST_NO_MEMORY, MODULE_PORT);
    }
    if (a_pnLength != nullptr) {
        *a_pnLength = n;
    }
    return PORT_OK;
}

int HRLNP_sscanf(const char* a_strText, const char* a_strFormat, ...)
{
    va_list args;
    va_start(args, a_strFormat);
    const int n = std::vsscanf(a_strText, a_strFormat, args);
    va_end(args);
    return n;
}

// ---- UTF-8 -------------------------------------------------------------------------------

HRESULT32 HRLNP_DecodeUTF8Char(const char** a_ppText, size_t a_unRemaining, uint32_t* a_punCodepoint)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_punCodepoint);
    HRLN_GUARD_PTR(MODULE_PORT, a_ppText);
    HRLN_GUARD_PTR(MODULE_PORT, *a_ppText);
    HRLN_GUARD_SCALAR(MODULE_PORT, a_unRemaining);
    constexpr HRESULT32 BAD = HRLN_RESULT(ST_NULL_PARAM, MODULE_PORT);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(*a_ppText);
    const uint8_t byLead = p[0];
    if (byLead < 0x80) {
        *a_punCodepoint = byLead;
        ++*a_ppText;
        return PORT_OK;
    }

    size_t unNeed = 0;
    uint32_t unValue = 0;
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 and above
    // would pass U+10FFFF. The masks keep the payload bits of the lead byte.
    if (byLead >= 0xC2 && byLead <= 0xDF) {
        unNeed = 2;
        unValue = byLead & 0x1F;
    } else if (byLead >= 0xE0 && byLead <= 0xEF) {
        unNeed = 3;
        unValue = byLead & 0x0F;
    } else if (byLead >= 0xF0 && byLead <= 0xF4) {
        unNeed = 4;
        unValue = byLead & 0x07;
    } else {
        HRLN_FAIL(HRLN_LVL_INFO, BAD, "UTF8 invalid startbyte: %02x\n", byLead);
    }
    // Overlong forms, surrogates and values past U+10FFFF show in the second byte.
    if (a_unRemaining > 1) {
        const uint8_t bySecond = p[1];
        const bool bBad = (byLead == 0xE0 && bySecond < 0xA0) || (byLead == 0xED && bySecond >= 0xA0) ||
                          (byLead == 0xF0 && bySecond < 0x90) || (byLead == 0xF4 && bySecond >= 0x90);
        if (bBad) {
            HRLN_FAIL(HRLN_LVL_INFO, BAD, "UTF8 invalid encoding: %02x %02x\n", byLead, bySecond);
        }
    }
    if (a_unRemaining < unNeed) {
        HRLN_FAIL(HRLN_LVL_INFO, BAD, "UTF8 sequence too short: %zu/%zu\n", a_unRemaining, unNeed);
    }
    for (size_t i = 1; i < unNeed; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            HRLN_FAIL(HRLN_LVL_INFO, BAD, "UTF8 invalid subsequent byte: %02x\n", p[i]);
        }
        // Each following byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC. The caller's
        // pointer and value change only after every byte has passed.
        unValue = (unValue << 6) | (p[i] & 0x3F);
    }
    *a_punCodepoint = unValue;
    *a_ppText += unNeed;
    return PORT_OK;
}

HRESULT32 HRLNP_MapUTF8Char(const char** a_ppText, size_t a_unRemaining, uint16_t* a_punCodeUnit)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_punCodeUnit);
    // Kept because the decoder moves the pointer on success, even for a character that is then
    // refused. A null a_ppText is left for the decoder's guard to report.
    const char* pStart = a_ppText != nullptr ? *a_ppText : nullptr;
    uint32_t unValue = 0;
    const HRESULT32 result = HRLNP_DecodeUTF8Char(a_ppText, a_unRemaining, &unValue);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Does not fit in one 16-bit unit: F0 9F 98 80 decodes to U+1F600, so the pointer goes back to
    // its start.
    if (unValue >= 0x10000) {
        *a_ppText = pStart;
        constexpr HRESULT32 BAD = HRLN_RESULT(ST_NULL_PARAM, MODULE_PORT);
        HRLN_FAIL(HRLN_LVL_INFO, BAD, "UTF8 more than 2 byte: %8zx\n", static_cast<size_t>(unValue));
    }
    *a_punCodeUnit = static_cast<uint16_t>(unValue);
    return PORT_OK;
}

HRESULT32 HRLNP_MapUnicodeToUTF8(const uint16_t* a_pwText, uint32_t a_unBufferSize, char* a_strBuffer)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pwText);
    HRLN_GUARD_SCALAR(MODULE_PORT, a_unBufferSize);
    HRLN_GUARD_PTR(MODULE_PORT, a_strBuffer);
    uint32_t w = 0;
    for (const uint16_t* p = a_pwText; *p != 0; ++p) {
        const uint32_t c = *p;
        const uint32_t unBytes = c < 0x80 ? 1 : (c < 0x800 ? 2 : 3);
        // Counts the whole character plus the terminator, so a cut never splits a sequence and the
        // terminator has room. U+20AC needs 3 + 1 bytes; a buffer of 3 gets an empty text and
        // ST_TRUNCATED.
        if (w + unBytes + 1 > a_unBufferSize) {
            a_strBuffer[w] = '\0';
            return HRLN_RESULT(ST_TRUNCATED, MODULE_PORT);
        }
        if (unBytes == 1) {
            a_strBuffer[w++] = static_cast<char>(c);
        } else if (unBytes == 2) {
            a_strBuffer[w++] = static_cast<char>(0xC0 | (c >> 6));
            a_strBuffer[w++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // The top 4 bits go into the lead byte and 6 into each of the others: 0x20AC becomes
            // E2 82 AC.
            a_strBuffer[w++] = static_cast<char>(0xE0 | (c >> 12));
            a_strBuffer[w++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            a_strBuffer[w++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    a_strBuffer[w] = '\0';
    return PORT_OK;
}
