#include "host/tools/InprocStart.h"

#include <arpa/inet.h>

#include <filesystem>

#include "app/websrv2/src/CWebsrvDeclare.h"
#include "harlune/Config/tqm/HrlnpConfig.h"
#include "harlune/Config/tqm/HrlnpSocket.h"
#include "harlune/Config/tqm/Startup/CoreStart.h"
#include "harlune/Core/HTTPCore/HttpCore.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/SockIF/SockIF.h"

namespace {

// One server per process: the library's host hooks are plain functions.
uint16_t g_unHttpPort = 8080;
uint16_t g_unHttpsPort = 0;
bool g_bStop = false;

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

void Silent(const char*, int32_t, void*) {}

uint32_t Notify(void*, uint32_t)
{
    g_bStop = true;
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

}  // namespace

InprocServer::InprocServer(const InprocConfig& a_config)
{
    SimOptions options;
    options.strFactoryDir = a_config.strFactory;
    options.strStateDir = a_config.strState;
    m_pSim = std::make_unique<SimInProcess>(options);
    if (!a_config.bKeepRuntimeTrace) {
        // Nothing reads the runtime's trace records: keeping them would cost
        // every file access a record.
        m_pSim->log().setFilter(0, 0);
    }
    PlaceUserDataBase(*m_pSim);
    // The drive's applications reach the module through the application object.
    setDriveSide(CWebsrvDeclare::getInstance());
    g_unHttpPort = a_config.unHttpPort;
    g_unHttpsPort = a_config.unHttpsPort;
    g_bStop = false;
    HRLNP_SetHostConfig(&g_hostConfig);
    SOCK_SetHostAccess(&g_hostAccess);

    const HRLN_CORE_CONFIG config = {"KORVANE/QUORVANT/WEBAPP/WEBCONF", "KORVANE/QUORVANT/WEBAPP",
                                     a_config.pfnOutput != nullptr ? a_config.pfnOutput : Silent, nullptr,
                                     a_config.unTraceLevel};
    m_result = HRLN_CORE_Initialize(&config, &m_pMCB);
    if (!HRLN_IS_ERROR(m_result)) {
        m_result = HRLN_HTTP_Initialize(Notify, nullptr);
    }
    if (!HRLN_IS_ERROR(m_result)) {
        m_result = HRLN_LookUp(m_pMCB, "SockIF", &m_pSockIF);
    }
    if (!HRLN_IS_ERROR(m_result) && a_config.pfnApps != nullptr) {
        m_pfnApps = a_config.pfnApps;
        m_pfnApps(m_pMCB, true);
    }
}

InprocServer::~InprocServer()
{
    // The connections end first: a request still being read (a chunked body
    // half in) calls its application back as it ends, which must still be up.
    HRLN_HTTP_Terminate();
    if (m_pSockIF != nullptr) {
        if (m_pfnApps != nullptr) {
            m_pfnApps(m_pMCB, false);
        }
        HRLN_Free(m_pMCB, "SockIF", &m_pSockIF);
    }
    HRLN_CORE_Shutdown(0, 1);
}

void InprocServer::turn(int32_t a_nTimeoutMs) const
{
    if (m_pSockIF != nullptr) {
        m_pSockIF->DoLoop(0, a_nTimeoutMs);
    }
}

bool InprocServer::stopRequested() const
{
    return g_bStop;
}
