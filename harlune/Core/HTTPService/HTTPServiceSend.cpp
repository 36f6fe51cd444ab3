// Whole responses from a text, a JSON writer, an XML document or an open file,
// sent in blocks from the connection's write events.
#include <cstdio>
#include <cstring>

#include "harlune/Core/HTTPCore/FileBlock.h"
#include "harlune/Core/HTTPService/HTTPServiceInternal.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/JSON/Service/Json.h"

namespace {

// Sends a complete response body and then disposes of request and payload. HRLN_HTSRV_SendResponse
// moves the request into a SEND_CTX and brings text, JSON and XML into one form, a pointer with a
// length; StartText sets the headers and registers HRLN_HTSRV_SendBufferCB, which writes a block
// per write event until nothing is left. Files go to HRLN_HTTP_AnswerFile instead and come back
// through FileAnswered. Both ways end in Finish, which frees the context, so it must not be
// touched afterwards.
constexpr HRLN_HTSRV_SEND_OPTIONS DEFAULT_OPTIONS = {4, 16385, HRLN_HTSRV_SEND_FREE_PAYLOAD, 0};
constexpr uint32_t XML_FLUSH_BUFFER = 512;

// Lives from HRLN_HTSRV_SendResponse to Finish and must start zeroed, because Finish releases the
// owned text and the stream whatever the type. pText points into the payload, pmstrOwnedText or
// tXml, so its source has to stay valid until the last block is written.
struct SEND_CTX {
    ECB* pECB;
    uint32_t unType;
    HRLN_HTSRV_SEND_OPTIONS tOptions;
    void* pvPayload;
    HRLN_HTSRV_PFN_SEND_COMPLETE pfnComplete;  // null: free the payload when the options say so
    void* pvCookie;
    const char* pText;          // text still to send (types 1 to 4)
    uint32_t unTextLength;      // the text's length
    uint32_t unSent;            // of it taken by the socket
    MSTR* pmstrOwnedText;       // the JSON writer's text
    STRM tXml;                  // the XML document's text
};

// The type must be the one the payload was sent with, since it alone selects the matching release
// call. A JSON writer is deleted here although its text was detached earlier; that text belongs to
// the context.
void FreePayload(uint32_t a_unType, void* a_pvPayload)
{
    switch (a_unType) {
    case HRLN_HTSRV_E_ResponseType_CString:
        HTSRV_Mem().Free(a_pvPayload);
        break;
    case HRLN_HTSRV_E_ResponseType_MSTR: {
        auto* pmstr = static_cast<MSTR*>(a_pvPayload);
        HTSRV_Str().Free(&pmstr);
        break;
    }
    case HRLN_HTSRV_E_ResponseType_JSONWriter: {
        auto* pWriter = static_cast<HRLN_JSON_WRITER*>(a_pvPayload);
        HRLN_HTSRV_g.pJSON->Writer_Delete(&pWriter);
        break;
    }
    case HRLN_HTSRV_E_ResponseType_XML:
        HRLN_HTSRV_g.pXML->DeleteSheet(static_cast<HRLN_XML_SHEET>(a_pvPayload));
        break;
    case HRLN_HTSRV_E_ResponseType_File:
        HRLN_HTSRV_g.pFileSys->fclose(static_cast<HRLN_FILESYS_FILE*>(a_pvPayload));
        break;
    default:
        break;
    }
}

// The response is over: the request is closed first, then the completion runs.
void Finish(SEND_CTX* a_pCtx)
{
    // What is needed later is copied out first, because the context is freed before the connection
    // is closed and the completion runs.
    const uint32_t unType = a_pCtx->unType;
    void* pvPayload = a_pCtx->pvPayload;
    const HRLN_HTSRV_PFN_SEND_COMPLETE pfnComplete = a_pCtx->pfnComplete;
    void* pvCookie = a_pCtx->pvCookie;
    const bool bFree = (a_pCtx->tOptions.unFlags & HRLN_HTSRV_SEND_FREE_PAYLOAD) != 0;
    ECB* pECB = a_pCtx->pECB;
    HTSRV_Str().Free(&a_pCtx->pmstrOwnedText);
    HRLN_g_pMCB->pStream->FreeStream(&a_pCtx->tXml);
    HTSRV_Mem().Free(a_pCtx);
    // The pointer is null for a file, whose request was handed over and closed elsewhere.
    if (pECB != nullptr) {
        pECB->HTTP_CloseConnection(&pECB, nullptr);
    }
    // A completion receives the payload and with it the duty to release it; the free flag counts
    // only without one.
    if (pfnComplete != nullptr) {
        pfnComplete(pvCookie, unType, pvPayload);
    } else if (bFree) {
        FreePayload(unType, pvPayload);
    }
}

bool Failed(ECB* a_pECB, HRESULT32 a_unStatus)
{
    return HRLN_IS_ERROR(a_unStatus) || a_pECB == nullptr || HRLN_IS_ERROR(a_pECB->unError);
}

// Runs for each write event. HTSRV_CALL_AGAIN asks for another one, HTSRV_DONE follows Finish.
HRESULT32 HRLN_HTSRV_SendBufferCB(ECB* a_pECB, void* a_pvCookie, HRESULT32 a_unStatus)
{
    auto* pCtx = static_cast<SEND_CTX*>(a_pvCookie);
    if (Failed(a_pECB, a_unStatus)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_IS_ERROR(a_unStatus) ? a_unStatus : HTSRV_FAILED,
                     "%s", HRLN_IS_ERROR(a_unStatus) ? " Failed: Server reports an error\n" : " Failed: ECB reports an error\n");
        Finish(pCtx);
        return HTSRV_DONE;
    }
    uint32_t unLeft = pCtx->unTextLength - pCtx->unSent;
    // With 25000 bytes of text and blocks of 10000, the writes are 10000, 10000 and 5000, and just
    // the third is marked as the last. An empty text skips writing and goes straight to Finish.
    uint32_t unBytes = unLeft < pCtx->tOptions.unBlockSize ? unLeft : pCtx->tOptions.unBlockSize;
    if (unBytes != 0) {
        const HRESULT32 result = a_pECB->HTTP_WriteRemote(a_pECB->ConnId, pCtx->pText + pCtx->unSent, &unBytes, unBytes == unLeft, nullptr);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Writing chunk failed\n");
            Finish(pCtx);
            return HTSRV_DONE;
        }
        // The write call has put the number of bytes it took into unBytes. If it took 3000 of the
        // final 5000, 2000 remain and the next event offers them again, marked as last.
        pCtx->unSent += unBytes;
        unLeft -= unBytes;
    }
    if (unLeft != 0) {
        return HTSRV_CALL_AGAIN;
    }
    Finish(pCtx);
    return HTSRV_DONE;
}

HRESULT32 XmlFlush(char* a_strBuffer, uint32_t a_unLength, uint32_t, void* a_pCookie)
{
    return HRLN_g_pMCB->pStream->AppendString(static_cast<STRM*>(a_pCookie), a_strBuffer, a_unLength);
}

HRESULT32 AddHeader(ECB* a_pECB, uint32_t a_unBehavior, const char* a_strName, const char* a_strValue)
{
    return a_pECB->AddHeader(a_pECB->ConnId, a_unBehavior, a_strName, a_strValue);
}

// On failure the context is left alone for the caller to free; on success it belongs to the write
// callback.
HRESULT32 StartText(SEND_CTX* a_pCtx, const char* a_strContentType)
{
    ECB* pECB = a_pCtx->pECB;
    // The largest 32-bit length has ten digits, so the buffer has room to spare.
    char strLength[16];
    std::snprintf(strLength, sizeof(strLength), "%u", a_pCtx->unTextLength);
    HRESULT32 result = AddHeader(pECB, HRLN_HTTP_E_AddHeader_Overwrite, "content-length", strLength);
    if (!HRLN_IS_ERROR(result)) {
        // IfNew keeps a content type the application has already set, whereas the length is
        // overwritten because it must agree with the text sent here.
        result = AddHeader(pECB, HRLN_HTTP_E_AddHeader_IfNew, "content-type", a_strContentType);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = pECB->HTTP_WriteRemoteAsync(pECB->ConnId, HRLN_HTSRV_SendBufferCB, a_pCtx);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Starting async writing failed\n");
        }
    }
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_HTTPSERVICE) : HTSRV_CALL_AGAIN;
}

// The file answer closed the request; the context finishes after it.
void FileAnswered(void* a_pvCtx, HRESULT32)
{
    // The status is not needed: success and failure release the same things, and the context no
    // longer holds a request to close.
    Finish(static_cast<SEND_CTX*>(a_pvCtx));
}

}  // namespace

// Failures up to the allocation leave the request with the caller; after that *a_ppECB is null
// whatever the result. If sending a text, JSON or XML body cannot be started, neither the
// completion nor FreePayload runs, so the payload stays with the caller. A file that fails does go
// through Finish.
HRESULT32 HRLN_HTSRV_SendResponse(ECB** a_ppECB, uint32_t a_unType, HRLN_HTSRV_SEND_OPTIONS* a_pOptions, void* a_pvResponseBody,
                                  HRLN_HTSRV_PFN_SEND_COMPLETE a_cbComplete, void* a_pvCookie)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_ppECB);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, *a_ppECB);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pvResponseBody);
    if (a_unType < HRLN_HTSRV_E_ResponseType_CString || a_unType > HRLN_HTSRV_E_ResponseType_File) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_NULL_PARAM, "Unhandled payload type: %u\n", static_cast<unsigned>(a_unType));
    }
    HRLN_HTSRV_SEND_OPTIONS options = DEFAULT_OPTIONS;
    if (a_pOptions != nullptr) {
        // Zero fields are filled in inside the caller's structure as well. The flags are taken as
        // given, so options without the free flag keep the payload, while a null pointer means it
        // is freed.
        a_pOptions->unBlockSize = a_pOptions->unBlockSize != 0 ? a_pOptions->unBlockSize : DEFAULT_OPTIONS.unBlockSize;
        a_pOptions->unFirst = a_pOptions->unFirst != 0 ? a_pOptions->unFirst : DEFAULT_OPTIONS.unFirst;
        options = *a_pOptions;
    }
    auto* pCtx = static_cast<SEND_CTX*>(HTSRV_Mem().NewZeroed(static_cast<uint32_t>(sizeof(SEND_CTX))));
    if (pCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "pContext");
    }
    // From here the response owns the request.
    pCtx->pECB = *a_ppECB;
    *a_ppECB = nullptr;
    pCtx->unType = a_unType;
    pCtx->tOptions = options;
    pCtx->pvPayload = a_pvResponseBody;
    pCtx->pfnComplete = a_cbComplete;
    pCtx->pvCookie = a_pvCookie;
    HRESULT32 result = HTSRV_OK;
    const char* strFailure = " Failed: Scheduling SendMSTR failed\n";
    switch (a_unType) {
    case HRLN_HTSRV_E_ResponseType_CString:
        pCtx->pText = static_cast<const char*>(a_pvResponseBody);
        pCtx->unTextLength = static_cast<uint32_t>(std::strlen(pCtx->pText));
        result = StartText(pCtx, "text/html");
        break;
    case HRLN_HTSRV_E_ResponseType_MSTR: {
        const auto* pmstr = static_cast<const MSTR*>(a_pvResponseBody);
        pCtx->pText = pmstr->strContent != nullptr ? pmstr->strContent : "";
        pCtx->unTextLength = pmstr->unLength;
        result = StartText(pCtx, "text/html");
        break;
    }
    case HRLN_HTSRV_E_ResponseType_JSONWriter:
        // The text moves from the writer to the context, which frees it separately from the writer
        // itself.
        result = HRLN_HTSRV_g.pJSON->Writer_Detach(static_cast<HRLN_JSON_WRITER*>(a_pvResponseBody), &pCtx->pmstrOwnedText);
        if (!HRLN_IS_ERROR(result)) {
            pCtx->pText = pCtx->pmstrOwnedText != nullptr && pCtx->pmstrOwnedText->strContent != nullptr ? pCtx->pmstrOwnedText->strContent : "";
            pCtx->unTextLength = pCtx->pmstrOwnedText != nullptr ? pCtx->pmstrOwnedText->unLength : 0;
            result = StartText(pCtx, "application/json");
        }
        strFailure = " Failed: Scheduling SendResponse for JSON string failed\n";
        break;
    case HRLN_HTSRV_E_ResponseType_XML: {
        char strBuffer[XML_FLUSH_BUFFER];
        uint32_t unBuffer = sizeof(strBuffer);
        HRLN_g_pMCB->pStream->InitStream(&pCtx->tXml);
        // The whole document is gathered in tXml before anything is sent, because content-length
        // must be known first. strBuffer is just the transfer area between the XML service and
        // XmlFlush.
        result = HRLN_HTSRV_g.pXML->GetXMLTextAsync(static_cast<HRLN_XML_SHEET>(a_pvResponseBody), strBuffer, &unBuffer, 4, XmlFlush,
                                                    &pCtx->tXml);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Getting XML text failed\n");
        } else {
            pCtx->pText = pCtx->tXml.strStream != nullptr ? pCtx->tXml.strStream : "";
            pCtx->unTextLength = pCtx->tXml.unStreamSize;
            result = StartText(pCtx, "text/xml");
        }
        strFailure = " Failed: Scheduling SendXML failed\n";
        break;
    }
    default: {
        // The file answer takes the request over; a file's blocks are a byte
        // short of the block size, as the service has always read them.
        ECB* pECB = pCtx->pECB;
        // Cleared so that Finish does not close a request that the file answer now owns.
        pCtx->pECB = nullptr;
        result = HRLN_HTTP_AnswerFile(&pECB, static_cast<HRLN_FILESYS_FILE*>(a_pvResponseBody), options.unBlockSize - 1,
                                      FileAnswered, pCtx);
        if (HRLN_IS_ERROR(result)) {
            // Answered with the failure, and the context finished.
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Scheduling SendFile failed\n");
        }
        // Returns directly, because the context may already be freed and the common failure path
        // below would use it again.
        return HRLN_RETAG(result, MODULE_HTTPSERVICE);
    }
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, "%s", strFailure);
        // Taken out before the context is freed, as the error answer still needs the request.
        ECB* pECB = pCtx->pECB;
        HTSRV_Str().Free(&pCtx->pmstrOwnedText);
        HRLN_g_pMCB->pStream->FreeStream(&pCtx->tXml);
        HTSRV_Mem().Free(pCtx);
        if (pECB != nullptr) {
            pECB->HTTP_ErrorResponse(&pECB, result, 0);
        }
        return result;
    }
    return result;
}
