/*
 * Converts between UTF-8 and code points or 16-bit units. The string functions are loops over the
 * single-character ones: decoding moves a read pointer that the decoder advances, encoding passes
 * the space left in and gets the bytes used back. Both keep one unit free for the terminator. The
 * checking of UTF-8 sequences is left to the HRLNP decoders.
 */
#include "harlune/Packages/Base64/Utf8.h"

#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {
constexpr HRESULT32 UTF8_OK = HRLN_RESULT(ST_OK, MODULE_CORE);
constexpr HRESULT32 UTF8_BAD = HRLN_RESULT(ST_NULL_PARAM, MODULE_CORE);
}  // namespace

HRESULT32 HRLN_UTF8_FromCodepoint(uint32_t a_unCodepoint, uint32_t* a_punBufferSize, uint8_t* a_pbyBuffer)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_punBufferSize);
    HRLN_GUARD_PTR(MODULE_CORE, a_pbyBuffer);
    // The limits are the largest values that fit 7, 11 and 16 bits, and the end of the Unicode
    // range at 0x10FFFF; 0 marks a value beyond it.
    const uint32_t unBytes = a_unCodepoint < 0x80       ? 1
                             : a_unCodepoint < 0x800    ? 2
                             : a_unCodepoint < 0x10000  ? 3
                             : a_unCodepoint < 0x110000 ? 4
                                                        : 0;
    if (unBytes == 0) {
        HRLN_FAIL(HRLN_LVL_INFO, UTF8_BAD, "unBytes == 0 was TRUE:\n    Invalid codepoint\n");
    }
    if (*a_punBufferSize < unBytes) {
        const HRESULT32 result = HRLN_RESULT(ST_TOO_SMALL, MODULE_CORE);
        HRLN_FAIL(HRLN_LVL_INFO, result, "*a_punBufferSize < unBytes was TRUE:\n    Given buffer cannot take encoded value\n");
    }
    // Indexed by sequence length. Entry 1 is zero, so an ASCII character goes out unchanged; entry
    // 0 is not reached.
    static constexpr uint8_t s_abyLead[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    uint32_t unValue = a_unCodepoint;
    // Filled from the last byte backwards, six bits at a time, and what remains goes into the lead
    // byte. 0x20AC gives AC, then 82, then E0 | 2, so the buffer holds E2 82 AC. No terminator is
    // written.
    for (uint32_t i = unBytes - 1; i > 0; --i) {
        a_pbyBuffer[i] = static_cast<uint8_t>(0x80 | (unValue & 0x3F));
        unValue >>= 6;
    }
    a_pbyBuffer[0] = static_cast<uint8_t>(s_abyLead[unBytes] | unValue);
    *a_punBufferSize = unBytes;
    return UTF8_OK;
}

namespace {

// One sequence through the port's decoder (full range or 16-bit), its result
// under the codec's module id.
template <class UNIT>
HRESULT32 UTF8_DecodeOne(const char** a_ppstrUtf8Text, size_t a_unLength, UNIT* a_pUnit,
                         HRESULT32 (*a_pfnDecode)(const char**, size_t, UNIT*))
{
    *a_pUnit = 0;
    HRLN_GUARD_PTR(MODULE_CORE, a_ppstrUtf8Text);
    const char* pstrUtf8Text = *a_ppstrUtf8Text;
    HRLN_GUARD_PTR(MODULE_CORE, pstrUtf8Text);
    HRLN_GUARD_SCALAR(MODULE_CORE, a_unLength);
    return HRLN_RETAG(a_pfnDecode(a_ppstrUtf8Text, a_unLength, a_pUnit), MODULE_CORE);
}

}  // namespace

HRESULT32 HRLN_UTF8_ToCodepoint(const char** a_ppstrUtf8Text, size_t a_unLength, uint32_t* a_punCP)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_punCP);
    // The type of the output pointer selects UNIT and must match the decoder. The null check has
    // to come first, because UTF8_DecodeOne writes a zero through the pointer at once.
    return UTF8_DecodeOne(a_ppstrUtf8Text, a_unLength, a_punCP, HRLNP_DecodeUTF8Char);
}

HRESULT32 HRLN_UTF8_ToWidechar(const char** a_ppstrUtf8Text, size_t a_unLength, uint16_t* a_pwChar)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pwChar);
    return UTF8_DecodeOne(a_ppstrUtf8Text, a_unLength, a_pwChar, HRLNP_MapUTF8Char);
}

int32_t HRLN_UTF8_ToWidecharString(HRLN_STRARG a_strUtf8Text, uint32_t a_unCharacters, uint16_t* a_pwBuffer)
{
    HRLN_GUARD_PTR_RET(MODULE_CORE, a_pwBuffer, -1);
    const char* p = MSTR_Raw(a_strUtf8Text);
    const char* const pEnd = p + MSTR_Len(a_strUtf8Text);
    uint32_t unWritten = 0;
    while (p != nullptr && p < pEnd) {
        // The count is tested before the write, so the last index used is a_unCharacters, for the
        // terminator. With room for 2, "abc" stores two units, then fails and empties the buffer.
        if (unWritten == a_unCharacters ||
            HRLN_IS_ERROR(HRLN_UTF8_ToWidechar(&p, static_cast<size_t>(pEnd - p), &a_pwBuffer[unWritten]))) {
            a_pwBuffer[0] = 0;
            return -1;
        }
        ++unWritten;
    }
    a_pwBuffer[unWritten] = 0;
    return 0;
}

HRESULT32 HRLN_UTF8_FromWidecharString(const uint16_t* a_wstrUnicodeText, uint32_t a_unBufferSize, char* a_strUTF8CodeText)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_wstrUnicodeText);
    HRLN_GUARD_PTR(MODULE_CORE, a_strUTF8CodeText);
    HRLN_GUARD_SCALAR(MODULE_CORE, a_unBufferSize);
    uint8_t* pbyOut = reinterpret_cast<uint8_t*>(a_strUTF8CodeText);
    uint32_t unUsed = 0;
    pbyOut[0] = 0;
    for (const uint16_t* pw = a_wstrUnicodeText; *pw != 0; ++pw) {
        // One byte is held back for the terminator. The variable is the free space going in and
        // the sequence length coming out.
        uint32_t unSpace = a_unBufferSize - 1 - unUsed;
        if (unSpace == 0) {
            return HRLN_RESULT(ST_TRUNCATED, MODULE_CORE);
        }
        // A surrogate pair is not joined: D83D DE00 becomes two sequences of three bytes. If this
        // fails, the text written so far stays terminated.
        const HRESULT32 result = HRLN_UTF8_FromCodepoint(*pw, &unSpace, pbyOut + unUsed);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        unUsed += unSpace;
        pbyOut[unUsed] = 0;
    }
    return UTF8_OK;
}
