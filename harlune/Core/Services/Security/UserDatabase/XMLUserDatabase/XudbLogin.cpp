// Logging in: the login core with its fixed order of checks, the group test
// and the administrator tests on it, the HTTP Digest A1 values, the start of
// a login through a login object, and renaming users.
#include <cstring>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

// GetUser of an authentication method's table (slot 3).
using XUDB_PFN_GET_USER = HRESULT32 (*)(HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRLN_XUDB_PFN_LOGIN_COMPLETE a_pfnComplete,
                                        void* a_pvCookie, HRLN_USER_HANDLE* a_phUser);

// Only a password passed as plain text can be a marker. One that arrives as an MSTR is never taken
// for one, whatever it holds, so text that a client sent must reach the login core as an MSTR.
bool XUDB_IsMarker(HRLN_STRARG a_mstrPassword, const char* a_strMarker)
{
    return !a_mstrPassword.IsMstr() && a_mstrPassword.Text() == a_strMarker;
}

// The login event of a kind-2 code, unless the login only verifies.
void XUDB_LoginEvent(bool a_bVerify, HRLN_USER_HANDLE a_hUser, HRLN_STRARG a_mstrUserName, ECB* a_pECB,
                     const HRLN_SOCKADDR* a_pAddress, const void* a_pvClientId, uint32_t a_unClientIdLen, uint32_t a_unCode)
{
    if (!a_bVerify) {
        HRLN_XUDB_RaiseSecurityEvent(a_hUser, a_mstrUserName, a_pECB, a_pAddress, a_pvClientId, a_unClientIdLen,
                                     HRLN_XUDB_EVENT_LOGIN, a_unCode);
    }
}

// A refusal with no password to check (an unknown name, a deactivated user,
// a vetoed login) still hashes the given one once, as the check of a known
// user's does, and throws the result away: the time the answer takes does not
// tell whether a name exists.
void XUDB_HashInVain(HRLN_STRARG a_mstrPassword)
{
    // Zeroed first, because HRLN_PHC_Free below runs on the record even when HRLN_PHC_New has
    // failed.
    PHCRecord tRecord{};
    uint8_t abyHash[HRLN_PHC_HASH_SIZE];
    uint32_t unLength = sizeof(abyHash);
    if (!HRLN_IS_ERROR(HRLN_PHC_New(&tRecord))) {
        HRLN_XUDB_HashPassword(&tRecord, a_mstrPassword, abyHash, &unLength);
    }
    // The hash is derived from the given password, so it is wiped from the stack and not just left
    // behind.
    XUDB_Mem().SecureMemset(abyHash, 0, sizeof(abyHash));
    HRLN_PHC_Free(&tRecord);
}

// The checks of the login core up to the session; answers the failure or the user index.
HRESULT32 XUDB_CheckCredentials(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword, uint32_t a_unFlags, ECB* a_pECB,
                                const HRLN_SOCKADDR* a_pAddress, const HRLN_XUDB_CLIENT& a_client, bool* a_pbTrusted,
                                uint32_t* a_punUserIndex)
{
    const bool bVerify = (a_unFlags & HRLN_XUDB_LOGIN_VERIFY_ONLY) != 0;
    // A marker stands in place of a password: the trusted one skips the password check, the
    // refused one makes the login fail in any case. Neither is real input, which is why the
    // control character test below leaves them out.
    const bool bTrusted = XUDB_IsMarker(a_mstrPassword, HRLN_XUDB_PASSWORD_TRUSTED);
    const bool bRefused = XUDB_IsMarker(a_mstrPassword, HRLN_XUDB_PASSWORD_REFUSED);
    // A control character (a NUL above all) would make the name another one
    // where it is read as a C string: refused before anything looks it up.
    if (HRLN_XUDB_HasControl(a_mstrUserName) || (!bTrusted && !bRefused && HRLN_XUDB_HasControl(a_mstrPassword))) {
        *a_punUserIndex = XUDB_ANONYMOUS;
        *a_pbTrusted = false;
        // This return comes before the hook and the login events, so such a login raises neither.
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XUDB_internal_Login", XUDB_CREDENTIALS, "Login name or password holds a control character\n");
    }
    // Holds the first failure while the later checks still run. Returning at once on a veto or an
    // unknown name would skip the hashing below and make those answers faster than that of a wrong
    // password.
    HRESULT32 hrPending = XUDB_OK;
    // Hook numbers start at 1 and the table at 0, hence the minus 1. A login that only verifies
    // does not ask the hook.
    if (!bVerify && HRLN_XUDB_g_ahHooks[HRLN_XUDB_HOOK_BEGIN_LOGIN - 1] != nullptr) {
        // For a marker the hook gets an empty password, so a subscriber never sees the marker
        // text. The result starts as XUDB_OK: a subscriber that leaves it alone lets the login go
        // on.
        HRLN_XUDB_BEGIN_LOGIN_EVENT record = {XUDB_View(a_mstrUserName), (bTrusted || bRefused) ? MSTR_EMPTY_VIEW() : XUDB_View(a_mstrPassword),
                                              a_unFlags, a_pECB, a_pAddress, XUDB_OK};
        HRLN_XUDB_RaiseHook(HRLN_XUDB_HOOK_BEGIN_LOGIN, &record, &record.hrResult);
        if (HRLN_IS_ERROR(record.hrResult)) {
            XUDB_LoginEvent(bVerify, 0, a_mstrUserName, a_pECB, a_pAddress, a_client.pvClientId, a_client.unClientIdLength,
                            HRLN_XUDB_LOGIN_VETOED);
            hrPending = HRLN_RETAG(record.hrResult, MODULE_USERDB);
        }
    }
    // An empty name skips the lookup and counts as known: the login is then checked against the
    // entry of the anonymous user.
    uint32_t unUserIndex = XUDB_ANONYMOUS;
    bool bKnown = true;
    if (MSTR_Len(a_mstrUserName) > 0) {
        const HRESULT32 result = HRLN_XUDB_GetUserIndex(a_mstrUserName, &unUserIndex);
        if (HRLN_IS_ERROR(result)) {
            bKnown = false;
            XUDB_LoginEvent(bVerify, 0, a_mstrUserName, a_pECB, a_pAddress, a_client.pvClientId, a_client.unClientIdLength,
                            HRLN_XUDB_LOGIN_UNKNOWN_USER);
            // A veto that is already pending wins over the unknown name, though the events of both
            // have been raised by now.
            hrPending = HRLN_IS_ERROR(hrPending) ? hrPending : result;
        }
    }
    *a_punUserIndex = unUserIndex;
    *a_pbTrusted = bTrusted && !HRLN_IS_ERROR(hrPending);
    // Placed after the hook and the lookup, so a veto or an unknown name still raises its event
    // before the refusal. A known name is refused here just the same.
    if (bRefused) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XUDB_internal_Login", XUDB_NOT_AUTHENTICATED, "Login without credentials refused\n");
    }
    // A trusted login ends here with the pending result: neither the DEACTIVATED attribute nor a
    // password is looked at.
    if (bTrusted) {
        return hrPending;
    }
    // For an unknown name this entry does not belong to the caller's user. bKnown keeps the
    // attribute from being read, and the pending failure returns before the entry's name is used,
    // so keep that order when adding checks.
    const HRLN_XUDB_USER& user = HRLN_XUDB_g_aUsers[unUserIndex];
    MSTR* pmstrDeactivated = bKnown ? HRLN_XUDB_ReadUserAttribute(&user, "DEACTIVATED") : nullptr;
    const bool bDeactivated =
        pmstrDeactivated != nullptr && HRLN_XUDB_IsDeactivatedValue(pmstrDeactivated->strContent, pmstrDeactivated->unLength);
    // The attribute text belongs to this function and is freed as soon as bDeactivated is worked
    // out from it.
    XUDB_Str().Free(&pmstrDeactivated);
    // One hash covers both cases. It has to come before the two returns below, or a refusal would
    // be quicker than a real password check.
    if (bDeactivated || HRLN_IS_ERROR(hrPending)) {
        XUDB_HashInVain(a_mstrPassword);
    }
    // Tested before the pending failure: a deactivated user whose login was also vetoed gets
    // XUDB_CREDENTIALS and not the code of the veto.
    if (bDeactivated) {
        // Raised directly and not through XUDB_LoginEvent, so a login that only verifies reports a
        // deactivated user too.
        HRLN_XUDB_RaiseSecurityEvent(0, user.strName, a_pECB, a_pAddress, a_client.pvClientId, a_client.unClientIdLength,
                                     HRLN_XUDB_EVENT_DEACTIVATED, 2);
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XUDB_internal_Login", XUDB_CREDENTIALS, "User %s is deactivated\n", user.strName);
    }
    if (HRLN_IS_ERROR(hrPending)) {
        return hrPending;
    }
    // The check uses the name as the user table holds it, not as the caller wrote it. With an
    // empty login name that is the name of the anonymous user.
    const HRESULT32 result = HRLNP_XUDB_LoginUser(user.strName, a_mstrPassword, HRLN_XUDB_g_pXB);
    if (HRLN_IS_ERROR(result)) {
        XUDB_LoginEvent(bVerify, 0, a_mstrUserName, a_pECB, a_pAddress, a_client.pvClientId, a_client.unClientIdLength,
                        HRLN_XUDB_LOGIN_FAILED);
        return HRLN_RETAG(result, MODULE_USERDB);
    }
    return XUDB_OK;
}

// Takes the session of a login: a new one, or a further one for the user of
// the handle the caller holds already.
HRESULT32 XUDB_TakeSession(uint32_t a_unUserIndex, uint32_t a_unFlags, const HRLN_SOCKADDR* a_pAddress, HRLN_USER_HANDLE* a_phUser)
{
    // A handle other than 0 must be valid and belong to the user who has just proved the password.
    // If A's handle comes in with B's credentials, the login fails with XUDB_NOT_AUTHENTICATED and
    // no session is built.
    if (*a_phUser != 0) {
        uint32_t unHeldUser = 0;
        const HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(*a_phUser, false, nullptr, &unHeldUser);
        if (HRLN_IS_ERROR(result) || unHeldUser != a_unUserIndex) {
            return XUDB_NOT_AUTHENTICATED;
        }
    }
    HRLN_USER_HANDLE hNew = 0;
    const HRESULT32 result = HRLN_XUDB_BuildUserHandle(a_pAddress, a_unUserIndex, a_unFlags, &hNew);
    *a_phUser = hNew;
    return result;
}

}  // namespace

// The core behind the other login calls. It settles who the client is, checks the credentials,
// then the block on the client, takes the session, tells the subscribers and last counts the
// outcome. a_phUser is read as well as written: 0 asks for a first session, another value for a
// further one of the same user, and null checks the credentials without a session.
HRESULT32 HRLN_XUDB_internal_Login(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword, uint32_t a_unFlags, ECB* a_pECB,
                                   const HRLN_SOCKADDR* a_pssRemoteAddress, const void* a_pvClientId, uint32_t a_unClientIdLen,
                                   HRLN_USER_HANDLE* a_phUser)
{
    XUDB_GUARD_PTR(a_mstrPassword);
    XUDB_GUARD_RUNNING();
    // Passing both is only logged. The login goes on, and the explicit address wins over that of
    // the request in the next statement.
    if (a_pECB != nullptr && a_pssRemoteAddress != nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_USERDB, "Either a_pECB OR a_pssRemoteAddress are allowed!\n");
    }
    const HRLN_SOCKADDR* pAddress = a_pssRemoteAddress != nullptr ? a_pssRemoteAddress
                                    : a_pECB != nullptr           ? HRLN_XUDB_ClientOfRequest(a_pECB).pRemoteAddress
                                                                  : nullptr;
    HRLN_XUDB_CLIENT client = {a_pECB, pAddress, a_pvClientId, a_unClientIdLen};
    // Without a client id the raw bytes of the address serve as one, so failures are counted per
    // address. The whole HRLN_SOCKADDR is the key. With no id and no address the length stays 0,
    // and both the block check and the counting are left out.
    if (client.pvClientId == nullptr && pAddress != nullptr) {
        client.pvClientId = pAddress;
        client.unClientIdLength = sizeof(HRLN_SOCKADDR);
    }
    const bool bVerify = (a_unFlags & HRLN_XUDB_LOGIN_VERIFY_ONLY) != 0;
    bool bTrusted = false;
    uint32_t unUserIndex = XUDB_ANONYMOUS;
    HRESULT32 result =
        XUDB_CheckCredentials(a_mstrUserName, a_mstrPassword, a_unFlags, a_pECB, pAddress, client, &bTrusted, &unUserIndex);
    // A veto by the hook ends up here as well. XUDB_OK therefore does not prove a session after a
    // trusted login: the caller has to test the handle for 0.
    if (HRLN_IS_ERROR(result) && XUDB_IsMarker(a_mstrPassword, HRLN_XUDB_PASSWORD_TRUSTED)) {
        // A trusted login of a user that is not there: no session, nothing counted.
        if (a_phUser != nullptr) {
            *a_phUser = 0;
        }
        return XUDB_OK;
    }
    // With no session wanted and no password checked, nothing is left to do; this return also
    // skips the block check and the counting.
    if (!HRLN_IS_ERROR(result) && bTrusted && a_phUser == nullptr) {
        return XUDB_OK;
    }
    // Runs after the credentials check, so even the right password does not get a blocked client
    // in. A wrong password has already raised its own event and keeps its own code.
    if (!HRLN_IS_ERROR(result) && client.unClientIdLength != 0 &&
        HRLN_IS_ERROR(HRLN_XUDB_CheckBlocked(client.pvClientId, client.unClientIdLength))) {
        XUDB_LoginEvent(bVerify, 0, a_mstrUserName, a_pECB, pAddress, client.pvClientId, client.unClientIdLength,
                        HRLN_XUDB_LOGIN_BLOCKED);
        result = XUDB_NOT_AUTHENTICATED;
    }
    // Work goes on in a local copy, and the caller's handle is not touched until the outcome is
    // final.
    HRLN_USER_HANDLE hUser = a_phUser != nullptr ? *a_phUser : 0;
    // Depends on a_phUser alone: a login that only verifies still gets a session when the caller
    // passes a handle to fill.
    if (!HRLN_IS_ERROR(result) && a_phUser != nullptr) {
        result = XUDB_TakeSession(unUserIndex, a_unFlags, pAddress, &hUser);
        if (HRLN_IS_ERROR(result)) {
            XUDB_LoginEvent(bVerify, 0, a_mstrUserName, a_pECB, pAddress, client.pvClientId, client.unClientIdLength,
                            HRLN_XUDB_LOGIN_FAILED);
        }
    }
    uint32_t unRecord = 0;
    // Marks the session as one whose login came over TLS. That needs the request itself, so logins
    // by address or client id alone do not get the mark, nor does the anonymous user.
    if (!HRLN_IS_ERROR(result) && a_phUser != nullptr && a_pECB != nullptr && (a_pECB->unFlags & HRLN_FLAG_TLS) != 0 &&
        unUserIndex != XUDB_ANONYMOUS && !HRLN_IS_ERROR(HRLN_XUDB_UserHandleToUserIndex(hUser, true, &unRecord, nullptr))) {
        HRLN_XUDB_g_aSessions[unRecord].unFlags |= XUDB_SESSION_TLS_LOGIN;
    }
    if (!HRLN_IS_ERROR(result) && a_phUser != nullptr && !bVerify) {
        // Raised only once the session exists, because subscribers get its handle. They can still
        // turn the login down by answering an error, and the new session is then logged out again.
        const HRESULT32 hrEvent = HRLN_XUDB_RaiseSecurityEvent(hUser, HRLN_XUDB_g_aUsers[unUserIndex].strName, a_pECB, pAddress,
                                                               client.pvClientId, client.unClientIdLength, HRLN_XUDB_EVENT_LOGIN,
                                                               HRLN_XUDB_LOGIN_OK);
        if (HRLN_IS_ERROR(hrEvent)) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, "Successful login blocked by hook subscriber, logging out user again\n");
            HRLN_XUDB_internal_Logout(hUser, false, a_pECB, pAddress, client.pvClientId, client.unClientIdLength);
            result = hrEvent;
        }
    }
    // Must stay behind the last step that can change the result, since successes and failures are
    // both passed on, including a block or a subscriber's refusal from above.
    if (client.unClientIdLength != 0) {
        HRLN_XUDB_UpdateBruteForceDB(a_pECB, client.pvClientId, client.unClientIdLength, result);
    }
    if (a_phUser != nullptr) {
        *a_phUser = HRLN_IS_ERROR(result) ? 0 : hUser;
    }
    // Success codes other than XUDB_OK are evened out, so callers see either an error or exactly
    // XUDB_OK.
    return HRLN_IS_ERROR(result) ? result : XUDB_OK;
}

// If the client found for the request carries no request pointer, the login goes on with its
// client id alone. The core then knows no address and no TLS state, so the session does not get
// the TLS mark.
HRESULT32 HRLN_XUDB_Login(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword, uint32_t a_unFlags, ECB* a_pECB,
                          HRLN_USER_HANDLE* a_phUser)
{
    const HRLN_XUDB_CLIENT client = HRLN_XUDB_ClientOfRequest(a_pECB);
    if (a_pECB != nullptr && client.pECB == nullptr) {
        return HRLN_XUDB_internal_Login(a_mstrUserName, a_mstrPassword, a_unFlags, nullptr, nullptr, client.pvClientId,
                                        client.unClientIdLength, a_phUser);
    }
    return HRLN_XUDB_internal_Login(a_mstrUserName, a_mstrPassword, a_unFlags, a_pECB, nullptr, nullptr, 0, a_phUser);
}

// For callers that know the address but have no request. The address becomes the client id in the
// core.
HRESULT32 HRLN_XUDB_LoginEx(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword, uint32_t a_unFlags,
                            const HRLN_SOCKADDR* a_pssRemoteAddress, HRLN_USER_HANDLE* a_phUser)
{
    return HRLN_XUDB_internal_Login(a_mstrUserName, a_mstrPassword, a_unFlags, nullptr, a_pssRemoteAddress, nullptr, 0, a_phUser);
}

HRESULT32 HRLN_XUDB_StartLoginProcess(HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRLN_XUDB_PFN_LOGIN_COMPLETE a_pfnComplete,
                                      void* a_pvCookie, HRLN_USER_HANDLE* a_phUser)
{
    // Cleared before the guards, so a failure in them cannot leave an old handle with the caller.
    if (a_phUser != nullptr) {
        *a_phUser = 0;
    }
    XUDB_GUARD_RUNNING();
    XUDB_GUARD_PTR(a_pCredentials);
    // The login object's second word is its method's operation table.
    const void* pMethod = reinterpret_cast<const void* const*>(a_pCredentials)[1];
    XUDB_GUARD_PTR(pMethod);
    // The table is read untyped, so XUDB_PFN_GET_USER has to match the function in slot 3 exactly;
    // the compiler cannot notice a difference.
    return HRLN_RETAG(HRLN_SlotOf<XUDB_PFN_GET_USER>(pMethod, 3)(a_pCredentials, a_pfnComplete, a_pvCookie, a_phUser), MODULE_USERDB);
}

// ---- group tests ----------------------------------------------------------------------------------

HRESULT32 HRLN_XUDB_CheckUser(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrRealm)
{
    XUDB_GUARD_PTR(a_mstrRealm);
    XUDB_GUARD_RUNNING();
    // The system user passes for every realm, before the list is even read.
    if (HRLN_XUDB_IsSystemUser(a_hUserHandle) != 0) {
        return XUDB_OK;
    }
    // Handle 0 means a request without login and is tested with the groups of the anonymous user.
    // A handle that is not 0 but invalid is refused and does not fall back to them.
    HRLN_XUDB_USER* pUser = &HRLN_XUDB_g_aUsers[XUDB_ANONYMOUS];
    if (a_hUserHandle != 0 && HRLN_IS_ERROR(HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pUser))) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, "Given user handle is invalid.\n");
        return XUDB_NOT_AUTHENTICATED;
    }
    // The realm is a list of groups split by commas, and membership in one is enough. For "Admins,
    // Users" the first round tests "Admins"; the second starts at the blank, trims it and tests
    // "Users". The scan goes by length and does not look for a closing NUL.
    const char* p = MSTR_Raw(a_mstrRealm);
    const char* const pEnd = p + MSTR_Len(a_mstrRealm);
    while (p != nullptr && p < pEnd) {
        const char* pComma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(pEnd - p)));
        const char* pPieceEnd = pComma != nullptr ? pComma : pEnd;
        const char* pStart = p;
        while (pStart < pPieceEnd && (*pStart == ' ' || *pStart == '\t' || *pStart == '\r' || *pStart == '\n')) {
            ++pStart;
        }
        while (pPieceEnd > pStart && (pPieceEnd[-1] == ' ' || pPieceEnd[-1] == '\t' || pPieceEnd[-1] == '\r' || pPieceEnd[-1] == '\n')) {
            --pPieceEnd;
        }
        // An empty piece ends the list, so an empty or blank realm lets nobody but the system user
        // in.
        if (pPieceEnd == pStart) {
            break;
        }
        // Only a view into the caller's text, good for the call below and not to be kept.
        const MSTR mstrGroup = MSTR_View(pStart, static_cast<uint32_t>(pPieceEnd - pStart));
        if (HRLNP_XUDB_HasGroup(pUser->strName, &mstrGroup, HRLN_XUDB_g_pXB) != 0) {
            return XUDB_OK;
        }
        // Goes on from pComma, since pPieceEnd may have been moved back by the trimming.
        p = pComma != nullptr ? pComma + 1 : pEnd;
    }
    const int nRealm = static_cast<int>(MSTR_Len(a_mstrRealm));
    // The two codes tell the caller what can help: XUDB_NOT_AUTHENTICATED means a login may give
    // access, XUDB_NOT_SUFFICIENT that this user lacks the group.
    if (HRLN_XUDB_IsAnonymousUserEntry(pUser)) {
        HRLN_FAIL(HRLN_LVL_DEBUG, XUDB_NOT_AUTHENTICATED, "User '%s' cannot access realm '%.*s', give him a chance to login.\n",
                  pUser->strName, nRealm, MSTR_Raw(a_mstrRealm));
    }
    HRLN_FAIL(HRLN_LVL_DEBUG, XUDB_NOT_SUFFICIENT, "User '%s' cannot access realm '%.*s'.\n", pUser->strName, nRealm,
              MSTR_Raw(a_mstrRealm));
}

// Handle 0 is allowed and tests the anonymous user; the system user passes through the shortcut in
// HRLN_XUDB_CheckUser.
HRESULT32 HRLN_XUDB_IsAdministrator(HRLN_USER_HANDLE a_hUserHandle)
{
    return HRLN_RETAG(HRLN_XUDB_CheckUser(a_hUserHandle, HRLN_XUDB_REALM_ADMIN), MODULE_USERDB);
}

HRESULT32 HRLN_XUDB_HasUserAdminRights(HRLN_USER_HANDLE a_hUserHandle)
{
    return HRLN_XUDB_IsAdministrator(a_hUserHandle);
}

// Answers 1 or 0 and no error code: handle 0 and invalid handles simply count as not the system
// user.
uint32_t HRLN_XUDB_IsSystemUser(HRLN_USER_HANDLE a_hUserHandle)
{
    uint32_t unUserIndex = 0;
    return a_hUserHandle != 0 && !HRLN_IS_ERROR(HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, true, nullptr, &unUserIndex)) &&
                   unUserIndex == XUDB_SYSTEM
               ? 1
               : 0;
}

// ---- HTTP Digest A1 ---------------------------------------------------------------------------------

HRESULT32 HRLN_XUDB_CalcA1(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrPassword, HRLN_STRARG a_mstrRealm,
                           HRLN_STRARG a_strAlgo, char* a_strHexA1, uint32_t a_unSize)
{
    HRLN_CRYPT_CONTEXT context{};
    // Digest falls back to MD5 when no algorithm is named.
    const HRLN_STRARG strAlgo = a_strAlgo.IsMissing() ? HRLN_STRARG("MD5") : a_strAlgo;
    HRESULT32 result = HRLN_XUDB_g_pCrypt->HashInit(strAlgo, &context);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_USERDB), " Failed: Cannot get Hash algo.\n");
    }
    const uint32_t unHashLen = HRLN_XUDB_g_pCrypt->GetHashLen(context);
    // Asks for at least one byte, so a null answer can only mean that memory ran out.
    auto* pbyDigest = static_cast<uint8_t*>(XUDB_Mem().New(unHashLen > 0 ? unHashLen : 1));
    if (pbyDigest == nullptr) {
        // Nothing is wanted from the hash here; the call just closes the context that HashInit
        // opened.
        HRLN_XUDB_g_pCrypt->HashFinal(&context, nullptr, 0);
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NO_MEMORY, "no memory for hash value.\n");
    }
    const auto feed = [&](HRLN_STRARG a_str) {
        // An empty text may have no pointer at all; the hash then gets "" with length 0.
        return HRLN_XUDB_g_pCrypt->HashUpdate(context, reinterpret_cast<const uint8_t*>(MSTR_Raw(a_str) != nullptr ? MSTR_Raw(a_str) : ""),
                                              MSTR_Len(a_str));
    };
    // Hashes name:realm:password, for example "anna:Users:secret". The order is sure because C++
    // evaluates a braced list from left to right; as arguments of a function call the five could
    // run in any order. All five run even if one fails, so HashFinal is reached in any case.
    const HRESULT32 aResults[] = {feed(a_mstrUserName), feed(":"), feed(a_mstrRealm), feed(":"), feed(a_mstrPassword)};
    result = HRLN_XUDB_g_pCrypt->HashFinal(&context, pbyDigest, unHashLen);
    // An error while feeding outranks the result of HashFinal, as the digest would then cover
    // incomplete input.
    for (const HRESULT32 r : aResults) {
        result = HRLN_IS_ERROR(r) ? r : result;
    }
    if (!HRLN_IS_ERROR(result)) {
        // Hex takes two characters a byte: an MD5 digest of 16 bytes needs 32 of them. The size of
        // the caller's buffer is passed along as the limit.
        result = HRLN_XUDB_g_pCrypt->BIN2HEX(pbyDigest, unHashLen, a_unSize, a_strHexA1);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: BIN2HEX failed.\n");
        }
    }
    XUDB_Mem().Free(pbyDigest);
    return HRLN_RETAG(result, MODULE_USERDB);
}

HRESULT32 HRLN_XUDB_BuildA1(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrPassword, uint32_t a_unSlot)
{
    if (a_pUser == nullptr || a_pUser->strName[0] == '\0') {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NULL_PARAM, "Invalid user index passed.\n");
    }
    // A given password wins; an empty one means the plain password stored with the user. With
    // neither there is nothing to compute from.
    const HRLN_STRARG strPassword = MSTR_Len(a_mstrPassword) > 0 ? a_mstrPassword : HRLN_STRARG(a_pUser->strPassword);
    if (MSTR_Len(strPassword) == 0) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_AUTHENTICATED,
                  "User has no A1 Keys in Database and no plain password, cannot create A1!\n");
    }
    // The range test must come first, as it protects the array read after it.
    if (a_unSlot >= HRLN_XUDB_MAX_REALMS || a_pUser->apRealms[a_unSlot] == nullptr) {
        HRLN_FAIL(HRLN_LVL_DEBUG, XUDB_NULL_PARAM, "pstrRealm was HRLN_NULL Cannot Build A1 for invalid realm.\n");
    }
    // The order is a contract: the position is the first index into the A1 table, and
    // HRLN_XUDB_GetA1FromUser reads there with the number from HRLN_XUDB_GetAlgoIndex.
    static constexpr const char* s_astrAlgos[HRLN_XUDB_ALGOS] = {"MD5", "SHA256", "SHA512"};
    // Fills the slot for all algorithms at once. If one fails, the values written before it stay.
    for (uint32_t a = 0; a < HRLN_XUDB_ALGOS; ++a) {
        const HRESULT32 result = HRLN_XUDB_CalcA1(a_pUser->strName, strPassword, a_pUser->apRealms[a_unSlot]->strName, s_astrAlgos[a],
                                                  XUDB_A1(a_pUser)[a][a_unSlot], HRLN_XUDB_A1_SIZE);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Calculating A1 for user failed\n");
        }
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_GetA1FromUser(HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrRealmName, HRLN_STRARG a_strAlgo,
                                  MSTR** a_ppmstrHexA1)
{
    HRLN_GUARD_PTR(MODULE_USERDB, a_ppmstrHexA1);
    *a_ppmstrHexA1 = nullptr;
    XUDB_GUARD_PTR(a_mstrUserName);
    XUDB_GUARD_PTR(a_mstrRealmName);
    XUDB_GUARD_RUNNING();
    uint32_t unAlgo = 0;
    HRESULT32 result = HRLN_XUDB_GetAlgoIndex(a_strAlgo, &unAlgo);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Cannot map algo\n");
    }
    // "DOMAIN\user": only the part behind the backslash names the user.
    const char* strName = MSTR_Raw(a_mstrUserName);
    uint32_t unName = MSTR_Len(a_mstrUserName);
    // An empty name may come without a pointer, which memchr must not be given. In "DOM\anna" the
    // length is 8 and the backslash at 3, so 8 - 4 = 4 characters remain: "anna".
    const char* pBackslash = unName > 0 ? static_cast<const char*>(std::memchr(strName, '\\', unName)) : nullptr;
    if (pBackslash != nullptr) {
        unName -= static_cast<uint32_t>(pBackslash + 1 - strName);
        strName = pBackslash + 1;
    }
    HRLN_XUDB_USER* pUser = nullptr;
    const MSTR mstrName = MSTR_View(strName, unName);
    result = HRLN_XUDB_GetUserEntry(&mstrName, &pUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error retrieving user index from name.\n");
    }
    uint32_t unSlot = 0;
    if (pBackslash == nullptr) {
        // Realms fill the slots from the front, so the first empty one ends the search.
        for (; unSlot < HRLN_XUDB_MAX_REALMS - 1 && pUser->apRealms[unSlot] != nullptr; ++unSlot) {
            if (XUDB_Equals(pUser->apRealms[unSlot]->strName, a_mstrRealmName)) {
                break;
            }
        }
        // A value computed earlier is handed out as it is; the plain password is needed only when
        // this one is empty.
        if (pUser->apRealms[unSlot] != nullptr && XUDB_A1(pUser)[unAlgo][unSlot][0] != '\0') {
            return HRLN_RETAG(XUDB_Str().Copy(XUDB_A1(pUser)[unAlgo][unSlot], a_ppmstrHexA1), MODULE_USERDB);
        }
    }
    // The empty password makes HRLN_XUDB_BuildA1 use the stored one. It fails for a user without a
    // stored plain password and for a slot that holds no realm.
    result = HRLN_XUDB_BuildA1(pUser, "", unSlot);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error building A1.\n");
    }
    if (XUDB_A1(pUser)[unAlgo][unSlot][0] == '\0') {
        return XUDB_NOT_FOUND;
    }
    return HRLN_RETAG(XUDB_Str().Copy(XUDB_A1(pUser)[unAlgo][unSlot], a_ppmstrHexA1), MODULE_USERDB);
}

// ---- renaming -----------------------------------------------------------------------------------------

HRESULT32 HRLN_XUDB_SetUserName(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_mstrNewName,
                                HRLN_STRARG a_mstrPassword)
{
    XUDB_GUARD_RUNNING();
    HRLN_XUDB_USER* pUser = nullptr;
    // The name, if given, picks the user to rename. Without it the handle's own user is meant; a
    // bad handle leaves pUser null, which is refused below.
    if (MSTR_Len(a_mstrUserName) > 0) {
        if (HRLN_IS_ERROR(HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser))) {
            HRLN_FAIL(HRLN_LVL_INFO, XUDB_NOT_FOUND, " Failed: Cannot find user name in user database.\n");
        }
    } else if (a_hUserHandle != 0) {
        HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pUser);
    }
    if (pUser == nullptr) {
        return XUDB_FORBIDDEN;
    }
    // "Anonymous" stands for every request without login: it keeps its name.
    if (HRLN_XUDB_IsAnonymousUserEntry(pUser)) {
        HRLN_FAIL(HRLN_LVL_FILE, XUDB_FORBIDDEN, "The user Anonymous cannot be renamed\n");
    }
    HRLN_XUDB_USER* pCaller = nullptr;
    if (a_hUserHandle != 0) {
        HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pCaller);
    }
    HRLN_USER_HANDLE hCaller = a_hUserHandle;
    HRLN_USER_HANDLE hRelogin = 0;
    char strOldName[HRLN_MAX_NAME_LEN];
    // Copies HRLN_MAX_NAME_LEN bytes, so the name field of a user must be at least that large.
    std::memcpy(strOldName, pUser->strName, sizeof(strOldName));
    // Both pointers lead into the one user table, so the same address means the same user. pUser
    // is not null here, so a caller without a valid handle cannot match.
    if (pCaller == pUser) {
        // Renaming oneself takes the password again.
        const HRESULT32 result = HRLN_XUDB_internal_Login(strOldName, a_mstrPassword.IsMissing() ? HRLN_STRARG("") : a_mstrPassword,
                                                          0, nullptr, nullptr, nullptr, 0, &hRelogin);
        hCaller = hRelogin;
        // After a failed login the access check runs with handle 0, so the rights of the caller's
        // old session do not count for renaming oneself.
        if (HRLN_IS_ERROR(result)) {
            hCaller = 0;
        }
    }
    // Has to run before the logout below, which ends the session hCaller may stand for. It also
    // comes before the tests of the new name, so a caller without rights is not told whether that
    // name is taken.
    HRESULT32 result = HRLN_XUDB_CheckAccess(hCaller, nullptr, strOldName, nullptr, HRLN_XUDB_ACCESS_MODIFY);
    if (hRelogin != 0) {
        // The login above only proved the password: its session goes back at once.
        HRLN_XUDB_internal_Logout(hRelogin, true, nullptr, nullptr, nullptr, 0);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
    } else if (XUDB_Equals(pUser->strName, a_mstrNewName)) {
        result = XUDB_IGNORED;
    } else if (HRLN_XUDB_IsSystemUserEntry(pUser)) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_USERDB,
                 "HRLN_XUDB_IsSystemUserEntry(pUserEntry) was TRUE:\n    System user cannot have a user name.\n");
    } else if (MSTR_Len(a_mstrNewName) > HRLN_MAX_NAME_LEN - 1 || XUDB_JudgeName(a_mstrNewName) != XUDB_NAME::FIT) {
        HRLN_XUDB_Event(a_hUserHandle, strOldName, HRLN_XUDB_EVENT_INVALID_REQUEST, 2);
        result = XUDB_INVALID_INPUT;
        HRLN_BAILOUT(HRLN_LVL_FILE, result, "Invalid username: empty, too long, reserved or with a character names may not hold\n");
    } else if (uint32_t unIndex = 0; !HRLN_IS_ERROR(HRLN_XUDB_GetUserIndex(a_mstrNewName, &unIndex))) {
        result = XUDB_EXISTS;
        HRLN_BAILOUT(HRLN_LVL_FILE, result,
                     "HRLN_XUDB_ExistUser( hSystemUser, a_mstrNewName ) was TRUE:\n    User with given name does already exist\n");
    } else {
        // The XML element is changed first: if that fails, the table keeps the old name and the
        // two still agree. A user without an element is renamed in the table only.
        if (pUser->ndeElement != nullptr) {
            result = HRLN_RETAG(XUDB_XB().SetAttribute(pUser->ndeElement, "NAME", a_mstrNewName), MODULE_USERDB);
        }
        if (!HRLN_IS_ERROR(result)) {
            XUDB_CopyName(pUser->strName, sizeof(pUser->strName), a_mstrNewName);
            XUDB_MarkChanged();
            // The user name is part of what A1 hashes, so values made for the old name do not fit
            // the new one. They can be computed anew only from the plain password, and the name
            // must already be changed by then.
            if (MSTR_Len(a_mstrPassword) > 0) {
                result = HRLN_XUDB_UpdateA1(pUser, a_mstrPassword);
                if (HRLN_IS_ERROR(result)) {
                    HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Updating A1 failed\n");
                }
            }
            HRLN_XUDB_Event(a_hUserHandle, pUser->strName, HRLN_XUDB_EVENT_RENAMED, 1);
        }
    }
    const HRESULT32 resultWrite = HRLN_XUDB_WriteUserDataBase(nullptr, false);
    // The error of the rename comes first, then that of the write. With neither, the result passes
    // through, so XUDB_IGNORED for an unchanged name reaches the caller.
    return HRLN_IS_ERROR(result) ? result : (HRLN_IS_ERROR(resultWrite) ? resultWrite : result);
}
