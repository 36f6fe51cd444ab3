// The cipher-suite lists built from configured names, the checks against the
// enabled key exchanges and protocols, and the key-exchange groups by size.
#include <set>
#include <vector>

#include "CryptTestSupport.h"
#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"

namespace {

constexpr HRESULT32 CRYPT_OK = 0x00000040;
constexpr HRESULT32 WARNED = 0x60630040;
constexpr const char* NO_LIST = "(none)";

std::string OrNone(const char* a_str)
{
    return a_str != nullptr ? a_str : NO_LIST;
}

// The TLS 1.3 suites a context offers.
std::set<std::string> TLS13Suites(SSL_CTX* a_pCtx)
{
    std::set<std::string> suites;
    STACK_OF(SSL_CIPHER)* pCiphers = SSL_CTX_get_ciphers(a_pCtx);
    for (int i = 0; i < sk_SSL_CIPHER_num(pCiphers); ++i) {
        const SSL_CIPHER* pCipher = sk_SSL_CIPHER_value(pCiphers, i);
        if (std::string(SSL_CIPHER_get_version(pCipher)) == "TLSv1.3") {
            suites.insert(SSL_CIPHER_get_name(pCipher));
        }
    }
    return suites;
}

TEST(CryptLibCipherSuites, EdgeCases)
{
    CryptCore crypt;
    const HRLN_PORTTLSLIB_IF* pTls = crypt.Tls();
    constexpr uint32_t CHECK = HRLN_CIPHERS_CHECK;
    constexpr uint32_t TLS13 = HRLN_CIPHERS_TLS13;
    constexpr uint32_t DH = HRLN_CIPHERS_DH;
    constexpr uint32_t ECDH = HRLN_CIPHERS_ECDH;
    struct Case {
        const char* strWhat;
        std::vector<std::string> names;
        uint32_t unFlags;
        HRESULT32 define;
        const char* strTLS12;   // after the definition
        const char* strTLS13;   // after FindUndefinedCipherSuites
        HRESULT32 check;        // CheckSSLCipherSuites
        const char* strTrace;   // a line the case logs, or null
    };
    const Case cases[] = {
        {"no names", {}, 0, CRYPT_OK, "", NO_LIST, CRYPT_OK, nullptr},
        {"no names, by strength", {}, HRLN_CIPHERS_SORT_BY_STRENGTH, CRYPT_OK, "@STRENGTH", NO_LIST, CRYPT_OK, nullptr},
        {"no names, DH enabled", {}, CHECK | DH, WARNED, "", NO_LIST, CRYPT_OK,
         "TLSLib: DH enabled, but no DH cipher-suites configured!"},
        {"ECDHE is no DH suite",
         {"DHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES128-GCM-SHA256"}, CHECK | ECDH, WARNED, "ECDHE-RSA-AES128-GCM-SHA256",
         NO_LIST, CRYPT_OK, "TLSLib: DH NOT enabled, but DH cipher-suite 'DHE-RSA-AES256-GCM-SHA384' configured, SKIPPED !"},
        // The library's cipher list takes no standard names: such a suite is not offered.
        {"standard names",
         {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256"}, CHECK | DH, WARNED,
         "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", NO_LIST, 0xD4810040,
         "TLSLib: ECDH NOT enabled, but ECDH cipher-suite 'TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256' configured, SKIPPED !"},
        {"TLS 1.3 name moves to its own list",
         {"TLS_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"}, TLS13, CRYPT_OK,
         "TLS_AES_128_GCM_SHA256:ECDHE-RSA-AES128-GCM-SHA256", "TLS_AES_128_GCM_SHA256", CRYPT_OK, nullptr},
        {"TLS 1.3 checked",
         {"TLS_AES_128_CCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"}, CHECK | TLS13 | ECDH | HRLN_CIPHERS_SORT_BY_STRENGTH,
         CRYPT_OK, "TLS_AES_128_CCM_SHA256:ECDHE-RSA-AES128-GCM-SHA256:@STRENGTH", "TLS_AES_128_CCM_SHA256", CRYPT_OK,
         nullptr},
        {"TLS 1.3 checked without a TLS 1.3 name", {"ECDHE-RSA-AES128-GCM-SHA256"}, CHECK | TLS13 | ECDH, WARNED,
         "ECDHE-RSA-AES128-GCM-SHA256", NO_LIST, CRYPT_OK, "TLSLib: NO cipher-suite defined for TLSv13!"},
        {"TLS 1.3 unchecked without a TLS 1.3 name", {"ECDHE-RSA-AES128-GCM-SHA256"}, TLS13, CRYPT_OK,
         "ECDHE-RSA-AES128-GCM-SHA256", "", CRYPT_OK, "TLSLib: TLSv1.3 configured but no ciphersuites defined, using defaults!"},
        {"TLS 1.3 disabled", {"TLS_AES_256_GCM_SHA384", "ECDHE-RSA-AES128-GCM-SHA256"}, CHECK | ECDH, WARNED,
         "TLS_AES_256_GCM_SHA384:ECDHE-RSA-AES128-GCM-SHA256", NO_LIST, CRYPT_OK,
         "TLSLib: TLSv13 protocol disabled but TLSv13 cipher-suites configured"},
        {"a name the library does not offer", {"NO-SUCH-SUITE", "ECDHE-RSA-AES128-GCM-SHA256"}, 0, CRYPT_OK,
         "NO-SUCH-SUITE:ECDHE-RSA-AES128-GCM-SHA256", NO_LIST, 0xD4810040,
         "TLSLib: UNDEFINED cipher-suite found: 'NO-SUCH-SUITE'"},
        {"unknown names are reported, not fatal", {"NO-SUCH-SUITE", "TLS_AES_256_GCM_SHA384"}, TLS13, CRYPT_OK,
         "NO-SUCH-SUITE:TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", CRYPT_OK,
         "TLSLib: unknown or unsupported ciphersuite 'NO-SUCH-SUITE' ignored"},
    };
    for (const Case& c : cases) {
        crypt.Core().ClearTrace();
        std::vector<MSTR> names;
        for (const std::string& name : c.names) {
            names.push_back(View(name));
        }
        EXPECT_EQ(pTls->DefineSSLCipherSuites(names.data(), static_cast<uint32_t>(names.size()), c.unFlags), c.define) << c.strWhat;
        const char* strTLS12 = nullptr;
        const char* strTLS13 = nullptr;
        HRLN_CRYPTLIB_GetCipherSuiteLists(&strTLS12, &strTLS13);
        EXPECT_EQ(OrNone(strTLS12), c.strTLS12) << c.strWhat;

        SSL_CTX* pCtx = pTls->SSL_CTX_new(pTls->TLS_method());
        EXPECT_EQ(pTls->FindUndefinedCipherSuites(pCtx), CRYPT_OK) << c.strWhat;
        HRLN_CRYPTLIB_GetCipherSuiteLists(&strTLS12, &strTLS13);
        EXPECT_EQ(OrNone(strTLS13), c.strTLS13) << c.strWhat;
        EXPECT_EQ(pTls->CheckSSLCipherSuites(pCtx), c.check) << c.strWhat;
        if (c.strTrace != nullptr) {
            EXPECT_TRUE(crypt.Core().TraceContains(c.strTrace)) << c.strWhat << "\n" << crypt.Core().TraceText();
        }
        if (strTLS13 != nullptr) {
            // The context offers the TLS 1.3 list, or the default one when it is empty.
            const std::set<std::string> expected =
                strTLS13[0] != '\0' ? std::set<std::string>{strTLS13}
                                    : std::set<std::string>{"TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"};
            EXPECT_EQ(TLS13Suites(pCtx), expected) << c.strWhat;
        }
        pTls->SSL_CTX_free(pCtx);
    }
    EXPECT_EQ(pTls->CheckSSLCipherSuites(nullptr), 0xE6830040u);
}

TEST(CryptLibTlsOptions, EcdhGroupsByMinimumSize)
{
    CryptCore crypt;
    const HRLN_PORTTLSLIB_IF* pTls = crypt.Tls();
    SSL_CTX* pCtx = pTls->SSL_CTX_new(pTls->TLS_method());
    // The group a client offering only the given groups gets, 0 when the
    // handshake fails.
    SSL_CTX* pServerCtx = NewServerContext();
    const auto negotiated = [&](const char* a_strClientGroups) {
        SSL_CTX* pClientCtx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set1_groups_list(pClientCtx, a_strClientGroups);
        SSL* pServer = HandshakeInMemory(pServerCtx, pClientCtx);
        const int nGroup = pServer != nullptr ? static_cast<int>(SSL_get_negotiated_group(pServer)) : 0;
        SSL_free(pServer);
        SSL_CTX_free(pClientCtx);
        return nGroup;
    };
    EXPECT_EQ(pTls->SSL_CTX_set_ecdh_groups(pServerCtx, 0), 1);  // the library's groups stay
    EXPECT_EQ(negotiated("X25519"), NID_X25519);
    EXPECT_EQ(pTls->SSL_CTX_set_ecdh_groups(pServerCtx, 256), 1);
    EXPECT_EQ(negotiated("X25519"), 0);  // 253 bits: the one curve below 256
    EXPECT_EQ(negotiated("X25519:P-256"), NID_X9_62_prime256v1);
    EXPECT_EQ(negotiated("P-384"), NID_secp384r1);
    EXPECT_EQ(pTls->SSL_CTX_set_ecdh_groups(pServerCtx, 521), 1);
    EXPECT_EQ(negotiated("P-256:P-384"), 0);
    EXPECT_EQ(negotiated("P-256:P-521"), NID_secp521r1);
    EXPECT_EQ(pTls->SSL_CTX_set_ecdh_groups(pServerCtx, 600), 0);  // no curve qualifies
    SSL_CTX_free(pServerCtx);

    // The option thunks reach the context.
    EXPECT_EQ(pTls->SSL_CTX_set_no_renegotiation(pCtx), 0u);
    EXPECT_NE(pTls->SSL_CTX_get_options(pCtx) & SSL_OP_NO_RENEGOTIATION, 0u);
    EXPECT_EQ(pTls->SSL_CTX_get_options(pCtx) & SSL_OP_ALL, static_cast<uint64_t>(SSL_OP_ALL));
    EXPECT_EQ(pTls->SSL_CTX_sess_set_cache_size(pCtx, 64), SSL_SESSION_CACHE_MAX_SIZE_DEFAULT);
    EXPECT_EQ(pTls->SSL_CTX_set_session_cache_mode(pCtx, SSL_SESS_CACHE_SERVER), SSL_SESS_CACHE_SERVER);
    EXPECT_EQ(pTls->SSL_CTX_set_mode(pCtx, SSL_MODE_ENABLE_PARTIAL_WRITE) & SSL_MODE_ENABLE_PARTIAL_WRITE,
              SSL_MODE_ENABLE_PARTIAL_WRITE);
    EXPECT_EQ(pTls->SSL_CTX_get_mode(pCtx) & SSL_MODE_ENABLE_PARTIAL_WRITE, SSL_MODE_ENABLE_PARTIAL_WRITE);
    EXPECT_EQ(pTls->SSL_CTX_sess_number(pCtx), 0);
    EXPECT_EQ(pTls->SSL_CTX_sess_hits(pCtx), 0);
    EVP_PKEY* pDH = crypt.Crypt()->DH_get_params(2048);
    EXPECT_EQ(pTls->SSL_CTX_set_tmp_dh(pCtx, pDH), 1);
    crypt.Crypt()->EVP_PKEY_free(pDH);  // the context keeps its own reference
    pTls->SSL_CTX_free(pCtx);
}

}  // namespace
