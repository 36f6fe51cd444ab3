// Result codes of the web server library: low 16 bits the module that produced
// the code, high 16 bits the status. Bit 31 set is an error; 0x60xx is success
// with information; a bare module id is plain success.
#pragma once

#include <cstdint>

using HRESULT32 = uint32_t;

// ---- module ids (low half) ------------------------------------------------
enum : uint16_t {
    MODULE_NONE = 0x0000,          // packages without an id of their own, timer table
    MODULE_HTTPCORE = 0x0001,      // request block, HTTP/1, configured headers, connection table
    MODULE_MCB = 0x0002,
    MODULE_CORE = 0x0003,          // core start, configuration, strings, lists, conversion, UTF-8
    MODULE_DEFAPP = 0x0004,        // default application and service, core stop
    MODULE_SECURITY = 0x0005,      // crypt service, form login, Base64 (legacy), cookies
    MODULE_FILESYS = 0x0006,
    MODULE_STREAM_INIT = 0x0008,   // start of the Stream service
    MODULE_SOCKIF = 0x000A,
    MODULE_TIMER = 0x000B,         // timer service and time values
    MODULE_XML = 0x000C,
    MODULE_VARIF = 0x000D,
    MODULE_MEM = 0x0011,
    MODULE_MEMPOOL = 0x0012,
    MODULE_HRSL = 0x0013,
    MODULE_HRSL2 = 0x0014,
    MODULE_PORT = 0x0040,          // platform port: utilities, files, system, time, crypt port
    MODULE_STREAM = 0x0050,        // streams and counted strings
    MODULE_CREDENTIAL_HANDLER = 0x0050,  // credential handler of outgoing requests (shares the id)
    MODULE_VARPROVIDER = 0x0051,
    MODULE_OMVALUE = 0x0055,
    MODULE_OMENCODING = 0x0060,
    MODULE_OM = 0x0062,
    MODULE_USEREDITOR = 0x0100,
    MODULE_HANDLEMGMT = 0x0108,
    MODULE_ESCAPER = 0x010B,
    MODULE_CERTSTORE = 0x0114,
    MODULE_DRIVE = 0x0115,
    MODULE_SSL = 0x0117,
    MODULE_SOCKET = 0x0118,        // platform sockets and select
    MODULE_CERT = 0x011A,
    MODULE_USERDB = 0x011E,
    MODULE_TLS = 0x011F,
    MODULE_HTTPSERVICE = 0x0120,
    MODULE_HASHTABLE2 = 0x0128,
    MODULE_HOOK = 0x012A,
    MODULE_JSON = 0x012C,
    MODULE_XMLBACKEND = 0x012E,
    MODULE_EXTFS = 0x0130,
    MODULE_IOSTREAM = 0x0133,
    MODULE_HUFFMAN = 0x013A,
    MODULE_H2 = 0x013B,
    MODULE_SSE = 0x013C,
    MODULE_KVTR = 0x013D,          // runtime user-management table
    MODULE_BASE64 = 0x013E,
    MODULE_PHC = 0x0148,           // password hash strings
};

// ---- statuses (high half) ---------------------------------------------------
enum : uint16_t {
    ST_OK = 0x0000,

    // informational (success)
    ST_HANDLED = 0x6042,           // done, nothing left / authentication method handled the request
    ST_CALL_AGAIN = 0x6043,        // not finished, call again on the next event
    ST_LATER = 0x6044,             // answer comes later
    ST_ALREADY_DONE = 0x6045,      // done already, unloaded, stopped
    ST_NOT_NOW = 0x6046,           // not done now (kept running)
    ST_LOOP_IDLE = 0x604A,         // a socket loop call waited and found nothing to do
    ST_CONNECT_PENDING = 0x604B,   // a connect goes on in the background
    ST_TRUNCATED = 0x604C,
    ST_LAST_ENTRY = 0x604D,        // last entry, end of a hook raise
    ST_APP_PATH_EXISTS = 0x604F,
    ST_WALK_STOPPED = 0x6051,      // a walk stopped by its callback, a page ended without error
    ST_WRITE_STARTED = 0x6054,     // first call of a buffered write's continuation
    ST_TIMER_DUE = 0x6055,
    ST_IGNORED = 0x6063,           // nothing to do
    ST_NOT_TAKEN = 0x6069,         // request not taken by this application
    ST_TRACE_DROPPED = 0x606B,
    ST_DEFAULT_USED = 0x606E,
    ST_EXISTED = 0x606F,           // already there (a registered store, a certificate from the cache)
    ST_CREATED = 0x6070,           // made anew (a store folder, a certificate)

    // errors
    ST_MALFORMED_REQUEST = 0xD3C1, // invalid value in a request or parameter (HTTP 400)
    ST_DIVISION_BY_ZERO = 0xD3C2,
    ST_BAD_URL = 0xD3C3,           // an invalid URL
    ST_MALFORMED = 0xD3C4,         // malformed input
    ST_UNKNOWN_METHOD = 0xD3C5,    // a request method not in the method table
    ST_CONN_RESET = 0xD3C6,        // connection reset by the peer
    ST_BAD_REQUEST_HEAD = 0xD3C7,  // a request head answered with the fixed 400 text (method shape)
    ST_HEAD_TOO_LARGE = 0xD3C8,    // a request head above its bound, answered with the fixed 431 text
    ST_BAD_HANDLE = 0xD3CE,        // handle stale or not in use
    ST_POLICY = 0xD3D2,            // a password that breaks the password policy
    ST_NOT_SUFFICIENT = 0xD3F1,
    ST_NOT_AUTHENTICATED = 0xD3F2,
    ST_FORBIDDEN = 0xD451,
    ST_CREDENTIALS = 0xD452,
    ST_READ_ONLY = 0xD453,
    ST_PROTECTED = 0xD454,         // protected object, growth of a fixed stream refused
    ST_BAD_TOKEN = 0xD458,
    ST_NOT_FOUND = 0xD481,
    ST_METHOD_NOT_ALLOWED = 0xD4B1,
    ST_NEEDS_MSTR = 0xD601,
    ST_UNSUPPORTED_MEDIA_TYPE = 0xD691,  // a body of a content type the receiver does not take (HTTP 415)
    ST_BAD_VERSION = 0xD603,       // a compiled page of another version
    ST_BAD_SEGMENT = 0xD604,       // a compiled page whose segment tag is not the expected one
    ST_DISK_FULL = 0xD632,
    ST_WRONG_STATE = 0xD633,
    ST_ELEMENT_TOO_LARGE = 0xD631, // an element longer than a decoder takes
    ST_ALREADY_REGISTERED = 0xD634,
    ST_PATH_TOO_LONG = 0xD661,
    ST_NOT_IMPLEMENTED_501 = 0xE6B1,
    ST_SAME_TARGET = 0xA892,       // a move onto itself
    // HTTP/2 error code n travels as the status 0xE651 + n (HRLN_H2_ErrorStatus)
    ST_H2_NO_ERROR = 0xE651,
    ST_H2_PROTOCOL = 0xE652,
    ST_H2_INTERNAL = 0xE653,
    ST_H2_FLOW_CONTROL = 0xE654,
    ST_H2_STREAM_CLOSED = 0xE656,
    ST_H2_FRAME_SIZE = 0xE657,
    ST_H2_REFUSED_STREAM = 0xE658,
    ST_H2_CANCEL = 0xE659,
    ST_H2_COMPRESSION = 0xE65A,
    ST_OPEN_FAILED = 0xE681,       // a file could not be opened
    ST_WRITE_FAILED = 0xE682,
    ST_NULL_PARAM = 0xE683,
    ST_NOT_INITIALIZED = 0xE684,
    ST_PLATFORM = 0xE686,
    ST_CONN_CLOSED = 0xE685,       // closed by the peer
    ST_NO_MEMORY = 0xE687,
    ST_MISSING = 0xE689,           // content or section missing, read past the end of a stream
    ST_REFCOUNT = 0xE68A,
    ST_SHUTTING_DOWN = 0xE68B,
    ST_TOO_SMALL = 0xE68C,
    ST_FAILED = 0xE68D,
    ST_UNEXPECTED_READ = 0xE68E,   // a read event without data
    ST_BAD_STATE = 0xE690,
    ST_CANCELLED = 0xE691,
    ST_BUDGET_EXHAUSTED = 0xE6A0,  // a script ran out of its instruction budget (HTTP 500)
    ST_NOT_IMPLEMENTED = 0xE6B2,
    ST_NO_FREE_SLOT = 0xE712,      // no free socket record, connection slot or pool entry (503)
    ST_UNSUPPORTED_VERSION = 0xE771, // HTTP version not supported (505)
    ST_OUT_OF_RANGE = 0xE865,      // value out of the target type's range, text not a number
    ST_ITEM_READ_ONLY = 0xE862,    // a variable's property that cannot be written
    ST_RESERVED_HANDLE = 0xE863,   // a reserved provider handle; a variable whose provider is deleted
    ST_ITEM_NO_PROPERTY = 0xE864,  // a property the provider does not answer
    ST_EXPIRED = 0xE866,           // expired, connection dropped
    ST_ITEM_NOT_HANDLED = 0xE867,  // a variable no provider has answered
    ST_UNSUPPORTED_KEY = ST_ITEM_NOT_HANDLED,  // for certificates: key type unknown, data too large for the key
    ST_ITEM_NO_PROVIDER = 0xE868,
    ST_UNKNOWN_FAMILY = 0xE86A,    // address family other than IPv4
    ST_NOT_CACHEABLE = ST_UNKNOWN_FAMILY,  // for certificates: a name the cache does not take
    ST_DOC_READ_ONLY = 0xE86C,     // change of a read-only document refused
    ST_NOT_CONVERTIBLE = 0xE86D,   // the target type cannot be reached
    ST_PROVIDER_BUSY = 0xE86F,     // a variable provider deleted from inside its own callback
    ST_OFFSET_TOO_LARGE = 0xE870,  // a page offset beyond what a filter selected
    ST_PROVIDER_INVALID = 0xE874,  // access through a deleted variable provider
    ST_KEY_MISMATCH = 0xE880,      // certificate and key do not belong together
    ST_KEY_TYPE_MISMATCH = 0xE881,
    // sockets: the runtime's error numbers (Linux) as statuses
    ST_WOULD_BLOCK = 0xEA42,       // EAGAIN
    ST_SOCK_IN_PROGRESS = 0xEA43,  // EINPROGRESS
    ST_SOCK_ALREADY = 0xEA44,      // EALREADY
    ST_SOCK_MSG_SIZE = 0xEA47,     // EMSGSIZE
    ST_SOCK_NO_PROTO_OPT = 0xEA49, // ENOPROTOOPT
    ST_SOCK_NO_PROTO = 0xEA4A,     // EPROTONOSUPPORT
    ST_SOCK_ADDR_IN_USE = 0xEA4F,  // EADDRINUSE
    ST_SOCK_ADDR_REFUSED = 0xEA50, // the local address asked for is not the socket's
    ST_SOCK_NET_UNREACH = 0xEA52,  // ENETUNREACH
    ST_SOCK_ABORTED = 0xEA54,      // ECONNABORTED
    ST_SOCK_RESET = 0xEA55,        // ECONNRESET
    ST_SOCK_NO_BUFFERS = 0xEA56,   // ENOMEM
    ST_SOCK_CONNECTED = 0xEA57,    // EISCONN
    ST_SOCK_NOT_CONNECTED = 0xEA58, // ENOTCONN
    ST_SOCK_SHUT_DOWN = 0xEA59,    // ESHUTDOWN
    ST_SOCK_TIMED_OUT = 0xEA5B,    // ETIMEDOUT, and a send whose peer took nothing for too long
    ST_SOCK_REFUSED = 0xEA5C,      // ECONNREFUSED, and a connection on an interface not allowed
    ST_SOCK_HOST_UNREACH = 0xEA60, // EHOSTUNREACH
};

constexpr HRESULT32 HRLN_RESULT(uint16_t a_status, uint16_t a_module)
{
    return (static_cast<uint32_t>(a_status) << 16) | a_module;
}
constexpr uint16_t HRLN_STATUS(HRESULT32 a_result) { return static_cast<uint16_t>(a_result >> 16); }
constexpr uint16_t HRLN_MODULE(HRESULT32 a_result) { return static_cast<uint16_t>(a_result & 0xFFFF); }
// Passes a callee's status on under the caller's own module id.
constexpr HRESULT32 HRLN_RETAG(HRESULT32 a_callee, uint16_t a_module)
{
    return (a_callee & 0xFFFF0000u) | a_module;
}
constexpr bool HRLN_IS_ERROR(HRESULT32 a_result) { return (a_result & 0x80000000u) != 0; }
constexpr bool HRLN_IS_SUCCESS(HRESULT32 a_result) { return !HRLN_IS_ERROR(a_result); }
constexpr bool HRLN_IS_INFO(HRESULT32 a_result) { return (HRLN_STATUS(a_result) & 0xFF00) == 0x6000; }
constexpr bool HRLN_HAS_STATUS(HRESULT32 a_result, uint16_t a_status) { return HRLN_STATUS(a_result) == a_status; }

// HTTP status carried in a status half: s = (status & 0x3FFF) - 257; errors map to
// 300 + s / 48 (sub-code s % 48), successes to 100 + s / 80 (sub-code s % 80); 0 is 200.
struct HRLN_HTTP_STATUS {
    uint32_t unCode;
    uint32_t unSubCode;
};
constexpr HRLN_HTTP_STATUS HRLN_StatusToHttp(uint16_t a_status)
{
    if (a_status == 0) {
        return {200, 0};
    }
    const int32_t s = static_cast<int32_t>(a_status & 0x3FFF) - 257;
    if (s < 0) {
        return {a_status & 0x8000 ? 500u : 200u, 0};
    }
    if (a_status & 0x8000) {
        return {300u + static_cast<uint32_t>(s) / 48u, static_cast<uint32_t>(s) % 48u};
    }
    return {100u + static_cast<uint32_t>(s) / 80u, static_cast<uint32_t>(s) % 80u};
}
// The status half that stands for an HTTP status and sub-code (inverse of the above).
constexpr uint16_t HRLN_HttpToStatus(uint32_t a_httpCode, uint32_t a_subCode, bool a_error)
{
    const uint32_t s = a_error ? (a_httpCode - 300) * 48 + a_subCode : (a_httpCode - 100) * 80 + a_subCode;
    return static_cast<uint16_t>((a_error ? 0xC000u : 0x4000u) | ((s + 257) & 0x3FFF));
}
