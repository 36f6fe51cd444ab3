// The authentication service: its table (the user database's operations
// copied in at start), start-up and clean-up, and the hook it raises.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/Security/Authentication/AuthenticationInternal.h"

// The start looks up the services this one depends on, fills the table from the user database and
// publishes it; clean-up undoes this in reverse, giving the registered methods back before the
// services. The variables here are the state that the service's other sources share. They are
// static and keep their values when the service stops, so each start resets the flags, the hook
// handle and both registries before it looks anything up.
HRLN_HTTPSEC_METHOD HRLN_HTTPSEC_g_aMethods[HRLN_AUTH_MAX_AUTH_METHODS] = {};
HRLN_HTTPSEC_METHOD HRLN_HTTPSEC_g_aClientMethods[HRLN_AUTH_MAX_CLIENT_AUTH_METHODS] = {};
// Set as soon as clean-up is called, even when nothing is released yet. The cookie functions then
// refuse to run, and a template language that registers late is no longer bound.
bool HRLN_HTTPSEC_g_bShuttingDown = false;
// HRLN_HTTPSEC_Udb dereferences this without a check, so it may be used only after the lookup at
// start has succeeded.
const HRLN_USERDATABASE_IF* HRLN_HTTPSEC_g_pUserDataBase = nullptr;
const HRLN_OMUTILS_IF* HRLN_HTTPSEC_g_pOMUtils = nullptr;
const HRLN_HOOK_IF* HRLN_HTTPSEC_g_pHook = nullptr;
HRLN_HOOK_HANDLE HRLN_HTTPSEC_g_hMustChangePassword = nullptr;
const HRLN_HRSL2_IF* HRLN_HTTPSEC_g_pHRSL2 = nullptr;
const HRLN_CRYPTSERVICE_IF* HRLN_HTTPSEC_g_pCrypt = nullptr;
// Writable: the user database's slots are copied in when the service starts.
HRLN_AUTHENTICATION_IF HRLN_HTTPSEC_g_Interface = {};

namespace {

// Facility and number are passed together to the Hook service when MustChangePasswordEvent is
// registered.
constexpr uint32_t HTTPSEC_HOOK_FACILITY = 5;
constexpr uint32_t HTTPSEC_HOOK_MUST_CHANGE_PASSWORD = 10;

// Progress of the stop, kept between calls of the clean-up by HRLN_CleanupStep; a new start sets
// it back.
bool HRLN_HTTPSEC_g_bStopped = false;

// The template language registers after this service: its function is added
// when it does.
const HRLN_SERVICE_DEP HRLN_HTTPSEC_g_aServices[] = {
    HRLN_Dep("UserDataBase", &HRLN_HTTPSEC_g_pUserDataBase),
    HRLN_Dep("HRSL2", &HRLN_HTTPSEC_g_pHRSL2, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("OMUtils", &HRLN_HTTPSEC_g_pOMUtils),
    HRLN_Dep("Hook", &HRLN_HTTPSEC_g_pHook, HRLN_DEP_OPTIONAL),
    // Without it no session cookie is made or accepted.
    HRLN_Dep("CryptService", &HRLN_HTTPSEC_g_pCrypt, HRLN_DEP_OPTIONAL),
};

// May be called more than once for one stop: the step decides from the load count and the force
// flag whether this call releases anything, and its answer goes back to the caller either way.
HRESULT32 HRLN_HTTPSEC_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_HTTPSEC_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_HTTPSEC_g_bStopped, a_unLoadCount, a_unForce, MODULE_SECURITY);
    if (step.bReleaseNow) {
        // Methods and hook go first, because unregistering the hook still needs the Hook table
        // that HRLN_SVC_FreeAll gives back below.
        HRLN_HTTPSEC_FreeMethods();
        if (HRLN_HTTPSEC_g_hMustChangePassword != nullptr && HRLN_HTTPSEC_g_pHook != nullptr) {
            HRLN_HTTPSEC_g_pHook->Unregister(&HRLN_HTTPSEC_g_hMustChangePassword);
        }
        HRLN_HTTPSEC_g_hMustChangePassword = nullptr;
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_HTTPSEC_g_aServices);
    }
    return step.hrAnswer;
}

// The table: the twenty operations of the user database it offers as they
// are, the service's own, the credential handler of outgoing requests and
// the session cookie.
void HRLN_HTTPSEC_FillTable()
{
    // Written through a reference to the global, so the address that is published stays the same
    // from start to start while its content is renewed.
    HRLN_AUTHENTICATION_IF& t = HRLN_HTTPSEC_g_Interface;
    const HRLN_USERDATABASE_IF& udb = HRLN_HTTPSEC_Udb();
    // Clears what an earlier start left; a slot that is not assigned below stays null.
    t = HRLN_AUTHENTICATION_IF{};
    t.unSize = sizeof(HRLN_AUTHENTICATION_IF);
    // Function pointers are copied, not wrapped: a call through these slots goes straight to the
    // user database and does not pass this service's shutting-down check.
    t.HookSecurityEvent = udb.HookSecurityEvent;
    t.GetRealms = udb.GetRealms;
    t.GetUserName = udb.GetUserName;
    t.GetSystemUserHandle = udb.GetSystemUserHandle;
    t.TriggerUserHandle = udb.TriggerUserHandle;
    t.CheckUser = udb.CheckUser;
    t.IsAdministrator = udb.IsAdministrator;
    t.IsSystemUser = udb.IsSystemUser;
    t.HasUserAdminRights = udb.HasUserAdminRights;
    t.IsValidUserHandle = udb.IsValidUserHandle;
    t.GetAuthInfo = udb.GetAuthInfo;
    t.Login = udb.Login;
    t.LoginEx = udb.LoginEx;
    t.Logout = udb.Logout;
    t.LogoutEx = udb.LogoutEx;
    t.GetSecToken = udb.GetSecToken;
    t.CheckSecToken = udb.CheckSecToken;
    // The one copied slot whose name differs between the two tables.
    t.SecTokensDisabled = udb.SecTokensOff;
    t.TerminateSession = udb.TerminateSession;
    t.IsValidUserHandle2 = udb.IsValidUserHandle2;
    t.AddAuthenticationMethod = HRLN_HTTPSEC_AddAuthenticationMethod;
    t.SendNeedsAuth_Response = HRLN_HTTPSEC_SendNeedsAuth_Response;
    t.SearchAuthentication = HRLN_HTTPSEC_SearchAuthentication;
    t.AddAuthRequestHeader = HRLN_HTTPSEC_AddAuthRequestHeader;
    t.AddClientAuthenticationMethod = HRLN_HTTPSEC_AddClientAuthenticationMethod;
    t.GetAuthMethod = HRLN_HTTPSEC_GetAuthMethod;
    t.CreateClientCredentialHandler = HRLN_HTTPSEC_CreateClientCredentialHandler;
    t.GetAuthenticateCallback = HRLN_HTTPSEC_GetAuthenticateCallback;
    t.SetClientUsername = HRLN_HTTPSEC_SetClientUsername;
    t.GetClientUsername = HRLN_HTTPSEC_GetClientUsername;
    t.SetClientPassword = HRLN_HTTPSEC_SetClientPassword;
    t.GetClientPassword = HRLN_HTTPSEC_GetClientPassword;
    t.SetHost = HRLN_HTTPSEC_SetHost;
    t.GetHost = HRLN_HTTPSEC_GetHost;
    t.SetInternalAuthValues = HRLN_HTTPSEC_SetInternalAuthValues;
    t.GetInternalAuthValues = HRLN_HTTPSEC_GetInternalAuthValues;
    t.SetClientAuthMethod = HRLN_HTTPSEC_SetClientAuthMethod;
    t.GetClientAuthMethod = HRLN_HTTPSEC_GetClientAuthMethod;
    t.SetResponseHeader = HRLN_HTTPSEC_SetResponseHeader;
    t.GetResponseHeader = HRLN_HTTPSEC_GetResponseHeader;
    t.ResetCredentialHandlerForReuse = HRLN_HTTPSEC_ResetCredentialHandlerForReuse;
    t.FreeClientCredentialHandler = HRLN_HTTPSEC_FreeClientCredentialHandler;
    t.BuildCookie = HRLN_HTTPSEC_BuildCookie;
    t.CheckCookie = HRLN_HTTPSEC_CheckCookie;
}

}  // namespace

HRESULT32 HRLN_HTTPSEC_InitializeService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_HTTPSEC_g_bShuttingDown = false;
    HRLN_HTTPSEC_g_bStopped = false;
    HRLN_HTTPSEC_g_hMustChangePassword = nullptr;
    // Empties both registries, so that a method from an earlier run is neither found nor counted
    // against the limits of 10 and 4.
    HRLN_HTTPSEC_FreeMethods();
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_HTTPSEC_g_aServices, HRLN_HTTPSEC_HRSL2Registered);
    // Filling the table reads the user database's slots, so it needs a successful lookup, and it
    // must come before the table is published by the next call.
    if (!HRLN_IS_ERROR(result)) {
        HRLN_HTTPSEC_FillTable();
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_HTTPSEC_g_Interface, HRLN_HTTPSEC_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Register Service Failed.\n");
    // Hook is optional: without it the service starts all the same and the event's handle stays
    // null.
    if (!HRLN_IS_ERROR(result) && HRLN_HTTPSEC_g_pHook != nullptr) {
        result = HRLN_HTTPSEC_g_pHook->Register(HTTPSEC_HOOK_FACILITY, HTTPSEC_HOOK_MUST_CHANGE_PASSWORD, "MustChangePasswordEvent",
                                                "Indicate the user has to change password", &HRLN_HTTPSEC_g_hMustChangePassword);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Registering hook MustChangePasswordEvent failed.\n");
            // The service is already registered at this point, so a failed hook registration is
            // undone by a forced clean-up with load count 0.
            HRLN_HTTPSEC_Cleanup(0, 1);
        }
    }
    return HRLN_RETAG(result, MODULE_SECURITY);
}

// Called with the template language's table once that service registers, or with null when it is
// not available. The missing service is only logged and answered with success, since logins work
// without the template function.
HRESULT32 HRLN_HTTPSEC_HRSL2Registered(HRLN_STRARG a_strServiceName, const void* a_pTable, void* /*a_pvCookie*/, uintptr_t /*a_unFourth*/)
{
    if (a_pTable == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_SECURITY, "HTTPSEC: Service HRSL2 not available\n");
        return HTTPSEC_OK;
    }
    // The flag is tested first, so during a stop the table is not bound at all and no reference is
    // kept that clean-up would have to give back.
    if (HRLN_HTTPSEC_g_bShuttingDown || HRLN_SVC_Bind(HRLN_HTTPSEC_g_aServices, a_strServiceName, a_pTable) == nullptr) {
        // Not held: give the reference the registry took for this answer back.
        HRLN_g_pMCB->FreeService(a_strServiceName, &a_pTable);
        return HTTPSEC_OK;
    }
    // Uses the global that the bind above has just set, not the parameter.
    return HRLN_RETAG(HRLN_HTTPSEC_g_pHRSL2->AddFunction(nullptr, "PathToLogoffPage", HRLN_HTTPSEC_FNC_PathToLogoffPage, 0),
                      MODULE_SECURITY);
}
