// The connection table under a small stand-in for the HTTP core: a line
// protocol instead of HTTP, so that slots, time-outs and slow peers can be
// driven over real loopback sockets.
//
//   "ECHO <text>\n"  answers "<text>\n", the connection stays busy
//   "IDLE\n"         answers "OK\n" and waits for the next request (dormant)
//   "GET <n>\n"      answers n bytes of a known pattern, sent as the socket takes them
//
// A connection that finds no slot gets "503\n" and is closed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "SockClient.h"
#include "TestCore.h"
#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HTTPCore/Cib.h"
#include "host/inproc/SimInProcess.h"

// Byte i of every "GET" answer.
inline char PatternByte(size_t a_unIndex)
{
    // The letters repeat every 53 bytes: A to Z twice, then one more A, so bytes 52 and 53 are
    // both 'A'. As 53 does not divide the 65536-byte pieces of an answer, a lost or doubled piece
    // shifts the letters: byte 65536 is 'C' (65536 % 53 = 28, 28 % 26 = 2), not 'A'.
    return static_cast<char>('A' + a_unIndex % 53 % 26);
}

// A test calls StartTable first and then drives its clients through Ask or Pump. The table calls
// back into the static functions below, which reach the running fixture through s_pSelf. The
// server side moves while the loop runs in the test's own thread, so slots can be read and changed
// between those calls.
class CibFixture : public ::testing::Test {
protected:
    struct SlotState {
        uint64_t ullRemaining = 0;  // bytes of a "GET" answer still to send
        uint64_t ullSent = 0;
        // Received bytes without their newline yet; a request split over two reads is put together
        // here.
        std::string line;
        uint32_t unActivityInEvent = 0;  // the slot's activity stamp as a "PEEK" saw it
    };

    // A failed ASSERT leaves this function but not the test that called it. s_pSelf is set before
    // the listener exists, since accepting a connection already needs it.
    void StartTable(uint32_t a_unConnTimeout = HTTP_CONN_TIMEOUT_DEFAULT,
                    uint32_t a_unWriteTimeout = HTTP_WRITE_TIMEOUT_DEFAULT)
    {
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_SOCKS_InitializeService("SockIF", m_core.Mcb(), 0)));
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "SockIF", &m_pSockIF)));
        s_pSelf = this;
        HRLN_CIB_HTTP http{};
        http.pSockIF = m_pSockIF;
        http.unConnTimeout = a_unConnTimeout;
        http.unWriteTimeout = a_unWriteTimeout;
        http.unGracePeriod = HTTP_CONN_GRACE_PERIOD_DEFAULT;
        http.IsShuttingDown = [] { return false; };
        http.OnNewData = OnNewData;
        http.OnReadyForWrite = OnReadyForWrite;
        http.DoExceptEvent = DoExceptEvent;
        http.SocketClosed = SocketClosed;
        // An ended peer takes the path of a time-out, so its status lands in m_exceptions as well;
        // Drops counts it only if it is ST_EXPIRED.
        http.PeerEnded = DoExceptEvent;
        http.CloseConnection = [](ECB* a_pECB) { return HRLN_CIB_CleanUp(a_pECB->ConnId, 0); };
        http.ResetRequest = [](ECB* a_pECB, uint32_t) {
            // Clears every flag but the reservation: a reused slot must not look dormant, while a
            // reserved one has to stay reserved.
            a_pECB->unFlags &= HRLN_FLAG_SLOT_RESERVED;
            a_pECB->unError = 0;
            return HRLN_RESULT(ST_OK, MODULE_HTTPCORE);
        };
        ASSERT_EQ(HRLN_CIB_StartUp(&http), HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
        m_unPort = sockclient::FreePort();
        ASSERT_FALSE(HRLN_IS_ERROR(m_pSockIF->CreateServerSocket(0, m_unPort, 0, CoreSOCKCB, nullptr, HRLN_SOCK_STREAM, 0,
                                                                 nullptr, nullptr, 0, 0, nullptr, &m_hServer)));
    }

    void TearDown() override
    {
        // Null when StartTable did not run or failed before the look-up. The table goes down while
        // the socket interface is still there, and s_pSelf is cleared last because the hooks go
        // through it.
        if (m_pSockIF != nullptr) {
            HRLN_CIB_ShutDown();
            HRLN_CIB_Exit();
            m_pSockIF->SocketClose(m_hServer);
            HRLN_Free(m_core.Mcb(), "SockIF", &m_pSockIF);
        }
        s_pSelf = nullptr;
    }

    bool Pump(const std::function<bool()>& a_done, int a_nMs = 5000)
    {
        return sockclient::RunUntil([this] { m_pSockIF->DoLoop(0, 10); }, a_done, a_nMs);
    }

    // Sends a request and runs the loop until the answer (ending in "\n") is in.
    std::string Ask(int a_fd, const std::string& a_request)
    {
        // The marker has no newline at its end, so it cannot equal an answer that a test expects.
        if (!sockclient::SendAll(a_fd, a_request)) {
            return "<send failed>";
        }
        std::string answer;
        // Pump's result is ignored: after a time-out the partial or empty answer fails the
        // caller's comparison. "GET" does not suit this helper, as its pattern holds letters and
        // no newline to stop at.
        Pump([&] {
            answer += sockclient::Receive(a_fd, 0);
            return !answer.empty() && answer.back() == '\n';
        });
        return answer;
    }

    size_t SlotsInUse() const
    {
        size_t n = 0;
        for (uint32_t i = 0; i < HRLN_CIB_MAX_CONNECTIONS; ++i) {
            n += (HRLN_CIB_Slot(i)->unSlotFlags & HRLN_CIB_SLOT_IN_USE) != 0 ? 1 : 0;
        }
        return n;
    }

    size_t Drops() const
    {
        size_t n = 0;
        for (HRESULT32 status : m_exceptions) {
            n += status == HRLN_RESULT(ST_EXPIRED, MODULE_NONE) ? 1 : 0;
        }
        return n;
    }

    // Declared before m_core, so it is built first and destroyed after it.
    SimInProcess m_sim;
    TestCore m_core;
    const HRLN_SOCKIF_IF* m_pSockIF = nullptr;
    HRLN_SOCK_HANDLE m_hServer = nullptr;
    uint16_t m_unPort = 0;
    SlotState m_slots[HRLN_CIB_MAX_CONNECTIONS];
    std::vector<HRESULT32> m_exceptions;  // statuses delivered to connections
    int m_nRefused = 0;

private:
    // The hooks get no fixture pointer, so they share this one; it serves one fixture at a time.
    static CibFixture* s_pSelf;

    // The distance from slot 0 is the index, so slot 3 uses m_slots[3]. The argument must point
    // into the table and not be null.
    static SlotState& State(HRLN_CONNID a_pConnId) { return s_pSelf->m_slots[a_pConnId - HRLN_CIB_Slot(0)]; }

    static HRESULT32 Accept(HRLN_SOCK_HANDLE a_hSock)
    {
        const HRLN_SOCKIF_IF* pIf = s_pSelf->m_pSockIF;
        HRLN_CONNID pConnId = nullptr;
        // The search may drop an idle connection to make room; its ST_EXPIRED is then in
        // m_exceptions before the new client has its slot.
        if (HRLN_IS_ERROR(HRLN_CIB_GetNextFree(&pConnId))) {
            int32_t nSent = 0;
            pIf->Send(a_hSock, "503\n", 4, &nSent);
            pIf->SocketClose(a_hSock);
            ++s_pSelf->m_nRefused;
            return HRLN_RESULT(ST_OK, MODULE_CORE);
        }
        CIB_Initialize(pConnId);
        pConnId->hSocket = a_hSock;
        pConnId->tECB = ECB{};
        // Set after the ECB was reset, which would wipe it; CloseConnection finds the slot through
        // it.
        pConnId->tECB.ConnId = pConnId;
        pConnId->tECB.unFlags = HRLN_FLAG_NEW_CONNECTION;
        // A reused slot would otherwise go on with its former client's unsent bytes or half a
        // request.
        State(pConnId) = SlotState{};
        pIf->ChangeSockCBCookie(a_hSock, pConnId);
        return HRLN_RESULT(ST_OK, MODULE_CORE);
    }

    // Sends the next piece of a "GET" answer; more to come keeps the write interest.
    static HRESULT32 Continue(HRLN_CONNID a_pConnId)
    {
        SlotState& state = State(a_pConnId);
        // With nothing left, the write interest is switched off, or a writable socket would keep
        // calling back.
        if (state.ullRemaining == 0) {
            HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_WRITE, 0);
            return HRLN_RESULT(ST_OK, MODULE_CORE);
        }
        std::string piece(std::min<uint64_t>(state.ullRemaining, 65536), '\0');
        for (size_t i = 0; i < piece.size(); ++i) {
            piece[i] = PatternByte(state.ullSent + i);
        }
        if (s_pSelf->m_pSockIF->SendEx(a_pConnId->hSocket, piece.data(), static_cast<int32_t>(piece.size())) < 0) {
            return HRLN_RESULT(ST_WRITE_FAILED, MODULE_CORE);
        }
        // The whole piece counts as sent once SendEx took it, even if the client has not read it
        // yet. An answer of 921600 bytes goes out as 14 pieces of 65536 and one of 4096.
        state.ullSent += piece.size();
        state.ullRemaining -= piece.size();
        return HRLN_RESULT(ST_CALL_AGAIN, MODULE_CORE);
    }

    static HRESULT32 OnNewData(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID a_pConnId, uint32_t, uint16_t, uint32_t a_unEvent)
    {
        // Handled before State is used, because a new connection has no slot yet.
        if (a_unEvent == HRLN_SOCK_EVENT_ACCEPT) {
            return Accept(a_hSock);
        }
        const HRLN_SOCKIF_IF* pIf = s_pSelf->m_pSockIF;
        SlotState& state = State(a_pConnId);
        char buf[512];
        const int32_t n = pIf->Receive(a_hSock, buf, sizeof(buf), 0);
        if (n <= 0) {
            return HRLN_RESULT(ST_OK, MODULE_CORE);
        }
        HRLN_CIB_NoteWork(a_pConnId);
        HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_NEW_CONNECTION | HRLN_FLAG_DORMANT);
        state.line.append(buf, static_cast<size_t>(n));
        // One read may hold several requests or part of one: of "ECHO a\nEC" the first line is
        // answered and "EC" waits for the next read.
        for (size_t end = state.line.find('\n'); end != std::string::npos; end = state.line.find('\n')) {
            const std::string request = state.line.substr(0, end);
            state.line.erase(0, end + 1);
            a_pConnId->unHeadStart = 0;  // a whole request came, as the core's head does
            if (request.rfind("ECHO ", 0) == 0) {
                const std::string answer = request.substr(5) + "\n";
                pIf->SendEx(a_hSock, answer.data(), static_cast<int32_t>(answer.size()));
            } else if (request == "PEEK") {
                // An answer written in pieces notes its work once per piece.
                HRLN_CIB_NoteWork(a_pConnId);
                HRLN_CIB_NoteWork(a_pConnId);
                state.unActivityInEvent = a_pConnId->unLastActivity;
                pIf->SendEx(a_hSock, "OK\n", 3);
            } else if (request == "IDLE") {
                pIf->SendEx(a_hSock, "OK\n", 3);
                HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE | HRLN_FLAG_DORMANT);
            } else if (request.rfind("GET ", 0) == 0) {
                state.ullRemaining = std::strtoull(request.c_str() + 4, nullptr, 10);
                state.ullSent = 0;
                a_pConnId->unWriteStart = HRLNP_TIME_GetTickCount();
                Continue(a_pConnId);
            }
        }
        return HRLN_RESULT(ST_OK, MODULE_CORE);
    }

    static HRESULT32 OnReadyForWrite(HRLN_SOCK_HANDLE, HRLN_CONNID a_pConnId)
    {
        // Progress restarts the write time-out; a client that stops reading brings no such event,
        // so its stamp grows old.
        a_pConnId->unWriteStart = HRLNP_TIME_GetTickCount();
        return Continue(a_pConnId);
    }

    static HRESULT32 DoExceptEvent(HRLN_CONNID a_pConnId, HRESULT32 a_unStatus)
    {
        s_pSelf->m_exceptions.push_back(a_unStatus);
        return HRLN_CIB_CleanUp(a_pConnId, 0);
    }

    static HRESULT32 SocketClosed(HRLN_SOCK_HANDLE a_hSock, uint32_t, HRLN_CONNID a_pConnId)
    {
        // Without a slot there is nothing to clean up but the socket itself; otherwise the
        // clean-up closes it and frees the slot.
        if (a_pConnId == nullptr) {
            s_pSelf->m_pSockIF->SocketClose(a_hSock);
            return HRLN_RESULT(ST_OK, MODULE_CORE);
        }
        return HRLN_CIB_CleanUp(a_pConnId, 0);
    }
};

inline CibFixture* CibFixture::s_pSelf = nullptr;
