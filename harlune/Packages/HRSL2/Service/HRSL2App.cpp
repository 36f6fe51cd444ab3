// The page application: requests for the configured page extensions get a
// page runtime context whose output goes straight to the client. A GET runs
// the page at once; a POST first collects the form's parameters through the
// HTTP service's body reception.
#include <cstring>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

constexpr HRESULT32 NOT_FOR_US = HRLN_RESULT(ST_NOT_TAKEN, MODULE_HRSL2);
constexpr HRESULT32 NOTHING_SENT = HRLN_RESULT(ST_IGNORED, MODULE_HRSL2);
constexpr HRESULT32 SHUTTING_DOWN = HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_HRSL2);
// Output a page may have waiting for the socket before its run pauses: as much
// as a file answer reads ahead. A client that reads slowly or not at all holds
// no more than this (and one write) of a page's output.
constexpr uint32_t OUTPUT_WAITING_MAX = 65536;

// The HTTP service's body reception, as its table offers it: the request,
// its callbacks (all taking the cookie first) and limits.
struct POST_PARAMETER {
    MSTR* pmstrName;
    MSTR* pmstrValue;
};
using PFN_PARAMETERS = HRESULT32 (*)(void* a_pvCookie, uint32_t a_unField, uint32_t a_unCondition, POST_PARAMETER* a_aParameters,
                                     uint32_t a_unCount, uint32_t a_unFlag);
using PFN_COMPLETED = HRESULT32 (*)(void* a_pvCookie, ECB* a_pECB, uint32_t a_unState, HRESULT32 a_unStatus, const char* a_strText1,
                                    const char* a_strText2);
struct UPLOAD_INIT {
    uint32_t unMode;
    ECB* pECB;
    void* pvCookie;
    HRLN_PFN_UNTYPED pfnPartHeader;
    HRLN_PFN_UNTYPED pfnBlock;
    PFN_PARAMETERS pfnParameters;
    HRLN_PFN_UNTYPED pfnProgress;
    PFN_COMPLETED pfnCompleted;
    uint32_t unMaxBodySize;
    uintptr_t hUser;
    uint32_t unMaxParameters;
};
using PFN_INIT_POST_RECEIVING = HRESULT32 (*)(UPLOAD_INIT* a_pInitialData, void** a_phUpload);
constexpr uint32_t SLOT_INIT_POST_RECEIVING = 8;
// Form parameters to the parameter callback, every block and phase reported.
constexpr uint32_t UPLOAD_MODE = 26;
constexpr uint32_t COND_ALL_OK = 0;

HRESULT32 DoGetRequest(HRLN_HRSL2_RT_CTX* a_pPage);
HRESULT32 URLParamRcvd(void* a_pvCookie, uint32_t, uint32_t a_unCondition, POST_PARAMETER* a_aParameters, uint32_t a_unCount,
                       uint32_t);
HRESULT32 PostDone(void* a_pvCookie, ECB*, uint32_t a_unState, HRESULT32 a_unStatus, const char*, const char*);

// Answers the request with the failure and gives the context up.
void FailRequest(HRLN_HRSL2_RT_CTX* a_pPage, ECB** a_ppECB, HRESULT32 a_unStatus)
{
    if (a_pPage != nullptr) {
        a_pPage->pECB = nullptr;
        HRLN_HRSL2_PAGE_FreeRuntimeCtx(a_pPage);
    }
    if (*a_ppECB != nullptr) {
        (*a_ppECB)->HTTP_ErrorResponse(a_ppECB, a_unStatus, 0);
    }
}

HRESULT32 WriteOutputToClient(void* a_pvCookie, HRLN_HRSL2_RT_CTX* a_pCtx, HRESULT32 a_unStatus, ECB* a_pECB, const MSTR* a_pmstrText)
{
    if (a_pECB == nullptr) {
        return NOTHING_SENT;
    }
    if (HRLN_IS_ERROR(a_unStatus)) {
        a_pECB->HTTP_ErrorResponse(&a_pECB, a_unStatus, 0);
        return HRSL_IL_OK;
    }
    if (a_pmstrText == nullptr || a_pmstrText->unLength == 0) {
        return NOTHING_SENT;
    }
    uint32_t unTaken = a_pmstrText->unLength;
    const HRESULT32 result = a_pECB->HTTP_WriteRemoteEx(a_pECB->ConnId, a_pmstrText->strContent, &unTaken, nullptr, nullptr, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HRSL2), " Failed: Error writing to client.\n");
    }
    if (unTaken < a_pmstrText->unLength) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL2, "Cannot send all plain data: %zu!=%zu\n", static_cast<size_t>(unTaken),
                 static_cast<size_t>(a_pmstrText->unLength));
    }
    if (a_pCtx != nullptr) {
        a_pCtx->unBytesSent += unTaken;
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_HRSL2, "HRLN_HRSL2_APP_WriteOutputToClient: wrote %zu (%zu) bytes on CIB %p for %s\n",
                 static_cast<size_t>(unTaken), static_cast<size_t>(a_pCtx->unBytesSent), a_pECB->ConnId, a_pECB->strPath);
    }
    if (a_pvCookie != nullptr) {
        a_pECB->HTTP_CloseConnection(&a_pECB, nullptr);
        return HRSL_IL_OK;
    }
    return HRSL_Strm().GetLength(&a_pECB->tResponseStream) >= OUTPUT_WAITING_MAX ? HRSL_OUTPUT_WAITS : HRSL_IL_OK;
}

HRESULT32 DoGetRequest(HRLN_HRSL2_RT_CTX* a_pPage)
{
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pPage);
    ECB* pECB = a_pPage->pECB;
    const HRESULT32 result = HRLN_HRSL2_PAGE_Process(pECB->strPath, 0, pECB->hUser, a_pPage, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HRSL2), " Failed: Error processing HRSL Page.\n");
    }
    return HRLN_RETAG(result, MODULE_HRSL2);
}

HRESULT32 DoPostRequest(HRLN_HRSL2_RT_CTX* a_pPage)
{
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pPage);
    const void* pHttp = HRLN_HRSL2_HTTPService();
    if (pHttp == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRSL_IL_BAD_STATE, " Failed: Error reading POST data.\n");
    }
    UPLOAD_INIT request{};
    request.unMode = UPLOAD_MODE;
    request.pECB = a_pPage->pECB;
    request.pvCookie = a_pPage;
    request.pfnParameters = URLParamRcvd;
    request.pfnCompleted = PostDone;
    void* hUpload = nullptr;
    const HRESULT32 result = HRLN_SlotOf<PFN_INIT_POST_RECEIVING>(pHttp, SLOT_INIT_POST_RECEIVING)(&request, &hUpload);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Error reading POST data.\n");
    }
    return HRLN_RETAG(result, MODULE_HRSL2);
}

// A batch is taken whole or not at all.
HRESULT32 URLParamRcvd(void* a_pvCookie, uint32_t, uint32_t a_unCondition, POST_PARAMETER* a_aParameters, uint32_t a_unCount,
                       uint32_t)
{
    if (a_unCondition != COND_ALL_OK) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_IL_BAD_STATE, "a_nCondition != HRLN_HTSRV_COND_ALL_OK was TRUE:\n    Upload reported a problem.\n");
    }
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pvCookie);
    auto* pPage = static_cast<HRLN_HRSL2_RT_CTX*>(a_pvCookie);
    HRLN_HRSL2_POST_DATA& post = pPage->pPostData;
    if (a_unCount > HRLN_HRSL2_MAX_POST_PARAMETER - post.unParameterCount) {
        // The client's form is larger than a page takes: its mistake, not a want of room.
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_IL_TOO_MANY_PARAMETERS,
                  "a_unParameterCount + pPage->pPostData.unParameterCount > HRLN_HRSL2_MAX_POST_PARAMETER was TRUE:\n"
                  "    Too Many parameters, increase HRLN_HRSL2_MAX_POST_PARAMETER");
    }
    for (uint32_t i = 0; i < a_unCount; ++i) {
        const uint32_t unPlace = post.unParameterCount;
        static const MSTR EMPTY = MSTR_EMPTY_VIEW();
        const MSTR* pName = a_aParameters[i].pmstrName != nullptr ? a_aParameters[i].pmstrName : &EMPTY;
        const MSTR* pValue = a_aParameters[i].pmstrValue != nullptr ? a_aParameters[i].pmstrValue : &EMPTY;
        HRESULT32 result = HRSL_Str().Copy(pName, &post.apmstrName[unPlace]);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HRSL2), " Failed: Copying param name failed\n");
        }
        result = HRSL_Str().Copy(pValue, &post.apmstrValue[unPlace]);
        if (HRLN_IS_ERROR(result)) {
            HRSL_Str().Free(&post.apmstrName[unPlace]);
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HRSL2), " Failed: Copying param value failed\n");
        }
        post.unParameterCount = unPlace + 1;
    }
    return HRSL_IL_OK;
}

HRESULT32 PostDone(void* a_pvCookie, ECB*, uint32_t a_unState, HRESULT32 a_unStatus, const char*, const char*)
{
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pvCookie);
    auto* pPage = static_cast<HRLN_HRSL2_RT_CTX*>(a_pvCookie);
    ECB* pECB = pPage->pECB;
    if (HRLN_IS_ERROR(a_unStatus)) {
        FailRequest(pPage, &pECB, a_unStatus);
        return a_unStatus;
    }
    if (pECB == nullptr) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_HRSL2, " Null Parameter: pPage->pECB\n");
        HRLN_HRSL2_PAGE_FreeRuntimeCtx(pPage);
        return HRSL_IL_NULL_PARAM;
    }
    if (HRLN_IS_ERROR(pECB->unError)) {
        const HRESULT32 server = pECB->unError;
        FailRequest(pPage, &pECB, a_unStatus);
        return server;
    }
    if (a_unState != COND_ALL_OK) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL2, "(a_unState != HRLN_HTSRV_COND_ALL_OK) was TRUE:\n    State indicates an error\n");
        FailRequest(pPage, &pECB, a_unStatus);
        return HRSL_IL_OK;
    }
    const HRESULT32 result = DoGetRequest(pPage);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error processing file.\n");
    }
    return result;
}

HRESULT32 OnNewRequest(ECB* a_pECB)
{
    if (HRLN_g_pMCB == nullptr) {
        return HRSL_IL_BAD_STATE;
    }
    HRLN_GUARD_PTR(MODULE_HRSL2, a_pECB);
    if (HRLN_HRSL2_g_bShuttingDown) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL2, " Failed: INFO: Server is shutting down.\n");
        a_pECB->HTTP_ErrorResponse(&a_pECB, SHUTTING_DOWN, 0);
        return HRSL_IL_OK;
    }
    const uint32_t unMethod = HRLN_ECB_Method(a_pECB);
    if (unMethod != HRLN_HTTP_METHOD_GET && unMethod != HRLN_HTTP_METHOD_POST && unMethod != HRLN_HTTP_METHOD_INDIRECT_ACCESS) {
        // Another application (the static file server) may take it.
        return NOT_FOR_US;
    }
    if (HRLN_HRSL2_PAGE_AnswerKept(a_pECB)) {
        return HRSL_IL_OK;
    }
    HRLN_HRSL2_RT_CTX* pPage = nullptr;
    HRESULT32 result = HRLN_HRSL2_PAGE_CreateRuntimeCtx(a_pECB, WriteOutputToClient, nullptr, nullptr, &pPage);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error creating HRSL runtime page.\n");
        a_pECB->HTTP_ErrorResponse(&a_pECB, result, 0);
        return HRSL_IL_OK;
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL2, "Runtime Context created (1) for pushed output: %p\n", static_cast<void*>(pPage));
    pPage->page.unCompileOption = 255;
    // A form posted to a page the user cannot open is answered as a GET of it
    // is (not found, the login), before its body is read.
    if (unMethod != HRLN_HTTP_METHOD_POST || !HRLN_HRSL2_PAGE_Opens(a_pECB->strPath, a_pECB->hUser)) {
        DoGetRequest(pPage);
        return HRSL_IL_OK;
    }
    result = DoPostRequest(pPage);
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL2, " Failed: DoPostRequest reports an error.\n");
        FailRequest(pPage, &a_pECB, result);
        return HRSL_IL_OK;
    }
    return result;
}

}  // namespace

HRESULT32 HRLN_HRSL2_APP_Register(MCB* a_pMCB, uintptr_t a_hModule)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pMCB);
    const MSTR* pExtensions = HRLN_HRSL2_g_Config.pmstrExtensions;
    if (pExtensions == nullptr || pExtensions->unLength == 0) {
        // No pattern configured: no page is served as a template.
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HRSL, "No \"Extensions\" configured: template pages are not served.\n");
        return HRSL_OK;
    }
    const HRESULT32 result = a_pMCB->RegisterApplication(pExtensions->strContent, OnNewRequest, nullptr, a_hModule);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RETAG(result, MODULE_HRSL), " Failed: Register application failed.\n");
    }
    return HRSL_OK;
}
