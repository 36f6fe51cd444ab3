// The runtime's user-management table as the simulated controller holds it
// after the start, and the session cookie its tokens are made of.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UdbFixture.h"
#include "app/runtime/src/WebHeap.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "host/sim/SimKvtr.h"

namespace {

class HostTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
        ASSERT_NE(SimKvtr::table(), nullptr) << "the table is handed over at start";
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(udb.Mcb(), "Authentication", &pAuth)));
        t->kvtr_get_system_token(&strSystem);
    }
    void TearDown() override
    {
        if (pAuth != nullptr) {
            HRLN_Free(udb.Mcb(), "Authentication", &pAuth);
        }
    }

    // A login's answer and token ("" without one).
    std::pair<int32_t, std::string> Login(const char* a_strUser, const char* a_strPassword)
    {
        char* strToken = nullptr;
        const int32_t r = t->kvtr_login(a_strUser, a_strPassword, "test", 4, &strToken);
        std::string token = strToken != nullptr ? strToken : "";
        t->kvtr_free(reinterpret_cast<void**>(&strToken));
        return {r, token};
    }
    std::string Attribute(const char* a_strToken, const char* a_strUser, const char* a_strName, int32_t* a_pnResult = nullptr)
    {
        char* strValue = nullptr;
        const int32_t r = t->kvtr_get_user_attribute(a_strToken, a_strUser, a_strName, &strValue);
        if (a_pnResult != nullptr) {
            *a_pnResult = r;
        }
        std::string value = strValue != nullptr ? strValue : "";
        t->kvtr_free(reinterpret_cast<void**>(&strValue));
        return value;
    }
    std::vector<std::string> AttributeNames(const char* a_strToken, const char* a_strUser)
    {
        kvtr_attribute_array* pArray = nullptr;
        EXPECT_EQ(t->kvtr_get_user_attributes(a_strToken, a_strUser, &pArray), 0);
        std::vector<std::string> names;
        for (uint32_t i = 0; pArray != nullptr && i < pArray->unCount; ++i) {
            names.emplace_back(pArray->aAttributes[i].strName);
        }
        t->kvtr_free_array(reinterpret_cast<void**>(&pArray));
        EXPECT_EQ(pArray, nullptr);
        return names;
    }
    std::vector<std::string> Strings(kvtr_string_array* a_pArray)
    {
        std::vector<std::string> strings;
        for (uint32_t i = 0; a_pArray != nullptr && i < a_pArray->unCount; ++i) {
            strings.emplace_back(a_pArray->apStrings[i]);
        }
        t->kvtr_free_string_array(&a_pArray);
        return strings;
    }

    Udb udb{kUsersDb};
    kvtr_s_vtable* t = SimKvtr::table();
    const char* strSystem = nullptr;
    const HRLN_AUTHENTICATION_IF* pAuth = nullptr;
};

TEST_F(HostTable, LoginTokenPrivilegeLogout)
{
    ASSERT_NE(strSystem, nullptr);
    EXPECT_EQ(std::string(strSystem).size(), 28u) << "20 random bytes in Base64";
    const auto [r, token] = Login("alice", "AlicePass1");
    ASSERT_EQ(r, 0);
    EXPECT_EQ(token.size(), 76u) << "the session cookie value";

    EXPECT_EQ(t->kvtr_add_group_privilege(strSystem, "Operators", "Run"), 0);
    EXPECT_EQ(t->kvtr_add_group_privilege(token.c_str(), "Operators", "Stop"), KVTR_E_CREDENTIALS) << "a user is no administrator";
    EXPECT_EQ(t->kvtr_session_has_privilege(token.c_str(), "Run"), 1);
    EXPECT_EQ(t->kvtr_session_has_privilege(token.c_str(), "run"), 0);
    EXPECT_EQ(t->kvtr_user_has_privilege("bob", "Run"), 0);
    EXPECT_EQ(t->kvtr_group_has_privilege("Operators", "Run"), 1);
    kvtr_string_array* pPrivileges = nullptr;
    EXPECT_EQ(t->kvtr_get_user_privileges(token.c_str(), &pPrivileges), 0);
    EXPECT_EQ(Strings(pPrivileges), std::vector<std::string>{"Run"});

    EXPECT_EQ(t->kvtr_set_session_var(token.c_str(), "privileges", "0100000000"), 0);
    EXPECT_TRUE(SimKvtr::sessionHoldsPrivilege(token.c_str(), 1));
    EXPECT_FALSE(SimKvtr::sessionHoldsPrivilege(token.c_str(), 2));
    EXPECT_EQ(t->kvtr_retrigger_session(token.c_str()), 0);

    EXPECT_EQ(t->kvtr_logout(token.c_str()), 0);
    EXPECT_EQ(t->kvtr_session_has_privilege(token.c_str(), "Run"), 0) << "the old token names no session";
    EXPECT_EQ(t->kvtr_retrigger_session(token.c_str()), KVTR_E_FAILED);
    EXPECT_FALSE(SimKvtr::sessionHoldsPrivilege(token.c_str(), 1));
    EXPECT_TRUE(SimKvtr::sessionHoldsPrivilege(nullptr, 0)) << "privilege 0 is public";

    kvtr_string_array* pUsers = nullptr;
    EXPECT_EQ(t->kvtr_list_users(strSystem, &pUsers), 0);
    EXPECT_EQ(Strings(pUsers), (std::vector<std::string>{"Anonymous", "root", "admin", "alice", "bob"}));
    kvtr_string_array* pGroups = nullptr;
    EXPECT_EQ(t->kvtr_get_user_groups("bob", &pGroups), 0);
    EXPECT_EQ(Strings(pGroups), (std::vector<std::string>{"harlune", "User", "Service"}));
}

TEST_F(HostTable, WrongAndExpiredPasswords)
{
    auto [r, token] = Login("alice", "wrong");
    EXPECT_EQ(r, KVTR_E_CREDENTIALS);
    EXPECT_EQ(token, "");
    char* strNone = reinterpret_cast<char*>(1);
    EXPECT_EQ(t->kvtr_login("alice", "AlicePass1", nullptr, 0, nullptr), KVTR_E_PARAMETER);
    EXPECT_EQ(t->kvtr_login("nobody", "x", nullptr, 0, &strNone), KVTR_E_CREDENTIALS);
    EXPECT_EQ(strNone, nullptr);

    // Never changed since a maximum age was set: expired, no session.
    const char* astrNames[] = {"PW_MAX_AGE", "PW_PREWARNING"};
    const char* astrValues[] = {"90d", "80d"};
    ASSERT_EQ(t->kvtr_set_user_attributes(strSystem, "alice", 2, astrNames, astrValues), 0);
    std::tie(r, token) = Login("alice", "AlicePass1");
    EXPECT_EQ(r, KVTR_E_PW_EXPIRED);
    EXPECT_EQ(token, "");
    uint32_t unSessions = 9;
    EXPECT_EQ(udb.T()->GetActiveSessions("alice", &unSessions), 0x011Eu);
    EXPECT_EQ(unSessions, 0u) << "the expired login is logged out again";

    ASSERT_EQ(t->kvtr_set_user_password(strSystem, "test", 4, "alice", "AlicePass2"), 0);
    EXPECT_EQ(t->kvtr_get_password_aging(strSystem, "alice"), 0);
    udb.Core().Sim().clock().advanceMs(81ull * 86400000ull);
    std::tie(r, token) = Login("alice", "AlicePass2");
    EXPECT_EQ(r, KVTR_PW_NEAR_EXPIRY) << "near expiry: a session with a warning";
    EXPECT_EQ(token.size(), 76u);
    EXPECT_EQ(t->kvtr_logout(token.c_str()), 0);

    EXPECT_EQ(t->kvtr_change_password("test", 4, "bob", "wrong", "BobPass99"), KVTR_E_CREDENTIALS);
    EXPECT_EQ(t->kvtr_change_password("test", 4, "bob", "BobPass12", "BobPass99"), 0);
    EXPECT_EQ(Login("bob", "BobPass12").first, KVTR_E_CREDENTIALS);
    std::tie(r, token) = Login("bob", "BobPass99");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(t->kvtr_logout(token.c_str()), 0);
}

TEST_F(HostTable, CredentialAttributesAreHiddenFromSessions)
{
    const auto [r, token] = Login("admin", "AdminPass1");
    ASSERT_EQ(r, 0);
    const char* astrNames[] = {"Q5HASH", "REAL_NAME"};
    const char* astrValues[] = {"q5-secret", "Alice A."};
    ASSERT_EQ(t->kvtr_set_user_attributes(strSystem, "alice", 2, astrNames, astrValues), 0);

    int32_t nResult = 0;
    for (const char* strHidden : {"HASHED_PASSWORD", "HASHED_A1", "PW_HISTORY", "Q5HASH", "PASSWORD"}) {
        EXPECT_EQ(Attribute(token.c_str(), "alice", strHidden, &nResult), "") << strHidden;
        EXPECT_EQ(nResult, KVTR_E_NOT_FOUND) << strHidden;
    }
    EXPECT_EQ(Attribute(token.c_str(), "alice", "REAL_NAME"), "Alice A.");
    EXPECT_EQ(Attribute(strSystem, "alice", "HASHED_PASSWORD").substr(0, 1), "$") << "the system user reads credentials";
    EXPECT_EQ(Attribute(strSystem, "alice", "Q5HASH"), "q5-secret");

    const std::vector<std::string> sessionNames = AttributeNames(token.c_str(), "alice");
    const std::vector<std::string> systemNames = AttributeNames(strSystem, "alice");
    for (const char* strHidden : {"HASHED_PASSWORD", "Q5HASH"}) {
        EXPECT_EQ(std::count(sessionNames.begin(), sessionNames.end(), strHidden), 0) << strHidden;
        EXPECT_EQ(std::count(systemNames.begin(), systemNames.end(), strHidden), 1) << strHidden;
    }
    EXPECT_EQ(std::count(sessionNames.begin(), sessionNames.end(), "REAL_NAME"), 1);
    EXPECT_EQ(t->kvtr_logout(token.c_str()), 0);
}

TEST_F(HostTable, AttributeChecks)
{
    struct Case {
        std::vector<const char*> names;
        std::vector<const char*> values;
        int32_t nExpected;
    };
    const Case cases[] = {
        {{"PW_MIN_LEN", "PW_MIN_UPPER"}, {"8", "9"}, KVTR_E_PARAMETER},
        {{"PW_MIN_LEN"}, {"102"}, KVTR_E_PARAMETER},
        {{"PW_MIN_LEN", "PW_MIN_UPPER"}, {"9", "9"}, 0},
        {{"PW_MAX_AGE", "PW_MIN_AGE"}, {"1d", "2d"}, KVTR_E_PARAMETER},
        {{"PW_MAX_AGE", "PW_PREWARNING"}, {"10d", "864000s"}, KVTR_E_PARAMETER},
        {{"NAME", "HASHED_PASSWORD"}, {"mallory", "$x"}, 0},  // never written
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t->kvtr_set_user_attributes(strSystem, "bob", static_cast<uint32_t>(c.names.size()), c.names.data(), c.values.data()),
                  c.nExpected)
            << c.names[0] << "=" << c.values[0];
    }
    EXPECT_EQ(udb.Attribute("bob", "PW_MIN_UPPER"), "9");
    EXPECT_EQ(t->kvtr_check_password("bob", "BobPass12"), KVTR_E_POLICY) << "the policy wants nine upper-case letters now";
    const auto [r, token] = Login("bob", "BobPass12");
    EXPECT_EQ(r, 0) << "the hash is unchanged";
    EXPECT_EQ(t->kvtr_logout(token.c_str()), 0);
    kvtr_string_array* pGroups = nullptr;
    EXPECT_EQ(t->kvtr_get_user_groups("bob", &pGroups), 0) << "still called bob";
    t->kvtr_free_string_array(&pGroups);

    std::vector<std::string> names(32, "Operators");
    std::vector<const char*> groups;
    for (const std::string& name : names) {
        groups.push_back(name.c_str());
    }
    EXPECT_EQ(t->kvtr_add_user_groups(strSystem, "bob", 32, groups.data()), KVTR_E_PARAMETER) << "at most 31";
    EXPECT_EQ(t->kvtr_add_user_groups(strSystem, "bob", 1, groups.data()), 0);
    EXPECT_EQ(t->kvtr_add_user_groups(strSystem, "bob", 0, nullptr), KVTR_E_PARAMETER);
    EXPECT_EQ(t->kvtr_set_global_attribute(strSystem, "PW_MIN_LEN", "200"), KVTR_E_PARAMETER);
}

TEST_F(HostTable, AddUserWithFlagWords)
{
    const char* astrNames[] = {"NAME", "PASSWORD", "REAL_NAME", "__HIDDEN", "__FORCE_PW_CHANGE"};
    const char* astrValues[] = {"carol", "CarolPass1", "Carol", "", ""};
    const char* astrGroups[] = {"User", "Operators"};
    ASSERT_EQ(t->kvtr_add_user(strSystem, 5, astrNames, astrValues, 2, astrGroups), 0);
    const std::string file = udb.File();
    const size_t unCarol = file.find("<USER NAME=\"carol\"");
    ASSERT_NE(unCarol, std::string::npos) << file;
    const std::string carol = file.substr(unCarol, file.find("</USER>", unCarol) - unCarol);
    EXPECT_NE(carol.find("HIDDEN=\"true\""), std::string::npos) << carol;
    EXPECT_NE(carol.find("MUST_CHANGE_PASSWORD=\"true\""), std::string::npos) << carol;
    EXPECT_NE(carol.find("REAL_NAME=\"Carol\""), std::string::npos) << carol;
    EXPECT_NE(carol.find("<GROUP NAME=\"Operators\""), std::string::npos) << carol;
    EXPECT_EQ(carol.find("__"), std::string::npos) << "flag words are no attributes: " << carol;
    EXPECT_EQ(carol.find("CarolPass1"), std::string::npos) << carol;

    const auto [r, token] = Login("carol", "CarolPass1");
    EXPECT_GE(r, 0);
    EXPECT_EQ(t->kvtr_add_user(token.c_str(), 2, astrNames, astrValues, 0, nullptr), KVTR_E_CREDENTIALS) << "a user adds nobody";
    EXPECT_EQ(t->kvtr_delete_user(strSystem, "carol"), 0);
}

// The runtime calls the table from its own task while the background task
// logs users in: every entry of the database is serialised.
TEST_F(HostTable, SecondTaskDuringLogins)
{
    // The module locks its heap with the runtime's semaphore when it starts;
    // this fixture starts no module, so the heap gets a lock of its own here.
    static std::mutex heapLock;
    WebHeapSemaphore sem{};
    sem.createSemaphore = [](void*, uintptr_t* a_ph) {
        *a_ph = 1;
        return int32_t{0};
    };
    sem.initSemaphore = [](void*, uintptr_t, uint32_t) { return int32_t{0}; };
    sem.takeSemaphore = [](void*, uintptr_t) { heapLock.lock(); };
    sem.giveSemaphore = [](void*, uintptr_t) { heapLock.unlock(); };
    ASSERT_TRUE(WebHeap::getInstance().initSemaphore(sem));
    std::atomic<bool> bStop{false};
    std::atomic<int> nFailures{0};
    std::atomic<int> nRounds{0};
    std::thread runtime([&] {
        while (!bStop.load()) {
            char* strToken = nullptr;
            if (t->kvtr_login("bob", "BobPass12", "rt", 2, &strToken) != 0 || t->kvtr_session_has_privilege(strToken, "x") != 0 ||
                t->kvtr_logout(strToken) != 0) {
                ++nFailures;
            }
            t->kvtr_free(reinterpret_cast<void**>(&strToken));
            ++nRounds;
        }
    });
    for (int i = 0; i < 200; ++i) {
        const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1", static_cast<uint8_t>(i % 5 + 1));
        ASSERT_NE(hAlice, 0u);
        MSTR* pmstrCookie = nullptr;
        const HRLN_SOCKADDR address = Udb::Client(1);
        ASSERT_EQ(pAuth->BuildCookie(&address, hAlice, 0, &pmstrCookie), 0x0005u);
        HRLN_USER_HANDLE hChecked = 0;
        EXPECT_EQ(pAuth->CheckCookie(pmstrCookie, &address, 0, &hChecked), 0x0005u);
        EXPECT_EQ(hChecked, hAlice);
        udb.Mcb()->pString->Free(&pmstrCookie);
        udb.T()->Logout(hChecked, nullptr);
        udb.T()->Logout(hAlice, nullptr);
    }
    while (nRounds.load() < 20) {
        std::this_thread::yield();
    }
    bStop = true;
    runtime.join();
    EXPECT_EQ(nFailures.load(), 0);
}

// The cookie value: Base64 of 56 bytes, cut at ',', never accepted over a
// session's cleared secret.
TEST_F(HostTable, SessionCookie)
{
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    ASSERT_NE(hAlice, 0u);
    const HRLN_SOCKADDR address = Udb::Client(1);
    MSTR* pmstrPlain = nullptr;
    MSTR* pmstrSecure = nullptr;
    ASSERT_EQ(pAuth->BuildCookie(&address, hAlice, 0, &pmstrPlain), 0x0005u);
    ASSERT_EQ(pAuth->BuildCookie(&address, hAlice, 1, &pmstrSecure), 0x0005u);
    const std::string plain = Text(pmstrPlain);
    const std::string secure = Text(pmstrSecure);
    udb.Mcb()->pString->Free(&pmstrPlain);
    udb.Mcb()->pString->Free(&pmstrSecure);
    ASSERT_EQ(plain.size(), 76u);
    EXPECT_EQ(plain.back(), '=');
    EXPECT_NE(plain, secure) << "each kind has its own secret";

    const auto Check = [&](const std::string& a_strValue, uint32_t a_bSecure) {
        HRLN_USER_HANDLE hUser = 0;
        const HRESULT32 r = pAuth->CheckCookie(a_strValue.c_str(), &address, a_bSecure, &hUser);
        if (hUser != 0) {
            udb.T()->Logout(hUser, nullptr);  // the reference the check took
        }
        return std::make_pair(r, hUser);
    };
    struct Case {
        std::string value;
        uint32_t bSecure;
        HRESULT32 expected;
        bool bUser;
    };
    const Case cases[] = {
        {plain, 0, 0x0005u, true},
        {plain + ",other=1", 0, 0x0005u, true},
        {plain.substr(0, 75), 0, 0x0005u, true},  // without the last '=' the same 56 bytes
        {secure, 1, 0x0005u, true},
        {secure, 0, 0xD4520005u, false},          // the plain secret does not sign it
        {plain.substr(0, 72), 0, 0xD3C40005u, false},  // 54 bytes
        {plain + "A", 0, 0xD3C40005u, false},    // does not decode: an error, no user
        {"not*base64!", 0, 0xD3C40005u, false},
        {"", 0, 0xD3C40005u, false},
    };
    for (const Case& c : cases) {
        const auto [r, hUser] = Check(c.value, c.bSecure);
        EXPECT_EQ(r, c.expected) << c.value;
        EXPECT_EQ(hUser != 0, c.bUser) << c.value;
    }
    std::string forged = plain;
    forged[50] = forged[50] == 'A' ? 'B' : 'A';
    EXPECT_TRUE(HRLN_IS_ERROR(Check(forged, 0).first));

    // Logout ends the session however many references it has left (a stream,
    // a request under way): no cookie is built or accepted for it any more.
    ASSERT_EQ(udb.T()->IsValidUserHandle(hAlice, 1), 0x011Eu);
    ASSERT_EQ(udb.T()->TerminateSession(hAlice), 0x011Eu);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->IsValidUserHandle(hAlice, 0)));
    EXPECT_EQ(Check(plain, 0).second, 0u);
    EXPECT_TRUE(HRLN_IS_ERROR(Check(plain, 0).first));
    EXPECT_TRUE(HRLN_IS_ERROR(pAuth->BuildCookie(&address, hAlice, 0, &pmstrPlain)));
    EXPECT_EQ(pmstrPlain, nullptr);
    udb.T()->Logout(hAlice, nullptr);
    udb.T()->Logout(hAlice, nullptr);
}

}  // namespace
