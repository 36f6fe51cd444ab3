/*
 * Answers two GET requests with JSON text, one for the drive's alarms and one for the diagnostic
 * buffer. HRLN_DiagnosticApp_Initialize hands g_diag, the service list and two callbacks to
 * DrvApp_Start; a request then enters through DIAGNOSTICAPP_OnNewRequest and is matched to its
 * handler by the endpoint table. Both handlers check the privilege first and build and send their
 * text inside DrvApp_Guarded. They reach the services through the pointers in g_diag, so these
 * must be filled before a request comes in.
 */
#include "backend/Drv/Apps/DiagnosticApp/DiagnosticApp.h"

#include <strings.h>

#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/utils/src/contents/ContentAlarmsDrive.h"
#include "backend/utils/src/contents/ContentFactory.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

HRESULT32 GetAlarmsDrive(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 GetDiagBuffer(ECB* a_pECB, REST_URL_PARAMS* a_pParams);

const REST_ENDPOINT kEndpoints[] = {
    {"/DIAGNOSTICAPP/alarms_drive", 0, HRLN_HTTP_METHOD_GET, GetAlarmsDrive, nullptr},
    {"/DIAGNOSTICAPP/diag_buffer", 0, HRLN_HTTP_METHOD_GET, GetDiagBuffer, nullptr},
};
// One slot for each endpoint; the size follows the table, so a new row needs no second edit.
REST_ENDPOINT_CONFIG* g_apConfigs[std::size(kEndpoints)] = {};

// The app itself asks for no login, so a new handler has to call DrvApp_Authorized first, as the
// two below do.
DrvApp g_diag{"HRLN_DiagnosticApp_Initialize", DRV_LOGIN_NONE, kEndpoints, g_apConfigs};
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_diag.pMem),
    HRLN_Dep("HTTPService", &g_diag.pHttp),
    HRLN_Dep("Authentication", &g_diag.pAuth),
    HRLN_Dep("QuorvantHTTPSrv", &g_diag.pRest),
};

bool ActiveOnly(ECB* a_pECB)
{
    if (a_pECB->strQueryString == nullptr) {
        return false;
    }
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(g_diag.pHttp->GetURLParam(a_pECB->strQueryString, "activeonly", &mstrValue)) ||
        mstrValue.strContent == nullptr) {
        return false;
    }
    // The length is tested first because the value comes with a length of its own: "TRUE" (4)
    // matches whatever its case, while "trueish" (7) and "1" (1) give false, the same as a missing
    // parameter.
    return mstrValue.unLength == 4 && strncasecmp(mstrValue.strContent, "true", 4) == 0;
}

HRESULT32 GetAlarmsDrive(ECB* a_pECB, REST_URL_PARAMS*)
{
    if (!DrvApp_Authorized(g_diag, a_pECB, 1)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: User is not authorized\n");
        return HRLN_RESULT(ST_OK, MODULE_DRIVE);
    }
    return DrvApp_Guarded(a_pECB,
        [&] {
            const webstl::string token = DrvApp_Token(g_diag, a_pECB);
            // The text stays the cache's: unchanged drive messages answer the same text again.
            const char* strText = getAlarmsContent(AlarmsCache::instance(), ActiveOnly(a_pECB), token);
            if (strText == nullptr) {
                const HRESULT32 result = HRLN_RESULT(ST_MISSING, MODULE_DRIVE);
                HRLN_BAILOUT(HRLN_LVL_PARAM, result, "strReturnedPage was HRLN_NULL Content creation failed.\n");
                return DrvApp_Fail(a_pECB, result);
            }
            return DrvApp_Send(a_pECB, strText, "application/json");
        });
}

HRESULT32 GetDiagBuffer(ECB* a_pECB, REST_URL_PARAMS*)
{
    if (!DrvApp_Authorized(g_diag, a_pECB, 1)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: User is not authorized\n");
        return HRLN_RESULT(ST_OK, MODULE_DRIVE);
    }
    return DrvApp_Guarded(a_pECB,
        [&] {
            const webstl::string token = DrvApp_Token(g_diag, a_pECB);
            ContentHolder content;
            createContent(CONTENT_DIAGBUFFER, content);
            if (content == nullptr) {
                HRLN_MEMORY_ERROR(MODULE_DRIVE, "pDiagbuff");
                return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE));
            }
            // Here the text belongs to this handler, unlike the cached alarms text, and it is held
            // until the send below has returned.
            const ContentText text(content->createContent(token));
            if (text == nullptr) {
                const HRESULT32 result = HRLN_RESULT(ST_MISSING, MODULE_DRIVE);
                HRLN_BAILOUT(HRLN_LVL_PARAM, result, "strReturnedPage was HRLN_NULL Content creation failed.\n");
                return DrvApp_Fail(a_pECB, result);
            }
            return DrvApp_Send(a_pECB, text.get(), "application/json");
        });
}

HRESULT32 DIAGNOSTICAPP_OnNewRequest(ECB* a_pECB)
{
    return DrvApp_OnRequest(g_diag, a_pECB);
}

// Takes the same service list as the start, so a service added there is covered here too.
HRESULT32 cleanUpDiagnosticApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_diag, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 HRLN_DiagnosticApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_diag, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, DIAGNOSTICAPP_OnNewRequest,
                        cleanUpDiagnosticApp);
}
