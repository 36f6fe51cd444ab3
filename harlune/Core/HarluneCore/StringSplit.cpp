// The String service's trimming, splitting and joining.
#include <cstring>

#include "harlune/Core/HarluneCore/StringInternal.h"

namespace {

// Trims strings in place, splits them into fields and joins fields into one string, all driven by
// a set of characters with a length. Splitting walks the source twice with the same field walker,
// first to count and then to fill an array of views that point into the source. The C-string
// variant builds on that split and replaces the views with separate copies. Joining measures the
// total first and then fills a single string of that size; its C-string variant wraps the texts in
// temporary views and uses the same path.
struct CharSet {
    const char* str;
    uint32_t unLen;

    bool Has(char a_ch) const { return unLen != 0 && std::memchr(str, a_ch, unLen) != nullptr; }
};

// Borrows the argument's characters, so the set is valid only as long as they are. Absent content
// gives an empty set, and Has checks the length before it touches the pointer.
CharSet SetOf(HRLN_STRARG a_s)
{
    const char* str = MSTR_Raw(a_s);
    return CharSet{str, str ? MSTR_Len(a_s) : 0};
}

// Narrows [a_pBegin, a_pEnd) to its part without set characters at either end.
void TrimRange(const char*& a_pBegin, const char*& a_pEnd, const CharSet& a_set)
{
    // The right end goes first. If everything is in the set, the end meets the beginning and the
    // second loop has nothing to do.
    while (a_pEnd > a_pBegin && a_set.Has(a_pEnd[-1])) {
        --a_pEnd;
    }
    while (a_pBegin < a_pEnd && a_set.Has(*a_pBegin)) {
        ++a_pBegin;
    }
}

// Calls a_fnField(begin, length) for every field of the source; answers the count.
template <class FIELD>
uint32_t ForEachField(HRLN_STRARG a_s, const CharSet& a_separators, FIELD a_fnField)
{
    // With absent content both pointers are null, the range is empty and the count is 0.
    const char* p = MSTR_Raw(a_s);
    const char* pEnd = p ? p + MSTR_Len(a_s) : p;
    // After this trim the range starts with a field character and ends with one. Since runs of
    // separators are skipped as a whole, no empty field is ever reported: ",a,,b," gives "a" and
    // "b".
    TrimRange(p, pEnd, a_separators);
    uint32_t unCount = 0;
    while (p < pEnd) {
        const char* pField = p;
        while (p < pEnd && !a_separators.Has(*p)) {
            ++p;
        }
        a_fnField(pField, static_cast<uint32_t>(p - pField));
        ++unCount;
        while (p < pEnd && a_separators.Has(*p)) {
            ++p;
        }
    }
    return unCount;
}

// HRLN_MSTR_Split states the length 4 beside this text, so the two have to change together.
const char* const kDefaultSeparators = " \t\r\n";

}  // namespace

// Works on the caller's own string: the ends move by changing start and length, and no character
// is copied. Plain texts have no such header and are passed to HRLN_MSTR_TrimCString.
HRESULT32 HRLN_MSTR_Trim(HRLN_STRARG a_pmstrString, uint32_t a_unMode, HRLN_STRARG a_pmstrWhiteSpaces)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrString);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrWhiteSpaces);
    if (!a_pmstrString.IsMstr()) {
        return HRLN_MSTR_TrimCString(const_cast<char*>(a_pmstrString.Text()), a_unMode, a_pmstrWhiteSpaces);
    }
    MSTR* pString = HRLN_MSTR_Mutable(a_pmstrString);
    if (pString->strContent == nullptr || pString->unLength == 0) {
        return MSTR_OK;
    }
    const CharSet set = SetOf(a_pmstrWhiteSpaces);
    // Tested before the other modes, because it removes set characters from the middle as well and
    // returns at once.
    if (a_unMode & HRLN_MSTR_TRIM_ALL) {
        // Closing the gaps rewrites characters, which a read-only string doesn't allow.
        if (pString->byFlags & MSTR_FLAG_READONLY) {
            HRLN_FAIL(HRLN_LVL_INFO, MSTR_RESULT(ST_NULL_PARAM),
                      "( pString->fReadOnly != HRLN_FALSE ) was TRUE:\n    HRLN_MSTR_TRIM_ALL mustn't be used with readonly strings!\n");
        }
        // w never overtakes r, so the characters can be moved within the same buffer. "a b c"
        // without blanks becomes "abc" with length 3; the new length alone marks the end.
        uint32_t w = 0;
        for (uint32_t r = 0; r < pString->unLength; ++r) {
            if (!set.Has(pString->strContent[r])) {
                pString->strContent[w++] = pString->strContent[r];
            }
        }
        pString->unLength = w;
        return MSTR_OK;
    }
    // Moving the ends only narrows the view, so read-only strings may be trimmed.
    if (a_unMode & HRLN_MSTR_TRIM_RIGHT) {
        while (pString->unLength > 0 && set.Has(pString->strContent[pString->unLength - 1])) {
            --pString->unLength;
        }
    }
    if (a_unMode & HRLN_MSTR_TRIM_LEFT) {
        while (pString->unLength > 0 && set.Has(*pString->strContent)) {
            ++pString->strContent;
            --pString->unLength;
        }
    }
    return MSTR_OK;
}

// The caller receives one array block whose views share the source's characters, so the source
// must stay in place while they are used. Both outputs are cleared before the source is checked. A
// source without fields gives ST_IGNORED and no array.
HRESULT32 HRLN_MSTR_Split(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrSeparators, uint32_t* a_punFieldCount,
                          MSTR** a_pamstrFields)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_punFieldCount);
    HRLN_GUARD_PTR(MODULE_CORE, a_pamstrFields);
    *a_punFieldCount = 0;
    *a_pamstrFields = nullptr;
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrSource);
    const CharSet separators =
        a_pmstrSeparators.IsMissing() ? CharSet{kDefaultSeparators, 4} : SetOf(a_pmstrSeparators);

    const uint32_t unCount = ForEachField(a_pmstrSource, separators, [](const char*, uint32_t) {});
    if (unCount == 0) {
        return STR_RESULT(ST_IGNORED);
    }
    MSTR* amstrResults = static_cast<MSTR*>(HRLN_STRING_MemNewArray(unCount, sizeof(MSTR)));
    if (amstrResults == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "amstrResults");
    }
    const uint8_t byFlags = HRLN_MSTR_ReadOnlyBit(a_pmstrSource);
    MSTR* pField = amstrResults;
    // This walk must see the same source and separators as the counting one; the array has exactly
    // the counted number of places and pField isn't checked against its end.
    ForEachField(a_pmstrSource, separators, [&](const char* a_str, uint32_t a_unLen) {
        HRLN_MSTR_MakeView(pField++, const_cast<char*>(a_str), a_unLen, byFlags);
    });
    *a_punFieldCount = unCount;
    *a_pamstrFields = amstrResults;
    return STR_OK;
}

// Each field becomes a separate allocation, listed in an array that is a further one; on success
// the caller owns them all and no longer depends on the source.
HRESULT32 HRLN_MSTR_CSplit(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrSeparators, uint32_t* a_punFieldCount,
                           char*** a_pastrFields)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_punFieldCount);
    HRLN_GUARD_PTR(MODULE_CORE, a_pastrFields);
    *a_punFieldCount = 0;
    *a_pastrFields = nullptr;
    uint32_t unCount = 0;
    MSTR* amstrFields = nullptr;
    const HRESULT32 r = HRLN_MSTR_Split(a_pmstrSource, a_pmstrSeparators, &unCount, &amstrFields);
    // A zero count covers both a failed split and a source without fields; r tells which. There is
    // no view array to free in either case.
    if (unCount == 0) {
        return r;
    }
    HRESULT32 result = STR_OK;
    char** astrFields = static_cast<char**>(HRLN_STRING_MemNewArray(unCount, sizeof(char*)));
    if (astrFields == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_CORE, "astrFields");
        result = STR_RESULT(ST_NO_MEMORY);
    }
    for (uint32_t i = 0; astrFields != nullptr && i < unCount; ++i) {
        char* strTemp = HRLN_STRING_MemNewStringFromBuffer(amstrFields[i].strContent, amstrFields[i].unLength);
        if (strTemp == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_CORE, "strTemp");
            result = STR_RESULT(ST_NO_MEMORY);
            // Gives back the copies made so far, so a failure at i = 2 frees entries 0 and 1. The
            // caller then gets a zero count and a null array, not a partial result.
            for (uint32_t k = 0; k < i; ++k) {
                HRLN_STRING_MemFree(astrFields[k]);
            }
            HRLN_STRING_MemFree(astrFields);
            astrFields = nullptr;
            break;
        }
        astrFields[i] = strTemp;
    }
    // Reached on success and on failure. The views own no characters, so freeing their array is
    // enough.
    HRLN_STRING_MemFree(amstrFields);
    if (astrFields != nullptr) {
        *a_punFieldCount = unCount;
        *a_pastrFields = astrFields;
    }
    return result;
}

// The fields one behind the other with the separator between them, as one owned
// string; an empty result leaves *a_pamstrJoined null.
HRESULT32 HRLN_MSTR_Join(const MSTR* a_amstrFields, uint32_t a_unFieldCount, const char* a_strSeparator,
                         MSTR** a_pamstrJoined)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pamstrJoined);
    *a_pamstrJoined = nullptr;
    HRLN_GUARD_SCALAR(MODULE_CORE, a_unFieldCount);
    HRLN_GUARD_PTR(MODULE_CORE, a_amstrFields);
    const char* strSeparator = a_strSeparator ? a_strSeparator : ",";
    const uint64_t ullSeparator = std::strlen(strSeparator);

    // Absent content counts as length 0, whatever its length field says; measuring and copying
    // must both use this rule or the sizes would disagree.
    auto fieldLength = [](const MSTR& a_field) { return a_field.strContent ? uint64_t{a_field.unLength} : 0; };
    // The count must not be 0 here, as the unsigned subtraction would wrap. Fields "a", "" and "b"
    // with "," give 2 separators plus 2 characters, so 4 for "a,,b".
    uint64_t ullTotal = ullSeparator * (a_unFieldCount - 1);
    for (uint32_t i = 0; i < a_unFieldCount; ++i) {
        ullTotal += fieldLength(a_amstrFields[i]);
    }
    if (ullTotal == 0) {
        return STR_OK;
    }
    // The sum is kept in 64 bits so that it can't wrap before this test; the string's length has
    // only 32.
    if (ullTotal >= UINT32_MAX) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "pJoined");
    }
    MSTR* pJoined = nullptr;
    char* strOut = nullptr;
    const HRESULT32 r = HRLN_MSTR_CreatePresetString(static_cast<uint32_t>(ullTotal), &pJoined, &strOut);
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    for (uint32_t i = 0; i < a_unFieldCount; ++i) {
        if (i != 0) {
            std::memcpy(strOut, strSeparator, ullSeparator);
            strOut += ullSeparator;
        }
        const uint64_t ullField = fieldLength(a_amstrFields[i]);
        // Skipping empty fields keeps a null content pointer away from memcpy.
        if (ullField != 0) {
            std::memcpy(strOut, a_amstrFields[i].strContent, ullField);
            strOut += ullField;
        }
    }
    *a_pamstrJoined = pJoined;
    return STR_OK;
}

HRESULT32 HRLN_MSTR_CJoin(const char* const* a_astrFields, uint32_t a_unFieldCount, const char* a_strSeparator,
                          MSTR** a_pamstrJoined)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pamstrJoined);
    *a_pamstrJoined = nullptr;
    HRLN_GUARD_SCALAR(MODULE_CORE, a_unFieldCount);
    HRLN_GUARD_PTR(MODULE_CORE, a_astrFields);
    MSTR* amstrFields = static_cast<MSTR*>(HRLN_STRING_MemNewArray(a_unFieldCount, sizeof(MSTR)));
    if (amstrFields == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "amstrFields");
    }
    for (uint32_t i = 0; i < a_unFieldCount; ++i) {
        HRLN_MSTR_SetReadOnlyFromBuffer(a_astrFields[i], HRLN_LEN_NUL_TERMINATED, &amstrFields[i]);
    }
    const HRESULT32 r = HRLN_MSTR_Join(amstrFields, a_unFieldCount, a_strSeparator, a_pamstrJoined);
    // The joined string holds copied characters, so the temporary views can go whether or not the
    // join succeeded.
    HRLN_STRING_MemFree(amstrFields);
    return r;
}
