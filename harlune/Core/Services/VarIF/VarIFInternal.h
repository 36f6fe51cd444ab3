// Package-internal state and operations of the variable interface.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/VarIF/VarIF.h"

// Gathers the result codes, the provider entry and the shared state that the registry, filter and
// matcher work on. Two lists lead to the same entries: the pattern list from variable names, with
// one node for each pattern, and the provider list from provider names. Lookups raise an entry's
// reference count and releases lower it, and deletion is put off while a reference or a running
// access callback still holds the entry.
constexpr HRESULT32 VARIF_OK = HRLN_RESULT(ST_OK, MODULE_VARIF);
constexpr HRESULT32 VARIF_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_VARIF);
constexpr HRESULT32 VARIF_BAD_STATE = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_VARIF);
constexpr HRESULT32 VARIF_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_VARIF);
constexpr HRESULT32 VARIF_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_VARIF);
constexpr HRESULT32 VARIF_SHUTTING_DOWN = HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_VARIF);
constexpr HRESULT32 VARIF_RESERVED_HANDLE = HRLN_RESULT(ST_RESERVED_HANDLE, MODULE_VARIF);
constexpr HRESULT32 VARIF_BUSY = HRLN_RESULT(ST_PROVIDER_BUSY, MODULE_VARIF);
constexpr HRESULT32 VARIF_PROVIDER_INVALID = HRLN_RESULT(ST_PROVIDER_INVALID, MODULE_VARIF);
constexpr HRESULT32 VARIF_MORE_TO_COME = HRLN_RESULT(ST_LATER, MODULE_VARIF);
constexpr HRESULT32 VARIF_ALL_RECEIVED = HRLN_RESULT(ST_HANDLED, MODULE_VARIF);

// A registered provider; its handle is the entry's address.
struct HRLN_VARIF_ENTRY {
    // The name getter and the provider listing give out this pointer itself, so those names are
    // valid only as long as the entry.
    MSTR* pmstrName;                   // own copy, the key of the provider list
    // Handed back to the provider as the first argument of its info callback.
    void* pCookie;
    // Taken over from the registration data; the patterns themselves are held by the pattern list.
    uint32_t unPatternCount;
    HRLN_VARIF_PFN_ACCESS fpAccessCB;  // cleared when the provider is deleted
    // May be null, and then listing variables answers "not implemented". Deletion leaves it set,
    // so a handle still held can list variables afterwards.
    HRLN_VARIF_PFN_INFO fpInfoCB;
    // Starts at 0: the handle given out by registration is not counted, only those from lookups.
    uint32_t unRefCount;               // handles given out by lookups, not released yet
    // Set even when deletion answers busy. A lookup by provider name then skips the entry, while a
    // lookup by variable name still finds it until clean-up.
    uint32_t bDeleted;
    uintptr_t unUserData;
    // While this is not 0, neither deletion nor the last release frees the entry.
    uint32_t unBusy;                   // access callbacks under way
};

// ---- package state (VarIFService.cpp) ------------------------------------------------------
extern MCB* HRLN_VARIF_g_pMCB;
extern uint32_t HRLN_VARIF_g_bShutdown;
// The order decides who answers: "Motor.*" registered before "Motor.Speed" takes that name first.
extern HRLN_LIST_HANDLE HRLN_VARIF_g_hPatternList;   // {own pattern copy, entry}, in registration order
extern HRLN_LIST_HANDLE HRLN_VARIF_g_hProviderList;  // {entry's name, entry}, in registration order
// Must change together with the provider list, since it sizes the array of the provider listing.
// Deleted entries count until they are cleaned up.
extern uint32_t HRLN_VARIF_g_unProviderCount;
extern const HRLN_MEM_IF* HRLN_VARIF_g_pMem;
extern const HRLN_LISTMGMT_IF* HRLN_VARIF_g_pList;
extern const HRLN_STRING_IF* HRLN_VARIF_g_pString;
extern const HRLN_OMUTILS_IF* HRLN_VARIF_g_pOM;
extern HRLN_MEM_POOL HRLN_VARIF_g_hEntryPool;
extern HRLN_MEM_POOL HRLN_VARIF_g_hTransportPool;

#define VARIF_GUARD_RUNNING() HRLN_GUARD_RUNNING(MODULE_VARIF, HRLN_VARIF_g_bShutdown)

// Handles that name no entry: not looked up, several providers, none.
inline bool VARIF_IsReserved(HRLN_VARIF_HANDLE a_h)
{
    // These values must be ruled out before a handle is dereferenced, because no entry lies behind
    // them.
    return a_h == HRLN_VARIF_HANDLE_NOT_LOOKED_UP() || a_h == HRLN_VARIF_HANDLE_SEVERAL() || a_h == HRLN_VARIF_HANDLE_NONE();
}

// Provider entries and transport records: the Mem service's pools do not
// count their elements, so the limits of 10 and 500 are kept here.
HRLN_VARIF_ENTRY* VARIF_EntryAlloc();
void VARIF_EntryFree(HRLN_VARIF_ENTRY* a_pEntry);
HRLN_VARIF_TRANSPORT* VARIF_TransportAlloc();
void VARIF_TransportFree(HRLN_VARIF_TRANSPORT* a_pTransport);

// Case-sensitive equality of a counted string and a name of either kind.
bool VARIF_NameEquals(const MSTR* a_pmstr, HRLN_STRARG a_strName);

// ---- operations (one file each concern) -------------------------------------------------------
HRESULT32 HRLN_VARIF_AddVarProvider(const HRLN_VARIF_PROVIDER_INFO* a_pProviderInfo, HRLN_VARIF_HANDLE* a_phProviderHandle);
HRESULT32 HRLN_VARIF_DeleteVarProvider(HRLN_VARIF_HANDLE a_hProviderHandle);
// Checks neither references nor running callbacks; the caller must have done so, and the handle is
// dead afterwards.
HRESULT32 HRLN_VARIF_CleanUpProvider(HRLN_VARIF_ENTRY* a_pEntry);
HRESULT32 HRLN_VARIF_LookupProviderByVarName(HRLN_STRARG a_mstrVarName, HRLN_VARIF_HANDLE* a_hProviderHandle);
HRESULT32 HRLN_VARIF_LookupProviderByProviderName(HRLN_STRARG a_mstrProviderName, HRLN_VARIF_HANDLE* a_hProviderHandle);
HRESULT32 HRLN_VARIF_GetProviderNameByHandle(HRLN_VARIF_HANDLE a_hProviderHandle, const MSTR** a_pmstrProviderName);
HRESULT32 HRLN_VARIF_ReleaseProviderHandle(HRLN_VARIF_HANDLE a_hProviderHandle);
// The caller receives a newly allocated array, but the strings in it still belong to the entries.
HRESULT32 HRLN_VARIF_ListProvider(const MSTR*** a_pamstrProviderNames, uint32_t* a_punProviderCount);
// A result of 0 is ambiguous: the provider may have registered 0, or the handle was null or
// reserved, or the service is shutting down.
uintptr_t HRLN_VARIF_GetProviderUserData(HRLN_VARIF_HANDLE a_hProviderHandle);
HRESULT32 HRLN_VARIF_ListVariables(HRLN_VARIF_HANDLE a_hProviderHandle, HRLN_STRARG a_mstrPattern, uint32_t a_unMode,
                                   uint32_t a_unOffset, uint32_t a_unMaximum, MSTR** a_pamstrOutVarNames,
                                   MSTR*** a_pamstrOutVarPathNames, uint8_t** a_ppbyOutBrowseInfos,
                                   uint32_t* a_punVarNameCount);
// Answers 1 or 0. An empty name, an empty pattern and a failed allocation also give 0, so the
// caller cannot tell them from a mismatch.
uint32_t HRLN_VARIF_MatchWildcard(HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrPattern, uint32_t a_bCaseSensitive);

HRESULT32 HRLN_VARIF_InitTransport(HRLN_VARIF_TRANSPORT** a_ppTransport, MSTR** a_amstrNames, uint32_t a_unElementCount,
                                   uint32_t a_unPropertyCount, uint32_t a_unMode);
HRESULT32 HRLN_VARIF_SetProviderHandle(HRLN_VARIF_TRANSPORT* a_pTransport, HRLN_VARIF_HANDLE a_hProviderHandle);
HRESULT32 HRLN_VARIF_AccessVars(HRLN_VARIF_TRANSPORT* a_pTransport);
HRESULT32 HRLN_VARIF_GetOutstandingCallbacks(const HRLN_VARIF_TRANSPORT* a_pTransport, uint32_t* a_punOutstandingCallbacks);
HRESULT32 HRLN_VARIF_ConfirmVariableCallback(HRLN_VARIF_TRANSPORT* a_pTransport);
uint32_t HRLN_VARIF_AllCallbacksReceived(const HRLN_VARIF_TRANSPORT* a_pTransport);
HRESULT32 HRLN_VARIF_CleanupTransport(HRLN_VARIF_TRANSPORT** a_ppTransport);

// The pattern, mode, offset, maximum and outputs correspond to those an info callback receives, so
// a provider can pass them straight on.
HRESULT32 HRLN_VARIF_FilterVarnames(const char* const* a_pmstrSourceNames, uint32_t a_unSourceCount,
                                    HRLN_STRARG a_mstrSearchPattern, uint32_t a_unMode, const uint8_t* a_pbySourceBrowseInfos,
                                    const char* a_strSeparators, uint32_t a_unOffset, uint32_t a_unMaximum,
                                    MSTR** a_pamstrOutVarNames, MSTR*** a_pamstrOutVarPathNames,
                                    uint8_t** a_ppbyOutBrowseInfos, uint32_t* a_punVarNameCount);
HRESULT32 HRLN_VARIF_GetCookieValue(HRLN_VARIF_TRANSPORT* a_pTransport, uint32_t a_unIndex, HRLN_VARIF_HANDLE a_pvOurProvider,
                                    const char* const* a_amstrNames, uint32_t a_unNameCount, uint32_t* a_punPosition);
