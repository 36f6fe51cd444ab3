// The tables of named entries behind the MCB: applications (URL paths served
// by a request callback), HTTP extensions (called for every request before the
// applications) and server records (the listening sockets of one address
// family); with the start-up completion and early-shutdown callbacks.
#pragma once

#include "harlune/Core/HarluneCore/HrlnConfig.h"

constexpr uint32_t HRLN_MCB_MAX_APPLICATIONS = 40;
constexpr uint32_t HRLN_MCB_MAX_EXTENSIONS = 5;
constexpr uint32_t HRLN_MCB_MAX_SERVERS = 8;
constexpr uint32_t HRLN_MCB_MAX_COMPLETIONCBS = 100;
constexpr uint32_t HRLN_MCB_MAX_SHUTDOWNCBS = 6;

// A server record: the configured servers of one family and their listening
// sockets (null while that server is not listening).
struct HRLN_MCB_SERVER_INFO {
    HRLN_PFN_SERVER_SOCKET_CB pfnSocketCB;
    void* pvSocketCookie;
    uint32_t unServerConfigs;
    HRLN_CORE_SERVER_ENTRY** apConfigs;
    HRLN_SOCKS_Socket** ahSockets;
};

// The host's shutdown notification, called as (cookie, 0) for a requested
// shutdown and (cookie, 1) to signal the application.
using HRLN_PFN_SHUTDOWN_NOTIFY = uint32_t (*)(void* a_pvCookie, uint32_t a_unSignal);

// ---- applications and extensions (MCB words 4 to 9, 15, 50) ----------------------
HRESULT32 HRLN_MCB_InitApplication(const char* a_strApplicationName, const char* a_strApplicationPath,
                                   HRLN_PFN_APP_INIT a_fpInitFunction, uintptr_t a_unParam);
HRESULT32 HRLN_MCB_RegisterApplication(const char* a_strUrlPath, HRLN_PFN_APP_REQUEST a_pfnRequest,
                                       HRLN_PFN_ENTRY_UNLOAD a_pfnUnload, uintptr_t a_hModule);
HRESULT32 HRLN_MCB_RegisterApplicationEx(const char* a_strUrl, HRLN_PFN_APP_CALL_ENTRY a_pfnCallEntry, void* a_pvCallCookie,
                                         HRLN_PFN_ENTRY_UNLOAD a_pfnUnload, uintptr_t a_hModule);
HRESULT32 HRLN_MCB_OnNewRequestWrapper(ECB* a_pECB, void* a_pvCookie);
HRESULT32 HRLN_MCB_UnregisterApplication(const char* a_strUrlPath);
HRESULT32 HRLN_MCB_RegisterExtension(const char* a_strName, HRLN_PFN_EXTENSION a_pfnCallback, void* a_pvCookie);
HRESULT32 HRLN_MCB_GetExtensionEntry(HRLN_PFN_EXTENSION* a_pfpExtensionCB, void** a_ppvExtensionCookie, void** a_ppvHandle);
// The next application for a request path (the request block's 512-byte path
// buffer), after the one in a_ppvHandle; "/DefApp" when none matches. The path
// info points behind the matched prefix. The HTTP core's word 15 answers
// through it with its request block.
HRESULT32 HRLN_MCB_SelectApplication(char* a_strPath, HRLN_PFN_APP_CALL_ENTRY* a_pfpCallEntry, void** a_ppvCallCookie,
                                     void** a_ppvHandle, char** a_pstrPathInfo);
uint32_t HRLN_MCB_MatchExtension(const char* a_strURL, char* a_strPattern, uint32_t a_unPatternLength,
                                 uint32_t* a_punMatchedLength, uint32_t* a_pbStop);

// ---- servers (MCB words 54 to 60) -------------------------------------------------------
HRESULT32 HRLN_MCB_RegisterServer(const char* a_strName, const char* a_strFamily, HRLN_PFN_SERVER_SOCKET_CB a_pfnSocketCB,
                                  uintptr_t a_unCookieWord, void* a_pvSocketCookie, HRLN_PFN_ENTRY_UNLOAD a_pfnUnload,
                                  uintptr_t a_hModule);
HRESULT32 HRLN_MCB_UnregisterServer(const char* a_strName);
HRESULT32 HRLN_MCB_FindServer(const char* a_strFamily, const char* a_strId, HRLN_MCB_SERVER_INFO** a_ppInfo,
                              uint32_t* a_punIndex);
HRESULT32 HRLN_MCB_OpenServer(const char* a_strFamily, const char* a_strId);
HRESULT32 HRLN_MCB_CloseServer(const char* a_strFamily, const char* a_strId);
HRESULT32 HRLN_MCB_EnableServer(const char* a_strFamily, const char* a_strId);
HRESULT32 HRLN_MCB_DisableServer(const char* a_strFamily, const char* a_strId);

// ---- callbacks and signals (MCB words 42, 45, 46, 48, 49) --------------------------------
HRESULT32 HRLN_MCB_RegisterCompletionCB(HRLN_PFN_STARTUP_COMPLETE a_cbComplete);
HRESULT32 HRLN_MCB_StartupComplete();
HRESULT32 HRLN_MCB_RegisterEarlyShutdownInform(HRLN_PFN_EARLY_SHUTDOWN a_pfnCallback, void* a_pvCookie);
HRESULT32 HRLN_MCB_EarlyShutdown();
HRESULT32 HRLN_MCB_RequestShutdown();
HRESULT32 HRLN_MCB_SignalApplication();
// The HTTP core hands over the host's notification when it starts.
void HRLN_MCB_SetShutdownNotification(HRLN_PFN_SHUTDOWN_NOTIFY a_pfnNotify, void* a_pvCookie);
