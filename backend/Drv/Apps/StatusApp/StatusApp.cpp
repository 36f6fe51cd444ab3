/*
 * Answers GET requests with small JSON documents, chosen by the "type" parameter of the query
 * string. STATUSAPP_OnNewRequest admits the request and reads the type, and HandleType compares it
 * with the known names and calls the matching sender. Types handled before the privilege check are
 * open without that privilege; the two system information types come after it. Once a request is
 * admitted, only a started event stream returns a status other than OK, namely ST_LATER.
 */
#include "backend/Drv/Apps/StatusApp/StatusApp.h"

#include <string_view>

#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/Drv/Services/ConnectionSrv/ConnectionSrv.h"
#include "backend/utils/src/contents/ContentBase.h"
#include "backend/utils/src/contents/ContentGeneralSysInfo.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"
#include "backend/utils/src/contents/DriveAccessModeCache.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"

namespace {

constexpr uint32_t PRIVILEGE_STATUS = 1;
// Access modes from 5 on are no motor state.
constexpr uint16_t MOTOR_STATE_LIMIT = 5;

// The endpoint lists are empty because this application selects its handlers by the type parameter
// and not by path.
DrvApp g_status{"HRLN_StatusApp_Initialize", DRV_LOGIN_NONE, {}, {}};
const CONNECTIONSRV_IF* g_pConnections = nullptr;
const HRLN_USERDATABASE_IF* g_pUserDb = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_status.pMem),
    HRLN_Dep("HTTPService", &g_status.pHttp),
    HRLN_Dep("Authentication", &g_status.pAuth),
    HRLN_Dep("QuorvantHTTPSrv", &g_status.pRest),
    HRLN_Dep("ConnectionSrv", &g_pConnections),
    HRLN_Dep("UserDataBase", &g_pUserDb),
};

HRESULT32 cleanUpStatusApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_status, g_aServices, a_unArg1, a_unArg2);
}

// Modes 0 to 4 are passed on and higher ones become 0: mode 4 gives 4, mode 5 gives 0. A reader of
// the answer cannot tell such a mode from a real 0.
uint16_t MotorState()
{
    const uint16_t unMode = DriveAccessModeCache::get();
    return unMode < MOTOR_STATE_LIMIT ? unMode : 0;
}

// Takes over a_pText and holds it until the answer has been sent, so callers pass a freshly
// created text and do not use it afterwards. A null text is answered as lack of memory.
HRESULT32 SendContent(ECB* a_pECB, char* a_pText)
{
    const ContentText text(a_pText);
    if (text == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_DRIVE, "strReturnedPage");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE));
    }
    return DrvApp_Send(a_pECB, text.get(), "application/json");
}

HRESULT32 SendNavigation(ECB* a_pECB, const webstl::string& a_token)
{
    MSTR mstrPages = MSTR_EMPTY_VIEW();
    const HRESULT32 result = g_status.pHttp->GetURLParam(a_pECB->strQueryString, "pages", &mstrPages);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: cannot read pages attribute\n");
        return DrvApp_Fail(a_pECB, HRLN_RETAG(result, MODULE_DRIVE));
    }
    // The parameter is a view with a length and need not end in a zero, while
    // createNavigationContent gets a plain C string; the copy supplies the end. A null view
    // becomes an empty list of pages.
    const webstl::string pages(mstrPages.strContent != nullptr ? mstrPages.strContent : "", mstrPages.unLength);
    ContentBase base;
    return SendContent(a_pECB, base.createNavigationContent(pages.c_str(), a_token));
}

HRESULT32 SendProductInfo(ECB* a_pECB)
{
    HostDeviceIdentityIf identity;
    // Tested before any flag is read, so that the page gets an error and not a document of
    // meaningless values.
    if (!identity.isAvailable()) {
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_DRIVE));
    }
    auto flag = [](uint32_t a_un) { return a_un != 0 ? "true" : "false"; };
    ContentJsonWriter writer(200);
    writer.openLevel('{', "");
    // Without this the flags would be written as the texts "true" and "false"; unquoted they are
    // JSON booleans, and adoClassNum is a number.
    writer.setQuoteValues(false);
    writer.writeMember("isV515_3", flag(identity.isV515_3()));
    writer.writeMember("isPX41", flag(identity.isPX41(0)));
    writer.writeMember("isPX41_2", flag(identity.isPX41_2(0)));
    writer.writeMember("isPX42", flag(identity.isPX42()));
    writer.writeMember("isW333", flag(identity.isW333()));
    writer.writeMember("usesFastMem4", flag(identity.usesFastMem4(0)));
    writer.writeMember("isPnDevice", flag(identity.isPnDevice()));
    writer.writeMember("adoClassNum", writer.formatUShort(static_cast<uint16_t>(identity.getAdoClassNum(0))));
    writer.closeLevel();
    return DrvApp_Send(a_pECB, writer.text(), "application/json");
}

HRESULT32 SendInitialSetup(ECB* a_pECB)
{
    HRLN_USER_HANDLE hSystem = 0;
    HRESULT32 result = g_status.pAuth->GetSystemUserHandle(&hSystem);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Error while getting system user handle\n");
        return DrvApp_Fail(a_pECB, HRLN_RETAG(result, MODULE_DRIVE));
    }
    // The answer is turned round: the database tells whether the setup is done, the page asks
    // whether it is still to be done. The inner quotes belong to the answer, which makes it a
    // valid JSON string.
    return DrvApp_Send(a_pECB, HRLN_XUDB_FirstSetupDone(*g_pUserDb, hSystem) ? "\"NO\"" : "\"YES\"", "application/json");
}

// Types are compared exactly, including case, so "motorstate" does not find MOTORSTATE and ends as
// a malformed request.
HRESULT32 HandleType(ECB* a_pECB, std::string_view a_type)
{
    const webstl::string token = DrvApp_Token(g_status, a_pECB);
    if (a_type == "navigate") {
        return SendNavigation(a_pECB, token);
    }
    if (a_type == "MOTORSTATE") {
        ContentJsonWriter writer(40);
        writer.openLevel('{', "");
        writer.writeNumberMember("motor_state", writer.formatUShort(MotorState()));
        writer.closeLevel();
        return DrvApp_Send(a_pECB, writer.text(), "application/json");
    }
    if (a_type == "PRODUCTINFO") {
        return SendProductInfo(a_pECB);
    }
    if (a_type == "LOGGEDINUSER" || a_type == "USERREALMS") {
        const HRESULT32 result = a_type == "LOGGEDINUSER" ? g_status.pRest->SendLoggedinUser(a_pECB)
                                                         : g_status.pRest->SendLoggedinUserRealms(a_pECB);
        // On success the service has sent the answer itself; only an error still needs one from
        // here.
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Error while sending loggedinuser\n");
            return DrvApp_Fail(a_pECB, result);
        }
        return result;
    }
    if (a_type == "ISINITIALSETUP") {
        return SendInitialSetup(a_pECB);
    }
    // The dividing line of this function: a type placed above it is served without the privilege,
    // one below only with it. Unknown types pass here too, so a caller without the privilege is
    // refused before learning that the type does not exist.
    if (!DrvApp_Authorized(g_status, a_pECB, PRIVILEGE_STATUS)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_FORBIDDEN, MODULE_DRIVE), " Failed: Not authorized\n");
        return HRLN_RESULT(ST_FORBIDDEN, MODULE_DRIVE);
    }
    if (a_type == "GENERAL_SYSINFO_SSE") {
        // A stream refused is answered already.
        const HRESULT32 result = g_pConnections->SendGeneralSysInfoSse(a_pECB, token);
        // ST_LATER marks a stream that goes on after this call. It has to reach the caller of
        // STATUSAPP_OnNewRequest unchanged, and that function lets it through.
        return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_DRIVE) : HRLN_RESULT(ST_LATER, MODULE_DRIVE);
    }
    if (a_type == "GENERAL_SYSINFO") {
        ContentBase base;
        return SendContent(a_pECB, createGeneralSysInfoJson(base, MotorState(), token));
    }
    // Every request gets an answer, also one with a type nobody knows.
    return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE));
}

HRESULT32 STATUSAPP_OnNewRequest(ECB* a_pECB)
{
    HRESULT32 result = 0;
    if (!DrvApp_Admit(g_status, a_pECB, &result)) {
        return result;
    }
    if (!DrvApp_GetOnly(a_pECB, MODULE_DRIVE, &result)) {
        return HRLN_RESULT(ST_OK, MODULE_DRIVE);
    }
    MSTR mstrType = MSTR_EMPTY_VIEW();
    result = g_status.pHttp->GetURLParam(a_pECB->strQueryString, "type", &mstrType);
    if (HRLN_IS_ERROR(result) || mstrType.strContent == nullptr) {
        // An error of the lookup keeps its own status; a type without content has none and becomes
        // a malformed request.
        result = HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_DRIVE) : HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE);
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Could not get REQUESTKEY_TYPE from URL\n");
        DrvApp_Fail(a_pECB, result);
        return HRLN_RESULT(ST_OK, MODULE_DRIVE);
    }
    // A view into the request's own text without a copy, so it may be used only while the request
    // is being handled.
    const std::string_view type(mstrType.strContent, mstrType.unLength);
    result = DrvApp_Guarded(a_pECB, [&] { return HandleType(a_pECB, type); });
    // Errors have been answered by now and are reported as OK; ST_LATER alone is passed on,
    // because that answer is not finished.
    return HRLN_HAS_STATUS(result, ST_LATER) ? result : HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

}  // namespace

HRESULT32 HRLN_StatusApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_status, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, STATUSAPP_OnNewRequest, cleanUpStatusApp);
}
