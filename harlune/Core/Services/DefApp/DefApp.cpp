// The default application "/DefApp": files of the web root for GET and HEAD
// (and internal re-dispatches), a directory's default document, OPTIONS, and
// 405 for every other method.
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/DefApp/DefAppInternal.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/HRSL2/Service/HRSL2.h"
#include "harlune/Packages/Hook/Hook.h"

namespace {

// Sent as the "allow" header of a 405 and shown in the health information; it has to agree with
// the switch in HRLN_OnNewRequest. Internal re-dispatches are served too but not listed.
constexpr char ALLOWED_METHODS[] = "GET, HEAD, OPTIONS";
constexpr char REALM[] = "harlune";

// The order matters because clean-up splits the list by position. Entries from index
// RELEASED_FIRST on (Mem to Hook) are freed at each clean-up call, while the first three (XML,
// String, Stream) are kept until the clean-up step says to release them.
const HRLN_SERVICE_DEP SERVICES[] = {
    HRLN_Dep("XML", &HRLN_DEFAPP_g.pXML),
    HRLN_Dep("String", &HRLN_DEFAPP_g.pString),
    HRLN_Dep("Stream", &HRLN_DEFAPP_g.pStream),
    HRLN_Dep("Mem", &HRLN_DEFAPP_g.pMem),
    HRLN_Dep("FileSys", &HRLN_DEFAPP_g.pFileSys),
    HRLN_Dep("Timer", &HRLN_DEFAPP_g.pTimer),
    HRLN_Dep("ConvSrvc", &HRLN_DEFAPP_g.pConv, HRLN_DEP_OPTIONAL),
    HRLN_Dep("HRSL2", &HRLN_DEFAPP_g.pHRSL2, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("Hook", &HRLN_DEFAPP_g.pHook, HRLN_DEP_WHEN_REGISTERED),
};
// Given back already at the first clean-up call; the rest once the application is unloaded.
constexpr size_t RELEASED_FIRST = 3;

constexpr HRESULT32 HEALTH_DONE = 0x65;

// Adds this application's section to a health report. Every path gives the same answer, so a
// missing JSON table or a failed writer just leaves the section out.
HRESULT32 HealthInfoCB(HRLN_HOOK_CALL_REC*, uint32_t a_unReason, void*, void* a_pvData)
{
    if (a_unReason != HRLN_HOOK_REASON_RAISED || a_pvData == nullptr) {
        return HEALTH_DONE;
    }
    auto* pRequest = static_cast<HRLN_HEALTH_INFO_REQUEST*>(a_pvData);
    const HRLN_JSON_IF* json = pRequest->pJson;
    HRLN_JSON_WRITER* hWriter = nullptr;
    if (json == nullptr || HRLN_IS_ERROR(json->Writer_Create(&hWriter, nullptr, nullptr, 0))) {
        return HEALTH_DONE;
    }
    pRequest->NameSection(pRequest, "DefApp", nullptr);
    json->Writer_BeginNode(hWriter, nullptr, HRLN_JSON_E_Type_Object);
    json->Writer_WriteBoolNode(hWriter, "use_sendfile_in_redirtodefault", 1);
    json->Writer_WriteStringNode(hWriter, "allowed_methods", ALLOWED_METHODS);
    json->Writer_EndNode(hWriter, HRLN_JSON_E_Type_Object);
    // The finished writer is handed to the request and not freed here, so the node must be closed
    // before this call.
    pRequest->AddWriter(pRequest, "configuration", hWriter);
    return HEALTH_DONE;
}

HRESULT32 ServiceRegistered(HRLN_STRARG a_strServiceName, const void* a_pTable, void*, uintptr_t)
{
    const HRLN_SERVICE_DEP* pDep = a_pTable != nullptr ? HRLN_SVC_Bind(SERVICES, a_strServiceName, a_pTable) : nullptr;
    // The entry's target address tells whether the service just bound is Hook. The test of hHealth
    // keeps a repeated registration from subscribing HealthInfoCB twice.
    if (pDep != nullptr && pDep->ppTable == reinterpret_cast<const void**>(&HRLN_DEFAPP_g.pHook) && HRLN_DEFAPP_g.hHealth == nullptr) {
        HRLN_DEFAPP_g.pHook->SubscribeByName("GetHealthInfo", HealthInfoCB, nullptr, &HRLN_DEFAPP_g.hHealth);
    }
    return DEFAPP_OK;
}

// Opens a path of the web root for reading as the request's user.
HRESULT32 OpenForRead(const char* a_strPath, HRLN_USER_HANDLE a_hUser, HRLN_FILESYS_FILE** a_ppFile)
{
    *a_ppFile = nullptr;
    // The result and the file are to be judged separately: callers close the file whenever the
    // pointer is set, even when the result is an error.
    return HRLN_RETAG(HRLN_DEFAPP_g.pFileSys->FileOpen(a_strPath, "rb", a_hUser, a_ppFile), MODULE_DEFAPP);
}

// Whether the path (in its buffer) names an openable file; the file is closed again.
HRESULT32 TryOpen(const char* a_strPath, HRLN_USER_HANDLE a_hUser)
{
    HRLN_FILESYS_FILE* pFile = nullptr;
    const HRESULT32 result = OpenForRead(a_strPath, a_hUser, &pFile);
    if (pFile != nullptr) {
        HRLN_DEFAPP_g.pFileSys->fclose(pFile);
    }
    return result;
}

// Tells a refusal for lack of rights from other failures. HRLN_DEFAP_RedirToDefault treats such a
// document as found, so the user is not told 404 for a page that a login might open.
bool RefusedByRights(HRESULT32 a_result)
{
    return HRLN_HAS_STATUS(a_result, ST_NOT_AUTHENTICATED) || HRLN_HAS_STATUS(a_result, ST_CREDENTIALS);
}

// The template engine's extension of compiled pages; empty without the engine.
const char* CompiledExtension()
{
    if (HRLN_DEFAPP_g.pHRSL2 == nullptr) {
        return "";
    }
    // The option's value is the address of the extension's text.
    uintptr_t uExtension = 0;
    HRLN_DEFAPP_g.pHRSL2->GetConfigOption("CompileExtension", &uExtension);
    const char* strExtension = reinterpret_cast<const char*>(uExtension);
    // uExtension starts at 0, so an option that was not filled in ends up as the empty text too.
    return strExtension != nullptr ? strExtension : "";
}

// A compiled page ("x.html.cms", written beside its source) is the server's
// own form of a template, not content: it is never handed out as a file.
bool IsCompiledPage(const char* a_strPath)
{
    const char* strExtension = CompiledExtension();
    const size_t unExtension = std::strlen(strExtension);
    const size_t unPath = std::strlen(a_strPath);
    // Compares the end of the path without regard to case. With the extension ".cms",
    // "/x.html.cms" has 11 characters and is compared from offset 7. The empty extension is
    // excluded first because it would match every path, and the length test keeps the offset from
    // falling before the start of the path.
    return unExtension != 0 && unPath >= unExtension &&
           HRLN_strnicmp(a_strPath + unPath - unExtension, strExtension, unExtension) == 0;
}

// Appends within the request block's 512-byte buffer; false when it does not fit.
bool Append(char* a_strBuffer, uint32_t* a_punLength, const char* a_strText, uint32_t a_unText)
{
    // The >= keeps one byte for the terminator. With 500 characters present, 11 more give 511 and
    // fit, with the terminator at index 511; 12 more give 512 and are refused. A refusal leaves
    // both text and length as they were.
    if (*a_punLength + a_unText >= HRLN_ECB_TEXT_BUFFER) {
        return false;
    }
    std::memcpy(a_strBuffer + *a_punLength, a_strText, a_unText);
    *a_punLength += a_unText;
    a_strBuffer[*a_punLength] = '\0';
    return true;
}

// A directory: its default document (or that document's compiled form) is
// dispatched again internally, so whichever application owns it answers.
HRESULT32 HRLN_DEFAP_RedirToDefault(ECB** a_ppECB)
{
    HRLN_GUARD_RUNNING(MODULE_DEFAPP, HRLN_DEFAPP_g.bAppShuttingDown);
    ECB* pECB = *a_ppECB;
    // The path is built in the request block's own strLogLine, so whatever that held is
    // overwritten.
    char* strPath = pECB->strLogLine;
    uint32_t unLength = 0;
    strPath[0] = '\0';
    const uint32_t unPath = static_cast<uint32_t>(std::strlen(pECB->strPath));
    bool bFits = Append(strPath, &unLength, pECB->strPath, unPath);
    // "/docs" becomes "/docs/" before the document name is added; "/docs/" and an empty path stay
    // as they are.
    if (bFits && unLength != 0 && strPath[unLength - 1] != '/') {
        bFits = Append(strPath, &unLength, "/", 1);
    }
    char strDefault[HRLN_ECB_TEXT_BUFFER] = {};
    const HRESULT32 result = HRLN_DEFAPP_g.pFileSys->GetDefaultDocument(strDefault, sizeof(strDefault));
    if (HRLN_IS_ERROR(result)) {
        // Leaves the request unanswered; StaticFile sees that the block is still set and sends the
        // error.
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DEFAPP), " Failed: Retrieving default file name failed\n");
    }
    bFits = bFits && Append(strPath, &unLength, strDefault, static_cast<uint32_t>(std::strlen(strDefault)));
    HRESULT32 open = bFits ? TryOpen(strPath, pECB->hUser) : DEFAPP_RESULT(ST_NOT_FOUND);
    // The compiled form is tried only when the document itself cannot be opened for a reason other
    // than rights, as when a template was deployed without its source.
    if (bFits && HRLN_IS_ERROR(open) && !RefusedByRights(open)) {
        const char* strExtension = CompiledExtension();
        if (strExtension[0] != '\0') {
            const uint32_t unBase = unLength;
            if (Append(strPath, &unLength, strExtension, static_cast<uint32_t>(std::strlen(strExtension)))) {
                open = TryOpen(strPath, pECB->hUser);
            }
            // Cut back to the source name even when the compiled file was found. If
            // "index.html.cms" exists, "index.html" is what gets dispatched; under the compiled
            // name StaticFile would answer not found.
            strPath[unBase] = '\0';
        }
    }
    if (!bFits || (HRLN_IS_ERROR(open) && !RefusedByRights(open))) {
        pECB->HTTP_ErrorResponse(a_ppECB, HRLN_RESULT(ST_NOT_FOUND, MODULE_NONE), 0);
        return DEFAPP_RESULT(ST_NOT_FOUND);
    }
    // A document refused for lack of rights comes here as well, so the second dispatch gives the
    // fitting answer.
    const HRESULT32 sent = pECB->HTTP_SendFile(a_ppECB, strPath, 0, 0);
    if (HRLN_IS_ERROR(sent)) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RETAG(sent, MODULE_DEFAPP), " Failed: Sending error file failed\n");
    }
    return HRLN_RETAG(sent, MODULE_DEFAPP);
}

// Serves one path and makes sure the request ends with an answer. The callees get the address of
// the block pointer, and a null there afterwards means that the request has been answered and the
// block must not be used again.
HRESULT32 StaticFile(ECB** a_ppECB)
{
    ECB* pECB = *a_ppECB;
    HRLN_FILESYS_FILE* pFile = nullptr;
    // The rule reads the path the file system opens, not the request's
    // spelling of it (private keys the file system withholds itself).
    char strPath[HRLN_ECB_TEXT_BUFFER];
    // Normalised in a local copy, so pECB->strPath keeps the request's spelling for
    // HRLN_DEFAP_RedirToDefault.
    HRLN_strncpy(strPath, pECB->strPath, sizeof(strPath), sizeof(strPath));
    HRESULT32 status = HRLN_RETAG(HRLN_DEFAPP_g.pFileSys->NormalizePath(strPath), MODULE_DEFAPP);
    if (HRLN_IS_SUCCESS(status)) {
        // The compiled-page test comes before the open and after normalising, so another spelling
        // of the path does not get round it and no file is left to close.
        status = IsCompiledPage(strPath) ? DEFAPP_RESULT(ST_NOT_FOUND) : OpenForRead(strPath, pECB->hUser, &pFile);
    }
    if (HRLN_IS_SUCCESS(status)) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_DEFAPP, "-->File opened: %p.\n", static_cast<void*>(pFile));
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_DEFAPP, "-->File given to HRLN_DEFAPP_ResponseDocument: %p.\n", static_cast<void*>(pFile));
        // The file goes in by address, so the callee can take it over by clearing the pointer; the
        // close further down acts only on a file still held.
        status = HRLN_DEFAPP_ResponseDocument(&pFile, a_ppECB);
    } else if (HRLN_HAS_STATUS(status, ST_NOT_AUTHENTICATED)) {
        MSTR mstrMethod = MSTR_EMPTY_VIEW();
        // The open can report missing authentication and still hand over a file, whose rights then
        // name the login method to ask for.
        if (pFile != nullptr) {
            uint32_t bRead = 0;
            uint32_t bWrite = 0;
            uint32_t bSslOnly = 0;
            HRLN_DEFAPP_g.pFileSys->GetFileRightsInfo(pFile, &bRead, &bWrite, &bSslOnly, &mstrMethod);
        }
        if (const HRLN_AUTHENTICATION_IF* pAuth = HRLN_DEFAPP_Auth()) {
            char strMethod[HRLN_ECB_TEXT_BUFFER] = {};
            // The method is a counted text, so it is copied by its length to get a terminated one.
            // An empty method is passed on as null.
            HRLN_strncpy(strMethod, mstrMethod.strContent != nullptr ? mstrMethod.strContent : "", sizeof(strMethod), mstrMethod.unLength);
            pAuth->SendNeedsAuth_Response(a_ppECB, REALM, strMethod[0] != '\0' ? strMethod : nullptr);
        }
        status = DEFAPP_RESULT(ST_NOT_AUTHENTICATED);
    } else if (HRLN_HAS_STATUS(status, ST_PROTECTED)) {
        // On this status the path is treated as a directory, and the default document's outcome
        // replaces the status.
        status = HRLN_DEFAP_RedirToDefault(a_ppECB);
    } else if (HRLN_HAS_STATUS(status, ST_OPEN_FAILED) || HRLN_HAS_STATUS(status, ST_WRITE_FAILED) || HRLN_HAS_STATUS(status, ST_FAILED)) {
        // The different ways an open can fail are folded into one, so the client sees a plain not
        // found.
        status = DEFAPP_RESULT(ST_NOT_FOUND);
    }
    if (pFile != nullptr) {
        HRLN_DEFAPP_g.pFileSys->fclose(pFile);
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_DEFAPP, "-->File closed: %p.\n", static_cast<void*>(pFile));
    }
    // A block still set means nobody has answered yet, for instance because no Authentication
    // service was there to ask for a login. The error answer closes the request, and the caller
    // gets DEFAPP_OK since nothing is left to do.
    if (*a_ppECB != nullptr) {
        HRLN_DEFAPP_ErrorAnswer(a_ppECB, status);
        return DEFAPP_OK;
    }
    // The request is already answered here. Asking for a login counts as a normal outcome; other
    // errors, such as a missing default document, are logged and returned.
    if (HRLN_IS_SUCCESS(status) || HRLN_HAS_STATUS(status, ST_NOT_AUTHENTICATED)) {
        return DEFAPP_OK;
    }
    HRLN_BAILOUT_AS(HRLN_LVL_VERBOSE, "HRLN_OnNewRequest", status, "Do%sRequest reports an error.\n", "Get");
    return status;
}

// Checks the state of the application and the request, then picks a handler by method. Each check
// that fails answers the request itself and returns DEFAPP_OK, so the caller does not answer a
// second time.
HRESULT32 HRLN_OnNewRequest(ECB* a_pECB)
{
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pECB);
    // A local copy whose address the handlers take, so that they can clear it once the request is
    // answered.
    ECB* pECB = a_pECB;
    if (HRLN_DEFAPP_g.bAppShuttingDown) {
        HRLN_BAILOUT(HRLN_LVL_VERBOSE, DEFAPP_RESULT(ST_SHUTTING_DOWN), " Failed: INFO: Server is shutting down.\n");
        HRLN_DEFAPP_ErrorAnswer(&pECB, DEFAPP_RESULT(ST_SHUTTING_DOWN));
        return DEFAPP_OK;
    }
    MCB* pMCB = HRLN_DEFAPP_g.pMCB;
    if (pMCB == nullptr) {
        HRLN_DEFAPP_ErrorAnswer(&pECB, DEFAPP_RESULT(ST_NOT_INITIALIZED));
        return DEFAPP_OK;
    }
    // An error recorded in the block before this point is passed on as the answer, and the method
    // is not looked at.
    if (HRLN_IS_ERROR(pECB->unError)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, pECB->unError, " Failed: Server reports error.\n");
        HRLN_DEFAPP_ErrorAnswer(&pECB, pECB->unError);
        return DEFAPP_OK;
    }
    if (pMCB->GetRootNode() == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_FATAL, DEFAPP_RESULT(ST_WRITE_FAILED), "MCB->GetRootNode() was HRLN_NULL WebCfg xml not found, aborting request.\n");
        HRLN_DEFAPP_ErrorAnswer(&pECB, DEFAPP_RESULT(ST_WRITE_FAILED));
        return DEFAPP_OK;
    }
    // Has to come before the switch, whose default branch prints the verb.
    if (pECB->strVerb == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, DEFAPP_RESULT(ST_NOT_INITIALIZED), "a_pECB->strVerb was HRLN_NULL Corrupted ecb, giving up...\n");
        HRLN_DEFAPP_ErrorAnswer(&pECB, DEFAPP_RESULT(ST_NOT_INITIALIZED));
        return DEFAPP_OK;
    }
    switch (HRLN_ECB_Method(pECB)) {
    case HRLN_HTTP_METHOD_GET:
    case HRLN_HTTP_METHOD_HEAD:
    case HRLN_HTTP_METHOD_INDIRECT_ACCESS:
        // HEAD is not told apart from GET here; both open the file and pass it to
        // HRLN_DEFAPP_ResponseDocument.
        return StaticFile(&pECB);
    case HRLN_HTTP_METHOD_OPTIONS:
        pECB->HTTP_SendResponse(&pECB, "", "200 OK", nullptr, nullptr, nullptr);
        return DEFAPP_OK;
    default: {
        const HRESULT32 refused = DEFAPP_RESULT(ST_METHOD_NOT_ALLOWED);
        // Must be added before the error answer below, which sends the response.
        pECB->AddHeader(pECB->ConnId, HRLN_HTTP_E_AddHeader_Overwrite, "allow", ALLOWED_METHODS);
        HRLN_BAILOUT_AS(HRLN_LVL_VERBOSE, "HRLN_OnNewRequest", refused, "Do%sRequest reports an error.\n", pECB->strVerb);
        HRLN_DEFAPP_ErrorAnswer(&pECB, refused);
        return DEFAPP_OK;
    }
    }
}

}  // namespace

HRESULT32 HRLN_DEFAPP_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Set first, so that new requests are turned away before the services they would use are given
    // back.
    HRLN_DEFAPP_g.bAppShuttingDown = true;
    if (HRLN_DEFAPP_g.hHealth != nullptr && HRLN_DEFAPP_g.pHook != nullptr) {
        // Must happen while the Hook table is still held, as the release below includes it;
        // otherwise the hook could call HealthInfoCB in an unloaded application.
        HRLN_DEFAPP_g.pHook->Unsubscribe(&HRLN_DEFAPP_g.hHealth);
    }
    HRLN_DEFAPP_g.hHealth = nullptr;
    MCB* pMCB = HRLN_g_pMCB;
    HRLN_SVC_FreeAll(pMCB, HRLN_SERVICE_DEPS(SERVICES).subspan(RELEASED_FIRST));
    // Authentication is not an entry of SERVICES, so the list releases do not cover it and it is
    // freed by name.
    if (HRLN_DEFAPP_g.pAuth != nullptr && pMCB != nullptr) {
        HRLN_Free(pMCB, "Authentication", &HRLN_DEFAPP_g.pAuth);
    }
    HRLN_DEFAPP_g.pAuth = nullptr;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_DEFAPP_g.bAppUnloaded, a_unLoadCount, a_unForce, MODULE_DEFAPP);
    // May become true only at a later call, so this function has to cope with being called again;
    // the cleared hHealth and pAuth make those steps do nothing the second time.
    if (step.bReleaseNow) {
        HRLN_SVC_FreeAll(pMCB, HRLN_SERVICE_DEPS(SERVICES).first(RELEASED_FIRST));
    }
    return step.hrAnswer;
}

HRESULT32 InitializeDefApp(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t)
{
    if (a_pMCB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    }
    HRLN_DEFAPP_g.pMCB = a_pMCB;
    HRLN_DEFAPP_g.bAppShuttingDown = false;
    HRLN_DEFAPP_g.bAppUnloaded = false;
    // Cleared before the look-up, because ServiceRegistered may store a subscription from then on
    // and a later reset would lose its handle.
    HRLN_DEFAPP_g.hHealth = nullptr;
    HRLN_DEFAPP_g.pAuth = nullptr;
    HRESULT32 result = HRLN_SVC_LookUp(a_pMCB, SERVICES, "InitializeDefApp ", ServiceRegistered);
    if (HRLN_IS_SUCCESS(result)) {
        // Comes last because requests can arrive as soon as the path is registered, and they need
        // the services bound above.
        result = a_pMCB->RegisterApplication(a_strApplicationPath, HRLN_OnNewRequest, nullptr, 0);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Registerapplication DefApp failed.\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        // Forced clean-up with a load count of 0 undoes a start that got only part of the way. Its
        // own answer is dropped, so the caller gets the error that stopped the start.
        HRLN_DEFAPP_Cleanup(0, 1);
    }
    return HRLN_RETAG(result, MODULE_DEFAPP);
}
