// WebSocket sessions of the HTTP service: the handshake an application calls
// from its request entry, frames read from the upgraded connection and handed
// to the application's message callback, messages sent, keep-alive pings and
// closing. At most HRLN_HTSRV_WS_MAX_SESSIONS sessions exist at a time.
#pragma once

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Packages/HandleMgmt/HandleMgmt.h"

using HRLN_HTSRV_WS_HANDLE = HRLN_HM_HANDLE;

// Events of the message callback.
enum : uint32_t {
    HRLN_HTSRV_WS_EVENT_CONTINUATION = 0,
    HRLN_HTSRV_WS_EVENT_TEXT = 1,
    HRLN_HTSRV_WS_EVENT_BINARY = 2,
    HRLN_HTSRV_WS_EVENT_CLOSED = 8,        // the client closed
    HRLN_HTSRV_WS_EVENT_READ_ERROR = 16,
    HRLN_HTSRV_WS_EVENT_WRITE_ERROR = 17,
    HRLN_HTSRV_WS_EVENT_WRITABLE = 23,     // the connection is ready for writing
};

// (cookie, session, frame header word or 0, event, payload or null). The
// payload belongs to the service and is freed once the callback returns.
using HRLN_HTSRV_WS_PFN_MESSAGE = HRESULT32 (*)(void* a_pvCookie, HRLN_HTSRV_WS_HANDLE a_hSession, uint32_t a_unHeaderWord,
                                                uint32_t a_unEvent, MSTR* a_pmstrPayload);

constexpr uint32_t HRLN_HTSRV_WS_MAX_SESSIONS = 20;
constexpr uint32_t HRLN_HTSRV_WS_KEEPALIVE_MS = 10000;  // watchdog every tick, a ping every second tick
// Largest frame payload taken from a client; a longer frame closes the
// session with status 1009 instead of allocating what the client announced.
// The heap's largest blocks are 512 KiB, and the echo of a frame needs a
// second buffer of its size.
constexpr uint32_t HRLN_HTSRV_WS_MAX_PAYLOAD = 128u * 1024;

// The handshake: checks the upgrade request (and the security token of a
// logged-in user), answers "101 Switching Protocols" and hands out the session.
// A failure sends nothing; the application answers the request itself.
HRESULT32 HRLN_HTSRV_WS_Init(ECB* a_pECB, HRLN_STRARG a_strSubProtocol, HRLN_STRARG a_strExtension,
                             HRLN_HTSRV_WS_PFN_MESSAGE a_pfnCallback, void* a_pvCookie, HRLN_HTSRV_WS_HANDLE* a_phSession);
// The client's "Sec-WebSocket-Protocol" value without the security token (a view).
HRESULT32 HRLN_HTSRV_WS_GetSubProtocols(HRLN_CONNID a_pConnId, MSTR* a_pmstrProtocols);
// The client's "Sec-WebSocket-Extensions" value (a view).
HRESULT32 HRLN_HTSRV_WS_GetExtensions(HRLN_CONNID a_pConnId, MSTR* a_pmstrExtensions);
HRESULT32 HRLN_HTSRV_WS_EnableEvent(HRLN_HTSRV_WS_HANDLE a_hSession, uint32_t a_wEventType, uint32_t a_bEnable);
// One frame of a message: a_unFrameFormat is the message's opcode (1 text, 2 binary).
HRESULT32 HRLN_HTSRV_WS_SendMessage(HRLN_HTSRV_WS_HANDLE a_hSession, uint32_t a_unFrameFormat, const MSTR* a_pmstrMessage,
                                    uint32_t a_bFinal);
HRESULT32 HRLN_HTSRV_WS_Close(HRLN_HTSRV_WS_HANDLE a_hSession);

// Start and stop, called by the HTTP service's own.
HRESULT32 HRLN_HTSRV_WS_InitWebSockets(MCB* a_pMCB);
HRESULT32 HRLN_HTSRV_WS_ReleaseWebSockets();
