// The request block ECB as the connection table uses it: the connection it
// belongs to, its error status and the connection flag word. The request part
// (method, path, headers, response state, the operation table) belongs to the
// HTTP core and extends this record.
#pragma once

#include "harlune/Core/HarluneCore/HrlnTypes.h"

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
    HRLN_FLAG_STATUS_SET = 0x200000,
    HRLN_FLAG_SLOT_RESERVED = 0x400000,      // the slot stays in use across a clean-up
    HRLN_FLAG_H2 = 0x800000,
    HRLN_FLAG_HAS_BODY = 0x1000000,
    HRLN_FLAG_H2_ERROR_SENT = 0x2000000,
    HRLN_FLAG_CLOSE_IN_PROGRESS = 0x4000000,
};

struct ECB {
    uint32_t unSize;
    uint32_t unVersion;      // major << 16 | minor
    HRLN_CONNID ConnId;
    const char* strVerb;     // method text as received
    char strPath[512];       // decoded request path without the query
    uintptr_t hUser;         // user the authentication service found; 0 for anonymous
    const HRLN_AUTH_METHOD_IF* pAuthMethod;  // the method that found the user
    HRESULT32 unError;       // negative once an error or close was delivered
    uint32_t unFlags;        // the connection flag word
};

// HTTP_SetFlag, HTTP_ClearFlag, HTTP_IsFlagSet: the flag word of the
// connection's request block (a connection without one ignores changes).
HRESULT32 HRLN_HTTP_SetFlag(HRLN_CONNID a_pConnId, uint32_t a_unFlags);
HRESULT32 HRLN_HTTP_ClearFlag(HRLN_CONNID a_pConnId, uint32_t a_unFlags);
// 1 when every given bit is set, else 0.
uint32_t HRLN_HTTP_IsFlagSet(HRLN_CONNID a_pConnId, uint32_t a_unFlags);
