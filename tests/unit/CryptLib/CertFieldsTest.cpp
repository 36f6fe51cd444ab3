// Certificate field and extension operations, read back from certificates the
// openssl command line makes with "req -x509 -addext", the option and error
// maps, verification contexts and certificate times after 2038.
#include <map>

#include "CryptTestSupport.h"
#include "host/inproc/SimInProcess.h"

namespace {

constexpr HRESULT32 CRYPT_OK = 0x00000040;
constexpr HRESULT32 CERT_OK = 0x0000011A;

// Policies with a CPS pointer and a user notice, referenced from -addext.
constexpr const char* kRequestConfig = R"([req]
distinguished_name = dn
[dn]
[polsect]
policyIdentifier = 1.2.3.4
CPS.1 = "http://cps.example/"
userNotice.1 = @notice
[notice]
explicitText = "Test notice text"
organization = "Acme"
noticeNumbers = 1, 2
)";

// One self-signed fixture per set of -addext arguments.
class CertFixtures {
public:
    CertFixtures()
    {
        WriteFile(m_dir / "req.cnf", kRequestConfig);
        m_full = Make("full", {"subjectAltName=DNS:drive.local,IP:192.168.0.1,email:a@b.example,URI:http://x.example/",
                               "basicConstraints=critical,CA:TRUE,pathlen:3",
                               "nameConstraints=permitted;DNS:.local,excluded;IP:10.0.0.0/255.0.0.0,excluded;IP:fd00::/ffff::",
                               "policyConstraints=requireExplicitPolicy:2,inhibitPolicyMapping:1",
                               "authorityInfoAccess=OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca.example/ca.crt",
                               "certificatePolicies=ia5org,@polsect,1.2.3.5", "policyMappings=1.2.3.4:1.2.3.6",
                               "authorityKeyIdentifier=keyid:always,issuer:always"});
        m_plain = Make("plain", {"basicConstraints=CA:TRUE", "nameConstraints=permitted;DNS:.example",
                                 "policyConstraints=inhibitPolicyMapping:0"});
    }
    ~CertFixtures()
    {
        X509_free(m_full);
        X509_free(m_plain);
    }
    X509* Full() const { return m_full; }
    X509* Plain() const { return m_plain; }

private:
    X509* Make(const std::string& a_name, const std::vector<std::string>& a_extensions)
    {
        std::string command = "openssl req -x509 -config " + m_dir / "req.cnf" +
                              " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + m_dir / (a_name + ".key") +
                              " -out " + m_dir / (a_name + ".pem") + " -subj /CN=" + a_name + " -days 1";
        for (const std::string& extension : a_extensions) {
            command += " -addext '" + extension + "'";
        }
        std::string output;
        EXPECT_EQ(RunCommand(command, &output), 0) << output;
        const std::string pem = ReadFile(m_dir / (a_name + ".pem"));
        BIO* pBio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509* pX509 = PEM_read_bio_X509(pBio, nullptr, nullptr, nullptr);
        BIO_free(pBio);
        EXPECT_NE(pX509, nullptr) << a_name;
        return pX509;
    }

    ScratchDir m_dir;
    X509* m_full = nullptr;
    X509* m_plain = nullptr;
};

class CryptLibCertFields : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pFixtures = new CertFixtures(); }
    static void TearDownTestSuite()
    {
        delete s_pFixtures;
        s_pFixtures = nullptr;
    }

    X509_EXTENSION* Extension(X509* a_pX509, uint32_t a_unFieldId)
    {
        const int nNid = Crypt()->Extension2NID(a_unFieldId);
        const int nIndex = Crypt()->X509_get_ext_by_NID(a_pX509, nNid, -1);
        return nIndex >= 0 ? Crypt()->X509_get_ext(a_pX509, nIndex) : nullptr;
    }

    // What GetExtValue gives for a field: the result and the value as text.
    std::string Value(X509* a_pX509, uint32_t a_unFieldId, uint32_t a_unSubField, HRESULT32* a_pResult)
    {
        X509_EXTENSION* pExtension = Extension(a_pX509, a_unFieldId);
        if (pExtension == nullptr) {
            return "(no extension)";
        }
        void* pDecoded = Crypt()->X509V3_EXT_d2i(pExtension);
        ExtFieldValue value{};
        *a_pResult = Crypt()->GetExtValue(pDecoded, a_unFieldId, a_unSubField, &value);
        const std::string text = Describe(value);
        Crypt()->FreeFieldValue(&value);
        Crypt()->FreeExtData(pExtension, pDecoded);
        return text;
    }

    std::string Describe(const ExtFieldValue& a_value)
    {
        std::string text;
        if ((a_value.unFlags & EXTVAL_INT_VALID) != 0) {
            text += "int " + std::to_string(a_value.nIntValue);
        }
        if (a_value.pstrValue != nullptr) {
            text += "text " + std::string(a_value.pstrValue);
        }
        if ((a_value.unFlags & EXTVAL_OWNS_LIST) != 0) {
            text += "list";
            for (int i = 0; i < Crypt()->OPENSSL_sk_num(HRLN_STACK_CONF_VALUE, a_value.pValues); ++i) {
                char* strEntry = nullptr;
                const auto* pEntry = static_cast<const CONF_VALUE*>(Crypt()->OPENSSL_sk_value(HRLN_STACK_CONF_VALUE, a_value.pValues, i));
                EXPECT_EQ(Crypt()->ConfVal2String(pEntry, &strEntry), CRYPT_OK);
                text += std::string(" ") + strEntry;
                m_crypt.Mcb()->pMem->Free(strEntry);
            }
        } else if (a_value.pValues != nullptr) {
            text += "borrowed list of " + std::to_string(OPENSSL_sk_num(a_value.pValues));
        }
        if (a_value.pItem != nullptr) {
            text += "item";
        }
        return text.empty() ? "nothing" : text;
    }

    const HRLN_PORTCRYPTLIB_IF* Crypt() const { return m_crypt.Crypt(); }

    CryptCore m_crypt;
    static CertFixtures* s_pFixtures;
};
CertFixtures* CryptLibCertFields::s_pFixtures = nullptr;

TEST_F(CryptLibCertFields, SingleValuedExtensions)
{
    X509* pFull = s_pFixtures->Full();
    X509* pPlain = s_pFixtures->Plain();
    ASSERT_NE(pFull, nullptr);
    ASSERT_NE(pPlain, nullptr);
    struct Case {
        X509* pX509;
        uint32_t unField;
        uint32_t unSub;
        HRESULT32 result;
        const char* strValue;
    };
    const Case cases[] = {
        {pFull, 21, HRLN_CERT_SUBFIELD_ALL_NAMES, CRYPT_OK,
         "list DNS:drive.local IP Address:192.168.0.1 email:a@b.example URI:http://x.example/"},
        {pFull, 21, GEN_DNS, CRYPT_OK, "text drive.local"},
        {pFull, 21, GEN_IPADD, CRYPT_OK, "text 192.168.0.1"},
        {pFull, 21, GEN_URI, CRYPT_OK, "text http://x.example/"},
        {pFull, 21, GEN_DIRNAME, CRYPT_OK, "nothing"},          // no name of that kind
        {pFull, 23, 1, CRYPT_OK, "int 1"},                      // a certificate authority
        {pFull, 23, 2, CRYPT_OK, "int 3"},                      // path length
        {pPlain, 23, 2, CRYPT_OK, "nothing"},                   // no path length: the number is not valid
        {pFull, 23, 3, 0xE6840040, "nothing"},
        {pFull, 24, 1, CRYPT_OK, "list DNS:.local"},
        {pFull, 24, 2, CRYPT_OK, "list IP Address:10.0.0.0/255.0.0.0 IP Address:FD00:0:0:0:0:0:0:0/FFFF:0:0:0:0:0:0:0"},
        {pPlain, 24, 2, 0xD4810040, "nothing"},                 // no excluded subtrees
        {pFull, 27, 1, CRYPT_OK, "int 2"},
        {pFull, 27, 2, CRYPT_OK, "int 1"},
        {pPlain, 27, 1, CRYPT_OK, "nothing"},
        {pPlain, 27, 2, CRYPT_OK, "int 0"},
        {pFull, 17, 1, CRYPT_OK, "item"},                       // key identifier
        {pFull, 17, 2, CRYPT_OK, "borrowed list of 1"},         // issuer names
        {pFull, 17, 3, CRYPT_OK, "item"},                       // issuer serial
        {pFull, 18, 1, CRYPT_OK, "nothing"},                    // fields without a single value
    };
    for (const Case& c : cases) {
        HRESULT32 result = 0;
        EXPECT_EQ(Value(c.pX509, c.unField, c.unSub, &result), c.strValue) << c.unField << "/" << c.unSub;
        EXPECT_EQ(result, c.result) << c.unField << "/" << c.unSub;
    }
    ExtFieldValue value{};
    EXPECT_EQ(Crypt()->GetExtValue(nullptr, 21, 2, &value), 0xE6830040u);
}

TEST_F(CryptLibCertFields, ListElements)
{
    X509* pFull = s_pFixtures->Full();
    ASSERT_NE(pFull, nullptr);
    struct Case {
        uint32_t unField;
        uint32_t unSub;
        uint32_t unIndex;
        HRESULT32 result;
        const char* strText;  // the item as numeric object id or text, or pstrValue
    };
    const Case cases[] = {
        {29, 1, 0, CERT_OK, "1.3.6.1.5.5.7.48.1"},    // OCSP
        {29, 2, 0, CERT_OK, "URI:http://ocsp.example/"},
        {29, 1, 1, CERT_OK, "1.3.6.1.5.5.7.48.2"},    // CA issuers
        {29, 2, 1, CERT_OK, "URI:http://ca.example/ca.crt"},
        {29, 2, 2, 0xD481011A, ""},                   // no third element
        {20, 1, 0, CERT_OK, "1.2.3.4"},
        {20, 2, 0, CERT_OK, "1.2.3.6"},
        {31, 1, 0, CERT_OK, "1.2.3.4"},
        {31, 1, 1, CERT_OK, "1.2.3.5"},
        {31, 2, 1, 0xD481011A, ""},                   // the second policy has no qualifiers
        {31, 3, 0, 0xE684011A, ""},
        {23, 1, 0, CERT_OK, ""},                      // no list: nothing filled
    };
    for (const Case& c : cases) {
        X509_EXTENSION* pExtension = Extension(pFull, c.unField);
        ASSERT_NE(pExtension, nullptr) << c.unField;
        ExtFieldValue value{};
        EXPECT_EQ(Crypt()->GetExtArrayFieldValue(pExtension, c.unField, c.unSub, c.unIndex, &value), c.result)
            << c.unField << "/" << c.unSub << "/" << c.unIndex;
        std::string text;
        if (value.pstrValue != nullptr) {
            text = value.pstrValue;
        } else if (value.pItem != nullptr) {
            char strObject[64] = {};
            Crypt()->OBJ_obj2txt(strObject, sizeof(strObject), static_cast<ASN1_OBJECT*>(value.pItem), 1);
            text = strObject;
        }
        EXPECT_EQ(text, c.strText) << c.unField << "/" << c.unSub << "/" << c.unIndex;
        EXPECT_EQ(value.pExtData != nullptr, c.result == CERT_OK && c.unField != 23);
        Crypt()->FreeFieldValue(&value);
        Crypt()->FreeExtData(pExtension, value.pExtData);
    }
}

// Records the qualifiers of a policy as the callback sees them.
std::vector<std::string>* g_pQualifiers = nullptr;
void RecordQualifier(uint32_t a_unKind, ExtFieldValue* a_pValue)
{
    std::string entry = std::to_string(a_unKind);
    HRLN_ASN1_STRING_INFO info{};
    switch (a_unKind) {
    case 2:
        HRLN_CRYPTLIB_ASN1_STRING_get(static_cast<ASN1_STRING*>(a_pValue->pItem), &info);
        entry += " " + std::string(reinterpret_cast<const char*>(info.pbyData), static_cast<size_t>(info.nLength)) + " " +
                 std::to_string(a_pValue->nIntValue);
        break;
    case 3:
    case 4:
        HRLN_CRYPTLIB_ASN1_STRING_get(static_cast<ASN1_STRING*>(a_pValue->pItem), &info);
        entry += " " + std::string(reinterpret_cast<const char*>(info.pbyData), static_cast<size_t>(info.nLength));
        break;
    default:
        break;
    }
    g_pQualifiers->push_back(entry);
}

TEST_F(CryptLibCertFields, PolicyQualifiersGoToTheCallback)
{
    X509_EXTENSION* pExtension = Extension(s_pFixtures->Full(), HRLN_CERT_FIELD_CERTIFICATE_POLICIES);
    ASSERT_NE(pExtension, nullptr);
    std::vector<std::string> qualifiers;
    g_pQualifiers = &qualifiers;
    ExtFieldValue value{};
    value.pfExtValueCB = RecordQualifier;
    EXPECT_EQ(Crypt()->GetExtArrayFieldValue(pExtension, 31, 2, 0, &value), CERT_OK);
    EXPECT_EQ(qualifiers, (std::vector<std::string>{"4 http://cps.example/", "1", "2 Acme 2", "3 Test notice text"}));
    Crypt()->FreeFieldValue(&value);
    Crypt()->FreeExtData(pExtension, value.pExtData);

    // Without a callback: nothing to report, logged.
    ExtFieldValue bare{};
    EXPECT_EQ(Crypt()->GetExtArrayFieldValue(pExtension, 31, 2, 0, &bare), CERT_OK);
    EXPECT_TRUE(m_crypt.Core().TraceContains(" Null Parameter: a_pValue->pfExtValueCB"));
    Crypt()->FreeFieldValue(&bare);
    Crypt()->FreeExtData(pExtension, bare.pExtData);
    g_pQualifiers = nullptr;
}

TEST_F(CryptLibCertFields, MapsAndIds)
{
    const CertMapEntry* pErrors = Crypt()->GetFieldOptionNames(0);
    EXPECT_STREQ(pErrors[0].strName, "X509");
    EXPECT_EQ(pErrors[0].unNumber, 116u);
    EXPECT_EQ(pErrors[0].unValue, 0xE880u);
    EXPECT_STREQ(Crypt()->GetFieldOptionNames(19)[0].strName, "digitalSignature");
    EXPECT_EQ(Crypt()->GetFieldOptionNames(19)[8].unValue, 256u);
    EXPECT_STREQ(Crypt()->GetFieldOptionNames(22)[2].strName, "DNS");
    EXPECT_EQ(Crypt()->GetFieldOptionNames(25)[8].unNumber, 180u);
    EXPECT_EQ(Crypt()->GetFieldOptionNames(23), pErrors);

    // The error map in the terms LogOpenSSLError reports.
    const auto status = [&](const char* a_strPrefix, uint32_t a_unReason) -> uint32_t {
        for (const CertMapEntry* p = pErrors; p->strName != nullptr; ++p) {
            if (std::string(p->strName) == a_strPrefix && p->unNumber == a_unReason) {
                return p->unValue;
            }
        }
        return 0;
    };
    struct Row {
        const char* strPrefix;
        uint32_t unReason;
        uint32_t unStatus;
    };
    const Row rows[] = {
        {"X509", 116, 0xE880}, {"X509", 115, 0xE881}, {"X509", 0, 0xE683},   {"RSA", 104, 0xD452},
        {"RSA", 117, 0xE867},  {"RSA", 110, 0xE683},  {"RSA", 0, 0xD452},     {"ASN1", 0, 0xD3C4},
        {"", ERR_R_NESTED_ASN1_ERROR & 0xFFF, 0xE687}, {"", ERR_R_MALLOC_FAILURE & 0xFFF, 0xE687},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(status(row.strPrefix, row.unReason), row.unStatus) << row.strPrefix << " " << row.unReason;
    }

    EXPECT_EQ(Crypt()->NID2ExtensionId(NID_name_constraints), 24u);
    EXPECT_EQ(Crypt()->Extension2NID(24), NID_name_constraints);
    EXPECT_EQ(Crypt()->Extension2NID(26), NID_undef);
    EXPECT_TRUE(m_crypt.Core().TraceContains("Unknown extension id: 26"));
    EXPECT_EQ(Crypt()->NID2ExtensionId(NID_commonName), 0u);
    EXPECT_EQ(Crypt()->NameEntry2NID(1), NID_commonName);
    EXPECT_EQ(Crypt()->NameEntry2NID(16), NID_domainComponent);
    EXPECT_EQ(Crypt()->NameEntry2NID(17), NID_undef);

    char strName[] = "DNS";
    char strHost[] = "drive.local";
    const struct {
        char* strName;
        char* strValue;
        const char* strText;
    } entries[] = {{strName, strHost, "DNS:drive.local"}, {nullptr, strHost, "drive.local"}, {strName, nullptr, "DNS:"}};
    for (const auto& e : entries) {
        CONF_VALUE conf{nullptr, e.strName, e.strValue};
        char* strText = nullptr;
        ASSERT_EQ(Crypt()->ConfVal2String(&conf, &strText), CRYPT_OK);
        EXPECT_STREQ(strText, e.strText);
        m_crypt.Mcb()->pMem->Free(strText);
    }
}

TEST_F(CryptLibCertFields, VerificationContext)
{
    X509* pFull = s_pFixtures->Full();
    STACK_OF(X509)* pTrusted = sk_X509_new_null();
    sk_X509_push(pTrusted, pFull);
    X509_STORE_CTX* pCtx = Crypt()->X509_STORE_CTX_new();
    ASSERT_EQ(Crypt()->X509_STORE_CTX_prepare_verify(pCtx, pFull, 0, pTrusted, nullptr), CRYPT_OK);
    EXPECT_EQ(Crypt()->X509_verify_cert(pCtx), 1) << Crypt()->X509_verify_cert_error_string(Crypt()->X509_STORE_CTX_get_error(pCtx));
    STACK_OF(X509_CRL)* pCRLs = sk_X509_CRL_new_null();
    EXPECT_EQ(Crypt()->X509_STORE_CTX_prepare_verify(pCtx, pFull, 0, pTrusted, pCRLs), 0xE6840040u);
    sk_X509_CRL_free(pCRLs);
    Crypt()->X509_STORE_CTX_free(pCtx);
    Crypt()->Stack_typed_free(HRLN_STACK_X509, reinterpret_cast<OPENSSL_STACK*>(pTrusted));
}

TEST(CryptLibCertTime, TimesBeyond2038)
{
    SimInProcess sim;
    CryptCore crypt;
    // 2040-01-01 12:00:00, past the 32-bit seconds and the 67-year difference.
    sim.clock().setDateTime(HostDateTime{25567, 12 * 3600 * 1000});
    ASN1_TIME* pTime = crypt.Crypt()->X509_time_adj_ex(nullptr, 1, 30);
    ASSERT_NE(pTime, nullptr);
    struct tm when {};
    ASSERT_EQ(ASN1_TIME_to_tm(pTime, &when), 1);
    EXPECT_EQ(when.tm_year + 1900, 2040);
    EXPECT_EQ(when.tm_mon, 0);
    EXPECT_EQ(when.tm_mday, 2);
    EXPECT_EQ(when.tm_hour, 12);
    EXPECT_EQ(when.tm_sec, 30);
    crypt.Crypt()->ASN1_STRING_free(pTime);
}

}  // namespace
