// The page runtime context: creation, inheritance by an inserted page, release,
// the accessors of the service table and the single output path.
#include <cstdio>
#include <cstring>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Makes, links and frees page runtime contexts and carries the text a page writes. The output mode
// is fixed at creation: with fcOutput the text is pushed to the callback at once, without it the
// text collects in strmOutput. An inserted page runs in a child context that takes the request
// from its parent and hands it back when freed, so a child must be freed before its parent. Data
// values go through HRLN_HRSL2_PAGE_OutputData, which shares unDataSeam with
// HRLN_HRSL2_PAGE_Output so that value bytes cannot form an opening with the text beside them.
constexpr uint32_t OUTPUT_RESERVE = 4096;

void FreePostData(HRLN_HRSL2_POST_DATA* a_pPost)
{
    // Walks all 20 slots whatever unParameterCount says, so a slot must be null or own its string.
    // The zeroed allocation of the context gives that start.
    for (uint32_t i = 0; i < HRLN_HRSL2_MAX_POST_PARAMETER; ++i) {
        HRSL_Str().Free(&a_pPost->apmstrName[i]);
        HRSL_Str().Free(&a_pPost->apmstrValue[i]);
    }
    a_pPost->unParameterCount = 0;
}

void FreeIncludeArgs(HRLN_HRSL2_RT_CTX* a_pCtx)
{
    for (uint32_t i = 0; a_pCtx->pIncludeArgs != nullptr && i < a_pCtx->unIncludeArgs; ++i) {
        HRSL_OM().CleanupValue(&a_pCtx->pIncludeArgs[i]);
    }
    HRSL_Mem().Free(a_pCtx->pIncludeArgs);
    // Pointer and count are cleared together, so a second call finds no values to clean up.
    a_pCtx->pIncludeArgs = nullptr;
    a_pCtx->unIncludeArgs = 0;
}

}  // namespace

// The caller owns the new context. A pointer already in a_phRuntimeCtx is overwritten without
// being freed, and after a failure it is null.
HRESULT32 HRLN_HRSL2_PAGE_CreateRuntimeCtx(ECB* a_pECB, HRLN_HRSL2_PFN_OUTPUT a_fcOutput, HRLN_HRSL2_PFN_OUTPUT a_fcScriptfinished,
                                           void* a_pvCookie, HRLN_HRSL2_RT_CTX** a_phRuntimeCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_phRuntimeCtx);
    if (*a_phRuntimeCtx != nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "Overriding non NULL Page.\n");
        *a_phRuntimeCtx = nullptr;
    }
    if (a_fcOutput != nullptr && a_fcScriptfinished != nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRSL_NULL_PARAM, "Setting of fcOutput AND fcScriptfinished is forbidden.\n");
    }
    auto* pPage = static_cast<HRLN_HRSL2_RT_CTX*>(HRSL_Mem().NewZeroed(sizeof(HRLN_HRSL2_RT_CTX)));
    if (pPage == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "pPage");
    }
    pPage->pECB = a_pECB;
    pPage->fcOutput = a_fcOutput;
    pPage->fcScriptfinished = a_fcScriptfinished;
    pPage->pvCookie = a_pvCookie;
    pPage->bWriteCompilerLog = 1;
    HRLN_HRSL2_InitPage(&pPage->page);
    HRSL_InitStream(&pPage->strmCompilerMessages);
    // Only a context that collects its output needs room for it at once; one
    // that pushes every piece (a page answering a request) rarely collects any.
    HRSL_InitStream(&pPage->strmOutput);
    const HRESULT32 result = a_fcOutput != nullptr ? HRSL_OK : HRSL_InitStreamExpanded(&pPage->strmOutput, OUTPUT_RESERVE);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Expanding output stream failed\n");
        HRSL_Mem().Free(pPage);
        return result;
    }
    *a_phRuntimeCtx = pPage;
    return HRSL_OK;
}

// Only one child may live at a time: a second would inherit a null request and, when freed, write
// that null over the parent's.
HRESULT32 HRLN_HRSL2_PAGE_InheritRuntimeCtx(HRLN_HRSL2_RT_CTX* a_pParent, HRLN_HRSL2_RT_CTX** a_phInheritedRuntimeCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pParent);
    HRLN_GUARD_PTR(MODULE_HRSL, a_phInheritedRuntimeCtx);
    if (*a_phInheritedRuntimeCtx != nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "Overriding non NULL Page.\n");
        *a_phInheritedRuntimeCtx = nullptr;
    }
    HRLN_HRSL2_RT_CTX* pChild = nullptr;
    // The child writes where the parent writes, but never gets fcScriptfinished. Under a parent
    // without fcOutput it collects into its own strmOutput, not the parent's. The parent gives up
    // its request only after this succeeded, so a failure leaves it untouched.
    const HRESULT32 result =
        HRLN_HRSL2_PAGE_CreateRuntimeCtx(a_pParent->pECB, a_pParent->fcOutput, nullptr, a_pParent->pvCookie, &pChild);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Creating runtime context failed\n");
    }
    // The request belongs to one context at a time: the child until it is freed.
    a_pParent->pECB = nullptr;
    pChild->pParent = a_pParent;
    pChild->hUserContext = a_pParent->hUserContext;
    pChild->bWriteCompilerLog = 0;
    pChild->unFramed = a_pParent->unFramed;
    pChild->page.unCompileOption = a_pParent->page.unCompileOption;
    *a_phInheritedRuntimeCtx = pChild;
    return HRSL_OK;
}

HRESULT32 HRLN_HRSL2_PAGE_FreeRuntimeCtx(HRLN_HRSL2_RT_CTX* a_pRuntimeCtx)
{
    // Once the clean-up of the service has begun, nothing is released here and the parent does not
    // get its request back.
    if (HRLN_HRSL2_g_bShuttingDown) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, HRSL_SHUTTING_DOWN, " Failed: INFO: Server is shutting down.\n");
    }
    HRLN_GUARD_PTR(MODULE_HRSL, a_pRuntimeCtx);
    if (a_pRuntimeCtx->pParent != nullptr) {
        // Whatever the child holds now goes back, so a request pointer cleared during the child's
        // run is null in the parent too.
        a_pRuntimeCtx->pParent->pECB = a_pRuntimeCtx->pECB;
        a_pRuntimeCtx->pECB = nullptr;
    }
    HRLN_HRSL2_IL_FreeRunState(a_pRuntimeCtx);
    HRLN_HRSL2_FreePage(&a_pRuntimeCtx->page);
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    FreePostData(&a_pRuntimeCtx->pPostData);
    FreeIncludeArgs(a_pRuntimeCtx);
    HRSL_Str().Free(&a_pRuntimeCtx->pmstrOwnURL);
    // Still set when the page is freed while a file copy waits for the socket.
    if (a_pRuntimeCtx->hCopiedFile != nullptr && HRLN_HRSL2_g_pFileSys != nullptr) {
        HRLN_HRSL2_g_pFileSys->fclose(a_pRuntimeCtx->hCopiedFile);
    }
    strm.FreeStream(&a_pRuntimeCtx->strmOutput);
    strm.FreeStream(&a_pRuntimeCtx->strmCompilerMessages);
    HRSL_Mem().Free(a_pRuntimeCtx);
    return HRSL_OK;
}

HRESULT32 HRLN_HRSL2_GetECB(HRLN_HRSL2_RT_CTX* a_hHRSLContext, ECB** a_ppECB)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_hHRSLContext);
    HRLN_GUARD_PTR(MODULE_HRSL, a_ppECB);
    *a_ppECB = a_hHRSLContext->pECB;
    return HRSL_OK;
}

HRESULT32 HRLN_HRSL2_GetUserContext(HRLN_HRSL2_RT_CTX* a_hHRSLContext, uintptr_t* a_phUserContext)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_hHRSLContext);
    HRLN_GUARD_PTR(MODULE_HRSL, a_phUserContext);
    *a_phUserContext = a_hHRSLContext->hUserContext;
    return HRSL_OK;
}

// A zero handle is refused. A child copied its parent's handle when it was made, so a change here
// reaches neither its parent nor children that already exist.
HRESULT32 HRLN_HRSL2_SetUserContext(HRLN_HRSL2_RT_CTX* a_hHRSLContext, uintptr_t a_hUserContext)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_hHRSLContext);
    HRLN_GUARD_SCALAR_RET(MODULE_HRSL, a_hUserContext, HRSL_NULL_PARAM);
    a_hHRSLContext->hUserContext = a_hUserContext;
    return HRSL_OK;
}

// HRLN_HRSL2_PAGE_Output and HRLN_HRSL2_WriteStream do not update this length; whoever writes must
// count.
HRESULT32 HRLN_HRSL2_GetCurrentLineLen(HRLN_HRSL2_RT_CTX* a_hHRSLContext, uint32_t* a_punCurrentLineLen)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_hHRSLContext);
    HRLN_GUARD_PTR(MODULE_HRSL, a_punCurrentLineLen);
    *a_punCurrentLineLen = a_hHRSLContext->unCurrentLineLen;
    return HRSL_OK;
}

// Writes only what lies from the stream's current position to its end; nothing left there is a
// success.
HRESULT32 HRLN_HRSL2_WriteStream(HRLN_HRSL2_RT_CTX* a_hHRSLContext, STRM* a_pOutStream)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_hHRSLContext);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pOutStream);
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    const uint32_t unLength = strm.StrLenFromActPos(a_pOutStream);
    if (unLength == 0) {
        return HRSL_OK;
    }
    if (a_pOutStream == &a_hHRSLContext->strmOutput) {
        // Its own output appended to itself: the text moves when the stream grows.
        STRM copy;
        HRSL_InitStream(&copy);
        HRESULT32 result = HRLN_RETAG(strm.Write(&copy, strm.StringFromActPos(a_pOutStream), unLength), MODULE_HRSL);
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_HRSL2_PAGE_Output(a_hHRSLContext, copy.strStream, copy.unStreamSize);
        }
        strm.FreeStream(&copy);
        return result;
    }
    return HRLN_HRSL2_PAGE_Output(a_hHRSLContext, strm.StringFromActPos(a_pOutStream), unLength);
}

// A null text is a success and writes nothing. A zero-length text still reaches fcOutput in push
// mode, but is dropped when collecting.
HRESULT32 HRLN_HRSL2_PAGE_Output(HRLN_HRSL2_RT_CTX* a_pHRSLPage, const char* a_strText, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pHRSLPage);
    if (a_strText == nullptr) {
        return HRSL_OK;
    }
    const uint32_t unLength = a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strText)) : a_unLength;
    if (a_pHRSLPage->fcOutput == nullptr) {
        // Returns before unDataSeam is cleared, so an empty write between a value and the next
        // text does not lose the seam.
        if (unLength == 0) {
            return HRSL_OK;
        }
        STRM& output = a_pHRSLPage->strmOutput;
        HRESULT32 result = HRSL_OK;
        // The seam counts only while the output still ends where the value ended; any other length
        // means the mark is stale. With both at 120, the value's last byte is at index 119. If it
        // is ':' and opens with the new text, the output is cut back to 119 and "&#58;" brings it
        // to 124 before the text follows.
        if (a_pHRSLPage->unDataSeam != 0 && a_pHRSLPage->unDataSeam == output.unStreamSize) {
            // A value's last byte and this text would open a reference: that byte becomes text.
            const char achSeam[2] = {output.strStream[output.unStreamSize - 1], a_strText[0]};
            if (HRLN_HRSL2_FRGMT_OpensAt(achSeam, 2, 0)) {
                HRLN_STRM_POSITION at{};
                HRSL_Strm().GetPosition(&output, &at);
                at.unStreamSize -= 1;
                at.unPosition = at.unStreamSize;
                result = HRSL_Strm().RevertToPosition(&output, &at);
                result = HRLN_IS_ERROR(result) ? result : HRLN_HRSL2_WriteCharReference(&output, achSeam[0]);
            }
        }
        a_pHRSLPage->unDataSeam = 0;
        result = HRLN_IS_ERROR(result) ? result : HRSL_Strm().Write(&output, a_strText, unLength);
        return HRLN_RETAG(result, MODULE_HRSL);
    }
    // Wraps the caller's characters without handing over ownership: nothing here frees the text
    // afterwards.
    MSTR text = MSTR_View(a_strText, unLength);
    text.byFlags |= MSTR_FLAG_READONLY;
    const HRESULT32 result = a_pHRSLPage->fcOutput(a_pHRSLPage->pvCookie, a_pHRSLPage, 0, a_pHRSLPage->pECB, &text);
    // The writer has the text already, so the caller sees success and must not send it again.
    if (HRLN_HAS_STATUS(result, ST_CALL_AGAIN)) {
        // Taken; the run stops at its next step until the socket took it.
        a_pHRSLPage->bOutputWaits = 1;
        return HRSL_OK;
    }
    return HRLN_RETAG(result, MODULE_HRSL);
}

// Both conditions are needed: in push mode the text has already left through fcOutput and no
// second stage can read it.
bool HRLN_HRSL2_PAGE_CompiledAgain(const HRLN_HRSL2_RT_CTX* a_pCtx)
{
    return a_pCtx != nullptr && a_pCtx->pRunningTemplate != nullptr && a_pCtx->fcOutput == nullptr;
}

// a_unLength must be the real length here, not the up-to-the-NUL marker, because it is counted
// down when the first byte is written separately.
HRESULT32 HRLN_HRSL2_PAGE_OutputData(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strText, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    if (!HRLN_HRSL2_PAGE_CompiledAgain(a_pCtx) || a_strText == nullptr || a_unLength == 0) {
        return HRLN_HRSL2_PAGE_Output(a_pCtx, a_strText, a_unLength);
    }
    STRM& output = a_pCtx->strmOutput;
    HRESULT32 result = HRSL_OK;
    // The output before and the value's first byte would open a reference.
    const char achSeam[2] = {output.unStreamSize > 0 ? output.strStream[output.unStreamSize - 1] : '\0', a_strText[0]};
    // The byte before may be the page's own text, so the value's first byte is the one replaced.
    // It goes straight to the stream, past HRLN_HRSL2_PAGE_Output, which is why the old seam is
    // cleared by hand.
    if (output.unStreamSize > 0 && HRLN_HRSL2_FRGMT_OpensAt(achSeam, 2, 0)) {
        a_pCtx->unDataSeam = 0;
        result = HRLN_RETAG(HRLN_HRSL2_WriteCharReference(&output, a_strText[0]), MODULE_HRSL);
        ++a_strText;
        --a_unLength;
    }
    result = HRLN_IS_ERROR(result) ? result : HRLN_HRSL2_PAGE_Output(a_pCtx, a_strText, a_unLength);
    // A one-byte value whose byte became a reference has length 0 by now. The output then ends in
    // ';' instead of a raw value byte, and no seam is set.
    if (!HRLN_IS_ERROR(result) && a_unLength > 0) {
        a_pCtx->unDataSeam = output.unStreamSize;  // what is written next may complete an opening
    }
    return result;
}

HRESULT32 HRLN_HRSL2_WriteCharReference(STRM* a_pStream, char a_ch)
{
    char achReference[8];
    // The cast to unsigned char keeps bytes above 127 positive: 0xE9 gives "&#233;", not a
    // negative number. The longest result, "&#255;", takes 7 bytes with its NUL and fits the
    // buffer.
    const int nLength = std::snprintf(achReference, sizeof(achReference), "&#%u;", static_cast<unsigned>(static_cast<unsigned char>(a_ch)));
    return HRSL_Strm().Write(a_pStream, achReference, static_cast<uint32_t>(nLength));
}

// Also 0 for a parent while its child holds the request; hUserContext is kept separately and is
// not affected.
uintptr_t HRLN_HRSL2_RequestUser(const HRLN_HRSL2_RT_CTX* a_pCtx)
{
    return a_pCtx != nullptr && a_pCtx->pECB != nullptr ? a_pCtx->pECB->hUser : 0;
}
