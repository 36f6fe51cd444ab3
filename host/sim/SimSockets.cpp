/*
 * Carries out the module's socket calls on the host's own sockets, with descriptors serving as
 * socket numbers and controller ports translated to host ports where mapped. Sockets from
 * createSocket and accept are recorded under m_mutex, with bit sets for quick checks, and calls on
 * other numbers are refused. Failures go through fail, which keeps errno for getLastError. The
 * select method turns its three sets into one poll list, which waitForActivity later reuses, and
 * both also watch the descriptor that wakeWaiters writes to. Listeners' callbacks run with the
 * mutex released, so they may call back into the class.
 */
#include "host/sim/SimSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace {

// Port and address are copied without conversion: HostSockAddr holds both in network byte order,
// as sockaddr_in does.
sockaddr_in toPosix(const HostSockAddr& a_addr)
{
    sockaddr_in sa{};
    sa.sin_family = a_addr.unFamily;
    sa.sin_port = a_addr.unPort;
    sa.sin_addr.s_addr = a_addr.unAddr;
    return sa;
}

void fromPosix(const sockaddr_in& a_sa, HostSockAddr* a_pAddr)
{
    *a_pAddr = HostSockAddr{};
    a_pAddr->unFamily = a_sa.sin_family;
    a_pAddr->unPort = a_sa.sin_port;
    a_pAddr->unAddr = a_sa.sin_addr.s_addr;
}

int setFlag(int a_nFd, int a_nLevel, int a_nName, int32_t a_nValue)
{
    const int v = a_nValue;
    return ::setsockopt(a_nFd, a_nLevel, a_nName, &v, sizeof(v));
}

}  // namespace

// The wake descriptor is non-blocking so that reading it when no wake is pending returns at once
// instead of hanging the caller.
SimSockets::SimSockets() : m_nWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // sendfile has no MSG_NOSIGNAL: a peer gone mid-file must cost its
    // connection an EPIPE, not end the controller.
    ::signal(SIGPIPE, SIG_IGN);
}

SimSockets::~SimSockets()
{
    closeAll();
    ::close(m_nWakeFd);
}

size_t SimSockets::openCount()
{
    std::lock_guard lock(m_mutex);
    return m_sockets.size();
}

// The caller holds m_mutex. The kernel reuses descriptor numbers, so whatever is still recorded
// under this one from an earlier connection is reset here.
void SimSockets::track(int32_t a_nSock)
{
    m_sockets.insert(a_nSock);
    m_lastError[a_nSock] = 0;
    m_accepted.erase(a_nSock);  // the number of a connection closed behind our back
    m_listenerEnd.erase(a_nSock);
    setQuickBit(m_aOpen, a_nSock, true);
    setQuickBit(m_aNonBlocking, a_nSock, false);  // a new socket blocks
}

// The caller holds m_mutex, and calls this before the descriptor itself is closed; see close for
// the reason.
void SimSockets::untrack(int32_t a_nSock)
{
    m_sockets.erase(a_nSock);
    m_lastError.erase(a_nSock);
    m_boundPort.erase(a_nSock);
    m_listenerEnd.erase(a_nSock);
    m_accepted.erase(a_nSock);
    setQuickBit(m_aOpen, a_nSock, false);
    setQuickBit(m_aNonBlocking, a_nSock, false);
    setQuickBit(m_aKnown, a_nSock, false);  // the number's next socket is news
}

bool SimSockets::owns(int32_t a_nSock)
{
    // The bit answers the usual case without the mutex. A number it does not show as open is
    // looked up in the set, which decides.
    if (quickBit(m_aOpen, a_nSock)) {
        return true;
    }
    std::lock_guard lock(m_mutex);
    if (m_sockets.count(a_nSock) != 0) {
        return true;
    }
    // The error is recorded here, so callers return -1 without going through fail, which would
    // store an unrelated errno.
    m_lastError[a_nSock] = EBADF;
    m_nLastError = EBADF;
    return false;
}

int32_t SimSockets::fail(int32_t a_nSock)
{
    // errno is read before anything else, as later calls may overwrite it. Callers that find an
    // error themselves set errno first. The fixed result of -1 lets them return this call
    // directly.
    const int32_t nErr = errno;
    std::lock_guard lock(m_mutex);
    m_lastError[a_nSock] = nErr;
    m_nLastError = nErr;
    return -1;
}

int32_t SimSockets::createSocket(int32_t a_nKind)
{
    // Any kind other than HOST_SOCK_DGRAM gives a stream socket.
    const int nFd = ::socket(AF_INET, (a_nKind == HOST_SOCK_DGRAM ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (nFd < 0) {
        // No socket number exists yet, so the error is filed under -1.
        return fail(-1);
    }
    std::lock_guard lock(m_mutex);
    track(nFd);
    return nFd;
}

int32_t SimSockets::send(int32_t a_nSock, const void* a_pBuf, int32_t a_nLen, uint8_t)
{
    if (!owns(a_nSock) || a_nLen < 0) {
        return -1;
    }
    // The result may be less than a_nLen, above all on a non-blocking socket; sending the rest is
    // up to the caller.
    const ssize_t n = ::send(a_nSock, a_pBuf, static_cast<size_t>(a_nLen), MSG_NOSIGNAL);
    return n < 0 ? fail(a_nSock) : static_cast<int32_t>(n);
}

int32_t SimSockets::sendFile(int32_t a_nSock, int32_t a_nFd, int64_t* a_pllOffset, int32_t a_nCount)
{
    if (!owns(a_nSock)) {
        return -1;
    }
    if (a_nFd < 0 || a_pllOffset == nullptr || *a_pllOffset < 0 || a_nCount < 0) {
        errno = EINVAL;
        return fail(a_nSock);
    }
    off_t llOffset = *a_pllOffset;
    // Given an offset, sendfile leaves the file's own position alone. If 300 of 500 bytes go out
    // from offset 1000, the caller gets 300 back and an offset of 1300; on failure the offset is
    // unchanged.
    const ssize_t n = ::sendfile(a_nSock, a_nFd, &llOffset, static_cast<size_t>(a_nCount));
    if (n < 0) {
        return fail(a_nSock);
    }
    *a_pllOffset = llOffset;
    return static_cast<int32_t>(n);
}

int32_t SimSockets::sendGather(int32_t a_nSock, const HostIoVec* a_pVec, int32_t a_nCount)
{
    if (!owns(a_nSock)) {
        return -1;
    }
    iovec aIov[HOST_IOV_MAX];
    // The count is checked against the fixed array before it is filled. A bad count or a negative
    // length ends the call before anything is sent.
    if (a_pVec == nullptr || a_nCount < 0 || a_nCount > HOST_IOV_MAX) {
        errno = EINVAL;
        return fail(a_nSock);
    }
    for (int32_t i = 0; i < a_nCount; ++i) {
        if (a_pVec[i].nLength < 0) {
            errno = EINVAL;
            return fail(a_nSock);
        }
        // iovec has no const pointer, hence the cast; sendmsg only reads the data.
        aIov[i] = iovec{const_cast<void*>(a_pVec[i].pData), static_cast<size_t>(a_pVec[i].nLength)};
    }
    msghdr message{};
    message.msg_iov = aIov;
    message.msg_iovlen = static_cast<size_t>(a_nCount);
    // sendmsg rather than writev: a peer gone must not raise SIGPIPE.
    const ssize_t n = ::sendmsg(a_nSock, &message, MSG_NOSIGNAL);
    return n < 0 ? fail(a_nSock) : static_cast<int32_t>(n);
}

int32_t SimSockets::recv(int32_t a_nSock, void* a_pBuf, int32_t a_nSize, uint8_t a_byPeek)
{
    if (!owns(a_nSock) || a_nSize < 0) {
        return -1;
    }
    const ssize_t n = ::recv(a_nSock, a_pBuf, static_cast<size_t>(a_nSize), a_byPeek != 0 ? MSG_PEEK : 0);
    if (n < 0) {
        return fail(a_nSock);
    }
    // A look tells nothing and leaves the mark: only bytes read are served, and
    // the read that takes them tells (a close's look for what the peer still
    // sends serves nothing).
    if (a_byPeek == 0) {
        cameIn(a_nSock);
    }
    return static_cast<int32_t>(n);
}

void SimSockets::mapPort(uint16_t a_unPort, uint16_t a_unHostPort)
{
    std::lock_guard lock(m_mutex);
    // A host port of 0 stands for one still to be chosen: the first bind of a_unPort lets the
    // kernel pick and stores the result here.
    m_ports[a_unPort] = a_unHostPort;
}

void SimSockets::onPortChosen(std::function<void(uint16_t, uint16_t)> a_fn)
{
    std::lock_guard lock(m_mutex);
    m_fnPortChosen = std::move(a_fn);
}

void SimSockets::setListenAddress(uint32_t a_unAddr)
{
    std::lock_guard lock(m_mutex);
    // Kept in network byte order, since bind copies it straight into s_addr.
    m_unListenAddr = a_unAddr;
}

void SimSockets::onListenEvent(std::function<void(const ListenEvent&)> a_fn)
{
    std::lock_guard lock(m_mutex);
    m_fnListenEvent = std::move(a_fn);
}

void SimSockets::tell(const ListenEvent& a_event)
{
    std::function<void(const ListenEvent&)> fn;
    {
        std::lock_guard lock(m_mutex);
        // The callback is copied under the lock and called after it is released. The mutex is not
        // recursive, so a callback that used this class would otherwise deadlock.
        fn = m_fnListenEvent;
    }
    if (fn) {
        fn(a_event);
    }
}

// Used for bind and connect. With mapPort(443, 8443), an address with port 443 comes out with
// 8443; ports without a mapping pass unchanged.
sockaddr_in SimSockets::toMachine(const HostSockAddr& a_addr)
{
    sockaddr_in sa = toPosix(a_addr);
    std::lock_guard lock(m_mutex);
    const auto it = m_ports.find(::ntohs(sa.sin_port));
    if (it != m_ports.end()) {
        sa.sin_port = ::htons(it->second);
    }
    return sa;
}

void SimSockets::toController(const sockaddr_in& a_sa, HostSockAddr* a_pAddr)
{
    fromPosix(a_sa, a_pAddr);
    std::lock_guard lock(m_mutex);
    for (const auto& [unPort, unHostPort] : m_ports) {
        // The reverse of toMachine: host port 8443 is reported as 443 again. Mappings still at 0
        // are skipped, as no host port has been chosen for them.
        if (unHostPort != 0 && unHostPort == ::ntohs(a_sa.sin_port)) {
            a_pAddr->unPort = ::htons(unPort);
        }
    }
}

int32_t SimSockets::getPeerName(int32_t a_nSock, HostSockAddr* a_pAddr)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (!owns(a_nSock) || a_pAddr == nullptr) {
        return -1;
    }
    {
        std::lock_guard lock(m_mutex);
        // For an accepted connection the answer is the address accept recorded. That saves a
        // system call and still works once the peer has gone, when getpeername would fail.
        if (const auto it = m_accepted.find(a_nSock); it != m_accepted.end()) {
            fromPosix(it->second.peer, a_pAddr);
            return 0;
        }
    }
    if (::getpeername(a_nSock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return fail(a_nSock);
    }
    fromPosix(sa, a_pAddr);
    return 0;
}

int32_t SimSockets::getSockName(int32_t a_nSock, HostSockAddr* a_pAddr)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (!owns(a_nSock) || a_pAddr == nullptr) {
        return -1;
    }
    bool bAccepted = false;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_accepted.find(a_nSock); it != m_accepted.end()) {
            bAccepted = true;
            if (it->second.bLocal) {
                // Known either from the listener or from an earlier call, because the local end of
                // an accepted connection does not change.
                sa = it->second.local;
            }
        }
    }
    // A family of 0 means that nothing was filled in above, so the kernel has to be asked.
    if (sa.sin_family == 0) {
        if (::getsockname(a_nSock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            return fail(a_nSock);
        }
        if (bAccepted) {
            std::lock_guard lock(m_mutex);
            // Looked up again because the mutex was free during the system call and the socket may
            // have been closed meanwhile.
            if (const auto it = m_accepted.find(a_nSock); it != m_accepted.end()) {
                it->second.local = sa;
                it->second.bLocal = true;
            }
        }
    }
    toController(sa, a_pAddr);
    return 0;
}

int32_t SimSockets::setSockOpt(int32_t a_nSock, int32_t a_nOption, int32_t a_nValue)
{
    if (!owns(a_nSock)) {
        return -1;
    }
    int nResult = 0;
    switch (a_nOption) {
    case HOST_SO_NONBLOCKING:
        // Skips the system call when the socket is already in the wanted mode. Numbers from
        // kQuickSockets up have no bit to compare with and go to fcntl each time.
        if (a_nSock < kQuickSockets && quickBit(m_aNonBlocking, a_nSock) == (a_nValue != 0)) {
            break;
        }
        // A socket's only status flag is this one (nothing here sets O_ASYNC): no read of the others.
        nResult = ::fcntl(a_nSock, F_SETFL, a_nValue ? O_NONBLOCK : 0);
        if (nResult == 0) {
            setQuickBit(m_aNonBlocking, a_nSock, a_nValue != 0);
        }
        break;
    case HOST_SO_REUSEADDR:
        nResult = setFlag(a_nSock, SOL_SOCKET, SO_REUSEADDR, a_nValue);
        break;
    case HOST_SO_NODELAY: {
        int nType = 0;
        socklen_t len = sizeof(nType);
        // Only stream sockets know it; on a datagram socket it changes nothing.
        if (::getsockopt(a_nSock, SOL_SOCKET, SO_TYPE, &nType, &len) == 0 && nType == SOCK_STREAM) {
            nResult = setFlag(a_nSock, IPPROTO_TCP, TCP_NODELAY, a_nValue);
        }
        break;
    }
    case HOST_SO_KEEPALIVE:
        nResult = setFlag(a_nSock, SOL_SOCKET, SO_KEEPALIVE, a_nValue);
        break;
    case HOST_SO_MULTICAST_LOOP:
        nResult = setFlag(a_nSock, IPPROTO_IP, IP_MULTICAST_LOOP, a_nValue);
        break;
    case HOST_SO_MULTICAST_TTL:
        nResult = setFlag(a_nSock, IPPROTO_IP, IP_MULTICAST_TTL, a_nValue);
        break;
    case HOST_SO_GENERIC:
    case HOST_SO_ADD_MEMBERSHIP:
    case HOST_SO_DROP_MEMBERSHIP:
    case HOST_SO_MULTICAST_IF:
        break;  // accepted without effect: one value cannot carry a membership
    default:
        errno = ENOPROTOOPT;
        nResult = -1;
        break;
    }
    return nResult != 0 ? fail(a_nSock) : 0;
}

int32_t SimSockets::getLastError(int32_t a_nSock)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_lastError.find(a_nSock);
    // A tracked socket starts with error 0, and a later success does not clear a recorded error.
    // The result therefore means something only right after a failed call. A number without an
    // entry gets the last error of any socket.
    return it == m_lastError.end() ? m_nLastError : it->second;
}

int32_t SimSockets::shutdown(int32_t a_nSock, int32_t a_nHow)
{
    if (!owns(a_nSock)) {
        return -1;
    }
    // 0 ends receiving, 1 ends sending, and any other value ends both.
    const int nHow = a_nHow == 0 ? SHUT_RD : a_nHow == 1 ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(a_nSock, nHow) != 0 ? fail(a_nSock) : 0;
}

int32_t SimSockets::close(int32_t a_nSock)
{
    ListenEvent event{ListenEvent::CLOSED, 0, {}, 0};
    {
        std::lock_guard lock(m_mutex);
        if (m_sockets.count(a_nSock) == 0) {
            m_nLastError = EBADF;
            return -1;
        }
        const auto it = m_boundPort.find(a_nSock);
        // This is the controller's port as given to bind. It is read before untrack erases it, and
        // it is 0 for sockets never bound or bound to any port, which are closed without an event.
        event.unPort = it != m_boundPort.end() ? it->second : 0;
        // Untracking must come before the system close. Once closed, the number can go to a socket
        // that another thread is opening, and untracking it then would wipe the new socket's
        // record.
        untrack(a_nSock);
    }
    if (event.unPort != 0) {
        tell(event);
    }
    return ::close(a_nSock) != 0 ? fail(a_nSock) : 0;
}

void SimSockets::closeAll()
{
    // The mutex is held throughout, and no CLOSED events are sent.
    std::lock_guard lock(m_mutex);
    for (int32_t s : m_sockets) {
        ::close(s);
    }
    m_sockets.clear();
    m_lastError.clear();
    m_boundPort.clear();
    m_listenerEnd.clear();
    m_accepted.clear();
    for (auto* pBits : {&m_aOpen, &m_aNonBlocking}) {
        for (std::atomic<uint64_t>& word : *pBits) {
            word.store(0, std::memory_order_release);
        }
    }
}

int32_t SimSockets::bind(int32_t a_nSock, const HostSockAddr* a_pAddr)
{
    if (!owns(a_nSock) || a_pAddr == nullptr) {
        return -1;
    }
    sockaddr_in sa = toMachine(*a_pAddr);
    const uint16_t unPort = ::ntohs(a_pAddr->unPort);
    // A named port bound to any address is narrowed to the configured listen address. A bind to
    // port 0, or to a specific address, keeps what the caller gave.
    if (sa.sin_addr.s_addr == 0 && unPort != 0) {
        std::lock_guard lock(m_mutex);
        sa.sin_addr.s_addr = m_unListenAddr;
    }
    if (::bind(a_nSock, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
        // Saved because the callback may change errno before fail reads it.
        const int nError = errno;
        if (unPort != 0) {
            tell(ListenEvent{ListenEvent::REFUSED, unPort, sa, nError});
        }
        errno = nError;
        return fail(a_nSock);
    }
    // A mapped port bound as "any free port" keeps the port it got, also for
    // the binds of later restarts.
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    std::function<void(uint16_t, uint16_t)> fnChosen;
    {
        std::lock_guard lock(m_mutex);
        // The controller's port is kept, not the host's, so that the events of listen and close
        // carry the number the module knows.
        m_boundPort[a_nSock] = unPort;
        const auto it = m_ports.find(unPort);
        if (it != m_ports.end() && it->second == 0 &&
            ::getsockname(a_nSock, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
            // With mapPort(80, 0) the first bind asks the kernel for any port. If it gets 40000,
            // that is stored, and the next bind of port 80 asks for 40000.
            it->second = ::ntohs(bound.sin_port);
            fnChosen = m_fnPortChosen;
        }
    }
    if (fnChosen) {
        fnChosen(unPort, ::ntohs(bound.sin_port));
    }
    return 0;
}

int32_t SimSockets::listen(int32_t a_nSock, int32_t a_nBacklog)
{
    if (!owns(a_nSock)) {
        return -1;
    }
    if (::listen(a_nSock, a_nBacklog) != 0) {
        return fail(a_nSock);
    }
    ListenEvent event{ListenEvent::LISTENING, 0, {}, 0};
    socklen_t len = sizeof(event.addr);
    const bool bBound = ::getsockname(a_nSock, reinterpret_cast<sockaddr*>(&event.addr), &len) == 0;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_boundPort.find(a_nSock);
        event.unPort = it != m_boundPort.end() ? it->second : 0;
        // Connections accepted by a listener on one specific address share its address and port,
        // so accept can take the local end from here. On INADDR_ANY it depends on the connection,
        // and getSockName asks for it when needed.
        if (bBound && event.addr.sin_addr.s_addr != INADDR_ANY) {
            m_listenerEnd[a_nSock] = event.addr;
        }
    }
    if (event.unPort != 0 && bBound) {
        tell(event);
    }
    return 0;
}

int32_t SimSockets::sendTo(int32_t a_nSock, const void* a_pBuf, int32_t a_nLen, int32_t, const HostSockAddr* a_pAddr)
{
    if (!owns(a_nSock) || a_pAddr == nullptr || a_nLen < 0) {
        return -1;
    }
    // The destination goes out exactly as given; port mappings are not applied to datagrams sent
    // here.
    const sockaddr_in sa = toPosix(*a_pAddr);
    const ssize_t n = ::sendto(a_nSock, a_pBuf, static_cast<size_t>(a_nLen), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
    return n < 0 ? fail(a_nSock) : static_cast<int32_t>(n);
}

int32_t SimSockets::recvFrom(int32_t a_nSock, void* a_pBuf, int32_t a_nLen, int32_t, HostSockAddr* a_pAddr)
{
    if (!owns(a_nSock) || a_nLen < 0) {
        return -1;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    // A datagram longer than the buffer is cut to a_nLen, and the rest of it is lost.
    const ssize_t n =
        ::recvfrom(a_nSock, a_pBuf, static_cast<size_t>(a_nLen), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) {
        return fail(a_nSock);
    }
    cameIn(a_nSock);
    if (a_pAddr != nullptr) {
        fromPosix(sa, a_pAddr);
    }
    return static_cast<int32_t>(n);
}

int32_t SimSockets::connect(int32_t a_nSock, const HostSockAddr* a_pAddr)
{
    if (!owns(a_nSock) || a_pAddr == nullptr) {
        return -1;
    }
    const sockaddr_in sa = toMachine(*a_pAddr);
    // On a non-blocking socket a connection still being set up also gives -1, with EINPROGRESS as
    // the last error. The socket turns writable once the attempt has ended.
    return ::connect(a_nSock, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0 ? fail(a_nSock) : 0;
}

int32_t SimSockets::accept(int32_t a_nSock, HostSockAddr* a_pAddr)
{
    if (!owns(a_nSock)) {
        return -1;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    const bool bNonBlocking = quickBit(m_aNonBlocking, a_nSock);
    // On Linux an accepted socket does not inherit the listener's non-blocking mode. Passing the
    // flag here carries it over without a further fcntl call.
    const int nFd = ::accept4(a_nSock, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | (bNonBlocking ? SOCK_NONBLOCK : 0));
    if (nFd < 0) {
        return fail(a_nSock);
    }
    cameIn(a_nSock);
    if (a_pAddr != nullptr) {
        fromPosix(sa, a_pAddr);
    }
    // Tracking and the recorded ends go in under one lock, so no other thread finds the socket
    // half registered.
    std::lock_guard lock(m_mutex);
    track(nFd);
    // Has to follow track, which marks a new socket as blocking.
    setQuickBit(m_aNonBlocking, nFd, bNonBlocking);
    const auto end = m_listenerEnd.find(a_nSock);
    m_accepted[nFd] = end != m_listenerEnd.end() ? Ends{sa, end->second, true} : Ends{sa, sockaddr_in{}, false};
    return nFd;
}

int32_t SimSockets::select(int32_t, HostFdSet* a_pRead, HostFdSet* a_pWrite, HostFdSet* a_pExcept, int32_t a_nTimeoutMs)
{
    // The index into this array also selects the poll event: 0 read, 1 write, 2 exception. The
    // first argument of the call is not used, since poll needs no highest descriptor.
    HostFdSet* sets[3] = {a_pRead, a_pWrite, a_pExcept};
    const short events[3] = {POLLIN, POLLOUT, POLLPRI};
    // The serving loop selects every round: its lists keep their room between calls.
    thread_local std::vector<pollfd> fds;
    struct Origin {
        int k;       // the set
        uint32_t j;  // its socket's pollfd
    };
    thread_local std::vector<Origin> origin;  // each set member in set order
    // A socket in several sets is one pollfd asking for all its events: the
    // kernel looks at each descriptor once (every socket is in the read and
    // the exception set). By descriptor: the round it was last added, and where.
    thread_local std::vector<std::pair<uint32_t, uint32_t>> added;
    thread_local uint32_t unRound = 0;
    // Raising the round number makes the entries in added stale without clearing them. Fresh
    // entries hold round 0, so 0 must never be a current round; when the counter wraps, the table
    // is cleared and counting restarts at 1.
    if (++unRound == 0) {
        std::fill(added.begin(), added.end(), std::pair<uint32_t, uint32_t>{0, 0});
        unRound = 1;
    }
    fds.clear();
    origin.clear();
    for (int k = 0; k < 3; ++k) {
        if (sets[k] == nullptr) {
            continue;
        }
        if (sets[k]->unCount > HOST_FD_SETSIZE) {
            errno = EINVAL;
            return fail(-1);
        }
        for (uint32_t i = 0; i < sets[k]->unCount; ++i) {
            const int nFd = sets[k]->anSocket[i];
            if (nFd >= 0 && static_cast<size_t>(nFd) >= added.size()) {
                added.resize(static_cast<size_t>(nFd) + 1);
            }
            // Already listed this round: if socket 7 is in the read and exception sets, its one
            // pollfd asks for POLLIN and POLLPRI, and two origins point to it.
            if (nFd >= 0 && added[static_cast<size_t>(nFd)].first == unRound) {
                const uint32_t j = added[static_cast<size_t>(nFd)].second;
                fds[j].events = static_cast<short>(fds[j].events | events[k]);
                origin.push_back(Origin{k, j});
                continue;
            }
            if (nFd >= 0) {
                added[static_cast<size_t>(nFd)] = {unRound, static_cast<uint32_t>(fds.size())};
            }
            origin.push_back(Origin{k, static_cast<uint32_t>(fds.size())});
            // A negative number gets a pollfd of its own; poll ignores it and leaves revents at 0,
            // so it is not reported ready.
            fds.push_back(pollfd{nFd, events[k], 0});
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // Copied before the wake and report descriptors are appended, so that waitForActivity
        // finds only the caller's sockets in it.
        m_lastSelect = fds;
    }
    // The marks hold for one round; the sockets found readable below are marked anew.
    for (std::atomic<uint64_t>& word : m_aKnown) {
        word.store(0, std::memory_order_relaxed);
    }
    // The drives' change reports are watched last: poll looks at them after
    // the sockets, so a change made before a client's bytes or connection
    // that poll saw shows here as well, and the socket's first input is no
    // news. While a read of the reports is due they are not watched (they
    // would end every wait until a look-up reads them).
    uint32_t unGeneration = 0;
    const bool bDueBefore = m_fnReportsDue && m_fnReportsDue();
    const int nReportFd = m_fnReports && !bDueBefore ? m_fnReports(unGeneration) : -1;
    // Work the runtime hands over (a command, an event, a job, a clock step)
    // ends the wait: the module sleeps until a socket or its next timer.
    fds.push_back(pollfd{m_nWakeFd, POLLIN, 0});
    if (nReportFd >= 0) {
        fds.push_back(pollfd{nReportFd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), a_nTimeoutMs < 0 ? -1 : a_nTimeoutMs) < 0) {
        return fail(-1);
    }
    bool bKnown = m_fnReports != nullptr;
    if (nReportFd >= 0) {
        if (fds.back().revents != 0) {
            cameIn();  // a change to read (or a descriptor that went: read anyway)
        }
        fds.pop_back();
    }
    if ((fds.back().revents & POLLIN) != 0) {
        uint64_t ullCount = 0;
        // Reading resets the counter, so several wakes since the last read end just one wait. The
        // wake does not count as a ready socket, and the call may return 0 because of it.
        [[maybe_unused]] const ssize_t n = ::read(m_nWakeFd, &ullCount, sizeof(ullCount));
    }
    fds.pop_back();
    // bDueBefore can be true only if m_fnReportsDue is set, so the other branch calls it without a
    // check. Here the generation is fetched again and compared with the one from before the poll.
    if (bKnown && !bDueBefore) {
        uint32_t unNow = 0;
        m_fnReports(unNow);
        if (unNow != unGeneration) {
            cameIn();  // the instance changed meanwhile: what the poll said is not about it
        }
    } else if (bKnown && !m_fnReportsDue()) {
        bKnown = false;  // the due read happened meanwhile, maybe before the change
    }
    for (const pollfd& p : fds) {
        // One invalid descriptor fails the whole call, as select does with EBADF. The caller's
        // sets have not been touched at this point.
        if ((p.revents & POLLNVAL) != 0) {
            errno = EBADF;
            return fail(-1);
        }
    }
    // Like select: each set keeps only its ready sockets.
    HostFdSet ready[3] = {};
    int32_t nCount = 0;
    for (const Origin& o : origin) {
        const int k = o.k;
        const pollfd& p = fds[o.j];
        const short re = p.revents;
        // A hang-up or an error counts as both readable and writable: poll reports these unasked,
        // and the caller learns the cause from its next recv or send.
        const bool bReady = k == 0   ? (re & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0
                            : k == 1 ? (re & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0
                                     : (re & POLLPRI) != 0;
        if (bReady) {
            ready[k].anSocket[ready[k].unCount++] = p.fd;
            // A socket ready in two sets counts twice, as with select.
            ++nCount;
            if (k == 0 && bKnown) {
                setQuickBit(m_aKnown, p.fd, true);
            }
        }
    }
    // The results are written back only on success; on a timeout this leaves the caller's sets
    // empty.
    for (int k = 0; k < 3; ++k) {
        if (sets[k] != nullptr) {
            *sets[k] = ready[k];
        }
    }
    return nCount;
}

// Pauses for up to a_unMs on the sockets of the last select. True means that a socket ended the
// pause; a timeout, a failed poll or a wake gives false.
bool SimSockets::waitForActivity(uint32_t a_unMs)
{
    // A socket closed since then is left out: it would end every pause at once,
    // and its number may belong to a file by now.
    std::vector<pollfd> open{pollfd{m_nWakeFd, POLLIN, 0}};
    {
        std::lock_guard lock(m_mutex);
        for (const pollfd& p : m_lastSelect) {
            if (m_sockets.count(p.fd) != 0) {
                open.push_back(pollfd{p.fd, p.events, 0});
            }
        }
    }
    if (::poll(open.data(), open.size(), static_cast<int>(a_unMs)) <= 0) {
        return false;
    }
    uint64_t ullCount = 0;
    // A wake takes precedence over sockets that are ready at the same moment, and reading it here
    // uses it up.
    if ((open[0].revents & POLLIN) != 0 && ::read(m_nWakeFd, &ullCount, sizeof(ullCount)) == sizeof(ullCount)) {
        return false;
    }
    return true;
}

void SimSockets::wakeWaiters()
{
    const uint64_t ullOne = 1;
    // An eventfd takes exactly eight bytes and adds them to its counter. The counter stays set
    // until it is read, so a wake sent before the other thread reaches poll still ends that wait.
    [[maybe_unused]] const ssize_t n = ::write(m_nWakeFd, &ullOne, sizeof(ullOne));
}

int32_t SimSockets::fdIsSet(int32_t a_nSock, const HostFdSet* a_pSet)
{
    if (a_pSet == nullptr) {
        return 0;
    }
    // The second bound keeps the loop inside the array even if the caller's count is too large.
    for (uint32_t i = 0; i < a_pSet->unCount && i < HOST_FD_SETSIZE; ++i) {
        if (a_pSet->anSocket[i] == a_nSock) {
            return 1;
        }
    }
    return 0;
}

void SimSockets::fdZero(HostFdSet* a_pSet)
{
    if (a_pSet != nullptr) {
        // The old numbers stay in the array; readers stop at the count.
        a_pSet->unCount = 0;
    }
}

void SimSockets::fdSet(int32_t a_nSock, HostFdSet* a_pSet)
{
    // A socket already in the set is not added again, so a set lists it once.
    if (a_pSet == nullptr || fdIsSet(a_nSock, a_pSet) || a_pSet->unCount >= HOST_FD_SETSIZE) {
        return;  // a full set takes no more, like the runtime's
    }
    a_pSet->anSocket[a_pSet->unCount++] = a_nSock;
}

uint32_t SimSockets::htonl(uint32_t a_unValue)
{
    // The leading colons select the global function here and in the three methods below; without
    // them each method would call itself.
    return ::htonl(a_unValue);
}

uint32_t SimSockets::ntohl(uint32_t a_unValue)
{
    return ::ntohl(a_unValue);
}

uint16_t SimSockets::htons(uint16_t a_unValue)
{
    return ::htons(a_unValue);
}

uint16_t SimSockets::ntohs(uint16_t a_unValue)
{
    return ::ntohs(a_unValue);
}

const char* SimSockets::errorText(int32_t a_nError)
{
    // A GNU function that returns null for an unknown number. Its texts are static, so the caller
    // may keep the pointer and must not free it.
    const char* text = strerrordesc_np(a_nError);
    return text ? text : "Unknown error";
}
