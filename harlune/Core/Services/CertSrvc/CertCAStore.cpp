// The CA certificates of an imported PKCS#12 container: each issuer above a
// chain's bottom goes to "CACERTS/<common name>.crt" of the certificate storage.
#include <cstdio>

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"

namespace {

constexpr const char* HRLN_CERT_STORAGE = "CERTSTORES";
constexpr const char* HRLN_CERT_CA_FOLDER = "CACERTS";
constexpr uint32_t HRLN_CERT_PATH_SIZE = 512;
// Longest common name kept in a file name: with ".crt" within the drives' 80.
constexpr uint32_t HRLN_CERT_MAX_NAME = 64;

// Marks of a CA certificate during the walks.
enum : uint8_t {
    CA_IS_ISSUER = 0x01,
    CA_STORED = 0x02,
};

const HRLN_PORTCRYPTLIB_IF* Crypt()
{
    return HRLN_CERTS_g_pCryptLib;
}

bool HRLN_CERT_IsSelfIssued(X509* a_pX509)
{
    return Crypt()->X509_NAME_cmp(Crypt()->X509_get_issuer_name(a_pX509), Crypt()->X509_get_subject_name(a_pX509)) == 0;
}

// The CA certificate (other than the one at a_nSelf) that issued a_pX509, or -1.
int HRLN_CERT_FindIssuer(STACK_OF(X509) * a_pCAs, int a_nCount, X509* a_pX509, int a_nSelf)
{
    for (int i = 0; i < a_nCount; ++i) {
        X509* pCandidate = static_cast<X509*>(Crypt()->OPENSSL_sk_value(HRLN_STACK_X509, reinterpret_cast<OPENSSL_STACK*>(a_pCAs), i));
        if (i != a_nSelf && Crypt()->X509_check_issued(pCandidate, a_pX509) == X509_V_OK) {
            return i;
        }
    }
    return -1;
}

// Walks up from a certificate through its issuers in the list: at most as
// many steps as the list is long, so a loop of issuers ends too. a_fnVisit
// gets each issuer's index.
template <class VISIT>
void HRLN_CERT_WalkIssuers(STACK_OF(X509) * a_pCAs, int a_nCount, X509* a_pStart, int a_nStart, VISIT a_fnVisit)
{
    X509* pCurrent = a_pStart;
    int nCurrent = a_nStart;
    for (int nSteps = 0; nSteps < a_nCount && !HRLN_CERT_IsSelfIssued(pCurrent); ++nSteps) {
        const int nIssuer = HRLN_CERT_FindIssuer(a_pCAs, a_nCount, pCurrent, nCurrent);
        if (nIssuer < 0) {
            return;
        }
        a_fnVisit(nIssuer);
        nCurrent = nIssuer;
        pCurrent = static_cast<X509*>(Crypt()->OPENSSL_sk_value(HRLN_STACK_X509, reinterpret_cast<OPENSSL_STACK*>(a_pCAs), nIssuer));
    }
}

}  // namespace

bool HRLN_CERT_SafeFileName(const char* a_pchName, uint32_t a_unLength, char* a_strOut, uint32_t a_unSize)
{
    if (a_pchName == nullptr || a_strOut == nullptr || a_unSize == 0) {
        return false;
    }
    uint32_t unLength = a_unLength < HRLN_CERT_MAX_NAME ? a_unLength : HRLN_CERT_MAX_NAME;
    if (unLength >= a_unSize) {
        unLength = a_unSize - 1;
    }
    // Anything the drives do not take in a name (separators, ':', control
    // characters, bytes of other scripts) becomes '_', and so does a dot that
    // would make ".." or end the name (the drives drop trailing dots).
    for (uint32_t i = 0; i < unLength; ++i) {
        const char ch = a_pchName[i];
        const bool bDotRun = ch == '.' && ((i > 0 && a_pchName[i - 1] == '.') || (i + 1 < unLength && a_pchName[i + 1] == '.'));
        const bool bEdge = (ch == '.' || ch == ' ') && (i == 0 || i + 1 == unLength);
        a_strOut[i] = ch != '\0' && HRLNP_FILE_IsNameChar(ch) && !bDotRun && !bEdge ? ch : '_';
    }
    a_strOut[unLength] = '\0';
    return unLength > 0;
}

HRESULT32 HRLN_CERT_StoreCert(X509* a_pX509Cert)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pX509Cert);
    if (Crypt() == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CACERT_RESULT(ST_NOT_INITIALIZED), "HRLN_CERTS_g_pCryptLib was HRLN_NULL PortCryptlib not available\n");
    }
    const X509_NAME* pSubject = Crypt()->X509_get_subject_name(a_pX509Cert);
    const int nIndex = Crypt()->X509_NAME_get_index_by_NID(pSubject, NID_commonName, -1);
    HRLN_ASN1_STRING_INFO tCN{};
    if (nIndex < 0 || Crypt()->ASN1_STRING_get(Crypt()->X509_NAME_ENTRY_get_data(Crypt()->X509_NAME_get_entry(pSubject, nIndex)), &tCN) == 0) {
        HRLN_FAIL(HRLN_LVL_FILE, CACERT_RESULT(ST_NOT_INITIALIZED), "pASN1 was HRLN_NULL No Common Name!\n");
    }
    char strName[HRLN_CERT_MAX_NAME + 1];
    if (!HRLN_CERT_SafeFileName(reinterpret_cast<const char*>(tCN.pbyData), static_cast<uint32_t>(tCN.nLength), strName,
                                sizeof(strName))) {
        HRLN_FAIL(HRLN_LVL_FILE, CACERT_RESULT(ST_NOT_INITIALIZED), "pASN1 was HRLN_NULL No Common Name!\n");
    }
    HRLN_CERT_BIO_PTR pBIOCertBuf = HRLN_CERT_NewGrowingBio();
    if (pBIOCertBuf == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_STREAM, "pBIOCertBuf");
    }
    if (Crypt()->PEM_write_bio_X509(pBIOCertBuf.get(), a_pX509Cert) != 1) {
        HRLN_FAIL(HRLN_LVL_WARNING, CACERT_RESULT(ST_FAILED), "could not create PEM for %s!\n", strName);
    }
    const MSTR mstrPem = HRLN_CERT_BioBytes(pBIOCertBuf.get());
    // Replaced in the steps that leave a complete copy when cut short.
    char strPath[HRLN_CERT_PATH_SIZE];
    char strFile[HRLNP_FIND_NAME_SIZE];
    std::snprintf(strPath, sizeof(strPath), "%s/%s.crt", HRLN_CERT_CA_FOLDER, strName);
    bool bStored = !HRLN_IS_ERROR(HRLN_FILESYS_GetStoragePath(strPath, HRLN_CERT_STORAGE, sizeof(strFile), strFile));
    if (bStored) {
        HRLNP_RecoverFile(strFile);
        // A container brings issuers, it does not replace them: a CA the
        // drive or its administrator put there (in any letter case of its
        // name) stays as it is, and so does a name the store protects.
        char strFileName[HRLN_CERT_MAX_NAME + 5];
        std::snprintf(strFileName, sizeof(strFileName), "%s.crt", strName);
        if (HRLNP_FileExists(strFile) ||
            (HRLN_CERTS_g_pfnChainStoreFilter != nullptr && !HRLN_CERTS_g_pfnChainStoreFilter(HRLN_CERT_CA_FOLDER, strFileName))) {
            HRLN_FAIL(HRLN_LVL_FILE, CACERT_RESULT(ST_ALREADY_REGISTERED), "LoadPKCS12Store: kept stored cert '%s'\n", strPath);
        }
        // A copy that cannot be put in place is removed again.
        bStored = !HRLN_IS_ERROR(HRLNP_ReplaceFileData(strFile, mstrPem.strContent, mstrPem.unLength, false));
    }
    if (!bStored) {
        HRLN_FAIL(HRLN_LVL_WARNING, CACERT_RESULT(ST_FAILED), "could not store PEM-file for %s!\n", strPath);
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_STREAM, "LoadPKCS12Store: stored cert '%s'\n", strPath);
    return CACERT_RESULT(ST_OK);
}

HRESULT32 HRLN_CERT_ImportChain(X509* a_pLeaf, STACK_OF(X509) * a_pCAs)
{
    auto* pStack = reinterpret_cast<OPENSSL_STACK*>(a_pCAs);
    const int nCount = Crypt()->OPENSSL_sk_num(HRLN_STACK_X509, pStack);
    auto* abyIsCA = static_cast<uint8_t*>(HRLN_CERT_Mem()->NewZeroed(static_cast<uint32_t>(nCount > 0 ? nCount : 1)));
    if (abyIsCA == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_CERTSTORE, "abyIsCA");
        Crypt()->Stack_typed_pop_free(HRLN_STACK_X509, pStack);
        HRLN_FAIL(HRLN_LVL_PARAM, CERTIO_RESULT(ST_NO_MEMORY), " Failed: Importing cert stack failed\n");
    }
    const auto caAt = [&](int a_nIndex) {
        return static_cast<X509*>(Crypt()->OPENSSL_sk_value(HRLN_STACK_X509, pStack, a_nIndex));
    };
    // Every certificate that issued another one in the container is no bottom.
    const auto mark = [&](int a_nIssuer) { abyIsCA[a_nIssuer] |= CA_IS_ISSUER; };
    if (a_pLeaf != nullptr) {
        HRLN_CERT_WalkIssuers(a_pCAs, nCount, a_pLeaf, -1, mark);
    }
    for (int i = 0; i < nCount; ++i) {
        HRLN_CERT_WalkIssuers(a_pCAs, nCount, caAt(i), i, mark);
    }
    // From each bottom up: every issuer met is stored once; a bottom is not.
    const auto store = [&](int a_nIssuer) {
        if ((abyIsCA[a_nIssuer] & CA_STORED) == 0) {
            abyIsCA[a_nIssuer] |= CA_STORED;
            HRLN_CERT_StoreCert(caAt(a_nIssuer));
        }
    };
    if (a_pLeaf != nullptr) {
        HRLN_CERT_WalkIssuers(a_pCAs, nCount, a_pLeaf, -1, store);
    }
    for (int i = nCount; i-- > 0;) {
        if ((abyIsCA[i] & CA_IS_ISSUER) == 0) {
            HRLN_CERT_WalkIssuers(a_pCAs, nCount, caAt(i), i, store);
        }
    }
    HRLN_CERT_Mem()->Free(abyIsCA);
    Crypt()->Stack_typed_pop_free(HRLN_STACK_X509, pStack);
    return CERTIO_OK;
}
