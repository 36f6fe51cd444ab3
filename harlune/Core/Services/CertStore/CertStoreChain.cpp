// The issuer of a certificate among the CA, Intermediate and Trusted stores,
// and the verification state of a stored certificate.
#include <cstdio>
#include <cstring>

#include "harlune/Core/Services/CertStore/CertStoreInternal.h"

HRESULT32 HRLN_CERTSTORE_FindIssuer(CertHandle a_hCert, HRLN_USER_HANDLE a_hUser, CertIssuerLocation* a_pLocation, CertHandle* a_phIssuer)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    if (a_pLocation != nullptr) {
        *a_pLocation = CertIssuerLocation{};
    }
    if (a_phIssuer != nullptr) {
        *a_phIssuer = nullptr;
    }
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_hCert);
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_CERTSTORE, "CERTSTORE_FindIssuer\n");
    for (uint32_t i = 0; i < HRLN_CERTSTORE_MGT_StoreCount(); ++i) {
        const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_StoreAt(i);
        if ((pStore->unBehavior & HRLN_CERTSTORE_ISSUER_MASK) == 0) {
            continue;
        }
        char strStore[HRLN_CERTSTORE_MAX_STORENAME_SIZE];
        std::snprintf(strStore, sizeof(strStore), "%s", pStore->strName);
        HRLNP_FINDDATA data{};
        CertStoreFind* pFind = nullptr;
        for (HRESULT32 found = HRLN_CERTSTORE_FindFirstCert(strStore, a_hUser, "*", &data, &pFind); !HRLN_IS_ERROR(found);
             found = HRLN_CERTSTORE_FindNextCert(pFind, &data)) {
            CertHandle hCandidate = nullptr;
            if (HRLN_IS_ERROR(HRLN_CERTSTORE_MGT_GetCachedCert(strStore, data.strName, &hCandidate)) &&
                HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_LoadCertEx(strStore, HRLN_CERTSTORE_ISSUER_MASK, data.strName, nullptr,
                                                              HRLN_CERTSTORE_KEY_NONE, a_hUser, &hCandidate))) {
                // One broken file never hides the issuers beside it.
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "CERTSTORE_FindIssuer: could not load %s/%s, skipped\n", strStore, data.strName);
                continue;
            }
            if (HRLN_CERTSTORE_g_pCert->IsCertValid(hCandidate) == 0 || HRLN_CERTSTORE_g_pCert->IsIssuer(a_hCert, hCandidate) == 0) {
                HRLN_CERTSTORE_g_pCert->FreeCert(&hCandidate);
                continue;
            }
            HRLN_CERTSTORE_FindClose(&pFind);
            if (a_pLocation != nullptr) {
                std::snprintf(a_pLocation->strCertName, sizeof(a_pLocation->strCertName), "%.64s", data.strName);
                std::snprintf(a_pLocation->strStoreName, sizeof(a_pLocation->strStoreName), "%s", strStore);
            }
            if (a_phIssuer != nullptr) {
                *a_phIssuer = hCandidate;
            } else {
                HRLN_CERTSTORE_g_pCert->FreeCert(&hCandidate);
            }
            return CS_OK;
        }
        HRLN_CERTSTORE_FindClose(&pFind);
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "CERTSTORE_FindIssuer: could not find a cert issuer\n");
    return HRLN_CERTSTORE_NOT_FOUND;
}

HRESULT32 HRLN_CERTSTORE_GetState(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, uintptr_t a_unPassedOn, const char** a_pstrError,
                                  uint32_t* a_punState)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_punState);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_GetState '%.*s'\n", static_cast<int>(MSTR_Len(a_strStore)),
             MSTR_Raw(a_strStore) != nullptr ? MSTR_Raw(a_strStore) : "");
    CertHandle hCert = nullptr;
    HRESULT32 result = HRLN_CERTSTORE_STORE_LoadCertFromStore(a_strStore, a_strCertName, &hCert);
    if (HRLN_IS_ERROR(result)) {
        if (hCert != nullptr) {
            HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
        }
        return result;
    }
    result = HRLN_CERTSTORE_g_pCert->VerifyCert(hCert, 0, nullptr, 0, a_unPassedOn, HRLN_CERT_VERIFY_NONE, a_pstrError, a_punState);
    HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
    return HRLN_RETAG(result, MODULE_CERTSTORE);
}
