// Memory service "Mem": every package of the library allocates through this
// table (MCB word 63). Blocks come from the module's WebHeap and hold the size
// raised to a multiple of 8; sanitizer builds see only the size asked for.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

// A fixed-size element pool is known by its element size.
using HRLN_MEM_POOL = uintptr_t;

void* HRLN_MEM_AddMemBlock(void** a_ppvBlock, uint32_t* a_punLength, const void* a_pvData, uint32_t a_unDataLength);
void* HRLN_MEM_New(uint32_t a_unSize);
HRESULT32 HRLN_MEM_Free(void* a_pvBlock);
void* HRLN_MEM_ReAlloc(void* a_pvBlock, uint32_t a_unNewSize);
HRESULT32 HRLN_MEM_Delete(void** a_ppvBlock);
char* HRLN_MEM_NewString(const char* a_strToCopy);
char* HRLN_MEM_NewStringFromBuffer(const char* a_strToCopy, uint32_t a_unLength);
HRESULT32 HRLN_MEM_MemPoolFixConstruct(const char* a_strName, uint32_t a_unNumberOfElements, uint32_t a_unSizeOfElement,
                                       HRLN_MEM_POOL* a_phPool);
HRESULT32 HRLN_MEM_MemPoolFixDestruct(HRLN_MEM_POOL* a_phPool);
void* HRLN_MEM_MemPoolFixAlloc(HRLN_MEM_POOL a_hPool);
HRESULT32 HRLN_MEM_MemPoolFixFree(HRLN_MEM_POOL a_hPool, void* a_pvBlock);
void* HRLN_MEM_SecureReAlloc(void* a_pvBlock, uint32_t a_unOldLength, uint32_t a_unNewSize);
void* HRLN_MEM_SecureMemset(void* a_pMemoryBlock, uint8_t a_byValue, uint32_t a_unLength);
void* HRLN_MEM_NewZeroed(uint32_t a_unSize);

struct HRLN_MEM_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_MEM_AddMemBlock) AddMemBlock;
    decltype(&HRLN_MEM_New) New;
    decltype(&HRLN_MEM_Free) Free;
    decltype(&HRLN_MEM_ReAlloc) ReAlloc;
    decltype(&HRLN_MEM_Delete) Delete;
    decltype(&HRLN_MEM_NewString) NewString;
    decltype(&HRLN_MEM_NewStringFromBuffer) NewStringFromBuffer;
    decltype(&HRLN_MEM_MemPoolFixConstruct) MemPoolFixConstruct;
    decltype(&HRLN_MEM_MemPoolFixDestruct) MemPoolFixDestruct;
    decltype(&HRLN_MEM_MemPoolFixAlloc) MemPoolFixAlloc;
    decltype(&HRLN_MEM_MemPoolFixFree) MemPoolFixFree;
    decltype(&HRLN_MEM_SecureReAlloc) SecureReAlloc;
    decltype(&HRLN_MEM_SecureMemset) SecureMemset;
    decltype(&HRLN_MEM_NewZeroed) NewZeroed;
};
HRLN_SLOT_CHECK(HRLN_MEM_IF, AddMemBlock, 0);
HRLN_SLOT_CHECK(HRLN_MEM_IF, Delete, 4);
HRLN_SLOT_CHECK(HRLN_MEM_IF, MemPoolFixConstruct, 7);
HRLN_SLOT_CHECK(HRLN_MEM_IF, NewZeroed, 13);

// Zeroes a static table for a start of its owner; *a_pbUsed (the table's own
// flag) says whether an earlier start used it. A table not used since the module
// was loaded is still the loader's zero fill and is not even read: on a kernel
// without a shared zero page (as in some virtual machines) reading an untouched
// page backs it with memory just as writing does. Later starts write only the
// pages that hold something.
void HRLN_MEM_ClearTable(void* a_pTable, size_t a_size, bool* a_pbUsed);
// Whether every byte of the range is zero (reading may back untouched pages with memory).
bool HRLN_MEM_IsZero(const void* a_p, size_t a_size);

// Size of the block that starts at the pointer, 0 for any other address; decided
// from the address alone, so any pointer may be asked about.
uint32_t HRLN_MEM_BlockSizeAt(const void* a_pv);

// Without a name the service only prepares itself; with a name it registers
// its table under that name. Core start calls it both ways.
HRESULT32 HRLN_MEM_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord = nullptr);
// End of the service at core stop: nothing to release.
HRESULT32 HRLN_MEM_Shutdown();
// The service's table, for the core before the registry exists.
const HRLN_MEM_IF* HRLN_MEM_GetInterface();
