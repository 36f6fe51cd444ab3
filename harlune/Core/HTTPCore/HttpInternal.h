// What the files of the HTTP core share: its state, the services it holds and
// the internal operations of connections, requests and responses. Nobody
// outside harlune/Core/HTTPCore includes it (tests excepted).
#pragma once

#include <string_view>

#include "harlune/Core/HTTPCore/Cib.h"
#include "harlune/Core/HTTPCore/H1Codec.h"
#include "harlune/Core/HTTPCore/HttpCore.h"
#include "harlune/Core/HarluneCore/HrlnConfig.h"
#include "harlune/Core/HarluneCore/ServerOrigin.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/DefApp/DefApp.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/H2/H2.h"
#include "harlune/Packages/Hook/Hook.h"

struct HRLN_FILESYS_IF;
struct HRLN_XML_IF;

// Result codes of the request block, the parser and the response (module 0x0001)
// and of the HTTP core (0x0003).
constexpr HRESULT32 ECB_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_HTTPCORE); }
constexpr HRESULT32 CORE_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_CORE); }
constexpr HRESULT32 ECB_OK = ECB_RESULT(ST_OK);
constexpr HRESULT32 HTTP_OK = CORE_RESULT(ST_OK);

// Code of others on the request path (an application's entry and callbacks,
// a hook's subscribers) runs behind a memory boundary: a refused allocation
// ends the call as the core's memory error, and the request with it, never
// the server task.
template <class CALL>
HRESULT32 HRLN_HTTP_CallGuarded(CALL&& a_call)
{
    return catchRefusedMemory(std::forward<CALL>(a_call), [] {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, " Memory Error:allocation refused\n");
        return CORE_RESULT(ST_NO_MEMORY);
    });
}

constexpr uint32_t HRLN_HTTP_HOOK_COUNT = 7;
constexpr uint32_t HRLN_HTTP_DRAIN_BUFFER = 8704;
constexpr uint32_t HTTP_MAX_REQUESTS_DEFAULT = 100;
constexpr uint32_t HRLN_HTTP_SEND_BLOCK = 16384;  // most the buffered writer sends per write event

// State of the HTTP core (one instance).
struct HRLN_HTTP_STATE {
    MCB* pMCB;
    const HRLN_MEM_IF* pMem;
    const HRLN_TIMER_IF* pTimer;
    const HRLN_STRING_IF* pString;
    const HRLN_STREAM_IF* pStream;
    const HRLN_HOOK_IF* pHook;
    const HRLN_CONVSRVC_IF* pConv;
    const HRLN_AUTHENTICATION_IF* pAuth;
    const HRLN_SOCKIF_IF* pSockIF;
    const HRLN_DEFAPP_IF* pDefApp;
    const HRLN_H2_IF* pH2;
    const HRLN_USERDATABASE_IF* pUserDB;
    const HRLN_FILESYS_IF* pFileSys;
    const HRLN_XML_IF* pXML;
    HRLN_HOOK_HANDLE ahHooks[HRLN_HTTP_HOOK_COUNT];
    HRLN_CORE_SERVER_ENTRY* aServers;
    uint32_t unServers;
    uint32_t unConnTimeout;
    uint32_t unWriteTimeout;
    uint32_t unGracePeriod;
    uint32_t unMaxRequests;  // 0: unlimited
    uint16_t unAlternatePort;
    uint16_t unAlternateSslPort;
    bool bShuttingDown;  // set by the stop (or restart); the socket entry reads it
    bool bRunning;
    HRLN_PFN_SHUTDOWN_NOTIFY pfnNotify;
    void* pvNotifyCookie;
    char aDrain[HRLN_HTTP_DRAIN_BUFFER];
};
extern HRLN_HTTP_STATE HRLN_HTTP_g;

inline ECB* HRLN_ECB(HRLN_CONNID a_pConnId) { return a_pConnId != nullptr ? a_pConnId->pECB : nullptr; }
inline HRLN_HOOK_HANDLE HRLN_HTTP_Hook(uint32_t a_unId) { return HRLN_HTTP_g.ahHooks[a_unId - 1]; }
// Raises a hook of the core when it is registered (the data as given).
// The core's memory error when a subscriber's memory was refused: it may have
// been a check that did not finish, so what it was raised for must not go on.
HRESULT32 HRLN_HTTP_RaiseHook(uint32_t a_unId, void* a_pvData);

// ---- connections (HttpConn.cpp) -------------------------------------------------------
// A request block may be used: it has one, no exception is being delivered, not closing.
bool HRLN_HTTP_IsConnValid(HRLN_CONNID a_pConnId);
// The connection still holds its socket and is valid.
bool HRLN_HTTP_IsConnUsable(HRLN_CONNID a_pConnId);
HRESULT32 HTTP_OnNewData(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID a_pConnId, uint32_t a_unTlsInfo, uint16_t a_unLocalPort,
                         uint32_t a_unEvent);
HRESULT32 HTTP_OnReadyForWrite(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID a_pConnId);
HRESULT32 HRLN_HTTP_DoExceptEvent(HRLN_CONNID a_pConnId, HRESULT32 a_unStatus);
HRESULT32 HTTP_SocketClosed(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unReason, HRLN_CONNID a_pConnId);
HRESULT32 HRLN_HTTP_PeerEnded(HRLN_CONNID a_pConnId, HRESULT32 a_unStatus);
HRESULT32 HRLN_H1_OnNewData(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID a_pConnId, uint32_t a_unTlsInfo, uint16_t a_unLocalPort,
                            uint32_t a_unEvent);
HRESULT32 HRLN_HTTP_internal_ReadConnData(HRLN_CONNID a_pConnId, void* a_pBuffer, uint32_t* a_punBytes, uint32_t a_bPeek);
HRESULT32 HRLN_CreateConnInfo(HRLN_SOCK_HANDLE a_hSock, HRLN_CONNID* a_ppConnId);
HRESULT32 HRLN_TidyClosedConnection(HRLN_CONNID* a_ppConnId);
HRESULT32 HRLN_HTTP_MarkClosing(HRLN_CONNID a_pConnId);
HRESULT32 HRLN_HTTP_AbortConnection(HRLN_CONNID a_pConnId);
// At the end of a request: reads away the rest of its body as far as it has
// arrived (a bounded amount); true when the body was read to its end, so the
// next bytes are the next request's.
bool HRLN_HTTP_DrainRequestBody(HRLN_CONNID a_pConnId);
// A request ended for refused memory before its answer began: answered 503
// (Retry-After) when no application holds it; false when it was not.
bool HRLN_HTTP_AnswerRefusedMemory(HRLN_CONNID a_pConnId, HRESULT32 a_unResult);

// ---- dispatch (HttpDispatch.cpp) -----------------------------------------------------------
HRESULT32 HRLN_HTTP_HeadersParsed(HRLN_CONNID a_pConnId);
HRESULT32 HRLN_CallApplication(HRLN_CONNID a_pConnId);
// Whether the trace keeps records of a_unLevel: texts made only for a record are made only then.
bool HRLN_HTTP_LevelEnabled(uint32_t a_unLevel);
// Calls an application's callback from a slot of the connection; empties the
// slot (and stops its event) once the callback is done or failed.
HRESULT32 HRLN_CallApplicationCB(HRLN_CIB_CALLBACK* a_pSlot, ECB* a_pECB, HRESULT32 a_unStatus, uint32_t a_unEvent);
HRESULT32 HRLN_SearchAuthResponse(void* a_pvConnId, HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRESULT32 a_unStatus,
                                  HRLN_USER_HANDLE a_hUser);
// MCB word 15: the next application for the request path of the connection.
HRESULT32 HRLN_HTTP_GetAppCallEntry(HRLN_CONNID a_pConnId, HRLN_PFN_APP_CALL_ENTRY* a_pfpCallEntry, void** a_ppvCallCookie,
                                    void** a_ppvHandle);
// "h1", "h1.0" or "h2"; upper case over TLS; "WTF" without a request block.
const char* HRLN_HTTP_GetProtocolName(HRLN_CONNID a_pConnId);
// The request target for the logs: query values (passphrases among them) are
// shown as "***". The text is in the buffer.
const char* HRLN_HTTP_LogTarget(const char* a_strTarget, char* a_strBuffer, uint32_t a_unSize);

// ---- the request head (H1Parser.cpp) -----------------------------------------------------------
// Parses a complete head in place (it writes a NUL behind the method and the
// target); a refused head is answered with the 400 document.
HRESULT32 HRLN_ParseHeader(ECB* a_pECB, char* a_strHead, uint32_t a_unLength);
HRESULT32 HRLN_HTTP_UpdatePathInfo(HRLN_CONNID a_pConnId);
HRESULT32 HRLN_HTTP_FreeHeaderList(ECB* a_pECB);
HRESULT32 HRLN_HTTP_FreePathSegments(ECB* a_pECB);
HRESULT32 HRLN_HTTP_CheckIllegalChars(const char* a_strText, uint32_t a_unLength);
HRESULT32 HRLN_HTTP_GetContentLength(HRLN_CONNID a_pConnId, uint32_t* a_punLength);
// The request header of the name (case-insensitive), or null.
const HRLN_HTTP_HEADER* HRLN_HTTP_FindHeader(const ECB* a_pECB, const char* a_strName, uint32_t a_unNameLength);
// Whether a host name is one configured for the server the connection arrived on.
bool HRLN_HTTP_IsConfiguredHostname(HRLN_CONNID a_pConnId, std::string_view a_name);
// The next chunk-size line of a chunked request body: 0x00000001 with the
// chunk's bytes pending in the slot, or the final chunk read; 0x60430001 when
// the line has not arrived.
HRESULT32 HRLN_CORE_ReadChunk(HRLN_CONNID a_pConnId);

// ---- request block operations (EcbRequest.cpp) ------------------------------------------------
HRESULT32 HRLN_InternalReadClient(HRLN_CONNID a_pConnId, void* a_pvBuffer, uint32_t* a_punBytes);
// What the server writes keeps the connection from its time-out; it is no
// activity of the session's user (an event stream would keep a session open
// for good). HRLN_ECB_AccessCib, for the client's own reads and an
// application's explicit call, is both.
void HRLN_ECB_NoteWriteActivity(HRLN_CONNID a_pConnId);
HRESULT32 HRLN_ECB_AccessCib(HRLN_CONNID a_pConnId);
HRESULT32 HRLN_HTTP_SetNewRequestorURL(HRLN_CONNID a_pConnId, HRLN_STRARG a_strTarget);
HRESULT32 HRLN_HTTP_EnableAsyncEvent(HRLN_CONNID a_pConnId, uint32_t a_unEvents, uint32_t a_bEnable);
// Shared buffers behind the chunk preamble room (HTTP_CreateSendbuffer).
bool HRLN_HTTP_IS_SEND_BUFFER(const void* a_pvBuffer);
// Room in front of a send buffer's data for a chunk preamble, and that data's pointer.
uint32_t HRLN_HTTP_SendbufferRoom(const void* a_pvBuffer);

// ---- response (Response.cpp, ResponseWrite.cpp, ResponseClose.cpp) -------------------------------
HRESULT32 HRLN_HTTP_BeginResponse(HRLN_CONNID a_pConnId, HRLN_STRARG a_strStatus);
HRESULT32 HRLN_HTTP_AddHeader(HRLN_CONNID a_pConnId, uint32_t a_eBehavior, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue);
// AddHeader of a name and value that outlive the request (configuration, the
// date of the current second): the slot refers to them without copying.
HRESULT32 HRLN_HTTP_AddLastingHeader(HRLN_CONNID a_pConnId, uint32_t a_eBehavior, const MSTR* a_pmstrName,
                                     const MSTR* a_pmstrValue);
// Whether AddHeader's tests of the name and value alone pass (a configured
// header is tested once when it is read).
bool HRLN_HTTP_IsPlainHeader(const MSTR* a_pmstrName, const MSTR* a_pmstrValue);
// A header many answers get as it is: a configured one.
struct HRLN_HTTP_LASTING_HEADER {
    MSTR mstrName;
    MSTR mstrValue;
    uint32_t eBehavior;
    bool bPlain;  // HRLN_HTTP_IsPlainHeader
};
// The lasting form of AddHeader for headers in order: the connection is tested
// once, a header that is not plain gets every test; the first failure ends it.
HRESULT32 HRLN_HTTP_AddLastingHeaders(HRLN_CONNID a_pConnId, const HRLN_HTTP_LASTING_HEADER* const* a_apHeaders,
                                      uint32_t a_unCount);
// Inserts into caller arrays of a_unMax names and values by the behaviour (new
// strings the caller frees); 0x60630000 when IfNew finds the name.
HRESULT32 HRLN_HTTP_AddHeaderToArray(uint32_t a_eBehavior, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue, uint32_t a_unMax,
                                     MSTR** a_apmstrNames, MSTR** a_apmstrValues, uint32_t* a_punCount);
HRESULT32 HRLN_HTTP_FinalizeHeaders(HRLN_CONNID a_pConnId);
HRESULT32 HRLN_H1_WriteHeaders(HRLN_CONNID a_pConnId, char* a_strBuffer, uint32_t a_unBufferSize);
// The status code in the status line (0 when none).
uint32_t HRLN_HTTP_StatusCodeOf(HRLN_CONNID a_pConnId);
// The head (when not written yet), then up to *a_punBytes bytes of the
// descriptor from *a_pllOffset, as much as the socket takes now; *a_punBytes
// answers what it took and the offset moves on by as much. Status
// ST_TRUNCATED: the file ended first. ST_NOT_IMPLEMENTED on a connection that
// sends no files (HRLN_CIB_SLOT_SENDS_FILES) or outside direct writing.
HRESULT32 HRLN_HTTP_WriteRemoteFile(HRLN_CONNID a_pConnId, int32_t a_nFd, int64_t* a_pllOffset, uint32_t* a_punBytes);
HRESULT32 HRLN_InternalSendClient(HRLN_CONNID a_pConnId, const void* a_pvData, uint32_t a_unBytes, uint32_t* a_punSent);
// Appends the final chunk (and the extension) to the buffered stream.
HRESULT32 HRLN_HTTP_AppendFinalChunk(ECB* a_pECB, HRLN_STRARG a_strExtension);
HRESULT32 HRLN_HTTP_WriteRemoteEx_CB(ECB* a_pECB, void* a_pvCookie, HRESULT32 a_unStatus);
HRESULT32 HRLN_HTTP_InternalCloseConnection(ECB* a_pECB);
HRESULT32 ECB_CleanUp(ECB* a_pECB, uint32_t a_bKeepAlive);
HRESULT32 HRLN_HTTP_internal_ExceptionNotifier(ECB* a_pECB, void* a_pvCookie, HRESULT32 a_unStatus);
// Whether the request's application set an exception notifier of its own
// (the core's notifiers of buffered writing and of the close are not).
bool HRLN_HTTP_OwnerWatchesPeer(HRLN_CONNID a_pConnId);

// The operations of the table (for HRLN_ECB_InitECB).
HRESULT32 HRLN_HTTP_WriteRemote(HRLN_CONNID a_pConnId, const void* a_pvData, uint32_t* a_punBytes, uint32_t a_bLast,
                                HRLN_STRARG a_strExtension);
HRESULT32 HRLN_HTTP_CreateSendbuffer(uint32_t a_unSize, uintptr_t a_unCookie, HRLN_STRARG a_strExtension, void** a_ppSendbuffer);
HRESULT32 HRLN_HTTP_GetRawSendbuffer(void* a_pSendbuffer, void** a_ppvData);
HRESULT32 HTTP_FreeSendbuffer(void** a_ppSendbuffer, uint32_t a_unFlags);
HRESULT32 HTTP_SetSendbufferCookie(void* a_pSendbuffer, uintptr_t a_unCookie);
HRESULT32 HTTP_GetSendbufferCookie(void* a_pSendbuffer, uintptr_t* a_punCookie);
HRESULT32 HRLN_HTTP_WriteRemoteEx(HRLN_CONNID a_pConnId, const void* a_pvData, uint32_t* a_punBytes,
                                  HRLN_PFN_ECB_CB a_pfnComplete, void* a_pvCookie, HRLN_STRARG a_strExtension);
HRESULT32 HRLN_HTTP_SendFile(ECB** a_ppECB, HRLN_STRARG a_strPath, uint32_t a_unArg1, uint32_t a_unArg2);
HRESULT32 HTTP_ReadRemote(HRLN_CONNID a_pConnId, void* a_pvBuffer, uint32_t* a_punBytes);
HRESULT32 HRLN_HTTP_WriteRemoteAsync(HRLN_CONNID a_pConnId, HRLN_PFN_ECB_CB a_pfnCallback, void* a_pvCookie);
HRESULT32 HTTP_ReadRemoteAsync(HRLN_CONNID a_pConnId, HRLN_PFN_ECB_CB a_pfnCallback, void* a_pvCookie);
HRESULT32 HRLN_HTTP_SetExceptionNotifier(HRLN_CONNID a_pConnId, HRLN_PFN_ECB_CB a_pfnCallback, void* a_pvCookie);
HRESULT32 HRLN_HTTP_AddMultipleHeader(HRLN_CONNID a_pConnId, uint32_t a_eBehavior, HRLN_STRARG a_mstrBuffer);
uint32_t HRLN_HTTP_IsResponseHeaderPresent(HRLN_CONNID a_pConnId, HRLN_STRARG a_mstrName, MSTR* a_pmstrValue);
HRESULT32 HRLN_HTTP_ErrorResponse(ECB** a_ppECB, HRESULT32 a_unResult, uint32_t a_unSubCode);
HRESULT32 HRLN_HTTP_ConnectionUpgrade(ECB** a_ppECB, HRLN_STRARG a_strExtension, HRLN_SOCKS_PFN_SOCKCB a_cbSocketEvent,
                                      void* a_pvCookie);
HRESULT32 HRLN_HTTP_CloseConnection(ECB** a_ppECB, HRLN_STRARG a_strExtension);
HRESULT32 HTTP_SendResponse(ECB** a_ppECB, HRLN_STRARG a_strBody, HRLN_STRARG a_strStatus, HRLN_STRARG a_strContentType,
                            HRLN_STRARG a_strHeaderName, HRLN_STRARG a_strHeaderValue);
HRESULT32 HRLN_HTTP_GetHTTPHeader(HRLN_CONNID a_pConnId, HRLN_STRARG a_mstrHeaderName, MSTR* a_mstrValue);
uint32_t HRLN_HTTP_HeaderValueEquals(HRLN_CONNID a_pConnId, HRLN_STRARG a_mstrHeaderName, HRLN_STRARG a_mstrValue);
HRESULT32 HRLN_HTTP_GetSecurityContext(HRLN_CONNID a_pConnId, void** a_ppvSecurityContext, uintptr_t a_unArgument);
HRESULT32 HRLN_HTTP_GetSocketInfo(HRLN_CONNID a_pConnId, HRLN_SOCKADDR* a_pLocal, uint16_t* a_punLocalPort,
                                  HRLN_SOCKADDR* a_pRemote, uint16_t* a_punRemotePort);
HRESULT32 HRLN_HTTP_SendHeaders(HRLN_CONNID a_pConnId);
HRESULT32 HRLN_HTTP_GetResponseStatus(HRLN_CONNID a_pConnId, const char** a_pstrStatus);
HRESULT32 HRLN_HTTP_GetResponseHeaders(HRLN_CONNID a_pConnId, MSTR*** a_pppmstrNames, MSTR*** a_pppmstrValues);
HRESULT32 HRLN_HTTP_GetSocketList(HRLN_CONNID a_pConnId, void** a_ppvList);
HRESULT32 HRLN_HTTP_IsSameOriginRequest(HRLN_CONNID a_pConnId);

// ---- configured response headers (HeaderConfig.cpp) ---------------------------------------------
HRESULT32 HRLN_HTTP_ReadHeaderConfig();
void HRLN_HTTP_FreeHeaderConfig();
HRESULT32 HRLN_HTTP_AddPathHeaders(HRLN_CONNID a_pConnId);
