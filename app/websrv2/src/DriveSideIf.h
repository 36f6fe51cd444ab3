// What the application object hands the drive side (the command channel, the
// drive contents, the drive applications and their services, the hook
// callbacks) at its start: the drive object, parameter access, the facade,
// the connection list and the settings files' paths. The drive side includes
// this and DriveParamsIf.h of the application object, nothing else; a unit
// test of a drive application registers a fake.
#pragma once

#include <cstdint>
#include <iterator>

#include "app/runtime/src/ModuleAllocator.h"
#include "app/websrv2/src/DriveParamsIf.h"

class CciInterpreter;
class ConnectionList;
class CWebserverPrivilegeHandler;
class ExtOpiWebIf;
struct HostJobRecord;

// The settings files of the web applications by kind, as the facade answers
// them (an empty path for an unknown kind). Kind 2 is the web path of kind 1.
enum SettingsFileKind : uint32_t {
    SETTINGS_SUPPORT = 0,
    SETTINGS_USER_LISTS = 1,
    SETTINGS_USER_LISTS_WEB = 2,
    SETTINGS_DRIVE_STATUS = 3,
    SETTINGS_DASHBOARD = 4,
    SETTINGS_WEB_APP = 5,
    SETTINGS_KPV = 6,
};

inline const char* settingsFilePath(uint32_t a_unKind)
{
    static constexpr const char* kPaths[] = {
        "USER/QUORVANT/ES_DATA/WEB/SETTINGS/SUPPORT.JSON",
        "USER/QUORVANT/ES_DATA/COMMON/USER_LISTS/USERDEFINEDLISTS.JSON",
        "/USERLISTS/USERDEFINEDLISTS.JSON",
        "USER/QUORVANT/ES_DATA/WEB/SETTINGS/DRVSTATPARS.JSON",
        "USER/QUORVANT/ES_DATA/WEB/SETTINGS/DASHBOARDPARS.JSON",
        "USER/QUORVANT/ES_DATA/WEB/SETTINGS/WEBAPPSETTINGS.JSON",
        "USER/QUORVANT/ES_DATA/WEB/SETTINGS/KPVSETTINGS.JSON",
    };
    return a_unKind < std::size(kPaths) ? kPaths[a_unKind] : "";
}

// The four user-interface settings of the web applications: for each in
// order a value byte, then whether it is present.
struct WebAppSettingsPatch {
    uint8_t autoSave;
    uint8_t autoSavePresent;
    uint8_t displayFilter;
    uint8_t displayFilterPresent;
    uint8_t dateFormat;
    uint8_t dateFormatPresent;
    uint8_t homeNotification;
    uint8_t homeNotificationPresent;
};

// The drive-object package's checked parameter access.
class DrivePackageIf {
public:
    virtual ~DrivePackageIf() = default;
    virtual uint32_t getParamValue(uint16_t a_unParam, const char* a_strIndex, uint32_t a_unDo,
                                   uint16_t& a_unDisplayType, webstl::string& a_text, uint32_t a_unAccess,
                                   bool a_bNoBinary) = 0;
    // A write as the parameter access makes it, but a float value with more
    // decimal places than the parameter shows is refused.
    virtual uint32_t setParamValue(uint16_t a_unParam, const char* a_strIndex, const char* a_strBit, uint32_t a_unDo,
                                   const char* a_strValue, webstl::string& a_returnText, uint32_t a_unAccess) = 0;
};

// What the drive side uses of the module's facade.
class DriveFacadeIf {
public:
    virtual ~DriveFacadeIf() = default;
    // The package of the facade's drive object, or null.
    virtual DrivePackageIf* package() const = 0;
    // Run-time measurement points.
    virtual void timerStart(uint32_t a_unPoint) = 0;
    virtual void timerStop(uint32_t a_unPoint) = 0;
    virtual CWebserverPrivilegeHandler* getPrivilegeHandler() = 0;
    // The runtime's copy of a per-drive-object job, or null when refused.
    virtual HostJobRecord* addMdpJob(const HostJobRecord* a_pJob) = 0;
    virtual uint32_t setLanguage(uint32_t a_unLanguage) = 0;
};

class DriveSideIf {
public:
    using JsonFileCache = webstl::map<webstl::string, webstl::string>;

    virtual ~DriveSideIf() = default;

    // The drive object of the web applications: its command channel (null
    // until the module has made it).
    virtual CciInterpreter* getDoInstance() = 0;
    virtual DriveParamsIf& params() = 0;
    // Null while the module has no facade.
    virtual DriveFacadeIf* facade() = 0;
    virtual ConnectionList* getConnectionList() = 0;
    // The settings files read as JSON, by path (module-wide).
    virtual JsonFileCache& jsonFileCache() = 0;

    // The state of the module's background task (SMG) and the drive object's
    // class number.
    virtual uint32_t getSmgState() = 0;
    virtual uint16_t getAdoNumber() const = 0;
    // The runtime's service locator, or null.
    virtual ExtOpiWebIf* getExtOpiWebIf() const = 0;
    // Work the background task does on every cyclic call (null: none).
    virtual void setCyclicWork(void (*a_pfnWork)()) = 0;

    // Whether the RAM data may be saved to ROM; false while that state is not made.
    virtual bool isRamToRomPossible() = 0;
    virtual void setRamToRomPossible(bool a_bPossible) = 0;
    // The user lists (r7878) and their entries (r7879): the runtime's result,
    // 0 while the cache is not made.
    virtual uint32_t getUserLists(webstl::vector<uint16_t>& a_list,
                                  webstl::vector<webstl::vector<uint16_t>>& a_entries) = 0;
    // The web-app settings; false while they are not made.
    virtual bool readWebAppSettings(WebAppSettingsPatch& a_patch) = 0;
    // Takes the present values and writes the settings file: 0 written,
    // 1 not written (the values stay as they were), 2 no settings made.
    virtual uint32_t writeWebAppSettings(const WebAppSettingsPatch& a_patch) = 0;
};

// The drive side the application object handed over, or null.
DriveSideIf* driveSide();
void setDriveSide(DriveSideIf* a_pSide);
