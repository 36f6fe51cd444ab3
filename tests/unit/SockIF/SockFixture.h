// The socket interface started on the library core of a simulated controller,
// with an echo user for its sockets. The test thread runs the loop (Pump);
// clients are plain sockets (SockClient.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "SockClient.h"
#include "TestCore.h"
#include "harlune/Core/Services/SockIF/SockIF.h"
#include "host/inproc/SimInProcess.h"

// A user of server sockets: echoes what it reads, closes what the peer closed.
struct EchoUser {
    const HRLN_SOCKIF_IF* pIf = nullptr;
    std::vector<HRLN_SOCK_HANDLE> accepted;
    int nClosed = 0;
    int nReads = 0;
    int32_t nReadSize = 4096;  // bytes taken per read event
    bool bEcho = true;

    static HRESULT32 Callback(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvent, void* a_pCookie, uint16_t, uint32_t)
    {
        auto& self = *static_cast<EchoUser*>(a_pCookie);
        switch (a_unEvent) {
        case HRLN_SOCK_EVENT_ACCEPT:
            self.accepted.push_back(a_hSock);
            break;
        case HRLN_SOCK_EVENT_READ: {
            char buf[4096];
            const int32_t n = self.pIf->Receive(a_hSock, buf, std::min<int32_t>(sizeof(buf), self.nReadSize), 0);
            ++self.nReads;
            if (n > 0 && self.bEcho) {
                self.pIf->SendEx(a_hSock, buf, n);
            }
            break;
        }
        case HRLN_SOCK_EVENT_CLOSE:
        case HRLN_SOCK_EVENT_EXCEPT:
            ++self.nClosed;
            self.accepted.erase(std::remove(self.accepted.begin(), self.accepted.end(), a_hSock), self.accepted.end());
            self.pIf->SocketClose(a_hSock);
            break;
        default:
            break;
        }
        return HRLN_RESULT(ST_OK, MODULE_SOCKIF);
    }
};

class SockFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(HRLN_SOCKS_InitializeService("SockIF", m_core.Mcb(), 0), HRLN_RESULT(ST_OK, MODULE_SOCKIF)) << m_core.TraceText();
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "SockIF", &m_pSockIF)));
        m_echo.pIf = m_pSockIF;
    }

    void TearDown() override
    {
        if (m_pSockIF != nullptr) {
            HRLN_Free(m_core.Mcb(), "SockIF", &m_pSockIF);
        }
    }

    // Runs the loop until the condition holds; false after a_nMs without it.
    bool Pump(const std::function<bool()>& a_done, int a_nMs = 5000)
    {
        return sockclient::RunUntil([this] { m_pSockIF->DoLoop(0, 10); }, a_done, a_nMs);
    }

    // An echo server on the port over the given addresses (null: any address).
    HRESULT32 OpenEcho(uint16_t a_unPort, HRLN_SOCK_HANDLE* a_phServer, const HRLN_SOCKADDR* a_pAddresses = nullptr)
    {
        return m_pSockIF->CreateServerSocket(0, a_unPort, 0, EchoUser::Callback, &m_echo, HRLN_SOCK_STREAM, 0,
                                             a_pAddresses, nullptr, 0, 0, nullptr, a_phServer);
    }

    // A connected client that got its bytes echoed.
    bool EchoWorks(const char* a_strIp, uint16_t a_unPort)
    {
        const int fd = sockclient::Connect(a_strIp, a_unPort);
        if (fd < 0 || !sockclient::SendAll(fd, "ping")) {
            if (fd >= 0) {
                ::close(fd);
            }
            return false;
        }
        std::string got;
        Pump([&] {
            got += sockclient::Receive(fd, 0);
            return got.size() >= 4;
        });
        ::close(fd);
        return got == "ping";
    }

    static HRLN_SOCKADDR Ip(const char* a_strIp)
    {
        HRLN_SOCKADDR a{};
        a.unFamily = HRLN_AF_INET;
        inet_pton(AF_INET, a_strIp, &a.unAddr);
        return a;
    }

    SimInProcess m_sim;
    TestCore m_core;
    const HRLN_SOCKIF_IF* m_pSockIF = nullptr;
    EchoUser m_echo;
};
