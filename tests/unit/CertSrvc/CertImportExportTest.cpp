// Import and export: PEM and DER certificates with their keys in either
// order, public keys alone, PKCS#12 containers of the openssl command line
// (modern and legacy) with their CA certificates stored, exports read back by
// the command line, and common names that must not leave the CA folder.
#include <filesystem>

#include "CertTestSupport.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"

namespace {

constexpr HRESULT32 IO_DONE = 0x00000114;
constexpr const char* kCAFolder = "C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/CERTSTORES/CACERTS";

class CertImportExport : public ::testing::Test {
protected:
    // ImportCert into a handle or a new one; the result.
    HRESULT32 Import(CertHandle a_hCert, const std::string& a_data, uint32_t a_unKind, CertHandle* a_phOut,
                     const std::string* a_pKeyData = nullptr, const char* a_strPassword = nullptr)
    {
        const MSTR mstrData = View(a_data);
        const MSTR mstrKey = a_pKeyData != nullptr ? View(*a_pKeyData) : MSTR_NULL_STRING();
        return m_core.Cert()->ImportCert(a_hCert, &mstrData, a_pKeyData != nullptr ? HRLN_STRARG(&mstrKey) : HRLN_STRARG(),
                                         a_unKind, a_strPassword, a_phOut);
    }
    std::filesystem::path CAFile(const std::string& a_name) { return m_core.Sim().hostPath(std::string(kCAFolder) + "/" + a_name); }

    const CertFiles& m_files = CertFiles::Get();
    CertCore m_core;
};

TEST_F(CertImportExport, PemCertificateAndKey)
{
    const std::string cert = m_files.Read("leaf.pem");
    const std::string key = m_files.Read("leaf.key");
    const HRLN_CERT_IF* pCert = m_core.Cert();
    // Certificate then key, key then certificate, key apart: each gives both.
    for (const std::string& data : {cert + key, key + cert, cert + "trailing text without a block\n"}) {
        CertHandle hCert = nullptr;
        ASSERT_EQ(Import(nullptr, data, HRLN_CERT_KIND_PEM, &hCert), IO_DONE) << m_core.Core().TraceText();
        const bool bWithKey = data.find("PRIVATE KEY") != std::string::npos;
        EXPECT_EQ(hCert->pEVPKey != nullptr, bWithKey);
        EXPECT_EQ(pCert->VerifyCertKey(hCert), bWithKey ? IO_DONE : 0xE6830114u);
        pCert->FreeCert(&hCert);
    }
    CertHandle hCert = nullptr;
    ASSERT_EQ(Import(nullptr, cert, HRLN_CERT_KIND_PEM, &hCert, &key), IO_DONE);
    EXPECT_EQ(pCert->VerifyCertKey(hCert), IO_DONE);
    pCert->FreeCert(&hCert);

    // A further block: refused, nothing handed out.
    EXPECT_TRUE(HRLN_IS_ERROR(Import(nullptr, cert + key + m_files.Read("root.pem"), HRLN_CERT_KIND_PEM, &hCert)));
    EXPECT_EQ(hCert, nullptr);
    EXPECT_TRUE(m_core.Core().TraceContains("more than one certificate in PEM file, wrong format"));
    EXPECT_EQ(Import(nullptr, "no certificate here", HRLN_CERT_KIND_PEM, &hCert) & 0xFFFF, 0x0114u);
    EXPECT_EQ(hCert, nullptr);
    EXPECT_EQ(pCert->LoadCertFromBuffer(nullptr, nullptr, HRLN_CERT_KIND_PEM, &hCert), 0xE683011Au);
    for (uint32_t unKind : {0u, 8u, 9u, 13u}) {
        EXPECT_EQ(Import(nullptr, cert, unKind, &hCert), 0xE6830114u) << unKind;
    }
}

TEST_F(CertImportExport, MergingIntoAHandle)
{
    const HRLN_CERT_IF* pCert = m_core.Cert();
    CertHolder holder(pCert, m_core.Load(m_files.Read("root.pem")));
    CertHandle hCert = holder.get();
    CertHandle hOut = nullptr;
    // A key of another certificate is refused and leaves the handle as it was.
    EXPECT_EQ(Import(hCert, m_files.Read("leaf.key"), HRLN_CERT_KIND_PRIVKEY_PEM, &hOut), 0xE86D0114u);
    EXPECT_EQ(hOut, hCert);
    EXPECT_EQ(hCert->pEVPKey, nullptr);
    EXPECT_EQ(Import(hCert, m_files.Read("inter.pem"), HRLN_CERT_KIND_PEM, &hOut), 0xE6830114u) << "a second certificate";
    EXPECT_EQ(Import(hCert, m_files.Read("root.key"), HRLN_CERT_KIND_PRIVKEY_PEM, &hOut), IO_DONE);
    EXPECT_EQ(pCert->VerifyCertKey(hCert), IO_DONE);
    EXPECT_EQ(Import(hCert, m_files.Read("root.key"), HRLN_CERT_KIND_PRIVKEY_PEM, &hOut), 0xE6830114u) << "a second key";
    std::string pubkey = m_files.OpenSsl("pkey -in root.key -pubout");
    EXPECT_EQ(Import(hCert, pubkey, HRLN_CERT_KIND_PUBKEY_PEM, &hOut), 0xE6830114u) << "a public key makes a handle of its own";

    // DER: certificate and key in one piece.
    const std::string der = m_core.Export(hCert, HRLN_CERT_KIND_DER) + m_core.Export(hCert, HRLN_CERT_KIND_PRIVKEY_DER);
    CertHolder fromDer(pCert, m_core.Load(der, HRLN_CERT_KIND_DER));
    EXPECT_EQ(pCert->VerifyCertKey(fromDer.get()), IO_DONE);
    EXPECT_EQ(m_core.Export(fromDer.get(), HRLN_CERT_KIND_PEM), m_files.Read("root.pem"));

    // Library objects: a certificate taken over, a key with a reference of its own.
    X509* pX509 = nullptr;
    EVP_PKEY* pKey = nullptr;
    ASSERT_EQ(pCert->GetX509Handle(hCert, &pX509), 0x0000011Au);
    ASSERT_EQ(pCert->GetKeyHandle(hCert, HRLN_CERT_KEY_ANY, &pKey), 0x0000011Au);
    CertHandle hObjects = nullptr;
    ASSERT_EQ(pCert->ImportCert(nullptr, X509_dup(pX509), nullptr, HRLN_CERT_KIND_X509_OBJECT, nullptr, &hObjects), IO_DONE);
    ASSERT_EQ(pCert->ImportCert(hObjects, pKey, nullptr, HRLN_CERT_KIND_KEY_OBJECT, nullptr, &hObjects), IO_DONE);
    EXPECT_EQ(pCert->VerifyCertKey(hObjects), IO_DONE);
    pCert->FreeCert(&hObjects);
    EXPECT_EQ(pCert->VerifyCertKey(hCert), IO_DONE) << "the key stays with the first handle";
}

TEST_F(CertImportExport, PublicKeysAndParameters)
{
    const HRLN_CERT_IF* pCert = m_core.Cert();
    const std::string pubkey = m_files.OpenSsl("pkey -in leaf.key -pubout");
    CertHolder pub(pCert, m_core.Load(pubkey, HRLN_CERT_KIND_PUBKEY_PEM));
    EXPECT_EQ(pub.get()->bIsFullCert, 0u);
    EXPECT_EQ(pub.get()->unCertKind, 5u);
    // A certificate kind exports the key it stands for.
    EXPECT_EQ(m_core.Export(pub.get(), HRLN_CERT_KIND_PEM), pubkey);
    HRESULT32 result = 0;
    m_core.Export(pub.get(), HRLN_CERT_KIND_PRIVKEY_PEM, nullptr, &result);
    EXPECT_EQ(result, 0xE6830114u);
    uint32_t unReason = 9;
    EXPECT_EQ(pCert->VerifyCert(pub.get(), 0, nullptr, 0, 0, HRLN_CERT_VERIFY_CHAIN, nullptr, &unReason), IO_DONE);
    EXPECT_EQ(unReason, 0u);
    const std::string der = m_core.Export(pub.get(), HRLN_CERT_KIND_PUBKEY_DER);
    CertHolder pubDer(pCert, m_core.Load(der, HRLN_CERT_KIND_PUBKEY_DER));
    EXPECT_EQ(m_core.Export(pubDer.get(), HRLN_CERT_KIND_PUBKEY_PEM), pubkey);

    // The private key goes out unencrypted whatever the pass phrase.
    CertHolder key(pCert, m_core.Load(m_files.Read("leaf.key"), HRLN_CERT_KIND_PRIVKEY_PEM));
    const std::string pem = m_core.Export(key.get(), HRLN_CERT_KIND_PRIVKEY_PEM, "phrase");
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

    m_files.OpenSsl("genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem");
    CertHolder dh(pCert, m_core.Load(m_files.Read("dh.pem"), HRLN_CERT_KIND_DH_PARAMS));
    EXPECT_EQ(dh.get()->bIsFullCert, 0u);
    EVP_PKEY* pKey = nullptr;
    EXPECT_EQ(pCert->GetKeyHandle(dh.get(), HRLN_CERT_KEY_DH, &pKey), 0x0000011Au);
}

TEST_F(CertImportExport, PKCS12ContainersStoreTheirIssuers)
{
    const HRLN_CERT_IF* pCert = m_core.Cert();
    for (const char* strContainer : {"chain.p12", "legacy.p12"}) {
        std::filesystem::remove_all(m_core.Sim().hostPath(kCAFolder));
        const std::string p12 = m_files.Read(strContainer);
        CertHandle hCert = nullptr;
        EXPECT_EQ(Import(nullptr, p12, HRLN_CERT_KIND_PKCS12, &hCert, nullptr, "wrong"), 0xD4520114u) << strContainer;
        EXPECT_EQ(hCert, nullptr);
        EXPECT_FALSE(std::filesystem::exists(m_core.Sim().hostPath(kCAFolder)));
        ASSERT_EQ(Import(nullptr, p12, HRLN_CERT_KIND_PKCS12, &hCert, nullptr, CertFiles::kPassword), IO_DONE)
            << strContainer << "\n" << m_core.Core().TraceText();
        EXPECT_EQ(m_core.Field(hCert, HRLN_CERT_FIELD_SUBJECT, HRLN_CERT_NAME_COMMON_NAME), "leaf.example");
        EXPECT_EQ(pCert->VerifyCertKey(hCert), IO_DONE);
        pCert->FreeCert(&hCert);
        // The issuers under their common names, the container's own certificate not.
        EXPECT_EQ(ReadFile(CAFile("Test Intermediate.crt")), m_files.Read("inter.pem")) << strContainer;
        EXPECT_EQ(ReadFile(CAFile("Test Root.crt")), m_files.Read("root.pem")) << strContainer;
        EXPECT_FALSE(std::filesystem::exists(CAFile("leaf.example.crt")));
    }
    EXPECT_TRUE(m_core.Core().TraceContains("LoadPKCS12Store: stored cert 'CACERTS/Test Root.crt'"));
}

// The algorithms of older containers and keys (RC2, DES) are loaded by the first
// one that needs them: each test runs in a process of its own.
TEST_F(CertImportExport, AnOlderContainerIsReadAtItsFirstTry)
{
    CertHandle hCert = nullptr;
    ASSERT_EQ(Import(nullptr, m_files.Read("legacy.p12"), HRLN_CERT_KIND_PKCS12, &hCert, nullptr, CertFiles::kPassword), IO_DONE)
        << m_core.Core().TraceText();
    EXPECT_EQ(m_core.Field(hCert, HRLN_CERT_FIELD_SUBJECT, HRLN_CERT_NAME_COMMON_NAME), "leaf.example");
    m_core.Cert()->FreeCert(&hCert);
}

TEST_F(CertImportExport, AnOlderKeyIsReadAtItsFirstTry)
{
    const std::string key = m_files.Read("legacy.key");
    ASSERT_NE(key.find("DEK-Info: DES-CBC"), std::string::npos);
    CertHandle hCert = nullptr;
    ASSERT_EQ(Import(nullptr, m_files.Read("leaf.pem"), HRLN_CERT_KIND_PEM, &hCert, &key, CertFiles::kPassword), IO_DONE)
        << m_core.Core().TraceText();
    EXPECT_EQ(m_core.Cert()->VerifyCertKey(hCert), IO_DONE);
    m_core.Cert()->FreeCert(&hCert);
}

TEST_F(CertImportExport, AContainerNeverReplacesAnIssuerOrTakesARefusedName)
{
    std::filesystem::remove_all(m_core.Sim().hostPath(kCAFolder));
    std::filesystem::create_directories(m_core.Sim().hostPath(kCAFolder));
    // The drive's own root, its name in other letters than the container's.
    WriteFile(CAFile("TEST ROOT.CRT"), "the drive's own root");
    static std::vector<std::string> s_asked;
    s_asked.clear();
    HRLN_CERT_SetChainStoreFilter([](const char* a_strStore, const char* a_strFile) {
        s_asked.push_back(std::string(a_strStore) + "/" + a_strFile);
        return std::string(a_strFile) != "Test Intermediate.crt";
    });
    CertHandle hCert = nullptr;
    const HRESULT32 result = Import(nullptr, m_files.Read("chain.p12"), HRLN_CERT_KIND_PKCS12, &hCert, nullptr, CertFiles::kPassword);
    HRLN_CERT_SetChainStoreFilter(nullptr);
    ASSERT_EQ(result, IO_DONE) << m_core.Core().TraceText();
    m_core.Cert()->FreeCert(&hCert);
    EXPECT_EQ(ReadFile(CAFile("TEST ROOT.CRT")), "the drive's own root");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_core.Sim().hostPath(kCAFolder))) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"TEST ROOT.CRT"});
    EXPECT_EQ(s_asked, std::vector<std::string>{"CACERTS/Test Intermediate.crt"}) << "a name on the drive needs no asking";
    EXPECT_TRUE(m_core.Core().TraceContains("LoadPKCS12Store: kept stored cert 'CACERTS/Test Root.crt'"));
}

TEST_F(CertImportExport, ExportedContainerOpensWithOpenssl)
{
    const HRLN_CERT_IF* pCert = m_core.Cert();
    CertHolder holder(pCert, m_core.Load(m_files.Read("leaf.pem") + m_files.Read("leaf.key")));
    WriteFile(m_files.Path("exported.p12"), m_core.Export(holder.get(), HRLN_CERT_KIND_PKCS12, "export-pass"));
    const std::string info = m_files.OpenSsl("pkcs12 -info -in exported.p12 -passin pass:export-pass -noenc");
    EXPECT_NE(info.find("subject=C = DE, O = Acme, CN = leaf.example"), std::string::npos) << info;
    EXPECT_NE(info.find("-----BEGIN PRIVATE KEY-----"), std::string::npos) << info;
    EXPECT_NE(info.find("AES-256-CBC"), std::string::npos) << "the library's current default\n" << info;
    MSTR* pmstrCert = nullptr;
    MSTR* pmstrKey = nullptr;
    EXPECT_EQ(pCert->ExportCertAndKey(holder.get(), &pmstrCert, &pmstrKey), 0x0000011Au);
    EXPECT_EQ(std::string(pmstrCert->strContent, pmstrCert->unLength), m_files.Read("leaf.pem"));
    m_core.Mcb()->pString->Free(&pmstrCert);
    m_core.Mcb()->pString->Free(&pmstrKey);

    // Without a key: no container, and the certificate part is not left behind.
    CertHolder certOnly(pCert, m_core.Load(m_files.Read("leaf.pem")));
    HRESULT32 result = 0;
    m_core.Export(certOnly.get(), HRLN_CERT_KIND_PKCS12, "x", &result);
    EXPECT_EQ(result, 0xE6830114u);
    EXPECT_EQ(pCert->ExportCertAndKey(certOnly.get(), &pmstrCert, &pmstrKey), 0xE683011Au);
    EXPECT_EQ(pmstrCert, nullptr);
    m_core.Export(certOnly.get(), 8, nullptr, &result);
    EXPECT_EQ(result, 0xE6830114u);
}

TEST_F(CertImportExport, CommonNamesStayInsideTheCAFolder)
{
    CertHandle hCert = nullptr;
    ASSERT_EQ(Import(nullptr, m_files.Read("evil.p12"), HRLN_CERT_KIND_PKCS12, &hCert, nullptr, CertFiles::kPassword), IO_DONE)
        << m_core.Core().TraceText();
    m_core.Cert()->FreeCert(&hCert);
    EXPECT_EQ(ReadFile(CAFile("___evil.crt")), m_files.Read("evil.pem"));
    const std::filesystem::path stores = m_core.Sim().hostPath("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/CERTSTORES");
    EXPECT_FALSE(std::filesystem::exists(stores / "evil.crt"));

    struct Case {
        std::string name;
        const char* strFile;  // null: no usable name
    };
    const Case cases[] = {
        {"Test Root", "Test Root"},
        {"a/b\\c:d", "a_b_c_d"},
        {"..", "__"},
        {"x..y", "x__y"},
        {".hidden", "_hidden"},
        {"ends.", "ends_"},
        {std::string("tab\there\nnul\0x", 14), "tab_here_nul_x"},
        {"star*?<>|\"", "star______"},
        {"M\xC3\xBCller", "M__ller"},
        {std::string(100, 'n'), nullptr},  // cut to 64
        {"", nullptr},
    };
    for (const Case& c : cases) {
        char strOut[65];
        const bool bOk = HRLN_CERT_SafeFileName(c.name.data(), static_cast<uint32_t>(c.name.size()), strOut, sizeof(strOut));
        if (c.name.size() == 100) {
            EXPECT_TRUE(bOk);
            EXPECT_EQ(std::string(strOut), std::string(64, 'n'));
            continue;
        }
        EXPECT_EQ(bOk, c.strFile != nullptr) << c.name;
        if (bOk) {
            EXPECT_STREQ(strOut, c.strFile) << c.name;
        }
    }
}

}  // namespace
