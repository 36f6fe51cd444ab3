// The ListMgmt service: doubly linked lists of {key, element} entries with a
// compare callback, a release callback and a cursor of their own; a stateless
// set of operations walks with a cursor the caller keeps. Registered as
// "ListMgmt"; its table is MCB word 68.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_LIST;
struct HRLN_LIST_ENTRY;
using HRLN_LIST_HANDLE = HRLN_LIST*;
// A cursor names one entry of a list.
using HRLN_LIST_CURSOR = HRLN_LIST_ENTRY*;

// (key of an entry, searched or new key): 0 equal, above 0 when the first is greater.
using HRLN_LIST_PFN_COMPARE = int32_t (*)(uintptr_t a_unKey1, uintptr_t a_unKey2);
// Called for an entry removed with its release flag set; the result is ignored.
using HRLN_LIST_PFN_RELEASE = HRESULT32 (*)(uintptr_t a_unKey, void* a_pvElement);

// Compare arguments of HRLN_LIST_NewList besides a callback of the caller's:
// numeric keys (first minus second as a signed 32-bit value), or keys that
// point to MSTR records, compared case-sensitively.
inline const HRLN_LIST_PFN_COMPARE HRLN_LIST_COMPARE_NUMERIC = nullptr;
inline const HRLN_LIST_PFN_COMPARE HRLN_LIST_COMPARE_STRING = reinterpret_cast<HRLN_LIST_PFN_COMPARE>(uintptr_t{1});

HRESULT32 HRLN_LIST_NewList(HRLN_LIST_PFN_COMPARE a_pfnCompare, HRLN_LIST_PFN_RELEASE a_pfnRelease, void* a_pvCookie,
                            HRLN_LIST_HANDLE* a_ppListHandle);
HRESULT32 HRLN_LIST_DeleteList(HRLN_LIST_HANDLE* a_ppListHandle, uint32_t a_unRelease);
HRESULT32 HRLN_LIST_AddTail(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, void* a_pvElement);
HRESULT32 HRLN_LIST_AddHead(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, void* a_pvElement);
// In front of the first entry whose key the new key compares above; else at the tail.
HRESULT32 HRLN_LIST_InsertElement(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, void* a_pvElement);
HRESULT32 HRLN_LIST_RemoveElement(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, uint32_t a_unRestart,
                                  uint32_t a_unRelease);
HRESULT32 HRLN_LIST_RemoveAt(HRLN_LIST_HANDLE a_pListHandle, uint32_t a_unRelease, HRLN_LIST_CURSOR* a_ppCursor);
HRESULT32 HRLN_LIST_RemoveAllElements(HRLN_LIST_HANDLE a_pListHandle, uint32_t a_unRelease);
// Searches from the list's cursor on and leaves it behind the match.
HRESULT32 HRLN_LIST_SearchElement(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, uint32_t a_unRestart,
                                  void** a_ppvElement);
// Stateful walk on the list's own cursor; every output is optional.
HRESULT32 HRLN_LIST_GetFirstElement(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,
                                    HRLN_LIST_CURSOR* a_ppCursor);
HRESULT32 HRLN_LIST_GetNextElement(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,
                                   HRLN_LIST_CURSOR* a_ppCursor);
HRESULT32 HRLN_LIST_GetLastElement(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,
                                   HRLN_LIST_CURSOR* a_ppCursor);
HRESULT32 HRLN_LIST_GetPrevElement(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,
                                   HRLN_LIST_CURSOR* a_ppCursor);
HRESULT32 HRLN_LIST_GetActualElement(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,
                                     HRLN_LIST_CURSOR* a_ppCursor);
HRESULT32 HRLN_LIST_ResetList(HRLN_LIST_HANDLE a_pListHandle);
// Ascending by the compare callback; equal keys keep their order.
HRESULT32 HRLN_LIST_SortList(HRLN_LIST_HANDLE a_pListHandle);
HRESULT32 HRLN_LIST_Enter(HRLN_LIST_HANDLE a_pListHandle);
HRESULT32 HRLN_LIST_Leave(HRLN_LIST_HANDLE a_pListHandle);
// The number of entries, not a result code.
uint32_t HRLN_LIST_GetEntries(HRLN_LIST_HANDLE a_pListHandle);
// Searches from the given entry itself (or the head) and names the match in the cursor.
HRESULT32 HRLN_LIST_SearchElementStateless(HRLN_LIST_HANDLE a_pListHandle, uintptr_t a_unKey, HRLN_LIST_CURSOR* a_ppCursor,
                                           void** a_ppvElement);
HRESULT32 HRLN_LIST_GetFirstElementStateless(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,
                                             HRLN_LIST_CURSOR* a_ppCursor);
HRESULT32 HRLN_LIST_GetNextElementStateless(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,
                                            HRLN_LIST_CURSOR* a_ppCursor);
HRESULT32 HRLN_LIST_GetLastElementStateless(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,
                                            HRLN_LIST_CURSOR* a_ppCursor);
HRESULT32 HRLN_LIST_GetPrevElementStateless(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,
                                            HRLN_LIST_CURSOR* a_ppCursor);
HRESULT32 HRLN_LIST_GetActualElementStateless(HRLN_LIST_HANDLE a_pListHandle, uintptr_t* a_punKey, void** a_ppvElement,
                                              HRLN_LIST_CURSOR* a_ppCursor);

struct HRLN_LISTMGMT_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_LIST_NewList) NewList;                                           // 0
    decltype(&HRLN_LIST_DeleteList) DeleteList;                                     // 1
    decltype(&HRLN_LIST_AddTail) AddTail;                                           // 2
    decltype(&HRLN_LIST_AddHead) AddHead;                                           // 3
    decltype(&HRLN_LIST_InsertElement) InsertElement;                               // 4
    decltype(&HRLN_LIST_RemoveElement) RemoveElement;                               // 5
    decltype(&HRLN_LIST_RemoveAt) RemoveAt;                                         // 6
    decltype(&HRLN_LIST_RemoveAllElements) RemoveAllElements;                       // 7
    decltype(&HRLN_LIST_SearchElement) SearchElement;                               // 8
    decltype(&HRLN_LIST_GetFirstElement) GetFirstElement;                           // 9
    decltype(&HRLN_LIST_GetNextElement) GetNextElement;                             // 10
    decltype(&HRLN_LIST_GetLastElement) GetLastElement;                             // 11
    decltype(&HRLN_LIST_GetPrevElement) GetPrevElement;                             // 12
    decltype(&HRLN_LIST_GetActualElement) GetActualElement;                         // 13
    decltype(&HRLN_LIST_ResetList) ResetList;                                       // 14
    decltype(&HRLN_LIST_SortList) SortList;                                         // 15
    decltype(&HRLN_LIST_Enter) Enter;                                               // 16
    decltype(&HRLN_LIST_Leave) Leave;                                               // 17
    decltype(&HRLN_LIST_GetEntries) GetEntries;                                     // 18
    decltype(&HRLN_LIST_SearchElementStateless) SearchElementStateless;             // 19
    decltype(&HRLN_LIST_GetFirstElementStateless) GetFirstElementStateless;         // 20
    decltype(&HRLN_LIST_GetNextElementStateless) GetNextElementStateless;           // 21
    decltype(&HRLN_LIST_GetLastElementStateless) GetLastElementStateless;           // 22
    decltype(&HRLN_LIST_GetPrevElementStateless) GetPrevElementStateless;           // 23
    decltype(&HRLN_LIST_GetActualElementStateless) GetActualElementStateless;       // 24
};
HRLN_SLOT_CHECK(HRLN_LISTMGMT_IF, NewList, 0);
HRLN_SLOT_CHECK(HRLN_LISTMGMT_IF, SearchElement, 8);
HRLN_SLOT_CHECK(HRLN_LISTMGMT_IF, GetEntries, 18);
HRLN_SLOT_CHECK(HRLN_LISTMGMT_IF, GetActualElementStateless, 24);

// Starts the service and registers it (core start passes "ListMgmt").
HRESULT32 HRLN_LIST_InitializeService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule,
                                      void* a_pRecord = nullptr);
// Clean-up callback: (force, final).
HRESULT32 HRLN_LIST_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce);
