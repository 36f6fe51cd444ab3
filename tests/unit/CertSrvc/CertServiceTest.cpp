// The "Cert" service itself: its table and start, handle references, key
// kinds, the mapping of library errors, the name tables, the validity
// threshold from the configuration and the refusal after clean-up.
#include <openssl/err.h>

#include "CertTestSupport.h"
#include "CoreFixture.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"

namespace {

// The low half, 011A, comes back in the failure codes this service returns below, for example
// 0xE683011A, so a comparison with CERT_DONE has to look at the whole value and not just at the
// low bits.
constexpr HRESULT32 CERT_DONE = 0x0000011A;

// A loaded handle starts with a count of 1 and two PreserveCert calls raise it to 3, so three
// releases are due. FreeCert tells them apart by its result: 0x6063011A while references remain,
// CERT_DONE for the release that ends the handle.
TEST(CertService, HandleReferences)
{
    CertCore core;
    const HRLN_CERT_IF* pCert = core.Cert();
    CertHandle hCert = core.Load(CertFiles::Get().Read("root.pem"));
    ASSERT_NE(hCert, nullptr);
    EXPECT_EQ(hCert->unRefCount, 1u);
    EXPECT_EQ(pCert->PreserveCert(hCert), CERT_DONE);
    EXPECT_EQ(pCert->PreserveCert(hCert), CERT_DONE);
    // Two releases only clear the caller's copy; the third frees.
    for (int i = 0; i < 2; ++i) {
        // FreeCert nulls the variable it is given. Releasing through a copy keeps hCert usable for
        // the next round and for the last release.
        CertHandle hCopy = hCert;
        EXPECT_EQ(pCert->FreeCert(&hCopy), 0x6063011Au);
        EXPECT_EQ(hCopy, nullptr);
    }
    EXPECT_EQ(pCert->FreeCert(&hCert), CERT_DONE);
    EXPECT_EQ(hCert, nullptr);
    // hCert is null by now, so this passes a valid pointer to an empty handle, which counts as
    // success. A null pointer in its place, as in the next call, is an error.
    EXPECT_EQ(pCert->FreeCert(&hCert), CERT_DONE) << "an empty handle";
    EXPECT_EQ(pCert->FreeCert(nullptr), 0xE683011Au);
    EXPECT_EQ(pCert->PreserveCert(nullptr), 0xE683011Au);
    EXPECT_EQ(pCert->IsCertValid(nullptr), 0u);
}

TEST(CertService, ObjectsOfAHandleByKind)
{
    CertCore core;
    const HRLN_CERT_IF* pCert = core.Cert();
    const CertFiles& files = CertFiles::Get();
    // The certificate and its key are joined into one PEM text, so a single handle holds both
    // objects. The holder releases it at the end of the test.
    CertHolder rsa(pCert, core.Load(files.Read("leaf.pem") + files.Read("leaf.key")));
    EVP_PKEY* pKey = nullptr;
    EXPECT_EQ(pCert->GetKeyHandle(rsa.get(), HRLN_CERT_KEY_ANY, &pKey), CERT_DONE);
    EXPECT_NE(pKey, nullptr);
    EXPECT_EQ(pCert->GetKeyHandle(rsa.get(), HRLN_CERT_KEY_RSA, &pKey), CERT_DONE);
    // pKey still points to the key from the successful RSA request when the loop starts, so the
    // null check in the first round shows that a refused kind clears the output.
    for (uint32_t unKind : {uint32_t{HRLN_CERT_KEY_DSA}, uint32_t{HRLN_CERT_KEY_DH}, 0u, 9u}) {
        EXPECT_EQ(pCert->GetKeyHandle(rsa.get(), unKind, &pKey), 0xD481011Au) << unKind;
        EXPECT_EQ(pKey, nullptr);
    }
    X509* pX509 = nullptr;
    EXPECT_EQ(pCert->GetX509Handle(rsa.get(), &pX509), CERT_DONE);
    EXPECT_NE(pX509, nullptr);

    // An EC key is no RSA key; a key alone has no certificate.
    const std::string ecKey = files.OpenSsl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256");
    CertHolder ec(pCert, core.Load(ecKey, HRLN_CERT_KIND_PRIVKEY_PEM));
    EXPECT_EQ(pCert->GetKeyHandle(ec.get(), HRLN_CERT_KEY_RSA, &pKey), 0xD481011Au);
    EXPECT_EQ(pCert->GetX509Handle(ec.get(), &pX509), 0xD481011Au);
    EXPECT_EQ(pX509, nullptr);
    // The pointer starts as a non-null dummy that is never dereferenced. Finding null afterwards
    // proves that the failing call wrote to it.
    void* pCRL = reinterpret_cast<void*>(1);
    EXPECT_EQ(pCert->GetCRLHandle(ec.get(), &pCRL), 0xE684011Au);
    EXPECT_EQ(pCRL, nullptr);
}

// Each row raises one error, or none, on an emptied OpenSSL queue and compares the mapped status.
// A library and reason pair with its own row wins, then the row of the library, and what matches
// neither ends as 0xE68D011A.
TEST(CertService, LibraryErrorsMapToStatuses)
{
    CertCore core;
    struct Case {
        int nLib;
        int nReason;   // 0: nothing raised
        HRESULT32 result;
    };
    const Case cases[] = {
        {ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH, 0xE880011A},
        {ERR_LIB_X509, X509_R_KEY_TYPE_MISMATCH, 0xE881011A},
        {ERR_LIB_X509, X509_R_UNKNOWN_KEY_TYPE, 0xE867011A},
        {ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE, 0xE683011A},  // no row of its own: the X509 row
        {ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE, 0xE683011A},
        {ERR_LIB_RSA, RSA_R_BAD_SIGNATURE, 0xD452011A},
        {ERR_LIB_RSA, RSA_R_KEY_SIZE_TOO_SMALL, 0xD452011A},              // the RSA row
        {ERR_LIB_ASN1, ASN1_R_TOO_LONG, 0xD3C4011A},
        // Reasons common to every part of the library, whichever part raised them.
        {ERR_LIB_EVP, ERR_R_MALLOC_FAILURE, 0xE687011A},
        {ERR_LIB_PEM, ERR_R_NESTED_ASN1_ERROR, 0xE687011A},
        {ERR_LIB_PEM, PEM_R_NO_START_LINE, 0xE68D011A},                   // no row at all
        {ERR_LIB_X509, 0, 0xE68D011A},                                     // an empty queue
    };
    for (const Case& c : cases) {
        // Errors left in the queue by earlier calls would otherwise be mapped in place of the one
        // raised here.
        ERR_clear_error();
        if (c.nReason != 0) {
            ERR_raise(c.nLib, c.nReason);
        }
        EXPECT_EQ(HRLN_CERT_MapOpenSSLError("test", HRLN_LVL_WARNING), c.result) << c.nLib << "/" << c.nReason;
        EXPECT_EQ(ERR_peek_error(), 0u) << "the queue is emptied";
    }
    // 116 is the number of X509_R_KEY_VALUES_MISMATCH, the reason raised by the first row, and
    // "test" is the caller name handed to the mapping.
    EXPECT_TRUE(core.Core().TraceContains("test : ErrorFromOpenSSL: 116 :"));
}

TEST(CertService, NameTables)
{
    CertCore core;
    const HRLN_CERT_IF* pCert = core.Cert();
    uint32_t unId = 0;
    // Names are matched without regard to case, as "keylength" shows. A name that is known but no
    // longer usable (CNisIP) gives 0xE683011A, while an unknown one gives 0xD481011A.
    EXPECT_EQ(pCert->GetParamIdForName("keylength", &unId), CERT_DONE);
    EXPECT_EQ(unId, HRLN_CERT_PARAM_KEY_LENGTH);
    EXPECT_EQ(pCert->GetParamIdForName("DNSNames", &unId), CERT_DONE);
    EXPECT_EQ(unId, HRLN_CERT_PARAM_DNS_NAMES);
    EXPECT_EQ(pCert->GetParamIdForName("CNisIP", &unId), 0xE683011Au);
    EXPECT_EQ(pCert->GetParamIdForName("KeyLengths", &unId), 0xD481011Au);
    const char* strName = nullptr;
    uint32_t unType = 0;
    EXPECT_EQ(pCert->GetParamInfoForId(HRLN_CERT_PARAM_AS_CA, &strName, &unType), CERT_DONE);
    EXPECT_STREQ(strName, "AsCA");
    EXPECT_EQ(unType, 8u);
    // strName holds "AsCA" from the call before, so the null seen next was written by this call,
    // which still succeeds for the retired id.
    EXPECT_EQ(pCert->GetParamInfoForId(HRLN_CERT_PARAM_CN_IS_IP, &strName, &unType), CERT_DONE);
    EXPECT_EQ(strName, nullptr) << "no longer usable: no name";
    EXPECT_EQ(pCert->GetParamInfoForId(99, &strName, &unType), 0xE683011Au);

    struct Option {
        uint32_t unField;
        const char* strName;
        uint32_t unValue;
    };
    const Option options[] = {{19, "keyEncipherment", 4}, {19, "DECIPHERONLY", 256}, {25, "serverAuth", 1},
                              {25, "OCSPSigning", 256},   {21, "DNS", 2},            {22, "IP", 7}};
    for (const Option& o : options) {
        // Resetting the value in each round keeps a lookup that writes nothing from passing with
        // the previous result.
        uint32_t unValue = 0;
        EXPECT_EQ(pCert->GetExtFieldOptionValue(o.unField, o.strName, &unValue), CERT_DONE) << o.strName;
        EXPECT_EQ(unValue, o.unValue) << o.strName;
    }
    uint32_t unValue = 0;
    EXPECT_EQ(pCert->GetExtFieldOptionValue(19, "nothing", &unValue), 0xD481011Au);
    EXPECT_EQ(pCert->GetExtFieldOptionValue(23, "CA", &unValue), 0xE684011Au);
    EXPECT_EQ(pCert->GetExtFieldOptionName(19, 4, &strName), CERT_DONE);
    EXPECT_STREQ(strName, "keyEncipherment");
    EXPECT_EQ(pCert->GetExtFieldOptionName(21, 9, &strName), CERT_DONE);
    EXPECT_STREQ(strName, "otherName");
    // The reverse lookup needs a value that has a name itself: 4 gives keyEncipherment, but 3 is
    // not found.
    EXPECT_EQ(pCert->GetExtFieldOptionName(19, 3, &strName), 0xD481011Au);
}

TEST(CertService, CreationIsRefusedAfterTheCleanUp)
{
    CertCore core;
    // The CertCore still holds its reference to the service, hence the status that is not
    // CERT_DONE. The call nevertheless switches creation off, which the rest of the test relies
    // on.
    EXPECT_EQ(HRLN_CERT_Cleanup(1, 0), 0x6046011Au) << "still held";
    const CertParamEntry params[] = {Param(HRLN_CERT_PARAM_COMMON_NAME, "x")};
    CertHandle hCert = reinterpret_cast<CertHandle>(1);
    EXPECT_EQ(core.Cert()->CreateCert(nullptr, 1, params, nullptr, nullptr, nullptr, &hCert), 0xE68B011Au);
    // The dummy value must survive, because CreateCert refuses before it touches its output. It is
    // no real handle and must not be freed.
    EXPECT_EQ(hCert, reinterpret_cast<CertHandle>(1)) << "refused before anything";
    // Handles made before can still be read and freed.
    CertHandle hRoot = core.Load(CertFiles::Get().Read("root.pem"));
    // hRoot was loaded after the clean-up call, so the refusal covers CreateCert but not loading,
    // reading or freeing.
    EXPECT_EQ(core.Field(hRoot, HRLN_CERT_FIELD_VERSION), "V3");
    EXPECT_EQ(core.Cert()->FreeCert(&hRoot), CERT_DONE);
}

TEST(CertService, StartsWithTheCoreAndReadsItsThreshold)
{
    const std::string servers = "<SERVERS><LISTEN Address=\"127.0.0.1\" Port=\"18080\" Family=\"HTTP\" Id=\"primary-http\"/></SERVERS>";
    StartedCore core({{"WebCfg.xml", WebCfg(servers, "<CONFIGURATION_DATA><CERTService><ValidityThreshold Value=\"30d\"/>"
                                                     "</CERTService></CONFIGURATION_DATA>")}});
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    const HRLN_CERT_IF* pCert = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Mcb(), "Cert", &pCert)));
    EXPECT_EQ(pCert->unSize, sizeof(HRLN_CERT_IF));
    // SetValidityThreshold returns the value it replaces, which makes the configured one visible:
    // "30d" is 30 * 86400 = 2592000 seconds. The next call gets back the 86400 set here.
    EXPECT_EQ(pCert->SetValidityThreshold(86400), 2592000);
    EXPECT_EQ(pCert->SetValidityThreshold(0), 86400);
    EXPECT_TRUE(core.TraceContains("using OpenSSL 3.")) << core.TraceText();
    // The reference from HRLN_LookUp is given back while the core still exists.
    HRLN_Free(core.Mcb(), "Cert", &pCert);
}

}  // namespace
