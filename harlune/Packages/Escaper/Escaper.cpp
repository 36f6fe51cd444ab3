/*
 * Converts text between its plain and its escaped form by the rules of up to two tables, a name
 * table and a context table. The public calls find the tables or take a ready instance, and both
 * directions meet in ESC_Convert. There a quick scan answers with a view of the source when no
 * rule can act; otherwise ESC_Run moves one ESC_STREAM over the source and fills a growing buffer.
 * ESC_HandOver then gives that buffer away, copies it over the source or frees it. A result
 * flagged as changed is a buffer for HRLN_ESC_FreeBuffer; an unchanged one points into the source.
 */
#include "harlune/Packages/Escaper/Escaper.h"

#include <algorithm>
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/Base64/Utf8.h"
#include "harlune/Packages/Escaper/EscaperInternal.h"

namespace {


// Source being read and the result being written, each in its own encoding.
struct ESC_STREAM {
    const uint8_t* pbySrc;
    uint32_t unSrcLen;
    uint32_t unPos;
    uint8_t* pbyOut;
    // Bytes written so far. It stays below unOutCap once ESC_Reserve has succeeded, because one
    // byte is kept back for the closing NUL.
    uint32_t unOutLen;
    uint32_t unOutCap;
    uint32_t unReadType;
    uint32_t unWriteType;
    // Counts the escapes written or decoded. ESC_HandOver takes any of them as a change, and
    // HRLN_ESC_Validate as a finding.
    uint32_t unRulesApplied;
};

// Makes room for a_unMore bytes and the closing NUL, and grows to twice the need so that a long
// run reallocates seldom: 100 bytes written and 20 more in a full buffer give (100 + 20 + 1) * 2 =
// 242. The buffer may move, so no pointer into it may be kept across a write.
HRESULT32 ESC_Reserve(ESC_STREAM& a_s, uint32_t a_unMore)
{
    if (a_s.unOutLen + a_unMore + 1 <= a_s.unOutCap) {
        return ESC_OK;
    }
    // Worked out in 64 bits, so the doubled size cannot wrap before it is compared with the limit.
    const uint64_t unWanted = (static_cast<uint64_t>(a_s.unOutLen) + a_unMore + 1) * 2;
    if (unWanted >= 0xFFFFFFFFull) {
        return ESC_NO_MEMORY;
    }
    // Also makes the first allocation, when pbyOut is still null. The new pointer is stored only
    // after the null test, because ESC_Run frees whatever pbyOut holds when an error comes back.
    auto* pbyNew = static_cast<uint8_t*>(HRLN_ESC_Mem()->ReAlloc(a_s.pbyOut, static_cast<uint32_t>(unWanted)));
    if (pbyNew == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_ESCAPER, "strTmp");
    }
    a_s.pbyOut = pbyNew;
    a_s.unOutCap = static_cast<uint32_t>(unWanted);
    return ESC_OK;
}

// The other writers end up here, so the capacity check stands in one place. With length 0 the copy
// is skipped and a_pvData is not looked at.
HRESULT32 ESC_WriteRaw(ESC_STREAM& a_s, const void* a_pvData, uint32_t a_unLength)
{
    const HRESULT32 result = ESC_Reserve(a_s, a_unLength);
    if (!HRLN_IS_ERROR(result) && a_unLength > 0) {
        std::memcpy(a_s.pbyOut + a_s.unOutLen, a_pvData, a_unLength);
        a_s.unOutLen += a_unLength;
    }
    return result;
}

HRESULT32 ESC_WriteUtf8(ESC_STREAM& a_s, uint32_t a_unChar)
{
    uint8_t abySeq[4];
    // Goes in as the room in abySeq and comes back as the number of bytes used; four bytes hold
    // any UTF-8 sequence.
    uint32_t unSize = sizeof(abySeq);
    const HRESULT32 result = HRLN_UTF8_FromCodepoint(a_unChar, &unSize, abySeq);
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_ESCAPER) : ESC_WriteRaw(a_s, abySeq, unSize);
}

// Writes one code point in the output encoding. One that does not fit is an error and not
// replaced, and the error discards the whole run: 0xE9 is fine for extended ASCII, U+20AC is not.
HRESULT32 ESC_WriteChar(ESC_STREAM& a_s, uint32_t a_unUnicodeChar)
{
    switch (a_s.unWriteType) {
        case HRLN_ESC_ENC_ASCII:
            if (a_unUnicodeChar > 127) {
                HRLN_FAIL(HRLN_LVL_WARNING, ESC_BAD_PARAM,
                          "(a_unUnicodeChar > 127) was TRUE:\n    Result string contains invalid characters.\n");
            }
            break;
        case HRLN_ESC_ENC_EXTENDED_ASCII:
            if (a_unUnicodeChar > 255) {
                HRLN_FAIL(HRLN_LVL_WARNING, ESC_BAD_PARAM,
                          "(a_unUnicodeChar > 255) was TRUE:\n    Result string contains invalid characters.\n");
            }
            break;
        case HRLN_ESC_ENC_UTF8:
            return ESC_WriteUtf8(a_s, a_unUnicodeChar);
        default:
            HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_ESCAPER),
                      "No writer for encoding %u\n", a_s.unWriteType);
    }
    // Only the two single-byte encodings get this far, and their limits were checked above, so the
    // cast keeps the value.
    const uint8_t byChar = static_cast<uint8_t>(a_unUnicodeChar);
    return ESC_WriteRaw(a_s, &byChar, 1);
}

// Raw bytes of a replacement or pattern, already in the output encoding.
HRESULT32 ESC_WriteString(ESC_STREAM& a_s, const void* a_pvData, uint32_t a_unLength)
{
    return ESC_WriteRaw(a_s, a_pvData, a_unLength);
}

// The character at the read position and its byte count; the position stays.
HRESULT32 ESC_ReadChar(const ESC_STREAM& a_s, uint32_t* a_punChar, uint32_t* a_punBytes)
{
    // Needs unPos below unSrcLen; the loop in ESC_Run tests this before each call.
    const uint8_t byFirst = a_s.pbySrc[a_s.unPos];
    switch (a_s.unReadType) {
        case HRLN_ESC_ENC_ASCII:
            if (byFirst > 127) {
                HRLN_FAIL(HRLN_LVL_WARNING, ESC_BAD_PARAM, "Stream contains non ASCII characters.\n");
            }
            [[fallthrough]];
        case HRLN_ESC_ENC_EXTENDED_ASCII:
            *a_punChar = byFirst;
            *a_punBytes = 1;
            return ESC_OK;
        case HRLN_ESC_ENC_UTF8: {
            const char* p = reinterpret_cast<const char*>(a_s.pbySrc + a_s.unPos);
            const char* const pStart = p;
            // The decoder moves p past the sequence and is told how many bytes are left, so the
            // distance from pStart is the size of this character.
            const HRESULT32 result = HRLN_UTF8_ToCodepoint(&p, a_s.unSrcLen - a_s.unPos, a_punChar);
            *a_punBytes = static_cast<uint32_t>(p - pStart);
            return HRLN_RETAG(result, MODULE_ESCAPER);
        }
        default:
            HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_ESCAPER),
                      "No reader for encoding %u\n", a_s.unReadType);
    }
}

// Puts prefix and postfix around rules that use the table's settings: with '&' and ';', "amp"
// becomes "&amp;". A rule without them is written bare, and a prefix or postfix of 0 means the
// table has none.
HRESULT32 ESC_WriteFramed(ESC_STREAM& a_s, const HRLN_ESC_TABLE& a_table, bool a_bUseTableSettings, const char* a_strText,
                          uint32_t a_unLength)
{
    HRESULT32 result = ESC_OK;
    if (a_bUseTableSettings && a_table.unPrefix != 0) {
        result = ESC_WriteChar(a_s, a_table.unPrefix);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = ESC_WriteString(a_s, a_strText, a_unLength);
    }
    if (!HRLN_IS_ERROR(result) && a_bUseTableSettings && a_table.unPostfix != 0) {
        result = ESC_WriteChar(a_s, a_table.unPostfix);
    }
    return result;
}

// Shared by printing and parsing, so a pattern with a bad format fails the same way in both
// directions.
HRESULT32 ESC_InvalidFormat()
{
    HRLN_FAIL(HRLN_LVL_WARNING, ESC_BAD_PARAM, "Invalid format specifier.\n");
}

// The pattern's format printed with one code point, at most 100 characters.
HRESULT32 ESC_PrintPattern(const HRLN_ESC_PATTERN& a_pattern, uint32_t a_unChar, char* a_strOut, uint32_t* a_punLength)
{
    if (!a_pattern.bValidFormat) {
        return ESC_InvalidFormat();
    }
    // Enough for a 32-bit value even in base 2.
    char strDigits[40];
    uint32_t unDigits = 0;
    uint32_t unValue = a_unChar;
    const char* strDigitSet = a_pattern.bUpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    // The test stands at the end so that 0 still yields one digit. Digits come out lowest first
    // and are copied backwards below.
    do {
        strDigits[unDigits++] = strDigitSet[unValue % a_pattern.unRadix];
        unValue /= a_pattern.unRadix;
    } while (unValue != 0);
    const uint32_t unFill = a_pattern.unWidth > unDigits ? a_pattern.unWidth - unDigits : 0;
    const uint32_t unTail = a_pattern.format.unLen - a_pattern.unConvEnd;
    const uint32_t unTotal = a_pattern.unPercentPos + unFill + unDigits + unTail;
    // Checked on the full sum before anything is copied, because the caller's buffer holds exactly
    // HRLN_ESC_MAX_PATTERN_OUTPUT bytes.
    if (unTotal > HRLN_ESC_MAX_PATTERN_OUTPUT) {
        HRLN_FAIL(HRLN_LVL_WARNING, ESC_TOO_SMALL, "Escaped text of pattern too long.\n");
    }
    uint32_t w = 0;
    std::memcpy(a_strOut, a_pattern.format.str, a_pattern.unPercentPos);
    w += a_pattern.unPercentPos;
    std::memset(a_strOut + w, a_pattern.bZeroPad ? '0' : ' ', unFill);
    w += unFill;
    while (unDigits > 0) {
        a_strOut[w++] = strDigits[--unDigits];
    }
    std::memcpy(a_strOut + w, a_pattern.format.str + a_pattern.unConvEnd, unTail);
    *a_punLength = w + unTail;
    return ESC_OK;
}

// Both ends of a range belong to it. A pattern without ranges matches nothing and so never acts
// when encoding.
bool ESC_InRanges(const HRLN_ESC_PATTERN& a_pattern, uint32_t a_unChar)
{
    for (uint32_t i = 0; i < a_pattern.unRanges; ++i) {
        if (a_unChar >= a_pattern.aRanges[i].unFirst && a_unChar <= a_pattern.aRanges[i].unLast) {
            return true;
        }
    }
    return false;
}

// The tables of an instance in the order they are asked: name table, then context table.
struct ESC_TABLES {
    const HRLN_ESC_TABLE* ap[2];
    uint32_t n;
};
// Packs the tables that exist to the front, so loops up to n need no null test; a context table
// alone stands at index 0.
ESC_TABLES ESC_TablesOf(const HRLN_ESC_INSTANCE& a_instance)
{
    ESC_TABLES tables{{nullptr, nullptr}, 0};
    if (a_instance.pNameTable != nullptr) {
        tables.ap[tables.n++] = a_instance.pNameTable;
    }
    if (a_instance.pContextTable != nullptr) {
        tables.ap[tables.n++] = a_instance.pContextTable;
    }
    return tables;
}

// One character of plain text; *a_pbApplied tells whether a rule escaped it.
HRESULT32 ESC_EncodeChar(ESC_STREAM& a_s, const ESC_TABLES& a_tables, uint32_t a_unChar, uint32_t a_unBytes, bool* a_pbApplied)
{
    *a_pbApplied = true;
    for (uint32_t t = 0; t < a_tables.n; ++t) {
        const HRLN_ESC_TABLE& table = *a_tables.ap[t];
        for (uint32_t i = 0; i < table.unPatterns; ++i) {
            const HRLN_ESC_PATTERN& pattern = *table.apPatterns[i];
            if ((pattern.unDirection & HRLN_ESC_DIR_ENCODING) == 0 || !ESC_InRanges(pattern, a_unChar)) {
                continue;
            }
            char strText[HRLN_ESC_MAX_PATTERN_OUTPUT];
            uint32_t unLength = 0;
            HRESULT32 result = ESC_PrintPattern(pattern, a_unChar, strText, &unLength);
            if (!HRLN_IS_ERROR(result)) {
                result = ESC_WriteFramed(a_s, table, pattern.bUseTableSettings, strText, unLength);
            }
            a_s.unPos += a_unBytes;
            return result;
        }
    }
    // The index holds single bytes, and memchr compares only the low byte of what it is given:
    // without the limit U+0126 would be found as '&', 0x26.
    if (a_unChar != 0 && a_unChar <= 255) {
        for (uint32_t t = 0; t < a_tables.n; ++t) {
            const HRLN_ESC_TABLE& table = *a_tables.ap[t];
            const void* pHit = std::memchr(table.strCharacterIndex, static_cast<int>(a_unChar), table.unCharacterReplacements);
            if (pHit != nullptr) {
                // strCharacterIndex runs parallel to apCharacterReplacements, so the offset of the
                // hit is the number of the entry.
                const HRLN_ESC_REPLACEMENT& r =
                    *table.apCharacterReplacements[static_cast<const char*>(pHit) - table.strCharacterIndex];
                a_s.unPos += a_unBytes;
                return ESC_WriteFramed(a_s, table, r.bUseTableSettings, r.dest.str, r.dest.unLen);
            }
        }
    }
    const uint32_t unLeft = a_s.unSrcLen - a_s.unPos;
    for (uint32_t t = 0; t < a_tables.n; ++t) {
        const HRLN_ESC_TABLE& table = *a_tables.ap[t];
        for (uint32_t i = 0; i < table.unStringReplacements; ++i) {
            const HRLN_ESC_REPLACEMENT& r = *table.apStringReplacements[i];
            // Compares source bytes, not decoded characters, and may use up several characters at
            // once. The first entry that fits wins, not the longest. An empty source text would
            // match everywhere without moving unPos, and ESC_Run would never end.
            if (r.src.unLen > 0 && r.src.unLen <= unLeft && std::memcmp(a_s.pbySrc + a_s.unPos, r.src.str, r.src.unLen) == 0) {
                a_s.unPos += r.src.unLen;
                return ESC_WriteFramed(a_s, table, r.bUseTableSettings, r.dest.str, r.dest.unLen);
            }
        }
    }
    *a_pbApplied = false;
    a_s.unPos += a_unBytes;
    return ESC_WriteChar(a_s, a_unChar);
}

// Parses the number of a pattern back. Answers ESC_OK with the value and the
// position behind the escape, ESC_NOT_FOUND when the text does not match, or an
// error that ends the decoding.
HRESULT32 ESC_ParsePattern(const ESC_STREAM& a_s, const HRLN_ESC_TABLE& a_table, const HRLN_ESC_PATTERN& a_pattern,
                           bool a_bUseTableSettings, uint32_t a_unOffset, uint32_t* a_punChar, uint32_t* a_punEnd)
{
    if (!a_pattern.bValidFormat) {
        return ESC_InvalidFormat();
    }
    const uint8_t* src = a_s.pbySrc;
    const uint32_t unLen = a_s.unSrcLen;
    const uint32_t unLiteral = a_pattern.unPercentPos;
    const char* strTail = a_pattern.format.str + a_pattern.unConvEnd;
    const uint32_t unTail = a_pattern.format.unLen - a_pattern.unConvEnd;
    // A text that stops too early is an error and not ESC_NOT_FOUND, so the whole decoding fails.
    // With "u%04X" this also holds for a text that ends after "u00", where the digit check below
    // finds too few bytes.
    if (a_unOffset + unLiteral > unLen) {
        HRLN_FAIL(HRLN_LVL_WARNING, ESC_TOO_SMALL,
                  "a_unOffset > (*a_punSourceLen) was TRUE:\n    Not enough characters available.\n");
    }
    if (std::memcmp(src + a_unOffset, a_pattern.format.str, unLiteral) != 0) {
        return ESC_NOT_FOUND;
    }
    const uint32_t unStart = a_unOffset + unLiteral;
    uint32_t unDigits = a_pattern.unWidth;
    bool bPostfixFollows = false;
    // A fixed width says how many digits to read. Without one, the table's postfix marks the end
    // of the number, so such a pattern cannot be decoded by a table that has none.
    if (unDigits > 0) {
        if (unStart + unDigits > unLen) {
            HRLN_FAIL(HRLN_LVL_WARNING, ESC_TOO_SMALL,
                      "a_unOffset > (*a_punSourceLen) was TRUE:\n    Not enough characters available.\n");
        }
    } else {
        if (a_table.unPostfix == 0) {
            HRLN_FAIL(HRLN_LVL_WARNING, ESC_BAD_PARAM,
                      "a_unPostfix == 0 was TRUE:\n    The number of characters is not specified in ESC-Table and no "
                      "postfix character is given");
        }
        // No pattern stands for more than HRLN_ESC_MAX_PATTERN_OUTPUT characters:
        // the postfix is looked for no further, or every prefix in a long text
        // would cost a scan to its end.
        const uint32_t unLongest = HRLN_ESC_MAX_PATTERN_OUTPUT + 1;  // the postfix right behind the longest text
        // The literal part counts towards the longest text: with a limit of 100 and the literal
        // "#x", 101 - 2 = 99 bytes are searched. A literal beyond the limit leaves a window of 0
        // instead of wrapping.
        const uint32_t unWindow = std::min(unLen - unStart, unLiteral < unLongest ? unLongest - unLiteral : 0);
        const void* pPostfix = std::memchr(src + unStart, static_cast<int>(a_table.unPostfix), unWindow);
        if (pPostfix == nullptr) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_ESCAPER, "loRequiredCharacters < 0 was TRUE:\n    Postfix character not found in source string.\n");
            return ESC_NOT_FOUND;
        }
        const uint32_t unUpTo = static_cast<uint32_t>(static_cast<const uint8_t*>(pPostfix) - src);
        // At least one digit must stand between the literal and the tail. In "&#x;" the digits
        // would start at 3, where the postfix already is, so nothing matches.
        if (unUpTo < unStart + unTail + 1) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_ESCAPER, "(loRequiredCharacters <= 0) was TRUE:\n    Nothing to parse\n");
            return ESC_NOT_FOUND;
        }
        // For "&#x41;" with the format "#x%X" the digits start at 3 and the postfix stands at 5,
        // which leaves 5 - 3 - 0 = 2 digits.
        unDigits = unUpTo - unStart - unTail;
        bPostfixFollows = true;
    }
    uint64_t unValue = 0;
    for (uint32_t i = 0; i < unDigits; ++i) {
        const uint8_t c = src[unStart + i];
        const int d = HRLN_HexDigitValue(static_cast<char>(c));
        // A digit must also fit the radix: 'A' counts 10 and ends a decimal number without a
        // match.
        if (d < 0 || static_cast<uint32_t>(d) >= a_pattern.unRadix) {
            return ESC_NOT_FOUND;
        }
        unValue = unValue * a_pattern.unRadix + static_cast<uint32_t>(d);
        // Tested after each digit and not once at the end, so a long run of digits cannot overflow
        // unValue.
        if (unValue > 0x10FFFF) {
            return ESC_NOT_FOUND;
        }
    }
    uint32_t unEnd = unStart + unDigits;
    if (unEnd + unTail > unLen || std::memcmp(src + unEnd, strTail, unTail) != 0) {
        return ESC_NOT_FOUND;
    }
    unEnd += unTail;
    // A number measured by its postfix also uses the postfix up, even when the rule does not take
    // the table's settings; otherwise it would stay behind as text.
    if (bPostfixFollows || (a_bUseTableSettings && a_table.unPostfix != 0)) {
        if (unEnd >= unLen || src[unEnd] != a_table.unPostfix) {
            return ESC_NOT_FOUND;
        }
        ++unEnd;
    }
    *a_punChar = static_cast<uint32_t>(unValue);
    *a_punEnd = unEnd;
    return ESC_OK;
}

bool ESC_IsHighSurrogate(uint32_t a_unChar)
{
    return a_unChar >= 0xD800 && a_unChar <= 0xDBFF;
}
bool ESC_IsLowSurrogate(uint32_t a_unChar)
{
    return a_unChar >= 0xDC00 && a_unChar <= 0xDFFF;
}

// A pattern of a fixed number of digits that holds no more than 16 bits
// ("u%04X") writes UTF-16 units; others write whole code points.
bool ESC_WritesUtf16Units(const HRLN_ESC_PATTERN& a_pattern)
{
    // The product stops growing once it passes 0x10000, so a large width cannot overflow it. Four
    // hex digits give 16^4 = 0x10000 and still count as UTF-16 units; five do not.
    uint64_t unValues = 1;
    for (uint32_t i = 0; i < a_pattern.unWidth && unValues <= 0x10000; ++i) {
        unValues *= a_pattern.unRadix;
    }
    return a_pattern.unWidth > 0 && unValues <= 0x10000;
}

// Text must come out as valid UTF-8 without NUL: a NUL or a surrogate alone does
// not decode. A pattern of UTF-16 units escapes a pair as two (JSON
// "\ud83d\ude00"), one character: the low half must follow in the same form.
// Answers whether *a_punChar (up to *a_punEnd) is a character to write.
bool ESC_DecodesToText(const ESC_STREAM& a_s, const HRLN_ESC_TABLE& a_table, const HRLN_ESC_PATTERN& a_pattern,
                       bool a_bUseTableSettings, uint32_t* a_punChar, uint32_t* a_punEnd)
{
    if (a_s.unWriteType != HRLN_ESC_ENC_UTF8) {
        return true;  // bytes: NUL is one of them
    }
    if (*a_punChar == 0 || ESC_IsLowSurrogate(*a_punChar)) {
        return false;
    }
    if (!ESC_IsHighSurrogate(*a_punChar)) {
        return true;
    }
    if (!ESC_WritesUtf16Units(a_pattern)) {
        return false;
    }
    uint32_t unAt = *a_punEnd;
    // ESC_ParsePattern starts behind the prefix, so the prefix of the second half has to be
    // checked and stepped over here.
    if (a_bUseTableSettings && a_table.unPrefix != 0) {
        if (unAt >= a_s.unSrcLen || a_s.pbySrc[unAt] != a_table.unPrefix) {
            return false;
        }
        ++unAt;
    }
    uint32_t unLow = 0;
    uint32_t unEnd = 0;
    // Whatever else follows is read on its own after the high half stayed text.
    if (HRLN_IS_ERROR(ESC_ParsePattern(a_s, a_table, a_pattern, a_bUseTableSettings, unAt, &unLow, &unEnd)) ||
        !ESC_IsLowSurrogate(unLow)) {
        return false;
    }
    *a_punChar = 0x10000 + ((*a_punChar - 0xD800) << 10) + (unLow - 0xDC00);
    *a_punEnd = unEnd;
    return true;
}

// Decodes one escape with one table and one kind of rule at the read position.
HRESULT32 HRLN_ESC_ParseWithFormat(ESC_STREAM& a_s, const HRLN_ESC_TABLE& a_table, bool a_bUseTableSettings)
{
    uint32_t unStart = a_s.unPos;
    if (a_bUseTableSettings && a_table.unPrefix != 0) {
        ++unStart;  // the prefix character read by the caller
    }
    const uint32_t unLen = a_s.unSrcLen;
    for (uint32_t k = 0; k < 2; ++k) {
        HRLN_ESC_REPLACEMENT* const* apList = k == 0 ? a_table.apCharacterReplacements : a_table.apStringReplacements;
        const uint32_t unCount = k == 0 ? a_table.unCharacterReplacements : a_table.unStringReplacements;
        for (uint32_t i = 0; i < unCount; ++i) {
            const HRLN_ESC_REPLACEMENT& r = *apList[i];
            // The rule must belong to the kind asked for, with or without the table's settings. An
            // empty dest is passed over, since it would match anywhere and could use up nothing.
            // unStart is at most one past unPos, so the subtraction cannot wrap.
            if (r.bUseTableSettings != a_bUseTableSettings || r.dest.unLen == 0 || r.dest.unLen > unLen - unStart ||
                std::memcmp(a_s.pbySrc + unStart, r.dest.str, r.dest.unLen) != 0) {
                continue;
            }
            uint32_t unEnd = unStart + r.dest.unLen;
            if (a_bUseTableSettings && a_table.unPostfix != 0) {
                // Without its postfix an entry is only the beginning of something longer: in
                // "&lte;" the entry "lt" finds 'e' instead of ';', and the search goes on.
                if (unEnd >= unLen || a_s.pbySrc[unEnd] != a_table.unPostfix) {
                    continue;
                }
                ++unEnd;
            }
            a_s.unPos = unEnd;
            return ESC_WriteString(a_s, r.src.str, r.src.unLen);
        }
    }
    for (uint32_t i = 0; i < a_table.unPatterns; ++i) {
        const HRLN_ESC_PATTERN& pattern = *a_table.apPatterns[i];
        if ((pattern.unDirection & HRLN_ESC_DIR_DECODING) == 0 || pattern.bUseTableSettings != a_bUseTableSettings) {
            continue;
        }
        uint32_t unChar = 0;
        uint32_t unEnd = 0;
        const HRESULT32 result = ESC_ParsePattern(a_s, a_table, pattern, a_bUseTableSettings, unStart, &unChar, &unEnd);
        // Only a plain mismatch lets the next pattern try; any other error ends the decoding.
        if (HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
            continue;
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // A value that is no text is not an error. When no other rule takes it, the escape stays
        // in the output as it was written.
        if (!ESC_DecodesToText(a_s, a_table, pattern, a_bUseTableSettings, &unChar, &unEnd)) {
            continue;
        }
        a_s.unPos = unEnd;
        return ESC_WriteChar(a_s, unChar);
    }
    return ESC_NOT_FOUND;
}

// Tries the rules behind a prefix first, then those without table settings, with the name table
// before the context table each time. When nothing matches, the character itself is copied and
// reading goes on behind it, so an unknown "&foo;" comes out unchanged.
HRESULT32 ESC_DecodeChar(ESC_STREAM& a_s, const HRLN_ESC_INSTANCE& a_instance, uint32_t a_unChar, uint32_t a_unBytes)
{
    const HRLN_ESC_TABLE* pName = a_instance.pNameTable;
    const HRLN_ESC_TABLE* pContext = a_instance.pContextTable;
    struct STEP {
        const HRLN_ESC_TABLE* pTable;
        bool bUseTableSettings;
    };
    // A null table marks a step to leave out. A prefix of 0 means the table has none and must not
    // match a NUL byte in the source.
    const STEP aSteps[] = {{pName != nullptr && pName->unPrefix != 0 && a_unChar == pName->unPrefix ? pName : nullptr, true},
                           {pContext != nullptr && pContext->unPrefix != 0 && a_unChar == pContext->unPrefix ? pContext : nullptr, true},
                           {pName, false},
                           {pContext, false}};
    for (const STEP& step : aSteps) {
        if (step.pTable == nullptr) {
            continue;
        }
        const HRESULT32 result = HRLN_ESC_ParseWithFormat(a_s, *step.pTable, step.bUseTableSettings);
        // Anything but a mismatch settles the character, an error included; only a success is
        // counted as a rule.
        if (!HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
            a_s.unRulesApplied += HRLN_IS_ERROR(result) ? 0 : 1;
            return result;
        }
    }
    a_s.unPos += a_unBytes;
    return ESC_WriteChar(a_s, a_unChar);
}

// Runs the instance over the source into a new buffer.
HRESULT32 ESC_Run(bool a_bEncode, const HRLN_ESC_INSTANCE& a_instance, const char* a_strSource, uint32_t a_unLength,
                  ESC_STREAM* a_pStream)
{
    ESC_STREAM& s = *a_pStream;
    // Encoding reads in the instance's unDecType and writes in its unEncType; decoding swaps the
    // two.
    s = ESC_STREAM{reinterpret_cast<const uint8_t*>(a_strSource), a_unLength, 0, nullptr, 0, 0,
                   a_bEncode ? a_instance.unDecType : a_instance.unEncType,
                   a_bEncode ? a_instance.unEncType : a_instance.unDecType, 0};
    // Gives room for some escapes before the first growth: a source of 10 bytes gets (10 + 16 + 1)
    // * 2 = 54. An empty source gets a buffer too, which the NUL at the end needs.
    HRESULT32 result = ESC_Reserve(s, a_unLength + 16);
    const ESC_TABLES tables = ESC_TablesOf(a_instance);
    // Both branches move unPos past what they used up, and that is what ends the loop. A failed
    // reservation skips it altogether.
    while (!HRLN_IS_ERROR(result) && s.unPos < s.unSrcLen) {
        uint32_t unChar = 0;
        uint32_t unBytes = 0;
        result = ESC_ReadChar(s, &unChar, &unBytes);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Reading next character failed\n");
            break;
        }
        if (a_bEncode) {
            bool bApplied = false;
            result = ESC_EncodeChar(s, tables, unChar, unBytes, &bApplied);
            s.unRulesApplied += bApplied ? 1 : 0;
        } else {
            result = ESC_DecodeChar(s, a_instance, unChar, unBytes);
        }
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_ESC_Mem()->Free(s.pbyOut);
        s.pbyOut = nullptr;
        return result;
    }
    // ESC_Reserve kept this byte free. The NUL is not counted in unOutLen.
    s.pbyOut[s.unOutLen] = '\0';
    return ESC_OK;
}

// The result points at the caller's own text: it is valid only as long as that text and must not
// be freed. An in-place call may pass no result, hence the null test.
void ESC_ViewSource(const char* a_strSource, uint32_t a_unLength, MSTR* a_pmstrResult)
{
    if (a_pmstrResult != nullptr) {
        *a_pmstrResult = MSTR_View(a_strSource, a_unLength);
        a_pmstrResult->byFlags = 0;
    }
}

// Whether no rule of the instance can act anywhere in the text, so that a run
// would only copy it: ASCII bytes read and written as they are, none of them a
// start byte of the instance's tables.
bool ESC_PassesUnchanged(bool a_bEncode, const HRLN_ESC_INSTANCE& a_instance, const uint8_t* a_pbyText, uint32_t a_unLength)
{
    // A type the scan does not know is left to the run, since the reader and writer there report
    // it.
    for (const uint32_t unType : {a_instance.unDecType, a_instance.unEncType}) {
        if (unType != HRLN_ESC_ENC_ASCII && unType != HRLN_ESC_ENC_EXTENDED_ASCII && unType != HRLN_ESC_ENC_UTF8) {
            return false;
        }
    }
    if (a_unLength > 0x7FFFFF00u) {
        return false;  // the run's buffer would be refused
    }
    // One bit for each ASCII byte that can start a rule in this direction, with both tables
    // joined. '&' is 38 and stands in word 0 at bit 38; 'u' is 117 and stands in word 1 at bit 53.
    uint64_t aunStarts[2] = {0, 0};
    for (const HRLN_ESC_TABLE* pTable : {a_instance.pNameTable, a_instance.pContextTable}) {
        if (pTable != nullptr) {
            const uint64_t* punStarts = a_bEncode ? pTable->aunEncodeStarts : pTable->aunDecodeStarts;
            aunStarts[0] |= punStarts[0];
            aunStarts[1] |= punStarts[1];
        }
    }
    for (uint32_t i = 0; i < a_unLength; ++i) {
        const uint8_t by = a_pbyText[i];
        // The test for 128 must come first, as the set has only two words. Text with any byte
        // above ASCII therefore takes the full run, and an empty text passes.
        if (by >= 128 || ((aunStarts[by / 64] >> (by % 64)) & 1) != 0) {
            return false;
        }
    }
    return true;
}

// Hands the result of a run out: as a new buffer, in place, or as a view of the
// source when nothing changed.
HRESULT32 ESC_HandOver(ESC_STREAM& a_s, HRLN_STRARG a_strSource, uint32_t a_bInPlace, MSTR* a_pmstrResult, uint32_t* a_pbChanged)
{
    char* strSource = const_cast<char*>(MSTR_Raw(a_strSource));
    const uint32_t unSrcLen = a_s.unSrcLen;
    // Bytes can differ without any rule when the encodings do: 0xE9 of extended ASCII becomes the
    // two bytes C3 A9 in UTF-8. The memcmp is reached only when both lengths are equal.
    const bool bChanged = a_s.unRulesApplied > 0 || a_s.unOutLen != unSrcLen ||
                          (unSrcLen > 0 && std::memcmp(a_s.pbyOut, strSource, unSrcLen) != 0);
    HRESULT32 result = bChanged ? ESC_OK : ESC_UNCHANGED;
    if (bChanged && a_bInPlace) {
        // The result goes over the source only when it fits into the source's own
        // length: the buffer behind it is not known to be ours.
        if (a_s.unOutLen > unSrcLen) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, ESC_TOO_SMALL, "Result does not fit into the source buffer (%u > %u).\n",
                         a_s.unOutLen, unSrcLen);
            result = ESC_TOO_SMALL;
        } else {
            std::memcpy(strSource, a_s.pbyOut, a_s.unOutLen);
            // An MSTR carries its length, so setting that is enough. A C string needs a new
            // terminator, which lands at the latest on the old one, because the result is no
            // longer than the source.
            if (a_strSource.IsMstr()) {
                const_cast<MSTR*>(a_strSource.Mstr())->unLength = a_s.unOutLen;
            } else {
                strSource[a_s.unOutLen] = '\0';
            }
        }
    }
    // The flag tells whether there is a new buffer to free, not whether the text differs. An
    // in-place change therefore reports 0, and only the return code, ESC_OK or ESC_UNCHANGED,
    // tells it from an untouched text.
    if (a_pbChanged != nullptr) {
        *a_pbChanged = 0;
    }
    // In these three cases nobody receives the buffer, so it ends here. After an error the result
    // is left as it was.
    if (HRLN_IS_ERROR(result) || a_bInPlace || !bChanged) {
        HRLN_ESC_Mem()->Free(a_s.pbyOut);
        if (!HRLN_IS_ERROR(result)) {
            ESC_ViewSource(MSTR_Raw(a_strSource), MSTR_Len(a_strSource), a_pmstrResult);  // an in-place run may have shortened it
        }
        return result;
    }
    *a_pmstrResult = MSTR_View(reinterpret_cast<char*>(a_s.pbyOut), a_s.unOutLen);
    a_pmstrResult->byFlags = 0;
    if (a_pbChanged != nullptr) {
        *a_pbChanged = 1;
    }
    return result;
}

// Common path of both directions: check the arguments, try the quick scan, run, hand the result
// out. When a check or the run fails, none of the outputs has been written, so callers that read
// them need values set beforehand.
HRESULT32 ESC_Convert(bool a_bEncode, HRLN_STRARG a_strSource, const HRLN_ESC_INSTANCE* a_pInstance, uint32_t a_bInPlace,
                      MSTR* a_pmstrResult, uint32_t* a_pbChanged, uint32_t* a_punRulesApplied)
{
    HRLN_GUARD_RUNNING(MODULE_ESCAPER, HRLN_ESC_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_ESCAPER, a_pInstance);
    if (a_strSource.IsMissing()) {
        HRLN_FAIL(HRLN_LVL_PARAM, ESC_BAD_PARAM, " Null Parameter: a_strSource\n");
    }
    // In place the result is optional, since the source itself holds it.
    if (!a_bInPlace && a_pmstrResult == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, ESC_BAD_PARAM, " Null Parameter: a_pmstrResult\n");
    }
    if (a_bInPlace && !a_bEncode && !a_strSource.IsMstr()) {
        HRLN_FAIL(HRLN_LVL_WARNING, ESC_BAD_PARAM,
                  "HRLN_MSTR_IS_C_STRING( a_mstrEncoded ) was TRUE:\n    No C strings allowed as decoding source (#1396)\n");
    }
    // Stands before the quick scan, so a read-only string is refused even when nothing in it would
    // change.
    if (a_bInPlace && a_strSource.IsMstr() && (a_strSource.Mstr()->byFlags & MSTR_FLAG_READONLY) != 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, ESC_BAD_PARAM, "In-place conversion of a read-only string refused.\n");
    }
    // A C string is measured once here.
    const char* strSource = MSTR_Raw(a_strSource);
    const uint32_t unSourceLen = MSTR_Len(a_strSource);
    // Has to answer just as a full run without effect would: no rules, nothing to free, a view of
    // the source and ESC_UNCHANGED. It saves the buffer for plain text.
    if (ESC_PassesUnchanged(a_bEncode, *a_pInstance, reinterpret_cast<const uint8_t*>(strSource), unSourceLen)) {
        if (a_punRulesApplied != nullptr) {
            *a_punRulesApplied = 0;
        }
        if (a_pbChanged != nullptr) {
            *a_pbChanged = 0;
        }
        ESC_ViewSource(strSource, unSourceLen, a_pmstrResult);
        return ESC_UNCHANGED;
    }
    ESC_STREAM s;
    HRESULT32 result = ESC_Run(a_bEncode, *a_pInstance, strSource, unSourceLen, &s);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Written before the hand-over, so the count is there even when the result does not fit into
    // the source.
    if (a_punRulesApplied != nullptr) {
        *a_punRulesApplied = s.unRulesApplied;
    }
    result = ESC_HandOver(s, a_strSource, a_bInPlace, a_pmstrResult, a_pbChanged);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Error can't fill output parameter.\n");
    }
    return result;
}

HRESULT32 ESC_LookUpTables(HRLN_STRARG a_strTableName, HRLN_STRARG a_strContext, HRLN_ESC_INSTANCE* a_pInstance)
{
    const HRESULT32 result = HRLN_ESC_FindTables(a_strTableName, a_strContext, a_pInstance);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Error looking up tables.\n");
    }
    return result;
}

}  // namespace

// Tested on entry by the conversions and the table searches. HRLN_ESC_FreeBuffer does not look at
// it, so results can still be released while it is set.
bool HRLN_ESC_g_bShuttingDown = false;

// Works on tables that were found before, which spares the search when many texts use the same
// ones.
HRESULT32 HRLN_ESC_EncodeEx(HRLN_STRARG a_strPlain, const HRLN_ESC_INSTANCE* a_pInstance, uint32_t a_bInPlace,
                            MSTR* a_pmstrResult, uint32_t* a_pbChanged)
{
    return ESC_Convert(true, a_strPlain, a_pInstance, a_bInPlace, a_pmstrResult, a_pbChanged, nullptr);
}

HRESULT32 HRLN_ESC_internal_Decode(HRLN_STRARG a_mstrEncoded, const HRLN_ESC_INSTANCE* a_pInstance, uint32_t a_bInPlace,
                                   MSTR* a_pmstrResult, uint32_t* a_pbChanged)
{
    return ESC_Convert(false, a_mstrEncoded, a_pInstance, a_bInPlace, a_pmstrResult, a_pbChanged, nullptr);
}

HRESULT32 HRLN_ESC_Encode(HRLN_STRARG a_strPlain, HRLN_STRARG a_strTableName, HRLN_STRARG a_strContext,
                          uint32_t a_bInPlace, MSTR* a_pmstrResult, uint32_t* a_pbChanged)
{
    // ESC_Convert makes this test as well, but the table search runs before it.
    HRLN_GUARD_RUNNING(MODULE_ESCAPER, HRLN_ESC_g_bShuttingDown);
    HRLN_ESC_INSTANCE instance;
    const HRESULT32 result = ESC_LookUpTables(a_strTableName, a_strContext, &instance);
    return HRLN_IS_ERROR(result) ? result : HRLN_ESC_EncodeEx(a_strPlain, &instance, a_bInPlace, a_pmstrResult, a_pbChanged);
}

HRESULT32 HRLN_ESC_Decode(HRLN_STRARG a_mstrEncoded, HRLN_STRARG a_strTableName, HRLN_STRARG a_strContext,
                          uint32_t a_bInPlace, MSTR* a_pmstrResult, uint32_t* a_pbChanged)
{
    HRLN_GUARD_RUNNING(MODULE_ESCAPER, HRLN_ESC_g_bShuttingDown);
    HRLN_ESC_INSTANCE instance;
    const HRESULT32 result = ESC_LookUpTables(a_strTableName, a_strContext, &instance);
    return HRLN_IS_ERROR(result) ? result
                                 : HRLN_ESC_internal_Decode(a_mstrEncoded, &instance, a_bInPlace, a_pmstrResult, a_pbChanged);
}

// Encodes the text on trial and throws the result away. ESC_OK means the text would pass as it is;
// with a rule for '<', "a<b" gives ESC_MALFORMED.
HRESULT32 HRLN_ESC_Validate(HRLN_STRARG a_strText, HRLN_STRARG a_strTableName, HRLN_STRARG a_strContext)
{
    HRLN_GUARD_RUNNING(MODULE_ESCAPER, HRLN_ESC_g_bShuttingDown);
    HRLN_ESC_INSTANCE instance;
    HRESULT32 result = ESC_LookUpTables(a_strTableName, a_strContext, &instance);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    MSTR mstrEncoded = MSTR_EMPTY_VIEW();
    uint32_t bAllocated = 0;
    uint32_t unRulesApplied = 0;
    result = ESC_Convert(true, a_strText, &instance, 0, &mstrEncoded, &bAllocated, &unRulesApplied);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Initial encoding failed\n");
    }
    // Only a new buffer may be freed. When the flag is 0 the result is a view, and its pointer is
    // the caller's own text.
    if (bAllocated) {
        HRLN_ESC_FreeBuffer(&mstrEncoded.strContent);
    }
    // Either sign is enough: a rule that applied, or ST_OK instead of ESC_UNCHANGED, which also
    // covers bytes that changed through the encoding alone.
    return unRulesApplied > 0 || HRLN_HAS_STATUS(result, ST_OK) ? ESC_MALFORMED : ESC_OK;
}

HRESULT32 HRLN_ESC_NewInstance(HRLN_STRARG a_strTableName, HRLN_STRARG a_strContext, HRLN_ESC_INSTANCE** a_ppInstance)
{
    HRLN_GUARD_RUNNING(MODULE_ESCAPER, HRLN_ESC_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_ESCAPER, a_ppInstance);
    *a_ppInstance = nullptr;
    // The search fills a local first, so a failed one allocates nothing, and the caller's pointer
    // stays null on every error from here on. The heap copy made below shares the tables by
    // pointer, so they must outlive it.
    HRLN_ESC_INSTANCE instance;
    HRESULT32 result = HRLN_ESC_FindTables(a_strTableName, a_strContext, &instance);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Searching escaper tables failed\n");
    }
    auto* pInstance = static_cast<HRLN_ESC_INSTANCE*>(HRLN_ESC_Mem()->New(sizeof(HRLN_ESC_INSTANCE)));
    if (pInstance == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_ESCAPER, "pInstance");
    }
    *pInstance = instance;
    *a_ppInstance = pInstance;
    return ESC_OK;
}

// Takes the address of the caller's pointer, passed as void* so that any pointer type fits. The
// pointer is set to null, so a second call with it does nothing. With no memory interface present
// it is only cleared.
HRESULT32 HRLN_ESC_FreeBuffer(void* a_ppvBuffer)
{
    HRLN_GUARD_PTR(MODULE_ESCAPER, a_ppvBuffer);
    void** ppvBuffer = static_cast<void**>(a_ppvBuffer);
    if (*ppvBuffer != nullptr && HRLN_ESC_Mem() != nullptr) {
        HRLN_ESC_Mem()->Free(*ppvBuffer);
    }
    *ppvBuffer = nullptr;
    return ESC_OK;
}

