// The runtime's module loader: opens a module's shared library (its static
// initialisers run and hand over its application object), reads and checks
// the exported records SYSTEM_INFO, MODULE_INFO and EXT_INFO, and calls
// init_module. A module whose records are missing or malformed is refused with
// a message naming the fault, and unloaded again. Unloading runs the module's
// own exit list (its static destructors) before the library is gone.
#pragma once

#include <cstdint>
#include <string>

#include "app/runtime/api/HostModule.h"

class ModuleLoader {
public:
    // Runtime version of the simulated controller (06.01.114.000).
    static constexpr uint32_t RUNTIME_VERSION = 601114000u;

    ModuleLoader() = default;
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // False, with the reason in a_strError, when the module is refused.
    bool load(const std::string& a_strPath, std::string& a_strError);
    void unload();
    bool isLoaded() const { return m_pHandle != nullptr; }

    const HostModuleInfo& moduleInfo() const { return m_moduleInfo; }
    const HostSystemInfo& systemInfo() const { return m_systemInfo; }

    // "06.01.038.003" for 601038003.
    static std::string versionText(uint32_t a_unVersion);

private:
    bool refuse(const std::string& a_strWhy, std::string& a_strError);
    template <class RECORD>
    bool readRecord(const char* a_strName, RECORD& a_record, std::string& a_strError);

    void* m_pHandle = nullptr;
    size_t m_unFirstApplication = 0;
    std::string m_strPath;
    HostSystemInfo m_systemInfo{};
    HostModuleInfo m_moduleInfo{};
    HostExtInfo m_extInfo{};
};
