// Service "Cert": X.509 certificates and their keys as reference-counted
// handles. Every package that reads, creates, imports, exports or checks a
// certificate does it through this table; the service itself reaches the TLS
// library only through "PortCryptLib".
//
// Results carry the module id 0x011A, except import and export, the key and
// chain checks and HRLN_CERTSTORE_GetFieldValueById (0x0114) and the storing
// of CA certificates (0x0050).
//
// A handle crosses packages by value: whoever keeps one beyond the call that
// gave it takes a reference (PreserveCert) and gives it back (FreeCert).
#pragma once

#include "harlune/Config/tqm/CryptLib/HrlnpCryptLib.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_OMU_VALUE;
struct HRLN_TIME;
struct STRM;

// ---- handles -------------------------------------------------------------------

struct CertFieldDescr;

// The record a handle points to; owned by the service.
struct CertRecord {
    X509* pX509Cert;               // the certificate; for a public key alone a stub carrying the key
    uintptr_t unReserved;          // always zero
    EVP_PKEY* pEVPKey;             // private key, or DH parameters or key
    uint32_t unCountCertFields;    // entries of the field description, 0 until made
    CertFieldDescr* paCertFields;  // the field description, made on the first GetFieldCount
    uint32_t unRefCount;           // 1 at creation
    MSTR* pmstrThumbPrint;         // SHA-1 of the DER form, made on first request
    uint32_t bIsFullCert;          // 0 for a public key alone or DH parameters
    uint32_t unCertKind;           // 1, or 5 for a public key alone (CertDataKind)
};
using CertHandle = CertRecord*;

// ---- certificate data ----------------------------------------------------------

// Kinds of certificate data for import and export.
enum : uint32_t {
    HRLN_CERT_KIND_PEM = 1,            // certificate, with a private key after it or apart
    HRLN_CERT_KIND_DER = 2,
    HRLN_CERT_KIND_PUBKEY_DER = 3,
    HRLN_CERT_KIND_PRIVKEY_DER = 4,
    HRLN_CERT_KIND_PUBKEY_PEM = 5,
    HRLN_CERT_KIND_PRIVKEY_PEM = 6,
    HRLN_CERT_KIND_PKCS12 = 7,
    HRLN_CERT_KIND_CRL = 8,            // recognised by the store, not imported
    HRLN_CERT_KIND_CSR = 9,            // recognised by the store, not imported
    HRLN_CERT_KIND_X509_OBJECT = 10,   // import only: a certificate object, taken over
    HRLN_CERT_KIND_DH_PARAMS = 11,
    HRLN_CERT_KIND_KEY_OBJECT = 12,    // import only: a key object, one more reference taken
};

// The data argument of an import: bytes (a counted or a NUL-terminated text;
// DER and PKCS#12 data must be counted) or, for kinds 10 and 12, a library
// object. Which of them it is follows from the caller's static type.
class HRLN_CERT_DATA {
public:
    HRLN_CERT_DATA(std::nullptr_t) {}
    HRLN_CERT_DATA(HRLN_STRARG a_bytes) : m_bytes(a_bytes) {}
    HRLN_CERT_DATA(const MSTR* a_pmstr) : m_bytes(a_pmstr) {}
    HRLN_CERT_DATA(const char* a_str) : m_bytes(a_str) {}
    HRLN_CERT_DATA(X509* a_pX509) : m_pObject(a_pX509) {}
    HRLN_CERT_DATA(EVP_PKEY* a_pKey) : m_pObject(a_pKey) {}

    bool IsMissing() const { return m_pObject == nullptr && m_bytes.IsMissing(); }
    HRLN_STRARG Bytes() const { return m_bytes; }
    void* Object() const { return m_pObject; }

private:
    HRLN_STRARG m_bytes;
    void* m_pObject = nullptr;
};

// ---- fields ------------------------------------------------------------------------

// Field ids (bits 0 to 23 of a field id word) and form bits.
enum : uint32_t {
    HRLN_CERT_FIELD_VERSION = 1,
    HRLN_CERT_FIELD_SERIAL = 2,
    HRLN_CERT_FIELD_SIGNATURE_ALGORITHM = 3,
    HRLN_CERT_FIELD_ISSUER = 4,
    HRLN_CERT_FIELD_VALIDITY = 5,
    HRLN_CERT_FIELD_SUBJECT = 6,
    HRLN_CERT_FIELD_PUBKEY = 7,
    HRLN_CERT_FIELD_SIGNATURE = 8,
    HRLN_CERT_FIELD_CERT_TYPE = 16,
    HRLN_CERT_FIELD_SUBJECT_KEY_ID = 18,
    HRLN_CERT_FIELD_NONE = 26,         // stands for no extension
    HRLN_CERT_FIELD_INHIBIT_ANY_POLICY = 28,
    HRLN_CERT_FIELD_THUMBPRINT_ALGORITHM = 32,
    HRLN_CERT_FIELD_THUMBPRINT = 33,

    HRLN_CERT_FIELD_ID_MASK = 0x00FFFFFF,
    HRLN_CERT_FORM_NATIVE = 0x08000000,  // numbers, bytes, time values and bit masks as such
    HRLN_CERT_FORM_LIST = 0x04000000,    // texts as arrays, names with "/", hexadecimal on one line
};

// Sub-fields of Issuer and Subject (1 to 16 the name attributes), Validity and Pubkey.
enum : uint32_t {
    HRLN_CERT_NAME_COMMON_NAME = 1,
    HRLN_CERT_NAME_EMAIL = 15,
    HRLN_CERT_NAME_DOMAIN_COMPONENT = 16,
    HRLN_CERT_NAME_DIRNAME = 17,
    HRLN_CERT_VALIDITY_NOT_BEFORE = 1,
    HRLN_CERT_VALIDITY_NOT_AFTER = 2,
    HRLN_CERT_PUBKEY_ALGORITHM = 1,
    HRLN_CERT_PUBKEY_LENGTH = 2,
    HRLN_CERT_PUBKEY_KEY = 3,
};

// ---- creation ------------------------------------------------------------------------

// Creation parameter ids (GetParamIdForName gives them by name).
enum : uint32_t {
    HRLN_CERT_PARAM_KEY_LENGTH = 1,
    HRLN_CERT_PARAM_HASH = 2,
    HRLN_CERT_PARAM_COUNTRY = 3,
    HRLN_CERT_PARAM_PROVINCE = 4,
    HRLN_CERT_PARAM_LOCALITY = 5,
    HRLN_CERT_PARAM_ORG = 6,
    HRLN_CERT_PARAM_ORG_UNIT = 7,
    HRLN_CERT_PARAM_EMAIL = 8,
    HRLN_CERT_PARAM_COMMON_NAME = 9,
    HRLN_CERT_PARAM_PASSWORD = 10,
    HRLN_CERT_PARAM_CA = 11,
    HRLN_CERT_PARAM_CN_IS_IP = 12,     // no longer usable
    HRLN_CERT_PARAM_KEY_TYPE = 13,
    HRLN_CERT_PARAM_CERTIFICATE = 14,
    HRLN_CERT_PARAM_PRIVATE_KEY = 15,
    HRLN_CERT_PARAM_AS_CA = 16,
    HRLN_CERT_PARAM_DNS_NAMES = 17,
    HRLN_CERT_PARAM_DC = 18,
    HRLN_CERT_PARAM_SELF_SIGNED_VALIDITY = 19,
    HRLN_CERT_PARAM_CA_SIGNED_VALIDITY = 20,
    HRLN_CERT_PARAM_SERIAL_NUMBER = 21,  // the subject attribute, not the certificate's serial
};

// One creation parameter; a list ends at its count or at an entry with id 0,
// and the first entry of an id counts.
struct CertParamEntry {
    uint32_t unId;
    MSTR mstrValue;
};

// A value of an extension entry: a general-name option value (1 email, 2 DNS,
// 4 dirName, 6 URI, 7 IP, 8 RID, 9 otherName) with the name, or the whole
// extension as text (0x1000) or as configuration text (0x2000).
enum : uint32_t {
    HRLN_CERT_EXT_TEXT = 0x1000,
    HRLN_CERT_EXT_CONFIG_TEXT = 0x2000,
};
struct CertSubfieldValue {
    uint32_t unKind;
    MSTR mstrValue;
};

// One extension to add: without values, unMask holds the option bits (key
// usage masks, extended-key-usage flags); the values stay the caller's.
struct CertExtensionEntry {
    uint32_t unFieldId;    // 9 to 31
    uint32_t bCritical;
    uint32_t unValueCount;
    uint32_t unMask;
    const CertSubfieldValue* pValues;
};

constexpr uint32_t HRLN_CERT_MAX_EXTENSIONS = 16;

// One Mem block, made on the first addition, freed with FreeExtensions.
struct CertExtensionList {
    uint32_t unExtCount;
    CertExtensionEntry aEntries[HRLN_CERT_MAX_EXTENSIONS];
};

// Called while a key is generated; an error code aborts the generation,
// 0x6063xxxx lets it go on silently.
using CertKeyGenProgressCallback = HRESULT32 (*)(void* a_pvCookie);
// Called after every creation: subject and issuer as one-line texts (no
// issuer for a self-signed certificate), the end of validity and the serial
// number as 40 upper-case hexadecimal digits. Its answer is not used.
using CertCreateNotifyCallback = HRESULT32 (*)(void* a_pvCookie, const char* a_strSubject, const char* a_strIssuer,
                                               const HRLN_TIME* a_pNotAfter, const char* a_strSerial);

// ---- verification ------------------------------------------------------------------

// Behaviour bits of VerifyCert and its reasons.
enum : uint32_t {
    HRLN_CERT_VERIFY_CRL = 0x01,    // not supported
    HRLN_CERT_VERIFY_NONE = 0x02,
    HRLN_CERT_VERIFY_CHAIN = 0x04,
    HRLN_CERT_REASON_VERIFIED = 0,
    HRLN_CERT_REASON_OTHER = 3,
    HRLN_CERT_REASON_NO_TRUSTED_ISSUER = 4,
};

// Key kinds of GetKeyHandle.
enum : uint32_t {
    HRLN_CERT_KEY_ANY = 1,
    HRLN_CERT_KEY_RSA = 2,
    HRLN_CERT_KEY_DSA = 3,
    HRLN_CERT_KEY_DH = 4,
};

// Padding ids of the RSA operations.
enum : int32_t {
    HRLN_RSA_NO_PADDING = 0,
    HRLN_RSA_PKCS1_PADDING = 1,
    HRLN_RSA_PADDING_2 = 2,
    HRLN_RSA_PKCS1_OAEP_PADDING = 3,
};

// ---- the operations, in slot order ---------------------------------------------------

HRESULT32 HRLN_CERT_LoadCertFromBuffer(HRLN_CERT_DATA a_data, HRLN_STRARG a_strKeyData, uint32_t a_unKind,
                                       CertHandle* a_phCertificate);
// Certificate (PEM) and private key (PEM, unencrypted) as two new strings.
HRESULT32 HRLN_CERT_ExportCertAndKey(CertHandle a_hCertificate, MSTR** a_ppmstrCertificate, MSTR** a_ppmstrKey);
// Drops one reference and clears the caller's handle: 0x6063011A while others remain.
HRESULT32 HRLN_CERT_FreeCert(CertHandle* a_phCertificate);
HRESULT32 HRLN_CERT_PreserveCert(CertHandle a_hCertificate);
// Without a handle makes a new one; with one adds to it. Either way *a_phCertificate
// receives the handle.
HRESULT32 HRLN_CERT_ImportCert(CertHandle a_hCertificate, HRLN_CERT_DATA a_data, HRLN_STRARG a_strKeyData, uint32_t a_unKind,
                               HRLN_STRARG a_strPassword, CertHandle* a_phCertificate);
// A new string (String service) with one kind of content.
HRESULT32 HRLN_CERT_ExportCert(CertHandle a_hCertificate, uint32_t a_unKind, HRLN_STRARG a_strPassword,
                               MSTR** a_ppmstrCertificate);
HRESULT32 HRLN_CERT_CreateCert(CertHandle a_hIssuer, uint32_t a_unParamCount, const CertParamEntry* a_pParam,
                               CertExtensionList* a_pExtensions, CertKeyGenProgressCallback a_pfnProgress, void* a_pvCookie,
                               CertHandle* a_phCertificate);
// As CreateCert for the key of a_hKey, which the new handle shares.
HRESULT32 HRLN_CERT_CreateTmpCert(CertHandle a_hIssuer, uint32_t a_unParamCount, const CertParamEntry* a_pParam,
                                  CertExtensionList* a_pExtensions, CertHandle a_hKey, CertHandle* a_phCertificate);
// The objects stay the handle's.
HRESULT32 HRLN_CERT_GetX509Handle(CertHandle a_hCertificate, X509** a_phX509Handle);
HRESULT32 HRLN_CERT_GetKeyHandle(CertHandle a_hCertificate, uint32_t a_unKeyKind, EVP_PKEY** a_phKeyHandle);
HRESULT32 HRLN_CERT_GetCRLHandle(CertHandle a_hCertificate, void** a_ppCRL);
HRESULT32 HRLN_CERT_SetCreateNotifyCallback(CertCreateNotifyCallback a_pfnCallback, void* a_pvCookie);
HRESULT32 HRLN_CERT_CreateExtensionEx(CertExtensionList** a_ppExtensions, uint32_t a_unFieldId, uint32_t a_unValueCount,
                                      const CertSubfieldValue* a_pSubfields, uint32_t a_bCritical);
HRESULT32 HRLN_CERT_CreateExtension(CertExtensionList** a_ppExtensions, uint32_t a_unFieldId, uint32_t a_unMask,
                                    uint32_t a_bCritical);
HRESULT32 HRLN_CERT_FreeExtensions(CertExtensionList** a_ppExtensions);
HRESULT32 HRLN_CERT_GetExtFieldOptionName(uint32_t a_unFieldId, uint32_t a_unValue, const char** a_pstrName);
HRESULT32 HRLN_CERT_GetExtFieldOptionValue(uint32_t a_unFieldId, HRLN_STRARG a_strName, uint32_t* a_punValue);
// The name (none for a parameter no longer usable) and the object-model type.
HRESULT32 HRLN_CERT_GetParamInfoForId(uint32_t a_unId, const char** a_pstrName, uint32_t* a_punType);
HRESULT32 HRLN_CERT_GetParamIdForName(HRLN_STRARG a_strName, uint32_t* a_punId);
// Views of the subject's first attributes of each kind; outputs not wanted are null.
HRESULT32 HRLN_CERT_GetCertNames(CertHandle a_hCertificate, MSTR* a_pmstrCommonName, MSTR* a_pmstrEmail,
                                 MSTR* a_pmstrGivenName, MSTR* a_pmstrSurname);
HRESULT32 HRLN_CERT_GetFieldCount(CertHandle a_hCertificate, uint32_t* a_punCount);
HRESULT32 HRLN_CERT_GetFieldArrayCount(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t* a_punCount);
HRESULT32 HRLN_CERT_GetSubFieldCount(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t* a_punCount);
HRESULT32 HRLN_CERT_GetFieldId(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t* a_punFieldId);
HRESULT32 HRLN_CERT_GetSubFieldId(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t a_unSubFieldIndex,
                                  uint32_t* a_punSubFieldId);
HRESULT32 HRLN_CERT_IsCritical(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t* a_pbCritical);
HRESULT32 HRLN_CERT_GetFieldName(CertHandle a_hCertificate, uint32_t a_unFieldIndex, const char** a_pstrFieldName);
HRESULT32 HRLN_CERT_GetSubFieldName(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t a_unSubFieldIndex,
                                    const char** a_pstrSubFieldName);
// The index word carries the form bits above the index.
HRESULT32 HRLN_CERT_GetFieldValue(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t a_unSubFieldIndex,
                                  uint32_t a_unValueIndex, HRLN_OMU_VALUE* a_pOutValue);
HRESULT32 HRLN_CERT_GetFieldArrayCountById(CertHandle a_hCertificate, uint32_t a_unFieldId, uint32_t* a_punCount);
HRESULT32 HRLN_CERT_GetCriticalById(CertHandle a_hCertificate, uint32_t a_unFieldId, uint32_t* a_pbCritical);
// The value of a field (id word with form bits), sub-field and value index.
HRESULT32 HRLN_CERT_GetFieldValueById(CertHandle a_hCert, uint32_t a_unFieldId, uint32_t a_unSubFieldId, uint32_t a_unValueIndex,
                                      HRLN_OMU_VALUE* a_pOutValue);
HRESULT32 HRLN_CERT_GetSubFieldNameById(uint32_t a_unFieldId, uint32_t a_unSubFieldId, const char** a_pstrSubFieldName);
// The outcome of a chain check comes in the reason and the error text (the
// library's, static), not in the result code.
HRESULT32 HRLN_CERT_VerifyCert(CertHandle a_hCertificate, uintptr_t a_unIgnored1, const CertHandle* a_ahTrustedCerts,
                               uint32_t a_unTrustedCount, uintptr_t a_unIgnored2, uint32_t a_unBehavior,
                               const char** a_pstrError, uint32_t* a_punReason);
HRESULT32 HRLN_CERT_VerifyCertKey(CertHandle a_hCertificate);
// 1 when the issuing certificate issued the other, else 0.
uint32_t HRLN_CERT_IsIssuer(CertHandle a_hX509CertIssued, CertHandle a_hX509CertIssuing);
// 1 for any handle, expired or not; 0 for none.
uint32_t HRLN_CERT_IsCertValid(CertHandle a_hCert);
// "PS256" is SHA-256 with PSS; any other name a digest with PKCS#1 v1.5.
HRESULT32 HRLN_CERT_RSA_Sign(CertHandle a_hCertificate, const char* a_strDigestName, const MSTR* a_pmstrDataToSign,
                             MSTR** a_ppmstrSignature);
HRESULT32 HRLN_CERT_RSA_Verify(CertHandle a_hCertificate, const char* a_strDigestName, const MSTR* a_pmstrDataToVerify,
                               const MSTR* a_pmstrSignature);
HRESULT32 HRLN_CERT_RSA_GetSize(CertHandle a_hCertificate, uint32_t* a_punSize);
// The cipher string must be at least as long as the key; its length becomes the output's.
HRESULT32 HRLN_CERT_RSA_Encrypt(CertHandle a_hCertificate, uint32_t a_bPUBLICprivate, const MSTR* a_mstrPlainText,
                                int32_t a_iPaddingType, MSTR* a_pmstrCipherText);
// The plain string's length is its capacity on entry and the plain text's on return.
HRESULT32 HRLN_CERT_RSA_Decrypt(CertHandle a_hCertificate, uint32_t a_bPUBLICprivate, const MSTR* a_pmstrCipherText,
                                int32_t a_iPaddingType, MSTR* a_pmstrPlainText);
// Block by block from the readable bytes of one stream, appended to the other.
HRESULT32 HRLN_CERT_RSA_EncryptStream(CertHandle a_hCertificate, uint32_t a_bPUBLICprivate, int32_t a_iPaddingType,
                                      STRM* a_pstrmPlainText, STRM* a_pstrmCipherText);
HRESULT32 HRLN_CERT_RSA_DecryptStream(CertHandle a_hCertificate, uint32_t a_bPUBLICprivate, int32_t a_iPaddingType,
                                      STRM* a_pstrmCipherText, STRM* a_pstrmPlainText);
// Answers the previous threshold (seconds, not a result code).
int32_t HRLN_CERT_SetValidityThreshold(int32_t a_nThreshold);

struct HRLN_CERT_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_CERT_LoadCertFromBuffer) LoadCertFromBuffer;            // 0
    decltype(&HRLN_CERT_ExportCertAndKey) ExportCertAndKey;                // 1
    decltype(&HRLN_CERT_FreeCert) FreeCert;                                // 2
    decltype(&HRLN_CERT_PreserveCert) PreserveCert;                        // 3
    decltype(&HRLN_CERT_ImportCert) ImportCert;                            // 4
    decltype(&HRLN_CERT_ExportCert) ExportCert;                            // 5
    decltype(&HRLN_CERT_CreateCert) CreateCert;                            // 6
    decltype(&HRLN_CERT_CreateTmpCert) CreateTmpCert;                      // 7
    decltype(&HRLN_CERT_GetX509Handle) GetX509Handle;                      // 8
    decltype(&HRLN_CERT_GetKeyHandle) GetKeyHandle;                        // 9
    decltype(&HRLN_CERT_GetCRLHandle) GetCRLHandle;                        // 10
    decltype(&HRLN_CERT_SetCreateNotifyCallback) SetCreateNotifyCallback;  // 11
    decltype(&HRLN_CERT_CreateExtensionEx) CreateExtensionEx;              // 12
    decltype(&HRLN_CERT_CreateExtension) CreateExtension;                  // 13
    decltype(&HRLN_CERT_FreeExtensions) FreeExtensions;                    // 14
    decltype(&HRLN_CERT_GetExtFieldOptionName) GetExtFieldOptionName;      // 15
    decltype(&HRLN_CERT_GetExtFieldOptionValue) GetExtFieldOptionValue;    // 16
    decltype(&HRLN_CERT_GetParamInfoForId) GetParamInfoForId;              // 17
    decltype(&HRLN_CERT_GetParamIdForName) GetParamIdForName;              // 18
    decltype(&HRLN_CERT_GetCertNames) GetCertNames;                        // 19
    decltype(&HRLN_CERT_GetFieldCount) GetFieldCount;                      // 20
    decltype(&HRLN_CERT_GetFieldArrayCount) GetFieldArrayCount;            // 21
    decltype(&HRLN_CERT_GetSubFieldCount) GetSubFieldCount;                // 22
    decltype(&HRLN_CERT_GetFieldId) GetFieldId;                            // 23
    decltype(&HRLN_CERT_GetSubFieldId) GetSubFieldId;                      // 24
    decltype(&HRLN_CERT_IsCritical) IsCritical;                            // 25
    decltype(&HRLN_CERT_GetFieldName) GetFieldName;                        // 26
    decltype(&HRLN_CERT_GetSubFieldName) GetSubFieldName;                  // 27
    decltype(&HRLN_CERT_GetFieldValue) GetFieldValue;                      // 28
    decltype(&HRLN_CERT_GetFieldArrayCountById) GetFieldArrayCountById;    // 29
    decltype(&HRLN_CERT_GetCriticalById) GetCriticalById;                  // 30
    decltype(&HRLN_CERT_GetFieldValueById) GetFieldValueById;              // 31
    decltype(&HRLN_CERT_GetSubFieldNameById) GetSubFieldNameById;          // 32
    decltype(&HRLN_CERT_VerifyCert) VerifyCert;                            // 33
    decltype(&HRLN_CERT_VerifyCertKey) VerifyCertKey;                      // 34
    decltype(&HRLN_CERT_IsIssuer) IsIssuer;                                // 35
    decltype(&HRLN_CERT_IsCertValid) IsCertValid;                          // 36
    decltype(&HRLN_CERT_RSA_Sign) RSA_Sign;                                // 37
    decltype(&HRLN_CERT_RSA_Verify) RSA_Verify;                            // 38
    decltype(&HRLN_CERT_RSA_GetSize) RSA_GetSize;                          // 39
    decltype(&HRLN_CERT_RSA_Encrypt) RSA_Encrypt;                          // 40
    decltype(&HRLN_CERT_RSA_Decrypt) RSA_Decrypt;                          // 41
    decltype(&HRLN_CERT_RSA_EncryptStream) RSA_EncryptStream;              // 42
    decltype(&HRLN_CERT_RSA_DecryptStream) RSA_DecryptStream;              // 43
    decltype(&HRLN_CERT_SetValidityThreshold) SetValidityThreshold;        // 44
};
HRLN_SLOT_CHECK(HRLN_CERT_IF, LoadCertFromBuffer, 0);
HRLN_SLOT_CHECK(HRLN_CERT_IF, CreateCert, 6);
HRLN_SLOT_CHECK(HRLN_CERT_IF, GetX509Handle, 8);
HRLN_SLOT_CHECK(HRLN_CERT_IF, SetCreateNotifyCallback, 11);
HRLN_SLOT_CHECK(HRLN_CERT_IF, GetParamIdForName, 18);
HRLN_SLOT_CHECK(HRLN_CERT_IF, GetCertNames, 19);
HRLN_SLOT_CHECK(HRLN_CERT_IF, GetFieldValue, 28);
HRLN_SLOT_CHECK(HRLN_CERT_IF, GetFieldValueById, 31);
HRLN_SLOT_CHECK(HRLN_CERT_IF, VerifyCert, 33);
HRLN_SLOT_CHECK(HRLN_CERT_IF, IsCertValid, 36);
HRLN_SLOT_CHECK(HRLN_CERT_IF, RSA_Sign, 37);
HRLN_SLOT_CHECK(HRLN_CERT_IF, SetValidityThreshold, 44);
static_assert(sizeof(HRLN_CERT_IF) == (45 + 2) * sizeof(void*), "Cert has 45 operations");

// ---- beyond the table: for the certificate store ---------------------------------------

// A field as text into the caller's buffer (at most a_unMaxValueSize - 1
// characters, always terminated); module 0x0114.
HRESULT32 HRLN_CERTSTORE_GetFieldValueById(CertHandle a_hCertificate, uint32_t a_unFieldId, uint32_t a_unSubFieldId,
                                           uint32_t a_unValueIndex, uint32_t a_unMaxValueSize, char* a_pstrValue);
// Writes one CA certificate as "CACERTS/<common name>.crt" of the storage
// "CERTSTORES"; module 0x0050. The common name is made a safe file name first.
// It never replaces a file: a certificate of that name (any letter case) stays,
// and so does every name the chain filter refuses (0xD6340050 for both).
HRESULT32 HRLN_CERT_StoreCert(X509* a_pX509Cert);
// Asked before a CA certificate of a container is written ("CACERTS", "<name>.crt"):
// false keeps it off the drive. The certificate store refuses its protected names.
using CertChainStoreFilter = bool (*)(const char* a_strStore, const char* a_strFile);
void HRLN_CERT_SetChainStoreFilter(CertChainStoreFilter a_pfnFilter);

// Package initialiser of the static list ("Cert") and its unload callback.
HRESULT32 InitializeCertService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
HRESULT32 HRLN_CERT_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce);
