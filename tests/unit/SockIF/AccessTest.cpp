// Which interface may reach a listener: the access bits of p8394 give each
// protocol its bind address; the configured ports of p8987 are restricted;
// listeners follow a change by rebinding under the same handle, and
// connections on a shut-out interface are closed at accept. The simulated
// controller's interfaces: 127.0.0.1 loopback, 127.0.0.2 commissioning
// (p8911), 127.0.0.3 fieldbus (p8931).
#include "SockFixture.h"
#include "app/websrv2/src/CWebServerCommAccess.h"
#include "host/sim/SimParams.h"

namespace {

constexpr HRESULT32 SOCKIF_OK = HRLN_RESULT(ST_OK, MODULE_SOCKIF);

uint32_t NetAddr(const char* a_strIp)
{
    in_addr a{};
    inet_pton(AF_INET, a_strIp, &a);
    return a.s_addr;
}

TEST(CommAccess, AccessBitsGiveTheBindAddresses)
{
    SimInProcess sim;
    struct Case {
        uint16_t unBits;
        const char* strHttp;
        const char* strHttps;
    };
    const Case cases[] = {
        {0x0001, "0.0.0.0", "0.0.0.0"},      // recompute, everything allowed
        {0x0006, "0.0.0.0", "127.0.0.3"},    // commissioning: HTTP only
        {0x0002, "127.0.0.3", "127.0.0.3"},  // commissioning: neither
        {0x0026, "127.0.0.2", "127.0.0.1"},  // fieldbus: neither
        {0x00EE, "0.0.0.0", "0.0.0.0"},      // both interfaces, both protocols
        {0x0022, "127.0.0.1", "127.0.0.1"},  // no interface at all: loopback only
    };
    for (const Case& c : cases) {
        CWebServerCommAccess access(1);
        access.updateCommAccess(c.unBits);
        EXPECT_EQ(access.httpBindAddress(), NetAddr(c.strHttp)) << std::hex << c.unBits;
        EXPECT_EQ(access.httpsBindAddress(), NetAddr(c.strHttps)) << std::hex << c.unBits;
    }

    // Without a fieldbus interface "fieldbus only" means loopback, and
    // "commissioning only" every address.
    sim.runtime().identity().pnDevice = 0;
    CWebServerCommAccess access(1);
    access.updateCommAccess(0x0006);
    EXPECT_EQ(access.httpBindAddress(), NetAddr("0.0.0.0"));
    EXPECT_EQ(access.httpsBindAddress(), NetAddr("127.0.0.1"));
}

class AccessFixture : public SockFixture {
protected:
    void SetPorts(uint16_t a_unHttp, uint16_t a_unHttps)
    {
        ASSERT_EQ(m_sim.params()->writeAsRuntime(1, 8987, 0, a_unHttp), 255u);
        ASSERT_EQ(m_sim.params()->writeAsRuntime(1, 8987, 1, a_unHttps), 255u);
    }

    CWebServerCommAccess m_access{1};
};

TEST_F(AccessFixture, ListenersFollowAnAccessChangeUnderTheirHandle)
{
    const uint16_t unHttp = sockclient::FreePort();
    const uint16_t unHttps = sockclient::FreePort();
    SetPorts(unHttp, unHttps);
    HRLN_SOCK_HANDLE hServer = nullptr;
    ASSERT_EQ(OpenEcho(unHttp, &hServer), SOCKIF_OK);
    EXPECT_TRUE(EchoWorks("127.0.0.3", unHttp));
    const int onFieldbus = sockclient::Connect("127.0.0.3", unHttp);
    ASSERT_TRUE(Pump([&] { return m_echo.accepted.size() == 1; }));
    const int onLoopback = sockclient::Connect("127.0.0.1", unHttp);
    ASSERT_TRUE(Pump([&] { return m_echo.accepted.size() == 2; }));

    // HTTP on the commissioning interface only.
    m_access.updateCommAccess(0x0026);
    EXPECT_EQ(SOCK_SocketCheckRebind(), HRLN_RESULT(ST_OK, MODULE_SOCKET)) << m_core.TraceText();
    EXPECT_TRUE(sockclient::Closed(onFieldbus, 2000));  // dropped with the old listener
    EXPECT_TRUE(Pump([&] { return m_echo.accepted.size() == 1; }));
    EXPECT_FALSE(sockclient::Closed(onLoopback, 200));  // loopback connections stay
    ::close(onLoopback);
    EXPECT_TRUE(Pump([&] { return m_echo.accepted.empty(); }));
    EXPECT_EQ(sockclient::Connect("127.0.0.3", unHttp), -1);
    EXPECT_EQ(sockclient::Connect("127.0.0.1", unHttp), -1);
    EXPECT_TRUE(EchoWorks("127.0.0.2", unHttp));

    // A second check without a new mark changes nothing; everything allowed again.
    EXPECT_EQ(SOCK_SocketCheckRebind(), HRLN_RESULT(ST_OK, MODULE_SOCKET));
    EXPECT_TRUE(EchoWorks("127.0.0.2", unHttp));
    m_access.updateCommAccess(0x00EE);
    SOCK_SocketCheckRebind();
    EXPECT_TRUE(EchoWorks("127.0.0.3", unHttp));
    EXPECT_TRUE(EchoWorks("127.0.0.1", unHttp));
    ::close(onFieldbus);
}

TEST_F(AccessFixture, ConnectionsOnAShutOutInterfaceAreClosedAtAccept)
{
    const uint16_t unHttp = sockclient::FreePort();
    const uint16_t unOther = sockclient::FreePort();
    SetPorts(unHttp, sockclient::FreePort());
    HRLN_SOCK_HANDLE hHttp = nullptr;
    HRLN_SOCK_HANDLE hOther = nullptr;
    ASSERT_EQ(OpenEcho(unHttp, &hHttp), SOCKIF_OK);
    ASSERT_EQ(OpenEcho(unOther, &hOther), SOCKIF_OK);
    // The access changed and the listener was not rebound yet: it listens on
    // every address, and accept checks the address a connection arrived on.
    m_access.updateCommAccess(0x0026);
    const int onFieldbus = sockclient::Connect("127.0.0.3", unHttp);
    ASSERT_GE(onFieldbus, 0);
    EXPECT_TRUE(Pump([&] { return sockclient::Closed(onFieldbus, 0); }));
    EXPECT_TRUE(m_core.TraceContains("Accept on socket failed")) << m_core.TraceText();
    EXPECT_TRUE(EchoWorks("127.0.0.2", unHttp));
    EXPECT_TRUE(EchoWorks("127.0.0.1", unHttp));  // loopback is always allowed
    // A port that is neither configured nor standard stays open everywhere.
    EXPECT_TRUE(EchoWorks("127.0.0.3", unOther));
    ::close(onFieldbus);
}

TEST_F(AccessFixture, TheLoopbackServerPortIsNeverRestricted)
{
    SetPorts(HRLNP_LOOPBACK_SERVER_PORT, sockclient::FreePort());
    m_access.updateCommAccess(0x0026);
    HRLN_SOCK_HANDLE hServer = nullptr;
    if (HRLN_IS_ERROR(OpenEcho(HRLNP_LOOPBACK_SERVER_PORT, &hServer))) {
        GTEST_SKIP() << "port 5001 is taken on this machine";
    }
    SOCK_SocketMarkRebind();
    SOCK_SocketCheckRebind();
    EXPECT_TRUE(EchoWorks("127.0.0.3", HRLNP_LOOPBACK_SERVER_PORT));
    EXPECT_FALSE(m_core.TraceContains("Closing socket"));
}

}  // namespace
