// Client certificates: the trusted-client store in the context's verification
// store and client CA list, the verify callback that checks the client's own
// certificate against that store, and the hand-out of a verified certificate.
#include <strings.h>

#include <cstring>

#include "harlune/Core/Services/SockSSL/SSLInternal.h"

namespace {

// The client's own certificate sits at depth 0, so depths 0 to 5 allow a chain of six
// certificates. HRLN_SSL_VerifyInfoCB refuses a deeper one, and the trusted-client walk below
// derives its own bound from this value.
constexpr int SSL_MAX_VERIFY_DEPTH = 5;
constexpr uint32_t SSL_FIELD_BASIC_CONSTRAINTS = 23;

const HRLN_PORTCRYPTLIB_IF& Crypt()
{
    return *HRLN_SSL_g.pCrypt;
}

const HRLN_CERTSTORE_IF& Store()
{
    return *HRLN_SSL_g.pCertstore;
}

// Calls a_fn(name, handle) for every loadable, valid certificate of the
// trusted-client store until it answers true; the handle is released after.
template <class FN>
void ForEachTrustedClient(HRLN_USER_HANDLE a_hUser, FN a_fn)
{
    HRLNP_FINDDATA findData{};
    CertStoreFind* pFind = nullptr;
    if (HRLN_IS_ERROR(Store().FindFirstCert(HRLN_SSL_g.pmstrTrustedClientStore, a_hUser, nullptr, &findData, &pFind))) {
        return;
    }
    // The callback's answer ends the walk. FindClose runs after the loop however it ends, so
    // callbacks must report through their return value and captured variables.
    bool bStop = false;
    do {
        // This points into findData, which FindNextCert refills, so a name is good only until the
        // loop moves on. A callback that wants to keep or change it needs its own copy.
        const char* strName = findData.strName;
        CertHandle hCert = nullptr;
        if (HRLN_IS_ERROR(Store().LoadCertFromStore(HRLN_SSL_g.pmstrTrustedClientStore, strName, &hCert)) || hCert == nullptr) {
            // In a do-while loop, continue jumps to the condition, so FindNextCert still runs and
            // one unloadable entry does not end the walk.
            continue;
        }
        if (HRLN_SSL_g.pCert->IsCertValid(hCert) == 0) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_TLS, "SSL trusted client cert is INVALID: %s\n", strName);
        } else {
            bStop = a_fn(strName, hCert);
        }
        if (hCert != nullptr) {
            HRLN_SSL_g.pCert->FreeCert(&hCert);
        }
    } while (!bStop && !HRLN_IS_ERROR(Store().FindNextCert(pFind, &findData)));
    Store().FindClose(&pFind);
}

void NameLine(X509_NAME* a_pName, char* a_strBuffer, int a_nSize)
{
    // The buffer starts as an empty string, so a null name still gives the log calls something
    // printable.
    a_strBuffer[0] = '\0';
    if (a_pName != nullptr) {
        Crypt().X509_NAME_oneline(a_pName, a_strBuffer, static_cast<uint32_t>(a_nSize), HRLN_NAME_COMMA_SEPARATED);
    }
}

// Whether the trusted-client store vouches for the client's own certificate.
bool HRLN_SSL_Server_CheckValidClientCert(X509* a_pClient)
{
    bool bFound = false;
    // X509_check_issued with the same certificate on both sides tells whether it names itself as
    // issuer. Such a certificate can match only through the issuer test below, which a stored copy
    // of itself also satisfies.
    const bool bSelfIssued = Crypt().X509_check_issued(a_pClient, a_pClient) == X509_V_OK;
    // The subject stays null for a self-issued certificate. The name comparison below is guarded
    // by !bSelfIssued, so the null never reaches X509_NAME_cmp.
    X509_NAME* pSubject = bSelfIssued ? nullptr : Crypt().X509_get_subject_name(a_pClient);
    ForEachTrustedClient(HRLN_SSL_SystemUser(), [&](const char*, CertHandle a_hCert) {
        X509* pStored = nullptr;
        HRLN_SSL_g.pCert->GetX509Handle(a_hCert, &pStored);
        if (pStored == nullptr) {
            return false;
        }
        // Two kinds of store entry count as a match: the issuer of the client's certificate, or,
        // in the branch below, the very same certificate.
        if (Crypt().X509_check_issued(pStored, a_pClient) == X509_V_OK) {
            bFound = true;
        } else if (!bSelfIssued && Crypt().X509_NAME_cmp(Crypt().X509_get_subject_name(pStored), pSubject) == 0) {
            // An equal subject is not enough, as two certificates can carry one name. X509_cmp
            // must find them identical. Otherwise a warning is logged and the search goes on with
            // the next entry.
            if (Crypt().X509_cmp(pStored, a_pClient) == 0) {
                bFound = true;
            } else {
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "SSL_ValidClientCert: invalid cert!\n");
            }
        }
        return bFound;
    });
    return bFound;
}

bool AddClientCA(X509* a_pX509, const char* a_strName)
{
    // The library takes only the subject name from the certificate, for the list of accepted CAs
    // sent with a certificate request. The handle behind a_pX509 can therefore be released
    // afterwards.
    if (HRLN_SSL_g.pTLSLib->SSL_CTX_add_client_CA(HRLN_SSL_g.pCtx, a_pX509) != 1) {
        HRLN_SSL_ClearErrors();
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "SSL_InitTrustedClients: add_client_CA FAILED for %s\n", a_strName);
        return false;
    }
    return true;
}

}  // namespace

HRESULT32 HRLN_SSL_InitTrustedClientsCertMgt(HRLN_USER_HANDLE a_hUser)
{
    // The context must exist before this runs, because both the verification store and the client
    // CA list belong to it. A freshly created context needs the whole walk again.
    if (HRLN_SSL_g.pCtx == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, SSL_NULL, " Null Parameter: HRLN_SSL_g_OpenSSLContext\n");
    }
    if (HRLN_SSL_g.pCertstore == nullptr) {
        return SSL_NOT_READY;
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_TLS, "SSL_InitTCs: initializing trusted client certs\n");
    X509_STORE* pStore = HRLN_SSL_g.pTLSLib->SSL_CTX_get_cert_store(HRLN_SSL_g.pCtx);
    size_t unToList = 0;
    size_t unToStore = 0;
    // Each entry is followed upwards through its issuers. Every certificate met goes into the
    // verification store, but at most one CA per entry goes into the client CA list: the entry
    // itself if it is self-issued or a CA, otherwise its direct issuer.
    ForEachTrustedClient(a_hUser, [&](const char* a_strEntry, CertHandle a_hEntry) {
        // The entry's name, cut to the store's name size.
        char strName[HRLN_CERTSTORE_MAX_CERTNAME_SIZE];
        const size_t unNameLength = strnlen(a_strEntry, sizeof(strName) - 1);
        std::memcpy(strName, a_strEntry, unNameLength);
        strName[unNameLength] = '\0';
        CertHandle hCurrent = a_hEntry;
        bool bCAAdded = false;
        // The bound is inclusive: with a maximum depth of 5, unDepth runs from 0 to 6, at most
        // seven certificates. This also ends the walk if issuers refer to each other in a circle.
        for (uint32_t unDepth = 0; unDepth <= SSL_MAX_VERIFY_DEPTH + 1; ++unDepth) {
            X509* pX509 = nullptr;
            HRLN_SSL_g.pCert->GetX509Handle(hCurrent, &pX509);
            if (pX509 == nullptr) {
                break;
            }
            // The store takes its own reference to the certificate, so freeing the issuer handles
            // further down does not take the entry away from it.
            Crypt().X509_STORE_add_cert(pStore, pX509);
            HRLN_SSL_ClearErrors();  // a certificate already in the store is no failure
            ++unToStore;
            HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL_InitTCs: added to store: '%s'\n", strName);
            // A certificate that issued itself is the top of the chain. Only here is
            // bTrustedClientsAvailable set, so a chain that breaks off earlier adds certificates
            // to the store without marking trusted clients as available.
            if (HRLN_SSL_g.pCert->IsIssuer(hCurrent, hCurrent) == 1) {
                if (!bCAAdded) {
                    if (!AddClientCA(pX509, strName)) {
                        break;
                    }
                    ++unToList;
                    HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL_InitTCs: addedSS to CAList: '%s'\n", strName);
                }
                HRLN_SSL_g.bTrustedClientsAvailable = true;
                break;
            }
            // Six bytes hold "false" with its terminator. A field that cannot be read counts as
            // not being a CA.
            char strIsCA[6] = {};
            const bool bIsCA = !HRLN_IS_ERROR(HRLN_SSL_GetFieldValue(hCurrent, SSL_FIELD_BASIC_CONSTRAINTS, 1, strIsCA, sizeof(strIsCA))) &&
                               strcasecmp(strIsCA, "true") == 0;
            if (bIsCA && !bCAAdded) {
                if (!AddClientCA(pX509, strName)) {
                    break;
                }
                ++unToList;
                HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL_InitTCs: addedIC to CAList: '%s' \n", strName);
            }
            CertIssuerLocation location{};
            CertHandle hIssuer = nullptr;
            if (HRLN_IS_ERROR(Store().FindIssuer(hCurrent, a_hUser, &location, &hIssuer)) || hIssuer == nullptr) {
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "SSL_InitTCs: *INCOMPLETE* chain for client cert '%s'\n", strName);
                break;
            }
            // Reached with a plain client certificate as the entry. Its issuer goes into the list
            // instead, under the issuer's name from location. For client, intermediate and root,
            // only the intermediate is listed.
            if (!bIsCA && !bCAAdded) {
                X509* pIssuer = nullptr;
                HRLN_SSL_g.pCert->GetX509Handle(hIssuer, &pIssuer);
                if (pIssuer == nullptr || !AddClientCA(pIssuer, location.strCertName)) {
                    HRLN_SSL_g.pCert->FreeCert(&hIssuer);
                    break;
                }
                ++unToList;
                HRLN_LOG(HRLN_LVL_INFO, MODULE_TLS, "SSL_InitTCs: addedCA to CAList: '%s'\n", location.strCertName);
            }
            // Set after the first step whichever case applied, so certificates higher up go only
            // into the store and not into the CA list as well.
            bCAAdded = true;
            snprintf(strName, sizeof(strName), "%s", location.strCertName);
            // The entry's own handle belongs to ForEachTrustedClient, which frees it after the
            // callback. Issuer handles from FindIssuer are freed here as the walk leaves them, and
            // the last one is freed after the loop.
            if (hCurrent != a_hEntry) {
                HRLN_SSL_g.pCert->FreeCert(&hCurrent);
            }
            hCurrent = hIssuer;
        }
        if (hCurrent != a_hEntry) {
            HRLN_SSL_g.pCert->FreeCert(&hCurrent);
        }
        // Answering false keeps the walk going, so one entry with a broken chain does not keep the
        // others from being added.
        return false;
    });
    HRLN_LOG(HRLN_LVL_FILE, MODULE_TLS, "SSL_InitTCs: added %zu to CAList, %zu to store\n", unToList, unToStore);
    return SSL_OK;
}

int HRLN_SSL_VerifyInfoCB(int a_nPreverifyOk, X509_STORE_CTX* a_pStoreCtx)
{
    // Called by the library for certificates of the chain being verified. A failure the library
    // has already found is never turned into success; this function can only add refusals of its
    // own, for depth and for the trusted-client store.
    const int nDepth = Crypt().X509_STORE_CTX_get_error_depth(a_pStoreCtx);
    int nError = Crypt().X509_STORE_CTX_get_error(a_pStoreCtx);
    X509* pCurrent = Crypt().X509_STORE_CTX_get_current_cert(a_pStoreCtx);
    // The library stores the SSL object in the verification context under its own index. From
    // there, nExIndex leads to the connection's own data, and pCtx stays null if there is no SSL
    // object.
    auto* pSSL = static_cast<SSL*>(Crypt().X509_STORE_CTX_get_ex_data(a_pStoreCtx, HRLN_SSL_g.pTLSLib->SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* pCtx = pSSL != nullptr ? static_cast<TlsConnectionContext*>(HRLN_SSL_g.pTLSLib->SSL_get_ex_data(pSSL, HRLN_SSL_g.nExIndex))
                                 : nullptr;
    char strSubject[256];
    NameLine(pCurrent != nullptr ? Crypt().X509_get_subject_name(pCurrent) : nullptr, strSubject, sizeof(strSubject));
    bool bOk = a_nPreverifyOk != 0;
    // Depth is judged first, so an overlong chain is reported as such. SSL_CTX_set_verify_depth is
    // given 6, which lets a certificate at depth 6 reach this test and be refused here.
    if (nDepth > SSL_MAX_VERIFY_DEPTH) {
        nError = X509_V_ERR_CERT_CHAIN_TOO_LONG;
        Crypt().X509_STORE_CTX_set_error(a_pStoreCtx, nError);
        bOk = false;
    } else if (bOk && nDepth == 0 && HRLN_SSL_g.bHasTrustedClientStore && pCurrent != nullptr &&
               !HRLN_SSL_Server_CheckValidClientCert(pCurrent)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, "HRLN_SSL_Server_CheckValidClientCert", HRLN_RESULT(ST_NOT_FOUND, MODULE_TLS), "%s",
                        "bFound was FALSE:\n    not found client certificate\n");
        // Peers see "certificate expired" for a certificate the store does not vouch for.
        nError = X509_V_ERR_CERT_HAS_EXPIRED;
        Crypt().X509_STORE_CTX_set_error(a_pStoreCtx, nError);
        bOk = false;
    }
    // The flag is set whether the certificate passes or not.
    if (pCtx != nullptr) {
        pCtx->byFlagsB |= SSL_B_CHECK_PEER;
    }
    if (bOk) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_TLS, "HRLN_SSL_VerifyInfoCB: OK, depth=%d %s\n", nDepth, strSubject);
        return a_nPreverifyOk;
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_TLS, "HRLN_SSL_VerifyInfoCB: errornum=%d(%s), depth=%d, %s\n", nError,
             Crypt().X509_verify_cert_error_string(nError), nDepth, strSubject);
    if (nError == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT) {
        char strIssuer[256];
        NameLine(pCurrent != nullptr ? Crypt().X509_get_issuer_name(pCurrent) : nullptr, strIssuer, sizeof(strIssuer));
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_TLS, "HRLN_SSL_VerifyInfoCB: UNABLE TO GET ISSUER: '%s'\n", strIssuer);
    }
    // Zero makes the library stop verification with the error stored in the context, which is why
    // both refusals above call X509_STORE_CTX_set_error and do not just change nError.
    return 0;
}

HRESULT32 HRLN_SSL_GetClientCert(void* a_pCtxSSL, CertHandle* a_ppCert)
{
    HRLN_GUARD_PTR(MODULE_TLS, a_ppCert);
    *a_ppCert = nullptr;
    HRLN_GUARD_PTR(MODULE_TLS, a_pCtxSSL);
    auto* pCtx = static_cast<TlsConnectionContext*>(a_pCtxSSL);
    // A peer certificate still held as a library object is turned into a service handle on the
    // first request. If the import yields no handle, pPeerX509 stays set and the next call tries
    // again.
    if (pCtx->pPeerX509 != nullptr) {
        pCtx->byFlagsA &= static_cast<uint8_t>(~SSL_A_NO_CERT_REPORTED);
        const HRLN_CERT_DATA data(pCtx->pPeerX509);
        HRLN_SSL_g.pCert->ImportCert(pCtx->hPeerCert, data, nullptr, HRLN_CERT_KIND_X509_OBJECT, nullptr, &pCtx->hPeerCert);
        if (pCtx->hPeerCert == nullptr) {
            HRLN_FAIL(HRLN_LVL_FILE, SSL_NOT_FOUND, "a_pCtxSSL->hPeerCert was HRLN_NULL could not create client certificate\n");
        }
        // Clearing the pointer sends later calls to the branch below, which hands out the stored
        // handle without a second import.
        pCtx->pPeerX509 = nullptr;
    } else if (pCtx->hPeerCert != nullptr) {
        pCtx->byFlagsA &= static_cast<uint8_t>(~SSL_A_NO_CERT_REPORTED);
    } else {
        // Both bits are masked, but only the request bit may be set. The message is therefore
        // logged once per connection state: after the reported bit is added, the comparison fails
        // until a certificate clears it.
        if ((pCtx->byFlagsA & (SSL_A_CERT_REQUEST | SSL_A_NO_CERT_REPORTED)) == SSL_A_CERT_REQUEST) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_TLS, "SSL server: No client certificate provided\n");
            pCtx->byFlagsA |= SSL_A_NO_CERT_REPORTED;
        }
        return SSL_NOT_FOUND;
    }
    *a_ppCert = pCtx->hPeerCert;
    // The handle handed out is the one kept in the connection context, and later calls return the
    // same one.
    return SSL_OK;
}
