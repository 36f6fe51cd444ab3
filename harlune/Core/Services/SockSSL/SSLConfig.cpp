// How the service's one library context is built: the "SSL" section of
// WebCfg.xml, the server parameter record, the ports that ask for client
// certificates, the options, groups, session cache and ALPN.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnConfig.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/SockSSL/SSLInternal.h"
#include "harlune/Core/Services/XML/XML.h"

namespace {

const HRLN_PORTTLSLIB_IF& TLS()
{
    return *HRLN_SSL_g.pTLSLib;
}

bool IsTrueText(const MSTR& a_mstr)
{
    // Lengths are compared first because a view carries its own length and need not end in a zero
    // byte. "TRUE" matches with length 4, while "yes " with a trailing blank does not match "yes".
    const auto Is = [&](const char* a_str) {
        const size_t unLength = std::strlen(a_str);
        return a_mstr.unLength == unLength && strncasecmp(a_mstr.strContent, a_str, unLength) == 0;
    };
    return a_mstr.strContent != nullptr && (Is("yes") || Is("true"));
}

// An attribute that is present sets the value to 1 ("yes", "true", any case) or 0.
void ReadBool(HRLN_XML_NODE a_node, const char* a_strName, uint32_t* a_pbValue)
{
    // With a null node or a missing attribute the target is left alone, so callers set the default
    // beforehand and need not check that the element exists.
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    if (a_node != nullptr && !HRLN_IS_ERROR(HRLN_SSL_g.pXML->QueryAttributeByName(a_node, a_strName, 1, &mstrValue))) {
        *a_pbValue = IsTrueText(mstrValue) ? 1 : 0;
    }
}

bool ReadText(HRLN_XML_NODE a_node, const char* a_strName, MSTR* a_pmstrValue)
{
    *a_pmstrValue = MSTR_EMPTY_VIEW();
    // The output is emptied before the query, so it can be read even when this returns false. True
    // means only that the attribute is present; its text may still be empty.
    return a_node != nullptr && !HRLN_IS_ERROR(HRLN_SSL_g.pXML->QueryAttributeByName(a_node, a_strName, 1, a_pmstrValue));
}

HRLN_XML_NODE Child(HRLN_XML_NODE a_parent, const char* a_strTag)
{
    // A failed search and an absent tag both come back as nullptr, which lets the callers use the
    // result directly as the loop condition.
    HRLN_XML_NODE node = nullptr;
    if (HRLN_IS_ERROR(HRLN_SSL_g.pXML->FindNodeByTagname(a_parent, HRLN_XML_NAV_FIRST_CHILD, a_strTag, &node))) {
        return nullptr;
    }
    return node;
}

HRLN_XML_NODE NextSibling(HRLN_XML_NODE a_node, const char* a_strTag)
{
    HRLN_XML_NODE node = nullptr;
    if (HRLN_IS_ERROR(HRLN_SSL_g.pXML->FindNodeByTagname(a_node, HRLN_XML_NAV_NEXT_SIBLING, a_strTag, &node))) {
        return nullptr;
    }
    return node;
}

HRESULT32 HRLN_SSL_GetNumber(HRLN_XML_NODE a_node, const char* a_strName, uint32_t* a_punValue)
{
    // A missing attribute is a success that keeps the caller's default, while a present but empty,
    // unreadable or too large one is an error. The target is written only after all checks, so a
    // failure leaves it unchanged.
    MSTR mstrValue;
    if (!ReadText(a_node, a_strName, &mstrValue)) {
        return SSL_OK;
    }
    if (mstrValue.unLength == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, SSL_NULL, "Value required for '%s'\n", a_strName);
    }
    size_t unValue = 0;
    const HRESULT32 result = HRLN_SSL_g.pString->ToSizet(&mstrValue, &unValue, nullptr);
    // The conversion yields a size_t, which may be wider than the 32-bit target. 4294967296, for
    // instance, would become 0 in the cast if it were not refused here.
    if (HRLN_IS_ERROR(result) || unValue > UINT32_MAX) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_TLS) : SSL_NULL, "Converting '%s' failed\n",
                  a_strName);
    }
    *a_punValue = static_cast<uint32_t>(unValue);
    return SSL_OK;
}

HRESULT32 HRLN_SSL_CfgDefineCipherSuites(HRLN_XML_NODE a_node)
{
    // Collects the names of the suites in use and passes them to the TLS library in one call, in
    // document order. The ECDH and TLS 1.3 settings feed the flags, so they must be in cfg before
    // this runs.
    HRLN_SSL_CONFIG& cfg = HRLN_SSL_g.cfg;
    cfg.bServerPrio = 1;
    cfg.bCheckConfig = 1;
    cfg.bSortByStrength = 1;
    ReadBool(a_node, "SortByStrength", &cfg.bSortByStrength);
    ReadBool(a_node, "ServerPrio", &cfg.bServerPrio);
    ReadBool(a_node, "CheckConfig", &cfg.bCheckConfig);
    uint32_t unChildren = 0;
    // The count covers child elements of whatever tag, so it is an upper bound for the
    // CIPHER-SUITE elements and sizes the array before they are read.
    HRLN_SSL_g.pXML->GetChildCount(a_node, HRLN_XML_KIND_ELEMENT, &unChildren);
    MSTR* pamstrNames = nullptr;
    if (unChildren != 0) {
        pamstrNames = static_cast<MSTR*>(HRLN_SSL_g.pMem->NewZeroed(unChildren * sizeof(MSTR)));
        if (pamstrNames == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_TLS, "pamstrCS");
        }
    }
    uint32_t unCount = 0;
    uint32_t unSeen = 0;
    HRESULT32 result = SSL_OK;
    // unSeen counts the elements visited, skipped ones included, and stops at the allocated size.
    // As unCount never runs ahead of it, the write into pamstrNames stays within the array.
    for (HRLN_XML_NODE node = Child(a_node, "CIPHER-SUITE"); node != nullptr && unSeen < unChildren;
         node = NextSibling(node, "CIPHER-SUITE"), ++unSeen) {
        // A suite counts only if it says so: without a Use attribute it is passed over.
        uint32_t bUse = 0;
        ReadBool(node, "Use", &bUse);
        if (bUse == 0) {
            continue;
        }
        MSTR mstrName;
        if (!ReadText(node, "Name", &mstrName)) {
            // A suite in use without a name voids the whole list. Breaking out instead of
            // returning lets the array be freed below.
            result = SSL_NULL;
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "CIPHER-SUITES", result, "missing CIPHER-NAME for %s!\n", "CIPHER-SUITES");
            break;
        }
        pamstrNames[unCount++] = mstrName;
    }
    if (!HRLN_IS_ERROR(result)) {
        // With sorting, checking, TLS 1.3 and ECDH all on, the flags are 0x01 + 0x02 + 0x10 + 0x40
        // = 0x53.
        const uint32_t unFlags = (cfg.bSortByStrength != 0 ? 0x01u : 0u) | (cfg.bCheckConfig != 0 ? 0x02u : 0u) |
                                 (cfg.bTLSv1_3 != 0 ? 0x10u : 0u) | (cfg.bECDH != 0 ? 0x40u : 0u);
        result = HRLN_RETAG(TLS().DefineSSLCipherSuites(pamstrNames, unCount, unFlags), MODULE_TLS);
        if (!HRLN_IS_ERROR(result)) {
            // A result can succeed and still carry ST_IGNORED. That marks the configuration as
            // inconsistent and is logged, but it is not an error for the caller.
            cfg.bConsistent = HRLN_HAS_STATUS(result, ST_IGNORED) ? 0 : 1;
            if (cfg.bConsistent == 0) {
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "SSL: inconsistent configuration!!\n");
            }
            HRLN_SSL_g.unCipherSuiteCount = unCount;
            result = SSL_OK;
        }
    }
    // Only the array is released. Its elements are views of attribute text owned by the XML
    // document, so this function must finish before the configuration base is freed.
    HRLN_SSL_g.pMem->Free(pamstrNames);
    return result;
}

HRESULT32 HRLN_SSL_CfgGetCertReqConfig(HRLN_XML_NODE a_node)
{
    HRLN_SSL_g.cfg.bFailIfNoTrustedClientCerts = 0;
    ReadBool(a_node, "FailIfNoTrustedClientCerts", &HRLN_SSL_g.cfg.bFailIfNoTrustedClientCerts);
    HRLN_CORE_SERVER_ENTRY* pServers = nullptr;
    uint32_t unServers = 0;
    if (HRLN_IS_ERROR(HRLN_GetOption(HRLN_g_pMCB, HRLN_OPTION_SERVERS, &pServers, &unServers)) || pServers == nullptr) {
        // Without a server list the inner loop has nothing to match, so the PORT elements are read
        // but configure no port.
        unServers = 0;
    }
    for (HRLN_XML_NODE node = Child(a_node, "PORT"); node != nullptr; node = NextSibling(node, "PORT")) {
        MSTR mstrId;
        ReadText(node, "Id", &mstrId);
        uint32_t bFailIfNoCert = 0;
        ReadBool(node, "FailIfNoCert", &bFailIfNoCert);
        // The Id of a PORT element is a pattern, so one element can cover several servers. Servers
        // that do not match, or are not secure, are passed over.
        for (uint32_t i = 0; i < unServers; ++i) {
            const HRLN_CORE_SERVER_ENTRY& server = pServers[i];
            if (server.pmstrId == nullptr || HRLN_IS_ERROR(HRLN_SSL_g.pString->Glob(server.pmstrId, &mstrId))) {
                continue;
            }
            if ((server.unFlags & HRLN_SERVER_FLAG_SECURE) == 0) {
                HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL Config PortsCertreq: %.*s IGNORED, is not an SSL server!\n",
                         static_cast<int>(server.pmstrId->unLength), server.pmstrId->strContent);
                continue;
            }
            // A port appears once in the table. If a later PORT element matches it again, the
            // existing entry is updated, so the last FailIfNoCert read for a port wins.
            const int32_t nIndex = HRLN_SSL_FindCertReqPort(server.unPort);
            if (nIndex >= 0) {
                HRLN_SSL_g.abCertReqFailIfNoCert[nIndex] = bFailIfNoCert;
            } else if (HRLN_SSL_g.unCertReqPortCount >= SSL_MAX_CERTREQ_PORTS) {
                HRLN_FAIL(HRLN_LVL_WARNING, SSL_NO_MEMORY,
                          "HRLN_SSL_g_unPortWithCertReqCount < HRLN_HTTP_MAX_ADDRESSES was FALSE:\n    too many certreq ports!\n");
            } else {
                // The two arrays run in parallel: the same index holds the port and its flag. The
                // count goes up only after both are written.
                HRLN_SSL_g.aunCertReqPorts[HRLN_SSL_g.unCertReqPortCount] = server.unPort;
                HRLN_SSL_g.abCertReqFailIfNoCert[HRLN_SSL_g.unCertReqPortCount] = bFailIfNoCert;
                ++HRLN_SSL_g.unCertReqPortCount;
            }
            HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL Config PortsCertreq: %.*s port=%hu configured for certificate request\n",
                     static_cast<int>(server.pmstrId->unLength), server.pmstrId->strContent, server.unPort);
        }
    }
    return SSL_OK;
}

// Keeps an own copy of a configured name (the record's views belong to the core).
HRESULT32 SetName(MSTR** a_ppmstr, const MSTR* a_pmstrValue, bool* a_pbPresent)
{
    // The old copy is released before the new value is looked at, so passing an empty or null name
    // is how a setting is removed.
    if (*a_ppmstr != nullptr) {
        HRLN_SSL_g.pString->Free(a_ppmstr);
    }
    *a_pbPresent = a_pmstrValue != nullptr && a_pmstrValue->strContent != nullptr && a_pmstrValue->unLength != 0;
    if (!*a_pbPresent) {
        return SSL_OK;
    }
    const HRESULT32 result = HRLN_SSL_g.pString->Copy(a_pmstrValue, a_ppmstr);
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_TLS) : SSL_OK;
}

void FreeALPN()
{
    // The entries are separate allocations and must go before the array that points to them.
    // Resetting the count makes a second call, or a lookup in the callback, find no entries.
    for (uint32_t i = 0; i < HRLN_SSL_g.unALPNCount; ++i) {
        HRLN_SSL_g.pMem->Free(HRLN_SSL_g.apbyALPN[i]);
    }
    HRLN_SSL_g.pMem->Free(HRLN_SSL_g.apbyALPN);
    HRLN_SSL_g.apbyALPN = nullptr;
    HRLN_SSL_g.unALPNCount = 0;
}

void InstallALPN()
{
    if (HRLN_SSL_g.pCtx != nullptr) {
        // With no names configured the callback is removed altogether. Left in place, it would
        // find nothing in common and end each handshake that offers ALPN with an alert.
        TLS().SSL_CTX_set_alpn_select_cb(HRLN_SSL_g.pCtx, HRLN_SSL_g.unALPNCount != 0 ? HRLN_SSL_ALPN_CB : nullptr, nullptr);
    }
}

}  // namespace

int32_t HRLN_SSL_FindCertReqPort(uint16_t a_unPort)
{
    // The loop variable is one above the index because it is unsigned and could not go below zero:
    // three ports are checked at 2, 1 and 0. The result indexes both certificate request arrays,
    // and -1 means the port is not listed.
    for (uint32_t i = HRLN_SSL_g.unCertReqPortCount; i > 0; --i) {
        if (HRLN_SSL_g.aunCertReqPorts[i - 1] == a_unPort) {
            return static_cast<int32_t>(i - 1);
        }
    }
    return -1;
}

HRESULT32 HRLN_SSL_ReadXMLParameters()
{
    if (HRLN_g_pMCB == nullptr || HRLN_SSL_g.pXML == nullptr) {
        return SSL_NOT_READY;
    }
    HRLN_GUARD_RUNNING(MODULE_TLS, HRLN_SSL_g.bShuttingDown);
    HRLN_XML_NODE ndeConfigBase = nullptr;
    HRLN_g_pMCB->GetConfigBase("SSL", &ndeConfigBase);
    if (ndeConfigBase == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "ndeConfigBase was HRLN_NULL No ConfigBase SSL.\n");
        return SSL_NO_CONFIG;
    }
    HRLN_SSL_CONFIG& cfg = HRLN_SSL_g.cfg;
    // Defaults go in before the attributes are read, since ReadBool and HRLN_SSL_GetNumber write
    // only what they find. Both accept the null node of a missing section.
    cfg.bECDH = 1;
    cfg.unECDHKeyLength = 256;
    HRESULT32 result = SSL_OK;
    HRLN_XML_NODE node = Child(ndeConfigBase, "ECDH-SETTINGS");
    ReadBool(node, "Use", &cfg.bECDH);
    result = HRLN_SSL_GetNumber(node, "KeyLength", &cfg.unECDHKeyLength);
    // Without the TLS library the suites cannot be defined, so that section is left out and the
    // remaining settings are still read.
    if (!HRLN_IS_ERROR(result) && HRLN_SSL_g.pTLSLib != nullptr) {
        node = Child(ndeConfigBase, "CIPHER-SUITES");
        if (node != nullptr) {
            result = HRLN_SSL_CfgDefineCipherSuites(node);
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        node = Child(ndeConfigBase, "PortsRequestingClientCerts");
        if (node != nullptr) {
            // The result is not passed on: if the port table fills up, the ports recorded so far
            // stay and reading continues.
            HRLN_SSL_CfgGetCertReqConfig(node);
        }
        ReadBool(Child(ndeConfigBase, "SSL-CACHING"), "Server", &cfg.bServerCache);
        node = Child(ndeConfigBase, "SERVER-CERTS");
        ReadBool(node, "ValidateTime", &cfg.certs.bValidateTime);
        ReadBool(node, "ValidateAlways", &cfg.certs.bValidateAlways);
        ReadBool(node, "ValidateConfig", &cfg.certs.bValidateConfig);
        ReadBool(node, "AutoCreate", &cfg.certs.bAutoCreate);
        ReadBool(node, "CreateForIPAddr", &cfg.bCreateForIPAddr);
        ReadBool(node, "AutoCreateCACert", &cfg.certs.bAutoCreateCACert);
        ReadBool(node, "IgnoreForeignCerts", &cfg.certs.bIgnoreForeignCerts);
        // Settings supplied by the program replace the whole cfg.certs block, whatever the XML
        // said. bCreateForIPAddr lies outside that block and keeps its value from the XML.
        if (HRLN_SSL_g.pSettings != nullptr) {
            cfg.certs = *HRLN_SSL_g.pSettings;
            HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL: OverrideSettings\n");
        }
    }
    // Reached after errors too, as the steps above record their result instead of returning. Nodes
    // and text views taken from the section must not be used after this.
    HRLN_g_pMCB->FreeConfigBase(&ndeConfigBase, 0);
    return result;
}

HRESULT32 HRLN_SSL_DefineServerParams(const void* a_psSSLServerParam, uint32_t a_bForce)
{
    HRLN_GUARD_PTR(MODULE_TLS, a_psSSLServerParam);
    const auto* pParams = static_cast<const HRLN_CORE_TLS_SETTINGS*>(a_psSSLServerParam);
    // If the option cannot be read the pointer stays null, which SetName treats as no template.
    const MSTR* pmstrTemplate = nullptr;
    HRLN_GetOption(HRLN_g_pMCB, HRLN_OPTION_SERVER_CERT_TEMPLATE, &pmstrTemplate);
    bool bTemplate = false;
    HRESULT32 result = SetName(&HRLN_SSL_g.pmstrServerStore, &pParams->mstrServerStore, &HRLN_SSL_g.bHasServerStore);
    if (!HRLN_IS_ERROR(result)) {
        result = SetName(&HRLN_SSL_g.pmstrTrustedClientStore, &pParams->mstrTrustedClientsStore, &HRLN_SSL_g.bHasTrustedClientStore);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = SetName(&HRLN_SSL_g.pmstrGenericCert, &pParams->mstrServerCertificate, &HRLN_SSL_g.bHasGenericCert);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = SetName(&HRLN_SSL_g.pmstrTemplate, pmstrTemplate, &bTemplate);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Checked after all names are taken over, so a call that fails here has already replaced the
    // earlier store, certificate and template names.
    if (!HRLN_SSL_g.bHasServerStore) {
        HRLN_FAIL(HRLN_LVL_WARNING, SSL_NOT_READY, "HRLN_SSL_g_bHasServerStore was FALSE:\n    NO server store\n");
    }
    if (!HRLN_SSL_g.bHasGenericCert) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS,
                 "SSL: Generic Cert configured per config.h, but will not be used since not requested in webcfg\n");
    }
    if (HRLN_SSL_g.cfg.bFailIfNoTrustedClientCerts != 0 && !HRLN_SSL_g.bHasTrustedClientStore) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "SSL: NO trusted client store defined! Client auth impossible!\n");
    }
    // Until certificate management has been started, the names are only stored, and
    // HRLN_SSL_ReInitAll does the rest later. After that, or when forced, a change takes effect at
    // once.
    if (HRLN_SSL_g.bCertMgtInitialized || a_bForce != 0) {
        const HRLN_USER_HANDLE hUser = HRLN_SSL_SystemUser();
        HRLN_SSL_CreateStores(hUser);
        return HRLN_SSL_InitCertMgt(hUser);
    }
    return SSL_OK;
}

HRESULT32 HRLN_SSL_ServerConfig(const void* a_psSSLServerParam, uint16_t a_unPort, const void* /*a_pAddress*/)
{
    HRLN_GUARD_PTR(MODULE_TLS, a_psSSLServerParam);
    // The 1 forces the stores to be created and certificate management to run now, even before
    // HRLN_SSL_ReInitAll has completed once.
    const HRESULT32 result = HRLN_SSL_DefineServerParams(a_psSSLServerParam, 1);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // From here on there are only warnings: a port that requests client certificates without
    // usable trusted clients still gets SSL_OK.
    if (HRLN_SSL_g.cfg.bFailIfNoTrustedClientCerts != 0 && HRLN_SSL_FindCertReqPort(a_unPort) >= 0) {
        if (!HRLN_SSL_g.bHasTrustedClientStore) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS,
                     "SSL Server: NO trusted client store defined! Client authentication impossible!");
        } else if (HRLN_SSL_g.bCertMgtInitialized && !HRLN_SSL_g.bTrustedClientsAvailable) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS,
                     "SSL Server: NO trusted client certs available although SSL client certificate request is configured\n");
        }
    }
    return SSL_OK;
}

HRESULT32 HRLN_SSL_ClientConfig(const void*, uint32_t, const void*)
{
    // A client setup is refused whatever the arguments are.
    HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "NO SSL client configured, 'HRLN_HAS_SSL_CLIENT' is FALSE!\n");
    return SSL_NOT_READY;
}

HRESULT32 HRLN_SSL_ReInitAll(uint32_t a_bReloadServerCerts)
{
    // Drops the generic certificate and the old context, builds a new context from cfg, then sets
    // up the certificates on it. The settings must therefore have been read before, and
    // certificates loaded into the old context do not carry over.
    const HRLN_USER_HANDLE hUser = HRLN_SSL_SystemUser();
    HRLN_GUARD_RUNNING(MODULE_TLS, HRLN_SSL_g.bShuttingDown);
    if (HRLN_SSL_g.pCertstore == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, SSL_NOT_READY, "HRLN_SSL_g_pCertstore was HRLN_NULL CertstoreSrv not available\n");
    }
    if (HRLN_SSL_g.pTLSLib == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, SSL_NOT_READY, "HRLN_SSL_g_pTLSLib was HRLN_NULL TLSlib not available\n");
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL ReInitAll ServerCertsReinit=%d\n", a_bReloadServerCerts != 0 ? 1 : 0);
    if (HRLN_SSL_g.hGenericCert != nullptr) {
        HRLN_SSL_g.pCert->FreeCert(&HRLN_SSL_g.hGenericCert);
    }
    if (HRLN_SSL_g.pCtx != nullptr) {
        // Connections still open hold their own reference to the old context, so the library
        // releases it only when the last of them is gone.
        TLS().SSL_CTX_free(HRLN_SSL_g.pCtx);
        // Cleared at once so that a failed SSL_CTX_new below does not leave the global pointing at
        // the released context.
        HRLN_SSL_g.pCtx = nullptr;
    }
    SSL_CTX* pCtx = TLS().SSL_CTX_new(TLS().TLS_method());
    if (pCtx == nullptr) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_TLS, "pOSSLCtx was HRLN_NULL OpenSSL context could not be created!\n");
        HRLN_SSL_ClearErrors();
    } else {
        // The global must be set before InstallALPN at the end of this block, which works on
        // HRLN_SSL_g.pCtx and does nothing while it is null.
        HRLN_SSL_g.pCtx = pCtx;
        const HRLN_SSL_CONFIG& cfg = HRLN_SSL_g.cfg;
        TLS().FindUndefinedCipherSuites(pCtx);
        TLS().CheckSSLCipherSuites(pCtx);
        // Starts from the options the library already has on, so its defaults survive the changes
        // below.
        uint64_t ullOptions = TLS().SSL_CTX_get_options(pCtx);
        if (cfg.bServerPrio != 0) {
            ullOptions |= SSL_OP_CIPHER_SERVER_PREFERENCE;
        }
        // Encrypt-then-MAC stays on and early data keeps its replay protection.
        ullOptions &= ~static_cast<uint64_t>(SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION);
        ullOptions |= SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION;
        // The library's protocol options switch versions off, so the settings are inverted: a
        // version whose flag is 0 adds its NO option, and one whose flag is 1 adds nothing.
        ullOptions |= cfg.bSSLv3 == 0 ? static_cast<uint64_t>(SSL_OP_NO_SSLv3) : 0;
        ullOptions |= cfg.bTLSv1_0 == 0 ? static_cast<uint64_t>(SSL_OP_NO_TLSv1) : 0;
        ullOptions |= cfg.bTLSv1_1 == 0 ? static_cast<uint64_t>(SSL_OP_NO_TLSv1_1) : 0;
        ullOptions |= cfg.bTLSv1_2 == 0 ? static_cast<uint64_t>(SSL_OP_NO_TLSv1_2) : 0;
        ullOptions |= cfg.bTLSv1_3 == 0 ? static_cast<uint64_t>(SSL_OP_NO_TLSv1_3) : 0;
        TLS().SSL_CTX_set_options(pCtx, ullOptions);
        if (cfg.bECDH != 0 && cfg.unECDHKeyLength != 0 && TLS().SSL_CTX_set_ecdh_groups(pCtx, cfg.unECDHKeyLength) == 0) {
            // The library's error queue belongs to the thread. An entry left behind could be taken
            // for the failure of a later, unrelated call.
            HRLN_SSL_ClearErrors();
            HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RESULT(ST_WRITE_FAILED, MODULE_TLS),
                      "iRet == 0 was TRUE:\n    Setting minimum ECDH key length failed\n");
        }
        TLS().SSL_CTX_set_no_renegotiation(pCtx);
        TLS().SSL_CTX_set_info_callback(pCtx, HRLN_SSL_InfoCB);
        // HRLN_SSL_VerifyInfoCB finds the connection's data through this index, so it must stay
        // the same across contexts.
        if (HRLN_SSL_g.nExIndex < 0) {
            // One index for the life of the module: the library never frees them.
            HRLN_SSL_g.nExIndex = TLS().SSL_get_ex_new_index(0, const_cast<char*>("MySSLCtx index"));
        }
        TLS().SSL_CTX_set_session_cache_mode(pCtx, cfg.bServerCache != 0 ? SSL_SESS_CACHE_SERVER : SSL_SESS_CACHE_OFF);
        // At most 64 sessions are cached, and the timeout below lets a session be resumed for 300
        // seconds.
        TLS().SSL_CTX_sess_set_cache_size(pCtx, 64);
        TLS().SSL_CTX_set_timeout(pCtx, 300);
        TLS().SSL_CTX_set_verify_depth(pCtx, 6);
        static const unsigned char kSessionIdContext[] = "HRSSL";
        // The library needs this context to resume sessions when client certificates are
        // requested. sizeof counts the terminator, so six bytes are used, well under the library's
        // limit of 32.
        TLS().SSL_CTX_set_session_id_context(pCtx, kSessionIdContext, sizeof(kSessionIdContext));
        // An idle connection gives its record buffers back: the connections
        // served one after the other share the same few.
        TLS().SSL_CTX_set_mode(pCtx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
        InstallALPN();
    }
    if (a_bReloadServerCerts != 0) {
        // Reloading comes before HRLN_SSL_InitCertMgt, so that call already works with the
        // reloaded certificates. It is passed the pending count, which is reset only after
        // success.
        HRLN_SSL_ReinitAndReloadSSLCertificates(HRLN_SSL_g.unCertsToReload, 0, 0);
    }
    const HRESULT32 result = HRLN_SSL_InitCertMgt(hUser);
    // Only success clears the pending count and the progress flag; after a failure both stay as
    // they were for the next attempt. bCertMgtInitialized also makes later
    // HRLN_SSL_DefineServerParams calls take effect at once.
    if (!HRLN_IS_ERROR(result)) {
        HRLN_SSL_g.unCertsToReload = 0;
        HRLN_SSL_g.bCertMgtInitialized = true;
        HRLN_SSL_g.bReInitInProgress = false;
        HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL ReInitAll DONE\n");
    }
    return result;
}

int HRLN_SSL_ALPN_CB(SSL*, const unsigned char** a_ppbyOut, unsigned char* a_pbyOutLen, const unsigned char* a_pbyIn,
                     unsigned int a_unInLen, void*)
{
    // Server order decides; a name counts only as a whole entry of the client's list.
    for (uint32_t i = 0; i < HRLN_SSL_g.unALPNCount; ++i) {
        const uint8_t* pbyName = HRLN_SSL_g.apbyALPN[i];
        for (unsigned int unPos = 0; unPos < a_unInLen;) {
            // The client's list is a row of length bytes, each followed by its name. For "h2" and
            // "http/1.1" it is 12 bytes long: the first entry starts at 0, the second at 0 + 1 + 2
            // = 3.
            const unsigned int unLength = a_pbyIn[unPos];
            // An entry that claims more bytes than are left ends the scan, so the comparison never
            // reads past the list. Above, 3 + 1 + 8 = 12 just fits.
            if (unPos + 1 + unLength > a_unInLen) {
                break;
            }
            if (unLength == pbyName[0] && std::memcmp(a_pbyIn + unPos + 1, pbyName + 1, unLength) == 0) {
                *a_ppbyOut = a_pbyIn + unPos + 1;
                *a_pbyOutLen = static_cast<unsigned char>(unLength);
                // The answer points into the client's list, not into the configured names, and
                // leaves out the length byte.
                return SSL_TLSEXT_ERR_OK;
            }
            unPos += 1 + unLength;
        }
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_TLS, "NO COMMON ALPN STRING FOUND!\n");
    // This ends the handshake instead of going on without a protocol. A client that sends no ALPN
    // extension does not trigger the callback and is unaffected.
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

HRESULT32 HRLN_SSL_SetALPNPatterns(uint32_t a_unCount, const char* const* a_astrNames)
{
    // The old names go first, so each call replaces the list. A count of zero or a null array
    // leaves it empty, and InstallALPN then removes the callback.
    FreeALPN();
    HRESULT32 result = SSL_OK;
    if (a_unCount != 0 && a_astrNames != nullptr) {
        // Sized for all names given. Skipped ones leave no gap, because entries are placed by
        // unALPNCount and not by i.
        HRLN_SSL_g.apbyALPN = static_cast<uint8_t**>(HRLN_SSL_g.pMem->NewZeroed(a_unCount * sizeof(uint8_t*)));
        if (HRLN_SSL_g.apbyALPN == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_TLS, "HRLN_SSL_g_aALPNPatterns");
        }
        for (uint32_t i = 0; i < a_unCount; ++i) {
            const size_t unLength = a_astrNames[i] != nullptr ? std::strlen(a_astrNames[i]) : 0;
            if (unLength == 0 || unLength > 255) {
                continue;  // not a protocol name the wire form can carry
            }
            auto* pbyEntry = static_cast<uint8_t*>(HRLN_SSL_g.pMem->New(static_cast<uint32_t>(unLength + 1)));
            if (pbyEntry == nullptr) {
                HRLN_MEMORY_ERROR(MODULE_TLS, "HRLN_SSL_g_aALPNPatterns[unIndex]");
                // The names stored so far stay in the list and are installed below, while the
                // caller still gets the error.
                result = SSL_NO_MEMORY;
                break;
            }
            // Stored in wire form, length byte first, so the callback can compare directly: "h2"
            // takes three bytes, 2, 'h' and '2'. One length byte is also why names over 255 are
            // skipped.
            pbyEntry[0] = static_cast<uint8_t>(unLength);
            std::memcpy(pbyEntry + 1, a_astrNames[i], unLength);
            HRLN_SSL_g.apbyALPN[HRLN_SSL_g.unALPNCount++] = pbyEntry;
        }
    }
    InstallALPN();
    return result;
}

void HRLN_SSL_FreeConfig()
{
    FreeALPN();
    // The loop runs over the addresses of the globals, because the string service's Free takes the
    // address of the pointer. Without a string service the names are left alone.
    for (MSTR** ppmstr : {&HRLN_SSL_g.pmstrServerStore, &HRLN_SSL_g.pmstrTrustedClientStore, &HRLN_SSL_g.pmstrGenericCert,
                          &HRLN_SSL_g.pmstrTemplate}) {
        if (*ppmstr != nullptr && HRLN_SSL_g.pString != nullptr) {
            HRLN_SSL_g.pString->Free(ppmstr);
        }
    }
}
