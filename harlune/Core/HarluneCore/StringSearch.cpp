// The String service's searching, comparing and pattern matching.
#include <cctype>
#include <cstring>

#include "harlune/Core/HarluneCore/StringInternal.h"

namespace {

// Searches, compares and matches counted strings, using the length each argument carries instead
// of relying on a terminator. A search hands back a view that points into the source from the hit
// to its end, so nothing is copied and the source must outlive the view. Found views are emptied
// before the search starts, which lets a failed search leave an empty view behind. Absent string
// content is treated as length 0 by the searches. The case-ignoring and case-sensitive modes share
// one character test, while whole comparisons go through the C library and settle ties by length.
inline int Upper(char a_ch)
{
    return std::toupper(static_cast<unsigned char>(a_ch));
}

// strchr also finds the terminator of the set, so without the first test a NUL character inside a
// counted string would count as a member of every set.
bool InControl(char a_ch, const char* a_strControl)
{
    return a_ch != '\0' && std::strchr(a_strControl, a_ch) != nullptr;
}

// Leading characters of the string that are (or are not) in the set, at most its length.
uint32_t SpanOf(HRLN_STRARG a_s, const char* a_strControl, bool a_bInSet)
{
    const char* str = MSTR_Raw(a_s);
    const uint32_t unLen = str ? MSTR_Len(a_s) : 0;
    uint32_t n = 0;
    // A NUL inside the string belongs to no set: it ends a span of members but is passed over when
    // counting non-members. For "ab,c" with the set ",", counting non-members stops at n = 2.
    while (n < unLen && InControl(str[n], a_strControl) == a_bInSet) {
        ++n;
    }
    return n;
}

// In the two text modes a NUL equals nothing, not even another NUL, so a match can't run across
// one. The default branch, used for binary mode, compares the raw characters, NUL included.
bool CharsEqual(char a_a, char a_b, uint32_t a_unMode)
{
    switch (a_unMode) {
    case HRLN_E_StringCompareMode_IgnoreCase:
        return a_a != '\0' && a_b != '\0' && Upper(a_a) == Upper(a_b);
    case HRLN_E_StringCompareMode_CaseSensitive:
        return a_a != '\0' && a_b != '\0' && a_a == a_b;
    default:
        return a_a == a_b;
    }
}

}  // namespace

// ---- searching ----------------------------------------------------------------------------

HRESULT32 HRLN_MSTR_strnstr(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrPattern, uint32_t a_unMode, uint32_t a_unMaxLen,
                            MSTR* a_pmstrFound)
{
    if (a_pmstrFound != nullptr) {
        HRLN_MSTR_MakeEmptyView(a_pmstrFound);
    }
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrSource);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrPattern);
    // A plain text gets its length from its terminator, so it can't carry the embedded NULs binary
    // mode is meant to compare. Both sides must therefore be MSTRs.
    if (a_unMode == HRLN_E_StringCompareMode_Binary && (!a_pmstrSource.IsMstr() || !a_pmstrPattern.IsMstr())) {
        HRLN_FAIL(HRLN_LVL_WARNING, MSTR_RESULT(ST_NULL_PARAM),
                  "HRLN_MSTR_IS_C_STRING(a_pmstrSource) || HRLN_MSTR_IS_C_STRING(a_pmstrPattern) was TRUE:\n    Binary compare doesn't work with C strings!\n");
    }
    const char* strPattern = MSTR_Raw(a_pmstrPattern);
    const uint32_t unPattern = strPattern ? MSTR_Len(a_pmstrPattern) : 0;
    // An empty pattern counts as found, but the view stays empty. This comes before the mode
    // check, so an unknown mode is not reported for an empty pattern.
    if (unPattern == 0) {
        return MSTR_OK;
    }
    if (a_unMode < HRLN_E_StringCompareMode_IgnoreCase || a_unMode > HRLN_E_StringCompareMode_Binary) {
        HRLN_FAIL(HRLN_LVL_INFO, MSTR_RESULT(ST_NULL_PARAM), "Unknown compare mode: %d\n", static_cast<int>(a_unMode));
    }
    const char* str = MSTR_Raw(a_pmstrSource);
    const uint32_t unLen = str ? MSTR_Len(a_pmstrSource) : 0;
    const uint32_t unRange = unLen < a_unMaxLen ? unLen : a_unMaxLen;
    // Testing unPattern <= unRange first keeps the unsigned subtraction from wrapping. With a
    // range of 5 and a pattern of 2, the start positions run from 0 to 3.
    for (uint32_t i = 0; unPattern <= unRange && i <= unRange - unPattern; ++i) {
        uint32_t k = 0;
        while (k < unPattern && CharsEqual(str[i + k], strPattern[k], a_unMode)) {
            ++k;
        }
        if (k == unPattern) {
            if (a_pmstrFound != nullptr) {
                // a_unMaxLen limits where the match may lie, not the view: the view runs to the
                // end of the whole source, hence unLen and not unRange.
                HRLN_MSTR_MakeView(a_pmstrFound, const_cast<char*>(str) + i, unLen - i, HRLN_MSTR_ReadOnlyBit(a_pmstrSource));
            }
            return MSTR_OK;
        }
    }
    return MSTR_RESULT(ST_NOT_FOUND);
}

HRESULT32 HRLN_MSTR_strstr(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrPattern, uint32_t a_unMode, MSTR* a_pmstrFound)
{
    return HRLN_MSTR_strnstr(a_pmstrSource, a_pmstrPattern, a_unMode, HRLN_LEN_NUL_TERMINATED, a_pmstrFound);
}

namespace {

// The view of the rest of the string from the first (or last) occurrence.
HRESULT32 FindChar(HRLN_STRARG a_s, char a_ch, MSTR* a_pmstrFound, bool a_bFromEnd, uint8_t a_byFlags)
{
    const char* str = MSTR_Raw(a_s);
    const uint32_t unLen = str ? MSTR_Len(a_s) : 0;
    const void* pHit = nullptr;
    // Skipping the search for length 0 also covers absent content, so the memory functions don't
    // receive a null pointer.
    if (unLen != 0) {
        pHit = a_bFromEnd ? memrchr(str, a_ch, unLen) : std::memchr(str, a_ch, unLen);
    }
    if (pHit == nullptr) {
        return MSTR_RESULT(ST_NOT_FOUND);
    }
    if (a_pmstrFound != nullptr) {
        const char* strHit = static_cast<const char*>(pHit);
        HRLN_MSTR_MakeView(a_pmstrFound, const_cast<char*>(strHit), unLen - static_cast<uint32_t>(strHit - str), a_byFlags);
    }
    return MSTR_OK;
}

}  // namespace

HRESULT32 HRLN_MSTR_strchr(HRLN_STRARG a_pmstrSource, char a_ch, MSTR* a_pmstrFound)
{
    if (a_pmstrFound != nullptr) {
        HRLN_MSTR_MakeEmptyView(a_pmstrFound);
    }
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrSource);
    // The view keeps all of the source's flags.
    return FindChar(a_pmstrSource, a_ch, a_pmstrFound, false, a_pmstrSource.IsMstr() ? a_pmstrSource.Mstr()->byFlags : 0);
}

HRESULT32 HRLN_MSTR_strrchr(HRLN_STRARG a_pmstrSource, char a_ch, MSTR* a_pmstrFound)
{
    if (a_pmstrFound != nullptr) {
        HRLN_MSTR_MakeEmptyView(a_pmstrFound);
    }
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrSource);
    return FindChar(a_pmstrSource, a_ch, a_pmstrFound, true, HRLN_MSTR_ReadOnlyBit(a_pmstrSource));
}

// The output parameter itself is the loop counter. On a miss it is left at the string's length,
// and on an out-of-bounds start it isn't touched. A start equal to the length is allowed and
// simply finds nothing.
HRESULT32 HRLN_MSTR_IndexOf(HRLN_STRARG a_pmstrString, char a_ch, uint32_t a_unStart, uint32_t a_unIgnoreCase,
                            uint32_t* a_punPosition)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrString);
    HRLN_GUARD_PTR(MODULE_STREAM, a_punPosition);
    const char* str = MSTR_Raw(a_pmstrString);
    const uint32_t unLen = str ? MSTR_Len(a_pmstrString) : 0;
    if (a_unStart > unLen) {
        HRLN_FAIL(HRLN_LVL_WARNING, MSTR_RESULT(ST_NULL_PARAM), "Startposition out of bounds.\n");
    }
    for (*a_punPosition = a_unStart; *a_punPosition < unLen; ++*a_punPosition) {
        const char c = str[*a_punPosition];
        if (a_unIgnoreCase ? Upper(c) == Upper(a_ch) : c == a_ch) {
            return MSTR_OK;
        }
    }
    return MSTR_RESULT(ST_NOT_FOUND);
}

// Gives the number of characters before the first member of the set, or the whole length when
// there is none. A missing argument gives 0, the same answer as a member at the very start.
uint32_t HRLN_MSTR_strcspn(HRLN_STRARG a_pmstrSource, const char* a_strControl)
{
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pmstrSource, 0);
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_strControl, 0);
    return SpanOf(a_pmstrSource, a_strControl, false);
}

uint32_t HRLN_MSTR_strspn(HRLN_STRARG a_pmstrSource, const char* a_strControl)
{
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pmstrSource, 0);
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_strControl, 0);
    return SpanOf(a_pmstrSource, a_strControl, true);
}

// Uses the same span as HRLN_MSTR_strcspn: the first character behind the non-members is the hit.
HRESULT32 HRLN_MSTR_strpbrk(HRLN_STRARG a_pmstrSource, const char* a_strControl, MSTR* a_pmstrFound)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrFound);
    HRLN_MSTR_MakeEmptyView(a_pmstrFound);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrSource);
    HRLN_GUARD_PTR(MODULE_STREAM, a_strControl);
    const char* str = MSTR_Raw(a_pmstrSource);
    const uint32_t unLen = str ? MSTR_Len(a_pmstrSource) : 0;
    const uint32_t unAt = SpanOf(a_pmstrSource, a_strControl, false);
    // The span reaches the full length when no member occurs. Empty or absent content ends here
    // too, as 0 >= 0.
    if (unAt >= unLen) {
        return MSTR_RESULT(ST_NOT_FOUND);
    }
    HRLN_MSTR_MakeView(a_pmstrFound, const_cast<char*>(str) + unAt, unLen - unAt, HRLN_MSTR_ReadOnlyBit(a_pmstrSource));
    return MSTR_OK;
}

// The answer 0 has two meanings: the inner string starts where the source does, or it doesn't
// point into the source at all. Only the start of the inner string is examined, not its length.
uint32_t HRLN_MSTR_GetOffset(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrInner)
{
    const char* strOuter = MSTR_Raw(a_pmstrSource);
    const char* strInner = MSTR_Raw(a_pmstrInner);
    if (strOuter == nullptr || strInner == nullptr) {
        return 0;
    }
    // The addresses are compared as integers because ordering pointers into unrelated blocks has
    // no defined result in C++.
    const uintptr_t unOuter = reinterpret_cast<uintptr_t>(strOuter);
    const uintptr_t unInner = reinterpret_cast<uintptr_t>(strInner);
    // The end position itself is accepted, so an empty view left behind the last character gives
    // the full length as its offset.
    if (unInner < unOuter || unInner > unOuter + MSTR_Len(a_pmstrSource)) {
        return 0;
    }
    return static_cast<uint32_t>(unInner - unOuter);
}

// ---- comparing ---------------------------------------------------------------------------------

int32_t HRLN_MSTR_strncmp(HRLN_STRARG a_pmstrLeftSide, HRLN_STRARG a_pmstrRightSide, uint32_t a_unMaxLen, uint32_t a_unMode)
{
    // The error answer -1 is also the answer for "left is smaller"; the return value alone can't
    // tell them apart.
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pmstrLeftSide, -1);
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pmstrRightSide, -1);
    if (a_unMode == HRLN_E_StringCompareMode_Binary && (!a_pmstrLeftSide.IsMstr() || !a_pmstrRightSide.IsMstr())) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, MSTR_RESULT(ST_NULL_PARAM),
                     "HRLN_MSTR_IS_C_STRING(a_pmstrLeftSide) || HRLN_MSTR_IS_C_STRING(a_pmstrRightSide) was TRUE:\n    Binary compare doesn't work with C strings!\n");
        return -1;
    }
    const char* strLeft = MSTR_Raw(a_pmstrLeftSide);
    const char* strRight = MSTR_Raw(a_pmstrRightSide);
    // Absent content sorts before present content, even an empty one, and two absent contents are
    // equal.
    if (strLeft == nullptr) {
        return strRight == nullptr ? 0 : -1;
    }
    if (strRight == nullptr) {
        return 1;
    }
    const uint32_t unLeft = MSTR_Len(a_pmstrLeftSide);
    const uint32_t unRight = MSTR_Len(a_pmstrRightSide);
    const uint32_t unShorter = unLeft < unRight ? unLeft : unRight;
    // Lengths decide only when the limit reaches beyond the shorter string. "abc" against "abcdef"
    // gives 0 with a limit of 3, but -1 with a limit of 4, because the shorter string ends first.
    const bool bTieBreak = a_unMaxLen == HRLN_LEN_NUL_TERMINATED || a_unMaxLen > unShorter;
    const uint32_t unCount = bTieBreak ? unShorter : a_unMaxLen;

    int nResult = 0;
    switch (a_unMode) {
    case HRLN_E_StringCompareMode_CaseSensitive:
        nResult = std::strncmp(strLeft, strRight, unCount);
        break;
    case HRLN_E_StringCompareMode_IgnoreCase:
        nResult = HRLN_strnicmp(strLeft, strRight, unCount);
        break;
    case HRLN_E_StringCompareMode_Binary:
        nResult = std::memcmp(strLeft, strRight, unCount);
        break;
    default:
        HRLN_BAILOUT(HRLN_LVL_INFO, MSTR_RESULT(ST_NULL_PARAM), "Unknown string compare mode: %d\n",
                     static_cast<int>(a_unMode));
        return -1;
    }
    if (nResult != 0 || !bTieBreak) {
        return nResult;
    }
    return unLeft < unRight ? -1 : (unLeft > unRight ? 1 : 0);
}

int32_t HRLN_MSTR_strcmp(HRLN_STRARG a_pmstrLeftSide, HRLN_STRARG a_pmstrRightSide, uint32_t a_unMode)
{
    return HRLN_MSTR_strncmp(a_pmstrLeftSide, a_pmstrRightSide, HRLN_LEN_NUL_TERMINATED, a_unMode);
}

// The length test must come first: the comparison would otherwise run out of source and settle the
// tie by length. Errors in the comparison give -1 and so read as "no".
uint32_t HRLN_MSTR_BeginsWith(HRLN_STRARG a_pmstrSource, HRLN_STRARG a_pmstrPattern, uint32_t a_unMode)
{
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pmstrSource, 0);
    HRLN_GUARD_PTR_RET(MODULE_STREAM, a_pmstrPattern, 0);
    const uint32_t unPrefix = MSTR_Len(a_pmstrPattern);
    return (MSTR_Len(a_pmstrSource) >= unPrefix &&
            HRLN_MSTR_strncmp(a_pmstrSource, a_pmstrPattern, unPrefix, a_unMode) == 0)
               ? 1
               : 0;
}

// ---- pattern matching ---------------------------------------------------------------------------

// Only the last '*' seen is ever resumed: a later '*' can absorb whatever an
// earlier one would, so the answer equals trying every split while the work
// stays within data length times pattern length (header values reach here).
HRESULT32 HRLN_MSTR_Glob(HRLN_STRARG a_pmstrData, HRLN_STRARG a_pmstrPattern)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrData);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrPattern);
    const char* strData = MSTR_Raw(a_pmstrData);
    const char* strPattern = MSTR_Raw(a_pmstrPattern);
    const uint32_t unData = strData ? MSTR_Len(a_pmstrData) : 0;
    const uint32_t unPattern = strPattern ? MSTR_Len(a_pmstrPattern) : 0;

    uint32_t d = 0;
    uint32_t p = 0;
    bool bStar = false;
    uint32_t unStarP = 0;  // pattern position behind the last '*'
    uint32_t unStarD = 0;  // data position that '*' has absorbed up to
    while (d < unData) {
        // The '*' test precedes the literal one, so a '*' in the pattern acts as a wildcard even
        // when the data holds a '*' at that position.
        if (p < unPattern && strPattern[p] == '*') {
            bStar = true;
            unStarP = ++p;
            unStarD = d;
        } else if (p < unPattern && (strPattern[p] == '?' || strPattern[p] == strData[d])) {
            ++p;
            ++d;
        } else if (bStar) {
            // Lets the '*' absorb one more character and retries behind it. For data "aab" and
            // pattern "*ab", 'b' fails against the second 'a', so d restarts at 1 and the rest
            // matches.
            p = unStarP;
            d = ++unStarD;
        } else {
            return MSTR_RESULT(ST_NOT_FOUND);
        }
    }
    // With the data used up, remaining stars match nothing at all; any other leftover, '?'
    // included, means no match.
    while (p < unPattern && strPattern[p] == '*') {
        ++p;
    }
    return p == unPattern ? MSTR_OK : MSTR_RESULT(ST_NOT_FOUND);
}
