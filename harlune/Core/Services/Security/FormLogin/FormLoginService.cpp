// The form login's state, its AuthForm settings, start and clean-up.
#include <strings.h>

#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/Security/FormLogin/FormLoginInternal.h"

// Holds the form login's shared state and takes it through start and clean-up. Start resets the
// global, looks up the services, creates two URL coders, reads the settings, registers the
// "/FormLogin" application, then registers the service and adds it as an authentication method. An
// early failure skips the steps up to HRLN_FINISH_START, which is handed the result so far.
// Clean-up raises the shutdown flag and, once the step decision allows it, gives back settings,
// coders and services in that order.
HRLN_AUTH_FORM_STATE HRLN_AUTH_FORM_g = {};

namespace {

bool HRLN_AUTH_FORM_g_bStopped = false;

// Start fills the pointers in the global through these addresses, and clean-up gives the services
// back through the same array.
const HRLN_SERVICE_DEP HRLN_AUTH_FORM_g_aServices[] = {
    HRLN_Dep("Authentication", &HRLN_AUTH_FORM_g.pAuth),
    HRLN_Dep("UserDataBase", &HRLN_AUTH_FORM_g.pUserDataBase),
    HRLN_Dep("HTTPService", &HRLN_AUTH_FORM_g.pHTTPService),
    HRLN_Dep("Escaper", &HRLN_AUTH_FORM_g.pEscaper),
    HRLN_Dep("HRLN_JSON", &HRLN_AUTH_FORM_g.pJSON),
};

struct FORM_SETTING {
    const char* strPath;
    const char* strDefault;
    MSTR* HRLN_AUTH_FORM_CONFIG::*pValue;
};
// The reading and the freeing loop both run over this table, so a new text setting needs one row
// here and its field in the config. The SameSite default is a cookie attribute with its leading
// separator, not a path.
constexpr FORM_SETTING FORM_SETTINGS[] = {
    {"/SERVERPAGES/CONFIGURATION_DATA/AuthForm/LoginPage/@Path", "/FormLogin.hrsl", &HRLN_AUTH_FORM_CONFIG::pmstrLoginPage},
    {"/SERVERPAGES/CONFIGURATION_DATA/AuthForm/ResponsePage/@Path", "/Harlune/FormAuthResponse.hrsl",
     &HRLN_AUTH_FORM_CONFIG::pmstrResponsePage},
    {"/SERVERPAGES/CONFIGURATION_DATA/AuthForm/LogoffPage/@Path", "/Portal/FormLogout.hrsl", &HRLN_AUTH_FORM_CONFIG::pmstrLogoffPage},
    {"/SERVERPAGES/CONFIGURATION_DATA/AuthForm/LogoutResponsePage/@Path", "", &HRLN_AUTH_FORM_CONFIG::pmstrLogoutResponsePage},
    {"/SERVERPAGES/CONFIGURATION_DATA/AuthForm/SameSite/@Path", "; SameSite=lax", &HRLN_AUTH_FORM_CONFIG::pmstrSameSite},
};

void FORM_ReadSettings(MCB* a_pMCB)
{
    for (const FORM_SETTING& setting : FORM_SETTINGS) {
        a_pMCB->GetSetting(setting.strPath, setting.strDefault, &(HRLN_AUTH_FORM_g.config.*setting.pValue));
    }
    MSTR* pmstrUncertain = nullptr;
    a_pMCB->GetSetting("/SERVERPAGES/CONFIGURATION_DATA/AuthForm/AcceptUncertainLogin/@Value", "false", &pmstrUncertain);
    // The length test makes the match exact: "TRUE" sets the flag, while "trueish" agrees in the
    // four characters strncasecmp looks at but fails with its length of 7.
    HRLN_AUTH_FORM_g.config.bAcceptUncertainLogin =
        FORM_Len(pmstrUncertain) == 4 && strncasecmp(FORM_Text(pmstrUncertain), "true", 4) == 0;
    FORM_Str().Free(&pmstrUncertain);
}

HRESULT32 HRLN_AUTH_FORM_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Raised before the release decision, so it is set even when nothing is released yet.
    HRLN_AUTH_FORM_g.bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_AUTH_FORM_g_bStopped, a_unLoadCount, a_unForce, MODULE_SECURITY);
    if (step.bReleaseNow) {
        if (HRLN_g_pMCB != nullptr) {
            for (const FORM_SETTING& setting : FORM_SETTINGS) {
                FORM_Str().Free(&(HRLN_AUTH_FORM_g.config.*setting.pValue));
            }
        }
        // The coders came from the escaper, so they go back before the service itself is given up
        // below.
        if (HRLN_AUTH_FORM_g.pEscaper != nullptr) {
            HRLN_AUTH_FORM_g.pEscaper->FreeBuffer(&HRLN_AUTH_FORM_g.pDecoder);
            HRLN_AUTH_FORM_g.pEscaper->FreeBuffer(&HRLN_AUTH_FORM_g.pEncoder);
        }
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_AUTH_FORM_g_aServices);
    }
    return step.hrAnswer;
}

HRESULT32 FORM_NewCoders()
{
    HRESULT32 result = HRLN_AUTH_FORM_g.pEscaper->NewInstance("WWW-URLENCODED", nullptr, &HRLN_AUTH_FORM_g.pDecoder);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_AUTH_FORM_Initialize", result, " Failed: Creating URL Decoder failed\n");
    }
    result = HRLN_AUTH_FORM_g.pEscaper->NewInstance("WWW-URLENCODED_WITHOUT_PLUS", nullptr, &HRLN_AUTH_FORM_g.pEncoder);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_AUTH_FORM_Initialize", result, " Failed: Creating URL Encoder failed\n");
    }
    return result;
}

}  // namespace

HRESULT32 HRLN_AUTH_FORM_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    if (a_pMCB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    }
    // Overwrites old pointers without freeing them, so an earlier run must have been cleaned up
    // before.
    HRLN_AUTH_FORM_g = HRLN_AUTH_FORM_STATE{};
    HRLN_AUTH_FORM_g_bStopped = false;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_AUTH_FORM_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        result = FORM_NewCoders();
    }
    if (!HRLN_IS_ERROR(result)) {
        // The settings are in place before the application is registered, since requests may reach
        // the handler from then on.
        FORM_ReadSettings(a_pMCB);
        result = a_pMCB->RegisterApplication("/FormLogin", HRLN_AUTH_FORM_OnNewRequest, nullptr, 0);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Register application failed.");
        }
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_AUTH_FORM_g_Interface, HRLN_AUTH_FORM_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Register Service failed.");
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_AUTH_FORM_g.pAuth->AddAuthenticationMethod(MSTR_Raw(a_strServiceName));
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Cannot register at Authentication service.\n");
            // The service is already registered at this point, so the failure path asks for a
            // forced clean-up with a load count of 0.
            HRLN_AUTH_FORM_Cleanup(0, 1);
        }
    }
    return HRLN_RETAG(result, MODULE_SECURITY);
}
