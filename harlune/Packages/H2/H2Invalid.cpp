// The invalid request block: the slot of a freed stream points here, so a late
// call through a request block that is no longer a stream's is logged and
// refused instead of reaching another stream's request.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/H2/H2Http.h"

// Builds a request block whose listed operations log their own name as an error and answer with a
// failure code, or with 0 for the yes/no ones. One macro list drives it: a first pass makes a name
// array per operation, and HRLN_H2_InitInvalidECB runs a second pass that points the members at
// matching Stub instances. Until that function has run on it, this object is only
// value-initialized.
ECB HRLN_H2_g_InvalidECB{};

namespace {

constexpr HRESULT32 INVALID_CALL = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_H2);

HRESULT32 HRLN_H2_INVALID(const char* a_strOperation)
{
    HRLN_LOG(HRLN_LVL_ERROR, MODULE_H2, "\n\n\n");
    HRLN_BAILOUT_AS(HRLN_LVL_ERROR, "HRLN_H2_INVALID", INVALID_CALL, "!!! Invalid ECB callback called: %s!!!\n\n\n", a_strOperation);
    return INVALID_CALL;
}

// One stub per operation, with the operation's own signature; the yes/no
// operations answer 0 (false).
template <typename FN>
struct Stub;
// Taking the member's function pointer type apart gives Call its exact signature, so no pointer is
// cast; a member of another kind meets the undefined primary template and does not compile.
template <typename R, typename... ARGS>
struct Stub<R (*)(ARGS...)> {
    template <const char* NAME, bool YES_NO>
    static R Call(ARGS...)
    {
        const HRESULT32 result = HRLN_H2_INVALID(NAME);
        // For a yes/no operation a nonzero error code would read as true, hence the fixed 0.
        return YES_NO ? R{0} : static_cast<R>(result);
    }
};

// An operation left out of this list keeps whatever ECB{} gives it.
#define H2_INVALID_OPERATIONS(X)                                                                             \
    X(HTTP_WriteRemote, false) X(HTTP_CreateSendbuffer, false) X(HTTP_GetRawSendbuffer, false)                \
    X(HTTP_FreeSendbuffer, false) X(HTTP_SetSendbufferCookie, false) X(HTTP_GetSendbufferCookie, false)         \
    X(HTTP_WriteRemoteEx, false) X(HTTP_ReadRawData, false) X(HTTP_SendRawData, false) X(HTTP_SendFile, false) \
    X(HTTP_ReadRemote, false) X(HTTP_WriteRemoteAsync, false) X(HTTP_ReadRemoteAsync, false)                    \
    X(HTTP_EnableAsyncEvent, false) X(HTTP_SetExceptionNotifier, false) X(BeginResponse, false)                 \
    X(AddHeader, false) X(AddMultipleHeader, false) X(IsResponseHeaderPresent, true)                            \
    X(HTTP_ErrorResponse, false) X(ConnectionUpgrade, false) X(HTTP_CloseConnection, false)                     \
    X(HTTP_SendResponse, false) X(HTTP_SetFlag, false) X(HTTP_ClearFlag, false) X(HTTP_IsFlagSet, true)         \
    X(HTTP_GetHTTPHeader, false) X(HeaderValueEquals, true) X(HTTP_SetNewRequestorURL, false)                   \
    X(HTTP_GetSecurityContext, false) X(HTTP_GetSocketInfo, false) X(HTTP_TriggerWatchdog, false)               \
    X(SendHeaders, false) X(GetResponseStatus, false) X(GetResponseHeaders, false) X(GetSocketList, false)      \
    X(GetContentLength, false) X(CheckUser, false) X(IsSameOriginRequest, false)

// A string literal cannot be a template argument, so each name needs an array with static storage.
#define H2_INVALID_NAME(op, yesNo) constexpr char NAME_##op[] = #op;
H2_INVALID_OPERATIONS(H2_INVALID_NAME)
#undef H2_INVALID_NAME

}  // namespace

// The reset comes first, since it would wipe the stubs if it followed the pass.
void HRLN_H2_InitInvalidECB(ECB* a_pECB)
{
    *a_pECB = ECB{};
#define H2_INVALID_STUB(op, yesNo) a_pECB->op = &Stub<decltype(HRLN_ECB_OPS::op)>::Call<NAME_##op, yesNo>;
    H2_INVALID_OPERATIONS(H2_INVALID_STUB)
#undef H2_INVALID_STUB
}
