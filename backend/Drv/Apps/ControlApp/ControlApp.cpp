/*
 * Serves the control panel: a POST carries one command and a GET reports the tuning settings of
 * the drive. The POST body goes through ControlApp_UploadCompletedCB to ControlAnswer, which
 * checks the members the command needs and has ContentControl create the JSON text of the answer.
 * Each request makes its own ContentControl and is answered without being parked, so the shared
 * state is just the bound services. The logout callback, registered at start, passes the end of a
 * session on to ContentControl.
 */
#include "backend/Drv/Apps/ControlApp/ControlApp.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/utils/src/contents/ContentControl.h"
#include "backend/utils/src/contents/ContentIf.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

constexpr HRESULT32 CONTROL_OK = HRLN_RESULT(ST_OK, MODULE_DRIVE);
// Used for a command or setting whose name is not in the lists and for a drive of neither
// supported kind.
constexpr HRESULT32 UNKNOWN = HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE);
// The panel's privileges: reading its settings, driving the motor.
constexpr uint32_t PRIVILEGE_READ = 1;
constexpr uint32_t PRIVILEGE_CONTROL = 2;

DrvApp g_control{"HRLN_ControlApp_Initialize", DRV_LOGIN_USER, {}, {}};
const HRLN_JSON_IF* g_pJson = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_control.pMem),
    HRLN_Dep("HTTPService", &g_control.pHttp),
    HRLN_Dep("Authentication", &g_control.pAuth),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("QuorvantHTTPSrv", &g_control.pRest),
};

// Names matched whole and case-sensitive; their number is the position plus one.
constexpr std::string_view kCommands[] = {"Stand", "GetPriority", "Rotate", "Release", "Start", "Stop"};
// Used in both directions: a POST turns the name into its number, a GET turns the number back into
// the name. Changing the order changes both.
constexpr std::string_view kDynamicSettings[] = {"Conservative", "Standard", "Dynamic"};

// Returns 0 for no match, which is why numbers start at one: "Rotate" gives 3, "rotate" gives 0.
// The command numbers are compared with ContentControl::ROTATE and START and handed to
// createContent, so the order of kCommands must agree with them.
template <size_t N>
uint32_t NumberOf(const std::string_view (&a_names)[N], std::string_view a_text)
{
    const auto* it = std::find(std::begin(a_names), std::end(a_names), a_text);
    return it == std::end(a_names) ? 0 : static_cast<uint32_t>(it - std::begin(a_names)) + 1;
}

// Gives a view, not a copy. The upload callback deletes the document only after ControlAnswer has
// returned, so the views are not used beyond it. On failure a_pValue is left unchanged.
bool TextMember(HRLN_JSON_PARAM* a_pRoot, const char* a_strKey, std::string_view* a_pValue)
{
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(g_pJson->GetParamAs(a_pRoot, a_strKey, HRLN_VT_BYTESTRING, &mstrValue))) {
        return false;
    }
    *a_pValue = std::string_view(mstrValue.strContent != nullptr ? mstrValue.strContent : "", mstrValue.unLength);
    return true;
}

// Comes from the command interpreter and not from a request, so it makes a ContentControl of its
// own.
void ControlApp_LogoutCallback(uint32_t a_unUserKey, std::string_view a_secId)
{
    ContentControl control;
    control.logoutEvent(a_unUserKey, a_secId);
}

// The panel answer of one command from the parsed body.
HRESULT32 ControlAnswer(ECB* a_pECB, HRLN_JSON_PARAM* a_pRoot, const webstl::string& a_token)
{
    uint16_t unFeatures = 0;
    std::string_view uid;
    std::string_view name;
    // "Features", "Uid" and "Command" are required for every command, whatever the drive; the
    // members after them depend on the command.
    if (HRLN_IS_ERROR(g_pJson->GetParamAs(a_pRoot, "Features", HRLN_VT_UI2, &unFeatures))) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UploadCompletedCB", HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                     " Failed: GetParamAs JSONKEY_FEATURES FAILED!!!");
    }
    if (!TextMember(a_pRoot, "Uid", &uid)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UploadCompletedCB", HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                     " Failed: GetParamAs JSONKEY_UID FAILED!!!");
    }
    if (!TextMember(a_pRoot, "Command", &name)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UploadCompletedCB", HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                     " Failed: GetParamAs JSONKEY_COMMAND FAILED!!!");
    }
    const uint32_t unCommand = NumberOf(kCommands, name);
    if (unCommand == 0) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UploadCompletedCB", UNKNOWN, "Implementation is missing.\n");
    }
    HostDeviceIdentityIf identity;
    // Both stay false when the identity is not available, and the request is then refused further
    // down.
    const bool bV515 = identity.isAvailable() && identity.isV515_3() != 0;
    const bool bW333 = identity.isAvailable() && identity.isW333() != 0;
    // Carries the speed for "Rotate" and the "OBTLimit" for "Start" on a V515_3 drive; for other
    // commands it goes on as 0.
    int32_t nValue = 0;
    uint32_t unDynamic = 0;
    if (unCommand == ContentControl::ROTATE && HRLN_IS_ERROR(g_pJson->GetParamAs(a_pRoot, "Speed", HRLN_VT_I4, &nValue))) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UploadCompletedCB", HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                     " Failed: Can't read JSONKEY_SPEED.\n");
    }
    // Only a V515_3 drive needs the three tuning members. On a W333 drive "Start" passes without
    // them, with value and setting 0.
    if (unCommand == ContentControl::START && bV515) {
        std::string_view dynamic;
        int32_t nMechanical = 0;
        if (HRLN_IS_ERROR(g_pJson->GetParamAs(a_pRoot, "OBTLimit", HRLN_VT_I4, &nValue)) ||
            !TextMember(a_pRoot, "DynamicSetting", &dynamic) ||
            HRLN_IS_ERROR(g_pJson->GetParamAs(a_pRoot, "Mechanical", HRLN_VT_I4, &nMechanical))) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "UploadCompletedCB", HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                         " Failed: Can't read the tuning settings.\n");
        }
        unDynamic = NumberOf(kDynamicSettings, dynamic);
        if (unDynamic == 0) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "UploadCompletedCB", UNKNOWN, "Implementation is missing.\n");
        }
        // Adds the mechanical flag to the number of the setting: "Dynamic" with "Mechanical" 1
        // gives 3 plus DYNAMIC_MECHANICAL, with 0 or a negative value plain 3.
        unDynamic += nMechanical >= 1 ? ContentControl::DYNAMIC_MECHANICAL : 0;
    }
    // Asked after the members, so an incomplete body is reported as malformed even on a drive that
    // supports no command.
    if (!bV515 && !bW333) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UploadCompletedCB", UNKNOWN, "Implementation is missing.\n");
    }
    ContentControl control;
    // The length goes along with uid.data() because a view need not end in a terminator. The
    // setting is dropped whenever the drive reports itself as W333, even if it also passed as
    // V515_3.
    const ContentText text(control.createContent(unCommand, nValue, static_cast<uint32_t>(a_pECB->hUser), uid.data(),
                                                 static_cast<uint32_t>(uid.size()), unFeatures, a_token,
                                                 bW333 ? 0 : unDynamic));
    if (text == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UploadCompletedCB", HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE),
                     " Failed: Content creation failed.\n");
    }
    return DrvApp_Send(a_pECB, text.get(), "application/json");
}

// A body that failed to arrive is answered before any parsing. Parsing and the command run inside
// DrvApp_Guarded, as both can allocate memory.
HRESULT32 ControlApp_UploadCompletedCB(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    const DrvAppBody body = DrvApp_TakeBody(g_control, a_pvBody);
    if (HRLN_IS_ERROR(a_resLastError) || a_pvBody == nullptr) {
        return DrvApp_FailBody(a_pECB, a_resLastError, "UploadCompletedCB");
    }
    return DrvApp_Guarded(a_pECB, [&] {
        const webstl::string token = DrvApp_Token(g_control, a_pECB);
        HRLN_JSON_PARAM* pRoot = nullptr;
        if (HRESULT32 answer = 0; !DrvApp_ParseJson(g_pJson, a_pECB, body.get(), &pRoot, &answer)) {
            return answer;
        }
        HRLN_LOG(HRLN_LVL_INFO, MODULE_DRIVE, "\n\rrequest:%s", body.get());
        // ControlAnswer sends the answer itself when it succeeds and only returns a code when a
        // check fails, so that code is turned into an answer here, after the document is deleted.
        const HRESULT32 result = ControlAnswer(a_pECB, pRoot, token);
        g_pJson->DeleteParam(&pRoot);
        return HRLN_IS_ERROR(result) ? DrvApp_Fail(a_pECB, result) : result;
    });
}

// {"dynSetting": name, "Mechanical": 0 or 1} of a V515_3 drive.
HRESULT32 DoGetRequest(ECB* a_pECB)
{
    HostDeviceIdentityIf identity;
    // Other drives have no such settings to report, so for them GET is refused as a method that is
    // not allowed.
    if (!identity.isAvailable() || identity.isV515_3() == 0) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_DRIVE, "Only POST is allowed!");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_DRIVE));
    }
    const webstl::string token = DrvApp_Token(g_control, a_pECB);
    ContentControl control;
    const uint32_t unIndex = control.getDynamicSettingIndex(token);
    ContentJsonWriter writer(100);
    writer.openLevel('{', "");
    // Index 1 is "Conservative" and 3 is "Dynamic"; 0 has no name and is sent as "Invalid". The
    // index must not exceed 3, as it selects from the list directly. data() serves as a C string
    // because the names are literals.
    writer.writeStringMember("dynSetting", unIndex == 0 ? "Invalid" : kDynamicSettings[unIndex - 1].data());
    writer.writeNumberMember("Mechanical", writer.formatUShort(control.isP5291Bit14Set(token) ? 1 : 0));
    writer.closeLevel();
    return DrvApp_Send(a_pECB, writer.str().c_str(), "application/json");
}

// Once admitted, a request gives CONTROL_OK whatever becomes of it; failures reach the client
// through the answer, not through this result.
HRESULT32 CONTROLAPP_OnNewRequest(ECB* a_pECB)
{
    HRESULT32 result = 0;
    if (!DrvApp_Admit(g_control, a_pECB, &result)) {
        return result;
    }
    // Every path of the application asks the privilege itself: the route guard knows only the bare prefix.
    switch (HRLN_ECB_Method(a_pECB)) {
    case HRLN_HTTP_METHOD_POST: {
        // Control is asked for every POST, "GetPriority" included, because the command is known
        // only after the body has been read.
        if (!DrvApp_Authorized(g_control, a_pECB, PRIVILEGE_CONTROL)) {
            break;
        }
        DrvApp_ReadRawBody(g_control, a_pECB, ControlApp_UploadCompletedCB);
        break;
    }
    case HRLN_HTTP_METHOD_GET:
        if (DrvApp_Authorized(g_control, a_pECB, PRIVILEGE_READ)) {
            DrvApp_Guarded(a_pECB, [&] { return DoGetRequest(a_pECB); });
        }
        break;
    default:
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_DRIVE, "Only GET and POST allowed!");
        DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_DRIVE));
        break;
    }
    return CONTROL_OK;
}

// Nothing else to release: no request or document outlives its callback here.
HRESULT32 cleanUpControlApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_control, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 HRLN_ControlApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    const HRESULT32 result = DrvApp_Start(g_control, g_aServices, a_strApplicationPath, a_pMCB, a_unParam,
                                          CONTROLAPP_OnNewRequest, cleanUpControlApp);
    // Registered only once the application runs. Without an interpreter the start still counts as
    // a success, but no logout is passed on.
    if (!HRLN_IS_ERROR(result)) {
        if (CciInterpreter* pCci = getCciInterpreter()) {
            pCci->registerLogoutCallbackFunction(ControlApp_LogoutCallback);
        }
    }
    return result;
}
