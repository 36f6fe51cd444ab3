// Complete answers (small response, error document), protocol upgrade, the end
// of a request with its log line and keep-alive decision, and the reset of the
// request block for the next request.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "harlune/Core/HTTPCore/HttpInternal.h"
#include "harlune/Core/Services/XML/XML.h"

namespace {

// Results are built once from their status codes. CONNECTION_GONE is the answer wherever the
// connection turns out not to be usable, or where the socket interface is gone.
constexpr HRESULT32 NULL_PARAM = ECB_RESULT(ST_NULL_PARAM);
constexpr HRESULT32 CONNECTION_GONE = ECB_RESULT(ST_PLATFORM);
constexpr uint32_t REASON_MAX = 412;

const MSTR NAME_CONTENT_TYPE = MSTR_View("content-type");
const MSTR NAME_CONTENT_LENGTH = MSTR_View("content-length");
const MSTR NAME_CONNECTION = MSTR_View("connection");
const MSTR VALUE_CLOSE = MSTR_View("close");
const MSTR VALUE_ZERO = MSTR_View("0");
const MSTR NAME_RETRY_AFTER = MSTR_View("retry-after");
const MSTR VALUE_RETRY_SECONDS = MSTR_View("1");

// After a failed answer: nothing more goes out, the connection ends.
HRESULT32 CloseAfterFailure(ECB** a_ppECB, HRESULT32 a_unResult)
{
    // HRLN_FLAG_DATA_SENT is set although perhaps nothing was sent: it keeps
    // HRLN_HTTP_CloseConnection out of its empty-answer branch, which would call HTTP_SendResponse
    // again on a connection that has just failed. The close's own result is dropped, so the caller
    // gets the error that started it, and the caller's pointer is null whichever path the close
    // took.
    ECB* pECB = *a_ppECB;
    HRLN_HTTP_SetFlag(pECB->ConnId, HRLN_FLAG_DATA_SENT);
    HRLN_HTTP_ClearFlag(pECB->ConnId, HRLN_FLAG_KEEP_ALIVE);
    HRLN_HTTP_CloseConnection(a_ppECB, nullptr);
    *a_ppECB = nullptr;
    return a_unResult;
}

// Whether a response header "connection" asks to close.
bool ResponseAsksClose(HRLN_CONNID a_pConnId)
{
    // The value is searched by its length, and a hit anywhere in it counts, so a list such as
    // "foo, close" also asks to close. Without the header the answer is false.
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    return HRLN_HTTP_IsResponseHeaderPresent(a_pConnId, &NAME_CONNECTION, &mstrValue) != 0 &&
           HRLN_strnistr(mstrValue.strContent, "close", mstrValue.unLength) != nullptr;
}

}  // namespace

// Sends status, headers and whole body in one go and then closes the request. Each header step
// runs only while the earlier ones succeeded. A missing content type leaves that header alone, and
// a missing extra header name skips the extra header. Once the guards are passed, every failure
// goes through CloseAfterFailure, so the caller must not use its ECB afterwards.
HRESULT32 HTTP_SendResponse(ECB** a_ppECB, HRLN_STRARG a_strBody, HRLN_STRARG a_strStatus, HRLN_STRARG a_strContentType,
                            HRLN_STRARG a_strHeaderName, HRLN_STRARG a_strHeaderValue)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppECB);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, *a_ppECB);
    ECB* pECB = *a_ppECB;
    HRLN_CONNID pConnId = pECB->ConnId;
    // An error already recorded in the request is reported in preference to the general
    // CONNECTION_GONE.
    if (HRLN_IS_ERROR(pECB->unError) || !HRLN_HTTP_IsConnUsable(pConnId)) {
        return CloseAfterFailure(a_ppECB, HRLN_IS_ERROR(pECB->unError) ? pECB->unError : CONNECTION_GONE);
    }
    const uint32_t unBody = MSTR_Len(a_strBody);
    HRESULT32 result = HRLN_HTTP_BeginResponse(pConnId, a_strStatus);
    if (HRLN_IS_SUCCESS(result) && !a_strContentType.IsMissing()) {
        result = HRLN_HTTP_AddHeader(pConnId, HRLN_HTTP_E_AddHeader_Overwrite, &NAME_CONTENT_TYPE, a_strContentType);
    }
    // strLogLine serves as scratch space for the length in decimal: a body of 1234 bytes gives
    // "1234". A 32-bit length has at most 10 digits, so digits and terminator lie within the 16
    // bytes that HRLN_HTTP_CloseConnection wipes later.
    if (HRLN_IS_SUCCESS(result)) {
        *std::to_chars(pECB->strLogLine, pECB->strLogLine + sizeof(pECB->strLogLine) - 1, unBody).ptr = '\0';
        result = HRLN_HTTP_AddHeader(pConnId, HRLN_HTTP_E_AddHeader_Overwrite, &NAME_CONTENT_LENGTH, pECB->strLogLine);
    }
    // The client is told of the close only if the keep-alive flag is off by now, so a caller that
    // wants the connection ended must clear the flag before calling.
    if (HRLN_IS_SUCCESS(result) && !HRLN_HTTP_IsFlagSet(pConnId, HRLN_FLAG_KEEP_ALIVE)) {
        result = HRLN_HTTP_AddLastingHeader(pConnId, HRLN_HTTP_E_AddHeader_Overwrite, &NAME_CONNECTION, &VALUE_CLOSE);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Cannot set Header or something like that.\n");
        return CloseAfterFailure(a_ppECB, result);
    }
    // A name without a value is sent with an empty value rather than refused.
    if (!a_strHeaderName.IsMissing()) {
        result = HRLN_HTTP_AddHeader(pConnId, HRLN_HTTP_E_AddHeader_Overwrite, a_strHeaderName,
                                     a_strHeaderValue.IsMissing() ? HRLN_STRARG("") : a_strHeaderValue);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Cannot set Header or something like that.\n");
            return CloseAfterFailure(a_ppECB, result);
        }
    }
    // The count is passed by address, so a copy goes in and unBody keeps the true length. The
    // write is made for an empty body too, because HRLN_HTTP_CloseConnection goes by
    // HRLN_FLAG_DATA_SENT and would start an empty answer of its own if the flag were still clear.
    uint32_t unBytes = unBody;
    result = HRLN_HTTP_WriteRemoteEx(pConnId, unBody != 0 ? MSTR_Raw(a_strBody) : "", &unBytes, nullptr, nullptr, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error writing through WriteRemoteEx.\n");
        return CloseAfterFailure(a_ppECB, result);
    }
    return HRLN_HTTP_CloseConnection(a_ppECB, nullptr);
}

// Turns a result code into an HTTP error answer. The status comes from the result, the reason and
// document from the default application, and the body finally from one of three sources: the
// session-ended page, a file named by a SENDFILE attribute, or the configured document. Once
// ConnId is known to be set, the caller's pointer is null on every return.
HRESULT32 HRLN_HTTP_ErrorResponse(ECB** a_ppECB, HRESULT32 a_unResult, uint32_t a_unSubCode)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppECB);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, *a_ppECB);
    ECB* pECB = *a_ppECB;
    HRLN_CONNID pConnId = pECB->ConnId;
    if (pConnId == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, NULL_PARAM, " Null Parameter: (*a_ppECB)->ConnId\n");
    }
    if (HRLN_HTTP_IsFlagSet(pConnId, HRLN_FLAG_DATA_SENT)) {
        // Nothing can be said any more: the half-sent response must not pass for a whole one.
        *a_ppECB = nullptr;
        HRLN_HTTP_AbortConnection(pConnId);
        HRLN_FAIL(HRLN_LVL_INFO, ECB_RESULT(ST_NOT_INITIALIZED), "Initial writing already done, no ErrorResponse possible anymore\n");
    }
    if (!HRLN_HTTP_IsConnUsable(pConnId)) {
        *a_ppECB = nullptr;
        HRLN_FAIL(HRLN_LVL_VERBOSE, CONNECTION_GONE, "Connection already invalid\n");
    }
    // With the connection reset or the request already in error there is no one to answer, so it
    // is closed without a document and ST_CONN_RESET is returned whatever a_unResult was.
    if (HRLN_IS_ERROR(pECB->unError) || HRLN_HAS_STATUS(a_unResult, ST_CONN_RESET) || HRLN_HAS_STATUS(a_unResult, ST_PLATFORM)) {
        return CloseAfterFailure(a_ppECB, ECB_RESULT(ST_CONN_RESET));
    }
    // Memory refused is a want of room the client may try again after, never
    // a fault of the server's (500): on every path it is answered 503.
    HRLN_HTTP_STATUS status = HRLN_HAS_STATUS(a_unResult, ST_NO_MEMORY) ? HRLN_HTTP_STATUS{503, 0}
                                                                        : HRLN_StatusToHttp(HRLN_STATUS(a_unResult));
    // A sub code from the caller replaces the mapped one, and 0 keeps it: ST_NO_MEMORY with sub
    // code 7 is answered as 503 with sub code 7.
    if (a_unSubCode != 0) {
        status.unSubCode = a_unSubCode;
    }
    // Before HTTP/2 an error ends the connection. For HTTP/2 the request is only marked, and
    // HRLN_HTTP_InternalCloseConnection passes 1 to the clean-up for that version whatever the
    // keep-alive flag says.
    if (pECB->unVersion != HRLN_HTTP_VERSION_2) {
        HRLN_HTTP_ClearFlag(pConnId, HRLN_FLAG_KEEP_ALIVE);
    } else {
        HRLN_HTTP_SetFlag(pConnId, HRLN_FLAG_H2_ERROR_SENT);
    }
    // bCustom is 1 when bit 0x40000000 of the result is clear. The same bit is carried into the
    // code built for the attribute lookup further down.
    const uint32_t bCustom = (a_unResult & 0x40000000u) == 0 ? 1 : 0;
    const char* strReason = nullptr;
    uint32_t unReason = 0;
    const char* strDocument = nullptr;
    uint32_t unDocument = 0;
    uint32_t bFree = 0;
    const HRLN_DEFAPP_IF* pDefApp = HRLN_HTTP_g.pDefApp;
    // Without a default application the reason and document stay null: the status line is then the
    // bare number and the body is empty.
    if (pDefApp != nullptr) {
        pDefApp->GetHTTPError(pConnId, status.unCode, status.unSubCode, bCustom, nullptr, &strReason, &unReason, &strDocument,
                              &unDocument, &bFree);
    }
    // strDocument may be turned to the stack buffer strEnded below, and that must never reach
    // FreeBuffer, so the original pointer is kept apart.
    const char* const strConfigured = strDocument;  // what goes back to the default application
    // "code reason (subcode)": the reason's bound keeps the longest within the buffer.
    static_assert(10 + 1 + REASON_MAX + 2 + 10 + 1 < HRLN_ECB_TEXT_BUFFER);
    // The longest text is 10 + 1 + 412 + 2 + 10 + 1 = 436 characters, and the strict comparison
    // above leaves a place for the terminator. Raising REASON_MAX is therefore checked at compile
    // time.
    char strStatus[HRLN_ECB_TEXT_BUFFER];
    char* pStatus = std::to_chars(strStatus, strStatus + sizeof(strStatus), status.unCode).ptr;
    if (strReason != nullptr && unReason != 0) {
        // The reason is cut at its given length, at 412 characters or at an embedded terminator,
        // whichever comes first. Status 404 with reason "Not Found" and sub code 3 becomes "404
        // Not Found (3)"; without a reason the sub code is left out as well.
        const size_t unCopy = strnlen(strReason, unReason < REASON_MAX ? unReason : REASON_MAX);
        *pStatus++ = ' ';
        pStatus = std::copy_n(strReason, unCopy, pStatus);
        if (status.unSubCode != 0) {
            *pStatus++ = ' ';
            *pStatus++ = '(';
            pStatus = std::to_chars(pStatus, strStatus + sizeof(strStatus), status.unSubCode).ptr;
            *pStatus++ = ')';
        }
    }
    *pStatus = '\0';
    // A refusal of a request whose session has ended says so: the configured
    // document speaks of rights, which the client may well have once logged in.
    char strEnded[HRLN_ECB_TEXT_BUFFER];
    const bool bSessionEnded = (status.unCode == 401 || status.unCode == 403) && HRLN_HTTP_IsFlagSet(pConnId, HRLN_FLAG_SESSION_ENDED);
    if (bSessionEnded) {
        // snprintf returns the length the text would have had without truncation, so the length
        // used is held to what the buffer really contains, and a negative result counts as 0.
        const int nLength = std::snprintf(strEnded, sizeof(strEnded),
                                          "<!DOCTYPE html><html><head><title>%s</title></head><body><h1>Session ended</h1><p>%s</p></body></html>",
                                          strStatus, HRLN_SESSION_ENDED_TEXT);
        strDocument = strEnded;
        unDocument = static_cast<uint32_t>(nLength > 0 ? std::min<size_t>(static_cast<size_t>(nLength), sizeof(strEnded) - 1) : 0);
    }
    // A refusal for want of room: the client may come again (RFC 9110 10.2.3).
    const bool bRetry = status.unCode == 503;
    HRLN_XML_PT_internalNode* ndeError = nullptr;
    MSTR mstrSendFile = MSTR_EMPTY_VIEW();
    MCB* pMCB = HRLN_HTTP_g.pMCB;
    // A page for an ended session skips this lookup, otherwise a configured file would replace it.
    // The lookup may succeed and still yield no node, hence the extra null test. If nothing is
    // found mstrSendFile stays empty, which selects the document branch.
    if (!bSessionEnded && pMCB->FindErrorNode != nullptr && HRLN_HTTP_g.pXML != nullptr &&
        HRLN_IS_SUCCESS(pMCB->FindErrorNode(status.unCode, status.unSubCode, bCustom, nullptr, &ndeError, nullptr, nullptr, nullptr,
                                            nullptr)) &&
        ndeError != nullptr) {
        HRLN_HTTP_g.pXML->QueryAttributeByName(ndeError, "SENDFILE", 1, &mstrSendFile);
    }
    HRESULT32 result = ECB_OK;
    // The senders work on this copy. If one returns early and leaves it set, as
    // HRLN_HTTP_CloseConnection does for a request in an exception, the check near the end still
    // sees an open request and closes it.
    ECB* pHeld = pECB;
    if (mstrSendFile.unLength != 0) {
        // Status and retry-after must be in place before the file is sent. Only the result of the
        // file sending decides what is returned.
        HRLN_HTTP_BeginResponse(pConnId, strStatus);
        if (bRetry) {
            HRLN_HTTP_AddHeader(pConnId, HRLN_HTTP_E_AddHeader_Overwrite, &NAME_RETRY_AFTER, &VALUE_RETRY_SECONDS);
        }
        result = HRLN_HTTP_SendFile(&pHeld, &mstrSendFile, 0, 0);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Sending error file failed\n");
        }
    } else {
        MSTR mstrType = MSTR_View("text/html");
        MSTR mstrConfigured = MSTR_EMPTY_VIEW();
        uint32_t bDefaultLanguage = 0;
        // The code is rebuilt from the final HTTP status, not taken from a_unResult, so an
        // override such as 503 finds its own attributes. Shifted right by 16, bit 0x40000000
        // becomes 0x4000 and fits the 16-bit part.
        const HRESULT32 code = HRLN_RESULT(HRLN_HttpToStatus(status.unCode, status.unSubCode, status.unCode >= 300) |
                                               static_cast<uint16_t>((a_unResult & 0x40000000u) >> 16),
                                           MODULE_NONE);
        // A content type already set on the response wins: the view is emptied so that no type is
        // handed on and HTTP_SendResponse does not overwrite the header. Otherwise a configured
        // type replaces the text/html default.
        if (HRLN_HTTP_IsResponseHeaderPresent(pConnId, &NAME_CONTENT_TYPE, nullptr) != 0) {
            mstrType = MSTR_EMPTY_VIEW();
        } else if (pDefApp != nullptr &&
                   HRLN_IS_SUCCESS(pDefApp->GetErrorAttribute(code, nullptr, "CONTENTTYPE", &mstrConfigured, &bDefaultLanguage)) &&
                   mstrConfigured.unLength != 0) {
            mstrType = mstrConfigured;
        }
        const MSTR mstrBody = MSTR_View(strDocument != nullptr ? strDocument : "", strDocument != nullptr ? unDocument : 0);
        result = HTTP_SendResponse(&pHeld, &mstrBody, strStatus, mstrType.strContent != nullptr ? HRLN_STRARG(&mstrType) : nullptr,
                                   bRetry ? HRLN_STRARG(&NAME_RETRY_AFTER) : nullptr,
                                   bRetry ? HRLN_STRARG(&VALUE_RETRY_SECONDS) : nullptr);
    }
    // Only after the sending call, because mstrBody may point into this buffer. It is given back
    // even when another page was sent in its place.
    if (bFree != 0 && pDefApp != nullptr) {
        void* pvDocument = const_cast<char*>(strConfigured);
        pDefApp->FreeBuffer(&pvDocument);
    }
    if (pHeld != nullptr) {
        // Whatever happened, an error answer ends the connection.
        CloseAfterFailure(&pHeld, result);
    }
    *a_ppECB = nullptr;
    return result;
}

// Only notes down the new owner of the socket and closes the request. The handover itself happens
// in HRLN_HTTP_InternalCloseConnection, once the close gets that far. If nothing has been sent
// yet, the close first sends an empty answer, under the status already set if there is one. The
// second argument is ignored.
HRESULT32 HRLN_HTTP_ConnectionUpgrade(ECB** a_ppECB, HRLN_STRARG, HRLN_SOCKS_PFN_SOCKCB a_cbSocketEvent, void* a_pvCookie)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppECB);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, *a_ppECB);
    HRLN_GUARD_FN(MODULE_HTTPCORE, a_cbSocketEvent);
    HRLN_CONNID pConnId = (*a_ppECB)->ConnId;
    if (!HRLN_HTTP_IsConnUsable(pConnId)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, CONNECTION_GONE,
                  "HRLN_HTTP_IsConnValid((*a_ppECB)->ConnId) was FALSE:\n    Connection already invalid\n");
    }
    HRLN_HTTP_SetFlag(pConnId, HRLN_FLAG_UPGRADE);
    // The callback is stored as an untyped pointer and must be cast back to exactly this function
    // type before it is called.
    pConnId->tUpgrade.pfnCallback = reinterpret_cast<void*>(a_cbSocketEvent);
    pConnId->tUpgrade.unCookie = reinterpret_cast<uintptr_t>(a_pvCookie);
    return HRLN_HTTP_CloseConnection(a_ppECB, nullptr);
}

// Ends a request from the application's side. It sends an empty answer if none went out, leaves
// the close to a buffered writer that is still busy, passes a final chunk to that writer, or else
// logs, raises the sent-response hook and goes on to HRLN_HTTP_InternalCloseConnection. The two
// early returns below leave the caller's pointer as it was.
HRESULT32 HRLN_HTTP_CloseConnection(ECB** a_ppECB, HRLN_STRARG a_strExtension)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppECB);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, *a_ppECB);
    ECB* pECB = *a_ppECB;
    HRLN_CONNID pConnId = pECB->ConnId;
    if ((pECB->unStateBits & HRLN_ECB_IN_EXCEPTION) != 0) {
        return ECB_RESULT(ST_WRITE_FAILED);
    }
    // A call made from within a running close, for example by a hook, ends here, so the request is
    // not closed twice. It also takes the mark away.
    if ((pECB->unFlags & HRLN_FLAG_CLOSE_IN_PROGRESS) != 0) {
        pECB->unFlags &= ~HRLN_FLAG_CLOSE_IN_PROGRESS;
        return ECB_RESULT(ST_IGNORED);
    }
    std::memset(pECB->strLogLine, 0, 16);
    if (!HRLN_HTTP_IsFlagSet(pConnId, HRLN_FLAG_DATA_SENT) && HRLN_HTTP_IsConnUsable(pConnId)) {
        // Nothing was said: an empty answer, without headers when no status was set.
        const bool bStatus = HRLN_HTTP_IsFlagSet(pConnId, HRLN_FLAG_STATUS_SET) != 0;
        if (!bStatus) {
            HRLN_HTTP_SetFlag(pConnId, HRLN_FLAG_NO_BODY);
        }
        // HTTP_SendResponse comes back into this function to finish the request. That is why
        // HRLN_FLAG_CLOSE_IN_PROGRESS is set only after this branch: set earlier, the inner close
        // would be ignored. A status already set is kept by passing none; otherwise it is 204.
        HRLN_HTTP_AddLastingHeader(pConnId, HRLN_HTTP_E_AddHeader_Overwrite, &NAME_CONTENT_LENGTH, &VALUE_ZERO);
        const HRESULT32 result = HTTP_SendResponse(a_ppECB, "", bStatus ? nullptr : "204 No Content", nullptr, nullptr, nullptr);
        *a_ppECB = nullptr;
        return result;
    }
    pECB->unFlags |= HRLN_FLAG_CLOSE_IN_PROGRESS;
    const uint16_t unBits = pECB->unStateBits;
    // HTTP/2 has no chunked coding, so a final chunk is added only for the older versions.
    const bool bChunked = HRLN_HTTP_IsFlagSet(pConnId, HRLN_FLAG_CHUNKED_RESPONSE) != 0 && pECB->unVersion != HRLN_HTTP_VERSION_2;
    // The writer still has data to send, so the request is only marked and the writer closes it
    // when done. A second close finds the mark, is logged and adds no further chunk, yet still
    // reports ECB_OK.
    if ((unBits & HRLN_ECB_BUFFERED_WRITING) != 0) {
        if ((unBits & HRLN_ECB_TO_CLOSE) != 0) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPCORE, "HRLN_HTTP_CloseConnection: DOUBLE CLOSE on ConnId %p.\n", static_cast<void*>(pConnId));
        } else {
            pECB->unStateBits |= HRLN_ECB_TO_CLOSE;
            if (bChunked) {
                // Once: the writer's own close at the end must not add another.
                HRLN_HTTP_AppendFinalChunk(pECB, a_strExtension);
                HRLN_HTTP_ClearFlag(pConnId, HRLN_FLAG_CHUNKED_RESPONSE);
            }
        }
        pECB->unFlags &= ~HRLN_FLAG_CLOSE_IN_PROGRESS;
        *a_ppECB = nullptr;
        return ECB_OK;
    }
    if (bChunked && (unBits & (HRLN_ECB_BUFFERED_DONE | HRLN_ECB_ASYNC_MODE)) != 0 && HRLN_HTTP_IsConnUsable(pConnId)) {
        // The final chunk goes out through the buffered writer, which closes the request.
        pECB->unStateBits = static_cast<uint16_t>((unBits | HRLN_ECB_BUFFERED_WRITING | HRLN_ECB_TO_CLOSE) &
                                                  ~(HRLN_ECB_BUFFERED_DONE | HRLN_ECB_ASYNC_MODE));
        HRLN_HTTP_AppendFinalChunk(pECB, a_strExtension);
        HRLN_HTTP_ClearFlag(pConnId, HRLN_FLAG_CHUNKED_RESPONSE);
        pConnId->tWrite.pfnCallback = reinterpret_cast<void*>(HRLN_HTTP_WriteRemoteEx_CB);
        pConnId->tWrite.unCookie = 0;
        // Cleared before the writer runs, since a close made by the writer would otherwise be
        // answered with ST_IGNORED.
        pECB->unFlags &= ~HRLN_FLAG_CLOSE_IN_PROGRESS;
        *a_ppECB = nullptr;
        // Tried at once: the final chunk joins the body still held for this round (one send, not a
        // second one on the next write event); what the socket does not take waits for that event.
        if (HRLN_HAS_STATUS(HRLN_HTTP_WriteRemoteEx_CB(pECB, nullptr, ECB_RESULT(ST_WRITE_STARTED) & 0xFFFF0000u), ST_CALL_AGAIN) &&
            (pECB->unStateBits & HRLN_ECB_BUFFERED_WRITING) != 0 && (pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) != 0) {
            // Reached only if the writer asks to be called again, is still writing and the slot is
            // still in use. The writer may have finished and released the request during the call.
            HRLN_CIB_EnableWriteEvents(pConnId);
        }
        return ECB_OK;
    }
    // A notifier already installed is left in place.
    if (pConnId->tException.pfnCallback == nullptr) {
        pConnId->tException.pfnCallback = reinterpret_cast<void*>(HRLN_HTTP_internal_ExceptionNotifier);
        pConnId->tException.unCookie = 0;
    }
    pECB->unError = 0;
    // Read before the clean-up, for both the log line and the hook.
    const uint32_t unStatus = HRLN_HTTP_StatusCodeOf(pConnId);
    if (pECB->strQueryString != nullptr && HRLN_HTTP_LevelEnabled(HRLN_LVL_FILE)) {
        char strCode[12] = "000";
        if (unStatus != 0) {
            // The remainder keeps the text at three digits, so 404 gives "404" and 7 gives "007".
            // With no status known, "000" stands.
            std::snprintf(strCode, sizeof(strCode), "%03u", unStatus % 1000);
        }
        char strTarget[HRLN_ECB_TEXT_BUFFER];
        HRLN_LOG(HRLN_LVL_FILE, MODULE_HTTPCORE, "%s Request completed (%.3s): %s. Socket: %p\n", HRLN_HTTP_GetProtocolName(pConnId),
                 strCode, HRLN_HTTP_LogTarget(pECB->strQueryString, strTarget, sizeof(strTarget)), static_cast<void*>(pConnId->hSocket));
    }
    // The hook gets the ECB while its fields are still filled, so it has to run before the
    // internal close.
    HRLN_HTTP_SENT_RESPONSE sent{unStatus, pECB};
    HRLN_HTTP_RaiseHook(HRLN_HTTP_HOOK_SENT_RESPONSE, &sent);
    // With this flag still set the internal close would put itself off. HRLN_FLAG_APP_CALL is left
    // alone, so inside an application call the close does wait.
    HRLN_HTTP_ClearFlag(pConnId, HRLN_FLAG_APP_OWNED);
    pECB->unFlags &= ~HRLN_FLAG_CLOSE_IN_PROGRESS;
    HRLN_HTTP_InternalCloseConnection(pECB);
    *a_ppECB = nullptr;
    return ECB_OK;
}

// Decides whether the connection lives on, hands over an upgraded socket and passes the rest to
// the connection's own clean-up. It may be called again after being put off, and for a slot no
// longer in use it does nothing and reports success.
HRESULT32 HRLN_HTTP_InternalCloseConnection(ECB* a_pECB)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pECB);
    HRLN_CONNID pConnId = a_pECB->ConnId;
    HRLN_GUARD_PTR(MODULE_HTTPCORE, pConnId);
    if ((a_pECB->unFlags & (HRLN_FLAG_APP_OWNED | HRLN_FLAG_APP_CALL)) != 0) {
        // The application still holds the request: the close follows when it lets go.
        a_pECB->unFlags |= HRLN_FLAG_CLOSING;
        return ECB_OK;
    }
    if ((pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) == 0) {
        return ECB_OK;
    }
    // Both sides have a say: the flag must be set and the response must not carry "connection:
    // close". The body is drained last, and only if the connection would otherwise be kept.
    bool bKeepAlive = (a_pECB->unFlags & HRLN_FLAG_KEEP_ALIVE) != 0 && !ResponseAsksClose(pConnId);
    if (bKeepAlive && a_pECB->unVersion != HRLN_HTTP_VERSION_2 && (a_pECB->unFlags & HRLN_FLAG_HAS_BODY) != 0 &&
        !HRLN_HTTP_DrainRequestBody(pConnId)) {
        // Body bytes nobody read would be parsed as the next request.
        bKeepAlive = false;
    }
    if ((a_pECB->unFlags & HRLN_FLAG_UPGRADE) != 0 && pConnId->hSocket != nullptr) {
        bKeepAlive = false;
        HRLN_SOCK_HANDLE hSock = pConnId->hSocket;
        // The socket leaves the connection before the callback runs, so the steps below no longer
        // touch it. The new owner first gets an accept event, as for a fresh connection, and is
        // then registered for later events. Errors from either call are logged and do not stop the
        // close.
        pConnId->hSocket = nullptr;
        const auto pfnUpgrade = reinterpret_cast<HRLN_SOCKS_PFN_SOCKCB>(pConnId->tUpgrade.pfnCallback);
        void* pvCookie = reinterpret_cast<void*>(pConnId->tUpgrade.unCookie);
        if (HRLN_IS_ERROR(pfnUpgrade(hSock, HRLN_SOCK_EVENT_ACCEPT, pvCookie, a_pECB->unLocalPort, 1))) {
            HRLN_BAILOUT(HRLN_LVL_INFO, ECB_RESULT(ST_FAILED), " Failed: upgrading stack reports an error.\n");
        }
        if (HRLN_HTTP_g.pSockIF != nullptr && HRLN_IS_ERROR(HRLN_HTTP_g.pSockIF->SetEventCB(hSock, pfnUpgrade, pvCookie))) {
            HRLN_BAILOUT(HRLN_LVL_INFO, ECB_RESULT(ST_FAILED), " Failed: redirecting of event callback failed.\n");
        }
    }
    // Applies only to a connection that really ends and still has its socket, and only if the
    // request was read to its end.
    if (!bKeepAlive && a_pECB->unVersion != HRLN_HTTP_VERSION_2 && pConnId->hSocket != nullptr &&
        (a_pECB->unFlags & HRLN_FLAG_PEER_ENDS) != 0 && HRLN_ECB_RequestReadWhole(a_pECB)) {
        HRLN_SOCKS_SetPeerDone(pConnId->hSocket);
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HTTPCORE, "HRLN_HTTP_InternalCloseConnection: Closing ConnId %p\n", static_cast<void*>(pConnId));
    // Without the socket interface only the request block can be reset, and the caller gets
    // CONNECTION_GONE.
    if (HRLN_HTTP_g.pSockIF == nullptr) {
        ECB_CleanUp(a_pECB, 0);
        HRLN_FAIL(HRLN_LVL_ERROR, CONNECTION_GONE, "Socket Interface not reachable.\n");
    }
    // HTTP/2 passes 1 even when keep-alive was refused above.
    return pConnId->tOps.fpCleanUp(pConnId, bKeepAlive || a_pECB->unVersion == HRLN_HTTP_VERSION_2 ? 1 : 0);
}

// Returns the block to its state between requests. With a_bKeepAlive set, the peer and local
// addresses and the TLS mark survive; otherwise they are dropped too. Resources are released
// before the fields and bits that describe them are cleared, and that order has to stay.
HRESULT32 ECB_CleanUp(ECB* a_pECB, uint32_t a_bKeepAlive)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pECB);
    HRLN_CONNID pConnId = a_pECB->ConnId;
    a_pECB->unError = 0;
    a_pECB->unVersion = HRLN_HTTP_VERSION_1_1;
    a_pECB->strPathInfo = a_pECB->strPath;
    HRLN_HTTP_FreeHeaderList(a_pECB);
    std::memset(a_pECB->aunKnownHeaders, 0, sizeof(a_pECB->aunKnownHeaders));
    // Logout needs the handle, so it comes before the handle is set to 0.
    if (a_pECB->hUser != 0 && HRLN_HTTP_g.pAuth != nullptr) {
        HRLN_HTTP_g.pAuth->Logout(a_pECB->hUser, a_pECB);
    }
    a_pECB->hUser = 0;
    a_pECB->unRules = 0;
    a_pECB->strPath[0] = '\0';
    HRLN_HTTP_FreePathSegments(a_pECB);
    // The target is freed only if the block owns it. The ownership bit lives in unStateBits, so
    // this test must come before those bits are masked below.
    if ((a_pECB->unStateBits & HRLN_ECB_OWN_TARGET) != 0 && HRLN_HTTP_g.pMem != nullptr) {
        HRLN_HTTP_g.pMem->Free(a_pECB->strQueryString);
    }
    a_pECB->strQueryString = nullptr;
    if (a_pECB->strOrigUrl != nullptr && HRLN_HTTP_g.pMem != nullptr) {
        HRLN_HTTP_g.pMem->Free(a_pECB->strOrigUrl);
    }
    a_pECB->strOrigUrl = nullptr;
    // A kept connection stays what it is: its drop when idle ends TLS with close_notify.
    a_pECB->unFlags &= HRLN_FLAG_SLOT_RESERVED | (a_bKeepAlive != 0 ? uint32_t{HRLN_FLAG_TLS} : 0u);
    // The mask above has removed every other flag, so keep-alive must be set anew for the next
    // request to start with it.
    if (a_bKeepAlive != 0) {
        a_pECB->unFlags |= HRLN_FLAG_DORMANT | HRLN_FLAG_KEEP_ALIVE;
    } else {
        a_pECB->unRemotePort = 0;
        a_pECB->strRemoteAddr[0] = '\0';
        a_pECB->tRemoteAddr = HRLN_SOCKADDR{};
        a_pECB->tLocalAddr = HRLN_SOCKADDR{};
    }
    // Freed and set up again at once, so the next request finds an empty stream ready.
    if (HRLN_HTTP_g.pStream != nullptr) {
        HRLN_HTTP_g.pStream->FreeStream(&a_pECB->tResponseStream);
        HRLN_HTTP_g.pStream->InitStream(&a_pECB->tResponseStream);
    }
    a_pECB->unStateBits &= HRLN_ECB_KEPT;
    a_pECB->unContentLength = 0;
    a_pECB->unLocalPort = 0;
    a_pECB->strLogLine[0] = '\0';
    // These pointers are only forgotten, not freed here.
    a_pECB->strVerb = nullptr;
    a_pECB->pAuthMethod = nullptr;
    a_pECB->strRawHeaders = nullptr;
    a_pECB->strChunkExtension = nullptr;
    a_pECB->pfnWriteComplete = nullptr;
    a_pECB->pvWriteCompleteCookie = nullptr;
    a_pECB->pfnSavedNotifier = nullptr;
    a_pECB->pvSavedNotifierCookie = nullptr;
    a_pECB->aunIndirectArgs[0] = 0;
    a_pECB->aunIndirectArgs[1] = 0;
    a_pECB->unChunkBytesLeft = 0;
    a_pECB->unPreambleOwed = 0;
    // Requests are counted only on kept connections and only while a limit is configured.
    if (a_bKeepAlive != 0 && HRLN_HTTP_g.unMaxRequests != 0) {
        ++a_pECB->unRequestCount;
    }
    // The block may have no connection. These two slot marks belong to the finished request and
    // must not carry over to the next.
    if (pConnId != nullptr) {
        pConnId->unSlotFlags &= ~(HRLN_CIB_SLOT_EXCEPTION_DELIVERED | HRLN_CIB_SLOT_CONTINUE_SENT);
    }
    return ECB_OK;
}

// Default handler for a connection that fails. It clears the application's hold, since with either
// flag set the internal close would only be noted for later, and it clears keep-alive so that the
// flag cannot keep the connection. Going straight to the internal close, it writes no completion
// line and raises no sent-response hook.
HRESULT32 HRLN_HTTP_internal_ExceptionNotifier(ECB* a_pECB, void*, HRESULT32)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pECB);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HTTPCORE, "HRLN_HTTP_internal_ExceptionNotifier Closing connid=%p\n",
             static_cast<void*>(a_pECB->ConnId));
    a_pECB->unFlags &= ~(HRLN_FLAG_KEEP_ALIVE | HRLN_FLAG_APP_OWNED | HRLN_FLAG_APP_CALL);
    a_pECB->unStateBits &= static_cast<uint16_t>(~HRLN_ECB_TO_CLOSE);
    return HRLN_HTTP_InternalCloseConnection(a_pECB);
}
