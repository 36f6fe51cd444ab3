// The script class "HRSL2_String": string objects (new String("x"), and the
// temporary object a method call on a plain text makes) with their 18
// byte-based methods.
#include <cstring>
#include <iterator>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Returned by the methods that search or read at a position when the object has no text at all.
// Other methods treat such an object like an empty text.
constexpr HRESULT32 NO_TEXT = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HRSL);
constexpr HRLN_OMU_VALUE EMPTY_VALUE = {nullptr, 0, HRLN_VT_EMPTY, HRLN_OMU_FLAG_INLINE};

// As with the array object, ops must stay the first member, since Self casts from its address. An
// object without text (pmstrText null) differs from one with an empty text, and Copy keeps that
// difference.
struct STRING_OBJECT {
    HRLN_OMU_OBJECT ops;
    HRLN_HRSL2_RT_CTX* pContext;  // where the methods' messages go
    MSTR* pmstrText;              // null: the object has no text
};

STRING_OBJECT* Self(HRLN_OMU_OBJECT* a_pObject)
{
    return reinterpret_cast<STRING_OBJECT*>(a_pObject);
}

// Gives a readable pointer even for an object without text, so callers can add offsets or copy
// without a null test. The pointer belongs to the object and must not be kept beyond it.
const char* TextOf(const STRING_OBJECT* a_pSelf)
{
    return a_pSelf->pmstrText != nullptr && a_pSelf->pmstrText->strContent != nullptr ? a_pSelf->pmstrText->strContent : "";
}

uint32_t LengthOf(const STRING_OBJECT* a_pSelf)
{
    return a_pSelf->pmstrText != nullptr ? a_pSelf->pmstrText->unLength : 0;
}

void Message(const STRING_OBJECT* a_pSelf, const char* a_strLabel, const char* a_strText)
{
    if (a_pSelf->pContext != nullptr) {
        HRLN_HRSL2_IL_Error(a_pSelf->pContext, HRLN_HRSL2_SEV_ERROR, a_strLabel, "%s", a_strText);
    }
}

// Where a pattern occurs first at or after a_unFrom (byte for byte), or the length.
uint32_t Find(const char* a_strText, uint32_t a_unLength, const char* a_strPattern, uint32_t a_unPattern, uint32_t a_unFrom)
{
    for (uint32_t i = a_unFrom; i + a_unPattern <= a_unLength; ++i) {
        if (std::memcmp(a_strText + i, a_strPattern, a_unPattern) == 0) {
            return i;
        }
    }
    return a_unLength;
}

HRESULT32 Release(HRLN_OMU_OBJECT* a_pObject);
HRESULT32 CallMethod(HRLN_OMU_OBJECT* a_pObject, HRLN_STRARG a_strMethod, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv,
                     HRLN_OMU_VALUE* a_pResult);
HRESULT32 Copy(HRLN_OMU_OBJECT* a_pObject, HRLN_OMU_VALUE* a_pTmpValue, uint32_t* a_punSize);
HRESULT32 ToValue(HRLN_OMU_OBJECT* a_pObject, HRLN_OMU_VALUE* a_pValue);
HRESULT32 Convert(HRLN_OMU_OBJECT* a_pObject, uint32_t a_unDataType, HRLN_OMU_VALUE* a_pValue);
HRESULT32 IsConvertable(HRLN_OMU_OBJECT* a_pObject, uint32_t a_unDataType, uint32_t a_unSourceType);

// A new object (with a copy of the text when one is given) as an object value.
HRESULT32 NewObject(HRLN_HRSL2_RT_CTX* a_pContext, const char* a_strText, uint32_t a_unLength, HRLN_OMU_VALUE* a_pResult)
{
    auto* pSelf = static_cast<STRING_OBJECT*>(HRSL_Mem().NewZeroed(sizeof(STRING_OBJECT)));
    if (pSelf == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "pMyNewObject");
    }
    pSelf->ops = HRLN_OMU_OBJECT{CallMethod, Release, Copy, ToValue, Convert, IsConvertable, 0};
    pSelf->pContext = a_pContext;
    HRESULT32 result = a_strText != nullptr ? HRLN_RETAG(HRSL_Str().CreateFromBuffer(a_strText, a_unLength, &pSelf->pmstrText), MODULE_HRSL)
                                            : HRSL_OK;
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_OM().SetValue(a_pResult, pSelf, sizeof(STRING_OBJECT), HRLN_VT_OBJECT, 0, 1);
    }
    // One clean-up serves both failures, of the text and of the value. On error the object is gone
    // and the callers have nothing to release.
    if (HRLN_IS_ERROR(result)) {
        HRSL_Str().Free(&pSelf->pmstrText);
        HRSL_Mem().Free(pSelf);
    }
    return result;
}

// Just a single argument supplies the text. With none, or with two and more, the object is made
// without text and the arguments are ignored.
HRESULT32 CreateObject(HRLN_STRARG, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, void* a_pContext, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    const char* strText = nullptr;
    uint32_t unLength = 0;
    if (a_unArgc == 1 && a_avalArgv != nullptr) {
        const HRESULT32 result = HRSL_ArgText(&a_avalArgv[0], &strText, &unLength);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return NewObject(static_cast<HRLN_HRSL2_RT_CTX*>(a_pContext), strText, unLength, a_pResult);
}

// The text goes first, because its pointer is stored in the object freed right after it.
HRESULT32 Release(HRLN_OMU_OBJECT* a_pObject)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pObject);
    HRSL_Str().Free(&Self(a_pObject)->pmstrText);
    HRSL_Mem().Free(a_pObject);
    return HRSL_OK;
}

HRESULT32 Copy(HRLN_OMU_OBJECT* a_pObject, HRLN_OMU_VALUE* a_pTmpValue, uint32_t* a_punSize)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pObject);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pTmpValue);
    const STRING_OBJECT* pSelf = Self(a_pObject);
    *a_pTmpValue = EMPTY_VALUE;
    if (a_punSize != nullptr) {
        *a_punSize = sizeof(STRING_OBJECT);
    }
    // TextOf would turn a missing text into "", so null is passed explicitly to give the copy no
    // text either.
    return NewObject(pSelf->pContext, pSelf->pmstrText != nullptr ? TextOf(pSelf) : nullptr, LengthOf(pSelf), a_pTmpValue);
}

HRESULT32 ToValue(HRLN_OMU_OBJECT* a_pObject, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pObject);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pValue);
    return HRSL_SetText(a_pValue, TextOf(Self(a_pObject)), LengthOf(Self(a_pObject)));
}

// Where a value of another type is asked for, the object stands for its text.
HRESULT32 Convert(HRLN_OMU_OBJECT* a_pObject, uint32_t a_unDataType, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_OMU_VALUE text = EMPTY_VALUE;
    HRESULT32 result = ToValue(a_pObject, &text);
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_OM().ConvertValue(&text, a_unDataType);
    }
    if (!HRLN_IS_ERROR(result)) {
        HRSL_OM().DetachValue(&text, a_pValue);  // the object value gives up its hold
    }
    HRSL_OM().CleanupValue(&text);
    return result;
}

// Answers for the text the object stands for, using the same ToValue step as Convert, so the two
// agree on what is being converted. The source type passed in is not used.
HRESULT32 IsConvertable(HRLN_OMU_OBJECT* a_pObject, uint32_t a_unDataType, uint32_t)
{
    HRLN_OMU_VALUE text = EMPTY_VALUE;
    HRESULT32 result = ToValue(a_pObject, &text);
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_OM().IsConvertable(&text, a_unDataType);
    }
    HRSL_OM().CleanupValue(&text);
    return result;
}

// ---- methods -----------------------------------------------------------------------------------

using METHOD = HRESULT32 (*)(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult);

HRESULT32 M_ToString(STRING_OBJECT* a_pSelf, uint32_t, HRLN_OMU_VALUE*, HRLN_OMU_VALUE* a_pResult)
{
    return HRSL_SetText(a_pResult, TextOf(a_pSelf), LengthOf(a_pSelf));
}

HRESULT32 M_Length(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE*, HRLN_OMU_VALUE* a_pResult)
{
    if (a_unArgc != 0) {
        Message(a_pSelf, "String.length", "Expects no parameter: String.length( ).");
    }
    return HRSL_SetNumber(a_pResult, HRLN_VT_UI4, LengthOf(a_pSelf), 4);
}

// What HRSL_ArgR8 leaves in a_pResult is the answer; d is not used further. A text that is no
// number gives an empty result with HRSL_OK, so a script sees no error, just a result without a
// value.
HRESULT32 M_ToNumber(STRING_OBJECT* a_pSelf, uint32_t, HRLN_OMU_VALUE*, HRLN_OMU_VALUE* a_pResult)
{
    HRESULT32 result = HRSL_SetText(a_pResult, TextOf(a_pSelf), LengthOf(a_pSelf));
    double d = 0.0;
    if (HRLN_IS_ERROR(result) || HRLN_IS_ERROR(HRSL_ArgR8(a_pResult, &d))) {
        HRSL_OM().CleanupValue(a_pResult);
    }
    return HRSL_OK;
}

// Appends the arguments in order to the object's text. The object itself stays as it is and the
// joined text goes to a_pResult. The first argument that cannot be read as text ends the loop, and
// then no partial text is returned.
HRESULT32 M_Concat(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    STRM out;
    HRSL_InitStream(&out);
    HRESULT32 result = HRSL_Strm().Write(&out, TextOf(a_pSelf), LengthOf(a_pSelf));
    for (uint32_t i = 0; !HRLN_IS_ERROR(result) && i < a_unArgc; ++i) {
        const char* strText = nullptr;
        uint32_t unLength = 0;
        result = HRSL_ArgText(&a_avalArgv[i], &strText, &unLength);
        if (!HRLN_IS_ERROR(result)) {
            result = HRSL_Strm().Write(&out, strText, unLength);
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_SetText(a_pResult, out.strStream, out.unStreamSize);
    }
    // Reached on success and failure alike, so the stream's memory is given back on both ways. The
    // result has to be taken from the stream before this.
    HRSL_Strm().FreeStream(&out);
    return result;
}

// Builds a text from character codes and uses nothing of the object it is called on. Each argument
// is converted by itself to a 16-bit unit, then to UTF-8, so the result can have more bytes than
// there were arguments: 8364 adds the three bytes E2 82 AC.
HRESULT32 M_FromCharCode(STRING_OBJECT*, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    STRM out;
    HRSL_InitStream(&out);
    HRESULT32 result = HRSL_OK;
    for (uint32_t i = 0; !HRLN_IS_ERROR(result) && i < a_unArgc; ++i) {
        // The conversion happens in the argument itself, and the raw bytes are read from there
        // afterwards.
        result = HRSL_OM().ConvertValue(&a_avalArgv[i], HRLN_VT_UI2);
        // The second unit stays 0 and ends the one-character text passed to the converter.
        uint16_t aw[2] = {0, 0};
        void* pRaw = nullptr;
        uint32_t unRaw = 0;
        if (!HRLN_IS_ERROR(result)) {
            result = HRSL_OM().GetRawValue(&a_avalArgv[i], &pRaw, &unRaw);
        }
        if (!HRLN_IS_ERROR(result) && pRaw != nullptr) {
            std::memcpy(&aw[0], pRaw, sizeof(aw[0]));
        }
        char* strUtf8 = nullptr;
        uint32_t unUtf8 = 0;
        // A code of 0 would look like an empty text to the converter. It is skipped and adds
        // nothing to the result.
        if (!HRLN_IS_ERROR(result) && aw[0] != 0) {
            result = HRLN_HRSL2_g_pConvert->Unicode_To_UTF8(aw, &strUtf8, &unUtf8);
        }
        if (!HRLN_IS_ERROR(result) && strUtf8 != nullptr) {
            result = HRSL_Strm().Write(&out, strUtf8, unUtf8);
        }
        // The converted text is made anew in each round, so it is freed inside the loop, also when
        // writing it failed.
        HRSL_Mem().Free(strUtf8);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_SetText(a_pResult, out.strStream, out.unStreamSize);
    }
    HRSL_Strm().FreeStream(&out);
    return result;
}

// The byte at a position for charAt and charCodeAt; a missing position or one
// past the end is never read.
HRESULT32 Position(STRING_OBJECT* a_pSelf, const char* a_strLabel, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, char* a_pch)
{
    // With more than one argument the message is sent but the first argument is still used. With
    // none the method has to stop here, because CallMethod passes a null argument list in that
    // case.
    if (a_unArgc != 1) {
        Message(a_pSelf, a_strLabel, "Expects a position as parameter.");
        if (a_unArgc == 0) {
            return HRSL_NULL_PARAM;
        }
    }
    if (a_pSelf->pmstrText == nullptr) {
        return NO_TEXT;
    }
    int32_t nPosition = 0;
    const HRESULT32 result = HRSL_ArgI4(&a_avalArgv[0], &nPosition);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The position equal to the length is allowed and yields '\0'. For "abc", 0 to 2 give a byte,
    // 3 gives '\0', and 4 or -1 are out of bounds. The sign is tested before the cast, which would
    // turn -1 into a large number.
    if (nPosition < 0 || static_cast<uint32_t>(nPosition) > LengthOf(a_pSelf)) {
        Message(a_pSelf, a_strLabel, "Position out of bounds.");
        return HRSL_NULL_PARAM;
    }
    *a_pch = static_cast<uint32_t>(nPosition) < LengthOf(a_pSelf) ? TextOf(a_pSelf)[nPosition] : '\0';
    return HRSL_OK;
}

// Works on bytes, so a character that takes several bytes in the text is returned one byte at a
// time. At the position just behind the text the result is made from a single zero byte.
HRESULT32 M_CharAt(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    char ch = 0;
    const HRESULT32 result = Position(a_pSelf, "String.charAt", a_unArgc, a_avalArgv, &ch);
    return HRLN_IS_ERROR(result) ? result : HRSL_SetText(a_pResult, &ch, 1);
}

// The byte goes through uint8_t so that no sign bits spread into the wider number parameter; the
// type HRLN_VT_I1 then gives it its sign. The byte 0xE4 reads as -28, not 228.
HRESULT32 M_CharCodeAt(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    char ch = 0;
    const HRESULT32 result = Position(a_pSelf, "String.charCodeAt", a_unArgc, a_avalArgv, &ch);
    // A signed byte, as pages have always seen it.
    return HRLN_IS_ERROR(result) ? result : HRSL_SetNumber(a_pResult, HRLN_VT_I1, static_cast<uint8_t>(ch), 1);
}

HRESULT32 M_IndexOf(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    // Set first, so that the error exits below and a search without a hit leave -1 behind.
    HRSL_SetI4(a_pResult, -1);
    // A wrong count is reported, but one argument is enough to go on: the search then starts at 0.
    // Arguments after the second are ignored.
    if (a_unArgc != 2) {
        Message(a_pSelf, "String.indexOf", "Expects 2 parameter: String.indexOf( searchString, pos).");
    }
    if (a_unArgc == 0) {
        return HRSL_NULL_PARAM;
    }
    if (a_pSelf->pmstrText == nullptr) {
        return NO_TEXT;
    }
    int32_t nStart = 0;
    HRESULT32 result = a_unArgc >= 2 ? HRSL_ArgI4(&a_avalArgv[1], &nStart) : HRSL_OK;
    // The mask acts before the range check. So 65539 starts at 3, and -1 becomes 65535, which is
    // out of bounds for a shorter text.
    const uint32_t unStart = static_cast<uint32_t>(nStart) & 0xFFFF;  // a 16-bit position, as it always was
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // A start equal to the length passes, since an empty search text can still be found there.
    if (unStart > LengthOf(a_pSelf)) {
        Message(a_pSelf, "String.indexOf", "Position out of bounds.");
        return HRSL_NULL_PARAM;
    }
    const char* strSearch = nullptr;
    uint32_t unSearch = 0;
    result = HRSL_ArgText(&a_avalArgv[0], &strSearch, &unSearch);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const uint32_t unAt = Find(TextOf(a_pSelf), LengthOf(a_pSelf), strSearch, unSearch, unStart);
    // Find returns the length for "not found", but for an empty search text starting at the end
    // the same number is a hit: in "abc", searching "" from 3 gives 3, while searching "x" gives 3
    // from Find and leaves the result at -1.
    return unAt < LengthOf(a_pSelf) || (unSearch == 0 && unAt == unStart) ? HRSL_SetI4(a_pResult, static_cast<int32_t>(unAt)) : HRSL_OK;
}

// Searches backwards from the given position, which is the highest place where a hit may begin. In
// "abcabc", "bc" is found at 4 without a position, and at 1 when the position is 3.
HRESULT32 M_LastIndexOf(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    HRSL_SetI4(a_pResult, -1);
    if (a_unArgc != 2) {
        Message(a_pSelf, "String.lastIndexOf", "Expects 2 parameter: String.lastIndexOf( searchString, pos).");
    }
    if (a_unArgc == 0) {
        return HRSL_NULL_PARAM;
    }
    if (a_pSelf->pmstrText == nullptr) {
        return NO_TEXT;
    }
    // Signed 64 bits keep the subtraction below correct: a search text longer than the object's
    // text gives a negative start, and the loop does not run.
    const int64_t nLength = LengthOf(a_pSelf);
    int32_t nStart = static_cast<int32_t>(nLength);
    if (a_unArgc >= 2 && HRLN_IS_ERROR(HRSL_ArgI4(&a_avalArgv[1], &nStart))) {
        // Set again because the failed conversion may have written to nStart. A position that is
        // no number means the end of the text, unlike in M_IndexOf, where it is an error.
        nStart = static_cast<int32_t>(nLength);
    }
    // Just positions behind the end are refused. A negative one passes, makes the loop end at once
    // and so gives -1.
    if (nStart > nLength) {
        Message(a_pSelf, "String.lastIndexOf", "Position out of bounds.");
        return HRSL_NULL_PARAM;
    }
    const char* strSearch = nullptr;
    uint32_t unSearch = 0;
    const HRESULT32 result = HRSL_ArgText(&a_avalArgv[0], &strSearch, &unSearch);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Only positions where the whole search text fits.
    for (int64_t i = nStart < nLength - unSearch ? nStart : nLength - unSearch; i >= 0; --i) {
        if (std::memcmp(TextOf(a_pSelf) + i, strSearch, unSearch) == 0) {
            return HRSL_SetI4(a_pResult, static_cast<int32_t>(i));
        }
    }
    return HRSL_OK;
}

// Replaces each occurrence, not just the first, and writes the result into a stream. The object's
// own text is unchanged.
HRESULT32 M_Replace(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    if (a_unArgc != 2) {
        Message(a_pSelf, "String.replace", "Expects 2 parameter: String.replace( searchString, replaceString).");
        if (a_unArgc < 2) {
            return HRSL_NULL_PARAM;
        }
    }
    const char* strSearch = nullptr;
    const char* strReplace = nullptr;
    uint32_t unSearch = 0;
    uint32_t unReplace = 0;
    HRESULT32 result = HRSL_ArgText(&a_avalArgv[0], &strSearch, &unSearch);
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_ArgText(&a_avalArgv[1], &strReplace, &unReplace);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The result grows as needed (it was cut at 511 characters once).
    const char* strText = TextOf(a_pSelf);
    const uint32_t unText = LengthOf(a_pSelf);
    STRM out;
    HRSL_InitStream(&out);
    uint32_t unFrom = 0;
    while (!HRLN_IS_ERROR(result)) {
        // An empty search text would match without moving forward, and the loop would never end.
        // It is treated as not found, so the text comes back unchanged.
        const uint32_t unAt = unSearch > 0 ? Find(strText, unText, strSearch, unSearch, unFrom) : unText;
        // Writes the stretch before the hit, or the rest of the text when there is no further hit.
        // In that case unAt equals unText and the loop ends.
        result = HRSL_Strm().Write(&out, strText + unFrom, unAt - unFrom);
        if (unAt >= unText) {
            break;
        }
        if (!HRLN_IS_ERROR(result)) {
            result = HRSL_Strm().Write(&out, strReplace, unReplace);
        }
        // The search goes on behind the hit in the original text, so replaced text is not searched
        // again and hits do not overlap. Replacing "aa" by "b" in "aaa" writes "b", continues at
        // 2, finds nothing more, adds "a" and gives "ba".
        unFrom = unAt + unSearch;
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_SetText(a_pResult, out.strStream, out.unStreamSize);
    }
    HRSL_Strm().FreeStream(&out);
    // Reading the arguments has succeeded by now. Errors from the stream or from setting the
    // result are reported with this one code.
    return HRLN_IS_ERROR(result) ? HRSL_NO_MEMORY : result;
}

// Takes a start and an optional end, which is not included. Negative numbers count from the end:
// for "abcdef", -3 and -1 become 3 and 5 and give "de", while -3 alone gives "def".
HRESULT32 M_Slice(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    if (a_unArgc != 1 && a_unArgc != 2) {
        Message(a_pSelf, "String.slice", "Expects 1 parameter as minimum: String.slice( pos, pos).");
        return HRSL_NULL_PARAM;
    }
    const int64_t nLength = LengthOf(a_pSelf);
    int32_t nStart = 0;
    int32_t nEnd = static_cast<int32_t>(nLength);
    HRESULT32 result = HRSL_ArgI4(&a_avalArgv[0], &nStart);
    if (!HRLN_IS_ERROR(result) && a_unArgc == 2) {
        result = HRSL_ArgI4(&a_avalArgv[1], &nEnd);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The sums are formed in 64 bits, so a very small negative position cannot overflow.
    const int64_t nFrom = nStart < 0 ? nStart + nLength : nStart;
    const int64_t nTo = nEnd < 0 ? nEnd + nLength : nEnd;
    // Positions outside the text are an error here and are not moved to its ends, unlike in
    // M_Substring. For "abcdef", -7 becomes -1 and is refused. A start equal to the length is
    // valid and gives an empty text.
    if (nFrom < 0 || nFrom > nLength || nTo < 0 || nTo > nLength) {
        Message(a_pSelf, "String.slice", "Start or End out of bounds.");
        return HRSL_NULL_PARAM;
    }
    // An end before the start gives the empty text.
    return HRSL_SetText(a_pResult, TextOf(a_pSelf) + nFrom, nTo > nFrom ? static_cast<uint32_t>(nTo - nFrom) : 0);
}

// The second number works as an end position: for "abcdef", 2 and 4 give "cd". Both numbers are
// cut to the length, so 2 and 100 give "cdef". If the end is not behind the start the result is
// empty; the two are not swapped.
HRESULT32 M_Substring(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    if (a_unArgc != 2) {
        Message(a_pSelf, "String.substring", "Expects 2 parameter: String.substring( start, count).");
        return HRSL_NULL_PARAM;
    }
    uint32_t aun[2] = {};
    for (uint32_t i = 0; i < 2; ++i) {
        HRESULT32 result = HRSL_OM().ConvertValue(&a_avalArgv[i], HRLN_VT_UI4);
        void* pRaw = nullptr;
        uint32_t unRaw = 0;
        if (!HRLN_IS_ERROR(result)) {
            result = HRSL_OM().GetRawValue(&a_avalArgv[i], &pRaw, &unRaw);
        }
        // A conversion can succeed without giving a pointer to raw bytes. That case has no error
        // code of its own, so it gets HRSL_BAD_PARAM before the copy below reads from the pointer.
        if (HRLN_IS_ERROR(result) || pRaw == nullptr) {
            return HRLN_IS_ERROR(result) ? result : HRSL_BAD_PARAM;
        }
        std::memcpy(&aun[i], pRaw, sizeof(aun[i]));
        // This limit is what keeps the start offset, and the length taken from both numbers,
        // within the text.
        aun[i] = aun[i] < LengthOf(a_pSelf) ? aun[i] : LengthOf(a_pSelf);
    }
    return HRSL_SetText(a_pResult, TextOf(a_pSelf) + aun[0], aun[1] > aun[0] ? aun[1] - aun[0] : 0);
}

// Shared by both case methods. Surplus arguments are reported but do not stop the work. The change
// goes byte by byte, so the length of the text stays the same.
HRESULT32 ChangeCase(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_pResult, bool a_bUpper)
{
    if (a_unArgc != 0) {
        Message(a_pSelf, a_bUpper ? "String.toUpperCase" : "String.toLowerCase",
                a_bUpper ? "Expects no parameter: String.toUpperCase( )." : "Expects no parameter: String.toLowerCase( ).");
    }
    const char* strText = TextOf(a_pSelf);
    // The text is taken up to its first zero byte, so anything behind such a byte does not appear
    // in the result.
    const uint32_t unLength = static_cast<uint32_t>(strnlen(strText, LengthOf(a_pSelf)));
    HRESULT32 result = HRSL_SetText(a_pResult, strText, unLength);
    const char* strOut = nullptr;
    uint32_t unOut = 0;
    if (!HRLN_IS_ERROR(result)) {
        // Fetches the text back from the result value, where the loop below then changes it in
        // place.
        result = HRSL_ArgText(a_pResult, &strOut, &unOut);
    }
    if (!HRLN_IS_ERROR(result)) {
        char* p = const_cast<char*>(strOut);
        for (uint32_t i = 0; i < unOut; ++i) {
            p[i] = a_bUpper ? HRLN_AsciiUpper(p[i]) : HRLN_AsciiLower(p[i]);
        }
    }
    return result;
}

HRESULT32 M_ToLowerCase(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE*, HRLN_OMU_VALUE* a_pResult)
{
    return ChangeCase(a_pSelf, a_unArgc, a_pResult, false);
}

HRESULT32 M_ToUpperCase(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE*, HRLN_OMU_VALUE* a_pResult)
{
    return ChangeCase(a_pSelf, a_unArgc, a_pResult, true);
}

HRESULT32 M_Trim(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE*, HRLN_OMU_VALUE* a_pResult)
{
    if (a_unArgc != 0) {
        Message(a_pSelf, "String.trim", "Expects no parameter: String.trim( ).");
    }
    static constexpr char BLANKS[] = " \t\v\f\xA0\r\n";
    // The length given to memchr leaves out the zero byte that ends BLANKS, so a zero byte in the
    // text counts as content and stops the trimming.
    const auto isBlank = [](char a_ch) { return a_ch != '\0' && std::memchr(BLANKS, a_ch, sizeof(BLANKS) - 1) != nullptr; };
    const char* strText = TextOf(a_pSelf);
    uint32_t unFrom = 0;
    uint32_t unTo = LengthOf(a_pSelf);
    while (unFrom < unTo && isBlank(strText[unFrom])) {
        ++unFrom;
    }
    // Stops at unFrom, so a text of blanks alone ends with both marks equal and gives an empty
    // result. For "  ab " the marks become 2 and 4, which leaves "ab".
    while (unTo > unFrom && isBlank(strText[unTo - 1])) {
        --unTo;
    }
    return HRSL_SetText(a_pResult, strText + unFrom, unTo - unFrom);
}

// match and search hand the work to a pattern object's "exec": the pattern
// itself, or one of the class "HRSL2_RegExp" made from a text.
HRESULT32 Exec(STRING_OBJECT* a_pSelf, const char* a_strLabel, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv,
               HRLN_OMU_VALUE* a_pResult, HRESULT32* a_phrExec)
{
    HRSL_OM().CleanupValue(a_pResult);
    if (a_unArgc != 1) {
        Message(a_pSelf, a_strLabel,
                std::strcmp(a_strLabel, "String.match") == 0 ? "Expects 1 parameter: String.match( regexp ).\n"
                                                               : "Expects 1 parameter: String.search( regexp ).\n");
        return HRSL_NULL_PARAM;
    }
    HRLN_OMU_VALUE subject = EMPTY_VALUE;
    HRESULT32 result = HRSL_SetText(&subject, TextOf(a_pSelf), LengthOf(a_pSelf));
    HRLN_OMU_OBJECT* pPattern = nullptr;
    // Holds the pattern object if one has to be made here, and stays empty if the argument already
    // is an object. pPattern points to an object held by this value or by the argument, so made
    // may be cleaned up just after the call to "exec".
    HRLN_OMU_VALUE made = EMPTY_VALUE;
    // Failing to get an object is not an error yet; it means that the argument is to be read as
    // the text of a pattern.
    if (!HRLN_IS_ERROR(result) && HRLN_IS_ERROR(HRSL_OM().GetObject(&a_avalArgv[0], &pPattern))) {
        const char* strPattern = nullptr;
        uint32_t unPattern = 0;
        // Called to make sure that the argument can be read as text. The pattern object is then
        // created from the argument itself and not from these two variables.
        result = HRSL_ArgText(&a_avalArgv[0], &strPattern, &unPattern);
        if (!HRLN_IS_ERROR(result)) {
            result = HRSL_OM().CreateObject("HRSL2_RegExp", "RegExp", 1, &a_avalArgv[0], a_pSelf->pContext, &made);
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, a_strLabel, result, " Failed: Failed to create regex object from string.\n");
        } else {
            result = HRSL_OM().GetObject(&made, &pPattern);
        }
    }
    if (!HRLN_IS_ERROR(result) && pPattern != nullptr && pPattern->fpCallMethod != nullptr) {
        *a_phrExec = pPattern->fpCallMethod(pPattern, "exec", 1, &subject, a_pResult);
    } else if (!HRLN_IS_ERROR(result)) {
        result = HRSL_BAD_PARAM;
    }
    HRSL_OM().CleanupValue(&made);
    HRSL_OM().CleanupValue(&subject);
    return result;
}

// An error from "exec" is not passed on. The script gets HRSL_OK and whatever "exec" left in
// a_pResult, which Exec had emptied before.
HRESULT32 M_Match(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    HRESULT32 hrExec = HRSL_OK;
    const HRESULT32 result = Exec(a_pSelf, "String.match", a_unArgc, a_avalArgv, a_pResult, &hrExec);
    return HRLN_IS_ERROR(result) ? result : HRSL_OK;
}

// Gives a number in place of the match itself, so the match goes to a local value that is cleaned
// up here. If "exec" reports an error the result is -1 and not an error; failing to reach "exec"
// at all is passed on.
HRESULT32 M_Search(STRING_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    HRESULT32 hrExec = HRSL_OK;
    HRLN_OMU_VALUE found = EMPTY_VALUE;
    const HRESULT32 result = Exec(a_pSelf, "String.search", a_unArgc, a_avalArgv, &found, &hrExec);
    // The match must lie within the subject, which views the object's text.
    void* pRaw = nullptr;
    uint32_t unRaw = 0;
    int32_t nAt = -1;
    if (!HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(hrExec) && !HRLN_IS_ERROR(HRSL_OM().GetRawValue(&found, &pRaw, &unRaw))) {
        const char* p = static_cast<const char*>(pRaw);
        if (p >= TextOf(a_pSelf) && p <= TextOf(a_pSelf) + LengthOf(a_pSelf)) {
            nAt = static_cast<int32_t>(p - TextOf(a_pSelf));
        }
    }
    HRSL_OM().CleanupValue(&found);
    return HRLN_IS_ERROR(result) ? result : HRSL_SetI4(a_pResult, nAt);
}

struct METHOD_ROW {
    const char* strName;
    METHOD pfn;
};

// The names are what scripts call, so renaming one breaks scripts. toString and valueOf share one
// function.
constexpr METHOD_ROW METHODS[] = {
    {"match", M_Match},           {"search", M_Search},           {"toString", M_ToString},     {"valueOf", M_ToString},
    {"concat", M_Concat},         {"fromCharCode", M_FromCharCode}, {"charAt", M_CharAt},       {"charCodeAt", M_CharCodeAt},
    {"indexOf", M_IndexOf},       {"lastIndexOf", M_LastIndexOf}, {"replace", M_Replace},       {"slice", M_Slice},
    {"substring", M_Substring},   {"toLowerCase", M_ToLowerCase}, {"toUpperCase", M_ToUpperCase}, {"trim", M_Trim},
    {"length", M_Length},         {"toNumber", M_ToNumber},
};

HRESULT32 CallMethod(HRLN_OMU_OBJECT* a_pObject, HRLN_STRARG a_strMethod, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv,
                     HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pObject);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    const METHOD_ROW* pRow = HRSL_FindMethod(METHODS, a_strMethod);
    // Without arguments the methods get a null list, whatever the caller passed. A new method must
    // therefore check a_unArgc before it reads an argument, as the ones above do.
    return pRow != nullptr ? HRLN_RETAG(pRow->pfn(Self(a_pObject), a_unArgc, a_unArgc > 0 ? a_avalArgv : nullptr, a_pResult), MODULE_HRSL)
                           : HRSL_NOT_FOUND;
}

const HRLN_OMU_CLASS_IF HRLN_HRSL2_g_StringClass = {sizeof(HRLN_OMU_CLASS_IF), nullptr, CreateObject};

}  // namespace

HRESULT32 HRLN_InitializeHRSLClassString(HRLN_STRARG a_strClassName, MCB* a_pMCB, uintptr_t a_hModule)
{
    return HRSL_RegisterClass(a_strClassName, &HRLN_HRSL2_g_StringClass, a_pMCB, a_hModule);
}

// Used by the array class as well as by this one. The class table is passed on as a pointer; the
// tables given here have static storage, so they outlive the call.
HRESULT32 HRSL_RegisterClass(HRLN_STRARG a_strClassName, const HRLN_OMU_CLASS_IF* a_pClass, MCB* a_pMCB, uintptr_t a_hModule)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    const HRESULT32 result = a_pMCB->RegisterService(a_strClassName, a_pClass, nullptr, a_hModule);
    if (HRLN_IS_ERROR(result)) {
        // The error is logged here and carries the tag of this module, so callers can return the
        // result as it is.
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RETAG(result, MODULE_HRSL), " Failed: Register service failed.");
    }
    return HRLN_RETAG(result, MODULE_HRSL);
}
