// The HTTP core: it starts and stops the HTTP layer (services, time-outs,
// listening servers, hooks), turns socket events into requests and hands each
// request to the extensions and applications of the module control block. The
// host's background task calls these entry points. Results carry the module id
// 0x0003 (the request block and the connection table use 0x0001).
#pragma once

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnEntries.h"

// Starts the HTTP layer; the callback and cookie are the host's shutdown
// notification (MCB words 45 and 46). 0x00000003 or the first failure.
HRESULT32 HRLN_HTTP_Initialize(HRLN_PFN_SHUTDOWN_NOTIFY a_pfnNotify, void* a_pvCookie);
// Final stop of the HTTP layer.
HRESULT32 HRLN_HTTP_Terminate();
// Stop and start again with the kept notification; the core stays up.
HRESULT32 HRLN_HTTP_Restart();
// Forgets the connection table (the host calls it around its stop and start).
HRESULT32 HRLN_HTTP_ResetConnTable();
// HTTP_CONN_TIMEOUT in ms, read again on every call; 10000 when unreadable.
uint32_t HRLN_HTTP_GetConnTimeout();

// Names of the hooks the HTTP core registers (facility 1, ids 1 to 7).
constexpr uint32_t HRLN_HTTP_HOOK_FACILITY = 1;
enum : uint32_t {
    HRLN_HTTP_HOOK_HEADERS_PARSED = 1,
    HRLN_HTTP_HOOK_PRE_FINALIZED_HEADERS = 2,
    HRLN_HTTP_HOOK_POST_FINALIZED_HEADERS = 3,
    HRLN_HTTP_HOOK_SENT_RESPONSE = 4,
    HRLN_HTTP_HOOK_DISPATCHED_EXTENSIONS = 5,
    HRLN_HTTP_HOOK_DISPATCHED_APPLICATIONS = 6,
    HRLN_HTTP_HOOK_CORE_INITIALIZED = 7,
};

// Data of "HttpSentResponse".
struct HRLN_HTTP_SENT_RESPONSE {
    uint32_t unStatusCode;
    ECB* pECB;
};

// The configured response headers of a path alone (no request): fills the
// caller's arrays (a_punCount: their capacity in, the entries filled out) with
// new strings the caller frees; 0x60630001 when nothing is configured.
HRESULT32 HRLN_HTTP_GetPathHeaders(HRLN_STRARG a_strPath, uint32_t* a_punCount, MSTR** a_apmstrNames, MSTR** a_apmstrValues);

// Answers the request block initialised for a fresh connection (the operation
// table filled); 0xE6830001 for a null block.
HRESULT32 HRLN_ECB_InitECB(ECB* a_pECB);
