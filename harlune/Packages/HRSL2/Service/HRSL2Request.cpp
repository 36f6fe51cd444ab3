// The request side of a page run: answering and ending the request, and the
// built-ins on the request and its response (status, headers, redirects,
// waiting for the output to go out, facts about the request).
#include <cstdio>
#include <cstring>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/DefApp/DefApp.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// These three codes carry MODULE_HRSL. Request answers the first when the context has no request
// and ResponseStarted the last once output is under way; the middle one covers most refused
// arguments.
constexpr HRESULT32 NO_REQUEST = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HRSL);
constexpr HRESULT32 BAD_ARGUMENT = HRLN_RESULT(ST_MALFORMED, MODULE_HRSL);
constexpr HRESULT32 RESPONSE_STARTED = HRLN_RESULT(ST_BAD_STATE, MODULE_HRSL);

// The operations of "HTTPService" the runtime calls, by slot.
using PFN_VERIFY_REDIRECT = HRESULT32 (*)(ECB* a_pECB, HRLN_STRARG a_strRedirect, const char* const* a_astrUrls, uint32_t a_unCount);
using PFN_VERIFY_REDIRECT_BY_NAME = HRESULT32 (*)(ECB* a_pECB, HRLN_STRARG a_strRedirect, HRLN_STRARG a_strWhitelist);
using PFN_SEND_OBJECT_MOVED = HRESULT32 (*)(ECB** a_ppECB, HRLN_STRARG a_strDestination, uint32_t a_bBuild);
// HRLN_SlotOf gets the slot number and the pointer type separately from the caller, so a slot
// constant and its PFN_ signature above have to be changed together.
constexpr uint32_t SLOT_VERIFY_REDIRECT = 11;
constexpr uint32_t SLOT_VERIFY_REDIRECT_BY_NAME = 12;
constexpr uint32_t SLOT_SEND_OBJECT_MOVED = 13;

// The request a built-in works on when its argument count is right; null
// after the page's message, with the code in *a_pResult.
struct CALL_CHECK {
    // strUsage is read only when bCountRight is false, which is why AddHTTPHeader, which judges
    // its own argument count, can pass true with a null usage text.
    const char* strLabel;
    const char* strNoRequest;
    bool bCountRight;
    const char* strUsage;
    HRESULT32 unBadCount;
};
// The checks run from the most basic up: context, then request, then argument count. Callers test
// the returned pointer and pass *a_pResult on when it is null. unBadCount has to be an error code,
// because with a success code a wrong count would still hand out the request.
ECB* Request(HRLN_HRSL2_RT_CTX* a_pCtx, const CALL_CHECK& a_check, HRESULT32* a_pResult)
{
    *a_pResult = HRSL_OK;
    // Without a context there is nothing to report the message on, so this case gives just the
    // code.
    if (a_pCtx == nullptr) {
        *a_pResult = HRSL_NULL_PARAM;
        return nullptr;
    }
    if (a_pCtx->pECB == nullptr) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, a_check.strLabel, "%s", a_check.strNoRequest);
        *a_pResult = NO_REQUEST;
    } else if (!a_check.bCountRight) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, a_check.strLabel, "%s", a_check.strUsage);
        *a_pResult = a_check.unBadCount;
    }
    return HRLN_IS_ERROR(*a_pResult) ? nullptr : a_pCtx->pECB;
}

// An exact, case-sensitive comparison. The lengths are compared first, so memcmp stays within both
// texts and a mere prefix does not match: "app" (3) is not "append" (6). A null name matches
// nothing.
bool Named(const MSTR* a_pmstrName, const char* a_strName)
{
    const size_t unLength = std::strlen(a_strName);
    return a_pmstrName != nullptr && a_pmstrName->unLength == unLength && std::memcmp(a_pmstrName->strContent, a_strName, unLength) == 0;
}

// A text argument that must be there; the message and code when it is not.
HRESULT32 TextArgument(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pValue, const char* a_strLabel, const char* a_strMessage,
                       HRESULT32 a_unRefusal, bool a_bEmptyRefused, MSTR* a_pmstrText)
{
    const char* strText = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 result = HRSL_ArgTextOrNull(a_pValue, &strText, &unLength);
    // A failed conversion is passed on with its own code and without the page's message;
    // a_strMessage is for text that is missing or refused as empty.
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // A null text is refused in either mode, an empty one only with a_bEmptyRefused. AddHeader
    // uses both: an empty header name is refused, while an empty header value goes through.
    if (strText == nullptr || (a_bEmptyRefused && unLength == 0)) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, a_strLabel, "%s", a_strMessage);
        return a_unRefusal;
    }
    *a_pmstrText = MSTR_View(strText, unLength);
    return HRSL_OK;
}

// Headers go out ahead of the body, so once part of the response is written a status or header can
// no longer be changed. BeginResponse and AddHeader ask this before they look at their arguments.
HRESULT32 ResponseStarted(HRLN_HRSL2_RT_CTX* a_pCtx, const ECB* a_pECB, const char* a_strLabel)
{
    if (a_pECB->HTTP_IsFlagSet(a_pECB->ConnId, HRLN_FLAG_IS_RESPONSE_WRITTEN) != 0) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, a_strLabel, "Sending response already started. Cannot add more headers.\n");
        return RESPONSE_STARTED;
    }
    return HRSL_OK;
}

// Truth values reach the page as the real numbers 1.0 and 0.0, not as a type of their own.
HRESULT32 SetTruth(HRLN_OMU_VALUE* a_pResult, bool a_bTrue)
{
    return HRSL_SetR8(a_pResult, a_bTrue ? 1.0 : 0.0);
}

// The request and the one name argument of a question about the request's
// user (a value without text gives a null name).
HRESULT32 RequestAndName(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strLabel, const char* a_strUsage, int32_t a_nArgc,
                         HRLN_OMU_VALUE* a_avalArgv, const ECB** a_ppECB, MSTR* a_pmstrName)
{
    HRESULT32 result = HRSL_OK;
    *a_ppECB = Request(a_pCtx, {a_strLabel, "Can only be called due a HTTP Request.\n", a_nArgc == 1, a_strUsage, HRSL_NULL_PARAM}, &result);
    // A null request also covers a wrong argument count, so a_avalArgv[0] below is read only when
    // exactly one argument was passed.
    if (*a_ppECB == nullptr) {
        return result;
    }
    const char* strName = nullptr;
    uint32_t unName = 0;
    // A conversion error and a value without text are different outcomes: the first comes back as
    // an error code, the second as success with a null name, which the callers answer with 0.
    result = HRSL_ArgTextOrNull(&a_avalArgv[0], &strName, &unName);
    *a_pmstrName = strName != nullptr ? MSTR_View(strName, unName) : MSTR_NULL_STRING();
    return result;
}

}  // namespace

// ---- ending the request ----------------------------------------------------------------------

void HRLN_HRSL2_REQ_Fail(HRLN_HRSL2_RT_CTX* a_pCtx, HRESULT32 a_unStatus)
{
    // The call below is given the address of the context's own pointer, so the local copy is what
    // the null check and the call itself work on. A second call finds no request and does nothing.
    ECB* pECB = a_pCtx->pECB;
    if (pECB == nullptr) {
        return;
    }
    // With part of the answer out, the core aborts the connection: a page
    // that failed half-way must not pass for a whole one.
    pECB->HTTP_ErrorResponse(&a_pCtx->pECB, a_unStatus, 0);
    a_pCtx->pECB = nullptr;
}

// Closes without an error status, unlike HRLN_HRSL2_REQ_Fail. Clearing the pointer makes a
// repeated call harmless and lets later built-ins see that the request is gone.
void HRLN_HRSL2_REQ_Close(HRLN_HRSL2_RT_CTX* a_pCtx)
{
    if (a_pCtx->pECB != nullptr) {
        a_pCtx->pECB->HTTP_CloseConnection(&a_pCtx->pECB, nullptr);
        a_pCtx->pECB = nullptr;
    }
}

HRESULT32 HRLN_HRSL2_REQ_SendDocument(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_FILESYS_FILE** a_phFile)
{
    const auto* pDefApp = static_cast<const HRLN_DEFAPP_IF*>(HRLN_HRSL2_DefAppService());
    // On this early return the request still belongs to the page and the file handle is untouched,
    // so the caller still has to end both.
    if (a_pCtx->pECB == nullptr || pDefApp == nullptr) {
        return HRSL_BAD_STATE;
    }
    const HRESULT32 result = pDefApp->ResponseDocument(a_phFile, &a_pCtx->pECB);
    // The request is given up whether the document was sent or not. After a failure here the
    // caller has no request left to answer with an error page; the returned code is all that
    // remains.
    a_pCtx->pECB = nullptr;
    return HRLN_RETAG(result, MODULE_HRSL);
}

HRESULT32 HRLN_HRSL2_REQ_NeedsAuth(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_FILESYS_FILE* a_hFile)
{
    // Without a request or the authentication service nothing is sent and the context keeps its
    // request. Past this check the request is given up, whatever the answer's result.
    const HRLN_AUTHENTICATION_IF* pAuth = HRSL_Auth();
    if (a_pCtx->pECB == nullptr || pAuth == nullptr) {
        return HRSL_BAD_STATE;
    }
    // The file's access rules name the method that may ask for the credentials.
    uint32_t bRead = 0;
    // The call below reports the three rights together with the method; here only the method is
    // used.
    uint32_t bWrite = 0;
    uint32_t bTLS = 0;
    // Starting from an empty view means that, if no method is filled in, strMethod stays empty and
    // a null method is passed on.
    MSTR method = MSTR_EMPTY_VIEW();
    HRLN_HRSL2_g_pFileSys->GetFileRightsInfo(a_hFile, &bRead, &bWrite, &bTLS, &method);
    // The method comes as a pointer and a length, so it is copied to get a terminating zero. The
    // buffer holds 63 characters and the zero; a name of 70 would be cut to 63.
    char strMethod[64] = {};
    std::snprintf(strMethod, sizeof(strMethod), "%.*s", static_cast<int>(method.unLength), method.strContent != nullptr ? method.strContent : "");
    const HRESULT32 result = pAuth->SendNeedsAuth_Response(&a_pCtx->pECB, "harlune", strMethod[0] != '\0' ? strMethod : nullptr);
    a_pCtx->pECB = nullptr;
    return HRLN_RETAG(result, MODULE_HRSL);
}

// ---- the response ------------------------------------------------------------------------------

HRSL_BUILTIN(HRLN_HRSL2_FNC_BeginResponse)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    (void)a_pResult;
    HRESULT32 result = HRSL_OK;
    // The text given here becomes the response's status. The steps run in order, each one only if
    // the last succeeded: request and count, response not yet started, text not empty, and then
    // the call into the core.
    ECB* pECB = Request(a_pCtx, {"BeginResponse", "Can only be called during an HTTP Request.\n", a_nArgc == 1, "Need 1 parameter!\n", BAD_ARGUMENT},
                        &result);
    if (pECB == nullptr) {
        return result;
    }
    result = ResponseStarted(a_pCtx, pECB, "BeginResponse");
    MSTR status = MSTR_EMPTY_VIEW();
    if (!HRLN_IS_ERROR(result)) {
        result = TextArgument(a_pCtx, &a_avalArgv[0], "BeginResponse", "Argument is an empty string.\n", BAD_ARGUMENT, true, &status);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = pECB->BeginResponse(pECB->ConnId, &status);
        // Only the core's own refusal is reported here; the helpers have already given the page a
        // message for their refusals, and a second one would be noise.
        if (HRLN_IS_ERROR(result)) {
            HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "BeginResponse", "failed!\n");
        }
    }
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_HRSL) : HRSL_OK;
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_AddHeader)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    (void)a_pResult;
    HRESULT32 result = HRSL_OK;
    ECB* pECB = Request(a_pCtx,
                        {"AddHeader", "Can only be called during an HTTP Request.\n", a_nArgc == 2 || a_nArgc == 3,
                         "Need 2 or 3 parameters!\n", BAD_ARGUMENT},
                        &result);
    if (pECB == nullptr) {
        return result;
    }
    MSTR name = MSTR_EMPTY_VIEW();
    MSTR value = MSTR_EMPTY_VIEW();
    // With two arguments this default stands, so a header of the same name is replaced unless the
    // page asks otherwise.
    MSTR behaviour = MSTR_View("overwrite");
    result = ResponseStarted(a_pCtx, pECB, "AddHeader");
    if (!HRLN_IS_ERROR(result)) {
        result = TextArgument(a_pCtx, &a_avalArgv[0], "AddHeader", "Header name is empty or not present!\n", NO_REQUEST, true, &name);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = TextArgument(a_pCtx, &a_avalArgv[1], "AddHeader", "Header value is not present!\n", NO_REQUEST, false, &value);
    }
    if (!HRLN_IS_ERROR(result) && a_nArgc == 3) {
        // An empty third argument passes this step, since empty text is not refused here, but it
        // matches no entry of the table below and ends with the same message and code.
        result = TextArgument(a_pCtx, &a_avalArgv[2], "AddHeader", "Unknown AddHeader behavior!\n", BAD_ARGUMENT, false, &behaviour);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    struct BEHAVIOUR {
        const char* strName;
        uint32_t unBehaviour;
    };
    static constexpr BEHAVIOUR BEHAVIOURS[] = {{"overwrite", HRLN_HTTP_E_AddHeader_Overwrite},
                                               {"add_new", HRLN_HTTP_E_AddHeader_AddNew},
                                               {"append", HRLN_HTTP_E_AddHeader_Append}};
    // Invalid doubles as the mark for "no match". The names in the table differ, so at most one
    // entry sets the value: "add_new" gives AddNew, while "Add_New" leaves Invalid and is refused.
    // A new behaviour needs just a new row.
    uint32_t unBehaviour = HRLN_HTTP_E_AddHeader_Invalid;
    for (const BEHAVIOUR& b : BEHAVIOURS) {
        unBehaviour = Named(&behaviour, b.strName) ? b.unBehaviour : unBehaviour;
    }
    if (unBehaviour == HRLN_HTTP_E_AddHeader_Invalid) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "AddHeader", "Unknown AddHeader behavior!\n");
        return BAD_ARGUMENT;
    }
    // The core refuses line breaks in names and values.
    result = pECB->AddHeader(pECB->ConnId, unBehaviour, &name, &value);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HRSL), " Failed: Adding header failed\n");
    }
    return HRSL_OK;
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_AddHTTPHeader)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    (void)a_pResult;
    HRESULT32 result = HRSL_OK;
    // Two forms share this built-in: one argument is a block of headers, two are the status and a
    // block of headers. The count is sorted out below, so Request is told that it is right.
    ECB* pECB = Request(a_pCtx, {"AddHTTPHeader", "Can only be called due a HTTP Request.\n", true, nullptr, HRSL_OK}, &result);
    if (pECB == nullptr) {
        return result;
    }
    MSTR first = MSTR_EMPTY_VIEW();
    MSTR second = MSTR_EMPTY_VIEW();
    if (a_nArgc == 1) {
        result = TextArgument(a_pCtx, &a_avalArgv[0], "AddHTTPHeader", "Argument is an empty string.\n", BAD_ARGUMENT, true, &first);
        // Headers set earlier under the same names are overwritten. The core's answer goes
        // straight back as the result, without a message to the page.
        return HRLN_IS_ERROR(result) ? result : HRLN_RETAG(pECB->AddMultipleHeader(pECB->ConnId, HRLN_HTTP_E_AddHeader_Overwrite, &first),
                                                           MODULE_HRSL);
    }
    // With no argument, or with more than two, the call does nothing and still reports success.
    if (a_nArgc != 2) {
        return HRSL_OK;
    }
    result =
        TextArgument(a_pCtx, &a_avalArgv[0], "AddHTTPHeader", "First Argument is an empty string.\n", BAD_ARGUMENT, true, &first);
    if (!HRLN_IS_ERROR(result)) {
        // The second argument must be text but may be empty: ("404 Not Found", "") sets the status
        // and adds no headers.
        result = TextArgument(a_pCtx, &a_avalArgv[1], "AddHTTPHeader", "Second Argument is a NULL string.\n", BAD_ARGUMENT, false, &second);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The status goes first and the headers follow only if it was accepted. When the headers fail,
    // the status call has already been made and is not taken back here.
    result = pECB->BeginResponse(pECB->ConnId, &first);
    if (!HRLN_IS_ERROR(result) && second.unLength > 0) {
        result = pECB->AddMultipleHeader(pECB->ConnId, HRLN_HTTP_E_AddHeader_Overwrite, &second);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "AddHTTPHeader",
                            "Failed, perhaps you have already written a partly response or connection is invalid.\n");
    }
    return HRLN_RETAG(result, MODULE_HRSL);
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_SafeRedirect)
{
    (void)a_unFlags;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    // One function serves two built-ins and tells them apart by the name it was called with. Any
    // name other than exactly "SendRedirect" takes the path that only asks and sends nothing.
    const bool bSend = Named(a_pmstrName, "SendRedirect");
    const char* strLabel = bSend ? "SendRedirect" : "IsSafeRedirect";
    // The count is checked before any argument is read: SendRedirect takes one to three,
    // IsSafeRedirect one or two.
    if (a_nArgc < 1 || a_nArgc > (bSend ? 3 : 2)) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, strLabel, "%s",
                            bSend ? "Expecting 1 to 3 parameters: SendRedirect( url, [check=true], [whitelist-name=null] )."
                                  : "Expecting 1 or 2 parameters: IsSafeRedirect( [url], [whitelist-name=null] ).");
        return HRSL_NULL_PARAM;
    }
    const char* strUrl = nullptr;
    uint32_t unUrl = 0;
    HRESULT32 result = HRSL_ArgText(&a_avalArgv[0], &strUrl, &unUrl);
    const char* strList = nullptr;
    uint32_t unList = 0;
    // The whitelist name is the last optional argument in both forms: index 2 for SendRedirect,
    // index 1 for IsSafeRedirect. It is read only if the count reaches it, so SendRedirect(url, 1)
    // has a count of 2, not 3, and uses no list name.
    const int32_t nListArg = bSend ? 2 : 1;
    if (!HRLN_IS_ERROR(result) && a_nArgc == nListArg + 1) {
        result = HRSL_ArgText(&a_avalArgv[nListArg], &strList, &unList);
    }
    // The check is on unless SendRedirect gets a second argument of 0, so a page that leaves it
    // out has its target verified.
    int32_t nCheck = 1;
    if (!HRLN_IS_ERROR(result) && bSend && a_nArgc >= 2) {
        result = HRSL_ArgI4(&a_avalArgv[1], &nCheck);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    ECB* pECB = a_pCtx->pECB;
    const void* pHttp = HRLN_HRSL2_HTTPService();
    const MSTR url = MSTR_View(strUrl, unUrl);
    // IsSafeRedirect always asks the whitelist; only SendRedirect may be told not to.
    bool bAllowed = bSend && nCheck == 0;
    if (!bAllowed && pECB != nullptr && pHttp != nullptr) {
        const MSTR list = MSTR_View(strList, unList);
        // A list name that is left out or empty goes to the general check, with no extra URLs;
        // otherwise the named whitelist decides. An error from either one means the target is not
        // allowed.
        const HRESULT32 check = unList == 0 ? HRLN_SlotOf<PFN_VERIFY_REDIRECT>(pHttp, SLOT_VERIFY_REDIRECT)(pECB, &url, nullptr, 0)
                                            : HRLN_SlotOf<PFN_VERIFY_REDIRECT_BY_NAME>(pHttp, SLOT_VERIFY_REDIRECT_BY_NAME)(pECB, &url, &list);
        bAllowed = !HRLN_IS_ERROR(check);
    }
    // A missing request or service leaves bAllowed false, so IsSafeRedirect then answers 0 rather
    // than failing the page.
    if (!bSend) {
        return SetTruth(a_pResult, bAllowed);
    }
    bool bSent = false;
    // Even with the check switched off, a redirect needs a request and the service.
    // SendRedirect(url, 0) without a request skips this block, warns and answers 0.
    if (bAllowed && pECB != nullptr && pHttp != nullptr) {
        bSent = !HRLN_IS_ERROR(HRLN_SlotOf<PFN_SEND_OBJECT_MOVED>(pHttp, SLOT_SEND_OBJECT_MOVED)(&a_pCtx->pECB, &url, 1));
        // Answered (or closed on its failure): the request is no more this page's.
        a_pCtx->pECB = nullptr;
    }
    // A target the whitelist refused and a failed send give the same warning and the same 0. In
    // the refused case the request is still the page's, so it can go on and answer something else.
    if (!bSent) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, strLabel, "Sending Redirect failed.");
    }
    return SetTruth(a_pResult, bSent);
}

namespace {

// Asks for the write completion of the request: everything the page wrote is
// out. When the socket took the rest during the queueing the completion ran
// at once (its status in hrWaitStatus) and the page goes on without pausing;
// else it pauses in a_byWaitState. Answers the queueing's failure.
HRESULT32 QueueWriteCompletion(HRLN_HRSL2_RT_CTX* a_pCtx, ECB* a_pECB, uint8_t a_byWaitState, bool* a_pbPaused)
{
    // The state has to be CALLING before the write is queued, because HRLN_HRSL2_ResumeOperation
    // may run inside that call and tells by this state that it must only note the status and not
    // resume the page.
    a_pCtx->bOutputWaits = 0;
    a_pCtx->byWaitState = HRLN_HRSL2_WAIT_CALLING;
    a_pCtx->hrWaitStatus = HRSL_OK;
    uint32_t unNone = 0;
    // A null buffer with a length of zero adds no output; the call serves to have the callback run
    // once the earlier writes are out. The context travels along as the cookie.
    const HRESULT32 queued = a_pECB->HTTP_WriteRemoteEx(a_pECB->ConnId, nullptr, &unNone, HRLN_HRSL2_ResumeOperation, a_pCtx, nullptr);
    *a_pbPaused = !HRLN_IS_ERROR(queued) && a_pCtx->byWaitState != HRLN_HRSL2_WAIT_DONE;
    // CALLING and DONE last no longer than this function: it leaves either the caller's pause
    // state or NONE.
    a_pCtx->byWaitState = *a_pbPaused ? a_byWaitState : static_cast<uint8_t>(HRLN_HRSL2_WAIT_NONE);
    return queued;
}

}  // namespace

// The output is out: the paused page goes on. A copy of a file goes on first;
// a paused call is answered (WaitForWriteEvent with 1, InsertFile with
// nothing), a pause between two steps is not.
HRESULT32 HRLN_HRSL2_ResumeOperation(ECB*, void* a_pvCookie, HRESULT32 a_unStatus)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pvCookie);
    auto* pCtx = static_cast<HRLN_HRSL2_RT_CTX*>(a_pvCookie);
    // The state is kept in a local and reset before the page goes on, because the resumed page or
    // file copy may start a new wait and set the state again. Resetting it afterwards would wipe
    // out that new wait.
    const uint8_t byState = pCtx->byWaitState;
    if (byState == HRLN_HRSL2_WAIT_CALLING) {
        // Out already while the call runs: it answers without pausing.
        pCtx->byWaitState = HRLN_HRSL2_WAIT_DONE;
        pCtx->hrWaitStatus = a_unStatus;
        return HRSL_OK;
    }
    pCtx->byWaitState = HRLN_HRSL2_WAIT_NONE;
    HRESULT32 status = HRLN_IS_ERROR(a_unStatus) ? a_unStatus : HRSL_OK;
    // A page paused on a slow reader goes on with the rights its user has
    // now: an ended session or a lost right ends it where it stands.
    if (!HRLN_IS_ERROR(status) && pCtx->pECB != nullptr) {
        status = HRLN_ECB_RightsToAct(pCtx->pECB);
    }
    if (byState == HRLN_HRSL2_WAIT_COPY && !HRLN_IS_ERROR(status)) {
        status = HRLN_HRSL2_CopyFileOn(pCtx);
        // The copy has filled the output again and waits for another completion. The page stays
        // paused, and that later callback picks up from here.
        if (HRSL_IsPause(status)) {
            return HRSL_OK;
        }
    }
    // A pause between two steps has no call waiting for an answer, so no value is handed over. An
    // error status is passed on as well, leaving the page's end to HRLN_HRSL2_PAGE_Resume.
    if (byState == HRLN_HRSL2_WAIT_OUTPUT) {
        return HRLN_HRSL2_PAGE_Resume(pCtx, status, nullptr);
    }
    // The value starts out empty, which is the answer for a finished file copy; only a paused
    // WaitForWriteEvent turns it into 1.
    HRLN_OMU_VALUE value = {nullptr, 0, HRLN_VT_EMPTY, HRLN_OMU_FLAG_INLINE};
    if (byState == HRLN_HRSL2_WAIT_PAUSED) {
        HRSL_SetR8(&value, 1.0);
    }
    const HRESULT32 result = HRLN_HRSL2_PAGE_Resume(pCtx, status, &value);
    // The value is this function's own, so it is cleaned up here, and only after the page has run
    // with it.
    HRSL_OM().CleanupValue(&value);
    return result;
}

// True means the page must stop now and will be resumed by the callback. False means it goes on at
// once, either because there is no request or output to wait for or because the completion has
// already run.
bool HRLN_HRSL2_REQ_PauseForOutput(HRLN_HRSL2_RT_CTX* a_pCtx, uint8_t a_byWaitState)
{
    ECB* pECB = a_pCtx->pECB;
    a_pCtx->bOutputWaits = 0;
    if (pECB == nullptr || a_pCtx->fcOutput == nullptr) {
        return false;
    }
    // A connection that failed fails the page's next write.
    bool bPaused = false;
    QueueWriteCompletion(a_pCtx, pECB, a_byWaitState, &bPaused);
    return bPaused;
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_WaitForWriteEvent)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    (void)a_avalArgv;
    HRESULT32 result = HRSL_OK;
    ECB* pECB = Request(a_pCtx,
                        {"WaitForWriteEvent", "Can only be called due a HTTP Request.\n", a_nArgc == 0,
                         "Expecting no parameter: WaitForWriteEvent().", HRSL_NULL_PARAM},
                        &result);
    if (pECB == nullptr) {
        return result;
    }
    // Without an output callback there is no push mode and no write to wait for, so the call is
    // refused before anything is queued.
    if (a_pCtx->fcOutput == nullptr) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "WaitForWriteEvent", "Can only be called when HRSL2 is working in push mode.\n");
        return NO_REQUEST;
    }
    bool bPaused = false;
    // A write event that cannot be queued does not end the page: the built-in succeeds and answers
    // -1, which the page can test for.
    if (HRLN_IS_ERROR(QueueWriteCompletion(a_pCtx, pECB, HRLN_HRSL2_WAIT_PAUSED, &bPaused))) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "WaitForWriteEvent", "Error queuing write event.\n");
        return HRSL_SetR8(a_pResult, -1.0);
    }
    // No result is set here. HRLN_HRSL2_ResumeOperation supplies the 1 later, when it resumes the
    // page from the PAUSED state.
    if (bPaused) {
        return HRSL_PAUSED;
    }
    // The completion ran during the queueing, so its stored status decides: an error becomes the
    // call's result, and otherwise the page gets the same 1 as after a real pause.
    return HRLN_IS_ERROR(a_pCtx->hrWaitStatus) ? HRLN_RETAG(a_pCtx->hrWaitStatus, MODULE_HRSL) : HRSL_SetR8(a_pResult, 1.0);
}

// ---- facts about the request ----------------------------------------------------------------

HRSL_BUILTIN(HRLN_HRSL2_FNC_IsSSL)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    (void)a_nArgc;
    (void)a_avalArgv;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    // The answer comes from the TLS flag of the page's own connection; arguments are ignored
    // rather than counted.
    const ECB* pECB = a_pCtx->pECB;
    if (pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, NO_REQUEST, "a_hHRSLContext->pECB was HRLN_NULL Can only be called due an HTTP Request.\n");
    }
    return SetTruth(a_pResult, pECB->HTTP_IsFlagSet(pECB->ConnId, HRLN_FLAG_TLS) != 0);
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_IsAuthAlgo)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    const ECB* pECB = nullptr;
    MSTR name = MSTR_EMPTY_VIEW();
    const HRESULT32 result = RequestAndName(a_pCtx, "isAuthAlgo", "Expecting 1 parameter: isAuthAlgo( AlgorithmName ).", a_nArgc,
                                            a_avalArgv, &pECB, &name);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const char* strName = name.strContent;
    const uint32_t unName = name.unLength;
    const char* strMethod = nullptr;
    uint32_t bTLS = 0;
    const HRLN_AUTH_METHOD_IF* pMethod = nullptr;
    const HRLN_AUTHENTICATION_IF* pAuth = HRSL_Auth();
    // The order of these tests matters: the user is looked up only when there is a name, a service
    // and a logged-in user, and strMethod counts only after that lookup succeeded. If one test
    // fails, the answer is 0, not an error.
    const bool bKnown = strName != nullptr && pAuth != nullptr && pECB->hUser != 0 &&
                        !HRLN_IS_ERROR(pAuth->GetAuthInfo(pECB->hUser, &strMethod, &bTLS, &pMethod)) && strMethod != nullptr;
    // The name must match the user's method in length and in case; bKnown comes first because
    // strlen and memcmp need both pointers to be set.
    return SetTruth(a_pResult, bKnown && std::strlen(strMethod) == unName && std::memcmp(strMethod, strName, unName) == 0);
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_ShareRealm)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    const ECB* pECB = nullptr;
    MSTR realm = MSTR_EMPTY_VIEW();
    const HRESULT32 result = RequestAndName(a_pCtx, "ShareRealm", "Expecting 1 parameter: ShareRealm( RealmName ).", a_nArgc,
                                            a_avalArgv, &pECB, &realm);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // A value without text names no realm, so the answer is 0. The check also keeps a null pointer
    // away from the copy below.
    if (realm.strContent == nullptr) {
        return SetTruth(a_pResult, false);
    }
    if (Named(&realm, "ANY_REALM") || Named(&realm, "NO_REALM")) {
        // Two reserved names ask about the login itself. With no user, NO_REALM compares false
        // with false and gives 1, while ANY_REALM compares false with true and gives 0; with a
        // user the two answers swap.
        return SetTruth(a_pResult, (pECB->hUser != 0) == Named(&realm, "ANY_REALM"));
    }
    // The realm is copied to get a terminating zero; a name longer than the buffer less one is
    // cut.
    char achRealm[HRLN_HRSL2_PATH_SIZE];
    std::snprintf(achRealm, sizeof(achRealm), "%.*s", static_cast<int>(realm.unLength), realm.strContent);
    const HRLN_AUTHENTICATION_IF* pAuth = HRSL_Auth();
    // The service is asked only for a logged-in user. Without a user or the service, or when
    // CheckUser returns an error, the answer is 0.
    return SetTruth(a_pResult, pECB->hUser != 0 && pAuth != nullptr && !HRLN_IS_ERROR(pAuth->CheckUser(pECB->hUser, achRealm)));
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_IsFramed)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    (void)a_avalArgv;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    if (a_pCtx->pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, NO_REQUEST, "a_hHRSLContext->pECB was HRLN_NULL Can only be called due an HTTP Request.\n");
    }
    if (a_nArgc != 0) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "IsFramed", "Expecting no parameter: IsFramed().");
        return HRSL_NULL_PARAM;
    }
    // Any nonzero unFramed becomes 1. The answer is an integer here, while the other yes-or-no
    // built-ins in this file give a real number.
    return HRSL_SetI4(a_pResult, a_pCtx->unFramed != 0 ? 1 : 0);
}

HRSL_BUILTIN(HRLN_HRSL2_FNC_GetRemoteAddress)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    (void)a_nArgc;
    (void)a_avalArgv;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    const ECB* pECB = a_pCtx->pECB;
    if (pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, NO_REQUEST, "a_hHRSLContext->pECB was HRLN_NULL Can only be called due an HTTP Request.\n");
    }
    // strnlen stops at the size of the field, so an address that fills it without a terminating
    // zero is not read past its end.
    return HRSL_SetText(a_pResult, pECB->strRemoteAddr, static_cast<uint32_t>(strnlen(pECB->strRemoteAddr, sizeof(pECB->strRemoteAddr))));
}
