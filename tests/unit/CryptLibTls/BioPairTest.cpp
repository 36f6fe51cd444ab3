// A TLS connection through the BIO pair over a socket pair: the server side
// runs as the TLS service does (non-blocking socket, small send buffer,
// flushes), a blocking client in a thread reads 1 MB and checks it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"
#include "tests/unit/CryptLib/CryptTestSupport.h"

// The platform port's socket calls over the machine's descriptors: one send
// or receive each, so that a full socket shows as "would block".
int32_t HRLNP_SocketSend(HRLN_RAW_SOCKET a_hSocket, const void* a_pBuffer, int32_t a_nLength)
{
    return static_cast<int32_t>(::send(a_hSocket, a_pBuffer, static_cast<size_t>(a_nLength), MSG_NOSIGNAL));
}
int32_t HRLNP_SocketRecv(HRLN_RAW_SOCKET a_hSocket, void* a_pBuffer, int32_t a_nSize, uint32_t a_unFlags)
{
    return static_cast<int32_t>(::recv(a_hSocket, a_pBuffer, static_cast<size_t>(a_nSize), (a_unFlags & 2) != 0 ? MSG_PEEK : 0));
}
HRESULT32 HRLNP_GetSocketError(HRLN_RAW_SOCKET)
{
    return errno == EAGAIN || errno == EWOULDBLOCK ? HRLN_RESULT(ST_WOULD_BLOCK, MODULE_NONE)
                                                   : HRLN_RESULT(ST_PLATFORM, MODULE_NONE);
}

namespace {

constexpr HRESULT32 FLUSH_ALL_SENT = 0x60420040;
constexpr HRESULT32 FLUSH_BYTES_LEFT = 0x60430040;
constexpr size_t kPayload = 1024 * 1024;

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

TEST(CryptLibBioPair, TlsLoopbackMovesOneMegabyte)
{
    CryptCore crypt;
    const HRLN_PORTTLSLIB_IF* pTls = crypt.Tls();
    int anFds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, anFds), 0);
    const int nServerFd = anFds[0];
    const int nSendBuffer = 4096;
    ::setsockopt(nServerFd, SOL_SOCKET, SO_SNDBUF, &nSendBuffer, sizeof(nSendBuffer));
    ::fcntl(nServerFd, F_SETFL, ::fcntl(nServerFd, F_GETFL) | O_NONBLOCK);

    std::string received;
    bool bClientHandshake = false;
    std::thread client(Client, anFds[1], &received, &bClientHandshake);

    SSL_CTX* pCtx = NewServerContext();
    SSL* pSSL = pTls->SSL_new(pCtx);
    BioPair* pPair = nullptr;
    ASSERT_EQ(pTls->NewBioPair(pSSL, 8192, nServerFd, &pPair), 0x40u);
    SSL_set_accept_state(pSSL);

    // Handshake: read when the library wants to, push out what it wrote.
    int nAccept = 0;
    for (int i = 0; i < 500 && nAccept != 1; ++i) {
        nAccept = pTls->SSL_accept(pSSL);
        pTls->FlushNetworkBIO(pPair);
        if (nAccept != 1) {
            ASSERT_EQ(pTls->SSL_get_error(pSSL, nAccept), SSL_ERROR_WANT_READ) << i;
            WaitFor(nServerFd, POLLIN);
        }
    }
    ASSERT_EQ(nAccept, 1);
    EXPECT_EQ(pTls->SSL_is_init_finished(pSSL), 1);

    // The payload in records; a full pair or socket makes the server wait.
    const std::string payload = Payload();
    std::vector<HRESULT32> flushes;
    size_t unSent = 0;
    while (unSent < payload.size()) {
        const int nChunk = static_cast<int>(std::min<size_t>(16384, payload.size() - unSent));
        const int nWritten = pTls->SSL_write(pSSL, payload.data() + unSent, nChunk);
        if (nWritten > 0) {
            unSent += static_cast<size_t>(nWritten);
            continue;
        }
        ASSERT_EQ(pTls->SSL_get_error(pSSL, nWritten), SSL_ERROR_WANT_WRITE);
        const HRESULT32 flush = pTls->FlushNetworkBIO(pPair);
        ASSERT_TRUE(flush == FLUSH_ALL_SENT || flush == FLUSH_BYTES_LEFT) << std::hex << flush;
        flushes.push_back(flush);
        if (flush == FLUSH_BYTES_LEFT) {
            EXPECT_GT(pTls->GetPendingNetworkBytes(pPair), 0u);
            WaitFor(nServerFd, POLLOUT);
        }
    }
    // Drain what is left, then close the connection.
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
    EXPECT_NE(std::find(flushes.begin(), flushes.end(), FLUSH_BYTES_LEFT), flushes.end())
        << "the small send buffer left bytes for a later flush";
    pTls->SSL_shutdown(pSSL);
    pTls->FlushNetworkBIO(pPair);
    ::shutdown(nServerFd, SHUT_WR);
    client.join();

    EXPECT_TRUE(bClientHandshake);
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload) << "the data arrived intact";

    // The pair goes before the SSL object, which owns the internal BIO.
    pTls->FreeBioPair(&pPair);
    EXPECT_EQ(pPair, nullptr);
    pTls->SSL_free(pSSL);
    SSL_CTX_free(pCtx);
    ::close(nServerFd);
}

TEST(CryptLibBioPair, FailedSocketFailsTheFlush)
{
    CryptCore crypt;
    const HRLN_PORTTLSLIB_IF* pTls = crypt.Tls();
    int anFds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, anFds), 0);
    ::close(anFds[1]);  // the peer is gone: sends fail for good
    SSL_CTX* pCtx = SSL_CTX_new(TLS_client_method());
    SSL* pSSL = pTls->SSL_new(pCtx);
    BioPair* pPair = nullptr;
    ASSERT_EQ(pTls->NewBioPair(pSSL, 4096, anFds[0], &pPair), 0x40u);
    SSL_set_connect_state(pSSL);
    EXPECT_LE(SSL_do_handshake(pSSL), 0);  // the client hello cannot go out
    EXPECT_EQ(pTls->FlushNetworkBIO(pPair), 0xD6330040u);
    EXPECT_TRUE(crypt.Core().TraceContains("SENDING FAILED BUT DOES NOT INDICATE BLOCKING"));
    pTls->FreeBioPair(&pPair);
    pTls->SSL_free(pSSL);
    SSL_CTX_free(pCtx);
    ::close(anFds[0]);
    pTls->FreeBioPair(&pPair);  // a cleared pointer is accepted
    EXPECT_EQ(pTls->GetPendingNetworkBytes(nullptr), 0u);
}

}  // namespace
