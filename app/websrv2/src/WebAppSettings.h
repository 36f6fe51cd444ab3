// Four user-interface settings of the web applications, kept as the settings
// file WEBAPPSETTINGS.JSON on the controller's drives, with a default that
// depends on the device.
#pragma once

#include <cstdint>

#include "app/websrv2/src/DriveSideIf.h"

class WebAppSettings {
public:
    static constexpr const char* DEFAULT_TEXT =
        "{\"autoSave\": 1,  \"displayFilter\": 1,  \"dateFormat\": 0, \"homeNotification\": true}";
    static constexpr const char* DEFAULT_TEXT_V515_3 =
        "{\"autoSave\": 0,  \"displayFilter\": 1,  \"dateFormat\": 0, \"homeNotification\": true}";

    // Reads the settings file.
    WebAppSettings();

    // The file, or the device's default text when it cannot be opened.
    void read();
    void fillPatch(WebAppSettingsPatch& a_patch) const;
    // Takes the present values and writes the file; false when the file
    // could not be written (the values stay as they were).
    bool applyPatch(const WebAppSettingsPatch& a_patch);

    uint8_t autoSave() const { return m_autoSave; }
    uint8_t displayFilter() const { return m_displayFilter; }
    uint8_t dateFormat() const { return m_dateFormat; }
    uint8_t homeNotification() const { return m_homeNotification; }

private:
    // Parses the text in place.
    void take(char* a_pText);
    bool write() const;

    uint8_t m_autoSave = 0;
    uint8_t m_displayFilter = 0;
    uint8_t m_dateFormat = 0;
    uint8_t m_homeNotification = 0;
};
