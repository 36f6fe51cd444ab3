/*
 * Routes requests through kEndpoints to handlers that report the interface state and the NTP read
 * result, change the NTP and web server settings from XML bodies, and create the first
 * administrator from a JSON body. SETUPAPP_OnNewRequest admits a request, applies the checks that
 * depend on its method and then hands it to CallEndpoint. The POST handlers run as body callbacks;
 * they own the parsed body and release it on every return. All handlers share the service pointers
 * listed in g_aServices, so the start function must have run before a request arrives.
 */
#include "backend/Drv/Apps/SetupApp/SetupApp.h"

#include <cstring>

#include "app/websrv2/src/DriveSideIf.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/modules/src/RestRouteGuard.h"
#include "backend/utils/src/contents/ContentFactory.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HTTPService/RestProblem.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/JSON/Service/Json.h"

namespace {

constexpr uint16_t PARAM_NTP = 3103;
constexpr uint16_t PARAM_SERVER = 8986;
// A mask for one bit of p8986: RequestReadCBSetNetwork sets or clears it and keeps the other bits
// as they were read.
constexpr uint16_t HTTPS_ONLY = 0x0002;
constexpr uint32_t CCI_STARTED = 3;
constexpr const char* kNotExecuted = "The requested operation cannot be executed!";
constexpr const char* kNoRights = "The requested operation cannot be executed due to insufficient access rights!";

HRESULT32 GetIPConnections(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 GetNTP(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 RequestReadCBSetNetwork(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unRead, uint32_t a_unType, void* a_pvBody);
HRESULT32 RequestReadCBSetNTP(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unRead, uint32_t a_unType, void* a_pvBody);
HRESULT32 RequestReadCBISetup(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unRead, uint32_t a_unType, void* a_pvBody);

// The request type decides what a_pvBody is in the callback: the two XML callbacks cast it to a
// sheet, the JSON one to a parameter tree. Change type and cast together, or the callback works on
// the wrong kind of object.
const REST_POST_CONFIG kSetNetwork = {RequestReadCBSetNetwork, HRLN_HTSRV_E_RequestType_XML, {0, "", nullptr, 0, nullptr}};
const REST_POST_CONFIG kSetNTP = {RequestReadCBSetNTP, HRLN_HTSRV_E_RequestType_XML, {0, "", nullptr, 0, nullptr}};
const REST_POST_CONFIG kISetup = {RequestReadCBISetup, HRLN_HTSRV_E_RequestType_JSON, {0, "", nullptr, 0, nullptr}};
// A GET entry names its handler directly; a POST entry points to a configuration whose callback
// gets the body. ISETUP_RECORD refers to an entry by position, so inserting or moving a line here
// means adjusting it.
const REST_ENDPOINT kEndpoints[] = {
    {"/SETUPAPP/IPCONNECTIONS", 0, HRLN_HTTP_METHOD_GET, GetIPConnections, nullptr},
    {"/SETUPAPP/getNTP", 0, HRLN_HTTP_METHOD_GET, GetNTP, nullptr},
    {"/SETUPAPP/setNetwork", 0, HRLN_HTTP_METHOD_POST, nullptr, &kSetNetwork},
    {"/SETUPAPP/setNTP", 0, HRLN_HTTP_METHOD_POST, nullptr, &kSetNTP},
    {"/SETUPAPP/ISETUP", 0, HRLN_HTTP_METHOD_POST, nullptr, &kISetup},
};
// Index of the ISETUP entry in kEndpoints, counted from 0: the two GET entries are 0 and 1,
// setNetwork is 2 and setNTP is 3. With a stale index the lock after the first setup would fall on
// another endpoint.
constexpr size_t ISETUP_RECORD = 4;
// One slot for each entry of kEndpoints, all null at first. Both arrays are passed on with a
// single count, so their sizes must stay equal.
REST_ENDPOINT_CONFIG* g_apConfigs[std::size(kEndpoints)] = {};

// No login is asked for at this level because ISETUP must be reachable before the first
// administrator exists. The other handlers therefore check the user themselves through
// UserChecked, and a new handler has to do the same.
DrvApp g_setup{"HRLN_SetupApp_Initialize", DRV_LOGIN_NONE, kEndpoints, g_apConfigs};
const HRLN_JSON_IF* g_pJson = nullptr;
const HRLN_XML_IF* g_pXml = nullptr;
const HRLN_USERDATABASE_IF* g_pUdb = nullptr;
// Pairs each service name with the address of the pointer that the handlers use. A handler that
// needs a further service needs an entry here, and start and stop must get the same table.
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_setup.pMem),
    HRLN_Dep("HTTPService", &g_setup.pHttp),
    HRLN_Dep("Authentication", &g_setup.pAuth),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("XML", &g_pXml),
    HRLN_Dep("QuorvantHTTPSrv", &g_setup.pRest),
    HRLN_Dep("UserDataBase", &g_pUdb),
};

// The login check of the handlers: 0xD3F20115 without a logged-in user; with
// a_bAdmin, 0xD4510115 for a user who is no drive administrator.
bool UserChecked(ECB* a_pECB, bool a_bAdmin)
{
    if (!DrvApp_LoggedIn(g_setup, a_pECB)) {
        return false;
    }
    // This name must match the realm that RequestReadCBISetup adds, or the first administrator
    // would be refused here.
    if (a_bAdmin && HRLN_HAS_STATUS(g_setup.pAuth->CheckUser(a_pECB->hUser, "Drive Administrator"), ST_FORBIDDEN)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, "Authentication failed in OnNewRequest - Only Drive Administrators are allowed!\n");
        DrvApp_Fail(a_pECB, HRLN_RESULT(ST_FORBIDDEN, MODULE_DRIVE));
        return false;
    }
    return true;
}

// Null when there is no facade. The callers then take 0 as their result, which follows the same
// path as a failed access, since only 255 counts as success.
DrivePackageIf* Package()
{
    DriveFacadeIf* pFacade = DrvApp_Facade();
    return pFacade != nullptr ? pFacade->package() : nullptr;
}

HRESULT32 GetIPConnections(ECB* a_pECB, REST_URL_PARAMS*)
{
    // A refused user has been answered by UserChecked, so the handler returns OK and sends nothing
    // more.
    if (!UserChecked(a_pECB, false)) {
        return HRLN_RESULT(ST_OK, MODULE_DRIVE);
    }
    const webstl::string token = DrvApp_Token(g_setup, a_pECB);
    ContentHolder content;
    // An empty holder is reported as lack of memory, while a null text further down means that the
    // content could not be produced; the two get different status codes.
    createContent(CONTENT_X150_STATUS, content);
    if (!content) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE), " Memory Error:pCs\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE));
    }
    const ContentText text(content->createContent(token));
    if (text == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_MISSING, MODULE_DRIVE),
                     "strReturnedPage was HRLN_NULL Content creation failed (possibly parameter is not available)\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_MISSING, MODULE_DRIVE));
    }
    return DrvApp_Send(a_pECB, text.get(), "application/json");
}

HRESULT32 GetNTP(ECB* a_pECB, REST_URL_PARAMS*)
{
    if (!UserChecked(a_pECB, false)) {
        return HRLN_RESULT(ST_OK, MODULE_DRIVE);
    }
    const webstl::string token = DrvApp_Token(g_setup, a_pECB);
    DrivePackageIf* pPackage = Package();
    uint16_t unDisplayType = 0;
    webstl::string value;
    // The access word comes from the caller's token, so the read is made on the caller's behalf
    // and not with rights of the application.
    const uint32_t unResult = pPackage != nullptr ? pPackage->getParamValue(PARAM_NTP, "0", 1, unDisplayType, value,
                                                                            DriveParamsIf::accessWord(token), false)
                                                  : 0;
    if (unResult != 255) {
        hostTrace(0x100000, 2, "error: SetupApp GetNTP - result of getParamValue: %d", static_cast<int>(unResult));
    }
    // The cast to 16 bits bounds the text: the longest answer, {"state":65535}, has 15 characters
    // and a closing zero, which fits into 32.
    char strAnswer[32];
    std::snprintf(strAnswer, sizeof(strAnswer), "{\"state\":%u}", static_cast<unsigned>(static_cast<uint16_t>(unResult)));
    return DrvApp_Send(a_pECB, strAnswer, "application/json");
}

// The root element of an XML body and one of its attributes.
bool Attribute(HRLN_XML_SHEET a_sheet, const char* a_strName, webstl::string* a_pValue)
{
    // A null sheet gives a null root, so one test covers a missing body, a body without a root and
    // a missing attribute. In these cases a_pValue stays untouched.
    HRLN_XML_NODE root = a_sheet != nullptr ? g_pXml->GetRootNode(a_sheet) : nullptr;
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    if (root == nullptr || HRLN_IS_ERROR(g_pXml->QueryAttributeByName(root, a_strName, 1, &mstrValue))) {
        return false;
    }
    // Copied by length into a string of its own, so the value no longer depends on the sheet. An
    // attribute that is present but empty gives an empty string and true.
    a_pValue->assign(mstrValue.strContent != nullptr ? mstrValue.strContent : "", mstrValue.unLength);
    return true;
}

// Deletes the sheet when the callback returns. Pass it by reference only: a copy would delete the
// same sheet a second time.
struct XmlBody {
    HRLN_XML_SHEET sheet;
    ~XmlBody()
    {
        if (sheet != nullptr) {
            g_pXml->DeleteSheet(sheet);
        }
    }
};

// The opening of both XML bodies: the body arrived whole and the caller is a
// drive administrator; false when the request was answered (or was none).
bool AdminBody(ECB* a_pECB, HRESULT32 a_unRead, const XmlBody& a_body, const char* a_strCaller, HRESULT32* a_pResult)
{
    // Without a request there is nobody to answer, so only the result tells of the error. The
    // caller's XmlBody still releases the sheet.
    if (a_pECB == nullptr) {
        *a_pResult = HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE);
        return false;
    }
    if (HRLN_IS_ERROR(a_unRead) || a_body.sheet == nullptr) {
        *a_pResult = DrvApp_FailBody(a_pECB, a_unRead, a_strCaller);
        return false;
    }
    // Leaves a_pResult alone when the user is refused. Callers must therefore set it to OK
    // beforehand, which is what they return once the refusal has been sent.
    return UserChecked(a_pECB, true);
}

HRESULT32 RequestReadCBSetNTP(void*, ECB* a_pECB, HRESULT32 a_unRead, uint32_t, void* a_pvBody)
{
    // Takes the sheet before the first check, so that each early return below releases it too.
    const XmlBody body{static_cast<HRLN_XML_SHEET>(a_pvBody)};
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_DRIVE);
    if (!AdminBody(a_pECB, a_unRead, body, __func__, &result)) {
        return result;
    }
    const webstl::string token = DrvApp_Token(g_setup, a_pECB);
    webstl::string ntp;
    if (!Attribute(body.sheet, "ntp", &ntp)) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, HRLN_RESULT(ST_MALFORMED, MODULE_DRIVE), " Failed: Missing XML attribute XMLKEY_NTP\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_MALFORMED, MODULE_DRIVE));
    }
    DrivePackageIf* pPackage = Package();
    webstl::string output;
    const uint32_t unResult = pPackage != nullptr ? pPackage->setParamValue(PARAM_NTP, "0", nullptr, 1, ntp.c_str(), output,
                                                                            DriveParamsIf::accessWord(token))
                                                  : 0;
    // A failed write is answered with a plain sentence through DrvApp_Send, not with an error
    // status; the page has to look at the text. A missing package ends here as well, because its
    // result is 0.
    return DrvApp_Send(a_pECB, unResult == 255 ? HRLN_STRARG(output.c_str()) : HRLN_STRARG(kNoRights), "text/plain");
}

HRESULT32 RequestReadCBSetNetwork(void*, ECB* a_pECB, HRESULT32 a_unRead, uint32_t, void* a_pvBody)
{
    const XmlBody body{static_cast<HRLN_XML_SHEET>(a_pvBody)};
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_DRIVE);
    if (!AdminBody(a_pECB, a_unRead, body, __func__, &result)) {
        return result;
    }
    const webstl::string token = DrvApp_Token(g_setup, a_pECB);
    webstl::string https;
    webstl::string x150;
    // Both attributes are read before anything is written, so an incomplete body changes no
    // setting.
    if (!Attribute(body.sheet, "https", &https) || !Attribute(body.sheet, "x150", &x150)) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, HRLN_RESULT(ST_MALFORMED, MODULE_DRIVE), " Failed: Missing XML attribute XMLKEY_HTTPS\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_MALFORMED, MODULE_DRIVE));
    }
    // Only the exact text "0" switches off; "1" and every other text switch on.
    const bool bHttps = https != "0";
    const bool bX150 = x150 != "0";
    DriveParamsIf& params = driveSide()->params();
    uint16_t unServer = 0;
    // The parameter holds more than the one bit, so its present value is needed first. Without it
    // the write below would overwrite the other bits, hence the stop when the read fails.
    if (params.getValue(1, PARAM_SERVER, 0, unServer, DriveParamsIf::accessWord(token)) != 255) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE), "Could not read p8986");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE));
    }
    // With HTTPS_ONLY as 0x0002, a value of 0x0005 becomes 0x0007 when https is on, and 0x0007
    // becomes 0x0005 when it is off. The cast is needed because the bit operations yield an int.
    unServer = static_cast<uint16_t>(bHttps ? (unServer | HTTPS_ONLY) : (unServer & ~HTTPS_ONLY));
    if (params.writeValue(1, PARAM_SERVER, 0, unServer) != 255) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE), "Could not write p8986");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE));
    }
    CciInterpreter* pCci = getCciInterpreter();
    // The arguments go by position: first the name with its length 4, then the digit with its
    // length 1; the remaining entries stay empty.
    const CciArgText texts[CCI_TEXT_COUNT] = {{"x150", 4}, {bX150 ? "1" : "0", 1}, {}};
    CciCommand command;
    command.unOpcode = CCI_OP_SET_BICO;
    command.pTexts = texts;
    command.unUserIdent = a_pECB->hUser;
    command.uid = token;
    // A missing interpreter gives 0, which differs from CCI_STARTED and so is reported like a
    // command that did not start.
    const uint32_t unResult = pCci != nullptr ? pCci->runCommand(command, nullptr, true) : 0;
    if (unResult != CCI_STARTED) {
        hostTrace(0x100000, 2, "could not start setbico, result = %d", static_cast<int>(unResult));
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE), "Could not start SetBico");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE));
    }
    return DrvApp_Send(a_pECB, "OK", "text/html");
}

// The first administrator. Only a new name is taken: while the first setup is
// open anyone may call this, so an existing account is never raised to an
// administrator here, and a refused user leaves the setup open.
HRESULT32 RequestReadCBISetup(void*, ECB* a_pECB, HRESULT32 a_unRead, uint32_t, void* a_pvBody)
{
    auto* pBody = static_cast<HRLN_JSON_PARAM*>(a_pvBody);
    // Releases the JSON body on every return. It is set up before the test for a null request, so
    // that the body is freed in that case too.
    struct Owner {
        HRLN_JSON_PARAM** pp;
        ~Owner()
        {
            if (*pp != nullptr) {
                g_pJson->DeleteParam(pp);
            }
        }
    } owner{&pBody};
    if (a_pECB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE);
    }
    if (HRLN_IS_ERROR(a_unRead) || pBody == nullptr) {
        return DrvApp_FailBody(a_pECB, a_unRead, __func__);
    }
    const MSTR* pmstrUser = HRLN_REST_Member(*g_pJson, pBody, "user");
    const MSTR* pmstrPassword = HRLN_REST_Member(*g_pJson, pBody, "pw");
    // The null tests stand first because unLength is read through the pointer. An empty user name
    // is refused like a missing one.
    if (pmstrUser == nullptr || pmstrPassword == nullptr || pmstrUser->unLength == 0) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, HRLN_RESULT(ST_MALFORMED, MODULE_DRIVE), "%s",
                        pmstrUser == nullptr ? " Failed: Missing JSON key JSONKEY_USER" : " Failed: Missing JSON key JSONKEY_PW");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_MALFORMED, MODULE_DRIVE));
    }
    HRLN_USER_HANDLE hSystem = 0;
    g_pUdb->GetSystemUserHandle(&hSystem);
    // "Anonymous" is in every database, though the database does not list it.
    if (g_pUdb->ExistUser(hSystem, pmstrUser) != 0 || (pmstrUser->unLength == 9 && std::memcmp(pmstrUser->strContent, "Anonymous", 9) == 0)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_DRIVE, "The user is already in the database!\n");
        // The password is wiped on this path too, before the body that holds it is released.
        g_setup.pMem->SecureMemset(pmstrPassword->strContent, 0, pmstrPassword->unLength);
        return DrvApp_Fail(a_pECB, HRLN_RESULT(0xD571, MODULE_DRIVE));
    }
    // Opened only after the name has been accepted and before the first change, so that Undo can
    // take back the user together with its realms and attributes.
    HRLN_XUDB_Transaction transaction(*g_pUdb);
    HRESULT32 result = g_pUdb->AddUser(hSystem, pmstrUser, pmstrPassword, 0);
    // Wiped right after its last use and before the result is looked at, so that success and
    // failure both pass through here.
    g_setup.pMem->SecureMemset(pmstrPassword->strContent, 0, pmstrPassword->unLength);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Adding administrator failed\n");
        // The rule a person must meet, where the refusal is the password's.
        return DrvApp_Problem(a_pECB, HRLN_RETAG(result, MODULE_DRIVE),
                              HRLN_HAS_STATUS(result, ST_POLICY)
                                  ? "The password breaks the drive's password policy: it needs at least the length and the kinds "
                                    "of characters the policy asks (factory: 8 characters; UserDataBase PW_MIN_LEN and "
                                    "PW_CHAR_CLASSES in WebCfg.xml), and no control character"
                                  : nullptr);
    }
    // Each further step runs only if the one before succeeded, so result keeps the first error and
    // a single block below handles all three steps.
    result = g_pUdb->AddRealm(hSystem, pmstrUser, "harlune", nullptr, 8);
    if (!HRLN_IS_ERROR(result)) {
        result = g_pUdb->AddRealm(hSystem, pmstrUser, "Drive Administrator", nullptr, 8);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = g_pUdb->SetUserAttribute(hSystem, pmstrUser, "inactivity", "30");
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, HRLN_RETAG(result, MODULE_DRIVE),
                        " Failed: Setting default inactivity for Administrator failed\n");
        // Takes the new user back; otherwise the account would remain half set up, and a second
        // try with the same name would be refused as already existing.
        transaction.Undo();
        return DrvApp_Fail(a_pECB, HRLN_RETAG(result, MODULE_DRIVE));
    }
    const HRLN_USERDATABASE_IF& udb = *g_pUdb;
    // Marked as done last, when the account is complete. Set any earlier, a failing step could
    // close the setup without a usable administrator.
    result = udb.SetGlobalAttribute(hSystem, "RUVO_FIRST_SETUP_DONE", "TRUE");
    if (HRLN_IS_ERROR(result)) {
        transaction.Undo();
        return DrvApp_Send(a_pECB, kNotExecuted, "text/plain");
    }
    return DrvApp_Send(a_pECB, "OK", "text/plain");
}

HRESULT32 SETUPAPP_OnNewRequest(ECB* a_pECB)
{
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_DRIVE);
    if (!DrvApp_Admit(g_setup, a_pECB, &result)) {
        return result;
    }
    const uint32_t unMethod = HRLN_ECB_Method(a_pECB);
    if (unMethod == HRLN_HTTP_METHOD_GET) {
        // Only a GET is checked for the realm here; a POST is left to its callback, since ISETUP
        // has to work without a user.
        if (HRLN_HAS_STATUS(g_setup.pAuth->CheckUser(a_pECB->hUser, "harlune"), ST_NOT_AUTHENTICATED)) {
            HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, "Authentication failed in OnNewRequest!\n");
            return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NOT_AUTHENTICATED, MODULE_DRIVE));
        }
    } else if (unMethod != HRLN_HTTP_METHOD_POST) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_DRIVE, "Only GET and POST allowed!");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_DRIVE));
    } else {
        // The endpoint is looked up only to recognise ISETUP, by comparing the address of the
        // record found with that of the table entry. A failed lookup is not answered here:
        // CallEndpoint gets the same request below, and its error is answered there.
        const REST_ENDPOINT* pRecord = nullptr;
        MSTR amstrValues[REST_MAX_URL_PARAMS] = {};
        uint32_t unCount = REST_MAX_URL_PARAMS;
        if (!HRLN_IS_ERROR(g_setup.pRest->GetEndpoint(a_pECB, g_apConfigs, kEndpoints, static_cast<uint32_t>(std::size(kEndpoints)), &pRecord,
                                                       &unCount, amstrValues)) &&
            pRecord == &kEndpoints[ISETUP_RECORD] && IsFirstSetupDone()) {
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_DRIVE, "ISETUP is not allowed!");
            return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_DRIVE));
        }
    }
    result = g_setup.pRest->CallEndpoint(a_pECB, g_apConfigs, kEndpoints, static_cast<uint32_t>(std::size(kEndpoints)));
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, result, " Failed: Unknown endpoint\n");
        return DrvApp_Fail(a_pECB, result);
    }
    return result;
}

HRESULT32 cleanUpSetupApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_setup, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 HRLN_SetupApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_setup, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, SETUPAPP_OnNewRequest, cleanUpSetupApp);
}
