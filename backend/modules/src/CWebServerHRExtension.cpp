/*
 * Connects the web server's hooks and login callbacks to the drive side. subscribeToHooks
 * registers static callbacks: two look at HTTP requests and may refuse them, three follow security
 * events to keep the connection list and the session privileges, and loginCB and logoutCB send the
 * answer of the form login. A request travels as the address of its block pointer, and whoever
 * answers it leaves that pointer null so that later subscribers skip it. The route guard and the
 * first-request flag are module-wide, because the callbacks have no object to work on.
 */
#include "backend/modules/src/CWebServerHRExtension.h"

#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/modules/src/CWebServerHRServices.h"
#include "backend/modules/src/CWebserverPrivilegeHandler.h"
#include "backend/utils/src/contents/ConnectionList.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/Security/FormLogin/FormLogin.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Packages/Hook/Hook.h"

namespace {

constexpr uint16_t MODULE_HOST = CWebServerHRServices::MODULE_HOST;
constexpr uint16_t MODULE_HOST_CB = 0x0050;  // the module id of the security-event and form-login answers
constexpr HRESULT32 HOOK_DONE = HRLN_RESULT(ST_OK, MODULE_HOOK);
constexpr HRESULT32 CB_DONE = HRLN_RESULT(ST_OK, MODULE_HOST_CB);
constexpr HRESULT32 CB_NO_DATA = HRLN_RESULT(ST_NO_MEMORY, MODULE_HOST_CB);
constexpr HRESULT32 CB_NO_SERVICE = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HOST_CB);
constexpr HRESULT32 HOST_DONE = HRLN_RESULT(ST_OK, MODULE_HOST);
constexpr HRESULT32 HOST_NO_HOOK = HRLN_RESULT(ST_NULL_PARAM, MODULE_HOST);
constexpr uint32_t TRACE_LEVEL = 4;

constexpr uint32_t HTTP_HOOK_FACILITY = 1;
constexpr uint32_t HTTP_HOOK_HEADERS_PARSED = 1;
constexpr uint32_t HTTP_HOOK_DISPATCHED_EXTENSIONS = 5;
constexpr uint32_t SEC_EVENT_FACILITY = 0x11E;
constexpr uint32_t SEC_EVENT_HOOK = 1;

// Slots of "UserDataBase" the login answer uses, and that of "FormulaAuthentication"
// that installs it.
constexpr uint32_t UDB_SLOT_SET_USER_ATTRIBUTE = 21;
constexpr uint32_t UDB_SLOT_PASSWORD_EXPIRED = 54;
using PFN_SET_USER_ATTRIBUTE = HRESULT32 (*)(HRLN_USER_HANDLE a_hCaller, HRLN_STRARG a_strUser, HRLN_STRARG a_strAttribute,
                                             HRLN_STRARG a_strValue);
using PFN_PASSWORD_EXPIRED = HRESULT32 (*)(HRLN_USER_HANDLE a_hCaller, HRLN_STRARG a_strUser, uint32_t* a_pbExpired);
using PFN_FORM_ANSWER = decltype(&CWebServerHRExtension::loginCB);
// HRLN_SlotOf is given the slot number and the function type as a pair, so neither this number nor
// PFN_SET_CALLBACKS can change without the other.
constexpr uint32_t FORM_SLOT_SET_CALLBACKS = 10;
using PFN_SET_CALLBACKS = HRESULT32 (*)(void* a_pvLoginCookie, PFN_FORM_ANSWER a_pfnLogin, void* a_pvLogoutCookie,
                                        PFN_FORM_ANSWER a_pfnLogout);

// The head of the user database's security-event record.
struct SECURITY_EVENT {
    // Event data is cast straight to this struct, so the order and types of the fields must stay
    // those of the record the user database raises.
    HRLN_USER_HANDLE hSession;
    // Null for a login that came without a request; the login subscribers have to test it before
    // they use the address or the session.
    ECB* pECB;
    uint32_t unKind;
};

// Module-wide, like the subscriptions they serve.
bool g_bFirstRequest = true;
// While this is null, GuardRule answers 0 and each request passes.
CWebServerHRExtension::PFN_ROUTE_GUARD g_pfnRouteGuard = nullptr;

// The route guard as a rule of the request (0 passes).
HRESULT32 GuardRule(ECB* a_pECB, uintptr_t)
{
    return CWebServerHRExtension::routeGuardAnswer(g_pfnRouteGuard != nullptr ? g_pfnRouteGuard(a_pECB) : 0);
}

// Answers the request of hook data (the address of the request-block
// pointer) and takes it: the pointer is null afterwards.
void Refuse(ECB** a_ppECB, HRESULT32 a_status)
{
    ECB* pECB = *a_ppECB;
    // The block is called through the local copy, because the call also receives the address of
    // the caller's pointer.
    pECB->HTTP_ErrorResponse(a_ppECB, a_status, 0);
    *a_ppECB = nullptr;
}

// The subscribers of the HTTP hooks act on a raise only; its data is the
// address of the request-block pointer, which a subscriber clears when it
// takes the request.
template <class HANDLER>
HRESULT32 OnRaisedRequest(uint32_t a_unReason, void* a_pvHookData, const char* a_strCaller, HANDLER a_handle)
{
    // Tested before the data, so a call for another reason may come with null data and still
    // counts as done.
    if (a_unReason != HRLN_HOOK_REASON_RAISED) {
        return HOOK_DONE;
    }
    if (a_pvHookData == nullptr) {
        const HRESULT32 result = HRLN_RESULT(ST_NULL_PARAM, MODULE_HOOK);
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, result, " Null Parameter: a_pvHookData\n");
        return result;
    }
    auto** ppECB = static_cast<ECB**>(a_pvHookData);
    // A subscriber that ran earlier may have taken the request already; then there is nothing left
    // to handle, and that is no error.
    if (*ppECB != nullptr) {
        a_handle(ppECB);
    }
    return HOOK_DONE;
}

// One row of the subscription table. The pointer to member tells the loop in subscribeToHooks
// which handle of the object to fill, so that unSubscribeToHooks can later end each subscription
// by its own handle.
struct SUBSCRIPTION {
    uint32_t unFacility;
    uint32_t unHook;
    HRLN_PFN_HOOK_CALLBACK pfnCallback;
    HRLN_HOOK_CALL_HANDLE CWebServerHRExtension::*pHandle;
    const char* strFailure;
};

}  // namespace

CWebServerHRExtension::CWebServerHRExtension()
{
    // A new object arms the flag again, so the first client request after it starts the rtp upload
    // once more.
    g_bFirstRequest = true;
}

CWebServerHRExtension::~CWebServerHRExtension() = default;

// Registers the hook callbacks, the rights resolver and the login answers. Only a missing hook
// service makes it fail, and then nothing is registered. Any later failure is traced and the rest
// is still set up, so HOST_DONE does not prove that each subscription succeeded.
HRESULT32 CWebServerHRExtension::subscribeToHooks()
{
    const HRLN_HOOK_IF* pHook = CWebServerHRServices::getHookService();
    if (pHook == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, HOST_NO_HOOK, " Null Parameter: CWebServerHRServices::getHookService()\n");
        return HOST_NO_HOOK;
    }
    // Three rows share the same facility and hook: each security event is offered to separate
    // callbacks for authentication, connections and privileges, and each has its own handle.
    const SUBSCRIPTION subscriptions[] = {
        {HTTP_HOOK_FACILITY, HTTP_HOOK_HEADERS_PARSED, HeadersSecurityEventCB, &CWebServerHRExtension::m_hHeaders,
         "subscribeToHooks() - headers security event FAILED!"},
        {HTTP_HOOK_FACILITY, HTTP_HOOK_DISPATCHED_EXTENSIONS, DispatchSecurityEventCB, &CWebServerHRExtension::m_hDispatch,
         "subscribeToHooks() - dispatch security event FAILED!"},
        {SEC_EVENT_FACILITY, SEC_EVENT_HOOK, authenticationEventCB, &CWebServerHRExtension::m_hAuthEvents,
         "subscribeToHooks() - auth sec event FAILED!"},
        {SEC_EVENT_FACILITY, SEC_EVENT_HOOK, collectConnectionsCB, &CWebServerHRExtension::m_hConnEvents,
         "subscribeToHooks() - collectConnectionsCB event FAILED!"},
        {SEC_EVENT_FACILITY, SEC_EVENT_HOOK, setPrivilegesCB, &CWebServerHRExtension::m_hPrivilegeEvents,
         "subscribeToHooks() - setPrivilegesCB event FAILED!"},
    };
    for (const SUBSCRIPTION& s : subscriptions) {
        if (HRLN_IS_ERROR(pHook->Subscribe(s.unFacility, s.unHook, s.pfnCallback, nullptr, &(this->*s.pHandle)))) {
            hostTrace(TRACE_MASK_SERVICES, TRACE_LEVEL, "%s", s.strFailure);
        }
    }
    HRLN_XUDB_SetRightsResolver(refreshPrivilegesCB);
    const void* pForm = CWebServerHRServices::getAuthFormService();
    // The null test must come first, since the slot is looked up in the service itself. The two
    // null cookies are the first argument of loginCB and logoutCB, which ignore it.
    if (pForm == nullptr ||
        HRLN_IS_ERROR(HRLN_SlotOf<PFN_SET_CALLBACKS>(pForm, FORM_SLOT_SET_CALLBACKS)(nullptr, loginCB, nullptr, logoutCB))) {
        hostTrace(TRACE_MASK_SERVICES, TRACE_LEVEL, "Setting login/logout callback failed");
    }
    return HOST_DONE;
}

HRESULT32 CWebServerHRExtension::unSubscribeToHooks()
{
    const HRLN_HOOK_IF* pHook = CWebServerHRServices::getHookService();
    if (pHook == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "unSubscribeToHooks", HOST_NO_HOOK,
                        " Null Parameter: CWebServerHRServices::getHookService()\n");
        return HOST_NO_HOOK;
    }
    // Takes back the resolver that subscribeToHooks installed, so refreshPrivilegesCB is no longer
    // registered there.
    HRLN_XUDB_SetRightsResolver(nullptr);
    for (HRLN_HOOK_CALL_HANDLE* ph : {&m_hHeaders, &m_hDispatch, &m_hAuthEvents, &m_hConnEvents, &m_hPrivilegeEvents}) {
        // Null marks a subscription that does not exist. Each handle is set to null after its
        // turn, so a second call finds nothing to end.
        if (*ph != nullptr) {
            pHook->Unsubscribe(ph);
        }
        *ph = nullptr;
    }
    return HOST_DONE;
}

void CWebServerHRExtension::setRouteGuard(PFN_ROUTE_GUARD a_pfnGuard)
{
    // Takes effect with the next request that asks the guard; null switches the guard off.
    g_pfnRouteGuard = a_pfnGuard;
}

// Turns the guard's number into a result the server can send. 0 lets the request pass, 403 and 404
// keep their meaning, and any other number refuses: a guard that returns 500 leads to the 501
// status, so an unexpected value never lets a request through.
HRESULT32 CWebServerHRExtension::routeGuardAnswer(uint32_t a_unGuardResult)
{
    switch (a_unGuardResult) {
    case 0:
        return 0;
    case 403:
        return HRLN_RESULT(ST_FORBIDDEN, MODULE_NONE);
    case 404:
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_NONE);
    default:
        return HRLN_RESULT(ST_NOT_IMPLEMENTED_501, MODULE_NONE);
    }
}

HRESULT32 CWebServerHRExtension::HeadersSecurityEventCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvHookData)
{
    // Runs as soon as the headers are parsed. HEAD or OPTIONS, for example, falls to the default
    // case and is answered with "method not allowed"; Refuse then clears the pointer.
    return OnRaisedRequest(a_unReason, a_pvHookData, __func__, [](ECB** a_ppECB) {
        // Only these methods reach authentication and the applications.
        switch (HRLN_ECB_Method(*a_ppECB)) {
        case HRLN_HTTP_METHOD_GET:
        case HRLN_HTTP_METHOD_PUT:
        case HRLN_HTTP_METHOD_POST:
        case HRLN_HTTP_METHOD_DELETE:
            break;
        default:
            Refuse(a_ppECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_NONE));
            break;
        }
    });
}

HRESULT32 CWebServerHRExtension::DispatchSecurityEventCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvHookData)
{
    return OnRaisedRequest(a_unReason, a_pvHookData, __func__, [](ECB** a_ppECB) {
        ECB* pECB = *a_ppECB;
        // Requests from the device itself leave the flag set, so the upload waits for the first
        // one from another address.
        if (g_bFirstRequest && std::strcmp(pECB->strRemoteAddr, "127.0.0.1") != 0) {
            hostTrace(TRACE_MASK_SERVICES, 3, "Initializing rtp, triggered by first request from client");
            // The flag is cleared below whether or not an interpreter exists, so the start is
            // tried once and not repeated with later requests.
            if (CciInterpreter* pDoInstance = driveSide()->getDoInstance()) {
                pDoInstance->startRtpUpload();
            }
            g_bFirstRequest = false;
        }
        // Kept with the request: the guard is asked again when it acts.
        const HRESULT32 answer = HRLN_ECB_Admit(pECB, GuardRule, 0);
        // A guard result of 403 arrives here as the forbidden error and is sent as the answer; 0
        // is no error, and the request goes on.
        if (HRLN_IS_ERROR(answer)) {
            Refuse(a_ppECB, answer);
        }
    });
}

HRESULT32 CWebServerHRExtension::authenticationEventCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvHookData)
{
    const auto* pEvent = static_cast<const SECURITY_EVENT*>(a_pvHookData);
    if (a_unReason != HRLN_HOOK_REASON_RAISED || pEvent == nullptr) {
        return CB_DONE;
    }
    if (pEvent->unKind == SEC_LOGIN || pEvent->unKind == SEC_LOGOUT) {
        const HRLN_AUTHENTICATION_IF* pAuth = CWebServerHRServices::getAuthService();
        if (pAuth == nullptr) {
            return CB_NO_SERVICE;
        }
        MSTR mstrName = MSTR_EMPTY_VIEW();
        pAuth->GetUserName(pEvent->hSession, &mstrName, 0);
    }
    return CB_DONE;
}

HRESULT32 CWebServerHRExtension::collectConnectionsCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvHookData)
{
    hostTrace(TRACE_MASK_SERVICES, 3, "collectConnectionsCB");
    const auto* pEvent = static_cast<const SECURITY_EVENT*>(a_pvHookData);
    // Tested before the reason, so null data is an error for each kind of call, unlike in
    // OnRaisedRequest.
    if (pEvent == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "collectConnectionsCb", CB_NO_DATA, " Memory Error:pData\n");
        return CB_NO_DATA;
    }
    if (a_unReason != HRLN_HOOK_REASON_RAISED) {
        return CB_DONE;
    }
    DriveSideIf* pSide = driveSide();
    ConnectionList* pList = pSide->getConnectionList();
    // Adding, removing and the interpreter's notice all have to use this same 32-bit form of the
    // session handle, or an entry would not be found again.
    const auto unKey = static_cast<uint32_t>(pEvent->hSession);
    switch (pEvent->unKind) {
    case SEC_LOGIN:
        // A login of the runtime's own (its user table) comes without a request: no client address to keep.
        if (pEvent->pECB == nullptr) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HOST_CB, "collectConnectionsCb: login without a request, no connection to record\n");
            return CB_DONE;
        }
        if (pList != nullptr) {
            pList->add(pEvent->pECB->strRemoteAddr, unKey);
        }
        break;
    // A logout only drops the list entry; the interpreter hears of the client when its session
    // closes.
    case SEC_LOGOUT:
        if (pList != nullptr) {
            pList->remove(unKey);
        }
        break;
    // A session can also end without a logout, so its entry is removed here too, and the
    // interpreter is told so that it can deal with what belongs to this key.
    case SEC_SESSION_CLOSED:
        if (pList != nullptr) {
            pList->remove(unKey);
        }
        if (CciInterpreter* pDoInstance = pSide->getDoInstance()) {
            pDoInstance->onConnectionClosed(unKey);
        }
        break;
    default:
        break;
    }
    return CB_DONE;
}

HRESULT32 CWebServerHRExtension::setPrivilegesCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvHookData)
{
    const auto* pEvent = static_cast<const SECURITY_EVENT*>(a_pvHookData);
    if (pEvent == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, CB_NO_DATA, " Memory Error:pData\n");
        return CB_NO_DATA;
    }
    // Privileges are set once, at login. Later changes come through refreshPrivilegesCB, which the
    // user database calls as its rights resolver.
    if (a_unReason != HRLN_HOOK_REASON_RAISED || pEvent->unKind != SEC_LOGIN) {
        return CB_DONE;
    }
    if (pEvent->pECB == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HOST_CB, "%s: login without a request, no web session to set up\n", __func__);
        return CB_DONE;
    }
    DriveFacadeIf* pFacade = driveSide()->facade();
    // A missing facade and a missing privilege handler end the same way: the login still counts as
    // done, but no privileges are set.
    if (CWebserverPrivilegeHandler* pPrivileges = pFacade != nullptr ? pFacade->getPrivilegeHandler() : nullptr) {
        pPrivileges->setSessionPrivileges(pEvent->hSession);
    }
    return CB_DONE;
}

namespace {

// A header's value as a view (empty when the request has none).
std::string_view HeaderOf(ECB* a_pECB, const char* a_strName)
{
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    // A failed lookup and a value without content both become an empty view, so callers need just
    // one test.
    if (HRLN_IS_ERROR(a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, a_strName, &mstrValue)) || mstrValue.strContent == nullptr) {
        return {};
    }
    // The view does not own its text, so it must be used while the request is still there, before
    // an answer is sent.
    return {mstrValue.strContent, mstrValue.unLength};
}

// A browser's own form (not a front end's JSON or script): the browser shows
// the answer as a page, so "{}" would be all its user sees. Browsers mark the
// navigation; an older one at least asks for a page.
bool FromBrowserForm(ECB* a_pECB)
{
    const std::string_view type = HeaderOf(a_pECB, "content-type");
    constexpr std::string_view kForm = "application/x-www-form-urlencoded";
    // Compares only the first 33 characters and ignores case, because parameters may follow:
    // "application/x-www-form-urlencoded; charset=UTF-8" is a form too.
    if (type.size() < kForm.size() || !HRLN_AsciiEqualNoCase(type.substr(0, kForm.size()), kForm)) {
        return false;
    }
    const std::string_view mode = HeaderOf(a_pECB, "sec-fetch-mode");
    // When the header is present it decides alone. A script's request with mode "cors" is no
    // browser form, even if it accepts "text/html"; the accept header counts only when the mode is
    // missing.
    if (!mode.empty()) {
        return HRLN_AsciiEqualNoCase(mode, "navigate");
    }
    return HeaderOf(a_pECB, "accept").find("text/html") != std::string_view::npos;
}

// The answer of a login or logout: a form goes on to the page it names (the
// form login checked it against the redirect whitelist, "/" without one), a
// front end gets "{}".
void AnswerFormRequest(ECB** a_ppECB, void* a_pvParams)
{
    const auto* aParams = static_cast<const HRLN_AUTH_FORM_PARAMS*>(a_pvParams);
    // Both conditions are needed for a redirect: without parameters there is no target to read, so
    // even a browser form then gets "{}".
    if (aParams != nullptr && FromBrowserForm(*a_ppECB)) {
        // The first character is read to tell a set target from an empty one, so the entry must
        // point to a string, an empty one when no page is named.
        const char* strTarget = aParams[HRLN_AUTH_FORM_REDIRECTION].strValue;
        (*a_ppECB)->HTTP_SendResponse(a_ppECB, "", "302 Found", "text/plain", "location", *strTarget != '\0' ? strTarget : "/");
        // The request is answered at this point; going on would send a second response through the
        // same pointer.
        return;
    }
    (*a_ppECB)->HTTP_SendResponse(a_ppECB, "{}", "200 OK", "application/json", nullptr, nullptr);
}

}  // namespace

// Called with the handle of a user whose rights are to be worked out again; passes it to the
// privilege handler and does nothing when the facade or the handler is missing.
void CWebServerHRExtension::refreshPrivilegesCB(HRLN_USER_HANDLE a_hUser)
{
    DriveFacadeIf* pFacade = driveSide()->facade();
    if (CWebserverPrivilegeHandler* pPrivileges = pFacade != nullptr ? pFacade->getPrivilegeHandler() : nullptr) {
        pPrivileges->refreshSessionPrivileges(a_hUser);
    }
}

// Completes a form login: it asks the user database whether the password has expired, records that
// as the user attribute "PW_EXPIRED", attaches the session cookies and sends the answer. Each path
// past the null check answers the request, also the one where a service is missing.
HRESULT32 CWebServerHRExtension::loginCB(void*, ECB** a_ppECB, const char* a_strPlainCookie, const char* a_strSecureCookie,
                                         void* a_pvParams)
{
    if (a_ppECB == nullptr || *a_ppECB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_HOST_CB);
    }
    ECB* pECB = *a_ppECB;
    const HRLN_AUTHENTICATION_IF* pAuth = CWebServerHRServices::getAuthService();
    const void* pUserDB = CWebServerHRServices::getUserDBService();
    if (pAuth == nullptr || pUserDB == nullptr) {
        // The browser still gets an answer.
        Refuse(a_ppECB, HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE));
        // The browser has been answered by now; this result tells the caller that the login answer
        // could not be prepared.
        return CB_NO_SERVICE;
    }
    // The user database calls below are made in the name of the system user, with the user who
    // logged in named only as their subject.
    HRLN_USER_HANDLE hSystem = 0;
    pAuth->GetSystemUserHandle(&hSystem);
    MSTR mstrUser = MSTR_EMPTY_VIEW();
    pAuth->GetUserName(pECB->hUser, &mstrUser, 0);
    uint32_t bExpired = 0;
    HRLN_SlotOf<PFN_PASSWORD_EXPIRED>(pUserDB, UDB_SLOT_PASSWORD_EXPIRED)(hSystem, &mstrUser, &bExpired);
    // Written at each login in either case, so a "true" from an earlier login is replaced by
    // "false" once the password is no longer expired.
    HRLN_SlotOf<PFN_SET_USER_ATTRIBUTE>(pUserDB, UDB_SLOT_SET_USER_ATTRIBUTE)(hSystem, &mstrUser, "PW_EXPIRED",
                                                                             bExpired != 0 ? "true" : "false");
    // The headers have to be added before AnswerFormRequest sends the response. Either cookie may
    // be null and is then left out; when both are given, both are added.
    for (const char* strCookie : {a_strPlainCookie, a_strSecureCookie}) {
        if (strCookie != nullptr) {
            pECB->AddHeader(pECB->ConnId, HRLN_HTTP_E_AddHeader_AddNew, "set-cookie", strCookie);
        }
    }
    AnswerFormRequest(a_ppECB, a_pvParams);
    return CB_DONE;
}

HRESULT32 CWebServerHRExtension::logoutCB(void*, ECB** a_ppECB, const char*, const char*, void* a_pvParams)
{
    // Needs neither the authentication service nor the user database, so a logout is answered even
    // in a state where loginCB would refuse.
    if (a_ppECB == nullptr || *a_ppECB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_HOST_CB);
    }
    AnswerFormRequest(a_ppECB, a_pvParams);
    return CB_DONE;
}
