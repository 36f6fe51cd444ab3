// The connection table: slot search and reclaim, time-outs, clean-up, and the
// core socket callback with slow, stalled and surplus clients.
#include <thread>

#include "CibFixture.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/SockIF/SockIFInternal.h"

namespace {

constexpr HRESULT32 CIB_NO_SLOT = HRLN_RESULT(ST_NO_FREE_SLOT, MODULE_HTTPCORE);

TEST(Cib, MaintenanceRunsAtHalfTheShorterTimeout)
{
    struct Case {
        uint32_t unConn;
        uint32_t unWrite;
        uint32_t unInterval;
    };
    for (const Case& c : {Case{10000, 500, 250}, Case{0, 500, 250}, Case{10000, 0, 5000}, Case{0, 0, 0}, Case{1, 500, 1},
                          Case{3, 0, 1}}) {
        EXPECT_EQ(HRLN_CIB_MaintenanceInterval(c.unConn, c.unWrite), c.unInterval) << c.unConn << " " << c.unWrite;
    }
}

TEST_F(CibFixture, SlotsAreTakenInTurnAndIdleOnesReclaimed)
{
    StartTable();
    HRLN_CONNID apSlots[HRLN_CIB_MAX_CONNECTIONS] = {};
    for (uint32_t i = 0; i < HRLN_CIB_MAX_CONNECTIONS; ++i) {
        ASSERT_EQ(HRLN_CIB_GetNextFree(&apSlots[i]), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
        ASSERT_EQ(apSlots[i], HRLN_CIB_Slot(i));  // round robin from the last one
        ASSERT_EQ(CIB_Initialize(apSlots[i]), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
        EXPECT_EQ(apSlots[i]->unFrontGuard, HRLN_CIB_FRONT_GUARD);
        EXPECT_EQ(apSlots[i]->unBackGuard, HRLN_CIB_BACK_GUARD);
    }
    // Each still without a byte of its head: the oldest gives way, grace period or not.
    // The heads start at one tick, so that a slow machine's set-up orders nothing.
    for (HRLN_CONNID pSlot : apSlots) {
        pSlot->unHeadStart = apSlots[0]->unHeadStart;
    }
    HRLN_CONNID pConnId = nullptr;
    apSlots[9]->unHeadStart -= 50;
    EXPECT_EQ(HRLN_CIB_GetNextFree(&pConnId), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
    EXPECT_EQ(pConnId, apSlots[9]);
    EXPECT_TRUE(m_core.TraceContains("Drop head CIB"));
    ASSERT_EQ(m_exceptions.size(), 1u);
    EXPECT_EQ(m_exceptions[0], HRLN_RESULT(ST_EXPIRED, MODULE_NONE));

    // Every slot with a request under way, active within the grace period: no slot.
    for (HRLN_CONNID pSlot : apSlots) {
        pSlot->unHeadStart = 0;
        pSlot->tECB.unFlags |= HRLN_FLAG_ALL_HEADER_RECEIVED;
    }
    EXPECT_EQ(HRLN_CIB_GetNextFree(&pConnId), CIB_NO_SLOT);
    EXPECT_EQ(pConnId, nullptr);

    // A connection without a request goes first, even if others were idle longer:
    // a kept-alive HTTP/1 one, or an HTTP/2 one without streams (before one with).
    apSlots[7]->unLastActivity -= 500;
    apSlots[12]->unLastActivity -= 300;
    HRLN_HTTP_SetFlag(apSlots[12], HRLN_FLAG_DORMANT);
    int nH2 = 0;
    apSlots[14]->pH2Conn = &nH2;
    apSlots[14]->unStreams = 1;
    apSlots[14]->unLastActivity -= 400;
    apSlots[15]->pH2Conn = &nH2;
    apSlots[15]->unLastActivity -= 200;
    EXPECT_EQ(HRLN_CIB_GetNextFree(&pConnId), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
    EXPECT_EQ(pConnId, apSlots[12]);
    EXPECT_TRUE(m_core.TraceContains("Drop idle CIB"));
    EXPECT_EQ(HRLN_HTTP_IsFlagSet(pConnId, HRLN_FLAG_DORMANT | HRLN_FLAG_SLOT_RESERVED), 0u);
    EXPECT_EQ(HRLN_CIB_GetNextFree(&pConnId), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
    EXPECT_EQ(pConnId, apSlots[15]);
    apSlots[14]->pH2Conn = apSlots[15]->pH2Conn = nullptr;
    EXPECT_EQ(SlotsInUse(), HRLN_CIB_MAX_CONNECTIONS);

    // A request that made no progress for the grace period is the next; a reserved one never.
    apSlots[3]->unLastActivity -= HTTP_CONN_GRACE_PERIOD_DEFAULT + 100;
    apSlots[20]->unLastActivity -= HTTP_CONN_GRACE_PERIOD_DEFAULT + 900;
    HRLN_HTTP_SetFlag(apSlots[20], HRLN_FLAG_SLOT_RESERVED);
    EXPECT_EQ(HRLN_CIB_GetNextFree(&pConnId), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
    EXPECT_EQ(pConnId, apSlots[3]);
    EXPECT_TRUE(m_core.TraceContains("Drop stalled CIB"));

    // A free slot is found from the last one on.
    HRLN_CIB_CleanUp(apSlots[25], 0);
    HRLN_CIB_CleanUp(apSlots[1], 0);
    EXPECT_EQ(HRLN_CIB_GetNextFree(&pConnId), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
    EXPECT_EQ(pConnId, apSlots[25]);
}

// Bodies awaited from their clients are judged by their pace: a byte sent just
// before the check buys a few milliseconds, the slowest body gives way first,
// and one on its pace keeps its slot.
TEST_F(CibFixture, TheSlowestBodyGivesWayAndAByteJustBeforeTheCheckBuysNothing)
{
    StartTable();
    HRLN_CONNID apSlots[HRLN_CIB_MAX_CONNECTIONS] = {};
    for (HRLN_CONNID& pSlot : apSlots) {
        ASSERT_EQ(HRLN_CIB_GetNextFree(&pSlot), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
        ASSERT_EQ(CIB_Initialize(pSlot), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
        pSlot->unHeadStart = 0;
        pSlot->tECB.unFlags |= HRLN_FLAG_ALL_HEADER_RECEIVED | HRLN_FLAG_HAS_BODY;
        pSlot->tECB.unContentLength = 12000;
        // A head and a first piece of the body at once: on its pace for a while.
        HRLN_CIB_NoteRequest(pSlot, 200);
        HRLN_CIB_NoteBody(pSlot, 4000);
    }
    HRLN_CONNID pConnId = nullptr;
    EXPECT_EQ(HRLN_CIB_GetNextFree(&pConnId), CIB_NO_SLOT);

    // Behind its pace by 0.3 s and by 0.7 s; the second just sent a byte.
    apSlots[5]->tRequestPace.unDueMs -= HTTP_CONN_GRACE_PERIOD_DEFAULT + 300;
    apSlots[8]->tRequestPace.unDueMs -= HTTP_CONN_GRACE_PERIOD_DEFAULT + 700;
    HRLN_CIB_NoteBody(apSlots[8], 1);
    // Another body whose whole rest arrived is no longer its client's to pace.
    apSlots[11]->tRequestPace.unDueMs -= HTTP_CONN_GRACE_PERIOD_DEFAULT + 5000;
    apSlots[11]->tECB.unContentLength = 0;
    EXPECT_EQ(HRLN_CIB_GetNextFree(&pConnId), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
    EXPECT_EQ(pConnId, apSlots[8]);
    EXPECT_EQ(HRLN_CIB_GetNextFree(&pConnId), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
    EXPECT_EQ(pConnId, apSlots[5]);
    EXPECT_EQ(HRLN_CIB_GetNextFree(&pConnId), CIB_NO_SLOT);
}

// Work noted while a socket event is delivered is stamped once, as the event
// ends: not by every piece of an answer, and never earlier than the work.
TEST_F(CibFixture, WorkInAnEventIsStampedAsTheEventEnds)
{
    StartTable();
    const int fd = sockclient::Connect("127.0.0.1", m_unPort);
    ASSERT_EQ(Ask(fd, "ECHO one\n"), "one\n");
    HRLN_CONNID pConnId = HRLN_CIB_Slot(0);
    pConnId->unLastActivity -= 5000;
    const uint32_t unOld = pConnId->unLastActivity;
    const uint32_t unBefore = HRLNP_TIME_GetTickCount();
    ASSERT_EQ(Ask(fd, "PEEK\n"), "OK\n");
    EXPECT_EQ(m_slots[0].unActivityInEvent, unOld);
    EXPECT_GE(static_cast<int32_t>(pConnId->unLastActivity - unBefore), 0);
    // Outside an event the stamp is taken at once.
    pConnId->unLastActivity = unOld;
    HRLN_CIB_NoteWork(pConnId);
    EXPECT_GE(static_cast<int32_t>(pConnId->unLastActivity - unBefore), 0);
    ::close(fd);
}

TEST_F(CibFixture, CleanUpKeepsOrFreesTheSlotAndWipesItsBuffers)
{
    StartTable();
    const int fd = sockclient::Connect("127.0.0.1", m_unPort);
    ASSERT_EQ(Ask(fd, "ECHO one\n"), "one\n");
    HRLN_CONNID pConnId = HRLN_CIB_Slot(0);
    ASSERT_NE(pConnId->hSocket, nullptr);
    std::memcpy(pConnId->strReceiveBuffer, "secret", 6);
    pConnId->unReceiveUsed = 6;
    const HRLN_STRING_IF* pString = m_core.Mcb()->pString;
    ASSERT_FALSE(HRLN_IS_ERROR(pString->CreateFromBuffer("Set-Cookie", 10, &pConnId->apmstrHeaderNames[0])));
    ASSERT_FALSE(HRLN_IS_ERROR(pString->CreateFromBuffer("id=42", 5, &pConnId->apmstrHeaderValues[0])));
    pConnId->unHeaderCount = 1;

    // Keep-alive: same socket, read events on, buffers and headers gone.
    EXPECT_EQ(HRLN_CIB_CleanUp(pConnId, 1), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
    EXPECT_NE(pConnId->hSocket, nullptr);
    EXPECT_EQ(pConnId->strReceiveBuffer[0], '\0');
    EXPECT_EQ(pConnId->apmstrHeaderNames[0], nullptr);
    EXPECT_EQ(pConnId->apmstrHeaderValues[0], nullptr);
    EXPECT_EQ(pConnId->unHeaderCount, 0u);
    EXPECT_EQ(Ask(fd, "ECHO two\n"), "two\n");

    // Without keep-alive the socket closes and the slot is free.
    EXPECT_EQ(HRLN_CIB_CleanUp(pConnId, 0), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
    EXPECT_EQ(pConnId->hSocket, nullptr);
    EXPECT_EQ(SlotsInUse(), 0u);
    EXPECT_TRUE(Pump([&] { return sockclient::Closed(fd, 0); }));
    ::close(fd);
}

TEST_F(CibFixture, AFullTableReclaimsADormantSlotOtherwiseRefusesWhileTheThirtyAreServed)
{
    StartTable();
    std::vector<int> clients;
    for (uint32_t i = 0; i < HRLN_CIB_MAX_CONNECTIONS; ++i) {
        clients.push_back(sockclient::Connect("127.0.0.1", m_unPort));
        ASSERT_GE(clients.back(), 0);
        ASSERT_EQ(Ask(clients.back(), "ECHO hi\n"), "hi\n");
    }
    ASSERT_EQ(SlotsInUse(), HRLN_CIB_MAX_CONNECTIONS);

    // Every slot busy: the 31st is refused, the thirty go on.
    const int refused = sockclient::Connect("127.0.0.1", m_unPort);
    std::string answer;
    EXPECT_TRUE(Pump([&] {
        answer += sockclient::Receive(refused, 0);
        return sockclient::Closed(refused, 0);
    }));
    answer += sockclient::Receive(refused, 0);
    EXPECT_EQ(answer, "503\n");
    EXPECT_EQ(m_nRefused, 1);
    ::close(refused);
    for (int fd : clients) {
        EXPECT_EQ(Ask(fd, "ECHO still\n"), "still\n");
    }

    // One waits for its next request: a new client takes its slot.
    EXPECT_EQ(Ask(clients[4], "IDLE\n"), "OK\n");
    const int late = sockclient::Connect("127.0.0.1", m_unPort);
    EXPECT_EQ(Ask(late, "ECHO late\n"), "late\n");
    EXPECT_EQ(Drops(), 1u);
    EXPECT_TRUE(Pump([&] { return sockclient::Closed(clients[4], 0); }));
    for (size_t i = 0; i < clients.size(); ++i) {
        if (i != 4) {
            EXPECT_EQ(Ask(clients[i], "ECHO again\n"), "again\n") << i;
        }
        ::close(clients[i]);
    }
    ::close(late);
}

TEST_F(CibFixture, AnIdleConnectionIsClosedAfterTheConnectionTimeout)
{
    StartTable(300, HTTP_WRITE_TIMEOUT_DEFAULT);
    m_core.SetTraceLevel(HRLN_LVL_VERBOSE);
    const int fd = sockclient::Connect("127.0.0.1", m_unPort);
    ASSERT_EQ(Ask(fd, "ECHO x\n"), "x\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Pump([&] { return sockclient::Closed(fd, 0); }, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_TRUE(m_core.TraceContains("HRLN_HTTP_CONN_TIMEOUT"));
    EXPECT_EQ(Drops(), 1u);
    EXPECT_EQ(SlotsInUse(), 0u);
    ::close(fd);
}

TEST_F(CibFixture, ASlowReaderGetsA900KBAnswerByteExact)
{
    StartTable();
    constexpr size_t kSize = 900 * 1024;
    const int fd = sockclient::Connect("127.0.0.1", m_unPort, 8192);
    ASSERT_TRUE(sockclient::SendAll(fd, "GET " + std::to_string(kSize) + "\n"));
    std::string got;
    bool bDone = false;
    std::thread reader([&] {
        // A reader that takes a little at a time, with pauses.
        while (got.size() < kSize) {
            const std::string part = sockclient::Receive(fd, 3000, 16384);
            if (part.empty()) {
                break;
            }
            got += part;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        bDone = true;
    });
    Pump([&] { return bDone; }, 30000);
    reader.join();
    ASSERT_EQ(got.size(), kSize);
    size_t unFirstBad = kSize;
    for (size_t i = 0; i < kSize && unFirstBad == kSize; ++i) {
        unFirstBad = got[i] == PatternByte(i) ? kSize : i;
    }
    EXPECT_EQ(unFirstBad, kSize);
    EXPECT_EQ(Drops(), 0u);
    ::close(fd);
}

TEST_F(CibFixture, AClientThatNeverReadsDoesNotStopTheOthers)
{
    StartTable();
    // More than the loopback buffers take; the client reads nothing.
    const int stalled = sockclient::Connect("127.0.0.1", m_unPort, 4096);
    ASSERT_TRUE(sockclient::SendAll(stalled, "GET 67108864\n"));
    ASSERT_TRUE(Pump([&] { return HRLN_CIB_Slot(0)->unWriteStart != 0; }));

    const int other = sockclient::Connect("127.0.0.1", m_unPort);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(other, "ECHO served\n"), "served\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    // The stalled write is dropped after the write time-out; its socket record
    // is given back although its queue never drained.
    EXPECT_TRUE(Pump([&] { return Drops() == 1; }));
    EXPECT_TRUE(m_core.TraceContains("HRLN_HTTP_WRITE_TIMEOUT"));
    EXPECT_EQ(Ask(other, "ECHO again\n"), "again\n");
    HRLN_SOCK_HANDLE hServerRecord = m_hServer;
    EXPECT_TRUE(Pump([&] {
        uint32_t unUsed = 0;
        for (const HRLN_SOCKS_Socket& sock : hServerRecord->pList->aSockets) {
            unUsed += (sock.unFlags & HRLN_SOCKS_FLAG_USED) != 0 ? 1 : 0;
        }
        return unUsed == 2;  // the listener and the other client
    }));
    ::close(stalled);
    ::close(other);
}

}  // namespace
