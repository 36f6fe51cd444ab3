// Sockets of the runtime (Linux error numbers, select over counted sets).
#pragma once

#include "app/runtime/api/HostLocator.h"

// Wraps the runtime's sockets behind virtual methods, so a derived class can replace single calls.
// The object holds just a borrowed interface pointer: destroying it closes no socket, and a copy
// uses the same interface. Check isAvailable() before the first call, because the forwarders don't
// test for null.
class HostSocketIf {
public:
    HostSocketIf();
    explicit HostSocketIf(ExtOpiSocketIf* a_pIf) : m_pIf(a_pIf) {}
    virtual ~HostSocketIf() = default;

    // a_byFlags has 8 bits, unlike the 32-bit flags of sendTo: 0x4000 would arrive as 0.
    virtual int32_t send(int32_t a_nSock, const void* a_pBuf, int32_t a_nLen, uint8_t a_byFlags);
    virtual int32_t getPeerName(int32_t a_nSock, HostSockAddr* a_pAddr);
    virtual int32_t getSockName(int32_t a_nSock, HostSockAddr* a_pAddr);
    virtual int32_t setSockOpt(int32_t a_nSock, int32_t a_nOption, int32_t a_nValue);
    virtual int32_t getLastError(int32_t a_nSock);
    // a_byPeek is also 8 bits wide, so pass a small value; 256 would turn into 0.
    virtual int32_t recv(int32_t a_nSock, void* a_pBuf, int32_t a_nSize, uint8_t a_byPeek);
    virtual int32_t shutdown(int32_t a_nSock, int32_t a_nHow);
    virtual int32_t close(int32_t a_nSock);
    virtual void closeAll();
    virtual int32_t bind(int32_t a_nSock, const HostSockAddr* a_pAddr);
    virtual int32_t createSocket(int32_t a_nKind);
    virtual int32_t listen(int32_t a_nSock, int32_t a_nBacklog);
    virtual int32_t sendTo(int32_t a_nSock, const void* a_pBuf, int32_t a_nLen, int32_t a_nFlags,
                           const HostSockAddr* a_pAddr);
    virtual int32_t recvFrom(int32_t a_nSock, void* a_pBuf, int32_t a_nLen, int32_t a_nFlags, HostSockAddr* a_pAddr);
    virtual int32_t connect(int32_t a_nSock, const HostSockAddr* a_pAddr);
    virtual int32_t accept(int32_t a_nSock, HostSockAddr* a_pAddr);
    virtual int32_t select(int32_t a_nCount, HostFdSet* a_pRead, HostFdSet* a_pWrite, HostFdSet* a_pExcept,
                           int32_t a_nTimeoutMs);
    virtual int32_t fdIsSet(int32_t a_nSock, const HostFdSet* a_pSet);
    virtual void fdZero(HostFdSet* a_pSet);
    virtual void fdSet(int32_t a_nSock, HostFdSet* a_pSet);
    virtual uint32_t htonl(uint32_t a_unValue);
    virtual uint32_t ntohl(uint32_t a_unValue);
    // The argument is cut to 16 bits before the call, so 65616 is converted as 80. Range-check a
    // port number first.
    virtual uint16_t htons(uint16_t a_unValue);
    virtual uint16_t ntohs(uint16_t a_unValue);
    virtual const char* errorText(int32_t a_nError);
    virtual int32_t sendFile(int32_t a_nSock, int32_t a_nFd, int64_t* a_pllOffset, int32_t a_nCount);
    virtual int32_t sendGather(int32_t a_nSock, const HostIoVec* a_pVec, int32_t a_nCount);

    // Tells whether an interface was found at construction, not whether a socket is usable.
    bool isAvailable() const { return m_pIf != nullptr; }

private:
    ExtOpiSocketIf* m_pIf;
};
