// The user database file: replacing it in steps, values that must not break
// it, the fall-backs when it is missing, and a save that fails.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "HeapExhausted.h"
#include "UdbFixture.h"

namespace {

TEST(XmlBackend, SaveLeavesTheNewFileAndThePreviousAsOld)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const std::string before = udb.File();
    ASSERT_NE(before.find("HASHED_PASSWORD"), std::string::npos) << before;
    EXPECT_EQ(udb.T()->SetUserAttribute(udb.System(), "alice", "REAL_NAME", "Alice A."), 0x011Eu);
    EXPECT_NE(udb.File().find("REAL_NAME=\"Alice A.\""), std::string::npos) << udb.File();
    EXPECT_EQ(udb.File("UserDataBase.xml.old"), before);
    EXPECT_FALSE(udb.Exists("UserDataBase.xml.new"));
}

TEST(XmlBackend, HostileValuesRoundTripAndTheFileStaysWellFormed)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hSystem = udb.System();
    const std::string aValues[] = {
        "a\"b", "<USER NAME=\"x\" IS_ROOT=\"true\"/>", "&amp; &lt; &#60;", "it's", "line\nbreak\ttab\rcr", "\xC3\xBC\xE2\x82\xAC", "]]>", "",
    };
    for (size_t i = 0; i < std::size(aValues); ++i) {
        const std::string name = "FREE_" + std::to_string(i);
        EXPECT_EQ(udb.T()->SetUserAttribute(hSystem, "alice", name.c_str(), aValues[i].c_str()), 0x011Eu) << i;
    }
    // A name given by a caller becomes an attribute value in the file.
    EXPECT_EQ(udb.T()->AddUser(hSystem, "eve\" IS_ROOT=\"true", "EvePass12", 0), 0x011Eu) << udb.Core().TraceText();
    std::string output;
    EXPECT_EQ(RunCommand("xmllint --noout '" + udb.Path() + "'", &output), 0) << output << udb.File();

    // What XML cannot carry, and attribute names that are no XML names, are refused.
    EXPECT_EQ(udb.T()->SetUserAttribute(hSystem, "alice", "FREE_X", "bell\x07"), 0xD3C4011Eu);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->SetUserAttribute(hSystem, "alice", "FREE_X", "\xFF\xFE")));
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->SetUserAttribute(hSystem, "alice", "X=\"1\" IS_ROOT", "true")));

    ASSERT_EQ(udb.T()->ReloadUserDataBase(), 0x011Eu) << udb.Core().TraceText();
    for (size_t i = 0; i < std::size(aValues); ++i) {
        EXPECT_EQ(udb.Attribute("alice", ("FREE_" + std::to_string(i)).c_str()), aValues[i]) << i;
    }
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "eve\" IS_ROOT=\"true"), 1u);
    EXPECT_EQ(udb.Attribute("alice", "FREE_X"), "");
    EXPECT_EQ(udb.Attribute("eve\" IS_ROOT=\"true", "IS_ROOT"), "");
}

TEST(XmlBackend, MissingFileFallsBackOnTheCompleteCopies)
{
    const std::string older = "<USERDATABASE><USER NAME=\"Anonymous\"/><USER NAME=\"older\"/></USERDATABASE>";
    const std::string newer = "<USERDATABASE><USER NAME=\"Anonymous\"/><USER NAME=\"newer\"/></USERDATABASE>";
    struct Case {
        const char* strWhat;
        UdbFiles files;
        const char* strUser;  // null: the start fails
    };
    const Case aCases[] = {
        {"only the previous copy", {{"UserDataBase.xml.old", older}}, "older"},
        {"a save cut short after the current file stepped aside",
         {{"UserDataBase.xml.old", older}, {"UserDataBase.xml.new", newer}},
         "newer"},
        {"the name in the drive's spelling", {{"USERDATABASE.XML", newer}}, "newer"},
        {"no file at all", {}, nullptr},
    };
    for (const Case& c : aCases) {
        Udb udb(c.files);
        if (c.strUser == nullptr) {
            EXPECT_TRUE(HRLN_IS_ERROR(udb.StartResult())) << c.strWhat;
            EXPECT_TRUE(udb.Core().TraceContains("Opening database failed")) << c.strWhat;
            continue;
        }
        ASSERT_NE(udb.T(), nullptr) << c.strWhat << udb.Core().TraceText();
        EXPECT_EQ(udb.T()->ExistUser(udb.System(), c.strUser), 1u) << c.strWhat;
    }
}

// A save that cannot finish answers a storage failure and undoes the
// change: memory and file agree, before and after the drive takes writes again.
TEST(XmlBackend, FailedSaveIsReportedAndTheChangeUndone)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const std::string before = udb.File();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    const struct {
        const char* strWhat;
        std::function<HRESULT32()> change;
    } aChanges[] = {
        {"attribute", [&] { return udb.T()->SetUserAttribute(udb.System(), "alice", "REAL_NAME", "Alice A."); }},
        {"new user", [&] { return udb.T()->AddUser(hAdmin, "frank", "FrankPass1", 0); }},
        {"password", [&] { return udb.T()->ChangePassword(udb.System(), nullptr, "alice", nullptr, "AliceNew99"); }},
        {"privilege", [&] { return udb.T()->AddPrivilege(hAdmin, "Operators", "Drive"); }},
        {"membership", [&] { return udb.T()->AddRealm(hAdmin, "alice", "Night", nullptr, HRLN_XUDB_REALM_CREATE); }},
        {"global attribute", [&] { return udb.T()->SetGlobalAttribute(hAdmin, "PW_MIN_LEN", "12"); }},
    };
    for (const auto& c : aChanges) {
        // The new copy cannot be written where a folder has its name (the
        // read after a failure clears what a save left).
        std::filesystem::create_directories(udb.Path("UserDataBase.xml.new") + "/blocked");
        EXPECT_EQ(c.change(), 0xE682011Eu) << c.strWhat;
        EXPECT_EQ(udb.File(), before) << c.strWhat;
    }
    // The sessions stay, and no record is lost to the reads that undid the changes.
    EXPECT_EQ(udb.T()->IsValidUserHandle(hAdmin, 0), 0x011Eu);
    std::vector<HRLN_USER_HANDLE> bobs;
    for (int i = 0; i < 7; ++i) {
        bobs.push_back(udb.Login("bob", "BobPass12"));
        EXPECT_NE(bobs.back(), 0u) << i;
    }
    for (const HRLN_USER_HANDLE hBob : bobs) {
        udb.T()->Logout(hBob, nullptr);
    }
    EXPECT_EQ(udb.Attribute("alice", "REAL_NAME"), "");
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "frank"), 0u);
    EXPECT_NE(udb.Login("alice", "AlicePass1"), 0u) << "the old password holds";
    EXPECT_EQ(udb.T()->GroupHasPrivilege("Operators", "Drive"), 0u);
    uint32_t bExists = 1;
    EXPECT_EQ(udb.T()->ExistGroup(udb.System(), "Night", &bExists), 0x011Eu);
    EXPECT_EQ(bExists, 0u);
    MSTR* pmstrValue = nullptr;
    uint32_t bFound = 0;
    ASSERT_EQ(udb.T()->GetGlobalAttribute(hAdmin, "PW_MIN_LEN", &pmstrValue, &bFound), 0x011Eu);
    EXPECT_EQ(Text(pmstrValue), "8");
    udb.Mcb()->pString->Free(&pmstrValue);
    std::filesystem::remove_all(udb.Path("UserDataBase.xml.new"));
    EXPECT_EQ(udb.T()->PersistUserDataBase(), 0x011Eu);
    EXPECT_EQ(udb.File().find("REAL_NAME"), std::string::npos) << udb.File();
    EXPECT_EQ(udb.File().find("frank"), std::string::npos);
}

// The read that undoes a change numbers the users anew (a freed record taken
// by a new user stands elsewhere in the file): every session, and every
// session a restore point keeps, stays with its user.
TEST(XmlBackend, UndoneChangeKeepsEachSessionWithItsUser)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    ASSERT_EQ(udb.T()->DeleteUser(hAdmin, "alice", 1), 0x011Eu);
    ASSERT_EQ(udb.T()->AddUser(udb.System(), "carol", "CarolPass1", 0), 0x011Eu);
    const HRLN_USER_HANDLE hCarol = udb.Login("carol", "CarolPass1");
    const HRLN_USER_HANDLE hBob = udb.Login("bob", "BobPass12");
    ASSERT_EQ(udb.T()->CreateRestorePoint(hAdmin, "before"), 0x011Eu);
    const auto expectUsers = [&](const char* a_strWhen) {
        for (const auto& [hUser, strName] : {std::pair{hAdmin, "admin"}, std::pair{hCarol, "carol"}, std::pair{hBob, "bob"}}) {
            MSTR mstrName = MSTR_EMPTY_VIEW();
            ASSERT_EQ(udb.T()->GetUserName(hUser, &mstrName, 0), 0x011Eu) << strName << " " << a_strWhen;
            EXPECT_EQ(Text(&mstrName), strName) << a_strWhen;
        }
    };
    std::filesystem::create_directories(udb.Path("UserDataBase.xml.new") + "/blocked");
    EXPECT_EQ(udb.T()->SetUserAttribute(udb.System(), "carol", "REAL_NAME", "Carol C."), 0xE682011Eu);
    expectUsers("after the undo");
    std::filesystem::remove_all(udb.Path("UserDataBase.xml.new"));
    ASSERT_EQ(udb.T()->ActivateRestorePoint(hAdmin, "before"), 0x011Eu);
    expectUsers("after the restore point");
}

// The undo's read of the file is refused (no memory at all, or too little to
// finish): the tables stay as they were, nobody is lost and nothing is saved;
// once memory is back the next call undoes the change.
TEST(XmlBackend, UndoWhoseReadIsRefusedKeepsTheTables)
{
    for (const size_t nBlocksPerSize : {0, 1, 4, 16}) {
        SCOPED_TRACE(nBlocksPerSize);
        Udb udb(kUsersDb);
        ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
        const std::string before = udb.File();
        const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
        ASSERT_EQ(udb.T()->SuspendWrite(1), 0x011Eu);
        ASSERT_EQ(udb.T()->SetUserAttribute(udb.System(), "alice", "REAL_NAME", "Alice A."), 0x6063011Eu);
        std::filesystem::create_directories(udb.Path("UserDataBase.xml.new") + "/blocked");
        {
            HeapExhausted full;
            full.giveBack(nBlocksPerSize);
            // With no memory at all the save itself is refused for memory (the
            // client may try again); with some, the blocked file fails it.
            EXPECT_EQ(udb.T()->SuspendWrite(0), nBlocksPerSize == 0 ? 0xE687011Eu : 0xE682011Eu);
            for (const char* strUser : {"admin", "alice", "bob"}) {
                EXPECT_EQ(udb.T()->ExistUser(udb.System(), strUser), 1u) << strUser;
            }
            EXPECT_EQ(udb.T()->IsValidUserHandle(hAdmin, 0), 0x011Eu);
        }
        std::filesystem::remove_all(udb.Path("UserDataBase.xml.new"));
        EXPECT_EQ(udb.File(), before);
        EXPECT_EQ(udb.Attribute("alice", "REAL_NAME"), "");
        EXPECT_EQ(udb.T()->IsValidUserHandle(hAdmin, 0), 0x011Eu);
        EXPECT_NE(udb.Login("alice", "AlicePass1"), 0u);
        EXPECT_EQ(udb.T()->PersistUserDataBase(), 0x011Eu);
        EXPECT_EQ(udb.File().find("REAL_NAME"), std::string::npos);
    }
}

// While writing is suspended changes stay in memory; lifting it writes them
// in one save.
TEST(XmlBackend, SuspendedWriting)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const std::string before = udb.File();
    ASSERT_EQ(udb.T()->SuspendWrite(1), 0x011Eu);
    EXPECT_EQ(udb.T()->SetUserAttribute(udb.System(), "alice", "REAL_NAME", "Alice A."), 0x6063011Eu) << "not written";
    ASSERT_FALSE(HRLN_IS_ERROR(udb.T()->AddUser(udb.System(), "frank", "FrankPass1", 0)));
    EXPECT_EQ(udb.File(), before);
    ASSERT_EQ(udb.T()->SuspendWrite(0), 0x011Eu);
    EXPECT_NE(udb.File().find("REAL_NAME=\"Alice A.\""), std::string::npos);
    EXPECT_NE(udb.File().find("\"frank\""), std::string::npos);
    EXPECT_EQ(udb.File("UserDataBase.xml.old"), before) << "one save";
}

}  // namespace
