/*
 * Takes server records through their life: registered per address family, found, opened, closed
 * and unregistered. The fixture starts a new core for each test with two HTTP servers and one
 * HTTPS server configured, and a record can be made only for a family that has servers there.
 * Registering comes first, since the other calls answer 0xD4810002 for a family without a record.
 * Results are read from return codes, the trace, real loopback connections and the text the unload
 * callback collects.
 */
#include <gtest/gtest.h>

#include <string>

#include "CoreFixture.h"
#include "harlune/Core/HarluneCore/HrlnEntries.h"
#include "harlune/Core/Services/SockIF/SockIF.h"

namespace {

// Ignores its arguments and answers 0, so the tests depend on the records and sockets and not on
// any handling of events.
HRESULT32 SocketEvent(HRLN_SOCKS_Socket*, uint32_t, void*, uint16_t, uint32_t)
{
    return 0;
}

// Shared by all tests of the process and only ever appended to by the callback, so the fixture
// empties it.
std::string g_strUnloaded;

// Writes one closed item per call, such as "0,1,HTTP;", so a single comparison checks arguments,
// number of calls and their order.
HRESULT32 Unloaded(uint32_t a_unArg1, uint32_t a_unArg2, const char* a_strName)
{
    g_strUnloaded += std::to_string(a_unArg1) + "," + std::to_string(a_unArg2) + "," + a_strName + ";";
    return 0;
}

// Two HTTP servers on free loopback ports and one HTTPS server.
class ServerRecords : public ::testing::Test {
protected:
    // The alternate server is listed first and the primary HTTP entry says 9998, so tests can tell
    // configured order from rank and see the host's port replace the configured one.
    ServerRecords()
        : m_unPrimary(FreePort()),
          m_unAlternate(FreePort()),
          m_core({{"WebCfg.xml", WebCfg("<SERVERS>"
                                        "<LISTEN Address=\"127.0.0.1\" Port=\"" + std::to_string(m_unAlternate) +
                                        "\" Family=\"HTTP\" Id=\"alternate-http\" IsAlternate=\"true\"/>"
                                        "<LISTEN Address=\"127.0.0.1\" Port=\"9999\" Family=\"HTTPS\" Id=\"primary-https\" IsSslServer=\"true\"/>"
                                        "<LISTEN Address=\"127.0.0.1\" Port=\"9998\" Family=\"HTTP\" Id=\"primary-http\"/>"
                                        "</SERVERS>")}},
                 CoreOptions{m_unPrimary, FreePort()})
    {
        // An ASSERT cannot be used in a constructor because it returns from the function, so after
        // a failed start the test body still runs.
        EXPECT_FALSE(HRLN_IS_ERROR(m_core.Result())) << m_core.TraceText();
        g_strUnloaded.clear();
    }

    // Both ports must stay declared before m_core: members are initialised in order of
    // declaration, and the configuration text and options of m_core read them.
    uint16_t m_unPrimary;
    uint16_t m_unAlternate;
    StartedCore m_core;
};

TEST_F(ServerRecords, OneRecordPerFamily)
{
    MCB* pMCB = m_core.Mcb();
    int nCookie = 0;
    ASSERT_EQ(pMCB->RegisterServer("HTTP", "HTTP", SocketEvent, 7, &nCookie, Unloaded, 0), 0x00000002u) << m_core.TraceText();
    // The family is the key: a different name does not make room for a second HTTP record.
    EXPECT_EQ(pMCB->RegisterServer("HTTP again", "HTTP", SocketEvent, 7, &nCookie, Unloaded, 0), 0xD6340002u);
    EXPECT_TRUE(m_core.TraceContains("Server already registered: HTTP again"));
    EXPECT_EQ(pMCB->RegisterServer("FTP", "FTP", SocketEvent, 0, nullptr, nullptr, 0), 0xD4810002u);
    EXPECT_TRUE(m_core.TraceContains("No servers configured for address family FTP"));

    // The record holds the family's servers in configured order, the host's port
    // in the primary one.
    HRLN_MCB_SERVER_INFO* pInfo = nullptr;
    // 99 lies outside the record's two servers, so the index checked below must have been written
    // by the call.
    uint32_t unIndex = 99;
    ASSERT_EQ(pMCB->FindServer("HTTP", "primary-http", &pInfo, &unIndex), 0x00000002u);
    ASSERT_EQ(pInfo->unServerConfigs, 2u);
    // The index counts within the family: primary-http is third in the configuration but second
    // among the HTTP servers.
    EXPECT_EQ(unIndex, 1u);
    EXPECT_EQ(pInfo->apConfigs[0]->unPort, m_unAlternate);
    EXPECT_EQ(pInfo->apConfigs[1]->unPort, m_unPrimary);
    EXPECT_EQ(pInfo->pvSocketCookie, &nCookie);
    EXPECT_EQ(pMCB->FindServer("HTTP", "primary-http", &pInfo, nullptr), 0xD4810002u) << "an id needs the index out";
    EXPECT_EQ(pMCB->FindServer("HTTP", "nothing", &pInfo, &unIndex), 0xD4810002u);
    EXPECT_EQ(pMCB->FindServer("HTTPS", nullptr, &pInfo, nullptr), 0xD4810002u) << "not registered";

    // Closing what never listened is no failure.
    EXPECT_EQ(pMCB->CloseServer("HTTP", nullptr), 0x00000002u);
    // Without an id the call covers the whole family, so each of the two HTTP servers leaves one
    // record.
    EXPECT_EQ(m_core.TraceCount("already shut down"), 2u) << m_core.TraceText();
    EXPECT_EQ(pMCB->OpenServer("HTTPS", nullptr), 0xD4810002u);
    EXPECT_TRUE(m_core.TraceContains(" Failed: Given server not found"));

    EXPECT_EQ(pMCB->UnregisterServer("HTTP"), 0x00000002u);
    EXPECT_EQ(g_strUnloaded, "0,1,HTTP;");
    EXPECT_EQ(pMCB->UnregisterServer("HTTP"), 0xD4810002u);
    EXPECT_EQ(pMCB->FindServer("HTTP", nullptr, &pInfo, nullptr), 0xD4810002u);
}

TEST_F(ServerRecords, EarlyShutdownUnregistersEveryServer)
{
    MCB* pMCB = m_core.Mcb();
    ASSERT_EQ(pMCB->RegisterServer("HTTP", "HTTP", SocketEvent, 0, nullptr, Unloaded, 0), 0x00000002u);
    ASSERT_EQ(pMCB->RegisterServer("HTTPS", "HTTPS", SocketEvent, 0, nullptr, Unloaded, 0), 0x00000002u);
    // Success here is 0x00000003, not the 0x00000002 of the single calls. The callbacks then
    // appear in the order of registration.
    EXPECT_EQ(HRLN_MCB_EarlyShutdown(), 0x00000003u);
    EXPECT_EQ(g_strUnloaded, "0,1,HTTP;0,1,HTTPS;");
    EXPECT_EQ(pMCB->FindServer("HTTPS", nullptr, nullptr, nullptr), 0xD4810002u);
}

TEST_F(ServerRecords, ConfiguredServersListen)
{
    MCB* pMCB = m_core.Mcb();
    ASSERT_EQ(pMCB->RegisterServer("HTTP", "HTTP", SocketEvent, 0, nullptr, nullptr, 0), 0x00000002u);
    // Registering alone opens no socket; that takes OpenServer.
    EXPECT_FALSE(Connects(m_unPrimary) || Connects(m_unAlternate));
    ASSERT_EQ(pMCB->OpenServer("HTTP", nullptr), 0x00000002u) << m_core.TraceText();
    EXPECT_TRUE(m_core.TraceContains("    Server UP: HTTP 127.0.0.1:" + std::to_string(m_unPrimary) + " (primary-http)"));
    EXPECT_TRUE(Connects(m_unPrimary));
    EXPECT_TRUE(Connects(m_unAlternate));
    EXPECT_FALSE(Connects(9998)) << "the host's port took the place of the configured one";

    EXPECT_EQ(pMCB->CloseServer("HTTP", "alternate-http"), 0x00000002u);
    EXPECT_FALSE(Connects(m_unAlternate));
    EXPECT_TRUE(Connects(m_unPrimary));
    // The alternate server is closed already, and closing the whole family still succeeds. The
    // record survives, so it can be opened again below.
    EXPECT_EQ(pMCB->CloseServer("HTTP", nullptr), 0x00000002u);
    EXPECT_FALSE(Connects(m_unPrimary));
    EXPECT_EQ(pMCB->OpenServer("HTTP", nullptr), 0x00000002u);
    EXPECT_TRUE(Connects(m_unPrimary) && Connects(m_unAlternate));
    // Unregistering closes the sockets.
    EXPECT_EQ(pMCB->UnregisterServer("HTTP"), 0x00000002u);
    EXPECT_FALSE(Connects(m_unPrimary) || Connects(m_unAlternate));
}

}  // namespace
