// Escape tables: building them from attribute texts, the configured and the
// built-in lists, and the lookup by name and context.
#include <algorithm>
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/Escaper/EscaperInternal.h"

namespace {

// Builds escape tables from attribute texts, keeps them in two fixed lists and finds them by name
// and context. A table starts in HRLN_ESC_NewTable, grows through HRLN_ESC_AddReplacement and
// HRLN_ESC_AddPattern and belongs to the caller until a list accepts it. Configured tables are
// then unescaped once by HRLN_ESC_DecodeTables. Each change of the rules ends in
// HRLN_ESC_NoteStarts, which keeps the start bytes in step with them. Lookups hand out pointers
// into the lists, so they hold only until HRLN_ESC_FreeAllTables.
HRLN_ESC_TABLE* HRLN_ESC_g_apTables[HRLN_ESC_MAX_ESCAPE_TABLE];
uint32_t HRLN_ESC_g_unNoOfTables = 0;

// Built-in tables for the names the system relies on; a configured table of the
// same name replaces them.
constexpr uint32_t HRLN_ESC_MAX_DEFAULT_TABLES = 8;
HRLN_ESC_TABLE* HRLN_ESC_g_apDefaultTables[HRLN_ESC_MAX_DEFAULT_TABLES];
uint32_t HRLN_ESC_g_unNoOfDefaultTables = 0;

// Exact, case-sensitive comparison. A null text equals nothing, not even an empty string, and the
// length is compared first so that memcmp stays inside both texts.
bool ESC_Equals(const HRLN_ESC_TEXT& a_text, const char* a_str, uint32_t a_unLen)
{
    return a_text.str != nullptr && a_text.unLen == a_unLen && std::memcmp(a_text.str, a_str, a_unLen) == 0;
}

// A value type that is exactly "String" is kept as text.
bool ESC_IsStringType(const MSTR& a_mstrType)
{
    return a_mstrType.unLength == 6 && std::memcmp(a_mstrType.strContent, "String", 6) == 0;
}

// Allocates one byte more than the length for the terminator. An empty text therefore still gets a
// buffer and differs from a null one, a difference the context of a table relies on.
HRESULT32 ESC_CopyText(const char* a_str, uint32_t a_unLen, HRLN_ESC_TEXT* a_pText)
{
    a_pText->str = static_cast<char*>(HRLN_ESC_Mem()->New(a_unLen + 1));
    if (a_pText->str == nullptr) {
        return ESC_NO_MEMORY;
    }
    if (a_unLen > 0) {
        std::memcpy(a_pText->str, a_str, a_unLen);
    }
    a_pText->str[a_unLen] = '\0';
    a_pText->unLen = a_unLen;
    return ESC_OK;
}

// Resets the text after freeing it, so a second call on the same text does nothing.
void ESC_FreeText(HRLN_ESC_TEXT* a_pText)
{
    if (a_pText->str != nullptr) {
        HRLN_ESC_Mem()->Free(a_pText->str);
    }
    *a_pText = HRLN_ESC_TEXT{nullptr, 0};
}

// A view without content becomes an empty text, whatever length it states.
HRESULT32 ESC_CopyView(const MSTR& a_mstr, HRLN_ESC_TEXT* a_pText)
{
    return ESC_CopyText(a_mstr.strContent, a_mstr.strContent != nullptr ? a_mstr.unLength : 0, a_pText);
}

// A bounded, trimmed piece of an attribute text.
struct ESC_ITEM {
    const char* p;
    uint32_t n;
};

// Moves only the bounds of the view and copies nothing. A piece made of blanks alone ends with
// length 0.
ESC_ITEM ESC_Trim(ESC_ITEM a_item)
{
    while (a_item.n > 0 && HRLN_IsBlank(a_item.p[0])) {
        ++a_item.p;
        --a_item.n;
    }
    while (a_item.n > 0 && HRLN_IsBlank(a_item.p[a_item.n - 1])) {
        --a_item.n;
    }
    return a_item;
}

// Calls a_fn for every item of a text split at a_chSeparator; stops at the first error.
template <class FN>
HRESULT32 ESC_ForEachItem(const MSTR& a_mstrText, char a_chSeparator, FN a_fn)
{
    const char* p = a_mstrText.strContent;
    const char* const pEnd = p + (p != nullptr ? a_mstrText.unLength : 0);
    // Empty pieces between separators are passed on, so "a;;b" gives three items, and the callback
    // decides what they mean. A separator at the very end adds no further item: "a;" gives one. An
    // empty text gives none.
    while (p != nullptr && p < pEnd) {
        const char* pSep = static_cast<const char*>(std::memchr(p, a_chSeparator, static_cast<size_t>(pEnd - p)));
        const char* pItemEnd = pSep != nullptr ? pSep : pEnd;
        const HRESULT32 result = a_fn(ESC_Trim(ESC_ITEM{p, static_cast<uint32_t>(pItemEnd - p)}));
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        p = pSep != nullptr ? pSep + 1 : pEnd;
    }
    return ESC_OK;
}

// An unsigned number of an item in the given base (0: as strtoul decides).
bool ESC_ParseNumber(ESC_ITEM a_item, int a_nBase, uint32_t* a_punValue)
{
    char strBuffer[32];
    // The number is copied because the parser needs a terminated string, which leaves room for 31
    // characters. A minus sign is refused up front, as strtoul-style parsing would turn it into a
    // large positive number.
    if (a_item.n == 0 || a_item.n >= sizeof(strBuffer) || a_item.p[0] == '-') {
        return false;
    }
    std::memcpy(strBuffer, a_item.p, a_item.n);
    strBuffer[a_item.n] = '\0';
    char* pEnd = nullptr;
    // The whole item must be consumed, so "12ab" is refused and not read as 12.
    return !HRLN_IS_ERROR(HRLNP_strtoul(strBuffer, &pEnd, a_nBase, a_punValue)) && pEnd == strBuffer + a_item.n;
}

// "60,0x3C,x3C": one byte per item, the low 8 bits of its number.
HRESULT32 HRLN_ESC_ConvertMultiByteString(const MSTR& a_mstrValue, HRLN_ESC_TEXT* a_pConverted)
{
    uint8_t abyBytes[256];
    uint32_t unCount = 0;
    HRESULT32 result = ESC_ForEachItem(a_mstrValue, ',', [&](ESC_ITEM a_item) {
        uint32_t unValue = 0;
        // Everything behind the "x" is taken as hex digits, which lets "0x3C" and "x3C" share one
        // path: 4 - 2 and 3 - 1 characters both leave the two digits "3C", the byte 60. At most
        // eight digits fit the 32-bit value.
        const char* pX = static_cast<const char*>(std::memchr(a_item.p, 'x', a_item.n));
        if (pX != nullptr) {
            const uint32_t unDigits = a_item.n - static_cast<uint32_t>(pX + 1 - a_item.p);
            uint32_t unUsed = 0;
            if (unDigits == 0 || unDigits > 8 ||
                HRLN_IS_ERROR(HRLNP_htoi(pX + 1, static_cast<int32_t>(unDigits), &unValue, &unUsed)) || unUsed != unDigits) {
                HRLN_FAIL(HRLN_LVL_ERROR, ESC_BAD_PARAM, "Error too many hex byte characters given.\n");
            }
        } else if (!ESC_ParseNumber(a_item, 0, &unValue)) {
            HRLN_FAIL(HRLN_LVL_ERROR, ESC_BAD_PARAM, " Failed: getting char!\n");
        }
        // Checked before the write, so a value may hold up to 256 bytes and the next item is
        // refused.
        if (unCount == sizeof(abyBytes)) {
            HRLN_FAIL(HRLN_LVL_ERROR, ESC_BAD_PARAM, "Error too many hex byte characters given.\n");
        }
        abyBytes[unCount++] = static_cast<uint8_t>(unValue & 0xFF);
        return ESC_OK;
    });
    if (!HRLN_IS_ERROR(result)) {
        // A value with no items yields an empty text, not an error; HRLN_ESC_AddReplacement then
        // decides whether that is usable.
        result = ESC_CopyText(reinterpret_cast<const char*>(abyBytes), unCount, a_pConverted);
        if (HRLN_IS_ERROR(result)) {
            HRLN_MEMORY_ERROR(MODULE_ESCAPER, "*a_pstrConverted");
        }
    }
    return result;
}

// Keeps the type next to the value because HRLN_ESC_DecodeTable needs it later to choose what to
// unescape. On failure the parts loaded so far stay in the caller's record, which
// ESC_FreeReplacement cleans up.
HRESULT32 ESC_LoadValue(const MSTR& a_mstrType, const MSTR& a_mstrValue, HRLN_ESC_TEXT* a_pType, HRLN_ESC_TEXT* a_pValue)
{
    HRESULT32 result = ESC_CopyView(a_mstrType, a_pType);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (ESC_IsStringType(a_mstrType)) {
        return ESC_CopyView(a_mstrValue, a_pValue);
    }
    return HRLN_ESC_ConvertMultiByteString(a_mstrValue, a_pValue);
}

// Works on a half-loaded replacement too: the record was allocated zeroed, and texts that are
// still null are skipped.
void ESC_FreeReplacement(HRLN_ESC_REPLACEMENT* a_pReplacement)
{
    ESC_FreeText(&a_pReplacement->src);
    ESC_FreeText(&a_pReplacement->srcType);
    ESC_FreeText(&a_pReplacement->dest);
    ESC_FreeText(&a_pReplacement->destType);
    HRLN_ESC_Mem()->Free(a_pReplacement);
}

// One item "12", "0x7F" or "0x20-0x7E" of a range list.
HRESULT32 HRLN_ESC_LoadRange(ESC_ITEM a_item, uint32_t* a_punStart, uint32_t* a_punEnd)
{
    // Each end chooses its own base: "0x" or "0X" with at least one digit behind it means hex,
    // anything else decimal. A leading zero does not mean octal here, so "010" is ten.
    auto parse = [](ESC_ITEM a_number, uint32_t* a_punValue) {
        a_number = ESC_Trim(a_number);
        const bool bHex = a_number.n > 2 && a_number.p[0] == '0' && (a_number.p[1] == 'x' || a_number.p[1] == 'X');
        return bHex ? ESC_ParseNumber(ESC_ITEM{a_number.p + 2, a_number.n - 2}, 16, a_punValue)
                    : ESC_ParseNumber(a_number, 10, a_punValue);
    };
    const char* pDash = static_cast<const char*>(std::memchr(a_item.p, '-', a_item.n));
    // For "0x20-0x7E" the dash is at position 4, so the first number has 4 characters and the
    // second 9 - 4 - 1 = 4.
    const ESC_ITEM first{a_item.p, pDash != nullptr ? static_cast<uint32_t>(pDash - a_item.p) : a_item.n};
    bool bParsed = parse(first, a_punStart);
    *a_punEnd = *a_punStart;
    // Without a dash the end keeps the value of the start, which makes a range of one code point.
    if (bParsed && pDash != nullptr) {
        bParsed = parse(ESC_ITEM{pDash + 1, a_item.n - first.n - 1}, a_punEnd);
    }
    if (!bParsed) {
        HRLN_FAIL(HRLN_LVL_ERROR, ESC_MALFORMED, "strCursor was HRLN_NULL Loading range failed: no value parsed!\n");
    }
    if (*a_punStart > *a_punEnd) {
        HRLN_FAIL(HRLN_LVL_ERROR, ESC_MALFORMED,
                  "(*a_punStart) > (*a_punEnd) was TRUE:\n    Decoded range start is after range end\n");
    }
    return ESC_OK;
}

HRESULT32 ESC_TooManyRanges()
{
    HRLN_FAIL(HRLN_LVL_ERROR, ESC_BAD_PARAM,
              "( unRangeIndex == HRLN_ESC_MAX_ESCAPE_RANGES ) was TRUE:\n    Too much ranges for pattern in escape "
              "table. Increase HRLN_ESC_MAX_ESCAPE_RANGES");
}

// A range list is the code points to escape; a whitelist those to leave alone,
// so its ranges are the code points it does not list.
HRESULT32 ESC_LoadRanges(const MSTR& a_mstrRange, const MSTR& a_mstrWhitelist, HRLN_ESC_PATTERN* a_pPattern)
{
    const bool bWhitelist = a_mstrWhitelist.unLength > 0;
    // A whitelist is collected here first, with room for 64 items, because only its gaps go into
    // the pattern. The limit of ten ranges then applies to the gaps and not to the listed items.
    HRLN_ESC_RANGE aListed[64];
    uint32_t unListed = 0;
    const uint32_t unRoom = bWhitelist ? 64u : static_cast<uint32_t>(HRLN_ESC_MAX_ESCAPE_RANGES);
    HRLN_ESC_RANGE* pTarget = bWhitelist ? aListed : a_pPattern->aRanges;
    HRESULT32 result = ESC_ForEachItem(bWhitelist ? a_mstrWhitelist : a_mstrRange, ';', [&](ESC_ITEM a_item) {
        // Empty items are skipped, so a doubled or trailing semicolon changes nothing.
        if (a_item.n == 0) {
            return ESC_OK;
        }
        if (unListed == unRoom) {
            return ESC_TooManyRanges();
        }
        HRESULT32 r = HRLN_ESC_LoadRange(a_item, &pTarget[unListed].unFirst, &pTarget[unListed].unLast);
        // Counts the entry only once it was read without error.
        unListed += HRLN_IS_ERROR(r) ? 0 : 1;
        return r;
    });
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Creating %s range failed\n", bWhitelist ? "new whitelist" : "blacklist");
    }
    // A plain range list is stored as written: it is not sorted, and overlapping ranges are kept.
    if (!bWhitelist) {
        a_pPattern->unRanges = unListed;
        return ESC_OK;
    }
    // The sweep below only moves forward, so the listed ranges must be ordered by their first code
    // point.
    std::sort(aListed, aListed + unListed, [](const HRLN_ESC_RANGE& a, const HRLN_ESC_RANGE& b) { return a.unFirst < b.unFirst; });
    // 64 bits wide, because the code point after a range that ends at 0xFFFFFFFF would wrap to 0
    // in 32 bits and reopen the whole span.
    uint64_t unNext = 0;  // first code point not covered yet
    uint32_t unRanges = 0;
    // Runs one step past the last item to close the tail up to 0xFFFFFFFF. The whitelist
    // "0x30-0x39;0x41-0x5A" gives the ranges 0-0x2F, 0x3A-0x40 and 0x5B-0xFFFFFFFF.
    for (uint32_t i = 0; i <= unListed; ++i) {
        const uint64_t unStop = i < unListed ? aListed[i].unFirst : 0x100000000ull;
        // Adjacent or overlapping items leave no gap and add no range.
        if (unStop > unNext) {
            if (unRanges == HRLN_ESC_MAX_ESCAPE_RANGES) {
                HRLN_BAILOUT(HRLN_LVL_ERROR, ESC_BAD_PARAM, " Failed: Creating final whitelist range failed\n");
                return ESC_TooManyRanges();
            }
            a_pPattern->aRanges[unRanges++] = {static_cast<uint32_t>(unNext), static_cast<uint32_t>(unStop - 1)};
        }
        if (i < unListed) {
            // The maximum matters for nested items: after 0x20-0x7E, an item 0x30-0x39 must leave
            // the position at 0x7F and not pull it back to 0x3A.
            unNext = std::max<uint64_t>(unNext, static_cast<uint64_t>(aListed[i].unLast) + 1);
        }
    }
    a_pPattern->unRanges = unRanges;
    return ESC_OK;
}

// Splits the format around its one conversion; an unusable format is kept and
// refused when it is used.
void ESC_ParseFormat(HRLN_ESC_PATTERN* a_pPattern)
{
    // For "u%04X" the result is percent position 1, zero padding, width 4, radix 16 in upper case
    // and conversion end 5. Members that are not set here keep the zero of the fresh allocation.
    const char* f = a_pPattern->format.str;
    const uint32_t n = a_pPattern->format.unLen;
    const char* pPercent = static_cast<const char*>(std::memchr(f, '%', n));
    a_pPattern->bValidFormat = false;
    if (pPercent == nullptr) {
        return;
    }
    uint32_t i = static_cast<uint32_t>(pPercent - f);
    a_pPattern->unPercentPos = i++;
    if (i < n && f[i] == '0') {
        a_pPattern->bZeroPad = true;
        ++i;
    }
    uint32_t unWidth = 0;
    // Reads at most two digits, so the width stays below 100. A third digit is then taken for the
    // conversion letter and makes the format invalid.
    for (uint32_t k = 0; k < 2 && i < n && f[i] >= '0' && f[i] <= '9'; ++k, ++i) {
        unWidth = unWidth * 10 + static_cast<uint32_t>(f[i] - '0');
    }
    a_pPattern->unWidth = unWidth;
    // Refuses a format that ends before its conversion letter or has another percent sign later
    // on. The first test also keeps n - i - 1 from wrapping below zero.
    if (i >= n || std::memchr(f + i + 1, '%', n - i - 1) != nullptr) {
        return;
    }
    switch (f[i]) {
        case 'd': case 'D': a_pPattern->unRadix = 10; break;
        case 'o': case 'O': a_pPattern->unRadix = 8; break;
        case 'x': a_pPattern->unRadix = 16; break;
        case 'X': a_pPattern->unRadix = 16; a_pPattern->bUpperCase = true; break;
        default: return;
    }
    a_pPattern->unConvEnd = i + 1;
    // Set last, so each early return above leaves the format marked as invalid.
    a_pPattern->bValidFormat = true;
}

void ESC_SetAllStarts(HRLN_ESC_TABLE* a_pTable)
{
    for (uint32_t i = 0; i < 2; ++i) {
        a_pTable->aunEncodeStarts[i] = ~0ull;
        a_pTable->aunDecodeStarts[i] = ~0ull;
    }
}

void ESC_AddStart(uint64_t* a_punStarts, uint32_t a_unByte)
{
    // The sets cover ASCII only, and higher bytes are left out. '&' (38) becomes bit 38 of word 0,
    // and 'a' (97) bit 33 of word 1.
    if (a_unByte < 128) {
        a_punStarts[a_unByte / 64] |= 1ull << (a_unByte % 64);
    }
}

HRESULT32 ESC_DecodeText(const HRLN_ESC_INSTANCE& a_instance, HRLN_ESC_TEXT* a_pText)
{
    if (a_pText->str == nullptr || a_pText->unLen == 0) {
        return ESC_OK;
    }
    MSTR mstrView = MSTR_View(a_pText->str, a_pText->unLen);
    mstrView.byFlags = 0;  // our own buffer, decoded in place
    const HRESULT32 result = HRLN_ESC_internal_Decode(&mstrView, &a_instance, 1, nullptr, nullptr);
    if (!HRLN_IS_ERROR(result)) {
        // Decoding can shorten the text, so length and terminator are taken from the view: a
        // stored "&amp;" of 5 bytes becomes "&" with length 1.
        a_pText->unLen = mstrView.unLength;
        a_pText->str[a_pText->unLen] = '\0';
    }
    return result;
}

// A type of "String" or a leading part of it (an empty type too) marks a value
// that is unescaped after loading.
bool ESC_TypeCountsAsString(const HRLN_ESC_TEXT& a_type)
{
    return a_type.unLen <= 6 && std::strncmp(a_type.str != nullptr ? a_type.str : "", "String", a_type.unLen) == 0;
}

// Unescapes prefix, postfix and the textual values of one table in place and then derives the data
// that depends on them again. An error leaves the table partly decoded, and HRLN_ESC_Initialize
// treats it as a failed start.
HRESULT32 HRLN_ESC_DecodeTable(const HRLN_ESC_INSTANCE& a_xmlAttribute, HRLN_ESC_TABLE* a_pTable)
{
    // Its texts change one by one, maybe under the decoding instance itself:
    // every byte takes the full run until they are done.
    ESC_SetAllStarts(a_pTable);
    HRESULT32 result = ESC_DecodeText(a_xmlAttribute, &a_pTable->prefix);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Error decoding prefix.\n");
    }
    result = ESC_DecodeText(a_xmlAttribute, &a_pTable->postfix);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Error decoding postfix.\n");
    }
    // Must be taken again after decoding. A prefix configured as "&#37;" had '&' as its first byte
    // when the table was made and has '%' now.
    a_pTable->unPrefix = a_pTable->prefix.unLen > 0 ? static_cast<uint8_t>(a_pTable->prefix.str[0]) : 0;
    a_pTable->unPostfix = a_pTable->postfix.unLen > 0 ? static_cast<uint8_t>(a_pTable->postfix.str[0]) : 0;
    for (uint32_t k = 0; k < 2; ++k) {
        HRLN_ESC_REPLACEMENT** apList = k == 0 ? a_pTable->apCharacterReplacements : a_pTable->apStringReplacements;
        const uint32_t unCount = k == 0 ? a_pTable->unCharacterReplacements : a_pTable->unStringReplacements;
        for (uint32_t i = 0; i < unCount; ++i) {
            HRLN_ESC_REPLACEMENT* pReplacement = apList[i];
            // Values given as byte lists are already final. Decoding them could change bytes that
            // only look like an escape.
            if (ESC_TypeCountsAsString(pReplacement->srcType)) {
                result = ESC_DecodeText(a_xmlAttribute, &pReplacement->src);
                if (HRLN_IS_ERROR(result)) {
                    HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Error decoding src value.\n");
                }
            }
            if (ESC_TypeCountsAsString(pReplacement->destType)) {
                result = ESC_DecodeText(a_xmlAttribute, &pReplacement->dest);
                if (HRLN_IS_ERROR(result)) {
                    HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Error decoding replacement.\n");
                }
            }
            // Keeps the index byte equal to the source it stands for. A replacement stays in the
            // list it got at load time, which was chosen by its length before decoding.
            if (k == 0 && pReplacement->src.unLen > 0) {
                a_pTable->strCharacterIndex[i] = pReplacement->src.str[0];
            }
        }
    }
    // Replaces the all-bytes setting from the start of this function with the sets of the decoded
    // texts.
    HRLN_ESC_NoteStarts(a_pTable);
    return ESC_OK;
}

// The last table of each kind wins, so a later definition replaces an earlier one.
void ESC_Search(HRLN_ESC_TABLE* const* a_apTables, uint32_t a_unCount, HRLN_STRARG a_strName, HRLN_STRARG a_strContext,
                HRLN_ESC_INSTANCE* a_pInstance)
{
    const char* strName = MSTR_Raw(a_strName);
    const uint32_t unNameLen = MSTR_Len(a_strName);
    const char* strContext = MSTR_Raw(a_strContext);
    const uint32_t unContextLen = MSTR_Len(a_strContext);
    // Runs through to the end without stopping at a match, which is what lets a later table
    // overwrite an earlier one.
    for (uint32_t i = 0; i < a_unCount; ++i) {
        const HRLN_ESC_TABLE* pTable = a_apTables[i];
        if (!ESC_Equals(pTable->name, strName, unNameLen)) {
            continue;
        }
        // A table without context is noted even when a context was asked for, so an unknown
        // context still finds the table of the name. A table with a context counts only if exactly
        // that context was asked for.
        if (pTable->context.str == nullptr) {
            a_pInstance->pNameTable = pTable;
        } else if (unContextLen > 0 && ESC_Equals(pTable->context, strContext, unContextLen)) {
            a_pInstance->pContextTable = pTable;
        }
    }
}

}  // namespace

// Returns the position in the list plus one, which has to equal the HRLN_ESC_ENC_ values, so names
// and enum must keep the same order: "utf-16be" is at index 4 and gives 5. A missing name means
// UTF-8, an unknown one gives 0. Case is ignored, but the lengths must agree, so "UTF-16" matches
// nothing.
uint32_t HRLN_ESC_EncodingByName(const MSTR& a_mstrName)
{
    static constexpr const char* s_astrNames[] = {"ASCII", "EXTENDED-ASCII", "UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"};
    if (a_mstrName.strContent == nullptr || a_mstrName.unLength == 0) {
        return HRLN_ESC_ENC_UTF8;
    }
    for (uint32_t i = 0; i < 7; ++i) {
        if (std::strlen(s_astrNames[i]) == a_mstrName.unLength &&
            HRLN_strnicmp(s_astrNames[i], a_mstrName.strContent, a_mstrName.unLength) == 0) {
            return i + 1;
        }
    }
    return 0;
}

// Frees a table with all it owns and clears the caller's pointer; a null pointer is accepted.
// Partly built tables are fine, since the counters cover only entries that were completely added.
// A table in one of the lists must be freed through its list slot, or the list keeps a dangling
// pointer.
void HRLN_ESC_FreeTable(HRLN_ESC_TABLE** a_ppTable)
{
    HRLN_ESC_TABLE* pTable = *a_ppTable;
    if (pTable == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < pTable->unCharacterReplacements; ++i) {
        ESC_FreeReplacement(pTable->apCharacterReplacements[i]);
    }
    for (uint32_t i = 0; i < pTable->unStringReplacements; ++i) {
        ESC_FreeReplacement(pTable->apStringReplacements[i]);
    }
    for (uint32_t i = 0; i < pTable->unPatterns; ++i) {
        ESC_FreeText(&pTable->apPatterns[i]->format);
        HRLN_ESC_Mem()->Free(pTable->apPatterns[i]);
    }
    ESC_FreeText(&pTable->name);
    ESC_FreeText(&pTable->context);
    ESC_FreeText(&pTable->prefix);
    ESC_FreeText(&pTable->postfix);
    HRLN_ESC_Mem()->Free(pTable);
    *a_ppTable = nullptr;
}

// Computes both sets from scratch, so it can run after any change and in any number. For the
// built-in "WWW-URLENCODED" table the decode set ends up as NUL, '%' from the prefix and '+' from
// the replacement. A rule missing here would be skipped for texts that hold no other start byte.
void HRLN_ESC_NoteStarts(HRLN_ESC_TABLE* a_pTable)
{
    uint64_t* punEncode = a_pTable->aunEncodeStarts;
    uint64_t* punDecode = a_pTable->aunDecodeStarts;
    punEncode[0] = punEncode[1] = punDecode[0] = punDecode[1] = 0;
    ESC_AddStart(punEncode, 0);
    ESC_AddStart(punDecode, 0);
    // Rules that use the table's settings decode only behind its prefix.
    ESC_AddStart(punDecode, a_pTable->unPrefix);
    for (uint32_t i = 0; i < a_pTable->unCharacterReplacements; ++i) {
        ESC_AddStart(punEncode, static_cast<uint8_t>(a_pTable->strCharacterIndex[i]));
    }
    for (uint32_t k = 0; k < 2; ++k) {
        HRLN_ESC_REPLACEMENT* const* apList = k == 0 ? a_pTable->apCharacterReplacements : a_pTable->apStringReplacements;
        const uint32_t unCount = k == 0 ? a_pTable->unCharacterReplacements : a_pTable->unStringReplacements;
        for (uint32_t i = 0; i < unCount; ++i) {
            const HRLN_ESC_REPLACEMENT& r = *apList[i];
            // The character list was already covered through its index bytes, so only string
            // sources add their first byte here.
            if (k == 1 && r.src.unLen > 0) {
                ESC_AddStart(punEncode, static_cast<uint8_t>(r.src.str[0]));
            }
            // Without the table's settings the escaped form has no prefix in front, so decoding
            // has to begin at the first byte of the replacement text itself.
            if (!r.bUseTableSettings && r.dest.unLen > 0) {
                ESC_AddStart(punDecode, static_cast<uint8_t>(r.dest.str[0]));
            }
        }
    }
    for (uint32_t i = 0; i < a_pTable->unPatterns; ++i) {
        const HRLN_ESC_PATTERN& pattern = *a_pTable->apPatterns[i];
        if ((pattern.unDirection & HRLN_ESC_DIR_ENCODING) != 0) {
            for (uint32_t j = 0; j < pattern.unRanges; ++j) {
                // The limit of 128 keeps this short for ranges that reach up to 0xFFFFFFFF and
                // stops the counter before it could wrap.
                for (uint32_t c = pattern.aRanges[j].unFirst; c <= pattern.aRanges[j].unLast && c < 128; ++c) {
                    ESC_AddStart(punEncode, c);
                }
            }
        }
        if ((pattern.unDirection & HRLN_ESC_DIR_DECODING) == 0 || pattern.bUseTableSettings) {
            continue;
        }
        if (!pattern.bValidFormat || pattern.unPercentPos != 1) {
            // A conversion right at the start or a broken format may act at any
            // byte, a longer literal near the end of any text (too short for it).
            punDecode[0] = punDecode[1] = ~0ull;
        } else {
            // With exactly one literal character in front of the conversion, decoding can only
            // begin at that character, such as the 'u' of "u%04X".
            ESC_AddStart(punDecode, static_cast<uint8_t>(pattern.format.str[0]));
        }
    }
}

HRESULT32 HRLN_ESC_NewTable(const HRLN_ESC_TABLE_ATTRS& a_attrs, HRLN_ESC_TABLE** a_ppTable)
{
    HRLN_GUARD_PTR(MODULE_ESCAPER, a_ppTable);
    *a_ppTable = nullptr;
    // Both encodings are checked before anything is allocated, so an unknown name needs no
    // clean-up. The output pointer is already null by then, and callers may pass it to
    // HRLN_ESC_FreeTable after a failure.
    const uint32_t unDecType = HRLN_ESC_EncodingByName(a_attrs.mstrDecType);
    const uint32_t unEncType = HRLN_ESC_EncodingByName(a_attrs.mstrEncType);
    if (unDecType == 0 || unEncType == 0) {
        const MSTR& mstrBad = unDecType == 0 ? a_attrs.mstrDecType : a_attrs.mstrEncType;
        HRLN_FAIL(HRLN_LVL_ERROR, ESC_NOT_FOUND, "No mapping found for encoding %.*s\n", static_cast<int>(mstrBad.unLength),
                  mstrBad.strContent);
    }
    // Zeroed memory is required: the counters start at 0 and unset texts are null, which lets
    // HRLN_ESC_FreeTable handle a table at any stage.
    auto* pTable = static_cast<HRLN_ESC_TABLE*>(HRLN_ESC_Mem()->NewZeroed(sizeof(HRLN_ESC_TABLE)));
    if (pTable == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_ESCAPER, "oEscTable");
    }
    pTable->unDecType = unDecType;
    pTable->unEncType = unEncType;
    HRESULT32 result = ESC_CopyView(a_attrs.mstrName, &pTable->name);
    // An empty context is left null on purpose. ESC_Search takes a null context as "no context",
    // while an empty copy would match no lookup at all.
    if (!HRLN_IS_ERROR(result) && a_attrs.mstrContext.strContent != nullptr && a_attrs.mstrContext.unLength > 0) {
        result = ESC_CopyView(a_attrs.mstrContext, &pTable->context);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = ESC_CopyView(a_attrs.mstrPrefix, &pTable->prefix);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = ESC_CopyView(a_attrs.mstrPostfix, &pTable->postfix);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_MEMORY_ERROR(MODULE_ESCAPER, "oEscTable");
        HRLN_ESC_FreeTable(&pTable);
        return result;
    }
    pTable->unPrefix = pTable->prefix.unLen > 0 ? static_cast<uint8_t>(pTable->prefix.str[0]) : 0;
    pTable->unPostfix = pTable->postfix.unLen > 0 ? static_cast<uint8_t>(pTable->postfix.str[0]) : 0;
    HRLN_ESC_NoteStarts(pTable);
    *a_ppTable = pTable;
    return ESC_OK;
}

// Loads one source and target pair and files it by the length of the source. The table takes it
// over only at the end; until then a failure frees it here and leaves the table as it was.
HRESULT32 HRLN_ESC_AddReplacement(HRLN_ESC_TABLE* a_pTable, const HRLN_ESC_REPLACEMENT_ATTRS& a_attrs)
{
    HRLN_GUARD_PTR(MODULE_ESCAPER, a_pTable);
    // Which list the entry belongs to is known only after its source is loaded, so one full list
    // refuses any further replacement, even if the other has room.
    if (a_pTable->unCharacterReplacements == HRLN_ESC_MAX_ESCAPE_REPLACEMENTS ||
        a_pTable->unStringReplacements == HRLN_ESC_MAX_ESCAPE_REPLACEMENTS) {
        const HRESULT32 result = HRLN_RESULT(ST_WRITE_FAILED, MODULE_ESCAPER);
        HRLN_FAIL(HRLN_LVL_ERROR, result,
                  "( ( unCharacterReplacements == HRLN_ESC_MAX_ESCAPE_REPLACEMENTS ) || ( unStringReplacements == "
                  "HRLN_ESC_MAX_ESCAPE_REPLACEMENTS ) ) was TRUE:\n    Too much replacements in escape table. Increase "
                  "HRLN_ESC_MAX_ESCAPE_REPLACEMENTS");
    }
    auto* pReplacement = static_cast<HRLN_ESC_REPLACEMENT*>(HRLN_ESC_Mem()->NewZeroed(sizeof(HRLN_ESC_REPLACEMENT)));
    if (pReplacement == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_ESCAPER, "pReplacement");
    }
    pReplacement->bUseTableSettings = a_attrs.bUseTableSettings;
    HRESULT32 result = ESC_LoadValue(a_attrs.mstrSrcType, a_attrs.mstrSrcValue, &pReplacement->srcType, &pReplacement->src);
    if (!HRLN_IS_ERROR(result)) {
        result = ESC_LoadValue(a_attrs.mstrDestType, a_attrs.mstrDestValue, &pReplacement->destType, &pReplacement->dest);
    }
    // A replacement with an empty source has no byte to match. It is dropped and reported as
    // success, so the load goes on.
    if (HRLN_IS_ERROR(result) || pReplacement->src.unLen == 0) {
        ESC_FreeReplacement(pReplacement);
        return HRLN_IS_ERROR(result) ? result : ESC_OK;
    }
    // The length counts after conversion: "0x26" of type "Byte" is one byte and goes to the
    // character list. Entry i of strCharacterIndex always belongs to entry i of
    // apCharacterReplacements, so the two must be filled together.
    if (pReplacement->src.unLen == 1) {
        a_pTable->strCharacterIndex[a_pTable->unCharacterReplacements] = pReplacement->src.str[0];
        a_pTable->apCharacterReplacements[a_pTable->unCharacterReplacements++] = pReplacement;
    } else {
        a_pTable->apStringReplacements[a_pTable->unStringReplacements++] = pReplacement;
    }
    HRLN_ESC_NoteStarts(a_pTable);
    return ESC_OK;
}

// Adds one numeric rule with its direction, format and ranges. The pattern joins the table only
// after its ranges were read, so a refused one is freed here and leaves no trace in the table.
HRESULT32 HRLN_ESC_AddPattern(HRLN_ESC_TABLE* a_pTable, const HRLN_ESC_PATTERN_ATTRS& a_attrs)
{
    HRLN_GUARD_PTR(MODULE_ESCAPER, a_pTable);
    if (a_pTable->unPatterns == HRLN_ESC_MAX_ESCAPE_PATTERNS) {
        HRLN_FAIL(HRLN_LVL_ERROR, ESC_BAD_PARAM,
                  "( unPatterns == HRLN_ESC_MAX_ESCAPE_PATTERNS ) was TRUE:\n    Too much patterns in escape table. "
                  "Increase HRLN_ESC_MAX_ESCAPE_PATTERNS");
    }
    // Both lists describe the same set from opposite sides, so at most one may be given. With
    // neither, the pattern has no ranges.
    if (a_attrs.mstrRange.unLength > 0 && a_attrs.mstrWhitelist.unLength > 0) {
        HRLN_FAIL(HRLN_LVL_ERROR, ESC_BAD_PARAM,
                  "MSTR_Len(&mstrRange) && MSTR_Len(&mstrWhitelist) was TRUE:\n    EITHER range (==blacklist) OR "
                  "whitelist is allowed; not both!\n");
    }
    auto* pPattern = static_cast<HRLN_ESC_PATTERN*>(HRLN_ESC_Mem()->NewZeroed(sizeof(HRLN_ESC_PATTERN)));
    if (pPattern == nullptr || HRLN_IS_ERROR(ESC_CopyView(a_attrs.mstrPattern, &pPattern->format))) {
        HRLN_MEMORY_ERROR(MODULE_ESCAPER, "pPattern");
        HRLN_ESC_Mem()->Free(pPattern);
        return ESC_NO_MEMORY;
    }
    const MSTR& d = a_attrs.mstrDirection;
    // Only the exact lower-case words narrow the direction; "both", an empty value or any other
    // text means both. The length test comes first, so a missing attribute is never read.
    pPattern->unDirection = d.unLength == 8 && std::memcmp(d.strContent, "encoding", 8) == 0   ? HRLN_ESC_DIR_ENCODING
                            : d.unLength == 8 && std::memcmp(d.strContent, "decoding", 8) == 0 ? HRLN_ESC_DIR_DECODING
                                                                                               : HRLN_ESC_DIR_BOTH;
    pPattern->bUseTableSettings = a_attrs.bUseTableSettings;
    // Reports nothing: a pattern with an unusable format is still added, with bValidFormat false.
    ESC_ParseFormat(pPattern);
    const HRESULT32 result = ESC_LoadRanges(a_attrs.mstrRange, a_attrs.mstrWhitelist, pPattern);
    if (HRLN_IS_ERROR(result)) {
        ESC_FreeText(&pPattern->format);
        HRLN_ESC_Mem()->Free(pPattern);
        return result;
    }
    a_pTable->apPatterns[a_pTable->unPatterns++] = pPattern;
    HRLN_ESC_NoteStarts(a_pTable);
    return ESC_OK;
}

// Appends to the configured list in load order, which ESC_Search relies on when names repeat. The
// list owns the table only on success; when it is full, the caller must free the table.
HRESULT32 HRLN_ESC_AddConfiguredTable(HRLN_ESC_TABLE* a_pTable)
{
    HRLN_GUARD_PTR(MODULE_ESCAPER, a_pTable);
    if (HRLN_ESC_g_unNoOfTables >= HRLN_ESC_MAX_ESCAPE_TABLE) {
        HRLN_FAIL(HRLN_LVL_ERROR, ESC_BAD_PARAM,
                  "( HRLN_ESC_g_unNoOfTables >= HRLN_ESC_MAX_ESCAPE_TABLE ) was TRUE:\n    Too many escape tables in web "
                  "config. Please increase HRLN_ESC_MAX_ESCAPE_TABLE.\n");
    }
    HRLN_ESC_g_apTables[HRLN_ESC_g_unNoOfTables++] = a_pTable;
    return ESC_OK;
}

HRESULT32 HRLN_ESC_DecodeTables()
{
    HRLN_ESC_INSTANCE xmlAttribute{};
    // Prefers a configured "XML" / "Attribute" table and falls back to the built-in one.
    if (HRLN_IS_ERROR(HRLN_ESC_FindTables("XML", "Attribute", &xmlAttribute))) {
        return ESC_OK;  // nothing to unescape with
    }
    // Only configured tables are unescaped. If the decoding table is one of them, it is treated in
    // its turn, and the tables after it are decoded with its changed texts, because the instance
    // points at the table itself.
    for (uint32_t i = 0; i < HRLN_ESC_g_unNoOfTables; ++i) {
        const HRESULT32 result = HRLN_ESC_DecodeTable(xmlAttribute, HRLN_ESC_g_apTables[i]);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return ESC_OK;
}

// Empties both lists and resets their counters, so it can run before a first load as well as at
// clean-up. Instances made earlier hold pointers to these tables and must not be used afterwards.
void HRLN_ESC_FreeAllTables()
{
    for (uint32_t i = 0; i < HRLN_ESC_g_unNoOfTables; ++i) {
        HRLN_ESC_FreeTable(&HRLN_ESC_g_apTables[i]);
    }
    HRLN_ESC_g_unNoOfTables = 0;
    for (uint32_t i = 0; i < HRLN_ESC_g_unNoOfDefaultTables; ++i) {
        HRLN_ESC_FreeTable(&HRLN_ESC_g_apDefaultTables[i]);
    }
    HRLN_ESC_g_unNoOfDefaultTables = 0;
}

HRESULT32 HRLN_ESC_FindTables(HRLN_STRARG a_strName, HRLN_STRARG a_strContext, HRLN_ESC_INSTANCE* a_pInstance)
{
    HRLN_GUARD_PTR(MODULE_ESCAPER, a_pInstance);
    *a_pInstance = HRLN_ESC_INSTANCE{};
    ESC_Search(HRLN_ESC_g_apTables, HRLN_ESC_g_unNoOfTables, a_strName, a_strContext, a_pInstance);
    // The built-in list is searched only when the configuration has no match at all. A configured
    // "XML" table without context thus also hides the built-in "XML" / "Attribute" table.
    if (a_pInstance->pNameTable == nullptr && a_pInstance->pContextTable == nullptr) {
        ESC_Search(HRLN_ESC_g_apDefaultTables, HRLN_ESC_g_unNoOfDefaultTables, a_strName, a_strContext, a_pInstance);
    }
    const HRLN_ESC_TABLE* pName = a_pInstance->pNameTable;
    const HRLN_ESC_TABLE* pContext = a_pInstance->pContextTable;
    if (pName == nullptr && pContext == nullptr) {
        return ESC_NOT_FOUND;
    }
    // An instance has room for a single pair of encodings, so two tables used together must agree
    // in both. On a mismatch the table pointers are already filled in, so use the instance only
    // after success.
    if (pName != nullptr && pContext != nullptr) {
        if (pName->unEncType != pContext->unEncType) {
            HRLN_FAIL(HRLN_LVL_ERROR, ESC_BAD_PARAM, "Name based and context tables differ in encType.\n");
        }
        if (pName->unDecType != pContext->unDecType) {
            HRLN_FAIL(HRLN_LVL_ERROR, ESC_BAD_PARAM, "Name based and context tables differ in decType.\n");
        }
    }
    const HRLN_ESC_TABLE* pAny = pName != nullptr ? pName : pContext;
    a_pInstance->unDecType = pAny->unDecType;
    a_pInstance->unEncType = pAny->unEncType;
    return ESC_OK;
}

// Like the configured list, it takes the table over only on success; HRLN_ESC_LoadDefaultTables
// frees a refused one.
HRESULT32 HRLN_ESC_AddDefaultTable(HRLN_ESC_TABLE* a_pTable)
{
    if (HRLN_ESC_g_unNoOfDefaultTables == HRLN_ESC_MAX_DEFAULT_TABLES) {
        return ESC_BAD_PARAM;
    }
    HRLN_ESC_g_apDefaultTables[HRLN_ESC_g_unNoOfDefaultTables++] = a_pTable;
    return ESC_OK;
}
