/*
 * Serves the user interface settings at one address: a GET writes the drive side's current values
 * as a JSON object, while POST and PUT share one callback that turns the body into a patch. In the
 * patch a present flag stands beside each value, so a member the client left out is not marked for
 * change. The callback checks the privilege before it reads any member, and maps the drive side's
 * numeric result to the reply. The frame's state in g_settings and the JSON service are filled at
 * the start through g_aServices.
 */
#include "backend/Drv/Apps/WebAppSettings/WebAppSettingsApp.h"

#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// The privilege that changes the settings, whichever method the page uses.
constexpr uint32_t PRIVILEGE_SETTINGS = 8;

HRESULT32 WebAppSettings_DoGetRequest(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 WebAppSettings_UploadCompletedCB(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t a_unType,
                                           void* a_pvBody);

const REST_POST_CONFIG kUpload = {WebAppSettings_UploadCompletedCB, HRLN_HTSRV_E_RequestType_JSON, {0, "", nullptr, 0, nullptr}};
// The GET row names a handler and no upload configuration, the writing rows the reverse. POST and
// PUT point to the same kUpload, so the two cannot drift apart.
const REST_ENDPOINT kEndpoints[] = {
    {"/WEBAPPSETTINGS/", 0, HRLN_HTTP_METHOD_GET, WebAppSettings_DoGetRequest, nullptr},
    {"/WEBAPPSETTINGS/", 0, HRLN_HTTP_METHOD_POST, nullptr, &kUpload},
    {"/WEBAPPSETTINGS/", 0, HRLN_HTTP_METHOD_PUT, nullptr, &kUpload},
};
REST_ENDPOINT_CONFIG* g_apConfigs[std::size(kEndpoints)] = {};

DrvApp g_settings{"HRLN_WebAppSettings_Initialize", DRV_LOGIN_USER, kEndpoints, g_apConfigs};
const HRLN_JSON_IF* g_pJson = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_settings.pMem),
    HRLN_Dep("HTTPService", &g_settings.pHttp),
    HRLN_Dep("Authentication", &g_settings.pAuth),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("QuorvantHTTPSrv", &g_settings.pRest),
};

HRESULT32 WebAppSettings_DoGetRequest(ECB* a_pECB, REST_URL_PARAMS*)
{
    // The patch type serves for reading as well; the present flags play no part in this direction.
    WebAppSettingsPatch patch{};
    if (!driveSide()->readWebAppSettings(patch)) {
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_DRIVE));
    }
    ContentJsonWriter writer(100);
    writer.openLevel('{', "");
    // Without this the numbers and the true or false below would go out as JSON strings.
    writer.setQuoteValues(false);
    writer.writeMember("autoSave", writer.formatUShort(patch.autoSave));
    writer.writeMember("displayFilter", writer.formatUShort(patch.displayFilter));
    writer.writeMember("dateFormat", writer.formatUShort(patch.dateFormat));
    // Kept as a number but sent as a boolean, which is also the type the upload callback reads.
    writer.writeMember("homeNotification", patch.homeNotification != 0 ? "true" : "false");
    writer.closeLevel();
    return DrvApp_Send(a_pECB, writer.text(), "application/json");
}

// A member counts only when it reads as that type without any remark.
bool ReadMember(HRLN_JSON_PARAM* a_pRoot, const char* a_strName, uint32_t a_unType, void* a_pvValue)
{
    // Stricter than HRLN_IS_ERROR: a status that is no error but differs from ST_OK gives false as
    // well. The caller then leaves the setting unmarked and does not refuse the request.
    return g_pJson->GetParamAs(a_pRoot, a_strName, a_unType, a_pvValue) == HRLN_RESULT(ST_OK, MODULE_JSON);
}

HRESULT32 WebAppSettings_UploadCompletedCB(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    HRLN_JSON_PARAM* pRoot = static_cast<HRLN_JSON_PARAM*>(a_pvBody);
    const DrvAppJson root(g_pJson, pRoot);
    if (HRLN_IS_ERROR(a_resLastError)) {
        return DrvApp_FailBody(a_pECB, a_resLastError, "UploadCompletedCB");
    }
    // An upload that reports no error and yet brings no tree is answered as a lack of memory.
    if (pRoot == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_DRIVE, "pJsonObj");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE));
    }
    // POST and PUT change the same settings: both need the privilege.
    if (!DrvApp_Authorized(g_settings, a_pECB, PRIVILEGE_SETTINGS)) {
        return HRLN_RESULT(ST_FORBIDDEN, MODULE_DRIVE);
    }
    // All flags start at 0. A body of {"autoSave": 1} sets autoSave and autoSavePresent to 1 and
    // leaves the other three flags at 0.
    WebAppSettingsPatch patch{};
    patch.autoSavePresent = ReadMember(pRoot, "autoSave", HRLN_VT_UI1, &patch.autoSave) ? 1 : 0;
    patch.displayFilterPresent = ReadMember(pRoot, "displayFilter", HRLN_VT_UI1, &patch.displayFilter) ? 1 : 0;
    patch.dateFormatPresent = ReadMember(pRoot, "dateFormat", HRLN_VT_UI1, &patch.dateFormat) ? 1 : 0;
    // The boolean is read into a 32-bit variable of its own and then brought to 0 or 1 for the
    // patch, instead of being read straight into the patch's field.
    uint32_t bNotification = 0;
    if (ReadMember(pRoot, "homeNotification", HRLN_VT_BOOL, &bNotification)) {
        patch.homeNotification = bNotification != 0 ? 1 : 0;
        patch.homeNotificationPresent = 1;
    }
    // 0 means written, 2 that the settings are not ready, and any other value is taken as a failed
    // write.
    const uint32_t unWritten = driveSide()->writeWebAppSettings(patch);
    // Has to stand before the general test below, which would report 2 as a failed write.
    if (unWritten == 2) {
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_DRIVE));
    }
    // A settings file that was not written is no success.
    if (unWritten != 0) {
        // This line logs and does not leave the method, so the reply to the client still has to
        // follow.
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "UploadCompletedCB", HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE),
                        " Failed: Writing WEBAPPSETTINGS.JSON failed.\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE));
    }
    return DrvApp_Send(a_pECB, "OK", "text/plain");
}

HRESULT32 WEBAPPSETTINGS_OnNewRequest(ECB* a_pECB)
{
    return DrvApp_OnRequest(g_settings, a_pECB);
}

HRESULT32 cleanUpWebAppSettings(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_settings, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 HRLN_WebAppSettings_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_settings, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, WEBAPPSETTINGS_OnNewRequest,
                        cleanUpWebAppSettings);
}
