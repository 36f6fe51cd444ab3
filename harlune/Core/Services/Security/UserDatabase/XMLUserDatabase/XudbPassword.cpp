// Passwords: the policy check, the change of a password with its history
// check, and the history kept in each user's PW_HISTORY attribute.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

// Type byte of a history entry.
enum : uint8_t {
    // The byte stands in front of the hash text in each decoded history entry and picks the
    // comparison in HRLN_XUDB_CheckHistoryEntry. Entries already stored carry these numbers, so a
    // value must not be reused or renumbered.
    XUDB_HISTORY_PHC = 0,
    XUDB_HISTORY_HASHED_A1 = 1,
    XUDB_HISTORY_A1 = 2,  // read, never written
};

// A rule set to zero is switched off: the length and count checks skip it, and no class count can
// be below zero.
struct XUDB_PASSWORD_RULES {
    uint32_t unMinLength;
    uint32_t unMinCharClasses;
    uint32_t unMinNumerics;
    uint32_t unMinSpecials;
    uint32_t unMinUpper;
    uint32_t unMinLower;
};

// Ties an attribute name to the member it overrides, so HRLN_XUDB_ApplyPolicy can handle the rules
// in one loop. A new rule needs a member, a row in the table and a start value taken from the
// settings.
struct XUDB_POLICY_FIELD {
    const char* strKey;
    uint32_t XUDB_PASSWORD_RULES::*pValue;
};
constexpr XUDB_POLICY_FIELD XUDB_POLICY_FIELDS[] = {
    {"PW_MIN_LEN", &XUDB_PASSWORD_RULES::unMinLength},       {"PW_CHAR_CLASSES", &XUDB_PASSWORD_RULES::unMinCharClasses},
    {"PW_MIN_NUMERICS", &XUDB_PASSWORD_RULES::unMinNumerics}, {"PW_MIN_SPECIALS", &XUDB_PASSWORD_RULES::unMinSpecials},
    {"PW_MIN_UPPER", &XUDB_PASSWORD_RULES::unMinUpper},       {"PW_MIN_LOWER", &XUDB_PASSWORD_RULES::unMinLower},
};

// The blank and the 32 ASCII punctuation characters.
bool XUDB_IsSpecial(char a_ch)
{
    // Bytes above '~' fail this test whether char is signed or not, so the bytes of a UTF-8 letter
    // outside ASCII are not special characters.
    return a_ch == ' ' || (a_ch > ' ' && a_ch <= '~' && !HRLN_IsAlnum(a_ch));
}

// The values index the count array and XUDB_CLASSES is its size, so a new class goes in front of
// it.
enum : uint32_t {
    XUDB_CLASS_DIGIT,
    XUDB_CLASS_SPECIAL,
    XUDB_CLASS_UPPER,
    XUDB_CLASS_LOWER,
    XUDB_CLASSES,
};

// Adds to the counts it is given, so the caller must hand in a zeroed array. A byte outside the
// four classes is passed over: "Ab1 " followed by a two-byte UTF-8 letter gives one of each class,
// though the password is six bytes long.
void XUDB_CountClasses(HRLN_STRARG a_mstrPassword, uint32_t (&a_aunCounts)[XUDB_CLASSES])
{
    const char* p = MSTR_Raw(a_mstrPassword);
    for (uint32_t i = 0; p != nullptr && i < MSTR_Len(a_mstrPassword); ++i) {
        const char ch = p[i];
        if (HRLN_IsDigit(ch)) {
            ++a_aunCounts[XUDB_CLASS_DIGIT];
        } else if (ch >= 'A' && ch <= 'Z') {
            ++a_aunCounts[XUDB_CLASS_UPPER];
        } else if (ch >= 'a' && ch <= 'z') {
            ++a_aunCounts[XUDB_CLASS_LOWER];
        } else if (XUDB_IsSpecial(ch)) {
            ++a_aunCounts[XUDB_CLASS_SPECIAL];
        }
    }
}

// The effective history length from a user's attribute, else the database's
// global attribute, else the setting.
uint32_t XUDB_HistoryLength(const HRLN_XUDB_USER* a_pUser, bool a_bOwnOnly)
{
    // An attribute that does not parse as a number counts as missing, and the next source is
    // asked. A parsed zero is a real answer, and HRLN_XUDB_AddCurrentPassword then records
    // nothing.
    uint32_t unLength = 0;
    MSTR* pmstrValue = a_pUser != nullptr ? HRLN_XUDB_ReadUserAttribute(a_pUser, "PW_HISTORY_LEN") : nullptr;
    const bool bOwn = pmstrValue != nullptr && !HRLN_IS_ERROR(XUDB_ToNumber(pmstrValue, &unLength));
    // The same pointer takes the global value next, so the user's own string has to be released
    // before that call.
    XUDB_Str().Free(&pmstrValue);
    // With a_bOwnOnly the search ends here, and UINT32_MAX says that the user has no usable length
    // of their own. HRLN_XUDB_ApplyHistoryLength uses that mark to find the users who follow the
    // global length.
    if (bOwn || a_bOwnOnly) {
        return bOwn ? unLength : UINT32_MAX;
    }
    if (HRLN_XUDB_g_hDB != nullptr) {
        XUDB_XB().GetGlobalAttribute(HRLN_XUDB_g_hDB, "PW_HISTORY_LEN", &pmstrValue);
    }
    const bool bGlobal = pmstrValue != nullptr && !HRLN_IS_ERROR(XUDB_ToNumber(pmstrValue, &unLength));
    XUDB_Str().Free(&pmstrValue);
    return bGlobal ? unLength : HRLN_XUDB_g_Settings.unHistoryLen;
}

// One history entry (its type byte and its text) against the new password.
HRESULT32 HRLN_XUDB_CheckHistoryEntry(const HRLN_XUDB_USER& a_user, const uint8_t* a_pbyEntry, uint32_t a_unLength,
                                      HRLN_STRARG a_mstrNewPassword)
{
    // An entry needs its type byte and at least one byte of text. Without this test an empty entry
    // would be read at index 0 and its text length would wrap around to a huge number.
    if (a_unLength < 2) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NULL_PARAM, " Null Parameter: a_strOldPassword\n");
    }
    // A view into the decoded buffer, not a copy: it ends when the caller deletes that buffer.
    const MSTR mstrOld = MSTR_View(reinterpret_cast<const char*>(a_pbyEntry + 1), a_unLength - 1);
    char strCalcA1[HRLN_XUDB_A1_SIZE] = "";
    // Only the two A1 types need the digest. It is made from the user's name and the realm as well
    // as the password, so it has to be calculated for this user before anything can be compared.
    if (a_pbyEntry[0] == XUDB_HISTORY_HASHED_A1 || a_pbyEntry[0] == XUDB_HISTORY_A1) {
        const HRESULT32 result = HRLN_XUDB_CalcA1(a_user.strName, a_mstrNewPassword, HRLN_XUDB_REALM_HARLUNE, nullptr, strCalcA1,
                                                  sizeof(strCalcA1));
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    switch (a_pbyEntry[0]) {
    case XUDB_HISTORY_PHC:
        if (HRLN_XUDB_IsSamePassword(&mstrOld, a_mstrNewPassword)) {
            HRLN_FAIL(HRLN_LVL_INFO, XUDB_EXISTS,
                      "HRLN_XUDB_IsSamePassword( a_strOldPassword, a_mstrNewPassword ) was TRUE:\n    Hashed Password already used!\n");
        }
        return XUDB_OK;
    case XUDB_HISTORY_HASHED_A1:
        // This hash was taken over the A1 text, so the calculated A1 is checked against it and not
        // the password itself.
        if (HRLN_XUDB_IsSamePassword(&mstrOld, strCalcA1)) {
            HRLN_FAIL(HRLN_LVL_INFO, XUDB_EXISTS,
                      "HRLN_XUDB_IsSamePassword( a_strOldPassword, MSTR_C(strCalcA1) ) was TRUE:\n    Hashed A1 Password already used!\n");
        }
        return XUDB_OK;
    case XUDB_HISTORY_A1:
        // Lengths first: an entry shorter than a digest hash is no match.
        if (mstrOld.unLength == std::strlen(strCalcA1) && std::memcmp(strCalcA1, mstrOld.strContent, mstrOld.unLength) == 0) {
            HRLN_FAIL(HRLN_LVL_INFO, XUDB_EXISTS,
                      "HRLN_memcmp( strCalcA1, a_strOldPassword, sizeof(strCalcA1) ) == 0 was TRUE:\n    A1 Password already used!\n");
        }
        return XUDB_OK;
    // An unknown type is an error and not a skipped entry, so the password change is refused when
    // the history cannot be judged.
    default:
        HRLN_FAIL(HRLN_LVL_ERROR, XUDB_NULL_PARAM, "Unknown password type: %d\n", static_cast<int>(a_pbyEntry[0]));
    }
}

// Splits PW_HISTORY at its blanks, decodes each entry and compares it with the new password.
// Blanks can separate the entries because Base64 text has none. The loop ends at the first error,
// so a match and an undecodable entry both block the change. A user without the attribute passes.
HRESULT32 HRLN_XUDB_CheckPasswordHistory(const HRLN_XUDB_USER& a_user, HRLN_STRARG a_mstrNewPassword)
{
    MSTR* pmstrHistory = HRLN_XUDB_ReadUserAttribute(&a_user, "PW_HISTORY");
    uint32_t unEntries = 0;
    MSTR* amstrEntries = nullptr;
    HRESULT32 result = pmstrHistory != nullptr ? HRLN_RETAG(XUDB_Str().Split(pmstrHistory, " ", &unEntries, &amstrEntries), MODULE_USERDB)
                                               : XUDB_OK;
    for (uint32_t i = 0; i < unEntries && !HRLN_IS_ERROR(result); ++i) {
        uint8_t* pbyEntry = nullptr;
        uint32_t unLength = 0;
        result = HRLN_XUDB_g_pCrypt->Base64Decode(amstrEntries[i].strContent, amstrEntries[i].unLength, &pbyEntry, &unLength);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: B64 decoding of password history entry failed!\n");
        } else {
            result = HRLN_XUDB_CheckHistoryEntry(a_user, pbyEntry, unLength, a_mstrNewPassword);
        }
        // Each pass decodes into a buffer of its own, which is released here after a match, a miss
        // or an error alike.
        XUDB_Mem().Delete(reinterpret_cast<void**>(&pbyEntry));
    }
    XUDB_Mem().Delete(reinterpret_cast<void**>(&amstrEntries));
    XUDB_Str().Free(&pmstrHistory);
    // Only a real match is logged as such; other failures go back with their own status.
    if (HRLN_HAS_STATUS(result, ST_ALREADY_REGISTERED)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Password found in history!\n");
    }
    return HRLN_RETAG(result, MODULE_USERDB);
}

}  // namespace

// ---- policy --------------------------------------------------------------------------------------------

HRESULT32 HRLN_XUDB_ApplyPolicy(const HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrPassword)
{
    // The settings give the start values and the user's attributes replace them one by one; a null
    // user is judged by the settings alone. The rules are then tested in a fixed order, length,
    // number of classes, single counts, and the first one broken decides the message.
    const HRLN_XUDB_SETTINGS& s = HRLN_XUDB_g_Settings;
    // Filled by position, so the order here must match the members of XUDB_PASSWORD_RULES.
    XUDB_PASSWORD_RULES policy = {s.unMinLen, s.unCharClasses, s.unMinNumerics, s.unMinSpecials, s.unMinUpper, s.unMinLower};
    for (const XUDB_POLICY_FIELD& field : XUDB_POLICY_FIELDS) {
        MSTR* pmstrValue = a_pUser != nullptr ? HRLN_XUDB_ReadUserAttribute(a_pUser, field.strKey) : nullptr;
        uint32_t unValue = 0;
        // A value that is no number is logged and the setting stays in force, so a damaged
        // attribute cannot switch a rule off. A valid zero does switch it off for this user.
        if (pmstrValue != nullptr && HRLN_IS_ERROR(XUDB_ToNumber(pmstrValue, &unValue))) {
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_USERDB, "Converting password policy setting to size_t failed: %s (%.*s)\n", field.strKey,
                     static_cast<int>(pmstrValue->unLength), pmstrValue->strContent);
        } else if (pmstrValue != nullptr) {
            policy.*field.pValue = unValue;
        }
        XUDB_Str().Free(&pmstrValue);
    }
    // The length counts bytes, not letters: a two-byte UTF-8 letter counts as two.
    if (policy.unMinLength != 0 && MSTR_Len(a_mstrPassword) < policy.unMinLength) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_POLICY, "unLength < tPolicy.unMinLength was TRUE:\n    Password too short\n");
    }
    uint32_t aunCounts[XUDB_CLASSES] = {};
    XUDB_CountClasses(a_mstrPassword, aunCounts);
    // The number of classes that occur at all, from 0 to 4. "abc123" has lowercase letters and
    // digits, so it scores 2 and fails a minimum of 3. A minimum above 4 would refuse every
    // password.
    uint32_t unQuality = 0;
    for (const uint32_t unCount : aunCounts) {
        unQuality += unCount > 0 ? 1 : 0;
    }
    if (unQuality < policy.unMinCharClasses) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_POLICY,
                  "unQuality < tPolicy.unMinCharClasses was TRUE:\n    Password does not provide enough different character classes\n");
    }
    const struct {
        uint32_t unClass;
        uint32_t unMinimum;
        const char* strFailure;
    } aChecks[] = {
        {XUDB_CLASS_DIGIT, policy.unMinNumerics, " Failed: Password does not provide enough number characters!\n"},
        {XUDB_CLASS_SPECIAL, policy.unMinSpecials, " Failed: Password does not provide enough special characters!\n"},
        {XUDB_CLASS_UPPER, policy.unMinUpper, " Failed: Password does not provide enough uppercase characters!\n"},
        {XUDB_CLASS_LOWER, policy.unMinLower, " Failed: Password does not provide enough lowercase characters!\n"},
    };
    for (const auto& check : aChecks) {
        // "Ab12" holds two digits, so a minimum of 3 numerics fails here while a minimum of 2
        // passes.
        if (check.unMinimum != 0 && aunCounts[check.unClass] < check.unMinimum) {
            HRLN_FAIL(HRLN_LVL_FILE, XUDB_POLICY, "%s", check.strFailure);
        }
    }
    return XUDB_OK;
}

// Tests a password without changing anything. With a known user name that user's own policy
// attributes apply; with an empty or unknown name pUser stays null and the general settings
// decide.
HRESULT32 HRLN_XUDB_CheckPassword(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword)
{
    XUDB_GUARD_PTR(a_mstrPassword);
    XUDB_GUARD_RUNNING();
    HRLN_XUDB_USER* pUser = nullptr;
    if (MSTR_Len(a_mstrUserName) > 0) {
        HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser);
    }
    // Control characters are refused first, since the class count would pass over them without a
    // word.
    const HRESULT32 result = HRLN_XUDB_HasControl(a_mstrPassword) ? XUDB_POLICY : HRLN_XUDB_ApplyPolicy(pUser, a_mstrPassword);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Password check failed\n");
    }
    return XUDB_OK;
}

// ---- changing a password ---------------------------------------------------------------------------------

HRESULT32 HRLN_XUDB_ChangePassword(HRLN_USER_HANDLE a_hUserHandle, ECB* a_pECB, HRLN_STRARG a_mstrUserName,
                                   HRLN_STRARG a_mstrOldPassword, HRLN_STRARG a_mstrNewPassword)
{
    // All checks come first and return before anything is stored. Then follow the hook, the
    // platform's own change, the new hash, the history, the A1 values, the file and the user's
    // sessions. Keep this order: later steps read what earlier ones stored.
    XUDB_GUARD_RUNNING();
    // Length and characters are checked before the costlier work, so an oversized password never
    // reaches the hash comparisons of the history check.
    if (MSTR_Len(a_mstrNewPassword) > HRLN_XUDB_MAX_PASSWORD) {
        HRLN_XUDB_Event(a_hUserHandle, a_mstrUserName, HRLN_XUDB_EVENT_INVALID_REQUEST, 2);
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_INVALID_INPUT, "Password too long\n");
    }
    if (HRLN_XUDB_HasControl(a_mstrNewPassword)) {
        HRLN_XUDB_Event(a_hUserHandle, a_mstrUserName, HRLN_XUDB_EVENT_INVALID_REQUEST, 2);
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_POLICY, "A password may not hold a control character\n");
    }
    const bool bSystem = HRLN_XUDB_IsSystemUser(a_hUserHandle) != 0;
    HRESULT32 result = XUDB_OK;
    // The system user needs no old password and skips the test for an empty new one; the history
    // and policy checks below still apply to it.
    if (!bSystem) {
        result = HRLN_XUDB_CheckAccess(a_hUserHandle, a_pECB, a_mstrUserName, a_mstrOldPassword, HRLN_XUDB_ACCESS_PASSWORD);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
        }
        if (MSTR_Len(a_mstrNewPassword) == 0) {
            HRLN_XUDB_Event(a_hUserHandle, a_mstrUserName, HRLN_XUDB_EVENT_INVALID_REQUEST, 2);
            HRLN_FAIL(HRLN_LVL_FILE, XUDB_INVALID_INPUT, "Empty password!\n");
        }
    }
    HRLN_XUDB_USER* pUser = nullptr;
    result = HRLN_XUDB_UserOfNameOrHandle(a_hUserHandle, a_mstrUserName, &pUser);
    // A lookup can succeed and still give no usable entry. That case is turned into
    // XUDB_NOT_FOUND, since passing on the success status would tell the caller that the password
    // was changed.
    if (HRLN_IS_ERROR(result) || pUser == nullptr || pUser->strName[0] == '\0') {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_IS_ERROR(result) ? result : XUDB_NOT_FOUND, " Failed: Cannot find user name in user database.\n");
    }
    // "Anonymous" stands for everybody without a login: it never has a password.
    if (HRLN_XUDB_IsAnonymousUserEntry(pUser) || HRLN_XUDB_IsSystemUserEntry(pUser)) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_FORBIDDEN, "User %s cannot have a password\n", pUser->strName);
    }
    HRLN_XUDB_USER* pCaller = nullptr;
    // The status is not needed: if the handle has no entry, pCaller stays null and cannot equal
    // pUser, which was checked above. The change then counts as made by somebody else.
    HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pCaller);
    const bool bSelf = pCaller == pUser;
    result = HRLN_XUDB_CheckPasswordHistory(*pUser, a_mstrNewPassword);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Validating password history failed\n");
    }
    result = HRLN_XUDB_ApplyPolicy(pUser, a_mstrNewPassword);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: New password doesn't comply to password policy\n");
    }
    // The record borrows its strings through views, so it must not be used after the call. Its
    // hrResult starts as success and is handed over by address, which gives the hook a place to
    // object.
    HRLN_XUDB_CHANGE_PASSWORD_EVENT record = {a_hUserHandle,
                                              a_pECB,
                                              MSTR_View(pUser->strName),
                                              XUDB_View(a_mstrOldPassword),
                                              XUDB_View(a_mstrNewPassword),
                                              XUDB_OK};
    result = HRLN_XUDB_RaiseHook(HRLN_XUDB_HOOK_CHANGE_PASSWORD, &record, &record.hrResult);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, "Change password blocked by hook\n");
    }
    // The platform's change runs before the hash is stored, so if it fails the user table still
    // holds the old password.
    result = HRLNP_XUDB_ChangePassword(a_hUserHandle, pUser->strName, a_mstrNewPassword, HRLN_XUDB_g_pXB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_USERDB), " Failed: Password-Change-Hook reports an error\n");
    }
    MSTR* pmstrHistory = HRLN_XUDB_ReadUserAttribute(pUser, "PW_HISTORY");
    // With no history yet, the hash still in place is recorded before it is overwritten; otherwise
    // the password being replaced would never enter the history. On later changes this is not
    // needed, because each change also records its new password below.
    const bool bNoHistory = pmstrHistory == nullptr || pmstrHistory->unLength == 0;
    XUDB_Str().Free(&pmstrHistory);
    if (bNoHistory) {
        HRLN_XUDB_AddCurrentPassword(pUser);
    }
    // The change counts only once the new hash is stored.
    result = HRLN_XUDB_StorePassword(pUser, XUDB_HASH_PASSWORD, a_mstrNewPassword);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Storing the new password failed\n");
    }
    HRLN_XUDB_SetPasswordChanged(pUser);
    // Reads the hash back from the user's attributes, so it can only run after the store.
    HRLN_XUDB_AddCurrentPassword(pUser);
    XUDB_CopyName(pUser->strPassword, sizeof(pUser->strPassword), a_mstrNewPassword);
    // Only users changing their own password lose the must-change mark. When somebody else sets
    // it, the mark stays. The attribute and the flag in the table are changed together.
    if (bSelf) {
        // The user has changed the password as asked.
        HRLN_XUDB_StoreUserAttribute(pUser, "MUST_CHANGE_PASSWORD", nullptr);
        pUser->unFlags &= ~HRLN_XUDB_USER_MUST_CHANGE;
    }
    result = HRLN_XUDB_UpdateA1(pUser, a_mstrNewPassword);
    // No return here: the new hash is already stored, so the file, the sessions and the event must
    // still be dealt with. The error goes back to the caller at the end.
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Updating A1 failed\n");
    }
    HRLN_XUDB_WriteUserDataBase(nullptr, false);
    HRLN_XUDB_EndUserSessions(XUDB_IndexOf(pUser), a_hUserHandle, "changed password");
    HRLN_XUDB_Event(a_hUserHandle, pUser->strName, HRLN_XUDB_EVENT_PASSWORD_CHANGED, 1);
    return result;
}

// ---- history ---------------------------------------------------------------------------------------------

uint32_t HRLN_XUDB_GetEffectiveAttribute(const HRLN_XUDB_USER* a_pUser)
{
    // Despite its name this returns the history length in force. A null user is logged but still
    // gets an answer, from the global attribute or the setting.
    if (a_pUser == nullptr) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_USERDB, " Null Parameter: a_pUser\n");
    }
    return XUDB_HistoryLength(a_pUser, false);
}

// Drops entries from the front, where the oldest stand, because HRLN_XUDB_AddCurrentPassword
// appends at the end. With a_ppmstrHistory the shortened text is returned as a new string for the
// caller to free, and the attribute stays as it is; without it the attribute itself is rewritten.
HRESULT32 HRLN_XUDB_EvictOldPasswords(HRLN_XUDB_USER* a_pUser, uint32_t a_unKeep, MSTR** a_ppmstrHistory)
{
    MSTR* pmstrHistory = HRLN_XUDB_ReadUserAttribute(a_pUser, "PW_HISTORY");
    if (pmstrHistory == nullptr) {
        return XUDB_NOT_FOUND;
    }
    // One entry more than there are blanks, and none for an empty text: "a b c" has two blanks and
    // so three entries.
    uint32_t unEntries = pmstrHistory->unLength > 0 ? 1 : 0;
    for (uint32_t i = 0; i < pmstrHistory->unLength; ++i) {
        unEntries += pmstrHistory->strContent[i] == ' ' ? 1 : 0;
    }
    // The entries are password hashes: the trace gets their number only.
    const uint32_t unBefore = unEntries;
    uint32_t unCut = 0;
    // Each pass moves unCut behind the next blank. For "a b c" and a_unKeep 1 it goes from 0 to 2
    // to 4 and leaves "c". For a_unKeep 0 a third pass finds no blank and sets it to the length,
    // 5, which leaves nothing.
    for (; unEntries > a_unKeep; --unEntries) {
        // Stops when the count is higher than the text can supply. "a " counts as two entries, but
        // the first pass already reaches the end.
        if (unCut >= pmstrHistory->unLength) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_USERDB, "HRLN_XUDB_DropOldestPassword: Empty History\n!");
            break;
        }
        const char* pBlank = static_cast<const char*>(
            std::memchr(pmstrHistory->strContent + unCut, ' ', pmstrHistory->unLength - unCut));
        unCut = pBlank != nullptr ? static_cast<uint32_t>(pBlank - pmstrHistory->strContent) + 1 : pmstrHistory->unLength;
    }
    // Points into pmstrHistory, which therefore must not be freed before the result is stored or
    // copied.
    const MSTR mstrKept = MSTR_View(pmstrHistory->strContent + unCut, pmstrHistory->unLength - unCut);
    HRLN_LOG(HRLN_LVL_FILE, MODULE_USERDB, "HRLN_XUDB_EvictOldPasswords: %u entries, %u kept\n", unBefore, unEntries);
    HRESULT32 result = XUDB_OK;
    if (a_ppmstrHistory != nullptr) {
        result = HRLN_RETAG(XUDB_Str().CreateFromBuffer(mstrKept.strContent, mstrKept.unLength, a_ppmstrHistory), MODULE_USERDB);
    } else if (unCut == 0) {
        // Nothing was dropped, so the attribute is not written again.
        result = XUDB_IGNORED;
    } else {
        // When no entry is left, a missing value is passed on instead of an empty string.
        result = HRLN_XUDB_StoreUserAttribute(a_pUser, "PW_HISTORY", mstrKept.unLength > 0 ? HRLN_STRARG(&mstrKept) : HRLN_STRARG());
    }
    XUDB_Str().Free(&pmstrHistory);
    return result;
}

// Appends the stored hash to PW_HISTORY as Base64 of the type byte and the hash text. It reads the
// attributes and never sees the password, so the caller must call it at the moment when the wanted
// hash is in place.
HRESULT32 HRLN_XUDB_AddCurrentPassword(HRLN_XUDB_USER* a_pUser)
{
    const uint32_t unLength = HRLN_XUDB_GetEffectiveAttribute(a_pUser);
    // A length of zero means that no history is kept. The return also protects the subtraction
    // below, which would wrap around.
    if (unLength == 0) {
        return XUDB_IGNORED;
    }
    uint8_t byType = XUDB_HISTORY_HASHED_A1;
    // The hash over the A1 is preferred, and the plain password hash is used only when that is
    // missing. The type byte records which one it was, because the two are compared differently.
    MSTR* pmstrHash = HRLN_XUDB_ReadUserAttribute(a_pUser, "HASHED_A1");
    if (pmstrHash == nullptr) {
        byType = XUDB_HISTORY_PHC;
        pmstrHash = HRLN_XUDB_ReadUserAttribute(a_pUser, "HASHED_PASSWORD");
    }
    if (pmstrHash == nullptr) {
        return XUDB_NOT_FOUND;
    }
    MSTR* pmstrKept = nullptr;
    // Makes room for one entry: with a length of 3, "a b c" is cut to "b c" and becomes "b c d".
    // If there is no history, pmstrKept stays null and the new entry stands alone.
    HRLN_XUDB_EvictOldPasswords(a_pUser, unLength - 1, &pmstrKept);
    auto* pbyEntry = static_cast<uint8_t*>(XUDB_Mem().New(pmstrHash->unLength + 1));
    HRESULT32 result = XUDB_OK;
    char* strEntry = nullptr;
    uint32_t unEntry = 0;
    if (pbyEntry == nullptr) {
        result = XUDB_NO_MEMORY;
        HRLN_MEMORY_ERROR(MODULE_USERDB, "pbyEntry");
    } else {
        pbyEntry[0] = byType;
        std::memcpy(pbyEntry + 1, pmstrHash->strContent, pmstrHash->unLength);
        result = HRLN_RETAG(HRLN_XUDB_g_pCrypt->Base64Encode(pbyEntry, pmstrHash->unLength + 1, &strEntry, &unEntry), MODULE_USERDB);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: B64 encoding failed\n");
        }
    }
    MSTR* pmstrNew = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        const uint32_t unKept = pmstrKept != nullptr ? pmstrKept->unLength : 0;
        char* pOut = nullptr;
        // A blank is counted only when older entries remain: 10 kept bytes and a new entry of 44
        // need 55, while a first entry needs just its 44.
        result = HRLN_RETAG(XUDB_Str().CreatePresetString(unKept + (unKept > 0 ? 1 : 0) + unEntry, &pmstrNew, &pOut), MODULE_USERDB);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Creating new history string failed\n");
        } else {
            if (unKept > 0) {
                std::memcpy(pOut, pmstrKept->strContent, unKept);
                pOut[unKept] = ' ';
            }
            std::memcpy(pOut + unKept + (unKept > 0 ? 1 : 0), strEntry, unEntry);
            result = HRLN_XUDB_StoreUserAttribute(a_pUser, "PW_HISTORY", pmstrNew);
        }
    }
    // Every path after the hash was found comes through here, so a return added further up would
    // leak these buffers.
    XUDB_Str().Free(&pmstrNew);
    XUDB_Str().Free(&pmstrKept);
    XUDB_Str().Free(&pmstrHash);
    XUDB_Mem().Delete(reinterpret_cast<void**>(&strEntry));
    XUDB_Mem().Delete(reinterpret_cast<void**>(&pbyEntry));
    return result;
}

// Applies a new global length at once instead of at each user's next password change. Users with a
// readable length of their own are left alone, as are empty table slots and users without an
// element. A length of zero empties the histories of the others.
HRESULT32 HRLN_XUDB_ApplyHistoryLength(uint32_t a_unLength)
{
    for (HRLN_XUDB_USER& user : HRLN_XUDB_g_aUsers) {
        if (user.strName[0] != '\0' && user.ndeElement != nullptr && XUDB_HistoryLength(&user, true) == UINT32_MAX) {
            HRLN_XUDB_EvictOldPasswords(&user, a_unLength, nullptr);
        }
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_UpdatePasswordHistoryConfig(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrValue)
{
    uint32_t unLength = 0;
    // A missing value is allowed and leaves unLength at zero, which stands for going back to the
    // default.
    if (!a_mstrValue.IsMissing() && HRLN_IS_ERROR(XUDB_ToNumber(a_mstrValue, &unLength))) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_NULL_PARAM, " Failed: Parsing new password history length failed\n");
    }
    if (unLength == a_pUser->unHistoryLen) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_USERDB, "Password history length UNCHANGED: %d\n", static_cast<int>(unLength));
        return XUDB_OK;
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_USERDB, "Changing password history length: %d --> %d\n", static_cast<int>(a_pUser->unHistoryLen),
             static_cast<int>(unLength));
    a_pUser->unHistoryLen = unLength;
    // Zero in the record means no length of its own, so the effective one is looked up before
    // cutting. If that is zero too, the stored history is left alone.
    if (unLength == 0) {
        unLength = HRLN_XUDB_GetEffectiveAttribute(a_pUser);
        if (unLength == 0) {
            return XUDB_OK;
        }
        HRLN_LOG(HRLN_LVL_FILE, MODULE_USERDB, "Changing password history length to DEFAULT: %d\n", static_cast<int>(unLength));
    }
    // Cuts right away: going from 5 to 2 with five entries stored drops the three oldest now.
    HRLN_XUDB_EvictOldPasswords(a_pUser, unLength, nullptr);
    XUDB_MarkChanged();
    return XUDB_OK;
}
