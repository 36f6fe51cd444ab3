// Start and stop of the HTTP layer: services, settings, the connection table,
// configured headers, listening servers and hooks (see HttpCore.h).
#include <cstdio>
#include <iterator>

#include "harlune/Core/HTTPCore/HttpInternal.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/XML/XML.h"

HRLN_HTTP_STATE HRLN_HTTP_g{};

namespace {

struct HOOK_ROW {
    uint32_t unId;
    const char* strName;
    const char* strDescription;
};

constexpr char FINALIZED_TEXT[] = "Indicates that a response about being sent. Gets called AFTER the default headers are getting set.";

constexpr HOOK_ROW HOOKS[HRLN_HTTP_HOOK_COUNT] = {
    {HRLN_HTTP_HOOK_HEADERS_PARSED, "HttpHeadersParsed", "Indicates that the headers were parsed"},
    {HRLN_HTTP_HOOK_PRE_FINALIZED_HEADERS, "HttpPreFinalizedHeaders", FINALIZED_TEXT},
    {HRLN_HTTP_HOOK_POST_FINALIZED_HEADERS, "HttpPostFinalizedHeaders", FINALIZED_TEXT},
    {HRLN_HTTP_HOOK_SENT_RESPONSE, "HttpSentResponse", "Indicates that an HTTP response was sent to remote."},
    {HRLN_HTTP_HOOK_DISPATCHED_EXTENSIONS, "HttpDispatchedExtensions",
     "Gets called BEFORE dispatching HTTP extensions starts and AFTER authentication was done"},
    {HRLN_HTTP_HOOK_DISPATCHED_APPLICATIONS, "HttpDispatchedApplications",
     "Gets called BEFORE dispatching HTTP applications starts and AFTER dispatching HTTP extensions was done"},
    {HRLN_HTTP_HOOK_CORE_INITIALIZED, "HTTPCoreInitialized", "Gets called after HTTP Core is initialized and ready for operation"},
};

// Looked up at start; released in the reverse order at the stop.
const HRLN_SERVICE_DEP START_SERVICES[] = {
    HRLN_Dep("Hook", &HRLN_HTTP_g.pHook, HRLN_DEP_OPTIONAL),
    HRLN_Dep("ConvSrvc", &HRLN_HTTP_g.pConv, HRLN_DEP_OPTIONAL),
    HRLN_Dep("Authentication", &HRLN_HTTP_g.pAuth, HRLN_DEP_OPTIONAL),
    HRLN_Dep("SockIF", &HRLN_HTTP_g.pSockIF),
    HRLN_Dep("DefAppService", &HRLN_HTTP_g.pDefApp),
    HRLN_Dep("HRLN_H2", &HRLN_HTTP_g.pH2),
};
// Looked up once the connection table runs.
const HRLN_SERVICE_DEP LATER_SERVICES[] = {
    HRLN_Dep("UserDataBase", &HRLN_HTTP_g.pUserDB),
    HRLN_Dep("FileSys", &HRLN_HTTP_g.pFileSys),
    HRLN_Dep("XML", &HRLN_HTTP_g.pXML),
};

constexpr char HTTPCORE_PATH[] = "/SERVERPAGES/CONFIGURATION_DATA/HTTPCORE/";

// One HTTPCORE value: a duration (ms by default) or a plain number; a missing
// node keeps the default, a value that does not convert too (logged).
void ReadSetting(const char* a_strName, bool a_bDuration, uint32_t* a_punValue)
{
    MCB* pMCB = HRLN_HTTP_g.pMCB;
    char strPath[128];
    std::snprintf(strPath, sizeof(strPath), "%s%s@VALUE", HTTPCORE_PATH, a_strName);
    MSTR* pmstrValue = nullptr;
    if (pMCB->GetSetting == nullptr || HRLN_IS_ERROR(pMCB->GetSetting(strPath, nullptr, &pmstrValue)) || pmstrValue == nullptr) {
        return;
    }
    if (pmstrValue->unLength != 0) {
        bool bValid = false;
        uint32_t unValue = 0;
        if (a_bDuration) {
            bValid = HRLN_IS_SUCCESS(HRLN_HTTP_g.pTimer->ToMilliSeconds(pmstrValue, "ms", &unValue));
        } else {
            size_t unNumber = 0;
            uint32_t unConsumed = 0;
            bValid = HRLN_IS_SUCCESS(HRLN_HTTP_g.pString->ToSizet(pmstrValue, &unNumber, &unConsumed)) &&
                     unConsumed == pmstrValue->unLength && unNumber <= UINT32_MAX;
            unValue = static_cast<uint32_t>(unNumber);
        }
        if (bValid) {
            *a_punValue = unValue;
        } else {
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_HTTP_Initialize", CORE_RESULT(ST_NULL_PARAM), "invalid %svalue for %s",
                            a_bDuration ? "time " : "", a_strName);
        }
    }
    HRLN_HTTP_g.pString->Free(&pmstrValue);
}

void ReadSettings()
{
    ReadSetting("HTTP_CONN_TIMEOUT", true, &HRLN_HTTP_g.unConnTimeout);
    ReadSetting("HTTP_WRITE_TIMEOUT", true, &HRLN_HTTP_g.unWriteTimeout);
    ReadSetting("HTTP_CONN_GRACE_PERIOD", true, &HRLN_HTTP_g.unGracePeriod);
    ReadSetting("HTTP_MAX_REQUESTS_PER_CONNECTION", false, &HRLN_HTTP_g.unMaxRequests);
}

// MCB word 47 while the layer runs: the value read at its start. Every direct
// send asks for it; reading the configuration there would cost each send an
// XPath query.
uint32_t CurrentConnTimeout()
{
    return HRLN_HTTP_g.unConnTimeout;
}
uint32_t (*g_pfnConfigConnTimeout)() = nullptr;

bool IsShuttingDown()
{
    return HRLN_HTTP_g.bShuttingDown;
}

// The connection table's view of the core: its settings, entry points and the
// operations of every connection.
HRLN_CIB_HTTP TableHandlers()
{
    HRLN_CIB_HTTP http{};
    http.pSockIF = HRLN_HTTP_g.pSockIF;
    http.unConnTimeout = HRLN_HTTP_g.unConnTimeout;
    http.unWriteTimeout = HRLN_HTTP_g.unWriteTimeout;
    http.unGracePeriod = HRLN_HTTP_g.unGracePeriod;
    http.IsShuttingDown = IsShuttingDown;
    http.OnNewData = HTTP_OnNewData;
    http.OnReadyForWrite = HTTP_OnReadyForWrite;
    http.DoExceptEvent = HRLN_HTTP_DoExceptEvent;
    http.SocketClosed = HTTP_SocketClosed;
    http.PeerEnded = HRLN_HTTP_PeerEnded;
    http.CloseConnection = HRLN_HTTP_InternalCloseConnection;
    http.ResetRequest = ECB_CleanUp;
    http.tConnOps.fpOnNewData = HRLN_H1_OnNewData;
    http.tConnOps.fpReadData = HRLN_HTTP_internal_ReadConnData;
    http.tConnOps.fpSendData = HRLN_InternalSendClient;
    http.tConnOps.fpHeadersParsed = HRLN_HTTP_HeadersParsed;
    http.tConnOps.fpWriteHeaders = HRLN_H1_WriteHeaders;
    http.tConnOps.fpCreateConnInfo = HRLN_CreateConnInfo;
    http.tConnOps.fpParseHeader = HRLN_ParseHeader;
    return http;
}

HRESULT32 OpenServer(const char* a_strFamily)
{
    MCB* pMCB = HRLN_HTTP_g.pMCB;
    HRESULT32 result = pMCB->RegisterServer(a_strFamily, a_strFamily, CoreSOCKCB, 0, nullptr, nullptr, 0);
    if (HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "    No server configured for family %s. Skipping.\n", a_strFamily);
        return HTTP_OK;
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = pMCB->OpenServer(a_strFamily, nullptr);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_HTTP_OpenServer", HRLN_RETAG(result, MODULE_CORE), " Failed: Opening server failed\n");
    }
    return HTTP_OK;
}

HRESULT32 RegisterHooks()
{
    HRESULT32 result = HTTP_OK;
    if (HRLN_HTTP_g.pHook == nullptr) {
        return result;
    }
    for (const HOOK_ROW& row : HOOKS) {
        const HRESULT32 one = HRLN_HTTP_g.pHook->Register(HRLN_HTTP_HOOK_FACILITY, row.unId, row.strName, row.strDescription,
                                                        &HRLN_HTTP_g.ahHooks[row.unId - 1]);
        if (HRLN_IS_ERROR(one)) {
            HRLN_BAILOUT_AS(HRLN_LVL_ERROR, "HRLN_HTTP_Initialize", one, " Failed: Registering hook failed\n");
            result = HRLN_RETAG(one, MODULE_CORE);
        }
    }
    return result;
}

void UnregisterHooks()
{
    for (HRLN_HOOK_HANDLE& hHook : HRLN_HTTP_g.ahHooks) {
        if (hHook != nullptr && HRLN_HTTP_g.pHook != nullptr) {
            HRLN_HTTP_g.pHook->Unregister(&hHook);
        }
        hHook = nullptr;
    }
}

void ReadAlternatePorts()
{
    uintptr_t unPort = 0;
    HRLN_HTTP_g.unAlternatePort = 0;
    HRLN_HTTP_g.unAlternateSslPort = 0;
    if (HRLN_IS_SUCCESS(HRLN_GetOption(HRLN_HTTP_g.pMCB, HRLN_OPTION_ALTERNATE_PORTNR, &unPort))) {
        HRLN_HTTP_g.unAlternatePort = static_cast<uint16_t>(unPort);
    }
    unPort = 0;
    if (HRLN_IS_SUCCESS(HRLN_GetOption(HRLN_HTTP_g.pMCB, HRLN_OPTION_ALTERNATE_SSL_PORTNR, &unPort))) {
        HRLN_HTTP_g.unAlternateSslPort = static_cast<uint16_t>(unPort);
    }
}

HRESULT32 Shutdown(bool a_bRestart)
{
    MCB* pMCB = HRLN_HTTP_g.pMCB;
    if (pMCB == nullptr || !HRLN_HTTP_g.bRunning) {
        return CORE_RESULT(ST_ALREADY_DONE);
    }
    for (const char* strFamily : {"HTTP", "HTTPS"}) {
        if (HRLN_IS_ERROR(pMCB->FindServer(strFamily, nullptr, nullptr, nullptr))) {
            continue;  // none configured, or a start that failed before it
        }
        if (a_bRestart) {
            pMCB->UnregisterServer(strFamily);
        } else {
            pMCB->CloseServer(strFamily, nullptr);
        }
    }
    UnregisterHooks();
    if (HRLN_HTTP_g.pSockIF != nullptr) {
        HRLN_HTTP_g.pSockIF->InterruptLoop(-1, a_bRestart ? HRLN_SOCKS_INTERRUPT_RESTART : HRLN_SOCKS_INTERRUPT_SHUTDOWN);
    }
    HRLN_HTTP_g.bShuttingDown = true;
    HRLN_HTTP_FreeHeaderConfig();
    HRLN_SVC_FreeAll(pMCB, LATER_SERVICES);
    HRLN_CIB_ShutDown();
    pMCB->GetAppCallEntry = nullptr;
    if (pMCB->GetConnTimeout == CurrentConnTimeout) {
        pMCB->GetConnTimeout = g_pfnConfigConnTimeout;
    }
    HRLN_SVC_FreeAll(pMCB, START_SERVICES);
    if (a_bRestart) {
        HRLN_CIB_Exit();
    } else {
        HRLN_HTTP_g.pfnNotify = nullptr;
        HRLN_HTTP_g.pvNotifyCookie = nullptr;
        HRLN_MCB_SetShutdownNotification(nullptr, nullptr);
    }
    HRLN_HTTP_g.bRunning = false;
    return CORE_RESULT(ST_ALREADY_DONE);
}

}  // namespace

HRESULT32 HRLN_HTTP_RaiseHook(uint32_t a_unId, void* a_pvData)
{
    HRLN_HOOK_HANDLE hHook = HRLN_HTTP_Hook(a_unId);
    if (hHook == nullptr || HRLN_HTTP_g.pHook == nullptr) {
        return HTTP_OK;
    }
    const HRESULT32 result = HRLN_HTTP_CallGuarded([&] { return HRLN_HTTP_g.pHook->Call(hHook, a_pvData); });
    return HRLN_HAS_STATUS(result, ST_NO_MEMORY) ? result : HTTP_OK;
}

HRESULT32 HRLN_HTTP_Initialize(HRLN_PFN_SHUTDOWN_NOTIFY a_pfnNotify, void* a_pvCookie)
{
    MCB* pMCB = HRLN_g_pMCB;
    HRLN_GUARD_PTR(MODULE_CORE, pMCB);
    if (HRLN_HTTP_g.bRunning) {
        HRLN_FAIL(HRLN_LVL_WARNING, CORE_RESULT(ST_WRONG_STATE), " Failed: HTTP layer already running\n");
    }
    HRLN_HTTP_g.pMCB = pMCB;
    HRLN_HTTP_g.pfnNotify = a_pfnNotify;
    HRLN_HTTP_g.pvNotifyCookie = a_pvCookie;
    HRLN_MCB_SetShutdownNotification(a_pfnNotify, a_pvCookie);
    for (HRLN_HOOK_HANDLE& hHook : HRLN_HTTP_g.ahHooks) {
        hHook = nullptr;
    }
    HRLN_HTTP_g.unConnTimeout = HTTP_CONN_TIMEOUT_DEFAULT;
    HRLN_HTTP_g.unWriteTimeout = HTTP_WRITE_TIMEOUT_DEFAULT;
    HRLN_HTTP_g.unGracePeriod = HTTP_CONN_GRACE_PERIOD_DEFAULT;
    HRLN_HTTP_g.unMaxRequests = HTTP_MAX_REQUESTS_DEFAULT;
    HRLN_HTTP_g.bShuttingDown = false;

    HRLN_HTTP_g.aServers = nullptr;
    HRLN_HTTP_g.unServers = 0;
    HRLN_GetOption(pMCB, HRLN_OPTION_SERVERS, &HRLN_HTTP_g.aServers, &HRLN_HTTP_g.unServers);
    ReadAlternatePorts();

    HRLN_HTTP_g.pMem = pMCB->pMem;
    HRLN_HTTP_g.pTimer = pMCB->pTimer;
    HRLN_HTTP_g.pString = pMCB->pString;
    HRLN_HTTP_g.pStream = pMCB->pStream;
    HRESULT32 result = HRLN_SVC_LookUp(pMCB, START_SERVICES, "HRLN_HTTP_Initialize");
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RETAG(result, MODULE_CORE), " Failed: Init_Applications failed.\n");
    }
    HRLN_HTTP_g.bRunning = true;
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE, "All modules loaded, init core sockets.\n");
    ReadSettings();

    const HRLN_CIB_HTTP http = TableHandlers();
    result = HRLN_CIB_StartUp(&http);
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_SVC_LookUp(pMCB, LATER_SERVICES, "HRLN_HTTP_Initialize");
    }
    pMCB->GetAppCallEntry = HRLN_HTTP_GetAppCallEntry;
    if (pMCB->GetConnTimeout != CurrentConnTimeout) {
        g_pfnConfigConnTimeout = pMCB->GetConnTimeout;
        pMCB->GetConnTimeout = CurrentConnTimeout;
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_HTTP_ReadHeaderConfig();
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Reading header configuration failed\n");
        }
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = OpenServer("HTTP");
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Opening HTTP server failed\n");
        }
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = OpenServer("HTTPS");
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Opening HTTPS server failed\n");
        }
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = RegisterHooks();
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Registering hooks failed");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        // A failed start holds nothing and stops as a restart does: the server
        // records go (the next start registers them again, and a port another
        // process holds may be free by then), the socket loop is not stopped
        // for good, and the start callback stays for the next try.
        Shutdown(true);
        return HRLN_RETAG(result, MODULE_CORE);
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, HRLN_BUILD_TEXT " HTTP initialized successfully\n");
    HRLN_HTTP_RaiseHook(HRLN_HTTP_HOOK_CORE_INITIALIZED, nullptr);
    return HTTP_OK;
}

HRESULT32 HRLN_HTTP_Terminate()
{
    return Shutdown(false);
}

HRESULT32 HRLN_HTTP_Restart()
{
    const HRLN_PFN_SHUTDOWN_NOTIFY pfnNotify = HRLN_HTTP_g.pfnNotify;
    void* pvCookie = HRLN_HTTP_g.pvNotifyCookie;
    Shutdown(true);
    return HRLN_HTTP_Initialize(pfnNotify, pvCookie);
}

HRESULT32 HRLN_HTTP_ResetConnTable()
{
    return HRLN_CIB_Exit();
}

uint32_t HRLN_HTTP_GetConnTimeout()
{
    uint32_t unTimeout = HTTP_CONN_TIMEOUT_DEFAULT;
    if (HRLN_HTTP_g.pMCB != nullptr && HRLN_HTTP_g.pTimer != nullptr && HRLN_HTTP_g.pString != nullptr) {
        ReadSetting("HTTP_CONN_TIMEOUT", true, &unTimeout);
    }
    return unTimeout;
}
