/*
 * Takes one JSON document per POST and either writes it to the group's file and answers at once,
 * or parks the request while the drive downloads the file. CDGROUPAPP_OnNewRequest starts the read
 * of the body, and CdGroupApp_UploadCompletedCB parses it and chooses the way. A parked request,
 * its document and its token sit in g_pState, where CdGroupApp_DownloadResultCB finds them to
 * write the file and later to answer. There is one such slot, so a request that comes while it is
 * taken is refused.
 */
#include "backend/Drv/Apps/CdGroupApp/CdGroupApp.h"

#include <cstdio>

#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/Drv/Apps/CdGroupApp/CdGroupFile.h"
#include "backend/cci/src/CciInterpreter.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

constexpr HRESULT32 CD_OK = HRLN_RESULT(ST_OK, MODULE_DRIVE);
constexpr const char* PROBLEM_NO_FOLDER =
    "The drive has given this session no folder for the group's file: run the command PathInfo first, or send the "
    "group with Async 1.";

DrvApp g_cd{"HRLN_CdGroupApp_Initialize", DRV_LOGIN_ADMIN, {}, {}};
const HRLN_JSON_IF* g_pJson = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_cd.pMem),
    HRLN_Dep("HTTPService", &g_cd.pHttp),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("Authentication", &g_cd.pAuth),
    HRLN_Dep("QuorvantHTTPSrv", &g_cd.pRest),
};

// The one request that waits for its download, and the document it gave.
struct CdState {
    // Non-null means a request is parked; this pointer alone is the busy mark.
    ECB* pStored = nullptr;
    HRLN_JSON_PARAM* pDoc = nullptr;
    // Kept because the download callback receives only an event and a value, nothing that names
    // the session.
    webstl::string token;
};
std::unique_ptr<CdState> g_pState;

// Needs a live g_pState. It may run twice for one document, after the write and again at the final
// event, so it counts on DeleteParam clearing the pointer it gets by address.
void FreeDocument()
{
    if (g_pState->pDoc != nullptr) {
        g_pJson->DeleteParam(&g_pState->pDoc);
    }
}

// Does nothing when the client has gone, since then no request is parked. The error is written in
// hex without a prefix: 255 becomes "ff". The longest text, ERROR_DOWNLOAD with eight digits, has
// 46 characters and fits the buffer.
void AnswerStored(const char* a_strStatus, uint32_t a_unError, bool a_bError)
{
    ECB* pECB = g_pState->pStored;
    if (pECB == nullptr) {
        return;
    }
    // Cleared before the answer goes out, so the exception function no longer matches this request
    // and the slot is free again.
    g_pState->pStored = nullptr;
    char strBody[100];
    if (a_bError) {
        std::snprintf(strBody, sizeof(strBody), "{\"Status\":\"%s\",\"Error\":\"%x\"}", a_strStatus, a_unError);
    } else {
        std::snprintf(strBody, sizeof(strBody), "{\"Status\":\"%s\"}", a_strStatus);
    }
    pECB->HTTP_SetExceptionNotifier(pECB->ConnId, nullptr, nullptr);
    DrvApp_Send(pECB, strBody, "application/json");
}

// Event 1 asks for the file and answers nobody; the request stays parked for a later event. Events
// 2 to 4 end it with a failure, and every other value counts as success.
uint32_t CdGroupApp_DownloadResultCB(uint32_t a_unEvent, uint32_t a_unValue)
{
    if (g_pState == nullptr) {
        return 1;
    }
    switch (a_unEvent) {
    case 1: {
        // A client gone before its file was written has nothing downloaded for it.
        const bool bWritten = g_pState->pStored != nullptr && g_pState->pDoc != nullptr &&
                              !HRLN_IS_ERROR(catchRefusedMemory([] { return CdGroup_WriteFile(*g_pJson, g_pState->pDoc, g_pState->token); },
                                                                [] { return HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE); }));
        FreeDocument();
        return bWritten ? 0 : 1;
    }
    case 2: AnswerStored("ERROR_PREPARE", 0, false); break;
    case 3: AnswerStored("ERROR_PARSE", 0, false); break;
    case 4: AnswerStored("ERROR_DOWNLOAD", a_unValue, true); break;
    default: AnswerStored("OK", 0, false); break;
    }
    FreeDocument();
    return 0;
}

// The parked client's connection failed. Only the slot is emptied: the document stays until event
// 1 finds no request and frees it, or until a later event or request does. Any other ECB is left
// alone.
HRESULT32 CdGroupAppExceptionFunc(ECB* a_pECB, void*, HRESULT32)
{
    if (g_pState != nullptr && a_pECB != nullptr && a_pECB == g_pState->pStored) {
        g_pState->pStored = nullptr;
        ECB* pECB = a_pECB;
        pECB->HTTP_CloseConnection(&pECB, HRLN_STRARG());
    }
    return CD_OK;
}

HRESULT32 CdGroupApp_UploadCompletedCB(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    const DrvAppBody body = DrvApp_TakeBody(g_cd, a_pvBody);
    if (HRLN_IS_ERROR(a_resLastError) || a_pvBody == nullptr) {
        return DrvApp_FailBody(a_pECB, a_resLastError, "UploadCompletedCB");
    }
    // Refused even without "Async", because parsing a new document below would free the one the
    // parked request still needs.
    if (g_pState->pStored != nullptr) {
        const HRESULT32 result = HRLN_RESULT(ST_REFCOUNT, MODULE_DRIVE);
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "UploadCompletedCB", result, "HRLN_NULL != s_storedECB was TRUE:\n    command is still running");
        return DrvApp_Fail(a_pECB, result);
    }
    return DrvApp_Guarded(a_pECB, [&] {
        const webstl::string token = DrvApp_Token(g_cd, a_pECB);
        HRLN_JSON_PARAM* pRoot = nullptr;
        if (HRESULT32 answer = 0; !DrvApp_ParseJson(g_pJson, a_pECB, body.get(), &pRoot, &answer)) {
            return answer;
        }
        // A document can be left over here when its client went away before the download reported
        // back.
        FreeDocument();
        g_pState->pDoc = pRoot;
        // A missing or unreadable "Async" counts as 0; any other value than 0 parks the request.
        int8_t chAsync = 0;
        if (HRLN_IS_ERROR(g_pJson->GetParamAs(pRoot, "Async", HRLN_VT_I1, &chAsync))) {
            chAsync = 0;
        }
        if (chAsync == 0) {
            // The file goes into the folder the session has from the drive; after a
            // backup its path is the backup's own file, no folder to write into.
            CciInterpreter* pCci = getCciInterpreter();
            const HRESULT32 result = pCci != nullptr && pCci->hasUploadFolder(token)
                                         ? CdGroup_WriteFile(*g_pJson, pRoot, token, true)
                                         : CDGROUP_NO_PATH;
            FreeDocument();
            // Gets its own text, because the client can cure this by a different order of
            // commands; other failures go out as a bare code.
            if (result == CDGROUP_NO_PATH) {
                HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "UploadCompletedCB", CDGROUP_NO_PATH, " Failed: The session has no upload path");
                return DrvApp_Problem(a_pECB, CDGROUP_NO_PATH, PROBLEM_NO_FOLDER);
            }
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "UploadCompletedCB", result, " Failed: Cannot parse json");
                return DrvApp_Fail(a_pECB, result);
            }
            return DrvApp_Send(a_pECB, "{\"Status\":\"OK\"}", "application/json");
        }
        CciInterpreter* pCci = getCciInterpreter();
        if (pCci == nullptr) {
            FreeDocument();
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "UploadCompletedCB", HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE), " Memory Error:cci\n");
            return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE));
        }
        // Token, request and document must all be in place before the download starts: event 1
        // with no parked request would write nothing and return 1.
        g_pState->token = token;
        g_pState->pStored = a_pECB;
        a_pECB->HTTP_SetExceptionNotifier(a_pECB->ConnId, CdGroupAppExceptionFunc, nullptr);
        pCci->setPartialDownloadParam(CdGroupApp_DownloadResultCB);
        pCci->startPartialDownloadBackground(token);
        // No answer yet; AnswerStored sends it when the download reports its end.
        return CD_OK;
    });
}

HRESULT32 CDGROUPAPP_OnNewRequest(ECB* a_pECB)
{
    HRESULT32 result = 0;
    if (!DrvApp_Admit(g_cd, a_pECB, &result)) {
        return result;
    }
    if (HRLN_ECB_Method(a_pECB) != HRLN_HTTP_METHOD_POST) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_DRIVE, "Only POST allowed!");
        DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_DRIVE));
        return CD_OK;
    }
    DrvApp_ReadRawBody(g_cd, a_pECB, CdGroupApp_UploadCompletedCB);
    return CD_OK;
}

HRESULT32 cleanUpCdGroupApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    // The document goes first, while g_pJson is still bound; DrvApp_Stop gets the service table
    // afterwards. With the state gone, a late download event just returns 1.
    if (g_pState != nullptr) {
        FreeDocument();
        g_pState.reset();
    }
    return DrvApp_Stop(g_cd, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 HRLN_CdGroupApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    // Made before the application starts, because the upload callback uses g_pState without asking
    // whether it exists.
    const HRESULT32 result = DrvApp_MakeState(g_pState);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return DrvApp_Start(g_cd, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, CDGROUPAPP_OnNewRequest, cleanUpCdGroupApp);
}
