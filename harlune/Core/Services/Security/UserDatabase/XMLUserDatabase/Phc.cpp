// Password hash strings ("HRLN_PHC"): parsing modern and legacy strings into
// records, formatting them, records for new passwords; the user database's
// hashing of a password and its constant-time check against a stored hash.
#include <cstring>
#include <utility>

#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

// Turns password hash strings into records and back, and hashes and checks passwords with those
// records. A record's strings are owned or borrowed; the packed word in its internals says which,
// and HRLN_PHC_Free goes by those bits. Decode or New has to set up a record first: Decode fills
// it from "$" or ":" separated text, New from the configured id and parameters plus a random salt,
// and SetHash adds a computed hash. A check hashes the given password with the stored record and
// compares both hashes. The parameter array points into the parameter text and must not outlive
// it.
struct PHC_INTERNALS {
    MSTR* amstrParams;  // views into the record's parameter text
    uint32_t unWord;    // bits 0-4 owned strings, 5-12 fragments, 13-20 parameter items
};

namespace {

constexpr HRESULT32 PHC_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_PHC);
constexpr HRESULT32 PHC_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_PHC);
constexpr HRESULT32 PHC_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_PHC);

// Which strings a record owns.
enum : uint32_t {
    PHC_OWNS_ID = 0x01,
    PHC_OWNS_VERSION = 0x02,
    PHC_OWNS_PARAMS = 0x04,
    PHC_OWNS_SALT = 0x08,
    PHC_OWNS_HASH = 0x10,
    PHC_OWNED_MASK = 0x1F,
};
// Each count gets 8 bits. With 4 fragments, 2 parameter items and an owned id the word is 128 +
// 16384 + 1 = 0x4081.
constexpr uint32_t PHC_FRAGMENTS_SHIFT = 5;
constexpr uint32_t PHC_ITEMS_SHIFT = 13;
constexpr uint32_t PHC_COUNT_MASK = 0xFF;

// The buffer a password is converted into: 100 UTF-16 units and a terminator.
constexpr uint32_t PHC_UTF16_BUFFER = 202;

uint32_t PHC_Items(const PHCRecord* a_pPHC)
{
    return (a_pPHC->pInternals->unWord >> PHC_ITEMS_SHIFT) & PHC_COUNT_MASK;
}

// Rewrites both counts at once and keeps only the ownership bits, so a caller that changes one
// count must pass the other back in. A count of 300 would be stored as 300 & 0xFF = 44.
void PHC_SetCounts(PHCRecord* a_pPHC, uint32_t a_unFragments, uint32_t a_unItems)
{
    uint32_t& unWord = a_pPHC->pInternals->unWord;
    unWord = (unWord & PHC_OWNED_MASK) | ((a_unFragments & PHC_COUNT_MASK) << PHC_FRAGMENTS_SHIFT) |
             ((a_unItems & PHC_COUNT_MASK) << PHC_ITEMS_SHIFT);
}

// A new owned string in a record field.
HRESULT32 PHC_Own(PHCRecord* a_pPHC, MSTR* PHCRecord::*a_pField, uint32_t a_unFlag, const char* a_str, uint32_t a_unLength)
{
    // The field is overwritten without freeing what it held, so an owned string has to be freed
    // first, as HRLN_PHC_SetHash does.
    const HRESULT32 result = XUDB_Str().CreateFromBuffer(a_str != nullptr ? a_str : "", a_unLength, &(a_pPHC->*a_pField));
    if (HRLN_IS_ERROR(result)) {
        return PHC_NO_MEMORY;
    }
    // Set only once the string exists, so HRLN_PHC_Free passes over a field whose creation failed.
    a_pPHC->pInternals->unWord |= a_unFlag;
    return PHC_OK;
}

// Clears the record without freeing its old content, so a record in use must go through
// HRLN_PHC_Free first. The internals start zeroed: nothing owned, both counts 0 and no parameter
// array.
HRESULT32 PHC_NewInternals(PHCRecord* a_pPHC)
{
    *a_pPHC = PHCRecord{};
    a_pPHC->pInternals = static_cast<PHC_INTERNALS*>(XUDB_Mem().NewZeroed(sizeof(PHC_INTERNALS)));
    if (a_pPHC->pInternals == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_PHC, "a_pPHC->pInternals");
    }
    return PHC_OK;
}

// Splits the parameter text at the commas, so "i=1000,ie=utf8" gives the items "i=1000" and
// "ie=utf8". It must run again whenever pmstrParams changes, because the items point into that
// text.
HRESULT32 HRLN_PHC_DecodeParams(PHCRecord* a_pPHC)
{
    uint32_t unItems = 0;
    MSTR* amstrItems = nullptr;
    const HRESULT32 result = XUDB_Str().Split(a_pPHC->pmstrParams, ",", &unItems, &amstrItems);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_PHC);
    }
    // Tested before the record is touched, so a refused list leaves the previous array and count
    // as they were.
    if (unItems > HRLN_PHC_MAX_PARAMS) {
        XUDB_Mem().Delete(reinterpret_cast<void**>(&amstrItems));
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_NULL_PARAM,
                  "Syntax error in parameter string: too many parameters. Provided: %zu String: %.*s!\n", static_cast<size_t>(unItems),
                  static_cast<int>(a_pPHC->pmstrParams->unLength), a_pPHC->pmstrParams->strContent);
    }
    // Frees only the old array, not the text its items point into. The fragment count is read back
    // and passed through because PHC_SetCounts writes both counts.
    XUDB_Mem().Delete(reinterpret_cast<void**>(&a_pPHC->pInternals->amstrParams));
    a_pPHC->pInternals->amstrParams = amstrItems;
    PHC_SetCounts(a_pPHC, (a_pPHC->pInternals->unWord >> PHC_FRAGMENTS_SHIFT) & PHC_COUNT_MASK, unItems);
    return PHC_OK;
}

// Base64 text without padding into an owned string of the record.
HRESULT32 HRLN_PHC_FromB64(PHCRecord* a_pPHC, MSTR* PHCRecord::*a_pField, uint32_t a_unFlag, const MSTR& a_mstrText)
{
    uint8_t* pbyData = nullptr;
    uint32_t unLength = 0;
    HRESULT32 result = HRLN_XUDB_g_pCrypt->Base64Decode(a_mstrText.strContent, a_mstrText.unLength, &pbyData, &unLength);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_PHC), " Failed: B64 decoding of salt failed!\n");
    }
    // PHC_Own copies the decoded bytes into the record, so the decoder's buffer is temporary and
    // is freed whether or not the copy worked.
    result = PHC_Own(a_pPHC, a_pField, a_unFlag, reinterpret_cast<const char*>(pbyData), unLength);
    XUDB_Mem().Delete(reinterpret_cast<void**>(&pbyData));
    return result;
}

// "salt:hash:kdf:iterations:digest", read as id "kdf-digest", "i=N,ie=utf8".
HRESULT32 HRLN_PHC_SplitLegacyString(HRLN_STRARG a_strText, PHCRecord* a_pPHC)
{
    // For example "salt:aGFzaA:PBKDF2:1000:EVP_SHA256" becomes id "pbkdf2-sha256", parameters
    // "i=1000,ie=utf8", salt "salt" and a hash of the four bytes "hash".
    uint32_t unFragments = 0;
    MSTR* amstrFragments = nullptr;
    HRESULT32 result = XUDB_Str().Split(a_strText, ":", &unFragments, &amstrFragments);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_PHC), " Failed: Splitting password string failed\n");
    }
    if (unFragments != 5) {
        XUDB_Mem().Delete(reinterpret_cast<void**>(&amstrFragments));
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_PHC_Decode", PHC_NULL_PARAM,
                     "unFragments != 5 was TRUE:\n    Syntax error in legacy data string: needs 5 fields\n");
    }
    // A copy of the view, so stepping over the 4 prefix characters changes neither the fragment
    // nor the text behind it. The length is tested first to keep memcmp inside the fragment.
    MSTR mstrDigest = amstrFragments[4];
    if (mstrDigest.unLength >= 4 && std::memcmp(mstrDigest.strContent, "EVP_", 4) == 0) {
        mstrDigest.strContent += 4;
        mstrDigest.unLength -= 4;
    }
    char strBuffer[2 * HRLN_MAX_NAME_LEN + 16];
    const MSTR& mstrKdf = amstrFragments[2];
    int nLength = std::snprintf(strBuffer, sizeof(strBuffer), "%.*s-%.*s", static_cast<int>(mstrKdf.unLength), mstrKdf.strContent,
                                static_cast<int>(mstrDigest.unLength), mstrDigest.strContent);
    // snprintf returns the length the whole text would need, so a value at or above the buffer
    // size means the text was cut. Such an id is refused instead of being stored shortened; the
    // parameters below follow the same rule.
    result = nLength < 0 || static_cast<size_t>(nLength) >= sizeof(strBuffer) ? PHC_NULL_PARAM
                                                                              : PHC_Own(a_pPHC, &PHCRecord::pmstrID, PHC_OWNS_ID, strBuffer,
                                                                                        static_cast<uint32_t>(nLength));
    if (!HRLN_IS_ERROR(result)) {
        XUDB_Str().strlwr(a_pPHC->pmstrID);
        const MSTR& mstrIterations = amstrFragments[3];
        nLength = std::snprintf(strBuffer, sizeof(strBuffer), "i=%.*s,ie=utf8", static_cast<int>(mstrIterations.unLength),
                                mstrIterations.strContent);
        result = nLength < 0 || static_cast<size_t>(nLength) >= sizeof(strBuffer)
                     ? PHC_NULL_PARAM
                     : PHC_Own(a_pPHC, &PHCRecord::pmstrParams, PHC_OWNS_PARAMS, strBuffer, static_cast<uint32_t>(nLength));
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_PHC_DecodeParams(a_pPHC);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Decoding params failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        // The legacy salt is taken as the characters that stand in the string, whereas the modern
        // form decodes its salt from Base64. Decoding it here would change the input of the hash
        // and make old passwords fail.
        result = PHC_Own(a_pPHC, &PHCRecord::pmstrSalt, PHC_OWNS_SALT, amstrFragments[0].strContent, amstrFragments[0].unLength);
        if (HRLN_IS_ERROR(result)) {
            HRLN_MEMORY_ERROR(MODULE_PHC, "a_pPHC->pmstrSalt");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_PHC_FromB64(a_pPHC, &PHCRecord::pmstrHash, PHC_OWNS_HASH, amstrFragments[1]);
    }
    // Freed on success and failure alike, and only now, because the steps above read the
    // fragments; the record holds its own copies.
    XUDB_Mem().Delete(reinterpret_cast<void**>(&amstrFragments));
    return result;
}

// "$pbkdf2-sha256$i=1000$c2FsdA$aGFzaA" has 4 fields: id, parameters, salt and hash. With 5 fields
// a version follows the id. On failure the record may be half filled, and HRLN_PHC_Decode frees
// it.
HRESULT32 PHC_DecodeModern(HRLN_STRARG a_strText, PHCRecord* a_pPHC)
{
    uint32_t unFragments = 0;
    MSTR* amstrFragments = nullptr;
    HRESULT32 result = XUDB_Str().Split(a_strText, "$", &unFragments, &amstrFragments);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_PHC);
    }
    if (unFragments != 4 && unFragments != 5) {
        // The string itself is a credential: only its shape is logged.
        XUDB_Mem().Delete(reinterpret_cast<void**>(&amstrFragments));
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_PHC_Decode", PHC_NULL_PARAM,
                     "Syntax error in data string: need 4 or 5 fields. Provided: %zu String: (%zu characters)!\n",
                     static_cast<size_t>(unFragments), static_cast<size_t>(MSTR_Len(a_strText)));
    }
    PHC_SetCounts(a_pPHC, unFragments, 0);
    result = PHC_Own(a_pPHC, &PHCRecord::pmstrID, PHC_OWNS_ID, amstrFragments[0].strContent, amstrFragments[0].unLength);
    if (HRLN_IS_ERROR(result)) {
        HRLN_MEMORY_ERROR(MODULE_PHC, "a_pPHC->pmstrID");
    }
    if (!HRLN_IS_ERROR(result)) {
        // An unsupported algorithm ends the decoding here, with nothing but the id filled in.
        result = HRLN_XUDB_g_pPortCrypt->IsPHCAlgoSupported(a_pPHC->pmstrID);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Unknown hash algo provided\n");
        }
    }
    // Index of the parameter field: 1 without a version, 2 with one. Salt and hash are the next
    // two, so the last index read is 3 of 4 fields or 4 of 5.
    uint32_t unNext = 1;
    if (!HRLN_IS_ERROR(result) && unFragments == 5) {
        result = PHC_Own(a_pPHC, &PHCRecord::pmstrVersion, PHC_OWNS_VERSION, amstrFragments[1].strContent, amstrFragments[1].unLength);
        unNext = 2;
        if (HRLN_IS_ERROR(result)) {
            HRLN_MEMORY_ERROR(MODULE_PHC, "a_pPHC->pmstrVersion");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = PHC_Own(a_pPHC, &PHCRecord::pmstrParams, PHC_OWNS_PARAMS, amstrFragments[unNext].strContent,
                         amstrFragments[unNext].unLength);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_PHC_DecodeParams(a_pPHC);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_PHC_FromB64(a_pPHC, &PHCRecord::pmstrSalt, PHC_OWNS_SALT, amstrFragments[unNext + 1]);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_PHC_FromB64(a_pPHC, &PHCRecord::pmstrHash, PHC_OWNS_HASH, amstrFragments[unNext + 2]);
    }
    XUDB_Mem().Delete(reinterpret_cast<void**>(&amstrFragments));
    return result;
}

// Base64 without the "=" padding, into the stream.
HRESULT32 PHC_PrintB64(STRM* a_pStream, const MSTR* a_pmstrData)
{
    char* strText = nullptr;
    uint32_t unLength = 0;
    HRESULT32 result = PHC_OK;
    if (a_pmstrData != nullptr && a_pmstrData->unLength > 0) {
        result = HRLN_RETAG(HRLN_XUDB_g_pCrypt->Base64Encode(a_pmstrData->strContent, a_pmstrData->unLength, &strText, &unLength),
                            MODULE_PHC);
    }
    // The bytes "salt" encode to "c2FsdA==" and are written as "c2FsdA". For a missing or empty
    // string the length stays 0, nothing is written, and the field in the output is empty.
    while (unLength > 0 && strText[unLength - 1] == '=') {
        --unLength;
    }
    if (!HRLN_IS_ERROR(result) && unLength > 0) {
        result = HRLN_RETAG(XUDB_Stream().Write(a_pStream, strText, unLength), MODULE_PHC);
    }
    XUDB_Mem().Delete(reinterpret_cast<void**>(&strText));
    return result;
}

bool PHC_g_bStopped = false;

// The service holds nothing: it stops once nobody holds it.
HRESULT32 PHC_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    return HRLN_CleanupStep(&PHC_g_bStopped, a_unLoadCount, a_unForce, MODULE_PHC).hrAnswer;
}

constexpr HRLN_PHC_IF HRLN_PHC_g_Interface = {
    sizeof(HRLN_PHC_IF), nullptr, HRLN_PHC_Decode, HRLN_PHC_GetParam, HRLN_PHC_ToString, HRLN_PHC_New, HRLN_PHC_Free,
};

}  // namespace

// ---- the service ---------------------------------------------------------------------------------------

HRESULT32 HRLN_PHC_Decode(HRLN_STRARG a_strText, PHCRecord* a_pPHC)
{
    HRLN_GUARD_PTR(MODULE_PHC, a_pPHC);
    HRESULT32 result = PHC_NewInternals(a_pPHC);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The first character picks the parser: "$" leads to the modern form, while null, empty and
    // other text goes to the legacy one.
    const char* str = MSTR_Raw(a_strText);
    if (str == nullptr || MSTR_Len(a_strText) == 0 || str[0] != '$') {
        // What the legacy form made so far stays; the caller frees the record.
        return HRLN_PHC_SplitLegacyString(a_strText, a_pPHC);
    }
    result = PHC_DecodeModern(a_strText, a_pPHC);
    // Unlike the legacy path, a failure here empties the record, so the caller sees no partial
    // content.
    if (HRLN_IS_ERROR(result)) {
        HRLN_PHC_Free(a_pPHC);
    }
    return result;
}

// Returns what follows a_strName in the first item that starts with it, so the name has to include
// the "=". On "i=1000,ie=utf8" the name "i=" gives "1000", and "ie=" gives "utf8". The value is a
// new string that the caller frees; it stays null when nothing matches.
HRESULT32 HRLN_PHC_GetParam(const PHCRecord* a_pPHC, HRLN_STRARG a_strName, MSTR** a_ppmstrValue)
{
    HRLN_GUARD_PTR(MODULE_PHC, a_ppmstrValue);
    *a_ppmstrValue = nullptr;
    HRLN_GUARD_PTR(MODULE_PHC, a_pPHC);
    HRLN_GUARD_PTR(MODULE_PHC, a_pPHC->pInternals);
    const uint32_t unName = MSTR_Len(a_strName);
    for (uint32_t i = 0; i < PHC_Items(a_pPHC); ++i) {
        const MSTR& mstrItem = a_pPHC->pInternals->amstrParams[i];
        if (mstrItem.unLength >= unName && std::memcmp(mstrItem.strContent, MSTR_Raw(a_strName), unName) == 0) {
            return HRLN_RETAG(XUDB_Str().CreateFromBuffer(mstrItem.strContent + unName, mstrItem.unLength - unName, a_ppmstrValue),
                              MODULE_PHC);
        }
    }
    return PHC_NOT_FOUND;
}

// Writes "$id$parameters$salt$hash", with the version after the id if there is one. A record
// decoded from a legacy string therefore comes out in the modern form. The id and parameters are
// required, but a missing salt or hash just leaves its field empty.
HRESULT32 HRLN_PHC_ToString(const PHCRecord* a_pPHC, MSTR** a_ppmstrText)
{
    HRLN_GUARD_PTR(MODULE_PHC, a_ppmstrText);
    *a_ppmstrText = nullptr;
    HRLN_GUARD_PTR(MODULE_PHC, a_pPHC);
    HRLN_GUARD_PTR(MODULE_PHC, a_pPHC->pmstrID);
    HRLN_GUARD_PTR(MODULE_PHC, a_pPHC->pmstrParams);
    STRM stream{};
    XUDB_Stream().InitStream(&stream);
    HRESULT32 result = HRLN_RETAG(XUDB_Stream().Print(&stream, "$%.*s", static_cast<int>(a_pPHC->pmstrID->unLength),
                                                      a_pPHC->pmstrID->strContent),
                                  MODULE_PHC);
    if (!HRLN_IS_ERROR(result) && a_pPHC->pmstrVersion != nullptr) {
        result = HRLN_RETAG(XUDB_Stream().Print(&stream, "$%.*s", static_cast<int>(a_pPHC->pmstrVersion->unLength),
                                                a_pPHC->pmstrVersion->strContent),
                            MODULE_PHC);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(XUDB_Stream().Print(&stream, "$%.*s$", static_cast<int>(a_pPHC->pmstrParams->unLength),
                                                a_pPHC->pmstrParams->strContent),
                            MODULE_PHC);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = PHC_PrintB64(&stream, a_pPHC->pmstrSalt);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(XUDB_Stream().Write(&stream, "$", 1), MODULE_PHC);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = PHC_PrintB64(&stream, a_pPHC->pmstrHash);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(XUDB_Stream().DetachString(&stream, a_ppmstrText), MODULE_PHC);
    }
    // Reached on failure too, so a partly written stream is released; the caller's pointer is then
    // still null unless the detach itself set it.
    XUDB_Stream().FreeStream(&stream);
    return result;
}

// Prepares a record for a new password. It has no hash yet; HRLN_PHC_SetHash can add one after
// hashing with this record's salt and parameters.
HRESULT32 HRLN_PHC_New(PHCRecord* a_pPHC)
{
    HRLN_GUARD_PTR(MODULE_PHC, a_pPHC);
    HRESULT32 result = PHC_NewInternals(a_pPHC);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The configured id and parameters are borrowed, not owned.
    a_pPHC->pmstrID = HRLN_XUDB_g_Settings.pmstrPhcId;
    // No ownership bit is set for these two, so HRLN_PHC_Free leaves them alone. The parameter
    // items will point into the settings' text, which therefore has to stay in place as long as
    // the record is used.
    a_pPHC->pmstrParams = HRLN_XUDB_g_Settings.pmstrPhcParams;
    char* pbySalt = nullptr;
    result = XUDB_Str().CreatePresetString(HRLN_PHC_SALT_SIZE, &a_pPHC->pmstrSalt, &pbySalt);
    if (HRLN_IS_ERROR(result)) {
        HRLN_PHC_Free(a_pPHC);
        HRLN_FAIL_MEMORY(MODULE_PHC, "a_pPHC->pmstrSalt");
    }
    // Marked as owned before it is filled, so that HRLN_PHC_Free also releases the salt when the
    // random source fails.
    a_pPHC->pInternals->unWord |= PHC_OWNS_SALT;
    result = XUDB_FillRandom(pbySalt, HRLN_PHC_SALT_SIZE);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_PHC_DecodeParams(a_pPHC);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Decoding params failed\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_PHC_Free(a_pPHC);
    }
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_PHC) : PHC_OK;
}

// Goes by the ownership bits, so borrowed strings are dropped but not freed. It ends by clearing
// the record, and a second call returns at once because the internals are null.
HRESULT32 HRLN_PHC_Free(PHCRecord* a_pPHC)
{
    if (a_pPHC == nullptr || a_pPHC->pInternals == nullptr) {
        return PHC_OK;
    }
    const uint32_t unOwned = a_pPHC->pInternals->unWord & PHC_OWNED_MASK;
    const std::pair<MSTR* PHCRecord::*, uint32_t> aFields[] = {
        {&PHCRecord::pmstrID, PHC_OWNS_ID},     {&PHCRecord::pmstrVersion, PHC_OWNS_VERSION}, {&PHCRecord::pmstrParams, PHC_OWNS_PARAMS},
        {&PHCRecord::pmstrSalt, PHC_OWNS_SALT}, {&PHCRecord::pmstrHash, PHC_OWNS_HASH},
    };
    for (const auto& [pField, unFlag] : aFields) {
        if ((unOwned & unFlag) != 0) {
            MSTR*& pmstr = a_pPHC->*pField;
            if (pmstr != nullptr && pmstr->strContent != nullptr) {
                // The content, which may be a salt or a hash, is overwritten while the length is
                // still known, before the memory is given back.
                XUDB_Mem().SecureMemset(pmstr->strContent, 0, pmstr->unLength);
            }
            XUDB_Str().Free(&pmstr);
        }
    }
    // The array has to go before the internals, which hold the only pointer to it.
    XUDB_Mem().Delete(reinterpret_cast<void**>(&a_pPHC->pInternals->amstrParams));
    XUDB_Mem().Delete(reinterpret_cast<void**>(&a_pPHC->pInternals));
    *a_pPHC = PHCRecord{};
    return PHC_OK;
}

HRESULT32 HRLN_PHC_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    const HRESULT32 result = a_pMCB->RegisterService(a_strServiceName, &HRLN_PHC_g_Interface, PHC_Cleanup, a_hModule);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Register Service failed.");
    }
    PHC_g_bStopped = false;
    return HRLN_RETAG(result, MODULE_PHC);
}

// Replaces the hash with a copy of a_pbyHash. The old hash is freed before the copy is made, so
// a_pbyHash must not point into it.
HRESULT32 HRLN_PHC_SetHash(PHCRecord* a_pPHC, const uint8_t* a_pbyHash, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_PHC, a_pPHC);
    HRLN_GUARD_PTR(MODULE_PHC, a_pPHC->pInternals);
    if ((a_pPHC->pInternals->unWord & PHC_OWNS_HASH) != 0) {
        XUDB_Str().Free(&a_pPHC->pmstrHash);
    }
    // Cleared before the copy, so that if PHC_Own fails HRLN_PHC_Free does not take the field for
    // an owned string.
    a_pPHC->pInternals->unWord &= ~PHC_OWNS_HASH;
    return PHC_Own(a_pPHC, &PHCRecord::pmstrHash, PHC_OWNS_HASH, reinterpret_cast<const char*>(a_pbyHash), a_unLength);
}

// ---- hashing and checking passwords ----------------------------------------------------------------

HRESULT32 HRLN_XUDB_HashPassword(const PHCRecord* a_pPHC, HRLN_STRARG a_mstrPassword, uint8_t* a_pbyHash, uint32_t* a_punHashLen)
{
    // A record without an "ie=" parameter means UTF-16LE, so the result of the lookup is ignored
    // and a null value counts as that case. Legacy strings were given "ie=utf8" when decoded, so
    // their passwords are hashed byte for byte as passed in. A different choice here would give
    // another hash for the same password.
    MSTR* pmstrEncoding = nullptr;
    HRLN_PHC_GetParam(a_pPHC, "ie=", &pmstrEncoding);
    const bool bUtf16 = pmstrEncoding == nullptr || XUDB_Equals("utf16le", pmstrEncoding);
    XUDB_Str().Free(&pmstrEncoding);
    char strUtf16[PHC_UTF16_BUFFER];
    MSTR mstrPassword = MSTR_View(MSTR_Raw(a_mstrPassword) != nullptr ? MSTR_Raw(a_mstrPassword) : "", MSTR_Len(a_mstrPassword));
    if (bUtf16) {
        // Goes in as the room in the buffer, in bytes, and comes back as the length used for the
        // converted password.
        uint32_t unLength = sizeof(strUtf16);
        const HRESULT32 result = HRLN_convertEncoding(strUtf16, &unLength, HRLN_ENCODING_UTF16LE, mstrPassword.strContent,
                                                      mstrPassword.unLength, HRLN_ENCODING_UTF8);
        if (HRLN_IS_ERROR(result)) {
            XUDB_Mem().SecureMemset(strUtf16, 0, sizeof(strUtf16));
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Converting encoding failed\n");
        }
        mstrPassword = MSTR_View(strUtf16, unLength);
    }
    const HRESULT32 result = HRLN_XUDB_g_pPortCrypt->HashPassword(a_pPHC, &mstrPassword, a_punHashLen, a_pbyHash);
    // Wiped before the result is looked at, so the converted password does not stay on the stack
    // after a failure either. mstrPassword may still point into this buffer and must not be read
    // below.
    XUDB_Mem().SecureMemset(strUtf16, 0, sizeof(strUtf16));
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_USERDB), " Failed: Hashing password failed\n");
    }
    return XUDB_OK;
}

// Hashes the given password with the stored record, asking for as many bytes as are stored, and
// compares the two.
HRESULT32 HRLN_XUDB_internal_CheckHashedPassword(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrPassword)
{
    const MSTR* pmstrStored = a_pUser->tPassword.pmstrHash;
    const uint32_t unStored = pmstrStored != nullptr ? pmstrStored->unLength : 0;
    // A truncated stored hash would accept a large share of wrong passwords.
    if (unStored < HRLN_XUDB_MIN_HASH_LENGTH) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_CREDENTIALS, "Stored password hash of %zu bytes is too short to be checked\n",
                  static_cast<size_t>(unStored));
    }
    uint8_t abyHash[HRLN_PHC_HASH_SIZE];
    // The length asked for is that of the stored hash, capped so that the result fits abyHash.
    // HRLN_XUDB_HashPassword gets unLength by address and may change it, so unCompared keeps the
    // number of stored bytes to compare.
    uint32_t unLength = unStored < HRLN_PHC_HASH_SIZE ? unStored : HRLN_PHC_HASH_SIZE;
    const uint32_t unCompared = unLength;
    HRESULT32 result = HRLN_XUDB_HashPassword(&a_pUser->tPassword, a_mstrPassword, abyHash, &unLength);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const bool bEqual = XUDB_EqualsConstantTime(pmstrStored->strContent, unCompared, abyHash, unLength);
    XUDB_Mem().SecureMemset(abyHash, 0, sizeof(abyHash));
    if (!bEqual) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_CREDENTIALS, "byResult != 0 was TRUE:\n    Wrong password provided\n");
    }
    return XUDB_OK;
}

// Without the flag the password is checked directly. With it, the digest A1 is first calculated
// from user name, realm and password, and its text is checked in the password's place.
HRESULT32 HRLN_XUDB_CheckHashedPassword(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrPassword)
{
    if ((a_pUser->unFlags & HRLN_XUDB_USER_HASHED_A1) == 0) {
        return HRLN_XUDB_internal_CheckHashedPassword(a_pUser, a_mstrPassword);
    }
    // The stored hash was made over the digest A1 of the realm "harlune".
    char strA1[HRLN_XUDB_A1_SIZE];
    HRESULT32 result = HRLN_XUDB_CalcA1(a_pUser->strName, a_mstrPassword, HRLN_XUDB_REALM_HARLUNE, nullptr, strA1, sizeof(strA1));
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: A1 Calculation failed\n");
    }
    result = HRLN_XUDB_internal_CheckHashedPassword(a_pUser, strA1);
    // Wiped before the result is tested, so both outcomes leave no digest behind.
    XUDB_Mem().SecureMemset(strA1, 0, sizeof(strA1));
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, result, " Failed: Invalid password given\n");
    }
    // Known now: stored again as an ordinary hash of the password.
    const HRESULT32 resultUpgrade = HRLN_XUDB_StorePassword(a_pUser, XUDB_HASH_PASSWORD, a_mstrPassword);
    // A failed upgrade is only logged: the password has already passed the check, so the answer
    // stays XUDB_OK.
    if (HRLN_IS_ERROR(resultUpgrade)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, resultUpgrade, " Failed: Upgrading the password hash failed\n");
    }
    return XUDB_OK;
}
