// Certificates of the library context and their renewal: the two stores, the
// server chain, the certificate of each connection, and the re-initialisation
// that waits while connections are alive.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnConfig.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/SockSSL/SSLInternal.h"
#include "harlune/Packages/Hook/Hook.h"

namespace {

// Counts issuers only, not the server certificate itself. It also ends the walk when issuers refer
// to each other in a ring.
constexpr uint32_t SSL_MAX_CHAIN = 5;
constexpr uint32_t SSL_STORE_TRUSTED_CLIENTS = HRLN_CERTSTORE_PERSONAL;
constexpr uint32_t SSL_STORE_SERVER = HRLN_CERTSTORE_SERVER | HRLN_CERTSTORE_CACHED | HRLN_CERTSTORE_CN_EQ_FN;

const HRLN_CERTSTORE_IF& Store()
{
    return *HRLN_SSL_g.pCertstore;
}

// The HTTPS addresses of the configuration as views.
uint32_t HttpsAddresses(MSTR* const** a_pppmstrAddresses)
{
    MSTR* const* ppmstr = nullptr;
    uint32_t unCount = 0;
    // A failed query and a null array both end as count 0, so callers may index the array up to
    // the count without testing the pointer.
    if (HRLN_IS_ERROR(HRLN_GetOption(HRLN_g_pMCB, HRLN_OPTION_HTTPS_ADDRESSES, &ppmstr, &unCount)) || ppmstr == nullptr) {
        unCount = 0;
    }
    *a_pppmstrAddresses = ppmstr;
    return unCount;
}

// A certificate that is its own issuer is the top of a chain. Only the answer 1 counts; any other
// result of IsIssuer reads as "not self-signed".
bool IsSelfSigned(CertHandle a_hCert)
{
    return HRLN_SSL_g.pCert->IsIssuer(a_hCert, a_hCert) == 1;
}

// Adds the issuers of the server certificate to the context's extra chain.
void AddServerChain(CertHandle a_hServerCert, HRLN_USER_HANDLE a_hUser)
{
    // A self-signed server certificate has no issuers to add; leaving here also avoids the warning
    // about an incomplete chain.
    if (IsSelfSigned(a_hServerCert)) {
        return;
    }
    // hCurrent starts as the caller's handle and later holds issuers this function owns. That is
    // why each release of it is preceded by a comparison with a_hServerCert.
    CertHandle hCurrent = a_hServerCert;
    bool bComplete = false;
    uint32_t unAdded = 0;
    for (; unAdded < SSL_MAX_CHAIN; ++unAdded) {
        CertIssuerLocation location{};
        CertHandle hIssuer = nullptr;
        // An issuer that cannot be found ends the walk with bComplete still false, which gives the
        // warning at the end. The issuers added so far stay in the context.
        if (HRLN_IS_ERROR(Store().FindIssuer(hCurrent, a_hUser, &location, &hIssuer)) || hIssuer == nullptr) {
            break;
        }
        X509* pX509 = nullptr;
        HRLN_SSL_g.pCert->GetX509Handle(hIssuer, &pX509);
        // The context takes over the X509 it is given, while the one behind hIssuer goes with its
        // certificate handle. A duplicate keeps the two lifetimes apart.
        X509* pCopy = pX509 != nullptr ? HRLN_SSL_g.pCrypt->X509_dup(pX509) : nullptr;
        if (pCopy == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_TLS, "pX509Issuer");
            HRLN_SSL_g.pCert->FreeCert(&hIssuer);
            break;
        }
        const bool bTop = IsSelfSigned(hIssuer);
        // Ownership of the copy passes to the context only on success, so the failure path has to
        // free it.
        if (HRLN_SSL_g.pTLSLib->SSL_CTX_add_extra_chain_cert(HRLN_SSL_g.pCtx, pCopy) == 0) {
            HRLN_SSL_g.pCrypt->X509_free(pCopy);
            HRLN_SSL_ErrorFromOpenSSL("SSL_CTX_add_extra_chain_cert");
            // If the certificate that could not be added was the self-signed top, the chain still
            // counts as complete and no second warning follows.
            bComplete = bTop;
            HRLN_SSL_g.pCert->FreeCert(&hIssuer);
            break;
        }
        // The previous issuer was needed only to find this one. It is released before hCurrent
        // moves on, unless it is the caller's certificate.
        if (hCurrent != a_hServerCert) {
            HRLN_SSL_g.pCert->FreeCert(&hCurrent);
        }
        hCurrent = hIssuer;
        // Leaving here skips the loop's increment. With a self-signed fifth issuer unAdded stays 4
        // and nothing is logged; if the fifth is not self-signed, unAdded reaches 5 and both the
        // depth and the incomplete-chain warnings appear.
        if (bTop) {
            bComplete = true;
            break;
        }
    }
    if (hCurrent != a_hServerCert) {
        HRLN_SSL_g.pCert->FreeCert(&hCurrent);
    }
    if (unAdded == SSL_MAX_CHAIN) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "SSL_InitServerCertMgt: chain depth exceeded!\n");
    }
    if (!bComplete) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "SSL_InitServerCertMgt: incomplete chain for server cert\n");
    }
}

}  // namespace

// Raises the event through the hook, or only remembers it while a switch is pending.
// HRLN_SSL_OldConnectionGone therefore has to clear bRequestReInit before it calls here, or the
// event would be put off again.
void HRLN_SSL_PublishEvent(uint32_t a_unCreated)
{
    // While connections stay on the replaced context the switch is not done:
    // its event waits for the last of them.
    if (HRLN_SSL_g.bRequestReInit) {
        // The flag accumulates: once a call has reported a new certificate, a later call with 0
        // during the same switch does not erase that.
        HRLN_SSL_g.bSwitchCreated = HRLN_SSL_g.bSwitchCreated || a_unCreated != 0;
        return;
    }
    uint32_t aunEvent[3] = {2, a_unCreated != 0 ? 1u : 2u, 0};
    // Without a registered hook the event is logged and dropped; it is not kept for a later
    // registration.
    if (HRLN_SSL_g.hEvent == nullptr || HRLN_SSL_g.pHook == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, SSL_NOT_READY, "HRLN_SSL_g_hEvent was HRLN_NULL Hook not registered!");
        return;
    }
    HRLN_SSL_g.pHook->Call(HRLN_SSL_g.hEvent, aunEvent);
}

// Fails only when the certificate store service is absent. SSL_OK does not mean that the stores
// exist.
HRESULT32 HRLN_SSL_CreateStores(HRLN_USER_HANDLE a_hUser)
{
    if (HRLN_SSL_g.pCertstore == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, SSL_NOT_READY, "HRLN_SSL_g_pCertstore was HRLN_NULL CertstoreSrv not available\n");
    }
    // A failed creation shows in the loads that follow.
    if (HRLN_SSL_g.bHasTrustedClientStore) {
        Store().CreateStore(HRLN_SSL_g.pmstrTrustedClientStore, SSL_STORE_TRUSTED_CLIENTS, nullptr, a_hUser);
    }
    if (HRLN_SSL_g.bHasServerStore) {
        Store().CreateStore(HRLN_SSL_g.pmstrServerStore, SSL_STORE_SERVER, HRLN_SSL_g.pmstrTemplate, a_hUser);
    }
    return SSL_OK;
}

// Loads the trusted client certificates first, then the server certificate; an error in the first
// step ends the call before the second. Without a context there is nothing to fill and the answer
// is SSL_OK, whereas HRLN_SSL_InitServerCertMgt answers SSL_NULL in that case.
HRESULT32 HRLN_SSL_InitCertMgt(HRLN_USER_HANDLE a_hUser)
{
    if (HRLN_SSL_g.pCtx == nullptr) {
        return SSL_OK;
    }
    HRESULT32 result = SSL_OK;
    if (HRLN_SSL_g.bHasTrustedClientStore) {
        result = HRLN_SSL_InitTrustedClientsCertMgt(a_hUser);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // Missing trusted client certificates are only warned about; the server certificate is
        // still loaded.
        if (HRLN_SSL_g.cfg.bFailIfNoTrustedClientCerts != 0 && !HRLN_SSL_g.bTrustedClientsAvailable) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "SSL WARNING: NO trusted client certs in TC store! Client auth impossible!\n");
        }
    }
    if (HRLN_SSL_g.bHasServerStore) {
        result = HRLN_SSL_InitServerCertMgt(a_hUser);
    }
    return result;
}

// Finds one server certificate and rebuilds the context's extra chain from its issuers. The
// certificate itself is not put into the context here; HRLN_SSL_GetServerCert supplies it for each
// connection.
HRESULT32 HRLN_SSL_InitServerCertMgt(HRLN_USER_HANDLE a_hUser)
{
    if (HRLN_SSL_g.pCtx == nullptr) {
        return SSL_NULL;
    }
    if (HRLN_SSL_g.pCertstore == nullptr) {
        return SSL_NOT_READY;
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL_InitServerCertMgt: load server cert\n");
    CertHandle hCert = nullptr;
    const MSTR* pmstrName = nullptr;
    if (HRLN_SSL_g.bHasGenericCert) {
        pmstrName = HRLN_SSL_g.pmstrGenericCert;
        // The result is not looked at: an hCert that is still null is what makes the call fail
        // below.
        Store().LoadCertFromStore(HRLN_SSL_g.pmstrServerStore, pmstrName, &hCert);
    } else {
        MSTR* const* ppmstrAddresses = nullptr;
        const uint32_t unCount = HttpsAddresses(&ppmstrAddresses);
        if (unCount == 0) {
            HRLN_FAIL(HRLN_LVL_WARNING, SSL_NOT_READY, "unAddrCount == 0 was TRUE:\n    NO HTTPS address configured\n");
        }
        // The first address whose certificate loads wins, and the chain is built from that one
        // alone. The loop condition is tested before pmstrName changes, so after a hit the name
        // still belongs to hCert.
        for (uint32_t i = 0; i < unCount && hCert == nullptr; ++i) {
            pmstrName = ppmstrAddresses[i];
            if (HRLN_IS_ERROR(Store().LoadCertFromStore(HRLN_SSL_g.pmstrServerStore, pmstrName, &hCert))) {
                hCert = nullptr;
            }
        }
    }
    if (hCert == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, SSL_NOT_READY, "hServerCert was HRLN_NULL no server cert available\n");
    }
    // Cleared only once a certificate is in hand, so a failed load leaves the former chain in
    // place. Without the clearing, each further call would append the issuers once more.
    HRLN_SSL_g.pTLSLib->SSL_CTX_clear_extra_chain_certs(HRLN_SSL_g.pCtx);
    Store().UncacheCert(HRLN_SSL_g.pmstrServerStore, pmstrName);
    AddServerChain(hCert, a_hUser);
    if (HRLN_SSL_g.bHasGenericCert) {
        // The generic certificate is kept in the shared state for all connections, and its
        // predecessor is released first. In the other case the certificate served only to find the
        // issuers and is freed again.
        if (HRLN_SSL_g.hGenericCert != nullptr) {
            HRLN_SSL_g.pCert->FreeCert(&HRLN_SSL_g.hGenericCert);
        }
        HRLN_SSL_g.hGenericCert = hCert;
    } else {
        HRLN_SSL_g.pCert->FreeCert(&hCert);
    }
    return SSL_OK;
}

// The handle given back is not the caller's to free. It belongs either to the shared state
// (generic certificate) or to the connection context, which holds it until the next successful
// call for that context replaces it.
HRESULT32 HRLN_SSL_GetServerCert(TlsConnectionContext* a_pCtx, const MSTR* a_pmstrName, HRLN_SL_Entry* a_pSocket,
                                 CertHandle* a_phCert)
{
    HRLN_GUARD_PTR(MODULE_TLS, a_pSocket);
    HRLN_GUARD_PTR(MODULE_TLS, a_pCtx);
    *a_phCert = nullptr;
    if (!HRLN_SSL_g.bHasServerStore) {
        HRLN_FAIL(HRLN_LVL_WARNING, SSL_NOT_READY, "HRLN_SSL_g_bHasServerStore was FALSE:\n    No server store configured\n");
    }
    // A loaded generic certificate takes precedence over any requested name, and the context's own
    // hServerCert is left untouched.
    if (HRLN_SSL_g.hGenericCert != nullptr) {
        *a_phCert = HRLN_SSL_g.hGenericCert;
        return SSL_OK;
    }
    // Holds 40 characters and the terminator; the longest plain IPv6 text has 39 (8 groups of 4
    // digits and 7 colons). mstrName may be a view into this buffer, so it must not outlive the
    // function.
    char strAddress[41] = {};
    MSTR mstrName = MSTR_EMPTY_VIEW();
    if (a_pmstrName != nullptr) {
        mstrName = *a_pmstrName;
    } else {
        // With no name requested, the local address the client connected to serves as the
        // certificate's name.
        HRLN_SOCKADDR local{};
        uint32_t unLength = sizeof(strAddress) - 1;
        if (!HRLN_IS_ERROR(SOCK_GetSocketInfo(a_pCtx->hRawSocket, &local, nullptr, nullptr, nullptr))) {
            HRLNP_ntop(&local, &unLength, strAddress);
        }
        mstrName = MSTR_View(strAddress);
    }
    CertHandle hCert = nullptr;
    // The service pointer is tested here because Store() would dereference it.
    const HRESULT32 result = HRLN_SSL_g.pCertstore != nullptr
                                 ? Store().LoadCertFromStore(HRLN_SSL_g.pmstrServerStore, &mstrName, &hCert)
                                 : SSL_NOT_READY;
    // A load that reports success but yields no handle is turned into SSL_NOT_FOUND, so success
    // always comes with a certificate.
    if (HRLN_IS_ERROR(result) || hCert == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_SSL_GetServerCert", HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_TLS) : SSL_NOT_FOUND,
                     "could not %s servercert for %.*s\n", "load", static_cast<int>(mstrName.unLength), mstrName.strContent);
    }
    // The old certificate is released only after the new one has loaded; on failure the context
    // keeps what it had.
    if (a_pCtx->hServerCert != nullptr) {
        HRLN_SSL_g.pCert->FreeCert(&a_pCtx->hServerCert);
    }
    a_pCtx->hServerCert = hCert;
    *a_phCert = hCert;
    return SSL_OK;
}

namespace {

// The calendar and tick of a check of the certificates' times: the renewal
// timer's watch starts from here.
void NoteCertCheck()
{
    const HRLN_TIMER_IF* pTimer = HRLN_g_pMCB->pTimer;
    HRLN_TIME tNow{};
    // Without a readable calendar there is no starting point. The cleared flag makes the timer's
    // check due at its next run, while the calendar-only check does nothing.
    if (HRLN_IS_ERROR(pTimer->GetSystemTime(&tNow))) {
        HRLN_SSL_g.bCertChecked = false;
        return;
    }
    HRLN_SSL_g.bCertChecked = true;
    HRLN_SSL_g.tCheckCalendar = tNow;
    // Tick and calendar are noted together because CalendarWasSet compares how far each has moved
    // since this moment.
    HRLN_SSL_g.unCheckTick = pTimer->GetTickCount();
}

}  // namespace

// Every renewal checks the certificates' times: the check-validity argument adds nothing.
HRESULT32 HRLN_SSL_ReInitServerCerts(HRLN_USER_HANDLE a_hUser, uint32_t /*a_bCheckValidity*/, uint32_t a_bRenewUnfit)
{
    HRLN_GUARD_RUNNING(MODULE_TLS, HRLN_SSL_g.bShuttingDown);
    if (HRLN_SSL_g.pCertstore == nullptr) {
        return SSL_NOT_READY;
    }
    MSTR* const* ppmstrAddresses = nullptr;
    uint32_t unAddresses = HttpsAddresses(&ppmstrAddresses);
    // The cap keeps the names inside astrNames, whose one extra slot is for the generic
    // certificate.
    unAddresses = unAddresses < HRLN_CFG_MAX_ADDRESSES ? unAddresses : HRLN_CFG_MAX_ADDRESSES;
    HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL: Re-Init for server-certs: %zu addresses\n", static_cast<size_t>(unAddresses));
    HRLN_STRARG astrNames[HRLN_CFG_MAX_ADDRESSES + 1];
    uint32_t unNames = 0;
    if (HRLN_SSL_g.bHasGenericCert) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL: Re-Init for default servercert\n");
        // With a generic certificate the list has at least this one name, so a configuration
        // without addresses is an error only in the other branch.
        astrNames[unNames++] = HRLN_SSL_g.pmstrGenericCert;
    } else if (unAddresses == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, SSL_NOT_READY, "unAddrCount == 0 was TRUE:\n    NO HTTPS address configured\n");
    }
    for (uint32_t i = 0; i < unAddresses; ++i) {
        const MSTR* pmstr = ppmstrAddresses[i];
        // The lengths must agree before the text is compared without regard to case: "ANY" matches
        // "any", but "anything" does not.
        const auto Is = [&](const char* a_str) {
            return pmstr->unLength == std::strlen(a_str) && strncasecmp(pmstr->strContent, a_str, pmstr->unLength) == 0;
        };
        // The configured words "any" and "localhost" are replaced by the stored addresses. If none
        // is stored, the word itself is passed on as the name.
        if (Is("any") && HRLN_SSL_g.strAnyAddress[0] != '\0') {
            astrNames[unNames++] = HRLN_SSL_g.strAnyAddress;
        } else if (Is("localhost") && HRLN_SSL_g.strLoopbackAddress[0] != '\0') {
            astrNames[unNames++] = HRLN_SSL_g.strLoopbackAddress;
        } else {
            astrNames[unNames++] = pmstr;
        }
    }
    // Noted before the renewal is tried, so a renewal that fails also starts a new waiting period
    // instead of being repeated at the next timer run.
    if (a_bRenewUnfit != 0) {
        NoteCertCheck();
    }
    const HRLN_SSL_SETTINGS& certs = HRLN_SSL_g.cfg.certs;
    // With a_bRenewUnfit set, bValidateConfig 0 skips the configuration checks but not the time
    // check, and 1 skips neither. With a_bRenewUnfit 0 the next statement overrides this and skips
    // both, whatever the setting.
    uint32_t unFlags = certs.bValidateConfig == 0 ? uint32_t{HRLN_CERTSTORE_REINIT_IGNORE_CHECKS} : 0u;
    if (a_bRenewUnfit == 0) {
        unFlags = HRLN_CERTSTORE_REINIT_IGNORE_CHECKS | HRLN_CERTSTORE_REINIT_IGNORE_TIME;
    }
    unFlags |= HRLN_SSL_g.bHasGenericCert ? uint32_t{HRLN_CERTSTORE_REINIT_ALTNAMES} : 0u;
    // Whatever ValidateTime says, a certificate the calendar has not reached
    // or has passed (or nearly) is renewed: the calendar is the one clock the
    // drive has, and a client's is most likely near it.
    unFlags |= certs.bAutoCreateCACert != 0 ? uint32_t{HRLN_CERTSTORE_REINIT_CREATE_CA} : 0u;
    unFlags |= certs.bIgnoreForeignCerts != 0 ? uint32_t{HRLN_CERTSTORE_REINIT_KEEP_FOREIGN} : 0u;
    const HRESULT32 result = Store().ReInitCerts(HRLN_SSL_g.pmstrServerStore, a_hUser, unFlags, "", unNames, astrNames);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_TLS), " Failed: ReInit of SSL servercerts failed\n");
    }
    // HRLN_CERTSTORE_CREATED is a success code of its own and tells "a new certificate was made"
    // from plain success.
    const bool bCreated = result == HRLN_CERTSTORE_CREATED;
    if (bCreated) {
        HRLN_SSL_g.bNewOnLastReinit = true;
    }
    // Reached only on success. After an error the event is left to the caller, which
    // HRLN_SSL_ReinitAndReloadSSLCertificates tracks with bPublished.
    HRLN_SSL_PublishEvent(bCreated ? 1 : 0);
    // The status survives the change of module id; RenewServerCertsWhenDue compares it with
    // HRLN_CERTSTORE_CREATED retagged in the same way.
    return HRLN_RETAG(result, MODULE_TLS);
}

// Connections alive at a reload stay on the context they began with (the
// library keeps it for them) while new clients get the new one at once; the
// switch is complete, and its event raised, when the last of the old ones has
// gone, at the latest SSL_SWITCH_BOUND_MS later (HRLN_SSL_TimerCB).
HRESULT32 HRLN_SSL_ReinitAndReloadSSLCertificates(uint32_t a_unKinds, uint32_t a_bCloseConnections, uint32_t a_bRebuildContext)
{
    const HRLN_USER_HANDLE hUser = HRLN_SSL_SystemUser();
    HRLN_GUARD_RUNNING(MODULE_TLS, HRLN_SSL_g.bShuttingDown);
    HRLN_SSL_g.unCertsToReload = a_unKinds;
    if (HRLN_SSL_g.pTLSLib == nullptr || HRLN_SSL_g.pCertstore == nullptr) {
        return SSL_NOT_READY;
    }
    // One reload at a time: a second one is refused while the first is running or while
    // connections of the last switch are still alive.
    if (HRLN_SSL_g.bReInitInProgress || HRLN_SSL_g.bRequestReInit) {
        HRLN_FAIL(HRLN_LVL_INFO, SSL_BUSY,
                  "HRLN_SSL_g_bReInitInProgress || HRLN_SSL_g_bRequestReInit was TRUE:\n    ReInit already processed\n");
    }
    // True only when the server bit is set and the no-renew bit is clear; with both set, the
    // certificates are reloaded without being renewed.
    const bool bRenew = (a_unKinds & (SSL_REINIT_SERVER | SSL_REINIT_NO_RENEW)) == SSL_REINIT_SERVER;
    HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL ReinitAndReloadCertificates CertsToReload=0x%x KillConns=%d ReInit=%d\n", a_unKinds,
             a_bCloseConnections != 0 ? 1 : 0, bRenew ? 1 : 0);
    const bool bSwitchWaits = HRLN_SSL_g.unSessionCount != 0;
    if (bSwitchWaits) {
        // Marks the connections that exist before the context is rebuilt. Those that begin later
        // lack the mark and do not hold up the switch.
        for (TlsConnectionContext* p = HRLN_SSL_g.pHead; p != nullptr; p = p->pNext) {
            p->byFlagsB |= SSL_B_OLD_CONTEXT;
        }
        HRLN_SSL_g.unOldSessionCount = HRLN_SSL_g.unSessionCount;
        // Set before the timer period is chosen, because HRLN_SSL_TimerPeriod reads this flag.
        HRLN_SSL_g.bRequestReInit = true;
        HRLN_SSL_SetTimerPeriod();  // the bound is watched every SSL_TIMER_MS
        HRLN_SSL_g.bSwitchCreated = false;
        HRLN_SSL_g.unSwitchStartTick = HRLN_g_pMCB->pTimer->GetTickCount();
    }
    // There is no return between here and the line that clears the flag. An early exit in between
    // would leave it set, and every later reload would be answered with SSL_BUSY.
    HRLN_SSL_g.bReInitInProgress = true;
    HRLN_SSL_g.bCertMgtInitialized = false;
    HRLN_SSL_g.bTrustedClientsAvailable = false;
    HRESULT32 result = HRLN_SSL_ReadXMLParameters();
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Cannot get SSL configuration parameters.\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        const HRLN_CORE_TLS_SETTINGS* pParams = nullptr;
        HRLN_GetOption(HRLN_g_pMCB, HRLN_OPTION_TLS_SERVER_SETTINGS, &pParams);
        result = HRLN_SSL_DefineServerParams(pParams, 0);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: No server certificates configured!\n");
        }
    }
    // Tells whether HRLN_SSL_ReInitServerCerts has already passed the event on, so that it is not
    // raised twice for one reload.
    bool bPublished = false;
    if (!HRLN_IS_ERROR(result)) {
        HRLN_SSL_CreateStores(hUser);
        if (HRLN_SSL_g.cfg.certs.bAutoCreate != 0) {
            // Called even when nothing is to be renewed; the last argument then makes the store
            // skip its configuration and time checks.
            result = HRLN_SSL_ReInitServerCerts(hUser, 0, bRenew ? 1 : 0);
            bPublished = !HRLN_IS_ERROR(result);
        }
    }
    if (!HRLN_IS_ERROR(result) && a_bRebuildContext != 0) {
        result = HRLN_SSL_ReInitAll(0);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: ReInitAll.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL ReinitAndReloadSSLCertificates DONE\n");
    }
    HRLN_SSL_g.bReInitInProgress = false;
    // Every reinitialisation ends with the event, so that its waiters learn of it.
    if (!bPublished) {
        HRLN_SSL_PublishEvent(0);
    }
    if (!bSwitchWaits) {
        return result;
    }
    if (HRLN_IS_ERROR(result)) {
        // Nothing new to switch to: the connections stay as they are.
        HRLN_SSL_g.bRequestReInit = false;
        for (TlsConnectionContext* p = HRLN_SSL_g.pHead; p != nullptr; p = p->pNext) {
            p->byFlagsB &= static_cast<uint8_t>(~SSL_B_OLD_CONTEXT);
        }
        HRLN_SSL_g.unOldSessionCount = 0;
        return result;
    }
    // The connections are told to shut down instead of being waited for, and the call answers
    // SSL_OK rather than SSL_DEFERRED.
    if (a_bCloseConnections != 0) {
        HRLN_SSL_ShutdownAll();
        return SSL_OK;
    }
    // The reload itself has succeeded here. SSL_DEFERRED says that older connections still run on
    // the replaced context; HRLN_SSL_OldConnectionGone finishes the switch.
    HRLN_FAIL(HRLN_LVL_INFO, SSL_DEFERRED, "ReinitSSLCertificates DEFERRED, %zu active SSL sessions\n", HRLN_SSL_g.unSessionCount);
}

// Counts down the connections of a switch and completes it at zero. It is meant for connections
// marked SSL_B_OLD_CONTEXT: counting a newer one would end the switch too early.
void HRLN_SSL_OldConnectionGone()
{
    // The count is zero after a failed reload, and an unsigned decrement would wrap.
    if (HRLN_SSL_g.unOldSessionCount > 0) {
        --HRLN_SSL_g.unOldSessionCount;
    }
    if (HRLN_SSL_g.unOldSessionCount == 0 && HRLN_SSL_g.bRequestReInit) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL: every connection runs on the reloaded certificates\n");
        // Cleared before the event is published, since HRLN_SSL_PublishEvent holds the event back
        // while this flag is set.
        HRLN_SSL_g.bRequestReInit = false;
        HRLN_SSL_PublishEvent(HRLN_SSL_g.bSwitchCreated ? 1 : 0);
        HRLN_SSL_g.bSwitchCreated = false;
    }
}

namespace {

// Connections a switch left past its bound are asked to close (once each).
void CloseOverdueOldConnections()
{
    const HRLN_TIMER_IF* pTimer = HRLN_g_pMCB->pTimer;
    // An error from CheckElapsed is the sign that the bound has passed; success means there is
    // still time, and nothing is closed.
    if (!HRLN_SSL_g.bRequestReInit ||
        !HRLN_IS_ERROR(pTimer->CheckElapsed(pTimer->GetTickCount(), HRLN_SSL_g.unSwitchStartTick, SSL_SWITCH_BOUND_MS, nullptr))) {
        return;
    }
    for (TlsConnectionContext* p = HRLN_SSL_g.pHead; p != nullptr; p = p->pNext) {
        // Comparing both bits with the first alone selects connections that are old and have not
        // been asked yet. Once SSL_B_CLOSE_ASKED is set, later timer runs pass them by.
        if ((p->byFlagsB & (SSL_B_OLD_CONTEXT | SSL_B_CLOSE_ASKED)) == SSL_B_OLD_CONTEXT && p->pfnRaiseException != nullptr) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL: closing ctx=%p, still on the replaced certificates\n", static_cast<void*>(p));
            p->byFlagsB |= SSL_B_CLOSE_ASKED;
            p->pfnRaiseException(p->pSocket, 1);
        }
    }
}

// Whether the calendar was set since the last check of the certificates' times:
// it moved other than the tick did (a step of any size either way, or one the
// difference cannot hold). Measured against the check, not the timer's last
// run, so a step seen while a check could not run is not lost.
bool CalendarWasSet(const HRLN_TIME& a_tNow, uint32_t a_unTick)
{
    int32_t nSeconds = 0;
    if (HRLN_IS_ERROR(HRLN_g_pMCB->pTimer->DiffUnpacked(&a_tNow, &HRLN_SSL_g.tCheckCalendar, &nSeconds))) {
        return true;
    }
    // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFF00 to 0x00000100 gives
    // 0x200, or 512 ms.
    const uint32_t unTickMs = a_unTick - HRLN_SSL_g.unCheckTick;
    // The product needs 64 bits, as 32 signed bits of milliseconds hold less than 25 days. If the
    // tick advanced 3,600,000 ms and the calendar 3,600 s, the step is 0; if the calendar was also
    // put forward an hour, it is 7,200,000 - 3,600,000 = 3,600,000 ms.
    const int64_t llStep = static_cast<int64_t>(nSeconds) * 1000 - static_cast<int64_t>(unTickMs);
    // Widened before the sign is changed, so the lower limit is negative even if the constant is
    // unsigned.
    return llStep > SSL_CALENDAR_SLACK_MS || llStep < -static_cast<int64_t>(SSL_CALENDAR_SLACK_MS);
}

// A server certificate is renewed without waiting for a restart or a reload
// once the calendar has brought it near its end (or past it), or has been set
// back before its start: checked once an hour of tick, and when the calendar
// was set (seen by the next client's connection, a_bCalendarOnly). The
// renewal's own checks decide, and only a new certificate reloads the context.
void RenewServerCertsWhenDue(bool a_bCalendarOnly)
{
    const HRLN_TIMER_IF* pTimer = HRLN_g_pMCB->pTimer;
    // Leaves while a reload or switch is under way, before the certificates are initialised, and
    // where there is no server store or no automatic creation.
    if (HRLN_SSL_g.bRequestReInit || HRLN_SSL_g.bReInitInProgress || !HRLN_SSL_g.bCertMgtInitialized || !HRLN_SSL_g.bHasServerStore ||
        HRLN_SSL_g.cfg.certs.bAutoCreate == 0) {
        return;
    }
    HRLN_TIME tNow{};
    if (HRLN_IS_ERROR(pTimer->GetSystemTime(&tNow))) {
        return;
    }
    const uint32_t unTick = pTimer->GetTickCount();
    // The calendar-only call goes on only if an earlier check exists and the calendar was set
    // since. The timer's call goes on if there was no check yet, if the calendar was set, or if
    // SSL_CERT_CHECK_MS has passed since the last check.
    if (a_bCalendarOnly ? !HRLN_SSL_g.bCertChecked || !CalendarWasSet(tNow, unTick)
                        : HRLN_SSL_g.bCertChecked && !CalendarWasSet(tNow, unTick) &&
                              !HRLN_IS_ERROR(pTimer->CheckElapsed(unTick, HRLN_SSL_g.unCheckTick, SSL_CERT_CHECK_MS, nullptr))) {
        return;
    }
    // The last argument requests a real renewal, which also notes the time of this check and so
    // starts the next period.
    const HRESULT32 result = HRLN_SSL_ReInitServerCerts(HRLN_SSL_SystemUser(), 0, 1);
    if (result == HRLN_RETAG(HRLN_CERTSTORE_CREATED, MODULE_TLS)) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "SSL: server certificate renewed, reloading\n");
        // Rebuilds the context without closing connections: existing ones stay on the old context
        // until they end or the switch reaches its bound.
        HRLN_SSL_ReinitAndReloadSSLCertificates(SSL_REINIT_KINDS, 0, 1);
    }
}

}  // namespace

HRESULT32 HRLN_SSL_TimerCB(void*, HRESULT32 a_unStatus, uint32_t, uint32_t)
{
    if (HRLN_STATUS(a_unStatus) != ST_TIMER_DUE || HRLN_SSL_g.bShuttingDown) {
        return SSL_OK;
    }
    CloseOverdueOldConnections();
    RenewServerCertsWhenDue(false);
    // Chosen after both steps, because the renewal may have begun a switch. This is also where the
    // period returns to SSL_CERT_CHECK_MS after a switch, since HRLN_SSL_OldConnectionGone does
    // not touch the timer.
    HRLN_SSL_SetTimerPeriod();
    return HRLN_RESULT(ST_CALL_AGAIN, MODULE_TLS);
}

void HRLN_SSL_SetTimerPeriod()
{
    // A handle of 0 means there is no timer to adjust, so a reload can call this at any time.
    if (HRLN_SSL_g.hTimer != 0) {
        HRLN_g_pMCB->pTimer->ReactivateTimer(HRLN_SSL_g.hTimer, static_cast<int32_t>(HRLN_SSL_TimerPeriod()));
    }
}

uint32_t HRLN_SSL_TimerPeriod()
{
    // Short while a switch is pending, so that its bound is noticed in time; otherwise the
    // interval of the certificate check.
    return HRLN_SSL_g.bRequestReInit ? SSL_TIMER_MS : SSL_CERT_CHECK_MS;
}

void HRLN_SSL_RenewWhenCalendarSet()
{
    RenewServerCertsWhenDue(true);
}

// Serves two kinds of request. With SSL_REINIT_END_CONN it only deals with the state a reload left
// behind and ignores the other bits; otherwise it checks the request and starts a reload.
HRESULT32 HRLN_SSL_ReinitSSLCertificates(uint32_t a_unRequest)
{
    HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL ReinitSSLCertificates\n");
    if ((a_unRequest & SSL_REINIT_END_CONN) != 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL ReinitSSLCertificates: terminate conn, sessioncount=%zu\n", HRLN_SSL_g.unSessionCount);
        if (HRLN_SSL_g.bRequestReInit || HRLN_SSL_g.bReInitInProgress) {
            // With a single session left, ending it lets the switch complete. With more than one,
            // nothing is closed and the caller gets SSL_STILL_BUSY.
            if (HRLN_SSL_g.unSessionCount == 1) {
                HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL ReinitSSLCertificates terminates current session\n");
                HRLN_SSL_ShutdownAll();
                return SSL_OK;
            }
            HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL ReinitSSLCertificates still BUSY!\n");
            return SSL_STILL_BUSY;
        }
        HRLN_SSL_g.bNewOnLastReinit = false;
        return SSL_OK;
    }
    const bool bRenew = (a_unRequest & (SSL_REINIT_SERVER | SSL_REINIT_NO_RENEW)) == SSL_REINIT_SERVER;
    // Refused up front, because without automatic creation the reload would skip
    // HRLN_SSL_ReInitServerCerts and renew nothing.
    if (bRenew && HRLN_SSL_g.cfg.certs.bAutoCreate == 0) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_SSL_ReinitSSLCertificates", SSL_NO_AUTOCREATE, "%s",
                     "SSL ReinitSSLCertificates: autocreate of servercerts is not configured!\n");
    }
    if (bRenew) {
        // Cleared first, because HRLN_SSL_ReInitServerCerts only ever sets the flag; afterwards it
        // tells whether a certificate was created since this request.
        HRLN_SSL_g.bNewOnLastReinit = false;
    }
    // The no-renew bit is passed along with the kinds because the callee works out again whether
    // to renew. The wish to close connections travels as its own argument.
    const HRESULT32 result = HRLN_SSL_ReinitAndReloadSSLCertificates(a_unRequest & (SSL_REINIT_KINDS | SSL_REINIT_NO_RENEW),
                                                                     (a_unRequest & SSL_REINIT_CLOSE_CONNS) != 0 ? 1 : 0, 1);
    return HRLN_RETAG(result, MODULE_TLS);
}
