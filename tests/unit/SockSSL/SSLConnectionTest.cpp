// TLS connections of the "SSL" service over real sockets: versions, a large
// answer through asynchronous sending, ALPN, resumption, renegotiation, the
// error queue, deletion while the owner runs, client certificates and the
// deferred re-initialisation.
#include "SSLTestSupport.h"

namespace {

using namespace ssltest;

// The answer expected from DeleteSSLConnCtx when it is called from within the owner's own
// callback: the deletion is accepted but carried out later.
constexpr HRESULT32 SSL_DEFERRED_DELETE = static_cast<HRESULT32>(0xE684011Fu);

TEST(SSLConnection, VersionsAndALPN)
{
    SSLCore core;
    struct Case {
        const char* strName;
        int nMin;
        int nMax;
        std::vector<std::string> alpn;
        bool bHandshake;
        std::string strSelected;
        uint32_t unProtocol;
        int nAlert;
    };
    // An nAlert of -1 stands for no alert. The owner must be told protocol 1 for http/1.1 and also
    // without ALPN, and 2 for h2. In the last two cases the offer contains the letters h2 without
    // offering it: on the wire, "a\x02h2" becomes the bytes 04 61 02 68 32, whose tail looks
    // exactly like a separate entry "h2". A server that searches the bytes instead of stepping
    // from length to length would accept it.
    const Case cases[] = {
        {"TLS 1.2", TLS1_2_VERSION, TLS1_2_VERSION, {}, true, "", 1, -1},
        {"TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, {}, true, "", 1, -1},
        {"TLS 1.1 refused", TLS1_1_VERSION, TLS1_1_VERSION, {}, false, "", 0, SSL_AD_PROTOCOL_VERSION},
        {"TLS 1.0 refused", TLS1_VERSION, TLS1_VERSION, {}, false, "", 0, SSL_AD_PROTOCOL_VERSION},
        {"h2 offered second: server order", TLS1_3_VERSION, TLS1_3_VERSION, {"http/1.1", "h2"}, true, "h2", 2, -1},
        {"http/1.1 only", TLS1_2_VERSION, TLS1_3_VERSION, {"http/1.1"}, true, "http/1.1", 1, -1},
        {"h3 only", TLS1_3_VERSION, TLS1_3_VERSION, {"h3"}, false, "", 0, SSL_AD_NO_APPLICATION_PROTOCOL},
        // "h2" inside a longer entry is no offer of h2.
        {"h2 within an entry", TLS1_3_VERSION, TLS1_3_VERSION, {"xh2"}, false, "", 0, SSL_AD_NO_APPLICATION_PROTOCOL},
        {"h2 across entries", TLS1_3_VERSION, TLS1_3_VERSION, {std::string("a\x02h2", 4)}, false, "", 0,
         SSL_AD_NO_APPLICATION_PROTOCOL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        // A new connection for each case on the one shared core, so a refused handshake must also
        // leave the service able to serve the next case.
        Connection conn(core.SSL());
        ASSERT_EQ(conn.CreateResult(), 0x0000011F) << core.Core().TraceText();
        ClientPlan plan;
        plan.nMinVersion = c.nMin;
        plan.nMaxVersion = c.nMax;
        plan.alpn = c.alpn;
        const ClientResult result = conn.Run(plan);
        EXPECT_EQ(result.bHandshake, c.bHandshake);
        if (c.bHandshake) {
            EXPECT_EQ(result.strAnswer, "pong");
            EXPECT_EQ(conn.strReceived, "ping");
            EXPECT_EQ(result.strALPN, c.strSelected);
            // The loop below would pass without checking anything if no protocol had been
            // recorded.
            ASSERT_FALSE(conn.protocols.empty());
            for (uint32_t unProtocol : conn.protocols) {
                EXPECT_EQ(unProtocol, c.unProtocol);
            }
        } else {
            // The alert is the one the client saw. The owner must not have received any data from
            // a handshake that was refused.
            EXPECT_EQ(result.nAlert, c.nAlert);
            EXPECT_TRUE(conn.strReceived.empty());
        }
        // The session in the result belongs to the test and has to be freed here; it can be null
        // after a refused handshake.
        if (result.pSession != nullptr) {
            SSL_SESSION_free(result.pSession);
        }
    }
}

TEST(SSLConnection, LargeAnswerThroughAsynchronousSending)
{
    SSLCore core;
    // The record buffers are given back between records and taken again, also
    // around new keys that the client asks for.
    const std::pair<int, bool> cases[] = {{TLS1_2_VERSION, false}, {TLS1_3_VERSION, false}, {TLS1_3_VERSION, true}};
    // The key update is paired with TLS 1.3 only, since TLS 1.2 has no such message.
    for (const auto& [nVersion, bKeyUpdate] : cases) {
        SCOPED_TRACE(bKeyUpdate ? "key update" : "");
        Connection conn(core.SSL());
        std::string big(1024 * 1024, '\0');
        for (size_t i = 0; i < big.size(); ++i) {
            // The second term shifts the pattern by one every 977 bytes. Without it the bytes
            // would repeat every 256, and since a full TLS record carries 16384 bytes, swapped or
            // repeated records would look right. With it, offset 0 holds 0 and offset 16384 holds
            // 16 (16384 / 977).
            big[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
        }
        conn.strAnswer = big;
        ClientPlan plan;
        plan.nMinVersion = plan.nMaxVersion = nVersion;
        // Makes the client wait for the complete answer, not just its first records.
        plan.unExpect = big.size();
        plan.bKeyUpdate = bKeyUpdate;
        const ClientResult result = conn.Run(plan);
        EXPECT_TRUE(result.bHandshake);
        // A plain comparison, so a failure reports the received size and not a megabyte of binary
        // data.
        EXPECT_TRUE(result.strAnswer == big) << result.strAnswer.size();
        EXPECT_EQ(conn.strReceived, "ping");
        SSL_SESSION_free(result.pSession);
    }
}

TEST(SSLConnection, SessionResumptionAndEncryptThenMac)
{
    SSLCore core;
    ClientPlan plan;
    plan.nMinVersion = plan.nMaxVersion = TLS1_2_VERSION;
    ClientResult first;
    {
        Connection conn(core.SSL());
        first = conn.Run(plan);
        ASSERT_TRUE(first.bHandshake);
        EXPECT_FALSE(first.bReused);
    }
    // The plan only borrows the session. It must stay alive until the second run is over, which is
    // why both sessions are freed after it.
    plan.pSession = first.pSession;
    Connection conn(core.SSL());
    const ClientResult second = conn.Run(plan);
    EXPECT_TRUE(second.bReused);
    SSL_SESSION_free(first.pSession);
    SSL_SESSION_free(second.pSession);
    // Encrypt-then-MAC and the renegotiation refusal stay on the context.
    const uint64_t ullOptions = SSL_CTX_get_options(HRLN_SSL_g.pCtx);
    EXPECT_EQ(ullOptions & SSL_OP_NO_ENCRYPT_THEN_MAC, 0u);
    EXPECT_NE(ullOptions & SSL_OP_NO_RENEGOTIATION, 0u);
    EXPECT_NE(ullOptions & SSL_OP_CIPHER_SERVER_PREFERENCE, 0u);
}

TEST(SSLConnection, RenegotiationDropsTheConnection)
{
    SSLCore core;
    Connection conn(core.SSL());
    ClientPlan plan;
    // Pinned to TLS 1.2 because TLS 1.3 has no renegotiation. The first handshake has to succeed,
    // so that the close can only be a reaction to the second one.
    plan.nMinVersion = plan.nMaxVersion = TLS1_2_VERSION;
    plan.bRenegotiate = true;
    const ClientResult result = conn.Run(plan);
    EXPECT_TRUE(result.bHandshake);
    EXPECT_TRUE(result.bClosedAfterRenegotiation);
    SSL_SESSION_free(result.pSession);
}

// A stale error of another connection in the library's queue must not make a
// healthy connection's read fail.
TEST(SSLConnection, StaleLibraryErrorDoesNotDropAConnection)
{
    SSLCore core;
    Connection conn(core.SSL());
    // OpenSSL keeps its error queue per thread, and SSL_get_error looks at it, so a leftover entry
    // can turn a harmless "want read" into a fatal error. The first error is raised just before
    // the send, the second after it, where the connection's next TLS call would meet it.
    conn.onRead = [](Connection& a_conn) {
        char abyBuffer[64];
        const int32_t n = a_conn.m_pSSL->Receive(a_conn.m_pBlock, abyBuffer, sizeof(abyBuffer), 0);
        a_conn.strReceived.append(abyBuffer, n > 0 ? static_cast<size_t>(n) : 0);
        ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);  // left behind, as a failing neighbour would
        a_conn.SendAll(a_conn.strAnswer);
        ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    };
    ClientPlan plan;
    plan.strRequest = "ping";
    const ClientResult result = conn.Run(plan);
    EXPECT_EQ(result.strAnswer, "pong");
    // The answer alone could arrive before the connection is dropped, so each recorded answer of
    // the service is checked too.
    for (HRESULT32 answer : conn.m_answers) {
        EXPECT_FALSE(HRLN_IS_ERROR(answer)) << std::hex << answer;
    }
    SSL_SESSION_free(result.pSession);
}

TEST(SSLConnection, PeekAndDeletionFromInsideTheOwner)
{
    SSLCore core;
    Connection conn(core.SSL());
    HRESULT32 deleteAnswer = 0;
    std::string strPeeked;
    // The peek must leave the data in place, so the second receive returns the same four bytes.
    // The deletion comes last because the handler may not use the block after it.
    conn.onRead = [&](Connection& a_conn) {
        char abyFirst[16] = {};
        char abySecond[16] = {};
        const int32_t n1 = a_conn.m_pSSL->Receive(a_conn.m_pBlock, abyFirst, sizeof(abyFirst), HRLN_MSG_PEEK);
        const int32_t n2 = a_conn.m_pSSL->Receive(a_conn.m_pBlock, abySecond, sizeof(abySecond), 0);
        strPeeked.assign(abyFirst, n1 > 0 ? static_cast<size_t>(n1) : 0);
        a_conn.strReceived.assign(abySecond, n2 > 0 ? static_cast<size_t>(n2) : 0);
        // A copy of the pointer is handed over, since the call takes its address; the connection's
        // own m_pBlock is not exposed to it.
        void* pBlock = a_conn.m_pBlock;
        deleteAnswer = a_conn.m_pSSL->DeleteSSLConnCtx(&pBlock);
    };
    ClientPlan plan;
    // Asks for one byte although the handler sends none, so the client is still waiting when the
    // server's close arrives.
    plan.unExpect = 1;
    const ClientResult result = conn.Run(plan);
    EXPECT_EQ(strPeeked, "ping");
    EXPECT_EQ(conn.strReceived, "ping");
    EXPECT_EQ(deleteAnswer, SSL_DEFERRED_DELETE);
    // Freed once the owner's callback returned and the close_notify went out.
    EXPECT_EQ(HRLN_SSL_g.pHead, nullptr);
    EXPECT_EQ(conn.Delete(), 0x0000011F);  // the socket layer's later close finds it gone
    SSL_SESSION_free(result.pSession);
}

TEST(SSLConnection, ClientCertificates)
{
    SSLCore core;
    const Certificates& certs = core.Certs();
    struct Case {
        const char* strName;
        const char* strCert;
        bool bAccepted;
    };
    const Case cases[] = {
        {"issued by a stored CA", "client", true},
        {"issued by an unrelated CA", "stranger", false},
        {"none on a port that insists", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        // This port asks clients for a certificate and insists on one; the other tests use the
        // default port of the helper.
        Connection conn(core.SSL(), core.CertRequestPort());
        ASSERT_EQ(conn.CreateResult(), 0x0000011F) << core.Core().TraceText();
        CertHandle hFirst = nullptr;
        CertHandle hSecond = nullptr;
        // The handles are captured by reference and compared after the run. The handler stores the
        // certificate's common name in strReceived in place of the request, which is why "client"
        // and not "ping" is expected below.
        conn.onRead = [&](Connection& a_conn) {
            char abyBuffer[16];
            a_conn.m_pSSL->Receive(a_conn.m_pBlock, abyBuffer, sizeof(abyBuffer), 0);
            EXPECT_EQ(a_conn.m_pSSL->GetClientCert(a_conn.m_pBlock, &hFirst), 0x0000011F);
            EXPECT_EQ(a_conn.m_pSSL->GetClientCert(a_conn.m_pBlock, &hSecond), 0x0000011F);
            X509* pX509 = nullptr;
            if (hFirst != nullptr && !HRLN_IS_ERROR(HRLN_SSL_g.pCert->GetX509Handle(hFirst, &pX509)) && pX509 != nullptr) {
                char strCN[64] = {};
                X509_NAME_get_text_by_NID(X509_get_subject_name(pX509), NID_commonName, strCN, sizeof(strCN));
                a_conn.strReceived = strCN;
            }
            a_conn.SendAll("ok");
        };
        ClientPlan plan;
        // In TLS 1.3 the client finishes its side of the handshake before the server has judged
        // the client certificate. Acceptance is therefore measured by the "ok" that arrives, not
        // by bHandshake.
        plan.nMinVersion = plan.nMaxVersion = TLS1_3_VERSION;
        plan.unExpect = 2;
        // An empty name leaves both paths unset, so the client has no certificate to present.
        if (*c.strCert != '\0') {
            plan.strCert = certs.Path(std::string(c.strCert) + ".crt");
            plan.strKey = certs.Path(std::string(c.strCert) + ".key");
        }
        const ClientResult result = conn.Run(plan);
        EXPECT_EQ(result.strAnswer == "ok", c.bAccepted);
        if (c.bAccepted) {
            EXPECT_EQ(conn.strReceived, "client");
            EXPECT_EQ(hFirst, hSecond);  // converted once, kept by the connection
        } else {
            // Only the presence of an alert is checked, since an unrelated issuer and a missing
            // certificate are refused for different reasons.
            EXPECT_NE(result.nAlert, -1);
        }
        if (result.pSession != nullptr) {
            SSL_SESSION_free(result.pSession);
        }
    }
    // The client CA list names the trusted CA.
    STACK_OF(X509_NAME)* pNames = SSL_CTX_get_client_CA_list(HRLN_SSL_g.pCtx);
    // One name exactly: the stranger's issuer must not be in the list. The assertion also guards
    // the access to element 0 below.
    ASSERT_EQ(sk_X509_NAME_num(pNames), 1);
    char strName[64];
    X509_NAME_oneline(sk_X509_NAME_value(pNames, 0), strName, sizeof(strName));
    EXPECT_STREQ(strName, "/CN=clientca");
}

TEST(SSLConnection, ReloadServesNewClientsAtOnceAndEndsWithTheOpenConnections)
{
    SSLCore core;
    std::string strFirst;
    {
        // Records the fingerprint of the certificate served before the reload, to compare with the
        // one served after it.
        Connection warmUp(core.SSL());
        const ClientResult result = warmUp.Run(ClientPlan());
        strFirst = result.strFingerprint;
        SSL_SESSION_free(result.pSession);
    }
    const size_t unReinits = core.Store().reinitFlags.size();
    // Allocated on the heap so that the test decides when this connection ends. It has to be
    // opened before the reload and outlive the fresh connection below.
    auto* pOpen = new Connection(core.SSL());
    core.Store().stores["SERVERCERTS"]["GENERIC"] = {core.Certs().Cert("server2"), core.Certs().Key("server2")};
    // The first request is accepted with one code; the second, made while the first is still
    // pending, gets a different one. The store must have been called once only, which the count
    // taken above proves.
    EXPECT_EQ(core.SSL()->ReinitSSLCertificates(0x10), static_cast<HRESULT32>(0xE68A011Fu));
    EXPECT_EQ(core.SSL()->ReinitSSLCertificates(0x10), static_cast<HRESULT32>(0xE712011Fu));
    // The reload ran at once: renewal of unfit certificates (one not valid yet
    // too) with CA creation, foreign ones kept, the generic name first.
    ASSERT_EQ(core.Store().reinitFlags.size(), unReinits + 1);
    EXPECT_EQ(core.Store().reinitFlags.back(), 0x32u);
    EXPECT_EQ(core.Store().reinitNames.back().front(), "GENERIC");
    {
        // New clients are served meanwhile, with the new certificate.
        Connection fresh(core.SSL());
        const ClientResult result = fresh.Run(ClientPlan());
        EXPECT_TRUE(result.bHandshake);
        EXPECT_NE(result.strFingerprint, strFirst);
        SSL_SESSION_free(result.pSession);
    }
    // The fresh connection has already ended here, and that must not complete the switch: only
    // connections from before the reload count. Deleting pOpen, the last of them, clears the
    // request and brings the old count to zero.
    EXPECT_TRUE(HRLN_SSL_g.bRequestReInit) << "the switch waits for the connection opened before it";
    delete pOpen;
    EXPECT_FALSE(HRLN_SSL_g.bRequestReInit);
    EXPECT_EQ(HRLN_SSL_g.unOldSessionCount, 0u);
}

TEST(SSLConnection, AbortedConnectionsLeaveNothing)
{
    SSLCore core;
    // The start of a client hello, then the client is gone.
    const std::string strHelloStart("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    // Even rounds send the partial hello, odd rounds send nothing, so the client disappears both
    // within the handshake and before it. The block must be gone while the Connection object still
    // exists, not just after its destructor.
    for (int i = 0; i < 150; ++i) {
        Connection conn(core.SSL());
        ASSERT_EQ(conn.CreateResult(), 0x0000011F);
        conn.AbortClient(i % 2 == 0 ? strHelloStart : std::string());
        EXPECT_EQ(conn.Block(), nullptr);
    }
    // Mid-answer: the client reads a little of a large answer and goes away.
    for (int i = 0; i < 50; ++i) {
        Connection conn(core.SSL());
        // The client stops after about 1000 of 524288 bytes, so the server still has most of the
        // answer to send when the peer goes away. The versions alternate between rounds.
        conn.strAnswer = std::string(512 * 1024, 'x');
        ClientPlan plan;
        plan.nMinVersion = plan.nMaxVersion = i % 2 == 0 ? TLS1_2_VERSION : TLS1_3_VERSION;
        plan.unExpect = 1000;
        const ClientResult result = conn.Run(plan);
        EXPECT_TRUE(result.bHandshake);
        SSL_SESSION_free(result.pSession);
    }
    // Checked once after all 200 connections: a single one left in the list or in the count makes
    // this fail.
    EXPECT_EQ(HRLN_SSL_g.pHead, nullptr);
    EXPECT_EQ(HRLN_SSL_g.unSessionCount, 0u);
}

// Without the socket loop's look, the read finds the peer's end: the owner gets
// the close event, as from the loop, and nothing is answered as a TLS failure.
TEST(SSLConnection, TheReadPassesThePeersEndOn)
{
    SSLCore core;
    const std::string strHelloStart("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    for (const std::string& bytes : {std::string(), strHelloStart}) {
        Connection conn(core.SSL());
        // Has to be set before the client acts. With the loop's look switched off, the read is
        // what has to discover that the peer has gone.
        conn.m_bLoopLooks = false;
        conn.AbortClient(bytes);
        EXPECT_EQ(conn.Block(), nullptr) << bytes.size();
        // Guards the call to back() below, which is undefined on an empty vector.
        ASSERT_FALSE(conn.events.empty());
        EXPECT_EQ(conn.events.back(), HRLN_SOCK_EVENT_CLOSE);
        for (const HRESULT32 answer : conn.m_answers) {
            EXPECT_FALSE(HRLN_IS_ERROR(answer)) << std::hex << answer;
        }
    }
    for (const int nVersion : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        Connection conn(core.SSL());
        conn.m_bLoopLooks = false;
        ClientPlan plan;
        plan.nMinVersion = plan.nMaxVersion = nVersion;
        // The exchange completes normally, then the client leaves without TLS's closing message.
        // The owner must still get the close event as its last one, the block must be released,
        // and no recorded answer may be an error.
        plan.bNoCloseNotify = true;
        const ClientResult result = conn.Run(plan);
        EXPECT_EQ(result.strAnswer, "pong");
        SSL_SESSION_free(result.pSession);
        EXPECT_EQ(conn.strReceived, "ping");
        EXPECT_EQ(conn.Block(), nullptr) << nVersion;
        EXPECT_EQ(conn.events.back(), HRLN_SOCK_EVENT_CLOSE);
        for (const HRESULT32 answer : conn.m_answers) {
            EXPECT_FALSE(HRLN_IS_ERROR(answer)) << std::hex << answer;
        }
    }
    EXPECT_EQ(HRLN_SSL_g.pHead, nullptr);
    EXPECT_EQ(HRLN_SSL_g.unSessionCount, 0u);
}

// Records that arrive together are read ahead at once; the ones behind the
// first are answered although the socket has nothing more to tell.
TEST(SSLConnection, RecordsReadAheadAreAllAnswered)
{
    SSLCore core;
    for (const int nVersion : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        Connection conn(core.SSL());
        ClientPlan plan;
        plan.nMinVersion = plan.nMaxVersion = nVersion;
        plan.nRequests = 3;
        // Three answers of four bytes. If only the first record were handled, the client would get
        // 4 of the 12 bytes and wait in vain for the rest.
        plan.unExpect = 12;
        const ClientResult result = conn.Run(plan);
        EXPECT_EQ(result.strAnswer, "pongpongpong") << nVersion;
        // The requests are appended in the order they are read, so this also shows that none was
        // skipped or handed over twice.
        EXPECT_EQ(conn.strReceived, "pingpingping");
        SSL_SESSION_free(result.pSession);
    }
}

}  // namespace
