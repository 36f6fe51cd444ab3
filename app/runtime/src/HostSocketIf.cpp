/*
 * Routes every socket call to the runtime's socket interface, which is looked up once at
 * construction. Arguments, results and error numbers pass through unaltered: there is no retry, no
 * loop over partial transfers and no translation of errors. Callers therefore handle short counts
 * and failures themselves. No socket number is remembered here, so any object bound to the same
 * interface can work on a socket another one created.
 */
#include "app/runtime/src/HostSocketIf.h"

#include "app/runtime/src/HostInterfaceSet.h"

HostSocketIf::HostSocketIf() : m_pIf(hostLocatorIf(&ExtOpiWebIf::getSocketIf)) {}

int32_t HostSocketIf::send(int32_t a_nSock, const void* a_pBuf, int32_t a_nLen, uint8_t a_byFlags)
{
    return m_pIf->send(a_nSock, a_pBuf, a_nLen, a_byFlags);
}
int32_t HostSocketIf::getPeerName(int32_t a_nSock, HostSockAddr* a_pAddr)
{
    return m_pIf->getPeerName(a_nSock, a_pAddr);
}
int32_t HostSocketIf::getSockName(int32_t a_nSock, HostSockAddr* a_pAddr)
{
    return m_pIf->getSockName(a_nSock, a_pAddr);
}
int32_t HostSocketIf::setSockOpt(int32_t a_nSock, int32_t a_nOption, int32_t a_nValue)
{
    return m_pIf->setSockOpt(a_nSock, a_nOption, a_nValue);
}
// Errors are asked for by socket, so pass the socket whose call failed.
int32_t HostSocketIf::getLastError(int32_t a_nSock)
{
    return m_pIf->getLastError(a_nSock);
}
int32_t HostSocketIf::recv(int32_t a_nSock, void* a_pBuf, int32_t a_nSize, uint8_t a_byPeek)
{
    return m_pIf->recv(a_nSock, a_pBuf, a_nSize, a_byPeek);
}
int32_t HostSocketIf::shutdown(int32_t a_nSock, int32_t a_nHow)
{
    return m_pIf->shutdown(a_nSock, a_nHow);
}
int32_t HostSocketIf::close(int32_t a_nSock)
{
    return m_pIf->close(a_nSock);
}
// Takes no socket number, so it can't be limited to the sockets one caller opened.
void HostSocketIf::closeAll()
{
    m_pIf->closeAll();
}
int32_t HostSocketIf::bind(int32_t a_nSock, const HostSockAddr* a_pAddr)
{
    return m_pIf->bind(a_nSock, a_pAddr);
}
int32_t HostSocketIf::createSocket(int32_t a_nKind)
{
    return m_pIf->createSocket(a_nKind);
}
int32_t HostSocketIf::listen(int32_t a_nSock, int32_t a_nBacklog)
{
    return m_pIf->listen(a_nSock, a_nBacklog);
}
int32_t HostSocketIf::sendTo(int32_t a_nSock, const void* a_pBuf, int32_t a_nLen, int32_t a_nFlags,
                             const HostSockAddr* a_pAddr)
{
    return m_pIf->sendTo(a_nSock, a_pBuf, a_nLen, a_nFlags, a_pAddr);
}
int32_t HostSocketIf::recvFrom(int32_t a_nSock, void* a_pBuf, int32_t a_nLen, int32_t a_nFlags, HostSockAddr* a_pAddr)
{
    return m_pIf->recvFrom(a_nSock, a_pBuf, a_nLen, a_nFlags, a_pAddr);
}
int32_t HostSocketIf::connect(int32_t a_nSock, const HostSockAddr* a_pAddr)
{
    return m_pIf->connect(a_nSock, a_pAddr);
}
int32_t HostSocketIf::accept(int32_t a_nSock, HostSockAddr* a_pAddr)
{
    return m_pIf->accept(a_nSock, a_pAddr);
}
// The sets are passed as writable pointers, so build them again with fdZero and fdSet before each
// call instead of relying on their earlier contents.
int32_t HostSocketIf::select(int32_t a_nCount, HostFdSet* a_pRead, HostFdSet* a_pWrite, HostFdSet* a_pExcept,
                             int32_t a_nTimeoutMs)
{
    return m_pIf->select(a_nCount, a_pRead, a_pWrite, a_pExcept, a_nTimeoutMs);
}
int32_t HostSocketIf::fdIsSet(int32_t a_nSock, const HostFdSet* a_pSet)
{
    return m_pIf->fdIsSet(a_nSock, a_pSet);
}
// Run this on a new set before the first fdSet, as its storage may hold leftover values.
void HostSocketIf::fdZero(HostFdSet* a_pSet)
{
    m_pIf->fdZero(a_pSet);
}
void HostSocketIf::fdSet(int32_t a_nSock, HostFdSet* a_pSet)
{
    m_pIf->fdSet(a_nSock, a_pSet);
}
uint32_t HostSocketIf::htonl(uint32_t a_unValue)
{
    return m_pIf->htonl(a_unValue);
}
uint32_t HostSocketIf::ntohl(uint32_t a_unValue)
{
    return m_pIf->ntohl(a_unValue);
}
uint16_t HostSocketIf::htons(uint16_t a_unValue)
{
    return m_pIf->htons(a_unValue);
}
uint16_t HostSocketIf::ntohs(uint16_t a_unValue)
{
    return m_pIf->ntohs(a_unValue);
}
const char* HostSocketIf::errorText(int32_t a_nError)
{
    return m_pIf->errorText(a_nError);
}

// The offset goes on as a pointer to the caller's own variable, so the runtime can change it; keep
// a copy if the starting position is still needed.
int32_t HostSocketIf::sendFile(int32_t a_nSock, int32_t a_nFd, int64_t* a_pllOffset, int32_t a_nCount)
{
    return m_pIf->sendFile(a_nSock, a_nFd, a_pllOffset, a_nCount);
}

// Neither the vector nor the buffers it refers to are copied here, so they must stay valid until
// the call returns.
int32_t HostSocketIf::sendGather(int32_t a_nSock, const HostIoVec* a_pVec, int32_t a_nCount)
{
    return m_pIf->sendGather(a_nSock, a_pVec, a_nCount);
}
