// Transport records: one request for up to 1000 variables, delivered to one
// provider or to each provider of its variables, with a count of the
// answers still outstanding. Every reference a record takes on a provider
// is given back when the record is cleaned up or reused.
#include "harlune/Core/Services/VarIF/VarIFInternal.h"

namespace {

// Builds transport records, sends them to providers and counts the answers. InitTransport makes or
// refits a record, SetProviderHandle may fix its target, and AccessVars finds a provider where
// none is set and calls it through HRLN_VARIF_DoAccessVarProvider. Each provider called is
// expected to answer through ConfirmVariableCallback, which lowers the count the query functions
// read. CleanupTransport sends the record round once more in release mode before giving it back to
// the pool.
constexpr HRESULT32 VARIF_TOO_MANY = VARIF_NO_MEMORY;

// Sizes are computed as size_t but the allocator takes 32 bits. A request of 4294967304 bytes
// would be cut to 8, so it is answered with null, which callers treat like lack of memory.
void* NewZeroed(size_t a_unBytes)
{
    return a_unBytes <= UINT32_MAX ? HRLN_VARIF_g_pMem->NewZeroed(static_cast<uint32_t>(a_unBytes)) : nullptr;
}

// Takes the address of the pointer so it can be set to null, which lets ReleaseContents run again
// on the same record without freeing twice.
template <class T>
void FreeArray(T** a_ppArray)
{
    if (*a_ppArray != nullptr) {
        HRLN_VARIF_g_pMem->Free(*a_ppArray);
        *a_ppArray = nullptr;
    }
}

// What the record owns and the references it holds; the record itself stays.
void ReleaseContents(HRLN_VARIF_TRANSPORT* a_pTransport)
{
    // Only a provider AccessVars looked up itself is released here; a handle stored by
    // SetProviderHandle has bLookedUp at 0 and is left alone.
    if (a_pTransport->bLookedUp && !VARIF_IsReserved(a_pTransport->hProvider)) {
        HRLN_VARIF_ReleaseProviderHandle(a_pTransport->hProvider);
    }
    a_pTransport->bLookedUp = 0;
    // Back to the starting value, so the next AccessVars searches again and does not use the
    // released handle.
    a_pTransport->hProvider = HRLN_VARIF_HANDLE_NOT_LOOKED_UP();
    if (a_pTransport->apProvHandles != nullptr) {
        // Each looked-up handle holds a reference; without the release a
        // deleted provider would never be cleaned up.
        for (uint32_t i = 0; i < a_pTransport->unCount; ++i) {
            if (!VARIF_IsReserved(a_pTransport->apProvHandles[i])) {
                HRLN_VARIF_ReleaseProviderHandle(a_pTransport->apProvHandles[i]);
            }
        }
        FreeArray(&a_pTransport->apProvHandles);
    }
    FreeArray(&a_pTransport->phrItemErrors);
    FreeArray(&a_pTransport->ppCookies);
    FreeArray(&a_pTransport->aunNextTickCount);
    // Strings go before the array that points to them. This also covers an array the caller passed
    // to InitTransport.
    if (a_pTransport->amstrVarNames != nullptr) {
        for (uint32_t i = 0; i < a_pTransport->unCount; ++i) {
            HRLN_VARIF_g_pString->Free(&a_pTransport->amstrVarNames[i]);
        }
        FreeArray(&a_pTransport->amstrVarNames);
    }
    HRLN_VARIF_g_pString->Free(&a_pTransport->pmstrProviderName);
    // Works from the inside out: values, then each property array, then the array of lists. A list
    // without an array is skipped, as happens with a property count of 0.
    if (a_pTransport->parrProperties != nullptr) {
        for (uint32_t i = 0; i < a_pTransport->unCount; ++i) {
            HRLN_OMU_PROPERTIES& list = a_pTransport->parrProperties[i];
            for (uint32_t k = 0; list.parr_Property != nullptr && k < list.unCount; ++k) {
                HRLN_VARIF_g_pOM->CleanupValue(&list.parr_Property[k].value);
            }
            FreeArray(&list.parr_Property);
        }
        FreeArray(&a_pTransport->parrProperties);
    }
}

// Logs which array was missing and gives the one code for all of them. BuildArrays returns it at
// once, and arrays built before that stay in the record.
HRESULT32 MemoryFailure(const char* a_strWhat)
{
    HRLN_LOG(HRLN_LVL_PARAM, MODULE_VARIF, "\"HRLN_VARIF_InitTransport\" BAILED OUT %08X_err:  Memory Error:%s\n",
             static_cast<unsigned>(VARIF_NO_MEMORY), a_strWhat);
    return VARIF_NO_MEMORY;
}

// The arrays of a record of a_pTransport->unCount variables.
HRESULT32 BuildArrays(HRLN_VARIF_TRANSPORT* a_pTransport, MSTR** a_amstrNames, uint32_t a_unPropertyCount, uint32_t a_unMode)
{
    // The count comes from the record, so on reuse a names array passed in must have at least as
    // many elements as the record was created with. The record takes that array over and later
    // frees it and its strings.
    const uint32_t unCount = a_pTransport->unCount;
    a_pTransport->amstrVarNames =
        a_amstrNames != nullptr ? a_amstrNames : static_cast<MSTR**>(NewZeroed(unCount * sizeof(MSTR*)));
    if (a_pTransport->amstrVarNames == nullptr) {
        return MemoryFailure("(*a_ppTransport)->amstrVarNames");
    }
    a_pTransport->phrItemErrors = static_cast<HRESULT32*>(NewZeroed(unCount * sizeof(HRESULT32)));
    if (a_pTransport->phrItemErrors == nullptr) {
        return MemoryFailure("(*a_ppTransport)->phrItemErrors");
    }
    // Preset so that a variable no provider deals with is still reported as not handled.
    for (uint32_t i = 0; i < unCount; ++i) {
        a_pTransport->phrItemErrors[i] = HRLN_VARIF_ITEM_NOT_HANDLED;
    }
    // Both arrays exist only in this mode; otherwise they stay null.
    if ((a_unMode & HRLN_VARIF_MODE_COOKIES) != 0) {
        a_pTransport->ppCookies = static_cast<uintptr_t*>(NewZeroed(unCount * sizeof(uintptr_t)));
        if (a_pTransport->ppCookies == nullptr) {
            return MemoryFailure("(*a_ppTransport)->ppCookies");
        }
        a_pTransport->aunNextTickCount = static_cast<uint32_t*>(NewZeroed(unCount * sizeof(uint32_t)));
        if (a_pTransport->aunNextTickCount == nullptr) {
            return MemoryFailure("(*a_ppTransport)->aunNextTickCount");
        }
    }
    a_pTransport->parrProperties = static_cast<HRLN_OMU_PROPERTIES*>(NewZeroed(unCount * sizeof(HRLN_OMU_PROPERTIES)));
    if (a_pTransport->parrProperties == nullptr) {
        return MemoryFailure("(*a_ppTransport)->parrProperties");
    }
    // Every variable gets its own property array: 3 variables with 2 properties make 3 arrays of
    // 2. A count of 0 ends the loop at once and leaves the lists empty.
    for (uint32_t i = 0; i < unCount && a_unPropertyCount != 0; ++i) {
        HRLN_OMU_PROPERTIES& list = a_pTransport->parrProperties[i];
        list.parr_Property = static_cast<HRLN_OMU_PROPERTY*>(NewZeroed(a_unPropertyCount * sizeof(HRLN_OMU_PROPERTY)));
        if (list.parr_Property == nullptr) {
            return MemoryFailure("(*a_ppTransport)->parrProperties[unIndex].parr_Property");
        }
        // Set only once the array exists, so a list never claims properties it does not have.
        list.unCount = a_unPropertyCount;
        list.bOwned = 1;
    }
    return VARIF_OK;
}

// One provider's call; the busy count covers the call on every path, and a
// provider deleted meanwhile and no longer referenced goes once it returns.
HRESULT32 HRLN_VARIF_DoAccessVarProvider(HRLN_VARIF_TRANSPORT* a_pTransport, HRLN_VARIF_ENTRY* a_pEntry)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_pEntry);
    if (a_pEntry->bDeleted) {
        HRLN_FAIL(HRLN_LVL_INFO, VARIF_PROVIDER_INVALID, "Provider Handle not valid.\n");
    }
    HRESULT32 hr = VARIF_OK;
    if (a_pEntry->fpAccessCB != nullptr) {
        // Marks the entry as in use while foreign code runs, since that code may delete this very
        // provider.
        ++a_pEntry->unBusy;
        hr = HRLN_RETAG(a_pEntry->fpAccessCB(a_pEntry->pCookie, a_pTransport), MODULE_VARIF);
        --a_pEntry->unBusy;
        // With nested calls only the outermost one gets here with a busy count of 0: 2 falls to 1
        // in the inner call, which leaves the entry alone. The entry must not be touched after
        // this clean-up.
        if (a_pEntry->bDeleted && a_pEntry->unBusy == 0 && a_pEntry->unRefCount == 0) {
            HRLN_VARIF_CleanUpProvider(a_pEntry);
        }
    }
    return hr;
}

// Works in two passes: the first resolves a provider for each variable and gathers the distinct
// ones, the second calls each of them once with the whole record.
HRESULT32 HRLN_VARIF_AccessVarsForAllVarProviders(HRLN_VARIF_TRANSPORT* a_pTransport)
{
    // The array is made by SetProviderHandle when it is given the handle for several providers.
    if (a_pTransport->apProvHandles == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, VARIF_NULL_PARAM, " Null Parameter: a_pTransport->apProvHandles\n");
    }
    a_pTransport->unOutstanding = 0;
    HRLN_VARIF_ENTRY* apCall[HRLN_VARIF_MAX_PROVIDERS] = {};
    uint32_t unCalls = 0;
    bool bFaulty = false;
    for (uint32_t i = 0; i < a_pTransport->unCount; ++i) {
        // A reference into the record, so a handle found here is kept for later calls and its
        // reference is given back by ReleaseContents.
        HRLN_VARIF_HANDLE& hProvider = a_pTransport->apProvHandles[i];
        if (hProvider == HRLN_VARIF_HANDLE_NOT_LOOKED_UP()) {
            const MSTR* pName = a_pTransport->amstrVarNames[i];
            // Without a name there is nothing to search for; the variable is marked as having no
            // provider and is skipped below.
            if (pName == nullptr || pName->unLength == 0) {
                hProvider = HRLN_VARIF_HANDLE_NONE();
            } else {
                HRLN_VARIF_LookupProviderByVarName(pName, &hProvider);
            }
        }
        if (VARIF_IsReserved(hProvider)) {
            continue;
        }
        // The loop goes on after a deleted provider, so all variables affected are marked in one
        // run.
        if (hProvider->bDeleted) {
            a_pTransport->phrItemErrors[i] = HRLN_VARIF_ITEM_PROVIDER_DELETED;
            bFaulty = true;
            continue;
        }
        // Handles A, B, A give apCall A, B and unCalls 2, so A is called once although it serves
        // two variables.
        bool bListed = false;
        for (uint32_t k = 0; k < unCalls; ++k) {
            bListed = bListed || apCall[k] == hProvider;
        }
        if (!bListed && unCalls < HRLN_VARIF_MAX_PROVIDERS) {
            apCall[unCalls++] = hProvider;
        }
    }
    // Tested before any call: one deleted provider stops the whole request, with the outstanding
    // count still 0.
    if (bFaulty) {
        HRLN_FAIL(HRLN_LVL_WARNING, VARIF_PROVIDER_INVALID, " Failed: faulty var provider detected.\n");
    }
    // All answers are expected before the first provider can confirm one.
    a_pTransport->unOutstanding = unCalls;
    HRESULT32 hr = VARIF_OK;
    for (uint32_t k = 0; k < unCalls; ++k) {
        hr = HRLN_VARIF_DoAccessVarProvider(a_pTransport, apCall[k]);
        // A provider that failed is not waited for: of 2 expected answers, 1 remains. The test
        // against 0 keeps the unsigned count from wrapping if that provider had already confirmed
        // during its call.
        if (HRLN_IS_ERROR(hr) && a_pTransport->unOutstanding > 0) {
            --a_pTransport->unOutstanding;
        }
    }
    return hr;
}

}  // namespace

// The caller's pointer decides: null creates a record, anything else is taken as a record to
// reuse, so it must be set to null before first use.
HRESULT32 HRLN_VARIF_InitTransport(HRLN_VARIF_TRANSPORT** a_ppTransport, MSTR** a_amstrNames, uint32_t a_unElementCount,
                                   uint32_t a_unPropertyCount, uint32_t a_unMode)
{
    VARIF_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_VARIF, a_ppTransport);
    if (a_unElementCount > HRLN_VARIF_MAX_VARIABLES) {
        HRLN_FAIL(HRLN_LVL_WARNING, VARIF_TOO_MANY,
                     "Too many variables for transport struct requested (REQ: %zu, MAX: %d)\n",
                     static_cast<size_t>(a_unElementCount), static_cast<int>(HRLN_VARIF_MAX_VARIABLES));
    }
    HRLN_VARIF_TRANSPORT* pTransport = *a_ppTransport;
    if (pTransport == nullptr) {
        // Refused for a new record only; on reuse the element count is checked against the maximum
        // but otherwise not used.
        if (a_unElementCount == 0) {
            HRLN_FAIL(HRLN_LVL_INFO, VARIF_BAD_STATE,
                         "a_unElementCount == 0 was TRUE:\n    Cannot create Transport Struct with 0 elements.\n");
        }
        pTransport = VARIF_TransportAlloc();
        if (pTransport == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_VARIF, "(*a_ppTransport)");
        }
        *pTransport = HRLN_VARIF_TRANSPORT{};
        // The caller's pointer is set before the arrays are built, so the caller holds the record
        // even if the function then returns an error.
        pTransport->unCount = a_unElementCount;
        *a_ppTransport = pTransport;
    } else {
        // A reused record keeps its count; what it held before goes first.
        ReleaseContents(pTransport);
    }
    const HRESULT32 hr = BuildArrays(pTransport, a_amstrNames, a_unPropertyCount, a_unMode);
    pTransport->hProvider = HRLN_VARIF_HANDLE_NOT_LOOKED_UP();
    pTransport->unMode = a_unMode;
    return hr;
}

// Replaces the target of the next AccessVars. A provider found by an earlier look-up is released
// first, or its reference would be lost with the overwritten handle.
HRESULT32 HRLN_VARIF_SetProviderHandle(HRLN_VARIF_TRANSPORT* a_pTransport, HRLN_VARIF_HANDLE a_hProviderHandle)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_pTransport);
    if (a_pTransport->bLookedUp && !VARIF_IsReserved(a_pTransport->hProvider)) {
        HRLN_VARIF_ReleaseProviderHandle(a_pTransport->hProvider);
        a_pTransport->bLookedUp = 0;
    }
    // Neither value names a provider, so the record returns to the not-looked-up state and
    // AccessVars will search by name.
    if (a_hProviderHandle == HRLN_VARIF_HANDLE_NOT_LOOKED_UP() || a_hProviderHandle == HRLN_VARIF_HANDLE_NONE()) {
        a_pTransport->hProvider = HRLN_VARIF_HANDLE_NOT_LOOKED_UP();
        return VARIF_NULL_PARAM;
    }
    // No reference is taken and bLookedUp stays 0, so the record will not release this handle.
    a_pTransport->hProvider = a_hProviderHandle;
    // An array already there is kept, along with the handles and references in it.
    if (a_hProviderHandle == HRLN_VARIF_HANDLE_SEVERAL() && a_pTransport->apProvHandles == nullptr) {
        a_pTransport->apProvHandles =
            static_cast<HRLN_VARIF_HANDLE*>(NewZeroed(a_pTransport->unCount * sizeof(HRLN_VARIF_HANDLE)));
        if (a_pTransport->apProvHandles == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_VARIF, "a_pTransport->apProvHandles");
        }
    }
    return VARIF_OK;
}

HRESULT32 HRLN_VARIF_AccessVars(HRLN_VARIF_TRANSPORT* a_pTransport)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_pTransport);
    VARIF_GUARD_RUNNING();
    if (a_pTransport->unCount > HRLN_VARIF_MAX_VARIABLES) {
        HRLN_FAIL(HRLN_LVL_WARNING, VARIF_TOO_MANY, "Transport contains to much variables.\n");
    }
    // The reserved values are sorted out before the handle is used as an entry pointer.
    if (a_pTransport->hProvider == HRLN_VARIF_HANDLE_SEVERAL()) {
        return HRLN_VARIF_AccessVarsForAllVarProviders(a_pTransport);
    }
    if (a_pTransport->hProvider == HRLN_VARIF_HANDLE_NONE()) {
        return VARIF_RESERVED_HANDLE;
    }
    if (a_pTransport->hProvider == HRLN_VARIF_HANDLE_NOT_LOOKED_UP()) {
        const MSTR* pProviderName = a_pTransport->pmstrProviderName;
        const MSTR* pFirstName = a_pTransport->unCount > 0 ? a_pTransport->amstrVarNames[0] : nullptr;
        // Starts as not found, so a record without a provider name goes straight on to the search
        // by its first variable. With a provider name, the variable is tried only if that search
        // fails.
        HRESULT32 hr = HRLN_RESULT(ST_NOT_FOUND, MODULE_VARIF);
        if (pProviderName != nullptr && pProviderName->unLength != 0) {
            hr = HRLN_VARIF_LookupProviderByProviderName(pProviderName, &a_pTransport->hProvider);
        }
        if (HRLN_IS_ERROR(hr) && pFirstName != nullptr && pFirstName->unLength != 0) {
            HRLN_VARIF_LookupProviderByVarName(pFirstName, &a_pTransport->hProvider);
        }
        // The first item carries the error, as its name was the one searched for.
        if (a_pTransport->hProvider == HRLN_VARIF_HANDLE_NONE()) {
            a_pTransport->phrItemErrors[0] = HRLN_VARIF_ITEM_NO_PROVIDER;
            return VARIF_NOT_FOUND;
        }
        // Remembers that the handle came from a look-up, so ReleaseContents and SetProviderHandle
        // know to give its reference back.
        a_pTransport->bLookedUp = a_pTransport->hProvider != HRLN_VARIF_HANDLE_NOT_LOOKED_UP() ? 1 : 0;
    }
    // Set before the call because the provider may confirm while it is still running.
    a_pTransport->unOutstanding = 1;
    const HRESULT32 hr = HRLN_VARIF_DoAccessVarProvider(a_pTransport, a_pTransport->hProvider);
    // After a failure no answer is awaited, so AllCallbacksReceived returns 1 at once.
    if (HRLN_IS_ERROR(hr)) {
        a_pTransport->unOutstanding = 0;
    }
    return hr;
}

HRESULT32 HRLN_VARIF_GetOutstandingCallbacks(const HRLN_VARIF_TRANSPORT* a_pTransport, uint32_t* a_punOutstandingCallbacks)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_pTransport);
    HRLN_GUARD_PTR(MODULE_VARIF, a_punOutstandingCallbacks);
    *a_punOutstandingCallbacks = a_pTransport->unOutstanding;
    return VARIF_OK;
}

HRESULT32 HRLN_VARIF_ConfirmVariableCallback(HRLN_VARIF_TRANSPORT* a_pTransport)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_pTransport);
    // A surplus confirmation is turned away; the unsigned count would otherwise wrap.
    if (a_pTransport->unOutstanding == 0) {
        return VARIF_BAD_STATE;
    }
    --a_pTransport->unOutstanding;
    // With 2 outstanding, the first confirmation leaves 1 and returns VARIF_MORE_TO_COME, the
    // second leaves 0 and returns VARIF_ALL_RECEIVED.
    return a_pTransport->unOutstanding == 0 ? VARIF_ALL_RECEIVED : VARIF_MORE_TO_COME;
}

uint32_t HRLN_VARIF_AllCallbacksReceived(const HRLN_VARIF_TRANSPORT* a_pTransport)
{
    // A null record gives 0, the same answer as one still waiting.
    HRLN_GUARD_PTR_RET(MODULE_VARIF, a_pTransport, 0);
    return a_pTransport->unOutstanding == 0 ? 1 : 0;
}

HRESULT32 HRLN_VARIF_CleanupTransport(HRLN_VARIF_TRANSPORT** a_ppTransport)
{
    HRLN_GUARD_PTR(MODULE_VARIF, a_ppTransport);
    HRLN_GUARD_PTR(MODULE_VARIF, (*a_ppTransport));
    VARIF_GUARD_RUNNING();
    HRLN_VARIF_TRANSPORT* pTransport = *a_ppTransport;
    // The providers drop what they keep for the record.
    pTransport->unMode = HRLN_VARIF_MODE_RELEASE;
    // Must come before ReleaseContents, as the call needs the names and provider handles. Its
    // result is ignored so that the record is freed even if a provider fails.
    HRLN_VARIF_AccessVars(pTransport);
    ReleaseContents(pTransport);
    // The block goes back only after its contents, since ReleaseContents still reads the record.
    VARIF_TransportFree(pTransport);
    *a_ppTransport = nullptr;
    return VARIF_OK;
}
