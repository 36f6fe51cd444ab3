// The certificate store on a started core: configuration, names and paths,
// cache, save and load, issuer search and renewal decisions.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/CertStore/CertStoreInternal.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Hook/Hook.h"
#include "tests/unit/support/HealthRequest.h"
#include "tests/unit/CertSrvc/CertTestSupport.h"

namespace {

constexpr const char* kServers = "<SERVERS><LISTEN Address=\"127.0.0.1\" Port=\"18080\" Family=\"HTTP\" Id=\"primary-http\"/></SERVERS>";

// Two CA stores, a "Cached" store without a type, a hierarchical name and a
// protected list after them: the reading goes on past the stores it refuses.
constexpr const char* kStores =
    "<CONFIGURATION_DATA><CERTSTORE>"
    "<CERTDATA KeyLength=\"256\"/>"
    "<TEMPLATE Name=\"CATPL\"><CERTDATA CommonName=\"DriveCA\" AsCA=\"true\"/></TEMPLATE>"
    "<TEMPLATE Name=\"SRVTPL\"><CERTDATA CA=\"CACERTS/DriveCA\"/></TEMPLATE>"
    "<STORE Name=\"CACERTS\" Behavior=\"CA\" Template=\"CATPL\"/>"
    "<STORE Name=\"OtherCA\" Behavior=\"ca\"/>"
    "<STORE Name=\"CachedOnly\" Behavior=\"Cached\"/>"
    "<STORE Name=\"a/b\" Behavior=\"Personal\"/>"
    "<STORE Name=\"Inter\" Behavior=\"Intermediate\"/>"
    "<STORE Name=\"Trusted\" Behavior=\"Trusted\"/>"
    "<STORE Name=\"Mine\" Behavior=\"Personal\"/>"
    "<STORE Name=\"SignedSrv\" Behavior=\"Server\" Template=\"SRVTPL\"/>"
    "<PROTECTED><CERT Name=\"Mine/secret*.CRT\"/></PROTECTED>"
    "</CERTSTORE></CONFIGURATION_DATA>";

std::string ReadPath(const std::filesystem::path& a_path)
{
    return ReadFile(a_path.string());
}

class StoreCore {
public:
    // a_fnBefore runs on the drive before the start.
    explicit StoreCore(const std::function<void(StartedCore&)>& a_fnBefore = nullptr)
        : m_core({{"WebCfg.xml", WebCfg(kServers, kStores)}}, NotStarted())
    {
        if (a_fnBefore) {
            a_fnBefore(m_core);
        }
        m_core.Start();
        EXPECT_FALSE(HRLN_IS_ERROR(m_core.Result())) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "CERTSTORE", &m_pStore))) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "Cert", &m_pCert)));
    }
    ~StoreCore()
    {
        HRLN_Free(m_core.Mcb(), "Cert", &m_pCert);
        HRLN_Free(m_core.Mcb(), "CERTSTORE", &m_pStore);
    }

    const HRLN_CERTSTORE_IF* Store() const { return m_pStore; }
    const HRLN_CERT_IF* Cert() const { return m_pCert; }
    StartedCore& Core() { return m_core; }
    HRLN_USER_HANDLE User() const { return HRLN_CERTSTORE_g_hSystemUser; }

    // The folder of a store on the drive.
    std::filesystem::path StoreDir(const std::string& a_store)
    {
        return m_core.Sim().hostPath("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/CERTSTORES/" + a_store);
    }
    void Put(const std::string& a_store, const std::string& a_file, const std::string& a_text)
    {
        std::filesystem::create_directories(StoreDir(a_store));
        WriteFile((StoreDir(a_store) / a_file).string(), a_text);
    }
    CertHandle Load(const std::string& a_file, const std::string& a_key = "")
    {
        const std::string cert = CertFiles::Get().Read(a_file);
        const std::string key = a_key.empty() ? "" : CertFiles::Get().Read(a_key);
        const MSTR mstrCert = View(cert);
        const MSTR mstrKey = View(key);
        CertHandle hCert = nullptr;
        EXPECT_FALSE(HRLN_IS_ERROR(m_pCert->LoadCertFromBuffer(&mstrCert, a_key.empty() ? HRLN_STRARG() : HRLN_STRARG(&mstrKey),
                                                                HRLN_CERT_KIND_PEM, &hCert)));
        return hCert;
    }
    std::vector<std::string> Stores()
    {
        std::vector<std::string> names;
        CertStoreInfo info{};
        CertStoreFind* pFind = nullptr;
        for (HRESULT32 r = m_pStore->FindFirstStore(User(), nullptr, &info, &pFind); !HRLN_IS_ERROR(r); r = m_pStore->FindNextStore(pFind, &info)) {
            names.push_back(info.strName);
        }
        m_pStore->FindClose(&pFind);
        std::sort(names.begin(), names.end());
        return names;
    }
    // A certificate made by the store: its common name (the file name), its CA ("store/name" or "selfsigned").
    void Generate(const std::string& a_store, const std::string& a_name, const std::string& a_ca, bool a_bAsCA)
    {
        const CertParamEntry params[] = {
            {HRLN_CERT_PARAM_COMMON_NAME, View(a_name)},
            {HRLN_CERT_PARAM_CA, View(a_ca)},
            {HRLN_CERT_PARAM_AS_CA, MSTR_View(a_bAsCA ? "true" : "false")},
        };
        CertHandle hCert = nullptr;
        EXPECT_EQ(m_pStore->GenerateCert(a_store.c_str(), 3, params, nullptr, User(), nullptr, nullptr, &hCert), 0x114u)
            << a_store << "/" << a_name << "\n" << m_core.TraceText();
        if (hCert != nullptr) {
            m_pCert->FreeCert(&hCert);
        }
    }
    // The openssl text of a stored certificate file.
    std::string Text(const std::string& a_store, const std::string& a_file)
    {
        return CertFiles::Get().OpenSsl("x509 -noout -text -nameopt RFC2253 -in '" + (StoreDir(a_store) / a_file).string() + "'");
    }

private:
    static CoreOptions NotStarted()
    {
        CoreOptions options;
        options.bStart = false;
        return options;
    }

    StartedCore m_core;
    const HRLN_CERTSTORE_IF* m_pStore = nullptr;
    const HRLN_CERT_IF* m_pCert = nullptr;
};

TEST(CertStoreConfig, RegistersTheValidStoresAndAlwaysReadsTheProtectedList)
{
    StoreCore core;
    EXPECT_EQ(core.Stores(), (std::vector<std::string>{"CACERTS", "Inter", "Mine", "SignedSrv", "Trusted"}));
    EXPECT_TRUE(core.Core().TraceContains("Only one CA store may be registered!")) << core.Core().TraceText();
    EXPECT_TRUE(std::filesystem::is_directory(core.StoreDir("CACERTS")));
    EXPECT_FALSE(std::filesystem::exists(core.StoreDir("CachedOnly"))) << "refused before its folder is made";
    EXPECT_FALSE(std::filesystem::exists(core.StoreDir("OtherCA")));
    // Store and file names reach the drive in any letter case: so does the protected match.
    const struct {
        const char* store;
        const char* name;
        uint32_t keyTest;
        uint32_t expected;
    } protectedCases[] = {
        {"Mine", "secret1.CRT", 0, 1},
        {"Mine", "secret1.KEY", 1, 1},  // the key of a protected certificate
        {"Mine", "secret1.KEY", 0, 0},
        {"Mine", "other.CRT", 1, 0},
        {"mine", "SECRET1.crt", 0, 1},
        {"MINE", "Secret1.key", 1, 1},
        {"Mine", "secret1.Crt", 1, 1},
        {"Other", "secret1.CRT", 1, 0},
        {"Mine", "x\ny.CRT", 0, 1},  // a name with a control character is never let through
    };
    for (const auto& c : protectedCases) {
        EXPECT_EQ(HRLN_CERTSTORE_IsProtected(c.store, c.name, c.keyTest), c.expected) << c.store << "/" << c.name;
    }
    const MSTR mstrCutShort = MSTR_View("x.CRT\0secret1.CRT", 18);
    EXPECT_EQ(HRLN_CERTSTORE_IsProtected("Mine", &mstrCutShort, 0), 1u) << "a NUL would end the name on the drive";
    // The drive's name and serial number reach the default parameters.
    EXPECT_STREQ(HRLN_CERTSTORE_GetParamValue(&HRLN_CERTSTORE_g_DefaultParams, HRLN_CERT_PARAM_COMMON_NAME)->strContent, "drive-under-test");
    EXPECT_STREQ(HRLN_CERTSTORE_GetParamValue(&HRLN_CERTSTORE_g_DefaultParams, HRLN_CERT_PARAM_KEY_LENGTH)->strContent, "256");
    // Creating a store: refused names, the registry's refusal reported, an existing one answered.
    const struct {
        const char* name;
        uint32_t behavior;
        HRESULT32 expected;
    } cases[] = {
        {"New", HRLN_CERTSTORE_PERSONAL, HRLN_CERTSTORE_CREATED},
        {"new", HRLN_CERTSTORE_PERSONAL, HRLN_CERTSTORE_EXISTED},
        {"..", HRLN_CERTSTORE_PERSONAL, 0xE6830114},
        {"x\\y", HRLN_CERTSTORE_PERSONAL, 0xE6830114},
        {"x\ny", HRLN_CERTSTORE_PERSONAL, 0xE6830114},
        {"x/y", HRLN_CERTSTORE_PERSONAL, 0xE6B20114},
        {"Second", HRLN_CERTSTORE_CA, 0xE6830114},
        {"NoType", HRLN_CERTSTORE_CACHED, 0xE6830114},
        {"123456789012345678901234567890123456789012345678901234567890123", HRLN_CERTSTORE_CLIENT, HRLN_CERTSTORE_CREATED},
        {"1234567890123456789012345678901234567890123456789012345678901234", HRLN_CERTSTORE_CLIENT, 0xE6830114},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core.Store()->CreateStore(c.name, c.behavior, nullptr, core.User()), c.expected) << c.name;
    }
    EXPECT_EQ(core.Store()->CreateStore("T", HRLN_CERTSTORE_PERSONAL, "NOPE", core.User()), HRLN_CERTSTORE_NOT_FOUND) << "unknown template";
}

TEST(CertStoreFiles, PathsKindsAndNames)
{
    StoreCore core;
    const struct {
        const char* store;
        const char* file;
        const char* ext;
        HRESULT32 result;
        const char* path;
    } paths[] = {
        {"S", "1a2b3c4d.9", "CRT", 0x114, "S/1a2b3c4d.9.CRT"},
        {"S", "1a2b3c4d.0", "CRT", 0x114, "S/1a2b3c4d.0.CRT"},
        {"S", "x.pem", "CRT", 0x114, "S/x.pem"},
        {"S", "x.foo", "CRT", 0x114, "S/x.CRT"},
        {"S", "x.foo", nullptr, 0x114, "S/x.foo"},
        {"S", "x", "CRT", 0x114, "S/x.CRT"},
        {"S", "*", nullptr, 0x114, "S/*"},
        {"S", "a/b", "CRT", 0xE6830114, ""},
        {"S", "a:b", "CRT", 0xE6830114, ""},
        {"S", "..", "CRT", 0xE6830114, ""},
        {"S", "a\\b", "CRT", 0xE6830114, ""},
        {"S", "a\rb", "CRT", 0xE6830114, ""},
        {"..", "x", "CRT", 0xE6830114, ""},
    };
    for (const auto& c : paths) {
        char path[512];
        EXPECT_EQ(HRLN_CERTSTORE_CMN_BuildFilePath(path, sizeof(path), nullptr, c.ext, c.store, c.file), c.result) << c.file;
        EXPECT_STREQ(path, c.path) << c.file;
    }
    char small[12];
    EXPECT_EQ(HRLN_CERTSTORE_CMN_BuildFilePath(small, sizeof(small), nullptr, "CRT", "S", "longname"), 0xE6830114u) << "never cut";
    const std::string pem = CertFiles::Get().Read("root.pem");
    const std::string keyThenCert = CertFiles::Get().Read("root.key") + pem;
    const std::string ecKey = "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n";
    const struct {
        const char* name;
        std::string content;
        uint32_t kind;
    } kinds[] = {
        {"a.CRT", keyThenCert, HRLN_CERT_KIND_PEM}, {"a.der", pem, HRLN_CERT_KIND_PEM},  {"a.KEY", ecKey, HRLN_CERT_KIND_PRIVKEY_PEM},
        {"a.KEY", "\x30\x82", HRLN_CERT_KIND_PRIVKEY_DER}, {"a.cer", "\x30\x82", HRLN_CERT_KIND_DER}, {"a.p12", "x", HRLN_CERT_KIND_PKCS12},
    };
    for (const auto& c : kinds) {
        uint32_t unKind = 0;
        EXPECT_EQ(HRLN_CERTSTORE_STORE_GetFileType(c.name, c.content.data(), static_cast<uint32_t>(c.content.size()), &unKind), 0x114u);
        EXPECT_EQ(unKind, c.kind) << c.name;
    }
    uint32_t unKind = 0;
    EXPECT_EQ(HRLN_CERTSTORE_STORE_GetFileType("a.txt", nullptr, 0, &unKind), HRLN_CERTSTORE_NOT_FOUND);
}

TEST(CertStoreCache, NamesAndFirstInFirstOut)
{
    StoreCore core;
    ASSERT_EQ(core.Store()->CreateStore("Cache", HRLN_CERTSTORE_SERVER | HRLN_CERTSTORE_CACHED, nullptr, core.User()), HRLN_CERTSTORE_CREATED);
    CertHandle hRoot = core.Load("root.pem");
    EXPECT_EQ(HRLN_CERTSTORE_MGT_SetCertToCache("Cache", "server.crt", hRoot), 0x114u);
    CertHandle hHit = nullptr;
    EXPECT_EQ(HRLN_CERTSTORE_MGT_GetCachedCert("CACHE", "SERVER", &hHit), 0x114u);
    EXPECT_EQ(hHit, hRoot);
    core.Cert()->FreeCert(&hHit);
    EXPECT_EQ(HRLN_CERTSTORE_MGT_SetCertToCache("Cache", "a.0", hRoot), 0x114u);
    EXPECT_EQ(HRLN_CERTSTORE_MGT_SetCertToCache("Cache", "a.pem", hRoot), 0xE86A0114u);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(HRLN_CERTSTORE_MGT_SetCertToCache("Cache", ("n" + std::to_string(i)).c_str(), hRoot), 0x114u);
    }
    EXPECT_EQ(HRLN_CERTSTORE_MGT_GetCachedCert("Cache", "server", &hHit), HRLN_CERTSTORE_NOT_FOUND) << "the first in went first";
    EXPECT_EQ(HRLN_CERTSTORE_MGT_GetCachedCert("Cache", "a.0", &hHit), 0x114u);
    core.Cert()->FreeCert(&hHit);
    EXPECT_EQ(HRLN_CERTSTORE_MGT_GetCachedCert("Mine", "a.0", &hHit), HRLN_CERTSTORE_NOT_FOUND) << "a store without cache";
    core.Cert()->FreeCert(&hRoot);
}

TEST(CertStoreCerts, SaveLoadDeleteAndKeyModes)
{
    StoreCore core;
    const HRLN_CERTSTORE_IF* pStore = core.Store();
    CertHandle hLeaf = core.Load("leaf.pem", "leaf.key");
    ASSERT_EQ(pStore->SaveCert(hLeaf, "Mine", "server", 0, core.User()), 0x114u) << core.Core().TraceText();
    EXPECT_TRUE(std::filesystem::exists(core.StoreDir("Mine") / "server.CRT"));
    EXPECT_TRUE(std::filesystem::exists(core.StoreDir("Mine") / "server.KEY"));
    EXPECT_EQ(pStore->SaveCert(hLeaf, "Mine", "server", 0, core.User()), HRLN_CERTSTORE_FILE_EXISTS);
    ASSERT_EQ(pStore->SaveCert(hLeaf, "Mine", "server.pem", 0, core.User()), 0x114u);
    EXPECT_TRUE(std::filesystem::exists(core.StoreDir("Mine") / "server.pem"));
    // Certificate and key written belong together.
    EXPECT_EQ(CertFiles::Get().OpenSsl("x509 -noout -pubkey -in '" + (core.StoreDir("Mine") / "server.CRT").string() + "'"),
              CertFiles::Get().OpenSsl("pkey -pubout -in '" + (core.StoreDir("Mine") / "server.KEY").string() + "'"));

    CertHandle hLoaded = nullptr;
    EXPECT_EQ(pStore->LoadCertFromStore("Mine", "server", &hLoaded), 0x114u);
    ASSERT_NE(hLoaded, nullptr);
    EXPECT_NE(hLoaded->pEVPKey, nullptr);
    core.Cert()->FreeCert(&hLoaded);
    // Key modes: a missing key (1: without it, 2: not found), an unreadable one (1: 0x60630114).
    core.Put("Mine", "nokey.CRT", CertFiles::Get().Read("leaf.pem"));
    EXPECT_EQ(HRLN_CERTSTORE_STORE_LoadCertEx("Mine", HRLN_CERTSTORE_ANY, "nokey", "CRT", 1, core.User(), &hLoaded), 0x114u);
    EXPECT_EQ(hLoaded->pEVPKey, nullptr);
    core.Cert()->FreeCert(&hLoaded);
    EXPECT_EQ(HRLN_CERTSTORE_STORE_LoadCertEx("Mine", HRLN_CERTSTORE_ANY, "nokey", "CRT", 2, core.User(), &hLoaded), HRLN_CERTSTORE_NOT_FOUND);
    EXPECT_EQ(hLoaded, nullptr);
    core.Put("Mine", "nokey.KEY", "-----BEGIN PRIVATE KEY-----\ngarbage\n-----END PRIVATE KEY-----\n");
    EXPECT_EQ(HRLN_CERTSTORE_STORE_LoadCertEx("Mine", HRLN_CERTSTORE_ANY, "nokey", "CRT", 1, core.User(), &hLoaded), 0x60630114u);
    core.Cert()->FreeCert(&hLoaded);
    EXPECT_EQ(HRLN_CERTSTORE_STORE_LoadCertEx("Unknown", HRLN_CERTSTORE_ANY, "nokey", "CRT", 1, core.User(), &hLoaded), HRLN_CERTSTORE_NOT_FOUND)
        << "an unregistered store is never read";
    // A key whose file cannot be read is not lost by a move.
    EXPECT_EQ(pStore->STORE_moveCert("Mine", "Trusted", "nokey", nullptr, 0, core.User()), 0xE68D0114u);
    EXPECT_TRUE(std::filesystem::exists(core.StoreDir("Mine") / "nokey.KEY"));
    // Delete: certificate and key; a name with only a key file loses the key.
    EXPECT_EQ(pStore->DeleteCertFromStore("Mine", "nokey", core.User()), 0x114u);
    EXPECT_FALSE(std::filesystem::exists(core.StoreDir("Mine") / "nokey.KEY"));
    core.Put("Mine", "onlykey.KEY", CertFiles::Get().Read("leaf.key"));
    EXPECT_EQ(pStore->DeleteCertFromStore("Mine", "onlykey", core.User()), 0x114u);
    EXPECT_FALSE(std::filesystem::exists(core.StoreDir("Mine") / "onlykey.KEY"));
    uint32_t bExists = 1;
    EXPECT_EQ(pStore->ExistsCertInStore("Mine", "onlykey", core.User(), &bExists), 0x114u);
    EXPECT_EQ(bExists, 0u);
    // CA placement: a self-signed CA into an Intermediate store.
    CertHandle hRoot = core.Load("root.pem", "root.key");
    ASSERT_EQ(pStore->SaveCert(hRoot, "Mine", "root", 0, core.User()), 0x114u);
    EXPECT_EQ(pStore->STORE_moveCert("Mine", "Inter", "root", nullptr, 1, core.User()), HRLN_CERTSTORE_CA_PLACEMENT);
    EXPECT_EQ(pStore->STORE_moveCert("Mine", "CACERTS", "root", nullptr, 1, core.User()), 0x114u);
    EXPECT_FALSE(std::filesystem::exists(core.StoreDir("Mine") / "root.CRT"));
    EXPECT_TRUE(std::filesystem::exists(core.StoreDir("CACERTS") / "root.KEY"));
    core.Cert()->FreeCert(&hRoot);
    core.Cert()->FreeCert(&hLeaf);
}

TEST(CertStoreCerts, AFailedWriteKeepsTheStoredPair)
{
    StoreCore core;
    CertHandle hLeaf = core.Load("leaf.pem", "leaf.key");
    CertHandle hRoot = core.Load("root.pem", "root.key");
    ASSERT_EQ(core.Store()->SaveCert(hLeaf, "Mine", "server", 0, core.User()), 0x114u);
    const std::string before = ReadPath(core.StoreDir("Mine") / "server.CRT");
    const std::string keyBefore = ReadPath(core.StoreDir("Mine") / "server.KEY");
    // The key's new copy cannot be written: neither file may change.
    std::filesystem::create_directories(core.StoreDir("Mine") / "server.KEY.new" / "x");
    EXPECT_TRUE(HRLN_IS_ERROR(core.Store()->SaveCert(hRoot, "Mine", "server", 1, core.User())));
    EXPECT_EQ(ReadPath(core.StoreDir("Mine") / "server.CRT"), before);
    EXPECT_EQ(ReadPath(core.StoreDir("Mine") / "server.KEY"), keyBefore);
    std::filesystem::remove_all(core.StoreDir("Mine") / "server.KEY.new");
    EXPECT_EQ(core.Store()->SaveCert(hRoot, "Mine", "server", 1, core.User()), 0x114u);
    EXPECT_NE(ReadPath(core.StoreDir("Mine") / "server.CRT"), before);
    EXPECT_FALSE(std::filesystem::exists(core.StoreDir("Mine") / "server.KEY.old")) << "no old key left behind";
    core.Cert()->FreeCert(&hRoot);
    core.Cert()->FreeCert(&hLeaf);
}

TEST(CertStoreChain, IssuerSearchSkipsABrokenFile)
{
    StoreCore core;
    core.Put("CACERTS", "aaa-broken.CRT", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    core.Put("CACERTS", "root.CRT", CertFiles::Get().Read("root.pem"));
    core.Put("Inter", "inter.CRT", CertFiles::Get().Read("inter.pem"));
    CertHandle hLeaf = core.Load("leaf.pem");
    CertIssuerLocation where{};
    CertHandle hIssuer = nullptr;
    EXPECT_EQ(core.Store()->FindIssuer(hLeaf, core.User(), &where, &hIssuer), 0x114u) << core.Core().TraceText();
    EXPECT_STREQ(where.strStoreName, "Inter");
    EXPECT_STREQ(where.strCertName, "inter.CRT");
    EXPECT_EQ(core.Store()->FindIssuer(hIssuer, core.User(), &where, nullptr), 0x114u);
    EXPECT_STREQ(where.strCertName, "root.CRT");
    EXPECT_EQ(core.Store()->FindIssuer(hLeaf, core.User(), nullptr, nullptr), 0x114u);
    CertHandle hEvil = core.Load("evil.pem");
    EXPECT_EQ(core.Store()->FindIssuer(hEvil, core.User(), &where, nullptr), HRLN_CERTSTORE_NOT_FOUND);
    core.Cert()->FreeCert(&hEvil);
    core.Cert()->FreeCert(&hIssuer);
    core.Cert()->FreeCert(&hLeaf);
}

TEST(CertStoreRenew, CreatesChecksAndRenewsServerCertificates)
{
    StoreCore core;
    ASSERT_EQ(core.Store()->CreateStore("SERVER", HRLN_CERTSTORE_SERVER | HRLN_CERTSTORE_CACHED | HRLN_CERTSTORE_CN_EQ_FN, nullptr,
                                        core.User()), HRLN_CERTSTORE_CREATED);
    const HRLN_STRARG names[] = {"server", "192.168.0.1", "drive7"};
    constexpr uint32_t kFlags = HRLN_CERTSTORE_REINIT_ALTNAMES;
    ASSERT_EQ(core.Store()->ReInitCerts("SERVER", core.User(), kFlags, nullptr, 3, names), HRLN_CERTSTORE_CREATED) << core.Core().TraceText();
    const std::string text = core.Text("SERVER", "server.CRT");
    EXPECT_NE(text.find("CN=drive-under-test"), std::string::npos) << text;
    EXPECT_NE(text.find("serialNumber=SN-0042"), std::string::npos) << text;
    EXPECT_NE(text.find("IP Address:192.168.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("DNS:192.168.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("DNS:drive7"), std::string::npos) << text;
    EXPECT_NE(text.find("CA:FALSE"), std::string::npos) << text;
    // Unchanged: kept.
    EXPECT_EQ(core.Store()->ReInitCerts("SERVER", core.User(), kFlags, nullptr, 3, names), 0x114u);
    EXPECT_TRUE(core.Core().TraceContains("ReInitCerts: still valid : server"));
    // A new address renews it; with 0x08 it would be kept.
    const HRLN_STRARG more[] = {"server", "192.168.0.1", "drive7", "10.0.0.9"};
    EXPECT_EQ(core.Store()->ReInitCerts("SERVER", core.User(), kFlags | HRLN_CERTSTORE_REINIT_IGNORE_CHECKS, nullptr, 4, more), 0x114u);
    EXPECT_TRUE(core.Core().TraceContains("ReInitCerts: IGNORING an address has changed : server"));
    EXPECT_EQ(core.Store()->ReInitCerts("SERVER", core.User(), kFlags, nullptr, 4, more), HRLN_CERTSTORE_CREATED);
    EXPECT_NE(core.Text("SERVER", "server.CRT").find("IP Address:10.0.0.9"), std::string::npos);
    // A changed serial number renews it.
    HRLN_CERTSTORE_CMN_UpdateCertParams(&HRLN_CERTSTORE_g_DefaultParams, nullptr, HRLN_CERT_PARAM_SERIAL_NUMBER, "SN-0043");
    EXPECT_EQ(core.Store()->ReInitCerts("SERVER", core.User(), kFlags, nullptr, 4, more), HRLN_CERTSTORE_CREATED);
    EXPECT_TRUE(core.Core().TraceContains("ReInitCerts: serial number has changed : server"));
    // A renamed drive: renewed under its new name.
    HRLN_CERTSTORE_CMN_UpdateCertParams(&HRLN_CERTSTORE_g_DefaultParams, nullptr, HRLN_CERT_PARAM_COMMON_NAME, "drive-renamed");
    EXPECT_EQ(core.Store()->ReInitCerts("SERVER", core.User(), kFlags, nullptr, 4, more), HRLN_CERTSTORE_CREATED);
    EXPECT_TRUE(core.Core().TraceContains("ReInitCerts: common name has changed : server"));
    EXPECT_NE(core.Text("SERVER", "server.CRT").find("CN=drive-renamed"), std::string::npos);
    // By date: a threshold longer than the validity (30 years self-signed) makes it out of date; 0x04 keeps it.
    const int32_t nThreshold = core.Cert()->SetValidityThreshold(40 * 365 * 86400);
    EXPECT_EQ(core.Store()->ReInitCerts("SERVER", core.User(), kFlags | HRLN_CERTSTORE_REINIT_IGNORE_TIME, nullptr, 4, more), 0x114u);
    EXPECT_TRUE(core.Core().TraceContains("ReInitCerts: IGNORING out of date : server"));
    EXPECT_EQ(core.Store()->ReInitCerts("SERVER", core.User(), kFlags, nullptr, 4, more), HRLN_CERTSTORE_CREATED);
    EXPECT_TRUE(core.Core().TraceContains("ReInitCerts: cert out of date : server"));
    core.Cert()->SetValidityThreshold(nThreshold);
    // A foreign key file: renewed.
    core.Put("SERVER", "server.KEY", CertFiles::Get().Read("root.key"));
    HRLN_CERTSTORE_MGT_RemoveCachedCert("SERVER", nullptr);
    EXPECT_EQ(core.Store()->ReInitCerts("SERVER", core.User(), kFlags, nullptr, 4, more), HRLN_CERTSTORE_CREATED);
    EXPECT_TRUE(core.Core().TraceContains("ReInitCerts: cert key does not match : server"));
    // Without alternative names each wanted name is a certificate named after itself.
    const HRLN_STRARG two[] = {"10.1.1.1", "host-b"};
    EXPECT_EQ(core.Store()->ReInitCerts("SERVER", core.User(), 0, nullptr, 2, two), HRLN_CERTSTORE_CREATED);
    EXPECT_NE(core.Text("SERVER", "host-b.CRT").find("CN=host-b"), std::string::npos);
    EXPECT_NE(core.Text("SERVER", "10.1.1.1.CRT").find("CN=10.1.1.1"), std::string::npos);
    EXPECT_EQ(core.Store()->ReInitCerts("SERVER", core.User(), 0, nullptr, 2, two), 0x114u) << "each kept under its own name";
    // A name that cannot be a file is an error, never success.
    const HRLN_STRARG bad[] = {"../x"};
    EXPECT_TRUE(HRLN_IS_ERROR(core.Store()->ReInitCerts("SERVER", core.User(), 0, nullptr, 1, bad)));
}

TEST(CertStoreRenew, MissingCAIsCreatedFirstAndSignsTheServerCertificate)
{
    StoreCore core;
    const HRLN_STRARG names[] = {"srv"};
    EXPECT_EQ(core.Store()->ReInitCerts("SignedSrv", core.User(), 0, nullptr, 1, names), HRLN_CERTSTORE_NOT_FOUND)
        << "without 0x10 a missing CA fails the renewal";
    EXPECT_TRUE(core.Core().TraceContains(" Failed: CA cert (with key) cannot be loaded"));
    ASSERT_EQ(core.Store()->ReInitCerts("SignedSrv", core.User(), HRLN_CERTSTORE_REINIT_CREATE_CA, nullptr, 1, names), HRLN_CERTSTORE_CREATED)
        << core.Core().TraceText();
    EXPECT_TRUE(std::filesystem::exists(core.StoreDir("CACERTS") / "DriveCA.CRT"));
    EXPECT_NE(core.Text("CACERTS", "DriveCA.CRT").find("Certificate Sign"), std::string::npos);
    const std::string srv = core.Text("SignedSrv", "srv.CRT");
    EXPECT_NE(srv.find(",CN=DriveCA\n"), std::string::npos) << srv;
    CertHandle hSrv = nullptr;
    ASSERT_EQ(core.Store()->LoadCertFromStore("SignedSrv", "srv", &hSrv), 0x114u);
    CertIssuerLocation where{};
    EXPECT_EQ(core.Store()->FindIssuer(hSrv, core.User(), &where, nullptr), 0x114u);
    EXPECT_STREQ(where.strCertName, "DriveCA.CRT");
    core.Cert()->FreeCert(&hSrv);
    EXPECT_EQ(core.Store()->ReInitCerts("SignedSrv", core.User(), HRLN_CERTSTORE_REINIT_CREATE_CA, nullptr, 1, names), 0x114u);
    EXPECT_TRUE(core.Core().TraceContains("ReInitCerts: still valid : srv"));
    // Cert.log holds a record of each certificate made.
    const std::string log = ReadPath(core.Core().Sim().hostPath("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/Log/Cert.log"));
    EXPECT_NE(log.find("subject: "), std::string::npos) << log << core.Core().TraceText();
    EXPECT_NE(log.find("issuer: [self-signed]"), std::string::npos) << log;
    EXPECT_NE(log.find("timeNotAfter: "), std::string::npos) << log;
}

// The titles of the nested "Node" elements of a chain document, outermost
// first; each element holds at most one element. Empty when it is no such document.
std::vector<std::string> ChainTitles(const HRLN_XML_IF* a_pXML, const std::string& a_text)
{
    std::vector<std::string> titles;
    const MSTR mstrText = View(a_text);
    HRLN_XML_SHEET sheet = nullptr;
    if (HRLN_IS_ERROR(a_pXML->CreateSheet(&mstrText, 0, 0, &sheet, nullptr))) {
        ADD_FAILURE() << "not XML: " << a_text;
        return titles;
    }
    for (HRLN_XML_NODE node = a_pXML->GetRootNode(sheet); node != nullptr;) {
        MSTR mstrTag = MSTR_EMPTY_VIEW();
        MSTR mstrTitle = MSTR_EMPTY_VIEW();
        uint32_t unChildren = 0;
        a_pXML->GetTagName(node, &mstrTag);
        EXPECT_EQ(std::string(mstrTag.strContent, mstrTag.unLength), "Node");
        EXPECT_FALSE(HRLN_IS_ERROR(a_pXML->QueryAttributeByName(node, "titleNormal", 1, &mstrTitle)));
        titles.emplace_back(mstrTitle.strContent != nullptr ? mstrTitle.strContent : "", mstrTitle.unLength);
        a_pXML->GetChildCount(node, HRLN_XML_KIND_ELEMENT, &unChildren);
        EXPECT_LE(unChildren, 1u) << titles.back();
        HRLN_XML_NODE child = nullptr;
        node = unChildren == 1 && !HRLN_IS_ERROR(a_pXML->FindNodeByTagname(node, HRLN_XML_NAV_FIRST_CHILD, "Node", &child)) ? child : nullptr;
    }
    a_pXML->DeleteSheet(sheet);
    return titles;
}

TEST(CertStoreChain, XmlChainOfCreatedCertificates)
{
    StoreCore core;
    // Root -> intermediate (a name that needs encoding; the drive's names allow no '<' or '&') -> server, each made by the store.
    core.Generate("CACERTS", "Root", "selfsigned", true);
    core.Generate("Inter", "Inter's", "CACERTS/Root", true);
    core.Generate("Mine", "srv", "Inter/Inter's", false);
    // An issuer in no store: the openssl leaf whose intermediate is not stored.
    core.Put("Mine", "lonely.CRT", CertFiles::Get().Read("leaf.pem"));
    const auto chain = [&](const char* a_strStore, const char* a_strName, std::string* a_pText) {
        char* strXML = nullptr;
        const HRESULT32 result = HRLN_CERTSTORE_STORE_BuildChain_XML(a_strStore, a_strName, core.User(), &strXML);
        *a_pText = strXML != nullptr ? strXML : "";
        HRLN_CERTSTORE_MemDelete(strXML);
        return result;
    };
    const std::string kHead = "<?xml version='1.0' encoding='UTF-8'?>\n<Node titleNormal='X509 trust chain'>\n";
    const struct {
        const char* store;
        const char* name;
        std::vector<std::string> titles;
    } cases[] = {
        {"Mine", "srv", {"X509 trust chain", "srv", "Inter&apos;s.CRT", "Root.CRT"}},
        {"CACERTS", "Root", {"X509 trust chain", "Root"}},
        {"Mine", "lonely", {"X509 trust chain", "lonely", "UNDEFINED"}},
    };
    for (const auto& c : cases) {
        std::string text;
        ASSERT_EQ(chain(c.store, c.name, &text), 0x114u) << c.name << "\n" << core.Core().TraceText();
        EXPECT_EQ(text.rfind(kHead, 0), 0u) << text;
        EXPECT_EQ(ChainTitles(HRLN_CERTSTORE_g_pXML, text), c.titles) << text;
    }
    EXPECT_TRUE(core.Core().TraceContains("no issuer found for lonely!"));
    // The root's file name, and the JSON form from the same walk.
    char strRoot[HRLN_CERTSTORE_MAX_CERTNAME_SIZE] = "";
    EXPECT_EQ(HRLN_CERTSTORE_STORE_GenXMTrustChain("Mine", "srv", HRLN_CERTSTORE_ANY, core.User(), nullptr, nullptr, strRoot), 0x114u);
    EXPECT_STREQ(strRoot, "Root.CRT");
    std::string text;
    EXPECT_EQ(chain("Mine", "missing", &text), HRLN_CERTSTORE_NOT_FOUND);
    EXPECT_EQ(text, "");
    EXPECT_EQ(HRLN_CERTSTORE_STORE_BuildChain_XML("Mine", "srv", core.User(), nullptr), 0xE6830114u);
    // Sixteen certificates are shown whole; a seventeenth is one too many.
    std::string ca = "CACERTS/Root";
    for (int i = 1; i <= 15; ++i) {
        core.Generate("Inter", "i" + std::to_string(i), ca, true);
        ca = "Inter/i" + std::to_string(i);
    }
    core.Generate("Mine", "deep", ca, false);
    ASSERT_EQ(chain("Inter", "i15", &text), 0x114u) << core.Core().TraceText();
    EXPECT_EQ(ChainTitles(HRLN_CERTSTORE_g_pXML, text).size(), 17u) << text;
    EXPECT_EQ(chain("Mine", "deep", &text), 0xE6840114u);
    EXPECT_TRUE(core.Core().TraceContains("chain too long!"));
}

TEST(CertStoreHealth, SectionWithCountsAndTheLogWarning)
{
    StoreCore core;
    const HRLN_JSON_IF* pJson = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Core().Mcb(), "HRLN_JSON", &pJson)));
    HealthRequest request(pJson);
    EXPECT_EQ(HRLN_CERTSTORE_HealthInfoCB(nullptr, HRLN_HOOK_REASON_RAISED, nullptr, &request), 0x114u);
    EXPECT_EQ(request.strSection, "CERTSTORE");
    EXPECT_EQ(request.texts["state"], "\"Complete Module!\"");
    EXPECT_EQ(request.texts.count("warnings"), 0u) << "the log is writable";
    EXPECT_EQ(request.texts["configuration"], "{\"NumberOfTemplates\":2,\"NumberOfRegisteredStores\":5,\"Logfile\":\"\\/Log\\/Cert.log\"}");
    HealthRequest other(pJson);
    EXPECT_EQ(HRLN_CERTSTORE_HealthInfoCB(nullptr, HRLN_HOOK_REASON_CONNECTED, nullptr, &other), 0x114u);
    EXPECT_EQ(other.strSection, "") << "only a raised request is answered";
    HRLN_Free(core.Core().Mcb(), "HRLN_JSON", &pJson);
}

TEST(CertStoreHealth, ALogThatCannotBeOpenedIsAWarningAndCreationGoesOn)
{
    // A folder where the log file would be.
    StoreCore core([](StartedCore& a_core) {
        std::filesystem::create_directories(a_core.Sim().hostPath("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/Log/Cert.log"));
    });
    EXPECT_TRUE(core.Core().TraceContains("Certlog cannot be opened"));
    core.Generate("Mine", "made", "selfsigned", false);
    const HRLN_JSON_IF* pJson = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Core().Mcb(), "HRLN_JSON", &pJson)));
    HealthRequest request(pJson);
    HRLN_CERTSTORE_HealthInfoCB(nullptr, HRLN_HOOK_REASON_RAISED, nullptr, &request);
    EXPECT_EQ(request.texts["warnings"], "[\"Logging configured but storing not possible!\"]");
    HRLN_Free(core.Core().Mcb(), "HRLN_JSON", &pJson);
}

}  // namespace
