// Key generation: RSA, EC by curve name or key length, DH on the built-in
// group or on generated parameters, and DH parameters in PEM form.
#include <openssl/core_names.h>
#include <openssl/ec.h>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"

namespace {

using HRLN_PFN_GENERATE = int (*)(EVP_PKEY_CTX*, EVP_PKEY**);

// Runs a prepared generation context with the caller's progress callback
// (which reads its argument back with EVP_PKEY_CTX_get_app_data). Nothing is
// handed out on failure.
bool HRLN_CRYPTLIB_Generate(EVP_PKEY_CTX* a_pCtx, bool a_bPrepared, EVP_PKEY_gen_cb* a_pfnCallback, void* a_pvCbArg,
                            HRLN_PFN_GENERATE a_pfnGenerate, EVP_PKEY** a_ppKey)
{
    if (a_bPrepared) {
        if (a_pfnCallback != nullptr) {
            EVP_PKEY_CTX_set_cb(a_pCtx, a_pfnCallback);
            EVP_PKEY_CTX_set_app_data(a_pCtx, a_pvCbArg);
        }
        if (a_pfnGenerate(a_pCtx, a_ppKey) == 1) {
            return true;
        }
    }
    EVP_PKEY_free(*a_ppKey);
    *a_ppKey = nullptr;
    return false;
}

// The curve a key length chooses: up to 256 bits the first curve of the table,
// above that the first from the second on with at least that many bits.
int HRLN_CRYPTLIB_EC_get_nid_by_curve_name(size_t a_unKeyLength)
{
    const HRLN_CRYPTLIB_CURVE* pChosen = nullptr;
    if (a_unKeyLength <= HRLN_CryptLib_g_aCurves[0].unBits) {
        pChosen = &HRLN_CryptLib_g_aCurves[0];
    } else {
        for (size_t i = 1; i < std::size(HRLN_CryptLib_g_aCurves) && pChosen == nullptr; ++i) {
            if (HRLN_CryptLib_g_aCurves[i].unBits >= a_unKeyLength) {
                pChosen = &HRLN_CryptLib_g_aCurves[i];
            }
        }
    }
    if (pChosen == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "invalid key length, no appropriate curve found!\n");
        return NID_undef;
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_PORT, "CryptLib: selected EC curve : %s keyLength=%zu\n", pChosen->strName,
             static_cast<size_t>(pChosen->unBits));
    return pChosen->nNid;
}

int HRLN_CRYPTLIB_CurveNidByName(const char* a_strCurveName)
{
    const int nNid = OBJ_sn2nid(a_strCurveName);
    return nNid != NID_undef ? nNid : EC_curve_nist2nid(a_strCurveName);
}

// A key of the DH parameters (EVP_PKEY_DH) from the library's named group.
EVP_PKEY* HRLN_CRYPTLIB_DHFromGroup(const char* a_strGroup)
{
    HRLN_PKEY_CTX_PTR pCtx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    OSSL_PARAM aParams[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(a_strGroup), 0),
                            OSSL_PARAM_construct_end()};
    EVP_PKEY* pKey = nullptr;
    if (pCtx == nullptr || EVP_PKEY_fromdata_init(pCtx.get()) != 1 ||
        EVP_PKEY_fromdata(pCtx.get(), &pKey, EVP_PKEY_KEY_PARAMETERS, aParams) != 1) {
        return nullptr;
    }
    return pKey;
}

// The library's check of parameters (a_bKey false) or of a key pair.
bool HRLN_CRYPTLIB_CheckDH(EVP_PKEY* a_pKey, bool a_bKey)
{
    HRLN_PKEY_CTX_PTR pCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, a_pKey, nullptr));
    return pCtx != nullptr && (a_bKey ? EVP_PKEY_check(pCtx.get()) : EVP_PKEY_param_check(pCtx.get())) == 1;
}

}  // namespace

HRESULT32 HRLN_CRYPTLIB_EVP_RSA_generate_key(uint32_t a_unBits, EVP_PKEY_gen_cb* a_pfnCallback, void* a_pvCbArg,
                                             EVP_PKEY** a_ppEVPKey)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_ppEVPKey);
    *a_ppEVPKey = nullptr;
    HRLN_PKEY_CTX_PTR pCtx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    const bool bPrepared = pCtx != nullptr && EVP_PKEY_keygen_init(pCtx.get()) == 1 &&
                           EVP_PKEY_CTX_set_rsa_keygen_bits(pCtx.get(), static_cast<int>(a_unBits)) == 1;
    if (!HRLN_CRYPTLIB_Generate(pCtx.get(), bPrepared, a_pfnCallback, a_pvCbArg, EVP_PKEY_keygen, a_ppEVPKey)) {
        HRLN_FAIL(HRLN_LVL_FILE, CRYPT_FAILED, "RSA key could not be generated\n");
    }
    return CRYPT_OK;
}

HRESULT32 HRLN_CRYPTLIB_EVP_EC_generate_key(size_t a_unKeyLength, const char* a_strCurveName,
                                            EVP_PKEY_gen_cb* a_pfnCallback, void* a_pvCbArg, EVP_PKEY** a_ppEVPKey)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_ppEVPKey);
    *a_ppEVPKey = nullptr;
    HRLN_PKEY_CTX_PTR pCtx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    bool bOk = pCtx != nullptr && EVP_PKEY_keygen_init(pCtx.get()) == 1;
    if (bOk) {
        const int nNid = (a_strCurveName != nullptr && a_strCurveName[0] != '\0')
                             ? HRLN_CRYPTLIB_CurveNidByName(a_strCurveName)
                             : HRLN_CRYPTLIB_EC_get_nid_by_curve_name(a_unKeyLength);
        bOk = nNid != NID_undef && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(pCtx.get(), nNid) == 1;
    }
    if (!HRLN_CRYPTLIB_Generate(pCtx.get(), bOk, a_pfnCallback, a_pvCbArg, EVP_PKEY_keygen, a_ppEVPKey)) {
        HRLN_FAIL(HRLN_LVL_FILE, CRYPT_FAILED, "EC key could not be generated\n");
    }
    return CRYPT_OK;
}

EVP_PKEY* HRLN_CRYPTLIB_DH_get_params(uint32_t a_unBits)
{
    if (a_unBits > 2048) {
        HRLN_MEMORY_ERROR(MODULE_PORT, "pDH");
        return nullptr;
    }
    // The 2048-bit group with a 256-bit prime-order subgroup of RFC 5114 (2.3).
    EVP_PKEY* pKey = HRLN_CRYPTLIB_DHFromGroup("dh_2048_256");
    if (pKey == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_PORT, "pEVPKey");
    }
    return pKey;
}

EVP_PKEY* HRLN_CRYPTLIB_PEM_read_bio_DHparams(BIO* a_pBio, void* /*a_pvArg*/)
{
    EVP_PKEY* pKey = a_pBio != nullptr ? PEM_read_bio_Parameters(a_pBio, nullptr) : nullptr;
    if (pKey == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_PORT, "pDH");
        return nullptr;
    }
    if (!EVP_PKEY_is_a(pKey, "DH")) {
        EVP_PKEY_free(pKey);
        HRLN_MEMORY_ERROR(MODULE_PORT, "pEVPKey");
        return nullptr;
    }
    return pKey;
}

int HRLN_CRYPTLIB_PEM_write_bio_DHparams(BIO* a_pBio, const EVP_PKEY* a_pParams)
{
    if (a_pBio == nullptr || a_pParams == nullptr || !EVP_PKEY_is_a(a_pParams, "DH")) {
        return 0;
    }
    return PEM_write_bio_Parameters(a_pBio, a_pParams);
}

HRESULT32 HRLN_CRYPTLIB_EVP_DH_generate_params(int a_nPrimeLength, int a_nGenerator, uint32_t a_bCheck,
                                               EVP_PKEY_gen_cb* a_pfnCallback, void* a_pvCbArg, EVP_PKEY** a_ppParams)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_ppParams);
    *a_ppParams = nullptr;
    HRLN_PKEY_CTX_PTR pCtx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    const bool bPrepared = pCtx != nullptr && EVP_PKEY_paramgen_init(pCtx.get()) == 1 &&
                           EVP_PKEY_CTX_set_dh_paramgen_prime_len(pCtx.get(), a_nPrimeLength) == 1 &&
                           EVP_PKEY_CTX_set_dh_paramgen_generator(pCtx.get(), a_nGenerator) == 1;
    if (!HRLN_CRYPTLIB_Generate(pCtx.get(), bPrepared, a_pfnCallback, a_pvCbArg, EVP_PKEY_paramgen, a_ppParams)) {
        HRLN_FAIL(HRLN_LVL_FILE, CRYPT_FAILED, "DH params could not be generated!\n");
    }
    // A failed check still hands the parameters out with the error: the caller
    // decides and frees them.
    if (a_bCheck != 0 && !HRLN_CRYPTLIB_CheckDH(*a_ppParams, false)) {
        HRLN_FAIL(HRLN_LVL_FILE, CRYPT_FAILED, "DH params check failed!\n");
    }
    return CRYPT_OK;
}

HRESULT32 HRLN_CRYPTLIB_DH_generate_key(EVP_PKEY* a_pParams, uint32_t a_bCheck, EVP_PKEY_gen_cb* a_pfnCallback,
                                        void* a_pvCbArg, EVP_PKEY** a_ppKey)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_ppKey);
    *a_ppKey = nullptr;
    HRLN_GUARD_PTR(MODULE_PORT, a_pParams);
    HRLN_PKEY_CTX_PTR pCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, a_pParams, nullptr));
    const bool bPrepared = pCtx != nullptr && EVP_PKEY_keygen_init(pCtx.get()) == 1;
    if (!HRLN_CRYPTLIB_Generate(pCtx.get(), bPrepared, a_pfnCallback, a_pvCbArg, EVP_PKEY_keygen, a_ppKey)) {
        HRLN_FAIL(HRLN_LVL_FILE, CRYPT_FAILED, "DH key could not be generated!\n");
    }
    // As with the parameters, a failed check hands the key out with the error.
    if (a_bCheck != 0 && !HRLN_CRYPTLIB_CheckDH(*a_ppKey, true)) {
        HRLN_FAIL(HRLN_LVL_FILE, CRYPT_FAILED, "DH check failed!\n");
    }
    return CRYPT_OK;
}
