// The module's application object: the one object the runtime calls. It holds
// the runtime interfaces and the service locator, answers the runtime events,
// keeps the user database's working and permanent copies and owns the
// module's long-lived objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/runtime/api/HostApplication.h"
#include "app/runtime/src/HostInterfaceSet.h"
#include "app/runtime/src/ModuleAllocator.h"
#include "app/websrv2/src/CWebsrvConsoleCmd.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "app/websrv2/src/RamToRomState.h"

class CciInterpreter;
class ConnectionList;
class CWebServerBgr;
class CWebSrvFacade;
class CWebSrvLongBackground;
class CWebSrvPkg;
class UserListCache;
class WebAppSettings;

class CWebsrvDeclare : public CAppDefaultDeclare, public DriveSideIf {
public:
    // Working copy on the RAM drive, permanent copy, factory default.
    static constexpr const char* USERDB_WORKING = "A:/USER/QUORVANT/RUVO/USERDATABASE.XML";
    static constexpr const char* USERDB_WORKING_DIR = "A:/USER/QUORVANT/RUVO";
    static constexpr const char* USERDB_PERMANENT = "USER/QUORVANT/RUVO/USERDATABASE.XML";
    static constexpr const char* USERDB_PERMANENT_DIR = "USER/QUORVANT/RUVO";
    static constexpr const char* USERDB_FACTORY = "KORVANE/QUORVANT/RUVO/USERDATABASE.XML";
    static constexpr uint32_t PACKAGE_TYPE = 22620;

    CWebsrvDeclare();
    ~CWebsrvDeclare() override;

    static CWebsrvDeclare* getInstance();

    uint32_t eventSystemReady(HostRequestIf* a_pApplication) override;
    uint32_t eventNewDoInstance(CDoHandle* a_pDoHandle) override;
    uint32_t eventNewDoConfig(const EvNewDoConfigIn* a_pIn) override;
    uint32_t eventResetDo(const EvResetDoIn* a_pIn) override;
    uint32_t eventSaveAllParam(const EvParamStoreIn* a_pIn, EvParamStoreOut* a_pOut) override;
    uint32_t eventPrepLoadAllParam(const EvParamStoreIn* a_pIn, EvParamStoreOut* a_pOut) override;
    uint32_t eventLoadAllParam(const EvParamStoreIn* a_pIn, EvParamStoreOut* a_pOut) override;
    uint32_t eventPrepSaveAllParam(const EvParamStoreIn* a_pIn, EvParamStoreOut* a_pOut) override;

    void initBaseSystemContext();
    // Gives the long-lived objects back (before the pools go at unload).
    void releaseObjects();
    void initOAModules(CDoHandle* a_pDoHandle);
    static void webMgrOptionalRemovableMediumCallBack(int32_t a_nState);

    CWebServerBgr* getWebServerBgr() { return m_pWebServerBgr.get(); }
    CWebSrvLongBackground* getLongBackground() { return m_pLongBackground.get(); }
    CWebSrvFacade* getFacade() { return m_pFacade.get(); }
    RamToRomState* getRamToRomState() { return m_pRamToRomState.get(); }
    UserListCache* getUserListCache() { return m_pUserListCache.get(); }
    WebAppSettings* getWebAppSettings() { return m_pWebAppSettings.get(); }
    // Reads the web-app settings again (when they exist).
    void resetWebAppSettings();
    ConnectionList* getConnectionList() override { return m_pConnectionList.get(); }
    // The drive-object instance object of the web applications: the command channel.
    CciInterpreter* getDoInstance() override { return m_pDoInstance.get(); }
    uint32_t getSmgState() override;
    // The package of a drive object for a drive-object type, or null.
    CWebSrvPkg* getPackage(uint32_t a_unDoNumber, uint32_t a_unType);
    // Written by the runtime's parameter task, read by the background task.
    uint16_t getHttpPort() const { return m_unHttpPort.load(); }
    uint16_t getHttpsPort() const { return m_unHttpsPort.load(); }
    void setHttpPort(uint16_t a_unPort) { m_unHttpPort.store(a_unPort); }
    void setHttpsPort(uint16_t a_unPort) { m_unHttpsPort.store(a_unPort); }
    uint16_t getAdoNumber() const override { return m_unAdoNumber; }
    ExtOpiWebIf* getExtOpiWebIf() const override { return m_pExtOpiWebIf; }

    // The rest of what the drive side is handed.
    DriveParamsIf& params() override;
    DriveFacadeIf* facade() override;
    JsonFileCache& jsonFileCache() override;
    void setCyclicWork(void (*a_pfnWork)()) override;
    bool isRamToRomPossible() override;
    void setRamToRomPossible(bool a_bPossible) override;
    uint32_t getUserLists(webstl::vector<uint16_t>& a_list, webstl::vector<webstl::vector<uint16_t>>& a_entries) override;
    bool readWebAppSettings(WebAppSettingsPatch& a_patch) override;
    uint32_t writeWebAppSettings(const WebAppSettingsPatch& a_patch) override;

private:
    // One drive object announced to the runtime with its package.
    struct PackageEntry {
        PackageEntry(HostInterfaceSet* a_pHostIfs, CDoHandle* a_pDoHandle);
        CWebSrvPkg* packageFor(uint32_t a_unType);

        CDoHandle* pDoHandle;
        uint32_t aunConfig[4] = {};
        bool bConfigured = false;
        std::shared_ptr<CWebSrvPkg> pPackage;
    };

    bool createBackgroundObjects(CDoHandle* a_pDoHandle);
    void announcePackage(CDoHandle* a_pDoHandle);
    PackageEntry* findEntry(uint32_t a_unDoNumber);
    // At a start: what a save cut short (a kill) left beside the module's files.
    void recoverInterruptedSaves();
    void copyUserDatabaseToWorkingDrive();
    bool saveUserDatabaseToPermanent();
    static void releaseObjectsAtUnload(void* a_pSelf);

    HostInterfaceSet m_hostIfs{};
    HostInterfaceSet* m_pHostIfs = nullptr;  // what the runtime bridges reach
    ExtOpiWebIf* m_pExtOpiWebIf = nullptr;
    // Appended at the tail, in the order the drive objects were announced.
    webstl::vector<std::shared_ptr<PackageEntry>> m_packages;
    std::shared_ptr<CWebServerBgr> m_pWebServerBgr;
    std::shared_ptr<CWebSrvLongBackground> m_pLongBackground;
    std::shared_ptr<CWebSrvFacade> m_pFacade;
    std::shared_ptr<CciInterpreter> m_pDoInstance;
    std::shared_ptr<RamToRomState> m_pRamToRomState;
    std::shared_ptr<UserListCache> m_pUserListCache;
    std::shared_ptr<WebAppSettings> m_pWebAppSettings;
    std::shared_ptr<ConnectionList> m_pConnectionList;
    uint8_t m_bFirstStart = 1;
    std::atomic<uint16_t> m_unHttpPort{0};
    std::atomic<uint16_t> m_unHttpsPort{0};
    uint16_t m_unAdoNumber = 0;
    bool m_bCommandRegistered = false;
    CWebsrvConsoleCmd m_consoleCmd;
};
