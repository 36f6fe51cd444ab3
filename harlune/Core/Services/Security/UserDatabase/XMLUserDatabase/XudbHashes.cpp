// Stored password hashes (HASHED_PASSWORD, HASHED_A1) and the digest hashes
// of every membership, and the start-up conversion of plain passwords and
// digest-only users.
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

// The index of a name here is the algorithm index used throughout: it selects the attribute in
// XUDB_A1_ATTRIBUTES and the first dimension of XUDB_A1(). "SHA256" is index 1, so its digest is
// written as "A1-SHA256". The two arrays must keep the same order.
constexpr const char* XUDB_ALGO_NAMES[HRLN_XUDB_ALGOS] = {"MD5", "SHA256", "SHA512"};
constexpr const char* XUDB_A1_ATTRIBUTES[HRLN_XUDB_ALGOS] = {"A1", "A1-SHA256", "A1-SHA512"};

}  // namespace

// An empty hash counts as none, so HRLN_XUDB_MigrateA1Hashes still treats such a user as not yet
// converted.
bool XUDB_HasPasswordHash(const HRLN_XUDB_USER* a_pUser)
{
    return a_pUser->tPassword.pmstrHash != nullptr && a_pUser->tPassword.pmstrHash->unLength > 0;
}

HRESULT32 HRLN_XUDB_LoadPassword(HRLN_STRARG a_mstrPHC, HRLN_XUDB_USER* a_pUser)
{
    // The old record is released first and the new one is decoded straight into the user, so a
    // failed decode does not bring the old password back. HRLN_XUDB_StorePasswordEntry, in
    // contrast, decodes into a local record and keeps the old one on failure.
    HRLN_PHC_Free(&a_pUser->tPassword);
    const HRESULT32 result = HRLN_PHC_Decode(a_mstrPHC, &a_pUser->tPassword);
    if (HRLN_IS_ERROR(result)) {
        HRLN_PHC_Free(&a_pUser->tPassword);
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_USERDB), " Failed: INVALID XUDB DATA\n");
    }
    return XUDB_OK;
}

// Takes a ready PHC string, checks it, writes it to the user's element and only then replaces the
// record in memory. Until the attribute is stored, each failure frees the local record and leaves
// the user's current password in place.
HRESULT32 HRLN_XUDB_StorePasswordEntry(HRLN_XUDB_USER* a_pUser, uint32_t a_unKind, HRLN_STRARG a_mstrPHC)
{
    if (a_pUser == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NULL_PARAM, " Null Parameter: a_pEntry\n");
    }
    PHCRecord tRecord{};
    HRESULT32 result = HRLN_PHC_Decode(a_mstrPHC, &tRecord);
    if (HRLN_IS_ERROR(result)) {
        HRLN_PHC_Free(&tRecord);
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_USERDB), " Failed: INVALID XUDB DATA\n");
    }
    // A short hash would let a large share of wrong passwords in.
    if (tRecord.pmstrHash == nullptr || tRecord.pmstrHash->unLength < HRLN_XUDB_MIN_HASH_LENGTH) {
        HRLN_PHC_Free(&tRecord);
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_NULL_PARAM, "Password hash shorter than %u bytes refused\n",
                  static_cast<unsigned>(HRLN_XUDB_MIN_HASH_LENGTH));
    }
    // The kind picks the attribute: anything other than XUDB_HASH_A1 is handled as a plain
    // password hash, here and in the flag handling below.
    result = HRLN_XUDB_StoreUserAttribute(a_pUser, a_unKind == XUDB_HASH_A1 ? "HASHED_A1" : "HASHED_PASSWORD", a_mstrPHC);
    if (HRLN_IS_ERROR(result)) {
        HRLN_PHC_Free(&tRecord);
        return result;
    }
    HRLN_PHC_Free(&a_pUser->tPassword);
    // The struct copy hands the strings of tRecord over to the user. From here on tRecord must not
    // be freed, as both would point to the same memory.
    a_pUser->tPassword = tRecord;
    if (a_unKind == XUDB_HASH_A1) {
        a_pUser->unFlags |= HRLN_XUDB_USER_HASHED_A1;
    } else {
        // A hash made from the real password replaces one made from the digest, so both the flag
        // and any HASHED_A1 attribute have to go. Otherwise the entry would still be marked as
        // hashed from A1.
        a_pUser->unFlags &= ~HRLN_XUDB_USER_HASHED_A1;
        MSTR* pmstrOld = HRLN_XUDB_ReadUserAttribute(a_pUser, "HASHED_A1");
        if (pmstrOld != nullptr) {
            HRLN_XUDB_SetUserAttribute(HRLN_XUDB_SystemHandle(), a_pUser->strName, "HASHED_A1", nullptr);
        }
        XUDB_Str().Free(&pmstrOld);
    }
    HRLN_XUDB_WriteUserDataBase(nullptr, false);
    return XUDB_OK;
}

// Hashes a_mstrPassword with a new PHC record and passes the encoded text to
// HRLN_XUDB_StorePasswordEntry. For XUDB_HASH_A1 the text given is the digest, not the password.
// Each step runs only if the one before succeeded, so the clean-up at the end is reached on every
// path.
HRESULT32 HRLN_XUDB_StorePassword(HRLN_XUDB_USER* a_pUser, uint32_t a_unKind, HRLN_STRARG a_mstrPassword)
{
    PHCRecord tRecord{};
    HRESULT32 result = HRLN_PHC_New(&tRecord);
    uint8_t abyHash[HRLN_PHC_HASH_SIZE];
    // Passes the buffer size in; afterwards it is taken as the length of the hash, both here and
    // in HRLN_XUDB_IsSamePassword.
    uint32_t unLength = sizeof(abyHash);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_HashPassword(&tRecord, a_mstrPassword, abyHash, &unLength);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_PHC_SetHash(&tRecord, abyHash, unLength);
    }
    XUDB_Mem().SecureMemset(abyHash, 0, sizeof(abyHash));
    MSTR* pmstrText = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_PHC_ToString(&tRecord, &pmstrText);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Encoding PHC string failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_StorePasswordEntry(a_pUser, a_unKind, pmstrText);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Storing hashed password entry failed\n");
        }
    }
    // HRLN_XUDB_StorePasswordEntry decodes the text into a record of its own, so this one still
    // belongs to this function and is freed after success too.
    HRLN_PHC_Free(&tRecord);
    XUDB_Str().Free(&pmstrText);
    return HRLN_RETAG(result, MODULE_USERDB);
}

// Hashes the password with the parameters of the stored string and compares the two results. A
// string that cannot be decoded, a record without a hash, a failed hash run or a different length
// all give false.
bool HRLN_XUDB_IsSamePassword(HRLN_STRARG a_mstrPHC, HRLN_STRARG a_mstrPassword)
{
    PHCRecord tRecord{};
    if (HRLN_IS_ERROR(HRLN_PHC_Decode(a_mstrPHC, &tRecord))) {
        HRLN_PHC_Free(&tRecord);
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_USERDB, " Failed: Decoding password string failed\n");
        return false;
    }
    uint8_t abyHash[HRLN_PHC_HASH_SIZE];
    uint32_t unLength = sizeof(abyHash);
    bool bSame = !HRLN_IS_ERROR(HRLN_XUDB_HashPassword(&tRecord, a_mstrPassword, abyHash, &unLength)) && tRecord.pmstrHash != nullptr &&
                 tRecord.pmstrHash->unLength == unLength;
    uint8_t byDiff = 0;
    // The loop collects differences instead of stopping at the first, so its running time does not
    // tell how many leading bytes match. Bytes 0x5A and 0x5B leave 0x01 in byDiff, and no later
    // byte can clear that bit again.
    for (uint32_t i = 0; bSame && i < unLength; ++i) {
        byDiff |= static_cast<uint8_t>(tRecord.pmstrHash->strContent[i] ^ abyHash[i]);
    }
    XUDB_Mem().SecureMemset(abyHash, 0, sizeof(abyHash));
    HRLN_PHC_Free(&tRecord);
    return bSame && byDiff == 0;
}

HRESULT32 HRLN_XUDB_GetAlgoIndex(HRLN_STRARG a_strAlgo, uint32_t* a_punIndex)
{
    XUDB_GUARD_PTR(a_punIndex);
    *a_punIndex = 0;
    // A missing name means MD5. An unknown name is an error although the index was already set to
    // 0, so callers must check the result before using the index.
    const HRLN_STRARG strAlgo = a_strAlgo.IsMissing() ? HRLN_STRARG("MD5") : a_strAlgo;
    for (uint32_t a = 0; a < HRLN_XUDB_ALGOS; ++a) {
        if (XUDB_EqualsNoCase(strAlgo, XUDB_ALGO_NAMES[a])) {
            *a_punIndex = a;
            return XUDB_OK;
        }
    }
    HRLN_FAIL(HRLN_LVL_ERROR, XUDB_NOT_FOUND, "Hash algo %.*s unknown\n", static_cast<int>(MSTR_Len(strAlgo)), MSTR_Raw(strAlgo));
}

// Fills one realm slot of the user in one of three ways: a given digest is copied under its
// algorithm; without one the digest is built from the plain password; with neither, the slot stays
// as it is and the call still succeeds. a_unSlot must already be a valid realm slot.
HRESULT32 HRLN_XUDB_AddA1ToUser(HRLN_XUDB_USER* a_pUser, uint32_t a_unSlot, HRLN_STRARG a_mstrA1, HRLN_STRARG a_strAlgo)
{
    uint32_t unAlgo = 0;
    const HRESULT32 result = HRLN_XUDB_GetAlgoIndex(a_strAlgo, &unAlgo);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Cannot map algo\n");
    }
    if (MSTR_Len(a_mstrA1) > 0) {
        XUDB_CopyName(XUDB_A1(a_pUser)[unAlgo][a_unSlot], HRLN_XUDB_A1_SIZE, a_mstrA1);
        return XUDB_OK;
    }
    if (a_pUser->strPassword[0] == '\0') {
        return XUDB_OK;
    }
    // Before start-up completion the digest hashes wait for the completion work.
    if (!HRLN_XUDB_g_bStartupComplete) {
        // This only notes that work is waiting. The slot itself stays unfilled until the digests
        // are built from the plain password.
        HRLN_XUDB_g_bA1Pending = true;
        return XUDB_OK;
    }
    return HRLN_XUDB_BuildA1(a_pUser, a_pUser->strPassword, a_unSlot);
}

HRESULT32 HRLN_XUDB_AddRealmWithAllA1_Ex(HRLN_XUDB_USER* a_pUser, uint32_t a_unSlot, bool a_bWrite)
{
    if (a_pUser == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NULL_PARAM, " Null Parameter: a_pUser\n");
    }
    // A user without an element, or a slot without a realm, has nowhere to store the digests. That
    // is reported as XUDB_IGNORED and nothing is changed.
    if (a_pUser->ndeElement == nullptr || a_unSlot >= HRLN_XUDB_MAX_REALMS || a_pUser->apRealms[a_unSlot] == nullptr) {
        return XUDB_IGNORED;
    }
    HRLN_XB_GROUP hGroup = nullptr;
    HRESULT32 result =
        HRLN_RETAG(XUDB_XB().AddGroup(a_pUser->ndeElement, a_pUser->apRealms[a_unSlot]->strName, &hGroup), MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    XUDB_MarkChanged();
    // Algorithms with an empty digest are skipped, so no empty attribute is written. With only the
    // MD5 digest known, the group gets "A1" and nothing for the other two.
    for (uint32_t a = 0; a < HRLN_XUDB_ALGOS && !HRLN_IS_ERROR(result); ++a) {
        if (XUDB_A1(a_pUser)[a][a_unSlot][0] != '\0') {
            result = HRLN_RETAG(XUDB_XB().SetGroupAttribute(hGroup, XUDB_A1_ATTRIBUTES[a], XUDB_A1(a_pUser)[a][a_unSlot]), MODULE_USERDB);
        }
    }
    if (!HRLN_IS_ERROR(result) && a_bWrite) {
        result = HRLN_XUDB_WriteUserDataBase(nullptr, false);
    }
    return result;
}

// Rebuilds the digests of each realm from a new password. Realms fill the slots from the front, so
// the first null pointer ends the list.
HRESULT32 HRLN_XUDB_UpdateA1(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrPassword)
{
    char strPassword[HRLN_MAX_NAME_LEN];
    XUDB_CopyName(strPassword, sizeof(strPassword), a_mstrPassword);
    HRESULT32 result = XUDB_OK;
    for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS && a_pUser->apRealms[s] != nullptr; ++s) {
        if (HRLN_IS_ERROR(HRLN_XUDB_BuildA1(a_pUser, strPassword, s))) {
            break;
        }
        // Passing false keeps the file from being saved once per realm; the single save follows
        // the loop.
        result = HRLN_XUDB_AddRealmWithAllA1_Ex(a_pUser, s, false);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Adding A1 to DB failed\n");
            break;
        }
    }
    // Errors in the loop use break rather than return, so that the password copy is wiped and the
    // realms already done are saved.
    XUDB_Mem().SecureMemset(strPassword, 0, sizeof(strPassword));
    const HRESULT32 resultWrite = HRLN_XUDB_WriteUserDataBase(nullptr, false);
    return HRLN_IS_ERROR(result) ? result : resultWrite;
}

// Converts each named user that still has a plain password: first the password hash, then one set
// of digests per realm. A user in three realms gets one StorePassword call and three BuildA1
// calls. The first error ends the run, but the file is still written and that error is returned.
HRESULT32 HRLN_XUDB_CalcA1Hashes(HRLN_STRARG a_mstrFileName, bool a_bRemovePlain)
{
    // Each stored hash would save the file on its own: the file takes them all
    // in the one save at the end.
    const bool bSuspended = HRLN_XUDB_g_bSuspendWrite;
    HRLN_XUDB_g_bSuspendWrite = true;
    HRESULT32 result = XUDB_OK;
    for (uint32_t i = XUDB_ROOT; i < HRLN_XUDB_REAL_MAX_USER_ENTRIES && !HRLN_IS_ERROR(result); ++i) {
        HRLN_XUDB_USER& user = HRLN_XUDB_g_aUsers[i];
        if (user.strName[0] == '\0' || user.strPassword[0] == '\0') {
            continue;
        }
        result = HRLN_XUDB_StorePassword(&user, XUDB_HASH_PASSWORD, user.strPassword);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Storing password failed\n");
            break;
        }
        for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS && user.apRealms[s] != nullptr && !HRLN_IS_ERROR(result); ++s) {
            result = HRLN_XUDB_BuildA1(&user, user.strPassword, s);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Calculating A1 for user failed\n");
            } else {
                HRLN_XUDB_AddRealmWithAllA1_Ex(&user, s, false);
            }
        }
        // The plain password may go only after all digests are built, since HRLN_XUDB_BuildA1
        // needs it for each realm. After an error it stays, so the user can be converted later.
        if (!HRLN_IS_ERROR(result) && a_bRemovePlain) {
            // No plain password stays in the file, nor in memory.
            HRLN_XUDB_StoreUserAttribute(&user, "PASSWORD", nullptr);
            XUDB_Mem().SecureMemset(user.strPassword, 0, sizeof(user.strPassword));
        }
    }
    // The earlier value is put back rather than false, so a suspension set by the caller survives.
    // This must come before the final write, which would otherwise still see the suspension set
    // here.
    HRLN_XUDB_g_bSuspendWrite = bSuspended;
    const HRESULT32 resultWrite = HRLN_XUDB_WriteUserDataBase(a_mstrFileName, false);
    return HRLN_IS_ERROR(result) ? result : resultWrite;
}

// Handles users known only by their digest. Those that already have a password hash are skipped,
// so a run that stopped at a failed store can be repeated without touching the converted ones.
HRESULT32 HRLN_XUDB_MigrateA1Hashes()
{
    for (uint32_t i = XUDB_ROOT; i < HRLN_XUDB_REAL_MAX_USER_ENTRIES; ++i) {
        HRLN_XUDB_USER& user = HRLN_XUDB_g_aUsers[i];
        if (user.strName[0] == '\0' || XUDB_HasPasswordHash(&user) || user.ndeElement == nullptr) {
            continue;
        }
        MSTR* pmstrA1 = nullptr;
        if (HRLN_IS_ERROR(HRLN_XUDB_GetA1FromUser(user.strName, HRLN_XUDB_REALM_HARLUNE, "MD5", &pmstrA1)) || pmstrA1 == nullptr) {
            continue;
        }
        // The digest is all that is known of the password: it is hashed instead.
        const HRESULT32 result = HRLN_XUDB_StorePassword(&user, XUDB_HASH_A1, pmstrA1);
        // Freed before the result is checked, because HRLN_FAIL leaves the function.
        XUDB_Str().Free(&pmstrA1);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Storing hashed A1 failed\n");
        }
        user.unFlags |= HRLN_XUDB_USER_HASHED_A1;
    }
    return XUDB_OK;
}

// Lets an administrator set a password from a ready PHC string. Both rights checks come before the
// string is decoded or the user looked up, so a caller without rights learns nothing about either.
HRESULT32 HRLN_XUDB_SetHashedPasswordString(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPHC)
{
    XUDB_GUARD_RUNNING();
    XUDB_GUARD_PTR(a_mstrPHC);
    HRESULT32 result = HRLN_XUDB_IsAdministrator(a_hUserHandle);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Only Admins might set other users hashed passwords\n");
    }
    // The administrator needs the modify right on the target as well: the root
    // user and users of groups he is not in keep their passwords.
    result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, nullptr, HRLN_XUDB_ACCESS_MODIFY);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Insufficient user rights.\n");
    }
    // A trial decode only: the record is dropped at once, and HRLN_XUDB_StorePasswordEntry decodes
    // the string again for keeping.
    PHCRecord tRecord{};
    result = HRLN_PHC_Decode(a_mstrPHC, &tRecord);
    HRLN_PHC_Free(&tRecord);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_USERDB), " Failed: Decoding password string failed\n");
    }
    HRLN_XUDB_USER* pUser = nullptr;
    result = HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser);
    // The anonymous and system entries are answered like an unknown name, so they cannot be given
    // a password here.
    if (HRLN_IS_ERROR(result) || HRLN_XUDB_IsAnonymousUserEntry(pUser) || HRLN_XUDB_IsSystemUserEntry(pUser)) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_FOUND, " Failed: Cannot find user name in user database.\n");
    }
    result = HRLN_XUDB_StorePasswordEntry(pUser, XUDB_HASH_PASSWORD, a_mstrPHC);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Storing hashed password entry failed\n");
    }
    // Reached only once the new hash is stored, so a refused change ends no session.
    HRLN_XUDB_EndUserSessions(XUDB_IndexOf(pUser), a_hUserHandle, "changed password");
    return XUDB_OK;
}
