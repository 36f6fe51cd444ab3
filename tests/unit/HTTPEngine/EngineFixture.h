// The library with its HTTP layer started on an in-process simulated
// controller (the shipped WebCfg.xml, one HTTP server on a free loopback port),
// the socket loop running on its own thread, and a test application at "/t"
// whose request entry the test sets. Clients talk to it over real sockets.
//
// The library runs only inside the loop's turns, which hold Lock(): take it to
// look at the trace or at what the application recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "CoreFixture.h"
#include "SockClient.h"
#include "SockLoop.h"
#include "TestFiles.h"
#include "harlune/Core/HTTPCore/HttpCore.h"
#include "harlune/Core/Services/SockIF/SockIF.h"

// A response as read off a socket: head, then the body by its framing.
struct Response {
    std::string status;   // the status line
    std::string head;     // status line and header lines
    std::string body;     // de-chunked when chunked
    std::string raw;      // every byte as received
    bool bClosed = false; // the server closed the connection after it

    bool HasHeader(const std::string& a_line) const { return head.find("\r\n" + a_line + "\r\n") != std::string::npos; }
};

class Engine : public ::testing::Test {
public:
    using Handler = std::function<HRESULT32(ECB*)>;

    static std::string ShippedConfig(uint16_t a_unPort, const std::string& a_strHttpCore = "")
    {
        std::ifstream in(std::string(WEBSRV2_SOURCE_DIR) + "/data/KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml");
        std::stringstream text;
        text << in.rdbuf();
        std::string config = text.str();
        ReplaceSection(config, "SERVERS",
                       "<LISTEN Address=\"127.0.0.1\" Port=\"" + std::to_string(a_unPort) + "\" Family=\"HTTP\" Id=\"primary-http\"/>");
        if (!a_strHttpCore.empty()) {
            ReplaceSection(config, "HTTPCORE", a_strHttpCore);
        }
        return config;
    }

protected:
    explicit Engine(const std::string& a_strHttpCore = "")
        : m_unPort(FreePort()),
          m_core({{"WebCfg.xml", ShippedConfig(m_unPort, a_strHttpCore)}}, CoreOptions{m_unPort, FreePort(), 800})
    {
    }

    void SetUp() override
    {
        ASSERT_FALSE(HRLN_IS_ERROR(m_core.Result())) << m_core.TraceText();
        s_pSelf = this;
        MCB* pMCB = m_core.Mcb();
        ASSERT_EQ(HRLN_HTTP_Initialize(nullptr, nullptr), HRLN_RESULT(ST_OK, MODULE_CORE)) << m_core.TraceText();
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "SockIF", &m_pSockIF)));
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->RegisterApplication("/t", Entry, nullptr, 0)));
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->RegisterApplication("/t/pass", Pass, nullptr, 0)));
        pMCB->StartupComplete();
        m_loop.Start(m_pSockIF);
    }

    void TearDown() override
    {
        m_loop.Stop();
        if (m_pSockIF != nullptr) {
            HRLN_Free(m_core.Mcb(), "SockIF", &m_pSockIF);
        }
        HRLN_HTTP_Terminate();
        s_pSelf = nullptr;
    }

    std::unique_lock<std::mutex> Lock() { return m_loop.Lock(); }

    // The request entry of "/t" for this test (runs on the loop's thread).
    void OnRequest(Handler a_handler)
    {
        auto lock = Lock();
        m_handler = std::move(a_handler);
    }

    int Connect() { return sockclient::Connect("127.0.0.1", m_unPort); }

    // Reads one response (a_bToClose: everything until the server closes); bytes
    // behind it stay in the connection's leftover for the next one.
    static Response Read(int a_fd, bool a_bToClose = false, int a_nWaitMs = 5000);
    Response Ask(const std::string& a_request, bool a_bToClose = true)
    {
        const int fd = Connect();
        sockclient::SendAll(fd, a_request);
        Response r = Read(fd, a_bToClose);
        ::close(fd);
        return r;
    }

    uint16_t m_unPort;
    StartedCore m_core;
    const HRLN_SOCKIF_IF* m_pSockIF = nullptr;

private:
    static HRESULT32 Entry(ECB* a_pECB)
    {
        return s_pSelf->m_handler ? s_pSelf->m_handler(a_pECB) : HRLN_RESULT(ST_NOT_TAKEN, MODULE_NONE);
    }
    // "/t/pass" passes every request on.
    static HRESULT32 Pass(ECB*) { return HRLN_RESULT(ST_NOT_TAKEN, MODULE_NONE); }

    static inline Engine* s_pSelf = nullptr;
    Handler m_handler;
    SockLoop m_loop;
};

inline Response Engine::Read(int a_fd, bool a_bToClose, int a_nWaitMs)
{
    static std::map<int, std::string> s_leftover;
    Response r;
    std::string in = std::move(s_leftover[a_fd]);
    s_leftover.erase(a_fd);
    struct Keep {
        std::string& in;
        size_t& pos;
        Response& r;
        int fd;
        ~Keep()
        {
            const size_t used = pos < in.size() ? pos : in.size();
            r.raw = in.substr(0, used);
            if (used < in.size()) {
                s_leftover[fd] = in.substr(used);
            }
        }
    };
    size_t pos = std::string::npos;
    Keep keep{in, pos, r, a_fd};
    const auto fill = [&]() {
        const std::string more = sockclient::Receive(a_fd, a_nWaitMs, 1 << 22);
        if (more.empty()) {
            r.bClosed = sockclient::Closed(a_fd, 0);
            return false;
        }
        in += more;
        return true;
    };
    size_t unHead = std::string::npos;
    while ((unHead = in.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) {
            return r;
        }
    }
    r.head = in.substr(0, unHead + 2);
    r.status = r.head.substr(0, r.head.find("\r\n"));
    pos = unHead + 4;
    std::smatch m;
    const std::string lower = [&] {
        std::string s = r.head;
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }();
    if (std::regex_search(lower, m, std::regex("\r\ncontent-length: (\\d+)\r\n"))) {
        const size_t unLength = std::stoul(m[1]);
        while (in.size() < pos + unLength && fill()) {
        }
        r.body = in.substr(pos, unLength);
        pos += unLength;
    } else if (lower.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos) {
        for (;;) {
            size_t lineEnd;
            while ((lineEnd = in.find("\r\n", pos)) == std::string::npos) {
                if (!fill()) {
                    return r;
                }
            }
            const size_t unSize = std::stoul(in.substr(pos, lineEnd - pos), nullptr, 16);
            pos = lineEnd + 2;
            while (in.size() < pos + unSize + 2 && fill()) {
            }
            r.body += in.substr(pos, unSize);
            pos += unSize + 2;
            if (unSize == 0) {
                break;
            }
        }
    }
    if (a_bToClose) {
        while (fill()) {
        }
        pos = in.size();
    }
    return r;
}
