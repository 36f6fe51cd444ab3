#include "harlune/Core/HarluneCore/ListMgmt.h"

#include <utility>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"

struct HRLN_LIST_ENTRY {
    uintptr_t unKey;
    void* pvElement;
    HRLN_LIST_ENTRY* pNext;
    HRLN_LIST_ENTRY* pPrev;
};

struct HRLN_LIST {
    HRLN_LIST_ENTRY* pHead;
    HRLN_LIST_ENTRY* pTail;
    HRLN_LIST_ENTRY* pCursor;
    uint32_t unCount;
    void* pvCookie;  // the owner's; not used here
    HRLN_LIST_PFN_COMPARE pCompare;
    HRLN_LIST_PFN_RELEASE pRelease;
};

namespace {

constexpr HRESULT32 LIST_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_CORE); }
constexpr HRESULT32 LIST_OK = HRLN_RESULT(ST_OK, MODULE_CORE);
constexpr uint32_t LIST_POOL_ENTRIES = 2000;
constexpr uint32_t LIST_POOL_LISTS = 100;

MCB* HRLN_LIST_g_pMCB = nullptr;
const HRLN_MEM_IF* HRLN_LIST_g_pMem = nullptr;
const HRLN_STRING_IF* HRLN_LIST_g_pString = nullptr;
HRLN_MEM_POOL HRLN_LIST_g_hEntryPool = 0;
HRLN_MEM_POOL HRLN_LIST_g_hListPool = 0;
bool HRLN_LIST_g_bPools = false;
// Not running until started, and again from the clean-up on.
bool HRLN_LIST_g_bShuttingDown = true;

const HRLN_SERVICE_DEP HRLN_LIST_g_aServices[] = {HRLN_Dep("Mem", &HRLN_LIST_g_pMem)};

#define HRLN_LIST_GUARD(list)                                                   \
    HRLN_GUARD_RUNNING(MODULE_CORE, HRLN_LIST_g_bShuttingDown);                 \
    HRLN_GUARD_PTR(MODULE_CORE, list)

// Keys are whole words (handles, pointers): a difference cut to 32 bits would
// make distant keys equal or put them in the wrong order.
int32_t CompareNumbers(uintptr_t a_unKey1, uintptr_t a_unKey2)
{
    return a_unKey1 < a_unKey2 ? -1 : (a_unKey1 > a_unKey2 ? 1 : 0);
}

// String keys point to MSTR records: list keys may come from requests, so they
// are never told apart from texts by their bytes.
int32_t CompareStrings(uintptr_t a_unKey1, uintptr_t a_unKey2)
{
    return HRLN_LIST_g_pString->Strcmp(reinterpret_cast<const MSTR*>(a_unKey1), reinterpret_cast<const MSTR*>(a_unKey2),
                                       HRLN_E_StringCompareMode_CaseSensitive);
}

HRESULT32 ReleaseToMem(uintptr_t /*a_unKey*/, void* a_pvElement)
{
    if (a_pvElement != nullptr && HRLN_LIST_g_pMem != nullptr) {
        return HRLN_LIST_g_pMem->Free(a_pvElement);
    }
    return LIST_OK;
}

// Destroys the pools and gives the "Mem" reference back. The table itself stays
// valid until the core is down, so owners can still delete their lists.
void DestroyPools()
{
    if (HRLN_LIST_g_bPools) {
        HRLN_LIST_g_pMem->MemPoolFixDestruct(&HRLN_LIST_g_hEntryPool);
        HRLN_LIST_g_pMem->MemPoolFixDestruct(&HRLN_LIST_g_hListPool);
        HRLN_LIST_g_bPools = false;
        const HRLN_MEM_IF* pMem = HRLN_LIST_g_pMem;
        HRLN_SVC_FreeAll(HRLN_LIST_g_pMCB, HRLN_LIST_g_aServices);
        HRLN_LIST_g_pMem = pMem;
    }
}

HRLN_LIST_ENTRY* NewEntry(uintptr_t a_unKey, void* a_pvElement)
{
    auto* pEntry = static_cast<HRLN_LIST_ENTRY*>(HRLN_LIST_g_pMem->MemPoolFixAlloc(HRLN_LIST_g_hEntryPool));
    if (pEntry == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_CORE, "pEntry");
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "Cannot Create Entry.\n");
        return nullptr;
    }
    *pEntry = HRLN_LIST_ENTRY{a_unKey, a_pvElement, nullptr, nullptr};
    return pEntry;
}

// Links a new entry in front of a_pBefore, or at the tail when that is null.
HRESULT32 Link(HRLN_LIST* a_pList, uintptr_t a_unKey, void* a_pvElement, HRLN_LIST_ENTRY* a_pBefore)
{
    HRLN_LIST_ENTRY* pEntry = NewEntry(a_unKey, a_pvElement);
    if (pEntry == nullptr) {
        return LIST_RESULT(ST_NO_MEMORY);
    }
    pEntry->pNext = a_pBefore;
    pEntry->pPrev = a_pBefore ? a_pBefore->pPrev : a_pList->pTail;
    (pEntry->pPrev ? pEntry->pPrev->pNext : a_pList->pHead) = pEntry;
    (a_pBefore ? a_pBefore->pPrev : a_pList->pTail) = pEntry;
    ++a_pList->unCount;
    return LIST_OK;
}

// Unlinks the entry, releases its element when asked and returns it to the pool;
// answers the entry behind it.
HRLN_LIST_ENTRY* Unlink(HRLN_LIST* a_pList, HRLN_LIST_ENTRY* a_pEntry, uint32_t a_unRelease)
{
    HRLN_LIST_ENTRY* pNext = a_pEntry->pNext;
    (a_pEntry->pPrev ? a_pEntry->pPrev->pNext : a_pList->pHead) = pNext;
    (pNext ? pNext->pPrev : a_pList->pTail) = a_pEntry->pPrev;
    if (a_pList->pCursor == a_pEntry) {
        a_pList->pCursor = pNext;
    }
    if (a_unRelease != 0) {
        a_pList->pRelease(a_pEntry->unKey, a_pEntry->pvElement);
    }
    --a_pList->unCount;
    HRLN_LIST_g_pMem->MemPoolFixFree(HRLN_LIST_g_hEntryPool, a_pEntry);
    return pNext;
}

HRLN_LIST_ENTRY* FindFrom(const HRLN_LIST* a_pList, HRLN_LIST_ENTRY* a_pStart, uintptr_t a_unKey)
{
    for (HRLN_LIST_ENTRY* p = a_pStart; p != nullptr; p = p->pNext) {
        if (a_pList->pCompare(p->unKey, a_unKey) == 0) {
            return p;
        }
    }
    return nullptr;
}

enum class Step { First, Next, Last, Prev, Actual };

HRLN_LIST_ENTRY* StepFrom(const HRLN_LIST* a_pList, Step a_step, HRLN_LIST_ENTRY* a_pFrom)
{
    switch (a_step) {
    case Step::First:
        return a_pList->pHead;
    case Step::Last:
        return a_pList->pTail;
    case Step::Next:
        return a_pFrom ? a_pFrom->pNext : nullptr;
    case Step::Prev:
        return a_pFrom ? a_pFrom->pPrev : nullptr;
    default:
        return a_pFrom;
    }
}

HRESULT32 Deliver(const HRLN_LIST_ENTRY* a_pEntry, uintptr_t* a_punKey, void** a_ppvElement)
{
    if (a_punKey != nullptr) {
        *a_punKey = a_pEntry ? a_pEntry->unKey : 0;
    }
    if (a_ppvElement != nullptr) {
        *a_ppvElement = a_pEntry ? a_pEntry->pvElement : nullptr;
    }
    return a_pEntry ? LIST_OK : LIST_RESULT(ST_NOT_FOUND);
}

// A step on the caller's cursor.
HRESULT32 WalkStateless(HRLN_LIST* a_pList, Step a_step, uintptr_t* a_punKey, void** a_ppvElement,
                        HRLN_LIST_CURSOR* a_ppCursor)
{
    HRLN_LIST_ENTRY* pTarget = StepFrom(a_pList, a_step, *a_ppCursor);
    *a_ppCursor = pTarget;
    return Deliver(pTarget, a_punKey, a_ppvElement);
}

// A step on the list's cursor; a cursor the caller passes to Next, Prev or
// Actual is where the step starts, and receives where it ended.
HRESULT32 WalkStateful(HRLN_LIST* a_pList, Step a_step, uintptr_t* a_punKey, void** a_ppvElement,
                       HRLN_LIST_CURSOR* a_ppCursor)
{
    if (a_ppCursor != nullptr && a_step != Step::First && a_step != Step::Last) {
        a_pList->pCursor = *a_ppCursor;
    }
    a_pList->pCursor = StepFrom(a_pList, a_step, a_pList->pCursor);
    if (a_ppCursor != nullptr) {
        *a_ppCursor = a_pList->pCursor;
    }
    return Deliver(a_pList->pCursor, a_punKey, a_ppvElement);
}

}  // namespace

// ---- making and deleting -------------------------------------------------------------

HRESULT32 HRLN_LIST_NewList(HRLN_LIST_PFN_COMPARE a_pfnCompare, HRLN_LIST_PFN_RELEASE a_pfnRelease, void* a_pvCookie,
                            HRLN_LIST_HANDLE* a_ppListHandle)
{
    HRLN_LIST_GUARD(a_ppListHandle);
    HRLN_LIST_PFN_COMPARE pCompare = a_pfnCompare ? a_pfnCompare : CompareNumbers;
    if (a_pfnCompare == HRLN_LIST_COMPARE_STRING) {
        HRLN_LIST_g_pString = HRLN_LIST_g_pMCB->pString;
        if (HRLN_LIST_g_pString == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_CORE, "HRLN_LIST_g_pString");
        }
        pCompare = CompareStrings;
    }
    auto* pList = static_cast<HRLN_LIST*>(HRLN_LIST_g_pMem->MemPoolFixAlloc(HRLN_LIST_g_hListPool));
    if (pList == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "pList");
    }
    *pList = HRLN_LIST{nullptr, nullptr, nullptr, 0, a_pvCookie, pCompare, a_pfnRelease ? a_pfnRelease : ReleaseToMem};
    *a_ppListHandle = pList;
    return LIST_OK;
}

// Works while the service stops, so that owners can release their lists.
HRESULT32 HRLN_LIST_DeleteList(HRLN_LIST_HANDLE* a_ppListHandle, uint32_t a_unRelease)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_ppListHandle);
    HRLN_LIST* pList = *a_ppListHandle;
    HRLN_GUARD_PTR(MODULE_CORE, pList);
    *a_ppListHandle = nullptr;
    HRLN_LIST_RemoveAllElements(pList, a_unRelease);
    HRLN_LIST_g_pMem->MemPoolFixFree(HRLN_LIST_g_hListPool, pList);
    return LIST_OK;
}

// ---- adding ------------------------------------------------------------------------------

HRESULT32 HRLN_LIST_AddTail(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, void* a_pvElement)
{
    HRLN_LIST_GUARD(a_pListHandle);
    const HRESULT32 r = Link(a_pListHandle, a_unKey, a_pvElement, nullptr);
    if (r == LIST_OK) {
        a_pListHandle->pCursor = a_pListHandle->pTail;
    }
    return r;
}

HRESULT32 HRLN_LIST_AddHead(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, void* a_pvElement)
{
    HRLN_LIST_GUARD(a_pListHandle);
    const HRESULT32 r = Link(a_pListHandle, a_unKey, a_pvElement, a_pListHandle->pHead);
    if (r == LIST_OK) {
        a_pListHandle->pCursor = a_pListHandle->pHead;
    }
    return r;
}

HRESULT32 HRLN_LIST_InsertElement(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, void* a_pvElement)
{
    HRLN_LIST_GUARD(a_pListHandle);
    HRLN_LIST* pList = a_pListHandle;
    pList->pCursor = pList->pHead;
    while (pList->pCursor != nullptr && pList->pCompare(a_unKey, pList->pCursor->unKey) <= 0) {
        pList->pCursor = pList->pCursor->pNext;
    }
    if (pList->pCursor == nullptr) {
        return HRLN_LIST_AddTail(pList, a_unKey, a_pvElement);
    }
    return Link(pList, a_unKey, a_pvElement, pList->pCursor);
}

// ---- searching -------------------------------------------------------------------------------

HRESULT32 HRLN_LIST_SearchElement(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, uint32_t a_unRestart,
                                  void** a_ppvElement)
{
    if (a_ppvElement != nullptr) {
        *a_ppvElement = nullptr;
    }
    HRLN_LIST_GUARD(a_pListHandle);
    HRLN_LIST* pList = a_pListHandle;
    if (a_unRestart != 0) {
        pList->pCursor = pList->pHead;
    }
    HRLN_LIST_ENTRY* pFound = nullptr;
    if (pList->pCompare == nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "a_pList->pCompare was HRLN_NULL Compare Function missing.\n");
    } else {
        pFound = FindFrom(pList, pList->pCursor, a_unKey);
    }
    pList->pCursor = pFound ? pFound->pNext : nullptr;
    return Deliver(pFound, nullptr, a_ppvElement);
}

HRESULT32 HRLN_LIST_SearchElementStateless(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, HRLN_LIST_CURSOR* a_ppCursor,
                                           void** a_ppvElement)
{
    if (a_ppvElement != nullptr) {
        *a_ppvElement = nullptr;
    }
    HRLN_LIST_GUARD(a_pListHandle);
    if (a_pListHandle->pCompare == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, LIST_RESULT(ST_NOT_INITIALIZED),
                  "a_pList->pCompare was HRLN_NULL Compare Function missing.\n");
    }
    HRLN_LIST_ENTRY* pStart = (a_ppCursor != nullptr && *a_ppCursor != nullptr) ? *a_ppCursor : a_pListHandle->pHead;
    HRLN_LIST_ENTRY* pFound = FindFrom(a_pListHandle, pStart, a_unKey);
    if (pFound != nullptr && a_ppCursor != nullptr) {
        *a_ppCursor = pFound;
    }
    return Deliver(pFound, nullptr, a_ppvElement);
}

// ---- removing (works while the service stops) ------------------------------------------------

HRESULT32 HRLN_LIST_RemoveElement(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, uint32_t a_unRestart,
                                  uint32_t a_unRelease)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pListHandle);
    HRLN_LIST* pList = a_pListHandle;
    if (a_unRestart != 0 && !HRLN_LIST_g_bShuttingDown) {
        pList->pCursor = pList->pHead;
    }
    HRLN_LIST_ENTRY* pFound = pList->pCompare ? FindFrom(pList, pList->pCursor, a_unKey) : nullptr;
    if (pFound == nullptr) {
        pList->pCursor = nullptr;
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_CORE, "Entry not found.\n");
        return LIST_RESULT(ST_NOT_FOUND);
    }
    pList->pCursor = Unlink(pList, pFound, a_unRelease);
    return pList->unCount == 0 ? LIST_RESULT(ST_LAST_ENTRY) : LIST_OK;
}

HRESULT32 HRLN_LIST_RemoveAt(HRLN_LIST_HANDLE a_pListHandle, uint32_t a_unRelease, HRLN_LIST_CURSOR* a_ppCursor)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pListHandle);
    HRLN_GUARD_PTR(MODULE_CORE, a_ppCursor);
    if (*a_ppCursor == nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "Entry not found.\n");
        return LIST_RESULT(ST_NOT_FOUND);
    }
    a_pListHandle->pCursor = Unlink(a_pListHandle, *a_ppCursor, a_unRelease);
    *a_ppCursor = a_pListHandle->pCursor;
    return LIST_OK;
}

HRESULT32 HRLN_LIST_RemoveAllElements(HRLN_LIST_HANDLE a_pListHandle, uint32_t a_unRelease)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pListHandle);
    while (a_pListHandle->pHead != nullptr) {
        Unlink(a_pListHandle, a_pListHandle->pHead, a_unRelease);
    }
    a_pListHandle->pCursor = nullptr;
    return LIST_OK;
}

// ---- walking -----------------------------------------------------------------------------------

// The walking operations differ only in their step and in whose cursor moves;
// the stateless ones need the caller's cursor.
#define HRLN_LIST_WALK_OP(name, step)                                                         \
    HRESULT32 name(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,  \
                   HRLN_LIST_CURSOR* a_ppCursor)                                               \
    {                                                                                          \
        HRLN_LIST_GUARD(a_pListHandle);                                                        \
        return WalkStateful(a_pListHandle, step, a_punKey, a_ppvElement, a_ppCursor);          \
    }
#define HRLN_LIST_WALK_STATELESS_OP(name, step)                                               \
    HRESULT32 name(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,  \
                   HRLN_LIST_CURSOR* a_ppCursor)                                               \
    {                                                                                          \
        HRLN_LIST_GUARD(a_pListHandle);                                                        \
        HRLN_GUARD_PTR(MODULE_CORE, a_ppCursor);                                               \
        return WalkStateless(a_pListHandle, step, a_punKey, a_ppvElement, a_ppCursor);        \
    }

HRLN_LIST_WALK_OP(HRLN_LIST_GetFirstElement, Step::First)
HRLN_LIST_WALK_OP(HRLN_LIST_GetNextElement, Step::Next)
HRLN_LIST_WALK_OP(HRLN_LIST_GetLastElement, Step::Last)
HRLN_LIST_WALK_OP(HRLN_LIST_GetPrevElement, Step::Prev)
HRLN_LIST_WALK_OP(HRLN_LIST_GetActualElement, Step::Actual)
HRLN_LIST_WALK_STATELESS_OP(HRLN_LIST_GetFirstElementStateless, Step::First)
HRLN_LIST_WALK_STATELESS_OP(HRLN_LIST_GetNextElementStateless, Step::Next)
HRLN_LIST_WALK_STATELESS_OP(HRLN_LIST_GetLastElementStateless, Step::Last)
HRLN_LIST_WALK_STATELESS_OP(HRLN_LIST_GetPrevElementStateless, Step::Prev)
HRLN_LIST_WALK_STATELESS_OP(HRLN_LIST_GetActualElementStateless, Step::Actual)

HRESULT32 HRLN_LIST_ResetList(HRLN_LIST_HANDLE a_pListHandle)
{
    HRLN_LIST_GUARD(a_pListHandle);
    a_pListHandle->pCursor = a_pListHandle->pHead;
    return LIST_OK;
}

// Bubble sort that swaps the words of neighbours, so cursors held by callers
// keep naming the same places.
HRESULT32 HRLN_LIST_SortList(HRLN_LIST_HANDLE a_pListHandle)
{
    HRLN_LIST_GUARD(a_pListHandle);
    HRLN_LIST* pList = a_pListHandle;
    if (pList->unCount < 2) {
        return LIST_OK;
    }
    bool bSwapped = true;
    while (bSwapped) {
        bSwapped = false;
        for (HRLN_LIST_ENTRY* a = pList->pHead; a->pNext != nullptr; a = a->pNext) {
            HRLN_LIST_ENTRY* b = a->pNext;
            if (pList->pCompare(a->unKey, b->unKey) > 0) {
                std::swap(a->unKey, b->unKey);
                std::swap(a->pvElement, b->pvElement);
                bSwapped = true;
            }
        }
    }
    pList->pCursor = pList->pTail;
    return LIST_OK;
}

// Lists are used by the one web-server task: nothing to lock here.
HRESULT32 HRLN_LIST_Enter(HRLN_LIST_HANDLE a_pListHandle)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pListHandle);
    return LIST_OK;
}

HRESULT32 HRLN_LIST_Leave(HRLN_LIST_HANDLE a_pListHandle)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pListHandle);
    return LIST_OK;
}

uint32_t HRLN_LIST_GetEntries(HRLN_LIST_HANDLE a_pListHandle)
{
    return (a_pListHandle == nullptr || HRLN_LIST_g_bShuttingDown) ? 0 : a_pListHandle->unCount;
}

// ---- the service ---------------------------------------------------------------------------------

namespace {

const HRLN_LISTMGMT_IF kListMgmtIf = {
    sizeof(HRLN_LISTMGMT_IF),
    nullptr,
    HRLN_LIST_NewList,
    HRLN_LIST_DeleteList,
    HRLN_LIST_AddTail,
    HRLN_LIST_AddHead,
    HRLN_LIST_InsertElement,
    HRLN_LIST_RemoveElement,
    HRLN_LIST_RemoveAt,
    HRLN_LIST_RemoveAllElements,
    HRLN_LIST_SearchElement,
    HRLN_LIST_GetFirstElement,
    HRLN_LIST_GetNextElement,
    HRLN_LIST_GetLastElement,
    HRLN_LIST_GetPrevElement,
    HRLN_LIST_GetActualElement,
    HRLN_LIST_ResetList,
    HRLN_LIST_SortList,
    HRLN_LIST_Enter,
    HRLN_LIST_Leave,
    HRLN_LIST_GetEntries,
    HRLN_LIST_SearchElementStateless,
    HRLN_LIST_GetFirstElementStateless,
    HRLN_LIST_GetNextElementStateless,
    HRLN_LIST_GetLastElementStateless,
    HRLN_LIST_GetPrevElementStateless,
    HRLN_LIST_GetActualElementStateless,
};

}  // namespace

HRESULT32 HRLN_LIST_InitializeService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_LIST_g_pMCB = a_pMCB;
    HRLN_LIST_g_pString = nullptr;
    HRLN_LIST_g_bShuttingDown = false;
    HRESULT32 r = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_LIST_g_aServices);
    if (!HRLN_IS_ERROR(r)) {
        HRLN_LIST_g_pMem->MemPoolFixConstruct("LISTMGMT_Entries", LIST_POOL_ENTRIES, sizeof(HRLN_LIST_ENTRY),
                                              &HRLN_LIST_g_hEntryPool);
        HRLN_LIST_g_pMem->MemPoolFixConstruct("LISTMGMT_Lists", LIST_POOL_LISTS, sizeof(HRLN_LIST), &HRLN_LIST_g_hListPool);
        HRLN_LIST_g_bPools = true;
    }
    r = HRLN_FINISH_START(r, a_pMCB, a_strServiceName, &kListMgmtIf, HRLN_LIST_Cleanup, a_hModule, HRLN_LVL_WARNING,
                          " Failed: Registering the List Service failed.");
    return HRLN_RETAG(r, MODULE_CORE);
}

HRESULT32 HRLN_LIST_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_LIST_g_bShuttingDown = true;
    // Stopped once the pools are gone (also after a failed start).
    bool bStopped = !HRLN_LIST_g_bPools;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&bStopped, a_unLoadCount, a_unForce, MODULE_DEFAPP);
    if (step.bReleaseNow) {
        DestroyPools();
    }
    return step.hrAnswer;
}
