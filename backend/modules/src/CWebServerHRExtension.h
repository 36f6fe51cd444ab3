// The host's callbacks on the library's hooks: unsupported HTTP methods are
// refused before authentication, every dispatched request passes the URL
// route guard, the user database's security events keep the session
// privileges and the connection list, and the form login's answers.
#pragma once

#include <cstdint>

#include "harlune/Core/HarluneCore/HrlnTypes.h"

struct ECB;
struct HRLN_HOOK_CALL_REC;
using HRLN_HOOK_CALL_HANDLE = HRLN_HOOK_CALL_REC*;

class CWebServerHRExtension {
public:
    // Answers 0 to let a request pass, else an HTTP status (403, 404, ...).
    using PFN_ROUTE_GUARD = uint32_t (*)(ECB* a_pECB);
    // The security-event kinds the callbacks act on.
    enum : uint32_t { SEC_SESSION_CLOSED = 1, SEC_LOGIN = 2, SEC_LOGOUT = 5 };

    // Also arms the one restore-point upload of the first remote request.
    CWebServerHRExtension();
    virtual ~CWebServerHRExtension();
    CWebServerHRExtension(const CWebServerHRExtension&) = delete;
    CWebServerHRExtension& operator=(const CWebServerHRExtension&) = delete;

    // Each subscription is tried; answers 0x115, or 0xE6830115 without the Hook service.
    virtual HRESULT32 subscribeToHooks();
    virtual HRESULT32 unSubscribeToHooks();

    // The guard every dispatched request passes (none: every request passes).
    static void setRouteGuard(PFN_ROUTE_GUARD a_pfnGuard);
    // The answer status of a refusing guard result: 0 passes, 403 and 404
    // keep their status, anything else is "not implemented" (501).
    static HRESULT32 routeGuardAnswer(uint32_t a_unGuardResult);

    // Hook callbacks: (subscription, reason, cookie, data).
    static HRESULT32 HeadersSecurityEventCB(HRLN_HOOK_CALL_HANDLE a_pCall, uint32_t a_unReason, void* a_pvCookie,
                                            void* a_pvHookData);
    static HRESULT32 DispatchSecurityEventCB(HRLN_HOOK_CALL_HANDLE a_pCall, uint32_t a_unReason, void* a_pvCookie,
                                             void* a_pvHookData);
    static HRESULT32 authenticationEventCB(HRLN_HOOK_CALL_HANDLE a_pCall, uint32_t a_unReason, void* a_pvCookie,
                                           void* a_pvHookData);
    static HRESULT32 collectConnectionsCB(HRLN_HOOK_CALL_HANDLE a_pCall, uint32_t a_unReason, void* a_pvCookie,
                                          void* a_pvHookData);
    static HRESULT32 setPrivilegesCB(HRLN_HOOK_CALL_HANDLE a_pCall, uint32_t a_unReason, void* a_pvCookie,
                                     void* a_pvHookData);
    // The user database's resolver of what a session may do (its privileges made again).
    static void refreshPrivilegesCB(HRLN_USER_HANDLE a_hUser);
    // The form login's answers: (cookie, address of the request-block
    // pointer, plain Set-Cookie value, secure Set-Cookie value, parameters).
    static HRESULT32 loginCB(void* a_pvCookie, ECB** a_ppECB, const char* a_strPlainCookie,
                             const char* a_strSecureCookie, void* a_pvParams);
    static HRESULT32 logoutCB(void* a_pvCookie, ECB** a_ppECB, const char* a_strPlainCookie,
                              const char* a_strSecureCookie, void* a_pvParams);

private:
    HRLN_HOOK_CALL_HANDLE m_hHeaders = nullptr;
    HRLN_HOOK_CALL_HANDLE m_hDispatch = nullptr;
    HRLN_HOOK_CALL_HANDLE m_hAuthEvents = nullptr;
    HRLN_HOOK_CALL_HANDLE m_hConnEvents = nullptr;
    HRLN_HOOK_CALL_HANDLE m_hPrivilegeEvents = nullptr;
};
