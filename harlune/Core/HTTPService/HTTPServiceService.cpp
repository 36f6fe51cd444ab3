// The HTTP service: start-up with its configuration, clean-up and the table of operations.
#include <cstring>

#include "harlune/Core/HTTPService/HTTPServiceInternal.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/DefApp/DefApp.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/HandleMgmt/HandleMgmt.h"
#include "harlune/Packages/JSON/Schema/JsonSchema.h"

// Starts and stops the service and holds its shared state in HRLN_HTSRV_g.
// HRLN_InitializeHTTPService resets that state, looks up the services it depends on, creates the
// URL decoder, prepares WebSockets, reads the configuration and then hands over the table of
// operations. HRLN_HTTPService_LoadedCB fills in the service pointers as they are reported and
// creates the upload array once HandleMgmt is there. HRLN_HTSRV_Cleanup undoes this, with the
// services released last because the earlier steps still call them.
HTSRV_STATE HRLN_HTSRV_g = {};

namespace {

// Passed to HRLN_CleanupStep on every clean-up call and reset at start-up, so that a restarted
// service can be stopped again.
bool HRLN_HTSRV_g_bStopped = false;

// The built-in whitelist: the two loopback servers of the device.
constexpr const char* DEFAULT_WHITELIST[] = {"https://127.0.0.1:5443/", "http://127.0.0.1:5001/"};

HRESULT32 HRLN_HTTPService_LoadedCB(HRLN_STRARG a_strServiceName, const void* a_pTable, void*, uintptr_t);

// Pairs each service name with the field of HRLN_HTSRV_g that receives its table. Start-up,
// binding and release work from this one list, so a new dependency needs an entry here and a field
// there.
const HRLN_SERVICE_DEP HRLN_HTSRV_g_aServices[] = {
    HRLN_Dep("UserDataBase", &HRLN_HTSRV_g.pUserDB),
    HRLN_Dep("HRLN_JSON", &HRLN_HTSRV_g.pJSON),
    HRLN_Dep("HRLN_JsonSchema", &HRLN_HTSRV_g.pJSONS),
    HRLN_Dep("FileSys", &HRLN_HTSRV_g.pFileSys),
    HRLN_Dep("XML", &HRLN_HTSRV_g.pXML),
    HRLN_Dep("Escaper", &HRLN_HTSRV_g.pEscaper),
    HRLN_Dep("HandleMgmt", &HRLN_HTSRV_g.pHM, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("Authentication", &HRLN_HTSRV_g.pAuth, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("DefAppService", &HRLN_HTSRV_g.pDefApp, HRLN_DEP_ON_USE),
};

void FreeWhitelists()
{
    for (uint32_t i = 0; i < HRLN_HTSRV_g.unWhitelists; ++i) {
        HTSRV_WHITELIST& list = HRLN_HTSRV_g.aWhitelists[i];
        HTSRV_Mem().Free(list.strName);
        for (uint32_t k = 0; k < list.unCount; ++k) {
            // Built-in URLs are string literals and must not be freed; abOwned marks the copies
            // made from the configuration.
            if (list.abOwned[k]) {
                HTSRV_Mem().Free(const_cast<char*>(list.astrUrls[k]));
            }
        }
        // Resetting the slot also clears the strict and owned flags, which a later list in the
        // same slot would otherwise inherit.
        list = HTSRV_WHITELIST{};
    }
    HRLN_HTSRV_g.unWhitelists = 0;
}

// Expects an empty, zeroed list. The flags stay false, so the entries are non-strict and not
// owned; as both end in '/', they allow the paths below them.
void AddDefaultUrls(HTSRV_WHITELIST* a_pList)
{
    for (const char* strUrl : DEFAULT_WHITELIST) {
        a_pList->astrUrls[a_pList->unCount++] = strUrl;
    }
}

// One RedirectWhitelist element; more than ten Allow children are ignored.
HRESULT32 HRLN_HTSRV_ReadWhitelist(HRLN_XML_NODE a_ndeList, HTSRV_WHITELIST* a_pList)
{
    const HRLN_XML_IF& xml = *HRLN_HTSRV_g.pXML;
    MSTR name = MSTR_EMPTY_VIEW();
    // Without a Name attribute strName stays null, which makes this a default list for
    // HRLN_HTSRV_FindWhitelist.
    if (!HRLN_IS_ERROR(xml.QueryAttributeByName(a_ndeList, "Name", 1, &name)) && name.strContent != nullptr) {
        a_pList->strName = HTSRV_Mem().NewStringFromBuffer(name.strContent, name.unLength);
        if (a_pList->strName == nullptr) {
            HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_NO_MEMORY, " Failed: Copying name failed\n");
        }
    }
    HRLN_XML_NODE ndeAllow = nullptr;
    xml.FindNodeByTagname(a_ndeList, HRLN_XML_NAV_FIRST_CHILD, "Allow", &ndeAllow);
    while (ndeAllow != nullptr && a_pList->unCount < HTSRV_MAX_WHITELIST_URLS) {
        MSTR url = MSTR_EMPTY_VIEW();
        MSTR strict = MSTR_EMPTY_VIEW();
        xml.QueryAttributeByName(ndeAllow, "URL", 1, &url);
        xml.QueryAttributeByName(ndeAllow, "Strict", 1, &strict);
        // An Allow element without a URL is passed over and takes no slot.
        if (url.strContent != nullptr) {
            // Copied because the whitelist is used long after the configuration node has been
            // given back.
            char* strUrl = HTSRV_Mem().NewStringFromBuffer(url.strContent, url.unLength);
            if (strUrl == nullptr) {
                HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_NO_MEMORY, " Failed: Failed to read whitelist\n");
            }
            // The slot is counted as soon as its copy exists, so FreeWhitelists also releases the
            // URLs of a list whose reading fails later.
            const uint32_t k = a_pList->unCount++;
            a_pList->astrUrls[k] = strUrl;
            a_pList->abOwned[k] = true;
            // Exactly "true" in lower case makes the entry strict; "TRUE", "1" or a missing
            // attribute leave it a prefix entry.
            a_pList->abStrict[k] = strict.unLength == 4 && std::memcmp(strict.strContent, "true", 4) == 0;
        }
        // Starts as null so that a search without a result ends the loop.
        HRLN_XML_NODE ndeNext = nullptr;
        xml.FindNodeByTagname(ndeAllow, HRLN_XML_NAV_NEXT_SIBLING, "Allow", &ndeNext);
        ndeAllow = ndeNext;
    }
    // A list without a usable entry gets the built-in URLs, named or not, so an empty element does
    // not mean that nothing is allowed.
    if (a_pList->unCount == 0) {
        AddDefaultUrls(a_pList);
    }
    return HTSRV_OK;
}

// Missing settings keep the values set at start-up. After an error the later steps are skipped,
// but the configuration node is still given back.
HRESULT32 HRLN_HTSRV_ReadConfig(HRLN_STRARG a_strServiceName)
{
    const HRLN_XML_IF& xml = *HRLN_HTSRV_g.pXML;
    HRLN_XML_NODE ndeBase = nullptr;
    HRESULT32 result = HTSRV_OK;
    if (!HRLN_IS_ERROR(HRLN_g_pMCB->GetConfigBase(a_strServiceName, &ndeBase)) && ndeBase != nullptr) {
        HRLN_XML_NODE ndeList = nullptr;
        xml.FindNodeByTagname(ndeBase, HRLN_XML_NAV_FIRST_CHILD, "RedirectWhitelist", &ndeList);
        while (ndeList != nullptr && HRLN_HTSRV_g.unWhitelists < HTSRV_MAX_WHITELISTS && !HRLN_IS_ERROR(result)) {
            // The count goes up before the list is read, so a half-read list is within reach of
            // FreeWhitelists.
            result = HRLN_HTSRV_ReadWhitelist(ndeList, &HRLN_HTSRV_g.aWhitelists[HRLN_HTSRV_g.unWhitelists++]);
            HRLN_XML_NODE ndeNext = nullptr;
            xml.FindNodeByTagname(ndeList, HRLN_XML_NAV_NEXT_SIBLING, "RedirectWhitelist", &ndeNext);
            ndeList = ndeNext;
        }
        MSTR timeout = MSTR_EMPTY_VIEW();
        // An empty UploadTimeout counts as absent; one that cannot be converted fails the start.
        if (!HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(xml.QueryAttributeByName(ndeBase, "UploadTimeout", 1, &timeout)) &&
            timeout.unLength != 0) {
            result = HRLN_g_pMCB->pTimer->ToMilliSeconds(&timeout, "s", &HRLN_HTSRV_g.unUploadTimeout);
        }
        uint32_t unValue = 0;
        if (!HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(xml.GetValueAsNumber(ndeBase, "MaxPostSize", &unValue))) {
            HRLN_HTSRV_g.unMaxPostSize = unValue;
        }
        if (!HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(xml.GetValueAsNumber(ndeBase, "MaxUploadParams", &unValue))) {
            HRLN_HTSRV_g.unMaxUploadParams = unValue;
        }
        HRLN_g_pMCB->FreeConfigBase(&ndeBase, 0);
    }
    // Outside the block above, so it also serves a device without configuration. If the
    // configuration has named lists only, no default is added, and HRLN_HTSRV_VerifyRedirect
    // without a list of its own then refuses.
    if (!HRLN_IS_ERROR(result) && HRLN_HTSRV_g.unWhitelists == 0) {
        AddDefaultUrls(&HRLN_HTSRV_g.aWhitelists[HRLN_HTSRV_g.unWhitelists++]);
    }
    return HRLN_RETAG(result, MODULE_HTTPSERVICE);
}

void DeleteAllUploads()
{
    // Freeing a slot runs the expiry callback, which ends its upload.
    void* pvPayload = nullptr;
    HRLN_HM_HANDLE hHandle = 0;
    HRLN_HM_CURSOR* pCursor = nullptr;
    const HRLN_HM_IF* pHM = HRLN_HTSRV_g.pHM;
    // The access with handle 0 is not after a payload: its status tells whether the array is
    // already shutting down, in which case it is not iterated.
    if (pHM != nullptr && HRLN_HTSRV_g.pUploads != nullptr && !HRLN_HAS_STATUS(pHM->Access(HRLN_HTSRV_g.pUploads, 0, &pvPayload), ST_SHUTTING_DOWN) &&
        !HRLN_IS_ERROR(pHM->BeginIteration(HRLN_HTSRV_g.pUploads, &pCursor, &pvPayload, &hHandle))) {
        // BeginIteration has already delivered the first handle, so the slot is freed before the
        // next one is requested.
        do {
            pHM->Free(HRLN_HTSRV_g.pUploads, hHandle);
        } while (!HRLN_IS_ERROR(pHM->NextIteration(HRLN_HTSRV_g.pUploads, pCursor, &pvPayload, &hHandle)));
        pHM->EndIteration(HRLN_HTSRV_g.pUploads, &pCursor);
    }
    HRLN_HM_FreeArrayIfAlive(pHM, &HRLN_HTSRV_g.pUploads);
}

// The shutdown flag is set on every call, even when HRLN_CleanupStep does not yet allow the
// release. The returned answer comes from that step.
HRESULT32 HRLN_HTSRV_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_HTSRV_g.bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_HTSRV_g_bStopped, a_unLoadCount, a_unForce, MODULE_HTTPSERVICE);
    if (step.bReleaseNow) {
        // Uploads go first, while HandleMgmt is still bound and the expiry callback can run.
        DeleteAllUploads();
        FreeWhitelists();
        HRLN_HTSRV_WS_ReleaseWebSockets();
        // The decoder was made by the Escaper and has to be given back before HRLN_SVC_FreeAll
        // lets that service go. It is null if start-up failed before creating it.
        if (HRLN_HTSRV_g.pURLDecoder != nullptr && HRLN_HTSRV_g.pEscaper != nullptr) {
            HRLN_HTSRV_g.pEscaper->FreeBuffer(&HRLN_HTSRV_g.pURLDecoder);
        }
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_HTSRV_g_aServices);
    }
    return step.hrAnswer;
}

// Called with a service's name and table; a null table or a name outside the dependency list is
// reported as not initialized.
HRESULT32 HRLN_HTTPService_LoadedCB(HRLN_STRARG a_strServiceName, const void* a_pTable, void*, uintptr_t)
{
    const HRLN_SERVICE_DEP* pDep = HRLN_SVC_Bind(HRLN_HTSRV_g_aServices, a_strServiceName, a_pTable);
    if (pDep == nullptr || a_pTable == nullptr) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_HTTPSERVICE, "missing required service %s\n", pDep != nullptr ? pDep->strName : "?");
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_CERT);
    }
    // Compares the address of the bound field to recognize HandleMgmt, the one service that needs
    // more than binding. An existing upload array is kept, so a repeated notice does not create a
    // second.
    if (pDep->ppTable != reinterpret_cast<const void**>(&HRLN_HTSRV_g.pHM) || HRLN_HTSRV_g.pUploads != nullptr) {
        return HTSRV_OK;
    }
    // GetConnTimeout is optional, and 0 skips the comparison. With a connection timeout of 3000
    // and an upload timeout of 5000, the connection would end first; this is logged and does not
    // stop the start.
    const uint32_t unConnTimeout = HRLN_g_pMCB->GetConnTimeout != nullptr ? HRLN_g_pMCB->GetConnTimeout() : 0;
    if (unConnTimeout != 0 && unConnTimeout < HRLN_HTSRV_g.unUploadTimeout) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HTTPSERVICE,
                 "HTTPService UploadTimeout > HTTP_CONN_TIMEOUT, HTTP transfer will be dropped too early!\n");
    }
    // Each slot holds one pointer. HRLN_HTSRV_DeleteUploadCtxtCB is registered as the expiry
    // callback, so uploads left idle and those freed at shutdown end the same way.
    const HRESULT32 result = HRLN_HTSRV_g.pHM->CreateSafeArray(HTSRV_UPLOAD_SLOTS, sizeof(void*), HRLN_HTSRV_g.unUploadTimeout,
                                                               HRLN_HTSRV_DeleteUploadCtxtCB, HRLN_HM_LOCK_NONE, nullptr,
                                                               &HRLN_HTSRV_g.pUploads);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Creating upload context array failed\n");
    }
    return HTSRV_OK;
}

// Filled by position, so the order must follow the declaration of HRLN_HTTPSERVICE_IF exactly; two
// entries of the same signature could be swapped without an error from the language.
constexpr HRLN_HTTPSERVICE_IF HRLN_HTSRV_g_Interface = {
    sizeof(HRLN_HTTPSERVICE_IF),
    nullptr,
    HRLN_HTSRV_CreateGlobalID,
    HRLN_HTSRV_WriteGlobalID,
    HRLN_HTSRV_FreeGlobalID,
    HRLN_HTSRV_GetRawGlobalID,
    HRLN_HTSRV_GetURLParam,
    HRLN_HTSRV_GetHTTPParam,
    HRLN_HTSRV_GetParamByName,
    HRLN_HTSRV_GetCookie,
    HRLN_HTSRV_InitPostReceiving,
    HRLN_HTSRV_CancelPostReceiving,
    HRLN_HTSRV_BuildLocation,
    HRLN_HTSRV_VerifyRedirect,
    HRLN_HTSRV_VerifyRedirectByName,
    HRLN_HTSRV_SendObjectMoved,
    HRLN_HTSRV_GetLanguage,
    HRLN_HTSRV_EnumRequestParameter,
    HRLN_HTSRV_ResetParameterEnum,
    HRLN_HTSRV_GetNextParameter,
    HRLN_HTSRV_FindRequestParameter,
    HRLN_HTSRV_GetParamCount,
    HRLN_HTSRV_FreeParameterEnum,
    HRLN_HTSRV_WS_Init,
    HRLN_HTSRV_WS_GetSubProtocols,
    HRLN_HTSRV_WS_GetExtensions,
    HRLN_HTSRV_WS_EnableEvent,
    HRLN_HTSRV_WS_SendMessage,
    HRLN_HTSRV_WS_Close,
    HRLN_HTSRV_ReadRequest,
    HRLN_HTSRV_FreeReadRequest,
    HRLN_HTSRV_MatchEndpoint,
    HRLN_HTSRV_SendResponse,
    HRLN_HTSRV_NewEndpointConfig,
    HRLN_HTSRV_FreeEndpointConfig,
};

}  // namespace

HRESULT32 HRLN_InitializeHTTPService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pMCB);
    HRLN_HTSRV_g = HTSRV_STATE{};
    HRLN_HTSRV_g_bStopped = false;
    // The defaults must be in place before the lookup, because HRLN_HTTPService_LoadedCB may
    // already read the upload timeout during it.
    HRLN_HTSRV_g.unUploadTimeout = 5000;
    HRLN_HTSRV_g.unMaxUploadParams = 10;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_HTSRV_g_aServices, HRLN_HTTPService_LoadedCB);
    if (!HRLN_IS_ERROR(result)) {
        // Possible only after the lookup, which supplies pEscaper; reading the configuration
        // depends on pXML in the same way.
        result = HRLN_HTSRV_g.pEscaper->NewInstance("WWW-URLENCODED", nullptr, &HRLN_HTSRV_g.pURLDecoder);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Creating URL decoder failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HTSRV_WS_InitWebSockets(a_pMCB);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Initializing WebSockets failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HTSRV_ReadConfig(a_strServiceName);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Reading configuration failed\n");
        }
    }
    // Reached after failed steps too: the result is passed on, so success and failure leave
    // through this one call.
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_HTSRV_g_Interface, HRLN_HTSRV_Cleanup, a_hModule, HRLN_LVL_ERROR,
                               " Failed: Register Service failed.");
    return HRLN_RETAG(result, MODULE_HTTPSERVICE);
}
