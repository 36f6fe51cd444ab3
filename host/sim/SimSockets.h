// Sockets of the simulated runtime over POSIX: the socket numbers are the
// machine's descriptors, errors are Linux errno numbers kept per socket, and
// select takes counted sets of at most 40 sockets (a socket that is not open
// fails it with EBADF, as select does).
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "app/runtime/api/HostLocator.h"

class SimSockets : public ExtOpiSocketIf {
public:
    SimSockets();
    ~SimSockets() override;
    size_t openCount();
    // Waits at most a_unMs until a socket of the module's last select is ready:
    // the scheduler's pause between two cyclic calls, which must not delay a
    // socket that became ready meanwhile. True when one is ready.
    bool waitForActivity(uint32_t a_unMs);
    // Ends the module's wait in select, or the scheduler's pause, now (work
    // was handed to the module, or the scheduler stops); one that comes while
    // neither waits ends the next.
    void wakeWaiters();
    // The controller's port a_unPort is this machine's a_unHostPort (0: any
    // free one, chosen at its first bind): binds and connects of the module
    // use the machine's port, local addresses it reads show the controller's.
    // So two controllers on one machine each have their own loopback server.
    void mapPort(uint16_t a_unPort, uint16_t a_unHostPort);
    // Told the machine's port of a mapped "any free port" when it is bound.
    void onPortChosen(std::function<void(uint16_t a_unPort, uint16_t a_unHostPort)> a_fn);
    // The machine address (network order) a server socket bound to "any
    // address" takes, so that the controller serves only where it is told to;
    // 0 (the default) leaves it on every interface. Binds to a named address,
    // and the binds of client sockets (port 0), are left as they are.
    void setListenAddress(uint32_t a_unAddr);
    // What became of a server socket of a controller port: listening on a
    // machine address, a bind the machine refused (errno), or closed.
    struct ListenEvent {
        enum Kind { LISTENING, REFUSED, CLOSED } eKind;
        uint16_t unPort;    // the controller's port
        sockaddr_in addr;   // the machine's address and port
        int nError;         // why it was refused
    };
    void onListenEvent(std::function<void(const ListenEvent&)> a_fn);
    // Called whenever something comes in: a connection accepted or bytes
    // received. Set before the module runs.
    void onInput(std::function<void()> a_fn) { m_fnInput = std::move(a_fn); }
    // Where the input's listener learns of changes to read (SimFiles'
    // changeReports and reportsAreDue): select watches that descriptor too,
    // so that the first input of a socket it reported ready needs no call of
    // onInput's function (see select). Set before the module runs.
    void watchChanges(std::function<int(uint32_t&)> a_fnReports, std::function<bool()> a_fnDue)
    {
        m_fnReports = std::move(a_fnReports);
        m_fnReportsDue = std::move(a_fnDue);
    }

    int32_t send(int32_t a_nSock, const void* a_pBuf, int32_t a_nLen, uint8_t a_byFlags) override;
    int32_t getPeerName(int32_t a_nSock, HostSockAddr* a_pAddr) override;
    int32_t getSockName(int32_t a_nSock, HostSockAddr* a_pAddr) override;
    int32_t setSockOpt(int32_t a_nSock, int32_t a_nOption, int32_t a_nValue) override;
    int32_t getLastError(int32_t a_nSock) override;
    int32_t recv(int32_t a_nSock, void* a_pBuf, int32_t a_nSize, uint8_t a_byPeek) override;
    int32_t shutdown(int32_t a_nSock, int32_t a_nHow) override;
    int32_t close(int32_t a_nSock) override;
    void closeAll() override;
    int32_t bind(int32_t a_nSock, const HostSockAddr* a_pAddr) override;
    int32_t createSocket(int32_t a_nKind) override;
    int32_t listen(int32_t a_nSock, int32_t a_nBacklog) override;
    int32_t sendTo(int32_t a_nSock, const void* a_pBuf, int32_t a_nLen, int32_t a_nFlags,
                   const HostSockAddr* a_pAddr) override;
    int32_t recvFrom(int32_t a_nSock, void* a_pBuf, int32_t a_nLen, int32_t a_nFlags, HostSockAddr* a_pAddr) override;
    int32_t connect(int32_t a_nSock, const HostSockAddr* a_pAddr) override;
    int32_t accept(int32_t a_nSock, HostSockAddr* a_pAddr) override;
    int32_t select(int32_t a_nCount, HostFdSet* a_pRead, HostFdSet* a_pWrite, HostFdSet* a_pExcept,
                   int32_t a_nTimeoutMs) override;
    int32_t fdIsSet(int32_t a_nSock, const HostFdSet* a_pSet) override;
    void fdZero(HostFdSet* a_pSet) override;
    void fdSet(int32_t a_nSock, HostFdSet* a_pSet) override;
    uint32_t htonl(uint32_t a_unValue) override;
    uint32_t ntohl(uint32_t a_unValue) override;
    uint16_t htons(uint16_t a_unValue) override;
    uint16_t ntohs(uint16_t a_unValue) override;
    const char* errorText(int32_t a_nError) override;
    int32_t sendFile(int32_t a_nSock, int32_t a_nFd, int64_t* a_pllOffset, int32_t a_nCount) override;
    int32_t sendGather(int32_t a_nSock, const HostIoVec* a_pVec, int32_t a_nCount) override;

private:
    bool owns(int32_t a_nSock);
    void track(int32_t a_nSock);    // with m_mutex held
    void untrack(int32_t a_nSock);  // with m_mutex held
    sockaddr_in toMachine(const HostSockAddr& a_addr);
    void toController(const sockaddr_in& a_sa, HostSockAddr* a_pAddr);
    int32_t fail(int32_t a_nSock);  // keeps errno for the socket, answers -1
    void tell(const ListenEvent& a_event);  // without m_mutex held

    std::mutex m_mutex;
    std::set<int32_t> m_sockets;
    // Which of the low socket numbers are open, read without the lock: every
    // send and receive of the module asks.
    static constexpr int32_t kQuickSockets = 4096;
    std::array<std::atomic<uint64_t>, kQuickSockets / 64> m_aOpen{};
    // Which of them are non-blocking: an accepted socket starts in its
    // listener's mode, so that the module's switch of a new connection to
    // non-blocking, and any mode set again, costs no call.
    std::array<std::atomic<uint64_t>, kQuickSockets / 64> m_aNonBlocking{};
    bool quickBit(const std::array<std::atomic<uint64_t>, kQuickSockets / 64>& a_bits, int32_t a_nSock) const
    {
        return a_nSock >= 0 && a_nSock < kQuickSockets &&
               (a_bits[a_nSock / 64].load(std::memory_order_acquire) & (uint64_t{1} << (a_nSock % 64))) != 0;
    }
    static void setQuickBit(std::array<std::atomic<uint64_t>, kQuickSockets / 64>& a_bits, int32_t a_nSock, bool a_bOn)
    {
        if (a_nSock < 0 || a_nSock >= kQuickSockets) {
            return;
        }
        const uint64_t ullBit = uint64_t{1} << (a_nSock % 64);
        if (a_bOn) {
            a_bits[a_nSock / 64].fetch_or(ullBit, std::memory_order_release);
        } else {
            a_bits[a_nSock / 64].fetch_and(~ullBit, std::memory_order_release);
        }
    }
    std::map<int32_t, int32_t> m_lastError;
    int32_t m_nLastError = 0;
    std::vector<pollfd> m_lastSelect;  // what the last select watched
    std::map<uint16_t, uint16_t> m_ports;  // controller port -> machine port, host byte order
    std::function<void(uint16_t, uint16_t)> m_fnPortChosen;
    uint32_t m_unListenAddr = 0;
    std::function<void(const ListenEvent&)> m_fnListenEvent;
    std::map<int32_t, uint16_t> m_boundPort;  // socket -> controller port it was bound to
    // A listener bound to one address -> its local end, which is the local end
    // of every connection it accepts (so that is known without asking).
    std::map<int32_t, sockaddr_in> m_listenerEnd;
    // The ends of an accepted connection, which never change: the peer as
    // accept told it, the local end once asked (with m_mutex held).
    struct Ends {
        sockaddr_in peer;
        sockaddr_in local;
        bool bLocal;
    };
    std::map<int32_t, Ends> m_accepted;
    int m_nWakeFd = -1;                // an eventfd that ends the scheduler's pause
    std::function<void()> m_fnInput;
    std::function<int(uint32_t&)> m_fnReports;
    std::function<bool()> m_fnReportsDue;
    // Sockets the last select reported readable while it knew every change
    // made before: their first input is no news (cleared by each select).
    std::array<std::atomic<uint64_t>, kQuickSockets / 64> m_aKnown{};
    void cameIn() const
    {
        if (m_fnInput) {
            m_fnInput();
        }
    }
    // An input of a_nSock: told unless the last select knew of it.
    void cameIn(int32_t a_nSock)
    {
        if (!quickBit(m_aKnown, a_nSock)) {
            cameIn();
        } else {
            setQuickBit(m_aKnown, a_nSock, false);
        }
    }
};
