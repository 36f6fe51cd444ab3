// The secure and developer file systems and the external mapping, through the
// FileSys table on the simulated controller's drives, with a file catalogue
// read from a BASE section and users from a stand-in user database.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeUserDataBase.h"
#include "TestCore.h"
#include "TestFiles.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/FileSysInternal.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"
#include "host/inproc/SimInProcess.h"

namespace {

constexpr HRESULT32 OK = 0x00000006u;
constexpr HRESULT32 NO_LOGIN = 0xD3F20006u;   // refused, nobody logged in
constexpr HRESULT32 NO_ACCESS = 0xD4520006u;  // refused for the user
constexpr HRESULT32 TLS_ONLY = 0xD4540006u;
constexpr HRLN_USER_HANDLE ANONYMOUS = 0;
constexpr HRLN_USER_HANDLE SYSTEM = FakeUserDataBase::SYSTEM_USER;

const char* const kCatalogue = R"(
  <BASE READ="harlune" WRITE="admins" ETAG="true">
    <DIRECTORY NAME="private" READ="admins">
      <FILE NAME="both.html" READ="users" WRITE="users"/>
    </DIRECTORY>
    <DIRECTORY NAME="secure" SSLONLY="true"/>
    <DIRECTORY NAME="form" AUTH_ALGO="FormulaAuthentication"/>
    <DIRECTORY NAME="closed" READ="__SYSTEM__" WRITE="__SYSTEM__"/>
    <DIRECTORY NAME="open" WRITE=" users , admins "/>
    <DIRECTORY NAME="docs" ALIAS="/manual"/>
    <DIRECTORY NAME="manual" READ="users"/>
    <DIRECTORY NAME="rest" GET="users" PUT="admins"/>
    <DIRECTORY NAME="dav" DAV_BROWSE="users"/>
    <DIRECTORY NAME="anydir"><ANY READ="admins"/></DIRECTORY>
  </BASE>)";

HRLN_XML_NODE g_ndeRoot = nullptr;

// The users of the tables.
enum WHO { NOBODY, A, B, C };

// FileSys with its services on the simulated drives; the catalogue's BASE
// comes from the test's configuration text.
class SecureFileSysTest : public ::testing::Test {
protected:
    SecureFileSysTest()
    {
        MCB* pMCB = m_core.Mcb();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", pMCB, 0, nullptr)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_InitializeOMUtils("OMUtils", pMCB, 0, nullptr)));
        m_pUdb = std::make_unique<FakeUserDataBase>(pMCB);
        alice = m_pUdb->Add("alice", {"harlune", "users"});
        bob = m_pUdb->Add("bob", {"harlune", "users", "admins", "Drive Administrator"});
        carol = m_pUdb->Add("carol", {"harlune", "users"});
        m_pUdb->SetLogin(bob, "Other", false);
        m_pUdb->SetLogin(carol, "FormulaAuthentication", true);
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_HTTPSEC_InitializeService("Authentication", pMCB, 0, nullptr))) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_EXTFS_Initialize("HRLN_ExtFS", pMCB, 0, nullptr)));
        EXPECT_EQ(InitializeFileSysService("FileSys", pMCB, 0, nullptr), OK) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "FileSys", &fs)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "XML", &m_pXML)));
        pMCB->GetRootNode = [] { return g_ndeRoot; };
        Configure(kCatalogue);
        for (const char* strFile : {"index.html", "private/both.html", "private/other.html", "secure/a.html", "form/a.html",
                                    "closed/x.txt", "anydir/x.html", "privatefile.html", "rest/r.json", "dav/d.txt", "open/f.txt"}) {
            WriteWeb(strFile, strFile);
        }
        WriteWeb("manual/a.html", "the manual");
        WriteWeb("DOCX/a.txt", "web root");
        WriteDrive("D:/DOC/a.txt", "removable medium");
    }
    ~SecureFileSysTest() override
    {
        HRLN_Free(m_core.Mcb(), "FileSys", &fs);
        if (m_sheet != nullptr) {
            m_pXML->DeleteSheet(m_sheet);
        }
        g_ndeRoot = nullptr;
        HRLN_Free(m_core.Mcb(), "XML", &m_pXML);
    }

    // The configuration's root holds the BASE given; the catalogue is built on first use.
    void Configure(const std::string& a_strBase)
    {
        if (m_sheet != nullptr) {
            m_pXML->DeleteSheet(m_sheet);
        }
        HRLN_FILESYS_FreeCatalog();
        m_strConfig = "<SERVERPAGES>" + a_strBase + "</SERVERPAGES>";
        const MSTR mstr = MSTR_View(m_strConfig.data(), static_cast<uint32_t>(m_strConfig.size()));
        ASSERT_FALSE(HRLN_IS_ERROR(m_pXML->CreateSheet(&mstr, 0, 0, &m_sheet, nullptr)));
        g_ndeRoot = m_pXML->GetRootNode(m_sheet);
    }
    void WriteDrive(const std::string& a_strDrivePath, const std::string& a_strText)
    {
        const std::filesystem::path path = m_sim.hostPath(a_strDrivePath);
        std::filesystem::create_directories(path.parent_path());
        WriteFile(path.string(), a_strText);
    }
    void WriteWeb(const std::string& a_strRelative, const std::string& a_strText)
    {
        WriteDrive("C:/KORVANE/QUORVANT/WEBAPP/" + a_strRelative, a_strText);
    }
    bool ExistsWeb(const std::string& a_strRelative)
    {
        return std::filesystem::exists(m_sim.hostPath("C:/KORVANE/QUORVANT/WEBAPP/" + a_strRelative));
    }
    HRLN_USER_HANDLE User(WHO a_eWho) const
    {
        const HRLN_USER_HANDLE ahUsers[] = {ANONYMOUS, alice, bob, carol};
        return ahUsers[a_eWho];
    }
    // Opens, reads the whole file (for reading modes) and closes it.
    HRESULT32 Open(const char* a_strPath, HRLN_USER_HANDLE a_hUser, const char* a_strMode, std::string* a_pstrContent = nullptr)
    {
        HRLN_FILESYS_FILE* pFile = nullptr;
        const HRESULT32 result = fs->FileOpen(a_strPath, a_strMode, a_hUser, &pFile);
        EXPECT_EQ(pFile == nullptr, HRLN_IS_ERROR(result)) << a_strPath;
        if (pFile != nullptr) {
            char buffer[256];
            const int32_t nRead = a_strMode[0] == 'r' ? fs->fread(buffer, 1, sizeof(buffer), pFile) : 0;
            if (a_pstrContent != nullptr) {
                *a_pstrContent = std::string(buffer, nRead > 0 ? static_cast<size_t>(nRead) : 0);
            }
            fs->fclose(pFile);
        }
        return result;
    }
    // Names and marks of a directory listing.
    std::vector<std::pair<std::string, uint32_t>> List(const char* a_strPath, HRLN_USER_HANDLE a_hUser, HRESULT32* a_pResult = nullptr)
    {
        std::vector<std::pair<std::string, uint32_t>> entries;
        HRLNP_FINDDATA data;
        HRLN_FILESYS_FIND* pFind = nullptr;
        HRESULT32 result = fs->FindFirst(a_strPath, nullptr, a_hUser, &data, &pFind);
        if (a_pResult != nullptr) {
            *a_pResult = result;
        }
        for (; !HRLN_IS_ERROR(result); result = fs->FindNext(pFind, 0, &data)) {
            entries.emplace_back(data.strName, data.unFlags & 0x81);
        }
        if (pFind != nullptr) {
            EXPECT_EQ(fs->FindClose(pFind), OK);
        }
        return entries;
    }

    SimInProcess m_sim;
    TestCore m_core{HRLN_LVL_DEBUG};
    std::unique_ptr<FakeUserDataBase> m_pUdb;
    const HRLN_FILESYS_IF* fs = nullptr;
    const HRLN_XML_IF* m_pXML = nullptr;
    HRLN_XML_SHEET m_sheet = nullptr;
    std::string m_strConfig;
    HRLN_USER_HANDLE alice = 0;
    HRLN_USER_HANDLE bob = 0;
    HRLN_USER_HANDLE carol = 0;
};

// Who may open what: paths × users × modes.
TEST_F(SecureFileSysTest, OpenChecksTheCatalogue)
{
    struct Case {
        const char* strPath;
        WHO eWho;
        const char* strMode;
        HRESULT32 result;
        const char* strContent;
    };
    const Case cases[] = {
        {"/index.html", NOBODY, "rb", OK, "index.html"},
        // every mode that writes needs the WRITE rule, whatever follows its first letter
        {"/index.html", NOBODY, "wb", NO_LOGIN, nullptr},
        {"/index.html", NOBODY, "ab", NO_LOGIN, nullptr},
        {"/index.html", NOBODY, "r+", NO_LOGIN, nullptr},
        {"/index.html", NOBODY, "xb", 0xE6830006u, nullptr},
        {"/index.html", A, "wb", NO_ACCESS, nullptr},
        {"/index.html", B, "ab", OK, nullptr},
        // READ accumulates: both.html needs admins and users
        {"/private/both.html", NOBODY, "rb", NO_LOGIN, nullptr},
        {"/private/both.html", A, "rb", NO_ACCESS, nullptr},
        {"/private/both.html", B, "rb", OK, "private/both.html"},
        {"/PRIVATE/Both.html", A, "rb", NO_ACCESS, nullptr},
        {"/private/other.html", B, "rb", OK, nullptr},
        {"/privatefile.html", NOBODY, "rb", OK, nullptr},  // "private" ends at a segment boundary
        {"/secure/a.html", B, "rb", TLS_ONLY, nullptr},
        {"/secure/a.html", C, "rb", OK, nullptr},
        {"/form/a.html", B, "rb", NO_ACCESS, nullptr},  // logged in with another method
        {"/form/a.html", C, "rb", OK, nullptr},
        {"/form/a.html", NOBODY, "rb", OK, nullptr},
        {"/closed/x.txt", NOBODY, "rb", NO_LOGIN, nullptr},
        {"/closed/x.txt", B, "rb", NO_ACCESS, nullptr},
        {"/docs/a.html", NOBODY, "rb", NO_LOGIN, nullptr},  // the alias's rights: /manual
        {"/docs/a.html", A, "rb", OK, "the manual"},
        {"/anydir/x.html", A, "rb", NO_ACCESS, nullptr},
        {"/anydir/x.html", B, "rb", OK, nullptr},
        {"/a/../index.html", NOBODY, "rb", OK, nullptr},
        {"/../index.html", NOBODY, "rb", 0xD4810006u, nullptr},
        {"/DOC/a.txt", NOBODY, "rb", OK, "removable medium"},
        {"/DOCX/a.txt", NOBODY, "rb", OK, "web root"},  // not the medium's folder
        {"/missing.html", NOBODY, "rb", 0xD4810006u, nullptr},
    };
    for (const Case& c : cases) {
        const HRLN_USER_HANDLE hUser = User(c.eWho);
        std::string strContent;
        EXPECT_EQ(Open(c.strPath, hUser, c.strMode, &strContent), c.result) << c.strPath << " " << c.strMode << " user " << hUser;
        if (c.strContent != nullptr) {
            EXPECT_EQ(strContent, c.strContent) << c.strPath;
        }
    }
    EXPECT_EQ(Open("/closed/x.txt", SYSTEM, "rb"), OK) << "the system user opens without catalogue";
    const std::string strLong = "/" + std::string(510, 'a');
    EXPECT_EQ(Open(strLong.c_str(), ANONYMOUS, "rb"), 0xD6610006u);
    EXPECT_TRUE(m_core.TraceContains("path too long: /aaa"));
}

// A private key is not there, by its name or by its bytes, for any spelling
// of its path, any user and any open that reads; a file named as a folder is
// not there either.
TEST_F(SecureFileSysTest, PrivateKeysAndFilesNamedAsFolders)
{
    constexpr HRESULT32 NOT_FOUND = 0xD4810006u;
    constexpr HRESULT32 DIRECTORY = 0xD4540006u;
    const std::string strKey = "-----BEGIN PRIVATE KEY-----\n" + std::string(64, 'Q') + "\n-----END PRIVATE KEY-----\n";
    for (const char* strName : {"pub/k1.key", "pub/k1.key.bak", "pub/k2.pem", "pub/k3.txt"}) {
        WriteWeb(strName, strKey);
    }
    WriteWeb("pub/page.html", "page");
    WriteWeb("pub/cert.pem", "-----BEGIN CERTIFICATE-----\n" + std::string(64, 'Q') + "\n-----END CERTIFICATE-----\n");
    struct Case {
        const char* strPath;
        WHO eWho;
        const char* strMode;
        HRESULT32 result;
    };
    const Case cases[] = {
        {"/pub/page.html", NOBODY, "rb", OK},
        {"/pub//page.html", NOBODY, "rb", OK},
        {"/pub/cert.pem", NOBODY, "rb", OK},
        {"/pub/page.html/", NOBODY, "rb", NOT_FOUND},
        {"/pub/page.html//", B, "rb", NOT_FOUND},
        {"/pub/page.html\\", NOBODY, "rb", NOT_FOUND},
        {"/pub/", NOBODY, "rb", DIRECTORY},
        {"/pub/new.txt/", B, "wb", NOT_FOUND},  // and nothing is made
        {"/pub/k1.key", NOBODY, "rb", NOT_FOUND},
        {"/pub/k1.key", B, "rb", NOT_FOUND},
        {"/pub/k1.key/", NOBODY, "rb", NOT_FOUND},
        {"/PUB/K1.KEY", NOBODY, "rb", NOT_FOUND},
        {"/pub/x/../k1.key", NOBODY, "rb", NOT_FOUND},
        {"/pub/k1.key.bak", NOBODY, "rb", NOT_FOUND},
        {"/pub/k2.pem", NOBODY, "rb", NOT_FOUND},
        {"/pub/k4.key", B, "wb", OK},  // writing hands nothing out
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Open(c.strPath, User(c.eWho), c.strMode), c.result) << c.strPath << " " << c.strMode;
    }
    EXPECT_FALSE(ExistsWeb("pub/new.txt"));
    EXPECT_EQ(Open("/pub/k2.pem", SYSTEM, "rb"), NOT_FOUND) << "the system user's opens too (a page's includes)";
    // Storage files and local paths alike.
    WriteDrive("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/Kind/s.txt", strKey);
    WriteDrive("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/Kind/s.key", "not even a key");
    HRLN_FILESYS_FILE* pFile = nullptr;
    EXPECT_EQ(fs->FileOpenEx("Kind:s.txt", "rb", 0, ANONYMOUS, &pFile), NOT_FOUND);
    EXPECT_EQ(fs->SecureFileOpen("s.txt", "Kind", 0, "r+", &pFile), NOT_FOUND) << "an open that writes may read too";
    EXPECT_EQ(fs->SecureFileOpen("s.key", "Kind", 0, "rb", &pFile), NOT_FOUND);
    EXPECT_EQ(fs->DevFileOpen("C:/KORVANE/QUORVANT/WEBAPP/pub/k3.txt", "rb", &pFile), NOT_FOUND);
    EXPECT_EQ(pFile, nullptr);
    EXPECT_TRUE(m_core.TraceContains("Private key withheld: /pub/k2.pem"));
}

// The verdict on a file's bytes is kept while the file stays as it was (its
// next open reads nothing) and judged again as soon as it changed, even to
// bytes of the same length.
TEST_F(SecureFileSysTest, KeyVerdictFollowsTheFile)
{
    const std::string strKey = "-----BEGIN EC PRIVATE KEY-----\n" + std::string(64, 'Q') + "\n-----END EC PRIVATE KEY-----\n";
    const std::string strPlain(strKey.size(), 'p');
    const auto openOnly = [&] {
        HRLN_FILESYS_FILE* pFile = nullptr;
        const HRESULT32 result = fs->FileOpen("/pub/f.txt", "rb", ANONYMOUS, &pFile);
        fs->fclose(pFile);
        return result;
    };
    WriteWeb("pub/f.txt", strPlain);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the change time lies a clock tick back
    EXPECT_EQ(openOnly(), OK);
    const uint64_t ullReads = m_sim.files().readCalls();
    EXPECT_EQ(openOnly(), OK);
    EXPECT_EQ(m_sim.files().readCalls(), ullReads) << "judged once";
    WriteWeb("pub/f.txt", strKey);
    EXPECT_EQ(openOnly(), 0xD4810006u);
    WriteWeb("pub/f.txt", strPlain);
    EXPECT_EQ(openOnly(), OK);
}

// While starting, -3 opens without catalogue; afterwards it is a user like any other.
TEST_F(SecureFileSysTest, StartupUser)
{
    EXPECT_EQ(Open("/closed/x.txt", HRLN_USER_STARTUP, "rb"), OK);
    fs->ClearStateFlag(HRLN_FILESYS_CLEAR_STARTUP);
    EXPECT_EQ(Open("/closed/x.txt", HRLN_USER_STARTUP, "rb"), NO_ACCESS);
}

TEST_F(SecureFileSysTest, DirectoryListingMarks)
{
    const auto anonymous = List("/", ANONYMOUS);
    ASSERT_FALSE(anonymous.empty());
    EXPECT_EQ(anonymous.front(), (std::pair<std::string, uint32_t>{"DOC", 0x01})) << "the mapping is listed first";
    const auto Marks = [](const std::vector<std::pair<std::string, uint32_t>>& a_entries, const std::string& a_strName) {
        for (const auto& [strName, unMarks] : a_entries) {
            if (strName == a_strName) {
                return static_cast<int>(unMarks);
            }
        }
        return -1;
    };
    EXPECT_EQ(Marks(anonymous, "private"), 0x81) << "may neither read nor write";
    EXPECT_EQ(Marks(anonymous, "index.html"), 0x01) << "may read, not write";
    EXPECT_EQ(Marks(anonymous, "closed"), 0x81);
    const auto admin = List("/", bob);
    EXPECT_EQ(Marks(admin, "private"), 0x01) << "WRITE is each entry's own";
    EXPECT_EQ(Marks(admin, "index.html"), 0x00);
    EXPECT_EQ(Marks(admin, "closed"), 0x81);
    EXPECT_EQ(Marks(List("/open/", alice), "f.txt"), 0x00);

    HRESULT32 result = OK;
    EXPECT_TRUE(List("/private", alice, &result).empty());
    EXPECT_EQ(result, NO_ACCESS);
    EXPECT_EQ(Marks(List("/private", bob), "both.html"), 0x00);
    EXPECT_EQ(Marks(List("/private/*.html", bob), "other.html"), 0x01);
    EXPECT_EQ(Marks(List("/anydir/", alice, &result), "x.html"), 0x81) << "entries below the directory fall under its ANY";
}

// The rights of a listed entry, its method rights for a given user.
TEST_F(SecureFileSysTest, RightsInformation)
{
    HRLNP_FINDDATA data;
    HRLN_FILESYS_FIND* pFind = nullptr;
    ASSERT_EQ(fs->FindFirst("/", nullptr, alice, &data, &pFind), OK);
    HRESULT32 result = OK;
    while (!HRLN_IS_ERROR(result) && std::string(data.strName) != "rest") {
        result = fs->FindNext(pFind, 0, &data);
    }
    ASSERT_EQ(result, OK);
    uint32_t bRead = 0, bWrite = 1, bTls = 1, unExtra = 0;
    uint32_t aunMethods[7] = {};
    MSTR mstrAlgo = MSTR_EMPTY_VIEW();
    EXPECT_EQ(fs->GetFindRightsInfo(pFind, alice, &bRead, &bWrite, &bTls, &mstrAlgo, aunMethods, &unExtra), OK);
    EXPECT_EQ(std::vector<uint32_t>({bRead, bWrite, bTls, unExtra}), std::vector<uint32_t>({1, 0, 0, 1}));
    EXPECT_EQ(std::string(mstrAlgo.strContent, mstrAlgo.unLength), "FormulaAuthentication");
    // DAV_BROWSE, DAV_READ, DAV_WRITE, GET, POST, PUT, DELETE; a method without rule is allowed
    EXPECT_EQ(std::vector<uint32_t>(aunMethods, aunMethods + 7), std::vector<uint32_t>({1, 1, 1, 1, 1, 0, 1}));
    EXPECT_EQ(fs->GetFindRightsInfo(pFind, bob, &bRead, &bWrite, &bTls, &mstrAlgo, aunMethods, &unExtra), OK);
    EXPECT_EQ(aunMethods[5], 1u);
    fs->FindClose(pFind);
    EXPECT_EQ(fs->GetFindRightsInfo(nullptr, bob, &bRead, &bWrite, &bTls, &mstrAlgo, aunMethods, &unExtra), 0xE6830006u);

    HRLN_FILESYS_FILE* pFile = nullptr;
    ASSERT_EQ(fs->FileOpen("/secure/a.html", "rb", carol, &pFile), OK);
    EXPECT_EQ(fs->GetFileRightsInfo(pFile, &bRead, &bWrite, &bTls, &mstrAlgo), OK);
    EXPECT_EQ(std::vector<uint32_t>({bRead, bWrite, bTls}), std::vector<uint32_t>({1, 0, 1}));
    fs->fclose(pFile);
}

// Method rights of a request's path.
TEST_F(SecureFileSysTest, AuthorizeRequest)
{
    struct Case {
        const char* strVerb;
        const char* strPath;
        WHO eWho;
        HRESULT32 result;
    };
    const Case cases[] = {
        {"GET", "/index.html", A, 0x60630006u},       // no method rules: nothing to decide
        {"GET", "/dav/d.txt", A, 0x60630006u},        // only DAV rights
        {"GET", "/rest/r.json", A, OK},
        {"PUT", "/rest/r.json", A, 0xD4510006u},
        {"PUT", "/rest/r.json", NOBODY, 0xD3F10006u},
        {"PUT", "/rest/r.json", B, OK},
        {"POST", "/rest/r.json", B, 0xD4B10006u},     // no rule for POST on this path
        {"PATCH", "/rest/r.json", B, 0xD4B10006u},
        {"GET", "/rest/../rest/r.json", A, OK},
    };
    for (const Case& c : cases) {
        ECB ecb{};
        ecb.strVerb = c.strVerb;
        std::snprintf(ecb.strPath, sizeof(ecb.strPath), "%s", c.strPath);
        ecb.hUser = User(c.eWho);
        EXPECT_EQ(fs->AuthorizeECB(&ecb), c.result) << c.strVerb << " " << c.strPath;
    }
}

TEST_F(SecureFileSysTest, DeleteAndLocalPaths)
{
    EXPECT_EQ(fs->DeleteFile("/index.html", nullptr, alice), NO_ACCESS);
    EXPECT_TRUE(ExistsWeb("index.html"));
    EXPECT_EQ(fs->DeleteFile("/open/f.txt", nullptr, alice), OK);
    EXPECT_FALSE(ExistsWeb("open/f.txt"));
    WriteDrive("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/Kind/s.txt", "storage");
    EXPECT_EQ(fs->DeleteFile("s.txt", "Kind", 0), OK);
    EXPECT_FALSE(std::filesystem::exists(m_sim.hostPath("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/Kind/s.txt")));

    struct Case {
        const char* strPath;
        uint32_t bWrite;
        HRESULT32 result;
        const char* strLocal;
    };
    const Case cases[] = {
        {"/docs/a.html", 0, OK, "KORVANE/QUORVANT/WEBAPP/manual/a.html"},
        {"/DOC/a.txt", 0, OK, "D:/DOC/a.txt"},
        {"/DOC", 0, OK, "D:/DOC/"},
        {"/DOCX/a.txt", 0, OK, "KORVANE/QUORVANT/WEBAPP/DOCX/a.txt"},
        {"/index.html", 1, NO_ACCESS, ""},
    };
    for (const Case& c : cases) {
        char strLocal[512] = "x";
        EXPECT_EQ(fs->GetLocalPath(c.strPath, nullptr, alice, c.bWrite, sizeof(strLocal), strLocal), c.result) << c.strPath;
        EXPECT_STREQ(strLocal, c.strLocal) << c.strPath;
    }
    EXPECT_EQ(fs->SetLocked("/index.html"), 0xE6840006u);
    EXPECT_EQ(fs->SetLocked(nullptr), 0xE6830006u);
}

// The developer operations take local paths; deleting and renaming need a
// member of "Drive Administrator".
TEST_F(SecureFileSysTest, DeveloperOperations)
{
    WriteWeb("dev/g.txt", "g");
    EXPECT_TRUE(HRLN_IS_ERROR(fs->DevDeleteFile("KORVANE/QUORVANT/WEBAPP/dev/g.txt", alice, 0)));
    EXPECT_TRUE(ExistsWeb("dev/g.txt"));
    EXPECT_TRUE(HRLN_IS_ERROR(fs->DevRenameFile("KORVANE/QUORVANT/WEBAPP/dev/g.txt", "KORVANE/QUORVANT/WEBAPP/dev/h.txt", ANONYMOUS)));
    EXPECT_EQ(fs->DevRenameFile("KORVANE/QUORVANT/WEBAPP/dev/g.txt", "KORVANE/QUORVANT/WEBAPP/dev/h.txt", bob), OK);
    EXPECT_TRUE(ExistsWeb("dev/h.txt"));
    EXPECT_EQ(fs->DevDeleteFile("KORVANE/QUORVANT/WEBAPP/dev/h.txt", bob, 0), OK);
    EXPECT_FALSE(ExistsWeb("dev/h.txt"));

    HRLN_FILESYS_FILE* pFile = nullptr;
    ASSERT_EQ(fs->DevFileOpen("D:/DOC/a.txt", "rb", &pFile), OK);
    char buffer[32] = "";
    EXPECT_EQ(fs->fread(buffer, 1, sizeof(buffer) - 1, pFile), 16);
    fs->fclose(pFile);
    EXPECT_TRUE(HRLN_IS_ERROR(fs->DevFileOpen("D:/DOC/none.txt", "rb", &pFile)));
    EXPECT_TRUE(m_core.TraceContains("HRLN_FILESYS_DevFileOpen failed for path D:/DOC/none.txt"));

    WriteDrive("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/Kind/one.txt", "1");
    WriteDrive("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/Kind/two.txt", "2");
    HRLNP_FINDDATA data;
    HRLN_FILESYS_FIND* pFind = nullptr;
    std::vector<std::string> names;
    for (HRESULT32 result = fs->DevFindFirst("*.txt", "Kind", 0, 0, &data, &pFind); !HRLN_IS_ERROR(result);
         result = fs->DevFindNext(pFind, 0, &data)) {
        names.push_back(data.strName);
        EXPECT_EQ(data.unFlags & 0x81, 0u) << "no marks";
    }
    fs->FindClose(pFind);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.txt"}));
}

// A FILE entry's rights also hold for its shadow file.
TEST_F(SecureFileSysTest, ShadowFiles)
{
    EXPECT_EQ(fs->RegisterShadowFile(".html", ".cms", 0), 0xD3C40006u);
    EXPECT_TRUE(m_core.TraceContains("extension list must start with |"));
    ASSERT_EQ(fs->RegisterShadowFile("|.htm|.html", ".cms", 0), OK);
    ASSERT_EQ(fs->RegisterShadowFile("|.html", ".gz", 1), OK);
    WriteWeb("private/both.cms", "compiled");
    WriteWeb("private/both.html.gz", "packed");
    EXPECT_EQ(Open("/private/both.cms", alice, "rb"), NO_ACCESS);
    EXPECT_EQ(Open("/private/both.cms", bob, "rb"), OK);
    EXPECT_EQ(Open("/private/both.html.gz", alice, "rb"), NO_ACCESS);
    EXPECT_EQ(Open("/private/both.html.gz", bob, "rb"), OK);

    // A registration after the build takes effect when the start-up completes.
    ASSERT_EQ(fs->RegisterShadowFile("|.html", ".bak", 0), OK);
    EXPECT_TRUE(m_core.TraceContains("Filesystem Catalog need to be recreated since additional shadow file registered"));
    WriteWeb("private/both.bak", "old");
    EXPECT_EQ(Open("/private/both.bak", bob, "ab"), NO_ACCESS) << "the directory's rights until then";
    EXPECT_EQ(HRLN_FILESYS_CatalogStartupComplete(), OK);
    EXPECT_EQ(Open("/private/both.bak", bob, "ab"), OK);
    EXPECT_EQ(fs->RegisterShadowFile("|.x", ".y", 0), OK);
    EXPECT_EQ(fs->RegisterShadowFile("|.x", ".z", 0), 0xE7120006u) << "at most four";
}

// Configurations the catalogue refuses; no file is opened then, except by the system user.
TEST_F(SecureFileSysTest, ConfigurationErrors)
{
    struct Case {
        const char* strBase;
        const char* strTrace;
    };
    const Case cases[] = {
        {"<BASE READ='harlune'><FILE READ='x'/></BASE>", "invalid or missing NAME attribute"},
        {"<BASE READ='harlune'><ANY NAME='x'/></BASE>", "invalid NAME attribute"},
        {"<BASE READ='harlune'><DIRECTORY NAME='d'><ANY_LANGUAGE/></DIRECTORY></BASE>", "ANY_LANGUAGE only at base level"},
        {"<BASE READ='harlune'><DIRECTORY NAME='d' ALIAS='/e' READ='x'/></BASE>", "no other attributes concerning rights are allowed"},
        {"<BASE READ='harlune'><DIRECTORY NAME='d' ALIAS='/e/'/></BASE>", "alias at 'd' may not end with /"},
        {"<BASE READ='harlune' ALIAS='web'/>", "alias for base entry must start with /"},
        {"<BASE READ='harlune'><ANY ALIAS='/x'/></BASE>", "alias not allowed for 'ANY'"},
        {"<BASE READ='harlune'><BASE/></BASE>", "invalid BASE tag"},
        {"<BASE SSLONLY='true'><DIRECTORY NAME='d' SSLONLY='false'/></BASE>", "invalid SSL-only attribute!"},
        {"<BASE AUTH_ALGO=''/>", "found empty AUTH_ALGO attribute!"},
        {"<NOBASE/>", "Filesystem Configuration not found."},
    };
    for (const Case& c : cases) {
        Configure(c.strBase);
        m_core.ClearTrace();
        EXPECT_TRUE(HRLN_IS_ERROR(Open("/index.html", ANONYMOUS, "rb"))) << c.strBase;
        EXPECT_TRUE(m_core.TraceContains(c.strTrace)) << c.strBase << "\n" << m_core.TraceText();
        EXPECT_EQ(Open("/index.html", SYSTEM, "rb"), OK) << c.strBase;
    }
    Configure("<BASE READ='harlune' REALM='x'/>");
    EXPECT_EQ(Open("/index.html", ANONYMOUS, "rb"), OK);
    EXPECT_TRUE(m_core.TraceContains("REALM attribute is deprecated and ignored"));
}

// Aliases: of one entry, and of the whole web root.
TEST_F(SecureFileSysTest, Aliases)
{
    Configure(R"(<BASE READ="harlune" ALIAS="/site">
                   <DIRECTORY NAME="old" ALIAS="new"/>
                   <DIRECTORY NAME="new" READ="users"/>
                 </BASE>)");
    WriteWeb("site/index.html", "site index");
    WriteWeb("site/new/n.html", "new page");
    struct Case {
        const char* strPath;
        WHO eWho;
        HRESULT32 result;
        const char* strLocal;
    };
    const Case cases[] = {
        {"/index.html", NOBODY, OK, "KORVANE/QUORVANT/WEBAPP/site/index.html"},
        {"/old/n.html", A, OK, "KORVANE/QUORVANT/WEBAPP/site/new/n.html"},
        {"/old/n.html", NOBODY, NO_LOGIN, ""},  // the rights of "new"
    };
    for (const Case& c : cases) {
        char strLocal[512] = "x";
        const HRLN_USER_HANDLE hUser = User(c.eWho);
        EXPECT_EQ(fs->GetLocalPath(c.strPath, nullptr, hUser, 0, sizeof(strLocal), strLocal), c.result) << c.strPath;
        EXPECT_STREQ(strLocal, c.strLocal) << c.strPath;
    }
    std::string strContent;
    EXPECT_EQ(Open("/old/n.html", alice, "rb", &strContent), OK);
    EXPECT_EQ(strContent, "new page");
}

// A file written through the catalogue with ETAG gets its digest; GetETAG finds it.
TEST_F(SecureFileSysTest, EtagOfAWrittenFile)
{
    ASSERT_EQ(HRLN_FILESYS_ETAG_CatalogLoad(), OK);
    fs->ClearStateFlag(HRLN_FILESYS_CLEAR_STARTUP);
    HRLN_FILESYS_FILE* pFile = nullptr;
    ASSERT_EQ(fs->FileOpen("/open/e.txt", "wb", alice, &pFile), OK);
    EXPECT_EQ(fs->fwrite("abc", 1, 3, pFile), 3);
    EXPECT_EQ(fs->fclose(pFile), 0);
    char* strETag = nullptr;
    ASSERT_EQ(fs->GetETAG("/open/e.txt", &strETag), OK);
    EXPECT_STREQ(strETag, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // SHA-256 of "abc"
    HRLN_MEM_Free(strETag);
    EXPECT_EQ(fs->GetETAG("/index.html", &strETag), 0xD4810006u) << "never written: no ETag";
    EXPECT_EQ(fs->DeleteFile("/open/e.txt", nullptr, alice), OK);
    EXPECT_EQ(fs->GetETAG("/open/e.txt", &strETag), 0xD4810006u);
}

// The external mapping: "/DOC" and everything below it, on a segment boundary.
TEST_F(SecureFileSysTest, ExternalMapping)
{
    const HRLN_EXTFS_IF* pExtFS = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "HRLN_ExtFS", &pExtFS)));
    EXPECT_EQ(pExtFS->unSize, 6 * sizeof(void*));
    struct Case {
        const char* strPath;
        HRESULT32 result;
    };
    const Case cases[] = {{"/DOC", 0x00000130u},    {"/DOC/", 0x00000130u}, {"/DOC/a/b.pdf", 0x00000130u}, {"/DOCX", 0xD4810130u},
                          {"/DOCX/a", 0xD4810130u}, {"/doc/a", 0xD4810130u}, {"/", 0xD4810130u},           {"DOC", 0xD4810130u}};
    for (const Case& c : cases) {
        uint32_t unPrefix = 0;
        MSTR mstrRoot = MSTR_EMPTY_VIEW();
        EXPECT_EQ(pExtFS->GetExternalRoot(c.strPath, &unPrefix, &mstrRoot), c.result) << c.strPath;
        if (!HRLN_IS_ERROR(c.result)) {
            EXPECT_EQ(unPrefix, 3u);
            EXPECT_EQ(std::string(mstrRoot.strContent, mstrRoot.unLength), "D:/DOC");
        }
    }
    MSTR mstrPrefix = MSTR_EMPTY_VIEW();
    MSTR mstrLocal = MSTR_EMPTY_VIEW();
    HRLN_EXTFS_FIND* pFind = nullptr;
    EXPECT_EQ(pExtFS->FindFirst("KORVANE/QUORVANT/WEBAPP/sub/*", &mstrPrefix, &mstrLocal, &pFind), 0xD4810130u);
    ASSERT_EQ(pExtFS->FindFirst("KORVANE/QUORVANT/WEBAPP/*", &mstrPrefix, &mstrLocal, &pFind), 0x00000130u);
    EXPECT_EQ(std::string(mstrPrefix.strContent, mstrPrefix.unLength), "/DOC");
    EXPECT_EQ(pExtFS->FindNext(pFind, &mstrPrefix, &mstrLocal), 0xD4810130u);
    EXPECT_EQ(pExtFS->FindClose(pFind), 0x00000130u);
    HRLN_Free(m_core.Mcb(), "HRLN_ExtFS", &pExtFS);
}

}  // namespace
