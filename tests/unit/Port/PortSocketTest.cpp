// Platform port: sockets — the error and option maps, addresses as text, the
// port's own name resolution.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "TestCore.h"
#include "harlune/Config/tqm/HrlnpSocket.h"
#include "host/inproc/SimInProcess.h"

namespace {

// Each listed number has its own code and the rest share 0xE6860000, including gaps such as 32 and
// 105, negative numbers and those from 116 up. The low 16 bits of every expected code are zero.
TEST(PortSocket, RuntimeErrorNumbersMapToResultCodes)
{
    struct Case {
        int32_t nErrno;
        HRESULT32 expected;
    };
    const Case cases[] = {
        {0, 0x00000000},   {11, 0xEA420000},  {12, 0xEA560000},  {90, 0xEA470000},  {92, 0xEA490000},
        {93, 0xEA4A0000},  {98, 0xEA4F0000},  {101, 0xEA520000}, {103, 0xEA540000}, {104, 0xEA550000},
        {106, 0xEA570000}, {107, 0xEA580000}, {108, 0xEA590000}, {110, 0xEA5B0000}, {111, 0xEA5C0000},
        {113, 0xEA600000}, {114, 0xEA440000}, {115, 0xEA430000},
        // unlisted numbers below 116, 116 and above, nonsense
        {1, 0xE6860000},   {32, 0xE6860000},  {105, 0xE6860000}, {116, 0xE6860000}, {4000, 0xE6860000},
        {-1, 0xE6860000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HRLNP_MapSocketError(c.nErrno), c.expected) << c.nErrno;
    }
}

// Options 1 to 4 and 9 all become HOST_SO_GENERIC, so the map cannot be turned round. Numbers
// without a counterpart, such as 5 and 13, give 0.
TEST(PortSocket, LibraryOptionsMapToRuntimeOptions)
{
    struct Case {
        int32_t nOption;
        int32_t nHostOption;
    };
    const Case cases[] = {
        {1, HOST_SO_GENERIC},          {2, HOST_SO_GENERIC},          {3, HOST_SO_GENERIC},
        {4, HOST_SO_GENERIC},          {9, HOST_SO_GENERIC},          {32, HOST_SO_MULTICAST_IF},
        {33, HOST_SO_MULTICAST_TTL},   {34, HOST_SO_MULTICAST_LOOP},  {35, HOST_SO_ADD_MEMBERSHIP},
        {36, HOST_SO_DROP_MEMBERSHIP}, {13, 0},                       {5, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HRLNP_MapSocketOption(c.nOption), c.nHostOption) << c.nOption;
    }
}

TEST(PortSocket, AddressesAsText)
{
    // Declared before the core so that it is destroyed after it.
    SimInProcess sim;
    TestCore core;
    HRLN_SOCKADDR address{};
    address.unFamily = HRLN_AF_INET;
    // inet_pton stores the address in network order, the order in which unAddr is kept.
    inet_pton(AF_INET, "192.168.0.254", &address.unAddr);
    char text[16] = {};
    // Goes in as the room in the buffer: 16 holds the 15 characters of the longest address and the
    // terminator.
    uint32_t unLength = sizeof(text);
    EXPECT_EQ(HRLNP_ntop(&address, &unLength, text), HRLN_RESULT(ST_OK, MODULE_CORE));
    EXPECT_STREQ(text, "192.168.0.254");

    unLength = 15;  // no room for the longest text and its terminator
    // This address needs only 14 bytes and would fit into 15. The call is refused all the same,
    // because the room is checked against the longest text and not the actual one.
    EXPECT_EQ(HRLNP_ntop(&address, &unLength, text), HRLN_RESULT(ST_PLATFORM, MODULE_CORE));
    address.unFamily = 10;
    // Back to a sufficient size, so that the family alone is the reason for the refusal. A family
    // other than HRLN_AF_INET is reported with the same code as a null address.
    unLength = sizeof(text);
    EXPECT_EQ(HRLNP_ntop(&address, &unLength, text), HRLN_RESULT(ST_NULL_PARAM, MODULE_CORE));
    EXPECT_EQ(HRLNP_ntop(nullptr, &unLength, text), HRLN_RESULT(ST_NULL_PARAM, MODULE_CORE));
    EXPECT_TRUE(core.TraceContains("Null Parameter: a_pssAddress"));

    // Listeners bind "any" and choose the allowed address themselves: only the
    // loopback text is taken as it is.
    struct Case {
        const char* strText;
        const char* strAddress;
    };
    for (const Case& c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"127.0.0.2", "0.0.0.0"}, Case{"10.1.2.3", "0.0.0.0"},
                          Case{"x", "0.0.0.0"}}) {
        HRLN_SOCKADDR out{};
        EXPECT_EQ(SOCK_SocketInetAddr(&out, c.strText), HRLN_RESULT(ST_OK, MODULE_SOCKET)) << c.strText;
        in_addr expected{};
        inet_pton(AF_INET, c.strAddress, &expected);
        EXPECT_EQ(out.unFamily, HRLN_AF_INET);
        EXPECT_EQ(out.unAddr, expected.s_addr) << c.strText;
    }
    char name[32];
    // The port offers no host name: the call answers -1 even with a usable buffer.
    EXPECT_EQ(SOCK_GetHostName(name, sizeof(name)), -1);
}

TEST(PortSocket, Ip4TextIsCutToItsBuffer)
{
    struct Case {
        const char* strAddress;
        uint32_t unSize;
        const char* strExpected;
    };
    // The size includes the terminator: 8 keeps seven characters, "192.168", and 1 leaves room for
    // the terminator only.
    for (const Case& c : {Case{"0.0.0.0", 16, "0.0.0.0"}, Case{"255.255.255.255", 16, "255.255.255.255"},
                          Case{"10.99.100.9", 16, "10.99.100.9"}, Case{"192.168.0.254", 8, "192.168"},
                          Case{"192.168.0.254", 1, ""}}) {
        in_addr address{};
        inet_pton(AF_INET, c.strAddress, &address);
        char text[16];
        // The fill leaves no zero byte in the buffer, so the terminator that ends the text must
        // come from the call.
        std::memset(text, 'x', sizeof(text));
        HRLNP_Ip4ToText(address.s_addr, text, c.unSize);
        EXPECT_STREQ(text, c.strExpected) << c.strAddress << " in " << c.unSize;
    }
    char untouched = 'x';
    // With a size of 0 not even the terminator may be written.
    HRLNP_Ip4ToText(0, &untouched, 0);
    EXPECT_EQ(untouched, 'x');
}

TEST(PortSocket, PassiveResolutionGivesThePortInNetworkOrder)
{
    SimInProcess sim;
    TestCore core;
    struct Case {
        const char* strService;
        int32_t nResult;
        uint16_t unPort;
    };
    // Service names match in any case, as OPC.TCP shows, and a text of digits is taken as the port
    // itself. An unknown name fails with -1.
    for (const Case& c : {Case{"http", 0, 80}, Case{"OPC.TCP", 0, 4840}, Case{"ftp-data", 0, 20}, Case{"8080", 0, 8080},
                          Case{"gopher", -1, 0}}) {
        HRLNP_ADDRINFO hints{};
        hints.nFlags = HRLNP_AI_PASSIVE;
        hints.nSockType = HRLN_SOCK_STREAM;
        HRLNP_ADDRINFO* pInfo = nullptr;
        ASSERT_EQ(HRLNP_getaddrinfo(nullptr, c.strService, &hints, &pInfo), c.nResult) << c.strService;
        // A failed lookup leaves the pointer null, so there is nothing to check or to free.
        if (pInfo == nullptr) {
            continue;
        }
        EXPECT_EQ(pInfo->pAddr->unPort, htons(c.unPort)) << c.strService;
        // With no node name and the passive flag the address is 0, which binds to any interface.
        EXPECT_EQ(pInfo->pAddr->unAddr, 0u);
        EXPECT_EQ(pInfo->nSockType, HRLN_SOCK_STREAM);
        // The caller owns the result and gives it back through the port's own function, once for
        // each successful lookup.
        HRLNP_freeaddrinfo(pInfo);
    }
}

}  // namespace
