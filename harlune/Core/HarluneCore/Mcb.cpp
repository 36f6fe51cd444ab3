#include <cstring>

#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Packages/HashTable2/HashTable2.h"

MCB* HRLN_g_pMCB = nullptr;

namespace {

constexpr uint32_t kModuleTypeService = 12;
constexpr uint32_t kRegistryEntries = 100;
constexpr uint32_t kRegistryBuckets = 223;
constexpr size_t kPendingLookups = 20;
constexpr uint32_t kMaxLookupNesting = 20;
constexpr size_t kModuleHandles = 100;
constexpr uint32_t kUnloadAttempts = 4;
constexpr uint32_t kGuidCounterSeed = 0x7F3B623C;

// Registry record of one named service.
struct HRLN_MODULE_INFO {
    uint32_t unLoadCount;
    HRLN_PFN_SERVICE_CLEANUP pfnCleanup;
    uint32_t unType;
    uintptr_t hModule;
    const void* pInterface;
    HRLN_PFN_SERVICE_INIT pfnInitializer;
};

// A lookup waiting for its service; the name is the caller's, not a copy.
struct HRLN_PENDING_LOOKUP {
    HRLN_STRARG strServiceName;
    void* pCookie;
    HRLN_PFN_SERVICE_REGISTERED pfnCallback;
};

struct HRLN_MODULE_REF_CFG {
    uintptr_t hModule;
    size_t unMaxCount;
    size_t unCurrCount;
};

MCB HRLN_MCB_g_Block;
HRLN_HT2_TABLE* HRLN_CORE_g_pHash = nullptr;
HRLN_MEM_POOL HRLN_MCB_g_hModulePool = 0;
HRLN_PENDING_LOOKUP HRLN_MCB_g_aPending[kPendingLookups];
uint32_t HRLN_MCB_g_unNesting = 0;
HRLN_MODULE_REF_CFG HRLN_g_aModuleRefCfg[kModuleHandles];
size_t HRLN_g_unNoOfModuleRefCfgs = 0;
uint32_t HRLN_MCB_g_unGuidCounter = kGuidCounterSeed;

const HRLN_MEM_IF* Mem()
{
    return HRLN_g_pMCB != nullptr && HRLN_g_pMCB->pMem != nullptr ? HRLN_g_pMCB->pMem : HRLN_MEM_GetInterface();
}

const HRLN_HASHTABLE2_IF* Hash()
{
    return HRLN_g_pMCB != nullptr && HRLN_g_pMCB->pHashTable2 != nullptr ? HRLN_g_pMCB->pHashTable2
                                                                          : HRLN_HT2_GetInterface();
}

HRESULT32 HTTP_GetMMIVersion(uint32_t* a_punMMIVersion)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_punMMIVersion);
    *a_punMMIVersion = 0x00010001;
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

HRESULT32 HTTP_GetIFVersion(uint32_t* a_punIFVersion)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_punIFVersion);
    *a_punIFVersion = 0x00010001;
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

const HRLN_MMI HRLN_MCB_g_MMI = {sizeof(HRLN_MMI), HTTP_GetMMIVersion, HTTP_GetIFVersion};

HRESULT32 HRLN_MCB_GetMMI(const HRLN_MMI** a_pMMI_IF)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_pMMI_IF);
    *a_pMMI_IF = &HRLN_MCB_g_MMI;
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

// "%.*s" arguments for a service name of either kind.
#define HRLN_NAME_ARGS(name) static_cast<int>(MSTR_Len(name)), MSTR_Raw(name)

HRLN_MODULE_INFO* FindModule(HRLN_STRARG a_strServiceName)
{
    if (HRLN_CORE_g_pHash == nullptr || MSTR_Raw(a_strServiceName) == nullptr) {
        return nullptr;
    }
    void* pValue = nullptr;
    Hash()->LookupElement(HRLN_CORE_g_pHash, MSTR_Raw(a_strServiceName), MSTR_Len(a_strServiceName), &pValue);
    return static_cast<HRLN_MODULE_INFO*>(pValue);
}

// Asks a module to stop; answers whether it did (then it is not asked again).
bool StopModule(HRLN_MODULE_INFO* a_pModInfo, uint32_t a_unLoadCount, uint32_t a_unForce, int a_nNameLen,
                const char* a_strName)
{
    if (!HRLN_HAS_STATUS(a_pModInfo->pfnCleanup(a_unLoadCount, a_unForce), ST_ALREADY_DONE)) {
        return false;
    }
    a_pModInfo->pfnCleanup = nullptr;
    HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "%.*s unloaded.\n", a_nNameLen, a_strName);
    return true;
}

bool SameName(HRLN_STRARG a_s1, HRLN_STRARG a_s2)
{
    const uint32_t unLen = MSTR_Len(a_s1);
    return unLen == MSTR_Len(a_s2) && (unLen == 0 || std::memcmp(MSTR_Raw(a_s1), MSTR_Raw(a_s2), unLen) == 0);
}

}  // namespace

// ---- module handles ---------------------------------------------------------

namespace {

HRLN_MODULE_REF_CFG* FindOrCreateModuleRef(uintptr_t a_hModule)
{
    for (size_t i = 0; i < HRLN_g_unNoOfModuleRefCfgs; ++i) {
        if (HRLN_g_aModuleRefCfg[i].hModule == a_hModule) {
            return &HRLN_g_aModuleRefCfg[i];
        }
    }
    if (HRLN_g_unNoOfModuleRefCfgs >= kModuleHandles) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_MCB,
                 "HRLN_g_unNoOfModuleRefCfgs >= HRLN_ARRAY_ELEMENTS(HRLN_g_aModuleRefCfg) was TRUE:\n"
                 "    No more free module slots\n");
        return nullptr;
    }
    HRLN_MODULE_REF_CFG* pConfig = &HRLN_g_aModuleRefCfg[HRLN_g_unNoOfModuleRefCfgs++];
    *pConfig = {a_hModule, 1, 0};
    return pConfig;
}

}  // namespace

HRESULT32 HRLN_MCB_RegisterModuleHandle(uintptr_t a_hModule)
{
    if (a_hModule == 0) {
        return HRLN_RESULT(ST_OK, MODULE_MCB);
    }
    HRLN_MODULE_REF_CFG* pConfig = FindOrCreateModuleRef(a_hModule);
    if (pConfig == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_MCB, "pConfig");
    }
    if (pConfig->unCurrCount >= pConfig->unMaxCount) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NULL_PARAM, MODULE_MCB),
                  "pConfig->unCurrCount >= pConfig->unMaxCount was TRUE:\n    Module handle max reuse count exceeded\n");
    }
    ++pConfig->unCurrCount;
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_MCB, "RegisterModuleHandle : %p count=%zu\n", reinterpret_cast<void*>(a_hModule),
             pConfig->unCurrCount);
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

void HRLN_MCB_ClearModuleHandle(uintptr_t a_hModule)
{
    if (a_hModule == 0) {
        return;
    }
    for (size_t i = 0; i < HRLN_g_unNoOfModuleRefCfgs; ++i) {
        if (HRLN_g_aModuleRefCfg[i].hModule == a_hModule) {
            std::memmove(&HRLN_g_aModuleRefCfg[i], &HRLN_g_aModuleRefCfg[i + 1],
                         (HRLN_g_unNoOfModuleRefCfgs - i - 1) * sizeof(HRLN_MODULE_REF_CFG));
            --HRLN_g_unNoOfModuleRefCfgs;
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_MCB, "ClearModuleHandle : %p count=%zu\n",
                     reinterpret_cast<void*>(a_hModule), HRLN_g_unNoOfModuleRefCfgs);
            return;
        }
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_MCB, "ClearModuleHandle : NOT FOUND %p count=%zu\n",
             reinterpret_cast<void*>(a_hModule), HRLN_g_unNoOfModuleRefCfgs);
}

namespace {

// ---- registry -----------------------------------------------------------------

// Release callback of the registry table: the key copy and the record go.
void ReleaseModule(void* /*a_pCookie*/, const void* a_pvKey, uint32_t a_unKeyLen, void* a_pvValue)
{
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "Deleting Module %.*s:\n", static_cast<int>(a_unKeyLen),
             static_cast<const char*>(a_pvKey));
    Mem()->Free(const_cast<void*>(a_pvKey));
    auto* pModInfo = static_cast<HRLN_MODULE_INFO*>(a_pvValue);
    if (pModInfo != nullptr) {
        if (pModInfo->hModule != 0) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "    (Free Dll %p)\n", reinterpret_cast<void*>(pModInfo->hModule));
            HRLN_MCB_ClearModuleHandle(pModInfo->hModule);
            pModInfo->hModule = 0;
        }
        Mem()->MemPoolFixFree(HRLN_MCB_g_hModulePool, pModInfo);
    }
}

// Enters a new record with the given contents under a copy of the name; on
// failure nothing stays behind.
HRESULT32 HRLN_MCB_AddModul(HRLN_HT2_TABLE* a_pWhichTable, HRLN_STRARG a_strServiceName,
                            const HRLN_MODULE_INFO& a_contents, HRLN_MODULE_INFO** a_ppModInfo)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_pWhichTable);
    char* strSearchName = Mem()->NewStringFromBuffer(MSTR_Raw(a_strServiceName), MSTR_Len(a_strServiceName));
    if (strSearchName == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_MCB, "strSearchName");
    }
    auto* pModInfo = static_cast<HRLN_MODULE_INFO*>(Mem()->MemPoolFixAlloc(HRLN_MCB_g_hModulePool));
    if (pModInfo == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_MCB, "pModInfo");
        Mem()->Free(strSearchName);
        return HRLN_RESULT(ST_NO_MEMORY, MODULE_MCB);
    }
    *pModInfo = a_contents;
    const HRESULT32 hr = Hash()->AddElement(a_pWhichTable, strSearchName, MSTR_Len(a_strServiceName), pModInfo);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, HRLN_RETAG(hr, MODULE_MCB), " Failed: AddElement failed.\n");
        Mem()->Free(strSearchName);
        Mem()->MemPoolFixFree(HRLN_MCB_g_hModulePool, pModInfo);
        return HRLN_RETAG(hr, MODULE_MCB);
    }
    *a_ppModInfo = pModInfo;
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

HRESULT32 HRLN_MCB_PreRegisterService(HRLN_STRARG a_strServiceName, HRLN_PFN_SERVICE_INIT a_Initializer)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strServiceName);
    HRLN_GUARD_FN(MODULE_MCB, a_Initializer);
    if (FindModule(a_strServiceName) != nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_IGNORED, MODULE_MCB), "Already Pre-Registered: %.*s.\n",
                  HRLN_NAME_ARGS(a_strServiceName));
    }
    HRLN_MODULE_INFO contents{};
    contents.pfnInitializer = a_Initializer;
    HRLN_MODULE_INFO* pModInfo = nullptr;
    const HRESULT32 hr = HRLN_MCB_AddModul(HRLN_CORE_g_pHash, a_strServiceName, contents, &pModInfo);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "PreRegistering static service %.*s.\n", HRLN_NAME_ARGS(a_strServiceName));
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

HRESULT32 HRLN_MCB_InitPreRegisteredService(HRLN_STRARG a_strServiceName)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strServiceName);
    HRLN_MODULE_INFO* pModInfo = FindModule(a_strServiceName);
    if (pModInfo == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB),
                  "Service %.*s is not a preregistered service.\n", HRLN_NAME_ARGS(a_strServiceName));
    }
    HRLN_PFN_SERVICE_INIT pfnInitializer = pModInfo->pfnInitializer;
    if (pfnInitializer == nullptr) {
        return HRLN_RESULT(ST_OK, MODULE_MCB);
    }
    const HRESULT32 hr = pfnInitializer(a_strServiceName, HRLN_g_pMCB, 0, pModInfo);
    // The initializer may have changed the registry: find the record again.
    pModInfo = FindModule(a_strServiceName);
    if (pModInfo != nullptr) {
        pModInfo->pfnInitializer = nullptr;
    }
    return HRLN_RETAG(hr, MODULE_MCB);
}

HRESULT32 HRLN_MCB_RegisterService(HRLN_STRARG a_strServiceName, const void* a_pTable,
                                   HRLN_PFN_SERVICE_CLEANUP a_pfnCleanup, uintptr_t a_hModule)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strServiceName);
    HRESULT32 hr = HRLN_MCB_RegisterModuleHandle(a_hModule);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    HRLN_MODULE_INFO* pModInfo = FindModule(a_strServiceName);
    if (pModInfo != nullptr && pModInfo->pfnInitializer == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_MCB, "Tried to Reload Module Entry: %.*s. Load ignored\n",
                 HRLN_NAME_ARGS(a_strServiceName));
        return HRLN_RESULT(ST_IGNORED, MODULE_MCB);
    }
    const HRLN_MODULE_INFO contents = {0, a_pfnCleanup, kModuleTypeService, a_hModule, a_pTable, nullptr};
    if (pModInfo != nullptr) {
        // The package registers from within its own initializer.
        *pModInfo = contents;
    } else {
        hr = HRLN_MCB_AddModul(HRLN_CORE_g_pHash, a_strServiceName, contents, &pModInfo);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
    }
    if (a_hModule == 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "Registering (STATIC       ) Service:     %.*s\n",
                 HRLN_NAME_ARGS(a_strServiceName));
    } else {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "Registering (DLL: %p) Service:     %.*s\n",
                 reinterpret_cast<void*>(a_hModule), HRLN_NAME_ARGS(a_strServiceName));
    }
    for (HRLN_PENDING_LOOKUP& pending : HRLN_MCB_g_aPending) {
        if (pending.pfnCallback != nullptr && SameName(pending.strServiceName, a_strServiceName)) {
            const HRLN_PENDING_LOOKUP answer = pending;
            pending = HRLN_PENDING_LOOKUP{};
            ++pModInfo->unLoadCount;
            answer.pfnCallback(answer.strServiceName, a_pTable, answer.pCookie, pModInfo->unLoadCount);
            // A callback may have given the service up again.
            pModInfo = FindModule(a_strServiceName);
            if (pModInfo == nullptr) {
                break;
            }
        }
    }
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

// Counts the lookups in progress: initializers run by a lookup may look up
// further services, and a cycle among them must end.
class LookupNesting {
public:
    LookupNesting() { ++HRLN_MCB_g_unNesting; }
    ~LookupNesting() { --HRLN_MCB_g_unNesting; }
    LookupNesting(const LookupNesting&) = delete;
    LookupNesting& operator=(const LookupNesting&) = delete;
    bool TooDeep() const { return HRLN_MCB_g_unNesting > kMaxLookupNesting; }
};

HRESULT32 HRLN_MCB_LookUpService(HRLN_STRARG a_strServiceName, const void** a_ppService)
{
    LookupNesting nesting;
    HRLN_GUARD_PTR(MODULE_MCB, a_strServiceName);
    HRLN_GUARD_PTR(MODULE_MCB, a_ppService);
    if (nesting.TooDeep()) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_MCB, "Too many nested calls.\n");
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_MCB);
    }
    if (*a_ppService != nullptr) {
        return HRLN_RESULT(ST_OK, MODULE_MCB);
    }
    HRLN_MODULE_INFO* pModInfo = FindModule(a_strServiceName);
    if (pModInfo == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB),
                  "Error needed lib \"%.*s\" is not preregistered.\n", HRLN_NAME_ARGS(a_strServiceName));
    }
    HRESULT32 hrInit = HRLN_RESULT(ST_OK, MODULE_MCB);
    if (pModInfo->pInterface == nullptr) {
        HRLN_PFN_SERVICE_INIT pfnInitializer = pModInfo->pfnInitializer;
        if (pfnInitializer == nullptr) {
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_MCB),
                      "Unable to initialize library \"%.*s\".\n", HRLN_NAME_ARGS(a_strServiceName));
        }
        hrInit = HRLN_RETAG(pfnInitializer(a_strServiceName, HRLN_g_pMCB, 0, nullptr), MODULE_MCB);
        // The initializer may have changed the registry: find the record again.
        pModInfo = FindModule(a_strServiceName);
        if (pModInfo != nullptr) {
            pModInfo->pfnInitializer = nullptr;
        }
        if (HRLN_IS_ERROR(hrInit)) {
            HRLN_FAIL(HRLN_LVL_INFO, hrInit, "Initialization of service %.*s failed.\n",
                      HRLN_NAME_ARGS(a_strServiceName));
        }
        if (pModInfo == nullptr || pModInfo->pInterface == nullptr) {
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_MCB),
                      "Module has not registered as a service: \"%.*s\".\n", HRLN_NAME_ARGS(a_strServiceName));
        }
    }
    *a_ppService = pModInfo->pInterface;
    ++pModInfo->unLoadCount;
    return HRLN_IS_INFO(hrInit) ? hrInit : HRLN_RESULT(ST_OK, MODULE_MCB);
}

HRESULT32 HRLN_MCB_LookUpServiceEx(HRLN_STRARG a_strServiceName, const void** /*a_ppIgnored*/,
                                   HRLN_PFN_SERVICE_REGISTERED a_pInformServiceRegistered, void* a_pCookie)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strServiceName);
    HRLN_GUARD_FN(MODULE_MCB, a_pInformServiceRegistered);
    HRLN_MODULE_INFO* pModInfo = FindModule(a_strServiceName);
    if (pModInfo != nullptr && pModInfo->pInterface != nullptr) {
        ++pModInfo->unLoadCount;
        a_pInformServiceRegistered(a_strServiceName, pModInfo->pInterface, a_pCookie,
                                   reinterpret_cast<uintptr_t>(pModInfo));
        return HRLN_RESULT(ST_IGNORED, MODULE_MCB);
    }
    for (HRLN_PENDING_LOOKUP& pending : HRLN_MCB_g_aPending) {
        if (pending.pfnCallback == nullptr) {
            pending = {a_strServiceName, a_pCookie, a_pInformServiceRegistered};
            return HRLN_RESULT(ST_OK, MODULE_MCB);
        }
    }
    return HRLN_RESULT(ST_NO_MEMORY, MODULE_MCB);
}

HRESULT32 HRLN_MCB_FreeService(HRLN_STRARG a_strServiceName, const void** a_ppService)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strServiceName);
    HRLN_GUARD_PTR(MODULE_MCB, a_ppService);
    if (*a_ppService == nullptr || HRLN_CORE_g_pHash == nullptr) {
        return HRLN_RESULT(ST_OK, MODULE_MCB);
    }
    HRLN_MODULE_INFO* pModInfo = FindModule(a_strServiceName);
    if (pModInfo == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB), "Service not found: %.*s\n",
                  HRLN_NAME_ARGS(a_strServiceName));
    }
    // A count already at 0 stays there: a surplus free must not wrap it.
    if (pModInfo->unLoadCount > 0) {
        --pModInfo->unLoadCount;
    }
    *a_ppService = nullptr;
    if (pModInfo->unLoadCount == 0 && HRLN_g_pMCB != nullptr && HRLN_g_pMCB->unEarlyShutdown != 0 &&
        pModInfo->pfnCleanup != nullptr) {
        StopModule(pModInfo, 0, 0, HRLN_NAME_ARGS(a_strServiceName));
    }
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

HRESULT32 HRLN_MCB_UnregisterService(HRLN_STRARG a_strServiceName)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strServiceName);
    HRLN_MODULE_INFO* pModInfo = FindModule(a_strServiceName);
    if (pModInfo == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB),
                  "pModInfo was HRLN_NULL Service not found.\n");
    }
    if (pModInfo->unLoadCount != 0) {
        HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RESULT(ST_REFCOUNT, MODULE_MCB), "Service Reference Counter is not zero.\n");
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB);
    }
    HRLN_MCB_ClearModuleHandle(pModInfo->hModule);
    pModInfo->hModule = 0;
    return HRLN_RETAG(Hash()->RemoveElement(HRLN_CORE_g_pHash, MSTR_Raw(a_strServiceName), MSTR_Len(a_strServiceName)),
                      MODULE_MCB);
}

HRESULT32 HRLN_MCB_SetMaxHandleUsage(uintptr_t a_hModule, uint32_t a_unMaxCount)
{
    if (a_hModule == 0) {
        return HRLN_RESULT(ST_OK, MODULE_MCB);
    }
    HRLN_MODULE_REF_CFG* pConfig = FindOrCreateModuleRef(a_hModule);
    if (pConfig == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_MCB, "pConfig");
    }
    pConfig->unMaxCount = a_unMaxCount;
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

// This platform has no environment.
HRESULT32 HRLNP_GetEnv(uint32_t* a_punUsedBuffer, char* /*a_pBuffer*/, uint32_t /*a_unSize*/,
                       HRLN_STRARG /*a_strVarName*/)
{
    if (a_punUsedBuffer != nullptr) {
        *a_punUsedBuffer = 0;
    }
    return HRLN_RESULT(ST_NOT_FOUND, MODULE_PORT);
}

HRESULT32 HRLN_MCB_QueryEnv(HRLN_STRARG a_strVarName)
{
    return HRLN_RETAG(HRLNP_GetEnv(nullptr, nullptr, 0, a_strVarName), MODULE_MCB);
}

void PutLE32(uint8_t* a_p, uint32_t a_un)
{
    for (int i = 0; i < 4; ++i) {
        a_p[i] = static_cast<uint8_t>(a_un >> (8 * i));
    }
}

HRESULT32 HRLNP_CreateGUID(uint8_t* a_pGuid)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pGuid);
    const HRLN_TIMER_IF* pTimer = HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pTimer : nullptr;
    if (pTimer == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_PORT), "Service '%s' not found.\n", "Timer");
    }
    HRLN_TIME now{};
    pTimer->GetSystemTime(&now);
    int64_t llSeconds = 0;
    HRLNP_TIME_mktime(&now, &llSeconds);
    PutLE32(a_pGuid, static_cast<uint32_t>(llSeconds));
    const auto unMilliSecond = static_cast<uint16_t>(now.nMilliSecond);
    a_pGuid[4] = static_cast<uint8_t>(unMilliSecond);
    a_pGuid[5] = static_cast<uint8_t>(unMilliSecond >> 8);
    a_pGuid[6] = 0;
    a_pGuid[7] = 0;
    PutLE32(a_pGuid + 8, HRLN_MCB_g_unGuidCounter);
    HRLN_MCB_g_unGuidCounter += 17;
    a_pGuid[12] = static_cast<uint8_t>(pTimer->Random());
    a_pGuid[13] = static_cast<uint8_t>(pTimer->Random() >> 8);
    a_pGuid[14] = static_cast<uint8_t>(pTimer->Random());
    a_pGuid[15] = static_cast<uint8_t>(pTimer->Random() >> 8);
    return HRLN_RESULT(ST_OK, MODULE_PORT);
}

// One unload attempt over the registry, last element first. Answers whether a
// module refused to stop.
bool UnloadAttempt(uint32_t a_unForce)
{
    bool bBlocking = false;
    uint32_t unCursor = 0;
    const void* pvKey = nullptr;
    uint32_t unKeyLen = 0;
    void* pvValue = nullptr;
    for (HRESULT32 hr = Hash()->GetLastElement(HRLN_CORE_g_pHash, &unCursor, &pvKey, &unKeyLen, &pvValue);
         !HRLN_IS_ERROR(hr); hr = Hash()->GetPrevElement(HRLN_CORE_g_pHash, &unCursor, &pvKey, &unKeyLen, &pvValue)) {
        auto* pModInfo = static_cast<HRLN_MODULE_INFO*>(pvValue);
        const int nLen = static_cast<int>(unKeyLen);
        const char* strName = static_cast<const char*>(pvKey);
        if (pModInfo->pfnCleanup != nullptr &&
            !StopModule(pModInfo, pModInfo->unLoadCount, a_unForce, nLen, strName)) {
            bBlocking = true;
            HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "%.*s BLOCKED.\n", nLen, strName);
        }
        if (pModInfo->pfnInitializer != nullptr) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "%.*s never used.\n", nLen, strName);
            pModInfo->pfnInitializer = nullptr;
        }
    }
    return bBlocking;
}

}  // namespace

uint32_t HRLN_MCB_GetLoadCount(HRLN_STRARG a_strServiceName)
{
    const HRLN_MODULE_INFO* pModInfo = FindModule(a_strServiceName);
    return pModInfo != nullptr ? pModInfo->unLoadCount : UINT32_MAX;
}

HRESULT32 HRLN_MCB_InitFirstPart(HRLN_PFN_TRACE_OUTPUT a_pfnOutput, void* a_pCookie, uint32_t a_unTraceLevel)
{
    HRLN_CORE_g_pHash = nullptr;
    HRLN_MCB_g_hModulePool = 0;
    for (HRLN_PENDING_LOOKUP& pending : HRLN_MCB_g_aPending) {
        pending = HRLN_PENDING_LOOKUP{};
    }
    HRLN_MCB_g_unNesting = 0;
    HRLN_g_unNoOfModuleRefCfgs = 0;
    HRLN_MCB_g_unGuidCounter = kGuidCounterSeed;
    HRLN_MCB_ClearEntryTables();
    HRLN_MCB_SetTraceLevel(0, 0, 0, 0, 0, 0, a_unTraceLevel);
    HRLN_MCB_SetTraceOutput(a_pfnOutput, a_pCookie);
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

MCB* HRLN_MCB_Build()
{
    MCB& mcb = HRLN_MCB_g_Block;
    mcb = MCB{};
    mcb.unSize = sizeof(MCB);
    mcb.GetMMI = HRLN_MCB_GetMMI;
    mcb.PreRegisterService = HRLN_MCB_PreRegisterService;
    mcb.InitPreRegisteredService = HRLN_MCB_InitPreRegisteredService;
    mcb.RegisterService = HRLN_MCB_RegisterService;
    mcb.FreeService = HRLN_MCB_FreeService;
    mcb.UnregisterService = HRLN_MCB_UnregisterService;
    mcb.LookUpService = HRLN_MCB_LookUpService;
    mcb.LookUpServiceEx = HRLN_MCB_LookUpServiceEx;
    mcb.Trace = HRLN_MCB_Trace;
    mcb.GetTraceOutput = HRLN_MCB_GetTraceOutput;
    mcb.TraceBuffer = HRLN_MCB_TRACEBUFFER;
    mcb.SetTraceLevel = HRLN_MCB_SetTraceLevel;
    mcb.GetTraceSettings = HRLN_MCB_GetTraceSettings;
    mcb.HookTrace = HRLN_MCB_HookTrace;
    mcb.ResetTraceHook = HRLN_MCB_ResetTraceHook;
    mcb.CreateGUID = HRLNP_CreateGUID;
    mcb.GetMMIVersion = HTTP_GetMMIVersion;
    mcb.GetEnv = HRLNP_GetEnv;
    mcb.QueryEnv = HRLN_MCB_QueryEnv;
    mcb.SetMaxHandleUsage = HRLN_MCB_SetMaxHandleUsage;
    HRLN_MCB_FillEntryWords(&mcb);
    HRLN_MCB_FillConfigWords(&mcb);
    HRLN_g_pMCB = &mcb;
    return HRLN_g_pMCB;
}

HRESULT32 HRLN_MCB_CreateRegistry()
{
    MCB* pMCB = HRLN_g_pMCB;
    if (pMCB == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_MCB);
    }
    HRESULT32 hr = HRLN_HT2_Initialize("HashTable2", pMCB);
    if (HRLN_IS_ERROR(hr)) {
        return HRLN_RETAG(hr, MODULE_MCB);
    }
    hr = HRLN_HT2_CreateTable(kRegistryEntries, kRegistryBuckets, ReleaseModule, nullptr, &HRLN_CORE_g_pHash);
    if (HRLN_IS_ERROR(hr)) {
        return HRLN_RETAG(hr, MODULE_MCB);
    }
    hr = HRLN_MEM_MemPoolFixConstruct("CORE_Modules", kRegistryEntries, sizeof(HRLN_MODULE_INFO),
                                      &HRLN_MCB_g_hModulePool);
    if (HRLN_IS_ERROR(hr)) {
        return HRLN_RETAG(hr, MODULE_MCB);
    }
    hr = HRLN_MCB_RegisterService("HashTable2", HRLN_HT2_GetInterface(), nullptr, 0);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    pMCB->pHashTable2 = HRLN_HT2_GetInterface();
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

bool HRLN_MCB_AnswerPendingLookups()
{
    bool bFailed = false;
    for (HRLN_PENDING_LOOKUP& pending : HRLN_MCB_g_aPending) {
        if (pending.pfnCallback != nullptr) {
            const HRLN_PENDING_LOOKUP answer = pending;
            pending = HRLN_PENDING_LOOKUP{};
            bFailed = HRLN_IS_ERROR(answer.pfnCallback(answer.strServiceName, nullptr, answer.pCookie, 0)) || bFailed;
        }
    }
    return bFailed;
}

void HRLN_MCB_UnloadAll()
{
    if (HRLN_CORE_g_pHash != nullptr) {
        bool bBlocking = true;
        for (uint32_t unAttempt = 1; unAttempt <= kUnloadAttempts && bBlocking; ++unAttempt) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "Trying to unload modules, %ld. try.\n", static_cast<long>(unAttempt));
            HRLN_MCB_UnloadEntryTables();
            bBlocking = UnloadAttempt(unAttempt == kUnloadAttempts ? 1 : 0);
            if (!bBlocking) {
                HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "All modules unloaded successfully. No blocking modules left.\n");
            }
        }
        if (bBlocking) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "FORCE to unload modules.\n");
            HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "Forced unload complete.\n");
        }
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "Cleanup Servers\n");
    HRLN_MCB_FreeServerEntries();
    HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "Cleanup applications and standard modules.\n");
    HRLN_MCB_FreeApplicationEntries();
    if (HRLN_CORE_g_pHash != nullptr) {
        Hash()->DeleteTable(&HRLN_CORE_g_pHash);
    }
    Mem()->MemPoolFixDestruct(&HRLN_MCB_g_hModulePool);
    if (HRLN_g_pMCB != nullptr && HRLN_g_pMCB->pString != nullptr) {
        HRLN_MCB_FreeServerConfiguration();
    }
    HRLN_MCB_g_hModulePool = 0;
    HRLN_HT2_Unload(0, 1);
    HRLN_g_unNoOfModuleRefCfgs = 0;
}

void HRLN_MCB_Destroy()
{
    for (HRLN_PENDING_LOOKUP& pending : HRLN_MCB_g_aPending) {
        pending = HRLN_PENDING_LOOKUP{};
    }
    HRLN_MCB_g_Block = MCB{};
    HRLN_g_pMCB = nullptr;
}
