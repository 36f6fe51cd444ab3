// The provider registry: registration with name patterns, deletion that waits
// for outstanding handles, lookups by variable name (first registered pattern
// wins) and by provider name, and the provider listings.
#include "harlune/Core/Services/VarIF/VarIFInternal.h"

namespace {

// Keeps the registered providers and gives out handles to them. Registration adds one node to the
// provider list and one per pattern to the pattern list, all carrying the same entry; clean-up
// removes the pattern nodes first, because removing the provider node frees the entry. Each
// successful lookup adds a reference that the caller returns with a release. Deletion marks the
// entry and frees it at once when nothing holds it; otherwise a later release can finish the work.
const HRLN_LISTMGMT_IF* List()
{
    return HRLN_VARIF_g_pList;
}

// Removes the nodes of a list whose element is the entry (all of them, or the first).
void RemoveNodesOf(HRLN_LIST_HANDLE a_hList, const HRLN_VARIF_ENTRY* a_pEntry, bool a_bFirstOnly)
{
    HRLN_LIST_CURSOR cursor = nullptr;
    void* pvElement = nullptr;
    HRESULT32 hr = List()->GetFirstElementStateless(a_hList, nullptr, &pvElement, &cursor);
    while (HRLN_IS_SUCCESS(hr) && cursor != nullptr) {
        // Only the pointers are compared; the entry is not read here.
        if (pvElement != a_pEntry) {
            hr = List()->GetNextElementStateless(a_hList, nullptr, &pvElement, &cursor);
            continue;
        }
        // The loop relies on RemoveAt leaving the cursor on the following node. That node is then
        // read in place, because stepping on would skip the second of two neighbouring patterns of
        // one provider.
        List()->RemoveAt(a_hList, 1, &cursor);
        // An entry has a single node in the provider list, and removing it frees the entry, so the
        // search stops there.
        if (a_bFirstOnly || cursor == nullptr) {
            return;
        }
        hr = List()->GetActualElementStateless(a_hList, nullptr, &pvElement, &cursor);
    }
}

// The first provider of that name, deleted ones skipped when asked.
HRLN_VARIF_ENTRY* FindProvider(HRLN_STRARG a_strName, bool a_bSkipDeleted)
{
    // A live provider and deleted ones awaiting release can share a name, so the flag decides
    // whether a deleted one may be the answer.
    HRLN_LIST_CURSOR cursor = nullptr;
    void* pvElement = nullptr;
    for (HRESULT32 hr = List()->GetFirstElementStateless(HRLN_VARIF_g_hProviderList, nullptr, &pvElement, &cursor);
         HRLN_IS_SUCCESS(hr); hr = List()->GetNextElementStateless(HRLN_VARIF_g_hProviderList, nullptr, &pvElement, &cursor)) {
        HRLN_VARIF_ENTRY* pEntry = static_cast<HRLN_VARIF_ENTRY*>(pvElement);
        if (VARIF_NameEquals(pEntry->pmstrName, a_strName) && !(a_bSkipDeleted && pEntry->bDeleted)) {
            return pEntry;
        }
    }
    return nullptr;
}

// Registration: the entry, its provider node and one node per pattern.
HRESULT32 Register(const HRLN_VARIF_PROVIDER_INFO* a_pInfo, HRLN_VARIF_ENTRY* a_pEntry)
{
    // On any failure the entry is freed in here, so the caller must not touch it after an error.
    HRESULT32 hr = HRLN_RETAG(HRLN_VARIF_g_pString->Copy(&a_pInfo->mstrProviderName, &a_pEntry->pmstrName), MODULE_VARIF);
    if (HRLN_IS_ERROR(hr)) {
        VARIF_EntryFree(a_pEntry);
        return hr;
    }
    // The node's key is the entry's own name, not a second copy, so the name must live as long as
    // the node.
    hr = List()->AddTail(HRLN_VARIF_g_hProviderList, reinterpret_cast<uintptr_t>(a_pEntry->pmstrName), a_pEntry);
    if (HRLN_IS_ERROR(hr)) {
        // No node exists yet, so the name and the entry are freed by hand; once the node is in the
        // list, its removal does both.
        HRLN_VARIF_g_pString->Free(&a_pEntry->pmstrName);
        VARIF_EntryFree(a_pEntry);
        return hr;
    }
    // Raised as soon as the node is in the list, so that the rollback below can lower it again in
    // every case.
    ++HRLN_VARIF_g_unProviderCount;
    // Stops at the first failure. With no patterns it does not run, and the provider can be found
    // only by its own name.
    for (uint32_t i = 0; i < a_pInfo->unPatternCount && HRLN_IS_SUCCESS(hr); ++i) {
        MSTR* pPattern = nullptr;
        hr = HRLN_VARIF_g_pString->Copy(a_pInfo->astrPatterns[i], &pPattern);
        if (HRLN_IS_SUCCESS(hr)) {
            hr = List()->AddTail(HRLN_VARIF_g_hPatternList, reinterpret_cast<uintptr_t>(pPattern), a_pEntry);
            if (HRLN_IS_ERROR(hr)) {
                // The list takes over the pattern copy only when AddTail succeeds; until then it
                // has to be freed here.
                HRLN_VARIF_g_pString->Free(&pPattern);
            }
        }
    }
    if (HRLN_IS_ERROR(hr)) {
        // Not registered after all: nothing of it stays in either list.
        RemoveNodesOf(HRLN_VARIF_g_hPatternList, a_pEntry, false);
        // Comes after the pattern nodes, which would otherwise point to a freed entry. If the
        // third pattern fails, two pattern nodes and this one are removed.
        RemoveNodesOf(HRLN_VARIF_g_hProviderList, a_pEntry, true);
        --HRLN_VARIF_g_unProviderCount;
    }
    return HRLN_RETAG(hr, MODULE_VARIF);
}

}  // namespace

HRESULT32 HRLN_VARIF_AddVarProvider(const HRLN_VARIF_PROVIDER_INFO* a_pProviderInfo, HRLN_VARIF_HANDLE* a_phProviderHandle)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_pProviderInfo);
    HRLN_GUARD_PTR(MODULE_VARIF, a_phProviderHandle);
    VARIF_GUARD_RUNNING();
    // A null pattern array is accepted as long as the count is 0.
    if (a_pProviderInfo->unPatternCount != 0 && a_pProviderInfo->astrPatterns == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, VARIF_NULL_PARAM, " Null Parameter: a_pProviderInfo->astrPatterns\n");
    }
    // Deleted providers are skipped, so a name can be registered again while handles to its old
    // entry are still out.
    if (FindProvider(&a_pProviderInfo->mstrProviderName, true) != nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, VARIF_BAD_STATE, "Provider already exists.\n");
    }
    HRLN_VARIF_ENTRY* pNewEntry = VARIF_EntryAlloc();
    if (pNewEntry == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_VARIF, "pNewEntry");
    }
    *pNewEntry = HRLN_VARIF_ENTRY{};
    // The entry was just reset, so its reference count, busy count and deleted mark all start at
    // 0.
    pNewEntry->pCookie = a_pProviderInfo->pCookie;
    pNewEntry->unPatternCount = a_pProviderInfo->unPatternCount;
    pNewEntry->fpAccessCB = a_pProviderInfo->fpAccessCB;
    pNewEntry->fpInfoCB = a_pProviderInfo->fpInfoCB;
    pNewEntry->unUserData = a_pProviderInfo->unUserData;
    const HRESULT32 hr = Register(a_pProviderInfo, pNewEntry);
    // Register has already freed the entry, and the caller's handle stays unwritten.
    if (HRLN_IS_ERROR(hr)) {
        HRLN_FAIL(HRLN_LVL_WARNING, hr, " Failed: add tail failed.\n");
    }
    *a_phProviderHandle = pNewEntry;
    return hr;
}

HRESULT32 HRLN_VARIF_DeleteVarProvider(HRLN_VARIF_HANDLE a_hProviderHandle)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_hProviderHandle);
    VARIF_GUARD_RUNNING();
    if (VARIF_IsReserved(a_hProviderHandle)) {
        return VARIF_RESERVED_HANDLE;
    }
    // Marked before the busy test, so that even a refused deletion is remembered.
    a_hProviderHandle->bDeleted = 1;
    // Once the callback has ended, a release that leaves no references, or another delete call,
    // can complete the deletion.
    if (a_hProviderHandle->unBusy != 0) {
        // Called from inside its own access callback: it stays half-deleted.
        return VARIF_BUSY;
    }
    // Handles still held must no longer lead into the provider's access code.
    a_hProviderHandle->fpAccessCB = nullptr;
    // With two lookups not yet released, the entry stays and the second release cleans it up.
    if (a_hProviderHandle->unRefCount == 0) {
        return HRLN_VARIF_CleanUpProvider(a_hProviderHandle);
    }
    // Success here means the deletion was accepted; the entry still exists until the last release.
    return VARIF_OK;
}

HRESULT32 HRLN_VARIF_CleanUpProvider(HRLN_VARIF_ENTRY* a_pEntry)
{
    VARIF_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_VARIF, a_pEntry);
    // All pattern nodes go first, while the entry they point to still exists.
    RemoveNodesOf(HRLN_VARIF_g_hPatternList, a_pEntry, false);
    RemoveNodesOf(HRLN_VARIF_g_hProviderList, a_pEntry, true);  // frees the name and the entry
    --HRLN_VARIF_g_unProviderCount;
    return VARIF_OK;
}

HRESULT32 HRLN_VARIF_ReleaseProviderHandle(HRLN_VARIF_HANDLE a_hProviderHandle)
{
    VARIF_GUARD_RUNNING();
    // A caller may release these two placeholders like any other handle; nothing was counted for
    // them. The "none" handle is refused below.
    if (a_hProviderHandle == HRLN_VARIF_HANDLE_NOT_LOOKED_UP() || a_hProviderHandle == HRLN_VARIF_HANDLE_SEVERAL()) {
        return VARIF_OK;
    }
    if (a_hProviderHandle == HRLN_VARIF_HANDLE_NONE()) {
        return VARIF_RESERVED_HANDLE;
    }
    // Keeps a surplus release from wrapping the count to 4294967295, after which a deleted entry
    // would seem to be held.
    if (a_hProviderHandle->unRefCount > 0) {
        --a_hProviderHandle->unRefCount;
    }
    // All three conditions are needed: a live provider stays registered at 0 references, and a
    // running callback still uses its entry.
    if (a_hProviderHandle->unRefCount == 0 && a_hProviderHandle->bDeleted && a_hProviderHandle->unBusy == 0) {
        return HRLN_VARIF_CleanUpProvider(a_hProviderHandle);
    }
    return VARIF_OK;
}

HRESULT32 HRLN_VARIF_LookupProviderByVarName(HRLN_STRARG a_mstrVarName, HRLN_VARIF_HANDLE* a_hProviderHandle)
{
    // This check comes before the others so that the output can be set to "none" at once; every
    // later failure then leaves a defined handle.
    HRLN_GUARD_PTR(MODULE_VARIF, a_hProviderHandle);
    *a_hProviderHandle = HRLN_VARIF_HANDLE_NONE();
    HRLN_GUARD_PTR(MODULE_VARIF, a_mstrVarName);
    VARIF_GUARD_RUNNING();
    if (HRLN_VARIF_g_hPatternList == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, VARIF_BAD_STATE, "HRLN_VARIF_g_hPatternList was HRLN_NULL Patternlist Empty");
    }
    HRLN_LIST_CURSOR cursor = nullptr;
    uintptr_t unKey = 0;
    void* pvElement = nullptr;
    for (HRESULT32 hr = List()->GetFirstElementStateless(HRLN_VARIF_g_hPatternList, &unKey, &pvElement, &cursor);
         HRLN_IS_SUCCESS(hr); hr = List()->GetNextElementStateless(HRLN_VARIF_g_hPatternList, &unKey, &pvElement, &cursor)) {
        // Deleted providers still answer here until they are cleaned up.
        if (HRLN_VARIF_MatchWildcard(a_mstrVarName, reinterpret_cast<const MSTR*>(unKey), 1)) {
            HRLN_VARIF_ENTRY* pEntry = static_cast<HRLN_VARIF_ENTRY*>(pvElement);
            // Each lookup counts by itself, so two lookups of the same provider need two releases.
            ++pEntry->unRefCount;
            *a_hProviderHandle = pEntry;
            return VARIF_OK;
        }
    }
    return VARIF_NOT_FOUND;
}

HRESULT32 HRLN_VARIF_LookupProviderByProviderName(HRLN_STRARG a_mstrProviderName, HRLN_VARIF_HANDLE* a_hProviderHandle)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_hProviderHandle);
    *a_hProviderHandle = HRLN_VARIF_HANDLE_NONE();
    HRLN_GUARD_PTR(MODULE_VARIF, a_mstrProviderName);
    // An empty name gets the same result code as a null one and is not searched for.
    if (MSTR_Len(a_mstrProviderName) == 0) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_VARIF, "\"%s\" BAILED OUT %08X_err: Empty Providername\n",
                 "LookupProviderByProviderName", static_cast<unsigned>(VARIF_NULL_PARAM));
        return VARIF_NULL_PARAM;
    }
    VARIF_GUARD_RUNNING();
    if (HRLN_VARIF_g_hProviderList == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, VARIF_BAD_STATE, "HRLN_VARIF_g_hProviderList was HRLN_NULL No Provider List");
    }
    // Deleted providers are passed over here, unlike in the lookup by variable name.
    HRLN_VARIF_ENTRY* pEntry = FindProvider(a_mstrProviderName, true);
    if (pEntry == nullptr) {
        return VARIF_NOT_FOUND;
    }
    ++pEntry->unRefCount;
    *a_hProviderHandle = pEntry;
    return VARIF_OK;
}

HRESULT32 HRLN_VARIF_GetProviderNameByHandle(HRLN_VARIF_HANDLE a_hProviderHandle, const MSTR** a_pmstrProviderName)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_pmstrProviderName);
    *a_pmstrProviderName = nullptr;
    HRLN_GUARD_PTR(MODULE_VARIF, a_hProviderHandle);
    VARIF_GUARD_RUNNING();
    // Reserved handles have no entry behind them, so this must precede the read of the name.
    if (VARIF_IsReserved(a_hProviderHandle)) {
        return VARIF_RESERVED_HANDLE;
    }
    *a_pmstrProviderName = a_hProviderHandle->pmstrName;
    return VARIF_OK;
}

uintptr_t HRLN_VARIF_GetProviderUserData(HRLN_VARIF_HANDLE a_hProviderHandle)
{
    HRLN_GUARD_PTR_RET(MODULE_VARIF, a_hProviderHandle, 0);
    HRLN_GUARD_RUNNING_RET(MODULE_VARIF, HRLN_VARIF_g_bShutdown, 0);
    return VARIF_IsReserved(a_hProviderHandle) ? 0 : a_hProviderHandle->unUserData;
}

HRESULT32 HRLN_VARIF_ListProvider(const MSTR*** a_pamstrProviderNames, uint32_t* a_punProviderCount)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_pamstrProviderNames);
    HRLN_GUARD_PTR(MODULE_VARIF, a_punProviderCount);
    *a_pamstrProviderNames = nullptr;
    *a_punProviderCount = 0;
    VARIF_GUARD_RUNNING();
    // Includes providers that are deleted but not yet cleaned up, so their names appear in the
    // listing too.
    const uint32_t unCount = HRLN_VARIF_g_unProviderCount;
    if (unCount == 0) {
        return VARIF_OK;
    }
    // Holds exactly the counted pointers with no terminator, so the caller has to go by the
    // returned count.
    const MSTR** amstrNames = static_cast<const MSTR**>(HRLN_VARIF_g_pMem->New(unCount * sizeof(MSTR*)));
    if (amstrNames == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_VARIF, "*a_pamstrProviderNames");
    }
    uint32_t unIndex = 0;
    HRLN_LIST_CURSOR cursor = nullptr;
    void* pvElement = nullptr;
    // The index test keeps the writes inside the array, and the count reported afterwards is the
    // number of names actually written.
    for (HRESULT32 hr = List()->GetFirstElementStateless(HRLN_VARIF_g_hProviderList, nullptr, &pvElement, &cursor);
         HRLN_IS_SUCCESS(hr) && unIndex < unCount;
         hr = List()->GetNextElementStateless(HRLN_VARIF_g_hProviderList, nullptr, &pvElement, &cursor)) {
        amstrNames[unIndex++] = static_cast<const HRLN_VARIF_ENTRY*>(pvElement)->pmstrName;
    }
    *a_pamstrProviderNames = amstrNames;
    *a_punProviderCount = unIndex;
    return VARIF_OK;
}

HRESULT32 HRLN_VARIF_ListVariables(HRLN_VARIF_HANDLE a_hProviderHandle, HRLN_STRARG a_mstrPattern, uint32_t a_unMode,
                                   uint32_t a_unOffset, uint32_t a_unMaximum, MSTR** a_pamstrOutVarNames,
                                   MSTR*** a_pamstrOutVarPathNames, uint8_t** a_ppbyOutBrowseInfos,
                                   uint32_t* a_punVarNameCount)
{
    VARIF_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_VARIF, a_hProviderHandle);
    // Reserved handles get the null-parameter code here, not the reserved-handle code that the
    // name getter returns.
    if (VARIF_IsReserved(a_hProviderHandle)) {
        HRLN_FAIL(HRLN_LVL_PARAM, VARIF_NULL_PARAM, "Invalid ProviderHandle.\n");
    }
    if (a_hProviderHandle->fpInfoCB == nullptr) {
        constexpr HRESULT32 NOT_OFFERED = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_VARIF);
        HRLN_FAIL(HRLN_LVL_INFO, NOT_OFFERED,
                     "pEntry->fpInfoCB was HRLN_NULL Variable Provider don't support variable infos\n");
    }
    // The arguments reach the provider unchanged, so paging and the filling of the outputs are its
    // task.
    const HRESULT32 hr = a_hProviderHandle->fpInfoCB(a_hProviderHandle->pCookie, a_mstrPattern, a_unMode, a_unOffset, a_unMaximum,
                                                      a_pamstrOutVarNames, a_pamstrOutVarPathNames, a_ppbyOutBrowseInfos,
                                                      a_punVarNameCount);
    // The provider's result, such as the filter's "call again" for a further page, is passed on
    // under this module's tag.
    return HRLN_RETAG(hr, MODULE_VARIF);
}
