// Built-ins for output (write, die, DebugTrace), numbers (parseInt,
// parseFloat, isNaN, isFinite), texts (ReplaceString, EncodeString and
// DecodeString, CreateGUID, GetSystemTime, GetLanguage), the server's options
// (GetHarluneConfigParam) and the compiler (Compile).
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnConfig.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Returned for a wrong number of arguments in parseInt, parseFloat and GetConfigParam, and by
// parseFloat for a text that gives no finite number.
constexpr HRESULT32 CONVERSION = HRLN_RESULT(ST_MALFORMED, MODULE_HRSL);
// Stands for something the call depends on being absent: the HTTP service, the request, or a value
// in parseInt's first argument.
constexpr HRESULT32 NOT_AVAILABLE = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HRSL);

// Every argument as text through a_fn(text, length); a failing conversion or
// a_fn ends the loop with its code.
template <class FN>
HRESULT32 EachText(int32_t a_nArgc, HRLN_OMU_VALUE* a_avalArgv, FN a_fn)
{
    // Each argument is converted and handled before the next is looked at, so what the first ones
    // wrote stays written when a later one fails. No arguments, or a null array, is a success.
    for (int32_t i = 0; a_avalArgv != nullptr && i < a_nArgc; ++i) {
        const char* strText = nullptr;
        uint32_t unLength = 0;
        HRESULT32 result = HRSL_ArgTextOrNull(&a_avalArgv[i], &strText, &unLength);
        if (!HRLN_IS_ERROR(result)) {
            result = a_fn(strText, unLength);
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return HRSL_OK;
}

// Output without the line counting, which Die uses directly and Write reaches through
// HRSL_WriteCountingLines. A failure is logged here and handed on, so callers need not report it
// again.
HRESULT32 WriteText(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strText, uint32_t a_unLength)
{
    const HRESULT32 result = HRLN_HRSL2_PAGE_Output(a_pCtx, a_strText, a_unLength);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "write", result, " Failed: Error writing output.\n");
    }
    return result;
}

// Where the pattern occurs first at or after a_unFrom, ASCII letters without case.
uint32_t FindNoCase(const char* a_strText, uint32_t a_unLength, const char* a_strPattern, uint32_t a_unPattern, uint32_t a_unFrom)
{
    // The text's length stands for "not found"; a real match cannot start there, as the pattern
    // has at least one character. In "Hello hELlo" the pattern "hello" is found at 6 when the
    // search starts at 1. An empty pattern matches nowhere.
    for (uint32_t i = a_unFrom; a_unPattern > 0 && i + a_unPattern <= a_unLength; ++i) {
        uint32_t j = 0;
        while (j < a_unPattern && HRLN_AsciiLower(a_strText[i + j]) == HRLN_AsciiLower(a_strPattern[j])) {
            ++j;
        }
        if (j == a_unPattern) {
            return i;
        }
    }
    return a_unLength;
}

// Pairs a name with the code handed unchanged to GetConfigOption. The low 16 bits of the code also
// select in GetConfigParam how the answer is turned into a script value, so they must fit what the
// option delivers.
struct CONFIG_OPTION {
    const char* strName;
    uint32_t unCode;
};

// The options a page may read. The certificates' default password is not one
// of them: it protects the keys the server creates.
constexpr CONFIG_OPTION CONFIG_OPTIONS[] = {
    {"HTTP_PORT", 0x0001000D},
    {"ALTERNATE_HTTP_PORT", 0x0002000D},
    {"HTTPS_PORT", 0x0003000D},
    {"ALTERNATE_HTTPS_PORT", 0x0004000D},
    {"FAIL_SAFE_WEB_CFG", 0x00050008},
    {"TIMEZONE", 0x00060001},
    {"IS_DST", 0x00070008},
    {"SYSTEM_ROOT", 0x00080012},
    {"WWW_ROOT", 0x00090012},
    {"HTTP_ADDRESSES", 0x000A001F},
    {"HTTPS_ADDRESSES", 0x000B001F},
    {"WEBSITE_PREFIX", 0x000C0012},
    {"DEFAULT_DOCUMENT", 0x000D0012},
    {"CERT_DEFAULT_KEY_LENGTH", 0x000E0012},
    {"CERT_DEFAULT_HASH", 0x000F0012},
    {"CERT_DEFAULT_COUNTRY", 0x00100012},
    {"CERT_DEFAULT_PROVINCE", 0x00110012},
    {"CERT_DEFAULT_COMMON_NAME", 0x00120012},
    {"CERT_DEFAULT_LOCALITY", 0x00130012},
    {"CERT_DEFAULT_ORGANIZATION", 0x00140012},
    {"CERT_DEFAULT_ORG_UNIT", 0x00150012},
    {"CERT_DEFAULT_EMAIL", 0x00160012},
    {"CERT_DEFAULT_CA", 0x00180012},
    {"CERT_DEFAULT_DC", 0x00190012},
    {"CERT_DEFAULT_SERIALNUMBER", 0x001C0012},
    {"CERT_DEFAULT_SELFSIGNED_VALIDITY_DURATION", 0x001A0012},
    {"CERT_DEFAULT_CASIGNED_VALIDITY_DURATION", 0x001B0012},
    {"SERVER_CONFIG", 0x001D0026},
    {"HTTPS_REDIRECT", 0x0020000D},
    {"DST_MINUTES", 0x0040000D},
};

}  // namespace

// Keeps unCurrentLineLen, the number of bytes since the last line break, up to date while writing.
// The count changes before the output is tried, so it includes text whose writing fails.
HRESULT32 HRSL_WriteCountingLines(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strText, uint32_t a_unLength)
{
    // A null value writes nothing and leaves the count as it is.
    if (a_strText == nullptr) {
        return HRSL_OK;
    }
    const char* pEnd = a_strText + a_unLength;
    const char* pLineFeed = nullptr;
    const char* pReturn = nullptr;
    for (const char* p = a_strText; p < pEnd; ++p) {
        pLineFeed = *p == '\n' ? p : pLineFeed;
        pReturn = *p == '\r' ? p : pReturn;
    }
    // A line feed wins over a carriage return, even if the return comes later; the return counts
    // just in a text without line feeds. For "ab\r\ncde" the new length is 3. A text without a
    // break adds its whole length to the current line.
    const char* pBreak = pLineFeed != nullptr ? pLineFeed : pReturn;
    a_pCtx->unCurrentLineLen = pBreak != nullptr ? static_cast<uint32_t>(pEnd - pBreak - 1) : a_pCtx->unCurrentLineLen + a_unLength;
    return WriteText(a_pCtx, a_strText, a_unLength);
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_Write)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    // The call has no value of its own; emptying the result keeps an earlier value from showing
    // through.
    HRSL_OM().CleanupValue(a_pResult);
    return EachText(a_nArgc, a_avalArgv, [a_pCtx](const char* a_strText, uint32_t a_unLength) {
        return HRSL_WriteCountingLines(a_pCtx, a_strText, a_unLength);
    });
}

// Writes its arguments, then ends with HRSL_DIED in place of HRSL_OK, which is how the caller
// learns that the page stops. If the writing fails, that error is returned instead. The line
// length is not kept here.
HRSL_BUILTIN(HRLN_HRSL2_FNC_Die)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRSL_OM().CleanupValue(a_pResult);
    const HRESULT32 result = EachText(a_nArgc, a_avalArgv, [a_pCtx](const char* a_strText, uint32_t a_unLength) {
        return WriteText(a_pCtx, a_strText, a_unLength);
    });
    return HRLN_IS_ERROR(result) ? result : HRSL_DIED;
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_DebugTrace)
{
    (void)a_pCtx;
    (void)a_unFlags;
    (void)a_pmstrName;
    (void)a_pResult;
    return EachText(a_nArgc, a_avalArgv, [](const char* a_strText, uint32_t a_unLength) {
        if (a_strText != nullptr) {
            // The length limits what is printed, so the text need not end with a terminator.
            HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "HRSL-TRACE: %.*s\n", static_cast<int>(a_unLength), a_strText);
        }
        return HRSL_OK;
    });
}

// Has two ways to fail. Wrong arguments or a failed conversion to text are reported and return an
// error, while a text that holds no number is a success with the text "NaN" as its result.
HRSL_BUILTIN(HRLN_HRSL2_FNC_ParseInt)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_avalArgv);
    if (a_nArgc >= 3) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "parseInt", "Error during conversion.");
        return CONVERSION;
    }
    int32_t nRadix = 0;
    HRESULT32 result = a_nArgc == 2 ? HRSL_ArgI4(&a_avalArgv[1], &nRadix) : HRSL_OK;
    const char* strText = nullptr;
    uint32_t unLength = 0;
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_ArgTextOrNull(&a_avalArgv[0], &strText, &unLength);
        // A null value is an error here and does not become "NaN".
        result = !HRLN_IS_ERROR(result) && strText == nullptr ? NOT_AVAILABLE : result;
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "parseInt", "Error during conversion.");
        return result;
    }
    // The prefix overrides the radix the page gave: "0x1F" is read with radix 16 even when 10 was
    // passed. "0x" alone is too short for this rule.
    if (unLength > 2 && strText[0] == '0' && (strText[1] == 'x' || strText[1] == 'X')) {
        nRadix = 16;
    }
    int32_t nValue = 0;
    char* pEnd = nullptr;
    // Radix 0 is what a call with one argument uses and leaves the choice to the parser. Values
    // such as 1 or 37 are kept from the parser and give "NaN".
    const bool bRadix = nRadix == 0 || (nRadix >= 2 && nRadix <= 36);
    // The end pointer must have moved, or no digit was read. Characters after the number are not
    // checked for.
    if (bRadix && HRLNP_ParseLong32(strText, &pEnd, nRadix, &nValue) == ST_OK && pEnd != strText) {
        return HRSL_SetI4(a_pResult, nValue);
    }
    return HRSL_SetText(a_pResult, "NaN", 3);
}

// Unlike parseInt, a text without a number is an error here, with a message, and not a "NaN"
// result.
HRSL_BUILTIN(HRLN_HRSL2_FNC_ParseFloat)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_avalArgv);
    const char* strText = nullptr;
    uint32_t unLength = 0;
    HRESULT32 result = a_nArgc >= 2 ? CONVERSION : HRSL_ArgText(&a_avalArgv[0], &strText, &unLength);
    double dValue = 0.0;
    uint32_t unConsumed = 0;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_strtod(strText, unLength, &dValue, &unConsumed);
        // At least one character must belong to the number, and the value must be finite, so an
        // overflow to infinity fails too. unConsumed is not compared with the length, so text
        // after the number is accepted.
        result = !HRLN_IS_ERROR(result) && (unConsumed == 0 || !std::isfinite(dValue)) ? CONVERSION : result;
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "parseFloat", "Error during conversion.");
        return result;
    }
    return HRSL_SetR8(a_pResult, dValue);
}

namespace {

// 1 for isNaN, 0 for isFinite, when the value is no number at all.
HRESULT32 TestNumber(HRLN_HRSL2_RT_CTX* a_pCtx, int32_t a_nArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult, bool a_bNaN)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    if (a_nArgc != 1 || a_avalArgv == nullptr) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, a_bNaN ? "isNan" : "isFinite",
                            a_bNaN ? "Expecting one parameter: isNan( Number )." : "Expecting one parameter: isFinite( Number ).");
        return HRSL_NULL_PARAM;
    }
    // A number followed by other characters converts only in part: no number.
    const HRESULT32 result = HRSL_OM().ConvertValue(&a_avalArgv[0], HRLN_VT_R8);
    double dValue = 0.0;
    // ConvertValue changes the argument itself to a floating-point value, which HRSL_ArgR8 then
    // reads. A text like "12abc" ends here through the truncated status and gives 1 for isNaN and
    // 0 for isFinite.
    if (HRLN_IS_ERROR(result) || HRLN_HAS_STATUS(result, ST_TRUNCATED) || HRLN_IS_ERROR(HRSL_ArgR8(&a_avalArgv[0], &dValue))) {
        return HRSL_SetI4(a_pResult, a_bNaN ? 1 : 0);
    }
    // Infinity gives 0 for both tests. A NaN needs no extra check in isFinite, because a
    // comparison with NaN is false and so yields 0.
    return HRSL_SetI4(a_pResult, a_bNaN ? (std::isnan(dValue) ? 1 : 0) : (std::fabs(dValue) <= DBL_MAX ? 1 : 0));
}

}  // namespace

HRSL_BUILTIN(HRLN_HRSL2_FNC_IsNaN)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    return TestNumber(a_pCtx, a_nArgc, a_avalArgv, a_pResult, true);
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_IsFinite)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    return TestNumber(a_pCtx, a_nArgc, a_avalArgv, a_pResult, false);
}

// Replaces every occurrence from left to right, without regard to ASCII case. Searching goes on in
// the source text behind each match, so a replacement that contains the pattern is not replaced
// again.
HRSL_BUILTIN(HRLN_HRSL2_FNC_ReplaceString)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    if (a_nArgc < 3 || a_avalArgv == nullptr) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "ReplaceString",
                            "Expecting at least 3 parameter: ReplaceString( String, SearchString, ReplaceString ).");
        return HRSL_NULL_PARAM;
    }
    const char* astr[3] = {};
    uint32_t aun[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        const HRESULT32 result = HRSL_ArgText(&a_avalArgv[i], &astr[i], &aun[i]);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    // The result grows as needed (it was cut at 512 characters once).
    STRM out;
    HRSL_InitStream(&out);
    HRESULT32 result = HRSL_OK;
    uint32_t unFrom = 0;
    // With "aXbx", pattern "x" and replacement "--", the rounds write "a--" and "b--", and a last
    // one finds nothing, writes an empty rest and leaves. An empty pattern copies the text
    // unchanged in the first round.
    while (!HRLN_IS_ERROR(result) && unFrom <= aun[0]) {
        const uint32_t unAt = FindNoCase(astr[0], aun[0], astr[1], aun[1], unFrom);
        result = HRSL_Strm().Write(&out, astr[0] + unFrom, unAt - unFrom);
        if (unAt == aun[0]) {
            break;
        }
        if (!HRLN_IS_ERROR(result)) {
            result = HRSL_Strm().Write(&out, astr[2], aun[2]);
        }
        // A match implies a pattern of at least one character, so each round moves forward and the
        // loop ends.
        unFrom = unAt + aun[1];
    }
    // The stream is released before the macro, which returns from the function. Whatever code the
    // stream gave, the page gets a memory error.
    if (HRLN_IS_ERROR(result)) {
        HRSL_Strm().FreeStream(&out);
        HRLN_FAIL_MEMORY(MODULE_HRSL, "mstrDestination");
    }
    // The stream is freed right after this, so the result must have its own text by then.
    result = HRSL_SetText(a_pResult, out.strStream, out.unStreamSize);
    HRSL_Strm().FreeStream(&out);
    return result;
}

// Serves both EncodeString and DecodeString: exactly "DecodeString" decodes, another name or none
// encodes.
HRSL_BUILTIN(HRLN_HRSL2_FNC_XCodeString)
{
    (void)a_unFlags;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRSL_OM().CleanupValue(a_pResult);
    const bool bDecode = a_pmstrName != nullptr && a_pmstrName->unLength == 12 && std::memcmp(a_pmstrName->strContent, "DecodeString", 12) == 0;
    if (a_nArgc != 1 && a_nArgc != 2) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "XCodeString", "%.*s expects one or two string parameters, got %d.",
                            a_pmstrName != nullptr ? static_cast<int>(a_pmstrName->unLength) : 0,
                            a_pmstrName != nullptr ? a_pmstrName->strContent : "", static_cast<int>(a_nArgc));
        // A wrong count is reported but does not fail the call. Without arguments the result stays
        // empty; with three or more the first is still converted, with the default table, as the
        // table argument is read just when there are exactly two.
        if (a_nArgc < 1) {
            return HRSL_OK;
        }
    }
    const char* strText = nullptr;
    uint32_t unText = 0;
    HRESULT32 result = HRSL_ArgTextOrNull(&a_avalArgv[0], &strText, &unText);
    // A null value gives an empty result and success.
    if (HRLN_IS_ERROR(result) || strText == nullptr) {
        return HRLN_IS_ERROR(result) ? result : HRSL_OK;
    }
    MSTR table = MSTR_View("URL");
    if (a_nArgc == 2) {
        const char* strTable = nullptr;
        uint32_t unTable = 0;
        result = HRSL_ArgText(&a_avalArgv[1], &strTable, &unTable);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // An empty table name keeps "URL".
        if (unTable > 0) {
            table = MSTR_View(strTable, unTable);
        }
    }
    const MSTR text = MSTR_View(strText, unText);
    MSTR produced = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    result = bDecode ? HRLN_HRSL2_g_pEscaper->Decode(&text, &table, nullptr, 0, &produced, &bChanged)
                     : HRLN_HRSL2_g_pEscaper->Encode(&text, &table, nullptr, 0, &produced, &bChanged);
    if (HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "XCodeString", bDecode ? "Decoding failed." : "Encoding failed.");
        return result;
    }
    result = HRSL_SetText(a_pResult, produced.strContent, produced.unLength);
    // As in HRSL_SetText above, the produced text must be used before this point. The escaper gets
    // a buffer back just when bChanged is set.
    if (bChanged) {
        HRLN_HRSL2_g_pEscaper->FreeBuffer(&produced.strContent);
    }
    return result;
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_CreateGUID)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    (void)a_nArgc;
    (void)a_avalArgv;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    using PFN_WRITE_GLOBAL_ID = HRESULT32 (*)(char* a_strBuffer);
    // The service is reached through a table of functions, so the pointer type used must match
    // what stands in the given slot.
    const void* pHttp = HRLN_HRSL2_HTTPService();
    // Room for 36 characters, the length of a GUID in its usual form with hyphens, and a
    // terminator. The length below is searched within 36 characters and so stays inside the
    // buffer.
    char strId[37] = {};
    const HRESULT32 result = pHttp != nullptr ? HRLN_SlotOf<PFN_WRITE_GLOBAL_ID>(pHttp, 1)(strId) : NOT_AVAILABLE;
    // A failure is the page's to see: no identifier is made up.
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_HRSL), " Failed: Error creating global ID.\n");
    }
    return HRSL_SetText(a_pResult, strId, static_cast<uint32_t>(strnlen(strId, sizeof(strId) - 1)));
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_GetSystemTime)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    (void)a_avalArgv;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    if (a_nArgc != 0) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "GetSystemTime", "Expecting no parameter: GetSystemTime().");
        return HRSL_NULL_PARAM;
    }
    MSTR* pTime = nullptr;
    // The timer writes into a string the caller provides, so it is created first with room for 30.
    HRESULT32 result = HRLN_RETAG(HRSL_Str().Create(30, &pTime), MODULE_HRSL);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(HRLN_g_pMCB->pTimer->ToString(nullptr, pTime), MODULE_HRSL);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_SetText(a_pResult, pTime->strContent, pTime->unLength);
    }
    // The one release for all paths from here, since the steps above skip themselves after a
    // failure instead of returning.
    HRSL_Str().Free(&pTime);
    return result;
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_GetLanguage)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    (void)a_avalArgv;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    // The language belongs to a request, so a page that runs without one gets an error and not a
    // default.
    if (a_pCtx->pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, NOT_AVAILABLE, "a_hHRSLContext->pECB was HRLN_NULL Can only be called due an HTTP Request.\n");
    }
    if (a_nArgc != 0) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "GetLanguage", "Expecting no parameter: GetLanguage().");
        return HRSL_NULL_PARAM;
    }
    using PFN_GET_LANGUAGE = HRESULT32 (*)(ECB* a_pECB, MSTR* a_pmstrLanguage);
    const void* pHttp = HRLN_HRSL2_HTTPService();
    MSTR language = MSTR_EMPTY_VIEW();
    const HRESULT32 result = pHttp != nullptr ? HRLN_SlotOf<PFN_GET_LANGUAGE>(pHttp, 14)(a_pCtx->pECB, &language) : NOT_AVAILABLE;
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_HRSL), " Failed: Actual Language cannot be retrieved.\n");
    }
    uint32_t unLetters = 0;
    // Keeps the leading letters alone: "en-US" becomes "en". A missing or empty language leaves
    // the count at 0 and gives an empty text.
    while (language.strContent != nullptr && unLetters < language.unLength && HRLN_IsAlpha(language.strContent[unLetters])) {
        ++unLetters;
    }
    return HRSL_SetText(a_pResult, language.strContent, unLetters);
}

// Looks the name up in CONFIG_OPTIONS, fetches the value by its code and converts it by the type
// in that code. A name outside the table fails before the configuration is asked, so the table
// decides what pages can see.
HRSL_BUILTIN(HRLN_HRSL2_FNC_GetConfigParam)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_avalArgv);
    if (a_nArgc != 1) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "GetConfigParam", "Needs exact one parameter (the option name).\n");
        return CONVERSION;
    }
    const char* strName = nullptr;
    uint32_t unName = 0;
    const HRESULT32 result = HRSL_ArgText(&a_avalArgv[0], &strName, &unName);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const CONFIG_OPTION* pOption = nullptr;
    for (const CONFIG_OPTION& option : CONFIG_OPTIONS) {
        // The lengths are compared first, so "HTTP" does not match "HTTP_PORT" and memcmp stays
        // within both texts. The case of the letters counts.
        if (std::strlen(option.strName) == unName && std::memcmp(option.strName, strName, unName) == 0) {
            pOption = &option;
        }
    }
    if (pOption == nullptr) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "GetConfigParam", "parameter name not known.\n");
        return HRSL_NOT_FOUND;
    }
    uintptr_t uWord = 0;
    if (HRLN_g_pMCB->GetConfigOption == nullptr || HRLN_IS_ERROR(HRLN_g_pMCB->GetConfigOption(pOption->unCode, &uWord, nullptr))) {
        // An option that cannot be read is no error for the page: it falls back to 0, which the
        // switch turns into the number 0 or an empty text.
        uWord = 0;
    }
    switch (pOption->unCode & 0xFFFF) {
    case HRLN_VT_BOOL:
    case HRLN_VT_UI4:
        return HRSL_SetNumber(a_pResult, pOption->unCode & 0xFFFF, static_cast<uint32_t>(uWord), 4);
    case HRLN_VT_UI2:
        return HRSL_SetNumber(a_pResult, HRLN_VT_UI2, static_cast<uint32_t>(uWord), 2);
    case HRLN_VT_LPSTR: {
        // For texts the word is an address, so 0 must be caught before it is used as one.
        const HRLN_STRARG text = uWord != 0 ? HRLN_STRARG::FromMarked(reinterpret_cast<const void*>(uWord)) : HRLN_STRARG("");
        return HRSL_SetText(a_pResult, MSTR_Raw(text), MSTR_Len(text));
    }
    default: {
        // Types without a conversion above give the text "undefined" together with HRSL_NOTHING,
        // so a caller can tell this from an option that really holds that text.
        const HRESULT32 set = HRSL_SetText(a_pResult, "undefined", 9);
        return HRLN_IS_ERROR(set) ? set : HRSL_NOTHING;
    }
    }
}

// Compiles the whole tree without arguments, or the one file named first. The compiler writes into
// a stream of its own, and its text is added behind the headline in the report that becomes the
// result.
HRSL_BUILTIN(HRLN_HRSL2_FNC_Compile)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    if (a_nArgc < 0 || a_nArgc > 2) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "CompileFile",
                            "Expecting 0,1 or 2 parameter: CompileFile( [a_strFileName][, a_bDoTranslate] ).");
        // Returns before the streams are set up; every later path must reach the two FreeStream
        // calls at the end.
        return HRSL_NULL_PARAM;
    }
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    STRM report;
    STRM output;
    HRSL_InitStream(&report);
    HRSL_InitStream(&output);
    HRESULT32 result = HRSL_OK;
    if (a_nArgc == 0) {
        HRSL_Print(&report, "==> Starting Compile (complete tree)<==\r\n");
        result = HRLN_RETAG(HRLN_HRSL2_PREC_Run(&output), MODULE_HRSL);
    } else {
        const char* strFile = nullptr;
        uint32_t unFile = 0;
        result = HRSL_ArgText(&a_avalArgv[0], &strFile, &unFile);
        int32_t nTranslate = 0;
        if (!HRLN_IS_ERROR(result) && a_nArgc == 2) {
            result = HRSL_ArgI4(&a_avalArgv[1], &nTranslate);
        }
        if (!HRLN_IS_ERROR(result)) {
            HRSL_Print(&report, "==> Starting Compiler <==\r\n");
            const MSTR file = MSTR_View(strFile, unFile);
            HRLN_HRSL2_PAGE_CompileFile(&file, 0, &output);
        }
    }
    // On an error a_pResult is not set, so the page gets the code without a report.
    if (!HRLN_IS_ERROR(result)) {
        const char* strOut = output.strStream != nullptr ? output.strStream : "";
        uint32_t unOut = output.unStreamSize;
        // Output that opens as an HTML comment loses its first four and its last four bytes, so
        // that the page can show the text inside. Of 20 bytes, 12 remain. The test for 8 keeps the
        // subtraction from wrapping below zero.
        if (unOut >= 8 && std::memcmp(strOut, "<!--", 4) == 0) {
            strOut += 4;
            unOut -= 8;
        }
        if (unOut > 0) {
            strm.Write(&report, strOut, unOut);
        }
        const HRESULT32 set = HRSL_SetText(a_pResult, report.strStream, report.unStreamSize);
        // A failure to store the report replaces the code; otherwise the compiler's own status is
        // passed on, even where it is a success other than HRSL_OK.
        result = HRLN_IS_ERROR(set) ? set : result;
    }
    strm.FreeStream(&report);
    strm.FreeStream(&output);
    return result;
}
