#include "app/websrv2/src/WebAppSettings.h"

#include <string>

#include "app/runtime/src/CFsApi.h"
#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "app/runtime/src/ModuleAllocator.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/utils/src/base/WebJson.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"

namespace {

// A settings file is a few dozen bytes; anything far larger is damaged.
constexpr uint32_t kMaxFileSize = 4096;

const char* defaultText()
{
    HostDeviceIdentityIf identity;
    return identity.isAvailable() && identity.isV515_3() != 0 ? WebAppSettings::DEFAULT_TEXT_V515_3
                                                              : WebAppSettings::DEFAULT_TEXT;
}

// The whole file, or false when it cannot be opened. A file over the limit
// is cut, so it reads as damaged.
bool readFileText(const char* a_strPath, webstl::string& a_text)
{
    const WEBFSHANDLE hFile = CFsApi::fsFopen(a_strPath, "r");
    if (hFile == WEBFS_INVALID_HANDLE) {
        return false;
    }
    char buffer[512];
    int32_t nRead = 0;
    while (a_text.size() <= kMaxFileSize && (nRead = CFsApi::fsRead(hFile, buffer, sizeof(buffer))) > 0) {
        a_text.append(buffer, static_cast<size_t>(nRead));
    }
    CFsApi::fsClose(hFile);
    return true;
}

uint8_t byteOf(const WebJsonValue& a_object, const char* a_strKey)
{
    const auto it = a_object.FindMember(a_strKey);
    if (it == a_object.MemberEnd() || !it->value.IsNumber()) {
        return 0;
    }
    const double d = it->value.GetDouble();
    return d >= 0 && d <= 255 ? static_cast<uint8_t>(d) : 0;
}

uint8_t truthOf(const WebJsonValue& a_object, const char* a_strKey)
{
    const auto it = a_object.FindMember(a_strKey);
    if (it == a_object.MemberEnd()) {
        return 0;
    }
    const WebJsonValue& v = it->value;
    return (v.IsBool() && v.GetBool()) || (v.IsNumber() && v.GetDouble() != 0) ? 1 : 0;
}

}  // namespace

WebAppSettings::WebAppSettings()
{
    read();
}

void WebAppSettings::read()
{
    catchRefusedMemory(
        [this] {
            const char* strName = settingsFilePath(SETTINGS_WEB_APP);
            CFsApi::recoverFile(strName);  // a write cut short left it under another name
            std::string path;
            webstl::string text;
            if (!CFsApi::resolvePath(strName, path, "r") || !readFileText(path.c_str(), text)) {
                text = defaultText();
            }
            take(text.data());
        },
        [] { hostTrace(TRACE_MASK_APP, 0, "WebAppSettings: reading the settings refused memory"); });
}

void WebAppSettings::take(char* a_pText)
{
    WebJsonDocument doc;
    if (doc.parseInPlace(a_pText) != WebJsonParse::OK) {
        m_autoSave = 1;
        m_displayFilter = 1;
        m_dateFormat = 0;
        m_homeNotification = 1;
        return;
    }
    const WebJsonValue& root = doc.root();
    if (!root.IsObject()) {
        m_autoSave = m_displayFilter = m_dateFormat = m_homeNotification = 0;
        return;
    }
    m_autoSave = byteOf(root, "autoSave");
    m_displayFilter = byteOf(root, "displayFilter");
    m_dateFormat = byteOf(root, "dateFormat");
    m_homeNotification = truthOf(root, "homeNotification");
}

void WebAppSettings::fillPatch(WebAppSettingsPatch& a_patch) const
{
    a_patch = WebAppSettingsPatch{m_autoSave, 1, m_displayFilter, 1, m_dateFormat, 1, m_homeNotification, 1};
}

bool WebAppSettings::applyPatch(const WebAppSettingsPatch& a_patch)
{
    const struct {
        uint8_t WebAppSettings::*pField;
        uint8_t value;
        uint8_t present;
    } fields[] = {
        {&WebAppSettings::m_autoSave, a_patch.autoSave, a_patch.autoSavePresent},
        {&WebAppSettings::m_displayFilter, a_patch.displayFilter, a_patch.displayFilterPresent},
        {&WebAppSettings::m_dateFormat, a_patch.dateFormat, a_patch.dateFormatPresent},
        {&WebAppSettings::m_homeNotification, a_patch.homeNotification, a_patch.homeNotificationPresent},
    };
    const WebAppSettings before = *this;
    for (const auto& f : fields) {
        if (f.present != 0) {
            this->*f.pField = f.value;
        }
    }
    // Values the file did not take are not served either: after a restart
    // the file's would come back.
    if (!write()) {
        *this = before;
        return false;
    }
    return true;
}

bool WebAppSettings::write() const
{
    return catchRefusedMemory(
        [this] {
            webstl::string text;
            WebJsonStringOut out(text);
            WebJsonWriter writer(out);
            writer.StartObject();
            writer.Key("autoSave");
            writer.Uint(m_autoSave);
            writer.Key("displayFilter");
            writer.Uint(m_displayFilter);
            writer.Key("dateFormat");
            writer.Uint(m_dateFormat);
            writer.Key("homeNotification");
            writer.Bool(m_homeNotification != 0);
            writer.EndObject();
            const char* strPath = settingsFilePath(SETTINGS_WEB_APP);
            const HRESULT32 result = HRLNP_ReplaceFileData(strPath, text.data(), static_cast<uint32_t>(text.size()));
            if (HRLN_IS_ERROR(result)) {
                hostTrace(TRACE_MASK_APP, 0, "WebAppSettings: writing %s failed (0x%08X)", strPath,
                          static_cast<unsigned>(result));
            }
            return !HRLN_IS_ERROR(result);
        },
        [] {
            hostTrace(TRACE_MASK_APP, 0, "WebAppSettings: writing the settings refused memory");
            return false;
        });
}
