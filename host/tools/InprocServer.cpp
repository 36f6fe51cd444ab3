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
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "host/sim/SimStateLock.h"
#include "host/tools/InprocStart.h"

// Registers (a_bStart) and removes the applications of a test build; absent in others.
__attribute__((weak)) void websrv2_inproc_test_apps(MCB* a_pMCB, bool a_bStart);

namespace {

volatile std::sig_atomic_t g_bStop = 0;

void OnSignal(int)
{
    g_bStop = 1;
}

void Output(const char* a_strText, int32_t a_nLength, void*)
{
    std::fwrite(a_strText, 1, a_nLength < 0 ? std::strlen(a_strText) : static_cast<size_t>(a_nLength), stdout);
}

int Usage()
{
    std::fprintf(stderr, "usage: websrv2-inproc --factory DIR [--state DIR] [--http-port N] [--https-port N] [--trace-level L]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    InprocConfig config;
    config.unTraceLevel = HRLN_LVL_INFO;
    config.pfnOutput = Output;
    config.pfnApps = websrv2_inproc_test_apps;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) {
            return Usage();
        }
        const char* strValue = argv[++i];
        if (opt == "--factory") {
            config.strFactory = strValue;
        } else if (opt == "--state") {
            config.strState = strValue;
        } else if (opt == "--http-port") {
            config.unHttpPort = static_cast<uint16_t>(std::atoi(strValue));
        } else if (opt == "--https-port") {
            config.unHttpsPort = static_cast<uint16_t>(std::atoi(strValue));
        } else if (opt == "--trace-level") {
            config.unTraceLevel = static_cast<uint32_t>(std::atoi(strValue));
        } else {
            return Usage();
        }
    }
    if (config.strFactory.empty()) {
        return Usage();
    }
    // Records are written in blocks, flushed after every loop call: a write per
    // record would cost every request two system calls.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // The state folder is this process's alone while it runs, as a controller's is.
    SimStateLock stateLock;
    if (!config.strState.empty()) {
        std::error_code error;
        std::filesystem::create_directories(config.strState, error);
        if (std::string strRefusal; !stateLock.take(config.strState, strRefusal)) {
            std::fprintf(stderr, "websrv2-inproc: %s\n", strRefusal.c_str());
            return 4;
        }
    }
    {
        InprocServer server(config);
        if (HRLN_IS_ERROR(server.result())) {
            std::printf("inproc: start failed %08X\n", static_cast<unsigned>(server.result()));
            std::fflush(stdout);
            return 1;
        }
        std::printf("inproc: ready %u\n", config.unHttpPort);
        std::fflush(stdout);
        while (g_bStop == 0 && !server.stopRequested()) {
            server.turn(200);
            std::fflush(stdout);
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("inproc: peak rss %ld KiB\n", usage.ru_maxrss);
    return 0;
}
