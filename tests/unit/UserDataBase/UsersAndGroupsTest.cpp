// Adding and deleting users, their memberships, and groups.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "UdbFixture.h"
#include "harlune/Packages/Hook/Hook.h"

namespace {

// The database file could not be written.
constexpr HRESULT32 STORE_FAILED = 0xE682011Eu;

// Success here is a non-zero code, so zero never stands for it. Some calls also succeed with
// 0x6063011E; tests that only need success ask HRLN_IS_ERROR instead of comparing with OK.
constexpr HRESULT32 OK = 0x011Eu;
// Expected for deleting Anonymous or root, for taking admin out of "Drive Administrator", and for
// an administrator deleting a group that still has members.
constexpr HRESULT32 PROTECTED = 0xD454011Eu;
constexpr HRESULT32 KEPT = 0xD453011Eu;  // a membership nobody leaves

// Walks the null-terminated array and copies each name, so a list taken before a change can be
// compared with one taken after it. An error or a null array gives an empty vector, which makes a
// failed lookup look like a user without groups.
std::vector<std::string> Groups(Udb& a_udb, const char* a_strUser)
{
    std::vector<std::string> names;
    HRLN_XUDB_REALMS apRealms = nullptr;
    if (!HRLN_IS_ERROR(a_udb.T()->GetRealmsByUsername(a_strUser, &apRealms))) {
        for (size_t i = 0; apRealms != nullptr && apRealms[i] != nullptr; ++i) {
            names.emplace_back(apRealms[i]);
        }
    }
    return names;
}

bool Has(const std::vector<std::string>& a_names, const std::string& a_name)
{
    return std::find(a_names.begin(), a_names.end(), a_name) != a_names.end();
}

// Runs from a plain stored user through refused calls and users kept in memory to a veto by a
// subscriber. The steps build on each other: "frank" must exist for the duplicate case, and "gina"
// must stay unused until the last line.
TEST(UsersAndGroups, AddingUsers)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    ASSERT_EQ(udb.T()->AddUser(hAdmin, "frank", "FrankPass1", HRLN_XUDB_USER_MUST_CHANGE), OK) << udb.Core().TraceText();
    // The whole vector is compared, so the order counts and one extra membership fails the test
    // too.
    EXPECT_EQ(Groups(udb, "frank"), (std::vector<std::string>{"harlune", "User"}));
    EXPECT_NE(udb.Attribute("frank", "HASHED_PASSWORD"), "");
    EXPECT_EQ(udb.Attribute("frank", "MUST_CHANGE_PASSWORD"), "true");
    EXPECT_NE(udb.File().find("<USER NAME=\"frank\""), std::string::npos);
    // Having to change the password does not bar the first login: a non-zero handle is still given
    // out.
    EXPECT_NE(udb.Login("frank", "FrankPass1"), 0u);

    // The name is a std::string because one row builds its 101 characters at run time; the row
    // owns them while the loop passes c_str().
    struct Case {
        const char* strWhat;
        HRLN_USER_HANDLE hCaller;
        std::string strName;
        const char* strPassword;
        HRESULT32 hrExpected;
    };
    // The code depends on the caller as well as on the fault: an empty name gives 0xD451011E to
    // the administrator but 0xD452011E to the system user, the same code as an existing name.
    const Case aCases[] = {
        {"existing name", hAdmin, "frank", "FrankPass2", 0xD452011Eu},
        {"password against the policy", hAdmin, "gina", "short", 0xD3D2011Eu},
        {"empty name", hAdmin, "", "GinaPass12", 0xD451011Eu},  // nobody may create no one
        {"empty password", hAdmin, "gina", "", 0xD3C1011Eu},
        {"empty name, by the system user", udb.System(), "", "GinaPass12", 0xD452011Eu},  // Anonymous's
        {"101-character name", hAdmin, std::string(101, 'g'), "GinaPass12", 0xD3C1011Eu},
        {"not an administrator", udb.Login("alice", "AlicePass1"), "gina", "GinaPass12", 0xD3F1011Eu},
        {"nobody logged in", 0, "gina", "GinaPass12", 0xD451011Eu},
    };
    // Taken after "frank" is stored and after alice's login in the table above, so a difference
    // found later can only come from the refused calls.
    const std::string before = udb.File();
    for (const Case& c : aCases) {
        EXPECT_EQ(udb.T()->AddUser(c.hCaller, c.strName.c_str(), c.strPassword, 0), c.hrExpected) << c.strWhat;
    }
    // Each row refused for its password or its caller names "gina", so this one lookup covers all
    // of them.
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "gina"), 0u);
    EXPECT_EQ(udb.File(), before) << "nothing half made";

    // Users in memory only never reach the file; a temporary one goes with its last session.
    EXPECT_EQ(udb.T()->AddUser(udb.System(), "ghost", nullptr, HRLN_XUDB_USER_NOT_STORED | HRLN_XUDB_USER_SKIP_POLICY), 0x6063011Eu);
    // Both calls answer 0x6063011E and not OK, yet both users exist afterwards, as the lookups
    // below show.
    EXPECT_EQ(udb.T()->AddUser(udb.System(), "visitor", nullptr, HRLN_XUDB_USER_TEMPORARY | HRLN_XUDB_USER_SKIP_POLICY), 0x6063011Eu);
    EXPECT_EQ(udb.File(), before);
    // The user was created with a null password, so the login passes the trusted constant in place
    // of one.
    const HRLN_USER_HANDLE hVisitor = udb.Login("visitor", HRLN_XUDB_PASSWORD_TRUSTED);
    ASSERT_NE(hVisitor, 0u);
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "visitor"), 1u);
    // This is the visitor's only session. The logout alone removes him, without DeleteUser, while
    // "ghost", who is not stored but also not temporary, stays.
    udb.T()->Logout(hVisitor, nullptr);
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "visitor"), 0u);
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "ghost"), 1u);

    // A subscriber of "CreateUserEvent" may refuse.
    const HRLN_HOOK_IF* pHook = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(udb.Mcb(), "Hook", &pHook)));
    HRLN_HOOK_CALL_HANDLE hSubscription = nullptr;
    // The lambda captures nothing, so it converts to the plain function pointer. The veto travels
    // in hrResult of the event data, not in the return value, and the data is cast only when the
    // reason says an event was raised.
    const HRLN_PFN_HOOK_CALLBACK pfnVeto = [](HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvData) -> HRESULT32 {
        if (a_unReason == HRLN_HOOK_REASON_RAISED) {
            static_cast<HRLN_XUDB_CREATE_USER_EVENT*>(a_pvData)->hrResult = 0xD452011Eu;
        }
        return 0;
    };
    ASSERT_FALSE(HRLN_IS_ERROR(pHook->SubscribeByName("CreateUserEvent", pfnVeto, nullptr, &hSubscription)));
    // Name, password and caller are all acceptable here, so the code can only be the one the
    // subscriber wrote, handed through unchanged.
    EXPECT_EQ(udb.T()->AddUser(hAdmin, "gina", "GinaPass12", 0), 0xD452011Eu);
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "gina"), 0u);
    // The subscription ends while the interface is still held; only then is the interface given
    // back.
    pHook->Unsubscribe(&hSubscription);
    HRLN_Free(udb.Mcb(), "Hook", &pHook);
    // The same call now succeeds, which shows that the refusal came from the subscriber and that
    // the refused attempt did not leave the name taken.
    EXPECT_EQ(udb.T()->AddUser(hAdmin, "gina", "GinaPass12", 0), OK);
}

TEST(UsersAndGroups, DeletingUsers)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    // The refusals come first, while all stored users are still there. Deleting oneself and
    // deleting a user from a foreign group share one code, while an unknown name has its own.
    EXPECT_EQ(udb.T()->DeleteUser(hAdmin, "Anonymous", 1), PROTECTED);
    EXPECT_EQ(udb.T()->DeleteUser(hAdmin, "admin", 1), 0xD451011Eu) << "nobody deletes himself";
    EXPECT_EQ(udb.T()->DeleteUser(hAdmin, "root", 1), PROTECTED);
    EXPECT_EQ(udb.T()->DeleteUser(hAdmin, "bob", 1), 0xD451011Eu) << "a group the administrator is not in";
    EXPECT_EQ(udb.T()->DeleteUser(hAdmin, "ghost", 1), 0xD481011Eu);

    ASSERT_EQ(udb.T()->DeleteUser(hAdmin, "alice", 1), OK);
    EXPECT_EQ(udb.T()->IsValidUserHandle(hAlice, 0), 0xD3C4011Eu) << "its sessions end with it";
    // The name is searched with its quotes, so only a complete attribute value matches.
    EXPECT_EQ(udb.File().find("\"alice\""), std::string::npos);

    // The file cannot be written: the answer is a storage failure and the
    // deletion is undone, in memory as in the file; other sessions go on.
    const HRLN_USER_HANDLE hBob = udb.Login("bob", "BobPass12");
    // A folder now stands where the save wants to write its new copy, and the entry inside keeps
    // it from being empty, so a simple remove does not clear the way.
    std::filesystem::create_directories(udb.Path("UserDataBase.xml.new") + "/blocked");
    // The system user makes this call because the administrator was refused for bob above, and
    // such a refusal would hide the storage failure.
    EXPECT_EQ(udb.T()->DeleteUser(udb.System(), "bob", 1), STORE_FAILED);
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "bob"), 1u);
    EXPECT_NE(udb.File().find("\"bob\""), std::string::npos);
    EXPECT_EQ(udb.T()->IsValidUserHandle(hAdmin, 0), OK);
    MSTR mstrName = MSTR_EMPTY_VIEW();
    ASSERT_EQ(udb.T()->GetUserName(hAdmin, &mstrName, 0), OK);
    EXPECT_EQ(Text(&mstrName), "admin") << "the session keeps its user though the records are read anew";
    // The undo brings back the record but not the sessions: bob's old handle stays dead and he has
    // to log in again, as the next line does.
    EXPECT_EQ(udb.T()->IsValidUserHandle(hBob, 0), 0xD3C4011Eu) << "the deleted user's sessions ended";
    EXPECT_NE(udb.Login("bob", "BobPass12"), 0u);
    std::filesystem::remove_all(udb.Path("UserDataBase.xml.new"));
    // With the folder gone the tables are written out. Finding bob in this new file proves that
    // memory held him, not just the file left from before.
    EXPECT_EQ(udb.T()->PersistUserDataBase(), OK);
    EXPECT_NE(udb.File().find("\"bob\""), std::string::npos);
}

// A save that fails undoes its own change only: users in memory only (a
// temporary one logged in among them), memberships kept in memory and their
// sessions stay, whatever failed.
TEST(UsersAndGroups, AFailedSaveUndoesOnlyItsChange)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    const uint32_t unTemporary = HRLN_XUDB_USER_TEMPORARY | HRLN_XUDB_USER_SKIP_POLICY;
    // Checked with HRLN_IS_ERROR because a user kept in memory only is added with 0x6063011E.
    // AddRealm below answers OK even for a membership in memory only.
    ASSERT_FALSE(HRLN_IS_ERROR(udb.T()->AddUser(udb.System(), "visitor", "", unTemporary)));
    ASSERT_FALSE(HRLN_IS_ERROR(udb.T()->AddUser(udb.System(), "guest", "", HRLN_XUDB_USER_NOT_STORED | HRLN_XUDB_USER_SKIP_POLICY)));
    ASSERT_EQ(udb.T()->AddRealm(udb.System(), "visitor", "Service", nullptr, HRLN_XUDB_REALM_MEMORY_ONLY), OK);
    constexpr const char* kDigest = "939e7578ed9e3c518a452acee763bce9";
    ASSERT_EQ(udb.T()->AddRealm(udb.System(), "alice", "Service", kDigest, HRLN_XUDB_REALM_MEMORY_ONLY), OK);
    HRLN_USER_HANDLE hVisitor = 0;
    ASSERT_EQ(udb.T()->Login("visitor", HRLN_XUDB_PASSWORD_TRUSTED, 0, nullptr, &hVisitor), OK);
    ASSERT_NE(hVisitor, 0u);
    const std::vector<std::string> visitorGroups = Groups(udb, "visitor");
    const std::vector<std::string> aliceGroups = Groups(udb, "alice");
    // Without this check the later comparisons could pass with "Service" missing both before and
    // after.
    ASSERT_TRUE(Has(aliceGroups, "Service") && Has(visitorGroups, "Service"));
    const std::vector<std::string> adminGroups = Groups(udb, "admin");
    // Memberships in memory only keep their digest hashes when the records are
    // read anew: of a user in memory only, and of a stored one.
    ASSERT_FALSE(HRLN_IS_ERROR(udb.T()->AddUser(udb.System(), "keeper", "KeeperPass1", HRLN_XUDB_USER_NOT_STORED | HRLN_XUDB_USER_SKIP_POLICY)));
    ASSERT_EQ(udb.T()->AddRealm(udb.System(), "keeper", "Service", kDigest, HRLN_XUDB_REALM_MEMORY_ONLY), OK);
    // A failed call returns its code as decimal text, so a comparison with the digest fails and
    // prints the code. The text is built before the string is freed, and the pointer starts as
    // null for the case where nothing is returned.
    const auto digest = [&](const char* a_strUser, const char* a_strRealm) {
        MSTR* pmstrA1 = nullptr;
        const HRESULT32 result = udb.T()->GetA1FromUser(a_strUser, a_strRealm, "MD5", &pmstrA1);
        const std::string text = HRLN_IS_ERROR(result) ? std::to_string(result) : Text(pmstrA1);
        udb.Mcb()->pString->Free(&pmstrA1);
        return text;
    };
    EXPECT_EQ(digest("keeper", "Service"), kDigest);
    EXPECT_EQ(digest("alice", "Service"), kDigest);
    const std::string file = udb.File();
    EXPECT_EQ(file.find("visitor"), std::string::npos);

    // Changes of other users, stored ones and memberships, each refused.
    const auto blocked = [&] { std::filesystem::create_directories(udb.Path("UserDataBase.xml.new") + "/blocked"); };
    blocked();
    EXPECT_EQ(udb.T()->DeleteUser(udb.System(), "bob", 1), STORE_FAILED);
    blocked();
    EXPECT_EQ(udb.T()->AddRealm(udb.System(), "bob", "Operators", nullptr, 0), STORE_FAILED);
    blocked();
    EXPECT_EQ(udb.T()->DeleteRealm(udb.System(), "admin", "Operators"), STORE_FAILED);
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "bob"), 1u);
    EXPECT_FALSE(Has(Groups(udb, "bob"), "Operators")) << "the failed change itself is undone";
    EXPECT_EQ(Groups(udb, "admin"), adminGroups);
    // Nobody changed alice, but her "Service" membership is not in the file, so an undo that
    // merely read the file again would lose it.
    EXPECT_EQ(Groups(udb, "alice"), aliceGroups);
    EXPECT_EQ(udb.File(), file);
    // What lives in memory only is there as before, sessions and all.
    for (const char* strUser : {"visitor", "guest"}) {
        EXPECT_EQ(udb.T()->ExistUser(udb.System(), strUser), 1u) << strUser;
    }
    EXPECT_EQ(Groups(udb, "visitor"), visitorGroups);
    EXPECT_EQ(digest("keeper", "Service"), kDigest);
    EXPECT_EQ(digest("alice", "Service"), kDigest);
    EXPECT_EQ(udb.T()->IsValidUserHandle(hVisitor, 0), OK);
    EXPECT_EQ(udb.T()->IsValidUserHandle(hAdmin, 0), OK);
    MSTR mstrName = MSTR_EMPTY_VIEW();
    // A valid handle is not enough: after the records are read anew it must still lead to the same
    // user.
    ASSERT_EQ(udb.T()->GetUserName(hVisitor, &mstrName, 0), OK);
    EXPECT_EQ(Text(&mstrName), "visitor");

    // The temporary user goes with his last session, as before.
    std::filesystem::remove_all(udb.Path("UserDataBase.xml.new"));
    EXPECT_EQ(udb.T()->Logout(hVisitor, nullptr), OK);
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "visitor"), 0u);
    EXPECT_EQ(udb.T()->PersistUserDataBase(), OK);
    // "guest" still exists at this point, so the save just made had him at hand and had to leave
    // him out.
    EXPECT_EQ(udb.File().find("\"guest\""), std::string::npos);
    EXPECT_EQ(udb.File().find("visitor"), std::string::npos);
}

TEST(UsersAndGroups, Memberships)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    // A new group joins the system user, the root user and its creator.
    udb.ClearEvents();
    // One call creates the missing group and adds alice to it, which is why both events are
    // expected. The events were cleared before, so they belong to this call.
    ASSERT_EQ(udb.T()->AddRealm(hAdmin, "alice", "Night", nullptr, HRLN_XUDB_REALM_CREATE), OK) << udb.Core().TraceText();
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_GROUP_CREATED, 1));
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_MEMBER_ADDED, 1));
    for (const char* strUser : {"alice", "admin", "root"}) {
        EXPECT_TRUE(Has(Groups(udb, strUser), "Night")) << strUser;
    }
    HRLN_XUDB_REALMS apRealms = nullptr;
    // The system user is asked by handle, unlike the others, whom Groups() looks up by name.
    ASSERT_EQ(udb.T()->GetRealms(udb.System(), &apRealms), OK);
    bool bSystem = false;
    for (size_t i = 0; apRealms[i] != nullptr; ++i) {
        bSystem = bSystem || std::string(apRealms[i]) == "Night";
    }
    EXPECT_TRUE(bSystem);
    EXPECT_FALSE(Has(Groups(udb, "bob"), "Night"));
    EXPECT_NE(udb.File().find("<GROUP NAME=\"Night\""), std::string::npos);

    // Two different refusals: KEPT for "User" and "harlune", PROTECTED for the administrator's own
    // "Drive Administrator".
    EXPECT_EQ(udb.T()->DeleteRealm(hAdmin, "alice", "User"), KEPT);
    EXPECT_EQ(udb.T()->DeleteRealm(hAdmin, "alice", "harlune"), KEPT);
    EXPECT_EQ(udb.T()->DeleteRealm(hAdmin, "admin", "Drive Administrator"), PROTECTED);
    udb.ClearEvents();
    ASSERT_EQ(udb.T()->DeleteRealm(hAdmin, "alice", "Night"), OK);
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_MEMBER_REMOVED, 1));
    EXPECT_EQ(Groups(udb, "alice"), (std::vector<std::string>{"harlune", "User", "Operators"}));

    // All memberships at once: each is checked before any goes.
    ASSERT_EQ(udb.T()->AddRealm(udb.System(), "alice", "Service", nullptr, 0), OK);
    const std::string file = udb.File();
    const std::vector<std::string> groups = Groups(udb, "alice");
    EXPECT_EQ(udb.T()->DeleteRealms(hAdmin, "alice"), 0xD451011Eu);
    EXPECT_EQ(Groups(udb, "alice"), groups);
    EXPECT_EQ(udb.File(), file);
    ASSERT_EQ(udb.T()->DeleteRealms(udb.System(), "alice"), OK);
    // "User" is gone as well, although DeleteRealm refused to the administrator to take it away;
    // for the system user only "harlune" remains.
    EXPECT_EQ(Groups(udb, "alice"), std::vector<std::string>{"harlune"});
    ASSERT_EQ(udb.T()->ReloadUserDataBase(), OK);
    EXPECT_EQ(Groups(udb, "alice"), std::vector<std::string>{"harlune"}) << "the file says the same";
}

TEST(UsersAndGroups, Groups)
{
    // The attribute lists two groups separated by a space. "Keep" is named here before it exists
    // and is protected once it is created below.
    Udb udb(kUsersDb + std::string(), "<UserDataBase PROTECTED_GROUPS=\"Service Keep\"/>");
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    // "Operators" exists already, and creating it again is answered with 0x6063011E, neither OK
    // nor an error.
    EXPECT_EQ(udb.T()->CreateGroup(hAdmin, "Operators", 0, nullptr), 0x6063011Eu);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->CreateGroup(hAdmin, "a,b", 0, nullptr)));
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->CreateGroup(hAdmin, std::string(101, 'g').c_str(), 0, nullptr)));
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->CreateGroup(udb.Login("alice", "AlicePass1"), "Mine", 0, nullptr)));
    ASSERT_EQ(udb.T()->CreateGroup(hAdmin, "Keep", 0, nullptr), OK);
    ASSERT_EQ(udb.T()->CreateGroup(hAdmin, "Spare", 0, nullptr), OK);

    for (const char* strGroup : {"harlune", "User", "__SYSTEM__", "Keep", "Service"}) {
        EXPECT_EQ(udb.T()->IsProtectedGroup(strGroup), 1u) << strGroup;
        // Even the system user is refused here, though he may delete "Operators" with a member in
        // it further down.
        EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->DeleteGroup(udb.System(), strGroup))) << strGroup;
    }
    EXPECT_EQ(udb.T()->IsProtectedGroup("Spare"), 0u);
    EXPECT_EQ(udb.T()->DeleteGroup(hAdmin, "Operators"), PROTECTED) << "alice still holds it";
    EXPECT_EQ(udb.T()->DeleteGroup(hAdmin, "Spare"), PROTECTED) << "its creator holds it";
    // Once the creator has left, the administrator may delete the group; root is not taken out by
    // hand first.
    ASSERT_EQ(udb.T()->DeleteRealm(hAdmin, "admin", "Spare"), OK);
    udb.ClearEvents();
    ASSERT_EQ(udb.T()->DeleteGroup(hAdmin, "Spare"), OK);
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_GROUP_DELETED, 1));
    EXPECT_FALSE(Has(Groups(udb, "admin"), "Spare"));
    EXPECT_FALSE(Has(Groups(udb, "root"), "Spare"));
    // The system user takes the members out first.
    ASSERT_EQ(udb.T()->DeleteGroup(udb.System(), "Operators"), OK);
    EXPECT_FALSE(Has(Groups(udb, "alice"), "Operators"));
    // Starts at 1 so that the 0 expected below must have been written by the call. The return
    // value only says that the question was answered.
    uint32_t bExists = 1;
    EXPECT_EQ(udb.T()->ExistGroup(hAdmin, "Operators", &bExists), OK);
    EXPECT_EQ(bExists, 0u);
    EXPECT_EQ(udb.File().find("\"Operators\""), std::string::npos);
}

}  // namespace
