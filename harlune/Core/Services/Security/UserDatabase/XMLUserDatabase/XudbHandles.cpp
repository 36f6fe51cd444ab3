// User handles and the session records behind them: validation, taking and
// giving back, logout, release, sweep, the 1000 ms timer and the small
// operations on a session (nonces, authentication info, persisting).
#include <cstring>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

// Records without references are kept this long after their last activity.
constexpr uint32_t XUDB_CACHED_HANDLE_MS = 60000;
// The sessions one user holds at most: half of the records the users share
// (the system user keeps one), so that no account, however often it logs in,
// takes the records of the others. A further login of that user ends its own
// least recently used session.
constexpr uint32_t XUDB_MAX_SESSIONS_PER_USER = (HRLN_XUDB_MAX_SESSIONS - 1) / 2;

// The highest generation each record ever had: a restore point puts older
// generations back, and the next take must not hand out a handle that was
// issued before (and given up) once more.
uint16_t HRLN_XUDB_g_aunGenerationHigh[HRLN_XUDB_MAX_SESSIONS] = {};

const char* XUDB_UserName(uint32_t a_unUserIndex)
{
    // An index outside the table gives an empty string, so log lines and events can use the result
    // without a check of their own.
    return a_unUserIndex < HRLN_XUDB_REAL_MAX_USER_ENTRIES ? HRLN_XUDB_g_aUsers[a_unUserIndex].strName : "";
}

// The system user's sessions never expire. For others the user's time-out applies, and UINT32_MAX
// means there is none. CheckElapsed reports an interval that has run out as an error status, hence
// the test for an error.
bool XUDB_SessionExpired(const HRLN_XUDB_SESSION& a_session)
{
    if (a_session.unUserIndex == XUDB_SYSTEM) {
        return false;
    }
    const uint32_t unTimeout = HRLN_XUDB_SessionTimeout(a_session.unUserIndex);
    return unTimeout != UINT32_MAX && HRLN_IS_ERROR(XUDB_Timer().CheckElapsed(0, a_session.unLastActivity, unTimeout, nullptr));
}

// The record a login gives up for a new one: the user's own least recently
// used one once he holds his share; else, in a full table, the least recently
// used one of the user who holds the most (two at least).
// HRLN_XUDB_MAX_SESSIONS: none (a free record is there, or every user holds
// one; the system user and anonymous logins share theirs and keep them).
uint32_t XUDB_RecordToTake(uint32_t a_unUserIndex)
{
    const uint32_t unNow = XUDB_Timer().GetTickCount();
    uint32_t aunCount[HRLN_XUDB_REAL_MAX_USER_ENTRIES] = {};
    uint32_t aunLeastRecent[HRLN_XUDB_REAL_MAX_USER_ENTRIES] = {};
    bool bFree = false;
    // One pass collects, for each user, the number of sessions in use and the record with the
    // oldest activity. Both choices below are made from these two arrays.
    for (uint32_t r = 0; r < HRLN_XUDB_MAX_SESSIONS; ++r) {
        const HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[r];
        const uint32_t u = session.unUserIndex;
        // Records without references are not counted as sessions; they just show that a free one
        // exists.
        if (session.unRefCount == 0 || u >= HRLN_XUDB_REAL_MAX_USER_ENTRIES) {
            bFree = bFree || session.unRefCount == 0;
            continue;
        }
        // Ages are compared as unsigned distances from now, which stays right when the tick
        // counter wraps: with now at 5, a tick of 0xFFFFFFF6 is 15 old and a tick of 2 is 3 old.
        // The first session of a user is taken without comparing, because the initial 0 in the
        // array is a real record number.
        if (aunCount[u]++ == 0 ||
            unNow - session.unLastActivity > unNow - HRLN_XUDB_g_aSessions[aunLeastRecent[u]].unLastActivity) {
            aunLeastRecent[u] = r;
        }
    }
    const bool bShared = a_unUserIndex == XUDB_SYSTEM || a_unUserIndex == XUDB_ANONYMOUS;
    // The user's own share is tested before free records are considered, so the limit holds in a
    // half-empty table too. With 101 records the share would be (101 - 1) / 2 = 50, and the 51st
    // login would end that user's oldest session.
    if (!bShared && a_unUserIndex < HRLN_XUDB_REAL_MAX_USER_ENTRIES && aunCount[a_unUserIndex] >= XUDB_MAX_SESSIONS_PER_USER) {
        return aunLeastRecent[a_unUserIndex];
    }
    // Starting at 1 means a user with a single session never loses it to someone else. With counts
    // of 3, 5 and 5 the first user with 5 is chosen, since a later one must exceed the maximum. A
    // free record keeps the loop from running at all.
    uint32_t unMost = 1;
    uint32_t unTaken = HRLN_XUDB_MAX_SESSIONS;
    for (uint32_t u = XUDB_ROOT; u < HRLN_XUDB_REAL_MAX_USER_ENTRIES && !bFree; ++u) {
        if (aunCount[u] > unMost) {
            unMost = aunCount[u];
            unTaken = aunLeastRecent[u];
        }
    }
    return unTaken;
}

}  // namespace

// Gives the record a new generation, which makes handles issued for it earlier invalid.
void HRLN_XUDB_NextGeneration(uint32_t a_unRecord)
{
    uint16_t& unHigh = HRLN_XUDB_g_aunGenerationHigh[a_unRecord];
    const uint16_t unCurrent = HRLN_XUDB_g_aSessions[a_unRecord].unGeneration;
    // Counts on from the higher of the two values. If the record had reached 7 and a restore point
    // put it back to 5, the next one is 8 and not 6, which was already issued. After 65535 the
    // cast gives 0, and the next step turns that into 1.
    unHigh = static_cast<uint16_t>((unHigh > unCurrent ? unHigh : unCurrent) + 1);
    // Generation 0 of record 0 would make the null handle.
    unHigh = unHigh == 0 ? 1 : unHigh;
    HRLN_XUDB_g_aSessions[a_unRecord].unGeneration = unHigh;
}

// The user's own time-out wins over the general setting; 0 in the user's entry means "use the
// setting". An own value of 0 with a setting of 600000 gives 600000, and 0 in both gives
// UINT32_MAX, which XUDB_SessionExpired reads as no time-out.
uint32_t HRLN_XUDB_SessionTimeout(uint32_t a_unUserIndex)
{
    const uint32_t unOwn = a_unUserIndex < HRLN_XUDB_REAL_MAX_USER_ENTRIES ? HRLN_XUDB_g_aUsers[a_unUserIndex].unInactivityTimeout : 0;
    const uint32_t unTimeout = unOwn != 0 ? unOwn : HRLN_XUDB_g_Settings.unInactivityTimeout;
    // 0 configures sessions without time-out.
    return unTimeout != 0 ? unTimeout : UINT32_MAX;
}

// The central check of a handle; the other operations on sessions go through it. It tests range,
// generation, references, the user's entry and then the time-out, and changes nothing in the
// session. The outputs are 0 unless the handle passes.
HRESULT32 HRLN_XUDB_UserHandleToUserIndex(HRLN_USER_HANDLE a_hUserHandle, bool a_bSkipTimeout, uint32_t* a_punRecord,
                                          uint32_t* a_punUserIndex)
{
    if (a_punRecord != nullptr) {
        *a_punRecord = 0;
    }
    if (a_punUserIndex != nullptr) {
        *a_punUserIndex = 0;
    }
    XUDB_GUARD_RUNNING();
    // The null handle gets a status of its own and outputs of 0, which would also be valid
    // indexes. Callers that need a real session therefore test the handle for zero besides looking
    // at the status.
    if (a_hUserHandle == 0) {
        return XUDB_IGNORED;
    }
    // The low 16 bits are the record number and the next 16 its generation: 0x00030005 means
    // record 5 in generation 3. Bits above the lowest 32 must be zero.
    const size_t unRecord = a_hUserHandle & 0xFFFF;
    if (unRecord >= HRLN_XUDB_MAX_SESSIONS || (a_hUserHandle >> 32) != 0) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_MALFORMED, "Userindex out of bounds: %zu.\n", unRecord);
    }
    const HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[unRecord];
    // A record may have been given to another login since the handle was issued; the generation
    // tells the two apart. A record without references is refused even when the generation still
    // matches.
    if (((a_hUserHandle >> 16) & 0xFFFF) != session.unGeneration || session.unRefCount == 0) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, XUDB_MALFORMED, "Unexpected reference count for user handle (user handle too old!): %zu.\n",
                  static_cast<size_t>(session.unRefCount));
    }
    // A deleted user leaves an empty name in the table. The system entry is exempt from this test.
    if (session.unUserIndex != XUDB_SYSTEM && HRLN_XUDB_g_aUsers[session.unUserIndex].strName[0] == '\0') {
        HRLN_FAIL(HRLN_LVL_VERBOSE, XUDB_MALFORMED, "Unexpected reference count for user handle (user deleted!): %zu.\n",
                  static_cast<size_t>(session.unRefCount));
    }
    // An expired session is reported but not released here; the sweep or the next login that needs
    // a new record does that. Logout and termination skip this test so that they can still end
    // such a session.
    if (!a_bSkipTimeout && XUDB_SessionExpired(session)) {
        return XUDB_EXPIRED;
    }
    if (a_punRecord != nullptr) {
        *a_punRecord = static_cast<uint32_t>(unRecord);
    }
    if (a_punUserIndex != nullptr) {
        *a_punUserIndex = session.unUserIndex;
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_GetUserEntryOfHandle(HRLN_USER_HANDLE a_hUserHandle, uint32_t* a_punRecord, HRLN_XUDB_USER** a_ppUser)
{
    *a_ppUser = nullptr;
    uint32_t unUserIndex = 0;
    const HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, a_punRecord, &unUserIndex);
    // For handle 0 the status is passed on and the entry stays null, so callers cannot take user
    // index 0 for the owner of a null handle.
    if (HRLN_IS_ERROR(result) || a_hUserHandle == 0) {
        return result;
    }
    *a_ppUser = &HRLN_XUDB_g_aUsers[unUserIndex];
    return XUDB_OK;
}

// Hands out a session in two stages: a shareable login first looks for a live shared record of the
// same user, and otherwise a new record is prepared. Both paths meet at the end, where a reference
// is added and the times are set. Each successful call needs a logout to give its reference back.
HRESULT32 HRLN_XUDB_BuildUserHandle(const HRLN_SOCKADDR* a_pssRemoteAddress, uint32_t a_unUserIndex, uint32_t a_unFlags,
                                    HRLN_USER_HANDLE* a_ppvUserHandle)
{
    XUDB_GUARD_RUNNING();
    XUDB_GUARD_PTR(a_ppvUserHandle);
    *a_ppvUserHandle = 0;
    // Logins without credentials ("Anonymous") share one record: clients
    // without a password cannot take the records real users log in with.
    const bool bReusable = (a_unFlags & HRLN_XUDB_LOGIN_REUSABLE) != 0 || a_unUserIndex == XUDB_ANONYMOUS;
    uint32_t unTaken = HRLN_XUDB_MAX_SESSIONS;
    const char* strWord = "Reusing";
    for (uint32_t r = 0; bReusable && r < HRLN_XUDB_MAX_SESSIONS && unTaken == HRLN_XUDB_MAX_SESSIONS; ++r) {
        HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[r];
        if ((session.unFlags & XUDB_SESSION_REUSABLE) == 0 || session.unUserIndex != a_unUserIndex || session.unRefCount == 0) {
            continue;
        }
        // An expired shared session is not revived. It is released, the search goes on, and if
        // nothing else fits the login gets a new record with new nonces.
        if (XUDB_SessionExpired(session)) {
            HRLN_XUDB_ReleaseSession(r, XUDB_RELEASE_EXPIRED);
            continue;
        }
        unTaken = r;
        // A shared record holds one client address, so the latest login that supplies one replaces
        // the earlier address.
        if (a_pssRemoteAddress != nullptr) {
            session.tClientAddress = *a_pssRemoteAddress;
        }
    }
    if (unTaken == HRLN_XUDB_MAX_SESSIONS) {
        strWord = "New";
        // Expired records count as free, then a login may take one in use.
        for (uint32_t r = 0; r < HRLN_XUDB_MAX_SESSIONS; ++r) {
            HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[r];
            // Expired sessions are released before a record is chosen, so a live session is not
            // given up while an expired one still occupies a place.
            if (session.unRefCount > 0 && XUDB_SessionExpired(session)) {
                HRLN_XUDB_ReleaseSession(r, XUDB_RELEASE_EXPIRED);
            }
        }
        const uint32_t unGivenUp = XUDB_RecordToTake(a_unUserIndex);
        if (unGivenUp != HRLN_XUDB_MAX_SESSIONS) {
            // The holder is read before the release, which resets the record's user index.
            const uint32_t unHolder = HRLN_XUDB_g_aSessions[unGivenUp].unUserIndex;
            HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, "Session %8p of user %s ended: least recently used, for a login of user %s\n",
                     reinterpret_cast<void*>(XUDB_HandleOf(unGivenUp)), XUDB_UserName(unHolder), XUDB_UserName(a_unUserIndex));
            // With this reason HRLN_XUDB_ReleaseSession raises no event of its own; the log line
            // above is the trace of the ended session.
            HRLN_XUDB_ReleaseSession(unGivenUp, XUDB_RELEASE_LOGOUT);
        }
        for (uint32_t r = 0; r < HRLN_XUDB_MAX_SESSIONS && unTaken == HRLN_XUDB_MAX_SESSIONS; ++r) {
            unTaken = HRLN_XUDB_g_aSessions[r].unRefCount == 0 ? r : unTaken;
        }
        // Reached when each record is in use and no user could give one up. The event carries no
        // handle, because no session came into being.
        if (unTaken == HRLN_XUDB_MAX_SESSIONS) {
            HRLN_XUDB_RaiseSecurityEvent(0, XUDB_UserName(a_unUserIndex), nullptr, a_pssRemoteAddress, nullptr, 0,
                                         HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_NO_SESSION);
            HRLN_FAIL(HRLN_LVL_WARNING, XUDB_NO_MEMORY, "No free session record for user %s\n", XUDB_UserName(a_unUserIndex));
        }
        HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[unTaken];
        // A record without references may still hold tokens or variables from its last session;
        // they are freed before the new user gets it.
        HRLN_XUDB_ClearSession(&session);
        HRLN_XUDB_NextGeneration(unTaken);
        session.unUserIndex = a_unUserIndex;
        const HRESULT32 result = XUDB_FillRandom(session.abyNonce, sizeof(session.abyNonce));
        if (HRLN_IS_ERROR(result)) {
            // Without random nonces the login fails. The reference count is still 0 here, so the
            // record stays free, and it moves on one generation again.
            HRLN_XUDB_NextGeneration(unTaken);
            session.unUserIndex = 0;
            return result;
        }
        if (a_pssRemoteAddress != nullptr) {
            session.tClientAddress = *a_pssRemoteAddress;
        }
    }
    HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[unTaken];
    // The login makes what the session may do from the tables as they are now.
    session.unRightsStamp = HRLN_XUDB_g_unRightsStamp;
    // Shared sessions are counted: three logins on one shared record make 3 references, and the
    // record lasts until the third logout, an expiry or a forced release.
    ++session.unRefCount;
    session.unFlags |= bReusable ? uint32_t{XUDB_SESSION_REUSABLE} : 0u;
    session.unLoginTick = XUDB_Timer().GetTickCount();
    // A login counts as activity, so joining a shared session also restarts its time-out. A value
    // other than 0 here is also what the sweep and the release loops take as the sign of a record
    // in use.
    session.unLastActivity = session.unLoginTick;
    XUDB_Timer().GetSystemTimeP(&session.tLoginTime);
    *a_ppvUserHandle = XUDB_HandleOf(unTaken);
    const char* strName = a_unUserIndex == XUDB_SYSTEM ? HRLN_XUDB_SYSTEM_NAME : XUDB_UserName(a_unUserIndex);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_USERDB, "=== %s user handle %8p for user %.*s (%zu).\n", strWord,
             reinterpret_cast<void*>(*a_ppvUserHandle), static_cast<int>(std::strlen(strName)), strName,
             static_cast<size_t>(session.unRefCount));
    return XUDB_OK;
}

// Gives back one reference and releases the session with the last one. Logging out of a shared
// session therefore leaves it open for its other holders.
HRESULT32 HRLN_XUDB_internal_Logout(HRLN_USER_HANDLE a_hUserHandle, bool a_bQuiet, ECB* a_pECB,
                                    const HRLN_SOCKADDR* a_pssRemoteAddress, const void* a_pvClientId, uint32_t a_unClientIdLen)
{
    XUDB_GUARD_RUNNING();
    if (a_hUserHandle == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NULL_PARAM, " Null Parameter: a_hUserHandle\n");
    }
    uint32_t unRecord = 0;
    uint32_t unUserIndex = 0;
    // An expired session can always be logged out.
    const HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, true, &unRecord, &unUserIndex);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Invalid user handle presented.\n");
    }
    HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[unRecord];
    const char* strName = XUDB_UserName(unUserIndex);
    // The event is raised for the last reference only, and before the count drops, so that the
    // handle still names a valid record while subscribers handle it.
    if (session.unRefCount == 1 && !a_bQuiet) {
        HRLN_XUDB_RaiseSecurityEvent(a_hUserHandle, strName, a_pECB, a_pssRemoteAddress, a_pvClientId, a_unClientIdLen,
                                     HRLN_XUDB_EVENT_LOGOUT, 0);
    }
    // A subscriber may have ended the session meanwhile.
    if (session.unRefCount == 0 || XUDB_HandleOf(unRecord) != a_hUserHandle) {
        return XUDB_OK;
    }
    --session.unRefCount;
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_USERDB, "LOGOUT: User %.*s with handle %8p refcount now: %zu.\n",
             static_cast<int>(std::strlen(strName)), strName, reinterpret_cast<void*>(a_hUserHandle),
             static_cast<size_t>(session.unRefCount));
    if (session.unRefCount == 0) {
        // Logged before the release, because that may delete a temporary user, and strName points
        // into that user's entry.
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_USERDB, "User %.*s with handle %8p is finally logged out.\n",
                 static_cast<int>(std::strlen(strName)), strName, reinterpret_cast<void*>(a_hUserHandle));
        HRLN_XUDB_ReleaseSession(unRecord, XUDB_RELEASE_LOGOUT);
    }
    return XUDB_OK;
}

void HRLN_XUDB_ClearSession(HRLN_XUDB_SESSION* a_pSession)
{
    // Tokens and the variable list belong to the session and must be freed before the record is
    // reset below, which overwrites the pointers to them.
    for (MSTR*& pToken : a_pSession->apTokens) {
        HRLN_XUDB_FreeToken(&pToken);
    }
    if (a_pSession->hSessionVars != nullptr) {
        XUDB_List().DeleteList(&a_pSession->hSessionVars, 1);
    }
    // The generation survives: handles made before stay invalid.
    const uint16_t unGeneration = a_pSession->unGeneration;
    XUDB_Mem().SecureMemset(a_pSession->abyNonce, 0, sizeof(a_pSession->abyNonce));
    *a_pSession = HRLN_XUDB_SESSION{};
    a_pSession->unGeneration = unGeneration;
}

// Ends a session whatever its reference count. The event comes first, while the handle still names
// the session; then the record is cleared and given a new generation, and finally temporary users
// and groups that nobody needs any more are removed.
void HRLN_XUDB_ReleaseSession(uint32_t a_unRecord, uint32_t a_unReason)
{
    HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[a_unRecord];
    // Kept for the steps after the clearing, which resets the index in the record.
    const uint32_t unUserIndex = session.unUserIndex;
    // Who keeps something for the session (its streams, its command channel) lets it go.
    if (a_unReason == XUDB_RELEASE_EXPIRED && unUserIndex != XUDB_SYSTEM) {
        HRLN_XUDB_Event(XUDB_HandleOf(a_unRecord), XUDB_UserName(unUserIndex), HRLN_XUDB_EVENT_SESSION_EXPIRED, 0);
    } else if (a_unReason == XUDB_RELEASE_ENDED) {
        HRLN_XUDB_Event(XUDB_HandleOf(a_unRecord), XUDB_UserName(unUserIndex), HRLN_XUDB_EVENT_LOGOUT, 0);
    }
    HRLN_XUDB_ClearSession(&session);
    HRLN_XUDB_NextGeneration(a_unRecord);
    HRLN_XUDB_USER& user = HRLN_XUDB_g_aUsers[unUserIndex];
    if ((user.unFlags & HRLN_XUDB_USER_TEMPORARY) != 0 && user.strName[0] != '\0') {
        bool bUsed = false;
        // The released record has no references any more, so it does not count itself. A temporary
        // user with a second open session stays until that one ends too.
        for (const HRLN_XUDB_SESSION& other : HRLN_XUDB_g_aSessions) {
            bUsed = bUsed || (other.unRefCount > 0 && other.unUserIndex == unUserIndex);
        }
        if (!bUsed) {
            char strName[HRLN_MAX_NAME_LEN];
            // The deletion is given a copy of the name, since the original lies in the entry being
            // deleted.
            std::memcpy(strName, user.strName, sizeof(strName));
            HRLN_XUDB_DeleteUser(HRLN_XUDB_SystemHandle(), strName, 1);
        }
    }
    // Deleting a temporary user can leave a temporary group without members, so the groups are
    // looked at last.
    HRLN_XUDB_RemoveUnusedGroups();
}

// Ends the sessions of one user, except the one named by a_hKeep if that handle is valid and
// belongs to the same user. A handle of 0 or one of another user spares nothing.
void HRLN_XUDB_EndUserSessions(uint32_t a_unUserIndex, HRLN_USER_HANDLE a_hKeep, const char* a_strWhy)
{
    // A change the file did not take is undone when its entry ends: the
    // sessions stay as they were.
    if (HRLN_XUDB_g_bStoreFailed) {
        return;
    }
    uint32_t unKeep = HRLN_XUDB_MAX_SESSIONS;
    uint32_t unKeepUser = 0;
    if (a_hKeep == 0 || HRLN_IS_ERROR(HRLN_XUDB_UserHandleToUserIndex(a_hKeep, true, &unKeep, &unKeepUser)) ||
        unKeepUser != a_unUserIndex) {
        // The failed check has set unKeep to 0, which would spare record 0 by mistake. The value
        // past the end matches no record.
        unKeep = HRLN_XUDB_MAX_SESSIONS;
    }
    uint32_t unEnded = 0;
    for (uint32_t r = 0; r < HRLN_XUDB_MAX_SESSIONS; ++r) {
        const HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[r];
        // Testing the activity time instead of the reference count also catches records that are
        // kept without references.
        if (r != unKeep && session.unLastActivity != 0 && session.unUserIndex == a_unUserIndex) {
            HRLN_XUDB_ReleaseSession(r, XUDB_RELEASE_ENDED);
            ++unEnded;
        }
    }
    if (unEnded != 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, "User %s %s: %zu session(s) ended\n", XUDB_UserName(a_unUserIndex), a_strWhy,
                 static_cast<size_t>(unEnded));
    }
}

// Covers the system user's session as well. The reason given here raises no session event for the
// individual records.
void HRLN_XUDB_ReleaseAllSessions()
{
    for (uint32_t r = 0; r < HRLN_XUDB_MAX_SESSIONS; ++r) {
        if (HRLN_XUDB_g_aSessions[r].unLastActivity != 0) {
            HRLN_XUDB_ReleaseSession(r, XUDB_RELEASE_LOGOUT);
        }
    }
}

void HRLN_XUDB_SweepHandles()
{
    for (uint32_t r = 0; r < HRLN_XUDB_MAX_SESSIONS; ++r) {
        const HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[r];
        if (session.unLastActivity == 0) {
            continue;
        }
        // A record nobody references is kept for 60000 ms after its last activity, independent of
        // the user's time-out. A referenced one falls under the user's time-out in the branch
        // below.
        if (session.unRefCount == 0 &&
            HRLN_IS_ERROR(XUDB_Timer().CheckElapsed(0, session.unLastActivity, XUDB_CACHED_HANDLE_MS, nullptr))) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, "Cleaning up cached handle\n");
            HRLN_XUDB_ReleaseSession(r, XUDB_RELEASE_EXPIRED);
        } else if (session.unRefCount > 0 && XUDB_SessionExpired(session)) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, "Cleaning up overaged handle\n");
            HRLN_XUDB_ReleaseSession(r, XUDB_RELEASE_EXPIRED);
        }
    }
}

// Updates the brute-force records on each tick and asks to be called again while records are left.
// When none remain it resets the stored timer handle and lets the timer end. A cancelled timer or
// a shutdown leaves the records untouched.
HRESULT32 HRLN_XUDB_TimerTick(void* /*a_pvCookie*/, HRESULT32 a_unStatus, HRLN_TIMER_HANDLE /*a_hTimer*/, uint32_t /*a_unElapsedMs*/)
{
    if (HRLN_HAS_STATUS(a_unStatus, ST_CANCELLED) || HRLN_XUDB_g_bShuttingDown) {
        return XUDB_OK;
    }
    HRLN_XUDB_UpdateBruteForceDB(nullptr, nullptr, 0, XUDB_OK);
    if (!HRLN_XUDB_BruteForceRecordsLeft()) {
        HRLN_XUDB_g_hTimer = 0;
        return XUDB_OK;
    }
    return XUDB_CALL_AGAIN;
}

// ---- operations of the table ----------------------------------------------------------------------

HRESULT32 HRLN_XUDB_Logout(HRLN_USER_HANDLE a_hUserHandle, ECB* a_pECB)
{
    const HRLN_XUDB_CLIENT client = HRLN_XUDB_ClientOfRequest(a_pECB);
    // The client is described either by the request block or by its id, never by both: the id and
    // its length are passed on just when there is no request block.
    return HRLN_XUDB_internal_Logout(a_hUserHandle, false, client.pECB, nullptr, client.pECB == nullptr ? client.pvClientId : nullptr,
                                     client.pECB == nullptr ? client.unClientIdLength : 0);
}

HRESULT32 HRLN_XUDB_LogoutEx(HRLN_USER_HANDLE a_hUserHandle, const HRLN_SOCKADDR* a_pssRemoteAddress)
{
    return HRLN_XUDB_internal_Logout(a_hUserHandle, false, nullptr, a_pssRemoteAddress, nullptr, 0);
}

HRESULT32 HRLN_XUDB_GetSystemUserHandle(HRLN_USER_HANDLE* a_phUser)
{
    XUDB_GUARD_PTR(a_phUser);
    // Asking for a reusable login makes callers share one system session. Each call still adds a
    // reference, which a logout has to give back.
    return HRLN_XUDB_BuildUserHandle(nullptr, XUDB_SYSTEM, HRLN_XUDB_LOGIN_REUSABLE, a_phUser);
}

HRESULT32 HRLN_XUDB_TriggerUserHandle(HRLN_USER_HANDLE a_hUserHandle)
{
    uint32_t unRecord = 0;
    const HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, &unRecord, nullptr);
    if (HRLN_IS_ERROR(result) || a_hUserHandle == 0) {
        return result;
    }
    // Reached for valid, unexpired sessions only, so a trigger that comes too late cannot bring an
    // expired session back.
    HRLN_XUDB_g_aSessions[unRecord].unLastActivity = XUDB_Timer().GetTickCount();
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_IsValidUserHandle(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_bAddReference)
{
    if (a_hUserHandle == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NULL_PARAM, " Null Parameter: a_hUserHandle\n");
    }
    uint32_t unRecord = 0;
    const HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, &unRecord, nullptr);
    // With a_bAddReference set, the caller becomes another holder of the session and has to give
    // the reference back through a logout. An invalid or expired handle gains none.
    if (!HRLN_IS_ERROR(result) && a_bAddReference != 0) {
        HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[unRecord];
        ++session.unRefCount;
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_USERDB, "IsValidUserHandle: Handle %p (%p) has now %zu refs\n",
                 reinterpret_cast<void*>(a_hUserHandle), static_cast<void*>(&session), static_cast<size_t>(session.unRefCount));
    }
    return result;
}

HRESULT32 HRLN_XUDB_IsValidUserHandle2(HRLN_USER_HANDLE a_hUserHandle, void* a_pvLoginTime)
{
    if (a_hUserHandle == 0) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_XUDB_IsValidUserHandle", XUDB_NULL_PARAM, " Null Parameter: a_hUserHandle\n");
    }
    uint32_t unRecord = 0;
    const HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, &unRecord, nullptr);
    if (!HRLN_IS_ERROR(result) && a_pvLoginTime != nullptr) {
        // The caller's buffer must have room for a whole HRLN_TIME_PACKED. It is left untouched
        // when the handle does not pass the check.
        std::memcpy(a_pvLoginTime, &HRLN_XUDB_g_aSessions[unRecord].tLoginTime, sizeof(HRLN_TIME_PACKED));
    }
    return result;
}

HRESULT32 HRLN_XUDB_CopyNonceFromUser(HRLN_USER_HANDLE a_hUserHandle, uint32_t a_unWhich, uint8_t* a_pbyNonce)
{
    XUDB_GUARD_PTR(a_pbyNonce);
    if (a_hUserHandle == 0) {
        // Without a session the caller still gets a random nonce, but it is not stored anywhere.
        // XUDB_IGNORED tells it apart from a session's own nonce.
        const HRESULT32 result = XUDB_FillRandom(a_pbyNonce, HRLN_XUDB_NONCE_SIZE);
        return HRLN_IS_ERROR(result) ? result : XUDB_IGNORED;
    }
    uint32_t unRecord = 0;
    const HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, &unRecord, nullptr);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Each session has two nonces: 0 selects the first, and any other value, such as 1 or 5, the
    // second.
    std::memcpy(a_pbyNonce, HRLN_XUDB_g_aSessions[unRecord].abyNonce[a_unWhich != 0 ? 1 : 0], HRLN_XUDB_NONCE_SIZE);
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_TerminateSession(HRLN_USER_HANDLE a_hUserHandle)
{
    uint32_t unRecord = 0;
    const HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, true, &unRecord, nullptr);
    if (HRLN_IS_ERROR(result) || a_hUserHandle == 0) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_IS_ERROR(result) ? result : XUDB_NULL_PARAM, " Failed: Invalid user handle presented.\n");
    }
    HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[unRecord];
    // A shared session has other holders, so it stays open with its references; just its nonces
    // are wiped.
    if ((session.unFlags & XUDB_SESSION_REUSABLE) != 0) {
        XUDB_Mem().SecureMemset(session.abyNonce, 0, sizeof(session.abyNonce));
        return XUDB_OK;
    }
    // The session ends whoever still holds a reference (an event stream, a
    // request under way): its cookies, its streams and its rights go with it.
    HRLN_XUDB_ReleaseSession(unRecord, XUDB_RELEASE_ENDED);
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_SetAuthInfo(HRLN_USER_HANDLE a_hUserHandle, const char* a_strMethod, uint32_t a_bTLS,
                                const HRLN_AUTH_METHOD_IF* a_pMethod)
{
    uint32_t unRecord = 0;
    const HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, &unRecord, nullptr);
    if (HRLN_IS_ERROR(result) || a_hUserHandle == 0) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_IS_ERROR(result) ? result : XUDB_NULL_PARAM, " Failed: Fetching user index failed\n");
    }
    HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[unRecord];
    // The pointers themselves are stored, not what they point to. The method name and the
    // interface must therefore stay valid for as long as the session may be asked for them.
    session.aunAuthInfo[0] = reinterpret_cast<uintptr_t>(a_strMethod);
    session.aunAuthInfo[1] = reinterpret_cast<uintptr_t>(a_pMethod);
    // Only the lowest bit of a_bTLS counts: 3 sets the flag and 2 clears it. The other session
    // flags keep their values.
    session.unFlags = (session.unFlags & ~XUDB_SESSION_AUTH_FLAG) | ((a_bTLS & 1) != 0 ? uint32_t{XUDB_SESSION_AUTH_FLAG} : 0u);
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_GetAuthInfo(HRLN_USER_HANDLE a_hUserHandle, const char** a_pstrMethod, uint32_t* a_pbTLS,
                                const HRLN_AUTH_METHOD_IF** a_ppMethod)
{
    // The outputs are optional, and those given are cleared first, so a failed call leaves null
    // and 0 rather than old values.
    if (a_pstrMethod != nullptr) {
        *a_pstrMethod = nullptr;
    }
    if (a_pbTLS != nullptr) {
        *a_pbTLS = 0;
    }
    if (a_ppMethod != nullptr) {
        *a_ppMethod = nullptr;
    }
    uint32_t unRecord = 0;
    const HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, &unRecord, nullptr);
    if (HRLN_IS_ERROR(result) || a_hUserHandle == 0) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_IS_ERROR(result) ? result : XUDB_NULL_PARAM, " Failed: Fetching user index failed\n");
    }
    const HRLN_XUDB_SESSION& session = HRLN_XUDB_g_aSessions[unRecord];
    if (a_pstrMethod != nullptr) {
        *a_pstrMethod = reinterpret_cast<const char*>(session.aunAuthInfo[0]);
    }
    // Either flag is enough: the one HRLN_XUDB_SetAuthInfo sets or clears, or the separate TLS
    // login flag, which that call leaves alone.
    if (a_pbTLS != nullptr) {
        *a_pbTLS = (session.unFlags & (XUDB_SESSION_AUTH_FLAG | XUDB_SESSION_TLS_LOGIN)) != 0 ? 1 : 0;
    }
    if (a_ppMethod != nullptr) {
        *a_ppMethod = reinterpret_cast<const HRLN_AUTH_METHOD_IF*>(session.aunAuthInfo[1]);
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_PersistUserDataBase()
{
    XUDB_GUARD_RUNNING();
    return HRLN_RETAG(HRLN_XUDB_WriteUserDataBase(nullptr, true), MODULE_USERDB);
}
