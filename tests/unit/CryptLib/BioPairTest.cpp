// A TLS connection through the socket BIO over the platform port's sockets on the
// simulated controller: the server side runs as the TLS service does
// (non-blocking accepted socket with a small send buffer, flushes), a blocking
// client in a thread reads 1 MB and checks it.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "CryptTestSupport.h"
#include "SockClient.h"
#include "harlune/Config/tqm/HrlnpSocket.h"
#include "host/inproc/SimInProcess.h"

namespace {

constexpr HRESULT32 FLUSH_ALL_SENT = 0x60420040;
constexpr HRESULT32 FLUSH_BYTES_LEFT = 0x60430040;
constexpr size_t kPayload = 1024 * 1024;

// A connection through the port: a listener on the loopback address, the
// client's end connected from outside, the accepted end as the socket layer
// gets it (non-blocking).
struct PortConnection {
    HRLN_SOCKET hListener = HRLN_SOCK_INVALID_SOCKET;
    HRLN_SOCKET hAccepted = HRLN_SOCK_INVALID_SOCKET;
    int nClientFd = -1;

    PortConnection()
    {
        const uint16_t unPort = sockclient::FreePort();
        HRLN_SOCKADDR loopback{};
        loopback.unFamily = HRLN_AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &loopback.unAddr);
        uint32_t unStage = 0;
        EXPECT_FALSE(HRLN_IS_ERROR(HRLNP_ServerSocketCreateInternal(HRLN_SOCK_STREAM, &loopback, unPort, &hListener, &unStage)));
        nClientFd = sockclient::Connect("127.0.0.1", unPort);
        EXPECT_GE(nClientFd, 0);
        uint16_t unLocalPort = 0;
        HRLN_SOCKADDR peer{};
        for (int i = 0; i < 100 && hAccepted == HRLN_SOCK_INVALID_SOCKET; ++i) {
            if (HRLN_IS_ERROR(SOCK_SocketAccept(hListener, &unLocalPort, &peer, &hAccepted))) {
                ::usleep(10000);
            }
        }
        EXPECT_NE(hAccepted, HRLN_SOCK_INVALID_SOCKET);
    }
    ~PortConnection()
    {
        SOCK_SocketClose(hAccepted);
        SOCK_SocketClose(hListener);
        if (nClientFd >= 0) {
            ::close(nClientFd);
        }
    }
};

void WaitFor(int a_nFd, short a_nEvents)
{
    pollfd pfd{a_nFd, a_nEvents, 0};
    ::poll(&pfd, 1, 200);
}

std::string Payload()
{
    std::string data(kPayload, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
    }
    return data;
}

// Reads everything the server sends until it closes.
void Client(int a_nFd, std::string* a_pReceived, bool* a_pbHandshake)
{
    SSL_CTX* pCtx = SSL_CTX_new(TLS_client_method());
    SSL* pSSL = SSL_new(pCtx);
    SSL_set_fd(pSSL, a_nFd);
    *a_pbHandshake = SSL_connect(pSSL) == 1;
    char buffer[8192];
    int n = 0;
    while (*a_pbHandshake && (n = SSL_read(pSSL, buffer, sizeof(buffer))) > 0) {
        a_pReceived->append(buffer, static_cast<size_t>(n));
    }
    SSL_free(pSSL);
    SSL_CTX_free(pCtx);
    ::close(a_nFd);
}

// A server connection through the socket BIO after its handshake with the
// client thread, which reads everything until the server closes.
struct TlsServer {
    SimInProcess sim;
    CryptCore crypt;
    const HRLN_PORTTLSLIB_IF* pTls = crypt.Tls();
    PortConnection connection;
    int nServerFd = connection.hAccepted;  // the runtime's sockets are the machine's descriptors
    std::string received;
    bool bClientHandshake = false;
    std::thread client;
    SSL_CTX* pCtx = nullptr;
    SSL* pSSL = nullptr;
    BioPair* pPair = nullptr;

    explicit TlsServer(int a_nSendBuffer = 0)
    {
        if (a_nSendBuffer != 0) {
            ::setsockopt(nServerFd, SOL_SOCKET, SO_SNDBUF, &a_nSendBuffer, sizeof(a_nSendBuffer));
        }
        client = std::thread(Client, connection.nClientFd, &received, &bClientHandshake);
        connection.nClientFd = -1;  // the client closes its end
        pCtx = NewServerContext();
        pSSL = pTls->SSL_new(pCtx);
        EXPECT_EQ(pTls->NewBioPair(pSSL, 8192, nServerFd, &pPair), 0x40u);
        SSL_set_accept_state(pSSL);
    }
    ~TlsServer()
    {
        if (client.joinable()) {
            ::shutdown(nServerFd, SHUT_RDWR);
            client.join();
        }
        // The BIO's record goes before the SSL object, which owns the BIO.
        pTls->FreeBioPair(&pPair);
        EXPECT_EQ(pPair, nullptr);
        pTls->SSL_free(pSSL);
        SSL_CTX_free(pCtx);
    }

    // Read when the library wants to, push out what it wrote.
    void Handshake()
    {
        ASSERT_NE(pPair, nullptr);
        int nAccept = 0;
        for (int i = 0; i < 500 && nAccept != 1; ++i) {
            nAccept = pTls->SSL_accept(pSSL);
            pTls->FlushNetworkBIO(pPair);
            if (nAccept != 1) {
                ASSERT_EQ(pTls->SSL_get_error(pSSL, nAccept), SSL_ERROR_WANT_READ) << i;
                WaitFor(nServerFd, POLLIN);
                pPair->bDrained = false;  // as the TLS service does on a readable event
            }
        }
        ASSERT_EQ(nAccept, 1);
        EXPECT_EQ(pTls->SSL_is_init_finished(pSSL), 1);
    }

    // Flushes until all is out; every flush's answer in order.
    std::vector<HRESULT32> Drain()
    {
        std::vector<HRESULT32> flushes;
        HRESULT32 flush = FLUSH_BYTES_LEFT;
        for (int i = 0; i < 10000 && flush == FLUSH_BYTES_LEFT; ++i) {
            flush = pTls->FlushNetworkBIO(pPair);
            flushes.push_back(flush);
            if (flush == FLUSH_BYTES_LEFT) {
                WaitFor(nServerFd, POLLOUT);
            }
        }
        EXPECT_EQ(flush, FLUSH_ALL_SENT);
        EXPECT_EQ(pTls->GetPendingNetworkBytes(pPair), 0u);
        return flushes;
    }

    // close_notify, the end, and what the client read.
    const std::string& Close()
    {
        pTls->SSL_shutdown(pSSL);
        pTls->FlushNetworkBIO(pPair);
        ::shutdown(nServerFd, SHUT_WR);
        client.join();
        EXPECT_TRUE(bClientHandshake);
        return received;
    }
};

TEST(CryptLibBioPair, TlsLoopbackMovesOneMegabyte)
{
    TlsServer server(4096);
    ASSERT_NO_FATAL_FAILURE(server.Handshake());
    const HRLN_PORTTLSLIB_IF* pTls = server.pTls;

    // The payload in records; output kept for a full socket makes the server wait.
    const std::string payload = Payload();
    std::vector<HRESULT32> flushes;
    size_t unSent = 0;
    while (unSent < payload.size()) {
        const int nChunk = static_cast<int>(std::min<size_t>(16384, payload.size() - unSent));
        const int nWritten = pTls->SSL_write(server.pSSL, payload.data() + unSent, nChunk);
        if (nWritten > 0) {
            unSent += static_cast<size_t>(nWritten);
            continue;
        }
        ASSERT_EQ(pTls->SSL_get_error(server.pSSL, nWritten), SSL_ERROR_WANT_WRITE);
        const HRESULT32 flush = pTls->FlushNetworkBIO(server.pPair);
        ASSERT_TRUE(flush == FLUSH_ALL_SENT || flush == FLUSH_BYTES_LEFT) << std::hex << flush;
        flushes.push_back(flush);
        if (flush == FLUSH_BYTES_LEFT) {
            EXPECT_GT(pTls->GetPendingNetworkBytes(server.pPair), 0u);
            WaitFor(server.nServerFd, POLLOUT);
        }
    }
    for (const HRESULT32 flush : server.Drain()) {
        flushes.push_back(flush);
    }
    EXPECT_NE(std::find(flushes.begin(), flushes.end(), FLUSH_BYTES_LEFT), flushes.end())
        << "the small send buffer left bytes for a later flush";
    const std::string& received = server.Close();
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload) << "the data arrived intact";
}

// Held records wait in the BIO (a flush by the library included) and leave
// at the holder's flush; past the bound what is held goes first.
TEST(CryptLibBioPair, HeldRecordsLeaveAtTheFlush)
{
    TlsServer server;
    ASSERT_NO_FATAL_FAILURE(server.Handshake());
    const HRLN_PORTTLSLIB_IF* pTls = server.pTls;
    server.Drain();

    const std::string payload = Payload().substr(0, 5 * 16384);
    server.pPair->unHold = 1;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(pTls->SSL_write(server.pSSL, payload.data() + i * 16384, 16384), 16384) << i;
    }
    const uint32_t unHeld = pTls->GetPendingNetworkBytes(server.pPair);
    EXPECT_GT(unHeld, 4u * 16384) << "nothing went to the socket";
    EXPECT_EQ(BIO_flush(SSL_get_wbio(server.pSSL)), 1);
    EXPECT_EQ(pTls->GetPendingNetworkBytes(server.pPair), unHeld) << "the library's flush leaves held records held";

    // A fifth record does not fit: the four leave first, the fifth is held.
    ASSERT_EQ(pTls->SSL_write(server.pSSL, payload.data() + 4 * 16384, 16384), 16384);
    EXPECT_LT(pTls->GetPendingNetworkBytes(server.pPair), unHeld);
    server.pPair->unHold = 0;
    server.Drain();
    EXPECT_TRUE(server.Close() == payload) << "the records arrived whole and in order";
}

TEST(CryptLibBioPair, FailedSocketFailsTheFlush)
{
    SimInProcess sim;
    CryptCore crypt;
    const HRLN_PORTTLSLIB_IF* pTls = crypt.Tls();
    PortConnection connection;
    ::shutdown(connection.hAccepted, SHUT_WR);  // sends fail for good
    SSL_CTX* pCtx = SSL_CTX_new(TLS_client_method());
    SSL* pSSL = pTls->SSL_new(pCtx);
    BioPair* pPair = nullptr;
    ASSERT_EQ(pTls->NewBioPair(pSSL, 4096, connection.hAccepted, &pPair), 0x40u);
    SSL_set_connect_state(pSSL);
    EXPECT_LE(SSL_do_handshake(pSSL), 0);  // the client hello cannot go out
    EXPECT_EQ(pTls->FlushNetworkBIO(pPair), 0xD6330040u);
    EXPECT_TRUE(crypt.Core().TraceContains("SENDING FAILED BUT DOES NOT INDICATE BLOCKING"));
    pTls->FreeBioPair(&pPair);
    pTls->SSL_free(pSSL);
    SSL_CTX_free(pCtx);
    pTls->FreeBioPair(&pPair);  // a cleared pointer is accepted
    EXPECT_EQ(pTls->GetPendingNetworkBytes(nullptr), 0u);
}

}  // namespace
