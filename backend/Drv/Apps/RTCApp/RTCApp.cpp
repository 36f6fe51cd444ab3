#include "backend/Drv/Apps/RTCApp/RTCApp.h"

#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/utils/src/contents/ContentFactory.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

// The clock's answers carry their own module id.
constexpr uint16_t MODULE_RTC = MODULE_VARPROVIDER;

DrvApp g_rtc{"InitializeRTCApp", DRV_LOGIN_NONE, {}, {}, MODULE_RTC};
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_rtc.pMem),
    HRLN_Dep("HTTPService", &g_rtc.pHttp),
    HRLN_Dep("QuorvantHTTPSrv", &g_rtc.pRest),
};

HRESULT32 cleanUpRTCApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_rtc, g_aServices, a_unArg1, a_unArg2);
}

HRESULT32 SendDateTime(ECB* a_pECB)
{
    const webstl::string token = DrvApp_Token(g_rtc, a_pECB);
    ContentHolder content;
    createContent(CONTENT_DATE_TIME, content);
    if (content == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_DRIVE, "pRTC");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE));
    }
    const ContentText text(content->createContent(token));
    if (text == nullptr) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, "strReturnedPage was HRLN_NULL Content creation failed.\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_MISSING, MODULE_DRIVE));
    }
    const HRESULT32 result = DrvApp_Send(a_pECB, text.get(), "application/json");
    return HRLN_IS_ERROR(result) ? DrvApp_Fail(a_pECB, result) : result;
}

HRESULT32 RTCAPP_OnNewRequest(ECB* a_pECB)
{
    HRESULT32 result = 0;
    if (!DrvApp_Admit(g_rtc, a_pECB, &result)) {
        return result;
    }
    if (!DrvApp_GetOnly(a_pECB, MODULE_RTC, &result)) {
        return HRLN_RESULT(ST_OK, MODULE_RTC);
    }
    DrvApp_Guarded(a_pECB, [&] { return SendDateTime(a_pECB); });
    return HRLN_RESULT(ST_OK, MODULE_RTC);
}

}  // namespace

HRESULT32 InitializeRTCApp(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_rtc, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, RTCAPP_OnNewRequest, cleanUpRTCApp);
}
