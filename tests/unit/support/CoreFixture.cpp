#include "CoreFixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "app/runtime/src/WebHeap.h"
#include "app/websrv2/src/CWebsrvDeclare.h"
#include "harlune/Config/tqm/HrlnpConfig.h"
#include "harlune/Config/tqm/HrlnpSocket.h"

namespace {

constexpr const char* CONFIG_FOLDER = "KORVANE/QUORVANT/WEBAPP/WEBCONF";

// The host's side as the application object answers it.
CoreOptions g_hostOptions;

const HRLNP_HOST_CONFIG_IF g_hostConfig = {
    [] { return g_hostOptions.unHttpPort; },
    [] { return g_hostOptions.unHttpsPort; },
    [](uint16_t a_unParam, char* a_strBuffer, uint32_t a_unSize) {
        const char* strText = a_unParam == 7694 ? "drive-under-test" : a_unParam == 7758 ? "SN-0042" : nullptr;
        if (strText == nullptr || a_unSize <= std::strlen(strText)) {
            return false;
        }
        std::strcpy(a_strBuffer, strText);
        return true;
    },
};

// Its interfaces: commissioning 127.0.0.2 and fieldbus 127.0.0.3, every
// address allowed on every port.
const HRLNP_SOCK_HOST_ACCESS g_hostAccess = {
    [](uint16_t) { return uint32_t{0}; },
    [](uint32_t a_aunAddresses[2]) {
        a_aunAddresses[0] = htonl(0x7F000002);
        a_aunAddresses[1] = htonl(0x7F000003);
        return uint32_t{2};
    },
};

std::filesystem::path NewFolder()
{
    std::random_device random;
    for (;;) {
        const std::filesystem::path path = std::filesystem::temp_directory_path() / ("corestart-" + std::to_string(random()));
        if (std::filesystem::create_directory(path)) {
            return path;
        }
    }
}

}  // namespace

StartedCore::StartedCore(const ConfigFiles& a_files, CoreOptions a_options) : m_factory(NewFolder()), m_options(a_options)
{
    for (const auto& [strName, strText] : a_files) {
        const std::filesystem::path path = m_factory / CONFIG_FOLDER / strName;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << strText;
    }
    // The user editor's OpenAPI document is factory content the library needs to start it.
    const std::filesystem::path openApi = m_factory / "KORVANE/QUORVANT/WEBAPP/schemas/HRLN_UserEditor.openapi.json";
    if (!std::filesystem::exists(openApi)) {
        std::filesystem::create_directories(openApi.parent_path());
        std::filesystem::copy_file(WEBSRV2_SOURCE_DIR "/data/KORVANE/QUORVANT/WEBAPP/schemas/HRLN_UserEditor.openapi.json", openApi);
    }
    SimOptions sim;
    sim.strFactoryDir = m_factory.string();
    m_pSim = std::make_unique<SimInProcess>(sim);
    g_hostOptions = a_options;
    // The drive's applications reach the module through the application object.
    setDriveSide(CWebsrvDeclare::getInstance());
    HRLNP_SetHostConfig(&g_hostConfig);
    SOCK_SetHostAccess(&g_hostAccess);
    m_blocksAtStart = WebHeap::get()->blocksInUse();
    if (a_options.bStart) {
        Start();
    }
}

StartedCore::~StartedCore()
{
    const HRESULT32 result = HRLN_CORE_Shutdown(0, 1);
    EXPECT_TRUE(result == 0x60450004u || result == 0xE6840004u) << std::hex << result;
    EXPECT_EQ(HRLN_g_pMCB, nullptr);
    EXPECT_EQ(WebHeap::get()->blocksInUse(), m_blocksAtStart) << "WebHeap blocks not returned\n" << TraceText();
    HRLNP_SetHostConfig(nullptr);
    SOCK_SetHostAccess(nullptr);
    m_pSim.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_factory, ignored);
}

HRESULT32 StartedCore::Start()
{
    const std::filesystem::path userDb = m_pSim->hostPath("A:/USER/QUORVANT/RUVO/USERDATABASE.XML");
    if (m_options.bFactoryUserDataBase && !std::filesystem::exists(userDb)) {
        std::filesystem::create_directories(userDb.parent_path());
        std::filesystem::copy_file(WEBSRV2_SOURCE_DIR "/data/KORVANE/QUORVANT/RUVO/USERDATABASE.XML", userDb);
    }
    const HRLN_CORE_CONFIG config = {m_options.strSystemRoot, "KORVANE/QUORVANT/WEBAPP", Output, static_cast<TraceLog*>(this),
                                     m_options.unTraceLevel};
    MCB* pMCB = nullptr;
    m_result = HRLN_CORE_Initialize(&config, &pMCB);
    if (!HRLN_IS_ERROR(m_result)) {
        EXPECT_EQ(pMCB, HRLN_g_pMCB);
    }
    return m_result;
}

std::string WebCfg(const std::string& a_strServerOptions, const std::string& a_strSections)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SERVERPAGES>\n  <SERVEROPTIONS>\n" + a_strServerOptions +
           "\n  </SERVEROPTIONS>\n" + a_strSections + "\n</SERVERPAGES>\n";
}

uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    uint16_t unPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        unPort = ntohs(addr.sin_port);
    }
    close(fd);
    return unPort;
}

bool Connects(uint16_t a_unPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(a_unPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bConnected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return bConnected;
}
