// Plain POSIX clients for socket tests: they talk to the module's sockets from
// outside, as a browser would, over the loopback interfaces 127.0.0.1 to
// 127.0.0.3.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace sockclient {

inline sockaddr_in Address(const char* a_strIp, uint16_t a_unPort)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a_unPort);
    inet_pton(AF_INET, a_strIp, &sa.sin_addr);
    return sa;
}

// A port nobody listens on right now (of any address).
inline uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = Address("0.0.0.0", 0);
    socklen_t len = sizeof(sa);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// A connected client socket, or -1. A receive buffer size of 0 keeps the default.
inline int Connect(const char* a_strIp, uint16_t a_unPort, int a_nRcvBuf = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (a_nRcvBuf > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &a_nRcvBuf, sizeof(a_nRcvBuf));
    }
    const sockaddr_in sa = Address(a_strIp, a_unPort);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int a_fd, const std::string& a_data)
{
    size_t done = 0;
    while (done < a_data.size()) {
        const ssize_t n = ::send(a_fd, a_data.data() + done, a_data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// What arrives within a_nWaitMs (at most a_unMax bytes), without blocking longer.
inline std::string Receive(int a_fd, int a_nWaitMs, size_t a_unMax = 1 << 20)
{
    std::string out;
    char buf[65536];
    pollfd p{a_fd, POLLIN, 0};
    while (out.size() < a_unMax && ::poll(&p, 1, a_nWaitMs) > 0) {
        const ssize_t n = ::recv(a_fd, buf, std::min(sizeof(buf), a_unMax - out.size()), MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
        a_nWaitMs = 0;
    }
    return out;
}

// Everything up to the peer's end, a_unMax bytes, or a pause of a_nWaitMs.
inline std::string ReceiveToEnd(int a_fd, int a_nWaitMs, size_t a_unMax = static_cast<size_t>(-1))
{
    std::string out;
    while (out.size() < a_unMax) {
        const std::string part = Receive(a_fd, a_nWaitMs, std::min<size_t>(a_unMax - out.size(), 1 << 20));
        if (part.empty()) {
            break;
        }
        out += part;
    }
    return out;
}

// True when the peer closed the connection (end of stream or reset) within a_nWaitMs.
inline bool Closed(int a_fd, int a_nWaitMs)
{
    pollfd p{a_fd, POLLIN, 0};
    if (::poll(&p, 1, a_nWaitMs) <= 0) {
        return false;
    }
    char ch = 0;
    const ssize_t n = ::recv(a_fd, &ch, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN);
}

// Repeats a step (a loop call of the module) until the condition holds; false
// when it did not within a_nMs.
inline bool RunUntil(const std::function<void()>& a_step, const std::function<bool()>& a_done, int a_nMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_nMs);
    while (!a_done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        a_step();
    }
    return true;
}

}  // namespace sockclient
