// What the tests of the "SSL" service share: the started library with a TLS
// configuration, certificates made once with the openssl command line, a
// certificate store standing in for "CERTSTORE" (named PEM files in memory),
// and one TLS connection driven the way the socket layer drives it, with a
// client of the TLS library in a thread at the other end of a real socket.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CoreFixture.h"
#include "SockClient.h"
#include "harlune/Config/tqm/HrlnpSocket.h"
#include "harlune/Core/HarluneCore/HrlnConfig.h"
#include "harlune/Core/Services/SockSSL/SSLInternal.h"

namespace ssltest {

// Runs both ends of a TLS connection in one process. SSLCore starts the library with generated
// certificates and puts FakeStore in place of the service's store; Connection then accepts a
// loopback socket and gives it to the service. During Connection::Run the client works in its own
// thread, while the calling thread pumps socket events into the service, whose callbacks set the
// flags that choose the next event. The fake store is reached through one static pointer and the
// service through HRLN_SSL_g, so one SSLCore may live at a time. Connections must end before their
// SSLCore does.
inline std::string ReadAll(const std::filesystem::path& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened inserts nothing, so the caller gets an empty string and no
    // error.
    text << in.rdbuf();
    return text.str();
}

// Certificates made by the openssl command line: a root CA with a server
// certificate, a client CA with a client certificate, and an unrelated CA
// with its own client certificate.
class Certificates {
public:
    Certificates()
    {
        // The process id separates test processes running at the same time, the counter several
        // objects in one process: process 4711 uses ssltest-4711-0, then ssltest-4711-1.
        m_dir = std::filesystem::temp_directory_path() / ("ssltest-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++));
        std::filesystem::create_directories(m_dir);
        const std::string strExt = m_dir.string() + "/ext.cnf";
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before the first openssl command reads it.
        std::ofstream(strExt) << "[ca]\nbasicConstraints=critical,CA:true\nkeyUsage=keyCertSign,cRLSign\n"
                                 "[leaf]\nbasicConstraints=CA:false\nsubjectAltName=IP:127.0.0.1\n";
        // A CA has to be made before its leaves, because Leaf signs with the CA's .crt and .key
        // files.
        Ca("root");
        Leaf("server", "root", "127.0.0.1");
        Leaf("server2", "root", "127.0.0.1");
        Ca("clientca");
        Leaf("client", "clientca", "client");
        Ca("other");
        Leaf("stranger", "other", "stranger");
    }
    ~Certificates() { std::filesystem::remove_all(m_dir); }
    Certificates(const Certificates&) = delete;
    Certificates& operator=(const Certificates&) = delete;

    std::string Cert(const std::string& a_name) const { return ReadAll(m_dir / (a_name + ".crt")); }
    std::string Key(const std::string& a_name) const { return ReadAll(m_dir / (a_name + ".key")); }
    // Takes the file name with its ending, such as client.crt, unlike Cert and Key. The path is
    // good for ClientPlan as long as this object lives, since the destructor removes the
    // directory.
    std::string Path(const std::string& a_file) const { return (m_dir / a_file).string(); }

private:
    void Run(const std::string& a_args)
    {
        // Changing into the directory lets the commands use bare file names. The output is thrown
        // away, so a failure shows just the command and its exit status.
        const std::string cmd = "cd " + m_dir.string() + " && openssl " + a_args + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void Ca(const std::string& a_name)
    {
        // The CA signs itself, and -nodes leaves the key unencrypted so that no command or loader
        // has to ask for a password.
        Run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + a_name + ".key -out " + a_name +
            ".crt -days 30 -subj /CN=" + a_name + " -extensions ca -config ext.cnf -sha256");
    }
    void Leaf(const std::string& a_name, const std::string& a_issuer, const std::string& a_cn)
    {
        // First a new key and a signing request are made; the issuer and the leaf extensions come
        // in with the second command.
        Run("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + a_name + ".key -out " + a_name +
            ".csr -subj /CN=" + a_cn + " -sha256");
        // The serial file is created at the issuer's first signature and used again afterwards, so
        // server and server2, both signed by root, get different serial numbers.
        Run("x509 -req -in " + a_name + ".csr -CA " + a_issuer + ".crt -CAkey " + a_issuer + ".key -CAcreateserial -out " + a_name +
            ".crt -days 30 -extfile ext.cnf -extensions leaf -sha256");
    }
    static inline int s_counter = 0;
    std::filesystem::path m_dir;
};

// Stands in for "CERTSTORE": stores of named certificates (PEM text and key),
// issuers searched over every store; counts what the service asked.
class FakeStore {
public:
    // An empty strKey means a certificate without a private key, as for the CA entries.
    struct Entry {
        std::string strCert;
        std::string strKey;
    };
    // Store name, then certificate name. Being maps, they are walked in name order, which fixes
    // the order of the searches below.
    std::map<std::string, std::map<std::string, Entry>> stores;
    std::vector<std::pair<std::string, uint32_t>> created;
    // Grows together with reinitNames: the same index in both belongs to the same ReInitCerts
    // call.
    std::vector<uint32_t> reinitFlags;
    std::vector<std::vector<std::string>> reinitNames;
    // Counts failed lookups too, because LoadCert adds to it before searching.
    int nLoads = 0;

    // The table's functions get no object pointer, so they find the live store here. Returning a
    // reference lets the constructor and destructor set the pointer.
    static FakeStore*& Current()
    {
        static FakeStore* s_pStore = nullptr;
        return s_pStore;
    }
    FakeStore() { Current() = this; }
    ~FakeStore() { Current() = nullptr; }

    const HRLN_CERTSTORE_IF* Table() const { return &s_table; }

private:
    // The names are copied when a search starts, so changing the store during the search cannot
    // invalidate it.
    struct Find {
        std::vector<std::string> names;
        size_t unNext;
    };
    // A missing argument becomes an empty string, which then is looked up like any other name.
    static std::string Text(HRLN_STRARG a_s) { return a_s.IsMissing() ? std::string() : std::string(MSTR_Raw(a_s), MSTR_Len(a_s)); }
    // Uses the service's own certificate interface, so the tests run its real PEM loading. An
    // empty key is passed as a missing argument and not as an empty text. The handle produced
    // belongs to the caller.
    static HRESULT32 Load(const Entry& a_entry, CertHandle* a_phCert)
    {
        const MSTR cert = MSTR_View(a_entry.strCert.data(), static_cast<uint32_t>(a_entry.strCert.size()));
        const MSTR key = MSTR_View(a_entry.strKey.data(), static_cast<uint32_t>(a_entry.strKey.size()));
        return HRLN_SSL_g.pCert->LoadCertFromBuffer(&cert, a_entry.strKey.empty() ? HRLN_STRARG() : HRLN_STRARG(&key),
                                                   HRLN_CERT_KIND_PEM, a_phCert);
    }
    static HRESULT32 LoadCert(HRLN_STRARG a_store, HRLN_STRARG a_name, CertHandle* a_phCert)
    {
        *a_phCert = nullptr;
        FakeStore& self = *Current();
        ++self.nLoads;
        // Searching with find keeps an unknown store unknown; the index operator would create it.
        const auto store = self.stores.find(Text(a_store));
        if (store == self.stores.end() || store->second.count(Text(a_name)) == 0) {
            return HRLN_CERTSTORE_NOT_FOUND;
        }
        return Load(store->second.at(Text(a_name)), a_phCert);
    }
    static HRESULT32 ReInitCerts(HRLN_STRARG, HRLN_USER_HANDLE, uint32_t a_unFlags, HRLN_STRARG, uint32_t a_unCount,
                                 const HRLN_STRARG* a_astrNames)
    {
        Current()->reinitFlags.push_back(a_unFlags);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < a_unCount; ++i) {
            // The names are copied into strings, so the record does not depend on the caller's
            // arguments after the call.
            names.push_back(Text(a_astrNames[i]));
        }
        Current()->reinitNames.push_back(names);
        return HRLN_CERTSTORE_OK;
    }
    // Loads one candidate after another and returns the first that issued the certificate, with
    // its store and name. For the server certificate in SSLCore's stores that is ROOT in "CA", the
    // first entry in name order.
    static HRESULT32 FindIssuer(CertHandle a_hCert, HRLN_USER_HANDLE, CertIssuerLocation* a_pLocation, CertHandle* a_phIssuer)
    {
        *a_phIssuer = nullptr;
        for (const auto& [strStore, entries] : Current()->stores) {
            for (const auto& [strName, entry] : entries) {
                CertHandle hCandidate = nullptr;
                // An entry that does not load is passed over, so one bad certificate does not end
                // the search.
                if (HRLN_IS_ERROR(Load(entry, &hCandidate))) {
                    continue;
                }
                X509* pSubject = nullptr;
                X509* pIssuer = nullptr;
                HRLN_SSL_g.pCert->GetX509Handle(a_hCert, &pSubject);
                HRLN_SSL_g.pCert->GetX509Handle(hCandidate, &pIssuer);
                // A self-signed root is its own issuer. Leaving out the identical certificate
                // makes the search for a root's issuer end with not found instead of returning the
                // root again.
                const bool bSame = X509_cmp(pSubject, pIssuer) == 0;
                if (!bSame && HRLN_SSL_g.pCert->IsIssuer(a_hCert, hCandidate) == 1) {
                    snprintf(a_pLocation->strCertName, sizeof(a_pLocation->strCertName), "%s", strName.c_str());
                    snprintf(a_pLocation->strStoreName, sizeof(a_pLocation->strStoreName), "%s", strStore.c_str());
                    *a_phIssuer = hCandidate;
                    return HRLN_CERTSTORE_OK;
                }
                // Rejected candidates are freed at once; the matching one is left to the caller.
                HRLN_SSL_g.pCert->FreeCert(&hCandidate);
            }
        }
        return HRLN_CERTSTORE_NOT_FOUND;
    }
    // Collects the names and lets FindNext deliver the first. An empty or unknown store gives not
    // found and a null handle, with the search already freed, so there is nothing to close. An
    // unknown store is created empty by the index operator.
    static HRESULT32 FindFirst(HRLN_STRARG a_store, HRLN_USER_HANDLE, HRLN_STRARG, HRLNP_FINDDATA* a_pData, CertStoreFind** a_ppFind)
    {
        auto* pFind = new Find{{}, 0};
        for (const auto& [strName, entry] : Current()->stores[Text(a_store)]) {
            pFind->names.push_back(strName);
        }
        *a_ppFind = reinterpret_cast<CertStoreFind*>(pFind);
        const HRESULT32 result = FindNext(*a_ppFind, a_pData);
        if (HRLN_IS_ERROR(result)) {
            delete pFind;
            *a_ppFind = nullptr;
        }
        return result;
    }
    static HRESULT32 FindNext(CertStoreFind* a_pFind, HRLNP_FINDDATA* a_pData)
    {
        auto* pFind = reinterpret_cast<Find*>(a_pFind);
        // At the end the caller's record is left as it was; it is cleared just before a name is
        // written.
        if (pFind->unNext >= pFind->names.size()) {
            return HRLN_CERTSTORE_NOT_FOUND;
        }
        *a_pData = HRLNP_FINDDATA{};
        snprintf(a_pData->strName, sizeof(a_pData->strName), "%s", pFind->names[pFind->unNext++].c_str());
        return HRLN_CERTSTORE_OK;
    }
    static HRESULT32 FindClose(CertStoreFind** a_ppFind)
    {
        // The handle is a Find in disguise and must be cast back before deletion. A null handle is
        // harmless, since deleting null does nothing.
        delete reinterpret_cast<Find*>(*a_ppFind);
        *a_ppFind = nullptr;
        return HRLN_CERTSTORE_OK;
    }
    static HRESULT32 CreateStore(HRLN_STRARG a_store, uint32_t a_unBehavior, HRLN_STRARG, HRLN_USER_HANDLE)
    {
        // Only the request is noted: no entry appears in stores, so a test that needs certificates
        // there must add them itself.
        Current()->created.emplace_back(Text(a_store), a_unBehavior);
        return HRLN_CERTSTORE_OK;
    }
    // Load parses the text anew on each call, so there is no cached certificate to drop.
    static HRESULT32 Uncache(HRLN_STRARG, HRLN_STRARG) { return HRLN_CERTSTORE_OK; }

    // Value initialization leaves the table's functions that are not assigned below null. One
    // static table serves all objects, as the functions go through Current().
    static inline const HRLN_CERTSTORE_IF s_table = [] {
        HRLN_CERTSTORE_IF table{};
        table.unSize = sizeof(table);
        table.LoadCertFromStore = LoadCert;
        table.ReInitCerts = ReInitCerts;
        table.FindIssuer = FindIssuer;
        table.FindFirstCert = FindFirst;
        table.FindNextCert = FindNext;
        table.FindClose = FindClose;
        table.CreateStore = CreateStore;
        table.UncacheCert = Uncache;
        return table;
    }();
};

// The started library with a TLS configuration, the service's store replaced
// by the fake one, and the "SSL" table.
class SSLCore {
public:
    explicit SSLCore(const std::string& a_strSSLSection = DefaultSection(), const std::string& a_strGeneric = "GENERIC")
        : m_unHttpsPort(FreePort()),
          m_core({{"WebCfg.xml", Config(a_strSSLSection, a_strGeneric)}}, Options(m_unHttpsPort))
    {
        EXPECT_FALSE(HRLN_IS_ERROR(m_core.Result())) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "SSL", &m_pSSL))) << m_core.TraceText();
        // The real store is remembered, because the destructor has to put it back before the core
        // shuts down.
        m_pPreviousStore = HRLN_SSL_g.pCertstore;
        HRLN_SSL_g.pCertstore = m_store.Table();
        // The server certificate's issuer lies in "CA" and the client's issuer in
        // "TrustedClients". The CA named "other" is in no store, so a client showing the
        // "stranger" certificate has no known issuer here.
        m_store.stores["SERVERCERTS"]["GENERIC"] = {m_certs.Cert("server"), m_certs.Key("server")};
        m_store.stores["CA"]["ROOT"] = {m_certs.Cert("root"), ""};
        m_store.stores["TrustedClients"]["CLIENTCA"] = {m_certs.Cert("clientca"), ""};
        const char* const astrALPN[] = {"h2", "http/1.1"};
        m_pSSL->SetALPNPatterns(2, astrALPN);
        // As the socket layer does when it opens the TLS listener.
        const HRLN_CORE_TLS_SETTINGS* pSettings = nullptr;
        // The settings come from the core's own option, so the service is configured with what the
        // core read from WebCfg.xml.
        HRLN_GetOption(m_core.Mcb(), HRLN_OPTION_TLS_SERVER_SETTINGS, &pSettings);
        EXPECT_EQ(m_pSSL->ServerConfig(pSettings, m_unCertPort, nullptr), 0x0000011F) << m_core.TraceText();
    }
    // This body runs before the members are destroyed, so the core is still up for HRLN_Free.
    // After it m_store goes before m_core, which is why the service's pointer to the fake table is
    // replaced here.
    ~SSLCore()
    {
        EXPECT_EQ(HRLN_SSL_g.pHead, nullptr) << "live connections left";
        HRLN_SSL_g.pCertstore = m_pPreviousStore;
        HRLN_Free(m_core.Mcb(), "SSL", &m_pSSL);
    }
    SSLCore(const SSLCore&) = delete;
    SSLCore& operator=(const SSLCore&) = delete;

    static std::string DefaultSection()
    {
        // Tests depend on this exact text: they replace attribute strings in it and count its five
        // suites. The pattern cert-* covers the listener with the Id cert-https that Config
        // writes.
        return R"(<SSL>
      <ECDH-SETTINGS Use="true" KeyLength="256"/>
      <CIPHER-SUITES SortByStrength="true" ServerPrio="true" CheckConfig="true">
        <CIPHER-SUITE Use="true" Name="TLS_AES_256_GCM_SHA384"/>
        <CIPHER-SUITE Use="true" Name="TLS_AES_128_GCM_SHA256"/>
        <CIPHER-SUITE Use="true" Name="ECDHE-ECDSA-AES256-GCM-SHA384"/>
        <CIPHER-SUITE Use="true" Name="ECDHE-ECDSA-AES128-GCM-SHA256"/>
        <CIPHER-SUITE Use="true" Name="ECDHE-ECDSA-AES128-SHA256"/>
      </CIPHER-SUITES>
      <PortsRequestingClientCerts FailIfNoTrustedClientCerts="false">
        <PORT Id="cert-*" FailIfNoCert="true"/>
      </PortsRequestingClientCerts>
      <SSL-CACHING Server="true"/>
      <SERVER-CERTS ValidateTime="false" ValidateAlways="false" ValidateConfig="true" AutoCreate="true"
                    CreateForIPAddr="false" AutoCreateCACert="true" IgnoreForeignCerts="true"/>
    </SSL>)";
    }

    const HRLN_SSL_IF* SSL() const { return m_pSSL; }
    FakeStore& Store() { return m_store; }
    const Certificates& Certs() const { return m_certs; }
    StartedCore& Core() { return m_core; }
    // Given to Connection as the local port, it makes the service treat the connection as accepted
    // on the cert-https listener, whatever port the socket really has.
    uint16_t CertRequestPort() const { return m_unCertPort; }

private:
    // Static, because it is called while the members are still being initialized; the port it
    // needs is passed in.
    static CoreOptions Options(uint16_t a_unHttpsPort)
    {
        CoreOptions options;
        options.unHttpPort = FreePort();
        options.unHttpsPort = a_unHttpsPort;
        options.unTraceLevel = HRLN_LVL_FILE;
        return options;
    }
    // Called from the initializer of m_core. It reads m_unHttpsPort and sets m_unCertPort, so both
    // must be declared before m_core.
    std::string Config(const std::string& a_strSSLSection, const std::string& a_strGeneric)
    {
        m_unCertPort = FreePort();
        // An empty name leaves the attribute out altogether, which differs from writing
        // GenericCert="".
        const std::string strGeneric = a_strGeneric.empty() ? "" : " GenericCert=\"" + a_strGeneric + "\"";
        return WebCfg("<SERVERS>\n"
                      "  <LISTEN Address=\"127.0.0.1\" Port=\"" + std::to_string(m_unHttpsPort) +
                          "\" Family=\"HTTPS\" Id=\"primary-https\" IsSslServer=\"true\"/>\n"
                      "  <LISTEN Address=\"127.0.0.1\" Port=\"" + std::to_string(m_unCertPort) +
                          "\" Family=\"HTTPS\" Id=\"cert-https\" IsSslServer=\"true\"/>\n"
                      "</SERVERS>\n<SSL-SERVER>\n  <SERVER-CERTIFICATES Store=\"SERVERCERTS\"" + strGeneric +
                          "/>\n  <TC-CERTIFICATES Store=\"TrustedClients\"/>\n</SSL-SERVER>",
                      "<CONFIGURATION_DATA>\n" + a_strSSLSection + "\n</CONFIGURATION_DATA>");
    }

    // Must stay above m_core: members are initialized in declaration order, and further down this
    // 0 would overwrite the port that Config has already chosen.
    uint16_t m_unCertPort = 0;
    uint16_t m_unHttpsPort;
    Certificates m_certs;
    StartedCore m_core;
    FakeStore m_store;
    const HRLN_SSL_IF* m_pSSL = nullptr;
    const HRLN_CERTSTORE_IF* m_pPreviousStore = nullptr;
};

// What a TLS client at the other end does, and what it saw.
struct ClientPlan {
    // Setting both limits to the same version pins the connection to it.
    int nMinVersion = TLS1_2_VERSION;
    int nMaxVersion = TLS1_3_VERSION;
    std::vector<std::string> alpn;
    std::string strRequest = "ping";
    // The default fits "pong", the default answer of Connection. A test with a longer answer must
    // raise it, or the client stops reading early.
    size_t unExpect = 4;          // bytes of answer to read
    std::string strCert;          // client certificate file and key file
    std::string strKey;
    // The TLS library takes its own reference, so the caller still has to free this one.
    SSL_SESSION* pSession = nullptr;  // offered for resumption
    // Needs nMaxVersion at TLS 1.2, since TLS 1.3 has no renegotiation. The request is not sent in
    // this case.
    bool bRenegotiate = false;
    bool bNoCloseNotify = false;  // the client ends with the TCP close alone
    int nRequests = 1;            // requests sent as records in one TCP send
    bool bKeyUpdate = false;      // TLS 1.3: new keys both ways before the request
};

// Writes the request n times as records and hands them to the socket in one
// send, so that the server receives them together.
inline void SendRecordsAtOnce(SSL* a_pSSL, int a_fd, const std::string& a_request, int a_nTimes)
{
    // SSL_set_fd uses one socket BIO for both directions, so the read side gives the BIO that must
    // return to the write side at the end.
    BIO* pSocket = SSL_get_rbio(a_pSSL);
    // Setting the memory BIO drops the write side's reference to the socket BIO. This extra one is
    // what the last line hands back.
    BIO_up_ref(pSocket);
    SSL_set0_wbio(a_pSSL, BIO_new(BIO_s_mem()));
    for (int i = 0; i < a_nTimes; ++i) {
        // Each call makes at least one record of its own: three times "ping" are three records
        // with four bytes of content each, all gathered in memory.
        SSL_write(a_pSSL, a_request.data(), static_cast<int>(a_request.size()));
    }
    char* pData = nullptr;
    const long lLength = BIO_ctrl(SSL_get_wbio(a_pSSL), BIO_CTRL_INFO, 0, &pData);  // the memory BIO's data
    ::send(a_fd, pData, static_cast<size_t>(lLength), 0);
    // This frees the memory BIO together with the bytes pData points to, so it has to come after
    // the send.
    SSL_set0_wbio(a_pSSL, pSocket);
}

struct ClientResult {
    // When this stays false, the answer, protocol and fingerprint are empty and pSession is null.
    bool bHandshake = false;
    std::string strAnswer;
    std::string strALPN;
    int nAlert = -1;          // alert received from the server, -1 when none
    bool bReused = false;
    bool bClosedAfterRenegotiation = false;
    SSL_SESSION* pSession = nullptr;  // for a later resumption (caller frees)
    // The raw 32 bytes of the SHA-256 digest of the server's certificate, not hex text; meant for
    // comparing two results.
    std::string strFingerprint;
};

// The library passes the alert level in the high byte and the description in the low one: 0x0228
// is level 2, description 40, and 40 is stored. A close_notify has description 0, so an orderly
// end by the server shows as 0 and not as -1. A later alert replaces an earlier one.
inline void InfoCallback(const SSL* a_pSSL, int a_nWhere, int a_nRet)
{
    if ((a_nWhere & SSL_CB_READ_ALERT) != 0) {
        auto* pResult = static_cast<ClientResult*>(SSL_get_app_data(a_pSSL));
        pResult->nAlert = a_nRet & 0xFF;
    }
}

// Connects, runs the plan's exchange and collects what the client saw. It blocks on the socket, so
// the server side must be pumped by another thread. The descriptor stays open, because SSL_free
// does not close a socket set with SSL_set_fd; the caller closes it.
inline ClientResult RunClient(int a_fd, const ClientPlan& a_plan)
{
    ClientResult result;
    SSL_CTX* pCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(pCtx, a_plan.nMinVersion);
    SSL_CTX_set_max_proto_version(pCtx, a_plan.nMaxVersion);
    // Level 0 keeps the client from refusing weak parameters by itself, so the outcome shows the
    // server's decision.
    SSL_CTX_set_security_level(pCtx, 0);
    SSL_CTX_set_info_callback(pCtx, InfoCallback);
    if (!a_plan.strCert.empty()) {
        SSL_CTX_use_certificate_file(pCtx, a_plan.strCert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(pCtx, a_plan.strKey.c_str(), SSL_FILETYPE_PEM);
    }
    std::string wire;
    for (const std::string& name : a_plan.alpn) {
        // ALPN wants each name after a length byte: "h2" and "http/1.1" become 02 h2 08 http/1.1,
        // 12 bytes in all. A name must therefore be at most 255 bytes long.
        wire += static_cast<char>(name.size());
        wire += name;
    }
    if (!wire.empty()) {
        SSL_CTX_set_alpn_protos(pCtx, reinterpret_cast<const unsigned char*>(wire.data()), static_cast<unsigned>(wire.size()));
    }
    SSL* pSSL = SSL_new(pCtx);
    // The alert callback writes through this pointer, so it has to be set before the handshake and
    // result must outlive pSSL.
    SSL_set_app_data(pSSL, &result);
    SSL_set_fd(pSSL, a_fd);
    if (a_plan.pSession != nullptr) {
        SSL_set_session(pSSL, a_plan.pSession);
    }
    if (SSL_connect(pSSL) == 1) {
        result.bHandshake = true;
        result.bReused = SSL_session_reused(pSSL) == 1;
        const unsigned char* pbyALPN = nullptr;
        unsigned int unLength = 0;
        SSL_get0_alpn_selected(pSSL, &pbyALPN, &unLength);
        // Without an agreed protocol the length is 0 and the string stays empty.
        result.strALPN.assign(reinterpret_cast<const char*>(pbyALPN), unLength);
        if (X509* pPeer = SSL_get1_peer_certificate(pSSL)) {
            unsigned char abyDigest[EVP_MAX_MD_SIZE];
            unsigned int unDigest = 0;
            X509_digest(pPeer, EVP_sha256(), abyDigest, &unDigest);
            result.strFingerprint.assign(reinterpret_cast<char*>(abyDigest), unDigest);
            X509_free(pPeer);
        }
        if (a_plan.bKeyUpdate) {
            SSL_key_update(pSSL, SSL_KEY_UPDATE_REQUESTED);  // goes out with the request
        }
        if (a_plan.bRenegotiate) {
            SSL_renegotiate(pSSL);
            // The return value is ignored, because the question is whether the connection
            // survives; the read after it tells.
            SSL_do_handshake(pSSL);
            char by = 0;
            result.bClosedAfterRenegotiation = SSL_read(pSSL, &by, 1) <= 0;
        } else if (a_plan.nRequests > 1 || SSL_write(pSSL, a_plan.strRequest.data(), static_cast<int>(a_plan.strRequest.size())) > 0) {
            if (a_plan.nRequests > 1) {
                // With several requests the condition above skips its own SSL_write, so exactly
                // nRequests copies go out.
                SendRecordsAtOnce(pSSL, a_fd, a_plan.strRequest, a_plan.nRequests);
                const timeval limit{5, 0};  // a stalled server fails the test instead of hanging it
                ::setsockopt(a_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
            }
            std::vector<char> buffer(65536);
            // Stops at unExpect or more bytes, since a read is appended whole. A close, an error
            // or the timeout leaves a shorter answer for the test to notice.
            while (result.strAnswer.size() < a_plan.unExpect) {
                const int n = SSL_read(pSSL, buffer.data(), static_cast<int>(buffer.size()));
                if (n <= 0) {
                    break;
                }
                result.strAnswer.append(buffer.data(), static_cast<size_t>(n));
            }
        }
        // Taken after the answer was read, because TLS 1.3 sends its session tickets after the
        // handshake and they are processed during reads.
        result.pSession = SSL_get1_session(pSSL);
        if (!a_plan.bNoCloseNotify) {
            // One call sends close_notify and does not wait for the server's; the read further
            // down can pick that up.
            SSL_shutdown(pSSL);
        }
    } else {
        // The client certificate is refused after the TLS 1.3 handshake: its alert arrives with the first read.
        char by = 0;
        SSL_read(pSSL, &by, 1);
    }
    // Gives an alert still under way a chance to be seen. It is left out when the client sent no
    // close_notify, since the server may then have nothing to send and the read would block.
    if (result.nAlert < 0 && !a_plan.bNoCloseNotify) {
        char by = 0;
        SSL_read(pSSL, &by, 1);
    }
    SSL_free(pSSL);
    SSL_CTX_free(pCtx);
    // The error queue belongs to the thread, and handshakes that fail on purpose leave entries in
    // it.
    ERR_clear_error();
    return result;
}

// One accepted connection as the socket layer holds it: the block of the
// service, the callbacks it is given, and the owner's side (answers every
// request with the answer text, or with a_unAnswerSize bytes).
class Connection {
public:
    // Sets up listener, client and accepted socket on loopback, then asks the service for its
    // block. The outcome is kept in CreateResult() so that a test can expect a refusal. A local
    // port of 0 stands for the port really used.
    Connection(const HRLN_SSL_IF* a_pSSL, uint16_t a_unLocalPort = 0) : m_pSSL(a_pSSL)
    {
        const uint16_t unPort = sockclient::FreePort();
        HRLN_SOCKADDR loopback{};
        loopback.unFamily = HRLN_AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &loopback.unAddr);
        uint32_t unStage = 0;
        EXPECT_FALSE(HRLN_IS_ERROR(HRLNP_ServerSocketCreateInternal(HRLN_SOCK_STREAM, &loopback, unPort, &m_hListener, &unStage)));
        // Connecting before accepting works in one thread, because the system completes the
        // connection in the listener's queue.
        m_nClientFd = sockclient::Connect("127.0.0.1", unPort);
        uint16_t unLocalPort = 0;
        HRLN_SOCKADDR peer{};
        // Up to 200 tries with 5 ms between them, so about one second for the connection to
        // appear.
        for (int i = 0; i < 200 && m_hAccepted == HRLN_SOCK_INVALID_SOCKET; ++i) {
            if (HRLN_IS_ERROR(SOCK_SocketAccept(m_hListener, &unLocalPort, &peer, &m_hAccepted))) {
                ::usleep(5000);
            }
        }
        // The object's own address goes in twice, as cookie and as entry, so it must not move
        // while the block lives; copying is deleted for that reason.
        m_createResult = m_pSSL->CreateSSLConnCtx(m_hAccepted, Owner, StartAsync, StopAsync, ModifyEvent, RaiseException, this,
                                                  a_unLocalPort != 0 ? a_unLocalPort : unPort, Entry(), 0, nullptr, &m_pBlock);
    }
    ~Connection()
    {
        CloseClient();
        // As the socket layer does: a deferred close is repeated on later events.
        for (int i = 0; i < 400 && HRLN_HAS_STATUS(Delete(), ST_NOT_INITIALIZED); ++i) {
            // Events are what lets a deferred close finish. With 400 rounds of at most 5 ms, the
            // wait ends after about two seconds.
            Pump(5);
        }
        // The sockets are closed last, because the service may still use the accepted one while
        // its block is being closed.
        SOCK_SocketClose(m_hAccepted);
        SOCK_SocketClose(m_hListener);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    HRESULT32 CreateResult() const { return m_createResult; }
    void* Block() const { return m_pBlock; }
    // This is no real list entry, just the object's address in the type the callbacks expect. It
    // may be passed around and turned back by Of, but not read as an entry.
    HRLN_SL_Entry* Entry() { return reinterpret_cast<HRLN_SL_Entry*>(this); }

    // Runs the client in a thread and the server side here until the client is done.
    ClientResult Run(const ClientPlan& a_plan)
    {
        std::atomic<bool> bDone{false};
        ClientResult result;
        // The thread fills result and this side reads it after the join, so it needs no lock. The
        // socket is closed before bDone is set, so the server side can already meet the end of the
        // connection in the rounds that follow.
        std::thread client([&] {
            result = RunClient(m_nClientFd, a_plan);
            CloseClient();
            bDone = true;
        });
        // At most 4000 rounds of up to 5 ms, about 20 seconds. Once the block is gone Pump returns
        // at once, and the join does the remaining waiting.
        for (int i = 0; i < 4000 && !bDone; ++i) {
            Pump(5);
        }
        client.join();
        // The client's last bytes and its close may still be unread when it reports done; these
        // rounds let the service handle them.
        for (int i = 0; i < 10; ++i) {
            Pump(1);
        }
        return result;
    }

    // The client sends raw bytes and goes away (a reset when unread data waits).
    void AbortClient(const std::string& a_bytes)
    {
        sockclient::SendAll(m_nClientFd, a_bytes);
        // A few rounds let the service take in the bytes before the connection breaks off.
        for (int i = 0; i < 5; ++i) {
            Pump(2);
        }
        CloseClient();
        // Ends as soon as a pump has deleted the block, or after about two seconds.
        for (int i = 0; i < 400 && m_pBlock != nullptr; ++i) {
            Pump(5);
        }
    }

    void CloseClient()
    {
        // The exchange hands the descriptor to one caller only. The client thread and the
        // destructor can both come here, and the second gets -1 and closes nothing.
        const int fd = m_nClientFd.exchange(-1);
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // One round of the socket loop: a writable event while an asynchronous send
    // runs, else a readable (or forced) event when there is something to read;
    // the peer's end is a closed event, after which the owner closes. Without the
    // loop's look (m_bLoopLooks false) the end is a readable event too.
    void Pump(int a_nWaitMs)
    {
        if (m_pBlock == nullptr || !HRLN_SSL_IsLive(static_cast<TlsConnectionContext*>(m_pBlock))) {
            return;
        }
        // While a send is pending only writability counts, so incoming data waits. A forced read
        // does not wait in poll, because data already taken from the socket would never make it
        // readable.
        pollfd pfd{m_hAccepted, static_cast<short>(m_bAsync ? POLLOUT : POLLIN), 0};
        const bool bReady = ::poll(&pfd, 1, m_bForced ? 0 : a_nWaitMs) > 0;
        HRESULT32 answer = 0;
        if (m_bAsync) {
            if (!bReady) {
                return;
            }
            answer = m_pSSL->SOCKCB(Entry(), HRLN_SOCK_EVENT_WRITE, m_pBlock, m_unRequested);
        } else if (bReady && m_bLoopLooks && PeerGone()) {
            answer = m_pSSL->SOCKCB(Entry(), HRLN_SOCK_EVENT_CLOSE, m_pBlock, m_unRequested);
            // Marks the connection for the deletion below whatever the service answered; the flag
            // stays set, so a deferred deletion is tried again at the next event.
            m_bRaised = true;
        } else if (bReady || m_bForced) {
            answer = m_pSSL->SOCKCB(Entry(), bReady ? HRLN_SOCK_EVENT_READ : HRLN_SOCK_EVENT_FORCED_READ, m_pBlock, m_unRequested);
        } else {
            return;
        }
        m_answers.push_back(answer);
        // Three things close the connection: an error answer, a raised exception or seen end of
        // the peer, and, without the loop's look, a close event as the last one the owner
        // received.
        if (HRLN_IS_ERROR(answer) || m_bRaised || (!events.empty() && events.back() == HRLN_SOCK_EVENT_CLOSE && !m_bLoopLooks)) {
            Delete();
        }
    }

    // The socket layer's close: a deferred deletion is repeated later.
    HRESULT32 Delete()
    {
        // Returning 0 for a block already gone ends the destructor's loop at once.
        if (m_pBlock == nullptr) {
            return 0;
        }
        const HRESULT32 result = m_pSSL->DeleteSSLConnCtx(&m_pBlock);
        // ST_NOT_INITIALIZED means the deletion is deferred and the block must be kept for another
        // try. After any other result, errors included, the pointer is dropped and not used again.
        if (!HRLN_HAS_STATUS(result, ST_NOT_INITIALIZED)) {
            m_pBlock = nullptr;
        }
        return result;
    }

    // What the owner callback was told, in order; protocols has the matching value at the same
    // index.
    std::vector<uint32_t> events;
    std::vector<uint32_t> protocols;
    // The results of the events sent by Pump; write events sent inside SendAll are not recorded.
    std::vector<HRESULT32> m_answers;
    // Filled by the default reaction alone; a test that sets onRead has to collect the data
    // itself.
    std::string strReceived;
    std::string strAnswer = "pong";
    std::function<void(Connection&)> onRead;  // replaces the owner's default reaction
    bool m_bRaised = false;
    bool m_bLoopLooks = true;  // the socket loop peeks to tell data from the peer's end
    uint32_t m_unRequested = HRLN_SOCK_MASK_SERVER | HRLN_SOCK_EVENT_FORCED_READ;

    const HRLN_SSL_IF* m_pSSL;
    void* m_pBlock = nullptr;

    // Sends the whole text as the owner would, waiting for writable events.
    void SendAll(const std::string& a_text)
    {
        size_t unSent = 0;
        for (int i = 0; i < 20000 && unSent < a_text.size(); ++i) {
            // The service may take less than offered, so the next call starts behind what was
            // accepted: after 16384 of 100000 bytes it continues at offset 16384.
            const int32_t n = m_pSSL->Send(m_pBlock, a_text.data() + unSent, static_cast<int32_t>(a_text.size() - unSent));
            if (n < 0) {
                break;
            }
            unSent += static_cast<size_t>(n);
            // StopAsync clears m_bAsync from within a write event, which ends this loop. Otherwise
            // it gives up after 200 waits of 20 ms, about four seconds.
            for (int j = 0; j < 200 && m_bAsync; ++j) {
                pollfd pfd{m_hAccepted, POLLOUT, 0};
                ::poll(&pfd, 1, 20);
                if (HRLN_IS_ERROR(m_pSSL->SOCKCB(Entry(), HRLN_SOCK_EVENT_WRITE, m_pBlock, m_unRequested))) {
                    return;
                }
            }
            if (m_bAsync) {
                return;  // the peer stopped reading
            }
        }
    }

private:
    bool PeerGone() const
    {
        char by = 0;
        // Peeking leaves the byte for the service to read. 0 is the peer's orderly end and an
        // error other than "would block" a broken connection; data still waiting hides the end
        // until it has been read.
        const ssize_t n = ::recv(m_hAccepted, &by, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    static Connection& Of(HRLN_SL_Entry* a_pEntry) { return *reinterpret_cast<Connection*>(a_pEntry); }
    // The service reports its events here. All are recorded, but only a read is acted on: by
    // onRead if set, else by one Receive and the answer text. Since the answer goes out from
    // inside the callback, SendAll calls back into the service while it is still handling the
    // read.
    static HRESULT32 Owner(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent, void* a_pCookie, uint16_t, uint32_t a_unProtocol)
    {
        Connection& self = *static_cast<Connection*>(a_pCookie);
        EXPECT_EQ(&self, &Of(a_pEntry));
        self.events.push_back(a_unEvent);
        self.protocols.push_back(a_unProtocol);
        if (a_unEvent != HRLN_SOCK_EVENT_READ) {
            return 0;
        }
        if (self.onRead) {
            self.onRead(self);
            return 0;
        }
        char abyBuffer[4096];
        const int32_t n = self.m_pSSL->Receive(self.m_pBlock, abyBuffer, sizeof(abyBuffer), 0);
        // Nothing received, or an error, gives no answer.
        if (n > 0) {
            self.strReceived.append(abyBuffer, static_cast<size_t>(n));
            self.SendAll(self.strAnswer);
        }
        return 0;
    }
    static HRESULT32 StartAsync(HRLN_SL_Entry* a_pEntry)
    {
        // Makes Pump wait for a writable socket instead of a readable one until StopAsync resets
        // it.
        Of(a_pEntry).m_bAsync = true;
        return 0;
    }
    static HRESULT32 StopAsync(HRLN_SL_Entry* a_pEntry)
    {
        Of(a_pEntry).m_bAsync = false;
        return 0;
    }
    static HRESULT32 ModifyEvent(HRLN_SL_Entry* a_pEntry, uint32_t a_bNeedRead)
    {
        // The service asks for a read without new socket data; the flag holds until it calls again
        // with 0.
        Of(a_pEntry).m_bForced = a_bNeedRead != 0;
        return 0;
    }
    static HRESULT32 RaiseException(HRLN_SL_Entry* a_pEntry, uint32_t)
    {
        // Only noted here, because the service is still working on the block during the callback;
        // Pump deletes it after the event has returned.
        Of(a_pEntry).m_bRaised = true;
        return 0;
    }

    HRLN_SOCKET m_hListener = HRLN_SOCK_INVALID_SOCKET;
    HRLN_SOCKET m_hAccepted = HRLN_SOCK_INVALID_SOCKET;
    // Atomic, because the client thread closes the socket through CloseClient while this object
    // belongs to the test's thread.
    std::atomic<int> m_nClientFd{-1};
    HRESULT32 m_createResult = 0;
    bool m_bAsync = false;
    bool m_bForced = false;
};

}  // namespace ssltest
