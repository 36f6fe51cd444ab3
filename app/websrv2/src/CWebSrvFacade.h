// The one object through which the application object, the background task
// and the drive applications reach the host-side services of the web
// server: the library services and hook callbacks, the run-time measurement,
// the certificate regeneration trigger, the runtime's job service and the
// settings files of the web applications (their working copies on the
// drives, the permanent copies in the runtime's data path, the factory reset).
#pragma once

#include <cstdint>
#include <memory>

#include "app/runtime/src/ModuleAllocator.h"

#include "app/websrv2/src/CWebServerTimer.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/modules/src/CWebServerHRExtension.h"
#include "backend/modules/src/CWebServerHRServices.h"
#include "backend/modules/src/CWebserverPrivilegeHandler.h"
#include "backend/utils/src/contents/ContentFacadeIf.h"

class CWebSrvPkg;
struct HostJobRecord;

class CWebSrvFacade final : public DriveFacadeIf {
public:
    explicit CWebSrvFacade(CWebSrvPkg* a_pPackage);
    ~CWebSrvFacade() override;
    CWebSrvFacade(const CWebSrvFacade&) = delete;
    CWebSrvFacade& operator=(const CWebSrvFacade&) = delete;

    // False when an owned object could not be made.
    bool initFacade();
    CWebSrvPkg* getPackage() const { return m_pPackage; }
    DrivePackageIf* package() const override;

    CWebServerHRServices* getServices() { return m_pServices.get(); }
    HRESULT32 initServices();
    void cleanUpServices();
    HRESULT32 subscribeToHooks();
    // Only while the Hook service is held.
    HRESULT32 unSubscribeToHooks();

    void timerStart(uint32_t a_unPoint) override;
    void timerStop(uint32_t a_unPoint) override;

    // Roles and session privileges.
    CWebserverPrivilegeHandler* getPrivilegeHandler() override { return m_pPrivilegeHandler.get(); }
    void setSessionPrivileges(HRLN_USER_HANDLE a_hUser);
    // Replaces the role map, then recomputes the privileges of user handle 0.
    bool insertRole(const uint8_t* a_pbyBuffer, uint32_t a_unLength);

    // The regeneration listener.
    void requestCertRegeneration();
    uint32_t getCertRegenerationCount() const;

    // The runtime's copy of a per-drive-object job, or null when refused.
    HostJobRecord* addMdpJob(const HostJobRecord* a_pJob) override;

    uint32_t setLanguage(uint32_t a_unLanguage) override;
    uint32_t getLanguage() const { return m_unLanguage; }

    // The security logs to the removable medium: no security-log service is
    // set in this module, so there is nothing to copy.
    void SecLogCopyLogstoSD(int32_t /*a_nState*/) {}

    // The settings files and the JSON file cache are module-wide: they do not
    // need a facade, so the runtime's events reach them between a package
    // reset and the next instance too.
    static constexpr uint32_t COPIED_SETTINGS = 5;
    // Path of the files that are copied: 0 to 4 go to permanent storage, 5
    // (KPVSETTINGS) stays.
    static const char* getSettingsFilePathForCopy(uint32_t a_unKind);
    using JsonFileCache = DriveSideIf::JsonFileCache;
    static JsonFileCache& getJsonFileCache();
    // Deletes the copied settings files and empties the JSON file cache.
    static void deleteSettingsFiles();
    // With reset mode 1 only: the settings files go and the web-app settings
    // fall back to their defaults.
    static void factoryReset();
    static void copySettingsToPermanent(const char* a_strDataPath);
    static void copySettingsFromPermanent(const char* a_strDataPath);
    // Bytes of the copied settings files that exist.
    static uint32_t getSettingsSize();

private:
    // What the drive contents read of the facade, registered for them while it lives.
    class Contents final : public ContentFacadeIf {
    public:
        explicit Contents(CWebSrvFacade& a_facade) : m_facade(a_facade) {}
        uint32_t getCertRegenerationCount() override { return m_facade.getCertRegenerationCount(); }
        uint8_t getAutoSave() override;
        void getPrivilegesByUserHandle(uint32_t a_unUserHandle, webstl::set<uint32_t>& a_privileges) override;
        void getPrivilegesOfRole(std::string_view a_role, webstl::set<uint32_t>& a_privileges) override;

    private:
        CWebSrvFacade& m_facade;
    };

    CWebSrvPkg* m_pPackage;
    std::shared_ptr<CWebServerTimer> m_pTimer;
    std::shared_ptr<CWebServerHRExtension> m_pExtension;
    std::shared_ptr<CWebServerHRServices> m_pServices;
    std::shared_ptr<CWebserverPrivilegeHandler> m_pPrivilegeHandler;
    uint32_t m_unLanguage = 1;
    Contents m_contents{*this};
};
