// websrv2-inproc: the web server library started the way the host's background
// task starts it (core, then HTTP layer, then the socket loop in turns), on a
// simulated controller inside this process. The end-to-end tests of the HTTP
// engine and the benchmark drive it over real sockets until the module's own
// background task runs the server in the simulated controller.
//
//   websrv2-inproc --factory DIR [--state DIR] [--http-port N] [--https-port N] [--trace-level L]
//
// --state keeps the drives' folders (C:/ holds what the server writes beside
// the factory content of B:/) where a test can look at them.
// A test build links applications of its own (websrv2_inproc_test_apps).
// Prints "inproc: ready <port>" once the HTTP layer listens; SIGTERM or SIGINT
// stops it, printing "inproc: peak rss <KiB> KiB".
#include <arpa/inet.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/websrv2/src/CWebsrvDeclare.h"
#include "harlune/Config/tqm/HrlnpConfig.h"
#include "harlune/Config/tqm/HrlnpSocket.h"
#include "harlune/Config/tqm/Startup/CoreStart.h"
#include "harlune/Core/HTTPCore/HttpCore.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/SockIF/SockIF.h"
#include "host/inproc/SimInProcess.h"

// Registers (a_bStart) and removes the applications of a test build; absent in others.
__attribute__((weak)) void websrv2_inproc_test_apps(MCB* a_pMCB, bool a_bStart);

namespace {

volatile std::sig_atomic_t g_bStop = 0;
uint16_t g_unHttpPort = 8080;
uint16_t g_unHttpsPort = 0;

void OnSignal(int)
{
    g_bStop = 1;
}

const HRLNP_HOST_CONFIG_IF g_hostConfig = {
    [] { return g_unHttpPort; },
    [] { return g_unHttpsPort; },
    [](uint16_t, char*, uint32_t) { return false; },
};

// No interface restriction; the loopback address is the device's interface.
const HRLNP_SOCK_HOST_ACCESS g_hostAccess = {
    [](uint16_t) { return uint32_t{0}; },
    [](uint32_t a_aunAddresses[2]) {
        a_aunAddresses[0] = htonl(0x7F000001);
        return uint32_t{1};
    },
};

void Output(const char* a_strText, int32_t a_nLength, void*)
{
    std::fwrite(a_strText, 1, a_nLength < 0 ? std::strlen(a_strText) : static_cast<size_t>(a_nLength), stdout);
}

uint32_t Notify(void*, uint32_t)
{
    g_bStop = 1;
    return 0;
}

// The module's application object puts the factory user database on the RAM
// drive before the library starts; the user database does not start without it.
void PlaceUserDataBase(SimInProcess& a_sim)
{
    const std::filesystem::path working = a_sim.hostPath("A:/USER/QUORVANT/RUVO/USERDATABASE.XML");
    std::error_code error;
    std::filesystem::create_directories(working.parent_path(), error);
    std::filesystem::copy_file(a_sim.hostPath("B:/KORVANE/QUORVANT/RUVO/USERDATABASE.XML"), working,
                               std::filesystem::copy_options::skip_existing, error);
}

int Usage()
{
    std::fprintf(stderr, "usage: websrv2-inproc --factory DIR [--state DIR] [--http-port N] [--https-port N] [--trace-level L]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string strFactory;
    std::string strState;
    uint32_t unTraceLevel = HRLN_LVL_INFO;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) {
            return Usage();
        }
        const char* strValue = argv[++i];
        if (opt == "--factory") {
            strFactory = strValue;
        } else if (opt == "--state") {
            strState = strValue;
        } else if (opt == "--http-port") {
            g_unHttpPort = static_cast<uint16_t>(std::atoi(strValue));
        } else if (opt == "--https-port") {
            g_unHttpsPort = static_cast<uint16_t>(std::atoi(strValue));
        } else if (opt == "--trace-level") {
            unTraceLevel = static_cast<uint32_t>(std::atoi(strValue));
        } else {
            return Usage();
        }
    }
    if (strFactory.empty()) {
        return Usage();
    }
    // Records are written in blocks, flushed after every loop call: a write per
    // record would cost every request two system calls.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    SimOptions options;
    options.strFactoryDir = strFactory;
    options.strStateDir = strState;
    SimInProcess sim(options);
    // Nothing in this process reads the runtime's trace records: keeping them
    // would cost every file access a record.
    sim.log().setFilter(0, 0);
    PlaceUserDataBase(sim);
    // The drive's applications reach the module through the application object.
    setDriveSide(CWebsrvDeclare::getInstance());
    HRLNP_SetHostConfig(&g_hostConfig);
    SOCK_SetHostAccess(&g_hostAccess);

    const HRLN_CORE_CONFIG config = {"KORVANE/QUORVANT/WEBAPP/WEBCONF", "KORVANE/QUORVANT/WEBAPP", Output, nullptr, unTraceLevel};
    MCB* pMCB = nullptr;
    HRESULT32 result = HRLN_CORE_Initialize(&config, &pMCB);
    const HRLN_SOCKIF_IF* pSockIF = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HTTP_Initialize(Notify, nullptr);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_LookUp(pMCB, "SockIF", &pSockIF);
    }
    if (HRLN_IS_ERROR(result)) {
        std::printf("inproc: start failed %08X\n", static_cast<unsigned>(result));
        std::fflush(stdout);
        HRLN_HTTP_Terminate();
        HRLN_CORE_Shutdown(0, 1);
        return 1;
    }
    if (websrv2_inproc_test_apps != nullptr) {
        websrv2_inproc_test_apps(pMCB, true);
    }
    std::printf("inproc: ready %u\n", g_unHttpPort);
    std::fflush(stdout);
    while (g_bStop == 0) {
        pSockIF->DoLoop(0, 200);
        std::fflush(stdout);
    }
    if (websrv2_inproc_test_apps != nullptr) {
        websrv2_inproc_test_apps(pMCB, false);
    }
    HRLN_Free(pMCB, "SockIF", &pSockIF);
    HRLN_HTTP_Terminate();
    HRLN_CORE_Shutdown(0, 1);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("inproc: peak rss %ld KiB\n", usage.ru_maxrss);
    return 0;
}
