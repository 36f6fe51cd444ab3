// What the files of the "SSL" package (and its tests) share: the connection
// block, the service-wide state, the result codes and the steps one file
// offers the others. Nobody else includes it.
#pragma once

#include "harlune/Config/tqm/CryptLib/HrlnpCryptLib.h"
#include "harlune/Core/HarluneCore/HrlnBudget.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/CertSrvc/CertSrvc.h"
#include "harlune/Core/Services/CertStore/CertStore.h"
#include "harlune/Core/Services/SockIF/SockIF.h"
#include "harlune/Core/Services/SockSSL/SSL.h"

struct HRLN_XML_IF;
struct HRLN_AUTHENTICATION_IF;
struct HRLN_HOOK_IF;
struct HRLN_HOOK_REC;
struct HRLN_HOOK_CALL_REC;
struct HRLN_OMUTILS_IF;
struct HRLN_JSON_IF;
struct HRLN_JSON_PARAM;

constexpr HRESULT32 SSL_OK = HRLN_RESULT(ST_OK, MODULE_TLS);
constexpr HRESULT32 SSL_SENT = HRLN_RESULT(ST_HANDLED, MODULE_TLS);          // all output sent
constexpr HRESULT32 SSL_PENDING = HRLN_RESULT(ST_CALL_AGAIN, MODULE_TLS);    // output still waits
constexpr HRESULT32 SSL_NULL = HRLN_RESULT(ST_NULL_PARAM, MODULE_TLS);
constexpr HRESULT32 SSL_NOT_READY = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_TLS);  // also: deletion deferred
constexpr HRESULT32 SSL_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_TLS);
constexpr HRESULT32 SSL_FAILED = HRLN_RESULT(ST_FAILED, MODULE_TLS);
constexpr HRESULT32 SSL_DEFERRED = HRLN_RESULT(ST_REFCOUNT, MODULE_TLS);
constexpr HRESULT32 SSL_STOPPING = HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_TLS);
constexpr HRESULT32 SSL_NO_CONFIG = HRLN_RESULT(ST_MISSING, MODULE_TLS);
constexpr HRESULT32 SSL_BUSY = HRLN_RESULT(ST_NO_FREE_SLOT, MODULE_TLS);
constexpr HRESULT32 SSL_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_TLS);
constexpr HRESULT32 SSL_STILL_BUSY = static_cast<HRESULT32>(0xE86F011Fu);
constexpr HRESULT32 SSL_NO_AUTOCREATE = static_cast<HRESULT32>(0xE86A011Fu);
constexpr HRESULT32 SSL_WRITE_FAILED = HRLN_RESULT(ST_WRITE_FAILED, MODULE_TLS);

// Flags A of a connection.
enum : uint8_t {
    SSL_A_LOCKED = 0x01,
    SSL_A_DELETE = 0x02,
    SSL_A_WAIT_CLOSE_NOTIFY = 0x04,
    SSL_A_CERT_REQUEST = 0x08,
    SSL_A_NO_CERT_REPORTED = 0x10,
    SSL_A_DATA_WAITING = 0x20,
};
// Flags B of a connection.
enum : uint8_t {
    SSL_B_CHECK_PEER = 0x01,
    SSL_B_ABORTED = 0x02,
    SSL_B_H2 = 0x04,
    SSL_B_OLD_CONTEXT = 0x08,  // opened before the certificates were reloaded
    SSL_B_CLOSE_ASKED = 0x10,  // its close was asked for when the switch ran out of time
};

// A reload leaves the connections it found on the context they began with and
// serves new clients with the new one; those it found are closed once this
// long has passed (ms), so that the switch completes in bounded time.
constexpr uint32_t SSL_SWITCH_BOUND_MS = 10000;
// The service's own timer: the bound above (every SSL_TIMER_MS while a switch
// waits), and the check whether a server certificate is due for renewal
// (every SSL_CERT_CHECK_MS).
constexpr uint32_t SSL_TIMER_MS = 1000;
constexpr uint32_t SSL_CERT_CHECK_MS = 3600000;
// The calendar and the tick may drift apart by this much (ms) between two of
// the timer's runs before it counts as a calendar that was set.
constexpr uint32_t SSL_CALENDAR_SLACK_MS = 5000;

constexpr uint32_t SSL_RECORD_SIZE = 8192;
constexpr uint32_t SSL_MAX_CERTREQ_PORTS = 10;
constexpr uint32_t SSL_FLUSH_EVERY = 10;

// Record states.
enum : uint32_t {
    SSL_REC_HANDSHAKE = 0,
    SSL_REC_FINISHED = 1,
    SSL_REC_OPEN = 2,
};

// Certificate kinds of a re-initialisation request.
enum : uint32_t {
    SSL_REINIT_CLOSE_CONNS = 0x02,
    SSL_REINIT_NO_RENEW = 0x04,
    SSL_REINIT_SERVER = 0x10,
    SSL_REINIT_KINDS = 0xF0,
    SSL_REINIT_END_CONN = 0x100,
};

struct TlsRecord {
    char* pstrBuffer;
    int32_t nLength;
    uint32_t unSize;
    int32_t nUsed;
    int32_t nWritten;  // most bytes the buffer held: the wipe at the end covers them alone
};

// One TLS connection (the log calls it the CDB); a block is live exactly while
// it is in the service's list.
struct TlsConnectionContext {
    uint16_t unLocalPort;
    uint8_t byFlagsA;
    uint8_t byFlagsB;
    int32_t hRawSocket;
    HRLN_SL_Entry* pSocket;
    HRLN_SL_PFN_SOCKCB pfnSockCB;
    HRLN_SL_PFN_ENTRY_CB pfnStartAsyncSend;
    HRLN_SL_PFN_ENTRY_CB pfnStopAsyncSend;
    HRLN_SL_PFN_MODIFY_EVENT_CB pfnModifyEvent;
    HRLN_SL_PFN_CLOSE_REQUEST_CB pfnRaiseException;
    void* pCookie;
    uint32_t unRecordState;
    TlsRecord rRecord;
    uint32_t unNotification;
    SSL* pSSLConn;
    X509* pPeerX509;
    CertHandle hPeerCert;
    CertHandle hServerCert;
    BioPair* pBioPair;
    TlsConnectionContext* pPrev;
    TlsConnectionContext* pNext;
    HRLN_Budget tKeyUpdates;  // the client's TLS 1.3 key updates
};

// Values read from the "SSL" section (and the fixed protocol versions).
struct HRLN_SSL_CONFIG {
    uint32_t bSSLv3;
    uint32_t bTLSv1_0;
    uint32_t bTLSv1_1;
    uint32_t bTLSv1_2;
    uint32_t bTLSv1_3;
    uint32_t bECDH;
    uint32_t unECDHKeyLength;
    uint32_t bSortByStrength;
    uint32_t bServerPrio;
    uint32_t bCheckConfig;
    uint32_t bConsistent;
    uint32_t bFailIfNoTrustedClientCerts;
    uint32_t bServerCache;
    HRLN_SSL_SETTINGS certs;
    uint32_t bCreateForIPAddr;
};

// Service-wide state, one instance.
struct HRLN_SSL_STATE {
    bool bStopped;
    bool bShuttingDown;
    const HRLN_MEM_IF* pMem;
    const HRLN_STRING_IF* pString;
    const HRLN_CERT_IF* pCert;
    const HRLN_XML_IF* pXML;
    const HRLN_CERTSTORE_IF* pCertstore;
    const HRLN_AUTHENTICATION_IF* pAuth;
    const HRLN_OMUTILS_IF* pOMU;
    const HRLN_PORTCRYPTLIB_IF* pCrypt;
    const HRLN_PORTTLSLIB_IF* pTLSLib;
    const HRLN_HOOK_IF* pHook;
    SSL_CTX* pCtx;
    TlsConnectionContext* pHead;
    TlsConnectionContext* pTail;
    size_t unSessionCount;
    size_t unOldSessionCount;  // connections still on the context a reload replaced
    size_t unCreatedSinceFlush;
    int nExIndex;
    bool bReInitInProgress;
    bool bRequestReInit;
    bool bCertMgtInitialized;
    bool bHasServerStore;
    bool bHasTrustedClientStore;
    bool bHasGenericCert;
    bool bTrustedClientsAvailable;
    bool bNewOnLastReinit;
    bool bSwitchCreated;       // the waiting switch's renewal made a certificate
    uint32_t unSwitchStartTick;
    // The calendar and tick of the last check of the certificates' times:
    // the renewal timer measures a calendar that was set against them.
    bool bCertChecked;
    HRLN_TIME tCheckCalendar;
    uint32_t unCheckTick;
    uint32_t hTimer;
    uint32_t unCertsToReload;
    CertHandle hGenericCert;
    MSTR* pmstrServerStore;
    MSTR* pmstrTrustedClientStore;
    MSTR* pmstrGenericCert;
    MSTR* pmstrTemplate;
    HRLN_SSL_CONFIG cfg;
    HRLN_SSL_SETTINGS* pSettings;
    MSTR* pamstrCipherSuites;
    uint32_t unCipherSuiteCount;
    uint16_t aunCertReqPorts[SSL_MAX_CERTREQ_PORTS];
    uint32_t abCertReqFailIfNoCert[SSL_MAX_CERTREQ_PORTS];
    uint32_t unCertReqPortCount;
    uint8_t** apbyALPN;  // each: length byte, then the name
    uint32_t unALPNCount;
    char strAnyAddress[16];
    char strLoopbackAddress[16];
    HRLN_HOOK_REC* hEvent;
    HRLN_HOOK_CALL_REC* hHealth;
    const HRLN_JSON_IF* pJson;  // held from the start-up completion on, for the grades
    HRLN_JSON_PARAM* pGrades;   // the cipher-suite grades document, or none
};

extern HRLN_SSL_STATE HRLN_SSL_g;

// ---- SSLConnection.cpp ----
HRESULT32 HRLN_SSL_SOCKCB(HRLN_SL_Entry* a_pSocket, uint32_t a_unEvent, void* a_pCtx, uint32_t a_unRequested);
int32_t HRLN_SSL_Send(void* a_pCtxSSL, const void* a_pbyBuffer, int32_t a_lDataLength);
int32_t HRLN_SSL_Receive(void* a_pCtxSSL, void* a_pBuffer, int32_t a_nSize, uint32_t a_unFlags);
HRESULT32 HRLN_SSL_CreateSSLConnCtx(int32_t a_hRawSocket, HRLN_SL_PFN_SOCKCB a_pfnSockCB, HRLN_SL_PFN_ENTRY_CB a_pfnStartAsyncSend,
                                    HRLN_SL_PFN_ENTRY_CB a_pfnStopAsyncSend, HRLN_SL_PFN_MODIFY_EVENT_CB a_pfnModifyEvent,
                                    HRLN_SL_PFN_CLOSE_REQUEST_CB a_pfnRaiseException, void* a_pCookie, uint16_t a_unLocalPort,
                                    HRLN_SL_Entry* a_pSocket, uint32_t a_unServerName, const void* a_pTlsConfig,
                                    void** a_ppCDBSSL);
HRESULT32 HRLN_SSL_DeleteSSLConnCtx(void** a_ppCtxSSL);
HRESULT32 HRLN_SSL_GetNotification(void* a_pCtxSSL, uint32_t* a_punNotif);
void HRLN_SSL_InfoCB(const SSL* a_pSSL, int a_nWhere, int a_nRet);
void HRLN_SSL_ShutdownAll();
HRESULT32 HRLN_SSL_ErrorFromOpenSSL(const char* a_strCaller);
// Empties the library's error queue, so that one connection's error never
// decides how another's call is classified.
void HRLN_SSL_ClearErrors();
bool HRLN_SSL_IsLive(const TlsConnectionContext* a_pCtx);
// The system user of the Authentication service (0 without one).
HRLN_USER_HANDLE HRLN_SSL_SystemUser();

// ---- SSLConfig.cpp ----
HRESULT32 HRLN_SSL_ReadXMLParameters();
HRESULT32 HRLN_SSL_DefineServerParams(const void* a_psSSLServerParam, uint32_t a_bForce);
HRESULT32 HRLN_SSL_ServerConfig(const void* a_psSSLServerParam, uint16_t a_unPort, const void* a_pAddress);
HRESULT32 HRLN_SSL_ClientConfig(const void* a_pTlsConfig, uint32_t a_unSocketType, const void* a_pConfig);
HRESULT32 HRLN_SSL_ReInitAll(uint32_t a_bReloadServerCerts);
HRESULT32 HRLN_SSL_SetALPNPatterns(uint32_t a_unCount, const char* const* a_astrNames);
int HRLN_SSL_ALPN_CB(SSL* a_pSSL, const unsigned char** a_ppbyOut, unsigned char* a_pbyOutLen, const unsigned char* a_pbyIn,
                     unsigned int a_unInLen, void* a_pvArg);
void HRLN_SSL_FreeConfig();
// The port's entry in the client-certificate table, searched from the last; -1 when none.
int32_t HRLN_SSL_FindCertReqPort(uint16_t a_unPort);

// ---- SSLCerts.cpp ----
HRESULT32 HRLN_SSL_ReinitSSLCertificates(uint32_t a_unRequest);
HRESULT32 HRLN_SSL_ReinitAndReloadSSLCertificates(uint32_t a_unKinds, uint32_t a_bCloseConnections, uint32_t a_bRebuildContext);
HRESULT32 HRLN_SSL_ReInitServerCerts(HRLN_USER_HANDLE a_hUser, uint32_t a_bCheckValidity, uint32_t a_bRenewUnfit);
HRESULT32 HRLN_SSL_CreateStores(HRLN_USER_HANDLE a_hUser);
HRESULT32 HRLN_SSL_InitCertMgt(HRLN_USER_HANDLE a_hUser);
HRESULT32 HRLN_SSL_InitServerCertMgt(HRLN_USER_HANDLE a_hUser);
HRESULT32 HRLN_SSL_GetServerCert(TlsConnectionContext* a_pCtx, const MSTR* a_pmstrName, HRLN_SL_Entry* a_pSocket,
                                 CertHandle* a_phCert);
void HRLN_SSL_PublishEvent(uint32_t a_unCreated);
// A connection on the replaced context has gone: the last one completes the switch.
void HRLN_SSL_OldConnectionGone();
// The service's timer: closes what a switch left past its bound and renews a
// server certificate that is due.
HRESULT32 HRLN_SSL_TimerCB(void* a_pvCookie, HRESULT32 a_unStatus, uint32_t a_hTimer, uint32_t a_unElapsedMs);
// The timer runs every SSL_TIMER_MS while a switch waits for its old
// connections, else once per SSL_CERT_CHECK_MS: a server at rest is not woken
// every second. A calendar that was set is seen at the next client's
// connection (HRLN_SSL_RenewWhenCalendarSet), before its handshake.
uint32_t HRLN_SSL_TimerPeriod();
void HRLN_SSL_SetTimerPeriod();
void HRLN_SSL_RenewWhenCalendarSet();

// ---- SSLClientCerts.cpp ----
HRESULT32 HRLN_SSL_InitTrustedClientsCertMgt(HRLN_USER_HANDLE a_hUser);
int HRLN_SSL_VerifyInfoCB(int a_nPreverifyOk, X509_STORE_CTX* a_pStoreCtx);
HRESULT32 HRLN_SSL_GetClientCert(void* a_pCtxSSL, CertHandle* a_ppCert);

// ---- SSLHealth.cpp ----
// Subscribed to "GetHealthInfo": the section "SSL" with its warnings, notes,
// configuration and state.
HRESULT32 HRLN_SSL_HealthCB(HRLN_HOOK_CALL_REC* a_pCall, uint32_t a_unReason, void* a_pvCookie, void* a_pvData);
// Reads "/internal_tests/cipherSuiteGrades.json" (when it exists) for the grade
// check of the health information; frees it again.
void HRLN_SSL_LoadCipherSuiteGrades();
void HRLN_SSL_FreeCipherSuiteGrades();

// ---- SSLService.cpp ----
HRESULT32 HRLN_SSL_GetSettings(HRLN_SSL_SETTINGS* a_pSettings);
HRESULT32 HRLN_SSL_SetSettings(const HRLN_SSL_SETTINGS* a_pSettings);
HRESULT32 HRLN_SSL_GetFieldValue(CertHandle a_hCert, uint32_t a_unFieldId, uint32_t a_unSubFieldId, char* a_strBuffer,
                                 uint32_t a_unSize);
