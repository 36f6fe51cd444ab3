// The request block ECB: the record through which an application sees one
// request and answers it. One is embedded in every connection slot. It holds
// the parsed request (method, target, path, headers, version, addresses,
// user), the state of the response, and at its end the 39 operations an
// application calls, always with the connection (ConnId) or the address of its
// request block pointer first, so that other protocols can put their own
// operations behind the same table.
#pragma once

#include <cstring>
#include <string_view>

#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/Services/SockIF/SockIF.h"

struct CIB;
using HRLN_CONNID = CIB*;
struct HRLN_AUTH_METHOD_IF;

// The connection flag word.
enum : uint32_t {
    HRLN_FLAG_KEEP_ALIVE = 0x1,
    HRLN_FLAG_DORMANT = 0x2,                 // kept alive, waiting for the next request
    HRLN_FLAG_DATA_SENT = 0x4,
    HRLN_FLAG_ALL_HEADER_RECEIVED = 0x8,
    HRLN_FLAG_IS_RESPONSE_WRITTEN = 0x10,
    HRLN_FLAG_TLS = 0x20,
    HRLN_FLAG_PEER_ENDS = 0x40,              // the request asked for the connection's end
    HRLN_FLAG_CLOSING = 0x80,
    HRLN_FLAG_APP_OWNED = 0x100,             // the request belongs to an application
    HRLN_FLAG_APP_CALL = 0x200,              // an application call runs
    HRLN_FLAG_CHUNKED_RESPONSE = 0x400,
    HRLN_FLAG_CHUNKED_REQUEST = 0x1000,
    HRLN_FLAG_ALTERNATE_PORT = 0x2000,
    HRLN_FLAG_READ_EVENT = 0x4000,           // read event delivered, not consumed yet
    HRLN_FLAG_NO_METHOD_CHECK = 0x8000,
    HRLN_FLAG_NEW_CONNECTION = 0x20000,      // no request head yet
    HRLN_FLAG_NO_BODY = 0x40000,
    HRLN_FLAG_UPGRADE = 0x80000,
    HRLN_FLAG_TRAILERS = 0x100000,           // the client accepts trailers
    HRLN_FLAG_STATUS_SET = 0x200000,
    HRLN_FLAG_SLOT_RESERVED = 0x400000,      // the slot stays in use across a clean-up
    HRLN_FLAG_H2 = 0x800000,
    HRLN_FLAG_HAS_BODY = 0x1000000,
    HRLN_FLAG_H2_ERROR_SENT = 0x2000000,
    HRLN_FLAG_CLOSE_IN_PROGRESS = 0x4000000,
    HRLN_FLAG_ABORTED = 0x8000000,           // the answer was given up: it must not end as a whole one
    HRLN_FLAG_SESSION_ENDED = 0x10000000,    // this request's session cookie names a session that has ended
};

// What a refusal (401, 403) of a request whose session has ended adds: the
// client is not short of rights, it has to log in again.
inline constexpr const char* HRLN_SESSION_ENDED_TEXT = "Your session has ended: log in again.";

// State bits of the request block (16 bits; the method code in bits 10 to 14).
enum : uint16_t {
    HRLN_ECB_CHUNK_WRITTEN = 1u << 0,     // the next response chunk preamble begins with CRLF
    HRLN_ECB_CHUNK_LINE_PENDING = 1u << 1,
    HRLN_ECB_CHUNK_SEEN = 1u << 2,        // the next request chunk line begins with CRLF
    HRLN_ECB_FINAL_CHUNK = 1u << 3,
    HRLN_ECB_OWN_TARGET = 1u << 4,        // strQueryString is an own allocation
    HRLN_ECB_TO_CLOSE = 1u << 5,          // bfWreFlags_ToClose: close once buffered data is out
    HRLN_ECB_BUFFERED_WRITING = 1u << 6,
    HRLN_ECB_BUFFERED_DONE = 1u << 7,
    HRLN_ECB_ASYNC_MODE = 1u << 8,
    HRLN_ECB_IN_EXCEPTION = 1u << 9,      // the connection counts as invalid meanwhile
    HRLN_ECB_METHOD_SHIFT = 10,
    HRLN_ECB_METHOD_MASK = 0x1Fu << 10,
    HRLN_ECB_KEPT = 1u << 15,
};

// HRLN_HTTP_Method: the codes of the method table.
enum HRLN_HTTP_Method : uint32_t {
    HRLN_HTTP_METHOD_NONE = 0,
    HRLN_HTTP_METHOD_GET = 1,
    HRLN_HTTP_METHOD_PUT = 2,
    HRLN_HTTP_METHOD_POST = 3,
    HRLN_HTTP_METHOD_HEAD = 4,
    HRLN_HTTP_METHOD_DELETE = 5,
    HRLN_HTTP_METHOD_OPTIONS = 6,
    HRLN_HTTP_METHOD_PROPFIND = 7,
    HRLN_HTTP_METHOD_PROPPATCH = 8,
    HRLN_HTTP_METHOD_MKCOL = 9,
    HRLN_HTTP_METHOD_COPY = 10,
    HRLN_HTTP_METHOD_MOVE = 11,
    HRLN_HTTP_METHOD_LOCK = 12,
    HRLN_HTTP_METHOD_UNLOCK = 13,
    HRLN_HTTP_METHOD_PATCH = 14,
    HRLN_HTTP_METHOD_INDIRECT_ACCESS = 15,
};
// The method code of a request block built for a call from the runtime, not
// an HTTP request: its remote address field holds the runtime caller's id.
constexpr uint32_t HRLN_ECB_METHOD_RUNTIME_CALL = 16;

// Versions of unVersion: major << 16 | minor.
constexpr uint32_t HRLN_HTTP_VERSION_1_0 = 0x10000;
constexpr uint32_t HRLN_HTTP_VERSION_1_1 = 0x10001;
constexpr uint32_t HRLN_HTTP_VERSION_2 = 0x20000;

constexpr uint32_t HRLN_ECB_SIZE = 1484;          // the record size the applications were built for
constexpr uint32_t HRLN_MAX_URL_LEN = 512;
constexpr uint32_t HRLN_ECB_TEXT_BUFFER = 512;    // strLogLine, strPath
constexpr uint32_t HRLN_HTTP_MAX_SLASHES = 20;    // a path with more has no segments
constexpr uint32_t HRLN_HTTP_CHUNK_LINE = 100;

// Insertion behaviours of AddHeader and of the configured headers.
enum : uint32_t {
    HRLN_HTTP_E_AddHeader_Invalid = 0,
    HRLN_HTTP_E_AddHeader_Overwrite = 1,
    HRLN_HTTP_E_AddHeader_AddNew = 2,
    HRLN_HTTP_E_AddHeader_Append = 3,
    HRLN_HTTP_E_AddHeader_IfNew = 4,
    HRLN_HTTP_E_AddHeader_Drop = 5,
};

// Request header names the server reads or joins: each line's name is
// recognised once while the list is built, and a known header is then found
// through the request block's table by its id. The names that may repeat (the
// list names and "cookie") follow HRLN_HDR_FIRST_LIST.
enum HRLN_HTTP_HEADER_ID : uint8_t {
    HRLN_HDR_HOST,
    HRLN_HDR_CONTENT_LENGTH,
    HRLN_HDR_CONTENT_TYPE,
    HRLN_HDR_ORIGIN,
    HRLN_HDR_REFERER,
    HRLN_HDR_SEC_FETCH_SITE,
    HRLN_HDR_FIRST_LIST,
    HRLN_HDR_COOKIE = HRLN_HDR_FIRST_LIST,  // joined with "; "
    HRLN_HDR_ACCEPT,                         // these with ", "
    HRLN_HDR_ACCEPT_CHARSET,
    HRLN_HDR_ACCEPT_ENCODING,
    HRLN_HDR_ACCEPT_LANGUAGE,
    HRLN_HDR_ACCEPT_RANGES,
    HRLN_HDR_CACHE_CONTROL,
    HRLN_HDR_CONNECTION,
    HRLN_HDR_CONTENT_ENCODING,
    HRLN_HDR_CONTENT_LANGUAGE,
    HRLN_HDR_EXPECT,
    HRLN_HDR_IF_MATCH,
    HRLN_HDR_IF_NONE_MATCH,
    HRLN_HDR_PRAGMA,
    HRLN_HDR_PROXY_AUTHENTICATE,
    HRLN_HDR_SET_COOKIE,
    HRLN_HDR_TE,
    HRLN_HDR_TRAILER,
    HRLN_HDR_TRANSFER_ENCODING,
    HRLN_HDR_UPGRADE,
    HRLN_HDR_VARY,
    HRLN_HDR_VIA,
    HRLN_HDR_WARNING,
    HRLN_HDR_WWW_AUTHENTICATE,
    HRLN_HDR_KNOWN_COUNT,
    HRLN_HDR_OTHER = 0xFF,
};

// An entry of the request header list: the name where it lies in the receive
// buffer, the value trimmed where it lies or, when repeated headers were
// joined, in an own allocation (bOwned); the id of a known name.
struct HRLN_HTTP_HEADER {
    MSTR mstrName;
    MSTR mstrValue;
    uint32_t bOwned;
    HRLN_HTTP_HEADER_ID eId;
};

// Header lines of a request the request block holds without a block of its own.
constexpr uint32_t HRLN_ECB_INLINE_HEADERS = 16;

struct ECB;
// Application callbacks: (request block, cookie, status).
using HRLN_PFN_ECB_CB = HRESULT32 (*)(ECB* a_pECB, void* a_pvCookie, HRESULT32 a_unStatus);

// A rule a request was let in by (a right of its session): non-negative lets
// it pass, an error status refuses it. Rights change while a body arrives or
// an answer waits for a slow reader, so every rule that let a request in is
// asked again when it acts (HRLN_ECB_RightsToAct), never copied at its head.
using HRLN_PFN_ECB_RULE = HRESULT32 (*)(ECB* a_pECB, uintptr_t a_unArg);
struct HRLN_ECB_RULE {
    HRLN_PFN_ECB_RULE pfnRule;
    uintptr_t unArg;
};
// The guard of the host, the application's login checks and its handler's.
constexpr uint32_t HRLN_ECB_MAX_RULES = 6;

// The operations, in table order (the table has no size or version word).
struct HRLN_ECB_OPS {
    HRESULT32 (*HTTP_WriteRemote)(HRLN_CONNID a_pConnId, const void* a_pvData, uint32_t* a_punBytes, uint32_t a_bLast,
                                  HRLN_STRARG a_strExtension);                                              // 1
    HRESULT32 (*HTTP_CreateSendbuffer)(uint32_t a_unSize, uintptr_t a_unCookie, HRLN_STRARG a_strExtension,
                                       void** a_ppSendbuffer);                                              // 2
    HRESULT32 (*HTTP_GetRawSendbuffer)(void* a_pSendbuffer, void** a_ppvData);                              // 3
    HRESULT32 (*HTTP_FreeSendbuffer)(void** a_ppSendbuffer, uint32_t a_unFlags);                            // 4
    HRESULT32 (*HTTP_SetSendbufferCookie)(void* a_pSendbuffer, uintptr_t a_unCookie);                       // 5
    HRESULT32 (*HTTP_GetSendbufferCookie)(void* a_pSendbuffer, uintptr_t* a_punCookie);                     // 6
    HRESULT32 (*HTTP_WriteRemoteEx)(HRLN_CONNID a_pConnId, const void* a_pvData, uint32_t* a_punBytes,
                                    HRLN_PFN_ECB_CB a_pfnComplete, void* a_pvCookie, HRLN_STRARG a_strExtension); // 7
    HRESULT32 (*HTTP_ReadRawData)(HRLN_CONNID a_pConnId, void* a_pvBuffer, uint32_t* a_punBytes);           // 8
    HRESULT32 (*HTTP_SendRawData)(HRLN_CONNID a_pConnId, const void* a_pvData, uint32_t a_unBytes, uint32_t* a_punSent); // 9
    HRESULT32 (*HTTP_SendFile)(ECB** a_ppECB, HRLN_STRARG a_strPath, uint32_t a_unArg1, uint32_t a_unArg2); // 10
    HRESULT32 (*HTTP_ReadRemote)(HRLN_CONNID a_pConnId, void* a_pvBuffer, uint32_t* a_punBytes);           // 11
    HRESULT32 (*HTTP_WriteRemoteAsync)(HRLN_CONNID a_pConnId, HRLN_PFN_ECB_CB a_pfnCallback, void* a_pvCookie); // 12
    HRESULT32 (*HTTP_ReadRemoteAsync)(HRLN_CONNID a_pConnId, HRLN_PFN_ECB_CB a_pfnCallback, void* a_pvCookie);  // 13
    HRESULT32 (*HTTP_EnableAsyncEvent)(HRLN_CONNID a_pConnId, uint32_t a_unEvents, uint32_t a_bEnable);     // 14
    HRESULT32 (*HTTP_SetExceptionNotifier)(HRLN_CONNID a_pConnId, HRLN_PFN_ECB_CB a_pfnCallback, void* a_pvCookie); // 15
    HRESULT32 (*BeginResponse)(HRLN_CONNID a_pConnId, HRLN_STRARG a_strStatus);                             // 16
    HRESULT32 (*AddHeader)(HRLN_CONNID a_pConnId, uint32_t a_eBehavior, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue); // 17
    HRESULT32 (*AddMultipleHeader)(HRLN_CONNID a_pConnId, uint32_t a_eBehavior, HRLN_STRARG a_mstrBuffer);  // 18
    uint32_t (*IsResponseHeaderPresent)(HRLN_CONNID a_pConnId, HRLN_STRARG a_mstrName, MSTR* a_pmstrValue); // 19
    HRESULT32 (*HTTP_ErrorResponse)(ECB** a_ppECB, HRESULT32 a_unResult, uint32_t a_unSubCode);            // 20
    HRESULT32 (*ConnectionUpgrade)(ECB** a_ppECB, HRLN_STRARG a_strExtension, HRLN_SOCKS_PFN_SOCKCB a_cbSocketEvent,
                                   void* a_pvCookie);                                                        // 21
    HRESULT32 (*HTTP_CloseConnection)(ECB** a_ppECB, HRLN_STRARG a_strExtension);                           // 22
    HRESULT32 (*HTTP_SendResponse)(ECB** a_ppECB, HRLN_STRARG a_strBody, HRLN_STRARG a_strStatus, HRLN_STRARG a_strContentType,
                                   HRLN_STRARG a_strHeaderName, HRLN_STRARG a_strHeaderValue);              // 23
    HRESULT32 (*HTTP_SetFlag)(HRLN_CONNID a_pConnId, uint32_t a_unFlags);                                   // 24
    HRESULT32 (*HTTP_ClearFlag)(HRLN_CONNID a_pConnId, uint32_t a_unFlags);                                 // 25
    uint32_t (*HTTP_IsFlagSet)(HRLN_CONNID a_pConnId, uint32_t a_unFlags);                                  // 26
    HRESULT32 (*HTTP_GetHTTPHeader)(HRLN_CONNID a_pConnId, HRLN_STRARG a_mstrHeaderName, MSTR* a_mstrValue); // 27
    uint32_t (*HeaderValueEquals)(HRLN_CONNID a_pConnId, HRLN_STRARG a_mstrHeaderName, HRLN_STRARG a_mstrValue); // 28
    HRESULT32 (*HTTP_SetNewRequestorURL)(HRLN_CONNID a_pConnId, HRLN_STRARG a_strTarget);                   // 29
    HRESULT32 (*HTTP_GetSecurityContext)(HRLN_CONNID a_pConnId, void** a_ppvSecurityContext, uintptr_t a_unArgument); // 30
    HRESULT32 (*HTTP_GetSocketInfo)(HRLN_CONNID a_pConnId, HRLN_SOCKADDR* a_pLocal, uint16_t* a_punLocalPort,
                                    HRLN_SOCKADDR* a_pRemote, uint16_t* a_punRemotePort);                    // 31
    HRESULT32 (*HTTP_TriggerWatchdog)(HRLN_CONNID a_pConnId);                                               // 32
    HRESULT32 (*SendHeaders)(HRLN_CONNID a_pConnId);                                                        // 33
    HRESULT32 (*GetResponseStatus)(HRLN_CONNID a_pConnId, const char** a_pstrStatus);                       // 34
    HRESULT32 (*GetResponseHeaders)(HRLN_CONNID a_pConnId, MSTR*** a_pppmstrNames, MSTR*** a_pppmstrValues); // 35
    HRESULT32 (*GetSocketList)(HRLN_CONNID a_pConnId, void** a_ppvList);                                    // 36
    HRESULT32 (*GetContentLength)(HRLN_CONNID a_pConnId, uint32_t* a_punLength);                            // 37
    // Non-negative when the user belongs to one of the comma-separated groups.
    HRESULT32 (*CheckUser)(HRLN_USER_HANDLE a_hUser, HRLN_STRARG a_strGroups);                             // 38
    HRESULT32 (*IsSameOriginRequest)(HRLN_CONNID a_pConnId);                                                // 39
};
static_assert(sizeof(HRLN_ECB_OPS) == 39 * sizeof(void*), "the request block carries 39 operations");

// The request fields; the operations follow them (ECB below).
struct HRLN_ECB_FIELDS {
    uint32_t unSize;
    uint32_t unVersion;                     // major << 16 | minor
    HRLN_CONNID ConnId;
    const char* strVerb;                    // method text as received
    char strLogLine[HRLN_ECB_TEXT_BUFFER];  // access-log line, date and number texts of the response headers
    char strPath[HRLN_ECB_TEXT_BUFFER];     // decoded request path without the query
    char* strPathInfo;                      // in strPath, behind the prefix of the application called
    uint32_t unPathSegments;
    char** pPathSegments;                   // URL-decoded segments (views of aPathSegmentText)
    HRLN_HTTP_HEADER* pHeaderList;          // aInlineHeaders, or an own block for a longer head
    uint32_t unHeaderCount;
    HRLN_HTTP_HEADER aInlineHeaders[HRLN_ECB_INLINE_HEADERS];
    uint16_t aunKnownHeaders[HRLN_HDR_KNOWN_COUNT];  // by id: index in pHeaderList + 1, 0 when absent
    char* strRawHeaders;                    // the header lines as received
    char* strQueryString;                   // the target (path and query) as received, or an own copy
    HRLN_USER_HANDLE hUser;
    const HRLN_AUTH_METHOD_IF* pAuthMethod;  // the method that found the user
    uint32_t aunIndirectArgs[2];            // of an internal re-dispatch by HTTP_SendFile
    uint32_t unContentLength;               // request body bytes still to be read
    uint32_t unBodyLength;                  // bytes of the raw body last handed to a reader (NUL bytes included)
    HRESULT32 unError;                      // negative once an error or a close was delivered
    uint32_t unFlags;                       // the connection flag word
    STRM tResponseStream;                   // buffered response data
    uint16_t unStateBits;
    uint32_t unChunkBytesLeft;              // of a directly written chunk, still owed
    char aPreambleOwed[32];                 // of a chunk preamble the socket took only in part
    uint8_t unPreambleOwed;
    char strChunkLine[HRLN_HTTP_CHUNK_LINE];  // current chunk-size line of a chunked request body
    uint32_t unChunkLineLength;
    const char* strChunkExtension;
    HRLN_PFN_ECB_CB pfnWriteComplete;
    void* pvWriteCompleteCookie;
    HRLN_PFN_ECB_CB pfnSavedNotifier;       // the application's notifier while the block installed its own
    void* pvSavedNotifierCookie;
    HRLN_SOCKADDR tLocalAddr;               // port field zeroed
    HRLN_SOCKADDR tRemoteAddr;
    uint16_t unLocalPort;
    uint16_t unRemotePort;
    char strRemoteAddr[16];
    char strLocalAddr[16];
    uint32_t unRequestCount;                // requests completed on this connection
    char* strOrigUrl;                       // own copy of the target during an internal re-dispatch
    char aPathSegmentText[HRLN_ECB_TEXT_BUFFER + HRLN_HTTP_MAX_SLASHES + 2];
    char* apPathSegments[HRLN_HTTP_MAX_SLASHES + 1];
    HRLN_ECB_RULE aRules[HRLN_ECB_MAX_RULES];  // what let this request in (HRLN_ECB_Admit)
    uint32_t unRules;
};

struct ECB : HRLN_ECB_FIELDS, HRLN_ECB_OPS {};

// The address the connection came to, as text.
inline std::string_view HRLN_ECB_LocalAddress(const ECB* a_pECB)
{
    return std::string_view(a_pECB->strLocalAddr, strnlen(a_pECB->strLocalAddr, sizeof(a_pECB->strLocalAddr)));
}

// The method code kept in the state bits.
inline uint32_t HRLN_ECB_Method(const ECB* a_pECB)
{
    return (a_pECB->unStateBits & HRLN_ECB_METHOD_MASK) >> HRLN_ECB_METHOD_SHIFT;
}
inline void HRLN_ECB_SetMethod(ECB* a_pECB, uint32_t a_unMethod)
{
    a_pECB->unStateBits = static_cast<uint16_t>((a_pECB->unStateBits & ~HRLN_ECB_METHOD_MASK) |
                                                ((a_unMethod << HRLN_ECB_METHOD_SHIFT) & HRLN_ECB_METHOD_MASK));
}

// Nothing of the request's body is still to come.
inline bool HRLN_ECB_RequestReadWhole(const ECB* a_pECB)
{
    if ((a_pECB->unFlags & HRLN_FLAG_HAS_BODY) == 0) {
        return true;
    }
    return (a_pECB->unFlags & HRLN_FLAG_CHUNKED_REQUEST) != 0 ? (a_pECB->unStateBits & HRLN_ECB_FINAL_CHUNK) != 0
                                                              : a_pECB->unContentLength == 0;
}

// HTTP_SetFlag, HTTP_ClearFlag, HTTP_IsFlagSet: the flag word of the
// connection's request block (a connection without one ignores changes).
HRESULT32 HRLN_HTTP_SetFlag(HRLN_CONNID a_pConnId, uint32_t a_unFlags);
HRESULT32 HRLN_HTTP_ClearFlag(HRLN_CONNID a_pConnId, uint32_t a_unFlags);
// 1 when every given bit is set, else 0.
uint32_t HRLN_HTTP_IsFlagSet(HRLN_CONNID a_pConnId, uint32_t a_unFlags);

// Asks a rule of the request's rights now and, when it passes, keeps it for
// HRLN_ECB_RightsToAct. Answers the rule's result; a rule that passes but
// finds no place left refuses (ST_NO_FREE_SLOT), it is never dropped.
inline HRESULT32 HRLN_ECB_Admit(ECB* a_pECB, HRLN_PFN_ECB_RULE a_pfnRule, uintptr_t a_unArg)
{
    const HRESULT32 result = a_pfnRule(a_pECB, a_unArg);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    for (uint32_t i = 0; i < a_pECB->unRules; ++i) {
        if (a_pECB->aRules[i].pfnRule == a_pfnRule && a_pECB->aRules[i].unArg == a_unArg) {
            return result;
        }
    }
    if (a_pECB->unRules == HRLN_ECB_MAX_RULES) {
        return HRLN_RESULT(ST_NO_FREE_SLOT, MODULE_HTTPCORE);
    }
    a_pECB->aRules[a_pECB->unRules++] = HRLN_ECB_RULE{a_pfnRule, a_unArg};
    return result;
}

// What the request may do at the moment it acts (its body read whole, an
// answer resumed): every rule it was let in by still passes, the first of
// them that its session still lives (kept by the core once the request's
// user is known: an ended session is refused ST_FORBIDDEN and the request
// marked as one of an ended session). Answers the first refusal.
inline HRESULT32 HRLN_ECB_RightsToAct(ECB* a_pECB)
{
    for (uint32_t i = 0; i < a_pECB->unRules; ++i) {
        const HRESULT32 result = a_pECB->aRules[i].pfnRule(a_pECB, a_pECB->aRules[i].unArg);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return HRLN_RESULT(ST_OK, MODULE_HTTPCORE);
}
