/*
 * Serves one settings document from a file on the drive. DrvApp_OnRequest works from the endpoint
 * table: a GET ends in GetKPVSettings, which loads the file and sends it, and a POST ends in
 * SaveKPVSettings, which replaces the file with the received body. The content is not parsed in
 * either direction. Both buffers, the loaded text and the body, are released through the Mem
 * service held in g_kpv, so that service has to be connected before the first request.
 */
#include "backend/Drv/Apps/KPVSettings/KPVSettings.h"

#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"

namespace {

// Answered while no document has been stored. It is not written to the drive, so the file first
// appears with a successful POST.
constexpr const char* DEFAULT_DOCUMENT =
    "{\"scalar\":[{\"number\":21},{\"number\":24},{\"number\":25},{\"number\":27}], \"language\":0}";

HRESULT32 GetKPVSettings(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 SaveKPVSettings(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t a_unType, void* a_pvBody);

const REST_POST_CONFIG kSave = {SaveKPVSettings, HRLN_HTSRV_E_RequestType_Raw, {0, "", nullptr, 0, nullptr}};
// The GET row names its handler directly; the POST row leaves that null and carries kSave, which
// names SaveKPVSettings.
const REST_ENDPOINT kEndpoints[] = {
    {"/KPVSETTINGS/", 0, HRLN_HTTP_METHOD_GET, GetKPVSettings, nullptr},
    {"/KPVSETTINGS/", 0, HRLN_HTTP_METHOD_POST, nullptr, &kSave},
};
// Sized from the table, so a new endpoint row gets its slot without a change here.
REST_ENDPOINT_CONFIG* g_apConfigs[std::size(kEndpoints)] = {};

DrvApp g_kpv{"HRLN_KPVSettings_Initialize", DRV_LOGIN_USER, kEndpoints, g_apConfigs};
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_kpv.pMem),
    HRLN_Dep("Authentication", &g_kpv.pAuth),
    HRLN_Dep("QuorvantHTTPSrv", &g_kpv.pRest),
};

HRESULT32 GetKPVSettings(ECB* a_pECB, REST_URL_PARAMS*)
{
    void* pvText = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 result = HRLNP_LoadFile(settingsFilePath(SETTINGS_KPV), g_kpv.pMem->New, &pvText, &unLength);
    // Only a missing file counts as "nothing stored yet". Any other read error is reported, so
    // that the page does not take the defaults for the stored settings.
    if (HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
        return DrvApp_Send(a_pECB, DEFAULT_DOCUMENT, "application/json");
    }
    if (HRLN_IS_ERROR(result)) {
        // The pointer starts as null and is released here too, so a buffer handed out before the
        // error is not lost.
        g_kpv.pMem->Free(pvText);
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Could not read file length.\n");
        return DrvApp_Fail(a_pECB, HRLN_RETAG(result, MODULE_DRIVE));
    }
    // The stored bytes as they are: a document that happens to begin with the
    // counted-string marker is still a text of this length.
    const MSTR mstrText = MSTR_View(static_cast<const char*>(pvText), unLength);
    const HRESULT32 sent = DrvApp_Send(a_pECB, &mstrText, "application/json");
    // The view does not own the text, so the buffer has to live until the send has returned.
    g_kpv.pMem->Free(pvText);
    return sent;
}

HRESULT32 SaveKPVSettings(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    // Takes over the body before the first check, so every return below releases it. It came from
    // the Mem service, hence the deleter in place of delete; unique_ptr skips the deleter for
    // null.
    const std::unique_ptr<char, void (*)(char*)> body(static_cast<char*>(a_pvBody), [](char* a_p) { g_kpv.pMem->Free(a_p); });
    // Leaves before the file is touched, so a failed upload keeps the stored document. Below this
    // point the body is known to be non-null.
    if (HRLN_IS_ERROR(a_resLastError) || a_pvBody == nullptr) {
        return DrvApp_FailBody(a_pECB, a_resLastError, __func__);
    }
    // Written whole beside the old document first: a full drive keeps the old one and is an error.
    const HRESULT32 result = HRLNP_ReplaceFileData(settingsFilePath(SETTINGS_KPV), body.get(), DrvApp_BodyLength(a_pECB, body.get()));
    // The detailed result goes to the log, while the client gets the general write error.
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Opening KPVSettings.json failed.\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE));
    }
    return DrvApp_Send(a_pECB, "OK", "text/plain");
}

HRESULT32 KPVSETTINGS_OnNewRequest(ECB* a_pECB)
{
    return DrvApp_OnRequest(g_kpv, a_pECB);
}

HRESULT32 cleanUpKPVSettings(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_kpv, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 HRLN_KPVSettings_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_kpv, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, KPVSETTINGS_OnNewRequest, cleanUpKPVSettings);
}
