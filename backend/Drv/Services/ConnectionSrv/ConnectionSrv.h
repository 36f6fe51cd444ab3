// Service "ConnectionSrv": the browsers' status event streams. Every 1500 ms
// each open stream gets the full system information as one event; the service
// counts the streams and their client addresses, tells the command channel of
// streams that come and go, and saves RAM to ROM when a stream closes while
// automatic saving is on. Results carry module id 0x013C.
#pragma once

#include <string_view>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"

// Opens a stream for the request (taken over) on behalf of the session token;
// a request it fails is answered.
HRESULT32 SendGeneralSysInfoSse(ECB* a_pECB, std::string_view a_secToken);
// 0: the number of streams; otherwise the number of distinct client addresses.
uint32_t ConnectionSrv_GetCount(uint32_t a_unSelector);

// The bare table (no size or version words).
struct CONNECTIONSRV_IF {
    decltype(&::SendGeneralSysInfoSse) SendGeneralSysInfoSse;  // 0
    decltype(&ConnectionSrv_GetCount) GetCount;              // 1
};

HRESULT32 HRLN_InitializeConnectionSrv(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
