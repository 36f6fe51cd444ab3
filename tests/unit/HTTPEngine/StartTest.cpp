// Starts of the HTTP layer on a core that stays up.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "EngineFixture.h"

namespace {

// A listening socket of another process on 127.0.0.1 at the port.
int Occupy(uint16_t a_unPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(a_unPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    return fd;
}

// A start that fails at a port another process holds holds nothing: its
// server records are gone, so a later start registers them again and serves
// (a restart of the layer is a stop and such a start).
TEST(HttpStart, AFailedStartLeavesNothingThatStopsTheNext)
{
    const uint16_t unPort = FreePort();
    StartedCore core({{"WebCfg.xml", Engine::ShippedConfig(unPort)}}, CoreOptions{unPort, FreePort(), 800});
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    const int fdHolder = Occupy(unPort);
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_HTTP_Initialize(nullptr, nullptr)));
    EXPECT_TRUE(core.TraceContains("Failed: Opening HTTP server failed")) << core.TraceText();
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_HTTP_Restart())) << "the port is still held";
    ::close(fdHolder);
    core.ClearTrace();
    ASSERT_EQ(HRLN_HTTP_Restart(), HRLN_RESULT(ST_OK, MODULE_CORE)) << core.TraceText();
    EXPECT_FALSE(core.TraceContains("Server already registered")) << core.TraceText();
    EXPECT_TRUE(Connects(unPort));
    HRLN_HTTP_Terminate();
    EXPECT_FALSE(Connects(unPort));
}

}  // namespace
