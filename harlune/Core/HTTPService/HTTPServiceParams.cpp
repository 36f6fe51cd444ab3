// Parameters of a request: query, header, cookie and body fields found by name
// or enumerated, the user's language and global ids.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "harlune/Core/HTTPService/HTTPServiceInternal.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Packages/Escaper/Escaper.h"

// Splits query, header, cookie and body text into names and values, steered by these tables of
// delimiter and trim characters. A cursor runs over the text: HRLN_HTSRV_ParseValue takes one
// field, HRLN_HTSRV_GetParamFromString a name with its value, and both the lookup by name and the
// walk over a whole text build on that. A lookup gives back a view and copies nothing, whereas an
// enumeration copies what it finds into a list of tagged entries. That list has one cursor, shared
// by HRLN_HTSRV_GetNextParameter and HRLN_HTSRV_FindRequestParameter, so starting over needs
// HRLN_HTSRV_ResetParameterEnum. The language lookup and the global ids at the end stand apart
// from the parsing.
const HTSRV_DELIMITERS HTSRV_COOKIE_SET = {{1, "=", " \t"}, {1, ";\r\n", " \t"}};
// A second question mark ends a value just as an ampersand does: "a=1?b=2" holds a with "1" and b
// with "2".
const HTSRV_DELIMITERS HTSRV_QUERY_SET = {{1, "=", " \t"}, {1, "&?\r\n", " \t"}};
// The value rule is of kind 2, so a colon, or a lone CR or LF, stays inside the value: "Host:
// a:8080" gives "a:8080".
const HTSRV_DELIMITERS HTSRV_HEADER_SET = {{1, ":", " \t"}, {2, "\r\n", " \t"}};
const HTSRV_DELIMITERS HTSRV_LINE_BODY_SET = {{1, "=", " \t"}, {2, "\r\n", " \t"}};

namespace {

constexpr HRESULT32 NOT_FOUND_CORE = HRLN_RESULT(ST_NOT_FOUND, MODULE_CORE);
constexpr const char* LANGUAGE_COOKIE = "korvane_automation_language";

// strchr also finds the terminator of the set, so without the first test a zero byte in the text
// would count as a member of any set.
bool InSet(char a_ch, const char* a_strSet)
{
    return a_ch != '\0' && std::strchr(a_strSet, a_ch) != nullptr;
}

// One enumeration entry: the value's first byte is its source tag.
struct ENUM_ENTRY {
    // Also the key under which the entry is added to the list.
    MSTR* pmstrName;
    // For the query parameter "a=1" this holds the byte 4 and then "1", length 2. An empty value
    // still has length 1, so reading the first byte is valid.
    MSTR* pmstrValue;
};

// The list gets this as its callback for elements, and AddEntry calls it directly for an entry
// that did not make it into the list.
HRESULT32 ReleaseEntry(uintptr_t, void* a_pvElement)
{
    auto* pEntry = static_cast<ENUM_ENTRY*>(a_pvElement);
    if (pEntry != nullptr) {
        HTSRV_Str().Free(&pEntry->pmstrName);
        HTSRV_Str().Free(&pEntry->pmstrValue);
        HTSRV_Mem().Free(pEntry);
    }
    return HTSRV_OK;
}

// One parameter appended as an entry tagged a_unTag: name and value copied,
// URL-decoded when asked. A name or value that does not decode is skipped
// alone: one header value such as "100%" must not empty the whole list.
HRESULT32 AddEntry(HRLN_HTSRV_ENUM a_hEnum, const MSTR& a_name, const MSTR& a_value, uint32_t a_unTag, bool a_bDecode)
{
    // Zeroed, because a failure below releases the entry before both strings exist, and the unset
    // pointer must then be null and not garbage.
    auto* pEntry = static_cast<ENUM_ENTRY*>(HTSRV_Mem().NewZeroed(sizeof(ENUM_ENTRY)));
    if (pEntry == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "mstrName");
    }
    // The result runs through the next steps, each of which is skipped once one has failed, so a
    // single block below cleans up for all of them.
    HRESULT32 made = HRLN_HTSRV_NewDecodedString(a_name.strContent, a_name.unLength, a_bDecode, &pEntry->pmstrName);
    MSTR* pDecoded = nullptr;
    if (!HRLN_IS_ERROR(made)) {
        made = HRLN_HTSRV_NewDecodedString(a_value.strContent, a_value.unLength, a_bDecode, &pDecoded);
    }
    if (!HRLN_IS_ERROR(made)) {
        // One byte more than the decoded text, for the tag in front of it.
        made = HTSRV_Str().Create(pDecoded->unLength + 1, &pEntry->pmstrValue);
    }
    if (HRLN_IS_ERROR(made)) {
        HTSRV_Str().Free(&pDecoded);
        ReleaseEntry(0, pEntry);
        // Running out of memory is the one failure here that ends the enumeration. Any other drops
        // this parameter and reports success, since an error would stop the walk in ForEachParam
        // or ForEachHeader.
        if (HRLN_HAS_STATUS(made, ST_NO_MEMORY)) {
            HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "mstrValue");
        }
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPSERVICE, "A parameter that does not decode is left out.\n");
        return HTSRV_OK;
    }
    const char chTag = static_cast<char>(a_unTag);
    // The tag has to be appended before the text: TagOf reads the first byte and HandOut copies
    // from the second on.
    HTSRV_Str().strcatFromBuffer(pEntry->pmstrValue, &chTag, 1);
    HTSRV_Str().strcatFromBuffer(pEntry->pmstrValue, pDecoded->strContent, pDecoded->unLength);
    HTSRV_Str().Free(&pDecoded);
    // Once added, the entry belongs to the list; if adding fails it is still owned here and has to
    // be released.
    if (HRLN_IS_ERROR(HTSRV_List().AddTail(a_hEnum, reinterpret_cast<uintptr_t>(pEntry->pmstrName), pEntry))) {
        ReleaseEntry(0, pEntry);
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_NO_MEMORY, " Failed: add tail failed.\n");
    }
    return HTSRV_OK;
}

// Calls a_fn(name, value) for each parameter of a text split by the set; a
// parameter without a name is skipped alone. The first failure of a_fn ends the walk.
template <class FN>
HRESULT32 ForEachParam(const char* a_pText, uint32_t a_unLength, const HTSRV_DELIMITERS& a_set, FN a_fn)
{
    HTSRV_CURSOR cursor{a_pText, a_pText + a_unLength};
    HRESULT32 step = HTSRV_OK;
    // The end mark is tested at the top of the loop, so a parameter that uses up the text is still
    // handed to a_fn: "a=1" comes back with HTSRV_END and a valid name and value.
    while (cursor.p < cursor.pEnd && step != HTSRV_END) {
        MSTR name = MSTR_EMPTY_VIEW();
        MSTR value = MSTR_EMPTY_VIEW();
        step = HRLN_HTSRV_GetParamFromString(&cursor, a_set, &name, &value);
        if (name.unLength == 0) {
            // "=v": its value goes with it, it does not begin the next parameter's name.
            HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPSERVICE, "MSTR_Raw(&mstrParamName) was HRLN_NULL Syntax Error in Header.\n");
            // With "=v&b=2" the cursor stands on "v" here; this takes "v" and leaves the cursor on
            // "b", where the next round begins. The result also replaces the not-found code in
            // step, so that the end of the text is noticed.
            if (step != HTSRV_END && cursor.p < cursor.pEnd) {
                step = HRLN_HTSRV_ParseValue(&cursor, a_set.tValue, &value);
            }
            continue;
        }
        const HRESULT32 result = a_fn(name, value);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return HTSRV_OK;
}

// Every parameter of one source appended as entries tagged a_unTag.
HRESULT32 HRLN_HTSRV_GetParams(HRLN_HTSRV_ENUM a_hEnum, const char* a_pText, uint32_t a_unLength, const HTSRV_DELIMITERS& a_set,
                               uint32_t a_unTag, bool a_bDecode)
{
    return ForEachParam(a_pText, a_unLength, a_set, [&](const MSTR& a_name, const MSTR& a_value) {
        return AddEntry(a_hEnum, a_name, a_value, a_unTag, a_bDecode);
    });
}

// Calls a_fn(name, value) for each header field: of the request's parsed list
// (HTTP/1 and HTTP/2 alike, names as they came, repeats joined as the protocol
// joins them), or without a request of the given header lines.
template <class FN>
HRESULT32 ForEachHeader(const ECB* a_pECB, const char* a_pLines, uint32_t a_unLength, FN a_fn)
{
    if (a_pECB == nullptr) {
        return ForEachParam(a_pLines, a_unLength, HTSRV_HEADER_SET, a_fn);
    }
    // A request without a parsed header list counts as one with no fields, and the result is
    // success.
    for (uint32_t i = 0; a_pECB->pHeaderList != nullptr && i < a_pECB->unHeaderCount; ++i) {
        const HRESULT32 result = a_fn(a_pECB->pHeaderList[i].mstrName, a_pECB->pHeaderList[i].mstrValue);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return HTSRV_OK;
}

// Header names ignore letter case (RFC 9110 5.1): "Cookie", "cookie" and "COOKIE" are one field.
bool IsHeaderName(const MSTR& a_name, std::string_view a_text)
{
    return HRLN_AsciiEqualNoCase(std::string_view(a_name.strContent, a_name.unLength), a_text);
}

// The entry at the enumeration's cursor, which then moves on.
ENUM_ENTRY* TakeEntry(HRLN_HTSRV_ENUM a_hEnum)
{
    void* pvElement = nullptr;
    // Behind the last entry there is no current element, and the null returned for it ends the
    // loops of the callers.
    if (HRLN_IS_ERROR(HTSRV_List().GetActualElement(a_hEnum, nullptr, &pvElement, nullptr)) || pvElement == nullptr) {
        return nullptr;
    }
    // The element was fetched before this step, and moving on leaves it in the list, which still
    // owns it; callers copy from it and must not free it.
    HTSRV_List().GetNextElement(a_hEnum, nullptr, nullptr, nullptr);
    return static_cast<ENUM_ENTRY*>(pvElement);
}

uint32_t TagOf(const ENUM_ENTRY* a_pEntry)
{
    // The cast goes through uint8_t so that a plain char that is signed cannot widen to a negative
    // value before the mask test.
    return static_cast<uint8_t>(a_pEntry->pmstrValue->strContent[0]);
}

// Copies of the entry's name and value (without its tag) for the caller.
HRESULT32 HandOut(const ENUM_ENTRY* a_pEntry, MSTR** a_ppmstrName, MSTR** a_ppmstrValue, uint32_t* a_punSource)
{
    // The name is optional: HRLN_HTSRV_FindRequestParameter passes null, as its caller already
    // knows the name.
    if (a_ppmstrName != nullptr &&
        HRLN_IS_ERROR(HTSRV_Str().CreateFromBuffer(a_pEntry->pmstrName->strContent, a_pEntry->pmstrName->unLength, a_ppmstrName))) {
        HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "mstrName");
    }
    // Skips the tag: a stored length of 2 yields one character, a stored length of 1 an empty
    // string.
    if (HRLN_IS_ERROR(HTSRV_Str().CreateFromBuffer(a_pEntry->pmstrValue->strContent + 1, a_pEntry->pmstrValue->unLength - 1,
                                                   a_ppmstrValue))) {
        // The call as a whole fails, so the name copied just before is released here; otherwise it
        // would leak.
        if (a_ppmstrName != nullptr) {
            HTSRV_Str().Free(a_ppmstrName);
        }
        HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "mstrValue");
    }
    if (a_punSource != nullptr) {
        *a_punSource = TagOf(a_pEntry);
    }
    return HTSRV_OK;
}

}  // namespace

// ---- fields -------------------------------------------------------------------------------------

namespace {

// Length of the rule's delimiter at p (0: none there).
size_t DelimiterAt(const char* a_p, const char* a_pEnd, const HTSRV_FIELD_RULE& a_rule)
{
    if (a_rule.unKind == 1) {
        return InSet(*a_p, a_rule.strDelimiters) ? 1 : 0;
    }
    const size_t unDelim = std::strlen(a_rule.strDelimiters);
    // The remaining length is checked before memcmp, so a text that ends in a lone CR is not read
    // past its end, and that CR does not count as a delimiter.
    return static_cast<size_t>(a_pEnd - a_p) >= unDelim && std::memcmp(a_p, a_rule.strDelimiters, unDelim) == 0 ? unDelim : 0;
}

// The first delimiter of the rule from p on (pEnd: none). Kind 1 looks each
// byte up in a table of the rule's characters: a session cookie is read twice
// for every request, and a strchr per byte cost more than the rest of its way.
const char* FindDelimiter(const char* a_p, const char* a_pEnd, const HTSRV_FIELD_RULE& a_rule)
{
    if (a_rule.unKind != 1) {
        while (a_p < a_pEnd && DelimiterAt(a_p, a_pEnd, a_rule) == 0) {
            ++a_p;
        }
        return a_p;
    }
    // A single delimiter character, as in the name rules of all four sets, needs no table; memchr
    // scans for it directly.
    if (a_rule.strDelimiters[0] != '\0' && a_rule.strDelimiters[1] == '\0') {
        const void* pFound = std::memchr(a_p, a_rule.strDelimiters[0], static_cast<size_t>(a_pEnd - a_p));
        return pFound != nullptr ? static_cast<const char*>(pFound) : a_pEnd;
    }
    // One bit per byte value, 256 in four words: the upper two bits of the byte choose the word,
    // the lower six the bit. An ampersand, 38, is bit 38 of word 0. The casts to uint8_t keep
    // bytes from 0x80 up from becoming negative indexes.
    uint64_t aullSet[4] = {};
    for (const char* d = a_rule.strDelimiters; *d != '\0'; ++d) {
        const auto by = static_cast<uint8_t>(*d);
        aullSet[by >> 6] |= uint64_t{1} << (by & 63);
    }
    while (a_p < a_pEnd) {
        const auto by = static_cast<uint8_t>(*a_p);
        if ((aullSet[by >> 6] >> (by & 63) & 1) != 0) {
            break;
        }
        ++a_p;
    }
    return a_p;
}

// Past the delimiter at p (kind 1: every delimiter character that follows;
// kind 2: the delimiter text once), then past the trim characters.
const char* SkipDelimiter(const char* a_p, const char* a_pEnd, const HTSRV_FIELD_RULE& a_rule)
{
    if (a_rule.unKind == 1) {
        // A run of delimiters counts as one: in "a=1&&b=2" both ampersands go, and the next field
        // begins at "b".
        while (a_p < a_pEnd && InSet(*a_p, a_rule.strDelimiters)) {
            ++a_p;
        }
    } else {
        a_p += DelimiterAt(a_p, a_pEnd, a_rule);
    }
    // Blanks in front of a field are cut here, while leaving the field before it: in "a=1; b=2"
    // the cursor comes to rest on "b", not on the blank.
    while (a_p < a_pEnd && InSet(*a_p, a_rule.strTrim)) {
        ++a_p;
    }
    return a_p;
}

// The field from the cursor to a_pStop with its trailing trim cut; the cursor
// moves past the delimiter at a_pStop.
HRESULT32 TakeField(HTSRV_CURSOR* a_pCursor, const char* a_pStop, const HTSRV_FIELD_RULE& a_rule, MSTR* a_pmstrField)
{
    const char* p = a_pCursor->p;
    const char* pEnd = a_pCursor->pEnd;
    const char* pLast = a_pStop;
    // Bounded by the start of the field, so one made up of blanks alone shrinks to length 0 and
    // the scan does not run in front of it.
    while (pLast > p && InSet(pLast[-1], a_rule.strTrim)) {
        --pLast;
    }
    *a_pmstrField = MSTR_View(p, static_cast<uint32_t>(pLast - p));
    a_pCursor->p = a_pStop >= pEnd ? pEnd : SkipDelimiter(a_pStop, pEnd, a_rule);
    // HTSRV_END says that nothing follows this field, not that the field is missing. "a=1;" ends
    // this way too, since the semicolon is already skipped.
    return a_pCursor->p >= pEnd ? HTSRV_END : HTSRV_OK;
}

}  // namespace

HRESULT32 HRLN_HTSRV_ParseValue(HTSRV_CURSOR* a_pCursor, const HTSRV_FIELD_RULE& a_rule, MSTR* a_pmstrField)
{
    const char* p = a_pCursor->p;
    const char* pEnd = a_pCursor->pEnd;
    const char* pStop = FindDelimiter(p, pEnd, a_rule);
    // An empty field: the delimiter is right at the cursor, or the text is over. Stepping one byte
    // on makes sure that a caller's loop advances: in "a=&b=2" the cursor stands on the ampersand
    // after the name, the value is empty, and "b" comes next.
    if (pStop == p) {
        *a_pmstrField = MSTR_View(p, 0);
        a_pCursor->p = p < pEnd ? p + 1 : pEnd;
        return a_pCursor->p >= pEnd ? HTSRV_END : HTSRV_OK;
    }
    return TakeField(a_pCursor, pStop, a_rule, a_pmstrField);
}

// A name runs to its own delimiter, or to the end of the text when none
// follows ("flag&a=1" is the one parameter "flag&a" of value "1"); the value
// runs to the parameter's end.
HRESULT32 HRLN_HTSRV_GetParamFromString(HTSRV_CURSOR* a_pCursor, const HTSRV_DELIMITERS& a_set, MSTR* a_pmstrName,
                                        MSTR* a_pmstrValue)
{
    *a_pmstrName = MSTR_View("", 0);
    *a_pmstrValue = MSTR_View("", 0);
    const HRESULT32 result = HRLN_HTSRV_ParseValue(a_pCursor, a_set.tName, a_pmstrName);
    if (a_pmstrName->unLength == 0) {
        return HTSRV_NOT_FOUND;
    }
    // The text ended with the name, as in "flag" or "a=". The value keeps the empty view set
    // above, and the caller may use both.
    if (result == HTSRV_END) {
        return HTSRV_END;
    }
    // The result is that of the value, so HTSRV_END marks this parameter as the last one while its
    // name and value are valid.
    return HRLN_HTSRV_ParseValue(a_pCursor, a_set.tValue, a_pmstrValue);
}

namespace {

// Whether a parameter can begin at p: at the text's start, or behind a value
// delimiter and blanks. An occurrence inside a longer name (xlang=1 holds no
// lang) or inside a value ("a=x lang=y": the blank belongs to a's value) cannot.
bool StartsField(const char* a_pText, const char* a_p, const HTSRV_FIELD_RULE& a_value)
{
    // Steps back over the blanks that SkipDelimiter would have passed going forward: in "a=1;
    // lang=de" this leads from "lang" back to the semicolon.
    while (a_p > a_pText && InSet(a_p[-1], a_value.strTrim)) {
        --a_p;
    }
    if (a_p == a_pText) {
        return true;
    }
    if (a_value.unKind == 1) {
        return InSet(a_p[-1], a_value.strDelimiters);
    }
    const size_t unDelim = std::strlen(a_value.strDelimiters);
    // The length is compared first, so that memcmp does not read in front of the text when fewer
    // bytes than the delimiter precede the place.
    return static_cast<size_t>(a_p - a_pText) >= unDelim && std::memcmp(a_p - unDelim, a_value.strDelimiters, unDelim) == 0;
}

}  // namespace

// Each occurrence of the name that can begin a parameter is parsed as one; the
// search goes on behind what that parse took, so each byte is parsed once.
HRESULT32 HRLN_HTSRV_SearchParameter(const char* a_pText, uint32_t a_unLength, HRLN_STRARG a_strName,
                                     const HTSRV_DELIMITERS& a_set, MSTR* a_pmstrValue)
{
    const char* strName = MSTR_Raw(a_strName);
    const uint32_t unName = MSTR_Len(a_strName);
    const char* pEnd = a_pText + a_unLength;
    const char* p = a_pText;
    // An empty name is ruled out here, because memmem finds an empty pattern at every position;
    // such a search ends as not found.
    while (unName != 0 && p < pEnd) {
        const void* pFound = memmem(p, static_cast<size_t>(pEnd - p), strName, unName);
        if (pFound == nullptr) {
            break;
        }
        const char* pAt = static_cast<const char*>(pFound);
        if (!StartsField(a_pText, pAt, a_set.tValue)) {
            // Just one byte further, since nothing was parsed and the next occurrence may overlap
            // this one.
            p = pAt + 1;
            continue;
        }
        HTSRV_CURSOR cursor{pAt, pEnd};
        MSTR name = MSTR_EMPTY_VIEW();
        MSTR value = MSTR_EMPTY_VIEW();
        HRLN_HTSRV_GetParamFromString(&cursor, a_set, &name, &value);
        // The parsed name has to match in full. Searching "language=de; lang=en" for "lang" first
        // hits "language", whose length 8 is not 4; the search resumes behind that parameter and
        // returns "en". Of several parameters with the same name the first wins.
        if (name.unLength == unName && std::memcmp(name.strContent, strName, unName) == 0) {
            *a_pmstrValue = value;
            return HTSRV_OK;
        }
        // Goes on at least one byte behind the hit, whatever the parse did, so the loop comes to
        // an end.
        p = cursor.p > pAt ? cursor.p : pAt + 1;
    }
    HRLN_FAIL(HRLN_LVL_VERBOSE, HTSRV_NOT_FOUND, "HRLN_HTSRV_g_pString->IsEmpty(&mstrFound) was TRUE:\n    Cannot find searched parameter\n");
}

HRESULT32 HRLN_HTSRV_NewDecodedString(const char* a_pText, uint32_t a_unLength, bool a_bDecode, MSTR** a_ppmstr)
{
    *a_ppmstr = nullptr;
    // A null text is treated as an empty one, whatever length came with it, and still yields a
    // string.
    MSTR decoded = MSTR_View(a_pText != nullptr ? a_pText : "", a_pText != nullptr ? a_unLength : 0);
    uint32_t bChanged = 0;
    // Without the Escaper service or its decoder the text is copied undecoded, and the call still
    // succeeds.
    if (a_bDecode && decoded.unLength != 0 && HRLN_HTSRV_g.pEscaper != nullptr && HRLN_HTSRV_g.pURLDecoder != nullptr) {
        // The decoder gets a separate view as input, because its output goes into decoded.
        const MSTR raw = decoded;
        const HRESULT32 result = HRLN_HTSRV_g.pEscaper->internal_Decode(&raw, HRLN_HTSRV_g.pURLDecoder, 0, &decoded, &bChanged);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HTTPSERVICE), " Failed: Decoding string failed\n");
        }
    }
    const HRESULT32 result = HTSRV_Str().CreateFromBuffer(decoded.strContent != nullptr ? decoded.strContent : "", decoded.unLength, a_ppmstr);
    // Has to come after the copy above, which reads from this buffer. It is also reached when the
    // copy failed, so the buffer is given back either way.
    if (bChanged != 0) {
        HRLN_HTSRV_g.pEscaper->FreeBuffer(&decoded.strContent);
    }
    return HRLN_RETAG(result, MODULE_HTTPSERVICE);
}

// ---- single parameters ---------------------------------------------------------------------------

HRESULT32 HRLN_HTSRV_GetURLParam(HRLN_STRARG a_mstrURL, HRLN_STRARG a_mstrName, MSTR* a_mstrValue)
{
    // The result pointer is checked and emptied before the other guards, so a refusal by one of
    // them leaves an empty view and not an old value.
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_mstrValue);
    *a_mstrValue = MSTR_EMPTY_VIEW();
    HRLN_GUARD_RUNNING(MODULE_HTTPSERVICE, HRLN_HTSRV_g.bShuttingDown);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_mstrURL);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_mstrName);
    const char* pText = MSTR_Raw(a_mstrURL);
    uint32_t unLength = MSTR_Len(a_mstrURL);
    // Whatever stands behind the first question mark is searched: of "/p?a=1", length 6, three
    // characters go and "a=1" remains. A text without a question mark is taken as a bare query.
    if (const void* pQuery = std::memchr(pText, '?', unLength)) {
        const char* pAfter = static_cast<const char*>(pQuery) + 1;
        unLength -= static_cast<uint32_t>(pAfter - pText);
        pText = pAfter;
    }
    // The value is a view into a_mstrURL and is not decoded: "a=%41" gives "%41". It is valid only
    // as long as that text.
    return HRLN_HTSRV_SearchParameter(pText, unLength, a_mstrName, HTSRV_QUERY_SET, a_mstrValue);
}

HRESULT32 HRLN_HTSRV_GetHTTPParam(HRLN_STRARG a_mstrHeader, HRLN_STRARG a_mstrName, MSTR* a_mstrValue)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_mstrValue);
    *a_mstrValue = MSTR_EMPTY_VIEW();
    HRLN_GUARD_RUNNING(MODULE_HTTPSERVICE, HRLN_HTSRV_g.bShuttingDown);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_mstrHeader);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_mstrName);
    // The value runs to the CR LF of its line, and blanks around it are cut. It points into the
    // given header text.
    return HRLN_HTSRV_SearchParameter(MSTR_Raw(a_mstrHeader), MSTR_Len(a_mstrHeader), a_mstrName, HTSRV_HEADER_SET, a_mstrValue);
}

HRESULT32 HRLN_HTSRV_GetCookie(ECB* a_pECB, HRLN_STRARG a_mstrName, MSTR* a_mstrValue)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_mstrValue);
    *a_mstrValue = MSTR_EMPTY_VIEW();
    HRLN_GUARD_RUNNING(MODULE_HTTPSERVICE, HRLN_HTSRV_g.bShuttingDown);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pECB);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_mstrName);
    MSTR cookies = MSTR_EMPTY_VIEW();
    // A call that succeeds but delivers no text is treated like a missing header. The view taken
    // from these cookies is neither copied nor decoded.
    if (HRLN_IS_ERROR(a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, "cookie", &cookies)) || cookies.strContent == nullptr) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, HTSRV_NOT_FOUND, "MSTR_Raw(&mstrFindPos) was HRLN_NULL No cookies found in Header.\n");
    }
    return HRLN_HTSRV_SearchParameter(cookies.strContent, cookies.unLength, a_mstrName, HTSRV_COOKIE_SET, a_mstrValue);
}

HRESULT32 HRLN_HTSRV_GetLanguage(ECB* a_pECB, MSTR* a_mstrLanguage)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_mstrLanguage);
    *a_mstrLanguage = MSTR_EMPTY_VIEW();
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pECB);
    MSTR value = MSTR_EMPTY_VIEW();
    // The cookie comes first, then the request header, then the server's default. An empty cookie
    // does not count as a choice and lets the header decide.
    if (!HRLN_IS_ERROR(HRLN_HTSRV_GetCookie(a_pECB, LANGUAGE_COOKIE, &value)) && value.unLength != 0) {
        *a_mstrLanguage = value;
        return HTSRV_OK;
    }
    value = MSTR_EMPTY_VIEW();
    if (!HRLN_IS_ERROR(a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, "accept-language", &value)) && value.unLength != 0) {
        *a_mstrLanguage = value;
        return HTSRV_OK;
    }
    // Asked for once and kept in the shared state. The flag is set only for a text that is not
    // empty, so after a failure or an empty answer the next call asks again.
    if (!HRLN_HTSRV_g.bLanguageFetched && HRLN_g_pMCB->GetLanguage != nullptr &&
        !HRLN_IS_ERROR(HRLN_g_pMCB->GetLanguage(HRLN_HTSRV_g.strDefaultLanguage))) {
        HRLN_HTSRV_g.bLanguageFetched = HRLN_HTSRV_g.strDefaultLanguage[0] != '\0';
    }
    if (!HRLN_HTSRV_g.bLanguageFetched) {
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_NOT_FOUND,
                  "HRLN_HTSRV_g_strDefaultLanguage was HRLN_NULL Cannot find default language for this connection.\n");
    }
    *a_mstrLanguage = MSTR_View(HRLN_HTSRV_g.strDefaultLanguage);
    return HTSRV_OK;
}

// ---- enumerations ----------------------------------------------------------------------------------

HRESULT32 HRLN_HTSRV_EnumRequestParameter(ECB* a_pECB, uint32_t a_unMask, HRLN_STRARG a_mstrBody, uint32_t a_bDecode,
                                          HRLN_HTSRV_ENUM* a_phEnum)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_phEnum);
    *a_phEnum = nullptr;
    HRLN_HTSRV_ENUM hEnum = nullptr;
    // The list is given ReleaseEntry for its elements, so that deleting it also frees the strings
    // of each entry.
    if (HRLN_IS_ERROR(HTSRV_List().NewList(HRLN_LIST_COMPARE_STRING, ReleaseEntry, nullptr, &hEnum))) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_NO_MEMORY, " Failed: Error creating List.\n");
    }
    HRESULT32 result = HTSRV_OK;
    // The query can come only from a request, while headers and body can do without one. The list
    // already exists at this point, so the error goes into result and the common exit below
    // deletes the list.
    if ((a_unMask & HRLN_HTSRV_SOURCE_QUERY) != 0 && a_pECB == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HTSRV_NULL_PARAM, " Null Parameter: a_ConnId\n");
        result = HTSRV_NULL_PARAM;
    }
    if (!HRLN_IS_ERROR(result) && (a_unMask & HRLN_HTSRV_SOURCE_HEADER) != 0) {
        // Without a request a_mstrBody is read as header lines; with one it plays no part here,
        // and the parsed header list is used.
        const char* pLines = a_pECB == nullptr ? MSTR_Raw(a_mstrBody) : nullptr;
        const uint32_t unLines = a_pECB == nullptr ? MSTR_Len(a_mstrBody) : 0;
        result = ForEachHeader(a_pECB, pLines, unLines, [&](const MSTR& a_name, const MSTR& a_value) {
            return AddEntry(hEnum, a_name, a_value, HRLN_HTSRV_SOURCE_HEADER, a_bDecode != 0);
        });
        // Cookies come from the cookie fields as received (not decoded twice).
        if (!HRLN_IS_ERROR(result) && (a_unMask & HRLN_HTSRV_SOURCE_COOKIE) != 0) {
            // A second walk over the same fields: the value of a cookie field such as "a=1; b=2"
            // is split into two entries tagged as cookies, in addition to the one header entry
            // that holds it whole.
            result = ForEachHeader(a_pECB, pLines, unLines, [&](const MSTR& a_name, const MSTR& a_value) {
                return IsHeaderName(a_name, "cookie") ? HRLN_HTSRV_GetParams(hEnum, a_value.strContent, a_value.unLength, HTSRV_COOKIE_SET,
                                                                              HRLN_HTSRV_SOURCE_COOKIE, a_bDecode != 0)
                                                       : HTSRV_OK;
            });
        }
    }
    // a_pECB is not null here, as the check above has already turned a query mask without a
    // request into an error.
    if (!HRLN_IS_ERROR(result) && (a_unMask & HRLN_HTSRV_SOURCE_QUERY) != 0 && a_pECB->strQueryString != nullptr) {
        // Only what follows the question mark is enumerated; a string without one adds no entries,
        // unlike in HRLN_HTSRV_GetURLParam.
        if (const char* pQuery = std::strchr(a_pECB->strQueryString, '?')) {
            result = HRLN_HTSRV_GetParams(hEnum, pQuery + 1, static_cast<uint32_t>(std::strlen(pQuery + 1)), HTSRV_QUERY_SET,
                                          HRLN_HTSRV_SOURCE_QUERY, a_bDecode != 0);
        }
    }
    if (!HRLN_IS_ERROR(result) && (a_unMask & HRLN_HTSRV_SOURCE_BODY) != 0 && MSTR_Len(a_mstrBody) != 0) {
        const char* pBody = MSTR_Raw(a_mstrBody);
        const uint32_t unBody = MSTR_Len(a_mstrBody);
        // A single CR LF anywhere switches the whole body to one parameter per line, and an
        // ampersand is then part of the value: "a=1&b=2" followed by CR LF yields a with the value
        // "1&b=2". Without it the body is split like a query.
        const bool bLines = memmem(pBody, unBody, "\r\n", 2) != nullptr;
        result = HRLN_HTSRV_GetParams(hEnum, pBody, unBody, bLines ? HTSRV_LINE_BODY_SET : HTSRV_QUERY_SET, HRLN_HTSRV_SOURCE_BODY,
                                      a_bDecode != 0);
    }
    if (HRLN_IS_ERROR(result)) {
        HTSRV_List().DeleteList(&hEnum, 1);
        return result;
    }
    // Puts the cursor on the first entry. The order is that of the steps above: headers, cookies,
    // query, body.
    HTSRV_List().ResetList(hEnum);
    *a_phEnum = hEnum;
    return HTSRV_OK;
}

HRESULT32 HRLN_HTSRV_ResetParameterEnum(HRLN_HTSRV_ENUM a_hEnum)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_hEnum);
    return HRLN_RETAG(HTSRV_List().ResetList(a_hEnum), MODULE_HTTPSERVICE);
}

HRESULT32 HRLN_HTSRV_GetParamCount(HRLN_HTSRV_ENUM a_hEnum, uint32_t* a_punParamCount)
{
    // Counts the entries of all sources, with no regard to a mask or to how far the cursor has
    // moved. Parameters left out because they did not decode are not in the list and not in the
    // count.
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_hEnum);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_punParamCount);
    *a_punParamCount = HTSRV_List().GetEntries(a_hEnum);
    return HTSRV_OK;
}

HRESULT32 HRLN_HTSRV_FreeParameterEnum(HRLN_HTSRV_ENUM* a_phEnum)
{
    // Names and values handed out earlier are copies of their own, so they outlive the list and
    // still have to be freed by whoever received them.
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_phEnum);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, *a_phEnum);
    return HRLN_RETAG(HTSRV_List().DeleteList(a_phEnum, 1), MODULE_HTTPSERVICE);
}

HRESULT32 HRLN_HTSRV_GetNextParameter(HRLN_HTSRV_ENUM a_hEnum, uint32_t a_unMask, MSTR** a_ppmstrParameterName,
                                      MSTR** a_ppmstrParameterValue, uint32_t* a_punSource)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_ppmstrParameterName);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_ppmstrParameterValue);
    *a_ppmstrParameterName = nullptr;
    *a_ppmstrParameterValue = nullptr;
    if (a_punSource != nullptr) {
        *a_punSource = 0;
    }
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_hEnum);
    // Entries that the mask rejects are used up as well. With a header entry followed by a query
    // entry, a call with mask 4 returns the query entry, and a later call with mask 1 finds
    // nothing until the enumeration is reset.
    while (const ENUM_ENTRY* pEntry = TakeEntry(a_hEnum)) {
        if ((TagOf(pEntry) & a_unMask) != 0) {
            return HandOut(pEntry, a_ppmstrParameterName, a_ppmstrParameterValue, a_punSource);
        }
    }
    return HTSRV_NOT_FOUND;
}

HRESULT32 HRLN_HTSRV_FindRequestParameter(HRLN_HTSRV_ENUM a_hEnum, uint32_t a_unMask, HRLN_STRARG a_mstrParameterName,
                                          MSTR** a_ppmstrParameterValue, uint32_t* a_punSource)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_ppmstrParameterValue);
    *a_ppmstrParameterValue = nullptr;
    if (a_punSource != nullptr) {
        *a_punSource = 0;
    }
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_hEnum);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_mstrParameterName);
    // The search begins at the cursor, not at the first entry. Repeating the call thus yields the
    // next parameter of the same name, while looking for another name from the start needs a
    // reset.
    while (const ENUM_ENTRY* pEntry = TakeEntry(a_hEnum)) {
        // A header's name ignores letter case; the names of the other sources do not.
        const uint32_t unMode =
            TagOf(pEntry) == HRLN_HTSRV_SOURCE_HEADER ? HRLN_E_StringCompareMode_IgnoreCase : HRLN_E_StringCompareMode_CaseSensitive;
        if ((TagOf(pEntry) & a_unMask) != 0 && HTSRV_Str().Strcmp(pEntry->pmstrName, a_mstrParameterName, unMode) == 0) {
            return HandOut(pEntry, nullptr, a_ppmstrParameterValue, a_punSource);
        }
    }
    return HTSRV_NOT_FOUND;
}

// ---- global ids -----------------------------------------------------------------------------------------

HRESULT32 HRLN_HTSRV_GetRawGlobalID(HRLN_HTSRV_GUID* a_pGuid)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pGuid);
    return HRLN_g_pMCB->CreateGUID(a_pGuid->aby);
}

HRESULT32 HRLN_HTSRV_WriteGlobalID(char* a_strGlobalID)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_strGlobalID);
    // The caller's buffer must have room for 37 bytes. It is cleared before anything else can
    // fail, so after an error it holds an empty string.
    std::memset(a_strGlobalID, 0, HRLN_HTSRV_GLOBAL_ID_SIZE);
    HRLN_GUARD_RUNNING(MODULE_CORE, HRLN_HTSRV_g.bShuttingDown);
    HRLN_HTSRV_GUID guid{};
    const HRESULT32 result = HRLN_HTSRV_GetRawGlobalID(&guid);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_CORE), " Failed: Error creating global ID.\n");
    }
    uint32_t unData1 = 0;
    uint16_t unData2 = 0;
    uint16_t unData3 = 0;
    // Copied out of the byte array because a cast pointer could break alignment and aliasing
    // rules. The three numbers take the machine's byte order, so on a little-endian one the bytes
    // 01 02 03 04 print as 04030201; the last eight bytes print in memory order.
    std::memcpy(&unData1, guid.aby, 4);
    std::memcpy(&unData2, guid.aby + 4, 2);
    std::memcpy(&unData3, guid.aby + 6, 2);
    const uint8_t* d = guid.aby + 8;
    // The groups have 8, 4, 4, 4 and 12 digits, which with four hyphens makes 36 characters, and
    // the terminator fills the 37th byte.
    std::snprintf(a_strGlobalID, HRLN_HTSRV_GLOBAL_ID_SIZE, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unData1, unData2,
                  unData3, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    return HTSRV_CORE_OK;
}

HRESULT32 HRLN_HTSRV_CreateGlobalID(MSTR** a_pmstrGlobalID)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrGlobalID);
    *a_pmstrGlobalID = nullptr;
    HRLN_GUARD_RUNNING(MODULE_CORE, HRLN_HTSRV_g.bShuttingDown);
    MSTR* pmstrId = nullptr;
    char* strText = nullptr;
    if (HRLN_IS_ERROR(HTSRV_Str().CreatePresetString(HRLN_HTSRV_GLOBAL_ID_SIZE - 1, &pmstrId, &strText))) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "a_pmstrGlobalID");
    }
    // The id is written here first, because HRLN_HTSRV_WriteGlobalID touches 37 bytes while the
    // string was requested for 36; the copy below leaves the terminator out.
    char strId[HRLN_HTSRV_GLOBAL_ID_SIZE];
    const HRESULT32 result = HRLN_HTSRV_WriteGlobalID(strId);
    if (HRLN_IS_ERROR(result)) {
        // The caller's pointer is still null at this point, so nobody else could free the string.
        HTSRV_Str().Free(&pmstrId);
        return result;
    }
    std::memcpy(strText, strId, HRLN_HTSRV_GLOBAL_ID_SIZE - 1);
    *a_pmstrGlobalID = pmstrId;
    return HTSRV_CORE_OK;
}

HRESULT32 HRLN_HTSRV_FreeGlobalID(MSTR** a_pmstrGlobalID)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrGlobalID);
    return HTSRV_Str().Free(a_pmstrGlobalID);
}
