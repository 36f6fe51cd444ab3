/*
 * Holds the library services that the host uses in one module-wide struct and runs the host's
 * calls on them. One table ties each service name to the word that keeps its pointer, so acquire
 * and release work by name, and initServices and cleanUpServices run them over the whole set. The
 * static getters, setSessionVar, base64Encode and ReinitSSLCertificates read the same words and
 * meet null for a service that is not held. The library core must exist before initServices,
 * because acquire looks services up through it.
 */
#include "backend/modules/src/CWebServerHRServices.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "app/runtime/src/HostDiagnosticsIf.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/modules/src/CWebServerCertHandler.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/SockSSL/SSL.h"
#include "harlune/Packages/Base64/Base64.h"

namespace {

constexpr uint32_t TRACE_LEVEL = 4;
constexpr HRESULT32 HOST_OK = HRLN_RESULT(ST_OK, CWebServerHRServices::MODULE_HOST);
// With the host's module id this is the 0xE6830115 that release answers for a service that is not
// held.
constexpr HRESULT32 HOST_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, CWebServerHRServices::MODULE_HOST);
// UserDataBase slot 62: (user handle, name, value).
constexpr uint32_t UDB_SLOT_SET_SESSION_ATTRIBUTE = 62;
using PFN_SET_SESSION_ATTRIBUTE = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, HRLN_STRARG a_strKey, HRLN_STRARG a_strValue);
// What the TLS service renews on an address change.
constexpr uint32_t SSL_REINIT_SERVER_CERTIFICATES = 22;

// One word per service. The table below stores the addresses of these members, so the struct must
// stay at a fixed place for the life of the module.
struct HELD_SERVICES {
    const HRLN_SSL_IF* pSSLIF;
    const HRLN_HOOK_IF* pHook;
    const void* pUserDBSrv;
    const HRLN_STRING_IF* pString;
    const HRLN_AUTHENTICATION_IF* pAuth;
    const void* pCertStore;
    const HRLN_SOCKIF_IF* pSockIF;
    const void* pQuorHTTPSrvIF;
    const void* pAuthFormIF;
    const HRLN_BASE64_IF* pBase64;
    const HRLN_MEM_IF* pMemSrv;
};
// Zero-initialised, so every word starts as null, which acquire and release read as "not held".
HELD_SERVICES g_held{};

// One service: its name, the word that holds it, the names its acquire and
// release are logged under, and whether the server can run without it.
struct SERVICE_ROW {
    const char* strName;
    const void** ppTable;
    const char* strAcquire;
    const char* strRelease;
    // Used only in the log text when release finds the word empty.
    const char* strMember;
    // Decides whether a failed acquire becomes the answer of initServices; it does not stop the
    // loop there.
    bool bEssential;
};

// Gives differently typed pointer words one common type, so that a single table can address them
// all.
template <class TABLE>
const void** Word(const TABLE** a_ppTable)
{
    return reinterpret_cast<const void**>(a_ppTable);
}

// In the order of acquisition. A server without these cannot take requests
// (socket loop, hooks, user of a request, string operations) or cannot answer
// what the user database and the drive's REST service are asked.
const SERVICE_ROW SERVICES[] = {
    {"Hook", Word(&g_held.pHook), "initHookService", "cleanUpHookservice", "m_pHook", true},
    {"UserDataBase", Word(&g_held.pUserDBSrv), "initUserDBService", "cleanUpUserDBService", "m_pUserDBSrv", true},
    {"SSL", Word(&g_held.pSSLIF), "initSSLService", "cleanUpSSLService", "m_pSSLIF", false},
    {"String", Word(&g_held.pString), "initStringService", "cleanUpStringService", "m_pStringSrv", true},
    {"Authentication", Word(&g_held.pAuth), "initAuthService", "cleanUpAuthService", "m_pAuth", true},
    {"CERTSTORE", Word(&g_held.pCertStore), "initCertStoreService", "cleanUpCertStoreService", "m_pCertStore", false},
    {"SockIF", Word(&g_held.pSockIF), "initSocketService", "cleanUpSocketService", "m_pSockIF", true},
    {"QuorvantHTTPSrv", Word(&g_held.pQuorHTTPSrvIF), "initQuorvantHTTPService", "cleanUpQuorvantHTTPService",
     "m_pQuorHTTPSrvIF", true},
    {"FormulaAuthentication", Word(&g_held.pAuthFormIF), "initAuthFormService", "cleanUpAuthFormService",
     "m_pAuthFormIF", false},
    {"HRLN_Base64", Word(&g_held.pBase64), "initBase64Service", "cleanUpBase64Service", "m_pBase64", false},
    {"Mem", Word(&g_held.pMemSrv), "initMemService", "cleanUpMemService", "m_pMemSrv", false},
};

// The release order, as names of the table.
constexpr const char* RELEASE_ORDER[] = {"SSL", "String", "Hook", "UserDataBase", "Authentication", "CERTSTORE",
                                         "SockIF", "QuorvantHTTPSrv", "FormulaAuthentication", "HRLN_Base64", "Mem"};
// Compares the counts only. A name misspelt or listed twice in the release order still compiles,
// so a new service needs its exact table name in both lists.
static_assert(std::size(RELEASE_ORDER) == std::size(SERVICES), "every service is released");

// Compares the text, not the pointer, so the name must not be null. The row lies in the static
// table and stays valid; null means an unknown name.
const SERVICE_ROW* Row(const char* a_strName)
{
    const auto it = std::find_if(std::begin(SERVICES), std::end(SERVICES),
                                 [&](const SERVICE_ROW& r) { return std::strcmp(r.strName, a_strName) == 0; });
    return it != std::end(SERVICES) ? it : nullptr;
}

}  // namespace

// Must run before getLibraryInitParams is used, since m_config is all zero until then.
void CWebServerHRServices::fillLibraryInitParams()
{
    m_config = HRLN_CORE_CONFIG{SYSTEM_ROOT, WWW_ROOT, debugPrint, nullptr, INITIAL_LOG_THRESHOLD};
}

HRESULT32 CWebServerHRServices::acquire(const char* a_strName)
{
    const SERVICE_ROW* pRow = Row(a_strName);
    if (pRow == nullptr) {
        return HOST_NULL_PARAM;
    }
    // A service already held answers success without a second lookup, so repeated calls are still
    // balanced by one release.
    if (*pRow->ppTable != nullptr) {
        return HRLN_RESULT(ST_OK, MODULE_NONE);
    }
    MCB* pMCB = HRLN_g_pMCB;
    if (pMCB == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_NONE);
    }
    return HRLN_SVC_LookUpOne(pMCB, HRLN_SERVICE_DEP{pRow->strName, pRow->ppTable, HRLN_DEP_AT_START}, pRow->strAcquire);
}

HRESULT32 CWebServerHRServices::release(const char* a_strName)
{
    // Both an unknown name and an empty word end in the null-parameter answer. The unknown name
    // has no row, so the log takes the caller's text instead of the row's names.
    const SERVICE_ROW* pRow = Row(a_strName);
    if (pRow == nullptr || *pRow->ppTable == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, pRow != nullptr ? pRow->strRelease : "release", HOST_NULL_PARAM,
                        " Null Parameter: %s\n", pRow != nullptr ? pRow->strMember : a_strName);
        return HOST_NULL_PARAM;
    }
    // The registry clears the word; without a core there is nothing to give back to.
    if (HRLN_g_pMCB != nullptr) {
        HRLN_g_pMCB->FreeService(pRow->strName, pRow->ppTable);
    }
    *pRow->ppTable = nullptr;
    return HOST_OK;
}

// Keeps the first error of an essential service while the loop goes on. If SSL and then String
// fail, the answer is String's code, because SSL is not essential; a later SockIF failure does not
// replace it.
HRESULT32 CWebServerHRServices::initServices()
{
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_NONE);
    for (const SERVICE_ROW& row : SERVICES) {
        const HRESULT32 one = acquire(row.strName);
        if (HRLN_IS_ERROR(one) && row.bEssential && !HRLN_IS_ERROR(result)) {
            result = one;
        }
    }
    return result;
}

// Goes through the whole order whatever was acquired. A service that is not held only costs a log
// record, as the answers of release are not used.
void CWebServerHRServices::cleanUpServices()
{
    for (const char* strName : RELEASE_ORDER) {
        release(strName);
    }
}

// The getters hand out the bare word, null before acquire and after release, so callers test it
// before use.
const HRLN_SSL_IF* CWebServerHRServices::getSSLIF() { return g_held.pSSLIF; }
const HRLN_HOOK_IF* CWebServerHRServices::getHookService() { return g_held.pHook; }
const void* CWebServerHRServices::getUserDBService() { return g_held.pUserDBSrv; }
const HRLN_STRING_IF* CWebServerHRServices::getStringService() { return g_held.pString; }
const HRLN_AUTHENTICATION_IF* CWebServerHRServices::getAuthService() { return g_held.pAuth; }
const HRLN_SOCKIF_IF* CWebServerHRServices::getSocketService() { return g_held.pSockIF; }
const void* CWebServerHRServices::getAuthFormService() { return g_held.pAuthFormIF; }
const HRLN_MEM_IF* CWebServerHRServices::getMemService() { return g_held.pMemSrv; }

void CWebServerHRServices::setSessionVar(HRLN_USER_HANDLE a_hUser, HRLN_STRARG a_strName, HRLN_STRARG a_strValue)
{
    // A counted string without content stands for no value.
    auto orNull = [](HRLN_STRARG a_s) { return a_s.IsMstr() && a_s.Mstr()->strContent == nullptr ? HRLN_STRARG() : a_s; };
    // Without the user database the call is replaced by an error code, so both kinds of failure
    // reach the same trace.
    const void* pUserDB = g_held.pUserDBSrv;
    const HRESULT32 result =
        pUserDB != nullptr
            ? HRLN_SlotOf<PFN_SET_SESSION_ATTRIBUTE>(pUserDB, UDB_SLOT_SET_SESSION_ATTRIBUTE)(a_hUser, orNull(a_strName),
                                                                                               orNull(a_strValue))
            : HOST_NULL_PARAM;
    if (HRLN_IS_ERROR(result)) {
        hostTrace(TRACE_MASK_SERVICES, 1, "\n\rWebserver cannot set sessionVar!");
    }
}

void CWebServerHRServices::base64Encode(const void* a_pvData, uint32_t a_unLength, char* a_strTarget,
                                        uint32_t a_unTargetSize)
{
    const HRLN_BASE64_IF* pBase64 = g_held.pBase64;
    const HRLN_MEM_IF* pMem = g_held.pMemSrv;
    char* strText = nullptr;
    uint32_t unTextLength = 0;
    // The order of the tests matters: Encode runs only when the Mem service is there to free its
    // text. A target size of 0 is refused here because the size minus 1 below would wrap. On
    // failure the target is not written.
    if (a_pvData == nullptr || a_strTarget == nullptr || a_unTargetSize == 0 || pBase64 == nullptr || pMem == nullptr ||
        HRLN_IS_ERROR(pBase64->Encode(a_pvData, a_unLength, &strText, &unTextLength))) {
        hostTrace(TRACE_MASK_SERVICES, 1, "Cannot perform base64 encoding");
        return;
    }
    if (strText == nullptr) {
        return;
    }
    // Leaves room for the terminator: with 8 characters of text and a target of 5, 4 are copied
    // and the zero goes to index 4.
    const uint32_t unCopy = std::min(unTextLength, a_unTargetSize - 1);
    std::memcpy(a_strTarget, strText, unCopy);
    a_strTarget[unCopy] = '\0';
    a_strTarget[a_unTargetSize - 1] = '\0';
    // The encoded text belongs to this method once Encode has delivered it, so it is freed after
    // the copy.
    pMem->Delete(reinterpret_cast<void**>(&strText));
}

void CWebServerHRServices::debugPrint(const char* a_strText, int32_t a_nLength, void*)
{
    if (a_strText == nullptr) {
        return;
    }
    // A negative length means the text is zero-terminated. One trailing newline is dropped, so
    // "abc\n" with length 4 is traced as 3 characters.
    size_t unLength = a_nLength < 0 ? std::strlen(a_strText) : static_cast<size_t>(a_nLength);
    if (unLength > 0 && a_strText[unLength - 1] == '\n') {
        --unLength;
    }
    hostTraceText(TRACE_MASK_SERVICES, TRACE_LEVEL, "harlune: ", a_strText, unLength);
}

// Both failure paths, no TLS service and a refused renewal, set the certificate generation
// inactive through the certificate handler. Only a successful renewal reaches the diagnostics
// notification.
void CWebServerHRServices::ReinitSSLCertificates()
{
    const HRLN_SSL_IF* pSSL = g_held.pSSLIF;
    if (pSSL == nullptr) {
        hostTrace(TRACE_MASK_CERT, TRACE_LEVEL, "CWebServerHRServices::getSSLIF() is null -> initialize FAILED!!!");
        CWebServerCertHandler::setSSLCertGenInactive();
        return;
    }
    if (HRLN_IS_ERROR(pSSL->ReinitSSLCertificates(SSL_REINIT_SERVER_CERTIFICATES))) {
        hostTrace(TRACE_MASK_CERT, TRACE_LEVEL, "ReinitSSLCertificates() FAILED!");
        CWebServerCertHandler::setSSLCertGenInactive();
        return;
    }
    hostTrace(TRACE_MASK_CERT, TRACE_LEVEL, "ReinitSSLCertificates() SUCCESS!!!!!!!!!!!!!!");
    HostDiagnosticsIf diagnostics;
    if (diagnostics.isAvailable()) {
        diagnostics.notifyCertificateChanged(0);
    }
}
