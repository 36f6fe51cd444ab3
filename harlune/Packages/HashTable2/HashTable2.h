// HashTable2: fixed-capacity hash tables from byte-string keys to one pointer
// each. A table never grows and holds its keys by reference: the caller keeps
// the key bytes valid and unchanged while the element exists.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_HT2_TABLE;

// Called for every element that leaves a table (removed or table deleted).
using HRLN_HT2_PFN_RELEASE = void (*)(void* a_pCookie, const void* a_pvKey, uint32_t a_unKeyLen, void* a_pvValue);

// Iteration cursor value that stands for the position before index 0.
constexpr uint32_t HRLN_HT2_CURSOR_BEFORE_FIRST = 0xFFFFFFFFu;

HRESULT32 HRLN_HT2_CreateTable(uint32_t a_unEntries, uint32_t a_unBuckets, HRLN_HT2_PFN_RELEASE a_pfnRelease,
                               void* a_pReleaseCookie, HRLN_HT2_TABLE** a_ppvTable);
HRESULT32 HRLN_HT2_DeleteTable(HRLN_HT2_TABLE** a_ppvTable);
HRESULT32 HRLN_HT2_GetElementCount(HRLN_HT2_TABLE* a_pvTable, uint32_t* a_punCount);
// A key length of 0xFFFFFFFF means a NUL-terminated key.
HRESULT32 HRLN_HT2_AddElement(HRLN_HT2_TABLE* a_pvTable, const void* a_pvKey, uint32_t a_unKeyLen, void* a_pvValue);
HRESULT32 HRLN_HT2_RemoveElement(HRLN_HT2_TABLE* a_pvTable, const void* a_pvKey, uint32_t a_unKeyLen);
HRESULT32 HRLN_HT2_LookupElement(HRLN_HT2_TABLE* a_pvTable, const void* a_pvKey, uint32_t a_unKeyLen,
                                 void** a_ppvValue);
// Iteration follows the element slots; key and key length outputs are optional.
HRESULT32 HRLN_HT2_GetFirstElement(HRLN_HT2_TABLE* a_pvTable, uint32_t* a_ppvCursor, const void** a_ppvKey,
                                   uint32_t* a_punKeyLen, void** a_ppvValue);
HRESULT32 HRLN_HT2_GetNextElement(HRLN_HT2_TABLE* a_pvTable, uint32_t* a_ppvCursor, const void** a_ppvKey,
                                  uint32_t* a_punKeyLen, void** a_ppvValue);
HRESULT32 HRLN_HT2_GetLastElement(HRLN_HT2_TABLE* a_pvTable, uint32_t* a_ppvCursor, const void** a_ppvKey,
                                  uint32_t* a_punKeyLen, void** a_ppvValue);
HRESULT32 HRLN_HT2_GetPrevElement(HRLN_HT2_TABLE* a_pvTable, uint32_t* a_ppvCursor, const void** a_ppvKey,
                                  uint32_t* a_punKeyLen, void** a_ppvValue);

struct HRLN_HASHTABLE2_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_HT2_CreateTable) CreateTable;
    decltype(&HRLN_HT2_DeleteTable) DeleteTable;
    decltype(&HRLN_HT2_GetElementCount) GetElementCount;
    decltype(&HRLN_HT2_AddElement) AddElement;
    decltype(&HRLN_HT2_RemoveElement) RemoveElement;
    decltype(&HRLN_HT2_LookupElement) LookupElement;
    decltype(&HRLN_HT2_GetFirstElement) GetFirstElement;
    decltype(&HRLN_HT2_GetNextElement) GetNextElement;
    decltype(&HRLN_HT2_GetLastElement) GetLastElement;
    decltype(&HRLN_HT2_GetPrevElement) GetPrevElement;
};
HRLN_SLOT_CHECK(HRLN_HASHTABLE2_IF, CreateTable, 0);
HRLN_SLOT_CHECK(HRLN_HASHTABLE2_IF, AddElement, 3);
HRLN_SLOT_CHECK(HRLN_HASHTABLE2_IF, GetPrevElement, 9);

// Started by the core, which registers the table itself.
HRESULT32 HRLN_HT2_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule = 0,
                              void* a_pRecord = nullptr);
HRESULT32 HRLN_HT2_Unload(uint32_t a_unLoadCount, uint32_t a_unForce);
const HRLN_HASHTABLE2_IF* HRLN_HT2_GetInterface();
