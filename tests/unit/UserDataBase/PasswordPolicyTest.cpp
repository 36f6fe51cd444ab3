// Password policy, password history and password ageing.
#include <algorithm>
#include <string>
#include <vector>

#include "UdbFixture.h"

namespace {

constexpr HRESULT32 OK = 0x011Eu;
constexpr HRESULT32 POLICY = 0xD3D2011Eu;
constexpr HRESULT32 USED = 0xD634011Eu;
constexpr HRESULT32 INVALID = 0xD3C1011Eu;

// The settings come from the database's root, else from the configuration,
// else the defaults; a user's own values win over all.
TEST(PasswordPolicy, RulesAndWhereTheyComeFrom)
{
    Udb udb("<USERDATABASE PW_CHAR_CLASSES=\"3\">"
            "<USER NAME=\"Anonymous\"/>"
            "<USER NAME=\"carol\" PASSWORD=\"CarolPass1\" PW_MIN_LEN=\"12\"/>"
            "<USER NAME=\"dave\" PASSWORD=\"DavePass1\" PW_MIN_LEN=\"x\" PW_MIN_UPPER=\"2\"/>"
            "<USER NAME=\"erin\" PASSWORD=\"ErinPass1\"/>"
            "</USERDATABASE>",
            "<UserDataBase PW_MIN_LEN=\"9\" PW_CHAR_CLASSES=\"1\" PW_MIN_SPECIALS=\"0\"/>");
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    struct Case {
        const char* strUser;
        const char* strPassword;
        HRESULT32 hrExpected;
    };
    const Case aCases[] = {
        {"erin", "abcDEF12", POLICY},    // 8: the configuration asks 9
        {"erin", "abcDEF123", OK},
        {"erin", "abcdefghij", POLICY},  // one class: the root asks 3
        {"erin", "abcdefgh1!", OK},      // lower, digit, special
        {"erin", "a b c d 1", OK},       // the blank is special
        {"carol", "abcDEF12345", POLICY},
        {"carol", "abcDEF123456", OK},
        {"dave", "abcdeF123", POLICY},   // "x" is no length: the configured 9 holds, two capitals asked
        {"dave", "abCdeF123", OK},
        {"", "abcDEF123", OK},           // no user: the global rules
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(udb.T()->CheckPassword(c.strUser, c.strPassword), c.hrExpected) << c.strUser << " " << c.strPassword;
    }
    EXPECT_EQ(udb.T()->ChangePassword(udb.System(), nullptr, "erin", nullptr, "abcdefghij"), POLICY);
    EXPECT_NE(udb.Login("erin", "ErinPass1"), 0u);
}

std::vector<std::string> History(Udb& a_udb, const char* a_strUser)
{
    std::vector<std::string> entries;
    const std::string text = a_udb.Attribute(a_strUser, "PW_HISTORY");
    for (size_t unStart = 0; unStart < text.size();) {
        const size_t unBlank = std::min(text.find(' ', unStart), text.size());
        entries.push_back(text.substr(unStart, unBlank - unStart));
        unStart = unBlank + 1;
    }
    return entries;
}

TEST(PasswordPolicy, History)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    const char* const aPasswords[] = {"AlicePass1", "AlicePass2", "AlicePass3", "AlicePass4", "AlicePass5"};
    udb.ClearEvents();
    for (int i = 1; i < 5; ++i) {
        ASSERT_EQ(udb.T()->ChangePassword(hAlice, nullptr, nullptr, aPasswords[i - 1], aPasswords[i]), OK) << i;
        EXPECT_EQ(History(udb, "alice").size(), static_cast<size_t>(i + 1)) << "the current password is kept from the first change";
    }
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_PASSWORD_CHANGED, 1));
    // Each of the five is known; the next change drops the oldest.
    for (const char* strOld : aPasswords) {
        EXPECT_EQ(udb.T()->ChangePassword(hAlice, nullptr, nullptr, "AlicePass5", strOld), USED) << strOld;
    }
    ASSERT_EQ(udb.T()->ChangePassword(hAlice, nullptr, nullptr, "AlicePass5", "AlicePass6"), OK);
    EXPECT_EQ(History(udb, "alice").size(), 5u);
    ASSERT_EQ(udb.T()->ChangePassword(hAlice, nullptr, nullptr, "AlicePass6", "AlicePass1"), OK) << "fell out of the history";
    EXPECT_NE(udb.Login("alice", "AlicePass1"), 0u);

    // A shorter history cuts every user's, oldest first.
    const std::vector<std::string> before = History(udb, "alice");
    ASSERT_EQ(udb.T()->SetGlobalAttribute(udb.System(), "PW_HISTORY_LEN", "2"), OK);
    EXPECT_EQ(History(udb, "alice"), std::vector<std::string>(before.end() - 2, before.end()));

    // A digest entry shorter than a digest is no match (and is not read past its end).
    ASSERT_EQ(udb.T()->SetUserAttribute(udb.System(), "bob", "PW_HISTORY", "AmFiYw=="), OK);
    EXPECT_EQ(udb.T()->ChangePassword(udb.System(), nullptr, "bob", nullptr, "BobPass98"), OK);
    // An entry of unknown type stops every change.
    ASSERT_EQ(udb.T()->SetUserAttribute(udb.System(), "bob", "PW_HISTORY", "B3Vua25vd24="), OK);
    EXPECT_EQ(udb.T()->ChangePassword(udb.System(), nullptr, "bob", nullptr, "BobPass99"), 0xE683011Eu);
}

TEST(PasswordPolicy, ChangesThatAreRefused)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    udb.ClearEvents();
    EXPECT_EQ(udb.T()->ChangePassword(hAlice, nullptr, nullptr, "AlicePass1", std::string(101, 'a').c_str()), INVALID);
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_INVALID_REQUEST, 2));
    EXPECT_EQ(udb.T()->ChangePassword(hAlice, nullptr, nullptr, "AlicePass1", ""), INVALID);
    EXPECT_EQ(udb.T()->ChangePassword(hAlice, nullptr, nullptr, "wrong", "AlicePass2"), 0xD451011Eu);
    EXPECT_EQ(udb.T()->ChangePassword(hAlice, nullptr, "bob", "BobPass12", "BobPass13"), 0xD451011Eu);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->ChangePassword(udb.System(), nullptr, "Anonymous", nullptr, "AnonPass1")));
    EXPECT_EQ(udb.Attribute("Anonymous", "HASHED_PASSWORD"), "");

    // The change counts only once its hash is stored: an algorithm the
    // crypto adapter does not offer leaves the old password in place.
    const std::string strHash = udb.Attribute("alice", "HASHED_PASSWORD");
    ASSERT_EQ(udb.T()->SetGlobalAttribute(udb.System(), "PHC_ID", "pbkdf2-none"), OK);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->ChangePassword(hAlice, nullptr, nullptr, "AlicePass1", "AlicePass2")));
    EXPECT_EQ(udb.Attribute("alice", "HASHED_PASSWORD"), strHash);
    EXPECT_NE(udb.Login("alice", "AlicePass1"), 0u);
    EXPECT_EQ(udb.Login("alice", "AlicePass2"), 0u);
    ASSERT_EQ(udb.T()->SetGlobalAttribute(udb.System(), "PHC_ID", "pbkdf2-sha1"), OK);
    ASSERT_EQ(udb.T()->ChangePassword(hAlice, nullptr, nullptr, "AlicePass1", "AlicePass2"), OK) << udb.Core().TraceText();
    EXPECT_EQ(udb.Attribute("alice", "HASHED_PASSWORD").rfind("$pbkdf2-sha1$", 0), 0u);
    EXPECT_NE(udb.Login("alice", "AlicePass2"), 0u);
}

// Changing one's own password clears the demand to change it.
TEST(PasswordPolicy, MustChangePassword)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    ASSERT_EQ(udb.T()->SetUserAttribute(udb.System(), "alice", "MUST_CHANGE_PASSWORD", "true"), OK);
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    EXPECT_EQ(udb.T()->MustChangePassword(hAlice), 1u);
    ASSERT_EQ(udb.T()->ChangePassword(hAlice, nullptr, nullptr, "AlicePass1", "AlicePass2"), OK);
    EXPECT_EQ(udb.T()->MustChangePassword(hAlice), 0u);
    EXPECT_EQ(udb.Attribute("alice", "MUST_CHANGE_PASSWORD"), "");
}

TEST(PasswordPolicy, Ageing)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hSystem = udb.System();
    const auto Expired = [&](const char* a_strUser) {
        uint32_t bExpired = 9;
        EXPECT_EQ(udb.T()->PasswordExpired(hSystem, a_strUser, &bExpired), OK);
        return bExpired;
    };
    const auto Days = [&](uint64_t a_ullDays) { udb.Core().Sim().clock().advanceMs(a_ullDays * 86400000ull); };
    HRLN_TIME tExpiry{};
    EXPECT_EQ(udb.T()->GetPasswordExpiry(hSystem, "alice", &tExpiry), 0xD481011Eu) << "no maximum age";
    EXPECT_EQ(Expired("alice"), 0u);

    // Never changed: expired as soon as a maximum age is set.
    ASSERT_EQ(udb.T()->SetUserAttribute(hSystem, "alice", "PW_MAX_AGE", "90d"), OK);
    ASSERT_EQ(udb.T()->SetUserAttribute(hSystem, "alice", "PW_PREWARNING", "80d"), OK);
    EXPECT_EQ(Expired("alice"), 1u);
    ASSERT_EQ(udb.T()->ChangePassword(hSystem, nullptr, "alice", nullptr, "AlicePass2"), OK);
    EXPECT_EQ(Expired("alice"), 0u);
    EXPECT_NE(udb.Attribute("alice", "PW_CHANGED").find(" GMT"), std::string::npos);
    ASSERT_EQ(udb.T()->GetPasswordExpiry(hSystem, "alice", &tExpiry), OK);
    uint32_t bWarn = 9;
    Days(79);
    EXPECT_EQ(udb.T()->PasswordPrewarning(hSystem, "alice", &bWarn), OK);
    EXPECT_EQ(bWarn, 0u);
    Days(1);
    EXPECT_EQ(udb.T()->PasswordPrewarning(hSystem, "alice", &bWarn), OK);
    EXPECT_EQ(bWarn, 1u);
    EXPECT_EQ(Expired("alice"), 0u);
    Days(10);
    EXPECT_EQ(Expired("alice"), 1u);
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass2");
    EXPECT_EQ(udb.T()->MustChangePassword(hAlice), 1u) << "an expired password must be changed";

    // A global maximum becomes the user's own at the next change; a minimum
    // age stops one's own second change on the same day.
    ASSERT_EQ(udb.T()->SetGlobalAttribute(hSystem, "PW_MAX_AGE", "30d"), OK);
    ASSERT_EQ(udb.T()->SetGlobalAttribute(hSystem, "PW_MIN_AGE", "1d"), OK);
    ASSERT_EQ(udb.T()->ChangePassword(hSystem, nullptr, "bob", nullptr, "BobPass13"), OK);
    EXPECT_EQ(udb.Attribute("bob", "PW_MAX_AGE"), "2592000s");
    EXPECT_EQ(udb.Attribute("bob", "PW_MIN_AGE"), "86400s");
    const HRLN_USER_HANDLE hBob = udb.Login("bob", "BobPass13");
    EXPECT_EQ(udb.T()->ChangePassword(hBob, nullptr, nullptr, "BobPass13", "BobPass14"), 0xD451011Eu);
    Days(1);
    EXPECT_EQ(udb.T()->ChangePassword(udb.Login("bob", "BobPass13"), nullptr, nullptr, "BobPass13", "BobPass14"), OK);
    EXPECT_EQ(udb.Attribute("alice", "PW_MAX_AGE"), "90d") << "a user's own value stays";
}

}  // namespace
