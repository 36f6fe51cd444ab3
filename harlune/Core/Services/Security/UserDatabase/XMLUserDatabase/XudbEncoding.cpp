// Password text between ISO-8859-1, UTF-8 and UTF-16LE: code point by code
// point, refusing whatever the published encodings do not allow.
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"
#include "harlune/Packages/Base64/Utf8.h"

namespace {

constexpr uint32_t XUDB_HIGH_SURROGATE = 0xD800;
constexpr uint32_t XUDB_LOW_SURROGATE = 0xDC00;
constexpr uint32_t XUDB_SURROGATE_END = 0xE000;

bool XUDB_IsKnownEncoding(uint32_t a_unEncoding)
{
    return a_unEncoding == HRLN_ENCODING_ISO_8859_1 || a_unEncoding == HRLN_ENCODING_UTF8 || a_unEncoding == HRLN_ENCODING_UTF16LE;
}

// One code point from the source; advances the position.
HRESULT32 XUDB_DecodeOne(const uint8_t* a_pSrc, uint32_t a_unSrcLen, uint32_t a_unEncoding, uint32_t* a_punPos, uint32_t* a_punCodepoint)
{
    const uint8_t* p = a_pSrc + *a_punPos;
    const uint32_t unLeft = a_unSrcLen - *a_punPos;
    if (a_unEncoding == HRLN_ENCODING_ISO_8859_1) {
        *a_punCodepoint = *p;
        ++*a_punPos;
        return XUDB_OK;
    }
    if (a_unEncoding == HRLN_ENCODING_UTF8) {
        const char* pText = reinterpret_cast<const char*>(p);
        if (HRLN_IS_ERROR(HRLN_UTF8_ToCodepoint(&pText, unLeft, a_punCodepoint))) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_convertEncoding", XUDB_MALFORMED, "invalid UTF8 sequence\n");
        }
        *a_punPos += static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(pText) - p);
        return XUDB_OK;
    }
    if (unLeft < 2) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_convertEncoding", XUDB_MALFORMED, "invalid UTF16-input: less than 2 bytes left in a_strSrc\n");
    }
    const uint32_t unUnit = p[0] | (uint32_t{p[1]} << 8);
    if (unUnit >= XUDB_LOW_SURROGATE && unUnit < XUDB_SURROGATE_END) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_convertEncoding", XUDB_MALFORMED,
                     "invalid UTF16-input: low surrogate without preceeding high surrogate\n");
    }
    if (unUnit < XUDB_HIGH_SURROGATE || unUnit >= XUDB_SURROGATE_END) {
        *a_punCodepoint = unUnit;
        *a_punPos += 2;
        return XUDB_OK;
    }
    if (unLeft < 4) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_convertEncoding", XUDB_MALFORMED,
                     "invalid UTF16-input: less than 2 bytes left in a_strSrc (high surrogate)\n");
    }
    const uint32_t unLow = p[2] | (uint32_t{p[3]} << 8);
    if (unLow < XUDB_LOW_SURROGATE || unLow >= XUDB_SURROGATE_END) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_convertEncoding", XUDB_MALFORMED, "invalid UTF16-input: expected low surrogate missing\n");
    }
    *a_punCodepoint = 0x10000 + ((unUnit - XUDB_HIGH_SURROGATE) << 10) + (unLow - XUDB_LOW_SURROGATE);
    *a_punPos += 4;
    return XUDB_OK;
}

// The bytes of one code point in the destination encoding; their count in *a_punBytes.
HRESULT32 XUDB_EncodeOne(uint32_t a_unCodepoint, uint32_t a_unEncoding, uint8_t (&a_abyOut)[4], uint32_t* a_punBytes)
{
    if (a_unEncoding == HRLN_ENCODING_ISO_8859_1) {
        if (a_unCodepoint > 0xFF) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_convertEncoding", XUDB_MALFORMED, "invalid ISO-8859-1 character\n");
        }
        a_abyOut[0] = static_cast<uint8_t>(a_unCodepoint);
        *a_punBytes = 1;
        return XUDB_OK;
    }
    if (a_unEncoding == HRLN_ENCODING_UTF8) {
        *a_punBytes = sizeof(a_abyOut);
        return HRLN_RETAG(HRLN_UTF8_FromCodepoint(a_unCodepoint, a_punBytes, a_abyOut), MODULE_USERDB);
    }
    if (a_unCodepoint >= XUDB_HIGH_SURROGATE && a_unCodepoint < XUDB_SURROGATE_END) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_convertEncoding", XUDB_MALFORMED, "invalid surrogate\n");
    }
    if (a_unCodepoint < 0x10000) {
        a_abyOut[0] = static_cast<uint8_t>(a_unCodepoint);
        a_abyOut[1] = static_cast<uint8_t>(a_unCodepoint >> 8);
        *a_punBytes = 2;
        return XUDB_OK;
    }
    const uint32_t unHigh = XUDB_HIGH_SURROGATE + ((a_unCodepoint - 0x10000) >> 10);
    const uint32_t unLow = XUDB_LOW_SURROGATE + ((a_unCodepoint - 0x10000) & 0x3FF);
    a_abyOut[0] = static_cast<uint8_t>(unHigh);
    a_abyOut[1] = static_cast<uint8_t>(unHigh >> 8);
    a_abyOut[2] = static_cast<uint8_t>(unLow);
    a_abyOut[3] = static_cast<uint8_t>(unLow >> 8);
    *a_punBytes = 4;
    return XUDB_OK;
}

}  // namespace

HRESULT32 HRLN_convertEncoding(char* a_strDest, uint32_t* a_punDestLen, uint32_t a_unDestEncoding, const char* a_strSrc,
                               uint32_t a_unSrcLen, uint32_t a_unSrcEncoding)
{
    XUDB_GUARD_PTR(a_strDest);
    XUDB_GUARD_PTR(a_punDestLen);
    XUDB_GUARD_PTR(a_strSrc);
    const uint32_t unMaxLen = *a_punDestLen;
    *a_punDestLen = 0;
    if (!XUDB_IsKnownEncoding(a_unSrcEncoding)) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NULL_PARAM, "Unknown a_strSrc encoding: %u\n", static_cast<unsigned>(a_unSrcEncoding));
    }
    if (!XUDB_IsKnownEncoding(a_unDestEncoding)) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NULL_PARAM, "Unknown a_strDest encoding: %u\n", static_cast<unsigned>(a_unDestEncoding));
    }
    const auto* pbySrc = reinterpret_cast<const uint8_t*>(a_strSrc);
    auto* pbyDest = reinterpret_cast<uint8_t*>(a_strDest);
    uint32_t unDestLen = 0;
    for (uint32_t unPos = 0; unPos < a_unSrcLen;) {
        uint32_t unCodepoint = 0;
        HRESULT32 result = XUDB_DecodeOne(pbySrc, a_unSrcLen, a_unSrcEncoding, &unPos, &unCodepoint);
        uint8_t abyOut[4] = {};
        uint32_t unBytes = 0;
        if (!HRLN_IS_ERROR(result)) {
            result = XUDB_EncodeOne(unCodepoint, a_unDestEncoding, abyOut, &unBytes);
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        if (unDestLen + unBytes + 1 >= unMaxLen) {
            HRLN_FAIL(HRLN_LVL_INFO, XUDB_TOO_SMALL, "destLen+1 >= unMaxLen was TRUE:\n    Buffer too small\n");
        }
        for (uint32_t i = 0; i < unBytes; ++i) {
            pbyDest[unDestLen++] = abyOut[i];
        }
    }
    if (unDestLen < unMaxLen) {
        pbyDest[unDestLen] = 0;
    }
    if (a_unDestEncoding == HRLN_ENCODING_UTF16LE && unDestLen + 1 < unMaxLen) {
        pbyDest[unDestLen + 1] = 0;
    }
    *a_punDestLen = unDestLen;
    return XUDB_OK;
}
