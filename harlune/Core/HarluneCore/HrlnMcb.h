// The module control block: the core interface table handed to every package
// and application. 69 pointer-width words; word k is member k.
#pragma once

#include "harlune/Core/HarluneCore/HrlnTypes.h"

struct MCB;

// The library's build text (trace banner, core variables) and its version word.
#define HRLN_BUILD_TEXT "harlune P08.02.01.01, build Jul 28 2023 32 Bit"
constexpr uint32_t HRLN_VERSION_DWORD = 0x08020101;

// Tables of the six core services held in words 63 to 68.
struct HRLN_MEM_IF;
struct HRLN_TIMER_IF;
struct HRLN_HASHTABLE2_IF;
struct HRLN_STRING_IF;
struct HRLN_STREAM_IF;
struct HRLN_LISTMGMT_IF;

// Package initialiser: (service name, MCB, module handle, registry record or 0).
using HRLN_PFN_SERVICE_INIT = HRESULT32 (*)(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
// Package clean-up: (holders the service still has, stop regardless); answers
// 0x6045 once unloaded, 0x6046 when it stays for now. HrlnService.h decides it.
using HRLN_PFN_SERVICE_CLEANUP = HRESULT32 (*)(uint32_t a_unLoadCount, uint32_t a_unForce);
// Callback of a parked lookup: (name, table, cookie, fourth word).
using HRLN_PFN_SERVICE_REGISTERED = HRESULT32 (*)(HRLN_STRARG a_strServiceName, const void* a_pTable, void* a_pCookie, uintptr_t a_unFourth);
// Trace output of the host: (text, length or -1, cookie).
using HRLN_PFN_TRACE_OUTPUT = void (*)(const char* a_strText, int32_t a_nLength, void* a_pCookie);
// printf checking for every log call made through word 35.
typedef HRESULT32 (*HRLN_PFN_TRACE)(uint32_t a_unCode, uint32_t a_unLine, const char* a_strFile, const char* a_strFormat, ...)
    __attribute__((format(printf, 4, 5)));
using HRLN_PFN_TRACEBUFFER = HRESULT32 (*)(uint32_t a_unCode, uint32_t a_unLine, const char* a_strFile, const char* a_strMessage, uint32_t a_unLength);
using HRLN_PFN_SET_TRACE_LEVEL = HRESULT32 (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t a_unLevel);
using HRLN_PFN_GET_TRACE_SETTINGS = HRESULT32 (*)(void* a_hHandle, uint32_t* a_pun1, uint32_t* a_pun2, uint32_t* a_pun3, uint32_t* a_pun4, uint32_t* a_pun5, uint32_t* a_punLevel);
// What a trace hook puts into words 35, 38 and 39.
struct HRLN_TRACE_FUNCTIONS {
    HRLN_PFN_TRACE pfnTrace;
    HRLN_PFN_SET_TRACE_LEVEL pfnSetTraceLevel;
    HRLN_PFN_GET_TRACE_SETTINGS pfnGetTraceSettings;
};

// Slot not typed yet: the package that implements it gives it its real type here.
using HRLN_PFN_UNTYPED = void (*)();

// The configuration document and its nodes (the XML service's records).
struct HRLN_XML_PT_internalSheet;
struct HRLN_XML_PT_internalNode;
// Start-up completion callback (word 49), run once by HRLN_MCB_StartupComplete.
using HRLN_PFN_STARTUP_COMPLETE = HRESULT32 (*)();

// The request block and the connection slot of the HTTP core, and an object-model value.
struct ECB;
struct CIB;
struct HRLN_OMU_VALUE;
// Application start (words 4): (application name, URL path, MCB, parameter).
using HRLN_PFN_APP_INIT = HRESULT32 (*)(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                        uintptr_t a_unParam);
// Request callback of an application (word 5): (request block).
using HRLN_PFN_APP_REQUEST = HRESULT32 (*)(ECB* a_pECB);
// Call entry of an application (word 6): (request block, call cookie).
using HRLN_PFN_APP_CALL_ENTRY = HRESULT32 (*)(ECB* a_pECB, void* a_pvCookie);
// Callback of an HTTP extension (word 8): (cookie, request block, local port).
using HRLN_PFN_EXTENSION = HRESULT32 (*)(void* a_pvCookie, ECB* a_pECB, uint32_t a_unLocalPort);
// Unload callback of an application, extension or server entry: (0, 1, name).
using HRLN_PFN_ENTRY_UNLOAD = HRESULT32 (*)(uint32_t a_unArg1, uint32_t a_unArg2, const char* a_strName);
// Early-shutdown callback (word 42): (cookie).
using HRLN_PFN_EARLY_SHUTDOWN = void (*)(void* a_pvCookie);

// Socket callback of the server records (the socket interface's event callback).
struct HRLN_SOCKS_Socket;
using HRLN_PFN_SERVER_SOCKET_CB = HRESULT32 (*)(HRLN_SOCKS_Socket* a_hSock, uint32_t a_unEvent, void* a_pCookie,
                                                uint16_t a_unLocalPort, uint32_t a_unIsTls);
// The listening sockets of one family (HrlnEntries.h).
struct HRLN_MCB_SERVER_INFO;

struct MCB {
    uintptr_t unSize;                                                                   // 0
    HRLN_PFN_GetMMI GetMMI;                                                             // 1
    HRESULT32 (*PreRegisterService)(HRLN_STRARG a_strServiceName, HRLN_PFN_SERVICE_INIT a_Initializer); // 2
    HRESULT32 (*InitPreRegisteredService)(HRLN_STRARG a_strServiceName);                // 3
    HRESULT32 (*InitApplication)(const char* a_strApplicationName, const char* a_strApplicationPath,
                                 HRLN_PFN_APP_INIT a_fpInitFunction, uintptr_t a_unParam);        // 4
    HRESULT32 (*RegisterApplication)(const char* a_strUrlPath, HRLN_PFN_APP_REQUEST a_pfnRequest,
                                     HRLN_PFN_ENTRY_UNLOAD a_pfnUnload, uintptr_t a_hModule);      // 5
    HRESULT32 (*RegisterApplicationEx)(const char* a_strUrl, HRLN_PFN_APP_CALL_ENTRY a_pfnCallEntry, void* a_pvCallCookie,
                                       HRLN_PFN_ENTRY_UNLOAD a_pfnUnload, uintptr_t a_hModule);    // 6
    HRESULT32 (*UnregisterApplication)(const char* a_strUrlPath);                       // 7
    HRESULT32 (*RegisterExtension)(const char* a_strName, HRLN_PFN_EXTENSION a_pfnCallback, void* a_pvCookie); // 8
    HRESULT32 (*GetExtensionEntry)(HRLN_PFN_EXTENSION* a_pfpExtensionCB, void** a_ppvExtensionCookie,
                                   void** a_ppvHandle);                                        // 9
    HRESULT32 (*RegisterService)(HRLN_STRARG a_strServiceName, const void* a_pTable,
                                 HRLN_PFN_SERVICE_CLEANUP a_pfnCleanup, uintptr_t a_hModule); // 10
    HRESULT32 (*FreeService)(HRLN_STRARG a_strServiceName, const void** a_ppService);   // 11
    HRESULT32 (*UnregisterService)(HRLN_STRARG a_strServiceName);                       // 12
    HRESULT32 (*LookUpService)(HRLN_STRARG a_strServiceName, const void** a_ppService); // 13
    HRESULT32 (*LookUpServiceEx)(HRLN_STRARG a_strServiceName, const void** a_ppIgnored,
                                 HRLN_PFN_SERVICE_REGISTERED a_pInformServiceRegistered, void* a_pCookie); // 14
    // The next application for the request path of a connection (the HTTP core's, while it runs).
    HRESULT32 (*GetAppCallEntry)(CIB* a_pConnId, HRLN_PFN_APP_CALL_ENTRY* a_pfpCallEntry, void** a_ppvCallCookie,
                                 void** a_ppvHandle);                                   // 15
    HRESULT32 (*FindErrorNode)(uint32_t a_unCode, uint32_t a_unSubCode, uint32_t a_bCustom, HRLN_STRARG a_strName,
                               HRLN_XML_PT_internalNode** a_pndeErrorNode, uint32_t* a_pbNameMissing,
                               uint32_t* a_pbFallbackUsed, const char** a_pstrCode, uint32_t* a_punCodeLen); // 16
    HRESULT32 (*GetConfigBase)(HRLN_STRARG a_strPackageName, HRLN_XML_PT_internalNode** a_pndeConfigBase); // 17
    HRESULT32 (*FreeConfigBase)(HRLN_XML_PT_internalNode** a_pndeConfigBase, uint32_t a_bSave); // 18
    HRLN_XML_PT_internalNode* (*GetSystemSection)(HRLN_STRARG a_strSectionName);        // 19
    HRLN_XML_PT_internalNode* (*GetRootNode)();                                         // 20
    HRLN_XML_PT_internalSheet* (*GetConfigSheet)();                                     // 21
    HRESULT32 (*GetConfigDoc)(MSTR* a_pmstrXMLOrigXMLDoc);                              // 22
    HRESULT32 (*CommitConfigXML)();                                                     // 23
    HRESULT32 (*GetSetting)(HRLN_STRARG a_mstrPath, HRLN_STRARG a_strDefault, MSTR** a_ppmstrValue); // 24
    HRESULT32 (*GetNumberSetting)(HRLN_STRARG a_mstrPath, size_t a_unDefault, size_t* a_punValue); // 25
    HRESULT32 (*SetLanguage)(HRLN_STRARG a_pmstrLanguage);                              // 26
    HRESULT32 (*GetLanguage)(char* a_pstrLanguage);                                     // 27 (101 bytes)
    HRESULT32 (*GetSystemRootDirectory)(const char** a_pstrDirectory);                  // 28
    HRESULT32 (*GetWWWRootDirectory)(const char** a_pstrDirectory);                     // 29
    HRESULT32 (*GetWebsitePrefix)(MSTR* a_mstrWebSitePrefix);                           // 30
    HRESULT32 (*GetConfigParam)(HRLN_STRARG a_mstrParameterName, HRLN_OMU_VALUE* a_pParameterValue); // 31
    HRESULT32 (*GetConfigOption)(uint32_t a_unOptionCode, void* a_pOption, uint32_t* a_punLength); // 32
    HRESULT32 (*SetSystemRootDirectory)(const char* a_strSystemRootDirectory);          // 33
    HRESULT32 (*SetWWWRootDirectory)(const char* a_strWWWRootDirectory);                // 34
    HRLN_PFN_TRACE Trace;                                                               // 35 the log call
    HRESULT32 (*GetTraceOutput)(HRLN_PFN_TRACE_OUTPUT* a_ppfnOutput, void** a_ppvCookie); // 36
    HRLN_PFN_TRACEBUFFER TraceBuffer;                                                   // 37
    HRLN_PFN_SET_TRACE_LEVEL SetTraceLevel;                                             // 38
    HRLN_PFN_GET_TRACE_SETTINGS GetTraceSettings;                                       // 39
    HRESULT32 (*HookTrace)(const HRLN_TRACE_FUNCTIONS* a_pNewTraceFunctions,
                           HRLN_TRACE_FUNCTIONS* a_pPrevious);                          // 40
    HRESULT32 (*ResetTraceHook)();                                                      // 41
    HRESULT32 (*RegisterEarlyShutdownInform)(HRLN_PFN_EARLY_SHUTDOWN a_pfnCallback, void* a_pvCookie); // 42
    HRESULT32 (*CreateGUID)(uint8_t* a_pGuid);                                          // 43
    HRESULT32 (*GetMMIVersion)(uint32_t* a_punMMIVersion);                              // 44
    HRESULT32 (*RequestShutdown)();                                                     // 45
    HRESULT32 (*SignalApplication)();                                                   // 46
    uint32_t (*GetConnTimeout)();                                                       // 47 (ms)
    HRESULT32 (*StartupComplete)();                                                     // 48
    HRESULT32 (*RegisterCompletionCB)(HRLN_PFN_STARTUP_COMPLETE a_cbComplete);          // 49
    uint32_t (*MatchExtension)(const char* a_strURL, char* a_strPattern, uint32_t a_unPatternLength,
                               uint32_t* a_punMatchedLength, uint32_t* a_pbStop);       // 50
    HRESULT32 (*GetEnv)(uint32_t* a_punUsedBuffer, char* a_pBuffer, uint32_t a_unSize, HRLN_STRARG a_strVarName); // 51
    HRESULT32 (*QueryEnv)(HRLN_STRARG a_strVarName);                                    // 52
    HRESULT32 (*SetMaxHandleUsage)(uintptr_t a_hModule, uint32_t a_unMaxCount);         // 53
    HRESULT32 (*RegisterServer)(const char* a_strName, const char* a_strFamily, HRLN_PFN_SERVER_SOCKET_CB a_pfnSocketCB,
                                uintptr_t a_unCookieWord, void* a_pvSocketCookie, HRLN_PFN_ENTRY_UNLOAD a_pfnUnload,
                                uintptr_t a_hModule);                                  // 54
    HRESULT32 (*UnregisterServer)(const char* a_strName);                               // 55
    HRESULT32 (*EnableServer)(const char* a_strFamily, const char* a_strId);            // 56
    HRESULT32 (*DisableServer)(const char* a_strFamily, const char* a_strId);           // 57
    HRESULT32 (*OpenServer)(const char* a_strFamily, const char* a_strId);              // 58
    HRESULT32 (*CloseServer)(const char* a_strFamily, const char* a_strId);             // 59
    HRESULT32 (*FindServer)(const char* a_strFamily, const char* a_strId, HRLN_MCB_SERVER_INFO** a_ppInfo,
                            uint32_t* a_punIndex);                                    // 60
    uintptr_t unEarlyShutdown;                                                          // 61
    uintptr_t unShutdownRequested;                                                      // 62
    const HRLN_MEM_IF* pMem;                                                            // 63
    const HRLN_TIMER_IF* pTimer;                                                        // 64
    const HRLN_HASHTABLE2_IF* pHashTable2;                                              // 65
    const HRLN_STRING_IF* pString;                                                      // 66
    const HRLN_STREAM_IF* pStream;                                                      // 67
    const HRLN_LISTMGMT_IF* pListMgmt;                                                  // 68
};

static_assert(sizeof(MCB) == 69 * sizeof(void*), "MCB has 69 words");
static_assert(offsetof(MCB, Trace) == 35 * sizeof(void*), "the log call is word 35");
static_assert(offsetof(MCB, pListMgmt) == 68 * sizeof(void*), "ListMgmt table is word 68");

// The core's MCB while the core is up; null before start and after stop.
extern MCB* HRLN_g_pMCB;

// Whether the server's stop was asked of the core (early shutdown, or a stop
// request): the one reading of words 61 and 62.
inline bool HRLN_MCB_StopAsked(const MCB* a_pMCB)
{
    return a_pMCB != nullptr && (a_pMCB->unEarlyShutdown != 0 || a_pMCB->unShutdownRequested != 0);
}

// Typed forms of the registry calls, so callers keep their table pointers typed.
template <class TABLE>
inline HRESULT32 HRLN_LookUp(MCB* a_pMCB, HRLN_STRARG a_strName, const TABLE** a_ppTable)
{
    return a_pMCB->LookUpService(a_strName, reinterpret_cast<const void**>(a_ppTable));
}
template <class TABLE>
inline HRESULT32 HRLN_Free(MCB* a_pMCB, HRLN_STRARG a_strName, const TABLE** a_ppTable)
{
    return a_pMCB->FreeService(a_strName, reinterpret_cast<const void**>(a_ppTable));
}
