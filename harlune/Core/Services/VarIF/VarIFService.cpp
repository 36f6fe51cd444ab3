// Service life of "VarIF": the services it holds, its pools and lists, the
// table (built at start, as it carries the object model's operations) and
// the clean-up.
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/VarIF/VarIFInternal.h"

#include <cstring>

// Starts and stops the interface and hands out its pool records. InitializeVarIFService resets the
// state, fetches the four services through the dependency list, lets StartUp make pools, lists and
// table, and passes the outcome on for registration with VARIF_Cleanup as the way back.
// VARIF_Cleanup undoes this in reverse dependency: lists first, then pools, then services. In
// between, the alloc and free functions draw entries and transports from the pools and keep a
// count of those in use.
MCB* HRLN_VARIF_g_pMCB = nullptr;
uint32_t HRLN_VARIF_g_bShutdown = 0;
HRLN_LIST_HANDLE HRLN_VARIF_g_hPatternList = nullptr;
HRLN_LIST_HANDLE HRLN_VARIF_g_hProviderList = nullptr;
uint32_t HRLN_VARIF_g_unProviderCount = 0;
const HRLN_MEM_IF* HRLN_VARIF_g_pMem = nullptr;
const HRLN_LISTMGMT_IF* HRLN_VARIF_g_pList = nullptr;
const HRLN_STRING_IF* HRLN_VARIF_g_pString = nullptr;
const HRLN_OMUTILS_IF* HRLN_VARIF_g_pOM = nullptr;
HRLN_MEM_POOL HRLN_VARIF_g_hEntryPool = 0;
HRLN_MEM_POOL HRLN_VARIF_g_hTransportPool = 0;

namespace {

// Cleared by each start and passed by address to HRLN_CleanupStep, so its value carries over from
// one clean-up call to the next.
bool s_bCleanedUp = false;
// Blocks currently out of the entry pool; PoolAlloc raises it and PoolFree lowers it, so blocks
// must not bypass those two.
uint32_t s_unEntriesInUse = 0;
uint32_t s_unTransportsInUse = 0;
HRLN_MMI s_mmi = {};
// Static because registration receives its address; BuildTable fills it before a successful start
// ends.
HRLN_VARIF_IF s_table = {};

HRESULT32 VARIF_GetIFVersion(uint32_t* a_punIFVersion)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_punIFVersion);
    *a_punIFVersion = HRLN_VARIF_IF_VERSION;
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

HRESULT32 GetMMI(const HRLN_MMI** a_pMMI_IF)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_pMMI_IF);
    *a_pMMI_IF = &s_mmi;
    return HRLN_RESULT(ST_OK, MODULE_MCB);
}

// Keys of both lists are counted strings; a missing key never compares equal.
int32_t CompareNames(uintptr_t a_unKey1, uintptr_t a_unKey2)
{
    // The list carries keys as plain integers, so each is cast back to the string pointer it was
    // made from. Two null keys also give 1, hence count as different.
    const MSTR* pOne = reinterpret_cast<const MSTR*>(a_unKey1);
    const MSTR* pTwo = reinterpret_cast<const MSTR*>(a_unKey2);
    if (pOne == nullptr || pTwo == nullptr) {
        return 1;
    }
    return HRLN_VARIF_g_pString->Strcmp(pOne, pTwo, HRLN_E_StringCompareMode_Binary);
}

HRESULT32 ReleasePattern(uintptr_t a_unKey, void*)
{
    // Only the key is given back; the second argument, the list entry's data, is left alone.
    MSTR* pPattern = reinterpret_cast<MSTR*>(a_unKey);
    HRLN_VARIF_g_pString->Free(&pPattern);
    return VARIF_OK;
}

HRESULT32 ReleaseProvider(uintptr_t, void* a_pvEntry)
{
    HRLN_VARIF_ENTRY* pEntry = static_cast<HRLN_VARIF_ENTRY*>(a_pvEntry);
    // The name goes first, as its pointer is stored in the entry and would be lost with it.
    HRLN_VARIF_g_pString->Free(&pEntry->pmstrName);
    VARIF_EntryFree(pEntry);
    return VARIF_OK;
}

// Checks the counter before asking the pool, so a full pool gives null without a call. With
// capacity 8 and 8 in use the request is refused; with 7 in use it goes on, and the counter
// becomes 8 only if a block really came back.
void* PoolAlloc(HRLN_MEM_POOL a_hPool, uint32_t a_unCapacity, uint32_t* a_punInUse)
{
    if (*a_punInUse >= a_unCapacity) {
        return nullptr;
    }
    void* pBlock = HRLN_VARIF_g_pMem->MemPoolFixAlloc(a_hPool);
    *a_punInUse += pBlock != nullptr ? 1 : 0;
    return pBlock;
}

// Each call must match one successful PoolAlloc with the same pool and counter. The counter is
// unsigned, so a surplus call at 0 would wrap it to 4294967295 and make every later PoolAlloc
// refuse.
void PoolFree(HRLN_MEM_POOL a_hPool, void* a_pBlock, uint32_t* a_punInUse)
{
    HRLN_VARIF_g_pMem->MemPoolFixFree(a_hPool, a_pBlock);
    --*a_punInUse;
}

// The services the interface holds from start to clean-up.
const HRLN_SERVICE_DEP HRLN_VARIF_g_aServices[] = {
    HRLN_Dep("Mem", &HRLN_VARIF_g_pMem),
    HRLN_Dep("ListMgmt", &HRLN_VARIF_g_pList),
    HRLN_Dep("String", &HRLN_VARIF_g_pString),
    HRLN_Dep("OMUtils", &HRLN_VARIF_g_pOM),
};

// Entries are placed by position, so their order must follow the fields of HRLN_VARIF_IF. The om
// pointers are copied as they stand now, which is why OMUtils must have been fetched first.
void BuildTable()
{
    s_mmi = HRLN_MMI{sizeof(HRLN_MMI), HRLN_VARIF_g_pMCB->GetMMIVersion, VARIF_GetIFVersion};
    const HRLN_OMUTILS_IF* om = HRLN_VARIF_g_pOM;
    s_table = HRLN_VARIF_IF{
        sizeof(HRLN_VARIF_IF),
        GetMMI,
        HRLN_VARIF_AddVarProvider,
        HRLN_VARIF_DeleteVarProvider,
        HRLN_VARIF_FilterVarnames,
        HRLN_VARIF_GetCookieValue,
        HRLN_VARIF_LookupProviderByVarName,
        HRLN_VARIF_LookupProviderByProviderName,
        HRLN_VARIF_GetProviderNameByHandle,
        HRLN_VARIF_ReleaseProviderHandle,
        HRLN_VARIF_AccessVars,
        HRLN_VARIF_GetOutstandingCallbacks,
        HRLN_VARIF_ConfirmVariableCallback,
        HRLN_VARIF_AllCallbacksReceived,
        HRLN_VARIF_CleanupTransport,
        HRLN_VARIF_InitTransport,
        HRLN_VARIF_ListProvider,
        HRLN_VARIF_GetProviderUserData,
        HRLN_VARIF_ListVariables,
        HRLN_VARIF_MatchWildcard,
        HRLN_VARIF_SetProviderHandle,
        om->CreateResponseProperties,
        om->InitProperty,
        om->SetProperty,
        om->GetProperty,
        om->GetPropertyInfo,
        om->PropNNameToPropId,
        om->SetPropertyType,
        om->InitValue,
        om->InitEmptyValue,
        om->SetValue,
        om->GetRawValue,
        om->GetDataType,
        om->ConvertValue,
        om->IsConvertable,
        om->CopyValue,
        om->DetachValue,
        om->CleanupValue,
        om->HasValue,
        om->CompareValue,
        om->GetRawArray,
        om->GetArrayDataType,
        om->InitArray,
        om->GetArrayBounds,
        om->GetArrayElementSize,
    };
}

// Pools, lists and the table, once the services are there.
HRESULT32 StartUp()
{
    // The second pool is tried only after the first succeeded, so hr holds the first failure.
    HRESULT32 hr = HRLN_VARIF_g_pMem->MemPoolFixConstruct("VARIF_ProviderEntries", HRLN_VARIF_MAX_PROVIDERS,
                                                          sizeof(HRLN_VARIF_ENTRY), &HRLN_VARIF_g_hEntryPool);
    if (HRLN_IS_SUCCESS(hr)) {
        hr = HRLN_VARIF_g_pMem->MemPoolFixConstruct("VARIF_TransportStructs", HRLN_VARIF_MAX_TRANSPORTS,
                                                    sizeof(HRLN_VARIF_TRANSPORT), &HRLN_VARIF_g_hTransportPool);
    }
    if (HRLN_IS_ERROR(hr)) {
        return HRLN_RETAG(hr, MODULE_VARIF);
    }
    // If the pattern list fails, the provider list is not attempted and its handle stays null,
    // which VARIF_Cleanup tests for.
    if (HRLN_IS_ERROR(HRLN_VARIF_g_pList->NewList(CompareNames, ReleasePattern, nullptr, &HRLN_VARIF_g_hPatternList)) ||
        HRLN_IS_ERROR(HRLN_VARIF_g_pList->NewList(CompareNames, ReleaseProvider, nullptr, &HRLN_VARIF_g_hProviderList))) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "InitializeVarIFService", HRLN_RESULT(ST_FAILED, MODULE_VARIF), "Cannot Create List");
    }
    BuildTable();
    return VARIF_OK;
}

HRESULT32 VARIF_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Set before the step is worked out, so it holds even when this call returns without releasing
    // anything.
    HRLN_VARIF_g_bShutdown = 1;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&s_bCleanedUp, a_unLoadCount, a_unForce, MODULE_VARIF);
    if (!step.bReleaseNow) {
        return step.hrAnswer;
    }
    // Pointers and handles are tested one by one because a start that stopped early leaves some at
    // null or 0. Lists go before pools: ReleaseProvider returns entries to the entry pool and
    // frees names through String.
    if (HRLN_VARIF_g_pList != nullptr) {
        if (HRLN_VARIF_g_hPatternList != nullptr) {
            HRLN_VARIF_g_pList->DeleteList(&HRLN_VARIF_g_hPatternList, 1);
        }
        if (HRLN_VARIF_g_hProviderList != nullptr) {
            HRLN_VARIF_g_pList->DeleteList(&HRLN_VARIF_g_hProviderList, 1);
        }
    }
    HRLN_VARIF_g_unProviderCount = 0;
    if (HRLN_VARIF_g_pMem != nullptr) {
        if (HRLN_VARIF_g_hEntryPool != 0) {
            HRLN_VARIF_g_pMem->MemPoolFixDestruct(&HRLN_VARIF_g_hEntryPool);
        }
        if (HRLN_VARIF_g_hTransportPool != 0) {
            HRLN_VARIF_g_pMem->MemPoolFixDestruct(&HRLN_VARIF_g_hTransportPool);
        }
    }
    // Last, since the steps above still call ListMgmt, String and Mem.
    HRLN_SVC_FreeAll(HRLN_VARIF_g_pMCB, HRLN_VARIF_g_aServices);
    return step.hrAnswer;
}

}  // namespace

HRLN_VARIF_ENTRY* VARIF_EntryAlloc()
{
    // The limit is the same constant StartUp sized the pool with; change both together.
    return static_cast<HRLN_VARIF_ENTRY*>(PoolAlloc(HRLN_VARIF_g_hEntryPool, HRLN_VARIF_MAX_PROVIDERS, &s_unEntriesInUse));
}

void VARIF_EntryFree(HRLN_VARIF_ENTRY* a_pEntry)
{
    PoolFree(HRLN_VARIF_g_hEntryPool, a_pEntry, &s_unEntriesInUse);
}

HRLN_VARIF_TRANSPORT* VARIF_TransportAlloc()
{
    return static_cast<HRLN_VARIF_TRANSPORT*>(
        PoolAlloc(HRLN_VARIF_g_hTransportPool, HRLN_VARIF_MAX_TRANSPORTS, &s_unTransportsInUse));
}

void VARIF_TransportFree(HRLN_VARIF_TRANSPORT* a_pTransport)
{
    PoolFree(HRLN_VARIF_g_hTransportPool, a_pTransport, &s_unTransportsInUse);
}

// Lengths are compared first, so "AB" and "ABC" differ without reading content. Two empty strings
// are equal and skip memcmp, while a missing one equals nothing, not even another missing one.
bool VARIF_NameEquals(const MSTR* a_pmstr, HRLN_STRARG a_strName)
{
    if (a_pmstr == nullptr || a_strName.IsMissing()) {
        return false;
    }
    const uint32_t unLength = MSTR_Len(a_strName);
    return a_pmstr->unLength == unLength && (unLength == 0 || std::memcmp(a_pmstr->strContent, MSTR_Raw(a_strName), unLength) == 0);
}

HRESULT32 InitializeVarIFService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_pMCB);
    HRLN_VARIF_g_pMCB = a_pMCB;
    // Everything from here to the pool handles is reset so that a start after a clean-up does not
    // inherit old counters or handles.
    HRLN_VARIF_g_bShutdown = 0;
    s_bCleanedUp = false;
    s_unEntriesInUse = 0;
    s_unTransportsInUse = 0;
    HRLN_VARIF_g_hPatternList = nullptr;
    HRLN_VARIF_g_hProviderList = nullptr;
    HRLN_VARIF_g_unProviderCount = 0;
    HRLN_VARIF_g_hEntryPool = 0;
    HRLN_VARIF_g_hTransportPool = 0;
    HRESULT32 hr = HRLN_SVC_LookUp(a_pMCB, HRLN_VARIF_g_aServices, "InitializeVarIFService");
    // StartUp calls through the service pointers, so it runs only when all were found; a failed
    // look-up goes straight to the finish with its own code.
    if (HRLN_IS_SUCCESS(hr)) {
        hr = StartUp();
    }
    return HRLN_FINISH_START(hr, a_pMCB, a_strServiceName, &s_table, VARIF_Cleanup, a_hModule, HRLN_LVL_ERROR,
                             " Failed: Register service failed.");
}
