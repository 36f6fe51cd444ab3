// The user table as the file builds it: the records with a fixed meaning, the
// files that stop the build, and what a reload keeps.
#include <algorithm>
#include <string>
#include <vector>

#include "UdbFixture.h"

namespace {

std::string Users(uint32_t a_unCount, const std::string& a_strFirst = "<USER NAME=\"Anonymous\"><GROUP NAME=\"harlune\"/></USER>")
{
    std::string text = "<USERDATABASE>" + a_strFirst;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        text += "<USER NAME=\"u" + std::to_string(i) + "\"><GROUP NAME=\"harlune\"/></USER>";
    }
    return text + "</USERDATABASE>";
}

std::vector<std::string> Realms(const HRLN_XUDB_REALMS a_apRealms)
{
    std::vector<std::string> names;
    for (size_t i = 0; a_apRealms != nullptr && a_apRealms[i] != nullptr; ++i) {
        names.emplace_back(a_apRealms[i]);
    }
    return names;
}

TEST(UserTable, FilesThatStopTheBuild)
{
    struct Case {
        const char* strWhat;
        std::string strFile;
        const char* strLog;  // null: the start succeeds
    };
    const Case aCases[] = {
        {"65 ordinary users fill the table", Users(65), nullptr},
        {"a 66th ordinary user", Users(66), "No free user entry"},
        {"two root users",
         "<USERDATABASE><USER NAME=\"Anonymous\"/><USER NAME=\"r1\" IS_ROOT=\"true\"/><USER NAME=\"r2\" IS_ROOT=\"TRUE\"/></USERDATABASE>",
         "Root user already set!"},
        {"Anonymous with a password", "<USERDATABASE><USER NAME=\"Anonymous\" PASSWORD=\"x\"/></USERDATABASE>",
         "Anonymous user must not have a password."},
        {"a user without a name", "<USERDATABASE><USER NAME=\"Anonymous\"/><USER NAME=\"\"/></USERDATABASE>", "User database is corrupted."},
        {"a time-out that is no number", "<USERDATABASE><USER NAME=\"Anonymous\"/><USER NAME=\"a\" INACTIVITY_TIMEOUT=\"abc\"/></USERDATABASE>",
         "Error parsing user Database."},
    };
    for (const Case& c : aCases) {
        Udb udb(c.strFile);
        if (c.strLog == nullptr) {
            ASSERT_NE(udb.T(), nullptr) << c.strWhat << udb.Core().TraceText();
            EXPECT_EQ(udb.T()->UserEntryCount(), 66u) << c.strWhat << " (and Anonymous)";
            EXPECT_EQ(udb.T()->AddUser(udb.System(), "one-more", "OneMore12", 0), 0xD571011Eu) << "the table is full";
            continue;
        }
        EXPECT_TRUE(HRLN_IS_ERROR(udb.StartResult())) << c.strWhat;
        EXPECT_TRUE(udb.Core().TraceContains(c.strLog)) << c.strWhat << udb.Core().TraceText();
    }
}

// A file whose first user is not Anonymous gets one in memory, never in the file.
TEST(UserTable, AnonymousIsMadeWhenTheFileHasNone)
{
    Udb udb("<USERDATABASE><USER NAME=\"alice\" PASSWORD=\"AlicePass1\"><GROUP NAME=\"harlune\"/><GROUP NAME=\"User\"/></USER></USERDATABASE>");
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    HRLN_XUDB_REALMS apRealms = nullptr;
    ASSERT_EQ(udb.T()->GetRealms(0, &apRealms), 0x011Eu);
    EXPECT_EQ(Realms(apRealms), std::vector<std::string>{"harlune"});
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "Anonymous"), 0u) << "Anonymous is nobody's user name";
    EXPECT_EQ(udb.File().find("Anonymous"), std::string::npos) << udb.File();
    EXPECT_NE(udb.Login("alice", "AlicePass1"), 0u);
}

TEST(UserTable, FixedRecordsAndNames)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hSystem = udb.System();
    MSTR mstrName = MSTR_EMPTY_VIEW();
    ASSERT_EQ(udb.T()->GetUserName(hSystem, &mstrName, 0), 0x011Eu);
    EXPECT_EQ(Text(&mstrName), "__SYSTEM__");
    EXPECT_EQ(udb.T()->GetUserName(0, &mstrName, 0), 0xD3F2011Eu);
    EXPECT_EQ(udb.T()->IsSystemUser(hSystem), 1u);

    HRLN_XUDB_REALMS apRealms = nullptr;
    ASSERT_EQ(udb.T()->GetRealms(hSystem, &apRealms), 0x011Eu);
    const std::vector<std::string> systemRealms = Realms(apRealms);
    for (const char* strGroup : {"__SYSTEM__", "Drive Administrator", "harlune", "User", "Operators", "Service"}) {
        EXPECT_NE(std::find(systemRealms.begin(), systemRealms.end(), strGroup), systemRealms.end()) << strGroup;
    }
    ASSERT_EQ(udb.T()->GetRealmsByUsername("alice", &apRealms), 0x011Eu);
    EXPECT_EQ(Realms(apRealms), (std::vector<std::string>{"harlune", "User", "Operators"}));

    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    ASSERT_EQ(udb.T()->GetUserName(hAlice, &mstrName, 0), 0x011Eu);
    EXPECT_EQ(Text(&mstrName), "alice");
    EXPECT_EQ(udb.T()->CheckUser(hAlice, " Service , Operators"), 0x011Eu);
    EXPECT_EQ(udb.T()->CheckUser(hAlice, "Service"), 0xD3F1011Eu);
    EXPECT_EQ(udb.T()->CheckUser(0, "Service"), 0xD3F2011Eu);
    EXPECT_EQ(udb.T()->CheckUser(hSystem, "Service"), 0x011Eu);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->IsAdministrator(hAlice)));
    EXPECT_EQ(udb.T()->IsAdministrator(udb.Login("admin", "AdminPass1")), 0x011Eu);

    EXPECT_EQ(udb.T()->SetUserAttribute(hSystem, "alice", "NAME", "mallory"), 0xE6B2011Eu);
    EXPECT_EQ(udb.T()->ExistUser(hSystem, "Anonymous"), 0u);
    EXPECT_EQ(udb.T()->ExistUser(hSystem, "alice"), 1u);
    EXPECT_EQ(udb.T()->ExistUser(hSystem, "Alice"), 0u) << "names are case-sensitive";
}

// A user's memberships are the distinct groups of the file, however many
// GROUP elements it holds; rebuilt from the file, they stop at the 33 slots.
TEST(UserTable, MembershipsStopAtTheRealmSlots)
{
    std::string file = "<USERDATABASE><USER NAME=\"Anonymous\"/><USER NAME=\"many\" PASSWORD=\"ManyPass1\"><GROUP NAME=\"gone\"/>";
    for (int i = 0; i < 40; ++i) {
        file += "<GROUP NAME=\"g" + std::to_string(i % 28) + "\"/>";
    }
    file += "</USER></USERDATABASE>";
    Udb udb(file);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    HRLN_XUDB_REALMS apRealms = nullptr;
    ASSERT_EQ(udb.T()->GetRealmsByUsername("many", &apRealms), 0x011Eu);
    EXPECT_EQ(Realms(apRealms).size(), 29u) << "a group named twice is one membership";
    // Leaving a group rebuilds the slots from the 40 elements left.
    ASSERT_EQ(udb.T()->DeleteRealm(udb.System(), "many", "gone"), 0x011Eu);
    ASSERT_EQ(udb.T()->GetRealmsByUsername("many", &apRealms), 0x011Eu);
    EXPECT_EQ(Realms(apRealms).size(), 33u);
    EXPECT_NE(udb.Login("many", "ManyPass1"), 0u);
}

// A reload reads the file again: what failed leaves no user behind, the
// configured protected groups stay protected.
TEST(UserTable, ReloadKeepsNothingOfAFailedRead)
{
    Udb udb(Users(0, "<USER NAME=\"Anonymous\"/><USER NAME=\"alice\" PASSWORD=\"AlicePass1\"><GROUP NAME=\"Crew\"/></USER>")
                .insert(13, " PROTECTED_GROUPS=\"Crew Ops\""));
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    EXPECT_EQ(udb.T()->IsProtectedGroup("Crew"), 1u);
    ASSERT_EQ(udb.T()->ReloadUserDataBase(), 0x011Eu);
    EXPECT_EQ(udb.T()->IsProtectedGroup("Crew"), 1u) << "rebuilt after the reload";
    EXPECT_EQ(udb.T()->IsProtectedGroup("Ops"), 1u);

    WriteFile(udb.Path(), "<USERDATABASE><USER NAME=\"Anonymous\" PASSWORD=\"x\"/></USERDATABASE>");
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->ReloadUserDataBase()));
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "alice"), 0u);
    HRESULT32 result = 0;
    EXPECT_EQ(udb.Login("alice", "AlicePass1", 1, &result), 0u);
    EXPECT_TRUE(HRLN_IS_ERROR(result));
}

}  // namespace
