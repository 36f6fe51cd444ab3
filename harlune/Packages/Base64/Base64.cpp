/*
 * Turns bytes into Base64 text and back, and offers this both as plain functions and as a service
 * table. Encoding sizes the output, allocates it and fills it in one pass. Decoding first copies
 * the characters that count into a scratch block, completes the padding there and then turns
 * groups of four into three bytes. Both directions pick one of two tables built at compile time.
 * At start-up the service table is registered first; the completion callback later looks up two
 * further services and adds a template function, which leaves its conversion to one of them.
 */
#include "harlune/Packages/Base64/Base64.h"

#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/HRSL2/Service/HRSL2.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// The position of a character is its 6-bit value, so the order must not change. The two alphabets
// differ only at 62 and 63: "+/" here, "-_" in the URL form.
constexpr char HRLN_Base64_g_strStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char HRLN_Base64_g_strUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Both marks lie above 63, so a single test for less than 64 tells a real digit from padding and
// from foreign characters.
constexpr uint8_t B64_NOT_IN_ALPHABET = 254;
constexpr uint8_t B64_PAD = 255;

// The codec and the template function answer under MODULE_SECURITY, while start-up and cleanup use
// MODULE_BASE64. Text that cannot be decoded gets ST_NULL_PARAM, not a status of its own.
constexpr HRESULT32 B64_OK = HRLN_RESULT(ST_OK, MODULE_SECURITY);
constexpr HRESULT32 B64_BAD_INPUT = HRLN_RESULT(ST_NULL_PARAM, MODULE_SECURITY);
constexpr HRESULT32 B64_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_SECURITY);

bool HRLN_Base64_g_bShuttingDown = false;
// Handed to HRLN_CleanupStep by address and cleared by the initialiser, so a new start does not
// begin with the state of an earlier stop.
bool HRLN_Base64_g_bStopped = false;

// Reverse table of one alphabet: 6-bit value per character, B64_PAD for "=".
struct B64_ALPHABET {
    // Also serves as the identity of the alphabet: EncodeEx compares this pointer to decide
    // whether padding is removed.
    const char* strChars = nullptr;
    // One entry for each possible byte value, so a lookup with a uint8_t index cannot leave the
    // table.
    uint8_t abyReverse[256] = {};
};

// Built at compile time: a cookie is decoded on every logged-in request.
constexpr B64_ALPHABET B64_MakeAlphabet(const char* a_strChars)
{
    B64_ALPHABET alphabet;
    alphabet.strChars = a_strChars;
    // Everything starts as foreign; the 64 digits and "=" then overwrite their own entries.
    // Without this pass an unknown character would read as 0, the value of "A".
    for (uint8_t& byValue : alphabet.abyReverse) {
        byValue = B64_NOT_IN_ALPHABET;
    }
    for (uint8_t i = 0; i < 64; ++i) {
        alphabet.abyReverse[static_cast<uint8_t>(a_strChars[i])] = i;
    }
    alphabet.abyReverse[static_cast<uint8_t>('=')] = B64_PAD;
    return alphabet;
}
constexpr B64_ALPHABET HRLN_Base64_g_std = B64_MakeAlphabet(HRLN_Base64_g_strStd);
constexpr B64_ALPHABET HRLN_Base64_g_url = B64_MakeAlphabet(HRLN_Base64_g_strUrl);

// Names are compared exactly, including case. Null and unknown names both give nullptr, which the
// Ex operations turn into ST_NOT_IMPLEMENTED.
const B64_ALPHABET* HRLN_Base64_SelectAlphabet(const char* a_strName)
{
    if (a_strName == nullptr) {
        return nullptr;
    }
    if (std::strcmp(a_strName, HRLN_BASE64_ALPHABET_STD) == 0) {
        return &HRLN_Base64_g_std;
    }
    return std::strcmp(a_strName, HRLN_BASE64_ALPHABET_URL) == 0 ? &HRLN_Base64_g_url : nullptr;
}

// Codes 7 to 13 include tab, line feed and carriage return, but also bell (7) and backspace (8).
bool B64_IsSkipped(uint8_t a_byChar)
{
    return (a_byChar >= 7 && a_byChar <= 13) || a_byChar == ' ';
}

// Looked up on each call instead of being kept, so the codec copes with a core or memory service
// that is not there; callers answer ST_NOT_INITIALIZED on nullptr.
const HRLN_MEM_IF* B64_Mem()
{
    return HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pMem : nullptr;
}

// Copies the characters that count into a_pstrClean; white space is skipped
// wherever it stands. Answers the cleaned length or an error.
HRESULT32 HRLN_Base64_CleanInput(const B64_ALPHABET& a_alphabet, const uint8_t* a_pbyText, uint32_t a_unLength,
                                 char* a_pstrClean, uint32_t* a_punCleanLength)
{
    uint32_t unUsed = 0;
    bool bPadSeen = false;
    for (uint32_t i = 0; i < a_unLength; ++i) {
        const uint8_t byChar = a_pbyText[i];
        if (B64_IsSkipped(byChar)) {
            continue;
        }
        const uint8_t byValue = byChar >= 0x80 ? B64_NOT_IN_ALPHABET : a_alphabet.abyReverse[byChar];
        // Three rules: the character is in the alphabet or is "=", "=" is not the first one kept,
        // and after a "=" only more "=" may follow. "TQ==" passes, "TQ=A" is refused at the "A".
        const bool bAllowed = byValue != B64_NOT_IN_ALPHABET && (unUsed > 0 || byValue != B64_PAD) &&
                              (!bPadSeen || byValue == B64_PAD);
        if (!bAllowed) {
            HRLN_FAIL(HRLN_LVL_WARNING, B64_BAD_INPUT, "no allowed character: %c\n", byChar);
        }
        bPadSeen = bPadSeen || byValue == B64_PAD;
        // At most one character is written for each one read, so a block of a_unLength bytes is
        // enough. No terminator is added; the caller works with the count.
        a_pstrClean[unUsed++] = static_cast<char>(byChar);
    }
    *a_punCleanLength = unUsed;
    return B64_OK;
}

// Writes the padded text of a_unLength bytes and its terminator (4 * ((n + 2)
// / 3) + 1 characters); answers the text's length.
uint32_t B64_EncodeInto(const char* a_strChars, const uint8_t* a_pbyData, uint32_t a_unLength, char* a_pstrText)
{
    // Three bytes form a 24-bit group that is cut into four 6-bit indexes, highest first. 4D 61 6E
    // gives 19, 22, 5, 46, which is "TWFu".
    uint32_t w = 0;
    uint32_t i = 0;
    for (; i + 3 <= a_unLength; i += 3) {
        const uint32_t group = (a_pbyData[i] << 16) | (a_pbyData[i + 1] << 8) | a_pbyData[i + 2];
        a_pstrText[w++] = a_strChars[(group >> 18) & 63];
        a_pstrText[w++] = a_strChars[(group >> 12) & 63];
        a_pstrText[w++] = a_strChars[(group >> 6) & 63];
        a_pstrText[w++] = a_strChars[group & 63];
    }
    const uint32_t unRest = a_unLength - i;
    if (unRest > 0) {
        // One or two bytes are left. The missing ones count as zero bits, and a_pbyData[i + 1] is
        // read only if it exists. 4D alone gives "TQ==", 4D 61 gives "TWE=".
        const uint32_t group = (a_pbyData[i] << 16) | (unRest == 2 ? a_pbyData[i + 1] << 8 : 0);
        a_pstrText[w++] = a_strChars[(group >> 18) & 63];
        a_pstrText[w++] = a_strChars[(group >> 12) & 63];
        a_pstrText[w++] = unRest == 2 ? a_strChars[(group >> 6) & 63] : '=';
        a_pstrText[w++] = '=';
    }
    a_pstrText[w] = '\0';
    return w;
}

}  // namespace

uint32_t HRLN_Base64_EncodeToBuffer(const void* a_pvData, uint32_t a_unLength, char* a_pBuffer, uint32_t a_unSize)
{
    if (a_pBuffer == nullptr || a_unSize == 0) {
        return 0;
    }
    // Set before the remaining checks, so a caller who ignores the answer 0 still finds a
    // terminated, empty text.
    a_pBuffer[0] = '\0';
    // Computed in 64 bits because a length near the 32-bit limit would wrap and seem to fit. Three
    // bytes need 5 characters, four bytes need 9, terminator included.
    const uint64_t ullNeeded = 4ull * ((static_cast<uint64_t>(a_unLength) + 2) / 3) + 1;
    if (a_pvData == nullptr || ullNeeded > a_unSize) {
        return 0;
    }
    return B64_EncodeInto(HRLN_Base64_g_strStd, static_cast<const uint8_t*>(a_pvData), a_unLength, a_pBuffer);
}

HRESULT32 HRLN_Base64_EncodeEx(const void* a_pvData, uint32_t a_unLength, const char* a_strAlphabet, char** a_ppstrText,
                               uint32_t* a_punTextLength)
{
    // The outputs are cleared before anything else can fail, so after an error the caller sees a
    // null text and length 0.
    HRLN_GUARD_PTR(MODULE_SECURITY, a_ppstrText);
    *a_ppstrText = nullptr;
    if (a_punTextLength != nullptr) {
        *a_punTextLength = 0;
    }
    const B64_ALPHABET* pAlphabet = HRLN_Base64_SelectAlphabet(a_strAlphabet);
    if (pAlphabet == nullptr) {
        const HRESULT32 result = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_SECURITY);
        HRLN_FAIL(HRLN_LVL_WARNING, result, "Unknown Base64 encoding: %s\n", a_strAlphabet ? a_strAlphabet : "(null)");
    }
    const uint8_t* pbyData = static_cast<const uint8_t*>(a_pvData);
    uint32_t unLength = a_unLength;
    if (unLength == HRLN_LEN_NUL_TERMINATED) {
        unLength = pbyData != nullptr ? static_cast<uint32_t>(std::strlen(static_cast<const char*>(a_pvData))) : 0;
    }
    // Comes before the null check on the data, so a null pointer with length 0 is a success
    // without a text, and so is a null pointer with HRLN_LEN_NUL_TERMINATED.
    if (unLength == 0) {
        return B64_OK;
    }
    HRLN_GUARD_PTR(MODULE_SECURITY, pbyData);
    const HRLN_MEM_IF* pMem = B64_Mem();
    if (pMem == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SECURITY);
    }
    const uint64_t unTextLength = 4ull * ((static_cast<uint64_t>(unLength) + 2) / 3);
    // The length must stay below the largest 32-bit value, so that adding 1 for the terminator in
    // the allocation cannot wrap to 0.
    if (unTextLength >= HRLN_LEN_NUL_TERMINATED) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_OUT_OF_RANGE, MODULE_SECURITY), "Input too long: %u\n", unLength);
    }
    char* strText = static_cast<char*>(pMem->NewZeroed(static_cast<uint32_t>(unTextLength) + 1));
    if (strText == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_SECURITY, "a_pCtx->pEBuffer");
    }
    const char* strChars = pAlphabet->strChars;
    uint32_t w = B64_EncodeInto(strChars, pbyData, unLength, strText);
    // The URL-safe form carries no padding.
    if (strChars == HRLN_Base64_g_strUrl) {
        // Padding is cut off in place, so the block stays slightly larger than the text. "TQ=="
        // becomes "TQ" and the reported length 2.
        while (w > 0 && strText[w - 1] == '=') {
            strText[--w] = '\0';
        }
    }
    *a_ppstrText = strText;
    if (a_punTextLength != nullptr) {
        *a_punTextLength = w;
    }
    return B64_OK;
}

HRESULT32 HRLN_Base64_Encode(const void* a_pvData, uint32_t a_unLength, char** a_ppstrText, uint32_t* a_punTextLength)
{
    return HRLN_Base64_EncodeEx(a_pvData, a_unLength, HRLN_BASE64_ALPHABET_STD, a_ppstrText, a_punTextLength);
}

HRESULT32 HRLN_Base64_DecodeEx(const char* a_strText, uint32_t a_unLength, const char* a_strAlphabet, uint8_t** a_ppbyData,
                               uint32_t* a_punDataLength)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_ppbyData);
    *a_ppbyData = nullptr;
    if (a_punDataLength != nullptr) {
        *a_punDataLength = 0;
    }
    const B64_ALPHABET* pAlphabet = HRLN_Base64_SelectAlphabet(a_strAlphabet);
    if (pAlphabet == nullptr) {
        const HRESULT32 result = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_SECURITY);
        HRLN_FAIL(HRLN_LVL_WARNING, result, "Unknown Base64 decoding: %s\n", a_strAlphabet ? a_strAlphabet : "(null)");
    }
    HRLN_GUARD_PTR(MODULE_SECURITY, a_strText);
    const uint32_t unLength = a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strText)) : a_unLength;
    const uint8_t* pbyText = reinterpret_cast<const uint8_t*>(a_strText);
    const B64_ALPHABET& alphabet = *pAlphabet;
    // Looks at the raw text, before white space is removed. Values below 64 are digits, so "="
    // does not count here.
    auto inAlphabet = [&](uint32_t k) { return pbyText[k] < 0x80 && alphabet.abyReverse[pbyText[k]] < 64; };
    // The length is tested first, which keeps both lookups inside the text. Two digits are the
    // least that can hold one byte; an empty text is therefore an error here, although encoding
    // accepts empty data.
    if (unLength < 2 || !inAlphabet(0) || !inAlphabet(1)) {
        HRLN_FAIL(HRLN_LVL_WARNING, B64_BAD_INPUT,
                  "Current length of the string is less than allowed -> minimum 3 characters.\n");
    }
    const HRLN_MEM_IF* pMem = B64_Mem();
    if (pMem == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SECURITY);
    }
    // The cleaned text is no longer than the input, and at most two "=" are appended to it later,
    // so the extra bytes cover the padding.
    char* strClean = static_cast<char*>(pMem->New(unLength + 3));
    if (strClean == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_SECURITY, "a_pCtx->pEBuffer");
    }
    uint32_t unClean = 0;
    HRESULT32 result = HRLN_Base64_CleanInput(alphabet, pbyText, unLength, strClean, &unClean);
    // Padding follows from the characters that count, not from the raw length:
    // PEM bodies carry a line break every 64 characters.
    const uint32_t unPadBytes = unClean % 4 != 0 ? 4 - unClean % 4 : 0;
    // Three missing characters mean that a single digit is left over, and its 6 bits cannot make a
    // byte. The error is only recorded here, because strClean still has to be freed below.
    if (!HRLN_IS_ERROR(result) && unPadBytes > 2) {
        result = B64_BAD_INPUT;
        HRLN_BAILOUT(HRLN_LVL_WARNING, result,
                     "unPadBytes > 2 was TRUE:\n    Invalid input: more than 2 padding chars needed!\n");
    }
    uint8_t* pbyData = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        // Supplies what was left out: "TWE" becomes "TWE=" and "TQ" becomes "TQ==", so the loop
        // below meets only full groups.
        std::memset(strClean + unClean, '=', unPadBytes);
        unClean += unPadBytes;
        // Three bytes for each group of four, plus room for the closing zero. "TWE=" gets 5 bytes,
        // of which 2 end up as data.
        pbyData = static_cast<uint8_t*>(pMem->NewZeroed(unClean / 4 * 3 + 2));
        if (pbyData == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_SECURITY, "a_pCtx->pDBuffer");
            result = B64_NO_MEMORY;
        }
    }
    // Common exit for failures in cleaning, padding and allocation. No output block exists in any
    // of these cases, so only the scratch copy is released.
    if (HRLN_IS_ERROR(result)) {
        pMem->Free(strClean);
        return result;
    }
    uint32_t unCount = 0;
    for (uint32_t i = 0; i + 4 <= unClean; i += 4) {
        uint8_t x[4];
        for (uint32_t k = 0; k < 4; ++k) {
            const uint8_t byValue = alphabet.abyReverse[static_cast<uint8_t>(strClean[i + k])];
            // Padding counts as zero bits, so each group yields three bytes; the surplus ones are
            // taken off after the loop.
            x[k] = byValue == B64_PAD ? 0 : byValue;
        }
        // "TWE=" gives 19, 22, 4, 0 and so the bytes 4D 61 00. The casts drop the bits that a
        // shift moves above the low eight.
        pbyData[unCount++] = static_cast<uint8_t>((x[0] << 2) | ((x[1] >> 4) & 3));
        pbyData[unCount++] = static_cast<uint8_t>((x[1] << 4) | ((x[2] >> 2) & 15));
        pbyData[unCount++] = static_cast<uint8_t>((x[2] << 6) + (x[3] & 63));
    }
    // Each closing "=" stands for one byte that was not in the data: one leaves 2 bytes of the
    // last group, two leave 1.
    if (unClean >= 2 && strClean[unClean - 1] == '=') {
        --unCount;
        if (strClean[unClean - 2] == '=') {
            --unCount;
        }
    }
    // Needed although the block came zeroed: "TWF=" leaves 40 in the byte just dropped, and this
    // overwrites it.
    pbyData[unCount] = 0;
    pMem->Free(strClean);
    *a_ppbyData = pbyData;
    if (a_punDataLength != nullptr) {
        *a_punDataLength = unCount;
    }
    return B64_OK;
}

HRESULT32 HRLN_Base64_Decode(const char* a_strText, uint32_t a_unLength, uint8_t** a_ppbyData, uint32_t* a_punDataLength)
{
    return HRLN_Base64_DecodeEx(a_strText, a_unLength, HRLN_BASE64_ALPHABET_STD, a_ppbyData, a_punDataLength);
}

namespace {

// Both stay null until start-up completion has looked them up; the template function tests its
// pointer before use.
const HRLN_HRSL2_IF* HRLN_Base64_g_pHRSL2 = nullptr;
const HRLN_OMUTILS_IF* HRLN_Base64_g_pOMUtils = nullptr;

// Looked up once start-up is complete: both come up after the codec.
const HRLN_SERVICE_DEP HRLN_Base64_g_aServices[] = {
    HRLN_Dep("HRSL2", &HRLN_Base64_g_pHRSL2),
    HRLN_Dep("OMUtils", &HRLN_Base64_g_pOMUtils),
};

HRESULT32 HRLN_Base64_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_Base64_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_Base64_g_bStopped, a_unLoadCount, a_unForce, MODULE_BASE64);
    // The looked-up services are given back only when the step says so; otherwise the pointers
    // stay usable and just the step's answer is returned.
    if (step.bReleaseNow) {
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_Base64_g_aServices);
    }
    return step.hrAnswer;
}

// Filled by position, so the order must match the struct in the header, whose slot checks pin
// Encode and DecodeEx.
constexpr HRLN_BASE64_IF HRLN_Base64_g_Interface = {
    sizeof(HRLN_BASE64_IF), nullptr, HRLN_Base64_Encode, HRLN_Base64_Decode, HRLN_Base64_EncodeEx, HRLN_Base64_DecodeEx,
};

}  // namespace

HRESULT32 HRLN_Base64_B64_HRSL_Encode(HRLN_HRSL2_RT_CTX* a_pHrslCtxt, uint32_t /*a_unUserWord*/, const MSTR* /*a_pmstrName*/,
                                      int32_t a_nArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pvalResult)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pHrslCtxt);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_avalArgv);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pvalResult);
    const HRLN_OMUTILS_IF* pOM = HRLN_Base64_g_pOMUtils;
    if (pOM == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SECURITY);
    }
    HRESULT32 result = B64_OK;
    // Checked before a_avalArgv[0] is touched, since with no arguments there may be no such
    // element.
    if (a_nArgc != 1) {
        result = HRLN_RESULT(ST_MALFORMED, MODULE_SECURITY);
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, "Invalid parameter count\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        // The argument itself is converted, and its raw content is then read as the text. The
        // steps from here on run only while result holds no error.
        result = HRLN_RETAG(pOM->ConvertValue(&a_avalArgv[0], HRLN_VT_BASE64), MODULE_SECURITY);
    }
    void* pvText = nullptr;
    uint32_t unLength = 0;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(pOM->GetRawValue(&a_avalArgv[0], &pvText, &unLength), MODULE_SECURITY);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(pOM->SetValue(a_pvalResult, pvText, unLength, HRLN_VT_LPSTR, 1, 0), MODULE_SECURITY);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Setting output value failed\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        // Every failure after the guards passes here, a wrong argument count included, so the
        // result value is not left half set.
        pOM->CleanupValue(a_pvalResult);
    }
    return result;
}

HRESULT32 HRLN_Base64_StartupComplete()
{
    // Must succeed before the pointer is used below. A failure here or in AddFunction is answered
    // with ST_IGNORED.
    if (HRLN_IS_ERROR(HRLN_LOOKUP_SERVICES(HRLN_g_pMCB, HRLN_Base64_g_aServices))) {
        // The codec serves on without its template function.
        return HRLN_RESULT(ST_IGNORED, MODULE_BASE64);
    }
    const HRESULT32 result = HRLN_Base64_g_pHRSL2->AddFunction(nullptr, "Base64Encode", HRLN_Base64_B64_HRSL_Encode, 0);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Registering B64 Encoder failed\n");
        return HRLN_RESULT(ST_IGNORED, MODULE_BASE64);
    }
    return HRLN_RESULT(ST_OK, MODULE_BASE64);
}

HRESULT32 HRLN_Base64_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_Base64_g_bShuttingDown = false;
    HRLN_Base64_g_bStopped = false;
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_BASE64);
    // The callback is optional in the core block. Without it the codec is still registered, but
    // nothing here adds the template function.
    if (a_pMCB->RegisterCompletionCB != nullptr) {
        result = a_pMCB->RegisterCompletionCB(HRLN_Base64_StartupComplete);
    }
    // Receives the outcome of the callback registration, so that a failure there is not lost.
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_Base64_g_Interface, HRLN_Base64_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Registerservice failed.");
    return HRLN_RETAG(result, MODULE_BASE64);
}
