// The two adapter services: complete tables, start order, version texts from
// the headers, the error report, the unload rule, and the generator's input.
#include <cstring>
#include <vector>

#include "CryptTestSupport.h"
#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"

namespace {

// Checks the CryptLib and TLSLib service tables by calling through them and comparing the answers
// with direct OpenSSL calls or fixed return codes. The tables come from a CryptCore, except in the
// start-order test, which builds a bare TestCore to see one service pull in the other. NullSlots
// views a table as an array of pointers and counts the empty ones. SelfSigned and Held serve the
// certificate test, where successive connections share one context. The entropy test needs no core
// and compares blocks byte by byte.
template <class TABLE>
size_t NullSlots(const TABLE* a_pTable)
{
    const auto* apSlots = reinterpret_cast<void* const*>(a_pTable);
    size_t n = 0;
    // The first two pointer-sized slots are skipped, so a zero there is not counted.
    for (size_t i = 2; i < sizeof(TABLE) / sizeof(void*); ++i) {
        n += apSlots[i] == nullptr ? 1 : 0;
    }
    return n;
}

TEST(CryptLibAdapter, TablesAreCompleteAndNamedAfterTheHeaders)
{
    CryptCore crypt;
    ASSERT_NE(crypt.Crypt(), nullptr);
    ASSERT_NE(crypt.Tls(), nullptr);
    EXPECT_EQ(crypt.Crypt()->unSize, sizeof(HRLN_PORTCRYPTLIB_IF));
    EXPECT_EQ(crypt.Tls()->unSize, sizeof(HRLN_PORTTLSLIB_IF));
    EXPECT_EQ(NullSlots(crypt.Crypt()), 0u);
    EXPECT_EQ(NullSlots(crypt.Tls()), 0u);
    // No banner of another build: both texts are the library's here.
    EXPECT_STREQ(crypt.Crypt()->OpenSSL_version(0), OPENSSL_VERSION_TEXT);
    EXPECT_STREQ(crypt.Crypt()->OpenSSL_version(0), crypt.Crypt()->OpenSSL_version(1));
    EXPECT_FALSE(crypt.Core().TraceContains("OpenSSL Version different"));
    EXPECT_EQ(RAND_status(), 1);
    EXPECT_EQ(crypt.Crypt()->PassThrough(0x1234), 0x1234u);
    EXPECT_EQ(crypt.Tls()->PassThrough(7), 7u);
}

// Only PortTLSLib is looked up, so the registration line for PortCryptLib in the trace shows that
// starting the one started the other. The blanks inside the expected text are part of the trace
// format and must match exactly.
TEST(CryptLibAdapter, TLSLibStartsCryptLibFirst)
{
    TestCore core;
    MCB* pMCB = core.Mcb();
    ASSERT_FALSE(HRLN_IS_ERROR(pMCB->PreRegisterService("PortCryptLib", HRLN_PortCryptLib_Initialize)));
    ASSERT_FALSE(HRLN_IS_ERROR(pMCB->PreRegisterService("PortTLSLib", HRLN_PortTLSLib_Initialize)));
    const HRLN_PORTTLSLIB_IF* pTls = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "PortTLSLib", &pTls))) << core.TraceText();
    EXPECT_TRUE(core.TraceContains("Registering (STATIC       ) Service:     PortCryptLib"));
    HRLN_Free(pMCB, "PortTLSLib", &pTls);
}

// A nonzero first argument gives 0x60460040 while the second is 0; with 1, 1 the second argument
// wins and the answer is 0x60450040. Repeating the CryptLib call with 0, 0 must give the same
// answer again.
TEST(CryptLibAdapter, UnloadWaitsForReferencesThenReleasesOnce)
{
    CryptCore crypt;
    EXPECT_EQ(HRLN_PortCryptLib_Cleanup(1, 0), 0x60460040u);
    EXPECT_EQ(HRLN_PortCryptLib_Cleanup(0, 0), 0x60450040u);
    EXPECT_EQ(HRLN_PortCryptLib_Cleanup(0, 0), 0x60450040u);
    EXPECT_EQ(HRLN_PortTLSLib_Cleanup(1, 0), 0x60460040u);
    EXPECT_EQ(HRLN_PortTLSLib_Cleanup(1, 1), 0x60450040u);
    EXPECT_EQ(HRLN_PortTLSLib_Cleanup(0, 0), 0x60450040u);
}

TEST(CryptLibAdapter, ErrorReportNamesThePartAndEmptiesTheQueue)
{
    CryptCore crypt(HRLN_LVL_WARNING);
    const HRLN_PORTCRYPTLIB_IF* pCrypt = crypt.Crypt();

    // Nothing queued: nothing logged, code 0, empty prefix.
    ERR_clear_error();
    // Both outputs start with values the call should not produce, so an output left untouched
    // fails the checks.
    MSTR mstrPrefix = MSTR_View("stale");
    unsigned long ulCode = 99;
    crypt.Core().ClearTrace();
    EXPECT_EQ(pCrypt->LogOpenSSLError("nothing", HRLN_LVL_WARNING, &mstrPrefix, &ulCode), 0x40u);
    EXPECT_EQ(ulCode, 0u);
    EXPECT_TRUE(HRLN_HasMstrMarker(&mstrPrefix));
    EXPECT_EQ(mstrPrefix.unLength, 0u);
    EXPECT_TRUE(crypt.Core().TraceLines().empty());

    // A certificate checked against another key.
    EVP_PKEY* pCertKey = nullptr;
    EVP_PKEY* pOtherKey = nullptr;
    ASSERT_EQ(pCrypt->EVP_EC_generate_key(256, nullptr, nullptr, nullptr, &pCertKey), 0x40u);
    ASSERT_EQ(pCrypt->EVP_EC_generate_key(256, nullptr, nullptr, nullptr, &pOtherKey), 0x40u);
    X509* pX509 = pCrypt->X509_new();
    ASSERT_EQ(pCrypt->X509_set_pubkey(pX509, pCertKey), 1);
    // The mismatch returns 0 and leaves an error in OpenSSL's queue, which the next call reports
    // and empties.
    EXPECT_EQ(pCrypt->X509_check_private_key(pX509, pOtherKey), 0);
    EXPECT_EQ(pCrypt->LogOpenSSLError("key check", HRLN_LVL_WARNING, &mstrPrefix, &ulCode), 0x40u);
    EXPECT_EQ(std::string(mstrPrefix.strContent, mstrPrefix.unLength), "X509");
    EXPECT_EQ(ERR_GET_REASON(ulCode) & 0xFFF, 116u);
    EXPECT_EQ(pCrypt->ERR_peek_error(), 0u);
    EXPECT_TRUE(crypt.Core().TraceContains("key check : ErrorFromOpenSSL: 116 : error:"));
    // X509_set_pubkey took its own reference to the key, so both keys still have to be freed here.
    pCrypt->X509_free(pX509);
    pCrypt->EVP_PKEY_free(pCertKey);
    pCrypt->EVP_PKEY_free(pOtherKey);
}

TEST(CryptLibAdapter, SmallMembers)
{
    CryptCore crypt;
    const HRLN_PORTCRYPTLIB_IF* pCrypt = crypt.Crypt();
    HRLN_ASN1_STRING_INFO info{4, 5, reinterpret_cast<const unsigned char*>("x")};
    EXPECT_EQ(pCrypt->ASN1_STRING_get(nullptr, &info), 0);
    EXPECT_EQ(info.nType, 0);
    EXPECT_EQ(info.nLength, 0);
    EXPECT_EQ(info.pbyData, nullptr);
    // OpenSSL's own OPENSSL_sk_num answers -1 for a null stack; through the table the answer must
    // be 0.
    EXPECT_EQ(pCrypt->OPENSSL_sk_num(HRLN_STACK_X509, nullptr), 0);

    BIO* pBio = pCrypt->BIO_new(pCrypt->BIO_s_mem());
    ASSERT_EQ(BIO_write(pBio, "hello", 5), 5);
    EXPECT_EQ(pCrypt->BIO_pending(pBio), 5);
    char* pData = nullptr;
    EXPECT_EQ(pCrypt->BIO_get_mem_data(pBio, &pData), 5);
    EXPECT_EQ(std::string(pData, 5), "hello");
    pCrypt->BIO_free_all(pBio);

    X509V3_CTX* pCtx = pCrypt->X509V3_CTX_new();
    ASSERT_NE(pCtx, nullptr);
    EXPECT_EQ(pCtx->db, nullptr);
    crypt.Mcb()->pMem->Free(pCtx);
}

// A self-signed certificate of the key, enough for a connection to hold it.
X509* SelfSigned(EVP_PKEY* a_pKey)
{
    X509* pX509 = X509_new();
    X509_set_version(pX509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(pX509), 1);
    X509_gmtime_adj(X509_getm_notBefore(pX509), 0);
    X509_gmtime_adj(X509_getm_notAfter(pX509), 3600);
    X509_set_pubkey(pX509, a_pKey);
    // Signing comes last because the signature covers the fields set above.
    X509_sign(pX509, a_pKey, EVP_sha256());
    return pX509;
}

// The certificates a connection holds, one a kind of key.
std::vector<X509*> Held(SSL* a_pSSL)
{
    std::vector<X509*> held;
    // The walk moves the connection's current certificate as it goes. The collected pointers are
    // borrowed from the connection and must not be freed.
    for (long lHow = SSL_CERT_SET_FIRST; SSL_set_current_cert(a_pSSL, lHow) == 1; lHow = SSL_CERT_SET_NEXT) {
        held.push_back(SSL_get_certificate(a_pSSL));
    }
    return held;
}

TEST(CryptLibAdapter, ConnectionsHoldTheCertificateTheyAreGivenAndNoOther)
{
    CryptCore crypt;
    const HRLN_PORTTLSLIB_IF* pTls = crypt.Tls();
    EVP_PKEY* pEc = EVP_EC_gen("P-256");
    EVP_PKEY* pEcRenewed = EVP_EC_gen("P-256");
    EVP_PKEY* pRsa = EVP_RSA_gen(2048);
    ASSERT_TRUE(pEc != nullptr && pEcRenewed != nullptr && pRsa != nullptr);
    X509* pEcCert = SelfSigned(pEc);
    X509* pEcRenewedCert = SelfSigned(pEcRenewed);
    X509* pRsaCert = SelfSigned(pRsa);
    SSL_CTX* pCtx = pTls->SSL_CTX_new(pTls->TLS_method());
    // The certificate goes in first so that the key can be checked against it. ASSERT macros need
    // a function returning void, hence EXPECT in this lambda.
    const auto connect = [&](X509* a_pX509, EVP_PKEY* a_pKey) {
        SSL* pSSL = pTls->SSL_new(pCtx);
        EXPECT_EQ(pTls->SSL_use_certificate(pSSL, a_pX509), 1);
        EXPECT_EQ(pTls->SSL_use_PrivateKey(pSSL, a_pKey), 1);
        EXPECT_EQ(SSL_check_private_key(pSSL), 1);
        return pSSL;
    };
    struct Step {
        X509* pX509;
        EVP_PKEY* pKey;
        X509* pKept;  // what the context holds for the next connection
    };
    // The rows share one context and depend on their order. After the third the context still has
    // pEcCert, since the RSA pair stays with that connection alone; the fourth replaces it with
    // the renewed certificate and the fifth puts pEcCert back.
    const Step steps[] = {
        {pEcCert, pEc, pEcCert},                // the first is kept
        {pEcCert, pEc, pEcCert},                // the same again: taken from the context
        {pRsaCert, pRsa, pEcCert},              // another kind: held alone, the context keeps its own
        {pEcRenewedCert, pEcRenewed, pEcRenewedCert},  // renewed: the context follows
        {pEcCert, pEc, pEcCert},
    };
    for (const Step& step : steps) {
        SSL* pSSL = connect(step.pX509, step.pKey);
        EXPECT_EQ(Held(pSSL), std::vector<X509*>{step.pX509});
        EXPECT_EQ(SSL_get_privatekey(pSSL), step.pKey);
        EXPECT_EQ(SSL_CTX_get0_certificate(pCtx), step.pKept);
        pTls->SSL_free(pSSL);
    }
    // A key that is not the certificate's is refused as before.
    SSL* pSSL = pTls->SSL_new(pCtx);
    // The last step left pEcCert in the context, so pEc would fit the pair a new connection
    // inherits; it must be judged against the certificate just given instead.
    EXPECT_EQ(pTls->SSL_use_certificate(pSSL, pEcRenewedCert), 1);
    EXPECT_EQ(pTls->SSL_use_PrivateKey(pSSL, pEc), 0);
    ERR_clear_error();
    pTls->SSL_free(pSSL);
    pTls->SSL_CTX_free(pCtx);
    for (X509* pX509 : {pEcCert, pEcRenewedCert, pRsaCert}) {
        X509_free(pX509);
    }
    for (EVP_PKEY* pKey : {pEc, pEcRenewed, pRsa}) {
        EVP_PKEY_free(pKey);
    }
}

TEST(CryptLibEntropy, BlockBuilderCutsAtWholeWords)
{
    const uint32_t aunSeed[3] = {0x11111111, 0x22222222, 0x33333333};
    const uint32_t unTick = 0x44444444;
    struct Case {
        size_t unNeeded;
        size_t unWords;  // whole words before the filler
    };
    // A word goes in only if all four of its bytes fit, up to four words. For 6 bytes that is one
    // word and 2 filler bytes, for 3 bytes no word and 3 filler bytes, for 32 bytes four words and
    // 16 filler bytes.
    const Case cases[] = {{32, 4}, {16, 4}, {6, 1}, {3, 0}, {462, 4}, {463, 0}};
    for (const Case& c : cases) {
        uint8_t aby[HRLNP_OSSL_MAX_ENTROPY_BLOCK + 1] = {};
        const size_t unWritten = HRLNP_OSSL_BuildEntropyBlock(unTick, aunSeed, aby, c.unNeeded);
        if (c.unNeeded > HRLNP_OSSL_MAX_ENTROPY_BLOCK) {
            EXPECT_EQ(unWritten, 0u);
            continue;
        }
        ASSERT_EQ(unWritten, c.unNeeded);
        const uint32_t aunWords[4] = {unTick, aunSeed[0], aunSeed[1], aunSeed[2]};
        EXPECT_EQ(std::memcmp(aby, aunWords, c.unWords * 4), 0) << c.unNeeded;
        // The filler starts after the last whole word, from its first byte.
        uint8_t abyFiller[HRLNP_OSSL_MAX_ENTROPY_BLOCK] = {};
        // The longest block serves as the reference: its four words take 16 bytes, so its filler
        // starts at offset 16. For 6 bytes the test compares 2 bytes at aby + 4 with abyFiller +
        // 16.
        HRLNP_OSSL_BuildEntropyBlock(unTick, aunSeed, abyFiller, HRLNP_OSSL_MAX_ENTROPY_BLOCK);
        EXPECT_EQ(std::memcmp(aby + c.unWords * 4, abyFiller + 16, c.unNeeded - c.unWords * 4), 0) << c.unNeeded;
    }
}

}  // namespace
