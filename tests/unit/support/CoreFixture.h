// The library core started the way the host starts it, on a simulated
// controller whose factory drive holds the test's configuration files; the
// fixture answers the host's ports and interface addresses.
//
//   StartedCore core({{"WebCfg.xml", kConfig}});
//   EXPECT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
//
// At the end the core is stopped, every WebHeap block taken meanwhile must
// be back, and the folder is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TraceLog.h"
#include "harlune/Config/tqm/Startup/CoreStart.h"
#include "host/inproc/SimInProcess.h"

// Files below the configuration folder KORVANE/QUORVANT/WEBAPP/WEBCONF of the
// factory drive, by name.
using ConfigFiles = std::map<std::string, std::string>;

struct CoreOptions {
    uint16_t unHttpPort = 18080;
    uint16_t unHttpsPort = 18443;
    uint32_t unTraceLevel = 1100;
    const char* strSystemRoot = "KORVANE/QUORVANT/WEBAPP/WEBCONF";
    bool bStart = true;  // false: the test calls Start() itself
    // The factory user database is put on the RAM drive before the start, as
    // the module's application object does, unless the test put one there.
    bool bFactoryUserDataBase = true;
};

class StartedCore : public TraceLog {
public:
    explicit StartedCore(const ConfigFiles& a_files, CoreOptions a_options = CoreOptions());
    ~StartedCore();
    StartedCore(const StartedCore&) = delete;
    StartedCore& operator=(const StartedCore&) = delete;

    HRESULT32 Start();
    HRESULT32 Result() const { return m_result; }
    MCB* Mcb() const { return HRLN_g_pMCB; }
    SimInProcess& Sim() { return *m_pSim; }
    const std::filesystem::path& FactoryDir() const { return m_factory; }

private:
    std::filesystem::path m_factory;
    CoreOptions m_options;
    std::unique_ptr<SimInProcess> m_pSim;
    size_t m_blocksAtStart = 0;
    HRESULT32 m_result = 0;
};

// A WebCfg.xml of SERVERPAGES with the given SERVEROPTIONS content and the
// further sections behind it.
std::string WebCfg(const std::string& a_strServerOptions, const std::string& a_strSections = "");
// A port no one listens on at the moment.
uint16_t FreePort();
// Whether a TCP connect to 127.0.0.1 at the port is accepted.
bool Connects(uint16_t a_unPort);
