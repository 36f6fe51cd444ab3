// Field access: every field of certificates made by the openssl command line,
// compared with what "openssl x509 -text -serial -fingerprint -sha1" shows;
// the field description by index; certificate times.
#include <algorithm>
#include <cctype>

#include "CertTestSupport.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"

namespace {

constexpr HRESULT32 CERT_DONE = 0x0000011A;
constexpr uint32_t NATIVE = HRLN_CERT_FORM_NATIVE;
constexpr uint32_t LIST = HRLN_CERT_FORM_LIST;

// Hexadecimal digits only, upper case: our layout and openssl's compared.
std::string HexDigits(const std::string& a_text)
{
    std::string digits;
    for (char ch : a_text) {
        if (std::isxdigit(static_cast<unsigned char>(ch)) != 0) {
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
    }
    return digits;
}

// "Dec 14 01:08:18 2027 GMT" of openssl as the y-m-d h:m:s of our time values.
std::string OpenSslDate(const std::string& a_text)
{
    static const std::string s_months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char strMonth[4] = {};
    int nDay = 0;
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
    int nYear = 0;
    std::sscanf(a_text.c_str(), "%3s %d %d:%d:%d %d", strMonth, &nDay, &nHour, &nMinute, &nSecond, &nYear);
    char strTime[64];
    std::snprintf(strTime, sizeof(strTime), "time:%04d-%02d-%02d %02d:%02d:%02d", nYear, static_cast<int>(s_months.find(strMonth) / 3 + 1),
                  nDay, nHour, nMinute, nSecond);
    return strTime;
}

class CertFields : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_hLeaf = m_core.Load(m_files.Read("leaf.pem"));
        m_hRoot = m_core.Load(m_files.Read("root.pem"));
        ASSERT_NE(m_hLeaf, nullptr);
        ASSERT_NE(m_hRoot, nullptr);
    }
    void TearDown() override
    {
        m_core.Cert()->FreeCert(&m_hLeaf);
        m_core.Cert()->FreeCert(&m_hRoot);
    }

    std::string Field(CertHandle a_hCert, uint32_t a_unFieldId, uint32_t a_unSub = 0, uint32_t a_unIndex = 0)
    {
        return m_core.Field(a_hCert, a_unFieldId, a_unSub, a_unIndex);
    }
    HRESULT32 FieldResult(CertHandle a_hCert, uint32_t a_unFieldId, uint32_t a_unSub = 0)
    {
        HRESULT32 result = 0;
        m_core.Field(a_hCert, a_unFieldId, a_unSub, 0, &result);
        return result;
    }

    const CertFiles& m_files = CertFiles::Get();
    CertCore m_core;
    CertHandle m_hLeaf = nullptr;
    CertHandle m_hRoot = nullptr;
};

TEST_F(CertFields, PartsOfTheCertificateAsOpensslShowsThem)
{
    const std::string text = m_files.OpenSsl("x509 -in leaf.pem -noout -text -serial -fingerprint -sha1");
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_VERSION), "V3");
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_VERSION | NATIVE), "3");
    // 20 bytes: 19 blanks, and a line feed after the 16th byte unless in list form.
    const std::string serial = Field(m_hLeaf, HRLN_CERT_FIELD_SERIAL);
    EXPECT_EQ(serial, "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n 11 12 13 14");
    EXPECT_EQ(std::count(serial.begin(), serial.end(), ' '), 19);
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_SERIAL | LIST), "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14");
    EXPECT_EQ(HexDigits(serial), LineAfter(text, "serial="));
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_SERIAL | NATIVE), "bytes:0102030405060708090a0b0c0d0e0f1011121314");
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_SIGNATURE_ALGORITHM), LineAfter(text, "Signature Algorithm: "));
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_ISSUER, HRLN_CERT_NAME_DIRNAME), "O=Acme\nCN=Test Intermediate");
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_SUBJECT, HRLN_CERT_NAME_COMMON_NAME), "leaf.example");
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_SUBJECT, 6), "DE");
    EXPECT_EQ(FieldResult(m_hLeaf, HRLN_CERT_FIELD_SUBJECT, HRLN_CERT_NAME_EMAIL), 0xD481011Au);
    EXPECT_EQ(FieldResult(m_hLeaf, HRLN_CERT_FIELD_SUBJECT, 18), 0xE684011Au);
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_VALIDITY | NATIVE, HRLN_CERT_VALIDITY_NOT_BEFORE),
              OpenSslDate(LineAfter(text, "Not Before: ")));
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_VALIDITY | NATIVE, HRLN_CERT_VALIDITY_NOT_AFTER), OpenSslDate(LineAfter(text, "Not After : ")));
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_VALIDITY, HRLN_CERT_VALIDITY_NOT_AFTER).size(), 29u) << "the HTTP date form";
    EXPECT_EQ(FieldResult(m_hLeaf, HRLN_CERT_FIELD_VALIDITY, 3), 0xE683011Au);
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_PUBKEY, HRLN_CERT_PUBKEY_ALGORITHM), LineAfter(text, "Public Key Algorithm: "));
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_PUBKEY | NATIVE, HRLN_CERT_PUBKEY_ALGORITHM), "2a 86 48 86 f7 0d 01 01 01");
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_PUBKEY, HRLN_CERT_PUBKEY_LENGTH), "2048");
    m_files.OpenSsl("x509 -in leaf.pem -noout -pubkey -out leafpub.pem");
    m_files.OpenSsl("pkey -pubin -in leafpub.pem -outform DER -out leafpub.der");
    const std::string spki = m_files.Read("leafpub.der");
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_PUBKEY | NATIVE, HRLN_CERT_PUBKEY_KEY),
              "bytes:" + ToHex(reinterpret_cast<const uint8_t*>(spki.data()), spki.size()));
    EXPECT_EQ(HexDigits(Field(m_hLeaf, HRLN_CERT_FIELD_SIGNATURE)).size(), 512u);
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_THUMBPRINT_ALGORITHM), "SHA1");
    EXPECT_EQ(HexDigits(Field(m_hLeaf, HRLN_CERT_FIELD_THUMBPRINT)), HexDigits(LineAfter(text, "sha1 Fingerprint=")));
    // Digested once, then kept with the handle.
    const MSTR* pmstrThumbPrint = m_hLeaf->pmstrThumbPrint;
    ASSERT_NE(pmstrThumbPrint, nullptr);
    Field(m_hLeaf, HRLN_CERT_FIELD_THUMBPRINT | NATIVE);
    EXPECT_EQ(m_hLeaf->pmstrThumbPrint, pmstrThumbPrint);
    EXPECT_EQ(FieldResult(m_hLeaf, 0), 0xE683011Au);
    EXPECT_EQ(FieldResult(m_hLeaf, 34), 0xE683011Au);
}

TEST_F(CertFields, Extensions)
{
    const std::string text = m_files.OpenSsl("x509 -in leaf.pem -noout -text");
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_KEY_USAGE), "digitalSignature, keyEncipherment");
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_KEY_USAGE | NATIVE), "5");
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_KEY_USAGE | LIST), "digitalSignature|keyEncipherment");
    // The names as the library writes them, which is what "x509 -text" joins with ", ".
    std::string names = Field(m_hLeaf, HRLN_CERT_FIELD_SUBJECT_ALT_NAME);
    EXPECT_EQ(names, "DNS:drive.local|IP Address:192.168.0.1");
    names.replace(names.find('|'), 1, ", ");
    EXPECT_EQ(names, "DNS:" + LineAfter(text, "DNS:"));
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_SUBJECT_ALT_NAME, 2), "drive.local");  // DNS names only
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_SUBJECT_ALT_NAME, 7), "192.168.0.1");
    EXPECT_EQ(FieldResult(m_hLeaf, HRLN_CERT_FIELD_SUBJECT_ALT_NAME, 6), 0xD481011Au) << "no URI";
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_EXT_KEY_USAGE), "serverAuth, clientAuth");
    EXPECT_EQ(Field(m_hLeaf, HRLN_CERT_FIELD_EXT_KEY_USAGE | NATIVE), "3");
    EXPECT_EQ(FieldResult(m_hLeaf, HRLN_CERT_FIELD_BASIC_CONSTRAINTS, 1), 0xD481011Au);
    EXPECT_EQ(FieldResult(m_hLeaf, HRLN_CERT_FIELD_NONE), 0xE684011Au);
    uint32_t unCritical = 7;
    EXPECT_EQ(m_core.Cert()->GetCriticalById(m_hLeaf, HRLN_CERT_FIELD_KEY_USAGE, &unCritical), CERT_DONE);
    EXPECT_EQ(unCritical, 0u);
    EXPECT_EQ(m_core.Cert()->GetCriticalById(m_hLeaf, HRLN_CERT_FIELD_BASIC_CONSTRAINTS, &unCritical), 0xD481011Au);
    EXPECT_EQ(m_core.Cert()->GetCriticalById(m_hLeaf, HRLN_CERT_FIELD_NONE, &unCritical), 0xE684011Au);

    // The root: a critical CA, key identifiers of its own.
    EXPECT_EQ(Field(m_hRoot, HRLN_CERT_FIELD_BASIC_CONSTRAINTS, 1), "TRUE");
    EXPECT_EQ(Field(m_hRoot, HRLN_CERT_FIELD_BASIC_CONSTRAINTS | NATIVE, 1), "bool:1");
    EXPECT_EQ(FieldResult(m_hRoot, HRLN_CERT_FIELD_BASIC_CONSTRAINTS, 2), 0xD481011Au) << "no path length";
    EXPECT_EQ(m_core.Cert()->GetCriticalById(m_hRoot, HRLN_CERT_FIELD_BASIC_CONSTRAINTS, &unCritical), CERT_DONE);
    EXPECT_EQ(unCritical, 1u);
    const std::string rootText = m_files.OpenSsl("x509 -in root.pem -noout -text");
    const std::string keyId = Field(m_hRoot, HRLN_CERT_FIELD_SUBJECT_KEY_ID);
    const size_t unMarker = rootText.find("Subject Key Identifier");
    ASSERT_NE(unMarker, std::string::npos);
    const size_t unNextLine = rootText.find('\n', unMarker) + 1;
    EXPECT_EQ(HexDigits(keyId), HexDigits(rootText.substr(unNextLine, rootText.find('\n', unNextLine) - unNextLine)));
    EXPECT_EQ(Field(m_hRoot, HRLN_CERT_FIELD_AUTH_KEY_ID, 1), keyId);
    EXPECT_EQ(FieldResult(m_hRoot, HRLN_CERT_FIELD_AUTH_KEY_ID, 2), 0xD481011Au) << "no issuer names";
}

TEST_F(CertFields, NamesWithDomainComponents)
{
    const std::string text = m_files.OpenSsl("x509 -in root.pem -noout -text");
    EXPECT_EQ(LineAfter(text, "Subject: "), "DC = example, DC = com, O = Acme, CN = Test Root");
    EXPECT_EQ(Field(m_hRoot, HRLN_CERT_FIELD_SUBJECT, HRLN_CERT_NAME_DOMAIN_COMPONENT), "example|com");
    EXPECT_EQ(Field(m_hRoot, HRLN_CERT_FIELD_SUBJECT, HRLN_CERT_NAME_DIRNAME), "DC=example\nDC=com\nO=Acme\nCN=Test Root");
    EXPECT_EQ(Field(m_hRoot, HRLN_CERT_FIELD_SUBJECT | LIST, HRLN_CERT_NAME_DIRNAME), "/DC=example/DC=com/O=Acme/CN=Test Root");
    EXPECT_EQ(FieldResult(m_hLeaf, HRLN_CERT_FIELD_SUBJECT, HRLN_CERT_NAME_DOMAIN_COMPONENT), 0xD481011Au);

    MSTR mstrCommonName;
    MSTR mstrEmail;
    EXPECT_EQ(m_core.Cert()->GetCertNames(m_hRoot, &mstrCommonName, &mstrEmail, nullptr, nullptr), CERT_DONE);
    EXPECT_EQ(std::string(mstrCommonName.strContent, mstrCommonName.unLength), "Test Root");
    EXPECT_EQ(mstrEmail.unLength, 0u);
    EXPECT_EQ(m_core.Cert()->GetCertNames(m_hRoot, nullptr, nullptr, nullptr, nullptr), 0xE683011Au);

    char strBuffer[5];
    EXPECT_EQ(HRLN_CERTSTORE_GetFieldValueById(m_hLeaf, HRLN_CERT_FIELD_SUBJECT, 1, 0, sizeof(strBuffer), strBuffer), 0x00000114u);
    EXPECT_STREQ(strBuffer, "leaf") << "cut to the buffer";
    EXPECT_EQ(HRLN_CERTSTORE_GetFieldValueById(m_hLeaf, HRLN_CERT_FIELD_VERSION | NATIVE, 0, 0, sizeof(strBuffer), strBuffer),
              0xE6840114u);
    EXPECT_EQ(HRLN_CERTSTORE_GetFieldValueById(m_hLeaf, HRLN_CERT_FIELD_VERSION, 0, 0, 0, strBuffer), 0xE6830114u);
}

TEST_F(CertFields, DescriptionByIndex)
{
    const HRLN_CERT_IF* pCert = m_core.Cert();
    uint32_t unCount = 0;
    const char* strName = nullptr;
    EXPECT_EQ(pCert->GetFieldName(m_hRoot, 0, &strName), 0xE683011Au) << "before GetFieldCount";
    uint32_t unId = 0;
    EXPECT_EQ(pCert->GetFieldId(m_hRoot, 0, &unId), 0xE684011Au);
    // Three extensions: 8 fields, the extensions in certificate order, 2 computed values.
    ASSERT_EQ(pCert->GetFieldCount(m_hRoot, &unCount), CERT_DONE);
    EXPECT_EQ(unCount, 13u);
    const char* const aNames[] = {"Version",  "Serial", "SignatureAlgorithm", "Issuer", "Validity", "Subject", "Pubkey", "Signature",
                                  "subjectKeyIdentifier", "authorityKeyIdentifier", "basicConstraints", "ThumbPrintAlgorithm",
                                  "ThumbPrint"};
    const uint32_t aIds[] = {1, 2, 3, 4, 5, 6, 7, 8, 18, 17, 23, 32, 33};
    for (uint32_t i = 0; i < unCount; ++i) {
        EXPECT_EQ(pCert->GetFieldName(m_hRoot, i, &strName), CERT_DONE);
        EXPECT_STREQ(strName, aNames[i]) << i;
        EXPECT_EQ(pCert->GetFieldId(m_hRoot, i, &unId), CERT_DONE);
        EXPECT_EQ(unId, aIds[i]) << i;
    }
    uint32_t unCritical = 0;
    EXPECT_EQ(pCert->IsCritical(m_hRoot, 10, &unCritical), CERT_DONE);
    EXPECT_EQ(unCritical, 1u);
    EXPECT_EQ(pCert->IsCritical(m_hRoot, 13, &unCritical), 0xE683011Au);
    EXPECT_EQ(pCert->GetSubFieldCount(m_hRoot, 3, &unCount), CERT_DONE);
    EXPECT_EQ(unCount, 17u);
    EXPECT_EQ(pCert->GetSubFieldName(m_hRoot, 3, 0, &strName), CERT_DONE);
    EXPECT_STREQ(strName, "DirName");
    EXPECT_EQ(pCert->GetSubFieldName(m_hRoot, 3, 1, &strName), CERT_DONE);
    EXPECT_STREQ(strName, "CN");
    EXPECT_EQ(pCert->GetSubFieldId(m_hRoot, 3, 16, &unId), CERT_DONE);
    EXPECT_EQ(unId, 16u);
    EXPECT_EQ(pCert->GetSubFieldName(m_hRoot, 3, 17, &strName), 0xE683011Au);
    EXPECT_EQ(pCert->GetSubFieldName(m_hRoot, 0, 0, &strName), 0xE683011Au) << "Version has no sub-fields";
    EXPECT_EQ(pCert->GetSubFieldNameById(HRLN_CERT_FIELD_VALIDITY, 2, &strName), CERT_DONE);
    EXPECT_STREQ(strName, "NotAfter");
    EXPECT_EQ(pCert->GetSubFieldNameById(HRLN_CERT_FIELD_SUBJECT, 16, &strName), CERT_DONE);
    EXPECT_STREQ(strName, "DC");
    EXPECT_EQ(pCert->GetSubFieldNameById(HRLN_CERT_FIELD_VERSION, 1, &strName), 0xE684011Au);

    // Values by index take the row's id and the sub-field at the position.
    HRLN_OMU_VALUE value{};
    EXPECT_EQ(pCert->GetFieldValue(m_hRoot, 10, 0, 0, &value), CERT_DONE);
    EXPECT_EQ(m_core.ValueText(value), "TRUE");
    m_core.OMU()->CleanupValue(&value);
    EXPECT_EQ(pCert->GetFieldValue(m_hRoot, 3 | LIST, 0, 0, &value), CERT_DONE);
    EXPECT_EQ(m_core.ValueText(value), "/DC=example/DC=com/O=Acme/CN=Test Root");
    m_core.OMU()->CleanupValue(&value);
    EXPECT_EQ(pCert->GetFieldValue(m_hRoot, 12, 0, 0, &value), CERT_DONE);
    EXPECT_EQ(HexDigits(m_core.ValueText(value)).size(), 40u);
    m_core.OMU()->CleanupValue(&value);
    EXPECT_EQ(pCert->GetFieldValue(m_hRoot, 0, 1, 0, &value), 0xE683011Au);
    EXPECT_EQ(pCert->GetFieldValue(m_hRoot, 13, 0, 0, &value), 0xE683011Au);
}

TEST_F(CertFields, ExtensionsWithoutFieldIdAndLists)
{
    WriteFile(m_files.Path("policies.cnf"), "[req]\ndistinguished_name = dn\n[dn]\n[polsect]\npolicyIdentifier = 1.2.3.4\n"
                                            "CPS.1 = \"http://cps.example/\"\nuserNotice.1 = @notice\n[notice]\n"
                                            "explicitText = \"Test notice text\"\norganization = \"Acme\"\nnoticeNumbers = 1, 2\n");
    m_files.OpenSsl("req -x509 -config policies.cnf -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout lists.key "
                    "-out lists.pem -subj /CN=lists -days 1 -addext 'certificatePolicies=ia5org,@polsect,1.2.3.5' "
                    "-addext 'authorityInfoAccess=OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca.example/ca.crt' "
                    "-addext '1.2.3.99=ASN1:UTF8String:hello'");
    CertHolder lists(m_core.Cert(), m_core.Load(m_files.Read("lists.pem")));
    CertHandle hCert = lists.get();
    uint32_t unCount = 0;
    EXPECT_EQ(m_core.Cert()->GetFieldArrayCountById(hCert, HRLN_CERT_FIELD_AUTHORITY_INFO_ACCESS, &unCount), CERT_DONE);
    EXPECT_EQ(unCount, 2u);
    EXPECT_EQ(m_core.Cert()->GetFieldArrayCountById(hCert, HRLN_CERT_FIELD_KEY_USAGE, &unCount), 0xD481011Au);
    EXPECT_EQ(Field(hCert, HRLN_CERT_FIELD_AUTHORITY_INFO_ACCESS, 1, 0), "OCSP");
    EXPECT_EQ(Field(hCert, HRLN_CERT_FIELD_AUTHORITY_INFO_ACCESS, 2, 1), "URI:http://ca.example/ca.crt");
    EXPECT_EQ(Field(hCert, HRLN_CERT_FIELD_CERTIFICATE_POLICIES, 1, 0), "1.2.3.4");
    EXPECT_EQ(Field(hCert, HRLN_CERT_FIELD_CERTIFICATE_POLICIES, 2, 0),
              "CPS: http://cps.example/\nUser Notice:\n= Organization: Acme\nNumbers: 1, 2\n= Explicit Text: Test notice text\n");
    EXPECT_EQ(FieldResult(hCert, HRLN_CERT_FIELD_CERTIFICATE_POLICIES, 2), CERT_DONE);
    HRESULT32 result = 0;
    m_core.Field(hCert, HRLN_CERT_FIELD_CERTIFICATE_POLICIES, 2, 1, &result);
    EXPECT_EQ(result, 0xD481011Au) << "a policy without qualifiers";

    // The unknown extension: no field id, its content bytes as they stand.
    ASSERT_EQ(m_core.Cert()->GetFieldCount(hCert, &unCount), CERT_DONE);
    uint32_t unIndex = 8;
    const char* strName = nullptr;
    for (; unIndex < unCount; ++unIndex) {
        uint32_t unId = 99;
        EXPECT_EQ(m_core.Cert()->GetFieldId(hCert, unIndex, &unId), CERT_DONE);
        if (unId == 0) {
            break;
        }
    }
    ASSERT_LT(unIndex, unCount);
    EXPECT_EQ(m_core.Cert()->GetFieldName(hCert, unIndex, &strName), CERT_DONE);
    EXPECT_STREQ(strName, "UNKNOWN");
    HRLN_OMU_VALUE value{};
    EXPECT_EQ(m_core.Cert()->GetFieldValue(hCert, unIndex, 0, 0, &value), CERT_DONE);
    EXPECT_EQ(m_core.ValueText(value), "0c 05 68 65 6c 6c 6f");
    m_core.OMU()->CleanupValue(&value);
    uint32_t unValues = 9;
    EXPECT_EQ(m_core.Cert()->GetFieldArrayCount(hCert, unIndex, &unValues), CERT_DONE);
    EXPECT_EQ(unValues, 0u);
}

TEST(CertFieldTimes, UtcAndGeneralizedTimes)
{
    CertCore core;
    struct Case {
        int nType;
        const char* strText;
        const char* strTime;  // y-m-d h:m:s in UTC, or "" when refused
    };
    const Case cases[] = {
        {V_ASN1_UTCTIME, "491231235959Z", "2049-12-31 23:59:59"},
        {V_ASN1_UTCTIME, "500101000000Z", "1950-01-01 00:00:00"},
        {V_ASN1_UTCTIME, "0001011230Z", "2000-01-01 12:30:00"},            // without seconds
        {V_ASN1_UTCTIME, "200101123000+0130", "2020-01-01 11:00:00"},      // minutes of the offset too
        {V_ASN1_UTCTIME, "200101003000-0045", "2020-01-01 01:15:00"},
        {V_ASN1_GENERALIZEDTIME, "20491231235959.123Z", "2049-12-31 23:59:59"},
        {V_ASN1_GENERALIZEDTIME, "21060207062816Z", "2106-02-07 06:28:16"},
        {V_ASN1_UTCTIME, "491331235959Z", ""},                             // month 13
        {V_ASN1_UTCTIME, "4912312359", ""},                                // no zone
        {V_ASN1_UTCTIME, "491231235959Zx", ""},
        {V_ASN1_OCTET_STRING, "491231235959Z", ""},
    };
    for (const Case& c : cases) {
        ASN1_STRING* pTime = ASN1_STRING_type_new(c.nType);
        ASN1_STRING_set(pTime, c.strText, -1);
        HRLN_TIME tTime{};
        const HRESULT32 result = HRLN_CERT_ASN1Time2SysTime(pTime, &tTime);
        ASN1_STRING_free(pTime);
        if (c.strTime[0] == '\0') {
            EXPECT_EQ(result, 0xE684011Au) << c.strText;
            continue;
        }
        ASSERT_EQ(result, CERT_DONE) << c.strText;
        char strTime[64];
        std::snprintf(strTime, sizeof(strTime), "%04d-%02d-%02d %02d:%02d:%02d", tTime.nYear + 1600, tTime.nMonth + 1, tTime.nDay + 1,
                      tTime.nHour, tTime.nMinute, tTime.nSecond);
        EXPECT_STREQ(strTime, c.strTime) << c.strText;
    }
}

}  // namespace
