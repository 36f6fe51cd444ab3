// Creation: self-signed and CA-signed certificates read back with
// "openssl x509 -text" and "openssl verify", the key table, the parameters
// that are refused, extension lists, the progress callback and the creation
// notification.
#include <ctime>

#include "CertTestSupport.h"

namespace {

// Result of a successful creation, and of freeing a handle. The refusals expected in these tests
// share its low half and differ in the upper one, as in 0xE627011A.
constexpr HRESULT32 CERT_DONE = 0x0000011A;

// Holds what the creation tests share: a certificate core that is new for each test, and the
// directory of files in which the openssl tool runs.
class CertCreate : public ::testing::Test {
protected:
    // Passes the vector as count and pointer, in the argument order of CreateCert. Without an
    // issuer the certificate is signed with its own key.
    HRESULT32 Create(const std::vector<CertParamEntry>& a_params, CertHandle* a_phCert, CertHandle a_hIssuer = nullptr,
                     CertExtensionList* a_pExtensions = nullptr, CertKeyGenProgressCallback a_pfnProgress = nullptr,
                     void* a_pvCookie = nullptr)
    {
        return m_core.Cert()->CreateCert(a_hIssuer, static_cast<uint32_t>(a_params.size()), a_params.data(), a_pExtensions,
                                         a_pfnProgress, a_pvCookie, a_phCert);
    }
    // The certificate as "openssl x509 -text" shows it.
    std::string Text(CertHandle a_hCert, const std::string& a_name, const std::string& a_options = "-text")
    {
        WriteFile(m_files.Path(a_name + ".pem"), m_core.Export(a_hCert, HRLN_CERT_KIND_PEM));
        return m_files.OpenSsl("x509 -in " + a_name + ".pem -noout " + a_options);
    }

    const CertFiles& m_files = CertFiles::Get();
    CertCore m_core;
};

// "Mmm dd hh:mm:ss yyyy GMT" for the date a number of days and years from now.
std::string OpenSslDay(int a_nDays, int a_nYears)
{
    // Days move the real date and may cross a month or year boundary; years are only added to the
    // printed number, so month and day stay the same.
    std::time_t now = std::time(nullptr) + a_nDays * 86400;
    std::tm when{};
    gmtime_r(&now, &when);
    char strDay[32];
    // %e pads a one-digit day with a space, as openssl does, so the day always fills two
    // characters.
    std::strftime(strDay, sizeof(strDay), "%b %e", &when);
    return std::string(strDay) + " " + std::to_string(when.tm_year + 1900 + a_nYears);
}

TEST_F(CertCreate, SelfSignedWithAddressesAndNames)
{
    const std::vector<CertParamEntry> params = {
        Param(HRLN_CERT_PARAM_COMMON_NAME, "192.168.0.1"), Param(HRLN_CERT_PARAM_DNS_NAMES, "drive.local 10.0.0.5"),
        Param(HRLN_CERT_PARAM_KEY_TYPE, "EC"),              Param(HRLN_CERT_PARAM_KEY_LENGTH, "256"),
        Param(HRLN_CERT_PARAM_HASH, "SHA256"),              Param(HRLN_CERT_PARAM_ORG, "Acme"),
        Param(HRLN_CERT_PARAM_DC, "drive local"),           Param(HRLN_CERT_PARAM_SERIAL_NUMBER, "4711"),
        Param(HRLN_CERT_PARAM_CA, "SelfSigned"),
    };
    CertHandle hCert = nullptr;
    ASSERT_EQ(Create(params, &hCert), CERT_DONE) << m_core.Core().TraceText();
    CertHolder holder(m_core.Cert(), hCert);
    const std::string text = Text(hCert, "selfsigned", "-text -serial -startdate -enddate");
    EXPECT_EQ(LineAfter(text, "IP Address:"), "192.168.0.1, DNS:drive.local, DNS:10.0.0.5, IP Address:10.0.0.5") << text;
    EXPECT_EQ(LineAfter(text, "X509v3 Basic Constraints: "), "critical");
    EXPECT_EQ(LineAfter(text, "CA:"), "TRUE");
    // "drive local" is split into two DC parts. The serial number parameter ends up in the subject
    // as 4711 and has nothing to do with the serial of the certificate, which is checked further
    // down.
    EXPECT_EQ(LineAfter(text, "Subject: "), "CN = 192.168.0.1, O = Acme, DC = drive, DC = local, serialNumber = 4711");
    EXPECT_EQ(LineAfter(text, "Issuer: "), LineAfter(text, "Subject: "));
    EXPECT_EQ(LineAfter(text, "Version: "), "3 (0x2)");
    EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos);
    EXPECT_NE(text.find("X509v3 Authority Key Identifier"), std::string::npos);
    // From a day before now, 30 years from now.
    EXPECT_EQ(LineAfter(text, "notBefore=").substr(0, 6), OpenSslDay(-1, 0).substr(0, 6));
    const std::string notAfter = LineAfter(text, "notAfter=");
    // In "Jan  5 12:34:56 2055 GMT" characters 0 to 5 are the day and 15 to 19 are the space and
    // the year, so the time of day is left out of the comparison.
    EXPECT_EQ(notAfter.substr(0, 6) + notAfter.substr(15, 5), OpenSslDay(0, 30).substr(0, 6) + " " + OpenSslDay(0, 30).substr(7));
    // A random positive serial of 20 bytes.
    const std::string serial = LineAfter(text, "serial=");
    // openssl prints two hex digits a byte, so 20 bytes give 40 digits. A first digit below 8
    // means that the top bit is clear, which makes the number positive in its DER encoding: 7F
    // passes, 80 would not.
    EXPECT_EQ(serial.size(), 40u);
    EXPECT_LT(std::stoi(serial.substr(0, 1), nullptr, 16), 8);
    EXPECT_EQ(m_core.Field(hCert, HRLN_CERT_FIELD_BASIC_CONSTRAINTS, 1), "TRUE");
    EXPECT_EQ(m_files.OpenSsl("verify -CAfile selfsigned.pem selfsigned.pem"), "selfsigned.pem: OK\n");
}

TEST_F(CertCreate, SignedByACertificateAuthority)
{
    // Neither an issuer nor the CA parameter is given, and the result is still a certificate
    // authority, since it signs the leaf below.
    CertHandle hCA = nullptr;
    ASSERT_EQ(Create({Param(HRLN_CERT_PARAM_COMMON_NAME, "Drive CA"), Param(HRLN_CERT_PARAM_KEY_TYPE, "EC"),
                      Param(HRLN_CERT_PARAM_KEY_LENGTH, "384"), Param(HRLN_CERT_PARAM_HASH, "SHA384")},
                     &hCA),
              CERT_DONE);
    CertHolder ca(m_core.Cert(), hCA);
    // Only the end date is read here, but the call also writes driveca.pem, which the verify
    // command below needs.
    const std::string caText = Text(hCA, "driveca", "-enddate");
    // No key type is given; an RSA key is then generated, as the trace text in
    // ProgressCallbackMayAbort shows.
    const std::vector<CertParamEntry> leaf = {Param(HRLN_CERT_PARAM_COMMON_NAME, "drive.local"), Param(HRLN_CERT_PARAM_KEY_LENGTH, "2048"),
                                              Param(HRLN_CERT_PARAM_HASH, "SHA256")};
    CertHandle hLeaf = nullptr;
    ASSERT_EQ(Create(leaf, &hLeaf, hCA), CERT_DONE) << m_core.Core().TraceText();
    CertHolder signedLeaf(m_core.Cert(), hLeaf);
    const std::string text = Text(hLeaf, "driveleaf", "-text -enddate");
    EXPECT_EQ(m_files.OpenSsl("verify -CAfile driveca.pem driveleaf.pem"), "driveleaf.pem: OK\n");
    EXPECT_EQ(text.find("X509v3 Basic Constraints"), std::string::npos) << "no CA";
    EXPECT_EQ(text.find("Subject Alternative Name"), std::string::npos) << "no address, no DNS names";
    EXPECT_EQ(LineAfter(text, "Issuer: "), "CN = Drive CA");
    // Characters 16 to 19 of the openssl date are the year.
    EXPECT_EQ(LineAfter(text, "notAfter=").substr(16, 4), OpenSslDay(0, 1).substr(7)) << "a year by default";
    EXPECT_EQ(m_core.Cert()->IsIssuer(hLeaf, hCA), 1u);

    // Validity 0: the issuer's end.
    std::vector<CertParamEntry> sameEnd = leaf;
    // "0" is accepted only in this parameter for signed certificates; the table in
    // KeysAndParametersRefused shows that the self-signed validity refuses it with 0xE628011A.
    sameEnd.push_back(Param(HRLN_CERT_PARAM_CA_SIGNED_VALIDITY, "0"));
    CertHandle hSameEnd = nullptr;
    ASSERT_EQ(Create(sameEnd, &hSameEnd, hCA), CERT_DONE);
    CertHolder sameEndHolder(m_core.Cert(), hSameEnd);
    EXPECT_EQ(LineAfter(Text(hSameEnd, "sameend", "-enddate"), "notAfter="), LineAfter(caText, "notAfter="));

    // A key of its own for the given key handle; either handle may go first.
    CertHandle hKey = m_core.Load(m_files.Read("leaf.key"), HRLN_CERT_KIND_PRIVKEY_PEM);
    CertHandle hTmp = nullptr;
    ASSERT_EQ(m_core.Cert()->CreateTmpCert(hCA, static_cast<uint32_t>(leaf.size()), leaf.data(), nullptr, hKey, &hTmp), CERT_DONE);
    // The key handle goes first here, and the certificate made with it must still pass the key
    // check in the next step.
    EXPECT_EQ(m_core.Cert()->FreeCert(&hKey), CERT_DONE);
    // VerifyCertKey answers with a code of its own, not with CERT_DONE.
    EXPECT_EQ(m_core.Cert()->VerifyCertKey(hTmp), 0x00000114u);
    EXPECT_EQ(m_core.Cert()->FreeCert(&hTmp), CERT_DONE);

    // Issuers that cannot sign.
    CertHolder plain(m_core.Cert(), m_core.Load(m_files.Read("leaf.pem") + m_files.Read("leaf.key")));
    CertHandle hOut = nullptr;
    EXPECT_EQ(Create(leaf, &hOut, plain.get()), 0xE627011Au) << "no CA";
    // The reverse case: a root certificate loaded without its private key, which gives another
    // code than the missing CA property.
    CertHolder keyless(m_core.Cert(), m_core.Load(m_files.Read("root.pem")));
    EXPECT_EQ(Create(leaf, &hOut, keyless.get()), 0xE626011Au);
    // Asking for a self-signed certificate while passing an issuer is a contradiction and is
    // refused, although this issuer could sign.
    std::vector<CertParamEntry> selfSigned = leaf;
    selfSigned.push_back(Param(HRLN_CERT_PARAM_CA, "selfsigned"));
    EXPECT_EQ(Create(selfSigned, &hOut, hCA), 0xE683011Au);
    // One handle goes through all three refusals and is still null, so a failed creation hands
    // nothing out.
    EXPECT_EQ(hOut, nullptr);
}

TEST_F(CertCreate, KeysAndParametersRefused)
{
    // One row is one creation. A null text leaves the parameter out of the list altogether.
    struct Case {
        const char* strKeyType;
        const char* strKeyLength;  // null: missing
        const char* strHash;       // null: missing
        const char* strValidity;   // null: the default
        HRESULT32 result;
    };
    // The key type is accepted in upper and lower case. A length that is a number but not
    // supported, such as 1536, gives the same code as a missing one, while a text that is no
    // number gives 0xE683011A. The validity takes a number with a unit, "2d", but not words such
    // as "3 years".
    const Case cases[] = {
        {"RSA", "512", "SHA256", nullptr, CERT_DONE},
        {"rsa", "1024", "SHA256", "2d", CERT_DONE},
        {"RSA", "1536", "SHA256", nullptr, 0xD481011A},
        {"RSA", "0", "SHA256", nullptr, 0xD481011A},
        {"RSA", "many", "SHA256", nullptr, 0xE683011A},
        {"RSA", nullptr, "SHA256", nullptr, 0xD481011A},
        {"CSR", "2048", "SHA256", nullptr, 0xE684011A},
        {"DSA", "2048", "SHA256", nullptr, 0xE684011A},
        {"DH", "1000", "SHA256", nullptr, 0xD481011A},
        {"EC", "600", "SHA256", nullptr, 0xE68D011A},  // no curve that long
        {"RSA", "512", nullptr, nullptr, 0xE622011A},
        {"RSA", "512", "NoSuchDigest", nullptr, 0xE622011A},
        {"RSA", "512", "SHA256", "0", 0xE628011A},
        {"RSA", "512", "SHA256", "3 years", 0xE628011A},
    };
    for (const Case& c : cases) {
        std::vector<CertParamEntry> params = {Param(HRLN_CERT_PARAM_COMMON_NAME, "keys"), Param(HRLN_CERT_PARAM_KEY_TYPE, c.strKeyType)};
        if (c.strKeyLength != nullptr) {
            params.push_back(Param(HRLN_CERT_PARAM_KEY_LENGTH, c.strKeyLength));
        }
        if (c.strHash != nullptr) {
            params.push_back(Param(HRLN_CERT_PARAM_HASH, c.strHash));
        }
        if (c.strValidity != nullptr) {
            params.push_back(Param(HRLN_CERT_PARAM_SELF_SIGNED_VALIDITY, c.strValidity));
        }
        CertHandle hCert = nullptr;
        // Missing texts are printed as "-", because streaming a null character pointer is not
        // allowed.
        EXPECT_EQ(Create(params, &hCert), c.result) << c.strKeyType << " " << (c.strKeyLength ? c.strKeyLength : "-") << " "
                                                    << (c.strHash ? c.strHash : "-") << " " << (c.strValidity ? c.strValidity : "-");
        // The handle starts as null in each round, so this checks both directions: success sets it
        // and a refusal leaves it alone.
        EXPECT_EQ(hCert != nullptr, c.result == CERT_DONE);
        m_core.Cert()->FreeCert(&hCert);
    }
    // The list ends at its count or at an entry with id 0; the first entry of an id counts.
    const std::vector<CertParamEntry> params = {Param(HRLN_CERT_PARAM_KEY_LENGTH, "512"), Param(HRLN_CERT_PARAM_KEY_LENGTH, "1536"),
                                                Param(HRLN_CERT_PARAM_HASH, "SHA256"), Param(HRLN_CERT_PARAM_COMMON_NAME, "first"), Param(0, ""),
                                                Param(HRLN_CERT_PARAM_KEY_TYPE, "CSR")};
    CertHandle hCert = nullptr;
    EXPECT_EQ(Create(params, &hCert), CERT_DONE);
    // The count passed is 6, but reading ends at the fifth entry with id 0. Had the second length,
    // 1536, or the key type CSR behind the end been used, the creation would have been refused as
    // in the table above.
    EXPECT_EQ(m_core.Field(hCert, HRLN_CERT_FIELD_PUBKEY, HRLN_CERT_PUBKEY_LENGTH), "512");
    m_core.Cert()->FreeCert(&hCert);
}

// A Diffie-Hellman key can agree on secrets but cannot sign, so such a certificate cannot be
// self-signed and needs an issuer that has a private key.
TEST_F(CertCreate, DHKeysAreSignedByACA)
{
    m_core.Core().SetTraceLevel(HRLN_LVL_WARNING);  // no progress characters
    CertHolder ca(m_core.Cert(), m_core.Load(m_files.Read("root.pem") + m_files.Read("root.key")));
    CertHandle hCert = nullptr;
    ASSERT_EQ(Create({Param(HRLN_CERT_PARAM_COMMON_NAME, "dh"), Param(HRLN_CERT_PARAM_KEY_TYPE, "DH"), Param(HRLN_CERT_PARAM_KEY_LENGTH, "1024"),
                      Param(HRLN_CERT_PARAM_HASH, "SHA256")},
                     &hCert, ca.get()),
              CERT_DONE)
        << m_core.Core().TraceText();
    CertHolder holder(m_core.Cert(), hCert);
    EXPECT_EQ(LineAfter(Text(hCert, "dhleaf"), "Public Key Algorithm: "), "dhKeyAgreement");
    EVP_PKEY* pKey = nullptr;
    EXPECT_EQ(m_core.Cert()->GetKeyHandle(hCert, HRLN_CERT_KEY_DH, &pKey), CERT_DONE);
}

TEST_F(CertCreate, ExtensionLists)
{
    const HRLN_CERT_IF* pCert = m_core.Cert();
    // Starts as null: the first call creates the list through this pointer and the later calls add
    // to it. The test owns the list and has to free it.
    CertExtensionList* pList = nullptr;
    // Kind 2 comes out as a DNS entry and kind 7 as an IP address, as the check of the names below
    // shows.
    const CertSubfieldValue aNames[] = {{2, MSTR_View("alt.example")}, {7, MSTR_View("10.1.2.3")}};
    ASSERT_EQ(pCert->CreateExtensionEx(&pList, 21, 2, aNames, 0), CERT_DONE);
    // The value is a set of bits: 0x5 is 0x1 for Digital Signature and 0x4 for Key Encipherment.
    // The last argument marks the extension critical, and the text below shows Key Usage as
    // critical.
    ASSERT_EQ(pCert->CreateExtension(&pList, 19, 0x5, 1), CERT_DONE);
    // Again a set of bits, here for the extended usage: 0x1 is the TLS server and 0x2 the TLS
    // client.
    ASSERT_EQ(pCert->CreateExtension(&pList, 25, 0x1 | 0x2, 0), CERT_DONE);
    const CertSubfieldValue aComment[] = {{HRLN_CERT_EXT_TEXT, MSTR_View("made by the drive")}};
    ASSERT_EQ(pCert->CreateExtensionEx(&pList, 15, 1, aComment, 0), CERT_DONE);
    // This form takes a line in OpenSSL configuration syntax instead of a plain value; the policy
    // is read back below as 1.2.3.4.
    const CertSubfieldValue aPolicy[] = {{HRLN_CERT_EXT_CONFIG_TEXT, MSTR_View("policies=1.2.3.4")}};
    ASSERT_EQ(pCert->CreateExtensionEx(&pList, 31, 1, aPolicy, 0), CERT_DONE);
    // No common name: the names alone say who this is, so they are critical.
    const std::vector<CertParamEntry> params = {Param(HRLN_CERT_PARAM_ORG, "Acme"), Param(HRLN_CERT_PARAM_KEY_TYPE, "EC"),
                                                Param(HRLN_CERT_PARAM_KEY_LENGTH, "256"), Param(HRLN_CERT_PARAM_HASH, "SHA256"),
                                                Param(HRLN_CERT_PARAM_DNS_NAMES, "default.example")};
    CertHandle hCert = nullptr;
    ASSERT_EQ(Create(params, &hCert, nullptr, pList), CERT_DONE) << m_core.Core().TraceText();
    CertHolder holder(pCert, hCert);
    // The entry was added with 0 and the creation changed it to 1. A list used for a second
    // certificate therefore carries the changed flag along.
    EXPECT_EQ(pList->aEntries[0].bCritical, 1u) << "set in the caller's entry";
    const std::string text = Text(hCert, "extensions");
    EXPECT_EQ(LineAfter(text, "X509v3 Subject Alternative Name: "), "critical");
    // X.509 allows an extension only once in a certificate, so the names from the parameter and
    // from the list have to be merged; those from the parameter come first.
    EXPECT_EQ(LineAfter(text, "DNS:"), "default.example, DNS:alt.example, IP Address:10.1.2.3") << "one extension with the default names";
    EXPECT_EQ(LineAfter(text, "X509v3 Key Usage: "), "critical");
    EXPECT_EQ(LineAfter(text, "Digital Signature"), ", Key Encipherment");
    EXPECT_EQ(LineAfter(text, "TLS Web Server Authentication"), ", TLS Web Client Authentication");
    EXPECT_EQ(m_core.Field(hCert, 15), "made by the drive");
    EXPECT_EQ(m_core.Field(hCert, HRLN_CERT_FIELD_CERTIFICATE_POLICIES, 1, 0), "1.2.3.4");

    // Sixteen entries at most.
    for (uint32_t i = pList->unExtCount; i < HRLN_CERT_MAX_EXTENSIONS; ++i) {
        ASSERT_EQ(pCert->CreateExtension(&pList, 19, 1, 0), CERT_DONE) << i;
    }
    EXPECT_EQ(pCert->CreateExtension(&pList, 19, 1, 0), 0xE684011Au);
    // One value is announced but the pointer is null. The list is full at this point, yet the code
    // is that of the bad argument and not that of the full list.
    EXPECT_EQ(pCert->CreateExtensionEx(&pList, 21, 1, nullptr, 0), 0xE683011Au);
    EXPECT_EQ(pCert->FreeExtensions(&pList), CERT_DONE);
    EXPECT_EQ(pList, nullptr);
    // Freeing sets the pointer to null, and a second call with that null pointer also reports
    // success, so cleaning up twice does no harm.
    EXPECT_EQ(pCert->FreeExtensions(&pList), CERT_DONE);
}

// Names end up in a comma-separated list of typed entries. A comma or control character inside a
// name could add or alter an entry, so the whole creation is refused rather than the name cleaned
// up.
TEST_F(CertCreate, NamesThatWouldChangeTheExtensionAreRefused)
{
    const HRLN_CERT_IF* pCert = m_core.Cert();
    const std::vector<CertParamEntry> base = {Param(HRLN_CERT_PARAM_COMMON_NAME, "names"), Param(HRLN_CERT_PARAM_KEY_TYPE, "EC"),
                                              Param(HRLN_CERT_PARAM_KEY_LENGTH, "256"), Param(HRLN_CERT_PARAM_HASH, "SHA256")};
    CertHandle hCert = nullptr;
    // The first text would bring in an address as an entry of its own. The second is split at the
    // space into a good and a bad name, and one bad name is enough for a refusal.
    for (const char* strNames : {"drive.local,IP:1.2.3.4", "ok.example bad\x01name"}) {
        std::vector<CertParamEntry> params = base;
        params.push_back(Param(HRLN_CERT_PARAM_DNS_NAMES, strNames));
        EXPECT_EQ(Create(params, &hCert), 0xE683011Au) << strNames;
        EXPECT_EQ(hCert, nullptr);
    }
    for (const char* strValue : {"x.example,DNS:y.example", "line\nbreak", ""}) {
        CertExtensionList* pList = nullptr;
        const CertSubfieldValue aNames[] = {{2, MSTR_View(strValue)}};
        // The list takes the value without complaint; it is checked only when a certificate is
        // created with it. The same holds for the unknown kind and the unsupported extension
        // below.
        ASSERT_EQ(pCert->CreateExtensionEx(&pList, 21, 1, aNames, 0), CERT_DONE);
        EXPECT_EQ(Create(base, &hCert, nullptr, pList), 0xE683011Au) << strValue;
        pCert->FreeExtensions(&pList);
    }
    CertExtensionList* pList = nullptr;
    const CertSubfieldValue aUnknown[] = {{5, MSTR_View("x")}};
    ASSERT_EQ(pCert->CreateExtensionEx(&pList, 21, 1, aUnknown, 0), CERT_DONE);
    EXPECT_EQ(Create(base, &hCert, nullptr, pList), 0xD481011Au) << "no general-name kind 5";
    // Leaves pList null again, so the next CreateExtension starts a new list without the refused
    // entry.
    pCert->FreeExtensions(&pList);
    ASSERT_EQ(pCert->CreateExtension(&pList, 29, 1, 0), CERT_DONE);
    EXPECT_EQ(Create(base, &hCert, nullptr, pList), 0xE684011Au) << "no options for a list of access descriptions";
    pCert->FreeExtensions(&pList);
}

// Serves as the callback's cookie: answer is set before the creation and returned on each call,
// and unCalls counts the calls.
struct ProgressCount {
    uint32_t unCalls = 0;
    HRESULT32 answer = 0;
};

HRESULT32 CountProgress(void* a_pvCookie)
{
    auto* pCount = static_cast<ProgressCount*>(a_pvCookie);
    ++pCount->unCalls;
    return pCount->answer;
}

TEST_F(CertCreate, ProgressCallbackMayAbort)
{
    const std::vector<CertParamEntry> params = {Param(HRLN_CERT_PARAM_COMMON_NAME, "progress"), Param(HRLN_CERT_PARAM_KEY_LENGTH, "2048"),
                                                Param(HRLN_CERT_PARAM_HASH, "SHA256")};
    // This answer has the form of an error and stops the key generation. The exact code of the
    // creation is left open below; only its being an error is checked.
    ProgressCount abort{0, 0xE68D011A};
    CertHandle hCert = nullptr;
    EXPECT_TRUE(HRLN_IS_ERROR(Create(params, &hCert, nullptr, nullptr, CountProgress, &abort)));
    EXPECT_EQ(hCert, nullptr);
    EXPECT_TRUE(m_core.Core().TraceContains("aborting KeyGen!"));
    EXPECT_TRUE(m_core.Core().TraceContains("RSA key could not be generated"));

    // Not zero either, but not an error, so the generation runs to its end: only an error answer
    // aborts.
    ProgressCount quiet{0, 0x6063011A};
    ASSERT_EQ(Create(params, &hCert, nullptr, nullptr, CountProgress, &quiet), CERT_DONE);
    // Both runs use the same parameters, so the number of calls shows whether the abort took
    // effect during the generation and not only after it.
    EXPECT_GT(quiet.unCalls, abort.unCalls) << "the aborted generation stopped early";
    m_core.Cert()->FreeCert(&hCert);
}

// Keeps what the last notification said, as copies, so the test can compare it after the callback
// has returned.
struct Notification {
    uint32_t unCalls = 0;
    std::string subject;
    std::string issuer;
    std::string serial;
    int nNotAfterYear = 0;
};

HRESULT32 Notified(void* a_pvCookie, const char* a_strSubject, const char* a_strIssuer, const HRLN_TIME* a_pNotAfter,
                   const char* a_strSerial)
{
    auto* pNote = static_cast<Notification*>(a_pvCookie);
    ++pNote->unCalls;
    pNote->subject = a_strSubject;
    // A self-signed certificate is announced with a null issuer, and a std::string must not be
    // built from a null pointer.
    pNote->issuer = a_strIssuer != nullptr ? a_strIssuer : "<none>";
    pNote->serial = a_strSerial;
    // nYear counts from 1600, so 435 stands for 2035.
    pNote->nNotAfterYear = a_pNotAfter->nYear + 1600;
    // An error value on purpose: the creations below still have to end with CERT_DONE.
    return 0xE68D011A;  // not used
}

TEST_F(CertCreate, EveryCreationIsAnnounced)
{
    Notification note;
    // Setting the callback answers 0 and not CERT_DONE.
    EXPECT_EQ(m_core.Cert()->SetCreateNotifyCallback(Notified, &note), 0u);
    const std::vector<CertParamEntry> ca = {Param(HRLN_CERT_PARAM_COMMON_NAME, "Notify CA"), Param(HRLN_CERT_PARAM_ORG, "Acme"),
                                            Param(HRLN_CERT_PARAM_KEY_TYPE, "EC"), Param(HRLN_CERT_PARAM_KEY_LENGTH, "256"),
                                            Param(HRLN_CERT_PARAM_HASH, "SHA256"), Param(HRLN_CERT_PARAM_SELF_SIGNED_VALIDITY, "10y")};
    CertHandle hCA = nullptr;
    ASSERT_EQ(Create(ca, &hCA), CERT_DONE);
    CertHolder caHolder(m_core.Cert(), hCA);
    EXPECT_EQ(note.unCalls, 1u);
    // The notification gives the name with its parts, the common name first; the trace line
    // checked further down shows the common name alone.
    EXPECT_EQ(note.subject, "CN=Notify CA,O=Acme");
    EXPECT_EQ(note.issuer, "<none>") << "self-signed";
    const std::string text = Text(hCA, "notify", "-serial");
    // The serial is passed as the same hex text that openssl prints, so the two can be compared
    // directly.
    EXPECT_EQ(note.serial, LineAfter(text, "serial="));
    std::time_t now = std::time(nullptr);
    std::tm when{};
    gmtime_r(&now, &when);
    EXPECT_EQ(note.nNotAfterYear, when.tm_year + 1900 + 10);

    CertHandle hLeaf = nullptr;
    ASSERT_EQ(Create({Param(HRLN_CERT_PARAM_COMMON_NAME, "notified"), Param(HRLN_CERT_PARAM_KEY_TYPE, "EC"),
                      Param(HRLN_CERT_PARAM_KEY_LENGTH, "256"), Param(HRLN_CERT_PARAM_HASH, "SHA256")},
                     &hLeaf, hCA),
              CERT_DONE);
    // Can be freed before the checks, because they use only the copies in note.
    m_core.Cert()->FreeCert(&hLeaf);
    EXPECT_EQ(note.unCalls, 2u);
    EXPECT_EQ(note.issuer, "CN=Notify CA,O=Acme");
    EXPECT_TRUE(m_core.Core().TraceContains("CreateCert: subject='notified' issuer='Notify CA' SN='"));

    // A null function switches the notification off; the cookie passed along with it no longer
    // matters.
    EXPECT_EQ(m_core.Cert()->SetCreateNotifyCallback(nullptr, &note), 0u);
    ASSERT_EQ(Create(ca, &hLeaf), CERT_DONE);
    m_core.Cert()->FreeCert(&hLeaf);
    // A third certificate was created, but the count stays at 2.
    EXPECT_EQ(note.unCalls, 2u) << "switched off";
}

}  // namespace
