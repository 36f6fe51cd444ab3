// Verification of keys, issuers and chains (untrusted and expired), and RSA
// with the key of a handle, checked by "openssl pkeyutl" and "openssl dgst".
#include "CertTestSupport.h"
#include "harlune/Core/HarluneCore/Stream.h"

namespace {

// Two success codes are in use: creation and the RSA calls answer with 011A in the low half, while
// VerifyCertKey, VerifyCert and ImportCert answer with 0114. Their failures carry the same low
// half, as in 0xE6830114.
constexpr HRESULT32 CERT_DONE = 0x0000011A;
constexpr HRESULT32 IO_DONE = 0x00000114;

// Each test gets a fresh core, while the certificate files are made once and shared by the whole
// program. Files a test writes into that folder therefore stay there for later tests.
class CertVerify : public ::testing::Test {
protected:
    // Takes file names separated by single blanks and loads their joined contents as one PEM text,
    // so "leaf.pem leaf.key" gives one handle with certificate and key. The caller owns the
    // handle.
    CertHandle Load(const std::string& a_names)
    {
        std::string data;
        for (size_t unPos = 0; unPos < a_names.size();) {
            // The minimum turns "no further blank" (npos) into the end of the text. For "leaf.pem
            // leaf.key" the first name ends at 8 and the second starts at 9; then unEnd is 17,
            // unPos becomes 18 and the loop stops.
            const size_t unEnd = std::min(a_names.find(' ', unPos), a_names.size());
            data += m_files.Read(a_names.substr(unPos, unEnd - unPos));
            unPos = unEnd + 1;
        }
        return m_core.Load(data);
    }

    const CertFiles& m_files = CertFiles::Get();
    CertCore m_core;
};

TEST_F(CertVerify, KeysAndIssuers)
{
    const HRLN_CERT_IF* pCert = m_core.Cert();
    CertHolder leaf(pCert, Load("leaf.pem leaf.key"));
    CertHolder inter(pCert, Load("inter.pem"));
    CertHolder root(pCert, Load("root.pem"));
    EXPECT_EQ(pCert->VerifyCertKey(leaf.get()), IO_DONE);
    // The root was loaded without its key. That gives the same code as a null handle, not a
    // mismatch.
    EXPECT_EQ(pCert->VerifyCertKey(root.get()), 0xE6830114u) << "no key";
    EXPECT_EQ(pCert->VerifyCertKey(nullptr), 0xE6830114u);
    // Keys handed over as objects are not checked on import: the check finds them.
    CertHolder rootKey(pCert, m_core.Load(m_files.Read("root.key"), HRLN_CERT_KIND_PRIVKEY_PEM));
    CertHolder ecKey(pCert, m_core.Load(m_files.OpenSsl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256"),
                                        HRLN_CERT_KIND_PRIVKEY_PEM));
    // Each import gets its own copy of the leaf, since ImportCert puts the key into the handle it
    // is given. The holder named leaf keeps its matching key.
    CertHolder otherKey(pCert, Load("leaf.pem"));
    CertHandle hOut = nullptr;
    ASSERT_EQ(pCert->ImportCert(otherKey.get(), rootKey.get()->pEVPKey, nullptr, HRLN_CERT_KIND_KEY_OBJECT, nullptr, &hOut), IO_DONE);
    // Both sides are RSA here but the values differ, which gives 0xE880. The EC key further down
    // differs in type already and gives 0xE881.
    EXPECT_EQ(pCert->VerifyCertKey(otherKey.get()), 0xE8800114u);
    CertHolder otherType(pCert, Load("leaf.pem"));
    ASSERT_EQ(pCert->ImportCert(otherType.get(), ecKey.get()->pEVPKey, nullptr, HRLN_CERT_KIND_KEY_OBJECT, nullptr, &hOut), IO_DONE);
    EXPECT_EQ(pCert->VerifyCertKey(otherType.get()), 0xE8810114u);

    // The certificate comes first and the possible issuer second. Only the direct issuer counts:
    // the root did not sign the leaf itself, so that pair gives 0, while the self-signed root is
    // its own issuer.
    EXPECT_EQ(pCert->IsIssuer(leaf.get(), inter.get()), 1u);
    EXPECT_EQ(pCert->IsIssuer(leaf.get(), root.get()), 0u);
    EXPECT_EQ(pCert->IsIssuer(inter.get(), root.get()), 1u);
    EXPECT_EQ(pCert->IsIssuer(root.get(), root.get()), 1u);
    EXPECT_EQ(pCert->IsIssuer(leaf.get(), rootKey.get()), 0u) << "no certificate";
    EXPECT_EQ(pCert->IsIssuer(nullptr, root.get()), 0u);
}

TEST_F(CertVerify, Chains)
{
    const HRLN_CERT_IF* pCert = m_core.Cert();
    CertHolder leaf(pCert, Load("leaf.pem"));
    CertHolder inter(pCert, Load("inter.pem"));
    CertHolder root(pCert, Load("root.pem"));
    const CertHandle aTrusted[] = {inter.get(), root.get()};
    const char* strError = nullptr;
    // Starting at 9, a value no check here expects, shows that a reason of 0 was really written by
    // the call.
    uint32_t unReason = 9;
    // The result says that the check was carried out, not that the chain is good. The verdict is
    // in unReason, with 0 for a good chain, so a caller that tests just the result would accept a
    // failed chain.
    EXPECT_EQ(pCert->VerifyCert(leaf.get(), 0, aTrusted, 2, 0, HRLN_CERT_VERIFY_CHAIN, &strError, &unReason), IO_DONE);
    EXPECT_EQ(unReason, 0u);
    EXPECT_STREQ(strError, "");
    // Without the intermediate no trusted issuer is found.
    EXPECT_EQ(pCert->VerifyCert(leaf.get(), 0, aTrusted + 1, 1, 0, HRLN_CERT_VERIFY_CHAIN, &strError, &unReason), IO_DONE);
    // aTrusted + 1 with a count of 1 leaves just the root, so the link from the leaf to the root
    // is missing. The call still returns IO_DONE and reports this through the reason and OpenSSL's
    // own text.
    EXPECT_EQ(unReason, 4u);
    EXPECT_STREQ(strError, X509_verify_cert_error_string(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY));
    // A count of exactly 1 also shows that the successful check before it left no such line.
    EXPECT_EQ(m_core.Core().TraceCount("VerifyChain: 'unable to get local issuer certificate' FailedCert:C=DE,O=Acme,CN=leaf.example"), 1u)
        << m_core.Core().TraceText();
    // The reason is still 4 from the failed chain, so reading 0 afterwards shows that this mode
    // sets it as well.
    EXPECT_EQ(pCert->VerifyCert(leaf.get(), 0, aTrusted, 2, 0, HRLN_CERT_VERIFY_NONE, &strError, &unReason), IO_DONE);
    EXPECT_EQ(unReason, 0u);
    for (uint32_t unBehavior : {0u, 1u, 8u, 3u}) {
        EXPECT_EQ(pCert->VerifyCert(leaf.get(), 0, aTrusted, 2, 0, unBehavior, &strError, &unReason), 0xE6830114u) << unBehavior;
    }
    // An empty trusted list is refused as a bad argument and is not reported as a chain without an
    // issuer. The pointer for the reason is mandatory too, because the verdict would have nowhere
    // to go.
    EXPECT_EQ(pCert->VerifyCert(leaf.get(), 0, nullptr, 0, 0, HRLN_CERT_VERIFY_CHAIN, &strError, &unReason), 0xE6830114u);
    EXPECT_EQ(pCert->VerifyCert(leaf.get(), 0, aTrusted, 2, 0, HRLN_CERT_VERIFY_CHAIN, &strError, nullptr), 0xE6830114u);
}

// The CA is made at the present time and the leaf with the clock set back, so the leaf alone is
// out of date. The order matters: a CA made after the clock change would have expired as well, and
// the reason could not be pinned on the leaf.
TEST_F(CertVerify, AnExpiredCertificate)
{
    const HRLN_CERT_IF* pCert = m_core.Cert();
    const std::vector<CertParamEntry> ca = {Param(HRLN_CERT_PARAM_COMMON_NAME, "Expiry CA"), Param(HRLN_CERT_PARAM_KEY_TYPE, "EC"),
                                            Param(HRLN_CERT_PARAM_KEY_LENGTH, "256"), Param(HRLN_CERT_PARAM_HASH, "SHA256")};
    CertHandle hCA = nullptr;
    // No issuer handle is passed, so this certificate stands on its own. The leaf is created with
    // hCA as its issuer.
    ASSERT_EQ(pCert->CreateCert(nullptr, static_cast<uint32_t>(ca.size()), ca.data(), nullptr, nullptr, nullptr, &hCA), CERT_DONE);
    CertHolder caHolder(pCert, hCA);
    // Made three years ago on the controller's clock, valid for one.
    const HostDateTime now = m_core.Sim().clock().dateTime();
    // Going back 3 * 365 = 1095 days with a validity of one year puts the leaf's end about two
    // years before the present. The time of day is kept.
    m_core.Sim().clock().setDateTime(HostDateTime{now.unDays - 3 * 365, now.unMs});
    const std::vector<CertParamEntry> leaf = {Param(HRLN_CERT_PARAM_COMMON_NAME, "expired"), Param(HRLN_CERT_PARAM_KEY_TYPE, "EC"),
                                              Param(HRLN_CERT_PARAM_KEY_LENGTH, "256"), Param(HRLN_CERT_PARAM_HASH, "SHA256")};
    CertHandle hLeaf = nullptr;
    ASSERT_EQ(pCert->CreateCert(hCA, static_cast<uint32_t>(leaf.size()), leaf.data(), nullptr, nullptr, nullptr, &hLeaf), CERT_DONE);
    // The clock has to be put back before VerifyCert, or the leaf would still be inside its period
    // on the controller's clock.
    m_core.Sim().clock().setDateTime(now);
    CertHolder leafHolder(pCert, hLeaf);
    const char* strError = nullptr;
    uint32_t unReason = 9;
    // hCA is a single handle, so its address serves as a trusted list of length 1.
    EXPECT_EQ(pCert->VerifyCert(hLeaf, 0, &hCA, 1, 0, HRLN_CERT_VERIFY_CHAIN, &strError, &unReason), IO_DONE);
    EXPECT_EQ(unReason, 3u);
    EXPECT_STREQ(strError, "certificate has expired");
    EXPECT_EQ(pCert->IsCertValid(hLeaf), 1u) << "the handle test ignores the dates";
}

// m_hKey holds the leaf certificate together with its private key, so one handle serves both
// directions. TearDown frees it while m_core, and with it the service, still exists.
class CertRsa : public ::testing::Test {
protected:
    void SetUp() override { m_hKey = m_core.Load(m_files.Read("leaf.pem") + m_files.Read("leaf.key")); }
    void TearDown() override { m_core.Cert()->FreeCert(&m_hKey); }

    // A string of the String service of that length.
    MSTR* Buffer(uint32_t a_unLength)
    {
        MSTR* pmstr = nullptr;
        EXPECT_EQ(m_core.Mcb()->pString->CreatePresetString(a_unLength, &pmstr, nullptr), 0x00000003u);
        return pmstr;
    }
    // a_unCipher is the room offered for the result, which lets a test offer too little. The
    // output is copied into a_pCipher before the service string is freed.
    HRESULT32 Encrypt(const std::string& a_plain, int32_t a_nPadding, uint32_t a_unCipher, std::string* a_pCipher = nullptr)
    {
        MSTR* pmstrCipher = Buffer(a_unCipher);
        const MSTR mstrPlain = View(a_plain);
        const HRESULT32 result = m_core.Cert()->RSA_Encrypt(m_hKey, 1, &mstrPlain, a_nPadding, pmstrCipher);
        if (a_pCipher != nullptr) {
            *a_pCipher = std::string(pmstrCipher->strContent, pmstrCipher->unLength);
        }
        m_core.Mcb()->pString->Free(&pmstrCipher);
        return result;
    }
    // Returns whatever reached the output stream, even when the call failed, so callers have to
    // look at a_pResult to tell a complete result from a partial one.
    std::string Stream(bool a_bEncrypt, int32_t a_nPadding, const std::string& a_in, HRESULT32* a_pResult)
    {
        const HRLN_STREAM_IF* pStream = m_core.Mcb()->pStream;
        STRM in{};
        STRM out{};
        pStream->InitStream(&in);
        pStream->InitStream(&out);
        pStream->Write(&in, a_in.data(), static_cast<uint32_t>(a_in.size()));
        pStream->RESET(&in);  // read from the start
        *a_pResult = a_bEncrypt ? m_core.Cert()->RSA_EncryptStream(m_hKey, 1, a_nPadding, &in, &out)
                                : m_core.Cert()->RSA_DecryptStream(m_hKey, 0, a_nPadding, &in, &out);
        // A stream nobody wrote to may have no buffer, and a std::string must not be built from a
        // null pointer. The bytes are copied before FreeStream releases them.
        const std::string bytes(out.strStream != nullptr ? out.strStream : "", out.unStreamSize);
        pStream->FreeStream(&in);
        pStream->FreeStream(&out);
        return bytes;
    }

    const CertFiles& m_files = CertFiles::Get();
    CertCore m_core;
    CertHandle m_hKey = nullptr;
};

TEST_F(CertRsa, BufferSizesAndPaddings)
{
    uint32_t unSize = 0;
    EXPECT_EQ(m_core.Cert()->RSA_GetSize(m_hKey, &unSize), CERT_DONE);
    // The leaf's key has 2048 bits, and 2048 / 8 = 256 bytes is also the size of each encrypted
    // block.
    EXPECT_EQ(unSize, 256u);
    std::string cipher;
    // PKCS#1 v1.5 padding takes at least 11 bytes, so 256 - 11 = 245 is the longest text that fits
    // and 246 is refused.
    EXPECT_EQ(Encrypt(std::string(245, 'p'), HRLN_RSA_PKCS1_PADDING, 256, &cipher), CERT_DONE);
    EXPECT_EQ(cipher.size(), 256u);
    EXPECT_EQ(Encrypt(std::string(246, 'p'), HRLN_RSA_PKCS1_PADDING, 256), 0xE683011Au);
    EXPECT_EQ(Encrypt(std::string(10, 'p'), HRLN_RSA_PKCS1_PADDING, 255), 0xE687011Au) << "cipher buffer too small";
    // OAEP with SHA-1 takes 2 * 20 + 2 = 42 bytes, which leaves 256 - 42 = 214.
    EXPECT_EQ(Encrypt(std::string(214, 'p'), HRLN_RSA_PKCS1_OAEP_PADDING, 256), CERT_DONE);
    EXPECT_EQ(Encrypt(std::string(215, 'p'), HRLN_RSA_PKCS1_OAEP_PADDING, 256), 0xE683011Au);
    EXPECT_EQ(Encrypt(std::string(10, 'p'), 4, 256), 0xE683011Au) << "no padding id 4";
    EXPECT_EQ(Encrypt(std::string(10, 'p'), -1, 256), 0xE683011Au);

    // OAEP there and back with the buffer operations.
    EXPECT_EQ(Encrypt("the plain text", HRLN_RSA_PKCS1_OAEP_PADDING, 256, &cipher), CERT_DONE);
    // The buffer is as large as the key, but the comparison below expects 14 bytes, so RSA_Decrypt
    // has to set unLength to the real length of the text.
    MSTR* pmstrPlain = Buffer(256);
    const MSTR mstrCipher = View(cipher);
    EXPECT_EQ(m_core.Cert()->RSA_Decrypt(m_hKey, 0, &mstrCipher, HRLN_RSA_PKCS1_OAEP_PADDING, pmstrPlain), CERT_DONE);
    EXPECT_EQ(std::string(pmstrPlain->strContent, pmstrPlain->unLength), "the plain text");
    EXPECT_TRUE(HRLN_IS_ERROR(m_core.Cert()->RSA_Decrypt(m_hKey, 0, &mstrCipher, HRLN_RSA_PKCS1_PADDING, pmstrPlain)));
    m_core.Mcb()->pString->Free(&pmstrPlain);
}

TEST_F(CertRsa, StreamsInBlocks)
{
    std::string plain(500, '\0');
    for (size_t i = 0; i < plain.size(); ++i) {
        // 7 is odd, so i * 7 runs through all 256 byte values before it repeats. The first byte is
        // zero, so code that treated the data as text would stop at once.
        plain[i] = static_cast<char>(i * 7);
    }
    HRESULT32 result = 0;
    // 245 + 245 + 10 bytes: three blocks of the key's size.
    const std::string cipher = Stream(true, HRLN_RSA_PKCS1_PADDING, plain, &result);
    ASSERT_EQ(result, CERT_DONE);
    ASSERT_EQ(cipher.size(), 768u);
    std::string decrypted;
    // pkeyutl decrypts one RSA block per run, so the stream is cut every 256 bytes. This checks
    // the block format independently of the service's own decryption.
    for (size_t i = 0; i < 3; ++i) {
        WriteFile(m_files.Path("block.bin"), cipher.substr(i * 256, 256));
        m_files.OpenSsl("pkeyutl -decrypt -inkey leaf.key -in block.bin -out block.out");
        decrypted += m_files.Read("block.out");
    }
    EXPECT_EQ(decrypted, plain);
    EXPECT_EQ(Stream(false, HRLN_RSA_PKCS1_PADDING, cipher, &result), plain);
    EXPECT_EQ(result, CERT_DONE);

    const std::string oaep = Stream(true, HRLN_RSA_PKCS1_OAEP_PADDING, plain, &result);
    ASSERT_EQ(result, CERT_DONE);
    // 500 bytes split into 214 + 214 + 72, again three blocks, although the limits differ from
    // PKCS#1.
    EXPECT_EQ(oaep.size(), 3 * 256u) << "blocks of 214 bytes";
    EXPECT_EQ(Stream(false, HRLN_RSA_PKCS1_OAEP_PADDING, oaep, &result), plain);
    EXPECT_EQ(result, CERT_DONE);
    // A damaged block ends the stream; what came before stays.
    std::string damaged = oaep;
    // Byte 300 lies in the second block (256 to 511). The first block still decrypts to its 214
    // bytes, the second fails its OAEP check and the third is not reached.
    damaged[300] ^= 1;
    EXPECT_EQ(Stream(false, HRLN_RSA_PKCS1_OAEP_PADDING, damaged, &result), plain.substr(0, 214));
    EXPECT_TRUE(HRLN_IS_ERROR(result));
    Stream(true, 4, plain, &result);
    EXPECT_EQ(result, 0xE683011Au);
}

TEST_F(CertRsa, SignaturesCheckedByOpenssl)
{
    const HRLN_CERT_IF* pCert = m_core.Cert();
    const std::string data = "signed data";
    const MSTR mstrData = View(data);
    MSTR* pmstrSignature = nullptr;
    ASSERT_EQ(pCert->RSA_Sign(m_hKey, "SHA256", &mstrData, &pmstrSignature), CERT_DONE);
    // The file gets exactly the signed bytes; an added line end would make the openssl check fail.
    WriteFile(m_files.Path("signed.txt"), data);
    WriteFile(m_files.Path("signed.sig"), std::string(pmstrSignature->strContent, pmstrSignature->unLength));
    m_files.OpenSsl("x509 -in leaf.pem -noout -pubkey -out signer.pem");
    EXPECT_EQ(m_files.OpenSsl("dgst -sha256 -verify signer.pem -signature signed.sig signed.txt"), "Verified OK\n");
    // A certificate alone checks with its public key.
    CertHolder certOnly(pCert, m_core.Load(m_files.Read("leaf.pem")));
    EXPECT_EQ(pCert->RSA_Verify(certOnly.get(), "SHA256", &mstrData, pmstrSignature), CERT_DONE);
    const MSTR mstrOther = MSTR_View("other data");
    EXPECT_TRUE(HRLN_IS_ERROR(pCert->RSA_Verify(certOnly.get(), "SHA256", &mstrOther, pmstrSignature)));
    // The signature has to stay until the last RSA_Verify and is freed before the variable is
    // reused for the refused signing.
    m_core.Mcb()->pString->Free(&pmstrSignature);
    EXPECT_EQ(pCert->RSA_Sign(certOnly.get(), "SHA256", &mstrData, &pmstrSignature), 0xE683011Au) << "no private key";
    EXPECT_EQ(pmstrSignature, nullptr);
}

}  // namespace
