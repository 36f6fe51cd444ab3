// What the files of the crypto adapter share: the unit's state, its result
// codes and the constant tables more than one concern reads.
#pragma once

#include <cstddef>
#include <memory>

#include "harlune/Config/tqm/CryptLib/HrlnpCryptLib.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

struct HRLN_MEM_IF;
struct HRLN_STRING_IF;
struct HRLN_TIMER_IF;
struct HRLN_PHC_IF;

constexpr HRESULT32 CRYPT_OK = HRLN_RESULT(ST_OK, MODULE_PORT);
constexpr HRESULT32 CRYPT_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_PORT);
constexpr HRESULT32 CRYPT_NOT_AVAILABLE = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_PORT);
constexpr HRESULT32 CRYPT_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_PORT);
constexpr HRESULT32 CRYPT_FAILED = HRLN_RESULT(ST_FAILED, MODULE_PORT);
constexpr HRESULT32 CRYPT_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_PORT);
constexpr HRESULT32 CRYPT_IGNORED = HRLN_RESULT(ST_IGNORED, MODULE_PORT);
// The RSA operations and the multi-valued extension read answer for the
// certificate service.
constexpr HRESULT32 CERT_OK = HRLN_RESULT(ST_OK, MODULE_CERT);
constexpr HRESULT32 CERT_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_CERT);
constexpr HRESULT32 CERT_NOT_AVAILABLE = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_CERT);
constexpr HRESULT32 CERT_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_CERT);
constexpr HRESULT32 CERT_FAILED = HRLN_RESULT(ST_FAILED, MODULE_CERT);

// Owner of one library object: frees it with the library's free function.
template <auto FREE>
struct HRLN_OSSL_FREE {
    template <class T>
    void operator()(T* a_p) const
    {
        FREE(a_p);
    }
};
template <class T, auto FREE>
using HRLN_OSSL_PTR = std::unique_ptr<T, HRLN_OSSL_FREE<FREE>>;
using HRLN_PKEY_CTX_PTR = HRLN_OSSL_PTR<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using HRLN_MD_CTX_PTR = HRLN_OSSL_PTR<EVP_MD_CTX, EVP_MD_CTX_free>;
using HRLN_BIO_PTR = HRLN_OSSL_PTR<BIO, BIO_free_all>;

// ---- work asked for by a file (CryptLibPbeCost.cpp) -------------------------------------
// Whether every key derivation of a PKCS#12 container (its MAC, encrypted
// parts and shrouded keys) stays within the bounds; a refusal leaves the
// library error HRLN_CRYPTLIB_R_PBE_TOO_COSTLY.
bool HRLN_CRYPTLIB_Pkcs12CostAllowed(const PKCS12* a_pP12, const char* a_strPass);
// The same for every encrypted PKCS#8 key in a memory source (nothing is taken from it).
bool HRLN_CRYPTLIB_PemKeyCostAllowed(BIO* a_pBio);

// The socket BIO's method, made with the first connection; freed at the clean-up.
void HRLN_CRYPTLIB_FreeSocketBioMethod();

// ---- state of the unit ----------------------------------------------------------------
// The MCB the packages were started with (null before and after).
extern MCB* HRLN_CryptLib_g_pMCB;
// "HRLN_PHC", looked up on the first password hash (HRLN_CRYPTLIB_LookUpPHC,
// which logs a missing one for a_strCaller) and given back at clean-up.
extern const HRLN_PHC_IF* HRLN_CryptLib_g_pPHC;
HRESULT32 HRLN_CRYPTLIB_LookUpPHC(const char* a_strCaller);

const HRLN_MEM_IF* HRLN_CRYPTLIB_Mem();
const HRLN_STRING_IF* HRLN_CRYPTLIB_String();
const HRLN_TIMER_IF* HRLN_CRYPTLIB_Timer();

// ---- curves ------------------------------------------------------------------------------
// The curves this system offers for keys and key exchange, in order of choice.
struct HRLN_CRYPTLIB_CURVE {
    const char* strName;
    int nNid;
    uint32_t unBits;
};
inline constexpr HRLN_CRYPTLIB_CURVE HRLN_CryptLib_g_aCurves[] = {
    {"prime256v1", NID_X9_62_prime256v1, 256},
    {"secp384r1", NID_secp384r1, 384},
    {"brainpoolP512r1", NID_brainpoolP512r1, 512},
    {"secp521r1", NID_secp521r1, 521},
    {"X25519", NID_X25519, 253},
    {"secp256k1", NID_secp256k1, 256},
    {"brainpoolP256r1", NID_brainpoolP256r1, 256},
    {"sect283k1", NID_sect283k1, 281},
    {"sect283r1", NID_sect283r1, 282},
    {"brainpoolP384r1", NID_brainpoolP384r1, 384},
    {"sect409k1", NID_sect409k1, 407},
    {"sect409r1", NID_sect409r1, 409},
    {"X448", NID_X448, 448},
    {"sect571k1", NID_sect571k1, 570},
    {"sect571r1", NID_sect571r1, 570},
};
static_assert(NID_X9_62_prime256v1 == 415 && NID_X25519 == 1034 && NID_sect571r1 == 734,
              "curve object ids are stored in the configuration's terms");


// ---- entropy --------------------------------------------------------------------------------
// Largest block the entropy builder makes: four words and the filler.
constexpr size_t HRLNP_OSSL_MAX_ENTROPY_BLOCK = 462;
// Writes the block {tick, seed words 1 to 3, filler} cut to a_unNeeded bytes (a
// word only when all its bytes fit, the filler after the last whole word) and
// answers the bytes written: 0 when more than the largest block is asked for.
size_t HRLNP_OSSL_BuildEntropyBlock(uint32_t a_unTick, const uint32_t (&a_aunSeedWords)[3], uint8_t* a_pbyBlock,
                                    size_t a_unNeeded);
// Adds the runtime's microsecond tick and the drive's seed words (p9945 1 to
// 3) to the library's generator without crediting them as entropy: the
// operating system seeds it.
void HRLNP_OSSL_AddSeedInput();

// ---- TLS lists ------------------------------------------------------------------------------
// Frees both cipher-suite lists (clean-up of PortTLSLib).
void HRLN_CRYPTLIB_FreeCipherSuiteLists();
// The lists as the last definition left them (null where there is none).
void HRLN_CRYPTLIB_GetCipherSuiteLists(const char** a_ppstrTLS12, const char** a_ppstrTLS13);
