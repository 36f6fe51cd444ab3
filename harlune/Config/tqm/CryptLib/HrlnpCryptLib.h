// The crypto adapter: the two services through which every package reaches the
// TLS library. "PortCryptLib" (175 operations: digests, keys, certificates,
// names, extensions, verification, objects, stacks, PEM/DER/PKCS#12, random
// numbers, password hashes) and "PortTLSLib" (71 operations: TLS objects and
// contexts, the per-connection BIO pair, cipher-suite lists and options).
//
// A member is named after the library function it stands for. Where the library
// kept the function, the member is that function; where it renamed, deprecated
// or removed it, the member is our thunk onto its current equivalent; members
// marked "own" in the comments behave as described at their declaration.
//
// Users never call the library themselves: they include this header, which
// brings the library's types and constants, and call through the tables. The
// library macros that share a member's name are undefined below, so that
// pCrypt->BIO_pending(pBio) names the member.
#pragma once

#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "harlune/Core/HarluneCore/HrlnMcb.h"

#undef OPENSSL_free
#undef EVP_MD_size
#undef EVP_MD_type
#undef EVP_PKEY_id
#undef EVP_PKEY_bits
#undef EVP_PKEY_size
#undef BIO_get_mem_data
#undef BIO_pending
#undef SSL_get_peer_certificate
#undef SSL_get_ex_new_index
#undef SSL_CTX_sess_number
#undef SSL_CTX_get_mode
#undef SSL_CTX_set_mode
#undef SSL_CTX_add_extra_chain_cert
#undef SSL_CTX_clear_extra_chain_certs
#undef SSL_CTX_sess_set_cache_size
#undef SSL_CTX_set_session_cache_mode
#undef SSL_CTX_sess_hits
#undef SSL_set_tmp_dh
#undef SSL_CTX_set_tmp_dh

struct PHCRecord;

// ---- bounds of what a file may ask for -------------------------------------------

// Rounds of one password-based key derivation (PKCS#12 MAC and bags, PBES1,
// PBKDF2) a container or an encrypted key may ask for; current tools write
// 2048 (OpenSSL 3) to 10000. More is refused before anything is derived: one
// upload must never hold the serving task for seconds.
constexpr uint64_t HRLN_CRYPTLIB_MAX_PBE_ITERATIONS = 100000;
// scrypt's N * r * p (its default 16384 * 8 * 1 is 131072).
constexpr uint64_t HRLN_CRYPTLIB_MAX_SCRYPT_WORK = 262144;
// The reason (library ERR_LIB_USER) of a refusal for the bound.
constexpr int HRLN_CRYPTLIB_R_PBE_TOO_COSTLY = 1;
// Whether a library error code is that refusal.
inline bool HRLN_CRYPTLIB_IsCostRefusal(unsigned long a_ulError)
{
    return ERR_GET_LIB(a_ulError) == ERR_LIB_USER && ERR_GET_REASON(a_ulError) == HRLN_CRYPTLIB_R_PBE_TOO_COSTLY;
}

// ---- records shared with the users ------------------------------------------------

// Raw socket of the platform port.
using HRLN_RAW_SOCKET = int32_t;

// Bytes a TLS connection's socket BIO keeps: a buffer of their size, which
// exists only while it holds some.
struct HRLN_KEPT_BYTES {
    uint8_t* pbyData;
    uint32_t unStart;
    uint32_t unEnd;
    uint32_t unCapacity;
};

// The socket BIO of one TLS connection (the table's "BIO pair"). The SSL
// object owns pInternalBio (as read and write BIO), which reads and writes
// the raw socket; this record holds what the socket did not take yet and
// what a receive brought beyond the library's request.
struct BioPair {
    BIO* pInternalBio;
    SSL* pSSL;  // the connection reading through it: what it read ahead is pending too
    HRLN_RAW_SOCKET hRawSocket;
    uint32_t unPending;  // output bytes kept for the socket
    bool bFailed;        // a send failed: the connection's output is over
    // While above 0, records wait in out (up to a bound) and leave together
    // at the flush that follows: a burst of records costs the socket one send.
    uint8_t unHold;
    // The last receive took less than it asked: the socket had no more, and
    // another receive before its next readable event would find nothing.
    // Whoever delivers that event clears it.
    bool bDrained;
    HRLN_KEPT_BYTES out;
    HRLN_KEPT_BYTES in;
};

// Record of ASN1_STRING_get.
struct HRLN_ASN1_STRING_INFO {
    int nType;
    int nLength;
    const unsigned char* pbyData;
};

// One row of a map of GetFieldOptionNames; a map ends with an all-zero row.
// Option maps: {name, bit or library kind or object id, mask or option value}.
// The error map CertErrorMap: {library prefix as LogOpenSSLError reports it,
// reason, status (the high half of a result code)}. Its rows with an empty
// prefix hold the reasons common to every part of the library (codes with
// ERR_RFLAG_COMMON), whichever part reported them.
struct CertMapEntry {
    const char* strName;
    uint32_t unNumber;
    uint32_t unValue;
};

struct ExtFieldValue;
// Callback for the qualifiers of a certificate policy: kind 1 user notice,
// 2 notice reference, 3 explicit text, 4 CPS pointer, 5 any other qualifier.
using HRLN_PFN_EXT_VALUE_CB = void (*)(uint32_t a_unKind, ExtFieldValue* a_pValue);

enum : uint32_t {
    EXTVAL_OWNS_LIST = 0x01,     // pValues belongs to the record
    EXTVAL_LIB_TEXT = 0x02,      // pstrValue was allocated by the library
    EXTVAL_MEM_TEXT = 0x04,      // pstrValue was allocated by the Mem service
    EXTVAL_INT_VALID = 0x08,     // nIntValue holds a value (bIntValueAvailable)
};

// The value of an extension field. Start it cleared: the operations only set
// fields. FreeFieldValue releases what it holds; pExtData (handed out by
// GetExtArrayFieldValue) is freed with FreeExtData.
struct ExtFieldValue {
    uint32_t unFlags;
    OPENSSL_STACK* pValues;          // CONF_VALUE entries, or a borrowed stack of the extension
    void* pItem;                     // borrowed object of the extension
    int32_t nIntValue;
    char* pstrValue;
    HRLN_PFN_EXT_VALUE_CB pfExtValueCB;
    void* pUser;                     // left to the caller
    void* pExtData;                  // decoded extension handed to the caller
};

// Element kinds of the typed stack operations.
enum : uint32_t {
    HRLN_STACK_CONF_VALUE = 1,
    HRLN_STACK_ASN1_OBJECT = 2,
    HRLN_STACK_X509_REVOKED = 3,
    HRLN_STACK_X509 = 5,
    HRLN_STACK_X509_EXTENSION = 10,
};

// Field types of GetFieldOptionNames and the extension field ids of the
// certificate service.
enum : uint32_t {
    HRLN_CERT_FIELD_AUTH_KEY_ID = 17,
    HRLN_CERT_FIELD_KEY_USAGE = 19,
    HRLN_CERT_FIELD_POLICY_MAPPINGS = 20,
    HRLN_CERT_FIELD_SUBJECT_ALT_NAME = 21,
    HRLN_CERT_FIELD_ISSUER_ALT_NAME = 22,
    HRLN_CERT_FIELD_BASIC_CONSTRAINTS = 23,
    HRLN_CERT_FIELD_NAME_CONSTRAINTS = 24,
    HRLN_CERT_FIELD_EXT_KEY_USAGE = 25,
    HRLN_CERT_FIELD_POLICY_CONSTRAINTS = 27,
    HRLN_CERT_FIELD_AUTHORITY_INFO_ACCESS = 29,
    HRLN_CERT_FIELD_SUBJECT_INFO_ACCESS = 30,
    HRLN_CERT_FIELD_CERTIFICATE_POLICIES = 31,
};
// Sub-field of the alternative names that lists every name.
constexpr uint32_t HRLN_CERT_SUBFIELD_ALL_NAMES = 0x1000;

// Flags of DefineSSLCipherSuites.
enum : uint32_t {
    HRLN_CIPHERS_SORT_BY_STRENGTH = 0x01,  // append "@STRENGTH"
    HRLN_CIPHERS_CHECK = 0x02,             // check against the enabled exchanges and protocols
    HRLN_CIPHERS_TLS13 = 0x10,
    HRLN_CIPHERS_DH = 0x20,
    HRLN_CIPHERS_ECDH = 0x40,
};
inline constexpr const char* HRLN_TLS13_DEFAULT_SUITES = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// X509_NAME_oneline selectors: comma-separated, or one entry per line.
enum : uint32_t {
    HRLN_NAME_ONE_ENTRY_PER_LINE = 0,
    HRLN_NAME_COMMA_SEPARATED = 1,
};

// ---- own operations of PortCryptLib ---------------------------------------------------
// (the members with an algorithm of their own; see the .cpp files by concern)

uintptr_t HRLN_CRYPTLIB_PassThrough(uintptr_t a_unValue);
void HRLN_CRYPTLIB_OPENSSL_free(void* a_pv);
HRESULT32 HRLN_CRYPTLIB_EVP_RSA_generate_key(uint32_t a_unBits, EVP_PKEY_gen_cb* a_pfnCallback, void* a_pvCbArg,
                                             EVP_PKEY** a_ppEVPKey);
HRESULT32 HRLN_CRYPTLIB_EVP_AES_cbc_encrypt(const uint8_t* a_pbyInput, uint8_t* a_pOutput, uint32_t a_unInLength,
                                            uint32_t* a_punOutLength, uint32_t a_unKeyBits, const uint8_t* a_pbyKey,
                                            const uint8_t* a_pbyIV, uint32_t a_bEncrypt);
// The current time (from the Timer service) plus days and seconds, in 64 bits.
ASN1_TIME* HRLN_CRYPTLIB_X509_time_adj_ex(ASN1_TIME* a_pTime, int a_nOffsetDays, long a_lOffsetSeconds);
const ASN1_BIT_STRING* HRLN_CRYPTLIB_X509_get0_signature(const X509* a_pX509);
HRESULT32 HRLN_CRYPTLIB_X509_set_serialNumberEx(X509* a_pX509, const uint8_t* a_pbySerial, uint32_t a_unLength);
char* HRLN_CRYPTLIB_X509_NAME_oneline(const X509_NAME* a_pName, char* a_pstrBuf, uint32_t a_unSize, uint32_t a_unSelector);
// An extension context from the Mem service (freed with HRLN_MEM_Free).
X509V3_CTX* HRLN_CRYPTLIB_X509V3_CTX_new();
HRESULT32 HRLN_CRYPTLIB_X509_STORE_CTX_prepare_verify(X509_STORE_CTX* a_pCtx, X509* a_pX509, unsigned long a_ulFlags,
                                                      STACK_OF(X509) * a_pTrusted, STACK_OF(X509_CRL) * a_pCRLs);
uint32_t HRLN_CRYPTLIB_NID2ExtensionId(int a_nNid);
HRESULT32 HRLN_CRYPTLIB_GetExtArrayFieldValue(X509_EXTENSION* a_pExtension, uint32_t a_unFieldId, uint32_t a_unSubField,
                                              uint32_t a_unIndex, ExtFieldValue* a_pValue);
int HRLN_CRYPTLIB_ASN1_STRING_get(const ASN1_STRING* a_pString, HRLN_ASN1_STRING_INFO* a_pInfo);
void HRLN_CRYPTLIB_Stack_typed_pop_free(uint32_t a_unKind, OPENSSL_STACK* a_pStack);
int HRLN_CRYPTLIB_OPENSSL_sk_num(uint32_t a_unKind, const OPENSSL_STACK* a_pStack);
void* HRLN_CRYPTLIB_OPENSSL_sk_value(uint32_t a_unKind, const OPENSSL_STACK* a_pStack, int a_nIndex);
int HRLN_CRYPTLIB_OPENSSL_sk_push(uint32_t a_unKind, OPENSSL_STACK* a_pStack, const void* a_pItem);
void HRLN_CRYPTLIB_Stack_typed_free(uint32_t a_unKind, OPENSSL_STACK* a_pStack);
HRESULT32 HRLN_CRYPTLIB_EVP_RSA_verify(const char* a_strDigestName, EVP_PKEY* a_pPublicRSAKey, const MSTR* a_pmstrData,
                                       const MSTR* a_pmstrSignature);
// The signature is a new string of the String service.
HRESULT32 HRLN_CRYPTLIB_EVP_RSA_sign(const char* a_strDigestName, EVP_PKEY* a_pKey, const MSTR* a_pmstrData,
                                     MSTR** a_ppmstrSignature);
// The output string's length is its capacity; it is set to the length produced.
HRESULT32 HRLN_CRYPTLIB_EVP_RSA_encrypt(EVP_PKEY* a_pKey, const MSTR* a_pmstrData, int a_nPadding,
                                        MSTR* a_pmstrEncryptedData);
HRESULT32 HRLN_CRYPTLIB_EVP_RSA_decrypt(EVP_PKEY* a_pPrivateRSAKey, const MSTR* a_pmstrEncryptedData, int a_nPadding,
                                        MSTR* a_pmstrDecryptedData);
uint32_t HRLN_CRYPTLIB_RSA_padding_overhead(int a_nPadding);
HRESULT32 HRLN_CRYPTLIB_EVP_DH_generate_params(int a_nPrimeLength, int a_nGenerator, uint32_t a_bCheck,
                                               EVP_PKEY_gen_cb* a_pfnCallback, void* a_pvCbArg, EVP_PKEY** a_ppParams);
HRESULT32 HRLN_CRYPTLIB_DH_generate_key(EVP_PKEY* a_pParams, uint32_t a_bCheck, EVP_PKEY_gen_cb* a_pfnCallback,
                                        void* a_pvCbArg, EVP_PKEY** a_ppKey);
EVP_PKEY* HRLN_CRYPTLIB_DH_get_params(uint32_t a_unBits);
EVP_PKEY* HRLN_CRYPTLIB_PEM_read_bio_DHparams(BIO* a_pBio, void* a_pvArg);
int HRLN_CRYPTLIB_PEM_write_bio_DHparams(BIO* a_pBio, const EVP_PKEY* a_pParams);
HRESULT32 HRLN_CRYPTLIB_EVP_EC_generate_key(size_t a_unKeyLength, const char* a_strCurveName,
                                            EVP_PKEY_gen_cb* a_pfnCallback, void* a_pvCbArg, EVP_PKEY** a_ppEVPKey);
long HRLN_CRYPTLIB_BIO_get_mem_data(BIO* a_pBio, char** a_ppData);
int HRLN_CRYPTLIB_BIO_pending(BIO* a_pBio);
const CertMapEntry* HRLN_CRYPTLIB_GetFieldOptionNames(uint32_t a_unFieldType);
int HRLN_CRYPTLIB_NameEntry2NID(uint32_t a_unNameId);
int HRLN_CRYPTLIB_Extension2NID(uint32_t a_unFieldId);
// Logs the last error of the library's queue with its reason and formatted
// text, hands out the packed code and the prefix of the part of the library
// that reported it ("X509", "RSA", ...; a static text), and clears the queue.
HRESULT32 HRLN_CRYPTLIB_LogOpenSSLError(const char* a_strText, uint32_t a_unLevel, MSTR* a_pmstrPrefix,
                                        unsigned long* a_pulCode);
void HRLN_CRYPTLIB_ExtValueStack_pop_free(X509_EXTENSION* a_pExtension, OPENSSL_STACK* a_pStack);
void HRLN_CRYPTLIB_FreeExtData(X509_EXTENSION* a_pExtension, void* a_pvData);
HRESULT32 HRLN_CRYPTLIB_GetExtValue(void* a_pExtVal, uint32_t a_unFieldId, uint32_t a_unSubField, ExtFieldValue* a_pValue);
void HRLN_CRYPTLIB_FreeFieldValue(ExtFieldValue* a_pValue);
// "name:value", "name:" or "value" as a Mem-service text (freed with HRLN_MEM_Free).
HRESULT32 HRLN_CRYPTLIB_ConfVal2String(const CONF_VALUE* a_pConfVal, char** a_ppstrVal);
// 0: the banner of the headers this module was built with; other values: the
// library's own version text.
const char* HRLN_CRYPTLIB_OpenSSL_version(int a_nSelector);
// PBKDF2-HMAC over the password with the record's id (digest), "i=" parameter
// (iterations) and salt into the hash buffer of *a_punHashSize bytes.
HRESULT32 HRLN_CRYPTLIB_HashPassword(const PHCRecord* a_pPHC, const MSTR* a_mstrPassword, uint32_t* a_punHashSize,
                                     uint8_t* a_pbyHash);
HRESULT32 HRLN_CRYPTLIB_IsPHCAlgoSupported(HRLN_STRARG a_strId);

// ---- own operations of PortTLSLib ---------------------------------------------------------

int HRLN_TLSLIB_OPENSSL_init_ssl();
// The SSL object's socket BIO on the raw socket (a_unBufferSize is not used:
// only what the socket does not take, or a hold gathers, is kept).
HRESULT32 HRLN_CRYPTLIB_NewBioPair(SSL* a_pSSL, uint32_t a_unBufferSize, HRLN_RAW_SOCKET a_hRawSocket, BioPair** a_ppPair);
// Detaches the pair from the internal BIO and frees it; call it while the SSL
// object (which frees the internal BIO) still exists. Clears the pointer.
void HRLN_CRYPTLIB_FreeBioPair(BioPair** a_ppPair);
uint32_t HRLN_CRYPTLIB_GetPendingNetworkBytes(const BioPair* a_pPair);
// 0x60420040 all sent, 0x60430040 bytes remain, 0xD6330040 the socket failed.
HRESULT32 HRLN_CRYPTLIB_FlushNetworkBIO(BioPair* a_pPair);
int HRLN_TLSLIB_SSL_get_ex_new_index(long a_lArg, void* a_pvArg);
// A connection's certificate and key. A connection holds its context's from
// its creation: the same pair is not set and checked again for every
// handshake. The context keeps a pair of the kind it holds (or the first) for
// the connections that follow; a connection given another certificate holds
// that one alone.
int HRLN_TLSLIB_SSL_use_certificate(SSL* a_pSSL, X509* a_pX509);
int HRLN_TLSLIB_SSL_use_PrivateKey(SSL* a_pSSL, EVP_PKEY* a_pKey);
long HRLN_TLSLIB_SSL_CTX_sess_number(SSL_CTX* a_pCtx);
uint64_t HRLN_TLSLIB_SSL_CTX_set_options(SSL_CTX* a_pCtx, uint64_t a_ullOptions);
long HRLN_TLSLIB_SSL_CTX_get_mode(SSL_CTX* a_pCtx);
long HRLN_TLSLIB_SSL_CTX_set_mode(SSL_CTX* a_pCtx, long a_lMode);
long HRLN_TLSLIB_SSL_CTX_add_extra_chain_cert(SSL_CTX* a_pCtx, X509* a_pX509);
long HRLN_TLSLIB_SSL_CTX_clear_extra_chain_certs(SSL_CTX* a_pCtx);
long HRLN_TLSLIB_SSL_CTX_sess_set_cache_size(SSL_CTX* a_pCtx, long a_lSize);
long HRLN_TLSLIB_SSL_CTX_set_session_cache_mode(SSL_CTX* a_pCtx, long a_lMode);
void HRLN_TLSLIB_SSL_CTX_flush_sessions(SSL_CTX* a_pCtx);
long HRLN_TLSLIB_SSL_CTX_sess_hits(SSL_CTX* a_pCtx);
// The key's DH parameters as temporary DH of the object (the key stays the caller's).
long HRLN_TLSLIB_SSL_set_tmp_dh(SSL* a_pSSL, EVP_PKEY* a_pDHKey);
long HRLN_TLSLIB_SSL_CTX_set_tmp_dh(SSL_CTX* a_pCtx, EVP_PKEY* a_pDHKey);
// The curves of the curve table with at least the given size, as groups; 0
// leaves the groups as they are. 1 set, 0 refused.
long HRLN_TLSLIB_SSL_CTX_set_ecdh_groups(SSL_CTX* a_pCtx, uint32_t a_unMinKeyLength);
HRESULT32 HRLN_CRYPTLIB_DefineSSLCipherSuites(const MSTR* a_amstrNames, uint32_t a_unCount, uint32_t a_unFlags);
HRESULT32 HRLN_CRYPTLIB_FindUndefinedCipherSuites(SSL_CTX* a_pSSLCtx);
HRESULT32 HRLN_CRYPTLIB_CheckSSLCipherSuites(SSL_CTX* a_pSSLCtx);
HRESULT32 HRLN_TLSLIB_SSL_CTX_set_no_renegotiation(SSL_CTX* a_pCtx);
HRESULT32 HRLN_TLSLIB_SSL_CTX_set_alpn_select_cb(SSL_CTX* a_pCtx, SSL_CTX_alpn_select_cb_func a_pfnCallback, void* a_pvArg);
HRESULT32 HRLN_TLSLIB_SSL_get0_alpn_selected(const SSL* a_pSSL, const unsigned char** a_ppbyData, unsigned int* a_punLength);

// ---- the tables ------------------------------------------------------------------------

#define HRLN_CRYPTLIB_MEMBER(name) decltype(&::name) name
#define HRLN_CRYPTLIB_OWN(name) decltype(&HRLN_CRYPTLIB_##name) name
#define HRLN_TLSLIB_OWN(name) decltype(&HRLN_TLSLIB_##name) name

struct HRLN_PORTCRYPTLIB_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    // 0-4 error queue and memory
    HRLN_CRYPTLIB_OWN(PassThrough);
    HRLN_CRYPTLIB_MEMBER(ERR_peek_error);
    HRLN_CRYPTLIB_MEMBER(ERR_error_string_n);
    HRLN_CRYPTLIB_MEMBER(ERR_get_error);
    HRLN_CRYPTLIB_OWN(OPENSSL_free);
    // 5-15 digests
    HRLN_CRYPTLIB_MEMBER(EVP_get_digestbyname);
    HRLN_CRYPTLIB_MEMBER(EVP_DigestInit_ex);
    HRLN_CRYPTLIB_MEMBER(EVP_DigestUpdate);
    HRLN_CRYPTLIB_MEMBER(EVP_DigestFinal_ex);
    HRLN_CRYPTLIB_MEMBER(EVP_MD_CTX_new);
    HRLN_CRYPTLIB_MEMBER(EVP_MD_CTX_free);
    HRLN_CRYPTLIB_MEMBER(EVP_MD_CTX_reset);
    decltype(&::EVP_MD_CTX_get0_md) EVP_MD_CTX_md;
    HRLN_CRYPTLIB_MEMBER(EVP_MD_CTX_copy_ex);
    decltype(&::EVP_MD_get_size) EVP_MD_size;
    decltype(&::EVP_MD_get_type) EVP_MD_type;
    // 16-24 keys and AES
    HRLN_CRYPTLIB_MEMBER(EVP_PKEY_free);
    decltype(&::EVP_PKEY_get_id) EVP_PKEY_id;
    decltype(&::EVP_PKEY_get_bits) EVP_PKEY_bits;
    decltype(&::EVP_PKEY_get_size) EVP_PKEY_size;
    HRLN_CRYPTLIB_MEMBER(EVP_PKEY_up_ref);
    HRLN_CRYPTLIB_OWN(EVP_RSA_generate_key);
    HRLN_CRYPTLIB_MEMBER(EVP_PKEY_CTX_get_app_data);
    HRLN_CRYPTLIB_MEMBER(EVP_PKEY_CTX_get_keygen_info);
    HRLN_CRYPTLIB_OWN(EVP_AES_cbc_encrypt);
    // 25-54 certificates
    HRLN_CRYPTLIB_MEMBER(X509_new);
    HRLN_CRYPTLIB_MEMBER(X509_dup);
    HRLN_CRYPTLIB_MEMBER(X509_free);
    HRLN_CRYPTLIB_MEMBER(X509_get_subject_name);
    HRLN_CRYPTLIB_MEMBER(X509_get_issuer_name);
    HRLN_CRYPTLIB_MEMBER(X509_verify_cert_error_string);
    HRLN_CRYPTLIB_MEMBER(X509_STORE_add_cert);
    HRLN_CRYPTLIB_MEMBER(X509_STORE_new);
    HRLN_CRYPTLIB_MEMBER(X509_STORE_free);
    HRLN_CRYPTLIB_MEMBER(X509_get_pubkey);
    HRLN_CRYPTLIB_MEMBER(X509_get0_notBefore);
    HRLN_CRYPTLIB_MEMBER(X509_get0_notAfter);
    HRLN_CRYPTLIB_OWN(X509_time_adj_ex);
    HRLN_CRYPTLIB_MEMBER(X509_check_ca);
    HRLN_CRYPTLIB_MEMBER(X509_get_version);
    HRLN_CRYPTLIB_MEMBER(X509_set_version);
    HRLN_CRYPTLIB_MEMBER(X509_set_issuer_name);
    HRLN_CRYPTLIB_MEMBER(X509_set_pubkey);
    HRLN_CRYPTLIB_MEMBER(X509_sign);
    HRLN_CRYPTLIB_MEMBER(X509_check_private_key);
    HRLN_CRYPTLIB_MEMBER(X509_get_signature_nid);
    HRLN_CRYPTLIB_MEMBER(X509_PUBKEY_get0_param);
    HRLN_CRYPTLIB_MEMBER(X509_get_X509_PUBKEY);
    HRLN_CRYPTLIB_OWN(X509_get0_signature);
    HRLN_CRYPTLIB_MEMBER(X509_get_ext);
    HRLN_CRYPTLIB_MEMBER(X509_get_serialNumber);
    HRLN_CRYPTLIB_OWN(X509_set_serialNumberEx);
    HRLN_CRYPTLIB_MEMBER(X509_check_issued);
    HRLN_CRYPTLIB_MEMBER(X509_cmp);
    HRLN_CRYPTLIB_MEMBER(X509_verify);
    // 55-63 names
    HRLN_CRYPTLIB_OWN(X509_NAME_oneline);
    HRLN_CRYPTLIB_MEMBER(X509_NAME_get_index_by_OBJ);
    HRLN_CRYPTLIB_MEMBER(X509_NAME_get_entry);
    HRLN_CRYPTLIB_MEMBER(X509_NAME_ENTRY_get_data);
    HRLN_CRYPTLIB_MEMBER(X509_NAME_cmp);
    HRLN_CRYPTLIB_MEMBER(X509_NAME_add_entry_by_NID);
    HRLN_CRYPTLIB_MEMBER(X509_NAME_entry_count);
    HRLN_CRYPTLIB_MEMBER(X509_NAME_ENTRY_get_object);
    HRLN_CRYPTLIB_MEMBER(X509_NAME_get_index_by_NID);
    // 64-75 extensions and configuration
    HRLN_CRYPTLIB_MEMBER(X509V3_EXT_nconf_nid);
    HRLN_CRYPTLIB_MEMBER(X509_add_ext);
    HRLN_CRYPTLIB_MEMBER(X509_EXTENSION_free);
    HRLN_CRYPTLIB_MEMBER(X509V3_EXT_get);
    HRLN_CRYPTLIB_MEMBER(X509V3_EXT_d2i);
    HRLN_CRYPTLIB_MEMBER(X509_EXTENSION_get_object);
    HRLN_CRYPTLIB_MEMBER(X509_get_ext_by_NID);
    HRLN_CRYPTLIB_MEMBER(X509_delete_ext);
    HRLN_CRYPTLIB_OWN(X509V3_CTX_new);
    HRLN_CRYPTLIB_MEMBER(X509V3_set_nconf);
    HRLN_CRYPTLIB_MEMBER(X509V3_set_ctx);
    HRLN_CRYPTLIB_MEMBER(X509V3_conf_free);
    // 76-87 verification
    HRLN_CRYPTLIB_MEMBER(X509_STORE_CTX_get_current_cert);
    HRLN_CRYPTLIB_MEMBER(X509_STORE_CTX_get_error);
    HRLN_CRYPTLIB_MEMBER(X509_STORE_CTX_get_error_depth);
    HRLN_CRYPTLIB_MEMBER(X509_STORE_CTX_get_ex_data);
    HRLN_CRYPTLIB_MEMBER(X509_STORE_CTX_set_error);
    HRLN_CRYPTLIB_MEMBER(X509_STORE_CTX_new);
    HRLN_CRYPTLIB_MEMBER(X509_STORE_CTX_free);
    HRLN_CRYPTLIB_OWN(X509_STORE_CTX_prepare_verify);
    HRLN_CRYPTLIB_MEMBER(X509_verify_cert);
    HRLN_CRYPTLIB_MEMBER(X509_VERIFY_PARAM_set_hostflags);
    HRLN_CRYPTLIB_MEMBER(X509_VERIFY_PARAM_set1_host);
    HRLN_CRYPTLIB_MEMBER(X509_VERIFY_PARAM_set1_ip_asc);
    // 88-111 objects and ASN.1
    HRLN_CRYPTLIB_MEMBER(OBJ_nid2obj);
    HRLN_CRYPTLIB_MEMBER(OBJ_cmp);
    HRLN_CRYPTLIB_MEMBER(OBJ_nid2ln);
    HRLN_CRYPTLIB_MEMBER(X509_get_ext_count);
    HRLN_CRYPTLIB_MEMBER(X509_EXTENSION_get_critical);
    HRLN_CRYPTLIB_MEMBER(X509_EXTENSION_get_data);
    HRLN_CRYPTLIB_MEMBER(X509V3_EXT_print);
    HRLN_CRYPTLIB_MEMBER(OBJ_obj2nid);
    HRLN_CRYPTLIB_MEMBER(OBJ_nid2sn);
    HRLN_CRYPTLIB_MEMBER(ASN1_BIT_STRING_get_bit);
    HRLN_CRYPTLIB_MEMBER(ASN1_INTEGER_get);
    HRLN_CRYPTLIB_MEMBER(i2v_GENERAL_NAMES);
    HRLN_CRYPTLIB_OWN(NID2ExtensionId);
    HRLN_CRYPTLIB_OWN(GetExtArrayFieldValue);
    HRLN_CRYPTLIB_MEMBER(OBJ_obj2txt);
    HRLN_CRYPTLIB_MEMBER(ASN1_STRING_to_UTF8);
    HRLN_CRYPTLIB_OWN(ASN1_STRING_get);
    HRLN_CRYPTLIB_MEMBER(ASN1_item_ex_free);
    HRLN_CRYPTLIB_MEMBER(ASN1_INTEGER_set);
    HRLN_CRYPTLIB_MEMBER(ASN1_UTCTIME_check);
    HRLN_CRYPTLIB_MEMBER(ASN1_GENERALIZEDTIME_check);
    HRLN_CRYPTLIB_MEMBER(ASN1_STRING_free);
    HRLN_CRYPTLIB_MEMBER(ASN1_STRING_copy);
    HRLN_CRYPTLIB_MEMBER(ASN1_TIME_set_string);
    // 112-117 stacks
    HRLN_CRYPTLIB_OWN(Stack_typed_pop_free);
    HRLN_CRYPTLIB_MEMBER(OPENSSL_sk_new_null);
    HRLN_CRYPTLIB_OWN(OPENSSL_sk_num);
    HRLN_CRYPTLIB_OWN(OPENSSL_sk_value);
    HRLN_CRYPTLIB_OWN(OPENSSL_sk_push);
    HRLN_CRYPTLIB_OWN(Stack_typed_free);
    // 118 random
    HRLN_CRYPTLIB_MEMBER(RAND_bytes);
    // 119-129 RSA, DH and EC
    HRLN_CRYPTLIB_OWN(EVP_RSA_verify);
    HRLN_CRYPTLIB_OWN(EVP_RSA_sign);
    HRLN_CRYPTLIB_OWN(EVP_RSA_encrypt);
    HRLN_CRYPTLIB_OWN(EVP_RSA_decrypt);
    HRLN_CRYPTLIB_OWN(RSA_padding_overhead);
    HRLN_CRYPTLIB_OWN(EVP_DH_generate_params);
    HRLN_CRYPTLIB_OWN(DH_generate_key);
    HRLN_CRYPTLIB_OWN(DH_get_params);
    HRLN_CRYPTLIB_OWN(PEM_read_bio_DHparams);
    HRLN_CRYPTLIB_OWN(PEM_write_bio_DHparams);
    HRLN_CRYPTLIB_OWN(EVP_EC_generate_key);
    // 130-135 big numbers and configuration
    HRLN_CRYPTLIB_MEMBER(BN_set_word);
    HRLN_CRYPTLIB_MEMBER(BN_new);
    HRLN_CRYPTLIB_MEMBER(BN_free);
    HRLN_CRYPTLIB_MEMBER(NCONF_free);
    HRLN_CRYPTLIB_MEMBER(NCONF_new);
    HRLN_CRYPTLIB_MEMBER(NCONF_load_bio);
    // 136-141 BIOs
    HRLN_CRYPTLIB_MEMBER(BIO_new_mem_buf);
    HRLN_CRYPTLIB_MEMBER(BIO_new);
    HRLN_CRYPTLIB_MEMBER(BIO_free_all);
    HRLN_CRYPTLIB_MEMBER(BIO_s_mem);
    HRLN_CRYPTLIB_OWN(BIO_get_mem_data);
    HRLN_CRYPTLIB_OWN(BIO_pending);
    // 142-158 PEM and DER
    HRLN_CRYPTLIB_MEMBER(PEM_read_bio_X509);
    HRLN_CRYPTLIB_MEMBER(PEM_write_bio_X509);
    HRLN_CRYPTLIB_MEMBER(PEM_read_bio_PUBKEY);
    HRLN_CRYPTLIB_MEMBER(PEM_write_bio_PUBKEY);
    HRLN_CRYPTLIB_MEMBER(PEM_read_bio_PrivateKey);
    HRLN_CRYPTLIB_MEMBER(PEM_write_bio_PrivateKey);
    HRLN_CRYPTLIB_MEMBER(d2i_X509_bio);
    HRLN_CRYPTLIB_MEMBER(d2i_PUBKEY_bio);
    HRLN_CRYPTLIB_MEMBER(d2i_PrivateKey_bio);
    HRLN_CRYPTLIB_MEMBER(d2i_PKCS12_bio);
    HRLN_CRYPTLIB_MEMBER(i2d_PKCS12_bio);
    HRLN_CRYPTLIB_MEMBER(i2d_X509_bio);
    HRLN_CRYPTLIB_MEMBER(i2d_PUBKEY_bio);
    HRLN_CRYPTLIB_MEMBER(i2d_PrivateKey_bio);
    HRLN_CRYPTLIB_MEMBER(i2d_PUBKEY);
    HRLN_CRYPTLIB_MEMBER(i2d_X509_PUBKEY);
    HRLN_CRYPTLIB_MEMBER(a2i_IPADDRESS);
    // 159-162 PKCS#12
    HRLN_CRYPTLIB_MEMBER(PKCS12_verify_mac);
    HRLN_CRYPTLIB_MEMBER(PKCS12_parse);
    HRLN_CRYPTLIB_MEMBER(PKCS12_create);
    HRLN_CRYPTLIB_MEMBER(PKCS12_free);
    // 163-174 own operations
    HRLN_CRYPTLIB_OWN(GetFieldOptionNames);
    HRLN_CRYPTLIB_OWN(NameEntry2NID);
    HRLN_CRYPTLIB_OWN(Extension2NID);
    HRLN_CRYPTLIB_OWN(LogOpenSSLError);
    HRLN_CRYPTLIB_OWN(ExtValueStack_pop_free);
    HRLN_CRYPTLIB_OWN(FreeExtData);
    HRLN_CRYPTLIB_OWN(GetExtValue);
    HRLN_CRYPTLIB_OWN(FreeFieldValue);
    HRLN_CRYPTLIB_OWN(ConfVal2String);
    HRLN_CRYPTLIB_OWN(OpenSSL_version);
    HRLN_CRYPTLIB_OWN(HashPassword);
    HRLN_CRYPTLIB_OWN(IsPHCAlgoSupported);
};
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, PassThrough, 0);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, EVP_get_digestbyname, 5);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, EVP_MD_type, 15);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, EVP_PKEY_free, 16);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, EVP_AES_cbc_encrypt, 24);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, X509_time_adj_ex, 37);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, X509_set_serialNumberEx, 51);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, X509_NAME_oneline, 55);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, X509V3_EXT_nconf_nid, 64);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, X509V3_CTX_new, 72);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, X509_STORE_CTX_get_current_cert, 76);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, X509_STORE_CTX_prepare_verify, 83);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, OBJ_nid2obj, 88);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, NID2ExtensionId, 100);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, ASN1_STRING_get, 104);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, Stack_typed_pop_free, 112);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, RAND_bytes, 118);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, EVP_EC_generate_key, 129);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, BIO_new_mem_buf, 136);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, PEM_read_bio_X509, 142);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, PKCS12_verify_mac, 159);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, GetFieldOptionNames, 163);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, LogOpenSSLError, 166);
HRLN_SLOT_CHECK(HRLN_PORTCRYPTLIB_IF, IsPHCAlgoSupported, 174);
static_assert(sizeof(HRLN_PORTCRYPTLIB_IF) == (175 + 2) * sizeof(void*), "PortCryptLib has 175 operations");

struct HRLN_PORTTLSLIB_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    // 0-7 start and the BIO pair
    HRLN_TLSLIB_OWN(OPENSSL_init_ssl);
    HRLN_CRYPTLIB_OWN(PassThrough);
    HRLN_CRYPTLIB_MEMBER(SSL_new);
    HRLN_CRYPTLIB_MEMBER(SSL_free);
    HRLN_CRYPTLIB_OWN(NewBioPair);
    HRLN_CRYPTLIB_OWN(FreeBioPair);
    HRLN_CRYPTLIB_OWN(GetPendingNetworkBytes);
    HRLN_CRYPTLIB_OWN(FlushNetworkBIO);
    // 8-29 connections
    HRLN_CRYPTLIB_MEMBER(SSL_set_ex_data);
    HRLN_CRYPTLIB_MEMBER(SSL_get_ex_data);
    HRLN_CRYPTLIB_MEMBER(SSL_set_verify);
    HRLN_CRYPTLIB_MEMBER(SSL_shutdown);
    HRLN_CRYPTLIB_MEMBER(SSL_accept);
    HRLN_CRYPTLIB_MEMBER(SSL_get_error);
    HRLN_CRYPTLIB_MEMBER(SSL_pending);
    HRLN_CRYPTLIB_MEMBER(SSL_is_init_finished);
    HRLN_CRYPTLIB_MEMBER(SSL_get_shutdown);
    HRLN_CRYPTLIB_MEMBER(SSL_set_shutdown);
    HRLN_CRYPTLIB_MEMBER(SSL_read);
    HRLN_CRYPTLIB_MEMBER(SSL_write);
    HRLN_CRYPTLIB_MEMBER(SSL_alert_type_string_long);
    HRLN_CRYPTLIB_MEMBER(SSL_alert_desc_string_long);
    HRLN_CRYPTLIB_MEMBER(SSL_state_string_long);
    decltype(&::SSL_get1_peer_certificate) SSL_get_peer_certificate;  // a reference for the caller
    HRLN_CRYPTLIB_MEMBER(SSL_get_verify_result);
    HRLN_CRYPTLIB_MEMBER(SSL_use_certificate);
    HRLN_CRYPTLIB_MEMBER(SSL_use_PrivateKey);
    HRLN_CRYPTLIB_MEMBER(TLS_method);
    HRLN_CRYPTLIB_MEMBER(SSL_get_version);
    HRLN_CRYPTLIB_MEMBER(SSL_renegotiate_pending);
    // 30-56 contexts
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_new);
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_free);
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_set_info_callback);
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_sess_set_new_cb);
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_sess_set_remove_cb);
    HRLN_TLSLIB_OWN(SSL_get_ex_new_index);
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_set_verify_depth);
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_set_session_id_context);
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_get_cert_store);
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_add_client_CA);
    HRLN_TLSLIB_OWN(SSL_CTX_sess_number);
    HRLN_CRYPTLIB_MEMBER(SSL_get_ex_data_X509_STORE_CTX_idx);
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_get_options);
    HRLN_TLSLIB_OWN(SSL_CTX_set_options);
    HRLN_TLSLIB_OWN(SSL_CTX_get_mode);
    HRLN_TLSLIB_OWN(SSL_CTX_set_mode);
    HRLN_TLSLIB_OWN(SSL_CTX_add_extra_chain_cert);
    HRLN_TLSLIB_OWN(SSL_CTX_clear_extra_chain_certs);
    HRLN_TLSLIB_OWN(SSL_CTX_sess_set_cache_size);
    HRLN_TLSLIB_OWN(SSL_CTX_set_session_cache_mode);
    HRLN_TLSLIB_OWN(SSL_CTX_flush_sessions);
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_set_timeout);
    HRLN_TLSLIB_OWN(SSL_CTX_sess_hits);
    HRLN_CRYPTLIB_MEMBER(SSL_session_reused);
    HRLN_TLSLIB_OWN(SSL_set_tmp_dh);
    HRLN_TLSLIB_OWN(SSL_CTX_set_tmp_dh);
    HRLN_TLSLIB_OWN(SSL_CTX_set_ecdh_groups);
    // 57-64 ciphers
    HRLN_CRYPTLIB_MEMBER(SSL_CTX_get_ciphers);
    HRLN_CRYPTLIB_MEMBER(SSL_get_current_cipher);
    HRLN_CRYPTLIB_MEMBER(SSL_CIPHER_get_name);
    HRLN_CRYPTLIB_MEMBER(SSL_CIPHER_standard_name);
    HRLN_CRYPTLIB_MEMBER(SSL_CIPHER_get_bits);
    HRLN_CRYPTLIB_MEMBER(SSL_CIPHER_description);
    HRLN_CRYPTLIB_MEMBER(SSL_get_ciphers);
    HRLN_CRYPTLIB_MEMBER(SSL_get_client_ciphers);
    // 65-70 own
    HRLN_CRYPTLIB_OWN(DefineSSLCipherSuites);
    HRLN_CRYPTLIB_OWN(FindUndefinedCipherSuites);
    HRLN_CRYPTLIB_OWN(CheckSSLCipherSuites);
    HRLN_TLSLIB_OWN(SSL_CTX_set_no_renegotiation);
    HRLN_TLSLIB_OWN(SSL_CTX_set_alpn_select_cb);
    HRLN_TLSLIB_OWN(SSL_get0_alpn_selected);
};
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, OPENSSL_init_ssl, 0);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, FlushNetworkBIO, 7);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, SSL_set_ex_data, 8);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, SSL_get_peer_certificate, 23);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, SSL_renegotiate_pending, 29);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, SSL_CTX_new, 30);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, SSL_get_ex_new_index, 35);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, SSL_CTX_sess_number, 40);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, SSL_CTX_set_options, 43);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, SSL_CTX_flush_sessions, 50);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, SSL_CTX_set_ecdh_groups, 56);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, SSL_CTX_get_ciphers, 57);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, DefineSSLCipherSuites, 65);
HRLN_SLOT_CHECK(HRLN_PORTTLSLIB_IF, SSL_get0_alpn_selected, 70);
static_assert(sizeof(HRLN_PORTTLSLIB_IF) == (71 + 2) * sizeof(void*), "PortTLSLib has 71 operations");

#undef HRLN_CRYPTLIB_MEMBER
#undef HRLN_CRYPTLIB_OWN
#undef HRLN_TLSLIB_OWN

// ---- the packages -------------------------------------------------------------------------

// Package initialisers of the static list ("PortCryptLib", "PortTLSLib").
HRESULT32 HRLN_PortCryptLib_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
HRESULT32 HRLN_PortTLSLib_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
// Their unload callbacks.
HRESULT32 HRLN_PortCryptLib_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce);
HRESULT32 HRLN_PortTLSLib_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce);

// Where the entropy source reads the drive's seed words (p9945 indices 1 to
// 3): the host side sets it; without one the words read 0.
using HRLNP_OSSL_PFN_SEED_WORD = uint32_t (*)(uint16_t a_unIndex);
void HRLNP_OSSL_SetSeedSource(HRLNP_OSSL_PFN_SEED_WORD a_pfnSeedWord);
