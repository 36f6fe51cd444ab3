// What the tests of the crypto adapter and of the hashing packages share: the
// core with the crypto packages pre-registered as the static list has them,
// a scratch folder and the openssl command line, hexadecimal helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestCore.h"
#include "TestFiles.h"
#include "harlune/Config/tqm/CryptLib/HrlnpCryptLib.h"
#include "harlune/Core/HarluneCore/Mem.h"

// The library core with "PortCryptLib" and "PortTLSLib" started and looked up.
class CryptCore {
public:
    explicit CryptCore(uint32_t a_unTraceLevel = HRLN_LVL_INFO) : m_core(a_unTraceLevel)
    {
        MCB* pMCB = m_core.Mcb();
        EXPECT_FALSE(HRLN_IS_ERROR(pMCB->PreRegisterService("PortCryptLib", HRLN_PortCryptLib_Initialize)));
        EXPECT_FALSE(HRLN_IS_ERROR(pMCB->PreRegisterService("PortTLSLib", HRLN_PortTLSLib_Initialize)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "PortCryptLib", &m_pCrypt))) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "PortTLSLib", &m_pTls))) << m_core.TraceText();
    }
    ~CryptCore()
    {
        HRLN_Free(m_core.Mcb(), "PortTLSLib", &m_pTls);
        HRLN_Free(m_core.Mcb(), "PortCryptLib", &m_pCrypt);
    }
    CryptCore(const CryptCore&) = delete;
    CryptCore& operator=(const CryptCore&) = delete;

    TestCore& Core() { return m_core; }
    MCB* Mcb() { return m_core.Mcb(); }
    const HRLN_PORTCRYPTLIB_IF* Crypt() const { return m_pCrypt; }
    const HRLN_PORTTLSLIB_IF* Tls() const { return m_pTls; }

private:
    TestCore m_core;
    const HRLN_PORTCRYPTLIB_IF* m_pCrypt = nullptr;
    const HRLN_PORTTLSLIB_IF* m_pTls = nullptr;
};

// A fresh folder, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "websrv2-crypt-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string operator/(const std::string& a_name) const { return (m_path / a_name).string(); }

private:
    std::filesystem::path m_path;
};

inline std::vector<uint8_t> FromHex(const std::string& a_hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < a_hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(a_hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::string ToHex(const uint8_t* a_pbyData, size_t a_unLength)
{
    static constexpr char s_digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < a_unLength; ++i) {
        hex += s_digits[a_pbyData[i] >> 4];
        hex += s_digits[a_pbyData[i] & 0x0F];
    }
    return hex;
}
inline std::string ToHex(const std::vector<uint8_t>& a_bytes)
{
    return ToHex(a_bytes.data(), a_bytes.size());
}

// A P-256 key and a self-signed certificate for it, for a TLS server context.
inline SSL_CTX* NewServerContext()
{
    EVP_PKEY* pKey = EVP_EC_gen("P-256");
    X509* pX509 = X509_new();
    X509_set_version(pX509, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(pX509), 1);
    X509_gmtime_adj(X509_getm_notBefore(pX509), -60);
    X509_gmtime_adj(X509_getm_notAfter(pX509), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(pX509), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(pX509, X509_get_subject_name(pX509));
    X509_set_pubkey(pX509, pKey);
    X509_sign(pX509, pKey, EVP_sha256());
    SSL_CTX* pCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(pCtx, pX509);
    SSL_CTX_use_PrivateKey(pCtx, pKey);
    X509_free(pX509);
    EVP_PKEY_free(pKey);
    return pCtx;
}

// A TLS handshake in memory between two contexts; the server's object when
// it succeeds (the caller frees it), else null.
inline SSL* HandshakeInMemory(SSL_CTX* a_pServerCtx, SSL_CTX* a_pClientCtx)
{
    SSL* pServer = SSL_new(a_pServerCtx);
    SSL* pClient = SSL_new(a_pClientCtx);
    BIO* pServerBio = nullptr;
    BIO* pClientBio = nullptr;
    BIO_new_bio_pair(&pServerBio, 0, &pClientBio, 0);
    SSL_set_bio(pServer, pServerBio, pServerBio);
    SSL_set_bio(pClient, pClientBio, pClientBio);
    SSL_set_accept_state(pServer);
    SSL_set_connect_state(pClient);
    bool bDone = false;
    bool bFailed = false;
    for (int i = 0; i < 20 && !bDone && !bFailed; ++i) {
        const int nClient = SSL_do_handshake(pClient);
        const int nServer = SSL_do_handshake(pServer);
        bDone = nClient == 1 && nServer == 1;
        const auto failed = [](SSL* a_pSSL, int a_nRet) {
            const int nError = SSL_get_error(a_pSSL, a_nRet);
            return a_nRet != 1 && nError != SSL_ERROR_WANT_READ && nError != SSL_ERROR_WANT_WRITE;
        };
        bFailed = failed(pClient, nClient) || failed(pServer, nServer);
    }
    SSL_free(pClient);
    ERR_clear_error();
    if (!bDone) {
        SSL_free(pServer);
        return nullptr;
    }
    return pServer;
}

inline MSTR View(const std::string& a_text)
{
    return MSTR_View(a_text.data(), static_cast<uint32_t>(a_text.size()));
}
