// From a parsed head to the application: the hook "HttpHeadersParsed", the
// user of the request, the access log, the extensions and the applications of
// the module control block, and the calls of an application's callbacks.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "harlune/Core/HTTPCore/HttpInternal.h"

namespace {

// A subscriber of hooks 1, 5 and 6 takes the request by clearing the pointer.
// One whose memory was refused (the route guard is one) takes it too: the
// request ends as a memory error, it never goes on unchecked.
bool TakenByHook(uint32_t a_unHook, ECB* a_pECB, HRESULT32* a_pResult)
{
    ECB* pECB = a_pECB;
    *a_pResult = HRLN_HTTP_RaiseHook(a_unHook, &pECB);
    if (HRLN_IS_ERROR(*a_pResult) && pECB != nullptr) {
        HRLN_HTTP_MarkClosing(pECB->ConnId);
    }
    return pECB == nullptr || HRLN_IS_ERROR(*a_pResult);
}

// A line put together piece by piece and cut at the buffer's end as snprintf
// cuts it: the access record is written for every request, and vsnprintf took
// as long as the rest of its way to the trace.
class LineBuffer {
public:
    LineBuffer(char* a_strBuffer, size_t a_unSize) : m_p(a_strBuffer), m_pEnd(a_strBuffer + a_unSize - 1) {}
    ~LineBuffer() { *m_p = '\0'; }
    LineBuffer& Text(const char* a_str, size_t a_unLength)
    {
        const size_t unCopy = std::min(a_unLength, static_cast<size_t>(m_pEnd - m_p));
        std::memcpy(m_p, a_str, unCopy);
        m_p += unCopy;
        return *this;
    }
    LineBuffer& Text(const char* a_str) { return Text(a_str, std::strlen(a_str)); }
    // As "%p" prints it.
    LineBuffer& Pointer(const void* a_p)
    {
        if (a_p == nullptr) {
            return Text("(nil)");
        }
        char digits[2 + 2 * sizeof(uintptr_t)] = {'0', 'x'};
        const char* pEnd = std::to_chars(digits + 2, std::end(digits), reinterpret_cast<uintptr_t>(a_p), 16).ptr;
        return Text(digits, static_cast<size_t>(pEnd - digits));
    }

private:
    char* m_p;
    char* m_pEnd;
};

// "%s %s %s (%.*s) from %s, Socket: %p\n" into the request block's text
// buffer, written only when the access log is on.
void LogAccess(HRLN_CONNID a_pConnId)
{
    if (!HRLN_HTTP_LevelEnabled(HRLN_LVL_MILESTONE)) {
        return;
    }
    ECB* pECB = a_pConnId->pECB;
    MSTR mstrUser = MSTR_View("Anonymous");
    if (pECB->hUser != 0 && HRLN_HTTP_g.pAuth != nullptr) {
        MSTR mstrName = MSTR_EMPTY_VIEW();
        if (HRLN_IS_SUCCESS(HRLN_HTTP_g.pAuth->GetUserName(pECB->hUser, &mstrName, 0)) && mstrName.strContent != nullptr) {
            mstrUser = mstrName;
        }
    }
    char strTarget[HRLN_ECB_TEXT_BUFFER];
    {
        LineBuffer line(pECB->strLogLine, sizeof(pECB->strLogLine));
        line.Text(HRLN_HTTP_GetProtocolName(a_pConnId))
            .Text(" ")
            .Text(pECB->strVerb != nullptr ? pECB->strVerb : "(Deleted)")
            .Text(" ")
            .Text(pECB->strQueryString != nullptr
                      ? HRLN_HTTP_LogTarget(pECB->strQueryString, strTarget, sizeof(strTarget))
                      : "(Deleted)")
            .Text(" (")
            .Text(mstrUser.strContent, strnlen(mstrUser.strContent, mstrUser.unLength))
            .Text(") from ")
            .Text(pECB->strRemoteAddr)
            .Text(", Socket: ")
            .Pointer(a_pConnId->hSocket)
            .Text("\n");
    }
    HRLN_LOG(HRLN_LVL_MILESTONE, MODULE_CORE, "%s", pECB->strLogLine);
}

// The application closed the request and its answer is still being written
// (the peer has not taken it yet): an error the application reports after
// that must not cut the answer off.
bool AnswerUnderway(const ECB* a_pECB)
{
    constexpr uint16_t unClosing = HRLN_ECB_BUFFERED_WRITING | HRLN_ECB_TO_CLOSE;
    return (a_pECB->unStateBits & unClosing) == unClosing;
}

// One call of an extension or application, flagged as such.
template <class CALL>
HRESULT32 CallEntry(HRLN_CONNID a_pConnId, CALL a_call)
{
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_DORMANT);
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_APP_OWNED | HRLN_FLAG_APP_CALL);
    const HRESULT32 result = HRLN_HTTP_CallGuarded(a_call);
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_APP_CALL);
    return result;
}

// The session the request came with still lives: suspension, deletion, a
// logout and the time-out end it, and what it started with it. Refused as its
// head would be now, and told why.
HRESULT32 SessionRule(ECB* a_pECB, uintptr_t)
{
    if (a_pECB->hUser == 0 || HRLN_HTTP_g.pAuth == nullptr || !HRLN_IS_ERROR(HRLN_HTTP_g.pAuth->IsValidUserHandle(a_pECB->hUser, 0))) {
        return ECB_OK;
    }
    a_pECB->unFlags |= HRLN_FLAG_SESSION_ENDED;
    HRLN_FAIL(HRLN_LVL_FILE, ECB_RESULT(ST_FORBIDDEN), " Failed: the request's session has ended\n");
}

}  // namespace

bool HRLN_HTTP_LevelEnabled(uint32_t a_unLevel)
{
    MCB* pMCB = HRLN_HTTP_g.pMCB;
    uint32_t unLevel = 0;
    return pMCB != nullptr && pMCB->GetTraceSettings != nullptr &&
           HRLN_IS_SUCCESS(pMCB->GetTraceSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &unLevel)) &&
           a_unLevel <= unLevel;
}

const char* HRLN_HTTP_LogTarget(const char* a_strTarget, char* a_strBuffer, uint32_t a_unSize)
{
    uint32_t unOut = 0;
    bool bInValue = false;
    bool bInQuery = false;
    const auto put = [&](char a_ch) {
        if (unOut + 1 < a_unSize) {
            a_strBuffer[unOut++] = a_ch;
        }
    };
    for (const char* p = a_strTarget; *p != '\0' && *p != '#'; ++p) {
        if (!bInQuery) {
            bInQuery = *p == '?';
            put(*p);
        } else if (*p == '&') {
            bInValue = false;
            put(*p);
        } else if (*p == '=' && !bInValue) {
            bInValue = true;
            put('=');
            put('*');
            put('*');
            put('*');
        } else if (!bInValue) {
            put(*p);
        }
    }
    a_strBuffer[unOut] = '\0';
    return a_strBuffer;
}

const char* HRLN_HTTP_GetProtocolName(HRLN_CONNID a_pConnId)
{
    const ECB* pECB = HRLN_ECB(a_pConnId);
    if (pECB == nullptr) {
        return "WTF";
    }
    const bool bTls = (pECB->unFlags & HRLN_FLAG_TLS) != 0;
    switch (pECB->unVersion) {
    case HRLN_HTTP_VERSION_1_1:
        return bTls ? "H1" : "h1";
    case HRLN_HTTP_VERSION_2:
        return bTls ? "H2" : "h2";
    default:
        return bTls ? "H1.0" : "h1.0";
    }
}

HRESULT32 HRLN_HTTP_HeadersParsed(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pConnId);
    ECB* pECB = a_pConnId->pECB;
    HRESULT32 hooked = HTTP_OK;
    if (TakenByHook(HRLN_HTTP_HOOK_HEADERS_PARSED, pECB, &hooked)) {
        return hooked;
    }
    if (HRLN_HTTP_g.pAuth == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, CORE_RESULT(ST_NOT_INITIALIZED), " Failed: Error while processing async authentication.\n");
    }
    // Set again by the login method when this request's cookie names an ended session.
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_SESSION_ENDED);
    const HRESULT32 search = HRLN_HTTP_g.pAuth->SearchAuthentication(pECB, pECB->strRawHeaders, HRLN_SearchAuthResponse, a_pConnId);
    if (HRLN_HAS_STATUS(search, ST_LATER)) {
        HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_APP_OWNED);
        return CORE_RESULT(ST_LATER);
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE,
             "===== HRLN_HandleReadEvent sonstiges CallApplication - HRE_PIPELINED_REQUEST SAP: 0x%p=====\n",
             static_cast<void*>(a_pConnId));
    const HRESULT32 result = HRLN_CallApplication(a_pConnId);
    if (HRLN_IS_ERROR(result) && AnswerUnderway(pECB)) {
        HRLN_BAILOUT(HRLN_LVL_VERBOSE, HRLN_RETAG(result, MODULE_CORE), " Failed: Application reports an error after its answer.\n");
        return HTTP_OK;
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_CORE), " Failed: Error calling application.\n");
    }
    return HTTP_OK;
}

// The Authentication service found the user later. It frees the credentials
// itself once this completion has returned.
HRESULT32 HRLN_SearchAuthResponse(void* a_pvConnId, HRLN_AUTH_USER_CREDENTIALS*, HRESULT32 a_unStatus, HRLN_USER_HANDLE a_hUser)
{
    auto* pConnId = static_cast<HRLN_CONNID>(a_pvConnId);
    if (pConnId == nullptr || (pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) == 0 || !HRLN_HTTP_IsConnUsable(pConnId)) {
        HRLN_FAIL(HRLN_LVL_INFO, ECB_RESULT(ST_FAILED), "Connection already Invalid.\n");
    }
    ECB* pECB = pConnId->pECB;
    pECB->unError = 0;
    pECB->hUser = HRLN_IS_SUCCESS(a_unStatus) ? a_hUser : 0;
    HRLN_HTTP_ClearFlag(pConnId, HRLN_FLAG_APP_OWNED);
    const HRESULT32 result = HRLN_CallApplication(pConnId);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_CORE), " Failed: Error calling application.\n");
        if (HRLN_HTTP_AnswerRefusedMemory(pConnId, result)) {
            return HTTP_OK;
        }
    }
    HRLN_TidyClosedConnection(&pConnId);
    return HTTP_OK;
}

HRESULT32 HRLN_CallApplication(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    ECB* pECB = a_pConnId->pECB;
    MCB* pMCB = HRLN_HTTP_g.pMCB;
    LogAccess(a_pConnId);
    // First of the rules the request is asked again when it acts (HRLN_ECB_RightsToAct).
    HRLN_ECB_Admit(pECB, SessionRule, 0);
    HRESULT32 hooked = ECB_OK;
    if (TakenByHook(HRLN_HTTP_HOOK_DISPATCHED_EXTENSIONS, pECB, &hooked)) {
        return hooked;
    }
    HRLN_PFN_EXTENSION pfnExtension = nullptr;
    void* pvCookie = nullptr;
    void* pvHandle = nullptr;
    while (HRLN_IS_SUCCESS(pMCB->GetExtensionEntry(&pfnExtension, &pvCookie, &pvHandle)) && pfnExtension != nullptr) {
        const HRESULT32 result = CallEntry(a_pConnId, [&] { return pfnExtension(pvCookie, pECB, pECB->unLocalPort); });
        if (!HRLN_HAS_STATUS(result, ST_NOT_TAKEN)) {
            return HRLN_RETAG(result, MODULE_HTTPCORE);
        }
    }
    if (TakenByHook(HRLN_HTTP_HOOK_DISPATCHED_APPLICATIONS, pECB, &hooked)) {
        return hooked;
    }
    HRLN_PFN_APP_CALL_ENTRY pfnEntry = nullptr;
    pvHandle = nullptr;
    while (HRLN_IS_SUCCESS(HRLN_HTTP_GetAppCallEntry(a_pConnId, &pfnEntry, &pvCookie, &pvHandle)) && pfnEntry != nullptr) {
        const HRESULT32 result = CallEntry(a_pConnId, [&] { return pfnEntry(pECB, pvCookie); });
        if (!HRLN_HAS_STATUS(result, ST_NOT_TAKEN)) {
            return HRLN_RETAG(result, MODULE_HTTPCORE);
        }
    }
    HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_APP_OWNED);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPCORE, "No Application found.\n");
    return ECB_RESULT(ST_NOT_FOUND);
}

HRESULT32 HRLN_CallApplicationCB(HRLN_CIB_CALLBACK* a_pSlot, ECB* a_pECB, HRESULT32 a_unStatus, uint32_t a_unEvent)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pSlot);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pECB);
    const auto pfnCallback = reinterpret_cast<HRLN_PFN_ECB_CB>(a_pSlot->pfnCallback);
    if (pfnCallback == nullptr) {
        return ECB_RESULT(ST_IGNORED);
    }
    HRLN_CONNID pConnId = a_pECB->ConnId;
    char strTarget[HRLN_ECB_TEXT_BUFFER];
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HTTPCORE,
             "HRLN_CallApplicationCB: Async Callback to %s request: %s from %s, Socket: %p, Event: %zu\n",
             HRLN_HTTP_GetProtocolName(pConnId),
             a_pECB->strQueryString != nullptr ? HRLN_HTTP_LogTarget(a_pECB->strQueryString, strTarget, sizeof(strTarget)) : "",
             a_pECB->strRemoteAddr, pConnId != nullptr ? static_cast<void*>(pConnId->hSocket) : nullptr,
             static_cast<size_t>(a_unEvent));
    HRLN_HTTP_SetFlag(pConnId, HRLN_FLAG_APP_CALL);
    const HRESULT32 result =
        HRLN_HTTP_CallGuarded([&] { return pfnCallback(a_pECB, reinterpret_cast<void*>(a_pSlot->unCookie), a_unStatus); });
    HRLN_HTTP_ClearFlag(pConnId, HRLN_FLAG_APP_CALL);
    const bool bLive = pConnId != nullptr && (pConnId->unSlotFlags & HRLN_CIB_SLOT_IN_USE) != 0 &&
                       !HRLN_HTTP_IsFlagSet(pConnId, HRLN_FLAG_DORMANT) && pConnId->hSocket != nullptr;
    if ((HRLN_HAS_STATUS(result, ST_HANDLED) || HRLN_IS_ERROR(result)) && (bLive || HRLN_IS_ERROR(a_unStatus)) &&
        a_pSlot->pfnCallback == reinterpret_cast<void*>(pfnCallback)) {
        if (a_unEvent != HRLN_SOCK_EVENT_EXCEPT && pConnId != nullptr && pConnId->hSocket != nullptr) {
            HRLN_HTTP_ChangeConnEvents(pConnId, a_unEvent, 0);
        }
        *a_pSlot = HRLN_CIB_CALLBACK{};
    }
    return result;
}

HRESULT32 HRLN_HTTP_GetAppCallEntry(HRLN_CONNID a_pConnId, HRLN_PFN_APP_CALL_ENTRY* a_pfpCallEntry, void** a_ppvCallCookie,
                                    void** a_ppvHandle)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pfpCallEntry);
    *a_pfpCallEntry = nullptr;
    ECB* pECB = a_pConnId->pECB;
    HRLN_GUARD_PTR(MODULE_HTTPCORE, pECB);
    return HRLN_MCB_SelectApplication(pECB->strPath, a_pfpCallEntry, a_ppvCallCookie, a_ppvHandle, &pECB->strPathInfo);
}
