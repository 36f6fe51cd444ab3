// Forming field values: texts, numbers, hexadecimal byte layouts, arrays and
// joined lists as object-model values; certificate times as the Timer's
// times; digests.
#include <cstdio>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Frees the texts and then the array that held them. The pointer array must go last because the
// loop still reads it.
void HRLN_CERT_FreeTexts(char** a_apstrTexts, uint32_t a_unCount)
{
    if (a_apstrTexts == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < a_unCount; ++i) {
        HRLN_CERT_Mem()->Free(a_apstrTexts[i]);
    }
    HRLN_CERT_Mem()->Free(a_apstrTexts);
}

}  // namespace

// Takes over a_pstrText whatever the outcome: on success the value holds it, on failure it is
// freed here. The caller must not free or use it afterwards, and it must come from the service's
// own memory interface, since that is what frees it.
HRESULT32 HRLN_CERT_SetOwnedText(HRLN_OMU_VALUE* a_pValue, char* a_pstrText, uint32_t a_unLength)
{
    const HRESULT32 result = HRLN_CERTS_g_pOMUtils->InitValue(a_pValue, a_pstrText, a_unLength, HRLN_VT_LPSTR, 0, 1);
    if (HRLN_IS_ERROR(result)) {
        HRLN_CERT_Mem()->Free(a_pstrText);
    }
    return HRLN_RETAG(result, MODULE_CERT);
}

// The caller keeps its text. The last two arguments are 1, 0 here and 0, 1 in SetOwnedText, which
// hands its buffer over. A null text becomes an empty one, and its length is then forced to 0
// whatever was passed.
HRESULT32 HRLN_CERT_SetCopiedText(HRLN_OMU_VALUE* a_pValue, const char* a_pstrText, uint32_t a_unLength)
{
    const char* strText = a_pstrText != nullptr ? a_pstrText : "";
    return HRLN_RETAG(HRLN_CERTS_g_pOMUtils->InitValue(a_pValue, strText, a_pstrText != nullptr ? a_unLength : 0, HRLN_VT_LPSTR, 1, 0),
                      MODULE_CERT);
}

HRESULT32 HRLN_CERT_SetNumber(HRLN_OMU_VALUE* a_pValue, size_t a_unNumber)
{
    // The number is passed by the address of the parameter, which is gone after the return. It
    // therefore needs the arguments 1, 0 as in SetCopiedText; handing the address over would leave
    // the value pointing at a dead variable.
    return HRLN_RETAG(HRLN_CERTS_g_pOMUtils->InitValue(a_pValue, &a_unNumber, sizeof(a_unNumber), HRLN_VT_SIZET, 1, 0),
                      MODULE_CERT);
}

// Forms bytes either as a binary string (native form) or as lower-case hexadecimal text. The
// native bit is tested first and wins over the list bit.
HRESULT32 HRLN_CERT_ByteArray2Hex(const uint8_t* a_pbyData, uint32_t a_unLength, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    static const uint8_t s_byEmpty = 0;
    // Replaces null with a valid address, so that empty data passes through both forms. It stands
    // for no bytes at all: null data needs length 0.
    const uint8_t* pbyData = a_pbyData != nullptr ? a_pbyData : &s_byEmpty;
    if ((a_unForm & HRLN_CERT_FORM_NATIVE) != 0) {
        MSTR* pmstrBytes = nullptr;
        if (HRLN_IS_ERROR(HRLN_CERT_String()->CreateFromBuffer(reinterpret_cast<const char*>(pbyData), a_unLength, &pmstrBytes))) {
            HRLN_FAIL_MEMORY(MODULE_CERT, "pmstrBytes");
        }
        // The value receives the string object itself, so the size given is that of the pointer,
        // not the number of bytes. The object is freed here only if the value did not accept it.
        const HRESULT32 result =
            HRLN_CERTS_g_pOMUtils->InitValue(a_pValue, pmstrBytes, sizeof(pmstrBytes), HRLN_VT_BINARY_STRING, 0, 1);
        if (HRLN_IS_ERROR(result)) {
            HRLN_CERT_String()->Free(&pmstrBytes);
        }
        return HRLN_RETAG(result, MODULE_CERT);
    }
    // Two digits and a separator (a blank, and a line feed after every 16th byte) per byte.
    auto* pstrValue = static_cast<char*>(HRLN_CERT_Mem()->New(4 * a_unLength + 1));
    if (pstrValue == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pstrValue");
    }
    static constexpr char s_achDigits[] = "0123456789abcdef";
    // The list form keeps the digits on one line; the text form breaks them after 16 bytes.
    const bool bLineFeeds = (a_unForm & HRLN_CERT_FORM_LIST) == 0;
    uint32_t unPos = 0;
    for (uint32_t i = 0; i < a_unLength; ++i) {
        // Separators go in front of each byte but the first, so the text does not end in one. At a
        // break the line feed comes before the blank, so a following line starts with a blank. 17
        // bytes in the text form give 34 digits, 16 blanks and 1 line feed, 51 characters in a
        // buffer of 69.
        if (i > 0) {
            if (bLineFeeds && i % 16 == 0) {
                pstrValue[unPos++] = '\n';
            }
            pstrValue[unPos++] = ' ';
        }
        // High half first: the byte 0xA5 becomes "a5".
        pstrValue[unPos++] = s_achDigits[pbyData[i] >> 4];
        pstrValue[unPos++] = s_achDigits[pbyData[i] & 0x0F];
    }
    pstrValue[unPos] = '\0';
    return HRLN_CERT_SetOwnedText(a_pValue, pstrValue, unPos);
}

// Takes over the texts and their array. On success nothing is freed here, as the value now holds
// the array; on each failure path both are freed, so the caller must not touch them after the
// call.
HRESULT32 HRLN_CERT_TextsToArray(char** a_apstrTexts, uint32_t a_unCount, HRLN_OMU_VALUE* a_pValue)
{
    const HRLN_OMUTILS_IF* pOMU = HRLN_CERTS_g_pOMUtils;
    auto* pArray = static_cast<HRLN_OMU_ARRAY*>(HRLN_CERT_Mem()->NewZeroed(sizeof(HRLN_OMU_ARRAY)));
    if (pArray == nullptr) {
        HRLN_CERT_FreeTexts(a_apstrTexts, a_unCount);
        HRLN_FAIL_MEMORY(MODULE_CERT, "pArray");
    }
    // The two numbers are the lowest and highest index, not a start and a count: three texts give
    // 0 and 2.
    HRESULT32 result = pOMU->InitArray(pArray, a_apstrTexts, 0, a_unCount - 1, sizeof(char*), HRLN_VT_LPSTR);
    if (!HRLN_IS_ERROR(result)) {
        result = pOMU->InitValue(a_pValue, pArray, sizeof(HRLN_OMU_ARRAY), HRLN_VT_ARRAY, 0, 1);
    }
    // Serves a failure of either step, which is why the array and the texts are released together
    // here and not after each call.
    if (HRLN_IS_ERROR(result)) {
        HRLN_CERT_FreeTexts(a_apstrTexts, a_unCount);
        HRLN_CERT_Mem()->Free(pArray);
    }
    return HRLN_RETAG(result, MODULE_CERT);
}

// Gives several texts as an array in the list form, otherwise as one text joined by ", ". The
// input texts are taken over in both forms, so callers need no clean-up of their own.
HRESULT32 HRLN_CERT_SetMultiValueString(char** a_apstrTexts, uint32_t a_unCount, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    if ((a_unForm & HRLN_CERT_FORM_LIST) != 0) {
        return HRLN_CERT_TextsToArray(a_apstrTexts, a_unCount, a_pValue);
    }
    constexpr char SEPARATOR[] = ", ";
    uint32_t unLength = 0;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        // sizeof counts the terminator, hence the minus 1: the separator adds 2 characters before
        // each text but the first. "ab" and "c" need 2 + 1 + 2 = 5, plus one for the terminator,
        // and become "ab, c". No texts at all give an empty text.
        unLength += HRLN_strlen(a_apstrTexts[i]) + (i > 0 ? sizeof(SEPARATOR) - 1 : 0);
    }
    auto* pstrJoined = static_cast<char*>(HRLN_CERT_Mem()->New(unLength + 1));
    if (pstrJoined == nullptr) {
        HRLN_CERT_FreeTexts(a_apstrTexts, a_unCount);
        HRLN_FAIL_MEMORY(MODULE_CERT, "pstrValue");
    }
    uint32_t unPos = 0;
    // This loop must add up the same lengths as the one above, since the buffer has no spare room.
    for (uint32_t i = 0; i < a_unCount; ++i) {
        if (i > 0) {
            std::memcpy(pstrJoined + unPos, SEPARATOR, sizeof(SEPARATOR) - 1);
            unPos += sizeof(SEPARATOR) - 1;
        }
        const uint32_t unText = HRLN_strlen(a_apstrTexts[i]);
        std::memcpy(pstrJoined + unPos, a_apstrTexts[i], unText);
        unPos += unText;
    }
    pstrJoined[unPos] = '\0';
    // The texts may go only now that they have been copied into the joined buffer.
    HRLN_CERT_FreeTexts(a_apstrTexts, a_unCount);
    return HRLN_CERT_SetOwnedText(a_pValue, pstrJoined, unPos);
}

// ---- times ----------------------------------------------------------------------------

namespace {

// Reads a_unDigits decimal digits at the cursor.
bool HRLN_CERT_ReadDigits(const uint8_t*& a_rpby, const uint8_t* a_pbyEnd, uint32_t a_unDigits, int32_t* a_pnValue)
{
    // The cursor moves on with each digit read, so consecutive calls read consecutive fields:
    // "2402" read as two and two gives 24, then 2. On a missing digit the output is left alone,
    // but the cursor may already have moved.
    int32_t nValue = 0;
    for (uint32_t i = 0; i < a_unDigits; ++i) {
        if (a_rpby >= a_pbyEnd || !HRLN_IsDigit(static_cast<char>(*a_rpby))) {
            return false;
        }
        nValue = nValue * 10 + (*a_rpby++ - '0');
    }
    *a_pnValue = nValue;
    return true;
}

}  // namespace

// Parses the two ASN.1 time forms field by field, then lets the Timer judge the ranges. bOk
// carries the state: once it is false the later reads are skipped. The output is written only at
// the end, so a failure leaves the caller's time as it was.
HRESULT32 HRLN_CERT_ASN1Time2SysTime(const ASN1_TIME* a_pASN1time, HRLN_TIME* a_pOutTime)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pASN1time);
    HRLN_GUARD_PTR(MODULE_CERT, a_pOutTime);
    HRLN_ASN1_STRING_INFO tASN1{};
    HRLN_CERTS_g_pCryptLib->ASN1_STRING_get(a_pASN1time, &tASN1);
    HRLN_GUARD_PTR(MODULE_CERT, tASN1.pbyData);
    const uint8_t* pby = tASN1.pbyData;
    const uint8_t* pbyEnd = pby + tASN1.nLength;
    int32_t nYear = 0;
    bool bOk = false;
    if (tASN1.nType == V_ASN1_UTCTIME) {
        bOk = HRLN_CERT_ReadDigits(pby, pbyEnd, 2, &nYear);
        // Two-digit years are split at 50: "49" becomes 2049 and "50" becomes 1950. Any other
        // string type leaves bOk false and is rejected below.
        nYear += nYear >= 50 ? 1900 : 2000;
    } else if (tASN1.nType == V_ASN1_GENERALIZEDTIME) {
        bOk = HRLN_CERT_ReadDigits(pby, pbyEnd, 4, &nYear);
    }
    int32_t nMonth = 0;
    int32_t nDay = 0;
    int32_t nHour = 0;
    int32_t nMinute = 0;
    int32_t nSecond = 0;
    bOk = bOk && HRLN_CERT_ReadDigits(pby, pbyEnd, 2, &nMonth) && HRLN_CERT_ReadDigits(pby, pbyEnd, 2, &nDay) &&
          HRLN_CERT_ReadDigits(pby, pbyEnd, 2, &nHour) && HRLN_CERT_ReadDigits(pby, pbyEnd, 2, &nMinute);
    // Seconds are optional. The next character decides: a digit starts them, otherwise they stay 0
    // and the zone must follow.
    if (bOk && pby < pbyEnd && HRLN_IsDigit(static_cast<char>(*pby))) {
        bOk = HRLN_CERT_ReadDigits(pby, pbyEnd, 2, &nSecond);
        if (bOk && tASN1.nType == V_ASN1_GENERALIZEDTIME && pby < pbyEnd && *pby == '.') {
            // Fractions of a second are dropped.
            ++pby;
            while (pby < pbyEnd && HRLN_IsDigit(static_cast<char>(*pby))) {
                ++pby;
            }
        }
    }
    int32_t nOffsetMinutes = 0;
    // A zone is required, either a signed offset or 'Z'. "+0130" gives 90 minutes and "-0130"
    // gives -90.
    if (bOk && pby < pbyEnd && (*pby == '+' || *pby == '-')) {
        const int32_t nSign = *pby++ == '-' ? -1 : 1;
        int32_t nOffsetHours = 0;
        int32_t nOffsetMins = 0;
        bOk = HRLN_CERT_ReadDigits(pby, pbyEnd, 2, &nOffsetHours) && HRLN_CERT_ReadDigits(pby, pbyEnd, 2, &nOffsetMins) &&
              nOffsetMins < 60;
        nOffsetMinutes = nSign * (nOffsetHours * 60 + nOffsetMins);
    } else if (bOk) {
        bOk = pby < pbyEnd && *pby++ == 'Z';
    }
    // Characters left over after the zone make the time invalid.
    bOk = bOk && pby == pbyEnd;
    HRLN_TIME tTime{};
    // HRLN_TIME counts the year from its base year, and month and day from 0. 29 February is
    // stored as month 1, day 28. These values mean nothing while bOk is false; the test below then
    // skips CheckValid.
    tTime.nYear = static_cast<int16_t>(nYear - HRLN_TIME_BASE_YEAR);
    tTime.nMonth = static_cast<int16_t>(nMonth - 1);
    tTime.nDay = static_cast<int16_t>(nDay - 1);
    tTime.nHour = static_cast<int16_t>(nHour);
    tTime.nMinute = static_cast<int16_t>(nMinute);
    tTime.nSecond = static_cast<int16_t>(nSecond);
    const HRLN_TIMER_IF* pTimer = HRLN_CERT_Timer();
    if (!bOk || HRLN_IS_ERROR(pTimer->CheckValid(&tTime))) {
        HRLN_FAIL(HRLN_LVL_FILE, CERT_NOT_AVAILABLE, "invalid time '%.*s'\n", tASN1.nLength, reinterpret_cast<const char*>(tASN1.pbyData));
    }
    // The offset is the local time's distance from UTC, hours and minutes.
    if (nOffsetMinutes != 0) {
        // The conversion reads from a copy, so its input and its output are different objects.
        HRLN_TIME tLocal = tTime;
        const HRESULT32 result = pTimer->LocaltoUTCTime(&tLocal, nOffsetMinutes, 0, 0, &tTime);
        if (HRLN_IS_ERROR(result)) {
            return HRLN_RETAG(result, MODULE_CERT);
        }
    }
    *a_pOutTime = tTime;
    return CERT_OK;
}

// ---- digests ----------------------------------------------------------------------------

HRESULT32 HRLN_CERT_MakeDigest(const char* a_strDigest, const uint8_t* a_pbyData, uint32_t a_unLength, MSTR** a_ppmstrDigest)
{
    // Yields the digest as raw bytes, not as hexadecimal text. The output is cleared first, so it
    // is null after a failure past this check.
    HRLN_GUARD_PTR(MODULE_CERT, a_ppmstrDigest);
    *a_ppmstrDigest = nullptr;
    const HRLN_PORTCRYPTLIB_IF* pCrypt = HRLN_CERTS_g_pCryptLib;
    const EVP_MD* pDigest = pCrypt->EVP_get_digestbyname(a_strDigest);
    if (pDigest == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "pDigest was HRLN_NULL unknown hashalgo\n");
    }
    EVP_MD_CTX* pCtx = pCrypt->EVP_MD_CTX_new();
    if (pCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pCtx");
    }
    uint8_t abyDigest[EVP_MAX_MD_SIZE];
    unsigned int unDigest = 0;
    // The steps depend on each other, so the chain stops at the first that fails. The context is
    // freed straight after it, before the outcome is looked at, so that both outcomes release it.
    const bool bOk = pCrypt->EVP_DigestInit_ex(pCtx, pDigest, nullptr) == 1 &&
                     pCrypt->EVP_DigestUpdate(pCtx, a_pbyData, a_unLength) == 1 &&
                     pCrypt->EVP_DigestFinal_ex(pCtx, abyDigest, &unDigest) == 1;
    pCrypt->EVP_MD_CTX_free(pCtx);
    // The length comes from the final step, for example 32 for SHA-256. It must be passed along
    // because a digest may contain zero bytes.
    if (!bOk || HRLN_IS_ERROR(HRLN_CERT_String()->CreateFromBuffer(reinterpret_cast<const char*>(abyDigest), unDigest,
                                                                    a_ppmstrDigest))) {
        *a_ppmstrDigest = nullptr;
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_FAILED, "pmstrDigest was HRLN_NULL could not make the digest\n");
    }
    return CERT_OK;
}
