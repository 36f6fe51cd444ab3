// The two adapter services: their tables, start and clean-up, the error report
// and the members that only adapt a library call.
#include <openssl/provider.h>

#include <cstdio>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"

MCB* HRLN_CryptLib_g_pMCB = nullptr;
const HRLN_PHC_IF* HRLN_CryptLib_g_pPHC = nullptr;

const HRLN_MEM_IF* HRLN_CRYPTLIB_Mem()
{
    return HRLN_CryptLib_g_pMCB != nullptr ? HRLN_CryptLib_g_pMCB->pMem : nullptr;
}

const HRLN_STRING_IF* HRLN_CRYPTLIB_String()
{
    return HRLN_CryptLib_g_pMCB != nullptr ? HRLN_CryptLib_g_pMCB->pString : nullptr;
}

const HRLN_TIMER_IF* HRLN_CRYPTLIB_Timer()
{
    return HRLN_CryptLib_g_pMCB != nullptr ? HRLN_CryptLib_g_pMCB->pTimer : nullptr;
}

namespace {

bool HRLN_CryptLib_g_bStopped = false;
bool HRLN_TLSLib_g_bStopped = false;

// The library's error output on the runtime's standard error stream.
BIO* HRLN_CryptLib_g_pStdErrBio = nullptr;
bool HRLN_CryptLib_g_bStdErrBio = false;
uintptr_t HRLN_CryptLib_g_unShutdownRequested = 0;

// "HRLN_PHC" registers with the user database, which starts after this
// package and uses it: looked up on the first password hash.
const HRLN_SERVICE_DEP HRLN_CryptLib_g_aServices[] = {HRLN_Dep("HRLN_PHC", &HRLN_CryptLib_g_pPHC, HRLN_DEP_ON_USE)};

// PortTLSLib holds PortCryptLib for its whole life.
const HRLN_PORTCRYPTLIB_IF* HRLN_TLSLib_g_pCryptLib = nullptr;
const HRLN_SERVICE_DEP HRLN_TLSLib_g_aServices[] = {HRLN_Dep("PortCryptLib", &HRLN_TLSLib_g_pCryptLib)};

// The part of the library that reported an error, as the certificate service's
// error map names it.
struct CRYPTLIB_LIB_PREFIX {
    int nLib;
    const char* strPrefix;
};
constexpr CRYPTLIB_LIB_PREFIX HRLN_CryptLib_g_aLibPrefixes[] = {
    {ERR_LIB_X509, "X509"},     {ERR_LIB_X509V3, "X509V3"}, {ERR_LIB_RSA, "RSA"},     {ERR_LIB_ASN1, "ASN1"},
    {ERR_LIB_PEM, "PEM"},       {ERR_LIB_EVP, "EVP"},       {ERR_LIB_PKCS12, "PKCS12"}, {ERR_LIB_PROV, "PROV"},
    {ERR_LIB_BN, "BN"},         {ERR_LIB_DH, "DH"},         {ERR_LIB_EC, "EC"},       {ERR_LIB_DSA, "DSA"},
    {ERR_LIB_BIO, "BIO"},       {ERR_LIB_CONF, "CONF"},     {ERR_LIB_SSL, "SSL"},     {ERR_LIB_OBJ, "OBJ"},
    {ERR_LIB_CRYPTO, "CRYPTO"}, {ERR_LIB_PKCS7, "PKCS7"},   {ERR_LIB_RAND, "RAND"},   {ERR_LIB_SYS, "SYS"},
};

// PKCS#12 containers of older tools (and "openssl pkcs12 -legacy") encrypt
// with RC2 and 3DES, keys of older tools with DES, which only the "legacy"
// provider offers. It is loaded when a container cannot be read without it or
// a key asks for its pass phrase, not at start: it is a library of its own that
// the server's own containers and keys never need in memory. Loading one
// provider stops the automatic load of "default", so both are loaded, once per
// process. They are given back when the module ends: the library's own
// clean-up frees no provider that is still held.
struct CRYPTLIB_PROVIDERS {
    OSSL_PROVIDER* pDefault = OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER* pLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
    CRYPTLIB_PROVIDERS() = default;
    CRYPTLIB_PROVIDERS(const CRYPTLIB_PROVIDERS&) = delete;
    CRYPTLIB_PROVIDERS& operator=(const CRYPTLIB_PROVIDERS&) = delete;
    ~CRYPTLIB_PROVIDERS()
    {
        if (pLegacy != nullptr) {
            OSSL_PROVIDER_unload(pLegacy);
        }
        if (pDefault != nullptr) {
            OSSL_PROVIDER_unload(pDefault);
        }
    }
};

// Answers whether this call loaded the providers (false once they were tried).
bool HRLN_CRYPTLIB_LoadProviders()
{
    static bool s_bTried = false;
    if (s_bTried) {
        return false;
    }
    s_bTried = true;
    static const CRYPTLIB_PROVIDERS s_providers;
    if (s_providers.pDefault == nullptr || s_providers.pLegacy == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "OpenSSL provider not loaded: containers with legacy encryption cannot be read\n");
        ERR_clear_error();
        return false;
    }
    return true;
}

// A container that the default algorithms cannot open is tried once more with
// the legacy ones. A failed parse leaves the outputs empty, so the second try
// starts clean; the first one's errors are dropped.
// The work it asks for is checked first, and once more with the legacy
// algorithms (parts only they open may hold further keys).
int HRLN_CRYPTLIB_PKCS12_parse(PKCS12* a_pP12, const char* a_strPass, EVP_PKEY** a_ppKey, X509** a_ppCert,
                               STACK_OF(X509)** a_ppCAs)
{
    if (!HRLN_CRYPTLIB_Pkcs12CostAllowed(a_pP12, a_strPass)) {
        return 0;
    }
    const int nResult = ::PKCS12_parse(a_pP12, a_strPass, a_ppKey, a_ppCert, a_ppCAs);
    if (nResult == 1 || !HRLN_CRYPTLIB_LoadProviders()) {
        return nResult;
    }
    ERR_clear_error();
    if (!HRLN_CRYPTLIB_Pkcs12CostAllowed(a_pP12, a_strPass)) {
        return 0;
    }
    return ::PKCS12_parse(a_pP12, a_strPass, a_ppKey, a_ppCert, a_ppCAs);
}

int HRLN_CRYPTLIB_PKCS12_verify_mac(PKCS12* a_pP12, const char* a_strPass, int a_nPassLen)
{
    const ASN1_INTEGER* pIter = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &pIter, a_pP12);
    int64_t llIter = 1;
    if (pIter != nullptr && (ASN1_INTEGER_get_int64(&llIter, pIter) != 1 || llIter < 1 ||
                             static_cast<uint64_t>(llIter) > HRLN_CRYPTLIB_MAX_PBE_ITERATIONS)) {
        ERR_raise(ERR_LIB_USER, HRLN_CRYPTLIB_R_PBE_TOO_COSTLY);
        return 0;
    }
    return ::PKCS12_verify_mac(a_pP12, a_strPass, a_nPassLen);
}

// An encrypted key asks for its pass phrase before it is decrypted, perhaps with
// an algorithm of the legacy provider (DES): the providers are loaded then.
struct CRYPTLIB_PASSWORD_CB {
    pem_password_cb* pfnCallback;
    void* pvArg;
};

int HRLN_CRYPTLIB_PassPhraseCB(char* a_pBuffer, int a_nSize, int a_nWriting, void* a_pvArg)
{
    HRLN_CRYPTLIB_LoadProviders();
    const auto* pCaller = static_cast<const CRYPTLIB_PASSWORD_CB*>(a_pvArg);
    return pCaller->pfnCallback(a_pBuffer, a_nSize, a_nWriting, pCaller->pvArg);
}

EVP_PKEY* HRLN_CRYPTLIB_PEM_read_bio_PrivateKey(BIO* a_pBio, EVP_PKEY** a_ppKey, pem_password_cb* a_pfnCallback,
                                                void* a_pvArg)
{
    if (!HRLN_CRYPTLIB_PemKeyCostAllowed(a_pBio)) {
        return nullptr;
    }
    if (a_pfnCallback == nullptr) {
        if (a_pvArg != nullptr) {  // the pass phrase itself: the key is encrypted
            HRLN_CRYPTLIB_LoadProviders();
        }
        return ::PEM_read_bio_PrivateKey(a_pBio, a_ppKey, nullptr, a_pvArg);
    }
    CRYPTLIB_PASSWORD_CB caller{a_pfnCallback, a_pvArg};
    return ::PEM_read_bio_PrivateKey(a_pBio, a_ppKey, HRLN_CRYPTLIB_PassPhraseCB, &caller);
}

const char* HRLN_CRYPTLIB_ErrorPrefix(unsigned long a_ulCode)
{
    const int nLib = ERR_GET_LIB(a_ulCode);
    for (const CRYPTLIB_LIB_PREFIX& entry : HRLN_CryptLib_g_aLibPrefixes) {
        if (entry.nLib == nLib) {
            return entry.strPrefix;
        }
    }
    return "";
}

}  // namespace

// ---- members that adapt a library call --------------------------------------------

uintptr_t HRLN_CRYPTLIB_PassThrough(uintptr_t a_unValue)
{
    return a_unValue;
}

void HRLN_CRYPTLIB_OPENSSL_free(void* a_pv)
{
    CRYPTO_free(a_pv, OPENSSL_FILE, OPENSSL_LINE);
}

const ASN1_BIT_STRING* HRLN_CRYPTLIB_X509_get0_signature(const X509* a_pX509)
{
    const ASN1_BIT_STRING* pSignature = nullptr;
    X509_get0_signature(&pSignature, nullptr, a_pX509);
    return pSignature;
}

X509V3_CTX* HRLN_CRYPTLIB_X509V3_CTX_new()
{
    const HRLN_MEM_IF* pMem = HRLN_CRYPTLIB_Mem();
    // Zeroed: no configuration database until the caller sets one.
    return pMem != nullptr ? static_cast<X509V3_CTX*>(pMem->NewZeroed(sizeof(X509V3_CTX))) : nullptr;
}

int HRLN_CRYPTLIB_ASN1_STRING_get(const ASN1_STRING* a_pString, HRLN_ASN1_STRING_INFO* a_pInfo)
{
    if (a_pInfo == nullptr) {
        return 0;
    }
    if (a_pString == nullptr) {
        *a_pInfo = HRLN_ASN1_STRING_INFO{0, 0, nullptr};
        return 0;
    }
    *a_pInfo = HRLN_ASN1_STRING_INFO{ASN1_STRING_type(a_pString), ASN1_STRING_length(a_pString), ASN1_STRING_get0_data(a_pString)};
    return 1;
}

int HRLN_CRYPTLIB_OPENSSL_sk_num(uint32_t /*a_unKind*/, const OPENSSL_STACK* a_pStack)
{
    return a_pStack != nullptr ? OPENSSL_sk_num(a_pStack) : 0;
}

void* HRLN_CRYPTLIB_OPENSSL_sk_value(uint32_t /*a_unKind*/, const OPENSSL_STACK* a_pStack, int a_nIndex)
{
    return OPENSSL_sk_value(a_pStack, a_nIndex);
}

int HRLN_CRYPTLIB_OPENSSL_sk_push(uint32_t /*a_unKind*/, OPENSSL_STACK* a_pStack, const void* a_pItem)
{
    return OPENSSL_sk_push(a_pStack, a_pItem);
}

long HRLN_CRYPTLIB_BIO_get_mem_data(BIO* a_pBio, char** a_ppData)
{
    return BIO_ctrl(a_pBio, BIO_CTRL_INFO, 0, a_ppData);
}

int HRLN_CRYPTLIB_BIO_pending(BIO* a_pBio)
{
    return static_cast<int>(BIO_ctrl(a_pBio, BIO_CTRL_PENDING, 0, nullptr));
}

const char* HRLN_CRYPTLIB_OpenSSL_version(int a_nSelector)
{
    // The banner comes from the headers: the health report compares it with the
    // library actually loaded.
    return a_nSelector == 0 ? OPENSSL_VERSION_TEXT : OpenSSL_version(OPENSSL_VERSION);
}

int HRLN_TLSLIB_OPENSSL_init_ssl()
{
    // The machine's openssl.cnf must not decide what this server offers.
    return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG,
                            nullptr);
}

int HRLN_TLSLIB_SSL_get_ex_new_index(long a_lArg, void* a_pvArg)
{
    return CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, a_lArg, a_pvArg, nullptr, nullptr, nullptr);
}

HRESULT32 HRLN_TLSLIB_SSL_CTX_set_alpn_select_cb(SSL_CTX* a_pCtx, SSL_CTX_alpn_select_cb_func a_pfnCallback, void* a_pvArg)
{
    SSL_CTX_set_alpn_select_cb(a_pCtx, a_pfnCallback, a_pvArg);
    return CRYPT_OK;
}

HRESULT32 HRLN_TLSLIB_SSL_get0_alpn_selected(const SSL* a_pSSL, const unsigned char** a_ppbyData, unsigned int* a_punLength)
{
    SSL_get0_alpn_selected(a_pSSL, a_ppbyData, a_punLength);
    return CRYPT_OK;
}

// ---- the error report ----------------------------------------------------------------

HRESULT32 HRLN_CRYPTLIB_LogOpenSSLError(const char* a_strText, uint32_t a_unLevel, MSTR* a_pmstrPrefix,
                                        unsigned long* a_pulCode)
{
    if (a_pmstrPrefix != nullptr) {
        *a_pmstrPrefix = MSTR_EMPTY_VIEW();
    }
    const unsigned long ulCode = ERR_peek_last_error();
    if (a_pulCode != nullptr) {
        *a_pulCode = ulCode;
    }
    if (ulCode == 0) {
        return CRYPT_OK;
    }
    char strText[200];
    ERR_error_string_n(ulCode, strText, sizeof(strText));
    HRLN_LOG(a_unLevel, MODULE_PORT, "%s : ErrorFromOpenSSL: %lu : %s\n", a_strText != nullptr ? a_strText : "",
             ulCode & 0xFFFul, strText);
    if (a_pmstrPrefix != nullptr) {
        const char* strPrefix = HRLN_CRYPTLIB_ErrorPrefix(ulCode);
        *a_pmstrPrefix = MSTR_View(strPrefix);
    }
    // One failure, one report: nothing stale is left for the next caller.
    ERR_clear_error();
    return CRYPT_OK;
}

// ---- the tables ---------------------------------------------------------------------------

namespace {

constexpr HRLN_PORTCRYPTLIB_IF HRLN_CryptLib_g_Interface = {
    .unSize = sizeof(HRLN_PORTCRYPTLIB_IF),
    .pfnGetMMI = nullptr,
    // 0-4 error queue and memory
    .PassThrough = HRLN_CRYPTLIB_PassThrough,
    .ERR_peek_error = ::ERR_peek_error,
    .ERR_error_string_n = ::ERR_error_string_n,
    .ERR_get_error = ::ERR_get_error,
    .OPENSSL_free = HRLN_CRYPTLIB_OPENSSL_free,
    // 5-15 digests
    .EVP_get_digestbyname = ::EVP_get_digestbyname,
    .EVP_DigestInit_ex = ::EVP_DigestInit_ex,
    .EVP_DigestUpdate = ::EVP_DigestUpdate,
    .EVP_DigestFinal_ex = ::EVP_DigestFinal_ex,
    .EVP_MD_CTX_new = ::EVP_MD_CTX_new,
    .EVP_MD_CTX_free = ::EVP_MD_CTX_free,
    .EVP_MD_CTX_reset = ::EVP_MD_CTX_reset,
    .EVP_MD_CTX_md = ::EVP_MD_CTX_get0_md,
    .EVP_MD_CTX_copy_ex = ::EVP_MD_CTX_copy_ex,
    .EVP_MD_size = ::EVP_MD_get_size,
    .EVP_MD_type = ::EVP_MD_get_type,
    // 16-24 keys and AES
    .EVP_PKEY_free = ::EVP_PKEY_free,
    .EVP_PKEY_id = ::EVP_PKEY_get_id,
    .EVP_PKEY_bits = ::EVP_PKEY_get_bits,
    .EVP_PKEY_size = ::EVP_PKEY_get_size,
    .EVP_PKEY_up_ref = ::EVP_PKEY_up_ref,
    .EVP_RSA_generate_key = HRLN_CRYPTLIB_EVP_RSA_generate_key,
    .EVP_PKEY_CTX_get_app_data = ::EVP_PKEY_CTX_get_app_data,
    .EVP_PKEY_CTX_get_keygen_info = ::EVP_PKEY_CTX_get_keygen_info,
    .EVP_AES_cbc_encrypt = HRLN_CRYPTLIB_EVP_AES_cbc_encrypt,
    // 25-54 certificates
    .X509_new = ::X509_new,
    .X509_dup = ::X509_dup,
    .X509_free = ::X509_free,
    .X509_get_subject_name = ::X509_get_subject_name,
    .X509_get_issuer_name = ::X509_get_issuer_name,
    .X509_verify_cert_error_string = ::X509_verify_cert_error_string,
    .X509_STORE_add_cert = ::X509_STORE_add_cert,
    .X509_STORE_new = ::X509_STORE_new,
    .X509_STORE_free = ::X509_STORE_free,
    .X509_get_pubkey = ::X509_get_pubkey,
    .X509_get0_notBefore = ::X509_get0_notBefore,
    .X509_get0_notAfter = ::X509_get0_notAfter,
    .X509_time_adj_ex = HRLN_CRYPTLIB_X509_time_adj_ex,
    .X509_check_ca = ::X509_check_ca,
    .X509_get_version = ::X509_get_version,
    .X509_set_version = ::X509_set_version,
    .X509_set_issuer_name = ::X509_set_issuer_name,
    .X509_set_pubkey = ::X509_set_pubkey,
    .X509_sign = ::X509_sign,
    .X509_check_private_key = ::X509_check_private_key,
    .X509_get_signature_nid = ::X509_get_signature_nid,
    .X509_PUBKEY_get0_param = ::X509_PUBKEY_get0_param,
    .X509_get_X509_PUBKEY = ::X509_get_X509_PUBKEY,
    .X509_get0_signature = HRLN_CRYPTLIB_X509_get0_signature,
    .X509_get_ext = ::X509_get_ext,
    .X509_get_serialNumber = ::X509_get_serialNumber,
    .X509_set_serialNumberEx = HRLN_CRYPTLIB_X509_set_serialNumberEx,
    .X509_check_issued = ::X509_check_issued,
    .X509_cmp = ::X509_cmp,
    .X509_verify = ::X509_verify,
    // 55-63 names
    .X509_NAME_oneline = HRLN_CRYPTLIB_X509_NAME_oneline,
    .X509_NAME_get_index_by_OBJ = ::X509_NAME_get_index_by_OBJ,
    .X509_NAME_get_entry = ::X509_NAME_get_entry,
    .X509_NAME_ENTRY_get_data = ::X509_NAME_ENTRY_get_data,
    .X509_NAME_cmp = ::X509_NAME_cmp,
    .X509_NAME_add_entry_by_NID = ::X509_NAME_add_entry_by_NID,
    .X509_NAME_entry_count = ::X509_NAME_entry_count,
    .X509_NAME_ENTRY_get_object = ::X509_NAME_ENTRY_get_object,
    .X509_NAME_get_index_by_NID = ::X509_NAME_get_index_by_NID,
    // 64-75 extensions and configuration
    .X509V3_EXT_nconf_nid = ::X509V3_EXT_nconf_nid,
    .X509_add_ext = ::X509_add_ext,
    .X509_EXTENSION_free = ::X509_EXTENSION_free,
    .X509V3_EXT_get = ::X509V3_EXT_get,
    .X509V3_EXT_d2i = ::X509V3_EXT_d2i,
    .X509_EXTENSION_get_object = ::X509_EXTENSION_get_object,
    .X509_get_ext_by_NID = ::X509_get_ext_by_NID,
    .X509_delete_ext = ::X509_delete_ext,
    .X509V3_CTX_new = HRLN_CRYPTLIB_X509V3_CTX_new,
    .X509V3_set_nconf = ::X509V3_set_nconf,
    .X509V3_set_ctx = ::X509V3_set_ctx,
    .X509V3_conf_free = ::X509V3_conf_free,
    // 76-87 verification
    .X509_STORE_CTX_get_current_cert = ::X509_STORE_CTX_get_current_cert,
    .X509_STORE_CTX_get_error = ::X509_STORE_CTX_get_error,
    .X509_STORE_CTX_get_error_depth = ::X509_STORE_CTX_get_error_depth,
    .X509_STORE_CTX_get_ex_data = ::X509_STORE_CTX_get_ex_data,
    .X509_STORE_CTX_set_error = ::X509_STORE_CTX_set_error,
    .X509_STORE_CTX_new = ::X509_STORE_CTX_new,
    .X509_STORE_CTX_free = ::X509_STORE_CTX_free,
    .X509_STORE_CTX_prepare_verify = HRLN_CRYPTLIB_X509_STORE_CTX_prepare_verify,
    .X509_verify_cert = ::X509_verify_cert,
    .X509_VERIFY_PARAM_set_hostflags = ::X509_VERIFY_PARAM_set_hostflags,
    .X509_VERIFY_PARAM_set1_host = ::X509_VERIFY_PARAM_set1_host,
    .X509_VERIFY_PARAM_set1_ip_asc = ::X509_VERIFY_PARAM_set1_ip_asc,
    // 88-111 objects and ASN.1
    .OBJ_nid2obj = ::OBJ_nid2obj,
    .OBJ_cmp = ::OBJ_cmp,
    .OBJ_nid2ln = ::OBJ_nid2ln,
    .X509_get_ext_count = ::X509_get_ext_count,
    .X509_EXTENSION_get_critical = ::X509_EXTENSION_get_critical,
    .X509_EXTENSION_get_data = ::X509_EXTENSION_get_data,
    .X509V3_EXT_print = ::X509V3_EXT_print,
    .OBJ_obj2nid = ::OBJ_obj2nid,
    .OBJ_nid2sn = ::OBJ_nid2sn,
    .ASN1_BIT_STRING_get_bit = ::ASN1_BIT_STRING_get_bit,
    .ASN1_INTEGER_get = ::ASN1_INTEGER_get,
    .i2v_GENERAL_NAMES = ::i2v_GENERAL_NAMES,
    .NID2ExtensionId = HRLN_CRYPTLIB_NID2ExtensionId,
    .GetExtArrayFieldValue = HRLN_CRYPTLIB_GetExtArrayFieldValue,
    .OBJ_obj2txt = ::OBJ_obj2txt,
    .ASN1_STRING_to_UTF8 = ::ASN1_STRING_to_UTF8,
    .ASN1_STRING_get = HRLN_CRYPTLIB_ASN1_STRING_get,
    .ASN1_item_ex_free = ::ASN1_item_ex_free,
    .ASN1_INTEGER_set = ::ASN1_INTEGER_set,
    .ASN1_UTCTIME_check = ::ASN1_UTCTIME_check,
    .ASN1_GENERALIZEDTIME_check = ::ASN1_GENERALIZEDTIME_check,
    .ASN1_STRING_free = ::ASN1_STRING_free,
    .ASN1_STRING_copy = ::ASN1_STRING_copy,
    .ASN1_TIME_set_string = ::ASN1_TIME_set_string,
    // 112-117 stacks
    .Stack_typed_pop_free = HRLN_CRYPTLIB_Stack_typed_pop_free,
    .OPENSSL_sk_new_null = ::OPENSSL_sk_new_null,
    .OPENSSL_sk_num = HRLN_CRYPTLIB_OPENSSL_sk_num,
    .OPENSSL_sk_value = HRLN_CRYPTLIB_OPENSSL_sk_value,
    .OPENSSL_sk_push = HRLN_CRYPTLIB_OPENSSL_sk_push,
    .Stack_typed_free = HRLN_CRYPTLIB_Stack_typed_free,
    // 118 random
    .RAND_bytes = ::RAND_bytes,
    // 119-129 RSA, DH and EC
    .EVP_RSA_verify = HRLN_CRYPTLIB_EVP_RSA_verify,
    .EVP_RSA_sign = HRLN_CRYPTLIB_EVP_RSA_sign,
    .EVP_RSA_encrypt = HRLN_CRYPTLIB_EVP_RSA_encrypt,
    .EVP_RSA_decrypt = HRLN_CRYPTLIB_EVP_RSA_decrypt,
    .RSA_padding_overhead = HRLN_CRYPTLIB_RSA_padding_overhead,
    .EVP_DH_generate_params = HRLN_CRYPTLIB_EVP_DH_generate_params,
    .DH_generate_key = HRLN_CRYPTLIB_DH_generate_key,
    .DH_get_params = HRLN_CRYPTLIB_DH_get_params,
    .PEM_read_bio_DHparams = HRLN_CRYPTLIB_PEM_read_bio_DHparams,
    .PEM_write_bio_DHparams = HRLN_CRYPTLIB_PEM_write_bio_DHparams,
    .EVP_EC_generate_key = HRLN_CRYPTLIB_EVP_EC_generate_key,
    // 130-135 big numbers and configuration
    .BN_set_word = ::BN_set_word,
    .BN_new = ::BN_new,
    .BN_free = ::BN_free,
    .NCONF_free = ::NCONF_free,
    .NCONF_new = ::NCONF_new,
    .NCONF_load_bio = ::NCONF_load_bio,
    // 136-141 BIOs
    .BIO_new_mem_buf = ::BIO_new_mem_buf,
    .BIO_new = ::BIO_new,
    .BIO_free_all = ::BIO_free_all,
    .BIO_s_mem = ::BIO_s_mem,
    .BIO_get_mem_data = HRLN_CRYPTLIB_BIO_get_mem_data,
    .BIO_pending = HRLN_CRYPTLIB_BIO_pending,
    // 142-158 PEM and DER
    .PEM_read_bio_X509 = ::PEM_read_bio_X509,
    .PEM_write_bio_X509 = ::PEM_write_bio_X509,
    .PEM_read_bio_PUBKEY = ::PEM_read_bio_PUBKEY,
    .PEM_write_bio_PUBKEY = ::PEM_write_bio_PUBKEY,
    .PEM_read_bio_PrivateKey = HRLN_CRYPTLIB_PEM_read_bio_PrivateKey,
    .PEM_write_bio_PrivateKey = ::PEM_write_bio_PrivateKey,
    .d2i_X509_bio = ::d2i_X509_bio,
    .d2i_PUBKEY_bio = ::d2i_PUBKEY_bio,
    .d2i_PrivateKey_bio = ::d2i_PrivateKey_bio,
    .d2i_PKCS12_bio = ::d2i_PKCS12_bio,
    .i2d_PKCS12_bio = ::i2d_PKCS12_bio,
    .i2d_X509_bio = ::i2d_X509_bio,
    .i2d_PUBKEY_bio = ::i2d_PUBKEY_bio,
    .i2d_PrivateKey_bio = ::i2d_PrivateKey_bio,
    .i2d_PUBKEY = ::i2d_PUBKEY,
    .i2d_X509_PUBKEY = ::i2d_X509_PUBKEY,
    .a2i_IPADDRESS = ::a2i_IPADDRESS,
    // 159-162 PKCS#12
    .PKCS12_verify_mac = HRLN_CRYPTLIB_PKCS12_verify_mac,
    .PKCS12_parse = HRLN_CRYPTLIB_PKCS12_parse,
    .PKCS12_create = ::PKCS12_create,
    .PKCS12_free = ::PKCS12_free,
    // 163-174 own operations
    .GetFieldOptionNames = HRLN_CRYPTLIB_GetFieldOptionNames,
    .NameEntry2NID = HRLN_CRYPTLIB_NameEntry2NID,
    .Extension2NID = HRLN_CRYPTLIB_Extension2NID,
    .LogOpenSSLError = HRLN_CRYPTLIB_LogOpenSSLError,
    .ExtValueStack_pop_free = HRLN_CRYPTLIB_ExtValueStack_pop_free,
    .FreeExtData = HRLN_CRYPTLIB_FreeExtData,
    .GetExtValue = HRLN_CRYPTLIB_GetExtValue,
    .FreeFieldValue = HRLN_CRYPTLIB_FreeFieldValue,
    .ConfVal2String = HRLN_CRYPTLIB_ConfVal2String,
    .OpenSSL_version = HRLN_CRYPTLIB_OpenSSL_version,
    .HashPassword = HRLN_CRYPTLIB_HashPassword,
    .IsPHCAlgoSupported = HRLN_CRYPTLIB_IsPHCAlgoSupported,};

constexpr HRLN_PORTTLSLIB_IF HRLN_TLSLib_g_Interface = {
    .unSize = sizeof(HRLN_PORTTLSLIB_IF),
    .pfnGetMMI = nullptr,
    // 0-7 start and the BIO pair
    .OPENSSL_init_ssl = HRLN_TLSLIB_OPENSSL_init_ssl,
    .PassThrough = HRLN_CRYPTLIB_PassThrough,
    .SSL_new = ::SSL_new,
    .SSL_free = ::SSL_free,
    .NewBioPair = HRLN_CRYPTLIB_NewBioPair,
    .FreeBioPair = HRLN_CRYPTLIB_FreeBioPair,
    .GetPendingNetworkBytes = HRLN_CRYPTLIB_GetPendingNetworkBytes,
    .FlushNetworkBIO = HRLN_CRYPTLIB_FlushNetworkBIO,
    // 8-29 connections
    .SSL_set_ex_data = ::SSL_set_ex_data,
    .SSL_get_ex_data = ::SSL_get_ex_data,
    .SSL_set_verify = ::SSL_set_verify,
    .SSL_shutdown = ::SSL_shutdown,
    .SSL_accept = ::SSL_accept,
    .SSL_get_error = ::SSL_get_error,
    .SSL_pending = ::SSL_pending,
    .SSL_is_init_finished = ::SSL_is_init_finished,
    .SSL_get_shutdown = ::SSL_get_shutdown,
    .SSL_set_shutdown = ::SSL_set_shutdown,
    .SSL_read = ::SSL_read,
    .SSL_write = ::SSL_write,
    .SSL_alert_type_string_long = ::SSL_alert_type_string_long,
    .SSL_alert_desc_string_long = ::SSL_alert_desc_string_long,
    .SSL_state_string_long = ::SSL_state_string_long,
    .SSL_get_peer_certificate = ::SSL_get1_peer_certificate,
    .SSL_get_verify_result = ::SSL_get_verify_result,
    .SSL_use_certificate = HRLN_TLSLIB_SSL_use_certificate,
    .SSL_use_PrivateKey = HRLN_TLSLIB_SSL_use_PrivateKey,
    .TLS_method = ::TLS_method,
    .SSL_get_version = ::SSL_get_version,
    .SSL_renegotiate_pending = ::SSL_renegotiate_pending,
    // 30-56 contexts
    .SSL_CTX_new = ::SSL_CTX_new,
    .SSL_CTX_free = ::SSL_CTX_free,
    .SSL_CTX_set_info_callback = ::SSL_CTX_set_info_callback,
    .SSL_CTX_sess_set_new_cb = ::SSL_CTX_sess_set_new_cb,
    .SSL_CTX_sess_set_remove_cb = ::SSL_CTX_sess_set_remove_cb,
    .SSL_get_ex_new_index = HRLN_TLSLIB_SSL_get_ex_new_index,
    .SSL_CTX_set_verify_depth = ::SSL_CTX_set_verify_depth,
    .SSL_CTX_set_session_id_context = ::SSL_CTX_set_session_id_context,
    .SSL_CTX_get_cert_store = ::SSL_CTX_get_cert_store,
    .SSL_CTX_add_client_CA = ::SSL_CTX_add_client_CA,
    .SSL_CTX_sess_number = HRLN_TLSLIB_SSL_CTX_sess_number,
    .SSL_get_ex_data_X509_STORE_CTX_idx = ::SSL_get_ex_data_X509_STORE_CTX_idx,
    .SSL_CTX_get_options = ::SSL_CTX_get_options,
    .SSL_CTX_set_options = HRLN_TLSLIB_SSL_CTX_set_options,
    .SSL_CTX_get_mode = HRLN_TLSLIB_SSL_CTX_get_mode,
    .SSL_CTX_set_mode = HRLN_TLSLIB_SSL_CTX_set_mode,
    .SSL_CTX_add_extra_chain_cert = HRLN_TLSLIB_SSL_CTX_add_extra_chain_cert,
    .SSL_CTX_clear_extra_chain_certs = HRLN_TLSLIB_SSL_CTX_clear_extra_chain_certs,
    .SSL_CTX_sess_set_cache_size = HRLN_TLSLIB_SSL_CTX_sess_set_cache_size,
    .SSL_CTX_set_session_cache_mode = HRLN_TLSLIB_SSL_CTX_set_session_cache_mode,
    .SSL_CTX_flush_sessions = HRLN_TLSLIB_SSL_CTX_flush_sessions,
    .SSL_CTX_set_timeout = ::SSL_CTX_set_timeout,
    .SSL_CTX_sess_hits = HRLN_TLSLIB_SSL_CTX_sess_hits,
    .SSL_session_reused = ::SSL_session_reused,
    .SSL_set_tmp_dh = HRLN_TLSLIB_SSL_set_tmp_dh,
    .SSL_CTX_set_tmp_dh = HRLN_TLSLIB_SSL_CTX_set_tmp_dh,
    .SSL_CTX_set_ecdh_groups = HRLN_TLSLIB_SSL_CTX_set_ecdh_groups,
    // 57-64 ciphers
    .SSL_CTX_get_ciphers = ::SSL_CTX_get_ciphers,
    .SSL_get_current_cipher = ::SSL_get_current_cipher,
    .SSL_CIPHER_get_name = ::SSL_CIPHER_get_name,
    .SSL_CIPHER_standard_name = ::SSL_CIPHER_standard_name,
    .SSL_CIPHER_get_bits = ::SSL_CIPHER_get_bits,
    .SSL_CIPHER_description = ::SSL_CIPHER_description,
    .SSL_get_ciphers = ::SSL_get_ciphers,
    .SSL_get_client_ciphers = ::SSL_get_client_ciphers,
    // 65-70 own
    .DefineSSLCipherSuites = HRLN_CRYPTLIB_DefineSSLCipherSuites,
    .FindUndefinedCipherSuites = HRLN_CRYPTLIB_FindUndefinedCipherSuites,
    .CheckSSLCipherSuites = HRLN_CRYPTLIB_CheckSSLCipherSuites,
    .SSL_CTX_set_no_renegotiation = HRLN_TLSLIB_SSL_CTX_set_no_renegotiation,
    .SSL_CTX_set_alpn_select_cb = HRLN_TLSLIB_SSL_CTX_set_alpn_select_cb,
    .SSL_get0_alpn_selected = HRLN_TLSLIB_SSL_get0_alpn_selected,};

}  // namespace

// ---- start and clean-up ---------------------------------------------------------------------

HRESULT32 HRLN_CRYPTLIB_LookUpPHC(const char* a_strCaller)
{
    return HRLN_SVC_LookUpOne(HRLN_CryptLib_g_pMCB, HRLN_CryptLib_g_aServices[0], a_strCaller);
}

HRESULT32 HRLN_PortCryptLib_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Given back at every call, before the decision.
    HRLN_SVC_FreeAll(HRLN_CryptLib_g_pMCB, HRLN_CryptLib_g_aServices);
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_CryptLib_g_bStopped, a_unLoadCount, a_unForce, MODULE_PORT);
    if (step.bReleaseNow) {
        HRLN_CryptLib_g_bStdErrBio = false;
        HRLN_CryptLib_g_unShutdownRequested = HRLN_CryptLib_g_pMCB != nullptr ? HRLN_CryptLib_g_pMCB->unShutdownRequested : 0;
        BIO_free(HRLN_CryptLib_g_pStdErrBio);
        HRLN_CryptLib_g_pStdErrBio = nullptr;
        if (HRLN_CryptLib_g_unShutdownRequested == 0) {
            CONF_modules_unload(1);
        }
    }
    return step.hrAnswer;
}

HRESULT32 HRLN_PortTLSLib_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_SVC_FreeAll(HRLN_CryptLib_g_pMCB, HRLN_TLSLib_g_aServices);
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_TLSLib_g_bStopped, a_unLoadCount, a_unForce, MODULE_PORT);
    if (step.bReleaseNow) {
        HRLN_CRYPTLIB_FreeCipherSuiteLists();
        HRLN_CRYPTLIB_FreeSocketBioMethod();
        OPENSSL_thread_stop();
    }
    return step.hrAnswer;
}

HRESULT32 HRLN_PortCryptLib_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_CryptLib_g_pMCB = a_pMCB;
    HRLN_CryptLib_g_bStopped = false;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_CryptLib_g_aServices);
    // Before the library's first use: the machine's openssl.cnf must not decide
    // what this server does.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    if (!HRLN_CryptLib_g_bStdErrBio) {
        HRLN_CryptLib_g_pStdErrBio = BIO_new_fp(stderr, BIO_NOCLOSE | BIO_FP_TEXT);
        HRLN_CryptLib_g_bStdErrBio = true;
    }
    if (OpenSSL_version_num() != OPENSSL_VERSION_NUMBER) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "OpenSSL Version different: lib %lx, header %lx\n", OpenSSL_version_num(),
                 static_cast<unsigned long>(OPENSSL_VERSION_NUMBER));
    }
    HRLNP_OSSL_AddSeedInput();
    if (RAND_status() != 1) {
        result = CRYPT_NOT_AVAILABLE;
        HRLN_BAILOUT(HRLN_LVL_FATAL, result,
                     "OpenSSL CSPRNG needs to be seeded! Call RAND_seed() here with appropriate entropy: %s:%d\n", __FILE__,
                     __LINE__);
    } else {
        a_pMCB->SetMaxHandleUsage(a_hModule, 2);
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_CryptLib_g_Interface, HRLN_PortCryptLib_Cleanup,
                               a_hModule, HRLN_LVL_INFO, " Failed: Registerservice failed.");
    return HRLN_RETAG(result, MODULE_PORT);
}

HRESULT32 HRLN_PortTLSLib_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_CryptLib_g_pMCB = a_pMCB;
    HRLN_TLSLib_g_bStopped = false;
    HRLN_CRYPTLIB_FreeCipherSuiteLists();
    // Starts PortCryptLib first when it is not running yet.
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_TLSLib_g_aServices);
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_TLSLib_g_Interface, HRLN_PortTLSLib_Cleanup, a_hModule,
                               HRLN_LVL_INFO, " Failed: Registerservice failed.");
    return HRLN_RETAG(result, MODULE_PORT);
}
