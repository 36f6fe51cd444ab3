// HTTPS through the whole HTTP layer: the shipped configuration with one TLS
// server on a free loopback port, the socket loop on its own thread, a test
// application at "/t", and curl and openssl s_client as the clients. The
// certificate comes from the stand-in store.
#include <cstdio>
#include <mutex>

#include "SSLTestSupport.h"
#include "TestFiles.h"
#include "SockLoop.h"
#include "harlune/Core/HTTPCore/HttpCore.h"

namespace {

using namespace ssltest;

// Runs the command through a shell and returns everything it printed. The appended 2>&1 binds to
// the last command of a pipeline, so for "echo | timeout 10 openssl ..." it is openssl's error
// text that gets merged in. The status is the raw value from pclose, or -1 when the pipe could not
// be opened; 0 means a normal exit with code 0.
std::string Shell(const std::string& a_command, int* a_pnStatus = nullptr)
{
    std::string output;
    FILE* pPipe = ::popen((a_command + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t n = 0;
    while (pPipe != nullptr && (n = std::fread(buffer, 1, sizeof(buffer), pPipe)) > 0) {
        output.append(buffer, n);
    }
    const int nStatus = pPipe != nullptr ? ::pclose(pPipe) : -1;
    if (a_pnStatus != nullptr) {
        *a_pnStatus = nStatus;
    }
    return output;
}

class Https : public ::testing::Test {
protected:
    // Takes the shipped configuration and swaps the whole SERVERS section for one HTTPS listener
    // on loopback, so the test opens no other port from that file.
    static std::string Config(uint16_t a_unHttpsPort)
    {
        std::ifstream in(std::string(WEBSRV2_SOURCE_DIR) + "/data/KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml");
        std::stringstream text;
        text << in.rdbuf();
        std::string config = text.str();
        ReplaceSection(config, "SERVERS",
                       "<LISTEN Address=\"127.0.0.1\" Port=\"" + std::to_string(a_unHttpsPort) +
                           "\" Family=\"HTTPS\" Id=\"primary-https\" IsSslServer=\"true\"/>");
        return config;
    }

    // Members are initialised in the order of their declaration, not of this list. m_unPort has to
    // stay declared before m_core, because both the configuration text and the core options read
    // it.
    Https() : m_unPort(FreePort()), m_core({{"WebCfg.xml", Config(m_unPort)}}, CoreOptions{FreePort(), m_unPort, 500}) {}

    void SetUp() override
    {
        ASSERT_FALSE(HRLN_IS_ERROR(m_core.Result())) << m_core.TraceText();
        // Entry is a static callback without a user pointer, so it finds the running fixture
        // through this pointer.
        s_pSelf = this;
        MCB* pMCB = m_core.Mcb();
        m_pPreviousStore = HRLN_SSL_g.pCertstore;
        HRLN_SSL_g.pCertstore = m_store.Table();
        m_store.stores["SERVERCERTS"]["QUORVANT.P12"] = {m_certs.Cert("server"), m_certs.Key("server")};
        m_store.stores["CA"]["ROOT"] = {m_certs.Cert("root"), ""};
        const HRLN_SSL_IF* pSSL = nullptr;
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "SSL", &pSSL)));
        // The order is the server's preference: h2 wins even when a client lists http/1.1 first.
        // The s_client case further down relies on it.
        const char* const astrALPN[] = {"h2", "http/1.1"};
        pSSL->SetALPNPatterns(2, astrALPN);
        HRLN_Free(pMCB, "SSL", &pSSL);
        ASSERT_EQ(HRLN_HTTP_Initialize(nullptr, nullptr), HRLN_RESULT(ST_OK, MODULE_CORE)) << m_core.TraceText();
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "SockIF", &m_pSockIF)));
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->RegisterApplication("/t", Entry, nullptr, 0)));
        pMCB->StartupComplete();
        // Started last, so the application is registered and the startup complete before the
        // loop's thread begins to run.
        m_loop.Start(m_pSockIF);
    }

    void TearDown() override
    {
        // The loop uses the socket interface, so it has to stop before that interface is released
        // and the HTTP layer terminated. The check for live connections comes after the
        // termination, which is the last chance for them to be closed.
        m_loop.Stop();
        if (m_pSockIF != nullptr) {
            HRLN_Free(m_core.Mcb(), "SockIF", &m_pSockIF);
        }
        HRLN_HTTP_Terminate();
        EXPECT_EQ(HRLN_SSL_g.pHead, nullptr) << "live TLS connections left";
        HRLN_SSL_g.pCertstore = m_pPreviousStore;
        s_pSelf = nullptr;
    }

    std::string Url(const std::string& a_path) const { return "https://127.0.0.1:" + std::to_string(m_unPort) + a_path; }
    std::string Port() const { return std::to_string(m_unPort); }
    std::string Tail()
    {
        // The loop may still be running, so the trace is read under its lock. A trace of 8500
        // characters is cut to start at 500; one of up to 8000 is returned whole.
        auto lock = m_loop.Lock();
        const std::string text = m_core.TraceText();
        return text.substr(text.size() > 8000 ? text.size() - 8000 : 0);
    }

    // What Entry answers. The test changes it only between two Shell calls, each of which returns
    // after curl has exited.
    std::string m_strBody = "hello over TLS";
    std::string m_strLastProtocol;

private:
    static HRESULT32 Entry(ECB* a_pECB)
    {
        const MSTR body = MSTR_View(s_pSelf->m_strBody.data(), static_cast<uint32_t>(s_pSelf->m_strBody.size()));
        return a_pECB->HTTP_SendResponse(&a_pECB, &body, "200 OK", "text/plain", nullptr, nullptr);
    }

    static inline Https* s_pSelf = nullptr;
    Certificates m_certs;
    FakeStore m_store;
    const HRLN_CERTSTORE_IF* m_pPreviousStore = nullptr;
    uint16_t m_unPort;
    StartedCore m_core;
    const HRLN_SOCKIF_IF* m_pSockIF = nullptr;
    SockLoop m_loop;
};

TEST_F(Https, CurlGetsSmallAndLargerBodiesOverBothVersions)
{
    // curl takes --tlsv1.2 as a minimum, so --tls-max is needed to pin that version. --http1.1
    // keeps curl from negotiating h2, and -s keeps progress text out of the output that is
    // compared with the body.
    for (const char* strVersion : {"--tlsv1.2 --tls-max 1.2", "--tlsv1.3"}) {
        SCOPED_TRACE(strVersion);
        int nStatus = 0;
        EXPECT_EQ(Shell("curl -sk --http1.1 " + std::string(strVersion) + " " + Url("/t/small"), &nStatus), m_strBody);
        EXPECT_EQ(nStatus, 0);
    }
    // Larger than what the sockets take at once; the HTTP layer's answer buffer
    // bounds one response.
    m_strBody.assign(256 * 1024, 'a');
    // Puts a marker letter from 'b' to 'x' every 4093 bytes: offset 0 gets 'b', offset 4093 gets
    // 'x' (4093 % 23 is 22), offset 8186 gets 'w'. Lost or swapped blocks then show up, which a
    // body of only 'a' would hide.
    for (size_t i = 0; i < m_strBody.size(); i += 4093) {
        m_strBody[i] = static_cast<char>('b' + i % 23);
    }
    for (const char* strVersion : {"--tlsv1.2 --tls-max 1.2", "--tlsv1.3"}) {
        SCOPED_TRACE(strVersion);
        const std::string strOut = Shell("curl -sk --http1.1 -o - " + std::string(strVersion) + " " + Url("/t/large"));
        // Compared inside EXPECT_TRUE so that a failure prints the size and the end of the trace
        // instead of two bodies of 256 KiB.
        EXPECT_TRUE(strOut == m_strBody) << strOut.size() << Tail();
    }
}

TEST_F(Https, OpensslClientVersionsAlpnAndResumption)
{
    const std::string strConnect = "openssl s_client -connect 127.0.0.1:" + Port() + " -servername localhost";
    struct Case {
        std::string strArgs;
        std::string strExpected;
    };
    // Each expected text is searched for in what s_client prints. The first case offers http/1.1
    // first and must still end with h2. Alert 120 is TLS's no_application_protocol, the answer to
    // a client whose only offer is unknown here.
    const Case cases[] = {
        {"-tls1_2 -alpn http/1.1,h2", "ALPN protocol: h2"},
        {"-tls1_3 -alpn h3", "alert number 120"},
        {"-tls1_1", "alert"},
        {"-tls1", "alert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strArgs);
        // The piped echo gives s_client an end of input, so it quits after the handshake; timeout
        // bounds a connection that hangs.
        const std::string strOut = Shell("echo | timeout 10 " + strConnect + " " + c.strArgs);
        EXPECT_NE(strOut.find(c.strExpected), std::string::npos) << strOut;
    }
    const std::string strSession = ::testing::TempDir() + "/tls-session-" + Port();
    // The first run saves its session to a file and the second presents it. TLS 1.2 is pinned
    // because its session is complete with the handshake, while TLS 1.3 sends tickets afterwards,
    // when s_client may already be quitting.
    Shell("echo | timeout 10 " + strConnect + " -tls1_2 -sess_out " + strSession);
    const std::string strResumed = Shell("echo | timeout 10 " + strConnect + " -tls1_2 -sess_in " + strSession);
    EXPECT_NE(strResumed.find("Reused, TLSv1.2"), std::string::npos) << strResumed;
    std::remove(strSession.c_str());
}

}  // namespace
