// The work a password-protected container or key asks for before it is opened:
// every key derivation (PKCS#12 MAC and bags, PBES1, PBKDF2, scrypt) is
// checked against one bound before the library derives anything, so that a
// file cannot buy seconds of the serving task with its iteration count.
#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"

namespace {

using PBEPARAM_PTR = HRLN_OSSL_PTR<PBEPARAM, PBEPARAM_free>;
using PBE2PARAM_PTR = HRLN_OSSL_PTR<PBE2PARAM, PBE2PARAM_free>;
using PBKDF2PARAM_PTR = HRLN_OSSL_PTR<PBKDF2PARAM, PBKDF2PARAM_free>;
using SCRYPT_PARAMS_PTR = HRLN_OSSL_PTR<SCRYPT_PARAMS, SCRYPT_PARAMS_free>;

void FreeAuthSafes(STACK_OF(PKCS7) * a_pSafes)
{
    sk_PKCS7_pop_free(a_pSafes, PKCS7_free);
}
void FreeBags(STACK_OF(PKCS12_SAFEBAG) * a_pBags)
{
    sk_PKCS12_SAFEBAG_pop_free(a_pBags, PKCS12_SAFEBAG_free);
}
using AUTHSAFES_PTR = HRLN_OSSL_PTR<STACK_OF(PKCS7), FreeAuthSafes>;
using BAGS_PTR = HRLN_OSSL_PTR<STACK_OF(PKCS12_SAFEBAG), FreeBags>;

// Bags inside bags: deeper than any tool writes.
constexpr int HRLN_CRYPTLIB_MAX_BAG_DEPTH = 4;

bool WithinBound(const ASN1_INTEGER* a_pIter)
{
    int64_t llIter = 1;  // an absent count is one round
    if (a_pIter != nullptr && ASN1_INTEGER_get_int64(&llIter, a_pIter) != 1) {
        return false;
    }
    return llIter >= 1 && static_cast<uint64_t>(llIter) <= HRLN_CRYPTLIB_MAX_PBE_ITERATIONS;
}

// scrypt's work grows with N * r * p.
bool ScryptWithinBound(const SCRYPT_PARAMS* a_pParams)
{
    uint64_t aullValues[3] = {};
    const ASN1_INTEGER* apValues[3] = {a_pParams->costParameter, a_pParams->blockSize, a_pParams->parallelizationParameter};
    for (int i = 0; i < 3; ++i) {
        if (apValues[i] == nullptr || ASN1_INTEGER_get_uint64(&aullValues[i], apValues[i]) != 1 || aullValues[i] == 0 ||
            aullValues[i] > HRLN_CRYPTLIB_MAX_SCRYPT_WORK) {
            return false;
        }
    }
    return aullValues[0] * aullValues[1] <= HRLN_CRYPTLIB_MAX_SCRYPT_WORK &&
           aullValues[0] * aullValues[1] * aullValues[2] <= HRLN_CRYPTLIB_MAX_SCRYPT_WORK;
}

template <class T>
T* Unpack(const ASN1_ITEM* a_pItem, const ASN1_TYPE* a_pType)
{
    return a_pType != nullptr ? static_cast<T*>(ASN1_TYPE_unpack_sequence(a_pItem, a_pType)) : nullptr;
}

// Parameters the library could not read either are left to it: it refuses them without deriving.
bool AlgorithmWithinBound(const X509_ALGOR* a_pAlg)
{
    if (a_pAlg == nullptr) {
        return true;
    }
    if (OBJ_obj2nid(a_pAlg->algorithm) != NID_pbes2) {
        const PBEPARAM_PTR pParam(Unpack<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), a_pAlg->parameter));
        return pParam == nullptr || WithinBound(pParam->iter);
    }
    const PBE2PARAM_PTR pParam(Unpack<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), a_pAlg->parameter));
    if (pParam == nullptr || pParam->keyfunc == nullptr) {
        return true;
    }
    const int nKdf = OBJ_obj2nid(pParam->keyfunc->algorithm);
    if (nKdf == NID_id_pbkdf2) {
        const PBKDF2PARAM_PTR pKdf(Unpack<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), pParam->keyfunc->parameter));
        return pKdf == nullptr || WithinBound(pKdf->iter);
    }
    if (nKdf == NID_id_scrypt) {
        const SCRYPT_PARAMS_PTR pKdf(Unpack<SCRYPT_PARAMS>(ASN1_ITEM_rptr(SCRYPT_PARAMS), pParam->keyfunc->parameter));
        return pKdf == nullptr || ScryptWithinBound(pKdf.get());
    }
    return true;
}

bool BagsWithinBound(const STACK_OF(PKCS12_SAFEBAG) * a_pBags, int a_nDepth)
{
    if (a_nDepth > HRLN_CRYPTLIB_MAX_BAG_DEPTH) {
        return false;
    }
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(a_pBags); ++i) {
        const PKCS12_SAFEBAG* pBag = sk_PKCS12_SAFEBAG_value(a_pBags, i);
        switch (PKCS12_SAFEBAG_get_nid(pBag)) {
        case NID_pkcs8ShroudedKeyBag: {
            const X509_ALGOR* pAlg = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(pBag), &pAlg, nullptr);
            if (!AlgorithmWithinBound(pAlg)) {
                return false;
            }
            break;
        }
        case NID_safeContentsBag:
            if (!BagsWithinBound(PKCS12_SAFEBAG_get0_safes(pBag), a_nDepth + 1)) {
                return false;
            }
            break;
        default:
            break;
        }
    }
    return true;
}

// The container's MAC, its encrypted parts and every shrouded key inside. An
// encrypted part is opened (its own count checked first) to see its keys.
bool Pkcs12WithinBound(const PKCS12* a_pP12, const char* a_strPass)
{
    const ASN1_INTEGER* pMacIter = nullptr;
    const ASN1_OCTET_STRING* pMac = nullptr;
    PKCS12_get0_mac(&pMac, nullptr, nullptr, &pMacIter, a_pP12);
    if (pMac != nullptr && !WithinBound(pMacIter)) {
        return false;
    }
    const AUTHSAFES_PTR pSafes(PKCS12_unpack_authsafes(a_pP12));
    for (int i = 0; pSafes != nullptr && i < sk_PKCS7_num(pSafes.get()); ++i) {
        PKCS7* pP7 = sk_PKCS7_value(pSafes.get(), i);
        BAGS_PTR pBags;
        switch (OBJ_obj2nid(pP7->type)) {
        case NID_pkcs7_data:
            pBags.reset(PKCS12_unpack_p7data(pP7));
            break;
        case NID_pkcs7_encrypted:
            if (pP7->d.encrypted == nullptr || pP7->d.encrypted->enc_data == nullptr) {
                break;  // the library refuses it without deriving
            }
            if (!AlgorithmWithinBound(pP7->d.encrypted->enc_data->algorithm)) {
                return false;
            }
            pBags.reset(PKCS12_unpack_p7encdata(pP7, a_strPass, a_strPass != nullptr ? static_cast<int>(std::strlen(a_strPass)) : 0));
            break;
        default:
            break;
        }
        if (pBags != nullptr && !BagsWithinBound(pBags.get(), 0)) {
            return false;
        }
    }
    return true;
}

// Every encrypted PKCS#8 key among the PEM blocks of a memory source, read
// without taking anything from it.
bool PemKeysWithinBound(BIO* a_pBio)
{
    char* pchData = nullptr;
    const long lLength = BIO_ctrl(a_pBio, BIO_CTRL_INFO, 0, &pchData);  // BIO_get_mem_data
    if (lLength <= 0 || pchData == nullptr) {
        return true;
    }
    const HRLN_BIO_PTR pCopy(BIO_new_mem_buf(pchData, static_cast<int>(lLength)));
    if (pCopy == nullptr) {
        return true;
    }
    for (;;) {
        char* strName = nullptr;
        char* strHeader = nullptr;
        unsigned char* pbyData = nullptr;
        long lData = 0;
        if (PEM_read_bio(pCopy.get(), &strName, &strHeader, &pbyData, &lData) != 1) {
            return true;
        }
        bool bWithin = true;
        if (std::strcmp(strName, PEM_STRING_PKCS8) == 0) {
            const unsigned char* pby = pbyData;
            X509_SIG* pSig = d2i_X509_SIG(nullptr, &pby, lData);
            const X509_ALGOR* pAlg = nullptr;
            if (pSig != nullptr) {
                X509_SIG_get0(pSig, &pAlg, nullptr);
                bWithin = AlgorithmWithinBound(pAlg);
                X509_SIG_free(pSig);
            }
        }
        CRYPTO_free(strName, OPENSSL_FILE, OPENSSL_LINE);
        CRYPTO_free(strHeader, OPENSSL_FILE, OPENSSL_LINE);
        CRYPTO_free(pbyData, OPENSSL_FILE, OPENSSL_LINE);
        if (!bWithin) {
            return false;
        }
    }
}

void RaiseTooCostly()
{
    HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "refused: a key derivation above %llu rounds\n",
             static_cast<unsigned long long>(HRLN_CRYPTLIB_MAX_PBE_ITERATIONS));
    ERR_raise_data(ERR_LIB_USER, HRLN_CRYPTLIB_R_PBE_TOO_COSTLY, "password derivation above %llu iterations",
                   static_cast<unsigned long long>(HRLN_CRYPTLIB_MAX_PBE_ITERATIONS));
}

}  // namespace

bool HRLN_CRYPTLIB_Pkcs12CostAllowed(const PKCS12* a_pP12, const char* a_strPass)
{
    const bool bAllowed = Pkcs12WithinBound(a_pP12, a_strPass);
    ERR_clear_error();  // what the look inside left is no answer of the caller's call
    if (!bAllowed) {
        RaiseTooCostly();
    }
    return bAllowed;
}

bool HRLN_CRYPTLIB_PemKeyCostAllowed(BIO* a_pBio)
{
    const bool bAllowed = PemKeysWithinBound(a_pBio);
    ERR_clear_error();
    if (!bAllowed) {
        RaiseTooCostly();
    }
    return bAllowed;
}
