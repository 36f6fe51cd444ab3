// The request block: its initialisation and the operations that read the
// request or manage the connection (the response ones are in Response*.cpp).
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HTTPCore/HttpInternal.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"

namespace {

// A lost connection is reported with two different codes. The calls that go through
// ECB_GUARD_VALID answer this one, while HRLN_ECB_AccessCib, HRLN_HTTP_GetHTTPHeader,
// HRLN_HTTP_SendFile and others answer CONNECTION_GONE, so a caller that tests for the case has to
// expect both.
constexpr HRESULT32 INVALID_CONNECTION = ECB_RESULT(ST_FAILED);    // 0xE68D0001
constexpr HRESULT32 CONNECTION_GONE = ECB_RESULT(ST_PLATFORM);     // 0xE6860001
constexpr HRESULT32 NULL_PARAM = ECB_RESULT(ST_NULL_PARAM);

// Send buffer: header {magic, cookie, preamble room, data size, data, self},
// then the preamble room, then the data.
constexpr uint32_t SEND_BUFFER_MAGIC = 0xF330C802;
// The smallest preamble room. HRLN_HTTP_CreateSendbuffer adds the length of its extension string,
// so a 12 character extension gives 40 bytes.
constexpr uint32_t SEND_BUFFER_ROOM = 28;
// Header, room and data are one allocation, so freeing the header frees it all. unMagic and pSelf
// together mark a live buffer: a header copied to another address still has the magic, but its
// pSelf points to the old place and the check turns it down.
struct SEND_BUFFER {
    uint32_t unMagic;
    uintptr_t unCookie;
    uint32_t unRoom;
    uint32_t unDataSize;
    char* pData;
    SEND_BUFFER* pSelf;
};

// Gives null for anything that fails the check, a null pointer included, so callers test one
// result before they touch a field.
SEND_BUFFER* AsSendBuffer(void* a_pv)
{
    return HRLN_HTTP_IS_SEND_BUFFER(a_pv) ? static_cast<SEND_BUFFER*>(a_pv) : nullptr;
}

// HRLN_FAIL leaves the calling function, so the macro belongs in functions that return HRESULT32.
// The failure code is the caller's choice.
#define ECB_GUARD_VALID(conn, failure)                                                                       \
    do {                                                                                                    \
        if (!HRLN_HTTP_IsConnUsable(conn)) {                                                                \
            HRLN_FAIL(HRLN_LVL_VERBOSE, failure, "HRLN_HTTP_IsConnValid(a_pConnId) was FALSE:\n    Connection already invalid\n"); \
        }                                                                                                   \
    } while (0)

// Reads through pECB, so it has to follow ECB_GUARD_VALID. It hands back the stored error itself:
// once unError holds an error, each guarded call answers with that same code until the field is
// reset, as HRLN_ECB_InitECB does.
#define ECB_GUARD_NO_ERROR(conn)                                                               \
    do {                                                                                       \
        if (HRLN_IS_ERROR((conn)->pECB->unError)) {                                            \
            HRLN_FAIL(HRLN_LVL_INFO, (conn)->pECB->unError, " Failed: Server reports error.\n"); \
        }                                                                                      \
    } while (0)

// The entries are matched to the members of HRLN_ECB_OPS by position alone.
// HRLN_InternalReadClient and HTTP_ReadRemote have the same signature, so swapping those two would
// still compile and would silently drop the body accounting. A new operation has to take the same
// place here as in the struct.
const HRLN_ECB_OPS ECB_OPERATIONS = {
    HRLN_HTTP_WriteRemote,
    HRLN_HTTP_CreateSendbuffer,
    HRLN_HTTP_GetRawSendbuffer,
    HTTP_FreeSendbuffer,
    HTTP_SetSendbufferCookie,
    HTTP_GetSendbufferCookie,
    HRLN_HTTP_WriteRemoteEx,
    HRLN_InternalReadClient,
    HRLN_InternalSendClient,
    HRLN_HTTP_SendFile,
    HTTP_ReadRemote,
    HRLN_HTTP_WriteRemoteAsync,
    HTTP_ReadRemoteAsync,
    HRLN_HTTP_EnableAsyncEvent,
    HRLN_HTTP_SetExceptionNotifier,
    HRLN_HTTP_BeginResponse,
    HRLN_HTTP_AddHeader,
    HRLN_HTTP_AddMultipleHeader,
    HRLN_HTTP_IsResponseHeaderPresent,
    HRLN_HTTP_ErrorResponse,
    HRLN_HTTP_ConnectionUpgrade,
    HRLN_HTTP_CloseConnection,
    HTTP_SendResponse,
    HRLN_HTTP_SetFlag,
    HRLN_HTTP_ClearFlag,
    HRLN_HTTP_IsFlagSet,
    HRLN_HTTP_GetHTTPHeader,
    HRLN_HTTP_HeaderValueEquals,
    HRLN_HTTP_SetNewRequestorURL,
    HRLN_HTTP_GetSecurityContext,
    HRLN_HTTP_GetSocketInfo,
    HRLN_ECB_AccessCib,
    HRLN_HTTP_SendHeaders,
    HRLN_HTTP_GetResponseStatus,
    HRLN_HTTP_GetResponseHeaders,
    HRLN_HTTP_GetSocketList,
    HRLN_HTTP_GetContentLength,
    nullptr,  // CheckUser: the Authentication service's, taken at initialisation
    HRLN_HTTP_IsSameOriginRequest,
};

// Checks nothing itself: the caller has already made sure that the connection and its request
// block are there.
const HRLN_HTTP_HEADER* FindHeaderArg(HRLN_CONNID a_pConnId, HRLN_STRARG a_strName)
{
    return HRLN_HTTP_FindHeader(a_pConnId->pECB, MSTR_Raw(a_strName), MSTR_Len(a_strName));
}

}  // namespace

// Prepares a block for its next request. ConnId ends up null, so the block has to be tied to a
// connection afterwards; HRLN_HTTP_SendFile, for one, refuses a block without it. Fields not named
// here, such as strOrigUrl and the header list, keep what they held.
HRESULT32 HRLN_ECB_InitECB(ECB* a_pECB)
{
    if (a_pECB == nullptr) {
        return NULL_PARAM;
    }
    a_pECB->unSize = HRLN_ECB_SIZE;
    a_pECB->unVersion = HRLN_HTTP_VERSION_1_1;
    a_pECB->ConnId = nullptr;
    a_pECB->strPath[0] = '\0';
    // Points at the string emptied just above, so a reader finds an empty path rather than null
    // until HRLN_HTTP_UpdatePathInfo has run.
    a_pECB->strPathInfo = a_pECB->strPath;
    a_pECB->strQueryString = nullptr;
    a_pECB->strRawHeaders = nullptr;
    // Zero means "header absent": the entries are positions in pHeaderList counted from one, as
    // ContinueIfExpected reads them.
    std::memset(a_pECB->aunKnownHeaders, 0, sizeof(a_pECB->aunKnownHeaders));
    a_pECB->unContentLength = 0;
    a_pECB->unError = 0;
    a_pECB->unFlags = 0;
    a_pECB->hUser = 0;
    a_pECB->unRules = 0;
    a_pECB->pfnWriteComplete = nullptr;
    a_pECB->pvWriteCompleteCookie = nullptr;
    a_pECB->pfnSavedNotifier = nullptr;
    a_pECB->pvSavedNotifierCookie = nullptr;
    HRLN_STRM_InitStream(&a_pECB->tResponseStream);
    // The old value is read here, so unStateBits must hold something defined before the first
    // call. Bits outside the mask are dropped, among them HRLN_ECB_FINAL_CHUNK, which would
    // otherwise end the next chunked body before it began.
    a_pECB->unStateBits &= HRLN_ECB_OWN_TARGET | HRLN_ECB_METHOD_MASK | HRLN_ECB_KEPT;
    a_pECB->unChunkBytesLeft = 0;
    // Copies the whole table over the base part of the block. It has to come before the CheckUser
    // assignment, because the table holds null in that place and would wipe it out. Without an
    // Authentication service CheckUser stays null.
    static_cast<HRLN_ECB_OPS&>(*a_pECB) = ECB_OPERATIONS;
    if (HRLN_HTTP_g.pAuth != nullptr) {
        a_pECB->CheckUser = HRLN_HTTP_g.pAuth->CheckUser;
    }
    if (HRLN_HTTP_g.unMaxRequests != 0) {
        a_pECB->unRequestCount = 0;
    }
    return ECB_OK;
}

// ---- request headers ------------------------------------------------------------------------

HRESULT32 HRLN_HTTP_GetHTTPHeader(HRLN_CONNID a_pConnId, HRLN_STRARG a_mstrHeaderName, MSTR* a_mstrValue)
{
    // The output is checked and emptied before the other arguments are looked at, so a later
    // failure leaves the null string there and not a value from an earlier call.
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_mstrValue);
    *a_mstrValue = MSTR_NULL_STRING();
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_mstrHeaderName);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    if (!HRLN_HTTP_IsConnValid(a_pConnId)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, CONNECTION_GONE, "HRLN_HTTP_IsConnValid(a_pConnId) was FALSE:\n    Connection already invalid\n");
    }
    const HRLN_HTTP_HEADER* pHeader = FindHeaderArg(a_pConnId, a_mstrHeaderName);
    // No log entry here: a request without the header is an ordinary case, and the caller tells it
    // from a failure by the status.
    if (pHeader == nullptr) {
        return ECB_RESULT(ST_NOT_FOUND);
    }
    // A view into the request block: valid until it is reset, never freed by the caller.
    *a_mstrValue = pHeader->mstrValue;
    return ECB_OK;
}

// Answers 1 or 0, and bad arguments, a dead connection and a missing header all count as 0. The
// lengths are compared first, so the whole value has to match: "gzip" against a header of "gzip,
// br" is 4 against 8 and gives 0. List members are not looked at separately.
uint32_t HRLN_HTTP_HeaderValueEquals(HRLN_CONNID a_pConnId, HRLN_STRARG a_mstrHeaderName, HRLN_STRARG a_mstrValue)
{
    HRLN_GUARD_PTR_RET(MODULE_HTTPCORE, a_pConnId, 0);
    HRLN_GUARD_PTR_RET(MODULE_HTTPCORE, a_mstrHeaderName, 0);
    HRLN_GUARD_PTR_RET(MODULE_HTTPCORE, a_mstrValue, 0);
    if (!HRLN_HTTP_IsConnValid(a_pConnId)) {
        return 0;
    }
    const HRLN_HTTP_HEADER* pHeader = FindHeaderArg(a_pConnId, a_mstrHeaderName);
    const uint32_t unLength = MSTR_Len(a_mstrValue);
    return pHeader != nullptr && pHeader->mstrValue.unLength == unLength &&
                   HRLN_strnicmp(pHeader->mstrValue.strContent, MSTR_Raw(a_mstrValue), unLength) == 0
               ? 1
               : 0;
}

// ---- request body -----------------------------------------------------------------------------

namespace {

// Whether an "expect" value holds the member 100-continue (a list, any case).
bool ExpectsContinue(const HRLN_HTTP_HEADER* a_pExpect)
{
    constexpr std::string_view CONTINUE = "100-continue";
    std::string_view rest(a_pExpect->mstrValue.strContent, a_pExpect->mstrValue.unLength);
    // Takes one member per round. With "foo, 100-Continue" the first round compares "foo" and
    // leaves " 100-Continue"; the second trims the blank and matches.
    while (!rest.empty()) {
        const size_t unComma = rest.find(',');
        // Without a comma unComma is npos, and substr then takes all that is left.
        std::string_view member = rest.substr(0, unComma);
        while (!member.empty() && HRLN_IsBlank(member.front())) {
            member.remove_prefix(1);
        }
        while (!member.empty() && HRLN_IsBlank(member.back())) {
            member.remove_suffix(1);
        }
        if (HRLN_AsciiEqualNoCase(member, CONTINUE)) {
            return true;
        }
        // The npos case needs its own branch: npos + 1 wraps to 0, substr(0) would give the same
        // text again and the loop would never end.
        rest = unComma == std::string_view::npos ? std::string_view() : rest.substr(unComma + 1);
    }
    return false;
}

// A client that waits to be told before it sends its body (RFC 9110 10.1.1)
// is told once the body is first wanted; an answer given without reading the
// body goes out as it is, and the client then sends none.
void ContinueIfExpected(HRLN_CONNID a_pConnId)
{
    constexpr char CONTINUE_ANSWER[] = "HTTP/1.1 100 Continue\r\n\r\n";
    const ECB* pECB = a_pConnId->pECB;
    // The text is an HTTP/1.1 message, so it must not go into an HTTP/2 stream or to a client of
    // another version. The masked compare asks for two things at once: HRLN_FLAG_HAS_BODY is set
    // and HRLN_FLAG_DATA_SENT is not. With both set the result differs from HRLN_FLAG_HAS_BODY and
    // nothing is sent, since an interim answer cannot follow the start of the real one.
    if ((a_pConnId->unSlotFlags & HRLN_CIB_SLOT_CONTINUE_SENT) != 0 || a_pConnId->pH2Stream != nullptr ||
        pECB->unVersion != HRLN_HTTP_VERSION_1_1 || (pECB->unFlags & (HRLN_FLAG_HAS_BODY | HRLN_FLAG_DATA_SENT)) != HRLN_FLAG_HAS_BODY) {
        return;
    }
    // The position counts from one: 0 is "no such header", and entry 1 is pHeaderList[0]. The
    // upper bound keeps a position beyond the list from being followed.
    const uint32_t unIndex = pECB->aunKnownHeaders[HRLN_HDR_EXPECT];
    if (unIndex == 0 || unIndex > pECB->unHeaderCount || !ExpectsContinue(&pECB->pHeaderList[unIndex - 1])) {
        return;
    }
    // Set before the send, so a send that fails or stops halfway is not tried again by the next
    // read, which would put a second status line behind the first piece.
    a_pConnId->unSlotFlags |= HRLN_CIB_SLOT_CONTINUE_SENT;
    uint32_t unSent = 0;
    // One less than the array size leaves out the closing zero byte: 26 bytes in the array, 25 on
    // the wire.
    const HRESULT32 result = a_pConnId->tOps.fpSendData(a_pConnId, CONTINUE_ANSWER, sizeof(CONTINUE_ANSWER) - 1, &unSent);
    // A failure is logged and not returned. The read goes on, because a client may send its body
    // without having seen the answer.
    if (HRLN_IS_ERROR(result) || unSent != sizeof(CONTINUE_ANSWER) - 1) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPCORE, "100 Continue not sent (%08X)\n", static_cast<unsigned>(result));
    }
}

}  // namespace

// The raw read beneath HTTP_ReadRemote. It knows nothing of chunk sizes or of the remaining
// content length, so a caller that comes here directly has to limit the count itself or it may
// take bytes that are not part of the body.
HRESULT32 HRLN_InternalReadClient(HRLN_CONNID a_pConnId, void* a_pvBuffer, uint32_t* a_punBytes)
{
    // The read event counts as used up as soon as a read is tried, even if the checks below then
    // turn the call down. HTTP_ReadRemote therefore looks at the flag before it calls here.
    if (a_pConnId != nullptr) {
        HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_READ_EVENT);
    }
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pvBuffer);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_punBytes);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    if (HRLN_HTTP_g.pSockIF == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, CONNECTION_GONE, "HRLN_HTTP_g_pSockIF was HRLN_NULL Socket Interface not reachable.\n");
    }
    // Until the header block is complete the waiting bytes may still be header lines, and reading
    // them as body would take them from the parser.
    if (!HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_ALL_HEADER_RECEIVED)) {
        HRLN_FAIL(HRLN_LVL_WARNING, ECB_RESULT(ST_NOT_INITIALIZED),
                  "ECB(a_pConnId)->HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_ALL_HEADER_RECEIVED) was FALSE:\n    "
                  "HRLN_InternalReadClient must not be called before all headers are received\n");
    }
    HRLN_ECB_AccessCib(a_pConnId);
    const uint32_t unWanted = *a_punBytes;
    *a_punBytes = unWanted;
    const HRESULT32 result = a_pConnId->tOps.fpReadData(a_pConnId, a_pvBuffer, a_punBytes, 0);
    // A failed read reports 0 bytes. The chunked branch of HTTP_ReadRemote relies on this: it
    // subtracts the count before anyone looks at the result.
    if (HRLN_IS_ERROR(result)) {
        *a_punBytes = 0;
    }
    return HRLN_RETAG(result, MODULE_HTTPCORE);
}

// Reads body bytes and keeps count of what is left, in unChunkBytes for a chunked request and in
// unContentLength otherwise. ST_HANDLED marks the end of the body and ST_CALL_AGAIN with 0 bytes
// means there is nothing to hand out. A missing read event is logged, but the read still goes
// ahead.
HRESULT32 HTTP_ReadRemote(HRLN_CONNID a_pConnId, void* a_pvBuffer, uint32_t* a_punBytes)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pvBuffer);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_punBytes);
    if (!HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_READ_EVENT)) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HTTPCORE,
                 "ReadRemote called without previous read event, this schould not happen. Please Fix your Code!\n");
    }
    ECB_GUARD_VALID(a_pConnId, INVALID_CONNECTION);
    ECB_GUARD_NO_ERROR(a_pConnId);
    HRLN_ECB_AccessCib(a_pConnId);
    // Has to come before the first read: a client that waits for the interim answer has sent no
    // body yet.
    ContinueIfExpected(a_pConnId);
    ECB* pECB = a_pConnId->pECB;
    if (HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_CHUNKED_REQUEST)) {
        // The current chunk is used up and the final one has not been seen, so the next size line
        // is needed before any data can be counted.
        if (a_pConnId->unChunkBytes == 0 && (pECB->unStateBits & HRLN_ECB_FINAL_CHUNK) == 0) {
            // The next size line may be waiting already.
            const HRESULT32 chunk = HRLN_CORE_ReadChunk(a_pConnId);
            if (HRLN_IS_ERROR(chunk)) {
                *a_punBytes = 0;
                return chunk;
            }
        }
        if (a_pConnId->unChunkBytes == 0) {
            *a_punBytes = 0;
            // Only the final chunk ends the body; between two chunks there is just nothing yet.
            return (pECB->unStateBits & HRLN_ECB_FINAL_CHUNK) != 0 ? ECB_RESULT(ST_HANDLED) : ECB_RESULT(ST_CALL_AGAIN);
        }
        // Behind the chunk's data comes the framing of the next one, which must not reach the
        // caller. With 100 bytes left and a buffer of 4096, 100 are asked for.
        if (*a_punBytes > a_pConnId->unChunkBytes) {
            *a_punBytes = a_pConnId->unChunkBytes;
        }
        // The end is not reported with the last data here: the call that empties the last data
        // chunk returns the plain read result, and a later call that meets the final chunk gives
        // ST_HANDLED with 0 bytes.
        const HRESULT32 result = HRLN_InternalReadClient(a_pConnId, a_pvBuffer, a_punBytes);
        a_pConnId->unChunkBytes -= *a_punBytes;
        return result;
    }
    if (pECB->unContentLength == 0) {
        // No body (or all of it read): the bytes behind belong to the next request.
        *a_punBytes = 0;
        return ECB_RESULT(ST_CALL_AGAIN);
    }
    if (*a_punBytes > pECB->unContentLength) {
        *a_punBytes = pECB->unContentLength;
    }
    const HRESULT32 result = HRLN_InternalReadClient(a_pConnId, a_pvBuffer, a_punBytes);
    // Returns before the subtraction, so a failed read leaves the remaining length as it was.
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: InternalReadClient failed.\n");
    }
    // From the first read on, unContentLength is what is still to come and no longer what the
    // client declared.
    pECB->unContentLength -= *a_punBytes;
    // Here the end comes together with the last bytes. With 10 left and a buffer of 64, the call
    // delivers 10 and returns ST_HANDLED, so callers must use the count before they act on the
    // status. The read event is switched off because what arrives next is not part of this body.
    if (pECB->unContentLength == 0) {
        HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_READ, 0);
        return ECB_RESULT(ST_HANDLED);
    }
    return result;
}

// Registers the function to be called when body data can be read. A null callback cancels: it
// clears the callback and the cookie and switches the read event off.
HRESULT32 HTTP_ReadRemoteAsync(HRLN_CONNID a_pConnId, HRLN_PFN_ECB_CB a_pfnCallback, void* a_pvCookie)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    ECB_GUARD_VALID(a_pConnId, INVALID_CONNECTION);
    ECB_GUARD_NO_ERROR(a_pConnId);
    HRLN_ECB_AccessCib(a_pConnId);
    // A client waiting for 100 Continue sends nothing, so without this the read event being waited
    // for might not come. Cancelling needs no body and so sends no answer.
    if (a_pfnCallback != nullptr) {
        ContinueIfExpected(a_pConnId);
    }
    // Callback and cookie are in place before the event is switched on, so an event that fires at
    // once finds them both. The callback is kept as an untyped pointer and has to be cast back to
    // HRLN_PFN_ECB_CB before it is called.
    a_pConnId->tRead.pfnCallback = reinterpret_cast<void*>(a_pfnCallback);
    a_pConnId->tRead.unCookie = a_pfnCallback != nullptr ? reinterpret_cast<uintptr_t>(a_pvCookie) : 0;
    return HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_READ, a_pfnCallback != nullptr ? 1 : 0);
}

HRESULT32 HRLN_HTTP_EnableAsyncEvent(HRLN_CONNID a_pConnId, uint32_t a_unEvents, uint32_t a_bEnable)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    return HRLN_HTTP_ChangeConnEvents(a_pConnId, a_unEvents, a_bEnable);
}

// Passing null clears the callback but, unlike HTTP_ReadRemoteAsync, leaves the event selection as
// it stands. The result of switching the event on is not passed back.
HRESULT32 HRLN_HTTP_SetExceptionNotifier(HRLN_CONNID a_pConnId, HRLN_PFN_ECB_CB a_pfnCallback, void* a_pvCookie)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    ECB_GUARD_VALID(a_pConnId, INVALID_CONNECTION);
    ECB_GUARD_NO_ERROR(a_pConnId);
    a_pConnId->tException.pfnCallback = reinterpret_cast<void*>(a_pfnCallback);
    a_pConnId->tException.unCookie = reinterpret_cast<uintptr_t>(a_pvCookie);
    if (a_pfnCallback != nullptr) {
        HRLN_HTTP_ChangeConnEvents(a_pConnId, HRLN_SOCK_EVENT_EXCEPT, 1);
    }
    return ECB_OK;
}

// ---- target rewrite and internal re-dispatch ---------------------------------------------------------

HRESULT32 HRLN_HTTP_SetNewRequestorURL(HRLN_CONNID a_pConnId, HRLN_STRARG a_strTarget)
{
    // Replaces the request target held in strQueryString and derives the path from it again.
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_strTarget);
    ECB* pECB = a_pConnId->pECB;
    HRLN_GUARD_PTR(MODULE_HTTPCORE, pECB);
    const uint32_t unNew = MSTR_Len(a_strTarget);
    const uint32_t unOld = pECB->strQueryString != nullptr ? static_cast<uint32_t>(std::strlen(pECB->strQueryString)) : 0;
    const bool bH2 = pECB->unVersion == HRLN_HTTP_VERSION_2;
    // A target no longer than the present one is written over it: 2 characters fit where 7 stood.
    // A longer one gets a new block. An HTTP/2 request gets a new block whatever the length.
    if (bH2 || unNew > unOld) {
        if (!bH2 && unNew >= HRLN_MAX_URL_LEN) {
            HRLN_FAIL(HRLN_LVL_INFO, ECB_RESULT(ST_MALFORMED), "Url is too long.\n");
        }
        // HTTP/2 blocks are cut to fit and have no length limit here. The others get the full
        // HRLN_MAX_URL_LEN plus the closing zero, which is why the check above turns down longer
        // targets.
        auto* strCopy = static_cast<char*>(HRLN_HTTP_g.pMem->New(bH2 ? unNew + 1 : HRLN_MAX_URL_LEN + 1));
        // The new block is obtained before the old one is given up, so when memory runs out the
        // request still has its old target.
        if (strCopy == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_HTTPCORE, "ECB(a_pConnId)->strQueryString");
        }
        // Only a target allocated by an earlier rewrite carries this bit. Without it the string
        // belongs to someone else and must not be freed here.
        if ((pECB->unStateBits & HRLN_ECB_OWN_TARGET) != 0) {
            HRLN_HTTP_g.pMem->Free(pECB->strQueryString);
        }
        pECB->strQueryString = strCopy;
        pECB->unStateBits |= HRLN_ECB_OWN_TARGET;
    }
    // In the in-place case the new target may be a piece of the present one, for instance with a
    // prefix cut off. The ranges then overlap, which memcpy does not allow.
    std::memmove(pECB->strQueryString, MSTR_Raw(a_strTarget), unNew);
    pECB->strQueryString[unNew] = '\0';
    // The path information still describes the old target until this has run. If it fails, the new
    // target stays in place and the caller gets the error.
    const HRESULT32 result = HRLN_HTTP_UpdatePathInfo(a_pConnId);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Updating path info failed\n");
    }
    return ECB_OK;
}

// Turns the request into an internal one for another target and offers it to the registered
// applications. The caller's pointer is cleared at the start, so it is gone even when a later step
// fails. The two arguments are set in the block just for the time the applications run.
HRESULT32 HRLN_HTTP_SendFile(ECB** a_ppECB, HRLN_STRARG a_strPath, uint32_t a_unArg1, uint32_t a_unArg2)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppECB);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, *a_ppECB);
    ECB* pECB = *a_ppECB;
    *a_ppECB = nullptr;
    pECB->aunIndirectArgs[0] = 0;
    pECB->aunIndirectArgs[1] = 0;
    HRLN_CONNID pConnId = pECB->ConnId;
    if (pConnId == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, NULL_PARAM, " Null Parameter: (*a_ppECB)->ConnId\n");
    }
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_strPath);
    if (!HRLN_HTTP_IsConnUsable(pConnId)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, CONNECTION_GONE, "HRLN_HTTP_IsConnValid((*a_ppECB)->ConnId) was FALSE:\n    Connection already invalid\n");
    }
    // Text and number of the method are changed together so that they agree. The verb is a string
    // literal and must not be freed.
    pECB->strVerb = "INDIRECT_ACCESS";
    HRLN_ECB_SetMethod(pECB, HRLN_HTTP_METHOD_INDIRECT_ACCESS);
    if (pECB->strOrigUrl != nullptr) {
        HRLN_HTTP_g.pMem->Free(pECB->strOrigUrl);
        pECB->strOrigUrl = nullptr;
    }
    // The copy has to be made before the rewrite, which may overwrite or free the string it is
    // taken from. An earlier copy was released above, so after a second redirect strOrigUrl holds
    // the target of the first, not the one the client sent.
    if (pECB->strQueryString != nullptr) {
        const uint32_t unLength = static_cast<uint32_t>(std::strlen(pECB->strQueryString));
        pECB->strOrigUrl = static_cast<char*>(HRLN_HTTP_g.pMem->New(unLength + 1));
        if (pECB->strOrigUrl == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_HTTPCORE, "(*a_ppECB)->strOrigUrl");
        }
        std::memcpy(pECB->strOrigUrl, pECB->strQueryString, unLength + 1);
    }
    // A rewrite that fails must not re-dispatch the old target as an internal request.
    HRESULT32 result = HRLN_HTTP_SetNewRequestorURL(pConnId, a_strPath);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Set after the rewrite has succeeded, so an early return leaves both at the 0 written at the
    // top.
    pECB->aunIndirectArgs[0] = a_unArg1;
    pECB->aunIndirectArgs[1] = a_unArg2;
    HRLN_PFN_APP_CALL_ENTRY pfnEntry = nullptr;
    void* pvCookie = nullptr;
    void* pvHandle = nullptr;
    result = ECB_RESULT(ST_NOT_FOUND);
    bool bCalled = false;
    // pvHandle carries the position from one call to the next. ST_NOT_TAKEN passes the request on
    // to the next application; any other result, errors included, ends the search. If all decline,
    // the last ST_NOT_TAKEN is returned, and if there was none to ask, ST_NOT_FOUND.
    while (HRLN_IS_SUCCESS(HRLN_HTTP_GetAppCallEntry(pConnId, &pfnEntry, &pvCookie, &pvHandle)) && pfnEntry != nullptr) {
        bCalled = true;
        result = pfnEntry(pECB, pvCookie);
        if (!HRLN_HAS_STATUS(result, ST_NOT_TAKEN)) {
            break;
        }
    }
    if (!bCalled) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPCORE, "fpOnNewRequest was HRLN_NULL No Application found.\n");
    }
    // The block is written again after the applications have returned, so it has to outlive their
    // calls.
    pECB->aunIndirectArgs[0] = 0;
    pECB->aunIndirectArgs[1] = 0;
    return HRLN_RETAG(result, MODULE_HTTPCORE);
}

// ---- connection information ----------------------------------------------------------------------

HRESULT32 HRLN_HTTP_GetSecurityContext(HRLN_CONNID a_pConnId, void** a_ppvSecurityContext, uintptr_t)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppvSecurityContext);
    *a_ppvSecurityContext = nullptr;
    // A connection without a socket has no context to ask for. The output is already null at this
    // point.
    if (a_pConnId->hSocket == nullptr) {
        return CONNECTION_GONE;
    }
    const HRESULT32 result = HRLN_HTTP_g.pSockIF->GetSSLCDB(a_pConnId->hSocket, a_ppvSecurityContext);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RETAG(result, MODULE_HTTPCORE), " Failed: ERROR getting security context.\n");
    }
    return HRLN_RETAG(result, MODULE_HTTPCORE);
}

// The values come from the request block and not from the socket. Each output may be null if the
// caller does not want it.
HRESULT32 HRLN_HTTP_GetSocketInfo(HRLN_CONNID a_pConnId, HRLN_SOCKADDR* a_pLocal, uint16_t* a_punLocalPort,
                                  HRLN_SOCKADDR* a_pRemote, uint16_t* a_punRemotePort)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_LOG(HRLN_LVL_WARNING, MODULE_HTTPCORE,
             "HTTP_GetSocketInfo() is deprecated and will be remove in the next version of harlune. Directly access ECB members "
             "instead!\n");
    const ECB* pECB = a_pConnId->pECB;
    if (a_pLocal != nullptr) {
        *a_pLocal = pECB->tLocalAddr;
    }
    if (a_punLocalPort != nullptr) {
        *a_punLocalPort = pECB->unLocalPort;
    }
    if (a_pRemote != nullptr) {
        *a_pRemote = pECB->tRemoteAddr;
    }
    if (a_punRemotePort != nullptr) {
        *a_punRemotePort = pECB->unRemotePort;
    }
    return ECB_OK;
}

// A stub that reports success with a null list whatever connection it is given, so callers must
// treat null as "no entries".
HRESULT32 HRLN_HTTP_GetSocketList(HRLN_CONNID, void** a_ppvList)
{
    if (a_ppvList != nullptr) {
        *a_ppvList = nullptr;
    }
    return ECB_OK;
}

// The write start is cleared for any connection that is not null, while work is noted just for a
// usable one. HRLN_ECB_AccessCib calls this, so body reads count as activity too.
void HRLN_ECB_NoteWriteActivity(HRLN_CONNID a_pConnId)
{
    // The writer answered its write event: from here a peer that takes the
    // bytes slowly is the socket's send time-out's to judge, not the write
    // time-out's, which is for a writer that does not write.
    if (a_pConnId != nullptr) {
        a_pConnId->unWriteStart = 0;
    }
    // An HTTP/2 connection's own frames (the answers to PING and SETTINGS) are
    // no work; its streams' sends are.
    if (a_pConnId != nullptr && HRLN_HTTP_IsConnUsable(a_pConnId) &&
        (a_pConnId->pH2Conn == nullptr || a_pConnId->pH2Stream != nullptr)) {
        HRLN_CIB_NoteWork(a_pConnId);
    }
}

// Called at the start of the read operations to show that the connection is in use. It also passes
// the request's user, if there is one, to the Authentication service; hUser 0 means that no user
// is attached.
HRESULT32 HRLN_ECB_AccessCib(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    if (!HRLN_HTTP_IsConnUsable(a_pConnId)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, CONNECTION_GONE, "HRLN_HTTP_IsConnValid(a_pConnId) was FALSE:\n    Connection already invalid\n");
    }
    HRLN_ECB_NoteWriteActivity(a_pConnId);
    const HRLN_USER_HANDLE hUser = a_pConnId->pECB->hUser;
    if (hUser != 0 && HRLN_HTTP_g.pAuth != nullptr) {
        HRLN_HTTP_g.pAuth->TriggerUserHandle(hUser);
    }
    return ECB_OK;
}

// Has three outcomes: 1 when the request comes from this server's own pages, ST_BAD_TOKEN when a
// header speaks against it, and ST_NOT_FOUND when no header says anything. Callers should compare
// with 1.
HRESULT32 HRLN_HTTP_IsSameOriginRequest(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    const ECB* pECB = a_pConnId->pECB;
    HRLN_GUARD_PTR(MODULE_HTTPCORE, pECB);
    const HRESULT32 refused = ECB_RESULT(ST_BAD_TOKEN);
    bool bSiteSays = false;
    if (const HRLN_HTTP_HEADER* pSite = HRLN_HTTP_FindHeader(pECB, "sec-fetch-site", 14)) {
        const MSTR& v = pSite->mstrValue;
        // The length is compared as well, so a longer value that merely starts with "same-site"
        // does not pass. Any other value, such as "cross-site" or "none", is refused without a
        // look at the origin.
        const bool bSame = (v.unLength == 9 && HRLN_strnicmp(v.strContent, "same-site", 9) == 0) ||
                           (v.unLength == 11 && HRLN_strnicmp(v.strContent, "same-origin", 11) == 0);
        if (!bSame) {
            return refused;
        }
        bSiteSays = true;
    }
    // "Same origin" to a browser is the name it used: the origin must name this server too.
    const HRLN_HTTP_HEADER* pOrigin = HRLN_HTTP_FindHeader(pECB, "origin", 6);
    // Referer is consulted only when Origin is absent; an Origin that names another server is not
    // made good by it.
    if (pOrigin == nullptr) {
        pOrigin = HRLN_HTTP_FindHeader(pECB, "referer", 7);
    }
    if (pOrigin == nullptr) {
        // With neither header there is nothing to compare, so a matching sec-fetch-site is enough
        // by itself.
        return bSiteSays ? 1 : ECB_RESULT(ST_NOT_FOUND);
    }
    // Scheme, host and port: another port or scheme of the drive's address may be another program.
    const MSTR& origin = pOrigin->mstrValue;
    // Besides the configured servers, the local address of this connection counts as a name of
    // this server.
    const HRLN_CORE_OWN_SERVERS own = {HRLN_HTTP_g.aServers, HRLN_HTTP_g.unServers, HRLN_ECB_LocalAddress(pECB)};
    return HRLN_CORE_NamesOwnServer(own, std::string_view(origin.strContent, origin.unLength)) ? 1 : refused;
}

// ---- send buffers ---------------------------------------------------------------------------------

bool HRLN_HTTP_IS_SEND_BUFFER(const void* a_pvBuffer)
{
    // The order matters: the block size is asked before any field is read, so a pointer to a block
    // smaller than the header is turned down without reading past its end.
    const auto* pBuffer = static_cast<const SEND_BUFFER*>(a_pvBuffer);
    return pBuffer != nullptr && HRLN_MEM_BlockSizeAt(pBuffer) >= sizeof(SEND_BUFFER) && pBuffer->unMagic == SEND_BUFFER_MAGIC &&
           pBuffer->pSelf == pBuffer;
}

// Does no check of its own; the caller must have had a yes from HRLN_HTTP_IS_SEND_BUFFER first.
// The result includes the extension length.
uint32_t HRLN_HTTP_SendbufferRoom(const void* a_pvBuffer)
{
    const auto* pBuffer = static_cast<const SEND_BUFFER*>(a_pvBuffer);
    return pBuffer->unRoom;
}

// Lays out header, room and data in one zeroed block. With an extension of 12 characters and a
// size of 1000, the room is 40, the data starts 40 bytes behind the header and the block takes
// sizeof(SEND_BUFFER) + 1040 bytes.
HRESULT32 HRLN_HTTP_CreateSendbuffer(uint32_t a_unSize, uintptr_t a_unCookie, HRLN_STRARG a_strExtension, void** a_ppSendbuffer)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppSendbuffer);
    *a_ppSendbuffer = nullptr;
    // The extension counts here by its length alone; its text is not stored.
    const uint32_t unRoom = SEND_BUFFER_ROOM + MSTR_Len(a_strExtension);
    auto* pBuffer = static_cast<SEND_BUFFER*>(HRLN_HTTP_g.pMem->NewZeroed(sizeof(SEND_BUFFER) + unRoom + a_unSize));
    if (pBuffer == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HTTPCORE, "(*a_ppSendbuffer)");
    }
    pBuffer->unMagic = SEND_BUFFER_MAGIC;
    pBuffer->unCookie = a_unCookie;
    pBuffer->unRoom = unRoom;
    pBuffer->unDataSize = a_unSize;
    // pBuffer + 1 is the first byte behind the header. The room ends exactly where the data
    // begins, so a preamble can be put directly in front without moving the data.
    pBuffer->pData = reinterpret_cast<char*>(pBuffer + 1) + unRoom;
    pBuffer->pSelf = pBuffer;
    // Applications write into the data area; the block itself is what they hand back.
    *a_ppSendbuffer = pBuffer;
    return ECB_OK;
}

// A pointer that is no send buffer comes back unchanged with ECB_OK, so callers can pass either
// kind of memory.
HRESULT32 HRLN_HTTP_GetRawSendbuffer(void* a_pSendbuffer, void** a_ppvData)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppvData);
    SEND_BUFFER* pBuffer = AsSendBuffer(a_pSendbuffer);
    *a_ppvData = pBuffer != nullptr ? pBuffer->pData : a_pSendbuffer;
    return ECB_OK;
}

HRESULT32 HTTP_FreeSendbuffer(void** a_ppSendbuffer, uint32_t)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppSendbuffer);
    if (AsSendBuffer(*a_ppSendbuffer) == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, NULL_PARAM,
                  "HRLN_HTTP_IS_SEND_BUFFER( (*a_ppSendbuffer) ) was FALSE:\n    Given buffer is no send buffer!\n");
    }
    // The magic is wiped before the block goes back, so a stale copy of the pointer does not pass
    // for a live buffer on the strength of leftover contents. The caller's own pointer is set to
    // null, and a second call with it ends in NULL_PARAM instead of a second free.
    static_cast<SEND_BUFFER*>(*a_ppSendbuffer)->unMagic = 0;
    HRLN_HTTP_g.pMem->Free(*a_ppSendbuffer);
    *a_ppSendbuffer = nullptr;
    return ECB_OK;
}

// Replaces the cookie given at creation. The value is stored as it is and not interpreted here.
HRESULT32 HTTP_SetSendbufferCookie(void* a_pSendbuffer, uintptr_t a_unCookie)
{
    SEND_BUFFER* pBuffer = AsSendBuffer(a_pSendbuffer);
    if (pBuffer == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, NULL_PARAM, "HRLN_HTTP_IS_SEND_BUFFER( a_pSendbuffer ) was FALSE:\n    Given buffer is no send buffer!\n");
    }
    pBuffer->unCookie = a_unCookie;
    return ECB_OK;
}

HRESULT32 HTTP_GetSendbufferCookie(void* a_pSendbuffer, uintptr_t* a_punCookie)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_punCookie);
    SEND_BUFFER* pBuffer = AsSendBuffer(a_pSendbuffer);
    // On this path the output is left unwritten, so the caller must look at the result before
    // using the cookie.
    if (pBuffer == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, NULL_PARAM, "HRLN_HTTP_IS_SEND_BUFFER( a_pSendbuffer ) was FALSE:\n    Given buffer is no send buffer!\n");
    }
    *a_punCookie = pBuffer->unCookie;
    return ECB_OK;
}
