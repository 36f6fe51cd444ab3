/*
 * Converts text between the forms the library uses: hexadecimal, GUIDs, language names, 8-bit and
 * 16-bit text, URLs and entities, and finds the bracket that closes a nested part. The functions
 * are mostly independent and meet in HRLN_CONV_g_State, whose service pointers must be filled at
 * start-up before anything here allocates, writes to a stream or escapes a URL. Every operation
 * that returns a result code first checks that the service is still running and then its pointers.
 * Results either go to new memory that the caller owns or overwrite the caller's own text, so the
 * in-place conversions need a writable buffer.
 */
#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/Base64/Utf8.h"
#include "harlune/Packages/Convert/ConvertInternal.h"

// Holds zeros until InitializeConvSrvc fills in the services and the two URL instances. The
// running guard reads bShuttingDown alone, so it is the start-up order that ensures the pointers
// are set.
HRLN_CONV_STATE HRLN_CONV_g_State{};

namespace {

constexpr HRESULT32 CONV_OK = HRLN_RESULT(ST_OK, MODULE_CORE);
// Covers more than null pointers: hexadecimal text that is too short, a GUID text of the wrong
// form, an unknown language ID and a URL buffer that is too small give this same code.
constexpr HRESULT32 CONV_BAD_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_CORE);
constexpr HRESULT32 CONV_MALFORMED = HRLN_RESULT(ST_MALFORMED, MODULE_CORE);
constexpr HRESULT32 CONV_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_CORE);
constexpr HRESULT32 CONV_NO_SERVICE = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_CORE);

// The language table: no operation of the system fills it.
constexpr uint32_t HRLN_CONV_MAX_LANGUAGES = 10;
// An entry holds at most 9 characters, because the comparison in HRLN_CONV_GetLanguageID uses
// strlen and needs the terminator inside the 10 bytes.
char HRLN_CONV_g_astrLanguages[HRLN_CONV_MAX_LANGUAGES][10];
// Counts entry 0 as well, although HRLN_CONV_GetLanguageCount leaves that entry out and the
// short-form search skips it.
uint32_t HRLN_CONV_g_unLanguages = 0;
uint32_t HRLN_CONV_g_unDefaultLanguage = 0;

// Entities of DecodeString, introduced by "%" or "&" and ended by ";".
struct CONV_ENTITY {
    // The name is compared with its case, without the introducer and without the ";".
    const char* strName;
    const char* strReplacement;
};
constexpr CONV_ENTITY s_aEntities[] = {
    {"HRSL", "<HRSL>"}, {"END_HRSL", "</HRSL>"}, {"quot", "\""}, {"amp", "&"}, {"gt", ">"}, {"lt", "<"}, {"apos", "'"},
};

const HRLN_MEM_IF* CONV_Mem()
{
    return HRLN_CONV_g_State.pMem;
}

// The value of a hexadecimal digit; 0xFF for any other character.
uint8_t HRLN_CONV_GetNibble(char a_ch)
{
    return static_cast<uint8_t>(HRLN_HexDigitValue(a_ch));
}

// Empty runs are answered here without a stream call, so HRLN_CONV_DecodeString can pass the text
// between two adjacent entities unchecked. Errors of the stream service are given this module's
// id.
HRESULT32 CONV_WriteStream(STRM* a_pStream, const char* a_strData, uint32_t a_unLength)
{
    if (a_unLength == 0) {
        return CONV_OK;
    }
    return HRLN_RETAG(HRLN_CONV_g_State.pStream->Write(a_pStream, a_strData, a_unLength), MODULE_CORE);
}

}  // namespace

// Turns each pair of digits into one byte, high digit first: "1F2e" gives the bytes 0x1F and 0x2E.
// The output pointer is set only after the last pair has passed, so on failure the caller holds
// null and has nothing to free.
HRESULT32 HRLN_CONV_HexToBinBuffer(HRLN_STRARG a_strHex, MSTR** a_ppmstrBinary)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_strHex);
    HRLN_GUARD_PTR(MODULE_CORE, a_ppmstrBinary);
    *a_ppmstrBinary = nullptr;
    const char* strHex = MSTR_Raw(a_strHex);
    // The division rounds down, so with an odd number of digits the last one is not read.
    const uint32_t unBinBufferLen = MSTR_Len(a_strHex) / 2;
    // At least two bytes, that is four digits, are required; an empty text ends here too.
    if (unBinBufferLen < 2) {
        HRLN_FAIL(HRLN_LVL_WARNING, CONV_BAD_PARAM, "(unBinBufferLen < 2) was TRUE:\n    String too short.\n");
    }
    MSTR* pmstrBinary = nullptr;
    char* pBinary = nullptr;
    HRESULT32 result = HRLN_CONV_g_State.pString->CreatePresetString(unBinBufferLen, &pmstrBinary, &pBinary);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Creating preset string failed\n");
        return HRLN_RETAG(result, MODULE_CORE);
    }
    for (uint32_t i = 0; i < unBinBufferLen; ++i) {
        const uint8_t byHigh = HRLN_CONV_GetNibble(strHex[2 * i]);
        const uint8_t byLow = HRLN_CONV_GetNibble(strHex[2 * i + 1]);
        // A character that is no digit comes back as 0xFF, so one comparison per half finds it
        // before the halves are joined.
        if (byHigh > 15 || byLow > 15) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, CONV_MALFORMED, "( byDigit > 15 ) was TRUE:\n    No Hex String.\n");
            // The string is still owned here, as the caller has not been given it yet.
            HRLN_CONV_g_State.pString->Free(&pmstrBinary);
            return CONV_MALFORMED;
        }
        pBinary[i] = static_cast<char>((byHigh << 4) | byLow);
    }
    *a_ppmstrBinary = pmstrBinary;
    return CONV_OK;
}

// Writes two lower-case digits for each byte, so 0xAB becomes "ab". HRLN_CONV_HexToBinBuffer reads
// this form back, but HRLN_CONV_HexToULong counts lower-case letters as 0.
HRESULT32 HRLN_CONV_BinBufferToHex(HRLN_STRARG a_mstrBinary, MSTR** a_ppmstrHex)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_mstrBinary);
    HRLN_GUARD_PTR(MODULE_CORE, a_ppmstrHex);
    *a_ppmstrHex = nullptr;
    // Read as unsigned bytes: with a signed char, a value from 0x80 up would shift to a negative
    // index into the digit table.
    const uint8_t* pbyBinary = reinterpret_cast<const uint8_t*>(MSTR_Raw(a_mstrBinary));
    const uint32_t unLength = MSTR_Len(a_mstrBinary);
    // Keeps the doubled length within 32 bits; the longest accepted input, 0x7FFFFFFE bytes, needs
    // 0xFFFFFFFC characters.
    if (unLength >= 0x7FFFFFFF) {
        return HRLN_RESULT(ST_OUT_OF_RANGE, MODULE_CORE);
    }
    char* pHex = nullptr;
    const HRESULT32 result = HRLN_CONV_g_State.pString->CreatePresetString(2 * unLength, a_ppmstrHex, &pHex);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Creating string failed\n");
        return HRLN_RETAG(result, MODULE_CORE);
    }
    static constexpr char s_strDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < unLength; ++i) {
        pHex[2 * i] = s_strDigits[pbyBinary[i] >> 4];
        pHex[2 * i + 1] = s_strDigits[pbyBinary[i] & 15];
    }
    return CONV_OK;
}

// Works in two passes: the first checks the form and collects the digit values without the dashes,
// the second joins them into the fields. The GUID is cleared before the text is looked at and
// filled only after the whole text has passed, so a failure leaves it all zero.
HRESULT32 HRLN_CONV_Str2GUID(HRLN_STRARG a_mstrData, HRLN_GUID* a_pGuid)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_pGuid);
    *a_pGuid = HRLN_GUID{};
    HRLN_GUARD_PTR(MODULE_CORE, a_mstrData);
    const char* s = MSTR_Raw(a_mstrData);
    // The length has to be settled before the loop, which reads 36 characters without looking for
    // an end.
    if (MSTR_Len(a_mstrData) != HRLN_GUID_STRING_SIZE - 1) {
        HRLN_FAIL(HRLN_LVL_WARNING, CONV_BAD_PARAM,
                  "(MSTR_Len(a_mstrData) != (HRLN_GUID_STRING_SIZE-1)) was TRUE:\n    invalid string size for GUID conversion\n");
    }
    // 8-4-4-4-12 hexadecimal digits; every character must match the form.
    uint8_t abyDigits[32];
    uint32_t unDigits = 0;
    for (uint32_t i = 0; i < HRLN_GUID_STRING_SIZE - 1; ++i) {
        const bool bDash = i == 8 || i == 13 || i == 18 || i == 23;
        if (bDash ? s[i] != '-' : !HRLN_IsHexDigit(s[i])) {
            // The precision limits the output to the 36 characters already known to exist, so the
            // message does not depend on a terminator.
            HRLN_FAIL(HRLN_LVL_WARNING, CONV_BAD_PARAM, "Invalid GUID text: %.36s\n", s);
        }
        if (!bDash) {
            abyDigits[unDigits++] = HRLN_CONV_GetNibble(s[i]);
        }
    }
    // Joins a run of digit values, most significant first; the positions count digits only, not
    // dashes. The digits 1, 2, 3, 4 give 0x1234.
    auto value = [&](uint32_t a_unFirst, uint32_t a_unCount) {
        uint32_t unValue = 0;
        for (uint32_t k = 0; k < a_unCount; ++k) {
            unValue = (unValue << 4) | abyDigits[a_unFirst + k];
        }
        return unValue;
    };
    a_pGuid->unData1 = value(0, 8);
    a_pGuid->usData2 = static_cast<uint16_t>(value(8, 4));
    a_pGuid->usData3 = static_cast<uint16_t>(value(12, 4));
    // The last two groups of the text, 4 and 12 digits, are read as one run of 16 digits from
    // position 16, two for each byte.
    for (uint32_t k = 0; k < 8; ++k) {
        a_pGuid->abyData4[k] = static_cast<uint8_t>(value(16 + 2 * k, 2));
    }
    return CONV_OK;
}

// The inverse of HRLN_CONV_Str2GUID, which also accepts the upper-case digits written here. The
// capacity of the string's buffer is not known to this function, so providing the 37 bytes is up
// to the caller.
HRESULT32 HRLN_CONV_GUID2Str(const HRLN_GUID* a_pGuid, MSTR* a_pmstrData)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_pGuid);
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrData);
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrData->strContent);
    const uint8_t* d = a_pGuid->abyData4;
    std::snprintf(a_pmstrData->strContent, HRLN_GUID_STRING_SIZE, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  a_pGuid->unData1, a_pGuid->usData2, a_pGuid->usData3, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    // The terminator written by snprintf is not part of the length.
    a_pmstrData->unLength = HRLN_GUID_STRING_SIZE - 1;
    return CONV_OK;
}

// Looks for the full name first and for its short form second, so an exact entry wins over a
// general one. With "de" as entry 1 and no "de-AT", the text "de-AT" gives ID 1 and the status
// ST_TRUNCATED, which tells the caller that only the short form matched. Without a match the ID is
// the default language.
HRESULT32 HRLN_CONV_GetLanguageID(const char* a_strLanguage, uint32_t a_unLength, uint32_t* a_punId)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_punId);
    *a_punId = HRLN_CONV_g_unDefaultLanguage;
    HRLN_GUARD_PTR(MODULE_CORE, a_strLanguage);
    const uint32_t unLength = a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strLanguage)) : a_unLength;
    // The short form is the text up to its first "-" ("de" of "de-AT").
    uint32_t unShort = 0;
    while (unShort < unLength && a_strLanguage[unShort] != '-' && a_strLanguage[unShort] != '\n') {
        ++unShort;
    }
    // The lengths are compared as well, because strncmp alone would accept an entry "deu" for the
    // text "de".
    auto equals = [&](uint32_t a_unIndex, uint32_t a_unLen) {
        return std::strlen(HRLN_CONV_g_astrLanguages[a_unIndex]) == a_unLen &&
               std::strncmp(HRLN_CONV_g_astrLanguages[a_unIndex], a_strLanguage, a_unLen) == 0;
    };
    for (uint32_t i = 0; i < HRLN_CONV_g_unLanguages; ++i) {
        if (equals(i, unLength)) {
            *a_punId = i;
            return CONV_OK;
        }
    }
    // Starts at 1, so entry 0 can be found by its full name only.
    for (uint32_t i = 1; i < HRLN_CONV_g_unLanguages; ++i) {
        if (equals(i, unShort)) {
            *a_punId = i;
            return HRLN_RESULT(ST_TRUNCATED, MODULE_CORE);
        }
    }
    return CONV_NOT_FOUND;
}

// Hands out a pointer into the table itself, so the caller must not free it.
HRESULT32 HRLN_CONV_GetLanguageString(uint32_t a_unId, const char** a_pstrLanguage)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_pstrLanguage);
    // The second test keeps the index inside the array whatever the count says.
    if (a_unId >= HRLN_CONV_g_unLanguages || a_unId >= HRLN_CONV_MAX_LANGUAGES) {
        HRLN_FAIL(HRLN_LVL_WARNING, CONV_BAD_PARAM, "Invalid Language ID: %zu\n", static_cast<size_t>(a_unId));
    }
    *a_pstrLanguage = HRLN_CONV_g_astrLanguages[a_unId];
    return CONV_OK;
}

// Entry 0 is not counted, and the test for 0 keeps an empty table from wrapping to 0xFFFFFFFF.
HRESULT32 HRLN_CONV_GetLanguageCount(uint32_t* a_punCount)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_punCount);
    *a_punCount = HRLN_CONV_g_unLanguages > 0 ? HRLN_CONV_g_unLanguages - 1 : 0;
    return CONV_OK;
}

// Reads and writes the same buffer. This works because each sequence shrinks to one byte, so the
// write position never passes the read position. As only the low 8 bits are kept, U+00E9 becomes
// 0xE9 and U+20AC becomes 0xAC. On malformed input the text ends after the last character
// converted, and the original is lost.
HRESULT32 HRLN_CONV_UTF8_To_Ascii(uint32_t /*a_unIgnored*/, char* a_strUtf8Text)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_strUtf8Text);
    const uint8_t* r = reinterpret_cast<const uint8_t*>(a_strUtf8Text);
    uint8_t* w = reinterpret_cast<uint8_t*>(a_strUtf8Text);
    // Smallest value of a sequence of 2 to 6 bytes: anything below is an overlong
    // form, which would let "C0 AF" pass checks for "/".
    static constexpr uint32_t s_aunShortest[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    while (*r != 0) {
        const uint8_t byLead = *r;
        if (byLead < 0x80) {
            *w++ = *r++;
            continue;
        }
        // 110xxxxx to 1111110x announce 2 to 6 bytes.
        uint32_t unBytes = 0;
        // Counts the set bits behind the top one; the top bit itself is added after the loop. The
        // lead 0xC3 has one such bit and so announces 2 bytes.
        for (uint8_t byMask = 0x40; (byLead & byMask) != 0 && unBytes < 6; byMask >>= 1) {
            ++unBytes;
        }
        ++unBytes;
        // Refuses a lone continuation byte (0x80 to 0xBF) and the leads 0xFE and 0xFF, which would
        // give 7 bytes and run past the end of s_aunShortest.
        if (byLead < 0xC0 || unBytes > 6 || (byLead & (0x80 >> unBytes)) != 0) {
            *w = 0;
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_CORE, "Error in UTF char decoding.\n");
            HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED, " Failed: Syntax Error in UTF String.\n");
        }
        // Drops the length marker and keeps the payload: for 0xC3 0xA9, 0xC3 & 0x1F is 3, and the
        // next byte makes it (3 << 6) | 0x29 = 0xE9.
        uint32_t unValue = byLead & (0x7F >> unBytes);
        for (uint32_t i = 1; i < unBytes; ++i) {
            // A text that ends inside a sequence fails here too, as its terminator is no
            // continuation byte; nothing behind the terminator is read.
            if ((r[i] & 0xC0) != 0x80) {
                *w = 0;
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_CORE, "Error in UTF char decoding (second chance).\n");
                HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED, " Failed: Syntax Error in UTF String.\n");
            }
            unValue = (unValue << 6) | (r[i] & 0x3F);
        }
        // Surrogates and values past U+10FFFF are no characters; a low byte of 0
        // would end the text early.
        if (unValue < s_aunShortest[unBytes] || (unValue >= 0xD800 && unValue <= 0xDFFF) || unValue > 0x10FFFF ||
            (unValue & 0xFF) == 0) {
            *w = 0;
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_CORE, "Error in UTF char decoding.\n");
            HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED, " Failed: Syntax Error in UTF String.\n");
        }
        *w++ = static_cast<uint8_t>(unValue);
        r += unBytes;
    }
    *w = 0;
    return CONV_OK;
}

// Treats each byte as the code point of the same number, so bytes below 0x80 stay single and the
// others take two. The buffer is sized for the worst case of two bytes per character and may
// therefore be larger than the text; the optional length excludes the terminator.
HRESULT32 HRLN_CONV_Ascii_To_UTF8(uint32_t /*a_unIgnored*/, const char* a_strAsciiText, char** a_ppstrUtf8, uint32_t* a_punLength)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_strAsciiText);
    HRLN_GUARD_PTR(MODULE_CORE, a_ppstrUtf8);
    *a_ppstrUtf8 = nullptr;
    const size_t unLength = std::strlen(a_strAsciiText);
    // Keeps twice the length plus the terminator below 0x7FFFFFFF, so the cast to 32 bits loses
    // nothing.
    if (unLength >= 0x7FFFFFFF / 2) {
        return HRLN_RESULT(ST_OUT_OF_RANGE, MODULE_CORE);
    }
    auto* pbyOut = static_cast<uint8_t*>(CONV_Mem()->New(static_cast<uint32_t>(2 * unLength + 1)));
    if (pbyOut == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "strOutBuffer");
    }
    uint32_t w = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(a_strAsciiText); *p != 0; ++p) {
        // Set again for every character, because the call receives its address and the write
        // position then moves on by the value it holds.
        uint32_t unSize = 2;
        HRLN_UTF8_FromCodepoint(*p, &unSize, pbyOut + w);
        w += unSize;
    }
    pbyOut[w] = 0;
    *a_ppstrUtf8 = reinterpret_cast<char*>(pbyOut);
    if (a_punLength != nullptr) {
        *a_punLength = w;
    }
    return CONV_OK;
}

// Measures first and converts second, so the buffer fits the text. The unit 0x20AC counts as 3
// bytes, 0x00E9 as 2 and 0x0041 as 1, which with the terminator makes 7.
HRESULT32 HRLN_CONV_Unicode_To_UTF8(const uint16_t* a_wstrText, char** a_ppstrUtf8, uint32_t* a_punLength)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_wstrText);
    HRLN_GUARD_PTR(MODULE_CORE, a_ppstrUtf8);
    *a_ppstrUtf8 = nullptr;
    // Begins at 1 for the terminator and is 64 bits wide, so the sum cannot wrap before the limit
    // is tested.
    uint64_t unNeeded = 1;
    for (const uint16_t* pw = a_wstrText; *pw != 0; ++pw) {
        unNeeded += *pw < 0x80 ? 1 : *pw < 0x800 ? 2 : 3;
    }
    if (unNeeded >= 0x7FFFFFFF) {
        return HRLN_RESULT(ST_OUT_OF_RANGE, MODULE_CORE);
    }
    auto* pbyOut = static_cast<uint8_t*>(CONV_Mem()->New(static_cast<uint32_t>(unNeeded)));
    if (pbyOut == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "lpTemp");
    }
    uint32_t w = 0;
    for (const uint16_t* pw = a_wstrText; *pw != 0; ++pw) {
        uint32_t unSize = 3;
        HRLN_UTF8_FromCodepoint(*pw, &unSize, pbyOut + w);
        w += unSize;
    }
    pbyOut[w] = 0;
    *a_ppstrUtf8 = reinterpret_cast<char*>(pbyOut);
    if (a_punLength != nullptr) {
        *a_punLength = w;
    }
    return CONV_OK;
}

// The decoder writes to a string of its own description, which is checked and only then copied
// over the caller's text. If decoding fails or yields a NUL character, the URL stays unchanged.
HRESULT32 HRLN_CONV_Decode_URL(char* a_strUrl)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_strUrl);
    if (HRLN_CONV_g_State.pUrlDecoder == nullptr) {
        return CONV_NO_SERVICE;
    }
    MSTR mstrDecoded = MSTR_EMPTY_VIEW();
    uint32_t bAllocated = 0;
    HRESULT32 result = HRLN_CONV_g_State.pEscaper->internal_Decode(a_strUrl, HRLN_CONV_g_State.pUrlDecoder, 0, &mstrDecoded, &bAllocated);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Decoding string failed\n");
        return HRLN_RETAG(result, MODULE_CORE);
    }
    if (mstrDecoded.strContent == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CONV_NO_SERVICE, "strTemp was HRLN_NULL Decode produced NULL string\n");
    }
    uint32_t unDecodedLen = mstrDecoded.unLength;
    const uint32_t unUrlLen = static_cast<uint32_t>(std::strlen(a_strUrl));
    result = CONV_OK;
    // A decoded "%00" would end the path early for every later reader of the text, so the whole
    // URL is refused.
    if (std::memchr(mstrDecoded.strContent, '\0', unDecodedLen) != nullptr) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, CONV_MALFORMED,
                     "HRLN_strlen(strTemp) != unDecodedLen was TRUE:\n    NULL character decoded in URL\n");
        result = CONV_MALFORMED;
    } else {
        // The length of the encoded text is the only room known to exist in the caller's buffer,
        // so a longer result has to be cut.
        if (unDecodedLen > unUrlLen) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_CORE, "Decoded URL longer than encoded one. Truncating decoded string.\n");
            unDecodedLen = unUrlLen > 0 ? unUrlLen - 1 : 0;
            result = HRLN_RESULT(ST_TRUNCATED, MODULE_CORE);
        }
        // Tolerates overlap, in case the decoder describes a part of the input instead of a new
        // buffer.
        std::memmove(a_strUrl, mstrDecoded.strContent, unDecodedLen);
        a_strUrl[unDecodedLen] = '\0';
        // Done after decoding, so that an encoded "%5C" becomes "/" just like a plain backslash.
        HRLN_CONV_MapCharInString(a_strUrl, '\\', '/');
    }
    // The flag tells whether the result has to be given back; it is checked on the refused path as
    // well.
    if (bAllocated) {
        HRLN_CONV_g_State.pEscaper->FreeBuffer(&mstrDecoded.strContent);
    }
    return result;
}

// Builds the encoded path in a second buffer and copies it back only when every segment has
// succeeded, so an error leaves the URL as it was. The buffer size counts from the start of the
// URL and must include the growth by encoding and the terminator.
HRESULT32 HRLN_CONV_Encode_URL(char* a_strUrl, uint32_t a_unBufferSize)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_strUrl);
    if (HRLN_CONV_g_State.pUrlEncoder == nullptr) {
        return CONV_NO_SERVICE;
    }
    char* strPart = a_strUrl;
    if (std::strncmp(a_strUrl, "http", 4) == 0) {
        // scheme://host/ stays as it is
        for (uint32_t unSlashes = 0; unSlashes < 3; ++unSlashes) {
            strPart = std::strchr(strPart, '/');
            if (strPart == nullptr) {
                return CONV_OK;
            }
            ++strPart;
        }
    }
    if (*strPart == '\0') {
        return CONV_OK;
    }
    const uint32_t unOffset = static_cast<uint32_t>(strPart - a_strUrl);
    // With no room behind the offset nothing is allocated, and the size test refuses the first
    // segment before strOut is used.
    const uint32_t unRoom = a_unBufferSize > unOffset ? a_unBufferSize - unOffset : 0;
    char* strOut = unRoom > 0 ? static_cast<char*>(CONV_Mem()->New(unRoom)) : nullptr;
    if (unRoom > 0 && strOut == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "strOut");
    }
    // Segment by segment: the "/" between them stays as it is.
    HRESULT32 result = CONV_OK;
    uint32_t unOut = 0;
    for (const char* p = strPart; p != nullptr && !HRLN_IS_ERROR(result);) {
        const char* pSlash = std::strchr(p, '/');
        const uint32_t unSegment = static_cast<uint32_t>(pSlash != nullptr ? pSlash - p : std::strlen(p));
        const MSTR mstrSegment = MSTR_View(p, unSegment);
        MSTR mstrEncoded = MSTR_EMPTY_VIEW();
        uint32_t bAllocated = 0;
        result = HRLN_CONV_g_State.pEscaper->EncodeEx(&mstrSegment, HRLN_CONV_g_State.pUrlEncoder, 0, &mstrEncoded, &bAllocated);
        if (HRLN_IS_ERROR(result)) {
            result = HRLN_RETAG(result, MODULE_CORE);
        } else if (uint64_t{unOut} + mstrEncoded.unLength + (pSlash != nullptr ? 1 : 0) >= unRoom) {
            // The test uses ">=", so one byte always remains for the terminator: with room for 8,
            // at most 7 characters fit.
            HRLN_BAILOUT(HRLN_LVL_WARNING, CONV_BAD_PARAM, "Stringbuffer to small.\n");
            result = CONV_BAD_PARAM;
        } else {
            std::memcpy(strOut + unOut, mstrEncoded.strContent, mstrEncoded.unLength);
            unOut += mstrEncoded.unLength;
            if (pSlash != nullptr) {
                strOut[unOut++] = '/';
            }
            result = CONV_OK;
        }
        if (bAllocated) {
            HRLN_CONV_g_State.pEscaper->FreeBuffer(&mstrEncoded.strContent);
        }
        // A "/" at the end leads to one more, empty segment; without a "/" the null pointer ends
        // the loop.
        p = pSlash != nullptr ? pSlash + 1 : nullptr;
    }
    if (!HRLN_IS_ERROR(result)) {
        std::memcpy(strPart, strOut, unOut);
        strPart[unOut] = '\0';
    }
    if (strOut != nullptr) {
        CONV_Mem()->Free(strOut);
    }
    return result;
}

// Copies plain text in runs and breaks a run only at something to decode. In "a&lt;b" the run "a"
// is written, then "<", and the next run starts at index 5. A "%" or "&" that introduces nothing
// known stays in the text. Output written before an error remains in the stream.
HRESULT32 HRLN_CONV_DecodeString(const char* a_strText, uint32_t a_unLength, STRM* a_pStream)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_strText);
    if (*a_strText == '\0' || a_unLength == 0) {
        return CONV_OK;
    }
    HRLN_GUARD_PTR(MODULE_CORE, a_pStream);
    const uint32_t n = static_cast<uint32_t>(strnlen(a_strText, a_unLength));
    uint32_t unRun = 0;  // start of the characters not written yet
    uint32_t i = 0;
    HRESULT32 result = CONV_OK;
    while (i < n && !HRLN_IS_ERROR(result)) {
        const char ch = a_strText[i];
        if (ch != '%' && ch != '&') {
            ++i;
            continue;
        }
        const CONV_ENTITY* pEntity = nullptr;
        for (const CONV_ENTITY& entity : s_aEntities) {
            const uint32_t unNameLen = static_cast<uint32_t>(std::strlen(entity.strName));
            if (i + 1 + unNameLen <= n && std::memcmp(a_strText + i + 1, entity.strName, unNameLen) == 0) {
                pEntity = &entity;
                break;
            }
        }
        if (pEntity != nullptr) {
            const uint32_t unEnd = i + 1 + static_cast<uint32_t>(std::strlen(pEntity->strName));
            // A known name without its ";" is an error and not plain text, so "&ampx" fails while
            // "&x" passes through.
            if (unEnd >= n || a_strText[unEnd] != ';') {
                HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED, "Missing ';'.\n");
            }
            result = CONV_WriteStream(a_pStream, a_strText + unRun, i - unRun);
            if (!HRLN_IS_ERROR(result)) {
                result = CONV_WriteStream(a_pStream, pEntity->strReplacement, static_cast<uint32_t>(std::strlen(pEntity->strReplacement)));
            }
            i = unRun = unEnd + 1;
        } else if (ch == '%' && i + 2 < n && HRLN_IsHexDigit(a_strText[i + 1]) && HRLN_IsHexDigit(a_strText[i + 2])) {
            // Both digits must lie within the limit; "%3C" gives (3 << 4) | 12 = 0x3C, the
            // character "<".
            const char byValue = static_cast<char>((HRLN_CONV_GetNibble(a_strText[i + 1]) << 4) | HRLN_CONV_GetNibble(a_strText[i + 2]));
            result = CONV_WriteStream(a_pStream, a_strText + unRun, i - unRun);
            if (!HRLN_IS_ERROR(result)) {
                result = CONV_WriteStream(a_pStream, &byValue, 1);
            }
            i = unRun = i + 3;
        } else {
            ++i;
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        // Writes what follows the last decoded part, or the whole text if nothing was decoded.
        result = CONV_WriteStream(a_pStream, a_strText + unRun, n - unRun);
    }
    return result;
}

HRESULT32 HRLN_CONV_MapCharInString(char* a_strText, char a_chFind, char a_chReplace)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_strText);
    for (char* p = a_strText; *p != '\0'; ++p) {
        if (*p == a_chFind) {
            *p = a_chReplace;
        }
    }
    return CONV_OK;
}

// Adds the digits from the last to the first: "1F" gives 15 + 1 * 16 = 31. A null pointer gives 0,
// and a character that is no digit counts as 0 but still takes up its place.
uint32_t HRLN_CONV_HexToULong(const char* a_strHex, uint32_t a_unLength)
{
    uint32_t unValue = 0;
    uint32_t unWeight = 1;
    // After eight digits the weight has been shifted out to 0, so of a longer text only the last
    // eight digits count.
    for (uint32_t i = a_unLength; a_strHex != nullptr && i > 0; --i, unWeight <<= 4) {
        const char ch = a_strHex[i - 1];
        // Lower-case letters are no digits of this operation.
        const uint32_t unDigit = HRLN_IsHexDigit(ch) && !(ch >= 'a' && ch <= 'f') ? HRLN_HexDigitValue(ch) : 0;
        unValue += unDigit * unWeight;
    }
    return unValue;
}

// Keeps a stack of awaited closers and reports the position at which it becomes empty. For
// "a(b)c)" and ")" sought, the "(" adds a second ")", index 3 removes it and index 5 is the
// answer. If the text ends first, the result is ST_NOT_FOUND and the output stays null.
HRESULT32 HRLN_CONV_FindCorresponding(const char* a_strInput, uint32_t a_unLength, const char* a_pchSought, uintptr_t /*a_unUnused*/,
                                      const char** a_pstrWhereFound)
{
    HRLN_CONV_GUARD_RUNNING();
    if (a_pstrWhereFound != nullptr) {
        *a_pstrWhereFound = nullptr;
    }
    HRLN_GUARD_PTR(MODULE_CORE, a_strInput);
    HRLN_GUARD_PTR(MODULE_CORE, a_pstrWhereFound);
    HRLN_GUARD_PTR(MODULE_CORE, a_pchSought);
    static constexpr char s_strOpeners[] = "(\"'[{<";
    static constexpr char s_strClosers[] = ")\"']}>";
    const uint32_t n = a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strInput)) : a_unLength;
    // The closers still awaited, innermost last; the bottom one is the character
    // sought. The list grows with the nesting, not with the length of the text.
    char achAwaited[64];
    char* strAwaited = achAwaited;
    uint32_t unCapacity = sizeof(achAwaited);
    uint32_t unDepth = 0;
    strAwaited[unDepth++] = *a_pchSought;
    HRESULT32 result = CONV_NOT_FOUND;
    for (uint32_t i = 0; i < n; ++i) {
        const char ch = a_strInput[i];
        if (ch == '\\') {
            ++i;
            continue;
        }
        // Tested before the openers because a quote is its own closer; otherwise the second quote
        // would open a new level instead of ending the first.
        if (ch == strAwaited[unDepth - 1]) {
            if (--unDepth == 0) {
                *a_pstrWhereFound = a_strInput + i;
                result = CONV_OK;
                break;
            }
            continue;
        }
        // strchr also finds the terminator of its string, so a NUL inside the given length would
        // count as an opener without this test.
        const char* pOpener = ch != '\0' ? std::strchr(s_strOpeners, ch) : nullptr;
        if (pOpener == nullptr) {
            continue;
        }
        // Doubles the list, 64 to 128 and so on; only a list from the Mem service is freed, never
        // the first one on the stack.
        if (unDepth == unCapacity) {
            char* strMore = unCapacity < 0x40000000u ? static_cast<char*>(CONV_Mem()->New(2 * unCapacity)) : nullptr;
            if (strMore == nullptr) {
                HRLN_MEMORY_ERROR(MODULE_CORE, "strAwaited");
                result = HRLN_RESULT(ST_NO_MEMORY, MODULE_CORE);
                break;
            }
            std::memcpy(strMore, strAwaited, unDepth);
            if (strAwaited != achAwaited) {
                CONV_Mem()->Free(strAwaited);
            }
            strAwaited = strMore;
            unCapacity *= 2;
        }
        // The two strings run in parallel: "[" is at index 3 of the openers and "]" at index 3 of
        // the closers.
        strAwaited[unDepth++] = s_strClosers[pOpener - s_strOpeners];
    }
    if (strAwaited != achAwaited) {
        CONV_Mem()->Free(strAwaited);
    }
    return result;
}
