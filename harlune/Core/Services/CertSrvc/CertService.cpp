// The "Cert" package: its state, the table, start, the services it binds as
// they register, the validity threshold read at start-up completion, clean-up.
#include <cstdlib>

#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

// Holds the shared state of the "Cert" package and runs it from start to clean-up. The start
// resets the state, asks for the two services, registers the completion callback and hands over
// the function table. When the crypto adapter registers, the loaded callback binds it, fetches the
// name maps and works out whether the library is an old one, which the RSA code consults. The
// completion callback then reads the validity threshold from the configuration. Clean-up first
// raises the shutting-down flag and drops callbacks and services once the step helper says so.
bool HRLN_CERTS_g_bShuttingDown = false;
// Null until "PortCryptLib" registers, which may be after the start of this package, so users have
// to test it first.
const HRLN_PORTCRYPTLIB_IF* HRLN_CERTS_g_pCryptLib = nullptr;
const HRLN_OMUTILS_IF* HRLN_CERTS_g_pOMUtils = nullptr;
// This map and the three below come from the adapter's GetFieldOptionNames and stay null until it
// is bound. They are only borrowed; nothing here frees them.
const CertMapEntry* HRLN_CERTS_g_pKeyUsageMap = nullptr;
const CertMapEntry* HRLN_CERTS_g_pExtKeyUsageMap = nullptr;
const CertMapEntry* HRLN_CERTS_g_pGeneralNameMap = nullptr;
const CertMapEntry* HRLN_CERTS_g_pErrorMap = nullptr;
bool HRLN_CERTS_g_bOldLibrary = false;
CertCreateNotifyCallback HRLN_CERTS_g_pfnCreateNotify = nullptr;
void* HRLN_CERTS_g_pvCreateNotifyCookie = nullptr;
CertChainStoreFilter HRLN_CERTS_g_pfnChainStoreFilter = nullptr;

namespace {

bool HRLN_CERTS_g_bStopped = false;
// Zero after each start, then replaced by the configured number of seconds or by
// HRLN_CERT_SetValidityThreshold, whichever comes last.
int32_t HRLN_CERTS_g_nValidityThreshold = 0;
// A second copy of the adapter pointer, set when it is bound. Neither clean-up nor a new start
// resets it by name, unlike the other state here.
const HRLN_PORTCRYPTLIB_IF* HRLN_CERTS_g_pReleaseLib = nullptr;

constexpr const char* HRLN_CERT_THRESHOLD_SETTING = "/SERVERPAGES/CONFIGURATION_DATA/CERTService/ValidityThreshold/@Value";

// Both may register after this package: bound by HRLN_CERT_LoadedCB.
const HRLN_SERVICE_DEP HRLN_CERTS_g_aServices[] = {
    HRLN_Dep("OMUtils", &HRLN_CERTS_g_pOMUtils, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("PortCryptLib", &HRLN_CERTS_g_pCryptLib, HRLN_DEP_WHEN_REGISTERED),
};

// C++ wants designated initializers in the order in which the struct declares its members, so a
// new entry has to go at the matching place and not simply at the end.
constexpr HRLN_CERT_IF HRLN_CERTS_g_Interface = {
    .unSize = sizeof(HRLN_CERT_IF),
    .pfnGetMMI = nullptr,
    .LoadCertFromBuffer = HRLN_CERT_LoadCertFromBuffer,
    .ExportCertAndKey = HRLN_CERT_ExportCertAndKey,
    .FreeCert = HRLN_CERT_FreeCert,
    .PreserveCert = HRLN_CERT_PreserveCert,
    .ImportCert = HRLN_CERT_ImportCert,
    .ExportCert = HRLN_CERT_ExportCert,
    .CreateCert = HRLN_CERT_CreateCert,
    .CreateTmpCert = HRLN_CERT_CreateTmpCert,
    .GetX509Handle = HRLN_CERT_GetX509Handle,
    .GetKeyHandle = HRLN_CERT_GetKeyHandle,
    .GetCRLHandle = HRLN_CERT_GetCRLHandle,
    .SetCreateNotifyCallback = HRLN_CERT_SetCreateNotifyCallback,
    .CreateExtensionEx = HRLN_CERT_CreateExtensionEx,
    .CreateExtension = HRLN_CERT_CreateExtension,
    .FreeExtensions = HRLN_CERT_FreeExtensions,
    .GetExtFieldOptionName = HRLN_CERT_GetExtFieldOptionName,
    .GetExtFieldOptionValue = HRLN_CERT_GetExtFieldOptionValue,
    .GetParamInfoForId = HRLN_CERT_GetParamInfoForId,
    .GetParamIdForName = HRLN_CERT_GetParamIdForName,
    .GetCertNames = HRLN_CERT_GetCertNames,
    .GetFieldCount = HRLN_CERT_GetFieldCount,
    .GetFieldArrayCount = HRLN_CERT_GetFieldArrayCount,
    .GetSubFieldCount = HRLN_CERT_GetSubFieldCount,
    .GetFieldId = HRLN_CERT_GetFieldId,
    .GetSubFieldId = HRLN_CERT_GetSubFieldId,
    .IsCritical = HRLN_CERT_IsCritical,
    .GetFieldName = HRLN_CERT_GetFieldName,
    .GetSubFieldName = HRLN_CERT_GetSubFieldName,
    .GetFieldValue = HRLN_CERT_GetFieldValue,
    .GetFieldArrayCountById = HRLN_CERT_GetFieldArrayCountById,
    .GetCriticalById = HRLN_CERT_GetCriticalById,
    .GetFieldValueById = HRLN_CERT_GetFieldValueById,
    .GetSubFieldNameById = HRLN_CERT_GetSubFieldNameById,
    .VerifyCert = HRLN_CERT_VerifyCert,
    .VerifyCertKey = HRLN_CERT_VerifyCertKey,
    .IsIssuer = HRLN_CERT_IsIssuer,
    .IsCertValid = HRLN_CERT_IsCertValid,
    .RSA_Sign = HRLN_CERT_RSA_Sign,
    .RSA_Verify = HRLN_CERT_RSA_Verify,
    .RSA_GetSize = HRLN_CERT_RSA_GetSize,
    .RSA_Encrypt = HRLN_CERT_RSA_Encrypt,
    .RSA_Decrypt = HRLN_CERT_RSA_Decrypt,
    .RSA_EncryptStream = HRLN_CERT_RSA_EncryptStream,
    .RSA_DecryptStream = HRLN_CERT_RSA_DecryptStream,
    .SetValidityThreshold = HRLN_CERT_SetValidityThreshold,
};

// Major and minor number of the library's version text ("OpenSSL 3.0.19 ..."),
// compared as numbers: a text test for "1.0" would also match "3.1.0".
bool HRLN_CERT_IsOlderThan1_1(const char* a_strVersion)
{
    // The number is expected after the first space. A null text, or one without a space, counts as
    // not old.
    const char* pch = a_strVersion != nullptr ? std::strchr(a_strVersion, ' ') : nullptr;
    if (pch == nullptr) {
        return false;
    }
    char* pchEnd = nullptr;
    const long lMajor = std::strtol(pch + 1, &pchEnd, 10);
    // The end pointer shows whether digits were read at all and whether a dot follows them;
    // without both there is no minor number to compare, and the library counts as not old.
    if (pchEnd == pch + 1 || *pchEnd != '.') {
        return false;
    }
    const long lMinor = std::strtol(pchEnd + 1, nullptr, 10);
    // "OpenSSL 1.0.2" gives 1 and 0 and is old; 1.1.1 gives 1 and 1 and is not, nor is 3.0.19 with
    // 3 and 0. A major number of 0 is old whatever follows.
    return lMajor < 1 || (lMajor == 1 && lMinor < 1);
}

// "OMUtils" and "PortCryptLib" as they register.
HRESULT32 HRLN_CERT_LoadedCB(HRLN_STRARG a_strServiceName, const void* a_pTable, void*, uintptr_t)
{
    // A null table means that the service could not be had; the error is returned before a pointer
    // is bound or used.
    if (a_pTable == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERT_NOT_AVAILABLE, "CERT_Srv: Service '%.*s' could not be loaded. Giving up.\n",
                  static_cast<int>(MSTR_Len(a_strServiceName)), MSTR_Raw(a_strServiceName));
    }
    const HRLN_SERVICE_DEP* pDep = HRLN_SVC_Bind(HRLN_CERTS_g_aServices, a_strServiceName, a_pTable);
    // Tells the adapter from "OMUtils" by its place in the dependency array, so the index must
    // change along with the order of the entries. The binding has to come first, because the
    // adapter pointer is read from its global right after it.
    if (pDep == &HRLN_CERTS_g_aServices[1]) {
        const HRLN_PORTCRYPTLIB_IF* pCrypt = HRLN_CERTS_g_pCryptLib;
        HRLN_CERTS_g_pReleaseLib = pCrypt;
        HRLN_CERTS_g_pExtKeyUsageMap = pCrypt->GetFieldOptionNames(HRLN_CERT_FIELD_EXT_KEY_USAGE);
        HRLN_CERTS_g_pKeyUsageMap = pCrypt->GetFieldOptionNames(HRLN_CERT_FIELD_KEY_USAGE);
        HRLN_CERTS_g_pGeneralNameMap = pCrypt->GetFieldOptionNames(HRLN_CERT_FIELD_SUBJECT_ALT_NAME);
        // Field id 0 asks for the map of error names instead of the options of a certificate
        // field.
        HRLN_CERTS_g_pErrorMap = pCrypt->GetFieldOptionNames(0);
        const char* strVersion = pCrypt->OpenSSL_version(1);
        // Until this line has run the flag is false, and HRLN_CERT_CheckDirection lets both key
        // directions pass.
        HRLN_CERTS_g_bOldLibrary = HRLN_CERT_IsOlderThan1_1(strVersion);
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERT, "using %s\n", strVersion);
    }
    return CERT_OK;
}

// Start-up completion: the threshold from the configuration, when it is set.
HRESULT32 HRLN_CERT_StartupCompleteCB()
{
    MSTR* pmstrValue = nullptr;
    if (HRLN_IS_ERROR(HRLN_g_pMCB->GetSetting(HRLN_CERT_THRESHOLD_SETTING, nullptr, &pmstrValue))) {
        return CERT_OK;  // not configured: the threshold stays
    }
    uint32_t unSeconds = 0;
    // The threshold is replaced only when the text converts; otherwise the old value stays and the
    // error goes back to the caller of the callback.
    const HRESULT32 result = HRLN_CERT_Timer()->ToSeconds(pmstrValue, "s", &unSeconds);
    if (!HRLN_IS_ERROR(result)) {
        HRLN_CERTS_g_nValidityThreshold = static_cast<int32_t>(unSeconds);
    }
    // The setting's string belongs to this function and is freed after a failed conversion as
    // well, which is why the result is returned only afterwards.
    HRLN_CERT_String()->Free(&pmstrValue);
    return HRLN_RETAG(result, MODULE_CERT);
}

}  // namespace

// Like the three accessors below, it reads the core's table on each call and gives null while
// there is none. Code here calls straight through the results, so it relies on HRLN_g_pMCB being
// set.
const HRLN_MEM_IF* HRLN_CERT_Mem()
{
    return HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pMem : nullptr;
}

const HRLN_STRING_IF* HRLN_CERT_String()
{
    return HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pString : nullptr;
}

const HRLN_STREAM_IF* HRLN_CERT_Stream()
{
    return HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pStream : nullptr;
}

const HRLN_TIMER_IF* HRLN_CERT_Timer()
{
    return HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pTimer : nullptr;
}

const HRLN_PORTCRYPTLIB_IF* HRLN_CERT_ReleaseLib()
{
    return HRLN_CERTS_g_pReleaseLib;
}

HRESULT32 HRLN_CERT_SetCreateNotifyCallback(CertCreateNotifyCallback a_pfnCallback, void* a_pvCookie)
{
    HRLN_CERTS_g_pfnCreateNotify = a_pfnCallback;
    // Removing the callback also drops the cookie, so no pointer to the caller's data is kept
    // without a function to use it.
    HRLN_CERTS_g_pvCreateNotifyCookie = a_pfnCallback != nullptr ? a_pvCookie : nullptr;
    return 0;
}

void HRLN_CERT_SetChainStoreFilter(CertChainStoreFilter a_pfnFilter)
{
    HRLN_CERTS_g_pfnChainStoreFilter = a_pfnFilter;
}

// Returns the value it replaces, so a caller can change the threshold for a while and put the old
// one back.
int32_t HRLN_CERT_SetValidityThreshold(int32_t a_nThreshold)
{
    const int32_t nPrevious = HRLN_CERTS_g_nValidityThreshold;
    HRLN_CERTS_g_nValidityThreshold = a_nThreshold;
    return nPrevious;
}

HRESULT32 HRLN_CERT_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_CERTS_g_bShuttingDown = true;  // creation refuses from now on
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_CERTS_g_bStopped, a_unLoadCount, a_unForce, MODULE_CERT);
    // The helper decides from the load count and the force flag whether to release in this call.
    // If not, callbacks and services stay in place although the shutting-down flag is already set.
    if (step.bReleaseNow) {
        HRLN_CERTS_g_pfnCreateNotify = nullptr;
        HRLN_CERTS_g_pvCreateNotifyCookie = nullptr;
        HRLN_CERTS_g_pfnChainStoreFilter = nullptr;
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_CERTS_g_aServices);
    }
    return step.hrAnswer;
}

HRESULT32 InitializeCertService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    // The globals outlive a clean-up, so a second start in the same process would otherwise still
    // see the stopped and shutting-down flags, old callbacks and old maps.
    HRLN_CERTS_g_bStopped = false;
    HRLN_CERTS_g_bShuttingDown = false;
    HRLN_CERTS_g_nValidityThreshold = 0;
    HRLN_CERTS_g_pfnCreateNotify = nullptr;
    HRLN_CERTS_g_pvCreateNotifyCookie = nullptr;
    HRLN_CERTS_g_pfnChainStoreFilter = nullptr;
    HRLN_CERTS_g_pKeyUsageMap = nullptr;
    HRLN_CERTS_g_pExtKeyUsageMap = nullptr;
    HRLN_CERTS_g_pGeneralNameMap = nullptr;
    HRLN_CERTS_g_pErrorMap = nullptr;
    HRLN_CERTS_g_bOldLibrary = false;
    // Asks for both services with the loaded callback. As they may register later, success here
    // does not mean that the adapter is already bound.
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_CERTS_g_aServices, HRLN_CERT_LoadedCB);
    if (!HRLN_IS_ERROR(result)) {
        // Reading the setting is put off until start-up completes; until then the threshold is 0
        // unless it is set by a call.
        result = a_pMCB->RegisterCompletionCB(HRLN_CERT_StartupCompleteCB);
    }
    // Reached after a failed step too, with that step's result passed in, so success and failure
    // of the start end in the same place.
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_CERTS_g_Interface, HRLN_CERT_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Registerservice Failed.\n");
    return HRLN_RETAG(result, MODULE_CERT);
}
