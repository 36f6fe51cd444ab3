// Platform port: addresses, byte order and the port's own name resolution.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harlune/Config/tqm/HrlnpSocket.h"
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"

namespace {

constexpr HRESULT32 SOCK_OK = HRLN_RESULT(ST_OK, MODULE_SOCKET);
constexpr HRESULT32 SOCK_PLATFORM = HRLN_RESULT(ST_PLATFORM, MODULE_SOCKET);

}  // namespace

// Writes the dotted form of an address held in network order. At most 15 characters are built, and
// the length is passed on separately because strText never gets a terminator of its own.
void HRLNP_Ip4ToText(uint32_t a_unNetAddr, char* a_strBuffer, uint32_t a_unSize)
{
    // Every new connection writes two of these: no format parsing for four numbers.
    const auto* p = reinterpret_cast<const uint8_t*>(&a_unNetAddr);
    char strText[16];
    uint32_t unLength = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (i != 0) {
            strText[unLength++] = '.';
        }
        // The bytes are read in memory order, which for a network-order value is the printed
        // order, so no swap is needed.
        const uint32_t unByte = p[i];
        if (unByte >= 100) {
            strText[unLength++] = static_cast<char>('0' + unByte / 100);
        }
        // Tests the whole byte, not the digit, so an inner zero survives: 105 gives '1', then 105
        // / 10 % 10 = 0, then '5'. A byte of 7 skips both tests and gives one digit.
        if (unByte >= 10) {
            strText[unLength++] = static_cast<char>('0' + unByte / 10 % 10);
        }
        strText[unLength++] = static_cast<char>('0' + unByte % 10);
    }
    // Cut to the buffer as a bounded print would.
    HRLN_strncpy(a_strBuffer, strText, a_unSize, unLength);
}

HRESULT32 HRLNP_ntop(const HRLN_SOCKADDR* a_pssAddress, uint32_t* a_punBufferLen, char* a_strAddress)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_punBufferLen);
    HRLN_GUARD_PTR(MODULE_CORE, a_pssAddress);
    HRLN_GUARD_PTR(MODULE_CORE, a_strAddress);
    if (a_pssAddress->unFamily != HRLN_AF_INET) {
        const HRESULT32 result = HRLN_RESULT(ST_NULL_PARAM, MODULE_CORE);
        HRLN_FAIL(HRLN_LVL_WARNING, result, "Unsupported address family: %d\n", a_pssAddress->unFamily);
    }
    if (*a_punBufferLen <= 15) {
        const HRESULT32 result = HRLN_RESULT(ST_PLATFORM, MODULE_CORE);
        HRLN_FAIL(HRLN_LVL_WARNING, result, "Failed to convert address %08X, buffer to small (%d)",
                     HRLNP_ntohl(a_pssAddress->unAddr), static_cast<int>(*a_punBufferLen));
    }
    HRLNP_Ip4ToText(a_pssAddress->unAddr, a_strAddress, *a_punBufferLen);
    *a_punBufferLen = 0;
    return HRLN_RESULT(ST_OK, MODULE_CORE);
}

// Swapping bytes is its own inverse, so each ntoh function has the same body as its hton partner.
// The static_assert below stops a build for a big-endian target, where the swap would be wrong.
uint32_t HRLNP_htonl(uint32_t a_unValue)
{
    return __builtin_bswap32(a_unValue);
}
uint16_t HRLNP_htons(uint16_t a_unValue)
{
    return __builtin_bswap16(a_unValue);
}
uint32_t HRLNP_ntohl(uint32_t a_unValue)
{
    return __builtin_bswap32(a_unValue);
}
uint16_t HRLNP_ntohs(uint16_t a_unValue)
{
    return __builtin_bswap16(a_unValue);
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the byte-order functions swap");

void SOCK_SetPortToSockaddr(HRLN_SOCKADDR* a_pssAddress, uint16_t a_unPort)
{
    if (a_pssAddress != nullptr) {
        // Takes the port in host order and stores it in network order: 4840 is 0x12E8 and is
        // stored as 0xE812. A null address is ignored without any report.
        a_pssAddress->unPort = HRLNP_htons(a_unPort);
    }
}

int32_t SOCK_GetHostName(char*, uint32_t)
{
    return -1;  // the runtime has no host name to give
}

// Serves three kinds of request, told apart by the hint flags: numeric host, host name (no flags
// at all) and passive service. Success is 0 and hands the caller one record to release with
// HRLNP_freeaddrinfo; on failure *a_ppResult stays null. Failure codes differ, so callers should
// test for non-zero, not for -1.
int32_t HRLNP_getaddrinfo(const char* a_strNode, const char* a_strService, const HRLNP_ADDRINFO* a_pHints,
                          HRLNP_ADDRINFO** a_ppResult)
{
    if (a_ppResult == nullptr || a_pHints == nullptr) {
        return -1;
    }
    *a_ppResult = nullptr;
    // Starts zeroed: the passive branch fills in only the port, so its address part stays 0.
    HRLN_SOCKADDR address{};
    address.unFamily = HRLN_AF_INET;
    int32_t nSockType = a_pHints->nSockType;
    int32_t nFlags = 0;
    if ((a_pHints->nFlags & HRLNP_AI_NUMERICHOST) != 0 && a_strNode != nullptr) {
        address.unAddr = std::strcmp(a_strNode, "127.0.0.1") == 0 ? HRLNP_htonl(HRLNP_LOOPBACK_ADDR) : 0;
        nFlags = a_pHints->nFlags;
    } else if (a_pHints->nFlags == 0 && a_strNode != nullptr) {
        // Comes back into this function with HRLNP_AI_NUMERICHOST set, which selects the branch
        // above, so the recursion ends after one level.
        SOCK_SocketInetAddr(&address, a_strNode);
        nSockType = 0;
    } else if ((a_pHints->nFlags & HRLNP_AI_PASSIVE) != 0 && a_strService != nullptr) {
        static constexpr struct {
            const char* strName;
            uint16_t unPort;
        } kServices[] = {{"OPC.TCP", 4840}, {"FTP-DATA", 20}, {"FTP", 21}, {"HTTP", 80}, {"ISO-TSAP", 102}};
        uint32_t unPort = 0;
        // A leading letter means a service name, which must be in the table or the call fails;
        // anything else is parsed as a decimal port.
        if (HRLN_IsAlpha(a_strService[0])) {
            bool bFound = false;
            for (const auto& service : kServices) {
                if (HRLN_stricmp(service.strName, a_strService) == 0) {
                    unPort = service.unPort;
                    bFound = true;
                    break;
                }
            }
            if (!bFound) {
                return -1;
            }
        } else {
            unPort = static_cast<uint32_t>(std::strtoul(a_strService, nullptr, 10));
        }
        // The record holds ports in network order, as everywhere else.
        address.unPort = HRLNP_htons(static_cast<uint16_t>(unPort));
    } else {
        return -1;
    }
    const HRLN_MEM_IF* pMem = HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pMem : nullptr;
    if (pMem == nullptr) {
        return -1;
    }
    // Zeroed memory leaves pNext null, so the result is a list of exactly one entry and loops over
    // it end there.
    auto* pInfo = static_cast<HRLNP_ADDRINFO*>(pMem->NewZeroed(sizeof(HRLNP_ADDRINFO)));
    if (pInfo == nullptr) {
        return -1;
    }
    pInfo->pAddr = static_cast<HRLN_SOCKADDR*>(pMem->NewZeroed(sizeof(HRLN_SOCKADDR)));
    if (pInfo->pAddr == nullptr) {
        // The record is not yet published through a_ppResult, so it has to be released here or it
        // would leak.
        pMem->Free(pInfo);
        return static_cast<int32_t>(HRLN_RESULT(ST_NO_MEMORY, MODULE_NONE));
    }
    *pInfo->pAddr = address;
    pInfo->nFlags = nFlags;
    pInfo->nFamily = HRLN_AF_INET;
    pInfo->nSockType = nSockType;
    pInfo->unAddrLen = sizeof(HRLN_SOCKADDR);
    *a_ppResult = pInfo;
    return 0;
}

// Releases the address and then the record that points to it; the other order would read pAddr
// from freed memory. Only this one record is freed and pNext is not followed, which matches the
// single entry HRLNP_getaddrinfo builds.
void HRLNP_freeaddrinfo(HRLNP_ADDRINFO* a_pInfo)
{
    const HRLN_MEM_IF* pMem = HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pMem : nullptr;
    if (a_pInfo == nullptr || pMem == nullptr) {
        return;
    }
    pMem->Free(a_pInfo->pAddr);
    pMem->Free(a_pInfo);
}

// The target is cleared before the lookup, so after a failure it holds no stale address. A null
// text matches no branch of HRLNP_getaddrinfo and ends as SOCK_PLATFORM.
HRESULT32 SOCK_SocketInetAddr(HRLN_SOCKADDR* a_pAddress, const char* a_strText)
{
    HRLN_GUARD_PTR(MODULE_SOCKET, a_pAddress);
    *a_pAddress = HRLN_SOCKADDR{};
    HRLNP_ADDRINFO hints{};
    hints.nFlags = HRLNP_AI_NUMERICHOST;
    hints.nFamily = HRLN_AF_INET;
    HRLNP_ADDRINFO* pInfo = nullptr;
    if (HRLNP_getaddrinfo(a_strText, nullptr, &hints, &pInfo) != 0 || pInfo == nullptr) {
        return SOCK_PLATFORM;
    }
    *a_pAddress = *pInfo->pAddr;
    // The address has been copied out by value, so the record can go.
    HRLNP_freeaddrinfo(pInfo);
    return SOCK_OK;
}

// *a_punCount is the capacity of a_pAddresses on entry and the number of addresses written on
// return. It is left as it was when the lookup fails.
HRESULT32 SOCK_GetHostAddress(const char* a_strHostName, uint32_t a_unFamily, uint32_t* a_punCount,
                              HRLN_SOCKADDR* a_pAddresses)
{
    HRLN_GUARD_PTR(MODULE_SOCKET, a_strHostName);
    HRLN_GUARD_PTR(MODULE_SOCKET, a_pAddresses);
    HRLN_GUARD_PTR(MODULE_SOCKET, a_punCount);
    // The flags stay 0, which selects the host name branch of HRLNP_getaddrinfo.
    HRLNP_ADDRINFO hints{};
    hints.nFamily = static_cast<int32_t>(a_unFamily);
    HRLNP_ADDRINFO* pInfo = nullptr;
    if (HRLNP_getaddrinfo(a_strHostName, nullptr, &hints, &pInfo) != 0 || pInfo == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, SOCK_PLATFORM, "GetAddrInfo returned an error hostname:'%s'\n", a_strHostName);
    }
    uint32_t unCopied = 0;
    HRESULT32 result = SOCK_OK;
    for (const HRLNP_ADDRINFO* p = pInfo; p != nullptr; p = p->pNext) {
        // Checked before the copy, so the array is never overrun: with a capacity of 0 nothing is
        // written, the count returns as 0 and the status is ST_TRUNCATED.
        if (unCopied == *a_punCount) {
            result = HRLN_RESULT(ST_TRUNCATED, MODULE_SOCKET);
            break;
        }
        a_pAddresses[unCopied++] = *p->pAddr;
    }
    // Reached after a truncation as well, since the loop is left by break and not by return.
    HRLNP_freeaddrinfo(pInfo);
    *a_punCount = unCopied;
    return result;
}

// Resolves at once: a_cbDone runs on the caller's thread before this function returns, so the
// caller must not hold anything the callback needs. The outcome of the lookup goes only to the
// callback; the return value is ST_OK even when the name could not be resolved.
HRESULT32 HRLN_SOCKS_GetAddrByNameAsync(const char* a_pszHostName, uint32_t a_unFamily, uint32_t a_unMaxResults,
                                        HRLN_SOCKADDR* a_aAddresses, HRLN_SOCKS_PFN_ADDR_DONE a_cbDone,
                                        void* a_pCookie)
{
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_pszHostName);
    HRLN_GUARD_PTR(MODULE_SOCKIF, a_aAddresses);
    HRLN_GUARD_SCALAR(MODULE_SOCKIF, a_unMaxResults);
    HRLN_GUARD_FN(MODULE_SOCKIF, a_cbDone);
    uint32_t unCount = a_unMaxResults;
    const HRESULT32 status = SOCK_GetHostAddress(a_pszHostName, a_unFamily, &unCount, a_aAddresses);
    a_cbDone(a_pCookie, status, HRLN_IS_ERROR(status) ? 0 : unCount, a_aAddresses);
    return HRLN_RESULT(ST_OK, MODULE_SOCKIF);
}

