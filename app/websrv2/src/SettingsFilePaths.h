// The settings files of the web applications by kind, as the facade answers
// them (an empty path for an unknown kind). Kind 2 is the web path of kind 1.
#pragma once

#include <cstdint>
#include <iterator>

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
