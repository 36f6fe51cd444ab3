// Password hash strings and digest hashes against Python's hashlib, which
// makes and checks them apart from the library (udb_hashes.py).
#include <string>

#include "UdbFixture.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

const std::string kHashTool = "/usr/bin/python3 " WEBSRV2_SOURCE_DIR "/tests/unit/UserDataBase/udb_hashes.py";

std::string MakeHash(const std::string& a_strPassword, const char* a_strForm)
{
    std::string output;
    EXPECT_EQ(RunCommand(kHashTool + " make '" + a_strPassword + "' " + a_strForm, &output), 0) << output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return output;
}

TEST(PasswordHash, StringsMadeByPythonVerify)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hSystem = udb.System();
    // Characters beyond ASCII tell the UTF-16LE and UTF-8 variants apart.
    const std::string strPassword = "S\xC3\xBCn-d\xE2\x82\xAC-42";
    for (const char* strForm : {"utf16le", "utf8", "legacy"}) {
        const std::string phc = MakeHash(strPassword, strForm);
        ASSERT_EQ(udb.T()->SetHashedPasswordString(hSystem, "bob", phc.c_str()), 0x011Eu) << strForm << " " << phc;
        EXPECT_NE(udb.Login("bob", strPassword.c_str()), 0u) << strForm << " " << phc;
        HRESULT32 result = 0;
        EXPECT_EQ(udb.Login("bob", "BobPass12", 2, &result), 0u) << strForm;
        EXPECT_TRUE(HRLN_IS_ERROR(result));
        EXPECT_EQ(udb.Attribute("bob", "HASHED_PASSWORD"), phc) << strForm;
    }
}

TEST(PasswordHash, MalformedAndShortStringsAreRefused)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hSystem = udb.System();
    const std::string before = udb.Attribute("bob", "HASHED_PASSWORD");
    const char* const aBad[] = {
        "$pbkdf2-sha256$i=1000$c2FsdA",                     // three fields
        "$pbkdf2-sha256$v=1$i=1000$c2FsdA$aGFzaA$extra",     // six fields
        "$pbkdf2-sha256$i=1000$c2FsdHNhbHQ$AAECAwQFBgcICQoLDA4",  // 15 bytes of hash: too short to count
        "$pbkdf2-sha256$i=1000$c2FsdHNhbHQ$!!!",
        "",
    };
    for (const char* strPhc : aBad) {
        EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->SetHashedPasswordString(hSystem, "bob", strPhc))) << strPhc;
    }
    EXPECT_EQ(udb.Attribute("bob", "HASHED_PASSWORD"), before);
    EXPECT_NE(udb.Login("bob", "BobPass12"), 0u);
}

// A stored hash of a few bytes would let most wrong passwords in: such a
// file entry never verifies.
TEST(PasswordHash, TruncatedStoredHashAcceptsNothing)
{
    Udb udb("<USERDATABASE><USER NAME=\"Anonymous\"/>"
            "<USER NAME=\"cut\" HASHED_PASSWORD=\"$pbkdf2-sha256$i=1000$c2FsdHNhbHQ$AA\"><GROUP NAME=\"harlune\"/></USER>"
            "</USERDATABASE>");
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    for (const char* strGuess : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        HRESULT32 result = 0;
        EXPECT_EQ(udb.Login("cut", strGuess, 1, &result), 0u) << strGuess;
        EXPECT_TRUE(HRLN_IS_ERROR(result));
    }
}

TEST(PasswordHash, PublicDigestExample)
{
    Udb udb("<USERDATABASE><USER NAME=\"Anonymous\"/>"
            "<USER NAME=\"Mufasa\" PASSWORD=\"Circle Of Life\"><GROUP NAME=\"harlune\"/><GROUP NAME=\"testrealm@host.com\"/></USER>"
            "</USERDATABASE>");
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    MSTR* pmstrA1 = nullptr;
    ASSERT_EQ(udb.T()->GetA1FromUser("Mufasa", "testrealm@host.com", "MD5", &pmstrA1), 0x011Eu);
    EXPECT_EQ(Text(pmstrA1), "939e7578ed9e3c518a452acee763bce9");
    udb.Mcb()->pString->Free(&pmstrA1);
    ASSERT_EQ(udb.T()->GetA1FromUser("Mufasa", "testrealm@host.com", "sha256", &pmstrA1), 0x011Eu);
    EXPECT_EQ(Text(pmstrA1).size(), 64u);
    udb.Mcb()->pString->Free(&pmstrA1);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->GetA1FromUser("Mufasa", "testrealm@host.com", "SHA1", &pmstrA1)));
}

// Plain passwords of the file become hashes when the start completes: the
// file keeps no PASSWORD, and Python checks every hash the library wrote.
TEST(PasswordHash, PlainPasswordsAreHashedAtTheStart)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    EXPECT_EQ(udb.File().find("PASSWORD=\""), udb.File().find("HASHED_PASSWORD=\"") + 7) << udb.File();
    EXPECT_EQ(udb.File().find(" PASSWORD="), std::string::npos) << udb.File();
    struct Case {
        const char* strUser;
        const char* strPassword;
    };
    for (const Case& c : {Case{"root", "RootPass1"}, Case{"alice", "AlicePass1"}, Case{"bob", "BobPass12"}}) {
        std::string output;
        EXPECT_EQ(RunCommand(kHashTool + " check '" + udb.Path() + "' " + c.strUser + " " + c.strPassword, &output), 0) << output;
        EXPECT_NE(udb.Login(c.strUser, c.strPassword), 0u) << c.strUser;
    }
}

// A user known only by digest hashes gets a password hash made of the
// digest; the first login with the password replaces it with a real one.
TEST(PasswordHash, DigestOnlyUserIsMigrated)
{
    // MD5 of "dora:harlune:DoraPass1".
    Udb udb("<USERDATABASE><USER NAME=\"Anonymous\"/>"
            "<USER NAME=\"dora\"><GROUP NAME=\"harlune\" A1=\"af76c680e13ff4034024fd6f92c78d80\"/></USER></USERDATABASE>");
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    EXPECT_NE(udb.Attribute("dora", "HASHED_A1"), "") << udb.File();
    EXPECT_EQ(udb.Attribute("dora", "HASHED_PASSWORD"), "");
    HRESULT32 result = 0;
    EXPECT_EQ(udb.Login("dora", "DoraPass2", 1, &result), 0u);
    EXPECT_TRUE(HRLN_IS_ERROR(result));
    EXPECT_NE(udb.Login("dora", "DoraPass1"), 0u) << udb.Core().TraceText();
    EXPECT_EQ(udb.Attribute("dora", "HASHED_A1"), "") << udb.File();
    EXPECT_NE(udb.Attribute("dora", "HASHED_PASSWORD"), "");
    EXPECT_NE(udb.Login("dora", "DoraPass1"), 0u);
}

TEST(PasswordHash, SecretsCompareWholeWhateverTheirLengths)
{
    const struct {
        std::string a;
        std::string b;
        bool equal;
    } cases[] = {
        {"af76c680", "af76c680", true}, {"af76c680", "af76c681", false}, {"af76c680", "bf76c680", false},
        {"af76c680", "af76c6", false},  {"af76c6", "af76c680", false},   {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XUDB_EqualsConstantTime(c.a.data(), static_cast<uint32_t>(c.a.size()), c.b.data(), static_cast<uint32_t>(c.b.size())),
                  c.equal)
            << c.a << " " << c.b;
    }
}

}  // namespace
