// What the files of the "Cert" package (and its tests) share: the package's
// state, its result codes, owners of library objects, the name tables and the
// helpers that more than one concern uses.
#pragma once

#include <memory>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/CertSrvc/CertSrvc.h"

struct HRLN_MEM_IF;
struct HRLN_STRING_IF;
struct HRLN_STREAM_IF;
struct HRLN_TIMER_IF;
struct HRLN_OMUTILS_IF;

// ---- result codes -------------------------------------------------------------------
constexpr HRESULT32 CERT_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_CERT); }
constexpr HRESULT32 CERT_OK = CERT_RESULT(ST_OK);
constexpr HRESULT32 CERT_NULL_PARAM = CERT_RESULT(ST_NULL_PARAM);
constexpr HRESULT32 CERT_NOT_AVAILABLE = CERT_RESULT(ST_NOT_INITIALIZED);
constexpr HRESULT32 CERT_NO_MEMORY = CERT_RESULT(ST_NO_MEMORY);
constexpr HRESULT32 CERT_FAILED = CERT_RESULT(ST_FAILED);
constexpr HRESULT32 CERT_NOT_FOUND = CERT_RESULT(ST_NOT_FOUND);
constexpr HRESULT32 CERT_IGNORED = CERT_RESULT(ST_IGNORED);
constexpr HRESULT32 CERT_SHUTTING_DOWN = CERT_RESULT(ST_SHUTTING_DOWN);
// Import, export and the key and chain checks answer as the certificate store.
constexpr HRESULT32 CERTIO_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_CERTSTORE); }
constexpr HRESULT32 CERTIO_OK = CERTIO_RESULT(ST_OK);
// Storing CA certificates answers as the streams' module.
constexpr HRESULT32 CACERT_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_STREAM); }

// Statuses of certificate creation.
enum : uint16_t {
    ST_CERT_UNKNOWN_DIGEST = 0xE622,
    ST_CERT_NO_ISSUER_NAME = 0xE624,
    ST_CERT_NO_SUBJECT_NAME = 0xE625,
    ST_CERT_ISSUER_UNUSABLE = 0xE626,
    ST_CERT_ISSUER_NOT_CA = 0xE627,
    ST_CERT_BAD_VALIDITY = 0xE628,
};

// ---- state of the package -----------------------------------------------------------
extern bool HRLN_CERTS_g_bShuttingDown;
// Bound when the services register (they may come after this package).
extern const HRLN_PORTCRYPTLIB_IF* HRLN_CERTS_g_pCryptLib;
extern const HRLN_OMUTILS_IF* HRLN_CERTS_g_pOMUtils;
// The maps of PortCryptLib, fetched when it arrives.
extern const CertMapEntry* HRLN_CERTS_g_pKeyUsageMap;
extern const CertMapEntry* HRLN_CERTS_g_pExtKeyUsageMap;
extern const CertMapEntry* HRLN_CERTS_g_pGeneralNameMap;
extern const CertMapEntry* HRLN_CERTS_g_pErrorMap;
// Set when the library is older than 1.1: its RSA calls then encrypt only with
// the public and decrypt only with the private key.
extern bool HRLN_CERTS_g_bOldLibrary;
extern CertCreateNotifyCallback HRLN_CERTS_g_pfnCreateNotify;
extern void* HRLN_CERTS_g_pvCreateNotifyCookie;
extern CertChainStoreFilter HRLN_CERTS_g_pfnChainStoreFilter;

// The core services (MCB words 63 to 67): handles are freed after this
// package's clean-up too.
const HRLN_MEM_IF* HRLN_CERT_Mem();
const HRLN_STRING_IF* HRLN_CERT_String();
const HRLN_STREAM_IF* HRLN_CERT_Stream();
const HRLN_TIMER_IF* HRLN_CERT_Timer();
// The adapter that frees the library objects of handles: the last one bound,
// kept beyond the clean-up, since handles may be freed after it (the adapter's
// table is constant data of the module).
const HRLN_PORTCRYPTLIB_IF* HRLN_CERT_ReleaseLib();

// ---- owners of library objects ------------------------------------------------------
struct HRLN_CERT_BIO_FREE {
    void operator()(BIO* a_p) const { HRLN_CERT_ReleaseLib()->BIO_free_all(a_p); }
};
struct HRLN_CERT_X509_FREE {
    void operator()(X509* a_p) const { HRLN_CERT_ReleaseLib()->X509_free(a_p); }
};
struct HRLN_CERT_PKEY_FREE {
    void operator()(EVP_PKEY* a_p) const { HRLN_CERT_ReleaseLib()->EVP_PKEY_free(a_p); }
};
struct HRLN_CERT_OSSL_TEXT_FREE {
    void operator()(char* a_p) const { HRLN_CERT_ReleaseLib()->OPENSSL_free(a_p); }
};
struct HRLN_CERT_MEM_FREE {
    void operator()(void* a_p) const;
};
struct HRLN_CERT_MSTR_FREE {
    void operator()(MSTR* a_p) const;
};
using HRLN_CERT_BIO_PTR = std::unique_ptr<BIO, HRLN_CERT_BIO_FREE>;
using HRLN_CERT_X509_PTR = std::unique_ptr<X509, HRLN_CERT_X509_FREE>;
using HRLN_CERT_PKEY_PTR = std::unique_ptr<EVP_PKEY, HRLN_CERT_PKEY_FREE>;
using HRLN_CERT_OSSL_TEXT_PTR = std::unique_ptr<char, HRLN_CERT_OSSL_TEXT_FREE>;
using HRLN_CERT_MEM_TEXT_PTR = std::unique_ptr<char, HRLN_CERT_MEM_FREE>;
using HRLN_CERT_MSTR_PTR = std::unique_ptr<MSTR, HRLN_CERT_MSTR_FREE>;

// A memory BIO over the caller's bytes (read-only), or a growing one (no bytes).
HRLN_CERT_BIO_PTR HRLN_CERT_NewMemBio(const char* a_pbyData, uint32_t a_unLength);
HRLN_CERT_BIO_PTR HRLN_CERT_NewGrowingBio();
// The bytes a BIO holds from its read position on.
MSTR HRLN_CERT_BioBytes(BIO* a_pBio);

// Empties the library's error queue: a failure is then reported with its own
// error, not with one an earlier call left behind.
void HRLN_CERT_ClearLibraryErrors();

// ---- error mapping -------------------------------------------------------------------
// Reports the library's last error (LogOpenSSLError with the caller's text and
// level) and turns it into a result of module 0x011A through CertErrorMap:
// prefix and reason; a reason common to every part of the library (flagged
// ERR_RFLAG_COMMON) by the rows without prefix; prefix and reason 0; else
// 0xE68D011A, also when no error was recorded.
HRESULT32 HRLN_CERT_MapOpenSSLError(const char* a_strText, uint32_t a_unLevel);
// The mapping alone, for a packed error code and its prefix.
HRESULT32 HRLN_CERT_MapErrorCode(const CertMapEntry* a_pMap, HRLN_STRARG a_strPrefix, unsigned long a_ulCode);

// ---- name tables -----------------------------------------------------------------------
// {name, id, value}; a table ends with a row without name.
HRESULT32 HRLN_CERT_GetMapEntryByName(const CertMapEntry* a_pMap, HRLN_STRARG a_strName, uint32_t a_unId,
                                      const CertMapEntry** a_ppEntry);
HRESULT32 HRLN_CERT_GetMapEntryById(const CertMapEntry* a_pMap, uint32_t a_unId, const CertMapEntry** a_ppEntry);
HRESULT32 HRLN_CERT_GetMapEntryByValue(const CertMapEntry* a_pMap, uint32_t a_unValue, const CertMapEntry** a_ppEntry);
// Option maps of fields 19 and 25 (kind 0, bit options) and 21 and 22 (kind 1,
// general-name kinds).
enum : uint32_t {
    HRLN_CERT_MAP_BITS = 0,
    HRLN_CERT_MAP_GENERAL_NAMES = 1,
};
HRESULT32 HRLN_CERT_GetExtFieldMap(uint32_t a_unFieldId, const CertMapEntry** a_ppMap, uint32_t* a_punKind);
extern const CertMapEntry HRLN_CERTS_g_aCertTypeMap[];
extern const CertMapEntry HRLN_CERTS_g_aParamNames[];
extern const CertMapEntry HRLN_CERTS_g_aKeyTypeNames[];

// ---- handles -------------------------------------------------------------------------
// A new handle: no objects, one reference, a full certificate of kind 1.
HRESULT32 HRLN_CERT_CreateCertObj(CertHandle* a_phCertificate);

// ---- the field description -------------------------------------------------------------
struct CertSubFieldDescr {
    uint32_t unId;
    const char* strName;  // null: the library's short name of the name attribute
};
struct CertFieldRow {
    uint32_t unId;
    const char* strName;  // null: the library's short name of the extension
    const CertSubFieldDescr* pSubFields;
    uint32_t unSubFieldsCount;
};
// One entry of a handle's field description.
struct CertFieldDescr {
    const CertFieldRow* pRow;  // null for an extension without field id
    int nNid;
    uint32_t unValueCount;
    uint32_t bCritical;
    const char* strName;
};
// The row of a field id (1 to 33), or null.
const CertFieldRow* HRLN_CERT_FieldRow(uint32_t a_unFieldId);
bool HRLN_CERT_IsMultiValueField(uint32_t a_unFieldId);

// ---- values ------------------------------------------------------------------------------
// Object-model values of a field. Texts made here are Mem blocks handed to the
// value; texts of the library or the certificate are copied.
HRESULT32 HRLN_CERT_SetOwnedText(HRLN_OMU_VALUE* a_pValue, char* a_pstrText, uint32_t a_unLength);
HRESULT32 HRLN_CERT_SetCopiedText(HRLN_OMU_VALUE* a_pValue, const char* a_pstrText, uint32_t a_unLength);
HRESULT32 HRLN_CERT_SetNumber(HRLN_OMU_VALUE* a_pValue, size_t a_unNumber);
// Bytes as hexadecimal text ("%02x" separated by blanks, a line feed after
// every 16th byte unless in list form), or as a byte string in native form.
HRESULT32 HRLN_CERT_ByteArray2Hex(const uint8_t* a_pbyData, uint32_t a_unLength, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue);
// A list of Mem texts (taken over, also on failure) as an array of strings.
HRESULT32 HRLN_CERT_TextsToArray(char** a_apstrTexts, uint32_t a_unCount, HRLN_OMU_VALUE* a_pValue);
// The same list joined with ", " as one text, or as an array in list form.
HRESULT32 HRLN_CERT_SetMultiValueString(char** a_apstrTexts, uint32_t a_unCount, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue);
// A field as a new string of the String service (the value must be text);
// failures are reported under module 0x0114.
HRESULT32 HRLN_CERT_GetFieldValueStringById(CertHandle a_hCertificate, uint32_t a_unFieldId, uint32_t a_unSubFieldId,
                                            MSTR** a_ppmstrValue);

// UTCTime (years 50 to 99 are 19xx) or GeneralizedTime into the Timer's
// unpacked time in UTC; "+hhmm" and "-hhmm" offsets apply hours and minutes.
HRESULT32 HRLN_CERT_ASN1Time2SysTime(const ASN1_TIME* a_pASN1time, HRLN_TIME* a_pOutTime);
// The library's digest of that name over the bytes, as a new string.
HRESULT32 HRLN_CERT_MakeDigest(const char* a_strDigest, const uint8_t* a_pbyData, uint32_t a_unLength, MSTR** a_ppmstrDigest);

// ---- import and export ------------------------------------------------------------------
// Export as HRLN_CERT_ExportCert does, with the pass phrase as a C string.
HRESULT32 HRLN_CERT_Export(CertHandle a_hCertificate, uint32_t a_unKind, const char* a_strPassword, MSTR** a_ppmstrOut);
// Stores the CA certificates of a PKCS#12 container: the issuers above the
// container's own certificate and every chain of the list, never a bottom.
HRESULT32 HRLN_CERT_ImportChain(X509* a_pLeaf, STACK_OF(X509) * a_pCAs);
// The file name a common name is stored under: separators, "..", ':' and
// control characters replaced, at most 64 bytes; false when nothing is left.
bool HRLN_CERT_SafeFileName(const char* a_pchName, uint32_t a_unLength, char* a_strOut, uint32_t a_unSize);

// ---- creation ------------------------------------------------------------------------------
// Stage characters traced while a key is generated (when the caller's callback
// does not decide): a found candidate, a passed test, a finished prime, other.
char HRLN_CERT_ProgressChar(int a_nStage);
