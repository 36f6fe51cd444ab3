#include "backend/Drv/Apps/RestoreApp/RestoreApp.h"

#include <cstring>

#include "app/runtime/src/CFsApi.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/cci/src/CciInterpreter.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

constexpr uint16_t MODULE_RESTORE = MODULE_VARPROVIDER;
constexpr HRESULT32 RESTORE_OK = HRLN_RESULT(ST_OK, MODULE_RESTORE);
constexpr HRESULT32 BUSY = HRLN_RESULT(ST_WRONG_STATE, MODULE_RESTORE);
// The session has no upload path yet (PathInfo comes first): the client's order, 409.
constexpr HRESULT32 NO_PATH = HRLN_RESULT(HRLN_HttpToStatus(409, 0, true), MODULE_RESTORE);
constexpr uint32_t TRACE_MASK_RESTORE = 0x100000;
constexpr uint32_t TRACE_LEVEL = 3;
constexpr uint32_t TRACE_STEP = 10000000;  // "Uploading file" every 10 MB
// Restore archives are delivered in one multipart part.
constexpr uint32_t UPLOAD_MODE = HRLN_HTSRV_UPLOAD_BLOCKS;

DrvApp g_restore{"InitializeRestoreApp", DRV_LOGIN_ADMIN, {}, {}, MODULE_RESTORE};
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("HTTPService", &g_restore.pHttp),
    HRLN_Dep("Authentication", &g_restore.pAuth),
    HRLN_Dep("QuorvantHTTPSrv", &g_restore.pRest),
};

// The one upload of the server: from an accepted POST to its end.
struct Upload {
    ECB* pECB = nullptr;       // the request being received, none while idle
    webstl::string token;      // its session's token: every interpreter call names the session by it
    webstl::string landing;    // the landing file's path, once a part named a file
    WEBFSHANDLE hFile = -1;
    bool bError = false;       // a fragment was not written whole
    uint32_t unBytes = 0;
    const char* strProblem = nullptr;  // what failed, for the answer at the end
};
std::unique_ptr<Upload> g_pUpload;

CciInterpreter& Cci()
{
    return *getCciInterpreter();
}

// A refused restore is answered with what failed, so that the page can tell
// the user (a bare error document does not say whether to run PathInfo first,
// pick a smaller archive or try again). The body is fixed text of ours.
HRESULT32 Fail(ECB* a_pECB, HRESULT32 a_unResult, const char* a_strStep, const char* a_strDetail)
{
    hostTrace(TRACE_MASK_RESTORE, TRACE_LEVEL, "%s", a_strStep);
    if (a_pECB != nullptr && a_strDetail != nullptr) {
        // The rest of the body is not read: the connection ends with the answer.
        a_pECB->HTTP_ClearFlag(a_pECB->ConnId, 1);
    }
    return DrvApp_Problem(a_pECB, a_unResult, a_strDetail);
}

constexpr const char* PROBLEM_NO_FOLDER =
    "The drive has given this session no folder for a restore archive: run the command PathInfo first, then upload "
    "the archive and restart from it.";
constexpr const char* PROBLEM_BUSY = "Another restore archive is being uploaded: try again when it has ended.";
constexpr const char* PROBLEM_TOO_BIG = "The archive is larger than the free space of the drive's upload folder.";
constexpr const char* PROBLEM_ONE_FILE = "The upload holds more than one file: send the archive alone.";
constexpr const char* PROBLEM_NO_NAME = "The upload names no file: send the archive as a file part.";
constexpr const char* PROBLEM_NOT_WRITTEN = "The archive could not be written into the drive's upload folder.";
constexpr const char* PROBLEM_TOKEN = "The request carries no valid token of the session.";

// The end of an upload: the file is closed; one that failed is no restore
// archive, so its session goes back to Idle and its partial file is deleted.
void Finish(bool a_bOk)
{
    Upload& up = *g_pUpload;
    if (up.hFile >= 0) {
        CFsApi::fsClose(up.hFile);
        up.hFile = -1;
    }
    Cci().timeStamp(up.token);
    if (a_bOk) {
        Cci().setFinishedFileState(up.token);
    } else {
        Cci().setIdleFileState(up.token);
        if (!up.landing.empty()) {
            CFsApi::fsUnlink(up.landing.c_str());
        }
    }
    Cci().releaseOff(up.token, 10);
    up.pECB = nullptr;
    up.landing.clear();
}

HRESULT32 HeaderReceived(void*, uint32_t, HRLN_HTSRV_PARAM* a_aParams, uint32_t a_unCount)
{
    hostTrace(TRACE_MASK_RESTORE, TRACE_LEVEL, "RestoreApp::HeaderReceived");
    Upload& up = *g_pUpload;
    const HRESULT32 noName = HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_RESTORE);
    bool bNamed = false;
    for (uint32_t i = 0; a_aParams != nullptr && i < a_unCount; ++i) {
        if (a_aParams[i].pmstrName == nullptr) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NO_MEMORY, MODULE_RESTORE), " Memory Error:a_ptParameter[index].pstrName\n");
        }
        const std::string_view name(MSTR_Raw(a_aParams[i].pmstrName), MSTR_Len(a_aParams[i].pmstrName));
        if (name != "filename") {
            continue;
        }
        if (a_aParams[i].pmstrValue == nullptr) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NO_MEMORY, MODULE_RESTORE), " Memory Error:a_ptParameter[index].pstrValue\n");
        }
        if (up.hFile >= 0) {
            up.strProblem = PROBLEM_ONE_FILE;
            HRLN_FAIL(HRLN_LVL_PARAM, BUSY, "HRLN_NULL == fileHandleSrc was FALSE:\n    File is already open");
        }
        // The browser's name only has to be there: the file always lands as U.ZIP.
        std::string_view fileName(MSTR_Raw(a_aParams[i].pmstrValue), MSTR_Len(a_aParams[i].pmstrValue));
        const size_t unSlash = fileName.rfind('\\');
        if (unSlash != std::string_view::npos) {
            fileName.remove_prefix(unSlash + 1);
        }
        const webstl::string nameCopy(fileName);
        Cci().addNameToPath(nameCopy.c_str(), 0, up.token);
        Cci().getUploadPath(up.landing, up.token);
        hostTrace(TRACE_MASK_RESTORE, TRACE_LEVEL, "File name is %s", up.landing.c_str());
        up.hFile = CFsApi::fsFopen(up.landing.c_str(), "wb");
        if (up.hFile < 0) {
            up.strProblem = PROBLEM_NOT_WRITTEN;
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_OPEN_FAILED, MODULE_RESTORE), " Failed: Cannot open file");
        }
        Cci().setLoadingFileState(up.token);
        bNamed = true;
    }
    if (!bNamed) {
        HRLN_FAIL(HRLN_LVL_PARAM, noName, "isFileNamePresent was FALSE:\n    Missing file name");
    }
    return RESTORE_OK;
}

HRESULT32 WriteFileFragment(void*, uint32_t, const char* a_pData, uint32_t a_unLength, uint32_t)
{
    Upload& up = *g_pUpload;
    if (up.pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_RESTORE), " Null Parameter: a_ppECB\n");
    }
    HRESULT32 result = RESTORE_OK;
    if (a_unLength != 0 && !up.bError) {
        if (a_pData == nullptr) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_RESTORE), " Null Parameter: a_pbyBlock\n");
        }
        const int32_t nWritten = up.hFile >= 0 ? CFsApi::fsWrite(up.hFile, a_pData, a_unLength) : -1;
        if (nWritten == static_cast<int32_t>(a_unLength)) {
            const uint32_t unBefore = up.unBytes;
            up.unBytes += a_unLength;
            if (up.unBytes / TRACE_STEP != unBefore / TRACE_STEP) {
                hostTrace(TRACE_MASK_RESTORE, TRACE_LEVEL, "Uploading file: %d Mb", static_cast<int>(up.unBytes / 1000000));
            }
        } else {
            up.bError = true;
            up.strProblem = PROBLEM_NOT_WRITTEN;
            hostTrace(TRACE_MASK_RESTORE, TRACE_LEVEL, "Error state is set (cannot write file)");
            result = BUSY;
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, "Cannot write file");
        }
    }
    Cci().timeStamp(up.token);
    Cci().holdSession(up.token);
    return result;
}

HRESULT32 UploadCompleted(void*, ECB* a_pECB, uint32_t a_unState, HRESULT32 a_unResult, const char*, const char*)
{
    Upload& up = *g_pUpload;
    if (a_pECB == nullptr || up.pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_RESTORE), " Null Parameter: a_pECB\n");
    }
    const bool bNamed = !up.landing.empty();
    const bool bOk = !up.bError && a_unState == HRLN_HTSRV_COND_ALL_OK && !HRLN_IS_ERROR(a_unResult) && bNamed;
    const char* strProblem = !bNamed ? PROBLEM_NO_NAME : up.strProblem;
    Finish(bOk);
    if (!bOk) {
        hostTrace(TRACE_MASK_RESTORE, TRACE_LEVEL, "Error state");
        // No part named a file: "Missing file name", whatever the reception made of it.
        const HRESULT32 result = !bNamed                      ? HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_RESTORE)
                                 : HRLN_IS_ERROR(a_unResult) ? HRLN_RETAG(a_unResult, MODULE_RESTORE)
                                                             : HRLN_RESULT(ST_WRITE_FAILED, MODULE_RESTORE);
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, "Error during POST request!");
        return Fail(a_pECB, result, "UploadCompleted::landing_zone", strProblem);
    }
    hostTrace(TRACE_MASK_RESTORE, TRACE_LEVEL, "Finished state  - dummy (but created a file on g:/U.ZIP");
    return DrvApp_Send(a_pECB, "OK", "text/html");
}

// The declared body fits on the landing drive of the upload path (G: is not measured).
HRESULT32 CheckFreeSpace(ECB* a_pECB, const webstl::string& a_token, const webstl::string& a_path)
{
    MSTR mstrLength = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, "content-length", &mstrLength)) ||
        mstrLength.strContent == nullptr) {
        return RESTORE_OK;
    }
    const webstl::string length(mstrLength.strContent, mstrLength.unLength);
    char* pEnd = nullptr;
    const unsigned long long ullLength = std::strtoull(length.c_str(), &pEnd, 10);
    if (length.empty() || pEnd == nullptr || *pEnd != '\0') {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_RESTORE), " Failed: Converting mstrLength failed!");
    }
    if (a_path.size() < 2) {
        return RESTORE_OK;
    }
    const webstl::string drive = a_path.substr(0, 2);
    if (drive[0] == 'G' || drive[0] == 'g') {
        hostTrace(TRACE_MASK_RESTORE, TRACE_LEVEL, "Size check on G: is skipped.");
        return RESTORE_OK;
    }
    const int64_t llFree = CFsApi::fsGetFreeSpace(drive.c_str());
    hostTrace(TRACE_MASK_RESTORE, TRACE_LEVEL, "Free space on %s is %lu", drive.c_str(), static_cast<unsigned long>(llFree));
    if (llFree < 0 || static_cast<unsigned long long>(llFree) < ullLength) {
        Cci().setIdleFileState(a_token);
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_ELEMENT_TOO_LARGE, MODULE_RESTORE), "File is too big");
    }
    return RESTORE_OK;
}

HRESULT32 DoPostRequest(ECB* a_pECB)
{
    hostTrace(TRACE_MASK_RESTORE, TRACE_LEVEL, "RestoreApp::DoPostRequest called");
    Upload& up = *g_pUpload;
    // A second upload is refused before it touches the running one's session.
    if (up.pECB != nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, BUSY, "HRLN_NULL == fileHandleSrc was FALSE:\n    File is already open");
        return Fail(a_pECB, BUSY, "DoPostRequest::landing_zone", PROBLEM_BUSY);
    }
    // The upload page sends the session's token like every other writing request.
    if (HRLN_IS_ERROR(g_restore.pAuth->CheckSecToken(a_pECB, a_pECB->hUser, nullptr, 0))) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_BAD_TOKEN, MODULE_RESTORE), " Failed: Checking CSRF token failed");
        return Fail(a_pECB, HRLN_RESULT(ST_BAD_TOKEN, MODULE_RESTORE), "DoPostRequest::landing_zone", PROBLEM_TOKEN);
    }
    const webstl::string token = DrvApp_Token(g_restore, a_pECB);
    webstl::string path;
    Cci().getUploadPath(path, token);
    if (path.empty() || !Cci().hasUploadFolder(token)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, NO_PATH, " Failed: The session has no upload path");
        return Fail(a_pECB, NO_PATH, "DoPostRequest::landing_zone", PROBLEM_NO_FOLDER);
    }
    HRESULT32 result = CheckFreeSpace(a_pECB, token, path);
    if (HRLN_IS_ERROR(result)) {
        return Fail(a_pECB, result, "DoPostRequest::landing_zone",
                    HRLN_HAS_STATUS(result, ST_ELEMENT_TOO_LARGE) ? PROBLEM_TOO_BIG : nullptr);
    }
    up.token = token;
    up.pECB = a_pECB;
    up.bError = false;
    up.unBytes = 0;
    up.strProblem = nullptr;
    up.landing.clear();
    HRLN_HTSRV_UPLOAD_INIT init{};
    init.unMode = UPLOAD_MODE;
    init.pECB = a_pECB;
    init.pfnPartHeader = HeaderReceived;
    init.pfnBlock = WriteFileFragment;
    init.pfnComplete = UploadCompleted;
    HRLN_HTSRV_UPLOAD hUpload = 0;
    result = g_restore.pHttp->InitPostReceiving(&init, &hUpload);
    if (HRLN_IS_ERROR(result)) {
        up.pECB = nullptr;
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Can't receive data");
        return Fail(a_pECB, HRLN_RETAG(result, MODULE_RESTORE), "DoPostRequest::landing_zone", nullptr);
    }
    return RESTORE_OK;
}

HRESULT32 RESTOREAPP_OnNewRequest(ECB* a_pECB)
{
    HRESULT32 result = 0;
    if (!DrvApp_Admit(g_restore, a_pECB, &result)) {
        return result;
    }
    if (HRLN_ECB_Method(a_pECB) != HRLN_HTTP_METHOD_POST) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_RESTORE, "Only POST allowed!");
        DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_RESTORE));
        return RESTORE_OK;
    }
    if (getCciInterpreter() == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_RESTORE), " Null Parameter: cci\n");
        DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NULL_PARAM, MODULE_RESTORE));
        return RESTORE_OK;
    }
    DrvApp_Guarded(a_pECB, [&] { return DoPostRequest(a_pECB); });
    return RESTORE_OK;
}

HRESULT32 cleanUpRestoreApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    if (g_pUpload != nullptr && g_pUpload->hFile >= 0) {
        CFsApi::fsClose(g_pUpload->hFile);
    }
    g_pUpload.reset();
    return DrvApp_Stop(g_restore, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 InitializeRestoreApp(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    const HRESULT32 result = DrvApp_MakeState(g_pUpload);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return DrvApp_Start(g_restore, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, RESTOREAPP_OnNewRequest,
                        cleanUpRestoreApp);
}
