/*
 * Shows and stores the choice of drive parameters for the status page and the dashboard, and
 * reports the connections. A GET goes through GetParams: ReadFile fills a content object from the
 * cached settings text or from defaults, and its current values are sent. A POST goes through
 * DriveStatusApp_UploadCompletedCB, which checks the body with the same AddParametersToContent,
 * writes the settings file and renews the cache entry that later GETs read. The kind passed along
 * selects file and rules, and a dashboard request may switch kind on the way.
 */
#include "backend/Drv/Apps/DriveStatusApp/DriveStatusApp.h"

#include <cstring>
#include <span>

#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/Drv/Services/ConnectionSrv/ConnectionSrv.h"
#include "backend/utils/src/contents/ContentCommunication.h"
#include "backend/utils/src/contents/ContentDriveStatus.h"
#include "backend/utils/src/contents/ContentIf.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Shares the kind argument of GetParams with the ContentDriveStatus kinds but is caught there
// before any content sees it, so it must stay different from DRIVE_STATUS and DASHBOARD.
constexpr uint32_t KIND_CONNECTIONS = 4;
constexpr uint32_t MINIMUM_NUM_OF_ELEMENTS = 2;

HRESULT32 GetParamsDriveStatus(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 GetParamsDriveStatusModule(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 GetConnections(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 RequestReadCBDriveStatus(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t a_unType, void* a_pvBody);
HRESULT32 RequestReadCBDriveStatusModule(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t a_unType,
                                         void* a_pvBody);

const REST_POST_CONFIG kSaveStatus = {RequestReadCBDriveStatus, HRLN_HTSRV_E_RequestType_Raw, {0, "", nullptr, 0, nullptr}};
const REST_POST_CONFIG kSaveModule = {RequestReadCBDriveStatusModule, HRLN_HTSRV_E_RequestType_Raw, {0, "", nullptr, 0, nullptr}};
// The same two paths appear once for GET and once for POST. A GET row names its handler directly;
// a POST row names a config whose callback runs with the body.
const REST_ENDPOINT kEndpoints[] = {
    {"/DRIVESTATUSAPP/drivestatus", 0, HRLN_HTTP_METHOD_GET, GetParamsDriveStatus, nullptr},
    {"/DRIVESTATUSAPP/drivestatusmodule", 0, HRLN_HTTP_METHOD_GET, GetParamsDriveStatusModule, nullptr},
    {"/DRIVESTATUSAPP/connections", 0, HRLN_HTTP_METHOD_GET, GetConnections, nullptr},
    {"/DRIVESTATUSAPP/drivestatus", 0, HRLN_HTTP_METHOD_POST, nullptr, &kSaveStatus},
    {"/DRIVESTATUSAPP/drivestatusmodule", 0, HRLN_HTTP_METHOD_POST, nullptr, &kSaveModule},
};
REST_ENDPOINT_CONFIG* g_apConfigs[std::size(kEndpoints)] = {};

DrvApp g_status{"HRLN_DriveStatusApp_Initialize", DRV_LOGIN_USER, kEndpoints, g_apConfigs};
const HRLN_JSON_IF* g_pJson = nullptr;
const CONNECTIONSRV_IF* g_pConnections = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_status.pMem),
    HRLN_Dep("HTTPService", &g_status.pHttp),
    HRLN_Dep("Authentication", &g_status.pAuth),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("QuorvantHTTPSrv", &g_status.pRest),
    HRLN_Dep("ConnectionSrv", &g_pConnections),
};

// The selection of the JSON text into the content (emptied first); a
// dashboard text that says "copied" only marks the content so.
HRESULT32 AddParametersToContent(const char* a_strText, uint32_t a_unLength, ContentDriveStatus& a_content, uint32_t a_unKind)
{
    HRLN_JSON_PARAM* pRoot = nullptr;
    const MSTR mstrText = MSTR_View(a_strText, a_unLength);
    HRESULT32 result = g_pJson->Parse(&mstrText, &pRoot);
    if (HRLN_IS_ERROR(result) || pRoot == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_DRIVE) : HRLN_RESULT(ST_MALFORMED, MODULE_DRIVE),
                  " Failed: Parsing Json failed!");
    }
    const DrvAppJson root(g_pJson, pRoot);
    // Comes after the parse, so a text that is no JSON leaves the content as the caller set it up.
    a_content.init(a_unKind);
    if (a_unKind == ContentDriveStatus::DASHBOARD) {
        uint32_t bCopied = 0;
        // A "copied" that cannot be read is only logged and the parameters are still tried. When
        // it is true the method returns before looking for "parameters", so {"copied":true} is a
        // full dashboard text; when it is false the list below is required.
        if (HRLN_IS_ERROR(g_pJson->GetParamAs(pRoot, "copied", HRLN_VT_BOOL, &bCopied))) {
            HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: cannot parse JSONKEY_COPIED");
        } else if (bCopied != 0) {
            a_content.init(ContentDriveStatus::COPIED);
            return HRLN_RESULT(ST_OK, MODULE_DRIVE);
        }
    }
    HRLN_JSON_PARAM* pParameters = nullptr;
    uint32_t unCount = 0;
    if (HRLN_IS_ERROR(g_pJson->GetParam(pRoot, "parameters", &pParameters)) || pParameters == nullptr ||
        HRLN_IS_ERROR(g_pJson->GetArrayLength(pParameters, &unCount))) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE), " Failed: cannot parse JSONKEY_PARAMETERS");
    }
    for (uint32_t i = 0; i < unCount; ++i) {
        HRLN_JSON_PARAM* pKey = nullptr;
        MSTR mstrKey = MSTR_EMPTY_VIEW();
        result = g_pJson->GetArrayElement(pParameters, i, &pKey);
        // Keys must be JSON strings: "20" is taken, the number 20 is refused.
        if (HRLN_IS_SUCCESS(result) && pKey != nullptr && g_pJson->GetType(pKey) == HRLN_JSON_E_Type_String) {
            result = g_pJson->GetRawParam(pKey, HRLN_VT_BYTESTRING, &mstrKey);
        } else {
            result = HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE);
        }
        const webstl::string key(mstrKey.strContent != nullptr ? mstrKey.strContent : "", mstrKey.unLength);
        // addParId gets a C string and would see only the part before a NUL. A key of 4 characters
        // with a NUL as its third has size 4 but strlen 2, so it is refused instead of being taken
        // as its first two characters. A key that addParId answers with 0 fails the whole text as
        // well.
        if (HRLN_IS_ERROR(result) || key.size() != std::strlen(key.c_str()) || a_content.addParId(key.c_str()) == 0) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                      "a_pContent->addParId(MSTR_Raw(&mstrArrayElementValue)) was FALSE:\n    adding parameter failed");
        }
    }
    // An empty array passes the loop without a single check and is caught here with 0 < 2; a list
    // that added one key fails too, with 1 < 2.
    if (a_content.getNumOfElementsAdded() < MINIMUM_NUM_OF_ELEMENTS) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                  "(MINIMUM_NUM_OF_ELEMENTS > a_pContent->getNumOfElementsAdded()) was TRUE:\n    Number of elements is too low");
    }
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

// The content's selection from its settings file (through the facade's cache),
// or the device's defaults when there is none.
void ReadFile(ContentDriveStatus& a_content)
{
    DriveSideIf::JsonFileCache& cache = driveSide()->jsonFileCache();
    const webstl::string path = a_content.filePath();
    auto it = cache.find(path);
    if (it == cache.end()) {
        void* pvText = nullptr;
        uint32_t unLength = 0;
        const HRESULT32 result = HRLNP_LoadFile(path.c_str(), g_status.pMem->New, &pvText, &unLength);
        webstl::string text;
        if (HRLN_IS_SUCCESS(result)) {
            text.assign(static_cast<const char*>(pvText), unLength);
        }
        g_status.pMem->Free(pvText);
        // A file that could not be loaded is cached as an empty text. Later requests then go
        // straight to the defaults without trying the disk again, until an upload replaces the
        // entry.
        it = cache.insert_or_assign(path, std::move(text)).first;
    }
    if (!it->second.empty()) {
        // A file the selection cannot be read from whole shows what could be taken.
        if (HRLN_IS_ERROR(AddParametersToContent(it->second.data(), static_cast<uint32_t>(it->second.size()), a_content,
                                                 a_content.kind()))) {
            HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: Parameters cannot be added.\n");
        } else if (a_content.kind() == ContentDriveStatus::COPIED) {
            a_content.init(ContentDriveStatus::DASHBOARD_FROM_STATUS);
        }
        return;
    }
    // A dashboard without a stored choice gets no defaults of its own at this point; it is
    // switched over like a copied one, and the second call finds either a file or the device
    // defaults.
    if (a_content.kind() == ContentDriveStatus::DASHBOARD) {
        a_content.init(ContentDriveStatus::DASHBOARD_FROM_STATUS);
        return;
    }
    static constexpr const char* kW333[] = {"20", "21", "27", "24", "26", "25", "31", "32"};
    static constexpr const char* kV515_3[] = {"20", "21", "27", "31", "26", "32", "34", "44"};
    HostDeviceIdentityIf identity;
    // Stays empty when the identity is not available or the device is neither of the two types;
    // the loop below then adds nothing and the content keeps no parameters.
    std::span<const char* const> defaults;
    if (identity.isAvailable() && identity.isW333() != 0) {
        defaults = kW333;
    } else if (identity.isAvailable() && identity.isV515_3() != 0) {
        defaults = kV515_3;
    }
    // Keys beyond the kind's maximum are refused: the dashboard takes the first four.
    for (const char* strKey : defaults) {
        a_content.addParId(strKey);
    }
}

// Common path of the three GET handlers. Everything that can fail sits inside the guarded lambda,
// and both branches leave their result in one owned text, so the null check and the send are
// written once.
HRESULT32 GetParams(ECB* a_pECB, uint32_t a_unKind)
{
    return DrvApp_Guarded(a_pECB, [&] {
        const webstl::string token = DrvApp_Token(g_status, a_pECB);
        ContentText text;
        if (a_unKind == KIND_CONNECTIONS) {
            ContentCommunication content(token);
            text.reset(createSseConnectionNumContent(content, a_pECB->strRemoteAddr, a_pECB->hUser,
                                                     g_pConnections->GetCount(1)));
        } else {
            ContentDriveStatus content(token);
            content.init(a_unKind);
            ReadFile(content);
            // At most two reads happen: ReadFile changes the kind only while it is DASHBOARD, and
            // after the change it is not, so the second call ends with a file's keys or the
            // defaults. Without this second call a copied dashboard would be sent without its
            // parameters.
            if (content.kind() == ContentDriveStatus::DASHBOARD_FROM_STATUS) {
                ReadFile(content);
            }
            text.reset(content.createValuesContent());
        }
        if (text == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_DRIVE, "strReturnedPage");
            return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE));
        }
        return DrvApp_Send(a_pECB, text.get(), "application/json");
    });
}

HRESULT32 GetParamsDriveStatus(ECB* a_pECB, REST_URL_PARAMS*)
{
    return GetParams(a_pECB, ContentDriveStatus::DRIVE_STATUS);
}

HRESULT32 GetParamsDriveStatusModule(ECB* a_pECB, REST_URL_PARAMS*)
{
    return GetParams(a_pECB, ContentDriveStatus::DASHBOARD);
}

HRESULT32 GetConnections(ECB* a_pECB, REST_URL_PARAMS*)
{
    return GetParams(a_pECB, KIND_CONNECTIONS);
}

// Stores a selection: the settings file is written beside the old one first,
// and the cache takes the new text only once the file has it.
HRESULT32 DriveStatusApp_UploadCompletedCB(ECB* a_pECB, HRESULT32 a_resLastError, void* a_pvBody, uint32_t a_unKind)
{
    // Takes over the body before the first check, so each return below frees it through the Mem
    // service. A null body is fine here, as unique_ptr does not call its deleter for null.
    const std::unique_ptr<char, void (*)(char*)> body(static_cast<char*>(a_pvBody), [](char* a_p) { g_status.pMem->Free(a_p); });
    // A missing body is refused even if the transfer reported no error, since the parse below
    // reads it without a further test.
    if (HRLN_IS_ERROR(a_resLastError) || a_pvBody == nullptr) {
        return DrvApp_FailBody(a_pECB, a_resLastError, "RequestReadCBDriveStatus");
    }
    return DrvApp_Guarded(a_pECB, [&] {
        const webstl::string token = DrvApp_Token(g_status, a_pECB);
        ContentDriveStatus content(token);
        HRESULT32 result = AddParametersToContent(body.get(), static_cast<uint32_t>(std::strlen(body.get())), content, a_unKind);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "RequestReadCBDriveStatus", result, " Failed: Parameters cannot be added.\n");
            return DrvApp_Fail(a_pECB, result);
        }
        // The file gets a text built from the accepted content, not the posted body, so other
        // members of the body are not copied into it.
        const ContentText text(content.createListContent());
        if (text == nullptr) {
            HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Null Parameter: strReturnedPage\n");
            return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE));
        }
        const uint32_t unLength = static_cast<uint32_t>(std::strlen(text.get()));
        // On a failure here the method returns before the cache is touched, so GETs go on
        // answering with the selection they had.
        result = HRLNP_ReplaceFileData(content.filePath(), text.get(), unLength);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "RequestReadCBDriveStatus", HRLN_RETAG(result, MODULE_DRIVE),
                            "expectedLength == HRLNP_fwrite(strReturnedPage, 1, expectedLength, filePointer) was FALSE:\n"
                            "    cannot write to file");
            return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE));
        }
        // The key has to be the same filePath() that ReadFile looks up. insert_or_assign is needed
        // because an entry, possibly the empty one of a missing file, may exist already and a
        // plain insert would leave it in place.
        driveSide()->jsonFileCache().insert_or_assign(webstl::string(content.filePath()), webstl::string(text.get(), unLength));
        return DrvApp_Send(a_pECB, "OK", "text/plain");
    });
}

HRESULT32 RequestReadCBDriveStatus(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    return DriveStatusApp_UploadCompletedCB(a_pECB, a_resLastError, a_pvBody, ContentDriveStatus::DRIVE_STATUS);
}

HRESULT32 RequestReadCBDriveStatusModule(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    return DriveStatusApp_UploadCompletedCB(a_pECB, a_resLastError, a_pvBody, ContentDriveStatus::DASHBOARD);
}

HRESULT32 DRIVESTATUSAPP_OnNewRequest(ECB* a_pECB)
{
    // A null request counts as GET here and is left to DrvApp_OnRequest, which also gets every
    // request during shutdown; the method is judged only while the app is running.
    const uint32_t unMethod = a_pECB != nullptr ? HRLN_ECB_Method(a_pECB) : HRLN_HTTP_METHOD_GET;
    if (unMethod != HRLN_HTTP_METHOD_GET && unMethod != HRLN_HTTP_METHOD_POST && !g_status.bShuttingDown) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, "Only GET and POST allowed!");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_DRIVE));
    }
    // Anyone logged in reads; only drive administrators store a selection.
    g_status.eLogin = unMethod == HRLN_HTTP_METHOD_POST ? DRV_LOGIN_ADMIN : DRV_LOGIN_USER;
    return DrvApp_OnRequest(g_status, a_pECB);
}

HRESULT32 cleanUpDriveStatusApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    // The settings cache stays the facade's: at unload it is gone before the exits run.
    return DrvApp_Stop(g_status, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

// Hands over the request and cleanup callbacks together with the service list, which also fills
// g_pJson and g_pConnections. The application name is not used.
HRESULT32 HRLN_DriveStatusApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_status, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, DRIVESTATUSAPP_OnNewRequest,
                        cleanUpDriveStatusApp);
}
