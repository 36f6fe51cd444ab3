#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"

#include <algorithm>
#include <string>

#include "app/websrv2/src/DriveSideIf.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

constexpr const char* REALM_LOGIN = "harlune";
constexpr const char* REALM_ADMIN = "Drive Administrator";

// The application's login rules, kept with the request (HRLN_ECB_Admit) and
// asked again when it acts. A logged-in user: only a user the database does
// not know as one is refused; a drive administrator: any refusal counts (the
// user database tells a non-member by more than one status).
HRESULT32 LoginRule(ECB* a_pECB, uintptr_t)
{
    const HRESULT32 result = a_pECB->CheckUser(a_pECB->hUser, REALM_LOGIN);
    return HRLN_HAS_STATUS(result, ST_NOT_AUTHENTICATED) ? result : HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

HRESULT32 AdminRule(ECB* a_pECB, uintptr_t)
{
    return a_pECB->CheckUser(a_pECB->hUser, REALM_ADMIN);
}

}  // namespace

HRESULT32 DrvApp_Start(DrvApp& a_app, HRLN_SERVICE_DEPS a_deps, const char* a_strPath, MCB* a_pMCB, uintptr_t a_hModule,
                       HRLN_PFN_APP_REQUEST a_pfnRequest, HRLN_PFN_ENTRY_UNLOAD a_pfnCleanup)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_GUARD_PTR(a_app.unModule, a_strPath);
    a_app.bShuttingDown = false;
    a_app.bStopped = false;
    for (REST_ENDPOINT_CONFIG*& pConfig : a_app.configs) {
        pConfig = nullptr;
    }
    HRESULT32 result = HRLN_SVC_LookUp(a_pMCB, a_deps, a_app.strInit);
    if (HRLN_IS_ERROR(result)) {
        a_pfnCleanup(0, 1, nullptr);
        return result;
    }
    result = a_pMCB->RegisterApplication(a_strPath, a_pfnRequest, a_pfnCleanup, a_hModule);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_app.strInit, result, " Failed: Registerapplication Failed.\n");
        a_pfnCleanup(0, 1, nullptr);
        return result;
    }
    for (size_t i = 0; i < a_app.endpoints.size() && a_app.pRest != nullptr; ++i) {
        result = a_app.pRest->NewEndpointConfig(a_app.endpoints[i].strPattern, &a_app.configs[i]);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_app.strInit, result, " Failed: Parsing endpoint configs failed\n.");
            a_pMCB->UnregisterApplication(a_strPath);
            a_pfnCleanup(0, 1, nullptr);
            return result;
        }
    }
    return HRLN_RESULT(ST_OK, a_app.unModule);
}

HRESULT32 DrvApp_Stop(DrvApp& a_app, HRLN_SERVICE_DEPS a_deps, uint32_t a_unLoadCount, uint32_t a_unForce)
{
    a_app.bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&a_app.bStopped, a_unLoadCount, a_unForce, a_app.unModule);
    if (step.bReleaseNow) {
        for (REST_ENDPOINT_CONFIG*& pConfig : a_app.configs) {
            if (pConfig != nullptr && a_app.pRest != nullptr) {
                a_app.pRest->FreeEndpointConfig(&pConfig);
            }
            pConfig = nullptr;
        }
        HRLN_SVC_FreeAll(HRLN_g_pMCB, a_deps);
    }
    return step.hrAnswer;
}

HRESULT32 DrvApp_Fail(ECB* a_pECB, HRESULT32 a_unResult)
{
    if (a_pECB != nullptr) {
        ECB* pECB = a_pECB;
        pECB->HTTP_ErrorResponse(&pECB, a_unResult, 0);
    }
    return a_unResult;
}

HRESULT32 DrvApp_Problem(ECB* a_pECB, HRESULT32 a_unResult, const char* a_strDetail)
{
    struct Reason {
        uint32_t unCode;
        const char* strText;
    };
    static constexpr Reason kReasons[] = {{400, "Bad Request"}, {403, "Forbidden"}, {409, "Conflict"},
                                          {413, "Payload Too Large"}, {500, "Internal Server Error"}};
    const uint32_t unCode = HRLN_StatusToHttp(HRLN_STATUS(a_unResult)).unCode;
    const Reason* pReason = std::find_if(std::begin(kReasons), std::end(kReasons),
                                         [unCode](const Reason& a_r) { return a_r.unCode == unCode; });
    if (a_pECB == nullptr || a_strDetail == nullptr || pReason == std::end(kReasons)) {
        return DrvApp_Fail(a_pECB, a_unResult);
    }
    const webstl::string status = std::to_string(unCode).c_str() + webstl::string(" ") + pReason->strText;
    webstl::string detail;
    for (const char* p = a_strDetail; *p != '\0'; ++p) {
        detail += (*p == '"' || *p == '\\') ? webstl::string("\\") + *p : webstl::string(1, *p);
    }
    const webstl::string body = "{\"title\":\"" + webstl::string(pReason->strText) + "\",\"status\":" +
                                std::to_string(unCode).c_str() + ",\"detail\":\"" + detail + "\"}";
    DrvApp_Send(a_pECB, body.c_str(), "application/problem+json", status.c_str());
    return a_unResult;
}

HRESULT32 DrvApp_BadMember(ECB* a_pECB, const char* a_strMember, const char* a_strRule)
{
    const webstl::string detail = webstl::string("member ") + a_strMember + ": " + a_strRule;
    return DrvApp_Problem(a_pECB, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE), detail.c_str());
}

HRESULT32 DrvApp_ClientFault(HRESULT32 a_unResult)
{
    return HRLN_StatusToHttp(HRLN_STATUS(a_unResult)).unCode >= 500 ? HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE)
                                                                     : HRLN_RETAG(a_unResult, MODULE_DRIVE);
}

HRESULT32 DrvApp_FailBody(ECB* a_pECB, HRESULT32 a_resLastError, const char* a_strCaller)
{
    // A refused token or a body that is no document of its kind is the client's;
    // memory the reception could not get is a want of room (503, the client may
    // come again).
    const HRESULT32 result = HRLN_HAS_STATUS(a_resLastError, ST_NO_MEMORY) ? HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE)
                             : !HRLN_IS_ERROR(a_resLastError)              ? HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE)
                                                                           : DrvApp_ClientFault(a_resLastError);
    HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, result, "Error during POST request! - a_resLastError\n");
    return DrvApp_Fail(a_pECB, result);
}

HRESULT32 DrvApp_ReadRawBody(DrvApp& a_app, ECB* a_pECB, HRLN_HTSRV_PFN_READ_COMPLETE a_pfnDone)
{
    // An empty token field: the token headers of the session are checked.
    static const HRLN_HTSRV_READREQUEST_OPTIONS kOptions = {0, "", nullptr, 0, nullptr};
    const HRESULT32 result = a_app.pHttp->ReadRequest(a_pECB, HRLN_HTSRV_E_RequestType_Raw, &kOptions, a_pfnDone, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "OnNewRequest", result, " Failed: Scheduling Post handling failed\n");
        return DrvApp_Fail(a_pECB, HRLN_RETAG(result, a_app.unModule));
    }
    return result;
}

HRESULT32 DrvApp_Send(ECB* a_pECB, HRLN_STRARG a_strBody, const char* a_strContentType, const char* a_strStatus)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    ECB* pECB = a_pECB;
    const HRESULT32 result = pECB->HTTP_SendResponse(&pECB, a_strBody, a_strStatus, a_strContentType, HRLN_STRARG(), HRLN_STRARG());
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Sending response failed.\n");
    }
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

bool DrvApp_Admit(DrvApp& a_app, ECB* a_pECB, HRESULT32* a_pResult)
{
    const uint16_t unModule = a_app.unModule;
    *a_pResult = HRLN_RESULT(ST_OK, unModule);
    if (a_app.bShuttingDown) {
        const HRESULT32 result = HRLN_RESULT(ST_SHUTTING_DOWN, unModule);
        HRLN_BAILOUT_AS(HRLN_LVL_VERBOSE, "OnNewRequest", result, " Failed: INFO: Server is shutting down.\n");
        *a_pResult = DrvApp_Fail(a_pECB, result);
        return false;
    }
    if (a_pECB == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "OnNewRequest", HRLN_RESULT(ST_NULL_PARAM, unModule), " Null Parameter: a_pECB\n");
        return false;
    }
    if (a_app.eLogin == DRV_LOGIN_NONE) {
        return true;
    }
    const HRESULT32 result = HRLN_RESULT(ST_NOT_AUTHENTICATED, unModule);
    if (!DrvApp_LoggedIn(a_app, a_pECB)) {
        *a_pResult = a_app.pAuth == nullptr ? HRLN_RESULT(ST_NULL_PARAM, unModule) : result;
        return false;
    }
    // A user who is not a drive administrator is answered as not logged in (401), as the pages expect.
    if (a_app.eLogin == DRV_LOGIN_ADMIN && HRLN_IS_ERROR(HRLN_ECB_Admit(a_pECB, AdminRule, 0))) {
        HRLN_LOG(HRLN_LVL_PARAM, unModule, "Authentication failed in OnNewRequest - Only Drive Administrators are allowed!\n");
        *a_pResult = DrvApp_Fail(a_pECB, result);
        return false;
    }
    return true;
}

bool DrvApp_GetOnly(ECB* a_pECB, uint16_t a_unModule, HRESULT32* a_pResult)
{
    if (HRLN_ECB_Method(a_pECB) == HRLN_HTTP_METHOD_GET) {
        return true;
    }
    HRLN_LOG(HRLN_LVL_ERROR, a_unModule, "Only GET allowed!\n");
    *a_pResult = DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, a_unModule));
    return false;
}

bool DrvApp_LoggedIn(const DrvApp& a_app, ECB* a_pECB)
{
    if (a_app.pAuth == nullptr) {
        const HRESULT32 result = HRLN_RESULT(ST_NULL_PARAM, a_app.unModule);
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "OnNewRequest", result, " Null Parameter: pAuthSrv\n");
        DrvApp_Fail(a_pECB, result);
        return false;
    }
    if (HRLN_IS_ERROR(HRLN_ECB_Admit(a_pECB, LoginRule, 0))) {
        HRLN_LOG(HRLN_LVL_PARAM, a_app.unModule, "Authentication failed in OnNewRequest!\n");
        DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NOT_AUTHENTICATED, a_app.unModule));
        return false;
    }
    return true;
}

HRESULT32 DrvApp_SendFile(const DrvApp& a_app, const HRLN_FILESYS_IF* a_pFileSys, ECB* a_pECB, const char* a_strPath,
                          const char* a_strContentType, const char* a_strHeader, const char* a_strValue)
{
    HRLN_GUARD_PTR(a_app.unModule, a_pECB);
    HRLN_FILESYS_FILE* pFile = nullptr;
    HRESULT32 result = a_pFileSys != nullptr ? a_pFileSys->DevFileOpen(a_strPath, "rb", &pFile)
                                             : HRLN_RESULT(ST_NULL_PARAM, a_app.unModule);
    if (HRLN_IS_ERROR(result) || pFile == nullptr) {
        result = HRLN_IS_ERROR(result) ? HRLN_RETAG(result, a_app.unModule) : HRLN_RESULT(ST_NOT_FOUND, a_app.unModule);
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_app.strInit, result, " Failed: FileOpen failed.\n");
        return DrvApp_Fail(a_pECB, result);
    }
    result = a_pECB->AddHeader(a_pECB->ConnId, HRLN_HTTP_E_AddHeader_AddNew, "content-type", a_strContentType);
    if (!HRLN_IS_ERROR(result) && a_strHeader != nullptr) {
        result = a_pECB->AddHeader(a_pECB->ConnId, HRLN_HTTP_E_AddHeader_AddNew, a_strHeader, a_strValue);
    }
    if (HRLN_IS_ERROR(result)) {
        a_pFileSys->fclose(pFile);
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_app.strInit, result, " Failed: AddHeader failed.\n");
        return DrvApp_Fail(a_pECB, HRLN_RETAG(result, a_app.unModule));
    }
    // The file is the sender's now; a failed send closes it and answers.
    ECB* pECB = a_pECB;
    result = a_app.pHttp->SendResponse(&pECB, HRLN_HTSRV_E_ResponseType_File, nullptr, pFile, nullptr, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_app.strInit, result, " Failed: async file send failed.\n");
    }
    return HRLN_RETAG(result, a_app.unModule);
}

HRESULT32 DrvApp_UrlDecode(const HRLN_ESCAPER_IF* a_pEscaper, std::string_view a_raw, webstl::string& a_out)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pEscaper);
    const MSTR mstrRaw = MSTR_View(a_raw.data(), static_cast<uint32_t>(a_raw.size()));
    MSTR mstrDecoded = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    const HRESULT32 result = a_pEscaper->Decode(&mstrRaw, "WWW-URLENCODED", nullptr, 0, &mstrDecoded, &bChanged);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Error on decoding");
    }
    if (bChanged != 0 && mstrDecoded.strContent != nullptr) {
        a_out.assign(mstrDecoded.strContent, mstrDecoded.unLength);
        a_pEscaper->FreeBuffer(&mstrDecoded.strContent);
    } else {
        a_out.assign(a_raw);
    }
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

HRESULT32 DrvApp_OnRequest(DrvApp& a_app, ECB* a_pECB)
{
    HRESULT32 result = 0;
    if (!DrvApp_Admit(a_app, a_pECB, &result)) {
        return result;
    }
    if (a_app.pRest == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "OnNewRequest", DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NULL_PARAM, a_app.unModule)),
                     " Null Parameter: pQuorHTTPSrv\n");
    }
    result = a_app.pRest->CallEndpoint(a_pECB, a_app.configs.data(), a_app.endpoints.data(),
                                       static_cast<uint32_t>(a_app.endpoints.size()));
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, "OnNewRequest", result, " Failed: Unknown endpoint\n");
        // A body reader that failed after taking the request has answered it already.
        return DrvApp_Fail(a_pECB, result);
    }
    return result;
}

webstl::string DrvApp_Token(const DrvApp& a_app, ECB* a_pECB)
{
    webstl::string token;
    if (a_app.pRest != nullptr) {
        a_app.pRest->GetSecurityToken(a_pECB, &token);
    }
    return token;
}

bool DrvApp_Authorized(const DrvApp& a_app, ECB* a_pECB, uint32_t a_unPrivilege)
{
    const HRESULT32 result = a_app.pRest != nullptr ? HRLN_ECB_Admit(a_pECB, HRLN_QUOR_PrivilegeRule, a_unPrivilege)
                                                    : HRLN_RESULT(ST_FORBIDDEN, a_app.unModule);
    if (HRLN_IS_ERROR(result)) {
        DrvApp_Fail(a_pECB, HRLN_RESULT(ST_FORBIDDEN, a_app.unModule));
        return false;
    }
    return true;
}

bool DrvApp_ParseJson(const HRLN_JSON_IF* a_pJson, ECB* a_pECB, const char* a_strBody, HRLN_JSON_PARAM** a_ppRoot,
                      HRESULT32* a_pResult)
{
    *a_ppRoot = nullptr;
    const MSTR mstrBody = MSTR_View(a_strBody);
    if (!HRLN_IS_ERROR(a_pJson->Parse(&mstrBody, a_ppRoot)) && *a_ppRoot != nullptr) {
        return true;
    }
    if (*a_ppRoot != nullptr) {
        a_pJson->DeleteParam(a_ppRoot);
    }
    const HRESULT32 result = HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE);
    HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "UploadCompletedCB", result, " Failed: Parsing Json failed!");
    *a_pResult = DrvApp_Fail(a_pECB, result);
    return false;
}

DriveFacadeIf* DrvApp_Facade()
{
    DriveSideIf* pSide = driveSide();
    return pSide != nullptr ? pSide->facade() : nullptr;
}
