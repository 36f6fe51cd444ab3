// Sessions behind user handles and the brute-force protection, on the
// simulated clock.
#include <string>
#include <utility>
#include <vector>

#include "UdbFixture.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

constexpr HRESULT32 NO_SESSION = 0xE687011Eu;
constexpr HRESULT32 STALE = 0xD3C4011Eu;
constexpr HRESULT32 EXPIRED = 0xE866011Eu;
constexpr HRESULT32 BLOCKED = 0xD3F2011Eu;

// A database of the fixture's users and five more; the users and their passwords.
std::string ManyUsersDb()
{
    std::string db = kUsersDb;
    std::string more;
    for (int i = 1; i <= 5; ++i) {
        more += "<USER NAME=\"u" + std::to_string(i) + "\" PASSWORD=\"MemberPass1\"><GROUP NAME=\"harlune\"/></USER>";
    }
    return db.insert(db.find("<GROUPS/>"), more);
}
const std::pair<const char*, const char*> kManyUsers[] = {{"root", "RootPass1"}, {"admin", "AdminPass1"}, {"alice", "AlicePass1"},
                                                          {"bob", "BobPass12"},  {"u1", "MemberPass1"},    {"u2", "MemberPass1"},
                                                          {"u3", "MemberPass1"}, {"u4", "MemberPass1"},    {"u5", "MemberPass1"}};

// The system user holds one of the nine records: eight users with a session
// each fill the table, and the ninth is refused.
TEST(Sessions, NineRecordsWithTheSystemUserInOne)
{
    Udb udb(ManyUsersDb());
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    udb.System();
    HRLN_USER_HANDLE ahUsers[8] = {};
    for (size_t i = 0; i < 8; ++i) {
        ahUsers[i] = udb.Login(kManyUsers[i].first, kManyUsers[i].second);
        ASSERT_NE(ahUsers[i], 0u) << kManyUsers[i].first;
    }
    udb.ClearEvents();
    HRESULT32 result = 0;
    EXPECT_EQ(udb.Login("u5", "MemberPass1", 1, &result), 0u);
    EXPECT_EQ(result, NO_SESSION);
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_NO_SESSION));
    EXPECT_FALSE(udb.HasEvent(HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_OK));
    EXPECT_TRUE(udb.Core().TraceContains("No free session record for user u5"));
    // One who holds one already gets no second one at another's expense.
    EXPECT_EQ(udb.Login("alice", "AlicePass1", 1, &result), 0u);
    EXPECT_EQ(result, NO_SESSION);

    // Activity keeps a session; the others expire after 30 s and their
    // records go to new logins.
    udb.Advance(20000);
    EXPECT_EQ(udb.T()->TriggerUserHandle(ahUsers[0]), 0x011Eu);
    udb.Advance(10001);
    EXPECT_EQ(udb.T()->IsValidUserHandle(ahUsers[1], 0), EXPIRED);
    EXPECT_EQ(udb.T()->TriggerUserHandle(ahUsers[1]), EXPIRED);
    udb.ClearEvents();
    const HRLN_USER_HANDLE hLate = udb.Login("u5", "MemberPass1", 1, &result);
    EXPECT_NE(hLate, 0u) << std::hex << result;
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_SESSION_EXPIRED, 0));
    EXPECT_EQ(udb.T()->IsValidUserHandle(ahUsers[0], 0), 0x011Eu) << "kept by its activity";
    // A handle of a record that went to someone else is stale.
    size_t unStale = 0;
    for (size_t i = 1; i < 8; ++i) {
        unStale += udb.T()->IsValidUserHandle(ahUsers[i], 0) == STALE ? 1 : 0;
    }
    EXPECT_GE(unStale, 1u);
    MSTR mstrName = MSTR_EMPTY_VIEW();
    ASSERT_EQ(udb.T()->GetUserName(hLate, &mstrName, 0), 0x011Eu);
    EXPECT_EQ(Text(&mstrName), "u5");
    // The system user never expires.
    EXPECT_EQ(udb.T()->IsSystemUser(udb.System()), 1u);
}

// No account takes the records of the others: a user holds four sessions at
// most (a further login ends his least recently used one), and in a full
// table a user who holds none gets the least recently used session of the
// one who holds the most.
TEST(Sessions, OneUserHoldsHalfTheRecordsAtMost)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    udb.System();
    std::vector<HRLN_USER_HANDLE> alice;
    for (int i = 0; i < 8; ++i) {
        udb.Advance(10);
        alice.push_back(udb.Login("alice", "AlicePass1"));
        ASSERT_NE(alice.back(), 0u) << i;
    }
    udb.Advance(10);
    for (size_t i = 0; i < alice.size(); ++i) {
        EXPECT_EQ(udb.T()->IsValidUserHandle(alice[i], 0), i < 4 ? STALE : 0x011Eu) << i;
    }
    EXPECT_TRUE(udb.Core().TraceContains("least recently used, for a login of user alice"));
    EXPECT_EQ(udb.T()->TriggerUserHandle(alice[4]), 0x011Eu);
    std::vector<HRLN_USER_HANDLE> bob;
    for (int i = 0; i < 3; ++i) {
        udb.Advance(10);
        bob.push_back(udb.Login("bob", "BobPass12"));
        ASSERT_NE(bob.back(), 0u);
    }
    udb.Advance(10);
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    ASSERT_NE(hAdmin, 0u) << "the last free record";
    // Full: the root user, who holds none, takes alice's least recently used
    // one (alice[4] was used last of hers).
    udb.Advance(10);
    const HRLN_USER_HANDLE hRoot = udb.Login("root", "RootPass1");
    ASSERT_NE(hRoot, 0u) << udb.Core().TraceText();
    EXPECT_EQ(udb.T()->IsValidUserHandle(alice[5], 0), STALE);
    for (const HRLN_USER_HANDLE hUser : {alice[4], alice[6], alice[7], bob[0], bob[1], bob[2], hAdmin, hRoot}) {
        EXPECT_EQ(udb.T()->IsValidUserHandle(hUser, 0), 0x011Eu);
    }
}

// Logins without credentials share one record: however many anonymous
// clients log in, the other records stay for users with a password.
TEST(Sessions, AnonymousLoginsShareOneRecord)
{
    Udb udb(ManyUsersDb());
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    udb.System();
    std::vector<HRLN_USER_HANDLE> anonymous;
    for (uint8_t byClient = 1; byClient <= 20; ++byClient) {
        for (const char* strName : {"", "Anonymous"}) {
            HRESULT32 result = 0;
            anonymous.push_back(udb.Login(strName, "", byClient, &result));
            ASSERT_NE(anonymous.back(), 0u) << std::hex << result;
            EXPECT_EQ(anonymous.back(), anonymous.front());
        }
    }
    for (size_t i = 0; i < 7; ++i) {
        const HRLN_USER_HANDLE hUser = udb.Login(kManyUsers[i].first, kManyUsers[i].second, 100);
        ASSERT_NE(hUser, 0u) << kManyUsers[i].first;
        EXPECT_NE(hUser, anonymous.front());
    }
    HRESULT32 result = 0;
    EXPECT_EQ(udb.Login("u4", "MemberPass1", 101, &result), 0u);
    EXPECT_EQ(result, NO_SESSION) << "nine records: system, anonymous, seven users";
    // Each anonymous login holds a reference; the record goes with the last.
    for (size_t i = 0; i + 1 < anonymous.size(); ++i) {
        EXPECT_EQ(udb.T()->Logout(anonymous[i], nullptr), 0x011Eu);
    }
    EXPECT_EQ(udb.T()->IsValidUserHandle(anonymous.back(), 0), 0x011Eu);
    EXPECT_EQ(udb.T()->Logout(anonymous.back(), nullptr), 0x011Eu);
    EXPECT_EQ(udb.T()->IsValidUserHandle(anonymous.back(), 0), STALE);
    EXPECT_NE(udb.Login("u4", "MemberPass1", 101), 0u);
}

TEST(Sessions, HandlesAndReferences)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    // A reusable login of the same user shares the record; each login is a reference.
    const HRLN_USER_HANDLE hFirst = udb.Login("alice", "AlicePass1", 1, nullptr, HRLN_XUDB_LOGIN_REUSABLE);
    const HRLN_USER_HANDLE hSecond = udb.Login("alice", "AlicePass1", 2, nullptr, HRLN_XUDB_LOGIN_REUSABLE);
    ASSERT_NE(hFirst, 0u);
    EXPECT_EQ(hSecond, hFirst);
    EXPECT_NE(udb.Login("alice", "AlicePass1"), hFirst) << "not reusable: a record of its own";
    udb.ClearEvents();
    EXPECT_EQ(udb.T()->Logout(hFirst, nullptr), 0x011Eu);
    EXPECT_EQ(udb.T()->IsValidUserHandle(hFirst, 0), 0x011Eu);
    EXPECT_FALSE(udb.HasEvent(HRLN_XUDB_EVENT_LOGOUT, 0));
    EXPECT_EQ(udb.T()->Logout(hFirst, nullptr), 0x011Eu);
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_LOGOUT, 0));
    EXPECT_EQ(udb.T()->IsValidUserHandle(hFirst, 0), STALE);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->Logout(hFirst, nullptr)));

    // The record's next user has a new generation: the old handle stays stale.
    const HRLN_USER_HANDLE hBob = udb.Login("bob", "BobPass12");
    ASSERT_EQ(hBob & 0xFFFF, hFirst & 0xFFFF) << "the first free record";
    EXPECT_NE(hBob, hFirst);
    EXPECT_EQ(udb.T()->IsValidUserHandle(hFirst, 0), STALE);
    // Handles are index and generation, nothing else.
    for (HRLN_USER_HANDLE hForged : {HRLN_USER_HANDLE{9}, HRLN_USER_HANDLE{0x10009}, hBob + 0x10000, hBob | (uintptr_t{1} << 40)}) {
        EXPECT_EQ(udb.T()->IsValidUserHandle(hForged, 0), STALE) << std::hex << hForged;
        EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->Logout(hForged, nullptr))) << std::hex << hForged;
    }

    // An extra reference keeps the session over one logout; an expired
    // session can still be logged out.
    EXPECT_EQ(udb.T()->IsValidUserHandle(hBob, 1), 0x011Eu);
    EXPECT_EQ(udb.T()->Logout(hBob, nullptr), 0x011Eu);
    EXPECT_EQ(udb.T()->IsValidUserHandle(hBob, 0), 0x011Eu);
    udb.Advance(30001);
    EXPECT_EQ(udb.T()->TriggerUserHandle(hBob), EXPIRED);
    EXPECT_EQ(udb.T()->Logout(hBob, nullptr), 0x011Eu);
    EXPECT_EQ(udb.T()->IsValidUserHandle(hBob, 0), STALE);
}

// 20 failed logins block a client; every second takes one failure's worth
// off again. A blocked client is refused even with the right password, and
// that refusal counts as a failure too.
TEST(Sessions, BruteForceBlockAndItsLift)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    HRESULT32 result = 0;
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(udb.Login("alice", "wrong", 7, &result), 0u);
    }
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1", 7, &result);
    EXPECT_NE(hAlice, 0u) << std::hex << result;
    udb.T()->Logout(hAlice, nullptr);
    EXPECT_EQ(udb.Login("alice", "wrong", 7, &result), 0u);
    const HRLN_SOCKADDR client = Udb::Client(7);
    EXPECT_EQ(udb.T()->CheckBlocked(&client, sizeof(client)), BLOCKED);
    EXPECT_NE(udb.Login("alice", "AlicePass1", 8), 0u) << "another client is not blocked";

    udb.ClearEvents();
    udb.Advance(999);
    EXPECT_EQ(udb.T()->CheckBlocked(&client, sizeof(client)), BLOCKED);
    udb.Advance(1);
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_BLOCK_LIFTED, 0));
    EXPECT_EQ(udb.T()->CheckBlocked(&client, sizeof(client)), 0x011Eu);
    const HRLN_USER_HANDLE hAgain = udb.Login("alice", "AlicePass1", 7, &result);
    EXPECT_NE(hAgain, 0u) << std::hex << result;
    udb.T()->Logout(hAgain, nullptr);

    EXPECT_EQ(udb.Login("alice", "wrong", 7, &result), 0u);
    udb.ClearEvents();
    EXPECT_EQ(udb.Login("alice", "AlicePass1", 7, &result), 0u);
    EXPECT_EQ(result, BLOCKED);
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_BLOCKED));
    udb.ClearEvents();
    EXPECT_EQ(udb.Login("alice", "wrong", 7, &result), 0u);
    EXPECT_NE(result, BLOCKED) << "a wrong password is told as such";
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_FAILED));
    udb.Advance(1000);
    EXPECT_EQ(udb.T()->CheckBlocked(&client, sizeof(client)), BLOCKED) << "the refused attempts added to the level";

    EXPECT_EQ(udb.T()->CheckBlocked(&client, 0), 0xE683011Eu) << "a client id has bytes";
}

// Guessing one's old password at a password change counts as a failed login
// of the requesting client: enough guesses block that client's changes and
// logins even with the right password, and leave the password as it was.
TEST(Sessions, WrongOldPasswordsOfAChangeBlockTheClient)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1", 7);
    ASSERT_NE(hAlice, 0u);
    ECB ecb{};
    ecb.unSize = sizeof(ECB);
    ecb.hUser = hAlice;
    ecb.tRemoteAddr = Udb::Client(7);
    const HRLN_SOCKADDR client = Udb::Client(7);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(udb.T()->ChangePassword(hAlice, &ecb, nullptr, "wrong", "AlicePass2"), 0xD451011Eu);
    }
    EXPECT_EQ(udb.T()->CheckBlocked(&client, sizeof(client)), BLOCKED);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->ChangePassword(hAlice, &ecb, nullptr, "AlicePass1", "AlicePass2")));
    HRESULT32 result = 0;
    EXPECT_EQ(udb.Login("alice", "AlicePass1", 7, &result), 0u);
    EXPECT_EQ(result, BLOCKED);
    const HRLN_USER_HANDLE hOther = udb.Login("alice", "AlicePass1", 8, &result);
    EXPECT_NE(hOther, 0u) << "the old password still holds, for another client";
    udb.T()->Logout(hOther, nullptr);
    udb.T()->Logout(hAlice, nullptr);
}

const char* const kLoginDb = R"(<USERDATABASE>
  <USER NAME="Anonymous"><GROUP NAME="harlune"/></USER>
  <USER NAME="alice" PASSWORD="AlicePass1"><GROUP NAME="harlune"/></USER>
  <USER NAME="off1" PASSWORD="Off1Pass1" DEACTIVATED="TRUE"><GROUP NAME="harlune"/></USER>
  <USER NAME="off2" PASSWORD="Off2Pass1" DEACTIVATED="true"><GROUP NAME="harlune"/></USER>
  <USER NAME="on" PASSWORD="OnPass123" DEACTIVATED="yes"><GROUP NAME="harlune"/></USER>
</USERDATABASE>)";

TEST(Sessions, LoginCases)
{
    Udb udb(kLoginDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    struct Case {
        const char* strUser;
        const char* strPassword;
        bool bSession;   // a handle comes back
        bool bError;
        uint32_t unKind;  // the event seen (0: none of kinds 2 and 8)
        uint32_t unCode;
    };
    const Case aCases[] = {
        {"alice", "AlicePass1", true, false, HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_OK},
        {"alice", "alicepass1", false, true, HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_FAILED},
        {"nobody", "AlicePass1", false, true, HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_UNKNOWN_USER},
        {"off1", "Off1Pass1", false, true, HRLN_XUDB_EVENT_DEACTIVATED, 2},
        {"off2", "Off2Pass1", false, true, HRLN_XUDB_EVENT_DEACTIVATED, 2},
        {"on", "OnPass123", true, false, HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_OK},
        {"", "", true, false, HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_OK},
        {"alice", HRLN_XUDB_PASSWORD_TRUSTED, true, false, HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_OK},
        {"nobody", HRLN_XUDB_PASSWORD_TRUSTED, false, false, HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_UNKNOWN_USER},
        {"alice", HRLN_XUDB_PASSWORD_REFUSED, false, true, 0, 0},
    };
    uint8_t byClient = 10;
    for (const Case& c : aCases) {
        udb.ClearEvents();
        HRESULT32 result = 0;
        const HRLN_USER_HANDLE hUser = udb.Login(c.strUser, c.strPassword, byClient++, &result);
        const std::string what = std::string(c.strUser) + (c.strPassword == HRLN_XUDB_PASSWORD_TRUSTED   ? " trusted"
                                                           : c.strPassword == HRLN_XUDB_PASSWORD_REFUSED ? " refused"
                                                                                                          : "");
        EXPECT_EQ(hUser != 0, c.bSession) << what;
        EXPECT_EQ(HRLN_IS_ERROR(result), c.bError) << what << " " << std::hex << result;
        if (c.unKind != 0) {
            EXPECT_TRUE(udb.HasEvent(c.unKind, c.unCode)) << what;
        } else {
            EXPECT_FALSE(udb.HasEvent(HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_OK)) << what;
        }
        if (hUser != 0) {
            udb.T()->Logout(hUser, nullptr);
        }
    }
    HRESULT32 result = 0;
    udb.Login("off1", "Off1Pass1", 40, &result);
    EXPECT_EQ(result, 0xD452011Eu);
    // A check of the password only raises no login event.
    udb.ClearEvents();
    const HRLN_USER_HANDLE hVerified = udb.Login("alice", "AlicePass1", 41, &result, HRLN_XUDB_LOGIN_VERIFY_ONLY);
    EXPECT_FALSE(udb.HasEvent(HRLN_XUDB_EVENT_LOGIN, HRLN_XUDB_LOGIN_OK));
    EXPECT_EQ(result, 0x011Eu);
    udb.T()->Logout(hVerified, nullptr);
}

// Every refused login costs one hash of the given password, whether the name
// is unknown, its user deactivated or the password wrong: the time of the
// answer does not tell which names exist.
TEST(Sessions, EveryRefusedLoginHashesThePasswordOnce)
{
    Udb udb(kLoginDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    static int s_nHashes = 0;
    static decltype(HRLN_PORTCRYPTLIB_IF::HashPassword) s_pfnHash = nullptr;
    HRLN_PORTCRYPTLIB_IF counting = *HRLN_XUDB_g_pPortCrypt;
    s_pfnHash = counting.HashPassword;
    counting.HashPassword = [](const PHCRecord* a_pPHC, const MSTR* a_mstrPassword, uint32_t* a_punSize, uint8_t* a_pbyHash) {
        ++s_nHashes;
        return s_pfnHash(a_pPHC, a_mstrPassword, a_punSize, a_pbyHash);
    };
    const HRLN_PORTCRYPTLIB_IF* pKept = HRLN_XUDB_g_pPortCrypt;
    HRLN_XUDB_g_pPortCrypt = &counting;
    const std::pair<const char*, const char*> refused[] = {{"alice", "wrong"}, {"nobody", "AlicePass1"}, {"off1", "Off1Pass1"}};
    for (const auto& [strUser, strPassword] : refused) {
        s_nHashes = 0;
        EXPECT_EQ(udb.Login(strUser, strPassword, 20), 0u) << strUser;
        EXPECT_EQ(s_nHashes, 1) << strUser;
    }
    HRLN_XUDB_g_pPortCrypt = pKept;
}

// The one direct callback sees every event first; its refusal of a login
// ends the session the login took.
TEST(Sessions, DirectCallbackVetoesALogin)
{
    Udb udb(kLoginDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    struct Seen {
        std::vector<std::pair<uint32_t, std::string>> events;
    } seen;
    const HRLN_XUDB_PFN_SECURITY_EVENT pfnVeto = [](void* a_pvCookie, HRLN_XUDB_SECURITY_EVENT* a_pEvent) -> HRESULT32 {
        static_cast<Seen*>(a_pvCookie)->events.emplace_back(a_pEvent->unKind, Text(&a_pEvent->mstrUserName));
        return a_pEvent->unKind == HRLN_XUDB_EVENT_LOGIN && a_pEvent->unCode == HRLN_XUDB_LOGIN_OK ? 0xD452011Eu : 0x011Eu;
    };
    const HRLN_XUDB_PFN_SECURITY_EVENT pfnOther = [](void*, HRLN_XUDB_SECURITY_EVENT*) -> HRESULT32 { return 0x011Eu; };
    ASSERT_EQ(udb.T()->HookSecurityEvent(pfnVeto, &seen), 0x011Eu);
    EXPECT_EQ(udb.T()->HookSecurityEvent(pfnOther, nullptr), 0xE690011Eu) << "one at a time";
    EXPECT_EQ(udb.T()->HookSecurityEvent(pfnVeto, &seen), 0x6063011Eu) << "the same again: the cookie only";

    HRESULT32 result = 0;
    EXPECT_EQ(udb.Login("alice", "AlicePass1", 1, &result), 0u);
    EXPECT_EQ(result, 0xD452011Eu);
    uint32_t unSessions = 9;
    EXPECT_EQ(udb.T()->GetActiveSessions("alice", &unSessions), 0x011Eu);
    EXPECT_EQ(unSessions, 0u);
    ASSERT_GE(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0], (std::pair<uint32_t, std::string>{HRLN_XUDB_EVENT_LOGIN, "alice"}));
    EXPECT_EQ(seen.events[1].first, HRLN_XUDB_EVENT_LOGOUT);

    EXPECT_EQ(udb.T()->HookSecurityEvent(nullptr, nullptr), 0x011Eu);
    EXPECT_EQ(udb.T()->HookSecurityEvent(nullptr, nullptr), 0xE690011Eu);
    EXPECT_NE(udb.Login("alice", "AlicePass1"), 0u);
}

}  // namespace
