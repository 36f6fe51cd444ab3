// The socket interface over real loopback sockets: server handles, the record
// limit, queued sends, listening control, TLS refusal, and loop control.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "SockFixture.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/SockIF/SockIFInternal.h"
#include "host/sim/SimSockets.h"

namespace {

constexpr HRESULT32 SOCKIF_OK = HRLN_RESULT(ST_OK, MODULE_SOCKIF);

// The kernel grows a send buffer on acknowledgements, which on a loaded
// machine may come after a send returned: at a fixed size only what was in
// flight (a few KiB, the client's window is small) can still free room.
void FixSendBuffer(HRLN_SOCK_HANDLE a_hConn)
{
    const int nBytes = 64 * 1024;
    ASSERT_EQ(::setsockopt(a_hConn->pEntry->hRaw, SOL_SOCKET, SO_SNDBUF, &nBytes, sizeof nBytes), 0);
}

TEST_F(SockFixture, OneAddressGivesTheRecordSeveralGiveAVirtualSocket)
{
    const uint16_t unPort = sockclient::FreePort();
    HRLN_SOCK_HANDLE hSingle = nullptr;
    ASSERT_EQ(OpenEcho(unPort, &hSingle), SOCKIF_OK) << m_core.TraceText();
    EXPECT_EQ(HRLN_SOCKS_AsVirtual(hSingle), nullptr);
    EXPECT_TRUE(EchoWorks("127.0.0.1", unPort));
    EXPECT_TRUE(m_core.TraceContains("IPv4-Socket successfully created"));

    const uint16_t unPort2 = sockclient::FreePort();
    const HRLN_SOCKADDR aTwo[] = {Ip("127.0.0.1"), Ip("127.0.0.2"), HRLN_SOCKADDR{}};
    HRLN_SOCK_HANDLE hVirtual = nullptr;
    ASSERT_EQ(OpenEcho(unPort2, &hVirtual, aTwo), SOCKIF_OK) << m_core.TraceText();
    HRLN_SOCKS_VirtualSocket* pVirtual = HRLN_SOCKS_AsVirtual(hVirtual);
    ASSERT_NE(pVirtual, nullptr);
    EXPECT_EQ(pVirtual->unPlainCount, 2);
    EXPECT_TRUE(EchoWorks("127.0.0.1", unPort2));
    EXPECT_TRUE(EchoWorks("127.0.0.2", unPort2));
    EXPECT_EQ(sockclient::Connect("127.0.0.3", unPort2), -1);

    // Closing the virtual socket closes every member.
    EXPECT_EQ(m_pSockIF->SocketClose(hVirtual), 0);
    EXPECT_EQ(sockclient::Connect("127.0.0.1", unPort2), -1);
    EXPECT_EQ(sockclient::Connect("127.0.0.2", unPort2), -1);
    EXPECT_EQ(pVirtual->bUsed, 0u);
}

TEST_F(SockFixture, SurplusConnectionsAreClosedAtOnceAndTheListenerSurvives)
{
    const uint16_t unPort = sockclient::FreePort();
    HRLN_SOCK_HANDLE hServer = nullptr;
    ASSERT_EQ(OpenEcho(unPort, &hServer), SOCKIF_OK);
    m_core.ClearTrace();
    // More than the listen backlog: they connect while the loop runs.
    std::vector<int> clients;
    std::thread connector([&] {
        for (int i = 0; i < 45; ++i) {
            clients.push_back(sockclient::Connect("127.0.0.1", unPort));
        }
    });
    Pump([&] { return m_core.TraceCount("No resources to accept new connection.") == 6; });
    connector.join();
    for (int fd : clients) {
        ASSERT_GE(fd, 0);
    }
    // The listener holds one of the 40 records, the accepted sockets the rest.
    ASSERT_TRUE(Pump([&] { return m_core.TraceCount("No resources to accept new connection.") == 6; }))
        << m_echo.accepted.size();
    EXPECT_EQ(m_echo.accepted.size(), 39u);
    int nClosed = 0;
    for (int fd : clients) {
        nClosed += sockclient::Closed(fd, 0) ? 1 : 0;
    }
    EXPECT_EQ(nClosed, 6);

    for (int i = 0; i < 10; ++i) {
        ::close(clients[static_cast<size_t>(i)]);
    }
    ASSERT_TRUE(Pump([&] { return m_echo.accepted.size() == 29; }));
    EXPECT_TRUE(EchoWorks("127.0.0.1", unPort));
    for (size_t i = 10; i < clients.size(); ++i) {
        ::close(clients[i]);
    }
}

TEST_F(SockFixture, QueuedSendsDrainInOrderAndHaveALimit)
{
    const uint16_t unPort = sockclient::FreePort();
    HRLN_SOCK_HANDLE hServer = nullptr;
    ASSERT_EQ(OpenEcho(unPort, &hServer), SOCKIF_OK);
    const int fd = sockclient::Connect("127.0.0.1", unPort, 4096);
    ASSERT_TRUE(Pump([&] { return m_echo.accepted.size() == 1; }));
    HRLN_SOCK_HANDLE hConn = m_echo.accepted[0];

    // The client reads nothing: what the socket does not take stays queued.
    std::string sent;
    for (int i = 0; i < 200 && hConn->tSendQueue.unStreamSize == 0; ++i) {
        std::string chunk(200000, '\0');
        for (size_t k = 0; k < chunk.size(); ++k) {
            chunk[k] = static_cast<char>('a' + (sent.size() + k) % 23);
        }
        ASSERT_EQ(m_pSockIF->SendEx(hConn, chunk.data(), static_cast<int32_t>(chunk.size())), static_cast<int32_t>(chunk.size()));
        sent += chunk;
        m_pSockIF->DoLoop(0, 10);
    }
    const uint32_t unQueued = hConn->tSendQueue.unStreamSize;
    ASSERT_GT(unQueued, 0u);
    // More than the limit in all is refused and nothing of it is queued.
    std::string big(HRLN_SOCKIF_MAX_TEMP_SEND_BUFFER - unQueued + 1, 'x');
    EXPECT_EQ(m_pSockIF->SendEx(hConn, big.data(), static_cast<int32_t>(big.size())), -1);
    EXPECT_TRUE(m_core.TraceContains("Cannot buffer more bytes"));
    EXPECT_EQ(hConn->tSendQueue.unStreamSize, unQueued);
    // A direct send would mix into the queue: refused.
    int32_t nSent = 0;
    EXPECT_EQ(m_pSockIF->Send(hConn, "x", 1, &nSent), HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SOCKIF));

    // A close now waits for the queue; the client gets every byte, then the end.
    struct Done {
        int nCalls = 0;
        static void Callback(HRLN_SOCK_HANDLE, void* a_pCookie, uint32_t) { ++static_cast<Done*>(a_pCookie)->nCalls; }
    } done;
    EXPECT_EQ(m_pSockIF->SendExDone(hConn, Done::Callback, &done), SOCKIF_OK);
    EXPECT_EQ(done.nCalls, 0);
    m_echo.accepted.clear();
    EXPECT_EQ(m_pSockIF->SocketClose(hConn), 0);
    std::string got;
    std::thread reader([&] { got = sockclient::ReceiveToEnd(fd, 5000); });
    Pump([&] { return done.nCalls == 1 && (hConn->unFlags & HRLN_SOCKS_FLAG_USED) == 0; });
    reader.join();
    EXPECT_EQ(done.nCalls, 1);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    ::close(fd);
}

TEST_F(SockFixture, DisablingListeningHoldsNewConnectionsBack)
{
    const uint16_t unPort = sockclient::FreePort();
    HRLN_SOCK_HANDLE hServer = nullptr;
    ASSERT_EQ(OpenEcho(unPort, &hServer), SOCKIF_OK);
    const int first = sockclient::Connect("127.0.0.1", unPort);
    ASSERT_TRUE(Pump([&] { return m_echo.accepted.size() == 1; }));

    // Through an accepted socket: its listener stops taking connections.
    EXPECT_EQ(m_pSockIF->DisableListening(m_echo.accepted[0]), SOCKIF_OK);
    const int second = sockclient::Connect("127.0.0.1", unPort);
    EXPECT_FALSE(Pump([&] { return m_echo.accepted.size() == 2; }, 300));
    EXPECT_EQ(m_pSockIF->EnableListening(hServer), SOCKIF_OK);
    EXPECT_TRUE(Pump([&] { return m_echo.accepted.size() == 2; }));
    ::close(first);
    ::close(second);
}

TEST_F(SockFixture, TlsListenerIsRefusedWhileTheTlsServiceIsMissing)
{
    const uint16_t unPlain = sockclient::FreePort();
    const uint16_t unTls = sockclient::FreePort();
    const uint8_t abyTlsConfig[HRLN_SSL_CONFIG_SIZE] = {1};
    HRLN_SOCK_HANDLE hServer = nullptr;
    const HRESULT32 hr = m_pSockIF->CreateServerSocket(0, unPlain, unTls, EchoUser::Callback, &m_echo, HRLN_SOCK_STREAM, 0,
                                                       nullptr, nullptr, 0, 0, abyTlsConfig, &hServer);
    EXPECT_TRUE(HRLN_IS_ERROR(hr));
    EXPECT_EQ(hServer, nullptr);
    EXPECT_TRUE(m_core.TraceContains("SSL Server Configuration")) << m_core.TraceText();
    // The plain member opened before is closed again.
    EXPECT_EQ(sockclient::Connect("127.0.0.1", unPlain), -1);
    EXPECT_EQ(sockclient::Connect("127.0.0.1", unTls), -1);
}

TEST_F(SockFixture, AListenerInTroubleIsOpenedAgain)
{
    const uint16_t unPort = sockclient::FreePort();
    HRLN_SOCK_HANDLE hServer = nullptr;
    ASSERT_EQ(OpenEcho(unPort, &hServer), SOCKIF_OK);
    // The select loop found the listener in its exception set.
    HRLN_SL_Entry* pEntry = hServer->pEntry;
    pEntry->unState |= 1u << (HRLN_SL_PENDING_SHIFT + 3);
    m_pSockIF->DoLoop(0, 10);
    EXPECT_TRUE(m_core.TraceContains("processed EXCEPT event on listen socket"));
    EXPECT_TRUE(Pump([&] { return HRLN_SL_IsOpen(pEntry); }));
    EXPECT_TRUE(EchoWorks("127.0.0.1", unPort));
}

TEST_F(SockFixture, ShutdownAndThrownExceptionsEndEveryLaterLoopCall)
{
    const uint16_t unPort = sockclient::FreePort();
    HRLN_SOCK_HANDLE hServer = nullptr;
    ASSERT_EQ(OpenEcho(unPort, &hServer), SOCKIF_OK);
    int nLock = 0;
    EXPECT_EQ(m_pSockIF->ThrowException(hServer, &nLock), SOCKIF_OK);
    EXPECT_TRUE(HRLN_IS_ERROR(m_pSockIF->ThrowException(hServer, &nLock)));  // one at a time
    // The exception reaches the socket's user; the list stays shut down.
    EXPECT_EQ(m_pSockIF->DoLoop(0, 2000), HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_SOCKIF));
    EXPECT_TRUE(m_core.TraceContains("Raising EXCEPT event"));
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(m_pSockIF->DoLoop(0, 2000), HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_SOCKIF));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    }
}

TEST_F(SockFixture, AnIdleCallWaitsForTheNextTimerOnly)
{
    struct Fired {
        int n = 0;
        static HRESULT32 Callback(void* a_pCookie, HRESULT32, HRLN_TIMER_HANDLE, uint32_t)
        {
            ++static_cast<Fired*>(a_pCookie)->n;
            return 0;
        }
    } fired;
    HRLN_TIMER_HANDLE hTimer = 0;
    ASSERT_FALSE(HRLN_IS_ERROR(m_core.Mcb()->pTimer->SetTimer(300, Fired::Callback, &fired, &hTimer)));
    const auto start = std::chrono::steady_clock::now();
    // Nothing to do: the call waits until the timer is due, not its 2000 ms.
    EXPECT_EQ(m_pSockIF->DoLoop(0, 2000), HRLN_RESULT(ST_LOOP_IDLE, MODULE_SOCKIF));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    // Timers fire first in the next round.
    EXPECT_TRUE(Pump([&] { return fired.n == 1; }, 1000));
}

TEST_F(SockFixture, ACallEndsAfterTwentyBusyRoundsAndDeliversTheRestNextTime)
{
    const uint16_t unPort = sockclient::FreePort();
    HRLN_SOCK_HANDLE hServer = nullptr;
    ASSERT_EQ(OpenEcho(unPort, &hServer), SOCKIF_OK);
    const int fd = sockclient::Connect("127.0.0.1", unPort);
    ASSERT_TRUE(Pump([&] { return m_echo.accepted.size() == 1; }));
    m_echo.nReadSize = 1;
    m_echo.bEcho = false;
    ASSERT_TRUE(sockclient::SendAll(fd, std::string(200, 'x')));
    ASSERT_TRUE(Pump([&] { return m_echo.nReads > 0; }));
    // Every round finds a byte to read: 20 rounds, the 20th marks for the next call.
    const int nBefore = m_echo.nReads;
    EXPECT_EQ(m_pSockIF->DoLoop(0, 2000), SOCKIF_OK);
    EXPECT_EQ(m_echo.nReads - nBefore, 20);
    ::close(fd);
}

TEST_F(SockFixture, AFailingSelectEndsTheCallInsteadOfSpinning)
{
    const uint16_t unPort = sockclient::FreePort();
    HRLN_SOCK_HANDLE hServer = nullptr;
    ASSERT_EQ(OpenEcho(unPort, &hServer), SOCKIF_OK);
    // The runtime dropped the module's sockets: select fails on them.
    m_sim.runtime().sockets()->closeAll();
    const auto start = std::chrono::steady_clock::now();
    const HRESULT32 hr = m_pSockIF->DoLoop(0, 2000);
    EXPECT_TRUE(HRLN_IS_ERROR(hr)) << std::hex << hr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(m_core.TraceContains("Select Reports Error"));
}

}  // namespace

namespace {

// Answers every read with direct sends of the given sizes (bytes counted on
// per connection, so a byte out of place shows), then closes if told to.
struct AnswerUser {
    const HRLN_SOCKIF_IF* pIf = nullptr;
    std::vector<HRLN_SOCK_HANDLE> accepted;
    std::vector<int32_t> sizes;
    bool bClose = false;
    std::map<HRLN_SOCK_HANDLE, uint32_t> written;
    int nReads = 0;
    int nCloses = 0;

    static std::string Pattern(uint32_t a_unFrom, size_t a_unSize)
    {
        std::string text(a_unSize, '\0');
        for (size_t k = 0; k < a_unSize; ++k) {
            text[k] = static_cast<char>('a' + (a_unFrom + k) % 23);
        }
        return text;
    }

    static HRESULT32 Callback(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvent, void* a_pCookie, uint16_t, uint32_t)
    {
        auto& self = *static_cast<AnswerUser*>(a_pCookie);
        if (a_unEvent == HRLN_SOCK_EVENT_ACCEPT) {
            self.accepted.push_back(a_hSock);
        } else if (a_unEvent == HRLN_SOCK_EVENT_READ) {
            ++self.nReads;
            char buf[256];
            if (self.pIf->Receive(a_hSock, buf, sizeof(buf), 0) <= 0) {
                self.pIf->SocketClose(a_hSock);
                return HRLN_RESULT(ST_OK, MODULE_SOCKIF);
            }
            for (const int32_t nSize : self.sizes) {
                const std::string data = Pattern(self.written[a_hSock], static_cast<size_t>(nSize));
                int32_t nSent = 0;
                if (HRLN_IS_ERROR(self.pIf->Send(a_hSock, data.data(), nSize, &nSent))) {
                    break;
                }
                self.written[a_hSock] += static_cast<uint32_t>(nSent);
            }
            if (self.bClose) {
                ++self.nCloses;
                self.pIf->SocketClose(a_hSock);
            }
        } else if (a_unEvent == HRLN_SOCK_EVENT_CLOSE || a_unEvent == HRLN_SOCK_EVENT_EXCEPT) {
            self.pIf->SocketClose(a_hSock);
        }
        return HRLN_RESULT(ST_OK, MODULE_SOCKIF);
    }

    // Serves on a free port through the interface; the port, 0 when refused.
    uint16_t Listen(const HRLN_SOCKIF_IF* a_pIf, HRLN_SOCK_HANDLE* a_phServer = nullptr)
    {
        pIf = a_pIf;
        const uint16_t unPort = sockclient::FreePort();
        HRLN_SOCK_HANDLE hServer = nullptr;
        const HRESULT32 result = a_pIf->CreateServerSocket(0, unPort, 0, Callback, this, HRLN_SOCK_STREAM, 0, nullptr, nullptr,
                                                           0, 0, nullptr, &hServer);
        if (a_phServer != nullptr) {
            *a_phServer = hServer;
        }
        return result == HRLN_RESULT(ST_OK, MODULE_SOCKIF) ? unPort : 0;
    }
};

TEST_F(SockFixture, AnswersWrittenWhileARoundDeliversArriveWholeInOrderAndBeforeTheClose)
{
    struct Case {
        const char* strName;
        std::vector<int32_t> sizes;
        bool bClose;
    };
    const Case cases[] = {
        {"one small answer", {300}, false},
        {"small, larger than held, small, then close", {120, 200000, 50}, true},
        {"small answers beyond what a round holds", std::vector<int32_t>(90, 1500), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        AnswerUser user;
        user.sizes = c.sizes;
        user.bClose = c.bClose;
        HRLN_SOCK_HANDLE hServer = nullptr;
        const uint16_t unPort = user.Listen(m_pSockIF, &hServer);
        ASSERT_NE(unPort, 0);
        size_t unExpected = 0;
        for (const int32_t nSize : c.sizes) {
            unExpected += static_cast<size_t>(nSize);
        }
        // Every client asks at once, so one round answers them all.
        std::vector<int> clients;
        for (int i = 0; i < 8; ++i) {
            clients.push_back(sockclient::Connect("127.0.0.1", unPort));
            ASSERT_GE(clients.back(), 0);
        }
        ASSERT_TRUE(Pump([&] { return user.accepted.size() == clients.size(); }));
        for (int fd : clients) {
            ASSERT_TRUE(sockclient::SendAll(fd, "?"));
        }
        std::vector<std::string> got(clients.size());
        std::vector<std::thread> readers;
        std::atomic<size_t> unDone{0};
        for (size_t i = 0; i < clients.size(); ++i) {
            readers.emplace_back([&, i] {
                got[i] = sockclient::ReceiveToEnd(clients[i], 5000, unExpected);
                ++unDone;
            });
        }
        Pump([&] { return unDone == clients.size(); });
        for (std::thread& t : readers) {
            t.join();
        }
        // A send the socket and the connection's bound could not take whole is
        // told as such: each client gets exactly what its owner was told went.
        std::multiset<size_t> told;
        for (const auto& [hSock, unWritten] : user.written) {
            told.insert(unWritten);
        }
        std::multiset<size_t> arrived;
        for (size_t i = 0; i < clients.size(); ++i) {
            arrived.insert(got[i].size());
            EXPECT_TRUE(got[i] == AnswerUser::Pattern(0, got[i].size())) << "client " << i << " got " << got[i].size();
            if (c.bClose) {
                EXPECT_TRUE(sockclient::Closed(clients[i], 2000)) << "client " << i;
            }
            ::close(clients[i]);
        }
        EXPECT_EQ(arrived, told);
        EXPECT_EQ(m_pSockIF->SocketClose(hServer), 0);
    }
}

TEST_F(SockFixture, OutputThePeerDoesNotTakeWaitsBoundedAndEndsItsConnectionAfterTheTimeout)
{
    m_core.Mcb()->GetConnTimeout = [] { return 1500u; };
    AnswerUser user;
    user.sizes = {500};
    const uint16_t unPort = user.Listen(m_pSockIF);
    ASSERT_NE(unPort, 0);
    const uint16_t unEchoPort = sockclient::FreePort();
    HRLN_SOCK_HANDLE hEcho = nullptr;
    ASSERT_EQ(OpenEcho(unEchoPort, &hEcho), SOCKIF_OK);
    const int fd = sockclient::Connect("127.0.0.1", unPort, 4096);
    ASSERT_TRUE(Pump([&] { return user.accepted.size() == 1; }));
    FixSendBuffer(user.accepted[0]);

    // More than the way to the client holds; the client reads nothing. The
    // send comes back at once with what the socket and the bound took.
    const std::string fill = AnswerUser::Pattern(0, 16 << 20);
    int32_t nTaken = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pSockIF->Send(user.accepted[0], fill.data(), static_cast<int32_t>(fill.size()), &nTaken), SOCKIF_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_GT(nTaken, 0);
    ASSERT_LT(nTaken, static_cast<int32_t>(fill.size()));
    // What was in flight when the send returned may be acknowledged late and
    // free room: the bound is topped up once the client's window stayed shut.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int32_t nTop = 0;
    EXPECT_EQ(m_pSockIF->Send(user.accepted[0], fill.data() + nTaken, static_cast<int32_t>(fill.size()) - nTaken, &nTop),
              SOCKIF_OK);
    nTaken += nTop;
    int32_t nMore = -1;
    EXPECT_EQ(m_pSockIF->Send(user.accepted[0], "x", 1, &nMore), SOCKIF_OK);
    EXPECT_EQ(nMore, 0) << "the bound is full";

    // Its next request is not read while the output waits; others are served.
    m_core.ClearTrace();
    ASSERT_TRUE(sockclient::SendAll(fd, "?"));
    EXPECT_TRUE(EchoWorks("127.0.0.1", unEchoPort));
    EXPECT_EQ(user.nReads, 0);
    ASSERT_TRUE(Pump([&] { return m_core.TraceContains("Output of entry"); }));

    // The client gets part of what was taken, then the end: nothing after a gap.
    std::string got;
    std::atomic<bool> bRead{false};
    std::thread reader([&] {
        got = sockclient::ReceiveToEnd(fd, 3000);
        bRead = true;
    });
    Pump([&] { return bRead.load(); }, 5000);
    reader.join();
    EXPECT_LE(got.size(), static_cast<size_t>(nTaken));
    EXPECT_TRUE(got == fill.substr(0, got.size()));
    EXPECT_TRUE(sockclient::Closed(fd, 1000));
    EXPECT_TRUE(EchoWorks("127.0.0.1", unEchoPort));
    m_core.Mcb()->GetConnTimeout = nullptr;
    ::close(fd);
}

TEST_F(SockFixture, ASendFromAFileGoesBehindTheOutputThatWaitsAndSaysWhereTheFileEnded)
{
    AnswerUser user;
    HRLN_SOCK_HANDLE hServer = nullptr;
    const uint16_t unPort = user.Listen(m_pSockIF, &hServer);
    ASSERT_NE(unPort, 0);
    const int fd = sockclient::Connect("127.0.0.1", unPort, 4096);
    ASSERT_TRUE(Pump([&] { return user.accepted.size() == 1; }));
    const HRLN_SOCK_HANDLE hConn = user.accepted[0];
    FixSendBuffer(hConn);
    const std::string file = AnswerUser::Pattern(7, 300000);
    const int nFile = ::memfd_create("send-file", MFD_CLOEXEC);
    ASSERT_EQ(::write(nFile, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    int64_t llOffset = 0;
    int32_t nSent = -1;
    EXPECT_FALSE(HRLN_IS_SUCCESS(HRLN_SOCKS_SendFile(hServer, nFile, &llOffset, 10, &nSent))) << "a listener sends no file";

    // The client reads nothing yet: a plain send fills the way to it and what
    // it did not take waits in the connection. The file's bytes wait behind it.
    const std::string fill = AnswerUser::Pattern(0, 8 << 20);
    int32_t nTaken = 0;
    ASSERT_EQ(m_pSockIF->Send(hConn, fill.data(), static_cast<int32_t>(fill.size()), &nTaken), SOCKIF_OK);
    ASSERT_LT(nTaken, static_cast<int32_t>(fill.size()));
    EXPECT_EQ(HRLN_SOCKS_SendFile(hConn, nFile, &llOffset, static_cast<uint32_t>(file.size()), &nSent), SOCKIF_OK);
    EXPECT_EQ(std::make_pair(nSent, llOffset), std::make_pair(0, int64_t{0}));

    std::string got;
    std::atomic<bool> bRead{false};
    std::thread reader([&] {
        got = sockclient::ReceiveToEnd(fd, 5000, static_cast<size_t>(nTaken) + file.size());
        bRead = true;
    });
    // As the owner does on its write events, until the file is out.
    uint32_t unLeft = static_cast<uint32_t>(file.size());
    HRESULT32 result = SOCKIF_OK;
    Pump([&] {
        result = HRLN_SOCKS_SendFile(hConn, nFile, &llOffset, unLeft, &nSent);
        unLeft -= static_cast<uint32_t>(std::max(nSent, 0));
        return unLeft == 0 || HRLN_IS_ERROR(result);
    });
    EXPECT_EQ(result, SOCKIF_OK);
    EXPECT_EQ(llOffset, static_cast<int64_t>(file.size()));
    // Asked for more than the file holds: what there is, and the file's end told.
    EXPECT_TRUE(HRLN_HAS_STATUS(HRLN_SOCKS_SendFile(hConn, nFile, &llOffset, 100, &nSent), ST_TRUNCATED));
    EXPECT_EQ(nSent, 0);
    Pump([&] { return bRead.load(); }, 6000);
    reader.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(nTaken) + file.size());
    EXPECT_TRUE(got == fill.substr(0, static_cast<size_t>(nTaken)) + file);
    ::close(nFile);
    ::close(fd);
}

TEST_F(SockFixture, TheLastAnswerOfAClosedConnectionReachesAPeerThatKeepsSending)
{
    // The owner reads a little, answers more than the client's window takes
    // and closes with the client's bytes unread: a plain close would reset the
    // connection and drop what the socket still held of the answer.
    AnswerUser user;
    user.sizes = {200000};
    user.bClose = true;
    HRLN_SOCK_HANDLE hServer = nullptr;
    const uint16_t unPort = user.Listen(m_pSockIF, &hServer);
    ASSERT_NE(unPort, 0);
    const int fd = sockclient::Connect("127.0.0.1", unPort, 4096);
    ASSERT_TRUE(Pump([&] { return user.accepted.size() == 1; }));
    ASSERT_TRUE(sockclient::SendAll(fd, "?" + std::string(60000, 'j')));
    ASSERT_TRUE(Pump([&] { return user.nCloses == 1; }));
    const uint32_t unTold = user.written.begin()->second;
    ASSERT_GT(unTold, 0u);
    // More arrives after the close, then the client reads.
    ::send(fd, std::string(60000, 'k').data(), 60000, MSG_DONTWAIT | MSG_NOSIGNAL);
    std::string got;
    std::atomic<bool> bRead{false};
    std::thread reader([&] {
        got = sockclient::ReceiveToEnd(fd, 3000);
        bRead = true;
    });
    Pump([&] { return bRead.load(); }, 8000);
    reader.join();
    EXPECT_EQ(got.size(), unTold);
    EXPECT_TRUE(got == AnswerUser::Pattern(0, unTold));
    char ch = 0;
    EXPECT_EQ(::recv(fd, &ch, 1, MSG_DONTWAIT), 0) << "an orderly end, not a reset: " << errno;
    ::close(fd);
    // The lingering close lets go of its entry once the peer has gone.
    ASSERT_TRUE(Pump([&] {
        for (uint32_t i = 0; i < hServer->pList->pSLList->unCount; ++i) {
            if (HRLN_SL_Lingering(&hServer->pList->pSLList->pEntries[i])) {
                return false;
            }
        }
        return true;
    }));
}

}  // namespace

namespace {

struct ClientUser {
    const HRLN_SOCKIF_IF* pIf = nullptr;
    int nConnected = 0;
    std::string received;

    static HRESULT32 Callback(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvent, void* a_pCookie, uint16_t, uint32_t)
    {
        auto& self = *static_cast<ClientUser*>(a_pCookie);
        if (a_unEvent == HRLN_SOCK_EVENT_CONNECT) {
            ++self.nConnected;
        } else if (a_unEvent == HRLN_SOCK_EVENT_READ) {
            char buf[256];
            const int32_t n = self.pIf->Receive(a_hSock, buf, sizeof(buf), 0);
            self.received.append(buf, static_cast<size_t>(n > 0 ? n : 0));
        }
        return HRLN_RESULT(ST_OK, MODULE_SOCKIF);
    }
};

TEST_F(SockFixture, AClientSocketConnectsThenTalks)
{
    const uint16_t unPort = sockclient::FreePort();
    HRLN_SOCK_HANDLE hServer = nullptr;
    ASSERT_EQ(OpenEcho(unPort, &hServer), SOCKIF_OK);
    ClientUser client;
    client.pIf = m_pSockIF;
    const HRLN_SOCKADDR remote = Ip("127.0.0.1");
    HRLN_SOCK_HANDLE hClient = nullptr;
    const HRESULT32 hr = m_pSockIF->CreateClientSocket(0, unPort, &remote, 0, HRLN_SOCK_STREAM, ClientUser::Callback,
                                                       &client, 0, nullptr, &hClient);
    ASSERT_FALSE(HRLN_IS_ERROR(hr)) << std::hex << hr << m_core.TraceText();
    ASSERT_TRUE(Pump([&] { return client.nConnected == 1; }));
    int32_t nSent = 0;
    EXPECT_EQ(m_pSockIF->Send(hClient, "hello", -1, &nSent), SOCKIF_OK);
    EXPECT_EQ(nSent, 5);
    EXPECT_TRUE(Pump([&] { return client.received == "hello"; }));
    EXPECT_EQ(client.nConnected, 1);  // the connect event comes once
    EXPECT_EQ(m_pSockIF->SocketClose(hClient), 0);
}

TEST_F(SockFixture, DatagramServersAnswerTheSender)
{
    struct Answerer {
        const HRLN_SOCKIF_IF* pIf = nullptr;
        static HRESULT32 Callback(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvent, void* a_pCookie, uint16_t, uint32_t)
        {
            auto& self = *static_cast<Answerer*>(a_pCookie);
            if (a_unEvent == HRLN_SOCK_EVENT_READ) {
                char buf[256];
                uint16_t unPort = 0;
                HRLN_SOCKADDR from{};
                const int32_t n = self.pIf->ReceiveFrom(a_hSock, buf, sizeof(buf), &unPort, &from);
                if (n > 0) {
                    self.pIf->SendTo(a_hSock, nullptr, buf, n, unPort, &from);
                }
            }
            return HRLN_RESULT(ST_OK, MODULE_SOCKIF);
        }
    } answerer;
    answerer.pIf = m_pSockIF;
    const uint16_t unPort = sockclient::FreePort();
    HRLN_SOCK_HANDLE hServer = nullptr;
    ASSERT_EQ(m_pSockIF->CreateServerSocket(0, unPort, 0, Answerer::Callback, &answerer, HRLN_SOCK_DGRAM, 0, nullptr,
                                            nullptr, 0, 0, nullptr, &hServer),
              SOCKIF_OK);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = sockclient::Address("127.0.0.1", unPort);
    ASSERT_EQ(::sendto(fd, "dgram", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 5);
    std::string got;
    EXPECT_TRUE(Pump([&] {
        got += sockclient::Receive(fd, 0);
        return got == "dgram";
    }));
    ::close(fd);
}

}  // namespace
