/*
 * Keeps the support contact data of the drive in one JSON file and offers a fixed archive for
 * download. Requests go through DrvApp_OnRequest to the entries of kEndpoints. A GET returns the
 * stored file as it is, while a POST builds a new document from four known members and replaces
 * the file with it. The stored text therefore has the form that ContactDocument gives it.
 */
#include "backend/Drv/Apps/SupportApp/SupportApp.h"

#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

constexpr const char* READ_OSS = "B:/READ_OSS.ZIP";
// The contact members, in the order the file keeps them.
constexpr const char* CONTACT_KEYS[] = {"Name", "Email", "TelNum", "Homepage"};

HRESULT32 SupportApp_DoGetRequest(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 GetReadOSSFile(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 SupportApp_UploadCompletedCB(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t a_unType, void* a_pvBody);

const REST_POST_CONFIG kUpload = {SupportApp_UploadCompletedCB, HRLN_HTSRV_E_RequestType_JSON, {0, "", nullptr, 0, nullptr}};
// The first and the last entry share a path and differ only in the method: GET reads the contact
// data, POST replaces it.
const REST_ENDPOINT kEndpoints[] = {
    {"/SUPPORTAPP/", 0, HRLN_HTTP_METHOD_GET, SupportApp_DoGetRequest, nullptr},
    {"/SUPPORTAPP/READOSS", 0, HRLN_HTTP_METHOD_GET, GetReadOSSFile, nullptr},
    {"/SUPPORTAPP/", 0, HRLN_HTTP_METHOD_POST, nullptr, &kUpload},
};
REST_ENDPOINT_CONFIG* g_apConfigs[std::size(kEndpoints)] = {};

// The handlers make no login check of their own, so the login mode given here is what they rely
// on.
DrvApp g_support{"HRLN_SupportApp_Initialize", DRV_LOGIN_USER, kEndpoints, g_apConfigs};
const HRLN_JSON_IF* g_pJson = nullptr;
const HRLN_FILESYS_IF* g_pFileSys = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_support.pMem),
    HRLN_Dep("HTTPService", &g_support.pHttp),
    HRLN_Dep("Authentication", &g_support.pAuth),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("QuorvantHTTPSrv", &g_support.pRest),
    HRLN_Dep("FileSys", &g_pFileSys),
};

HRESULT32 SupportApp_DoGetRequest(ECB* a_pECB, REST_URL_PARAMS*)
{
    void* pvText = nullptr;
    uint32_t unLength = 0;
    // The loader gets pMem->New as its allocator, so the buffer has to go back through pMem->Free
    // of the same service.
    const HRESULT32 result = HRLNP_LoadFile(settingsFilePath(SETTINGS_SUPPORT), g_support.pMem->New, &pvText, &unLength);
    if (HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
        // The pages look only at the 200.
        return DrvApp_Send(a_pECB, "{}", "text/html", "200 support.json has not been created yet");
    }
    if (HRLN_IS_ERROR(result)) {
        // pvText starts as null, so it has a defined value here even if the loader failed before
        // setting it.
        g_support.pMem->Free(pvText);
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "DoGetRequest", HRLN_RETAG(result, MODULE_DRIVE), " Failed: Could not read file length.\n");
        return DrvApp_Fail(a_pECB, HRLN_RETAG(result, MODULE_DRIVE));
    }
    // Only a view of the loaded buffer, which is why the buffer is freed after sending and the
    // result is kept in a variable meanwhile.
    const MSTR mstrText = MSTR_View(static_cast<const char*>(pvText), unLength);
    const HRESULT32 sent = DrvApp_Send(a_pECB, &mstrText, "application/json");
    g_support.pMem->Free(pvText);
    return sent;
}

HRESULT32 GetReadOSSFile(ECB* a_pECB, REST_URL_PARAMS*)
{
    return DrvApp_SendFile(g_support, g_pFileSys, a_pECB, READ_OSS, "application/zip");
}

// The four contact members of the body, each as text, in their order; other members are left out.
HRESULT32 ContactDocument(HRLN_JSON_PARAM* a_pRoot, webstl::string& a_out)
{
    ContentJsonWriter writer(200);
    writer.openLevel('{', "");
    // The order comes from CONTACT_KEYS and not from the body: members sent as Email, Name,
    // Homepage, TelNum and Fax are written as Name, Email, TelNum, Homepage, and Fax is dropped.
    for (const char* strKey : CONTACT_KEYS) {
        MSTR mstrValue = MSTR_EMPTY_VIEW();
        const HRESULT32 result = g_pJson->GetParamAs(a_pRoot, strKey, HRLN_VT_BYTESTRING, &mstrValue);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "UploadCompletedCB", HRLN_RETAG(result, MODULE_DRIVE), " Failed: GetParamAs FAILED!!!\n");
        }
        // Copied by length, because the writer gets a C string and the view need not end in a
        // zero.
        const webstl::string value(mstrValue.strContent != nullptr ? mstrValue.strContent : "", mstrValue.unLength);
        writer.writeStringMember(strKey, value.c_str());
    }
    writer.closeLevel();
    // Set only after all four members have been read, so a failed call hands out no partial
    // document.
    a_out = writer.str();
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

HRESULT32 SupportApp_UploadCompletedCB(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    HRLN_JSON_PARAM* pRoot = static_cast<HRLN_JSON_PARAM*>(a_pvBody);
    // Takes over the body before the checks, so that it is released on each return, also after a
    // failed upload.
    const DrvAppJson root(g_pJson, pRoot);
    if (HRLN_IS_ERROR(a_resLastError) || pRoot == nullptr) {
        return DrvApp_FailBody(a_pECB, a_resLastError, "UploadCompletedCB");
    }
    return DrvApp_Guarded(a_pECB,
        [&] {
            webstl::string document;
            HRESULT32 result = ContactDocument(pRoot, document);
            // The old file has not been touched at this point, so a body with an unreadable member
            // leaves the stored data as it was.
            if (HRLN_IS_ERROR(result)) {
                return DrvApp_Fail(a_pECB, result);
            }
            // Written whole beside the old file first: a full drive keeps the old data and is an error.
            result = HRLNP_ReplaceFileData(settingsFilePath(SETTINGS_SUPPORT), document.data(), static_cast<uint32_t>(document.size()));
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "UploadCompletedCB", HRLN_RETAG(result, MODULE_DRIVE), "Opening file failed\n");
                // The log keeps the actual cause, while the client gets the same status for every
                // failure to store the file.
                return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_OPEN_FAILED, MODULE_DRIVE));
            }
            return DrvApp_Send(a_pECB, "OK", "text/plain");
        });
}

HRESULT32 SUPPORTAPP_OnNewRequest(ECB* a_pECB)
{
    return DrvApp_OnRequest(g_support, a_pECB);
}

// Must get the same service table as the start function below, so that what was acquired there is
// matched here.
HRESULT32 cleanUpSupportApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_support, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 HRLN_SupportApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_support, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, SUPPORTAPP_OnNewRequest, cleanUpSupportApp);
}
