// Service "HRLN_SSE" (module id 0x013C): server-sent events
// ("text/event-stream"). An application turns a request into a subscription
// of an event channel; the channel writes event fields to all its subscribed
// connections, dispatches an event with an empty line and keeps the streams
// alive with comments. When its last subscriber leaves it calls its owner's
// close callback and disappears.
#pragma once

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Packages/HandleMgmt/HandleMgmt.h"

using HRLN_SSE_HANDLE = HRLN_HM_HANDLE;
// Called once when the channel ends: (cookie, reason).
using HRLN_SSE_PFN_CLOSE = void (*)(void* a_pvCookie, HRESULT32 a_unReason);

constexpr uint32_t HRLN_SSE_MAX_CHANNELS = 3;
constexpr uint32_t HRLN_SSE_MAX_SUBSCRIBERS = 10;
constexpr uint32_t HRLN_SSE_LINE_BUFFER = 512;  // one field line: prefix, text, line feed
constexpr uint32_t HRLN_SSE_OPTION_KEEPALIVE = 1;  // value: seconds
constexpr uint32_t HRLN_SSE_MAX_NUMBER = 0x7FFFFFFF;

// Subscribes the request to a new channel (*a_phHandle == 0) or to the given
// one; the request block is taken over (*a_ppECB is set to null).
HRESULT32 HRLN_SSE_Create(ECB** a_ppECB, HRLN_SSE_PFN_CLOSE a_pfnClose, void* a_pvCloseCookie, HRLN_SSE_HANDLE* a_phHandle);
HRESULT32 HRLN_SSE_SetOption(HRLN_SSE_HANDLE a_hChannel, uint32_t a_unOption, ...);
HRESULT32 HRLN_SSE_Close(HRLN_SSE_HANDLE a_hChannel);
// Dispatches the pending event (the empty line).
HRESULT32 HRLN_SSE_Flush(HRLN_SSE_HANDLE a_hChannel);
// Field lines; a text with CR or LF inside (a trailing LF aside) is refused.
HRESULT32 HRLN_SSE_Data(HRLN_SSE_HANDLE a_hChannel, HRLN_STRARG a_mstrData);
HRESULT32 HRLN_SSE_Event(HRLN_SSE_HANDLE a_hChannel, HRLN_STRARG a_mstrEvent, HRLN_STRARG a_mstrData);
HRESULT32 HRLN_SSE_ID(HRLN_SSE_HANDLE a_hChannel, uint32_t a_unID);
HRESULT32 HRLN_SSE_Comment(HRLN_SSE_HANDLE a_hChannel, HRLN_STRARG a_mstrComment);
HRESULT32 HRLN_SSE_Retry(HRLN_SSE_HANDLE a_hChannel, uint32_t a_unRetry);

struct HRLN_SSE_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;  // none
    decltype(&HRLN_SSE_Create) Create;
    decltype(&HRLN_SSE_SetOption) SetOption;
    decltype(&HRLN_SSE_Close) Close;
    decltype(&HRLN_SSE_Flush) Flush;
    decltype(&HRLN_SSE_Data) Data;
    decltype(&HRLN_SSE_Event) Event;
    decltype(&HRLN_SSE_ID) ID;
    decltype(&HRLN_SSE_Comment) Comment;
    decltype(&HRLN_SSE_Retry) Retry;
};
HRLN_SLOT_CHECK(HRLN_SSE_IF, Create, 0);
HRLN_SLOT_CHECK(HRLN_SSE_IF, Retry, 8);

// Package initialiser of the static list ("HRLN_SSE").
HRESULT32 HRLN_SSE_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
