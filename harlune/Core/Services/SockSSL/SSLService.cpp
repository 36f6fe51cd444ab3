// The "SSL" service: its state, the services it binds, start, start-up
// completion, early shutdown and clean-up, the settings record and the table.
#include <cstdio>
#include <cstring>
#include <utility>

#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/SockSSL/SSLInternal.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Hook/Hook.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

// Holds the one state record of the service and carries it through its life. HRLN_SSL_InitService
// resets the record, sets the defaults and registers the interface table. The services it needs
// are bound whenever they appear, through HRLN_SSL_LoadedCB, so code here tests most of those
// pointers before use. HRLN_SSL_StartupComplete then reads the configuration, prepares the
// certificate stores and starts the timer. HRLN_SSL_CleanUp takes all of this down again, with the
// bound services released last.
HRLN_SSL_STATE HRLN_SSL_g{};

namespace {

constexpr uint32_t SSL_HOOK_EVENT = 1;

// Each entry holds the address of a pointer in HRLN_SSL_g. That address is also how
// HRLN_SSL_LoadedCB tells which service has just been bound.
const HRLN_SERVICE_DEP HRLN_SSL_g_aServices[] = {
    // Bound when they register: the socket layer starts this service before
    // them, and a server without them still serves plain HTTP.
    HRLN_Dep("Cert", &HRLN_SSL_g.pCert, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("XML", &HRLN_SSL_g.pXML, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("CERTSTORE", &HRLN_SSL_g.pCertstore, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("Authentication", &HRLN_SSL_g.pAuth, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("OMUtils", &HRLN_SSL_g.pOMU, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("PortCryptLib", &HRLN_SSL_g.pCrypt, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("PortTLSLib", &HRLN_SSL_g.pTLSLib, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("Hook", &HRLN_SSL_g.pHook, HRLN_DEP_WHEN_REGISTERED),
};

// A null table is an error, but a name that is not in the dependency list is simply accepted. Only
// two services need work on arrival: the TLS library is initialised, and the hook service gets the
// health subscription and the event registration. The others are just stored by HRLN_SVC_Bind.
HRESULT32 HRLN_SSL_LoadedCB(HRLN_STRARG a_strServiceName, const void* a_pTable, void* /*a_pCookie*/, uintptr_t /*a_unFourth*/)
{
    if (a_pTable == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, SSL_NOT_READY, "missing required service %.*s\n", static_cast<int>(MSTR_Len(a_strServiceName)),
                  MSTR_Raw(a_strServiceName));
    }
    const HRLN_SERVICE_DEP* pDep = HRLN_SVC_Bind(HRLN_SSL_g_aServices, a_strServiceName, a_pTable);
    if (pDep == nullptr) {
        return SSL_OK;
    }
    if (pDep->ppTable == reinterpret_cast<const void**>(&HRLN_SSL_g.pTLSLib)) {
        HRLN_SSL_g.pTLSLib->OPENSSL_init_ssl();
    } else if (pDep->ppTable == reinterpret_cast<const void**>(&HRLN_SSL_g.pHook) && HRLN_SSL_g.hEvent == nullptr) {
        // The subscription's result is not looked at; only the registration of the event decides
        // the answer.
        if (HRLN_SSL_g.hHealth == nullptr) {
            HRLN_SSL_g.pHook->SubscribeByName("GetHealthInfo", HRLN_SSL_HealthCB, nullptr, &HRLN_SSL_g.hHealth);
        }
        return HRLN_RETAG(HRLN_SSL_g.pHook->Register(MODULE_TLS, SSL_HOOK_EVENT, "SSLEvent", "SSL hooks", &HRLN_SSL_g.hEvent),
                          MODULE_TLS);
    }
    return SSL_OK;
}

// Answers SSL_OK on each path, so a missing service or a bad configuration never stops the
// server's start. An early return leaves out the steps below it: after a failed configuration
// there are no stores, no grades and no timer.
HRESULT32 HRLN_SSL_StartupComplete()
{
    if (HRLN_SSL_g.bStopped) {
        return SSL_OK;
    }
    // Names the renewal replaces by addresses: the wildcard and the loopback host.
    const HRLN_SOCKIF_IF* pSockIF = nullptr;
    const HRESULT32 found = HRLN_LookUp(HRLN_g_pMCB, "SockIF", &pSockIF);
    if (HRLN_IS_ERROR(found)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, found, "Service '%s' not found.\n", "SockIF");
        return SSL_OK;
    }
    for (auto [strName, strText] : {std::pair{"any", HRLN_SSL_g.strAnyAddress}, std::pair{"localhost", HRLN_SSL_g.strLoopbackAddress}}) {
        HRLN_SOCKADDR address{};
        // Set anew in each pass because HRLNP_ntop gets its address and may change it. The 16
        // bytes hold the longest dotted IPv4 text, 15 characters and the terminator. A name that
        // does not resolve leaves its text as it was.
        uint32_t unLength = sizeof(HRLN_SSL_g.strAnyAddress);
        if (!HRLN_IS_ERROR(pSockIF->StringToAddr(strName, &address))) {
            HRLNP_ntop(&address, &unLength, strText);
        }
    }
    HRLN_Free(HRLN_g_pMCB, "SockIF", &pSockIF);
    const HRESULT32 result = HRLN_SSL_ReadXMLParameters();
    if (HRLN_IS_ERROR(result)) {
        // The server starts without TLS: every TLS connection is refused later.
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: invalid SSL configuration.\n");
        return SSL_OK;
    }
    HRLN_SSL_CreateStores(HRLN_SSL_SystemUser());
    HRLN_SSL_LoadCipherSuiteGrades();
    // A timer that already runs is kept. If none can be set, the handle goes back to 0, which
    // HRLN_SSL_CleanUp reads as nothing to kill.
    if (HRLN_SSL_g.hTimer == 0 && HRLN_IS_ERROR(HRLN_g_pMCB->pTimer->SetTimer(HRLN_SSL_TimerPeriod(), HRLN_SSL_TimerCB, nullptr, &HRLN_SSL_g.hTimer))) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "SSL: no timer: reloads wait for their connections, certificates are renewed at a start\n");
        HRLN_SSL_g.hTimer = 0;
    }
    return SSL_OK;
}

void HRLN_SSL_EarlyShutdown(void*)
{
    if (HRLN_SSL_g.bRequestReInit) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "SSL Shutting down: discarding the deferred ReInitSSLCertificates\n");
        HRLN_SSL_g.bRequestReInit = false;
    }
}

HRESULT32 HRLN_SSL_NotifyShutdown()
{
    return HRLN_SSL_g.pCrypt != nullptr ? static_cast<HRESULT32>(HRLN_SSL_g.pCrypt->PassThrough(SSL_OK)) : SSL_OK;
}

// The order matters. The timer goes first so that its callback cannot meet half-released state,
// connections go before the context they were made from, and the services go last because the
// steps before them still call through their tables.
HRESULT32 HRLN_SSL_CleanUp(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Set even when the release itself is put off and the function returns just below.
    HRLN_SSL_g.bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_SSL_g.bStopped, a_unLoadCount, a_unForce, MODULE_TLS);
    if (!step.bReleaseNow) {
        return step.hrAnswer;
    }
    if (HRLN_SSL_g.hTimer != 0) {
        HRLN_g_pMCB->pTimer->KillTimer(HRLN_SSL_g.hTimer, nullptr, nullptr);
        HRLN_SSL_g.hTimer = 0;
    }
    // Connections the socket layer did not close any more go with the service.
    while (HRLN_SSL_g.pHead != nullptr) {
        TlsConnectionContext* pCtx = HRLN_SSL_g.pHead;
        // The loop ends only when each deletion takes the head out of the list, so the lock flag,
        // which could defer the deletion, is cleared first. The no-op callback keeps event changes
        // made during the deletion away from the socket layer.
        pCtx->byFlagsA &= static_cast<uint8_t>(~SSL_A_LOCKED);
        pCtx->pfnModifyEvent = [](HRLN_SL_Entry*, uint32_t) { return SSL_OK; };
        void* pv = pCtx;
        HRLN_SSL_DeleteSSLConnCtx(&pv);
    }
    if (HRLN_SSL_g.hGenericCert != nullptr && HRLN_SSL_g.pCert != nullptr) {
        HRLN_SSL_g.pCert->FreeCert(&HRLN_SSL_g.hGenericCert);
    }
    if (HRLN_SSL_g.pSettings != nullptr) {
        HRLN_SSL_g.pMem->Free(HRLN_SSL_g.pSettings);
        HRLN_SSL_g.pSettings = nullptr;
    }
    if (HRLN_SSL_g.pCtx != nullptr && HRLN_SSL_g.pTLSLib != nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "HRLN_SSL_CleanUp : SessionsInCache=%li\n",
                 HRLN_SSL_g.pTLSLib->SSL_CTX_sess_number(HRLN_SSL_g.pCtx));
        HRLN_SSL_g.pTLSLib->SSL_CTX_free(HRLN_SSL_g.pCtx);
        HRLN_SSL_g.pCtx = nullptr;
    }
    if (HRLN_SSL_g.hEvent != nullptr && HRLN_SSL_g.pHook != nullptr) {
        HRLN_SSL_g.pHook->Unregister(&HRLN_SSL_g.hEvent);
    }
    if (HRLN_SSL_g.hHealth != nullptr && HRLN_SSL_g.pHook != nullptr) {
        HRLN_SSL_g.pHook->Unsubscribe(&HRLN_SSL_g.hHealth);
    }
    // Cleared even when the hook service was not there to take the handles back, so that no stale
    // handle stays in the state.
    HRLN_SSL_g.hEvent = nullptr;
    HRLN_SSL_g.hHealth = nullptr;
    HRLN_SSL_FreeCipherSuiteGrades();
    HRLN_SSL_FreeConfig();
    HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_SSL_g_aServices);
    return step.hrAnswer;
}

// The initialisers are matched by position, so their order must follow the members of HRLN_SSL_IF.
const HRLN_SSL_IF HRLN_SSL_g_Interface = {
    sizeof(HRLN_SSL_IF),
    nullptr,
    HRLN_SSL_SOCKCB,
    HRLN_SSL_Send,
    HRLN_SSL_Receive,
    HRLN_SSL_CreateSSLConnCtx,
    HRLN_SSL_DeleteSSLConnCtx,
    HRLN_SSL_GetClientCert,
    HRLN_SSL_ReinitSSLCertificates,
    HRLN_SSL_GetNotification,
    HRLN_SSL_GetSettings,
    HRLN_SSL_SetSettings,
    HRLN_SSL_ServerConfig,
    HRLN_SSL_ClientConfig,
    HRLN_SSL_SetALPNPatterns,
    HRLN_SSL_NotifyShutdown,
};

}  // namespace

// Once HRLN_SSL_SetSettings has stored a record, that record answers, even if cfg.certs has
// changed since. Before that the configured values do.
HRESULT32 HRLN_SSL_GetSettings(HRLN_SSL_SETTINGS* a_pSettings)
{
    HRLN_GUARD_PTR(MODULE_TLS, a_pSettings);
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL: GetSettings\n");
    *a_pSettings = HRLN_SSL_g.pSettings != nullptr ? *HRLN_SSL_g.pSettings : HRLN_SSL_g.cfg.certs;
    return SSL_OK;
}

// Writes the values to cfg.certs and to a record that is allocated on the first call, reused by
// later ones and freed by HRLN_SSL_CleanUp. Nothing is reloaded here.
HRESULT32 HRLN_SSL_SetSettings(const HRLN_SSL_SETTINGS* a_pSettings)
{
    HRLN_GUARD_PTR(MODULE_TLS, a_pSettings);
    HRLN_SSL_g.cfg.certs = *a_pSettings;
    if (HRLN_SSL_g.pSettings == nullptr) {
        HRLN_SSL_g.pSettings = static_cast<HRLN_SSL_SETTINGS*>(HRLN_SSL_g.pMem->New(sizeof(HRLN_SSL_SETTINGS)));
        if (HRLN_SSL_g.pSettings == nullptr) {
            HRLN_FAIL(HRLN_LVL_PARAM, SSL_NULL, " Null Parameter: HRLN_SSL_g_pSettings\n");
        }
    }
    *HRLN_SSL_g.pSettings = *a_pSettings;
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_TLS, "SSL: SetSettings\n");
    return SSL_OK;
}

// Copies a certificate field as terminated text. The terminator needs room too: a text of 8
// characters takes a buffer of at least 9. On an error the buffer is left untouched.
HRESULT32 HRLN_SSL_GetFieldValue(CertHandle a_hCert, uint32_t a_unFieldId, uint32_t a_unSubFieldId, char* a_strBuffer,
                                 uint32_t a_unSize)
{
    if (HRLN_SSL_g.pOMU == nullptr || a_strBuffer == nullptr || a_unSize == 0) {
        return SSL_NULL;
    }
    HRLN_OMU_VALUE value{};
    HRESULT32 result = HRLN_RETAG(HRLN_SSL_g.pCert->GetFieldValueById(a_hCert, a_unFieldId, a_unSubFieldId, 0, &value), MODULE_TLS);
    if (!HRLN_IS_ERROR(result)) {
        void* pvRaw = nullptr;
        uint32_t unLength = 0;
        uint32_t unType = 0;
        // Declared outside the branch that fills it because pvRaw may point to it until the copy.
        // The largest 64-bit size has 20 digits, so 24 bytes are enough.
        char strNumber[24];
        if (!HRLN_IS_ERROR(HRLN_SSL_g.pOMU->GetRawValueEx(&value, &pvRaw, &unLength, &unType)) && unType == HRLN_VT_SIZET) {
            // The certificate service gives sizes as numbers: their text serves as well.
            unLength = static_cast<uint32_t>(std::snprintf(strNumber, sizeof(strNumber), "%zu", *static_cast<const size_t*>(pvRaw)));
            pvRaw = strNumber;
            unType = HRLN_VT_LPSTR;
        }
        if (pvRaw == nullptr || unType != HRLN_VT_LPSTR) {
            result = SSL_NOT_READY;
            HRLN_BAILOUT(HRLN_LVL_INFO, result, "unDataType == HRLN_VT_LPSTR was FALSE:\n    not a string\n");
        } else if (unLength >= a_unSize) {
            result = SSL_NOT_READY;
            HRLN_BAILOUT(HRLN_LVL_INFO, result, "unValueLen < a_unSize was FALSE:\n    buffer too small\n");
        } else {
            std::memcpy(a_strBuffer, pvRaw, unLength);
            a_strBuffer[unLength] = '\0';
        }
    }
    // Must follow the copy, since pvRaw may point into the value.
    HRLN_SSL_g.pOMU->CleanupValue(&value);
    return result;
}

HRESULT32 HRLN_SSL_InitService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule)
{
    if (a_pMCB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    }
    // Has to come before the lookup, which binds services into this same record; a later reset
    // would lose them.
    HRLN_SSL_g = HRLN_SSL_STATE{};
    HRLN_SSL_g.pMem = a_pMCB->pMem;
    HRLN_SSL_g.pString = a_pMCB->pString;
    HRLN_SSL_g.nExIndex = -1;
    // All four kind bits, 0x10 to 0x80, start as due for loading.
    HRLN_SSL_g.unCertsToReload = SSL_REINIT_KINDS;
    HRLN_SSL_CONFIG& cfg = HRLN_SSL_g.cfg;
    cfg.certs = HRLN_SSL_SETTINGS{0, 0, 1, 1, 1, 1};
    cfg.bECDH = 1;
    cfg.unECDHKeyLength = 256;
    cfg.bServerPrio = 1;
    cfg.bSortByStrength = 1;
    cfg.bCheckConfig = 1;
    cfg.bConsistent = 1;
    cfg.bServerCache = 1;
    // Only TLS 1.2 and 1.3 are switched on; the flags for SSLv3, TLS 1.0 and 1.1 stay 0 from the
    // reset.
    cfg.bTLSv1_2 = 1;
    cfg.bTLSv1_3 = 1;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_SSL_g_aServices, HRLN_SSL_LoadedCB);
    if (!HRLN_IS_ERROR(result) && a_pMCB->RegisterCompletionCB != nullptr) {
        result = HRLN_RETAG(a_pMCB->RegisterCompletionCB(HRLN_SSL_StartupComplete), MODULE_TLS);
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_SSL_g_Interface, HRLN_SSL_CleanUp, a_hModule, HRLN_LVL_ERROR,
                               " Failed: Registerservice Failed.\n");
    // Registered only after a successful start, so a failed one leaves no early-shutdown callback
    // behind.
    if (!HRLN_IS_ERROR(result) && a_pMCB->RegisterEarlyShutdownInform != nullptr) {
        a_pMCB->RegisterEarlyShutdownInform(HRLN_SSL_EarlyShutdown, nullptr);
    }
    return result;
}
