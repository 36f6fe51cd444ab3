// Who may do what to whom: CheckAccess over callers, kinds and targets, and
// the operations that rely on it.
#include <map>
#include <string>

#include "UdbFixture.h"

namespace {

constexpr HRESULT32 OK = 0x011Eu;
constexpr HRESULT32 FORBIDDEN = 0xD451011Eu;
constexpr HRESULT32 PROTECTED = 0xD454011Eu;
constexpr HRESULT32 NOT_MEMBER = 0xD3F1011Eu;  // not an administrator
constexpr HRESULT32 NOBODY = 0xD3F2011Eu;      // not an administrator: nobody logged in

// The callers: admin belongs to every group of alice, not to bob's "Service"
// (which root holds too: the root user joins every group); alice is a plain
// user.
enum CALLER { SYSTEM, ADMIN, ALICE, ANONYMOUS };
const char* const kCallerNames[] = {"system", "admin", "alice", "anonymous"};

class Access : public ::testing::Test {
protected:
    Access()
    {
        EXPECT_NE(udb.T(), nullptr) << udb.Core().TraceText();
        if (udb.T() != nullptr) {
            ahCallers[SYSTEM] = udb.System();
            ahCallers[ADMIN] = udb.Login("admin", "AdminPass1");
            ahCallers[ALICE] = udb.Login("alice", "AlicePass1");
        }
    }
    HRESULT32 Check(CALLER a_eCaller, const char* a_strTarget, const char* a_strArgument, int32_t a_nKind)
    {
        return udb.T()->CheckAccess(ahCallers[a_eCaller], nullptr, a_strTarget, a_strArgument, a_nKind);
    }

    Udb udb{kUsersDb};
    HRLN_USER_HANDLE ahCallers[4] = {};
};

TEST_F(Access, CallersKindsAndTargets)
{
    ASSERT_NE(udb.T(), nullptr);
    struct Case {
        int32_t nKind;
        const char* strTarget;    // null: no target
        const char* strArgument;  // the group of kinds 6 and 7, the old password of kind 3
        HRESULT32 aExpected[4];   // system, admin, alice, anonymous
    };
    const Case aCases[] = {
        {HRLN_XUDB_ACCESS_READ, nullptr, nullptr, {OK, OK, OK, OK}},
        {HRLN_XUDB_ACCESS_READ, "alice", nullptr, {OK, OK, OK, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_READ, "bob", nullptr, {OK, FORBIDDEN, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_READ, "root", nullptr, {OK, FORBIDDEN, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_READ, "ghost", nullptr, {OK, OK, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_READ, "Anonymous", nullptr, {OK, OK, FORBIDDEN, OK}},

        {HRLN_XUDB_ACCESS_MODIFY, nullptr, nullptr, {OK, OK, OK, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_MODIFY, "alice", nullptr, {OK, OK, OK, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_MODIFY, "bob", nullptr, {OK, FORBIDDEN, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_MODIFY, "root", nullptr, {OK, PROTECTED, PROTECTED, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_MODIFY, "Anonymous", nullptr, {OK, OK, FORBIDDEN, FORBIDDEN}},

        // One's own password needs the old one; another's the modify right.
        {HRLN_XUDB_ACCESS_PASSWORD, "alice", "AlicePass1", {OK, OK, OK, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_PASSWORD, "alice", "", {OK, OK, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_PASSWORD, "alice", "wrong", {OK, OK, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_PASSWORD, "bob", "BobPass12", {OK, FORBIDDEN, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_PASSWORD, "root", "RootPass1", {OK, PROTECTED, PROTECTED, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_PASSWORD, "Anonymous", "", {OK, OK, FORBIDDEN, FORBIDDEN}},

        {HRLN_XUDB_ACCESS_ADMIN, "bob", nullptr, {OK, OK, NOT_MEMBER, NOBODY}},
        {HRLN_XUDB_ACCESS_ADMIN2, nullptr, nullptr, {OK, OK, NOT_MEMBER, NOBODY}},

        // Nobody deletes himself.
        {HRLN_XUDB_ACCESS_DELETE, nullptr, nullptr, {OK, FORBIDDEN, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_DELETE, "alice", nullptr, {OK, OK, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_DELETE, "bob", nullptr, {OK, FORBIDDEN, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_DELETE, "root", nullptr, {OK, PROTECTED, PROTECTED, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_DELETE, "ghost", nullptr, {OK, OK, NOT_MEMBER, FORBIDDEN}},

        // Memberships: the caller must hold the group too.
        {HRLN_XUDB_ACCESS_MEMBERSHIP, "alice", "Operators", {OK, OK, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_MEMBERSHIP, "alice", "Service", {OK, FORBIDDEN, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_MEMBERSHIP, "bob", "Operators", {OK, FORBIDDEN, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_MEMBERSHIP, "root", "Operators", {OK, FORBIDDEN, FORBIDDEN, FORBIDDEN}},
        {HRLN_XUDB_ACCESS_MEMBERSHIP, nullptr, "Operators", {OK, OK, FORBIDDEN, FORBIDDEN}},

        // Groups: new ones, or ones the administrator holds himself.
        {HRLN_XUDB_ACCESS_GROUP, nullptr, "Operators", {OK, OK, NOT_MEMBER, NOBODY}},
        {HRLN_XUDB_ACCESS_GROUP, nullptr, "Service", {OK, FORBIDDEN, NOT_MEMBER, NOBODY}},
        {HRLN_XUDB_ACCESS_GROUP, nullptr, "NewGroup", {OK, OK, NOT_MEMBER, NOBODY}},
    };
    for (const Case& c : aCases) {
        for (int nCaller = SYSTEM; nCaller <= ANONYMOUS; ++nCaller) {
            // Kind 3 for oneself counts the wrong old passwords as failed logins.
            EXPECT_EQ(Check(static_cast<CALLER>(nCaller), c.strTarget, c.strArgument, c.nKind), c.aExpected[nCaller])
                << "kind " << c.nKind << " on " << (c.strTarget != nullptr ? c.strTarget : "(none)") << " with "
                << (c.strArgument != nullptr ? c.strArgument : "(none)") << " by " << kCallerNames[nCaller];
        }
    }
    EXPECT_EQ(Check(ADMIN, "alice", nullptr, 9), 0xE683011Eu);
}

// Nobody logged in changes no user, Anonymous included; the operations
// refuse what the access rules refuse.
TEST_F(Access, OperationsFollowTheRules)
{
    ASSERT_NE(udb.T(), nullptr);
    const HRLN_USER_HANDLE hAlice = ahCallers[ALICE];
    const HRLN_USER_HANDLE hAdmin = ahCallers[ADMIN];
    EXPECT_EQ(udb.T()->SetUserAttribute(0, "Anonymous", "REAL_NAME", "x"), FORBIDDEN);
    EXPECT_EQ(udb.T()->SetUserAttribute(0, nullptr, "DEACTIVATED", "true"), FORBIDDEN);
    EXPECT_EQ(udb.T()->SetUserName(0, "Anonymous", "Admin2", ""), FORBIDDEN);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->SetUserName(udb.System(), "Anonymous", "Admin2", nullptr))) << "Anonymous keeps its name";
    EXPECT_EQ(udb.T()->ExistUser(udb.System(), "Admin2"), 0u);

    // Credential attributes are the system user's alone, even on one's own record.
    for (const char* strAttribute : {"IS_ROOT", "PASSWORD", "HASHED_PASSWORD", "HASHED_A1", "Q5HASH"}) {
        EXPECT_EQ(udb.T()->SetUserAttribute(hAlice, "alice", strAttribute, "true"), FORBIDDEN) << strAttribute;
        EXPECT_EQ(udb.T()->SetUserAttribute(hAdmin, "alice", strAttribute, "true"), FORBIDDEN) << strAttribute;
    }
    EXPECT_EQ(udb.Attribute("alice", "IS_ROOT"), "");
    EXPECT_EQ(udb.T()->SetUserAttribute(hAlice, "alice", "REAL_NAME", "Alice"), OK);
    EXPECT_EQ(udb.T()->SetUserAttribute(hAlice, "alice", "HIDDEN", "true"), FORBIDDEN) << "a kind-5 attribute";
    EXPECT_EQ(udb.T()->SetUserAttribute(hAdmin, "alice", "HIDDEN", "true"), OK);

    // An administrator sets hash strings only where he may change the user.
    const std::string strRootHash = udb.Attribute("root", "HASHED_PASSWORD");
    const std::string strBobHash = udb.Attribute("bob", "HASHED_PASSWORD");
    EXPECT_EQ(udb.T()->SetHashedPasswordString(hAdmin, "root", udb.Attribute("alice", "HASHED_PASSWORD").c_str()), PROTECTED);
    EXPECT_EQ(udb.T()->SetHashedPasswordString(hAdmin, "bob", udb.Attribute("alice", "HASHED_PASSWORD").c_str()), FORBIDDEN);
    EXPECT_EQ(udb.T()->SetHashedPasswordString(hAlice, "alice", strBobHash.c_str()), NOT_MEMBER);
    EXPECT_EQ(udb.Attribute("root", "HASHED_PASSWORD"), strRootHash);
    EXPECT_EQ(udb.Attribute("bob", "HASHED_PASSWORD"), strBobHash);
    EXPECT_EQ(udb.T()->SetHashedPasswordString(hAdmin, "alice", strBobHash.c_str()), OK);
    EXPECT_NE(udb.Login("alice", "BobPass12"), 0u);
}

// Renaming: the new name must be free and valid; renaming oneself gives the
// session the check takes back.
TEST_F(Access, Renaming)
{
    ASSERT_NE(udb.T(), nullptr);
    const HRLN_USER_HANDLE hAlice = ahCallers[ALICE];
    uint32_t unSessions = 0;
    ASSERT_EQ(udb.T()->GetActiveSessions("alice", &unSessions), OK);
    const uint32_t unBefore = unSessions;
    udb.ClearEvents();
    EXPECT_EQ(udb.T()->SetUserName(hAlice, nullptr, "alicia", "AlicePass1"), OK) << udb.Core().TraceText();
    EXPECT_TRUE(udb.HasEvent(HRLN_XUDB_EVENT_RENAMED, 1));
    ASSERT_EQ(udb.T()->GetActiveSessions("alicia", &unSessions), OK);
    EXPECT_EQ(unSessions, unBefore) << "no session left over";
    MSTR mstrName = MSTR_EMPTY_VIEW();
    ASSERT_EQ(udb.T()->GetUserName(hAlice, &mstrName, 0), OK);
    EXPECT_EQ(Text(&mstrName), "alicia");
    EXPECT_NE(udb.File().find("NAME=\"alicia\""), std::string::npos);
    EXPECT_NE(udb.Login("alicia", "AlicePass1"), 0u);

    EXPECT_EQ(udb.T()->SetUserName(hAlice, nullptr, "bob", "AlicePass1"), 0xD634011Eu);
    EXPECT_EQ(udb.T()->SetUserName(hAlice, nullptr, std::string(101, 'n').c_str(), "AlicePass1"), 0xD3C1011Eu);
    EXPECT_EQ(udb.T()->SetUserName(hAlice, nullptr, "", "AlicePass1"), 0xD3C1011Eu);
    EXPECT_EQ(udb.T()->SetUserName(hAlice, "bob", "bobby", nullptr), FORBIDDEN);
    EXPECT_EQ(udb.T()->SetUserName(ahCallers[ADMIN], "root", "rooty", nullptr), PROTECTED);
}

}  // namespace
