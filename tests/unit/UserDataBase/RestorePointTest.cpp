// Restore points: the database file and the sessions as they were, and the
// names a restore point may have.
#include <filesystem>
#include <string>

#include "UdbFixture.h"

namespace {

constexpr HRESULT32 OK = 0x011Eu;
constexpr HRESULT32 STALE = 0xD3C4011Eu;

TEST(RestorePoints, ActivationRestoresFileAndSessions)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    ASSERT_EQ(udb.T()->SetSessionAttribute(hAlice, "step", "before"), OK);
    ASSERT_EQ(udb.T()->CreateRestorePoint(hAdmin, "rp_1.a-b"), OK);
    EXPECT_EQ(udb.File("rp_1.a-b"), udb.File());

    ASSERT_EQ(udb.T()->SetUserAttribute(hAdmin, "alice", "REAL_NAME", "Alice"), OK);
    ASSERT_EQ(udb.T()->AddUser(hAdmin, "frank", "FrankPass1", 0), OK);
    ASSERT_EQ(udb.T()->SetSessionAttribute(hAlice, "step", "after"), OK);
    ASSERT_EQ(udb.T()->Logout(hAlice, nullptr), OK);
    const HRLN_USER_HANDLE hBob = udb.Login("bob", "BobPass12");

    ASSERT_EQ(udb.T()->ActivateRestorePoint(hAdmin, "rp_1.a-b"), OK) << udb.Core().TraceText();
    EXPECT_EQ(udb.Attribute("alice", "REAL_NAME"), "");
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "frank"), 0u);
    EXPECT_EQ(udb.File().find("frank"), std::string::npos) << "the restored state is the file's too";
    EXPECT_EQ(udb.T()->IsValidUserHandle(hAdmin, 0), OK);
    EXPECT_EQ(udb.T()->IsValidUserHandle(hAlice, 0), OK) << "valid when the point was made";
    const MSTR* pmstrStep = nullptr;
    ASSERT_EQ(udb.T()->GetSessionAttribute(hAlice, "step", &pmstrStep), OK);
    EXPECT_EQ(Text(pmstrStep), "before");
    EXPECT_EQ(udb.T()->IsValidUserHandle(hBob, 0), STALE) << "made after the point";
    EXPECT_FALSE(udb.Exists("BeforeActivationRestorePoint"));

    ASSERT_EQ(udb.T()->DeleteRestorePoint(hAdmin, "rp_1.a-b"), OK);
    EXPECT_FALSE(udb.Exists("rp_1.a-b"));
}

TEST(RestorePoints, RefusedCallersAndNames)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    EXPECT_EQ(udb.T()->CreateRestorePoint(hAlice, "mine"), 0xD3F1011Eu);
    EXPECT_EQ(udb.T()->CreateRestorePoint(0, "mine"), 0xD3F2011Eu);
    ASSERT_EQ(udb.T()->CreateRestorePoint(hAdmin, "mine"), OK);
    EXPECT_EQ(udb.T()->ActivateRestorePoint(hAlice, "mine"), 0xD3F1011Eu);
    EXPECT_EQ(udb.T()->DeleteRestorePoint(hAlice, "mine"), 0xD3F1011Eu);
    EXPECT_TRUE(udb.Exists("mine"));

    const std::string before = udb.File();
    const char* const aNames[] = {
        "../escaped", "..", "a/b", "a\\b", "A:x", "x..y", "", "with space", "UserDataBase.xml", "userdatabase.XML.old",
        "USERDATABASE.xml.new",
        // The activation's own safety snapshot, in any case.
        "BeforeActivationRestorePoint", "beforeactivationrestorepoint",
    };
    for (const char* strName : aNames) {
        EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->CreateRestorePoint(hAdmin, strName))) << strName;
        EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->DeleteRestorePoint(hAdmin, strName))) << strName;
        EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->ActivateRestorePoint(hAdmin, strName))) << strName;
    }
    EXPECT_FALSE(udb.Exists("BeforeActivationRestorePoint"));
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->CreateRestorePoint(hAdmin, std::string(65, 'r').c_str())));
    EXPECT_EQ(udb.T()->CreateRestorePoint(hAdmin, std::string(64, 'r').c_str()), OK);
    EXPECT_EQ(udb.File(), before) << "the database file is untouched";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(udb.Path()).parent_path().parent_path() / "escaped"));
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "alice"), 1u);

    // A point without its file: nothing changes.
    ASSERT_EQ(udb.T()->CreateRestorePoint(hAdmin, "gone"), OK);
    std::filesystem::remove(udb.Path("gone"));
    ASSERT_EQ(udb.T()->SetUserAttribute(hAdmin, "alice", "REAL_NAME", "Alice"), OK);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->ActivateRestorePoint(hAdmin, "gone")));
    EXPECT_EQ(udb.Attribute("alice", "REAL_NAME"), "Alice");
    EXPECT_EQ(udb.T()->IsValidUserHandle(hAlice, 0), OK);
    EXPECT_FALSE(udb.Exists("BeforeActivationRestorePoint"));
}

// Every activation gives its records back: the eleventh still restores
// the sessions.
TEST(RestorePoints, ManyActivationsInARow)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    for (int i = 0; i < 11; ++i) {
        const std::string name = "point" + std::to_string(i);
        ASSERT_EQ(udb.T()->CreateRestorePoint(hAdmin, name.c_str()), OK) << i;
        const HRLN_USER_HANDLE hLater = udb.Login("bob", "BobPass12");
        ASSERT_EQ(udb.T()->ActivateRestorePoint(hAdmin, name.c_str()), OK) << i;
        EXPECT_EQ(udb.T()->IsValidUserHandle(hAdmin, 0), OK) << i;
        EXPECT_EQ(udb.T()->IsValidUserHandle(hLater, 0), STALE) << i;
        udb.T()->DeleteRestorePoint(hAdmin, name.c_str());
    }
}

}  // namespace
