// The module control block: the core interface table handed to every package
// and application. 69 pointer-width words; word k is member k.
#pragma once

#include "harlune/Core/HarluneCore/HrlnTypes.h"

struct MCB;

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

// A node of the configuration document (the XML service's node).
struct HRLN_XML_PT_internalNode;
// Start-up completion callback (word 49), run once by HRLN_MCB_StartupComplete.
using HRLN_PFN_STARTUP_COMPLETE = HRESULT32 (*)();

struct MCB {
    uintptr_t unSize;                                                                   // 0
    HRLN_PFN_GetMMI GetMMI;                                                             // 1
    HRESULT32 (*PreRegisterService)(HRLN_STRARG a_strServiceName, HRLN_PFN_SERVICE_INIT a_Initializer); // 2
    HRESULT32 (*InitPreRegisteredService)(HRLN_STRARG a_strServiceName);                // 3
    HRLN_PFN_UNTYPED InitApplication;                                                   // 4
    HRLN_PFN_UNTYPED RegisterApplication;                                               // 5
    HRLN_PFN_UNTYPED RegisterApplicationEx;                                             // 6
    HRLN_PFN_UNTYPED UnregisterApplication;                                             // 7
    HRLN_PFN_UNTYPED RegisterExtension;                                                 // 8
    HRLN_PFN_UNTYPED GetExtensionEntry;                                                 // 9
    HRESULT32 (*RegisterService)(HRLN_STRARG a_strServiceName, const void* a_pTable,
                                 HRLN_PFN_SERVICE_CLEANUP a_pfnCleanup, uintptr_t a_hModule); // 10
    HRESULT32 (*FreeService)(HRLN_STRARG a_strServiceName, const void** a_ppService);   // 11
    HRESULT32 (*UnregisterService)(HRLN_STRARG a_strServiceName);                       // 12
    HRESULT32 (*LookUpService)(HRLN_STRARG a_strServiceName, const void** a_ppService); // 13
    HRESULT32 (*LookUpServiceEx)(HRLN_STRARG a_strServiceName, const void** a_ppIgnored,
                                 HRLN_PFN_SERVICE_REGISTERED a_pInformServiceRegistered, void* a_pCookie); // 14
    HRLN_PFN_UNTYPED GetAppCallEntry;                                                   // 15
    HRLN_PFN_UNTYPED FindErrorNode;                                                     // 16
    HRESULT32 (*GetConfigBase)(HRLN_STRARG a_strPackageName, HRLN_XML_PT_internalNode** a_pndeConfigBase); // 17
    HRESULT32 (*FreeConfigBase)(HRLN_XML_PT_internalNode** a_pndeConfigBase, uint32_t a_bSave); // 18
    HRLN_PFN_UNTYPED GetSystemSection;                                                  // 19
    HRLN_PFN_UNTYPED GetRootNode;                                                       // 20
    HRLN_PFN_UNTYPED GetConfigSheet;                                                    // 21
    HRLN_PFN_UNTYPED GetConfigDoc;                                                      // 22
    HRLN_PFN_UNTYPED CommitConfigXML;                                                   // 23
    HRLN_PFN_UNTYPED GetSetting;                                                        // 24
    HRLN_PFN_UNTYPED GetNumberSetting;                                                  // 25
    HRLN_PFN_UNTYPED SetLanguage;                                                       // 26
    HRLN_PFN_UNTYPED GetLanguage;                                                       // 27
    HRLN_PFN_UNTYPED GetSystemRootDirectory;                                            // 28
    HRLN_PFN_UNTYPED GetWWWRootDirectory;                                               // 29
    HRLN_PFN_UNTYPED GetWebsitePrefix;                                                  // 30
    HRLN_PFN_UNTYPED GetConfigParam;                                                    // 31
    HRESULT32 (*GetConfigOption)(uint32_t a_unOptionCode, void* a_pOption, uint32_t* a_punLength); // 32
    HRLN_PFN_UNTYPED SetSystemRootDirectory;                                            // 33
    HRLN_PFN_UNTYPED SetWWWRootDirectory;                                               // 34
    HRLN_PFN_TRACE Trace;                                                               // 35 the log call
    HRESULT32 (*GetTraceOutput)(HRLN_PFN_TRACE_OUTPUT* a_ppfnOutput, void** a_ppvCookie); // 36
    HRLN_PFN_TRACEBUFFER TraceBuffer;                                                   // 37
    HRLN_PFN_SET_TRACE_LEVEL SetTraceLevel;                                             // 38
    HRLN_PFN_GET_TRACE_SETTINGS GetTraceSettings;                                       // 39
    HRESULT32 (*HookTrace)(const HRLN_TRACE_FUNCTIONS* a_pNewTraceFunctions,
                           HRLN_TRACE_FUNCTIONS* a_pPrevious);                          // 40
    HRESULT32 (*ResetTraceHook)();                                                      // 41
    HRLN_PFN_UNTYPED RegisterEarlyShutdownInform;                                       // 42
    HRESULT32 (*CreateGUID)(uint8_t* a_pGuid);                                          // 43
    HRESULT32 (*GetMMIVersion)(uint32_t* a_punMMIVersion);                              // 44
    HRLN_PFN_UNTYPED RequestShutdown;                                                   // 45
    HRLN_PFN_UNTYPED SignalApplication;                                                 // 46
    uint32_t (*GetConnTimeout)();                                                       // 47 ms; null: not set
    HRLN_PFN_UNTYPED StartupComplete;                                                   // 48
    HRESULT32 (*RegisterCompletionCB)(HRLN_PFN_STARTUP_COMPLETE a_cbComplete);          // 49
    HRLN_PFN_UNTYPED MatchExtension;                                                    // 50
    HRESULT32 (*GetEnv)(uint32_t* a_punUsedBuffer, char* a_pBuffer, uint32_t a_unSize, HRLN_STRARG a_strVarName); // 51
    HRESULT32 (*QueryEnv)(HRLN_STRARG a_strVarName);                                    // 52
    HRESULT32 (*SetMaxHandleUsage)(uintptr_t a_hModule, uint32_t a_unMaxCount);         // 53
    HRLN_PFN_UNTYPED RegisterServer;                                                    // 54
    HRLN_PFN_UNTYPED UnregisterServer;                                                  // 55
    HRLN_PFN_UNTYPED EnableServer;                                                      // 56
    HRLN_PFN_UNTYPED DisableServer;                                                     // 57
    HRLN_PFN_UNTYPED OpenServer;                                                        // 58
    HRLN_PFN_UNTYPED CloseServer;                                                       // 59
    HRLN_PFN_UNTYPED FindServer;                                                        // 60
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
