// Variable-name patterns: "*" (one or more characters at the end of the
// pattern, zero or more elsewhere), "?" one character, "#" one digit, "[...]"
// and "[!...]" sets with ranges. Consumers' search patterns reach it, so it
// runs in time proportional to pattern times name, whatever the stars: the
// pattern is cut into elements and matched one row of a table at a time.
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/Services/VarIF/VarIFInternal.h"

#include <cstring>


namespace {

enum class Kind : uint8_t { Literal, Any, Digit, Set, Star };

struct Element {
    Kind eKind;
    bool bExclude;      // "[!...]"
    char ch;            // the literal
    uint32_t unBegin;   // a set's members: pattern[unBegin .. unEnd)
    uint32_t unEnd;
    bool bTerminated;   // the set has its "]"
};

char Fold(char a_ch, bool a_bCaseSensitive)
{
    return (!a_bCaseSensitive && a_ch >= 'a' && a_ch <= 'z') ? static_cast<char>(a_ch - 'a' + 'A') : a_ch;
}

// Cuts the pattern into elements; answers how many (at most one per character).
uint32_t Elements(const char* a_strPattern, uint32_t a_unLength, Element* a_aElements)
{
    uint32_t unCount = 0;
    for (uint32_t p = 0; p < a_unLength;) {
        const char ch = a_strPattern[p];
        if (ch == '*' || ch == '?' || ch == '#') {
            a_aElements[unCount++] = Element{ch == '*' ? Kind::Star : ch == '?' ? Kind::Any : Kind::Digit, false, ch, 0, 0, false};
            ++p;
            continue;
        }
        if (ch != '[') {
            a_aElements[unCount++] = Element{Kind::Literal, false, ch, 0, 0, false};
            ++p;
            continue;
        }
        Element set{Kind::Set, false, ch, p + 1, a_unLength, false};
        if (set.unBegin < a_unLength && a_strPattern[set.unBegin] == '!') {
            set.bExclude = true;
            ++set.unBegin;
        }
        for (uint32_t q = set.unBegin; q < a_unLength; ++q) {
            if (a_strPattern[q] == ']') {
                set.unEnd = q;
                set.bTerminated = true;
                break;
            }
        }
        a_aElements[unCount++] = set;
        p = set.bTerminated ? set.unEnd + 1 : a_unLength;
    }
    return unCount;
}

// Whether one name character passes a set. An including set accepts at its
// first member or range that holds the character, refuses at its "]" and
// accepts when the pattern ends inside it; an excluding set refuses at any
// member or range that holds it. A range runs from the member before "-" (0
// when "-" comes first) to the one after it; one ending at "]" or at the end
// of the pattern refuses.
bool InSet(const Element& a_set, const char* a_strPattern, uint32_t a_unLength, char a_ch, bool a_bCaseSensitive)
{
    char chPrevious = 0;
    for (uint32_t q = a_set.unBegin; q < a_set.unEnd;) {
        const char chMember = Fold(a_strPattern[q], a_bCaseSensitive);
        bool bHit = false;
        if (a_strPattern[q] == '-') {
            if (q + 1 >= a_set.unEnd || q + 1 >= a_unLength) {
                return false;
            }
            const char chLast = Fold(a_strPattern[q + 1], a_bCaseSensitive);
            bHit = chPrevious <= a_ch && a_ch <= chLast;
            chPrevious = chLast;
            q += 2;
        } else {
            bHit = chMember == a_ch;
            chPrevious = chMember;
            ++q;
        }
        if (bHit) {
            return !a_set.bExclude;
        }
    }
    return a_set.bExclude || !a_set.bTerminated;
}

bool Accepts(const Element& a_element, const char* a_strPattern, uint32_t a_unLength, char a_ch, bool a_bCaseSensitive)
{
    switch (a_element.eKind) {
    case Kind::Any: return true;
    case Kind::Digit: return HRLN_IsDigit(a_ch);
    case Kind::Set: return InSet(a_element, a_strPattern, a_unLength, a_ch, a_bCaseSensitive);
    default: return Fold(a_element.ch, a_bCaseSensitive) == a_ch;
    }
}

}  // namespace

uint32_t HRLN_VARIF_MatchWildcard(HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrPattern, uint32_t a_bCaseSensitive)
{
    const char* strName = MSTR_Raw(a_mstrName);
    const char* strPattern = MSTR_Raw(a_mstrPattern);
    const uint32_t unName = MSTR_Len(a_mstrName);
    const uint32_t unPattern = MSTR_Len(a_mstrPattern);
    if (strName == nullptr || strPattern == nullptr || unName == 0 || unPattern == 0) {
        return 0;
    }
    const bool bCaseSensitive = a_bCaseSensitive != 0;
    // One block for the elements and two rows of the table.
    const size_t unBytes = sizeof(Element) * unPattern + 2 * (static_cast<size_t>(unName) + 1);
    if (HRLN_VARIF_g_pMem == nullptr || unBytes > UINT32_MAX) {
        return 0;
    }
    Element* aElements = static_cast<Element*>(HRLN_VARIF_g_pMem->New(static_cast<uint32_t>(unBytes)));
    if (aElements == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_VARIF, "aElements");
        return 0;
    }
    const uint32_t unElements = Elements(strPattern, unPattern, aElements);
    // Row i says for every name position j whether elements i.. match name[j..].
    // The last row: no element left matches only the used-up name.
    uint8_t* next = reinterpret_cast<uint8_t*>(aElements + unPattern);
    uint8_t* row = next + unName + 1;
    std::memset(next, 0, unName);
    next[unName] = 1;
    for (uint32_t i = unElements; i-- > 0;) {
        const Element& element = aElements[i];
        // With name left, elements left fail; a star ending the pattern takes the rest.
        row[unName] = 0;
        bool bSuffix = false;  // some k in [j, unName-1] where the rest matches
        for (uint32_t j = unName; j-- > 0;) {
            const char ch = Fold(strName[j], bCaseSensitive);
            if (element.eKind == Kind::Star) {
                bSuffix = bSuffix || next[j] != 0;
                row[j] = (i + 1 == unElements || bSuffix) ? 1 : 0;
            } else {
                row[j] = (Accepts(element, strPattern, unPattern, ch, bCaseSensitive) && next[j + 1] != 0) ? 1 : 0;
            }
        }
        uint8_t* swap = next;
        next = row;
        row = swap;
    }
    const uint32_t bMatch = next[0];
    HRLN_VARIF_g_pMem->Free(aElements);
    return bMatch;
}
