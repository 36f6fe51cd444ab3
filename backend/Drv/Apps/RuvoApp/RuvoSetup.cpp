// "/ruvo" first setup: the first-setup flag, anonymous access and the
// security wizard, which hands the protocol switches to the drive and undoes
// its user-database changes when the drive does not take them.
#include <cstdio>
#include <cstring>

#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "backend/Drv/Apps/RuvoApp/RuvoInternal.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/cci/src/CciPartialDownload.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

constexpr const char* kFieldbusRole = "Drive Ext. Role Fieldbus";
constexpr const char* kKpvRole = "Drive Ext. Role KPV Standard/Adv";

// The security wizard: one at a time, from its acceptance to the drive's result.
struct SecWizState {
    // Non-null means a wizard is running: RUVOAPP_Endpoint_SecWizSetup refuses a second request
    // because of it, and FinishWizard sends the late answer through it. Whoever ends the wizard
    // has to set it back to null, or no further wizard is accepted.
    ECB* pStoredECB = nullptr;
    // Owned by this state from the start of the download on. FinishWizard or Ruvo_StopWizard
    // deletes it; before that point the endpoint's BodyOwner does.
    HRLN_JSON_PARAM* pStoredBody = nullptr;
    uint8_t byBicoMask = 0;
    // Taken before the wizard sets the attribute itself. True therefore means that the attribute
    // and both extended roles belong to this run and have to be taken back on a revert.
    bool bFirstSetupOpen = false;
    bool bAnonEnabled = false;
    // Set only when the guest role was really taken away, so a revert does not hand Anonymous a
    // role it lacked before the wizard.
    bool bAnonDisabled = false;
    bool bAdminCreated = false;
    RuvoText adminUser;
};
// Shared by the endpoint, the download callback and the connection's exception function. The
// endpoint fills it and starts the download, RuvoApp_SecWizResultCB reads the mask and the undo
// flags from it, and FinishWizard empties the two pointers. The flags stay as they are until the
// next accepted wizard resets the whole state.
SecWizState s_wiz;

HRESULT32 AddRealm(const char* a_strUser, const char* a_strGroup)
{
    // Runs with the Ruvo_System() handle, so the database call does not learn which user sent the
    // request.
    return RuvoUdb().AddRealm(Ruvo_System(), a_strUser, a_strGroup, nullptr, 8);
}

// Removing a role the user no longer holds is no failure: it is undone already.
HRESULT32 RemoveRealm(const char* a_strUser, const char* a_strGroup)
{
    const HRESULT32 result = RuvoUdb().DeleteRealm(Ruvo_System(), a_strUser, a_strGroup);
    return HRLN_HAS_STATUS(result, ST_NOT_FOUND) ? RUVO_OK : result;
}

// The extended roles of the drive kind for "Anonymous".
HRESULT32 AddExtendedRoles()
{
    HostDeviceIdentityIf identity;
    // An identity that is not available leaves both flags false: no role is added and the function
    // still succeeds. A V515_3 gets the Fieldbus role alone, a W333 gets Fieldbus and KPV.
    const bool bV515 = identity.isAvailable() && identity.isV515_3() != 0;
    const bool bW333 = identity.isAvailable() && identity.isW333() != 0;
    if (bV515 || bW333) {
        const HRESULT32 result = AddRealm(RUVO_ANONYMOUS, kFieldbusRole);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, "RUVOAPP_Endpoint_SetFirstSetupDone", result,
                         " Failed: Adding Drive Ext. Role Fieldbus realm to Anonymous failed!");
        }
    }
    if (bW333) {
        const HRESULT32 result = AddRealm(RUVO_ANONYMOUS, kKpvRole);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, "RUVOAPP_Endpoint_SetFirstSetupDone", result, " Failed: Adding Drive Ext. Role KPV realm to Anonymous failed!");
        }
    }
    return RUVO_OK;
}

// Undoes what the current wizard changed. Every step runs, also after one that
// failed, and tolerates what is undone already: a retry then starts clean.
void RevertSecWizRuvoChanges()
{
    struct Step {
        bool bDo;
        HRESULT32 (*pfn)();
        const char* strFailure;
    };
    // The lambdas capture nothing, which is what lets them convert to plain function pointers;
    // they reach s_wiz because it has static storage. With bFirstSetupOpen true both extended
    // roles are removed whatever the drive kind, since RemoveRealm accepts a role that was not
    // held.
    const Step kSteps[] = {
        {s_wiz.bFirstSetupOpen,
         [] { return RuvoUdb().SetGlobalAttribute(Ruvo_System(), RUVO_FIRST_SETUP_DONE, "FALSE"); },
         " Failed: Setting first setup done to false during revert failed!"},
        {s_wiz.bFirstSetupOpen, [] { return RemoveRealm(RUVO_ANONYMOUS, kFieldbusRole); },
         " Failed: Deleting Drive Ext. Role Fieldbus realm from Anonymous during revert failed!"},
        {s_wiz.bFirstSetupOpen, [] { return RemoveRealm(RUVO_ANONYMOUS, kKpvRole); },
         " Failed: Deleting Drive Ext. Role KPV realm from Anonymous during revert failed!"},
        {s_wiz.bAnonEnabled, [] { return RemoveRealm(RUVO_ANONYMOUS, RUVO_GUEST_ROLE); },
         " Failed: Deleting Drive Guest realm from Anonymous during revert failed!"},
        {s_wiz.bAnonDisabled, [] { return AddRealm(RUVO_ANONYMOUS, RUVO_GUEST_ROLE); },
         " Failed: Re-adding Drive Guest realm to Anonymous during revert failed!"},
        {s_wiz.bAdminCreated,
         [] {
             const HRESULT32 result = RuvoUdb().DeleteUser(Ruvo_System(), s_wiz.adminUser.c_str(), 1);
             return HRLN_HAS_STATUS(result, ST_NOT_FOUND) ? RUVO_OK : result;
         },
         " Failed: Deleting administrator user during revert failed!"},
    };
    for (const Step& step : kSteps) {
        // A step that does not apply counts as RUVO_OK. A failed one is logged and the loop goes
        // on, so a role that cannot be removed does not keep the administrator account from being
        // deleted.
        const HRESULT32 result = step.bDo ? step.pfn() : RUVO_OK;
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, "RevertSecWizRuvoChanges", result, "%s", step.strFailure);
        }
    }
    // Cleared only after the loop, because the deletion step reads adminUser. Without the reset a
    // second revert would try to delete the same account again.
    if (s_wiz.bAdminCreated) {
        s_wiz.adminUser.clear();
        s_wiz.bAdminCreated = false;
    }
}

bool ReadBool(HRLN_JSON_PARAM* a_pBody, const char* a_strName, bool* a_pbValue)
{
    uint32_t bValue = 0;
    // A missing member and one that is not convertible to a bool look the same to the caller:
    // false is returned and *a_pbValue keeps its former value, so callers preset their default.
    if (HRLN_IS_ERROR(RuvoJson().GetParamAs(a_pBody, a_strName, HRLN_VT_BOOL, &bValue))) {
        return false;
    }
    *a_pbValue = bValue != 0;
    return true;
}

// Ends the wizard and sends the answer the endpoint left open. The error value is written in
// hexadecimal without a prefix: ERROR_PARSE with 31 becomes {"Status":"ERROR_PARSE","Error":"1f"}.
// The longest text, ERROR_DOWNLOAD with eight hex digits, has 46 characters and fits the buffer.
void FinishWizard(const char* a_strStatus, uint32_t a_unValue, bool a_bFailed)
{
    if (s_wiz.pStoredBody != nullptr) {
        RuvoJson().DeleteParam(&s_wiz.pStoredBody);
    }
    // No connection is left when the exception function has closed it already. The stored body is
    // deleted before this test, so it is freed in that case too.
    if (s_wiz.pStoredECB == nullptr) {
        return;
    }
    char strText[100];
    if (a_bFailed) {
        std::snprintf(strText, sizeof(strText), "{\"Status\":\"%s\",\"Error\":\"%x\"}", a_strStatus, a_unValue);
    } else {
        std::snprintf(strText, sizeof(strText), "{\"Status\":\"%s\"}", a_strStatus);
    }
    ECB* pECB = s_wiz.pStoredECB;
    // The state lets go of the connection and the notifier is taken off before the response is
    // sent, so RuvoAppExceptionFunc finds nothing of a request that is being finished.
    s_wiz.pStoredECB = nullptr;
    pECB->HTTP_SetExceptionNotifier(pECB->ConnId, nullptr, nullptr);
    pECB->HTTP_SendResponse(&pECB, strText, a_bFailed ? "500 INTERNAL SERVER ERROR" : "200 OK", "application/json", nullptr, nullptr);
}

// Called by the CCI interpreter as the download proceeds. The three failure events first revert
// the user database and then answer, so the client hears of the failure only after the undo has
// run.
uint32_t RuvoApp_SecWizResultCB(uint32_t a_unEvent, uint32_t a_unValue)
{
    switch (a_unEvent) {
    case CciPartialDownload::EVENT_PATH_READY: {
        HRESULT32 result = RUVO_RESULT(ST_NOT_INITIALIZED);
        // The connection may have been closed since the start. The result then stays at
        // ST_NOT_INITIALIZED, no group is created and the callback returns 1.
        if (s_wiz.pStoredECB != nullptr && g_pRuvoCciParser != nullptr) {
            result = g_pRuvoCciParser->CreateBicoCdGroup(s_wiz.pStoredECB, s_wiz.byBicoMask);
        }
        return HRLN_IS_ERROR(result) ? 1 : 0;
    }
    case CciPartialDownload::EVENT_PATH_FAILED:
        RevertSecWizRuvoChanges();
        FinishWizard("ERROR_PREPARE", a_unValue, true);
        return 0;
    case CciPartialDownload::EVENT_STOPPED:
        RevertSecWizRuvoChanges();
        FinishWizard("ERROR_PARSE", a_unValue, true);
        return 0;
    case CciPartialDownload::EVENT_FAILED:
        RevertSecWizRuvoChanges();
        FinishWizard("ERROR_DOWNLOAD", a_unValue, true);
        return 0;
    default:
        // Every event not named above counts as success. Anonymous loses the administrator role
        // only here and only when the wizard made an administrator, so a failed download leaves
        // that role untouched.
        if (s_wiz.bAdminCreated) {
            RemoveRealm(RUVO_ANONYMOUS, RUVO_ADMIN_ROLE);
        }
        FinishWizard("OK", 0, false);
        return 0;
    }
}

HRESULT32 RuvoAppExceptionFunc(ECB*, void*, HRESULT32)
{
    // Only the connection is given up. The database changes stay, because the download may still
    // run; its final event decides between keeping and reverting them.
    if (s_wiz.pStoredECB != nullptr) {
        ECB* pECB = s_wiz.pStoredECB;
        s_wiz.pStoredECB = nullptr;
        pECB->HTTP_CloseConnection(&pECB, nullptr);
    }
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

// A failure before the download: undone, answered with the error page.
HRESULT32 WizardFails(ECB* a_pECB, HRESULT32 a_unResult, const char* a_strReason)
{
    HRLN_BAILOUT_AS(HRLN_LVL_FILE, "RUVOAPP_Endpoint_SecWizSetup", a_unResult, "%s", a_strReason);
    // Steps not yet taken have their flags unset, so this can be called from any point after the
    // state was reset. The request body is left to the endpoint's BodyOwner.
    RevertSecWizRuvoChanges();
    return DrvApp_Fail(a_pECB, a_unResult);
}

}  // namespace

void Ruvo_StopWizard()
{
    // Drops the pending wizard without an answer and without a revert. The body can only be
    // deleted while the JSON interface still exists, hence the second test.
    if (s_wiz.pStoredBody != nullptr && g_pRuvoJson != nullptr) {
        RuvoJson().DeleteParam(&s_wiz.pStoredBody);
    }
    s_wiz.pStoredECB = nullptr;
}

HRESULT32 RUVOAPP_Endpoint_SetFirstSetupDone(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t, void* a_pvParsed)
{
    const RuvoBody body(a_pvBlock, a_pvParsed);
    if (!body.Begin(a_pECB, a_unRead, __func__)) {
        return RUVO_OK;
    }
    // The roles come before the attribute: when one cannot be added, the first setup stays open
    // and can be repeated.
    const HRESULT32 result = AddExtendedRoles();
    if (HRLN_IS_ERROR(result)) {
        return RuvoApp_MapError(&a_pECB, result);
    }
    RuvoUdb().SetGlobalAttribute(Ruvo_System(), RUVO_FIRST_SETUP_DONE, "TRUE");
    return Ruvo_SendStatus(&a_pECB, "200 OK");
}

HRESULT32 RUVOAPP_Endpoint_DisableAnon(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t, void* a_pvParsed)
{
    const RuvoBody body(a_pvBlock, a_pvParsed);
    if (!body.Begin(a_pECB, a_unRead, __func__)) {
        return RUVO_OK;
    }
    // Anonymous ends up with the guest role and without the administrator role; it is not shut out
    // altogether.
    AddRealm(RUVO_ANONYMOUS, RUVO_GUEST_ROLE);
    RuvoUdb().DeleteRealm(Ruvo_System(), RUVO_ANONYMOUS, RUVO_ADMIN_ROLE);
    return Ruvo_SendStatus(&a_pECB, "200 OK");
}

HRESULT32 RUVOAPP_Endpoint_GetAnonInfo(ECB* a_pECB, REST_URL_PARAMS*)
{
    RuvoAnswer answer;
    const HRESULT32 result = answer.Created();
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RETAG(result, 0x0100), " Failed: Creating JSON writer failed\n");
    }
    // The short form is asked for, so the answer carries no token and no session count.
    RUVOAPP_GetUser(RUVO_ANONYMOUS, a_pECB->hUser, answer.W(), false);
    return answer.Send(a_pECB);
}

HRESULT32 RUVOAPP_Endpoint_SecWizSetup(void*, ECB* a_pECB, HRESULT32 a_unRead, uint32_t, void* a_pvParsed)
{
    auto* pBody = static_cast<HRLN_JSON_PARAM*>(a_pvParsed);
    // Deletes the body on every early return. It watches the pointer variable and not its value,
    // so setting pBody to null later is enough to pass the ownership on.
    struct BodyOwner {
        HRLN_JSON_PARAM** ppBody;
        ~BodyOwner()
        {
            if (*ppBody != nullptr) {
                RuvoJson().DeleteParam(ppBody);
            }
        }
    } owner{&pBody};
    if (a_pECB == nullptr) {
        return RUVO_RESULT(ST_NULL_PARAM);
    }
    if (HRLN_IS_ERROR(a_unRead) || pBody == nullptr) {
        return DrvApp_FailBody(a_pECB, a_unRead, __func__);
    }
    if (s_wiz.pStoredECB != nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, RUVO_RESULT(ST_REFCOUNT), "HRLN_NULL != s_storedECB was TRUE:\n    command is still running");
        return DrvApp_Fail(a_pECB, RUVO_RESULT(ST_REFCOUNT));
    }
    // Clears the undo flags of the previous run; left standing, they would make a revert undo
    // changes this request never made.
    s_wiz = SecWizState{};
    bool abProtocols[3] = {};
    bool abCurrent[3] = {};
    const char* const kProtocols[] = {"x127httpEnabled", "x127httpsEnabled", "x150httpsEnabled"};
    const char* const kCurrent[] = {"currentX127Http", "currentX127Https", "currentX150Https"};
    for (size_t i = 0; i < 3; ++i) {
        // All six members are required. A failure here changes nothing in the database, as no undo
        // flag is set yet.
        if (!ReadBool(pBody, kProtocols[i], &abProtocols[i]) || !ReadBool(pBody, kCurrent[i], &abCurrent[i])) {
            return WizardFails(a_pECB, RUVO_RESULT(ST_MALFORMED_REQUEST), " Failed: Parsing bico values from json failed!");
        }
    }
    // X127 HTTP is 1, X127 HTTPS is 2 and X150 HTTPS is 8; the value 4 is not used. X127 HTTPS
    // together with X150 HTTPS gives 10.
    s_wiz.byBicoMask = static_cast<uint8_t>((abProtocols[0] ? 1 : 0) | (abProtocols[1] ? 2 : 0) | (abProtocols[2] ? 8 : 0));
    s_wiz.bFirstSetupOpen = !Ruvo_FirstSetupDone();
    bool bAnon = false;
    // Optional: when it is missing bAnon stays false, which after the first setup means that
    // Anonymous loses the guest role.
    ReadBool(pBody, "anonEnabled", &bAnon);
    const MSTR* pmstrAdmin = HRLN_REST_Member(RuvoJson(), pBody, "adminUser");
    const MSTR* pmstrPassword = HRLN_REST_Member(RuvoJson(), pBody, "adminPassword");
    // Both members are needed to create an administrator. With only one of them the wizard goes on
    // without creating an account.
    const bool bAdmin = pmstrAdmin != nullptr && pmstrPassword != nullptr;
    // After the first setup the wizard mints an administrator and changes
    // anonymous access: only an administrator may, the wizard's own privilege is less.
    if (!s_wiz.bFirstSetupOpen && HRLN_IS_ERROR(HRLN_QUOR_PrivilegeRule(a_pECB, 9))) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, RUVO_RESULT(ST_FORBIDDEN), " Failed: Only administrators change users after the first setup\n");
        return DrvApp_Fail(a_pECB, RUVO_RESULT(ST_FORBIDDEN));
    }
    if (s_wiz.bFirstSetupOpen) {
        // From here on each failure goes through WizardFails, which sets the attribute back to
        // FALSE because bFirstSetupOpen is true.
        HRESULT32 result = RuvoUdb().SetGlobalAttribute(Ruvo_System(), RUVO_FIRST_SETUP_DONE, "TRUE");
        if (HRLN_IS_ERROR(result)) {
            return WizardFails(a_pECB, result, " Failed: Setting first_setup_done attribute to true failed!");
        }
        result = AddExtendedRoles();
        if (HRLN_IS_ERROR(result)) {
            return WizardFails(a_pECB, result, " Failed: Adding extended roles to Anonymous failed!");
        }
    }
    if (bAnon) {
        const HRESULT32 result = AddRealm(RUVO_ANONYMOUS, RUVO_GUEST_ROLE);
        if (HRLN_IS_ERROR(result)) {
            return WizardFails(a_pECB, result, " Failed: Adding Drive Guest realm to Anonymous failed!");
        }
        s_wiz.bAnonEnabled = true;
    } else if (!s_wiz.bFirstSetupOpen) {
        // DeleteRealm is called directly, since RemoveRealm reports a role that was not held as
        // success and the flag would then be set wrongly. During the first setup nothing is
        // removed.
        s_wiz.bAnonDisabled = !HRLN_IS_ERROR(RuvoUdb().DeleteRealm(Ruvo_System(), RUVO_ANONYMOUS, RUVO_GUEST_ROLE));
    }
    if (bAdmin) {
        s_wiz.adminUser = Ruvo_Text(pmstrAdmin);
        HRESULT32 result = RuvoUdb().AddUser(Ruvo_System(), pmstrAdmin, pmstrPassword, 0);
        // The clear-text password is wiped before the result is looked at, so it does not stay in
        // the body on failure or during the download.
        HRLN_g_pMCB->pMem->SecureMemset(pmstrPassword->strContent, 0, pmstrPassword->unLength);
        if (HRLN_IS_ERROR(result)) {
            return WizardFails(a_pECB, result, " Failed: Adding administrator user failed!");
        }
        // Set as soon as the account exists, so that a failure in the role or attribute steps
        // below deletes it again.
        s_wiz.bAdminCreated = true;
        result = AddRealm(s_wiz.adminUser.c_str(), RUVO_ADMIN_ROLE);
        if (!HRLN_IS_ERROR(result)) {
            result = AddRealm(s_wiz.adminUser.c_str(), RUVO_LOGIN_REALM);
        }
        if (HRLN_IS_ERROR(result)) {
            return WizardFails(a_pECB, result, " Failed: Adding Drive Administrator realm to admin user failed!");
        }
        result = RuvoUdb().SetUserAttribute(Ruvo_System(), s_wiz.adminUser.c_str(), "inactivity", "30");
        if (HRLN_IS_ERROR(result)) {
            return WizardFails(a_pECB, result, " Failed: Adding default timeout to admin user failed!");
        }
    }
    CciInterpreter* pCci = getCciInterpreter();
    if (pCci == nullptr) {
        return WizardFails(a_pECB, RUVO_RESULT(ST_NO_MEMORY), " Memory Error:cci\n");
    }
    const webstl::string token = DrvApp_Token(g_ruvo, a_pECB);
    // The callback and all state it reads are in place before the download starts, because its
    // events can arrive while this function is still returning.
    pCci->setPartialDownloadParam(RuvoApp_SecWizResultCB);
    s_wiz.pStoredECB = a_pECB;
    s_wiz.pStoredBody = pBody;
    // The body now belongs to s_wiz; without this line BodyOwner would delete it on return.
    pBody = nullptr;
    a_pECB->HTTP_SetExceptionNotifier(a_pECB->ConnId, RuvoAppExceptionFunc, nullptr);
    pCci->startPartialDownloadBackground(token);
    // No response has been sent yet: FinishWizard does that when the download ends.
    return RUVO_OK;
}
