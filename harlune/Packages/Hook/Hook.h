// The Hook service ("Hook"): packages announce named events and others
// subscribe callbacks to them, in connection order, without calling each other.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Packages/JSON/Service/Json.h"

struct HRLN_HOOK_REC;       // a registered hook; its address is the hook handle
struct HRLN_HOOK_CALL_REC;  // a subscription; its address is the subscription handle

using HRLN_HOOK_HANDLE = HRLN_HOOK_REC*;
using HRLN_HOOK_CALL_HANDLE = HRLN_HOOK_CALL_REC*;

// Why a subscriber is called.
enum : uint32_t {
    HRLN_HOOK_REASON_CONNECTED = 1,
    HRLN_HOOK_REASON_UNSUBSCRIBED = 2,
    HRLN_HOOK_REASON_UNREGISTERED = 3,  // the subscription waits for the hook to come back
    HRLN_HOOK_REASON_RAISED = 4,        // the only reason that carries data
    HRLN_HOOK_REASON_SHUTDOWN = 5,
};

// Answering ST_LAST_ENTRY (any module) to a raise ends the round.
using HRLN_PFN_HOOK_CALLBACK = HRESULT32 (*)(HRLN_HOOK_CALL_HANDLE a_pCall, uint32_t a_unReason, void* a_pvCookie,
                                             void* a_pvData);

constexpr uint32_t HRLN_HOOK_MAX_HOOKS = 30;
constexpr uint32_t HRLN_HOOK_MAX_CALLS = 200;

struct HRLN_HOOK_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRESULT32 (*Subscribe)(uint32_t a_unFacility, uint32_t a_unHook, HRLN_PFN_HOOK_CALLBACK a_fpCallback,
                           void* a_pvCookie, HRLN_HOOK_CALL_HANDLE* a_ppCall);
    HRESULT32 (*SubscribeByName)(HRLN_STRARG a_strName, HRLN_PFN_HOOK_CALLBACK a_fpCallback, void* a_pvCookie,
                                 HRLN_HOOK_CALL_HANDLE* a_ppCall);
    HRESULT32 (*Unsubscribe)(HRLN_HOOK_CALL_HANDLE* a_ppCall);
    HRESULT32 (*GetCookie)(HRLN_HOOK_CALL_HANDLE a_pCall, void** a_ppvCookie);
    HRESULT32 (*SetCookie)(HRLN_HOOK_CALL_HANDLE a_pCall, void* a_pvCookie);
    // Name and description are kept by reference: they must outlive the hook.
    HRESULT32 (*Register)(uint32_t a_unFacility, uint32_t a_unHook, HRLN_STRARG a_strName,
                          HRLN_STRARG a_strDescription, HRLN_HOOK_HANDLE* a_ppHook);
    HRESULT32 (*Unregister)(HRLN_HOOK_HANDLE* a_ppHook);
    // Always answers success: subscribers hand their answers back through the data.
    HRESULT32 (*Call)(HRLN_HOOK_HANDLE a_pHook, void* a_pvData);
};

HRLN_SLOT_CHECK(HRLN_HOOK_IF, Subscribe, 0);
HRLN_SLOT_CHECK(HRLN_HOOK_IF, Call, 7);
static_assert(sizeof(HRLN_HOOK_IF) == 10 * sizeof(void*), "the Hook table has 10 words");

// Data of the hook "GetHealthInfo": a subscriber names its section, builds a JSON
// writer with the given "HRLN_JSON" table and hands the writer over under a key.
struct HRLN_HEALTH_INFO_REQUEST {
    HRESULT32 (*NameSection)(HRLN_HEALTH_INFO_REQUEST* a_pRequest, const char* a_strSection, void* a_pvCookie);
    HRESULT32 (*AddWriter)(HRLN_HEALTH_INFO_REQUEST* a_pRequest, const char* a_strKey, HRLN_JSON_WRITER* a_hWriter);
    const HRLN_JSON_IF* pJson;
};

HRESULT32 HRLN_HOOK_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
