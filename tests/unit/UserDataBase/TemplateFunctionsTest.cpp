// The user database as template pages see it: privileges and session
// variables of the request's user, and the user editor's GetUserData and
// UserList, run as page scripts for a request of a logged-in user.
#include <memory>
#include <string>

#include "UdbFixture.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Packages/HRSL2/Service/HRSL2.h"

namespace {

const std::string kLongName(76, 'n');

const std::string kPageDb = R"(<USERDATABASE>
  <USER NAME="Anonymous"><GROUP NAME="harlune"/></USER>
  <USER NAME="admin" PASSWORD="AdminPass1"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Drive Administrator"/><GROUP NAME="Operators"/></USER>
  <USER NAME="alice" PASSWORD="AlicePass1" REAL_NAME="a&quot;&lt;b"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Operators"/></USER>
  <USER NAME=")" + kLongName + R"(" PASSWORD="LongPass12"><GROUP NAME="harlune"/><GROUP NAME="User"/></USER>
  <GROUPS><GROUP NAME="Operators"><PRIVILEGE NAME="x"/><PRIVILEGE NAME="y"/></GROUP></GROUPS>
  <GROUPMAPPING/>
</USERDATABASE>)";

class TemplateFunctions : public ::testing::Test {
protected:
    TemplateFunctions()
    {
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(udb.Mcb(), "HRSL2", &hrsl)));
    }
    ~TemplateFunctions() override { HRLN_Free(udb.Mcb(), "HRSL2", &hrsl); }

    // What a page script writes for a request of the user (none: a page run
    // without a request).
    std::string Run(const std::string& a_strScript, HRLN_USER_HANDLE a_hUser, bool a_bRequest = true,
                    const char* a_strQuery = nullptr)
    {
        const HRLN_STREAM_IF& strm = *udb.Mcb()->pStream;
        STRM source{};
        STRM output{};
        strm.InitStream(&source);
        strm.InitStream(&output);
        const std::string page = "<HRSL>\n" + a_strScript + "\n</HRSL>";
        strm.Write(&source, page.data(), static_cast<uint32_t>(page.size()));
        strm.RESET(&source);
        const auto pECB = std::make_unique<ECB>();
        pECB->hUser = a_hUser;
        std::string query = a_strQuery != nullptr ? a_strQuery : "/page.html";
        pECB->strQueryString = query.data();
        const HRESULT32 result = hrsl->RunScriptlet(a_bRequest ? pECB.get() : nullptr, &source, &output, nullptr, nullptr);
        strm.RESET(&output);
        const uint32_t unLength = strm.StrLenFromActPos(&output);
        std::string text = unLength != 0 ? std::string(strm.StringFromActPos(&output), unLength) : "";
        strm.FreeStream(&source);
        strm.FreeStream(&output);
        return HRLN_IS_ERROR(result) ? "<failed>" + text : text;
    }

    Udb udb{kPageDb};
    const HRLN_HRSL2_IF* hrsl = nullptr;
};

TEST_F(TemplateFunctions, Privileges)
{
    ASSERT_EQ(udb.StartResult() & 0x80000000u, 0u);
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    ASSERT_NE(hAlice, 0u);
    const struct {
        const char* call;
        HRLN_USER_HANDLE hUser;
        bool bRequest;
        const char* expected;
    } cases[] = {
        {"HasPrivilege()", hAlice, true, "false"},
        {"HasAllPrivileges()", hAlice, true, "true"},
        {"HasPrivilege(\"z\", \"x\")", hAlice, true, "true"},
        {"HasPrivilege(\"x\", \"z\")", hAlice, true, "true"},
        {"HasAllPrivileges(\"x\", \"z\")", hAlice, true, "false"},
        {"HasAllPrivileges(\"y\", \"x\")", hAlice, true, "true"},
        {"HasPrivilege(\"x\")", 0, true, "false"},   // nobody logged in
        {"HasPrivilege(\"x\")", 0, false, "false"},  // no request at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(std::string("write(") + c.call + ")", c.hUser, c.bRequest), c.expected) << c.call;
    }
}

TEST_F(TemplateFunctions, SessionVariablesLastAcrossRequests)
{
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1", 2);
    ASSERT_NE(hAlice, 0u);
    EXPECT_EQ(Run("write(SetSessionVar(\"step\", \"two\"))", hAlice), "00000000");  // the status word
    EXPECT_EQ(Run("write(GetSessionVar(\"step\"))", hAlice), "two");
    EXPECT_EQ(Run("x = GetSessionVar(\"step\")", hAdmin).rfind("<failed>", 0), 0u);  // another session
    EXPECT_EQ(Run("write(SetSessionVar(\"step\", \"\"))", hAlice), "00000000");  // empty: removed
    EXPECT_EQ(Run("x = GetSessionVar(\"step\")", hAlice).rfind("<failed>", 0), 0u);
    EXPECT_EQ(Run("x = SetSessionVar(\"a\", \"b\", \"c\")", hAlice).rfind("<failed>", 0), 0u);
    EXPECT_EQ(Run("write(SetSessionVar(\"step\", \"one\"))", hAlice, false), "00000000");  // no request: the shared record
}

TEST_F(TemplateFunctions, UserDataIsEscapedXml)
{
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1", 2);
    const std::string fragment = Run("write(GetUserData(\"alice\"))", hAdmin);
    EXPECT_EQ(fragment.rfind("<?xml version=\"1.0\" standalone=\"yes\" ?>\r\n  <USER NAME=\"alice\"\r\n        ", 0), 0u)
        << fragment;
    EXPECT_NE(fragment.find("REAL_NAME=\"a&quot;&lt;b\""), std::string::npos) << fragment;
    // Every group of the caller; CHECKED on the ones alice shares.
    EXPECT_NE(fragment.find("<GROUP NAME=\"Operators\" CHECKED=\"Yes"), std::string::npos) << fragment;
    EXPECT_NE(fragment.find("<GROUP NAME=\"Drive Administrator\" />"), std::string::npos) << fragment;
    EXPECT_EQ(fragment.substr(fragment.size() - 11), "  </USER>\r\n");
    EXPECT_EQ(Run("write(GetUserData())", hAdmin, true, "/page.html?a=1&User=alice&b=2"), fragment);

    // What the caller may not read, or a page without a request, shows nothing.
    EXPECT_EQ(Run("write(\"[\", GetUserData(\"admin\"), \"]\")", hAlice), "[]");
    EXPECT_EQ(Run("write(\"[\", GetUserData(\"alice\"), \"]\")", hAdmin, false), "[]");
}

TEST_F(TemplateFunctions, UserListForAdministratorsOnly)
{
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1", 2);
    const std::string list = Run("write(GetVar(\"UserList\", \"USER_EDITOR\"))", hAdmin);
    EXPECT_EQ(list.rfind("<?xml version='1.0' standalone='yes' ?>\r\n  <USERLIST>\r\n", 0), 0u) << list;
    EXPECT_NE(list.find("    <USER Name='alice' />\r\n"), std::string::npos) << list;
    EXPECT_NE(list.find("    <USER Name='" + kLongName + "' />\r\n"), std::string::npos);  // any valid length
    EXPECT_EQ(list.substr(list.size() - 15), "  </USERLIST>\r\n");
    EXPECT_EQ(Run("write(\"[\", GetVar(\"Other\", \"USER_EDITOR\"), \"]\")", hAdmin), "[]");
    EXPECT_EQ(Run("x = GetVar(\"UserList\", \"USER_EDITOR\")", hAlice).find("USERLIST"), std::string::npos);
}

}  // namespace
