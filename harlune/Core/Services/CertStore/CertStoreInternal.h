// What the files of the certificate store share: its state, the registry and
// cache, parameter sets, file kinds and paths, the file primitives and the
// certificate operations the table does not carry. Nobody else includes it
// (its tests do).
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/CertStore/CertStore.h"

struct HRLN_XML_IF;
struct HRLN_HOOK_IF;
struct HRLN_OMUTILS_IF;
struct HRLN_AUTHENTICATION_IF;
struct HRLN_HOOK_REC;

constexpr HRESULT32 CS_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_CERTSTORE); }
constexpr HRESULT32 CS_OK = CS_RESULT(ST_OK);
constexpr HRESULT32 CS_INVALID = CS_RESULT(ST_NULL_PARAM);            // missing parameter, invalid name, rule violated
constexpr HRESULT32 CS_MISSING = CS_RESULT(ST_NOT_INITIALIZED);       // missing item, unknown store in a cache operation
constexpr HRESULT32 CS_NO_MEMORY = CS_RESULT(ST_NO_MEMORY);           // out of memory or table full
constexpr HRESULT32 CS_FAILED = CS_RESULT(ST_FAILED);
constexpr HRESULT32 CS_NYI = CS_RESULT(ST_NOT_IMPLEMENTED);
constexpr HRESULT32 CS_NOT_CACHEABLE = CS_RESULT(ST_NOT_CACHEABLE);
constexpr HRESULT32 CS_SAME_TARGET = CS_RESULT(ST_SAME_TARGET);
// The file primitives report under the certificate module.
constexpr HRESULT32 CSF_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_CERT); }

constexpr uint32_t HRLN_CERTSTORE_PARAM_COUNT = 22;
constexpr uint32_t HRLN_CERTSTORE_MAX_TEMPLATES = 16;
constexpr uint32_t HRLN_CERTSTORE_MAX_PROTECTED = 16;
constexpr uint32_t HRLN_CERTSTORE_CACHE_SIZE = 16;
constexpr uint32_t HRLN_CERTSTORE_PATH_SIZE = 512;  // 511 characters and the terminator
constexpr uint32_t HRLN_CERTSTORE_MAX_CHAIN = 16;
constexpr const char* HRLN_CERTSTORE_SECTION = "CERTSTORES";
constexpr const char* HRLN_CERTSTORE_LOG_KIND = "Log";
constexpr const char* HRLN_CERTSTORE_LOG_NAME = "Cert.log";
// The subject's serialNumber attribute among the name attributes of the Cert service.
constexpr uint32_t HRLN_CERT_NAME_SERIAL_NUMBER = 8;
// Our own renewal flag, never a caller's: the CA store's certificate made for a
// missing CA gets the key usages of a CA.
constexpr uint32_t HRLN_CERTSTORE_REINIT_CA_USAGE = 0x80000000;

// One parameter set: ids in the order of the defaults, values owned (null: none).
struct CertParamSet {
    uint32_t aunId[HRLN_CERTSTORE_PARAM_COUNT];
    MSTR* apmstrValue[HRLN_CERTSTORE_PARAM_COUNT];
};

struct CertStoreTemplate {
    MSTR* pmstrName;
    CertParamSet* pCertParams;
};

struct CertCacheEntry {
    MSTR* pmstrName;  // without ".CRT"
    CertHandle hCert;
};

struct CertStoreRecord {
    char strName[HRLN_CERTSTORE_MAX_STORENAME_SIZE];
    uint32_t unBehavior;
    CertStoreTemplate* pTemplate;
    uint32_t unCachedCount;
    CertCacheEntry* pCertsCache;
};

// The record raised with "Certstore_SaveCert" and "Certstore_LoadCert".
struct CertFileHookData {
    const char* strFileName;
    uint32_t unDataKind;
    const char* strPassword;
};

// ---- service state (CertStoreService.cpp) ---------------------------------------------
extern bool HRLN_CERTSTORE_g_bShuttingDown;
extern const HRLN_CERT_IF* HRLN_CERTSTORE_g_pCert;
extern const HRLN_XML_IF* HRLN_CERTSTORE_g_pXML;
extern const HRLN_HOOK_IF* HRLN_CERTSTORE_g_pHook;
extern const HRLN_OMUTILS_IF* HRLN_CERTSTORE_g_pOMUtils;
extern HRLN_USER_HANDLE HRLN_CERTSTORE_g_hSystemUser;
extern CertParamSet HRLN_CERTSTORE_g_DefaultParams;
extern HRLN_HOOK_REC* HRLN_CERTSTORE_g_hSaveHook;
extern HRLN_HOOK_REC* HRLN_CERTSTORE_g_hLoadHook;

const HRLN_STRING_IF* HRLN_CERTSTORE_String();
const HRLN_MEM_IF* HRLN_CERTSTORE_Mem();
const HRLN_TIMER_IF* HRLN_CERTSTORE_Timer();
// Gives a Mem block back; null is nothing.
void HRLN_CERTSTORE_MemDelete(void* a_pvBlock);

// The configuration section (the service's start reads it; tests call it with
// their own documents). Clears the registry, templates and protected list first.
HRESULT32 HRLN_CERTSTORE_GetConfiguration(struct HRLN_XML_PT_internalNode* a_ndeConfig);
// Subscribed to "GetHealthInfo": the section "CERTSTORE" with its state, a
// warning when the log cannot be written, and the configuration counts.
struct HRLN_HOOK_CALL_REC;
HRESULT32 HRLN_CERTSTORE_HealthInfoCB(HRLN_HOOK_CALL_REC* a_pCall, uint32_t a_unReason, void* a_pvCookie, void* a_pvData);
// The certificate log record of one created certificate.
HRESULT32 HRLN_CERTSTORE_CertLog(void* a_pvCookie, const char* a_strSubject, const char* a_strIssuer, const HRLN_TIME* a_pNotAfter,
                                 const char* a_strSerial);

// ---- parameter sets (CertStoreRegistry.cpp) --------------------------------------------
// The built-in defaults with the server options applied.
HRESULT32 HRLN_CERTSTORE_CMN_GetGlobalCertParams(CertParamSet* a_pSet, bool a_bReadOptions);
HRESULT32 HRLN_CERTSTORE_CMN_CopyParams(const CertParamSet* a_pSource, CertParamSet* a_pCopy);
void HRLN_CERTSTORE_CMN_FreeParams(CertParamSet* a_pSet);
// By name (id 0) or by id.
HRESULT32 HRLN_CERTSTORE_CMN_UpdateCertParams(CertParamSet* a_pSet, HRLN_STRARG a_strName, uint32_t a_unId, HRLN_STRARG a_strValue);
// The value of an id, or null.
const MSTR* HRLN_CERTSTORE_GetParamValue(const CertParamSet* a_pSet, uint32_t a_unId);
// The set as the Cert service takes it: views of the set's values.
void HRLN_CERTSTORE_CMN_ToEntries(const CertParamSet* a_pSet, CertParamEntry (&a_aEntries)[HRLN_CERTSTORE_PARAM_COUNT]);

// ---- registry, templates, cache, protected list (CertStoreRegistry.cpp) ---------------------------
// Whether AddStore would take the store (logged as AddStore's refusal).
HRESULT32 HRLN_CERTSTORE_MGT_CheckAdd(HRLN_STRARG a_strName, uint32_t a_unBehavior);
HRESULT32 HRLN_CERTSTORE_MGT_AddStore(HRLN_STRARG a_strName, uint32_t a_unBehavior, CertStoreTemplate* a_pTemplate);
HRESULT32 HRLN_CERTSTORE_MGT_RemoveStore(HRLN_STRARG a_strName);
void HRLN_CERTSTORE_MGT_RemoveAll();
HRESULT32 HRLN_CERTSTORE_MGT_CheckStore(HRLN_STRARG a_strName);
CertStoreRecord* HRLN_CERTSTORE_MGT_FindStore(HRLN_STRARG a_strName);
uint32_t HRLN_CERTSTORE_MGT_StoreCount();
CertStoreRecord* HRLN_CERTSTORE_MGT_StoreAt(uint32_t a_unIndex);
HRESULT32 HRLN_CERTSTORE_MGT_GetStoreInfo(HRLN_STRARG a_strName, uint32_t* a_punBehavior, const CertParamSet** a_ppParams);
HRESULT32 HRLN_CERTSTORE_MGT_AddTemplate(HRLN_STRARG a_strName, CertStoreTemplate** a_ppTemplate);
HRESULT32 HRLN_CERTSTORE_MGT_GetTemplate(HRLN_STRARG a_strName, CertStoreTemplate** a_ppTemplate);
uint32_t HRLN_CERTSTORE_MGT_TemplateCount();
void HRLN_CERTSTORE_MGT_RemoveTemplates();
HRESULT32 HRLN_CERTSTORE_MGT_GetCachedCert(HRLN_STRARG a_strStore, HRLN_STRARG a_strName, CertHandle* a_phCert);
HRESULT32 HRLN_CERTSTORE_MGT_SetCertToCache(HRLN_STRARG a_strStore, HRLN_STRARG a_strName, CertHandle a_hCert);
HRESULT32 HRLN_CERTSTORE_MGT_RemoveCachedCert(HRLN_STRARG a_strStore, HRLN_STRARG a_strName);
HRESULT32 HRLN_CERTSTORE_AddProtected(HRLN_STRARG a_strPattern);
void HRLN_CERTSTORE_RemoveProtected();
uint32_t HRLN_CERTSTORE_IsProtected(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, uint32_t a_bKeyTest);
// The behaviour bit of a name of the behaviour table (ignoring case); 0xD481011A when unknown.
HRESULT32 HRLN_CERTSTORE_BehaviorByName(HRLN_STRARG a_strName, uint32_t* a_punBehavior);
bool HRLN_CERTSTORE_NameEquals(HRLN_STRARG a_strA, HRLN_STRARG a_strB);

// ---- kinds, names and paths (CertStoreFiles.cpp) ------------------------------------------
// The kind of a file from its extension and, when given, its content.
HRESULT32 HRLN_CERTSTORE_STORE_GetFileType(HRLN_STRARG a_strFileName, const char* a_pchContent, uint32_t a_unLength, uint32_t* a_punKind);
// A name is safe when it is not empty, not "." or "..", and holds no control
// character, '/', '\\' or ':'.
bool HRLN_CERTSTORE_IsSafeName(HRLN_STRARG a_strName);
// "<store>/<file>" with the default extension as the store's rules give it; a
// path that does not fit is refused, never cut.
HRESULT32 HRLN_CERTSTORE_CMN_BuildFilePath(char* a_strBuffer, uint32_t a_unSize, uint32_t* a_punExtPos, const char* a_strDefaultExt,
                                           HRLN_STRARG a_strStore, HRLN_STRARG a_strFileName);
HRESULT32 HRLN_CERTSTORE_UpdateFilePath(char* a_strBuffer, uint32_t a_unSize, uint32_t a_unExtPos, const char* a_strNewExt);
// Whole files below "CERTSTORES" ("<store>/<file>"); the buffer comes from Mem (length + 1, terminated).
HRESULT32 HRLN_CERTSTORE_CMN_ReadCertFile(const char* a_strName, char** a_ppBuffer, uint32_t* a_punLength);
// Writes the file in full beside the old one, then puts it in its place.
HRESULT32 HRLN_CERTSTORE_CMN_WriteCertFile(const char* a_strName, const void* a_pvData, uint32_t a_unLength);
// The same for a certificate and its key: both new files are complete before either replaces its old one.
struct CertFileWrite {
    const char* strName;
    const void* pvData;
    uint32_t unLength;
    bool bPrivate;  // key material: readable by its owner alone from the start
};
HRESULT32 HRLN_CERTSTORE_CMN_WriteCertFiles(const CertFileWrite* a_aFiles, uint32_t a_unCount);
HRESULT32 HRLN_CERTSTORE_CMN_DeleteCertFile(const char* a_strName);
bool HRLN_CERTSTORE_CertFileExists(const char* a_strName);
HRESULT32 HRLN_CERTSTORE_EmptyStoreFiltered(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser);
HRESULT32 HRLN_CERTSTORE_EmptyStores(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser);

// ---- certificates (CertStoreCerts.cpp) -------------------------------------------------------
HRESULT32 HRLN_CERTSTORE_SaveCertToStore(CertHandle a_hCert, HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, uint32_t a_bOverwrite,
                                         uint32_t a_bWithKey, HRLN_USER_HANDLE a_hUser);
HRESULT32 HRLN_CERTSTORE_STORE_LoadCertEx(HRLN_STRARG a_strStore, uint32_t a_unMask, HRLN_STRARG a_strCertName, const char* a_strDefaultExt,
                                          uint32_t a_unKeyMode, HRLN_USER_HANDLE a_hUser, CertHandle* a_phCert);
HRESULT32 HRLN_CERTSTORE_STORE_LoadCertFromStore(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, CertHandle* a_phCert);
HRESULT32 HRLN_CERTSTORE_LoadCertFromFile(const char* a_strPath, HRLN_USER_HANDLE a_hUser, CertHandle* a_phCert);
// A loaded handle holds a certificate (a key file loads a key alone).
bool HRLN_CERTSTORE_HoldsCertificate(CertHandle a_hCert);
HRESULT32 HRLN_CERTSTORE_STORE_CheckCACertDestination(HRLN_STRARG a_strDestStore, CertHandle a_hCert);
// The validity field's time (1 not before, 2 not after).
HRESULT32 HRLN_CERTSTORE_GetCertValidity(CertHandle a_hCert, uint32_t a_unWhich, HRLN_TIME* a_pTime);
// Not before <= now and now + a_nSecondsLeft < not after.
bool HRLN_CERTSTORE_IsInValidityPeriod(CertHandle a_hCert, int32_t a_nSecondsLeft);
// Where the drive's calendar stands in a certificate's validity, with the
// renewal threshold (seconds) before its end and a tolerance (seconds) for a
// start a little ahead of the calendar.
enum class CertTimeState { VALID, NOT_YET_VALID, ENDING, ENDED };
CertTimeState HRLN_CERTSTORE_TimeState(CertHandle a_hCert, int32_t a_nThreshold, int32_t a_nEarlyStart = 0);
// A certificate that starts this much (seconds) after the drive's calendar is
// unfit: the calendar was set back past it. Less is a clock set by hand a few
// minutes off the one that made the certificate.
constexpr int32_t HRLN_CERTSTORE_START_TOLERANCE = 600;
// Seconds before its end when a certificate is renewed (the Cert service's threshold).
int32_t HRLN_CERTSTORE_RenewalThreshold();
// A subject or issuer attribute as text ("" when missing).
HRESULT32 HRLN_CERTSTORE_NameText(CertHandle a_hCert, uint32_t a_unField, uint32_t a_unAttribute, char* a_strText, uint32_t a_unSize);

// ---- renewal (CertStoreRenew.cpp) ---------------------------------------------------------------
HRESULT32 HRLN_CERTSTORE_STORE_GetCACert(const CertParamSet* a_pSet, uint32_t a_unFlags, HRLN_USER_HANDLE a_hUser, CertHandle* a_phCA);
HRESULT32 HRLN_CERTSTORE_HasSameDNSNames(CertHandle a_hCert, const CertParamSet* a_pSet, const HRLN_STRARG* a_astrAddresses,
                                         uint32_t a_unCount);

// ---- REST interface "/certapi", upload form, JSON form (CertStoreRest*.cpp, CertStorePrint.cpp, CertStoreUpload.cpp) ----
struct ECB;
struct REST_URL_PARAMS;
struct HRLN_HTTPSERVICE_IF;
struct HRLN_JSON_IF;
struct HRLN_JSON_WRITER;
struct HRLN_ESCAPER_IF;
struct HRLN_ESC_INSTANCE;
struct HRLN_USERDATABASE_IF;

extern const HRLN_AUTHENTICATION_IF* HRLN_CERTSTORE_g_pAuthentication;
extern const HRLN_HTTPSERVICE_IF* HRLN_CERTSTORE_g_pHttp;
extern const HRLN_JSON_IF* HRLN_CERTSTORE_g_pJSON;
extern const HRLN_ESCAPER_IF* HRLN_CERTSTORE_g_pEscaper;
extern const HRLN_USERDATABASE_IF* HRLN_CERTSTORE_g_pUserDB;

// The problem entries of the REST answers.
enum HRLN_CERTSTORE_PROBLEM : uint32_t {
    HRLN_CERTSTORE_PB_BAD_REQUEST,
    HRLN_CERTSTORE_PB_CONFLICT,
    HRLN_CERTSTORE_PB_FORBIDDEN,
    HRLN_CERTSTORE_PB_NOT_FOUND,
    HRLN_CERTSTORE_PB_STORE_NOT_FOUND,
    HRLN_CERTSTORE_PB_CERT_NOT_FOUND,
    HRLN_CERTSTORE_PB_INVALID_PARAM,
    HRLN_CERTSTORE_PB_UNKNOWN_PARAM,
    HRLN_CERTSTORE_PB_STORAGE_FAILED,  // 507
    HRLN_CERTSTORE_PB_NO_MEMORY,       // 503 with Retry-After
};

HRESULT32 HRLN_CERTSTORE_REST_Initialize();
void HRLN_CERTSTORE_REST_Cleanup();
HRESULT32 HRLN_CERTSTORE_OnNewRequest(ECB* a_pECB, void* a_pvCookie);
HRESULT32 HRLN_CERTSTORE_UPLOAD_OnNewRequest(ECB* a_pECB);
// Answers the problem; the request-block pointer is cleared once it is answered.
HRESULT32 HRLN_CERTSTORE_REST_SendProblem(ECB** a_ppECB, HRLN_CERTSTORE_PROBLEM a_eProblem, HRLN_STRARG a_strDetail,
                                          HRLN_STRARG a_strInstance);
HRESULT32 HRLN_CERTSTORE_REST_SendResultProblem(ECB** a_ppECB, HRESULT32 a_result);
// The problem a result selects (by its HTTP-like code).
HRLN_CERTSTORE_PROBLEM HRLN_CERTSTORE_REST_ProblemOfResult(HRESULT32 a_result);
// The problem of a failed change: refused memory or storage are the server's
// (503, 507), never the client's; anything else is a_eOtherwise.
HRLN_CERTSTORE_PROBLEM HRLN_CERTSTORE_REST_WriteProblem(HRESULT32 a_result, HRLN_CERTSTORE_PROBLEM a_eOtherwise);
HRESULT32 HRLN_CERTSTORE_REST_CheckAccess(ECB* a_pECB, uintptr_t a_unUnused = 0);
HRESULT32 HRLN_CERTSTORE_REST_CheckStore(ECB** a_ppECB, HRLN_STRARG a_strStore, HRLN_STRARG a_strDetail);
HRESULT32 HRLN_CERTSTORE_REST_GetJSONWriter(HRLN_JSON_WRITER** a_ppWriter);
void HRLN_CERTSTORE_REST_FreeWriter(HRLN_JSON_WRITER** a_ppWriter);
// The system user's handle, for work done on the server's behalf.
HRLN_USER_HANDLE HRLN_CERTSTORE_REST_SystemUser();
// Sends the writer's text as "application/json" and deletes the writer.
HRESULT32 HRLN_CERTSTORE_REST_SendWriter(ECB** a_ppECB, HRLN_JSON_WRITER** a_ppWriter);
// An answer without body: the status line, a content type or none.
HRESULT32 HRLN_CERTSTORE_REST_SendEmpty(ECB** a_ppECB, const char* a_strStatus, const char* a_strContentType);

// The certificate endpoints (CertStoreRestCerts.cpp): (request-block pointer, path parameters, body).
HRESULT32 HRLN_CERTSTORE_EP_GetCertInfo(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);
HRESULT32 HRLN_CERTSTORE_EP_CreateCert(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);
HRESULT32 HRLN_CERTSTORE_EP_ImportCert(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);
HRESULT32 HRLN_CERTSTORE_EP_ExportCert(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);
HRESULT32 HRLN_CERTSTORE_EP_MoveCerts(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);
HRESULT32 HRLN_CERTSTORE_EP_DeleteCert(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);
HRESULT32 HRLN_CERTSTORE_EP_GetTrustChain(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);

// The JSON form of a certificate (CertStorePrint.cpp).
struct HRLN_CERTSTORE_REST_CertMeta {
    const char* strKey;
    const char* strKeyType;
    uint32_t bValid;
    uint32_t bTrusted;
};
HRESULT32 HRLN_CERTSTORE_Print_Certificate(HRLN_JSON_WRITER* a_pWriter, CertHandle a_hCert, const HRLN_CERTSTORE_REST_CertMeta* a_pMeta);
HRESULT32 HRLN_CERTSTORE_REST_PrintCertUrl(const CertIssuerLocation* a_pInfo, HRLN_JSON_WRITER* a_pWriter);
// One certificate of a JSON trust chain: its name, and its address when it was found in a store.
HRESULT32 HRLN_CERTSTORE_PrintChainLink(HRLN_JSON_WRITER* a_pWriter, const char* a_strName, const CertIssuerLocation* a_pFound);
// The marker of a JSON chain whose issuer was not found.
HRESULT32 HRLN_CERTSTORE_PrintIncompleteChain(HRLN_JSON_WRITER* a_pWriter);

// The store's encoders: URL segments of certificate addresses, XML attribute values of chains.
enum HRLN_CERTSTORE_ENCODING : uint32_t {
    HRLN_CERTSTORE_ENC_URL = 0,
    HRLN_CERTSTORE_ENC_XML_ATTRIBUTE = 1,
};
// The encoded text into the buffer; refused when it does not fit.
HRESULT32 HRLN_CERTSTORE_Encode(HRLN_CERTSTORE_ENCODING a_eKind, const char* a_strText, char* a_strOut, uint32_t a_unSize);
void HRLN_CERTSTORE_FreeEncoders();

// ---- trust chain (CertStoreChain.cpp) --------------------------------------------------------------
struct STRM;
// Follows the issuers from the certificate to a self-signed root (at most 16
// certificates): nested "Node" elements into the stream and/or one object per
// certificate into the writer's open array. An issuer not found ends the chain
// with a marker, still success. The root's file name goes to a_strRoot
// (HRLN_CERTSTORE_MAX_CERTNAME_SIZE bytes) when given.
HRESULT32 HRLN_CERTSTORE_STORE_GenXMTrustChain(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, uint32_t a_unMask, HRLN_USER_HANDLE a_hUser,
                                               STRM* a_pXML, HRLN_JSON_WRITER* a_pWriter, char* a_strRoot);
// The chain as a whole XML document of every store; the text comes from Mem and is the caller's.
HRESULT32 HRLN_CERTSTORE_STORE_BuildChain_XML(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, HRLN_USER_HANDLE a_hUser, char** a_pstrXML);
// The key facts of a loaded certificate: "RSA", "EC", "DSA", "DH" or null without key.
const char* HRLN_CERTSTORE_KeyTypeOf(CertHandle a_hCert);
// "name" with ".<ext>" appended when it has no extension, into the buffer; refused when it does not fit.
HRESULT32 HRLN_CERTSTORE_STORE_SetExtension(HRLN_STRARG a_strName, const char* a_strExt, char* a_strOut, uint32_t a_unSize);
