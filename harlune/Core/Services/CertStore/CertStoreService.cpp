// The "CERTSTORE" package: its state, the table, start (services, defaults,
// configuration, log, hooks) and clean-up, the certificate log and its part of
// the health information.
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Core/HarluneCore/HrlnConfig.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/Services/CertStore/CertStoreInternal.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Hook/Hook.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

// Runs the life cycle of a service that manages certificate stores. Start fills the shared
// interface pointers first, because every later step calls through them, then builds the default
// parameters, applies the configuration and publishes the function table. The web interfaces are
// added only once that has succeeded. While the service runs, the Cert service calls back for new
// certificates to be logged, and a hook callback reports the log state and the template and store
// counts. Clean-up takes all this down and gives the services back last, since the steps before it
// still use them.
bool HRLN_CERTSTORE_g_bShuttingDown = false;
const HRLN_CERT_IF* HRLN_CERTSTORE_g_pCert = nullptr;
const HRLN_XML_IF* HRLN_CERTSTORE_g_pXML = nullptr;
const HRLN_HOOK_IF* HRLN_CERTSTORE_g_pHook = nullptr;
const HRLN_OMUTILS_IF* HRLN_CERTSTORE_g_pOMUtils = nullptr;
// Zero until start asks the Authentication service for it; stores named in the configuration are
// created under this user.
HRLN_USER_HANDLE HRLN_CERTSTORE_g_hSystemUser = 0;
// Filled from the global certificate parameters at start, then overlaid by the CERTDATA element
// directly under the configuration node. Clean-up frees its contents.
CertParamSet HRLN_CERTSTORE_g_DefaultParams{};
HRLN_HOOK_REC* HRLN_CERTSTORE_g_hSaveHook = nullptr;
HRLN_HOOK_REC* HRLN_CERTSTORE_g_hLoadHook = nullptr;
const HRLN_AUTHENTICATION_IF* HRLN_CERTSTORE_g_pAuthentication = nullptr;
const HRLN_HTTPSERVICE_IF* HRLN_CERTSTORE_g_pHttp = nullptr;
const HRLN_JSON_IF* HRLN_CERTSTORE_g_pJSON = nullptr;
const HRLN_ESCAPER_IF* HRLN_CERTSTORE_g_pEscaper = nullptr;
const HRLN_USERDATABASE_IF* HRLN_CERTSTORE_g_pUserDB = nullptr;

namespace {

// Handed by address to HRLN_CleanupStep, and set back to false by each start so that a service
// stopped earlier can run again.
bool HRLN_CERTSTORE_g_bStopped = false;
// True only after RegisterApplication succeeded, so clean-up unregisters the upload application
// only when there is something to unregister.
bool HRLN_CERTSTORE_g_bUploadRegistered = false;
constexpr const char* HRLN_CERTSTORE_UPLOAD_APP = "/CERTFILESACCESS";
// The log is opened for each record: the platform's files may be gone before our clean-up runs.
bool HRLN_CERTSTORE_g_bLogOpen = false;

constexpr uint32_t HRLN_CERTSTORE_FACILITY = MODULE_CERTSTORE;
constexpr uint32_t HRLN_CERTSTORE_HOOK_SAVE = 1;
constexpr uint32_t HRLN_CERTSTORE_HOOK_LOAD = 2;
// Room in a log record beyond subject, issuer and serial number. The labels and line breaks of the
// record take 47 characters and the terminator 1, which leaves 268 for the two time strings.
// Longer labels or a further field eat into this.
constexpr uint32_t HRLN_CERTSTORE_LOG_RESERVE = 316;
// The log as the health information names it.
constexpr const char* HRLN_CERTSTORE_LOG_TITLE = "/Log/Cert.log";
// Non-null while the health callback is subscribed; clean-up tests it before unsubscribing.
HRLN_HOOK_CALL_HANDLE HRLN_CERTSTORE_g_hHealth = nullptr;

// Pairs each service name with the pointer that receives its interface. The same table drives the
// lookup at start and the release at clean-up, so a service added here takes part in both.
const HRLN_SERVICE_DEP HRLN_CERTSTORE_g_aServices[] = {
    HRLN_Dep("Authentication", &HRLN_CERTSTORE_g_pAuthentication),
    HRLN_Dep("Cert", &HRLN_CERTSTORE_g_pCert),
    HRLN_Dep("XML", &HRLN_CERTSTORE_g_pXML),
    HRLN_Dep("Hook", &HRLN_CERTSTORE_g_pHook),
    HRLN_Dep("OMUtils", &HRLN_CERTSTORE_g_pOMUtils),
    HRLN_Dep("HTTPService", &HRLN_CERTSTORE_g_pHttp),
    HRLN_Dep("HRLN_JSON", &HRLN_CERTSTORE_g_pJSON),
    HRLN_Dep("Escaper", &HRLN_CERTSTORE_g_pEscaper),
    HRLN_Dep("UserDataBase", &HRLN_CERTSTORE_g_pUserDB),
};

// Its address is handed over at registration, so it has to be an object that outlives the start
// function.
constexpr HRLN_CERTSTORE_IF HRLN_CERTSTORE_g_Interface = {
    .unSize = sizeof(HRLN_CERTSTORE_IF),
    .pfnGetMMI = nullptr,
    .LoadCertFromStore = HRLN_CERTSTORE_LoadCertFromStore,
    .GenerateCert = HRLN_CERTSTORE_GenerateCert,
    .ReInitCerts = HRLN_CERTSTORE_ReInitCerts,
    .FindIssuer = HRLN_CERTSTORE_FindIssuer,
    .FindFirstCert = HRLN_CERTSTORE_FindFirstCert,
    .FindNextCert = HRLN_CERTSTORE_FindNextCert,
    .FindClose = HRLN_CERTSTORE_FindClose,
    .CreateStore = HRLN_CERTSTORE_CreateStore,
    .SaveCert = HRLN_CERTSTORE_SaveCert,
    .DeleteCertFromStore = HRLN_CERTSTORE_DeleteCertFromStore,
    .ExistsCertInStore = HRLN_CERTSTORE_ExistsCertInStore,
    .UncacheCert = HRLN_CERTSTORE_UncacheCert,
    .ImportCertStore = HRLN_CERTSTORE_ImportCertStore,
    .DeleteStore = HRLN_CERTSTORE_DeleteStore,
    .EmptyStore = HRLN_CERTSTORE_EmptyStore,
    .FindFirstStore = HRLN_CERTSTORE_FindFirstStore,
    .FindNextStore = HRLN_CERTSTORE_FindNextStore,
    .STORE_moveCert = HRLN_CERTSTORE_STORE_moveCert,
    .GetState = HRLN_CERTSTORE_GetState,
};

// A failed query and an empty attribute look the same to the caller: a view of length 0. Callers
// that need a value therefore test unLength.
MSTR HRLN_CERTSTORE_Attribute(HRLN_XML_NODE a_node, const char* a_strName)
{
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_g_pXML->QueryAttributeByName(a_node, a_strName, 1, &mstrValue))) {
        // Drops whatever the failed query may have left in the view.
        mstrValue = MSTR_EMPTY_VIEW();
    }
    return mstrValue;
}

// Each child element of a tag name in order until a_fn answers false.
template <class FN>
void HRLN_CERTSTORE_ForEachChild(HRLN_XML_NODE a_parent, const char* a_strTag, FN a_fn)
{
    HRLN_XML_NODE node = nullptr;
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_g_pXML->FindNodeByTagname(a_parent, HRLN_XML_NAV_FIRST_CHILD, a_strTag, &node))) {
        return;
    }
    // The next sibling is looked up from the current node after a_fn has run, so a_fn must not
    // remove or free the node it gets. With children A, B and C and a false answer on B, C is
    // never visited.
    while (node != nullptr && a_fn(node)) {
        HRLN_XML_NODE next = nullptr;
        if (HRLN_IS_ERROR(HRLN_CERTSTORE_g_pXML->FindNodeByTagname(node, HRLN_XML_NAV_NEXT_SIBLING, a_strTag, &next))) {
            // An error while searching ends the walk just as the end of the list does; the caller
            // is not told which it was.
            next = nullptr;
        }
        node = next;
    }
}

// Null stands for both a missing child and a failed search, so callers treat the element as
// optional.
HRLN_XML_NODE HRLN_CERTSTORE_FirstChild(HRLN_XML_NODE a_parent, const char* a_strTag)
{
    HRLN_XML_NODE node = nullptr;
    return HRLN_IS_ERROR(HRLN_CERTSTORE_g_pXML->FindNodeByTagname(a_parent, HRLN_XML_NAV_FIRST_CHILD, a_strTag, &node)) ? nullptr : node;
}

// CERTDATA: each attribute is a parameter; reading stops at the first unknown name.
void HRLN_CERTSTORE_CMN_StoreCertData(HRLN_XML_NODE a_node, CertParamSet* a_pSet)
{
    HRLN_XML_ATTRIBUTE attribute = nullptr;
    // The attribute handle is input and output of GetNextAttribute at once; the loop ends on an
    // error or on a null handle.
    for (HRESULT32 result = HRLN_CERTSTORE_g_pXML->GetFirstAttribute(a_node, &attribute); !HRLN_IS_ERROR(result) && attribute != nullptr;
         result = HRLN_CERTSTORE_g_pXML->GetNextAttribute(attribute, &attribute)) {
        MSTR mstrName = MSTR_EMPTY_VIEW();
        MSTR mstrValue = MSTR_EMPTY_VIEW();
        HRLN_CERTSTORE_g_pXML->GetAttributeData(attribute, &mstrName, &mstrValue);
        // Parameters set before the unknown name stay in the set. With a known, an unknown and
        // another known attribute, the first is applied and the third is not read. The caller gets
        // no error, so the configuration goes on.
        if (HRLN_IS_ERROR(HRLN_CERTSTORE_CMN_UpdateCertParams(a_pSet, &mstrName, 0, &mstrValue))) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "CERTSTORE_StoreCertData: unknown name for cert attribute field\n");
            return;
        }
    }
}

// The first entry that cannot be added ends the list, and its error becomes the result of the
// whole configuration. If the third of five fails, the log reports 2 definitions and the last two
// are not tried. An element without CERT children gives CS_OK.
HRESULT32 HRLN_CERTSTORE_LoadConfig_ProtectedCerts(HRLN_XML_NODE a_ndeProtected)
{
    HRESULT32 result = CS_OK;
    size_t unCount = 0;
    HRLN_CERTSTORE_ForEachChild(a_ndeProtected, "CERT", [&](HRLN_XML_NODE a_node) {
        const MSTR mstrName = HRLN_CERTSTORE_Attribute(a_node, "Name");
        result = HRLN_CERTSTORE_AddProtected(&mstrName);
        unCount += HRLN_IS_ERROR(result) ? 0 : 1;
        return !HRLN_IS_ERROR(result);
    });
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "CERTSTORE_LoadConfig_ProtectedCerts: registered %zu definitions\n", unCount);
    return result;
}

// Takes the callback out of the Cert service, so it has to run while that interface pointer is
// still held. The flag is cleared in any case, which makes a second call do nothing more.
void HRLN_CERTSTORE_CloseLog()
{
    if (HRLN_CERTSTORE_g_bLogOpen && HRLN_CERTSTORE_g_pCert != nullptr) {
        HRLN_CERTSTORE_g_pCert->SetCreateNotifyCallback(nullptr, nullptr);
    }
    HRLN_CERTSTORE_g_bLogOpen = false;
}

// "Cert.log" of the storage section "Log", appended to.
HRESULT32 HRLN_CERTSTORE_OpenLogFile(HRLNP_FILE** a_ppFile)
{
    char strPath[HRLN_CERTSTORE_PATH_SIZE];
    *a_ppFile = nullptr;
    // The path is built first, and the file is opened only if that worked. On success the caller
    // owns the file and must close it; on failure the pointer is null.
    if (HRLN_IS_ERROR(HRLN_FILESYS_GetStoragePath(HRLN_CERTSTORE_LOG_NAME, HRLN_CERTSTORE_LOG_KIND, sizeof(strPath), strPath)) ||
        HRLN_IS_ERROR(HRLNP_fopen(strPath, "ab", a_ppFile))) {
        *a_ppFile = nullptr;
        return CS_FAILED;
    }
    return CS_OK;
}

// Opens and closes the file once, as a test that records can be stored. If that fails, no callback
// is installed and the flag stays false; the service still starts, and the health information
// carries a warning instead.
void HRLN_CERTSTORE_OpenLog()
{
    HRLNP_FILE* pFile = nullptr;
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_OpenLogFile(&pFile))) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "Certlog cannot be opened\n");
        return;
    }
    HRLNP_fclose(pFile);
    // Set before the callback is installed, because HRLN_CERTSTORE_CertLog drops records while the
    // flag is false.
    HRLN_CERTSTORE_g_bLogOpen = true;
    HRLN_CERTSTORE_g_pCert->SetCreateNotifyCallback(HRLN_CERTSTORE_CertLog, nullptr);
}

// The CA certificates a PKCS#12 container brings never take a protected name.
bool HRLN_CERTSTORE_MayStoreChainCert(const char* a_strStore, const char* a_strFile)
{
    // Zero is the one answer that lets the certificate be stored; any other value refuses it.
    return HRLN_CERTSTORE_IsProtected(a_strStore, a_strFile, 1) == 0;
}

// Needs the Hook interface, so it can run only after the service lookup. Clean-up gives both
// handles back through the same interface.
void HRLN_CERTSTORE_RegisterHooks()
{
    static constexpr const char* SAVE_DESCRIPTION =
        "Indicates a certificate is about to be saved into a file, subscribers might provide a password to secure the exported "
        "certificate.";
    static constexpr const char* LOAD_DESCRIPTION =
        "Indicates a certificate is about to be loaded from a file, subscribers might provide a password to unlock the password "
        "protected certificate.";
    HRLN_CERTSTORE_g_pHook->Register(HRLN_CERTSTORE_FACILITY, HRLN_CERTSTORE_HOOK_SAVE, "Certstore_SaveCert", SAVE_DESCRIPTION,
                                     &HRLN_CERTSTORE_g_hSaveHook);
    HRLN_CERTSTORE_g_pHook->Register(HRLN_CERTSTORE_FACILITY, HRLN_CERTSTORE_HOOK_LOAD, "Certstore_LoadCert", LOAD_DESCRIPTION,
                                     &HRLN_CERTSTORE_g_hLoadHook);
}

HRESULT32 HRLN_CERTSTORE_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Decides from the load count and the force flag whether the release happens in this call. If
    // not, its answer goes back with nothing taken down.
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_CERTSTORE_g_bStopped, a_unLoadCount, a_unForce, MODULE_CERTSTORE);
    if (!step.bReleaseNow) {
        return step.hrAnswer;
    }
    // Raised before the first thing is released, so code that looks at the flag sees the shutdown
    // before state disappears.
    HRLN_CERTSTORE_g_bShuttingDown = true;
    // Uploads are cut off before the stores, templates and parameters are freed below.
    if (HRLN_CERTSTORE_g_bUploadRegistered) {
        HRLN_g_pMCB->UnregisterApplication(HRLN_CERTSTORE_UPLOAD_APP);
        HRLN_CERTSTORE_g_bUploadRegistered = false;
    }
    HRLN_CERTSTORE_REST_Cleanup();
    HRLN_CERTSTORE_FreeEncoders();
    HRLN_CERTSTORE_CloseLog();
    // The filter asks the protected list, so it is removed before that list is emptied.
    HRLN_CERT_SetChainStoreFilter(nullptr);
    HRLN_CERTSTORE_MGT_RemoveAll();
    HRLN_CERTSTORE_MGT_RemoveTemplates();
    HRLN_CERTSTORE_RemoveProtected();
    HRLN_CERTSTORE_CMN_FreeParams(&HRLN_CERTSTORE_g_DefaultParams);
    // The pointer may be null here, so the hooks are given back only if the interface is there;
    // the handles are cleared either way.
    if (HRLN_CERTSTORE_g_pHook != nullptr) {
        HRLN_CERTSTORE_g_pHook->Unregister(&HRLN_CERTSTORE_g_hSaveHook);
        HRLN_CERTSTORE_g_pHook->Unregister(&HRLN_CERTSTORE_g_hLoadHook);
    }
    HRLN_CERTSTORE_g_hSaveHook = nullptr;
    HRLN_CERTSTORE_g_hLoadHook = nullptr;
    if (HRLN_CERTSTORE_g_pHook != nullptr && HRLN_CERTSTORE_g_hHealth != nullptr) {
        HRLN_CERTSTORE_g_pHook->Unsubscribe(&HRLN_CERTSTORE_g_hHealth);
    }
    HRLN_CERTSTORE_g_hHealth = nullptr;
    // Must stay last: the log callback and the hook calls above go through the pointers released
    // here.
    HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_CERTSTORE_g_aServices);
    return step.hrAnswer;
}

}  // namespace

// Null as long as there is no MCB; the two functions below behave the same way. The pointer is
// read anew on each call and not kept.
const HRLN_STRING_IF* HRLN_CERTSTORE_String()
{
    return HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pString : nullptr;
}

const HRLN_MEM_IF* HRLN_CERTSTORE_Mem()
{
    return HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pMem : nullptr;
}

const HRLN_TIMER_IF* HRLN_CERTSTORE_Timer()
{
    return HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pTimer : nullptr;
}

// Accepts null. Only the local copy of the pointer is passed on by address, so the caller's own
// pointer keeps its old value and must not be used afterwards. A block that is not null needs the
// MCB to be present.
void HRLN_CERTSTORE_MemDelete(void* a_pvBlock)
{
    if (a_pvBlock != nullptr) {
        HRLN_CERTSTORE_Mem()->Delete(&a_pvBlock);
    }
}

// Replaces the stores, templates and protected list, since all three are emptied first; the
// default parameters are not reset, only overlaid. Templates are read before stores because a
// store refers to a template by name. A template or protected entry that fails gives an error,
// while a bad store is logged and skipped.
HRESULT32 HRLN_CERTSTORE_GetConfiguration(HRLN_XML_PT_internalNode* a_ndeConfig)
{
    HRLN_CERTSTORE_MGT_RemoveAll();
    HRLN_CERTSTORE_MGT_RemoveTemplates();
    HRLN_CERTSTORE_RemoveProtected();
    HRLN_XML_NODE ndeCertData = HRLN_CERTSTORE_FirstChild(a_ndeConfig, "CERTDATA");
    if (ndeCertData != nullptr) {
        HRLN_CERTSTORE_CMN_StoreCertData(ndeCertData, &HRLN_CERTSTORE_g_DefaultParams);
    }
    // Written by the lambda below through its reference capture, so after the walk it holds the
    // outcome of the last template tried.
    HRESULT32 result = CS_OK;
    HRLN_CERTSTORE_ForEachChild(a_ndeConfig, "TEMPLATE", [&](HRLN_XML_NODE a_node) {
        const MSTR mstrName = HRLN_CERTSTORE_Attribute(a_node, "Name");
        CertStoreTemplate* pTemplate = nullptr;
        result = HRLN_CERTSTORE_MGT_AddTemplate(&mstrName, &pTemplate);
        if (!HRLN_IS_ERROR(result)) {
            HRLN_XML_NODE ndeData = HRLN_CERTSTORE_FirstChild(a_node, "CERTDATA");
            // A template without its own CERTDATA is valid and keeps the parameters it got when it
            // was added.
            if (ndeData != nullptr) {
                HRLN_CERTSTORE_CMN_StoreCertData(ndeData, pTemplate->pCertParams);
            }
        }
        return !HRLN_IS_ERROR(result);
    });
    // Leaves before any store is created or any protected name is registered.
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_CERTSTORE_ForEachChild(a_ndeConfig, "STORE", [&](HRLN_XML_NODE a_node) {
        const MSTR mstrName = HRLN_CERTSTORE_Attribute(a_node, "Name");
        const MSTR mstrBehavior = HRLN_CERTSTORE_Attribute(a_node, "Behavior");
        const MSTR mstrTemplate = HRLN_CERTSTORE_Attribute(a_node, "Template");
        // Filled by the behavior lookup in the third test below and used by CreateStore in the
        // fourth, so the order of the tests matters. CreateStore is reached only with a name and a
        // known behavior; an empty template name is passed on to it.
        uint32_t unBehavior = 0;
        if (mstrName.unLength == 0) {
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_CERTSTORE_GetConfiguration", CS_MISSING,
                            "MSTR_Len(&mstrName) > 0 was FALSE:\n    missing store name\n");
        } else if (mstrBehavior.unLength == 0) {
            // The name is a view with a length, so it is printed with an explicit precision
            // instead of relying on a terminator.
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_CERTSTORE_GetConfiguration", CS_INVALID, "missing 'Behavior' for store %.*s\n", static_cast<int>(mstrName.unLength),
                         mstrName.strContent);
        } else if (HRLN_IS_ERROR(HRLN_CERTSTORE_BehaviorByName(&mstrBehavior, &unBehavior))) {
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_CERTSTORE_GetConfiguration", CS_INVALID, "unknown 'Behavior' for store %.*s\n", static_cast<int>(mstrName.unLength),
                         mstrName.strContent);
        } else if (HRLN_IS_ERROR(HRLN_CERTSTORE_CreateStore(&mstrName, unBehavior, &mstrTemplate, HRLN_CERTSTORE_g_hSystemUser))) {
            // One store that cannot be used leaves the others and the protected list standing.
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_CERTSTORE_GetConfiguration", CS_OK, "cannot use store %.*s\n", static_cast<int>(mstrName.unLength), mstrName.strContent);
        }
        // Also reached after a rejected store, so the walk goes on with the next one.
        return true;
    });
    // The element is optional; without it the protected list stays empty and the result is CS_OK.
    HRLN_XML_NODE ndeProtected = HRLN_CERTSTORE_FirstChild(a_ndeConfig, "PROTECTED");
    return ndeProtected != nullptr ? HRLN_CERTSTORE_LoadConfig_ProtectedCerts(ndeProtected) : CS_OK;
}

// Called by the Cert service through the callback that HRLN_CERTSTORE_OpenLog installs. It builds
// the whole record in memory and only then opens, writes and closes the file, so a formatting
// failure leaves the file untouched. Once the buffer exists, each way out has to free it.
HRESULT32 HRLN_CERTSTORE_CertLog(void*, const char* a_strSubject, const char* a_strIssuer, const HRLN_TIME* a_pNotAfter, const char* a_strSerial)
{
    if (!HRLN_CERTSTORE_g_bLogOpen) {
        return CS_OK;
    }
    const char* strSubject = a_strSubject != nullptr ? a_strSubject : "";
    // A null issuer is the sign of a self-signed certificate; null subject or serial number just
    // become empty text.
    const char* strIssuer = a_strIssuer != nullptr ? a_strIssuer : "[self-signed]";
    const char* strSerial = a_strSerial != nullptr ? a_strSerial : "";
    // With a subject of 20 characters, no issuer (the substitute text has 13) and a serial number
    // of 8, this gives 20 + 13 + 8 + 316 = 357 bytes.
    const uint32_t unSize = HRLN_strlen(strSubject) + HRLN_strlen(strIssuer) + HRLN_strlen(strSerial) + HRLN_CERTSTORE_LOG_RESERVE;
    auto* pstrBuffer = static_cast<char*>(HRLN_CERTSTORE_Mem()->New(unSize));
    if (pstrBuffer == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "pstrBuffer");
    }
    HRLN_TIME tNow{};
    // Passed by pointer with the capacity of the buffer; each time string has its own variable, so
    // one call cannot change the limit of the other.
    uint32_t unNow = HRLN_TIME_MAX_TIME_STRING;
    char strNow[HRLN_TIME_MAX_TIME_STRING] = "";
    char strNotAfter[HRLN_TIME_MAX_TIME_STRING] = "";
    uint32_t unNotAfter = HRLN_TIME_MAX_TIME_STRING;
    HRESULT32 result = HRLN_CERTSTORE_Timer()->GetSystemTime(&tNow);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_Timer()->ToStringBuffer(&tNow, strNow, &unNow);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_CERTSTORE_MemDelete(pstrBuffer);
        HRLN_FAIL(HRLN_LVL_WARNING, CS_FAILED, " Failed: Printing timestamp failed\n");
    }
    // An expiry time is required: without one no record is written and the callback answers
    // CS_FAILED.
    if (a_pNotAfter == nullptr || HRLN_IS_ERROR(HRLN_CERTSTORE_Timer()->ToStringBuffer(a_pNotAfter, strNotAfter, &unNotAfter))) {
        HRLN_CERTSTORE_MemDelete(pstrBuffer);
        HRLN_FAIL(HRLN_LVL_WARNING, CS_FAILED, " Failed: Printing timeNotAfter failed\n");
    }
    const int nLength = std::snprintf(pstrBuffer, unSize, "%s\nsubject: %s\nissuer: %s\nserialNr: %s\ntimeNotAfter: %s\n\n", strNow, strSubject,
                                      strIssuer, strSerial, strNotAfter);
    // snprintf returns the length the full text needs without its terminator, so a result equal to
    // the size already means truncation. A buffer of 357 bytes holds at most 356 characters.
    if (nLength < 0 || static_cast<uint32_t>(nLength) >= unSize) {
        HRLN_CERTSTORE_MemDelete(pstrBuffer);
        HRLN_FAIL(HRLN_LVL_WARNING, CS_FAILED, " Failed: Insufficient Log buffer\n");
    }
    HRLNP_FILE* pFile = nullptr;
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_OpenLogFile(&pFile))) {
        HRLN_CERTSTORE_MemDelete(pstrBuffer);
        HRLN_FAIL(HRLN_LVL_WARNING, CS_FAILED, "Certlog cannot be opened\n");
    }
    // Writes nLength characters, which leaves the terminator out of the file.
    HRLNP_fwrite(pstrBuffer, 1, static_cast<uint32_t>(nLength), pFile);
    HRLNP_fclose(pFile);
    HRLN_CERTSTORE_MemDelete(pstrBuffer);
    return CS_OK;
}

// Runs when the "GetHealthInfo" hook is raised. Other reasons and requests without data or a JSON
// interface are answered with CS_OK and add nothing.
HRESULT32 HRLN_CERTSTORE_HealthInfoCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvData)
{
    auto* pRequest = static_cast<HRLN_HEALTH_INFO_REQUEST*>(a_pvData);
    if (a_unReason != HRLN_HOOK_REASON_RAISED || pRequest == nullptr || pRequest->pJson == nullptr) {
        return CS_OK;
    }
    const HRLN_JSON_IF& json = *pRequest->pJson;
    pRequest->NameSection(pRequest, "CERTSTORE", nullptr);
    // Each part is its own writer, handed over under its key.
    const auto hand = [&](const char* a_strKey, const auto& a_fnWrite) {
        // The writer belongs to this lambda until AddWriter takes it, so a failed write deletes it
        // here. The part is then left out, and the remaining parts are still tried.
        HRLN_JSON_WRITER* hWriter = nullptr;
        if (HRLN_IS_ERROR(json.Writer_Create(&hWriter, nullptr, nullptr, 0))) {
            return;
        }
        if (HRLN_IS_ERROR(a_fnWrite(hWriter))) {
            json.Writer_Delete(&hWriter);
            return;
        }
        pRequest->AddWriter(pRequest, a_strKey, hWriter);
    };
    hand("state", [&](HRLN_JSON_WRITER* a_hWriter) { return json.Writer_WriteStringNode(a_hWriter, nullptr, "Complete Module!"); });
    // The flag is false when the test opening at start failed, which is the case this warning
    // reports.
    if (!HRLN_CERTSTORE_g_bLogOpen) {
        hand("warnings", [&](HRLN_JSON_WRITER* a_hWriter) {
            HRESULT32 result = json.Writer_BeginNode(a_hWriter, nullptr, HRLN_JSON_E_Type_Array);
            if (!HRLN_IS_ERROR(result)) {
                result = json.Writer_WriteStringNode(a_hWriter, nullptr, "Logging configured but storing not possible!");
            }
            // The array has to be closed before the writer is handed over; an earlier error is
            // returned instead, so the unfinished writer is deleted.
            return HRLN_IS_ERROR(result) ? result : json.Writer_EndNode(a_hWriter, HRLN_JSON_E_Type_Array);
        });
    }
    hand("configuration", [&](HRLN_JSON_WRITER* a_hWriter) {
        // The counts are read at the time of the request, not remembered from start.
        return json.WPrintf(a_hWriter, "{ NumberOfTemplates: %S, NumberOfRegisteredStores: %S, Logfile: %M }",
                            static_cast<size_t>(HRLN_CERTSTORE_MGT_TemplateCount()), static_cast<size_t>(HRLN_CERTSTORE_MGT_StoreCount()),
                            HRLN_JSON_Str(HRLN_CERTSTORE_LOG_TITLE));
    });
    return CS_OK;
}

// Each stage runs only if the result so far is good, so the first error skips the rest and reaches
// HRLN_FINISH_START. A missing configuration section and a failed upload registration are logged
// but do not fail the start.
HRESULT32 HRLN_InitializeCERTSTOREService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    if (a_pMCB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    }
    // The globals outlive a clean-up, so a new start must not find flags or handles of the run
    // before.
    HRLN_CERTSTORE_g_bStopped = false;
    HRLN_CERTSTORE_g_bShuttingDown = false;
    HRLN_CERTSTORE_g_hSystemUser = 0;
    HRLN_CERTSTORE_g_bLogOpen = false;
    HRLN_CERTSTORE_g_hSaveHook = nullptr;
    HRLN_CERTSTORE_g_hLoadHook = nullptr;
    HRLN_CERTSTORE_g_hHealth = nullptr;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_CERTSTORE_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        // Has to come before the configuration, which creates its stores with this handle.
        HRLN_CERTSTORE_g_pAuthentication->GetSystemUserHandle(&HRLN_CERTSTORE_g_hSystemUser);
        // Sets the base values that a CERTDATA element in the configuration may then override.
        result = HRLN_CERTSTORE_CMN_GetGlobalCertParams(&HRLN_CERTSTORE_g_DefaultParams, true);
    }
    // Without its section the service starts with no configured store: the
    // TLS service makes its own stores, and the server needs the service.
    HRLN_XML_PT_internalNode* ndeConfig = nullptr;
    if (!HRLN_IS_ERROR(result) && (HRLN_IS_ERROR(a_pMCB->GetConfigBase("CERTSTORE", &ndeConfig)) || ndeConfig == nullptr)) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "ndeConfigBase was HRLN_NULL No ConfigBase for Certstore.\n");
        // Makes sure the block below is skipped, and with it both the reading and the freeing of
        // the section.
        ndeConfig = nullptr;
    }
    if (!HRLN_IS_ERROR(result) && ndeConfig != nullptr) {
        result = HRLN_CERTSTORE_GetConfiguration(ndeConfig);
        // Reached whether or not the configuration was accepted, so the section is freed in both
        // cases.
        a_pMCB->FreeConfigBase(&ndeConfig, 0);
    }
    if (!HRLN_IS_ERROR(result)) {
        HRLN_CERTSTORE_OpenLog();
        // Installed after the configuration, when the protected list that the filter consults has
        // been filled.
        HRLN_CERT_SetChainStoreFilter(HRLN_CERTSTORE_MayStoreChainCert);
        HRLN_CERTSTORE_RegisterHooks();
        HRLN_CERTSTORE_g_pHook->SubscribeByName("GetHealthInfo", HRLN_CERTSTORE_HealthInfoCB, nullptr, &HRLN_CERTSTORE_g_hHealth);
    }
    // Also called after a failure, with the error as its first argument; what it returns decides
    // whether the web interfaces are set up.
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_CERTSTORE_g_Interface, HRLN_CERTSTORE_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Registerservice Failed.");
    // The store serves the TLS service without its web interfaces too.
    if (!HRLN_IS_ERROR(result)) {
        HRLN_CERTSTORE_REST_Initialize();
        // Kept apart from result: if the upload application cannot be registered, the service
        // still counts as started.
        const HRESULT32 registered = a_pMCB->RegisterApplication(HRLN_CERTSTORE_UPLOAD_APP, HRLN_CERTSTORE_UPLOAD_OnNewRequest, nullptr, 0);
        HRLN_CERTSTORE_g_bUploadRegistered = !HRLN_IS_ERROR(registered);
        if (HRLN_IS_ERROR(registered)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, registered, " Failed: RegisterApplication failed.");
        }
    }
    return HRLN_RETAG(result, MODULE_CERTSTORE);
}
